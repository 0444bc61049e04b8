#version 450
// Packs the scaled VRAM image back into native 16-bit words: the top-left
// sample of each scaled pixel.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(set = 0, binding = 0) uniform sampler2D u_vram;
layout(set = 0, binding = 1, r16ui) uniform writeonly uimage2D u_raw;
layout(push_constant) uniform PackPush {
    int scale;
    int off_x;
    int off_y;
} pc;
void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy) + ivec2(pc.off_x, pc.off_y);
    if (p.x >= 1024 || p.y >= 512) return;
    vec4 t = texelFetch(u_vram, p * pc.scale, 0);
    uvec3 c = uvec3(t.rgb * 255.0 + 0.5) >> 3u;
    uint w = c.r | (c.g << 5) | (c.b << 10);
    if (t.a >= 0.5) w |= 0x8000u;
    imageStore(u_raw, p, uvec4(w, 0u, 0u, 0u));
}
