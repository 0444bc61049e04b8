// SDL3's names of keys, gamepad buttons and axes, and the key-name rules of
// the binding files.
#include "brevian/launcher/launcher_key_names.h"

#include <SDL3/SDL.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

// Translates between key codes and names through a replaceable table whose default entries call
// SDL. On top of scancodes, the code functions give mouse buttons the numbers 513 to 517 and name
// them without the table. Reading a name asks the table first, then the alias lists, and gives 0
// for an unknown name. The active table is one shared pointer, so replacing it affects every
// caller.
const char* sdl_scancode_name(int sc) {
    if (sc <= 0 || sc >= SDL_SCANCODE_COUNT) return "";
    const char* n = SDL_GetScancodeName((SDL_Scancode)sc);
    return n ? n : "";
}
int sdl_scancode_from_name(const char* name) {
    if (!name || !name[0]) return 0;
    return (int)SDL_GetScancodeFromName(name);
}
const char* sdl_key_name(int32_t keycode) {
    const char* n = SDL_GetKeyName((SDL_Keycode)keycode);
    return n ? n : "";
}
const char* sdl_button_name(int b) {
    if (b < 0 || b >= SDL_GAMEPAD_BUTTON_COUNT) return nullptr;
    return SDL_GetGamepadStringForButton((SDL_GamepadButton)b);
}
const char* sdl_axis_name(int a) {
    if (a < 0 || a >= SDL_GAMEPAD_AXIS_COUNT) return nullptr;
    return SDL_GetGamepadStringForAxis((SDL_GamepadAxis)a);
}

const LauncherNameTable kSdlNames = {sdl_scancode_name, sdl_scancode_from_name, sdl_key_name, sdl_button_name,
                                     sdl_axis_name};
const LauncherNameTable* g_names = &kSdlNames;

struct Alias {
    const char* name;
    int code;
};
const Alias kAliases[] = {{"enter", 40}, {"return", 40}, {"tab", 43},       {"space", 44},
                          {"lshift", 225}, {"rshift", 229}, {"lctrl", 224}, {"rctrl", 228},
                          {"backslash", 49}, {"esc", 41},   {"escape", 41}, {"backspace", 42}};
const Alias kMouseAliases[] = {{"lalt", 226}, {"ralt", 230}, {"lmb", 513}, {"mmb", 514}, {"rmb", 515}};

}  // namespace

const LauncherNameTable& launcher_names(void) { return *g_names; }
// Only the pointer is kept, so the table must live as long as it is in use; null restores SDL's.
void launcher_set_name_table(const LauncherNameTable* t) { g_names = t ? t : &kSdlNames; }

const char* launcher_key_code_name(int code) {
    // One buffer serves all mouse names: the next mouse lookup overwrites the text returned
    // before.
    static char mouse[8];
    if (code >= 513 && code <= 517) {
        std::snprintf(mouse, sizeof mouse, "Mouse%d", code - 512);
        return mouse;
    }
    if (code <= 0 || code > 511) return "";
    const char* n = g_names->scancode_name(code);
    return n ? n : "";
}

const char* launcher_key_code_label(int code) {
    const char* n = launcher_key_code_name(code);
    return n[0] ? n : "(unbound)";
}

int launcher_key_code_from_name(const char* name, bool with_mouse) {
    if (!name || !name[0]) return 0;
    const int sc = g_names->scancode_from_name(name);
    if (sc > 0) return sc;
    char low[32];
    size_t n = 0;
    // Names are compared in lower case and cut to 31 characters.
    for (; name[n] && n < sizeof low - 1; n++) low[n] = (char)std::tolower((unsigned char)name[n]);
    low[n] = '\0';
    for (const Alias& a : kAliases)
        if (std::strcmp(low, a.name) == 0) return a.code;
    // Without with_mouse, "lalt" and "ralt" are refused along with the mouse names, as they share
    // that list.
    if (!with_mouse) return 0;
    for (const Alias& a : kMouseAliases)
        if (std::strcmp(low, a.name) == 0) return a.code;
    if (std::strncmp(low, "mouse", 5) == 0 && low[5] >= '1' && low[5] <= '5' && low[6] == '\0')
        return 513 + (low[5] - '1');
    return 0;
}
