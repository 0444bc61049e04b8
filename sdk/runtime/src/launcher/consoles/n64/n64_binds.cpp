// The N64 input.cfg: two devices (keyboard, gamepad) of 18 inputs with two
// bindings each, rewritten whole after every change.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../common/lb_file.h"
#include "brevian/launcher/launcher_console_binds.h"
#include "brevian/launcher/launcher_key_names.h"
#include "../../common/lm_text.h"

namespace {

// Stores up to two bindings for each input of each device in s_binds and keeps them in a text
// file. Getters and setters call ensure first, which loads the file when s_file reports it stale;
// load puts in the defaults and then applies the file line by line. After a set or reset,
// write_cfg turns the whole table back into text, so comments and unknown lines in the old file
// are not kept. The type number picks the word in kFields on writing and is found from it on
// reading.
struct N64Field {
    int type;  // 0 none, 1 key, 2 button, 3 axis+, 4 axis-, 5 joystick button, 6 joystick axis+, 7 joystick axis-
    int id;
};

// The position is the input number used by s_binds, both default lists and callers; reordering the
// names alone would pair defaults with the wrong inputs.
const char* const kInputs[18] = {"A",         "B",        "Z",         "START",    "DPAD_UP",  "DPAD_DOWN",
                                 "DPAD_LEFT", "DPAD_RIGHT", "L",       "R",        "C_UP",     "C_DOWN",
                                 "C_LEFT",    "C_RIGHT",  "STICK_UP",  "STICK_DOWN", "STICK_LEFT", "STICK_RIGHT"};
const char* const kDevices[2] = {"kb", "pad"};
// Indexed by N64Field::type, so the order must match the numbers there.
const char* const kFields[8] = {"none", "key", "button", "axis+", "axis-", "joybtn", "joyaxis+", "joyaxis-"};
constexpr N64Field kNone = {0, -1};

N64Field s_binds[2][18][2];
lb::StoreFile s_file;

std::string path_of(const char* p) { return p && p[0] ? p : "input.cfg"; }

void defaults(int device) {
    // Clears both slots, since the loops below fill slot 0 and a leftover second binding would
    // survive a reset.
    for (auto& in : s_binds[device]) in[0] = in[1] = kNone;
    auto& d = s_binds[device];
    if (device == 0) {
        const int keys[18] = {27, 29, 225, 40, 82, 81, 80, 79, 20, 8, 12, 14, 13, 15, 26, 22, 4, 7};
        for (int b = 0; b < 18; b++) d[b][0] = {1, keys[b]};
        d[2][1] = {1, 44};   // Space
        d[3][1] = {1, 88};   // Keypad Enter
        return;
    }
    const N64Field pad[18] = {{2, 0},  {2, 1},  {3, 4}, {2, 6}, {2, 11}, {2, 12}, {2, 13}, {2, 14}, {2, 9},
                              {2, 10}, {4, 3},  {3, 3}, {4, 2}, {3, 2},  {4, 1},  {3, 1},  {4, 0},  {3, 0}};
    for (int b = 0; b < 18; b++) d[b][0] = pad[b];
    d[2][1] = {3, 5};
}

// A cleared slot 0 is written "none" (reading starts from the defaults, so
// a missing line would bring the default back); the slot-0 line clears
// slot 1, which is written only when bound.
void write_cfg() {
    // The table holds defaults after a failed read, and writing the whole file would replace
    // contents that were never loaded.
    if (s_file.unreadable) {
        lb::refuse_unreadable(s_file.path);
        return;
    }
    std::string t =
        "# Gravelwick input bindings - managed by the launcher's\n"
        "# per-controller rebinding menu. Format: <dev>.<input>.<idx>=<field>\n"
        "#   dev:   kb (keyboard) | pad (controller, shared by all gamepads)\n"
        "#   field: key:<scancode> | button:<n> | axis+:<n> | axis-:<n> | none\n";
    char line[96];
    // Slot 0 goes out before slot 1; in the other order, loading would wipe the second binding
    // again.
    for (int d = 0; d < 2; d++)
        for (int b = 0; b < 18; b++)
            for (int s = 0; s < 2; s++) {
                const N64Field f = s_binds[d][b][s];
                if (s == 1 && f.type == 0) continue;
                // Keeps type inside kFields; the first default key for Z comes out as
                // "kb.Z.0=key:225".
                if (f.type >= 1 && f.type <= 7)
                    std::snprintf(line, sizeof line, "%s.%s.%d=%s:%d\n", kDevices[d], kInputs[b], s, kFields[f.type], f.id);
                else
                    std::snprintf(line, sizeof line, "%s.%s.%d=none\n", kDevices[d], kInputs[b], s);
                t += line;
            }
    lb::write_file(s_file.path, t);
}

void load(const char* p) {
    defaults(0);
    defaults(1);
    std::string text;
    s_file.read(path_of(p), text);
    lb::for_each_line(s_file.path, text, lb::kMaxLine, [](int line_no, const std::string& raw) {
        if (raw.empty() || raw[0] == '#') return;
        // For "pad.C_UP.0=axis-:3" the dots are at 3 and 8 and the equals sign at 10, giving
        // device "pad", input "C_UP", slot "0" and field "axis-:3".
        const size_t eq = raw.find('='), d1 = raw.find('.');
        const size_t d2 = d1 == std::string::npos ? d1 : raw.find('.', d1 + 1);
        // A second dot beyond the equals sign belongs to the value, so such a line lacks a slot.
        if (eq == std::string::npos || d2 == std::string::npos || d2 > eq) {
            lb::report(s_file.path, line_no, "not a binding line");
            return;
        }
        const std::string dev = raw.substr(0, d1), in = raw.substr(d1 + 1, d2 - d1 - 1),
                          slot = raw.substr(d2 + 1, eq - d2 - 1), field = raw.substr(eq + 1);
        int d = -1, b = -1;
        for (int i = 0; i < 2; i++)
            if (dev == kDevices[i]) d = i;
        for (int i = 0; i < 18; i++)
            if (in == kInputs[i]) b = i;
        if (d < 0 || b < 0 || (slot != "0" && slot != "1")) {
            lb::report(s_file.path, line_no, "unknown device, input or slot");
            return;
        }
        N64Field f = kNone;
        if (field != "none") {
            const size_t colon = field.find(':');
            int type = -1;
            // Compares all the text before the colon, so "axis" does not match "axis+"; without a
            // colon type stays -1 and the line is reported, leaving the earlier binding.
            for (int i = 1; i < 8 && colon != std::string::npos; i++)
                if (field.compare(0, colon, kFields[i]) == 0) type = i;
            if (type < 0) {
                lb::report(s_file.path, line_no, "unknown binding '" + field + "'");
                return;
            }
            f = {type, std::atoi(field.c_str() + colon + 1)};
        }
        const int s = slot[0] - '0';
        s_binds[d][b][s] = f;
        // A lone "kb.Z.0=key:4" thus drops the default second key 44 instead of keeping it beside
        // the new one.
        if (s == 0) s_binds[d][b][1] = kNone;
    });
}

void ensure(const char* p) {
    if (s_file.stale(path_of(p))) load(p);
}

}  // namespace

void hkt_n64_binds_init(const char* path) { load(path); }

void hkt_n64_binds_get(const char* path, int device, int b, int slot, int* out_type, int* out_id) {
    ensure(path);
    // What a bad index reads as: type 0 and id -1.
    N64Field f = kNone;
    if (device >= 0 && device < 2 && b >= 0 && b < 18 && slot >= 0 && slot < 2) f = s_binds[device][b][slot];
    if (out_type) *out_type = f.type;
    if (out_id) *out_id = f.id;
}

void hkt_n64_binds_set(const char* path, int device, int b, int slot, int type, int id) {
    ensure(path);
    if (device < 0 || device > 1 || b < 0 || b >= 18 || slot < 0 || slot > 1 || type < 0 || type > 7) return;
    // Type 0 ignores id, so an unbound slot has one form in memory.
    s_binds[device][b][slot] = type == 0 ? kNone : N64Field{type, id};
    write_cfg();
}

void hkt_n64_binds_reset_device(const char* path, int device) {
    ensure(path);
    if (device < 0 || device > 1) return;
    // The other device keeps its bindings, though its lines are rewritten too.
    defaults(device);
    write_cfg();
}

void hkt_n64_binds_label(int type, int id, char* out, size_t cap) {
    static const char* const kButtons[15] = {"A",  "B",  "X",        "Y",          "Back",       "Guide",
                                             "Start", "L3", "R3",    "LB",         "RB",         "D-Pad Up",
                                             "D-Pad Down", "D-Pad Left", "D-Pad Right"};
    // Indexed by axis number: type 4 with id 3 gives "R-Stick Up". The triggers read the same in
    // both directions.
    static const char* const kPlus[6] = {"L-Stick Right", "L-Stick Down", "R-Stick Right", "R-Stick Down", "LT", "RT"};
    static const char* const kMinus[6] = {"L-Stick Left", "L-Stick Up", "R-Stick Left", "R-Stick Up", "LT", "RT"};
    char t[64];
    switch (type) {
    case 1: {
        const char* n = launcher_key_code_name(id);
        // An empty name falls back to the number.
        if (n[0]) lm_copy(t, n);
        else std::snprintf(t, sizeof t, "Key %d", id);
        break;
    }
    case 2: lm_copy(t, id >= 0 && id < 15 ? kButtons[id] : "Button"); break;
    case 3: lm_copy(t, id >= 0 && id < 6 ? kPlus[id] : "Axis+"); break;
    case 4: lm_copy(t, id >= 0 && id < 6 ? kMinus[id] : "Axis-"); break;
    case 5: std::snprintf(t, sizeof t, "Btn %d", id); break;
    case 6: std::snprintf(t, sizeof t, "Axis %d+", id); break;
    case 7: std::snprintf(t, sizeof t, "Axis %d-", id); break;
    default: lm_copy(t, "\xE2\x80\x94"); break;
    }
    lm_copy(out, cap, t);
}
