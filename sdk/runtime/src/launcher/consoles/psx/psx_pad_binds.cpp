// The PlayStation description of the gamepad binding store: its 24 inputs
// in store order with their input.ini keys and default sources.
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
