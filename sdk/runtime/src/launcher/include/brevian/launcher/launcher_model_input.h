// The model side of the controller view: each player's input source, mode,
// dead zone and mouse or gyro options, and the capture state that tells the
// view loop which input the next key or pad event is for. Players are 0..7
// (clamped). The capture starts of launcher_model.h belong here as well.
#pragma once

#include <cstdint>

#include "brevian/launcher/launcher_model.h"

// Inputs of the player's pad: the profile's count, or that of the mode the
// player uses (player 0 pad_mode[0], the others pad_mode[1]); 0..24.
int launcher_model_active_button_count(const LauncherModel* m, int player);
// none -> keyboard -> gamepad -> none.
void launcher_model_cycle_player_src(LauncherModel* m, int player);
// kind 0 none, 1 keyboard, 2 gamepad (with its joystick id, name and GUID).
void launcher_model_set_source(LauncherModel* m, int player, int kind, uint32_t pad_id, const char* pad_name,
                               const char* pad_guid);
void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode);
void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* m, bool enabled);
void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* m);
void launcher_model_toggle_mouse_invert_y(LauncherModel* m);
void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button_index);
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value);
// "Keyboard", "Keyboard + Mouse", the pad's name or GUID, "Gamepad", "None".
const char* launcher_model_player_src_label(const LauncherModel* m, int player);

// Slot 1 the alternate key, any other the primary.
void launcher_model_begin_capture_slot(LauncherModel* m, int b, int slot);
// A valid b arms a pad capture; an invalid one switches an armed capture to
// the gamepad.
void launcher_model_begin_pad_capture(LauncherModel* m, int b);
void launcher_model_begin_assist_capture(LauncherModel* m, int action, bool gamepad);
// Store into the settings' bindings while a key (pad) capture is armed; the
// capture stays armed.
void launcher_model_set_captured_key(LauncherModel* m, int scancode);
void launcher_model_set_captured_pad(LauncherModel* m, int encoded);
void launcher_model_cancel_capture(LauncherModel* m);
// "Auto Map All" (PlayStation only): every input of cfg_player in
// kPsxGamepadBindOrder, one capture each; advance after each stored binding.
void launcher_model_begin_map_all(LauncherModel* m);
void launcher_model_map_all_advance(LauncherModel* m);
void launcher_model_cancel_hk_capture(LauncherModel* m);
void launcher_model_begin_camera_capture(LauncherModel* m, int action);
void launcher_model_cancel_camera_capture(LauncherModel* m);
void launcher_model_reset_player_bindings(LauncherModel* m, int player);
void launcher_model_reset_assist_bindings(LauncherModel* m);
