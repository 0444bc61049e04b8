// Performance records of the Vulkan renderer: one per shown frame, the last
// 256 kept in a ring and written out as JSON for the debug server.
#include <SDL3/SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "vk_internal.h"
#include "vk_present.h"

extern "C" int vk_perf_json(char* out, int cap, int count);

namespace vkr {

void perf_snapshot_present() {
    s_perf_cur.present_idx = s_present_idx++;
    s_perf_cur.present_qpc = SDL_GetPerformanceCounter();
    s_perf_ring[s_perf_head & 255] = s_perf_cur;
    s_perf_head++;
    std::memset(&s_perf_cur, 0, sizeof s_perf_cur);
}

namespace {
// Appends one piece, cut to the space left (terminating zero included);
// counts its whole length.
struct Out {
    char* p;
    int cap;
    long len = 0;
    void put(const char* s, int n) {
        const long room = (long)cap - 1 - len;
        if (p && cap > 0 && room > 0) {
            const int k = n < room ? n : (int)room;
            std::memcpy(p + len, s, (size_t)k);
            p[len + k] = 0;
        }
        len += n;
    }
};
}  // namespace

}  // namespace vkr

using namespace vkr;

extern "C" int vk_perf_json(char* out, int cap, int count) {
    Out o{out, cap};
    if (out && cap > 0) out[0] = 0;
    o.put("[", 1);
    uint32_t n = (uint32_t)count;
    if (n > s_perf_head) n = s_perf_head;
    if (n > 256) n = 256;
    for (uint32_t i = 0; i < n; ++i) {
        if (i > 0 && !(o.len < (long)cap - 256)) break;
        const VkPerf& r = s_perf_ring[(s_perf_head - n + i) & 255];
        char buf[400];
        const int k = std::snprintf(
            buf, sizeof buf,
            "%s{\"f\":%u,\"qpc\":%llu,\"wait_us\":%u,\"acquire_us\":%u,\"present_us\":%u,\"alloc\":%u,\"alloc_kb\":%u,"
            "\"oneshot\":%u,\"submit\":%u,\"sync\":%u,\"pack\":%u,\"blit\":%u,\"upload\":%u,\"copy\":%u,\"geo\":%u,"
            "\"tex\":%u,\"wide\":%u,\"wclr\":%u}",
            i ? "," : "", r.present_idx, (unsigned long long)r.present_qpc, r.wait_us, r.acquire_us, r.present_us,
            r.allocs, r.alloc_kb, r.oneshots, r.submits, r.syncs, r.pack_flushes, r.blits, r.upload_blocks,
            r.copy_rects, r.geo_flushes, r.tex_flushes, r.wide_passes, r.wide_clears);
        o.put(buf, k);
    }
    o.put("]", 1);
    return (int)o.len;
}

// The VRAM image itself at the internal scale, rectangle (x, y, w, h) in
// VRAM pixels, wrapping at VRAM's edges, as 0xFFRRGGBB rows pitch bytes
// apart: the back end's hi-res display read and the tools' view of the GPU
// side. Returns the pixels written, 0 without a context or for an empty or
// oversized rectangle.
extern "C" int vk_diag_read_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (!s_ready || !out || w <= 0 || h <= 0 || w > 1024 || h > 512) return 0;
    const int S = s_scale, W = w * S, H = h * S;
    if (pitch < W * 4) return 0;
    x &= 1023;
    y &= 511;
    flush_cpu_upload();
    flush_batches();
    VkBuffer b;
    VkDeviceMemory m;
    void* p;
    if (!make_staging((uint64_t)W * H * 4, &b, &m, &p)) return 0;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) {
        staging_release(b, m);
        return 0;
    }
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Up to four pieces where the rectangle passes the right or bottom edge.
    const int w1 = std::min(w, 1024 - x), h1 = std::min(h, 512 - y);
    const int cols[2][3] = {{x, 0, w1}, {0, w1, w - w1}};  // VRAM x, buffer x, width
    const int rows[2][3] = {{y, 0, h1}, {0, h1, h - h1}};
    VkBufferImageCopy c[4];
    uint32_t n = 0;
    for (const auto& cx : cols)
        for (const auto& cy : rows) {
            if (cx[2] <= 0 || cy[2] <= 0) continue;
            VkBufferImageCopy& r = c[n++];
            r = VkBufferImageCopy{};
            r.bufferOffset = ((VkDeviceSize)cy[1] * S * W + (VkDeviceSize)cx[1] * S) * 4;
            r.bufferRowLength = (uint32_t)W;
            r.bufferImageHeight = (uint32_t)H;
            r.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
            r.imageOffset = {cx[0] * S, cy[0] * S, 0};
            r.imageExtent = {(uint32_t)(cx[2] * S), (uint32_t)(cy[2] * S), 1};
        }
    vkCmdCopyImageToBuffer(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, b, n, c);
    return finish_readback(b, m, p, W, H, out, pitch);
}

// Tools only: syncs of the work queue counted into the record being filled.
extern "C" uint32_t vk_diag_pending_syncs(void) { return s_perf_cur.syncs; }
