// The OpenGL renderer table.
#include "gl_internal.h"

extern "C" {
// C linkage leaves the parameter types out of the symbol name, so a definition whose parameters
// differ from its prototype here still links and goes wrong only at run time. Change a prototype,
// its definition and the table's member type together.
void glb_init(uint16_t* vram);
void glb_set_scale(int scale);
int glb_scale(void);
void glb_set_texture_filter(int bilinear);
int glb_texture_filter(void);
void glb_set_semi_transparency(int e, int m);
void glb_set_mask_bits(int s, int c);
void glb_set_texture_window(uint32_t raw);
void glb_set_color_modulation(int r, int g, int b, int raw);
void glb_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
void glb_set_perspective_triangle(int enabled, float q0, float q1, float q2);
void glb_fill_rect(int x, int y, int w, int h, uint16_t c);
void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c);
void glb_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2);
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                                int u2, int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                       uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                       uint16_t clut_y, uint16_t texpage, int raw);
void glb_draw_flat_rect(int x, int y, int w, int h, uint16_t c);
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                            uint16_t texpage);
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                   uint16_t clut_y, uint16_t texpage);
void glb_draw_line(int x0, int y0, int x1, int y1, uint16_t c);
void glb_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1);
// Works from the CPU array: the definition in gl_coherence.cpp calls ensure_cpu and then lets the
// software renderer convert the pixels, so a call after GPU drawing can cost a readback.
int glb_render_display(uint32_t* out, int pitch, int x, int y, int w, int h);
int glb_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h);
// The pixel goes into the CPU array at once and reaches the GPU later, as a 1x1 rectangle in the
// upload queue. A run of neighbouring writes along a row merges into one wider rectangle there.
void glb_vram_write(int x, int y, uint16_t pixel);
uint16_t glb_vram_read(int x, int y);
void glb_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d);
void glb_vram_transfer_out(int x, int y, int w, int h, uint16_t* d);
void glb_set_draw_area(int x1, int y1, int x2, int y2);
void glb_get_draw_area(int* x1, int* y1, int* x2, int* y2);
void glb_set_draw_offset(int x, int y);
void glb_wide_configure(int wide_w, int offset);
void glb_wide_set_target(int base_x);
void glb_wide_disable_target(void);
void glb_wide_clear(int base_x, int y, int h, uint16_t color);
void glb_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides);
int glb_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h);
int glb_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x);

// The initialisers are positional, so their order has to follow the members of GpuRenderBackend
// exactly. The compiler catches a swap only where the signatures differ: glb_set_scale and
// glb_set_texture_filter both take one int and return nothing, so exchanging them would build and
// call the wrong function. A new member in the struct needs its entry at the same position here.
static const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
};

// The table has static storage and constant contents, so the pointer stays valid for the whole
// run, needs no context to exist yet and is not to be freed.
const GpuRenderBackend* gl_backend_get(void) { return &GL_BACKEND; }
}
