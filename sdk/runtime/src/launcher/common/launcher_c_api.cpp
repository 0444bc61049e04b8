// The launcher's C entry: one synchronous run of the window, the executable
// a rebuild asks to start, and the host's wish to keep SDL running.
#include <csignal>
#include <cstring>

#include "brevian/launcher/launcher_backend.h"
#include "brevian/launcher/launcher_binds.h"
#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/launcher_model_ops.h"
#include "brevian/launcher/launcher_platform.h"
#include "brevian/launcher/recomp_launcher.h"
#include "brevian/launcher_theme/launcher_theme.h"
#include "lm_relaunch.h"
#include "lm_text.h"

static volatile sig_atomic_t s_quit_requested;

extern "C" void recomp_launcher_request_quit(void) { s_quit_requested = 1; }
extern "C" int recomp_launcher_quit_requested(void) { return s_quit_requested != 0; }

extern "C" int recomp_launcher_run_window(const char* window_title, RecompLauncherCSettings* io,
                                          const RecompLauncherCGameInfo* game, const char* /*assets_dir*/,
                                          const char* initial_rom, char* out_rom_path, size_t out_rom_path_len) {
    lm_set_relaunch_exe("");
    launcher_boot_timing_mark("hkt:run_window:enter");

    LauncherPlatform platform{};
    if (!launcher_backend_wants_window()) return 2;
    if (!launcher_platform_open(&platform, window_title ? window_title : "Launcher", 1100, 880)) return 2;

    // The model is large (the bindings' display texts alone are 18 KiB):
    // it lives on the heap for the length of the run.
    auto* m = new LauncherModel;
    LauncherTheme theme;
    launcher_platform_set_icon(&platform, game ? game->window_icon_path : nullptr);
    launcher_model_init(m, io, game, initial_rom);
    launcher_binds_load(m, game ? game->config_path : nullptr, game ? game->keybinds_path : nullptr);
    launcher_boot_timing_mark("hkt:model+binds_ready");
    theme = launcher_theme_by_name(game ? game->theme : nullptr);

    const LngAction action = launcher_backend_run(&platform, m, &theme);
    // A build job still running would call the host after this returns.
    lm_job_wait();
    launcher_platform_close(&platform);

    int result = 1;
    if (action == LNG_ACTION_LAUNCH || action == LNG_ACTION_RELAUNCH) {
        launcher_model_commit(m, io);
        if (out_rom_path && out_rom_path_len > 0) {
            const char* rom = launcher_model_effective_rom_path(m);
            if (!rom[0]) rom = initial_rom ? initial_rom : "";
            lm_copy(out_rom_path, out_rom_path_len, rom);
        }
        if (action == LNG_ACTION_RELAUNCH) {
            if (m->relaunch_exe[0]) lm_set_relaunch_exe(m->relaunch_exe);
            result = 3;
        } else {
            result = 0;
        }
    }
    delete m;
    return result;
}

extern "C" void recomp_launcher_set_preserve_sdl(int preserve) { launcher_platform_set_quit_sdl(!preserve); }
