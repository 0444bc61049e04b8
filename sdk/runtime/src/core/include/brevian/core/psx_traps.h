/* Traps that generated code, the interpreter and overlay code call when an
 * instruction cannot complete inline, and the call-bail ledger. Generated C
 * code includes this header. */
#ifndef PSX_TRAPS_H
#define PSX_TRAPS_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#define PSX_TRAPS_NORETURN [[noreturn]]
#else
#define PSX_TRAPS_NORETURN _Noreturn
#endif

/* CAUSE for an exception being raised: ExcCode in bits 2-6, BD (bit 31) set
 * exactly when the instruction was in a branch delay slot; the pending
 * software-interrupt bits, the interrupt lines and the coprocessor field stay.
 * Every exception path (address errors, reserved instructions, coprocessor
 * unusable, system calls, interrupts, BREAK and overflow) records CAUSE through this one rule. */
enum { PSX_EXC_INT = 0, PSX_EXC_ADEL = 4, PSX_EXC_ADES = 5, PSX_EXC_SYSCALL = 8, PSX_EXC_BP = 9,
       PSX_EXC_RI = 10, PSX_EXC_CPU = 11, PSX_EXC_OV = 12 };
static inline uint32_t psx_exception_cause(uint32_t cause, uint32_t exc_code, int in_delay_slot) {
    return (cause & 0x7FFFFF83u) | ((exc_code & 31u) << 2) | (in_delay_slot ? 0x80000000u : 0u);
}

/* 0: continue with the next instruction; 1: the body returns at once with
 * cpu->pc as its continuation. cpu->pc holds the SYSCALL's address (the
 * branch's when the SYSCALL sits in a delay slot: psx_syscall_in_slot with
 * in_delay_slot 1 then also sets CAUSE.BD). */
int psx_syscall(CPUState* cpu, uint32_t code);
int psx_syscall_in_slot(CPUState* cpu, uint32_t code, int in_delay_slot);
PSX_TRAPS_NORETURN void psx_break(CPUState* cpu, uint32_t code, uint32_t pc);
PSX_TRAPS_NORETURN void psx_arith_overflow(CPUState* cpu);
PSX_TRAPS_NORETURN void psx_unaligned_access(CPUState* cpu, uint32_t addr, uint32_t pc);
/* A dispatch to an address without a body that the interpreter declined;
 * leaves the continuation in cpu->pc (0 ends the dispatch). */
void psx_unknown_dispatch(CPUState* cpu, uint32_t addr, uint32_t key);

/* Call-bail state: set while a nested call that did not come back to its call
 * site unwinds the dispatcher activations above it. */
extern int g_psx_call_bail;
extern uint64_t g_psx_bail_first;
extern uint64_t g_psx_bail_resolved;
extern uint64_t g_psx_bail_flattened;
extern uint64_t g_psx_bail_anomaly;

/* Ledger of bail sites (open addressing, 1024 slots, 16 probes). */
void psx_bail_record(uint32_t site_ra, uint32_t site_sp, uint32_t wild_pc, uint32_t guest_sp);
void psx_bail_ledger_top(uint32_t* site_ra, uint32_t* wild_pc, uint32_t* site_sp, uint32_t* guest_sp, uint64_t* count,
                         uint32_t* unique);
/* Latches the first place ra became 1: whether it did, the site, pc,
 * previous ra, frame, in-exception flag and sp at that moment. */
extern uint32_t g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
void psx_ra_tripwire(CPUState* cpu, uint32_t prev_ra, uint32_t pc, uint32_t site);
void psx_traps_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
