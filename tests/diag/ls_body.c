/*
 * Hand-built guest bodies that charge cycles, change registers, store and note their leaders
 * through the helpers they are handed, with arguments that let a caller make one stored value, one
 * result or one exit entry differ from the guest code.
 */
#include "ls_body.h"

#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "hand_body.h"

void ls_body_store(CPUState* cpu, uint32_t stored) {
    LEADER(0x12000, 0x80012000);
    psx_cyc_step(cpu, M(8));
    R(8) = 0x80030000u;
    psx_cyc_step(cpu, M(9));
    R(9) = 5;
    psx_cyc_step(cpu, M(8) | M(9));
    hand_store_word(cpu, R(8) + 0, stored, 0x80012008);
    R(10) = psx_cyc_load_word(cpu, R(8) + 4, 10, M(8));
    LINE(0x80012010);
    psx_cyc_step(cpu, 0);
    psx_cyc_step(cpu, 0);
    /* pc moves only after the jump and its delay slot are charged, so the target's leader is noted
       with pc already there. */
    cpu->pc = 0x80012100u;
    LEADER(0x12100, 0x80012100);
}

void ls_body_func(CPUState* cpu, uint32_t v0, int irq, uint32_t exit_entry) {
    if (__builtin_expect(g_lsf_window_on, 0)) ls_func_enter(0x80012200u, cpu);
    LEADER(0x12200, 0x80012200);
    psx_cyc_step(cpu, M(2));
    R(2) = v0;
    if (irq) ls_note_exception_entry();
    psx_cyc_step(cpu, M(31));
    psx_cyc_step(cpu, 0);
    cpu->pc = R(31);
    if (__builtin_expect(g_lsf_window_on, 0)) ls_func_exit(exit_entry, cpu, 1);
}
