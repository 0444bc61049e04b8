// The GPU core's calls into the widescreen table: one null test each, and
// with nothing registered the answer of a 4:3 console. Not part of the GPU's
// interface.
#pragma once

#include <stdint.h>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_widescreen.h"

namespace gpu_ws {

// Returns the live table by reference and each wrapper reads its entry anew on every call, so an
// entry filled in later takes effect from the next call.
inline const GpuWidescreenHooks& hooks() { return g_gpu_widescreen; }

inline void bg_phase_note(uint32_t opcode) {
    if (auto f = hooks().bg_phase_note) f(opcode);
}
// With no entry the answer is 0 and *anchor_x stays unwritten, so a caller may use the anchor only
// after a nonzero result.
inline int tagged_anchor(int32_t* anchor_x) {
    auto f = hooks().tagged_anchor;
    return f ? f(anchor_x) : 0;
}
inline int32_t scale_about(int32_t x, int32_t anchor) {
    auto f = hooks().scale_about;
    return f ? f(x, anchor) : x;
}
inline int32_t scale_width(int32_t w) {
    auto f = hooks().scale_width;
    return f ? f(w) : w;
}
// Unlike tagged_anchor, the fallback also writes its output: *d becomes 0, so adding it to a
// coordinate changes nothing even if the result is ignored.
inline int nw_explicit_hud_delta(int32_t* d) {
    if (auto f = hooks().nw_explicit_hud_delta) return f(d);
    *d = 0;
    return 0;
}
// The fallback is 0, not x, because the result is a distance to add rather than a new coordinate
// as in scale_about.
inline int32_t nw_hud_shift(int32_t x, int32_t w) {
    auto f = hooks().nw_hud_shift;
    return f ? f(x, w) : 0;
}
inline void nw_backdrop_stretch_quad(int32_t* vx, int32_t* vy) {
    if (auto f = hooks().nw_backdrop_stretch_quad) f(vx, vy);
}
inline void auto_ui_transform_quad(int32_t* vx, int32_t* vy) {
    if (auto f = hooks().auto_ui_transform_quad) f(vx, vy);
}
inline int auto_ui_transform_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    auto f = hooks().auto_ui_transform_rect;
    return f ? f(x, y, w, h) : 0;
}
inline void expand_fullscreen_rect(int32_t* x, int32_t y, int32_t* w, int32_t h) {
    if (auto f = hooks().expand_fullscreen_rect) f(x, y, w, h);
}
inline int32_t sprt_fixed_transform(int32_t* x, int32_t y, int32_t w) {
    auto f = hooks().sprt_fixed_transform;
    return f ? f(x, y, w) : 0;
}
inline void clear_tagged_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (auto f = hooks().clear_tagged_rect_reveal) f(x, y, w, h);
}
inline void repeat_textured_rect_reveal(int32_t x, int32_t y, int32_t w, int32_t h, int u, int v, uint16_t clut_x,
                                        uint16_t clut_y, uint16_t texpage) {
    if (auto f = hooks().repeat_textured_rect_reveal) f(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
inline int prim_is_tagged() {
    auto f = hooks().prim_is_tagged;
    return f ? f() : 0;
}
inline void note_polygon_overhang(int32_t min_x, int32_t max_x) {
    if (auto f = hooks().note_polygon_overhang) f(min_x, max_x);
}
// 0xFFFF stands for "no rank", so this query cannot fall back to 0 as its neighbours do.
inline uint16_t gp0_ot_rank() {
    auto f = hooks().gp0_ot_rank;
    return f ? f() : (uint16_t)0xFFFF;
}
inline int32_t draw_area_wide_x_margin() {
    auto f = hooks().draw_area_wide_x_margin;
    return f ? f() : 0;
}
// The display width, 320 when it reports 0 (gpu_widescreen.cpp; kept out of
// line so that the callers stay small enough to inline).
int32_t display_width_or_320();
// The display registers are consulted only when no entry exists; a registered entry has the final
// say, and its result is not replaced by 320 here.
inline int32_t disp_w() {
    auto f = hooks().disp_w;
    return f ? f() : display_width_or_320();
}
// On 0 from the fallback none of the four outputs has been written.
inline int local_viewport_layout(int32_t* base_x, int32_t* source_w, int32_t* wide_w, int32_t* offset) {
    auto f = hooks().local_viewport_layout;
    return f ? f(base_x, source_w, wide_w, offset) : 0;
}
inline int present_native_43() {
    auto f = hooks().present_native_43;
    return f ? f() : 0;
}
inline void nw_sync_target() {
    if (auto f = hooks().nw_sync_target) f();
}
inline void hud_tags_clear_used() {
    if (auto f = hooks().hud_tags_clear_used) f();
}
inline void fmv_cache_invalidate() {
    if (auto f = hooks().fmv_cache_invalidate) f();
}
// gpu_pgxp_rederive_enable ORs this with the two correction settings, so 0 leaves the decision to
// them.
inline int wants_pgxp() {
    auto f = hooks().wants_pgxp;
    return f ? f() : 0;
}

}  // namespace gpu_ws
