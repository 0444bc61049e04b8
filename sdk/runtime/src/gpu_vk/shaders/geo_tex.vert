#version 450
// Textured geometry: page, palette, depth, raw flag and texel limits travel
// per vertex so one batch can mix pages.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec2 in_uv;
layout(location = 2) in vec4 in_col;
layout(location = 3) in vec2 in_page;
layout(location = 4) in vec2 in_clut;
layout(location = 5) in float in_depth;
layout(location = 6) in float in_raw;
layout(location = 7) in vec4 in_lim;
layout(location = 8) in float in_q;
layout(location = 0) noperspective out vec2 v_uv_lin;
layout(location = 7) out vec2 v_uv_persp;
layout(location = 1) noperspective out vec4 v_col;
layout(location = 2) flat out ivec2 v_page;
layout(location = 3) flat out ivec2 v_clut;
layout(location = 4) flat out int v_depth;
layout(location = 5) flat out int v_raw;
layout(location = 6) flat out ivec4 v_lim;
layout(location = 8) flat out int v_persp;
// For the triangle rule: the native position after the wide shift, and q.
layout(location = 9) out vec3 v_tpos;
layout(push_constant) uniform TexPush {
    float shift;
    float xoff;
    float xhalf;
} pc;
void main() {
    float x = (in_pos.x + pc.shift + pc.xoff) / pc.xhalf - 1.0;
    float y = (in_pos.y + pc.shift) / 256.0 - 1.0;
    float w = in_q > 0.0 ? 1.0 / in_q : 1.0;
    gl_Position = vec4(x * w, y * w, 0.0, w);
    v_uv_lin = in_uv;
    v_uv_persp = in_uv;
    v_col = in_col;
    v_page = ivec2(floor(in_page + 0.5));
    v_clut = ivec2(floor(in_clut + 0.5));
    v_depth = int(floor(in_depth + 0.5));
    v_raw = int(floor(in_raw + 0.5));
    v_lim = ivec4(floor(in_lim + 0.5));
    v_persp = in_q > 0.0 ? 1 : 0;
    v_tpos = vec3(in_pos.x + pc.xoff, in_pos.y, in_q);
}
