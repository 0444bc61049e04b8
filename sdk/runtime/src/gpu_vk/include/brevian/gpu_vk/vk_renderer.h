/* The Vulkan back end as the host and the diagnostics drive it: the
 * context, presents, the CPU copy of VRAM brought up to date (and VRAM
 * staged again after a save-state load), and the presentation switches.
 * C-compatible. */
#ifndef BREVIAN_VK_RENDERER_H
#define BREVIAN_VK_RENDERER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- context and switches ---- */
int vk_renderer_init_context(void* window);
void vk_renderer_shutdown(void);
void vk_renderer_set_present_mode(int interval);
void vk_renderer_set_display_aspect(int num, int den);

/* ---- presentation ---- */
void vk_renderer_sync_cpu(void);
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int aa, int force_4_3);
int vk_renderer_present_wide(uint32_t x, uint32_t y, uint32_t h, int aa);
int vk_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int aa, int force_4_3);
void vk_renderer_present_blank(void);
/* After a save-state load: re-upload VRAM from the restored software copy. */
void vk_renderer_restage_vram_after_savestate(void);

#ifdef __cplusplus
}
#endif

#endif
