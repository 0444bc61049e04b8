/* Building blocks of hand-written bodies in the generated code's form, for
 * tests that need a few bodies of their own beside the generated ones. */
#ifndef BRV_TEST_HAND_BODY_H
#define BRV_TEST_HAND_BODY_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"

#define R(n) cpu->gpr[n]
#define M(n) (1u << (n))

/* Block leader: label, observe, fetch. */
#define LEADER(key, run) \
    core_diag_cyc_observe(key); \
    psx_icache_fetch(cpu, run)
/* A later instruction that starts a 16-byte line. */
#define LINE(run) psx_icache_fetch(cpu, run)
/* Leaving the body by a jump. */
#define EXIT_TO(target) \
    do { \
        uint32_t psx_t = (target); \
        psx_cyc_bb_defer_flush(); \
        psx_check_interrupts_at(cpu, psx_t); \
        cpu->pc = psx_t; \
        return; \
    } while (0)

/* A word store, through generated code's store entry. */
static inline void hand_store_word(CPUState* cpu, uint32_t addr, uint32_t v, uint32_t pc) {
    psx_gen_store_word(cpu, addr, v, pc);
}

#endif
