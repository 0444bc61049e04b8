// Temporary stand-ins for neighbours of the machine core that do not exist
// yet.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped, devices schedule no events and diagnostic hooks record nothing.
#include <cstdio>

#include "cpu_state.h"
#include "psx_common.h"
#include "psx_boot_state.h"
#include "psx_devices.h"
#include "psx_dma.h"
#include "psx_diag_hooks.h"
#include "psx_dispatch.h"
#include "gpu.h"
#include "psx_game_codegen.h"
#include "psx_gte.h"
#include "psx_interrupts.h"
#include "psx_neighbours.h"
#include "psx_overlay_services.h"
#include "psx_scheduler.h"
#include "psx_traps.h"
#include "psx_host_neighbours.h"


// ---- stand-in: host services (save states) ----
extern "C" void savestate_poll(CPUState*, uint32_t) {}

// ---- stand-in: rollback self-check ----
extern "C" int psx_selfcheck_enabled(void) { return 0; }
extern "C" void psx_selfcheck_poll(CPUState*, uint32_t) {}

// ---- stand-in: instrumentation, debug server and event rings ----
extern "C" void debug_server_poll(void) {}
extern "C" void event_ring_record(uint16_t, uint8_t) {}
extern "C" void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}
extern "C" void psx_crash_trace_dump(const char*, void*) {}
extern "C" void psx_crash_trace_set_exit_origin(const char*) {}

// ---- stand-in: overlay loader and the Generate & rebuild host ----
void (*g_overlay_flush_pending_cycles)(void);
int g_call_unit_depth;
int g_idle_note_suppress;
int g_psx_cps_mode;
// The native address the overlay loader is running (read by the phase sampler).
volatile uint32_t g_overlay_native_addr;
extern "C" int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_is_candidate(uint32_t) { return 0; }
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" int overlay_fp_enabled(void) { return 0; }
extern "C" void overlay_regs_snap(uint32_t*, const CPUState*) {}
extern "C" void overlay_fp_log(uint32_t, const uint32_t*, const CPUState*, int) {}
extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {
    if (g_overlay_flush_pending_cycles) {
        void (*f)(void) = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        f();
    }
}
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" int overlay_backend_resolve(const char*, int) { return 0; }
extern "C" int autocompile_configured(void) { return 0; }
extern "C" int autocompile_request(void) { return 0; }
extern "C" int autocompile_busy(void) { return 0; }
extern "C" void autocompile_poll_main(void) {}
extern "C" void brevian_codegen_host_forward_if_built(const BrevianCodegenHostConfig*, int, char**) {}
extern "C" void brevian_codegen_host_apply(struct RecompLauncherCGameInfo*, const BrevianCodegenHostConfig*) {}
extern "C" void brevian_codegen_host_relaunch_or_exit(const char*) {}
// Overlay capture: nothing is recorded.
extern "C" void overlay_capture_before_dma(uint32_t, uint32_t) {}
extern "C" void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}

// ---- stand-in: hardware renderers (no OpenGL or Vulkan table yet) ----
extern "C" const GpuRenderBackend* gl_backend_get(void) { return nullptr; }
extern "C" const GpuRenderBackend* vk_backend_get(void) { return nullptr; }

// ---- stand-in: widescreen backdrop classification ----
// No primitive is classified as backdrop until the widescreen engine exists.
extern "C" int psx_ws_prim_in_backdrop(void) { return 0; }

// ---- stand-in: hardware renderers' backdrop-stretch switches ----
extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
}

// ---- stand-in: mod runtime and text translation ----
extern "C" void mod_runtime_on_vblank(void) {}
extern "C" void text_xlate_vram_upload(int, int, int, int) {}
extern "C" void mod_runtime_on_dispatch(uint32_t) {}
extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
extern "C" void psx_mod_function_entry(CPUState*, uint32_t) {}
// No mod plan: disc sectors are read unpatched.
extern "C" void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}

// ---- stand-in: widescreen engine's linked-list hooks ----
// No prepass, no validation, no per-node bookkeeping.
extern "C" {
void gpu_ws_begin_linked_list(void) {}
void gpu_ws_end_linked_list(void) {}
void gpu_ws_prepass_linked_list(uint32_t) {}
void gpu_ws_restore_linked_list_rank(uint32_t) {}
void gpu_ws_validate_linked_list_header(uint32_t, uint32_t) {}
void gpu_ws_validate_linked_list_node(uint32_t, uint32_t) {}
void gpu_set_gp0_linked_list_node(uint32_t, uint32_t) {}
}

// ---- stand-in: widescreen engine ----
// The widescreen mode stays off: every transform leaves its coordinates
// alone and nothing is tagged.
int ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
extern "C" {
int32_t ws_disp_w(void) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? (int32_t)di.width : 320;
}
int gpu_ws_present_native_43(void) { return 0; }
int32_t draw_area_wide_x_margin(void) { return 0; }
int ws_local_viewport_layout(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
void ws_bg_phase_note(uint32_t) {}
int psx_ws_prim_is_tagged(void) { return 0; }
void ws_note_polygon_overhang(int32_t, int32_t) {}
int ws_tagged_anchor(int32_t*) { return 0; }
int32_t ws_scale_about(int32_t x, int32_t) { return x; }
int32_t ws_scale_width(int32_t w) { return w; }
int ws_nw_explicit_hud_delta(int32_t* d) {
    *d = 0;
    return 0;
}
int32_t ws_nw_hud_shift(int32_t, int32_t) { return 0; }
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
int ws_auto_ui_transform_rect(int32_t*, int32_t, int32_t*, int32_t) { return 0; }
void ws_expand_fullscreen_rect(int32_t*, int32_t, int32_t*, int32_t) {}
int32_t ws_sprt_fixed_transform(int32_t*, int32_t, int32_t) { return 0; }
void ws_clear_tagged_rect_reveal(int32_t, int32_t, int32_t, int32_t) {}
void ws_repeat_textured_rect_reveal(int32_t, int32_t, int32_t, int32_t, int, int, uint16_t, uint16_t, uint16_t) {}
void ws_nw_sync_target(void) {}
void ws_hud_tags_clear_used(void) {}
void ws_fmv_cache_invalidate(void) {}
uint16_t ws_gp0_ot_rank(void) { return 0xFFFF; }
// The GTE's questions: no frame is presented 4:3, precise NCLIP follows its
// switch while the X-squash is configured, and PGXP tracking runs while
// texture correction, geometry correction or precise NCLIP asks for it.
int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && ws_xnum != ws_xden; }
void psx_ws_note_gte_project(int) {}
int gpu_texture_correction_enabled(void);
void gpu_pgxp_rederive_enable(void) {
    pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg);
}
}

// ---- stand-in: crash handlers ----
extern "C" int psx_crash_trace_install_handlers(void) { return 0; }

// ---- stand-in: launcher boot timing and window ----
extern "C" void launcher_boot_timing_mark(const char*) {}
// No launcher window yet: start-up goes on with the current settings.
extern "C" int recomp_launcher_run_window(const char*, void*, const void*, const char*, const char*, char*, size_t) {
    return 2;
}

// ---- stand-in: widescreen engine's netplay local viewport ----
extern "C" void gpu_ws_set_netplay_local_viewport(int, int) {}

// ---- stand-in: mod-facing display-aspect setters ----
// Nothing is selected: the display keeps its configured aspect.
extern "C" int psx_mod_set_fixed_display_aspect(uint32_t, uint32_t) { return 0; }
extern "C" int psx_mod_set_adaptive_display_aspect(uint32_t, uint32_t) { return 0; }

// ---- stand-in: host frame presentation state ----
extern "C" void present_session_reset(void) {}

// ---- stand-in: widescreen engine's profile setters ----
uint32_t g_ws_anchor_addr;
int g_ws_hud_sprt;
int g_ws_native_wide = 1;
extern "C" {
void gpu_ws_set_auto_ui_squash(int) {}
void gpu_ws_set_full_2d(int) {}
void gpu_ws_bg2d_configure(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void gpu_ws_set_gte_game_mode(int) {}
void gpu_ws_set_precise_nclip(int) {}
void gpu_ws_set_gameplay_state_gate(uint32_t, const uint32_t*, int) {}
void gpu_ws_set_nw_hud_corners(int) {}
void gpu_ws_set_nw_left_hud_packet_range(uint32_t, uint32_t) {}
void gpu_ws_set_nw_backdrop(int) {}
void gpu_ws_set_nw_flat_backdrop(int) {}
void gpu_ws_set_nw_phase_backdrop(int) {}
void gpu_ws_set_nw_textured_edges(int, int) {}
void gpu_ws_set_signed_x_bound_sites(const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_clear_reveal(int) {}
void gpu_ws_set_cull_guard_pixels(int) {}
void gpu_ws_set_activation_guard_pixels(int) {}
void gpu_ws_set_explicit_cull_sites(const uint32_t*, int, const uint32_t*, int, const uint32_t*, int) {}
void gpu_ws_set_slti_lower_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_negsub_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_vxrange_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_depth_cull_sites(const uint32_t*, int) {}
void gpu_ws_set_plane_nx_sites(const uint32_t*, int) {}
void gpu_ws_set_xclip_load_sites(const uint32_t*, int) {}
void gpu_ws_set_cull_keep_sites(const uint32_t*, const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_angle_sites(const uint32_t*, const uint32_t*, int) {}
void gpu_ws_set_aspect_cone(const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*, const uint32_t*,
                            const uint32_t*, const uint32_t*, const uint32_t*, int, uint32_t, uint32_t, uint32_t,
                            uint32_t, const uint32_t*, const uint32_t*, const uint32_t*) {}
void gpu_ws_set_auto_hooks(int, int) {}
void gpu_ws_set_cull_imms(const uint32_t*, int, const uint32_t*, int) {}
void psx_ws_set_backdrop_sites(const uint32_t*, int) {}
}


// ---- stand-in: OpenGL native-wide fast path ----
extern "C" void gl_renderer_set_wide_fast(int) {}

// ---- stand-in: mod runtime catalog, commit and plugins; text translation ----
// No mods: the catalog opens empty, a commit succeeds and derives no disc.
extern "C" void text_xlate_init(const char*, const char*) {}
extern "C" void text_xlate_set_language(const char*) {}
extern "C" void mod_runtime_activate_plugins(void) {}
namespace BrevianV4 {
bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::filesystem::path&,
                            std::string*) {
    return true;
}
bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }
bool mod_runtime_clear_for_netplay(std::string*) { return true; }
const std::filesystem::path& mod_runtime_effective_disc_path() {
    static const std::filesystem::path s_none;
    return s_none;
}
}  // namespace BrevianV4
