// Temporary stand-ins for neighbours of the bus that do not exist yet.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped and diagnostic hooks record nothing.
#include <cstring>

#include "cpu_state.h"
#include "psx_devices.h"
#include "psx_diag_hooks.h"
#include "psx_bios_backend.h"
#include "psx_overlay_services.h"
#include "psx_memory.h"
#include "gpu.h"

// ---- stand-in: controller and memory-card port ----
extern "C" uint32_t sio_read(uint32_t) { return 0; }
extern "C" void sio_write(uint32_t, uint32_t) {}
extern "C" void sio_tick(int) {}
extern "C" int sio_card_should_hold_imask_bit7(void) { return 0; }
extern "C" void sio_card_handoff_on_imask(uint32_t, uint32_t) {}
extern "C" void sio_kestrin_card_unstick_pump(void) {}
extern "C" int sio_hold_present_for_card(void) { return 0; }

// ---- stand-in: CD-ROM controller ----
extern "C" uint32_t cdrom_read(uint32_t) { return 0; }
extern "C" void cdrom_write(uint32_t, uint32_t) {}

// ---- stand-in: MDEC ----
extern "C" uint32_t mdec_read(uint32_t) { return 0; }
extern "C" void mdec_write(uint32_t, uint32_t) {}

// ---- stand-in: SPU ----
extern "C" uint32_t spu_read(uint32_t) { return 0; }
extern "C" void spu_write(uint32_t, uint32_t) {}

// ---- stand-in: DMA controller ----
int g_dma_exec_depth;
int g_dma_cur_ch = -1;
uint32_t g_dma_cur_madr;
uint32_t g_dma_cur_bcr;
uint32_t g_dma_initiator_pc;
extern "C" uint32_t dma_read(uint32_t) { return 0; }
extern "C" void dma_write(uint32_t, uint32_t) {}
extern "C" void dma_write_masked(uint32_t, uint32_t, uint32_t) {}

// ---- stand-in: root counters ----
extern "C" uint32_t timers_read(uint32_t) { return 0; }
extern "C" void timers_write(uint32_t, uint32_t) {}

// ---- stand-in: interrupt controller, exceptions and device service ----
extern "C" void psx_irq_refresh_cause_ip2(void) {}
extern "C" int psx_get_in_exception(void) { return 0; }
extern "C" void psx_devices_mmio_sync(void) {}
// Raises the line in I_STAT; CAUSE and the device trace come with the real
// controller.
extern "C" void psx_irq_raise(uint32_t bit, uint32_t) { g_i_stat |= 1u << (bit & 31); }
extern "C" uint32_t psx_compiled_irq_resume_pc(void) { return 0; }
extern "C" uint32_t psx_last_irq_check_pc(void) { return 0; }

// ---- stand-in: instrumentation and debug-server traces ----
uint32_t g_debug_current_func_addr;
uint32_t g_debug_last_store_pc;
CPUState* debug_cpu_ptr;
extern "C" uint64_t debug_server_frame_count(void) { return 0; }
extern "C" int debug_server_read_watch_active(void) { return 0; }
extern "C" void debug_server_trace_ram_read_watch(uint32_t, uint32_t) {}
extern "C" void debug_server_trace_write_check(uint32_t, uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_write(uint32_t, uint32_t, uint8_t) {}
extern "C" void debug_server_trace_mmio_read(uint32_t, uint32_t, uint8_t) {}
extern "C" void parity_trace_note_write(uint32_t, uint32_t, uint32_t) {}
extern "C" int card_data_writes_check(uint32_t, uint32_t, uint8_t) { return 0; }

// ---- stand-in: load/store verifier and data shards ----
int g_ls_mode;
int g_ls_suppress_record;
extern "C" uint32_t ls_read_hook(uint32_t, int, uint32_t real_val) { return real_val; }
extern "C" void ls_write_hook(uint32_t, int, uint32_t) {}
int g_ds_recording;
extern "C" void ds_note_read(uint32_t, int) {}
extern "C" void ds_note_write(uint32_t, int) {}
extern "C" void ds_note_dma_write(uint32_t, int) {}

// ---- stand-in: overlay loader ----
void (*g_overlay_flush_pending_cycles)(void);
extern "C" int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_is_candidate(uint32_t) { return 0; }
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" int overlay_fp_enabled(void) { return 0; }
extern "C" void overlay_regs_snap(uint32_t*, const CPUState*) {}
extern "C" void overlay_fp_log(uint32_t, const uint32_t*, const CPUState*, int) {}

// ---- stand-in: active BIOS backend ----
const PsxBiosBackend* psx_bios_active;
PsxBiosImageInfo psx_bios_image;
const PsxKernelBody* psx_bios_kernel_bodies;
uint32_t psx_bios_kernel_body_count;
extern "C" int psx_bios_activate(const PsxBiosBackend* b) {
    if (!b || !b->image) return 0;
    psx_bios_active = b;
    psx_bios_image = *b->image;
    psx_bios_kernel_bodies = b->kernel_bodies;
    psx_bios_kernel_body_count = b->kernel_body_count;
    return 1;
}

// ---- stand-in: function trace (game start) ----
extern "C" int fntrace_is_game_started(void) { return 0; }

// ---- stand-in: hardware renderers (no OpenGL or Vulkan table yet) ----
extern "C" const GpuRenderBackend* gl_backend_get(void) { return nullptr; }
extern "C" const GpuRenderBackend* vk_backend_get(void) { return nullptr; }

// ---- stand-in: software rasteriser ----
// Keeps VRAM access, fills, copies and the 1x picture conversion working so
// the GPU core can be driven; primitives draw nothing until the rasteriser
// exists.
static uint16_t* s_sw_stand_in_vram;
static int s_sw_stand_in_area[4];
static uint16_t* sw_stand_in_px(int x, int y) { return &s_sw_stand_in_vram[(y & 511) * 1024 + (x & 1023)]; }
extern "C" {
void sw_renderer_init(uint16_t* vram) {
    s_sw_stand_in_vram = vram;
    std::memset(s_sw_stand_in_area, 0, sizeof s_sw_stand_in_area);
}
void sw_renderer_set_scale(int) {}
int sw_renderer_scale(void) { return 1; }
void sw_set_texture_filter(int) {}
int sw_texture_filter(void) { return 0; }
void sw_set_semi_transparency(int, int) {}
void sw_set_mask_bits(int, int) {}
void sw_set_texture_window(uint32_t) {}
void sw_set_color_modulation(int, int, int, int) {}
void sw_set_precise_triangle(int, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
void sw_set_perspective_triangle(int, float, float, float) {}
void sw_fill_rect(int x, int y, int w, int h, uint16_t c) {
    for (int r = 0; r < h; r++)
        for (int i = 0; i < w; i++) *sw_stand_in_px(x + i, y + r) = c;
}
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    for (int r = 0; r < h; r++)
        for (int i = 0; i < w; i++) *sw_stand_in_px(dx + i, dy + r) = *sw_stand_in_px(sx + i, sy + r);
}
void sw_draw_flat_triangle(int, int, int, int, int, int, uint16_t) {}
void sw_draw_gouraud_triangle(int, int, uint16_t, int, int, uint16_t, int, int, uint16_t) {}
void sw_draw_textured_triangle(int, int, int, int, int, int, int, int, int, int, int, int, uint16_t, uint16_t,
                               uint16_t) {}
void sw_draw_shaded_textured_triangle(int, int, int, int, uint32_t, int, int, int, int, uint32_t, int, int, int, int,
                                      uint32_t, uint16_t, uint16_t, uint16_t, int) {}
void sw_draw_flat_rect(int, int, int, int, uint16_t) {}
void sw_draw_textured_rect(int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_textured_rect_scaled(int, int, int, int, int, int, int, int, uint16_t, uint16_t, uint16_t) {}
void sw_draw_line(int, int, int, int, uint16_t) {}
void sw_draw_shaded_line(int, int, uint16_t, int, int, uint16_t) {}
int sw_render_display(uint32_t* out, int pitch, int x, int y, int w, int h) {
    if (!out || w <= 0 || h <= 0) return 0;
    for (int r = 0; r < h; r++) {
        uint32_t* row = (uint32_t*)((char*)out + (size_t)r * (size_t)pitch);
        for (int i = 0; i < w; i++) {
            uint16_t p = *sw_stand_in_px(x + i, y + r);
            uint32_t r5 = p & 31, g5 = (p >> 5) & 31, b5 = (p >> 10) & 31;
            row[i] = 0xFF000000u | ((r5 << 3 | r5 >> 2) << 16) | ((g5 << 3 | g5 >> 2) << 8) | (b5 << 3 | b5 >> 2);
        }
    }
    return w * h;
}
int sw_render_display_hires(uint32_t* out, int pitch, int x, int y, int w, int h) {
    return sw_render_display(out, pitch, x, y, w, h);
}
void sw_vram_write(int x, int y, uint16_t pixel) { *sw_stand_in_px(x, y) = pixel; }
uint16_t sw_vram_read(int x, int y) { return *sw_stand_in_px(x, y); }
void sw_vram_transfer_in(int x, int y, int w, int h, const uint16_t* d) {
    for (int r = 0; r < h; r++)
        for (int i = 0; i < w; i++) *sw_stand_in_px(x + i, y + r) = *d++;
}
void sw_vram_transfer_out(int x, int y, int w, int h, uint16_t* d) {
    for (int r = 0; r < h; r++)
        for (int i = 0; i < w; i++) *d++ = *sw_stand_in_px(x + i, y + r);
}
void sw_set_draw_area(int x1, int y1, int x2, int y2) {
    s_sw_stand_in_area[0] = x1;
    s_sw_stand_in_area[1] = y1;
    s_sw_stand_in_area[2] = x2;
    s_sw_stand_in_area[3] = y2;
}
void sw_get_draw_area(int* x1, int* y1, int* x2, int* y2) {
    *x1 = s_sw_stand_in_area[0];
    *y1 = s_sw_stand_in_area[1];
    *x2 = s_sw_stand_in_area[2];
    *y2 = s_sw_stand_in_area[3];
}
void sw_set_draw_offset(int, int) {}
void sw_wide_configure(int, int) {}
void sw_wide_set_target(int) {}
void sw_wide_disable_target(void) {}
void sw_wide_clear(int, int, int, uint16_t) {}
void sw_wide_clear_margins(int, int, int, uint16_t, int) {}
int sw_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int sw_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
}

// ---- stand-in: event ring (diagnostics) ----
extern "C" void event_ring_record_aux(uint16_t, uint8_t, uint32_t) {}

// ---- stand-in: mod runtime and text translation ----
extern "C" void mod_runtime_on_vblank(void) {}
extern "C" void text_xlate_vram_upload(int, int, int, int) {}

// ---- stand-in: host netplay queries (no netplay in this program) ----
extern "C" int psx_netplay_active(void) { return 0; }
extern "C" uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }

// ---- stand-in: fallback interpreter execution phase ----
int g_exec_phase;

// ---- stand-in: screen-colour tables (raw colours only) ----
enum ScreenKind : int;
struct ColorSettings;
struct ColorLut;
extern "C" bool screen_kind_from_name(const char*, ScreenKind*) { return false; }
extern "C" ColorLut* color_lut_create(const ColorSettings*) { return nullptr; }
extern "C" void color_lut_destroy(ColorLut*) {}
extern "C" bool color_lut_is_passthrough(const ColorLut*) { return false; }
extern "C" void color_lut_map555(const ColorLut*, uint16_t, uint8_t* r, uint8_t* g, uint8_t* b) { *r = *g = *b = 0; }

// ---- stand-in: GPU diagnostic rings and counters ----
extern "C" {
void gpu_diag_note_gp0_word(void) {}
void gpu_diag_note_packet(const uint32_t*, int) {}
void gpu_diag_count_class(uint8_t) {}
void gpu_diag_note_polyline_start(uint32_t) {}
void gpu_diag_census_packet(const uint32_t*) {}
void gpu_diag_a0_begin(int, int, int, int) {}
void gpu_diag_a0_word(uint32_t) {}
void gpu_diag_c0_begin(int, int, int, int) {}
void gpu_diag_c0_read(uint32_t) {}
void gpu_diag_c0_done(void) {}
void gpu_diag_shaded_quad(const int32_t*, const int32_t*, const uint32_t*) {}
}

// ---- stand-in: widescreen engine, GTE geometry correction and PGXP ----
// The widescreen mode stays off: every transform leaves its coordinates
// alone, nothing is tagged, and no precise vertex or depth is known.
int ws_mode = 0;
int32_t ws_xnum = 1, ws_xden = 1;
uint32_t ws_anchor_addr = 0;
int ws_hud_sprt = 0;
int ws_clear_reveal = 0;
int ws_precise_nclip_cfg = 0;
extern "C" {
int32_t ws_disp_w(void) {
    GpuDisplayInfo di;
    gpu_get_display_info(&di);
    return di.width ? (int32_t)di.width : 320;
}
int gpu_ws_present_native_43(void) { return 0; }
int32_t draw_area_wide_x_margin(void) { return 0; }
int ws_local_viewport_layout(int32_t*, int32_t*, int32_t*, int32_t*) { return 0; }
void ws_bg_phase_note(uint32_t) {}
int psx_ws_prim_is_tagged(void) { return 0; }
void ws_note_polygon_overhang(int32_t, int32_t) {}
int ws_tagged_anchor(int32_t*) { return 0; }
int32_t ws_scale_about(int32_t x, int32_t) { return x; }
int32_t ws_scale_width(int32_t w) { return w; }
int ws_nw_explicit_hud_delta(int32_t* d) {
    *d = 0;
    return 0;
}
int32_t ws_nw_hud_shift(int32_t, int32_t) { return 0; }
void ws_nw_backdrop_stretch_quad(int32_t*, int32_t*) {}
void ws_auto_ui_transform_quad(int32_t*, int32_t*) {}
int ws_auto_ui_transform_rect(int32_t*, int32_t, int32_t*, int32_t) { return 0; }
void ws_expand_fullscreen_rect(int32_t*, int32_t, int32_t*, int32_t) {}
int32_t ws_sprt_fixed_transform(int32_t*, int32_t, int32_t) { return 0; }
void ws_clear_tagged_rect_reveal(int32_t, int32_t, int32_t, int32_t) {}
void ws_repeat_textured_rect_reveal(int32_t, int32_t, int32_t, int32_t, int, int, uint16_t, uint16_t, uint16_t) {}
void ws_nw_sync_target(void) {}
void ws_hud_tags_clear_used(void) {}
void ws_fmv_cache_invalidate(void) {}
int gte_geometry_correction_enabled(void) { return 0; }
int pgxp_get_precise_vertex(uint32_t, uint32_t, int int_x, int int_y, int32_t* x16, int32_t* y16, int16_t* sz) {
    *x16 = int_x * 65536;
    *y16 = int_y * 65536;
    if (sz) *sz = 0;
    return 0;
}
int gte_precision_load_word(uint32_t, uint32_t, int32_t*, int32_t*, uint16_t*) { return 0; }
void pgxp_set_enabled(int) {}
}
