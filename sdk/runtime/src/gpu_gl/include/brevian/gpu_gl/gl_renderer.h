/* The OpenGL back end as the host and the diagnostics drive it: the
 * context, presents, the CPU copy of VRAM brought up to date, and the
 * presentation switches. C-compatible. */
#ifndef BREVIAN_GL_RENDERER_H
#define BREVIAN_GL_RENDERER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- context and switches ---- */
int gl_renderer_init_context(void* window);
void gl_renderer_shutdown(void);
void gl_renderer_set_swap_interval(int interval);
void gl_renderer_set_cpu_auth_dual(int on);
int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_scanlines(int on, float strength);
void gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_bezel(const uint8_t* rgba, int w, int h);
void gl_renderer_set_interpolation(int mode, double host_hz, int fps, double source_hz, int blend);

/* ---- presentation ---- */
void gl_renderer_set_interpolation_suspended(int on);
int gl_renderer_interpolation_owns_cadence(void);
int gl_renderer_present_wide_fbo(uint32_t x, uint32_t y, uint32_t h, int aa);
void gl_renderer_present_vram(uint32_t x, uint32_t y, uint32_t w, uint32_t h, int aa, int force_4_3);
void gl_renderer_sync_cpu(void);
void gl_renderer_set_fmv_filter(int filter);
void gl_renderer_set_next_present_native_grid(int w, int h);
void gl_renderer_present(const uint32_t* pixels, int w, int h, int aa, int force_4_3, int flags);
void gl_renderer_present_blank(void);
void gl_renderer_flush_cpu_uploads(void);

#ifdef __cplusplus
}
#endif

#endif
