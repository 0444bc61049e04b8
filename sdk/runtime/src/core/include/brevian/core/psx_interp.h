/* The fallback R3000A interpreter: runs guest code on dirty RAM pages (code
 * loaded at run time, kernel bodies whose RAM copy changed) instruction by
 * instruction until control leaves them, and hands calls to code outside
 * them back to the dispatcher. Main thread only. */
#ifndef PSX_INTERP_H
#define PSX_INTERP_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Run flags. g_exec_phase: 0 compiled code, 1 interpreter, 2 native overlay
 * code, 3 a call the interpreter handed to the dispatcher. */
extern int g_dirty_interp_active;
extern int g_exec_phase;
extern int g_precise_mode;
extern int g_psx_precise_slice;
/* Decoded blocks in the lean loop: -1 until PSX_INTERP_BLOCKS is read (on
 * unless it starts with "0"), 0 off, 1 on. Either way every instruction has
 * the same effect, cycles included; off, each one is fetched and decoded as
 * it runs. g_interp_block_ops counts the instructions blocks ran and
 * g_interp_block_decodes the blocks decoded. */
extern int g_interp_blocks;
extern uint64_t g_interp_block_ops, g_interp_block_decodes;

/* Counters. */
extern uint64_t g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_window_dispatches, g_dirty_ram_aborts;
extern uint64_t g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs;
extern uint64_t g_dirty_pump_max_gap_insns, g_dirty_pump_count;
/* Resume address the interrupt check uses while the interpreter pumps, and
 * which pump called it: 1 after a transfer, 2 at the stop address, 3 leaving
 * to clean code, 4 instruction guard, 5 call return, 6 exit. */
extern uint32_t g_dirty_safe_resume_pc;
extern uint32_t g_cosim_dirty_pump_site;
extern uint32_t g_dirty_interp_chain_target;

/* The last unsupported instruction. */
extern uint8_t g_unsupported_seen;
extern uint32_t g_unsupported_pc, g_unsupported_insn;
extern const char* g_unsupported_reason;
/* The last one after the first instruction of an entry. */
extern uint64_t g_dirty_ram_unsupported_midblock;
extern uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
extern uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns;
extern uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
extern const char* g_dirty_ram_last_unsupported_reason;

/* Entries at the exception-return sentinel 0x80000048, and the pending
 * asynchronous resume address an exception return may leave. */
extern uint64_t g_sentinel_reach_dirty, g_sentinel_reach_traps;
extern uint32_t g_sentinel_reach_async;
extern uint32_t g_async_rfe_resume_pc;
extern uint64_t g_async_rfe_fire_count, g_async_rfe_set_count;

/* Precise slices (psx_slice_block_impl): counts, the last slice's start
 * (block, first word, I_STAT, I_MASK, SR), the instructions it committed,
 * and its stop: pc, reason (1 interrupt or transfer, 2 unsupported, 3 bail,
 * 4 instruction cap), loop step, whether compiled code, dirty RAM and the
 * game's text hold the stop address, and the cycles asked for. */
extern uint64_t g_slice_fired, g_slice_irq_taken, g_slice_entry_deliverable;
extern uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
    g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable,
    g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want;

/* The first entry that ended with pc 0, and how many did. */
extern int g_pczero_latched;
extern uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
extern uint64_t g_pczero_count;

/* How the last call handed to the dispatcher ended: 11 bail, 12 left a pc,
 * 13 returned. */
extern uint32_t g_nl_exit_code;

/* Runs guest code at addr. 0: cannot run here (the page is not dirty, or its
 * first instruction is unsupported); 1: ran, cpu->pc holds the continuation
 * (0 = the called function returned). */
int dirty_ram_dispatch(CPUState* cpu, uint32_t addr, uint32_t stop_addr);
/* The same for an address the dispatcher found no compiled body for: code in
 * the game's RAM is interpreted even on a page that counts as static text
 * (a build without the title's code, or a key the title's table lacks). */
int dirty_ram_dispatch_uncovered(CPUState* cpu, uint32_t addr, uint32_t stop_addr);
/* Executes one instruction. 0: continue at *next_pc_out; 1: control was
 * transferred (cpu->pc holds the target), an exception was raised (cpu->pc
 * holds the vector) or the instruction was unsupported (g_unsupported_seen). */
int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_pc_out);
/* Executes the delay slot at pc of the branch at branch_pc. 1 when the slot
 * raised an exception: cpu->pc then holds the vector and the branch must not
 * go to its target. */
int exec_delay_slot(CPUState* cpu, uint32_t pc);
uint32_t fetch_word(uint32_t phys);
int dirty_ram_word_looks_decodable(uint32_t insn);

/* The pending delayed load: commit it (code leaving the interpreter) or drop
 * it (snapshot restore). */
void dirty_ram_ld_delay_flush(CPUState* cpu);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);
/* The interpreter's state between instructions as a snapshot carries it:
 * the pending delayed load, the instructions run since the last interrupt
 * pump, the entry-poll counter. */
typedef struct DirtyRamRunState {
    uint8_t ld_armed, ld_age;
    uint32_t ld_rt, ld_val;
    uint64_t insns_since_pump;
    uint32_t entry_poll;
} DirtyRamRunState;
void dirty_ram_get_run_state(DirtyRamRunState* out);
void dirty_ram_set_run_state(const DirtyRamRunState* in);

/* Dispatch nesting the interpreter allows (PSX_RECURSION_LIMIT, default 256,
 * at least 32), capped at what the host stack holds (dirty_ram_recursion_cap). */
uint32_t dirty_ram_recursion_limit(void);
uint32_t dirty_ram_recursion_cap(void);

/* Developer tools: called at every interrupt pump with the resume address
 * (null: none). It may leave the run by longjmp. */
extern void (*g_dirty_pump_hook)(CPUState* cpu, uint32_t pc);

int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);

/* Precise slices: native overlay code runs a block through the interpreter
 * when an interrupt could be due inside it. */
void psx_precise_slice_init_from_env(void);
int psx_slice_block_impl(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects);

/* After a native call returns: 0 contract kept, 1 a bail started or is still
 * unwinding. */
int psx_call_contract(CPUState* cpu, uint32_t site_ra, uint32_t site_sp);
int dirty_ram_finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next_pc_out);
int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next_pc_out);

#ifdef __cplusplus
}
#endif

#endif
