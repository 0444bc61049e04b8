// Software rasteriser: state, render targets, triangle edges, untextured
// primitives, fills and VRAM-to-VRAM copies.
//
// Every primitive is drawn into VRAM at native resolution, again into the
// hi-res shadow at S times the size (with sub-pixel vertices when the executor
// latched them), and again into the current native-wide surface shifted by
// the wide margin.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu_line.h"
#include "sw_internal.h"
#include "sw_span.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/gpu_sw/gpu_sw.h"

// The backdrop-stretch switches (declared in gpu_sw.h).
extern "C" {
// Zero makes wide_bd_get refuse, so wide-surface primitives are only shifted by the margin and
// keep their native width.
int g_ws_bd_stretch_on = 1;
int g_ws_bd_phase_mode = 1;
int g_ws_bd_phase_thresh = 24;
// Percent scale for the backdrop stretch, so 150 gives a factor of 1.5. At zero or below,
// wide_bd_get derives the factor from the surface widths instead.
int g_ws_bd_stretch_pct = 0;
}

namespace swr {

// 1024 x 512 words, handed in by sw_renderer_init and not freed here.
uint16_t* g_vram = nullptr;
// Owned here: sw_renderer_set_scale allocates and frees it. It is null at scale 1, and the drawing
// code tests this pointer, not the scale, before a hi-res pass.
uint16_t* g_hr = nullptr;
int g_scale = 1;
int g_hr_w = 1024, g_hr_h = 512;
// Native pixels with both ends inclusive. The hi-res and wide targets derive their own limits from
// these.
int g_clip_x1 = 0, g_clip_y1 = 0, g_clip_x2 = 1023, g_clip_y2 = 511;
int g_semi_trans_enabled = 0;
int g_semi_trans_mode = 0;
int g_mask_set_bit = 0;
int g_mask_check_bit = 0;
uint8_t g_tw_mask_x = 0, g_tw_mask_y = 0, g_tw_off_x = 0, g_tw_off_y = 0;
uint8_t g_mod_r = 16, g_mod_g = 16, g_mod_b = 16;
uint8_t g_mod8[3] = {128, 128, 128};
int g_raw_texture = 0;
int g_texture_filter = 0;
int g_precise_valid = 0;
// Vertex positions in native pixels as 16.16 fixed point, in the vertex order of the draw call.
// Read only while g_precise_valid is set.
int32_t g_precise_x16[3] = {0, 0, 0}, g_precise_y16[3] = {0, 0, 0};
int g_perspective_valid = 0;
float g_perspective_q[3] = {0, 0, 0};
uint32_t g_perspective_triangles = 0;
int g_uv_lim[4] = {0, 0, 255, 255};

RTarget rt_native() {
    return RTarget{g_vram, 1024, 512, 1, g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2, true};
}

// The clip ends are inclusive, so the far edge must reach the last sub-pixel of the last native
// pixel: at scale 2, a clip_x2 of 319 becomes 639, not 638.
RTarget rt_hires() {
    const int s = g_scale;
    return RTarget{g_hr,
                   g_hr_w,
                   g_hr_h,
                   s,
                   s * g_clip_x1,
                   s * g_clip_y1,
                   s * g_clip_x2 + s - 1,
                   s * g_clip_y2 + s - 1,
                   false};
}

// Only the vertical draw area applies here. Horizontally the whole surface is open, because
// clipping to the native x range would cut off what belongs in the margins.
RTarget rt_wide() {
    const int s = g_scale;
    return RTarget{g_wide_cur,
                   s * g_wide_w,
                   512 * s,
                   s,
                   0,
                   s * g_clip_y1,
                   s * g_wide_w - 1,
                   s * g_clip_y2 + s - 1,
                   false};
}

// Scales a 16.16 coordinate and rounds to the nearest pixel, halves away from zero. At scale 2,
// 1.25 (0x14000) becomes 0x28000, plus 0x8000 is 0x30000, giving 3. The product is 64-bit because
// a 32-bit one could overflow.
int precise_scaled(int32_t v16) {
    const int64_t v = int64_t(g_scale) * int64_t(v16);
    if (v >= 0) return int((v + 0x8000) >> 16);
    // Negated before the shift, since shifting a negative value right rounds towards minus
    // infinity. This way -1.25 at scale 2 gives -3, the mirror of the positive case.
    return -int((0x8000 - v) >> 16);
}

// Fills st only when it returns true; on false the caller must use its unstretched path, as st is
// left untouched.
bool wide_bd_get(Stretch* st) {
    if (!g_ws_bd_stretch_on || g_wide_w <= 0) return false;
    // The native-width part of the wide surface, without the margin on either side: a width of 426
    // with an offset of 53 leaves 320.
    const int n = g_wide_w - 2 * g_wide_off;
    if (n <= 0) return false;
    if (!psx_ws_prim_in_backdrop()) return false;
    // With 426 over 320 the derived factor is 1.33125, just enough to spread the native width over
    // the whole surface.
    st->k = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(n);
    st->c = float(g_wide_cur_base) + float(n) * 0.5f;
    return true;
}

// Scales x about the centre and rounds to nearest. With centre 160 and factor 1.33125, x = 0 maps
// to -53 and x = 320 to 373; the caller then adds the margin shift.
int wide_bd_x(const Stretch& st, int x) {
    const float v = (float(x) - st.c) * st.k + st.c;
    return int(v < 0 ? v - 0.5f : v + 0.5f);
}

// ---- pixels ----

void put_opaque(const RTarget& t, int x, int y, uint16_t color) {
    if (x < 0 || y < 0 || x >= t.w || y >= t.h) return;
    if (x < t.cx1 || x > t.cx2 || y < t.cy1 || y > t.cy2) return;
    uint16_t* d = t.buf + size_t(y) * size_t(t.w) + size_t(x);
    // Tested on the pixel as it stands, before blending, so a protected pixel keeps its whole
    // word.
    if (g_mask_check_bit && (*d & 0x8000)) return;
    if (g_semi_trans_enabled) color = blend_pixels(*d, color, g_semi_trans_mode);
    *d = uint16_t(color | (g_mask_set_bit ? 0x8000 : 0));
    // Only native VRAM has its rows marked; the hi-res and wide buffers are not tracked this way.
    if (t.vram) dirty_row(y);
}

// Draws one native pixel as an S x S block. Clipping is done per target pixel, so a block that
// straddles the clip edge is drawn in part.
void put_block_opaque(const RTarget& t, int x, int y, uint16_t color) {
    for (int k = 0; k < t.s; ++k)
        for (int i = 0; i < t.s; ++i) put_opaque(t, x + i, y + k, color);
}

// Clips a rectangle of target pixels to the target; false when empty.
static bool clip_rect(const RTarget& t, int x, int y, int w, int h, int* x0, int* y0, int* x1,
                      int* y1) {
    // The ends computed below are inclusive. The sums x + w and y + h are widened to 64 bits so
    // that large sizes cannot overflow before the clamp.
    if (w <= 0 || h <= 0) return false;
    *x0 = std::max({x, t.cx1, 0});
    *y0 = std::max({y, t.cy1, 0});
    *y1 = int(std::min({int64_t(y) + h - 1, int64_t(t.cy2), int64_t(t.h) - 1}));
    *x1 = int(std::min({int64_t(x) + w - 1, int64_t(t.cx2), int64_t(t.w) - 1}));
    // A rectangle wholly outside the target comes out with its start past its end, which is the
    // empty case.
    return *x0 <= *x1 && *y0 <= *y1;
}

void raster_flat_rect(const RTarget& t, int x, int y, int w, int h, uint16_t color) {
    if (!t.buf) return;
    int x0, y0, x1, y1;
    if (!clip_rect(t, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    // Picked once per rectangle and reused for every row, so blending and mask state must be set
    // before the call.
    const FillFn fill = select_fill();
    const uint16_t mor = g_mask_set_bit ? 0x8000 : 0;
    for (int yy = y0; yy <= y1; ++yy) {
        fill(t.buf + size_t(yy) * size_t(t.w) + size_t(x0), color, x1 - x0 + 1, mor);
        if (t.vram) dirty_row(yy);
    }
}

// ---- triangle edges ----

int64_t psx_edge_step(int64_t dx, int64_t dy) {
    // The bias rounds the 32.32 step away from zero, because the division truncates. For dx = 1
    // and dy = 3 the exact step is 1431655765.33 and the result 1431655766; dx = -1 gives
    // -1431655766.
    int64_t bias = 0;
    if (dx > 0)
        bias = dy - 1;
    else if (dx < 0)
        bias = -(dy - 1);
    // Requires dy above zero, so callers must deal with flat edges first. The multiply stands in
    // for a left shift, which is not well defined for a negative dx in older C++ standards.
    return (dx * (int64_t(1) << 32) + bias) / dy;
}

// Sorts indices and leaves the vertices in place, so the same order can also index the colours.
// The strict comparisons keep vertices of equal y in their given order.
void sort3_by_y(const Vtx v[3], int order[3]) {
    order[0] = 0;
    order[1] = 1;
    order[2] = 2;
    if (v[order[1]].y < v[order[0]].y) std::swap(order[0], order[1]);
    if (v[order[2]].y < v[order[1]].y) std::swap(order[1], order[2]);
    if (v[order[1]].y < v[order[0]].y) std::swap(order[0], order[1]);
}

// Expects a, b and c sorted by y, with c strictly below a: the long edge a-c is divided by its
// height without a check. The other side is a-b above b and b-c below it.
void tri_edges_init(TriEdges* e, const Vtx& a, const Vtx& b, const Vtx& c) {
    e->xa = a.x;
    e->ya = a.y;
    e->xb = b.x;
    e->yb = b.y;
    e->xc = c.x;
    e->yc = c.y;
    e->long_start = edge_start(a.x);
    e->long_step = psx_edge_step(int64_t(c.x) - a.x, int64_t(c.y) - a.y);
    e->top_start = edge_start(a.x);
    // A flat top or bottom has no rows to step over, so its step is 0 and the division by zero is
    // avoided.
    e->top_step = b.y > a.y ? psx_edge_step(int64_t(b.x) - a.x, int64_t(b.y) - a.y) : 0;
    e->bot_start = edge_start(b.x);
    e->bot_step = c.y > b.y ? psx_edge_step(int64_t(c.x) - b.x, int64_t(c.y) - b.y) : 0;
}

// ---- untextured triangles ----

void tri_target_positions(const Vtx in[3], Vtx hires[3], Vtx wide[3], bool* has_hires,
                          bool* has_wide) {
    const int s = g_scale;
    *has_hires = g_hr != nullptr;
    *has_wide = g_wide_cur != nullptr;
    // The output arrays are written only when their flag is set; callers must test the flag before
    // reading them.
    if (*has_hires) {
        for (int k = 0; k < 3; ++k) {
            if (g_precise_valid)
                hires[k] = Vtx{precise_scaled(g_precise_x16[k]), precise_scaled(g_precise_y16[k])};
            else
                hires[k] = Vtx{s * in[k].x, s * in[k].y};
        }
    }
    if (*has_wide) {
        const int d = wide_dx();
        // Precise positions take the plain margin shift; the backdrop stretch is applied only to
        // whole-pixel vertices.
        if (g_precise_valid) {
            for (int k = 0; k < 3; ++k)
                wide[k] =
                    Vtx{precise_scaled(g_precise_x16[k]) + s * d, precise_scaled(g_precise_y16[k])};
        } else {
            Stretch st;
            const bool stretch = wide_bd_get(&st);
            for (int k = 0; k < 3; ++k) {
                // The stretch works in native pixels, so it comes before both the margin shift and
                // the scale.
                const int x = stretch ? wide_bd_x(st, in[k].x) : in[k].x;
                wide[k] = Vtx{s * (x + d), s * in[k].y};
            }
        }
    }
}

namespace {

// Row ends x0 and x1 are inclusive, hence the + 1 in the pixel count.
void raster_flat_triangle(const RTarget& t, const Vtx v[3], uint16_t color) {
    if (!t.buf) return;
    const FillFn fill = select_fill();
    const uint16_t mor = g_mask_set_bit ? 0x8000 : 0;
    for_each_tri_row(t, v, [&](const TriRow& r) {
        fill(t.buf + size_t(r.y) * size_t(t.w) + size_t(r.x0), color, r.x1 - r.x0 + 1, mor);
        if (t.vram) dirty_row(r.y);
    });
}

struct Rgb5 {
    int r, g, b;
};
inline Rgb5 split5(uint16_t c) { return Rgb5{c & 31, (c >> 5) & 31, (c >> 10) & 31}; }
// Truncates the change, not the result, so it rounds towards a: from 10 to 5 at 0.5, the change
// -2.5 becomes -2 and gives 8.
inline int lerp_trunc(int a, int b, float f) { return a + int(f * float(b - a)); }
inline Rgb5 lerp_rgb(const Rgb5& a, const Rgb5& b, float f) {
    return Rgb5{lerp_trunc(a.r, b.r, f), lerp_trunc(a.g, b.g, f), lerp_trunc(a.b, b.b, f)};
}

void raster_gouraud_triangle(const RTarget& t, const Vtx v[3], const uint16_t c[3]) {
    if (!t.buf) return;
    int o[3];
    sort3_by_y(v, o);
    const Rgb5 ca = split5(c[o[0]]), cb = split5(c[o[1]]), cc = split5(c[o[2]]);
    const int ya = v[o[0]].y, yb = v[o[1]].y, yc = v[o[2]].y;
    const GouraudPutFn put = select_gouraud_put();
    const uint16_t mor = g_mask_set_bit ? 0x8000 : 0;
    for_each_tri_row(t, v, [&](const TriRow& r) {
        const float f = float(r.y - ya) / float(yc - ya);
        // The long edge a-c spans the full height, so one fraction serves every row; only the
        // short side switches edges at yb.
        const Rgb5 cl = lerp_rgb(ca, cc, f);
        Rgb5 cs;
        if (r.y < yb) {
            const int d = yb - ya ? yb - ya : 1;
            cs = lerp_rgb(ca, cb, float(r.y - ya) / float(d));
        } else {
            // When b and c share a y, a row at yb would divide by zero; with 1 the fraction is 0
            // and the colour is that of b.
            const int d = yc - yb ? yc - yb : 1;
            cs = lerp_rgb(cb, cc, float(r.y - yb) / float(d));
        }
        // The short side may lie left or right of the long edge, so the two colours are put in
        // left-to-right order before the span is drawn.
        const Rgb5& l = r.long_left ? cl : cs;
        const Rgb5& rr = r.long_left ? cs : cl;
        const int L[3] = {l.r, l.g, l.b}, R[3] = {rr.r, rr.g, rr.b};
        // The gradient runs from xl to xr, while x0 and the count say which pixels are written. A
        // span clipped to start at x0 = 4 between 0 and 8 therefore begins halfway through the
        // gradient.
        put(t.buf + size_t(r.y) * size_t(t.w) + size_t(r.x0), r.x0, r.x1 - r.x0 + 1, r.xl, r.xr, L, R, mor);
        if (t.vram) dirty_row(r.y);
    });
}

}  // namespace

}  // namespace swr

using namespace swr;

extern "C" {

void sw_renderer_init(uint16_t* vram) {
    // The comparison of vector and scalar kernels runs on the first call only; a later
    // re-initialisation just sets the kernel pointer again.
    span_kernels_select();
    g_vram = vram;
    g_clip_x1 = 0;
    g_clip_y1 = 0;
    g_clip_x2 = 1023;
    g_clip_y2 = 511;
    g_semi_trans_enabled = 0;
    g_semi_trans_mode = 0;
    g_mask_set_bit = 0;
    g_mask_check_bit = 0;
    g_tw_mask_x = g_tw_mask_y = g_tw_off_x = g_tw_off_y = 0;
    // Modulation multiplies a channel by this and shifts right by 4, so 16 leaves texels as they
    // are.
    g_mod_r = g_mod_g = g_mod_b = 16;
    g_mod8[0] = g_mod8[1] = g_mod8[2] = 128;
    g_raw_texture = 0;
    // The texture filter is the user's choice, set by the host after start-up
    // like the scale: the guest's GPU reset (GP1(00h)) re-initialises the
    // back end and must not turn it off. It starts as nearest.
}

// Clamps to 1..4 and starts the shadow again as zeros; the present VRAM contents are not copied
// into it.
void sw_renderer_set_scale(int scale) {
    std::free(g_hr);
    g_hr = nullptr;
    // Wide surfaces are sized by the scale, and rt_wide computes their row length from g_scale, so
    // one kept from the old scale would be addressed wrongly.
    wide_free_all();
    int s = scale < 1 ? 1 : (scale > 4 ? 4 : scale);
    if (s >= 2) {
        g_hr = static_cast<uint16_t*>(std::calloc(size_t(1024 * s) * size_t(512 * s), 2));
        // Without memory for the shadow, drawing carries on at native size. g_scale is set only
        // after this, so it agrees with the buffer that exists.
        if (!g_hr) s = 1;
    }
    g_scale = s;
    g_hr_w = 1024 * s;
    g_hr_h = 512 * s;
}

int sw_renderer_scale(void) { return g_scale; }

void sw_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2) {
    g_precise_valid = enabled != 0;
    g_precise_x16[0] = x0;
    g_precise_y16[0] = y0;
    g_precise_x16[1] = x1;
    g_precise_y16[1] = y1;
    g_precise_x16[2] = x2;
    g_precise_y16[2] = y2;
}

void sw_set_semi_transparency(int enabled, int mode) {
    g_semi_trans_enabled = enabled;
    g_semi_trans_mode = mode & 3;
}

void sw_set_mask_bits(int set_bit, int check_bit) {
    g_mask_set_bit = set_bit;
    g_mask_check_bit = check_bit;
}

// Each end is clamped on its own and the two are not put in order; an area whose start lies past
// its end clips everything away.
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    auto cx = [](int v) { return v < 0 ? 0 : (v > 1023 ? 1023 : v); };
    auto cy = [](int v) { return v < 0 ? 0 : (v > 511 ? 511 : v); };
    g_clip_x1 = cx(x1);
    g_clip_y1 = cy(y1);
    g_clip_x2 = cx(x2);
    g_clip_y2 = cy(y2);
}

void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = g_clip_x1;
    if (y1) *y1 = g_clip_y1;
    if (x2) *x2 = g_clip_x2;
    if (y2) *y2 = g_clip_y2;
}

// The offset is ignored: the drawing functions here take their coordinates as final.
void sw_set_draw_offset(int, int) {}

// A plain store that ignores the draw area, blending and both mask bits, and wraps at the edges of
// VRAM.
void sw_fill_rect(int x, int y, int w, int h, uint16_t color) {
    if (!g_vram || w <= 0 || h <= 0) return;
    const int x0 = x & 1023, y0 = y & 511;
    const int rows = std::min(h, 512);
    const int cols = std::min(w, 1024);
    // Pixels up to the right edge; the rest go to column 0 of the same row. With x0 = 1000 and 48
    // columns, 24 are written at 1000 and 24 at 0.
    const int first = std::min(cols, 1024 - x0);
    for (int r = 0; r < rows; ++r) {
        uint16_t* row = g_vram + size_t((y0 + r) & 511) * 1024;
        std::fill_n(row + x0, first, color);
        if (cols > first) std::fill_n(row, cols - first, color);
    }
    gpu_vram_dirty_mark_rect(x0, y0, w, h);
    if (g_hr) {
        const int s = g_scale;
        const int hx0 = x0 * s, hy0 = y0 * s;
        const int64_t hrows = std::min<int64_t>(int64_t(h) * s, g_hr_h);
        const int64_t hcols = std::min<int64_t>(int64_t(w) * s, g_hr_w);
        // The same wrap split as above, in shadow pixels.
        const int hfirst = int(std::min<int64_t>(hcols, g_hr_w - hx0));
        for (int r = 0; r < hrows; ++r) {
            uint16_t* row = g_hr + size_t((hy0 + r) % g_hr_h) * size_t(g_hr_w);
            std::fill_n(row + hx0, hfirst, color);
            if (hcols > hfirst) std::fill_n(row, hcols - hfirst, color);
        }
    }
}

void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h) {
    if (!g_vram || w <= 0 || h <= 0) return;
    // A copy wider or taller than VRAM would only wrap onto itself; the row
    // buffers hold one VRAM row.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    // Each source row is buffered whole before its destination row is written, so a sideways
    // overlap reads old pixels. Rows go top to bottom, so a later row can read what an earlier one
    // wrote. The buffers are static: two copies must not run at once.
    static uint16_t row_buf[1024];
    static uint16_t hr_buf[4 * 4 * 1024];
    const int s = g_scale;
    const uint16_t mor = g_mask_set_bit ? 0x8000 : 0;
    for (int i = 0; i < h; ++i) {
        const int sy = (src_y + i) & 511;
        for (int c = 0; c < w; ++c) row_buf[c] = g_vram[size_t(sy) * 1024 + size_t((src_x + c) & 1023)];
        if (g_hr) {
            // S source rows of S*w pixels each.
            for (int k = 0; k < s; ++k) {
                const uint16_t* hrow = g_hr + size_t(sy * s + k) * size_t(g_hr_w);
                uint16_t* out = hr_buf + size_t(k) * size_t(s * w);
                for (int c = 0; c < w; ++c) {
                    const int hx = ((src_x + c) & 1023) * s;
                    for (int j = 0; j < s; ++j) out[c * s + j] = hrow[hx + j];
                }
            }
        }
        const int dy = (dst_y + i) & 511;
        uint16_t* drow = g_vram + size_t(dy) * 1024;
        for (int c = 0; c < w; ++c) {
            const int dx = (dst_x + c) & 1023;
            // The native pixel alone decides: when it is protected, its whole S x S block in the
            // shadow is left alone too.
            if (g_mask_check_bit && (drow[dx] & 0x8000)) continue;
            // The source's own bit 15 is copied; the mask setting can only add it.
            drow[dx] = uint16_t(row_buf[c] | mor);
            if (g_hr) {
                for (int k = 0; k < s; ++k) {
                    uint16_t* hrow = g_hr + size_t((dy * s + k) % g_hr_h) * size_t(g_hr_w);
                    const uint16_t* in = hr_buf + size_t(k) * size_t(s * w) + size_t(c * s);
                    for (int j = 0; j < s; ++j) hrow[(dx * s + j) % g_hr_w] = uint16_t(in[j] | mor);
                }
            }
        }
        dirty_row(dy);
    }
}

}  // extern "C"

// An untextured triangle on every target: the console's rasteriser or the
// native one, then the high-resolution and wide surfaces at their positions.
template <class Console, class Raster>
static void triangle_on_targets(int x0, int y0, int x1, int y1, int x2, int y2, Console console, Raster raster) {
    // The zeros fill the unused pair, as coords_ok takes two points. A rejected triangle still
    // goes through precise_consumed, just as a drawn one does.
    if (!coords_ok(x0, y0, x1, y1) || !coords_ok(x2, y2, 0, 0)) return precise_consumed();
    const Vtx v[3] = {{x0, y0}, {x1, y1}, {x2, y2}};
    Vtx hv[3], wv[3];
    bool hh, hw;
    // Must run before precise_consumed, since it reads the latched sub-pixel vertices.
    tri_target_positions(v, hv, wv, &hh, &hw);
    // This choice affects the native pass only; the larger surfaces use raster either way.
    if (console_raster())
        console(v);
    else
        raster(rt_native(), v);
    if (hh) raster(rt_hires(), hv);
    if (hw) raster(rt_wide(), wv);
    precise_consumed();
}

extern "C" {

void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color) {
    triangle_on_targets(
        x0, y0, x1, y1, x2, y2, [&](const Vtx* v) { console_flat_triangle(v, color); },
        [&](const RTarget& t, const Vtx* v) { raster_flat_triangle(t, v, color); });
}

void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2) {
    const uint16_t c[3] = {c0, c1, c2};
    triangle_on_targets(
        x0, y0, x1, y1, x2, y2, [&](const Vtx* v) { console_gouraud_triangle(v, c); },
        [&](const RTarget& t, const Vtx* v) { raster_gouraud_triangle(t, v, c); });
}

void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color) {
    if (!coords_ok(x, y, w, h)) return;
    raster_flat_rect(rt_native(), x, y, w, h, color);
    const int s = g_scale;
    if (g_hr) raster_flat_rect(rt_hires(), s * x, s * y, s * w, s * h, color);
    if (g_wide_cur) {
        const RTarget t = rt_wide();
        const int n = g_wide_w - 2 * g_wide_off;
        const int d = wide_dx();
        Stretch st;
        // A rectangle covering the full native width is widened to the whole surface, margins
        // included, whether or not the backdrop stretch is on. With base 0 and n = 320, x = 0 and
        // w = 320 qualifies.
        if (n > 0 && x <= g_wide_cur_base && x + w - g_wide_cur_base >= n) {
            raster_flat_rect(t, 0, s * y, s * g_wide_w, s * h, color);
        } else if (wide_bd_get(&st)) {
            // Both edges are mapped and the width taken from their difference, so rectangles that
            // touch before the stretch still touch after it, with no gap from rounding.
            const int xl = wide_bd_x(st, x), xr = wide_bd_x(st, x + w);
            raster_flat_rect(t, s * (xl + d), s * y, s * (xr - xl), s * h, color);
        } else {
            raster_flat_rect(t, s * (x + d), s * y, s * w, s * h, color);
        }
    }
}

// Plots one step of a line; native is false when the console rasteriser has already drawn the VRAM
// pixels.
static void line_plot(int x, int y, uint16_t color, bool native) {
    if (native && g_vram && x >= 0 && x <= 1023 && y >= 0 && y <= 511) put_opaque(rt_native(), x, y, color);
    const int s = g_scale;
    if (g_hr) put_block_opaque(rt_hires(), s * x, s * y, color);
    if (g_wide_cur) put_block_opaque(rt_wide(), s * (x + wide_dx()), s * y, color);
}

void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color) {
    if (!coords_ok(x0, y0, x1, y1)) return;
    const bool console = console_raster();
    if (console) console_line(x0, y0, color, x1, y1, color, false);
    // With VRAM done and no larger surface present, the walk would have nothing to plot.
    if (console && !g_hr && !g_wide_cur) return;
    psx_line_walk(x0, y0, x1, y1, [&](int x, int y) { line_plot(x, y, color, !console); });
}

void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!coords_ok(x0, y0, x1, y1)) return;
    const bool console = console_raster();
    if (console) console_line(x0, y0, c0, x1, y1, c1, true);
    if (console && !g_hr && !g_wide_cur) return;
    // The walk supplies an interpolated colour at each step, and line_plot spreads it over the
    // whole block on the larger surfaces.
    psx_shaded_line_walk(x0, y0, c0, x1, y1, c1,
                         [console](int x, int y, uint16_t c) { line_plot(x, y, c, !console); });
}

}  // extern "C"
