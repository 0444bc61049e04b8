// Shared by the textured fragment programs: the push block, 4-, 8- and 15-bit
// texels fetched from the native 16-bit mirror with the texture window or the
// texel limits, and the shading of one fragment (filter, mask-bit passes,
// modulation, blending). The filter and the blending with the pixel under
// the fragment are built into the pipelines that need them only (each
// costs texel fetches for every fragment, taken or not).
layout(constant_id = 0) const bool kFilter = false;
layout(constant_id = 1) const bool kBlend = false;
layout(set = 0, binding = 0) uniform usampler2D u_raw;
layout(set = 1, binding = 0) uniform sampler2D u_dst;
layout(push_constant) uniform TexPush {
    float shift;
    float xoff;
    float xhalf;
    int semipass;
    int maskset;
    int filter_on;
    // 0: the colour as it is (fixed-function blending or none); 1 + mode:
    // blended here with the pixel under it.
    int blend;
    layout(offset = 32) ivec4 twin;
} pc;

#define FB_SET 3
#include "dst_blend.glsl"

uint raw_at(int x, int y) { return texelFetch(u_raw, ivec2(x & 1023, y & 511), 0).r; }

uint texel(ivec2 t, ivec2 page, ivec2 clut, int depth, ivec4 lim) {
    int u = t.x & 255, v = t.y & 255;
    if (pc.twin.x != 0 || pc.twin.y != 0) {
        u = (u & ~(pc.twin.x * 8)) | ((pc.twin.z & pc.twin.x) * 8);
        v = (v & ~(pc.twin.y * 8)) | ((pc.twin.w & pc.twin.y) * 8);
    } else {
        u = clamp(u, lim.x, lim.z);
        v = clamp(v, lim.y, lim.w);
    }
    // Four 4-bit, two 8-bit or one 15-bit texel per word; the indexed ones
    // read their palette entry. Two fetches whatever the depth.
    const int sh = 2 - depth, bits = 16 >> sh;
    const uint w = raw_at(page.x + (u >> sh), page.y + v);
    const uint idx = (w >> uint((u & ((1 << sh) - 1)) * bits)) & uint((1 << bits) - 1);
    const uint p = raw_at(clut.x + int(idx), clut.y);
    return depth == 2 ? w : p;
}

vec3 rgb(uint w) { return vec3(float(w & 31u), float((w >> 5) & 31u), float((w >> 10) & 31u)) / 31.0; }

// The fragment's colour and mask bit from texel coordinates uv (truncated
// when not filtering) and the 5-bit modulation m5; false when it is not
// written (transparent texel or the other mask-bit pass).
bool shade(vec2 uv, bool trunc_uv, ivec3 m5, ivec2 page, ivec2 clut, int depth, int raw, ivec4 lim, out vec4 o) {
    o = vec4(0.0);
    vec3 c;
    bool own;
    if (!kFilter) {
        uint w = texel(trunc_uv ? ivec2(uv) : ivec2(floor(uv)), page, clut, depth, lim);
        if (w == 0u) return false;
        c = rgb(w);
        own = (w & 0x8000u) != 0u;
    } else {
        vec2 t = uv + vec2(pc.shift);
        ivec2 b = ivec2(floor(t));
        uint w0 = texel(b, page, clut, depth, lim);
        if (w0 == 0u) return false;
        vec2 f = fract(t) - 0.5;
        ivec2 d = ivec2(f.x < 0.0 ? -1 : 1, f.y < 0.0 ? -1 : 1);
        uint w1 = texel(b + ivec2(d.x, 0), page, clut, depth, lim);
        uint w2 = texel(b + ivec2(0, d.y), page, clut, depth, lim);
        uint w3 = texel(b + d, page, clut, depth, lim);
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
    if (pc.semipass == 1 && own) return false;
    if (pc.semipass == 2 && !own) return false;
    // The console's modulation: 5-bit texel times the colour's top five bits,
    // over 16 (so 128 leaves a texel unchanged).
    if (raw == 0) {
        if (!kFilter)
            c = vec3(min((ivec3(c * 31.0 + 0.5) * m5) >> 4, ivec3(31))) / 31.0;
        else
            c = clamp(c * vec3(m5) / 16.0, 0.0, 1.0);
    }
    if (kBlend && pc.blend != 0 && own) c = vec3(blend5(dst5(), ivec3(c * 31.0 + 0.5), pc.blend - 1)) / 31.0;
    o = vec4(c, (own || pc.maskset == 1) ? 1.0 : 0.0);
    return true;
}
