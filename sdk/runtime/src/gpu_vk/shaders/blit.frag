#version 450
// Copies source pixels with their own mask bit; the two passes split pixels
// by that bit so the stencil can follow it.
layout(location = 0) out vec4 o_col;
layout(set = 0, binding = 0) uniform sampler2D u_src;
layout(push_constant) uniform BlitPush {
    float shift;
    int stp_pass;
    int maskset;
    int src_div;
    ivec2 src_off;
    layout(offset = 32) ivec4 rect;
} pc;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy) / pc.src_div + pc.src_off;
    vec4 t = texelFetch(u_src, p, 0);
    bool own = t.a >= 0.5;
    if (pc.stp_pass == 1 && own) discard;
    if (pc.stp_pass == 2 && !own) discard;
    o_col = vec4(t.rgb, (own || pc.maskset != 0) ? 1.0 : 0.0);
}
