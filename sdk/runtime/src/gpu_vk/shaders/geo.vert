#version 450
// Untextured geometry: VRAM pixel positions, colour with the mask bit in alpha.
layout(location = 0) in vec2 in_pos;
layout(location = 1) in vec4 in_col;
layout(location = 0) noperspective out vec4 v_col;
// The native position after the wide shift, for the edge rule.
layout(location = 1) out vec2 v_tpos;
layout(push_constant) uniform GeoPush {
    float shift;
    float xoff;
    float xhalf;
    int blend;
} pc;
void main() {
    v_col = in_col;
    v_tpos = vec2(in_pos.x + pc.xoff, in_pos.y);
    gl_Position = vec4((in_pos.x + pc.shift + pc.xoff) / pc.xhalf - 1.0, (in_pos.y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
}
