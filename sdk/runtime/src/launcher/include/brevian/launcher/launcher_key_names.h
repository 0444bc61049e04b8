// The names the binding files use for keys, gamepad buttons and gamepad
// axes. They are SDL3's names; the stores reach them through one table of
// functions, so a test can run the stores against a table of its own.
#pragma once

#include <cstdint>

struct LauncherNameTable {
    const char* (*scancode_name)(int scancode);          // "" when none
    int (*scancode_from_name)(const char* name);         // 0 when unknown
    const char* (*key_name)(int32_t keycode);            // "" when none
    const char* (*pad_button_name)(int button);          // null when none
    const char* (*pad_axis_name)(int axis);              // null when none
};

// The table in use (SDL's unless a test installed another).
const LauncherNameTable& launcher_names(void);
// Installs a table; null restores SDL's.
void launcher_set_name_table(const LauncherNameTable* t);

// A key code of a binding file: an SDL scancode, or 513..517 for mouse
// buttons 1..5. "Mouse1".."Mouse5" for those, SDL's scancode name
// otherwise, "" for 0 or a code without a name.
const char* launcher_key_code_name(int code);
// The display text of a key code: its name, "(unbound)" when it has none.
const char* launcher_key_code_label(int code);
// A key name of a binding file: SDL's name first, then (without regard to
// case, first 31 characters) the aliases; with_mouse adds "lalt", "ralt",
// "mouse1".."mouse5", "lmb", "mmb" and "rmb". 0 when nothing matches.
int launcher_key_code_from_name(const char* name, bool with_mouse);
