// Temporary stand-ins for neighbours of the machine that do not exist yet,
// linked only by programs that lack the real part.
//
// Each block below is removed by the change that brings the real part; until
// then device registers read 0 (the I/O window's unmapped value), writes are
// dropped, devices schedule no events and diagnostic hooks record nothing.
#include <cstdio>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/core/psx_missing_parts.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_overlay_diag.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_traps.h"
#include "brevian/stand_ins/psx_host_missing_parts.h"
#include "brevian/spu/audio_trace.h"


// ---- stand-in: overlay loader's load freeze and lazy-miss state ----
// Until the overlay loader exists.
extern "C" void overlay_loader_set_load_freeze(int) {}
extern "C" void overlay_loader_clear_lazy_miss(void) {}

// ---- stand-in: overlay loader ----
// Until the overlay loader exists.
// No overlay load is ever in progress.
extern "C" uint32_t overlay_loader_get_inprogress(void) { return 0; }
int g_call_unit_depth;
int g_idle_note_suppress;
int g_psx_cps_mode;
// The native address the overlay loader is running (read by the phase sampler).
volatile uint32_t g_overlay_native_addr;
extern "C" int overlay_loader_dispatch(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_call_native(CPUState*, uint32_t) { return 0; }
extern "C" int overlay_loader_is_candidate(uint32_t) { return 0; }
extern "C" void overlay_loader_note_code_write(void) {}
extern "C" void overlay_loader_active_write_check(uint32_t, uint32_t) {}
extern "C" void overlay_loader_resync_validation_after_restore(void) {}
extern "C" int overlay_fp_enabled(void) { return 0; }
extern "C" void overlay_regs_snap(uint32_t*, const CPUState*) {}
extern "C" void overlay_fp_log(uint32_t, const uint32_t*, const CPUState*, int) {}
extern "C" void overlay_loader_shadow_escape_fixup(uint64_t) {
    if (g_overlay_flush_pending_cycles) {
        void (*f)(void) = g_overlay_flush_pending_cycles;
        g_overlay_flush_pending_cycles = nullptr;
        f();
    }
}
extern "C" void overlay_loader_shadow_scheduler_escape_fixup(void) {}
extern "C" int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
extern "C" int overlay_backend_resolve(const char*, int) { return 0; }
extern "C" int autocompile_configured(void) { return 0; }
extern "C" int autocompile_request(void) { return 0; }
extern "C" int autocompile_busy(void) { return 0; }
extern "C" void autocompile_poll_main(void) {}
// Overlay capture: nothing is recorded.
extern "C" void overlay_capture_before_dma(uint32_t, uint32_t) {}
extern "C" void overlay_capture_on_dma(uint32_t, uint32_t, const uint8_t*) {}
extern "C" void overlay_autocapture_tick(void) {}


// ---- stand-in: mod runtime and text translation ----
// Until the mod runtime and text translation exist.
extern "C" void mod_runtime_on_vblank(void) {}
extern "C" void text_xlate_vram_upload(int, int, int, int) {}
extern "C" void mod_runtime_on_dispatch(uint32_t) {}
extern "C" void text_xlate_on_dispatch(CPUState*, uint32_t) {}
extern "C" void psx_mod_function_entry(CPUState*, uint32_t) {}
// No mod plan: disc sectors are read unpatched.
extern "C" void mod_runtime_patch_disc_sector(uint32_t, int, uint8_t*, uint32_t) {}
// No executable patches to re-check after a state load.
extern "C" void mod_runtime_on_savestate_loaded(void) {}

// ---- stand-in: report readers of the overlay loader, live compiler and crossing probe ----
// Until the overlay loader, the live compiler and the crossing probe exist.
// Nothing loaded, nothing degraded, nothing profiled, nothing logged.
extern "C" const char* autocompile_degraded_reason(void) { return nullptr; }
extern "C" void overlay_loader_crash_status(OverlayLoaderCrashStatus* out) { *out = OverlayLoaderCrashStatus{}; }
extern "C" int dirty_ram_xprobe_json(char*, int) { return 0; }
extern "C" __attribute__((weak)) void dirty_ram_xprobe_arm(int, int, int) {}

// ---- stand-in: widescreen engine's profile setters ----
// Until the widescreen engine's profile setters exist.
uint32_t g_ws_anchor_addr;
int g_ws_hud_sprt;
int g_ws_native_wide = 1;

// ---- stand-in: mod runtime catalog, commit and plugins; text translation ----
// Until the mod runtime and text translation exist.
// No mods: the catalog opens empty, a commit succeeds and derives no disc.
extern "C" void text_xlate_init(const char*, const char*) {}
extern "C" void text_xlate_set_language(const char*) {}
extern "C" void mod_runtime_activate_plugins(void) {}
namespace BrevianV4 {
bool mod_runtime_initialize(const std::filesystem::path&, const std::string&, uint32_t, const std::filesystem::path&,
                            std::string*) {
    return true;
}
bool mod_runtime_commit(const std::filesystem::path&, std::string*) { return true; }
bool mod_runtime_clear_for_netplay(std::string*) { return true; }
const std::filesystem::path& mod_runtime_effective_disc_path() {
    static const std::filesystem::path s_none;
    return s_none;
}
}  // namespace BrevianV4

// Tests watch the stand-ins below through this.
void (*g_stand_in_call_hook)(const char*, long);
static void stand_in_call(const char* name, long arg) {
    if (g_stand_in_call_hook) g_stand_in_call_hook(name, arg);
}




// ---- stand-in: mod runtime disc patches; overlay capture and live compiler shutdown ----
// Until the mod runtime, overlay capture and the live compiler exist.
extern "C" void mod_runtime_enable_disc_patches(void) {}
extern "C" void autocompile_shutdown(void) {}
extern "C" void overlay_autocapture_shutdown(void) {}
extern "C" void overlay_capture_wait_pending(void) {}
extern "C" void overlay_capture_write_json(void) {}




// ---- stand-in: overlay loader's counters and the core's cycle-advance diagnostics ----
// Until the overlay loader and the cycle-advance diagnostics exist.
// Nothing loads or advances: every counter stays 0.
extern "C" void overlay_loader_get_ci_skip_diag(uint64_t* a, uint64_t* b, uint64_t* c, uint64_t* d, uint64_t* e, uint64_t* f) { *a = *b = *c = *d = *e = *f = 0; }
extern "C" void overlay_loader_get_counters(uint32_t* a, uint32_t* b, uint32_t* c, uint64_t* d, uint64_t* e, uint64_t* f, uint32_t* g) { *a = *b = *c = 0; *d = *e = *f = 0; *g = 0; }
extern "C" void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls) { *pc = 0; *calls = 0; }
extern "C" void overlay_loader_get_shadow_summary(uint64_t* a, uint64_t* b, uint32_t* c) { *a = *b = 0; *c = 0; }
extern "C" void overlay_loader_get_load_timing(uint64_t* a, uint64_t* b, uint64_t* c) { *a = *b = *c = 0; }
extern "C" void overlay_autocapture_get_status(int* a, uint32_t* b, uint64_t* c) { *a = 0; *b = 0; *c = 0; }
extern "C" int overlay_capture_count(void) { return 0; }
uint64_t g_plp_adv_calls, g_plp_adv_sum;
uint32_t g_plp_adv_max_chunk;


// ---- stand-in: overlay images for binaries without the host ----
// Until the overlay images are drawn outside the host.
// The on-screen display and the save-state menu define these where the host
// is linked; tools and tests built on the core alone draw no overlay.
extern "C" __attribute__((weak)) int host_osd_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" __attribute__((weak)) int host_osd_volume_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}
extern "C" __attribute__((weak)) void host_osd_present_done(void) {}
extern "C" __attribute__((weak)) int psx_savestate_menu_overlay_image(const uint32_t** px, int* w, int* h) {
    *px = nullptr;
    *w = *h = 0;
    return 0;
}

// ---- stand-in: GPU's status-poll vertical-blank workaround and display-offset statistics ----
// Until the GPU's status-poll workaround and display-offset statistics exist.
extern "C" {
uint64_t g_pollhack_vblank_count;
int32_t g_doff_min_last, g_doff_max_last;
uint32_t g_doff_cnt_last;
}
// ---- stand-in: overlay loader diagnostics and the live compiler's status ----
// Until the overlay loader's diagnostics and the live compiler exist.
// No loader is built: nothing is registered, every dump is empty, the
// fingerprint file is never created and the switches are remembered only.
namespace {
int s_ovl_stub_blocked_n;
uint32_t s_ovl_stub_blocked[64];
uint32_t s_ovl_stub_probe_pc;
int ovl_stub_text(char* out, int cap, const char* text) {
    if (!out || cap <= 0) return 0;
    const int n = std::snprintf(out, (size_t)cap, "%s", text);
    return n < cap ? n : cap - 1;
}
}  // namespace
long g_overlay_image_warm_loaded, g_overlay_image_warm_pending;
extern "C" void overlay_loader_get_diag(OverlayLoaderDiag* out) { *out = OverlayLoaderDiag{}; }
extern "C" const char* overlay_loader_last_msg(void) { return "overlay loader not built"; }
extern "C" int overlay_loader_dump_candidates(char* out, int cap) { return ovl_stub_text(out, cap, "[]"); }
extern "C" int overlay_loader_dump_candidates_at(uint32_t, char* out, int cap) { return ovl_stub_text(out, cap, "[]"); }
extern "C" int overlay_loader_dump_lazy_at(uint32_t, char* out, int cap) { return ovl_stub_text(out, cap, "[]"); }
extern "C" int overlay_loader_dump_native_ring(char* out, int cap) { return ovl_stub_text(out, cap, "[]"); }
extern "C" int overlay_loader_dump_shadow(char* out, int cap) { return ovl_stub_text(out, cap, "{}"); }
extern "C" int overlay_loader_dump_shadow_detail(char* out, int cap) { return ovl_stub_text(out, cap, "{}"); }
extern "C" int overlay_loader_write_fp_file(const char*) { return -1; }
extern "C" void overlay_loader_rescan(void) {}
extern "C" void overlay_loader_set_native_exec(int) {}
extern "C" void overlay_loader_native_block_clear(void) { s_ovl_stub_blocked_n = 0; }
extern "C" void overlay_loader_native_block_add(uint32_t phys) {
    if (s_ovl_stub_blocked_n < 64) s_ovl_stub_blocked[s_ovl_stub_blocked_n++] = phys;
}
extern "C" int overlay_loader_native_block_list(uint32_t* out, int max) {
    for (int i = 0; i < s_ovl_stub_blocked_n && i < max; i++) out[i] = s_ovl_stub_blocked[i];
    return s_ovl_stub_blocked_n;
}
extern "C" uint64_t overlay_loader_native_block_hits(void) { return 0; }
extern "C" void overlay_loader_cps_probe_set(uint32_t pc) { s_ovl_stub_probe_pc = pc; }
extern "C" void overlay_loader_cps_probe_get(OverlayCpsProbe* out) {
    *out = OverlayCpsProbe{};
    out->pc = s_ovl_stub_probe_pc;
}
extern "C" void overlay_loader_set_diff_mode(int) {}
extern "C" void overlay_loader_set_irq_suppress(int, int) {}
extern "C" uint64_t overlay_loader_get_irq_suppress(void) { return 0; }
extern "C" void overlay_autocapture_get_futility(uint32_t* a, uint32_t* b, uint64_t* c) { *a = *b = 0; *c = 0; }
extern "C" uint64_t overlay_autocapture_last_insns_delta(void) { return 0; }
extern "C" const char* overlay_autocapture_gate_name(void) { return "disabled"; }
extern "C" uint64_t overlay_autocapture_ms_since_sample(void) { return 0; }
extern "C" void overlay_autocapture_get_gates(OverlayAutocaptureGates* out) { *out = OverlayAutocaptureGates{}; }
extern "C" void autocompile_status_json(char* out, int cap) { ovl_stub_text(out, cap, "{\"configured\":0,\"busy\":0}"); }
