#version 330
// Keeps the fragments whose source pixel carries the mask bit; only the
// stencil operation matters.
uniform sampler2D u_src;
out vec4 frag;
void main() {
    if (texelFetch(u_src, ivec2(gl_FragCoord.xy), 0).a < 0.5) discard;
    frag = vec4(0.0);
}
