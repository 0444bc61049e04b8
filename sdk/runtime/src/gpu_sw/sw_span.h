// Inner loops of the software rasteriser: span writers specialised on the
// blending mode and the mask-check bit, and the triangle row walker.
#pragma once

#include <algorithm>
#include <cstdint>

#include "sw_internal.h"

namespace swr {

// Spans are produced in chunks of at most this many pixels.
constexpr int kChunk = 256;

// d[0..n-1] = colour through blending and the mask bits.
using FillFn = void (*)(uint16_t* d, uint16_t c, int n, uint16_t mor);
// d[i] = src[i] through blending and the mask bits.
using RunFn = void (*)(uint16_t* d, const uint16_t* src, int n, uint16_t mor);

// B: blending mode 0..3, or -1 for none. C: mask-check bit.
template <int B, bool C>
inline uint16_t pixel_out(uint16_t back, uint16_t c, uint16_t mor) {
    uint16_t o = c;
    if constexpr (B >= 0) o = blend_pixels(back, c, B);
    o = uint16_t(o | mor);
    if constexpr (C) return (back & 0x8000) ? back : o;
    return o;
}

template <int B, bool C>
void fill_t(uint16_t* d, uint16_t c, int n, uint16_t mor) {
    if constexpr (B < 0 && !C) {
        const uint16_t v = uint16_t(c | mor);
        for (int i = 0; i < n; ++i) d[i] = v;
    } else {
        for (int i = 0; i < n; ++i) d[i] = pixel_out<B, C>(d[i], c, mor);
    }
}

template <int B, bool C>
void run_t(uint16_t* d, const uint16_t* src, int n, uint16_t mor) {
    for (int i = 0; i < n; ++i) d[i] = pixel_out<B, C>(d[i], src[i], mor);
}

// Index 0..9 of the current pixel mode: (blend ? mode + 1 : 0) * 2 + check.
inline int pixel_mode_index() {
    const int b = g_semi_trans_enabled ? (g_semi_trans_mode & 3) + 1 : 0;
    return b * 2 + (g_mask_check_bit ? 1 : 0);
}

inline FillFn select_fill() {
    static const FillFn k[10] = {fill_t<-1, false>, fill_t<-1, true>, fill_t<0, false>,
                                 fill_t<0, true>,   fill_t<1, false>, fill_t<1, true>,
                                 fill_t<2, false>,  fill_t<2, true>,  fill_t<3, false>,
                                 fill_t<3, true>};
    return k[pixel_mode_index()];
}

inline RunFn select_run() {
    static const RunFn k[10] = {run_t<-1, false>, run_t<-1, true>, run_t<0, false>,
                                run_t<0, true>,   run_t<1, false>, run_t<1, true>,
                                run_t<2, false>,  run_t<2, true>,  run_t<3, false>,
                                run_t<3, true>};
    return k[pixel_mode_index()];
}

// One row of a triangle: the unclipped span ends xl (included) and xr
// (excluded), the clipped pixels x0..x1, and whether the long edge is the
// left one.
struct TriRow {
    int y;
    int xl, xr;
    int x0, x1;
    bool long_left;
};

// Calls f for every row of the triangle that has pixels inside the target.
template <class F>
void for_each_tri_row(const RTarget& t, const Vtx v[3], F&& f) {
    int o[3];
    sort3_by_y(v, o);
    const Vtx& a = v[o[0]];
    const Vtx& b = v[o[1]];
    const Vtx& c = v[o[2]];
    if (c.y - a.y <= 0) return;
    TriEdges e;
    tri_edges_init(&e, a, b, c);
    const int y0 = std::max({a.y, t.cy1, 0});
    const int y1 = std::min({c.y - 1, t.cy2, t.h - 1});
    const int cx0 = std::max(t.cx1, 0);
    const int cx1 = std::min(t.cx2 + 1, t.w);
    for (int y = y0; y <= y1; ++y) {
        int xlong, xshort;
        psx_triangle_edges_at_y(e, y, &xlong, &xshort);
        TriRow r;
        r.y = y;
        r.long_left = xlong <= xshort;
        r.xl = r.long_left ? xlong : xshort;
        r.xr = r.long_left ? xshort : xlong;
        r.x0 = std::max(r.xl, cx0);
        r.x1 = std::min(r.xr, cx1) - 1;
        if (r.x0 <= r.x1) f(r);
    }
}

// Positions of a triangle in the hi-res and wide targets (sub-pixel latch,
// wide shift, backdrop stretch).
void tri_target_positions(const Vtx in[3], Vtx hires[3], Vtx wide[3], bool* has_hires,
                          bool* has_wide);

}  // namespace swr
