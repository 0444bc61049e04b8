// After the launcher and the disc stage: the mods against the disc, the
// neutral reset of the mod-driven settings, the plugins, the language and the
// command-line values that win over everything before.
#include "brevian/mods/mod_runtime.h"
#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/xlate/text_xlate.h"

// Puts the settings a mod may drive back to their values without mods. Here -1 stands for "no mod
// chose this", which the later steps of commit_after_launcher test by sign, so 0 stays free as a
// real choice.
void reset_mod_driven_settings() {
    g_mod_controller_mode_override[0] = g_mod_controller_mode_override[1] = -1;
    g_mod_controller_policy[0] = g_mod_controller_policy[1] = ModControllerPresentationPolicy{};
    g_mod_load_wall_multiplier = -1;
    g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = -1;
    g_mod_disc_instant_rate = -1;
    // The sink goes back to its configured value, not to a constant, because
    // apply_mod_load_acceleration may overwrite it.
    g_turbo_audio_sink_enabled = g_turbo_audio_sink_config_enabled;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_loads_enabled = 0;
    g_frame_interpolation_blend = 0;
}

// Turns a mod's load request into the turbo settings. A negative multiplier leaves them alone and
// 0 means uncapped. The audio sink is on only from 2x: a multiplier of 4 gives 1, while 1 and 0
// give 0.
void apply_mod_load_acceleration() {
    if (g_mod_load_wall_multiplier < 0) return;
    g_turbo_loads_enabled = 1;
    g_turbo_load_wall_multiplier = g_mod_load_wall_multiplier;
    g_turbo_load_release_frames = g_mod_load_release_frames;
    g_turbo_audio_sink_enabled = g_mod_load_wall_multiplier >= 2 ? 1 : 0;
    if (g_mod_load_wall_multiplier != 0)
        std::printf("%smod selected %dx load acceleration (%d release frames)\n", PSX_LOG_HOST,
                    g_mod_load_wall_multiplier, g_turbo_load_release_frames);
    else
        std::printf("%smod selected uncapped load acceleration (%d release frames)\n", PSX_LOG_HOST,
                    g_turbo_load_release_frames);
    std::fflush(stdout);
}

// Returns false, after a message on stderr, when the mods cannot be cleared or committed; no
// setting has been touched by then.
bool commit_after_launcher(StartupValues& sv, const CliOptions& cli, const PsxNetplayConfig& net,
                           const fs::path& exe_dir) {
    std::string error;
    if (net.enabled) {
        if (!BrevianV4::mod_runtime_clear_for_netplay(&error)) {
            std::fprintf(stderr, "%scannot clear mods for netplay: %s\n", PSX_LOG_HOST, error.c_str());
            std::fflush(stderr);
            return false;
        }
    } else if (!BrevianV4::mod_runtime_commit(sv.resolved_disc, &error)) {
        std::fprintf(stderr, "%scannot launch with selected mods: %s\n", PSX_LOG_HOST, error.c_str());
        std::fflush(stderr);
        return false;
    }
    // The reset must come before the plugins are activated, or it would wipe out what they choose.
    reset_mod_driven_settings();
    psx_mod_set_crt_preset(0);
    mod_runtime_activate_plugins();
    apply_netplay_local_viewport_aspect(net.enabled);
    for (int p = 0; p < 2; p++)
        if (g_mod_controller_mode_override[p] >= 0) sv.player_mode[p] = g_mod_controller_mode_override[p];
    apply_mod_load_acceleration();
    text_xlate_set_language(sv.resolved_language.c_str());
    if (cli.cli_debug_port >= 0) sv.debug_port = (uint16_t)cli.cli_debug_port;
    if (cli.cli_renderer >= 0) g_video_renderer = cli.cli_renderer;
    if (cli.cli_window_title) sv.window_title = cli.cli_window_title;
    // A card directory from the command line also empties the two single card paths, so that
    // neither survives from an earlier source.
    if (cli.cli_memcard_dir) {
        sv.memcard_dir = cli_dir_under_exe(cli.cli_memcard_dir, exe_dir);
        sv.memcard1_path.clear();
        sv.memcard2_path.clear();
    }
    return true;
}
