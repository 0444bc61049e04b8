#version 450
#extension GL_GOOGLE_include_directive : require
// Lines as one primitive each: blocks of six vertex records whose first two
// hold the end points (VRAM pixels) with their colours, the mask bit in
// alpha; the draw's first instance is the first block's first record, its
// vertices count from 0. The six vertices of a block draw a band along the line that holds
// every pixel the console's walk lights (each within half a pixel of the
// ideal line across its minor axis); the fragment stage keeps exactly those.
layout(set = 1, binding = 0, std430) readonly buffer Verts { float vd[]; };
layout(location = 0) flat out ivec4 l_p;   // x0, y0, x1, y1
layout(location = 1) flat out ivec3 l_c0;
layout(location = 2) flat out ivec3 l_c1;
layout(location = 3) flat out float l_mask;
layout(push_constant) uniform GeoPush {
    float shift;
    float xoff;
    float xhalf;
    int blend;
} pc;

#include "tri_cover.glsl"  // round_away

void main() {
    const int line = gl_VertexIndex / 6, k = gl_VertexIndex - line * 6;
    const int b = (gl_InstanceIndex + line * 6) * 6;
    const ivec2 a = ivec2(round_away(vd[b]), round_away(vd[b + 1]));
    const ivec2 e = ivec2(round_away(vd[b + 6]), round_away(vd[b + 7]));
    l_p = ivec4(a, e);
    l_c0 = ivec3(vec3(vd[b + 2], vd[b + 3], vd[b + 4]) * 31.0 + 0.5);
    l_c1 = ivec3(vec3(vd[b + 8], vd[b + 9], vd[b + 10]) * 31.0 + 0.5);
    l_mask = vd[b + 5];
    // The band in native pixel corners: along the major axis from the first
    // column (row) to past the last, 1.25 pixels either side of the line
    // through the end points' centres.
    const ivec2 d = e - a;
    const bool xmajor = abs(d.x) >= abs(d.y);
    const vec2 ca = vec2(a) + 0.5, ce = vec2(e) + 0.5;
    vec2 lo, hi;  // the band's two ends along the line, on its centre line
    if (xmajor) {
        const float s = d.x != 0 ? float(d.y) / float(d.x) : 0.0;
        const float x0 = float(min(a.x, e.x)) - 0.25, x1 = float(max(a.x, e.x)) + 1.25;
        lo = vec2(x0, ca.y + (x0 - ca.x) * s);
        hi = vec2(x1, ca.y + (x1 - ca.x) * s);
    } else {
        const float s = float(d.x) / float(d.y);
        const float y0 = float(min(a.y, e.y)) - 0.25, y1 = float(max(a.y, e.y)) + 1.25;
        lo = vec2(ca.x + (y0 - ca.y) * s, y0);
        hi = vec2(ca.x + (y1 - ca.y) * s, y1);
    }
    const vec2 off = xmajor ? vec2(0.0, 1.25) : vec2(1.25, 0.0);
    const vec2 corners[6] = vec2[6](lo - off, hi - off, lo + off, hi - off, lo + off, hi + off);
    const vec2 p = corners[k] + vec2(pc.xoff, 0.0);
    gl_Position = vec4(p * vec2(1.0 / pc.xhalf, 1.0 / 256.0) - 1.0, 0.0, 1.0);
}
