#version 450
#extension GL_GOOGLE_include_directive : require
// The rasteriser's triangle: rows from the top vertex to the bottom one
// (bottom row excluded), edges stepped from their upper end points to
// a.x + ceil((y - a.y)(b.x - a.x) / dy), pixels from the left edge to the
// right edge - 1; the Gouraud colour interpolated along the edges, then
// across the span, truncating at each step. Alpha carries the mask bit; a
// blended pass mixes with the pixel under it here.
layout(location = 0) flat in ivec2 g_p0;
layout(location = 1) flat in ivec2 g_p1;
layout(location = 2) flat in ivec2 g_p2;
layout(location = 3) flat in ivec3 g_c0;
layout(location = 4) flat in ivec3 g_c1;
layout(location = 5) flat in ivec3 g_c2;
layout(location = 6) flat in float g_mask;
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform sampler2D u_dst;
layout(push_constant) uniform GeoPush {
    float shift;
    float xoff;
    float xhalf;
    // 0: the colour as it is (fixed-function blending or none); 1 + mode:
    // blended here with the pixel under it.
    int blend;
} pc;

// The blending with the pixel under the fragment is built into the blended
// pipelines only.
layout(constant_id = 1) const bool kBlend = false;

#define FB_SET 2
#include "dst_blend.glsl"
#include "tri_rule.glsl"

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
    if (kBlend && pc.blend != 0) c = blend5(dst5(), c, pc.blend - 1);
    o_col = vec4(vec3(c) / 31.0, g_mask);
}
