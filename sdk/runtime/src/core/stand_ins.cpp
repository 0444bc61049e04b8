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


// ---- stand-in: host services (save states) ----
extern "C" void savestate_poll(CPUState*, uint32_t) {}

// ---- stand-in: rollback self-check ----
extern "C" int psx_selfcheck_enabled(void) { return 0; }
extern "C" void psx_selfcheck_poll(CPUState*, uint32_t) {}
extern "C" int psx_selfcheck_mash_override(uint16_t*) { return 0; }
extern "C" void psx_selfcheck_note_pad(int, uint16_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) {}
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


// ---- stand-in: mod runtime and text translation ----
extern "C" void mod_runtime_on_vblank(void) {}
extern "C" void text_xlate_vram_upload(int, int, int, int) {}
extern "C" void mod_runtime_on_dispatch(uint32_t) {}
extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
extern "C" void psx_mod_function_entry(CPUState*, uint32_t) {}
// No mod plan: disc sectors are read unpatched.
extern "C" void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}

// ---- stand-in: crash handlers ----
extern "C" int psx_crash_trace_install_handlers(void) { return 0; }

// ---- stand-in: launcher boot timing and window ----
extern "C" void launcher_boot_timing_mark(const char*) {}
// No launcher window yet: start-up goes on with the current settings.
extern "C" int recomp_launcher_run_window(const char*, void*, const void*, const char*, const char*, char*, size_t) {
    return 2;
}

// ---- stand-in: mod-facing display-aspect setters ----
// Nothing is selected: the display keeps its configured aspect.
extern "C" int psx_mod_set_fixed_display_aspect(uint32_t, uint32_t) { return 0; }
extern "C" int psx_mod_set_adaptive_display_aspect(uint32_t, uint32_t) { return 0; }


// ---- stand-in: on-screen display's volume ----
static int s_volume = 100;
extern "C" int host_volume_get(void) { return s_volume; }
extern "C" void host_volume_set(int percent) { s_volume = percent < 0 ? 0 : percent > 100 ? 100 : percent; }

// ---- stand-in: widescreen engine's profile setters ----
uint32_t g_ws_anchor_addr;
int g_ws_hud_sprt;
int g_ws_native_wide = 1;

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

// ---- stand-in: save states and the rollback self-check start-up ----
// Nothing is configured; no slot load is ever staged.
extern "C" void savestate_set_disc_scope(int) {}
extern "C" void savestate_configure(const char*, uint32_t, uint32_t, const char*, uint32_t) {}
extern "C" int savestate_request_load(int slot) {
    stand_in_call("savestate_request_load", slot);
    return 0;
}
extern "C" void psx_selfcheck_init(CPUState*, uint32_t, uint32_t) {}

// ---- stand-in: mod runtime disc patches; overlay capture and live compiler shutdown ----
extern "C" void mod_runtime_enable_disc_patches(void) {}
extern "C" void autocompile_shutdown(void) {}
extern "C" void overlay_autocapture_shutdown(void) {}
extern "C" void overlay_capture_wait_pending(void) {}
extern "C" void overlay_capture_write_json(void) {}

// ---- stand-in: presentation cadence and frame pacing ----
// No pacing wait and no driver vsync.
// The guest's period is known (bring-up sets PAL's) but nothing waits.
double g_guest_frame_period_ms = 1000.0 / 59.94;
double g_frame_period_ms = 1000.0 / 59.94;
extern "C" void refresh_host_display_cadence(int, int) { stand_in_call("refresh_host_display_cadence", 0); }
extern "C" int present_effective_swap_interval(void) { return 0; }
extern "C" void log_present_cadence(void) {}
extern "C" void apply_present_cadence(void) {}



// ---- stand-in: fallback interpreter's slice counters ----
uint64_t g_slice_fired, g_slice_irq_taken;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;
// ---- stand-in: presentation cadence and frame pacing ----
extern "C" void frame_pacer_wait(FramePacer*, double) {}
extern "C" int present_should_wall_pace(void) { return g_frame_period_ms > 0; }
extern "C" int manual_fast_forward_multiplier(void) { return 4; }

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

// ---- stand-in: on-screen display, save-state menu and cadence for the hardware presenters ----
// No image to draw and nothing that needs a present.
extern "C" int host_osd_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" int host_osd_volume_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" int host_osd_needs_present(void) { return 0; }
extern "C" void host_osd_present_done(void) {}
extern "C" int psx_savestate_menu_overlay_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" int psx_present_vsync_owns_cadence(void) { return 0; }
