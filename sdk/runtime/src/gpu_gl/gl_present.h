// Presentation state shared by the present paths of the OpenGL back end.
#pragma once

#include "gl_internal.h"

struct GlPresentState {
    int aspect_num = 4, aspect_den = 3;
    int scanline_on = 0;
    float scanline_strength = 0.5f;
    int fmv_filter = 0;
    int next_native_w = 0, next_native_h = 0;
    GLuint bezel_tex = 0;
    int last_dx = 0, last_dy = 0, last_dw = -1, last_dh = -1;
    int last_ww = 0, last_wh = 0, last_crt = 0, last_num = 4, last_den = 3;
    int hold_kind = 0;
    GLuint hold_tex = 0, hold_fbo = 0;
    int hold_w = 0, hold_h = 0;
    GLuint osd_tex = 0;
    int osd_w = 0, osd_h = 0;
    int interp_enabled = 0, interp_suspended = 0, interp_valid = 0, interp_mode = 0;
    double interp_host = 0, interp_target = 0, interp_source = 0;
};
extern GlPresentState s_pres;
