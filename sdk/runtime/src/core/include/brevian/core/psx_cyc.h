/* Per-instruction cycle charges and timed loads with the load-delay model.
 *
 * Every instruction pays one base cycle, unless an earlier load left absorb
 * credit in the slot read_absorb[read_absorb_which]: the cycles of a load's
 * access time that instructions not using the loaded register can hide. A
 * load pays its access time at once, arms its register (ld_which_t) and the
 * next step retires it into that register's credit.
 *
 * reg_mask has bit i set for each register i the instruction names (bit 0 is
 * ignored); naming a register spends its credit. Generated C code includes
 * this header. */
#ifndef PSX_CYC_H
#define PSX_CYC_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_icache.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint8_t* g_psx_ram;
extern int g_ls_mode;
extern int g_ds_recording;

/* Load timing switch (PSX_LOAD_DELAY; on unless it starts with "0"): -1 until
 * read. */
extern int g_psx_load_delay;
int psx_load_delay_init(void);
static inline int psx_load_delay_enabled(void) { return g_psx_load_delay >= 0 ? g_psx_load_delay : psx_load_delay_init(); }

/* I/O access wait switch (PSX_MMIO_WAIT; on unless it starts with "0"): -1
 * until read. */
extern int g_psx_mmio_wait;
int psx_mmio_wait_init(void);
static inline int psx_mmio_wait_enabled(void) { return g_psx_mmio_wait >= 0 ? g_psx_mmio_wait : psx_mmio_wait_init(); }

/* psx_cyc_charge out of line. */
void psx_cyc_charge_slow(uint32_t n);

/* psx_cyc_charge(1) with the running body's case inline: the cycle joins the
 * batch. */
static inline __attribute__((always_inline)) void psx_cyc_charge1(void) {
    if (g_psx_cyc_bb_defer > 0 && !g_event_step_conservative && !g_ls_replay_active && !psx_in_device_service &&
        !g_psx_cyc_local_acc && g_psx_cyc_batch != 0xFFFFFFFFu)
        g_psx_cyc_batch++;
    else
        psx_cyc_charge_slow(1);
}

/* psx_cyc_charge(n) with the running body's case inline, as
 * psx_cyc_charge1. */
static inline __attribute__((always_inline)) void psx_cyc_charge_n(uint32_t n) {
    if (g_psx_cyc_bb_defer > 0 && !g_event_step_conservative && !g_ls_replay_active && !psx_in_device_service &&
        !g_psx_cyc_local_acc && g_psx_cyc_batch <= 0xFFFFFFFFu - n)
        g_psx_cyc_batch += n;
    else
        psx_cyc_charge_slow(n);
}

/* The base cycle of an instruction. */
static inline __attribute__((always_inline)) void psx_cyc_base(CPUState* cpu) {
    uint8_t* a = &cpu->read_absorb[cpu->read_absorb_which];
    if (*a > 0)
        (*a)--;
    else
        psx_cyc_charge1();
}

/* Naming a register ends its absorb credit. */
static inline __attribute__((always_inline)) void psx_cyc_deps(CPUState* cpu, uint32_t reg_mask) {
    reg_mask &= ~1u;
    while (reg_mask) {
        cpu->read_absorb[__builtin_ctz(reg_mask)] = 0;
        reg_mask &= reg_mask - 1;
    }
}

/* Retires the armed load into register t's credit. */
static inline __attribute__((always_inline)) void psx_cyc__retire(CPUState* cpu, uint32_t t) {
    cpu->read_absorb[t] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)t;
    cpu->read_absorb_which |= (uint8_t)(t & 0x1F);
    cpu->ld_which_t = 32;
}
static inline __attribute__((always_inline)) void psx_cyc_lds(CPUState* cpu) { psx_cyc__retire(cpu, cpu->ld_which_t); }

/* The charge of every non-load instruction. */
static inline __attribute__((always_inline)) void psx_cyc_step(CPUState* cpu, uint32_t reg_mask) {
    psx_cyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}

/* A run of n instructions with no load, store, stall or icache line between
 * them, charged at once: generated code calls psx_cyc_run when
 * psx_cyc_run_ok holds, and the run's own steps one by one otherwise. The
 * fold gives the same clock and absorb state as the n steps: no load is
 * armed, so each step only spends the current credit or charges one cycle
 * into the running body's batch, and no register the run names is the one
 * holding the credit. reg_mask is the union of the run's masks. */
static inline __attribute__((always_inline)) int psx_cyc_run_ok(const CPUState* cpu, uint32_t reg_mask, uint32_t n) {
    return cpu->ld_which_t == 32 && !(((reg_mask & ~1u) >> cpu->read_absorb_which) & 1u) && g_psx_cyc_bb_defer > 0 &&
           !g_event_step_conservative && !g_ls_replay_active && !psx_in_device_service && !g_psx_cyc_local_acc &&
           g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}
static inline __attribute__((always_inline)) void psx_cyc_run(CPUState* cpu, uint32_t n, uint32_t reg_mask) {
    uint8_t* a = &cpu->read_absorb[cpu->read_absorb_which];
    const uint32_t c = *a, k = c < n ? c : n;
    *a = (uint8_t)(c - k);
    g_psx_cyc_batch += n - k;
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}

/* The general fold: n steps with no load armed at the start and none armed
 * by them, whatever register holds the credit. k[r] (r < 32) is the 1-based
 * index of the first of the n steps whose mask names register r, 0 when none
 * does (register 0 never counts). Steps before and at that index spend the
 * credit, later ones charge; the union mask then clears what the steps
 * clear. Generated code calls psx_cyc_fold when psx_cyc_fold_ok holds and
 * the steps one by one otherwise. */
static inline __attribute__((always_inline)) int psx_cyc_fold_ok(const CPUState* cpu, uint32_t n) {
    return cpu->ld_which_t == 32 && g_psx_cyc_bb_defer > 0 && !g_event_step_conservative && !g_ls_replay_active &&
           !psx_in_device_service && !g_psx_cyc_local_acc && g_psx_cyc_batch <= 0xFFFFFFFFu - n;
}
static inline __attribute__((always_inline)) void psx_cyc_fold(CPUState* cpu, uint32_t n, uint32_t reg_mask, const uint8_t* k) {
    const uint32_t w = cpu->read_absorb_which;
    uint8_t* a = &cpu->read_absorb[w];
    const uint32_t c = *a, upto = w < 32 && k[w] ? k[w] : n, spent = c < upto ? c : upto;
    *a = (uint8_t)(c - spent);
    g_psx_cyc_batch += n - spent;
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}

/* Block-level forms. The clock state every charge of a running body tests
 * (a body running, no exact device stepping, no replay, no device service,
 * no local accumulator, a batch far from overflowing) is read once at each
 * block leader (psx_cyc_block_fast) and handed to the block's charges: no
 * code between two leaders changes it (the calls a block makes, stores, bus
 * loads, multiply-unit commits, cache refills, leave it as they found it, and
 * the interrupt checks that may change it end blocks). A block's charges add
 * far less than 2^31 cycles to the batch, so the batch's overflow test is
 * taken once too. With fast set each form does what its per-instruction form
 * does when that form's flag tests pass; with fast 0 what it does otherwise. */
static inline __attribute__((always_inline)) int psx_cyc_block_fast(void) {
    return g_psx_cyc_bb_defer > 0 && !g_event_step_conservative && !g_ls_replay_active && !psx_in_device_service &&
           !g_psx_cyc_local_acc && g_psx_cyc_batch < 0x80000000u;
}
static inline __attribute__((always_inline)) void psx_cyc_base_in(CPUState* cpu, int fast) {
    uint8_t* a = &cpu->read_absorb[cpu->read_absorb_which];
    if (*a > 0)
        (*a)--;
    else if (fast)
        g_psx_cyc_batch++;
    else
        psx_cyc_charge_slow(1);
}
static inline __attribute__((always_inline)) void psx_cyc_step_in(CPUState* cpu, uint32_t reg_mask, int fast) {
    psx_cyc_base_in(cpu, fast);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}
/* psx_cyc_step_in for a step whose predecessor in the block was a step
 * that armed no load: that step's retirement left nothing for this one to
 * retire (no load armed, the credit slot and read_fudge as a retirement of
 * no load leaves them), so only the base cycle and the dependencies remain. */
static inline __attribute__((always_inline)) void psx_cyc_step_nl(CPUState* cpu, uint32_t reg_mask, int fast) {
    psx_cyc_base_in(cpu, fast);
    psx_cyc_deps(cpu, reg_mask);
}
/* psx_cyc_fold_ok with the block's clock state; after a step that armed no
 * load (no_load 1) the armed-load test is known to pass. */
static inline __attribute__((always_inline)) int psx_cyc_fold_ok_in(const CPUState* cpu, int fast, int no_load) {
    return fast && (no_load || cpu->ld_which_t == 32);
}

/* psx_cyc_fold after a step that armed no load: nothing left to retire. */
static inline __attribute__((always_inline)) void psx_cyc_fold_nl(CPUState* cpu, uint32_t n, uint32_t reg_mask,
                                                                  const uint8_t* k) {
    const uint32_t w = cpu->read_absorb_which;
    uint8_t* a = &cpu->read_absorb[w];
    const uint32_t c = *a, upto = w < 32 && k[w] ? k[w] : n, spent = c < upto ? c : upto;
    *a = (uint8_t)(c - spent);
    g_psx_cyc_batch += n - spent;
    psx_cyc_deps(cpu, reg_mask);
}

/* Out-of-line parts: loads outside RAM (and byte loads), the timing alone,
 * the memory access cost, LWC2. */
uint32_t psx_cyc_load_word_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint32_t psx_cyc_load_half_slow(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint32_t psx_cyc_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
void psx_cyc_load_word_timing_only(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
uint32_t psx_cyc_lwc2_read(CPUState* cpu, uint32_t addr);
void psx_cyc_load_timing(CPUState* cpu, uint32_t addr, uint32_t size, uint32_t rt, uint32_t reg_mask);
void psx_cyc_readmem(CPUState* cpu, uint32_t phys, uint32_t size, uint32_t compl_cost, uint32_t arm_rt);

/* Timing of a RAM load on the fast path: base cycle, dependencies, the
 * previous load retired (a load to the still-armed register cancels that
 * load's credit into slot 0), the absorb chain reset by the data read, then
 * 5 cycles (7 when no load retired on this step). */
static inline __attribute__((always_inline)) uint32_t psx_cyc__ram_load_retire(CPUState* cpu, uint32_t rt,
                                                                              uint32_t reg_mask) {
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc__retire(cpu, rt == cpu->ld_which_t ? 0u : cpu->ld_which_t);
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    uint32_t f = ((uint32_t)cpu->read_fudge >> 4) & 2u;
    cpu->ld_absorb = 5;
    return 5 + f; /* the data read's charge */
}
static inline __attribute__((always_inline)) void psx_cyc__ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t reg_mask) {
    psx_cyc_base(cpu);
    psx_cyc_charge_n(psx_cyc__ram_load_retire(cpu, rt, reg_mask));
    cpu->ld_which_t = (uint8_t)rt;
}

/* psx_cyc__ram_load_timing with the block's clock state. */
static inline __attribute__((always_inline)) void psx_cyc__ram_load_timing_in(CPUState* cpu, uint32_t rt, uint32_t reg_mask,
                                                                              int fast) {
    psx_cyc_base_in(cpu, fast);
    const uint32_t n = psx_cyc__ram_load_retire(cpu, rt, reg_mask);
    if (fast)
        g_psx_cyc_batch += n;
    else
        psx_cyc_charge_slow(n);
    cpu->ld_which_t = (uint8_t)rt;
}

/* 1 when addr is RAM seen through KUSEG, KSEG0 or KSEG1 (top three bits 000,
 * 100 or 101, physical below 8 MiB): the only addresses the fast path reads
 * directly. Everything else, KSEG2 (0xC0000000 up) included, goes through the
 * bus. KUSEG and KSEG0 pass the first mask test; KSEG1 the second. */
static inline __attribute__((always_inline)) int psx_cyc_fast_ram(uint32_t addr) {
    return (addr & 0x7F800000u) == 0 || (addr & 0xFF800000u) == 0xA0000000u;
}
/* 1 when a word or half load at addr goes out of line: outside RAM, or with
 * the load/store verifier or data-shard recording on. */
static inline __attribute__((always_inline)) int psx_cyc_load_out_of_line(uint32_t addr) {
    return g_ls_mode != 0 || !psx_cyc_fast_ram(addr) || g_ds_recording;
}
/* RAM read directly. */
static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_word(uint32_t addr) {
    uint32_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFu), 4);
    return v;
}
static inline __attribute__((always_inline)) uint32_t psx_cyc_ram_half(uint32_t addr) {
    uint16_t v;
    memcpy(&v, g_psx_ram + (addr & 0x1FFFFFu), 2);
    return v;
}

static inline __attribute__((always_inline)) uint32_t psx_cyc_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    if (psx_cyc_load_out_of_line(addr)) return psx_cyc_load_word_slow(cpu, addr, rt, reg_mask);
    if (psx_load_delay_enabled()) psx_cyc__ram_load_timing(cpu, rt, reg_mask);
    return psx_cyc_ram_word(addr);
}

static inline __attribute__((always_inline)) uint32_t psx_cyc_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask) {
    if (psx_cyc_load_out_of_line(addr)) return psx_cyc_load_half_slow(cpu, addr, rt, reg_mask);
    if (psx_load_delay_enabled()) psx_cyc__ram_load_timing(cpu, rt, reg_mask);
    return psx_cyc_ram_half(addr);
}

/* The RAM loads with the block's clock state. */
static inline __attribute__((always_inline)) uint32_t psx_cyc_load_word_in(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                                           uint32_t reg_mask, int fast) {
    if (psx_cyc_load_out_of_line(addr)) return psx_cyc_load_word_slow(cpu, addr, rt, reg_mask);
    if (psx_load_delay_enabled()) psx_cyc__ram_load_timing_in(cpu, rt, reg_mask, fast);
    return psx_cyc_ram_word(addr);
}
static inline __attribute__((always_inline)) uint32_t psx_cyc_load_half_in(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                                           uint32_t reg_mask, int fast) {
    if (psx_cyc_load_out_of_line(addr)) return psx_cyc_load_half_slow(cpu, addr, rt, reg_mask);
    if (psx_load_delay_enabled()) psx_cyc__ram_load_timing_in(cpu, rt, reg_mask, fast);
    return psx_cyc_ram_half(addr);
}

/* The known-state form of a block. When a block starts with its clock state
 * fast (psx_cyc_block_fast), the load timing and the instruction cache on, no
 * load armed and no credit in the current slot or in slot 0, the generator
 * can follow the load-delay state through the block's steps and loads: along
 * that path (generated code's psx_z) each charge is a constant and the fields
 * the steps would write are known values, which generated code writes only
 * where something can read them (a call, an exception, the end of the path).
 * A load that leaves RAM, a refill, or anything else the generator does not
 * follow ends the path for the rest of the block (psx_z 0: the charges of the
 * general form). */
static inline __attribute__((always_inline)) int psx_cyc_block_known(const CPUState* cpu, int fast) {
    return fast && g_psx_load_delay > 0 && g_psx_icache_active > 0 && cpu->ld_which_t == 32 &&
           (cpu->read_absorb[cpu->read_absorb_which] | cpu->read_absorb[0]) == 0;
}
/* The load-delay fields as 40 bytes from read_absorb: read_absorb[0-32],
 * read_absorb_which, read_fudge, ld_which_t, then ld_absorb (little-endian).
 * psx_cyc_state_is gives 1 when those bytes equal want (five little-endian
 * words) wherever mask has bits set: a block of a loop whose ways in leave
 * more of the fields known than psx_cyc_block_known tests takes the
 * known-state path from its leader only when the fields hold those values. */
#define PSX_CYC_STATE_BYTES 40u
#ifdef __cplusplus
static_assert(offsetof(CPUState, ld_absorb) == offsetof(CPUState, read_absorb) + 36, "load-delay fields");
#else
_Static_assert(offsetof(CPUState, ld_absorb) == offsetof(CPUState, read_absorb) + 36, "load-delay fields");
#endif
static inline __attribute__((always_inline)) int psx_cyc_state_is(const CPUState* cpu, const uint64_t* want,
                                                                   const uint64_t* mask) {
    const uint8_t* p = cpu->read_absorb;
    uint64_t d = 0;
    for (int i = 0; i < 5; i++) {
        uint64_t w;
        memcpy(&w, p + 8 * i, 8);
        d |= (w ^ want[i]) & mask[i];
    }
    return d == 0;
}
#define PSX_CYC_STATE_IS(cpu, w0, w1, w2, w3, w4, m0, m1, m2, m3, m4)                                      \
    psx_cyc_state_is((cpu), (const uint64_t[5]){(w0), (w1), (w2), (w3), (w4)},                         \
                     (const uint64_t[5]){(m0), (m1), (m2), (m3), (m4)})
/* Along the known-state path: a fetch at addr hits when the tag is addr (the
 * cache is on and no replay runs, so the tag decides), and a word or half
 * load from RAM (psx_cyc_fast_ram, the load/store verifier and data-shard
 * recording off, which the path's entry tests) reads RAM directly. */
static inline __attribute__((always_inline)) int psx_cyc_known_hit(uint32_t addr) {
    return g_psx_icache_tv[(addr & 0xFFCu) >> 2] == addr;
}

/* The access wait of a data read by physical address, beyond the 2-cycle
 * completion cost (RAM 3, SPU 36/16, CD-ROM 6 per byte, most other I/O 1). */
uint32_t psx_cyc_read_wait(uint32_t phys, uint32_t size);

/* PSX_POLL_PROOF (cycles added to every slow-path RAM load); the cached
 * value is -1 until read. */
uint32_t psx_cyc_poll_proof(void);
extern int g_psx_poll_proof;
static inline uint32_t psx_cyc_poll_proof_cached(void) {
    return g_psx_poll_proof >= 0 ? (uint32_t)g_psx_poll_proof : psx_cyc_poll_proof();
}
/* Forget the cached switches (tests only). */
void psx_cyc_reset_switches_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
