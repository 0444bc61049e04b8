/*
 * Pure decisions on values the caller passes in: no Vulkan function is called and no state is kept
 * between calls. CPU writes enter through up_add_transfer, which has vram_split_rect cut them at
 * the VRAM edges and gives each piece to up_add to merge into the caller's queue. For
 * presentation, letterbox yields the picture's box, cpu_frame_rect narrows it for short frames,
 * and osd_place followed by osd_clip yields an overlay's copy region.
 */
#include "vk_logic.h"

#include <algorithm>

namespace vkr {

int pick_device(const DevCandidate* devs, uint32_t n, uint32_t* fam) {
    int best = -1, best_score = 0;
    uint32_t best_fam = 0;
    for (uint32_t i = 0; i < n && i < 8; ++i) {
        const DevCandidate& d = devs[i];
        int f = -1;
        for (uint32_t q = 0; q < d.nfam && q < 16; ++q)
            if ((d.fam_flags[q] & VK_QUEUE_GRAPHICS_BIT) && d.fam_present[q]) {
                f = (int)q;
                break;
            }
        if (f < 0) continue;
        const int score = d.type == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU ? 2 : 1;
        // Strictly greater keeps the first of equals: integrated, discrete, discrete score 1, 2, 2
        // and give index 1.
        if (score > best_score) {
            best = (int)i;
            best_score = score;
            best_fam = (uint32_t)f;
        }
    }
    if (best >= 0 && fam) *fam = best_fam;
    return best;
}

VkPresentModeKHR choose_present_mode(int req, const VkPresentModeKHR* modes, uint32_t n) {
    const VkPresentModeKHR want = req ? VK_PRESENT_MODE_MAILBOX_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
    for (uint32_t i = 0; i < n && i < 8; ++i)
        if (modes[i] == want) return want;
    // FIFO is the one mode Vulkan requires of every surface, so it is returned without being
    // looked up.
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkFormat choose_surface_format(const VkSurfaceFormatKHR* fmts, uint32_t n) {
    for (uint32_t i = 0; i < n && i < 16; ++i)
        if (fmts[i].format == VK_FORMAT_B8G8R8A8_UNORM && fmts[i].colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
            return VK_FORMAT_B8G8R8A8_UNORM;
    return fmts[0].format;
}

VkExtent2D choose_extent(VkExtent2D current, int win_w, int win_h) {
    if (current.width != 0xFFFFFFFFu) return current;
    // A negative window size becomes 0 rather than a huge unsigned extent.
    return VkExtent2D{(uint32_t)std::max(0, win_w), (uint32_t)std::max(0, win_h)};
}

VkFormat choose_ds_format(VkFormatFeatureFlags d24, VkFormatFeatureFlags d32) {
    if (d24 & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D24_UNORM_S8_UINT;
    if (d32 & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) return VK_FORMAT_D32_SFLOAT_S8_UINT;
    return VK_FORMAT_D24_UNORM_S8_UINT;
}

void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1) {
    // Both corners are inclusive, so x0 == x1 is one column wide; only reversed corners are empty.
    if (x0 > x1 || y0 > y1) return;
    if (!r->set) {
        *r = DirtyRect{1, x0, y0, x1, y1};
        return;
    }
    r->x0 = std::min(r->x0, x0);
    r->y0 = std::min(r->y0, y0);
    r->x1 = std::max(r->x1, x1);
    r->y1 = std::max(r->y1, y1);
}

void up_add(UploadQueue* q, int x0, int y0, int x1, int y1, bool ready, void (*flush)(void)) {
    x1 = std::min(x1, 1023);
    y1 = std::min(y1, 511);
    if (x0 > x1 || y0 > y1) return;
    for (int i = 0; i < q->n; ++i) {
        DirtyRect& r = q->r[i];
        if (x0 >= r.x0 && x1 <= r.x1 && y0 >= r.y0 && y1 <= r.y1) return;
        // The new rectangle swallows this entry and takes its place. Later entries it also covers
        // stay queued, so entries may overlap.
        if (r.x0 >= x0 && r.x1 <= x1 && r.y0 >= y0 && r.y1 <= y1) {
            r = DirtyRect{1, x0, y0, x1, y1};
            return;
        }
        // Equal rows and touching or overlapping columns join without taking in a texel outside
        // the two. The 1 accounts for inclusive edges: 0..15 and 16..31 become 0..31.
        if (y0 == r.y0 && y1 == r.y1 && r.x1 >= x0 - 1 && r.x0 <= x1 + 1) {
            r.x0 = std::min(r.x0, x0);
            r.x1 = std::max(r.x1, x1);
            return;
        }
        if (x0 == r.x0 && x1 == r.x1 && r.y1 >= y0 - 1 && r.y0 <= y1 + 1) {
            r.y0 = std::min(r.y0, y0);
            r.y1 = std::max(r.y1, y1);
            return;
        }
    }
    if (q->n == kUpMax) {
        if (ready && flush) {
            flush();
        } else {
            // The box starts as the new rectangle and grows over all queued entries, so the queue
            // restarts with one entry that covers everything.
            DirtyRect b{1, x0, y0, x1, y1};
            for (int i = 0; i < q->n; ++i) rect_add(&b, q->r[i].x0, q->r[i].y0, q->r[i].x1, q->r[i].y1);
            q->r[0] = b;
            q->n = 1;
            return;
        }
        // A flush that could not upload keeps its rectangles; the new one
        // then widens the last entry so nothing is lost.
        if (q->n == kUpMax) {
            rect_add(&q->r[kUpMax - 1], x0, y0, x1, y1);
            return;
        }
    }
    q->r[q->n++] = DirtyRect{1, x0, y0, x1, y1};
}

int vram_split_rect(int x, int y, int w, int h, DirtyRect out[4]) {
    if (w <= 0 || h <= 0) return 0;
    // Masking wraps the origin, negative values included: x = -1 becomes 1023.
    x &= 1023;
    y &= 511;
    if ((unsigned)w > 1024u) w = 1024;
    if ((unsigned)h > 512u) h = 512;
    // The first part runs to the edge and the rest restarts at 0: x = 1000, w = 100 gives w1 = 24
    // and w2 = 76, columns 1000..1023 and 0..75. With w at most 1024, w2 never exceeds x, so the
    // parts cannot overlap.
    const int w1 = x + w <= 1024 ? w : 1024 - x, w2 = w - w1;
    const int h1 = y + h <= 512 ? h : 512 - y, h2 = h - h1;
    int n = 0;
    out[n++] = DirtyRect{1, x, y, x + w1 - 1, y + h1 - 1};
    if (w2 > 0) out[n++] = DirtyRect{1, 0, y, w2 - 1, y + h1 - 1};
    if (h2 > 0) {
        out[n++] = DirtyRect{1, x, 0, x + w1 - 1, h2 - 1};
        if (w2 > 0) out[n++] = DirtyRect{1, 0, 0, w2 - 1, h2 - 1};
    }
    return n;
}

void up_add_transfer(UploadQueue* q, int x, int y, int w, int h, bool ready, void (*flush)(void)) {
    DirtyRect piece[4];
    const int n = vram_split_rect(x, y, w, h, piece);
    for (int i = 0; i < n; i++) up_add(q, piece[i].x0, piece[i].y0, piece[i].x1, piece[i].y1, ready, flush);
}

int staging_best_fit(const StagingCacheEntry* c, int n, uint64_t bytes) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
        if (!c[i].buf || c[i].busy || c[i].size < bytes) continue;
        if (best < 0 || c[i].size < c[best].size) best = i;
    }
    return best;
}

Box letterbox(int sw, int sh, int aw, int ah) {
    if (aw <= 0 || ah <= 0) aw = 4, ah = 3;
    // Full width is tried first, then full height if that is too tall: 1920x1080 at 4:3 gives th =
    // 1440, so the box becomes 1440x1080 at x = 240.
    int th = (int)((int64_t)sw * ah / aw), tw = sw;
    if (th > sh) {
        th = sh;
        tw = (int)((int64_t)sh * aw / ah);
    }
    return Box{(sw - tw) / 2, (sh - th) / 2, tw, th};
}

Box cpu_frame_rect(Box box, int src_h) {
    if (src_h >= 240) return box;
    // A 120-line frame in a box 1080 high gets 540 rows, 270 below the box's top. At least one row
    // remains.
    const int h = std::max(1, (int)((int64_t)box.h * src_h / 240));
    return Box{box.x, box.y + (box.h - h) / 2, box.w, h};
}

void wide_aspect(int wide_w, int offset, int* num, int* den) {
    // With wide_w = 426 and offset = 53, 320 columns are visible and the aspect is 1704:960. An
    // offset that leaves nothing visible counts as none.
    int visible = wide_w - 2 * offset;
    if (visible < 1) visible = wide_w;
    *num = 4 * wide_w;
    *den = 3 * visible;
}

void osd_place(int kind, int sw, int sh, int w, int h, float slide, int* x, int* y) {
    switch (kind) {
    case kOsdText:
        *x = 8;
        *y = 8;
        break;
    case kOsdVolume:
        *x = sw > w + 8 ? sw - w - 8 : 8;
        *y = sh > h ? (sh - h) / 2 : 8;
        break;
    // The strip rises from the bottom edge: slide 0 puts its top at sh, just out of view, and
    // slide 1 shows all of it.
    case kOsdRewind:
        *x = sw > w ? (sw - w) / 2 : 0;
        *y = sh - (int)(h * slide + 0.5f);
        break;
    default:
        *x = sw > w ? (sw - w) / 2 : 0;
        *y = sh > h ? (sh - h) / 2 : 0;
        break;
    }
}

// Cuts only at the right and bottom, so the image's first texel stays the start of the copy. An
// image 100 high at y = 670 on a 720-high swapchain keeps 50 rows.
bool osd_clip(int sw, int sh, int x, int y, int w, int h, int* cw, int* ch) {
    if (x < 0 || y < 0) return false;
    *cw = x + w > sw ? sw - x : w;
    *ch = y + h > sh ? sh - y : h;
    return *cw > 0 && *ch > 0;
}

int choose_back_read(int forced, bool order_offered) {
    if (forced == kBackCopy || forced == kBackBarrier) return forced;
    return order_offered ? kBackOrder : kBackBarrier;
}

}  // namespace vkr
