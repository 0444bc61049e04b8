// The PlayStation keyboard bindings (keybinds.ini: five players, a primary
// and an alternate key per input), the host hotkeys in [KeyMap] of
// config.ini, and the INI line editor that sets one key of one section of
// any INI file while keeping every other line. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- keybinds.ini (players 0..4, inputs 0..23; a null path: "keybinds.ini") ----
// Defaults, then the file: a missing one is created, a foreign one (no line
// for a PlayStation-only input) replaced by the defaults.
void hkt_psx_binds_init(const char* path);
int hkt_psx_binds_get(const char* path, int player, int b);
// Slot 1 the alternate, any other slot the primary.
int hkt_psx_binds_get_slot(const char* path, int player, int b, int slot);
// A non-zero key is first removed from the player's other slots; the file
// is rewritten.
void hkt_psx_binds_set(const char* path, int player, int b, int scancode);
void hkt_psx_binds_set_slot(const char* path, int player, int b, int slot, int scancode);
void hkt_psx_binds_save(const char* path);
void hkt_psx_binds_reset(const char* path, int player);
// The INI key of input b ("" out of range).
const char* hkt_psx_binds_key_name(int b);

// ---- host hotkeys ----
// The [KeyMap] key of hotkey h and its default text ("" out of range).
const char* launcher_hotkey_key(int h);
const char* launcher_hotkey_default(int h);
// The program's own table of hotkeys: given a [KeyMap] key ("Turbo",
// "SaveStateMenu", ...), the text of the key the program uses when
// config.ini names none ("" none, null not a hotkey of the program). The
// program registers its table before the window opens; the defaults shown in
// Settings, launcher_hotkey_default and launcher_keymap_read then come from
// it, so Settings and the program's help name the same keys. Null returns to
// the launcher's own list.
void launcher_hotkeys_set_table(const char* (*default_for)(const char* keymap_key));
// The text of a captured key: "Ctrl+", "Alt+", "Shift+" as held (SDL
// modifier bits), then SDL's key name; "" for keycode 0 or a key without a
// name. At most 63 characters.
void launcher_hotkey_text(int32_t keycode, uint16_t kmod, char* out, size_t cap);
// The LNG_HK_COUNT display texts (launcher_model.h): the defaults, then the values of [KeyMap] in the
// file at path (a missing file leaves the defaults).
void launcher_keymap_read(const char* path, char (*texts)[32]);

// ---- the INI line editor ----
// Sets key = value in the first section named `section` (without regard to
// case): the first live assignment, else the first "#"-commented one, is
// replaced in place, else the line goes after the section's last non-blank
// line; a missing section is appended. A null value writes an empty one.
// Refuses (false) a key or value holding CR or LF, a key beginning with
// "[", and a section holding CR, LF or "]"; false as well when the file
// cannot be written.
bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value);
