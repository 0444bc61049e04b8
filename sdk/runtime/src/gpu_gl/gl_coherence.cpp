// The two copies of VRAM: the CPU array of the GPU core and the GPU target.
// CPU writes reach the GPU through a queue of at most 16 rectangles; GPU
// drawing is read back lazily, only where the CPU needs it, through the
// native 16-bit mirror; present tiles record what changed.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gl_internal.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/core_observers.h"

// While set, the CPU array is the authority: mark_gpu_write leaves s_gpu_dirty and s_cpu_dirty
// alone, and ensure_cpu reads nothing back.
int s_cpu_auth_dual;
// Pending CPU-to-GPU rectangles, of which the first s_up_nrects entries count. Both corners are
// inclusive, as in the other DirtyRect values here. They hold positions, not pixels; the pixels
// are fetched from s_vram at flush time.
DirtyRect s_up_rects[kUpMax];
int s_up_nrects;
// Set when the GPU holds drawing that the CPU array lacks. It can be set while s_cpu_dirty is
// empty, and ensure_cpu then reads all of VRAM.
int s_gpu_dirty;
// Three bounding boxes: drawing to read back into the CPU array, scaled pixels to pack into the
// 16-bit mirror, and the 24-bit display area whose uploads were held back.
DirtyRect s_cpu_dirty, s_pack_dirty, s_d24_skip_fb;
// One bit per 16x16 tile: 32 words for the 512 lines, 64 bits for the 1024 columns. Pixel (40, 20)
// is bit 2 of word 1.
uint64_t s_present_dirty[32];
int s_force_present_remaining;
// The 24-bit state seen by the last depth24_upload_policy call; comparing it with the current
// state is how a mode change is detected.
int s_depth24_skip_up;
uint64_t s_probe_dirty_marks;

// Grows one box around everything added, gaps included: (0,0)-(15,15) plus (100,0)-(115,15)
// becomes (0,0)-(115,15). Users of the box must therefore cope with pixels that did not change.
void rect_add(DirtyRect& r, int x0, int y0, int x1, int y1) {
    if (!r.set) {
        r = DirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    r.x0 = std::min(r.x0, x0);
    r.y0 = std::min(r.y0, y0);
    r.x1 = std::max(r.x1, x1);
    r.y1 = std::max(r.y1, y1);
}

namespace {

// Bits for the tile columns x0 to x1, both inclusive. For x0 = 20 and x1 = 50 the columns are 1 to
// 3: hi is 0xF, and removing bit 0 leaves 0xE. Column 63 is handled apart because a shift by 64 is
// undefined. Inputs must already lie in 0 to 1023.
uint64_t tile_mask(int x0, int x1) {
    const int a = x0 / 16, b = x1 / 16;
    const uint64_t hi = b >= 63 ? ~0ull : ((1ull << (b + 1)) - 1);
    return hi & ~((1ull << a) - 1);
}

// Clamps in place, which moves an off-range rectangle onto the edge tile instead of rejecting it.
// False means the corners are still reversed after clamping. mark_gpu_write and
// gl_renderer_present_rect_dirty clip beforehand for that reason.
bool clamp_tiles(int& x0, int& y0, int& x1, int& y1) {
    x0 = std::clamp(x0, 0, 1023);
    x1 = std::clamp(x1, 0, 1023);
    y0 = std::clamp(y0, 0, 511);
    y1 = std::clamp(y1, 0, 511);
    return x0 <= x1 && y0 <= y1;
}

bool perf_diag() {
    static const int on = psx_env_on("PSX_RUNTIME_PERF_DIAG") ? 1 : 0;
    return on;
}

bool readback_skipped() { return s_cpu_auth_dual || core_netplay_active(); }

}  // namespace

void tiles_mark(int x0, int y0, int x1, int y1) {
    if (!clamp_tiles(x0, y0, x1, y1)) return;
    const uint64_t m = tile_mask(x0, x1);
    for (int ty = y0 / 16; ty <= y1 / 16; ty++) s_present_dirty[ty] |= m;
}

// Works on whole tiles: clearing columns 0 to 7 also drops the mark for a change in columns 8 to
// 15.
void tiles_clear(int x0, int y0, int x1, int y1) {
    if (!clamp_tiles(x0, y0, x1, y1)) return;
    const uint64_t m = tile_mask(x0, x1);
    for (int ty = y0 / 16; ty <= y1 / 16; ty++) s_present_dirty[ty] &= ~m;
}

bool tiles_any(int x0, int y0, int x1, int y1) {
    if (!clamp_tiles(x0, y0, x1, y1)) return false;
    const uint64_t m = tile_mask(x0, x1);
    for (int ty = y0 / 16; ty <= y1 / 16; ty++)
        if (s_present_dirty[ty] & m) return true;
    return false;
}

// Records a finished or queued GPU write, corners inclusive. The pack box and the present tiles
// grow in both modes; the readback state grows only while the CPU array is not the authority.
void mark_gpu_write(int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) {
        // Nothing is left after clipping, so no box is added, but the flag still makes the next
        // ensure_cpu run.
        if (!s_cpu_auth_dual) s_gpu_dirty = 1;
        return;
    }
    rect_add(s_pack_dirty, x0, y0, x1, y1);
    if (!s_cpu_auth_dual) {
        rect_add(s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }
    tiles_mark(x0, y0, x1, y1);
    s_probe_dirty_marks++;
}

// Treats the CPU array as the truth for a new context: all of VRAM is queued for upload and no
// readback is owed. The queue is emptied first, so up_add merely appends here and makes no GL
// call.
void coh_reset_for_context() {
    s_up_nrects = 0;
    rect_clear(s_pack_dirty);
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    rect_clear(s_cpu_dirty);
    std::memset(s_present_dirty, 0xFF, sizeof s_present_dirty);
}

// Adds a rectangle with inclusive corners, trying in turn to drop it, let it replace others, merge
// it with a neighbour, or append it. Only the far edges are clamped, so x0 and y0 must already be
// inside VRAM; callers mask or split their coordinates first.
void up_add(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    for (int i = 0; i < s_up_nrects; i++) {
        DirtyRect& r = s_up_rects[i];
        // Already covered by a pending rectangle, which will pick up the new pixels too, because
        // the flush reads the CPU array as it stands then.
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        if (x0 <= r.x0 && x1 >= r.x1 && y0 <= r.y0 && y1 >= r.y1) {
            // The new rectangle replaces every pending one it contains.
            int n = 0;
            for (int j = 0; j < s_up_nrects; j++) {
                const DirtyRect& q = s_up_rects[j];
                if (x0 <= q.x0 && x1 >= q.x1 && y0 <= q.y0 && y1 >= q.y1) continue;
                // Compacting in place works because n never passes j. At least rectangle i drops
                // out, so the append below has room even when the queue was full.
                s_up_rects[n++] = q;
            }
            s_up_nrects = n;
            s_up_rects[s_up_nrects++] = DirtyRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same rows and overlapping or touching columns: the union is itself a rectangle, so
        // merging adds no foreign pixels. The 1 accounts for inclusive edges: columns 0 to 15
        // followed by 16 to 31 become 0 to 31.
        if (r.y0 == y0 && r.y1 == y1 && x1 + 1 >= r.x0 && r.x1 >= x0 - 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (r.x0 == x0 && r.x1 == x1 && y1 + 1 >= r.y0 && r.y1 >= y0 - 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    // A full queue is uploaded when the pipeline is up, which empties it for the append below.
    // Before that no GL work is possible, so everything collapses into one bounding box.
    if (s_up_nrects == kUpMax) {
        if (s_raster_ok) {
            flush_cpu_upload();
        } else {
            DirtyRect box{x0, y0, x1, y1, 1};
            for (int i = 0; i < s_up_nrects; i++) {
                const DirtyRect& r = s_up_rects[i];
                rect_add(box, r.x0, r.y0, r.x1, r.y1);
            }
            s_up_rects[0] = box;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = DirtyRect{x0, y0, x1, y1, 1};
}

// Splits a rectangle that wraps round the VRAM edges into one to four inclusive pieces, or none
// for an empty size. With x = 1000 and w = 50, columns 1000 to 1023 come first, then 0 to 25: 24 +
// 26 = 50. Sizes beyond VRAM are cut to 1024x512 so that no piece covers a pixel twice.
int wrap_pieces(int x, int y, int w, int h, DirtyRect out[4]) {
    if (w <= 0 || h <= 0) return 0;
    x &= 1023;
    y &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    const int xr = std::min(x + w, 1024) - 1, yb = std::min(y + h, 512) - 1;
    const int wx = x + w > 1024 ? x + w - 1025 : -1, wy = y + h > 512 ? y + h - 513 : -1;
    int n = 0;
    out[n++] = DirtyRect{x, y, xr, yb, 1};
    if (wx >= 0) out[n++] = DirtyRect{0, y, wx, yb, 1};
    if (wy >= 0) out[n++] = DirtyRect{x, 0, xr, wy, 1};
    if (wx >= 0 && wy >= 0) out[n++] = DirtyRect{0, 0, wx, wy, 1};
    return n;
}

// The split is needed because up_add clamps at the far edges, which would lose the wrapped part.
void up_add_transfer(int x, int y, int w, int h) {
    DirtyRect p[4];
    const int n = wrap_pieces(x, y, w, h, p);
    for (int i = 0; i < n; i++) up_add(p[i].x0, p[i].y0, p[i].x1, p[i].y1);
}

// Two triangles over (x0, y0)-(x1, y1) from the blit vertex buffer.
void blit_quad(int x0, int y0, int x1, int y1) {
    const float v[12] = {float(x0), float(y0), float(x1), float(y0), float(x0), float(y1),
                         float(x1), float(y0), float(x0), float(y1), float(x1), float(y1)};
    // Relies on hr_blit_begin having bound the blit program and vertex array; only the buffer
    // contents change per quad.
    g.BindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    g.BufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    s_counters.draws++;
}

// Prepares copies into the scaled target. The viewport spans the whole target, so quads are given
// in native VRAM units. The caller still sets the source offset, scissor and stencil function, and
// finishes with hr_end. Stencil writes are limited to bit 0.
void hr_blit_begin(GLuint src, int src_div, int maskset) {
    g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * s_scale, 512 * s_scale);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    g.UseProgram(s_blit_prog);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src);
    g.Uniform1i(u.blit_src_div, src_div);
    g.Uniform1i(u.blit_maskset, maskset);
    g.BindVertexArray(s_blit_vao);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
}

void flush_cpu_upload() {
    if (!s_up_nrects || !s_raster_ok || !s_vram) return;
    // Drawing batched before this point must land first, or it would later cover the newer CPU
    // pixels.
    flush_batches();
    DirtyRect rects[kUpMax];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(DirtyRect) * size_t(n));
    // The queue is emptied before the GL work, working from the local copy; up_add depends on
    // finding room when this returns.
    s_up_nrects = 0;
    (void)perf_diag();
    s_counters.uploads++;
    const int S = s_scale;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < n; i++) {
        const DirtyRect& r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_record(GL_COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        tiles_mark(r.x0, r.y0, r.x1, r.y1);
        for (int yy = 0; yy < h; yy++) {
            const uint16_t* src = s_vram + size_t(r.y0 + yy) * 1024 + size_t(r.x0);
            // Rows are packed w pixels apart in s_conv, which is why the row length is 0 for this
            // upload. A full-VRAM rectangle fills the buffer exactly.
            uint32_t* dst = s_conv + size_t(yy) * size_t(w);
            for (int xx = 0; xx < w; xx++) {
                const uint32_t p = src[xx];
                // Five-bit channels move to the top of their bytes and bit 15 becomes alpha:
                // 0x801F turns into 0xFF0000F8, red 248 with full alpha.
                dst[xx] = ((p & 31) << 3) | (((p >> 5) & 31) << 11) | (((p >> 10) & 31) << 19) |
                          ((p & 0x8000) ? 0xFF000000u : 0u);
            }
        }
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        // The 16-bit mirror takes the original words straight from the CPU array, whose rows are
        // 1024 pixels apart. It is then current for this rectangle without a pack.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    hr_blit_begin(s_up_tex, S, 0);
    g.Uniform2i(u.blit_src_off, 0, 0);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; i++) {
        const DirtyRect& r = rects[i];
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        // GL_REPLACE writes one reference value per draw, so the rectangle is drawn twice: pass 1
        // stores stencil 0 and pass 2 stores 1, with the uniform telling the shader which is
        // running.
        g.Uniform1i(u.blit_stp_pass, 1);
        glStencilFunc(GL_ALWAYS, 0, 1);
        blit_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        g.Uniform1i(u.blit_stp_pass, 2);
        glStencilFunc(GL_ALWAYS, 1, 1);
        blit_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
    }
    hr_end();
}

// Brings the native 16-bit mirror up to date with the scaled target inside the pack box. It does
// not flush batches, so drawing still queued has to be flushed by the caller, as ensure_cpu does.
void pack_flush() {
    if (!s_raster_ok || !s_pack_dirty.set) return;
    const DirtyRect r = s_pack_dirty;
    coh_record(GL_COH_PACK, r.x0, r.y0, r.x1, r.y1);
    rect_clear(s_pack_dirty);
    s_counters.packs++;
    g.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    g.UseProgram(s_pack_prog);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    g.Uniform1i(u.pack_hr, 0);
    g.Uniform1i(u.pack_scale, s_scale);
    g.BindVertexArray(s_empty_vao);
    // The vertex array has no attributes, but a core profile still needs one bound to draw. The
    // scissor confines the three-vertex draw to the dirty box.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    s_counters.draws++;
    g.BindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    g.UseProgram(0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Makes the CPU array current before it is read. It returns at once when no GPU drawing is
// pending, so callers can use it before any access.
void ensure_cpu() {
    if (!s_raster_ok || !s_gpu_dirty) return;
    // In these modes the CPU array must not be overwritten from the GPU, so the debt is cancelled
    // instead of paid.
    if (readback_skipped()) {
        s_gpu_dirty = 0;
        rect_clear(s_cpu_dirty);
        return;
    }
    flush_flat_batch();
    flush_tex_batch();
    // Pending uploads go first because the readback box may span pixels that only the CPU has
    // written; otherwise old GPU values would overwrite them. The pack comes after, so that the
    // mirror holds the result of both.
    flush_cpu_upload();
    pack_flush();
    DirtyRect r = s_cpu_dirty.set ? s_cpu_dirty : DirtyRect{0, 0, 1023, 511, 1};
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    // Reading into client memory waits for the GPU to finish. The row length of 1024 places the
    // box at its own position inside the array.
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + size_t(r.y0) * 1024 + size_t(r.x0));
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_counters.readbacks++;
    s_gpu_dirty = 0;
    rect_clear(s_cpu_dirty);
    coh_record(GL_COH_ENSURE, r.x0, r.y0, r.x1, r.y1);
}

// ---- 24-bit display ----

namespace {

// The display area in VRAM words. A 24-bit pixel takes one and a half 16-bit words, so a width of
// 320 gives (960 + 1) / 2 = 480. The minimums keep the band from being empty.
void band_of_display(int* x0, int* y0, int* bw, int* bh) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    *x0 = int(di.display_x) & 1023;
    *y0 = int(di.display_y) & 511;
    *bw = std::max(8, (int(di.width) * 3 + 1) / 2);
    *bh = std::max(1, int(di.height));
}

}  // namespace

void depth24_mark_scanout_band() {
    if (!gpu_display_is_depth24()) return;
    int x, y, bw, bh;
    band_of_display(&x, &y, &bw, &bh);
    rect_add(s_d24_skip_fb, x, y, std::min(x + bw - 1, 1023), std::min(y + bh, 512) - 1);
}

// Decides whether a transfer is a picture for the 24-bit display. Transfers of at most 256x256 are
// refused outright.
bool depth24_is_fb_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !gpu_display_is_depth24() || (w <= 256 && h <= 256)) return false;
    int bx, by, bw, bh;
    band_of_display(&bx, &by, &bw, &bh);
    const bool hits = x < bx + bw && x + w > bx && y < by + bh && y + h > by;
    if (!hits) return false;
    const bool frame = h >= bh - 8 && h <= bh + 16 && w * 4 >= bw * 3;
    // Besides a nearly full frame, half the band's area is enough. For a 480x240 band, a 480x120
    // strip gives 115200 against 115200 and passes, while 480x64 does not.
    return frame || int64_t(w) * h * 2 >= int64_t(bw) * bh;
}

void invalidate_present_state() {
    std::memset(s_present_dirty, 0xFF, sizeof s_present_dirty);
    s_last_present_path = -1;
    s_force_present_remaining = 8;
    present_forget_hold();
    interp_reset_history();
}

// Acts only when the display switches into or out of 24-bit mode; other calls just store the same
// state again.
void depth24_upload_policy() {
    const int d24 = gpu_display_is_depth24() ? 1 : 0;
    if (d24 && !s_depth24_skip_up) {
        // On entry the CPU array is brought up to date first, then the queue and the held-back box
        // start empty.
        ensure_cpu();
        s_up_nrects = 0;
        rect_clear(s_d24_skip_fb);
    } else if (!d24 && s_depth24_skip_up) {
        if (s_raster_ok && s_d24_skip_fb.set) {
            // On exit the held-back area has old pixels on the GPU, so it is zeroed there. Earlier
            // batches are flushed first so that they cannot land on top of the clear.
            flush_batches();
            const DirtyRect r = s_d24_skip_fb;
            const int S = s_scale;
            glEnable(GL_SCISSOR_TEST);
            g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
            glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
            glClearColor(0, 0, 0, 0);
            glClearStencil(0);
            // glClear obeys the stencil write mask, which hr_blit_begin narrows to bit 0.
            glStencilMask(255);
            glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            g.BindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
            glScissor(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
            const GLuint zero[4] = {0, 0, 0, 0};
            (void)zero;
            glClearColor(0, 0, 0, 0);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_SCISSOR_TEST);
            g.BindFramebuffer(GL_FRAMEBUFFER, 0);
            mark_gpu_write(r.x0, r.y0, r.x1, r.y1);
            rect_clear(s_d24_skip_fb);
        }
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        invalidate_present_state();
    }
    s_depth24_skip_up = d24;
}

// ---- table slots and host entry points ----

extern "C" void glb_vram_write(int x, int y, uint16_t pixel) {
    // The CPU array is written first because uploads read from it. The policy runs before
    // queueing, since entering 24-bit mode empties the queue and would discard this pixel.
    sw_vram_write(x, y, pixel);
    depth24_upload_policy();
    up_add(x & 1023, y & 511, x & 1023, y & 511);
}

extern "C" void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d) {
    sw_vram_transfer_in(x, y, w, h, d);
    depth24_upload_policy();
    coh_record(GL_COH_UPLOAD, x, y, x + w - 1, y + h - 1);
    if (s_depth24_skip_up) {
        if (w >= 1024 && h >= 512) {
            // A transfer of all VRAM is uploaded in full below, so nothing remains held back.
            rect_clear(s_d24_skip_fb);
        } else if (depth24_is_fb_transfer(x, y, w, h)) {
            // Display pictures stay in the CPU array alone; the band is remembered so that leaving
            // 24-bit mode can clear its stale GPU copy.
            depth24_mark_scanout_band();
            return;
        }
    }
    up_add_transfer(x, y, w, h);
}

extern "C" uint16_t glb_vram_read(int x, int y) {
    ensure_cpu();
    return sw_vram_read(x, y);
}

extern "C" void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* d) {
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, d);
}

extern "C" int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

extern "C" void gl_renderer_sync_cpu(void) { ensure_cpu(); }

extern "C" void gl_renderer_flush_cpu_uploads(void) {
    if (!s_raster_ok) return;
    // Needed separately because flush_cpu_upload returns before flushing batches when its queue is
    // empty.
    flush_batches();
    flush_cpu_upload();
}

extern "C" void gl_renderer_set_cpu_auth_dual(int on) {
    s_cpu_auth_dual = on ? 1 : 0;
    if (on) {
        // Drops any owed readback, so that earlier GPU drawing does not overwrite the array that
        // now has authority.
        s_gpu_dirty = 0;
        rect_clear(s_cpu_dirty);
    }
}

extern "C" int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

// Call after the CPU array holds the restored VRAM: it replaces the pending queue with one full
// upload and sends it at once.
extern "C" void gl_renderer_restage_vram_after_savestate(void) {
    if (!s_raster_ok || !s_vram) return;
    s_up_nrects = 0;
    rect_clear(s_d24_skip_fb);
    s_depth24_skip_up = 0;
    up_add(0, 0, 1023, 511);
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        // The state is set directly so that the next policy call sees no mode change and skips its
        // entry steps. Marking the band lets the exit step clear it later.
        s_depth24_skip_up = 1;
        depth24_mark_scanout_band();
    }
    if (s_cpu_auth_dual) {
        s_gpu_dirty = 0;
        rect_clear(s_cpu_dirty);
    }
}

extern "C" void gl_renderer_invalidate_present(void) { invalidate_present_state(); }

// Takes a size and clips without wrapping, then converts to the inclusive corners the tiles use.
// The answer is per tile, so a change just outside the rectangle can also report 1.
extern "C" int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !s_raster_ok) return 0;
    const int x0 = std::max(x, 0), x1 = std::min(x + w, 1024), y0 = std::max(y, 0), y1 = std::min(y + h, 512);
    if (x0 >= x1 || y0 >= y1) return 0;
    return tiles_any(x0, y0, x1 - 1, y1 - 1) ? 1 : 0;
}
