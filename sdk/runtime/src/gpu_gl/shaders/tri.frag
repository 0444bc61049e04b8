#version 330
// The rasteriser's triangle: rows top to bottom - 1, pixels from the left
// edge to the right edge - 1 with edges stepped from their upper end points,
// and the Gouraud colour interpolated along the edges, then across the span,
// truncating at each step; blended when semi-transparent (compiled out with
// NO_BLEND for batches that do not blend). Alpha carries the mask bit.
flat in ivec2 g_p0;
flat in ivec2 g_p1;
flat in ivec2 g_p2;
flat in ivec3 g_c0;
flat in ivec3 g_c1;
flat in ivec3 g_c2;
flat in float g_mask;

#include "tri_rule.glsl"
#include "dst_blend.glsl"

ivec3 lerp_trunc(ivec3 a, ivec3 b, float f) { return a + ivec3(f * vec3(b - a)); }

void main() {
    ivec2 P = ivec2(gl_FragCoord.xy);
    int y = P.y;
    int xl, xr;
    bool long_left;
    if (!tri_span(g_p0, g_p1, g_p2, y, xl, xr, long_left) || P.x < xl || P.x >= xr) discard;
    bool upper = y < g_p1.y;
    float f = float(y - g_p0.y) / float(g_p2.y - g_p0.y);
    ivec3 clong = lerp_trunc(g_c0, g_c2, f);
    ivec3 cshort;
    if (upper) {
        int d = g_p1.y - g_p0.y;
        cshort = lerp_trunc(g_c0, g_c1, float(y - g_p0.y) / float(d != 0 ? d : 1));
    } else {
        int d = g_p2.y - g_p1.y;
        cshort = lerp_trunc(g_c1, g_c2, float(y - g_p1.y) / float(d != 0 ? d : 1));
    }
    ivec3 L = long_left ? clong : cshort, R = long_left ? cshort : clong;
    float t = float(P.x - xl) / float(xr - xl);
    ivec3 c = clamp(L + ivec3(t * vec3(R - L)), 0, 31);
#ifndef NO_BLEND
    if (u_blend >= 0) c = psx_blend(dst5(), c, u_blend);
#endif
    frag = vec4(from5(c), g_mask);
}
