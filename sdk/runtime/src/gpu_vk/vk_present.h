// Outside view of the Vulkan renderer for tools and tests: the overlay
// sources the presenter reads each frame, what it decided, and diagnostic
// reads of the GPU side.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>

struct VkOverlaySources {
    int (*text)(const uint32_t** pixels, int* w, int* h);
    int (*volume)(const uint32_t** pixels, int* w, int* h);
    int (*rewind)(const uint32_t** pixels, int* w, int* h);
    float (*slide)(void);
    int (*menu)(const uint32_t** pixels, int* w, int* h);
    void (*done)(void);
};

extern "C" {
// Replaces the overlay sources (null restores the real ones).
void vk_present_set_overlay_sources_for_tests(const VkOverlaySources* src);
VkFormat vk_present_swapchain_format(void);
// Frames not shown (re-created swapchain, timed-out wait or acquire).
uint64_t vk_present_frames_skipped(void);
// The VRAM image at the internal scale as 0xFFRRGGBB (tools only); pixels
// written or 0.
int vk_diag_read_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
// Work-queue syncs counted since the last shown frame.
uint32_t vk_diag_pending_syncs(void);
// Passes skipped because their pipeline could not be built.
uint64_t vk_diag_pipeline_failures(void);
}
