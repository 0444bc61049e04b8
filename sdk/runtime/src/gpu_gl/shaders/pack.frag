#version 330
// Hi-res target to native 16-bit words: the top-left sample of each S x S
// block, 8 bits back to 5, alpha to bit 15.
uniform sampler2D u_hr;
uniform int u_scale;
out uint frag;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 c = texelFetch(u_hr, p * u_scale, 0);
    uvec3 q = uvec3(c.rgb * 255.0 + 0.5) >> 3u;
    uint w = q.r | (q.g << 5u) | (q.b << 10u);
    if (c.a >= 0.5) w |= 0x8000u;
    frag = w;
}
