#version 330
// Textured primitives: texel coordinates, modulation colour, page, CLUT,
// depth, raw flag, texel limits, semi-transparency and perspective weight.
layout(location = 0) in vec2 a_pos;
layout(location = 1) in vec2 a_uv;
layout(location = 2) in vec4 a_col;
layout(location = 3) in vec2 a_tpage;
layout(location = 4) in vec2 a_clut;
layout(location = 5) in float a_depth;
layout(location = 6) in float a_raw;
layout(location = 7) in vec4 a_limits;
layout(location = 8) in float a_semi;
layout(location = 9) in float a_q;
uniform float u_shift;
uniform float u_xoff;
uniform float u_xhalf;
uniform float u_xscale;
uniform float u_xcenter;
uniform float u_scale;
noperspective out vec2 v_uv;
out vec2 v_uvp;
noperspective out vec3 v_col;
flat out ivec2 v_tpage;
flat out ivec2 v_clut;
flat out int v_depth;
flat out int v_raw;
flat out ivec4 v_limits;
flat out int v_semi;
flat out int v_persp;
// For the triangle program: the position in target pixels and the weight.
out vec2 v_tpos;
out float v_qw;

float wide_x(float x) {
    if (u_xscale < 0.0) {
        float s = -u_xscale;
        float h = u_xhalf / s;
        float l = u_xcenter - h;
        float r = u_xcenter + h;
        if (x < l) return l + (x - l) * s;
        if (x > r) return r + (x - r) * s;
        return x;
    }
    return (x - u_xcenter) * u_xscale + u_xcenter;
}

void main() {
    float x = wide_x(a_pos.x);
    vec2 p = vec2((x + u_shift + u_xoff) / u_xhalf - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0);
    if (a_q > 0.0) {
        float w = 1.0 / a_q;
        gl_Position = vec4(p * w, 0.0, w);
    } else {
        gl_Position = vec4(p, 0.0, 1.0);
    }
    v_uv = a_uv;
    v_uvp = a_uv;
    v_col = a_col.rgb;
    v_tpage = ivec2(a_tpage + 0.5);
    v_clut = ivec2(a_clut + 0.5);
    v_depth = int(a_depth + 0.5);
    v_raw = int(a_raw + 0.5);
    v_limits = ivec4(a_limits + 0.5);
    v_semi = int(a_semi + 0.5);
    v_persp = a_q > 0.0 ? 1 : 0;
    v_tpos = vec2(x + u_xoff, a_pos.y) * u_scale;
    v_qw = a_q;
}
