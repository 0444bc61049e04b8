// What the host provides to the libraries below it, registered into the
// tables they own: the diagnostics' host services (with the load pacing
// switches and the presenter's counters), the save-state
// notifications, the on-screen display's overlay sources, the hardware
// presenters' rewind and menu images (the display registers its own), pacing
// owner and screenshot handshake, and the
// mod runtime's hooks in the core's mod table. The
// static object below runs it before main in every program that links the
// host.
#include "brevian/common/run_at_start.h"
#include "brevian/core/core_mod_observers.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_present_diag.h"
#include "brevian/mods/mod_plugins.h"
#include "brevian/mods/mod_runtime.h"
#include "brevian/netplay/psx_rewind.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/savestate/psx_savestate.h"
#include "host.h"
#include "host_register.h"
#include "host_video.h"

extern "C" void brevian_host_register(void) {
    DiagHostServices& d = g_diag_host_services;
    d.present_shot_request = present_shot_request;
    d.present_shot_seq = present_shot_seq;
    d.present_shot_ok = present_shot_ok;
    d.audio_out_stats = psx_audio_out_stats;
    d.present_ring_total = present_ring_total;
    d.present_ring_get = present_ring_get;
    d.load_transition_total = load_transition_total;
    d.load_transition_get = load_transition_get;
    d.ws_set_native_wide = psx_ws_set_native_wide;
    d.ws_get_native_wide = psx_ws_get_native_wide;
    d.video_set_scanlines = psx_video_set_scanlines;
    d.video_get_scanlines = psx_video_get_scanlines;
    d.fmv_config = debug_get_fmv_config;
    d.stack_profile_json = stack_profile_json;
    d.on_rb_snap_loaded = psx_frontend_on_rb_snap_loaded;
    d.turbo_loads_enabled = &g_turbo_loads_enabled;
    d.turbo_audio_sink_enabled = &g_turbo_audio_sink_enabled;
    d.turbo_loads_frames = &g_turbo_loads_frames;
    d.turbo_audio_sink_active = &g_turbo_audio_sink_active;
    d.turbo_audio_sink_frames = &g_turbo_audio_sink_frames;
    d.present_slow_count = &g_present_slow_count;
    d.present_vsync_disabled = &g_present_vsync_disabled;

    g_savestate_frontend.on_notify = psx_frontend_on_savestate_notify;
    g_savestate_frontend.on_loaded = psx_frontend_on_savestate_loaded;

    OsdOverlaySources& o = g_osd_overlay_sources;
    o.rewind_needs_present = psx_rewind_needs_present;
    o.rewind_image = psx_rewind_overlay_image;
    o.rewind_slide = psx_rewind_slide;
    o.menu_needs_present = host_menu_needs_present;
    o.menu_image = host_menu_overlay_image;

    GpuPresentObservers& p = g_gpu_present_observers;
    p.rewind_image = psx_rewind_overlay_image;
    p.rewind_slide = psx_rewind_slide;
    p.savestate_menu_image = host_menu_overlay_image;
    p.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    p.shot_take = present_shot_take;
    p.shot_done = present_shot_done;

    g_core_mods.dispatch = mod_runtime_on_dispatch;
    g_core_mods.function_entry = psx_mod_function_entry;
    g_core_mods.disc_sector = mod_runtime_patch_disc_sector;
    g_core_mods.vblank = mod_runtime_on_vblank;
}

namespace {
const brevian::RunAtStart s_registered(brevian_host_register);
}  // namespace
