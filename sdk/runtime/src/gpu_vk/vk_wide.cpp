// Native-wide surfaces: one per displayed framebuffer base, wide_w VRAM
// pixels wide, whose margins hold geometry left and right of the 4:3 area;
// every batch drawn into VRAM is drawn again into the current surface.
#include <algorithm>
#include <cstring>

#include "vk_internal.h"

namespace vkr {


// Keeps up to kWideSlots colour and depth-stencil surfaces, each tied to one framebuffer base, and
// repeats VRAM drawing into them with a horizontal shift. A caller first sets width and offset,
// then picks a target base; that finds or creates the surface and makes it current for the mirror
// functions. While no target is current, mirroring returns at once. Clears create a missing
// surface, whereas the readback functions look up existing ones. Batches are flushed before the
// target, the layout or the contents change, because queued geometry belongs to the state it was
// queued under.
int wide_surf_for(int base_x) {
    if (s_wide_w <= 0 || !s_ready) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_img[i] && s_wide_base[i] == base_x) return i;
    // No surface is evicted: a new base takes the first empty slot, and when all slots are taken
    // the result is -1 until wide_free_all runs.
    for (int i = 0; i < kWideSlots; ++i) {
        if (s_wide_img[i]) continue;
        const uint32_t W = (uint32_t)s_wide_w * s_scale, H = 512u * s_scale;
        if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                            VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
                        VK_IMAGE_ASPECT_COLOR_BIT, &s_wide_img[i], &s_wide_mem[i], &s_wide_view[i]) ||
            !make_image(s_ds_format, W, H,
                        VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
                        VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_wide_ds_img[i], &s_wide_ds_mem[i],
                        &s_wide_ds_view[i])) {
            // A failure drops every surface, not just this slot. The freeing code also handles a
            // half-built slot, since it tests each handle on its own, and it resets s_wide_cur.
            wide_free_all();
            return -1;
        }
        if (!make_framebuffer(s_wide_view[i], s_wide_ds_view[i], W, H, &s_wide_fb[i])) {
            s_wide_fb[i] = VK_NULL_HANDLE;
            vk_log("wide framebuffer failed");
            wide_free_all();
            return -1;
        }
        // UNDEFINED as the old layout lets the transition discard the image's contents, which is
        // fine because the clear follows. From here on s_wide_layout has to match the recorded
        // transitions.
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        VkCommandBuffer cb = begin_oneshot();
        if (cb) {
            img_to(cb, s_wide_img[i], &s_wide_layout[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
            VkClearColorValue zero{};
            VkImageSubresourceRange rr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
            vkCmdClearColorImage(cb, s_wide_img[i], VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &rr);
            img_to(cb, s_wide_img[i], &s_wide_layout[i], s_attach_layout);
            clear_ds_image(cb, s_wide_ds_img[i]);
            s_work_pending = true;
        }
        s_wide_base[i] = base_x;
        return i;
    }
    return -1;
}

// Also serves as the initialiser of the slot arrays: the handles are reset even when there was
// nothing to destroy or no device. Callers lose the current target and must set it again.
void wide_free_all() {
    bool any = false;
    for (int i = 0; i < kWideSlots; ++i) any |= s_wide_img[i] != VK_NULL_HANDLE || s_wide_ds_img[i] != VK_NULL_HANDLE;
    if (any && s_dev) {
        // Recorded work may still name the surfaces.
        vk_gpu_sync_internal();
        // The wait has to follow the sync, so that work submitted by it has finished before its
        // images and framebuffers are destroyed.
        vkQueueWaitIdle(s_queue);
        for (int i = 0; i < kWideSlots; ++i) {
            // Destruction goes from user to used: framebuffer, views, images, then the memory
            // bound to them.
            if (s_wide_fb[i]) vkDestroyFramebuffer(s_dev, s_wide_fb[i], nullptr);
            if (s_wide_view[i]) vkDestroyImageView(s_dev, s_wide_view[i], nullptr);
            if (s_wide_ds_view[i]) vkDestroyImageView(s_dev, s_wide_ds_view[i], nullptr);
            if (s_wide_img[i]) vkDestroyImage(s_dev, s_wide_img[i], nullptr);
            if (s_wide_ds_img[i]) vkDestroyImage(s_dev, s_wide_ds_img[i], nullptr);
            if (s_wide_mem[i]) vkFreeMemory(s_dev, s_wide_mem[i], nullptr);
            if (s_wide_ds_mem[i]) vkFreeMemory(s_dev, s_wide_ds_mem[i], nullptr);
        }
    }
    for (int i = 0; i < kWideSlots; ++i) {
        s_wide_fb[i] = VK_NULL_HANDLE;
        s_wide_view[i] = s_wide_ds_view[i] = VK_NULL_HANDLE;
        s_wide_img[i] = s_wide_ds_img[i] = VK_NULL_HANDLE;
        s_wide_mem[i] = s_wide_ds_mem[i] = VK_NULL_HANDLE;
        s_wide_layout[i] = VK_IMAGE_LAYOUT_UNDEFINED;
        s_wide_base[i] = -1;
    }
    s_wide_cur = -1;
}

// Opens the render pass over the whole surface but sets no viewport or scissor; callers do that
// when they draw. The transition and barriers come first because they are recorded outside the
// pass. The caller ends the pass.
static void wide_rpass(VkCommandBuffer cb, int slot) {
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], s_attach_layout);
    geo_pass_barriers(cb, s_wide_img[slot], s_wide_ds_img[slot]);
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_rpass;
    rb.framebuffer = s_wide_fb[slot];
    rb.renderArea = {{0, 0}, {(uint32_t)s_wide_w * s_scale, 512u * s_scale}};
    vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

// Needs a valid s_wide_cur, which both mirror functions check beforehand. The caller must end the
// render pass.
void wide_pass_begin(VkCommandBuffer cb) {
    s_perf_cur.wide_passes++;
    const int slot = s_wide_cur;
    wide_rpass(cb, slot);
    VkViewport vp{0, 0, (float)s_wide_w * s_scale, 512.0f * s_scale, 0, 1};
    vkCmdSetViewport(cb, 0, 1, &vp);
    // The drawing area limits rows only; columns stay open so that geometry can reach the margins.
    // Both ends are inclusive, hence the + 1: rows 0 to 239 at scale 2 give a scissor height of
    // 480. An inverted area gives height 0 and draws nothing.
    const int y0 = std::max(0, s_da_y1), y1 = std::min(s_da_y2, 511);
    const int h = y1 - y0 + 1;
    VkRect2D sc{{0, y0 * s_scale}, {(uint32_t)s_wide_w * s_scale, (uint32_t)(h > 0 ? h * s_scale : 0)}};
    vkCmdSetScissor(cb, 0, 1, &sc);
}

void wide_mirror_geo(VkCommandBuffer cb, int prog, uint32_t first, uint32_t count, int blend, int check,
                     int write_val) {
    if (s_wide_cur < 0) return;
    wide_pass_begin(cb);
    // Fixed-function blending on the wide surfaces (no snapshot of them).
    bind_geo_sets(cb);
    if (bind_masked(cb, prog, 0, blend, check, write_val)) {
        // The shift moves VRAM x to surface x: with base 320 and offset 53 it is -267, so a vertex
        // at x 320 lands in column 53. Half the surface width goes along with it.
        GeoPush gp{px_shift(s_scale), (float)(s_wide_offset - s_wide_cur_base), s_wide_w * 0.5f, 0};
        vkCmdPushConstants(cb, s_pl_geo, kStagesVGF, 0, sizeof gp, &gp);
        draw_geo_run(cb, prog, first, count);
    }
    vkCmdEndRenderPass(cb);
}

// Draws the same vertex run twice, with semipass telling the shader which part it is. A negative
// semi means opaque: the second draw then goes through the stencil-only pipeline. Otherwise the
// first draw is unblended and the second uses blend state semi + 1, as 0 stands for no blending.
void wide_mirror_tex(VkCommandBuffer cb, uint32_t first, uint32_t count, const TexPush& base, int semi) {
    if (s_wide_cur < 0) return;
    wide_pass_begin(cb);
    bind_tex_sets(cb);
    VkDeviceSize off = 0;
    vkCmdBindVertexBuffers(cb, 0, 1, &s_tbuf, &off);
    // Works on a copy, so the caller's push constants for the VRAM draw keep their own offset,
    // half width and blend value.
    TexPush tp = base;
    tp.xoff = (float)(s_wide_offset - s_wide_cur_base);
    tp.xhalf = s_wide_w * 0.5f;
    tp.blend = 0;  // fixed-function blending on the wide surfaces
    const int prog = s_tb_tri ? kProgTexTri : kProgTex;
    const bool opaque = semi < 0;
    const int var = tp.filter ? kVarFilter : 0;
    if (bind_masked(cb, prog, 0, 0, s_tb_check, s_tb_mask, var)) {
        tp.semipass = opaque ? 0 : 1;
        vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
        cmd_draw(cb, count, 1, first, 0);
    }
    const bool ok2 = opaque ? bind_masked_stencil_only(cb, prog, 0, s_tb_check, 1, var)
                            : bind_masked(cb, prog, 0, semi + 1, s_tb_check, 1, var);
    if (ok2) {
        tp.semipass = 2;
        vkCmdPushConstants(cb, s_pl_tex, kStagesVGF, 0, sizeof tp, &tp);
        cmd_draw(cb, count, 1, first, 0);
    }
    vkCmdEndRenderPass(cb);
}

void draw_flat_rect_vram(int x, int y, int w, int h, uint16_t col);

// Returns false, with nothing flushed or drawn, when the rectangle does not span the visible
// width; the caller then still has to draw it. True means the VRAM draw has been issued here. With
// width 426 and offset 53 the visible part is 320, so at base 320 a rectangle from x 320 with w
// 320 qualifies.
bool wide_full_width_rect(int x, int y, int w, int h, uint16_t c) {
    const int visible = s_wide_w - 2 * s_wide_offset;
    if (s_wide_cur < 0 || visible <= 0 || x > s_wide_cur_base || x + w - s_wide_cur_base < visible) return false;
    flush_batches();
    geo_prim_begin();
    s_geo_mirror_suppress = true;
    draw_flat_rect_vram(x, y, w, h, c);
    s_geo_mirror_suppress = true;
    flush_geometry();
    // The VRAM part has been handled by now, so each exit from here returns true even if the wide
    // copy is not drawn. The target is tested again because the calls above may have changed it.
    if (s_wide_cur < 0 || !s_ready || w <= 0 || h <= 0) return true;
    if (!ensure_room(&s_vbase, &s_vcount, kVertCap, 6, false)) return true;
    const float r = (c & 31) / 31.0f, g = ((c >> 5) & 31) / 31.0f, b = ((c >> 10) & 31) / 31.0f;
    const float a = s_mask_set ? 1.0f : 0.0f;
    const float W = (float)s_wide_w, y0 = (float)y, y1 = (float)(y + h);
    // Two triangles from column 0 to the full surface width, so the margins are filled as well.
    // The x values are already surface columns, which is why the push constant below carries a
    // zero shift.
    const Vert v[6] = {{0, y0, r, g, b, a}, {W, y0, r, g, b, a}, {W, y1, r, g, b, a},
                       {0, y0, r, g, b, a}, {W, y1, r, g, b, a}, {0, y1, r, g, b, a}};
    std::memcpy(s_vmap + s_vbase, v, sizeof v);
    const uint32_t first = s_vbase;
    // Moves past the six vertices so that later batches don't overwrite them before the GPU has
    // read them.
    s_vbase += 6;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return true;
    s_perf_cur.wide_passes++;
    // The program samples the blend snapshot statically, so it must be readable.
    img_to(cb, s_scratch_img, &s_scratch_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    wide_rpass(cb, s_wide_cur);
    VkViewport vp{0, 0, (float)s_wide_w * s_scale, 512.0f * s_scale, 0, 1};
    vkCmdSetViewport(cb, 0, 1, &vp);
    VkRect2D sc{{0, 0}, {(uint32_t)s_wide_w * s_scale, 512u * s_scale}};
    vkCmdSetScissor(cb, 0, 1, &sc);
    bind_geo_sets(cb);
    if (bind_masked(cb, kProgGeo, 0, s_semi_en ? s_semi_mode + 1 : 0, s_mask_check, s_mask_set)) {
        GeoPush gp{px_shift(s_scale), 0.0f, s_wide_w * 0.5f, 0};
        vkCmdPushConstants(cb, s_pl_geo, kStagesVGF, 0, sizeof gp, &gp);
        VkDeviceSize off = 0;
        vkCmdBindVertexBuffers(cb, 0, 1, &s_vbuf, &off);
        cmd_draw(cb, 6, 1, first, 0);
    }
    vkCmdEndRenderPass(cb);
    s_work_pending = true;
    return true;
}

// With margins false the full width is cleared; otherwise bit 0 of sides selects the left margin
// and bit 1 the right one. The surface is created if the base has none yet.
static void wide_clear_rects(int base_x, int y, int h, uint16_t c, int sides, bool margins) {
    if (!s_ready || s_wide_w <= 0) return;
    if (margins && s_wide_offset <= 0) return;
    // Geometry queued earlier has to land before the clear, or it would be drawn on top of it.
    flush_batches();
    const int slot = wide_surf_for(base_x);
    if (slot < 0) return;
    s_perf_cur.wide_clears++;
    const int S = s_scale;
    if (margins && 2 * s_wide_offset * S >= s_wide_w * S) return;
    // Rows are clamped to the surface, because a clear rectangle must lie inside the render area.
    const int y0 = std::max(0, y * S), y1 = std::min((y + h) * S, 512 * S);
    if (y0 >= y1) return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return;
    wide_rpass(cb, slot);
    VkClearAttachment at[2]{};
    at[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    at[0].colorAttachment = 0;
    at[0].clearValue.color.float32[0] = (c & 31) / 31.0f;
    at[0].clearValue.color.float32[1] = ((c >> 5) & 31) / 31.0f;
    at[0].clearValue.color.float32[2] = ((c >> 10) & 31) / 31.0f;
    at[0].clearValue.color.float32[3] = (c & 0x8000) ? 1.0f : 0.0f;
    at[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    // Bit 15 of the colour goes to both alpha and stencil, keeping the two copies of the mask bit
    // equal: 0x8000 gives alpha 1 and stencil 1.
    at[1].clearValue.depthStencil.stencil = (c & 0x8000) ? 1u : 0u;
    VkClearRect rects[2];
    int nr = 0;
    if (!margins) {
        rects[nr++] = {{{0, y0}, {(uint32_t)(s_wide_w * S), (uint32_t)(y1 - y0)}}, 0, 1};
    } else {
        if (sides & 1) rects[nr++] = {{{0, y0}, {(uint32_t)(s_wide_offset * S), (uint32_t)(y1 - y0)}}, 0, 1};
        // With width 426, offset 53 and scale 2 the right margin starts at column 746 and is 106
        // wide, ending at the surface edge 852.
        if (sides & 2)
            rects[nr++] = {{{(s_wide_w - s_wide_offset) * S, y0}, {(uint32_t)(s_wide_offset * S), (uint32_t)(y1 - y0)}},
                           0, 1};
    }
    if (nr) vkCmdClearAttachments(cb, 2, at, (uint32_t)nr, rects);
    vkCmdEndRenderPass(cb);
    s_work_pending = true;
}

// The slot holding base_x's surface, or -1; none is created.
static int wide_slot_of(int base_x) {
    if (!s_ready || s_wide_w <= 0) return -1;
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_img[i] && s_wide_base[i] == base_x) return i;
    return -1;
}

// Rows y0 .. y0 + n - 1 of a surface, full width, as 0xFFRRGGBB rows pitch
// bytes apart; the pixels written, 0 when nothing could be read.
static int wide_read(int slot, uint32_t* out, int pitch, int y0, int n) {
    if (n <= 0) return 0;
    const int W = s_wide_w * s_scale;
    // Pending uploads and batches are flushed first so that the copy shows everything drawn so
    // far.
    flush_cpu_upload();
    flush_batches();
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
    if (!make_staging((uint64_t)W * 4 * n, &b, &m, &p)) return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(b, m);
        return 0;
    }
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageOffset = {0, y0, 0};
    c.imageExtent = {(uint32_t)W, (uint32_t)n, 1};
    vkCmdCopyImageToBuffer(cb, s_wide_img[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1, &c);
    // Back to the attachment layout, ready for the next pass on this surface.
    img_to(cb, s_wide_img[slot], &s_wide_layout[slot], s_attach_layout);
    return finish_readback(b, m, p, W, n, out, pitch);
}

}  // namespace vkr

using namespace vkr;

extern "C" {

// A new width frees the surfaces, since their images were made for the old one; a new offset alone
// keeps them and their contents. A width of zero or less turns the feature off and zeroes both
// values.
void vkb_wide_configure(int wide_w, int offset) {
    if (!s_ready || (wide_w == s_wide_w && offset == s_wide_offset)) return;
    flush_batches();
    if (wide_w <= 0) {
        wide_free_all();
        s_wide_w = s_wide_offset = 0;
        return;
    }
    if (wide_w != s_wide_w) wide_free_all();
    s_wide_w = wide_w;
    s_wide_offset = offset;
}

// Setting the same base again costs no flush. If creation fails, s_wide_cur stays -1, mirroring is
// off, and the next call tries again.
void vkb_wide_set_target(int base_x) {
    if (!s_ready) {
        s_wide_cur = -1;
        return;
    }
    if (s_wide_cur < 0 || s_wide_base[s_wide_cur] != base_x) {
        flush_batches();
        s_wide_cur = wide_surf_for(base_x);
    }
    s_wide_cur_base = base_x;
}

// Only stops the mirroring; the surfaces and what they hold remain available for display.
void vkb_wide_disable_target(void) {
    if (s_wide_cur < 0) return;
    flush_batches();
    s_wide_cur = -1;
}

void vkb_wide_clear(int base_x, int y, int h, uint16_t color) { wide_clear_rects(base_x, y, h, color, 0, false); }

void vkb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
    wide_clear_rects(base_x, y, h, color, sides, true);
}

int vkb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h) {
    const int slot = wide_slot_of(base_x);
    if (slot < 0 || !out) return 0;
    const int S = s_scale, W = s_wide_w * S;
    // A pitch narrower than a surface row would make rows overlap.
    if (pitch < W * 4) return 0;
    const int y0 = std::max(0, disp_y * S);
    // The height is cut at the surface's bottom: row 400 with height 240 at scale 2 starts at 800
    // and reads 224 rows. A start below the surface gives a count of zero or less, which wide_read
    // answers with 0.
    return wide_read(slot, out, pitch, y0, std::min(disp_h * S, 512 * S - y0));
}

// The whole surface of base_x, rows packed at its width; fewer rows when
// cap_pixels cannot hold them all.
int vkb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x) {
    const int slot = wide_slot_of(base_x);
    if (slot < 0 || !out) return 0;
    const int W = s_wide_w * s_scale;
    int rows = 512 * s_scale;
    // Only whole rows are read: a 852-pixel row and a cap of 10000 give 11 rows. A cap smaller
    // than one row gives 0, and a cap of zero or less means no limit.
    if (cap_pixels > 0 && (int64_t)cap_pixels < (int64_t)W * rows) rows = cap_pixels / W;
    const int got = wide_read(slot, out, W * 4, 0, rows);
    if (got > 0) {
        if (ow) *ow = W;
        if (oh) *oh = rows;
    }
    return got;
}

}  // extern "C"
