/* The software rasteriser: the "software" renderer back end. It draws the
 * primitives the GP0 executor has decoded into VRAM, into the hi-res shadow
 * surface when the internal scale is 2..4, and into the current native-wide
 * surface when the widescreen engine has selected one.
 *
 * Every function takes native VRAM coordinates with the drawing offset
 * already applied. Colours of untextured primitives are 15-bit (red bits 0-4,
 * green 5-9, blue 10-14, bit 15 the mask bit); textured primitives modulate
 * with 24-bit colours (0xBBGGRR). Everything runs on the emulation thread.
 * C-compatible. */
#ifndef GPU_SW_H
#define GPU_SW_H

#include <stdint.h>

#include "brevian/gpu/gpu_render.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The software table ("software"): every slot filled, by the functions
 * below. */
extern const GpuRenderBackend SW_BACKEND;
/* Puts SW_BACKEND into the GPU core's renderer table (run before main). */
void brevian_gpu_sw_register(void);

/* ---- state ---- */

/* Adopts the 1024 x 512 VRAM array and resets the drawing state: draw area
 * 0,0..1023,511, blending off, mask bits off, no texture window, neutral
 * modulation. The scale and the texture filter (nearest at start-up) are the
 * host's settings and stay as they are. */
void sw_renderer_init(uint16_t* vram);
/* Internal scale S = clamp(scale, 1, 4). Frees the hi-res shadow and every
 * wide surface; for S >= 2 allocates a black 1024S x 512S shadow (S falls back
 * to 1 when that fails). */
void sw_renderer_set_scale(int scale);
int sw_renderer_scale(void);
/* The span kernels: "sse2" or "scalar" (the reference; used when forced or
 * when the start-up check finds the SSE2 ones give a different word). */
const char* sw_span_path(void);
void sw_force_scalar_spans(int on);

/* Sub-pixel vertex positions (16.16 fixed point, native pixels, offset
 * included) for the next triangle only; used by the scaled copies. */
void sw_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                             int32_t x2, int32_t y2);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_bit, int check_bit);
/* Each x is clamped to 0..1023 and each y to 0..511; edges are inclusive. */
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2);
/* The GPU core adds the offset itself; kept for the renderer table. */
void sw_set_draw_offset(int x, int y);

/* ---- untextured primitives, fills and copies ---- */

/* Fill with wrap at x 1024 and y 512; ignores the draw area, mask bits and
 * blending. */
void sw_fill_rect(int x, int y, int w, int h, uint16_t color);
/* VRAM-to-VRAM copy, row by row, honouring the mask bits. */
void sw_copy_rect(int src_x, int src_y, int dst_x, int dst_y, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t color);
void sw_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2,
                              int y2, uint16_t c2);
void sw_draw_flat_rect(int x, int y, int w, int h, uint16_t color);
void sw_draw_line(int x0, int y0, int x1, int y1, uint16_t color);
void sw_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);

/* ---- texturing ---- */

/* Texture page words: bits 0-3 x base in 64-pixel units, bit 4 y base 256,
 * bits 7-8 depth (0 4-bit, 1 8-bit, 2/3 15-bit). CLUT positions are VRAM
 * pixels. */
void sw_set_texture_filter(int bilinear);
int sw_texture_filter(void);
/* The GP0(E2) word: mask x, mask y, offset x, offset y in 5-bit fields. */
void sw_set_texture_window(uint32_t raw);
/* 8-bit modulation (128 neutral) of the next textured primitive; raw_texture
 * uses texels unmodulated. */
void sw_set_color_modulation(int r, int g, int b, int raw_texture);
/* Perspective weights of the next textured triangle; valid only when enabled
 * and all three are positive. */
void sw_set_perspective_triangle(int enabled, float q0, float q1, float q2);
/* Accepted perspective latches since start-up. */
uint32_t sw_perspective_triangle_count(void);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1,
                               int x2, int y2, int u2, int v2, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t color0, int x1,
                                      int y1, int u1, int v1, uint32_t color1, int x2, int y2,
                                      int u2, int v2, uint32_t color2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw_texture);
/* Sprite: one texel per native pixel starting at (u, v). */
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x,
                           uint16_t clut_y, uint16_t texpage);
/* Texture rectangle (u0, v0)-(u1, v1), end exclusive, may run backwards,
 * stretched over w x h pixels. */
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);

/* ---- VRAM access and display output ---- */

void sw_vram_write(int x, int y, uint16_t pixel);
uint16_t sw_vram_read(int x, int y);
/* Rectangles row after row, wrapping at the VRAM edges. A whole-VRAM upload
 * also rebuilds the hi-res shadow. */
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data);
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* data);
/* Converts a VRAM rectangle (wrapping) to 0xFFRRGGBB pixels; out_pitch in
 * bytes. Returns the pixels written, 0 for an empty rectangle. */
int sw_render_display(uint32_t* out, int out_pitch, int disp_x, int disp_y, int disp_w,
                      int disp_h);
/* The same rectangle from the hi-res shadow ((w*S) x (h*S) pixels); at scale
 * 1 the same as sw_render_display. */
int sw_render_display_hires(uint32_t* out, int out_pitch, int disp_x, int disp_y, int disp_w,
                            int disp_h);

/* ---- native-wide surfaces ---- */

/* Wide width (display width plus both margins) and margin per side, native
 * pixels; wide_w <= 0 turns the surfaces off. A new width drops them. */
void sw_wide_configure(int wide_w, int offset);
/* Primitives also go into the surface of this framebuffer base (created on
 * first use; at most four bases). */
void sw_wide_set_target(int base_x);
void sw_wide_disable_target(void);
void sw_wide_clear(int base_x, int y, int h, uint16_t color);
/* sides bit 0: left margin, bit 1: right margin. */
void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int sw_render_wide_display(uint32_t* out, int out_pitch, int base_x, int disp_y, int disp_h);
int sw_wide_width(void);
int sw_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);
/* One 16 x 16 textured tile straight into the current wide surface, clipped
 * to the 240 rows from band_y. Leaves modulation and blending as given. */
void sw_wide_emit_tile(int band_y, int x, int y, int u, int v, uint16_t clut_x, uint16_t clut_y,
                       uint16_t texpage, uint32_t color24, int semi_trans, int semi_mode,
                       int raw_texture);

#ifdef __cplusplus
/* The backdrop-stretch switches every renderer reads (the debug server's
 * backdrop selection sets them): stretch on, stretch percent (0 = to the
 * wide width), phase mode, phase threshold in pixels. */
extern int g_ws_bd_stretch_on;
extern int g_ws_bd_stretch_pct;
extern int g_ws_bd_phase_mode;
extern int g_ws_bd_phase_thresh;

}
#endif

#endif
