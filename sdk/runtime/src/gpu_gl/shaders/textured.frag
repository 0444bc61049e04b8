#version 330
// Texel fetch from the native 16-bit VRAM mirror (4-, 8- and 15-bit pages,
// CLUT lookups, texture window or texel limits), modulation, and the blend
// of semi-transparent texels with the back pixel. A software rasteriser runs
// every side of a branch, so the choices a whole batch shares are compiled
// in: bilinear filtering (TEX_FILTER), the texel depth (TEX_DEPTH 0..2, or
// the primitive's own when undefined), the texture window against the texel
// limits (TEX_WINDOW 1 or 0) and no blending at all (NO_BLEND).
#ifndef TEX_WINDOW
#define TEX_WINDOW 0
#endif
uniform usampler2D u_vram;
uniform int u_semipass;
uniform ivec4 u_twin;
uniform int u_maskset;
uniform float u_shift;
#ifdef TRI_RULE
// Triangles: the rasteriser's edges and its interpolation along the edges,
// then across the span, in single precision; texel coordinates truncated.
flat in ivec2 g_tpage;
flat in ivec2 g_clut;
flat in int g_depth;
flat in int g_raw;
flat in ivec4 g_limits;
flat in int g_semi;
flat in int g_persp;
flat in ivec2 g_p0;
flat in ivec2 g_p1;
flat in ivec2 g_p2;
flat in vec3 g_t0;
flat in vec3 g_t1;
flat in vec3 g_t2;
flat in vec3 g_m0;
flat in vec3 g_m1;
flat in vec3 g_m2;
#define v_tpage g_tpage
#define v_clut g_clut
#define v_depth g_depth
#define v_raw g_raw
#define v_limits g_limits
#define v_semi g_semi
#include "tri_rule.glsl"
#else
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
#endif
#include "dst_blend.glsl"

uint vram_at(int x, int y) { return texelFetch(u_vram, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t) {
    int u = t.x & 255;
    int v = t.y & 255;
#if TEX_WINDOW
    u = (u & ~(u_twin.x * 8)) | ((u_twin.z & u_twin.x) * 8);
    v = (v & ~(u_twin.y * 8)) | ((u_twin.w & u_twin.y) * 8);
#else
    u = min(max(u, v_limits.x), v_limits.z);
    v = min(max(v, v_limits.y), v_limits.w);
#endif
#ifdef TEX_DEPTH
    const int depth = TEX_DEPTH;
#else
    int depth = v_depth;
#endif
    // 4 texels a word at depth 0, 2 at depth 1, 1 at depth 2; the first two
    // index the CLUT.
    int per_word_log2 = 2 - depth;
    uint w = vram_at(v_tpage.x + (u >> per_word_log2), v_tpage.y + v);
    if (depth < 2) {
        int bits = 4 << depth;
        uint idx = (w >> uint((u & ((1 << per_word_log2) - 1)) * bits)) & uint((1 << bits) - 1);
        w = vram_at(v_clut.x + int(idx), v_clut.y);
    }
    return w;
}

vec3 rgb15(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0; }

#ifdef TRI_RULE
// The attributes (u, v, q, then the three modulation channels) of pixel P,
// interpolated like the rasteriser; false when it does not draw P.
bool tri_attrs(ivec2 P, out vec2 uv, out ivec3 mod5) {
    uv = vec2(0.0);
    mod5 = ivec3(0);
    int xl, xr;
    bool long_left;
    int y = P.y;
    if (!tri_span(g_p0, g_p1, g_p2, y, xl, xr, long_left) || P.x < xl || P.x >= xr) return false;
    bool persp = g_persp != 0;
    // Per vertex: u, v, u*q, v*q, q and r, g, b.
    float a[8], b[8], c[8];
    vec3 ta = g_t0, tb = g_t1, tc = g_t2;
    a[0] = ta.x; a[1] = ta.y; a[2] = ta.x * ta.z; a[3] = ta.y * ta.z; a[4] = ta.z;
    b[0] = tb.x; b[1] = tb.y; b[2] = tb.x * tb.z; b[3] = tb.y * tb.z; b[4] = tb.z;
    c[0] = tc.x; c[1] = tc.y; c[2] = tc.x * tc.z; c[3] = tc.y * tc.z; c[4] = tc.z;
    a[5] = g_m0.x; a[6] = g_m0.y; a[7] = g_m0.z;
    b[5] = g_m1.x; b[6] = g_m1.y; b[7] = g_m1.z;
    c[5] = g_m2.x; c[6] = g_m2.y; c[7] = g_m2.z;
    float f = float(y - g_p0.y) / float(g_p2.y - g_p0.y);
    bool upper = y < g_p1.y;
    int d = upper ? g_p1.y - g_p0.y : g_p2.y - g_p1.y;
    float fb = float(upper ? y - g_p0.y : y - g_p1.y) / float(d != 0 ? d : 1);
    float t = xr == xl ? 1.0 : float(P.x - xl) / float(xr - xl);
    float v[8];
    for (int k = 0; k < 8; k++) {
        float lng = a[k] + f * (c[k] - a[k]);
        float s0 = upper ? a[k] : b[k], s1 = upper ? b[k] : c[k];
        float sht = s0 + fb * (s1 - s0);
        float L = long_left ? lng : sht, R = long_left ? sht : lng;
        v[k] = L + t * (R - L);
    }
    uv = vec2(v[0], v[1]);
    if (persp && v[4] > 1e-12) uv = clamp(vec2(v[2], v[3]) / v[4], -16777216.0, 16777216.0);
    mod5 = clamp(ivec3(v[5], v[6], v[7]), 0, 31);
    return true;
}
#endif

void main() {
#ifdef TRI_RULE
    vec2 uv;
    ivec3 mod5;
    if (!tri_attrs(ivec2(gl_FragCoord.xy), uv, mod5)) discard;
    ivec2 tc = ivec2(uv);
#else
    vec2 uv = v_persp != 0 ? v_uvp : v_uv;
    ivec3 mod5 = ivec3(v_col * 255.0 + 0.5) >> 3;
    ivec2 tc = ivec2(floor(uv));
#endif
    vec3 colour;
    bool stp;
#ifndef TEX_FILTER
    uint t = texel(tc);
    if (t == 0u) discard;
    colour = rgb15(t);
    stp = (t & 0x8000u) != 0u;
#else
    {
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
#endif
    if (u_semipass == 1 && stp) discard;
    if (u_semipass == 2 && !stp) discard;
    // Modulation in 5-bit steps: min((m * c) >> 4, 31) per channel (16 leaves
    // the texel unchanged).
    ivec3 c5 = ivec3(colour * 31.0 + 0.5);
    if (v_raw == 0) c5 = min((mod5 * c5) >> 4, ivec3(31));
    // Only texels with bit 15 of semi-transparent primitives blend, each
    // primitive in its own mode.
#ifndef NO_BLEND
    if (u_blend >= 0 && v_semi != 0 && stp) c5 = psx_blend(dst5(), c5, v_semi - 1);
#endif
    frag = vec4(from5(c5), (stp || u_maskset != 0) ? 1.0 : 0.0);
}
