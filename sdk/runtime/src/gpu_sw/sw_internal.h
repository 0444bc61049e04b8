// Shared state and helpers of the software rasteriser's source files. Not a
// public interface: everything here lives on the emulation thread.
#pragma once

#include <cstdint>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu_sw/gpu_sw.h"

extern "C" {
// Backdrop classification of the packet being drawn (widescreen engine).
}

namespace swr {

// One render target, built on the stack for every draw. Clip edges are
// inclusive and always lie inside the surface.
struct RTarget {
    uint16_t* buf;
    int w, h;  // surface size in pixels
    int s;     // surface pixels per native pixel
    int cx1, cy1, cx2, cy2;
    bool vram;  // the native VRAM copy (dirty rows are tracked for it)
};

// Coordinates the GPU core never produces (its primitives span at most a few
// thousand pixels). Primitives beyond them are dropped, so the fixed-point
// edge arithmetic cannot overflow and a line cannot walk for billions of
// steps.
constexpr int kCoordLimit = 1 << 20;
inline bool coord_ok(int v) { return v >= -kCoordLimit && v <= kCoordLimit; }
inline bool coords_ok(int a, int b, int c, int d) { return coord_ok(a) && coord_ok(b) && coord_ok(c) && coord_ok(d); }

// ---- renderer state ----
extern uint16_t* g_vram;
extern uint16_t* g_hr;
extern int g_scale;
extern int g_hr_w, g_hr_h;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled;
extern int g_semi_trans_mode;
extern int g_mask_set_bit;
extern int g_mask_check_bit;
extern uint8_t g_tw_mask_x, g_tw_mask_y, g_tw_off_x, g_tw_off_y;
extern uint8_t g_mod_r, g_mod_g, g_mod_b;
extern uint8_t g_mod8[3];  // the modulation colour as given, 8 bits per channel
extern int g_raw_texture;
extern int g_texture_filter;
extern int g_precise_valid;
extern int32_t g_precise_x16[3], g_precise_y16[3];
extern int g_perspective_valid;
extern float g_perspective_q[3];
extern uint32_t g_perspective_triangles;
extern int g_uv_lim[4];

// ---- native-wide surfaces ----
extern uint16_t* g_wide_surf[4];
extern int g_wide_base[4];
extern uint16_t* g_wide_cur;
extern int g_wide_w;
extern int g_wide_off;
extern int g_wide_cur_base;

// ---- targets ----
RTarget rt_native();
RTarget rt_hires();
RTarget rt_wide();
// The wide shift D: native x maps to wide column S * (x + D).
inline int wide_dx() { return g_wide_off - g_wide_cur_base; }
// precise 16.16 value scaled by S and rounded half away from zero.
int precise_scaled(int32_t v16);
// Backdrop stretch: whether it applies to the current primitive, and the
// stretched native x.
struct Stretch {
    float k, c;
};
bool wide_bd_get(Stretch* st);
int wide_bd_x(const Stretch& st, int x);
// Both one-triangle latches are consumed by every triangle call.
inline void precise_consumed() {
    g_precise_valid = 0;
    g_perspective_valid = 0;
}

// Frees every wide surface and drops the current target.
void wide_free_all();

// ---- dirty rows ----
inline void dirty_row(int y) { gpu_vram_dirty_mark_row(uint32_t(y) & 511u); }

// ---- pixels ----
inline uint16_t blend_pixels(uint16_t back, uint16_t front, int mode) {
    int br = back & 31, bg = (back >> 5) & 31, bb = (back >> 10) & 31;
    int fr = front & 31, fg = (front >> 5) & 31, fb = (front >> 10) & 31;
    int r, g, b;
    switch (mode & 3) {
        case 0:
            r = (br + fr) >> 1;
            g = (bg + fg) >> 1;
            b = (bb + fb) >> 1;
            break;
        case 1:
            r = br + fr > 31 ? 31 : br + fr;
            g = bg + fg > 31 ? 31 : bg + fg;
            b = bb + fb > 31 ? 31 : bb + fb;
            break;
        case 2:
            r = br - fr < 0 ? 0 : br - fr;
            g = bg - fg < 0 ? 0 : bg - fg;
            b = bb - fb < 0 ? 0 : bb - fb;
            break;
        default:
            r = br + (fr >> 2) > 31 ? 31 : br + (fr >> 2);
            g = bg + (fg >> 2) > 31 ? 31 : bg + (fg >> 2);
            b = bb + (fb >> 2) > 31 ? 31 : bb + (fb >> 2);
            break;
    }
    return uint16_t(r | (g << 5) | (b << 10));
}

// Per-pixel write of untextured primitives against the target's clip.
void put_opaque(const RTarget& t, int x, int y, uint16_t color);
// An S x S block at (x, y) of a scaled target, pixel by pixel.
void put_block_opaque(const RTarget& t, int x, int y, uint16_t color);
// Untextured rectangle in target pixels.
void raster_flat_rect(const RTarget& t, int x, int y, int w, int h, uint16_t color);

// ---- triangle edges ----
// ((dx << 32) + bias) / dy, rounding away from the edge's start.
int64_t psx_edge_step(int64_t dx, int64_t dy);
inline int64_t edge_start(int x) { return int64_t(x) * (int64_t(1) << 32) + 0xFFFFF800LL; }
inline int psx_edge_unfp(int64_t v) { return int(v >> 32); }

struct Vtx {
    int x, y;
};

// Rows and span ends of a triangle whose vertices are sorted by y.
struct TriEdges {
    int xa, ya, xb, yb, xc, yc;
    int64_t long_start, long_step;
    int64_t top_start, top_step;
    int64_t bot_start, bot_step;
};
// Sorts three vertices by y into order[0..2] (top, middle, bottom).
void sort3_by_y(const Vtx v[3], int order[3]);
void tri_edges_init(TriEdges* e, const Vtx& a, const Vtx& b, const Vtx& c);
// x on the long and short edges at row y (ya <= y < yc).
inline void psx_triangle_edges_at_y(const TriEdges& e, int y, int* x_long, int* x_short) {
    *x_long = psx_edge_unfp(e.long_start + e.long_step * int64_t(y - e.ya));
    if (y < e.yb)
        *x_short = psx_edge_unfp(e.top_start + e.top_step * int64_t(y - e.ya));
    else
        *x_short = psx_edge_unfp(e.bot_start + e.bot_step * int64_t(y - e.yb));
}

// ---- texturing (sw_texture.cpp) ----
struct TexSource {
    int bx, by;  // page base in VRAM pixels
    int depth;   // 0 4-bit, 1 8-bit, 2 15-bit
    int clut_x, clut_y;
    bool window;
};
TexSource tex_source(uint16_t texpage, uint16_t clut_x, uint16_t clut_y);
uint16_t texel_fetch(const TexSource& ts, int u, int v);
uint16_t texel_fetch_bilinear(const TexSource& ts, float fu, float fv);
inline float bilinear_center_shift_for_target(int s) { return 0.5f / float(s) - 0.015625f; }

// ---- the console's rules for the VRAM copy (sw_console.cpp) ----
// Whether the VRAM copy is drawn by the console's rules now.
bool console_raster();
void console_flat_triangle(const Vtx v[3], uint16_t color);
void console_gouraud_triangle(const Vtx v[3], const uint16_t c[3]);
// colors: 24-bit vertex colours, or null for the global modulation.
void console_textured_triangle(const Vtx v[3], const int u[3], const int vv[3], const uint32_t* colors,
                               const TexSource& ts, bool raw);
void console_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, bool shaded);

}  // namespace swr
