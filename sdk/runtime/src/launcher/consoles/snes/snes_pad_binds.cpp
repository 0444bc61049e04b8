// The SNES description of the gamepad binding store (no launcher path uses
// it), the launcher's SNES inputs as store inputs, and the old tokens.
#include <cctype>
#include <cstring>

#include "brevian/launcher/launcher_pad_binds.h"

namespace {
// Store order, shared by index with kSnesDefaults: entry 6 is the key "a" with the source "b". The
// 12 in kSnesPadSpec is the length of both tables.
const char* const kSnesKeys[12] = {"up", "down", "left", "right", "select", "start",
                                   "a",  "b",    "x",    "y",     "l",      "r"};
const char* const kSnesDefaults[12] = {"dpup", "dpdown", "dpleft", "dpright", "back",         "start",
                                       "b",    "a",      "y",      "x",       "leftshoulder", "rightshoulder"};
const char kSnesSeed[] =
    "; fallowmere input mapping. A SNES button is active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>],\n"
    "; keyed by SDL joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n";
}  // namespace

const HktPadSpec kSnesPadSpec = {kSnesKeys, kSnesDefaults, 12, 4, 10, 0, kSnesSeed, nullptr, 0};

// Turns a kSnesPadButtons number into a store index: A goes from 4 to 6, Start from 10 to 5,
// Select from 11 to 4. Any other number gives -1, which must not be used as an index.
int hkt_snes_pad_binds_index_from_ui(int ui_button) {
    static const int kMap[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return ui_button >= 0 && ui_button < 12 ? kMap[ui_button] : -1;
}

// The result points to a string literal, so it stays valid and is not freed; null means no match.
const char* hkt_snes_pad_binds_legacy_token(const char* legacy) {
    if (!legacy) return nullptr;
    char low[24];
    size_t n = 0;
    // Keeps at most 23 characters. A longer token cannot match by being cut, as the longest table
    // entry has 9. The cast matters because tolower is undefined for negative char values.
    for (; legacy[n] && n < sizeof low - 1; n++) low[n] = (char)std::tolower((unsigned char)legacy[n]);
    low[n] = '\0';
    static const char* const kTable[][2] = {
        {"dpadup", "dpup"},  {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
        {"a", "a"},          {"b", "b"},             {"x", "x"},             {"y", "y"},
        {"back", "back"},    {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
        {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
    // Old spellings can share a source: "LB" and "L1" both give "leftshoulder".
    for (const auto& row : kTable)
        if (std::strcmp(low, row[0]) == 0) return row[1];
    return nullptr;
}
