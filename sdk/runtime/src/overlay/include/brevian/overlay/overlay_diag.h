/* What the native overlay loader, its capture and the live overlay compiler
 * tell the debug commands, and the switches those commands set. Emulation
 * thread; C-compatible. */
#ifndef BREVIAN_OVERLAY_DIAG_H
#define BREVIAN_OVERLAY_DIAG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The overlay loader's status as the report shows it. */
typedef struct OverlayLoaderCrashStatus {
    uint32_t inprogress;
    int load_freeze, resimulating, active, valid_count, registered, regions_checked;
    uint32_t last_crc;
    int last_file_found;
    uint32_t loads, invalidations, revalidations;
    uint64_t stale_blocked, disp_native, disp_interp;
} OverlayLoaderCrashStatus;
/* The status into out, for the crash report. */
void overlay_loader_crash_status(OverlayLoaderCrashStatus* out);
/* Holds loads off while the rollback self-check's window is open; forgets
 * the lazy misses after it reloads its snapshot. */
void overlay_loader_set_load_freeze(int on);
void overlay_loader_clear_lazy_miss(void);

typedef struct OverlayLoaderDiag {
    /* status */
    int active, registered, regions_checked, file_found;
    uint32_t last_crc;
    char cache_dir[512];
    char game_id[64];
    uint32_t checked[8]; /* the first regions_checked (at most 8) region CRCs */
    /* counters */
    uint32_t regions, loads, invalidations, revalidations, unregistered_funcs;
    uint64_t dispatch_native, dispatch_interp_fallback, stale_blocked;
    uint32_t last_write_pc, last_write_addr, last_write_size;
    /* reload diagnostics */
    int r0_valid;
    uint32_t r0_writes_since_invalid, r0_fn_lo, r0_fn_hi, r0_crc_live;
    uint32_t reval_attempts, reval_crc_miss, last_reval_crc;
    uint64_t gen_fastpath, range_links, range_index_overflow, lazy_manifests, lazy_manifest_overflow,
        candidate_overflow, pair_aliases;
} OverlayLoaderDiag;

void overlay_loader_get_diag(OverlayLoaderDiag* out);
const char* overlay_loader_last_msg(void);
/* Native functions now valid against guest RAM. */
int overlay_loader_registered_count(void);
/* The native entry running now, 0 when none. */
uint32_t overlay_loader_get_inprogress(void);
/* The loader's JSON dumps, written into out (always terminated); each
 * returns the length written. */
int overlay_loader_dump_candidates(char* out, int cap);
int overlay_loader_dump_candidates_at(uint32_t pc, char* out, int cap);
int overlay_loader_dump_lazy_at(uint32_t pc, char* out, int cap);
int overlay_loader_dump_native_ring(char* out, int cap);
int overlay_loader_dump_shadow(char* out, int cap);
int overlay_loader_dump_shadow_detail(char* out, int cap);
/* Entries written to path, or -1 when the file could not be created. */
int overlay_loader_write_fp_file(const char* path);
/* The same JSON in *text (malloc'd, *len bytes, the caller frees it);
 * returns the entries, or -1 when out of memory. */
int overlay_loader_fp_text(char** text, size_t* len);
void overlay_loader_rescan(void);
void overlay_loader_set_native_exec(int on);
void overlay_loader_native_block_clear(void);
/* The new count, the same count when phys is listed, -1 when full. */
int overlay_loader_native_block_add(uint32_t phys);
/* Up to max blocked addresses into out; returns how many are held. */
int overlay_loader_native_block_list(uint32_t* out, int max);
uint64_t overlay_loader_native_block_hits(void);
typedef struct OverlayCpsProbe {
    uint32_t pc, count, chosen_addr;
    int ci, chosen_nranges, cands_in_range, crc_matched, outcome;
} OverlayCpsProbe;
void overlay_loader_cps_probe_set(uint32_t pc);
void overlay_loader_cps_probe_get(OverlayCpsProbe* out);
void overlay_loader_set_diff_mode(int on);
void overlay_loader_set_irq_suppress(int on, int rate_limit);
uint64_t overlay_loader_get_irq_suppress(void);
extern long g_overlay_image_warm_loaded, g_overlay_image_warm_pending;

/* The autocapture (brevian_overlay) and the live compiler. */
typedef struct OverlayAutocaptureGates {
    int capture_active, write_state, write_job_pending, write_job_attempts, provider_pending, provider_attempts;
} OverlayAutocaptureGates;
void overlay_autocapture_get_futility(uint32_t* futile_skips, uint32_t* backoff_mult, uint64_t* last_pressure);
uint64_t overlay_autocapture_last_insns_delta(void);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
void overlay_autocapture_get_gates(OverlayAutocaptureGates* out);
/* The compiler's status object ("{...}") into out; its formatted length.
 * The degraded reason, null when none was recorded. */
int autocompile_status_json(char* out, int cap);
const char* autocompile_degraded_reason(void);

#ifdef __cplusplus
}
#endif

#endif
