// The console's semi-transparency on 5-bit channels, against a copy of the
// target taken before the draw (pasted after the other uniforms).
uniform sampler2D u_dst;
// -1: no blending (the colour is written as it is), else the mode 0..3.
uniform int u_blend;

ivec3 to5(vec3 c) { return ivec3(c * 255.0 + 0.5) >> 3; }
vec3 from5(ivec3 c) { return vec3(c << 3) / 255.0; }

// The back pixel under this fragment, as 5-bit channels.
ivec3 dst5() { return to5(texelFetch(u_dst, ivec2(gl_FragCoord.xy), 0).rgb); }

// B/2 + F/2, B + F, B - F, B + F/4, each clamped to 0..31.
ivec3 psx_blend(ivec3 b, ivec3 f, int mode) {
    if (mode == 0) return (b + f) >> 1;
    if (mode == 1) return min(b + f, ivec3(31));
    if (mode == 2) return max(b - f, ivec3(0));
    return min(b + (f >> 2), ivec3(31));
}
