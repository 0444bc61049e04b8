// Software rasteriser: single-pixel VRAM access, rectangle transfers, display
// conversion to 32-bit pixels and the native-wide surfaces.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "brevian/gpu_sw/gpu_sw.h"
#include "sw_internal.h"

namespace swr {

// Up to four native-wide surfaces, each keyed by the base x in the same slot of g_wide_base. A
// base of -1 marks a free slot. A surface holds g_wide_w * g_scale by 512 * g_scale 16-bit pixels
// and is owned by this table.
uint16_t* g_wide_surf[4] = {nullptr, nullptr, nullptr, nullptr};
int g_wide_base[4] = {-1, -1, -1, -1};
// Points into one of the surfaces above and owns nothing. It is null while no wide target is set.
uint16_t* g_wide_cur = nullptr;
// Width and margin offset are kept in unscaled pixels; users multiply them by g_scale.
int g_wide_w = 0;
int g_wide_off = 0;
int g_wide_cur_base = 0;

// Empties every slot. The current target is cleared too, since it would otherwise point at freed
// memory.
void wide_free_all() {
    for (int i = 0; i < 4; ++i) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
}

namespace {

// Widens 5 bits to 8 by repeating the top bits, so 31 becomes 255 rather than 248, and 16 becomes
// 132. Red sits in the low bits of the source but in bits 16 to 23 of the result; bit 15 is
// ignored.
inline uint32_t rgb555_to_argb(uint16_t p) {
    const uint32_t r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | (((r << 3) | (r >> 2)) << 16) | (((g << 3) | (g >> 2)) << 8) |
           ((b << 3) | (b >> 2));
}

// 32768 entries: converting through a table is the fast path of every
// display conversion.
const uint32_t* argb_table() {
    // Filled on the first call. The index has 15 bits, so callers mask bit 15 off with 0x7FFF
    // before looking up.
    static uint32_t table[32768];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 32768; ++i) table[i] = rgb555_to_argb(uint16_t(i));
        ready = true;
    }
    return table;
}

// The pitch counts bytes, not pixels, hence the detour through uint8_t.
inline uint32_t* out_row(uint32_t* out, int pitch, int r) {
    return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) + size_t(r) * size_t(pitch));
}

// Converts a w x h rectangle of a surface (indices wrapping at its size).
void convert_rect(uint32_t* out, int pitch, const uint16_t* surf, int sw, int sh, int x, int y,
                  int w, int h) {
    const uint32_t* lut = argb_table();
    // The second modulo handles negative input: with sw = 1024, x = -8 gives -8, then 1016.
    const int x0 = ((x % sw) + sw) % sw;
    for (int r = 0; r < h; ++r) {
        // The row wraps in 64 bits, so y + r cannot overflow.
        const uint16_t* src = surf + size_t(((int64_t(y) + r) % sh + sh) % sh) * size_t(sw);
        uint32_t* dst = out_row(out, pitch, r);
        int c = 0;
        int sx = x0;
        while (c < w) {
            // Copies up to the right edge, then goes on from column 0. With sw = 1024, x0 = 1000
            // and w = 100, the runs are 24 and 76 pixels.
            const int n = std::min(w - c, sw - sx);
            for (int i = 0; i < n; ++i) dst[c + i] = lut[src[sx + i] & 0x7FFF];
            c += n;
            sx = 0;
        }
    }
}

// Finds an existing surface without allocating, so the display functions return 0 for a base that
// was never drawn or cleared.
uint16_t* wide_surf_lookup(int base_x) {
    if (g_wide_w <= 0) return nullptr;
    for (int i = 0; i < 4; ++i)
        if (g_wide_base[i] == base_x && g_wide_surf[i]) return g_wide_surf[i];
    return nullptr;
}

// Finds the surface for a base or allocates one in the first free slot. Returns null when wide
// mode is off, the allocation fails or all four slots hold other bases.
uint16_t* wide_surf_for(int base_x) {
    if (g_wide_w <= 0) return nullptr;
    if (uint16_t* s = wide_surf_lookup(base_x)) return s;
    for (int i = 0; i < 4; ++i) {
        if (g_wide_base[i] != -1) continue;
        // The size depends on both width and scale: width 400 at scale 2 gives 800 * 1024 pixels.
        // calloc makes a new surface start as zero pixels.
        const size_t n = size_t(g_wide_w) * size_t(g_scale) * size_t(512 * g_scale);
        uint16_t* p = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        if (!p) return nullptr;
        g_wide_surf[i] = p;
        g_wide_base[i] = base_x;
        return p;
    }
    return nullptr;
}

// Widens each native row into the first of its s scaled rows, then copies that row s - 1 times. At
// scale 2, pixel (3, 5) fills columns 6 and 7 of rows 10 and 11.
void hr_rebuild_from_vram() {
    const int s = g_scale;
    for (int y = 0; y < 512; ++y) {
        const uint16_t* src = g_vram + size_t(y) * 1024;
        uint16_t* first = g_hr + size_t(y * s) * size_t(g_hr_w);
        for (int x = 0; x < 1024; ++x)
            for (int i = 0; i < s; ++i) first[x * s + i] = src[x];
        for (int k = 1; k < s; ++k) std::memcpy(first + size_t(k) * size_t(g_hr_w), first, size_t(g_hr_w) * 2);
    }
}

// Writes one native pixel as an s by s block, keeping the scaled copy in step with g_vram.
void hr_put_block(int x, int y, uint16_t pixel) {
    const int s = g_scale;
    for (int k = 0; k < s; ++k) {
        uint16_t* row = g_hr + size_t((y * s + k) % g_hr_h) * size_t(g_hr_w);
        for (int i = 0; i < s; ++i) row[(x * s + i) % g_hr_w] = pixel;
    }
}

}  // namespace

}  // namespace swr

using namespace swr;

extern "C" {

void sw_vram_write(int x, int y, uint16_t pixel) {
    if (!g_vram) return;
    // Coordinates wrap instead of being rejected: x = 1024 lands on 0 and x = -1 on 1023.
    x &= 1023;
    y &= 511;
    g_vram[size_t(y) * 1024 + size_t(x)] = pixel;
    dirty_row(y);
    if (g_hr) hr_put_block(x, y, pixel);
}

uint16_t sw_vram_read(int x, int y) {
    if (!g_vram) return 0;
    return g_vram[size_t(y & 511) * 1024 + size_t(x & 1023)];
}

// The source is tightly packed, w pixels per row. Three paths lead to the same VRAM contents: a
// whole-VRAM copy, row copies when nothing wraps, and a pixel loop for the rest.
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* data) {
    if (w <= 0 || h <= 0 || !data || !g_vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(g_vram, data, 1024 * 512 * 2);
        gpu_vram_dirty_mark_all();
        // The scaled surface is rebuilt from g_vram, so the copy above has to come first.
        if (g_hr) hr_rebuild_from_vram();
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    // Row copies would leave the scaled surface behind, so this path also requires that g_hr is
    // absent.
    if (y0 + h <= 512 && x0 + w <= 1024 && !g_hr) {
        for (int j = 0; j < h; ++j)
            std::memcpy(g_vram + size_t(y0 + j) * 1024 + size_t(x0), data + size_t(j) * size_t(w),
                        size_t(w) * 2);
        gpu_vram_dirty_mark_rect(x0, y0, w, h);
        return;
    }
    for (int j = 0; j < h; ++j) {
        // Each row and column is masked separately, so a rectangle crossing an edge continues on
        // the opposite side.
        const int vy = (y + j) & 511;
        const uint16_t* src = data + size_t(j) * size_t(w);
        for (int col = 0; col < w; ++col) {
            const int vx = (x + col) & 1023;
            g_vram[size_t(vy) * 1024 + size_t(vx)] = src[col];
            if (g_hr) hr_put_block(vx, vy, src[col]);
        }
        dirty_row(vy);
    }
}

void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* data) {
    if (w <= 0 || h <= 0 || !data || !g_vram) return;
    if (x == 0 && y == 0 && w == 1024 && h == 512) {
        std::memcpy(data, g_vram, 1024 * 512 * 2);
        return;
    }
    const int x0 = x & 1023, y0 = y & 511;
    // Unlike the inward transfer, this needs no check of g_hr, because only native VRAM is read.
    if (y0 + h <= 512 && x0 + w <= 1024) {
        for (int j = 0; j < h; ++j)
            std::memcpy(data + size_t(j) * size_t(w), g_vram + size_t(y0 + j) * 1024 + size_t(x0),
                        size_t(w) * 2);
        return;
    }
    for (int j = 0; j < h; ++j) {
        const int vy = (y + j) & 511;
        uint16_t* dst = data + size_t(j) * size_t(w);
        for (int col = 0; col < w; ++col) dst[col] = g_vram[size_t(vy) * 1024 + size_t((x + col) & 1023)];
    }
}

// Returns the number of pixels written, or 0 when nothing was converted.
int sw_render_display(uint32_t* out, int out_pitch, int disp_x, int disp_y, int disp_w,
                      int disp_h) {
    if (disp_w < 1 || disp_h < 1 || !out || !g_vram) return 0;
    convert_rect(out, out_pitch, g_vram, 1024, 512, disp_x & 1023, disp_y & 511, disp_w, disp_h);
    return disp_w * disp_h;
}

int sw_render_display_hires(uint32_t* out, int out_pitch, int disp_x, int disp_y, int disp_w,
                            int disp_h) {
    if (!g_hr || g_scale <= 1) return sw_render_display(out, out_pitch, disp_x, disp_y, disp_w, disp_h);
    if (disp_w < 1 || disp_h < 1 || !out) return 0;
    const int s = g_scale;
    // The output grows with the scale: 320 by 240 at scale 2 writes 640 by 480 pixels, so the
    // buffer and pitch must allow for that.
    convert_rect(out, out_pitch, g_hr, g_hr_w, g_hr_h, disp_x * s, disp_y * s, disp_w * s, disp_h * s);
    return disp_w * disp_h * s * s;
}

void sw_wide_configure(int wide_w, int offset) {
    if (wide_w <= 0) {
        wide_free_all();
        g_wide_w = 0;
        g_wide_off = 0;
        return;
    }
    // The same width keeps the surfaces and their pixels; only the offset changes. A new width
    // frees them all, because their row length depends on it, and leaves no target until one is
    // set again.
    if (wide_w == g_wide_w) {
        g_wide_off = offset;
        return;
    }
    wide_free_all();
    g_wide_w = wide_w;
    g_wide_off = offset;
}

void sw_wide_set_target(int base_x) {
    // May be null if no surface could be provided; the base is recorded either way.
    g_wide_cur = wide_surf_for(base_x);
    g_wide_cur_base = base_x;
}

void sw_wide_disable_target(void) { g_wide_cur = nullptr; }

// Takes y and h in native rows but c0 and c1 in scaled columns, with c1 exclusive.
static void wide_fill_rows(uint16_t* surf, int y, int h, int c0, int c1, uint16_t color) {
    const int s = g_scale;
    const int W = s * g_wide_w;
    const int r0 = std::max(s * y, 0);
    // Summed in 64 bits before clamping to the surface. At scale 2, y = -4 and h = 10 fill rows 0
    // to 11.
    const int r1 = int(std::min<int64_t>(int64_t(s) * (int64_t(y) + h), 512 * s));
    c0 = std::max(c0, 0);
    c1 = std::min(c1, W);
    if (c0 >= c1) return;
    for (int r = r0; r < r1; ++r) std::fill_n(surf + size_t(r) * size_t(W) + size_t(c0), c1 - c0, color);
}

void sw_wide_clear(int base_x, int y, int h, uint16_t color) {
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return;
    wide_fill_rows(surf, y, h, 0, g_scale * g_wide_w, color);
}

void sw_wide_clear_margins(int base_x, int y, int h, uint16_t color, int sides) {
    const int m = g_scale * g_wide_off, W = g_scale * g_wide_w;
    // Both margins must be non-empty and leave some picture between them; otherwise nothing is
    // cleared.
    if (!(0 < 2 * m && 2 * m < W)) return;
    uint16_t* surf = wide_surf_for(base_x);
    if (!surf) return;
    // Bit 0 of sides selects the left margin and bit 1 the right. At scale 1, width 400 and offset
    // 40, these are columns 0 to 39 and 360 to 399.
    if (sides & 1) wide_fill_rows(surf, y, h, 0, m, color);
    if (sides & 2) wide_fill_rows(surf, y, h, W - m, W, color);
}

int sw_render_wide_display(uint32_t* out, int out_pitch, int base_x, int disp_y, int disp_h) {
    if (g_wide_w < 1 || !out) return 0;
    const uint16_t* surf = wide_surf_lookup(base_x);
    if (!surf) return 0;
    const int s = g_scale, W = s * g_wide_w, H = 512 * s;
    const int rows = s * disp_h;
    if (rows <= 0) return 0;
    const uint32_t* lut = argb_table();
    for (int r = 0; r < rows; ++r) {
        // Rows outside the surface repeat the nearest edge row instead of wrapping as VRAM does:
        // at scale 1, rows past 511 show row 511.
        const int sr = std::clamp(s * disp_y + r, 0, H - 1);
        const uint16_t* src = surf + size_t(sr) * size_t(W);
        uint32_t* dst = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(out) +
                                                    size_t(r) * size_t(out_pitch));
        for (int c = 0; c < W; ++c) dst[c] = lut[src[c] & 0x7FFF];
    }
    return rows * W;
}

int sw_wide_width(void) { return g_wide_w; }

int sw_wide_dump_full(uint32_t* out, int cap_pixels, int* ow, int* oh, int base_x) {
    if (!out || g_wide_w < 1) return 0;
    const uint16_t* surf = wide_surf_lookup(base_x);
    if (!surf) return 0;
    const int s = g_scale, W = s * g_wide_w, H = 512 * s;
    // The whole surface must fit, or nothing is written and the sizes stay untouched. Rows are
    // stored without padding.
    if (int64_t(cap_pixels) < int64_t(W) * H) return 0;
    const uint32_t* lut = argb_table();
    for (size_t i = 0; i < size_t(W) * size_t(H); ++i) out[i] = lut[surf[i] & 0x7FFF];
    if (ow) *ow = W;
    if (oh) *oh = H;
    return W * H;
}

}  // extern "C"
