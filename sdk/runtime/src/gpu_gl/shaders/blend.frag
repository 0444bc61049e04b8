#version 330
// Temporal blending of the two newest captured frames, then scanlines or a
// CRT look (compiled in with PRESENT_CRT).
#ifndef PRESENT_CRT
#define PRESENT_CRT 0
#endif
uniform sampler2D u_prev;
uniform sampler2D u_curr;
uniform vec4 u_uv_rect;
uniform float u_alpha;
uniform int u_blend_mode;
in vec2 v_uv;
out vec4 frag;
#include "present_common.glsl"

vec2 uv_box(vec2 uv) { return clamp(uv, min(u_uv_rect.xy, u_uv_rect.zw), max(u_uv_rect.xy, u_uv_rect.zw)); }

vec3 mixed(vec2 uv, float a) { return mix(texture(u_prev, uv).rgb, texture(u_curr, uv).rgb, a); }

void main() {
    vec4 p = texture(u_prev, v_uv);
    vec4 q = texture(u_curr, v_uv);
    float a = u_alpha;
    if (u_blend_mode == 1) {
        vec3 d = abs(p.rgb - q.rgb);
        float change = max(d.r, max(d.g, d.b));
        float safe = 1.0 - smoothstep(0.08, 0.20, change);
        a = mix(step(0.5, u_alpha), u_alpha, safe);
    }
    vec3 c = mix(p.rgb, q.rgb, a);
#if PRESENT_CRT
    vec2 st = u_crt_uv_step;
    c = crt_look(c, mixed(uv_box(v_uv - vec2(st.x, 0.0)), a), mixed(uv_box(v_uv + vec2(st.x, 0.0)), a),
                 mixed(uv_box(v_uv - vec2(0.0, st.y)), a), mixed(uv_box(v_uv + vec2(0.0, st.y)), a));
#else
    c = scanlines(c, v_uv.y);
#endif
    frag = vec4(c, mix(p.a, q.a, a));
}
