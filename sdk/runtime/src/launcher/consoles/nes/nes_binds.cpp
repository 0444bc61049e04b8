// The NES keybinds.ini: two players of 8 keys, the light-gun settings and
// 12 camera keys, changed one line at a time through the INI line editor.
#include <cstdio>
#include <string>

#include "../../common/lb_file.h"
#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_keybinds.h"

namespace {

// Keeps two players' keys, twelve camera keys and two light-gun switches in memory, with an INI
// file of key names behind them. Getters and setters call ensure, and a new path makes load set
// defaults and read the file; load can also write, creating a missing file or adding absent camera
// keys. Setters change the value in memory, then pass the entry to the INI editor through put.
// Scancodes are used in memory and names in the file, with name and launcher_key_code_from_name
// converting between them.
const char* const kKeys[8] = {"up", "down", "left", "right", "a", "b", "start", "select"};
// One row per player, in the order of kKeys.
const int kDefaults[2][8] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
const char* const kCamera[12] = {"look_up",  "look_down",      "look_left",     "look_right", "roll_left", "roll_right",
                                 "zoom_in",  "zoom_out",       "sprite_smaller", "sprite_larger", "reset", "toggle"};
// Keypad 8, 2, 4, 6, 7, 9, +, -, 1, 3, 5, 0.
const int kCameraDefaults[12] = {96, 90, 92, 94, 95, 97, 87, 86, 89, 91, 93, 98};

int s_keys[2][8];
int s_camera[12];
bool s_mouse = true, s_crosshair = true;
bool s_init = false;
std::string s_path;

std::string path_of(const char* p) { return p && p[0] ? p : "keybinds.ini"; }
// A code without a name, for which the lookup gives empty text, is written as "None".
std::string name(int code) {
    const char* n = launcher_key_code_name(code);
    return n[0] ? n : "None";
}
const char* yes(bool v) { return v ? "true" : "false"; }

// Writes the values now in memory, so load must set the defaults first. The gamepad sections are
// fixed text; load does not read them back.
void write_new() {
    std::string t =
        "# NES Controller Keybinds\n"
        "# Edit key names to customize. Use SDL key names.\n"
        "# Common keys: Z, X, Tab, Return, Up, Down, Left, Right\n"
        "# A, B, C, ..., W, S, D, K, L, Space, Left Shift, Right Shift\n"
        "\n";
    // Positions in kKeys, since the file lists the buttons in another order than the table.
    static const int kOrder[8] = {4, 5, 7, 6, 0, 1, 2, 3};  // a, b, select, start, up, down, left, right
    for (int p = 0; p < 2; p++) {
        t += "[player" + std::to_string(p + 1) + "]\n";
        for (int i : kOrder) t += std::string(kKeys[i]) + " = " + name(s_keys[p][i]) + "\n";
        t += "\n";
    }
    // Adjacent literals join before any +, and wrapping the first yes() in std::string makes the
    // chain a string addition; a literal plus a char pointer would not compile.
    t += "[zapper]\n"
         "# Mouse as the Zapper light gun (default on for Zapper games):\n"
         "# left click = trigger, mouse position = aim.  Set false to disable.\n"
         "mouse = " + std::string(yes(s_mouse)) + "\n"
         "# Show a crosshair at the aim point (and hide the OS cursor).\n"
         "crosshair = " + yes(s_crosshair) + "\n\n";
    t += "[camera]\n# Optional 3D camera keys (gamepad look defaults to the right stick).\n";
    for (int a = 0; a < 12; a++) t += std::string(kCamera[a]) + " = " + name(s_camera[a]) + "\n";
    t += "\n"
         "# Gamepad bindings (SDL game-controller button names).\n"
         "# Values may list multiple buttons separated by commas, e.g. \"a, b\".\n"
         "# Valid names: a b x y back start guide leftshoulder rightshoulder\n"
         "#   leftstick rightstick dpup dpdown dpleft dpright (use \"none\" to unbind).\n"
         "# deadzone: left-stick threshold 0-32767.  analog: stick also moves the d-pad.\n"
         "# Names are positional (a=bottom, b=right, x=left, y=top on an Xbox pad).\n"
         "\n";
    for (int p = 1; p <= 2; p++)
        t += "[gamepad" + std::to_string(p) +
             "]\na = a,b\nb = x,y\nselect = back\nstart = start\nup = dpup\ndown = dpdown\nleft = dpleft\n"
             "right = dpright\ndeadzone = 16000\nanalog = true\n\n";
    lb::write_file(s_path, t);
}

void load(const char* p) {
    // Set before anything else because write_new and the camera writes below use it.
    s_path = path_of(p);
    s_init = true;
    for (int i = 0; i < 2; i++)
        for (int b = 0; b < 8; b++) s_keys[i][b] = kDefaults[i][b];
    for (int a = 0; a < 12; a++) s_camera[a] = kCameraDefaults[a];
    s_mouse = s_crosshair = true;
    std::string text;
    const lb::ReadStatus rs = lb::read_file(s_path, text);
    // write_new puts in all twelve camera keys, so the filling step at the end is not needed.
    if (rs == lb::ReadStatus::Missing) {
        write_new();
        return;
    }
    // Keeps the defaults in memory and skips the camera writes, which would alter a file that
    // could not be read.
    if (rs == lb::ReadStatus::Unreadable) return;
    bool seen[12] = {};
    std::string sec;
    lb::scan_ini(s_path, text, lb::kMaxLine, [&](const lb::IniLine& l) {
        if (l.header) {
            sec = lb::header_name(l.text);
            return;
        }
        if (!l.assigns) return;
        // Lowercased to match the tables, so "Look_Up" is accepted.
        const std::string key = lb::lower(l.key);
        const std::string& value = l.value;
        if (sec == "player1" || sec == "player2") {
            // The comparison used as an index gives row 1 for "player2" and row 0 for "player1".
            for (int b = 0; b < 8; b++)
                if (key == kKeys[b]) s_keys[sec == "player2"][b] = launcher_key_code_from_name(value.c_str(), false);
        } else if (sec == "zapper") {
            const std::string v = lb::lower(value);
            // Other text, including an empty value, means off.
            const bool on = v == "1" || v == "yes" || v == "true";
            if (key == "mouse") s_mouse = on;
            if (key == "crosshair") s_crosshair = on;
        } else if (sec == "camera") {
            for (int a = 0; a < 12; a++)
                if (key == kCamera[a]) {
                    s_camera[a] = launcher_key_code_from_name(value.c_str(), false);
                    seen[a] = true;
                }
        }
    });
    // Camera keys absent from the file are added with their default names; a file with no camera
    // section gets twelve such writes. A key that is present counts as seen whatever its value, so
    // its line is left alone.
    for (int a = 0; a < 12; a++)
        if (!seen[a]) launcher_ini_kv_write(s_path.c_str(), "camera", kCamera[a], name(s_camera[a]).c_str());
}

void ensure(const char* p) {
    if (!s_init || s_path != path_of(p)) load(p);
}

void put(const char* section, const char* key, const std::string& value) {
    launcher_ini_kv_write(s_path.c_str(), section, key, value.c_str());
}

}  // namespace

void hkt_nes_binds_init(const char* path) { load(path); }

int hkt_nes_binds_get(const char* path, int player, int b) {
    ensure(path);
    return player >= 0 && player < 2 && b >= 0 && b < 8 ? s_keys[player][b] : 0;
}

void hkt_nes_binds_set(const char* path, int player, int b, int scancode) {
    ensure(path);
    if (player < 0 || player > 1 || b < 0 || b >= 8) return;
    s_keys[player][b] = scancode;
    put(player ? "player2" : "player1", kKeys[b], name(scancode));
}

void hkt_nes_binds_reset(const char* path, int player) {
    ensure(path);
    if (player < 0 || player > 1) return;
    // Goes through the setter, so each key is saved in its own edit; the path is already loaded,
    // and the repeated ensure does no new load.
    for (int b = 0; b < 8; b++) hkt_nes_binds_set(path, player, b, kDefaults[player][b]);
}

void hkt_nes_zapper_get(const char* path, int* mouse_enabled, int* crosshair) {
    ensure(path);
    if (mouse_enabled) *mouse_enabled = s_mouse;
    if (crosshair) *crosshair = s_crosshair;
}

void hkt_nes_zapper_set(const char* path, int mouse_enabled, int crosshair) {
    ensure(path);
    s_mouse = mouse_enabled != 0;
    s_crosshair = crosshair != 0;
    put("zapper", "mouse", yes(s_mouse));
    put("zapper", "crosshair", yes(s_crosshair));
}

int hkt_nes_camera_bind_get(const char* path, int action) {
    ensure(path);
    return action >= 0 && action < 12 ? s_camera[action] : 0;
}

void hkt_nes_camera_bind_set(const char* path, int action, int scancode) {
    ensure(path);
    if (action < 0 || action >= 12) return;
    s_camera[action] = scancode;
    put("camera", kCamera[action], name(scancode));
}

void hkt_nes_camera_bind_reset(const char* path) {
    ensure(path);
    // As with the player reset, these are twelve separate edits; the mouse and crosshair settings
    // are not touched.
    for (int a = 0; a < 12; a++) hkt_nes_camera_bind_set(path, a, kCameraDefaults[a]);
}
