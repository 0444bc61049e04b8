// 2D background column streaming under native-wide presentation: a game
// that keeps each scrolling layer as a ring of 16-pixel tile columns in RAM
// and streams only the columns the 4:3 view needs gets a wider ring count,
// a first column and streaming edges moved outwards by the per-side offset,
// a larger packet budget, and a once-per-frame refill of the extra columns
// from the layer's map.
#include <algorithm>
#include <cstdio>

#include "brevian/gpu/gpu_state.h"
#include "brevian/gpu/gpu_widescreen.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "ws_hooks_internal.h"

using namespace ws_hooks;

extern "C" {
// Answers the game's questions about its column loop (how many columns, which first, at what x,
// under what packet limit) and copies map tiles into the column rings in guest RAM.
// gpu_ws_bg2d_configure stores the guest addresses and ring geometry and decides whether the rings
// may be written. The column count and start column queries first trigger
// psx_ws_zelk_bg_refill_all, which does its work once per frame number and fills columns through
// bg2d_fill_column. gpu_ws_zelk_validate walks the native columns with the same function, but
// compares instead of writing.
uint32_t g_bg2d_layer_base = 0x800971F8u;
uint32_t g_bg2d_ring_base = 0x800A21B8u;
uint32_t g_bg2d_map_size_addr = 0x800CD338u;
uint32_t g_bg2d_layer_stride_addr = 0x8008EC10u;
uint32_t g_bg2d_ring_cols = 64;
uint32_t g_bg2d_layer_count = 3;
uint32_t g_bg2d_layer_struct_stride = 84;
uint32_t g_bg2d_packet_cap = 1000;

// The count last passed to psx_ws_bg2d_cols; the refill and the validation take the right edge of
// the native view from it.
int g_bg2d_native_cols = 21;
int g_bg2d_parent_links = 1;
int g_zelk_freshfix;
long g_zelk_refill_cols;
uint32_t g_zelk_refill_frame = 0xFFFFFFFFu;
uint32_t g_zelk_void_generation;
}

namespace {

// The refill writes only while the configuration was accepted: the ring span
// [s_ring_lo, s_ring_hi) (physical) lies in RAM above the kernel area.
bool s_refill_ok = true;
// The defaults match the default ring base: 3 layers of 64 columns by 64 bytes are 0x3000 bytes,
// so the span ends at 0xA51B8.
uint32_t s_ring_lo = 0xA21B8u, s_ring_hi = 0xA21B8u + 3 * 64 * 64;
uint32_t s_stage_frame = 0xFFFFFFFFu;

// Scratchpad words holding the guest pointers to the map and the tile blocks. They are read again
// for each column, and a zero in either one skips the column.
constexpr uint32_t kScratchMap = 0x1F800004u, kScratchTiles = 0x1F800008u;

uint32_t frame_now() { return (uint32_t)s_frame_count; }

// Count, start column, x position and streaming edges all depend on this one test, so they widen
// together; a mix of wide and native answers would put tiles at the wrong x.
bool active() {
    return ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384 && ws_nw_configured_offset() > 0;
}
// Rounds up to whole columns, and round16 gives the same distance in pixels: an offset of 53
// becomes 4 columns and 64 pixels.
int extra_cols() { return (ws_nw_configured_offset() + 15) >> 4; }
int round16() { return (ws_nw_configured_offset() + 15) & ~15; }

int16_t rd_s16(uint32_t a) { return (int16_t)debug_read_guest_half(a); }

// Drops a halfword that does not lie wholly inside the accepted ring span. After a refused
// configuration both ends are 0, so nothing passes.
void write_cell(uint32_t addr, uint16_t v) {
    const uint32_t p = addr & kPhys;
    if (p < s_ring_lo || p + 2 > s_ring_hi) return;
    psx_write_half(addr, v);
}

// A layer's ring is 32 rows of g_bg2d_ring_cols halfwords. The row wraps here, but the column must
// already be masked. With 64 columns, layer 1, column 5, row 33 lies 4096 + (5 + 64) * 2 = 4234
// bytes past the base.
uint32_t ring_cell(int layer, uint32_t col, uint32_t row) {
    return g_bg2d_ring_base + (uint32_t)layer * g_bg2d_ring_cols * 64u + (col + (row & 31) * g_bg2d_ring_cols) * 2u;
}

// A layer's scroll, with its parent's added when parent links are on.
void layer_scroll(int layer, int* sx, int* sy) {
    const uint32_t rec = g_bg2d_layer_base + (uint32_t)layer * g_bg2d_layer_struct_stride;
    *sx = rd_s16(rec + 10);
    *sy = rd_s16(rec + 14);
    // The parent index is a signed byte, so a negative value means no parent. One level is added;
    // a parent's own parent is not followed.
    const int parent = (int8_t)debug_read_guest_byte(rec + 82);
    if (g_bg2d_parent_links && parent >= 0 && (uint32_t)parent < g_bg2d_layer_count) {
        const uint32_t prec = g_bg2d_layer_base + (uint32_t)parent * g_bg2d_layer_struct_stride;
        *sx += rd_s16(prec + 10);
        *sy += rd_s16(prec + 14);
    }
}

// The end is computed in 64 bits so that a huge size cannot wrap round and pass. A span ending
// exactly at kRamEnd is accepted.
bool span_in(uint32_t lo, uint64_t bytes, uint32_t min_phys) {
    return lo >= min_phys && lo < kRamEnd && (uint64_t)lo + bytes <= kRamEnd;
}

}  // namespace

namespace ws_hooks {

void columns_reset(void) {
    gpu_ws_bg2d_configure(0x800971F8u, 0x800A21B8u, 0x800CD338u, 0x8008EC10u, 64, 3, 84, 1000);
    g_bg2d_native_cols = 21;
    g_bg2d_parent_links = 1;
    g_zelk_freshfix = 0;
    g_zelk_refill_cols = 0;
    g_zelk_refill_frame = 0xFFFFFFFFu;
    g_zelk_void_generation = 0;
    s_stage_frame = 0xFFFFFFFFu;
}

}  // namespace ws_hooks

extern "C" {

// The values are stored even when the configuration is refused, because the widened answers still
// use them; a refusal turns off just the refill. columns_reset also goes through here, so the span
// and the acceptance flag are derived again.
void gpu_ws_bg2d_configure(uint32_t layer_base, uint32_t ring_base, uint32_t map_size_addr,
                           uint32_t layer_stride_addr, uint32_t ring_cols, uint32_t layer_count,
                           uint32_t layer_struct_stride, uint32_t packet_cap) {
    g_bg2d_layer_base = layer_base;
    g_bg2d_ring_base = ring_base;
    g_bg2d_map_size_addr = map_size_addr;
    g_bg2d_layer_stride_addr = layer_stride_addr;
    g_bg2d_ring_cols = ring_cols;
    g_bg2d_layer_count = layer_count;
    g_bg2d_layer_struct_stride = layer_struct_stride;
    g_bg2d_packet_cap = packet_cap;

    const uint32_t ring = ring_base & kPhys, rec = layer_base & kPhys;
    const uint64_t ring_bytes = (uint64_t)layer_count * ring_cols * 64u;
    const uint64_t rec_bytes = (uint64_t)layer_count * layer_struct_stride;
    const char* why = nullptr;
    // Columns are wrapped with the mask ring_cols - 1, which works for powers of two alone: 64 &
    // 63 is 0, while 48 & 47 leaves 32.
    if (ring_cols == 0 || (ring_cols & (ring_cols - 1)) != 0) why = "ring_cols is not a power of two";
    else if (!span_in(ring, ring_bytes, 0x10000u)) why = "the column rings lie outside RAM 0x10000..0x1FFFFF";
    else if (!span_in(rec, rec_bytes, 0)) why = "the layer records lie outside RAM";
    s_refill_ok = why == nullptr;
    if (s_refill_ok) {
        s_ring_lo = ring;
        s_ring_hi = (uint32_t)(ring + ring_bytes);
    } else {
        s_ring_lo = s_ring_hi = 0;
        char text[320];
        std::snprintf(text, sizeof text,
                      "[widescreen.bg2d] refused: %s (ring_base 0x%08X, ring_cols %u, layer_base 0x%08X, "
                      "layer_count %u, layer_struct_stride %u); the background column refill stays off",
                      why, ring_base, ring_cols, layer_base, layer_count, layer_struct_stride);
        psx_user_warning("Widescreen background", text);
    }
}

int gpu_ws_bg2d_refill_allowed(void) { return s_refill_ok ? 1 : 0; }
void gpu_ws_bg2d_set_parent_links(int on) { g_bg2d_parent_links = on ? 1 : 0; }

// The native count is stored before the refill because the refill reads it. With 21 native columns
// and 4 extra per side the answer is 29.
int psx_ws_bg2d_cols(int base) {
    g_bg2d_native_cols = base;
    psx_ws_zelk_bg_refill_all();
    return active() ? base + 2 * extra_cols() : base;
}

// The unsigned mask turns a negative column into a ring index: column 2 moved left by 4 with mask
// 63 gives 62.
int psx_ws_bg2d_startcol(int col, unsigned mask) {
    psx_ws_zelk_bg_refill_all();
    return active() ? (int)((unsigned)(col - extra_cols()) & mask) : (int)((unsigned)col & mask);
}

int psx_ws_bg2d_startx(int x) { return active() ? x - round16() : x; }
int psx_ws_bg2d_stream_left(int x) { return active() ? x - round16() : x; }
int psx_ws_bg2d_stream_right(int x) { return active() ? x + round16() : x; }

int psx_ws_bg2d_undercap(int counter, int native_cap) {
    return active() ? (int64_t)counter < (int64_t)g_bg2d_packet_cap : counter < native_cap;
}

// These variants fix the ring at 64 columns (mask 63) and the native packet limit at 1000.
int psx_ws_zelk_bg_cols(int base) { return psx_ws_bg2d_cols(base); }
int psx_ws_zelk_bg_startcol(int col) { return psx_ws_bg2d_startcol(col, 63); }
int psx_ws_zelk_bg_startx(int x) { return psx_ws_bg2d_startx(x); }
int psx_ws_zelk_bg_stream_left(int x) { return psx_ws_bg2d_stream_left(x); }
int psx_ws_zelk_bg_stream_right(int x) { return psx_ws_bg2d_stream_right(x); }
int psx_ws_zelk_bg_bufbase(int addr) { return addr; }
int psx_ws_zelk_bg_undercap(int counter) { return psx_ws_bg2d_undercap(counter, 1000); }

// Stamps the frame before clearing, so repeated calls within one frame number clear the margins of
// the recorded framebuffers once.
void psx_ws_zelk_bg_stage_init(void) {
    if (!ws_clear_reveal || ws_mode != 2) return;
    const uint32_t now = frame_now();
    if (now == s_stage_frame) return;
    s_stage_frame = now;
    g_zelk_void_generation++;
    for (int i = 0; i < ws_fb_n; i++) gr_wide_clear_margins((int)ws_fb_base[i], 0, 512, 0, 3);
}

void gpu_ws_zelk_set_freshfix(int on) { g_zelk_freshfix = on ? 1 : 0; }
int gpu_ws_zelk_freshfix_get(void) { return g_zelk_freshfix; }
long gpu_ws_zelk_refill_cols(void) { return g_zelk_refill_cols; }

// Returns 0 when nothing could be done, 2 when the column lies outside the layer's map range and
// the ring is left alone, and 1 when the rows were written or compared. world_x and world_y are in
// layer pixels; the map is made of 256-pixel blocks.
int bg2d_fill_column(int layer, int world_x, int world_y, int scroll_x, int write, int* cmp_total, int* cmp_bad) {
    if (world_x < 0) return 0;
    const uint32_t cols = g_bg2d_ring_cols;
    if (cols == 0 || (cols & (cols - 1))) return 0;
    const uint32_t period = 16u * cols;
    const uint32_t rec = g_bg2d_layer_base + (uint32_t)layer * g_bg2d_layer_struct_stride;
    const int left = debug_read_guest_byte(rec + 77), right = debug_read_guest_byte(rec + 78);
    if (world_x < left * 256) return 2;
    int meta_col = world_x / 256;
    if (meta_col > right) {
        if (scroll_x >= (right + 1) * 256) return 2;
        // Past the last block the map repeats from its left block: with left 2 and right 5, block
        // 6 becomes 2. This wraps once.
        meta_col += left - right - 1;
    }
    const uint32_t width = debug_read_guest_byte(g_bg2d_map_size_addr);
    const uint32_t map = debug_read_guest_word(kScratchMap), tiles = debug_read_guest_word(kScratchTiles);
    if (!width || !map || !tiles) return 0;
    const uint32_t col_addr_base =
        map + (uint32_t)layer * debug_read_guest_half(g_bg2d_layer_stride_addr) + (uint32_t)meta_col;
    const int y = std::max(world_y, 0);
    uint32_t meta_row = (uint32_t)y >> 8;
    uint32_t meta = debug_read_guest_byte(col_addr_base + meta_row * width);
    // World x 1300 with 64 columns gives 1300 % 1024 = 276, which is ring column 17 and tile
    // column 1 inside its block.
    const uint32_t wx = (uint32_t)world_x % period;
    const uint32_t ring_col = (wx / 16) & (cols - 1);
    const uint32_t tile_col = tiles + ((wx / 16) & 15) * 2;
    uint32_t ring_row = ((uint32_t)y >> 4) & 31, t = ((uint32_t)y >> 4) & 15;
    // world_y is one row above the view; when it is negative, y starts at 0 and that row is
    // dropped from the count.
    const int rows = world_y < 0 ? 17 : 18;
    for (int i = 0; i < rows; i++) {
        const uint16_t tile = debug_read_guest_half(tile_col + t * 32 + meta * 512);
        const uint32_t cell = ring_cell(layer, ring_col, ring_row);
        if (write) {
            write_cell(cell, tile);
        } else {
            if (cmp_total) (*cmp_total)++;
            if (cmp_bad && debug_read_guest_half(cell) != tile) (*cmp_bad)++;
        }
        // A block is 16 rows of 32 bytes, hence the 512-byte step per block number. Starting at y
        // 200, t is 12, so four rows are read before the next block down is fetched.
        if (++t == 16) {
            t = 0;
            meta_row++;
            meta = debug_read_guest_byte(col_addr_base + meta_row * width);
        }
        ring_row = (ring_row + 1) & 31;
    }
    return 1;
}

void psx_ws_zelk_bg_refill_all(void) {
    const uint32_t now = frame_now();
    if (now == g_zelk_refill_frame) return;
    // Stamped before the checks, so a refill switched on later in the same frame waits for the
    // next one.
    g_zelk_refill_frame = now;
    if (!g_zelk_freshfix || !active() || !s_refill_ok) return;
    g_zelk_refill_cols = 0;
    const int e = extra_cols();
    for (uint32_t l = 0; l < g_bg2d_layer_count; l++) {
        int sx = 0, sy = 0;
        layer_scroll((int)l, &sx, &sy);
        if (-2 * e >= g_bg2d_native_cols) continue;
        // With 4 extra and 21 native columns this runs from -4 to 24, the 29 columns
        // psx_ws_bg2d_cols reports; the native ones are refilled too.
        for (int ci = -e; ci <= e + g_bg2d_native_cols - 1; ci++) {
            // Left of the map there is no tile to copy, so the cells are zeroed; otherwise older
            // ring contents would stay there. Scroll 40 with ci -4 is x -24 and clears ring column
            // 62.
            if (sx + 16 * ci < 0) {
                const uint32_t col = (uint32_t)(sx / 16 + ci) & (g_bg2d_ring_cols - 1);
                uint32_t row = (uint32_t)(std::max(sy - 16, 0) >> 4);
                const int rows = sy < 16 ? 17 : 18;
                for (int i = 0; i < rows; i++, row = (row + 1) & 31) write_cell(ring_cell((int)l, col, row), 0);
            } else if (bg2d_fill_column((int)l, sx + 16 * ci, sy - 16, sx, 1, nullptr, nullptr)) {
                g_zelk_refill_cols++;
            }
        }
    }
}

int gpu_ws_zelk_validate(int* bad_out) {
    int total = 0, bad = 0;
    for (uint32_t l = 0; l < g_bg2d_layer_count && l < 256; l++) {
        int sx = 0, sy = 0;
        layer_scroll((int)l, &sx, &sy);
        for (int ci = 0; ci < g_bg2d_native_cols && ci < 1024; ci++)
            bg2d_fill_column((int)l, sx + 16 * ci, sy - 16, sx, 0, &total, &bad);
    }
    if (bad_out) *bad_out = bad;
    return total;
}

}  // extern "C"
