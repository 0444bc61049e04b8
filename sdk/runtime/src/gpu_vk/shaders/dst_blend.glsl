// Semi-transparency on 5-bit channels, as the console mixes: the pixel under
// the fragment comes from a snapshot of the target taken before the pass
// (no two primitives of a blended pass touch the same pixel).
ivec3 dst5() {
    vec4 t = texelFetch(u_dst, ivec2(gl_FragCoord.xy), 0);
    return ivec3(t.rgb * 255.0 + 0.5) >> 3;
}

ivec3 blend5(ivec3 back, ivec3 front, int mode) {
    if (mode == 0) return (back + front) >> 1;
    if (mode == 1) return min(back + front, ivec3(31));
    if (mode == 2) return max(back - front, ivec3(0));
    return min(back + (front >> 2), ivec3(31));
}
