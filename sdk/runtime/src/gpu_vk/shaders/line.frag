#version 450
#extension GL_GOOGLE_include_directive : require
// The console's line walk for one pixel: step k along the major axis (both
// ends included) lights the pixel m(k) = floor((2 dmin k + dmaj) / (2 dmaj))
// along the minor one; each 5-bit channel is c0 + (c1 - c0) k / n, truncated
// toward zero, n = max(dmaj, 1). Alpha carries the mask bit; a blended pass
// mixes with the pixel under it here.
layout(location = 0) flat in ivec4 l_p;
layout(location = 1) flat in ivec3 l_c0;
layout(location = 2) flat in ivec3 l_c1;
layout(location = 3) flat in float l_mask;
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform sampler2D u_dst;
layout(push_constant) uniform GeoPush {
    float shift;
    float xoff;
    float xhalf;
    int blend;
} pc;

layout(constant_id = 1) const bool kBlend = false;

#define FB_SET 2
#include "dst_blend.glsl"

int scale_of(float shift) { return int(floor(0.5 / (shift + 0.015625) + 0.5)); }

void main() {
    const int S = scale_of(pc.shift);
    const ivec2 P = ivec2(gl_FragCoord.xy) / S - ivec2(int(pc.xoff), 0);
    const ivec2 a = l_p.xy, d = l_p.zw - l_p.xy, ad = abs(d);
    const ivec2 sg = ivec2(d.x < 0 ? -1 : 1, d.y < 0 ? -1 : 1);
    const bool xmajor = ad.x >= ad.y;
    const int dmaj = xmajor ? ad.x : ad.y, dmin = xmajor ? ad.y : ad.x;
    const ivec2 r = (P - a) * sg;  // steps from the first end, per axis
    const int k = xmajor ? r.x : r.y, m = xmajor ? r.y : r.x;
    if (k < 0 || k > dmaj) discard;
    const int want = dmaj != 0 ? (2 * dmin * k + dmaj) / (2 * dmaj) : 0;
    if (m != want) discard;
    const int n = max(dmaj, 1);
    const ivec3 dc = l_c1 - l_c0;
    ivec3 c = l_c0 + sign(dc) * ((abs(dc) * k) / n);
    if (kBlend && pc.blend != 0) c = blend5(dst5(), c, pc.blend - 1);
    o_col = vec4(vec3(c) / 31.0, l_mask);
}
