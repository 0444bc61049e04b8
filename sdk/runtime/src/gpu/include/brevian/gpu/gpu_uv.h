// Texel limits of textured primitives, shared by the software, OpenGL and
// Vulkan renderers.
//
// A filtered (or GPU-sampled) primitive must never fetch a texel the console
// would not reach: a triangle's coordinates are clamped to the range its three
// vertices span, with the far edge pulled in by one on each axis the texture
// runs along, and a mirrored sprite samples from u0 down to u1 + 1.
#pragma once

#include <algorithm>
#include <cstdint>

// Limits of one axis, {lo, hi}, both within 0..255.
struct PsxUvAxis {
    int lo;
    int hi;
};

// Limits of a primitive, both axes.
struct PsxUvLimits {
    int u_lo, v_lo, u_hi, v_hi;
};

// One axis: lo/hi are the smallest and largest coordinate; a positive direction
// pulls hi in by one, a negative one pushes lo up by one (only while lo < hi).
// A span that crosses a 256-texel page gives the whole page.
inline PsxUvAxis psx_uv_axis_limits(int c0, int c1, int c2, int dir) {
    int lo = std::min({c0, c1, c2}), hi = std::max({c0, c1, c2});
    if (lo < hi) {
        if (dir > 0) hi -= 1;
        if (dir < 0) lo += 1;
    }
    if (unsigned(lo ^ hi) > 255u) return {0, 255};
    return {lo & 0xFF, hi & 0xFF};
}

// The direction the coordinate c runs along a triangle: the screen-space
// gradient's y part when its x part is zero, its x part when the y part is
// zero, else 0; flipped for a clockwise triangle, 0 for a degenerate one.
inline int64_t psx_uv_tri_dirs(int64_t area2, const int x[3], const int y[3], const int c[3]) {
    const int64_t gx = int64_t(c[0]) * (y[1] - y[2]) + int64_t(c[1]) * (y[2] - y[0]) +
                       int64_t(c[2]) * (y[0] - y[1]);
    const int64_t gy = int64_t(c[0]) * (x[2] - x[1]) + int64_t(c[1]) * (x[0] - x[2]) +
                       int64_t(c[2]) * (x[1] - x[0]);
    int64_t dir;
    if (area2 == 0)
        dir = 0;
    else if (gx == 0)
        dir = gy;
    else if (gy == 0)
        dir = gx;
    else
        dir = 0;
    return area2 < 0 ? -dir : dir;
}

inline int64_t psx_uv_tri_area2(const int x[3], const int y[3]) {
    return int64_t(x[1] - x[0]) * (y[2] - y[0]) - int64_t(x[2] - x[0]) * (y[1] - y[0]);
}

inline int psx_uv_sign(int64_t d) { return d > 0 ? 1 : (d < 0 ? -1 : 0); }

// Limits of a triangle with vertices (x, y) and texture coordinates (u, v).
inline PsxUvLimits psx_uv_tri_limits(const int x[3], const int y[3], const int u[3], const int v[3]) {
    const int64_t area2 = psx_uv_tri_area2(x, y);
    const PsxUvAxis a = psx_uv_axis_limits(u[0], u[1], u[2], psx_uv_sign(psx_uv_tri_dirs(area2, x, y, u)));
    const PsxUvAxis b = psx_uv_axis_limits(v[0], v[1], v[2], psx_uv_sign(psx_uv_tri_dirs(area2, x, y, v)));
    return {a.lo, b.lo, a.hi, b.hi};
}

// Shifts a triangle's coordinates by one along each axis that runs backwards,
// so the GPU samples the same texels as the console. The limits stay those
// computed before the shift.
inline void psx_uv_tri_mirror_offset(const int x[3], const int y[3], int u[3], int v[3]) {
    const int64_t area2 = psx_uv_tri_area2(x, y);
    const int du = psx_uv_sign(psx_uv_tri_dirs(area2, x, y, u));
    const int dv = psx_uv_sign(psx_uv_tri_dirs(area2, x, y, v));
    if (du < 0)
        for (int i = 0; i < 3; ++i) u[i] += 1;
    if (dv < 0)
        for (int i = 0; i < 3; ++i) v[i] += 1;
}

// Limits of a sprite from (u0, v0) to (u1, v1): the direction is u1 - u0.
inline PsxUvLimits psx_uv_rect_limits(int u0, int v0, int u1, int v1) {
    const PsxUvAxis a = psx_uv_axis_limits(u0, u1, u1, psx_uv_sign(int64_t(u1) - u0));
    const PsxUvAxis b = psx_uv_axis_limits(v0, v1, v1, psx_uv_sign(int64_t(v1) - v0));
    return {a.lo, b.lo, a.hi, b.hi};
}

// A mirrored sprite (u1 < u0) samples from u0 down to u1 + 1: both u move up
// by one; v likewise.
inline void psx_uv_rect_mirror_offset(int* u0, int* v0, int* u1, int* v1) {
    if (*u1 < *u0) {
        *u0 += 1;
        *u1 += 1;
    }
    if (*v1 < *v0) {
        *v0 += 1;
        *v1 += 1;
    }
}
