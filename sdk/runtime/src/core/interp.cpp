// The fallback R3000A interpreter. The dispatcher sends it every address
// that has no usable compiled body; it offers the address to the native
// overlay loader first, then runs instructions while they stay on dirty RAM
// pages, pumping interrupts at transfers and exits, and hands calls to clean
// code back to the dispatcher.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>

#include "brevian/core/core_mod_observers.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_traps.h"
#include "brevian/core/psx_xprobe_note.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_fntrace.h"
#include "icache_tags.h"
#include "ram_store_steps.h"

#include <sys/resource.h>


// ---- state ------------------------------------------------------------------------

// The one pending delayed load (BIOS ROM and low-RAM code only) is armed in
// ld_pend; diag is the note that an interpreter diagnostic may be armed
// (interp_diag_note_armed). The lean loop tests both as one word before each
// instruction.
static union {
    uint16_t any;
    struct {
        uint8_t ld_pend, diag;
    } b;
} s_attn = {.b = {0, 1}};
static uint8_t s_ld_pend_age;
static uint32_t s_ld_pend_rt;
static uint32_t s_ld_pend_val;

int g_dirty_interp_active;
int g_exec_phase;
int g_precise_mode;
int g_psx_precise_slice;
int g_ls_dirty_observe;
// Set once the instruction log froze; the function trace stops with it.
int g_insn_log_frozen;

uint64_t g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_window_dispatches, g_dirty_ram_aborts;
uint64_t g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs;
uint64_t g_dirty_pump_max_gap_insns, g_dirty_pump_count;
static uint64_t s_last_dirty_irq_pump_insns;
static uint32_t s_interp_entry_poll;
uint32_t g_dirty_safe_resume_pc;
uint32_t g_cosim_dirty_pump_site;
uint32_t g_dirty_interp_chain_target;

uint8_t g_unsupported_seen;
uint32_t g_unsupported_pc, g_unsupported_insn;
const char* g_unsupported_reason;
uint64_t g_dirty_ram_unsupported_midblock;
uint32_t g_dirty_ram_last_unsupported_entry, g_dirty_ram_last_unsupported_entry_ra;
uint32_t g_dirty_ram_last_unsupported_entry_sp, g_dirty_ram_last_unsupported_insns;
uint32_t g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn;
const char* g_dirty_ram_last_unsupported_reason;

uint64_t g_sentinel_reach_dirty;
uint32_t g_async_rfe_resume_pc;
// Times a non-zero asynchronous resume pc was armed (nothing in this
// machine arms one: the exception layer leaves handlers by longjmp).
uint64_t g_async_rfe_set_count;

// Precise slices: how many ran and how many ended at an interrupt; the last
// one's block, first word, instructions committed and the I_STAT, I_MASK and
// SR it started with; how many started with an interrupt deliverable; and
// where and why the last one stopped (reason 1 interrupt or transfer, 2
// unsupported, 3 bail, 4 instruction cap) and at which step of its loop,
// whether compiled code, dirty RAM or the game's text holds that address,
// and the cycles the caller asked for (margin included).
uint64_t g_slice_fired, g_slice_irq_taken, g_slice_entry_deliverable;
uint32_t g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed,
    g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
uint32_t g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_dispatchable, g_slice_exit_dirty,
    g_slice_exit_in_text, g_slice_exit_want;

int g_pczero_latched;
uint32_t g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe;
uint64_t g_pczero_count;
uint32_t g_nl_exit_code;

// Set while a branch's delay slot executes: an exception raised there is
// reported at the branch (EPC = branch, CAUSE.BD) and the branch must not
// then go to its target.
static uint32_t s_ds_branch_pc;
static int s_in_delay_slot;
static int s_ds_exception;

static const uint8_t* s_ram;  // guest RAM, fetched once

enum : uint32_t { kSentinel = 0x80000048u, kGuardInsns = 1000000u, kPumpGap = 4095u };
enum { SITE_TRANSFER = 1, SITE_STOP = 2, SITE_CLEAN = 3, SITE_GUARD = 4, SITE_CALL_RETURN = 5, SITE_EXIT = 6 };

static inline uint32_t& SR(CPUState* cpu) { return cpu->cop0[PSX_COP0_SR]; }
static inline uint32_t& CAUSE(CPUState* cpu) { return cpu->cop0[PSX_COP0_CAUSE]; }
static constexpr int kBadVaddr = 8;

static inline const uint8_t* ram_base() {
    if (__builtin_expect(!s_ram, 0)) s_ram = memory_get_ram_ptr();
    return s_ram;
}

extern "C" uint32_t fetch_word(uint32_t phys) {
    uint32_t w;
    std::memcpy(&w, ram_base() + (phys & 0x1FFFFFu), 4);
    return w;
}

// Code words for pcs outside the interpreter's own loop (delay slots of
// instructions run at a ROM pc): the ROM for ROM pcs, RAM otherwise.
static inline uint32_t fetch_code(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if ((phys & 0x1FF80000u) == 0x1FC00000u) {
        uint32_t w;
        std::memcpy(&w, memory_get_bios_ptr() + (phys & 0x7FFFFu), 4);
        return w;
    }
    return fetch_word(phys);
}

extern "C" int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
extern "C" int psx_exec_phase(void) { return g_exec_phase; }

// ---- delayed loads ------------------------------------------------------------------

extern "C" void dirty_ram_ld_delay_flush(CPUState* cpu) {
    if (!s_attn.b.ld_pend) return;
    if (s_ld_pend_rt) cpu->gpr[s_ld_pend_rt] = s_ld_pend_val;
    s_attn.b.ld_pend = 0;
}

extern "C" void dirty_ram_ld_delay_discard(void) { s_attn.b.ld_pend = 0; }

extern "C" void dirty_ram_irq_ambient_resync_after_restore(void) {
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    s_interp_entry_poll = 0;
}

extern "C" void dirty_ram_get_run_state(DirtyRamRunState* out) {
    if (!out) return;
    out->ld_armed = s_attn.b.ld_pend;
    out->ld_age = s_ld_pend_age;
    out->ld_rt = s_ld_pend_rt;
    out->ld_val = s_ld_pend_val;
    out->insns_since_pump = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    out->entry_poll = s_interp_entry_poll;
}

// The pump gap is kept as a distance: the instruction counter itself is a
// statistic of this session, not machine state.
extern "C" void dirty_ram_set_run_state(const DirtyRamRunState* in) {
    if (!in) return;
    s_attn.b.ld_pend = in->ld_armed ? 1 : 0;
    s_ld_pend_age = in->ld_age ? 1 : 0;
    s_ld_pend_rt = in->ld_rt & 31u;
    s_ld_pend_val = in->ld_val;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run - in->insns_since_pump;
    s_interp_entry_poll = in->entry_poll;
}

// ---- exceptions and unsupported words --------------------------------------------------

static int unsupported(uint32_t pc, uint32_t insn, const char* reason) {
    g_dirty_ram_aborts++;
    g_unsupported_seen = 1;
    g_unsupported_pc = pc;
    g_unsupported_insn = insn;
    g_unsupported_reason = reason;
    return 1;
}

// CAUSE and EPC of an exception raised by the instruction at pc: in a delay
// slot BD is set and EPC is the branch.
static void record_exception(CPUState* cpu, uint32_t pc, uint32_t code) {
    CAUSE(cpu) = psx_exception_cause(CAUSE(cpu), code, s_in_delay_slot);
    cpu->cop0[PSX_COP0_EPC] = s_in_delay_slot ? s_ds_branch_pc : pc;
}

// An exception the instruction at pc raises: CAUSE and EPC, the SR push and
// the general vector.
static int raise_exception(CPUState* cpu, uint32_t pc, uint32_t code) {
    record_exception(cpu, pc, code);
    if (s_in_delay_slot) s_ds_exception = 1;
    SR(cpu) = (SR(cpu) & ~0x3Fu) | ((SR(cpu) << 2) & 0x3Fu);
    cpu->pc = (SR(cpu) & 0x400000u) ? 0xBFC00180u : 0x80000080u;
    return 1;
}

// Address error: ExcCode 4 (load or fetch) or 5 (store).
static int raise_address_error(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t badvaddr) {
    cpu->cop0[kBadVaddr] = badvaddr;
    return raise_exception(cpu, pc, code);
}

// ---- interrupt pumps ----------------------------------------------------------------------

static inline uint64_t insns_since_pump() { return g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns; }

void (*g_dirty_pump_hook)(CPUState* cpu, uint32_t pc);

// The check itself, with resume address r from site.
static inline __attribute__((always_inline)) void pump_check(CPUState* cpu, uint32_t r, uint32_t site) {
    const uint32_t saved_pc = g_dirty_safe_resume_pc, saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = r;
    g_cosim_dirty_pump_site = site;
    const uint64_t gap = insns_since_pump();
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
    // The check commits the batch first; then, while the quiet checks the
    // last out-of-line check granted last and nothing is pending, it only
    // counts (the generated code's inline check).
    psx_cyc_batch_flush();
    const uint32_t busy = (g_i_stat & g_i_mask & 0x7FFu) | (SR(cpu) & CAUSE(cpu) & 0x300u) | g_psx_cyc_batch;
    const uint32_t left = g_psx_irq_quiet_left;
    if (__builtin_expect(busy == 0 && left != 0, 1))
        g_psx_irq_quiet_left = left - 1;
    else
        psx_check_interrupts_granting(cpu);
    g_dirty_safe_resume_pc = saved_pc;
    g_cosim_dirty_pump_site = saved_site;
}

// Checks interrupts with resume address r. Returns 1 when the check ran.
static int pump(CPUState* cpu, uint32_t r, uint32_t site) {
    if (__builtin_expect(g_dirty_pump_hook != nullptr, 0)) g_dirty_pump_hook(cpu, r);
    if (site == SITE_GUARD || site == SITE_EXIT) {
        if (insns_since_pump() <= kPumpGap) return 0;
        if (site == SITE_EXIT) g_dirty_pump_count++;
    } else if (psx_interrupts_checked_at_current_cycle(r)) {
        return 0;
    }
    pump_check(cpu, r, site);
    return 1;
}

// After a pump at r with cpu->pc = r: 1 when execution must leave (a bail,
// or the check left another address in cpu->pc).
static int after_pump_leaves(CPUState* cpu, uint32_t r) {
    if (g_psx_call_bail) return 1;
    if (cpu->pc == 0) {
        cpu->pc = r;  // an asynchronous exception return resumed here
        g_async_rfe_fire_count++;
        return 0;
    }
    return ((cpu->pc ^ r) & 0x1FFFFFFFu) != 0;
}

static int pump_and_check(CPUState* cpu, uint32_t r, uint32_t site) {
    cpu->pc = r;
    if (!pump(cpu, r, site)) return 0;
    return after_pump_leaves(cpu, r);
}

// psx_interrupts_checked_at_current_cycle(pc) inline.
static inline __attribute__((always_inline)) bool checked_at_current_cycle(uint32_t pc) {
    uint64_t now = psx_cycle_count + g_psx_cyc_batch;
    if (g_psx_cyc_local_acc) now += *g_psx_cyc_local_acc;
    return g_psx_irq_last_check_cycle == now && ((g_psx_irq_last_check_pc ^ pc) & 0x1FFFFFFFu) == 0;
}

// pump_and_check(cpu, t, SITE_TRANSFER) with its quiet case inline, for the
// loop's transfers.
static inline __attribute__((always_inline)) int transfer_pump_leaves(CPUState* cpu, uint32_t t) {
    cpu->pc = t;
    if (__builtin_expect(g_dirty_pump_hook != nullptr, 0)) return pump_and_check(cpu, t, SITE_TRANSFER);
    if (checked_at_current_cycle(t)) return 0;
    pump_check(cpu, t, SITE_TRANSFER);
    return after_pump_leaves(cpu, t);
}

// ---- calls --------------------------------------------------------------------------------

extern "C" int psx_call_contract(CPUState* cpu, uint32_t site_ra, uint32_t site_sp) {
    const uint32_t sp = cpu->gpr[29], ra = cpu->gpr[31];
    if (g_psx_call_bail) {
        if (((cpu->pc ^ site_ra) & 0x1FFFFFFFu) == 0 && sp == site_sp) {
            g_psx_bail_resolved++;
            g_psx_call_bail = 0;
            cpu->pc = 0;
            return 0;
        }
        return 1;
    }
    if (sp != site_sp || ((ra ^ site_ra) & 0x1FFFFFFFu) != 0) {
        g_psx_call_bail = 1;
        g_psx_bail_first++;
        psx_bail_record(site_ra, site_sp, ra, sp);
        cpu->pc = ra;
        return 1;
    }
    return 0;
}

// Runs what is due at return_pc once a call has come back there: -1 when a
// bail ends the run, 1 when events ran (an asynchronous RFE that left pc 0
// resumes at return_pc), 0 when none did.
static int pump_call_return(CPUState* cpu, uint32_t return_pc) {
    if (!pump(cpu, return_pc, SITE_CALL_RETURN)) return 0;
    if (g_psx_call_bail) return -1;
    if (cpu->pc == 0) {
        cpu->pc = return_pc;
        g_async_rfe_fire_count++;
    }
    return 1;
}

extern "C" int dirty_ram_finish_call_return(CPUState* cpu, uint32_t return_pc, uint32_t* next) {
    const uint32_t prev = cpu->pc;
    cpu->pc = return_pc;
    const int pumped = pump_call_return(cpu, return_pc);
    if (pumped < 0 || (pumped > 0 && ((cpu->pc ^ return_pc) & 0x1FFFFFFFu))) return 1;
    cpu->pc = prev;
    *next = return_pc;
    return 0;
}

extern "C" int dispatch_nonlocal_call(CPUState* cpu, uint32_t target, uint32_t return_pc, uint32_t* next) {
    cpu->pc = 0;
    const int phase = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, target, return_pc);
    g_exec_phase = phase;
    if (g_psx_call_bail) {
        g_nl_exit_code = 11;
        return 1;
    }
    if (cpu->pc != 0) {
        g_nl_exit_code = 12;
        return 1;
    }
    g_nl_exit_code = 13;
    cpu->pc = return_pc;
    if (pump_call_return(cpu, return_pc) < 0) return 1;
    if (((cpu->pc ^ return_pc) & 0x1FFFFFFFu) == 0) {
        cpu->pc = 0;
        *next = return_pc;
        return 0;
    }
    return 1;
}

// The crossing probe's view of a call, while it is on: the call itself, and
// the mixed depth held one higher until its result.
__attribute__((noinline, cold)) static int xprobe_call_begin(const CPUState* cpu, uint32_t pc, bool is_jal,
                                                             uint32_t target) {
    if (g_xprobe_interp.call) g_xprobe_interp.call(cpu, pc, is_jal ? 0 : 1, target, fetch_code(pc + 4));
    return g_mixed_depth++;
}
__attribute__((noinline, cold)) static void xprobe_call_end(const CPUState* cpu, uint32_t pc, uint32_t target,
                                                           uint8_t site, int depth0) {
    g_mixed_depth = depth0;
    if (g_xprobe_interp.result) g_xprobe_interp.result(cpu, pc, target, site);
}

// JAL and JALR after the link register and the delay slot.
static int do_call(CPUState* cpu, uint32_t pc, uint32_t target, int link_reg, bool is_jal, uint32_t* next) {
    if (g_ls_replay_active || g_precise_mode) {
        cpu->pc = target;
        return 1;
    }
    const uint32_t ret = pc + 8, sp_at_call = cpu->gpr[29];
    dirty_ram_ld_delay_flush(cpu);  // the callee is not interpreted code
    CallRetEnt* rec = __builtin_expect(callret_armed(), 0) ? interp_callret_begin(cpu, pc, target) : nullptr;
    const bool xp = __builtin_expect(g_xprobe_on != 0, 0);
    const int depth0 = xp ? xprobe_call_begin(cpu, pc, is_jal, target) : 0;
    cpu->pc = 0;
    if (core_overlay_call_native(cpu, target)) {
        int r = 1;
        uint8_t site = XPROBE_RES_RETURNED;
        if (g_psx_call_bail) site = XPROBE_RES_BAIL;
        else if (cpu->pc != 0) site = XPROBE_RES_LEFT_PC;
        else if ((is_jal || link_reg == 31) && psx_call_contract(cpu, ret, sp_at_call)) site = XPROBE_RES_CONTRACT;
        else r = dirty_ram_finish_call_return(cpu, ret, next);
        interp_callret_end(rec, cpu, 0);
        if (xp) xprobe_call_end(cpu, pc, target, site, depth0);
        return r;
    }
    const uint32_t tphys = target & 0x1FFFFFFCu;
    uint8_t site = XPROBE_RES_DISPATCHED;
    if (tphys >= 0x10000u && dirty_ram_is_dirty(tphys)) {
        if (!is_jal || dirty_ram_word_looks_decodable(fetch_word(tphys))) {
            cpu->pc = target;
            interp_callret_end(rec, cpu, 2);
            if (xp) xprobe_call_end(cpu, pc, target, XPROBE_RES_LOCAL, depth0);
            return 1;
        }
        site = XPROBE_RES_UNDECODABLE;
    }
    const int r = dispatch_nonlocal_call(cpu, target, ret, next);
    interp_callret_end(rec, cpu, 1);
    if (xp) xprobe_call_end(cpu, pc, target, site, depth0);
    return r;
}

// ---- instruction execution -------------------------------------------------------------------

extern "C" int dirty_ram_word_looks_decodable(uint32_t insn) {
    if (insn == 0xFFFFFFFFu || insn == 0xFFFFFFFDu) return 0;
    const uint32_t op = insn >> 26;
    if (op > 0x3A) return 0;
    if (op == 0) {
        switch (insn & 63) {
        case 0: case 2: case 3: case 4: case 6: case 7: case 8: case 9: case 12: case 13:
        case 16: case 17: case 18: case 19: case 24: case 25: case 26: case 27:
        case 32: case 33: case 34: case 35: case 36: case 37: case 38: case 39: case 42: case 43:
            return 1;
        default:
            return 0;
        }
    }
    if (op == 1) {
        const uint32_t rt = (insn >> 16) & 31;
        return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    }
    if ((op >= 2 && op <= 16) || op == 18 || (op >= 32 && op <= 38) || (op >= 40 && op <= 43) || op == 46 ||
        op == 48 || op == 50 || op == 56 || op == 58)
        return 1;
    return 0;
}

static inline bool is_control_transfer(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (op >= 1 && op <= 7) return true;
    if (op == 0) {
        const uint32_t f = insn & 63;
        return f == 8 || f == 9;
    }
    return false;
}

static bool delay_slot_alu_fast(CPUState* cpu, uint32_t pc, uint32_t insn);

// One delay-slot instruction run for the transfer at branch_pc, inside
// whatever slot encloses it (an exception handler's own): done() counts the
// instruction, restores the enclosing slot's state and gives 1 when the
// instruction raised.
struct DelaySlot {
    const int outer = s_in_delay_slot;
    const uint32_t outer_pc = s_ds_branch_pc;
    explicit DelaySlot(uint32_t branch_pc) {
        s_in_delay_slot = 1;
        s_ds_branch_pc = branch_pc;
        s_ds_exception = 0;
    }
    int done() const {
        g_dirty_ram_insns_run++;
        const int raised = s_ds_exception;
        s_in_delay_slot = outer;
        s_ds_branch_pc = outer_pc;
        s_ds_exception = 0;
        return raised;
    }
};

extern "C" int exec_delay_slot(CPUState* cpu, uint32_t pc) {
    const uint32_t insn = fetch_code(pc);
    if (is_control_transfer(insn)) {
        unsupported(pc, insn, "control-transfer in delay slot");
        return 0;
    }
    if (delay_slot_alu_fast(cpu, pc, insn)) {
        g_dirty_ram_insns_run++;
        s_ds_exception = 0;
        return 0;
    }
    DelaySlot slot(pc - 4);
    uint32_t next;
    exec_one_fetched(cpu, pc, insn, &next);
    return slot.done();
}

static inline uint32_t bit(uint32_t r) { return 1u << r; }

// ---- cycle charges -------------------------------------------------------------------------

// psx_cyc_charge(1)'s common cases inline: inside a generated body (an
// interpreter entry the body called) the cycle joins the body's batch;
// outside one a started batch grows while it stays below its limit.
// Everything else (a batch's start and end, the special clock modes) is
// psx_cyc_charge itself.
static inline __attribute__((always_inline)) void icyc_charge1() {
    const uint32_t b = g_psx_cyc_batch;
    if (__builtin_expect(
            (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) == 0 && !g_psx_cyc_local_acc, 1)) {
        if (g_psx_cyc_bb_defer > 0 ? b != 0xFFFFFFFFu : b != 0 && b + 1 < g_psx_cyc_batch_limit) {
            g_psx_cyc_batch = b + 1;
            return;
        }
        if (b == 0 && g_psx_cyc_bb_defer <= 0) {
            // A new batch (psx_cyc_charge's start of one).
            const uint64_t c = psx_cycle_count, due = psx_next_service_cycle;
            if (due > c + 1) {
                g_psx_cyc_batch_limit = due - c < PSX_CYC_BATCH_MAX ? (uint32_t)(due - c) : PSX_CYC_BATCH_MAX;
                g_psx_cyc_batch = 1;
                return;
            }
        }
    }
    psx_cyc_charge_slow(1);
}

// psx_cyc_base, psx_cyc_step and psx_cyc__ram_load_timing with the charge
// above.
static inline __attribute__((always_inline)) void icyc_base(CPUState* cpu) {
    uint8_t* a = &cpu->read_absorb[cpu->read_absorb_which];
    if (*a > 0)
        (*a)--;
    else
        icyc_charge1();
}

static inline __attribute__((always_inline)) void icyc_step(CPUState* cpu, uint32_t reg_mask) {
    icyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc_lds(cpu);
}

// A RAM load's timing. Words and halves are charged into the batch (the
// fast path generated code takes); bytes take the bus path's timing, which
// commits at once and adds the poll-proof pad, so that every load costs
// what it did through the out-of-line helpers.
template <int N>
static inline __attribute__((always_inline)) void icyc_ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t reg_mask) {
    icyc_base(cpu);
    psx_cyc_deps(cpu, reg_mask);
    psx_cyc__retire(cpu, rt == cpu->ld_which_t ? 0u : cpu->ld_which_t);
    cpu->read_absorb[cpu->read_absorb_which] = 0;
    cpu->read_absorb_which = 0;
    const uint32_t f = ((uint32_t)cpu->read_fudge >> 4) & 2u;
    cpu->ld_absorb = 5;
    if constexpr (N == 1) {
        psx_advance_cycles(5 + f);
        cpu->ld_which_t = (uint8_t)rt;
        const uint32_t n = psx_cyc_poll_proof_cached();
        if (n >= 1) psx_advance_cycles(n);
    } else {
        psx_cyc_charge(5 + f);
        cpu->ld_which_t = (uint8_t)rt;
    }
}

// A load of N bytes: RAM through KUSEG, KSEG0 or KSEG1 inline while neither
// the load/store verifier nor data-shard recording runs, the bus otherwise.
template <int N>
static inline __attribute__((always_inline)) uint32_t iload(CPUState* cpu, uint32_t addr, uint32_t rt,
                                                            uint32_t reg_mask) {
    if (__builtin_expect((g_ls_mode | g_ds_recording) != 0 || !psx_cyc_fast_ram(addr), 0)) {
        if constexpr (N == 4) return psx_cyc_load_word_slow(cpu, addr, rt, reg_mask);
        else if constexpr (N == 2) return psx_cyc_load_half_slow(cpu, addr, rt, reg_mask);
        else return psx_cyc_load_byte(cpu, addr, rt, reg_mask);
    }
    if (psx_load_delay_enabled()) icyc_ram_load_timing<N>(cpu, rt, reg_mask);
    return psx_load_le<N>(g_psx_ram + (addr & 0x1FFFFFu));
}

// Merges of the unaligned word loads and stores, little-endian.
static inline uint32_t lwl_merge(uint32_t reg, uint32_t w, uint32_t k) {
    return k == 3 ? w : (reg & (0x00FFFFFFu >> (8 * k))) | (w << (24 - 8 * k));
}
static inline uint32_t lwr_merge(uint32_t reg, uint32_t w, uint32_t k) {
    return k == 0 ? w : (reg & (0xFFFFFFFFu << (32 - 8 * k))) | (w >> (8 * k));
}
static inline uint32_t swl_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 3 ? reg : (mem & (0xFFFFFF00u << (8 * k))) | (reg >> (24 - 8 * k));
}
static inline uint32_t swr_merge(uint32_t mem, uint32_t reg, uint32_t k) {
    return k == 0 ? reg : (mem & (0x00FFFFFFu >> (24 - 8 * k))) | (reg << (8 * k));
}

// A word that is no R3000A instruction (a reserved opcode or function, a
// MIPS II word such as the trap and LL/SC forms): the reserved-instruction
// exception, ExcCode 10, as the console takes it.
static int reserved_instruction(CPUState* cpu, uint32_t pc) {
    icyc_step(cpu, 0);
    return raise_exception(cpu, pc, PSX_EXC_RI);
}

// An instruction of coprocessor 1 or 3 (absent here). With its SR.CU bit
// clear the console raises coprocessor unusable (ExcCode 11, CAUSE.CE the
// coprocessor); with the bit set nothing answers it, and it stays unsupported.
static int coprocessor_instruction(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t n) {
    if (SR(cpu) & (0x10000000u << n)) return unsupported(pc, insn, "absent coprocessor");
    icyc_step(cpu, 0);
    CAUSE(cpu) = (CAUSE(cpu) & ~0x30000000u) | (n << 28);
    return raise_exception(cpu, pc, PSX_EXC_CPU);
}

// Branch or jump with a delay slot: the slot runs, then (unless it raised an
// exception) control goes to dest.
static inline int branch_to(CPUState* cpu, uint32_t pc, uint32_t dest) {
    if (exec_delay_slot(cpu, pc + 4)) return 1;
    cpu->pc = dest;
    return 1;
}

// The checked additions report an overflow the way compiled code does: the
// destination keeps its value and the run stops with the report (CAUSE and
// EPC say where it was taken).
[[noreturn]] static void overflow(CPUState* cpu, uint32_t pc) {
    record_exception(cpu, pc, PSX_EXC_OV);
    cpu->pc = pc;
    psx_arith_overflow(cpu);
}

// After MTC0 to SR or CAUSE: a software interrupt that is now both pending
// and enabled is taken at the next instruction.
static int cop0_interrupt_after_write(CPUState* cpu, uint32_t pc) {
    if (!((SR(cpu) & CAUSE(cpu) & 0x300u) && (SR(cpu) & 1u))) return 0;
    dirty_ram_ld_delay_flush(cpu);
    const uint32_t resume = pc + 4, saved = g_dirty_safe_resume_pc;
    g_dirty_safe_resume_pc = resume;
    cpu->pc = resume;
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved;
    return cpu->pc != resume;
}

// COP2: the GTE the machine registered (reads give 0 where none is).
static inline uint32_t cop2_read_data(CPUState* cpu, uint8_t reg) {
    return g_core_cop2.read_data ? g_core_cop2.read_data(cpu, reg) : 0;
}
static inline uint32_t cop2_read_ctrl(CPUState* cpu, uint8_t reg) {
    return g_core_cop2.read_ctrl ? g_core_cop2.read_ctrl(cpu, reg) : 0;
}
static inline void cop2_write_data(CPUState* cpu, uint8_t reg, uint32_t v) {
    if (g_core_cop2.write_data) g_core_cop2.write_data(cpu, reg, v);
}
static inline void cop2_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t v) {
    if (g_core_cop2.write_ctrl) g_core_cop2.write_ctrl(cpu, reg, v);
}
static inline void cop2_execute_at(CPUState* cpu, uint32_t cmd, uint32_t pc) {
    if (g_core_cop2.execute_at) g_core_cop2.execute_at(cpu, cmd, pc);
}
static inline void cop2_store_word(uint32_t addr, uint32_t reg) {
    if (g_core_cop2.store_word) g_core_cop2.store_word(addr, reg);
}

// PGXP tracking: each hook sits behind one test of the active flag.
#define PGXP_ON __builtin_expect(g_pgxp_active, 0)

// The register an instruction writes when it completes without an exception
// (0 when none): what decides whether it overrides a load in flight. Reads
// the registers as they are before the instruction runs.
static uint32_t written_register(uint32_t insn, const uint32_t* r) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    switch (op) {
    case 0x00:
        switch (insn & 63) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07:
        case 0x10: case 0x12:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:
            return rd;
        case 0x09:  // JALR: a misaligned target faults before the link is written
            return (r[rs] & 3) ? 0 : rd;
        default:
            return 0;
        }
    case 0x01: return (rt & 0x1E) == 0x10 ? 31 : 0;  // BLTZAL, BGEZAL link whether taken or not
    case 0x03: return 31;
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E: case 0x0F: return rt;
    case 0x10: case 0x12: return (rs == 0 || rs == 2) ? rt : 0;  // MFC0/CFC0, MFC2/CFC2
    case 0x20: case 0x22: case 0x24: case 0x26: return rt;
    case 0x21: case 0x25: return ((r[rs] + (uint32_t)(int32_t)(int16_t)insn) & 1) ? 0 : rt;
    case 0x23: return ((r[rs] + (uint32_t)(int32_t)(int16_t)insn) & 3) ? 0 : rt;
    default: return 0;
    }
}

// The pending load at the start of an instruction. The one after the load's
// slot sees it land; the slot itself reads the old value, and when it writes
// the register the load is dropped. An LWL/LWR there merges into the value in
// flight: that value is put in the register for the merge, and the register's
// old value is kept in s_ld_fwd_old for the LWL/LWR's own delay.
static uint8_t s_ld_fwd_armed;
static uint32_t s_ld_fwd_old;
static __attribute__((noinline, cold)) void ld_pending_step(uint32_t insn, uint32_t* r) {
    if (s_ld_pend_age) {
        r[s_ld_pend_rt] = s_ld_pend_val;
        s_attn.b.ld_pend = 0;
        return;
    }
    s_ld_pend_age = 1;
    if (written_register(insn, r) != s_ld_pend_rt) return;
    s_attn.b.ld_pend = 0;
    const uint32_t op = insn >> 26;
    if (op == 0x22 || op == 0x26) {
        s_ld_fwd_old = r[s_ld_pend_rt];
        s_ld_fwd_armed = 1;
        r[s_ld_pend_rt] = s_ld_pend_val;
    }
}

// Widescreen guest-code hooks: one flag test while nothing is configured.
#define WS_ON __builtin_expect(g_ws_hooks_on, 0)

// The sites the widescreen engine registered (the instruction runs as the
// game wrote it where none is).
static inline int ws_alu_site(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* out) {
    return g_core_ws_sites.alu ? g_core_ws_sites.alu(cpu, pc, insn, out) : 0;
}
static inline uint32_t ws_load_site(uint32_t pc, uint32_t v) {
    return g_core_ws_sites.load_word ? g_core_ws_sites.load_word(pc, v) : v;
}
static inline int ws_bltz_site(uint32_t pc, uint32_t v) {
    return g_core_ws_sites.bltz ? g_core_ws_sites.bltz(pc, v) : -1;
}
static inline uint16_t ws_store_half_site(uint32_t pc, uint16_t v) {
    return g_core_ws_sites.store_half ? g_core_ws_sites.store_half(pc, v) : v;
}

// The execution maps' marks for the word at pc.
static inline __attribute__((always_inline)) void note_executed(uint32_t pc) {
    if ((pc & 3) == 0 && (pc & 0x1FFFFFFFu) < 0x800000u) {
        const uint32_t off = pc & 0x1FFFFFu;
        uint32_t& w = g_dirty_ram_exec_pc_bitmap[off >> 7];
        const uint32_t b = 1u << ((off >> 2) & 31);
        if (!(w & b)) {
            w |= b;
            g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
            g_psx_store_noted[off >> 17] |= 1u << ((off >> 12) & 31);
        }
    }
}

// kLean: the caller tested the pending load (run_loop's lean form).
template <bool kLean = false>
static inline __attribute__((always_inline)) int exec_insn(CPUState* cpu, uint32_t pc, uint32_t insn,
                                                            uint32_t* next) {
    uint32_t* const r = cpu->gpr;
    // A pending delayed load lands, is dropped or is forwarded (above).
    if constexpr (!kLean) {
        if (__builtin_expect(s_attn.b.ld_pend, 0)) ld_pending_step(insn, r);
    }
    const uint32_t op = insn >> 26;
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t imm = (uint32_t)(int32_t)(int16_t)insn, uimm = insn & 0xFFFFu;

    // Code in the BIOS ROM and the first 64 KiB of RAM sees loads one
    // instruction late, as the console's load delay slot does.
    // Only the load cases below test it.
    bool delayed = false;
    uint32_t old_rt = 0;
    const auto note_delayed = [&] {
        if (rt != 0 && ((pc & 0x1FF80000u) == 0x1FC00000u || (pc & 0x1FFFFFFFu) < 0x10000u)) {
            delayed = true;
            old_rt = r[rt];
        }
    };
    note_executed(pc);
    *next = pc + 4;
    psx_icache_fetch_interp(cpu, pc);

    int result = 0;
    switch (op) {
    case 0x00: {  // SPECIAL
        const uint32_t sa = (insn >> 6) & 31;
        switch (insn & 63) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: {  // shifts
            const bool var = (insn & 4) != 0;
            icyc_step(cpu, var ? bit(rs) | bit(rt) : bit(rt));
            const uint32_t n = var ? r[rs] & 31 : sa, v = r[rt];
            const uint32_t res = (insn & 3) == 0 ? v << n : (insn & 3) == 2 ? v >> n : (uint32_t)((int32_t)v >> n);
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, res, v, n);
            r[rd] = res;
            break;
        }
        case 0x08: {  // JR
            icyc_step(cpu, bit(rs));
            const uint32_t target = r[rs];
            if (target & 3) return raise_address_error(cpu, pc, 4, target);
            return branch_to(cpu, pc, target);
        }
        case 0x09: {  // JALR
            icyc_step(cpu, bit(rs));
            const uint32_t target = r[rs];
            if (target & 3) return raise_address_error(cpu, pc, 4, target);
            // rd = 0 links nothing: a plain jump (the usual `jalr rs` is
            // encoded with rd = 31).
            if (rd == 0) return branch_to(cpu, pc, target);
            r[rd] = pc + 8;
            if (exec_delay_slot(cpu, pc + 4)) return 1;
            return do_call(cpu, pc, target, (int)rd, false, next);
        }
        case 0x0C: {  // SYSCALL
            icyc_step(cpu, 0);
            // A load in flight lands before the exception is taken: the
            // handler (or the emulated call) sees it and may overwrite it.
            dirty_ram_ld_delay_flush(cpu);
            cpu->pc = s_in_delay_slot ? s_ds_branch_pc : pc;
            psx_syscall_in_slot(cpu, (insn >> 6) & 0xFFFFFu, s_in_delay_slot);
            if (cpu->pc != 0) {
                if (s_in_delay_slot) s_ds_exception = 1;
                return 1;
            }
            break;
        }
        case 0x0D:  // BREAK
            icyc_step(cpu, 0);
            record_exception(cpu, pc, PSX_EXC_BP);
            psx_break(cpu, (insn >> 6) & 0xFFFFFu, pc);
        case 0x0F: icyc_step(cpu, 0); break;  // SYNC
        case 0x10: case 0x12: {  // MFHI, MFLO
            icyc_step(cpu, 0);
            psx_muldiv_stall(cpu);
            const uint32_t v = (insn & 2) ? cpu->lo : cpu->hi;
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, v, 0, 0);
            r[rd] = v;
            break;
        }
        case 0x11: case 0x13: {  // MTHI, MTLO
            icyc_step(cpu, bit(rs));
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs], r[rs], 0);
            ((insn & 2) ? cpu->lo : cpu->hi) = r[rs];
            break;
        }
        case 0x18: {
            icyc_step(cpu, bit(rs) | bit(rt));
            const int64_t p = (int64_t)(int32_t)r[rs] * (int64_t)(int32_t)r[rt];
            psx_muldiv_set(cpu, psx_mult_latency_s((int32_t)r[rs]));
            cpu->hi = (uint32_t)((uint64_t)p >> 32);
            cpu->lo = (uint32_t)p;
            if (PGXP_ON && g_core_pgxp.muldiv) g_core_pgxp.muldiv(cpu, insn, cpu->hi, cpu->lo);
            break;
        }
        case 0x19: {
            icyc_step(cpu, bit(rs) | bit(rt));
            const uint64_t p = (uint64_t)r[rs] * (uint64_t)r[rt];
            psx_muldiv_set(cpu, psx_mult_latency_u(r[rs]));
            cpu->hi = (uint32_t)(p >> 32);
            cpu->lo = (uint32_t)p;
            if (PGXP_ON && g_core_pgxp.muldiv) g_core_pgxp.muldiv(cpu, insn, cpu->hi, cpu->lo);
            break;
        }
        case 0x1A: {  // DIV: the console's results for a zero divisor and the one overflowing case
            icyc_step(cpu, bit(rs) | bit(rt));
            const int32_t n = (int32_t)r[rs], d = (int32_t)r[rt];
            if (d == 0) {
                cpu->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
                cpu->hi = (uint32_t)n;
            } else if ((uint32_t)n == 0x80000000u && d == -1) {
                cpu->lo = 0x80000000u;
                cpu->hi = 0;
            } else {
                cpu->lo = (uint32_t)(n / d);
                cpu->hi = (uint32_t)(n % d);
            }
            psx_muldiv_set(cpu, 37);
            if (PGXP_ON && g_core_pgxp.muldiv) g_core_pgxp.muldiv(cpu, insn, cpu->hi, cpu->lo);
            break;
        }
        case 0x1B: {
            icyc_step(cpu, bit(rs) | bit(rt));
            const uint32_t n = r[rs], d = r[rt];
            if (d == 0) {
                cpu->lo = 0xFFFFFFFFu;
                cpu->hi = n;
            } else {
                cpu->lo = n / d;
                cpu->hi = n % d;
            }
            psx_muldiv_set(cpu, 37);
            if (PGXP_ON && g_core_pgxp.muldiv) g_core_pgxp.muldiv(cpu, insn, cpu->hi, cpu->lo);
            break;
        }
        case 0x20: {  // ADD
            icyc_step(cpu, bit(rs) | bit(rt));
            int32_t s;
            if (__builtin_add_overflow((int32_t)r[rs], (int32_t)r[rt], &s)) overflow(cpu, pc);
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, (uint32_t)s, r[rs], r[rt]);
            r[rd] = (uint32_t)s;
            break;
        }
        case 0x21:
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs] + r[rt], r[rs], r[rt]);
            r[rd] = r[rs] + r[rt];
            break;
        case 0x22: {  // SUB
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            int32_t s;
            if (__builtin_sub_overflow((int32_t)r[rs], (int32_t)r[rt], &s)) overflow(cpu, pc);
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, (uint32_t)s, r[rs], r[rt]);
            r[rd] = (uint32_t)s;
            break;
        }
        case 0x23:
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs] - r[rt], r[rs], r[rt]);
            r[rd] = r[rs] - r[rt];
            break;
        case 0x24: icyc_step(cpu, bit(rs) | bit(rt)); r[rd] = r[rs] & r[rt]; break;
        case 0x25:
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs] | r[rt], r[rs], r[rt]);
            r[rd] = r[rs] | r[rt];
            break;
        case 0x26: icyc_step(cpu, bit(rs) | bit(rt)); r[rd] = r[rs] ^ r[rt]; break;
        case 0x27: icyc_step(cpu, bit(rs) | bit(rt)); r[rd] = ~(r[rs] | r[rt]); break;
        case 0x2A:
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            r[rd] = (int32_t)r[rs] < (int32_t)r[rt];
            break;
        case 0x2B:
            icyc_step(cpu, bit(rs) | bit(rt));
            if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rd])) break;
            r[rd] = r[rs] < r[rt];
            break;
        default: return reserved_instruction(cpu, pc);  // the trap words TGE..TNE among them
        }
        break;
    }
    case 0x01: {  // REGIMM
        // The R3000A decodes only rt bit 0 (BGEZ or BLTZ) and, with bits 1-3
        // clear, bit 4 (link): the other rt forms (MIPS II's trap-immediate
        // and likely forms) run as those branches.
        const bool link = (rt & 0x1E) == 0x10;
        icyc_step(cpu, bit(rs) | (link ? bit(31) : 0));
        const int32_t v = (int32_t)r[rs];
        bool taken = (rt & 1) ? v >= 0 : v < 0;
        if (WS_ON && rt == 0) {
            const int w = ws_bltz_site(pc, (uint32_t)v);
            if (w >= 0) taken = w != 0;
        }
        if (link) r[31] = pc + 8;  // linked whether taken or not
        return branch_to(cpu, pc, taken ? pc + 4 + (imm << 2) : pc + 8);
    }
    case 0x02:  // J
        icyc_step(cpu, 0);
        return branch_to(cpu, pc, ((pc + 4) & 0xF0000000u) + ((insn & 0x3FFFFFFu) << 2));
    case 0x03: {  // JAL
        icyc_step(cpu, 0);
        const uint32_t target = ((pc + 4) & 0xF0000000u) + ((insn & 0x3FFFFFFu) << 2);
        r[31] = pc + 8;
        if (exec_delay_slot(cpu, pc + 4)) return 1;
        return do_call(cpu, pc, target, 31, true, next);
    }
    case 0x04: {
        icyc_step(cpu, bit(rs) | bit(rt));
        const bool taken = r[rs] == r[rt];
        return branch_to(cpu, pc, taken ? pc + 4 + (imm << 2) : pc + 8);
    }
    case 0x05: {
        icyc_step(cpu, bit(rs) | bit(rt));
        const bool taken = r[rs] != r[rt];
        return branch_to(cpu, pc, taken ? pc + 4 + (imm << 2) : pc + 8);
    }
    case 0x06: {
        icyc_step(cpu, bit(rs));
        const bool taken = (int32_t)r[rs] <= 0;
        return branch_to(cpu, pc, taken ? pc + 4 + (imm << 2) : pc + 8);
    }
    case 0x07: {
        icyc_step(cpu, bit(rs));
        const bool taken = (int32_t)r[rs] > 0;
        return branch_to(cpu, pc, taken ? pc + 4 + (imm << 2) : pc + 8);
    }
    case 0x08: {  // ADDI
        icyc_step(cpu, bit(rs));
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        int32_t s;
        if (__builtin_add_overflow((int32_t)r[rs], (int32_t)imm, &s)) overflow(cpu, pc);
        if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, (uint32_t)s, r[rs], r[rt]);
        r[rt] = (uint32_t)s;
        break;
    }
    case 0x09:  // ADDIU
        icyc_step(cpu, bit(rs));
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs] + imm, r[rs], r[rt]);
        r[rt] = r[rs] + imm;
        break;
    case 0x0A:  // SLTI
        icyc_step(cpu, bit(rs));
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        r[rt] = (int32_t)r[rs] < (int32_t)imm;
        break;
    case 0x0B:  // SLTIU
        icyc_step(cpu, bit(rs));
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        r[rt] = r[rs] < imm;
        break;
    case 0x0C: icyc_step(cpu, bit(rs)); r[rt] = r[rs] & uimm; break;
    case 0x0D:  // ORI
        icyc_step(cpu, bit(rs));
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, r[rs] | uimm, r[rs], r[rt]);
        r[rt] = r[rs] | uimm;
        break;
    case 0x0E: icyc_step(cpu, bit(rs)); r[rt] = r[rs] ^ uimm; break;
    case 0x0F:  // LUI
        icyc_step(cpu, 0);
        if (WS_ON && ws_alu_site(cpu, pc, insn, &r[rt])) break;
        if (PGXP_ON && g_core_pgxp.alu) g_core_pgxp.alu(cpu, insn, uimm << 16, 0, r[rt]);
        r[rt] = uimm << 16;
        break;
    case 0x10: {  // COP0
        if (rs == 0 || rs == 2) {  // MFC0, CFC0
            icyc_step(cpu, 0);
            r[rt] = cpu->cop0[rd];
            cpu->ld_which_t = (uint8_t)rt;
            cpu->ld_absorb = 0;
        } else if (rs == 4 || rs == 6) {  // MTC0, CTC0
            icyc_step(cpu, bit(rt));
            if (rd == 13) CAUSE(cpu) = (CAUSE(cpu) & ~0x300u) | (r[rt] & 0x300u);
            else cpu->cop0[rd] = r[rt];
            if ((rd == 12 || rd == 13) && cop0_interrupt_after_write(cpu, pc)) return 1;
        } else if (rs == 0x10 && (insn & 63) == 0x10) {  // RFE
            icyc_step(cpu, 0);
            SR(cpu) = (SR(cpu) & ~0xFu) | ((SR(cpu) >> 2) & 0xFu);
            psx_rfe_mark_escape();
        } else if (rs == 8) {
            return unsupported(pc, insn, "COP0 op");  // BC0F, BC0T
        } else {
            return reserved_instruction(cpu, pc);
        }
        break;
    }
    case 0x12: {  // COP2
        if (rs == 0) {
            icyc_step(cpu, 0);
            psx_gte_read(cpu, rt);
            r[rt] = cop2_read_data(cpu, (uint8_t)rd);
            if (PGXP_ON && g_core_pgxp.cop2) g_core_pgxp.cop2(cpu, insn, r[rt], 0);
        } else if (rs == 2) {
            icyc_step(cpu, 0);
            psx_gte_read(cpu, rt);
            r[rt] = cop2_read_ctrl(cpu, (uint8_t)rd);
            if (PGXP_ON && g_core_pgxp.cop2) g_core_pgxp.cop2(cpu, insn, r[rt], 0);
        } else if (rs == 4) {
            icyc_step(cpu, bit(rt));
            psx_gte_stall(cpu);
            cop2_write_data(cpu, (uint8_t)rd, r[rt]);
            if (PGXP_ON && g_core_pgxp.cop2) g_core_pgxp.cop2(cpu, insn, r[rt], 0);
        } else if (rs == 6) {
            icyc_step(cpu, bit(rt));
            psx_gte_stall(cpu);
            cop2_write_ctrl(cpu, (uint8_t)rd, r[rt]);
        } else if (rs >= 16) {
            icyc_step(cpu, 0);
            cop2_execute_at(cpu, insn & 0x1FFFFFFu, pc);
        } else if (rs == 8) {
            return unsupported(pc, insn, "COP2 op");  // BC2F, BC2T
        } else {
            return reserved_instruction(cpu, pc);
        }
        break;
    }
    case 0x20: {  // LB
        note_delayed();
        const uint32_t a = r[rs] + imm;
        r[rt] = (uint32_t)(int32_t)(int8_t)iload<1>(cpu, a, rt, bit(rs));
        if (PGXP_ON && g_core_pgxp.load) g_core_pgxp.load(cpu, insn, a, r[rt]);
        break;
    }
    case 0x24: {  // LBU
        note_delayed();
        const uint32_t a = r[rs] + imm;
        r[rt] = iload<1>(cpu, a, rt, bit(rs)) & 0xFFu;
        if (PGXP_ON && g_core_pgxp.load) g_core_pgxp.load(cpu, insn, a, r[rt]);
        break;
    }
    case 0x21: case 0x25: {  // LH, LHU
        note_delayed();
        const uint32_t a = r[rs] + imm;
        if (a & 1) {
            icyc_step(cpu, bit(rs));
            return raise_address_error(cpu, pc, 4, a);
        }
        const uint32_t v = iload<2>(cpu, a, rt, bit(rs)) & 0xFFFFu;
        r[rt] = op == 0x21 ? (uint32_t)(int32_t)(int16_t)v : v;
        if (PGXP_ON && g_core_pgxp.load) g_core_pgxp.load(cpu, insn, a, r[rt]);
        break;
    }
    case 0x23: {  // LW
        note_delayed();
        const uint32_t a = r[rs] + imm;
        if (a & 3) {
            icyc_step(cpu, bit(rs));
            return raise_address_error(cpu, pc, 4, a);
        }
        r[rt] = iload<4>(cpu, a, rt, bit(rs));
        if (WS_ON) r[rt] = ws_load_site(pc, r[rt]);
        if (PGXP_ON && g_core_pgxp.load) g_core_pgxp.load(cpu, insn, a, r[rt]);
        break;
    }
    case 0x22: case 0x26: {  // LWL, LWR
        note_delayed();
        uint32_t base = r[rs];
        if (__builtin_expect(s_ld_fwd_armed, 0)) {
            // rt holds the forwarded value; the address and the register's
            // value until this load lands are the old one.
            s_ld_fwd_armed = 0;
            if (rs == rt) base = s_ld_fwd_old;
            old_rt = s_ld_fwd_old;
        }
        const uint32_t a = base + imm;
        const uint32_t w = iload<4>(cpu, a & ~3u, rt, bit(rs) | bit(rt));
        r[rt] = op == 0x22 ? lwl_merge(r[rt], w, a & 3) : lwr_merge(r[rt], w, a & 3);
        if (PGXP_ON && g_core_pgxp.load) g_core_pgxp.load(cpu, insn, a, r[rt]);
        break;
    }
    case 0x28: {  // SB
        icyc_step(cpu, bit(rs) | bit(rt));
        const uint32_t a = r[rs] + imm;
        g_debug_last_store_pc = pc;
        cpu->write_byte(a, (uint8_t)r[rt]);
        if (PGXP_ON && g_core_pgxp.store) g_core_pgxp.store(cpu, insn, a, r[rt]);
        break;
    }
    case 0x29: {  // SH
        icyc_step(cpu, bit(rs) | bit(rt));
        const uint32_t a = r[rs] + imm;
        if (a & 1) return raise_address_error(cpu, pc, 5, a);
        g_debug_last_store_pc = pc;
        cpu->write_half(a, WS_ON ? ws_store_half_site(pc, (uint16_t)r[rt]) : (uint16_t)r[rt]);
        if (PGXP_ON && g_core_pgxp.store) g_core_pgxp.store(cpu, insn, a, r[rt]);
        break;
    }
    case 0x2B: {  // SW
        icyc_step(cpu, bit(rs) | bit(rt));
        const uint32_t a = r[rs] + imm;
        if (a & 3) return raise_address_error(cpu, pc, 5, a);
        g_debug_last_store_pc = pc;
        cpu->write_word(a, r[rt]);
        if (PGXP_ON && g_core_pgxp.store) g_core_pgxp.store(cpu, insn, a, r[rt]);
        break;
    }
    case 0x2A: case 0x2E: {  // SWL, SWR
        icyc_step(cpu, bit(rs) | bit(rt));
        const uint32_t a = r[rs] + imm;
        g_debug_last_store_pc = pc;
        const uint32_t m = cpu->read_word(a & ~3u);
        cpu->write_word(a & ~3u, op == 0x2A ? swl_merge(m, r[rt], a & 3) : swr_merge(m, r[rt], a & 3));
        if (PGXP_ON && g_core_pgxp.store) g_core_pgxp.store(cpu, insn, a, r[rt]);
        break;
    }
    case 0x32: {  // LWC2
        icyc_step(cpu, bit(rs));
        const uint32_t a = r[rs] + imm;
        if (a & 3) return raise_address_error(cpu, pc, 4, a);
        psx_gte_stall(cpu);
        const uint32_t w = psx_cyc_lwc2_read(cpu, a);
        cop2_write_data(cpu, (uint8_t)rt, w);
        if (PGXP_ON && g_core_pgxp.cop2) g_core_pgxp.cop2(cpu, insn, w, a);
        break;
    }
    case 0x3A: {  // SWC2
        icyc_step(cpu, bit(rs));
        const uint32_t a = r[rs] + imm;
        if (a & 3) return raise_address_error(cpu, pc, 5, a);
        psx_gte_stall(cpu);
        g_debug_last_store_pc = pc;
        const uint32_t w = cop2_read_data(cpu, (uint8_t)rt);
        cpu->write_word(a, w);
        cop2_store_word(a, rt);
        if (PGXP_ON && g_core_pgxp.cop2) g_core_pgxp.cop2(cpu, insn, w, a);
        break;
    }
    case 0x11: case 0x31: case 0x39: return coprocessor_instruction(cpu, pc, insn, 1);  // COP1, LWC1, SWC1
    case 0x13: case 0x33: case 0x3B: return coprocessor_instruction(cpu, pc, insn, 3);  // COP3, LWC3, SWC3
    default:  // reserved opcodes, the branch-likely forms, MIPS II's LL, SC and doubleword forms
        return reserved_instruction(cpu, pc);
    }

    if (delayed) {
        const uint32_t v = r[rt];
        if (v != old_rt) {
            if (s_attn.b.ld_pend && s_ld_pend_rt != rt && s_ld_pend_rt) r[s_ld_pend_rt] = s_ld_pend_val;
            r[rt] = old_rt;
            s_ld_pend_rt = rt;
            s_ld_pend_val = v;
            s_ld_pend_age = 0;
            s_attn.b.ld_pend = 1;
        }
    }
    r[0] = 0;
    return result;
}

// The lean loop's plain ALU words (shifts, the unchecked register and
// immediate operations, LUI) while no widescreen site and no PGXP hook can
// act: the steps exec_insn takes for them, in its order, without its general
// decode. false, with nothing done, for every other word.
static inline __attribute__((always_inline)) bool exec_alu_fast(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t* const r = cpu->gpr;
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    uint32_t dst, mask;
    if (op == 0) {
        switch (insn & 63) {
        case 0x00: case 0x02: case 0x03: mask = bit(rt); break;
        case 0x04: case 0x06: case 0x07:
        case 0x21: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
            mask = bit(rs) | bit(rt);
            break;
        default: return false;
        }
        dst = (insn >> 11) & 31;
    } else if (op >= 0x09 && op <= 0x0F) {
        mask = op == 0x0F ? 0u : bit(rs);
        dst = rt;
    } else {
        return false;
    }
    if (__builtin_expect((g_ws_hooks_on | g_pgxp_active) != 0, 0)) return false;
    note_executed(pc);
    psx_icache_fetch_interp(cpu, pc);
    icyc_step(cpu, mask);
    const uint32_t a = r[rs], b = r[rt], imm = (uint32_t)(int32_t)(int16_t)insn, uimm = insn & 0xFFFFu;
    uint32_t v;
    if (op == 0) {
        switch (insn & 63) {
        case 0x00: v = b << ((insn >> 6) & 31); break;
        case 0x02: v = b >> ((insn >> 6) & 31); break;
        case 0x03: v = (uint32_t)((int32_t)b >> ((insn >> 6) & 31)); break;
        case 0x04: v = b << (a & 31); break;
        case 0x06: v = b >> (a & 31); break;
        case 0x07: v = (uint32_t)((int32_t)b >> (a & 31)); break;
        case 0x21: v = a + b; break;
        case 0x23: v = a - b; break;
        case 0x24: v = a & b; break;
        case 0x25: v = a | b; break;
        case 0x26: v = a ^ b; break;
        case 0x27: v = ~(a | b); break;
        case 0x2A: v = (int32_t)a < (int32_t)b; break;
        default: v = a < b; break;  // 0x2B
        }
    } else {
        switch (op) {
        case 0x09: v = a + imm; break;
        case 0x0A: v = (int32_t)a < (int32_t)imm; break;
        case 0x0B: v = a < imm; break;
        case 0x0C: v = a & uimm; break;
        case 0x0D: v = a | uimm; break;
        case 0x0E: v = a ^ uimm; break;
        default: v = uimm << 16; break;  // 0x0F
        }
    }
    r[dst] = v;
    r[0] = 0;
    return true;
}

// ra becoming 1 (a return address nothing can hold) is latched once.
static inline void ra_tripwire_check(CPUState* cpu, uint32_t ra_before, uint32_t pc) {
    if (__builtin_expect(cpu->gpr[31] == 1u, 0) && ra_before != 1u) psx_ra_tripwire(cpu, ra_before, pc, 0);
}

// A delay slot holding a plain ALU word with no load in flight and no watch
// armed: exec_one_fetched's steps for it (such a word raises nothing, so the
// slot's exception state is not needed).
static inline bool delay_slot_alu_fast(CPUState* cpu, uint32_t pc, uint32_t insn) {
    if (__builtin_expect((s_attn.b.ld_pend | g_interp_watch_any) != 0, 0)) return false;
    const uint32_t ra = cpu->gpr[31];
    if (!exec_alu_fast(cpu, pc, insn)) return false;
    ra_tripwire_check(cpu, ra, pc);
    return true;
}

extern "C" int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t* next_pc_out) {
    const uint32_t ra = cpu->gpr[31];
    if (__builtin_expect(g_interp_watch_any, 0)) {
        const uint32_t s3 = cpu->gpr[19];
        const int res = exec_insn(cpu, pc, insn, next_pc_out);
        cpu->gpr[0] = 0;
        interp_watch_step(cpu, pc, insn, *next_pc_out, s3, ra);
        ra_tripwire_check(cpu, ra, pc);
        return res;
    }
    const int res = exec_insn(cpu, pc, insn, next_pc_out);
    cpu->gpr[0] = 0;
    ra_tripwire_check(cpu, ra, pc);
    return res;
}

// ---- entry ------------------------------------------------------------------------------------

// Host stack that one nesting level of guest calls takes (the dispatcher, an
// interpreter entry, a call handed back to the dispatcher): near 0.5 KiB in
// optimised builds; the figure leaves room for the heavier nesting paths
// (exception delivery, system calls) and for unoptimised or sanitised builds.
#if defined(__SANITIZE_ADDRESS__)
static constexpr size_t kStackPerLevel = 16384;
#elif !defined(__OPTIMIZE__)
static constexpr size_t kStackPerLevel = 4096;
#else
static constexpr size_t kStackPerLevel = 2048;
#endif
static constexpr size_t kStackReserve = 256 * 1024;  // for the code around the guest and the fatal report

extern "C" uint32_t dirty_ram_recursion_cap(void) {
    static uint32_t s_cap;
    if (!s_cap) {
        // The main thread's stack (its soft limit; 8 MiB when unlimited),
        // or a guest thread's fiber stack when threads run on fibers.
        size_t bytes = 8u << 20;
        struct rlimit rl;
        if (getrlimit(RLIMIT_STACK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) bytes = (size_t)rl.rlim_cur;
        if (!psx_hle_scheduler_enabled() && psx_fiber_stack_bytes() < bytes) bytes = psx_fiber_stack_bytes();
        const size_t levels = bytes > kStackReserve ? (bytes - kStackReserve) / kStackPerLevel : 0;
        s_cap = levels < 32 ? 32u : levels > 0x7FFFFFFFu ? 0x7FFFFFFFu : (uint32_t)levels;
    }
    return s_cap;
}

// PSX_RECURSION_LIMIT (default 256, at least 32), never above what the host
// stack holds.
extern "C" uint32_t dirty_ram_recursion_limit(void) {
    static uint32_t s_limit = 0;
    if (!s_limit) {
        const char* v = psx_env_text("PSX_RECURSION_LIMIT");
        const uint32_t cap = dirty_ram_recursion_cap();
        uint64_t n = 256;
        if (v && *v) {
            errno = 0;
            const long long x = std::strtoll(v, nullptr, 0);
            n = x < 32 ? 32u : errno == ERANGE ? UINT64_MAX : (uint64_t)x;
        }
        if (n > cap) {
            char text[160];
            std::snprintf(text, sizeof text, "PSX_RECURSION_LIMIT=%s is more than the host stack holds; using %u", v,
                          cap);
            psx_user_warning("PSX_RECURSION_LIMIT", text);
            n = cap;
        }
        s_limit = (uint32_t)n;
    }
    return s_limit;
}

static int entry_poll_enabled() {
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = psx_env_text("PSX_DIRTY_ENTRY_POLL");
        s_on = !(v && v[0] == '0');
    }
    return s_on;
}

static void exit_tail(CPUState* cpu, uint32_t addr) {
    if (cpu->pc == 0) {
        g_pczero_count++;
        if (!g_pczero_latched) {
            g_pczero_latched = 1;
            g_pczero_addr = addr;
            g_pczero_ra = cpu->gpr[31];
            g_pczero_in_exc = (uint32_t)psx_get_in_exception();
            g_pczero_async_rfe = g_async_rfe_resume_pc;
            g_pczero_dirty_safe = g_dirty_safe_resume_pc;
        }
    }
    if (insns_since_pump() > kPumpGap) {
        const uint32_t r = cpu->pc;
        pump(cpu, r, SITE_EXIT);
        if (cpu->pc == 0) cpu->pc = r;
    }
}

// One entry runs at most a million instructions, then yields at n.
static void guard_yield(CPUState* cpu, uint32_t n) {
    g_unsupported_pc = n;
    g_unsupported_insn = fetch_word(n & 0x1FFFFFFFu);
    g_unsupported_reason = "instruction guard";
    g_dirty_ram_guard_yields++;
    cpu->pc = n;
    if (pump(cpu, n, SITE_GUARD) && cpu->pc == 0) cpu->pc = n;
}

// ---- the instruction loop ------------------------------------------------------------------

// The loop runs in one of two forms. The full one does, around every
// instruction, what the diagnostics need: the block-leader observation, the
// instruction log's window test with the registers it records, the watches and
// the return-address tripwire. The lean one keeps only the tripwire (which is
// always on) and runs while none of the others can act: nothing armed, and the
// page holds neither a fixed instruction-log window nor a draw-order leader.
extern "C" void interp_diag_note_armed(void) { s_attn.b.diag = 1; }

// Whether a diagnostic that acts on every interpreted instruction is armed
// (the page-bound ones aside). Keeps the note in step: set while one is, clear
// once none is.
static bool interp_diag_armed() {
    const bool armed =
        (s_cyc_watch_armed | s_pc_probe_armed | s_lsf_active | g_ls_window_on | g_interp_watch_any) != 0 ||
        (g_insn_gate_lo < g_insn_gate_hi && !g_insn_log_frozen);
    s_attn.b.diag = armed;
    return armed;
}

// Pages whose instructions are logged or observed whatever is armed: the
// instruction log's fixed windows (0xA0-0xBF, 0x5C0-0x61F and 0x1E00-0x1FFF on
// the first two pages, 0xE0000-0xEFFFF) and the draw-order leaders.
static inline bool page_has_fixed_diag(uint32_t page) {
    constexpr uint32_t lo = PSX_DRAW_ORDER_LEADER_LO >> 12, hi = PSX_DRAW_ORDER_LEADER_HI >> 12;
    return page < 2u || (page >> 4) == 0xEu || page - lo <= hi - lo;
}

enum : uint8_t { kPageClean = 0, kPageDirty = 1, kPageDiag = 2 };

static inline uint8_t page_state(uint32_t phys) {
    return !dirty_ram_is_dirty(phys) ? kPageClean : page_has_fixed_diag(phys >> 12) ? kPageDiag : kPageDirty;
}

namespace {

// What one entry's loop carries from one form to the other. pc is the next
// instruction to run and always lies on cached_page, whose state is never
// clean (the entry leaves first) and, in the lean form, always plain dirty
// (the full form takes over first).
struct LoopState {
    uint32_t addr, stop_addr, pc, cached_page;
    uint8_t cached_state;
    bool low_entry;
    uint64_t insns_at_entry, next_poll;
};

enum LoopEnd { kLoopLeft, kLoopRefused, kLoopToFull, kLoopToLean };

}  // namespace

// The lean form's tripwire: ra compared with what the last instruction left.
static inline __attribute__((always_inline)) void lean_ra_check(CPUState* cpu, uint32_t& last_ra, uint32_t pc) {
    if (__builtin_expect(cpu->gpr[31] != last_ra, 0)) {
        ra_tripwire_check(cpu, last_ra, pc);
        last_ra = cpu->gpr[31];
    }
}

// Between instructions on the way to n: the instruction guard, and the pump
// once too many instructions ran unpumped. true = leave.
static inline __attribute__((always_inline)) bool leaves_before(CPUState* cpu, uint32_t n, uint64_t insns_at_entry,
                                                                uint32_t& last_ra) {
    if (g_dirty_ram_insns_run - insns_at_entry >= kGuardInsns) {
        guard_yield(cpu, n);
        return true;
    }
    if (insns_since_pump() > kPumpGap) {
        if (pump_and_check(cpu, n, SITE_GUARD)) return true;
        last_ra = cpu->gpr[31];  // the pump may have run guest code
    }
    return false;
}

// ---- decoded blocks ---------------------------------------------------------------------------

// The lean loop runs straight code from decoded blocks. A block holds the
// words from its first pc up to the first control transfer and its delay slot
// (or to the page's end, or to the first word it leaves to the loop), decoded
// once. Every op is compared with the word in RAM before it runs, so a block
// never runs a word that changed under it, whoever changed it (a store, a DMA,
// a restored snapshot, the host). A block runs only where the step-by-step
// loop would do nothing between its instructions beyond what the block does:
// no diagnostic, load in flight, widescreen site or PGXP hook can act, the
// clock is in its plain batched mode, the execution maps already hold its
// words, the instruction cache holds its lines, and neither the stop address,
// the pump gap nor the instruction guard falls inside it. Within a block the
// bookkeeping of the plain steps (the batch, the absorb credit, the registers
// whose credit ends) is kept in locals and written back before anything that
// can look at it; the cycles themselves go into the batch at the step that
// pays them, so a commit and the devices' service fall where they always do.

int g_interp_blocks = -1;
const uint32_t* g_overlay_entry_bits;
uint64_t g_interp_block_ops, g_interp_block_decodes;

namespace {

enum BlockOpKind : uint8_t {
    kBkSll, kBkSrl, kBkSra, kBkSllv, kBkSrlv, kBkSrav,
    kBkAddu, kBkSubu, kBkAnd, kBkOr, kBkXor, kBkNor, kBkSlt, kBkSltu,
    kBkAddiu, kBkSlti, kBkSltiu, kBkAndi, kBkOri, kBkXori, kBkLui,
    kBkNop,  // a plain ALU word writing r0: its step alone
    kBkLastAlu = kBkNop,
    kBkLb, kBkLbu, kBkLh, kBkLhu, kBkLw,
    kBkSb, kBkSh, kBkSw,
    kBkBeq, kBkBne, kBkBlez, kBkBgtz, kBkBltz, kBkBgez, kBkJ, kBkJr,
    kBkGeneric,       // exec_insn runs it (multiply and divide, HI/LO, COP2, MFC0, checked adds, LWL/LWR, LWC2)
    kBkGenericStore,  // the same for the stores SWL, SWR and SWC2
    kBkSlot,          // a delay slot exec_delay_slot runs
    kBkEnd,           // after a block's last op when it ends without a transfer
};

// rs and rt as named; dst the register a plain op writes; imm the
// extended immediate (LUI's already shifted), the shift amount, or a
// branch's or J's target; mask the registers the op names (bit 0 clear).
struct BlockOp {
    uint32_t insn;
    uint8_t kind, rs, rt, dst;
    uint32_t imm, mask;
};

constexpr uint32_t kBlockOps = 32, kBlockSlots = 1024;

struct Block {
    uint32_t pc;  // 0: empty (no block starts below 0x10000)
    uint32_t n;   // ops, the delay slot included; 0 when the first word (ops[0].insn) is left to the loop
    uint64_t exec_need;  // its words' bits in the execution map from the word holding the first
    uint64_t icache_at;  // g_psx_icache_tag_writes when its lines were last found present (~0: not yet)
    BlockOp ops[kBlockOps + 1];  // and the end mark after the last
};

Block s_blocks[kBlockSlots];
uint32_t s_block_seen[kBlockSlots];  // the last pc refused a decode in each slot
uint64_t s_block_added;              // the marks block_ready added for the block it returned

inline uint32_t ram_word_at(uint32_t off) {
    uint32_t w;
    std::memcpy(&w, g_psx_ram + off, 4);
    return w;
}

// A plain ALU word (the lean loop's exec_alu_fast set): its op. false for
// every other word.
bool decode_alu(uint32_t insn, BlockOp& o) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    o.insn = insn;
    o.rs = (uint8_t)rs;
    o.rt = (uint8_t)rt;
    if (op == 0) {
        static const int8_t kSpecial[64] = {
            kBkSll, -1, kBkSrl, kBkSra, kBkSllv, -1, kBkSrlv, kBkSrav,  // 0x00
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x08
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x10
            -1, -1, -1, -1, -1, -1, -1, -1,                             // 0x18
            -1, kBkAddu, -1, kBkSubu, kBkAnd, kBkOr, kBkXor, kBkNor,    // 0x20
            -1, -1, kBkSlt, kBkSltu, -1, -1, -1, -1,                    // 0x28
            -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
        };
        const int k = kSpecial[insn & 63];
        if (k < 0) return false;
        o.kind = (uint8_t)k;
        o.dst = (uint8_t)rd;
        o.imm = (insn >> 6) & 31;
        o.mask = (k == kBkSll || k == kBkSrl || k == kBkSra) ? bit(rt) : bit(rs) | bit(rt);
    } else if (op >= 0x09 && op <= 0x0F) {
        static const uint8_t kImm[7] = {kBkAddiu, kBkSlti, kBkSltiu, kBkAndi, kBkOri, kBkXori, kBkLui};
        o.kind = kImm[op - 0x09];
        o.dst = (uint8_t)rt;
        o.imm = op == 0x0F ? (insn & 0xFFFFu) << 16 : op >= 0x0C ? insn & 0xFFFFu : (uint32_t)(int32_t)(int16_t)insn;
        o.mask = op == 0x0F ? 0u : bit(rs);
    } else {
        return false;
    }
    o.mask &= ~1u;
    if (o.dst == 0) o.kind = kBkNop;
    else if (o.dst == 31) o.kind = kBkGeneric;  // the return-address tripwire follows it
    return true;
}

// Any other word a block runs: loads and stores, the transfers a block ends
// with, and the words exec_insn runs that neither transfer nor leave (kind
// kBkGeneric). false for the rest (calls, linking branches, system calls,
// COP0 writes and RFE, unsupported words): the loop runs those.
bool decode_other(uint32_t insn, uint32_t pc, BlockOp& o) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    o.insn = insn;
    o.rs = (uint8_t)rs;
    o.rt = (uint8_t)rt;
    o.dst = 0;
    o.imm = (uint32_t)(int32_t)(int16_t)insn;
    const uint32_t branch_target = pc + 4 + (o.imm << 2);
    switch (op) {
    case 0x00:
        switch (insn & 63) {
        case 0x08: o.kind = kBkJr; o.mask = bit(rs); break;
        case 0x10: case 0x11: case 0x12: case 0x13:
        case 0x18: case 0x19: case 0x1A: case 0x1B:
        case 0x20: case 0x22:
            o.kind = kBkGeneric;
            o.mask = 0;
            break;
        default: return false;
        }
        break;
    case 0x01:
        if (rt > 1) return false;  // the linking forms
        o.kind = rt ? kBkBgez : kBkBltz;
        o.mask = bit(rs);
        o.imm = branch_target;
        break;
    case 0x02:
        o.kind = kBkJ;
        o.mask = 0;
        o.imm = ((pc + 4) & 0xF0000000u) + ((insn & 0x3FFFFFFu) << 2);
        break;
    case 0x04: case 0x05: case 0x06: case 0x07:
        o.kind = (uint8_t)(kBkBeq + (op - 0x04));
        o.mask = op <= 0x05 ? bit(rs) | bit(rt) : bit(rs);
        o.imm = branch_target;
        break;
    case 0x08: o.kind = kBkGeneric; o.mask = 0; break;  // ADDI
    case 0x10:
        if (rs != 0 && rs != 2) return false;  // MFC0 and CFC0 only
        o.kind = kBkGeneric;
        o.mask = 0;
        break;
    case 0x12:
        if (!(rs == 0 || rs == 2 || rs == 4 || rs == 6 || rs >= 16)) return false;
        o.kind = kBkGeneric;
        o.mask = 0;
        break;
    case 0x20: o.kind = kBkLb; o.mask = bit(rs); break;
    case 0x24: o.kind = kBkLbu; o.mask = bit(rs); break;
    case 0x21: o.kind = kBkLh; o.mask = bit(rs); break;
    case 0x25: o.kind = kBkLhu; o.mask = bit(rs); break;
    case 0x23: o.kind = kBkLw; o.mask = bit(rs); break;
    case 0x22: case 0x26: case 0x32: o.kind = kBkGeneric; o.mask = 0; break;
    case 0x28: o.kind = kBkSb; o.mask = bit(rs) | bit(rt); break;
    case 0x29: o.kind = kBkSh; o.mask = bit(rs) | bit(rt); break;
    case 0x2B: o.kind = kBkSw; o.mask = bit(rs) | bit(rt); break;
    case 0x2A: case 0x2E: case 0x3A: o.kind = kBkGenericStore; o.mask = 0; break;
    default: return false;
    }
    o.mask &= ~1u;
    return true;
}

inline bool block_op_transfers(uint8_t kind) { return kind >= kBkBeq && kind <= kBkJr; }

// Decodes the block at pc (RAM from 0x10000 up) into its slot.
__attribute__((noinline)) Block& block_decode(uint32_t pc) {
    Block& b = s_blocks[(pc >> 2) & (kBlockSlots - 1)];
    g_interp_block_decodes++;
    b.pc = pc;
    b.n = 0;
    b.icache_at = ~0ull;
    const uint32_t off = pc & 0x1FFFFFu, page_end = (off | 0xFFFu) + 1;
    b.ops[0].insn = ram_word_at(off);  // kept when the block is empty: decoded again once it changes
    uint32_t i = 0;
    for (uint32_t a = off; i < kBlockOps && a < page_end; a += 4, i++) {
        const uint32_t w = ram_word_at(a), wpc = pc + (a - off);
        BlockOp& o = b.ops[i];
        if (decode_alu(w, o)) continue;
        if (!decode_other(w, wpc, o)) break;
        if (!block_op_transfers(o.kind)) continue;
        // A transfer ends the block with its delay slot, which must lie on
        // the page and be no transfer itself.
        if (i + 2 > kBlockOps || a + 4 >= page_end) break;
        const uint32_t s = ram_word_at(a + 4);
        if (is_control_transfer(s)) break;
        BlockOp& so = b.ops[i + 1];
        const uint32_t sop = s >> 26;
        if (sop == 0x28 || sop == 0x29 || sop == 0x2B) {
            decode_other(s, wpc + 4, so);  // a store: the transfer runs it inline
        } else if (!decode_alu(s, so)) {
            so.insn = s;
            so.kind = kBkSlot;
            so.mask = 0;
        }
        i += 2;
        break;
    }
    b.n = i;
    b.ops[i].kind = kBkEnd;
    b.exec_need = (i >= 64 ? ~0ull : (1ull << i) - 1) << ((off >> 2) & 31);
    return b;
}

// Whether the clock is in its plain batched mode (no event stepping, replay,
// device service or local accumulator): blocks run only then.
inline __attribute__((always_inline)) bool clock_plain() {
    return (g_event_step_conservative | g_ls_replay_active | psx_in_device_service) == 0 && !g_psx_cyc_local_acc;
}

// In the plain mode, how many more one-cycle charges join batch b before a
// charge takes psx_cyc_charge's full path (icyc_charge1's fast case,
// counted); psx_cyc_charge(n) stays in the batch while n <= room.
inline __attribute__((always_inline)) uint32_t batch_room(uint32_t b) {
    if (g_psx_cyc_bb_defer > 0) return 0xFFFFFFFFu - b;
    const uint32_t lim = g_psx_cyc_batch_limit;
    return b != 0 && b + 1 < lim ? lim - 1 - b : 0;
}

// Slots 0-31 whose absorb credit is not zero, as a register mask.
inline __attribute__((always_inline)) uint32_t credit_mask(const CPUState* cpu) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->read_absorb));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cpu->read_absorb + 16));
    const uint32_t zero = (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(lo, z)) |
                          ((uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(hi, z)) << 16);
    return ~zero;
}

// psx_cyc_charge(n) in the plain mode with no batch running and no
// generated body deferring: a new batch starts with its limit from the
// device deadline (at most PSX_CYC_BATCH_MAX). true when n joined it (b and
// room updated as batch_room would give them); false when n alone reaches
// the limit, which psx_cyc_charge commits at once (the caller's full path).
inline __attribute__((always_inline)) bool batch_start(uint32_t n, uint32_t& b, uint32_t& room) {
    const uint64_t c = psx_cycle_count, due = psx_next_service_cycle;
    uint32_t limit = 1;
    if (due > c) limit = due - c < PSX_CYC_BATCH_MAX ? (uint32_t)(due - c) : PSX_CYC_BATCH_MAX;
    if (n >= limit) return false;
    g_psx_cyc_batch_limit = limit;
    b = n;
    room = n + 1 < limit ? limit - 1 - n : 0;
    return true;
}

// One charge on psx_cyc_charge's full path with batch b; the batch after it.
__attribute__((noinline)) uint32_t block_charge_slow(uint32_t b) {
    g_psx_cyc_batch = b;
    psx_cyc_charge_slow(1);
    return g_psx_cyc_batch;
}

inline __attribute__((always_inline)) uint32_t block_alu(const BlockOp& o, const uint32_t* r) {
    const uint32_t a = r[o.rs], b = r[o.rt], k = o.imm;
    switch (o.kind) {
    case kBkSll: return b << k;
    case kBkSrl: return b >> k;
    case kBkSra: return (uint32_t)((int32_t)b >> k);
    case kBkSllv: return b << (a & 31);
    case kBkSrlv: return b >> (a & 31);
    case kBkSrav: return (uint32_t)((int32_t)b >> (a & 31));
    case kBkAddu: return a + b;
    case kBkSubu: return a - b;
    case kBkAnd: return a & b;
    case kBkOr: return a | b;
    case kBkXor: return a ^ b;
    case kBkNor: return ~(a | b);
    case kBkSlt: return (int32_t)a < (int32_t)b;
    case kBkSltu: return a < b;
    case kBkAddiu: return a + k;
    case kBkSlti: return (int32_t)a < (int32_t)k;
    case kBkSltiu: return a < k;
    case kBkAndi: return a & k;
    case kBkOri: return a | k;
    case kBkXori: return a ^ k;
    case kBkLui: return k;
    default: return 0;  // kBkNop: the result goes to r0
    }
}

}  // namespace

namespace {

// The store modes a block tests once, until something out of line runs
// (a commit's device service, a general word, the bus): the bus's own store
// handlers and the modes plain (psx_store_modes_plain: nothing armed but the
// fingerprint, and the cache not isolated).
inline __attribute__((always_inline)) bool block_store_modes_plain(const CPUState* cpu, uint32_t path) {
    return cpu->write_word == psx_write_word && cpu->write_half == psx_write_half && cpu->write_byte == psx_write_byte &&
           psx_store_modes_plain(path);
}

// Whether such a store does no more than psx_ram_store_steps's count,
// fingerprint and bytes: the page needs no code-coherence step and the write
// check, if any, is the fingerprint's own.
inline __attribute__((always_inline)) bool block_store_quiet(uint32_t a) {
    const auto fp = g_core_diag.write_check;
    return !dirty_ram_store_noted(a & 0x1FFFFFu) && (!fp || fp == g_psx_store_fp_hook);
}

__attribute__((noinline)) int block_exec_generic(CPUState* cpu, uint32_t pc, uint32_t insn) {
    uint32_t next;
    const int res = exec_insn<true>(cpu, pc, insn, &next);
    cpu->gpr[0] = 0;
    return res;
}

// A store in the delay slot of the transfer at branch_pc, after its step,
// that is not a quiet RAM store: exec_delay_slot's remaining work for it (the
// alignment's address error reported at the branch, or the bus). 1 when it
// raised.
__attribute__((noinline)) int block_slot_store(CPUState* cpu, uint32_t branch_pc, const BlockOp& sl, uint32_t a,
                                               uint32_t v) {
    const uint32_t pc = branch_pc + 4, ra = cpu->gpr[31];
    const uint8_t kind = sl.kind;
    DelaySlot slot(branch_pc);
    if ((kind == kBkSw && (a & 3)) || (kind == kBkSh && (a & 1))) {
        raise_address_error(cpu, pc, 5, a);
    } else {
        g_debug_last_store_pc = pc;
        if (kind == kBkSw) cpu->write_word(a, v);
        else if (kind == kBkSh) cpu->write_half(a, WS_ON ? ws_store_half_site(pc, (uint16_t)v) : (uint16_t)v);
        else cpu->write_byte(a, (uint8_t)v);
        if (PGXP_ON && g_core_pgxp.store) g_core_pgxp.store(cpu, sl.insn, a, v);
    }
    cpu->gpr[0] = 0;
    ra_tripwire_check(cpu, ra, pc);
    return slot.done();
}

}  // namespace

// Whether blocks are on (PSX_INTERP_BLOCKS read once).
static bool blocks_enabled() {
    if (__builtin_expect(g_interp_blocks < 0, 0)) {
        const char* v = psx_env_text("PSX_INTERP_BLOCKS");
        g_interp_blocks = !(v && v[0] == '0');
    }
    return g_interp_blocks > 0;
}

// Whether blocks may run now (the modes a block checks once).
static inline bool blocks_allowed() {
    return (g_ws_hooks_on | g_pgxp_active | g_interp_watch_any) == 0 && clock_plain() && g_psx_icache_active >= 0;
}

// Whether the refill of the line at pc (a cached address) commits the batch
// and its cost without reaching the devices' deadline: in the plain mode the
// clock then only counts on, and the tags are all that changes besides.
static inline bool icache_refill_quiet(uint32_t pc) {
    if (pc >= 0xA0000000u) return false;  // uncached: every word misses
    const uint64_t due = psx_next_service_cycle;
    return due != 0 && psx_cycle_count + g_psx_cyc_batch + 7u < due;  // 7: the dearest refill
}

// The block at pc when one may run there now: its words marked executed,
// its lines in the instruction cache (the first one refilled here when
// that is quiet), and none of the stop address, the pump gap or the
// instruction guard inside it.
static inline __attribute__((always_inline)) const Block* block_ready(CPUState* cpu, uint32_t pc, uint32_t stop_addr,
                                                                       uint64_t insns_at_entry) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (phys < 0x10000u || phys > 0x1FFFFFu) return nullptr;
    const uint32_t off = pc & 0x1FFFFFu;
    const uint32_t wi = off >> 7;
    const uint32_t slot = (pc >> 2) & (kBlockSlots - 1);
    Block* b = &s_blocks[slot];
    if (b->pc != pc || b->ops[0].insn != ram_word_at(off)) {
        // Code run for the first time runs step by step: a block is decoded
        // where its first word is marked executed, or on the second arrival
        // (a store to the code's own page clears the marks every pass).
        if (!((g_dirty_ram_exec_pc_bitmap[wi] >> ((off >> 2) & 31)) & 1u) && s_block_seen[slot] != pc) {
            s_block_seen[slot] = pc;
            return nullptr;
        }
        b = &block_decode(pc);
    }
    const uint32_t n = b->n;
    if (n == 0) return nullptr;
    if (stop_addr && stop_addr - pc - 4 < 4 * (n - 1)) return nullptr;
    if (g_dirty_ram_insns_run - insns_at_entry + n >= kGuardInsns || insns_since_pump() + n > kPumpGap) return nullptr;
    if (g_psx_icache_active && b->icache_at != g_psx_icache_tag_writes) {
        // A word whose tag matches was filled with the rest of its line; the
        // lines stay present until a tag is written. The first word's line
        // may be missing: its refill comes first in that word's step too, and
        // it is done here as the step does it when it commits no further than
        // the devices' deadline (nothing runs between).
        const uint32_t last = pc + 4 * (n - 1);
        for (uint32_t a = (pc | 0xFu) + 1; a <= last; a = (a | 0xFu) + 1)
            if (g_psx_icache_tv[(a & 0xFFCu) >> 2] != a) return nullptr;
        if (g_psx_icache_tv[(pc & 0xFFCu) >> 2] != pc) {
            if (!icache_refill_quiet(pc)) return nullptr;
            psx_icache_fetch_miss(cpu, pc);
        }
        b->icache_at = g_psx_icache_tag_writes;
    }
    // The execution maps: n consecutive word bits from off (two map words
    // at most, both on this page). The block marks them all as its first
    // word runs, as the steps would one by one; block_unmark_unrun takes
    // back those it added for words it did not reach. Nothing between reads
    // them, and a store that clears the page's marks ends the block.
    const uint64_t need = b->exec_need;
    uint64_t have = g_dirty_ram_exec_pc_bitmap[wi];
    if (need >> 32) have |= (uint64_t)g_dirty_ram_exec_pc_bitmap[wi + 1] << 32;
    s_block_added = need & ~have;
    if (s_block_added) {
        g_dirty_ram_exec_pc_bitmap[wi] |= (uint32_t)need;
        if (need >> 32) g_dirty_ram_exec_pc_bitmap[wi + 1] |= (uint32_t)(need >> 32);
        g_dirty_ram_exec_page_bitmap[off >> 17] |= 1u << ((off >> 12) & 31);
        g_psx_store_noted[off >> 17] |= 1u << ((off >> 12) & 31);
    }
    return b;
}

// After a block from pc0 whose words up to last ran: the marks
// block_ready added for the words after last are taken back (a store may
// have cleared them already; clearing again changes nothing).
static inline void block_unmark_unrun(uint32_t pc0, uint32_t last) {
    const uint32_t off = pc0 & 0x1FFFFFu, wi = off >> 7;
    const uint32_t ran = (last + 4 - pc0) / 4;  // words 0 .. ran-1
    const uint64_t unrun = s_block_added & ~(((ran >= 64 ? ~0ull : (1ull << ran) - 1)) << ((off >> 2) & 31));
    if (!unrun) return;
    g_dirty_ram_exec_pc_bitmap[wi] &= ~(uint32_t)unrun;
    if (unrun >> 32) g_dirty_ram_exec_pc_bitmap[wi + 1] &= ~(uint32_t)(unrun >> 32);
}

// Runs block b from its first op, as the loop's steps would one by one. The
// last op it ran is left to the loop's tail as a step of its own (not yet
// counted; its pc in pc_out): 0 and *next when it went on in sequence, 1
// when it transferred (cpu->pc holds the target).
static __attribute__((noinline)) int run_block(CPUState* cpu, const Block& bk, uint32_t& pc_out, uint32_t* next,
                                               uint32_t& last_ra) {
    uint32_t* const r = cpu->gpr;
    const uint32_t pc0 = bk.pc, off0 = pc0 & 0x1FFFFFu, page = off0 >> 12;
    const uint8_t* const code = g_psx_ram + off0;
    const auto word_at = [](const uint8_t* at) {
        uint32_t w;
        std::memcpy(&w, at, 4);
        return w;
    };
#define BK_PC() (pc0 + (uint32_t)(cp - code))
    // The steps' bookkeeping in locals: the batch b and its room (batch_room),
    // the absorb slot w and its credit, whether a load is armed (the next step
    // retires it at once), and the registers named by the plain steps since
    // the last write-back (their credit ends).
    uint32_t b, room, w, credit, named = 0;
    bool armed, stepped = false;
    // Whether the modes the loads and stores test were read since the last
    // out-of-line step, and what they were: the store modes plain
    // (block_store_modes_plain), the fingerprint on, and neither the
    // load/store verifier nor data-shard recording running with the load
    // delay modelled.
    bool modes_known = false, stores_ok = false, fp_on = false, loads_ok = false;
#define BK_MODES()                                                                \
    do {                                                                          \
        if (__builtin_expect(!modes_known, 0)) {                                  \
            const uint32_t path = g_psx_store_path;                               \
            stores_ok = block_store_modes_plain(cpu, path);                       \
            fp_on = (path & PSX_STORE_PATH_FINGERPRINT) != 0;                     \
            loads_ok = (g_ls_mode | g_ds_recording) == 0 && g_psx_load_delay > 0; \
            modes_known = true;                                                   \
        }                                                                         \
    } while (0)
#define BK_RELOAD()                    \
    do {                               \
        b = g_psx_cyc_batch;           \
        room = batch_room(b);          \
        w = cpu->read_absorb_which;    \
        credit = cpu->read_absorb[w];  \
        armed = cpu->ld_which_t != 32; \
        modes_known = false;           \
    } while (0)
    // What the steps since the last write-back left, as psx_cyc_step would:
    // the batch, the credit, the credit of every register named since (a
    // load's retirement writes its register's slot at once and takes it out
    // of named), and the retirement of no load by the plain steps.
#define BK_WRITEBACK()                                      \
    do {                                                    \
        g_psx_cyc_batch = b;                                \
        cpu->read_absorb[w] = (uint8_t)credit;              \
        if (named) {                                        \
            psx_cyc_deps(cpu, named & credit_mask(cpu));    \
            named = 0;                                      \
        }                                                   \
        if (stepped) {                                      \
            cpu->read_absorb[32] = (uint8_t)cpu->ld_absorb; \
            cpu->read_fudge = 32;                           \
            stepped = false;                                \
        }                                                   \
    } while (0)
    // The base cycle: the credit pays it, or the batch takes it.
    // A cycle no credit pays: into the batch, or through the slow charge.
#define BK_CHARGE_ONE()                                                            \
    do {                                                                           \
        if (__builtin_expect(room != 0, 1)) {                                      \
            room--;                                                                \
            b++;                                                                   \
        } else if (b != 0 || g_psx_cyc_bb_defer > 0 || !batch_start(1, b, room)) { \
            b = block_charge_slow(b);                                              \
            room = batch_room(b);                                                  \
            modes_known = false;                                                   \
        }                                                                          \
    } while (0)
#define BK_BASE()                 \
    do {                          \
        if (credit) credit--;     \
        else BK_CHARGE_ONE();     \
    } while (0)
    // psx_cyc_step(cpu, mask) with a load armed (BK_STEP_ARMED) and with none
    // (BK_STEP_PLAIN).
#define BK_STEP_ARMED(mask_expr)                                         \
    do {                                                                 \
        const uint32_t m_ = (mask_expr);                                 \
        BK_BASE();                                                       \
        /* the registers named, then the armed load retired */           \
        if (__builtin_expect(w == 0, 1)) {                               \
            /* after a load (which leaves the credit in slot 0, which no \
               mask names): the loaded register's slot takes the load's  \
               credit after its zeroing, and becomes the credit slot */  \
            const uint32_t t_ = cpu->ld_which_t, lda_ = cpu->ld_absorb;  \
            named = (named | m_) & ~(1u << t_);                          \
            cpu->read_absorb[0] = (uint8_t)credit;                       \
            cpu->read_absorb[t_] = (uint8_t)lda_;                        \
            cpu->read_fudge = (uint8_t)t_;                               \
            cpu->read_absorb_which = (uint8_t)t_;                        \
            cpu->ld_which_t = 32;                                        \
            w = t_;                                                      \
            credit = lda_;                                               \
        } else {                                                         \
            BK_WRITEBACK();                                              \
            psx_cyc_deps(cpu, m_);                                       \
            psx_cyc_lds(cpu);                                            \
            w = cpu->read_absorb_which;                                  \
            credit = cpu->read_absorb[w];                                \
        }                                                                \
        armed = false;                                                   \
    } while (0)
#define BK_STEP_PLAIN(mask_expr)                                                   \
    do {                                                                           \
        const uint32_t m_ = (mask_expr);                                           \
        /* BK_BASE, and a named credit slot loses what is left */                  \
        if (credit) {                                                              \
            credit--;                                                              \
            if ((m_ >> w) & 1u) credit = 0;                                        \
        } else {                                                                   \
            BK_CHARGE_ONE();                                                       \
        }                                                                          \
        named |= m_;                                                               \
        stepped = true;                                                            \
    } while (0)
#define BK_STEP(mask_expr)              \
    do {                                \
        if (__builtin_expect(armed, 0)) \
            BK_STEP_ARMED(mask_expr);   \
        else                            \
            BK_STEP_PLAIN(mask_expr);   \
    } while (0)
    // Threaded dispatch: each op's handler ends by going straight to the next
    // op's, which first counts the op before; every handler except the end
    // mark's first compares its word with RAM (BK_CHECK). Two tables: with
    // no load armed (BK_NEXT_PLAIN) and with one (BK_NEXT_ARMED); they differ
    // in the ALU ops, whose handlers take the armed state from the table.
    // The other handlers test it.
#define BK_NEXT_IN(table)                            \
    do {                                             \
        ++o;                                         \
        cp += 4;                                     \
        g_dirty_ram_insns_run++; /* the op before */ \
        goto* table[o->kind];                        \
    } while (0)
#define BK_NEXT_PLAIN() BK_NEXT_IN(kLabels)
#define BK_NEXT_ARMED() BK_NEXT_IN(kLabelsArmed)
#define BK_NEXT() BK_NEXT_IN((armed ? kLabelsArmed : kLabels))
#define BK_CHECK()                                                     \
    do {                                                               \
        if (__builtin_expect(word_at(cp) != o->insn, 0)) goto changed; \
    } while (0)
#define BK_ALU(label, expr)                                            \
    label##_armed:                                                     \
        BK_CHECK();                                                    \
        BK_STEP_ARMED(o->mask);                                        \
        goto label##_body;                                             \
    label:                                                             \
        BK_CHECK();                                                    \
        BK_STEP_PLAIN(o->mask);                                        \
    label##_body : {                                                   \
        const uint32_t a = r[o->rs], b_ = r[o->rt], k = o->imm;        \
        (void)a;                                                       \
        (void)b_;                                                      \
        (void)k;                                                       \
        r[o->dst] = (expr); /* never ra: those run as general words */ \
        BK_NEXT_PLAIN();                                               \
    }
    // The handlers after the ALU ops: the same in both tables (the last two
    // kinds: a delay slot runs with its transfer, so never reached here).
#define BK_LABELS_AFTER_ALU                                                                   \
    &&op_nop, &&op_lb, &&op_lbu, &&op_lh, &&op_lhu, &&op_lw, &&op_sb, &&op_sh, &&op_sw, &&op_beq, \
        &&op_bne, &&op_blez, &&op_bgtz, &&op_bltz, &&op_bgez, &&op_j, &&op_jr, &&op_generic,     \
        &&op_generic, &&op_end, &&op_end
    static const void* const kLabels[] = {
        &&op_sll, &&op_srl, &&op_sra, &&op_sllv, &&op_srlv, &&op_srav,
        &&op_addu, &&op_subu, &&op_and, &&op_or, &&op_xor, &&op_nor, &&op_slt, &&op_sltu,
        &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui,
        BK_LABELS_AFTER_ALU,
    };
    static const void* const kLabelsArmed[] = {
        &&op_sll_armed, &&op_srl_armed, &&op_sra_armed, &&op_sllv_armed, &&op_srlv_armed, &&op_srav_armed,
        &&op_addu_armed, &&op_subu_armed, &&op_and_armed, &&op_or_armed, &&op_xor_armed, &&op_nor_armed,
        &&op_slt_armed, &&op_sltu_armed, &&op_addiu_armed, &&op_slti_armed, &&op_sltiu_armed, &&op_andi_armed,
        &&op_ori_armed, &&op_xori_armed, &&op_lui_armed,
        BK_LABELS_AFTER_ALU,
    };
#undef BK_LABELS_AFTER_ALU
    static_assert(sizeof kLabels / sizeof kLabels[0] == kBkEnd + 1, "one handler per op kind");
    static_assert(sizeof kLabelsArmed / sizeof kLabelsArmed[0] == kBkEnd + 1, "one handler per op kind");
    BK_RELOAD();
    const BlockOp* o = bk.ops;
    const uint8_t* cp = code;  // the op's word in RAM
    goto* (armed ? kLabelsArmed : kLabels)[o->kind];

    BK_ALU(op_sll, b_ << k)
    BK_ALU(op_srl, b_ >> k)
    BK_ALU(op_sra, (uint32_t)((int32_t)b_ >> k))
    BK_ALU(op_sllv, b_ << (a & 31))
    BK_ALU(op_srlv, b_ >> (a & 31))
    BK_ALU(op_srav, (uint32_t)((int32_t)b_ >> (a & 31)))
    BK_ALU(op_addu, a + b_)
    BK_ALU(op_subu, a - b_)
    BK_ALU(op_and, a & b_)
    BK_ALU(op_or, a | b_)
    BK_ALU(op_xor, a ^ b_)
    BK_ALU(op_nor, ~(a | b_))
    BK_ALU(op_slt, (uint32_t)((int32_t)a < (int32_t)b_))
    BK_ALU(op_sltu, (uint32_t)(a < b_))
    BK_ALU(op_addiu, a + k)
    BK_ALU(op_slti, (uint32_t)((int32_t)a < (int32_t)k))
    BK_ALU(op_sltiu, (uint32_t)(a < k))
    BK_ALU(op_andi, a & k)
    BK_ALU(op_ori, a | k)
    BK_ALU(op_xori, a ^ k)
    BK_ALU(op_lui, k)
op_nop:
    BK_CHECK();
    BK_STEP(o->mask);
    BK_NEXT_PLAIN();
#define BK_LOAD(label, KIND_)                                                                                     \
label: {                                                                                                          \
    constexpr uint8_t K = KIND_;                                                                                  \
    BK_CHECK();                                                                                                   \
    const uint32_t a = r[o->rs] + o->imm, rt = o->rt;                                                             \
    const uint32_t align = K == kBkLw ? 3u : K >= kBkLh ? 1u : 0u;                                                \
    uint32_t v;                                                                                                   \
    if (__builtin_expect(a & align, 0)) {                                                                         \
        BK_WRITEBACK();                                                                                           \
        icyc_step(cpu, o->mask);                                                                                  \
        pc_out = BK_PC();                                                                                         \
        return raise_address_error(cpu, BK_PC(), 4, a);                                                           \
    }                                                                                                             \
    BK_MODES();                                                                                                   \
    if (__builtin_expect(!armed && loads_ok && psx_cyc_fast_ram(a), 1)) {                                         \
        /* icyc_ram_load_timing with no load armed: the base cycle, the */                                        \
        /* registers named (their credit ends at the next write-back), the */                                     \
        /* retire of no load, the absorb chain reset (the credit slot's */                                        \
        /* credit ends, slot 0 becomes the credit slot), then 7 cycles (no */                                     \
        /* load retired on this step); the load is armed. */                                                      \
        BK_BASE();                                                                                                \
        named |= o->mask;                                                                                         \
        cpu->read_absorb[w] = 0;                                                                                  \
        cpu->read_absorb[32] = (uint8_t)cpu->ld_absorb;                                                           \
        cpu->read_fudge = 32;                                                                                     \
        stepped = false;                                                                                          \
        cpu->read_absorb_which = 0;                                                                               \
        w = 0;                                                                                                    \
        credit = cpu->read_absorb[0];                                                                             \
        cpu->ld_absorb = 5;                                                                                       \
        cpu->ld_which_t = (uint8_t)rt;                                                                            \
        armed = true;                                                                                             \
        if (align) {                                                                                              \
            if (__builtin_expect(room >= 7, 1)) {                                                                 \
                room -= 7;                                                                                        \
                b += 7;                                                                                           \
            } else if (!(b == 0 && g_psx_cyc_bb_defer <= 0 && batch_start(7, b, room))) {                         \
                g_psx_cyc_batch = b;                                                                              \
                psx_cyc_charge_slow(7);                                                                           \
                b = g_psx_cyc_batch;                                                                              \
                room = batch_room(b);                                                                             \
                modes_known = false;                                                                              \
            }                                                                                                     \
        } else {                                                                                                  \
            /* The commit runs the devices only when it reaches their deadline. */                                \
            const uint64_t due = psx_next_service_cycle;                                                          \
            g_psx_cyc_batch = b;                                                                                  \
            psx_advance_cycles(7);                                                                                \
            const uint32_t pad = psx_cyc_poll_proof_cached();                                                     \
            if (pad >= 1) psx_advance_cycles(pad);                                                                \
            b = g_psx_cyc_batch;                                                                                  \
            room = batch_room(b);                                                                                 \
            if (due == 0 || psx_cycle_count >= due) modes_known = false;                                          \
        }                                                                                                         \
        const uint8_t* const m = g_psx_ram + (a & 0x1FFFFFu);                                                     \
        v = align == 3 ? psx_load_le<4>(m) : align ? psx_load_le<2>(m) : psx_load_le<1>(m);                       \
        if (K == kBkLh) v = (uint32_t)(int32_t)(int16_t)v;                                                        \
        else if (K == kBkLb) v = (uint32_t)(int32_t)(int8_t)v;                                                    \
        r[rt] = v;                                                                                                \
        r[0] = 0;                                                                                                 \
        if (rt == 31) {                                                                                           \
            BK_WRITEBACK();                                                                                       \
            lean_ra_check(cpu, last_ra, BK_PC());                                                                 \
            BK_RELOAD();                                                                                          \
        }                                                                                                         \
        BK_NEXT_ARMED();                                                                                          \
    } else {                                                                                                      \
        BK_WRITEBACK();                                                                                           \
        v = align == 3 ? iload<4>(cpu, a, rt, o->mask)                                                            \
                       : align ? iload<2>(cpu, a, rt, o->mask) & 0xFFFFu : iload<1>(cpu, a, rt, o->mask) & 0xFFu; \
    }                                                                                                             \
    if (K == kBkLh) v = (uint32_t)(int32_t)(int16_t)v;                                                            \
    else if (K == kBkLb) v = (uint32_t)(int32_t)(int8_t)v;                                                        \
    r[rt] = v;                                                                                                    \
    r[0] = 0;                                                                                                     \
    if (rt == 31) lean_ra_check(cpu, last_ra, BK_PC());                                                           \
    BK_RELOAD();                                                                                                  \
    BK_NEXT();                                                                                                    \
}
#define BK_STORE(label, KIND_)                                                                      \
label: {                                                                                            \
    constexpr uint8_t K = KIND_;                                                                    \
    BK_CHECK();                                                                                     \
    const uint32_t pc = BK_PC();                                                                    \
    BK_STEP(o->mask);                                                                               \
    const uint32_t a = r[o->rs] + o->imm, v = r[o->rt];                                             \
    const uint32_t width = K == kBkSw ? 4u : K == kBkSh ? 2u : 1u;                                  \
    if (__builtin_expect(a & (width - 1), 0)) {                                                     \
        BK_WRITEBACK();                                                                             \
        pc_out = pc;                                                                                \
        return raise_address_error(cpu, pc, 5, a);                                                  \
    }                                                                                               \
    g_debug_last_store_pc = pc;                                                                     \
    BK_MODES();                                                                                     \
    if (__builtin_expect(stores_ok && psx_store_address_quiet(a, width), 1)) {                      \
        if (width == 4) psx_ram_store_quiet<4>(a, v, fp_on);                                        \
        else if (width == 2) psx_ram_store_quiet<2>(a, v & 0xFFFFu, fp_on);                         \
        else psx_ram_store_quiet<1>(a, v & 0xFFu, fp_on);                                           \
        BK_NEXT_PLAIN();                                                                            \
    }                                                                                               \
    if (stores_ok && psx_store_address_plain(a, width)) {                                           \
        /* plain but not quiet: the page's code-coherence step */                                   \
        BK_WRITEBACK();                                                                             \
        if (width == 4) psx_ram_store_noted<4>(a, v, fp_on);                                        \
        else if (width == 2) psx_ram_store_noted<2>(a, v & 0xFFFFu, fp_on);                         \
        else psx_ram_store_noted<1>(a, v & 0xFFu, fp_on);                                           \
        goto after_store;                                                                           \
    }                                                                                               \
    const bool plain = (width == 4   ? cpu->write_word == psx_write_word                            \
                        : width == 2 ? cpu->write_half == psx_write_half                            \
                                     : cpu->write_byte == psx_write_byte) &&                        \
                       psx_store_plain_path(a, width);                                              \
    if (__builtin_expect(plain && psx_store_unwatched(a), 1)) {                                     \
        if (__builtin_expect(block_store_quiet(a), 1)) {                                            \
            /* Nothing but the count, the fingerprint and the bytes: no */                          \
            /* observer runs, so the steps' bookkeeping stays in locals. */                         \
            if (width == 4) psx_ram_store_steps<4>(a, v);                                           \
            else if (width == 2) psx_ram_store_steps<2>(a, v & 0xFFFFu);                            \
            else psx_ram_store_steps<1>(a, v & 0xFFu);                                              \
            BK_NEXT_PLAIN();                                                                        \
        }                                                                                           \
        BK_WRITEBACK();                                                                             \
        if (width == 4) psx_ram_store_steps<4>(a, v);                                               \
        else if (width == 2) psx_ram_store_steps<2>(a, v & 0xFFFFu);                                \
        else psx_ram_store_steps<1>(a, v & 0xFFu);                                                  \
    } else {                                                                                        \
        BK_WRITEBACK();                                                                             \
        if (width == 4) cpu->write_word(a, v);                                                      \
        else if (width == 2) cpu->write_half(a, (uint16_t)v);                                       \
        else cpu->write_byte(a, (uint8_t)v);                                                        \
    }                                                                                               \
    goto after_store;                                                                               \
}
    BK_LOAD(op_lb, kBkLb)
    BK_LOAD(op_lbu, kBkLbu)
    BK_LOAD(op_lh, kBkLh)
    BK_LOAD(op_lhu, kBkLhu)
    BK_LOAD(op_lw, kBkLw)
    BK_STORE(op_sb, kBkSb)
    BK_STORE(op_sh, kBkSh)
    BK_STORE(op_sw, kBkSw)
#undef BK_LOAD
#undef BK_STORE
op_generic:
    BK_CHECK();
    BK_WRITEBACK();
    if (block_exec_generic(cpu, BK_PC(), o->insn)) {
        pc_out = BK_PC();
        return 1;
    }
    lean_ra_check(cpu, last_ra, BK_PC());
    goto after_store;  // the same checks after it
after_store:
    // On at once only while nothing was armed, the clock kept its mode and
    // the page's execution marks stand (the store cleared none).
    if (s_attn.any != 0 || !clock_plain() || !((g_dirty_ram_exec_page_bitmap[page >> 5] >> (page & 31)) & 1u)) {
        pc_out = BK_PC();
        *next = BK_PC() + 4;
        return 0;
    }
    BK_RELOAD();
    BK_NEXT();
    // The transfers, with the delay slot after them.
#define BK_TRANSFER(label, KIND_)                                         \
label: {                                                                  \
    constexpr uint8_t K = KIND_;                                          \
    BK_CHECK();                                                           \
    const uint32_t pc = BK_PC();                                          \
    BK_STEP(o->mask);                                                     \
    uint32_t dest;                                                        \
    switch (K) {                                                          \
    case kBkBeq: dest = r[o->rs] == r[o->rt] ? o->imm : pc + 8; break;    \
    case kBkBne: dest = r[o->rs] != r[o->rt] ? o->imm : pc + 8; break;    \
    case kBkBlez: dest = (int32_t)r[o->rs] <= 0 ? o->imm : pc + 8; break; \
    case kBkBgtz: dest = (int32_t)r[o->rs] > 0 ? o->imm : pc + 8; break;  \
    case kBkBltz: dest = (int32_t)r[o->rs] < 0 ? o->imm : pc + 8; break;  \
    case kBkBgez: dest = (int32_t)r[o->rs] >= 0 ? o->imm : pc + 8; break; \
    case kBkJ: dest = o->imm; break;                                      \
    default:  /* JR */                                                    \
        dest = r[o->rs];                                                  \
        if (dest & 3) {                                                   \
            BK_WRITEBACK();                                               \
            pc_out = pc;                                                  \
            block_unmark_unrun(pc0, pc); /* the slot did not run */       \
            return raise_address_error(cpu, pc, 4, dest);                 \
        }                                                                 \
        break;                                                            \
    }                                                                     \
    const BlockOp& sl = o[1];                                             \
    pc_out = pc;                                                          \
    if (sl.kind <= kBkLastAlu && word_at(cp + 4) == sl.insn) {            \
        const uint32_t ra_before = r[31];                                 \
        BK_STEP(sl.mask);                                                 \
        r[sl.dst] = block_alu(sl, r);                                     \
        r[0] = 0;                                                         \
        BK_WRITEBACK();                                                   \
        if (sl.dst == 31) ra_tripwire_check(cpu, ra_before, pc + 4);      \
        g_dirty_ram_insns_run++;                                          \
    } else if (sl.kind >= kBkSb && sl.kind <= kBkSw && word_at(cp + 4) == sl.insn) { \
        /* A store in the slot: its step, then the quiet RAM store as a */  \
        /* block's own, or the bus out of line with the slot's state. */   \
        BK_STEP(sl.mask);                                                 \
        const uint32_t sa = r[sl.rs] + sl.imm, sv = r[sl.rt];             \
        const uint32_t swidth = sl.kind == kBkSw ? 4u : sl.kind == kBkSh ? 2u : 1u; \
        if (__builtin_expect((sa & (swidth - 1)) == 0, 1)) {              \
            g_debug_last_store_pc = pc + 4;                               \
            BK_MODES();                                                   \
            if (__builtin_expect(stores_ok && psx_store_address_quiet(sa, swidth), 1)) {   \
                if (swidth == 4) psx_ram_store_quiet<4>(sa, sv, fp_on);   \
                else if (swidth == 2) psx_ram_store_quiet<2>(sa, sv & 0xFFFFu, fp_on);   \
                else psx_ram_store_quiet<1>(sa, sv & 0xFFu, fp_on);       \
                BK_WRITEBACK();                                           \
                g_dirty_ram_insns_run++;                                  \
                cpu->pc = dest;                                           \
                return 1;                                                 \
            }                                                             \
            BK_WRITEBACK();                                               \
            if (stores_ok && psx_store_address_plain(sa, swidth)) {      \
                /* plain but not quiet: the page's code-coherence step */ \
                if (swidth == 4) psx_ram_store_noted<4>(sa, sv, fp_on);   \
                else if (swidth == 2) psx_ram_store_noted<2>(sa, sv & 0xFFFFu, fp_on); \
                else psx_ram_store_noted<1>(sa, sv & 0xFFu, fp_on);       \
                g_dirty_ram_insns_run++;                                  \
                cpu->pc = dest;                                           \
                return 1;                                                 \
            }                                                             \
            if ((swidth == 4   ? cpu->write_word == psx_write_word        \
                 : swidth == 2 ? cpu->write_half == psx_write_half        \
                               : cpu->write_byte == psx_write_byte) &&    \
                psx_store_plain_path(sa, swidth) && psx_store_unwatched(sa)) { \
                /* the bus's own RAM store, as a block's stores run it */ \
                if (swidth == 4) psx_ram_store_steps<4>(sa, sv);          \
                else if (swidth == 2) psx_ram_store_steps<2>(sa, sv & 0xFFFFu); \
                else psx_ram_store_steps<1>(sa, sv & 0xFFu);              \
                g_dirty_ram_insns_run++;                                  \
                cpu->pc = dest;                                           \
                return 1;                                                 \
            }                                                             \
        }                                                                 \
        BK_WRITEBACK();                                                   \
        if (block_slot_store(cpu, pc, sl, sa, sv)) return 1;             \
    } else {                                                              \
        BK_WRITEBACK();                                                   \
        if (exec_delay_slot(cpu, pc + 4)) return 1;                       \
    }                                                                     \
    cpu->pc = dest;                                                       \
    return 1;                                                             \
}
    BK_TRANSFER(op_beq, kBkBeq)
    BK_TRANSFER(op_bne, kBkBne)
    BK_TRANSFER(op_blez, kBkBlez)
    BK_TRANSFER(op_bgtz, kBkBgtz)
    BK_TRANSFER(op_bltz, kBkBltz)
    BK_TRANSFER(op_bgez, kBkBgez)
    BK_TRANSFER(op_j, kBkJ)
    BK_TRANSFER(op_jr, kBkJr)
#undef BK_TRANSFER
changed:
    // The word changed under the block: it is decoded again next time, and
    // the op before was the last one run.
    s_blocks[(pc0 >> 2) & (kBlockSlots - 1)].pc = 0;
op_end:
    g_dirty_ram_insns_run--;  // the loop's tail counts the op before
    BK_WRITEBACK();
    pc_out = BK_PC() - 4;
    *next = BK_PC();
    return 0;
#undef BK_ALU
#undef BK_MODES
#undef BK_PC
#undef BK_NEXT
#undef BK_NEXT_IN
#undef BK_NEXT_PLAIN
#undef BK_NEXT_ARMED
#undef BK_STEP_ARMED
#undef BK_STEP_PLAIN
#undef BK_CHECK
#undef BK_STEP
#undef BK_BASE
#undef BK_CHARGE_ONE
#undef BK_WRITEBACK
#undef BK_RELOAD
}

// Runs instructions from st.pc until the entry ends (kLoopLeft, cpu->pc set;
// kLoopRefused when the first word was unsupported) or the other form must
// take over at st.pc, between two instructions.
template <bool kFull, bool kBlocks = false>
static __attribute__((noinline)) int run_loop(CPUState* cpu, LoopState& st) {
    const uint32_t addr = st.addr, stop_addr = st.stop_addr;
    const uint64_t insns_at_entry = st.insns_at_entry;
    const bool low_entry = st.low_entry;
    uint32_t pc = st.pc, cached_page = st.cached_page;
    uint8_t cached_state = st.cached_state;
    uint64_t next_poll = st.next_poll;
    // Lean form: ra as the last instruction left it (the tripwire compares
    // against it only when ra changed).
    uint32_t last_ra = cpu->gpr[31];
    int end = kLoopLeft;

    for (;;) {
        if constexpr (kFull) {
            if (__builtin_expect(debug_server_cyc_observe_wanted(pc & 0x1FFFFFFFu), 0)) {
                g_ls_dirty_observe = 1;
                core_diag_cyc_observe(pc & 0x1FFFFFFFu);
                g_ls_dirty_observe = 0;
            }
        }
        uint32_t next = 0, insn = 0;
        int res = 0, log_insn = 0;
        uint32_t s0_before = 0;
        bool blocked = false;
        if constexpr (kBlocks) {
            if (s_attn.any == 0 && blocks_allowed()) {
                if (const Block* bk = block_ready(cpu, pc, stop_addr, insns_at_entry)) {
                    const uint64_t before = g_dirty_ram_insns_run;
                    res = run_block(cpu, *bk, pc, &next, last_ra);
                    g_interp_block_ops += g_dirty_ram_insns_run - before + 1;
                    // pc: the last word run, or a transfer whose slot ran too.
                    if (s_block_added) {
                        const uint32_t i = (pc - bk->pc) / 4;
                        const uint8_t k = i < bk->n ? bk->ops[i].kind : kBkEnd;
                        block_unmark_unrun(bk->pc, res && k >= kBkBeq && k <= kBkJr ? pc + 4 : pc);
                    }
                    blocked = true;
                }
            }
        }
        if (!blocked) {
            insn = fetch_word(pc & 0x1FFFFFFFu);
            if constexpr (!kFull) {
                if (__builtin_expect(s_attn.any != 0, 0)) {
                    if (s_attn.b.diag && interp_diag_armed()) {
                        end = kLoopToFull;
                        break;
                    }
                    if (s_attn.b.ld_pend) ld_pending_step(insn, cpu->gpr);
                }
            }
            if constexpr (kFull) {
                log_insn = dirty_ram_insn_log_wants(pc & 0x1FFFFFFFu);
                s0_before = cpu->gpr[16];
                const uint32_t s3_before = cpu->gpr[19], ra_before = cpu->gpr[31];
                res = exec_insn(cpu, pc, insn, &next);
                cpu->gpr[0] = 0;
                if (__builtin_expect(g_interp_watch_any, 0)) interp_watch_step(cpu, pc, insn, next, s3_before, ra_before);
                ra_tripwire_check(cpu, ra_before, pc);
            } else if (exec_alu_fast(cpu, pc, insn)) {
                next = pc + 4;
                res = 0;
            } else {
                res = exec_insn<true>(cpu, pc, insn, &next);
                cpu->gpr[0] = 0;
            }
        }
        if (__builtin_expect(g_unsupported_seen, 0)) {
            if constexpr (!kFull) lean_ra_check(cpu, last_ra, pc);
            if (g_dirty_ram_insns_run == insns_at_entry) return kLoopRefused;  // nothing ran
            g_dirty_ram_unsupported_midblock++;
            g_dirty_ram_last_unsupported_entry = addr;
            g_dirty_ram_last_unsupported_entry_ra = cpu->gpr[31];
            g_dirty_ram_last_unsupported_entry_sp = cpu->gpr[29];
            g_dirty_ram_last_unsupported_insns = (uint32_t)(g_dirty_ram_insns_run - insns_at_entry);
            g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
            g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
            g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
            cpu->pc = 0;
            break;
        }
        g_dirty_ram_insns_run++;
        if constexpr (kFull) {
            if (__builtin_expect(log_insn, 0))
                core_diag_insn_log(cpu, pc, insn, res ? pc + 8 : next, res ? cpu->pc : 0, s0_before, res);
        }

        if (res) {
            if constexpr (!kFull) lean_ra_check(cpu, last_ra, pc);
            if (g_psx_call_bail) break;
            if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
            const uint32_t t = cpu->pc;
            if (t != 0 && transfer_pump_leaves(cpu, t)) break;
            const uint32_t tphys = t & 0x1FFFFFFFu;
            if (low_entry || t == 0 || t == stop_addr || tphys < 0x10000u) break;
            bool to_full = false;
            if ((tphys >> 12) != cached_page) {
                cached_page = tphys >> 12;
                cached_state = page_state(tphys);
                if (cached_state == kPageClean) break;
                to_full = !kFull && cached_state == kPageDiag;
            }
            if (core_overlay_is_candidate_inline(tphys) && core_overlay_dispatch(cpu, t)) {
                g_dirty_ram_native_handoffs++;
                break;
            }
            core_diag_flow_log(cpu, pc, t);
            core_mods_function_entry(cpu, t);
            if (g_dirty_ram_insns_run - insns_at_entry >= kGuardInsns) {
                guard_yield(cpu, t);
                break;
            }
            if (g_dirty_ram_insns_run >= next_poll) {
                next_poll = g_dirty_ram_insns_run + 4096;
                core_diag_poll();
                core_diag_wait_if_paused();
                if constexpr (kFull) interp_diag_armed();  // lets a disarmed run go lean
            }
            pc = t;
            if constexpr (kFull) {
                if (__builtin_expect(!s_attn.b.diag, 0) && cached_state == kPageDirty) {
                    end = kLoopToLean;
                    break;
                }
            } else {
                last_ra = cpu->gpr[31];
                if (__builtin_expect(to_full, 0)) {
                    end = kLoopToFull;
                    break;
                }
            }
            continue;
        }

        if constexpr (!kFull) lean_ra_check(cpu, last_ra, pc);
        const uint32_t n = next;
        if (stop_addr && n == stop_addr) {
            if (pump_and_check(cpu, n, SITE_STOP)) break;
            cpu->pc = n;
            break;
        }
        const uint32_t nphys = n & 0x1FFFFFFFu;
        if (__builtin_expect((nphys >> 12) != cached_page, 0)) {
            cached_page = nphys >> 12;
            cached_state = page_state(nphys);
            if (cached_state == kPageClean) {
                pump_and_check(cpu, n, SITE_CLEAN);
                break;
            }
            if (!kFull && cached_state == kPageDiag) {  // onto a page with fixed windows
                if (leaves_before(cpu, n, insns_at_entry, last_ra)) break;
                pc = n;
                end = kLoopToFull;
                break;
            }
        }
        if (leaves_before(cpu, n, insns_at_entry, last_ra)) break;
        pc = n;
    }

    st.pc = pc;
    st.cached_page = cached_page;
    st.cached_state = cached_state;
    st.next_poll = next_poll;
    return end;
}

// The entry's work; the caller saves and restores the run flags around it
// (plainly, not by a destructor: an exception return may leave by longjmp).
static int s_uncovered_entry;

static int dispatch_body(CPUState* cpu, uint32_t addr, uint32_t stop_addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const int uncovered = s_uncovered_entry;
    s_uncovered_entry = 0;

    if (addr == kSentinel) {
        g_sentinel_reach_dirty++;
        const int in_exc = psx_get_in_exception();
        if (!in_exc) g_sentinel_reach_traps++;
        g_sentinel_reach_async = g_async_rfe_resume_pc;
        cpu->pc = 0;
        if (in_exc) psx_exception_longjmp();
        if (g_async_rfe_resume_pc) {
            g_async_rfe_fire_count++;
            cpu->pc = g_async_rfe_resume_pc;
        }
        exit_tail(cpu, addr);
        return 1;
    }

    // Native overlay code first.
    const bool fp = core_overlay_fp_enabled() && dirty_ram_is_dirty(phys) && core_overlay_is_candidate(phys);
    uint32_t fp_regs[40];
    if (fp) core_overlay_regs_snap(fp_regs, cpu);
    if (core_overlay_dispatch(cpu, addr)) {
        if (fp) core_overlay_fp_log(addr, fp_regs, cpu, 1);
        exit_tail(cpu, addr);
        return 1;
    }
    // Static text counts as clean because compiled bodies cover it; where
    // none does, only the interpreter can run it.
    const bool game_ram = phys >= 0x10000u && phys <= 0x1FFFFFu;
    if (!dirty_ram_is_dirty(phys) && !(uncovered && game_ram)) return 0;

    g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    core_interp_entered(addr);
    core_mods_function_entry(cpu, addr);
    if (phys < 0x800000u) g_dirty_ram_dispatch_pc_bitmap[(phys & 0x1FFFFFu) >> 7] |= 1u << ((phys >> 2) & 31);
    uint64_t* const pc_insns = core_diag_pc_stats_enter(addr, addr != g_dirty_interp_chain_target, cpu->gpr[31]);
    core_diag_block_log(cpu, addr);
    g_dirty_interp_chain_target = 0;
    if (core_diag_dirty_break_maybe_pause(addr, cpu)) core_diag_wait_if_paused();

    if (entry_poll_enabled()) {
        const bool pending = (g_i_stat & g_i_mask) != 0 && !psx_get_in_exception() &&
                             (SR(cpu) & 0x401u) == 0x401u;
        if (pending || (++s_interp_entry_poll & 63) == 0) {
            cpu->pc = addr;
            s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
            psx_check_interrupts_at(cpu, addr);
            if (cpu->pc == 0) cpu->pc = addr;
            if ((cpu->pc ^ addr) & 0x1FFFFFFFu) {
                g_dirty_ram_blocks_run++;
                g_dirty_interp_chain_target = cpu->pc;
                exit_tail(cpu, addr);
                return 1;
            }
        }
    }

    const uint64_t insns_at_entry = g_dirty_ram_insns_run;
    LoopState st{addr,
                 stop_addr,
                 addr,
                 phys >> 12,
                 page_has_fixed_diag(phys >> 12) ? kPageDiag : kPageDirty,
                 phys < 0x10000u,
                 insns_at_entry,
                 g_dirty_ram_insns_run + 4096};
    // Armed state is read afresh at every entry (what a command or a test set
    // directly counts from here); within the entry the note tells.
    bool full = interp_diag_armed() || st.cached_state == kPageDiag;
    const bool blocks = blocks_enabled();
    int end;
    for (;;) {
        end = full ? run_loop<true>(cpu, st) : blocks ? run_loop<false, true>(cpu, st) : run_loop<false>(cpu, st);
        if (end == kLoopToFull) full = true;
        else if (end == kLoopToLean) full = false;
        else break;
    }
    if (end == kLoopRefused) return 0;

    g_dirty_ram_blocks_run++;
    if (pc_insns) *pc_insns += g_dirty_ram_insns_run - insns_at_entry;
    g_dirty_interp_chain_target = cpu->pc;
    dirty_ram_ld_delay_flush(cpu);
    exit_tail(cpu, addr);
    return 1;
}

extern "C" int dirty_ram_dispatch(CPUState* cpu, uint32_t addr, uint32_t stop_addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys == 0xA0u || phys == 0xB0u || phys == 0xC0u) core_diag_trace_dispatch(addr);
    if (g_psx_dispatch_depth > (int)dirty_ram_recursion_limit())
        psx_fatal_halt("dispatch recursion guard tripped — runaway self-call (see dispatch_depth + dirty_block cycle "
                       "for the recursing PC)");
    fntrace_maybe_mark_game_started(cpu, addr);
    core_diag_site_entry(addr);
    if (g_insn_freeze_addr) interp_watch_dispatch(phys);
    const int active = g_dirty_interp_active, phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    const int res = dispatch_body(cpu, addr, stop_addr);
    g_dirty_interp_active = active;
    g_exec_phase = phase;
    return res;
}

extern "C" int dirty_ram_dispatch_uncovered(CPUState* cpu, uint32_t addr, uint32_t stop_addr) {
    s_uncovered_entry = 1;
    const int res = dirty_ram_dispatch(cpu, addr, stop_addr);
    s_uncovered_entry = 0;
    return res;
}

// ---- precise slices -------------------------------------------------------------------------

extern "C" void psx_precise_slice_init_from_env(void) {
    const char* v = psx_env_text("PSX_PRECISE_SLICE");
    g_psx_precise_slice = v && v[0] == '1';
}

static bool interrupt_deliverable(CPUState* cpu) {
    const uint32_t soft = SR(cpu) & CAUSE(cpu) & 0x300u;
    if (!((g_i_stat & g_i_mask) || soft)) return false;
    if (psx_get_in_exception() || !(SR(cpu) & 1u)) return false;
    return (SR(cpu) & 0x400u) || soft;
}

extern "C" int psx_slice_block_impl(CPUState* cpu, uint32_t block_addr, uint32_t bcyc, int side_effects) {
    static int s_always = -1;
    static uint32_t s_margin;
    if (!g_psx_precise_slice || g_precise_mode || psx_get_in_exception()) return 0;
    if (s_always < 0) {
        const char* a = psx_env_text("PSX_PRECISE_ALWAYS");
        s_always = a && a[0] == '1';
        const char* m = psx_env_text("PSX_PRECISE_MARGIN");
        long x = m ? std::strtol(m, nullptr, 10) : 0;
        s_margin = x < 0 ? 0u : (uint32_t)x;
    }
    const uint32_t deadline = cycles_to_next_event();
    const bool deliverable = interrupt_deliverable(cpu);
    uint32_t want = bcyc + s_margin;
    if (want < bcyc) want = 0xFFFFFFFFu;
    if (!deliverable && !s_always && side_effects == 0 && want < deadline) return 0;

    cpu->pc = block_addr;
    const int saved_precise = g_precise_mode, saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_precise_mode = g_dirty_interp_active = g_exec_phase = 1;
    g_slice_fired++;
    if (deliverable) g_slice_entry_deliverable++;
    g_slice_last_block = block_addr;
    g_slice_last_first_pc = block_addr;
    g_slice_last_first_insn = fetch_word(block_addr & 0x1FFFFFFFu);
    g_slice_last_istat = g_i_stat;
    g_slice_last_imask = g_i_mask;
    g_slice_last_sr = SR(cpu);
    enum : uint32_t { kStopTransfer = 1, kStopUnsupported = 2, kStopBail = 3, kStopCap = 4 };
    const uint64_t insns0 = g_dirty_ram_insns_run;  // delay slots count there too
    uint32_t pc = block_addr, reason = kStopCap, i = 0;
    for (; i < 200000u; i++) {
        if (interrupt_deliverable(cpu)) {
            cpu->pc = pc;
            psx_check_interrupts_at(cpu, pc);
            if (cpu->pc == 0) cpu->pc = pc;
            pc = cpu->pc;
            g_slice_irq_taken++;
            reason = kStopTransfer;
            break;
        }
        uint32_t next;
        g_unsupported_seen = 0;
        const int res = exec_one_fetched(cpu, pc, fetch_word(pc & 0x1FFFFFFFu), &next);
        if (g_unsupported_seen) {
            reason = kStopUnsupported;
            break;
        }
        g_dirty_ram_insns_run++;
        const uint32_t np = res ? cpu->pc : next;
        if (interrupt_deliverable(cpu)) {
            cpu->pc = np;
            psx_check_interrupts_at(cpu, np);
            if (cpu->pc == 0) cpu->pc = np;
            pc = cpu->pc;
            g_slice_irq_taken++;
            reason = kStopTransfer;
            break;
        }
        pc = np;
        if (res) {
            reason = g_psx_call_bail ? kStopBail : kStopTransfer;
            break;
        }
    }
    dirty_ram_ld_delay_flush(cpu);
    cpu->pc = pc;
    g_slice_last_committed = (uint32_t)(g_dirty_ram_insns_run - insns0);
    g_slice_exit_pc = pc;
    g_slice_exit_reason = reason;
    g_slice_exit_iter = i;
    g_slice_exit_dispatchable = (uint32_t)psx_game_text_native_ok(pc);
    g_slice_exit_dirty = (uint32_t)dirty_ram_is_dirty(pc & 0x1FFFFFFFu);
    g_slice_exit_in_text = (uint32_t)psx_game_address_in_text(pc);
    g_slice_exit_want = want;
    g_precise_mode = saved_precise;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}
