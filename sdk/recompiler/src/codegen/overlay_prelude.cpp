// The text every unit of the overlay form begins with: the library's exports
// and the helpers the generated bodies call, each reaching the runtime only
// through the callback table the runtime hands to overlay_init. Cycles are
// counted in the library and handed over at block ends, before every call
// into the runtime that reads the clock, and by overlay_flush_cycles.
#include "overlay_prelude.h"

namespace Brevian::Codegen {

// This C text is only a string here, so errors in it surface when a unit is compiled. overlay_init
// must run before a body uses psx_ovl_cb. The flush zeroes the pending count before its callback,
// so a nested flush cannot charge it twice. Loads skip the flush for the low 8 MB of each RAM
// segment. The fold must equal single steps: with n 5, 3 cycles to absorb and the register first
// named at step 2, it spends 2 and adds 3, since that step clears the rest.
const char kOverlayPrelude[] = R"PRELUDE(#include <stdint.h>
#include <string.h>

#include "brevian/overlay/overlay_api.h"

#define PSX_OVL_EXPORT __attribute__((visibility("default")))
#ifndef PSX_REG_MASK_READ
#define PSX_REG_MASK_READ 0
#endif
#undef PSX_RM
#if PSX_REG_MASK_READ
#define PSX_RM(field, read) (read)
#else
#define PSX_RM(field, read) (field)
#endif

/* The helpers that call into the runtime stay out of line: each use in a
 * body is one direct call, which keeps a unit quick to compile. */
#if defined(__GNUC__) && !defined(__TINYC__)
#define PSX_OVL_OUTLINE static __attribute__((noinline, unused))
#else
#define PSX_OVL_OUTLINE static
#endif

static const OverlayCallbacks* psx_ovl_cb;
static uint32_t psx_ovl_pending;   /* cycles counted and not yet charged */
static uint32_t psx_ovl_trap_pc;   /* a trapping instruction handed to the interpreter */
static uint32_t psx_ovl_last_store_pc;

static inline void psx_ovl_flush(void) {
    if (psx_ovl_pending) {
        const uint32_t n = psx_ovl_pending;
        psx_ovl_pending = 0;
        psx_ovl_cb->advance_cycles(n);
    }
}

PSX_OVL_EXPORT int overlay_abi(void) { return OVERLAY_ABI_VERSION; }
PSX_OVL_EXPORT void overlay_init(const OverlayCallbacks* cb) { psx_ovl_cb = cb; }
PSX_OVL_EXPORT void overlay_flush_cycles(void) { psx_ovl_flush(); }

#if defined(__GNUC__) && !defined(__TINYC__)
#define psx_ovl_ctz(x) __builtin_ctz(x)
#else
static inline int psx_ovl_ctz(uint32_t x) {
    int n = 0;
    while (!(x & 1u)) {
        x >>= 1;
        n++;
    }
    return n;
}
#endif

/* The load-delay cycle model on the record, as the runtime keeps it. */
static inline void psx_ovl_base(CPUState* cpu) {
    uint8_t* a = &cpu->read_absorb[cpu->read_absorb_which];
    if (*a > 0) (*a)--;
    else psx_ovl_pending++;
}
static inline void psx_ovl_deps(CPUState* cpu, uint32_t reg_mask) {
    reg_mask &= ~1u;
    while (reg_mask) {
        cpu->read_absorb[psx_ovl_ctz(reg_mask)] = 0;
        reg_mask &= reg_mask - 1;
    }
}
static inline void psx_ovl_lds(CPUState* cpu) {
    const uint32_t t = cpu->ld_which_t;
    cpu->read_absorb[t] = (uint8_t)cpu->ld_absorb;
    cpu->read_fudge = (uint8_t)t;
    cpu->read_absorb_which |= (uint8_t)(t & 0x1F);
    cpu->ld_which_t = 32;
}
PSX_OVL_OUTLINE void psx_ovl_step(CPUState* cpu, uint32_t reg_mask) {
    psx_ovl_base(cpu);
    psx_ovl_deps(cpu, reg_mask);
    psx_ovl_lds(cpu);
}
static inline int psx_ovl_fold_ok(const CPUState* cpu, uint32_t n) {
    return cpu->ld_which_t == 32 && psx_ovl_pending <= 0xFFFFFFFFu - n;
}
static inline void psx_ovl_fold(CPUState* cpu, uint32_t n, uint32_t reg_mask, const uint8_t* k) {
    const uint32_t w = cpu->read_absorb_which;
    uint8_t* a = &cpu->read_absorb[w];
    const uint32_t c = *a, upto = w < 32 && k[w] ? k[w] : n, spent = c < upto ? c : upto;
    *a = (uint8_t)(c - spent);
    psx_ovl_pending += n - spent;
    psx_ovl_deps(cpu, reg_mask);
    psx_ovl_lds(cpu);
}
/* The steps of a run of instructions with no load between them, within one
 * cache line: charged together when the clock state allows, else one by
 * one. */
typedef struct {
    uint32_t n, reg_mask;  /* steps, the union of their masks */
    uint32_t steps[4];     /* each step's mask */
    uint8_t k[2][32];      /* per mask form: first step naming each register */
} PsxOvlRun;
PSX_OVL_OUTLINE void psx_ovl_run(CPUState* cpu, const PsxOvlRun* r) {
    const uint32_t n = r->n;
    if (psx_ovl_fold_ok(cpu, n)) {
        psx_ovl_fold(cpu, n, r->reg_mask, r->k[PSX_REG_MASK_READ]);
        return;
    }
    for (uint32_t j = 0; j < n; j++) psx_ovl_step(cpu, r->steps[j]);
}
PSX_OVL_OUTLINE void psx_ovl_fetch(CPUState* cpu, uint32_t addr) { psx_ovl_cb->icache_fetch(cpu, addr); }
static inline int psx_ovl_ram(uint32_t addr) {
    return (addr & 0x7F800000u) == 0 || (addr & 0xFF800000u) == 0xA0000000u;
}
PSX_OVL_OUTLINE uint32_t psx_ovl_load_word(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t m) {
    if (!psx_ovl_ram(addr)) psx_ovl_flush();
    return psx_ovl_cb->cyc_load_word(cpu, addr, rt, m);
}
PSX_OVL_OUTLINE uint32_t psx_ovl_load_half(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t m) {
    if (!psx_ovl_ram(addr)) psx_ovl_flush();
    return psx_ovl_cb->cyc_load_half(cpu, addr, rt, m);
}
PSX_OVL_OUTLINE uint32_t psx_ovl_load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t m) {
    if (!psx_ovl_ram(addr)) psx_ovl_flush();
    return psx_ovl_cb->cyc_load_byte(cpu, addr, rt, m);
}
PSX_OVL_OUTLINE void psx_ovl_check_at(CPUState* cpu, uint32_t pc) {
    psx_ovl_flush();
    psx_ovl_cb->check_interrupts_at(cpu, pc);
}
/* A trap (BREAK, an overflow, a misaligned access): the body leaves at the
 * trapping instruction, and the next entry there goes to the interpreter,
 * which raises the exception. */
PSX_OVL_OUTLINE void psx_ovl_trap(CPUState* cpu, uint32_t pc) {
    psx_ovl_flush();
    psx_ovl_trap_pc = pc & 0x1FFFFFFFu;
    cpu->pc = pc;
}
PSX_OVL_OUTLINE int psx_ovl_syscall(CPUState* cpu, uint32_t code) {
    psx_ovl_flush();
    return psx_ovl_cb->psx_syscall(cpu, code);
}
PSX_OVL_OUTLINE void psx_ovl_muldiv_set(CPUState* cpu, uint32_t latency) {
    psx_ovl_flush();
    psx_ovl_cb->muldiv_set(cpu, latency);
}
PSX_OVL_OUTLINE void psx_ovl_muldiv_stall(CPUState* cpu) {
    psx_ovl_flush();
    psx_ovl_cb->muldiv_stall(cpu);
}
PSX_OVL_OUTLINE void psx_ovl_gte_stall(CPUState* cpu) {
    psx_ovl_flush();
    psx_ovl_cb->gte_stall(cpu);
}
PSX_OVL_OUTLINE void psx_ovl_gte_read(CPUState* cpu, uint32_t rt) {
    psx_ovl_flush();
    psx_ovl_cb->gte_read(cpu, rt);
}
PSX_OVL_OUTLINE void psx_ovl_gte_execute(CPUState* cpu, uint32_t cmd) {
    psx_ovl_flush();
    psx_ovl_cb->gte_execute(cpu, cmd);
}
PSX_OVL_OUTLINE uint32_t psx_ovl_lwc2_read(CPUState* cpu, uint32_t addr) {
    psx_ovl_flush();
    return psx_ovl_cb->cyc_lwc2_read(cpu, addr);
}
static inline uint32_t psx_ovl_swl_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 3 ? reg : (mem & (0xFFFFFF00u << (8 * k))) | (reg >> (24 - 8 * k));
}
static inline uint32_t psx_ovl_swr_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 0 ? reg : (mem & (0x00FFFFFFu >> (24 - 8 * k))) | (reg << (8 * k));
}

#undef PSX_CYC_BB_GUARD
#define PSX_CYC_BB_GUARD do { } while (0)
/* Every block end's flush is followed, on each path, by an interrupt point,
 * whose psx_ovl_check_at hands the cycles over first. */
#define psx_cyc_bb_defer_flush() ((void)0)
#define debug_server_log_call_entry(a) psx_ovl_cb->log_call_entry(a)
#define psx_leader_observe(a) ((void)(a))
#define psx_cyc_step(c, m) psx_ovl_step((c), (m))
#define psx_cyc_fold_ok(c, n) psx_ovl_fold_ok((c), (n))
#define psx_cyc_fold(c, n, m, k) psx_ovl_fold((c), (n), (m), (k))
#define psx_icache_fetch_inline(c, a) psx_ovl_fetch((c), (a))
#define psx_icache_hit_inline(a) ((void)(a), 0)
#define psx_check_interrupts_at(c, pc) psx_ovl_check_at((c), (pc))
#define psx_cyc_load_word(c, a, rt, m) psx_ovl_load_word((c), (a), (rt), (m))
#define psx_cyc_load_half(c, a, rt, m) psx_ovl_load_half((c), (a), (rt), (m))
#define psx_cyc_load_byte(c, a, rt, m) psx_ovl_load_byte((c), (a), (rt), (m))
#define psx_cyc_lwc2_read(c, a) psx_ovl_lwc2_read((c), (a))
#define psx_unaligned_access(c, a, pc) psx_ovl_trap((c), (pc))
#define psx_syscall(c, code) psx_ovl_syscall((c), (code))
#define psx_muldiv_set(c, l) psx_ovl_muldiv_set((c), (l))
#define psx_muldiv_stall(c) psx_ovl_muldiv_stall(c)
#define psx_mult_latency_s(rs) psx_ovl_cb->mult_latency_s((uint32_t)(rs))
#define psx_mult_latency_u(rs) psx_ovl_cb->mult_latency_u(rs)
#define psx_rfe_mark_escape() psx_ovl_cb->rfe_mark_escape()
#define psx_restore_state_escape() psx_ovl_cb->psx_restore_state_escape()
#define psx_gte_read(c, rt) psx_ovl_gte_read((c), (rt))
#define psx_gte_stall(c) psx_ovl_gte_stall(c)
#define gte_read_data(c, r) psx_ovl_cb->gte_read_data((c), (uint8_t)(r))
#define gte_read_ctrl(c, r) psx_ovl_cb->gte_read_ctrl((c), (uint8_t)(r))
#define gte_write_data(c, r, v) psx_ovl_cb->gte_write_data((c), (uint8_t)(r), (v))
#define gte_write_ctrl(c, r, v) psx_ovl_cb->gte_write_ctrl((c), (uint8_t)(r), (v))
#define gte_execute_at(c, cmd, pc) psx_ovl_gte_execute((c), (cmd))
#define gte_precision_store_word(a, r) psx_ovl_cb->gte_precision_store_word((a), (uint8_t)(r))
#define g_pgxp_active 1
#define psx_pgxp_cop2(c, i, v, a) psx_ovl_cb->pgxp->cop2((c), (i), (v), (a))
#define g_debug_last_store_pc psx_ovl_last_store_pc
#define psx_gen_swl_merge(m, r, k) psx_ovl_swl_merge((m), (r), (k))
#define psx_gen_swr_merge(m, r, k) psx_ovl_swr_merge((m), (r), (k))
#define psx_native_bad_entry(c, owner, pc) psx_ovl_cb->psx_native_bad_entry((c), (owner), (pc))

)PRELUDE";

}  // namespace Brevian::Codegen
