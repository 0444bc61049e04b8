/* PGXP: 16.16 shadows of the words that carry GTE screen coordinates,
 * followed through GTE registers, CPU registers, RAM and the scratchpad so
 * that the GPU can draw with sub-pixel vertices. The five tracking hooks are
 * called by the interpreter and generated code after the instruction, each
 * behind one test of g_pgxp_active. */
#ifndef PSX_PGXP_H
#define PSX_PGXP_H

#include <stdint.h>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One shadow. flags: bit 0 X valid, bit 1 Y valid, bit 2 Z valid; the shadow
 * counts only while gen is the current generation and value is the word. */
typedef struct PGXPValue {
    int32_t x16;
    int32_t y16;
    uint16_t z;
    uint16_t flags;
    uint32_t value;
    uint32_t gen;
} PGXPValue;

typedef struct PGXPStats {
    uint64_t lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject, w_valid,
        produced, swc2_stores;
} PGXPStats;

/* g_pgxp_active, the flag the hooks sit behind: brevian/core/core_observers.h. */

/* ---- control ---- */
void pgxp_set_enabled(int enabled);
int pgxp_enabled(void);
void pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
void pgxp_get_stats(PGXPStats* out);
void pgxp_invalidate_all(void);
void pgxp_suppress_begin(void);
void pgxp_suppress_end(void);

/* ---- tracking hooks (instr is the instruction word) ---- */
void psx_pgxp_load(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
void psx_pgxp_store(CPUState* cpu, uint32_t instr, uint32_t addr, uint32_t value);
void psx_pgxp_alu(CPUState* cpu, uint32_t instr, uint32_t result, uint32_t s1, uint32_t s2);
void psx_pgxp_muldiv(CPUState* cpu, uint32_t instr, uint32_t hi, uint32_t lo);
void psx_pgxp_cop2(CPUState* cpu, uint32_t instr, uint32_t value, uint32_t addr);

/* The hook record native overlay libraries receive. */
typedef struct PGXPHooks {
    void (*load)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*store)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*alu)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    void (*muldiv)(CPUState*, uint32_t, uint32_t, uint32_t);
    void (*cop2)(CPUState*, uint32_t, uint32_t, uint32_t);
} PGXPHooks;
const PGXPHooks* pgxp_hooks(void);

/* ---- GTE side ---- */
void pgxp_gte_push_sxy(int32_t x16, int32_t y16, uint32_t sz3, uint32_t packed);
void pgxp_gte_reg_written(int reg, uint32_t value);
int pgxp_get_gte_sxy(uint32_t index, int32_t* x16, int32_t* y16);
int pgxp_get_gte_sxy_checked(uint32_t index, uint32_t expect, int check, int32_t* x16, int32_t* y16);
void pgxp_store_gte_reg(uint32_t addr, uint32_t reg);
int pgxp_load_precise_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z);

/* ---- GPU side: 2 dataflow shadow, 1 geometry cache, 0 integer only ---- */
int pgxp_get_precise_vertex(uint32_t addr, uint32_t packet_word, int int_x, int int_y, int32_t* x16, int32_t* y16,
                            int16_t* sz);

/* ---- tests and diagnostics ---- */
void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t packed, int32_t x16, int32_t y16, uint16_t z, int valid);
void pgxp_test_get_gte_sxy(uint32_t index, uint32_t* packed, int32_t* x16, int32_t* y16, uint16_t* z, int* valid);
uint32_t pgxp_test_generation(void);
void pgxp_test_set_generation(uint32_t gen);
uint32_t pgxp_test_suppress_depth(void);
int pgxp_test_active(void);

#ifdef __cplusplus
}
#endif

#endif
