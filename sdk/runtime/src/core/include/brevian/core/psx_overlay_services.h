/* What the machine core calls in the native overlay loader. */
#ifndef PSX_OVERLAY_SERVICES_H
#define PSX_OVERLAY_SERVICES_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs native overlay code for addr when a validated library provides it;
 * nonzero when it ran (cpu->pc then holds the continuation). */
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr);
/* Calls a native overlay function for addr when one exists; nonzero when it
 * ran (cpu->pc is then 0 for a normal return, else where to continue). */
int overlay_loader_call_native(CPUState* cpu, uint32_t addr);
/* 1 when phys is an exact entry of a cached native body. */
int overlay_loader_is_candidate(uint32_t phys);
/* The loader's entry map (one bit per RAM word) once it is active, null
 * before: the loader sets it, and a hot path tests a transfer's target
 * inline (overlay_loader_is_candidate_inline, the same answer). */
extern const uint32_t* g_overlay_entry_bits;
static inline int overlay_loader_is_candidate_inline(uint32_t phys) {
    const uint32_t* const bits = g_overlay_entry_bits;
    return bits && phys < 0x200000u && (phys & 3u) == 0 && ((bits[phys >> 7] >> ((phys >> 2) & 31)) & 1u);
}
/* A code page was written / a write of size bytes at phys may have hit a
 * loaded native body / RAM was restored. */
void overlay_loader_note_code_write(void);
void overlay_loader_active_write_check(uint32_t phys, uint32_t size);
void overlay_loader_resync_validation_after_restore(void);
/* Register fingerprint logging around interpreted entries. */
int overlay_fp_enabled(void);
void overlay_regs_snap(uint32_t* out, const CPUState* cpu);
void overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native);

#ifdef __cplusplus
}
#endif

#endif
