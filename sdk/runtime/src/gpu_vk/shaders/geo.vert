#version 450
#extension GL_GOOGLE_include_directive : require
// Untextured triangles by the console's edge rule: records of VRAM pixel
// positions and colour (mask bit in alpha), six floats each. Every vertex
// passes on its triangle's three vertices (sorted by y, in target pixels) and
// their 5-bit colours for the fragment stage.
layout(set = 1, binding = 0, std430) readonly buffer Verts { float vd[]; };
layout(location = 0) flat out ivec2 g_p0;
layout(location = 1) flat out ivec2 g_p1;
layout(location = 2) flat out ivec2 g_p2;
layout(location = 3) flat out ivec3 g_c0;
layout(location = 4) flat out ivec3 g_c1;
layout(location = 5) flat out ivec3 g_c2;
layout(location = 6) flat out float g_mask;
layout(push_constant) uniform GeoPush {
    float shift;
    float xoff;
    float xhalf;
    int blend;
} pc;

#include "tri_cover.glsl"

void main() {
    const int tri = gl_VertexIndex / 3, k = gl_VertexIndex - tri * 3;
    const float S = scale_from_shift(pc.shift);
    ivec2 p[3];
    ivec3 c[3];
    for (int i = 0; i < 3; i++) {
        const int b = (tri * 3 + i) * 6;
        p[i] = ivec2(round_away((vd[b] + pc.xoff) * S), round_away(vd[b + 1] * S));
        c[i] = ivec3(vec3(vd[b + 2], vd[b + 3], vd[b + 4]) * 31.0 + 0.5);
    }
    for (int m = 0; m < 2; m++) {
        for (int i = 0; i < 2 - m; i++) {
            if (p[i + 1].y < p[i].y) {
                ivec2 tp = p[i]; p[i] = p[i + 1]; p[i + 1] = tp;
                ivec3 tc = c[i]; c[i] = c[i + 1]; c[i + 1] = tc;
            }
        }
    }
    g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
    g_c0 = c[0]; g_c1 = c[1]; g_c2 = c[2];
    g_mask = vd[tri * 18 + 5];
    const vec2 corner = p[2].y > p[0].y ? cover_corner(p[0], p[1], p[2], k) : vec2(-16.0);
    gl_Position = vec4(corner * vec2(1.0 / (S * pc.xhalf), 1.0 / (S * 256.0)) - 1.0, 0.0, 1.0);
}
