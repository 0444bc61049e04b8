// Host hotkeys: the [KeyMap] section of config.ini (written by the
// launcher) with defaults for every action it leaves out, the key-event and
// keyboard-state matching the host frame asks for, printable labels, and the
// pad hotkeys on player 1's gamepad.
#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/common/psx_hotkeys.h"
#include "brevian/common/psx_printable.h"
#include "brevian/platform/psx_file_read.h"
#include "ini_lines.h"
#include "brevian/host/psx_input.h"

namespace {

// Each mask joins the left and right bit of one SDL modifier, for example 0x0040 and 0x0080 for
// Ctrl. A bind stores the whole mask, so these values must only be compared through mods_agree,
// not for equality with an event's modifiers.
constexpr uint16_t kShift = 0x0003, kCtrl = 0x00C0, kAlt = 0x0300;
constexpr int kMaxBinds = 4;
constexpr size_t kMaxLine = 511;  // the reader's buffer is 512 bytes

struct HostKeyBind {
    SDL_Keycode keycode;
    int scancode;
    uint16_t mods;
};

// Only the first count entries of binds are valid. explicit_unbound separates an action whose
// setting gave no usable key from one the config never mentioned; both have count 0, but only the
// second gets defaults.
struct HostKeyAction {
    HostKeyBind binds[kMaxBinds];
    int count;
    bool explicit_unbound;
};

HostKeyAction s_actions[HOST_KEYMAP_ACTION_COUNT];

// The same action number indexes s_actions and psx_host_hotkeys, so the two must have equal
// length.
static_assert(PSX_HOST_HOTKEY_COUNT == HOST_KEYMAP_ACTION_COUNT, "one row per host hotkey action");

bool iequals(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; i++)
        if (std::tolower((unsigned char)a[i]) != std::tolower((unsigned char)b[i])) return false;
    return true;
}

bool istarts(const std::string& a, const char* prefix) {
    size_t n = std::strlen(prefix);
    return a.size() >= n && iequals(a.substr(0, n), prefix);
}

std::string trim_chars(const std::string& s, const char* set) {
    size_t b = s.find_first_not_of(set);
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(set);
    return s.substr(b, e - b + 1);
}

// The action index is not checked here, so callers pass one already known to be in range. Binds
// past the fourth are dropped without a message.
void add_bind(int action, SDL_Keycode key, int scancode, uint16_t mods) {
    HostKeyAction& a = s_actions[action];
    if (a.count < kMaxBinds) a.binds[a.count++] = HostKeyBind{key, scancode, mods};
}

// Splits the value at commas and appends each key to the action's binds. It does not clear earlier
// ones, so a key written on two lines of the section collects the binds of both.
void parse_value(int action, const std::string& value) {
    size_t start = 0;
    while (true) {
        size_t comma = value.find(',', start);
        std::string tok = trim_chars(
            value.substr(start, comma == std::string::npos ? std::string::npos : comma - start), " \t\r\n");
        // With no further comma this wraps round to 0, which does no harm because last ends the
        // loop before start is read again.
        start = comma + 1;
        bool last = comma == std::string::npos;
        if (!tok.empty() && !iequals(tok, "(unbound)") && !iequals(tok, "none")) {
            uint16_t mods = 0;
            // Prefixes may come in any order: "Ctrl+Shift+F5" leaves "F5" with mods 0x00C3.
            // Stripping whole prefixes rather than splitting at '+' keeps the plus key usable, as
            // "Shift++" leaves "+".
            while (true) {
                if (istarts(tok, "shift+")) {
                    mods |= kShift;
                    tok.erase(0, 6);
                } else if (istarts(tok, "ctrl+")) {
                    mods |= kCtrl;
                    tok.erase(0, 5);
                } else if (istarts(tok, "alt+")) {
                    mods |= kAlt;
                    tok.erase(0, 4);
                } else {
                    break;
                }
            }
            // Allows blanks after a prefix, as in "Ctrl+ F5". A blank before the plus is not
            // accepted, since "ctrl +" matches no prefix.
            tok = trim_chars(tok, " \t\r\n");
            if (!tok.empty()) {
                SDL_Keycode key = SDL_GetKeyFromName(tok.c_str());
                // A misspelt name costs only its own entry; the other keys of the value are still
                // bound.
                if (key == SDLK_UNKNOWN) {
                    std::fprintf(stderr, "host_keymap: unknown key '%s'\n", psx::printable(tok).c_str());
                } else {
                    add_bind(action, key, (int)SDL_GetScancodeFromName(tok.c_str()), mods);
                }
            }
        }
        if (last) break;
    }
    // Reached with no binds for an empty value, "none", or nothing but unknown names. The flag
    // then stops host_keymap_load from filling in the defaults.
    if (s_actions[action].count == 0) s_actions[action].explicit_unbound = true;
}

// The defaults are the shared table's keys (psx_hotkeys.h), read as a
// config.ini value would be.
void apply_defaults(int action) {
    parse_value(action, psx_host_hotkeys[action].keys);
    // parse_value sets the flag when the table row has no key. Clearing it keeps "no default key"
    // distinct from "unbound by the user", which host_keymap_label relies on.
    s_actions[action].explicit_unbound = false;
}

// Each group must be held on both sides or on neither, so a plain F5 bind does not fire while
// Shift is down. Left or right makes no difference, and bits outside the three groups, such as
// Caps Lock, are ignored.
bool mods_agree(uint16_t bind, uint16_t mod) {
    for (uint16_t g : {kShift, kCtrl, kAlt})
        if (((bind & g) != 0) != ((mod & g) != 0)) return false;
    return true;
}

bool valid_action(int action) { return action >= 0 && action < HOST_KEYMAP_ACTION_COUNT; }

const char* punct_word(char c) {
    switch (c) {
        case '"': case '\'': return "APOS";
        case '+': return "PLUS";
        case ',': case '<': return "COMMA";
        case '-': case '_': return "MINUS";
        case '.': case '>': return "DOT";
        case '/': case '?': return "SLASH";
        case ':': case ';': return "SEMI";
        case '=': return "EQUAL";
        case '[': case '{': return "LBRK";
        case '\\': case '|': return "BSLH";
        case ']': case '}': return "RBRK";
        case '`': case '~': return "GRAVE";
        default: return nullptr;
    }
}

}  // namespace

extern "C" int host_keymap_action_from_name(const char* name) {
    if (!name) return -1;
    std::string n = name;
    for (int a = 0; a < HOST_KEYMAP_ACTION_COUNT; a++)
        if (iequals(n, psx_host_hotkeys[a].key)) return a;
    return -1;
}

extern "C" void host_keymap_load(const char* config_ini_path) {
    // Clearing every row first means a reload keeps nothing from the previous config.
    for (HostKeyAction& a : s_actions) a = HostKeyAction{};
    std::string text, error;
    if (config_ini_path && *config_ini_path &&
        psx::read_regular_text(config_ini_path, 1u << 20, text, error)) {
        bool in_keymap = false;
        for_each_ini_line(text, config_ini_path, kMaxLine, [&](std::string line) {
            size_t b = line.find_first_not_of(" \t");
            if (b == std::string::npos) return;
            line.erase(0, b);
            if (line[0] == '#' || line[0] == ';') return;
            if (line[0] == '[') {
                size_t close = line.find(']');
                // For "[KeyMap]" the bracket is at 7, so six characters from 1 are taken. Without
                // a closing bracket the rest of the line is the name. Blanks inside the brackets
                // are kept and prevent a match.
                std::string sec = line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
                in_keymap = iequals(sec, "keymap");
                return;
            }
            if (!in_keymap) return;
            // Only the first '=' separates, so the value may itself be the equals key.
            size_t eq = line.find('=');
            if (eq == std::string::npos) return;
            std::string key = trim_chars(line.substr(0, eq), " \t\r\n");
            int action = host_keymap_action_from_name(key.c_str());
            if (action < 0) return;
            parse_value(action, trim_chars(line.substr(eq + 1), " \t\r\n"));
        });
    }
    // Runs after the whole file is parsed, so defaults never mix with the user's own binds for an
    // action.
    for (int a = 0; a < HOST_KEYMAP_ACTION_COUNT; a++)
        if (s_actions[a].count == 0 && !s_actions[a].explicit_unbound) apply_defaults(a);
}

extern "C" int host_keymap_match_event(int action, int32_t keycode, int scancode, uint16_t mod) {
    if (!valid_action(action)) return 0;
    const HostKeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; i++) {
        const HostKeyBind& b = a.binds[i];
        // Either the layout's keycode or the physical scancode is enough. The test above 0 stops
        // an event without a scancode from matching a bind whose name had none.
        bool key = b.keycode == (SDL_Keycode)keycode || (scancode > 0 && scancode == b.scancode);
        if (key && mods_agree(b.mods, mod)) return 1;
    }
    return 0;
}

// Compares keycodes alone, for callers that have no scancode to offer.
extern "C" int host_keymap_match(int action, int32_t keycode, uint16_t mod) {
    if (!valid_action(action)) return 0;
    const HostKeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; i++)
        if (a.binds[i].keycode == (SDL_Keycode)keycode && mods_agree(a.binds[i].mods, mod)) return 1;
    return 0;
}

extern "C" int host_keymap_down(int action, const bool* keys, uint16_t mod) {
    if (!valid_action(action) || !keys) return 0;
    const HostKeyAction& a = s_actions[action];
    for (int i = 0; i < a.count; i++) {
        const HostKeyBind& b = a.binds[i];
        // Polling goes by scancode only, so a bind without one never reads as down. The range
        // keeps the index inside SDL's 512-entry keyboard state, which keys must be.
        if (b.scancode >= 1 && b.scancode <= 511 && keys[b.scancode] && mods_agree(b.mods, mod)) return 1;
    }
    return 0;
}

extern "C" const char* host_keymap_label(int action, char* out, size_t capacity) {
    if (!out || capacity == 0) return "";
    out[0] = 0;
    if (!valid_action(action)) return out;
    const HostKeyAction& a = s_actions[action];
    std::string label;
    if (a.count > 0) {
        // Only the first bind is shown, even when the action has several.
        const HostKeyBind& b = a.binds[0];
        if (b.mods & kCtrl) label += "Ctrl+";
        if (b.mods & kAlt) label += "Alt+";
        if (b.mods & kShift) label += "Shift+";
        const char* n = SDL_GetKeyName(b.keycode);
        std::string name = n && *n ? n : "?";
        // Must come before the filter below, which would turn a character such as '[' (91) into
        // '?'.
        if (name.size() == 1)
            if (const char* w = punct_word(name[0])) name = w;
        for (char& c : name) {
            c = (char)std::toupper((unsigned char)c);
            // Keeps the label within space to 'Z'. A multi-byte character in a key name becomes
            // one '?' per byte.
            if ((unsigned char)c < 32 || (unsigned char)c > 90) c = '?';
        }
        label += name;
    } else if (action == HOST_KEYMAP_SAVE_STATE_MENU && !a.explicit_unbound) {
        // Reached when the action has no binds but was not unbound by the user, as before the
        // first load.
        label = "F7";
    }
    size_t n = std::min(label.size(), capacity - 1);
    std::memcpy(out, label.data(), n);
    out[n] = 0;
    return out;
}

extern "C" const char* host_keymap_default_text(const char* keymap_key) {
    // One buffer per action, so results for different actions stay valid side by side; text over
    // 63 characters is cut.
    static char texts[HOST_KEYMAP_ACTION_COUNT][64];
    const int action = host_keymap_action_from_name(keymap_key);
    if (!valid_action(action)) return nullptr;
    // The live row is borrowed to parse the default and put back below, so no key matching may run
    // at the same time.
    const HostKeyAction kept = s_actions[action];
    s_actions[action] = HostKeyAction{};
    apply_defaults(action);
    std::string t;
    if (s_actions[action].count > 0) {
        const HostKeyBind& b = s_actions[action].binds[0];
        const char* n = SDL_GetKeyName(b.keycode);
        if (n && *n) {
            if (b.mods & kCtrl) t += "Ctrl+";
            if (b.mods & kAlt) t += "Alt+";
            if (b.mods & kShift) t += "Shift+";
            t += n;
        }
    }
    s_actions[action] = kept;
    std::snprintf(texts[action], sizeof texts[action], "%s", t.c_str());
    return texts[action];
}

extern "C" int hotkey_pad_binding_down(int binding) {
    void* pad = g_players[0].handle;
    if (!pad || binding <= 0) return 0;
    psx_input::Devices& d = psx_input::devices();
    const int kBack = 4;
    // A single button, stored as its index plus one, counts only together with button 4.
    if (binding >= 1 && binding <= 26) return d.button(pad, kBack) && d.button(pad, binding - 1);
    if (binding >= 100 && binding <= 111) {
        if (!d.button(pad, kBack)) return 0;
        // Two bindings share each axis, even for negative and odd for positive: 103 is axis 1
        // above 16000.
        int v = d.axis(pad, (binding - 100) / 2);
        return (binding & 1) ? v > 16000 : v < -16000;
    }
    // A chord is 1000 plus a bit mask of buttons and does not need button 4 unless it names it:
    // 1017 gives mask 17, buttons 0 and 4.
    if (binding >= 1001) {
        // Buttons beyond the 26 a gamepad has are not part of a chord; a
        // chord naming none of them is never held.
        uint32_t mask = (uint32_t)(binding - 1000) & 0x3FFFFFFu;
        if (mask == 0) return 0;
        for (int b = 0; b < 26; b++)
            if ((mask >> b & 1u) && !d.button(pad, b)) return 0;
        return 1;
    }
    return 0;
}

namespace psx_input {
void keymap_reset_for_tests() { host_keymap_load(nullptr); }
}  // namespace psx_input

extern "C" void host_hotkeys_print(FILE* out) {
    for (int a = 0; a < HOST_KEYMAP_ACTION_COUNT; a++) {
        const PsxHostHotkey& h = psx_host_hotkeys[a];
        if (!h.keys[0]) continue;  // a shortcut with no key of its own
        std::fprintf(out, "  %-24s %s\n", h.keys[0] ? h.keys : "(no key)", h.label);
    }
    std::fprintf(out, "  %-24s %s\n", "", "(change them in the launcher's Settings, or in config.ini [KeyMap])");
}
