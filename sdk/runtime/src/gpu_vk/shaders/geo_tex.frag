#version 450
#extension GL_GOOGLE_include_directive : require
// Textured fragment of rectangles (texels stepped one per pixel): the texel,
// modulation, blending and the mask-bit passes of tex_common.glsl.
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

#include "tex_common.glsl"

void main() {
    vec2 uv = v_persp != 0 ? v_uv_persp : v_uv_lin;
    ivec3 m5 = ivec3(v_col.rgb * 255.0 + 0.5) >> 3;
    vec4 o;
    if (!shade(uv, false, m5, v_page, v_clut, v_depth, v_raw, v_lim, o)) discard;
    o_col = o;
}
