// VRAM coherence between the CPU copy (the software renderer's array) and
// the GPU: the upload queue and its staged upload, the pack of the scaled
// VRAM image into the native 16-bit mirror, the full read-back, the staging
// cache with deferred release, the single submission point, and the 24-bit
// movie band.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "vk_internal.h"
#include "vk_present.h"
#include "brevian/gpu_sw/gpu_sw.h"
#include "brevian/core/core_observers.h"
#include "brevian/gpu_vk/vk_renderer.h"


namespace vkr {

static void flush_cb() { flush_cpu_upload(); }

// Queues a rectangle with inclusive corners. The queue holds no pixels: flush_cpu_upload reads
// them from s_vram later, so the CPU copy must be written before the flush.
void up_queue(int x0, int y0, int x1, int y1) { up_add(&s_upq, x0, y0, x1, y1, s_ready, flush_cb); }

static void up_queue_transfer(int x, int y, int w, int h) { up_add_transfer(&s_upq, x, y, w, h, s_ready, flush_cb); }

// Resets bookkeeping only. Zeroing s_pending_n forgets the deferred staging buffers without
// releasing them.
void coherence_reset() {
    s_upq.n = 0;
    s_gpu_dirty = false;
    rect_clear(&s_pack_dirty);
    rect_clear(&s_geo_bbox);
    rect_clear(&s_d24_skip_fb);
    rect_clear(&s_stencil_stale);
    s_depth24_skip_up = false;
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    s_upload_fail_logged = false;
}

// ---- staging buffers ----
int make_staging(uint64_t bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    // A cached buffer is reused with its mapping intact, so a hit needs no Vulkan call. It may be
    // larger than requested and still holds old data.
    const int hit = staging_best_fit(s_staging_cache, kStagingCache, bytes);
    if (hit >= 0) {
        StagingCacheEntry& e = s_staging_cache[hit];
        e.busy = 1;
        *buf = e.buf;
        *mem = e.mem;
        *map = e.map;
        return 1;
    }
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Vulkan does not allow a buffer of size zero.
    bi.size = bytes ? bytes : 4;
    bi.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VkBuffer b = VK_NULL_HANDLE;
    if (!vk_ok(vkCreateBuffer(s_dev, &bi, nullptr, &b))) return 0;
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(s_dev, b, &req);
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex =
        find_mem_type(req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    VkDeviceMemory m = VK_NULL_HANDLE;
    if (ai.memoryTypeIndex == UINT32_MAX || !vk_ok(vkAllocateMemory(s_dev, &ai, nullptr, &m))) {
        vkDestroyBuffer(s_dev, b, nullptr);
        return 0;
    }
    void* p = nullptr;
    if (!vk_ok(vkBindBufferMemory(s_dev, b, m, 0)) || !vk_ok(vkMapMemory(s_dev, m, 0, VK_WHOLE_SIZE, 0, &p))) {
        vkDestroyBuffer(s_dev, b, nullptr);
        vkFreeMemory(s_dev, m, nullptr);
        return 0;
    }
    // The new buffer takes the first empty cache slot. If there is none it stays uncached, and
    // staging_release later destroys it instead of marking it free.
    for (auto& e : s_staging_cache)
        if (!e.buf) {
            e = StagingCacheEntry{b, m, bytes, p, 1};
            break;
        }
    s_perf_cur.allocs++;
    s_perf_cur.alloc_kb += (uint32_t)(bytes / 1024);
    *buf = b;
    *mem = m;
    *map = p;
    return 1;
}

// Finishes a read-back whose copy into b has already been recorded: waits for the GPU, converts
// and hands the buffer back. The source is packed with four bytes per pixel, red first; the output
// pitch is in bytes. Bytes 08, 10, 18 (hex) become 0xFF081018.
int finish_readback(VkBuffer b, VkDeviceMemory m, const void* p, int w, int h, uint32_t* out, int pitch) {
    // Makes the sync wait for the queue even if no command buffer is open.
    s_work_pending = true;
    vk_gpu_sync_internal();
    const uint8_t* src = (const uint8_t*)p;
    for (int r = 0; r < h; ++r) {
        uint32_t* o = (uint32_t*)((uint8_t*)out + (size_t)r * pitch);
        const uint8_t* s = src + (size_t)r * w * 4;
        for (int i = 0; i < w; ++i)
            o[i] = 0xFF000000u | (uint32_t)s[i * 4] << 16 | (uint32_t)s[i * 4 + 1] << 8 | s[i * 4 + 2];
    }
    staging_release(b, m);
    return w * h;
}

// Makes a buffer available for reuse at once, so the GPU must be done with it. Buffers used by
// recorded commands go through defer_staging instead.
void staging_release(VkBuffer buf, VkDeviceMemory mem) {
    for (auto& e : s_staging_cache)
        if (e.buf == buf) {
            e.busy = 0;
            return;
        }
    vkUnmapMemory(s_dev, mem);
    vkDestroyBuffer(s_dev, buf, nullptr);
    vkFreeMemory(s_dev, mem, nullptr);
}

// Destroys the buffer even if it is cached, clearing its slot first so that make_staging cannot
// hand out a dead handle.
void staging_destroy(VkBuffer buf, VkDeviceMemory mem) {
    if (!buf) return;
    for (auto& e : s_staging_cache)
        if (e.buf == buf) e = StagingCacheEntry{};
    vkUnmapMemory(s_dev, mem);
    vkDestroyBuffer(s_dev, buf, nullptr);
    vkFreeMemory(s_dev, mem, nullptr);
}

void staging_destroy_all() {
    for (auto& e : s_staging_cache) {
        if (!e.buf) continue;
        vkUnmapMemory(s_dev, e.mem);
        vkDestroyBuffer(s_dev, e.buf, nullptr);
        vkFreeMemory(s_dev, e.mem, nullptr);
        e = StagingCacheEntry{};
    }
}

// Holds a buffer until the next sync has waited for the GPU. When the list is full it syncs here,
// which submits and closes the open command buffer; callers that go on recording must then fetch a
// new one.
void defer_staging(VkBuffer buf, VkDeviceMemory mem) {
    if (s_pending_n >= kPendingMax) vk_gpu_sync_internal();
    s_pending_buf[s_pending_n] = buf;
    s_pending_mem[s_pending_n] = mem;
    s_pending_n++;
}

// ---- submission ----
void vk_gpu_sync_internal() {
    if (!s_dev) return;
    s_perf_cur.syncs++;
    if (s_work_cb) {
        VkCommandBuffer cb = s_work_cb;
        // Cleared before submission so that nothing more is recorded into this command buffer.
        s_work_cb = VK_NULL_HANDLE;
        if (vk_ok(vkEndCommandBuffer(cb))) {
            VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
            si.commandBufferCount = 1;
            si.pCommandBuffers = &cb;
            if (vk_ok(vkQueueSubmit(s_queue, 1, &si, VK_NULL_HANDLE))) s_perf_cur.submits++;
        }
        s_work_pending = true;
    }
    if (s_work_pending) {
        const uint64_t t0 = SDL_GetPerformanceCounter();
        vk_ok(vkQueueWaitIdle(s_queue));
        s_perf_cur.wait_us += (uint32_t)perf_us(t0);
        // Vulkan forbids resetting a pool whose command buffers are still pending, so this has to
        // follow the wait.
        vkResetCommandPool(s_dev, s_work_pool, VK_COMMAND_POOL_RESET_RELEASE_RESOURCES_BIT);
        s_work_pending = false;
    }
    // With the queue idle, no recorded copy still needs these buffers.
    for (int i = 0; i < s_pending_n; ++i) staging_release(s_pending_buf[i], s_pending_mem[i]);
    s_pending_n = 0;
    s_ds_blit_idx = 0;
    if (s_vmap && s_vbase) {
        // Vertices not drawn yet move to the front of the buffer, as the space before them is no
        // longer read by the GPU. With s_vbase = 600 and s_vcount = 30, entries 600 to 629 move to
        // 0 to 29. The source and destination may overlap, hence memmove.
        if (s_vcount) std::memmove(s_vmap, s_vmap + s_vbase, s_vcount * sizeof(Vert));
        s_vbase = 0;
    }
    if (s_tmap && s_tbase) {
        if (s_tcount) std::memmove(s_tmap, s_tmap + s_tbase, s_tcount * sizeof(TexVert));
        s_tbase = 0;
    }
}

// Hands out descriptor sets in turn, because a set may not be rewritten while submitted commands
// use it. When the ring is used up, the sync resets the index to 0, and any command buffer the
// caller already held is closed.
VkDescriptorSet next_blit_set(VkImageView view) {
    if (s_ds_blit_idx >= kBlitSets) vk_gpu_sync_internal();
    VkDescriptorSet ds = s_ds_blit_ring[s_ds_blit_idx++];
    VkDescriptorImageInfo ii{s_samp, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
    write_image_descriptor(ds, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, &ii);
    return ds;
}

// ---- upload ----
void flush_cpu_upload() {
    if (!s_upq.n || !s_ready || !s_vram) return;
    // The queue is taken over and emptied first, so a nested call finds nothing to do and returns.
    UploadQueue q = s_upq;
    s_upq.n = 0;
    // Batched drawing is recorded before the upload, so the uploaded pixels land on top of it.
    flush_batches();
    s_perf_cur.upload_blocks++;
    uint64_t total = 0;
    uint64_t offs[kUpMax];
    for (int i = 0; i < q.n; ++i) {
        offs[i] = total;
        const DirtyRect& r = q.r[i];
        // Offsets count texels, so one list serves both buffers: an offset of 64 is byte 128 in
        // the 16-bit buffer and byte 256 in the 32-bit one.
        total += upload_aligned_texels((uint64_t)(r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1));
    }
    if (!total) return;
    VkBuffer b16, b32;
    VkDeviceMemory m16, m32;
    void *p16, *p32;
    const bool ok16 = make_staging(total * 2, &b16, &m16, &p16) != 0;
    // The second buffer is requested only if the first succeeded, so on failure at most b16 has to
    // be handed back.
    const bool ok32 = ok16 && make_staging(total * 4, &b32, &m32, &p32) != 0;
    if (!ok32) {
        if (ok16) defer_staging(b16, m16);
        // Keep the rectangles for the next flush so the GPU copy does not
        // lose CPU-written pixels.
        for (int i = 0; i < q.n; ++i) up_add(&s_upq, q.r[i].x0, q.r[i].y0, q.r[i].x1, q.r[i].y1, false, nullptr);
        if (!s_upload_fail_logged) {
            s_upload_fail_logged = true;
            vk_log("no staging buffer for an upload; kept for the next flush");
        }
        return;
    }
    VkBufferImageCopy r16[kUpMax]{}, r32[kUpMax]{};
    for (int i = 0; i < q.n; ++i) {
        const DirtyRect& r = q.r[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint16_t* d16 = (uint16_t*)p16 + offs[i];
        uint8_t* d32 = (uint8_t*)p32 + offs[i] * 4;
        for (int y = 0; y < h; ++y) {
            const uint16_t* src = s_vram + (size_t)(r.y0 + y) * 1024 + r.x0;
            std::memcpy(d16 + (size_t)y * w, src, (size_t)w * 2);
            uint8_t* o = d32 + (size_t)y * w * 4;
            for (int x = 0; x < w; ++x) {
                const uint16_t p = src[x];
                // Each 5-bit level is multiplied by 8 and bit 15 becomes alpha: 0x8001 gives red
                // 8, green 0, blue 0, alpha 255.
                o[x * 4 + 0] = (uint8_t)((p & 31) * 8);
                o[x * 4 + 1] = (uint8_t)(((p >> 5) & 31) * 8);
                o[x * 4 + 2] = (uint8_t)(((p >> 10) & 31) * 8);
                o[x * 4 + 3] = (p & 0x8000) ? 255 : 0;
            }
        }
        // Both copies cover the same native rectangle and differ only in their byte offset.
        for (VkBufferImageCopy* c : {&r16[i], &r32[i]}) {
            c->imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c->imageOffset = {r.x0, r.y0, 0};
            c->imageExtent = {(uint32_t)w, (uint32_t)h, 1};
        }
        r16[i].bufferOffset = offs[i] * 2;
        r32[i].bufferOffset = offs[i] * 4;
    }
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        defer_staging(b16, m16);
        defer_staging(b32, m32);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, b16, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)q.n, r16);
    // The mirror goes back to the shader-read layout, which is how the other functions here leave
    // it too.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, b32, s_up_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)q.n, r32);
    s_work_pending = true;
    // The recorded copies still read these buffers, so they are deferred rather than released.
    defer_staging(b16, m16);
    defer_staging(b32, m32);

    // Fetched before the render pass begins, because a sync inside it would close the command
    // buffer halfway through the pass.
    VkDescriptorSet ds = next_blit_set(s_up_view);
    cb = begin_oneshot();  // a full blit ring synced above
    if (!cb) return;
    img_to(cb, s_up_img, &s_up_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    set_vp_full(cb);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_blit, 0, 1, &ds, 0, nullptr);
    for (int i = 0; i < q.n; ++i) {
        const DirtyRect& r = q.r[i];
        // The scissor takes a width and height, while the pushed rectangle has exclusive right and
        // bottom edges; both come from the inclusive corners by adding 1.
        set_scissor_px(cb, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
        s_perf_cur.blits++;
        BlitPush bp{};
        bp.shift = px_shift(s_scale);
        bp.src_div = s_scale;
        bp.rect[0] = r.x0;
        bp.rect[1] = r.y0;
        bp.rect[2] = r.x1 + 1;
        bp.rect[3] = r.y1 + 1;
        // Each rectangle is drawn twice, with stp_pass 1 and then 2, each under its own
        // bind_masked state. A draw is skipped if its state cannot be bound.
        if (bind_masked(cb, 2, 0, 0, 0, 0)) {
            bp.stp_pass = 1;
            vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof bp, &bp);
            cmd_draw(cb, 6, 1, 0, 0);
        }
        if (bind_masked(cb, 2, 0, 0, 0, 1)) {
            bp.stp_pass = 2;
            vkCmdPushConstants(cb, s_pl_blit, VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                               sizeof bp, &bp);
            cmd_draw(cb, 6, 1, 0, 0);
        }
    }
    vkCmdEndRenderPass(cb);
    // Between recordings the scaled image rests in the transfer-source layout; gpu_fill and
    // pack_flush leave it the same way.
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
    // The scaled image has been written, so the next ensure_cpu does a read-back.
    s_gpu_dirty = true;
}

// ---- fills ----
// A fill on the GPU, split at the VRAM edges as the CPU copy's: the image
// and its stencil cleared, the native mirror written from a staging buffer
// of the word. False when it could not be recorded (the caller queues the
// rectangles as CPU writes instead).
bool gpu_fill(int x, int y, int w, int h, uint16_t c) {
    // An empty fill counts as done, so the caller queues nothing.
    if (w <= 0 || h <= 0) return true;
    if (!s_ready) return false;
    DirtyRect piece[4];
    // A rectangle crossing both the right and bottom edges gives four pieces: 48 by 24 at (1000,
    // 500) splits into four of 24 by 12.
    const int n = vram_split_rect(x, y, w, h, piece);
    uint64_t texels = 0;
    for (int i = 0; i < n; ++i)
        texels += (uint64_t)(piece[i].x1 - piece[i].x0 + 1) * (uint64_t)(piece[i].y1 - piece[i].y0 + 1);
    flush_batches();
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
    if (!make_staging(texels * 2, &b, &m, &p)) return false;
    // Every texel holds the same word, so the pieces can simply take consecutive parts of the
    // buffer.
    std::fill_n((uint16_t*)p, texels, c);
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        defer_staging(b, m);
        return false;
    }
    VkBufferImageCopy reg[4]{};
    VkClearRect rects[4]{};
    uint64_t off = 0;
    const int S = s_scale;
    for (int i = 0; i < n; ++i) {
        const DirtyRect& r = piece[i];
        const int pw = r.x1 - r.x0 + 1, ph = r.y1 - r.y0 + 1;
        reg[i].bufferOffset = off * 2;
        reg[i].imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        reg[i].imageOffset = {r.x0, r.y0, 0};
        reg[i].imageExtent = {(uint32_t)pw, (uint32_t)ph, 1};
        off += (uint64_t)pw * ph;
        // The clear works on the scaled image, the copy above on the native one. At scale 2, a
        // piece at x = 10 of width 5 clears 10 columns from column 20.
        rects[i] = {{{r.x0 * S, r.y0 * S}, {(uint32_t)(pw * S), (uint32_t)(ph * S)}}, 0, 1};
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    vkCmdCopyBufferToImage(cb, b, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, (uint32_t)n, reg);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    defer_staging(b, m);
    vram_to(cb, s_attach_layout);
    begin_geo_pass(cb);
    // Stored as an upload stores the word (8 steps per 5-bit level).
    VkClearAttachment at[2]{};
    at[0].aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    at[0].colorAttachment = 0;
    at[0].clearValue.color.float32[0] = (float)((c & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[1] = (float)(((c >> 5) & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[2] = (float)(((c >> 10) & 31) * 8) / 255.0f;
    at[0].clearValue.color.float32[3] = (c & 0x8000) ? 1.0f : 0.0f;
    at[1].aspectMask = VK_IMAGE_ASPECT_STENCIL_BIT;
    // The stencil mirrors bit 15 of the word, matching the alpha set above.
    at[1].clearValue.depthStencil.stencil = (c & 0x8000) ? 1u : 0u;
    vkCmdClearAttachments(cb, 2, at, (uint32_t)n, rects);
    vkCmdEndRenderPass(cb);
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
    s_gpu_dirty = true;
    return true;
}

// ---- pack ----
void pack_flush() {
    if (!s_ready || !s_pack_dirty.set) return;
    s_perf_cur.pack_flushes++;
    const DirtyRect a = s_pack_dirty;
    rect_clear(&s_pack_dirty);
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return;
    vram_to(cb, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    // The compute shader writes the mirror as a storage image, which needs the general layout; it
    // returns to shader-read afterwards.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_GENERAL);
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pipe_pack);
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_COMPUTE, s_pl_pack, 0, 1, &s_ds_pack, 0, nullptr);
    PackPush pp{s_scale, a.x0, a.y0};
    vkCmdPushConstants(cb, s_pl_pack, VK_SHADER_STAGE_COMPUTE_BIT, 0, sizeof pp, &pp);
    // Rounds the inclusive extent up to whole groups of 8: columns 0 to 1023 give 1031 / 8 = 128
    // groups, and a single column gives 1.
    vkCmdDispatch(cb, (uint32_t)(a.x1 - a.x0 + 8) / 8, (uint32_t)(a.y1 - a.y0 + 8) / 8, 1);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    s_work_pending = true;
}

// Both rectangles have inclusive corners, so sharing one edge pixel counts as overlap. An unset
// rectangle overlaps nothing.
static bool overlaps(const DirtyRect& r, int x0, int y0, int x1, int y1) {
    return r.set && r.x0 <= x1 && x0 <= r.x1 && r.y0 <= y1 && y0 <= r.y1;
}

// Packs only if the coming draw would sample an area the mirror does not have yet, either in its
// texture page or in its palette.
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y) {
    if (!s_pack_dirty.set) return;
    // Page width in 16-bit words for 256 texels: 64 at depth 0 with four texels per word, 128 at
    // depth 1 with two, and 256 otherwise.
    const int pw = depth == 0 ? 64 : depth == 1 ? 128 : 256;
    bool hit = overlaps(s_pack_dirty, page_x, page_y, page_x + pw - 1, page_y + 255);
    // Palettes exist for depths 0 and 1 only and take one row of 16 or 256 words.
    if (!hit && depth < 2) hit = overlaps(s_pack_dirty, clut_x, clut_y, clut_x + (depth == 0 ? 16 : 256) - 1, clut_y);
    if (!hit) return;
    // Textured primitives batched earlier are recorded first, so they sample the mirror as it was
    // before this pack.
    flush_tex_batch(kFlushSample);
    pack_flush();
}

// ---- read-back ----
void ensure_cpu() {
    if (!s_ready || !s_gpu_dirty || !s_vram) return;
    // During netplay the flag is dropped without a read-back, so s_vram keeps its present
    // contents.
    if (core_netplay_active()) {
        s_gpu_dirty = false;
        return;
    }
    flush_cpu_upload();
    // CPU writes the GPU has not taken yet would be overwritten.
    if (s_upq.n) return;
    flush_batches();
    // Marks the whole of VRAM, so the pack refreshes every word that the copy below reads.
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
    if (!make_staging(1024 * 512 * 2, &b, &m, &p)) return;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        // Nothing was recorded with this buffer, so it can be released without waiting.
        staging_release(b, m);
        return;
    }
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {1024, 512, 1};
    vkCmdCopyImageToBuffer(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, 1, &c);
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    s_work_pending = true;
    // The mapped memory holds the pixels only once the copy has run, so the sync must come before
    // the memcpy.
    vk_gpu_sync_internal();
    std::memcpy(s_vram, p, 1024 * 512 * 2);
    staging_release(b, m);
    s_gpu_dirty = false;
    s_readbacks++;
}

// ---- 24-bit display ----
static void band(int* x, int* y, int* w16, int* h) {
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    *w16 = std::max(8, (int)((di.width * 3 + 1) / 2));
    *x = (int)(di.display_x & 1023);
    *y = (int)(di.display_y & 511);
    *h = std::max(1, (int)di.height);
}

static void depth24_mark_scanout_band() {
    if (!gpu_display_is_depth24()) return;
    int x, y, w16, h;
    band(&x, &y, &w16, &h);
    // The band is clipped at the VRAM edges rather than wrapped, and stored with inclusive
    // corners.
    rect_add(&s_d24_skip_fb, x, y, std::min(x + w16, 1024) - 1, std::min(y + h, 512) - 1);
}

// Acts on changes of display depth. Entering 24-bit mode starts with an empty skip area; leaving
// it clears that area and resets the upload span. Called before a CPU write is queued so that the
// state matches the current mode.
void depth24_upload_policy() {
    const bool d = gpu_display_is_depth24() != 0;
    if (d && !s_depth24_skip_up) rect_clear(&s_d24_skip_fb);
    if (s_depth24_skip_up && !d) {
        rect_clear(&s_d24_skip_fb);
        gpu_depth24_upload_span_reset();
    }
    s_depth24_skip_up = d;
}

// Decides whether a transfer is a movie frame: it must overlap the displayed band and be large
// enough to be most of a picture.
static bool depth24_is_fb_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0 || !gpu_display_is_depth24()) return false;
    // Transfers of at most 256 by 256 are treated as ordinary data, even inside the band.
    if (w <= 256 && h <= 256) return false;
    int bx, by, w16, bh;
    band(&bx, &by, &w16, &bh);
    const int tx = x & 1023, ty = y & 511;
    if (!(tx < bx + w16 && bx < tx + w && ty < by + bh && by < ty + h)) return false;
    // For a band of 480 by 240, a height of 232 to 256 with a width of at least 360 qualifies, as
    // does any shape of at least 57600 words, such as 480 by 120.
    return (h >= bh - 8 && h <= bh + 16 && w >= w16 * 3 / 4) || (int64_t)w * h >= (int64_t)w16 * bh / 2;
}

}  // namespace vkr

using namespace vkr;

extern "C" {

void vkb_fill_rect(int x, int y, int w, int h, uint16_t c) {
    // The software copy is filled first, because the fallback below queues an upload that reads
    // its pixels from there.
    sw_fill_rect(x, y, w, h, c);
    if (!s_ctx_ok) return;
    if (!gpu_fill(x, y, w, h, c)) up_queue_transfer(x, y, w, h);
}

void vkb_vram_write(int x, int y, uint16_t pixel) {
    sw_vram_write(x, y, pixel);
    if (!s_ctx_ok) return;
    depth24_upload_policy();
    // The corners are inclusive, so one pixel has equal start and end, wrapped as in the software
    // write.
    up_queue(x & 1023, y & 511, x & 1023, y & 511);
}

void vkb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d) {
    sw_vram_transfer_in(x, y, w, h, d);
    if (!s_ctx_ok || !d) return;
    depth24_upload_policy();
    // A movie frame smaller than VRAM stays in the CPU copy and is not queued for the GPU; the
    // band is only marked as skipped.
    if (gpu_display_is_depth24() && depth24_is_fb_transfer(x, y, w, h)) {
        if (w >= 1024 && h >= 512) {
            up_queue_transfer(x, y, w, h);
            rect_clear(&s_d24_skip_fb);
        }
        depth24_mark_scanout_band();
        return;
    }
    up_queue_transfer(x, y, w, h);
}

uint16_t vkb_vram_read(int x, int y) {
    // Drawing done by the GPU has to reach s_vram before the word is read; with nothing
    // outstanding this returns at once.
    ensure_cpu();
    if (!s_vram) return 0;
    return s_vram[(size_t)(y & 511) * 1024 + (x & 1023)];
}

void vkb_vram_transfer_out(int x, int y, int w, int h, uint16_t* out) {
    if (!out || w <= 0 || h <= 0) return;
    ensure_cpu();
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
            out[(size_t)r * w + c] = s_vram ? s_vram[(size_t)((y + r) & 511) * 1024 + ((x + c) & 1023)] : 0;
}

int vkb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    ensure_cpu();
    return sw_render_display(out, pitch, x, y, w, h);
}

int vkb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    // Above scale 1 the picture is the GPU's own image; the CPU copy holds
    // VRAM at scale 1 only.
    if (s_ready && s_scale > 1) return vk_diag_read_hires(out, pitch, x, y, w, h);
    ensure_cpu();
    return sw_render_display_hires(out, pitch, x, y, w, h);
}

void vk_renderer_sync_cpu(void) {
    if (s_ctx_ok) ensure_cpu();
}

void vk_renderer_restage_vram_after_savestate(void) {
    if (!s_ctx_ok || !s_vram) return;
    // Uploads queued before the load are dropped, since the full rectangle queued below covers
    // them.
    s_upq.n = 0;
    rect_clear(&s_d24_skip_fb);
    rect_clear(&s_stencil_stale);
    s_depth24_skip_up = false;
    up_queue(0, 0, 1023, 511);
    // Flushed at once instead of waiting for the next draw, so the restored VRAM is recorded for
    // the GPU before this returns.
    flush_cpu_upload();
    if (gpu_display_is_depth24()) {
        // Set by hand so that the next depth24_upload_policy sees no change of mode and keeps the
        // band marked here.
        s_depth24_skip_up = true;
        depth24_mark_scanout_band();
    }
}

}  // extern "C"
