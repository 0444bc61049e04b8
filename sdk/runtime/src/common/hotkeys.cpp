// The host's keyboard shortcuts (psx_hotkeys.h).
#include "brevian/common/psx_hotkeys.h"

// Holds the default keyboard shortcuts as a constant table. Rows are matched to host actions by
// position, so inserting or moving one shifts the actions after it unless the host's list changes
// too.
extern "C" const PsxHostHotkey psx_host_hotkeys[PSX_HOST_HOTKEY_COUNT] = {
    {"Fullscreen", "Full screen on and off", "Alt+Return, Ctrl+F"},
    {"Turbo", "Fast-forward while held", "Tab"},
    {"VolumeUp", "Volume up", "Keypad +"},
    {"VolumeDown", "Volume down", "Keypad -"},
    {"DisplayPerf", "Speed and frame-time display", "F"},
    {"Rewind", "Rewind while held", ""},
    {"SaveStateMenu", "Save-state menu", "F7"},
    {"Scanlines", "Scanlines on and off", "F6"},
    {"TurboToggle", "Fast-forward on and off", "F9"},
    {"SettingsMenu", "In-game settings menu", "F1"},
};
