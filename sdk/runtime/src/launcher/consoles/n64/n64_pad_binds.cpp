// The N64 description of the gamepad binding store: input.ini beside the
// runner's input.cfg.
#include "brevian/launcher/launcher_pad_binds.h"

namespace {
// Supplies the tables for a gamepad binding store and works out where its file lies. The names
// here and the sources in kN64Defaults run in parallel, 18 each, so "c_up" starts on "righty-";
// adding an input means changing both and the count in kN64PadSpec.
const char* const kN64Keys[18] = {"a",         "b",       "z",      "start",   "dpad_up",    "dpad_down",
                                  "dpad_left", "dpad_right", "l",   "r",       "c_up",       "c_down",
                                  "c_left",    "c_right", "stick_up", "stick_down", "stick_left", "stick_right"};
const char* const kN64Defaults[18] = {"a",       "b",       "lefttrigger+", "start",  "dpup",   "dpdown",
                                      "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                      "rightx-", "rightx+", "lefty-",       "lefty+", "leftx-", "leftx+"};
// Each line is blank or starts with a semicolon, so the text sets no binding by itself.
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
    // A null path falls back to "input.cfg"; an empty one is passed on as it is.
    hkt_pad_binds_sibling_path(cfg_path ? cfg_path : "input.cfg", "input.ini", out, cap);
}
