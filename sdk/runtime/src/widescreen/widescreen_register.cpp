// The widescreen engine's answers to the GPU core's and the GTE's tables,
// filled before main in every binary that links this library.
#include "brevian/common/run_at_start.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gte/gte_observers.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "ws_gpu_hooks.h"

// Stores the engine's functions as plain pointers in two global tables, one for the GPU core and
// one for the GTE. gpu_ws_present_native_43 goes into both, so the two cores act on the same 4:3
// decision. The assignments keep no state of their own and can be repeated with the same result.
// The static object at the end hands this function to RunAtStart.
extern "C" void brevian_widescreen_register(void) {
    GpuWidescreenHooks& g = g_gpu_widescreen;
    g.bg_phase_note = ws_bg_phase_note;
    g.tagged_anchor = ws_tagged_anchor;
    g.scale_about = ws_scale_about;
    g.scale_width = ws_scale_width;
    g.nw_explicit_hud_delta = ws_nw_explicit_hud_delta;
    g.nw_hud_shift = ws_nw_hud_shift;
    g.nw_backdrop_stretch_quad = ws_nw_backdrop_stretch_quad;
    g.auto_ui_transform_quad = ws_auto_ui_transform_quad;
    g.auto_ui_transform_rect = ws_auto_ui_transform_rect;
    g.expand_fullscreen_rect = ws_expand_fullscreen_rect;
    g.sprt_fixed_transform = ws_sprt_fixed_transform;
    g.clear_tagged_rect_reveal = ws_clear_tagged_rect_reveal;
    g.repeat_textured_rect_reveal = ws_repeat_textured_rect_reveal;
    g.prim_is_tagged = psx_ws_prim_is_tagged;
    g.note_polygon_overhang = ws_note_polygon_overhang;
    g.gp0_ot_rank = ws_gp0_ot_rank;
    g.draw_area_wide_x_margin = draw_area_wide_x_margin;
    g.disp_w = ws_disp_w;
    g.local_viewport_layout = ws_local_viewport_layout;
    g.present_native_43 = gpu_ws_present_native_43;
    g.nw_sync_target = ws_nw_sync_target;
    g.hud_tags_clear_used = ws_hud_tags_clear_used;
    g.fmv_cache_invalidate = ws_fmv_cache_invalidate;
    g.wants_pgxp = ws_wants_pgxp;

    g_gte_observers.ws_present_native_43 = gpu_ws_present_native_43;
    g_gte_observers.ws_precise_nclip_enabled = gpu_ws_precise_nclip_enabled;
    g_gte_observers.ws_note_project = psx_ws_note_gte_project;
}

namespace {
// C++ leaves the order of static initialisers in different source files open, so other code that
// runs before main cannot count on these slots being filled.
const brevian::RunAtStart s_registered(brevian_widescreen_register);
}  // namespace
