#version 330
// Textured triangles by the console's edge rule: each triangle becomes a
// triangle covering its pixels (its bounding rectangle for a sliver)
// carrying the three vertices (sorted by y) with their texel coordinates,
// weights and 5-bit modulation; the fragment stage keeps the pixels the
// rasteriser writes and interpolates as it does.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
uniform float u_xhalf;
uniform float u_scale;
noperspective in vec2 v_uv[];
noperspective in vec3 v_col[];
flat in ivec2 v_tpage[];
flat in ivec2 v_clut[];
flat in int v_depth[];
flat in int v_raw[];
flat in ivec4 v_limits[];
flat in int v_semi[];
flat in int v_persp[];
in vec2 v_tpos[];
in float v_qw[];
flat out ivec2 g_tpage;
flat out ivec2 g_clut;
flat out int g_depth;
flat out int g_raw;
flat out ivec4 g_limits;
flat out int g_semi;
flat out int g_persp;
flat out ivec2 g_p0;
flat out ivec2 g_p1;
flat out ivec2 g_p2;
flat out vec3 g_t0;  // u, v, q
flat out vec3 g_t1;
flat out vec3 g_t2;
flat out vec3 g_m0;  // modulation, 5-bit
flat out vec3 g_m1;
flat out vec3 g_m2;

#include "cover.glsl"

int round_away(float v) { return v < 0.0 ? -int(0.5 - v) : int(v + 0.5); }

void main() {
    ivec2 p[3];
    vec3 t[3];
    vec3 m[3];
    for (int i = 0; i < 3; i++) {
        p[i] = ivec2(round_away(v_tpos[i].x), round_away(v_tpos[i].y));
        t[i] = vec3(v_uv[i], v_persp[0] != 0 ? v_qw[i] : 1.0);
        m[i] = vec3(ivec3(v_col[i] * 255.0 + 0.5) >> 3);
    }
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 2 - k; i++) {
            if (p[i + 1].y < p[i].y) {
                ivec2 tp = p[i]; p[i] = p[i + 1]; p[i + 1] = tp;
                vec3 tt = t[i]; t[i] = t[i + 1]; t[i + 1] = tt;
                vec3 tm = m[i]; m[i] = m[i + 1]; m[i + 1] = tm;
            }
        }
    }
    if (p[2].y <= p[0].y) return;
    float x0 = float(min(p[0].x, min(p[1].x, p[2].x)) - 1), x1 = float(max(p[0].x, max(p[1].x, p[2].x)) + 1);
    float y0 = float(p[0].y - 1), y1 = float(p[2].y + 1);
    vec2 k = vec2(1.0 / (u_scale * u_xhalf), 1.0 / (u_scale * 256.0));
    vec2 corner[4] = vec2[4](vec2(x0, y0), vec2(x1, y0), vec2(x0, y1), vec2(x1, y1));
    int nc = 4;
    vec2 ca, cb, cc;
    if (tri_cover(p[0], p[1], p[2], ca, cb, cc)) {
        corner[0] = ca;
        corner[1] = cb;
        corner[2] = cc;
        nc = 3;
    }
    for (int i = 0; i < nc; i++) {
        g_tpage = v_tpage[0];
        g_clut = v_clut[0];
        g_depth = v_depth[0];
        g_raw = v_raw[0];
        g_limits = v_limits[0];
        g_semi = v_semi[0];
        g_persp = v_persp[0];
        g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
        g_t0 = t[0]; g_t1 = t[1]; g_t2 = t[2];
        g_m0 = m[0]; g_m1 = m[1]; g_m2 = m[2];
        gl_Position = vec4(corner[i] * k - 1.0, 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
