// psxtool settings FILE [--save OUT]: the user-settings record as read (its
// parse_error line, then one key=value line per value the file gave; the
// reader's notes on stderr), optionally written back to OUT.
// psxtool controller-key FILE KEY true|false: sets [controller] KEY in a
// title profile by editing its text.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "config_loader.h"
#include "psxtool.h"

namespace {

using BrevianV4::UserSettings;

// The other overloads turn their value into text and end here, so the test of flag and the line
// format exist once.
void out(const char* key, bool flag, const std::string& v) {
    if (flag) std::printf("%s=%s\n", key, v.c_str());
}
// The std::string must be spelled out. A bare "1" or "0" would rather convert from pointer to bool
// than to std::string, and this overload would call itself without end.
void out(const char* key, bool flag, bool v) { out(key, flag, std::string(v ? "1" : "0")); }
void out(const char* key, bool flag, int32_t v) { out(key, flag, std::to_string(v)); }
void out(const char* key, bool flag, const std::filesystem::path& v) { out(key, flag, v.string()); }

// Each value is printed only if its has_ flag is set, so a value the file spelled out can be told
// from one it left to the default, even when the two are equal. Only parse_error is printed
// unconditionally.
void dump(const UserSettings& u) {
    std::printf("parse_error=%d\n", u.parse_error ? 1 : 0);
    out("renderer", u.has_renderer, u.renderer);
    out("supersampling", u.has_supersampling, u.supersampling);
    out("window_width", u.has_window_width, u.window_width);
    out("antialiasing", u.has_antialiasing, u.antialiasing);
    out("texture_filter", u.has_texture_filter, u.texture_filter);
    out("raster", u.has_raster, u.raster);
    out("fmv_filter", u.has_fmv_filter, u.fmv_filter);
    out("geometry_correction", u.has_geometry_correction, u.geometry_correction);
    out("perspective_texturing", u.has_perspective_texturing, u.perspective_texturing);
    out("screen_kind", u.has_screen_kind, u.screen_kind);
    out("scanlines", u.has_scanlines, u.scanlines);
    // Printed directly because out has no floating-point overload, and such a value would be
    // ambiguous between bool and int32_t. %g drops trailing zeros, so 0.50 appears as 0.5.
    if (u.has_scanline_strength) std::printf("scanline_strength=%g\n", u.scanline_strength);
    out("auto_skip_fmv", u.has_auto_skip_fmv, u.auto_skip_fmv);
    out("turbo_loads", u.has_turbo_loads, u.turbo_loads);
    out("fast_boot", u.has_fast_boot, u.fast_boot);
    out("bios_hle", u.has_bios_hle, u.bios_hle);
    out("fullscreen", u.has_fullscreen, u.fullscreen);
    out("low_latency_input", u.has_low_latency_input, u.low_latency_input);
    out("vsync", u.has_vsync, u.vsync);
    out("frame_interpolation", u.has_frame_interpolation, u.frame_interpolation);
    out("frame_interpolation_fps", u.has_frame_interpolation_fps, u.frame_interpolation_fps);
    out("skip_launcher", u.has_skip_launcher, u.skip_launcher);
    out("netplay_player_name", u.has_netplay_player_name, u.netplay_player_name);
    out("netplay_lobby_url", u.has_netplay_lobby_url, u.netplay_lobby_url);
    // Both halves of the ratio hang on one flag, so the two lines appear together or not at all.
    out("aspect_num", u.has_aspect_ratio, u.aspect_num);
    out("aspect_den", u.has_aspect_ratio, u.aspect_den);
    out("adaptive_view", u.has_adaptive_view, u.adaptive_view);
    out("rewind", u.has_rewind, u.rewind);
    out("rewind_depth", u.has_rewind_depth, u.rewind_depth);
    out("rewind_interval", u.has_rewind_interval, u.rewind_interval);
    out("hotkey_pad_rewind", u.has_hotkey_pad_rewind, u.hotkey_pad_rewind);
    out("hotkey_pad_save_state_menu", u.has_hotkey_pad_save_state_menu, u.hotkey_pad_save_state_menu);
    out("hotkey_pad_fast_forward", u.has_hotkey_pad_fast_forward, u.hotkey_pad_fast_forward);
    out("hotkey_pad_fast_forward_toggle", u.has_hotkey_pad_fast_forward_toggle, u.hotkey_pad_fast_forward_toggle);
    out("spu_hq", u.has_spu_hq, u.spu_hq);
    out("audio_freq", u.has_audio_freq, u.audio_freq);
    out("bios_path", u.has_bios_path, u.bios_path);
    out("disc_path", u.has_disc_path, u.disc_path);
    out("disc_index", u.has_disc_index, u.disc_index);
    out("memcard_dir", u.has_memcard_dir, u.memcard_dir);
    out("memcard1_path", u.has_memcard1_path, u.memcard1_path);
    out("memcard2_path", u.has_memcard2_path, u.memcard2_path);
    out("memcard1_enabled", u.has_memcard1_enabled, u.memcard1_enabled);
    out("memcard2_enabled", u.has_memcard2_enabled, u.memcard2_enabled);
    for (int i = 0; i < UserSettings::kMaxControllerPlayers; i++) {
        // The longest key, p_deadzone[N], takes 12 characters around the number plus the
        // terminator, which leaves 11 of the 24 bytes: enough for any 32-bit int. Player numbers
        // in the keys count from 0.
        char key[3][24];
        std::snprintf(key[0], sizeof key[0], "p_device[%d]", i);
        std::snprintf(key[1], sizeof key[1], "p_mode[%d]", i);
        std::snprintf(key[2], sizeof key[2], "p_deadzone[%d]", i);
        out(key[0], u.has_p_device[i], u.p_device[i]);
        out(key[1], u.has_p_mode[i], u.p_mode[i]);
        out(key[2], u.has_p_deadzone[i], u.p_deadzone[i]);
    }
    // This value has its own flag, apart from the p_deadzone entries above, so a file that gives
    // both gets both lines.
    out("deadzone", u.has_deadzone, u.deadzone);
    out("multitap_enabled", u.has_multitap_enabled, u.multitap_enabled);
    out("multitap_analog", u.has_multitap_analog, u.multitap_analog);
    out("language", u.has_language, u.language);
    out("zoravin_timing_mode", u.has_zoravin_timing_mode, u.zoravin_timing_mode);
    out("zoravin_timing_extra_early", u.has_zoravin_timing_extra_early, u.zoravin_timing_extra_early);
    out("zoravin_timing_extra_late", u.has_zoravin_timing_extra_late, u.zoravin_timing_extra_late);
}

}  // namespace

int cmd_settings(int argc, char** argv) {
    const char* save = nullptr;
    // The position is fixed: FILE comes first and --save OUT may only follow it, so either one or
    // three arguments are accepted.
    if (argc == 3 && !std::strcmp(argv[1], "--save"))
        save = argv[2];
    else if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool settings FILE [--save OUT]\n");
        return 2;
    }
    // A record with parse_error set is still dumped and does not change the exit status; a script
    // has to look at the parse_error line.
    const UserSettings u = BrevianV4::load_user_settings(argv[0]);
    // The notes go to stderr so that stdout holds nothing but key=value lines.
    for (const std::string& n : u.notes) std::fprintf(stderr, "%s\n", n.c_str());
    dump(u);
    // The dump is already printed at this point, so a failed write loses only OUT. errno is read
    // straight after the save; a library call put in between could replace the reason.
    if (save && !BrevianV4::save_user_settings(save, u)) {
        std::fprintf(stderr, "psxtool: %s: could not be written: %s\n", save, std::strerror(errno));
        return 1;
    }
    return 0;
}

int cmd_controller_key(int argc, char** argv) {
    // strcmp returns nonzero for a difference, so the third argument is refused when it differs
    // from both words; "TRUE" and "1" are not accepted.
    if (argc != 3 || (std::strcmp(argv[2], "true") && std::strcmp(argv[2], "false"))) {
        std::fprintf(stderr, "usage: psxtool controller-key FILE KEY true|false\n");
        return 2;
    }
    std::string err;
    // Comparing with "true" alone is enough here, since the check above leaves "false" as the only
    // other word.
    if (!BrevianV4::upsert_game_toml_controller_bool(argv[0], argv[1], !std::strcmp(argv[2], "true"), err)) {
        std::fprintf(stderr, "psxtool: [controller] %s was not set: %s\n", argv[1],
                     err.c_str());
        return 1;
    }
    return 0;
}
