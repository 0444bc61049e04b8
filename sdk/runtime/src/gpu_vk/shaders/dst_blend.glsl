// Semi-transparency on 5-bit channels, as the console mixes. The pixel under
// the fragment comes from the target itself, bound as the input attachment
// of the pass (BACK_READ_INPUT, set FB_SET), or from a snapshot of the target
// taken before the pass (no two primitives of a blended pass touch the same
// pixel).
#ifdef BACK_READ_INPUT
layout(input_attachment_index = 0, set = FB_SET, binding = 0) uniform subpassInput u_fb;
ivec3 dst5() {
    vec4 t = subpassLoad(u_fb);
    return ivec3(t.rgb * 255.0 + 0.5) >> 3;
}
#else
ivec3 dst5() {
    vec4 t = texelFetch(u_dst, ivec2(gl_FragCoord.xy), 0);
    return ivec3(t.rgb * 255.0 + 0.5) >> 3;
}
#endif

ivec3 blend5(ivec3 back, ivec3 front, int mode) {
    if (mode == 0) return (back + front) >> 1;
    if (mode == 1) return min(back + front, ivec3(31));
    if (mode == 2) return max(back - front, ivec3(0));
    return min(back + (front >> 2), ivec3(31));
}
