#version 330
// The interpolated colour; alpha carries the mask bit.
noperspective in vec4 v_col;
out vec4 frag;
void main() { frag = v_col; }
