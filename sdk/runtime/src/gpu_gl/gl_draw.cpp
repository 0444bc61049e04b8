// The OpenGL renderer table: drawing into the hi-res VRAM target with
// batches, the console's blend modes, the mask bit in alpha and stencil,
// fills, copies, and the software twin that keeps its state current.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <array>
#include <vector>

#include "gl_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/gpu/gpu_line.h"
#include "brevian/gpu/gpu_uv.h"

// Turns the console's drawing commands into OpenGL batches on the scaled VRAM target. Each drawing
// slot first goes through TWIN, which runs the software renderer alone or alongside, and then adds
// vertices to the flat, line or textured batch. Adding to one kind flushes the other two, so at
// most one holds work and drawing order is kept. The mask flags and drawing area are read when a
// batch is drawn, so their setters flush first; blend mode, filter and texture window are compared
// as a primitive joins. Fills, copies and readbacks flush everything before touching the target.
int s_mask_set, s_mask_check;
// Set when draws skip the stencil because check-mask is off; glb_set_mask_bits rebuilds it from
// the colour target before it is needed again.
int s_stencil_stale;
// Both corners are inclusive, so the default covers the full 1024 x 512.
int s_area_x1, s_area_y1, s_area_x2 = 1023, s_area_y2 = 511;

void flush_flat_tris();

namespace {

int s_semi_en, s_semi_mode;
int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128, s_mod_raw;
int s_tex_filter;
// Meant for a single triangle: the triangle slots clear both flags through end_triangle, so the
// corners or depths must be set again before the next one.
int s_pc_valid;
float s_pc_x[3], s_pc_y[3];
int s_pq_valid;
float s_pq[3];

// Six floats per vertex: x, y and four colour values.
float s_fb[kBatchVerts * 6];
int s_fb_n;
// -2 marks an empty batch, apart from -1 for opaque and 0 to 3 for the blend modes.
int s_fb_semi = -2, s_fb_mask;
float s_fb_minx, s_fb_maxx, s_fb_miny, s_fb_maxy;
// The triangles of a semi-transparent flat batch: every pixel of one draw
// reads the target as it was before the draw, so a batch holds only
// triangles that do not share pixels.
struct TriBox {
    int x0, y0, x1, y1;
    float x[3], y[3];
};
std::vector<TriBox> s_fb_tris, s_tb_tris;
constexpr size_t kSemiBatchTris = 256;

// Twenty floats per vertex; textured_triangle fills them in the order the vertex layout expects.
float s_tb[kBatchVerts * 20];
int s_tb_n;
int s_tb_semi = -2, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_tri, s_tb_blends;
int s_tb_depths;  // bit d: a primitive of texel depth d
int s_tb_twin[4];
float s_tb_minx, s_tb_maxx, s_tb_miny, s_tb_maxy;

// Intermediate buffer for glb_render_display_hires, with its capacity in pixels. It grows on
// demand and is released by gl_draw_free_buffers.
uint32_t* s_hires_buf;
size_t s_hires_cap;

// The line batch: quads of the lines' runs, all with one set-mask flag and
// one blend mode.
std::vector<float> s_lb;
int s_lb_mask, s_lb_semi = -1;
float s_lb_minx, s_lb_maxx, s_lb_miny, s_lb_maxy;
// Six vertices for each of 16384 quads. It is tested before a line is added, so the last line may
// run past it; the vector grows as needed.
constexpr size_t kLineVertsMax = 6 * 16384;
void draw_line_points();
void flush_line_batch();

void end_triangle() {
    s_pc_valid = 0;
    s_pq_valid = 0;
}
// Runs the software twin when it is authoritative; true when the GPU must
// draw as well.
#define TWIN(call)                  \
    do {                            \
        if (!s_raster_ok) {         \
            call;                   \
            end_triangle();         \
            return;                 \
        }                           \
        if (s_cpu_auth_dual) call;  \
    } while (0)


TriBox tri_box(const float* xs, const float* ys) {
    TriBox b;
    // One pixel of margin on each side makes the test cautious: corners at x 10, 15 and 20.5 give
    // the range 9 to 22. A needless split costs a draw, a missed overlap would blend wrongly.
    b.x0 = int(std::floor(std::min({xs[0], xs[1], xs[2]}))) - 1;
    b.x1 = int(std::ceil(std::max({xs[0], xs[1], xs[2]}))) + 1;
    b.y0 = int(std::floor(std::min({ys[0], ys[1], ys[2]}))) - 1;
    b.y1 = int(std::ceil(std::max({ys[0], ys[1], ys[2]}))) + 1;
    for (int i = 0; i < 3; i++) {
        b.x[i] = xs[i];
        b.y[i] = ys[i];
    }
    return b;
}

// Two triangles with a common edge and their third corners strictly on
// opposite sides of it: the edge rule gives them no common pixel (the
// halves of a quad or a rectangle).
bool halves_of_quad(const TriBox& a, const TriBox& b) {
    int shared_a[2], shared_b[2], n = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            if (a.x[i] == b.x[j] && a.y[i] == b.y[j] && n < 2) {
                shared_a[n] = i;
                shared_b[n] = j;
                n++;
            }
    if (n != 2) return false;
    const int oa = 3 - shared_a[0] - shared_a[1], ob = 3 - shared_b[0] - shared_b[1];
    const double px = a.x[shared_a[0]], py = a.y[shared_a[0]];
    const double ex = a.x[shared_a[1]] - px, ey = a.y[shared_a[1]] - py;
    // The sign of each cross product tells on which side of the shared edge the third corner lies.
    // A zero means a triangle without area, and the pair is then refused.
    const double sa = ex * (a.y[oa] - py) - ey * (a.x[oa] - px);
    const double sb = ex * (b.y[ob] - py) - ey * (b.x[ob] - px);
    return (sa > 0 && sb < 0) || (sa < 0 && sb > 0);
}

// Whether a semi-transparent triangle may join a pending batch holding the
// triangles tris.
bool semi_tri_fits(const std::vector<TriBox>& tris, const TriBox& t) {
    // Each new triangle is tested against the whole list, so the cap bounds that work.
    if (tris.size() >= kSemiBatchTris) return false;
    for (size_t i = 0; i < tris.size(); i++) {
        const TriBox& o = tris[i];
        if (t.x0 > o.x1 || t.x1 < o.x0 || t.y0 > o.y1 || t.y1 < o.y0) continue;
        // Just the last triangle is tried as a partner, because the two halves of a quad arrive
        // one after the other.
        if (i + 1 == tris.size() && halves_of_quad(o, t)) continue;
        return false;
    }
    return true;
}

// Counts the primitive and reports the area it may touch, cut to the drawing area, before its
// batch is drawn. Later uploads, copies and packs therefore know of the write while the vertices
// are still waiting.
void mark_prim_dirty(const float* xs, const float* ys, int n, int textured) {
    gl_perf_count_prim(textured);
    float x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < n; i++) {
        x0 = std::min(x0, xs[i]);
        x1 = std::max(x1, xs[i]);
        y0 = std::min(y0, ys[i]);
        y1 = std::max(y1, ys[i]);
    }
    int ix0 = int(std::floor(x0)), iy0 = int(std::floor(y0)), ix1 = int(std::ceil(x1)), iy1 = int(std::ceil(y1));
    // The bounds come from the whole-number corners, but the precise ones are drawn and may reach
    // slightly further right or down.
    if (s_pc_valid && n == 3) {
        ix1 += 1;
        iy1 += 1;
    }
    ix0 = std::max(ix0, s_area_x1);
    iy0 = std::max(iy0, s_area_y1);
    ix1 = std::min(ix1, s_area_x2);
    iy1 = std::min(iy1, s_area_y2);
    coh_record(GL_COH_DRAW, ix0, iy0, ix1, iy1);
    mark_gpu_write(ix0, iy0, ix1, iy1);
}

// Has the callback form wide_mirror takes, so the same vertices can be drawn again there. ctx
// points to two ints, the primitive type and the vertex count.
void draw_arrays_cb(void* ctx) {
    const int* p = static_cast<const int*>(ctx);
    glDrawArrays(GLenum(p[0]), 0, p[1]);
    s_counters.draws++;
}

// An untextured triangle into the flat batch.
void geometry(const float* xs, const float* ys, const float (*cols)[4], int n, int semi) {
    // Earlier textured work and uploads go first, since this triangle must land on top of them.
    flush_tex_batch();
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, n, 0);
    const bool precise = n == 3 && s_pc_valid;
    flush_line_batch();
    // The precise corners replace the whole-number ones just for the vertices; the dirty area
    // above was taken from the latter.
    const float px[3] = {precise ? s_pc_x[0] : xs[0], precise ? s_pc_x[1] : xs[1], precise ? s_pc_x[2] : xs[2]};
    const float py[3] = {precise ? s_pc_y[0] : ys[0], precise ? s_pc_y[1] : ys[1], precise ? s_pc_y[2] : ys[2]};
    // Blend mode and set-mask are fixed for a whole draw, so a change in either starts a new
    // batch.
    if (s_fb_n && (s_fb_semi != semi || s_fb_mask != s_mask_set)) flush_flat_batch();
    // The count grows in threes, so the largest batch is 8190 vertices: at 8187 one more triangle
    // fits, at 8190 the batch is drawn first.
    if (s_fb_n >= 8188) flush_flat_batch();
    TriBox box{};
    // Only the copy path needs the overlap test: its shader reads a snapshot taken before the draw
    // and would miss an earlier triangle of the same batch.
    if (semi >= 0 && !s_fb_fetch) {
        box = tri_box(px, py);
        if (s_fb_n && !semi_tri_fits(s_fb_tris, box)) flush_flat_batch();
    }
    if (!s_fb_n) {
        // Inverted bounds, so the first vertex sets all four. They later size the snapshot and the
        // mirror range.
        s_fb_minx = s_fb_miny = 1e9f;
        s_fb_maxx = s_fb_maxy = -1e9f;
        s_fb_tris.clear();
    }
    if (semi >= 0 && !s_fb_fetch) s_fb_tris.push_back(box);
    s_fb_semi = semi;
    s_fb_mask = s_mask_set;
    for (int i = 0; i < 3; i++) {
        float* v = &s_fb[size_t(s_fb_n++) * 6];
        v[0] = px[i];
        v[1] = py[i];
        std::memcpy(v + 2, cols[i], sizeof(float) * 4);
        s_fb_minx = std::min(s_fb_minx, v[0]);
        s_fb_maxx = std::max(s_fb_maxx, v[0]);
        s_fb_miny = std::min(s_fb_miny, v[1]);
        s_fb_maxy = std::max(s_fb_maxy, v[1]);
    }
}

void color15(uint16_t c, float out[4]) {
    // Widens five bits to eight by shifting, with the low three left at zero: 31 becomes 248 /
    // 255. Bit 15 of c is ignored; alpha carries the mask bit and comes from set-mask.
    out[0] = float((c & 31) << 3) / 255.0f;
    out[1] = float(((c >> 5) & 31) << 3) / 255.0f;
    out[2] = float(((c >> 10) & 31) << 3) / 255.0f;
    out[3] = s_mask_set ? 1.0f : 0.0f;
}

int semi_now() { return s_semi_en ? s_semi_mode : -1; }

void tri_flat(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c0, uint16_t c1, uint16_t c2) {
    const float xs[3] = {float(x0), float(x1), float(x2)}, ys[3] = {float(y0), float(y1), float(y2)};
    float cols[3][4];
    color15(c0, cols[0]);
    color15(c1, cols[1]);
    color15(c2, cols[2]);
    geometry(xs, ys, cols, 3, semi_now());
}

bool rects_meet(int ax0, int ay0, int ax1, int ay1, const DirtyRect& r) { return rect_hits(r, ax0, ay0, ax1, ay1); }

// Textures are read from the raw texture, which lags behind the hi-res target where s_pack_dirty
// is set. If the page or the palette touches that area, it is packed before the primitive is
// added.
void flush_pack_if_sampling(int px, int py, int depth, int cx, int cy) {
    if (!s_pack_dirty.set) return;
    // A page is 256 texels wide, but four 4-bit or two 8-bit texels share one VRAM pixel, giving
    // 64, 128 or 256 pixels.
    const int pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    bool hit = rects_meet(px, py, std::min(px + pw - 1, 1023), std::min(py + 255, 511), s_pack_dirty);
    if (!hit && depth < 2) {
        // The palette is one row of 16 or 256 entries; 15-bit texels use none.
        const int n = depth == 0 ? 16 : 256;
        hit = rects_meet(cx, cy, std::min(cx + n - 1, 1023), cy, s_pack_dirty);
    }
    if (hit) {
        // Waiting draws have to reach the target first, or the pack would miss them.
        flush_batches();
        pack_flush();
    }
}

struct TexVert {
    float x, y, u, v;
    float r, g, b;
};

// One textured triangle into the batch. semi: -1 opaque, else the mode.
// tri: a triangle drawn by the rasteriser's edge rule (rectangles keep the
// plain path, whose texels step one per pixel).
void textured_triangle(const TexVert* vt, uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw, int semi,
                       const PsxUvLimits& lim, int tri) {
    gl_perf_count_prim(1);
    flush_cpu_upload();
    // Bits 0 to 3 count steps of 64 pixels, bit 4 picks the lower half of VRAM and bits 7 and 8
    // give the depth: 0x9F means x 960, y 256, depth 1.
    const int px = (texpage & 15) * 64, py = (texpage & 16) * 16;
    int depth = (texpage >> 7) & 3;
    // Depth code 3 is handled as 15-bit, like code 2.
    if (depth == 3) depth = 2;
    flush_pack_if_sampling(px, py, depth, clut_x, clut_y);
    float xs[3], ys[3];
    for (int i = 0; i < 3; i++) {
        xs[i] = vt[i].x;
        ys[i] = vt[i].y;
    }
    mark_prim_dirty(xs, ys, 3, 1);
    flush_flat_batch();
    // Each primitive carries its blend mode; a batch holds one mode only on
    // the copy path, where its snapshot is taken for that mode's draw.
    const int key = s_fb_fetch ? 0 : semi;
    const int gate = bd_prim_gate(int(std::floor(std::min({xs[0], xs[1], xs[2]}))),
                                  int(std::ceil(std::max({xs[0], xs[1], xs[2]}))), 0);
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    const bool precise = s_pc_valid;
    // Primitives that must not share a draw with one they overlap: on the
    // copy path blending ones (each reads the snapshot taken before the
    // draw), and under check-mask without set-mask all of them (texels with
    // bit 15 mask their pixels, but the stencil takes that bit in a second
    // pass after the whole draw).
    const bool apart = (semi >= 0 && !s_fb_fetch) || (s_mask_check && !s_mask_set);
    TriBox box{};
    if (apart) {
        float bx[3], by[3];
        for (int i = 0; i < 3; i++) {
            bx[i] = precise ? s_pc_x[i] : vt[i].x;
            by[i] = precise ? s_pc_y[i] : vt[i].y;
        }
        box = tri_box(bx, by);
    }
    if (s_tb_n) {
        // Finds the first difference that keeps the primitive out of the batch. The number goes to
        // the flush statistics: 0 overlap, 1 blend mode or triangle against rectangle, 2 set-mask,
        // 3 filter, 4 gate, 5 texture window; 6 below means the batch is full.
        int reason = -1;
        if (s_tb_semi != key) reason = 1;
        else if (s_tb_mask != s_mask_set) reason = 2;
        else if (s_tb_filter != s_tex_filter) reason = 3;
        else if (s_tb_gate != gate) reason = 4;
        else if (std::memcmp(s_tb_twin, twin, sizeof twin)) reason = 5;
        else if (s_tb_tri != tri) reason = 1;
        else if (apart && !semi_tri_fits(s_tb_tris, box)) reason = 0;
        if (reason >= 0) {
            gl_perf_count_flush(reason);
            flush_tex_batch();
        }
    }
    // Same limit as the flat batch: 8187 vertices still take one more triangle.
    if (s_tb_n > 8187) {
        gl_perf_count_flush(6);
        flush_tex_batch();
    }
    // The first primitive fixes the state that later ones are compared with.
    if (!s_tb_n) {
        s_tb_semi = key;
        s_tb_mask = s_mask_set;
        s_tb_filter = s_tex_filter;
        s_tb_gate = gate;
        s_tb_tri = tri;
        std::memcpy(s_tb_twin, twin, sizeof twin);
        s_tb_minx = s_tb_miny = 1e9f;
        s_tb_maxx = s_tb_maxy = -1e9f;
        s_tb_tris.clear();
        s_tb_blends = 0;
        s_tb_depths = 0;
    }
    // One blending primitive is enough to make the whole batch use the blending program.
    if (semi >= 0) s_tb_blends = 1;
    s_tb_depths |= 1 << depth;
    if (apart) s_tb_tris.push_back(box);
    for (int i = 0; i < 3; i++) {
        float* v = &s_tb[size_t(s_tb_n++) * 20];
        v[0] = precise ? s_pc_x[i] : vt[i].x;
        v[1] = precise ? s_pc_y[i] : vt[i].y;
        v[2] = vt[i].u;
        v[3] = vt[i].v;
        v[4] = vt[i].r;
        v[5] = vt[i].g;
        v[6] = vt[i].b;
        v[7] = 1.0f;
        // Page, palette, depth and coordinate limits travel with each vertex, so primitives with
        // different textures can share a draw.
        v[8] = float(px);
        v[9] = float(py);
        v[10] = float(clut_x);
        v[11] = float(clut_y);
        v[12] = float(depth);
        v[13] = float(raw);
        v[14] = float(lim.u_lo);
        v[15] = float(lim.v_lo);
        v[16] = float(lim.u_hi);
        v[17] = float(lim.v_hi);
        // Shifted by one so that 0 can mean opaque: mode 2 is stored as 3.
        v[18] = semi >= 0 ? float(semi + 1) : 0.0f;
        v[19] = s_pq_valid ? s_pq[i] : 0.0f;
        s_tb_minx = std::min(s_tb_minx, v[0]);
        s_tb_maxx = std::max(s_tb_maxx, v[0]);
        s_tb_miny = std::min(s_tb_miny, v[1]);
        s_tb_maxy = std::max(s_tb_maxy, v[1]);
    }
}

void textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x, uint16_t clut_y,
                   uint16_t texpage) {
    if (w <= 0 || h <= 0) return;
    // The limits must be taken before the next call, which changes the coordinates in place.
    const PsxUvLimits lim = psx_uv_rect_limits(u0, v0, u1, v1);
    psx_uv_rect_mirror_offset(&u0, &v0, &u1, &v1);
    const float r = float(s_mod_r) / 255.0f, gg = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
    const float X0 = float(x), Y0 = float(y), X1 = float(x + w), Y1 = float(y + h);
    const TexVert a[3] = {{X0, Y0, float(u0), float(v0), r, gg, b},
                          {X1, Y0, float(u1), float(v0), r, gg, b},
                          {X0, Y1, float(u0), float(v1), r, gg, b}};
    const TexVert c[3] = {{X1, Y0, float(u1), float(v0), r, gg, b},
                          {X0, Y1, float(u0), float(v1), r, gg, b},
                          {X1, Y1, float(u1), float(v1), r, gg, b}};
    const int semi = semi_now();
    // The two halves share the diagonal from top right to bottom left, so on the copy path
    // halves_of_quad lets them stay in one batch.
    textured_triangle(a, clut_x, clut_y, texpage, s_mod_raw, semi, lim, 0);
    textured_triangle(c, clut_x, clut_y, texpage, s_mod_raw, semi, lim, 0);
}

// Draw passes of a textured batch (semi -1 opaque, else the mode, blended
// in the shader): the texels, then, under check-mask, the stencil of the
// texels with bit 15 (the mask bit they wrote).
void tex_batch_draw_passes(int n, int s) {
    (void)s;
    int args[2] = {GL_TRIANGLES, n};
    // Fixed-function blending stays off because the shader computes the mix itself; its mode was
    // already set by dst_begin.
    glDisable(GL_BLEND);
    mask_stencil(s_tb_mask);
    g.Uniform1i(u.tex_semipass, 0);
    draw_arrays_cb(args);
    if (s_mask_check) {
        // Colour writes are off, so this pass changes the stencil alone. The first pass has
        // already written the colours.
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        mask_stencil(1);
        g.Uniform1i(u.tex_semipass, 2);
        draw_arrays_cb(args);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
}

// Carries the batch's arguments through the untyped pointer of passes_cb, which both the main draw
// and wide_mirror use.
struct PassCtx {
    int n, s;
};
void passes_cb(void* ctx) {
    const PassCtx* p = static_cast<const PassCtx*>(ctx);
    tex_batch_draw_passes(p->n, p->s);
}

// Recreates the mask stencil of a target from its colours. The target is copied to the scratch
// texture first, because a shader must not sample a texture attached to the framebuffer it draws
// into.
void rebuild_target_stencil(GLuint fbo, int w, int h) {
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    // A blit is clipped by the scissor, so a rectangle left over from earlier would copy just part
    // of the target.
    glDisable(GL_SCISSOR_TEST);
    g.BlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_BLEND);
    glClearStencil(0);
    glStencilMask(255);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_STENCIL_TEST);
    // After the clear to 0, each fragment the program lets through writes a 1.
    glStencilFunc(GL_ALWAYS, 1, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    glStencilMask(1);
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    g.UseProgram(s_stencil_prog);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g.Uniform1i(u.stencil_src, 0);
    // The three vertices come without any buffer; the program has to derive their positions
    // itself.
    g.BindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    s_counters.draws++;
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(GL_STENCIL_TEST);
    g.BindVertexArray(0);
    g.UseProgram(0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

}  // namespace

void hr_begin() {
    const int S = s_scale;
    g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // The area is inclusive and in native pixels: 0 to 319 at scale 2 is 640 wide. An inverted
    // area becomes size 0, since glScissor rejects negative sizes.
    glScissor(s_area_x1 * S, s_area_y1 * S, std::max(0, (s_area_x2 - s_area_x1 + 1) * S),
              std::max(0, (s_area_y2 - s_area_y1 + 1) * S));
}

void hr_end() {
    glDisable(GL_BLEND);
    g.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    g.UseProgram(0);
    g.BindVertexArray(0);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

int s_dst_mode = -1;

// Copies the inclusive rectangle into the scratch texture and leaves fbo bound for drawing with
// that texture on unit 1. With framebuffer fetch, or when clipping leaves nothing, the copy is
// skipped but the bindings are still made.
void dst_snapshot(GLuint fbo, int tw, int th, int x0, int y0, int x1, int y1) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min({x1, tw - 1, 1024 * s_scale - 1});
    y1 = std::min({y1, th - 1, 512 * s_scale - 1});
    if (!s_fb_fetch && x0 <= x1 && y0 <= y1) {
        g.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        // Blit ends are exclusive, hence the + 1. Source and destination positions are equal, so
        // the shader can look up its own pixel position.
        g.BlitFramebuffer(x0, y0, x1 + 1, y1 + 1, x0, y0, x1 + 1, y1 + 1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        s_counters.dst_copies++;
    }
    g.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The copy switched the scissor off; the draw that follows relies on it to stay inside the
    // drawing area.
    glEnable(GL_SCISSOR_TEST);
    g.ActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
    g.ActiveTexture(GL_TEXTURE0);
}

// Sets the program's blend mode for a draw covering native (x0, y0)-(x1, y1)
// into the VRAM target and, when it blends, snapshots that area (within the
// drawing area) for the shader.
void dst_begin(int semi, GLuint prog, GLint loc, float x0, float y0, float x1, float y1) {
    // Remembered so dst_end knows whether the uniform has to be put back.
    s_dst_mode = semi;
    g.UseProgram(prog);
    g.Uniform1i(loc, semi);
    if (semi < 0) return;
    const int S = s_scale;
    // The snapshot reaches one pixel past the bounds, to cover rounding at the edges, and is cut
    // to the drawing area because nothing outside it can be drawn.
    const int ax0 = std::max(int(std::floor(x0)) - 1, s_area_x1), ax1 = std::min(int(std::ceil(x1)) + 1, s_area_x2);
    const int ay0 = std::max(int(std::floor(y0)) - 1, s_area_y1), ay1 = std::min(int(std::ceil(y1)) + 1, s_area_y2);
    // Turns inclusive native bounds into inclusive target bounds: a right side of 9 at scale 2
    // becomes 19.
    dst_snapshot(s_hr_fbo, 1024 * S, 512 * S, ax0 * S, ay0 * S, (ax1 + 1) * S - 1, (ay1 + 1) * S - 1);
}

void dst_end(GLuint prog, GLint loc) {
    if (s_dst_mode >= 0) {
        // Puts the program back to opaque, so a later draw with it does not inherit this mode.
        g.UseProgram(prog);
        g.Uniform1i(loc, -1);
    }
    s_dst_mode = -1;
}

// Sets up the stencil for one draw. write_value says whether pixels that pass also become masked.
// Callers choose it per pass, while s_mask_check is read here, at draw time.
void mask_stencil(int write_value) {
    // Without check-mask nothing reads the stencil: leave it (the draw's
    // alpha carries the mask bit) and rebuild it when check-mask turns on.
    if (!s_mask_check) {
        glDisable(GL_STENCIL_TEST);
        s_stencil_stale = 1;
        return;
    }
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_EQUAL, 0, 1);
    // The reference is 0 for the test, so GL_REPLACE would store 0. Inverting the single writable
    // bit turns 0 into 1, and a pixel already at 1 fails the test and is not flipped back.
    glStencilOp(GL_KEEP, GL_KEEP, write_value ? GL_INVERT : GL_KEEP);
}

namespace {

// Draws the line batch's quads (in the batch's blend mode) and empties it.
void draw_line_points() {
    if (s_lb.empty()) return;
    const int semi = s_lb_semi;
    const int n = int(s_lb.size() / 6);
    hr_begin();
    glDisable(GL_BLEND);
    mask_stencil(s_lb_mask);
    // The stored bounds name the last pixel, so 1 is added to reach its far edge.
    dst_begin(semi, s_geo_prog, u.geo_blend, s_lb_minx, s_lb_miny, s_lb_maxx + 1.0f, s_lb_maxy + 1.0f);
    g.BindVertexArray(s_geo_vao);
    g.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * s_lb.size()), s_lb.data(), GL_STREAM_DRAW);
    int args[2] = {GL_TRIANGLES, n};
    draw_arrays_cb(args);
    wide_mirror(s_lb_minx, s_lb_maxx + 1.0f, 0, 1, s_geo_prog, draw_arrays_cb, args);
    dst_end(s_geo_prog, u.geo_blend);
    hr_end();
    // Keeps the vector's memory for the next lines.
    s_lb.clear();
}

void flush_line_batch() { draw_line_points(); }

}  // namespace

// Draws both untextured kinds. Their order does not matter, since geometry and line_points each
// empty the other's batch before adding.
void flush_flat_batch() {
    flush_line_batch();
    flush_flat_tris();
}

void flush_flat_tris() {
    if (!s_fb_n) return;
    const int n = s_fb_n;
    // Emptied before drawing, so a flush reached from inside this one finds nothing to do. The
    // vertices stay in s_fb until they are uploaded below.
    s_fb_n = 0;
    const int semi = s_fb_semi;
    s_fb_semi = -2;
    s_counters.flushes[7]++;
    s_fb_tris.clear();
    hr_begin();
    glDisable(GL_BLEND);
    mask_stencil(s_fb_mask);
    use_tri_program(semi >= 0);
    g.UseProgram(s_tri_prog);
    dst_begin(semi, s_tri_prog, u.tri_blend, s_fb_minx, s_fb_miny, s_fb_maxx, s_fb_maxy);
    g.BindVertexArray(s_geo_vao);
    g.BindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    g.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * 6 * size_t(n)), s_fb, GL_STREAM_DRAW);
    int args[2] = {GL_TRIANGLES, n};
    // The wide mirror repeats this draw from the same buffer, so it must run before dst_end and
    // hr_end undo the setup.
    draw_arrays_cb(args);
    wide_mirror(s_fb_minx, s_fb_maxx, 0, 1, s_tri_prog, draw_arrays_cb, args);
    dst_end(s_tri_prog, u.tri_blend);
    hr_end();
}

void flush_tex_batch() {
    if (!s_tb_n) return;
    const double t0 = gl_perf_now_ms();
    const int n = s_tb_n;
    s_tb_n = 0;
    // The shader blends each primitive in its own mode; on the copy path the
    // batch's one mode (its key) asks for the snapshot.
    const int semi = s_tb_blends ? (s_fb_fetch ? 0 : s_tb_semi) : -1;
    s_tb_semi = -2;
    gl_perf_count_batch();
    hr_begin();
    // One depth picks a program made for it; a mix, such as bits 1 and 4 together, picks 3.
    const int depth = s_tb_depths == 1 ? 0 : s_tb_depths == 2 ? 1 : s_tb_depths == 4 ? 2 : 3;
    const GLuint prog = use_tex_program(s_tb_tri, s_tb_filter, depth, s_tb_twin[0] || s_tb_twin[1], s_tb_blends);
    g.ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_raw_tex);
    g.Uniform4i(u.tex_twin, s_tb_twin[0], s_tb_twin[1], s_tb_twin[2], s_tb_twin[3]);
    g.Uniform1i(u.tex_maskset, s_tb_mask);
    dst_begin(semi, prog, u.tex_blend, s_tb_minx, s_tb_miny, s_tb_maxx, s_tb_maxy);
    g.BindVertexArray(s_tex_vao);
    g.BindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    g.BufferData(GL_ARRAY_BUFFER, GLsizeiptr(sizeof(float) * 20 * size_t(n)), s_tb, GL_STREAM_DRAW);
    PassCtx pc{n, semi};
    passes_cb(&pc);
    wide_mirror(s_tb_minx, s_tb_maxx, s_tb_gate, 0, prog, passes_cb, &pc);
    dst_end(prog, u.tex_blend);
    hr_end();
    // This is CPU time spent issuing the batch, mirror draw included, not the time the GPU takes.
    gl_perf_add_flush_ms(gl_perf_now_ms() - t0);
}

void flush_batches() {
    flush_flat_batch();
    flush_tex_batch();
}

// Drops waiting vertices without drawing them, so callers that still want them must flush first.
void draw_state_reset() {
    s_fb_n = s_tb_n = 0;
    s_lb.clear();
    s_fb_semi = s_tb_semi = -2;
    s_stencil_stale = 0;
}

// ---- table slots ----

extern "C" {

void glb_init(uint16_t* vram) {
    // The software renderer and this one share the same VRAM array.
    s_vram = vram;
    sw_renderer_init(vram);
}

void glb_set_scale(int scale) {
    // Records just the wish, limited to 1 to 4; s_scale does not change here. The software twin
    // stays at native size.
    s_req_scale = std::clamp(scale, 1, 4);
    sw_renderer_set_scale(1);
}

int glb_scale(void) { return s_scale; }

void glb_set_texture_filter(int bilinear) {
    sw_set_texture_filter(bilinear);
    s_tex_filter = bilinear ? 1 : 0;
}

int glb_texture_filter(void) { return s_tex_filter; }

void glb_set_semi_transparency(int e, int m) {
    sw_set_semi_transparency(e, m);
    // Needs no flush, because a waiting batch keeps its own mode and the next primitive is
    // compared with it.
    s_semi_en = e ? 1 : 0;
    s_semi_mode = m & 3;
}

void glb_set_mask_bits(int set, int check) {
    sw_set_mask_bits(set, check);
    set = set ? 1 : 0;
    check = check ? 1 : 0;
    // Waiting primitives must be drawn under the old flags, since mask_stencil looks at
    // s_mask_check when the batch is drawn.
    if (s_raster_ok && (set != s_mask_set || check != s_mask_check)) flush_batches();
    // When check-mask turns on, the stencil must match the picture: waiting uploads go in first,
    // then the main target and each existing wide target are rebuilt if draws skipped the stencil
    // meanwhile.
    if (check && !s_mask_check && s_raster_ok) {
        flush_cpu_upload();
        if (s_stencil_stale) {
            rebuild_target_stencil(s_hr_fbo, 1024 * s_scale, 512 * s_scale);
            for (int i = 0; i < 4; i++)
                if (s_wide_fbo[i]) rebuild_target_stencil(s_wide_fbo[i], g_wide_w * s_scale, 512 * s_scale);
            s_stencil_stale = 0;
        }
    }
    s_mask_set = set;
    s_mask_check = check;
}

void glb_set_texture_window(uint32_t raw) {
    sw_set_texture_window(raw);
    // Four fields of five bits: raw 0xC63 gives masks 3 and 3, x offset 3 and y offset 0.
    s_tw_mask_x = int(raw & 31);
    s_tw_mask_y = int((raw >> 5) & 31);
    s_tw_off_x = int((raw >> 10) & 31);
    s_tw_off_y = int((raw >> 15) & 31);
}

void glb_set_color_modulation(int r, int gg, int b, int raw) {
    sw_set_color_modulation(r, gg, b, raw);
    s_mod_r = r;
    s_mod_g = gg;
    s_mod_b = b;
    s_mod_raw = raw ? 1 : 0;
}

void glb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    sw_set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
    s_pc_valid = enabled ? 1 : 0;
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    for (int i = 0; i < 3; i++) {
        // The input is 16.16 fixed point: 98304 becomes 1.5.
        s_pc_x[i] = float(xs[i]) / 65536.0f;
        s_pc_y[i] = float(ys[i]) / 65536.0f;
    }
}

void glb_set_perspective_triangle(int enabled, float q0, float q1, float q2) {
    sw_set_perspective_triangle(enabled, q0, q1, q2);
    // Perspective needs three positive values; a single zero or negative one returns the triangle
    // to plain mapping.
    s_pq_valid = enabled && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
}

void glb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    TWIN(sw_fill_rect(x, y, w, h, c));
    if (w <= 0 || h <= 0) return;
    flush_batches();
    flush_cpu_upload();
    const int S = s_scale;
    g.BindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    // Alpha 0 clears the mask bit, and the stencil is cleared in the same call to agree with it.
    // The fill ignores the drawing area and check-mask, as the scissor holds the filled piece and
    // a clear skips the stencil test.
    glClearColor(float(c & 31) / 31.0f, float((c >> 5) & 31) / 31.0f, float((c >> 10) & 31) / 31.0f, 0.0f);
    glClearStencil(0);
    // glClear respects the stencil write mask, so it is opened fully before the clear.
    glStencilMask(255);
    DirtyRect seg[4];
    // A fill that crosses the right or bottom edge continues on the opposite side, giving up to
    // four pieces.
    const int n = wrap_pieces(x, y, w, h, seg);
    for (int i = 0; i < n; i++) {
        const DirtyRect& r = seg[i];
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        rect_add(s_pack_dirty, r.x0, r.y0, r.x1, r.y1);
        // When the twin did not run, the CPU copy is now out of date here and has to be fetched
        // before it is read.
        if (!s_cpu_auth_dual) rect_add(s_cpu_dirty, r.x0, r.y0, r.x1, r.y1);
        tiles_mark(r.x0, r.y0, r.x1, r.y1);
    }
    glDisable(GL_SCISSOR_TEST);
    g.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!s_cpu_auth_dual) s_gpu_dirty = 1;
    coh_record(GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    TWIN(sw_copy_rect(sx, sy, dx, dy, w, h));
    if (w <= 0 || h <= 0) return;
    flush_batches();
    flush_cpu_upload();
    // Copies wrap at the VRAM edges like the console's: split the copy where
    // the source or the destination crosses an edge, so every piece is
    // contiguous on both sides.
    w = std::min(w, 1024);
    h = std::min(h, 512);
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    int cols[4] = {0}, ncols = 0, rows[4] = {0}, nrows = 0;
    cols[ncols++] = 0;
    if (sx + w > 1024) cols[ncols++] = 1024 - sx;
    // Adds the destination's cut unless the source's falls at the same place. With sx 1000, dx
    // 1020 and w 100 the cuts are 24 and 4, and after sorting the widths are 4, 20 and 76.
    if (dx + w > 1024 && 1024 - dx != (ncols > 1 ? cols[1] : -1)) cols[ncols++] = 1024 - dx;
    std::sort(cols, cols + ncols);
    cols[ncols] = w;
    rows[nrows++] = 0;
    if (sy + h > 512) rows[nrows++] = 512 - sy;
    if (dy + h > 512 && 512 - dy != (nrows > 1 ? rows[1] : -1)) rows[nrows++] = 512 - dy;
    std::sort(rows, rows + nrows);
    rows[nrows] = h;
    struct Piece {
        int sx, sy, dx, dy, w, h;
    };
    // At most three columns by three rows.
    Piece pieces[9];
    int np = 0;
    for (int i = 0; i < ncols; i++)
        for (int j = 0; j < nrows; j++) {
            const int pw = cols[i + 1] - cols[i], ph = rows[j + 1] - rows[j];
            if (pw <= 0 || ph <= 0) continue;
            pieces[np++] = Piece{(sx + cols[i]) & 1023, (sy + rows[j]) & 511, (dx + cols[i]) & 1023,
                                 (dy + rows[j]) & 511, pw, ph};
        }
    const int S = s_scale;
    // Every source piece is saved to the scratch texture before any destination is written, so
    // overlapping areas, and pieces overlapping one another, still read the old pixels.
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    g.BindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
    glDisable(GL_SCISSOR_TEST);
    for (int i = 0; i < np; i++) {
        const Piece& p = pieces[i];
        g.BlitFramebuffer(p.sx * S, p.sy * S, (p.sx + p.w) * S, (p.sy + p.h) * S, p.sx * S, p.sy * S,
                          (p.sx + p.w) * S, (p.sy + p.h) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    hr_blit_begin(s_scratch_tex, 1, s_mask_set);
    for (int i = 0; i < np; i++) {
        const Piece& p = pieces[i];
        glScissor(p.dx * S, p.dy * S, p.w * S, p.h * S);
        // Added to a destination position this gives the source position, in target pixels: sx
        // 100, dx 300 at scale 2 is -400.
        g.Uniform2i(u.blit_src_off, S * (p.sx - p.dx), S * (p.sy - p.dy));
        for (int pass = 1; pass <= 2; pass++) {
            // The second pass marks the pixels it draws as masked; the first does so only under
            // set-mask.
            const int wv = pass == 2 ? 1 : s_mask_set;
            if (s_mask_check) {
                glStencilFunc(GL_EQUAL, 0, 1);
                glStencilOp(GL_KEEP, GL_KEEP, wv ? GL_INVERT : GL_KEEP);
            } else {
                // Without check-mask every pixel is written, and GL_REPLACE stores wv as its new
                // mask bit.
                glStencilFunc(GL_ALWAYS, wv, 1);
                glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            }
            g.Uniform1i(u.blit_stp_pass, pass);
            blit_quad(p.dx, p.dy, p.dx + p.w, p.dy + p.h);
        }
    }
    hr_end();
    for (int i = 0; i < np; i++) {
        const Piece& p = pieces[i];
        const int x1 = p.dx + p.w - 1, y1 = p.dy + p.h - 1;
        rect_add(s_pack_dirty, p.dx, p.dy, x1, y1);
        if (!s_cpu_auth_dual) rect_add(s_cpu_dirty, p.dx, p.dy, x1, y1);
        coh_record(GL_COH_COPY_SRC, p.sx, p.sy, p.sx + p.w - 1, p.sy + p.h - 1);
        coh_record(GL_COH_COPY, p.dx, p.dy, x1, y1);
        tiles_mark(p.dx, p.dy, x1, y1);
    }
    if (!s_cpu_auth_dual) s_gpu_dirty = 1;
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    TWIN(sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c));
    tri_flat(x0, y0, x1, y1, x2, y2, c, c, c);
    end_triangle();
}

void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    TWIN(sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2));
    tri_flat(x0, y0, x1, y1, x2, y2, c0, c1, c2);
    end_triangle();
}

void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    TWIN(sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage));
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    // Computed from the coordinates as given, because the next call adjusts us and vs in place.
    const PsxUvLimits lim = psx_uv_tri_limits(xs, ys, us, vs);
    psx_uv_tri_mirror_offset(xs, ys, us, vs);
    const float r = float(s_mod_r) / 255.0f, gg = float(s_mod_g) / 255.0f, b = float(s_mod_b) / 255.0f;
    TexVert vt[3];
    for (int i = 0; i < 3; i++) vt[i] = TexVert{float(xs[i]), float(ys[i]), float(us[i]), float(vs[i]), r, gg, b};
    textured_triangle(vt, clut_x, clut_y, texpage, s_mod_raw, semi_now(), lim, 1);
    end_triangle();
}

void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    TWIN(sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                          texpage, raw));
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    int us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    const PsxUvLimits lim = psx_uv_tri_limits(xs, ys, us, vs);
    psx_uv_tri_mirror_offset(xs, ys, us, vs);
    TexVert vt[3];
    // Colours hold red in the low byte: 0x00FF8040 gives red 64, green 128 and blue 255, each
    // divided by 255.
    for (int i = 0; i < 3; i++)
        vt[i] = TexVert{float(xs[i]), float(ys[i]), float(us[i]), float(vs[i]), float(cs[i] & 0xFF) / 255.0f,
                        float((cs[i] >> 8) & 0xFF) / 255.0f, float((cs[i] >> 16) & 0xFF) / 255.0f};
    textured_triangle(vt, clut_x, clut_y, texpage, raw ? 1 : 0, semi_now(), lim, 1);
    end_triangle();
}

void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    TWIN(sw_draw_flat_rect(x, y, w, h, c));
    if (w <= 0 || h <= 0) return;
    // A rectangle spanning the whole native width, such as a screen fade, is also drawn over the
    // wide surface's full width. With a wide width of 428 and an offset of 54 the native width is
    // 320.
    if (g_wide_cur && 2 * g_wide_off < g_wide_w) {
        const int native_w = g_wide_w - 2 * g_wide_off;
        if (x <= g_wide_cur_base && x + w >= g_wide_cur_base + native_w) {
            s_wide_suppress = 1;
            tri_flat(x, y, x + w, y, x, y + h, c, c, c);
            tri_flat(x + w, y, x, y + h, x + w, y + h, c, c, c);
            // Must happen while s_wide_suppress is set, because wide_mirror is called from the
            // flush and not when the triangles are added.
            flush_flat_batch();
            s_wide_suppress = 0;
            float col[4];
            color15(c, col);
            wide_flat_rect_direct(y, h, col, semi_now());
            return;
        }
    }
    tri_flat(x, y, x + w, y, x, y + h, c, c, c);
    tri_flat(x + w, y, x, y + h, x + w, y + h, c, c, c);
}

void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    TWIN(sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage));
    // The end coordinates are exclusive, so texels step one per pixel: u 32 with w 16 runs to 48
    // at the right edge.
    textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    TWIN(sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage));
    textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

// A line from (x0, y0) to (x1, y1), both ends included: the pixels of the
// software rasteriser's walk, colours stepping from c0 to c1 as it steps
// them, as runs of one colour in a row or a column, one quad each. Lines
// gather in the line batch (one draw keeps their order), blending ones only
// where the shader reads the back pixel from the target; on the copy path a
// blending line reads a snapshot and is drawn at once.
void line_points(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    const int lim = 1 << 20;  // the software rasteriser's coordinate bound
    // Lines beyond the bound are dropped whole, not clipped.
    if (std::abs(x0) > lim || std::abs(y0) > lim || std::abs(x1) > lim || std::abs(y1) > lim) return;
    flush_tex_batch();
    flush_cpu_upload();
    // The far side is one past the last pixel, so even a single-point line has a size of 1 x 1.
    const float bx[2] = {float(std::min(x0, x1)), float(std::max(x0, x1) + 1)};
    const float by[2] = {float(std::min(y0, y1)), float(std::max(y0, y1) + 1)};
    mark_prim_dirty(bx, by, 2, 0);
    const int semi = semi_now();
    // Empties just the triangles; flush_flat_batch would also draw the waiting lines and end their
    // batch.
    flush_flat_tris();
    if ((semi >= 0 && !s_fb_fetch) || (!s_lb.empty() && (s_lb_mask != s_mask_set || s_lb_semi != semi)) ||
        s_lb.size() >= kLineVertsMax * 6)
        flush_line_batch();
    if (s_lb.empty()) {
        s_lb_minx = s_lb_miny = 1e9f;
        s_lb_maxx = s_lb_maxy = -1e9f;
    }
    s_lb_mask = s_mask_set;
    s_lb_semi = semi;
    s_lb_minx = std::min(s_lb_minx, bx[0]);
    // Takes off the 1 added above, since the batch bounds name the last pixel.
    s_lb_maxx = std::max(s_lb_maxx, bx[1] - 1.0f);
    s_lb_miny = std::min(s_lb_miny, by[0]);
    s_lb_maxy = std::max(s_lb_maxy, by[1] - 1.0f);
    psx_shaded_line_runs(x0, y0, c0, x1, y1, c1, [](int rx0, int ry0, int rx1, int ry1, uint16_t c) {
        float col[4];
        color15(c, col);
        // Run ends are inclusive: columns 3 to 5 become a quad from 3 to 6.
        const float X0 = float(rx0), Y0 = float(ry0), X1 = float(rx1 + 1), Y1 = float(ry1 + 1);
        const float corner[6][2] = {{X0, Y0}, {X1, Y0}, {X0, Y1}, {X1, Y0}, {X0, Y1}, {X1, Y1}};
        for (const auto& p : corner) {
            const float v[6] = {p[0], p[1], col[0], col[1], col[2], col[3]};
            s_lb.insert(s_lb.end(), v, v + 6);
        }
    });
    if (semi >= 0 && !s_fb_fetch) flush_line_batch();
}

void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) {
    TWIN(sw_draw_line(x0, y0, x1, y1, c));
    line_points(x0, y0, c, x1, y1, c);
}

void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    TWIN(sw_draw_shaded_line(x0, y0, c0, x1, y1, c1));
    line_points(x0, y0, c0, x1, y1, c1);
}

int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    const int S = s_scale;
    // At scale 1 there is nothing finer to read, so the software path serves the request once
    // ensure_cpu has brought its VRAM up to date.
    if (!s_raster_ok || !s_ctx || S <= 1) {
        ensure_cpu();
        return sw_render_display_hires(out, pitch, x, y, w, h);
    }
    if (w <= 0 || h <= 0 || !out) return 0;
    const int64_t W = int64_t(w) * S, H = int64_t(h) * S;
    // The scaled sides must fit an int, and pitch, in bytes, must hold a full row of 4-byte
    // pixels.
    if (W >= (int64_t(1) << 31) || H >= (int64_t(1) << 31) || int64_t(pitch) < 4 * W) return 0;
    flush_batches();
    flush_cpu_upload();
    glFinish();
    const int tw = 1024 * S, th = 512 * S;
    // Wraps any start into the target, negative ones too: x -8 at scale 2 gives -16 and then 2032
    // of 2048.
    const int x0 = int((int64_t(x) * S) % tw + tw) % tw, y0 = int((int64_t(y) * S) % th + th) % th;
    // GL_PACK_ROW_LENGTH counts whole pixels, so a pitch not divisible by 4 cannot be read into
    // directly; such rows pass through s_hires_buf.
    const bool direct = pitch % 4 == 0;
    uint32_t* dst = out;
    size_t row_px = size_t(pitch / 4);
    if (!direct) {
        const size_t need = size_t(W) * size_t(H);
        if (need > s_hires_cap) {
            void* p = std::realloc(s_hires_buf, need * 4);
            // A failed realloc leaves the old block valid, so the buffer and its capacity are kept
            // as they were.
            if (!p) return 0;
            s_hires_buf = static_cast<uint32_t*>(p);
            s_hires_cap = need;
        }
        dst = s_hires_buf;
        row_px = size_t(W);
    }
    GLint old_align = 4, old_len = 0;
    glGetIntegerv(GL_PACK_ALIGNMENT, &old_align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &old_len);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, GLint(row_px));
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Up to four pieces where the rectangle passes the target's edges.
    const int w1 = int(std::min<int64_t>(W, tw - x0)), h1 = int(std::min<int64_t>(H, th - y0));
    // Each entry is the target position, the output position and the length. With 2048 columns, x0
    // 1948 and W 640 the pieces are 100 columns from 1948 and 540 from 0, the latter placed at
    // output column 100.
    const int xs[2][3] = {{x0, 0, w1}, {0, w1, int(W) - w1}};
    const int ys[2][3] = {{y0, 0, h1}, {0, h1, int(H) - h1}};
    for (const auto& cx : xs)
        for (const auto& cy : ys) {
            if (cx[2] <= 0 || cy[2] <= 0) continue;
            glReadPixels(cx[0], cy[0], cx[2], cy[2], GL_BGRA, GL_UNSIGNED_BYTE,
                         dst + size_t(cy[1]) * row_px + size_t(cx[1]));
        }
    g.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, old_align);
    glPixelStorei(GL_PACK_ROW_LENGTH, old_len);
    for (int64_t r = 0; r < H; r++) {
        uint32_t* row = dst + size_t(r) * row_px;
        // Alpha in the target holds the mask bit, so it is replaced by full opacity for display.
        for (int64_t c = 0; c < W; c++) row[c] |= 0xFF000000u;
        if (!direct) std::memcpy(reinterpret_cast<unsigned char*>(out) + size_t(r) * size_t(pitch), row, size_t(W) * 4);
    }
    return int(W * H);
}

void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    sw_set_draw_area(x1, y1, x2, y2);
    // hr_begin and dst_begin read the area when a batch is drawn, so waiting primitives go out
    // under the old one.
    if (s_raster_ok) flush_batches();
    s_area_x1 = x1;
    s_area_y1 = y1;
    s_area_x2 = x2;
    s_area_y2 = y2;
}

void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2) { sw_get_draw_area(x1, y1, x2, y2); }

void glb_set_draw_offset(int x, int y) {
    // Only the software twin takes the offset; the slots here draw at the coordinates they are
    // given.
    sw_set_draw_offset(x, y);
    if (s_raster_ok) flush_batches();
}

}  // extern "C"

// Clears the pointer and capacity as well, so a later readback allocates afresh.
void gl_draw_free_buffers() {
    std::free(s_hires_buf);
    s_hires_buf = nullptr;
    s_hires_cap = 0;
}
