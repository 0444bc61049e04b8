// Presentation through the swapchain: the VRAM rectangle, a native-wide
// surface, a CPU frame or a black frame, letterboxed, with the on-screen
// overlay images copied on top.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstring>

#include "vk_internal.h"
#include "vk_present.h"
#include "brevian/gpu/gpu_observers.h"

namespace vkr {

// The overlay sources: the services' present table, unless a test has
// installed its own.
static VkOverlaySources s_src_test;
// A flag of its own, because a test's table may be all null and must still replace the services'
// table.
static bool s_src_testing;

static VkOverlaySources overlay_sources() {
    if (s_src_testing) return s_src_test;
    const GpuPresentObservers& o = g_gpu_present_observers;
    return {o.osd_image, o.osd_volume_image, o.rewind_image, o.rewind_slide, o.savestate_menu_image, o.osd_present_done};
}

// One acquired swapchain image on its way from acquire_present to submit_present. index names the
// swapchain image, f the frame slot whose fence, semaphores and command buffer are used; the two
// need not match. The slot's fence is unsignalled by then, so a filled Frame has to be submitted
// before that slot can be waited on again.
struct Frame {
    VkImage img;
    VkCommandBuffer cb;
    uint32_t index;
    uint32_t f;
};

// Copes with a half-built cache, since each handle is tested first. It does not wait for the GPU,
// so the queue must be idle before the call. The size of 0 matches no valid frame, which makes the
// next CPU frame rebuild the cache.
static void cpres_cache_free() {
    if (s_cpres_img) vkDestroyImage(s_dev, s_cpres_img, nullptr);
    if (s_cpres_imem) vkFreeMemory(s_dev, s_cpres_imem, nullptr);
    if (s_cpres_buf) staging_destroy(s_cpres_buf, s_cpres_mem);
    s_cpres_img = VK_NULL_HANDLE;
    s_cpres_imem = VK_NULL_HANDLE;
    s_cpres_buf = VK_NULL_HANDLE;
    s_cpres_mem = VK_NULL_HANDLE;
    s_cpres_map = nullptr;
    s_cpres_w = s_cpres_h = 0;
    s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
}

void present_free_all() {
    if (!s_dev) return;
    // A frame in flight may still read either buffer.
    if (s_cpres_buf || s_osd_buf) vkQueueWaitIdle(s_queue);
    cpres_cache_free();
    if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
    s_osd_buf = VK_NULL_HANDLE;
    s_osd_mem = VK_NULL_HANDLE;
    s_osd_map = nullptr;
    s_osd_cap = 0;
}

// Every skip is counted, but the flag lets only the first timeout reach the log, whichever wait it
// came from.
static void skip_frame(const char* why) {
    s_frames_skipped++;
    if (!s_timeout_logged) {
        s_timeout_logged = true;
        vk_log(why);
    }
}

// Re-creates the swapchain after the device is idle; false when there is
// none now (a zero-sized surface: try again next frame).
static bool recreate_swapchain() {
    // The old swapchain's images may still be in use by submitted work, and must not be destroyed
    // before it ends.
    vkDeviceWaitIdle(s_dev);
    destroy_swapchain();
    s_sc_recreate = false;
    return create_swapchain() == 1;
}

// On true, the image is acquired and the slot's command buffer is open for recording. On false
// nothing was recorded and the caller has to drop the frame.
static bool acquire_present(Frame* fr) {
    if (s_device_lost) return false;
    if (s_sc_recreate || !s_swapchain) {
        const bool had = s_swapchain != VK_NULL_HANDLE;
        // With no swapchain before, a successful creation falls through and this frame is shown at
        // once. Replacing an existing one costs the frame.
        if (!recreate_swapchain() || had) {
            // The frame that met the change is not shown.
            s_frames_skipped++;
            return false;
        }
    } else {
        // A window whose size no longer matches the swapchain gets a new one.
        VkSurfaceCapabilitiesKHR caps;
        // A width of 0xFFFFFFFF means the surface has no size of its own, so there is nothing to
        // compare.
        if (vk_ok(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps)) &&
            caps.currentExtent.width != 0xFFFFFFFFu &&
            (caps.currentExtent.width != s_sc_extent.width || caps.currentExtent.height != s_sc_extent.height)) {
            recreate_swapchain();
            s_frames_skipped++;
            return false;
        }
    }
    // Two slots alternate, so the CPU can record one frame while the GPU still works on the other.
    const uint32_t f = s_frame_idx & 1;
    // The slot's command buffer may not be reset while the GPU executes it. The limit is in
    // nanoseconds, so one second.
    VkResult r = vkWaitForFences(s_dev, 1, &s_fence[f], VK_TRUE, 1000000000ull);
    if (r == VK_TIMEOUT) {
        skip_frame("frame fence wait timed out; frame skipped");
        return false;
    }
    if (!vk_ok(r)) return false;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    uint32_t index = 0;
    r = vkAcquireNextImageKHR(s_dev, s_swapchain, 1000000000ull, s_sem_acquire[f], VK_NULL_HANDLE, &index);
    s_perf_cur.acquire_us += (uint32_t)perf_us(t0);
    if (r == VK_ERROR_OUT_OF_DATE_KHR) {
        recreate_swapchain();
        s_frames_skipped++;
        return false;
    }
    if (r == VK_TIMEOUT || r == VK_NOT_READY) {
        skip_frame("swapchain acquire timed out; frame skipped");
        return false;
    }
    // A suboptimal acquire still delivers an image and signals the semaphore, so this frame goes
    // on and the next one replaces the swapchain.
    if (r == VK_SUBOPTIMAL_KHR) {
        s_sc_recreate = true;
    } else if (!vk_ok(r)) {
        s_frames_skipped++;
        return false;
    }
    // Reset only once an image is in hand. Every return above leaves the fence signalled;
    // resetting it earlier would make the next wait on this slot time out after a skipped frame.
    vkResetFences(s_dev, 1, &s_fence[f]);
    VkCommandBuffer cb = s_cmd[f];
    vkResetCommandBuffer(cb, 0);
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(cb, &bi);
    *fr = Frame{s_sc_images[index], cb, index, f};
    return true;
}

// Starts the picture as opaque black, which remains visible as the letterbox bars. The old layout
// UNDEFINED discards the previous contents, which is fine because the clear covers the whole
// image. The image stays in TRANSFER_DST_OPTIMAL for the blit and the overlay copies.
static void frame_body(const Frame& fr) {
    image_barrier(fr.cb, fr.img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                  VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                  VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearColorValue black{};
    black.float32[3] = 1.0f;
    VkImageSubresourceRange rr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(fr.cb, fr.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &rr);
}

// Packs the overlays' pixels one after another into a single staging buffer and records a copy for
// each visible one. All sources are asked first, because the total size must be known before the
// buffer is filled. The array index is the overlay kind, so kinds are drawn in ascending order and
// the menu ends on top.
static void osd_blit(const Frame& fr) {
    struct Img {
        const uint32_t* px;
        int w, h;
    } im[4]{};
    uint64_t total = 0;
    int any = 0;
    auto get = [&](int k, int (*fn)(const uint32_t**, int*, int*)) {
        if (fn && fn(&im[k].px, &im[k].w, &im[k].h) && im[k].px && im[k].w > 0 && im[k].h > 0) {
            total += (uint64_t)im[k].w * im[k].h * 4;
            any = 1;
        } else {
            // A source that failed may have filled in part of its entry; a null px is what the
            // copy loop takes as absent.
            im[k] = Img{};
        }
    };
    const VkOverlaySources src = overlay_sources();
    get(kOsdText, src.text);
    get(kOsdVolume, src.volume);
    get(kOsdRewind, src.rewind);
    get(kOsdMenu, src.menu);
    if (!any) return;
    // A buffer copy moves bytes without converting them, so the overlays only fit swapchains with
    // this channel order.
    if (s_sc_format != VK_FORMAT_B8G8R8A8_UNORM && s_sc_format != VK_FORMAT_B8G8R8A8_SRGB) return;
    // The buffer only grows. An earlier frame may still be reading the old one, hence the wait
    // before it is destroyed.
    if (total > s_osd_cap) {
        vkQueueWaitIdle(s_queue);
        if (s_osd_buf) staging_destroy(s_osd_buf, s_osd_mem);
        s_osd_buf = VK_NULL_HANDLE;
        s_osd_cap = 0;
        // On failure the capacity stays 0, so the next frame with an overlay tries again; this one
        // goes out without overlays.
        if (!make_staging(total, &s_osd_buf, &s_osd_mem, &s_osd_map)) {
            s_osd_buf = VK_NULL_HANDLE;
            return;
        }
        s_osd_cap = total;
    }
    // Without a slide function the rewind strip sits at the bottom edge, where osd_clip rejects
    // it.
    const float slide = src.slide ? src.slide() : 0.0f;
    const int sw = (int)s_sc_extent.width, sh = (int)s_sc_extent.height;
    uint64_t off = 0;
    for (int k = 0; k < 4; ++k) {
        if (!im[k].px) continue;
        const uint64_t bytes = (uint64_t)im[k].w * im[k].h * 4;
        std::memcpy((uint8_t*)s_osd_map + off, im[k].px, bytes);
        int x, y, cw, ch;
        osd_place(k, sw, sh, im[k].w, im[k].h, slide, &x, &y);
        if (osd_clip(sw, sh, x, y, im[k].w, im[k].h, &cw, &ch)) {
            VkBufferImageCopy c{};
            c.bufferOffset = off;
            // Rows in the buffer keep their full width even when the copy is clipped; with cw
            // here, each row would start in the wrong place.
            c.bufferRowLength = (uint32_t)im[k].w;
            c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            c.imageOffset = {x, y, 0};
            c.imageExtent = {(uint32_t)cw, (uint32_t)ch, 1};
            vkCmdCopyBufferToImage(fr.cb, s_osd_buf, fr.img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
        }
        // Clipped-out overlays also advance the offset, keeping the layout in step with total. A
        // 100x20 image takes 8000 bytes.
        off += bytes;
    }
}

// Closes the command buffer, submits it and queues the image for presentation. The acquire
// semaphore holds back the GPU work until the image is available, and the render semaphore holds
// back the presentation until that work is done.
static void submit_present(const Frame& fr) {
    image_barrier(fr.cb, fr.img, VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                  VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_ACCESS_TRANSFER_WRITE_BIT, 0, VK_PIPELINE_STAGE_TRANSFER_BIT,
                  VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
    vkEndCommandBuffer(fr.cb);
    // The first write to the image is a clear in the transfer stage, so that stage must be among
    // those that wait.
    const VkPipelineStageFlags wait = VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    si.waitSemaphoreCount = 1;
    si.pWaitSemaphores = &s_sem_acquire[fr.f];
    si.pWaitDstStageMask = &wait;
    si.commandBufferCount = 1;
    si.pCommandBuffers = &fr.cb;
    si.signalSemaphoreCount = 1;
    si.pSignalSemaphores = &s_sem_render[fr.f];
    // Without a submission nothing would signal the render semaphore that the presentation waits
    // on.
    if (!vk_ok(vkQueueSubmit(s_queue, 1, &si, s_fence[fr.f]))) return;
    VkPresentInfoKHR pi{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    pi.waitSemaphoreCount = 1;
    pi.pWaitSemaphores = &s_sem_render[fr.f];
    pi.swapchainCount = 1;
    pi.pSwapchains = &s_swapchain;
    pi.pImageIndices = &fr.index;
    const uint64_t t0 = SDL_GetPerformanceCounter();
    const VkResult r = vkQueuePresentKHR(s_queue, &pi);
    s_perf_cur.present_us += (uint32_t)perf_us(t0);
    if (r == VK_ERROR_OUT_OF_DATE_KHR || r == VK_SUBOPTIMAL_KHR)
        s_sc_recreate = true;
    else if (r != VK_SUCCESS)
        vk_ok(r);
    // The slot advances only after a submission; a skipped frame leaves it for the next attempt.
    s_frame_idx++;
}

// The sources' done callback runs after osd_blit has copied the pixels, so no overlay memory is
// read once it has been called.
static void finish_present(const Frame& fr) {
    osd_blit(fr);
    const VkOverlaySources src = overlay_sources();
    if (src.done) src.done();
    submit_present(fr);
}

// Scales the source rectangle, with exclusive right and bottom edges, onto the box. An empty
// source or box records nothing and leaves the black frame. The source must be in
// TRANSFER_SRC_OPTIMAL and the target in TRANSFER_DST_OPTIMAL when the copy executes.
static void blit(VkCommandBuffer cb, VkImage src, int sx0, int sy0, int sx1, int sy1, VkImage dst, const Box& b,
                 int linear) {
    if (b.w <= 0 || b.h <= 0 || sx1 <= sx0 || sy1 <= sy0) return;
    VkImageBlit r{};
    r.srcSubresource = r.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    r.srcOffsets[0] = {sx0, sy0, 0};
    r.srcOffsets[1] = {sx1, sy1, 1};
    r.dstOffsets[0] = {b.x, b.y, 0};
    r.dstOffsets[1] = {b.x + b.w, b.y + b.h, 1};
    vkCmdBlitImage(cb, src, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &r,
                   linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
}

// Pending CPU writes and batched drawing have to be flushed before the sync, or the presented
// picture would lack them.
static void complete_vram_work() {
    flush_cpu_upload();
    flush_batches();
    vk_gpu_sync_internal();
}

static void present_blank_body() {
    Frame fr;
    if (!acquire_present(&fr)) return;
    frame_body(fr);
    finish_present(fr);
    // Reached only for an acquired frame. Counters of skipped frames stay in the current record
    // and add to the next one shown.
    perf_snapshot_present();
}

}  // namespace vkr

using namespace vkr;

extern "C" {

// The table is copied, so the caller's need not outlive the call. Null brings back the services'
// sources.
void vk_present_set_overlay_sources_for_tests(const VkOverlaySources* src) {
    s_src_testing = src != nullptr;
    s_src_test = src ? *src : VkOverlaySources{};
}
VkFormat vk_present_swapchain_format(void) { return s_sc_format; }
uint64_t vk_present_frames_skipped(void) { return s_frames_skipped; }

void vk_renderer_set_display_aspect(int num, int den) {
    if (num > 0 && den > 0) {
        s_aspect_num = num;
        s_aspect_den = den;
    } else {
        s_aspect_num = 4;
        s_aspect_den = 3;
    }
}

// Returns 0 only without a context. A skipped frame also returns 1, so 1 does not prove that the
// picture was shown.
int vk_renderer_present_vram(uint32_t disp_x, uint32_t disp_y, uint32_t w, uint32_t h, int linear, int force_4_3) {
    if (!s_ctx_ok) return 0;
    complete_vram_work();
    Frame fr;
    if (!acquire_present(&fr)) return 1;
    frame_body(fr);
    const Box b = force_4_3 ? letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, 4, 3)
                            : letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, s_aspect_num, s_aspect_den);
    const int S = s_scale;
    const int x0 = (int)(disp_x & 1023) * S, y0 = (int)(disp_y & 511) * S;
    // The origin wraps but the far edge is cut at VRAM's border: at scale 2, disp_x = 1000 and w =
    // 320 give 2000 to 2048, and those columns are stretched over the whole box.
    const int x1 = std::min((int)((disp_x & 1023) + w) * S, 1024 * S);
    const int y1 = std::min((int)((disp_y & 511) + h) * S, 512 * S);
    blit(fr.cb, s_vram_img, x0, y0, x1, y1, fr.img, b, linear);
    finish_present(fr);
    perf_snapshot_present();
    return 1;
}

// A return of 0 comes before any flushing or recording, so the caller can still present the frame
// another way. As above, 1 includes skipped frames.
int vk_renderer_present_wide(uint32_t disp_x, uint32_t disp_y, uint32_t disp_h, int linear) {
    if (!s_ctx_ok || !s_ready || s_wide_w <= 0) return 0;
    int slot = -1;
    // A surface belongs to the display whose left edge it was made for; disp_x must match its base
    // exactly.
    for (int i = 0; i < kWideSlots; ++i)
        if (s_wide_img[i] && s_wide_base[i] == (int)disp_x) {
            slot = i;
            break;
        }
    if (slot < 0) return 0;
    complete_vram_work();
    Frame fr;
    if (!acquire_present(&fr)) return 1;
    frame_body(fr);
    img_to(fr.cb, s_wide_img[slot], &s_wide_layout[slot], VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    int an, ad;
    wide_aspect(s_wide_w, s_wide_offset, &an, &ad);
    const Box b = letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, an, ad);
    const int S = s_scale;
    const int y0 = std::max(0, (int)disp_y * S), y1 = std::min((int)(disp_y + disp_h) * S, 512 * S);
    blit(fr.cb, s_wide_img[slot], 0, y0, s_wide_w * S, y1, fr.img, b, linear);
    // Puts the surface back into the layout used for drawing, after the blit has read it.
    img_to(fr.cb, s_wide_img[slot], &s_wide_layout[slot], s_attach_layout);
    finish_present(fr);
    perf_snapshot_present();
    return 1;
}

// Leaves rectangles in the CPU upload queue where they are, since a black frame shows nothing of
// VRAM.
void vk_renderer_present_blank(void) {
    if (!s_ctx_ok) return;
    flush_batches();
    vk_gpu_sync_internal();
    present_blank_body();
}

void vk_renderer_present_cpu(const uint32_t* pixels, int src_w, int src_h, int linear, int force_4_3) {
    if (!s_ctx_ok) return;
    if (src_w < 1 || src_h < 1 || !pixels) {
        vk_renderer_present_blank();
        return;
    }
    flush_batches();
    vk_gpu_sync_internal();
    // The staging buffer and image are kept while the frame size stays the same. A change rebuilds
    // both, once the queue no longer uses them.
    if (src_w != s_cpres_w || src_h != s_cpres_h) {
        vkQueueWaitIdle(s_queue);
        cpres_cache_free();
        const uint64_t bytes = (uint64_t)src_w * src_h * 4;
        // If either allocation fails, a black frame is shown and the cached size remains 0, so the
        // next call tries again.
        if (!make_staging(bytes, &s_cpres_buf, &s_cpres_mem, &s_cpres_map)) {
            s_cpres_buf = VK_NULL_HANDLE;
            present_blank_body();
            return;
        }
        if (!make_image(VK_FORMAT_B8G8R8A8_UNORM, (uint32_t)src_w, (uint32_t)src_h,
                        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_IMAGE_ASPECT_COLOR_BIT,
                        &s_cpres_img, &s_cpres_imem, nullptr)) {
            cpres_cache_free();
            present_blank_body();
            return;
        }
        s_cpres_w = src_w;
        s_cpres_h = src_h;
        s_cpres_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    }
    // Written before the acquire, which is possible because the wait at the end of the previous
    // call left the buffer unused.
    std::memcpy(s_cpres_map, pixels, (size_t)src_w * src_h * 4);
    Frame fr;
    if (!acquire_present(&fr)) return;
    img_to(fr.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    // The zero row length and image height tell Vulkan that the rows are tightly packed, as the
    // memcpy laid them out.
    VkBufferImageCopy c{};
    c.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    c.imageExtent = {(uint32_t)src_w, (uint32_t)src_h, 1};
    vkCmdCopyBufferToImage(fr.cb, s_cpres_buf, s_cpres_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &c);
    img_to(fr.cb, s_cpres_img, &s_cpres_layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    frame_body(fr);
    const Box box = force_4_3 ? letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, 4, 3)
                              : letterbox((int)s_sc_extent.width, (int)s_sc_extent.height, s_aspect_num, s_aspect_den);
    blit(fr.cb, s_cpres_img, 0, 0, src_w, src_h, fr.img, cpu_frame_rect(box, src_h), linear);
    finish_present(fr);
    // Both frame slots share this one buffer and image, so the GPU must finish with them before
    // the next call overwrites the pixels.
    vkQueueWaitIdle(s_queue);
    perf_snapshot_present();
}

}  // extern "C"
