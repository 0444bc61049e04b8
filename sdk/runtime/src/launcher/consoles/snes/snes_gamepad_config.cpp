// The SNES gamepad layouts in config.ini: [GamepadMap] Controls and
// ControlsP2, and the saved controller profiles of [Controller.GUID].
#include <cstring>
#include <string>
#include <vector>

#include "../../common/lb_file.h"
#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "../../common/lm_text.h"

namespace {

// The positions match kSnesKeys in snes_pad_binds.cpp: D-pad, select, start, then a, b, x, y, l
// and r. Position 6, the input a, thus defaults to "B".
const char* const kSnesGamepadDefaultControls[12] = {"DpadUp", "DpadDown", "DpadLeft", "DpadRight", "Back", "Start",
                                                     "B",      "A",        "Y",        "X",         "Lb",   "Rb"};

std::string strip(const std::string& s) {
    // A blank line of a CRLF file is a lone \r, which this search does not skip; the loop below
    // then shrinks it to an empty string.
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    size_t e = s.size();
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) e--;
    return s.substr(b, e - b);
}

// The first value of key in section (both without regard to case).
bool read_value(const char* path, const std::string& section, const std::string& key, std::string& out) {
    std::string text;
    // An unreadable file counts as a missing key, so callers fall back in the same way for both.
    if (!path || lb::read_file(path, text) != lb::ReadStatus::Read) return false;
    // Follows the latest header, so lines before the first header never match, and a section that
    // appears twice is searched both times.
    bool in = false;
    for (const std::string& raw : lb::split_lines(text)) {
        const std::string line = strip(raw);
        // Only whole-line comments are dropped here. A # after a value stays in it, and the caller
        // decides what it means.
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            in = lb::ieq(lb::header_name(line), section);
            continue;
        }
        const size_t eq = line.find('=');
        if (!in || eq == std::string::npos || !lb::ieq(strip(line.substr(0, eq)), key)) continue;
        out = strip(line.substr(eq + 1));
        // The first match ends the search even when its value is empty.
        return true;
    }
    return false;
}

}  // namespace

void snes_gamepad_read_config_order(const char* config_path, int player, char (*tokens)[48]) {
    if (!tokens) return;
    // Defaults go in first, so each early return below still leaves twelve usable tokens.
    for (int i = 0; i < 12; i++) lm_copy(tokens[i], 48, kSnesGamepadDefaultControls[i]);
    std::string value;
    if (!read_value(config_path, "GamepadMap", player == 2 ? "ControlsP2" : "Controls", value)) return;
    // Cuts a trailing comment off the list; snes_profile_get does not do this, so a # in a saved
    // profile value survives.
    const size_t hash = value.find('#');
    if (hash != std::string::npos) value.resize(hash);
    size_t start = 0;
    // An empty field or a short list keeps the defaults: "A,,B" sets tokens 0 and 2 and leaves the
    // other ten. Fields after the twelfth are ignored.
    for (int i = 0; i < 12; i++) {
        const size_t c = value.find(',', start);
        std::string tok = strip(value.substr(start, c == std::string::npos ? c : c - start));
        // 47 characters and the NUL fill the 48 bytes of a token.
        if (tok.size() > 47) tok.resize(47);
        if (!tok.empty()) lm_copy(tokens[i], 48, tok.c_str());
        if (c == std::string::npos) break;
        start = c + 1;
    }
}

void snes_gamepad_write_config_order(const char* config_path, int player, char (*tokens)[48]) {
    std::string v;
    // All twelve tokens are written, so they must be filled beforehand. The blank after each comma
    // is stripped again on reading.
    for (int i = 0; i < 12; i++) v += (i ? ", " : "") + std::string(tokens[i]);
    launcher_ini_kv_write(config_path && config_path[0] ? config_path : "config.ini", "GamepadMap",
                          player == 2 ? "ControlsP2" : "Controls", v.c_str());
}

void snes_gamepad_label(const char* token, char* out, size_t cap) {
    static const char* const kNames[][2] = {
        {"DpadUp", "D-Pad Up"}, {"DpadDown", "D-Pad Down"}, {"DpadLeft", "D-Pad Left"}, {"DpadRight", "D-Pad Right"},
        {"Back", "Back"},       {"Guide", "Guide"},         {"Start", "Start"},         {"L1", "L1"},
        {"Lb", "L1"},           {"R1", "R1"},               {"Rb", "R1"},               {"L2", "L2"},
        {"R2", "R2"},           {"L3", "L3"},               {"R3", "R3"}};
    const std::string t = token ? token : "";
    if (t.empty()) return lm_copy(out, cap, "(unbound)");
    for (const auto& n : kNames)
        if (lb::ieq(t, n[0])) return lm_copy(out, cap, n[1]);
    // Tokens not in the table, such as "A", are shown as written, limited to 31 characters by this
    // buffer.
    char shown[32];
    lm_copy(shown, t.c_str());
    lm_copy(out, cap, shown);
}

int snes_profile_get(const char* config_path, const char* guid, const char* key, char* out, size_t cap) {
    std::string v;
    // Cleared first, so out holds an empty string on each failing return.
    lm_copy(out, cap, "");
    if (!guid || !guid[0] || !key) return 0;
    if (!read_value(config_path && config_path[0] ? config_path : "config.ini", std::string("Controller.") + guid, key, v))
        return 0;
    lm_copy(out, cap, v.c_str());
    return v.empty() ? 0 : 1;
}
