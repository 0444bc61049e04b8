// Helpers shared by the instrumentation hooks' files.
#pragma once

#include <cstdint>

#include "brevian/core/psx_interrupts.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_instrument.h"

namespace diag {

inline uint32_t frame32() { return (uint32_t)s_frame_count; }

// What a trace record keeps of the CPU when it is written: the arguments
// a0-a3, with ra and sp; the status and exception-PC registers with the
// interrupt lines. Every register reads 0 without a CPU (before the run loop
// starts).
template <class E>
void take_args(E& e, const CPUState* cpu) {
    const auto r = [cpu](int i) { return cpu ? cpu->gpr[i] : 0u; };
    e.a0 = r(4);
    e.a1 = r(5);
    e.a2 = r(6);
    e.a3 = r(7);
}
template <class E>
void take_call_regs(E& e, const CPUState* cpu) {
    e.ra = cpu ? cpu->gpr[31] : 0u;
    e.sp = cpu ? cpu->gpr[29] : 0u;
    take_args(e, cpu);
}
template <class E>
void take_irq_state(E& e, const CPUState* cpu) {
    e.sr = cpu ? cpu->cop0[PSX_COP0_SR] : 0;
    e.epc = cpu ? cpu->cop0[PSX_COP0_EPC] : 0;
    e.istat = g_i_stat;
    e.imask = g_i_mask;
}

// Load/store recording stays suspended while a hook samples guest state.
struct LsSuppress {
    LsSuppress() { g_ls_suppress_record++; }
    ~LsSuppress() {
        if (g_ls_suppress_record > 0) g_ls_suppress_record--;
    }
    LsSuppress(const LsSuppress&) = delete;
    LsSuppress& operator=(const LsSuppress&) = delete;
};

inline bool fn_filter_pass(uint32_t func_addr) {
    return func_addr >= s_fn_trace_filter_lo && func_addr < s_fn_trace_filter_hi;
}

// Records a function entry at call depth depth in the entry ring; false when
// func_addr is outside the trace's filter and nothing was recorded.
bool fn_entry_write(const CPUState* c, uint32_t func_addr, uint32_t depth);

// Fills s, but for its number and tag, with the event control blocks the
// kernel's table at 0x120 lists now (at most 32), the CPU's a0, a1 and v0 and
// the title's counters beside them.
void evcb_snapshot_fill(EvCBSnapshot& s, const CPUState* c);

// The on-request records' switch (debug_server_records_armed): -1 until
// the environment is read.
extern int g_records_armed;
int records_armed_from_env();
inline bool records_on() { return g_records_armed > 0 || (g_records_armed < 0 && records_armed_from_env()); }

// Whether the dispatch and call-entry hooks have anything to record past
// their one test: the on-request records (or their switch not read yet),
// the cycle watch, the function-entry trace or the synthetic recursion.
inline bool hooks_armed() {
    return (g_records_armed | s_cyc_watch_armed | s_fn_trace_active | s_synth_recurse_armed) != 0;
}

// The native stack guards of the call-entry hook, for a stack from base down
// to bottom (0 when unknown: the automatic guard is off) and a fixed budget
// in KiB (0 when off). guard_trips: which trips at stack pointer sp (1 the
// budget, 2 the automatic guard, 0 neither). guard_window: the stack
// pointers [lo, hi), below the base, at which neither trips, where the hook
// tests nothing else.
int guard_trips(uintptr_t base, uintptr_t bottom, int budget_kb, uintptr_t sp);
struct GuardSpan {
    uintptr_t lo, hi;
};
GuardSpan guard_window(uintptr_t base, uintptr_t bottom, int budget_kb);

// The cycle watch, observing physical address phys now.
void cyc_watch_observe(uint32_t phys);

}  // namespace diag
