#version 330
// Texel fetch from the native 16-bit VRAM mirror (4-, 8- and 15-bit pages,
// CLUT lookups, texture window or texel limits), modulation, and the
// dual-source blend factor of semi-transparent texels.
uniform usampler2D u_vram;
uniform int u_semipass;
uniform int u_semimode;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform int u_filter;
uniform float u_shift;
noperspective in vec2 v_uv;
in vec2 v_uvp;
noperspective in vec3 v_col;
flat in ivec2 v_tpage;
flat in ivec2 v_clut;
flat in int v_depth;
flat in int v_raw;
flat in ivec4 v_limits;
flat in int v_semi;
flat in int v_persp;
out vec4 frag;
out vec4 blend_factor;

uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t) {
    int u = t.x & 255;
    int v = t.y & 255;
    if (u_twin.x != 0 || u_twin.y != 0) {
        u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
        v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
    } else {
        u = min(max(u, v_limits.x), v_limits.z);
        v = min(max(v, v_limits.y), v_limits.w);
    }
    if (v_depth == 0) {
        uint w = vram_at(v_tpage.x + u / 4, v_tpage.y + v);
        int idx = int((w >> uint((u & 3) * 4)) & 15u);
        return vram_at(v_clut.x + idx, v_clut.y);
    }
    if (v_depth == 1) {
        uint w = vram_at(v_tpage.x + u / 2, v_tpage.y + v);
        int idx = int((w >> uint((u & 1) * 8)) & 255u);
        return vram_at(v_clut.x + idx, v_clut.y);
    }
    return vram_at(v_tpage.x + u, v_tpage.y + v);
}

vec3 rgb15(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0; }

void main() {
    vec2 uv = v_persp != 0 ? v_uvp : v_uv;
    vec3 colour;
    bool stp;
    if (u_filter == 0) {
        uint t = texel(ivec2(floor(uv)));
        if (t == 0u) discard;
        colour = rgb15(t);
        stp = (t & 0x8000u) != 0u;
    } else {
        uv += vec2(u_shift);
        ivec2 b = ivec2(floor(uv));
        vec2 f = fract(uv) - 0.5;
        ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        vec2 a = abs(f);
        uint c00 = texel(b);
        if (c00 == 0u) discard;
        uint c10 = texel(b + ivec2(d.x, 0));
        uint c01 = texel(b + ivec2(0, d.y));
        uint c11 = texel(b + d);
        float w00 = (1.0 - a.x) * (1.0 - a.y);
        float w10 = c10 == 0u ? 0.0 : a.x * (1.0 - a.y);
        float w01 = c01 == 0u ? 0.0 : (1.0 - a.x) * a.y;
        float w11 = c11 == 0u ? 0.0 : a.x * a.y;
        float sum = w00 + w10 + w01 + w11;
        colour = (rgb15(c00) * w00 + rgb15(c10) * w10 + rgb15(c01) * w01 + rgb15(c11) * w11) / sum;
        float s = (float(c00 >> 15) * w00 + float(c10 >> 15) * w10 + float(c01 >> 15) * w01 +
                   float(c11 >> 15) * w11) / sum;
        stp = s >= 0.5;
    }
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    if (v_raw == 0) colour = clamp(colour * v_col * 2.0, 0.0, 1.0);
    float factor = 0.0;
    if (u_semimode == 4 && v_semi != 0 && stp) {
        if (v_semi == 1) {
            factor = 0.5;
            colour *= 0.5;
        } else if (v_semi == 4) {
            factor = 1.0;
            colour *= 0.25;
        } else {
            factor = 1.0;
        }
    }
    frag = vec4(colour, (stp || u_maskset != 0) ? 1.0 : 0.0);
    blend_factor = vec4(0.0, 0.0, 0.0, factor);
}
