/* Which rasterisation rules the renderer follows, and what a back end drawing
 * console-exact pixels needs from the primitive being executed.
 *
 * "spec" (the default) draws with the renderer's own scalable rules. "console"
 * makes the software renderer's VRAM copy follow the console GPU: ordered
 * dither, per-triangle fixed-point gradients of 8-bit colours, top-left
 * coverage and the hardware line stepping. The hardware renderers cannot
 * produce these pixels; with one of them in effect the setting is reported
 * and ignored. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { GPU_RASTER_SPEC = 0, GPU_RASTER_CONSOLE = 1 };

/* The requested rules (any value other than GPU_RASTER_CONSOLE means spec).
 * One line on stdout when console rules are asked for while a hardware
 * renderer is in effect. */
void gpu_set_raster_mode(int mode);
int gpu_raster_mode(void);
/* "spec" or "console". */
const char* gpu_raster_mode_name(int mode);
/* 1 when console rules are requested and the software renderer is in effect. */
int gpu_raster_console_active(void);
/* Null, or why the requested console rules are not applied. */
const char* gpu_raster_note(void);

/* GP0(E1h) bit 9: dither shaded and modulated-textured primitives. */
int gpu_raster_dither(void);

/* The 24-bit vertex colours of the shaded primitive about to be drawn
 * (n of them, at most 3). A back end asks for vertex k by the 15-bit colour it
 * was handed and gets the 24-bit one when they agree, else the 15-bit colour
 * widened to 8 bits per channel. */
void gpu_raster_latch_colors(int n, const uint32_t* c24);
uint32_t gpu_raster_color24(int k, uint16_t c15);

#ifdef __cplusplus
}
#endif
