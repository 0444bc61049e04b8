// The GPU core's widescreen table and the widescreen state it keeps; the
// precise-vertex switch the GPU and its neighbours share.
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "gpu_ws_calls.h"

extern "C" {
GpuWidescreenHooks g_gpu_widescreen;

int ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;

void gpu_pgxp_rederive_enable(void) {
    pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || gpu_ws::wants_pgxp());
}
}

int32_t gpu_ws::display_width_or_320() {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? (int32_t)di.width : 320;
}
