// GP0 command execution: turns a gathered packet into calls on the active
// renderer back end, after the drawing offset, the console's size limits, the
// coarse draw-area test and the widescreen transforms.
#include <cstdio>
#include <initializer_list>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/gpu_raster.h"
#include "gpu_internal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/screen_color.h"
#include "gpu_ws_calls.h"
#include "brevian/common/psx_common.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"

// Executes one complete GP0 packet, which all handlers read through W. gp0_execute_command picks
// the handler by opcode. Drawing handlers decode coordinates, drop oversized shapes, apply the
// widescreen changes, add the drawing offset, test against the draw area and then set renderer
// state and draw. Setting commands store their fields in g_gpu, where later packets find them.
// Call order matters: screen transforms work before the offset is added, and
// prepare_precise_triangle clears the perspective that prepare_texture_triangle sets, so the
// texture call comes second.
static int s_texture_correction_enabled = 0;

// Texture-correction counters.
static struct {
    // Each prepare_texture_triangle call adds one to attempts and one to exactly one of the
    // others, so attempts equals their sum.
    uint64_t attempts, armed, no_correction, no_source, no_depth;
} s_texcorr;

// The flag is stored before gpu_pgxp_rederive_enable runs, so that call can already see the new
// setting.
extern "C" void gpu_texture_correction_set(int enabled) {
    s_texture_correction_enabled = enabled != 0;
    gpu_pgxp_rederive_enable();
}

extern "C" int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }

extern "C" void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* no_correction,
                                             uint64_t* no_source, uint64_t* no_depth) {
    // Each pointer may be null when the caller doesn't want that counter.
    if (attempts) *attempts = s_texcorr.attempts;
    if (armed) *armed = s_texcorr.armed;
    if (no_correction) *no_correction = s_texcorr.no_correction;
    if (no_source) *no_source = s_texcorr.no_source;
    if (no_depth) *no_depth = s_texcorr.no_depth;
}

namespace {

// W[0] is the command word with the opcode in its top byte; the parameters follow. The buffer is
// shared, so the values hold only until the next packet is gathered.
const uint32_t* const W = g_gp0.gp0_cmd_buf;

inline uint8_t opcode() { return (uint8_t)(W[0] >> 24); }
inline int semi_bit() { return (W[0] >> 25) & 1; }
inline int raw_bit() { return (W[0] >> 24) & 1; }
// The two coordinates share one word, x in the low half and y in the high half.
inline int32_t vx_of(uint32_t w) { return gpu_sext11(w); }
inline int32_t vy_of(uint32_t w) { return gpu_sext11(w >> 16); }

// Combines the packet's own bit with the blend mode held in g_gpu. In textured polygons
// set_tpage_from_poly must run first, or the blend mode of an earlier packet would be used.
inline void semi() { gr_set_semi_transparency(semi_bit(), (int)g_gpu.semi_transparency); }
inline void modulation() {
    gr_set_color_modulation((int)(W[0] & 0xFF), (int)((W[0] >> 8) & 0xFF), (int)((W[0] >> 16) & 0xFF), raw_bit());
}

// The palette column is counted in steps of 16 pixels: a field of 0x14 means x = 320. The row,
// taken from bit 22 up, is a plain line number.
inline uint16_t clut_x_of(uint32_t uv_word) { return (uint16_t)(((uv_word >> 16) & 0x3F) * 16); }
inline uint16_t clut_y_of(uint32_t uv_word) { return (uint16_t)((uv_word >> 22) & 0x1FF); }
inline int u_of(uint32_t uv_word) { return (int)(uv_word & 0xFF); }
inline int v_of(uint32_t uv_word) { return (int)((uv_word >> 8) & 0xFF); }

// The texture page of rectangles and sprites: the current draw mode.
inline uint16_t current_texpage() {
    // Packs the fields in the layout a polygon's page word uses, the reverse of
    // set_tpage_from_poly. Page x 5, page y 1, blend mode 1 and colour mode 1 give 0xB5.
    return (uint16_t)(g_gpu.texpage_colors << 7 | g_gpu.semi_transparency << 5 | g_gpu.texpage_y << 4 |
                      g_gpu.texpage_x);
}

// Textured polygons load the draw mode from their own texture-page field.
void set_tpage_from_poly(uint32_t page_word) {
    // Takes over the low nine bits only. Dithering, the rectangle flips and the other draw-mode
    // fields keep what gp0_exec_draw_mode stored.
    const uint32_t f = page_word >> 16;
    g_gpu.texpage_x = f & 0xF;
    g_gpu.texpage_y = (f >> 4) & 1;
    g_gpu.semi_transparency = (f >> 5) & 3;
    g_gpu.texpage_colors = (f >> 7) & 3;
}

// The full command colours of a shaded primitive, for a back end that
// interpolates them at 8 bits.
inline void latch_colors(uint32_t a, uint32_t b, uint32_t c) {
    const uint32_t c24[3] = {a, b, c};
    gpu_raster_latch_colors(3, c24);
}

// True when the extent is above 1023 across or 511 down; exactly 1023 by 511 still draws. The
// arguments a, b and c pick vertices, so each half of a quad can be tested by itself.
inline bool tri_oversize(const int32_t* x, const int32_t* y, int a, int b, int c) {
    int32_t x0 = x[a], x1 = x[a], y0 = y[a], y1 = y[a];
    for (int k : {b, c}) {
        if (x[k] < x0) x0 = x[k];
        if (x[k] > x1) x1 = x[k];
        if (y[k] < y0) y0 = y[k];
        if (y[k] > y1) y1 = y[k];
    }
    return x1 - x0 > 1023 || y1 - y0 > 511;
}

// Both ends are inclusive: max_x and max_y are the largest vertex coordinates, not one past them.
struct Bounds {
    int32_t min_x, max_x, min_y, max_y;
};

// Needs at least one vertex, since the first one seeds the result.
Bounds bounds_of(const int32_t* x, const int32_t* y, int n) {
    Bounds b{x[0], x[0], y[0], y[0]};
    for (int i = 1; i < n; i++) {
        if (x[i] < b.min_x) b.min_x = x[i];
        if (x[i] > b.max_x) b.max_x = x[i];
        if (y[i] < b.min_y) b.min_y = y[i];
        if (y[i] > b.max_y) b.max_y = y[i];
    }
    return b;
}

// Horizontal limits of the draw area, widened by the wide-surface margin.
inline void draw_area_x_limits(int32_t* left, int32_t* right) {
    // With no margin the plain draw area applies, so this changes nothing outside the wide
    // surface.
    const int32_t m = gpu_ws::draw_area_wide_x_margin();
    *left = (int32_t)g_gpu.draw_area_left;
    *right = (int32_t)g_gpu.draw_area_right;
    if (m > 0) {
        *left -= m;
        // For a draw area starting at 0, a display width of 320 and a margin of 53, the left limit
        // is -53 and the right one 0 + 320 + 53 - 1 = 372. The limit is never pulled inward.
        int32_t wide_right = (int32_t)g_gpu.draw_area_left + gpu_ws::disp_w() + m - 1;
        if (wide_right > *right) *right = wide_right;
    }
}

// A coarse test: overlapping bounds pass even when the shape itself misses the draw area.
// Coordinates must already include the drawing offset.
inline bool bbox_passes(const Bounds& b) {
    int32_t left, right;
    draw_area_x_limits(&left, &right);
    return left <= b.max_x && b.min_x <= right && (int32_t)g_gpu.draw_area_top <= b.max_y &&
           b.min_y <= (int32_t)g_gpu.draw_area_bottom;
}

inline bool rect_passes(int32_t x, int32_t y, int32_t w, int32_t h) {
    int32_t left, right;
    draw_area_x_limits(&left, &right);
    // Here x + w is one past the last pixel, so the comparison is strict on that side: with the
    // left limit at 0, an 8-pixel rectangle at -8 is dropped and one at -7 passes.
    return left < x + w && x <= right && (int32_t)g_gpu.draw_area_top < y + h && y <= (int32_t)g_gpu.draw_area_bottom;
}

bool point_passes(int32_t x, int32_t y) {
    int32_t left, right;
    draw_area_x_limits(&left, &right);
    return left <= x && x <= right && (int32_t)g_gpu.draw_area_top <= y && y <= (int32_t)g_gpu.draw_area_bottom;
}

// HUD shift, then the drawing offset, on n vertices.
void shift_and_offset(int32_t* x, int32_t* y, int n, int32_t span_x, int32_t span_w) {
    int32_t d = 0;
    // An explicit shift wins. Without one, the shift is derived from the shape's span, but only
    // while ws_anchor_addr is 0. It moves x only.
    if (!gpu_ws::nw_explicit_hud_delta(&d) && ws_anchor_addr == 0) d = gpu_ws::nw_hud_shift(span_x, span_w);
    for (int i = 0; i < n; i++) {
        x[i] += d + g_gpu.draw_offset_x;
        y[i] += g_gpu.draw_offset_y;
    }
}

void shift_and_offset_vertices(int32_t* x, int32_t* y, int n) {
    // The span is measured before the offset is added, so the HUD shift is chosen from where the
    // shape lies on screen and not from its place in VRAM.
    Bounds b = bounds_of(x, y, n);
    shift_and_offset(x, y, n, b.min_x, b.max_x - b.min_x);
}

// Vertex word index k of a polygon packet.
inline int poly_vertex_word(uint8_t op, int k) {
    // A texture (bit 2) and per-vertex colour (bit 4) each add a word per vertex. Opcode 0x20 has
    // vertices at words 1, 2, 3; 0x24 at 1, 3, 5; 0x34 at 1, 4, 7.
    const int stride = 1 + ((op >> 2) & 1) + ((op >> 4) & 1);
    return 1 + k * stride;
}

void parse_poly(uint8_t op, int n, int32_t* x, int32_t* y) {
    for (int k = 0; k < n; k++) {
        const uint32_t w = W[poly_vertex_word(op, k)];
        x[k] = vx_of(w);
        y[k] = vy_of(w);
    }
}

// A triangle packet's vertices, shifted and offset; false when the
// triangle draws nothing (too large, or outside the draw area).
bool triangle_vertices(int32_t* x, int32_t* y) {
    // The size test runs on the coordinates as sent; the draw-area test has to wait for the
    // offset, because the area is given in VRAM coordinates.
    parse_poly(opcode(), 3, x, y);
    if (tri_oversize(x, y, 0, 1, 2)) return false;
    shift_and_offset_vertices(x, y, 3);
    return bbox_passes(bounds_of(x, y, 3));
}

// ---- families ----

void gp0_exec_mono_tri() {
    int32_t x[3], y[3];
    if (!triangle_vertices(x, y)) return;
    semi();
    // The word indexes must name the same vertices, in the same order, as x and y. This call also
    // clears perspective left over from an earlier textured triangle.
    prepare_precise_triangle(1, 2, 3, x, y);
    gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], gpu_color15(W[0]));
}

void gp0_exec_textured_tri() {
    int32_t x[3], y[3];
    // Runs before the triangle can be rejected, so a textured polygon that draws nothing still
    // changes the draw mode for later packets.
    set_tpage_from_poly(W[4]);
    if (!triangle_vertices(x, y)) return;
    modulation();
    semi();
    prepare_precise_triangle(1, 3, 5, x, y);
    prepare_texture_triangle(1, 3, 5);
    // The first texture word carries the palette position and the second the texture page, each
    // above its u and v.
    gr_draw_textured_triangle(x[0], y[0], u_of(W[2]), v_of(W[2]), x[1], y[1], u_of(W[4]), v_of(W[4]), x[2], y[2],
                              u_of(W[6]), v_of(W[6]), clut_x_of(W[2]), clut_y_of(W[2]),
                              (uint16_t)((W[4] >> 16) & 0x1FF));
}

void gp0_exec_shaded_tri() {
    int32_t x[3], y[3];
    if (!triangle_vertices(x, y)) return;
    semi();
    prepare_precise_triangle(1, 3, 5, x, y);
    // The back end gets the colours twice: in full here and as 15-bit values in the draw call.
    latch_colors(W[0], W[2], W[4]);
    gr_draw_gouraud_triangle(x[0], y[0], gpu_color15(W[0]), x[1], y[1], gpu_color15(W[2]), x[2], y[2],
                             gpu_color15(W[4]));
}

// Three words per vertex: colour, position, texture. modulation() is not called, because the
// vertex colours and the raw-texture bit travel in the draw call itself.
void gp0_exec_shaded_textured_tri() {
    int32_t x[3], y[3];
    set_tpage_from_poly(W[5]);
    if (!triangle_vertices(x, y)) return;
    semi();
    prepare_precise_triangle(1, 4, 7, x, y);
    prepare_texture_triangle(1, 4, 7);
    gr_draw_shaded_textured_triangle(x[0], y[0], u_of(W[2]), v_of(W[2]), W[0] & 0xFFFFFF, x[1], y[1], u_of(W[5]),
                                     v_of(W[5]), W[3] & 0xFFFFFF, x[2], y[2], u_of(W[8]), v_of(W[8]),
                                     W[6] & 0xFFFFFF, clut_x_of(W[2]), clut_y_of(W[2]),
                                     (uint16_t)((W[5] >> 16) & 0x1FF), raw_bit());
}

// Precise positions of a triangle made of vertices a, b, c of a quad.
void precise_of(int wa, int wb, int wc, const int32_t* x, const int32_t* y, int a, int b, int c) {
    // wa, wb and wc are packet words, while a, b and c index x and y. Both sets must list the same
    // vertices in the same order, or positions get paired with the wrong corners.
    const int32_t tx[3] = {x[a], x[b], x[c]}, ty[3] = {y[a], y[b], y[c]};
    prepare_precise_triangle(wa, wb, wc, tx, ty);
}

void gp0_exec_mono_quad() {
    int32_t x[4], y[4];
    parse_poly(opcode(), 4, x, y);
    // A quad is two triangles, 0-1-2 and 1-2-3, each with its own size limit. If one is too large,
    // the other is still drawn.
    const bool a_ok = !tri_oversize(x, y, 0, 1, 2), b_ok = !tri_oversize(x, y, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    const uint16_t c = gpu_color15(W[0]);

    // A quadrilateral covering the whole screen becomes one rectangle drawn
    // without the draw-area test.
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    // Stands in for a display height of 0, which would make any quad count as tall enough.
    const int32_t screen_h = di.height ? (int32_t)di.height : 240;
    // Tested on the coordinates as sent: corners in the order top left, top right, bottom left,
    // bottom right, edges at or beyond the screen's. On a 320-wide screen a quad ending at x = 320
    // qualifies, one ending at 319 does not.
    if (y[0] == y[1] && x[2] == x[0] && x[3] == x[1] && y[2] == y[3] && x[1] > x[0] && y[2] > y[0] && x[0] <= 0 &&
        y[0] <= 0 && x[1] >= gpu_ws::disp_w() && y[2] >= screen_h) {
        int32_t rx = x[0], rw = x[1] - x[0];
        const int32_t rh = y[2] - y[0];
        gpu_ws::expand_fullscreen_rect(&rx, y[0], &rw, rh);
        semi();
        gr_draw_flat_rect(rx + g_gpu.draw_offset_x, y[0] + g_gpu.draw_offset_y, rw, rh, c);
        return;
    }

    // Has to run before the offset is added, since it works on screen positions.
    gpu_ws::nw_backdrop_stretch_quad(x, y);
    shift_and_offset_vertices(x, y, 4);
    // Taken after the shift; the rectangle below reuses it as its position and size.
    const Bounds b = bounds_of(x, y, 4);
    if (!bbox_passes(b)) return;
    semi();
    // Semi-transparent rectangles are drawn in one piece so that no pixel of
    // the diagonal is blended twice.
    if (semi_bit() && ws_axis_aligned_quad(x, y) && b.max_x > b.min_x && b.max_y > b.min_y) {
        gr_draw_flat_rect(b.min_x, b.min_y, b.max_x - b.min_x, b.max_y - b.min_y, c);
        return;
    }
    if (a_ok) {
        precise_of(1, 2, 3, x, y, 0, 1, 2);
        gr_draw_flat_triangle(x[0], y[0], x[1], y[1], x[2], y[2], c);
    }
    if (b_ok) {
        // The second half is sent as vertices 2, 1, 3, so the words are 3, 2, 4. Draw call and
        // word list have to change together.
        precise_of(3, 2, 4, x, y, 2, 1, 3);
        gr_draw_flat_triangle(x[2], y[2], x[1], y[1], x[3], y[3], c);
    }
}

void gp0_exec_textured_quad() {
    int32_t x[4], y[4];
    set_tpage_from_poly(W[4]);
    parse_poly(opcode(), 4, x, y);
    const bool a_ok = !tri_oversize(x, y, 0, 1, 2), b_ok = !tri_oversize(x, y, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    // Keeps the vertical positions as sent, so the upright-sprite test below doesn't depend on
    // what the transforms do to y.
    const int32_t raw_y[4] = {y[0], y[1], y[2], y[3]};

    int32_t anchor;
    // A tagged primitive is scaled about its anchor first. All these transforms come before the
    // drawing offset, which the anchors don't include.
    if (gpu_ws::tagged_anchor(&anchor))
        for (int k = 0; k < 4; k++) x[k] = gpu_ws::scale_about(x[k], anchor);
    gpu_ws::auto_ui_transform_quad(x, y);
    gpu_ws::nw_backdrop_stretch_quad(x, y);
    shift_and_offset_vertices(x, y, 4);
    const Bounds b = bounds_of(x, y, 4);
    if (!bbox_passes(b)) return;
    modulation();
    semi();

    const uint32_t uv[4] = {W[2], W[4], W[6], W[8]};
    const uint16_t cx = clut_x_of(W[2]), cy = clut_y_of(W[2]);
    const uint16_t page = (uint16_t)((W[4] >> 16) & 0x1FF);

    // An upright sprite becomes one textured rectangle (not under the
    // console's rules: the console draws it as two dithered triangles).
    if (!gpu_raster_console_active() && raw_y[0] == raw_y[1] && raw_y[2] == raw_y[3] && x[0] == x[2] && x[1] == x[3] && v_of(uv[0]) == v_of(uv[1]) &&
        v_of(uv[2]) == v_of(uv[3]) && u_of(uv[0]) == u_of(uv[2]) && u_of(uv[1]) == u_of(uv[3]) && x[0] != x[1] &&
        y[0] != y[2]) {
        // The sprite may be mirrored, so the sizes are absolute and the texture ends are matched
        // to the left and top edges. If vertex 0 is at x = 100 with u = 0 and vertex 1 at 84 with
        // u = 16, the left edge 84 gets u = 16 and the right edge u = 0.
        const int32_t w = x[0] > x[1] ? x[0] - x[1] : x[1] - x[0];
        const int32_t h = y[2] > y[0] ? y[2] - y[0] : y[0] - y[2];
        const int u_left = x[0] < x[1] ? u_of(uv[0]) : u_of(uv[1]);
        const int u_right = x[0] < x[1] ? u_of(uv[1]) : u_of(uv[0]);
        const int v_top = y[0] < y[2] ? v_of(uv[0]) : v_of(uv[2]);
        const int v_bottom = y[0] < y[2] ? v_of(uv[2]) : v_of(uv[0]);
        // One texel per pixel and no mirroring allows the plain copy. A 16-pixel sprite with u
        // from 0 to 16 qualifies; with u from 0 to 15, or mirrored, it needs the scaled call.
        if (u_right - u_left == w && v_bottom - v_top == h)
            gr_draw_textured_rect(b.min_x, b.min_y, w, h, u_left, v_top, cx, cy, page);
        else
            gr_draw_textured_rect_scaled(b.min_x, b.min_y, w, h, u_left, v_top, u_right, v_bottom, cx, cy, page);
        return;
    }
    if (a_ok) {
        precise_of(1, 3, 5, x, y, 0, 1, 2);
        // Must follow precise_of, which switches perspective off, and must name the same packet
        // words.
        prepare_texture_triangle(1, 3, 5);
        gr_draw_textured_triangle(x[0], y[0], u_of(uv[0]), v_of(uv[0]), x[1], y[1], u_of(uv[1]), v_of(uv[1]), x[2],
                                  y[2], u_of(uv[2]), v_of(uv[2]), cx, cy, page);
    }
    if (b_ok) {
        // Vertices 2, 1, 3 lie at words 5, 3, 7, because each vertex takes two words here.
        precise_of(5, 3, 7, x, y, 2, 1, 3);
        prepare_texture_triangle(5, 3, 7);
        gr_draw_textured_triangle(x[2], y[2], u_of(uv[2]), v_of(uv[2]), x[1], y[1], u_of(uv[1]), v_of(uv[1]), x[3],
                                  y[3], u_of(uv[3]), v_of(uv[3]), cx, cy, page);
    }
}

void gp0_exec_shaded_quad() {
    int32_t x[4], y[4];
    parse_poly(opcode(), 4, x, y);
    const bool a_ok = !tri_oversize(x, y, 0, 1, 2), b_ok = !tri_oversize(x, y, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    gpu_ws::nw_backdrop_stretch_quad(x, y);
    shift_and_offset_vertices(x, y, 4);
    if (!bbox_passes(bounds_of(x, y, 4))) return;
    const uint32_t colors[4] = {W[0] & 0xFFFFFF, W[2] & 0xFFFFFF, W[4] & 0xFFFFFF, W[6] & 0xFFFFFF};
    // Receives the vertices after all transforms, and only for quads that passed the draw-area
    // test.
    gpu_diag_shaded_quad(x, y, colors);
    semi();
    const uint16_t c[4] = {gpu_color15(W[0]), gpu_color15(W[2]), gpu_color15(W[4]), gpu_color15(W[6])};
    if (a_ok) {
        precise_of(1, 3, 5, x, y, 0, 1, 2);
        // The latched colours follow the vertex order of the next draw call; the second half
        // latches 2, 1, 3 to match.
        latch_colors(colors[0], colors[1], colors[2]);
        gr_draw_gouraud_triangle(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    }
    if (b_ok) {
        precise_of(5, 3, 7, x, y, 2, 1, 3);
        latch_colors(colors[2], colors[1], colors[3]);
        gr_draw_gouraud_triangle(x[2], y[2], c[2], x[1], y[1], c[1], x[3], y[3], c[3]);
    }
}

void gp0_exec_shaded_textured_quad() {
    int32_t x[4], y[4];
    set_tpage_from_poly(W[5]);
    parse_poly(opcode(), 4, x, y);
    const bool a_ok = !tri_oversize(x, y, 0, 1, 2), b_ok = !tri_oversize(x, y, 1, 2, 3);
    if (!a_ok && !b_ok) return;
    // Unlike the plain textured quad, this one gets neither the tagged-anchor scaling nor the
    // backdrop stretch.
    gpu_ws::auto_ui_transform_quad(x, y);
    shift_and_offset_vertices(x, y, 4);
    if (!bbox_passes(bounds_of(x, y, 4))) return;
    semi();
    // Each vertex takes colour, position and texture words, so texture words lie three apart, and
    // the colours below sit at 0, 3, 6 and 9.
    const uint32_t uv[4] = {W[2], W[5], W[8], W[11]};
    const uint32_t c[4] = {W[0] & 0xFFFFFF, W[3] & 0xFFFFFF, W[6] & 0xFFFFFF, W[9] & 0xFFFFFF};
    const uint16_t cx = clut_x_of(W[2]), cy = clut_y_of(W[2]);
    const uint16_t page = (uint16_t)((W[5] >> 16) & 0x1FF);
    if (a_ok) {
        precise_of(1, 4, 7, x, y, 0, 1, 2);
        prepare_texture_triangle(1, 4, 7);
        gr_draw_shaded_textured_triangle(x[0], y[0], u_of(uv[0]), v_of(uv[0]), c[0], x[1], y[1], u_of(uv[1]),
                                         v_of(uv[1]), c[1], x[2], y[2], u_of(uv[2]), v_of(uv[2]), c[2], cx, cy, page,
                                         raw_bit());
    }
    if (b_ok) {
        // Vertices 2, 1, 3 again, now at words 7, 4, 10.
        precise_of(7, 4, 10, x, y, 2, 1, 3);
        prepare_texture_triangle(7, 4, 10);
        gr_draw_shaded_textured_triangle(x[2], y[2], u_of(uv[2]), v_of(uv[2]), c[2], x[1], y[1], u_of(uv[1]),
                                         v_of(uv[1]), c[1], x[3], y[3], u_of(uv[3]), v_of(uv[3]), c[3], cx, cy, page,
                                         raw_bit());
    }
}

// Lines: vertices at words (1, 2) monochrome or (1, 3) shaded.
bool line_prepare(int w0, int w1, int32_t* x, int32_t* y) {
    x[0] = vx_of(W[w0]);
    y[0] = vy_of(W[w0]);
    x[1] = vx_of(W[w1]);
    y[1] = vy_of(W[w1]);
    const int32_t dx = x[1] - x[0], dy = y[1] - y[0];
    const int32_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
    // Lines obey the same limits as polygons: more than 1023 across or 511 down and nothing is
    // drawn.
    if (adx > 1023 || ady > 511) return false;
    // The span starts at the leftmost end, whichever vertex that is.
    shift_and_offset(x, y, 2, x[0] < x[1] ? x[0] : x[1], adx);
    return bbox_passes(bounds_of(x, y, 2));
}

void gp0_exec_mono_line() {
    int32_t x[2], y[2];
    if (!line_prepare(1, 2, x, y)) return;
    semi();
    gr_draw_line(x[0], y[0], x[1], y[1], gpu_color15(W[0]));
}

void gp0_exec_shaded_line() {
    int32_t x[2], y[2];
    if (!line_prepare(1, 3, x, y)) return;
    semi();
    // A line has two colours; the third slot is filled with 0.
    latch_colors(W[0], W[2], 0);
    gr_draw_shaded_line(x[0], y[0], gpu_color15(W[0]), x[1], y[1], gpu_color15(W[2]));
}

// A textured rectangle or sprite of the current draw mode: w x h texels
// from (u, v) over drawn_w x h pixels, mirrored by the rectangle flips.
void draw_rect_texels(int32_t x, int32_t y, int32_t drawn_w, int32_t w, int32_t h, int u, int v, uint16_t cx,
                      uint16_t cy, uint16_t page) {
    const bool fx = g_gpu.rect_flip_x != 0, fy = g_gpu.rect_flip_y != 0;
    // The plain copy serves unflipped rectangles whose width was not changed.
    if (!fx && !fy && drawn_w == w) {
        gr_draw_textured_rect(x, y, w, h, u, v, cx, cy, page);
        return;
    }
    // A flip makes the texture run backwards from the start: u = 32 and w = 16 go from 32 down to
    // 16. Texel counts come from w even when drawn_w is smaller, so a squeezed sprite still shows
    // its whole picture.
    gr_draw_textured_rect_scaled(x, y, drawn_w, h, u, v, fx ? u - w : u + w, fy ? v - h : v + h, cx, cy, page);
}

inline bool squash_active() { return ws_xnum != ws_xden && !gpu_ws::present_native_43(); }

void gp0_exec_mono_rect() {
    int32_t x = vx_of(W[1]), y = vy_of(W[1]);
    int32_t w = (int32_t)(W[2] & 0xFFFF), h = (int32_t)(W[2] >> 16);
    // The size fields are 16 bits wide here and are clamped, so a width of 1024 draws 1023 pixels.
    // gp0_exec_textured_rect masks instead, which turns 1024 into 0.
    if (w > 1023) w = 1023;
    if (h > 511) h = 511;
    // Runs before the squeeze, which then sees the expanded position and size.
    gpu_ws::expand_fullscreen_rect(&x, y, &w, h);
    if (squash_active() && w > 0) {
        // The width goes through a copy and is taken over only when the transform reports that it
        // applied.
        int32_t w2 = w;
        if (gpu_ws::auto_ui_transform_rect(&x, y, &w2, h)) w = w2;
    }
    // nw_hud_shift is evaluated with x before the offset goes in; adding the offset first would
    // change its input.
    x += gpu_ws::nw_hud_shift(x, w) + g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    // An empty rectangle draws nothing; no size is replaced by a full one, as gp0_exec_copy does.
    if (h <= 0 || w <= 0 || !rect_passes(x, y, w, h)) return;
    semi();
    gr_draw_flat_rect(x, y, w, h, gpu_color15(W[0]));
}

void gp0_exec_textured_rect() {
    int32_t x = vx_of(W[1]), y = vy_of(W[1]);
    const int32_t w = (int32_t)(W[3] & 0x3FF), h = (int32_t)((W[3] >> 16) & 0x1FF);
    const int u = u_of(W[2]), v = v_of(W[2]);
    const uint16_t cx = clut_x_of(W[2]), cy = clut_y_of(W[2]), page = current_texpage();

    // Gets the position and size as sent, so it has to precede the transforms.
    gpu_ws::clear_tagged_rect_reveal(x, y, w, h);
    int32_t w_new = 0;  // 0: no new width
    if (squash_active() && w > 0) {
        int32_t anchor, w2 = w;
        // At most one rule applies, in this order: a tagged anchor, the automatic UI transform,
        // then the HUD sprite rule.
        if (gpu_ws::tagged_anchor(&anchor)) {
            x = gpu_ws::scale_about(x, anchor);
            w_new = gpu_ws::scale_width(w);
        } else if (gpu_ws::auto_ui_transform_rect(&x, y, &w2, h)) {
            w_new = w2;
        } else if (ws_hud_sprt) {
            int32_t base = 0;
            // Without a local viewport the screen is taken to start at 0.
            if (!gpu_ws::local_viewport_layout(&base, nullptr, nullptr, nullptr)) base = 0;
            const int32_t dw = gpu_ws::disp_w();
            // t is six times the distance of the sprite's centre from base, so the limits 2 * dw
            // and 4 * dw are the thirds of the screen without any division. For dw = 320, base 0
            // and w = 20, x = 10 gives 120 and the left edge, x = 150 gives 960 and the middle, x
            // = 280 gives 1740 and the right edge.
            const int32_t t = 3 * (w + 2 * (x - base));
            anchor = t < 2 * dw ? base : (t > 4 * dw ? base + dw : base + dw / 2);
            x = gpu_ws::scale_about(x, anchor);
            w_new = gpu_ws::scale_width(w);
        }
    }
    x += gpu_ws::nw_hud_shift(x, w) + g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    // The draw-area test uses the width that will appear on screen, while w goes on counting
    // texels.
    const int32_t drawn_w = w_new ? w_new : w;
    if (h <= 0 || drawn_w <= 0 || !rect_passes(x, y, drawn_w, h)) return;
    modulation();
    semi();
    draw_rect_texels(x, y, drawn_w, w, h, u, v, cx, cy, page);
    // Comes after the sprite itself and uses its final position and drawn width.
    gpu_ws::repeat_textured_rect_reveal(x, y, drawn_w, h, u, v, cx, cy, page);
}

// A dot's position: transformed, shifted and offset; false when the draw
// area leaves it out.
bool dot_position(int32_t* x, int32_t* y) {
    *x = vx_of(W[1]);
    *y = vy_of(W[1]);
    (void)gpu_ws::sprt_fixed_transform(x, *y, 1);
    *x += gpu_ws::nw_hud_shift(*x, 1) + g_gpu.draw_offset_x;
    *y += g_gpu.draw_offset_y;
    // A dot covers one pixel, so both limits are inclusive, unlike the test for rectangles.
    return point_passes(*x, *y);
}

void gp0_exec_mono_dot() {
    int32_t x, y;
    if (!dot_position(&x, &y)) return;
    semi();
    gr_draw_flat_rect(x, y, 1, 1, gpu_color15(W[0]));
}

void gp0_exec_textured_dot() {
    int32_t x, y;
    if (!dot_position(&x, &y)) return;
    modulation();
    semi();
    // With drawn width and texel width both 1, an unflipped dot takes the plain copy.
    draw_rect_texels(x, y, 1, 1, 1, u_of(W[2]), v_of(W[2]), clut_x_of(W[2]), clut_y_of(W[2]), current_texpage());
}

// Fixed 8 x 8 and 16 x 16 sprites, monochrome or textured.
void gp0_exec_fixed_sprite(int size, bool textured) {
    int32_t x = vx_of(W[1]), y = vy_of(W[1]);
    const int32_t r = gpu_ws::sprt_fixed_transform(&x, y, size);
    // The transform returns the new width; 0 or the size itself means that the sprite keeps its
    // width. The height never changes.
    const int32_t width = (r == 0 || r == size) ? size : r;
    x += gpu_ws::nw_hud_shift(x, size) + g_gpu.draw_offset_x;
    y += g_gpu.draw_offset_y;
    if (width <= 0 || !rect_passes(x, y, width, size)) return;
    if (!textured) {
        semi();
        gr_draw_flat_rect(x, y, width, size, gpu_color15(W[0]));
        return;
    }
    modulation();
    semi();
    // The texel size stays at the full sprite size, so a narrower sprite is compressed and not cut
    // off.
    draw_rect_texels(x, y, width, size, size, u_of(W[2]), v_of(W[2]), clut_x_of(W[2]), clut_y_of(W[2]),
                     current_texpage());
}

void gp0_exec_mono_8x8() { gp0_exec_fixed_sprite(8, false); }
void gp0_exec_textured_8x8() { gp0_exec_fixed_sprite(8, true); }
void gp0_exec_mono_16x16() { gp0_exec_fixed_sprite(16, false); }
void gp0_exec_textured_16x16() { gp0_exec_fixed_sprite(16, true); }

void gp0_exec_fill_rect() {
    const uint16_t c = gpu_color15(W[0]);
    // Fills start on a multiple of 16 pixels and their width is rounded up to one: 17 becomes 32,
    // while 0 stays 0. The drawing offset and the draw area play no part in the fill.
    const int x = (int)(W[1] & 0x3F0), y = (int)((W[1] >> 16) & 0x1FF);
    const int w = (int)(((W[2] & 0x3FF) + 15) & ~15u), h = (int)((W[2] >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, c);
    // The rest concerns the wide surface, which has to be cleared along with the framebuffer it
    // belongs to.
    if (ws_mode != 2 || gpu_ws::present_native_43()) return;
    // A fill that starts at a known framebuffer's x clears the wide surface once; the return keeps
    // the viewport rule below from clearing it again.
    for (int i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == (uint32_t)x) {
            gr_wide_clear(x, y, h, c);
            return;
        }
    int32_t base, source_w;
    // Otherwise the fill has to start at the local viewport's base, and the draw area has to
    // overlap the displayed picture.
    if (gpu_ws::local_viewport_layout(&base, &source_w, nullptr, nullptr) && base == x) {
        GpuDisplayInfo di;
        gpu_get_display_info(&di);
        const int32_t top = (int32_t)di.display_y, bottom = top + (int32_t)di.height - 1;
        if ((int32_t)g_gpu.draw_area_left <= base + source_w - 1 && (int32_t)g_gpu.draw_area_right >= base &&
            (int32_t)g_gpu.draw_area_top <= bottom && (int32_t)g_gpu.draw_area_bottom >= top)
            gr_wide_clear(x, y, h, c);
    }
}

void gp0_exec_copy() {
    const int sx = (int)(W[1] & 0x3FF), sy = (int)((W[1] >> 16) & 0x1FF);
    const int dx = (int)(W[2] & 0x3FF), dy = (int)((W[2] >> 16) & 0x1FF);
    int w = (int)(W[3] & 0x3FF), h = (int)((W[3] >> 16) & 0x1FF);
    // A size of 0 means the full extent, 1024 by 512, unlike in a fill, where 0 is passed on as 0.
    if (w == 0) w = 1024;
    if (h == 0) h = 512;
    gr_copy_rect(sx, sy, dx, dy, w, h);
}

void gp0_exec_draw_mode() {
    // Replaces all the fields at once. The first four are also overwritten by textured polygons;
    // the others stay until the next command of this kind.
    const uint32_t v = W[0];
    g_gpu.texpage_x = v & 0xF;
    g_gpu.texpage_y = (v >> 4) & 1;
    g_gpu.semi_transparency = (v >> 5) & 3;
    g_gpu.texpage_colors = (v >> 7) & 3;
    g_gpu.dither_enabled = (v >> 9) & 1;
    g_gpu.draw_to_display = (v >> 10) & 1;
    g_gpu.texture_disable = (v >> 11) & 1;
    g_gpu.rect_flip_x = (v >> 12) & 1;
    g_gpu.rect_flip_y = (v >> 13) & 1;
}

void gp0_exec_texture_window() {
    // The 20 bits are kept as one value and handed to the renderer undivided.
    g_gpu.texture_window_value = W[0] & 0xFFFFF;
    gr_set_texture_window(g_gpu.texture_window_value);
}

// Each corner arrives in its own packet, so after the first of the two the renderer briefly holds
// one new corner and one old one. The new corner must be in g_gpu before this is called.
void draw_area_changed() {
    split_trace_note_draw_area();
    gr_set_draw_area((int)g_gpu.draw_area_left, (int)g_gpu.draw_area_top, (int)g_gpu.draw_area_right,
                     (int)g_gpu.draw_area_bottom);
    gpu_ws::nw_sync_target();
}

void gp0_exec_draw_area_tl() {
    g_gpu.draw_area_left = W[0] & 0x3FF;
    g_gpu.draw_area_top = (W[0] >> 10) & 0x3FF;
    draw_area_changed();
}

void gp0_exec_draw_area_br() {
    g_gpu.draw_area_right = W[0] & 0x3FF;
    g_gpu.draw_area_bottom = (W[0] >> 10) & 0x3FF;
    draw_area_changed();
}

void gp0_exec_draw_offset() {
    // Both offsets are signed, x in bits 0 to 10 and y in bits 11 to 21. shift_and_offset and the
    // rectangle handlers add them to later primitives, not to ones already drawn.
    g_gpu.draw_offset_x = gpu_sext11(W[0]);
    g_gpu.draw_offset_y = gpu_sext11(W[0] >> 11);
    gpu_diag_note_draw_offset(g_gpu.draw_offset_x);
    gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
}

void gp0_exec_mask_bit() {
    // Stored and forwarded together, so g_gpu and the renderer agree on both bits.
    g_gpu.set_mask_bit = W[0] & 1;
    g_gpu.check_mask_bit = (W[0] >> 1) & 1;
    gr_set_mask_bits((int)g_gpu.set_mask_bit, (int)g_gpu.check_mask_bit);
}

// Words 1 and 2 set up the transfer; no pixel data is read from the packet here.
void gp0_exec_cpu_to_vram() { gp0_begin_cpu_to_vram(W[1], W[2]); }
void gp0_exec_vram_to_cpu() { gp0_begin_vram_to_cpu(W[1], W[2]); }

// The interrupt request: GPUSTAT bit 24 goes up and stays up until GP1(02h).
// The controller latches the rising edge, so a request while the flag is
// still set raises nothing new.
void gp0_exec_irq_request() {
    if (g_gpu.irq1_flag) return;
    g_gpu.irq1_flag = 1;
    psx_irq_raise(1, 0);
}

// Callers count on this not returning: in the line case below, execution would otherwise go on to
// draw a polyline packet as a single line.
[[noreturn]] void gp0_unimplemented() {
    char msg[96];
    std::snprintf(msg, sizeof msg, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", opcode(), W[0]);
    psx_fatal_halt(msg);
}

}  // namespace

// True when the four vertices are the four corners of an upright rectangle, in any order.
extern "C" int ws_axis_aligned_quad(const int32_t* vx, const int32_t* vy) {
    const Bounds b = bounds_of(vx, vy, 4);
    int seen = 0;  // bit per corner: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
    for (int i = 0; i < 4; i++) {
        const bool left = vx[i] == b.min_x, right = vx[i] == b.max_x;
        const bool top = vy[i] == b.min_y, bottom = vy[i] == b.max_y;
        // A vertex that is not on both a vertical and a horizontal edge of the bounds rules the
        // shape out.
        if (!(left || right) || !(top || bottom)) return 0;
        // In a quad with no width or no height, vertices count as left or top, so two of them land
        // on one corner and the next test rejects the shape.
        const int corner = (right && !left ? 1 : 0) | (bottom && !top ? 2 : 0);
        if (seen & (1 << corner)) return 0;
        seen |= 1 << corner;
    }
    return seen == 0xF;
}

extern "C" void prepare_precise_triangle(int i0, int i1, int i2, const int32_t* vx, const int32_t* vy) {
    // Clears the depth of the previous triangle, so an untextured one is not drawn with it. For
    // textured triangles prepare_texture_triangle must therefore come afterwards.
    gr_set_perspective_triangle(0, 0, 0, 0);
    if (!gte_geometry_correction_enabled()) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const int idx[3] = {i0, i1, i2};
    int32_t px[3], py[3];
    int found = 0;
    for (int k = 0; k < 3; k++) {
        const uint32_t word = W[idx[k]];
        const int32_t rx = vx_of(word), ry = vy_of(word);
        // Finds the RAM address the vertex word came from, or passes on the marker 0xFFFFFFFF when
        // the packet has no known source.
        const uint32_t src = g_gp0.gp0_cmd_source_addr == 0xFFFFFFFFu
                                 ? 0xFFFFFFFFu
                                 : g_gp0.gp0_cmd_source_addr + 4u * (uint32_t)idx[k];
        // The fallback is the integer position in 16.16 fixed point, used for a vertex without a
        // precise one. Eleven-bit coordinates stay well inside 32 bits after the multiplication.
        int32_t x16 = rx * 65536, y16 = ry * 65536;
        int16_t z = 0;
        // One precise vertex is enough to use the precise path; the others then contribute their
        // integer positions.
        if (pgxp_get_precise_vertex(src, word, rx, ry, &x16, &y16, &z)) found = 1;
        // The precise position moves with the integer displacement (offset,
        // HUD shift) the vertex received.
        px[k] = (int32_t)((uint32_t)(vx[k] - rx) << 16) + x16;
        // If the packet says y = 100, the vertex now stands at 108 and the precise value is
        // 100.25, the result is 8 + 100.25 = 108.25. The unsigned cast avoids shifting a negative
        // number.
        py[k] = (int32_t)((uint32_t)(vy[k] - ry) << 16) + y16;
    }
    if (!found)
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    else
        gr_set_precise_triangle(1, px[0], py[0], px[1], py[1], px[2], py[2]);
}

extern "C" void prepare_texture_triangle(int i0, int i1, int i2) {
    // Perspective is off from here on, so each early return leaves the triangle with plain texture
    // mapping.
    gr_set_perspective_triangle(0, 0, 0, 0);
    s_texcorr.attempts++;
    if (!s_texture_correction_enabled) {
        s_texcorr.no_correction++;
        return;
    }
    if (g_gp0.gp0_cmd_source_addr == 0xFFFFFFFFu) {
        s_texcorr.no_source++;
        return;
    }
    const int idx[3] = {i0, i1, i2};
    float q[3];
    float qmax = 0;
    for (int k = 0; k < 3; k++) {
        uint16_t z = 0;
        // Reduces the address to a word-aligned offset in 2 MB of RAM, so mirrored addresses find
        // the same entry.
        const uint32_t addr = (g_gp0.gp0_cmd_source_addr + 4u * (uint32_t)idx[k]) & 0x1FFFFCu;
        // All three vertices need a depth; a single one missing gives up the correction for the
        // whole triangle. Zero counts as missing because it is divided by next.
        if (!gte_precision_load_word(addr, W[idx[k]], nullptr, nullptr, &z) || z == 0) {
            s_texcorr.no_depth++;
            return;
        }
        q[k] = 1.0f / (float)z;
        if (k == 0 || q[k] > qmax) qmax = q[k];
    }
    if (qmax <= 0) {
        s_texcorr.no_depth++;
        return;
    }
    s_texcorr.armed++;
    // Dividing by the largest 1/z gives the nearest vertex a weight of 1. Depths 500, 1000 and
    // 2000 become 1, 0.5 and 0.25.
    gr_set_perspective_triangle(1, q[0] / qmax, q[1] / qmax, q[2] / qmax);
}

// Expects the whole packet in the buffer, since handlers read their parameter words without
// checking how many arrived.
extern "C" void gp0_execute_command(void) {
    const uint8_t op = opcode();
    gpu_diag_note_packet(W, gp0_command_word_count(op));
    gpu_ws::bg_phase_note(op);
    if (op >= 0x20 && op <= 0x7F) {
        gpu_diag_census_packet(W);
        // Polygons without a tag report their horizontal extent as sent, before any offset or size
        // test, so ones that are later rejected count as well.
        if (((op >> 5) & 3) == 1 && !gpu_ws::prim_is_tagged()) {
            const int n = (op & 0x08) ? 4 : 3;
            int32_t min_x = 0, max_x = 0;
            for (int k = 0; k < n; k++) {
                const int32_t x = vx_of(W[poly_vertex_word(op, k)]);
                if (k == 0 || x < min_x) min_x = x;
                if (k == 0 || x > max_x) max_x = x;
            }
            gpu_ws::note_polygon_overhang(min_x, max_x);
        }
    }
    gpu_diag_count_class(op);

    // The top three bits of the opcode choose the family; lower bits choose the variant.
    switch (op >> 5) {
    case 0:  // 00-1F
        if (op == 0x02) gp0_exec_fill_rect();
        else if (op == 0x1F) gp0_exec_irq_request();
        // The remaining opcodes of this group do nothing.
        return;
    case 1:    // polygons: shading, vertex count and texture in opcode bits 4-2
    case 3: {  // rectangles: size in bits 4-3, texture in bit 2
        static void (*const kPrimitives[2][8])() = {
            {gp0_exec_mono_tri, gp0_exec_textured_tri, gp0_exec_mono_quad, gp0_exec_textured_quad,
             gp0_exec_shaded_tri, gp0_exec_shaded_textured_tri, gp0_exec_shaded_quad, gp0_exec_shaded_textured_quad},
            {gp0_exec_mono_rect, gp0_exec_textured_rect, gp0_exec_mono_dot, gp0_exec_textured_dot,
             gp0_exec_mono_8x8, gp0_exec_textured_8x8, gp0_exec_mono_16x16, gp0_exec_textured_16x16}};
        // Bit 6 selects the row and bits 4 to 2 the column. Opcode 0x2C gives row 0, column 3, the
        // textured quad; 0x74 gives row 1, column 5, the textured 8 x 8 sprite. The table order
        // has to follow these bits.
        kPrimitives[(op >> 6) & 1][(op >> 2) & 7]();
        return;
    }
    case 2:  // lines
        if (op & 0x08) gp0_unimplemented();  // polylines belong to the intake
        if (op & 0x10) gp0_exec_shaded_line();
        else gp0_exec_mono_line();
        return;
    case 4: gp0_exec_copy(); return;
    case 5: gp0_exec_cpu_to_vram(); return;
    case 6: gp0_exec_vram_to_cpu(); return;
    default:
        switch (op) {
        case 0xE1: gp0_exec_draw_mode(); return;
        case 0xE2: gp0_exec_texture_window(); return;
        case 0xE3: gp0_exec_draw_area_tl(); return;
        case 0xE4: gp0_exec_draw_area_br(); return;
        case 0xE5: gp0_exec_draw_offset(); return;
        case 0xE6: gp0_exec_mask_bit(); return;
        default:
            // These opcodes stop the program with a message, while the others that have no handler
            // are ignored.
            if (op >= 0xF0 && op <= 0xFE) gp0_unimplemented();
            return;  // E0, E7-EF, FF
        }
    }
}
