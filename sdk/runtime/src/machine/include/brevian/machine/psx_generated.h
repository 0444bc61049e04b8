/* Everything generated guest code (the recompiled BIOS and recompiled
 * programs) includes: the CPU record, the cycle and load-delay functions,
 * the instruction cache, interrupt checks, traps, the diagnostic hooks, the
 * GTE and the dispatcher, plus the few helpers the generator's output uses.
 *
 * A generated unit is compiled in one of two register-mask forms: product
 * builds pass each instruction's register fields to the cycle functions;
 * with PSX_REG_MASK_READ=1 they pass the registers the interpreter counts as
 * read, so that cycle counts can be compared with the interpreter's. */
#ifndef PSX_GENERATED_H
#define PSX_GENERATED_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/core/psx_traps.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef PSX_REG_MASK_READ
#define PSX_REG_MASK_READ 0
#endif
#if PSX_REG_MASK_READ
#define PSX_RM(field, read) (read)
#else
#define PSX_RM(field, read) (field)
#endif

/* The short forms of what the normal form writes at most instructions, on
 * the body's own names (cpu, psx_cf, psx_addr): an instruction's step
 * (PSX_STEP; PSX_STEP_NL after a step that armed no load), with the masks of
 * both forms; an access's alignment test (mask m: the address error of the
 * access at pc, and the body returns); the per-function verifier's hook at
 * an exit of the body entered at entry_pc. */
#define PSX_STEP(field, read) psx_cyc_step_in(cpu, PSX_RM(field, read), psx_cf)
#define PSX_STEP_NL(field, read) psx_cyc_step_nl(cpu, PSX_RM(field, read), psx_cf)
#define PSX_ALIGN(m, pc)                                   \
    do {                                                   \
        if (psx_addr & (m)) {                              \
            psx_unaligned_access(cpu, psx_addr, (pc));     \
            return;                                        \
        }                                                  \
    } while (0)
#define PSX_LSF_EXIT(entry_pc) \
    if (__builtin_expect(g_lsf_window_on, 0)) ls_func_exit((entry_pc), cpu, 1)

/* Set by the BIOS image's static constructor: the linked code is
 * continuation-passing. */
extern int g_psx_cps_mode;

/* The per-function verifier's hooks around recompiled program functions;
 * generated code calls them only while its window is on. */
extern int g_lsf_window_on;

/* A block leader of the normal form: the leader's observation and its
 * line's fetch, then the clock state the block's charges take
 * (psx_cyc_block_fast). */
static inline __attribute__((always_inline)) int psx_gen_leader(CPUState* cpu, uint32_t key, uint32_t run) {
    psx_leader_observe(key);
    psx_icache_fetch_inline(cpu, run);
    return psx_cyc_block_fast();
}

/* The clock state the known-state path (psx_z) keeps in a local between the
 * points where something can read it (a call, an exception, the end of the
 * path): psx_gen_z_load reads it where the path starts and after each call the
 * path makes, psx_gen_z_store writes it back before anything that can read
 * it. The cycle count is kept as the room left before the device deadline:
 * r is the deadline less the count less one (at most 2^32 - 1) while an
 * exit's interrupt check can be quiet (quiet checks left, no line or
 * software interrupt pending, no block-leader observer armed) and the
 * deadline lies ahead, else 0; e is the count plus r, which a commit leaves as
 * it is (the count is e - r). psx_gen_z_load gives 0 when the path's RAM loads
 * cannot read RAM directly (the load/store verifier or data-shard recording
 * on). */
typedef struct PsxGenZ {
    uint64_t e;
    uint32_t r;
    uint32_t b; /* g_psx_cyc_batch */
    uint32_t q; /* g_psx_irq_quiet_left */
    uint32_t l; /* g_psx_cyc_batch_limit */
} PsxGenZ;

static inline __attribute__((always_inline)) int psx_gen_z_load(const CPUState* cpu, PsxGenZ* z) {
    const uint64_t c = psx_cycle_count;
    z->b = g_psx_cyc_batch;
    z->q = g_psx_irq_quiet_left;
    z->l = g_psx_cyc_batch_limit;
    const uint32_t busy = (g_i_stat & g_i_mask & 0x7FFu) | (cpu->cop0[PSX_COP0_SR] & cpu->cop0[PSX_COP0_CAUSE] & 0x300u);
    /* Address 0 lies outside the draw-order fixes: its answer is the flags'. */
    const uint64_t n = z->q != 0 && busy == 0 && !debug_server_cyc_observe_wanted(0) ? psx_next_service_cycle : 0;
    z->r = n <= c ? 0u : n - c - 1 < 0xFFFFFFFFu ? (uint32_t)(n - c - 1) : 0xFFFFFFFFu;
    z->e = c + z->r;
    return g_ls_mode == 0 && !g_ds_recording;
}
static inline __attribute__((always_inline)) void psx_gen_z_store(const PsxGenZ* z) {
    psx_cycle_count = z->e - z->r;
    g_psx_cyc_batch = z->b;
    g_psx_irq_quiet_left = z->q;
    g_psx_cyc_batch_limit = z->l;
}

/* Generated code's forms of them on its own locals (psx_z, psx_zs): where the
 * path goes on after something that can read the state (PSX_Z_OUT) and where
 * it ends (PSX_Z_OFF), the clock state written, then the load-delay fields
 * the generator lists (fields: PSX_ZA for a credit slot); an exit
 * (PSX_Z_EXIT). */
#define PSX_ZA(slot, v) cpu->read_absorb[slot] = (v);
#define PSX_Z_EXIT(key, run) psx_gen_z_exit(&psx_zs, (key), (run))
#define PSX_Z_OUT(fields)                  \
    if (psx_z) {                           \
        psx_gen_z_store(&psx_zs);          \
        fields                             \
    }
#define PSX_Z_OFF(fields)                  \
    if (psx_z) {                           \
        psx_gen_z_store(&psx_zs);          \
        fields psx_z = 0;                  \
    }

/* An exit of the known-state path to a leader of the same body: when the
 * exit's flush would commit the batch without a device service, its
 * interrupt check would be quiet, and the leader's observation would do
 * nothing and its line's fetch would hit, does to z what they would do (the
 * commit, one quiet check taken) and gives 1: the leader's clock state is the
 * one the block had. Else changes nothing and gives 0, and the exit's own
 * flush, check and leader follow. */
static inline __attribute__((always_inline)) int psx_gen_z_exit(PsxGenZ* z, uint32_t key, uint32_t run) {
    const int fixed = (key & 0x1FFFFFFFu) - PSX_DRAW_ORDER_LEADER_LO <= PSX_DRAW_ORDER_LEADER_HI - PSX_DRAW_ORDER_LEADER_LO;
    /* A batch of 1 to r cycles commits before the deadline; none (b - 1
     * wraps) or more does not. */
    if (z->b - 1u >= z->r || fixed || !psx_cyc_known_hit(run)) return 0;
    z->r -= z->b;
    z->b = 0;
    z->l = 0;
    /* The last quiet check taken: the next exit's check would be a full one. */
    if (--z->q == 0) {
        z->e -= z->r;
        z->r = 0;
    }
    return 1;
}

/* The steps of a run of a block one by one, where the run cannot be charged
 * at once (the block's clock state or an armed load forbids the fold, or a
 * line the run enters misses): n steps from the run address run, step j with
 * the mask masks[j] (the unit's mask form), each cache line the run enters
 * after its first fetched before its step; the first step retires a load
 * unless nl (it follows a step that armed none), the others never. fast is
 * the block's clock state (psx_cf). Out of line: what the steps written out
 * one by one do, at the size of one call in every run. */
void psx_gen_steps(CPUState* cpu, uint32_t run, uint32_t n, int nl, const uint32_t* masks, int fast);

/* Merges of the unaligned word stores, little-endian; k = address & 3. */
static inline uint32_t psx_gen_swl_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 3 ? reg : (mem & (0xFFFFFF00u << (8 * k))) | (reg >> (24 - 8 * k));
}
static inline uint32_t psx_gen_swr_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 0 ? reg : (mem & (0x00FFFFFFu >> (24 - 8 * k))) | (reg << (8 * k));
}

#ifdef __cplusplus
}
#endif

#endif
