// What the host does around save states: the on-screen result of every save
// or load attempt, and the reset of its presentation state after a load or
// a self-check restore, so that the first frames after the jump are
// presented, paced and heard as if the game had always been there.
#include <cstdio>
#include <cstdlib>

#include "brevian/mods/mod_runtime.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/gpu/gpu.h"
#include "host_video.h"
#include "brevian/mdec/mdec.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/host/psx_host.h"
#include "brevian/host/psx_input.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/savestate/psx_savestate.h"
#include "../gpu_gl/gl_internal.h"

extern "C" void psx_frontend_on_savestate_notify(int is_load, int slot, int ok) {
    if (ok && !is_load) psx_savestate_menu_note_slots_changed();
    if (ok && is_load) savestate_input_guard_arm();
    const char* fmt = is_load ? (ok ? "Loaded slot %d" : "Load failed slot %d") : (ok ? "Saved slot %d" : "Save failed slot %d");
    char msg[64];
    std::snprintf(msg, sizeof msg, fmt, slot + 1);
    host_osd_push(msg, 2000);
}

namespace {

int s_post_load_probe_enabled = -1;

void restage_hardware_vram() {
    gl_renderer_restage_vram_after_savestate();
    vk_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
}

}  // namespace

extern "C" void psx_frontend_on_savestate_loaded(void) {
    mod_runtime_on_savestate_loaded();
    present_after_state_load();
    smooth_60_reset();
    host_fps_telemetry_restart();
    g_audio_cycle_resync = true;
    gpu_depth24_on_savestate_loaded();
    depth24_after_state_load(gpu_display_is_depth24(), true);
    restage_hardware_vram();
    if (s_post_load_probe_enabled < 0) {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        s_post_load_probe_enabled = v && v[0] == '1';
    }
    present_post_load_probe_arm(s_post_load_probe_enabled);
    if (s_post_load_probe_enabled)
        std::fprintf(stderr,
                     "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

extern "C" void psx_frontend_on_rb_snap_loaded(void) {
    const int d24 = gpu_display_is_depth24();
    const bool movie = mdec_recently_active(8) != 0;
    const bool media = d24 || movie || cdrom_fmv_stream_pending() || cdrom_xa_stream_active();
    g_audio_cycle_resync = true;
    gpu_depth24_on_savestate_loaded();
    depth24_after_state_load(d24 || movie, media);
    if (media) present_force_after_restore();
    restage_hardware_vram();
    psx_netplay_on_rb_snap_loaded();
}
