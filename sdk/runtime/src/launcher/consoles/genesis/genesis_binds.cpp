// The Genesis settings.ini: per player 12 keys (scancode numbers) and 12
// gamepad bindings in [input.p1] and [input.p2], a player's 24 lines set in
// place after every change.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../common/lb_file.h"
#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "../../common/lm_text.h"

namespace {

// Keeps the keyboard and gamepad bindings of two players in memory and saves them to an INI file.
// Getters and setters first run ensure, which loads the file when s_file reports it stale; load
// sets defaults and lets the file override them. A setter changes one entry, then write_player
// rereads the file and edits that player's section, so other text survives. pad_text and parse_pad
// are the two halves of the gamepad format and must agree.
struct GenPadBind {
    int kind;  // 0 none, 1 button, 2 axis
    int code;
    // Stored as -1 or 1; pad_text writes it for axes alone.
    int axis_dir;
};

const char* const kButtons[12] = {"Up", "Down", "Left", "Right", "A", "B", "C", "Start", "X", "Y", "Z", "Mode"};
// One row per player, in the order of kButtons; the gamepad defaults below are one row used for
// both players.
const int kKeyDefaults[2][12] = {{82, 81, 80, 79, 29, 27, 6, 40, 4, 22, 7, 42},
                                 {12, 14, 13, 15, 17, 16, 54, 229, 24, 18, 19, 56}};
const int kPadDefaults[12] = {11, 12, 13, 14, 1, 0, 2, 6, 3, 9, 10, 4};

int s_keys[2][12];
GenPadBind s_pad[2][12];
lb::StoreFile s_file;

std::string path_of(const char* p) { return p && p[0] ? p : "settings.ini"; }

void defaults(int p) {
    for (int b = 0; b < 12; b++) {
        s_keys[p][b] = kKeyDefaults[p][b];
        s_pad[p][b] = {1, kPadDefaults[b], 1};
    }
}

std::string pad_text(const GenPadBind& g) {
    char t[32];
    if (g.kind == 1)
        std::snprintf(t, sizeof t, "button:%d", g.code);
    else if (g.kind == 2)
        std::snprintf(t, sizeof t, "axis:%d:%c", g.code, g.axis_dir < 0 ? '-' : '+');
    else
        return "none";
    return t;
}

// Undoes pad_text. In "axis:2:-" the second colon is at 6 and the sign at 7, and atoi from 5 stops
// at the colon, giving {2, 2, -1}. An axis without a sign, or other unknown text, comes back
// unbound rather than as the default.
GenPadBind parse_pad(const std::string& v) {
    GenPadBind g{0, 0, 1};
    if (v.rfind("button:", 0) == 0) {
        g = {1, std::atoi(v.c_str() + 7), 1};
    } else if (v.rfind("axis:", 0) == 0) {
        const size_t c = v.find(':', 5);
        if (c != std::string::npos && c + 1 < v.size() && (v[c + 1] == '+' || v[c + 1] == '-'))
            g = {2, std::atoi(v.c_str() + 5), v[c + 1] == '-' ? -1 : 1};
    }
    return g;
}

// Wants an equals sign after the key, so "key.A2 = 5" does not count as "key.A".
bool assigns(const std::string& line, const std::string& key) {
    const std::string l = lb::trim(line);
    if (l.rfind(key, 0) != 0) return false;
    size_t i = key.size();
    while (i < l.size() && (l[i] == ' ' || l[i] == '\t')) i++;
    return i < l.size() && l[i] == '=';
}

void write_player(int p) {
    std::string text;
    const lb::ReadStatus rs = lb::read_file(s_file.path, text);
    // If the load failed, s_keys and s_pad hold defaults for both players, so the file stays
    // untouched even when it can be read now.
    if (rs == lb::ReadStatus::Unreadable || s_file.unreadable) {
        lb::refuse_unreadable(s_file.path);
        return;
    }
    std::vector<std::string> lines = lb::split_lines(text);
    std::vector<std::pair<std::string, std::string>> set;
    char buf[64];
    for (int b = 0; b < 12; b++) {
        std::snprintf(buf, sizeof buf, "key.%s = %d", kButtons[b], s_keys[p][b]);
        set.push_back({std::string("key.") + kButtons[b], buf});
    }
    for (int b = 0; b < 12; b++)
        set.push_back({std::string("pad.") + kButtons[b], std::string("pad.") + kButtons[b] + " = " + pad_text(s_pad[p][b])});
    const std::string header = "[input.p" + std::to_string(p + 1) + "]";
    // The line count stands for "not found", here and for hit below.
    size_t h = lines.size();
    for (size_t i = 0; i < lines.size() && h == lines.size(); i++)
        if (lb::trim(lines[i]).rfind(header, 0) == 0) h = i;
    if (h == lines.size()) {
        if (!lines.empty() && !lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        for (const auto& kv : set) lines.push_back(kv.second);
    } else {
        for (const auto& kv : set) {
            // Found anew for every key, because an insert moves the sections that follow.
            size_t end = h + 1;
            while (end < lines.size() && lb::trim(lines[end]).rfind("[", 0) != 0) end++;
            size_t hit = lines.size();
            for (size_t i = h + 1; i < end && hit == lines.size(); i++)
                if (assigns(lines[i], kv.first)) hit = i;
            if (hit != lines.size()) {
                lines[hit] = kv.second;
                continue;
            }
            // New lines go after the last non-blank line of the section. With the header at 0, a
            // key at 1, a blank at 2 and the next header at 3, at is 2, so the blank still
            // separates the sections.
            size_t at = h + 1;
            for (size_t i = h + 1; i < end; i++)
                if (!lb::trim(lines[i]).empty()) at = i + 1;
            lines.insert(lines.begin() + (std::ptrdiff_t)at, kv.second);
        }
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    lb::write_file(s_file.path, out);
}

void load(const char* p) {
    defaults(0);
    defaults(1);
    std::string text;
    s_file.read(path_of(p), text);
    int player = -1;
    lb::scan_ini(s_file.path, text, 511, [&player](const lb::IniLine& l) {
        if (l.header) {
            // Another section sets player back to -1, so its key and pad lines are not taken for a
            // player's.
            player = l.text.rfind("[input.p1]", 0) == 0 ? 0 : l.text.rfind("[input.p2]", 0) == 0 ? 1 : -1;
            return;
        }
        if (player < 0 || !l.assigns) return;
        for (int b = 0; b < 12; b++) {
            if (l.key == std::string("key.") + kButtons[b]) s_keys[player][b] = std::atoi(l.value.c_str());
            if (l.key == std::string("pad.") + kButtons[b]) s_pad[player][b] = parse_pad(l.value);
        }
    });
}

void ensure(const char* p) {
    if (s_file.stale(path_of(p))) load(p);
}
bool valid(int p, int b) { return p >= 0 && p < 2 && b >= 0 && b < 12; }

}  // namespace

void hkt_genesis_binds_init(const char* path) { load(path); }

int hkt_genesis_binds_get_key(const char* path, int player, int b) {
    ensure(path);
    return valid(player, b) ? s_keys[player][b] : 0;
}

void hkt_genesis_binds_get_pad(const char* path, int player, int b, int* kind, int* code, int* axis_dir) {
    ensure(path);
    const GenPadBind g = valid(player, b) ? s_pad[player][b] : GenPadBind{0, 0, 1};
    if (kind) *kind = g.kind;
    if (code) *code = g.code;
    if (axis_dir) *axis_dir = g.axis_dir;
}

void hkt_genesis_binds_set_key(const char* path, int player, int b, int scancode) {
    ensure(path);
    if (!valid(player, b)) return;
    s_keys[player][b] = scancode;
    write_player(player);
}

void hkt_genesis_binds_set_pad(const char* path, int player, int b, int kind, int code, int axis_dir) {
    ensure(path);
    if (!valid(player, b)) return;
    // An unknown kind is stored as unbound, and axis_dir shrinks to its sign, with 0 counting as
    // plus.
    s_pad[player][b] = kind == 1 || kind == 2 ? GenPadBind{kind, code, axis_dir < 0 ? -1 : 1} : GenPadBind{0, 0, 1};
    write_player(player);
}

void hkt_genesis_binds_reset(const char* path, int player) {
    ensure(path);
    if (player < 0 || player > 1) return;
    // Restores keys and gamepad bindings together; the other player's section is not edited.
    defaults(player);
    write_player(player);
}

void genesis_pad_label(int kind, int code, int axis_dir, char* out, size_t cap) {
    const LauncherNameTable& n = launcher_names();
    std::string t = "(unbound)";
    if (kind == 2) {
        const char* a = n.pad_axis_name(code);
        // An axis without a name is shown as "axis" and its sign.
        t = std::string(a ? a : "axis") + (axis_dir < 0 ? "-" : "+");
    } else if (kind == 1) {
        const char* b = n.pad_button_name(code);
        if (b) t = b;
    }
    lm_copy(out, cap, t.c_str());
}
