// The call-entry hook at the top of every generated body: the recent-function
// ring, the per-frame profile, the native stack guards, and this title's
// register, call-focus and function-entry traces. The guards always run, in
// one test while the stack pointer stays where neither can trip, and so does
// the recent-function ring the crash report prints; the rest once armed (the
// on-request records' switch, the cycle watch, the function-entry trace),
// one test until then.
#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "debug_text.h"
#include "instrument_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/diag/psx_diag_hooks.h"

volatile uint32_t g_psx_last_fn_entry;
uint32_t g_psx_recent_fn[64];
uint32_t g_psx_recent_fn_i;
uint32_t g_psx_recursion_func;
uint64_t g_ce_trip_base, g_ce_trip_dealloc, g_ce_trip_sp;
uint32_t g_ce_trip_kb, g_ce_trip_frame;

int s_synth_recurse_armed;
CeSum s_ce[PSX_CE_RING_SIZE];
uint64_t s_ce_seq;
uint64_t s_fn_direct_seen, s_fn_direct_no_cpu, s_fn_direct_filtered;
SregTraceEntry s_sreg_trace[PSX_SREG_TRACE_SIZE];
uint64_t s_sreg_trace_seq;
SregLastEntry s_sreg_last[PSX_SREG_LAST_SLOTS];
uint64_t s_call_focus_seq;

int s_fn_trace_active;
uint32_t s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu;
uint64_t s_fn_entry_seq, s_fn_exit_seq;

namespace {

using diag::frame32;

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
CeSum s_ce_cur = {kNoFrame, 0, 0, 0};

// ---- native stack limits ----

// The limits of the stack the hook runs on: a guest fiber's own mapping, or
// the thread's stack. Cached per fiber (one fiber runs at a time). here is
// the hook's frame, taken as the base when the system cannot tell.
struct StackLimits {
    void* fiber = nullptr;
    bool known = false;
    uintptr_t base = 0, bottom = 0;
};
thread_local StackLimits t_limits;

inline const StackLimits& stack_limits(uintptr_t here) {
    void* const f = psx_fiber_current();
    StackLimits& l = t_limits;
    if (__builtin_expect(l.known && l.fiber == f, 1)) return l;
    l.fiber = f;
    l.known = true;
    uintptr_t lo = 0, hi = 0;
    if (psx_fiber_stack_range(f, &lo, &hi) || psx_thread_stack_limits(&hi, &lo)) {
        l.base = hi;
        l.bottom = lo;
    } else {
        // Unknown: the profile measures from here and the automatic guard
        // stays off.
        l.base = here;
        l.bottom = 0;
    }
    return l;
}

// PSX_STACK_GUARD_KB: the fixed budget in KiB, 0 when off (unset, empty,
// zero, negative or no digits).
int s_guard_kb = -1;

int guard_kb() {
    if (s_guard_kb < 0) {
        s_guard_kb = 0;
        const char* v = psx_env_text("PSX_STACK_GUARD_KB");
        if (v) {
            while (*v == ' ' || *v == '\t') v++;
            bool neg = false;
            if (*v == '+' || *v == '-') neg = *v++ == '-';
            long long n = 0;
            for (; *v >= '0' && *v <= '9' && n < 0x7FFFFFFFll; v++) n = n * 10 + (*v - '0');
            if (!neg && n > 0) s_guard_kb = n > 0x3FFFFFll ? 0x3FFFFF : (int)n;
        }
    }
    return s_guard_kb;
}

[[noreturn]] void trip(uint32_t func_addr, const StackLimits& l, uintptr_t sp, uint32_t kb, const char* text) {
    g_psx_recursion_func = func_addr;
    g_ce_trip_base = l.base;
    g_ce_trip_dealloc = l.bottom;
    g_ce_trip_sp = sp;
    g_ce_trip_kb = kb;
    g_ce_trip_frame = frame32();
    psx_fatal_halt(text);
}

// The stack pointers at which neither guard trips with the limits cached for
// the fiber that ran when they were taken: [lo, lo + span), with the
// switched-to word of that fiber. Empty until the first entry on a thread.
struct GuardWindow {
    uintptr_t lo = 0, span = 0;
    void* fiber = nullptr;
};
thread_local GuardWindow t_window;

// The native stack depth in KiB at sp, from the running fiber's base.
inline uint32_t stack_kb(uintptr_t sp) {
    const StackLimits& l = t_limits;
    return sp < l.base ? (uint32_t)((l.base - sp) >> 10) : 0;
}

void call_entry_armed(uint32_t func_addr, uintptr_t sp);

// Both guards at sp, out of the window, then the window for the fiber
// running now and the rest of the hook.
__attribute__((noinline)) void guard_check(uint32_t func_addr, uintptr_t sp) {
    const StackLimits& l = stack_limits(sp);
    const int budget = guard_kb();
    switch (diag::guard_trips(l.base, l.bottom, budget, sp)) {
    case 1:
        trip(func_addr, l, sp, stack_kb(sp),
             "PSX_STACK_GUARD_KB early trip \u2014 capture the leak structure (see native_stack run-length cycle + "
             "ce_profile + xprobe)");
    case 2:
        trip(func_addr, l, sp, stack_kb(sp),
             "native stack guard tripped \u2014 runaway guest recursion (direct func_X dispatch; "
             "g_psx_dispatch_depth is blind to it \u2014 see recursion_func + recent_fn ring + the dirty_block "
             "cycle)");
    default: break;
    }
    const diag::GuardSpan w = diag::guard_window(l.base, l.bottom, budget);
    t_window = GuardWindow{w.lo, w.hi - w.lo, g_psx_fiber_switched_to};
    if (diag::hooks_armed()) call_entry_armed(func_addr, sp);
}

// ---- this title's traces ----

// Functions whose callee-saved registers are traced per guest thread.
constexpr uint32_t kSregFuncs[] = {0x800171D4u, 0x8001A51Cu, 0x8001A670u, 0x8001A774u, 0x8001A954u, 0x8001CE80u,
                                   0x8001DE24u, 0x80021C24u, 0x80021CC8u, 0x800222B8u, 0x800223E0u, 0x8005B40Cu};

// Functions of the call-focus ring.
constexpr uint32_t kFocusFuncs[] = {
    0x80028638u, 0x80028728u, 0x80028794u, 0x800287F8u, 0x800288C4u, 0x80028A74u, 0x80028B34u, 0x80028CE4u,
    0x80028D70u, 0x80028EF4u, 0x80068AA8u, 0x80068DDCu, 0x80068E5Cu, 0x800694FCu, 0x80069818u, 0x8006995Cu,
    0x800699D0u, 0x80069AC8u, 0x80069B4Cu, 0x80069C98u, 0x80069CD0u, 0x8006A0C0u, 0x8006A128u, 0x8006A144u,
    0x8006A378u, 0x8006A38Cu, 0x8006A3CCu, 0x8006AB4Cu, 0x8006ACA8u, 0x8006ACB8u, 0x8006AD74u, 0x8006AFF0u,
    0x8006B028u, 0x8006B080u, 0x8006B154u, 0x8006B3B8u, 0x8006B494u};

template <size_t N>
bool listed(const uint32_t (&list)[N], uint32_t a) {
    return std::binary_search(list, list + N, a);
}

inline uint32_t rd32(uint32_t a) { return debug_read_guest_word(a); }

void sreg_trace(const CPUState* c, uint32_t func_addr) {
    if (!listed(kSregFuncs, func_addr)) return;
    const uint32_t tcb = rd32(rd32(0x108u));
    const uint32_t tp = tcb & 0x1FFFFFFFu;
    if (tp < 0xE000u || tp > 0xEFFFu) return;
    const uint32_t task = rd32(0x1F8000D4u);

    SregLastEntry* slot = nullptr;
    for (SregLastEntry& e : s_sreg_last)
        if (e.valid && e.tcb == tcb) {
            slot = &e;
            break;
        }
    if (!slot) {
        for (SregLastEntry& e : s_sreg_last)
            if (!e.valid) {
                slot = &e;
                break;
            }
        if (!slot) slot = &s_sreg_last[tcb & (PSX_SREG_LAST_SLOTS - 1)];
        std::memset(slot, 0, sizeof *slot);
        slot->tcb = tcb;
        slot->valid = 1;
    }

    SregTraceEntry& r = s_sreg_trace[s_sreg_trace_seq & (PSX_SREG_TRACE_SIZE - 1)];
    r.seq = s_sreg_trace_seq;
    r.tcb = tcb;
    r.func = func_addr;
    r.ra = c->gpr[31];
    const uint32_t sp = c->gpr[29];
    r.sp = sp;
    bool same = true;
    for (int i = 0; i < 8; i++) {
        r.s[i] = c->gpr[16 + i];
        if (r.s[i] != slot->s[i]) same = false;
    }
    for (int i = 0; i < 4; i++) r.prev_s[i] = slot->s[i];
    diag::take_args(r, c);
    r.stack10 = rd32(sp + 0x10);
    r.stack14 = rd32(sp + 0x14);
    r.stack18 = rd32(sp + 0x18);
    r.stack1c = rd32(sp + 0x1C);
    r.stack20 = rd32(sp + 0x20);
    r.stack28 = rd32(sp + 0x28);
    r.stack40 = rd32(sp + 0x40);
    r.task_ptr = task;
    if (task) {
        r.task_state = rd32(task);
        r.task_mode = debug_read_guest_half(task + 0x48);
        r.task_submode = debug_read_guest_half(task + 0x4A);
    } else {
        r.task_state = r.task_mode = r.task_submode = 0;
    }
    r.frame = frame32();
    r.reason = same ? 4 : 6;
    for (int i = 0; i < 8; i++) slot->s[i] = c->gpr[16 + i];
    s_sreg_trace_seq++;
}

// The guest object a focus function works on, 0 when none applies.
uint32_t focus_object(uint32_t func_addr, uint32_t a0) {
    if (func_addr == 0x80068AA8u || func_addr == 0x80068DDCu || func_addr == 0x80068E5Cu)
        return (a0 & 0xFFu) < 16 ? 0x8009B3A0u : 0x8009B490u;
    if (func_addr >= 0x800694FCu && func_addr != 0x8006AFF0u && func_addr != 0x8006B028u) return a0;
    return 0;
}

void call_focus(const CPUState* c, uint32_t func_addr) {
    if (!s_call_focus || !listed(kFocusFuncs, func_addr)) return;
    CallFocusEntry& r = s_call_focus[s_call_focus_seq & (PSX_CALL_FOCUS_RING_SIZE - 1)];
    r.seq = s_call_focus_seq;
    r.func_addr = func_addr;
    r.ra = c->gpr[31];
    r.pc = c->pc;
    r.frame = frame32();
    const uint32_t sp = c->gpr[29];
    r.sp = sp;
    r.v0 = c->gpr[2];
    r.v1 = c->gpr[3];
    diag::take_args(r, c);
    r.t0 = c->gpr[8];
    r.t1 = c->gpr[9];
    r.s0 = c->gpr[16];
    r.s1 = c->gpr[17];
    r.s2 = c->gpr[18];
    r.s3 = c->gpr[19];
    r.stk10 = rd32(sp + 0x10);
    r.stk14 = rd32(sp + 0x14);
    r.stk18 = rd32(sp + 0x18);
    r.stk20 = rd32(sp + 0x20);
    r.stk40 = rd32(sp + 0x40);
    const uint32_t obj = focus_object(func_addr, c->gpr[4]);
    const uint32_t op = obj & 0x1FFFFFFFu;
    // The object's fields, zero when no object applies.
    static_assert(offsetof(CallFocusEntry, obj_ea) + sizeof(uint32_t) == sizeof(CallFocusEntry),
                  "the object's fields end the record");
    std::memset(&r.obj, 0, sizeof r - offsetof(CallFocusEntry, obj));
    if (obj && op >= 0x9B300u && op <= 0x9B6FFu) {
        auto b = [&](uint32_t off) { return (uint32_t)debug_read_guest_byte(obj + off); };
        r.obj = obj;
        r.obj_10 = rd32(obj + 0x10);
        r.obj_14 = rd32(obj + 0x14);
        r.obj_18 = rd32(obj + 0x18);
        r.obj_30 = rd32(obj + 0x30);
        if ((r.obj_30 & 0x1FFFFFFFu) < 0x200000u - 1) {
            r.obj_30_0 = debug_read_guest_byte(r.obj_30);
            r.obj_30_1 = debug_read_guest_byte(r.obj_30 + 1);
        }
        r.obj_34 = b(0x34);
        r.obj_35 = b(0x35);
        r.obj_36 = b(0x36);
        r.obj_37 = b(0x37);
        r.obj_38 = b(0x38);
        r.obj_3c = rd32(obj + 0x3C);
        r.obj_40 = rd32(obj + 0x40);
        r.obj_44 = b(0x44);
        r.obj_45 = b(0x45);
        r.obj_46 = b(0x46);
        r.obj_49 = b(0x49);
        r.obj_4a = b(0x4A);
        r.obj_50 = b(0x50);
        r.obj_e0 = b(0xE0);
        r.obj_e3 = b(0xE3);
        r.obj_e4 = b(0xE4);
        r.obj_e5 = b(0xE5);
        r.obj_e6 = debug_read_guest_half(obj + 0xE6);
        r.obj_e8 = b(0xE8);
        r.obj_e9 = b(0xE9);
        r.obj_ea = b(0xEA);
    }
    s_call_focus_seq++;
}

void fn_entry_record(const CPUState* c, uint32_t func_addr) {
    if (!s_fn_entry || s_fn_trace_active != 1) return;
    if (diag::fn_entry_write(c, func_addr, (uint32_t)s_fn_stack_top)) s_fn_direct_filtered++;
}

}  // namespace

namespace {

// What the call-entry hook does once something is armed, at native stack
// pointer sp.
__attribute__((noinline)) void call_entry_armed(uint32_t func_addr, uintptr_t sp) {
    const uint32_t kb = stack_kb(sp);
    const bool records = diag::records_on();
    if (records) {
        const uint32_t f = frame32();
        if (__builtin_expect(s_ce_cur.frame != f, 0)) {
            if (s_ce_cur.frame != kNoFrame) {
                s_ce[s_ce_seq & (PSX_CE_RING_SIZE - 1)] = s_ce_cur;
                s_ce_seq++;
            }
            s_ce_cur = CeSum{f, 1, 0, 0};
        } else {
            s_ce_cur.entries++;
        }
        if (kb > s_ce_cur.max_kb) {
            s_ce_cur.max_kb = kb;
            s_ce_cur.max_func = func_addr;
        }
    }

    if (s_fmv_quiet) return;
    diag::LsSuppress quiet;

    if (__builtin_expect(s_synth_recurse_armed, 0)) {
        s_synth_recurse_armed = 0;
        psx_synth_recurse(0);
    }

    diag::cyc_watch_observe(func_addr & 0x1FFFFFFFu);
    const CPUState* c = debug_cpu_ptr;
    if (records) {
        s_fn_direct_seen++;
        if (!c) s_fn_direct_no_cpu++;
    }
    if (!c) return;
    if (records) {
        card_mgr_trace_record(func_addr, 0);
        sreg_trace(c, func_addr);
        call_focus(c, func_addr);
    }
    fn_entry_record(c, func_addr);
}

}  // namespace

extern "C" void debug_server_call_entry_record(uint32_t func_addr) {
    if (__builtin_expect(g_ls_replay_active, 0)) return;

    g_psx_last_fn_entry = func_addr;
    // The crash report's recent functions, kept whether or not anything is armed.
    const uint32_t i = g_psx_recent_fn_i;
    g_psx_recent_fn[i & 63u] = func_addr;
    g_psx_recent_fn_i = i + 1;
    // The guards always run: one test while the stack pointer stays in the
    // window where neither trips on the fiber it was taken for. The rings
    // and traces once something armed them. Both leave by a tail call.
    const uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    const GuardWindow& w = t_window;
    if (__builtin_expect((sp - w.lo >= w.span) | (g_psx_fiber_switched_to != w.fiber), 0))
        return guard_check(func_addr, sp);
    if (__builtin_expect(diag::hooks_armed(), 0)) return call_entry_armed(func_addr, sp);
}

extern "C" void debug_server_log_call_entry_fn(uint32_t func_addr) { debug_server_call_entry_record(func_addr); }

extern "C" uint32_t psx_native_stack_used_kb(void) {
    const uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    const StackLimits& l = stack_limits(sp);
    return sp < l.base ? (uint32_t)((l.base - sp) >> 10) : 0;
}

extern "C" void debug_server_log_call_entry_cpu(uint32_t, CPUState*) {}

extern "C" void debug_server_synth_recurse_arm(void) { s_synth_recurse_armed = 1; }

// Every level keeps a frame of its own (the statement after the call keeps
// it from becoming a loop), so the native stack grows until a guard stops
// the program.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
extern "C" void psx_synth_recurse(int n) {
    volatile int level = n;
    volatile char frame[64];
    frame[0] = (char)level;
    debug_server_log_call_entry(0x8000DEADu);
    psx_synth_recurse(level + 1);
    __asm__ volatile("" : : "r"(frame) : "memory");
}
#pragma GCC diagnostic pop

extern "C" int ce_profile_json(char* out, int cap) {
    if (!out || cap <= 0) return 0;
    out[0] = 0;
    const bool in_progress = s_ce_cur.frame != kNoFrame;
    if (in_progress) s_ce[s_ce_seq & (PSX_CE_RING_SIZE - 1)] = s_ce_cur;
    diag::TextSpan o(out, (size_t)cap);
    o.addf("{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,\"base\":\"0x%llX\","
          "\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
          s_ce_cur.frame, s_ce_cur.entries, s_ce_cur.max_kb, g_ce_trip_frame, g_ce_trip_kb,
          (unsigned long long)g_ce_trip_base, (unsigned long long)g_ce_trip_dealloc,
          (unsigned long long)g_ce_trip_sp);
    const uint64_t n = s_ce_seq + (in_progress ? 1 : 0);
    const uint64_t m = std::min<uint64_t>(n, PSX_CE_RING_SIZE);
    bool first = true;
    for (uint64_t i = n - m; i < n && o.room() > 96; i++) {
        const CeSum& e = s_ce[i & (PSX_CE_RING_SIZE - 1)];
        o.addf("%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}", first ? "" : ",", e.frame, e.entries, e.max_kb,
              e.max_func);
        first = false;
    }
    o.addf("]}");
    return (int)o.len;
}

namespace diag {

int guard_trips(uintptr_t base, uintptr_t bottom, int budget_kb, uintptr_t sp) {
    const uint32_t kb = sp < base ? (uint32_t)((base - sp) >> 10) : 0;
    if (budget_kb > 0 && kb > (uint32_t)budget_kb) return 1;
    if (bottom && bottom < base && bottom < sp) {
        const uintptr_t reservation = base - bottom;
        const uintptr_t threshold = std::max<uintptr_t>(reservation / 4, 0x20000u);
        if (sp - bottom < threshold) return 2;
    }
    return 0;
}

GuardSpan guard_window(uintptr_t base, uintptr_t bottom, int budget_kb) {
    uintptr_t lo = 0;
    if (bottom && bottom < base) {
        // The automatic guard trips from bottom up to bottom + threshold.
        const uintptr_t reservation = base - bottom;
        const uintptr_t threshold = std::max<uintptr_t>(reservation / 4, 0x20000u);
        lo = threshold < reservation ? bottom + threshold : base;
    }
    if (budget_kb > 0) {
        // The depth passes the budget where base - sp >= (budget + 1) KiB.
        const uintptr_t deep = ((uintptr_t)budget_kb + 1) << 10;
        lo = std::max(lo, base >= deep ? base - deep + 1 : 0);
    }
    return GuardSpan{lo, std::max(lo, base)};
}

void call_entry_reset_for_tests() {
    s_guard_kb = -1;
    t_limits = StackLimits{};
    t_window = GuardWindow{};
    s_ce_cur = CeSum{kNoFrame, 0, 0, 0};
    std::memset(s_ce, 0, sizeof s_ce);
    s_ce_seq = 0;
    g_psx_last_fn_entry = 0;
    std::memset(g_psx_recent_fn, 0, sizeof g_psx_recent_fn);
    g_psx_recent_fn_i = 0;
    g_psx_recursion_func = 0;
    g_ce_trip_base = g_ce_trip_dealloc = g_ce_trip_sp = 0;
    g_ce_trip_kb = g_ce_trip_frame = 0;
    s_synth_recurse_armed = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_trace_seq = 0;
    s_call_focus_seq = 0;
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    s_fn_entry_seq = s_fn_exit_seq = 0;
}
}  // namespace diag
