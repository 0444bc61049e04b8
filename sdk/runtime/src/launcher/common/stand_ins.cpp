// Stand-ins for the launcher parts that do not exist yet, one block each.
// They are weak, so a program or test that links the real part (or its own
// fake) gets that one. Each block is removed by the change that brings the
// real part.
#include <SDL3/SDL.h>

#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"
#include "lm_text.h"

// ---- stand-in: launcher views ----
// Until the view loop exists: an empty frame in the theme's background,
// with the scripted driver, until the model holds an action or the window
// is closed. Without a script there is nothing to show, so the launcher does
// not open its window (the call answers 2, and start-up goes on with the
// settings it has).
__attribute__((weak)) bool launcher_backend_wants_window(void) {
    const char* s = psx_env_text("LNG_SCRIPT");
    return s && s[0];
}
__attribute__((weak)) LngAction launcher_backend_run(LauncherPlatform* p, LauncherModel* m, const LauncherTheme* th) {
    if (!m) return LNG_ACTION_QUIT;
    launcher_debug_init();
    while (m->action == LNG_ACTION_NONE) {
        SDL_Event e;
        while (SDL_PollEvent(&e))
            if (e.type == SDL_EVENT_QUIT || e.type == SDL_EVENT_WINDOW_CLOSE_REQUESTED) m->action = LNG_ACTION_QUIT;
        if (m->action != LNG_ACTION_NONE) break;
        launcher_platform_refresh_metrics(p);
        if (th) launcher_platform_clear(p, th->background.r, th->background.g, th->background.b, 1.0f);
        launcher_debug_step(p, m);
        launcher_platform_present(p);
        // A script that did not load leaves nothing but the user to end the
        // loop: wait for events instead of spinning.
        if (!launcher_debug_active() && m->action == LNG_ACTION_NONE) SDL_WaitEventTimeout(nullptr, 100);
    }
    return m->action;
}

// ---- stand-in: multitap ----
// Until the console extras exist: the players the views show, clamped to
// 1..8; on the PlayStation more than two only with the multitap on.
__attribute__((weak)) int launcher_model_visible_player_count(const LauncherModel* m) {
    if (!m) return 1;
    const int n = m->player_count < 1 ? 1 : (m->player_count > 8 ? 8 : m->player_count);
    const bool psx = m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0;
    return psx && n > 2 && !m->s.multitap_enabled ? 2 : n;
}

// ---- stand-in: disc and ROM selection, BIOS status, memory cards and password ----
// Until the selection, BIOS and console-extra operations exist. The path is
// kept unjudged (no size label, no verification); the BIOS status, the
// cards and the password stay as the model's initialisation cleared them.
__attribute__((weak)) void launcher_model_set_rom(LauncherModel* m, const char* path) {
    if (!m) return;
    m->rom_present = path && path[0];
    lm_copy(m->rom_full, path);
}
__attribute__((weak)) void launcher_model_refresh_bios_status(LauncherModel*) {}
__attribute__((weak)) void launcher_model_password_reload(LauncherModel*) {}
__attribute__((weak)) void lm_inspect_memcard(LauncherModel*, int) {}

// ---- stand-in: the disc selection's netplay operations (declared in
// stand_in_model_ops.h) ----
// Until the selection part exists: the selected path, and the netplay disc
// rule over the verification kept in the model.
#include "stand_in_model_ops.h"
__attribute__((weak)) const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_full : ""; }
__attribute__((weak)) bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
    if (!m || !m->netplay_supported) return false;
    if (!m->profile || m->profile->verify.mode != 1) return true;
    return m->rom_present && m->verify.verdict == 1 && m->verify.netplay_ok && m->verify.disc_fp[0];
}
