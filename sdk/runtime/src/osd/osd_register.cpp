// Puts the on-screen display's images into the hardware presenters' table
// (the GPU's output side). A static object runs it before main in every
// program that links this library (its CMake keeps brevian_osd_register in
// the link); a program without the display draws none.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/osd/psx_osd.h"

extern "C" void brevian_osd_register(void) {
    GpuPresentObservers& p = g_gpu_present_observers;
    p.osd_image = host_osd_image;
    p.osd_volume_image = host_osd_volume_image;
    p.osd_needs_present = host_osd_needs_present;
    p.osd_present_done = host_osd_present_done;
}

namespace {
const brevian::RunAtStart s_registered(brevian_osd_register);
}  // namespace
