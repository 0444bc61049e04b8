// The present paths of the OpenGL back end: the hi-res VRAM target, a
// native-wide surface, a CPU frame, a black frame and the held image, each
// letterboxed into the window, then the on-screen display images, a pending
// screenshot and the swap.
#include <SDL3/SDL.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gl_diag.h"
#include "gl_internal.h"
#include "gl_present.h"
#include "brevian/common/psx_common.h"
#include "brevian/gpu_sw/psx_crt_filter.h"
#include "brevian/sio/sio.h"
#include "brevian/common/png_write.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/platform/frame_schedule.h"

// The two probe counters follow the outcome of a present: one swap for each present that goes
// through, one skip for each that finds the window already up to date.
void gl_probe_count_swap();
void gl_probe_count_skip();

namespace {

SDL_Window* win() { return static_cast<SDL_Window*>(s_win); }

// False without a context too, so interp_capture and skip_allowed need no separate check for one.
bool interp_active() { return s_ctx && s_pres.interp_enabled && !s_pres.interp_suspended; }

// Sizes are in pixels, as glViewport wants them, not in window coordinates. Without a window both
// stay 0, which the callers' size checks turn into nothing drawn.
void window_size(int* w, int* h) {
    *w = *h = 0;
    if (s_win) SDL_GetWindowSizeInPixels(win(), w, h);
}

void clear_window() {
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor, so a drawing area left over from VRAM work would keep part of the
    // window uncleared. Blending and the stencil test go off for the quads that follow, because
    // present_target_quad does not set them itself.
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Neither scanlines nor the CRT look.
void look_off(const ScreenLookUniforms& l) {
    g.Uniform1i(l.scanline, 0);
    g.Uniform1i(l.crt_preset, 0);
}

// Scanlines over `lines` source rows, each `scale` window rows high.
void look_scanlines(const ScreenLookUniforms& l, float lines, float scale) {
    g.Uniform1i(l.scanline, 1);
    g.Uniform1f(l.scan_strength, s_pres.scanline_strength);
    g.Uniform1f(l.scan_lines, lines);
    g.Uniform1f(l.scan_scale, scale);
}

// The CRT look over window rect r, from a native_w x native_h picture whose
// texels are (step_u, step_v) apart.
void look_crt(const ScreenLookUniforms& l, int crt, const GlRect& r, int native_w, int native_h, float step_u,
              float step_v) {
    g.Uniform1i(l.crt_preset, crt);
    g.Uniform4f(l.crt_rect, float(r.x), float(r.y), float(r.w), float(r.h));
    g.Uniform2f(l.crt_native, float(native_w), float(native_h));
    g.Uniform2f(l.crt_step, step_u, step_v);
}

// Selects the present variant (sampler and CRT look as use_present_program takes
// them) with its uniforms at their defaults.
void present_uniform_defaults(int sampler = 0, int crt = 0) {
    // The program comes first: glUniform acts on the bound program, and this call also points
    // u.pr_* at the chosen variant. Uniforms persist in a program object, so without these resets
    // one frame's scanlines or CRT values would leak into the next draw.
    use_present_program(sampler, crt);
    g.Uniform1i(u.pr_tex, 0);
    look_off(u.pr_look);
    g.Uniform2f(u.pr_tex_size, 1, 1);
    g.Uniform2f(u.pr_sharp_scale, 1, 1);
}

// Uses no vertex data of its own. The viewport set by the caller decides where the picture lands,
// so it must be set before this call.
void draw_fullscreen() {
    g.BindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    g.BindVertexArray(0);
}

// Presets other than 1 and 2 count as no CRT look.
int crt_preset() {
    const uint32_t p = psx_crt_filter_current_preset();
    return (p == 1 || p == 2) ? int(p) : 0;
}

// Draws a texture region into the letterbox.
void present_target_quad(GLuint tex, int tw, int th, int x, int y, int w, int h, int linear, const GlRect& lb,
                         int native_w, int native_h, bool top_down) {
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(lb.x, lb.y, lb.w, lb.h);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    // The filter belongs to the texture object, and the same texture serves other passes, so
    // nearest filtering is put back after the draw.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, linear ? GL_LINEAR : GL_NEAREST);
    // A bottom-up source is a copy of the window, which already contains any scanlines or CRT
    // look. Both are left out for it, or they would be applied twice.
    const int crt = top_down ? crt_preset() : 0;
    const bool crt_on = crt && lb.h > 0 && lb.w > 0 && native_w > 0 && native_h > 0;
    // The variant takes only on or off (0 or 1); the preset number itself goes in through the
    // crt_preset uniform in look_crt.
    present_uniform_defaults(0, crt_on);
    // Insets the region by half a texel on each side so linear filtering does not mix in
    // neighbouring VRAM. Texels 0 to 639 of a 2048-wide texture give u0 = 0.5/2048 and u1 =
    // 639.5/2048.
    const float u0 = (float(x) + 0.5f) / float(tw), u1 = (float(x + w) - 0.5f) / float(tw);
    float v0 = (float(y) + 0.5f) / float(th), v1 = (float(y + h) - 0.5f) / float(th);
    // Copies of VRAM rows have the top line in row 0, while copies of the window have the bottom
    // line there, so the latter need v reversed.
    if (!top_down) std::swap(v0, v1);
    g.Uniform4f(u.pr_uv_rect, u0, v0, u1, v1);
    // The row count is that of the whole texture, the same base that v is divided by. The row
    // height comes from the shown part: 480 texture rows in a 960-pixel letterbox give 2.
    if (top_down && s_pres.scanline_on && !crt && lb.h > 0 && h > 0 && th > 0)
        look_scanlines(u.pr_look, float(th), float(lb.h) / float(h));
    // The steps are one native pixel in texture coordinates, whatever the scale: the region's span
    // divided by its native size.
    if (crt_on)
        look_crt(u.pr_look, crt, lb, native_w, native_h, std::fabs(u1 - u0) / float(native_w),
                 std::fabs(v1 - v0) / float(native_h));
    draw_fullscreen();
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.UseProgram(0);
}

// A new texture, left bound, with the filter both ways and clamped edges.
GLuint new_clamped_texture(GLint filter) {
    GLuint t = 0;
    glGenTextures(1, &t);
    glBindTexture(GL_TEXTURE_2D, t);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// The whole of texture tex across the viewport.
void draw_texture_fullscreen(GLuint tex) {
    present_uniform_defaults();
    g.Uniform4f(u.pr_uv_rect, 0, 0, 1, 1);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    draw_fullscreen();
    g.UseProgram(0);
}

// Fills the whole window with the bezel image, so it has to come before the game picture, which
// then covers the middle. It leaves the viewport at window size, so the caller sets its own
// afterwards. Nothing is drawn when the letterbox fills the window, as no border would show.
void present_bezel(int ww, int wh, const GlRect& lb) {
    if (!s_pres.bezel_tex || ww <= 0 || wh <= 0) return;
    if (lb.x == 0 && lb.y == 0 && lb.w == ww && lb.h == wh) return;
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glViewport(0, 0, ww, wh);
    draw_texture_fullscreen(s_pres.bezel_tex);
}

void hold_alloc(int w, int h);

// Copies the window's back buffer into the hold texture (kind 1).
void hold_window(int ww, int wh) {
    // Has to run after the picture is drawn and before swap_window: the back buffer is undefined
    // after a swap, and the on-screen display images are added inside the swap, so the held copy
    // stays free of them. The copy keeps the window's bottom-up rows, which is why it is shown
    // again with top_down false.
    if (ww <= 0 || wh <= 0) return;
    hold_alloc(ww, wh);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glBindTexture(GL_TEXTURE_2D, s_pres.hold_tex);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, ww, wh);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_pres.hold_kind = 1;
}

// Draws a w x h image at dw x dh window pixels with its top left corner at (x, y), counted from
// the top of the window. The display images share one texture; reusing it within a frame works
// because GL runs the earlier draw before the later upload.
void draw_osd_image(const uint32_t* px, int w, int h, int dw, int dh, int x, int y, int ww, int wh) {
    if (!px || w <= 0 || h <= 0 || dw <= 0 || dh <= 0) return;
    if (!s_pres.osd_tex) {
        s_pres.osd_tex = new_clamped_texture(GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, s_pres.osd_tex);
    // Pixel-store settings are global to the context, so the tight row layout of px is set
    // explicitly before each upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // An unchanged size reuses the texture's storage; a new size allocates it again and is
    // remembered for the next call.
    if (w == s_pres.osd_w && h == s_pres.osd_h) {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, px);
        s_pres.osd_w = w;
        s_pres.osd_h = h;
    }
    // Clip to the window.
    if (x >= ww || y >= wh || x + dw <= 0 || y + dh <= 0) return;
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_SCISSOR_TEST);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // The viewport counts from the bottom of the window, so y is turned over: in a 720-pixel
    // window, y = 8 with dh = 32 becomes 680. Parts beyond the window edge are clipped by GL.
    glViewport(x, wh - y - dh, dw, dh);
    draw_texture_fullscreen(s_pres.osd_tex);
}

// Reads the back buffer, so it must run before the swap. Returns false when the buffers cannot be
// allocated or the file cannot be written.
bool write_screenshot(const char* path, int ww, int wh) {
    std::vector<uint8_t> rgb, flipped;
    try {
        rgb.resize(size_t(ww) * size_t(wh) * 3);
        flipped.resize(rgb.size());
    } catch (...) {
        return false;
    }
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    // RGB rows need not be a multiple of 4 bytes. At a width of 1366 a row is 4098 bytes, which
    // the default alignment would pad to 4100, running past the end of the buffer. The default is
    // put back afterwards.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, ww, wh, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    const size_t row = size_t(ww) * 3;
    // GL returns the bottom row first and the image file wants the top row first, so the rows are
    // copied in reverse.
    for (int y = 0; y < wh; y++) std::memcpy(&flipped[size_t(y) * row], &rgb[size_t(wh - 1 - y) * row], row);
    // The host's PNG writer, through a temporary file renamed on success.
    return png_write_file(path, flipped.data(), uint32_t(ww), uint32_t(wh)) != 0;
}

void latency(LatencyStage st) { latency_ring_mark(st); }

// Records what the window now shows, for window_unchanged and the path test of later presents.
// Runs once per source frame, even when temporal blending swapped several times for it, and uses
// up one forced present.
void finish_present_bookkeeping(int path, int ww, int wh) {
    gl_probe_count_swap();
    s_counters.swaps++;
    if (s_force_present_remaining > 0) s_force_present_remaining--;
    s_last_present_path = path;
    s_pres.last_ww = ww;
    s_pres.last_wh = wh;
    s_pres.last_crt = crt_preset();
    s_pres.last_num = s_pres.aspect_num;
    s_pres.last_den = s_pres.aspect_den;
}

// Only the VRAM and native-wide paths have a source rectangle to compare. The other paths leave
// the old one in place, which does no harm because a skip also requires the path number to match.
void finish_source_present(int path, int ww, int wh, int dx, int dy, int dw, int dh) {
    finish_present_bookkeeping(path, ww, wh);
    s_pres.last_dx = dx;
    s_pres.last_dy = dy;
    s_pres.last_dw = dw;
    s_pres.last_dh = dh;
}

void swap_window() {
    latency(LAT_SWAP_BEGIN);
    gl_swap_with_osd();
    latency(LAT_SWAP_END);
}

// The CRT preset and the aspect ratio are compared along with the size because they change the
// picture without a VRAM write that would mark tiles dirty.
bool window_unchanged(int ww, int wh) {
    return s_pres.last_ww == ww && s_pres.last_wh == wh && s_pres.last_crt == crt_preset() &&
           s_pres.last_num == s_pres.aspect_num && s_pres.last_den == s_pres.aspect_den;
}

// A skipped present does no swap at all, so it is refused while something other than VRAM contents
// needs one: forced presents, an on-screen display that asks for a present, pacing owned by vsync,
// or temporal blending, which takes in each frame. The observer hooks may be null.
bool skip_allowed() {
    if (s_force_present_remaining > 0) return false;
    const GpuPresentObservers& o = g_gpu_present_observers;
    if (o.osd_needs_present && o.osd_needs_present()) return false;
    if (o.vsync_owns_cadence && o.vsync_owns_cadence()) return false;
    if (interp_active()) return false;
    return true;
}

GlRect letterbox_for(int ww, int wh, int force_4_3) {
    return force_4_3 ? letterbox_rect_aspect(ww, wh, 4, 3)
                     : letterbox_rect_aspect(ww, wh, s_pres.aspect_num, s_pres.aspect_den);
}

// When the picture covers the whole window the clear would be overdrawn completely, so it is left
// out.
void clear_if_needed(const GlRect& lb, int ww, int wh) {
    if (!(lb.x == 0 && lb.y == 0 && lb.w == ww && lb.h == wh)) clear_window();
}

// The hold texture at w x h with its framebuffer (made on first use).
void hold_alloc(int w, int h) {
    // Both kinds of hold share this texture, so a size change discards the earlier image. The
    // caller fills it and sets hold_kind straight after. Framebuffer 0 is bound on return.
    if (!s_pres.hold_tex || s_pres.hold_w != w || s_pres.hold_h != h) {
        if (!s_pres.hold_tex) glGenTextures(1, &s_pres.hold_tex);
        tex_define(s_pres.hold_tex, GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_pres.hold_w = w;
        s_pres.hold_h = h;
    }
    if (!s_pres.hold_fbo) {
        g.GenFramebuffers(1, &s_pres.hold_fbo);
    }
    g.BindFramebuffer(GL_FRAMEBUFFER, s_pres.hold_fbo);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_pres.hold_tex, 0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Holds the hi-res source region (kind 2): S times the native rectangle of
// the framebuffer, shown again like the present it came from.
void hold_source(GLuint fbo, int x, int y, int w, int h, int native_w, int native_h, int linear, int force_4_3) {
    // Used with temporal blending, where the window shows mixtures of two frames; the source
    // itself is kept instead. An empty region returns early and leaves the previous hold intact.
    const int S = s_scale, tw = w * S, th = h * S;
    if (tw <= 0 || th <= 0) return;
    hold_alloc(tw, th);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_pres.hold_fbo);
    // The scissor would also clip the blit into the hold framebuffer.
    glDisable(GL_SCISSOR_TEST);
    // The copy is one to one and keeps the top-down rows. At scale 2 the native region (0, 240) of
    // 320 x 240 is read from (0, 480)-(640, 960).
    g.BlitFramebuffer(x * S, y * S, x * S + tw, y * S + th, 0, 0, tw, th, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_pres.hold_kind = 2;
    // The letterbox, filter and CRT look are worked out again when the hold is shown, so their
    // inputs are stored with it.
    s_pres.hold_native_w = native_w;
    s_pres.hold_native_h = native_h;
    s_pres.hold_linear = linear;
    s_pres.hold_force_4_3 = force_4_3;
}

// Takes the frame at native (x, y, w, h) of fbo into the blend history;
// false when blending does not run.
bool interp_capture(GLuint fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path) {
    if (w <= 0 || h <= 0 || !interp_active()) return false;
    const int S = s_scale, cw = w * S, ch = h * S;
    // A change of size, source path or forced 4:3 starts the history again, so frames that do not
    // match are not blended. The textures are redefined and interp_valid = 0 marks their contents
    // as unusable.
    if (cw != s_pres.interp_w || ch != s_pres.interp_h || source_path != s_pres.interp_source_path ||
        force_4_3 != s_pres.interp_force_4_3) {
        for (GLuint t : s_interp_tex) {
            glBindTexture(GL_TEXTURE_2D, t);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, cw, ch, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        s_pres.interp_w = cw;
        s_pres.interp_h = ch;
        s_pres.interp_valid = 0;
    }
    int into;
    // Picks the slot that may be overwritten without losing the newest frame. From an empty
    // history the captures go to slot 0, then 1, then 0 again: with two valid frames, the older
    // one is replaced.
    if (s_pres.interp_valid == 0)
        into = 0;
    else if (s_pres.interp_valid == 1)
        into = s_pres.interp_cur == 0 ? 1 : 0;
    else
        into = s_pres.interp_prev;
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glBindTexture(GL_TEXTURE_2D, s_interp_tex[into]);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, x * S, y * S, cw, ch);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // The old current slot must be read before interp_cur is overwritten. On the first capture
    // both indices name the same slot, so a blend at any weight shows that one frame unchanged.
    s_pres.interp_prev = s_pres.interp_valid == 0 ? into : s_pres.interp_cur;
    s_pres.interp_cur = into;
    s_pres.interp_valid = std::min(s_pres.interp_valid + 1, 2);
    s_pres.interp_linear = linear;
    s_pres.interp_force_4_3 = force_4_3;
    s_pres.interp_native_w = w;
    s_pres.interp_native_h = h;
    s_pres.interp_source_path = source_path;
    s_pres.interp_captures++;
    return true;
}

void interp_draw(float alpha, int ww, int wh) {
    // The letterbox is worked out for each draw because the window may change size between two
    // steps of one source frame.
    const GlRect lb = s_pres.interp_force_4_3 ? letterbox_rect_aspect(ww, wh, 4, 3)
                                              : letterbox_rect_aspect(ww, wh, s_pres.aspect_num, s_pres.aspect_den);
    clear_if_needed(lb, ww, wh);
    present_bezel(ww, wh, lb);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(lb.x, lb.y, lb.w, lb.h);
    const GLint filt = s_pres.interp_linear ? GL_LINEAR : GL_NEAREST;
    const GLuint texs[2] = {s_interp_tex[s_pres.interp_prev], s_interp_tex[s_pres.interp_cur]};
    // The older frame goes on texture unit 0 and the newer on unit 1, matching the sampler
    // uniforms set below.
    for (int i = 0; i < 2; i++) {
        g.ActiveTexture(GLenum(GL_TEXTURE0 + i));
        glBindTexture(GL_TEXTURE_2D, texs[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    }
    const int crt = crt_preset();
    const int nw = s_pres.interp_native_w, nh = s_pres.interp_native_h;
    const bool crt_on = crt && nw > 0 && nh > 0 && lb.w > 0 && lb.h > 0;
    use_interp_program(crt_on);
    g.Uniform1i(u.bl_prev, 0);
    g.Uniform1i(u.bl_curr, 1);
    g.Uniform1f(u.bl_alpha, alpha);
    g.Uniform1i(u.bl_mode, s_pres.interp_mode);
    // The captures are top-down copies of VRAM rows.
    g.Uniform4f(u.bl_uv_rect, 0, 0, 1, 1);
    const int ch = s_pres.interp_h;
    look_off(u.bl_look);
    if (s_pres.scanline_on && !crt && ch > 0 && lb.h > 0) look_scanlines(u.bl_look, float(ch), float(lb.h) / float(ch));
    // A capture holds exactly the shown region, so its native pixels are 1/nw and 1/nh apart, with
    // no share of a larger texture to account for.
    if (crt_on) look_crt(u.bl_look, crt, lb, nw, nh, 1.0f / float(nw), 1.0f / float(nh));
    draw_fullscreen();
    // Counts down so that unit 0 is the active one at the end, as code that binds a texture
    // without choosing a unit expects.
    for (int i = 1; i >= 0; i--) {
        g.ActiveTexture(GLenum(GL_TEXTURE0 + i));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    g.UseProgram(0);
    pres_record(4, 0, 0, s_pres.interp_w, s_pres.interp_h, lb.x, lb.y, lb.w, lb.h);
}

void sleep_until(uint64_t deadline) {
    const uint64_t freq = SDL_GetPerformanceFrequency(), now = SDL_GetPerformanceCounter();
    // The comparison comes first because the unsigned subtraction would wrap for a deadline
    // already past. Whole milliseconds are requested, rounded down: 16.7 ms left asks for 16.
    if (freq && deadline > now) psx_host_sleep_ms(unsigned((deadline - now) * 1000 / freq));
}

// The presents of one guest frame: each step of the schedule blends the
// previous and the current capture with its weight and swaps.
void interp_present_source_interval() {
    const uint64_t freq = SDL_GetPerformanceFrequency();
    if (!frame_interpolation_schedule_begin(&s_pres.interp_schedule, SDL_GetPerformanceCounter(), freq,
                                            s_pres.interp_source, s_pres.interp_target))
        return;
    uint64_t deadline = 0;
    float alpha = 0;
    // The schedule is given the current time at each step and returns the next deadline and blend
    // weight until it has no more. Sleeping comes before drawing, so the swap follows soon after
    // the deadline.
    while (frame_interpolation_schedule_next(&s_pres.interp_schedule, SDL_GetPerformanceCounter(), &deadline, &alpha)) {
        sleep_until(deadline);
        latency_ring_mark(LAT_SWAP_BEGIN);
        if (interp_active() && s_pres.interp_valid > 0) {
            int ww, wh;
            window_size(&ww, &wh);
            interp_draw(alpha, ww, wh);
            gl_swap_with_osd();
            s_pres.interp_swaps++;
        }
        latency_ring_mark(LAT_SWAP_END);
    }
    // Waits out the rest of the source interval, so the caller resumes at the schedule's end
    // rather than right after the last swap.
    sleep_until(frame_interpolation_schedule_end(&s_pres.interp_schedule));
    if (s_pres.interp_diag) {
        const uint64_t now = SDL_GetPerformanceCounter();
        // The first pass only stores a baseline. After at least 5 seconds the differences are
        // divided by the elapsed time and the baseline moves on: 300 captures in 5 seconds print
        // as 60.00 per second.
        if (!s_pres.interp_diag_t0) {
            s_pres.interp_diag_t0 = now;
            s_pres.interp_diag_captures = s_pres.interp_captures;
            s_pres.interp_diag_swaps = s_pres.interp_swaps;
        } else if (freq && now - s_pres.interp_diag_t0 >= 5 * freq) {
            const double secs = double(now - s_pres.interp_diag_t0) / double(freq);
            std::printf(PSX_LOG_HOST "GL temporal-blend cadence: %.2f captures/s, %.2f presents/s (single context)\n",
                        double(s_pres.interp_captures - s_pres.interp_diag_captures) / secs,
                        double(s_pres.interp_swaps - s_pres.interp_diag_swaps) / secs);
            std::fflush(stdout);
            s_pres.interp_diag_t0 = now;
            s_pres.interp_diag_captures = s_pres.interp_captures;
            s_pres.interp_diag_swaps = s_pres.interp_swaps;
        }
    }
}

}  // namespace

// Every swap of this file goes through here. The images are drawn into the back buffer on top of
// the finished picture, later ones over earlier ones, so their order is the stacking order. A
// window of size 0 skips the drawing but still swaps.
extern "C" void gl_swap_with_osd(void) {
    if (!s_ctx || !s_present_prog) return;
    int ww, wh;
    window_size(&ww, &wh);
    if (ww > 0 && wh > 0) {
        const int sc = osd_scale_for(wh), margin = 8 * sc;
        const uint32_t* px = nullptr;
        int w = 0, h = 0;
        const GpuPresentObservers& o = g_gpu_present_observers;
        if (o.osd_image && o.osd_image(&px, &w, &h)) draw_osd_image(px, w, h, w * sc, h * sc, margin, margin, ww, wh);
        if (o.osd_volume_image && o.osd_volume_image(&px, &w, &h)) {
            const int dw = w * sc, dh = h * sc;
            // Placed against the right edge, or at the left margin when too wide for that. With a
            // 1280-pixel window, a margin of 16 and dw = 200, x is 1064.
            const int x = ww - margin - dw >= margin ? ww - margin - dw : margin;
            const int y = dh <= wh ? (wh - dh) / 2 : margin;
            draw_osd_image(px, w, h, dw, dh, x, y, ww, wh);
        }
        if (o.rewind_image && o.rewind_image(&px, &w, &h)) {
            // Scales the strip's height by window height over 480: 80 rows in a 960-pixel window
            // become 160. A result under 8 rows (3840 / 480) falls back to the image's own height.
            // The 64-bit product avoids overflow.
            const int dh = int64_t(wh) * h < 3840 ? h : int(int64_t(wh) * h / 480);
            const float slide = o.rewind_slide ? o.rewind_slide() : 0.0f;
            // Slides up from the bottom edge: at 0 the top is at wh, wholly outside the window,
            // and at 1 the strip stands fully inside it.
            const int top = wh - int(std::lround(double(dh) * slide));
            draw_osd_image(px, w, h, ww, dh, 0, top, ww, wh);
        }
        if (o.savestate_menu_image && o.savestate_menu_image(&px, &w, &h))
            draw_osd_image(px, w, h, ww, wh, 0, 0, ww, wh);
        if (o.osd_present_done) o.osd_present_done();
        char path[512];
        // Taken after all images are drawn and before the swap, so the screenshot contains them.
        if (o.shot_take && o.shot_take(path, sizeof path)) {
            const int ok = write_screenshot(path, ww, wh) ? 1 : 0;
            if (o.shot_done) o.shot_done(ok);
        }
    }
    SDL_GL_SwapWindow(win());
}

extern "C" void gl_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int linear, int force_4_3) {
    if (!s_ctx || !s_raster_ok) return;
    // Queued draws and pending CPU writes must reach the target before the dirty test and the copy
    // below, or the present would miss them.
    flush_batches();
    flush_cpu_upload();
    int ww, wh;
    window_size(&ww, &wh);
    const int dx = int(x), dy = int(y), dw = int(w), dh = int(h);
    gl_perf_present_enter();
    // Skips only when the window would show the same thing: same path, source rectangle and window
    // state, and no dirty tile in the region. The rectangle is clamped to the 1024 x 512 VRAM and
    // made inclusive, so x = 0 with a width of 320 tests columns 0 to 319.
    if (skip_allowed() && s_last_present_path == 0 && s_pres.last_dx == dx && s_pres.last_dy == dy &&
        s_pres.last_dw == dw && s_pres.last_dh == dh && window_unchanged(ww, wh) &&
        !tiles_any(std::max(dx, 0), std::max(dy, 0), std::min(dx + dw, 1024) - 1, std::min(dy + dh, 512) - 1)) {
        gl_probe_count_skip();
        s_counters.skips++;
        gl_perf_present_exit(0);
        return;
    }
    const GlRect lb = letterbox_for(ww, wh, force_4_3);
    clear_if_needed(lb, ww, wh);
    // With blending on, the capture replaces the direct draw: the scheduled steps do the drawing
    // and swapping, and the hold is taken from the source. Otherwise interp_capture returns false
    // and the single present below runs.
    if (interp_capture(s_hr_fbo, dx, dy, dw, dh, linear, force_4_3, 0)) {
        hold_source(s_hr_fbo, dx, dy, dw, dh, dw, dh, linear, force_4_3);
        interp_present_source_interval();
        tiles_clear(dx, dy, dx + dw - 1, dy + dh - 1);
        finish_source_present(0, ww, wh, dx, dy, dw, dh);
        gl_perf_present_exit(0);
        return;
    }
    present_bezel(ww, wh, lb);
    const int S = s_scale;
    present_target_quad(s_hr_tex, 1024 * S, 512 * S, dx * S, dy * S, dw * S, dh * S, linear, lb, dw, dh, true);
    pres_record(0, dx, dy, dw, dh, lb.x, lb.y, lb.w, lb.h);
    hold_window(ww, wh);
    swap_window();
    // Only the shown region loses its dirty marks. Writes elsewhere stay marked, so a later
    // present of that area is not skipped.
    tiles_clear(dx, dy, dx + dw - 1, dy + dh - 1);
    finish_source_present(0, ww, wh, dx, dy, dw, dh);
    coh_record(GL_COH_PRESENT, dx, dy, dx + dw - 1, dy + dh - 1);
    gl_perf_present_exit(0);
}

// Returns 0, with nothing drawn, when native-wide is off or no surface belongs to this x. Returns
// 1 when the frame was presented or the window already showed it.
extern "C" int gl_renderer_present_wide_fbo(uint32_t x, uint32_t y, uint32_t h, int linear) {
    if (!s_ctx || !s_raster_ok || g_wide_w <= 0) return 0;
    const int idx = wide_index_of(int(x));
    if (idx < 0) return 0;
    flush_batches();
    flush_cpu_upload();
    int ww, wh;
    window_size(&ww, &wh);
    const int dy = int(y), dh = int(h);
    gl_perf_present_enter();
    // The surface is wider than its VRAM area, so the dirty test takes the full 1024 columns of
    // the shown rows instead of a source rectangle.
    if (skip_allowed() && s_last_present_path == 1 && s_pres.last_dx == int(x) && s_pres.last_dy == dy &&
        s_pres.last_dw == g_wide_w && s_pres.last_dh == dh && window_unchanged(ww, wh) &&
        !tiles_any(0, dy, 1023, dy + dh - 1)) {
        gl_probe_count_skip();
        s_counters.skips++;
        gl_perf_present_exit(1);
        return 1;
    }
    const GlRect lb = letterbox_rect_aspect(ww, wh, s_pres.aspect_num, s_pres.aspect_den);
    // Updates the surface before it is captured or drawn, and only after the skip test, so a
    // skipped frame does not pay for it. The window clear follows because it binds framebuffer 0
    // again.
    wide_blit_center(idx, int(x));
    clear_if_needed(lb, ww, wh);
    // Columns count from the surface's own left edge, hence 0; x only identifies the surface. Path
    // number 1 keeps its history apart from that of the VRAM path.
    if (interp_capture(s_wide_fbo[idx], 0, dy, g_wide_w, dh, linear, 0, 1)) {
        hold_source(s_wide_fbo[idx], 0, dy, g_wide_w, dh, g_wide_w, dh, linear, 0);
        interp_present_source_interval();
        tiles_clear(0, dy, 1023, dy + dh - 1);
        finish_source_present(1, ww, wh, int(x), dy, g_wide_w, dh);
        gl_perf_present_exit(1);
        return 1;
    }
    const int S = s_scale;
    present_target_quad(s_wide_tex[idx], g_wide_w * S, 512 * S, 0, dy * S, g_wide_w * S, dh * S, linear, lb, g_wide_w,
                        dh, true);
    pres_record(1, int(x), dy, g_wide_w, dh, lb.x, lb.y, lb.w, lb.h);
    hold_window(ww, wh);
    swap_window();
    tiles_clear(0, dy, 1023, dy + dh - 1);
    finish_source_present(1, ww, wh, int(x), dy, g_wide_w, dh);
    coh_record(GL_COH_PRESENT, 0, dy, g_wide_w - 1, dy + dh - 1);
    gl_perf_present_exit(1);
    return 1;
}

extern "C" void gl_renderer_present(const uint32_t* pixels, int w, int h, int linear, int force_4_3, int content_w) {
    if (!s_ctx) return;
    // A CPU frame breaks the sequence of captures, so a later blend must not reach back to a frame
    // from before it.
    interp_reset_history();
    int ww, wh;
    window_size(&ww, &wh);
    clear_window();
    const GlRect lb = letterbox_for(ww, wh, force_4_3);
    GlRect shown = lb;
    shown.h = cpu_frame_content_h(h, lb.h);
    shown.y = lb.y + (lb.h - shown.h) / 2;
    float uend = 1.0f;
    int native_w = s_pres.next_native_w > 0 ? s_pres.next_native_w : w;
    const int native_h = s_pres.next_native_h > 0 ? s_pres.next_native_h : h;
    // Only the left content_w columns hold picture, so the drawn width and the texture range
    // shrink together and the left edge stays put. With 320 of 368 columns in a 1472-pixel
    // letterbox, the width is 1280 and uend is 320/368. The condition also guarantees that w is
    // not 0 in the divisions.
    if (content_w > 0 && content_w < w) {
        shown.w = std::max(1, int(int64_t(content_w) * lb.w / w));
        uend = float(content_w) / float(w);
        native_w = std::min(native_w, content_w);
    }
    // The native size hint applies to one frame only.
    s_pres.next_native_w = s_pres.next_native_h = 0;
    // Gives -1 for nearest, 0 for plain linear, 1 for sharp bilinear and 2 for bicubic. Without
    // linear, or with fmv_filter at 0, the result is -1; values above 0 go on as the sampler
    // number.
    const int mode = linear ? s_pres.fmv_filter - 1 : -1;
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_present_tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // An empty frame skips the upload and the uniforms that divide by w or h.
    const bool empty = !pixels || w <= 0 || h <= 0;
    if (!empty) {
        if (w == s_present_w && h == s_present_h) {
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        } else {
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
            s_present_w = w;
            s_present_h = h;
        }
    }
    const GLint filt = mode >= 0 ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filt);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filt);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(shown.x, shown.y, shown.w, shown.h);
    const int crt = crt_preset();
    const bool crt_on = crt && !empty && native_w > 0 && native_h > 0;
    present_uniform_defaults(!empty && mode > 0 ? mode : 0, crt_on);
    if (!empty) {
        g.Uniform2f(u.pr_tex_size, float(w), float(h));
        g.Uniform2f(u.pr_sharp_scale, float(shown.w) / float(w), float(lb.h) / float(h));
        // Half a texel is taken off each side here too, so the right edge does not filter into the
        // unused columns beyond content_w.
        g.Uniform4f(u.pr_uv_rect, 0.5f / float(w), 0.5f / float(h), uend - 0.5f / float(w), 1.0f - 0.5f / float(h));
    } else {
        g.Uniform4f(u.pr_uv_rect, 0, 0, 1, 1);
    }
    if (s_pres.scanline_on && !crt && !empty && lb.h > 0) look_scanlines(u.pr_look, float(h), float(lb.h) / float(h));
    // The step is one native pixel, which may span several texels: a 640-wide frame with a native
    // width of 320 and uend = 1 steps by 1/320, two texels.
    if (crt_on) look_crt(u.pr_look, crt, shown, native_w, native_h, uend / float(native_w), 1.0f / float(native_h));
    draw_fullscreen();
    g.UseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    pres_record(2, 0, 0, w, h, shown.x, shown.y, shown.w, shown.h);
    hold_window(ww, wh);
    swap_window();
    finish_present_bookkeeping(2, ww, wh);
}

extern "C" void gl_renderer_present_blank(void) {
    if (!s_ctx) return;
    interp_reset_history();
    int ww, wh;
    window_size(&ww, &wh);
    clear_window();
    pres_record(3, 0, 0, 0, 0, 0, 0, ww, wh);
    // The black frame becomes the held image, so a hold after it shows black and not an older
    // picture.
    hold_window(ww, wh);
    swap_window();
    finish_present_bookkeeping(3, ww, wh);
}

// Shows the held image again and returns 0 when there is none. It counts a swap but leaves the
// last-present record alone, so after a resize the next normal present still sees a different
// window size and redraws.
extern "C" int gl_renderer_present_hold_last(void) {
    if (!s_ctx || !s_win || !s_pres.hold_kind || !s_pres.hold_tex) return 0;
    int ww, wh;
    window_size(&ww, &wh);
    if (ww <= 0 || wh <= 0) return 0;
    clear_window();
    if (s_pres.hold_kind == 2) {
        // The source region, letterboxed and filtered like its present;
        // the window then becomes the held image.
        const GlRect lb = letterbox_for(ww, wh, s_pres.hold_force_4_3);
        present_target_quad(s_pres.hold_tex, s_pres.hold_w, s_pres.hold_h, 0, 0, s_pres.hold_w, s_pres.hold_h,
                            s_pres.hold_linear, lb, s_pres.hold_native_w, s_pres.hold_native_h, true);
        // Turns the hold into a window copy (kind 1), so further calls repeat that copy.
        // Overwriting the hold texture is fine at this point because the draw that reads it has
        // already been issued.
        hold_window(ww, wh);
    } else {
        // Fit the held copy into the window, keeping its aspect.
        GlRect r = letterbox_rect_aspect(ww, wh, s_pres.hold_w, s_pres.hold_h);
        // Extreme aspect ratios could round a side down to 0, which would make the viewport empty.
        r.w = std::max(r.w, 1);
        r.h = std::max(r.h, 1);
        present_target_quad(s_pres.hold_tex, s_pres.hold_w, s_pres.hold_h, 0, 0, s_pres.hold_w, s_pres.hold_h, 0, r, 0,
                            0, false);
    }
    swap_window();
    gl_probe_count_swap();
    s_counters.swaps++;
    return 1;
}

extern "C" int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h) {
    // The old image goes first in every case, so null or empty input simply removes the bezel and
    // returns 1. A texture can only be deleted with a context; without one, just its name is
    // dropped.
    if (s_pres.bezel_tex && s_ctx) glDeleteTextures(1, &s_pres.bezel_tex);
    s_pres.bezel_tex = 0;
    if (!rgba || w <= 0 || h <= 0) return 1;
    if (!s_ctx || !s_raster_ok) return 0;
    s_pres.bezel_tex = new_clamped_texture(GL_LINEAR);
    // Rows are tightly packed RGBA bytes with the top row first, the order draw_texture_fullscreen
    // expects.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 1;
}

extern "C" int gl_renderer_has_bezel(void) { return s_pres.bezel_tex ? 1 : 0; }
