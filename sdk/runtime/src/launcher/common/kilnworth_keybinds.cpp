// The generic two-player keybinds.ini of the profiles without a keyboard
// file of their own: 16 keys per player.
#include <cstdio>
#include <string>

#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "lb_file.h"

namespace {

// Keeps two players' key bindings in memory, loads and saves them as an ini file, and turns a
// keyboard state into a button mask. Init must run first: it settles the file's path, writes the
// file if it is missing, and otherwise reads it over the current bindings. Setters change memory
// only, and a save makes them last. The names and the member pointers share one button index,
// which the file code and the accessors use alike.
const char* const s_buttons[16] = {"a",  "b",    "x",    "y",     "l",  "r",  "start", "select",
                                   "up", "down", "left", "right", "l2", "r2", "l3",    "r3"};
// Must stay in the order of s_buttons; a swapped pair would store a key under the wrong button.
int PlayerBinds::*const kFields[16] = {&PlayerBinds::a,     &PlayerBinds::b,    &PlayerBinds::x,
                                       &PlayerBinds::y,     &PlayerBinds::l,    &PlayerBinds::r,
                                       &PlayerBinds::start, &PlayerBinds::select, &PlayerBinds::up,
                                       &PlayerBinds::down,  &PlayerBinds::left, &PlayerBinds::right,
                                       &PlayerBinds::l2,    &PlayerBinds::r2,   &PlayerBinds::l3,
                                       &PlayerBinds::r3};
// Values follow the member order of PlayerBinds. A 0 never counts as pressed in the mask.
const PlayerBinds kDefault = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
const KeyBinds s_default_binds = {kDefault, kDefault};

KeyBinds s_binds = s_default_binds;
char s_path[512] = "";
// Set when the file could not be read; saving is then refused, so its contents are not replaced by
// bindings that never came from it.
bool s_unreadable = false;

// Any number other than 2 means player 1.
PlayerBinds& player_of(int player) { return player == 2 ? s_binds.p2 : s_binds.p1; }

// Falls back to the bare name, which resolves against the current directory.
std::string path() { return s_path[0] ? s_path : "keybinds.ini"; }

const char* const kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

}  // namespace

void kilnworth_keybinds_save(void) {
    if (s_unreadable) {
        lb::refuse_unreadable(path());
        return;
    }
    // The whole text is built first and handed over in one write.
    std::string t = kHeader;
    char line[256];
    for (int p = 1; p <= 2; p++) {
        std::snprintf(line, sizeof line, "[%s]\n", p == 1 ? "player1" : "player2");
        t += line;
        for (int b = 0; b < 16; b++) {
            const char* n = launcher_key_code_name(player_of(p).*kFields[b]);
            // Names are padded to 7 columns so the equals signs line up. A code without a name is
            // written as None.
            std::snprintf(line, sizeof line, "%-7s = %s\n", s_buttons[b], n[0] ? n : "None");
            t += line;
        }
        t += "\n";
    }
    if (lb::write_file(path(), t)) std::fprintf(stderr, "[Keybinds] Wrote %s\n", path().c_str());
}

void kilnworth_keybinds_init(const char* exe_path) {
    s_path[0] = '\0';
    const std::string e = exe_path ? exe_path : "";
    const size_t cut = e.find_last_of("/\\");
    // The directory part is at most 497 characters, and with the 12 of the file name and the NUL
    // it fits in 512. For /opt/game/run the result is /opt/game/keybinds.ini.
    if (cut != std::string::npos && cut + 1 < 498) std::snprintf(s_path, sizeof s_path, "%skeybinds.ini", e.substr(0, cut + 1).c_str());
    std::string text;
    const lb::ReadStatus rs = lb::read_file(path(), text);
    // Set before the save below, which tests it; a value left from an earlier init would block
    // writing the new file.
    s_unreadable = rs == lb::ReadStatus::Unreadable;
    if (rs == lb::ReadStatus::Missing) {
        kilnworth_keybinds_save();
        return;
    }
    // Captured by reference so that the section lasts from line to line. It is null before the
    // first header and under an unknown one, and assignments there are skipped.
    PlayerBinds* player = nullptr;
    lb::scan_ini(path(), text, lb::kMaxLine, [&player](const lb::IniLine& l) {
        if (l.header) {
            const std::string name = lb::header_name(l.text);
            player = name == "player1" ? &s_binds.p1 : name == "player2" ? &s_binds.p2 : nullptr;
            return;
        }
        if (!player || !l.assigns) return;
        const std::string key = lb::lower(l.key);
        int b = -1;
        for (int i = 0; i < 16; i++)
            if (key == s_buttons[i]) b = i;
        if (b < 0) {
            lb::report(path(), l.line_no, "unknown input '" + key + "'");
            return;
        }
        // Buttons the file does not mention keep their present key, and a repeated button takes
        // the last value.
        player->*kFields[b] = launcher_key_code_from_name(l.value.c_str(), false);
    });
    std::fprintf(stderr, "[Keybinds] Loaded %s\n", path().c_str());
}

// Points at the live bindings, so later changes show through it.
const KeyBinds* kilnworth_keybinds_get(void) { return &s_binds; }
int kilnworth_keybinds_button_count(void) { return 16; }
const char* kilnworth_keybinds_button_name(int button) { return button >= 0 && button < 16 ? s_buttons[button] : "?"; }
int kilnworth_keybinds_get_button(int player, int button) {
    return button >= 0 && button < 16 ? player_of(player).*kFields[button] : 0;
}
// An index outside 0 to 15 is ignored.
void kilnworth_keybinds_set_button(int player, int button, int scancode) {
    if (button >= 0 && button < 16) player_of(player).*kFields[button] = scancode;
}
void kilnworth_keybinds_reset_player(int player) { player_of(player) = kDefault; }

// Builds a 12-bit mask from keys, which must have at least 512 entries because codes up to 511
// index it. b and r held together give 0x800 | 0x001 = 0x801. l2, r2, l3 and r3 have no bit here.
uint16_t kilnworth_keybinds_read_player(const uint8_t* keys, int player) {
    if (!keys) return 0;
    const PlayerBinds& p = player_of(player);
    const struct {
        int PlayerBinds::*f;
        int bit;
    } kBits[] = {{&PlayerBinds::b, 11},    {&PlayerBinds::y, 10},   {&PlayerBinds::select, 9}, {&PlayerBinds::start, 8},
                 {&PlayerBinds::up, 7},    {&PlayerBinds::down, 6}, {&PlayerBinds::left, 5},   {&PlayerBinds::right, 4},
                 {&PlayerBinds::a, 3},     {&PlayerBinds::x, 2},    {&PlayerBinds::l, 1},      {&PlayerBinds::r, 0}};
    uint16_t mask = 0;
    for (const auto& k : kBits) {
        const int code = p.*k.f;
        // Skips unbound keys and keeps the index inside the array.
        if (code > 0 && code < 512 && keys[code]) mask |= (uint16_t)(1u << k.bit);
    }
    return mask;
}
