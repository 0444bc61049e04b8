// Inner loops of the software rasteriser: span writers specialised on the
// blending mode and the mask-check bit, and the triangle row walker.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

// How a textured span is written: raw texels or modulated ones, blending of
// the texels with bit 15 set, the mask-check bit and the mask bit to set.
struct TexWrite {
    bool raw;
    bool semi;
    int mode;
    bool check;
    uint16_t mor;
};

inline uint16_t modulate(uint16_t texel, int mr, int mg, int mb) {
    const int r = std::min((mr * (texel & 31)) >> 4, 31);
    const int g = std::min((mg * ((texel >> 5) & 31)) >> 4, 31);
    const int b = std::min((mb * ((texel >> 10) & 31)) >> 4, 31);
    return uint16_t(r | (g << 5) | (b << 10));
}

// ---- texel fetch ----

// The texture window as an AND and an OR per axis; identity when inactive.
struct Window {
    int uand, uor, vand, vor;
};

inline Window window_now() {
    if (!g_tw_mask_x && !g_tw_mask_y) return Window{0xFF, 0, 0xFF, 0};
    return Window{~(g_tw_mask_x * 8) & 0xFF, (g_tw_off_x & g_tw_mask_x) * 8,
                  ~(g_tw_mask_y * 8) & 0xFF, (g_tw_off_y & g_tw_mask_y) * 8};
}

template <int Depth>
inline uint16_t fetch_t(const uint16_t* vram, const TexSource& ts, const Window& w, int u, int v) {
    u = (u & w.uand) | w.uor;
    v = (v & w.vand) | w.vor;
    const size_t row = size_t((ts.by + v) & 511) * 1024;
    if constexpr (Depth == 2) {
        return vram[row + size_t((ts.bx + u) & 1023)];
    } else if constexpr (Depth == 1) {
        const uint16_t word = vram[row + size_t((ts.bx + (u >> 1)) & 1023)];
        const int index = (word >> ((u & 1) * 8)) & 0xFF;
        return vram[size_t(ts.clut_y) * 1024 + size_t((ts.clut_x + index) & 1023)];
    } else {
        const uint16_t word = vram[row + size_t((ts.bx + (u >> 2)) & 1023)];
        const int index = (word >> ((u & 3) * 4)) & 0xF;
        return vram[size_t(ts.clut_y) * 1024 + size_t((ts.clut_x + index) & 1023)];
    }
}

// ---- the scalar span kernels: the reference the vector ones must match ----

// Nearest texels of a span from float coordinates (truncated, wrapped to
// the page's 256 x 256).
template <int Depth>
void fetch_nearest_t(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram,
                     const TexSource& ts, const Window& w) {
    for (int i = 0; i < n; ++i) out[i] = fetch_t<Depth>(vram, ts, w, int(fu[i]) & 0xFF, int(fv[i]) & 0xFF);
}

inline void fetch_nearest_scalar(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram,
                                 const TexSource& ts, const Window& w) {
    switch (ts.depth) {
        case 0: return fetch_nearest_t<0>(out, fu, fv, n, vram, ts, w);
        case 1: return fetch_nearest_t<1>(out, fu, fv, n, vram, ts, w);
        default: return fetch_nearest_t<2>(out, fu, fv, n, vram, ts, w);
    }
}

// ---- bilinear texels ----

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// floor() as an int without a library call; coordinates stay far inside the
// int range (the perspective path bounds them).
inline int floor_int(float f) {
    const int i = int(f);
    return f < float(i) ? i - 1 : i;
}

// The filtered texel at (fu, fv): the nearest texel and its three neighbours
// towards the sample point, weighted by distance, transparent ones left out.
// Coordinates are held to the limits lim (u_lo, v_lo, u_hi, v_hi) unless a
// texture window is in use.
template <int Depth>
uint16_t bilinear_t(const uint16_t* vram, const TexSource& ts, const Window& win, const int lim[4], float fu, float fv) {
    const int iu = floor_int(fu), iv = floor_int(fv);
    const float flu = float(iu), flv = float(iv);
    int u = iu & 0xFF, v = iv & 0xFF;
    const int fx = int((fu - flu) * 256.0f);
    const int fy = int((fv - flv) * 256.0f);
    const bool limit = !ts.window;
    if (limit) {
        u = clampi(u, lim[0], lim[2]);
        v = clampi(v, lim[1], lim[3]);
    }
    const uint16_t c00 = fetch_t<Depth>(vram, ts, win, u, v);
    if (c00 == 0) return 0;
    int un = (fx < 128 ? u - 1 : u + 1) & 0xFF;
    int vn = (fy < 128 ? v - 1 : v + 1) & 0xFF;
    if (limit) {
        un = clampi(un, lim[0], lim[2]);
        vn = clampi(vn, lim[1], lim[3]);
    }
    const uint16_t c10 = fetch_t<Depth>(vram, ts, win, un, v);
    const uint16_t c01 = fetch_t<Depth>(vram, ts, win, u, vn);
    const uint16_t c11 = fetch_t<Depth>(vram, ts, win, un, vn);
    const int au = std::min(std::abs(fx - 128), 128), av = std::min(std::abs(fy - 128), 128);
    const int bu = 256 - au, bv = 256 - av;
    const uint16_t c[4] = {c00, c10, c01, c11};
    int wt[4] = {bu * bv, bv * au, bu * av, au * av};
    for (int k = 1; k < 4; ++k)
        if (c[k] == 0) wt[k] = 0;
    int total = 0, semi = 0, r = 0, g = 0, b = 0;
    for (int k = 0; k < 4; ++k) {
        total += wt[k];
        if (c[k] & 0x8000) semi += wt[k];
        r += wt[k] * (c[k] & 31);
        g += wt[k] * ((c[k] >> 5) & 31);
        b += wt[k] * ((c[k] >> 10) & 31);
    }
    // total > 0: the base texel is never weighted 0 (bu, bv >= 128). With
    // every texel opaque the weights add up to exactly 256 * 256.
    uint16_t out;
    if (total == 65536)
        out = uint16_t((r >> 16) | ((g >> 16) << 5) | ((b >> 16) << 10));
    else
        out = uint16_t((r / total) | ((g / total) << 5) | ((b / total) << 10));
    if (2 * semi >= total) out = uint16_t(out | 0x8000);
    return out;
}

// Filtered texels of a span; shift is added to every coordinate.
using BilinearFn = void (*)(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram,
                            const TexSource& ts, const Window& w, const int lim[4], float shift);

template <int Depth>
void bilinear_run_t(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
                    const Window& w, const int lim[4], float shift) {
    for (int i = 0; i < n; ++i) out[i] = bilinear_t<Depth>(vram, ts, w, lim, fu[i] + shift, fv[i] + shift);
}

inline void bilinear_scalar(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram,
                            const TexSource& ts, const Window& w, const int lim[4], float shift) {
    switch (ts.depth) {
        case 0: return bilinear_run_t<0>(out, fu, fv, n, vram, ts, w, lim, shift);
        case 1: return bilinear_run_t<1>(out, fu, fv, n, vram, ts, w, lim, shift);
        default: return bilinear_run_t<2>(out, fu, fv, n, vram, ts, w, lim, shift);
    }
}

// Gouraud span: channel = left + trunc(t * (right - left)), clamped, with t
// measured from the unclipped left end. L and R are 5-bit r, g, b.
inline void gouraud_span_scalar(uint16_t* out, int x0, int n, int xl, int xr, const int L[3], const int R[3]) {
    const float span = float(xr - xl);
    const float dr = float(R[0] - L[0]), dg = float(R[1] - L[1]), db = float(R[2] - L[2]);
    for (int i = 0; i < n; ++i) {
        const float tt = float(x0 + i - xl) / span;
        int r = L[0] + int(tt * dr);
        int g = L[1] + int(tt * dg);
        int b = L[2] + int(tt * db);
        r = r < 0 ? 0 : (r > 31 ? 31 : r);
        g = g < 0 ? 0 : (g > 31 ? 31 : g);
        b = b < 0 ? 0 : (b > 31 ? 31 : b);
        out[i] = uint16_t(r | (g << 5) | (b << 10));
    }
}

// A Gouraud span through blending and the mask bits: d[i] is pixel x0 + i.
using GouraudPutFn = void (*)(uint16_t* d, int x0, int n, int xl, int xr, const int L[3], const int R[3],
                              uint16_t mor);

template <int B, bool C>
void gouraud_put_t(uint16_t* d, int x0, int n, int xl, int xr, const int L[3], const int R[3], uint16_t mor) {
    uint16_t buf[kChunk];
    for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        gouraud_span_scalar(buf, x0 + i, m, xl, xr, L, R);
        run_t<B, C>(d + i, buf, m, mor);
    }
}

// Span parameter t of pixels x..x+n-1 between the unclipped ends xl and xr
// (1 everywhere on a zero-width span), and a + t * (b - a) of one attribute.
inline void span_t_scalar(float* tt, int x, int n, int xl, int xr) {
    if (xr == xl) {
        for (int i = 0; i < n; ++i) tt[i] = 1.0f;
        return;
    }
    const float span = float(xr - xl);
    for (int i = 0; i < n; ++i) tt[i] = float(x + i - xl) / span;
}

inline void span_lerp_scalar(float* out, float a, float b, const float* tt, int n) {
    for (int i = 0; i < n; ++i) out[i] = a + tt[i] * (b - a);
}

// Per-pixel modulation colours (packed 5-bit r, g, b) of a shaded span.
inline void span_mod_scalar(uint16_t* mod, const float L[3], const float R[3], const float* tt, int n) {
    auto c = [](float a, float b, float f) {
        const int v = int(a + f * (b - a));
        return v < 0 ? 0 : (v > 31 ? 31 : v);
    };
    for (int i = 0; i < n; ++i)
        mod[i] = uint16_t(c(L[0], R[0], tt[i]) | (c(L[1], R[1], tt[i]) << 5) | (c(L[2], R[2], tt[i]) << 10));
}

// Writes n texels (0 = transparent) to d, modulated by mod[i] (packed 5-bit
// r, g, b) or, without mod, by one colour.
inline void tex_put_scalar(uint16_t* d, const uint16_t* tex, const uint16_t* mod, int n, const TexWrite& w, int mr,
                           int mg, int mb) {
    const bool neutral = w.raw || (!mod && mr == 16 && mg == 16 && mb == 16);
    if (!mod && neutral && !w.semi && !w.check) {
        for (int i = 0; i < n; ++i) {
            const uint16_t t = tex[i];
            d[i] = t ? uint16_t(t | w.mor) : d[i];
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint16_t t = tex[i];
        if (!t) continue;
        const uint16_t back = d[i];
        if (w.check && (back & 0x8000)) continue;
        uint16_t c = neutral ? uint16_t(t & 0x7FFF)
                     : mod   ? modulate(t, mod[i] & 31, (mod[i] >> 5) & 31, (mod[i] >> 10) & 31)
                             : modulate(t, mr, mg, mb);
        if ((t & 0x8000) && w.semi) c = blend_pixels(back, c, w.mode);
        d[i] = uint16_t(c | (t & 0x8000) | w.mor);
    }
}

// An affine textured span with nearest texels and one modulation colour:
// pixels x..x+n-1 of the span xl..xr written to d[0..n-1], u and v running
// from (lu, lv) at xl to (ru, rv) at xr.
struct TexCoords {
    float lu, ru, lv, rv;
};
using TexSpanFn = void (*)(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const uint16_t* vram,
                           const TexSource& ts, const Window& win, const TexWrite& w, int mr, int mg, int mb);

// A textured span by separate kernels in turn, a chunk at a time: every
// texel of a chunk is fetched before any of its pixels is written. Shaded,
// each pixel is modulated by its own colour (ModFn, from L at xl to R at
// xr), else by the one colour mr, mg, mb.
template <auto SpanTFn, auto LerpFn, auto FetchFn, auto ModFn, auto PutFn, bool Shaded>
inline void tex_span_chunks(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const float* L,
                            const float* R, const uint16_t* vram, const TexSource& ts, const Window& win,
                            const TexWrite& w, int mr, int mg, int mb) {
    float tt[kChunk], fu[kChunk], fv[kChunk];
    uint16_t tex[kChunk], mod[kChunk];
    for (int i = 0; i < n; i += kChunk) {
        const int m = std::min(kChunk, n - i);
        SpanTFn(tt, x + i, m, xl, xr);
        LerpFn(fu, c.lu, c.ru, tt, m);
        LerpFn(fv, c.lv, c.rv, tt, m);
        FetchFn(tex, fu, fv, m, vram, ts, win);
        if constexpr (Shaded) ModFn(mod, L, R, tt, m);
        PutFn(d + i, tex, Shaded ? mod : nullptr, m, w, mr, mg, mb);
    }
}
#define SWR_SCALAR_KERNELS span_t_scalar, span_lerp_scalar, fetch_nearest_scalar, span_mod_scalar, tex_put_scalar

// The scalar kernels a chunk at a time.
inline void tex_span_scalar(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const uint16_t* vram,
                            const TexSource& ts, const Window& win, const TexWrite& w, int mr, int mg, int mb) {
    tex_span_chunks<SWR_SCALAR_KERNELS, false>(d, x, n, xl, xr, c, nullptr, nullptr, vram, ts, win, w, mr, mg, mb);
}

// A shaded affine textured span with nearest texels: as above, modulated at
// each pixel by the colour running from L at xl to R at xr (5-bit r, g, b
// in floats).
using TexShadedFn = void (*)(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const float L[3],
                             const float R[3], const uint16_t* vram, const TexSource& ts, const Window& win,
                             const TexWrite& w);

inline void tex_shaded_scalar(uint16_t* d, int x, int n, int xl, int xr, const TexCoords& c, const float L[3],
                              const float R[3], const uint16_t* vram, const TexSource& ts, const Window& win,
                              const TexWrite& w) {
    tex_span_chunks<SWR_SCALAR_KERNELS, true>(d, x, n, xl, xr, c, L, R, vram, ts, win, w, 0, 0, 0);
}
#undef SWR_SCALAR_KERNELS

// Rows of a textured rectangle with nearest texels and one modulation
// colour: pixel i of row r, at d + r * stride + i, is column col + i and row
// row0 + r of the rectangle and samples (u + (col + i) / s) & 0xFF on row
// (v + (row0 + r) / s) & 0xFF (before the window).
struct RectRows {
    uint16_t* d;
    size_t stride;
    int rows, n;
    int col, row0;
    int u, v, s;
};
using RectFn = void (*)(const RectRows& rr, const uint16_t* vram, const TexSource& ts, const Window& win,
                        const TexWrite& w, int mr, int mg, int mb);

template <int Depth>
void rect_fetch_t(uint16_t* out, int col, int n, int u, int s, int v, const uint16_t* vram, const TexSource& ts,
                  const Window& w) {
    for (int i = 0; i < n; ++i) out[i] = fetch_t<Depth>(vram, ts, w, (u + (col + i) / s) & 0xFF, v);
}

inline void rect_fetch_scalar(uint16_t* out, int col, int n, int u, int s, int v, const uint16_t* vram,
                              const TexSource& ts, const Window& w) {
    switch (ts.depth) {
        case 0: return rect_fetch_t<0>(out, col, n, u, s, v, vram, ts, w);
        case 1: return rect_fetch_t<1>(out, col, n, u, s, v, vram, ts, w);
        default: return rect_fetch_t<2>(out, col, n, u, s, v, vram, ts, w);
    }
}

// Row by row, a chunk's texels before its pixels are written.
inline void rect_scalar(const RectRows& rr, const uint16_t* vram, const TexSource& ts, const Window& win,
                        const TexWrite& w, int mr, int mg, int mb) {
    uint16_t tex[kChunk];
    for (int r = 0; r < rr.rows; ++r) {
        uint16_t* d = rr.d + size_t(r) * rr.stride;
        const int v = (rr.v + (rr.row0 + r) / rr.s) & 0xFF;
        for (int i = 0; i < rr.n; i += kChunk) {
            const int m = std::min(kChunk, rr.n - i);
            rect_fetch_scalar(tex, rr.col + i, m, rr.u, rr.s, v, vram, ts, win);
            tex_put_scalar(d + i, tex, nullptr, m, w, mr, mg, mb);
        }
    }
}

// The span kernels in use: the scalar ones above, or their SSE2 forms once
// a start-up check has found them equal on a set of test spans.
struct SpanKernels {
    FillFn fill[10];
    RunFn run[10];
    GouraudPutFn gouraud_put[10];
    void (*gouraud)(uint16_t* out, int x0, int n, int xl, int xr, const int L[3], const int R[3]);
    void (*span_t)(float* tt, int x, int n, int xl, int xr);
    void (*lerp)(float* out, float a, float b, const float* tt, int n);
    void (*mod)(uint16_t* mod, const float L[3], const float R[3], const float* tt, int n);
    void (*tex_put)(uint16_t* d, const uint16_t* tex, const uint16_t* mod, int n, const TexWrite& w, int mr, int mg,
                    int mb);
    void (*fetch)(uint16_t* out, const float* fu, const float* fv, int n, const uint16_t* vram, const TexSource& ts,
                  const Window& w);
    TexSpanFn tex_span;
    TexShadedFn tex_shaded;
    RectFn rect;
    BilinearFn bilinear;
};
extern const SpanKernels* g_span;
extern const SpanKernels kScalarSpans;
// The SSE2 kernels (sw_simd.cpp).
extern const SpanKernels kVectorSpans;
// Picks the kernels: the vector ones unless forced off or the check fails.
void span_kernels_select();

// Index 0..9 of the current pixel mode: (blend ? mode + 1 : 0) * 2 + check.
inline int pixel_mode_index() {
    const int b = g_semi_trans_enabled ? (g_semi_trans_mode & 3) + 1 : 0;
    return b * 2 + (g_mask_check_bit ? 1 : 0);
}

inline FillFn select_fill() { return g_span->fill[pixel_mode_index()]; }

inline RunFn select_run() { return g_span->run[pixel_mode_index()]; }

inline GouraudPutFn select_gouraud_put() { return g_span->gouraud_put[pixel_mode_index()]; }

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
