/* The host's keyboard shortcuts while a game runs: the one table the host
 * takes its defaults from and that its --help, the README and the
 * launcher's Settings show. Row i is HostKeymapAction i of the host. The
 * keys are written as config.ini [KeyMap] values are ("Alt+Return, Ctrl+F";
 * "" for none). C-compatible. */
#ifndef PSX_HOTKEYS_H
#define PSX_HOTKEYS_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostHotkey {
    const char* key;      /* the [KeyMap] name in config.ini */
    const char* label;    /* what the shortcut does */
    const char* keys;     /* its default keys */
} PsxHostHotkey;

enum { PSX_HOST_HOTKEY_COUNT = 10 };
extern const PsxHostHotkey psx_host_hotkeys[PSX_HOST_HOTKEY_COUNT];

#ifdef __cplusplus
}
#endif

#endif
