#version 330
// A quad in native VRAM pixels.
layout(location = 0) in vec2 a_pos;
uniform float u_shift;
void main() { gl_Position = vec4((a_pos.x + u_shift) / 512.0 - 1.0, (a_pos.y + u_shift) / 256.0 - 1.0, 0.0, 1.0); }
