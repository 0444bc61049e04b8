/* Services the host's start-up calls in neighbours: diagnostics, the
 * launcher's boot timing, the widescreen engine's profile setters and local
 * viewport, the display-aspect setters, the hardware renderers, text
 * translation and the mod runtime. C-compatible except for the mod runtime
 * block. */
#ifndef PSX_HOST_NEIGHBOURS_H
#define PSX_HOST_NEIGHBOURS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "brevian/host/psx_audio_out.h"
#include "brevian/host/psx_input.h"
#include "brevian/netplay/psx_lobby_client.h"
#include "brevian/diag/psx_load_accel.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/netplay/psx_netplay_rb.h"
#include "brevian/host/psx_present_diag.h"
#include "brevian/netplay/psx_rewind.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/gpu/psx_widescreen.h"
#include "brevian/gpu/psx_ws_hooks.h"
#include "brevian/core/psx_missing_parts.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/gpu_gl/gl_renderer.h"
#include "brevian/gpu_vk/vk_renderer.h"
#include "brevian/platform/frame_schedule.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Diagnostics: signal, abort and exit handlers. */

/* Launcher boot timing (printed when PSX_LAUNCHER_BOOT_TIMING is on). */
void launcher_boot_timing_mark(const char* phase);

/* Widescreen engine: the per-player local viewport of a vertical split
 * screen under netplay (slot 1 = the right half). */

/* Mod-facing host setters: the display aspect (1 accepted, 0 refused). */
int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator);
int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator);

/* The host frame's presentation state, cleared before every run. */
void present_session_reset(void);

/* The on-screen display's output volume, 0..100 (the audio pump scales by it). */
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
/* 1 when driver vsync paces presents (the panel matches the guest rate). */
int psx_present_vsync_owns_cadence(void);

/* Smooth-60 presentation: the staged frame smoothed in place. */
void psx_smooth_60fps_set(int enabled);
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool eligible);
void smooth_60_reset(void);


/* What the present diagnostics read of the overlay loader, the core's
 * cycle-advance counters and the OpenGL back end. */
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* revalidations);
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_divergence_pc);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;

/* Host events, hotkeys and pause loops; FPS telemetry. */
void host_fps_telemetry_tick(void);
void host_frame_events(void);
void host_frame_pause_loops(void);

/* On-screen display. */

/* The save-state menu's panel: its state, the submit step and the paused
 * present of the pause loops. */
void psx_savestate_menu_set_state(int open, int selected_slot);
void savestate_menu_submit(int save);
void rewind_pause_present(void);

/* Overlay autocapture. */
void overlay_autocapture_tick(void);

/* After a save-state load: the mods re-check their executable patches, the
 * FPS readout restarts its measurement, and the post-load probe is armed
 * for 300 vertical blanks (enabled) or its count cleared. */
void mod_runtime_on_savestate_loaded(void);
void host_fps_telemetry_restart(void);
void present_post_load_probe_arm(int enabled);

extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_ws_native_wide;

/* Vertical-blank query: event-horizon return sites (48 per list). */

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
/* Save states: psx_savestate.h. */
/* Mods: disc patches armed at bring-up. */
void mod_runtime_enable_disc_patches(void);
/* Overlay capture and the live compiler. */
void autocompile_shutdown(void);
void overlay_autocapture_shutdown(void);
void overlay_capture_wait_pending(void);
/* Presentation cadence. */
void refresh_host_display_cadence(int measure, int log);
int present_effective_swap_interval(void);
void log_present_cadence(void);
void apply_present_cadence(void);
/* The per-vertical-blank host frame. */
void sdl_vblank_present(void);
void refresh_widescreen_projection(void);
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
