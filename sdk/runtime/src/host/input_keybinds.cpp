// Keyboard bindings: five player slots binding the 24 PlayStation inputs to
// keys or mouse buttons (a primary and an optional alternate each), kept in
// keybinds.ini beside the executable, which the launcher edits too.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_file_read.h"
#include "ini_lines.h"
#include "brevian/host/psx_input.h"
#include "brevian/platform/psx_platform.h"

namespace {

// Holds the keyboard and mouse bindings of five players, turns held keys into pad words and stick
// bytes, and stores the bindings as an ini file. One table row per input links its file name,
// label, pad bit, default key and struct member, and loading, saving, sampling and editing all
// walk that table. Primary and alternate codes live in two parallel sets, where 0 means unbound, 1
// to 511 is an SDL scancode and 513 to 517 is a mouse button. psx_keybinds_init() settles the path
// and loads the file, so it belongs before sampling and saving. The setters change memory only;
// psx_keybinds_save() writes the result out.
struct ButtonRow {
    const char* name;
    const char* label;
    int PsxPlayerBinds::*field;
    uint16_t bit;
    SDL_Scancode def;
};

// Row order matters: the table is indexed by the PSX_KB_ constants, the sixteen rows with a pad
// bit must come first, and the d-pad rows must stay together. Stick directions carry bit 0 because
// they act through the stick bytes. By default the arrow keys serve both the d-pad and the left
// stick, while the right stick is unbound.
const ButtonRow kButtons[PSX_KB_COUNT] = {
    {"up", "Up", &PsxPlayerBinds::up, 0x0010, SDL_SCANCODE_UP},
    {"down", "Down", &PsxPlayerBinds::down, 0x0040, SDL_SCANCODE_DOWN},
    {"left", "Left", &PsxPlayerBinds::left, 0x0080, SDL_SCANCODE_LEFT},
    {"right", "Right", &PsxPlayerBinds::right, 0x0020, SDL_SCANCODE_RIGHT},
    {"cross", "Cross (X)", &PsxPlayerBinds::cross, 0x4000, SDL_SCANCODE_X},
    {"circle", "Circle (O)", &PsxPlayerBinds::circle, 0x2000, SDL_SCANCODE_S},
    {"square", "Square", &PsxPlayerBinds::square, 0x8000, SDL_SCANCODE_Z},
    {"triangle", "Triangle", &PsxPlayerBinds::triangle, 0x1000, SDL_SCANCODE_A},
    {"l1", "L1", &PsxPlayerBinds::l1, 0x0400, SDL_SCANCODE_Q},
    {"r1", "R1", &PsxPlayerBinds::r1, 0x0800, SDL_SCANCODE_W},
    {"l2", "L2", &PsxPlayerBinds::l2, 0x0100, SDL_SCANCODE_E},
    {"r2", "R2", &PsxPlayerBinds::r2, 0x0200, SDL_SCANCODE_R},
    {"l3", "L3 (stick)", &PsxPlayerBinds::l3, 0x0002, SDL_SCANCODE_T},
    {"r3", "R3 (stick)", &PsxPlayerBinds::r3, 0x0004, SDL_SCANCODE_Y},
    {"start", "Start", &PsxPlayerBinds::start, 0x0008, SDL_SCANCODE_RETURN},
    {"select", "Select", &PsxPlayerBinds::select, 0x0001, SDL_SCANCODE_RSHIFT},
    {"ls_up", "L-Stick Up", &PsxPlayerBinds::ls_up, 0, SDL_SCANCODE_UP},
    {"ls_down", "L-Stick Down", &PsxPlayerBinds::ls_down, 0, SDL_SCANCODE_DOWN},
    {"ls_left", "L-Stick Left", &PsxPlayerBinds::ls_left, 0, SDL_SCANCODE_LEFT},
    {"ls_right", "L-Stick Right", &PsxPlayerBinds::ls_right, 0, SDL_SCANCODE_RIGHT},
    {"rs_up", "R-Stick Up", &PsxPlayerBinds::rs_up, 0, SDL_SCANCODE_UNKNOWN},
    {"rs_down", "R-Stick Down", &PsxPlayerBinds::rs_down, 0, SDL_SCANCODE_UNKNOWN},
    {"rs_left", "R-Stick Left", &PsxPlayerBinds::rs_left, 0, SDL_SCANCODE_UNKNOWN},
    {"rs_right", "R-Stick Right", &PsxPlayerBinds::rs_right, 0, SDL_SCANCODE_UNKNOWN},
};

const char* const kHeader[16] = {
    "# Brevian Keyboard Keybinds (keyboard -> DualShock).",
    "# Edit values and restart, or rebind live in the launcher's Controls page.",
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,",
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,",
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.",
    "# Mouse buttons also bind: Mouse1 (left), Mouse2 (middle), Mouse3 (right),",
    "# Mouse4/Mouse5 (side); aliases LMB, MMB, RMB.",
    "# Each input accepts an optional SECOND binding after a comma - both",
    "# assert the input:  cross = X, Mouse1",
    "#",
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,",
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right",
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).",
    "#",
    "# Every player slot defaults to the same keyboard map. Rebind per slot",
    "# for simultaneous multi-keyboard play (route a port to \"Keyboard\").",
};

// The longest line the file format allows (the reader's buffer is 256 bytes
// with the terminator).
constexpr size_t kMaxLine = 255;

// Gives the five players the same map; SDL_SCANCODE_UNKNOWN is 0, which is also the unbound code.
PsxKeyBinds make_defaults() {
    PsxKeyBinds b{};
    for (PsxPlayerBinds& p : b.player)
        for (const ButtonRow& r : kButtons) p.*r.field = (int)r.def;
    return b;
}

// Must stay above s_binds, which is copied from it: objects in one source file are initialised in
// order of declaration.
const PsxKeyBinds s_default_binds = make_defaults();
PsxKeyBinds s_binds = s_default_binds;
PsxKeyBinds s_alt_binds{};
std::string s_ini_path;

// 512 belongs to neither range: it is one past the last scancode and one below the first mouse
// code.
bool valid_code(int code) { return (code >= 1 && code <= 511) || (code >= 513 && code <= 517); }

// The caller must pass a non-null key array that covers scancodes up to 511. Mouse codes map to
// the bits of SDL's button mask, so 514 tests bit 1, the middle button. Code 0 is never pressed.
bool code_pressed(const bool* keys, int code) {
    if (code >= 1 && code <= 511) return keys[code];
    if (code >= 513 && code <= 517) return (psx_input::devices().mouse_buttons() >> (code - 513)) & 1u;
    return false;
}

// Expects player 1 to 5 and a valid button index; the exported callers check the player before
// they get here.
bool binding_held(const bool* keys, int player, int button) {
    const PsxPlayerBinds& pb = s_binds.player[player - 1];
    const PsxPlayerBinds& ab = s_alt_binds.player[player - 1];
    return code_pressed(keys, pb.*kButtons[button].field) || code_pressed(keys, ab.*kButtons[button].field);
}

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) b++;
    while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

// Yields a name for the ini file, such as "Mouse4" for 516. A key for which SDL has no name is
// written as "None" and therefore loads as unbound.
std::string code_name(int code) {
    if (code == 0) return "None";
    if (code >= 513 && code <= 517) return "Mouse" + std::to_string(code - 512);
    const char* n = (code >= 1 && code <= 511) ? SDL_GetScancodeName((SDL_Scancode)code) : nullptr;
    return n && *n ? n : "None";
}

// Rebuilds the whole file from the bindings in memory, so comments or unknown keys added by hand
// do not survive a save. The text is completed first and then handed to one atomic write; if that
// fails the function returns without the log line.
void write_ini() {
    std::string t;
    for (const char* h : kHeader) t += std::string(h) + "\n";
    t += "\n";
    char line[600];
    for (int p = 0; p < 5; p++) {
        char sec[16];
        std::snprintf(sec, sizeof sec, "player%d", p + 1);
        std::snprintf(line, sizeof line, "[%s]\n", sec);
        t += line;
        for (const ButtonRow& r : kButtons) {
            int prim = s_binds.player[p].*r.field, alt = s_alt_binds.player[p].*r.field;
            // An alternate whose primary is unbound is still kept, as in "None, Mouse1".
            if (alt != 0)
                std::snprintf(line, sizeof line, "%-9s = %s, %s\n", r.name, code_name(prim).c_str(),
                              code_name(alt).c_str());
            else
                std::snprintf(line, sizeof line, "%-9s = %s\n", r.name, code_name(prim).c_str());
            t += line;
        }
        t += "\n";
    }
    // Before init, or after the test reset, the path is empty and the file goes to the working
    // directory.
    const std::string& path = s_ini_path.empty() ? std::string("keybinds.ini") : s_ini_path;
    if (!psx_atomic_write_file(path.c_str(), t.data(), t.size())) return;
    std::printf("[Keybinds] Wrote %s\n", path.c_str());
    std::fflush(stdout);
}

// Applies the file on top of the current bindings: inputs it does not mention keep their values,
// unknown keys are ignored, and the last of several lines for one input wins. A line sets both
// codes, so one without a comma clears the alternate.
void parse_text(const std::string& text) {
    int player = 0;  // 1..5 while a [playerN] section is open
    for_each_ini_line(text, s_ini_path.c_str(), kMaxLine, [&](const std::string& raw) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#' || line[0] == ';') return;
        if (line[0] == '[') {
            // Cleared first, so that lines below an unknown or out-of-range section are skipped
            // and do not fall to the previous player.
            player = 0;
            size_t close = line.find(']');
            if (close != std::string::npos) line.resize(close);
            if (line.rfind("[player", 0) == 0) {
                // Seven characters precede the number: "[player3]" has been cut to "[player3" and
                // leaves "3". Text that is not a number gives 0 and is rejected.
                int n = std::atoi(line.c_str() + 7);
                if (n >= 1 && n <= 5) player = n;
            }
            return;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || player == 0) return;
        std::string key = trim(line.substr(0, eq));
        for (char& c : key) c = (char)std::tolower((unsigned char)c);
        std::string value = trim(line.substr(eq + 1));
        std::string prim = value, alt;
        bool has_alt = false;
        // Only the first comma splits. In "X, Z, C" the alternate is "Z, C", which matches no key
        // name and ends up unbound.
        size_t comma = value.find(',');
        if (comma != std::string::npos) {
            prim = trim(value.substr(0, comma));
            alt = trim(value.substr(comma + 1));
            has_alt = true;
        }
        for (const ButtonRow& r : kButtons) {
            if (key == r.name) {
                int pc = name_to_scancode(prim.c_str());
                int ac = has_alt ? name_to_scancode(alt.c_str()) : 0;
                // A name that is not recognised unbinds the input; it does not keep the earlier
                // key.
                s_binds.player[player - 1].*r.field = valid_code(pc) ? pc : 0;
                s_alt_binds.player[player - 1].*r.field = valid_code(ac) ? ac : 0;
                break;
            }
        }
    });
    // A player left without a single primary gets the default primaries back, so a section full of
    // "None" does not stay empty. Alternates do not count in this test and are left as loaded.
    for (int p = 0; p < 5; p++) {
        bool all_zero = true;
        for (const ButtonRow& r : kButtons) all_zero = all_zero && s_binds.player[p].*r.field == 0;
        if (all_zero)
            for (const ButtonRow& r : kButtons) s_binds.player[p].*r.field = s_default_binds.player[p].*r.field;
    }
}

}  // namespace

// Resolves a name through SDL first, then the alias table, then the form "mouseN". Null, empty and
// unknown text all return 0, the same value as an explicit "none", so callers cannot tell a typing
// error from an unbound input.
extern "C" int name_to_scancode(const char* text) {
    if (!text || !*text) return 0;
    SDL_Scancode sc = SDL_GetScancodeFromName(text);
    if (sc != SDL_SCANCODE_UNKNOWN) return (int)sc;
    char buf[32];
    size_t n = 0;
    // Lower-cases into a fixed buffer for the alias comparison; text past 31 characters is cut
    // off.
    for (; text[n] && n < 31; n++) buf[n] = (char)std::tolower((unsigned char)text[n]);
    buf[n] = 0;
    std::string s(buf);
    struct Alias {
        const char* name;
        int code;
    };
    static const Alias kAliases[] = {
        {"enter", 40}, {"return", 40}, {"tab", 43}, {"space", 44}, {"lshift", 225}, {"rshift", 229},
        {"lctrl", 224}, {"rctrl", 228}, {"lalt", 226}, {"ralt", 230}, {"backslash", 49}, {"esc", 41},
        {"escape", 41}, {"backspace", 42}, {"none", 0}, {"lmb", 513}, {"mouse left", 513}, {"mmb", 514},
        {"mouse middle", 514}, {"rmb", 515}, {"mouse right", 515}, {"mouse x1", 516}, {"mouse x2", 517},
    };
    for (const Alias& a : kAliases)
        if (s == a.name) return a.code;
    // Turns "mouse3" into 512 + 3 = 515, the same code as the alias "rmb".
    if (s.size() == 6 && s.rfind("mouse", 0) == 0 && s[5] >= '1' && s[5] <= '5') return 512 + (s[5] - '0');
    return 0;
}

// Derives the ini path from the executable path, then loads the file or creates it. A path ending
// in a slash, or whose last part has no dot, is taken as a folder: "/games/demo" gives
// "/games/demo/keybinds.ini", while "/games/demo.exe" gives "/games/keybinds.ini". A bare
// "demo.exe" or a null path leads to the working directory.
extern "C" void psx_keybinds_init(const char* exe_path) {
    std::string folder;
    if (exe_path && *exe_path) {
        std::string e = exe_path;
        size_t slash = e.find_last_of("/\\");
        std::string last = slash == std::string::npos ? e : e.substr(slash + 1);
        if (e.back() == '/' || e.back() == '\\')
            folder = e;
        else if (last.find('.') == std::string::npos)
            folder = e + "/";
        else if (slash != std::string::npos)
            folder = e.substr(0, slash + 1);
        s_ini_path = folder + "keybinds.ini";
    } else {
        s_ini_path = "keybinds.ini";
    }

    std::error_code ec;
    // The link itself is examined, so a symlink with a missing target counts as present and is not
    // replaced by a fresh file.
    std::filesystem::file_status st = std::filesystem::symlink_status(s_ini_path, ec);
    // Tested before ec, because a missing file may set the error code as well.
    if (st.type() == std::filesystem::file_type::not_found) {
        write_ini();
        return;
    }
    std::string text, error;
    // The reader gets a limit of 1 MiB.
    if (ec || !psx::read_regular_text(s_ini_path, 1u << 20, text, error)) {
        // An existing file that cannot be read is left as it is.
        std::string msg = error.empty() ? s_ini_path + ": " + ec.message() : error;
        msg += "; the default keyboard bindings are used";
        psx_user_warning("Keyboard bindings", msg.c_str());
        return;
    }
    parse_text(text);
    std::printf("[Keybinds] Loaded %s\n", s_ini_path.c_str());
    std::fflush(stdout);
}

// Points at the live primaries, so later setter calls show through; alternates are not part of it.
extern "C" const PsxKeyBinds* psx_keybinds_get(void) { return &s_binds; }
extern "C" const char* psx_keybinds_path(void) { return s_ini_path.c_str(); }

// Builds an active-low word: a held input clears its bit. Up and Cross together give 0xFFFF
// without 0x0010 and 0x4000, which is 0xBFEF. A bad player number or null keys reads as nothing
// held.
extern "C" uint16_t psx_keybinds_pad_word(const bool* keys, int player) {
    if (player < 1 || player > 5 || !keys) return 0xFFFF;
    uint16_t w = 0xFFFF;
    for (int b = 0; b < 16; b++)
        if (binding_held(keys, player, b)) w &= (uint16_t)~kButtons[b].bit;
    return w;
}

// Writes just the bytes whose direction is held and leaves the others as the caller set them, so
// it can be laid over gamepad values. Bytes are left X, left Y, right X, right Y.
extern "C" void psx_keybinds_sticks(const bool* keys, int player, uint8_t sticks[4]) {
    if (player < 1 || player > 5 || !keys || !sticks) return;
    static const struct {
        int button, byte;
        uint8_t value;
    } kOrder[8] = {{PSX_KB_LS_LEFT, 0, 0}, {PSX_KB_LS_RIGHT, 0, 255}, {PSX_KB_LS_UP, 1, 0},
                   {PSX_KB_LS_DOWN, 1, 255}, {PSX_KB_RS_LEFT, 2, 0}, {PSX_KB_RS_RIGHT, 2, 255},
                   {PSX_KB_RS_UP, 3, 0},     {PSX_KB_RS_DOWN, 3, 255}};
    // Later entries overwrite earlier ones: with opposite keys held, right beats left and down
    // beats up.
    for (const auto& o : kOrder)
        if (binding_held(keys, player, o.button)) sticks[o.byte] = o.value;
}

extern "C" int psx_keybinds_dpad_active(const bool* keys, int player) {
    if (player < 1 || player > 5 || !keys) return 0;
    for (int b = PSX_KB_UP; b <= PSX_KB_RIGHT; b++)
        if (binding_held(keys, player, b)) return 1;
    return 0;
}

extern "C" int psx_keybinds_button_count(void) { return PSX_KB_COUNT; }
extern "C" const char* psx_keybinds_button_name(int button) {
    return button >= 0 && button < PSX_KB_COUNT ? kButtons[button].name : "?";
}
extern "C" const char* psx_keybinds_button_label(int button) {
    return button >= 0 && button < PSX_KB_COUNT ? kButtons[button].label : "?";
}

static bool valid_slot(int player, int button) {
    return player >= 1 && player <= 5 && button >= 0 && button < PSX_KB_COUNT;
}

// Returns 0 for an unbound input and for an invalid slot alike.
extern "C" int psx_keybinds_get_button(int player, int button) {
    return valid_slot(player, button) ? s_binds.player[player - 1].*kButtons[button].field : 0;
}
extern "C" int psx_keybinds_get_button_alt(int player, int button) {
    return valid_slot(player, button) ? s_alt_binds.player[player - 1].*kButtons[button].field : 0;
}

// Removes a code from the player's other inputs in both sets, so one key drives one input after a
// rebind. Pass -1 to spare nothing in that set. Giving the default X key to Circle leaves Cross
// unbound, and setting Up to the Up arrow takes that key away from the left stick.
static void unbind_code(int player, int code, int keep_primary, int keep_alt) {
    for (int b = 0; b < PSX_KB_COUNT; b++) {
        int& pr = s_binds.player[player - 1].*kButtons[b].field;
        int& al = s_alt_binds.player[player - 1].*kButtons[b].field;
        if (b != keep_primary && pr == code) pr = 0;
        if (b != keep_alt && al == code) al = 0;
    }
}

// Stores the code without a range check; one outside the two valid ranges is simply never seen as
// pressed. Code 0 unbinds and skips the search for duplicates. A matching alternate on this same
// button is cleared too.
extern "C" void psx_keybinds_set_button(int player, int button, int code) {
    if (!valid_slot(player, button)) return;
    if (code != 0) unbind_code(player, code, button, -1);
    s_binds.player[player - 1].*kButtons[button].field = code;
}

extern "C" void psx_keybinds_set_button_alt(int player, int button, int code) {
    if (!valid_slot(player, button)) return;
    if (code != 0) unbind_code(player, code, -1, button);
    s_alt_binds.player[player - 1].*kButtons[button].field = code;
}

// Restores the default primaries and drops the alternates, in memory until the next save.
extern "C" void psx_keybinds_reset_player(int player) {
    if (player < 1 || player > 5) return;
    s_binds.player[player - 1] = s_default_binds.player[player - 1];
    s_alt_binds.player[player - 1] = PsxPlayerBinds{};
}

extern "C" void psx_keybinds_save(void) { write_ini(); }

namespace psx_input {
void keybinds_reset_for_tests() {
    s_binds = s_default_binds;
    s_alt_binds = PsxKeyBinds{};
    s_ini_path.clear();
}
}  // namespace psx_input
