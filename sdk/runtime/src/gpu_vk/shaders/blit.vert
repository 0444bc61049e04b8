#version 450
// A rectangle of VRAM pixels as six vertices from the vertex index.
layout(push_constant) uniform BlitPush {
    float shift;
    int stp_pass;
    int maskset;
    int src_div;
    ivec2 src_off;
    layout(offset = 32) ivec4 rect;
} pc;
const vec2 corners[6] = vec2[6](vec2(0, 0), vec2(1, 0), vec2(0, 1), vec2(1, 0), vec2(0, 1), vec2(1, 1));
void main() {
    vec2 c = corners[gl_VertexIndex];
    float x = mix(float(pc.rect.x), float(pc.rect.z), c.x);
    float y = mix(float(pc.rect.y), float(pc.rect.w), c.y);
    gl_Position = vec4((x + pc.shift) / 512.0 - 1.0, (y + pc.shift) / 256.0 - 1.0, 0.0, 1.0);
}
