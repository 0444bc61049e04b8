// The host's netplay steps around each frame. With no session layer they
// do nothing or report that nothing applies; the local-viewport aspect step
// still selects the display aspect the title asks for under netplay.
#include "host.h"
#include "brevian/netplay/psx_netplay.h"

extern "C" void apply_netplay_local_viewport_aspect(int netplay_enabled) {
    if (!netplay_enabled || g_netplay_local_viewport != 1 || g_netplay_local_viewport_aspect == 0) {
        gpu_ws_set_netplay_local_viewport(0, 0);
        return;
    }
    gpu_ws_set_netplay_local_viewport(1, psx_netplay_local_slot());
    switch (g_netplay_local_viewport_aspect) {
    case 1:
        psx_mod_set_fixed_display_aspect(16, 9);
        break;
    case 2:
        psx_mod_set_fixed_display_aspect(21, 9);
        break;
    case 3:
        psx_mod_set_fixed_display_aspect(16, 9);
        psx_mod_set_adaptive_display_aspect(21, 9);
        break;
    default:
        break;
    }
}

extern "C" {
// The barrier admits every frame at once: psx_netplay_poll_admit is always 1.
void netplay_barrier_admit(int) {}
// Only re-simulation holds the last frame, and nothing re-simulates.
void netplay_hold_last_present_tick(void) {}
int netplay_replay_catchup_should_live_present(uint32_t) { return 0; }
int netplay_local_viewport_slot(void) { return -1; }
void netplay_note_present(void) {}
int crop_present_to_netplay_local_viewport(uint32_t*, int*, int) { return 0; }
}
