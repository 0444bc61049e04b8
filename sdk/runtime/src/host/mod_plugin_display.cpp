// What a plugin may ask of the display: the widescreen margin and the size
// of the displayed picture. Here with the host, which links the GPU and the
// widescreen engine, so that the mod library needs neither.
#include "brevian/gpu/gpu.h"
#include "brevian/mods/mod_plugins.h"
#include "brevian/widescreen/psx_ws_hooks.h"

extern "C" int32_t psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }

extern "C" uint32_t psx_mod_display_width(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.width;
}

extern "C" uint32_t psx_mod_display_height(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    return info.height;
}
