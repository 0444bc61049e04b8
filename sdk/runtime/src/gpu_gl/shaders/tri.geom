#version 330
// Untextured triangles by the console's edge rule: each triangle becomes a
// triangle covering its pixels (its bounding rectangle for a sliver)
// carrying the three vertices (sorted by y) and their 5-bit colours; the
// fragment stage keeps the pixels the rasteriser writes.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
uniform float u_xhalf;
uniform float u_scale;
in vec2 v_tpos[];
noperspective in vec4 v_col[];
flat out ivec2 g_p0;
flat out ivec2 g_p1;
flat out ivec2 g_p2;
flat out ivec3 g_c0;
flat out ivec3 g_c1;
flat out ivec3 g_c2;
flat out float g_mask;

// Half away from zero, as the rasteriser rounds scaled positions.
#include "cover.glsl"

int round_away(float v) { return v < 0.0 ? -int(0.5 - v) : int(v + 0.5); }
ivec3 col5(vec4 c) { return ivec3(c.rgb * 255.0 + 0.5) >> 3; }

void main() {
    ivec2 p[3];
    ivec3 c[3];
    for (int i = 0; i < 3; i++) {
        p[i] = ivec2(round_away(v_tpos[i].x), round_away(v_tpos[i].y));
        c[i] = col5(v_col[i]);
    }
    // Sort by y.
    for (int k = 0; k < 2; k++) {
        for (int i = 0; i < 2 - k; i++) {
            if (p[i + 1].y < p[i].y) {
                ivec2 tp = p[i]; p[i] = p[i + 1]; p[i + 1] = tp;
                ivec3 tc = c[i]; c[i] = c[i + 1]; c[i + 1] = tc;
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
        g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
        g_c0 = c[0]; g_c1 = c[1]; g_c2 = c[2];
        g_mask = v_col[0].a;
        gl_Position = vec4(corner[i] * k - 1.0, 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
