// The console's semi-transparency on 5-bit channels (pasted after the other
// uniforms; declares the output frag). The back pixel comes from the target
// itself under FB_FETCH, else from a copy of it taken before the draw.
#ifdef FB_FETCH
inout vec4 frag;
#else
out vec4 frag;
uniform sampler2D u_dst;
#endif
// -1: no blending (the colour is written as it is); else the mode 0..3 of
// the untextured programs, or blending on in the textured ones (whose
// primitives carry their mode).
uniform int u_blend;

ivec3 to5(vec3 c) { return ivec3(c * 255.0 + 0.5) >> 3; }
vec3 from5(ivec3 c) { return vec3(c << 3) / 255.0; }

// The back pixel under this fragment, as 5-bit channels (read before frag
// is written).
#ifdef FB_FETCH
ivec3 dst5() { return to5(frag.rgb); }
#else
ivec3 dst5() { return to5(texelFetch(u_dst, ivec2(gl_FragCoord.xy), 0).rgb); }
#endif

// B/2 + F/2, B + F, B - F, B + F/4, each clamped to 0..31.
ivec3 psx_blend(ivec3 b, ivec3 f, int mode) {
    if (mode == 0) return (b + f) >> 1;
    if (mode == 1) return min(b + f, ivec3(31));
    if (mode == 2) return max(b - f, ivec3(0));
    return min(b + (f >> 2), ivec3(31));
}
