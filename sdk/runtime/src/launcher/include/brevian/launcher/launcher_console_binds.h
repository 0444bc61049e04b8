// The keyboard and gamepad binding files of the console profiles other than
// the PlayStation, each in the format its game runner reads: the generic
// two-player keybinds.ini, the NES keybinds.ini (with its light-gun and
// camera settings), the Genesis settings.ini, the Game Boy
// runtime_prefs.ini, the N64 input.cfg and the SNES controls in config.ini.
// This program's host always selects the PlayStation profile; the binding
// dispatch reaches these for the other profiles. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- generic two-player keybinds.ini ----
struct PlayerBinds {
    int a, b, x, y, l, r, start, select, up, down, left, right, l2, r2, l3, r3;
};
struct KeyBinds {
    PlayerBinds p1, p2;
};
// keybinds.ini in the folder of exe_path (through its last separator), else
// in the working folder; a missing file is written at once.
void kilnworth_keybinds_init(const char* exe_path);
const KeyBinds* kilnworth_keybinds_get(void);
int kilnworth_keybinds_button_count(void);
const char* kilnworth_keybinds_button_name(int button);
// Player 2 reads p2, any other player p1.
int kilnworth_keybinds_get_button(int player, int button);
void kilnworth_keybinds_set_button(int player, int button, int scancode);
void kilnworth_keybinds_reset_player(int player);
void kilnworth_keybinds_save(void);
// The button mask of a player from a keyboard state indexed by scancode.
uint16_t kilnworth_keybinds_read_player(const uint8_t* keys, int player);

// ---- NES keybinds.ini (players 0..1, inputs 0..7, camera actions 0..11) ----
void hkt_nes_binds_init(const char* path);
int hkt_nes_binds_get(const char* path, int player, int b);
void hkt_nes_binds_set(const char* path, int player, int b, int scancode);
void hkt_nes_binds_reset(const char* path, int player);
void hkt_nes_zapper_get(const char* path, int* mouse_enabled, int* crosshair);
void hkt_nes_zapper_set(const char* path, int mouse_enabled, int crosshair);
int hkt_nes_camera_bind_get(const char* path, int action);
void hkt_nes_camera_bind_set(const char* path, int action, int scancode);
void hkt_nes_camera_bind_reset(const char* path);

// ---- Genesis settings.ini (players 0..1, buttons 0..11) ----
void hkt_genesis_binds_init(const char* path);
int hkt_genesis_binds_get_key(const char* path, int player, int b);
void hkt_genesis_binds_get_pad(const char* path, int player, int b, int* kind, int* code, int* axis_dir);
void hkt_genesis_binds_set_key(const char* path, int player, int b, int scancode);
void hkt_genesis_binds_set_pad(const char* path, int player, int b, int kind, int code, int axis_dir);
void hkt_genesis_binds_reset(const char* path, int player);
// kind 2 SDL's axis name and its direction, kind 1 SDL's button name,
// "(unbound)" otherwise.
void genesis_pad_label(int kind, int code, int axis_dir, char* out, size_t cap);

// ---- Game Boy runtime_prefs.ini (inputs 0..7) ----
void hkt_gb_binds_init(const char* path);
int hkt_gb_binds_get(const char* path, int b);
void hkt_gb_binds_set(const char* path, int b, int scancode);
void hkt_gb_binds_reset(const char* path);

// ---- N64 input.cfg (devices 0 keyboard, 1 gamepad; inputs 0..17; slots 0..1) ----
void hkt_n64_binds_init(const char* path);
void hkt_n64_binds_get(const char* path, int device, int b, int slot, int* out_type, int* out_id);
void hkt_n64_binds_set(const char* path, int device, int b, int slot, int type, int id);
void hkt_n64_binds_reset_device(const char* path, int device);
void hkt_n64_binds_label(int type, int id, char* out, size_t cap);

// ---- SNES controls in config.ini ----
// The 12 tokens of player 1 or 2 (Controls, ControlsP2 of [GamepadMap]),
// defaults where the file gives none.
void snes_gamepad_read_config_order(const char* config_path, int player, char (*tokens)[48]);
void snes_gamepad_write_config_order(const char* config_path, int player, char (*tokens)[48]);
// "D-Pad Up", "L1", ...; "(unbound)" for an empty token.
void snes_gamepad_label(const char* token, char* out, size_t cap);
// One value of [Controller.GUID]; 1 when it is not empty.
int snes_profile_get(const char* config_path, const char* guid, const char* key, char* out, size_t cap);
