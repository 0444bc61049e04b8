// The title profile, the user settings and the game options turned into the
// run's values: start-up values for later stages, configuration globals and
// the subsystems' setters.
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <regex>
#include <system_error>

#include "brevian/options/game_options.h"
#include "host.h"
#include "brevian/common/psx_common.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/widescreen/psx_widescreen_profile.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"
#include "brevian/xlate/text_xlate.h"
#include "../gpu_gl/gl_diag.h"

// Turns a title profile, and then the user's settings, into the values of the run, stored partly
// in StartupValues and partly in globals and subsystem setters. apply_title_profile lays the base;
// apply_user_settings reads what it left (disc list, player count, whether Vulkan is offered) and
// mostly overrides only the keys the settings file has, so it has to come second.
// apply_controller_lock, apply_mod_owned_clamps and apply_video_env_overrides overwrite earlier
// results, so where two touch the same value the later call wins. choose_state_dir settles the
// folder from which arm_game_options builds its state path. Discs are matched by upper_stem, not
// by full path.
std::string upper_stem(const fs::path& p) {
    std::string s = p.stem().string();
    // Only a to z change, whatever the locale, and the folder and last extension are already gone:
    // "/games/Disc 1.cue" gives "DISC 1".
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return s;
}

// Keeps the offline pad count at one or two: a profile with 0 players gives 1, one with 4 gives 2.
static int clamp_players(int n) { return std::clamp(n, 1, 2); }

// Pairs discs and values by position and keys the result by upper_stem, so discs with the same
// file name in different folders share one entry. An empty value adds nothing and does not erase
// an entry made earlier in the loop.
static void fill_disc_table(std::map<std::string, std::string>& table, const std::vector<fs::path>& discs,
                            const std::vector<std::string>& values) {
    table.clear();
    // The shorter list sets the length: three discs with two values fill at most two entries, and
    // the third disc has none.
    const size_t n = std::min(discs.size(), values.size());
    for (size_t i = 0; i < n; i++)
        if (!values[i].empty()) table[upper_stem(discs[i])] = values[i];  // later entries replace
}

// Table of profile values pushed into the video, FMV, widescreen, audio and
// controller subsystems.
static void push_profile_values(const BrevianV4::GameConfig& gc, StartupValues& sv) {
    const auto& rt = gc.runtime;
    g_video_scale = rt.video_supersampling;
    // A width of zero or less leaves both the current width and the explicit flag as they are.
    if (rt.video_window_width > 0) {
        g_video_win_w = rt.video_window_width;
        g_video_win_w_explicit = true;
    }
    g_video_aa = rt.video_antialiasing;
    g_video_texfilter = rt.video_texture_filter;
    g_video_fmv_filter = rt.video_fmv_filter;
    g_video_geometry_correction = rt.video_geometry_correction;
    g_video_perspective_texturing = rt.video_perspective_texturing;
    g_video_pgxp_cpu_mode = rt.video_pgxp_cpu_mode;
    g_video_pgxp_tolerance = (float)rt.video_pgxp_tolerance;
    g_video_renderer = rt.video_renderer;
    g_video_screen = rt.video_screen_kind;
    g_video_scanlines = rt.video_scanlines;
    g_video_scanline_strength = (float)rt.video_scanline_strength;
    g_video_aspect_num = rt.video_aspect_num;
    g_video_aspect_den = rt.video_aspect_den;
    g_low_latency_input = rt.video_low_latency_input;
    g_video_vsync = rt.video_vsync;
    g_frame_interpolation = rt.video_frame_interpolation;
    g_frame_interpolation_fps = rt.video_frame_interpolation_fps;
    g_fmv_skip_total_table = rt.video_fmv_skip_total_table;
    g_fmv_skip_movie_id = rt.video_fmv_skip_movie_id;
    // Zero keeps the current end total, unlike the neighbouring FMV values, which are copied even
    // when they are zero.
    if (rt.video_fmv_skip_end_total != 0) g_fmv_skip_end_total = rt.video_fmv_skip_end_total;
    g_fmv_skip_no_xa = rt.video_fmv_skip_no_xa;
    g_fmv_skip_no_xa_hold = rt.video_fmv_skip_no_xa_hold;

    g_ws_anchor_addr = gc.ws_sprite_anchor_addr;
    g_ws_hud_sprt = gc.ws_hud_sprt_squash;
    gpu_ws_set_auto_ui_squash(gc.ws_auto_ui_squash);
    gpu_ws_set_full_2d(gc.ws_full_2d);
    gpu_ws_bg2d_configure(gc.ws_bg2d_layer_base, gc.ws_bg2d_ring_base, gc.ws_bg2d_map_size_addr,
                          gc.ws_bg2d_layer_stride_addr, gc.ws_bg2d_ring_cols, gc.ws_bg2d_layer_count,
                          gc.ws_bg2d_layer_struct_stride, gc.ws_bg2d_packet_cap);
    gpu_ws_set_gte_game_mode(gc.ws_gte_game_mode);
    gpu_ws_set_precise_nclip(gc.ws_precise_nclip);
    gpu_ws_set_gameplay_state_gate(gc.ws_gameplay_state_addr, gc.ws_gameplay_state_values.data(),
                                   (int)gc.ws_gameplay_state_values.size());
    g_ws_native_wide = gc.ws_native_wide;
    gpu_ws_set_nw_hud_corners(gc.ws_nw_hud_corners);
    gpu_ws_set_nw_left_hud_packet_range(gc.ws_nw_left_hud_packet_lo, gc.ws_nw_left_hud_packet_hi);
    gpu_ws_set_nw_backdrop(gc.ws_nw_backdrop);
    gpu_ws_set_nw_flat_backdrop(gc.ws_nw_flat_backdrop);
    gpu_ws_set_nw_phase_backdrop(gc.ws_nw_phase_backdrop);
    gpu_ws_set_nw_textured_edges(gc.ws_nw_textured_edges, gc.ws_nw_textured_edge_scale);
    // The sense is inverted: asking for the full mirror turns the fast path off.
    gl_renderer_set_wide_fast(!gc.ws_nw_full_mirror);
    ws_apply_signed_x_bound_sites(gc);
    gpu_ws_set_clear_reveal(gc.ws_clear_reveal);
    ws_apply_cull_sites(gc);
    ws_apply_aspect_cone(gc);
    gte_ws_configure_dome_sites(gc.ws_dome_call_sites.data(), (int)gc.ws_dome_call_sites.size());
    gpu_ws_set_auto_hooks(gc.ws_auto_screen_x_cull, gc.ws_auto_backdrop_preload);
    // One non-empty list is enough for the call, so the other may go in with a count of 0. With
    // both empty the setter is not called and its earlier state stays.
    if (!gc.ws_cull_w_imms.empty() || !gc.ws_cull_h_imms.empty())
        gpu_ws_set_cull_imms(gc.ws_cull_w_imms.data(), (int)gc.ws_cull_w_imms.size(), gc.ws_cull_h_imms.data(),
                             (int)gc.ws_cull_h_imms.size());
    // apply_user_settings reads this to decide whether a saved Vulkan choice may stand.
    sv.vulkan_offered = gc.vulkan_offered;
    if (!gc.ws_backdrop_x_sites.empty())
        psx_ws_set_backdrop_sites(gc.ws_backdrop_x_sites.data(), (int)gc.ws_backdrop_x_sites.size());

    g_audio_spu_hq = rt.audio_spu_hq;
    g_audio_buffer_ms = rt.audio_buffer_ms;
    g_auto_skip_fmv = rt.video_auto_skip_fmv;

    if (rt.has_default_mode) {
        sv.player_mode[0] = rt.default_p1_mode;
        sv.player_mode[1] = rt.default_p2_mode;
    }
    if (rt.has_default_p1_device) sv.player_device[0] = rt.default_p1_device;
    if (rt.has_default_p2_device) sv.player_device[1] = rt.default_p2_device;
    // These copies are taken after the profile's modes are in and before the user settings can
    // replace player_mode. apply_controller_lock restores from them, so moving them later would
    // lock in the user's choice instead.
    sv.ctrl_locked_mode[0] = sv.player_mode[0];
    sv.ctrl_locked_mode[1] = sv.player_mode[1];
    if (rt.has_deadzone) {
        // A single profile value fills both players and the general dead zone; the user settings
        // can later change each of the three separately.
        sv.player_deadzone[0] = sv.player_deadzone[1] = rt.deadzone;
        sv.resolved_deadzone = rt.deadzone;
    }
    if (rt.has_anti_deadzone) controller_anti_deadzone = rt.anti_deadzone;
    sv.ctrl_lock_mode = rt.controller_lock_mode;
    sv.ctrl_lock_device = rt.controller_lock_device;
    // The profile counts ports from 1 and the setter takes 0 or 1: port 2 becomes 1, and any other
    // value becomes 0.
    if (rt.has_multitap_port) sio_set_multitap_port(rt.multitap_port == 2 ? 1 : 0);
    if (rt.has_multitap_analog) {
        sv.multitap_analog = rt.multitap_analog;
        sio_set_multitap_analog(rt.multitap_analog);
    }
    sio_set_legacy_cfg(rt.legacy_pad_config);
    // The variable can only switch this on; when it is off, the global keeps its value.
    if (host_env_on("PSX_GL_FORCE_CPU_PRESENT")) g_gl_fbo_present = 1;
}

// Sets the floor in three steps, where a later valid value wins: the end of the game's text, the
// profile key, then the environment. The mask drops the top three address bits, so cached and
// uncached addresses compare as one physical address. Loading 0x80000 bytes at 0x80010000 ends at
// 0x80090000, which gives a floor of 0x90000.
static void apply_overlay_region(const BrevianV4::GameConfig& gc) {
    const uint32_t kMask = 0x1FFFFFFFu;
    const uint32_t text_end = (gc.load_address + gc.text_size) & kMask;
    if (text_end > 0x10000) g_overlay_region_floor = text_end;
    const uint32_t text_lo = gc.load_address & kMask;
    // The start is compared with the floor as the text end left it, and the overrides below do not
    // revisit it. A game loaded at exactly 0x10000 leaves g_text_image_lo unchanged, because the
    // test is strict.
    if (text_lo > 0x10000 && text_lo < g_overlay_region_floor) g_text_image_lo = text_lo;
    if (gc.runtime.has_overlay_region_floor) {
        const uint32_t v = gc.runtime.overlay_region_floor & kMask;
        // An override may be exactly 0x10000, while the text end above has to exceed it. Smaller
        // values are dropped without a message.
        if (v >= 0x10000) g_overlay_region_floor = v;
    }
    const char* env = psx_env_text("PSX_OVERLAY_REGION_FLOOR");
    if (env && *env) {
        // Base 0 accepts 0x hexadecimal, decimal and octal with a leading zero. Text that is not a
        // number gives 0, which fails the test below and leaves the floor alone.
        const uint32_t v = (uint32_t)std::strtoul(env, nullptr, 0) & kMask;
        if (v >= 0x10000) g_overlay_region_floor = v;
    }
    std::printf("%soverlay_region_floor = 0x%05X (game text end), text_image_lo = 0x%05X\n", PSX_LOG_HOST,
                g_overlay_region_floor, g_text_image_lo);
}

// Returns false when loading or applying the profile throws a standard exception. Nothing is
// rolled back, so after a failure sv and the globals may hold a mixture of old and new values.
bool apply_title_profile(const std::string& path, StartupValues& sv) {
    try {
        BrevianV4::GameConfig gc = BrevianV4::load_game_config(path);
        const auto& rt = gc.runtime;
        sv.game_name = gc.name;
        sv.game_id = gc.id;
        sv.game_region = gc.region;
        sv.game_players = gc.players;
        g_offline_pad_count = clamp_players(gc.players);
        sv.game_has_disc_crc = gc.has_disc_crc;
        sv.game_disc_crc = gc.disc_crc;

        // The whole structure is reset first, so fields not assigned below return to their
        // defaults instead of keeping those of an earlier profile.
        g_netplay_disc_expect = {};
        g_netplay_disc_expect.require_cue = gc.netplay_require_cue;
        g_netplay_disc_expect.required_tracks = gc.netplay_required_tracks;
        g_netplay_disc_expect.has_required_leadout = gc.has_netplay_required_leadout;
        g_netplay_disc_expect.required_leadout_lba = gc.netplay_required_leadout_lba;
        g_netplay_disc_expect.required_disc_fp = gc.netplay_required_disc_fp;
        g_netplay_local_viewport = gc.netplay_local_viewport == "vertical_split" ? 1 : 0;
        const std::string& aspect = gc.netplay_local_viewport_aspect;
        // The match is exact, and any other text, a misspelt one included, gives 0.
        g_netplay_local_viewport_aspect = aspect == "16:9" ? 1 : aspect == "21:9" ? 2 : aspect == "adaptive" ? 3 : 0;

        sv.game_discs = gc.discs;
        fill_disc_table(g_disc_serials, gc.discs, gc.disc_serials);
        fill_disc_table(g_disc_netplay_fps, gc.discs, gc.netplay_required_disc_fps);
        // The first listed disc is only the starting choice; set_disc_from_settings may replace it
        // with the saved path or index.
        if (!gc.discs.empty()) sv.resolved_disc = gc.discs.front();

        if (rt.has_memcard_dir) sv.memcard_dir = rt.memcard_dir;
        // The window is titled after the profile's [game] name unless its
        // [runtime] window_title says otherwise (this title keeps its own).
        if (rt.has_window_title)
            sv.window_title = rt.window_title;
        else if (!gc.name.empty() && gc.name != "Marrow Lute")
            sv.window_title = gc.name;
        sv.debug_port = rt.has_debug_port ? rt.debug_port : 4370;

        text_xlate_init(gc.project_root.string().c_str(), rt.language.c_str());
        sv.resolved_language = rt.language;
        sv.lang_menu_options = rt.languages;
        if (rt.has_disc_speed) sv.disc_speed = rt.disc_speed;
        // Zero stands for a key that the profile does not have.
        sv.instant_rate = rt.has_instant_max_per_frame ? rt.instant_max_per_frame : 0;
        sv.warm_cd_routes = rt.warm_cd_routes;

        if (rt.has_turbo_loads || rt.has_offer_turbo_loads)
            std::printf("%sgame.toml [runtime] %s%s%s is DEPRECATED and ignored; load acceleration is off unless the "
                        "player enables the \"Fast Loading (host pacing)\" mod. Remove the key from game.toml.\n",
                        PSX_LOG_HOST, rt.has_turbo_loads ? "turbo_loads" : "",
                        rt.has_turbo_loads && rt.has_offer_turbo_loads ? " / " : "",
                        rt.has_offer_turbo_loads ? "offer_turbo_loads" : "");
        // When the key is false both globals are left untouched, not cleared.
        if (rt.turbo_audio_sink) {
            g_turbo_audio_sink_config_enabled = 1;
            g_turbo_audio_sink_enabled = 1;
            std::printf("%sturbo_audio_sink enabled (opt-in)\n", PSX_LOG_HOST);
        }

        const char* idle_env = psx_env_text("PSX_IDLE_SKIP");
        // If the variable is set, the profile value is not consulted. Only the first character
        // counts: "1" enables, while "0" and "true" both disable.
        g_idle_skip_enabled = idle_env ? (idle_env[0] == '1' ? 1 : 0) : (rt.idle_skip ? 1 : 0);
        std::printf("%sidle_skip %s%s\n", PSX_LOG_HOST, g_idle_skip_enabled ? "enabled" : "disabled",
                    idle_env ? " (environment override)" : "");

        psx_precise_slice_init_from_env();
        for (uint32_t pc : gc.vsync_event_horizon_sites) psx_vsync_query_hle_add_event_horizon_site(pc);
        for (uint32_t pc : gc.vsync_event_horizon_extra_sites) psx_vsync_query_hle_add_extra_event_horizon_site(pc);

        push_profile_values(gc, sv);

        sv.game_entry_pc = gc.entry_pc;
        sv.fast_boot = rt.fast_boot;
        sv.bios_hle = rt.bios_hle;
        sv.bios_hle_keep_intro = rt.bios_hle_keep_intro;
        s_openbios_allowed = rt.openbios;
        sv.text_guard_exe_path = gc.exe_path.string();
        sv.text_guard_load_addr = gc.load_address;
        sv.text_guard_text_size = gc.text_size;
        psx_hle_scheduler_set_default(rt.hle_scheduler);

        apply_overlay_region(gc);

        // The overlay settings are only recorded here, for a later stage to act on. With the cache
        // off in the profile none of these fields is written, so deferred_overlay_cache keeps its
        // earlier value.
        if (rt.overlay_cache) {
            sv.deferred_overlay_project_root = gc.project_root.string();
            sv.deferred_overlay_native_block = rt.overlay_native_block;
            sv.deferred_overlay_config_hash = BrevianV4::overlay_codegen_config_hash(gc);
            sv.deferred_overlay_backend = rt.overlay_backend;
            sv.deferred_has_overlay_ac = rt.has_overlay_autocompile_cmd;
            sv.deferred_overlay_ac = rt.overlay_autocompile_cmd;
            sv.deferred_has_overlay_ac_tcc = rt.has_overlay_autocompile_cmd_tcc;
            sv.deferred_overlay_ac_tcc = rt.overlay_autocompile_cmd_tcc;
            sv.deferred_overlay_capture_history = rt.overlay_capture_history;
            sv.deferred_overlay_capture_persist_dir = rt.overlay_capture_persist_dir;
            sv.deferred_overlay_cache = true;
        }
        sv.project_root = gc.project_root;
        sv.exe_path = gc.exe_path;
        // A bare file name has no parent, so "game.toml" gives an empty path, and names joined to
        // it are relative to the working directory.
        sv.config_dir = fs::path(path).parent_path();
        std::printf("%sloaded game config %s (%s, %s)\n", PSX_LOG_HOST, path.c_str(), sv.game_name.c_str(),
                    sv.game_id.c_str());
        std::fflush(stdout);
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%sfailed to load --game %s: %s\n", PSX_LOG_HOST, path.c_str(), e.what());
        std::fflush(stderr);
        return false;
    }
}

// Passes a code through if it is 0, 1 to 26, 100 to 111 or above 1000, and otherwise returns the
// fallback. So 1001 is kept, while 50, 1000 and negative codes are replaced. The fallback itself
// is not checked.
int normalize_hotkey_pad_binding(int code, int fallback) {
    if (code == 0 || (code >= 1 && code <= 26) || (code >= 100 && code <= 111) || code > 1000) return code;
    return fallback;
}

// The first of NAME.bad, NAME.bad.1, NAME.bad.2 ... that does not exist, so
// an older broken copy (possibly the user's only backup) is never replaced.
static fs::path free_bad_name(const fs::path& settings_path) {
    std::error_code ec;
    fs::path cand = settings_path.string() + ".bad";
    // symlink_status does not follow links, so a dangling link counts as a taken name. A name
    // whose status cannot be read counts as taken too, because only a definite "not found" ends
    // the search early.
    for (int n = 1; fs::symlink_status(cand, ec).type() != fs::file_type::not_found && n < 10000; n++)
        cand = settings_path.string() + ".bad." + std::to_string(n);
    return cand;
}

// Reconciles the saved disc path and the saved disc number with the profile's list. A disc given
// on the command line keeps its place in resolved_disc, though the index is still worked out from
// the settings.
static void set_disc_from_settings(StartupValues& sv, const BrevianV4::UserSettings& us, bool disc_given) {
    if (!disc_given && us.has_disc_path) sv.resolved_disc = normalize_disc_path_for_launch(us.disc_path);
    const int count = (int)sv.game_discs.size();
    sv.selected_disc_index = 1;
    // The index counts from 1 and is forced into the list: with three discs, a saved 7 becomes 3
    // and a saved 0 becomes 1.
    if (count > 0 && us.has_disc_index) sv.selected_disc_index = std::clamp((int)us.disc_index, 1, count);
    // With fewer than two discs there is no choice between list entries to settle.
    if (disc_given || count < 2) return;
    if (us.has_disc_index) {
        fs::path chosen;
        if (sv.selected_disc_index >= 1 && sv.selected_disc_index <= count) {
            const fs::path& entry = sv.game_discs[(size_t)sv.selected_disc_index - 1];
            // The saved number wins over a path to another disc. With number 2, a path whose stem
            // equals that of entry 2 is kept, but a path to disc 1 is replaced by entry 2. That
            // also covers settings without a path, where resolved_disc is still the profile's
            // first disc.
            if (sv.resolved_disc.empty())
                chosen = entry;
            else if (upper_stem(sv.resolved_disc) == upper_stem(entry))
                chosen = sv.resolved_disc;  // the user's own copy of that disc
            else
                chosen = entry;
        }
        if (!chosen.empty()) sv.resolved_disc = normalize_disc_path_for_launch(chosen);
    } else if (!sv.resolved_disc.empty()) {
        // Without a saved number it is derived from the path, and the first entry with the same
        // stem wins. If none matches, the index stays 1 and the disc path is still used.
        const std::string stem = upper_stem(sv.resolved_disc);
        for (int i = 0; i < count; i++)
            if (upper_stem(sv.game_discs[(size_t)i]) == stem) {
                sv.selected_disc_index = i + 1;
                break;
            }
    }
}

// Works in two stages: first it settles which settings to trust to parse (the file, its last good
// copy, or none), then it copies the keys that are present. A key the file lacks mostly leaves the
// profile's value in force.
void apply_user_settings(const fs::path& config_dir, StartupValues& sv, CliOptions& cli) {
    const fs::path settings_path = config_dir / "settings.toml";
    BrevianV4::UserSettings us = BrevianV4::load_user_settings(settings_path);
    if (us.read_error) {
        // Not a file this program reads (a folder, FIFO, device, link loop or
        // one too large): it is no syntax error and no broken copy to keep,
        // so it stays where it is and the run goes on with the defaults, as
        // it would without a settings file.
        std::string why = us.notes.empty() ? "not read" : us.notes.front();
        const std::string prefix = settings_path.string() + ": ";
        // The path is passed to host_refuse_file separately, so a note that begins with it is
        // shortened to avoid showing it twice.
        if (why.rfind(prefix, 0) == 0) why.erase(0, prefix.size());
        // If the phrase is absent, find returns npos and substr keeps the whole text.
        why = why.substr(0, why.find("; the file was not read"));
        host_refuse_file("Settings file ignored", settings_path, why,
                         "the file was left as it is and every setting is at its default this run; replace it with a "
                         "regular settings file, or remove it and set your options again in the launcher");
        // This early return skips the assignment at the end of the function, so the pad count is
        // set here as well.
        g_offline_pad_count = clamp_players(sv.game_players);
        return;
    }
    const fs::path last_good = settings_path.string() + ".last-good";
    if (us.parse_error) {
        // The name must be chosen before the rename, since a rename onto an existing file could
        // replace it.
        const fs::path bad = free_bad_name(settings_path);
        std::error_code ec;
        fs::rename(settings_path, bad, ec);
        // The settings of the last run that read the file well are kept: they
        // are used and put back in the file's place.
        BrevianV4::UserSettings prev = BrevianV4::load_user_settings(last_good);
        std::error_code good_ec;
        // The two error flags do not by themselves prove that a copy exists, so the file check is
        // needed too.
        const bool have_prev = fs::is_regular_file(last_good, good_ec) && !prev.parse_error && !prev.read_error;
        std::string kept = !ec ? "the broken file was kept as " + bad.string() : "the broken file was left in place";
        std::string remedy = kept + (have_prev ? ", and the last good settings (" + last_good.string() + ") are used"
                                               : ", and every setting is at its default this run");
        remedy += "; fix the file, or set your options again in the launcher";
        // The loader's note ends with the parser's own words.
        std::string why = "not valid TOML";
        const std::string note = us.notes.empty() ? std::string() : us.notes.front();
        const size_t at = note.find("at its default: ");
        if (at != std::string::npos) {
            // The parser's first line, and the line of the file it points at.
            const std::string parser = note.substr(at + 16);
            // 16 above is the length of the marker text that was searched for, so the two must
            // change together. Only the parser's first line goes into the message.
            std::string first = parser.substr(0, parser.find('\n'));
            if (first.rfind("[error] ", 0) == 0) first.erase(0, 8);
            std::smatch m;
            if (std::regex_search(parser, m, std::regex("\n\\s*([0-9]+) \\|"))) first = "line " + m[1].str() + ": " + first;
            why += " (" + first + ")";
        }
        host_refuse_file("Settings file ignored", settings_path, why, remedy);
        if (!have_prev) {
            g_offline_pad_count = clamp_players(sv.game_players);
            return;
        }
        // The last good text is copied back byte for byte, up to 1 MiB (1u << 20). If the read or
        // the write fails, the run still uses the settings already loaded into prev.
        std::string text, err;
        if (psx::read_regular_text(last_good.string(), 1u << 20, text, err))
            psx_atomic_write_file(settings_path.c_str(), text.data(), text.size());
        // From here on the recovered settings go through the same steps as a file that was read
        // well.
        us = prev;
    } else if (fs::is_regular_file(settings_path)) {
        // A file read well: its copy is what a later broken edit falls back to.
        std::string text, old, err;
        // The copy is written only if it differs from the file or cannot be read. The first good
        // run therefore creates it, and later runs with unchanged settings write nothing.
        if (psx::read_regular_text(settings_path.string(), 1u << 20, text, err) &&
            !(psx::read_regular_text(last_good.string(), 1u << 20, old, err) && old == text))
            psx_atomic_write_file(last_good.c_str(), text.data(), text.size());
    }
    sv.skip_launcher_setting = us.has_skip_launcher && us.skip_launcher;
    sv.user_settings_has_renderer = us.has_renderer;
    if (us.has_renderer) {
        // Value 2 is Vulkan and 1 is OpenGL. The fallback changes only the renderer;
        // user_settings_has_renderer stays true, because the user did save a choice.
        if (us.renderer == 2 && !sv.vulkan_offered) {
            g_video_renderer = 1;
            std::printf("%ssettings requested Vulkan, but this game does not offer Vulkan in the launcher; using "
                        "OpenGL.\n",
                        PSX_LOG_HOST);
        } else {
            g_video_renderer = us.renderer;
        }
    }
    // An empty name, like an empty lobby address below, counts as not set.
    if (us.has_netplay_player_name && !us.netplay_player_name.empty()) {
        sv.netplay_player_name = us.netplay_player_name;
        sv.has_netplay_player_name = true;
    }
    if (us.has_netplay_lobby_url && !us.netplay_lobby_url.empty()) g_lnch_lobby_url = us.netplay_lobby_url;

    if (us.has_supersampling) g_video_scale = us.supersampling;
    if (us.has_window_width) {
        // A width of 0 or less is stored but does not clear an explicit flag that the profile has
        // already raised.
        g_video_win_w = us.window_width;
        if (us.window_width > 0) g_video_win_w_explicit = true;
    }
    if (us.has_antialiasing) g_video_aa = us.antialiasing;
    if (us.has_texture_filter) g_video_texfilter = us.texture_filter;
    if (us.has_raster) g_video_raster = us.raster;
    if (us.has_fmv_filter) g_video_fmv_filter = us.fmv_filter;
    if (us.has_geometry_correction) g_video_geometry_correction = us.geometry_correction;
    if (us.has_perspective_texturing) g_video_perspective_texturing = us.perspective_texturing;
    if (us.has_screen_kind) g_video_screen = us.screen_kind;
    if (us.has_scanlines) g_video_scanlines = us.scanlines;
    if (us.has_scanline_strength) g_video_scanline_strength = (float)us.scanline_strength;
    if (us.has_auto_skip_fmv) g_auto_skip_fmv = us.auto_skip_fmv;
    if (us.has_fast_boot) sv.fast_boot = us.fast_boot;
    if (us.has_bios_hle) sv.bios_hle = us.bios_hle;
    if (us.has_fullscreen) g_fullscreen = us.fullscreen;
    // Numerator and denominator share one flag and are replaced together, so the ratio cannot mix
    // a profile half with a settings half.
    if (us.has_aspect_ratio) {
        g_video_aspect_num = us.aspect_num;
        g_video_aspect_den = us.aspect_den;
    }
    if (us.has_audio_freq) g_audio_freq = us.audio_freq;
    if (us.has_spu_hq) g_audio_spu_hq = us.spu_hq;
    if (us.has_rewind) g_rewind_enabled = us.rewind;
    if (us.has_rewind_depth) g_rewind_depth = us.rewind_depth;
    if (us.has_rewind_interval) g_rewind_interval = us.rewind_interval;
    if (us.has_low_latency_input) g_low_latency_input = us.low_latency_input;
    if (us.has_vsync) g_video_vsync = us.vsync;
    if (us.has_frame_interpolation) g_frame_interpolation = us.frame_interpolation;
    if (us.has_frame_interpolation_fps) g_frame_interpolation_fps = us.frame_interpolation_fps;

    if (us.has_turbo_loads && us.turbo_loads)
        std::printf("%ssettings.toml [video] turbo_loads = true is DEPRECATED and ignored; enable the \"Fast Loading "
                    "(host pacing)\" mod instead. The stale key is dropped on the next settings save.\n",
                    PSX_LOG_HOST);

    // A missing key keeps the present binding, while a code outside the accepted ranges gets the
    // fallback: a saved 50 becomes 1272 here.
    if (us.has_hotkey_pad_rewind) g_hotkey_pad_rewind = normalize_hotkey_pad_binding(us.hotkey_pad_rewind, 1272);
    if (us.has_hotkey_pad_save_state_menu)
        g_hotkey_pad_save_state_menu = normalize_hotkey_pad_binding(us.hotkey_pad_save_state_menu, 2040);
    if (us.has_hotkey_pad_fast_forward)
        g_hotkey_pad_fast_forward = normalize_hotkey_pad_binding(us.hotkey_pad_fast_forward, 1528);
    if (us.has_hotkey_pad_fast_forward_toggle)
        g_hotkey_pad_fast_forward_toggle = normalize_hotkey_pad_binding(us.hotkey_pad_fast_forward_toggle, 0);

    // A BIOS given on the command line wins, and an empty saved path is ignored.
    if (us.has_bios_path && !cli.bios_from_cli && !us.bios_path.empty()) {
        sv.settings_bios_storage = us.bios_path.string();
        // cli.bios_path points into the string held by sv, so sv must outlive its use and
        // settings_bios_storage must not be changed or moved meanwhile. That is why the path is
        // not kept in a local.
        cli.bios_path = sv.settings_bios_storage.c_str();
        cli.bios_explicit = true;
    }

    // Any non-null pointer counts as a disc given on the command line.
    set_disc_from_settings(sv, us, cli.disc_override_path != nullptr);

    if (us.has_memcard_dir) sv.memcard_dir = us.memcard_dir;
    if (us.has_memcard1_path) sv.memcard1_path = us.memcard1_path;
    if (us.has_memcard2_path) sv.memcard2_path = us.memcard2_path;
    // Unlike most keys, these three do not fall back to what sv held: a missing key means enabled.
    sv.memcard1_enabled = us.has_memcard1_enabled ? us.memcard1_enabled : true;
    sv.memcard2_enabled = us.has_memcard2_enabled ? us.memcard2_enabled : true;
    sv.multitap_enabled = us.has_multitap_enabled ? us.multitap_enabled : true;
    if (us.has_multitap_analog) {
        sv.multitap_analog = us.multitap_analog;
        // The profile may already have passed its own value to the SIO side, so the setter is
        // called again to keep it in step with sv.
        sio_set_multitap_analog(us.multitap_analog);
    }
    if (us.has_language) sv.resolved_language = us.language;
    for (int p = 0; p < 2; p++) {
        if (us.has_p_device[p]) sv.player_device[p] = us.p_device[p];
        if (us.has_p_mode[p]) sv.player_mode[p] = us.p_mode[p];
        if (us.has_p_deadzone[p]) sv.player_deadzone[p] = us.p_deadzone[p];
    }
    // This changes only the general dead zone; the players' own values, set from the profile or in
    // the loop above, stay.
    if (us.has_deadzone) sv.resolved_deadzone = us.deadzone;
    g_offline_pad_count = clamp_players(sv.game_players);
    std::fflush(stdout);
}

// Puts back the modes saved by push_profile_values, so it has to run after apply_user_settings or
// the user's modes would replace them again. It restores modes only, not devices.
void apply_controller_lock(StartupValues& sv) {
    if (!sv.ctrl_lock_mode) return;
    sv.player_mode[0] = sv.ctrl_locked_mode[0];
    sv.player_mode[1] = sv.ctrl_locked_mode[1];
    // Analog multitap pads are ruled out only if both locked modes are digital; with one analog
    // port the multitap value stays as it was. The last flag records that the value was forced,
    // not chosen.
    if (sv.ctrl_locked_mode[0] == BrevianV4::PAD_MODE_DIGITAL && sv.ctrl_locked_mode[1] == BrevianV4::PAD_MODE_DIGITAL) {
        sio_set_multitap_analog(0);
        sv.multitap_analog = false;
        sv.multitap_analog_forced_off = true;
    }
}

// Resets values that came from the profile as well as from the settings, and prints a line only
// when something changes. Nothing is remembered, so a value stored after this call stands.
void apply_mod_owned_clamps() {
    if (g_auto_skip_fmv) {
        std::printf("%sSkip FMVs is mod-owned on PSX; ignoring the legacy Settings value\n", PSX_LOG_HOST);
        g_auto_skip_fmv = 0;
    }
    if (g_frame_interpolation || g_frame_interpolation_fps) {
        std::printf("%sFrame interpolation is mod-owned for this title; ignoring the legacy Settings value\n",
                    PSX_LOG_HOST);
        g_frame_interpolation = 0;
        g_frame_interpolation_fps = 0;
    }
    // The pair is compared, not the ratio: 8:6 is also rewritten as 4:3.
    if (g_video_aspect_num != 4 || g_video_aspect_den != 3) {
        std::printf("%swidescreen is mod-owned on PSX; clamping display aspect %d:%d -> 4:3\n", PSX_LOG_HOST,
                    g_video_aspect_num, g_video_aspect_den);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
    }
    std::fflush(stdout);
}

// A variable that is not set leaves its global alone. Values go through atoi, so text such as "on"
// reads as 0 and switches a flag off. Vsync keeps the whole number, while the other switches are
// reduced to true or false.
void apply_video_env_overrides() {
    if (const char* v = psx_env_text("PSX_LOW_LATENCY_INPUT")) g_low_latency_input = std::atoi(v) != 0;
    if (const char* v = psx_env_text("PSX_VSYNC")) g_video_vsync = std::atoi(v);
    if (const char* v = psx_env_text("PSX_SMOOTH_60FPS")) g_smooth_60fps = std::atoi(v) != 0;
    if (const char* v = psx_env_text("PSX_FRAME_INTERPOLATION")) g_frame_interpolation = std::atoi(v) != 0;
    if (const char* v = psx_env_text("PSX_FRAME_INTERPOLATION_FPS")) {
        const int fps = std::atoi(v);
        // Accepts 0 or at least 90: 120 is stored, while 60 and negative numbers are ignored and
        // the earlier rate stays.
        if (fps == 0 || fps >= 90) g_frame_interpolation_fps = fps;
    }
}

// A relative path starts at the program's folder, not the working directory. Normalising works on
// the text alone, without looking at the disk: "saves/../cards" under "/opt/game" gives
// "/opt/game/cards".
fs::path cli_dir_under_exe(const char* value, const fs::path& exe_dir) {
    fs::path p = host_path_is_absolute(value) ? fs::path(value) : exe_dir / value;
    return p.lexically_normal();
}

// The order of choice is the command line, then the folder already in sv, then the program's
// folder. A command-line folder that cannot be made returns false instead of falling back, so
// state does not land somewhere the user did not ask for.
bool choose_state_dir(StartupValues& sv, const CliOptions& cli, const fs::path& exe_dir) {
    if (cli.cli_memcard_dir) {
        const fs::path dir = cli_dir_under_exe(cli.cli_memcard_dir, exe_dir);
        std::error_code ec;
        fs::create_directories(dir, ec);
        // The directory test covers a path that exists as something else; if ec is clear in that
        // case, a "not a directory" error supplies the message.
        if (ec || !fs::is_directory(dir)) {
            std::fprintf(stderr, "%scannot create --memcard-dir %s: %s\n", PSX_LOG_HOST, dir.c_str(),
                         (ec ? ec : std::make_error_code(std::errc::not_a_directory)).message().c_str());
            std::fflush(stderr);
            return false;
        }
        sv.memcard_dir = dir;
        std::printf("%sCLI writable-state directory = %s\n", PSX_LOG_HOST, dir.c_str());
    }
    if (sv.memcard_dir.empty()) sv.memcard_dir = exe_dir;
    return true;
}

// Builds a single file name from the game id by dropping every character outside letters, digits,
// dot, underscore and hyphen. "AB 12/3" gives "AB123.options", and ".." gives "game.options". Ids
// that differ only in dropped characters share a name.
std::string game_options_state_name(const std::string& game_id) {
    std::string out;
    for (char c : game_id)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
            c == '-')
            out += c;
    // No dot-only names: they would name the folder itself or its parent.
    if (out.empty() || out.find_first_not_of('.') == std::string::npos) out = "game";
    return out + ".options";
}

// Needs sv.memcard_dir and sv.game_id to be final, since the state path is built from them. An
// empty option list returns before anything is configured.
void arm_game_options(const StartupValues& sv, const std::string& game_config_path) {
    try {
        const fs::path go_path = fs::path(game_config_path).parent_path() / "game_options.toml";
        BrevianV4::GameOptions go = BrevianV4::load_game_options(go_path);
        if (go.options.empty()) return;
        std::vector<uint32_t> addrs;
        std::vector<uint8_t> sizes;
        std::vector<std::string> names;
        std::vector<int32_t> vmins, vmaxs;
        for (const auto& o : go.options) {
            addrs.push_back(o.addr);
            sizes.push_back((uint8_t)o.size);
            names.push_back(o.name);
            // The casts keep the low 32 bits, so a bound written as 4294967295 becomes -1. Without
            // a range the full signed 32-bit span applies.
            vmins.push_back(o.has_range ? (int32_t)(uint32_t)(uint64_t)o.vmin : INT32_MIN);
            vmaxs.push_back(o.has_range ? (int32_t)(uint32_t)(uint64_t)o.vmax : INT32_MAX);
        }
        // The pointers are collected only after names is complete: a growing vector moves its
        // strings, which can invalidate pointers taken earlier.
        std::vector<const char*> name_ptrs;
        for (const auto& n : names) name_ptrs.push_back(n.c_str());
        const fs::path go_state = sv.memcard_dir / game_options_state_name(sv.game_id);
        // The five arrays run in step, so index i describes one option in each of them.
        game_options_configure(go_state.c_str(), addrs.data(), sizes.data(), name_ptrs.data(), vmins.data(),
                               vmaxs.data(), (int)addrs.size());
        std::printf("%sgame options persistence armed (%d field(s)) -> %s\n", PSX_LOG_HOST, (int)addrs.size(),
                    go_state.c_str());
        std::fflush(stdout);
    } catch (const std::exception& e) {
        // A standard exception ends only this feature: it is reported and the function returns
        // normally, so the caller gets no failure signal.
        std::fprintf(stderr, "%sgame_options.toml ignored: %s\n", PSX_LOG_HOST, e.what());
        std::fflush(stderr);
    }
}
