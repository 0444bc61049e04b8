// The start-up spine of brevian: from process entry to an activated BIOS and
// a validated disc. Every stage runs on the main thread in a fixed order; a
// stage that ends the run returns its exit code through the one return of
// brevian_host_main, and the start-up context is destroyed on the way out.
#include <cstdio>
#include <cstring>

#include "brevian/mods/mod_runtime.h"
#include "host.h"
#include "host_session.h"
#include "overlay_worker.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/codegen_host/codegen_host.h"
#include "brevian/core/psx_game_codegen.h"
#include "brevian/core/cpu_state.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/platform/psx_platform_ui.h"
#include "brevian/sio/sio.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/platform/psx_user_dirs.h"

extern uint64_t s_frame_count;

namespace {

// The values one stage produces and later stages consume.
struct StartupContext {
    const char* argv0 = nullptr;
    fs::path exe_dir;
    fs::path config_dir;  // the user's settings and remembered choices
    PsxNetplayConfig net{};
    CliOptions cli;
    std::string game_config_path;  // empty: no profile
    StartupValues sv;
    fs::path bios;
    fs::path mount_disc;
    // The overlay worker (last: joined before anything it reads goes away).
    OverlayWorkerInputs overlay_inputs;
    OverlayWorkerThread overlay_worker;
};

void overlay_worker_body(void* arg) { run_deferred_overlay_init(*static_cast<const OverlayWorkerInputs*>(arg)); }

void warning_box(const char* title, const char* text) {
    // psx_user_warning's presenter (it has printed the line already).
    psx_platform_message_box(PSX_MSGBOX_WARNING, title, text);
}

// The title profile's path: --game (absolute as typed, else looked for
// beside the program and above), else a game.toml found the same way.
void choose_profile_path(StartupContext& c) {
    if (c.cli.game_config_path) {
        std::string p = c.cli.game_config_path;
        if (!host_path_is_absolute(p)) {
            fs::path found = resolve_existing_runtime_path(p.c_str(), c.argv0);
            if (!found.empty()) p = found.string();
        }
        c.game_config_path = p;
    } else {
        fs::path found = resolve_existing_runtime_path("game.toml", c.argv0);
        if (!found.empty()) c.game_config_path = found.string();
    }
    g_active_config_path = c.game_config_path;
}

// 0 play on, else the exit code.
int profile_and_settings(StartupContext& c) {
    choose_profile_path(c);
    // A game.toml that was found (here, beside the program or above it) but
    // not named is passed over when it is no profile this program can load:
    // a stray file of another project does not stop the program.
    if (!c.game_config_path.empty() && !c.cli.game_config_path) {
        try {
            (void)BrevianV4::load_game_config(c.game_config_path);
        } catch (const std::exception& e) {
            std::string why = e.what();
            const std::string prefix = c.game_config_path + ": ";
            if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
            std::fprintf(stderr, "%s%s\n", PSX_LOG_HOST,
                         host_refusal_text(c.game_config_path, "not a title profile this program can use (" + why + ")",
                                           "ignored; name a profile with --game to use one")
                             .c_str());
            std::fflush(stderr);
            c.game_config_path.clear();
            g_active_config_path.clear();
        }
    }
    if (!c.game_config_path.empty() && !apply_title_profile(c.game_config_path, c.sv)) return 1;
    launcher_boot_timing_mark("host:game_config_done");
    if (!c.sv.game_name.empty()) s_picker_game_name = c.sv.game_name;
    apply_user_settings(c.config_dir, c.sv, c.cli);
    apply_controller_lock(c.sv);
    apply_mod_owned_clamps();
    apply_video_env_overrides();
    if (!choose_state_dir(c.sv, c.cli, c.exe_dir)) return 1;
    if (!c.game_config_path.empty()) arm_game_options(c.sv, c.game_config_path);
    std::string mod_error;
    if (!BrevianV4::mod_runtime_initialize(c.exe_dir / "mods", c.sv.game_id, c.sv.game_entry_pc, c.sv.exe_path,
                                           &mod_error)) {
        std::fprintf(stderr, "%smods unavailable: %s\n", PSX_LOG_HOST, mod_error.c_str());
        std::fflush(stderr);
    }
    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (c.sv.deferred_overlay_cache) {
        c.overlay_inputs = OverlayWorkerInputs{c.argv0, &c.sv, c.exe_dir, c.game_config_path, g_psx_cps_mode};
        c.overlay_worker.start(overlay_worker_body, &c.overlay_inputs);
    }
    return 0;
}

// -1 go on, else the exit code.
int launcher_stage(StartupContext& c) {
    LauncherStageIo io;
    io.argv0 = c.argv0;
    io.exe_dir = c.exe_dir;
    io.config_dir = c.config_dir;
    io.game_config_path = &c.game_config_path;
    io.sv = &c.sv;
    io.cli = &c.cli;
    io.net = &c.net;
    io.join_worker = [&c] { c.overlay_worker.join(); };
    return run_launcher_stage(io);
}

int disc_stage(StartupContext& c) {
    const bool profile = !c.game_config_path.empty();
    if (c.cli.disc_override_path || profile || !c.sv.resolved_disc.empty())
        c.sv.resolved_disc =
            resolve_disc_for_runtime(c.cli.disc_override_path, c.sv.resolved_disc, c.sv.game_id, c.argv0);
    // A disc named on the command line that cannot be used ends the run even
    // without a profile: booting an empty drive is not what was asked for.
    if ((profile || c.cli.disc_override_path) && c.sv.resolved_disc.empty()) {
        std::fprintf(stderr, "%sno disc image selected; exiting.\n", PSX_LOG_HOST);
        std::fflush(stderr);
        return 1;
    }
    return -1;
}

int bios_stage(StartupContext& c) {
    c.bios = resolve_bios_for_runtime(c.cli.bios_path, c.cli.bios_explicit, c.argv0);
    if (c.bios.empty()) {
        std::fprintf(stderr, "%sno BIOS selected; exiting.\n", PSX_LOG_HOST);
        std::fflush(stderr);
        return 1;
    }
    // Bring-up counts the session; a count above 0 here is a rematch.
    const bool rematch = s_emu_session > 0;
    const char* suffix = rematch ? " (rematch)" : "";
    std::printf("%sloading BIOS from %s%s\n", PSX_LOG_BOOT, c.bios.c_str(), suffix);
    std::fflush(stdout);
    psx_cycles_reset_for_boot();
    starvation_ring_reset();
    present_session_reset();
    psx_netplay_cold_reset();
    s_frame_count = 0;
    g_debug_current_func_addr = 0;
    g_debug_last_store_pc = 0;
    g_call_unit_depth = 0;
    g_psx_dispatch_depth = 0;
    if (!validate_bios_for_launch(c.bios)) {
        std::fprintf(stderr, "%sBIOS activate failed for %s%s\n", PSX_LOG_HOST, c.bios.c_str(), suffix);
        std::fflush(stderr);
        return 1;
    }
    if (rematch) {
        std::printf("%srematch BIOS activated id=%s bundled=%d deliver_event_ret=0x%x shell_entry=0x%x\n",
                    PSX_LOG_HOST, psx_bios_image.image_id ? psx_bios_image.image_id : "?",
                    psx_bios_image.image_bundled ? 1 : 0, psx_bios_image.deliver_event_ret,
                    psx_bios_image.shell_entry_phys);
        std::fflush(stdout);
    }
    const fs::path& derived = BrevianV4::mod_runtime_effective_disc_path();
    if (!derived.empty()) {
        std::printf("%sstock disc remains %s; mounting private mod cache %s\n", PSX_LOG_HOST,
                    c.sv.resolved_disc.c_str(), derived.c_str());
        c.mount_disc = derived;
    } else {
        c.mount_disc = c.sv.resolved_disc;
    }
    return -1;
}

}  // namespace

// Diagnostic files only when asked: --diagnostics writes them into the
// user's state folder, PSX_DIAG_DIR into the folder it names; otherwise none
// are written automatically and the files a debug command asks for go into
// the state folder. Set before anything can end the process (the exit
// handler writes the last-run report).
void host_configure_diagnostics(int argc, char** argv) {
    const char* env = psx_env_text("PSX_DIAG_DIR");
    std::string state = psx::user_state_dir();
    std::string dir = state.empty() ? exe_dir_from_argv(argc > 0 ? argv[0] : nullptr).string() + "/diagnostics"
                                    : state + "/diagnostics";
    bool automatic = cli_wants_diagnostics(argc, argv);
    if (env && *env) {
        dir = env;
        automatic = true;
    }
    if (!psx_diag_output_configure(automatic ? 1 : 0, dir.c_str()) && automatic) {
        std::fprintf(stderr, "%scannot create the diagnostics folder %s; no diagnostic files this run\n",
                     PSX_LOG_HOST, dir.c_str());
        std::fflush(stderr);
    } else if (automatic) {
        std::fprintf(stderr, "%sdiagnostic files go to %s\n", PSX_LOG_HOST, dir.c_str());
        std::fflush(stderr);
    }
}

int brevian_host_main(int argc, char** argv) {
    static char s_out_buf[512], s_err_buf[512];
    std::setvbuf(stdout, s_out_buf, _IOLBF, sizeof s_out_buf);
    std::setvbuf(stderr, s_err_buf, _IOLBF, sizeof s_err_buf);
    host_configure_diagnostics(argc, argv);
    // --help prints the options and nothing else: no start-up line, no
    // hand-off to a built product.
    if (cli_wants_help(argc, argv)) {
        print_cli_help(stdout);
        std::fflush(stdout);
        return 0;
    }
    std::fprintf(stderr, "%smain() entered\n", PSX_LOG_HOST);
    std::fflush(stderr);
    launcher_boot_timing_mark("host:main_enter");

    const bool smoke = cli_has_setup_host_smoke(argc, argv);
    if (!smoke) psx_game_codegen_forward_if_built(argc, argv);
    psx_crash_trace_install_handlers();
    launcher_boot_timing_mark("host:crash_handlers");

    int code = 0;
    {
        StartupContext c;
        c.argv0 = argc > 0 ? argv[0] : nullptr;
        g_lnch_argv0 = c.argv0;
        psx_netplay_config_defaults(&c.net);
        psx_netplay_apply_env(&c.net);
        parse_command_line(argc, argv, c.cli, c.net, stderr);
        g_headless = c.cli.headless;
        g_hidden_window = c.cli.hidden_window;
        psx_set_headless(g_headless);
        psx_set_message_box(warning_box);
        c.exe_dir = exe_dir_from_argv(c.argv0);
        c.config_dir = host_config_dir(c.argv0);
        int r;
        if (c.cli.help) {
            print_cli_help(stdout);
            code = 0;
        } else if (smoke) {
            code = run_setup_host_smoke(c.exe_dir, stdout);
        } else if ((r = profile_and_settings(c)) != 0) {
            code = r;
        } else if ((r = launcher_stage(c)) >= 0) {
            code = r;
        } else if ((r = c.overlay_worker.join_and_report(stderr)) >= 0) {
            code = r;
        } else if ((r = disc_stage(c)) >= 0) {
            code = r;
        } else if (!commit_after_launcher(c.sv, c.cli, c.net, c.exe_dir)) {
            code = 1;
        } else if ((r = bios_stage(c)) >= 0) {
            code = r;
        } else {
            CPUState cpu;
            SessionInputs in;
            in.argv0 = c.argv0;
            in.bios = c.bios;
            in.disc = c.mount_disc.string();
            in.sv = &c.sv;
            in.net = &c.net;
            r = host_bring_up(in, &cpu);
            code = r >= 0 ? r : host_run_and_shutdown(&cpu);
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return code;
}
