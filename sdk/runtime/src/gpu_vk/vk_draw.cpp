// Drawing through Vulkan: the drawing state, the untextured and textured
// batches in the two mapped vertex buffers, their flushes into the VRAM image
// with semi-transparency and the mask bit, VRAM-to-VRAM copies, and the
// renderer table.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu_line.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/gpu/gpu_uv.h"
#include "vk_internal.h"
#include "brevian/gpu_sw/gpu_sw.h"


namespace vkr {

static const VkShaderStageFlags kVF = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;

// Native pixel rectangles (inclusive) of the primitives in the current
// blended untextured batch. Unless the pass reads the target in
// rasterization order, a blended pass reads the pixels under it from a
// snapshot taken before the pass or with no order among its primitives, so a
// primitive that may touch a pixel of an earlier one starts a new batch (or,
// read by barriers, a new run after a barrier).
// s_semi_cur is the primitive being added: a flush in its middle (the
// vertex buffer full) snapshots it for both batches.
constexpr int kSemiRects = 64;
static DirtyRect s_semi_rects[kSemiRects];
static int s_semi_n;
static DirtyRect s_semi_cur;

// A blended textured batch read in rasterization order mixes the four modes:
// runs of triangles of one mode, drawn in order with the mode pushed before
// each run. A run's first record counts from the batch's first (a sync moves
// a pending batch to the buffer's start).
// Read by barriers instead, the batch also holds blended triangles that
// touch pixels of earlier ones: a run that starts with a barrier begins at
// the first of those (s_tb_written: the pixels of the triangles since the
// last barrier).
struct TexRun {
    uint32_t first, count;
    int semi;
    bool barrier;
};
constexpr int kTexRuns = 512;
static TexRun s_tb_runs[kTexRuns];
static int s_tb_nruns;
static DirtyRect s_tb_written;

static bool rect_meets(const DirtyRect& a, const DirtyRect& b) {
    return a.set && b.set && a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// Inside a pass: blended fragments after it read what the draws before it
// wrote (the render pass's self-dependency).
static void self_barrier(VkCommandBuffer cb) {
    image_barrier(cb, s_vram_img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_INPUT_ATTACHMENT_READ_BIT,
                  VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT,
                  VK_DEPENDENCY_BY_REGION_BIT);
}

// The untextured batch: runs of triangles (kProgGeo) and lines (kProgLine,
// six records each), drawn in order; first counts from the batch's first.
// Read by barriers, a blended batch goes on past a primitive that meets an
// earlier one with a barrier before the run it starts (s_geo_bar_next).
struct GeoRun {
    uint32_t first, count;
    int prog;
    bool barrier;
};
constexpr int kGeoRuns = 256;
static GeoRun s_geo_runs[kGeoRuns];
static int s_geo_nruns;
static bool s_geo_bar_next;

// Before a primitive of the program joins the batch: a full list of runs
// flushes it first.
static void geo_run_room(int prog) {
    if (s_geo_nruns == kGeoRuns && (s_geo_runs[kGeoRuns - 1].prog != prog || s_geo_bar_next)) flush_geometry(kFlushRoom);
}
// The primitive's n records start at the end of the batch.
static void geo_run_add(int prog, uint32_t n) {
    if (!s_vcount) s_geo_bar_next = false;  // a new pass needs no barrier
    if (s_geo_nruns && s_geo_runs[s_geo_nruns - 1].prog == prog && !s_geo_bar_next)
        s_geo_runs[s_geo_nruns - 1].count += n;
    else if (s_geo_nruns < kGeoRuns)
        s_geo_runs[s_geo_nruns++] = GeoRun{s_vcount, n, prog, s_geo_bar_next};
    s_geo_bar_next = false;
}

void draw_reset() {
    s_semi_n = 0;
    s_tb_nruns = 0;
    s_geo_nruns = 0;
    s_geo_bar_next = false;
    rect_clear(&s_tb_written);
    rect_clear(&s_semi_cur);
    rect_clear(&s_tb_bbox);
    s_vbase = s_vcount = s_tbase = s_tcount = 0;
    s_geo_semi = s_tb_semi = -2;
    s_geo_mirror_suppress = false;
    s_pc_valid = s_pq_valid = false;
}

static void col555(uint16_t c, float* o) {
    o[0] = (c & 31) / 31.0f;
    o[1] = ((c >> 5) & 31) / 31.0f;
    o[2] = ((c >> 10) & 31) / 31.0f;
}
static void col888(uint32_t c, float* o) {
    o[0] = (c & 255) / 255.0f;
    o[1] = ((c >> 8) & 255) / 255.0f;
    o[2] = ((c >> 16) & 255) / 255.0f;
}

static void draw_area_scissor(VkCommandBuffer cb) {
    const int x0 = std::max(0, s_da_x1), y0 = std::max(0, s_da_y1);
    const int x1 = std::min(s_da_x2, 1023), y1 = std::min(s_da_y2, 511);
    set_scissor_px(cb, x0, y0, x1 >= x0 ? x1 - x0 + 1 : 0, y1 >= y0 ? y1 - y0 + 1 : 0);
}

static void pack_add_clipped(int x0, int y0, int x1, int y1) {
    x0 = std::max({x0, s_da_x1, 0});
    y0 = std::max({y0, s_da_y1, 0});
    x1 = std::min({x1, s_da_x2, 1023});
    y1 = std::min({y1, s_da_y2, 511});
    rect_add(&s_pack_dirty, x0, y0, x1, y1);
}

// Copies the target pixels of the native rectangle (inclusive, clipped to the
// drawing area) into the scratch image, which the blended passes sample
// when they do not read the target itself; the scratch image is left ready
// for sampling either way.
static void snapshot_under(VkCommandBuffer cb, const DirtyRect& r) {
    if (back_read_input()) {
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
        return;
    }
    const int x0 = std::max({r.x0, s_da_x1, 0}), y0 = std::max({r.y0, s_da_y1, 0});
    const int x1 = std::min({r.x1, s_da_x2, 1023}), y1 = std::min({r.y1, s_da_y2, 511});
    if (r.set && x1 >= x0 && y1 >= y0) {
        vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
        img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        VkImageCopy c{};
        c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        c.srcOffset = c.dstOffset = {x0 * s_scale, y0 * s_scale, 0};
        c.extent = {(uint32_t)((x1 - x0 + 1) * s_scale), (uint32_t)((y1 - y0 + 1) * s_scale), 1};
        vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    }
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// Brings the stencil of the stale pixels back from the mask bits in the
// image's alpha: the pixels go through the scratch image, their stencil is
// cleared and a copy pass that keeps only pixels with the bit sets it. Runs
// before any pass that tests the mask bit, outside a render pass; leaves the
// image as a colour attachment's source for the next pass.
static void stencil_refresh(VkCommandBuffer cb) {
    if (!s_stencil_stale.set) return;
    const DirtyRect r = s_stencil_stale;
    rect_clear(&s_stencil_stale);
    const int x0 = std::max(r.x0, 0), y0 = std::max(r.y0, 0), x1 = std::min(r.x1, 1023), y1 = std::min(r.y1, 511);
    if (x1 < x0 || y1 < y0) return;
    const int w = x1 - x0 + 1, h = y1 - y0 + 1;
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy c{};
    c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.srcOffset = c.dstOffset = {x0 * s_scale, y0 * s_scale, 0};
    c.extent = {(uint32_t)(w * s_scale), (uint32_t)(h * s_scale), 1};
    vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    set_vp_full(cb);
    set_scissor_px(cb, x0, y0, w, h);
    VkClearAttachment ca{};
    ca.aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    ca.clearValue.depthStencil = {0.0f, 0u};
    VkClearRect cr{};
    cr.rect = {{x0 * s_scale, y0 * s_scale}, {(uint32_t)(w * s_scale), (uint32_t)(h * s_scale)}};
    cr.layerCount = 1;
    vkCmdClearAttachments(cb, 1, &ca, 1, &cr);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &s_ds_dst, 0, nullptr);
    if (bind_masked_stencil_only(cb, kProgBlit, 0, 0, 1)) {
        BlitPush bp{};
        bp.shift = px_shift(s_scale);
        bp.stp_pass = 2;  // only pixels with the mask bit
        bp.src_div = 1;
        bp.rect[0] = x0;
        bp.rect[1] = y0;
        bp.rect[2] = x1 + 1;
        bp.rect[3] = y1 + 1;
        vkCmdPushConstants(cb, s_pl_blit, kVF, 0, sizeof bp, &bp);
        cmd_draw(cb, 6, 1, 0, 0);
    }
    vkCmdEndRenderPass(cb);
    s_perf_cur.blits++;
    s_work_pending = true;
}

// Before an untextured primitive covering native pixels x0..x1, y0..y1 joins
// the batch: a blended batch is flushed first when the primitive may meet
// one already in it (or the list is full).
static void geo_semi_end();
static void geo_semi_guard(int x0, int y0, int x1, int y1) {
    geo_semi_end();
    if (s_geo_semi < 0 || s_back_read == kBackOrder) return;
    bool meet = s_semi_n >= kSemiRects;
    for (int i = 0; i < s_semi_n && !meet; ++i) {
        const DirtyRect& r = s_semi_rects[i];
        meet = x0 <= r.x1 && r.x0 <= x1 && y0 <= r.y1 && r.y0 <= y1;
    }
    if (meet && s_back_read == kBackBarrier && s_vcount && s_semi_n < kSemiRects) {
        // The primitive's run starts with a barrier; the list starts again.
        s_geo_bar_next = true;
        s_semi_n = 0;
    } else if (meet) {
        flush_geometry(kFlushOverlap);
        s_semi_n = 0;
    }
    s_semi_cur = DirtyRect{1, x0, y0, x1, y1};
}

// The primitive is in the batch: its rectangle joins the batch's list.
static void geo_semi_end() {
    if (s_semi_cur.set && s_semi_n < kSemiRects) s_semi_rects[s_semi_n++] = s_semi_cur;
    rect_clear(&s_semi_cur);
}

bool ensure_room(uint32_t* base, uint32_t* count, uint32_t cap, uint32_t need, bool textured) {
    if (*base + *count + need > cap) {
        if (textured)
            flush_tex_batch(kFlushRoom);
        else
            flush_geometry(kFlushRoom);
    }
    if (*base + need > cap) vk_gpu_sync_internal();
    return *base + *count + need <= cap;
}

void flush_geometry(int reason) {
    if (!s_vcount || !s_ready) return;
    s_perf_cur.geo_flushes++;
    s_flush_counts[1][reason]++;
    VkCommandBuffer cb = begin_oneshot();
    const uint32_t first = s_vbase, count = s_vcount;
    s_vbase += s_vcount;
    s_vcount = 0;
    GeoRun run_one{0, count, kProgGeo, false};
    const GeoRun* runs = s_geo_nruns ? s_geo_runs : &run_one;
    const int nruns = s_geo_nruns ? s_geo_nruns : 1;
    s_geo_nruns = 0;
    s_geo_bar_next = false;
    DirtyRect under = s_semi_cur;
    for (int i = 0; i < s_semi_n; ++i) {
        const DirtyRect& r = s_semi_rects[i];
        rect_add(&under, r.x0, r.y0, r.x1, r.y1);
    }
    s_semi_n = 0;
    if (!cb) return;
    const int blend = s_geo_semi < 0 ? 0 : s_geo_semi + 1;
    if (s_geo_check) stencil_refresh(cb);
    snapshot_under(cb, blend ? under : DirtyRect{});
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    set_vp_full(cb);
    draw_area_scissor(cb);
    bind_geo_sets(cb);
    // Blending on the console's 5-bit channels happens in the fragment stage.
    const GeoPush gp{px_shift(s_scale), 0.0f, 512.0f, blend};
    vkCmdPushConstants(cb, s_pl_geo, kStagesVGF, 0, sizeof gp, &gp);
    for (int i = 0; i < nruns; ++i) {
        if (runs[i].barrier && i) self_barrier(cb);
        if (bind_masked(cb, runs[i].prog, 0, 0, s_geo_check, s_geo_mask, blend ? kVarBlend : 0))
            draw_geo_run(cb, runs[i].prog, first + runs[i].first, runs[i].count);
    }
    vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0 && !s_geo_mirror_suppress)
        for (int i = 0; i < nruns; ++i)
            wide_mirror_geo(cb, runs[i].prog, first + runs[i].first, runs[i].count, blend, s_geo_check, s_geo_mask);
    s_geo_mirror_suppress = false;
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
    if (s_geo_bbox.set) {
        pack_add_clipped(s_geo_bbox.x0, s_geo_bbox.y0, s_geo_bbox.x1, s_geo_bbox.y1);
        rect_clear(&s_geo_bbox);
    }
    s_gpu_dirty = true;
}

void flush_tex_batch(int reason) {
    if (!s_tcount || !s_ready) return;
    s_perf_cur.tex_flushes++;
    s_flush_counts[0][reason]++;
    VkCommandBuffer cb = begin_oneshot();
    const uint32_t first = s_tbase, count = s_tcount;
    s_tbase += s_tcount;
    s_tcount = 0;
    const DirtyRect under = s_tb_bbox;
    rect_clear(&s_tb_bbox);
    // The runs of modes (one run of the batch's mode unless it mixes them).
    TexRun runs_one{0, count, s_tb_semi, false};
    const TexRun* runs = s_tb_nruns ? s_tb_runs : &runs_one;
    const int nruns = s_tb_nruns ? s_tb_nruns : 1;
    s_tb_nruns = 0;
    rect_clear(&s_tb_written);
    if (!cb) return;
    const int prog = s_tb_tri ? kProgTexTri : kProgTex;
    if (s_tb_check) stencil_refresh(cb);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    snapshot_under(cb, s_tb_semi >= 0 ? under : DirtyRect{});
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    set_vp_full(cb);
    draw_area_scissor(cb);
    bind_tex_sets(cb);
    VkDeviceSize off = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
    TexPush tp{};
    tp.shift = px_shift(s_scale);
    tp.xhalf = 512.0f;
    tp.maskset = s_tb_mask ? 1 : 0;
    tp.filter = s_tb_filter ? 1 : 0;
    std::memcpy(tp.twin, s_tb_twin, sizeof tp.twin);
    const int var = s_tb_filter ? kVarFilter : 0, var_blend = var | (s_tb_semi < 0 ? 0 : kVarBlend);
    if (!s_tb_check) {
        // No mask test: one pass writes every texel with its mask bit in
        // alpha (blending those with the bit in a blended batch); the
        // stencil of the pixels is brought back when a later pass tests it.
        if (bind_unmasked(cb, prog, var_blend)) {
            tp.semipass = 0;
            for (int i = 0; i < nruns; ++i) {
                if (runs[i].barrier && i) self_barrier(cb);
                tp.blend = runs[i].semi < 0 ? 0 : runs[i].semi + 1;
                vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
                cmd_draw(cb, runs[i].count, 1, first + runs[i].first, 0);
            }
        }
        const int x0 = std::max({under.x0, s_da_x1, 0}), y0 = std::max({under.y0, s_da_y1, 0});
        const int x1 = std::min({under.x1, s_da_x2, 1023}), y1 = std::min({under.y1, s_da_y2, 511});
        if (under.set && x1 >= x0 && y1 >= y0) rect_add(&s_stencil_stale, x0, y0, x1, y1);
    } else if (s_tb_semi < 0) {
        if (bind_masked(cb, prog, 0, 0, s_tb_check, s_tb_mask, var)) {
            tp.semipass = 0;
            vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
            cmd_draw(cb, count, 1, first, 0);
        }
        if (bind_masked_stencil_only(cb, prog, 0, s_tb_check, 1, var)) {
            tp.semipass = 2;
            vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
            cmd_draw(cb, count, 1, first, 0);
        }
    } else {
        if (bind_masked(cb, prog, 0, 0, s_tb_check, s_tb_mask, var)) {
            tp.semipass = 1;
            vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
            cmd_draw(cb, count, 1, first, 0);
        }
        // Texels with their mask bit set blend in the fragment stage.
        if (bind_masked(cb, prog, 0, 0, s_tb_check, 1, var_blend)) {
            tp.semipass = 2;
            tp.blend = s_tb_semi + 1;
            vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
            cmd_draw(cb, count, 1, first, 0);
        }
    }
    vkCmdEndRenderPass(cb);
    if (s_wide_cur >= 0)
        for (int i = 0; i < nruns; ++i) wide_mirror_tex(cb, first + runs[i].first, runs[i].count, tp, runs[i].semi);
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
    s_gpu_dirty = true;
}

void flush_batches() {
    flush_tex_batch();
    flush_geometry();
}

void geo_prim_begin() {
    flush_cpu_upload();
    flush_tex_batch(kFlushOrder);
    const int semi = s_semi_en ? s_semi_mode : -1;
    if (s_vcount && (semi != s_geo_semi || s_mask_set != s_geo_mask || s_mask_check != s_geo_check))
        flush_geometry(kFlushState);
    if (!s_vcount) {
        s_geo_semi = semi;
        s_geo_mask = s_mask_set;
        s_geo_check = s_mask_check;
    }
}

static void geo_vert(float x, float y, const float* c) {
    Vert& v = s_vmap[s_vbase + s_vcount++];
    v = Vert{x, y, c[0], c[1], c[2], s_geo_mask ? 1.0f : 0.0f};
    rect_add(&s_geo_bbox, (int)std::floor(x), (int)std::floor(y), (int)std::ceil(x), (int)std::ceil(y));
}

static void tri3(const float* x, const float* y, const float (*c)[3]) {
    geo_run_room(kProgGeo);
    if (!ensure_room(&s_vbase, &s_vcount, kVertCap, 3, false)) return;
    geo_run_add(kProgGeo, 3);
    for (int i = 0; i < 3; ++i) geo_vert(x[i], y[i], c[i]);
    // A read before the batch is flushed must still fetch it.
    s_gpu_dirty = true;
}

static void untextured_tri(const int* xi, const int* yi, const float (*c)[3]) {
    float x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        x[i] = s_pc_valid ? s_pc_x[i] : (float)xi[i];
        y[i] = s_pc_valid ? s_pc_y[i] : (float)yi[i];
    }
    s_pc_valid = s_pq_valid = false;
    if (!s_ready) return;
    geo_prim_begin();
    geo_semi_guard((int)std::floor(std::min({x[0], x[1], x[2]})), (int)std::floor(std::min({y[0], y[1], y[2]})),
                   (int)std::ceil(std::max({x[0], x[1], x[2]})) - 1, (int)std::ceil(std::max({y[0], y[1], y[2]})) - 1);
    tri3(x, y, c);
    geo_semi_end();
}

static void flat_rect(int x, int y, int w, int h, uint16_t col) {
    if (!s_ready || w <= 0 || h <= 0) return;
    float c[3][3];
    col555(col, c[0]);
    std::memcpy(c[1], c[0], sizeof c[0]);
    std::memcpy(c[2], c[0], sizeof c[0]);
    geo_prim_begin();
    geo_semi_guard(x, y, x + w - 1, y + h - 1);
    const float x0 = (float)x, y0 = (float)y, x1 = (float)(x + w), y1 = (float)(y + h);
    const float ax[3] = {x0, x1, x1}, ay[3] = {y0, y0, y1};
    const float bx[3] = {x0, x1, x0}, by[3] = {y0, y1, y1};
    if (!ensure_room(&s_vbase, &s_vcount, kVertCap, 6, false)) return;
    tri3(ax, ay, c);
    tri3(bx, by, c);
    geo_semi_end();
}

void draw_flat_rect_vram(int x, int y, int w, int h, uint16_t col) { flat_rect(x, y, w, h, col); }

// Lines up to this many steps are drawn as one primitive each; the walk's
// products stay well inside 32 bits.
constexpr int kLineWalkMax = 8192;

// A line as the pixels the rasteriser walks (both ends included); colours
// step from c0 to c1 as the rasteriser steps them. Neighbouring pixels of one
// colour in a row or a column share one quad (a line never lights a pixel
// twice, so the batch's order is unchanged).
static void line_pixels(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    if (!s_ready) return;
    const int lim = 1 << 20;  // the software rasteriser's coordinate bound
    if (std::abs(x0) > lim || std::abs(y0) > lim || std::abs(x1) > lim || std::abs(y1) > lim) return;
    geo_prim_begin();
    geo_semi_guard(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
    // A line of sane length is one primitive the fragment stage walks.
    if (std::max(std::abs(x1 - x0), std::abs(y1 - y0)) <= kLineWalkMax) {
        geo_run_room(kProgLine);
        if (ensure_room(&s_vbase, &s_vcount, kVertCap, 6, false)) {
            geo_run_add(kProgLine, 6);
            float a[3], b[3];
            col555(c0, a);
            col555(c1, b);
            const float m = s_geo_mask ? 1.0f : 0.0f;
            Vert* v = s_vmap + s_vbase + s_vcount;
            v[0] = Vert{(float)x0, (float)y0, a[0], a[1], a[2], m};
            v[1] = Vert{(float)x1, (float)y1, b[0], b[1], b[2], m};
            s_vcount += 6;
            rect_add(&s_geo_bbox, std::min(x0, x1), std::min(y0, y1), std::max(x0, x1) + 1, std::max(y0, y1) + 1);
            s_gpu_dirty = true;
        }
        geo_semi_end();
        return;
    }
    bool full = false;  // no room left: the rest of the line is dropped
    psx_shaded_line_runs(x0, y0, c0, x1, y1, c1, [&](int rx0, int ry0, int rx1, int ry1, uint16_t c) {
        if (full) return;
        float cc[3][3];
        col555(c, cc[0]);
        std::memcpy(cc[1], cc[0], sizeof cc[0]);
        std::memcpy(cc[2], cc[0], sizeof cc[0]);
        const float X0 = float(rx0), Y0 = float(ry0), X1 = float(rx1 + 1), Y1 = float(ry1 + 1);
        const float ax[3] = {X0, X1, X1}, ay[3] = {Y0, Y0, Y1};
        const float bx[3] = {X0, X1, X0}, by[3] = {Y0, Y1, Y1};
        if (!ensure_room(&s_vbase, &s_vcount, kVertCap, 6, false)) {
            full = true;
            return;
        }
        tri3(ax, ay, cc);
        tri3(bx, by, cc);
    });
    geo_semi_end();
}

// One textured triangle. lim: inclusive u_min, v_min, u_max, v_max, or null
// for the triangle's own limits.
static void gpu_textured_triangle(const int* xs, const int* ys, const int* us_in, const int* vs_in,
                                  const float (*cols)[3], uint16_t texpage, int clut_x, int clut_y, int rawtex,
                                  int semi, const PsxUvLimits* lim) {
    if (!s_ready) {
        s_pc_valid = s_pq_valid = false;
        return;
    }
    int us[3] = {us_in[0], us_in[1], us_in[2]}, vs[3] = {vs_in[0], vs_in[1], vs_in[2]};
    PsxUvLimits L;
    if (lim) {
        L = *lim;
    } else {
        L = psx_uv_tri_limits(xs, ys, us, vs);
        psx_uv_tri_mirror_offset(xs, ys, us, vs);
    }
    flush_geometry(kFlushOrder);
    flush_cpu_upload();
    const int page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    int depth = (texpage >> 7) & 3;
    if (depth == 3) depth = 2;
    flush_pack_if_sampling(page_x, page_y, depth, clut_x, clut_y);
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    // Rectangles keep texels stepped one per pixel; triangles take the edge rule.
    const bool tri = lim == nullptr;
    // Blended triangles share a pass, whatever their modes, when it reads the
    // target itself and one draw writes every texel (no mask test); read by
    // barriers, one goes before a triangle that may touch pixels of earlier
    // ones.
    const int extra = s_pc_valid ? 1 : 0;
    const DirtyRect mine{1, std::min({xs[0], xs[1], xs[2]}) - extra, std::min({ys[0], ys[1], ys[2]}) - extra,
                         std::max({xs[0], xs[1], xs[2]}) + extra, std::max({ys[0], ys[1], ys[2]}) + extra};
    const bool semi_batch = back_read_input() && !s_mask_check && semi >= 0;
    bool bar = s_back_read == kBackBarrier && rect_meets(s_tb_written, mine);
    const bool semi_ok = semi_batch ? s_tb_semi >= 0 && (s_tb_nruns < kTexRuns ||
                                                         (s_tb_runs[s_tb_nruns - 1].semi == semi && !bar))
                                    : semi < 0 && s_tb_semi == semi;
    if (s_tcount && (!semi_ok || s_tb_mask != s_mask_set || s_tb_check != s_mask_check ||
                     s_tb_filter != s_texfilter || s_tb_tri != tri || std::memcmp(twin, s_tb_twin, sizeof twin) != 0))
        flush_tex_batch(kFlushState);
    const bool precise = s_pc_valid;
    float px[3], py[3];
    for (int i = 0; i < 3; ++i) {
        px[i] = precise ? s_pc_x[i] : (float)xs[i];
        py[i] = precise ? s_pc_y[i] : (float)ys[i];
    }
    const bool persp = s_pq_valid;
    float q[3] = {s_pq[0], s_pq[1], s_pq[2]};
    s_pc_valid = s_pq_valid = false;
    if (!ensure_room(&s_tbase, &s_tcount, kTexVertCap, 3, true)) return;
    if (!s_tcount) {
        s_tb_semi = semi;
        s_tb_mask = s_mask_set;
        s_tb_check = s_mask_check;
        s_tb_filter = s_texfilter;
        s_tb_tri = tri;
        std::memcpy(s_tb_twin, twin, sizeof twin);
    }
    if (semi_batch) {
        bar = bar && s_tcount;  // a new pass needs no barrier
        if (bar) rect_clear(&s_tb_written);
        if (s_tb_nruns && s_tb_runs[s_tb_nruns - 1].semi == semi && !bar)
            s_tb_runs[s_tb_nruns - 1].count += 3;
        else
            s_tb_runs[s_tb_nruns++] = TexRun{s_tcount, 3, semi, bar};
        rect_add(&s_tb_written, mine.x0, mine.y0, mine.x1, mine.y1);
    }
    for (int i = 0; i < 3; ++i) {
        TexVert& t = s_tmap[s_tbase + s_tcount++];
        const float v[19] = {px[i],
                             py[i],
                             (float)us[i],
                             (float)vs[i],
                             cols[i][0],
                             cols[i][1],
                             cols[i][2],
                             1.0f,
                             (float)page_x,
                             (float)page_y,
                             (float)clut_x,
                             (float)clut_y,
                             (float)depth,
                             rawtex ? 1.0f : 0.0f,
                             (float)L.u_lo,
                             (float)L.v_lo,
                             (float)L.u_hi,
                             (float)L.v_hi,
                             persp ? q[i] : 0.0f};
        std::memcpy(t.v, v, sizeof v);
    }
    const int bx0 = std::min({xs[0], xs[1], xs[2]}), by0 = std::min({ys[0], ys[1], ys[2]});
    const int bx1 = std::max({xs[0], xs[1], xs[2]}) + extra, by1 = std::max({ys[0], ys[1], ys[2]}) + extra;
    pack_add_clipped(bx0, by0, bx1, by1);
    rect_add(&s_tb_bbox, bx0 - extra, by0 - extra, bx1, by1);
    s_gpu_dirty = true;
}

static void mod_cols(float (*c)[3]) {
    for (int i = 0; i < 3; ++i) {
        c[i][0] = s_mod_r / 255.0f;
        c[i][1] = s_mod_g / 255.0f;
        c[i][2] = s_mod_b / 255.0f;
    }
}

static void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int clut_x, int clut_y,
                              uint16_t texpage, int semi) {
    if (w <= 0 || h <= 0) return;
    float c[3][3];
    mod_cols(c);
    const PsxUvLimits L = psx_uv_rect_limits(u0, v0, u1, v1);
    psx_uv_rect_mirror_offset(&u0, &v0, &u1, &v1);
    s_pc_valid = s_pq_valid = false;
    const int ax[3] = {x, x + w, x}, ay[3] = {y, y, y + h};
    const int au[3] = {u0, u1, u0}, av[3] = {v0, v0, v1};
    gpu_textured_triangle(ax, ay, au, av, c, texpage, clut_x, clut_y, s_mod_raw, semi, &L);
    const int bx[3] = {x + w, x, x + w}, by[3] = {y, y + h, y + h};
    const int bu[3] = {u1, u0, u1}, bv[3] = {v0, v1, v1};
    gpu_textured_triangle(bx, by, bu, bv, c, texpage, clut_x, clut_y, s_mod_raw, semi, &L);
}

static void blit_scratch_to(VkCommandBuffer cb, int sx, int sy, int dx, int dy, int w, int h) {
    VkDescriptorSet ds = next_blit_set(s_scratch_view);
    cb = begin_oneshot();
    if (!cb) return;
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    set_vp_full(cb);
    set_scissor_px(cb, dx, dy, w, h);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &ds, 0, nullptr);
    BlitPush bp{};
    bp.shift = px_shift(s_scale);
    bp.maskset = s_mask_set ? 1 : 0;
    bp.src_div = 1;
    bp.src_off[0] = s_scale * (sx - dx);
    bp.src_off[1] = s_scale * (sy - dy);
    bp.rect[0] = dx;
    bp.rect[1] = dy;
    bp.rect[2] = dx + w;
    bp.rect[3] = dy + h;
    if (bind_masked(cb, 2, 0, 0, s_mask_check, s_mask_set)) {
        bp.stp_pass = 1;
        vkCmdPushConstants(cb, s_pl_blit, kVF, 0, sizeof bp, &bp);
        cmd_draw(cb, 6, 1, 0, 0);
    }
    if (bind_masked(cb, 2, 0, 0, s_mask_check, 1)) {
        bp.stp_pass = 2;
        vkCmdPushConstants(cb, s_pl_blit, kVF, 0, sizeof bp, &bp);
        cmd_draw(cb, 6, 1, 0, 0);
    }
    vkCmdEndRenderPass(cb);
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
}

// Splits [s, s + n) and [d, d + n) at the edge `lim` into pieces that cross
// it in neither; returns the count (at most 3) with offsets into the span.
static int split_span(int s, int d, int n, int lim, int* at, int* len) {
    int cuts[4] = {0, n, n, n};
    int nc = 1;
    if (s + n > lim) cuts[nc++] = lim - s;
    if (d + n > lim) cuts[nc++] = lim - d;
    if (nc == 3 && cuts[1] > cuts[2]) std::swap(cuts[1], cuts[2]);
    int k = 0, prev = 0;
    for (int i = 1; i <= nc; ++i) {
        const int c = i < nc ? cuts[i] : n;
        if (c > prev) {
            at[k] = prev;
            len[k] = c - prev;
            ++k;
            prev = c;
        }
    }
    return k;
}

static void copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (w <= 0 || h <= 0 || !s_ctx_ok) return;
    flush_cpu_upload();
    flush_tex_batch();
    flush_geometry();
    if (s_mask_check) {
        VkCommandBuffer rcb = begin_oneshot();
        if (rcb) stencil_refresh(rcb);
    }
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = std::min(w, 1024);
    h = std::min(h, 512);
    s_perf_cur.copy_rects++;
    int cx[3], cw[3], ry[3], rh[3];
    const int ncol = split_span(sx, dx, w, 1024, cx, cw), nrow = split_span(sy, dy, h, 512, ry, rh);
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return;
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkImageCopy regs[9]{};
    int nr = 0;
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i) {
            VkImageCopy& c = regs[nr++];
            c.srcSubresource = c.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            const int px = ((sx + cx[i]) & 1023) * s_scale, py = ((sy + ry[j]) & 511) * s_scale;
            c.srcOffset = c.dstOffset = {px, py, 0};
            c.extent = {(uint32_t)(cw[i] * s_scale), (uint32_t)(rh[j] * s_scale), 1};
        }
    // Every source piece reaches the scratch image before any destination
    // pixel is written.
    vkCmdCopyImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, s_scratch_img,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)nr, regs);
    s_work_pending = true;
    s_perf_cur.blits++;
    for (int j = 0; j < nrow; ++j)
        for (int i = 0; i < ncol; ++i) {
            const int psx = (sx + cx[i]) & 1023, psy = (sy + ry[j]) & 511;
            const int pdx = (dx + cx[i]) & 1023, pdy = (dy + ry[j]) & 511;
            blit_scratch_to(cb, psx, psy, pdx, pdy, cw[i], rh[j]);
            rect_add(&s_pack_dirty, pdx, pdy, pdx + cw[i] - 1, pdy + rh[j] - 1);
        }
    s_gpu_dirty = true;
    if (s_vram)
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                s_vram[(size_t)((dy + r) & 511) * 1024 + ((dx + c) & 1023)] =
                    s_vram[(size_t)((sy + r) & 511) * 1024 + ((sx + c) & 1023)];
}

}  // namespace vkr

using namespace vkr;

extern "C" {
void vkb_fill_rect(int x, int y, int w, int h, uint16_t c);
void vkb_vram_write(int x, int y, uint16_t pixel);
void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d);
uint16_t vkb_vram_read(int x, int y);
void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* d);
int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void vkb_wide_configure(int wide_w, int offset);
void vkb_wide_set_target(int base_x);
void vkb_wide_disable_target(void);
void vkb_wide_clear(int base_x, int y, int h, uint16_t color);
void vkb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int vkb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
int vkb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);

void vkb_init(uint16_t* vram) {
    s_vram = vram;
    sw_renderer_init(vram);
}
void vkb_set_scale(int scale) {
    if (scale >= 1 && scale <= 4) s_scale = scale;
}
int vkb_scale(void) { return s_scale; }
void vkb_set_texture_filter(int b) {
    s_texfilter = b != 0;
    sw_set_texture_filter(b);
}
int vkb_texture_filter(void) { return s_texfilter ? 1 : 0; }
void vkb_set_semi_transparency(int e, int m) {
    s_semi_en = e != 0;
    s_semi_mode = m & 3;
    sw_set_semi_transparency(e, m);
}
void vkb_set_mask_bits(int s, int c) {
    s_mask_set = s != 0;
    s_mask_check = c != 0;
    sw_set_mask_bits(s, c);
}
void vkb_set_texture_window(uint32_t raw) {
    s_tw_mask_x = raw & 31;
    s_tw_mask_y = (raw >> 5) & 31;
    s_tw_off_x = (raw >> 10) & 31;
    s_tw_off_y = (raw >> 15) & 31;
    sw_set_texture_window(raw);
}
void vkb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r;
    s_mod_g = g;
    s_mod_b = b;
    s_mod_raw = raw != 0;
    sw_set_color_modulation(r, g, b, raw);
}
void vkb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    s_pc_valid = enabled != 0;
    if (s_pc_valid) {
        const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        for (int i = 0; i < 3; ++i) {
            s_pc_x[i] = (float)(xs[i] / 65536.0);
            s_pc_y[i] = (float)(ys[i] / 65536.0);
        }
    }
    sw_set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}
void vkb_set_perspective_triangle(int enabled, float q0, float q1, float q2) {
    s_pq_valid = enabled && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0;
    s_pq[1] = q1;
    s_pq[2] = q2;
    sw_set_perspective_triangle(enabled, q0, q1, q2);
}
void vkb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { copy_rect(sx, sy, dx, dy, w, h); }
void vkb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    float cc[3][3];
    col555(c, cc[0]);
    std::memcpy(cc[1], cc[0], sizeof cc[0]);
    std::memcpy(cc[2], cc[0], sizeof cc[0]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    untextured_tri(x, y, cc);
}
void vkb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                               uint16_t c2) {
    float cc[3][3];
    col555(c0, cc[0]);
    col555(c1, cc[1]);
    col555(c2, cc[2]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    untextured_tri(x, y, cc);
}
void vkb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    float c[3][3];
    mod_cols(c);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    gpu_textured_triangle(x, y, u, v, c, texpage, clut_x, clut_y, s_mod_raw, s_semi_en ? s_semi_mode : -1,
                          nullptr);
}
void vkb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw) {
    float c[3][3];
    col888(c0, c[0]);
    col888(c1, c[1]);
    col888(c2, c[2]);
    const int x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    gpu_textured_triangle(x, y, u, v, c, texpage, clut_x, clut_y, raw, s_semi_en ? s_semi_mode : -1, nullptr);
}
void vkb_draw_flat_rect(int x, int y, int w, int h, uint16_t c) {
    if (wide_full_width_rect(x, y, w, h, c)) return;
    flat_rect(x, y, w, h, c);
}
void vkb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage) {
    gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage, s_semi_en ? s_semi_mode : -1);
}
void vkb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage) {
    gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage, s_semi_en ? s_semi_mode : -1);
}
void vkb_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { line_pixels(x0, y0, c, x1, y1, c); }
void vkb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    line_pixels(x0, y0, c0, x1, y1, c1);
}
void vkb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 != s_da_x1 || y1 != s_da_y1 || x2 != s_da_x2 || y2 != s_da_y2) {
        flush_tex_batch(kFlushState);
        flush_geometry(kFlushState);
    }
    s_da_x1 = x1;
    s_da_y1 = y1;
    s_da_x2 = x2;
    s_da_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}
void vkb_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    if (x1) *x1 = s_da_x1;
    if (y1) *y1 = s_da_y1;
    if (x2) *x2 = s_da_x2;
    if (y2) *y2 = s_da_y2;
}
void vkb_set_draw_offset(int, int) {}

static const GpuRenderBackend VK_BACKEND = {
    "vulkan",
    vkb_init,
    vkb_set_scale,
    vkb_scale,
    vkb_set_texture_filter,
    vkb_texture_filter,
    vkb_set_semi_transparency,
    vkb_set_mask_bits,
    vkb_set_texture_window,
    vkb_set_color_modulation,
    vkb_set_precise_triangle,
    vkb_set_perspective_triangle,
    vkb_fill_rect,
    vkb_copy_rect,
    vkb_draw_flat_triangle,
    vkb_draw_gouraud_triangle,
    vkb_draw_textured_triangle,
    vkb_draw_shaded_textured_triangle,
    vkb_draw_flat_rect,
    vkb_draw_textured_rect,
    vkb_draw_textured_rect_scaled,
    vkb_draw_line,
    vkb_draw_shaded_line,
    vkb_render_display,
    vkb_render_display_hires,
    vkb_vram_write,
    vkb_vram_read,
    vkb_vram_transfer_in,
    vkb_vram_transfer_out,
    vkb_set_draw_area,
    vkb_get_draw_area,
    vkb_set_draw_offset,
    vkb_wide_configure,
    vkb_wide_set_target,
    vkb_wide_disable_target,
    vkb_wide_clear,
    vkb_wide_clear_margins,
    vkb_render_wide_display,
    vkb_wide_dump_full,
};

const GpuRenderBackend* vk_backend_get(void) { return &VK_BACKEND; }
}  // extern "C"
