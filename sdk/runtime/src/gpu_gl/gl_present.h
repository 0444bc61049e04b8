// Presentation state shared by the present paths of the OpenGL back end.
#pragma once

#include "gl_internal.h"
#include "brevian/platform/frame_schedule.h"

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
    // Kind 2: the hi-res source region, shown again like a VRAM present.
    int hold_native_w = 0, hold_native_h = 0, hold_force_4_3 = 0, hold_linear = 0;
    int interp_enabled = 0, interp_suspended = 0, interp_valid = 0, interp_mode = 0;
    double interp_host = 0, interp_target = 0, interp_source = 0;
    // Blend history: the current and previous frame among the three
    // textures, their size in target pixels, the source's native size and
    // present options.
    int interp_cur = 0, interp_prev = 0, interp_w = 0, interp_h = 0, interp_native_w = 0, interp_native_h = 0;
    int interp_linear = 0, interp_force_4_3 = 0, interp_source_path = -1;
    FrameInterpolationSchedule interp_schedule{};
    uint64_t interp_captures = 0, interp_swaps = 0;
    int interp_diag = 0;
    uint64_t interp_diag_t0 = 0, interp_diag_captures = 0, interp_diag_swaps = 0;
};
extern GlPresentState s_pres;
