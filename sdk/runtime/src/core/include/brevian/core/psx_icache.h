/* Timing model of the 4 KiB direct-mapped instruction cache (256 lines of 4
 * words). Instruction bytes are not cached, only the refill cost: a miss
 * charges 7 - w cycles for word w of a cached line (4 when uncached) and ends
 * the load-delay absorb chain. Generated C code includes this header. */
#ifndef PSX_ICACHE_H
#define PSX_ICACHE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One tag per instruction word, index (addr & 0xFFC) >> 2: the word's full
 * address when valid; bit 1 set means invalid. */
extern uint32_t g_psx_icache_tv[1024];
/* -1 undecided, 0 off, 1 on (PSX_ICACHE; on unless it starts with "0"). */
extern int g_psx_icache_active;

int psx_icache_enabled(void);
void psx_icache_reset(void);
void psx_icache_fetch(CPUState* cpu, uint32_t addr);
void psx_icache_fetch_fn(CPUState* cpu, uint32_t addr);
void psx_icache_fetch_miss(CPUState* cpu, uint32_t addr);

extern int g_ls_replay_active;
/* The interpreter's inline form: the hit test is one compare. */
static inline void psx_icache_fetch_interp(CPUState* cpu, uint32_t addr) {
    if (g_ls_replay_active) return;
    if (g_psx_icache_active < 0) {
        psx_icache_fetch(cpu, addr);
        return;
    }
    if (!g_psx_icache_active) return;
    if (g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr) return;
    psx_icache_fetch_miss(cpu, addr);
}

/* Generated code's form: a hit on an enabled cache returns at once, anything
 * else takes the full fetch. */
static inline void psx_icache_fetch_inline(CPUState* cpu, uint32_t addr) {
    if (!g_ls_replay_active && g_psx_icache_active > 0 && g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr) return;
    psx_icache_fetch(cpu, addr);
}

/* The hit test of psx_icache_fetch_inline alone: 1 when its fetch would do
 * nothing. */
static inline int psx_icache_hit_inline(uint32_t addr) {
    return !g_ls_replay_active && g_psx_icache_active > 0 && g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr;
}

/* Shadow state for the overlay loader's shadow execution. */
int psx_icache_shadow_record_begin(void);
int psx_icache_shadow_replay_begin(void);
void psx_icache_shadow_replay_end(void);
void psx_icache_shadow_abort(void);
int psx_icache_shadow_state(void);

#ifdef __cplusplus
}
#endif

#endif
