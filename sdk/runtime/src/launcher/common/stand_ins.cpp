// Stand-ins for the launcher parts that do not exist yet, one block each.
// They are weak, so a program or test that links the real part (or its own
// fake) gets that one. Each block is removed by the change that brings the
// real part.
#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_platform.h"
#include "lm_text.h"

// ---- stand-in: launcher platform layer ----
// Until the platform layer exists. The window never opens, so the launcher
// answers 2 and start-up goes on with the settings it has.
__attribute__((weak)) bool launcher_platform_open(LauncherPlatform* p, const char*, int, int) {
    if (p) *p = LauncherPlatform{};
    return false;
}
__attribute__((weak)) void launcher_platform_set_icon(LauncherPlatform*, const char*) {}
__attribute__((weak)) void launcher_platform_close(LauncherPlatform* p) {
    if (p) *p = LauncherPlatform{};
}
__attribute__((weak)) void launcher_platform_set_quit_sdl(bool) {}

// ---- stand-in: launcher views ----
// Until the view loop exists: the window closes at once.
__attribute__((weak)) LngAction launcher_backend_run(LauncherPlatform*, LauncherModel* m, const LauncherTheme*) {
    return m && m->action != LNG_ACTION_NONE ? m->action : LNG_ACTION_QUIT;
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

// ---- stand-in: binding stores ----
// Until the binding stores exist: the display texts stay the defaults the
// model's initialisation wrote.
__attribute__((weak)) void launcher_binds_load(LauncherModel*, const char*, const char*) {}
