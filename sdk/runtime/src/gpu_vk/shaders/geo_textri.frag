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

// One attribute of the triangle's vertices a, b, c (sorted by y) at the
// fragment: along the long edge (f) and the short one (fb), then across the
// span (t), in single precision.
vec3 span_lerp3(vec3 a, vec3 b, vec3 c, float f, float fb, float t, bool upper, bool long_left) {
    vec3 lng = a + f * (c - a);
    vec3 s0 = upper ? a : b, s1 = upper ? b : c;
    vec3 sht = s0 + fb * (s1 - s0);
    vec3 L = long_left ? lng : sht, R = long_left ? sht : lng;
    return L + t * (R - L);
}
vec2 span_lerp2(vec2 a, vec2 b, vec2 c, float f, float fb, float t, bool upper, bool long_left) {
    vec2 lng = a + f * (c - a);
    vec2 s0 = upper ? a : b, s1 = upper ? b : c;
    vec2 sht = s0 + fb * (s1 - s0);
    vec2 L = long_left ? lng : sht, R = long_left ? sht : lng;
    return L + t * (R - L);
}

void main() {
    ivec2 P = ivec2(gl_FragCoord.xy);
    int y = P.y;
    int xl, xr;
    bool long_left;
    if (!tri_span(g_p0, g_p1, g_p2, y, xl, xr, long_left) || P.x < xl || P.x >= xr) discard;
    float f = float(y - g_p0.y) / float(g_p2.y - g_p0.y);
    bool upper = y < g_p1.y;
    int d = upper ? g_p1.y - g_p0.y : g_p2.y - g_p1.y;
    float fb = float(upper ? y - g_p0.y : y - g_p1.y) / float(d != 0 ? d : 1);
    float t = xr == xl ? 1.0 : float(P.x - xl) / float(xr - xl);
    // Per vertex: u, v and r, g, b (the 5-bit modulation); with perspective
    // also u*q, v*q and q. Each goes along the long and the short edge, then
    // across the span.
    vec2 uv = span_lerp2(vec2(g_t0.xy), vec2(g_t1.xy), vec2(g_t2.xy), f, fb, t, upper, long_left);
    if (g_drp.z != 0) {
        vec3 w = span_lerp3(vec3(g_t0.xy * g_t0.z, g_t0.z), vec3(g_t1.xy * g_t1.z, g_t1.z),
                            vec3(g_t2.xy * g_t2.z, g_t2.z), f, fb, t, upper, long_left);
        if (w.z > 1e-12) uv = clamp(w.xy / w.z, -16777216.0, 16777216.0);
    }
    ivec3 m5 = clamp(ivec3(span_lerp3(g_m0, g_m1, g_m2, f, fb, t, upper, long_left)), 0, 31);
    vec4 o;
    if (!shade(uv, true, m5, g_page, g_clut, g_drp.x, g_drp.y, g_lim, o)) discard;
    o_col = o;
}
