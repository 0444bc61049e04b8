// Decisions of the Vulkan renderer that need no device: device, format,
// extent and present-mode choice, pipeline slots, the upload queue and its
// wrap split, staging best fit, letterboxing and overlay placement. Kept apart
// so that they can be tested with plain tables.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

namespace vkr {

// What pick_device needs of one physical device.
struct DevCandidate {
    VkPhysicalDeviceType type;
    uint32_t nfam;                // queue families read (at most 16)
    VkQueueFlags fam_flags[16];
    int fam_present[16];          // the family can present to the surface
};

// The first discrete device with a graphics+present family, else the first
// suitable one; *fam gets the family. -1 when none is suitable.
int pick_device(const DevCandidate* devs, uint32_t n, uint32_t* fam);

// MAILBOX for a non-zero request, IMMEDIATE for 0, FIFO when the wanted mode
// is not among the first 8 reported.
VkPresentModeKHR choose_present_mode(int req, const VkPresentModeKHR* modes, uint32_t n);
// B8G8R8A8_UNORM with sRGB-nonlinear when offered, else the first pair's
// format. n must be at least 1.
VkFormat choose_surface_format(const VkSurfaceFormatKHR* fmts, uint32_t n);
// The surface's extent, or the window's size when the surface leaves it to
// the swapchain (width 0xFFFFFFFF).
VkExtent2D choose_extent(VkExtent2D current, int win_w, int win_h);
// D24S8 when it can be an attachment, else D32S8 when that can, else D24S8.
VkFormat choose_ds_format(VkFormatFeatureFlags d24_optimal, VkFormatFeatureFlags d32_optimal);

// How a blended pass reads the pixel under a fragment. kBackCopy: from a copy
// of the target taken before the pass (no two primitives of a pass may touch
// one pixel). The other two read the colour target itself as an input
// attachment of the same subpass (layout GENERAL): kBackOrder with the
// device's rasterization-order attachment access (reads see every earlier
// primitive of the pass, so blended primitives batch freely), kBackBarrier
// on core Vulkan (a barrier of the pass's self-dependency goes before a
// primitive that may touch a pixel an earlier one of the pass wrote).
enum BackRead { kBackCopy = 0, kBackBarrier = 1, kBackOrder = 2 };
// The way to use: a test's forced choice (-1 none), rasterization order
// falling back to barriers when the device does not offer it.
int choose_back_read(int forced, bool order_offered);

// Programs: untextured, textured rectangles, copies, textured triangles by
// the rasteriser's edge rule, lines by the console's walk. Slot prog*60 +
// topo*30 + blend*6 + stencil*2 + cmask; the fourth and fifth programs take
// the slots past the first three's 180.
enum VkProg { kProgGeo = 0, kProgTex = 1, kProgBlit = 2, kProgTexTri = 3, kProgLine = 4 };
constexpr int kPipeProgs = 5;
constexpr int kPipeSlots = kPipeProgs * 60;
constexpr int pipe_slot(int prog, int topo, int blend, int stencil, int cmask) {
    return ((prog * 2 + topo) * 5 + blend) * 3 * 2 + stencil * 2 + cmask;
}
static_assert(pipe_slot(kProgLine, 1, 4, 2, 1) == kPipeSlots - 1, "pipeline slots");

// Vertex position shift that puts pixel centres on the console's sampling
// points at internal scale s.
inline float px_shift(int s) { return 0.5f / (float)s - 1.0f / 64.0f; }

struct DirtyRect {
    int set, x0, y0, x1, y1;
};
void rect_add(DirtyRect* r, int x0, int y0, int x1, int y1);
inline void rect_clear(DirtyRect* r) { r->set = 0; }

// The queue of CPU-written rectangles (inclusive) waiting for upload.
constexpr int kUpMax = 64;
struct UploadQueue {
    DirtyRect r[kUpMax];
    int n = 0;
};
// Queues one rectangle, merging it into the first entry it fits; a full
// queue is flushed first when ready (flush empties it), or collapsed into one
// bounding box before the resources are ready.
void up_add(UploadQueue* q, int x0, int y0, int x1, int y1, bool ready, void (*flush)(void));
// Splits a w x h rectangle at (x, y) at the VRAM edges the way the console
// wraps it: up to four inclusive pieces into out, their count returned (0
// for an empty rectangle).
int vram_split_rect(int x, int y, int w, int h, DirtyRect out[4]);
// Queues a transfer split at the VRAM edges the way the console wraps it.
void up_add_transfer(UploadQueue* q, int x, int y, int w, int h, bool ready, void (*flush)(void));
// Texel slot of one rectangle of n texels: rounded up to even, so that each
// rectangle's 16-bit data starts on a 4-byte boundary.
inline uint64_t upload_aligned_texels(uint64_t n) { return (n + 1) & ~uint64_t(1); }

struct StagingCacheEntry {
    VkBuffer buf;
    VkDeviceMemory mem;
    uint64_t size;
    void* map;
    int busy;
};
constexpr int kStagingCache = 16;
// Index of the free cached buffer with the smallest size >= bytes (lowest
// index on ties), -1 when none fits.
int staging_best_fit(const StagingCacheEntry* c, int n, uint64_t bytes);

struct Box {
    int x, y, w, h;
};
// Largest centred box of aspect aw:ah in sw x sh, truncating division.
Box letterbox(int sw, int sh, int aw, int ah);
// Rows of a CPU frame of src_h lines within the box: the whole box from 240
// lines up, else scaled by src_h / 240 and centred.
Box cpu_frame_rect(Box box, int src_h);
// Aspect of a native-wide surface: (4 wide_w):(3 visible).
void wide_aspect(int wide_w, int offset, int* num, int* den);

// Overlay kinds in the order they are drawn.
enum OsdKind { kOsdText = 0, kOsdVolume = 1, kOsdRewind = 2, kOsdMenu = 3 };
// Top-left corner of an overlay of w x h on a sw x sh swapchain.
void osd_place(int kind, int sw, int sh, int w, int h, float slide, int* x, int* y);
// The part of a w x h image at (x, y) that lies on the swapchain; false when
// nothing does.
bool osd_clip(int sw, int sh, int x, int y, int w, int h, int* cw, int* ch);

}  // namespace vkr
