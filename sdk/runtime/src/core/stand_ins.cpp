// Temporary stand-ins for neighbours of the bus that do not exist yet.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped and diagnostic hooks record nothing.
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

// ---- stand-in: widescreen backdrop classification ----
// No primitive is classified as backdrop until the widescreen engine exists.
extern "C" int psx_ws_prim_in_backdrop(void) { return 0; }

// ---- stand-in: hardware renderers' backdrop-stretch switches ----
extern "C" {
int g_ws_bd_stretch_on = 1;
int g_ws_bd_stretch_pct = 0;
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
