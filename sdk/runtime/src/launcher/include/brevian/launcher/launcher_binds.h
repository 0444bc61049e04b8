// The launcher's binding operations: the console's binding stores behind
// the controller views, picked by the profile's id, and the display texts
// (binds, binds_alt, pad_binds, camera_binds, hotkeys) they fill in the
// model. Players are 1..8 unless a function says otherwise. Every call does
// nothing for a null model, a profile it does not serve, or a player or
// input out of range. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"

// Remembers both paths (kept by reference; null or empty: "config.ini" and
// the profile's default file), loads the profile's binding stores and fills
// every display text of the model.
void launcher_binds_load(LauncherModel* m, const char* config_path, const char* keybinds_path);
// Refills the display texts of players 1..8.
void launcher_binds_refresh(LauncherModel* m);
void launcher_binds_set_button(LauncherModel* m, int player, int b, int scancode);
// PlayStation: slot 1 the alternate key.
void launcher_binds_set_button_slot(LauncherModel* m, int player, int b, int slot, int scancode);
// kind 1 button `code`, kind 2 axis `code` with direction, other kinds clear.
void launcher_binds_set_pad_button(LauncherModel* m, int player, int b, int kind, int code, int axis_dir);
void launcher_binds_reset_player(LauncherModel* m, int player);
// Hotkey h (an LngHotkey) from a captured key: written into [KeyMap] of the
// configuration file and shown.
void launcher_binds_set_hotkey(LauncherModel* m, int h, int32_t keycode, uint16_t kmod);

// ---- PlayStation gamepad players ----
// Every frame with the pads polled: ties the shown gamepad players to
// controllers and to their saved entries in input.ini.
void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int pad_count);
// Once, when the game starts: records every gamepad player's controller,
// name and dead zone in input.ini for the host.
void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int pad_count);
void launcher_binds_hydrate_psx_pad_names(LauncherModel* m);
// player_index 0..7 (clamped).
void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index);
void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_save_psx_gamepad(LauncherModel* m, int player);
void launcher_binds_save_psx_keyboard(LauncherModel* m, int player);
// The controller leaves input.ini; its players become keyboard players.
void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player);
int launcher_binds_psx_known_count(void);
int launcher_binds_psx_known_at(int index, char* guid, size_t guid_cap, char* name, size_t name_cap);
int launcher_binds_psx_name_is_custom(const char* guid);
// The controller name shown when none is known: "Controller", "Controller
// GUID" for a GUID of fewer than 8 characters, else "Controller …" and its
// last 8.
void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t cap);

// ---- the other consoles (this program's host selects none of them) ----
// N64: binds input b (0..17) of input.cfg: the gamepad device when the type
// is not a key and the player's source is a gamepad, else the keyboard.
void launcher_binds_set_field(LauncherModel* m, int player, int b, int slot, int type, int id);
// NES: the light-gun settings and the 12 camera keys (action 0..11).
void launcher_binds_set_zapper(LauncherModel* m, int mouse_enabled, int crosshair);
void launcher_binds_refresh_camera(LauncherModel* m);
void launcher_binds_set_camera(LauncherModel* m, int action, int scancode);
void launcher_binds_reset_camera(LauncherModel* m);
// SNES: the saved controller profiles of config.ini (players 1..2 with a
// GUID).
int launcher_binds_snes_profile_exists(LauncherModel* m, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_rename_snes_gamepad(LauncherModel* m, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* m, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* m, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* m, const LauncherPad* pads, int pad_count);

// The last failed write of a binding file ("cannot write PATH: REASON"),
// "" after a write that worked; the controller page shows it in place of
// its saved message.
const char* launcher_binds_write_error(void);
