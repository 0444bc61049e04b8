/* Diagnostic hooks on the bus paths. Each returns after one flag test while
 * its feature is off. */
#ifndef PSX_DIAG_HOOKS_H
#define PSX_DIAG_HOOKS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_debug_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load/store verifier: 0 off, 1 recording, 2 replay. */
extern int g_ls_mode;
extern int g_ls_suppress_record;
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val);
void ls_write_hook(uint32_t addr, int size, uint32_t val);

/* Data-shard recording. */
extern int g_ds_recording;

/* Native overlay code's pending-cycle flush (null when unset). */
extern void (*g_overlay_flush_pending_cycles)(void);

/* Bus traces of the debug server. */
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc);

/* Control-flow hooks: the first statement of every generated body, every
 * block leader, every dispatch. */
void debug_server_log_call_entry(uint32_t func_addr);
void debug_server_cyc_observe(uint32_t block_leader_phys);
void debug_server_trace_dispatch(uint32_t func_addr);

/* What the block-leader hook can act on: this title's draw-order fixes (a
 * range of leader addresses), the cycle watch, the PC probes and the block
 * and function verifiers (ls_at_leader). Every part of debug_server_cyc_observe
 * that can act must be armed by one of these flags or lie in the range. */
#define PSX_DRAW_ORDER_LEADER_LO 0x69CC4u
#define PSX_DRAW_ORDER_LEADER_HI 0x6AD08u
extern int s_cyc_watch_armed;
extern int s_pc_probe_armed;
extern int s_lsf_active;
/* The block verifier's frame window is set (ls_set_window with hi > 0). */
extern int g_ls_window_on;
/* 0 when debug_server_cyc_observe(phys) can do nothing: no cycle watch, PC
 * probe, function-verifier run or block-verifier window armed, and phys
 * outside the draw-order fixes. The interpreter asks it before every
 * instruction's observation, generated code at every block leader. */
static inline int debug_server_cyc_observe_wanted(uint32_t phys) {
    return (s_cyc_watch_armed | s_pc_probe_armed | s_lsf_active | g_ls_window_on) != 0 ||
           (phys & 0x1FFFFFFFu) - PSX_DRAW_ORDER_LEADER_LO <= PSX_DRAW_ORDER_LEADER_HI - PSX_DRAW_ORDER_LEADER_LO;
}
/* Notes that one of the interpreter's per-instruction diagnostics may now be
 * armed. While the note is clear the interpreter runs instructions without
 * them, testing only the note between instructions; whatever arms one while
 * guest code runs calls this (every debug command, the cycle watch, the PC
 * probes, the verifiers' windows and checks, the interpreter watches). The
 * interpreter clears the note once it finds nothing armed, and reads the
 * armed state afresh at every entry. */
void interp_diag_note_armed(void);
/* Generated code's block-leader hook (the range test folds away for a
 * constant key). */
static inline void psx_leader_observe(uint32_t block_leader_phys) {
    if (debug_server_cyc_observe_wanted(block_leader_phys)) debug_server_cyc_observe(block_leader_phys);
}

#ifdef __cplusplus
}
#endif

#endif
