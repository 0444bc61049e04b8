// State and internal services shared by the Vulkan renderer's files. Main
// thread only; every handle is owned by this back end.
#pragma once

#include <vulkan/vulkan.h>

#include <cstdint>
#include <cstdio>

#include "vk_logic.h"

struct SDL_Window;

// Entry points, fetched by name through SDL's vkGetInstanceProcAddr.
#define VKR_GLOBAL_FNS(X) X(vkCreateInstance) X(vkEnumerateInstanceExtensionProperties) X(vkEnumerateInstanceLayerProperties)
#define VKR_INSTANCE_FNS(X)                                                                                        \
    X(vkDestroyInstance) X(vkEnumeratePhysicalDevices) X(vkGetPhysicalDeviceProperties)                            \
    X(vkGetPhysicalDeviceQueueFamilyProperties) X(vkGetPhysicalDeviceMemoryProperties)                             \
    X(vkGetPhysicalDeviceFormatProperties) X(vkGetPhysicalDeviceSurfaceSupportKHR)                                 \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR) X(vkGetPhysicalDeviceSurfaceFormatsKHR)                           \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR) X(vkCreateDevice) X(vkDestroySurfaceKHR) X(vkGetDeviceProcAddr)     \
    X(vkEnumerateDeviceExtensionProperties) X(vkGetPhysicalDeviceFeatures2)
#define VKR_DEVICE_FNS(X)                                                                                          \
    X(vkDestroyDevice) X(vkGetDeviceQueue) X(vkDeviceWaitIdle) X(vkQueueWaitIdle) X(vkCreateSwapchainKHR)          \
    X(vkDestroySwapchainKHR) X(vkGetSwapchainImagesKHR) X(vkAcquireNextImageKHR) X(vkQueuePresentKHR)              \
    X(vkCreateImageView) X(vkDestroyImageView) X(vkCreateImage) X(vkDestroyImage) X(vkGetImageMemoryRequirements)  \
    X(vkBindImageMemory) X(vkCreateBuffer) X(vkDestroyBuffer) X(vkGetBufferMemoryRequirements)                     \
    X(vkBindBufferMemory) X(vkAllocateMemory) X(vkFreeMemory) X(vkMapMemory) X(vkUnmapMemory)                      \
    X(vkCreateCommandPool) X(vkDestroyCommandPool) X(vkResetCommandPool) X(vkAllocateCommandBuffers)              \
    X(vkFreeCommandBuffers) X(vkBeginCommandBuffer) X(vkEndCommandBuffer) X(vkResetCommandBuffer)                 \
    X(vkQueueSubmit) X(vkCreateSemaphore) X(vkDestroySemaphore) X(vkCreateFence) X(vkDestroyFence)                 \
    X(vkWaitForFences) X(vkResetFences) X(vkCmdPipelineBarrier) X(vkCmdClearColorImage)                            \
    X(vkCmdClearDepthStencilImage) X(vkCmdCopyBufferToImage) X(vkCmdCopyImageToBuffer) X(vkCmdBlitImage)          \
    X(vkCmdCopyImage) X(vkCreateRenderPass) X(vkDestroyRenderPass) X(vkCreateFramebuffer)                          \
    X(vkDestroyFramebuffer) X(vkCreateShaderModule) X(vkDestroyShaderModule) X(vkCreatePipelineLayout)             \
    X(vkDestroyPipelineLayout) X(vkCreateGraphicsPipelines) X(vkCreateComputePipelines) X(vkDestroyPipeline)      \
    X(vkCreateDescriptorSetLayout) X(vkDestroyDescriptorSetLayout) X(vkCreateDescriptorPool)                       \
    X(vkDestroyDescriptorPool) X(vkAllocateDescriptorSets) X(vkUpdateDescriptorSets) X(vkCreateSampler)           \
    X(vkDestroySampler) X(vkCmdBeginRenderPass) X(vkCmdEndRenderPass) X(vkCmdBindPipeline)                         \
    X(vkCmdBindVertexBuffers) X(vkCmdBindDescriptorSets) X(vkCmdPushConstants) X(vkCmdSetViewport)                \
    X(vkCmdSetScissor) X(vkCmdSetStencilReference) X(vkCmdDispatch) X(vkCmdDraw) X(vkCmdClearAttachments)

// The Vulkan table ("vulkan") and its registration in the GPU core's
// renderer table (run before main).
struct GpuRenderBackend;
extern "C" const GpuRenderBackend* vk_backend_get(void);
extern "C" void brevian_gpu_vk_register(void);

namespace vkr {

#define VKR_DECL(n) inline PFN_##n n = nullptr;
VKR_GLOBAL_FNS(VKR_DECL)
VKR_INSTANCE_FNS(VKR_DECL)
VKR_DEVICE_FNS(VKR_DECL)
#undef VKR_DECL

// Vertex records and push blocks, laid out as the shaders read them.
struct Vert {
    float x, y, r, g, b, a;
};
struct TexVert {
    float v[19];
};
// blend: 0 draws the colour as it is (fixed-function blending or none),
// 1 + mode blends in the fragment stage with the snapshot under the pass.
struct GeoPush {
    float shift, xoff, xhalf;
    int32_t blend;
};
struct TexPush {
    float shift, xoff, xhalf;
    int32_t semipass, maskset, filter;
    int32_t blend;
    int32_t _pad;
    int32_t twin[4];
};
struct BlitPush {
    float shift;
    int32_t stp_pass, maskset, src_div;
    int32_t src_off[2];
    int32_t _pad[2];
    int32_t rect[4];
};
struct PackPush {
    int32_t scale, off_x, off_y;
};
static_assert(sizeof(Vert) == 24 && sizeof(TexVert) == 76, "vertex records");
static_assert(sizeof(TexPush) == 48 && sizeof(BlitPush) == 48 && sizeof(GeoPush) == 16 && sizeof(PackPush) == 12,
              "push blocks");

constexpr uint32_t kVertCap = 65536, kTexVertCap = 24576;
constexpr int kBlitSets = 64, kPendingMax = 1024, kWideSlots = 4;

// One performance record (closed per shown frame).
struct VkPerf {
    uint32_t present_idx;
    uint64_t present_qpc;
    uint32_t wait_us, acquire_us, present_us, allocs, alloc_kb, oneshots, submits, syncs, pack_flushes, blits,
        upload_blocks, copy_rects, geo_flushes, tex_flushes, wide_passes, wide_clears;
};

// ---- context and frame objects ----
inline SDL_Window* s_win;
inline VkInstance s_instance;
inline VkSurfaceKHR s_surface;
inline VkPhysicalDevice s_phys;
inline uint32_t s_qfam;
inline VkPhysicalDeviceMemoryProperties s_memprops;
inline VkDevice s_dev;
inline VkQueue s_queue;
inline VkCommandPool s_cmd_pool, s_work_pool;
inline VkCommandBuffer s_work_cb;
inline bool s_work_pending;
inline VkSwapchainKHR s_swapchain;
inline VkFormat s_sc_format;
inline VkExtent2D s_sc_extent;
inline VkImage s_sc_images[8];
inline uint32_t s_sc_count;
inline int s_present_mode_req = 1;
inline VkCommandBuffer s_cmd[2];
inline VkSemaphore s_sem_acquire[2], s_sem_render[2];
inline VkFence s_fence[2];
inline uint32_t s_frame_idx;
inline int s_scale = 1;
inline bool s_ctx_ok, s_ready;
inline bool s_device_lost;

inline int s_back_read = kBackCopy;
inline int s_back_read_force = -1;  // a test's choice for the next context, -1 the best offered
inline VkImageLayout s_attach_layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
inline bool back_read_input() { return s_back_read != kBackCopy; }

// ---- persistent images ----
inline VkFormat s_ds_format = VK_FORMAT_D24_UNORM_S8_UINT;
inline VkImage s_vram_img, s_raw_img, s_ds_img, s_scratch_img, s_up_img;
inline VkDeviceMemory s_vram_mem, s_raw_mem, s_ds_mem, s_scratch_mem, s_up_mem;
inline VkImageView s_vram_view, s_raw_view, s_ds_view, s_scratch_view, s_up_view;
inline VkImageLayout s_vram_layout, s_raw_layout, s_scratch_layout, s_up_layout, s_cpres_layout;

// ---- other objects ----
inline VkRenderPass s_rpass;
inline VkFramebuffer s_fbo;
inline VkSampler s_samp;
inline VkDescriptorSetLayout s_dsl_tex, s_dsl_blit, s_dsl_pack, s_dsl_verts;
inline VkDescriptorPool s_dpool;
inline VkDescriptorSet s_ds_tex, s_ds_pack, s_ds_dst;
// The VRAM image as the input attachment of the blended passes (set 2 of the
// untextured layout, set 3 of the textured one).
inline VkDescriptorSetLayout s_dsl_fb;
inline VkDescriptorSet s_ds_fb;
// The two vertex buffers as storage, read by the edge-rule vertex stages.
inline VkDescriptorSet s_ds_vverts, s_ds_tverts;
inline VkDescriptorSet s_ds_blit_ring[kBlitSets];
inline int s_ds_blit_idx;
inline VkPipelineLayout s_pl_geo, s_pl_tex, s_pl_blit, s_pl_pack;
inline VkPipeline s_pipe_cache[kPipeSlots];
inline bool s_pipe_failed_logged[kPipeSlots];
// Further tables of the same slots: shader variants (bit 0 the texture
// filter, bit 1 blending with the pixel under the fragment) times the
// stencil test (modes 0..2) or none (mode 3); the table of variant 0 with
// the stencil test is s_pipe_cache.
constexpr int kStencilNone = 3;
constexpr int kVarFilter = 1, kVarBlend = 2, kPipeVariants = 4;
inline VkPipeline s_pipe_more[kPipeVariants * 2 - 1][kPipeSlots];
inline bool s_pipe_more_failed_logged[kPipeVariants * 2 - 1][kPipeSlots];
inline uint64_t s_pipe_failures;  // passes skipped for a missing pipeline
inline VkPipeline s_pipe_pack;
inline VkShaderModule s_mod_geo_vert, s_mod_geo_frag, s_mod_tex_vert, s_mod_tex_frag, s_mod_textri_vert,
    s_mod_textri_frag, s_mod_blit_vert, s_mod_blit_frag;
// The blended fragment programs reading the target as an input attachment.
inline VkShaderModule s_mod_geo_frag_in, s_mod_tex_frag_in, s_mod_textri_frag_in, s_mod_line_frag_in;
inline VkShaderModule s_mod_line_vert, s_mod_line_frag;
// Push-constant stages of the untextured and textured layouts.
constexpr VkShaderStageFlags kStagesVGF = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
// Binds the untextured program's sets (snapshot, vertex records) and the
// textured programs' (mirror, snapshot, textured records).
void bind_geo_sets(VkCommandBuffer cb);
void bind_tex_sets(VkCommandBuffer cb);
inline VkBuffer s_vbuf, s_tbuf;
inline VkDeviceMemory s_vbuf_mem, s_tbuf_mem;
inline Vert* s_vmap;
inline TexVert* s_tmap;

// ---- coherence ----
inline uint16_t* s_vram;
inline UploadQueue s_upq;
inline bool s_gpu_dirty;
inline DirtyRect s_pack_dirty, s_geo_bbox, s_d24_skip_fb;
// Native pixels whose stencil may no longer follow their mask bit: textured
// passes that test no mask bit write colour alone. The first pass that
// tests the mask bit brings their stencil back from the image's alpha.
inline DirtyRect s_stencil_stale;
inline bool s_depth24_skip_up;
inline StagingCacheEntry s_staging_cache[kStagingCache];
inline VkBuffer s_pending_buf[kPendingMax];
inline VkDeviceMemory s_pending_mem[kPendingMax];
inline int s_pending_n;
inline bool s_upload_fail_logged;
// Outside reads and read-backs since start (tests and tools).
inline uint64_t s_readbacks;
inline uint64_t s_draws;  // draw commands recorded
// Every draw command goes through here, so that the bench can count them.
inline void cmd_draw(VkCommandBuffer cb, uint32_t vertices, uint32_t instances, uint32_t first_vertex,
                     uint32_t first_instance) {
    s_draws++;
    vkCmdDraw(cb, vertices, instances, first_vertex, first_instance);
}

// ---- drawing state ----
inline bool s_texfilter;
inline bool s_semi_en;
inline int s_semi_mode;
inline bool s_mask_set, s_mask_check;
inline int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
inline int s_mod_r = 128, s_mod_g = 128, s_mod_b = 128;
inline bool s_mod_raw;
inline bool s_pc_valid;
inline float s_pc_x[3], s_pc_y[3];
inline bool s_pq_valid;
inline float s_pq[3];
inline int s_da_x1 = 0, s_da_y1 = 0, s_da_x2 = 1023, s_da_y2 = 511;
inline uint32_t s_vbase, s_vcount;
inline int s_geo_semi = -2;
inline bool s_geo_mask, s_geo_check, s_geo_mirror_suppress;
inline uint32_t s_tbase, s_tcount;
inline int s_tb_semi = -2;
inline bool s_tb_mask, s_tb_check, s_tb_filter;
inline bool s_tb_tri;          // the batch holds triangles drawn by the edge rule
inline DirtyRect s_tb_bbox;    // native pixels the textured batch may write
inline int s_tb_twin[4];

// ---- presentation ----
inline int s_aspect_num = 4, s_aspect_den = 3;
inline VkImage s_cpres_img;
inline VkDeviceMemory s_cpres_imem;
inline VkBuffer s_cpres_buf;
inline VkDeviceMemory s_cpres_mem;
inline void* s_cpres_map;
inline int s_cpres_w, s_cpres_h;
inline VkBuffer s_osd_buf;
inline VkDeviceMemory s_osd_mem;
inline void* s_osd_map;
inline uint64_t s_osd_cap;
inline bool s_sc_recreate;     // the swapchain must be re-created before the next frame
inline uint64_t s_frames_skipped;
inline bool s_timeout_logged;

// ---- native-wide surfaces ----
inline int s_wide_w, s_wide_offset;
inline VkImage s_wide_img[kWideSlots], s_wide_ds_img[kWideSlots];
inline VkDeviceMemory s_wide_mem[kWideSlots], s_wide_ds_mem[kWideSlots];
inline VkImageView s_wide_view[kWideSlots], s_wide_ds_view[kWideSlots];
inline VkFramebuffer s_wide_fb[kWideSlots];
inline VkImageLayout s_wide_layout[kWideSlots];
inline int s_wide_base[kWideSlots] = {-1, -1, -1, -1};
inline int s_wide_cur = -1;
inline int s_wide_cur_base;

// ---- performance records ----
inline VkPerf s_perf_cur;
inline VkPerf s_perf_ring[256];
inline uint32_t s_perf_head, s_present_idx;

// ---- services (vk_context.cpp) ----
int vk_die(const char* text);
void vk_log(const char* text);
// Checks a result: device or surface loss stops the machine with one line.
bool vk_ok(VkResult r);
uint32_t find_mem_type(uint32_t bits, VkMemoryPropertyFlags want);
int make_image(VkFormat fmt, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view);
// A framebuffer of the render pass over a colour and a depth-stencil view.
bool make_framebuffer(VkImageView color, VkImageView depth_stencil, uint32_t w, uint32_t h, VkFramebuffer* fb);
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map);
VkCommandBuffer begin_oneshot();
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout want);
inline void vram_to(VkCommandBuffer cb, VkImageLayout want) { img_to(cb, s_vram_img, &s_vram_layout, want); }
// Points binding 0 of descriptor set ds at one image.
void write_image_descriptor(VkDescriptorSet ds, VkDescriptorType type, const VkDescriptorImageInfo* ii);
// A layout barrier over an image's first mip level and layer (aspect: colour,
// or depth and stencil together).
void image_barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags sa, VkAccessFlags da, VkPipelineStageFlags ss, VkPipelineStageFlags ds,
                   VkDependencyFlags dep = 0);
void clear_ds_image(VkCommandBuffer cb, VkImage ds);
VkPipeline get_pipeline(int prog, int topo, int blend, int stencil, int cmask, int variant = 0);
// false when the pipeline could not be had (the pass is skipped).
bool bind_masked(VkCommandBuffer cb, int prog, int topo, int blend, int check, int write_val, int variant = 0);
bool bind_masked_stencil_only(VkCommandBuffer cb, int prog, int topo, int check, int write_val, int variant = 0);
// The program with colour writes and no stencil test or write.
bool bind_unmasked(VkCommandBuffer cb, int prog, int variant = 0);
void begin_geo_pass(VkCommandBuffer cb);
void geo_pass_barriers(VkCommandBuffer cb, VkImage color, VkImage ds);
void set_vp_full(VkCommandBuffer cb);
void set_scissor_px(VkCommandBuffer cb, int x, int y, int w, int h);
int create_swapchain();
void destroy_swapchain();
uint64_t perf_us(uint64_t start);

// ---- coherence (vk_coherence.cpp) ----
void up_queue(int x0, int y0, int x1, int y1);
void flush_cpu_upload();
bool gpu_fill(int x, int y, int w, int h, uint16_t c);
void pack_flush();
void ensure_cpu();
int make_staging(uint64_t bytes, VkBuffer* buf, VkDeviceMemory* mem, void** map);
void staging_release(VkBuffer buf, VkDeviceMemory mem);
// A copy into staging buffer b (mapped at p) waited for, its w x h RGBA8
// texels written to out as 0xFFRRGGBB rows pitch bytes apart, the buffer
// released; gives w * h.
int finish_readback(VkBuffer b, VkDeviceMemory m, const void* p, int w, int h, uint32_t* out, int pitch);
void staging_destroy(VkBuffer buf, VkDeviceMemory mem);
void staging_destroy_all();
void defer_staging(VkBuffer buf, VkDeviceMemory mem);
void vk_gpu_sync_internal();
VkDescriptorSet next_blit_set(VkImageView view);
void flush_pack_if_sampling(int page_x, int page_y, int depth, int clut_x, int clut_y);
void depth24_upload_policy();
void coherence_reset();

// ---- drawing (vk_draw.cpp) ----
// Why a batch was drawn (gpu_hw_bench's flushes_by_reason=): a changed key
// or draw area, no room left, a blended primitive over pixels of its own
// batch, a texture page or CLUT over drawn pixels still to be packed, the
// other batch starting, or outside work (copies, fills, uploads, read-backs,
// presents, wide surfaces, syncs).
enum FlushReason { kFlushState, kFlushRoom, kFlushOverlap, kFlushSample, kFlushOrder, kFlushOutside, kFlushReasons };
inline uint64_t s_flush_counts[2][kFlushReasons];  // [0] textured batches, [1] untextured
void flush_geometry(int reason = kFlushOutside);
void flush_tex_batch(int reason = kFlushOutside);
void flush_batches();  // textured then untextured
void draw_reset();
void geo_prim_begin();
bool ensure_room(uint32_t* base, uint32_t* count, uint32_t cap, uint32_t need, bool textured);

// ---- presentation (vk_present.cpp) ----
void present_free_all();

// ---- diagnostics (vk_perf.cpp) ----
void perf_snapshot_present();

// ---- native-wide surfaces (vk_wide.cpp) ----
int wide_surf_for(int base_x);
void wide_pass_begin(VkCommandBuffer cb);
void wide_free_all();
// Draws count records of the untextured buffer from first by the program
// (kProgGeo triangles or kProgLine blocks).
inline void draw_geo_run(VkCommandBuffer cb, int prog, uint32_t first, uint32_t count) {
    if (prog == kProgLine)
        cmd_draw(cb, count, 1, 0, first);
    else
        cmd_draw(cb, count, 1, first, 0);
}
// prog: kProgGeo or kProgLine.
void wide_mirror_geo(VkCommandBuffer cb, int prog, uint32_t first, uint32_t count, int blend, int check,
                     int write_val);
// semi: the mode of the triangles (-1 opaque).
void wide_mirror_tex(VkCommandBuffer cb, uint32_t first, uint32_t count, const TexPush& base_push, int semi);
bool wide_full_width_rect(int x, int y, int w, int h, uint16_t c);

}  // namespace vkr
