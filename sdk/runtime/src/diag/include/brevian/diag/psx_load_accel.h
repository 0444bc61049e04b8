/* Load acceleration: the game's vertical-blank counter query run natively,
 * with the same guest-visible effects and cycle charges as its routine, and
 * (while a CD load is in progress, at registered call sites) guest time
 * advanced straight to the next device event first. */
#ifndef PSX_LOAD_ACCEL_H
#define PSX_LOAD_ACCEL_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_vsync_query_hle_configure(uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                                   uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
/* Called before guest code calls dispatch_addr: 1 when the call was
 * completed (cpu->pc holds the return address), 0 to run the routine. */
int psx_vsync_query_hle_try(CPUState* cpu, uint32_t dispatch_addr);
int psx_vsync_query_hle_enter(CPUState* cpu, uint32_t func, uint32_t counter_addr, uint32_t gpustat_ptr_addr,
                              uint32_t timer1_ptr_addr, uint32_t timer1_cache_addr);
void psx_vsync_query_hle_set_enabled(int on);
void psx_vsync_query_hle_set_horizon_enabled(int on);
void psx_vsync_query_hle_set_extra_horizon_enabled(int on);
void psx_vsync_query_hle_set_horizon_any(int on);
/* 0, duplicates and a 49th site are ignored. */
void psx_vsync_query_hle_add_event_horizon_site(uint32_t return_pc);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t return_pc);
/* Statistics as JSON members (no braces). */
void psx_vsync_query_hle_stats_json(char* buf, int cap);
/* Skips over both site lists (pointers optional). */
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);

/* Where the CD-ROM and device questions are answered; tests replace them
 * (null restores the real one). */
typedef struct VsyncQueryHleSources {
    int (*cdrom_load_in_progress)(void);
    uint32_t (*cdrom_cycles_to_irq)(uint32_t i_mask);
    uint32_t (*cycles_to_next_event)(void);
} VsyncQueryHleSources;
void psx_vsync_query_hle_set_sources_for_tests(const VsyncQueryHleSources* sources);
/* Settings, sites and statistics back to their start values (tests only). */
void psx_vsync_query_hle_reset_for_tests(void);

typedef struct VsyncQueryHleStats {
    uint64_t calls, handled, fallback_mode, fallback_diagnostic, fallback_layout;
    uint64_t horizon_hits, horizon_cycles, extra_horizon_hits, extra_horizon_cycles;
} VsyncQueryHleStats;
VsyncQueryHleStats psx_vsync_query_hle_stats(void);

#ifdef __cplusplus
}
#endif

#endif
