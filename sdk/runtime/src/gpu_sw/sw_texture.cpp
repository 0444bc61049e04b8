// Software rasteriser: texel fetch (4-bit and 8-bit CLUT, 15-bit direct),
// texture windows, bilinear filtering with its coordinate limits, colour
// modulation and the textured triangles and rectangles.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "brevian/gpu/gpu_uv.h"
#include "sw_internal.h"
#include "sw_span.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace swr {

// Packs the page and palette position for the fetch kernels. The low four bits of texpage step bx
// by 64, bit 4 picks by, and bits 7 and 8 give the depth, with 3 folded into 2. For example 0x195
// gives bx 320, by 256 and depth 2.
TexSource tex_source(uint16_t texpage, uint16_t clut_x, uint16_t clut_y) {
    TexSource ts;
    ts.bx = (texpage & 0xF) * 64;
    ts.by = (texpage & 0x10) ? 256 : 0;
    const int depth = (texpage >> 7) & 3;
    ts.depth = depth >= 2 ? 2 : depth;
    // The masks wrap the palette origin into columns 0..1023 and rows 0..511, whatever the caller
    // passes.
    ts.clut_x = clut_x & 1023;
    ts.clut_y = clut_y & 511;
    // Only the masks decide this flag; offsets set while both masks are zero leave it false. It is
    // sampled here, so the texture window has to be set before the source is built.
    ts.window = g_tw_mask_x != 0 || g_tw_mask_y != 0;
    return ts;
}

namespace {

// Turns the run-time depth into a template argument. The default case serves depth 2, the highest
// value tex_source produces.
inline uint16_t fetch_any(const TexSource& ts, const Window& w, int u, int v) {
    switch (ts.depth) {
        case 0: return fetch_t<0>(g_vram, ts, w, u, v);
        case 1: return fetch_t<1>(g_vram, ts, w, u, v);
        default: return fetch_t<2>(g_vram, ts, w, u, v);
    }
}

}  // namespace

uint16_t texel_fetch(const TexSource& ts, int u, int v) {
    // Coordinates wrap to 0..255 before the window is applied, so u = 256 reads column 0 and u =
    // -1 reads column 255.
    return fetch_any(ts, window_now(), u & 0xFF, v & 0xFF);
}

namespace {

// Filtered texels of a span; the centre shift is added to every coordinate.
void bilinear_run(uint16_t* out, const float* fu, const float* fv, int n, const TexSource& ts, float shift) {
    // The window and g_uv_lim are read from shared state at the time of the call; neither travels
    // in ts.
    g_span->bilinear(out, fu, fv, n, g_vram, ts, window_now(), g_uv_lim, shift);
}

}  // namespace

// Single-texel form of the filter. It passes the coordinates on unwrapped and adds no centre
// shift, unlike bilinear_run.
uint16_t texel_fetch_bilinear(const TexSource& ts, float fu, float fv) {
    const Window win = window_now();
    switch (ts.depth) {
        case 0: return bilinear_t<0>(g_vram, ts, win, g_uv_lim, fu, fv);
        case 1: return bilinear_t<1>(g_vram, ts, win, g_uv_lim, fu, fv);
        default: return bilinear_t<2>(g_vram, ts, win, g_uv_lim, fu, fv);
    }
}

namespace {

// ---- texture-coordinate limits of the bilinear filter ----

void sw_set_uv_limits(const PsxUvLimits& l) {
    // The kernels receive this as a bare array, so the order low u, low v, high u, high v must
    // stay as it is.
    g_uv_lim[0] = l.u_lo;
    g_uv_lim[1] = l.v_lo;
    g_uv_lim[2] = l.u_hi;
    g_uv_lim[3] = l.v_hi;
}

void sw_tri_uv_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    sw_set_uv_limits(psx_uv_tri_limits(x, y, u, v));
}

void sw_rect_uv_limits(int u0, int v0, int u1, int v1) { sw_set_uv_limits(psx_uv_rect_limits(u0, v0, u1, v1)); }

// ---- the textured pixel write ----

inline TexWrite tex_write_now(bool raw) {
    // Copies the blend and mask state into a value once per primitive, so every target drawn from
    // it uses the same settings. The mode is held to 0..3.
    return TexWrite{raw, g_semi_trans_enabled != 0, g_semi_trans_mode & 3, g_mask_check_bit != 0,
                    uint16_t(g_mask_set_bit ? 0x8000 : 0)};
}

// Writes n texels (0 = transparent) to d with one modulation colour.
inline void put_textured_run(uint16_t* d, const uint16_t* tex, int n, const TexWrite& w, int mr, int mg, int mb) {
    // The null argument stands where the shaded triangle path passes per-pixel colours; here the
    // three trailing components apply to the whole run.
    g_span->tex_put(d, tex, nullptr, n, w, mr, mg, mb);
}

// Texels of a span from float coordinates, nearest or bilinear.
void fetch_run(uint16_t* out, const float* fu, const float* fv, int n, const TexSource& ts,
               float shift) {
    // The shift matters only to the filter; the nearest fetch ignores it.
    if (g_texture_filter) return bilinear_run(out, fu, fv, n, ts, shift);
    g_span->fetch(out, fu, fv, n, g_vram, ts, window_now());
}

// ---- textured triangles ----

// Vertex attributes interpolated in floats.
enum { A_U, A_V, A_UQ, A_VQ, A_Q, A_R, A_G, A_B, A_COUNT };

// Setup shared by the native, high-resolution and wide passes. Nothing in it depends on the target
// scale, so only the vertex positions change between passes.
struct TexTri {
    float a[3][A_COUNT];  // per vertex, in the caller's vertex order
    bool persp;
    bool shaded;
    TexSource ts;
    TexWrite w;
};

inline float lerpf(float a, float b, float f) { return a + f * (b - a); }

// Perspective coordinates stay finite; a guard against a degenerate weight.
inline float finite_coord(float v) {
    // The negated test also catches NaN, for which every ordered comparison is false, and turns it
    // into the lower bound. A plain v < bound would let NaN through.
    if (!(v > -16777216.0f)) return -16777216.0f;
    if (v > 16777216.0f) return 16777216.0f;
    return v;
}

// Persp and Shaded are tri.persp and tri.shaded: the attributes a row
// interpolates are known when the row loop is compiled.
template <bool Persp, bool Shaded>
void raster_tex_triangle_t(const RTarget& t, const Vtx v[3], const TexTri& tri) {
    // o holds vertex indices in ascending y. A, B and C are then the top, middle and bottom
    // attributes, A to C being the long edge and A to B and B to C the two short ones.
    int o[3];
    sort3_by_y(v, o);
    const float* A = tri.a[o[0]];
    const float* B = tri.a[o[1]];
    const float* C = tri.a[o[2]];
    const int ya = v[o[0]].y, yb = v[o[1]].y, yc = v[o[2]].y;
    // Attributes from this index on are not interpolated: 2 for flat affine, 5 for flat
    // perspective, 8 with shading. This relies on the order of the enum.
    constexpr int last = Shaded ? A_COUNT : (Persp ? A_Q + 1 : A_V + 1);
    const float shift = bilinear_center_shift_for_target(t.s);
    float tt[kChunk], fu[kChunk], fv[kChunk];
    uint16_t tex[kChunk], mod[kChunk];
    // Affine nearest texels with one colour: one kernel for the whole span.
    const bool affine_flat = !Persp && !Shaded && !g_texture_filter;
    // Affine nearest texels shaded per pixel: likewise.
    const bool shaded_affine = !Persp && Shaded && !g_texture_filter;
    const Window win = window_now();
    for_each_tri_row(t, v, [&](const TriRow& r) {
        const float f = float(r.y - ya) / float(yc - ya);
        float lng[A_COUNT], sht[A_COUNT];
        float b;
        const float *s0, *s1;
        // Rows above the middle vertex follow edge A-B, and row yb itself starts edge B-C. With y
        // values 10, 20 and 30, row 15 has f = 0.25 and b = 0.5, and row 20 has f = 0.5 and b = 0.
        // The fallback divisor of 1 covers a flat bottom, where yb equals yc.
        if (r.y < yb) {
            const int d = yb - ya ? yb - ya : 1;
            b = float(r.y - ya) / float(d);
            s0 = A;
            s1 = B;
        } else {
            const int d = yc - yb ? yc - yb : 1;
            b = float(r.y - yb) / float(d);
            s0 = B;
            s1 = C;
        }
        for (int k = 0; k < last; ++k) {
            // The skipped entries of lng and sht stay uninitialised, so the affine paths must not
            // read them.
            if (!Persp && (k == A_UQ || k == A_VQ || k == A_Q)) continue;
            lng[k] = lerpf(A[k], C[k], f);
            sht[k] = lerpf(s0[k], s1[k], b);
        }
        // The long edge may lie on either side; after this swap L belongs to r.xl and R to r.xr.
        const float* L = r.long_left ? lng : sht;
        const float* R = r.long_left ? sht : lng;
        uint16_t* row = t.buf + size_t(r.y) * size_t(t.w);
        if (affine_flat) {
            const TexCoords tc{L[A_U], R[A_U], L[A_V], R[A_V]};
            // x0 and x1 are inclusive, hence the + 1: 5 to 9 is five pixels. The edge positions xl
            // and xr go along separately because the coordinates are interpolated between them,
            // not between the first and last pixel drawn.
            g_span->tex_span(row + r.x0, r.x0, r.x1 - r.x0 + 1, r.xl, r.xr, tc, g_vram, tri.ts, win, tri.w, g_mod_r,
                             g_mod_g, g_mod_b);
            // The two single-kernel paths return early, so each has to mark its row itself; the
            // line after the chunk loop is not reached.
            if (t.vram) dirty_row(r.y);
            return;
        }
        if (shaded_affine) {
            const TexCoords tc{L[A_U], R[A_U], L[A_V], R[A_V]};
            g_span->tex_shaded(row + r.x0, r.x0, r.x1 - r.x0 + 1, r.xl, r.xr, tc, L + A_R, R + A_R, g_vram, tri.ts,
                               win, tri.w);
            if (t.vram) dirty_row(r.y);
            return;
        }
        // Chunks keep the run within the fixed stack buffers; the last one is shortened to end
        // exactly at x1.
        for (int x = r.x0; x <= r.x1; x += kChunk) {
            const int n = std::min(kChunk, r.x1 - x + 1);
            g_span->span_t(tt, x, n, r.xl, r.xr);
            // These affine coordinates are also the fallback for perspective: a pixel whose q is
            // not above 1e-12 keeps them instead of dividing by almost nothing.
            g_span->lerp(fu, L[A_U], R[A_U], tt, n);
            g_span->lerp(fv, L[A_V], R[A_V], tt, n);
            if constexpr (Persp) {
                for (int i = 0; i < n; ++i) {
                    const float q = lerpf(L[A_Q], R[A_Q], tt[i]);
                    if (q > 1e-12f) {
                        // u*q and q are linear across the row, u is not. Between u = 0, q = 1 and
                        // u = 100, q = 0.5, the midpoint gives 25 / 0.75, about 33.3, where affine
                        // interpolation gives 50.
                        fu[i] = finite_coord(lerpf(L[A_UQ], R[A_UQ], tt[i]) / q);
                        fv[i] = finite_coord(lerpf(L[A_VQ], R[A_VQ], tt[i]) / q);
                    }
                }
            }
            fetch_run(tex, fu, fv, n, tri.ts, shift);
            if constexpr (Shaded) {
                // L + A_R is read as three consecutive floats, so A_R, A_G and A_B must stay
                // adjacent in the enum.
                g_span->mod(mod, L + A_R, R + A_R, tt, n);
                g_span->tex_put(row + x, tex, mod, n, tri.w, 0, 0, 0);
            } else {
                put_textured_run(row + x, tex, n, tri.w, g_mod_r, g_mod_g, g_mod_b);
            }
        }
        if (t.vram) dirty_row(r.y);
    });
}

void raster_tex_triangle(const RTarget& t, const Vtx v[3], const TexTri& tri) {
    // A target without a buffer is skipped here, so callers need not test for it.
    if (!t.buf) return;
    if (tri.persp)
        tri.shaded ? raster_tex_triangle_t<true, true>(t, v, tri) : raster_tex_triangle_t<true, false>(t, v, tri);
    else
        tri.shaded ? raster_tex_triangle_t<false, true>(t, v, tri) : raster_tex_triangle_t<false, false>(t, v, tri);
}

bool tri_degenerate(int x0, int y0, int x1, int y1, int x2, int y2) {
    // Compares the two halves of the cross product of the edges from vertex 0; equal means zero
    // area. Points (0,0), (2,2), (4,4) give 2*4 == 4*2. The products are formed in 64 bits.
    return int64_t(x1 - x0) * (y2 - y0) == int64_t(x2 - x0) * (y1 - y0);
}

void draw_tex_triangle(const int x[3], const int y[3], const int u[3], const int v[3],
                       const uint32_t* colors, uint16_t clut_x, uint16_t clut_y, uint16_t texpage,
                       bool raw) {
    // The tests run left to right, so the area is computed only for coordinates that passed
    // coords_ok. The zeros merely fill the unused pair of that four-value check.
    if (!coords_ok(x[0], y[0], x[1], y[1]) || !coords_ok(x[2], y[2], 0, 0) ||
        tri_degenerate(x[0], y[0], x[1], y[1], x[2], y[2]) || !g_vram) {
        // precise_consumed runs on the rejected path as well as after drawing; any new early
        // return needs it too.
        precise_consumed();
        return;
    }
    // Derived once from the native vertices and used for all targets. Nearest sampling does not
    // read the limits, so they are left alone then.
    if (g_texture_filter) sw_tri_uv_limits(x, y, u, v);
    TexTri tri;
    tri.persp = g_perspective_valid != 0;
    tri.shaded = colors != nullptr;
    tri.ts = tex_source(texpage, clut_x, clut_y);
    tri.w = tex_write_now(raw);
    for (int k = 0; k < 3; ++k) {
        float* a = tri.a[k];
        a[A_U] = float(u[k]);
        a[A_V] = float(v[k]);
        // The weights are matched to vertices by index, so sw_set_perspective_triangle must get
        // them in the same vertex order as the draw call.
        const float q = tri.persp ? g_perspective_q[k] : 1.0f;
        a[A_UQ] = float(u[k]) * q;
        a[A_VQ] = float(v[k]) * q;
        a[A_Q] = q;
        if (colors) {
            // Red is the low byte, and each component is cut to its top five bits: 0xFF8040
            // becomes red 8, green 16, blue 31.
            a[A_R] = float((colors[k] >> 3) & 0x1F);
            a[A_G] = float((colors[k] >> 11) & 0x1F);
            a[A_B] = float((colors[k] >> 19) & 0x1F);
        } else {
            a[A_R] = a[A_G] = a[A_B] = 0;
        }
    }
    const Vtx nv[3] = {{x[0], y[0]}, {x[1], y[1]}, {x[2], y[2]}};
    Vtx hv[3], wv[3];
    bool hh, hw;
    tri_target_positions(nv, hv, wv, &hh, &hw);
    // The console rasteriser replaces the native pass only; the high-resolution and wide passes
    // below still use tri.
    if (console_raster())
        console_textured_triangle(nv, u, v, colors, tri.ts, raw);
    else
        raster_tex_triangle(rt_native(), nv, tri);
    if (hh) raster_tex_triangle(rt_hires(), hv, tri);
    if (hw) raster_tex_triangle(rt_wide(), wv, tri);
    precise_consumed();
}

// ---- textured rectangles ----

bool clip_target_rect(const RTarget& t, int x, int y, int w, int h, int* x0, int* y0, int* x1,
                      int* y1) {
    // Intersects the rectangle, the clip window and the target, giving inclusive corners. With x =
    // -4, w = 10 and a clip starting at 0, columns 0..5 remain. The far edge is summed in 64 bits
    // so that it cannot overflow, and an empty intersection returns false.
    if (!t.buf || w <= 0 || h <= 0) return false;
    *x0 = std::max({x, t.cx1, 0});
    *y0 = std::max({y, t.cy1, 0});
    *x1 = int(std::min({int64_t(x) + w - 1, int64_t(t.cx2), int64_t(t.w) - 1}));
    *y1 = int(std::min({int64_t(y) + h - 1, int64_t(t.cy2), int64_t(t.h) - 1}));
    return *x0 <= *x1 && *y0 <= *y1;
}

// The rows y0..y1 of a clipped rectangle placed at (x, y), a chunk at a
// time: fill(tex, row, col, n) gives the n texels of the chunk starting at
// the rectangle's row and column, which are then written.
template <class Fill>
void rect_chunks(const RTarget& t, int x, int y, int x0, int y0, int x1, int y1, const TexWrite& wr, Fill fill) {
    uint16_t tex[kChunk];
    for (int yy = y0; yy <= y1; ++yy) {
        uint16_t* d = t.buf + size_t(yy) * size_t(t.w);
        for (int xx = x0; xx <= x1; xx += kChunk) {
            const int n = std::min(kChunk, x1 - xx + 1);
            // Row and column are measured from the unclipped origin, so clipping on the left or
            // top cuts the texture off instead of sliding it.
            fill(tex, yy - y, xx - x, n);
            put_textured_run(d + xx, tex, n, wr, g_mod_r, g_mod_g, g_mod_b);
        }
        if (t.vram) dirty_row(yy);
    }
}

// Sprite raster: target pixel (x + col, y + row) samples (u + col / s,
// v + row / s).
void raster_textured_rect(const RTarget& t, int x, int y, int w, int h, int u, int v,
                          const TexSource& ts, const TexWrite& wr) {
    int x0, y0, x1, y1;
    if (!clip_target_rect(t, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    const int s = t.s;
    const float shift = bilinear_center_shift_for_target(s);
    const Window win = window_now();
    if (!g_texture_filter) {
        // The nearest path hands the whole clipped rectangle to one kernel: first pixel, stride,
        // size, then the offsets x0 - x and y0 - y that keep the texture anchored to the unclipped
        // corner.
        const RectRows rr{t.buf + size_t(y0) * size_t(t.w) + size_t(x0), size_t(t.w), y1 - y0 + 1, x1 - x0 + 1,
                          x0 - x, y0 - y, u, v, s};
        g_span->rect(rr, g_vram, ts, win, wr, g_mod_r, g_mod_g, g_mod_b);
        if (t.vram)
            for (int yy = y0; yy <= y1; ++yy) dirty_row(yy);
        return;
    }
    rect_chunks(t, x, y, x0, y0, x1, y1, wr, [&](uint16_t* tex, int row, int col, int n) {
        float bu[kChunk], bv[kChunk];
        const float fv = float(v) + float(row) / float(s);
        for (int i = 0; i < n; ++i) {
            // Dividing by the target scale gives fractional steps between texels: at s = 2 and u =
            // 10, column 3 samples 11.5.
            bu[i] = float(u) + float(col + i) / float(s);
            bv[i] = fv;
        }
        bilinear_run(tex, bu, bv, n, ts, shift);
    });
}

// Texture rectangle (u0, v0)-(u1, v1) over the w x h target rectangle.
void raster_textured_rect_scaled(const RTarget& t, int x, int y, int w, int h, int u0, int v0,
                                 int u1, int v1, const TexSource& ts, const TexWrite& wr) {
    int x0, y0, x1, y1;
    if (!clip_target_rect(t, x, y, w, h, &x0, &y0, &x1, &y1)) return;
    const float shift = bilinear_center_shift_for_target(t.s);
    const Window win = window_now();
    rect_chunks(t, x, y, x0, y0, x1, y1, wr, [&](uint16_t* tex, int r, int col, int n) {
        if (g_texture_filter) {
            float bu[kChunk], bv[kChunk];
            // The far coordinate is exclusive: the last row is h - 1, so v1 itself is not reached.
            // h and w are divisors here and are positive, because clip_target_rect has rejected
            // the rest.
            const float fv = float(r) * float(v1 - v0) / float(h) + float(v0);
            for (int k = 0; k < n; ++k) {
                bu[k] = float(col + k) * float(u1 - u0) / float(w) + float(u0);
                bv[k] = fv;
            }
            bilinear_run(tex, bu, bv, n, ts, shift);
        } else {
            // Multiplying in 64 bits before dividing keeps the precision and avoids overflow.
            // Division truncates towards zero, so a mirrored range moves down from its start: u0 =
            // 8, u1 = 0, w = 3 gives 8, 6, 3. The mask then wraps the result to 0..255.
            const int tv = (v0 + int((int64_t(v1 - v0) * r) / h)) & 0xFF;
            for (int k = 0; k < n; ++k) {
                const int i = col + k;
                tex[k] = fetch_any(ts, win, (u0 + int((int64_t(i) * (u1 - u0)) / w)) & 0xFF, tv);
            }
        }
    });
}

}  // namespace

}  // namespace swr

using namespace swr;

extern "C" {

void sw_set_texture_filter(int bilinear) { g_texture_filter = bilinear != 0; }
int sw_texture_filter(void) { return g_texture_filter; }

void sw_set_texture_window(uint32_t raw) {
    // Four five-bit fields from the low end: mask x, mask y, offset x, offset y. 0xC43 gives 3, 2,
    // 3 and 0; bits from 20 up are ignored.
    g_tw_mask_x = uint8_t(raw & 0x1F);
    g_tw_mask_y = uint8_t((raw >> 5) & 0x1F);
    g_tw_off_x = uint8_t((raw >> 10) & 0x1F);
    g_tw_off_y = uint8_t((raw >> 15) & 0x1F);
}

void sw_set_color_modulation(int r, int g, int b, int raw_texture) {
    // Both precisions are stored; the rasterisers here pass on the five-bit set, in which 200
    // becomes 25.
    g_mod8[0] = uint8_t(r & 0xFF);
    g_mod8[1] = uint8_t(g & 0xFF);
    g_mod8[2] = uint8_t(b & 0xFF);
    g_mod_r = uint8_t((r & 0xFF) >> 3);
    g_mod_g = uint8_t((g & 0xFF) >> 3);
    g_mod_b = uint8_t((b & 0xFF) >> 3);
    g_raw_texture = raw_texture;
}

void sw_set_perspective_triangle(int enabled, float q0, float q1, float q2) {
    // One weight that is zero, negative or NaN turns perspective off for the whole triangle, and
    // draw_tex_triangle then uses q = 1. The counter counts accepted calls, not triangles drawn.
    g_perspective_valid = enabled && q0 > 0 && q1 > 0 && q2 > 0;
    g_perspective_q[0] = q0;
    g_perspective_q[1] = q1;
    g_perspective_q[2] = q2;
    if (g_perspective_valid) ++g_perspective_triangles;
}

uint32_t sw_perspective_triangle_count(void) { return g_perspective_triangles; }

void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    // Null colours select the flat path, which uses the colour and raw flag from
    // sw_set_color_modulation.
    draw_tex_triangle(x, y, u, v, nullptr, clut_x, clut_y, texpage, g_raw_texture != 0);
}

void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t color0, int x1,
                                      int y1, int u1, int v1, uint32_t color1, int x2, int y2,
                                      int u2, int v2, uint32_t color2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture) {
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c[3] = {color0, color1, color2};
    // Here the raw flag comes from the argument, and g_raw_texture is not consulted.
    draw_tex_triangle(x, y, u, v, c, clut_x, clut_y, texpage, raw_texture != 0);
}

void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage) {
    if (!g_vram || !coords_ok(x, y, w, h) || !coords_ok(u, v, 0, 0)) return;
    if (g_texture_filter) sw_rect_uv_limits(u, v, u + w, v + h);
    const TexSource ts = tex_source(texpage, clut_x, clut_y);
    const TexWrite wr = tex_write_now(g_raw_texture != 0);
    const int s = g_scale;
    raster_textured_rect(rt_native(), x, y, w, h, u, v, ts, wr);
    // Position and size are scaled but u and v are not; the raster divides by the target scale to
    // get back to texels.
    if (g_hr) raster_textured_rect(rt_hires(), s * x, s * y, s * w, s * h, u, v, ts, wr);
    if (g_wide_cur) {
        const int d = wide_dx();
        Stretch st;
        if (wide_bd_get(&st)) {
            // Both edges are mapped and the width is their difference, so neighbouring rectangles
            // that share an edge still meet after the stretch. The width can then differ from w,
            // which is why the scaled raster spreads u..u + w over it.
            const int xl = wide_bd_x(st, x), xr = wide_bd_x(st, x + w);
            if (xr - xl > 0 && h > 0)
                raster_textured_rect_scaled(rt_wide(), s * (xl + d), s * y, s * (xr - xl), s * h, u, v,
                                            u + w, v + h, ts, wr);
        } else {
            raster_textured_rect(rt_wide(), s * (x + d), s * y, s * w, s * h, u, v, ts, wr);
        }
    }
}

void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (!g_vram || w <= 0 || h <= 0 || !coords_ok(x, y, w, h) || !coords_ok(u0, v0, u1, v1)) return;
    if (g_texture_filter) sw_rect_uv_limits(u0, v0, u1, v1);
    const TexSource ts = tex_source(texpage, clut_x, clut_y);
    const TexWrite wr = tex_write_now(g_raw_texture != 0);
    const int s = g_scale;
    raster_textured_rect_scaled(rt_native(), x, y, w, h, u0, v0, u1, v1, ts, wr);
    if (g_hr)
        raster_textured_rect_scaled(rt_hires(), s * x, s * y, s * w, s * h, u0, v0, u1, v1, ts, wr);
    if (g_wide_cur) {
        const int d = wide_dx();
        Stretch st;
        if (wide_bd_get(&st)) {
            const int xl = wide_bd_x(st, x), xr = wide_bd_x(st, x + w);
            // A narrow rectangle can map to zero width and is then skipped. Only x is stretched; y
            // and h just take the scale.
            if (xr - xl > 0)
                raster_textured_rect_scaled(rt_wide(), s * (xl + d), s * y, s * (xr - xl), s * h, u0,
                                            v0, u1, v1, ts, wr);
        } else {
            raster_textured_rect_scaled(rt_wide(), s * (x + d), s * y, s * w, s * h, u0, v0, u1, v1,
                                        ts, wr);
        }
    }
}

void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t color24, int semi_trans, int semi_mode,
                       int raw_texture) {
    if (!g_wide_cur || !g_vram) return;
    // These assignments overwrite the shared colour, raw and blend state and do not restore it, so
    // a caller must set its own state again before its next draw.
    g_mod_r = uint8_t((color24 >> 3) & 0x1F);
    g_mod_g = uint8_t((color24 >> 11) & 0x1F);
    g_mod_b = uint8_t((color24 >> 19) & 0x1F);
    g_raw_texture = raw_texture != 0;
    g_semi_trans_enabled = semi_trans != 0;
    g_semi_trans_mode = semi_mode & 3;
    const int s = g_scale;
    // t is a copy, so widening the clip to the full target width affects this tile only.
    RTarget t = rt_wide();
    t.cx1 = 0;
    t.cx2 = t.w - 1;
    // Limits drawing to the 240 native lines from band_y, cut to the target. At scale 2, band_y =
    // 256 gives rows 512..991 before the cut.
    t.cy1 = std::max(0, s * band_y);
    t.cy2 = std::min(t.h - 1, s * (band_y + 240) - 1);
    const TexSource ts = tex_source(texpage, clut_x, clut_y);
    // A tile covers 16 x 16 native pixels, one texel each, whatever the scale.
    raster_textured_rect(t, s * (x + wide_dx()), s * y, 16 * s, 16 * s, u, v, ts,
                         tex_write_now(g_raw_texture != 0));
}

}  // extern "C"
