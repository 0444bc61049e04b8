/* The code-coherence interpreter's one-shot watches and its call/return
 * recorder, armed by the debug commands and checked by the interpreter.
 * Plain globals, initially 0; emulation thread only. */
#ifndef PSX_INTERP_WATCH_H
#define PSX_INTERP_WATCH_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Block leaders in [lo, hi) have their instructions logged as well: the
 * instruction log's extra window (physical; empty when lo >= hi), beside the
 * fixed ones. */
extern uint32_t g_insn_gate_lo, g_insn_gate_hi;
/* 1 when an instruction at physical address phys may go into the
 * instruction log (a cheap superset: below 0x2000, in 0xE0000-0xEFFFF or in
 * the gate); dirty_ram_insn_log_record decides exactly. One branch for the
 * caller. */
static inline int dirty_ram_insn_log_wants(uint32_t phys) {
    return (int)((unsigned)(phys < 0x2000u) | (unsigned)((phys >> 16) == 0xEu) |
                 (unsigned)(phys - g_insn_gate_lo < g_insn_gate_hi - g_insn_gate_lo));
}
extern uint64_t g_dirty_ram_insn_log_seq;
/* 1 stops the interpreter's block and instruction logs. */
extern int g_insn_log_frozen;

/* Freeze after the nth dispatch to an overlay candidate at this physical
 * address (0 off). */
extern uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
/* The first time the next or executed pc equals this address the snapshot
 * is taken and the logs freeze. */
extern uint32_t g_insn_freeze_on_target;
extern int g_freeze_snap_valid;
extern uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];

/* The first interpreted instruction with pc in [lo, hi) that changes s3
 * (other than the excluded word) is captured and the logs freeze. */
extern uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
extern int g_s3_smear_valid;
extern uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;

/* The first interpreted instruction that makes ra equal the watched value
 * (when it was not already) is captured. */
extern uint32_t g_ra_load_watch;
extern int g_ra_load_snap_valid;
extern uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];

/* Calls made by interpreted code from a pc in [lo, hi), while lo < hi. */
typedef struct CallRetEnt {
    uint64_t cycle;
    uint32_t frame, pc, target, sp_b, ra_b, s0_b, s3_b;
    uint32_t path; /* 0 native overlay, 1 dispatched, 2 interpreted in place */
    uint32_t pc_a, ra_a, sp_a, s0_a, s3_a, v0_a;
    uint32_t bail_a, rfe_a, esc_a, in_exc_a;
    uint32_t dstatic, dblocks, dexc, last_func_a;
} CallRetEnt;
#define PSX_CALLRET_RING 64
extern uint32_t g_callret_lo, g_callret_hi;
extern uint64_t g_callret_seq;
extern CallRetEnt g_callret_ring[PSX_CALLRET_RING];
static inline int callret_armed(void) { return g_callret_lo < g_callret_hi; }

/* Interpreter side. interp_watch_step runs after each interpreted
 * instruction with the registers it saw before; the two call hooks bracket a
 * call (the returned pointer, possibly null, goes back to the end hook). */
void interp_watch_step(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc, uint32_t s3_before,
                       uint32_t ra_before);
CallRetEnt* interp_callret_begin(const CPUState* cpu, uint32_t pc, uint32_t target);
void interp_callret_end(CallRetEnt* e, const CPUState* cpu, uint32_t path);
void interp_watch_dispatch(uint32_t phys);
/* Any watch armed (kept up to date by interp_watch_rearm). */
extern int g_interp_watch_any;
void interp_watch_rearm(void);
void interp_watch_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
