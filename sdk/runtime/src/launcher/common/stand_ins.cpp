// Stand-ins for the launcher parts that do not exist yet, one block each.
// They are weak, so a program or test that links the real part (or its own
// fake) gets that one. Each block is removed by the change that brings the
// real part.
#include <SDL3/SDL.h>

#include "brevian/common/psx_common.h"
#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"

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
