// The host hotkeys of [KeyMap] (their keys, defaults, the text of a
// captured key, the display texts read back) and the INI line editor.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model.h"
#include "lb_file.h"
#include "lm_text.h"

namespace {

// Row h of each is LngHotkey h.
const char* const kHotkeyKey[] = {"Fullscreen",  "Reset",         "Pause",         "PauseDimmed",  "Turbo",
                                  "WindowBigger", "WindowSmaller", "VolumeUp",      "VolumeDown",   "DisplayPerf",
                                  "ToggleRenderer", "SolarBrighter", "SolarDimmer", "SolarLive",    "Rewind",
                                  "SaveStateMenu", "Scanlines",    "TurboToggle",   "SettingsMenu"};
// An empty text is a row without a key by default. The asserts below check only the number of
// rows, so a new hotkey must be put at the same place in both tables.
const char* const kHotkeyDef[] = {"Alt+Return", "Ctrl+R", "Shift+P", "P",  "Tab", "", "", "Keypad +", "Keypad -", "F",
                                  "R",          "",       "",        "",   "F8",  "F7", "F6", "F9",    "F1"};
static_assert(sizeof kHotkeyKey / sizeof kHotkeyKey[0] == LNG_HK_COUNT, "a [KeyMap] key for every hotkey row");
static_assert(sizeof kHotkeyDef / sizeof kHotkeyDef[0] == LNG_HK_COUNT, "a default for every hotkey row");

// SDL's modifier bits, either side.
constexpr uint16_t kModShift = 0x0003, kModCtrl = 0x00C0, kModAlt = 0x0300;

bool blank(const std::string& s) { return s.find_first_not_of(" \t") == std::string::npos; }

std::string skip_blanks(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? "" : s.substr(b);
}

// A line that assigns key: key (any case), optional blanks, "=".
bool assigns(const std::string& rest, const std::string& key) {
    // Matching the start isn't enough: "PauseDimmed = P" begins with "Pause", but the character
    // after it is neither a blank nor "=", so it doesn't assign Pause.
    if (rest.size() < key.size() || !lb::ieq(rest.substr(0, key.size()), key)) return false;
    size_t i = key.size();
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t')) i++;
    return i < rest.size() && rest[i] == '=';
}

bool has_line_break(const char* s) { return s && (std::strchr(s, '\r') || std::strchr(s, '\n')); }

// The host's own defaults; null leaves only the built-in ones.
const char* (*g_table)(const char*);

}  // namespace

void launcher_hotkeys_set_table(const char* (*default_for)(const char* keymap_key)) { g_table = default_for; }

const char* launcher_hotkey_key(int h) { return h >= 0 && h < LNG_HK_COUNT ? kHotkeyKey[h] : ""; }
const char* launcher_hotkey_default(int h) {
    if (h < 0 || h >= LNG_HK_COUNT) return "";
    // The host's answer goes first and only null falls back to the built-in row. An empty string
    // from the host counts as an answer.
    if (g_table)
        if (const char* t = g_table(kHotkeyKey[h])) return t;
    return kHotkeyDef[h];
}

// Modifiers are written in a fixed order, whatever order they were pressed in: P with kmod 0x0041
// gives "Ctrl+Shift+P". A keycode of 0 or one without a name gives an empty text, even with
// modifiers held.
void launcher_hotkey_text(int32_t keycode, uint16_t kmod, char* out, size_t cap) {
    std::string t;
    const char* name = keycode ? launcher_names().key_name(keycode) : "";
    if (name && name[0]) {
        if (kmod & kModCtrl) t += "Ctrl+";
        if (kmod & kModAlt) t += "Alt+";
        if (kmod & kModShift) t += "Shift+";
        t += name;
    }
    if (t.size() > 63) t.resize(63);
    lm_copy(out, cap, t.c_str());
}

void launcher_keymap_read(const char* path, char (*texts)[32]) {
    if (!texts) return;
    // Every row gets its default first, so a file that can't be read or a key it lacks leaves the
    // default in place. When a key occurs twice, the later line wins.
    for (int h = 0; h < LNG_HK_COUNT; h++) lm_copy(texts[h], 32, launcher_hotkey_default(h));
    std::string text;
    if (!path || lb::read_file(path, text) != lb::ReadStatus::Read) return;
    bool in_keymap = false;
    for (const std::string& raw : lb::split_lines(text)) {
        std::string line = skip_blanks(raw);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // The text starts at index 1, so its length is close - 1: in "[KeyMap]" the bracket is
            // at 7 and six characters are taken. A header without "]" is read to the end of the
            // line.
            in_keymap = lb::ieq(line.substr(1, close == std::string::npos ? std::string::npos : close - 1), "KeyMap");
            continue;
        }
        const size_t eq = line.find('=');
        if (!in_keymap || eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        std::string value = skip_blanks(line.substr(eq + 1));
        // A "#" starts a comment inside a value too: "F1 # menu" gives "F1". A line "Reset ="
        // gives an empty text, which replaces the default.
        const size_t hash = value.find('#');
        if (hash != std::string::npos) value.resize(hash);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        for (int h = 0; h < LNG_HK_COUNT; h++)
            if (lb::ieq(key, kHotkeyKey[h])) lm_copy(texts[h], 32, value.c_str());
    }
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !path[0] || !section || !key || !key[0]) return false;
    if (!value) value = "";
    // A line that begins with "[" is a header: a key may not begin so; a
    // value may ("Fullscreen = [" is the [ key), its line begins with the key.
    if (has_line_break(key) || has_line_break(value) || key[std::strspn(key, " \t")] == '[' ||
        has_line_break(section) || std::strchr(section, ']')) {
        std::fprintf(stderr, "[launcher] %s: refused to write [%s] %s: a line break or a leading '[' would add lines\n",
                     path, section, key);
        return false;
    }
    std::string text;
    // Stopping here keeps the old contents: going on with an empty text would write back a file
    // holding only this assignment.
    if (lb::read_file(path, text) == lb::ReadStatus::Unreadable) return lb::refuse_unreadable(path);
    std::vector<std::string> lines = lb::split_lines(text);

    char buf[768];
    std::snprintf(buf, sizeof buf, "%s = %s", key, value);
    const std::string assignment = buf;

    // The first section of that name: its header and the end of its lines.
    const std::string want = section;
    // The section's lines run from header + 1 up to end, which is the next header of any name or
    // the end of the file.
    size_t header = std::string::npos, end = lines.size();
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string l = skip_blanks(lines[i]);
        if (l.empty() || l[0] != '[') continue;
        if (header != std::string::npos) {
            end = i;
            break;
        }
        const size_t close = l.find(']');
        if (lb::ieq(l.substr(1, close == std::string::npos ? std::string::npos : close - 1), want)) header = i;
    }

    if (header == std::string::npos) {
        // A blank line parts the new section from what comes before, unless there is one already
        // or the file is empty.
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        std::snprintf(buf, sizeof buf, "[%.95s]", section);
        lines.push_back(buf);
        lines.push_back(assignment);
    } else {
        size_t hit = std::string::npos;
        // A live assignment is looked for through the whole section before a commented one is
        // considered. Otherwise a sample line above it would be turned into a second assignment of
        // the same key.
        for (size_t i = header + 1; i < end && hit == std::string::npos; i++) {
            const std::string l = skip_blanks(lines[i]);
            if (!l.empty() && l[0] != '#' && assigns(l, key)) hit = i;
        }
        // With no live line, a commented one such as "# Reset = Ctrl+R" is replaced, so the
        // setting appears where the file documents it.
        for (size_t i = header + 1; i < end && hit == std::string::npos; i++) {
            const std::string l = skip_blanks(lines[i]);
            if (!l.empty() && l[0] == '#' && assigns(skip_blanks(l.substr(1)), key)) hit = i;
        }
        if (hit != std::string::npos) {
            lines[hit] = assignment;
        } else {
            // The new line goes after the last non-blank line of the section, keeping the blank
            // lines before the next header. With the header at 2, text at 3 and 4 and a blank at
            // 5, it is inserted at 5.
            size_t at = header + 1;
            for (size_t i = header + 1; i < end; i++)
                if (!blank(lines[i])) at = i + 1;
            lines.insert(lines.begin() + (std::ptrdiff_t)at, assignment);
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return lb::write_file(path, out);
}
