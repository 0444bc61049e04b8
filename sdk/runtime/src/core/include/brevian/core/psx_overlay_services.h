/* What the machine core asks of the native overlay loader, through a table
 * the loader fills at start-up (brevian_overlay registers before main runs).
 * With nothing registered the core behaves as a program without overlays:
 * nothing is native, no write concerns a loaded body, no fingerprint is
 * logged, no shadow check is in flight. Every call goes through one of the
 * inline callers below: a null check, then the call. Emulation thread. */
#ifndef PSX_OVERLAY_SERVICES_H
#define PSX_OVERLAY_SERVICES_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreOverlayServices {
    /* Runs native overlay code for addr when a validated library provides it;
     * nonzero when it ran (cpu->pc then holds the continuation). */
    int (*dispatch)(CPUState* cpu, uint32_t addr);
    /* Calls a native overlay function for addr when one exists; nonzero when
     * it ran (cpu->pc is then 0 for a normal return, else where to
     * continue). */
    int (*call_native)(CPUState* cpu, uint32_t addr);
    /* 1 when phys is an exact entry of a cached native body. */
    int (*is_candidate)(uint32_t phys);
    /* A code page was written / a write of size bytes at phys may have hit a
     * loaded native body / RAM was restored. */
    void (*note_code_write)(void);
    void (*active_write_check)(uint32_t phys, uint32_t size);
    void (*resync_validation_after_restore)(void);
    /* Register fingerprint logging around interpreted entries. */
    int (*fp_enabled)(void);
    void (*regs_snap)(uint32_t* out, const CPUState* cpu);
    void (*fp_log)(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native);
    /* The shadow check around a native body: an exception handler or the
     * scheduler left the body (to the setjmp epoch given), and whether a
     * thread switch must wait for the body to finish (nonzero: do not
     * switch now). */
    void (*shadow_escape_fixup)(uint64_t target_epoch);
    void (*shadow_scheduler_escape_fixup)(void);
    int (*shadow_native_thread_switch_bail)(void);
} CoreOverlayServices;

extern CoreOverlayServices g_core_overlay;

/* The loader's entry map (one bit per RAM word) once it is active, null
 * before: the loader sets it, and a hot path tests a transfer's target
 * inline (core_overlay_is_candidate_inline, the same answer as
 * core_overlay_is_candidate). */
extern const uint32_t* g_overlay_entry_bits;
static inline int core_overlay_is_candidate_inline(uint32_t phys) {
    const uint32_t* const bits = g_overlay_entry_bits;
    return bits && phys < 0x200000u && (phys & 3u) == 0 && ((bits[phys >> 7] >> ((phys >> 2) & 31)) & 1u);
}

static inline int core_overlay_dispatch(CPUState* cpu, uint32_t addr) {
    int (*const f)(CPUState*, uint32_t) = g_core_overlay.dispatch;
    return f ? f(cpu, addr) : 0;
}
static inline int core_overlay_call_native(CPUState* cpu, uint32_t addr) {
    int (*const f)(CPUState*, uint32_t) = g_core_overlay.call_native;
    return f ? f(cpu, addr) : 0;
}
static inline int core_overlay_is_candidate(uint32_t phys) {
    int (*const f)(uint32_t) = g_core_overlay.is_candidate;
    return f ? f(phys) : 0;
}
static inline void core_overlay_note_code_write(void) {
    void (*const f)(void) = g_core_overlay.note_code_write;
    if (f) f();
}
static inline void core_overlay_active_write_check(uint32_t phys, uint32_t size) {
    void (*const f)(uint32_t, uint32_t) = g_core_overlay.active_write_check;
    if (f) f(phys, size);
}
static inline void core_overlay_resync_validation_after_restore(void) {
    void (*const f)(void) = g_core_overlay.resync_validation_after_restore;
    if (f) f();
}
static inline int core_overlay_fp_enabled(void) {
    int (*const f)(void) = g_core_overlay.fp_enabled;
    return f ? f() : 0;
}
static inline void core_overlay_regs_snap(uint32_t* out, const CPUState* cpu) {
    void (*const f)(uint32_t*, const CPUState*) = g_core_overlay.regs_snap;
    if (f) f(out, cpu);
}
static inline void core_overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native) {
    void (*const f)(uint32_t, const uint32_t*, const CPUState*, int) = g_core_overlay.fp_log;
    if (f) f(addr, in_regs, cpu, native);
}
static inline void core_overlay_shadow_escape_fixup(uint64_t target_epoch) {
    void (*const f)(uint64_t) = g_core_overlay.shadow_escape_fixup;
    if (f) f(target_epoch);
}
static inline void core_overlay_shadow_scheduler_escape_fixup(void) {
    void (*const f)(void) = g_core_overlay.shadow_scheduler_escape_fixup;
    if (f) f();
}
static inline int core_overlay_shadow_native_thread_switch_bail(void) {
    int (*const f)(void) = g_core_overlay.shadow_native_thread_switch_bail;
    return f ? f() : 0;
}

#ifdef __cplusplus
}
#endif

#endif
