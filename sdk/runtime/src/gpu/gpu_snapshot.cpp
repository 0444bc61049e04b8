// The GPU's section of the machine snapshot: every register and every piece
// of GP0 intake state in one fixed 288-byte little-endian record, written
// and read field by field (never as a C struct, whose padding would change
// saves and the netplay digest), and the same fields as text for
// co-simulation comparisons.
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "brevian/gpu/gpu.h"
#include "gpu_internal.h"
#include "gpu_ws_calls.h"
#include "brevian/core/psx_boot_state.h"

namespace {

// Everything the body holds, gathered from (or to be applied to) the live
// state.
struct GpuSnap {
    GpuRegisters r;
    GpuIntake i;
    uint32_t d24_upload_x1;
    int32_t d24_present_hold;
    uint32_t d24_prev_disp_h;
};

// Calls f(name, field) for every field in body order; f(name, buf) once for
// the 16 command words. The 24-bit span fields come last and are flagged.
template <typename S, typename F>
bool visit(S& s, F&& f) {
    auto& r = s.r;
    auto& i = s.i;
    return f("texpage_x", r.texpage_x) && f("texpage_y", r.texpage_y) &&
           f("semi_transparency", r.semi_transparency) && f("texpage_colors", r.texpage_colors) &&
           f("dither_enabled", r.dither_enabled) && f("draw_to_display", r.draw_to_display) &&
           f("texture_disable", r.texture_disable) && f("texture_window_value", r.texture_window_value) &&
           f("set_mask_bit", r.set_mask_bit) && f("check_mask_bit", r.check_mask_bit) &&
           f("interlace_field", r.interlace_field) && f("reverse_flag", r.reverse_flag) &&
           f("draw_area_left", r.draw_area_left) && f("draw_area_top", r.draw_area_top) &&
           f("draw_area_right", r.draw_area_right) && f("draw_area_bottom", r.draw_area_bottom) &&
           f("draw_offset_x", r.draw_offset_x) && f("draw_offset_y", r.draw_offset_y) && f("hres1", r.hres1) &&
           f("hres2", r.hres2) && f("vres", r.vres) && f("video_mode", r.video_mode) &&
           f("display_depth", r.display_depth) && f("vertical_interlace", r.vertical_interlace) &&
           f("display_disabled", r.display_disabled) && f("irq1_flag", r.irq1_flag) &&
           f("dma_direction", r.dma_direction) && f("lcf", r.lcf) && f("display_area_x", r.display_area_x) &&
           f("display_area_y", r.display_area_y) && f("h_display_x1", r.h_display_x1) &&
           f("h_display_x2", r.h_display_x2) && f("v_display_y1", r.v_display_y1) &&
           f("v_display_y2", r.v_display_y2) && f("gpuread_latch", r.gpuread_latch) &&
           f("gp0_state", i.gp0_state) && f("gp0_cmd_buf", i.gp0_cmd_buf) &&
           f("gp0_words_collected", i.gp0_words_collected) && f("gp0_words_needed", i.gp0_words_needed) &&
           f("gp0_next_source_addr", i.gp0_next_source_addr) && f("gp0_cmd_source_addr", i.gp0_cmd_source_addr) &&
           f("polyline_color", i.polyline_color) && f("polyline_prev_x", i.polyline_prev_x) &&
           f("polyline_prev_y", i.polyline_prev_y) && f("polyline_prev_c", i.polyline_prev_c) &&
           f("polyline_semi_trans", i.polyline_semi_trans) && f("polyline_has_prev", i.polyline_has_prev) &&
           f("vram_write_x", i.vram_write_x) && f("vram_write_y", i.vram_write_y) &&
           f("vram_write_w", i.vram_write_w) && f("vram_write_h", i.vram_write_h) &&
           f("vram_write_col", i.vram_write_col) && f("vram_write_row", i.vram_write_row) &&
           f("vram_write_remaining", i.vram_write_remaining) && f("vram_read_active", i.vram_read_active) &&
           f("vram_read_x", i.vram_read_x) && f("vram_read_y", i.vram_read_y) && f("vram_read_w", i.vram_read_w) &&
           f("vram_read_h", i.vram_read_h) && f("vram_read_col", i.vram_read_col) &&
           f("vram_read_row", i.vram_read_row) && f(nullptr, s.d24_upload_x1) && f(nullptr, s.d24_present_hold) &&
           f(nullptr, s.d24_prev_disp_h);
}

template <typename T>
uint32_t as_u32(const T& v) {
    if constexpr (std::is_enum_v<T>) return (uint32_t)v;
    else return (uint32_t)(std::make_unsigned_t<T>)v;
}

struct Writer {
    PstW* w;
    bool operator()(const char*, const uint32_t (&buf)[16]) const {
        for (uint32_t v : buf)
            if (!pst_w_u32(w, v)) return false;
        return true;
    }
    template <typename T>
    bool operator()(const char*, const T& v) const {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4);
        if constexpr (sizeof(T) == 2) return pst_w_u16(w, (uint16_t)v) != 0;
        else return pst_w_u32(w, as_u32(v)) != 0;
    }
};

// The last value of each enum field; a larger stored number is refused
// before it becomes the enum.
constexpr uint32_t enum_last(Gp0State) { return GP0_POLYLINE_SHADED; }

struct Reader {
    PstR* r;
    const char** out_of_range;  // the enum field whose stored value has no name
    bool operator()(const char*, uint32_t (&buf)[16]) const {
        for (uint32_t& v : buf)
            if (!pst_r_u32(r, &v)) return false;
        return true;
    }
    template <typename T>
    bool operator()(const char* name, T& v) const {
        static_assert(sizeof(T) == 2 || sizeof(T) == 4);
        if constexpr (sizeof(T) == 2) {
            uint16_t x;
            if (!pst_r_u16(r, &x)) return false;
            v = (T)x;
        } else {
            uint32_t x;
            if (!pst_r_u32(r, &x)) return false;
            if constexpr (std::is_enum_v<T>) {
                if (x > enum_last(T{})) {
                    *out_of_range = name;
                    return false;
                }
            }
            v = (T)x;
        }
        return true;
    }
};

GpuSnap gather() {
    GpuSnap s{};
    s.r = g_gpu;
    s.i = g_gp0;
    s.d24_upload_x1 = s_d24_upload_x1;
    s.d24_present_hold = s_d24_present_hold;
    s.d24_prev_disp_h = s_d24_prev_disp_h;
    return s;
}

// A transfer position that the intake can be left at: inside the rectangle,
// or just past its last row once it is complete.
bool position_ok(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t col, uint32_t row) {
    if (x >= GPU_VRAM_WIDTH || y >= GPU_VRAM_HEIGHT || w > GPU_VRAM_WIDTH || h > GPU_VRAM_HEIGHT) return false;
    if (w == 0 || h == 0) return col == 0 && row == 0;
    return col < w && (row < h || (row == h && col == 0));
}

// Values that no run of this GPU produces; null when the body is plausible.
const char* implausible(const GpuSnap& s) {
    const GpuRegisters& r = s.r;
    const GpuIntake& i = s.i;
    const uint32_t collected = (uint32_t)i.gp0_words_collected, needed = (uint32_t)i.gp0_words_needed;
    if (collected > 16 || needed > 16 || collected > needed) return "gp0_words_collected";
    // While a packet is gathered the next word lands at gp0_cmd_buf[collected].
    if (i.gp0_state == GP0_COLLECTING && collected >= needed) return "gp0_words_collected";
    if (!position_ok(i.vram_write_x, i.vram_write_y, i.vram_write_w, i.vram_write_h, i.vram_write_col,
                     i.vram_write_row))
        return "vram_write position";
    if (i.vram_write_remaining > ((uint32_t)i.vram_write_w * i.vram_write_h + 1) / 2) return "vram_write_remaining";
    if (!position_ok(i.vram_read_x, i.vram_read_y, i.vram_read_w, i.vram_read_h, i.vram_read_col, i.vram_read_row))
        return "vram_read position";
    const uint32_t flags[] = {r.texpage_y,          r.dither_enabled,   r.draw_to_display, r.texture_disable,
                              r.set_mask_bit,       r.check_mask_bit,   r.interlace_field, r.reverse_flag,
                              r.hres2,              r.vres,             r.video_mode,      r.display_depth,
                              r.vertical_interlace, r.display_disabled, r.irq1_flag,       r.lcf,
                              (uint32_t)i.polyline_semi_trans,          (uint32_t)i.vram_read_active};
    for (uint32_t f : flags)
        if (f > 1) return "one-bit flag";
    if (r.dma_direction > 3) return "dma_direction";
    if (r.hres1 > 3) return "hres1";
    return nullptr;
}

const char* s_last_refusal = "";

}  // namespace

extern "C" int gpu_snap_emit(PstW* w) {
    GpuSnap s = gather();
    return visit(s, Writer{w}) ? 1 : 0;
}

extern "C" uint32_t gpu_snapshot_bytes(void) {
    PstW w;
    pst_w_init(&w, nullptr, 0);
    gpu_snap_emit(&w);
    return (uint32_t)w.written;
}

extern "C" uint32_t gpu_snapshot_write_checked(uint8_t* p, uint32_t cap) {
    if (!p) return 0;
    PstW w;
    pst_w_init(&w, p, cap);
    gpu_snap_emit(&w);
    return (uint32_t)w.written;
}

extern "C" void gpu_snapshot_write(uint8_t* p) { gpu_snapshot_write_checked(p, gpu_snapshot_bytes()); }

extern "C" int gpu_snapshot_read(const uint8_t* p, uint32_t len) {
    if (!p) {
        s_last_refusal = "no body";
        return 0;
    }
    if (len != gpu_snapshot_bytes()) {
        s_last_refusal = "wrong length";
        return 0;
    }
    GpuSnap s{};
    PstR r;
    pst_r_init(&r, p, len);
    const char* out_of_range = nullptr;
    if (!visit(s, Reader{&r, &out_of_range}) || r.p != r.end) {
        s_last_refusal = out_of_range ? out_of_range : "wrong length";
        return 0;
    }
    if (const char* why = implausible(s)) {
        s_last_refusal = why;
        return 0;
    }

    // Fields the body does not carry (the rectangle flips) restart at 0.
    g_gpu = s.r;
    g_gp0 = s.i;
    s_d24_upload_x1 = s.d24_upload_x1;
    s_d24_present_hold = s.d24_present_hold;
    s_d24_prev_disp_h = s.d24_prev_disp_h;

    gpu_ws::hud_tags_clear_used();
    gr_set_draw_area((int)g_gpu.draw_area_left, (int)g_gpu.draw_area_top, (int)g_gpu.draw_area_right,
                     (int)g_gpu.draw_area_bottom);
    // The rest of the drawing environment too, so that a state loaded into a
    // freshly started process does not draw with the back end's reset values
    // until the guest sends GP0(E2h), GP0(E5h) and GP0(E6h) again.
    gr_set_mask_bits((int)g_gpu.set_mask_bit, (int)g_gpu.check_mask_bit);
    gr_set_texture_window(g_gpu.texture_window_value);
    gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
    // A polyline's later segments draw without their command word.
    if (g_gp0.gp0_state == GP0_POLYLINE_MONO || g_gp0.gp0_state == GP0_POLYLINE_SHADED)
        gr_set_semi_transparency(g_gp0.polyline_semi_trans, (int)g_gpu.semi_transparency);
    gpu_ws::nw_sync_target();
    s_last_refusal = "";
    return 1;
}

extern "C" const char* gpu_snapshot_last_refusal(void) { return s_last_refusal; }

extern "C" uint32_t gpu_cosim_snapshot_bytes(void) { return gpu_snapshot_bytes(); }
extern "C" void gpu_cosim_snapshot_write(uint8_t* p) { gpu_snapshot_write(p); }

extern "C" void gpu_cosim_dump(char* out, int cap) {
    if (!out || cap <= 0) return;
    GpuSnap s = gather();
    int pos = 0;
    bool failed = false;
    // Appends one item; false once the text is full.
    auto append = [&](const char* fmt, auto a, auto b) {
        if (cap - pos < 2) return false;
        const int n = std::snprintf(out + pos, (size_t)(cap - pos), fmt, a, b);
        if (n < 0) {
            failed = true;
            return false;
        }
        if (n >= cap - pos) {
            pos = cap - 1;
            return false;
        }
        pos += n;
        return true;
    };
    visit(s, [&](const char* name, const auto& v) -> bool {
        using T = std::remove_cv_t<std::remove_reference_t<decltype(v)>>;
        if (!name) return false;  // the 24-bit span fields are not part of the text
        if constexpr (std::is_array_v<T>) {
            for (int k = 0; k < 16; k++)
                if (!append(" gp0_cmd_buf%d %08x", k, (unsigned)v[k])) return false;
            return true;
        } else {
            return append(" %s %llx", name, (unsigned long long)as_u32(v));
        }
    });
    if (failed) out[0] = 0;
}
