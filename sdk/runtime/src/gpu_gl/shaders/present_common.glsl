// Shared by the present and temporal-blend fragment sources (pasted after
// their uniforms): scanlines and the two CRT looks.
uniform int u_scanline;
uniform float u_scanline_strength;
uniform float u_scanline_lines;
uniform float u_scanline_scale;
uniform int u_crt_preset;
uniform vec4 u_crt_rect;
uniform vec2 u_crt_native_size;
uniform vec2 u_crt_uv_step;

float luma(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 scanlines(vec3 c, float v) {
    if (u_scanline == 0) return c;
    float gate = clamp(u_scanline_scale - 1.0, 0.0, 1.0);
    if (gate <= 0.0) return c;
    float beam = sin(3.14159265 * fract(v * u_scanline_lines));
    return c * (1.0 - u_scanline_strength * gate * (1.0 - beam));
}

vec3 crt_look(vec3 c, vec3 l, vec3 r, vec3 u, vec3 d) {
    bool one = u_crt_preset == 1;
    vec2 local = gl_FragCoord.xy - u_crt_rect.xy;
    float bleed = one ? 0.20 : 0.14;
    vec3 side = (l + r) * 0.5;
    c.r = mix(c.r, side.r, bleed);
    c.b = mix(c.b, side.b, bleed);
    c.g = mix(c.g, side.g, bleed * 0.45);
    float glow = 0.25 * (luma(l) + luma(r) + luma(u) + luma(d));
    c += glow * (one ? vec3(0.024) : vec3(0.028, 0.020, 0.012));
    c = clamp(c, 0.0, 1.0);
    float amount = one ? 0.145 : 0.120;
    c = clamp(c + c * (1.0 - c) * amount, 0.0, 1.0);
    vec2 scale = max(u_crt_rect.zw / max(u_crt_native_size, vec2(1.0)), vec2(0.001));
    float bgate = smoothstep(1.35, 2.50, scale.y);
    float scan = sin(3.14159265 * fract(local.y / scale.y));
    float lm = luma(c);
    float dark = one ? mix(0.09, 0.18, lm) : mix(0.14, 0.26, lm);
    c *= 1.0 - dark * bgate * (1.0 - scan);
    float mgate = smoothstep(1.75, 3.25, min(scale.x, scale.y));
    if (mgate > 0.0) {
        if (one) {
            vec2 p = mod(floor(local), 6.0);
            bool lit = (p.x < 2.0 && p.y < 5.0) || (p.x >= 3.0 && p.x < 5.0 && (p.y < 2.0 || p.y >= 3.0));
            c *= mix(1.0, lit ? 1.0 : 0.78, mgate * 0.85);
        } else {
            float phase = mod(floor(local.x), 3.0);
            vec3 m = vec3(0.87);
            if (phase < 0.5) m.r = 1.08;
            else if (phase < 1.5) m.g = 1.08;
            else m.b = 1.08;
            c = clamp(c * mix(vec3(1.0), m, mgate * 0.80), 0.0, 1.0);
        }
    }
    return clamp(c, 0.0, 1.0);
}
