/* Generated code's stores of a word, a half and a byte (SW, SH, SB) by the
 * store at guest pc: each sets g_debug_last_store_pc, then stores v (cut to
 * the width) as the CPU record's bus accessor would. A store to plain RAM
 * that no observer needs to see one by one takes the bus's RAM steps
 * directly (the store count, the write tracer's fingerprint, the
 * code-coherence step where the page maps mark the page, then the bytes);
 * any other store goes through the accessor. Each gives 1 when the store
 * took the quiet RAM path (it changed the RAM bytes, the store count and the
 * fingerprint and nothing else: no device, clock or interrupt state), else
 * 0. Main thread only. */
#ifndef PSX_GEN_STORE_H
#define PSX_GEN_STORE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);
int psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);
int psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
