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
#include "audio_trace.h"


// ---- stand-in: host services (save states, netplay, rewind) ----
extern "C" void savestate_poll(CPUState*, uint32_t) {}
extern "C" int psx_netplay_active(void) { return 0; }
extern "C" uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
extern "C" int psx_netplay_rb_recover_null_pc(CPUState*, uint32_t*) { return 0; }
extern "C" void psx_netplay_poll_snap(CPUState*, uint32_t) {}
extern "C" void psx_rewind_poll(CPUState*, uint32_t) {}
// Netplay queries of the CD-ROM controller's bisection logs.
extern "C" int psx_netplay_cd_bisect_active(void) { return 0; }
extern "C" uint32_t psx_netplay_sim_tick(void) { return 0; }
extern "C" int psx_netplay_is_resimulating(void) { return 0; }
extern "C" int psx_netplay_diag_snapshot(char* text, size_t capacity, int* max_players, int* player_count) {
    if (text && capacity) {
        const char kOff[] = "off";
        size_t i = 0;
        for (; i + 1 < capacity && kOff[i]; i++) text[i] = kOff[i];
        text[i] = 0;
    }
    if (max_players) *max_players = 0;
    if (player_count) *player_count = 0;
    return 1;
}

// ---- stand-in: rollback self-check ----
extern "C" int psx_selfcheck_enabled(void) { return 0; }
extern "C" void psx_selfcheck_poll(CPUState*, uint32_t) {}
extern "C" int psx_selfcheck_replay_input(void) { return 0; }
extern "C" void psx_selfcheck_finish_frame(int) {}
extern "C" int psx_selfcheck_resim_active(void) { return 0; }
extern "C" int psx_selfcheck_input_locked(void) { return 0; }
extern "C" void psx_selfcheck_flush_load(void) {}

// ---- stand-in: instrumentation, debug server and event rings ----
extern "C" void debug_server_poll(void) {}
extern "C" void event_ring_record(uint16_t, uint8_t) {}
extern "C" void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}
extern "C" void psx_crash_trace_dump(const char*, void*) {}
extern "C" void psx_crash_trace_set_exit_origin(const char*) {}

// ---- stand-in: load/store verifier ----
int g_ls_mode;
int g_ls_suppress_record;
extern "C" uint32_t ls_read_hook(uint32_t, int, uint32_t real_val) { return real_val; }
extern "C" void ls_write_hook(uint32_t, int, uint32_t) {}
extern "C" void ls_note_exception_entry(void) {}
int g_lsf_window_on;
extern "C" void ls_func_enter(uint32_t, CPUState*) {}
extern "C" void ls_func_exit(uint32_t, CPUState*, int) {}
extern "C" void ls_at_leader(uint32_t, CPUState*) {}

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
extern "C" void overlay_autocapture_tick(void) {}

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

// ---- stand-in: netplay configuration and session ----
extern "C" void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
    if (cfg) *cfg = PsxNetplayConfig{};
}
extern "C" void psx_netplay_apply_env(PsxNetplayConfig*) {}
extern "C" void psx_netplay_cold_reset(void) {}
extern "C" void apply_netplay_local_viewport_aspect(int) {}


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

// ---- stand-in: smooth-60 presentation ----
extern "C" void smooth_60_present(uint32_t*, int, int, int) {}
extern "C" void smooth_60_reset(void) {}

// ---- stand-in: present diagnostics ----
extern "C" void present_ring_commit(int, uint32_t, uint32_t, uint32_t) {}
extern "C" void present_ring_note_wide_fellback(uint32_t) {}
extern "C" void load_transition_note(int, int, int, uint32_t) {}
extern "C" void present_post_load_probe_report(int, int) {}
extern "C" void runtime_perf_frame_begin(void) {}
extern "C" void runtime_perf_frame_end(void) {}
extern "C" void stack_profile_sample(void) {}

// ---- stand-in: host events, hotkeys, pause loops and FPS telemetry ----
extern "C" void host_fps_telemetry_tick(void) {}
extern "C" void host_frame_events(void) {}
extern "C" void host_frame_pause_loops(void) {}

// ---- stand-in: on-screen display ----
extern "C" void host_osd_push(const char*, int) {}
extern "C" void host_osd_draw_sdl(struct SDL_Renderer*) {}

// ---- stand-in: netplay presentation, rollback and rewind ----
extern "C" void psx_netplay_finish_frame(void) {}
extern "C" int psx_netplay_in_load_barrier(void) { return 0; }
extern "C" int netplay_local_viewport_slot(void) { return -1; }
extern "C" int crop_present_to_netplay_local_viewport(uint32_t*, int*, int) { return 0; }
extern "C" void netplay_note_present(void) {}
extern "C" void netplay_hold_last_present_tick(void) {}
extern "C" void netplay_barrier_admit(int) {}
extern "C" void psx_netplay_rb_flush_resume(void) {}
extern "C" int psx_netplay_rb_tip_holding(void) { return 0; }
extern "C" int psx_netplay_catchup_budget(void) { return 0; }
extern "C" void psx_netplay_catchup_consume_frame(void) {}
extern "C" void psx_rewind_note_frame(void) {}
extern "C" void psx_rewind_present_tick(uint64_t) {}

// ---- stand-in: widescreen engine's projection and native-wide queries ----
extern "C" void gpu_ws_configure(int, int, uint32_t, int, int) {}
extern "C" int ws_native_wide_active(void) { return 0; }
extern "C" int ws_nw_extra(void) { return 0; }
extern "C" int gpu_ws_netplay_local_viewport_width(void) { return 0; }
extern "C" int gpu_ws_netplay_local_viewport_base_x(void) { return 0; }
extern "C" int gpu_last_frame_vertical_split_screen(void) { return 0; }

// ---- stand-in: hardware renderers' presentation ----
// No OpenGL or Vulkan context is ever live, so none of these is reached.
extern "C" {
void gl_renderer_set_interpolation_suspended(int) {}
int gl_renderer_present_wide_fbo(uint32_t, uint32_t, uint32_t, int) { return 0; }
void gl_renderer_present_vram(uint32_t, uint32_t, uint32_t, uint32_t, int, int) {}
void gl_renderer_sync_cpu(void) {}
void gl_renderer_set_fmv_filter(int) {}
void gl_renderer_set_next_present_native_grid(int, int) {}
void gl_renderer_present(const uint32_t*, int, int, int, int, int) {}
void gl_renderer_present_blank(void) {}
void gl_renderer_flush_cpu_uploads(void) {}
void vk_renderer_sync_cpu(void) {}
void vk_renderer_present_cpu(const uint32_t*, int, int, int, int) {}
int vk_renderer_present_wide(uint32_t, uint32_t, uint32_t, int) { return 0; }
void vk_renderer_present_vram(uint32_t, uint32_t, uint32_t, uint32_t, int, int) {}
void vk_renderer_present_blank(void) {}
}
// Tests watch the stand-ins below through this.
void (*g_stand_in_call_hook)(const char*, long);
static void stand_in_call(const char* name, long arg) {
    if (g_stand_in_call_hook) g_stand_in_call_hook(name, arg);
}

// ---- stand-in: debug server and freeze heartbeat ----
// No listener and no heartbeat thread.
extern "C" void debug_server_init(int port) { stand_in_call("debug_server_init", port); }
extern "C" void debug_server_shutdown(void) { stand_in_call("debug_server_shutdown", 0); }
extern "C" void freeze_heartbeat_start(const char*) { stand_in_call("freeze_heartbeat_start", 0); }

// ---- stand-in: save states, rewind and the rollback self-check ----
// Nothing is configured; no slot load is ever staged.
extern "C" void savestate_set_disc_scope(int) {}
extern "C" void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
extern "C" int savestate_request_load(int slot) {
    stand_in_call("savestate_request_load", slot);
    return 0;
}
extern "C" void psx_rewind_set_enabled(int) {}
extern "C" void psx_rewind_set_depth(int) {}
extern "C" void psx_rewind_set_interval(int) {}
extern "C" void psx_rewind_configure(uint32_t, uint32_t) {}
extern "C" void psx_rewind_shutdown(void) {}
extern "C" void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}

// ---- stand-in: netplay session and lobby (bring-up and shutdown) ----
// No session ever starts.
extern "C" void psx_netplay_bind_guest_saves(void) {}
extern "C" void psx_netplay_bind_cpu(CPUState*) {}
extern "C" int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
extern "C" void psx_netplay_shutdown(void) {}
extern "C" void psx_lobby_set_disc_fp(const char*) {}
extern "C" void psx_lobby_disconnect(void) {}
extern "C" void psx_lobby_set_ready(int) {}
extern "C" void psx_lobby_clear_launch_pending(void) {}

// ---- stand-in: mod runtime disc patches; overlay capture and live compiler shutdown ----
extern "C" void mod_runtime_enable_disc_patches(void) {}
extern "C" void autocompile_shutdown(void) {}
extern "C" void overlay_autocapture_shutdown(void) {}
extern "C" void overlay_capture_wait_pending(void) {}
extern "C" void overlay_capture_write_json(void) {}

// ---- stand-in: audio output ----
// Silence: no device, no bridge, a pump that renders nothing.
extern "C" void sdl_audio_pump_midframe(void) {}
extern "C" void psx_audio_startup(int) {
    audio_trace_init();
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    sdl_audio_pump_midframe();
}
extern "C" void psx_audio_shutdown(void) {}
int sdl_audio_fadein_left;
extern "C" void sdl_audio_update(int, int) {}

// ---- stand-in: host input ----
// Released pads: players keep the devices bring-up gave them, nothing opens.
PlayerInput g_players[2];
int controller_deadzone = 3277;
extern "C" void load_input_config(const char*) {}
extern "C" void refresh_player_devices(void) {}
extern "C" void close_controller(void) {}
extern "C" int dev_any_input_enabled(void) { return 0; }
extern "C" void host_keymap_load(const char*) {}
// Nothing is sampled, so the pads keep their released state; no key or pad
// hotkey is held.
extern "C" void sample_pad_into_sio(int) {}
extern "C" void sample_headless_pad_into_sio(int) {}
extern "C" void update_controller_rumble(void) {}
extern "C" int host_keymap_down(int, const bool*, uint16_t) { return 0; }
extern "C" int hotkey_pad_binding_down(int) { return 0; }

// ---- stand-in: presentation cadence and frame pacing ----
// No pacing wait and no driver vsync.
extern "C" void refresh_host_display_cadence(int, int) { stand_in_call("refresh_host_display_cadence", 0); }
extern "C" int present_effective_swap_interval(void) { return 0; }
extern "C" void log_present_cadence(void) {}
extern "C" void apply_present_cadence(void) {}
extern "C" void frame_pacer_wait(FramePacer*, double) {}
extern "C" int present_should_wall_pace(void) { return 1; }
extern "C" int manual_fast_forward_multiplier(void) { return 4; }

// ---- stand-in: hardware renderers' contexts and switches ----
// Every context fails, so the software presenter runs.
extern "C" int gl_renderer_init_context(void*) { return 0; }
extern "C" int vk_renderer_init_context(void*) { return 0; }
extern "C" void gl_renderer_shutdown(void) {}
extern "C" void vk_renderer_shutdown(void) {}
extern "C" void gl_renderer_set_swap_interval(int) {}
extern "C" void vk_renderer_set_present_mode(int) {}
static int s_gl_cpu_auth_dual;
extern "C" void gl_renderer_set_cpu_auth_dual(int on) { s_gl_cpu_auth_dual = on; }
extern "C" int gl_renderer_cpu_auth_dual(void) { return s_gl_cpu_auth_dual; }
extern "C" void gl_renderer_set_scanlines(int, float) {}
extern "C" void gl_renderer_set_display_aspect(int, int) {}
extern "C" void vk_renderer_set_display_aspect(int, int) {}
extern "C" void gl_renderer_set_bezel(const uint8_t*, int, int) {}
extern "C" void gl_renderer_set_interpolation(int, double, int, double, int) {}

// ---- stand-in: widescreen engine's game-mode query ----
extern "C" int gpu_ws_gte_game_mode_enabled(void) { return 0; }

// ---- stand-in: fallback interpreter's slice counters ----
uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;
