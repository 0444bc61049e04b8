#version 450
// Textured fragment: 4-, 8- and 15-bit texels fetched from the native 16-bit
// mirror, texture window or texel limits, optional bilinear filtering,
// modulation and the mask-bit passes.
layout(location = 0) noperspective in vec2 v_uv_lin;
layout(location = 7) in vec2 v_uv_persp;
layout(location = 1) noperspective in vec4 v_col;
layout(location = 2) flat in ivec2 v_page;
layout(location = 3) flat in ivec2 v_clut;
layout(location = 4) flat in int v_depth;
layout(location = 5) flat in int v_raw;
layout(location = 6) flat in ivec4 v_lim;
layout(location = 8) flat in int v_persp;
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform usampler2D u_raw;
layout(push_constant) uniform TexPush {
    float shift;
    float xoff;
    float xhalf;
    int semipass;
    int maskset;
    int filter_on;
    layout(offset = 32) ivec4 twin;
} pc;

uint raw_at(int x, int y) { return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t) {
    int u = t.x & 255, v = t.y & 255;
    if (pc.twin.x != 0 || pc.twin.y != 0) {
        u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
        v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
    } else {
        u = clamp(u, v_lim.x, v_lim.z);
        v = clamp(v, v_lim.y, v_lim.w);
    }
    if (v_depth == 0) {
        uint w = raw_at(v_page.x + (u >> 2), v_page.y + v);
        uint idx = (w >> uint((u & 3) * 4)) & 15u;
        return raw_at(v_clut.x + int(idx), v_clut.y);
    }
    if (v_depth == 1) {
        uint w = raw_at(v_page.x + (u >> 1), v_page.y + v);
        uint idx = (w >> uint((u & 1) * 8)) & 255u;
        return raw_at(v_clut.x + int(idx), v_clut.y);
    }
    return raw_at(v_page.x + u, v_page.y + v);
}

vec3 rgb(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_lin;
    vec3 c;
    bool own;
    if (pc.filter_on == 0) {
        uint w = texel(ivec2(floor(uv)));
        if (w == 0u) discard;
        c = rgb(w);
        own = (w & 0x8000u) != 0u;
    } else {
        vec2 t = uv + vec2(pc.shift);
        ivec2 b = ivec2(floor(t));
        uint w0 = texel(b);
        if (w0 == 0u) discard;
        vec2 f = fract(t) - 0.5;
        ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        uint w1 = texel(b + ivec2(d.x, 0));
        uint w2 = texel(b + ivec2(0, d.y));
        uint w3 = texel(b + d);
        vec2 a = abs(f);
        float k0 = (1.0 - a.x) * (1.0 - a.y);
        float k1 = w1 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float k2 = w2 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float k3 = w3 == 0u ? 0.0 : a.x * a.y;
        float sum = k0 + k1 + k2 + k3;
        c = (rgb(w0) * k0 + rgb(w1) * k1 + rgb(w2) * k2 + rgb(w3) * k3) / sum;
        float m = (float(w0 >> 15) * k0 + float(w1 >> 15) * k1 + float(w2 >> 15) * k2 + float(w3 >> 15) * k3) / sum;
        own = m >= 0.5;
    }
    if (pc.semipass == 1 && own) discard;
    if (pc.semipass == 2 && !own) discard;
    if (v_raw == 0) {
        // The console's modulation: 5-bit texel times the colour's top five
        // bits, over 16 (so 128 leaves a texel unchanged).
        vec3 m5 = floor(floor(v_col.rgb * 255.0 + 0.5) / 8.0);
        if (pc.filter_on == 0)
            c = min(floor(floor(c * 31.0 + 0.5) * m5 / 16.0), vec3(31.0)) / 31.0;
        else
            c = clamp(c * m5 / 16.0, 0.0, 1.0);
    }
    o_col = vec4(c, (own || pc.maskset == 1) ? 1.0 : 0.0);
}
