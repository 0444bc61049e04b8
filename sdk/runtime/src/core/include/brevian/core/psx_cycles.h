/* The guest clock: a 64-bit count of CPU cycles at 33,868,800 Hz, the batched
 * charging that generated code and the interpreter use for every instruction,
 * the multiply/divide and GTE completion stamps. Generated C code includes
 * this header; the helpers are inline so that the common path of a charge is
 * an add and a compare. */
#ifndef PSX_CYCLES_H
#define PSX_CYCLES_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Clock state. */
extern uint64_t psx_cycle_count;        /* committed guest cycles */
extern uint32_t g_psx_cyc_batch;        /* charged, not yet committed */
extern uint32_t g_psx_cyc_batch_limit;  /* commit threshold of the running batch (1-64) */
extern int g_psx_cyc_bb_defer;          /* running generated bodies; while > 0 charges only accumulate */
extern uint32_t* g_psx_cyc_local_acc;   /* optional caller-owned counter charges go to */
extern uint64_t psx_next_service_cycle; /* device deadline (0 = service at every commit) */
extern int psx_in_device_service;       /* the device service is running */
extern int g_event_step_conservative;   /* exact device stepping */
extern int g_ls_replay_active;          /* the load/store verifier replays */

/* Device service (out of line). */
void psx_devices_service_to_now(void);
void psx_advance_cycles_slow(uint32_t n);

/* Committed cycles plus the pending batch and local accumulator; commits
 * nothing. */
uint64_t psx_get_cycle_count(void);

/* The local accumulator is capped so that folding it never overflows. */
#define PSX_CYC_LOCAL_ACC_CAP 0x0FFFFFFFu
/* A batch never grows past this many cycles outside generated bodies. */
#define PSX_CYC_BATCH_MAX 64u

/* The cycle-advance counters of the host's pacing diagnostics (the post-load
 * probe switches g_plp_cycle_diag on for its frames): while the switch is
 * on, every commit of cycles to the clock (psx_advance_cycles, a batch
 * flush) counts one call, its cycles and the largest commit (which the
 * reader resets). Generated code's own clock windows store the clock
 * directly and are no commits. Off, a commit pays one flag test. */
extern int g_plp_cycle_diag;
extern uint64_t g_plp_adv_calls, g_plp_adv_sum;
extern uint32_t g_plp_adv_max_chunk;
static inline void psx_cyc__note_advance(uint32_t n) {
    if (__builtin_expect(g_plp_cycle_diag != 0, 0)) {
        g_plp_adv_calls++;
        g_plp_adv_sum += n;
        if (n > g_plp_adv_max_chunk) g_plp_adv_max_chunk = n;
    }
}

static inline void psx_cyc__service_if_due(void) {
    if (!psx_in_device_service && (psx_next_service_cycle == 0 || psx_cycle_count >= psx_next_service_cycle))
        psx_devices_service_to_now();
}

/* Steps 2-4 of a commit: n cycles reach the clock, and the devices run when
 * the deadline is reached. */
static inline void psx_cyc__commit(uint32_t n) {
    psx_cyc__note_advance(n);
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles_slow(n);
        return;
    }
    psx_cycle_count += n;
    psx_cyc__service_if_due();
}

/* Commits n cycles now, together with any pending batch. */
static inline void psx_advance_cycles(uint32_t n) {
    uint32_t b = g_psx_cyc_batch;
    if (b != 0) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        uint32_t sum = b + n;
        if (sum < b) {
            /* The sum does not fit: the batch goes in first on its own. */
            psx_cyc__note_advance(b);
            psx_cycle_count += b;
            psx_cyc__service_if_due();
        } else {
            n = sum;
            if (n == 0) return;
        }
    }
    psx_cyc__commit(n);
}

/* Folds a pending local accumulator into the clock. */
static inline void psx_cyc_local_publish(void) {
    uint32_t* p = g_psx_cyc_local_acc;
    if (p && *p) {
        uint32_t v = *p;
        *p = 0;
        g_psx_cyc_local_acc = 0;
        psx_advance_cycles(v);
        g_psx_cyc_local_acc = p;
    }
}

/* Publishes the local accumulator, then commits the batch. */
static inline void psx_cyc_batch_flush(void) {
    psx_cyc_local_publish();
    uint32_t b = g_psx_cyc_batch;
    if (b) {
        g_psx_cyc_batch = 0;
        g_psx_cyc_batch_limit = 0;
        psx_cyc__commit(b);
    }
}

/* Charges n cycles, batched: a batch is committed when it reaches its limit
 * (at most 64 cycles and never past the device deadline). */
static inline void psx_cyc_charge(uint32_t n) {
    if (g_event_step_conservative || g_ls_replay_active) {
        psx_advance_cycles(n);
        return;
    }
    if (psx_in_device_service) {
        /* A device's own guest-visible time during a service goes in at once;
         * the service loop steps it. */
        psx_cycle_count += n;
        return;
    }
    uint32_t* p = g_psx_cyc_local_acc;
    if (p) {
        uint32_t v = *p + n;
        if (v >= *p && v <= PSX_CYC_LOCAL_ACC_CAP) {
            *p = v;
            return;
        }
        uint32_t old = *p;
        *p = 0;
        g_psx_cyc_local_acc = 0;
        if (old) psx_advance_cycles(old);
        g_psx_cyc_local_acc = p;
        *p = n;
        return;
    }
    uint32_t b = g_psx_cyc_batch;
    uint32_t sum = b + n;
    if (sum < b) {
        psx_advance_cycles(n);
        return;
    }
    if (g_psx_cyc_bb_defer > 0) {
        g_psx_cyc_batch = sum;
        return;
    }
    uint32_t limit;
    if (b == 0) {
        if (psx_next_service_cycle > psx_cycle_count) {
            uint64_t d = psx_next_service_cycle - psx_cycle_count;
            limit = d < PSX_CYC_BATCH_MAX ? (uint32_t)d : PSX_CYC_BATCH_MAX;
        } else {
            limit = 1;
        }
        g_psx_cyc_batch_limit = limit;
    } else {
        limit = g_psx_cyc_batch_limit;
    }
    if (sum < limit)
        g_psx_cyc_batch = sum;
    else
        psx_advance_cycles(n);
}

/* Generated bodies bracket themselves with these: while any body runs,
 * charges only accumulate; the outermost body's exit commits them. */
static inline void psx_cyc_bb_defer_begin(void) { g_psx_cyc_bb_defer++; }
static inline void psx_cyc_bb_defer_end(void) {
    if (g_psx_cyc_bb_defer > 0) g_psx_cyc_bb_defer--;
    if (g_psx_cyc_bb_defer == 0) psx_cyc_batch_flush();
}
/* Placed by generated code before its interrupt checks. */
static inline void psx_cyc_bb_defer_flush(void) { psx_cyc_batch_flush(); }
/* Scope-exit form of psx_cyc_bb_defer_end for a cleanup attribute. */
static inline void psx_cyc_bb_defer_cleanup(int* guard) {
    (void)guard;
    psx_cyc_bb_defer_end();
}
/* Declares the body guard: begin now, end on every return from the scope. */
#define PSX_CYC_BB_GUARD \
    int _psx_cyc_bb_guard __attribute__((cleanup(psx_cyc_bb_defer_cleanup), unused)) = (psx_cyc_bb_defer_begin(), 0)

/* Multiply/divide and GTE latencies. */
extern const uint8_t PSX_MULT_TAB24[24];
extern const uint8_t PSX_GTE_LAT_M1[64];

static inline uint32_t psx_mult_latency_u(uint32_t x) { return PSX_MULT_TAB24[__builtin_clz(x | 0x400u)]; }
/* Negative operands count by their ones' complement. */
static inline uint32_t psx_mult_latency_s(int32_t x) {
    uint32_t m = (uint32_t)(x ^ (x >> 31));
    return PSX_MULT_TAB24[__builtin_clz(m | 0x400u)];
}
/* Issue of MULT/MULTU/DIV/DIVU. The stamp and the wait are taken on the
 * committed clock with the pending batch committed first, so that they do
 * not depend on where a batch happens to end (generated bodies batch a whole
 * block, the interpreter at most 64 cycles). */
static inline void psx_muldiv_set(CPUState* cpu, uint32_t latency) {
    psx_cyc_batch_flush();
    cpu->muldiv_ts_done = psx_cycle_count + latency;
}
/* MFHI/MFLO wait for the result; a one-cycle wait is never charged. */
static inline void psx_muldiv_stall(CPUState* cpu) {
    psx_cyc_batch_flush();
    uint64_t done = cpu->muldiv_ts_done, now = psx_cycle_count;
    if (done <= now) return;
    if (done == now + 1) {
        cpu->muldiv_ts_done = done - 1;
        return;
    }
    uint32_t d = (uint32_t)(done - now);
    uint8_t* slot = &cpu->read_absorb[cpu->read_absorb_which];
    *slot = *slot > d ? (uint8_t)(*slot - d) : 0;
    psx_advance_cycles(d);
}
static inline int psx_gte_cmd_latency(uint32_t cmd) { return PSX_GTE_LAT_M1[cmd & 0x3F]; }
static inline void psx_gte_stall(CPUState* cpu) {
    if (cpu->gte_ts_done > psx_cycle_count) psx_advance_cycles((uint32_t)(cpu->gte_ts_done - psx_cycle_count));
}
/* Issue of a GTE command: wait for the previous one, then stamp this one. */
static inline void psx_gte_set(CPUState* cpu, uint32_t latency) {
    psx_gte_stall(cpu);
    cpu->gte_ts_done = psx_cycle_count + latency;
}
/* MFC2/CFC2 into rt: waits for the GTE and arms rt's load delay with the
 * waited cycles. */
static inline void psx_gte_read(CPUState* cpu, uint32_t rt) {
    if (cpu->gte_ts_done > psx_cycle_count) {
        uint32_t d = (uint32_t)(cpu->gte_ts_done - psx_cycle_count);
        cpu->ld_absorb = d;
        psx_advance_cycles(d);
    } else {
        cpu->ld_absorb = 0;
    }
    cpu->ld_which_t = (uint8_t)rt;
}

#ifdef __cplusplus
}
#endif

#endif
