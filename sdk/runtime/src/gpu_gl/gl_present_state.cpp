// Presentation settings and bookkeeping of the OpenGL back end, and the
// geometry of the letterbox, CPU frames and on-screen display images.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "gl_internal.h"
#include "gl_present.h"
#include "brevian/common/psx_common.h"

// Setters reached through the C interface normalise their input and store it in one shared state
// object, which the present code reads. The geometry helpers keep no state and work in integers
// from the sizes passed in. Settings survive a context change, while GL names and cached sizes are
// dropped by the context reset. Any change of interpolation rates or suspension also discards the
// blend history, so frames from different timings are not mixed.
int s_last_present_path = -1;
GlPresentState s_pres;

// Tries full width first and falls back to full height when that is too tall. A 1920x1080 window
// at 4:3 gives lh 1440, over 1080, so lw becomes 1440 and x is 240.
GlRect letterbox_rect_aspect(int ww, int wh, int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int lw = ww, lh = int(int64_t(ww) * den / num);
    if (lh > wh) {
        lh = wh;
        lw = int(int64_t(wh) * num / den);
    }
    return GlRect{(ww - lw) / 2, (wh - lh) / 2, lw, lh};
}

// Short images of 1 to 191 lines keep their share of a 240-line screen: h 160 with lh 960 gives
// 640. Other heights fill lh.
int cpu_frame_content_h(int h, int lh) {
    if (h >= 1 && h <= 191) return std::max(1, int(int64_t(h) * lh / 240));
    return lh;
}

int osd_scale_for(int wh) { return std::clamp(wh / 480, 1, 8); }

// Zeroes the GL names without deleting them, so objects in a context that is still alive would
// leak.
void present_reset_for_context() {
    s_last_present_path = -1;
    s_pres.last_dw = s_pres.last_dh = -1;
    s_pres.hold_kind = 0;
    s_pres.hold_tex = s_pres.hold_fbo = 0;
    s_pres.hold_w = s_pres.hold_h = 0;
    s_pres.osd_tex = 0;
    s_pres.osd_w = s_pres.osd_h = 0;
    s_pres.bezel_tex = 0;
    s_force_present_remaining = 0;
}

// Clears just the kind, so the hold texture and framebuffer stay allocated.
void present_forget_hold() { s_pres.hold_kind = 0; }

void interp_reset_history() {
    s_pres.interp_valid = 0;
    s_pres.interp_w = s_pres.interp_h = 0;
    s_pres.interp_source_path = -1;
    frame_interpolation_schedule_reset(&s_pres.interp_schedule);
}

extern "C" {

void gl_renderer_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    s_pres.aspect_num = num;
    s_pres.aspect_den = den;
}

void gl_renderer_set_scanlines(int on, float strength) {
    s_pres.scanline_on = on ? 1 : 0;
    s_pres.scanline_strength = std::clamp(strength, 0.0f, 1.0f);
}

int gl_renderer_get_scanlines(float* strength) {
    if (strength) *strength = s_pres.scanline_strength;
    return s_pres.scanline_on;
}

void gl_renderer_set_fmv_filter(int value) {
    if (value >= 0 && value <= 3) s_pres.fmv_filter = value;
}

void gl_renderer_set_next_present_native_grid(int w, int h) {
    // One bad side clears both, so the stored pair is either fully positive or 0, 0.
    if (w <= 0 || h <= 0) w = h = 0;
    s_pres.next_native_w = w;
    s_pres.next_native_h = h;
}

void gl_renderer_set_interpolation(int enabled, double host_hz, int target_hz, double source_hz, int blend_mode) {
    // A target of 0 or less follows the host rate, and the result is never below the source rate:
    // target 30 with source 50 gives 50.
    double target = target_hz > 0 ? double(target_hz) : host_hz;
    if (target < source_hz) target = source_hz;
    const int active = enabled && source_hz >= 1 && source_hz <= 1000 && target <= 1000;
    // A repeated call with the same rates keeps the history.
    if (active != s_pres.interp_enabled || (active && (target != s_pres.interp_target || source_hz != s_pres.interp_source)))
        interp_reset_history();
    s_pres.interp_enabled = active;
    s_pres.interp_host = host_hz;
    s_pres.interp_target = active ? target : 0;
    s_pres.interp_source = active ? source_hz : 0;
    s_pres.interp_mode = blend_mode == 1 ? 1 : 0;
    {
        const char* v = std::getenv("PSX_GL_INTERP_DIAG");
        s_pres.interp_diag = v && v[0] && v[0] != '0';
    }
    if (active)
        std::printf(PSX_LOG_HOST "GL temporal frame blending enabled: %.1f presents/s from %.3f guest frames/s on the "
                                 "render thread (%s blend; no motion vectors)\n",
                    target, source_hz, s_pres.interp_mode ? "change-adaptive" : "linear");
    else
        std::printf(PSX_LOG_HOST "GL temporal frame blending disabled (host %.1f Hz)\n", host_hz);
    std::fflush(stdout);
}

void gl_renderer_set_interpolation_suspended(int on) {
    // Resets on a real change only, so callers may repeat the same value freely.
    if ((on ? 1 : 0) != s_pres.interp_suspended) interp_reset_history();
    s_pres.interp_suspended = on ? 1 : 0;
}

int gl_renderer_interpolation_owns_cadence(void) {
    return s_ctx && s_pres.interp_enabled && !s_pres.interp_suspended ? 1 : 0;
}

void gl_renderer_interpolation_diag(int* enabled, int* suspended, int* history, double* host_hz, double* target_hz,
                                    uint64_t* blended_swaps) {
    if (enabled) *enabled = s_pres.interp_enabled;
    if (suspended) *suspended = s_pres.interp_suspended;
    if (history) *history = s_pres.interp_valid;
    if (host_hz) *host_hz = s_pres.interp_host;
    if (target_hz) *target_hz = s_pres.interp_target;
    if (blended_swaps) *blended_swaps = s_pres.interp_swaps;
}

}  // extern "C"
