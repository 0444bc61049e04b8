// Temporary stand-ins for neighbours of the machine that do not exist yet,
// linked only by programs that lack the real part.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped, devices schedule no events and diagnostic hooks record nothing.
#include <cstdio>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/stand_ins/psx_host_missing_parts.h"
#include "brevian/spu/audio_trace.h"




// ---- stand-in: report readers of the crossing probe ----
// Until the crossing probe exists. Nothing profiled, nothing logged.
extern "C" int dirty_ram_xprobe_json(char*, int) { return 0; }
extern "C" __attribute__((weak)) void dirty_ram_xprobe_arm(int, int, int) {}

// ---- stand-in: widescreen engine's profile setters ----
// Until the widescreen engine's profile setters exist.
uint32_t g_ws_anchor_addr;
int g_ws_hud_sprt;
int g_ws_native_wide = 1;

// Tests watch the stand-ins below through this.
void (*g_stand_in_call_hook)(const char*, long);
static void stand_in_call(const char* name, long arg) {
    if (g_stand_in_call_hook) g_stand_in_call_hook(name, arg);
}








// ---- stand-in: overlay capture's counters and the core's cycle-advance diagnostics ----
// Until overlay capture and the cycle-advance diagnostics exist.
// Nothing is captured or advanced: every counter stays 0.
uint64_t g_plp_adv_calls, g_plp_adv_sum;
uint32_t g_plp_adv_max_chunk;


// ---- stand-in: overlay images for binaries without the host ----
// Until the overlay images are drawn outside the host.
// The on-screen display and the save-state menu define these where the host
// is linked; tools and tests built on the core alone draw no overlay.
extern "C" __attribute__((weak)) int host_osd_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" __attribute__((weak)) int host_osd_volume_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" __attribute__((weak)) void host_osd_present_done(void) {}
extern "C" __attribute__((weak)) int psx_savestate_menu_overlay_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}

// ---- stand-in: GPU's status-poll vertical-blank workaround and display-offset statistics ----
// Until the GPU's status-poll workaround and display-offset statistics exist.
extern "C" {
uint64_t g_pollhack_vblank_count;
int32_t g_doff_min_last, g_doff_max_last;
uint32_t g_doff_cnt_last;
}
