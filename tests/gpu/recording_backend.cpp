/*
 * Stands in for a renderer so that tests can compare, as plain text, what the GPU core asks it to
 * draw. Slots of kTable format their arguments into a line through add, or through state when they
 * only set state and record_state is on; both append to the shared calls vector. Pixel access goes
 * through px to the array that the init slot received, so init has to run before any pixel is
 * touched. A test normally starts with install_and_reset, sends words with gp0 and then compares
 * calls or the filtered copy from draws.
 */
#include "recording_backend.h"

#include <cstdarg>
#include <cstdio>

namespace rec {

std::vector<std::string> calls;
bool record_state = false;
// Borrowed from the core by the init slot, not copied, so pixels written through px land in the
// core's own array.
static uint16_t* s_vram;

// A line longer than 255 characters is cut by vsnprintf, not overrun, so a longer format needs a
// larger buffer to compare whole.
static void add(const char* fmt, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    calls.emplace_back(buf);
}

// Tests record_state when the slot is called, so turning the flag on later does not bring back
// earlier state lines.
static void state(const char* fmt, ...) {
    if (!record_state) return;
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    calls.emplace_back(buf);
}

// Masks wrap coordinates on the 1024 x 512 array: x 1024 becomes column 0 of the same row and x -1
// becomes column 1023.
static uint16_t& px(int x, int y) { return s_vram[(y & 511) * 1024 + (x & 1023)]; }

static const GpuRenderBackend kTable = {
    "recording",
    [](uint16_t* vram) {
        s_vram = vram;
        add("init");
    },
    [](int) {},
    []() { return 1; },
    [](int) {},
    []() { return 0; },
    [](int e, int m) { state("semi %d %d", e, m); },
    [](int s, int c) { state("mask %d %d", s, c); },
    [](uint32_t raw) { state("texture_window %05x", raw); },
    [](int r, int g, int b, int raw) { state("modulation %d %d %d raw=%d", r, g, b, raw); },
    [](int en, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
        state("precise %d %d %d %d %d %d %d", en, x0, y0, x1, y1, x2, y2);
    },
    [](int en, float q0, float q1, float q2) { state("perspective %d %.3f %.3f %.3f", en, q0, q1, q2); },
    [](int x, int y, int w, int h, uint16_t c) {
        add("fill %d %d %d %d c=%04x", x, y, w, h, c);
        // The fill changes pixels as well as being recorded; the copy and transfer_in slots add
        // their line and leave VRAM alone.
        for (int r = 0; r < h; r++)
            for (int i = 0; i < w; i++) px(x + i, y + r) = c;
    },
    [](int sx, int sy, int dx, int dy, int w, int h) { add("copy %d %d %d %d %d %d", sx, sy, dx, dy, w, h); },
    [](int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
        add("flat_triangle %d %d %d %d %d %d c=%04x", x0, y0, x1, y1, x2, y2, c);
    },
    [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
        add("gouraud_triangle %d %d %04x %d %d %04x %d %d %04x", x0, y0, c0, x1, y1, c1, x2, y2, c2);
    },
    [](int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2,
       uint16_t cx, uint16_t cy, uint16_t page) {
        add("textured_triangle %d %d %d %d %d %d %d %d %d %d %d %d clut=%d,%d page=%03x", x0, y0, u0, v0, x1, y1,
            u1, v1, x2, y2, u2, v2, cx, cy, page);
    },
    [](int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1, int x2, int y2,
       int u2, int v2, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t page, int raw) {
        add("shaded_textured_triangle %d %d %d %d %06x %d %d %d %d %06x %d %d %d %d %06x clut=%d,%d page=%03x "
            "raw=%d",
            x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page, raw);
    },
    [](int x, int y, int w, int h, uint16_t c) { add("flat_rect %d %d %d %d c=%04x", x, y, w, h, c); },
    [](int x, int y, int w, int h, int u, int v, uint16_t cx, uint16_t cy, uint16_t page) {
        add("textured_rect %d %d %d %d uv=%d,%d clut=%d,%d page=%03x", x, y, w, h, u, v, cx, cy, page);
    },
    [](int x, int y, int w, int h, int u0, int v0, int u1, int v1, uint16_t cx, uint16_t cy, uint16_t page) {
        add("textured_rect_scaled %d %d %d %d uv=%d,%d..%d,%d clut=%d,%d page=%03x", x, y, w, h, u0, v0, u1, v1,
            cx, cy, page);
    },
    [](int x0, int y0, int x1, int y1, uint16_t c) { add("line %d %d %d %d c=%04x", x0, y0, x1, y1, c); },
    [](int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
        add("shaded_line %d %d %04x %d %d %04x", x0, y0, c0, x1, y1, c1);
    },
    [](uint32_t*, int, int, int, int, int) { return 0; },
    [](uint32_t*, int, int, int, int, int) { return 0; },
    [](int x, int y, uint16_t p) { px(x, y) = p; },
    [](int x, int y) -> uint16_t { return px(x, y); },
    [](int x, int y, int w, int h, const uint16_t*) { add("transfer_in %d %d %d %d", x, y, w, h); },
    [](int x, int y, int w, int h, uint16_t* d) {
        // Writes w * h pixels row by row with no gap between rows, so d must have room for all of
        // them.
        for (int r = 0; r < h; r++)
            for (int i = 0; i < w; i++) *d++ = px(x + i, y + r);
    },
    [](int x1, int y1, int x2, int y2) { state("draw_area %d %d %d %d", x1, y1, x2, y2); },
    [](int* x1, int* y1, int* x2, int* y2) { *x1 = *y1 = *x2 = *y2 = 0; },
    [](int x, int y) { state("offset %d %d", x, y); },
    nullptr,
    nullptr,
    nullptr,
    [](int base, int y, int h, uint16_t c) { add("wide_clear %d %d %d c=%04x", base, y, h, c); },
    [](int base, int y, int h, uint16_t c, int sides) { add("wide_clear_margins %d %d %d c=%04x %d", base, y, h, c, sides); },
    nullptr,
    nullptr,
};

const GpuRenderBackend* table() { return &kTable; }

void install_and_reset() {
    // Goes before gpu_init so that backend calls made during the reset reach this table.
    gr_set_backend_table_for_tests(&kTable, GR_BACKEND_SOFTWARE);
    record_state = false;
    gpu_init();
    gpu_write_gp0(0xE3000000u);
    // The low 19 bits are all ones: right 1023 in bits 0-9 and bottom 511 in bits 10-18.
    gpu_write_gp0(0xE407FFFFu);
    clear();
}

static bool is_draw(const std::string& s) {
    // A new slot that reports through state needs its prefix here, or draws would return its lines
    // as drawing calls. The trailing space makes the whole first word match.
    static const char* const kStates[] = {"semi ", "mask ", "texture_window ", "modulation ", "precise ",
                                          "perspective ", "draw_area ", "offset "};
    for (const char* p : kStates)
        if (s.rfind(p, 0) == 0) return false;
    return true;
}

std::vector<std::string> draws() {
    // A copy in call order, so a later clear does not change a result already taken.
    std::vector<std::string> out;
    for (const std::string& s : calls)
        if (is_draw(s)) out.push_back(s);
    return out;
}

void clear() { calls.clear(); }

}  // namespace rec

void gp0(std::initializer_list<uint32_t> words) {
    // Words go in one at a time, so a packet may be spread over several calls.
    for (uint32_t w : words) gpu_write_gp0(w);
}
