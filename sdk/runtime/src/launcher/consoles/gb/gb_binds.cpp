// The Game Boy runtime_prefs.ini: one "keyboard.NAME.0=key:N" line per
// input, set in place; every other line stays.
#include <cstdlib>
#include <string>
#include <vector>

#include "../../common/lb_file.h"
#include "brevian/launcher/launcher_console_binds.h"

namespace {

// Holds one scancode for each of the eight inputs in s_keys and mirrors them in the prefs file.
// Callers pass a path on every call, and ensure reloads the table when it differs from the last
// one, so the state serves a single file at a time. A change goes into the table first, then
// write_prefs rereads the file and replaces the eight binding lines.
const char* const kKeys[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
const int kDefaults[8] = {82, 81, 80, 79, 29, 27, 40, 42};
int s_keys[8];
bool s_init = false;
bool s_unreadable = false;
std::string s_path;  // empty: no file, defaults only

std::string key_of(int b) { return std::string("keyboard.") + kKeys[b] + ".0"; }

// The equals sign must follow the key, after optional blanks, so a line for "keyboard.a.01" is not
// taken for "keyboard.a.0".
bool assigns(const std::string& line, const std::string& key) {
    const size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos || line.compare(s, key.size(), key) != 0) return false;
    size_t i = s + key.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) i++;
    return i < line.size() && line[i] == '=';
}

void write_prefs() {
    if (s_path.empty()) return;
    std::string text;
    // The flag from load counts even if the file can be read by now: s_keys then holds defaults,
    // and saving them would overwrite bindings that were never loaded.
    if (s_unreadable || lb::read_file(s_path, text) == lb::ReadStatus::Unreadable) {
        lb::refuse_unreadable(s_path);
        return;
    }
    std::vector<std::string> lines = lb::split_lines(text);
    for (int b = 0; b < 8; b++) {
        const std::string k = key_of(b);
        // Scancode 0 means unbound; the default for up gives "keyboard.up.0=key:82".
        const std::string v = s_keys[b] ? k + "=key:" + std::to_string(s_keys[b]) : k + "=none";
        bool done = false;
        for (std::string& l : lines)
            if (!done && assigns(l, k)) {
                l = v;
                done = true;
            }
        if (!done) lines.push_back(v);
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    lb::write_file(s_path, out);
}

void load(const char* path) {
    s_init = true;
    s_path = path ? path : "";
    // Defaults go in before the scan, so an input the file doesn't mention keeps its own.
    for (int b = 0; b < 8; b++) s_keys[b] = kDefaults[b];
    s_unreadable = false;
    if (s_path.empty()) return;
    std::string text;
    s_unreadable = lb::read_file(s_path, text) == lb::ReadStatus::Unreadable;
    lb::scan_ini(s_path, text, std::string::npos, [](const lb::IniLine& l) {
        for (int b = 0; b < 8; b++) {
            if (!l.assigns || l.key != key_of(b)) continue;
            if (l.value.rfind("key:", 0) == 0)
                s_keys[b] = std::atoi(l.value.c_str() + 4);
            else if (l.value == "none")
                s_keys[b] = 0;
        }
    });
}

void ensure(const char* path) {
    if (!s_init || s_path != (path ? path : "")) load(path);
}

}  // namespace

// Rereads the file even when the path is unchanged, which ensure would not do.
void hkt_gb_binds_init(const char* path) { load(path); }

int hkt_gb_binds_get(const char* path, int b) {
    ensure(path);
    return b >= 0 && b < 8 ? s_keys[b] : 0;
}

void hkt_gb_binds_set(const char* path, int b, int scancode) {
    ensure(path);
    if (b < 0 || b >= 8) return;
    s_keys[b] = scancode;
    write_prefs();
}

void hkt_gb_binds_reset(const char* path) {
    ensure(path);
    for (int b = 0; b < 8; b++) s_keys[b] = kDefaults[b];
    write_prefs();
}
