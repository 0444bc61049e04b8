#version 450
// Untextured geometry by the console's edge rule: each triangle becomes its
// bounding rectangle carrying the three vertices (sorted by y, in target
// pixels) and their 5-bit colours; the fragment stage keeps the pixels the
// rasteriser writes.
layout(triangles) in;
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) noperspective in vec4 v_col[];
layout(location = 1) in vec2 v_tpos[];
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

int round_away(float v) { return v < 0.0 ? -int(0.5 - v) : int(v + 0.5); }

void main() {
    // The scale S from the centre shift 0.5 / S - 1 / 64.
    float S = floor(0.5 / (pc.shift + 0.015625) + 0.5);
    ivec2 p[3];
    ivec3 c[3];
    for (int i = 0; i < 3; i++) {
        p[i] = ivec2(round_away(v_tpos[i].x * S), round_away(v_tpos[i].y * S));
        c[i] = ivec3(v_col[i].rgb * 31.0 + 0.5);
    }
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
    vec2 k = vec2(1.0 / (S * pc.xhalf), 1.0 / (S * 256.0));
    vec2 corner[4] = vec2[4](vec2(x0, y0), vec2(x1, y0), vec2(x0, y1), vec2(x1, y1));
    for (int i = 0; i < 4; i++) {
        g_p0 = p[0]; g_p1 = p[1]; g_p2 = p[2];
        g_c0 = c[0]; g_c1 = c[1]; g_c2 = c[2];
        g_mask = v_col[0].a;
        gl_Position = vec4(corner[i] * k - 1.0, 0.0, 1.0);
        EmitVertex();
    }
    EndPrimitive();
}
