/* The host frontend's own entry points that its tools, tests and start-up
 * use: frame pacing and cadence, smooth-60, the per-vertical-blank frame and
 * its events, the save-state menu panel, the mod-facing display setters. It
 * brings in the headers of what the host drives (audio, input, netplay, save
 * states, the renderers, the frame schedule) and of the parts it calls that
 * do not exist yet. C-compatible. */
#ifndef PSX_HOST_H
#define PSX_HOST_H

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
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/gpu_gl/gl_renderer.h"
#include "brevian/gpu_vk/vk_renderer.h"
#include "brevian/platform/frame_schedule.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Mod-facing host setters: the display aspect (1 accepted, 0 refused). */
int psx_mod_set_fixed_display_aspect(uint32_t numerator, uint32_t denominator);
int psx_mod_set_adaptive_display_aspect(uint32_t max_numerator, uint32_t max_denominator);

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
/* 1 when driver vsync paces presents (the panel matches the guest rate). */
int psx_present_vsync_owns_cadence(void);

/* Smooth-60 presentation: the staged frame smoothed in place. */
void psx_smooth_60fps_set(int enabled);
void smooth_60_present(uint32_t* pixels, uint32_t width, uint32_t height, bool eligible);
void smooth_60_reset(void);

/* Host events, hotkeys and pause loops; FPS telemetry. */
void host_fps_telemetry_tick(void);
void host_frame_events(void);
void host_frame_pause_loops(void);

/* The in-game settings menu (settings_menu.cpp): opened by the host
 * shortcut, fed the keys of its pause loop (1 when one was used), drawn
 * through the overlay panel (1 and the 640x480 panel while open). */
int host_settings_menu_is_open(void);
void host_settings_menu_open(void);
void host_settings_menu_close(void);
int host_settings_menu_key(int32_t keycode, int scancode, uint16_t mod, int repeat);
int host_settings_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
void host_settings_menu_reset_for_tests(void);
/* The panel the presenters draw over the game: the settings menu's while it
 * is open, else the save-state menu's. */
int host_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
int host_menu_needs_present(void);

/* The save-state menu's panel: its state, the submit step and the paused
 * present of the pause loops. */
void psx_savestate_menu_set_state(int open, int selected_slot);
void savestate_menu_submit(int save);
void rewind_pause_present(void);
/* A save or a load changed the slots: the panel is drawn again. */
void psx_savestate_menu_note_slots_changed(void);
int psx_savestate_menu_needs_present(void);
/* Open: 1 with the 640 x 480 panel (rendered if not current); closed: 0. */
int psx_savestate_menu_overlay_image(const uint32_t** pixels, int* w, int* h);
/* Tests: how many thumbnail files the menu has read. */
uint64_t psx_savestate_menu_thumb_reads_for_tests(void);

/* After a save-state load: the FPS readout restarts its measurement, and
 * the post-load probe is armed for 300 vertical blanks (enabled) or its
 * count cleared. */
void host_fps_telemetry_restart(void);
void present_post_load_probe_arm(int enabled);

/* Presentation cadence. */
void log_present_cadence(void);
void apply_present_cadence(void);
/* The per-vertical-blank host frame. */
void sdl_vblank_present(void);
void refresh_widescreen_projection(void);

#ifdef __cplusplus
}
#endif

#endif
