#version 450
// Textured rectangles (texels stepped one per pixel, never perspective):
// page, palette, depth, raw flag and texel limits travel per vertex so one
// batch can mix pages.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_lim;
layout(location = 8) in float in_q;
// The rectangle's colour is one colour: its 5-bit modulation goes flat with
// the page, palette, depth and raw flag packed.
layout(location = 0) noperspective out vec2 v_uv_lin;
layout(location = 1) flat out ivec4 v_pc;   // page x, y, palette x, y
layout(location = 2) flat out ivec4 v_mdr;  // 5-bit modulation, depth | raw << 2
layout(location = 3) flat out ivec4 v_lim;
layout(push_constant) uniform TexPush {
    float shift;
    float xoff;
    float xhalf;
} pc;
void main() {
    float x = (in_pos.x + pc.shift + pc.xoff) / pc.xhalf - 1.0;
    float y = (in_pos.y + pc.shift) / 256.0 - 1.0;
    gl_Position = vec4(x, y, 0.0, 1.0);
    v_uv_lin = in_uv;
    v_pc = ivec4(floor(vec4(in_page, in_clut) + 0.5));
    v_mdr = ivec4(ivec3(in_col.rgb * 255.0 + 0.5) >> 3, int(floor(in_depth + 0.5)) | (int(floor(in_raw + 0.5)) << 2));
    v_lim = ivec4(floor(in_lim + 0.5));
}
