// GPU ports: the GP0 command intake (packets, CPU-to-VRAM and VRAM-to-CPU
// transfers, polylines), the GP1 commands, GPUSTAT and GPUREAD, and VRAM.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/platform/psx_large_block.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_raster.h"
#include "gpu_internal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/screen_color.h"
#include "gpu_ws_calls.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/core_observers.h"

// Takes the guest's words at the GPU's ports and turns them into commands, VRAM transfers and
// register changes. gpu_write_gp0 is driven by gp0_state: an idle word opens a command, a packet
// is collected until its word count is reached and then executed, and uploads and polylines
// consume words until they end. GP1 writes act immediately on the registers, which GPUSTAT packs
// into one word. GPUREAD drains an active VRAM read or repeats its latch. gpu_reset_state hands
// the VRAM array to the back end and must run before drawing.
GpuRegisters g_gpu;
GpuIntake g_gp0;
// Up to four distinct display x positions in order of first appearance, oldest first; a state
// reset leaves them in place.
uint32_t ws_fb_base[4];
int ws_fb_n;
// Column just past the rightmost wide upload made in 24-bit mode; 0 means none yet.
uint32_t s_d24_upload_x1;
int s_d24_present_hold;
// Height of the last non-empty GP1(07h) range, 0 after a reset.
uint32_t s_d24_prev_disp_h;

alignas(64) static uint16_t vram[GPU_VRAM_PIXELS];
// The machine's memory: committed when the machine starts, so that the
// game's first touch of a page costs no fault while it runs.
[[maybe_unused]] static const int k_vram_committed = psx_register_committed(vram, sizeof vram);
// A finished CPU-to-VRAM rectangle is packed here for the back end.
alignas(64) static uint16_t vram_write_pixels[GPU_VRAM_PIXELS];

static uint32_t gpustat_poll_count;
static int s_pollhack_vblank = -1;  // cached switch, -1 until first needed

// The format must take exactly two unsigned values, the opcode and then the whole word.
[[noreturn]] static void gpu_halt(const char* fmt, uint32_t op, uint32_t word) {
    char msg[96];
    std::snprintf(msg, sizeof msg, fmt, op, word);
    psx_fatal_halt(msg);
}

// Total words including the command itself. 0 marks an unknown command and -1 a polyline, whose
// length is known only at its terminator.
extern "C" int gp0_command_word_count(uint8_t op) {
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x3F) {
        // Polygons: bit 2 textured, bit 3 quadrilateral, bit 4 shaded.
        static const int kWords[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        // Opcode 0x2C gives index 3, textured and quadrilateral: one command word, four vertices
        // and four texture words make 9.
        return kWords[(op >> 2) & 7];
    }
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x7F) {
        // Rectangles: bit 2 textured; bits 3-4 size (given, 1, 8, 16).
        int textured = (op >> 2) & 1;
        int sized = ((op >> 3) & 3) == 0;
        // Opcode 0x64 is textured with a given size, so 2 + 1 + 1 = 4 words; 0x7C has a fixed size
        // and needs 3.
        return 2 + textured + sized;
    }
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    if (op <= 0xFE) return 0;
    return 1;
}

extern "C" const uint16_t* gpu_get_vram(void) { return vram; }
// Writes through this pointer mark no rows dirty; the caller has to see to that.
extern "C" uint16_t* gpu_get_vram_ptr(void) { return vram; }
extern "C" uint32_t gpu_get_vram_bytes(void) { return GPU_VRAM_BYTES; }

extern "C" uint16_t gpu_vram_peek(int x, int y) {
    if (x < 0 || x >= GPU_VRAM_WIDTH || y < 0 || y >= GPU_VRAM_HEIGHT) return 0;
    return gr_vram_read(x, y);
}

// Writes exactly n pixels to out, whatever part of the row lies inside VRAM.
extern "C" void gpu_vram_peek_row(int x, int y, int n, uint16_t* out) {
    if (n <= 0) return;
    if (y < 0 || y >= GPU_VRAM_HEIGHT || x >= GPU_VRAM_WIDTH || x + n <= 0) {
        std::memset(out, 0, (size_t)n * sizeof *out);
        return;
    }
    // The pixels left and right of VRAM read 0.
    const int lo = x < 0 ? -x : 0, hi = x + n > GPU_VRAM_WIDTH ? GPU_VRAM_WIDTH - x : n;
    // For x = -3 and n = 8, lo is 3 and hi is 8: three zeros, then columns 0 to 4. For x = 1020
    // and n = 8, hi is 4 and the last four outputs are 0.
    if (lo) std::memset(out, 0, (size_t)lo * sizeof *out);
    if (hi < n) std::memset(out + hi, 0, (size_t)(n - hi) * sizeof *out);
    gr_vram_read_row(x + lo, y, hi - lo, out + lo);
}

extern "C" void gpu_get_draw_area(GpuDrawArea* out) {
    if (!out) return;
    out->left = g_gpu.draw_area_left;
    out->top = g_gpu.draw_area_top;
    out->right = g_gpu.draw_area_right;
    out->bottom = g_gpu.draw_area_bottom;
    out->offset_x = g_gpu.draw_offset_x;
    out->offset_y = g_gpu.draw_offset_y;
}

extern "C" Gp0State gpu_gp0_state(void) { return g_gp0.gp0_state; }

// Only the returned number of entries is written; the rest of out keeps its old contents.
extern "C" int gpu_display_bases(uint32_t out[4]) {
    for (int i = 0; i < ws_fb_n; i++) out[i] = ws_fb_base[i];
    return ws_fb_n;
}

// Kept until a command's first word arrives, which copies it as that command's source.
extern "C" void gpu_set_gp0_source(uint32_t addr) { g_gp0.gp0_next_source_addr = addr; }

// With clear_vram 0, as GP1(00h) uses it, the registers and the intake start afresh but the
// picture data survives.
extern "C" void gpu_reset_state(int clear_vram) {
    if (clear_vram) {
        std::memset(vram, 0, sizeof vram);
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);

    // Also abandons a half-collected packet, a transfer or a polyline, since their progress lives
    // in this structure.
    std::memset(&g_gp0, 0, sizeof g_gp0);
    g_gp0.gp0_state = GP0_IDLE;
    g_gp0.gp0_next_source_addr = 0xFFFFFFFFu;
    g_gp0.gp0_cmd_source_addr = 0xFFFFFFFFu;
    gpu_ws::hud_tags_clear_used();

    std::memset(&g_gpu, 0, sizeof g_gpu);
    g_gpu.display_disabled = 1;
    // 0xA00 clocks across, 256 pixels at the 10 clocks of the zeroed resolution, and 240 lines
    // down.
    g_gpu.h_display_x1 = 0x200;
    g_gpu.h_display_x2 = 0xC00;
    g_gpu.v_display_y1 = 16;
    g_gpu.v_display_y2 = 256;
    gpustat_poll_count = 0;

    gpu_display_reset();
    gpu_ws::fmv_cache_invalidate();
    s_d24_upload_x1 = 0;
    s_d24_present_hold = 0;
    s_d24_prev_disp_h = 0;
}

extern "C" void gpu_init(void) { gpu_reset_state(1); }

// A transfer's rectangle from its position and size words (a size of 0 is
// the whole 1024 or 512), walked from its first pixel.
static void begin_transfer(uint32_t pos_word, uint32_t size_word, uint16_t& x, uint16_t& y, uint16_t& w, uint16_t& h,
                           uint16_t& col, uint16_t& row) {
    const uint32_t sw = size_word & 0x3FF, sh = (size_word >> 16) & 0x1FF;
    x = (uint16_t)(pos_word & 0x3FF);
    y = (uint16_t)((pos_word >> 16) & 0x1FF);
    w = (uint16_t)(sw ? sw : 1024);
    h = (uint16_t)(sh ? sh : 512);
    col = 0;
    row = 0;
}

// ---- CPU-to-VRAM ----

void gp0_begin_cpu_to_vram(uint32_t pos_word, uint32_t size_word) {
    begin_transfer(pos_word, size_word, g_gp0.vram_write_x, g_gp0.vram_write_y, g_gp0.vram_write_w, g_gp0.vram_write_h,
                   g_gp0.vram_write_col, g_gp0.vram_write_row);
    const uint32_t w = g_gp0.vram_write_w, h = g_gp0.vram_write_h;
    // Two pixels per word, rounded up: a 3 by 3 rectangle has 9 pixels and takes 5 words, the last
    // one half used.
    g_gp0.vram_write_remaining = (w * h + 1) / 2;
    g_gp0.gp0_state = GP0_VRAM_WRITE;
    gpu_diag_a0_begin((int)g_gp0.vram_write_x, (int)g_gp0.vram_write_y, (int)w, (int)h);
}

// Packs the finished rectangle from VRAM itself, not from the incoming words, so pixels protected
// by the mask test go out with the values they kept.
static void gp0_commit_cpu_to_vram() {
    const int x = g_gp0.vram_write_x, y = g_gp0.vram_write_y;
    const int w = g_gp0.vram_write_w, h = g_gp0.vram_write_h;
    uint16_t* dst = vram_write_pixels;
    for (int r = 0; r < h; r++) {
        const uint16_t* row = &vram[((y + r) & 511) * GPU_VRAM_WIDTH];
        // A row that stays inside the line is copied in one piece; one that crosses column 1023
        // continues at column 0 pixel by pixel.
        if (x + w <= GPU_VRAM_WIDTH) {
            std::memcpy(dst, row + x, (size_t)w * 2);
            dst += w;
        } else {
            for (int c = 0; c < w; c++) *dst++ = row[(x + c) & 1023];
        }
    }
    gr_vram_transfer_in(x, y, w, h, vram_write_pixels);
    // Narrow uploads do not count as picture data, and the span does not grow while a hold runs.
    // An upload at x 0 with width 480 moves the edge to 480.
    if ((g_gpu.display_depth & 1) && w >= 256 && s_d24_present_hold <= 0) {
        uint32_t end = (uint32_t)(x + w);
        if (end > 1024) end = 1024;
        if (end > s_d24_upload_x1) s_d24_upload_x1 = end;
    }
    // The intake is idle again before the observer is called.
    g_gp0.gp0_state = GP0_IDLE;
    g_gp0.vram_write_remaining = 0;
    if (g_gpu_observers.vram_upload) g_gpu_observers.vram_upload(x, y, w, h);
}

// One pixel of the transfer; returns 1 when the rectangle is complete (and
// committed).
static inline int vram_write_pixel(uint16_t px) {
    const uint32_t tx = (g_gp0.vram_write_x + g_gp0.vram_write_col) & 1023u;
    const uint32_t ty = (g_gp0.vram_write_y + g_gp0.vram_write_row) & 511u;
    // With mask checking on, a destination pixel whose bit 15 is set is left alone, but the
    // position below still advances so later pixels land correctly.
    if (!(g_gpu.check_mask_bit && (gr_vram_read((int)tx, (int)ty) & 0x8000))) {
        vram[ty * GPU_VRAM_WIDTH + tx] = g_gpu.set_mask_bit ? (uint16_t)(px | 0x8000) : px;
        gpu_vram_dirty_mark_row(ty);
    }
    if (++g_gp0.vram_write_col >= g_gp0.vram_write_w) {
        g_gp0.vram_write_col = 0;
        if (++g_gp0.vram_write_row >= g_gp0.vram_write_h) {
            gp0_commit_cpu_to_vram();
            return 1;
        }
    }
    return 0;
}

static void gp0_vram_write_word(uint32_t val) {
    gpu_diag_a0_word(val);
    // The low half is the left pixel. When it completes the rectangle, the high half is padding of
    // an odd-sized transfer and must not be written.
    if (vram_write_pixel((uint16_t)val)) return;
    if (vram_write_pixel((uint16_t)(val >> 16))) return;
    if (--g_gp0.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

// ---- VRAM-to-CPU ----

void gp0_begin_vram_to_cpu(uint32_t pos_word, uint32_t size_word) {
    begin_transfer(pos_word, size_word, g_gp0.vram_read_x, g_gp0.vram_read_y, g_gp0.vram_read_w, g_gp0.vram_read_h,
                   g_gp0.vram_read_col, g_gp0.vram_read_row);
    const uint32_t w = g_gp0.vram_read_w, h = g_gp0.vram_read_h;
    // gp0_state is not changed: the data leaves through gpu_read_gpuread, so GP0 goes on taking
    // commands meanwhile.
    g_gp0.vram_read_active = 1;
    gpu_diag_c0_begin((int)g_gp0.vram_read_x, (int)g_gp0.vram_read_y, (int)w, (int)h);
}

// Packs two pixels per read, the first in the low half. If the pixel count is odd, the final
// word's high half is 0.
extern "C" uint32_t gpu_read_gpuread(void) {
    if (!g_gp0.vram_read_active) return g_gpu.gpuread_latch;
    uint32_t value = 0;
    for (int half = 0; half < 2 && g_gp0.vram_read_active; half++) {
        uint16_t px = gr_vram_read((g_gp0.vram_read_x + g_gp0.vram_read_col) & 1023,
                                   (g_gp0.vram_read_y + g_gp0.vram_read_row) & 511);
        value |= (uint32_t)px << (16 * half);
        if (++g_gp0.vram_read_col >= g_gp0.vram_read_w) {
            g_gp0.vram_read_col = 0;
            if (++g_gp0.vram_read_row >= g_gp0.vram_read_h) g_gp0.vram_read_active = 0;
        }
    }
    // Latched, so reads after the transfer's end repeat its last word until something else sets
    // the latch.
    g_gpu.gpuread_latch = value;
    gpu_diag_c0_read(value);
    if (!g_gp0.vram_read_active) gpu_diag_c0_done();
    return value;
}

// ---- polylines ----

// The 24-bit colours of a shaded polyline's previous and current vertex.
static uint32_t s_polyline_c24, s_polyline_prev_c24;

// The command word already carries the first colour in its low 24 bits. Blending is set once here
// and holds for the whole line.
static void polyline_start(uint32_t val) {
    s_polyline_c24 = s_polyline_prev_c24 = val & 0xFFFFFF;
    g_gp0.polyline_semi_trans = (val >> 25) & 1;
    g_gp0.polyline_color = g_gp0.polyline_prev_c = gpu_color15(val);
    g_gp0.polyline_has_prev = 0;
    gr_set_semi_transparency(g_gp0.polyline_semi_trans, (int)g_gpu.semi_transparency);
    g_gp0.gp0_state = (val & (1u << 28)) ? GP0_POLYLINE_SHADED : GP0_POLYLINE_MONO;
    gpu_diag_note_polyline_start(val);
}

// Only the top four bits of each half are compared, so 0x55555555 ends the line, and so does any
// other word with 5 in both places.
static inline int polyline_terminator(uint32_t val) { return (val & 0xF000F000u) == 0x50005000u; }

static inline void polyline_vertex(uint32_t val, int32_t* x, int32_t* y) {
    *x = gpu_sext11(val) + g_gpu.draw_offset_x;
    *y = gpu_sext11(val >> 16) + g_gpu.draw_offset_y;
}

// The limits are inclusive: a horizontal distance of 1023 is drawn and 1024 is not.
static inline int segment_in_range(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    int32_t dx = x1 - x0, dy = y1 - y0;
    return (dx < 0 ? -dx : dx) <= 1023 && (dy < 0 ? -dy : dy) <= 511;
}

static void polyline_mono_word(uint32_t val) {
    // polyline_has_prev counts vertices up to 2. Until two have arrived a word is always taken as
    // a vertex, even if it looks like the terminator.
    if (g_gp0.polyline_has_prev >= 2 && polyline_terminator(val)) {
        g_gp0.gp0_state = GP0_IDLE;
        return;
    }
    int32_t x, y;
    polyline_vertex(val, &x, &y);
    if (g_gp0.polyline_has_prev &&
        segment_in_range(g_gp0.polyline_prev_x, g_gp0.polyline_prev_y, x, y))
        gr_draw_line(g_gp0.polyline_prev_x, g_gp0.polyline_prev_y, x, y, g_gp0.polyline_color);
    // Moves on even when the segment was too long to draw, so the next one starts from this
    // vertex.
    g_gp0.polyline_prev_x = x;
    g_gp0.polyline_prev_y = y;
    if (g_gp0.polyline_has_prev < 2) g_gp0.polyline_has_prev++;
}

// polyline_has_prev tells what the next word is: 0 the first vertex, 1 the second vertex's colour,
// 2 a vertex, 3 a colour or the terminator. After the first segment the states alternate between 2
// and 3, so the terminator is recognised only where a colour could stand.
static void polyline_shaded_word(uint32_t val) {
    switch (g_gp0.polyline_has_prev) {
    case 0:
        polyline_vertex(val, &g_gp0.polyline_prev_x, &g_gp0.polyline_prev_y);
        g_gp0.polyline_prev_c = g_gp0.polyline_color;
        s_polyline_prev_c24 = s_polyline_c24;
        g_gp0.polyline_has_prev = 1;
        return;
    case 3:
        if (polyline_terminator(val)) {
            g_gp0.gp0_state = GP0_IDLE;
            return;
        }
        [[fallthrough]];
    case 1:
        g_gp0.polyline_color = gpu_color15(val);
        s_polyline_c24 = val & 0xFFFFFF;
        g_gp0.polyline_has_prev = 2;
        return;
    default: {
        int32_t x, y;
        polyline_vertex(val, &x, &y);
        if (segment_in_range(g_gp0.polyline_prev_x, g_gp0.polyline_prev_y, x, y)) {
            const uint32_t c24[2] = {s_polyline_prev_c24, s_polyline_c24};
            // The line call carries 15-bit colours, so the full 24-bit pair is latched ahead of
            // it, start vertex first.
            gpu_raster_latch_colors(2, c24);
            gr_draw_shaded_line(g_gp0.polyline_prev_x, g_gp0.polyline_prev_y, g_gp0.polyline_prev_c, x, y,
                                g_gp0.polyline_color);
        }
        g_gp0.polyline_prev_x = x;
        g_gp0.polyline_prev_y = y;
        // The end colour becomes the next segment's start colour, in both precisions.
        g_gp0.polyline_prev_c = g_gp0.polyline_color;
        s_polyline_prev_c24 = s_polyline_c24;
        g_gp0.polyline_has_prev = 3;
        return;
    }
    }
}

// ---- GP0 ----

static void gp0_command_word(uint32_t val) {
    const uint8_t op = (uint8_t)(val >> 24);
    const int count = gp0_command_word_count(op);
    if (count == 0) gpu_halt("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, val);
    // Polylines bypass the packet buffer; their words are drawn as they arrive.
    if (count < 0) {
        polyline_start(val);
        return;
    }
    g_gp0.gp0_cmd_buf[0] = val;
    g_gp0.gp0_cmd_source_addr = g_gp0.gp0_next_source_addr;
    // Runs straight away, with the state still idle, as the collected path also arranges.
    if (count == 1) {
        g_gp0.gp0_words_collected = g_gp0.gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    g_gp0.gp0_state = GP0_COLLECTING;
    g_gp0.gp0_words_collected = 1;
    g_gp0.gp0_words_needed = count;
}

extern "C" void gpu_write_gp0(uint32_t val) {
    const int saved_phase = g_exec_phase;
    // Saved on entry and put back at the end, so the caller's phase survives the write.
    g_exec_phase = 4;
    gpu_diag_note_gp0_word();
    switch (g_gp0.gp0_state) {
    case GP0_COLLECTING:
        g_gp0.gp0_cmd_buf[g_gp0.gp0_words_collected++] = val;
        if (g_gp0.gp0_words_collected >= g_gp0.gp0_words_needed) {
            // Must come before execution: a command that starts an upload sets GP0_VRAM_WRITE,
            // which a later reset to idle would wipe out.
            g_gp0.gp0_state = GP0_IDLE;
            gp0_execute_command();
        }
        break;
    case GP0_VRAM_WRITE:
        gp0_vram_write_word(val);
        break;
    case GP0_POLYLINE_MONO:
        polyline_mono_word(val);
        break;
    case GP0_POLYLINE_SHADED:
        polyline_shaded_word(val);
        break;
    case GP0_IDLE:
    default:
        gp0_command_word(val);
        break;
    }
    g_exec_phase = saved_phase;
}

// ---- GP1 ----

static void note_display_base(uint32_t x) {
    // A known position keeps its place in the list, so flipping between two buffers does not push
    // out the others.
    for (int i = 0; i < ws_fb_n; i++)
        if (ws_fb_base[i] == x) return;
    if (ws_fb_n < 4) {
        ws_fb_base[ws_fb_n++] = x;
        return;
    }
    // When full, the oldest entry drops out: 0, 320, 512, 640 followed by 256 becomes 320, 512,
    // 640, 256.
    std::memmove(&ws_fb_base[0], &ws_fb_base[1], 3 * sizeof ws_fb_base[0]);
    ws_fb_base[3] = x;
}

extern "C" void gpu_write_gp1(uint32_t val) {
    // Only six bits select the command, so 0x43 acts as 0x03.
    const uint32_t cmd = (val >> 24) & 0x3F;
    switch (cmd) {
    case 0x00:
        gpu_reset_state(0);
        break;
    case 0x01:
        // Drops whatever GP0 was in the middle of, so the next word is read as a new command.
        g_gp0.gp0_state = GP0_IDLE;
        g_gp0.gp0_words_collected = g_gp0.gp0_words_needed = 0;
        g_gp0.vram_write_remaining = 0;
        break;
    case 0x02:
        g_gpu.irq1_flag = 0;
        break;
    case 0x03: {
        const uint32_t off = val & 1;
        // Acts only on the change from shown to blanked; repeating the command while blanked
        // clears nothing.
        if (off && !g_gpu.display_disabled && ws_clear_reveal && ws_mode == 2)
            for (int i = 0; i < ws_fb_n; i++) gr_wide_clear_margins((int)ws_fb_base[i], 0, 512, 0, 3);
        g_gpu.display_disabled = off;
        break;
    }
    case 0x04:
        g_gpu.dma_direction = val & 3;
        break;
    case 0x05:
        g_gpu.display_area_x = val & 0x3FF;
        g_gpu.display_area_y = (val >> 10) & 0x1FF;
        note_display_base(g_gpu.display_area_x);
        break;
    case 0x06:
        g_gpu.h_display_x1 = val & 0xFFF;
        g_gpu.h_display_x2 = (val >> 12) & 0xFFF;
        break;
    case 0x07: {
        const uint32_t y1 = val & 0x3FF, y2 = (val >> 10) & 0x3FF;
        const uint32_t height = y2 > y1 ? y2 - y1 : 0;
        // A new height in 24-bit mode restarts the upload span and holds presentation for three
        // ticks. The first height after a reset has nothing to compare with and causes no hold.
        if ((g_gpu.display_depth & 1) && s_d24_prev_disp_h && s_d24_prev_disp_h != height) {
            s_d24_upload_x1 = 0;
            s_d24_present_hold = 3;
        }
        g_gpu.v_display_y1 = y1;
        g_gpu.v_display_y2 = y2;
        // An empty range is not remembered: going from 240 to empty starts a hold, but going back
        // to 240 then matches the stored height and starts no other.
        if (y2 > y1) s_d24_prev_disp_h = height;
        break;
    }
    case 0x08: {
        g_gpu.hres1 = val & 3;
        g_gpu.vres = (val >> 2) & 1;
        g_gpu.video_mode = (val >> 3) & 1;
        const uint32_t depth = (val >> 4) & 1;
        // The span is valid for one colour depth only, so any switch discards it.
        if (depth != g_gpu.display_depth) s_d24_upload_x1 = 0;
        g_gpu.display_depth = depth;
        g_gpu.vertical_interlace = (val >> 5) & 1;
        if (!g_gpu.vertical_interlace) g_gpu.interlace_field = 0;
        g_gpu.hres2 = (val >> 6) & 1;
        g_gpu.reverse_flag = (val >> 7) & 1;
        break;
    }
    default:
        // Register queries: the answer goes to the latch, to be fetched by GPUREAD. Indices not
        // listed leave the latch as it was.
        if (cmd >= 0x10 && cmd <= 0x1F) {
            switch (val & 0xF) {
            case 2: g_gpu.gpuread_latch = g_gpu.texture_window_value; break;
            case 3: g_gpu.gpuread_latch = g_gpu.draw_area_top << 10 | g_gpu.draw_area_left; break;
            case 4: g_gpu.gpuread_latch = g_gpu.draw_area_bottom << 10 | g_gpu.draw_area_right; break;
            case 5:
                // Both offsets are cut to 11 bits, y above x, so offsets of -1 and -1 read back as
                // 0x3FFFFF.
                g_gpu.gpuread_latch = ((uint32_t)g_gpu.draw_offset_x & 0x7FF) |
                                      (((uint32_t)g_gpu.draw_offset_y << 11) & 0x3FF800);
                break;
            case 7: g_gpu.gpuread_latch = 2; break;
            case 8: g_gpu.gpuread_latch = 0; break;
            default: break;
            }
            break;
        }
        gpu_halt("GPU GP1 unknown command 0x%02X (word 0x%08X)", cmd, val);
    }
}

// ---- GPUSTAT ----

static int pollhack_switch() {
    // The environment is read once, at first need; only a value beginning with 1 turns the switch
    // on.
    if (s_pollhack_vblank < 0) {
        const char* v = psx_env_text("PSX_POLLHACK_VBLANK");
        s_pollhack_vblank = (v && v[0] == '1') ? 1 : 0;
    }
    return s_pollhack_vblank;
}

void gpu_reset_poll_count(void) { gpustat_poll_count = 0; }

extern "C" uint32_t gpu_read_gpustat(void) {
    // Counts reads since the last vertical blank, which resets it through gpu_reset_poll_count. On
    // the 1000th, with the switch on, the line flag flips and the vertical blank interrupt is
    // raised, which lets a guest spinning on this register move on. The host callback is not
    // involved.
    if (++gpustat_poll_count >= 1000) {
        gpustat_poll_count = 0;
        if (pollhack_switch()) {
            g_gpu.lcf ^= 1;
            g_pollhack_vblank_count++;
            psx_irq_raise(0, 0);
            core_diag_event_record_aux(10, 16, 0xFFFFFFFFu);
        }
    }
    const GpuRegisters& r = g_gpu;
    uint32_t s = (r.texpage_x & 0xF) | (r.texpage_y & 1) << 4 | (r.semi_transparency & 3) << 5 |
                 (r.texpage_colors & 3) << 7 | (r.dither_enabled & 1) << 9 | (r.draw_to_display & 1) << 10 |
                 (r.set_mask_bit & 1) << 11 | (r.check_mask_bit & 1) << 12 | (r.interlace_field & 1) << 13 |
                 (r.reverse_flag & 1) << 14 | (r.texture_disable & 1) << 15 | (r.hres2 & 1) << 16 |
                 (r.hres1 & 3) << 17 | (r.vres & 1) << 19 | (r.video_mode & 1) << 20 | (r.display_depth & 1) << 21 |
                 (r.vertical_interlace & 1) << 22 | (r.display_disabled & 1) << 23 | (r.irq1_flag & 1) << 24;
    if (r.dma_direction) s |= 1u << 25;
    // Bits 26 and 28, the ready flags for commands and for DMA blocks, are always set because
    // writes are handled as they arrive; a guest waiting on them continues at once.
    s |= 1u << 26;
    // Bit 27 stays set until gpu_read_gpuread has taken the last pixel.
    if (g_gp0.vram_read_active) s |= 1u << 27;
    s |= 1u << 28;
    s |= (r.dma_direction & 3) << 29;
    s |= (r.lcf & 1) << 31;
    return s;
}
