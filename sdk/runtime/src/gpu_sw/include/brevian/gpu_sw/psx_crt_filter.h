/* The CPU CRT filter: a CRT look applied in place to finished 32-bit frames
 * presented from CPU pixels (composite blur, neighbour glow, midtone lift,
 * brightness-dependent scanlines, soft edges between upscaled pixels, a
 * phosphor mask and, for small frames, bloom). Pixels are XRGB words (blue in
 * bits 0-7); the top byte of every pixel is kept. Emulation thread only.
 * C-compatible. */
#ifndef PSX_CRT_FILTER_H
#define PSX_CRT_FILTER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PSXCrtPreset {
    PSX_CRT_PRESET_OFF = 0,
    PSX_CRT_PRESET_JVC_INSPIRED = 1,
    PSX_CRT_PRESET_TRINITRON_INSPIRED = 2
} PSXCrtPreset;

/* One constant record per preset. Glow and bloom weights are out of 256. */
typedef struct CrtParams {
    uint32_t preset;
    const char* name;
    int mask_kind; /* 0 none, 1 slot mask, 2 aperture grille */
    int composite_pct;
    int edge_soften_pct;
    int scan_dark_pct;
    int scan_bright_pct;
    int midtone_divisor;
    int glow_r, glow_g, glow_b;
    int bloom_cross, bloom_diag, bloom_luma;
} CrtParams;

/* 0-2: make it current and return 1; other values return 0 and keep it. */
int psx_mod_set_crt_preset(uint32_t preset);
uint32_t psx_crt_filter_current_preset(void);
/* "jvc-inspired", "trinitron-inspired", or "off" for anything else. */
const char* psx_crt_filter_preset_name(uint32_t preset);
/* The parameters of a preset (those of "off" for unknown values), for the
 * hardware renderers' shaders and for tools. */
const CrtParams* psx_crt_filter_params(uint32_t preset);
/* Filters the frame in place with the current preset; source_scale is how
 * many output pixels one source pixel covers (below 2 counts as 1). Returns
 * width * height, or 0 when nothing was done. */
int psx_crt_filter_apply_scaled(uint32_t* pixels, int out_pitch, int width, int height,
                                int source_scale);
int psx_crt_filter_apply(uint32_t* pixels, int out_pitch, int width, int height);
/* For a packed frame in a buffer of max_width x max_height pixels: small
 * frames are first doubled in place (width and height updated), then
 * filtered. */
int psx_crt_filter_stage_and_apply(uint32_t* pixels, int max_width, int max_height, int* width,
                                   int* height, int source_scale);

#ifdef __cplusplus
}
#endif

#endif
