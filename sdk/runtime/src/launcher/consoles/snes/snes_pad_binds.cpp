// The SNES description of the gamepad binding store (no launcher path uses
// it), the launcher's SNES inputs as store inputs, and the old tokens.
#include <cctype>
#include <cstring>

#include "brevian/launcher/launcher_pad_binds.h"

namespace {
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

int hkt_snes_pad_binds_index_from_ui(int ui_button) {
    static const int kMap[12] = {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 5, 4};
    return ui_button >= 0 && ui_button < 12 ? kMap[ui_button] : -1;
}

const char* hkt_snes_pad_binds_legacy_token(const char* legacy) {
    if (!legacy) return nullptr;
    char low[24];
    size_t n = 0;
    for (; legacy[n] && n < sizeof low - 1; n++) low[n] = (char)std::tolower((unsigned char)legacy[n]);
    low[n] = '\0';
    static const char* const kTable[][2] = {
        {"dpadup", "dpup"},  {"dpaddown", "dpdown"}, {"dpadleft", "dpleft"}, {"dpadright", "dpright"},
        {"a", "a"},          {"b", "b"},             {"x", "x"},             {"y", "y"},
        {"back", "back"},    {"start", "start"},     {"guide", "guide"},     {"l1", "leftshoulder"},
        {"lb", "leftshoulder"}, {"r1", "rightshoulder"}, {"rb", "rightshoulder"}, {"l2", "lefttrigger"},
        {"r2", "righttrigger"}, {"l3", "leftstick"}, {"r3", "rightstick"}};
    for (const auto& row : kTable)
        if (std::strcmp(low, row[0]) == 0) return row[1];
    return nullptr;
}

void hkt_snes_pad_binds_init(const char* path) { hkt_pad_binds_init(&kSnesPadSpec, path); }
void hkt_snes_pad_binds_label(const char* path, const char* guid, int b, char* out, size_t cap) {
    hkt_pad_binds_label(&kSnesPadSpec, path, guid, b, out, cap);
}
void hkt_snes_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir) {
    hkt_pad_binds_set(&kSnesPadSpec, path, guid, b, kind, code, axis_dir);
}
void hkt_snes_pad_binds_reset(const char* path, const char* guid) { hkt_pad_binds_reset(&kSnesPadSpec, path, guid); }
void hkt_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone_pct) {
    hkt_pad_binds_remember(&kSnesPadSpec, path, guid, name, deadzone_pct);
}
void hkt_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone_pct) {
    hkt_pad_binds_save_profile(&kSnesPadSpec, path, guid, name, name_custom, deadzone_pct);
}
void hkt_snes_pad_binds_rename(const char* path, const char* guid, const char* name) {
    hkt_pad_binds_rename(&kSnesPadSpec, path, guid, name);
}
void hkt_snes_pad_binds_delete(const char* path, const char* guid) { hkt_pad_binds_delete(&kSnesPadSpec, path, guid); }
int hkt_snes_pad_binds_known_count(const char* path) { return hkt_pad_binds_known_count(&kSnesPadSpec, path); }
int hkt_snes_pad_binds_known_at(const char* path, int index, char* guid, size_t guid_cap, char* name,
                               size_t name_cap) {
    return hkt_pad_binds_known_at(&kSnesPadSpec, path, index, guid, guid_cap, name, name_cap);
}
void hkt_snes_pad_binds_name(const char* path, const char* guid, char* out, size_t cap) {
    hkt_pad_binds_name(&kSnesPadSpec, path, guid, out, cap);
}
int hkt_snes_pad_binds_name_is_custom(const char* path, const char* guid) {
    return hkt_pad_binds_name_is_custom(&kSnesPadSpec, path, guid);
}
int hkt_snes_pad_binds_deadzone(const char* path, const char* guid) { return hkt_pad_binds_deadzone(&kSnesPadSpec, path, guid); }
