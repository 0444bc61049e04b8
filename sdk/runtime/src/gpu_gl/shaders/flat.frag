#version 330
// The interpolated colour on 5-bit channels, blended when semi-transparent;
// alpha carries the mask bit.
noperspective in vec4 v_col;
#include "dst_blend.glsl"
void main() {
    ivec3 c = to5(v_col.rgb);
    if (u_blend >= 0) c = psx_blend(dst5(), c, u_blend);
    frag = vec4(from5(c), v_col.a);
}
