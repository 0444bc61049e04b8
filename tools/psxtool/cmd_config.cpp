// psxtool config FILE: the parsed title profile, one key=value line per
// member in declaration order, then the overlay code-generation hash.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "config_loader.h"
#include "brevian/common/psx_printable.h"
#include "psxtool.h"

namespace {

using BrevianV4::GameConfig;
using BrevianV4::RuntimeConfig;

// The argument type picks the overload. Text goes through psx::printable before it is printed. A
// plain char pointer would choose the bool overload, because that conversion ranks above building
// a std::string, so pass a std::string. A 32-bit unsigned value does not compile here, being
// equally close to bool, int and double; use hex() or a printf with %u for those.
void line(const char* key, const std::string& v) { std::printf("%s=%s\n", key, psx::printable(v).c_str()); }
// Converts explicitly and hands over to the string overload, so paths get the same treatment as
// other text.
void line(const char* key, const std::filesystem::path& v) { line(key, v.string()); }
void line(const char* key, bool v) { std::printf("%s=%d\n", key, v ? 1 : 0); }
void line(const char* key, int v) { std::printf("%s=%d\n", key, v); }
// %g keeps six significant digits: 0.123456789 prints as 0.123457, so values that differ only
// beyond that look the same in the dump.
void line(const char* key, double v) { std::printf("%s=%g\n", key, v); }
// Always eight digits, padded with zeros: 0x1F prints as 0x0000001F, which keeps addresses aligned
// and easy to search for.
void hex(const char* key, uint32_t v) { std::printf("%s=0x%08X\n", key, v); }
// Joins the values with commas in stored order, neither sorted nor stripped of duplicates: {0x10,
// 0x20} gives "0x00000010,0x00000020". An empty list still prints its key with nothing after the
// equals sign.
void hex_list(const char* key, const std::vector<uint32_t>& v) {
    std::string s;
    // The longest piece is a comma, "0x" and eight digits, which with the terminator needs 12 of
    // the 16 bytes.
    char buf[16];
    for (uint32_t x : v) {
        std::snprintf(buf, sizeof buf, "%s0x%08X", s.empty() ? "" : ",", x);
        s += buf;
    }
    line(key, s);
}
// Takes a list of strings or of filesystem paths; T is deduced from the member, so callers look
// the same for both. The joined text passes through the string overload of line() once, at the
// end.
template <typename T>
void text_list(const char* key, const std::vector<T>& v) {
    std::string s;
    for (const T& x : v) {
        if (!s.empty()) s += ',';
        // This has to be if constexpr: std::string has no string() member, so with a plain if the
        // other branch would not compile for a list of strings.
        if constexpr (std::is_same_v<T, std::string>)
            s += x;
        else
            s += x.string();
    }
    line(key, s);
}

// Prints the nested runtime section with "runtime." in front of each key. Where a member has a
// has_ flag, the flag and the value are both printed and the value does not depend on the flag, so
// a reader needs the two lines together. A new member shows up in the dump only once a line is
// added here.
void dump_runtime(const RuntimeConfig& r) {
    line("runtime.has_debug_port", r.has_debug_port);
    // The cast selects the int overload of line() whatever integer type the member has.
    line("runtime.debug_port", static_cast<int>(r.debug_port));
    line("runtime.language", r.language);
    // One line per entry, with the index in the key. An empty list therefore prints no line at
    // all, unlike the comma-joined lists, which keep their key. This printf bypasses line(), so
    // both texts are passed through psx::printable here.
    for (size_t i = 0; i < r.languages.size(); i++)
        std::printf("runtime.languages[%zu]=%s %s\n", i, psx::printable(r.languages[i].code).c_str(),
                    psx::printable(r.languages[i].label).c_str());
    line("runtime.has_window_title", r.has_window_title);
    line("runtime.window_title", r.window_title);
    line("runtime.has_controller", r.has_controller);
    line("runtime.controller", r.controller);
    line("runtime.has_memcard_dir", r.has_memcard_dir);
    line("runtime.memcard_dir", r.memcard_dir);
    line("runtime.has_disc_speed", r.has_disc_speed);
    line("runtime.disc_speed", r.disc_speed);
    line("runtime.has_instant_max_per_frame", r.has_instant_max_per_frame);
    line("runtime.instant_max_per_frame", r.instant_max_per_frame);
    // Each route becomes one line, with its own list joined by commas inside it: an arm_lba of 100
    // with lbas 200 and 201 starts "arm_lba=100 lbas=200,201". A route without lbas leaves that
    // field empty but keeps the fields after it in place.
    for (size_t i = 0; i < r.warm_cd_routes.size(); i++) {
        const auto& w = r.warm_cd_routes[i];
        std::string lbas;
        for (int l : w.lbas) {
            if (!lbas.empty()) lbas += ',';
            lbas += std::to_string(l);
        }
        std::printf("runtime.warm_cd_routes[%zu]=arm_lba=%d lbas=%s instant_max_per_frame=%d\n", i, w.arm_lba,
                    lbas.c_str(), w.instant_max_per_frame);
    }
    line("runtime.fast_boot", r.fast_boot);
    line("runtime.openbios", r.openbios);
    line("runtime.bios_hle", r.bios_hle);
    line("runtime.bios_hle_keep_intro", r.bios_hle_keep_intro);
    line("runtime.hle_scheduler", r.hle_scheduler);
    line("runtime.overlay_cache", r.overlay_cache);
    line("runtime.overlay_capture_history", r.overlay_capture_history);
    line("runtime.overlay_capture_persist_dir", r.overlay_capture_persist_dir);
    // For this pair and the next one the value comes before its has_ flag, the reverse of the
    // pairs above. Anything that reads the dump should look lines up by key and not by position.
    line("runtime.turbo_loads", r.turbo_loads);
    line("runtime.has_turbo_loads", r.has_turbo_loads);
    line("runtime.offer_turbo_loads", r.offer_turbo_loads);
    line("runtime.has_offer_turbo_loads", r.has_offer_turbo_loads);
    line("runtime.turbo_audio_sink", r.turbo_audio_sink);
    line("runtime.idle_skip", r.idle_skip);
    line("runtime.has_overlay_autocompile_cmd", r.has_overlay_autocompile_cmd);
    line("runtime.overlay_autocompile_cmd", r.overlay_autocompile_cmd);
    line("runtime.has_overlay_autocompile_cmd_tcc", r.has_overlay_autocompile_cmd_tcc);
    line("runtime.overlay_autocompile_cmd_tcc", r.overlay_autocompile_cmd_tcc);
    line("runtime.overlay_backend", r.overlay_backend);
    line("runtime.has_overlay_region_floor", r.has_overlay_region_floor);
    hex("runtime.overlay_region_floor", r.overlay_region_floor);
    hex_list("runtime.overlay_native_block", r.overlay_native_block);
    line("runtime.has_zoravin_timing", r.has_zoravin_timing);
    line("runtime.zoravin_timing_mode", r.zoravin_timing_mode);
    line("runtime.zoravin_timing_extra_early", r.zoravin_timing_extra_early);
    line("runtime.zoravin_timing_extra_late", r.zoravin_timing_extra_late);
    line("runtime.video_supersampling", r.video_supersampling);
    line("runtime.video_window_width", r.video_window_width);
    line("runtime.video_antialiasing", r.video_antialiasing);
    line("runtime.video_texture_filter", r.video_texture_filter);
    line("runtime.video_fmv_filter", r.video_fmv_filter);
    line("runtime.video_renderer", r.video_renderer);
    line("runtime.video_geometry_correction", r.video_geometry_correction);
    line("runtime.video_perspective_texturing", r.video_perspective_texturing);
    line("runtime.video_pgxp_cpu_mode", r.video_pgxp_cpu_mode);
    line("runtime.video_pgxp_tolerance", r.video_pgxp_tolerance);
    line("runtime.video_offer_vulkan", r.video_offer_vulkan);
    line("runtime.video_low_latency_input", r.video_low_latency_input);
    line("runtime.video_vsync", r.video_vsync);
    line("runtime.video_frame_interpolation", r.video_frame_interpolation);
    line("runtime.video_frame_interpolation_fps", r.video_frame_interpolation_fps);
    line("runtime.video_offer_frame_interpolation", r.video_offer_frame_interpolation);
    line("runtime.video_screen_kind", r.video_screen_kind);
    line("runtime.video_scanlines", r.video_scanlines);
    line("runtime.video_scanline_strength", r.video_scanline_strength);
    line("runtime.video_auto_skip_fmv", r.video_auto_skip_fmv);
    line("runtime.video_offer_skip_fmv", r.video_offer_skip_fmv);
    // These two are printed in hex, while the end total after them is a plain decimal number.
    hex("runtime.video_fmv_skip_total_table", r.video_fmv_skip_total_table);
    hex("runtime.video_fmv_skip_movie_id", r.video_fmv_skip_movie_id);
    line("runtime.video_fmv_skip_end_total", r.video_fmv_skip_end_total);
    line("runtime.video_fmv_skip_no_xa", r.video_fmv_skip_no_xa);
    line("runtime.video_fmv_skip_no_xa_hold", r.video_fmv_skip_no_xa_hold);
    // The two parts of the aspect ratio are printed as stored and never divided, so a zero
    // denominator needs no special case.
    line("runtime.video_aspect_num", r.video_aspect_num);
    line("runtime.video_aspect_den", r.video_aspect_den);
    line("runtime.audio_buffer_ms", r.audio_buffer_ms);
    line("runtime.audio_spu_hq", r.audio_spu_hq);
    // One flag covers the modes of both players, whereas the two device values further down each
    // have a flag of their own.
    line("runtime.has_default_mode", r.has_default_mode);
    line("runtime.default_p1_mode", r.default_p1_mode);
    line("runtime.default_p2_mode", r.default_p2_mode);
    line("runtime.has_default_p1_device", r.has_default_p1_device);
    line("runtime.has_default_p2_device", r.has_default_p2_device);
    line("runtime.default_p1_device", r.default_p1_device);
    line("runtime.default_p2_device", r.default_p2_device);
    line("runtime.controller_lock_mode", r.controller_lock_mode);
    line("runtime.controller_lock_device", r.controller_lock_device);
    line("runtime.has_deadzone", r.has_deadzone);
    line("runtime.deadzone", r.deadzone);
    line("runtime.has_multitap_port", r.has_multitap_port);
    line("runtime.multitap_port", r.multitap_port);
    line("runtime.has_multitap_analog", r.has_multitap_analog);
    line("runtime.multitap_analog", r.multitap_analog);
    line("runtime.legacy_pad_config", r.legacy_pad_config);
    line("runtime.has_anti_deadzone", r.has_anti_deadzone);
    line("runtime.anti_deadzone", r.anti_deadzone);
}

// Only the number of site lines varies. The remaining keys are printed even when there are no
// sites, so the section never disappears from the dump.
void dump_aspect_cone(const BrevianV4::WidescreenAspectConeConfig& a) {
    for (size_t i = 0; i < a.sites.size(); i++) {
        const auto& s = a.sites[i];
        // One line per site: addresses and expected words in hex, register numbers and the
        // threshold in decimal. The z register comes before the y register, in the format and in
        // the arguments alike; since all of these are %u, swapping them in one place only would
        // mislabel the values without a type error.
        std::printf("ws_aspect_cone.sites[%zu]=address=0x%08X expected=0x%08X cosine_threshold=%u object_reg=%u "
                    "x_reg=%u z_reg=%u y_reg=%u queue_guard=%d\n",
                    i, s.address, s.expected, s.cosine_threshold, s.object_reg, s.x_reg, s.z_reg, s.y_reg,
                    s.queue_guard ? 1 : 0);
    }
    hex("ws_aspect_cone.forward_addr", a.forward_addr);
    // One call prints four lines, so each key needs its own newline in the format string. The
    // registers follow the same object, x, z, y order as in the site lines.
    std::printf("ws_aspect_cone.object_type_offset=%u\nws_aspect_cone.registers=object %u x %u z %u y %u\n"
                "ws_aspect_cone.hysteresis_pixels=%u\nws_aspect_cone.queue_reserve=%u\n",
                a.object_type_offset, a.object_reg, a.x_reg, a.z_reg, a.y_reg, a.hysteresis_pixels, a.queue_reserve);
    // hex_list() takes a vector, so the three array elements are spelled out to build a temporary
    // one. If the array grows, the new elements have to be added here and in the two lines that
    // follow by hand.
    hex_list("ws_aspect_cone.queue_count_addrs", {a.queue_count_addrs[0], a.queue_count_addrs[1], a.queue_count_addrs[2]});
    // Capacities are counts and are printed in decimal, so they cannot go through hex_list() like
    // the addresses and masks around them.
    std::printf("ws_aspect_cone.queue_capacities=%u,%u,%u\n", a.queue_capacities[0], a.queue_capacities[1],
                a.queue_capacities[2]);
    hex_list("ws_aspect_cone.queue_type_masks", {a.queue_type_masks[0], a.queue_type_masks[1], a.queue_type_masks[2]});
}

// Prints the whole profile to stdout. Single values and joined lists appear whether or not they
// are empty or zero, so two dumps can be compared line by line; only the keys with an index in
// brackets vary in number. Nested sections are printed by their own functions at the point where
// they are called, which fixes their place in the output.
void dump(const GameConfig& c) {
    line("config_path", c.config_path);
    line("project_root", c.project_root);
    line("name", c.name);
    line("id", c.id);
    line("region", c.region);
    line("players", c.players);
    line("exe_path", c.exe_path);
    hex("load_address", c.load_address);
    hex("entry_pc", c.entry_pc);
    hex("text_size", c.text_size);
    hex("stack_base", c.stack_base);
    // The same call serves both lists, whether the elements are paths or strings.
    text_list("discs", c.discs);
    text_list("disc_serials", c.disc_serials);
    // Zero is a possible CRC value, so the flag and not the number tells whether there is one.
    line("has_disc_crc", c.has_disc_crc);
    hex("disc_crc", c.disc_crc);
    line("disc_sha1", c.disc_sha1);
    line("netplay_require_cue", c.netplay_require_cue);
    line("netplay_required_tracks", c.netplay_required_tracks);
    line("has_netplay_required_leadout", c.has_netplay_required_leadout);
    // Printed directly as an unsigned decimal, because line() has no unsigned overload.
    std::printf("netplay_required_leadout_lba=%u\n", c.netplay_required_leadout_lba);
    line("netplay_required_disc_fp", c.netplay_required_disc_fp);
    text_list("netplay_required_disc_fps", c.netplay_required_disc_fps);
    line("netplay_local_viewport", c.netplay_local_viewport);
    line("netplay_local_viewport_aspect", c.netplay_local_viewport_aspect);

    line("seeds_path", c.seeds_path);
    line("bios_thunks_path", c.bios_thunks_path);
    line("bios_config_path", c.bios_config_path);
    line("out_dir", c.out_dir);
    line("strict", c.strict);
    line("discovery", c.discovery);
    line("out_stem", c.out_stem);
    // The id and the note are text and go through psx::printable here, since this line does not
    // use line(). The temporaries behind c_str() live until the printf call is finished. The note
    // stands last, so spaces in it cannot be mistaken for the start of another field.
    for (size_t i = 0; i < c.recompiler_patches.size(); i++) {
        const auto& p = c.recompiler_patches[i];
        std::printf("recompiler_patches[%zu]=id=%s address=0x%08X expected=0x%08X replacement=0x%08X note=%s\n", i,
                    psx::printable(p.id).c_str(), p.address, p.expected, p.replacement, psx::printable(p.note).c_str());
    }

    dump_runtime(c.runtime);

    hex_list("ws_sprite_tag_funcs", c.ws_sprite_tag_funcs);
    hex("ws_sprite_anchor_addr", c.ws_sprite_anchor_addr);
    line("ws_hud_sprt_squash", c.ws_hud_sprt_squash);
    line("ws_auto_ui_squash", c.ws_auto_ui_squash);

    hex_list("data_shard_funcs", c.data_shard_funcs);
    hex_list("mod_function_entry_funcs", c.mod_function_entry_funcs);
    hex_list("hot_funcs", c.hot_funcs);
    line("load_charge_batch", c.load_charge_batch);
    hex_list("load_charge_batch_funcs", c.load_charge_batch_funcs);
    // These addresses have no has_ flag beside them. A zero is printed as 0x00000000 like any
    // other value, without a remark.
    hex("vsync_query_func", c.vsync_query_func);
    hex("vsync_counter_addr", c.vsync_counter_addr);
    hex("vsync_gpustat_ptr_addr", c.vsync_gpustat_ptr_addr);
    hex("vsync_timer1_ptr_addr", c.vsync_timer1_ptr_addr);
    hex("vsync_timer1_cache_addr", c.vsync_timer1_cache_addr);
    hex_list("vsync_event_horizon_sites", c.vsync_event_horizon_sites);
    hex_list("vsync_event_horizon_extra_sites", c.vsync_event_horizon_extra_sites);
    line("vsync_event_horizon_any", c.vsync_event_horizon_any);

    // Each of these lists holds bare values and takes one line, however many sites it has. A list
    // without sites shows as a key with nothing after the equals sign.
    hex_list("ws_cull_bias_sites", c.ws_cull_bias_sites);
    hex_list("ws_cull_range_sites", c.ws_cull_range_sites);
    hex_list("ws_cull_a1_sites", c.ws_cull_a1_sites);
    hex_list("ws_cull_screen_x_sites", c.ws_cull_screen_x_sites);
    hex_list("ws_cull_slti_sites", c.ws_cull_slti_sites);
    hex_list("ws_cull_slti_lower_sites", c.ws_cull_slti_lower_sites);
    hex_list("ws_cull_bltz_sites", c.ws_cull_bltz_sites);
    hex_list("ws_cull_negsub_sites", c.ws_cull_negsub_sites);
    hex_list("ws_cull_vxrange_sites", c.ws_cull_vxrange_sites);
    hex_list("ws_cull_depth_sites", c.ws_cull_depth_sites);
    hex_list("ws_cull_plane_nx_sites", c.ws_cull_plane_nx_sites);
    hex_list("ws_cull_xclip_load_sites", c.ws_cull_xclip_load_sites);
    hex_list("ws_cull_nclip_keep_sites", c.ws_cull_nclip_keep_sites);
    hex_list("ws_cull_nclip_exact_sites", c.ws_cull_nclip_exact_sites);
    hex_list("ws_cull_branch_keep_sites", c.ws_cull_branch_keep_sites);
    // These sites are records and not bare addresses, so each gets an indexed line that also shows
    // the expected word in hex and the result in decimal. With no records, the key does not appear
    // at all.
    for (size_t i = 0; i < c.ws_cull_keep_sites.size(); i++)
        std::printf("ws_cull_keep_sites[%zu]=address=0x%08X expected=0x%08X result=%u\n", i,
                    c.ws_cull_keep_sites[i].address, c.ws_cull_keep_sites[i].expected, c.ws_cull_keep_sites[i].result);
    for (size_t i = 0; i < c.ws_cull_angle_sites.size(); i++)
        std::printf("ws_cull_angle_sites[%zu]=address=0x%08X expected=0x%08X\n", i, c.ws_cull_angle_sites[i].address,
                    c.ws_cull_angle_sites[i].expected);
    // The widescreen cone section is printed between the site lists and the guard values, under
    // its own "ws_aspect_cone." prefix.
    dump_aspect_cone(c.ws_aspect_cone);
    line("ws_cull_guard_pixels", c.ws_cull_guard_pixels);
    line("ws_cull_activation_guard_pixels", c.ws_cull_activation_guard_pixels);
    hex_list("ws_cull_w_imms", c.ws_cull_w_imms);
    hex_list("ws_cull_h_imms", c.ws_cull_h_imms);
    hex_list("ws_backdrop_x_sites", c.ws_backdrop_x_sites);
    hex_list("ws_backdrop_unsquash_funcs", c.ws_backdrop_unsquash_funcs);
    hex_list("ws_dome_call_sites", c.ws_dome_call_sites);
    line("ws_auto_screen_x_cull", c.ws_auto_screen_x_cull);
    line("ws_auto_backdrop_preload", c.ws_auto_backdrop_preload);
    line("ws_full_2d", c.ws_full_2d);
    line("ws_gte_game_mode", c.ws_gte_game_mode);
    line("ws_precise_nclip", c.ws_precise_nclip);
    hex("ws_gameplay_state_addr", c.ws_gameplay_state_addr);
    hex_list("ws_gameplay_state_values", c.ws_gameplay_state_values);
    line("ws_native_wide", c.ws_native_wide);
    line("ws_nw_hud_corners", c.ws_nw_hud_corners);
    // Both ends of the range are printed as stored; nothing here checks that the low one is below
    // the high one.
    hex("ws_nw_left_hud_packet_lo", c.ws_nw_left_hud_packet_lo);
    hex("ws_nw_left_hud_packet_hi", c.ws_nw_left_hud_packet_hi);
    line("ws_nw_backdrop", c.ws_nw_backdrop);
    line("ws_clear_reveal", c.ws_clear_reveal);
    line("ws_nw_flat_backdrop", c.ws_nw_flat_backdrop);
    line("ws_nw_phase_backdrop", c.ws_nw_phase_backdrop);
    line("ws_nw_textured_edges", c.ws_nw_textured_edges);
    line("ws_nw_textured_edge_scale", c.ws_nw_textured_edge_scale);
    line("ws_nw_full_mirror", c.ws_nw_full_mirror);
    for (size_t i = 0; i < c.ws_signed_x_bound_sites.size(); i++)
        std::printf("ws_signed_x_bound_sites[%zu]=address=0x%08X expected=0x%08X\n", i,
                    c.ws_signed_x_bound_sites[i].address, c.ws_signed_x_bound_sites[i].expected);
    line("ws_offered", c.ws_offered);
    line("vulkan_offered", c.vulkan_offered);
    line("ws_adaptive_view", c.ws_adaptive_view);
    line("ws_ultrawide_offered", c.ws_ultrawide_offered);
    hex("ws_bg2d_count_site", c.ws_bg2d_count_site);
    hex("ws_bg2d_startcol_site", c.ws_bg2d_startcol_site);
    hex("ws_bg2d_startx_site", c.ws_bg2d_startx_site);
    hex("ws_bg2d_stream_left_site", c.ws_bg2d_stream_left_site);
    hex("ws_bg2d_stream_right_site", c.ws_bg2d_stream_right_site);
    hex("ws_bg2d_bufbase_site", c.ws_bg2d_bufbase_site);
    hex("ws_bg2d_cap_site", c.ws_bg2d_cap_site);
    hex("ws_bg2d_layer_base", c.ws_bg2d_layer_base);
    hex("ws_bg2d_ring_base", c.ws_bg2d_ring_base);
    hex("ws_bg2d_map_size_addr", c.ws_bg2d_map_size_addr);
    hex("ws_bg2d_layer_stride_addr", c.ws_bg2d_layer_stride_addr);
    // Three lines from one call. These are counts and sizes, so they are in decimal, while the
    // addresses and sites around them are in hex.
    std::printf("ws_bg2d_ring_cols=%u\nws_bg2d_layer_count=%u\nws_bg2d_layer_struct_stride=%u\n", c.ws_bg2d_ring_cols,
                c.ws_bg2d_layer_count, c.ws_bg2d_layer_struct_stride);
    hex("ws_bg2d_init_func", c.ws_bg2d_init_func);
    std::printf("ws_bg2d_packet_cap=%u\n", c.ws_bg2d_packet_cap);
}

}  // namespace

// Returns 2 for a wrong command line, 1 when the profile cannot be loaded and 0 after a complete
// dump. Nothing is printed to stdout before the load has succeeded, so a failed run leaves only
// the message on stderr.
int cmd_config(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: psxtool config FILE\n");
        return 2;
    }
    // Declared outside the try block because the dump and the hash below still need it. Only
    // loading is guarded; an exception thrown while printing would leave this function.
    GameConfig cfg;
    try {
        cfg = BrevianV4::load_game_config(argv[0]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "psxtool: %s\n", e.what());
        return 1;
    }
    dump(cfg);
    // Computed from the same cfg that was just dumped, so the hash belongs to the values printed
    // above it. It has the key=value form of the other lines and can be read the same way.
    std::printf("overlay_codegen_config_hash=0x%08X\n", BrevianV4::overlay_codegen_config_hash(cfg));
    return 0;
}
