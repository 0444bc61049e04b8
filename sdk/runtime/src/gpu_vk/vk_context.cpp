// Vulkan context: instance, surface, device, queue and pools, the swapchain
// and frame synchronisation, the persistent images, descriptors, shader
// modules and pipelines, image-layout tracking, the shared one-shot work
// command buffer and shutdown.
#include <SDL3/SDL.h>
#include <SDL3/SDL_vulkan.h>

#include <cstring>

#include "brevian/gpu/gpu_render.h"
#include "brevian/common/psx_common.h"
#include "vk_internal.h"
#include "vk_present.h"
#include "vk_shaders_spv.h"
#include "brevian/gpu_vk/vk_renderer.h"


namespace vkr {

// Prints the message and returns 0, the failure value of the set-up steps, so a step can log and
// give up in one statement: return vk_die("..."). The flush gets the line out even if the process
// stops soon after.
int vk_die(const char* text) {
    std::printf("brevian: vulkan: %s\n", text);
    std::fflush(stdout);
    return 0;
}
// Same output as vk_die, for messages that aren't the result of a failed step.
void vk_log(const char* text) {
    std::printf("brevian: vulkan: %s\n", text);
    std::fflush(stdout);
}

// True only for VK_SUCCESS. Positive codes such as VK_INCOMPLETE also come back false, so the
// enumeration calls in this file compare their results directly instead of going through here. A
// lost device and a lost surface are treated alike: both halt the program.
bool vk_ok(VkResult r) {
    if (r == VK_ERROR_DEVICE_LOST || r == VK_ERROR_SURFACE_LOST_KHR) {
        // The flag is set before the halt is called, so the log line and the halt happen once; a
        // later loss just returns false.
        if (!s_device_lost) {
            s_device_lost = true;
            vk_log("device lost");
            psx_fatal_halt("vulkan: device lost");
        }
        return false;
    }
    return r == VK_SUCCESS;
}

// Microseconds since start, which must be a value of SDL_GetPerformanceCounter. The multiplication
// comes before the division to keep the fraction of a second; with a 1 GHz counter the product
// would overflow 64 bits only after about five hours.
uint64_t perf_us(uint64_t start) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    // A zero frequency would divide by zero below.
    if (!f) return 0;
    return (SDL_GetPerformanceCounter() - start) * 1000000ull / f;
}

// Bit i of bits says that memory type i suits the resource. The lowest index that is allowed and
// has all of the wanted flags wins: with bits = 6 (types 1 and 2) and only type 2 host visible, a
// request for host-visible memory gives 2. UINT32_MAX means no match. s_memprops must have been
// filled by init_context.
uint32_t find_mem_type(uint32_t bits, VkMemoryPropertyFlags want) {
    for (uint32_t i = 0; i < s_memprops.memoryTypeCount; ++i)
        if ((bits & (1u << i)) && (s_memprops.memoryTypes[i].propertyFlags & want) == want) return i;
    return UINT32_MAX;
}

// The order of the two views is fixed by s_rpass: attachment 0 is the colour target and attachment
// 1 the depth-stencil image. The render pass must exist already, and both images need the formats
// it was made with and at least w by h pixels.
bool make_framebuffer(VkImageView color, VkImageView depth_stencil, uint32_t w, uint32_t h, VkFramebuffer* fb) {
    VkImageView views[2] = {color, depth_stencil};
    VkFramebufferCreateInfo fi{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    fi.renderPass = s_rpass;
    fi.attachmentCount = 2;
    fi.pAttachments = views;
    fi.width = w;
    fi.height = h;
    fi.layers = 1;
    return vk_ok(vkCreateFramebuffer(s_dev, &fi, nullptr, fb));
}

namespace {
// Memory of a type the requirements allow, with the wanted properties.
bool alloc_memory(const VkMemoryRequirements& req, VkMemoryPropertyFlags want, VkDeviceMemory* mem) {
    VkMemoryAllocateInfo ai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    ai.allocationSize = req.size;
    ai.memoryTypeIndex = find_mem_type(req.memoryTypeBits, want);
    // The index is tested first, so UINT32_MAX from find_mem_type never reaches the allocation.
    return ai.memoryTypeIndex != UINT32_MAX && vk_ok(vkAllocateMemory(s_dev, &ai, nullptr, mem));
}
}  // namespace

// Makes a single-mip, single-layer 2D image in device-local memory of its own. The aspect is used
// for the view alone, and a null view pointer skips that step. Returns 1, or 0 after logging.
// Nothing is released here on failure: what was made so far stays in the caller's handles for
// shutdown_all to destroy.
int make_image(VkFormat fmt, uint32_t w, uint32_t h, VkImageUsageFlags usage, VkImageAspectFlags aspect,
               VkImage* img, VkDeviceMemory* mem, VkImageView* view) {
    VkImageCreateInfo ci{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    ci.imageType = VK_IMAGE_TYPE_2D;
    ci.format = fmt;
    ci.extent = {w, h, 1};
    ci.mipLevels = 1;
    ci.arrayLayers = 1;
    ci.samples = VK_SAMPLE_COUNT_1_BIT;
    ci.tiling = VK_IMAGE_TILING_OPTIMAL;
    ci.usage = usage;
    ci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // A new image has no contents and no usable layout, so the caller's tracked layout has to
    // start as UNDEFINED and a transition must come before first use.
    ci.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (!vk_ok(vkCreateImage(s_dev, &ci, nullptr, img))) return vk_die("image create failed");
    VkMemoryRequirements req;
    // The size and the allowed memory types are known only once the image exists, and the memory
    // must be bound before a view can be made.
    vkGetImageMemoryRequirements(s_dev, *img, &req);
    if (!alloc_memory(req, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT, mem)) return vk_die("image memory alloc failed");
    if (!vk_ok(vkBindImageMemory(s_dev, *img, *mem, 0))) return vk_die("image memory alloc failed");
    if (view) {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = *img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = fmt;
        vi.subresourceRange = {aspect, 0, 1, 0, 1};
        if (!vk_ok(vkCreateImageView(s_dev, &vi, nullptr, view))) return vk_die("image view failed");
    }
    return 1;
}

// Makes a buffer that the CPU writes directly. The mapping covers the whole buffer and stays in
// place until shutdown_all unmaps it, so *map can be kept for the life of the context. As in
// make_image, a failed call leaves earlier handles for the shutdown to release.
int create_buffer_mapped(VkDeviceSize size, VkBuffer* buf, VkDeviceMemory* mem, void** map) {
    VkBufferCreateInfo bi{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bi.size = size;
    // Vertex input for rectangles, storage for the edge-rule vertex stages.
    bi.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    bi.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (!vk_ok(vkCreateBuffer(s_dev, &bi, nullptr, buf))) return vk_die("vertex buffer failed");
    VkMemoryRequirements req;
    vkGetBufferMemoryRequirements(s_dev, *buf, &req);
    // Coherent memory makes CPU writes visible to the device without explicit flushes; with a type
    // that is only host visible, every write through the map would need one.
    if (!alloc_memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, mem))
        return vk_die("vertex buffer memory failed");
    if (!vk_ok(vkBindBufferMemory(s_dev, *buf, *mem, 0)) || !vk_ok(vkMapMemory(s_dev, *mem, 0, size, 0, map)))
        return vk_die("vertex buffer memory failed");
    return 1;
}

// Hands out the one shared work command buffer, opening it on first use. Callers only append
// commands and set s_work_pending; they don't end or submit it, so work from several callers runs
// in the order it was recorded. The result is null if a buffer can't be allocated or begun, which
// callers must check.
VkCommandBuffer begin_oneshot() {
    // Counts requests, including those served by a buffer that is already open.
    s_perf_cur.oneshots++;
    if (s_work_cb) return s_work_cb;
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_work_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 1;
    VkCommandBuffer cb = VK_NULL_HANDLE;
    if (!vk_ok(vkAllocateCommandBuffers(s_dev, &ai, &cb))) return VK_NULL_HANDLE;
    VkCommandBufferBeginInfo bi{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    bi.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    if (!vk_ok(vkBeginCommandBuffer(cb, &bi))) {
        // Without this, each failed begin would leave one more unused buffer in the pool.
        vkFreeCommandBuffers(s_dev, s_work_pool, 1, &cb);
        return VK_NULL_HANDLE;
    }
    // Stored only after recording has begun, so a later caller that finds it set can record
    // straight away.
    s_work_cb = cb;
    return cb;
}

// Gives the accesses and stages that can touch an image while it is in layout l. img_to uses the
// same answer for both sides of a barrier, as the work to wait for and as the work to hold back.
// The masks are wide on purpose of correctness: they cover every use of the layout, not the one at
// hand.
static void layout_masks(VkImageLayout l, VkAccessFlags* access, VkPipelineStageFlags* stage) {
    switch (l) {
    case VK_IMAGE_LAYOUT_GENERAL:
        // Storage images, and colour targets read back as input attachments.
        *access = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT |
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        break;
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        *access = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        break;
    // Both fragment shaders and the compute pack program sample images, hence all commands and not
    // just the fragment stage.
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        *access = VK_ACCESS_SHADER_READ_BIT;
        *stage = VK_PIPELINE_STAGE_ALL_COMMANDS_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_READ_BIT;
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        *access = VK_ACCESS_TRANSFER_WRITE_BIT;
        *stage = VK_PIPELINE_STAGE_TRANSFER_BIT;
        break;
    // Covers UNDEFINED: there are no contents to keep and no earlier access to wait for. A layout
    // that isn't listed above gets no synchronisation from this table, so add a case before using
    // a new one with img_to.
    default:
        *access = 0;
        *stage = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
        break;
    }
}

// Barrier on the one mip level and layer that make_image gives an image. Equal from and to layouts
// are allowed and make it a pure ordering of memory accesses, which is how geo_pass_barriers uses
// it.
void image_barrier(VkCommandBuffer cb, VkImage img, VkImageAspectFlags aspect, VkImageLayout from, VkImageLayout to,
                   VkAccessFlags sa, VkAccessFlags da, VkPipelineStageFlags ss, VkPipelineStageFlags ds,
                   VkDependencyFlags dep) {
    VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    b.srcAccessMask = sa;
    b.dstAccessMask = da;
    b.oldLayout = from;
    b.newLayout = to;
    // One queue does all the work, so ownership never passes between queue families.
    b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    b.image = img;
    b.subresourceRange = {aspect, 0, 1, 0, 1};
    vkCmdPipelineBarrier(cb, ss, ds, dep, 0, nullptr, 0, nullptr, 1, &b);
}

// Binding and array element stay zero, so this fits only sets whose image sits at binding 0. The
// set must not be in use by commands still running, since Vulkan reads it when they execute.
void write_image_descriptor(VkDescriptorSet ds, VkDescriptorType type, const VkDescriptorImageInfo* ii) {
    VkWriteDescriptorSet w{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    w.dstSet = ds;
    w.descriptorCount = 1;
    w.descriptorType = type;
    w.pImageInfo = ii;
    vkUpdateDescriptorSets(s_dev, 1, &w, 0, nullptr);
}

// Moves a colour image to the wanted layout and records that in *layout. The tracked value
// describes the state after the commands recorded so far, so command buffers have to be submitted
// in the order they were recorded. From UNDEFINED to TRANSFER_DST, for example, the source is no
// access at top of pipe and the destination is transfer writes at the transfer stage.
void img_to(VkCommandBuffer cb, VkImage img, VkImageLayout* layout, VkImageLayout want) {
    // No barrier is recorded when the layout already matches, so two writes in the same layout are
    // not ordered by this call. With a null command buffer the tracked layout stays as it was,
    // because nothing was recorded.
    if (*layout == want || !cb) return;
    VkAccessFlags sa, da;
    VkPipelineStageFlags src, dst;
    layout_masks(*layout, &sa, &src);
    layout_masks(want, &da, &dst);
    // Leaving a layout means finishing its writes; with no access of its own
    // a shader read still has to end before the next writer.
    image_barrier(cb, img, VK_IMAGE_ASPECT_COLOR_BIT, *layout, want, sa, da, src, dst);
    *layout = want;
}

// Depth and stencil of a combined format change layout together.
static void ds_barrier(VkCommandBuffer cb, VkImage ds, VkImageLayout from, VkImageLayout to, VkAccessFlags sa,
                       VkAccessFlags da, VkPipelineStageFlags ss, VkPipelineStageFlags dst) {
    image_barrier(cb, ds, VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, from, to, sa, da, ss, dst);
}

// Sets every stencil value, and so every mask bit, to 0 and leaves the image in the layout the
// render pass expects. Starting from UNDEFINED discards the old contents whatever layout the image
// was in. A clear command like this must be recorded outside a render pass.
void clear_ds_image(VkCommandBuffer cb, VkImage ds) {
    ds_barrier(cb, ds, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
               VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
    VkClearDepthStencilValue v{0.0f, 0};
    // Only the stencil aspect is cleared. Depth can stay undefined because the render pass never
    // loads it and the pipelines leave the depth test off.
    VkImageSubresourceRange r{VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(cb, ds, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &v, 1, &r);
    ds_barrier(cb, ds, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_ACCESS_TRANSFER_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT);
}

// Orders one geometry pass after the one before it without changing a layout. The mask bits
// written by the earlier pass must be visible to the stencil tests of the next, and the same goes
// for its colours. Record it before the pass begins: barriers inside a pass are limited to what
// its self-dependency allows.
void geo_pass_barriers(VkCommandBuffer cb, VkImage color, VkImage ds) {
    ds_barrier(cb, ds, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
               VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT,
               VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT);
    VkAccessFlags da = VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    VkPipelineStageFlags dst = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (back_read_input()) {
        // The next pass's blended fragments read what this one wrote.
        da |= VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
        dst |= VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    }
    // The colour image must already be in s_attach_layout. The render pass does no transition of
    // its own, so a wrong layout here would go straight into the pass.
    image_barrier(cb, color, VK_IMAGE_ASPECT_COLOR_BIT, s_attach_layout, s_attach_layout,
                  VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, da, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, dst);
}

// Opens the pass on the main VRAM target and leaves it open; the caller draws and then ends it.
// The image has to be in s_attach_layout beforehand.
void begin_geo_pass(VkCommandBuffer cb) {
    geo_pass_barriers(cb, s_vram_img, s_ds_img);
    // No clear values are given because no attachment uses a clear as its load operation: colour
    // and stencil are loaded, so drawing continues on top of earlier passes.
    VkRenderPassBeginInfo rb{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    rb.renderPass = s_rpass;
    rb.framebuffer = s_fbo;
    rb.renderArea = {{0, 0}, {1024u * s_scale, 512u * s_scale}};
    vkCmdBeginRenderPass(cb, &rb, VK_SUBPASS_CONTENTS_INLINE);
}

// The viewport is dynamic state in every pipeline from get_pipeline, so it must be set in each
// command buffer before drawing. At scale 2 it covers 2048 by 1024 pixels.
void set_vp_full(VkCommandBuffer cb) {
    VkViewport vp{0, 0, 1024.0f * s_scale, 512.0f * s_scale, 0, 1};
    vkCmdSetViewport(cb, 0, 1, &vp);
}

// Takes the rectangle in unscaled VRAM pixels, clips it to 1024 by 512 and then scales it. For x =
// -10, w = 50 and scale 2, the right edge is 40 and the left edge becomes 0, so the scissor starts
// at 0 and is 80 wide.
void set_scissor_px(VkCommandBuffer cb, int x, int y, int w, int h) {
    // The far edges are taken before x and y are clamped; afterwards, a rectangle that starts left
    // of 0 would keep its full width and reach too far right.
    int x1 = x + w, y1 = y + h;
    x = x < 0 ? 0 : x;
    y = y < 0 ? 0 : y;
    x1 = x1 > 1024 ? 1024 : x1;
    y1 = y1 > 512 ? 512 : y1;
    // A rectangle wholly outside, or one with a negative size, gets a width or height of 0 and
    // draws nothing, where the plain difference would wrap to a huge unsigned value.
    VkRect2D r{{x * s_scale, y * s_scale},
               {(uint32_t)(x1 > x ? (x1 - x) * s_scale : 0), (uint32_t)(y1 > y ? (y1 - y) * s_scale : 0)}};
    vkCmdSetScissor(cb, 0, 1, &r);
}

// ---- pipelines ----
VkPipeline get_pipeline(int prog, int topo, int blend, int stencil, int cmask, int variant) {
    // Pipelines are built on first request and then kept until shutdown_all. The program,
    // topology, blend mode, stencil state and colour mask select a slot; the variant and the
    // absence of a stencil select the table that slot is in. Since s_rpass and the shader modules
    // are used here, create_render_targets must have made them first.
    const bool nost = stencil == kStencilNone;
    // Without a stencil the slot is worked out as for state 0; the table number below keeps the
    // two apart.
    const int slot = pipe_slot(prog, topo, blend, nost ? 0 : stencil, cmask);
    // Arguments out of range give a null pipeline, which bind_program counts as a failure, instead
    // of an index past the cache.
    if (slot < 0 || slot >= kPipeSlots || variant < 0 || variant >= kPipeVariants) return VK_NULL_HANDLE;
    // Each variant has two tables, with and without stencil. Variant 0 with stencil is table 0,
    // the main cache; variant 1 without stencil is table 3, which is s_pipe_more[2].
    const int table = variant * 2 + (nost ? 1 : 0);
    VkPipeline* cache = table ? s_pipe_more[table - 1] : s_pipe_cache;
    bool* logged = table ? s_pipe_more_failed_logged[table - 1] : s_pipe_failed_logged;
    if (cache[slot]) return cache[slot];

    VkPipelineShaderStageCreateInfo st[2]{};
    for (auto& s : st) {
        s.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        s.pName = "main";
    }
    st[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    st[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    const uint32_t nstages = 2;
    VkVertexInputBindingDescription bind{0, 0, VK_VERTEX_INPUT_RATE_VERTEX};
    VkVertexInputAttributeDescription attrs[9];
    uint32_t nattr = 0;
    VkPipelineLayout layout;
    // The edge-rule programs read their records from storage; rectangles
    // take vertex attributes.
    // Blending in the fragment stage reads the target as an input attachment
    // where the pass offers it.
    const bool blend_in = back_read_input() && (variant & kVarBlend);
    // Each program's stages and layout; the blit program has no form that
    // reads the target.
    struct Stages {
        VkShaderModule vert, frag, frag_in;
        VkPipelineLayout layout;
        bool reads_target;
    };
    // Any program value not named here falls through to the blit stages. Lines share the layout of
    // the untextured triangles, and both textured programs share another, so the sets bound for
    // one stay valid for its partner.
    const Stages stages = prog == kProgGeo      ? Stages{s_mod_geo_vert, s_mod_geo_frag, s_mod_geo_frag_in, s_pl_geo, true}
                          : prog == kProgLine   ? Stages{s_mod_line_vert, s_mod_line_frag, s_mod_line_frag_in, s_pl_geo, true}
                          : prog == kProgTexTri ? Stages{s_mod_textri_vert, s_mod_textri_frag, s_mod_textri_frag_in,
                                                         s_pl_tex, true}
                          : prog == kProgTex    ? Stages{s_mod_tex_vert, s_mod_tex_frag, s_mod_tex_frag_in, s_pl_tex, true}
                                                : Stages{s_mod_blit_vert, s_mod_blit_frag, VK_NULL_HANDLE, s_pl_blit, false};
    st[0].module = stages.vert;
    // The input-attachment modules are created only when back_read_input() holds, and blend_in
    // implies that, so a null module isn't picked here.
    st[1].module = stages.reads_target && blend_in ? stages.frag_in : stages.frag;
    layout = stages.layout;
    if (prog == kProgTex) {
        bind.stride = sizeof(TexVert);
        // The offsets follow from packed fields: two pairs of floats take 16 bytes, the four
        // floats after them end at 32, and the last single float starts at 72 and ends at 76. They
        // are written by hand, so a change to the order or size of the fields in TexVert must be
        // repeated here and in the vertex shader's locations.
        attrs[nattr++] = {0, 0, VK_FORMAT_R32G32_SFLOAT, 0};
        attrs[nattr++] = {1, 0, VK_FORMAT_R32G32_SFLOAT, 8};
        attrs[nattr++] = {2, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 16};
        attrs[nattr++] = {3, 0, VK_FORMAT_R32G32_SFLOAT, 32};
        attrs[nattr++] = {4, 0, VK_FORMAT_R32G32_SFLOAT, 40};
        attrs[nattr++] = {5, 0, VK_FORMAT_R32_SFLOAT, 48};
        attrs[nattr++] = {6, 0, VK_FORMAT_R32_SFLOAT, 52};
        attrs[nattr++] = {7, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 56};
        attrs[nattr++] = {8, 0, VK_FORMAT_R32_SFLOAT, 72};
    }
    // The fragment programs' constants: the texture filter and blending with
    // the pixel under the fragment built in or left out.
    const VkBool32 spec[2] = {(variant & kVarFilter) ? VK_TRUE : VK_FALSE, (variant & kVarBlend) ? VK_TRUE : VK_FALSE};
    // Constant id 0 is the filter switch and id 1 the blend switch; the ids must agree with the
    // fragment shaders. A shader that doesn't declare one of them ignores that entry.
    const VkSpecializationMapEntry spec_map[2] = {{0, 0, sizeof(VkBool32)}, {1, sizeof(VkBool32), sizeof(VkBool32)}};
    const VkSpecializationInfo spec_info{2, spec_map, sizeof spec, spec};
    st[1].pSpecializationInfo = &spec_info;
    VkPipelineVertexInputStateCreateInfo vi{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    // For the other programs the vertex input stays empty, so no vertex buffer needs to be bound
    // for them.
    if (nattr) {
        vi.vertexBindingDescriptionCount = 1;
        vi.pVertexBindingDescriptions = &bind;
        vi.vertexAttributeDescriptionCount = nattr;
        vi.pVertexAttributeDescriptions = attrs;
    }
    VkPipelineInputAssemblyStateCreateInfo ia{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    // All programs draw triangle lists, lines included. The topo argument takes part only in the
    // choice of the cache slot.
    ia.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    VkPipelineViewportStateCreateInfo vp{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    vp.viewportCount = 1;
    vp.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo rs{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    rs.polygonMode = VK_POLYGON_MODE_FILL;
    // Triangles arrive in either winding and both must be drawn, which is also why front and back
    // share one stencil state below.
    rs.cullMode = VK_CULL_MODE_NONE;
    rs.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    rs.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo ms{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    ms.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    VkPipelineDepthStencilStateCreateInfo ds{VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO};
    ds.stencilTestEnable = nost ? VK_FALSE : VK_TRUE;
    VkStencilOpState so{};
    so.failOp = so.depthFailOp = VK_STENCIL_OP_KEEP;
    // The mask bit is bit 0 of the stencil; the two masks keep tests and writes away from the
    // other seven bits.
    so.compareMask = 1;
    so.writeMask = 1;
    // No test: each fragment drawn stores the reference value, which bind_program sets to the bit
    // to be written.
    if (stencil == 0) {
        so.compareOp = VK_COMPARE_OP_ALWAYS;
        so.passOp = VK_STENCIL_OP_REPLACE;
    } else if (stencil == 1) {
        // Test and write 0: the reference is 0, so only pixels with a clear mask bit pass, and
        // that bit is already the value wanted.
        so.compareOp = VK_COMPARE_OP_EQUAL;
        so.passOp = VK_STENCIL_OP_KEEP;
    } else {
        // Test and write 1: the reference has to be 0 for the test, so REPLACE would store 0
        // again. Only pixels whose bit is 0 get here, and inverting that under the write mask
        // turns it into 1.
        so.compareOp = VK_COMPARE_OP_EQUAL;
        so.passOp = VK_STENCIL_OP_INVERT;
    }
    ds.front = ds.back = so;
    VkPipelineColorBlendAttachmentState cba{};
    // With cmask set, a draw changes the stencil and leaves the colours alone.
    cba.colorWriteMask = cmask ? 0
                               : (VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT |
                                  VK_COLOR_COMPONENT_A_BIT);
    float konst = 1.0f;
    if (blend) {
        cba.blendEnable = VK_TRUE;
        // Alpha isn't blended in any mode: the source alpha replaces the stored one.
        cba.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        cba.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        cba.alphaBlendOp = VK_BLEND_OP_ADD;
        cba.colorBlendOp = VK_BLEND_OP_ADD;
        switch (blend) {
        // Half of each: a stored 200 and a new 100 give 150.
        case 1:
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            konst = 0.5f;
            break;
        // Plain sum; the UNORM target clamps it at full brightness.
        case 2:
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            break;
        // Reverse subtraction takes the new colour away from the stored one, and the target clamps
        // the result at 0.
        case 3:
            cba.srcColorBlendFactor = cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            cba.colorBlendOp = VK_BLEND_OP_REVERSE_SUBTRACT;
            break;
        // The stored colour plus a quarter of the new one: 100 and 80 give 120.
        default:
            cba.srcColorBlendFactor = VK_BLEND_FACTOR_CONSTANT_ALPHA;
            cba.dstColorBlendFactor = VK_BLEND_FACTOR_ONE;
            konst = 0.25f;
            break;
        }
    }
    VkPipelineColorBlendStateCreateInfo cb{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    cb.attachmentCount = 1;
    cb.pAttachments = &cba;
    // Has to go together with the matching subpass flag set in create_render_targets; both depend
    // on the device feature that init_context turns on for this mode.
    if (s_back_read == kBackOrder) cb.flags = VK_PIPELINE_COLOR_BLEND_STATE_CREATE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_BIT_EXT;
    // The blend factors above read only the alpha constant; filling all four keeps them alike.
    for (float& k : cb.blendConstants) k = konst;
    // These three are set while recording, by set_vp_full, set_scissor_px and bind_program, so no
    // separate pipeline is needed for each scissor or reference value.
    const VkDynamicState dyn[3] = {VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR,
                                   VK_DYNAMIC_STATE_STENCIL_REFERENCE};
    VkPipelineDynamicStateCreateInfo dy{VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO};
    dy.dynamicStateCount = 3;
    dy.pDynamicStates = dyn;
    VkGraphicsPipelineCreateInfo pi{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    pi.stageCount = nstages;
    pi.pStages = st;
    pi.pVertexInputState = &vi;
    pi.pInputAssemblyState = &ia;
    pi.pViewportState = &vp;
    pi.pRasterizationState = &rs;
    pi.pMultisampleState = &ms;
    pi.pDepthStencilState = &ds;
    pi.pColorBlendState = &cb;
    pi.pDynamicState = &dy;
    pi.layout = layout;
    pi.renderPass = s_rpass;
    VkPipeline p = VK_NULL_HANDLE;
    if (!vk_ok(vkCreateGraphicsPipelines(s_dev, VK_NULL_HANDLE, 1, &pi, nullptr, &p))) {
        // A failed slot stays empty and is tried again on the next request, possibly many times in
        // a frame, so the message is logged once per slot.
        if (!logged[slot]) {
            logged[slot] = true;
            vk_log("graphics pipeline create failed");
        }
        return VK_NULL_HANDLE;
    }
    cache[slot] = p;
    return p;
}

// The order must match the set layouts of s_pl_geo: the snapshot of the target, the vertex
// records, then the target as an input attachment. The last set is allocated only when
// back_read_input() holds, so otherwise the count stops before its null handle.
void bind_geo_sets(VkCommandBuffer cb) {
    const VkDescriptorSet sets[3] = {s_ds_dst, s_ds_vverts, s_ds_fb};
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_geo, 0, back_read_input() ? 3 : 2, sets, 0,
                            nullptr);
}

// The order must match s_pl_tex: the raw texture image, the snapshot, the textured vertex records
// and the input attachment. As in bind_geo_sets, the last one is left out when it wasn't
// allocated.
void bind_tex_sets(VkCommandBuffer cb) {
    const VkDescriptorSet sets[4] = {s_ds_tex, s_ds_dst, s_ds_tverts, s_ds_fb};
    vkCmdBindDescriptorSets(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, s_pl_tex, 0, back_read_input() ? 4 : 3, sets, 0,
                            nullptr);
}

namespace {
// Binds a pipeline of the program. A masked one takes the stencil state of
// the mask test (check) and of the bit written, and its reference: 0 when it
// tests, else the value written; an unmasked one has no stencil state.
bool bind_program(VkCommandBuffer cb, int prog, int topo, int blend, int check, int write_val, int stencil_only,
                  int variant, bool masked) {
    // With check and write_val both 1 this picks state 2; with check alone, state 1. Without check
    // it is state 0, and the value written travels in the stencil reference.
    const int stencil = !masked ? kStencilNone : check ? (write_val ? 2 : 1) : 0;
    VkPipeline p = get_pipeline(prog, topo, blend, stencil, stencil_only, variant);
    if (!p) {
        // False means that nothing was bound and an earlier pipeline may still be active, so the
        // caller must skip its draw. The total is reported by vk_diag_pipeline_failures.
        s_pipe_failures++;
        return false;
    }
    vkCmdBindPipeline(cb, VK_PIPELINE_BIND_POINT_GRAPHICS, p);
    // Must cover both faces, since triangles of either winding are drawn.
    if (masked) vkCmdSetStencilReference(cb, VK_STENCIL_FACE_FRONT_AND_BACK, check ? 0u : (uint32_t)write_val);
    return true;
}
}  // namespace

// Draws colour and mask bit together. The arguments choose the stencil state as described at
// bind_program.
bool bind_masked(VkCommandBuffer cb, int prog, int topo, int blend, int check, int write_val, int variant) {
    return bind_program(cb, prog, topo, blend, check, write_val, 0, variant, true);
}

// Uses topology 0, no fixed-function blending and no stencil, so the mask bits are neither tested
// nor changed.
bool bind_unmasked(VkCommandBuffer cb, int prog, int variant) {
    return bind_program(cb, prog, 0, 0, 0, 0, 0, variant, false);
}

// Updates the mask bits without touching colour. Blend mode 0 is enough, as no colour is written.
bool bind_masked_stencil_only(VkCommandBuffer cb, int prog, int topo, int check, int write_val, int variant) {
    return bind_program(cb, prog, topo, 0, check, write_val, 1, variant, true);
}

// ---- swapchain ----
void destroy_swapchain() {
    // Doesn't wait for the device, so the caller must be sure that the images are no longer in
    // use. Clearing the handle makes a second call harmless, and the zero count marks the image
    // list as empty.
    if (s_swapchain) vkDestroySwapchainKHR(s_dev, s_swapchain, nullptr);
    s_swapchain = VK_NULL_HANDLE;
    s_sc_count = 0;
}

// 1 with a swapchain, 2 when the surface has no size yet (no swapchain, try
// again later), 0 on failure.
int create_swapchain() {
    // The old swapchain must be gone before this runs: the handle is overwritten and no old
    // swapchain is passed on. The format, extent and present mode are chosen anew each time, so a
    // changed window or a new mode request takes effect here.
    VkSurfaceCapabilitiesKHR caps;
    if (!vk_ok(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(s_phys, s_surface, &caps)))
        return vk_die("surface capabilities failed");
    VkSurfaceFormatKHR fmts[16];
    uint32_t nf = 16;
    VkResult r = vkGetPhysicalDeviceSurfaceFormatsKHR(s_phys, s_surface, &nf, fmts);
    // VK_INCOMPLETE only means that the surface has more than 16 formats; the ones received are
    // enough to choose from. vk_ok would treat it as a failure.
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || nf == 0) return vk_die("surface reports no formats");
    s_sc_format = choose_surface_format(fmts, nf);
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(s_win, &ww, &wh);
    s_sc_extent = choose_extent(caps.currentExtent, ww, wh);
    // This special width means that the surface takes its size from the swapchain, so the window's
    // pixel size is used and has to be raised to the minimum the surface accepts.
    if (caps.currentExtent.width == 0xFFFFFFFFu) {
        if (s_sc_extent.width < caps.minImageExtent.width) s_sc_extent.width = caps.minImageExtent.width;
        if (s_sc_extent.height < caps.minImageExtent.height) s_sc_extent.height = caps.minImageExtent.height;
    }
    // Vulkan doesn't allow a swapchain of zero size. Nothing has been created yet, so the caller
    // can simply try again.
    if (s_sc_extent.width == 0 || s_sc_extent.height == 0) return 2;
    // One image more than the minimum lessens the wait for the presentation engine to release one.
    // A maximum of 0 means no limit: a minimum of 2 with maximum 0 gives 3, while 3 with maximum 3
    // stays at 3.
    uint32_t count = caps.minImageCount + 1;
    if (caps.maxImageCount && count > caps.maxImageCount) count = caps.maxImageCount;
    VkPresentModeKHR modes[8];
    uint32_t nm = 8;
    r = vkGetPhysicalDeviceSurfacePresentModesKHR(s_phys, s_surface, &nm, modes);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || nm == 0) return vk_die("surface reports no present modes");
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s_surface;
    ci.minImageCount = count;
    ci.imageFormat = s_sc_format;
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = s_sc_extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    ci.presentMode = choose_present_mode(s_present_mode_req, modes, nm);
    ci.clipped = VK_TRUE;
    if (!vk_ok(vkCreateSwapchainKHR(s_dev, &ci, nullptr, &s_swapchain))) {
        // Keeps the handle usable as a test for whether there is a swapchain.
        s_swapchain = VK_NULL_HANDLE;
        return vk_die("vkCreateSwapchainKHR failed");
    }
    // Goes in as the room in the image array and comes back as the number of images received.
    s_sc_count = 8;
    r = vkGetSwapchainImagesKHR(s_dev, s_swapchain, &s_sc_count, s_sc_images);
    if (r != VK_SUCCESS && r != VK_INCOMPLETE) {
        destroy_swapchain();
        return vk_die("vkGetSwapchainImagesKHR failed");
    }
    return 1;
}

// Makes the objects for two frames in flight: for each, a command buffer, a semaphore for the
// acquired image, one for finished rendering, and a fence.
static int create_sync() {
    VkCommandBufferAllocateInfo ai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    ai.commandPool = s_cmd_pool;
    ai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    ai.commandBufferCount = 2;
    if (!vk_ok(vkAllocateCommandBuffers(s_dev, &ai, s_cmd))) return vk_die("vkAllocateCommandBuffers failed");
    VkSemaphoreCreateInfo si{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkFenceCreateInfo fi{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    // The fences start signalled, so a wait before a frame's first use returns at once; an
    // unsignalled fence that was never submitted would block forever.
    fi.flags = VK_FENCE_CREATE_SIGNALED_BIT;
    for (int f = 0; f < 2; ++f)
        if (!vk_ok(vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_acquire[f])) ||
            !vk_ok(vkCreateSemaphore(s_dev, &si, nullptr, &s_sem_render[f])) ||
            !vk_ok(vkCreateFence(s_dev, &fi, nullptr, &s_fence[f])))
            return vk_die("sync object creation failed");
    return 1;
}

// The colour target at the internal scale, cleared to zero. Its view is made later by
// create_render_targets, hence the null view. The clear is only recorded in the shared work buffer
// here.
static int create_vram_image() {
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024u * s_scale, 512u * s_scale,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_vram_img, &s_vram_mem, nullptr))
        return 0;
    // The tracked layout must match the new image, not one left from an earlier context.
    s_vram_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return vk_die("work command buffer failed");
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange rr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, s_vram_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &rr);
    vram_to(cb, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    // Marks the shared command buffer as holding work that still has to be submitted.
    s_work_pending = true;
    return 1;
}

// The size is in bytes, although code points to 32-bit words. Returns 1 or 0 and leaves the
// message to the caller.
static int make_module(const uint32_t* code, size_t size, VkShaderModule* m) {
    VkShaderModuleCreateInfo ci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    ci.codeSize = size;
    ci.pCode = code;
    return vk_ok(vkCreateShaderModule(s_dev, &ci, nullptr, m)) ? 1 : 0;
}

static VkDescriptorSetLayout make_dsl_from(const VkDescriptorSetLayoutBinding* b, uint32_t n) {
    VkDescriptorSetLayoutCreateInfo ci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    ci.bindingCount = n;
    ci.pBindings = b;
    VkDescriptorSetLayout l = VK_NULL_HANDLE;
    if (!vk_ok(vkCreateDescriptorSetLayout(s_dev, &ci, nullptr, &l))) return VK_NULL_HANDLE;
    return l;
}

// Binding 0 is a sampled image in both forms. The pack form reads it in the compute stage and adds
// a storage image at binding 1 to write to; the other form drops that entry by passing a count of
// 1.
static VkDescriptorSetLayout make_dsl(bool pack) {
    const VkDescriptorSetLayoutBinding b[2] = {
        {0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1,
         pack ? (VkShaderStageFlags)VK_SHADER_STAGE_COMPUTE_BIT : (VkShaderStageFlags)VK_SHADER_STAGE_FRAGMENT_BIT,
         nullptr},
        {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT, nullptr},
    };
    return make_dsl_from(b, pack ? 2 : 1);
}

// A layout of one descriptor at binding 0: the vertex records (storage buffer)
// or the colour target read back as an input attachment.
static VkDescriptorSetLayout make_dsl_one(VkDescriptorType type, VkShaderStageFlags stages) {
    const VkDescriptorSetLayoutBinding b{0, type, 1, stages, nullptr};
    return make_dsl_from(&b, 1);
}

// Builds a layout with one push-constant range starting at offset 0. The stages given here must
// also be named when the constants are pushed.
static VkPipelineLayout make_pl(VkDescriptorSetLayout dsl, uint32_t push, VkShaderStageFlags stages,
                                VkDescriptorSetLayout dsl2 = VK_NULL_HANDLE, VkDescriptorSetLayout dsl3 = VK_NULL_HANDLE,
                                VkDescriptorSetLayout dsl4 = VK_NULL_HANDLE) {
    VkPushConstantRange pr{stages, 0, push};
    VkPipelineLayoutCreateInfo ci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    const VkDescriptorSetLayout sets[4] = {dsl, dsl2, dsl3, dsl4};
    // Counts the sets up to the first null one, so the optional layouts have to be given without
    // gaps. The geometry layout passes three and gets 3; the blit layout passes one and gets 1.
    ci.setLayoutCount = 0;
    while (ci.setLayoutCount < 4 && sets[ci.setLayoutCount]) ci.setLayoutCount++;
    ci.pSetLayouts = sets;
    ci.pushConstantRangeCount = 1;
    ci.pPushConstantRanges = &pr;
    VkPipelineLayout l = VK_NULL_HANDLE;
    if (!vk_ok(vkCreatePipelineLayout(s_dev, &ci, nullptr, &l))) return VK_NULL_HANDLE;
    return l;
}

// Builds everything that drawing needs, in order of dependence: images, render pass and
// framebuffer, descriptors, layouts and shaders, vertex buffers, and then the first upload. It
// expects the VRAM image and the device choices from init_context. Any failure returns 0 and
// leaves the parts already made to shutdown_all.
static int create_render_targets() {
    {
        VkImageViewCreateInfo vi{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
        vi.image = s_vram_img;
        vi.viewType = VK_IMAGE_VIEW_TYPE_2D;
        vi.format = VK_FORMAT_R8G8B8A8_UNORM;
        vi.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        if (!vk_ok(vkCreateImageView(s_dev, &vi, nullptr, &s_vram_view))) return vk_die("vram image view failed");
    }
    // The colour, depth-stencil and scratch images have the scaled size and must agree; the raw
    // and upload images stay at 1024 by 512.
    const uint32_t W = 1024u * s_scale, H = 512u * s_scale;
    // Holds the unscaled 16-bit pixels as integers. It is sampled as a texture source and is also
    // written as a storage image by the pack program.
    if (!make_image(VK_FORMAT_R16_UINT, 1024, 512,
                    VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                        VK_IMAGE_USAGE_STORAGE_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_raw_img, &s_raw_mem, &s_raw_view))
        return 0;
    // Vulkan requires support for just one of these two formats, so the device has to be asked
    // before choosing.
    VkFormatProperties p24, p32;
    vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D24_UNORM_S8_UINT, &p24);
    vkGetPhysicalDeviceFormatProperties(s_phys, VK_FORMAT_D32_SFLOAT_S8_UINT, &p32);
    s_ds_format = choose_ds_format(p24.optimalTilingFeatures, p32.optimalTilingFeatures);
    if (!make_image(s_ds_format, W, H, VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT,
                    VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, &s_ds_img, &s_ds_mem, &s_ds_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, W, H, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_scratch_img, &s_scratch_mem, &s_scratch_view))
        return 0;
    if (!make_image(VK_FORMAT_R8G8B8A8_UNORM, 1024, 512, VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT,
                    VK_IMAGE_ASPECT_COLOR_BIT, &s_up_img, &s_up_mem, &s_up_view))
        return 0;
    // New images start undefined. Values left from an earlier context would make img_to skip or
    // misstate the first transition.
    s_raw_layout = s_scratch_layout = s_up_layout = VK_IMAGE_LAYOUT_UNDEFINED;

    VkCommandBuffer cb = begin_oneshot();
    if (!cb) return vk_die("work command buffer failed");
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    VkClearColorValue zero{};
    VkImageSubresourceRange rr{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cb, s_raw_img, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &zero, 1, &rr);
    // Ends in the layout that the texture descriptor set names for this image.
    img_to(cb, s_raw_img, &s_raw_layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    clear_ds_image(cb, s_ds_img);
    s_work_pending = true;

    // The colour target keeps its contents; of the depth-stencil image only
    // the stencil (the mask bits) is loaded and stored.
    auto attachment = [](VkFormat format, bool keep_color, bool keep_stencil, VkImageLayout layout) {
        VkAttachmentDescription a{};
        a.format = format;
        a.samples = VK_SAMPLE_COUNT_1_BIT;
        a.loadOp = keep_color ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.storeOp = keep_color ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        a.stencilLoadOp = keep_stencil ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        a.stencilStoreOp = keep_stencil ? VK_ATTACHMENT_STORE_OP_STORE : VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // Equal layouts mean that the pass itself changes none; images must arrive in this layout
        // and leave in it.
        a.initialLayout = a.finalLayout = layout;
        return a;
    };
    const VkAttachmentDescription at[2] = {
        attachment(VK_FORMAT_R8G8B8A8_UNORM, true, false, s_attach_layout),
        attachment(s_ds_format, false, true, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)};
    VkAttachmentReference cref{0, s_attach_layout};
    // The same attachment is then both written as colour and read as input. GENERAL is the layout
    // that permits both, and init_context sets s_attach_layout to it in those modes.
    const VkAttachmentReference iref{0, VK_IMAGE_LAYOUT_GENERAL};
    VkAttachmentReference dref{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    VkSubpassDescription sp{};
    sp.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    sp.colorAttachmentCount = 1;
    sp.pColorAttachments = &cref;
    sp.pDepthStencilAttachment = &dref;
    // The blended programs read the colour target back as an input
    // attachment: in rasterization order, or ordered by barriers inside the
    // pass (the self-dependency) and between passes.
    VkSubpassDependency self{};
    self.srcSubpass = self.dstSubpass = 0;
    self.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    self.dstStageMask = VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT;
    self.srcAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
    self.dstAccessMask = VK_ACCESS_INPUT_ATTACHMENT_READ_BIT;
    // A dependency of a subpass on itself between these stages must be by region: a fragment waits
    // only for writes to its own area of the framebuffer.
    self.dependencyFlags = VK_DEPENDENCY_BY_REGION_BIT;
    if (back_read_input()) {
        sp.inputAttachmentCount = 1;
        sp.pInputAttachments = &iref;
    }
    if (s_back_read == kBackOrder) sp.flags = VK_SUBPASS_DESCRIPTION_RASTERIZATION_ORDER_ATTACHMENT_COLOR_ACCESS_BIT_EXT;
    VkRenderPassCreateInfo rp{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    rp.attachmentCount = 2;
    rp.pAttachments = at;
    rp.subpassCount = 1;
    rp.pSubpasses = &sp;
    // Only the barrier mode needs the dependency. Without it, a pipeline barrier inside the pass
    // would not be allowed.
    if (s_back_read == kBackBarrier) {
        rp.dependencyCount = 1;
        rp.pDependencies = &self;
    }
    if (!vk_ok(vkCreateRenderPass(s_dev, &rp, nullptr, &s_rpass))) return vk_die("render pass failed");
    // An attachment view of a depth-stencil image covers both aspects; only
    // the stencil is ever loaded, stored or tested.
    if (!make_framebuffer(s_vram_view, s_ds_view, W, H, &s_fbo)) return vk_die("framebuffer failed");
    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Integer images such as the raw one can't be filtered linearly, so texture filtering is left
    // to the shader variants.
    sci.magFilter = sci.minFilter = VK_FILTER_NEAREST;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    if (!vk_ok(vkCreateSampler(s_dev, &sci, nullptr, &s_samp))) return vk_die("sampler failed");
    if (!(s_dsl_tex = make_dsl(false))) return vk_die("dsl tex");
    if (!(s_dsl_blit = make_dsl(false))) return vk_die("dsl blit");
    if (!(s_dsl_pack = make_dsl(true))) return vk_die("dsl pack");
    if (!(s_dsl_verts = make_dsl_one(VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, VK_SHADER_STAGE_VERTEX_BIT))) return vk_die("dsl verts");
    if (!(s_dsl_fb = make_dsl_one(VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, VK_SHADER_STAGE_FRAGMENT_BIT))) return vk_die("dsl fb");
    // Three of the 67 samplers belong to the texture, pack and snapshot sets, which leaves 64 for
    // the blit sets. The 70 sets are those 67, two for vertex records and one for the input
    // attachment. A larger kBlitSets or a new set needs these numbers raised.
    VkDescriptorPoolSize ps[4] = {{VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 67},
                                  {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                  {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 2},
                                  {VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, 1}};
    VkDescriptorPoolCreateInfo dpi{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    dpi.maxSets = 70;
    dpi.poolSizeCount = 4;
    dpi.pPoolSizes = ps;
    if (!vk_ok(vkCreateDescriptorPool(s_dev, &dpi, nullptr, &s_dpool))) return vk_die("desc pool");
    VkDescriptorSetAllocateInfo dai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    dai.descriptorPool = s_dpool;
    dai.descriptorSetCount = 1;
    dai.pSetLayouts = &s_dsl_tex;
    if (!vk_ok(vkAllocateDescriptorSets(s_dev, &dai, &s_ds_tex))) return vk_die("desc set alloc");
    dai.pSetLayouts = &s_dsl_pack;
    if (!vk_ok(vkAllocateDescriptorSets(s_dev, &dai, &s_ds_pack))) return vk_die("desc set alloc");
    // The snapshot under a blended pass: one sampler, laid out as a copy's.
    dai.pSetLayouts = &s_dsl_blit;
    if (!vk_ok(vkAllocateDescriptorSets(s_dev, &dai, &s_ds_dst))) return vk_die("desc set alloc");
    {
        // Allocating several sets in one call takes one layout entry per set, even when all are
        // the same.
        VkDescriptorSetLayout ls[kBlitSets];
        for (auto& l : ls) l = s_dsl_blit;
        dai.descriptorSetCount = kBlitSets;
        dai.pSetLayouts = ls;
        if (!vk_ok(vkAllocateDescriptorSets(s_dev, &dai, s_ds_blit_ring))) return vk_die("blit set alloc");
    }
    {
        // The pack set samples the VRAM image and writes the raw image, while the texture set
        // samples the raw image. Each descriptor names the layout its image must be in when the
        // shader runs, so the raw image moves between GENERAL and SHADER_READ_ONLY as its role
        // changes.
        VkDescriptorImageInfo ii[4] = {{s_samp, s_raw_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                       {s_samp, s_vram_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL},
                                       {VK_NULL_HANDLE, s_raw_view, VK_IMAGE_LAYOUT_GENERAL},
                                       {s_samp, s_scratch_view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL}};
        VkWriteDescriptorSet w[4]{};
        for (int i = 0; i < 4; ++i) {
            w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w[i].descriptorCount = 1;
            w[i].pImageInfo = &ii[i];
            w[i].descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
        }
        w[0].dstSet = s_ds_tex;
        w[1].dstSet = s_ds_pack;
        w[2].dstSet = s_ds_pack;
        w[2].dstBinding = 1;
        w[2].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
        w[3].dstSet = s_ds_dst;
        vkUpdateDescriptorSets(s_dev, 4, w, 0, nullptr);
    }
    // The other mode doesn't read the target this way, so s_ds_fb stays null and the bind
    // functions leave it out.
    if (back_read_input()) {
        dai.descriptorSetCount = 1;
        dai.pSetLayouts = &s_dsl_fb;
        if (!vk_ok(vkAllocateDescriptorSets(s_dev, &dai, &s_ds_fb))) return vk_die("desc set alloc");
        const VkDescriptorImageInfo ii{VK_NULL_HANDLE, s_vram_view, VK_IMAGE_LAYOUT_GENERAL};
        write_image_descriptor(s_ds_fb, VK_DESCRIPTOR_TYPE_INPUT_ATTACHMENT, &ii);
    }
    const VkShaderStageFlags vf = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
    // The sequence of layouts fixes the set numbers used by the shaders and by bind_geo_sets. Set
    // 0 uses the blit layout because s_ds_dst was allocated with it.
    if (!(s_pl_geo = make_pl(s_dsl_blit, sizeof(GeoPush), kStagesVGF, s_dsl_verts, s_dsl_fb))) return vk_die("pl geo");
    if (!(s_pl_tex = make_pl(s_dsl_tex, sizeof(TexPush), kStagesVGF, s_dsl_blit, s_dsl_verts, s_dsl_fb)))
        return vk_die("pl tex");
    if (!(s_pl_blit = make_pl(s_dsl_blit, sizeof(BlitPush), vf))) return vk_die("pl blit");
    if (!(s_pl_pack = make_pl(s_dsl_pack, sizeof(PackPush), VK_SHADER_STAGE_COMPUTE_BIT))) return vk_die("pl pack");
    // These modules are kept until shutdown, because get_pipeline may need them at any time to
    // build a pipeline on first use.
    if (!make_module(spv_geo_vert, spv_geo_vert_size, &s_mod_geo_vert) ||
        !make_module(spv_geo_frag, spv_geo_frag_size, &s_mod_geo_frag) ||
        !make_module(spv_geo_tex_vert, spv_geo_tex_vert_size, &s_mod_tex_vert) ||
        !make_module(spv_geo_tex_frag, spv_geo_tex_frag_size, &s_mod_tex_frag) ||
        !make_module(spv_geo_textri_vert, spv_geo_textri_vert_size, &s_mod_textri_vert) ||
        !make_module(spv_geo_textri_frag, spv_geo_textri_frag_size, &s_mod_textri_frag) ||
        !make_module(spv_blit_vert, spv_blit_vert_size, &s_mod_blit_vert) ||
        !make_module(spv_blit_frag, spv_blit_frag_size, &s_mod_blit_frag) ||
        !make_module(spv_line_vert, spv_line_vert_size, &s_mod_line_vert) ||
        !make_module(spv_line_frag, spv_line_frag_size, &s_mod_line_frag))
        return vk_die("shader module failed");
    if (back_read_input() && (!make_module(spv_geo_frag_in, spv_geo_frag_in_size, &s_mod_geo_frag_in) ||
                              !make_module(spv_geo_tex_frag_in, spv_geo_tex_frag_in_size, &s_mod_tex_frag_in) ||
                              !make_module(spv_geo_textri_frag_in, spv_geo_textri_frag_in_size, &s_mod_textri_frag_in) ||
                              !make_module(spv_line_frag_in, spv_line_frag_in_size, &s_mod_line_frag_in)))
        return vk_die("shader module failed");
    {
        VkShaderModule pm = VK_NULL_HANDLE;
        if (!make_module(spv_pack_comp, spv_pack_comp_size, &pm)) return vk_die("pack module failed");
        VkComputePipelineCreateInfo ci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
        ci.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        ci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
        ci.stage.module = pm;
        ci.stage.pName = "main";
        ci.layout = s_pl_pack;
        // The result is kept so that the module is destroyed on both paths; a pipeline no longer
        // needs its module once it has been created.
        const VkResult r = vkCreateComputePipelines(s_dev, VK_NULL_HANDLE, 1, &ci, nullptr, &s_pipe_pack);
        vkDestroyShaderModule(s_dev, pm, nullptr);
        if (!vk_ok(r)) {
            s_pipe_pack = VK_NULL_HANDLE;
            return vk_die("pack pipeline failed");
        }
    }
    void* m = nullptr;
    // Both buffers stay mapped, and the typed pointers are how vertices are written later. The
    // capacities count vertices, not bytes.
    if (!create_buffer_mapped(sizeof(Vert) * kVertCap, &s_vbuf, &s_vbuf_mem, &m)) return 0;
    s_vmap = (Vert*)m;
    if (!create_buffer_mapped(sizeof(TexVert) * kTexVertCap, &s_tbuf, &s_tbuf_mem, &m)) return 0;
    s_tmap = (TexVert*)m;
    {
        VkDescriptorSetAllocateInfo vai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
        vai.descriptorPool = s_dpool;
        vai.descriptorSetCount = 1;
        vai.pSetLayouts = &s_dsl_verts;
        if (!vk_ok(vkAllocateDescriptorSets(s_dev, &vai, &s_ds_vverts)) ||
            !vk_ok(vkAllocateDescriptorSets(s_dev, &vai, &s_ds_tverts)))
            return vk_die("desc set alloc");
        // Each set covers its whole buffer, so a shader reaches any record by index and the sets
        // need no update between draws.
        const VkDescriptorBufferInfo bi[2] = {{s_vbuf, 0, VK_WHOLE_SIZE}, {s_tbuf, 0, VK_WHOLE_SIZE}};
        VkWriteDescriptorSet w[2]{};
        for (int i = 0; i < 2; ++i) {
            w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
            w[i].dstSet = i ? s_ds_tverts : s_ds_vverts;
            w[i].descriptorCount = 1;
            w[i].descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
            w[i].pBufferInfo = &bi[i];
        }
        vkUpdateDescriptorSets(s_dev, 2, w, 0, nullptr);
    }

    vk_gpu_sync_internal();
    s_ready = true;
    // Drops rectangles queued before this context existed; the full-size one queued next covers
    // them all.
    s_upq.n = 0;
    // The corners are inclusive: columns 0 to 1023 and rows 0 to 511 are the whole VRAM. The GPU
    // images hold only zeros until this upload.
    up_queue(0, 0, 1023, 511);
    flush_cpu_upload();
    return 1;
}

static PFN_vkGetInstanceProcAddr s_gipa;

// The name of the rasterization-order attachment access extension the device
// offers (the EXT one first), or null.
static const char* order_access_extension(VkPhysicalDevice pd) {
    // The first call asks only for the count, the second fills the list.
    uint32_t n = 0;
    if (vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, nullptr) != VK_SUCCESS || n == 0) return nullptr;
    VkExtensionProperties* props = new VkExtensionProperties[n];
    const VkResult r = vkEnumerateDeviceExtensionProperties(pd, nullptr, &n, props);
    const char* found = nullptr;
    for (uint32_t i = 0; (r == VK_SUCCESS || r == VK_INCOMPLETE) && i < n; ++i) {
        // A later EXT match replaces an ARM one, but an ARM match is taken only while nothing has
        // been found, so the order in the device's list doesn't matter.
        if (!std::strcmp(props[i].extensionName, "VK_EXT_rasterization_order_attachment_access"))
            found = "VK_EXT_rasterization_order_attachment_access";
        else if (!found && !std::strcmp(props[i].extensionName, "VK_ARM_rasterization_order_attachment_access"))
            found = "VK_ARM_rasterization_order_attachment_access";
    }
    // The result points to a string literal and not into this array, so it stays valid after the
    // delete.
    delete[] props;
    return found;
}

// Each list of entry points resolves through its own lookup; a missing one
// fails the bring-up.
#define VKR_LOAD_FROM(lookup, handle, n)  \
    n = (PFN_##n)lookup(handle, #n);      \
    if (!n) return vk_die("missing " #n);
// These can be looked up with no instance, which is why they come first: vkCreateInstance is
// needed to make one.
#define VKR_LOAD_GLOBAL(n) VKR_LOAD_FROM(s_gipa, VK_NULL_HANDLE, n)
#define VKR_LOAD_INSTANCE(n) VKR_LOAD_FROM(s_gipa, s_instance, n)
// Goes through vkGetDeviceProcAddr, so load_instance must have run and the device must exist.
#define VKR_LOAD_DEVICE(n) VKR_LOAD_FROM(vkGetDeviceProcAddr, s_dev, n)
// The macro expands to one lookup for each name in the list and returns 0 from this function at
// the first one missing.
static int load_global() {
    VKR_GLOBAL_FNS(VKR_LOAD_GLOBAL)
    return 1;
}
static int load_instance() {
    VKR_INSTANCE_FNS(VKR_LOAD_INSTANCE)
    return 1;
}
static int load_device() {
    VKR_DEVICE_FNS(VKR_LOAD_DEVICE)
    return 1;
}
#undef VKR_LOAD_DEVICE
#undef VKR_LOAD_INSTANCE
#undef VKR_LOAD_GLOBAL
#undef VKR_LOAD_FROM

// Remembers that SDL's Vulkan library was loaded, so that shutdown_all unloads it exactly once for
// each load.
static bool s_lib_loaded;

// Brings the context up step by step, each step using the handles of the one before. It returns 0
// at the first failure without undoing anything; vk_renderer_init_context then calls shutdown_all.
static int init_context(SDL_Window* win) {
    s_win = win;
    if (!SDL_Vulkan_LoadLibrary(nullptr)) return vk_die("SDL_Vulkan_LoadLibrary failed (no Vulkan ICD?)");
    s_lib_loaded = true;
    s_gipa = (PFN_vkGetInstanceProcAddr)SDL_Vulkan_GetVkGetInstanceProcAddr();
    if (!s_gipa) return vk_die("no vkGetInstanceProcAddr from SDL");
    if (!load_global()) return 0;
    Uint32 next = 0;
    const char* const* exts = SDL_Vulkan_GetInstanceExtensions(&next);
    if (!exts) return vk_die("SDL_Vulkan_GetInstanceExtensions failed");
    if (next > 16) next = 16;
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "brevian";
    // Version 1.1 makes vkGetPhysicalDeviceFeatures2, used below, part of the core.
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    ici.enabledExtensionCount = next;
    ici.ppEnabledExtensionNames = exts;
    if (!vk_ok(vkCreateInstance(&ici, nullptr, &s_instance))) {
        s_instance = VK_NULL_HANDLE;
        return vk_die("vkCreateInstance failed");
    }
    if (!load_instance()) return 0;
    // The surface comes before the device choice because each queue family is asked whether it can
    // present to it.
    if (!SDL_Vulkan_CreateSurface(win, s_instance, nullptr, &s_surface)) {
        s_surface = VK_NULL_HANDLE;
        return vk_die("SDL_Vulkan_CreateSurface failed");
    }
    // Device choice.
    uint32_t np = 8;
    VkPhysicalDevice devs[8];
    VkResult r = vkEnumeratePhysicalDevices(s_instance, &np, devs);
    if ((r != VK_SUCCESS && r != VK_INCOMPLETE) || np == 0) return vk_die("no Vulkan physical devices");
    DevCandidate cand[8];
    for (uint32_t i = 0; i < np; ++i) {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(devs[i], &props);
        cand[i].type = props.deviceType;
        VkQueueFamilyProperties qf[16];
        uint32_t nq = 16;
        vkGetPhysicalDeviceQueueFamilyProperties(devs[i], &nq, qf);
        cand[i].nfam = nq;
        for (uint32_t q = 0; q < nq; ++q) {
            cand[i].fam_flags[q] = qf[q].queueFlags;
            VkBool32 sup = VK_FALSE;
            // One queue both draws and presents, so only a family that can do both counts. The
            // surface query is made just for families with graphics support.
            cand[i].fam_present[q] =
                (qf[q].queueFlags & VK_QUEUE_GRAPHICS_BIT) &&
                vkGetPhysicalDeviceSurfaceSupportKHR(devs[i], q, s_surface, &sup) == VK_SUCCESS && sup;
        }
    }
    // Sets s_qfam as well as returning the index of the device; a negative index means that none
    // fits.
    const int pick = pick_device(cand, np, &s_qfam);
    if (pick < 0) return vk_die("no graphics+present queue family");
    s_phys = devs[pick];
    // find_mem_type reads this, so it must be filled before any image or buffer is made.
    vkGetPhysicalDeviceMemoryProperties(s_phys, &s_memprops);
    {
        VkPhysicalDeviceProperties props;
        vkGetPhysicalDeviceProperties(s_phys, &props);
        std::printf("brevian: vulkan: device = %s\n", props.deviceName);
        std::fflush(stdout);
        gr_keep_heap_for_cpu_driver(props.deviceName);
    }
    const float prio = 1.0f;
    VkDeviceQueueCreateInfo qi{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qi.queueFamilyIndex = s_qfam;
    qi.queueCount = 1;
    qi.pQueuePriorities = &prio;
    // The second entry is room for the rasterization-order extension, which is added below only if
    // that mode is chosen.
    const char* dext[2] = {VK_KHR_SWAPCHAIN_EXTENSION_NAME, nullptr};
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qi;
    dci.enabledExtensionCount = 1;
    dci.ppEnabledExtensionNames = dext;
    // Reading the pixel under a blended fragment: in rasterization order
    // where the device offers it, else by barriers, or from a copy when a
    // test asks for it.
    VkPhysicalDeviceRasterizationOrderAttachmentAccessFeaturesEXT order{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RASTERIZATION_ORDER_ATTACHMENT_ACCESS_FEATURES_EXT};
    const char* order_ext = order_access_extension(s_phys);
    if (order_ext) {
        VkPhysicalDeviceFeatures2 f2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
        f2.pNext = &order;
        vkGetPhysicalDeviceFeatures2(s_phys, &f2);
        // The extension's presence isn't enough; the feature bit for colour attachments has to be
        // set as well.
        if (!order.rasterizationOrderColorAttachmentAccess) order_ext = nullptr;
    }
    s_back_read = choose_back_read(s_back_read_force, order_ext != nullptr);
    if (s_back_read == kBackOrder) {
        // The structure filled by the query is reused to enable the feature: the colour bit is
        // still true, while depth and stencil are turned off because only colour is read back.
        order.pNext = nullptr;
        order.rasterizationOrderDepthAttachmentAccess = order.rasterizationOrderStencilAttachmentAccess = VK_FALSE;
        dext[dci.enabledExtensionCount++] = order_ext;
        dci.pNext = &order;
    }
    // Must be settled before create_render_targets, as the render pass and the barriers between
    // passes are built on it.
    s_attach_layout = back_read_input() ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    if (!vk_ok(vkCreateDevice(s_phys, &dci, nullptr, &s_dev))) {
        s_dev = VK_NULL_HANDLE;
        return vk_die("vkCreateDevice failed");
    }
    if (!load_device()) return 0;
    vkGetDeviceQueue(s_dev, s_qfam, 0, &s_queue);
    VkCommandPoolCreateInfo pci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    pci.queueFamilyIndex = s_qfam;
    // Lets the command buffer of each frame be reset and recorded again on its own.
    pci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    if (!vk_ok(vkCreateCommandPool(s_dev, &pci, nullptr, &s_cmd_pool))) return vk_die("vkCreateCommandPool failed");
    // The work pool holds short-lived buffers, allocated by begin_oneshot for one submission each.
    pci.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    if (!vk_ok(vkCreateCommandPool(s_dev, &pci, nullptr, &s_work_pool)))
        return vk_die("vkCreateCommandPool(work) failed");
    // A result of 2, a window with no size yet, also passes: the rest of the context doesn't
    // depend on a swapchain.
    if (!create_swapchain()) return 0;
    // The VRAM image has to exist before the render targets, which make its view and framebuffer.
    if (!create_sync() || !create_vram_image() || !create_render_targets()) return 0;
    s_ctx_ok = true;
    vk_log("instance/device/swapchain/VRAM + raw mirror/pipelines ready");
    return 1;
}

// Destroys one device object if it exists and clears the handle, so handles that were never made
// are skipped and a repeated shutdown does nothing.
template <typename T, typename F>
static void destroy(T& h, F fn) {
    if (h) fn(s_dev, h, nullptr);
    h = VK_NULL_HANDLE;
}

// Releases everything in reverse order of dependence and resets the state so that a new context
// can be made. It also serves a failed bring-up, where many handles are still null.
static void shutdown_all() {
    if (s_dev) {
        // Objects must not be destroyed while the device still uses them, so all submitted work
        // has to finish first.
        vkDeviceWaitIdle(s_dev);
        vk_gpu_sync_internal();
        present_free_all();
        staging_destroy_all();
        wide_free_all();
        for (auto& p : s_pipe_cache) destroy(p, vkDestroyPipeline);
        for (auto& t : s_pipe_more)
            for (auto& p : t) destroy(p, vkDestroyPipeline);
        destroy(s_pipe_pack, vkDestroyPipeline);
        destroy(s_mod_geo_vert, vkDestroyShaderModule);
        destroy(s_mod_geo_frag, vkDestroyShaderModule);
        destroy(s_mod_tex_vert, vkDestroyShaderModule);
        destroy(s_mod_tex_frag, vkDestroyShaderModule);
        destroy(s_mod_textri_vert, vkDestroyShaderModule);
        destroy(s_mod_textri_frag, vkDestroyShaderModule);
        destroy(s_mod_blit_vert, vkDestroyShaderModule);
        destroy(s_mod_blit_frag, vkDestroyShaderModule);
        destroy(s_mod_geo_frag_in, vkDestroyShaderModule);
        destroy(s_mod_tex_frag_in, vkDestroyShaderModule);
        destroy(s_mod_textri_frag_in, vkDestroyShaderModule);
        destroy(s_mod_line_frag_in, vkDestroyShaderModule);
        destroy(s_mod_line_vert, vkDestroyShaderModule);
        destroy(s_mod_line_frag, vkDestroyShaderModule);
        destroy(s_pl_geo, vkDestroyPipelineLayout);
        destroy(s_pl_tex, vkDestroyPipelineLayout);
        destroy(s_pl_blit, vkDestroyPipelineLayout);
        destroy(s_pl_pack, vkDestroyPipelineLayout);
        // Destroying the pool frees every set in it. s_ds_fb is cleared by hand because the next
        // context may use a mode that doesn't allocate it, and the old handle would otherwise
        // remain.
        destroy(s_dpool, vkDestroyDescriptorPool);
        s_ds_fb = VK_NULL_HANDLE;
        destroy(s_dsl_tex, vkDestroyDescriptorSetLayout);
        destroy(s_dsl_blit, vkDestroyDescriptorSetLayout);
        destroy(s_dsl_pack, vkDestroyDescriptorSetLayout);
        destroy(s_dsl_verts, vkDestroyDescriptorSetLayout);
        destroy(s_dsl_fb, vkDestroyDescriptorSetLayout);
        destroy(s_samp, vkDestroySampler);
        // The framebuffer goes before the views it refers to, the views before their images, and
        // the images before the memory bound to them.
        destroy(s_fbo, vkDestroyFramebuffer);
        destroy(s_rpass, vkDestroyRenderPass);
        destroy(s_vram_view, vkDestroyImageView);
        destroy(s_raw_view, vkDestroyImageView);
        destroy(s_ds_view, vkDestroyImageView);
        destroy(s_scratch_view, vkDestroyImageView);
        destroy(s_up_view, vkDestroyImageView);
        // The map pointer tells whether the memory was mapped; a bring-up that stopped earlier has
        // nothing to unmap.
        if (s_vmap) vkUnmapMemory(s_dev, s_vbuf_mem);
        if (s_tmap) vkUnmapMemory(s_dev, s_tbuf_mem);
        s_vmap = nullptr;
        s_tmap = nullptr;
        destroy(s_vbuf, vkDestroyBuffer);
        destroy(s_tbuf, vkDestroyBuffer);
        destroy(s_vbuf_mem, vkFreeMemory);
        destroy(s_tbuf_mem, vkFreeMemory);
        destroy(s_vram_img, vkDestroyImage);
        destroy(s_raw_img, vkDestroyImage);
        destroy(s_ds_img, vkDestroyImage);
        destroy(s_scratch_img, vkDestroyImage);
        destroy(s_up_img, vkDestroyImage);
        destroy(s_vram_mem, vkFreeMemory);
        destroy(s_raw_mem, vkFreeMemory);
        destroy(s_ds_mem, vkFreeMemory);
        destroy(s_scratch_mem, vkFreeMemory);
        destroy(s_up_mem, vkFreeMemory);
        for (int f = 0; f < 2; ++f) {
            destroy(s_sem_acquire[f], vkDestroySemaphore);
            destroy(s_sem_render[f], vkDestroySemaphore);
            destroy(s_fence[f], vkDestroyFence);
        }
        destroy_swapchain();
        destroy(s_cmd_pool, vkDestroyCommandPool);
        destroy(s_work_pool, vkDestroyCommandPool);
        // These buffers were freed along with their pools. If s_work_cb kept its value,
        // begin_oneshot would hand out a dead buffer in the next context.
        s_cmd[0] = s_cmd[1] = VK_NULL_HANDLE;
        s_work_cb = VK_NULL_HANDLE;
        s_work_pending = false;
        vkDestroyDevice(s_dev, nullptr);
        s_dev = VK_NULL_HANDLE;
    }
    if (s_instance) {
        // The surface belongs to the instance and must go before it, but after the swapchain that
        // was made on it.
        if (s_surface) vkDestroySurfaceKHR(s_instance, s_surface, nullptr);
        s_surface = VK_NULL_HANDLE;
        vkDestroyInstance(s_instance, nullptr);
        s_instance = VK_NULL_HANDLE;
    }
    // Comes last because the Vulkan functions called above live in this library.
    if (s_lib_loaded) SDL_Vulkan_UnloadLibrary();
    s_lib_loaded = false;
    s_ctx_ok = s_ready = false;
    s_queue = VK_NULL_HANDLE;
    s_phys = VK_NULL_HANDLE;
    // Lets a new context report a pipeline failure again. The failure total isn't reset and keeps
    // counting across contexts.
    for (auto& l : s_pipe_failed_logged) l = false;
    for (auto& t : s_pipe_more_failed_logged)
        for (auto& l : t) l = false;
    s_frame_idx = 0;
    coherence_reset();
    draw_reset();
}

}  // namespace vkr

using namespace vkr;

extern "C" int vk_renderer_init_context(void* window) {
    // A second call succeeds without doing anything and ignores the window it was given.
    if (s_ctx_ok) return 1;
    if (init_context((SDL_Window*)window)) return 1;
    // Keep nothing of a half-made context; the host runs the software
    // renderer instead.
    shutdown_all();
    return 0;
}

// With no context, the null handles skip the Vulkan calls and only the state is reset.
extern "C" void vk_renderer_shutdown(void) { shutdown_all(); }

// Only stores the request; it takes effect when create_swapchain next runs.
extern "C" void vk_renderer_set_present_mode(int mode) { s_present_mode_req = mode; }

extern "C" uint64_t vk_diag_pipeline_failures(void) { return s_pipe_failures; }

// Tests: how the next context reads the pixel under a blended fragment
// (0 copy, 1 barriers, 2 rasterization order, -1 the best the device
// offers), and how the current one does.
extern "C" void vk_diag_force_back_read(int mode) { s_back_read_force = mode >= 0 && mode <= 2 ? mode : -1; }
// The mode is chosen in init_context, so a forced mode shows up here only after a new context has
// been made.
extern "C" int vk_diag_back_read(void) { return s_back_read; }
