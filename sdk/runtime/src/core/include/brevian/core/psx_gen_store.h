/* Generated code's stores of a word, a half and a byte (SW, SH, SB) by the
 * store at guest pc: each sets g_debug_last_store_pc, then stores v (cut to
 * the width) as the CPU record's bus accessor would. A store to plain RAM
 * that no observer needs to see one by one takes the bus's RAM steps
 * directly (the store count, the write tracer's fingerprint, the
 * code-coherence step where the page maps mark the page, then the bytes);
 * any other store goes through the accessor. Each gives 1 when the store
 * took the quiet RAM path (it changed the RAM bytes, the store count and the
 * fingerprint and nothing else: no device, clock or interrupt state), else
 * 0; psx_gen_store_word/half/byte_quiet below take that path inline and
 * leave any other store to the entry. Main thread only. */
#ifndef PSX_GEN_STORE_H
#define PSX_GEN_STORE_H

#include <assert.h>
#include <stdint.h>
#include <string.h>

#include "brevian/common/psx_hash.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_store_watch.h"

#ifdef __cplusplus
extern "C" {
#endif

int psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);
int psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);
int psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc);

/* The bus's bound SR word (memory.cpp), never null. */
extern uint32_t* g_psx_bus_sr;

/* Whether a store at a with the modes plain is quiet: RAM (KUSEG, KSEG0 or
 * KSEG1) on a page g_psx_store_noted leaves clear. Debug builds check that
 * the map holds every mark the page maps give, which catches a writer of a
 * map that does not keep it. */
static inline __attribute__((always_inline)) int psx_gen_store_page_quiet(uint32_t a) {
    const uint32_t page = (a & 0x1FFFFFu) >> 12, w = page >> 5, bit = 1u << (page & 31);
    if (!psx_cyc_fast_ram(a)) return 0;
    assert((psx_store_noted_of_maps(w) & ~g_psx_store_noted[w] & bit) == 0);
    return (g_psx_store_noted[w] & bit) == 0;
}

/* Whether the modes every plain RAM store depends on let one skip the bus:
 * the store path word (path) clear but for the fingerprint and the cache not
 * isolated. Debug builds check the word against the modes it follows. */
static inline __attribute__((always_inline)) int psx_gen_store_modes_plain(uint32_t path) {
    assert(path == psx_store_path_of_modes());
    return path <= PSX_STORE_PATH_FINGERPRINT && (*g_psx_bus_sr & 0x10000u) == 0;
}

/* The write tracer's fingerprint of a RAM store at RAM offset off of v by
 * the store at pc (its hook's plain work): FNV-1a over the offset and the
 * value, and over the pc; the count. */
static inline __attribute__((always_inline)) void psx_gen_store_fingerprint(uint32_t off, uint32_t v, uint32_t pc) {
    g_fp_wr_hash = (((g_fp_wr_hash ^ off) * PSX_FNV64_PRIME) ^ v) * PSX_FNV64_PRIME;
    g_fp_pc_hash = (g_fp_pc_hash ^ pc) * PSX_FNV64_PRIME;
    g_fp_write_count++;
}

/* The quiet RAM path of psx_gen_store_word/half/byte inline, for a store
 * site: when the store is quiet (the bus's accessor, the modes plain, a
 * quiet page) it does what the entry would (g_debug_last_store_pc, the store
 * count, the fingerprint, the bytes) and gives 1; else it does nothing and
 * gives 0, and the site calls the entry. */
#define PSX_GEN_STORE_QUIET(NAME, ACCESSOR, BUS, TYPE)                                                     \
    static inline __attribute__((always_inline)) int psx_gen_store_##NAME##_quiet(CPUState* cpu, uint32_t a, \
                                                                                uint32_t v, uint32_t pc) { \
        const uint32_t path = g_psx_store_path;                                                            \
        if (__builtin_expect(cpu->ACCESSOR != BUS || !psx_gen_store_modes_plain(path) ||                   \
                                 !psx_gen_store_page_quiet(a),                                             \
                             0))                                                                           \
            return 0;                                                                                      \
        const uint32_t off = a & 0x1FFFFFu;                                                                \
        const TYPE t = (TYPE)v;                                                                            \
        g_debug_last_store_pc = pc;                                                                        \
        g_guest_store_count++;                                                                             \
        if (path) psx_gen_store_fingerprint(off, t, pc);                                                   \
        memcpy(g_psx_ram + off, &t, sizeof t);                                                             \
        return 1;                                                                                          \
    }
PSX_GEN_STORE_QUIET(word, write_word, psx_write_word, uint32_t)
PSX_GEN_STORE_QUIET(half, write_half, psx_write_half, uint16_t)
PSX_GEN_STORE_QUIET(byte, write_byte, psx_write_byte, uint8_t)
#undef PSX_GEN_STORE_QUIET

#ifdef __cplusplus
}
#endif

#endif
