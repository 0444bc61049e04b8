/* State that every diagnostic hook shares: the bound CPU record, the debug
 * frame counter, the current-function and store-pc words, the FMV-quiet gate
 * and guarded guest reads.
 *
 * Everything here runs on the emulation thread and takes no locks. */
#ifndef PSX_DEBUG_STATE_H
#define PSX_DEBUG_STATE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The debug frame counter: advanced by one per presented frame; its low 32
 * bits stamp every diagnostic ring. Only grows, except that the rollback
 * self-check sets it back to the value saved with its snapshot. */
extern uint64_t s_frame_count;
uint64_t debug_server_frame_count(void);

/* The CPU record bound for diagnostics: null until debug_server_set_cpu;
 * every hook that reads registers treats null as having no CPU. Bound once,
 * never unbound. */
extern CPUState* debug_cpu_ptr;
void debug_server_set_cpu(CPUState* cpu);
/* General register 31 or 29 of the bound CPU, 0 without one. */
uint32_t debug_guest_ra(void);
uint32_t debug_guest_sp(void);

/* Guest address of the body being entered (written by the dispatcher before
 * it calls a body, and by the interpreter) and guest pc of the store or I/O
 * access about to happen (written by generated code before every store, and
 * by the interpreter). */
extern uint32_t g_debug_current_func_addr;
extern uint32_t g_debug_last_store_pc;

/* The FMV-quiet gate: while a movie plays the per-call, per-block,
 * per-dispatch and per-access hooks record nothing. The host calls
 * debug_server_set_fmv_quiet once per presented frame (before
 * debug_server_record_frame) with the MDEC's recently-active flag; the gate
 * is that flag while the feature is enabled (PSX_DEBUG_FMV_QUIET, on unless
 * its value begins with "0"). */
extern volatile int s_fmv_quiet;
void debug_server_set_fmv_quiet(int quiet);
int debug_server_fmv_quiet(void);

/* Guarded guest reads for the loggers. By the low 29 bits of addr: a word in
 * main RAM up to 0x1FFFFC or in the scratchpad up to 0x1F8003FC (half-words
 * up to 0x1FFFFE / 0x1F8003FE, bytes up to the last byte); anything else
 * reads 0. They read the memory arrays directly, never through the bus
 * hooks, so a diagnostic read shows in no trace, shard capture or verifier
 * record. */
uint32_t debug_read_guest_word(uint32_t addr);
uint16_t debug_read_guest_half(uint32_t addr);
uint8_t debug_read_guest_byte(uint32_t addr);

/* Tests: forget the cached PSX_DEBUG_FMV_QUIET answer, open the gate, unbind
 * the CPU and zero the frame counter and the two words. */
void debug_state_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
