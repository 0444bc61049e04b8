/* The contract between the runtime and a native overlay library: the ABI
 * number both sides agree on, the exports a library provides and the table of
 * runtime entry points handed to it. Overlay libraries are built separately
 * (by the overlay compile tool, or by hand for tests) against this header
 * and the two C headers it includes (the CPU record, the precision hooks).
 *
 * Exports of a library (plain C symbols):
 *   int overlay_abi(void)                      must return OVERLAY_ABI_VERSION
 *   uint64_t overlay_pair_id(void)             present exactly when the
 *                                              manifest has a P record
 *   void overlay_init(const OverlayCallbacks*) called once before any body
 *   void overlay_flush_cycles(void)            hands over batched cycles
 *   void func_XXXXXXXX(CPUState*)              one per manifest function,
 *                                              entry in KSEG0 form, upper-case
 *                                              hex digits */
#ifndef BREVIAN_OVERLAY_API_H
#define BREVIAN_OVERLAY_API_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/gte/psx_pgxp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Code-generation identity: the cache tag folder uses the first two, the ABI
 * stamp and the library check the third. */
#define OVERLAY_CODEGEN_VERSION 10
#define OVERLAY_CODEGEN_HASH 0xF2C33EF6u
#define OVERLAY_ABI_VERSION 22

/* The library file suffix and the architecture folder of this host. */
#define OVERLAY_LIB_SUFFIX ".so"
#if defined(__aarch64__)
#define OVERLAY_ARCH_ABI "linux-arm64"
#else
#define OVERLAY_ARCH_ABI "linux-x64"
#endif

typedef void (*OverlayFn)(CPUState* cpu);
typedef void (*OverlayFlushFn)(void);

/* PGXPHooks, the precision hooks (load, store, alu, muldiv, cop2), is the
 * GTE's record (brevian/gte/psx_pgxp.h). */

/* The runtime's entry points, in slot order. The runtime fills one table and
 * hands the same address to every library. */
typedef struct OverlayCallbacks {
    void (*dispatch_call)(CPUState* cpu, uint32_t addr, uint32_t ra);
    void (*check_interrupts)(CPUState* cpu);
    void (*check_interrupts_at)(CPUState* cpu, uint32_t resume_pc);
    void (*advance_cycles)(uint32_t cycles);
    void (*gte_execute)(CPUState* cpu, uint32_t cmd);
    int (*psx_syscall)(CPUState* cpu, uint32_t code);
    void (*psx_unknown_dispatch)(CPUState* cpu, uint32_t addr, uint32_t phys);
    void (*log_call_entry)(uint32_t func_addr);
    void (*psx_restore_state_escape)(void);
    int* call_bail_flag;
    uint64_t* bail_first;
    uint64_t* bail_resolved;
    int (*ws_backdrop_x)(int x);
    int (*ws_x_margin)(void);
    void (*ws_sprite_tag)(CPUState* cpu);
    uint32_t (*ws_backdrop_value)(uint32_t orig, int is_end, int window_cols);
    void (*psx_native_bad_entry)(CPUState* cpu, uint32_t owner, uint32_t pc);
    uint32_t (*cyc_load_word)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
    uint16_t (*cyc_load_half)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
    uint8_t (*cyc_load_byte)(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t reg_mask);
    uint32_t (*cyc_lwc2_read)(CPUState* cpu, uint32_t addr);
    void (*icache_fetch)(CPUState* cpu, uint32_t addr);
    void (*muldiv_set)(CPUState* cpu, uint32_t latency);
    void (*muldiv_stall)(CPUState* cpu);
    uint32_t (*mult_latency_s)(uint32_t rs);
    uint32_t (*mult_latency_u)(uint32_t rs);
    void (*gte_stall)(CPUState* cpu);
    void (*gte_read)(CPUState* cpu, uint32_t rt);
    int (*slice_block)(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects);
    uint32_t (*gte_read_data)(CPUState* cpu, uint8_t reg);
    uint32_t (*gte_read_ctrl)(CPUState* cpu, uint8_t reg);
    void (*gte_write_data)(CPUState* cpu, uint8_t reg, uint32_t val);
    void (*gte_write_ctrl)(CPUState* cpu, uint8_t reg, uint32_t val);
    void (*rfe_mark_escape)(void);
    int32_t (*ws_player_x_bound)(int32_t vanilla);
    void (*gte_precision_store_word)(uint32_t addr, uint8_t reg);
    int32_t (*ws_depth_bound)(int32_t imm);
    int32_t (*ws_plane_nx)(int32_t nx);
    uint32_t (*ws_xclip_bound)(uint32_t vanilla);
    uint32_t (*ws_cull_keep_result)(uint32_t vanilla, uint32_t forced);
    uint32_t (*ws_aspect_cone_result)(uint32_t site_address, uint32_t vanilla, uint32_t object, int32_t x, int32_t z,
                                      int32_t y);
    uint32_t (*ws_angle_widen)(uint32_t vanilla);
    int (*game_text_native_ok)(uint32_t addr);
    const PGXPHooks* pgxp;
} OverlayCallbacks;

#define OVERLAY_CALLBACK_SLOTS 44
#define OVERLAY_PGXP_HOOKS 5

#ifdef __cplusplus
static_assert(sizeof(OverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*), "callback table layout");
static_assert(sizeof(PGXPHooks) == OVERLAY_PGXP_HOOKS * sizeof(void*), "precision hook table layout");
#else
_Static_assert(sizeof(OverlayCallbacks) == OVERLAY_CALLBACK_SLOTS * sizeof(void*), "callback table layout");
_Static_assert(sizeof(PGXPHooks) == OVERLAY_PGXP_HOOKS * sizeof(void*), "precision hook table layout");
#endif

#ifdef __cplusplus
}
#endif

#endif
