#version 450
#extension GL_GOOGLE_include_directive : require
// Textured fragment of rectangles (texels stepped one per pixel): the texel,
// modulation, blending and the mask-bit passes of tex_common.glsl.
layout(location = 0) noperspective in vec2 v_uv_lin;
layout(location = 1) flat in ivec4 v_pc;   // page x, y, palette x, y
layout(location = 2) flat in ivec4 v_mdr;  // 5-bit modulation, depth | raw << 2
layout(location = 3) flat in ivec4 v_lim;
layout(location = 0) out vec4 o_col;

#include "tex_common.glsl"

void main() {
    vec4 o;
    if (!shade(v_uv_lin, false, v_mdr.rgb, v_pc.xy, v_pc.zw, v_mdr.a & 3, v_mdr.a >> 2, v_lim, o)) discard;
    o_col = o;
}
