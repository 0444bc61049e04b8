// Input sources, controller modes, mouse and gyro options, and the binding
// capture state of the controller view.
#include <cstring>

#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_system_profile.h"
#include "lm_text.h"

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Out-of-range players fold to the nearest end: -1 becomes 0 and 9 becomes 7. Callers can then
// index the per-player arrays without a check of their own.
int player_of(int p) { return clampi(p, 0, 7); }

// Needs both a table and a positive count, so code that passes this test may read the profile and
// its modes without more null checks.
bool profile_modes(const LauncherModel* m) {
    return m->profile && m->profile->controller.modes && m->profile->controller.mode_count > 0;
}
// The source rules pick a mode only when the user may choose one and the
// profile lists none of its own.
bool free_modes(const LauncherModel* m) { return m->pad_mode_selectable && !profile_modes(m); }

// The profile's input count, at most 24 (12 without a profile).
int profile_inputs(const LauncherModel* m) {
    return m->profile ? clampi(m->profile->controller.button_count, 0, 24) : 12;
}

// Starts a capture for a player input and clears the assist, hotkey and camera flags, so that one
// press is not claimed by two captures. The slot goes back to 0 here, so a caller that wants slot
// 1 must set it afterwards. The map-all fields are left alone, which lets that sequence call this
// for each step.
void arm(LauncherModel* m, int b, bool pad) {
    m->capturing = true;
    m->capture_btn = b;
    m->capture_slot = 0;
    m->capture_pad = pad;
    m->capture_mouse_armed = true;
    m->capture_assist = false;
    m->hk_capturing = false;
    m->camera_capturing = false;
}

// Both parts must hold: the player's source is a gamepad and a GUID is stored. A gamepad source
// with an empty GUID makes the map-all sequence capture keys instead.
bool map_all_gamepad(const LauncherModel* m) {
    const int p = player_of(m->cfg_player);
    return m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
}

bool is_psx(const LauncherModel* m) { return m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0; }

}  // namespace

// Starts from the profile's own count and replaces it with the count of the listed mode that
// matches the stored one. If no mode matches, the profile's count stands. With a base of 16 and a
// matching mode of 14, the result is 14.
int launcher_model_active_button_count(const LauncherModel* m, int player) {
    if (!m || !m->profile) return 12;
    const ControllerSpec& c = m->profile->controller;
    int n = c.button_count;
    if (profile_modes(m)) {
        // Player 0 has its own mode entry and players 1 to 7 share entry 1, the same folding that
        // launcher_model_set_pad_mode uses when it writes.
        const int mode = m->s.pad_mode[player_of(player) == 0 ? 0 : 1];
        for (int i = 0; i < c.mode_count; i++)
            if (c.modes[i].mode == mode) n = c.modes[i].button_count;
    }
    return clampi(n, 0, 24);
}

void launcher_model_cycle_player_src(LauncherModel* m, int player) {
    if (!m) return;
    const int p = player_of(player);
    int& src = m->s.player_src[p];
    // Steps 0, 1, 2 and back to 0. A stored value outside that range, such as 5 or -1, also
    // restarts at 0.
    src = src >= 2 || src < 0 ? 0 : src + 1;
    // Keyboard (1) takes mode 2 and gamepad (2) takes mode 1. Source 0 leaves the mode as it was.
    if (free_modes(m) && src != 0) m->s.pad_mode[p] = src == 1 ? 2 : 1;
}

void launcher_model_set_source(LauncherModel* m, int player, int kind, uint32_t pad_id, const char* pad_name,
                               const char* pad_guid) {
    if (!m) return;
    const int p = player_of(player);
    kind = clampi(kind, 0, 2);
    m->s.player_src[p] = kind;
    if (kind == 2) {
        m->player_pad_id[p] = pad_id;
        lm_copy(m->player_pad_name[p], pad_name ? pad_name : "Gamepad");
        lm_copy(m->s.player_gamepad_guid[p], pad_guid);
    } else {
        // The old pad's identity must go: launcher_model_cycle_player_src can bring the source
        // back to 2 without touching these fields, and the label would then show the earlier pad.
        m->player_pad_id[p] = 0;
        m->player_pad_name[p][0] = '\0';
        m->s.player_gamepad_guid[p][0] = '\0';
    }
    if (free_modes(m) && kind != 0) m->s.pad_mode[p] = kind == 1 ? 2 : 1;
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
    if (!m || !m->pad_mode_supported || !m->pad_mode_selectable) return;
    const int i = player_of(player) == 0 ? 0 : 1;
    if (profile_modes(m)) {
        const ControllerSpec& c = m->profile->controller;
        // Only a mode the profile lists is stored. Any other value leaves the current mode
        // unchanged.
        for (int k = 0; k < c.mode_count; k++)
            if (c.modes[k].mode == mode) m->s.pad_mode[i] = mode;
        return;
    }
    if (mode == 2) {
        m->s.pad_mode[i] = 2;
    } else if (m->s.player_src[i] != 1) {
        // A keyboard player's sticks are keys: it keeps the analog mode.
        m->s.pad_mode[i] = mode < 2 ? 1 : 2;
    }
}

void launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
    if (!m) return;
    int& d = m->s.deadzone[player_of(player)];
    // The sum is clamped, not the delta: 95 plus 10 gives 100, and 3 minus 5 gives 0.
    d = clampi(d + delta, 0, 100);
}

// Works on player 0 alone and makes it a keyboard player whether the mouse is turned on or off.
// Passing false therefore leaves plain "Keyboard" as the source.
void launcher_model_set_mouse_source(LauncherModel* m, bool enabled) {
    if (!m || !m->has_mouse_controls) return;
    m->s.player_src[0] = 1;
    m->player_pad_id[0] = 0;
    m->player_pad_name[0][0] = '\0';
    m->s.player_gamepad_guid[0][0] = '\0';
    if (free_modes(m)) m->s.pad_mode[0] = 2;
    m->s.mouse_enabled = enabled ? 1 : 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
    if (m) m->s.mouse_sensitivity = clampf(value, 0.01f, 0.5f);
}
void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
    if (m) m->s.mouse_invert_x = !m->s.mouse_invert_x;
}
void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
    if (m) m->s.mouse_invert_y = !m->s.mouse_invert_y;
}
void launcher_model_set_mouse_bind(LauncherModel* m, int which, int button_index) {
    // Every negative index is stored as -1, so -7 and -1 give the same setting. A slot other than
    // 0 to 2 is ignored.
    if (m && which >= 0 && which < 3) m->s.mouse_bind[which] = button_index < 0 ? -1 : button_index;
}
void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
    if (m && m->has_gyro_controls) m->s.gyro_sensitivity = clampf(value, 0.25f, 4.0f);
}

// The result is a literal or points into the model's own buffers. The caller must not free it, and
// its text changes when the player's source is set again.
const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
    if (!m) return "None";
    const int p = player_of(player);
    switch (m->s.player_src[p]) {
    case 1:
        return p == 0 && m->has_mouse_controls && m->s.mouse_enabled ? "Keyboard + Mouse" : "Keyboard";
    case 2: {
        const char* n = m->player_pad_name[p];
        if (n[0] && std::strcmp(n, "Gamepad") != 0) return n;
        return m->s.player_gamepad_guid[p][0] ? m->s.player_gamepad_guid[p] : "Gamepad";
    }
    default:
        return "None";
    }
}

void launcher_model_begin_capture(LauncherModel* m, int b) { launcher_model_begin_capture_slot(m, b, 0); }

void launcher_model_begin_capture_slot(LauncherModel* m, int b, int slot) {
    if (!m || b < 0 || b >= profile_inputs(m)) return;
    arm(m, b, false);
    // Must follow arm(), which resets the slot to 0. Any value but 1 means slot 0.
    m->capture_slot = slot == 1 ? 1 : 0;
}

void launcher_model_begin_pad_capture(LauncherModel* m, int b) {
    if (!m) return;
    // A valid index starts a new pad capture. An index out of range, such as -1, keeps the input
    // already being captured and only switches it to the pad; with no capture running it does
    // nothing.
    if (b >= 0 && b < profile_inputs(m))
        arm(m, b, true);
    else if (m->capturing)
        m->capture_pad = true;
}

void launcher_model_begin_assist_capture(LauncherModel* m, int action, bool gamepad) {
    if (!m || !m->settings_bindings || action < 0 || action >= m->assist_binding_count) return;
    m->capturing = true;
    // The action index shares capture_btn with player inputs. capture_assist tells the two apart
    // when the press is stored.
    m->capture_btn = action;
    m->capture_slot = 0;
    m->capture_assist = true;
    m->capture_pad = gamepad;
    if (!gamepad) m->capture_mouse_armed = true;
    m->hk_capturing = false;
}

// Stores the key but leaves the capture running; ending it or moving on takes
// launcher_model_cancel_capture or launcher_model_map_all_advance. A pad capture ignores keys.
void launcher_model_set_captured_key(LauncherModel* m, int scancode) {
    if (!m || !m->capturing || m->capture_pad) return;
    if (m->capture_assist) {
        if (m->capture_btn >= 0 && m->capture_btn < 8) m->s.assist_key_bind[m->capture_btn] = scancode;
        return;
    }
    const int p = player_of(m->cfg_player);
    // Checked against the active mode's count, which can be lower than the profile count used when
    // the capture began.
    if (m->capture_btn >= 0 && m->capture_btn < launcher_model_active_button_count(m, p))
        m->s.player_key_bind[p][m->capture_btn] = scancode;
}

void launcher_model_set_captured_pad(LauncherModel* m, int encoded) {
    // The reverse of the key test, so a capture accepts either keys or pad input at a given
    // moment, not both.
    if (!m || !m->capturing || !m->capture_pad) return;
    if (m->capture_assist) {
        if (m->capture_btn >= 0 && m->capture_btn < 8) m->s.assist_pad_bind[m->capture_btn] = encoded;
        return;
    }
    const int p = player_of(m->cfg_player);
    if (m->capture_btn >= 0 && m->capture_btn < launcher_model_active_button_count(m, p))
        m->s.player_pad_bind[p][m->capture_btn] = encoded;
}

// Also ends a running map-all sequence. Hotkey and camera captures have their own cancel functions
// and are not touched.
void launcher_model_cancel_capture(LauncherModel* m) {
    if (!m) return;
    m->capturing = false;
    m->capture_pad = false;
    m->capture_assist = false;
    m->map_all_active = false;
    m->map_all_step = 0;
    m->map_all_wait_release = false;
}

void launcher_model_begin_map_all(LauncherModel* m) {
    if (!m || !is_psx(m)) return;
    m->map_all_active = true;
    m->map_all_wait_release = false;
    m->map_all_step = 0;
    // The device is chosen afresh here and at each advance, so a source changed midway affects the
    // next step.
    if (map_all_gamepad(m))
        launcher_model_begin_pad_capture(m, kPsxGamepadBindOrder[0]);
    else
        launcher_model_begin_capture(m, kPsxGamepadBindOrder[0]);
}

void launcher_model_map_all_advance(LauncherModel* m) {
    if (!m || !m->map_all_active) return;
    // step is the input just finished, while the stored counter already names the next one. After
    // step 0 the counter is 1 and entry 1 of the order is armed.
    const int step = m->map_all_step++;
    // The order has entries 0 to 23. Stopping at 23 keeps the step + 1 lookup below within it: the
    // last lookup, from step 22, reads entry 23.
    if (step >= 23) {
        m->map_all_active = false;
        m->map_all_wait_release = false;
        m->map_all_step = 0;
        m->capturing = false;
        m->capture_pad = false;
        return;
    }
    const int next = kPsxGamepadBindOrder[step + 1];
    const int count = launcher_model_active_button_count(m, m->cfg_player);
    if (map_all_gamepad(m)) {
        // The view loop takes the next press once the pad is at rest.
        m->map_all_wait_release = true;
        if (next < count)
            arm(m, next, true);
        else if (m->capturing)
            m->capture_pad = true;
        return;
    }
    m->map_all_wait_release = false;
    if (next < count) arm(m, next, false);
}

void launcher_model_begin_hk_capture(LauncherModel* m, int h) {
    // The range is checked before the cast to LngHotkey, so capture_hk is not given a value
    // outside the hotkeys.
    if (!m || h < 0 || h >= LNG_HK_COUNT) return;
    m->capturing = false;
    m->camera_capturing = false;
    m->hk_capturing = true;
    m->capture_hk = (LngHotkey)h;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
    if (m) m->hk_capturing = false;
}

// Ends any input or hotkey capture first, so the next press belongs to the camera action. Actions
// run from 0 to 11.
void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
    if (!m || action < 0 || action >= 12) return;
    m->capturing = false;
    m->capture_pad = false;
    m->hk_capturing = false;
    m->camera_capturing = true;
    m->capture_camera = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
    if (m) m->camera_capturing = false;
}

void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
    // Without loaded defaults the copy would overwrite the player's bindings with unset data, so
    // nothing happens then.
    if (!m || !m->settings_bindings || !m->has_default_settings) return;
    const int p = player_of(player);
    // Copies the player's whole row, including inputs the active mode does not use. Other players
    // keep their bindings.
    std::memcpy(m->s.player_key_bind[p], m->default_settings.player_key_bind[p], sizeof m->s.player_key_bind[p]);
    std::memcpy(m->s.player_pad_bind[p], m->default_settings.player_pad_bind[p], sizeof m->s.player_pad_bind[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
    if (!m || !m->settings_bindings) return;
    // The assist defaults sit in their own arrays on the model, not in default_settings, so
    // has_default_settings is not consulted.
    std::memcpy(m->s.assist_key_bind, m->default_assist_key_bind, sizeof m->s.assist_key_bind);
    std::memcpy(m->s.assist_pad_bind, m->default_assist_pad_bind, sizeof m->s.assist_pad_bind);
}
