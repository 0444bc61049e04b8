#version 330
// Window presents: nearest, bilinear, sharp bilinear or bicubic sampling,
// then scanlines or a CRT look. The sampler (PRESENT_SAMPLER 0 plain, 1 sharp
// bilinear, 2 bicubic) and the CRT look (PRESENT_CRT) are compiled into each
// variant: a software rasteriser runs every side of a branch.
#ifndef PRESENT_SAMPLER
#define PRESENT_SAMPLER 0
#endif
#ifndef PRESENT_CRT
#define PRESENT_CRT 0
#endif
uniform sampler2D u_tex;
uniform vec4 u_uv_rect;
uniform vec2 u_tex_size;
uniform vec2 u_sharp_scale;
in vec2 v_uv;
out vec4 frag;
#include "present_common.glsl"

vec2 uv_box(vec2 uv) {
    vec2 lo = min(u_uv_rect.xy, u_uv_rect.zw);
    vec2 hi = max(u_uv_rect.xy, u_uv_rect.zw);
    return clamp(uv, lo, hi);
}

vec4 bicubic(vec2 uv) {
    vec2 s = uv * u_tex_size;
    vec2 t1 = floor(s - 0.5) + 0.5;
    vec2 f = s - t1;
    vec2 w0 = f * (-0.5 + f * (1.0 - 0.5 * f));
    vec2 w1 = 1.0 + f * f * (-2.5 + 1.5 * f);
    vec2 w2 = f * (0.5 + f * (2.0 - 1.5 * f));
    vec2 w3 = f * f * (-0.5 + 0.5 * f);
    vec2 w12 = w1 + w2;
    vec2 t0 = (t1 - 1.0) / u_tex_size;
    vec2 tm = (t1 + w2 / w12) / u_tex_size;
    vec2 t3 = (t1 + 2.0) / u_tex_size;
    vec4 c = vec4(0.0);
    c += texture(u_tex, vec2(t0.x, t0.y)) * w0.x * w0.y;
    c += texture(u_tex, vec2(tm.x, t0.y)) * w12.x * w0.y;
    c += texture(u_tex, vec2(t3.x, t0.y)) * w3.x * w0.y;
    c += texture(u_tex, vec2(t0.x, tm.y)) * w0.x * w12.y;
    c += texture(u_tex, vec2(tm.x, tm.y)) * w12.x * w12.y;
    c += texture(u_tex, vec2(t3.x, tm.y)) * w3.x * w12.y;
    c += texture(u_tex, vec2(t0.x, t3.y)) * w0.x * w3.y;
    c += texture(u_tex, vec2(tm.x, t3.y)) * w12.x * w3.y;
    c += texture(u_tex, vec2(t3.x, t3.y)) * w3.x * w3.y;
    return c;
}

vec4 sample_at(vec2 uv) {
#if PRESENT_SAMPLER == 2
    return bicubic(uv);
#elif PRESENT_SAMPLER == 1
    vec2 texel = uv * u_tex_size;
    vec2 tf = floor(texel);
    vec2 cd = texel - tf - 0.5;
    vec2 scale = max(u_sharp_scale, vec2(1.0));
    vec2 band = 0.5 - 0.5 / scale;
    vec2 f = (cd - clamp(cd, -band, band)) * scale + 0.5;
    return texture(u_tex, uv_box((tf + f) / u_tex_size));
#else
    return texture(u_tex, uv);
#endif
}

void main() {
    vec4 s = sample_at(v_uv);
    vec3 c = s.rgb;
#if PRESENT_CRT
    vec2 st = u_crt_uv_step;
    c = crt_look(c, sample_at(uv_box(v_uv - vec2(st.x, 0.0))).rgb, sample_at(uv_box(v_uv + vec2(st.x, 0.0))).rgb,
                 sample_at(uv_box(v_uv - vec2(0.0, st.y))).rgb, sample_at(uv_box(v_uv + vec2(0.0, st.y))).rgb);
#else
    c = scanlines(c, v_uv.y);
#endif
    frag = vec4(c, s.a);
}
