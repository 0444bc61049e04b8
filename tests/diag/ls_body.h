/* Hand-written bodies in the generated-code form for the load/store
 * verifier tests (ls_body.c). */
#pragma once

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* 0x80012000: LUI t0,0x8003; ADDIU t1,zero,5; SW t1,0(t0); LW t2,4(t0);
 * J 0x80012100; NOP. The body stores `stored` where the code stores t1 (5
 * in the faithful form), and observes the leader at 0x80012100 it jumps to. */
void ls_body_store(CPUState* cpu, uint32_t stored);
/* 0x80012200: ADDIU v0,zero,7; JR ra; NOP, as a function with the
 * per-function verifier's hooks: the body leaves `v0` in v0. irq notes an
 * exception delivered inside the function; exit_entry is the entry its exit
 * hook names (0x80012200 in the faithful form). */
void ls_body_func(CPUState* cpu, uint32_t v0, int irq, uint32_t exit_entry);

#ifdef __cplusplus
}
#endif
