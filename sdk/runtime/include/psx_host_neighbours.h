/* Services the host's start-up calls in neighbours: diagnostics, the
 * launcher's boot timing, netplay configuration, the widescreen engine's
 * profile setters, the hardware renderers, text translation and the mod
 * runtime. C-compatible except for the mod runtime block. */
#ifndef PSX_HOST_NEIGHBOURS_H
#define PSX_HOST_NEIGHBOURS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Diagnostics: signal, abort and exit handlers. */
int psx_crash_trace_install_handlers(void);
/* The exit origin the crash report names. */
void psx_crash_trace_set_exit_origin(const char* origin);

/* Launcher boot timing (printed when PSX_LAUNCHER_BOOT_TIMING is on). */
void launcher_boot_timing_mark(const char* phase);

/* Netplay configuration: what the command line writes. */
typedef struct PsxNetplayConfig {
    int enabled;
    int local_slot;
    int input_player;
    int input_delay;
    char bind_hostport[64];
    char peer_hostport[64];
    uint32_t session_id;
} PsxNetplayConfig;
void psx_netplay_config_defaults(PsxNetplayConfig* cfg);
void psx_netplay_apply_env(PsxNetplayConfig* cfg);
void psx_netplay_cold_reset(void);
void apply_netplay_local_viewport_aspect(int netplay_enabled);

/* The host frame's presentation state, cleared before every run. */
void present_session_reset(void);

/* ---- neighbours of the per-vertical-blank host frame and its presenter ---- */
struct SDL_Renderer;

/* Presentation cadence and frame pacing. */
typedef struct FramePacer {
    uint64_t next_deadline; /* performance-counter tick; 0 = not started */
} FramePacer;
extern double g_frame_period_ms;
extern double g_guest_frame_period_ms;
void frame_pacer_wait(FramePacer* p, double period_ms);
void refresh_host_display_cadence(int force_log, int force_probe);
int present_effective_swap_interval(void);
int present_should_wall_pace(void);
int manual_fast_forward_multiplier(void);

/* Smooth-60 presentation. */
void smooth_60_present(uint32_t* pixels, int w, int h, int eligible);
void smooth_60_reset(void);

/* Present diagnostics. */
void present_ring_commit(int path, uint32_t width, uint32_t height, uint32_t present_w);
void present_ring_note_wide_fellback(uint32_t present_w);
void load_transition_note(int cd_read_active, int logical_load, int turbo, uint32_t run);
void present_post_load_probe_report(int probe_turbo, int probe_reached);
void runtime_perf_frame_begin(void);
void runtime_perf_frame_end(void);
void stack_profile_sample(void);

/* Host events, hotkeys and pause loops; FPS telemetry. */
void host_fps_telemetry_tick(void);
void host_frame_events(void);
void host_frame_pause_loops(void);

/* Audio output. */
void sdl_audio_update(int hard_mute_active, int turbo_sink_active);
extern int sdl_audio_fadein_left;

/* Input: pad sampling, rumble, keyboard bindings and pad hotkeys. */
#define HOST_KEYMAP_TURBO 1
void sample_pad_into_sio(int override_word);
void sample_headless_pad_into_sio(int override_word);
void update_controller_rumble(void);
int host_keymap_down(int action, const bool* keys, uint16_t mod);
int hotkey_pad_binding_down(int binding);

/* On-screen display. */
void host_osd_push(const char* text, int ms);
void host_osd_draw_sdl(struct SDL_Renderer* renderer);

/* Netplay, rollback and rewind (inactive sessions). */
void psx_netplay_finish_frame(void);
int psx_netplay_is_resimulating(void);
int psx_netplay_in_load_barrier(void);
int netplay_local_viewport_slot(void);
int crop_present_to_netplay_local_viewport(uint32_t* pixels, int* w, int h);
void netplay_note_present(void);
void netplay_hold_last_present_tick(void);
void netplay_barrier_admit(int override_word);
void psx_netplay_rb_flush_resume(void);
int psx_netplay_rb_tip_holding(void);
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
void psx_rewind_note_frame(void);
void psx_rewind_present_tick(uint64_t now_ms);

/* Rollback self-check. */
int psx_selfcheck_replay_input(void);
void psx_selfcheck_finish_frame(int defer);
int psx_selfcheck_resim_active(void);
int psx_selfcheck_input_locked(void);
void psx_selfcheck_flush_load(void);

/* Overlay autocapture. */
void overlay_autocapture_tick(void);

/* Widescreen engine: projection and native-wide presentation. */
void gpu_ws_configure(int aspect_num, int aspect_den, uint32_t sprite_anchor_addr, int hud_sprt_squash, int mode);
int ws_native_wide_active(void);
int ws_nw_extra(void);
int gpu_ws_netplay_local_viewport_width(void);
int gpu_ws_netplay_local_viewport_base_x(void);
int gpu_last_frame_vertical_split_screen(void);
int gpu_ws_present_native_43(void);

/* Hardware renderers' presentation. */
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_present_wide_fbo(uint32_t x, uint32_t y, uint32_t h, int aa);
void gl_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int aa, int force_4_3);
void gl_renderer_sync_cpu(void);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_set_next_present_native_grid(int w, int h);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int aa, int force_4_3, int flags);
void gl_renderer_present_blank(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_scanlines(int on, float strength);
void vk_renderer_sync_cpu(void);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int aa, int force_4_3);
int vk_renderer_present_wide(uint32_t x, uint32_t y, uint32_t h, int aa);
void vk_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int aa, int force_4_3);
void vk_renderer_present_blank(void);
void vk_renderer_set_display_aspect(int num, int den);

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


/* ---- Neighbours of machine bring-up, the host frame and the shutdown ---- */
/* Stand-ins of parts that do not exist yet report their calls here when a
 * test sets it (name, first integer argument). */
extern void (*g_stand_in_call_hook)(const char* name, long arg);
struct CPUState;
/* Diagnostics: the debug server and the freeze heartbeat. */
void debug_server_init(int port);
void debug_server_shutdown(void);
void freeze_heartbeat_start(const char* name);
/* Save states and rewind. */
void savestate_set_disc_scope(int disc_index);
void savestate_configure(const char* state_dir, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
/* 1 when the slot load is staged. */
int savestate_request_load(int slot);
void psx_rewind_set_enabled(int on);
void psx_rewind_set_depth(int depth);
void psx_rewind_set_interval(int frames);
void psx_rewind_configure(uint32_t bios_checksum, uint32_t entry_pc);
void psx_rewind_shutdown(void);
void psx_selfcheck_init(struct CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
/* Netplay session and lobby (the interface answers as inactive). */
void psx_netplay_bind_guest_saves(void);
void psx_netplay_bind_cpu(struct CPUState* cpu);
int psx_netplay_start(const PsxNetplayConfig* cfg);
void psx_netplay_shutdown(void);
void psx_lobby_set_disc_fp(const char* fp);
void psx_lobby_disconnect(void);
void psx_lobby_set_ready(int ready);
void psx_lobby_clear_launch_pending(void);
/* Mods: disc patches armed at bring-up. */
void mod_runtime_enable_disc_patches(void);
/* Overlay capture and the live compiler. */
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
void overlay_capture_write_json(void);
/* Audio output: the start-up sequence (headless: trace, mid-frame pump and
 * one pump only) and the shutdown of the device and the rate bridge. */
void psx_audio_startup(int headless);
void psx_audio_shutdown(void);
void sdl_audio_pump_midframe(void);
/* Host input: the two local players, controller configuration, gamepads,
 * hotkey file. kind: 0 none, 1 keyboard, 2 gamepad. */
typedef struct PlayerInput {
    int kind;
    char guid[40];
    int mode; /* 1 analog, 2 digital */
    int deadzone;
    void* handle;
    int instance;
    uint8_t rumble_small, rumble_large;
    int rumble_known, rumble_warned;
} PlayerInput;
extern PlayerInput g_players[2];
extern int controller_deadzone;
void load_input_config(const char* argv0);
void refresh_player_devices(void);
void close_controller(void);
int dev_any_input_enabled(void);
void host_keymap_load(const char* path);
/* Presentation cadence. */
void refresh_host_display_cadence(int measure, int log);
int present_effective_swap_interval(void);
void log_present_cadence(void);
void apply_present_cadence(void);
/* The per-vertical-blank host frame. */
void sdl_vblank_present(void);
void refresh_widescreen_projection(void);
/* Hardware renderers' contexts and switches. */
int gl_renderer_init_context(void* window);
int vk_renderer_init_context(void* window);
void gl_renderer_shutdown(void);
void vk_renderer_shutdown(void);
void gl_renderer_set_swap_interval(int interval);
void vk_renderer_set_present_mode(int interval);
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int num, int den);
void vk_renderer_set_display_aspect(int num, int den);
void gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double source_hz, int blend);
/* Widescreen engine. */
int gpu_ws_gte_game_mode_enabled(void);
/* Fallback interpreter's slice counters. */
extern uint64_t g_slice_fired, g_slice_irq_taken;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want;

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
