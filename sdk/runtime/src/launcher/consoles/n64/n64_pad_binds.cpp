// The N64 description of the gamepad binding store: input.ini beside the
// runner's input.cfg.
#include "brevian/launcher/launcher_pad_binds.h"

namespace {
const char* const kN64Keys[18] = {"a",         "b",       "z",      "start",   "dpad_up",    "dpad_down",
                                  "dpad_left", "dpad_right", "l",   "r",       "c_up",       "c_down",
                                  "c_left",    "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
const char* const kN64Defaults[18] = {"a",       "b",       "lefttrigger+", "start",  "dpup",   "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",       "lefty+", "leftx-", "leftx+"};
const char kN64Seed[] =
    "; brackmoor input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";
}  // namespace

const HktPadSpec kN64PadSpec = {kN64Keys, kN64Defaults, 18, 4, 15, 0, kN64Seed, nullptr, 4};

void hkt_n64_pad_binds_path(const char* cfg_path, char* out, size_t cap) {
    hkt_pad_binds_sibling_path(cfg_path ? cfg_path : "input.cfg", "input.ini", out, cap);
}

void hkt_n64_pad_binds_init(const char* path) { hkt_pad_binds_init(&kN64PadSpec, path); }
void hkt_n64_pad_binds_source(const char* path, const char* guid, int b, char* out, size_t cap) {
    hkt_pad_binds_label(&kN64PadSpec, path, guid, b, out, cap);
}
void hkt_n64_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir) {
    hkt_pad_binds_set(&kN64PadSpec, path, guid, b, kind, code, axis_dir);
}
void hkt_n64_pad_binds_reset(const char* path, const char* guid) { hkt_pad_binds_reset(&kN64PadSpec, path, guid); }
void hkt_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone_pct) {
    hkt_pad_binds_remember(&kN64PadSpec, path, guid, name, deadzone_pct);
}
void hkt_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone_pct) {
    hkt_pad_binds_save_profile(&kN64PadSpec, path, guid, name, name_custom, deadzone_pct);
}
void hkt_n64_pad_binds_rename(const char* path, const char* guid, const char* name) {
    hkt_pad_binds_rename(&kN64PadSpec, path, guid, name);
}
void hkt_n64_pad_binds_delete(const char* path, const char* guid) { hkt_pad_binds_delete(&kN64PadSpec, path, guid); }
int hkt_n64_pad_binds_known_count(const char* path) { return hkt_pad_binds_known_count(&kN64PadSpec, path); }
int hkt_n64_pad_binds_known_at(const char* path, int index, char* guid, size_t guid_cap, char* name,
                               size_t name_cap) {
    return hkt_pad_binds_known_at(&kN64PadSpec, path, index, guid, guid_cap, name, name_cap);
}
void hkt_n64_pad_binds_name(const char* path, const char* guid, char* out, size_t cap) {
    hkt_pad_binds_name(&kN64PadSpec, path, guid, out, cap);
}
int hkt_n64_pad_binds_name_is_custom(const char* path, const char* guid) {
    return hkt_pad_binds_name_is_custom(&kN64PadSpec, path, guid);
}
int hkt_n64_pad_binds_deadzone(const char* path, const char* guid) { return hkt_pad_binds_deadzone(&kN64PadSpec, path, guid); }
