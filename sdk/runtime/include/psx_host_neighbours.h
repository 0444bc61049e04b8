/* Services the host's start-up calls in neighbours: diagnostics, the
 * launcher's boot timing, the widescreen engine's profile setters and local
 * viewport, the display-aspect setters, the hardware renderers, text
 * translation and the mod runtime. C-compatible except for the mod runtime
 * block. */
#ifndef PSX_HOST_NEIGHBOURS_H
#define PSX_HOST_NEIGHBOURS_H

#include <stddef.h>
#include <stdint.h>

#include "psx_netplay.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Diagnostics: signal, abort and exit handlers. */
int psx_crash_trace_install_handlers(void);

/* Launcher boot timing (printed when PSX_LAUNCHER_BOOT_TIMING is on). */
void launcher_boot_timing_mark(const char* phase);

/* Widescreen engine: the per-player local viewport of a vertical split
 * screen under netplay (slot 1 = the right half). */
void gpu_ws_set_netplay_local_viewport(int enabled, int slot);

/* Mod-facing host setters: the display aspect (1 accepted, 0 refused). */
int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator);
int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator);

/* The host frame's presentation state, cleared before every run. */
void present_session_reset(void);

/* Widescreen engine: the title profile's values, pushed once at start-up. */
void gpu_ws_set_auto_ui_squash(int on);
void gpu_ws_set_full_2d(int on);
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr, uint32_t layer_stride_addr,
                           uint32_t ring_cols, uint32_t layer_count, uint32_t layer_struct_stride,
                           uint32_t packet_cap);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on);
void gpu_ws_set_gameplay_state_gate(uint32_t addr, const uint32_t* values, int count);
void gpu_ws_set_nw_hud_corners(int on);
void gpu_ws_set_nw_left_hud_packet_range(uint32_t lo, uint32_t hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int scale_pct);
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_cull_guard_pixels(int px);
void gpu_ws_set_activation_guard_pixels(int px);
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nbias, const uint32_t* slti, int nslti,
                                    const uint32_t* range, int nrange);
void gpu_ws_set_slti_lower_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_negsub_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_vxrange_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_depth_cull_sites(const uint32_t* sites, int count);
void gpu_ws_set_plane_nx_sites(const uint32_t* sites, int count);
void gpu_ws_set_xclip_load_sites(const uint32_t* sites, int count);
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count);
void gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count);
void gpu_ws_set_aspect_cone(const uint32_t* addrs, const uint32_t* expected, const uint32_t* cos_thresholds,
                            const uint32_t* object_regs, const uint32_t* x_regs, const uint32_t* z_regs,
                            const uint32_t* y_regs, const uint32_t* queue_guards, int nsites, uint32_t forward_addr,
                            uint32_t object_type_offset, uint32_t hysteresis_pixels, uint32_t queue_reserve,
                            const uint32_t queue_count_addrs[3], const uint32_t queue_capacities[3],
                            const uint32_t queue_type_masks[3]);
void gpu_ws_set_auto_hooks(int cull_on, int backdrop_on);
void gpu_ws_set_cull_imms(const uint32_t* w, int nw, const uint32_t* h, int nh);
void psx_ws_set_backdrop_sites(const uint32_t* sites, int count);
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_native_wide;

/* Vertical-blank query: event-horizon return sites (48 per list). */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t pc);

/* OpenGL back end: the full-mirror fast path of native-wide surfaces. */
void gl_renderer_set_wide_fast(int on);

/* The launcher window: 0 play, 1 quit, 2 the window could not be opened,
 * 3 relaunch after Generate & rebuild. */
int recomp_launcher_run_window(const char* window_title, void* io, const void* game, const char* assets_dir,
                               const char* initial_rom, char* out_rom_path, size_t out_rom_path_len);

/* Text translation. */
void text_xlate_init(const char* project_root, const char* language);
void text_xlate_set_language(const char* language);
void mod_runtime_activate_plugins(void);

#ifdef __cplusplus
}

#include <filesystem>
#include <string>

namespace BrevianV4 {
/* The mod runtime: catalog, selection, commit against the disc. */
bool mod_runtime_initialize(const std::filesystem::path& mods_dir, const std::string& game_id, uint32_t entry_pc,
                            const std::filesystem::path& exe_path, std::string* error);
bool mod_runtime_commit(const std::filesystem::path& disc, std::string* error);
bool mod_runtime_clear_for_netplay(std::string* error);
const std::filesystem::path& mod_runtime_effective_disc_path();
}  // namespace BrevianV4
#endif

#endif
