#version 450
#extension GL_GOOGLE_include_directive : require
// Textured triangles by the console's edge rule: records of 19 floats
// (position, texel coordinates, colour, page, palette, depth, raw flag,
// texel limits, q). Every vertex passes on its triangle's three vertices
// (sorted by y, in target pixels) with their texel coordinates, weights and
// 5-bit modulation, and the first record's page, palette, limits and flags.
layout(set = 2, binding = 0, std430) readonly buffer TexVerts { float td[]; };
layout(location = 0) flat out ivec2 g_p0;
layout(location = 1) flat out ivec2 g_p1;
layout(location = 2) flat out ivec2 g_p2;
layout(location = 3) flat out vec3 g_t0;
layout(location = 4) flat out vec3 g_t1;
layout(location = 5) flat out vec3 g_t2;
layout(location = 6) flat out vec3 g_m0;
layout(location = 7) flat out vec3 g_m1;
layout(location = 8) flat out vec3 g_m2;
layout(location = 9) flat out ivec2 g_page;
layout(location = 10) flat out ivec2 g_clut;
layout(location = 11) flat out ivec4 g_lim;
layout(location = 12) flat out ivec3 g_drp;
layout(push_constant) uniform TexPush {
    float shift;
    float xoff;
    float xhalf;
} pc;

#include "tri_cover.glsl"

void main() {
    const int tri = gl_VertexIndex / 3, k = gl_VertexIndex - tri * 3;
    const float S = scale_from_shift(pc.shift);
    const int b0 = tri * 3 * 19;
    const bool persp = td[b0 + 18] > 0.0;
    ivec2 p[3];
    vec3 t[3];
    vec3 m[3];
    for (int i = 0; i < 3; i++) {
        const int b = b0 + i * 19;
        p[i] = ivec2(round_away((td[b] + pc.xoff) * S), round_away(td[b + 1] * S));
        t[i] = vec3(td[b + 2], td[b + 3], persp ? td[b + 18] : 1.0);
        m[i] = vec3(ivec3(vec3(td[b + 4], td[b + 5], td[b + 6]) * 255.0 + 0.5) >> 3);
    }
    for (int n = 0; n < 2; n++) {
        for (int i = 0; i < 2 - n; i++) {
            if (p[i + 1].y < p[i].y) {
                ivec2 tp = p[i]; p[i] = p[i + 1]; p[i + 1] = tp;
                vec3 tt = t[i]; t[i] = t[i + 1]; t[i + 1] = tt;
                vec3 tm = m[i]; m[i] = m[i + 1]; m[i + 1] = tm;
            }
        }
    }
    g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
    g_t0 = t[0]; g_t1 = t[1]; g_t2 = t[2];
    g_m0 = m[0]; g_m1 = m[1]; g_m2 = m[2];
    g_page = ivec2(floor(vec2(td[b0 + 8], td[b0 + 9]) + 0.5));
    g_clut = ivec2(floor(vec2(td[b0 + 10], td[b0 + 11]) + 0.5));
    g_lim = ivec4(floor(vec4(td[b0 + 14], td[b0 + 15], td[b0 + 16], td[b0 + 17]) + 0.5));
    g_drp = ivec3(int(floor(td[b0 + 12] + 0.5)), int(floor(td[b0 + 13] + 0.5)), persp ? 1 : 0);
    const vec2 corner = p[2].y > p[0].y ? cover_corner(p[0], p[1], p[2], k) : vec2(-16.0);
    gl_Position = vec4(corner * vec2(1.0 / (S * pc.xhalf), 1.0 / (S * 256.0)) - 1.0, 0.0, 1.0);
}
