// Native-wide surfaces: up to four render targets wider than the 4:3
// framebuffer, one per framebuffer base x. Draws into the VRAM target are
// drawn again into the current surface, shifted so the 4:3 area lands in
// the middle; backdrop primitives may be stretched over the margins.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "gl_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/common/psx_common.h"
#include "brevian/widescreen/psx_widescreen.h"

extern "C" {
// The last frame's backdrop pass, latched at each present.
int g_bdg_applied, g_bdg_prims, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
int g_bdg_clearx = -999999;
}
// This frame's mirrored draws and how many of them were stretched.
static int s_bd_prims_frame, s_bd_applied_frame;

// Publishes the finished frame's counts before zeroing them; the other order would always publish
// 0.
void wide_bd_latch_frame() {
    g_bdg_applied = s_bd_applied_frame;
    g_bdg_prims = s_bd_prims_frame;
    g_bdg_cur = (int)g_wide_cur;
    g_bdg_base = g_wide_cur_base;
    g_bdg_w = g_wide_w;
    g_bdg_off = g_wide_off;
    g_bdg_clearx = -999999;
    s_bd_applied_frame = s_bd_prims_frame = 0;
    psx_ws_dbg_gate_frame_snapshot();
}

// Both are in native pixels, before s_scale. The middle area is g_wide_w minus twice g_wide_off:
// 428 wide with an offset of 54 leaves 320.
int g_wide_w, g_wide_off;
GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
// A slot is in use when its framebuffer name is nonzero; the base alone doesn't decide it.
int s_wide_base[4] = {-1, -1, -1, -1};
// Zero means no surface is selected, and mirrored draws are then skipped.
GLuint g_wide_cur;
int g_wide_cur_base;
int s_wide_fast = 1;
int s_wide_suppress;
// Mode 1 skips mirroring and surface clears, mode 2 does the mirror setup without the draw, and
// mode 3 leaves the bound framebuffer in place instead of switching to the wide surface.
int s_ws_ablate;
uint64_t s_wide_creates;

// Forgets the names without deleting them, unlike wide_free_all. The fast and ablation settings
// are kept.
void wide_reset_for_context() {
    for (int i = 0; i < 4; i++) {
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
    }
    g_wide_w = g_wide_off = 0;
    g_wide_cur = 0;
    g_wide_cur_base = 0;
}

// Needs the owning context to be current. It also drops the current target, so no later draw binds
// a deleted framebuffer; mirroring resumes after glb_wide_set_target selects a surface again.
void wide_free_all() {
    for (int i = 0; i < 4; i++) {
        if (s_wide_fbo[i]) g.DeleteFramebuffers(1, &s_wide_fbo[i]);
        if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
        if (s_wide_rb[i]) g.DeleteRenderbuffers(1, &s_wide_rb[i]);
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
    }
    g_wide_cur = 0;
}

int wide_index_of(int base_x) {
    for (int i = 0; i < 4; i++)
        if (s_wide_fbo[i] && s_wide_base[i] == base_x) return i;
    return -1;
}

// Finds the surface for base_x or creates it in a free slot. Returns 0 when no width is
// configured, all four slots are taken or the framebuffer is incomplete. Nothing is evicted, so a
// fifth base gets no surface until wide_free_all runs. Creating one leaves framebuffer 0 bound.
GLuint wide_fbo_for(int base_x) {
    if (g_wide_w <= 0) return 0;
    const int have = wide_index_of(base_x);
    if (have >= 0) return s_wide_fbo[have];
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; i++)
        if (!s_wide_fbo[i]) slot = i;
    if (slot < 0) return 0;
    // The height covers all 512 VRAM rows, so y coordinates need no shift between the two targets.
    const int S = s_scale, w = g_wide_w * S, h = 512 * S;
    GLuint tex = 0, rb = 0, fbo = 0;
    glGenTextures(1, &tex);
    tex_define(tex, GL_RGBA8, w, h, GL_RGBA, GL_UNSIGNED_BYTE);
    glBindTexture(GL_TEXTURE_2D, 0);
    g.GenRenderbuffers(1, &rb);
    g.BindRenderbuffer(GL_RENDERBUFFER, rb);
    g.RenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    g.BindRenderbuffer(GL_RENDERBUFFER, 0);
    g.GenFramebuffers(1, &fbo);
    g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    g.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    g.FramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, rb);
    const GLenum st = g.CheckFramebufferStatus(GL_FRAMEBUFFER);
    s_wide_creates++;
    // The slot is filled only after this check, so a failed attempt leaves it free and the next
    // call tries again.
    if (st != GL_FRAMEBUFFER_COMPLETE) {
        std::printf(PSX_LOG_HOST "GL FBO incomplete (0x%X)\n", unsigned(st));
        g.BindFramebuffer(GL_FRAMEBUFFER, 0);
        g.DeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
        g.DeleteRenderbuffers(1, &rb);
        return 0;
    }
    // New storage has undefined contents, so it is cleared while the framebuffer is still bound.
    clear_target();
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    s_wide_fbo[slot] = fbo;
    s_wide_tex[slot] = tex;
    s_wide_rb[slot] = rb;
    s_wide_base[slot] = base_x;
    return fbo;
}

// Copies the 4:3 area from the VRAM target into the middle of the surface, which fast mode leaves
// incomplete because wide_mirror skips draws there. With base 320, offset 54, native width 320 and
// scale 2, columns 640 to 1280 land on 108 to 748. The margins are untouched.
void wide_blit_center(int index, int base_x) {
    if (!s_wide_fast || g_wide_w <= 0 || 2 * g_wide_off >= g_wide_w || index < 0) return;
    const int S = s_scale, native_w = g_wide_w - 2 * g_wide_off;
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_wide_fbo[index]);
    // A blit obeys the scissor test, so a leftover rectangle would cut the copy short.
    glDisable(GL_SCISSOR_TEST);
    g.BlitFramebuffer(base_x * S, 0, (base_x + native_w) * S, 512 * S, g_wide_off * S, 0,
                      (g_wide_off + native_w) * S, 512 * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Returns 1 when a primitive may be stretched over the margins. The tests run in priority order:
// the flat backdrop setting, then phase mode, then the tag, and last the extent.
int bd_prim_gate(int minx, int maxx, int untextured) {
    if (g_wide_w <= 0 || !g_ws_bd_stretch_on) return 0;
    if (untextured && gpu_ws_nw_flat_backdrop_enabled()) return 1;
    if (g_ws_bd_phase_mode) return psx_ws_prim_in_backdrop();
    const int native_w = g_wide_w - 2 * g_wide_off;
    if (native_w <= 0 || psx_ws_prim_is_tagged()) return 0;
    const int base = g_wide_cur_base;
    // The primitive must lie within the 4:3 area widened by the threshold. With base 0, native
    // width 320 and threshold 8, -8 to 328 passes and -9 fails.
    return (minx >= base - g_ws_bd_phase_thresh && maxx <= base + native_w + g_ws_bd_phase_thresh) ? 1 : 0;
}

namespace {

void set_x_uniforms(GLuint prog, float xoff, float xhalf, float xscale, float xcenter) {
    // glUniform calls act on the program in use, so it has to be selected first.
    g.UseProgram(prog);
    if (prog == s_geo_prog) {
        g.Uniform1f(u.geo_xoff, xoff);
        g.Uniform1f(u.geo_xhalf, xhalf);
        g.Uniform1f(u.geo_xscale, xscale);
        g.Uniform1f(u.geo_xcenter, xcenter);
    } else if (prog == s_tri_prog) {
        g.Uniform1f(u.tri_xoff, xoff);
        g.Uniform1f(u.tri_xhalf, xhalf);
        g.Uniform1f(u.tri_xscale, xscale);
        g.Uniform1f(u.tri_xcenter, xcenter);
    } else {
        g.Uniform1f(u.tex_xoff, xoff);
        g.Uniform1f(u.tex_xhalf, xhalf);
        g.Uniform1f(u.tex_xscale, xscale);
        g.Uniform1f(u.tex_xcenter, xcenter);
    }
}

}  // namespace

// Repeats a draw into the wide surface through the callback, then puts back the uniforms,
// framebuffer, viewport and scissor of the VRAM target, which following draws rely on. The
// callback gets its program already selected and must not depend on the VRAM target being bound.
void wide_mirror(float minx, float maxx, int gate, int untextured, GLuint prog, void (*draw)(void*), void* ctx) {
    if (!g_wide_cur || s_wide_suppress || s_ws_ablate == 1) return;
    const double t0 = gl_perf_now_ms();
    const int base = g_wide_cur_base, native_w = g_wide_w - 2 * g_wide_off;
    if (s_wide_fast && native_w > 0) {
        // In fast mode a draw wholly inside the middle can be skipped, since wide_blit_center
        // supplies those pixels later. The right edge is exclusive: with base 0 and native width
        // 320, a maxx of 319.5 rounds up to 320 and is still drawn.
        const bool inside = int(std::floor(minx)) >= base && int(std::ceil(maxx)) < base + native_w;
        // A stretched primitive reaches the margins even if its original extent doesn't, so it
        // can't be skipped.
        const bool may_skip = untextured ? !g_ws_bd_stretch_on : gate == 0;
        if (inside && may_skip) return;
    }
    const int S = s_scale;
    if (s_ws_ablate != 3) g.BindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    // Only the vertical limits of the drawing area are kept. Its horizontal limits would cut off
    // the margins. Both ends are inclusive, so rows 0 to 239 give a height of 240.
    const int top = std::max(s_area_y1, 0), bottom = std::min(s_area_y2, 511);
    glScissor(0, top * S, g_wide_w * S, std::max(0, bottom - top + 1) * S);
    float xscale = 1.0f, xcenter = 0.0f;
    if (gate && g_ws_bd_stretch_on && native_w > 0) {
        // A positive percentage overrides the automatic factor: 125 gives 1.25, while 0 with width
        // 428 over 320 gives 1.3375.
        xscale = g_ws_bd_stretch_pct > 0 ? float(g_ws_bd_stretch_pct) / 100.0f : float(g_wide_w) / float(native_w);
        // Gate 2 makes the scale negative. It uses the edge percentage when that is set, otherwise
        // the factor just computed.
        if (gate == 2) xscale = -(g_ws_tex_edge_pct > 0 ? float(g_ws_tex_edge_pct) / 100.0f : xscale);
        // The centre is in VRAM coordinates: base 320 with native width 320 gives 480.
        xcenter = float(base) + float(native_w) * 0.5f;
    }
    s_bd_prims_frame++;
    // A gated draw whose factor comes out as exactly 1 is not counted as stretched.
    if (xscale != 1.0f) s_bd_applied_frame++;
    // A blending draw reads the surface it draws into.
    if (s_dst_mode >= 0)
        dst_snapshot(s_ws_ablate != 3 ? g_wide_cur : s_hr_fbo, s_ws_ablate != 3 ? g_wide_w * S : 1024 * S, 512 * S, 0,
                     top * S, g_wide_w * S - 1, (bottom + 1) * S - 1);
    // The offset moves the base to the left edge of the middle: 54 - 320 = -266 takes x 320 to 54.
    // The half width is that of the surface.
    set_x_uniforms(prog, float(g_wide_off - base), float(g_wide_w) / 2.0f, xscale, xcenter);
    gl_perf_mirror_begin();
    if (s_ws_ablate != 2) draw(ctx);
    gl_perf_mirror_end();
    // These are the values for the 1024-wide VRAM target, and uniforms persist in the program
    // until set again.
    set_x_uniforms(prog, 0.0f, 512.0f, 1.0f, 0.0f);
    if (s_ws_ablate != 3) g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    // An inverted drawing area gives a negative size, which glScissor rejects, so it becomes 0.
    glScissor(s_area_x1 * S, s_area_y1 * S, std::max(0, (s_area_x2 - s_area_x1 + 1) * S),
              std::max(0, (s_area_y2 - s_area_y1 + 1) * S));
    gl_perf_add_wide_ms(gl_perf_now_ms() - t0);
}

// Fills the given rows across the whole surface, margins included. Positions are already surface
// coordinates, so no offset is applied. A semi value below 0 draws opaque; otherwise the
// destination is snapshotted first for the blend.
void wide_flat_rect_direct(int y, int h, const float col[4], int semi) {
    if (s_ws_ablate == 1 || !g_wide_cur) return;
    const int S = s_scale;
    g.BindFramebuffer(GL_FRAMEBUFFER, g_wide_cur);
    glViewport(0, 0, g_wide_w * S, 512 * S);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    mask_stencil(s_mask_set);
    set_x_uniforms(s_geo_prog, 0.0f, float(g_wide_w) / 2.0f, 1.0f, 0.0f);
    g.Uniform1i(u.geo_blend, semi);
    if (semi >= 0) {
        // Only the rectangle's rows: the snapshot turns the scissor on.
        dst_snapshot(g_wide_cur, g_wide_w * S, 512 * S, 0, y * S, g_wide_w * S - 1, (y + h) * S - 1);
        // Cuts the band to the surface: y -10 with h 20 leaves rows 0 to 10.
        glScissor(0, std::max(y, 0) * S, g_wide_w * S, std::max(0, std::min(y + h, 512) - std::max(y, 0)) * S);
    }
    const float W = float(g_wide_w), Y0 = float(y), Y1 = float(y + h);
    float v[36];
    const float pos[6][2] = {{0, Y0}, {W, Y0}, {0, Y1}, {W, Y0}, {0, Y1}, {W, Y1}};
    for (int i = 0; i < 6; i++) {
        // Each vertex takes six floats, x, y and four colour components, so six vertices fill the
        // 36.
        v[i * 6] = pos[i][0];
        v[i * 6 + 1] = pos[i][1];
        for (int k = 0; k < 4; k++) v[i * 6 + 2 + k] = col[k];
    }
    g.BindVertexArray(s_geo_vao);
    g.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    s_counters.draws++;
    g.Uniform1i(u.geo_blend, -1);
    set_x_uniforms(s_geo_prog, 0.0f, 512.0f, 1.0f, 0.0f);
    hr_end();
}

namespace {

// Here y and h are native rows, while x0 and x1 are already scaled pixels. Rows are clamped to the
// surface, and an empty range does nothing.
void wide_clear_rows(GLuint fbo, int y, int h, uint16_t c, int x0, int x1) {
    const int S = s_scale;
    const int r0 = std::clamp(y * S, 0, 512 * S), r1 = std::clamp((y + h) * S, 0, 512 * S);
    if (r1 <= r0 || x1 <= x0) return;
    g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // glClear ignores the viewport but obeys the scissor, which is what limits it to these rows
    // and columns.
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, r0, x1 - x0, r1 - r0);
    // The colour holds five bits per channel with red lowest, and bit 15 goes to both alpha and
    // stencil. 0x801F gives full red, alpha 1 and stencil 1.
    glClearColor(float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f, float((c >> 10) & 31) / 31.0f,
                 (c & 0x8000) ? 1.0f : 0.0f);
    glClearStencil((c & 0x8000) ? 1 : 0);
    // glClear obeys the stencil write mask, so all bits are enabled first.
    glStencilMask(255);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Reads rows of a surface as 0xFFRRGGBB into out (row stride pitch bytes).
int wide_read(int index, int base_x, uint32_t* out, size_t pitch, int row0, int rows) {
    // Queued work must reach the targets before the middle is copied and read, or the result would
    // miss the latest draws.
    flush_tex_batch();
    flush_cpu_upload();
    wide_blit_center(index, base_x);
    glFinish();
    const int w = g_wide_w * s_scale;
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[index]);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    GLint old_align = 4, old_len = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &old_align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &old_len);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Row length counts pixels, so the byte pitch is divided by 4. The caller's pack state is
    // saved above and restored after the read.
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(pitch / 4));
    glReadPixels(0, row0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, out);
    glPixelStorei(GL_PACK_ALIGNMENT, old_align);
    glPixelStorei(GL_PACK_ROW_LENGTH, old_len);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int r = 0; r < rows; r++) {
        uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<unsigned char*>(out) + size_t(r) * pitch);
        // The surface's alpha can carry the mask bit, so it is overwritten to make each pixel
        // opaque.
        for (int c = 0; c < w; c++) row[c] |= 0xFF000000u;
    }
    return w * rows;
}

}  // namespace

extern "C" {

// The software renderer is configured too when it is the only one working or runs alongside.
// Surfaces are freed only when the width changes, because their storage depends on it; a new
// offset keeps them and their contents.
void glb_wide_configure(int wide_w, int offset) {
    if (!s_raster_ok || s_cpu_auth_dual) sw_wide_configure(wide_w, offset);
    if (!s_raster_ok) return;
    flush_tex_batch();
    if (wide_w <= 0) {
        wide_free_all();
        g_wide_w = g_wide_off = 0;
        return;
    }
    if (wide_w != g_wide_w) wide_free_all();
    g_wide_w = wide_w;
    g_wide_off = offset;
}

void glb_wide_set_target(int base_x) {
    if (!s_raster_ok || s_cpu_auth_dual) sw_wide_set_target(base_x);
    if (!s_raster_ok) {
        g_wide_cur = 0;
        return;
    }
    // Queued draws belong to the previous surface and must be issued before the target changes.
    flush_batches();
    gl_perf_count_wide_set();
    // This can be 0 when no surface is available, and mirroring then stays off for this base.
    g_wide_cur = wide_fbo_for(base_x);
    g_wide_cur_base = base_x;
}

// Deselects the surface without freeing it, so its contents remain for display and later reuse.
void glb_wide_disable_target(void) {
    if (!s_raster_ok || s_cpu_auth_dual) sw_wide_disable_target();
    if (s_raster_ok) flush_batches();
    g_wide_cur = 0;
}

void glb_wide_clear(int base_x, int y, int h, uint16_t color) {
    if (!s_raster_ok || s_cpu_auth_dual) sw_wide_clear(base_x, y, h, color);
    if (!s_raster_ok || s_ws_ablate == 1) return;
    flush_tex_batch();
    // Creates the surface if this base has none yet.
    const GLuint fbo = wide_fbo_for(base_x);
    if (!fbo) return;
    wide_clear_rows(fbo, y, h, color, 0, g_wide_w * s_scale);
}

// Bit 0 of sides selects the left margin and bit 1 the right. At width 428, offset 54 and scale 2,
// these are columns 0 to 108 and 748 to 856.
void glb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
    if (!s_raster_ok || s_cpu_auth_dual) sw_wide_clear_margins(base_x, y, h, color, sides);
    if (!s_raster_ok || s_ws_ablate == 1 || g_wide_off < 1) return;
    flush_batches();
    const GLuint fbo = wide_fbo_for(base_x);
    if (!fbo) return;
    const int S = s_scale, width = g_wide_w * S, margin = g_wide_off * S;
    // Margins that meet or overlap leave no middle area, so nothing is cleared.
    if (2 * margin >= width) return;
    if (sides & 1) wide_clear_rows(fbo, y, h, color, 0, margin);
    if (sides & 2) wide_clear_rows(fbo, y, h, color, width - margin, width);
}

// Returns the number of pixels written, or 0 on failure. It looks the surface up without creating
// one, so a base never drawn to yields 0.
int glb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h) {
    if (!s_raster_ok) return sw_render_wide_display(out, pitch, base_x, disp_y, disp_h);
    if (!s_ctx || g_wide_w <= 0 || !out) return 0;
    const int idx = wide_index_of(base_x);
    if (idx < 0) return 0;
    const int S = s_scale, w = g_wide_w * S;
    // The caller's rows must hold the whole surface width.
    if (int64_t(pitch) < int64_t(4) * w) return 0;
    const int row0 = std::max(disp_y * S, 0);
    // Trims rows past the bottom of the surface: disp_y 400 with disp_h 240 at scale 1 leaves 112.
    const int rows = std::min(disp_h * S, 512 * S - row0);
    if (rows <= 0) return 0;
    return wide_read(idx, base_x, out, size_t(pitch), row0, rows);
}

int glb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x) {
    if (!s_raster_ok) return sw_wide_dump_full(out, cap_pixels, ow, oh, base_x);
    if (!s_ctx || g_wide_w <= 0 || !out) return 0;
    const int idx = wide_index_of(base_x);
    if (idx < 0) return 0;
    const int S = s_scale, w = g_wide_w * S;
    int rows = 512 * S;
    // Keeps only whole rows that fit: a cap of 100000 at width 428 gives 233. A cap of 0 or less
    // means no limit.
    if (cap_pixels > 0 && int64_t(cap_pixels) < int64_t(w) * rows) rows = cap_pixels / w;
    if (rows <= 0) return 0;
    if (ow) *ow = w;
    if (oh) *oh = rows;
    return wide_read(idx, base_x, out, size_t(w) * 4, 0, rows);
}

void gl_renderer_set_wide_fast(int on) { s_wide_fast = on ? 1 : 0; }
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }

int gl_renderer_set_ws_ablate(int mode) {
    // An unknown mode turns ablation off, and the return value tells the caller which mode is in
    // effect.
    s_ws_ablate = (mode >= 0 && mode <= 3) ? mode : 0;
    return s_ws_ablate;
}
int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }

}  // extern "C"
