// The launcher stage of start-up: SDL for the launcher window, the records
// the host hands it (a snapshot of the running configuration, the game facts
// with the host's callbacks), and what the host does with the answer: the
// user's choices written back into the running configuration, bios.cfg,
// disc.cfg and settings.toml, a relaunch after Generate & rebuild, or the end
// of the program.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/codegen_host/codegen_host.h"
#include "brevian/core/psx_game_codegen.h"
#include "brevian/diag/psx_crash_trace.h"
#include "brevian/host/psx_input.h"
#include "brevian/launcher/launcher_keybinds.h"
#include "brevian/gpu_gl/gl_renderer.h"
#include "brevian/mods/mod_runtime.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/sio/memcard.h"
#include "brevian/sio/sio.h"
#include "host.h"
#include "host_session.h"

// Runs the start-up launcher window and turns its answer into the configuration of the run.
// run_launcher_stage gathers the globals, StartupValues and CliOptions into a UserSettings seed,
// converts that into the C records the window edits, and waits for the window. On Play, write_back
// carries the edited record into the seed, from there into the globals and startup values, and
// last into settings.toml. The seed's BIOS is settled before the records are filled, and the game
// facts follow the settings because their readiness check edits the BIOS path. A result of -1 lets
// start-up go on.
std::string g_hkt_keybinds_path;
std::string g_hkt_config_ini_path;

namespace {

// Null means the built-in routine: recomp_launcher_run_window for the window,
// psx_game_codegen_relaunch_or_exit for the relaunch.
HostLauncherRunFn s_run_window = nullptr;
HostRelaunchFn s_relaunch = nullptr;

// The same numbers as the start values of the g_hotkey_pad globals, so a change belongs in both
// places. They are the fallbacks handed to normalize_hotkey_pad_binding, on the way to the window
// and on the way back.
constexpr int kDefaultPadRewind = 1272, kDefaultPadStateMenu = 2040, kDefaultPadFastForward = 1528,
              kDefaultPadFastForwardToggle = 0;

// Text longer than cap - 1 is cut and the result still ends in a zero. A null target or a zero
// size does nothing, which lets ae_prepare_disc pass on an error buffer its caller left out.
void copy_text(char* dst, size_t cap, const std::string& s) {
    if (!dst || cap == 0) return;
    std::snprintf(dst, cap, "%s", s.c_str());
}

// An empty path and a path that cannot be examined both count as missing.
bool path_exists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(p, ec);
}

// The weakly canonical form, else the absolute one, else the path itself.
fs::path canonical_or_absolute(const fs::path& p) {
    // weakly_canonical resolves links in the part of the path that exists and accepts a missing
    // tail, so a file that is not there yet is no error. ec is reused: fs::absolute clears it on
    // success, so the last test speaks of that call alone.
    std::error_code ec;
    fs::path w = fs::weakly_canonical(p, ec);
    if (!ec) return w;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a;
}

fs::path exe_dir_of(const char* argv0) { return exe_dir_from_argv(argv0 ? argv0 : ""); }

// The worker is optional, so the paths that end the program call this without testing for one.
void join(const LauncherStageIo& io) {
    if (io.join_worker) io.join_worker();
}

// "(USA)", "(Europe)" or "(Japan)" from the serial's prefix; "" otherwise.
std::string region_label_from_id(const std::string& id) {
    // Shorter ids cannot match a prefix. With exactly three characters substr(0, 4) yields those
    // three, so the "LSP" test still works.
    if (id.size() < 3) return "";
    std::string up = id;
    // toupper is undefined for negative values, hence the step through unsigned char. After it
    // "slus-12345" matches "SLUS" and gives "(USA)".
    for (char& ch : up) ch = (char)std::toupper((unsigned char)ch);
    const std::string p4 = up.substr(0, 4), p3 = up.substr(0, 3);
    if (p4 == "SCUS" || p4 == "SLUS" || p3 == "LSP") return "(USA)";
    if (p4 == "SCES" || p4 == "SLES") return "(Europe)";
    if (p4 == "SCPS" || p4 == "SLPS" || p4 == "SLPM") return "(Japan)";
    return "";
}

// The window's source codes: 0 is no device, 1 the keyboard and 2 a gamepad, whether named by a
// general word or by its own id. write_back turns the same codes back into device text.
int launcher_source(const std::string& device) {
    const std::string t = BrevianV4::normalize_launcher_device(device);
    if (t.empty() || t == "none") return 0;
    if (t == "keyboard") return 1;
    return 2;
}

// An empty BIOS registry also counts as a choice, so the user can still name a file when the host
// lists none.
bool bios_choice_supported() { return host_bios_has_selectable() != 0 || host_bios_registry().count == 0; }

// The snapshot of the running configuration the launcher starts from.
BrevianV4::UserSettings make_seed(const LauncherStageIo& io) {
    // A has_ flag marks a field as set, and the saved file is written from this same object later.
    // Fields the window does not edit, such as fast_boot and bios_hle, pass through write_back
    // with the values given here.
    const StartupValues& sv = *io.sv;
    const CliOptions& cli = *io.cli;
    BrevianV4::UserSettings s;
    s.has_renderer = true, s.renderer = g_video_renderer;
    s.has_supersampling = true, s.supersampling = g_video_scale;
    s.has_antialiasing = true, s.antialiasing = g_video_aa;
    s.has_texture_filter = true, s.texture_filter = g_video_texfilter;
    // Flagged only when it differs from 0; write_back sets the flag in either case.
    s.has_raster = g_video_raster != 0, s.raster = g_video_raster;
    s.has_fmv_filter = true, s.fmv_filter = g_video_fmv_filter;
    s.has_geometry_correction = true, s.geometry_correction = g_video_geometry_correction != 0;
    s.has_perspective_texturing = true, s.perspective_texturing = g_video_perspective_texturing != 0;
    s.has_screen_kind = true, s.screen_kind = g_video_screen;
    s.has_scanlines = true, s.scanlines = g_video_scanlines;
    s.has_scanline_strength = true, s.scanline_strength = (double)g_video_scanline_strength;
    // Both are mod-owned: shown, never stored.
    s.auto_skip_fmv = g_auto_skip_fmv != 0;
    s.turbo_loads = g_turbo_loads_enabled != 0;
    s.has_fast_boot = true, s.fast_boot = sv.fast_boot;
    s.has_bios_hle = true, s.bios_hle = sv.bios_hle;
    s.has_fullscreen = true, s.fullscreen = g_fullscreen;
    s.has_frame_interpolation = true, s.frame_interpolation = g_frame_interpolation != 0;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = g_frame_interpolation_fps;
    s.has_aspect_ratio = true, s.aspect_num = g_video_aspect_num, s.aspect_den = g_video_aspect_den;
    s.has_audio_freq = true, s.audio_freq = g_audio_freq;
    s.has_spu_hq = true, s.spu_hq = g_audio_spu_hq;
    s.has_rewind = true, s.rewind = g_rewind_enabled != 0;
    s.has_rewind_depth = true, s.rewind_depth = g_rewind_depth;
    s.has_rewind_interval = true, s.rewind_interval = g_rewind_interval;
    s.has_hotkey_pad_rewind = true, s.hotkey_pad_rewind = g_hotkey_pad_rewind;
    s.has_hotkey_pad_save_state_menu = true, s.hotkey_pad_save_state_menu = g_hotkey_pad_save_state_menu;
    s.has_hotkey_pad_fast_forward = true, s.hotkey_pad_fast_forward = g_hotkey_pad_fast_forward;
    s.has_hotkey_pad_fast_forward_toggle = true, s.hotkey_pad_fast_forward_toggle = g_hotkey_pad_fast_forward_toggle;
    s.has_skip_launcher = true, s.skip_launcher = sv.skip_launcher_setting;
    // The optional texts are flagged only when there is something to carry, so an absent value is
    // not turned into an empty setting.
    if (sv.has_netplay_player_name) s.has_netplay_player_name = true, s.netplay_player_name = sv.netplay_player_name;
    if (!g_lnch_lobby_url.empty()) s.has_netplay_lobby_url = true, s.netplay_lobby_url = g_lnch_lobby_url;
    // Only a BIOS named on the command line enters here. Without one the flag stays unset, which
    // is what makes seed_bios look in bios.cfg.
    if (bios_choice_supported() && cli.bios_explicit && cli.bios_path && *cli.bios_path)
        s.has_bios_path = true, s.bios_path = cli.bios_path;
    if (!sv.resolved_disc.empty()) s.has_disc_path = true, s.disc_path = sv.resolved_disc;
    if (!sv.memcard_dir.empty()) s.has_memcard_dir = true, s.memcard_dir = sv.memcard_dir;
    s.has_memcard1_enabled = true, s.memcard1_enabled = sv.memcard1_enabled;
    s.has_memcard2_enabled = true, s.memcard2_enabled = sv.memcard2_enabled;
    s.has_multitap_enabled = true, s.multitap_enabled = sv.multitap_enabled;
    s.has_multitap_analog = true, s.multitap_analog = sv.multitap_analog;
    if (!sv.memcard1_path.empty()) s.has_memcard1_path = true, s.memcard1_path = sv.memcard1_path;
    if (!sv.memcard2_path.empty()) s.has_memcard2_path = true, s.memcard2_path = sv.memcard2_path;
    s.has_language = true, s.language = sv.resolved_language;
    for (int p = 0; p < 2; p++) {
        s.has_p_device[p] = true, s.p_device[p] = sv.player_device[p];
        s.has_p_mode[p] = true, s.p_mode[p] = sv.player_mode[p];
        s.has_p_deadzone[p] = true, s.p_deadzone[p] = sv.player_deadzone[p];
    }
    // The single dead zone shared by both players follows the first player's value, here and again
    // in write_back.
    s.has_deadzone = true, s.deadzone = sv.player_deadzone[0];
    s.has_window_width = true, s.window_width = g_video_win_w;
    return s;
}

// The seed's BIOS: the argument, else bios.cfg, checked to exist; with
// neither, and no bios.cfg at all, a retail image found near the program.
void seed_bios(BrevianV4::UserSettings& s, const char* argv0) {
    // Where the host offers no BIOS choice, neither bios.cfg nor the search is used, and a path
    // already in the seed is still checked.
    const bool choice = bios_choice_supported();
    if (choice && !s.has_bios_path) {
        const fs::path cached = read_cached_path(argv0, "bios.cfg");
        if (!cached.empty()) s.has_bios_path = true, s.bios_path = cached;
    }
    if (s.has_bios_path) {
        // The stored text may be relative, so it is resolved from the program's place first. A
        // file that is gone is dropped from the seed, so the window does not start from a dead
        // path.
        const fs::path r = resolve_bios_path(s.bios_path.string().c_str(), argv0);
        if (path_exists(r)) {
            s.bios_path = canonical_or_absolute(r);
        } else {
            s.has_bios_path = false;
            s.bios_path.clear();
        }
    }
    if (choice && !s.has_bios_path) {
        std::error_code ec;
        // symlink_status does not follow links, so even a dangling bios.cfg counts as present. A
        // bios.cfg that names a missing file therefore stops the search: an image is adopted only
        // where no choice was ever recorded.
        const bool cfg_missing =
            fs::symlink_status(sidecar_cfg_path(argv0, "bios.cfg"), ec).type() == fs::file_type::not_found;
        if (cfg_missing) {
            const fs::path found = discover_retail_bios_near(argv0);
            if (!found.empty()) {
                s.has_bios_path = true;
                s.bios_path = found;
                // Recorded at once, before the window opens, so the adopted image is remembered
                // even if the user closes the launcher.
                write_cached_path(argv0, "bios.cfg", found);
                std::fprintf(stderr, "%ssetup adopted retail BIOS %s\n", PSX_LOG_HOST, found.c_str());
                std::fflush(stderr);
            }
        }
    }
}

// Owns the text behind the C records. gi holds raw pointers into name, region, disc_texts, discs
// and language_labels, so none of these may change, and the object may not be copied or moved,
// between fill_game_info and the return of the window.
struct Records {
    RecompLauncherCSettings ls;
    RecompLauncherCGameInfo gi;
    std::string name, region;
    std::vector<std::string> disc_texts;
    std::vector<RecompLauncherCDisc> discs;
    std::vector<const char*> language_labels;
    std::string initial_disc, title;
};

// Converts the seed into the window's units and ranges. Several fields are shifted or rounded
// here, and write_back must undo the same step, so the two are changed together.
void fill_settings(RecompLauncherCSettings& ls, const BrevianV4::UserSettings& s, const StartupValues& sv) {
    std::memset(&ls, 0, sizeof ls);
    ls.output_method = 2;
    // The width in steps of 320, held between 1 and 4: 960 gives 3, 640 gives 2, 500 gives 1, and
    // so does a width of 0. From 1280 upwards it stays 4.
    ls.window_scale = g_video_win_w >= 1280 ? 4 : (g_video_win_w / 320 >= 2 ? g_video_win_w / 320 : 1);
    ls.fullscreen = s.fullscreen;
    ls.ignore_aspect = 0;
    ls.linear_filter = s.texture_filter != 0;
    const bool wide = s.aspect_num == 16 && s.aspect_den == 9;
    ls.widescreen = ls.widescreen_hud = wide;
    ls.enable_audio = 1;
    ls.audio_freq = s.audio_freq;
    ls.volume = host_volume_get();
    for (int p = 0; p < 2; p++) {
        const std::string& dev = sv.player_device[p];
        ls.player_src[p] = launcher_source(dev);
        // Raw stick units, where 32767 is full travel, become a rounded percentage. 15 percent is
        // stored as 4915; (491500 + 16383) / 32767 gives 15 again. Without the added half it would
        // give 14, and the value would sink by one with each pass through the launcher.
        ls.deadzone[p] = (int)(((long long)sv.player_deadzone[p] * 100 + 16383) / 32767);
        ls.pad_mode[p] = sv.player_mode[p];
        // Only text that names one particular gamepad is passed as an id. The general words leave
        // the id empty, and write_back then keeps the configured word.
        if (ls.player_src[p] == 2 && !dev.empty() && dev != "auto" && dev != "gamepad" && dev != "controller")
            copy_text(ls.player_gamepad_guid[p], sizeof ls.player_gamepad_guid[p], dev);
    }
    ls.skip_launcher = s.skip_launcher;
    if (sv.has_netplay_player_name)
        copy_text(ls.netplay_player_name, sizeof ls.netplay_player_name, sv.netplay_player_name);
    // The ratio is compared by cross-multiplying, so 21:9 matches (189 on both sides) and so does
    // its reduced form 7:3 (63 on both sides). 16:9 must be given as exactly those two numbers;
    // other ratios show as index 0, which is 4:3.
    ls.aspect_index = (long long)s.aspect_num * 9 == (long long)s.aspect_den * 21 ? 2 : wide ? 1 : 0;
    ls.window_width = s.window_width;
    // The highest renderer number on offer: 2 is Vulkan, 1 OpenGL, 0 software. A number outside
    // the range falls back to OpenGL, so a saved Vulkan choice is shown as OpenGL where Vulkan is
    // not offered.
    const int top = sv.vulkan_offered ? 2 : 1;
    int r = s.renderer;
    if (r < 0 || r > top) r = 1;
    // Software is kept only when the user's own settings named a renderer; a 0 from elsewhere
    // becomes OpenGL.
    if (r == 0 && !sv.user_settings_has_renderer) r = 1;
    ls.renderer = r;
    ls.supersampling = s.supersampling;
    ls.antialiasing = s.antialiasing;
    ls.texture_filter = s.texture_filter;
    ls.raster = s.raster == 1 ? 1 : 0;
    // The window counts these filters from 1: stored 0 to 3 become 1 to 4, and anything else
    // becomes 1. write_back subtracts the 1 again.
    ls.fmv_filter = s.fmv_filter >= 0 && s.fmv_filter <= 3 ? s.fmv_filter + 1 : 1;
    ls.geometry_correction = s.geometry_correction;
    ls.perspective_texturing = s.perspective_texturing;
    ls.screen_kind = s.screen_kind;
    ls.frame_interp = s.frame_interpolation;
    ls.frame_interp_fps = s.frame_interpolation_fps;
    ls.spu_hq = s.spu_hq;
    ls.rewind_enabled = s.rewind;
    // Zero or less is no usable depth or interval, so the start values 50 and 15 stand in, as they
    // do on the way back.
    ls.rewind_depth = s.rewind_depth > 0 ? s.rewind_depth : 50;
    ls.rewind_interval = s.rewind_interval > 0 ? s.rewind_interval : 15;
    // The four slots follow the order of the kAssist labels in fill_game_info; reordering one
    // without the other would put a binding under the wrong name.
    ls.assist_pad_bind[0] = normalize_hotkey_pad_binding(s.hotkey_pad_rewind, kDefaultPadRewind);
    ls.assist_pad_bind[1] = normalize_hotkey_pad_binding(s.hotkey_pad_save_state_menu, kDefaultPadStateMenu);
    ls.assist_pad_bind[2] = normalize_hotkey_pad_binding(s.hotkey_pad_fast_forward, kDefaultPadFastForward);
    ls.assist_pad_bind[3] =
        normalize_hotkey_pad_binding(s.hotkey_pad_fast_forward_toggle, kDefaultPadFastForwardToggle);
    ls.auto_skip_fmv = s.auto_skip_fmv;
    ls.turbo_loads = s.turbo_loads;
    ls.language_index = 0;
    // The window works with positions, the configuration with codes. A code that is not in the
    // menu leaves the index at 0, the first entry.
    for (size_t i = 0; i < sv.lang_menu_options.size(); i++)
        if (sv.lang_menu_options[i].code == sv.resolved_language) {
            ls.language_index = (int)i;
            break;
        }
    if (s.has_bios_path) copy_text(ls.bios_path, sizeof ls.bios_path, s.bios_path.string());
    for (int c = 0; c < 2; c++) {
        const bool set = c == 0 ? s.has_memcard1_path : s.has_memcard2_path;
        const fs::path& card = c == 0 ? s.memcard1_path : s.memcard2_path;
        // A card without a path of its own is shown as card1.mcd or card2.mcd in the memory card
        // folder. write_back then receives that text and stores it as an explicit path.
        const fs::path path = set ? card : sv.memcard_dir / (c == 0 ? "card1.mcd" : "card2.mcd");
        copy_text(ls.memcard_path[c], sizeof ls.memcard_path[c], path.string());
        // Off is -1, not 0; write_back tests for values above 0.
        ls.memcard_enabled[c] = (c == 0 ? sv.memcard1_enabled : sv.memcard2_enabled) ? 1 : -1;
    }
    ls.disc_index = sv.selected_disc_index;
    ls.multitap_enabled = s.multitap_enabled;
    ls.multitap_analog = s.multitap_analog;
}

// Edits the record as well as answering. A BIOS that verifies is replaced by its full path; one
// that fails is cleared, so the window does not offer it as the current choice, and a second check
// decides whether the host is ready without it.
bool bios_ready_check(RecompLauncherCSettings& ls, const char* argv0) {
    RecompLauncherCBiosVerify v{};
    if (ls.bios_path[0]) {
        if (ae_bios_verify(ls.bios_path, &v) == 1 && v.ok) {
            const fs::path r = resolve_bios_path(ls.bios_path, argv0);
            if (path_exists(r)) copy_text(ls.bios_path, sizeof ls.bios_path, canonical_or_absolute(r).string());
            return true;
        }
        ls.bios_path[0] = '\0';
    }
    // Emptied so that nothing the first check filled in can count for the second.
    v = {};
    return ae_bios_verify("", &v) == 1 && v.ok;
}

// Clears the initial disc unless the image opens and has a header, so the window is not handed an
// unusable path. The other results of the validation are not asked here, so a disc can count as
// ready whatever they say.
bool disc_ready_check(std::string& initial, const std::string& game_id) {
    if (!initial.empty() && path_exists(initial)) {
        const DiscValidation dv = validate_disc_image(initial, game_id);
        if (dv.opened && dv.has_header) return true;
    }
    initial.clear();
    return false;
}

// Must run after fill_settings, because the BIOS check at the end reads and changes r.ls. The
// pointers placed in gi refer to r, to the startup values or to static text, and those must
// outlive the window.
void fill_game_info(Records& r, const LauncherStageIo& io, const fs::path& exe_dir) {
    const StartupValues& sv = *io.sv;
    RecompLauncherCGameInfo& gi = r.gi;
    std::memset(&gi, 0, sizeof gi);
    // Facts for the callbacks, which get no pointer to the stage: ae_prepare_disc, for one, finds
    // the program's folder through g_lnch_argv0. They are set before the readiness checks below
    // run.
    g_lnch_expected_serial = sv.game_id;
    g_lnch_expected_crc = sv.game_disc_crc;
    g_lnch_has_crc = sv.game_has_disc_crc;
    g_lnch_argv0 = io.argv0;
    // A single-disc game gets no list, and gi.discs stays null with a count of 0.
    if (sv.game_discs.size() >= 2) {
        for (const fs::path& d : sv.game_discs) r.disc_texts.push_back(normalize_disc_path_for_launch(d).string());
        // A second loop, run once disc_texts has its final size: a vector that grows moves its
        // strings, and a pointer taken in the first loop could be left dangling. Discs are
        // numbered from 1.
        for (size_t i = 0; i < r.disc_texts.size(); i++)
            r.discs.push_back(RecompLauncherCDisc{(int)i + 1, nullptr, r.disc_texts[i].c_str()});
    }
    r.name = sv.game_name;
    // An absent text is passed as null, not as an empty string; region and the two ini paths
    // follow the same rule.
    gi.name = r.name.empty() ? nullptr : r.name.c_str();
    // The configured region wins; the serial is used only when there is none.
    r.region = !sv.game_region.empty() ? sv.game_region : region_label_from_id(sv.game_id);
    gi.region = r.region.empty() ? nullptr : r.region.c_str();

    gi.theme = "psx";
    gi.platform = "PLAYSTATION";
    gi.rom_noun = "Disc";
    // The broad switches come first. pad_mode_selectable, has_bios and has_turbo_loads get their
    // final values further down, so those later lines must stay after these.
    gi.pad_mode_supported = gi.pad_mode_selectable = gi.has_window_size = gi.has_renderer = 1;
    gi.has_supersampling = gi.has_antialiasing = gi.has_texture_filter = gi.has_screen_kind = 1;
    gi.has_fmv_filter = gi.has_spu_hq = gi.has_turbo_loads = gi.has_bios = gi.has_deadzone_pct = gi.has_vsync = 1;
    gi.has_raster = 1;

    gi.keybinds_path = g_hkt_keybinds_path.empty() ? nullptr : g_hkt_keybinds_path.c_str();
    gi.config_path = g_hkt_config_ini_path.empty() ? nullptr : g_hkt_config_ini_path.c_str();
    gi.hashes.num_known_sha256 = 0;
    gi.num_players = sv.game_players;
    gi.sram_path = nullptr;
    gi.has_bios = host_bios_has_selectable();
    gi.pad_mode_selectable = !sv.ctrl_lock_mode;
    // One locked mode is shown for both players, the first player's; write_back still applies each
    // player's own.
    gi.locked_pad_mode = sv.ctrl_locked_mode[0];
    gi.lock_device = sv.ctrl_lock_device;
    gi.aspect_mask = 0;
    // Static, because gi keeps the pointer after this function returns. The position is the
    // renderer number, so Vulkan has to be last: a count of 2 hides it without shifting the
    // others.
    static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)", "Vulkan"};
    gi.renderer_labels = kRenderers;
    gi.num_renderers = sv.vulkan_offered ? 3 : 2;
    gi.settings_bindings = 1;
    static const char* const kAssist[] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
    gi.assist_binding_labels = kAssist;
    gi.assist_binding_count = 4;
    gi.has_skip_fmv = 0;
    gi.has_turbo_loads = 0;
    gi.has_geometry_precision = 1;
    gi.has_rewind_depth = 0;  // this build has no rewind: its settings are not offered
    // The labels are borrowed from sv.lang_menu_options, whose entries must not change while the
    // window is open. Their order is what language_index refers to.
    for (const auto& o : sv.lang_menu_options) r.language_labels.push_back(o.label.c_str());
    gi.language_labels = r.language_labels.empty() ? nullptr : r.language_labels.data();
    gi.num_languages = (int)r.language_labels.size();
    gi.disc_verify = ae_disc_verify;
    gi.memcard_inspect = ae_memcard_inspect;
    gi.bios_verify = ae_bios_verify;
    gi.mods = BrevianV4::mod_runtime_launcher_provider();
    gi.window_icon_path = psx_window_icon_path(g_lnch_argv0);
    gi.netplay_supported = 0;
    gi.netplay = nullptr;
    gi.resume_netplay_room = 0;
    gi.resume_netplay_endpoint = nullptr;

    gi.discs = r.discs.empty() ? nullptr : r.discs.data();
    gi.num_discs = (int)r.discs.size();

    // Conversion is offered only where the script is found in the program's folder or a folder
    // above it; otherwise the callback is not set here.
    if (!find_upward(exe_dir, "tools/prepare_disc.py").empty()) {
        gi.prepare_disc = ae_prepare_disc;
        gi.prepare_disc_label = "Convert 2448-byte dump\xE2\x80\xA6";
        gi.prepare_disc_note =
            "If you have a 2448-byte/sector Vesk ISO dump, convert it to a MODE2/2352 .bin/.cue under vesk/ (same as "
            "tools/prepare_disc.py).";
    }

    // Both checks run before their answers are combined. Written as one && expression, a missing
    // BIOS would skip the disc check, and an unusable initial disc would reach the window
    // uncleared.
    const bool bios_ready = bios_ready_check(r.ls, io.argv0);
    const bool disc_ready = disc_ready_check(r.initial_disc, sv.game_id);
    gi.needs_setup = bios_ready && disc_ready ? 0 : 1;

    // Called once the other facts stand, since it works on the whole record. With a setup wizard
    // the BIOS row is shown even when the host has no selectable BIOS.
    psx_game_codegen_setup_apply(&gi);
    if (gi.setup_wizard_supported) gi.has_bios = 1;
}

// The netplay start the lobby filled in (this program offers no lobby, so
// the launcher never sets it).
void apply_netplay_launch(const RecompLauncherCNetplayLaunch& nl, const StartupValues& sv, PsxNetplayConfig& net) {
    net.enabled = 1;
    net.local_slot = nl.local_slot;
    net.input_player = nl.input_player;
    net.session_id = nl.session_id;
    net.input_delay = nl.input_delay;
    net.input_prediction = nl.input_prediction;
    net.player_count = nl.player_count;
    net.occupied_mask = nl.occupied_mask;
    net.spectator = nl.is_spectator != 0;
    net.spectator_wire_slot = nl.spectator_wire_slot;
    net.force_input_relay = nl.force_input_relay != 0;
    net.force_turn = nl.force_turn != 0;
    net.rollback = nl.rollback != 0;
    net.guest_memcard = nl.guest_memcard != 0;
    net.host_spectates = nl.host_spectates != 0;
    net.port_map_valid = nl.slot_port_valid != 0;
    // -1 marks a slot without a port. The launcher's map is read for slots 0 to 8 only; further
    // slots get -1 even when the map is valid.
    for (int i = 0; i < PSX_NETPLAY_MAX_SLOTS; i++)
        net.port_of_slot[i] = net.port_map_valid && i < 9 ? nl.slot_port[i] : -1;
    // The first number above 1 wins: the players, then the lobby's slots, else the game's own
    // player count but at least 2. It is raised to include the local slot, then capped at 2, or 3
    // when the host spectates. Two players with local slot 2 and a spectating host give 3; four
    // players without one give 2.
    int slots = nl.player_count > 1 ? nl.player_count : nl.max_slots > 1 ? nl.max_slots : std::max(sv.game_players, 2);
    if (nl.local_slot >= slots) slots = nl.local_slot + 1;
    slots = std::min(slots, net.host_spectates ? 3 : 2);
    net.slot_count = slots;
    if (net.player_count <= 0) net.player_count = slots;
    // The length is bounded to 63, so a field that fills its space without an ending zero is not
    // read past that point.
    copy_text(net.bind_hostport, sizeof net.bind_hostport, std::string(nl.bind_hostport, strnlen(nl.bind_hostport, 63)));
    copy_text(net.peer_hostport, sizeof net.peer_hostport, std::string(nl.peer_hostport, strnlen(nl.peer_hostport, 63)));
    g_netplay_from_lobby = true;
    std::printf("%slauncher netplay slot=%d slots=%d mask=0x%x bind=%s peer=%s session=%u\n", PSX_LOG_HOST,
                net.local_slot, net.slot_count, net.occupied_mask, net.bind_hostport, net.peer_hostport,
                net.session_id);
    std::fflush(stdout);
}

// The keys of settings.toml the launcher does not show: kept as the file has
// them, so a Play does not drop them.
void keep_unshown_keys(BrevianV4::UserSettings& s, const fs::path& settings_path) {
    // Has to run before the save, which writes the file these values come from. A file that cannot
    // be read or parsed adds nothing, and the save then goes ahead with what s already holds.
    const BrevianV4::UserSettings old = BrevianV4::load_user_settings(settings_path);
    if (old.read_error || old.parse_error) return;
    if (old.has_low_latency_input) s.has_low_latency_input = true, s.low_latency_input = old.low_latency_input;
    if (old.has_vsync) s.has_vsync = true, s.vsync = old.vsync;
    if (old.has_adaptive_view) s.has_adaptive_view = true, s.adaptive_view = old.adaptive_view;
    if (old.has_zoravin_timing_mode) s.has_zoravin_timing_mode = true, s.zoravin_timing_mode = old.zoravin_timing_mode;
    if (old.has_zoravin_timing_extra_early)
        s.has_zoravin_timing_extra_early = true, s.zoravin_timing_extra_early = old.zoravin_timing_extra_early;
    if (old.has_zoravin_timing_extra_late)
        s.has_zoravin_timing_extra_late = true, s.zoravin_timing_extra_late = old.zoravin_timing_extra_late;
}

// Takes the window's answer through three stages: the record into s, s into the globals and
// startup values, and s into settings.toml. s arrives as the seed, so what the window left blank
// keeps its earlier value. Failed writes of the game's file or settings.toml are logged and the
// run goes on.
void write_back(const LauncherStageIo& io, BrevianV4::UserSettings& s, const RecompLauncherCSettings& ls,
                const char* out_disc, const fs::path& config_dir) {
    StartupValues& sv = *io.sv;
    CliOptions& cli = *io.cli;
    // True when both players are locked to digital pads. The multitap then stays digital, and the
    // game's own configuration file is left alone.
    const bool all_digital = sv.ctrl_lock_mode && sv.ctrl_locked_mode[0] == BrevianV4::PAD_MODE_DIGITAL &&
                             sv.ctrl_locked_mode[1] == BrevianV4::PAD_MODE_DIGITAL;

    s.has_netplay_player_name = true;
    s.netplay_player_name = std::string(ls.netplay_player_name, strnlen(ls.netplay_player_name, 63));
    // With no disc picked, the seed's disc stands.
    if (out_disc[0]) s.has_disc_path = true, s.disc_path = out_disc;
    // The position is stored only for a game with several discs; 0 or less means the window gave
    // none.
    if (sv.game_discs.size() >= 2 && ls.disc_index > 0) {
        s.has_disc_index = true;
        s.disc_index = ls.disc_index;
        sv.selected_disc_index = ls.disc_index;
    }
    s.has_fullscreen = true, s.fullscreen = ls.fullscreen;
    s.has_skip_launcher = true, s.skip_launcher = ls.skip_launcher != 0;
    s.has_aspect_ratio = true;
    // The reverse of the index made in fill_settings. A ratio that had no entry of its own was
    // shown as 4:3 and is stored as 4:3 from here on.
    if (ls.aspect_index == 2) s.aspect_num = 21, s.aspect_den = 9;
    else if (ls.aspect_index == 1) s.aspect_num = 16, s.aspect_den = 9;
    else s.aspect_num = 4, s.aspect_den = 3;
    s.has_texture_filter = true, s.texture_filter = ls.texture_filter ? 1 : 0;
    s.has_raster = true, s.raster = ls.raster == 1 ? 1 : 0;
    // Back to counting from 0: 1 to 4 become 0 to 3, anything else 0.
    s.has_fmv_filter = true, s.fmv_filter = ls.fmv_filter >= 1 && ls.fmv_filter <= 4 ? ls.fmv_filter - 1 : 0;
    for (int p = 0; p < 2; p++) {
        std::string dev;
        if (ls.player_src[p] == 0) {
            dev = "none";
        } else if (ls.player_src[p] == 1) {
            dev = "keyboard";
        } else {
            // An id wins over the general words. Without one, a player who already had a gamepad
            // setting keeps it, so "auto" stays "auto", while one who comes from no device or the
            // keyboard gets "gamepad".
            const std::string guid(ls.player_gamepad_guid[p], strnlen(ls.player_gamepad_guid[p], 39));
            const std::string cur = BrevianV4::normalize_launcher_device(sv.player_device[p]);
            if (!guid.empty()) dev = guid;
            else if (cur.empty() || cur == "none" || cur == "keyboard") dev = "gamepad";
            else dev = sv.player_device[p];
        }
        int mode = ls.pad_mode[p];
        // A mod's override ranks above the game's lock, and the lock above the user's choice. The
        // result is saved too, so settings.toml holds the mode in force.
        if (g_mod_controller_mode_override[p] >= 0) mode = g_mod_controller_mode_override[p];
        else if (sv.ctrl_lock_mode) mode = sv.ctrl_locked_mode[p];
        // Percent back to raw units, rounded down: 15 gives 4915 and 100 gives 32767.
        const int raw = (int)((long long)ls.deadzone[p] * 32767 / 100);
        sv.player_device[p] = dev;
        sv.player_mode[p] = mode;
        sv.player_deadzone[p] = raw;
        s.has_p_device[p] = true, s.p_device[p] = dev;
        s.has_p_mode[p] = true, s.p_mode[p] = mode;
        s.has_p_deadzone[p] = true, s.p_deadzone[p] = raw;
    }
    s.has_deadzone = true, s.deadzone = sv.player_deadzone[0];
    s.has_window_width = true, s.window_width = ls.window_width;
    s.has_renderer = true, s.renderer = ls.renderer;
    s.has_supersampling = true, s.supersampling = ls.supersampling;
    s.has_antialiasing = true, s.antialiasing = ls.antialiasing != 0;
    s.has_geometry_correction = true, s.geometry_correction = ls.geometry_correction != 0;
    s.has_perspective_texturing = true, s.perspective_texturing = ls.perspective_texturing != 0;
    s.has_frame_interpolation = true, s.frame_interpolation = ls.frame_interp != 0;
    s.has_spu_hq = true, s.spu_hq = ls.spu_hq != 0;
    s.has_rewind = true, s.rewind = ls.rewind_enabled != 0;
    s.has_screen_kind = true, s.screen_kind = ls.screen_kind;
    s.has_frame_interpolation_fps = true, s.frame_interpolation_fps = ls.frame_interp_fps;
    s.has_audio_freq = true, s.audio_freq = ls.audio_freq;
    s.has_rewind_depth = true, s.rewind_depth = ls.rewind_depth > 0 ? ls.rewind_depth : 50;
    s.has_rewind_interval = true, s.rewind_interval = ls.rewind_interval > 0 ? ls.rewind_interval : 15;
    s.has_hotkey_pad_rewind = true;
    s.hotkey_pad_rewind = normalize_hotkey_pad_binding(ls.assist_pad_bind[0], kDefaultPadRewind);
    s.has_hotkey_pad_save_state_menu = true;
    s.hotkey_pad_save_state_menu = normalize_hotkey_pad_binding(ls.assist_pad_bind[1], kDefaultPadStateMenu);
    s.has_hotkey_pad_fast_forward = true;
    s.hotkey_pad_fast_forward = normalize_hotkey_pad_binding(ls.assist_pad_bind[2], kDefaultPadFastForward);
    s.has_hotkey_pad_fast_forward_toggle = true;
    s.hotkey_pad_fast_forward_toggle =
        normalize_hotkey_pad_binding(ls.assist_pad_bind[3], kDefaultPadFastForwardToggle);
    // These belong to mods: the flags are cleared so that the values are not saved, and the
    // matching globals are set to 0 further down whatever the window returned.
    s.has_auto_skip_fmv = false, s.auto_skip_fmv = ls.auto_skip_fmv != 0;
    s.has_turbo_loads = false, s.turbo_loads = ls.turbo_loads != 0;
    const std::string bios_text(ls.bios_path, strnlen(ls.bios_path, sizeof ls.bios_path - 1));
    if (bios_choice_supported() && !bios_text.empty()) {
        const fs::path r = resolve_bios_path(bios_text.c_str(), io.argv0);
        s.has_bios_path = true;
        // A path that does not resolve is kept as typed, not replaced by the built-in image.
        s.bios_path = path_exists(r) ? canonical_or_absolute(r) : fs::path(bios_text);
    } else {
        s.has_bios_path = false;
        s.bios_path.clear();
    }
    s.has_memcard1_enabled = true, s.memcard1_enabled = ls.memcard_enabled[0] > 0;
    s.has_memcard2_enabled = true, s.memcard2_enabled = ls.memcard_enabled[1] > 0;
    s.has_multitap_enabled = true, s.multitap_enabled = ls.multitap_enabled != 0;
    s.has_multitap_analog = true, s.multitap_analog = ls.multitap_analog != 0 && !all_digital;
    for (int c = 0; c < 2; c++) {
        const std::string card(ls.memcard_path[c], strnlen(ls.memcard_path[c], sizeof ls.memcard_path[c] - 1));
        // An empty card path means no change, so the path from the seed survives.
        if (card.empty()) continue;
        (c == 0 ? s.has_memcard1_path : s.has_memcard2_path) = true;
        (c == 0 ? s.memcard1_path : s.memcard2_path) = card;
    }
    // The sign is tested before the cast, since a negative index would become a huge size. An
    // index outside the menu leaves the language as it was.
    if (ls.language_index >= 0 && (size_t)ls.language_index < sv.lang_menu_options.size())
        s.has_language = true, s.language = sv.lang_menu_options[(size_t)ls.language_index].code;

    // The volume has no place in s; it goes straight to the host here.
    host_volume_set(ls.volume);
    sio_set_multitap_analog(s.multitap_analog ? 1 : 0);
    // The game's own configuration file also records this choice. It gets the window's answer,
    // which equals the stored one here because the all-digital case is excluded.
    if (io.game_config_path && !io.game_config_path->empty() && !all_digital) {
        std::string err;
        if (!BrevianV4::upsert_game_toml_controller_bool(*io.game_config_path, "multitap_analog",
                                                         ls.multitap_analog != 0, err)) {
            std::fprintf(stderr, "%s%s\n", PSX_LOG_HOST, err.c_str());
            std::fflush(stderr);
        }
    }
    // Offline play uses one or two pads, whatever player count the game gives: 0 becomes 1 and 4
    // becomes 2.
    g_offline_pad_count = std::clamp(sv.game_players, 1, 2);

    // The flag is cleared on the other path, so an earlier lobby start does not carry over into
    // this run.
    if (ls.netplay_launch.enabled && io.net) apply_netplay_launch(ls.netplay_launch, sv, *io.net);
    else g_netplay_from_lobby = false;

    // The running configuration.
    g_video_renderer = s.renderer;
    g_video_scale = s.supersampling;
    g_video_aa = s.antialiasing;
    g_video_texfilter = s.texture_filter;
    g_video_raster = s.raster;
    g_video_fmv_filter = s.fmv_filter;
    g_video_geometry_correction = s.geometry_correction;
    g_video_perspective_texturing = s.perspective_texturing;
    g_video_screen = s.screen_kind;
    if (s.has_scanlines) g_video_scanlines = s.scanlines;
    if (s.has_scanline_strength) g_video_scanline_strength = (float)s.scanline_strength;
    // The renderer is told directly as well, after both globals have their new values.
    gl_renderer_set_scanlines(g_video_scanlines ? 1 : 0, g_video_scanline_strength);
    g_auto_skip_fmv = 0;
    g_turbo_loads_enabled = 0;
    sv.fast_boot = s.fast_boot;
    sv.bios_hle = s.bios_hle;
    g_fullscreen = s.fullscreen;
    g_frame_interpolation = s.frame_interpolation;
    g_frame_interpolation_fps = s.frame_interpolation_fps;
    g_video_aspect_num = s.aspect_num;
    g_video_aspect_den = s.aspect_den;
    g_audio_freq = s.audio_freq;
    g_audio_spu_hq = s.spu_hq;
    g_rewind_enabled = s.has_rewind ? s.rewind : 0;
    g_rewind_depth = s.has_rewind_depth && s.rewind_depth > 0 ? s.rewind_depth : 50;
    g_rewind_interval = s.has_rewind_interval && s.rewind_interval > 0 ? s.rewind_interval : 15;
    g_hotkey_pad_rewind = s.has_hotkey_pad_rewind ? s.hotkey_pad_rewind : kDefaultPadRewind;
    g_hotkey_pad_save_state_menu = s.has_hotkey_pad_save_state_menu ? s.hotkey_pad_save_state_menu : kDefaultPadStateMenu;
    g_hotkey_pad_fast_forward = s.has_hotkey_pad_fast_forward ? s.hotkey_pad_fast_forward : kDefaultPadFastForward;
    g_hotkey_pad_fast_forward_toggle =
        s.has_hotkey_pad_fast_forward_toggle ? s.hotkey_pad_fast_forward_toggle : kDefaultPadFastForwardToggle;

    // BIOS: the chosen file, else the built-in image; bios.cfg follows.
    if (s.has_bios_path) {
        // cli.bios_path is a bare pointer, so the text lives in sv.settings_bios_storage. Changing
        // that string later would leave the pointer dangling.
        sv.settings_bios_storage = s.bios_path.string();
        cli.bios_path = sv.settings_bios_storage.c_str();
        cli.bios_explicit = true;
        write_cached_path(io.argv0, "bios.cfg", s.bios_path);
    } else {
        // The built-in image is not marked explicit, so make_seed would not mistake it for the
        // user's own choice.
        cli.bios_path = "bios/openbios.bin";
        cli.bios_explicit = false;
        write_cached_path(io.argv0, "bios.cfg", fs::path());
    }
    if (s.has_disc_path && !s.disc_path.empty()) {
        // The launch form of the path goes to the settings, the running configuration and disc.cfg
        // alike, so the three name the same file.
        const fs::path mount = normalize_disc_path_for_launch(s.disc_path);
        s.disc_path = mount;
        sv.resolved_disc = mount;
        write_cached_path(io.argv0, "disc.cfg", mount);
    }

    if (s.has_memcard1_enabled) sv.memcard1_enabled = s.memcard1_enabled;
    if (s.has_memcard2_enabled) sv.memcard2_enabled = s.memcard2_enabled;
    if (s.has_memcard1_path) sv.memcard1_path = s.memcard1_path;
    if (s.has_memcard2_path) sv.memcard2_path = s.memcard2_path;
    if (s.has_language) sv.resolved_language = s.language;
    for (int p = 0; p < 2; p++) {
        if (s.has_p_device[p]) sv.player_device[p] = s.p_device[p];
        if (s.has_p_mode[p]) sv.player_mode[p] = s.p_mode[p];
        if (s.has_p_deadzone[p]) sv.player_deadzone[p] = s.p_deadzone[p];
    }
    // The shared dead zone is kept beside the two per-player values and equals the first player's.
    if (s.has_deadzone) sv.resolved_deadzone = s.deadzone;
    g_video_win_w = s.window_width;
    sv.multitap_enabled = s.multitap_enabled;
    sv.multitap_analog = s.multitap_analog;

    const fs::path settings_path = config_dir / "settings.toml";
    // The last change to s before the save; these keys would otherwise be missing from the new
    // file.
    keep_unshown_keys(s, settings_path);
    // Cleared so that an old error is not blamed for this failure. If the save fails without
    // setting errno, a general input/output error is printed.
    errno = 0;
    if (!BrevianV4::save_user_settings(settings_path, s)) {
        std::fprintf(stderr, "%scannot write %s: %s\n", PSX_LOG_HOST, settings_path.c_str(),
                     std::strerror(errno ? errno : EIO));
        std::fflush(stderr);
    }
}

}  // namespace

// Replaces the window and the relaunch for the process. Either may be null, which selects the
// built-in routine for that one.
void host_set_launcher_runner(HostLauncherRunFn run_window, HostRelaunchFn relaunch) {
    s_run_window = run_window;
    s_relaunch = relaunch;
}

// A launcher callback that answers 1 for success and 0 for failure, while memcard_summary_path
// answers 0 for success. out is left untouched on failure.
int ae_memcard_inspect(const char* path, RecompLauncherCMemcard* out) {
    if (!path || !*path || !out) return 0;
    MemcardSummary sum{};
    if (memcard_summary_path(path, &sum) != 0) return 0;
    std::memset(out, 0, sizeof *out);
    out->valid = sum.valid;
    out->used_blocks = sum.used_blocks;
    // The length is that of the target array, so the summary's array must be at least as large.
    std::memcpy(out->block_used, sum.block_used, sizeof out->block_used);
    return 1;
}

// Converts a dump by running the Python script and waiting for it. It returns 1 with the new path
// in out_path, or 0 with a reason in err. out_path is emptied first, so a failure past the
// argument check leaves no old path behind.
int ae_prepare_disc(const char* source, char* out_path, size_t out_cap, char* err, size_t err_cap) {
    if (!source || !*source || !out_path || out_cap == 0) return 0;
    out_path[0] = '\0';
    if (err && err_cap) err[0] = '\0';
    auto fail = [&](const std::string& text) {
        copy_text(err, err_cap, text);
        return 0;
    };
    uint64_t size = 0;
    std::string why;
    if (!psx::stat_regular_file(source, &size, why)) return fail("Source dump not found.");
    // Looked up afresh, from the argv0 that fill_game_info stored; before that call the global is
    // null and the executable's own path has to serve.
    const fs::path root = find_upward(exe_dir_of(g_lnch_argv0), "tools/prepare_disc.py");
    if (root.empty()) return fail("tools/prepare_disc.py not found near the executable.");
    const fs::path out_dir = root / "vesk";
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    // The paths pass as words of their own: nothing in them reaches a shell.
    const std::string script = (root / "tools" / "prepare_disc.py").string(), dir = out_dir.string();
    const char* const argv[] = {"python3", script.c_str(), source, "--out-dir", dir.c_str(), nullptr};
    char output[4096];
    size_t out_len = 0;
    int code = -1;
    if (!psx_process_run(argv, nullptr, output, sizeof output, &out_len, &code))
        return fail(std::string("cannot run python3: ") + std::strerror(errno));
    // The script's output is passed on before its exit code is judged, so its messages are seen on
    // failure too. The added newline keeps the next log line separate.
    if (out_len) {
        std::fwrite(output, 1, out_len, stdout);
        if (output[out_len - 1] != '\n') std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (code != 0) {
        char text[128];
        std::snprintf(text, sizeof text, "prepare_disc.py failed (exit %d). Check the dump is 2448 bytes/sector.",
                      code);
        return fail(text);
    }
    // The script's result is recognised by fixed names, not read from its output. The .cue is
    // preferred and the .bin is the fallback, so a change of the script's file names has to be
    // made here as well.
    fs::path result = out_dir / "Ashgrove Duel (USA).cue";
    if (!path_exists(result)) result = out_dir / "Ashgrove Duel (USA).bin";
    if (!path_exists(result)) return fail("prepare_disc finished but no .cue/.bin was written.");
    copy_text(out_path, out_cap, normalize_disc_path_for_launch(result).string());
    return 1;
}

// Returns -1 when start-up should go on, with or without an answer from the window, and 0 or 1
// when the program should end: 0 after a plain close, 1 after a failed gamepad setup or a
// relaunch.
int run_launcher_stage(LauncherStageIo& io) {
    StartupValues& sv = *io.sv;
    CliOptions& cli = *io.cli;
    if (!want_launcher(cli, sv.skip_launcher_setting)) return -1;
    // A headless run has no windows at all: --launcher does not open one.
    if (g_headless) {
        std::printf("%sheadless run: the launcher window is not opened\n", PSX_LOG_HOST);
        std::fflush(stdout);
        return -1;
    }

    launcher_boot_timing_mark("host:before_sdl_init");
    const SDL_InitFlags want = SDL_INIT_VIDEO | SDL_INIT_GAMEPAD;
    // Both subsystems must be up, so the mask is compared as a whole: video alone is not enough.
    // If SDL cannot start, the launcher is skipped and the current settings are used.
    if ((SDL_WasInit(want) & want) != want && !SDL_Init(want)) {
        std::fprintf(stderr, "%sSDL_Init for the launcher failed: %s\n", PSX_LOG_HOST, SDL_GetError());
        std::fflush(stderr);
        return -1;
    }
    // Unlike a failed SDL start, this ends the program. The worker is joined before SDL is shut
    // down.
    if (psx_sdl_install_builtin_gamepad_mappings() < 0) {
        join(io);
        SDL_Quit();
        return 1;
    }
    launcher_boot_timing_mark("host:after_sdl_init");
    recomp_launcher_set_preserve_sdl(1);

    BrevianV4::UserSettings seed = make_seed(io);
    seed_bios(seed, io.argv0);

    const fs::path exe_dir = io.exe_dir.empty() ? exe_dir_of(io.argv0) : io.exe_dir;
    const fs::path config_dir = io.config_dir.empty() ? host_config_dir(io.argv0) : io.config_dir;
    // The result is not needed: without the folder the later save fails with a log line, and the
    // run still starts.
    host_make_config_dir(config_dir);
    // Set before fill_game_info, which hands out pointers into these two strings. They must not be
    // reassigned while the window is open.
    g_hkt_keybinds_path = (config_dir / "keybinds.ini").string();
    g_hkt_config_ini_path = (config_dir / "config.ini").string();
    // A disc from the command line replaces the configured one only when it exists; a wrong path
    // leaves the earlier disc as the initial choice.
    if (cli.disc_override_path && *cli.disc_override_path) {
        const fs::path mount = normalize_disc_path_for_launch(cli.disc_override_path);
        if (path_exists(mount)) sv.resolved_disc = mount;
    }

    auto* r = new Records;  // the records are large; they live on the heap for the stage
    // Frees the records on each return below, so no case has to do it. The C records and the text
    // they point to go together.
    struct Free {
        Records* r;
        ~Free() { delete r; }
    } free_records{r};
    r->initial_disc = sv.resolved_disc.string();
    r->title = (sv.game_name.empty() ? std::string("PSX") : sv.game_name) + " - Launcher";
    fill_settings(r->ls, seed, sv);
    fill_game_info(*r, io, exe_dir);
    // --renderer is what this run uses: Settings shows it. Left as it is, it
    // stays this run's alone (the saved choice is kept); changed there, the
    // launcher's choice runs and is saved.
    const int saved_renderer = r->ls.renderer;
    // A renderer that is not on offer, such as 2 without Vulkan, is not shown, and the switch
    // below then leaves both values alone.
    const bool cli_renderer_shown = cli.cli_renderer >= 0 && cli.cli_renderer < r->gi.num_renderers;
    if (cli_renderer_shown) r->ls.renderer = cli.cli_renderer;

    launcher_boot_timing_mark("host:setup_checks_done");
    char out_disc[1024];
    std::memset(out_disc, 0, sizeof out_disc);
    launcher_boot_timing_mark("host:before_run_window");
    const std::string assets = exe_dir.string();
    // Settings shows the host's own default keys (one table for both).
    launcher_hotkeys_set_table(host_keymap_default_text);
    // The launcher's own window unless host_set_launcher_runner gave another.
    HostLauncherRunFn run = s_run_window ? s_run_window : recomp_launcher_run_window;
    // SIGTERM and SIGINT close the window as its close button does (the run
    // that follows installs its own quit handlers).
    {
        // The structure starts zeroed, so no flags are set, in particular no restart of
        // interrupted calls. The handler only asks the window to quit; the close then takes the
        // ordinary path of result 1 below.
        struct sigaction sa {};
        sa.sa_handler = [](int) { recomp_launcher_request_quit(); };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        // One that came during start-up ends the process now.
        psx_crash_trace_signal_poll();
    }
    // Blocks until the window is done. The window edits r->ls in place and writes the chosen disc
    // into out_disc.
    const int result = run(r->title.c_str(), &r->ls, &r->gi, assets.c_str(),
                           r->initial_disc.empty() ? "" : r->initial_disc.c_str(), out_disc, sizeof out_disc);
    launcher_boot_timing_mark("host:after_run_window");
    // Ends the text whatever the window wrote, because write_back and the relaunch read it as a C
    // string.
    out_disc[sizeof out_disc - 1] = '\0';

    switch (result) {
    case 0:
        // With --renderer 0 and a saved 1: left at 0, the run uses 0 and 1 is saved again; changed
        // to 2, cli_renderer becomes -1, so 2 is both used and saved. This must come before
        // write_back, which reads r->ls.renderer.
        if (cli_renderer_shown) {
            if (r->ls.renderer != cli.cli_renderer) cli.cli_renderer = -1;
            else r->ls.renderer = saved_renderer;
        }
        write_back(io, seed, r->ls, out_disc, config_dir);
        return -1;
    // A plain close saves none of the window's settings, because write_back is not called.
    case 1:
        // The worker first: whatever it still prints comes before the last line.
        join(io);
        std::printf("%slauncher closed; exiting.\n", PSX_LOG_HOST);
        std::fflush(stdout);
        SDL_Quit();
        return 0;
    case 3: {
        // The disc picked in the window, else the one it started with. It is copied, so the
        // relaunch does not depend on the window's buffer.
        const std::string disc = out_disc[0] ? std::string(out_disc) : r->initial_disc;
        std::printf("%srelaunch after generate/rebuild\n", PSX_LOG_HOST);
        std::fflush(stdout);
        // The worker is finished before the settings are written and the new process starts.
        join(io);
        // What the window was left at is saved, so that the product the
        // rebuild starts runs with the same choices.
        write_back(io, seed, r->ls, out_disc, config_dir);
        if (s_relaunch) s_relaunch(disc.c_str());
        else psx_game_codegen_relaunch_or_exit(disc.c_str());
        // The relaunch ends the process; start-up never goes on after it.
        return 1;
    }
    default:
        return -1;  // no window: the current settings stand
    }
}
