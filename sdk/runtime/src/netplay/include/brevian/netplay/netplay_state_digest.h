/* Machine state digests: CRC-32 (ISO-HDLC) condensations of the emulated
 * machine, one per area and folded ones over several areas. Two machines
 * that ran the same inputs from the same snapshot give equal digests; a
 * difference names the area that diverged. The rollback self-check compares
 * them for a recorded and a replayed window.
 *
 * A digest over several pieces is the standard CRC-32 of the pieces laid end
 * to end; multi-byte values are fed as their little-endian bytes. A
 * component that cannot be computed (no CPU record, no RAM, a device with no
 * snapshot data, a scratch buffer that cannot grow, a controller-port
 * snapshot whose sections do not add up) contributes 0, and every such case
 * also adds one to netplay_digest_failures, so that a comparison involving
 * one can be called inconclusive. Main thread only. C-compatible. */
#ifndef NETPLAY_STATE_DIGEST_H
#define NETPLAY_STATE_DIGEST_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct NetplayCoreParts {
    uint32_t cpu;       /* gpr, pc, hi, lo, cop0 12-14, gte_data, gte_ctrl */
    uint32_t clock_irq; /* cycle count, I_STAT, I_MASK, cycles since vblank, i-cache tags */
    uint32_t timers;    /* the three root counters */
    uint32_t ram;       /* 2 MiB guest RAM */
    uint32_t dirty;     /* dirty-page bitmap */
    uint32_t core;      /* the five above as 4-byte values */
} NetplayCoreParts;

typedef struct NetplaySioParts {
    uint32_t regs, pads, mc, pace, meta;
} NetplaySioParts;

/* Zeroes out (may be null) and fills it; a null cpu leaves all six 0. */
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);
/* GPU snapshot, then the 1 MiB VRAM. */
uint32_t netplay_av_digest(void);
/* SPU snapshot. */
uint32_t netplay_spu_regs_digest(void);
/* SPU snapshot's CRC-32 (4 bytes), then SPU RAM; without SPU RAM when
 * PSX_RB_SPU_DIG_REGS_ONLY is exactly "1" (decided once, with a notice). */
uint32_t netplay_spu_digest(void);
uint32_t netplay_mdec_digest(void);
/* SPU digest, then the MDEC snapshot's CRC-32. */
uint32_t netplay_aux_digest(void);
/* The 1 KiB scratchpad. */
uint32_t netplay_spad_digest(void);
uint32_t netplay_dma_digest(void);
/* Controller-port snapshot without its final (meta) section; the whole
 * snapshot when the section ends do not fit it. */
uint32_t netplay_sio_digest(void);
/* The five controller-port sections; all 0 unless the section ends are in
 * order and the last equals the snapshot size. */
void netplay_sio_digest_parts(NetplaySioParts* out);
uint32_t netplay_cdrom_digest(void);
/* aux, CD-ROM, scratchpad, DMA and controller-port digests. */
uint32_t netplay_baseline_ext_digest(void);
/* core digest and CD-ROM digest; 0 with no CPU record. */
uint32_t netplay_master_digest(const CPUState* cpu);

/* Every digest above under its report name, in the report's order (cpu,
 * clock_irq, timers, ram, dirty, core, av, spu_regs, spu, mdec, aux, spad,
 * dma, sio, sio_regs, sio_pads, sio_mc, sio_pace, sio_meta, cdrom,
 * baseline_ext, master). */
#define NETPLAY_NAMED_DIGESTS 22
typedef struct NetplayNamedDigest {
    const char* name;
    uint32_t value;
} NetplayNamedDigest;
void netplay_named_digests(const CPUState* cpu, NetplayNamedDigest out[NETPLAY_NAMED_DIGESTS]);

/* Running count of digest components that could not be computed. */
uint64_t netplay_digest_failures(void);
/* Forgets the regs-only decision (tests only). */
void netplay_state_digest_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
