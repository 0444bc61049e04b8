// Display state and the vertical blank: the description of the visible
// picture, the GPU's side of every vertical blank with the host hand-off and
// its deferral, 24-bit (movie) display rows, displayed pixels through the
// screen-colour tables, and vertical split-screen detection.
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "gpu_internal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gpu/gpu_observers.h"
#include "brevian/gpu/screen_color.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/core_mod_observers.h"
#include "brevian/core/core_observers.h"

// Turns the GPU registers into a description of the visible picture, runs the work due at each
// vertical blank and converts displayed VRAM to RGB. gpu_vblank_tick raises the interrupt and then
// calls the host at once or, under netplay, leaves a pending flag that gpu_vblank_flush_present
// serves later. Draw-area changes are matched against the halves of the picture and collected in a
// trace, which the next tick folds into two ages. The 24-bit helpers read an upload span and a
// hold count that the port code maintains.
static gpu_vblank_cb vblank_callback;

GpuObservers g_gpu_observers = {};
GpuPresentObservers g_gpu_present_observers = {};
// A flag, not a count: several ticks before a flush lead to one callback.
static int s_present_pending;
// Set while the flush loop runs the callback, so that a nested flush returns at once.
static int s_flushing_present;

static GpuVerticalSplitTrace split_trace_this;
// Vertical blanks since each half was last drawn: 0 means during the latest frame, and counting
// stops at 255, which also stands for not seen since a reset or a size change.
static uint8_t split_recent_left_age = 255, split_recent_right_age = 255;
static uint16_t split_recent_display_w, split_recent_display_h;

static int s_screen_kind_cfg = SCREEN_RAW;
static ColorLut* s_screen_lut;
// 0 makes the next 15-bit pixel lookup rebuild the table; a null table after that means plain bit
// expansion.
static int s_screen_lut_init;

// The title's two wait loops: a present owed under netplay waits until the
// guest has left them.
static const uint32_t kWaitLoopPcs[2] = {0x8006CD54u, 0x800768C8u};

void gpu_display_reset(void) {
    std::memset(&split_trace_this, 0, sizeof split_trace_this);
    split_recent_left_age = split_recent_right_age = 255;
    split_recent_display_w = split_recent_display_h = 0;
}

extern "C" void gpu_split_screen_ages(uint8_t* left_age, uint8_t* right_age) {
    if (left_age) *left_age = split_recent_left_age;
    if (right_age) *right_age = split_recent_right_age;
}

extern "C" void gpu_get_display_info(GpuDisplayInfo* out) {
    if (!out) return;
    const GpuRegisters& r = g_gpu;
    out->display_x = r.display_area_x;
    out->display_y = r.display_area_y;
    out->depth24 = (int)(r.display_depth & 1);
    out->disabled = (int)r.display_disabled;

    static const uint32_t kWidth[4] = {256, 320, 512, 640};
    static const uint32_t kTicks[4] = {10, 8, 5, 4};
    uint32_t w = r.hres2 ? 368 : kWidth[r.hres1 & 3];
    const uint32_t ticks = r.hres2 ? 7 : kTicks[r.hres1 & 3];
    if (r.h_display_x2 > r.h_display_x1) {
        // Display clocks divided by clocks per pixel, rounded to a multiple of 4. The reset range
        // 0x200 to 0xC00 is 2560 clocks, so 10 per pixel gives 256 and 8 gives 320. A range under
        // two pixels rounds to 0 and is raised to 4.
        w = ((r.h_display_x2 - r.h_display_x1) / ticks + 2) & ~3u;
        if (w == 0) w = 4;
    }
    out->width = w < 640 ? w : 640;

    const bool pal = r.video_mode & 1;
    const int32_t first = pal ? 20 : 16, last = pal ? 308 : 256;
    const int32_t canvas_mode = pal ? 288 : 240, centre = pal ? 163 : 136;
    int32_t source, canvas, origin, skip, offset;
    const int32_t y1 = (int32_t)r.v_display_y1, y2 = (int32_t)r.v_display_y2;
    // An empty or reversed range falls back to 240 lines, whereas a valid range lying wholly
    // outside the visible lines gives a height of 0 below.
    if (y2 <= y1) {
        source = 240, canvas = 240, origin = 0, skip = 0, offset = 0;
    } else {
        const int32_t start = y1 > first ? y1 : first;
        int32_t end = y2 > first ? y2 : first;
        if (end > last) end = last;
        canvas = canvas_mode;
        if (end <= start) {
            source = 0, origin = 0, skip = 0, offset = 0;
        } else {
            source = end - start;
            origin = start - first;
            // Lines requested above the first visible one are skipped in the source. With NTSC y1
            // = 10 and y2 = 250, start is 16, so source = 234, origin = 0, skip = 6 and offset =
            // (16 + 250 - 272) / 2 = -3.
            skip = y1 < first ? first - y1 : 0;
            offset = (start + end - 2 * centre) / 2;
        }
    }
    if (r.vres & 1) {
        source *= 2, canvas *= 2, origin *= 2, skip *= 2, offset *= 2;
    }
    // A 24-bit picture is placed inside the full canvas and clipped to it. A 15-bit picture is its
    // own canvas, starting at row 0 and capped at the 512 lines of VRAM; doubled PAL would
    // otherwise reach 576.
    if (out->depth24) {
        out->screen_height = (uint32_t)canvas;
        out->screen_origin_y = (uint32_t)(origin < canvas ? origin : canvas);
        out->height = origin < canvas ? (uint32_t)(source < canvas - origin ? source : canvas - origin) : 0;
        out->screen_source_skip_y = (uint32_t)skip;
    } else {
        out->height = (uint32_t)(source < 512 ? source : 512);
        out->screen_height = out->height;
        out->screen_origin_y = 0;
        out->screen_source_skip_y = 0;
    }
    out->screen_offset_y = offset;
}

extern "C" void gpu_set_vblank_callback(gpu_vblank_cb cb) { vblank_callback = cb; }

extern "C" void gpu_vblank_tick(void) {
    const uint32_t prev_lcf = g_gpu.lcf;
    g_gpu.lcf ^= 1;
    // The field takes the line flag's value from before the toggle, so the two differ after every
    // interlaced tick.
    if (g_gpu.vertical_interlace) g_gpu.interlace_field = prev_lcf & 1;

    // A new picture size makes the old ages meaningless, so they are dropped before this frame's
    // halves are counted. A frame without a usable draw area has width 0 and only ages the halves.
    if (split_trace_this.display_w != 0 && (split_trace_this.display_w != split_recent_display_w ||
                                            split_trace_this.display_h != split_recent_display_h)) {
        split_recent_left_age = split_recent_right_age = 255;
        split_recent_display_w = split_trace_this.display_w;
        split_recent_display_h = split_trace_this.display_h;
    }
    if (split_trace_this.left_seen) split_recent_left_age = 0;
    else if (split_recent_left_age != 255) split_recent_left_age++;
    if (split_trace_this.right_seen) split_recent_right_age = 0;
    else if (split_recent_right_age != 255) split_recent_right_age++;
    std::memset(&split_trace_this, 0, sizeof split_trace_this);

    gpu_reset_poll_count();
    gpu_diag_frame_end();
    core_mods_vblank();
    if (g_gpu_observers.vblank_card_pump) g_gpu_observers.vblank_card_pump();
    // Raised before the callback check, so the guest gets its interrupt even with no host attached
    // or with the present deferred.
    psx_irq_raise(0, 0);
    if (!vblank_callback) return;
    if (core_netplay_active()) {
        s_present_pending = 1;
        return;
    }
    vblank_callback();
}

extern "C" void gpu_vblank_flush_present(void) {
    // The present stays owed when the guest is inside an exception; a later call picks it up.
    if (s_flushing_present || !s_present_pending || psx_get_in_exception()) return;
    if (core_netplay_active()) {
        if (g_gpu_observers.hold_present_for_card && g_gpu_observers.hold_present_for_card()) return;
        // The first non-zero of three sources tells where the guest is. If that is one of the wait
        // loops, the flag is left set and the next call tries again.
        uint32_t pc = psx_compiled_irq_resume_pc();
        if (!pc) pc = psx_last_irq_check_pc();
        if (!pc) pc = core_netplay_rb_sticky_bb_pc();
        if (pc == kWaitLoopPcs[0] || pc == kWaitLoopPcs[1]) return;
    }
    s_flushing_present = 1;
    while (s_present_pending) {
        // Cleared before the callback, so a present armed while it runs sets the flag again and
        // the loop serves it too.
        s_present_pending = 0;
        if (!vblank_callback) break;
        vblank_callback();
    }
    s_flushing_present = 0;
}

extern "C" void gpu_vblank_clear_deferred_present(void) {
    s_present_pending = 0;
    s_flushing_present = 0;
}

extern "C" void gpu_vblank_arm_deferred_present(void) { s_present_pending = 1; }
extern "C" int gpu_vblank_present_pending(void) { return s_present_pending; }
// Drops only the guard; a present still owed can then go out at the next flush.
extern "C" void gpu_vblank_release_present_flush_guard(void) { s_flushing_present = 0; }

// ---- 24-bit display ----

extern "C" int gpu_display_is_depth24(void) { return (int)(g_gpu.display_depth & 1); }

// How many pixels of a 24-bit row are backed by uploaded data. The upload edge counts 16-bit
// columns and a pixel takes one and a half of them, so an edge at 480 with display x 0 gives 480 *
// 2 / 3 = 320. In 15-bit mode the width passes through unchanged.
extern "C" uint32_t gpu_depth24_rgb_limit(uint32_t display_x, uint32_t crtc_w) {
    if (crtc_w == 0 || !(g_gpu.display_depth & 1)) return crtc_w;
    const uint32_t dx = display_x & 1023;
    if (s_d24_upload_x1 == 0 || s_d24_upload_x1 <= dx) return 0;
    const uint32_t n = ((s_d24_upload_x1 - dx) * 2) / 3;
    return n < crtc_w ? n : crtc_w;
}

extern "C" void gpu_depth24_upload_span_reset(void) { s_d24_upload_x1 = 0; }

// Returns 1 and uses up one step while a hold runs; a hold of 3 covers three calls.
extern "C" int gpu_depth24_present_hold_tick(void) {
    if (s_d24_present_hold > 0) {
        s_d24_present_hold--;
        return 1;
    }
    return 0;
}

extern "C" void gpu_depth24_on_savestate_loaded(void) { s_d24_present_hold = 0; }

// Byte b of a VRAM line (low byte of each pixel first).
static inline uint8_t line_byte(const uint16_t* line, uint32_t b) {
    const uint16_t px = line[b >> 1];
    return (uint8_t)((b & 1) ? px >> 8 : px);
}

extern "C" void gpu_depth24_present_row(const GpuDisplayInfo* di, uint32_t y, uint32_t* out, uint32_t count) {
    if (!di || !out) return;
    const uint16_t* line = gpu_get_vram() + ((y + di->display_y) & 511) * GPU_VRAM_WIDTH;
    const uint32_t b0 = (di->display_x * 2) & 0x7FE;
    // Whole 3-byte pixels left in the 2048-byte line: from byte 0 that is 2045 / 3 + 1 = 682. At
    // 0x7FE only two bytes remain, and the subtraction would wrap, hence the separate case. Output
    // beyond n is opaque black instead of wrapping to the line's start.
    uint32_t n = b0 == 0x7FE ? 0 : (0x7FD - b0) / 3 + 1;
    if (n > count) n = count;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t b = b0 + 3 * i;
        out[i] = 0xFF000000u | (uint32_t)line_byte(line, b) << 16 | (uint32_t)line_byte(line, b + 1) << 8 |
                 line_byte(line, b + 2);
    }
    for (uint32_t i = n; i < count; i++) out[i] = 0xFF000000u;
}

// ---- displayed pixels and the screen-colour table ----

static void screen_lut_refresh() {
    if (s_screen_lut_init) return;
    // Set before the work, so a table that is not needed or cannot be made is not tried again for
    // every pixel.
    s_screen_lut_init = 1;
    color_lut_destroy(s_screen_lut);
    s_screen_lut = nullptr;
    ScreenKind kind = (ScreenKind)s_screen_kind_cfg;
    const char* env = psx_env_text("PSX_SCREEN");
    // Applied after the configured kind, so the environment takes precedence at every rebuild.
    if (env) screen_kind_from_name(env, &kind);
    if (kind == SCREEN_RAW) return;
    const ColorSettings cs{kind, -1.0, DISPLAY_SRGB};
    s_screen_lut = color_lut_create(&cs);
    if (s_screen_lut && color_lut_is_passthrough(s_screen_lut)) {
        color_lut_destroy(s_screen_lut);
        s_screen_lut = nullptr;
    }
}

extern "C" void gpu_set_screen_kind(int kind) {
    if (kind < 0 || kind >= 4) kind = SCREEN_RAW;
    if (kind != s_screen_kind_cfg) {
        s_screen_kind_cfg = kind;
        // The old table stays allocated until the next 15-bit pixel is looked up, which frees and
        // replaces it.
        s_screen_lut_init = 0;
    }
}

extern "C" void gpu_display_pixel_rgb(const GpuDisplayInfo* di, uint32_t x, uint32_t y, uint8_t* r, uint8_t* g,
                                      uint8_t* b) {
    uint8_t cr = 0, cg = 0, cb = 0;
    if (di) {
        const uint16_t* line = gpu_get_vram() + ((y + di->display_y) & 511) * GPU_VRAM_WIDTH;
        if (di->depth24) {
            // 64-bit, so a large x cannot wrap back into the line. A 24-bit pixel past the end
            // stays black, while the 15-bit path wraps at column 1024.
            const uint64_t byte = (uint64_t)x * 3 + (uint64_t)(di->display_x & 1023) * 2;
            if (byte + 2 < 2048) {
                cr = line_byte(line, (uint32_t)byte);
                cg = line_byte(line, (uint32_t)byte + 1);
                cb = line_byte(line, (uint32_t)byte + 2);
            }
        } else {
            const uint16_t p = line[(x + di->display_x) & 1023];
            screen_lut_refresh();
            if (s_screen_lut) {
                color_lut_map555(s_screen_lut, p, &cr, &cg, &cb);
            } else {
                // Each 5-bit channel moves to the top of its byte with the low three bits 0, so
                // full white becomes 0xF8 per channel.
                cr = (uint8_t)((p << 3) & 0xF8);
                cg = (uint8_t)((p >> 2) & 0xF8);
                cb = (uint8_t)((p >> 7) & 0xF8);
            }
        }
    }
    if (r) *r = cr;
    if (g) *g = cg;
    if (b) *b = cb;
}

extern "C" uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* di, uint32_t x, uint32_t y) {
    uint8_t r, g, b;
    gpu_display_pixel_rgb(di, x, y, &r, &g, &b);
    return 0xFF000000u | (uint32_t)r << 16 | (uint32_t)g << 8 | b;
}

extern "C" void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1_out,
                                   uint32_t* hres2_out) {
    if (x1) *x1 = g_gpu.h_display_x1;
    if (x2) *x2 = g_gpu.h_display_x2;
    if (y1) *y1 = g_gpu.v_display_y1;
    if (y2) *y2 = g_gpu.v_display_y2;
    if (hres1_out) *hres1_out = g_gpu.hres1;
    if (hres2_out) *hres2_out = g_gpu.hres2;
}

// ---- split-screen detection ----

void split_trace_note_draw_area(void) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    // Only a picture of even width that lies wholly inside VRAM can be split; the rest leave the
    // trace untouched.
    if (di.depth24 || di.disabled || di.width < 256 || di.height <= 127 || (di.width & 1) ||
        di.display_x + di.width > 1024 || di.display_y + di.height > 512)
        return;
    const int32_t left = (int32_t)g_gpu.draw_area_left, right = (int32_t)g_gpu.draw_area_right;
    if (right <= left || g_gpu.draw_area_bottom <= g_gpu.draw_area_top) return;
    const int32_t width = (int32_t)di.width;
    const int32_t tol = width >= 288 ? width / 32 : 8;
    const int32_t half = width / 2;
    const int32_t X = (int32_t)di.display_x;
    // A size change within the frame discards halves matched against the old size.
    if (split_trace_this.display_w != di.width || split_trace_this.display_h != di.height) {
        split_trace_this.left_seen = split_trace_this.right_seen = 0;
        split_trace_this.display_w = (uint16_t)di.width;
        split_trace_this.display_h = (uint16_t)di.height;
    }
    // Draw-area edges are inclusive. At x 0 and width 320 the tolerance is 10, so the left half
    // needs left <= 10 and right from 149 to 169, and the right half needs left from 150 to 170
    // and right >= 309. Areas 0..159 and 160..319 match; a full-width 0..319 matches neither.
    if (left <= X + tol && X + half - 1 - tol <= right && right <= X + half + tol - 1) split_trace_this.left_seen = 1;
    if (X + half - tol <= left && left <= X + half + tol && right >= X + width - tol - 1)
        split_trace_this.right_seen = 1;
}
