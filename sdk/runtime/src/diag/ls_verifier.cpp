// Load/store shadow verifier: the bus hooks, the overlay loader's shadow
// API, the block verifier and the per-function verifier.
#include "brevian/diag/psx_ls_verifier.h"

#include <cstdio>
#include <cstring>

#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_devices.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_store_watch.h"


namespace {

// The verifier's mode, with the store path word that follows it.
void set_ls_mode(int mode) {
    // Mode 0 lets accesses through untouched, 1 appends them to the trace, 2 checks them against
    // the trace. Mode changes in this file go through here, so the store path is synced each time.
    g_ls_mode = mode;
    psx_store_path_sync();
}

// One bus access in program order. For a read, val is the value the bus returned; for a write, the
// value stored.
struct ls_op_t {
    uint8_t is_write;
    uint8_t size;
    uint32_t addr;
    uint32_t val;
};

int s_ls_shadow_owner;  // 0 none, 1 shadow record, 2 shadow replay
int s_ls_shadow_saw_exception;
// One trace serves the shadow API, the block verifier and the function verifier, so only one of
// them may record or replay at a time. s_ls_shadow_owner, s_ls_prev_valid and s_lsf_active say who
// is using it.
ls_op_t s_ls_trace[LS_TRACE_CAP];
// s_ls_trace_n counts the recorded entries; s_ls_trace_idx is the next entry a replay has to
// match.
int s_ls_trace_n, s_ls_trace_idx;
// Overflow means accesses were dropped, so the trace is no longer a complete record. Replay-done
// means a replay asked for one more access than was recorded.
int s_ls_overflow, s_ls_mismatch, s_ls_replay_done;
int s_ls_m_kind;
uint32_t s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act;
uint32_t s_ls_cur_pc;

// Block verifier.
uint32_t s_ls_frame_lo, s_ls_frame_hi;
int s_ls_record_only;
// Set while a block is being recorded; s_ls_R0 and s_ls_block then hold its starting registers and
// address.
int s_ls_prev_valid;
CPUState s_ls_R0;
uint32_t s_ls_block;
// Holds the first divergence only. Once found is set, ls_at_leader starts no more blocks until a
// reset.
struct {
    int found, kind;
    uint32_t frame, block, pc, addr, exp, act, detail;
    unsigned long long blocks_checked;
} s_ls_div;
ls_op_t s_ls_div_trace[LS_DIV_TRACE_CAP];
int s_ls_div_trace_n, s_ls_div_idx;

// Per-function verifier.
uint32_t s_lsf_frame_lo, s_lsf_frame_hi;
// A run is active from the entry check to the exit check, but recording starts only at the first
// block leader in between.
int s_lsf_record_only, s_lsf_saw_irq, s_lsf_recording;
uint32_t s_lsf_dispatch_entry, s_lsf_entry, s_lsf_frame;
CPUState s_lsf_R0;
struct {
    int found, kind;
    uint32_t frame, entry, pc, addr, exp, act, detail;
    unsigned long long segments_checked, skipped_irq, skipped_overflow, skipped_unhandled, skipped_conflict,
        skipped_disabled;
    uint32_t trace_ops, replay_ops, steps;
} s_lsf_div;
ls_op_t s_lsf_div_trace[LS_DIV_TRACE_CAP];
int s_lsf_div_trace_n, s_lsf_div_idx;

// Step limits that end a replay which has left the recorded path and would otherwise loop without
// touching the bus.
constexpr int kBlockReplayCap = 512;
constexpr uint32_t kFuncStepCap = 250000;

// Keeps only the first mismatch, since later ones tend to follow from it. Kind 1 is a read that
// does not fit the trace, 2 a write that does not fit, 3 a fitting write with another value. exp
// comes from the replay, act from the recording.
void mismatch(int kind, uint32_t addr, uint32_t exp, uint32_t act) {
    if (s_ls_mismatch) return;
    s_ls_mismatch = 1;
    s_ls_m_kind = kind;
    s_ls_m_pc = s_ls_cur_pc;
    s_ls_m_addr = addr;
    s_ls_m_exp = exp;
    s_ls_m_act = act;
}

void trace_clear() {
    s_ls_trace_n = 0;
    s_ls_trace_idx = 0;
    s_ls_overflow = 0;
}

// Rewinds the trace but keeps its entries and the overflow flag, so a finished recording can be
// replayed.
void replay_state_clear() {
    s_ls_trace_idx = 0;
    s_ls_mismatch = 0;
    s_ls_replay_done = 0;
    s_ls_m_kind = 0;
    s_ls_m_pc = s_ls_m_addr = s_ls_m_exp = s_ls_m_act = 0;
}

uint32_t frame_now() { return (uint32_t)s_frame_count; }

// Everything a replay on a CPU copy may touch outside that copy.
struct ReplayGuard {
    // These initialisers run before the constructor body, so they capture the global values before
    // the body changes them.
    uint8_t seen = g_unsupported_seen;
    uint32_t upc = g_unsupported_pc, uinsn = g_unsupported_insn;
    const char* ureason = g_unsupported_reason;
    uint64_t cycles = psx_cycle_count;
    uint64_t aborts = g_dirty_ram_aborts;
    ReplayGuard() {
        g_unsupported_seen = 0;
        dirty_ram_ld_delay_discard();
        replay_state_clear();
        g_ls_replay_active = 1;
        set_ls_mode(2);
    }
    // Puts the cycle count back so that a replay costs the guest no time. The s_ls_ results are
    // left alone, because the callers read them after the guard is gone.
    ~ReplayGuard() {
        set_ls_mode(0);
        g_ls_replay_active = 0;
        dirty_ram_ld_delay_discard();
        g_unsupported_seen = seen;
        g_unsupported_pc = upc;
        g_unsupported_insn = uinsn;
        g_unsupported_reason = ureason;
        psx_cycle_count = cycles;
        g_dirty_ram_aborts = aborts;
    }
};

// One replayed instruction on the copy. 1 when control was transferred (or
// the instruction was unsupported).
int replay_step(CPUState* c, uint32_t* pc) {
    s_ls_cur_pc = *pc;
    // The mask drops the segment bits, so 0x80012340 is fetched from 0x00012340, while the
    // instruction itself still runs with the full address.
    const uint32_t insn = fetch_word(*pc & 0x1FFFFFFFu);
    uint32_t next = *pc + 4;
    const int res = exec_one_fetched(c, *pc, insn, &next);
    *pc = res ? c->pc : next;
    return res;
}

// Copies the trace because the next recording overwrites it. Only the first LS_DIV_TRACE_CAP
// entries are kept, so the saved index can point past the end of the copy.
void keep_trace(ls_op_t* out, int* out_n, int* out_idx) {
    const int n = s_ls_trace_n < LS_DIV_TRACE_CAP ? s_ls_trace_n : LS_DIV_TRACE_CAP;
    std::memcpy(out, s_ls_trace, sizeof(ls_op_t) * (size_t)n);
    *out_n = n;
    *out_idx = s_ls_trace_idx;
}

// Reruns the recorded block in the interpreter on a copy of its starting registers. Only bus
// traffic is compared: registers and unused trace entries are not looked at here.
void block_replay(uint32_t new_leader) {
    CPUState c = s_ls_R0;
    uint32_t pc = s_ls_block | 0x80000000u;
    {
        ReplayGuard g;
        // The first step is taken before any test, because a block that branches to itself has
        // new_leader equal to its own start and would otherwise not run at all.
        int res = replay_step(&c, &pc);
        for (int i = 1; i < kBlockReplayCap && !res && (pc & 0x1FFFFFFFu) != new_leader && !s_ls_mismatch &&
                        !s_ls_replay_done;
             i++)
            res = replay_step(&c, &pc);
    }
    s_ls_div.blocks_checked++;
    if (!s_ls_mismatch && !s_ls_replay_done) return;
    if (!s_ls_div.found) {
        keep_trace(s_ls_div_trace, &s_ls_div_trace_n, &s_ls_div_idx);
        s_ls_div.found = 1;
        // Turns the raw mismatch kind into an index of kBlockKinds: a raw 1 becomes 5,
        // "read-addr". With no mismatch the trace ran out, which is 7, and the pc and address
        // fields are then zero.
        s_ls_div.kind = !s_ls_mismatch       ? 7
                        : s_ls_m_kind == 1   ? 5
                        : s_ls_m_kind == 2   ? 6
                        : s_ls_m_kind == 3   ? 4
                                             : 7;
        s_ls_div.frame = frame_now();
        s_ls_div.block = s_ls_block | 0x80000000u;
        s_ls_div.pc = s_ls_m_pc;
        s_ls_div.addr = s_ls_m_addr;
        s_ls_div.exp = s_ls_m_exp;
        s_ls_div.act = s_ls_m_act;
        s_ls_div.detail = (uint32_t)s_ls_m_kind;
    }
}

void lsf_divergence(int kind, uint32_t pc, uint32_t addr, uint32_t exp, uint32_t act, uint32_t detail) {
    if (s_lsf_div.found) return;
    s_lsf_div.found = 1;
    s_lsf_div.kind = kind;
    s_lsf_div.frame = s_lsf_frame;
    s_lsf_div.entry = s_lsf_entry;
    s_lsf_div.pc = pc;
    s_lsf_div.addr = addr;
    s_lsf_div.exp = exp;
    s_lsf_div.act = act;
    s_lsf_div.detail = detail;
    keep_trace(s_lsf_div_trace, &s_lsf_div_trace_n, &s_lsf_div_idx);
}

// Reruns the recorded run from its first leader and compares bus traffic, then the final
// registers, with the native result. The pc in native_post is where the replay has to arrive.
void lsf_replay_and_compare(const CPUState* native_post) {
    CPUState c = s_lsf_R0;
    uint32_t pc = s_lsf_entry;
    const uint32_t target = native_post->pc & 0x1FFFFFFFu;
    uint32_t steps = 0;
    int unsupported = 0, capped = 0;
    {
        ReplayGuard g;
        for (;;) {
            // Arriving at the target is not enough while entries remain, since a loop or recursion
            // can pass that address before the run is over.
            if ((pc & 0x1FFFFFFFu) == target && s_ls_trace_idx == s_ls_trace_n) break;
            if (s_ls_mismatch || s_ls_replay_done) break;
            if (steps >= kFuncStepCap) {
                capped = 1;
                break;
            }
            steps++;
            replay_step(&c, &pc);
            // Copied into a local because the guard's destructor restores the global flag before
            // the result is examined.
            if (g_unsupported_seen) {
                unsupported = 1;
                break;
            }
        }
    }
    s_lsf_div.segments_checked++;
    s_lsf_div.trace_ops = (uint32_t)s_ls_trace_n;
    s_lsf_div.replay_ops = (uint32_t)s_ls_trace_idx;
    s_lsf_div.steps = steps;
    if (s_lsf_div.found) return;
    if (s_ls_mismatch) {
        // These numbers index kFuncKinds, which has an extra "pc" entry at 4, so they are one
        // higher than the block verifier's: a raw 1 is 6 here and 5 there.
        const int k = s_ls_m_kind == 1 ? 6 : s_ls_m_kind == 2 ? 7 : s_ls_m_kind == 3 ? 5 : 8;
        lsf_divergence(k, s_ls_m_pc, s_ls_m_addr, s_ls_m_exp, s_ls_m_act, (uint32_t)s_ls_m_kind);
        return;
    }
    if (s_ls_replay_done) {
        lsf_divergence(8, s_ls_cur_pc, 0, (uint32_t)s_ls_trace_n, (uint32_t)s_ls_trace_idx, 0);
        return;
    }
    if (capped) {
        // Reports the target as expected, the address reached as actual, and the number of steps
        // as detail.
        lsf_divergence(10, pc, 0, target, pc & 0x1FFFFFFFu, steps);
        return;
    }
    if (unsupported) {
        lsf_divergence(11, g_unsupported_pc, 0, g_unsupported_insn, 0, 0);
        return;
    }
    if ((pc & 0x1FFFFFFFu) != target) {
        lsf_divergence(4, pc, 0, pc, native_post->pc, 0);
        return;
    }
    // Register 0 is skipped because it is hardwired to zero on MIPS. The first differing register
    // is reported, with its number in detail.
    for (uint32_t r = 1; r < 32; r++) {
        if (c.gpr[r] != native_post->gpr[r]) {
            lsf_divergence(1, pc, 0, c.gpr[r], native_post->gpr[r], r);
            return;
        }
    }
    if (c.hi != native_post->hi) {
        lsf_divergence(2, pc, 0, c.hi, native_post->hi, 0);
        return;
    }
    if (c.lo != native_post->lo) {
        lsf_divergence(3, pc, 0, c.lo, native_post->lo, 0);
        return;
    }
    if (s_ls_trace_idx < s_ls_trace_n)
        lsf_divergence(9, pc, 0, (uint32_t)s_ls_trace_n, (uint32_t)s_ls_trace_idx, 0);
}

// Indexed by s_ls_div.kind, so the order has to match the numbers assigned in block_replay.
const char* const kBlockKinds[] = {"none",      "reg",        "hi",         "lo",
                                   "write-val", "read-addr",  "write-addr", "trace-exhausted",
                                   "compiled-extra-ops", "path-cap"};
// Indexed by the kind given to lsf_divergence; the order differs from kBlockKinds.
const char* const kFuncKinds[] = {"none",       "gpr",        "hi",         "lo",
                                  "pc",         "write-val",  "read-addr",  "write-addr",
                                  "trace-exhausted", "trace-leftover", "path-cap", "unsupported"};

// Appends printf output at *len while it fits; the text stays terminated.
template <typename... A>
void put(char* buf, int buflen, int* len, const char* fmt, A... a) {
    if (*len >= buflen - 1) return;
    // snprintf returns the length it wanted, not what it wrote, so the advance is clamped. With
    // buflen 100 and *len 90, a 20-character result moves *len to 99, the position of the
    // terminator.
    const int n = std::snprintf(buf + *len, (size_t)(buflen - *len), fmt, a...);
    if (n < 0) return;
    *len += n < buflen - *len ? n : buflen - 1 - *len;
}

void put_trace(char* buf, int buflen, int* len, const ls_op_t* t, int n) {
    // Stops early to keep entries whole and leave room for the closing brackets. An entry such as
    // ,"W4:80012340=00000001" takes 23 characters, well under the 48 held back.
    for (int i = 0; i < n && buflen - *len > 48; i++)
        put(buf, buflen, len, "%s\"%c%d:%08X=%08X\"", i ? "," : "", t[i].is_write ? 'W' : 'R', (int)t[i].size,
            t[i].addr, t[i].val);
    put(buf, buflen, len, "]}");
}

}  // namespace

// While recording, the real value is noted and passed on. In replay the recorded value is returned
// instead, so the interpreter sees what the native code saw even if memory or a device register
// has changed since.
extern "C" uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val) {
    if (g_ls_mode == 1) {
        // A full trace only latches the flag; the running code still gets its real value, and the
        // owner discards the recording later.
        if (s_ls_trace_n >= LS_TRACE_CAP) {
            s_ls_overflow = 1;
            return real_val;
        }
        s_ls_trace[s_ls_trace_n++] = {0, (uint8_t)size, addr, real_val};
        return real_val;
    }
    if (g_ls_mode != 2) return real_val;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return 0;
    }
    const ls_op_t& op = s_ls_trace[s_ls_trace_idx];
    if (!op.is_write && op.size == size && op.addr == addr) {
        s_ls_trace_idx++;
        return op.val;
    }
    // Also reached when the recorded entry is a write or has another size, so the two reported
    // addresses can be equal. The entry is not consumed.
    mismatch(1, addr, addr, op.addr);
    return 0;
}

extern "C" void ls_write_hook(uint32_t addr, int size, uint32_t val) {
    if (g_ls_mode == 1) {
        if (s_ls_trace_n >= LS_TRACE_CAP) {
            s_ls_overflow = 1;
            return;
        }
        s_ls_trace[s_ls_trace_n++] = {1, (uint8_t)size, addr, val};
        return;
    }
    if (g_ls_mode != 2) return;
    if (s_ls_trace_idx >= s_ls_trace_n) {
        s_ls_replay_done = 1;
        return;
    }
    const ls_op_t& op = s_ls_trace[s_ls_trace_idx];
    if (op.is_write && op.size == size && op.addr == addr) {
        // The access itself fits, so the entry is consumed even when the value is wrong; that lets
        // s_ls_trace_idx count it as replayed.
        if (op.val != val) mismatch(3, addr, val, op.val);
        s_ls_trace_idx++;
        return;
    }
    mismatch(2, addr, addr, op.addr);
}

// A counter rather than a flag, so begin and end pairs can nest; an extra end leaves it at zero.
extern "C" void ls_suppress_begin(void) { g_ls_suppress_record++; }
extern "C" void ls_suppress_end(void) {
    if (g_ls_suppress_record > 0) g_ls_suppress_record--;
}

// A handler's accesses would land in the middle of the trace, where a replay from the start would
// not produce them. The function verifier drops such a run; the shadow API hands the flag to its
// caller.
extern "C" void ls_note_exception_entry(void) {
    if (s_lsf_active) s_lsf_saw_irq = 1;
    if (s_ls_shadow_owner == 1) s_ls_shadow_saw_exception = 1;
}

// ---- the overlay loader's shadow check ----------------------------------------------------

static bool shadow_refused() {
    // Refuses while anyone else is using the shared trace, including a block that is still being
    // recorded.
    return s_ls_shadow_owner != 0 || g_ls_mode != 0 || g_ls_replay_active || s_lsf_active || s_ls_prev_valid;
}

extern "C" int ls_shadow_record_begin(void) {
    if (shadow_refused()) return 0;
    trace_clear();
    replay_state_clear();
    s_ls_shadow_saw_exception = 0;
    s_ls_shadow_owner = 1;
    set_ls_mode(1);
    return 1;
}

extern "C" int ls_shadow_record_end(uint32_t* ops, int* saw_exception) {
    if (s_ls_shadow_owner != 1) return 0;
    set_ls_mode(0);
    s_ls_shadow_owner = 0;
    if (ops) *ops = (uint32_t)s_ls_trace_n;
    if (saw_exception) *saw_exception = s_ls_shadow_saw_exception;
    // An overflowed recording counts as failed, though the outputs above are still filled in.
    return s_ls_overflow ? 0 : 1;
}

extern "C" int ls_shadow_replay_begin(void) {
    // Replays the trace left by the last recording, so nothing may record in between. An
    // overflowed trace is refused because the replay would run off its end.
    if (shadow_refused() || s_ls_overflow) return 0;
    replay_state_clear();
    s_ls_shadow_owner = 2;
    g_ls_replay_active = 1;
    set_ls_mode(2);
    return 1;
}

extern "C" int ls_shadow_replay_end(uint32_t* ops, int* mismatch_kind, uint32_t* pc, uint32_t* addr,
                                    uint32_t* expected, uint32_t* actual) {
    if (s_ls_shadow_owner != 2) return 0;
    set_ls_mode(0);
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
    if (ops) *ops = (uint32_t)s_ls_trace_idx;
    if (mismatch_kind) *mismatch_kind = s_ls_mismatch ? s_ls_m_kind : 0;
    if (pc) *pc = s_ls_m_pc;
    if (addr) *addr = s_ls_m_addr;
    if (expected) *expected = s_ls_m_exp;
    if (actual) *actual = s_ls_m_act;
    // Success needs the whole trace consumed, no access beyond it and no mismatch; a replay that
    // stops early fails too.
    return s_ls_trace_idx == s_ls_trace_n && !s_ls_replay_done && !s_ls_mismatch;
}

extern "C" void ls_shadow_abort(void) {
    set_ls_mode(0);
    g_ls_replay_active = 0;
    s_ls_shadow_owner = 0;
}

// Shadow replays do not go through replay_step, so the caller names the current instruction here
// for mismatch() to report.
extern "C" void ls_set_replay_pc(uint32_t pc) { s_ls_cur_pc = pc; }

// ---- windows ------------------------------------------------------------------------------

extern "C" void ls_set_window(uint32_t lo, uint32_t hi) {
    s_ls_frame_lo = lo;
    s_ls_frame_hi = hi;
    // Both bounds are inclusive frame numbers, and an upper bound of 0 switches the verifier off.
    g_ls_window_on = hi != 0;
    if (hi) interp_diag_note_armed();
    // Switching off in mid-block drops that recording. The mode is left alone when the shadow API
    // or the function verifier is the one recording.
    if (hi == 0 && s_ls_prev_valid) {
        s_ls_prev_valid = 0;
        if (s_ls_shadow_owner == 0 && !s_lsf_recording) set_ls_mode(0);
    }
}
extern "C" void ls_set_record_only(int on) { s_ls_record_only = on != 0; }
extern "C" void ls_func_set_window(uint32_t lo, uint32_t hi) {
    s_lsf_frame_lo = lo;
    s_lsf_frame_hi = hi;
    // Looked at only on function entry, so closing the window does not stop a run already under
    // way.
    g_lsf_window_on = hi != 0;
}
extern "C" void ls_func_set_record_only(int on) { s_lsf_record_only = on != 0; }

// ---- block verifier -----------------------------------------------------------------------

extern "C" void ls_at_leader(uint32_t leader_phys, CPUState* cpu) {
    if (s_lsf_active) {
        // The first leader after the entry check supplies the start state. s_lsf_entry moves to
        // that leader, so the replay begins exactly where the trace does; later leaders in the run
        // change nothing.
        if (!s_lsf_recording && cpu && !g_ls_dirty_observe && g_ls_mode == 0) {
            s_lsf_R0 = *cpu;
            s_lsf_entry = (leader_phys & 0x1FFFFFFFu) | 0x80000000u;
            trace_clear();
            s_lsf_recording = 1;
            set_ls_mode(1);
        }
        return;
    }
    if (s_ls_frame_hi == 0 || g_ls_replay_active || s_ls_div.found || !cpu || s_ls_shadow_owner != 0) return;
    const uint32_t frame = frame_now();
    const uint32_t leader = leader_phys & 0x1FFFFFFFu;
    // A block still being recorded when the frame leaves the window is dropped, not checked.
    if (frame < s_ls_frame_lo || frame > s_ls_frame_hi) {
        if (s_ls_prev_valid) {
            s_ls_prev_valid = 0;
            set_ls_mode(0);
        }
        return;
    }
    if (s_ls_prev_valid) {
        // A new leader ends the previous block. Recording has to stop first, or the replay's
        // accesses would be judged against a trace that is still growing.
        set_ls_mode(0);
        s_ls_prev_valid = 0;
        if (s_ls_record_only) {
            s_ls_div.blocks_checked++;
        } else {
            block_replay(leader);
            if (s_ls_div.found) return;
        }
    }
    // Blocks are checked only in main RAM above the first 64 KB: 0x00012340 qualifies, 0x00008000
    // and ROM addresses do not.
    if (leader < 0x10000u || leader > 0x1FFFFFu || g_ls_dirty_observe) return;
    // Registers are saved before recording starts, so the snapshot and the first trace entry
    // belong to the same point in the program.
    s_ls_R0 = *cpu;
    s_ls_block = leader;
    trace_clear();
    s_ls_prev_valid = 1;
    set_ls_mode(1);
}

// ---- per-function verifier ----------------------------------------------------------------

extern "C" void ls_func_enter_check(uint32_t entry_pc, CPUState* cpu) {
    if (!cpu || s_lsf_frame_hi == 0 || s_lsf_div.found) return;
    // A call made inside a run being verified lands here too: it is counted and the outer run
    // stays armed.
    if (g_ls_replay_active || g_ls_mode != 0 || s_lsf_active) {
        s_lsf_div.skipped_conflict++;
        return;
    }
    if (psx_get_in_exception()) {
        s_lsf_div.skipped_irq++;
        return;
    }
    const uint32_t frame = frame_now();
    if (frame < s_lsf_frame_lo || frame > s_lsf_frame_hi) {
        s_lsf_div.skipped_disabled++;
        return;
    }
    // Works in 64 KB pages: 0x80012340 is page 1 and accepted, 0x80200000 is page 0x20 and
    // refused. Such refusals are not counted as skipped.
    const uint32_t page = (entry_pc & 0x1FFFFFFFu) >> 16;
    if (page < 0x1u || page >= 0x20u) return;
    s_lsf_dispatch_entry = entry_pc;
    s_lsf_entry = entry_pc;
    s_lsf_frame = frame;
    s_lsf_saw_irq = 0;
    // This only arms the run; ls_at_leader takes the snapshot and turns recording on.
    s_lsf_active = 1;
    s_lsf_recording = 0;
    interp_diag_note_armed();
}

extern "C" void ls_func_exit_check(uint32_t entry_pc, CPUState* cpu, int handled) {
    if (!s_lsf_active) return;
    const int was_recording = s_lsf_recording;
    // The mode is touched only if this run was recording, and before any early return, so no path
    // leaves the hooks recording.
    if (was_recording) set_ls_mode(0);
    s_lsf_recording = 0;
    s_lsf_active = 0;
    // An exit for another entry than the armed one ends the run without a comparison.
    if (entry_pc != s_lsf_dispatch_entry) {
        s_lsf_div.skipped_conflict++;
        return;
    }
    // Covers a run that met no leader, and so has no trace, as well as one the dispatcher did not
    // handle.
    if (!was_recording || !handled || !cpu) {
        s_lsf_div.skipped_unhandled++;
        return;
    }
    if (s_lsf_saw_irq) {
        s_lsf_div.skipped_irq++;
        return;
    }
    if (s_ls_overflow) {
        s_lsf_div.skipped_overflow++;
        return;
    }
    if (s_lsf_record_only) {
        s_lsf_div.segments_checked++;
        return;
    }
    // At this point cpu holds the state the native code left, including the pc it returned to.
    lsf_replay_and_compare(cpu);
}

// ---- reports ------------------------------------------------------------------------------

extern "C" int ls_get_diverge_json(char* buf, int buflen) {
    if (!buf || buflen <= 0) return 0;
    buf[0] = 0;
    int len = 0;
    const int k = s_ls_div.kind;
    // "reg" is a fixed 0 here because the block verifier compares no registers.
    put(buf, buflen, &len,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"block\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"blocks_checked\":%llu,"
        "\"window\":[%u,%u],\"div_idx\":%d,\"trace\":[",
        s_ls_div.found, k >= 0 && k < 10 ? kBlockKinds[k] : "none", s_ls_div.frame, s_ls_div.block, s_ls_div.pc,
        s_ls_div.addr, s_ls_div.exp, s_ls_div.act, 0, s_ls_div.blocks_checked, s_ls_frame_lo, s_ls_frame_hi,
        s_ls_div_idx);
    put_trace(buf, buflen, &len, s_ls_div_trace, s_ls_div_trace_n);
    return len;
}

extern "C" int ls_get_func_json(char* buf, int buflen) {
    if (!buf || buflen <= 0) return 0;
    buf[0] = 0;
    int len = 0;
    const int k = s_lsf_div.kind;
    // detail is a register number only for kind 1; for others it can be a step count or a raw
    // mismatch kind, so "reg" is then printed as 0.
    put(buf, buflen, &len,
        "{\"found\":%d,\"kind\":\"%s\",\"frame\":%u,\"entry\":\"0x%08X\",\"pc\":\"0x%08X\",\"addr\":\"0x%08X\","
        "\"interp_expected\":\"0x%08X\",\"compiled_actual\":\"0x%08X\",\"reg\":%d,\"segments_checked\":%llu,"
        "\"skipped_irq\":%llu,\"skipped_overflow\":%llu,\"skipped_unhandled\":%llu,\"skipped_conflict\":%llu,"
        "\"skipped_disabled\":%llu,\"window\":[%u,%u],\"trace_ops\":%u,\"replay_ops\":%u,\"steps\":%u,"
        "\"div_idx\":%d,\"trace\":[",
        s_lsf_div.found, k >= 0 && k < 12 ? kFuncKinds[k] : "none", s_lsf_div.frame, s_lsf_div.entry, s_lsf_div.pc,
        s_lsf_div.addr, s_lsf_div.exp, s_lsf_div.act, s_lsf_div.kind == 1 ? (int)s_lsf_div.detail : 0,
        s_lsf_div.segments_checked, s_lsf_div.skipped_irq, s_lsf_div.skipped_overflow, s_lsf_div.skipped_unhandled,
        s_lsf_div.skipped_conflict, s_lsf_div.skipped_disabled, s_lsf_frame_lo, s_lsf_frame_hi,
        s_lsf_div.trace_ops, s_lsf_div.replay_ops, s_lsf_div.steps, s_lsf_div_idx);
    put_trace(buf, buflen, &len, s_lsf_div_trace, s_lsf_div_trace_n);
    return len;
}

// The saved CPU copies are not cleared: with the recording flags at zero they are not read until a
// new snapshot replaces them.
extern "C" void ls_reset_for_tests(void) {
    set_ls_mode(0);
    g_ls_replay_active = 0;
    g_ls_suppress_record = 0;
    g_lsf_window_on = 0;
    s_ls_shadow_owner = 0;
    s_ls_shadow_saw_exception = 0;
    trace_clear();
    replay_state_clear();
    s_ls_cur_pc = 0;
    s_ls_frame_lo = s_ls_frame_hi = 0;
    g_ls_window_on = 0;
    s_ls_record_only = 0;
    s_ls_prev_valid = 0;
    s_ls_block = 0;
    std::memset(&s_ls_div, 0, sizeof s_ls_div);
    s_ls_div_trace_n = s_ls_div_idx = 0;
    s_lsf_frame_lo = s_lsf_frame_hi = 0;
    s_lsf_record_only = s_lsf_active = s_lsf_saw_irq = s_lsf_recording = 0;
    s_lsf_dispatch_entry = s_lsf_entry = s_lsf_frame = 0;
    std::memset(&s_lsf_div, 0, sizeof s_lsf_div);
    s_lsf_div_trace_n = s_lsf_div_idx = 0;
}
