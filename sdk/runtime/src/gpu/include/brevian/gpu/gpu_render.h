/* The renderer table: every drawing, VRAM access and picture conversion the
 * emulated GPU needs goes through one table of operations. Three tables exist
 * (software, OpenGL, Vulkan); the GPU core, the widescreen engine, the
 * snapshot, the host and the debug server reach the active one only through
 * the gr_ forwarders below. C-compatible.
 *
 * Colours passed as uint16 are 15-bit VRAM pixels: red bits 0-4, green 5-9,
 * blue 10-14, bit 15 the mask bit. VRAM coordinates wrap at 1024 x 512. */
#ifndef GPU_RENDER_H
#define GPU_RENDER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Callers may pass any int (unknown values select software), so C++ gets a
 * fixed underlying type that holds them all. */
typedef enum GrBackend
#ifdef __cplusplus
    : int
#endif
{
    GR_BACKEND_SOFTWARE = 0,
    GR_BACKEND_OPENGL = 1,
    GR_BACKEND_VULKAN = 2
} GrBackend;

/* A name and 38 operation slots. The order of the slots is part of the type:
 * the hardware tables are built against it. Slots marked optional may be
 * null; every other slot is filled in every table. */
typedef struct GpuRenderBackend {
    /* "software", "opengl" or "vulkan". */
    const char* name;
    /* Adopt the 1024 x 512 VRAM array owned by the GPU core and reset the
     * back end's drawing state. */
    void (*init)(uint16_t* vram);
    /* Internal resolution multiplier S (1..4) and the S in effect. */
    void (*set_scale)(int scale);
    int (*scale)(void);
    /* 0 nearest, 1 bilinear texture sampling. */
    void (*set_texture_filter)(int bilinear);
    int (*texture_filter)(void);
    /* e: the next primitive is semi-transparent; m: blend mode 0..3 of the
     * current draw mode. */
    void (*set_semi_transparency)(int e, int m);
    /* s: force bit 15 on written pixels; c: keep pixels whose bit 15 is set. */
    void (*set_mask_bits)(int s, int c);
    /* The texture-window word of GP0(E2h), low 20 bits as received. */
    void (*set_texture_window)(uint32_t raw);
    /* 8-bit modulation colour of the next textured primitive; raw = 1: texels
     * are used unmodulated. */
    void (*set_color_modulation)(int r, int g, int b, int raw);
    /* Sub-pixel vertex positions (16.16, draw offset included) of the next
     * triangle, or disabled (optional). */
    void (*set_precise_triangle)(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                                 int32_t y2);
    /* Perspective weights (1/z normalised so the largest is 1) of the next
     * textured triangle, or disabled (optional). */
    void (*set_perspective_triangle)(int enabled, float q0, float q1, float q2);
    /* Fill a VRAM rectangle, unclipped, without mask test. */
    void (*fill_rect)(int x, int y, int w, int h, uint16_t c);
    /* VRAM-to-VRAM copy. */
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
    void (*draw_gouraud_triangle)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2,
                                  uint16_t c2);
    /* Modulated by the colour of set_color_modulation. */
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                   int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* Modulated per vertex by 24-bit colours 0xBBGGRR; raw as above. */
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1,
                                          int v1, uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2,
                                          uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, uint16_t c);
    /* Sprite: one texel per pixel starting at (u, v). */
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                               uint16_t texpage);
    /* Texture rectangle u0..u1 x v0..v1 (end exclusive, may run backwards)
     * stretched over w x h pixels. */
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, uint16_t c);
    void (*draw_shaded_line)(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
    /* Convert a VRAM rectangle at 1x to 0xFFRRGGBB pixels (pitch in bytes);
     * returns the pixels written, 0 for nothing. */
    int (*render_display)(uint32_t* out, int pitch, int x, int y, int w, int h);
    /* The same rectangle at the internal scale (w*S x h*S pixels). */
    int (*render_display_hires)(uint32_t* out, int pitch, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, uint16_t pixel);
    /* A GPU-side back end first makes its CPU copy current. */
    uint16_t (*vram_read)(int x, int y);
    /* Upload / read back a rectangle of pixels, row after row. */
    void (*vram_transfer_in)(int x, int y, int w, int h, const uint16_t* d);
    void (*vram_transfer_out)(int x, int y, int w, int h, uint16_t* d);
    /* Drawing clip rectangle, all edges inclusive. */
    void (*set_draw_area)(int x1, int y1, int x2, int y2);
    void (*get_draw_area)(int* x1, int* y1, int* x2, int* y2);
    /* Informational: the GPU core adds the offset to every vertex itself. */
    void (*set_draw_offset)(int x, int y);
    /* Native-wide geometry: surface width and margin per side in native
     * pixels (optional). */
    void (*wide_configure)(int wide_w, int offset);
    /* Draw also into the wide surface of framebuffer base base_x (optional). */
    void (*wide_set_target)(int base_x);
    void (*wide_disable_target)(void); /* optional */
    /* Fill rows of a base's wide surface (optional). */
    void (*wide_clear)(int base_x, int y, int h, uint16_t color);
    /* Fill the left (sides bit 0) and/or right (bit 1) margin of rows of a
     * wide surface (optional). */
    void (*wide_clear_margins)(int base_x, int y, int h, uint16_t color, int sides);
    /* Convert the displayed rows of a wide surface; returns pixels written
     * (optional). */
    int (*render_wide_display)(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
    /* Convert a whole wide surface for diagnostics; returns pixels written
     * (optional). */
    int (*wide_dump_full)(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);
} GpuRenderBackend;

/* The slot order is fixed: slot k (0-based after the name) sits at
 * (k + 1) pointers from the start of the record. */
#define GPU_RENDER_SLOT_AT(member, k) (offsetof(GpuRenderBackend, member) == ((k) + 1) * sizeof(void*))
#ifdef __cplusplus
#define GPU_RENDER_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#define GPU_RENDER_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif
GPU_RENDER_STATIC_ASSERT(GPU_RENDER_SLOT_AT(init, 0) && GPU_RENDER_SLOT_AT(set_scale, 1) &&
                             GPU_RENDER_SLOT_AT(scale, 2) && GPU_RENDER_SLOT_AT(set_texture_filter, 3) &&
                             GPU_RENDER_SLOT_AT(texture_filter, 4) && GPU_RENDER_SLOT_AT(set_semi_transparency, 5) &&
                             GPU_RENDER_SLOT_AT(set_mask_bits, 6) && GPU_RENDER_SLOT_AT(set_texture_window, 7) &&
                             GPU_RENDER_SLOT_AT(set_color_modulation, 8) &&
                             GPU_RENDER_SLOT_AT(set_precise_triangle, 9) &&
                             GPU_RENDER_SLOT_AT(set_perspective_triangle, 10) && GPU_RENDER_SLOT_AT(fill_rect, 11) &&
                             GPU_RENDER_SLOT_AT(copy_rect, 12) && GPU_RENDER_SLOT_AT(draw_flat_triangle, 13) &&
                             GPU_RENDER_SLOT_AT(draw_gouraud_triangle, 14) &&
                             GPU_RENDER_SLOT_AT(draw_textured_triangle, 15) &&
                             GPU_RENDER_SLOT_AT(draw_shaded_textured_triangle, 16) &&
                             GPU_RENDER_SLOT_AT(draw_flat_rect, 17) && GPU_RENDER_SLOT_AT(draw_textured_rect, 18) &&
                             GPU_RENDER_SLOT_AT(draw_textured_rect_scaled, 19) && GPU_RENDER_SLOT_AT(draw_line, 20) &&
                             GPU_RENDER_SLOT_AT(draw_shaded_line, 21) && GPU_RENDER_SLOT_AT(render_display, 22) &&
                             GPU_RENDER_SLOT_AT(render_display_hires, 23) && GPU_RENDER_SLOT_AT(vram_write, 24) &&
                             GPU_RENDER_SLOT_AT(vram_read, 25) && GPU_RENDER_SLOT_AT(vram_transfer_in, 26) &&
                             GPU_RENDER_SLOT_AT(vram_transfer_out, 27) && GPU_RENDER_SLOT_AT(set_draw_area, 28) &&
                             GPU_RENDER_SLOT_AT(get_draw_area, 29) && GPU_RENDER_SLOT_AT(set_draw_offset, 30) &&
                             GPU_RENDER_SLOT_AT(wide_configure, 31) && GPU_RENDER_SLOT_AT(wide_set_target, 32) &&
                             GPU_RENDER_SLOT_AT(wide_disable_target, 33) && GPU_RENDER_SLOT_AT(wide_clear, 34) &&
                             GPU_RENDER_SLOT_AT(wide_clear_margins, 35) &&
                             GPU_RENDER_SLOT_AT(render_wide_display, 36) && GPU_RENDER_SLOT_AT(wide_dump_full, 37) &&
                             sizeof(GpuRenderBackend) == 39 * sizeof(void*),
                         "GpuRenderBackend: name then 38 slots in their fixed order");

/* Each back end library registers its table at start-up (before main, from
 * its registrar); a kind without a table is not available in the binary.
 * Registering the software table also makes it the active one while the
 * software back end is in effect. The software table must be registered
 * before any forwarder is called. Unknown kinds are ignored. */
void gr_register_backend(GrBackend kind, const GpuRenderBackend* table);
/* The table registered for a kind, or null. */
const GpuRenderBackend* gr_backend_table(GrBackend kind);

/* Select the active table. OpenGL and Vulkan fall back to software, with one
 * line on stdout, when their table is not available; any other value selects
 * software silently. Selecting calls no slot. */
void gr_set_backend(GrBackend backend);
/* The back end in effect after any fallback. */
GrBackend gr_backend(void);
/* Install a table directly (tests: a recording back end); null restores the
 * software table. Calls no slot. */
void gr_set_backend_table_for_tests(const GpuRenderBackend* table, GrBackend as);
/* 1 when the active table can convert a wide surface (render_wide_display). */
int gr_wide_supported(void);

/* Forwarders: one per slot, passing arguments and result through unchanged.
 * The optional slots' forwarders do nothing (or return 0) when the slot is
 * empty. */
void gr_init(uint16_t* vram);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int bilinear);
int gr_texture_filter(void);
void gr_set_semi_transparency(int e, int m);
void gr_set_mask_bits(int s, int c);
void gr_set_texture_window(uint32_t raw);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void gr_set_perspective_triangle(int enabled, float q0, float q1, float q2);
void gr_fill_rect(int x, int y, int w, int h, uint16_t c);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, uint16_t pixel);
uint16_t gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d);
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* d);
/* d[0..n-1] = gr_vram_read(x + i, y) for a run inside VRAM (0 <= x,
 * x + n <= 1024, 0 <= y < 512): one rectangle read-out when the software
 * table is active, whose VRAM is the one its pixels are read from, else
 * pixel by pixel. d is zeroed first. */
void gr_vram_read_row(int x, int y, int n, uint16_t* d);
void gr_set_draw_area(int x1, int y1, int x2, int y2);
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void gr_set_draw_offset(int x, int y);
void gr_wide_configure(int wide_w, int offset);
void gr_wide_set_target(int base_x);
void gr_wide_disable_target(void);
void gr_wide_clear(int base_x, int y, int h, uint16_t color);
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int gr_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
int gr_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);

// Called by a GPU back end with its driver's renderer or device name once its
// context is up: on Mesa's CPU drivers (llvmpipe, lavapipe) the process heap
// keeps what a frame frees for the next one.
void gr_keep_heap_for_cpu_driver(const char* driver_name);

#ifdef __cplusplus
}
#endif

#endif
