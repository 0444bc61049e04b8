// The PlayStation description of the gamepad binding store: its 24 inputs
// in store order with their input.ini keys and default sources, and the
// wrappers the binding dispatch calls.
#include "brevian/launcher/launcher_pad_binds.h"

namespace {
const char* const kPsxPadKeyName[24] = {"up",     "down",  "left",     "right",   "triangle", "circle",
                                        "cross",  "square", "l1",      "l2",      "r1",       "r2",
                                        "l3",     "r3",    "start",    "select",  "ls_up",    "ls_down",
                                        "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};
const char* const kPsxPadDefaults[24] = {
    "dpup",      "dpdown",     "dpleft",        "dpright",      "y",      "b",      "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start", "back",
    "lefty-",    "lefty+",     "leftx-",        "leftx+",       "righty-", "righty+", "rightx-", "rightx+"};
const char kPsxSeed[] =
    "; Brevian input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";
// A file written before the stick inputs existed has no line starting so.
const char* const kPsxLegacyProbe[] = {"ls_", "rs_", nullptr};
}  // namespace

const HktPadSpec kPsxPadSpec = {kPsxPadKeyName, kPsxPadDefaults, 24, 4, 10, 9, kPsxSeed, kPsxLegacyProbe, 0};

void hkt_psx_pad_binds_init(const char* path) { hkt_pad_binds_init(&kPsxPadSpec, path); }
void hkt_psx_pad_binds_label(const char* path, const char* guid, int b, char* out, size_t cap) {
    hkt_pad_binds_label(&kPsxPadSpec, path, guid, b, out, cap);
}
void hkt_psx_pad_binds_set(const char* path, const char* guid, int b, int kind, int code, int axis_dir) {
    hkt_pad_binds_set(&kPsxPadSpec, path, guid, b, kind, code, axis_dir);
}
void hkt_psx_pad_binds_reset(const char* path, const char* guid) { hkt_pad_binds_reset(&kPsxPadSpec, path, guid); }
void hkt_psx_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone_pct) {
    hkt_pad_binds_remember(&kPsxPadSpec, path, guid, name, deadzone_pct);
}
void hkt_psx_pad_binds_save_profile(const char* path, const char* guid, const char* name, int name_custom,
                                    int deadzone_pct) {
    hkt_pad_binds_save_profile(&kPsxPadSpec, path, guid, name, name_custom, deadzone_pct);
}
void hkt_psx_pad_binds_rename(const char* path, const char* guid, const char* name) {
    hkt_pad_binds_rename(&kPsxPadSpec, path, guid, name);
}
void hkt_psx_pad_binds_delete(const char* path, const char* guid) { hkt_pad_binds_delete(&kPsxPadSpec, path, guid); }
int hkt_psx_pad_binds_known_count(const char* path) { return hkt_pad_binds_known_count(&kPsxPadSpec, path); }
int hkt_psx_pad_binds_known_at(const char* path, int index, char* guid, size_t guid_cap, char* name,
                               size_t name_cap) {
    return hkt_pad_binds_known_at(&kPsxPadSpec, path, index, guid, guid_cap, name, name_cap);
}
void hkt_psx_pad_binds_name(const char* path, const char* guid, char* out, size_t cap) {
    hkt_pad_binds_name(&kPsxPadSpec, path, guid, out, cap);
}
int hkt_psx_pad_binds_name_is_custom(const char* path, const char* guid) {
    return hkt_pad_binds_name_is_custom(&kPsxPadSpec, path, guid);
}
int hkt_psx_pad_binds_deadzone(const char* path, const char* guid) { return hkt_pad_binds_deadzone(&kPsxPadSpec, path, guid); }
