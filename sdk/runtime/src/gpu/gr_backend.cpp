// The renderer table: selection of the active back end and the gr_
// forwarders. A forwarder is one indirect call on the active table; only the
// optional slots are tested for null.
#include <cstdio>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "brevian/gpu/gpu_render.h"
#include "brevian/common/psx_common.h"

// The registered tables, by kind; the software one is the default.
static const GpuRenderBackend* s_tables[3];
// The active table. It is null until a software table is registered or gr_set_backend finds one,
// and the forwarders dereference it untested, so one of these must happen before the first gr_
// call.
static const GpuRenderBackend* g_b = nullptr;
// The kind that g_b stands for, changed together with it. It starts as software before any table
// exists, which is what lets gr_register_backend activate the first software table by itself.
static GrBackend g_effective = GR_BACKEND_SOFTWARE;

// Stores only the pointer, so the table must outlive its use. Registering an OpenGL or Vulkan
// table does not activate it; that takes a call to gr_set_backend. A kind outside 0 to 2 is
// ignored, which keeps the index inside s_tables.
extern "C" void gr_register_backend(GrBackend kind, const GpuRenderBackend* table) {
    if ((int)kind < 0 || (int)kind >= 3) return;
    s_tables[kind] = table;
    // While another kind is active, a new software table only fills its slot and waits there as
    // the fallback.
    if (kind == GR_BACKEND_SOFTWARE && g_effective == GR_BACKEND_SOFTWARE) g_b = table;
}

extern "C" const GpuRenderBackend* gr_backend_table(GrBackend kind) {
    if ((int)kind < 0 || (int)kind >= 3) return nullptr;
    return s_tables[kind];
}

// Looks the requested kind up among the tables registered so far, so registration has to come
// first. The result may differ from the request; gr_backend() tells which kind took effect.
extern "C" void gr_set_backend(GrBackend backend) {
    const char* label = nullptr;
    const GpuRenderBackend* table = nullptr;
    if (backend == GR_BACKEND_OPENGL) {
        label = "opengl";
        table = s_tables[GR_BACKEND_OPENGL];
    } else if (backend == GR_BACKEND_VULKAN) {
        label = "vulkan";
        table = s_tables[GR_BACKEND_VULKAN];
    }
    if (table) {
        g_b = table;
        g_effective = backend;
        std::printf(PSX_LOG_HOST "renderer = %s (%s)\n", label, table->name ? table->name : "");
        std::fflush(stdout);
        return;
    }
    // A label without a table means a hardware renderer was named but never registered. A plain
    // software request has no label and passes on silently.
    if (label) {
        std::printf(PSX_LOG_HOST "renderer = %s requested but unavailable \xE2\x80\x94 falling back to software\n",
                    label);
        std::fflush(stdout);
    }
    g_b = s_tables[GR_BACKEND_SOFTWARE];
    g_effective = GR_BACKEND_SOFTWARE;
}

// Installs a table without registering it. The kind given in "as" is what gr_backend and
// gpu_raster_console_active then see; with a null table it is ignored and the registered software
// table returns.
extern "C" void gr_set_backend_table_for_tests(const GpuRenderBackend* table, GrBackend as) {
    g_b = table ? table : s_tables[GR_BACKEND_SOFTWARE];
    g_effective = table ? as : GR_BACKEND_SOFTWARE;
}

extern "C" GrBackend gr_backend(void) { return g_effective; }
// Wide support is judged by this one optional slot, so the answer can change whenever the active
// table does.
extern "C" int gr_wide_supported(void) { return g_b->render_wide_display ? 1 : 0; }

extern "C" {
void gr_init(uint16_t* vram) { g_b->init(vram); }
void gr_set_scale(int scale) { g_b->set_scale(scale); }
int gr_scale(void) { return g_b->scale(); }
void gr_set_texture_filter(int bilinear) { g_b->set_texture_filter(bilinear); }
int gr_texture_filter(void) { return g_b->texture_filter(); }
void gr_set_semi_transparency(int e, int m) { g_b->set_semi_transparency(e, m); }
void gr_set_mask_bits(int s, int c) { g_b->set_mask_bits(s, c); }
void gr_set_texture_window(uint32_t raw) { g_b->set_texture_window(raw); }
void gr_set_color_modulation(int r, int g, int b, int raw) { g_b->set_color_modulation(r, g, b, raw); }
// Optional slot: a back end without it drops the call, and the triangle is drawn from the integer
// coordinates of the draw call alone.
void gr_set_precise_triangle(int enabled, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (g_b->set_precise_triangle) g_b->set_precise_triangle(enabled, x0, y0, x1, y1, x2, y2);
}
void gr_set_perspective_triangle(int enabled, float q0, float q1, float q2) {
    if (g_b->set_perspective_triangle) g_b->set_perspective_triangle(enabled, q0, q1, q2);
}
void gr_fill_rect(int x, int y, int w, int h, uint16_t c) { g_b->fill_rect(x, y, w, h, c); }
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h) { g_b->copy_rect(sx, sy, dx, dy, w, h); }
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
    g_b->draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void gr_draw_gouraud_triangle(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
    g_b->draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                               int v2, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    g_b->draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1,
                                      uint32_t c1, int x2, int y2, int u2, int v2, uint32_t c2, uint16_t clut_x,
                                      uint16_t clut_y, uint16_t texpage, int raw) {
    g_b->draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                       texpage, raw);
}
void gr_draw_flat_rect(int x, int y, int w, int h, uint16_t c) { g_b->draw_flat_rect(x, y, w, h, c); }
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, uint16_t clut_x, uint16_t clut_y,
                           uint16_t texpage) {
    g_b->draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t clut_x,
                                  uint16_t clut_y, uint16_t texpage) {
    g_b->draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
void gr_draw_line(int x0, int y0, int x1, int y1, uint16_t c) { g_b->draw_line(x0, y0, x1, y1, c); }
void gr_draw_shaded_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
    g_b->draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
int gr_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    return g_b->render_display(out, pitch, x, y, w, h);
}
int gr_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    return g_b->render_display_hires(out, pitch, x, y, w, h);
}
void gr_vram_write(int x, int y, uint16_t pixel) { g_b->vram_write(x, y, pixel); }
uint16_t gr_vram_read(int x, int y) { return g_b->vram_read(x, y); }
void gr_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d) { g_b->vram_transfer_in(x, y, w, h, d); }
void gr_vram_transfer_out(int x, int y, int w, int h, uint16_t* d) { g_b->vram_transfer_out(x, y, w, h, d); }
// Reads n pixels of one row. The buffer is cleared first, so a pixel the back end leaves unwritten
// reads as 0. For n of 0 or less the buffer is untouched, which also keeps a negative n from
// turning into a huge size in the memset.
void gr_vram_read_row(int x, int y, int n, uint16_t* d) {
    if (n <= 0) return;
    std::memset(d, 0, (size_t)n * sizeof *d);
    // Compares tables, not kinds: a table installed by gr_set_backend_table_for_tests as software
    // still takes the pixel-by-pixel path below unless it is the registered one.
    if (g_b == s_tables[GR_BACKEND_SOFTWARE]) return g_b->vram_transfer_out(x, y, n, 1, d);
    for (int i = 0; i < n; i++) d[i] = g_b->vram_read(x + i, y);
}
void gr_set_draw_area(int x1, int y1, int x2, int y2) { g_b->set_draw_area(x1, y1, x2, y2); }
void gr_get_draw_area(int* x1, int* y1, int* x2, int* y2) { g_b->get_draw_area(x1, y1, x2, y2); }
void gr_set_draw_offset(int x, int y) { g_b->set_draw_offset(x, y); }
void gr_wide_configure(int wide_w, int offset) {
    if (g_b->wide_configure) g_b->wide_configure(wide_w, offset);
}
void gr_wide_set_target(int base_x) {
    if (g_b->wide_set_target) g_b->wide_set_target(base_x);
}
void gr_wide_disable_target(void) {
    if (g_b->wide_disable_target) g_b->wide_disable_target();
}
void gr_wide_clear(int base_x, int y, int h, uint16_t color) {
    if (g_b->wide_clear) g_b->wide_clear(base_x, y, h, color);
}
void gr_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
    if (g_b->wide_clear_margins) g_b->wide_clear_margins(base_x, y, h, color, sides);
}
int gr_render_wide_display(uint32_t* out, int pitch, int base_x, int disp_y, int disp_h) {
    return g_b->render_wide_display ? g_b->render_wide_display(out, pitch, base_x, disp_y, disp_h) : 0;
}
// Without the slot the result is 0 and out, *ow and *oh are left unwritten, so check the result
// before using the sizes.
int gr_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x) {
    return g_b->wide_dump_full ? g_b->wide_dump_full(out, cap_pixels, ow, oh, base_x) : 0;
}
}

// Mesa's CPU drivers bin each frame's primitives into blocks they allocate as
// the frame's draws arrive and free when the frame is drawn. With glibc's
// defaults the freed top of the heap goes back to the system every frame and
// the next frame faults every page of it in again (a fifth of the frame's
// time on a loaded machine); keeping up to 64 MiB of it, and taking blocks
// up to 32 MiB from the heap rather than from fresh mappings, avoids that.
extern "C" void gr_keep_heap_for_cpu_driver(const char* driver_name) {
#if defined(__GLIBC__)
    // A substring match, since the driver name may carry more text around the word. Other drivers
    // and a null name keep the allocator's defaults.
    if (!driver_name || !std::strstr(driver_name, "llvmpipe")) return;
    // Setting either threshold also stops glibc from adjusting them by itself as large blocks are
    // freed, so both stay at these values for the whole process.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#else
    (void)driver_name;
#endif
}

// ---- rasterisation rules ----

#include "brevian/gpu/gpu_raster.h"
#include "brevian/gpu/gpu_state.h"

namespace {
// The mode asked for, which is not always the one in force: gpu_raster_console_active also checks
// the renderer.
int s_raster_mode = GPU_RASTER_SPEC;
// The latched vertex colours in two parallel forms, full and reduced to 15 bits. Only the entries
// below s_latch_n are valid.
uint32_t s_latch24[3];
uint16_t s_latch15[3];
int s_latch_n = 0;

// Keeps the top five bits of each byte, red lowest, and leaves bit 15 clear. For 0xFF8040 red is
// 0x40 >> 3 = 8, green 16 and blue 31, giving 0x7E08.
inline uint16_t to15(uint32_t c) {
    return (uint16_t)(((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10));
}
}  // namespace

// Any value other than the console mode becomes spec. The mode is stored before gpu_raster_note is
// asked, because the note depends on it. Console mode stays stored under a hardware renderer, so a
// later switch to software puts it in force without another call.
extern "C" void gpu_set_raster_mode(int mode) {
    s_raster_mode = mode == GPU_RASTER_CONSOLE ? GPU_RASTER_CONSOLE : GPU_RASTER_SPEC;
    if (const char* note = gpu_raster_note()) {
        std::printf(PSX_LOG_HOST "raster = console: %s; the renderer's own rules are used\n", note);
        std::fflush(stdout);
    }
}

extern "C" int gpu_raster_mode(void) { return s_raster_mode; }

extern "C" const char* gpu_raster_mode_name(int mode) { return mode == GPU_RASTER_CONSOLE ? "console" : "spec"; }

extern "C" int gpu_raster_console_active(void) {
    return s_raster_mode == GPU_RASTER_CONSOLE && g_effective == GR_BACKEND_SOFTWARE;
}

// Null means there is nothing to report: either spec mode is set or the software renderer is
// active and console mode can be honoured.
extern "C" const char* gpu_raster_note(void) {
    if (s_raster_mode != GPU_RASTER_CONSOLE || g_effective == GR_BACKEND_SOFTWARE) return nullptr;
    return "console raster needs the software renderer";
}

extern "C" int gpu_raster_dither(void) { return (int)(g_gpu.dither_enabled & 1); }

// Remembers up to three full colours so that gpu_raster_color24 can undo the reduction to 15 bits.
// c24 must hold at least as many entries as the clamped n, and an n of 0 or less empties the
// latch. The top byte of each word is not colour and is masked off.
extern "C" void gpu_raster_latch_colors(int n, const uint32_t* c24) {
    s_latch_n = n < 0 ? 0 : (n > 3 ? 3 : n);
    for (int k = 0; k < s_latch_n; k++) {
        s_latch24[k] = c24[k] & 0xFFFFFF;
        s_latch15[k] = to15(c24[k]);
    }
}

// Returns latched colour k only if it reduces to the same 15 bits, so a stale or unrelated latch
// is not used; bit 15 of c15 is ignored. With 0xFF8040 latched, 0x7E08 gives back 0xFF8040
// exactly, while without a match it expands to 0xF88040.
extern "C" uint32_t gpu_raster_color24(int k, uint16_t c15) {
    if (k >= 0 && k < s_latch_n && s_latch15[k] == (c15 & 0x7FFF)) return s_latch24[k];
    const uint32_t r = c15 & 31, g = (c15 >> 5) & 31, b = (c15 >> 10) & 31;
    // Each five-bit value goes to the top of its byte with the low three bits 0, so a full 31
    // becomes 248 and not 255.
    return (r << 3) | (g << 11) | (b << 19);
}
