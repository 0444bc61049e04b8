// The binding dispatch: the profile's stores behind the controller views,
// the display texts, and for the PlayStation the gamepad players tied to
// connected controllers and to their entries in input.ini.
#include "brevian/launcher/launcher_binds.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/launcher/launcher_key_names.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/launcher/launcher_model_input.h"
#include "brevian/launcher/launcher_pad_binds.h"
#include "brevian/launcher/launcher_system_profile.h"
#include "lm_text.h"

namespace {

const char* g_launcher_config_path = nullptr;
const char* g_launcher_keybinds_path = nullptr;
char g_psx_pad_path[1024];

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

bool profile_is(const LauncherModel* m, const char* id) {
    return m && m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

const char* config_path() {
    return g_launcher_config_path && g_launcher_config_path[0] ? g_launcher_config_path : "config.ini";
}
const char* psx_kb_path() {
    return g_launcher_keybinds_path && g_launcher_keybinds_path[0] ? g_launcher_keybinds_path : "keybinds.ini";
}
const char* psx_pad_path() {
    hkt_pad_binds_sibling_path(psx_kb_path(), "input.ini", g_psx_pad_path, sizeof g_psx_pad_path);
    return g_psx_pad_path;
}

bool name_counts(const char* n) { return n && n[0] && std::strcmp(n, "Gamepad") != 0; }

void text(char* dst, const char* src) { lm_copy(dst, 32, src); }

void refill_psx_player(LauncherModel* m, int player) {
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    for (int b = 0; b < 24; b++) {
        if (p < 5) {
            text(m->binds[p][b], launcher_key_code_label(hkt_psx_binds_get_slot(psx_kb_path(), p, b, 0)));
            text(m->binds_alt[p][b], launcher_key_code_label(hkt_psx_binds_get_slot(psx_kb_path(), p, b, 1)));
        } else {
            text(m->binds[p][b], "(unbound)");
            text(m->binds_alt[p][b], "(unbound)");
        }
        hkt_psx_pad_binds_label(psx_pad_path(), guid, b, m->pad_binds[p][b], 32);
    }
}

bool gamepad_with_guid(const LauncherModel* m, int p) {
    return m->s.player_src[p] == 2 && m->s.player_gamepad_guid[p][0];
}

// Another gamepad player than p uses guid.
bool claimed(const LauncherModel* m, int p, const char* guid) {
    if (!guid || !guid[0]) return false;
    for (int q = 0; q < 8; q++)
        if (q != p && m->s.player_src[q] == 2 && std::strcmp(m->s.player_gamepad_guid[q], guid) == 0) return true;
    return false;
}

const LauncherPad* polled(const LauncherPad* pads, int n, const char* guid) {
    for (int i = 0; pads && i < n; i++)
        if (guid[0] && std::strcmp(pads[i].guid, guid) == 0) return &pads[i];
    return nullptr;
}

void stored_name(const char* guid, char* out, size_t cap) { hkt_psx_pad_binds_name(psx_pad_path(), guid, out, cap); }

}  // namespace

void launcher_binds_fallback_pad_name(const char* guid, char* out, size_t cap) {
    char t[64];
    const size_t n = guid ? std::strlen(guid) : 0;
    if (n == 0)
        lm_copy(t, "Controller");
    else if (n < 8)
        std::snprintf(t, sizeof t, "Controller %s", guid);
    else
        std::snprintf(t, sizeof t, "Controller \xE2\x80\xA6%s", guid + n - 8);
    lm_copy(out, cap, t);
}

void launcher_binds_load(LauncherModel* m, const char* config, const char* keybinds) {
    if (!m || !m->profile || !m->profile->id) return;
    g_launcher_config_path = config;
    g_launcher_keybinds_path = keybinds;
    if (profile_is(m, "psx")) {
        hkt_psx_binds_init(psx_kb_path());
        hkt_psx_pad_binds_init(psx_pad_path());
        launcher_binds_hydrate_psx_pad_names(m);
    }
    launcher_binds_refresh(m);
    launcher_keymap_read(config_path(), m->hotkeys);
}

void launcher_binds_refresh(LauncherModel* m) {
    if (!m || !m->profile || !m->profile->id) return;
    if (profile_is(m, "psx"))
        for (int p = 1; p <= 8; p++) refill_psx_player(m, p);
}

void launcher_binds_set_button(LauncherModel* m, int player, int b, int scancode) {
    if (profile_is(m, "psx")) launcher_binds_set_button_slot(m, player, b, 0, scancode);
}

void launcher_binds_set_button_slot(LauncherModel* m, int player, int b, int slot, int scancode) {
    if (!profile_is(m, "psx") || player < 1 || player > 8 || b < 0 || b >= 24) return;
    // Players 6..8 have no keyboard keys: the store refuses them.
    hkt_psx_binds_set_slot(psx_kb_path(), player - 1, b, slot, scancode);
    refill_psx_player(m, player);
}

void launcher_binds_set_pad_button(LauncherModel* m, int player, int b, int kind, int code, int axis_dir) {
    if (!profile_is(m, "psx") || player < 1 || player > 8 || b < 0 || b >= 24) return;
    const int p = player - 1;
    const char* guid = m->s.player_gamepad_guid[p];
    if (!guid[0]) return;
    hkt_psx_pad_binds_set(psx_pad_path(), guid, b, kind, code, axis_dir);
    hkt_psx_pad_binds_remember(psx_pad_path(), guid, m->player_pad_name[p], -1);
    hkt_psx_pad_binds_label(psx_pad_path(), guid, b, m->pad_binds[p][b], 32);
}

void launcher_binds_reset_player(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    const char* guid = m->s.player_gamepad_guid[player - 1];
    if (guid[0])
        hkt_psx_pad_binds_reset(psx_pad_path(), guid);
    else
        hkt_psx_binds_reset(psx_kb_path(), player - 1);
    refill_psx_player(m, player);
}

void launcher_binds_set_hotkey(LauncherModel* m, int h, int32_t keycode, uint16_t kmod) {
    if (!m || h < 0 || h > 15) return;
    char t[64];
    launcher_hotkey_text(keycode, kmod, t, sizeof t);
    launcher_ini_kv_write(config_path(), "KeyMap", launcher_hotkey_key(h), t);
    text(m->hotkeys[h], t[0] ? t : "(unbound)");
}

void launcher_binds_hydrate_psx_pad_names(LauncherModel* m) {
    if (!profile_is(m, "psx")) return;
    for (int p = 0; p < 8; p++) {
        if (!gamepad_with_guid(m, p) || name_counts(m->player_pad_name[p])) continue;
        char name[64];
        stored_name(m->s.player_gamepad_guid[p], name, sizeof name);
        if (name_counts(name))
            lm_copy(m->player_pad_name[p], name);
        else
            launcher_binds_fallback_pad_name(m->s.player_gamepad_guid[p], m->player_pad_name[p], 64);
    }
}

void launcher_binds_sync_psx_pad_sources(LauncherModel* m, const LauncherPad* pads, int pad_count) {
    if (!profile_is(m, "psx")) return;
    if (!pads) pad_count = 0;
    const int shown = clampi(launcher_model_visible_player_count(m), 1, 8);
    for (int p = 0; p < shown; p++) {
        if (m->s.player_src[p] != 2) continue;
        if (!m->s.player_gamepad_guid[p][0]) {
            if (pad_count > 0) {
                const LauncherPad* pick = &pads[0];
                for (int i = 0; i < pad_count; i++)
                    if (pads[i].guid[0] && !claimed(m, p, pads[i].guid)) {
                        pick = &pads[i];
                        break;
                    }
                launcher_model_set_source(m, p, 2, pick->id, pick->name, pick->guid);
            } else {
                char guid[40], name[64];
                for (int i = 0; hkt_psx_pad_binds_known_at(psx_pad_path(), i, guid, sizeof guid, name, sizeof name); i++)
                    if (!claimed(m, p, guid)) {
                        launcher_model_set_source(m, p, 2, 0, name, guid);
                        break;
                    }
            }
            if (!m->s.player_gamepad_guid[p][0]) continue;
        }
        const char* guid = m->s.player_gamepad_guid[p];
        char saved[64];
        stored_name(guid, saved, sizeof saved);
        const LauncherPad* pad = polled(pads, pad_count, guid);
        if (pad) {
            m->player_pad_id[p] = pad->id;
            if (hkt_psx_pad_binds_name_is_custom(psx_pad_path(), guid)) {
                lm_copy(m->player_pad_name[p], saved);
            } else if (name_counts(pad->name)) {
                // The file is written only when a controller's name changes.
                const bool changed = std::strcmp(m->player_pad_name[p], pad->name) != 0;
                lm_copy(m->player_pad_name[p], pad->name);
                if (changed) hkt_psx_pad_binds_remember(psx_pad_path(), guid, pad->name, -1);
            }
        } else {
            m->player_pad_id[p] = 0;
            if (name_counts(saved))
                lm_copy(m->player_pad_name[p], saved);
            else if (!name_counts(m->player_pad_name[p]))
                launcher_binds_fallback_pad_name(guid, m->player_pad_name[p], 64);
        }
    }
}

void launcher_binds_prepare_psx_launch(LauncherModel* m, const LauncherPad* pads, int pad_count) {
    if (!profile_is(m, "psx")) return;
    if (!pads) pad_count = 0;
    for (int p = 0; p < 8; p++) {
        if (m->s.player_src[p] != 2) continue;
        if (!m->s.player_gamepad_guid[p][0] && pad_count > 0) {
            const LauncherPad* pick = &pads[0];
            for (int i = 0; i < pad_count; i++) {
                bool used = false;
                for (int q = 0; q < p; q++)
                    used = used || (m->s.player_src[q] == 2 && pads[i].guid[0] &&
                                    std::strcmp(m->s.player_gamepad_guid[q], pads[i].guid) == 0);
                if (!used) {
                    pick = &pads[i];
                    break;
                }
            }
            launcher_model_set_source(m, p, 2, pick->id, pick->name, pick->guid);
        }
        const char* guid = m->s.player_gamepad_guid[p];
        if (!guid[0]) continue;
        const int custom = hkt_psx_pad_binds_name_is_custom(psx_pad_path(), guid);
        char name[64];
        if (custom) {
            stored_name(guid, name, sizeof name);
            if (!name[0]) launcher_binds_fallback_pad_name(guid, name, sizeof name);
        } else if (name_counts(m->player_pad_name[p])) {
            lm_copy(name, m->player_pad_name[p]);
        } else {
            launcher_binds_fallback_pad_name(guid, name, sizeof name);
        }
        const LauncherPad* pad = polled(pads, pad_count, guid);
        if (pad && pad->name[0]) {
            lm_copy(name, pad->name);
            lm_copy(m->player_pad_name[p], pad->name);
            m->player_pad_id[p] = pad->id;
        }
        hkt_psx_pad_binds_save_profile(psx_pad_path(), guid, name, custom, clampi(m->s.deadzone[p], 0, 100));
    }
}

void launcher_binds_apply_psx_pad_profile(LauncherModel* m, int player_index) {
    if (!profile_is(m, "psx")) return;
    const int p = clampi(player_index, 0, 7);
    if (!gamepad_with_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    char name[64];
    stored_name(guid, name, sizeof name);
    if (name_counts(name)) lm_copy(m->player_pad_name[p], name);
    m->s.deadzone[p] = hkt_psx_pad_binds_deadzone(psx_pad_path(), guid);
    refill_psx_player(m, p + 1);
}

void launcher_binds_rename_psx_gamepad(LauncherModel* m, int player, const char* name) {
    if (!profile_is(m, "psx") || player < 1 || player > 8 || !name || !name[0]) return;
    const char* guid = m->s.player_gamepad_guid[player - 1];
    if (!guid[0]) return;
    hkt_psx_pad_binds_rename(psx_pad_path(), guid, name);
    lm_copy(m->player_pad_name[player - 1], name);
}

void launcher_binds_save_psx_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    const int p = player - 1;
    if (!gamepad_with_guid(m, p)) return;
    const char* guid = m->s.player_gamepad_guid[p];
    char name[64];
    if (name_counts(m->player_pad_name[p]))
        lm_copy(name, m->player_pad_name[p]);
    else
        launcher_binds_fallback_pad_name(guid, name, sizeof name);
    hkt_psx_pad_binds_save_profile(psx_pad_path(), guid, name, hkt_psx_pad_binds_name_is_custom(psx_pad_path(), guid),
                                   clampi(m->s.deadzone[p], 0, 100));
    lm_copy(m->player_pad_name[p], name);
    refill_psx_player(m, player);
}

void launcher_binds_save_psx_keyboard(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    hkt_psx_binds_save(psx_kb_path());
    refill_psx_player(m, player);
}

void launcher_binds_delete_psx_gamepad(LauncherModel* m, int player) {
    if (!profile_is(m, "psx") || player < 1 || player > 8) return;
    char guid[40];
    lm_copy(guid, m->s.player_gamepad_guid[player - 1]);
    if (!guid[0]) return;
    hkt_psx_pad_binds_delete(psx_pad_path(), guid);
    for (int q = 0; q < 8; q++)
        if (m->s.player_src[q] == 2 && std::strcmp(m->s.player_gamepad_guid[q], guid) == 0)
            launcher_model_set_source(m, q, 1, 0, nullptr, nullptr);
    launcher_binds_refresh(m);
}

int launcher_binds_psx_known_count(void) { return hkt_psx_pad_binds_known_count(psx_pad_path()); }

int launcher_binds_psx_known_at(int index, char* guid, size_t guid_cap, char* name, size_t name_cap) {
    return hkt_psx_pad_binds_known_at(psx_pad_path(), index, guid, guid_cap, name, name_cap);
}

int launcher_binds_psx_name_is_custom(const char* guid) {
    if (!guid || !guid[0]) return 0;
    return hkt_psx_pad_binds_name_is_custom(psx_pad_path(), guid);
}
