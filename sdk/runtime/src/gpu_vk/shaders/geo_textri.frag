#version 450
#extension GL_GOOGLE_include_directive : require
// Textured triangles by the rasteriser's rule: rows from the top vertex to
// the bottom one (bottom row excluded), edges stepped from their upper end
// points, pixels from the left edge to the right edge - 1; texel coordinates
// (and q for perspective) and the 5-bit modulation interpolated along the
// edges, then across the span, in single precision, texel coordinates
// truncated.
layout(location = 0) flat in ivec2 g_p0;
layout(location = 1) flat in ivec2 g_p1;
layout(location = 2) flat in ivec2 g_p2;
layout(location = 3) flat in vec3 g_t0;  // u, v, q
layout(location = 4) flat in vec3 g_t1;
layout(location = 5) flat in vec3 g_t2;
layout(location = 6) flat in vec3 g_m0;  // modulation, 5-bit
layout(location = 7) flat in vec3 g_m1;
layout(location = 8) flat in vec3 g_m2;
layout(location = 9) flat in ivec2 g_page;
layout(location = 10) flat in ivec2 g_clut;
layout(location = 11) flat in ivec4 g_lim;
layout(location = 12) flat in ivec3 g_drp;  // depth, raw, perspective
layout(location = 0) out vec4 o_col;

#include "tex_common.glsl"
#include "tri_rule.glsl"

void main() {
    ivec2 P = ivec2(gl_FragCoord.xy);
    int y = P.y;
    int xl, xr;
    bool long_left;
    if (!tri_span(g_p0, g_p1, g_p2, y, xl, xr, long_left) || P.x < xl || P.x >= xr) discard;
    // Per vertex: u, v, u*q, v*q, q and r, g, b.
    float a[8], b[8], c[8];
    a[0] = g_t0.x; a[1] = g_t0.y; a[2] = g_t0.x * g_t0.z; a[3] = g_t0.y * g_t0.z; a[4] = g_t0.z;
    b[0] = g_t1.x; b[1] = g_t1.y; b[2] = g_t1.x * g_t1.z; b[3] = g_t1.y * g_t1.z; b[4] = g_t1.z;
    c[0] = g_t2.x; c[1] = g_t2.y; c[2] = g_t2.x * g_t2.z; c[3] = g_t2.y * g_t2.z; c[4] = g_t2.z;
    a[5] = g_m0.x; a[6] = g_m0.y; a[7] = g_m0.z;
    b[5] = g_m1.x; b[6] = g_m1.y; b[7] = g_m1.z;
    c[5] = g_m2.x; c[6] = g_m2.y; c[7] = g_m2.z;
    float f = float(y - g_p0.y) / float(g_p2.y - g_p0.y);
    bool upper = y < g_p1.y;
    int d = upper ? g_p1.y - g_p0.y : g_p2.y - g_p1.y;
    float fb = float(upper ? y - g_p0.y : y - g_p1.y) / float(d != 0 ? d : 1);
    float t = xr == xl ? 1.0 : float(P.x - xl) / float(xr - xl);
    float v[8];
    for (int k = 0; k < 8; k++) {
        float lng = a[k] + f * (c[k] - a[k]);
        float s0 = upper ? a[k] : b[k], s1 = upper ? b[k] : c[k];
        float sht = s0 + fb * (s1 - s0);
        float L = long_left ? lng : sht, R = long_left ? sht : lng;
        v[k] = L + t * (R - L);
    }
    vec2 uv = vec2(v[0], v[1]);
    if (g_drp.z != 0 && v[4] > 1e-12) uv = clamp(vec2(v[2], v[3]) / v[4], -16777216.0, 16777216.0);
    ivec3 m5 = clamp(ivec3(v[5], v[6], v[7]), 0, 31);
    vec4 o;
    if (!shade(uv, true, m5, g_page, g_clut, g_drp.x, g_drp.y, g_lim, o)) discard;
    o_col = o;
}
