/* The native overlay loader: start-up, library loading and publication,
 * what the core asks of it (registered into brevian/core/
 * psx_overlay_services.h at start-up), and the getters the tools and the
 * debug server read beyond those in brevian/overlay/overlay_diag.h. Main
 * thread unless said otherwise. */
#ifndef BREVIAN_OVERLAY_LOADER_H
#define BREVIAN_OVERLAY_LOADER_H

#include <stdint.h>
#include <stdio.h>

#include "brevian/core/cpu_state.h"
#include "brevian/overlay/overlay_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the core calls through its overlay table: runs native overlay code
 * for addr when a validated library provides it, nonzero when it ran
 * (cpu->pc then holds the continuation); calls a native overlay function for
 * addr when one exists, nonzero when it ran (cpu->pc is then 0 for a normal
 * return, else where to continue); 1 when phys is an exact entry of a cached
 * native body. */
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr);
int overlay_loader_call_native(CPUState* cpu, uint32_t addr);
int overlay_loader_is_candidate(uint32_t phys);
/* A code page was written / a write of size bytes at phys may have hit a
 * loaded native body / RAM was restored. */
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
/* Register fingerprint logging around interpreted entries. */
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t* out, const CPUState* cpu);
void overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native);
/* The shadow check: an exception handler or the scheduler left a native body
 * (to the setjmp epoch given); nonzero when a thread switch must wait for
 * the body to finish. */
void overlay_loader_shadow_escape_fixup(uint64_t target_epoch);
void overlay_loader_shadow_scheduler_escape_fixup(void);
int overlay_loader_shadow_native_thread_switch_bail(void);
/* Fills the core's overlay table, the DMA controller's capture hooks and the
 * code provider (run before main in every program that links the loader). */
void brevian_overlay_register(void);

/* Scans the cache C/<game_id>/{gcc,tcc}/<arch>/<tag>, loads the BIOS-resident
 * libraries, reads the PSX_ switches and activates the loader. Called once,
 * before the guest runs. */
void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash);
/* The architecture folder name of this host. */
const char* overlay_loader_arch_abi(void);
/* 1 when an indexed library with this region start and content CRC has all
 * its functions matching guest RAM now. */
int overlay_loader_has_cached_crc(uint32_t region_start, uint32_t crc);
/* Accepted and ignored. */
void overlay_loader_check_cache(uint32_t load_addr, uint32_t size, const uint8_t* bytes);

/* Loads one library by path: candidates registered (>0), 0 when nothing was
 * registered, -1 for a duplicate of an already loaded pair. */
int overlay_loader_load_library(const char* path);

/* Publication: prepare off the main thread, commit on it (consumes the
 * image), or discard. */
typedef struct OverlayPreparedImage OverlayPreparedImage;
OverlayPreparedImage* overlay_loader_prepare_published(const char* dll_path);
int overlay_loader_commit_published(OverlayPreparedImage* image);
void overlay_loader_discard_prepared(OverlayPreparedImage* image);
int overlay_loader_load_frozen(void);

/* Getters. */
uint32_t overlay_loader_native_inprogress(void);
int overlay_loader_get_native_exec(void);
int overlay_loader_candidate_count(void);
int overlay_loader_cache_index_count(void);
uint64_t overlay_loader_gen_fastpath(void);
uint32_t overlay_loader_range_link_count(void);
int overlay_loader_range_index_overflow(void);
uint32_t overlay_loader_lazy_manifest_count(void);
int overlay_loader_lazy_manifest_overflow(void);
uint64_t overlay_loader_candidate_overflow(void);
uint64_t overlay_loader_pair_aliases(void);
int overlay_loader_call_unit_depth(void);
uint32_t overlay_loader_blacklisted_count(void);
void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count);
void overlay_loader_get_irq_settings(int* mode, uint32_t* ratelimit, uint64_t* suppressed);
/* What the present diagnostics read each frame. The skips of native code's
 * interrupt checks: in a call unit, suppressed, nothing pending, masked by
 * the status register, not deliverable; and the checks entered. */
void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter);
/* Libraries loaded, invalidations, exports without a manifest function,
 * native and interpreted dispatches, stale blocks, revalidations. */
void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* revalidations);
/* The native entry called most since the last call (counts then reset). */
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls);
void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_divergence_pc);
void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us);
/* The rank limit (0xFFFFFFFF none); the next rank restarts at 1. */
void overlay_loader_set_rank_limit(uint32_t limit);
void overlay_loader_get_shadow_counts(uint64_t* skipped_device, uint64_t* interior_gated, uint64_t* escapes);
/* The last-message text and one line per indexed library ("  [i] name
 * (region=..., functions=...)") after the header line. */
void overlay_loader_print_inventory(FILE* out);
/* The table handed to every library. */
const OverlayCallbacks* overlay_loader_callbacks(void);
/* Forgets every library, candidate and counter (tests). */
void overlay_loader_reset_for_tests(void);
/* The warm thread's delay after start-up, 5,000 ms unless a test sets it. */
void overlay_loader_set_warm_delay_for_tests(uint32_t ms);

#ifdef __cplusplus
}
#endif

#endif
