// The host's answers to the lower layers' tables, filled before main in
// every binary that links this library: the hardware presenters' overlay
// images, pacing owner and screenshot handshake.
#include "brevian/gpu/gpu_observers.h"
#include "brevian/host/psx_host_neighbours.h"
#include "brevian/netplay/psx_rewind.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/savestate/psx_savestate.h"
#include "host_video.h"

extern "C" void brevian_host_register(void) {
    GpuPresentObservers& p = g_gpu_present_observers;
    p.osd_image = host_osd_image;
    p.osd_volume_image = host_osd_volume_image;
    p.osd_needs_present = host_osd_needs_present;
    p.osd_present_done = host_osd_present_done;
    p.rewind_image = psx_rewind_overlay_image;
    p.rewind_slide = psx_rewind_slide;
    p.savestate_menu_image = psx_savestate_menu_overlay_image;
    p.vsync_owns_cadence = psx_present_vsync_owns_cadence;
    p.shot_take = present_shot_take;
    p.shot_done = present_shot_done;
}

namespace {
struct Registrar {
    Registrar() { brevian_host_register(); }
} s_registrar;
}  // namespace
