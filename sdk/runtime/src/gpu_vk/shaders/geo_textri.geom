#version 450
// Textured triangles by the console's edge rule: each triangle becomes its
// bounding rectangle carrying the three vertices (sorted by y, in target
// pixels) with their texel coordinates, weights and 5-bit modulation; the
// fragment stage keeps the pixels the rasteriser writes and interpolates as
// it does.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) noperspective in vec2 v_uv_lin[];
layout(location = 1) noperspective in vec4 v_col[];
layout(location = 2) flat in ivec2 v_page[];
layout(location = 3) flat in ivec2 v_clut[];
layout(location = 4) flat in int v_depth[];
layout(location = 5) flat in int v_raw[];
layout(location = 6) flat in ivec4 v_lim[];
layout(location = 8) flat in int v_persp[];
layout(location = 9) in vec3 v_tpos[];  // native x after the wide shift, y, q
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

int round_away(float v) { return v < 0.0 ? -int(0.5 - v) : int(v + 0.5); }

void main() {
    // The scale S from the centre shift 0.5 / S - 1 / 64.
    float S = floor(0.5 / (pc.shift + 0.015625) + 0.5);
    ivec2 p[3];
    vec3 t[3];
    vec3 m[3];
    for (int i = 0; i < 3; i++) {
        p[i] = ivec2(round_away(v_tpos[i].x * S), round_away(v_tpos[i].y * S));
        t[i] = vec3(v_uv_lin[i], v_persp[0] != 0 ? v_tpos[i].z : 1.0);
        m[i] = vec3(ivec3(v_col[i].rgb * 255.0 + 0.5) >> 3);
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
    vec2 k = vec2(1.0 / (S * pc.xhalf), 1.0 / (S * 256.0));
    vec2 corner[4] = vec2[4](vec2(x0, y0), vec2(x1, y0), vec2(x0, y1), vec2(x1, y1));
    for (int i = 0; i < 4; i++) {
        g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
        g_t0 = t[0]; g_t1 = t[1]; g_t2 = t[2];
        g_m0 = m[0]; g_m1 = m[1]; g_m2 = m[2];
        g_page = v_page[0];
        g_clut = v_clut[0];
        g_lim = v_lim[0];
        g_drp = ivec3(v_depth[0], v_raw[0], v_persp[0]);
        gl_Position = vec4(corner[i] * k - 1.0, 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
