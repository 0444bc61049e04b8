// The overlay loader's diagnostics: the native-call ring, the hot table, the
// register fingerprint log, the shadow diff that runs a native function and
// the interpreter over the same state, the address probe and the JSON dumps.
// Main thread.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/psx_traps.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_platform.h"
#include "overlay_state.h"

namespace {

using ull = unsigned long long;

// ---- native ring ----

struct NRingEnt {
    // crc and frame are those of the call's start. returned stays 0 until ovl_ring_returned() is
    // called, so an entry that still shows 0 marks a call that did not come back that way.
    uint32_t addr, crc, frame;
    // Starts at 1; 0 marks a slot that was never filled.
    uint64_t seq;
    int32_t returned;
};
// Must stay a power of two, because slots are found by masking with kRing - 1.
constexpr uint32_t kRing = 16384;
NRingEnt s_ring[kRing];
uint64_t s_ring_seq;

// ---- hot table ----

struct NativeHot {
    // A slot belongs to one pc at a time; see ovl_hot_note() for what happens when two of them
    // meet.
    uint32_t pc;
    uint64_t calls;
};
NativeHot s_hot[256];

// ---- fingerprints ----

struct FpEnt {
    uint64_t seq, cycle;
    uint32_t addr, in_crc, out_crc;
    int32_t native;
    // Registers 0 to 31, then hi at 32 and lo at 33, as laid out by overlay_regs_snap().
    uint32_t in_regs[34], out_regs[34];
};
constexpr uint32_t kFp = 65536;
FpEnt* s_fp;  // allocated on first use
uint64_t s_fp_seq;

// ---- shadow diff ----

enum {
    // The numbers go out as "kind" in the shadow dump, so new kinds belong at the end.
    SHDIFF_NONE = 0, SHDIFF_PC, SHDIFF_GPR, SHDIFF_HI, SHDIFF_LO, SHDIFF_COP0, SHDIFF_GTE_DATA, SHDIFF_GTE_CTRL,
    SHDIFF_MULDIV_TS, SHDIFF_GTE_TS, SHDIFF_READ_ABSORB, SHDIFF_READ_WHICH, SHDIFF_READ_FUDGE, SHDIFF_LD_WHICH,
    SHDIFF_LD_ABSORB, SHDIFF_CYCLE, SHDIFF_TRACE, SHDIFF_SETUP, SHDIFF_SCHED,
};

// One divergence. index is the element within the differing array, or -1 for a single value.
// reg_native and reg_interp hold the low 32 bits of the differing pair whatever its kind, while
// reg is set only for a general register.
struct ShadowDiv {
    uint64_t seq;
    uint32_t addr;
    int32_t kind, index;
    uint64_t cycle_native, cycle_interp;
    uint32_t trace_ops, replay_ops;
    int32_t trace_kind;
    uint32_t trace_pc, trace_addr, trace_expected, trace_actual;
    int32_t reg;
    uint32_t reg_native, reg_interp;
    int32_t hi_diff, lo_diff;
    int64_t ram_off;
    uint32_t ram_native, ram_interp;
};
constexpr int kDivCap = 512;
ShadowDiv s_div[kDivCap];
int s_div_count;

// The full register sets of the first divergence since the last reset. Later ones do not overwrite
// it.
struct ShadowDetail {
    int captured;
    uint32_t addr;
    uint32_t native[32], interp[32];
    uint32_t hi_native, hi_interp, lo_native, lo_interp;
} s_detail;

// The global flags and counters as they were before a shadow run. They are kept at file scope so
// that shadow_cleanup() can restore them when the run is left by a jump and ovl_shadow_run() never
// reaches its end.
struct ShadowSaved {
    int suppress, native_exec, mmio_watch, exec_phase, call_bail;
    uint32_t func_addr, irq_calls;
    uint64_t irq_suppressed;
} s_saved;

uint64_t s_shadow_calls, s_divergences, s_skipped_device, s_escapes, s_escapes_native;
// The setjmp epoch at the start of the shadow run, which tells whether a later jump leaves that
// run.
uint64_t s_epoch;
int s_sched_bail;
int s_native_leg;  // the native leg is running

// ---- probe ----

struct Probe {
    // An index of -2 means that the probe has not been hit since it was set. matched and outcome
    // are -1 while they are unknown.
    uint32_t pc;
    uint64_t hits;
    uint32_t found;
    int ci, nrange, matched, outcome, ncand;
} s_probe = {0, 0, 0, -2, -1, -1, -1, 0};

const char* const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// A JSON text built into a fixed buffer: whole entries only, so the text is
// always well formed; when not even the frame fits, nothing is written.
struct Json {
    char* out;
    int cap;
    std::string text;
    Json(char* o, int c) : out(o), cap(c) {}
    static std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2))) {
        // One call yields at most 1023 characters and the rest is cut off, so longer texts are put
        // together from several calls.
        char buf[1024];
        va_list ap;
        va_start(ap, f);
        std::vsnprintf(buf, sizeof buf, f, ap);
        va_end(ap);
        return buf;
    }
    // Room left once the closing text is placed.
    bool fits(const std::string& more, size_t closing) const {
        // The comparison is strict because the terminating zero needs a byte too. With cap 100, 60
        // characters of text and a closing of 2, an entry may have at most 37.
        return cap > 0 && text.size() + more.size() + closing < (size_t)cap;
    }
    bool room_for_margin(int margin, size_t closing) const {
        return cap > 0 && (long)cap - (long)(text.size() + closing) >= margin;
    }
    // Returns the length without the terminating zero. If the text does not fit, out becomes an
    // empty string and the result is 0.
    int finish(const std::string& closing) {
        if (!out || cap <= 0) return 0;
        std::string all = text + closing;
        if (all.size() + 1 > (size_t)cap) {
            out[0] = 0;
            return 0;
        }
        std::memcpy(out, all.data(), all.size() + 1);
        return (int)all.size();
    }
};

uint32_t live_crc(const uint32_t* lo, const uint32_t* len, int n) {
    if (n <= 0) return 0;
    // The CRC helper shares g_ovl.last_crc, which psx_overlay_resident_crc_at() hands out. Keeping
    // and restoring it lets a dump look at live memory without changing that value.
    const uint32_t keep = g_ovl.last_crc;
    const uint32_t v = ovl_ranges_crc(lo, len, n);
    g_ovl.last_crc = keep;
    return v;
}

std::string candidate_fields(int i) {
    const Candidate& c = s_cand[i];
    const uint32_t live = live_crc(c.range_lo, c.range_len, c.nranges);
    const uint32_t gen = ovl_ranges_gen(c.range_lo, c.range_len, c.nranges);
    // "match" is worked out from memory at the time of the dump, not from the candidate's stored
    // state, so the two may disagree.
    return Json::fmt("\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                     "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u",
                     c.addr, c.state, c.nranges, c.crc_code, live, live == c.crc_code ? 1 : 0, c.val_gen, gen, c.dll,
                     c.diff_passes);
}

bool ranges_overlap(const Candidate& a, const Candidate& b) {
    for (int i = 0; i < a.nranges; i++)
        for (int j = 0; j < b.nranges; j++) {
            // The ends are computed in 64 bits so that a range near the top of the address space
            // cannot wrap. Ranges are half-open: one that ends at 0x11000 does not overlap one
            // that starts there.
            const uint64_t a0 = a.range_lo[i], a1 = a0 + a.range_len[i];
            const uint64_t b0 = b.range_lo[j], b1 = b0 + b.range_len[j];
            if (a0 < b1 && b0 < a1) return true;
        }
    return false;
}

bool in_ranges(const Candidate& c, uint32_t phys) {
    // Testing phys >= lo first keeps the subtraction from wrapping, and comparing the distance
    // with the length avoids computing an end address.
    for (int i = 0; i < c.nranges; i++)
        if (phys >= c.range_lo[i] && phys - c.range_lo[i] < c.range_len[i]) return true;
    return false;
}

void shadow_restore() {
    g_ovl.irq_suppress = s_saved.suppress;
    g_ovl.native_exec = s_saved.native_exec;
    g_shadow_mmio_watch = s_saved.mmio_watch;
    g_exec_phase = s_saved.exec_phase;
    g_psx_call_bail = s_saved.call_bail;
    g_debug_current_func_addr = s_saved.func_addr;
    g_ovl.irq_calls = s_saved.irq_calls;
    g_ovl.irq_suppressed = s_saved.irq_suppressed;
}

// Tears down a shadow run that was left by a jump instead of a return. It undoes what the
// interrupted leg had open, so s_native_leg must still tell which leg that was and is cleared
// last.
void shadow_cleanup() {
    const bool native = s_native_leg != 0;
    if (native && g_ovl.shadow_cand >= 0) {
        // A native function that was jumped out of has not been proven equal. It is marked as
        // touching a device and its row of passes starts again from zero.
        s_cand[g_ovl.shadow_cand].device_touch = 1;
        s_cand[g_ovl.shadow_cand].diff_passes = 0;
    }
    if (native) gte_replay_side_effects_end();
    psx_cycle_replay_end();
    psx_icache_shadow_abort();
    if (g_core_diag.ls_shadow_abort) g_core_diag.ls_shadow_abort();
    s_escapes++;
    if (native) {
        s_escapes_native++;
        gte_precision_speculative_end();
    }
    shadow_restore();
    g_ovl.in_shadow = 0;
    g_ovl.shadow_cand = -1;
    s_native_leg = 0;
}

void flush_pending() {
    if (g_overlay_flush_pending_cycles) {
        void (*f)(void) = g_overlay_flush_pending_cycles;
        // The pointer is cleared before the call, so a nested flush cannot run the same handler
        // twice.
        g_overlay_flush_pending_cycles = nullptr;
        psx_store_path_sync();
        f();
    }
}

}  // namespace

// ---- ring and hot table ----

void ovl_ring_record(uint32_t addr, uint32_t crc, uint32_t* slot_out) {
    const uint64_t seq = ++s_ring_seq;
    // seq - 1 makes the first call land in slot 0. Call 16385 lands there again and replaces the
    // oldest entry.
    const uint32_t slot = (uint32_t)(seq - 1) & (kRing - 1);
    s_ring[slot] = NRingEnt{addr, crc, (uint32_t)debug_server_frame_count(), seq, 0};
    *slot_out = slot;
}

void ovl_ring_returned(uint32_t slot) { s_ring[slot & (kRing - 1)].returned = 1; }

void ovl_hot_note(uint32_t pc) {
    // The factor is odd, so 256 consecutive instruction words get 256 different slots: 0x80010000
    // goes to slot 0 and 0x80010004 to slot 177.
    NativeHot& h = s_hot[((pc >> 2) * 177u) & 0xFFu];
    // On a clash the newcomer takes the slot and starts at 1, losing the old count. The table is
    // therefore an estimate and not an exact tally.
    if (h.pc != pc) h = NativeHot{pc, 1};
    else h.calls++;
}

// Reports the busiest function since the last call and then clears all counts, so each call covers
// its own interval. Without any calls both results are 0. On a tie the lower slot wins.
void overlay_loader_take_hot_native(uint32_t* pc, uint64_t* calls) {
    int best = -1;
    for (int i = 0; i < 256; i++)
        if (s_hot[i].calls && (best < 0 || s_hot[i].calls > s_hot[best].calls)) best = i;
    if (pc) *pc = best >= 0 ? s_hot[best].pc : 0;
    if (calls) *calls = best >= 0 ? s_hot[best].calls : 0;
    for (NativeHot& h : s_hot) h.calls = 0;
}

// ---- fingerprints ----

int overlay_fp_enabled(void) {
    // The environment is read once, on the first call. Unset, empty or starting with "0" means
    // off, and later changes to the variable have no effect.
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = std::getenv("PSX_OVERLAY_FP_LOG");
        s_on = v && v[0] && v[0] != '0';
    }
    return s_on;
}

void overlay_regs_snap(uint32_t* out, const CPUState* cpu) {
    std::memcpy(out, cpu->gpr, sizeof cpu->gpr);
    out[32] = cpu->hi;
    out[33] = cpu->lo;
}

uint32_t overlay_regs_crc(const CPUState* cpu) {
    uint32_t w[33];
    // Register 0 is left out as a constant. The order of r1 to r31, hi and lo matches words 1 to
    // 33 of a snapshot, so this CRC can be compared with in_crc and out_crc in the log.
    std::memcpy(w, cpu->gpr + 1, 31 * 4);
    w[31] = cpu->hi;
    w[32] = cpu->lo;
    return crc32_compute(w, sizeof w);
}

// in_regs has to be a snapshot taken with overlay_regs_snap() before the function ran; the state
// afterwards is read from cpu here. If the buffer cannot be allocated, the entry is dropped and
// the next call tries again.
void overlay_fp_log(uint32_t addr, const uint32_t* in_regs, const CPUState* cpu, int native) {
    if (!s_fp) {
        s_fp = (FpEnt*)std::calloc(kFp, sizeof(FpEnt));
        if (!s_fp) return;
    }
    const uint64_t seq = s_fp_seq++;
    FpEnt& e = s_fp[seq & (kFp - 1)];
    e.seq = seq;
    e.cycle = psx_cycle_count;
    e.addr = addr & 0x1FFFFFFFu;
    e.native = native;
    std::memcpy(e.in_regs, in_regs, sizeof e.in_regs);
    overlay_regs_snap(e.out_regs, cpu);
    e.in_crc = crc32_compute(e.in_regs + 1, 33 * 4);
    e.out_crc = crc32_compute(e.out_regs + 1, 33 * 4);
}

uint32_t psx_overlay_resident_crc_at(uint32_t, int* valid) {
    if (valid) *valid = 0;
    return g_ovl.last_crc;
}

namespace {

std::string fp_json(uint64_t* entries) {
    std::string text = "[";
    // Entries run from oldest to newest. After 70000 calls n is 65536 and the text starts with
    // sequence 4464. After a reset the old entries remain in memory, but n is 0 and they are not
    // shown.
    const uint64_t n = s_fp ? (s_fp_seq < kFp ? s_fp_seq : kFp) : 0;
    for (uint64_t k = 0; k < n; k++) {
        const FpEnt& e = s_fp[(s_fp_seq - n + k) & (kFp - 1)];
        if (k) text += ",\n";
        text += Json::fmt("{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\",\"out\":\"0x%08X\","
                          "\"native\":%d,\"in_regs\":[",
                          (ull)e.seq, (ull)e.cycle, e.addr, e.in_crc, e.out_crc, e.native);
        // Registers are added one at a time because 68 of them would overrun the limit of a single
        // fmt() call.
        for (int r = 0; r < 34; r++) text += Json::fmt("%s\"0x%08X\"", r ? "," : "", e.in_regs[r]);
        text += "],\"out_regs\":[";
        for (int r = 0; r < 34; r++) text += Json::fmt("%s\"0x%08X\"", r ? "," : "", e.out_regs[r]);
        text += "]}";
    }
    text += "]\n";
    *entries = n;
    return text;
}

}  // namespace

int overlay_loader_write_fp_file(const char* path) {
    if (!path || !path[0]) return -1;
    uint64_t n = 0;
    const std::string text = fp_json(&n);
    // Returns the number of entries written, and 0 is a valid result for an empty log. -1 stands
    // for a missing path or a failed write.
    if (!psx_atomic_write_file(path, text.data(), text.size())) return -1;
    return (int)n;
}

int overlay_loader_fp_text(char** text, size_t* len) {
    if (!text || !len) return -1;
    *text = nullptr;
    *len = 0;
    try {
        uint64_t n = 0;
        const std::string t = fp_json(&n);
        // The buffer comes from malloc and passes to the caller, who frees it. It ends in a zero
        // that len does not count.
        char* out = (char*)std::malloc(t.size() + 1);
        if (!out) return -1;
        std::memcpy(out, t.data(), t.size() + 1);
        *text = out;
        *len = t.size();
        return (int)n;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

// ---- probe ----

void overlay_loader_cps_probe_set(uint32_t pc) {
    // Setting a probe also clears its results, so what is read later belongs to this address
    // alone. The address is reduced to its physical form first.
    s_probe = Probe{pc & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
}

void overlay_loader_cps_probe_get(OverlayCpsProbe* out) {
    *out = OverlayCpsProbe{};
    out->pc = s_probe.pc;
    out->count = (uint32_t)s_probe.hits;
    out->chosen_addr = s_probe.found;
    out->ci = s_probe.ci;
    out->chosen_nranges = s_probe.nrange;
    out->cands_in_range = s_probe.ncand;
    out->crc_matched = s_probe.matched;
    out->outcome = s_probe.outcome;
}

uint32_t ovl_probe_pc() { return s_probe.pc; }

// Each hit overwrites the result of the one before; only the hit count adds up. A negative c means
// that no candidate was chosen, which settles the outcome as 0. Otherwise it stays at -1 until
// ovl_probe_outcome() is called.
void ovl_probe_hit(uint32_t phys, int c) {
    s_probe.hits++;
    s_probe.ci = c;
    int n = 0;
    for (int i = 0; i < g_ovl.cand_count; i++)
        if (s_cand[i].state != ENTRY_BLACKLIST && in_ranges(s_cand[i], phys)) n++;
    s_probe.ncand = n;
    s_probe.found = c >= 0 ? s_cand[c].addr : 0;
    s_probe.nrange = c >= 0 ? s_cand[c].nranges : -1;
    s_probe.matched = -1;
    s_probe.outcome = c >= 0 ? -1 : 0;
}

void ovl_probe_matched(int matched) { s_probe.matched = matched; }
void ovl_probe_outcome(int outcome) { s_probe.outcome = outcome; }

// ---- shadow diff ----

int ovl_diff_selected(int ci) {
    const Candidate& c = s_cand[ci];
    // With an address set, only functions connected to it are compared, and however often they
    // have passed: the one that starts there, those whose ranges contain it, and those that
    // overlap a candidate starting there.
    if (g_ovl.diff_addr) {
        const uint32_t d = g_ovl.diff_addr & 0x1FFFFFFFu;
        if (c.addr == d || in_ranges(c, d)) return 1;
        for (int i = 0; i < g_ovl.cand_count; i++)
            if (s_cand[i].addr == d && ranges_overlap(s_cand[i], c)) return 1;
        return 0;
    }
    // Without a set address a function is compared until it has passed 32 times in a row. A
    // divergence puts the count back to zero.
    return c.diff_passes < 32 ? 1 : 0;
}

void overlay_loader_set_diff_mode(int on) { g_ovl.diff_mode = on ? 1 : 0; }

// Runs the function twice from the same state. The interpreter goes first on the live cpu while
// its bus and cache activity is recorded, and its result is the one that stays. The native code
// then runs on a copy against that record, so its stores and cycles are not applied a second time.
// The return value is always 1, because the call has been carried out either way.
int ovl_shadow_run(int ci, CPUState* cpu, uint32_t addr) {
    Candidate& c = s_cand[ci];
    g_ovl.in_shadow = 1;
    s_epoch = psx_exception_setjmp_epoch();
    s_saved = ShadowSaved{g_ovl.irq_suppress, g_ovl.native_exec, g_shadow_mmio_watch, g_exec_phase,
                          g_psx_call_bail, g_debug_current_func_addr, g_ovl.irq_calls, g_ovl.irq_suppressed};
    g_ovl.irq_suppress = 1;
    g_ovl.native_exec = 0;
    s_sched_bail = 0;
    // Copied before the interpreter changes cpu; the native leg must start from exactly this
    // state.
    const CPUState start = *cpu;
    const uint32_t ra = cpu->gpr[31];
    const uint64_t start_cycle = psx_cycle_count;

    // Reference leg: the interpreter on the live record.
    bool recorded = false;
    uint32_t trace_ops = 0;
    int saw_exc = 0;
    if (psx_icache_shadow_record_begin() && g_core_diag.ls_shadow_record_begin &&
        g_core_diag.ls_shadow_record_begin()) {
        dirty_ram_dispatch(cpu, addr, ra);
        recorded = g_core_diag.ls_shadow_record_end(&trace_ops, &saw_exc) != 0;
    } else {
        // Without a recording the call still has to happen, so the interpreter runs anyway and
        // only the comparison is dropped.
        dirty_ram_dispatch(cpu, addr, ra);
    }
    s_shadow_calls++;
    const CPUState interp = *cpu;
    const uint64_t interp_cycles = psx_cycle_count - start_cycle;
    // An incomplete record or an exception leaves nothing reliable to compare with. The
    // interpreter's result stands, and the call counts as skipped and not as a divergence.
    if (!recorded || saw_exc) {
        s_skipped_device++;
        psx_icache_shadow_abort();
        g_ovl.native_exec = s_saved.native_exec;
        g_ovl.irq_suppress = s_saved.suppress;
        g_ovl.in_shadow = 0;
        return 1;
    }

    // Native leg on a copy of the start state, against the record.
    CPUState copy = start;
    // Each stage opens only if the one before it did, and after the run each is closed under its
    // own flag. A stage that failed to open is therefore never closed.
    const bool bus = g_core_diag.ls_shadow_replay_begin && g_core_diag.ls_shadow_replay_begin();
    const bool ic = bus && psx_icache_shadow_replay_begin();
    const bool cyc = ic && psx_cycle_replay_begin(start_cycle);
    bool sandbox = false;
    uint64_t native_end = start_cycle;
    if (cyc && gte_replay_side_effects_begin()) {
        sandbox = true;
        g_ovl.shadow_cand = ci;
        s_native_leg = 1;
        OverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
        if (saved_flush) saved_flush();
        // Cycles that the native code still holds back are flushed through the handler of its own
        // library; the caller's handler is put back afterwards.
        g_overlay_flush_pending_cycles = ovl_owner_flush(c.dll);
        psx_store_path_sync();
        const int phase = g_exec_phase;
        g_exec_phase = 2;
        c.fn(&copy);
        // Must run before the replay is closed, or the last cycles would be missing from
        // native_end and the comparison would report a false difference.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        g_overlay_flush_pending_cycles = saved_flush;
        psx_store_path_sync();
        // Native code may return with a pc still to be run. Such targets are dispatched until pc
        // is 0, a bail is requested or the return address is reached. The mask ignores the segment
        // bits, so 0x80010000 equals 0x00010000. The limit of 8192 steps ends a run that never
        // gets back.
        for (int steps = 0; copy.pc && !g_psx_call_bail && ((copy.pc ^ ra) & 0x1FFFFFFFu) && steps < 8192; steps++) {
            const uint32_t pc = copy.pc;
            copy.pc = 0;
            g_exec_phase = 3;
            psx_dispatch_call(&copy, pc, ra);
        }
        g_exec_phase = phase;
        // Cleared as soon as the native leg is over, so that a later escape is not charged to this
        // function.
        g_ovl.shadow_cand = -1;
        s_native_leg = 0;
        gte_replay_side_effects_end();
    }
    if (cyc) native_end = psx_cycle_replay_end();
    if (ic) psx_icache_shadow_replay_end();
    uint32_t replay_ops = 0, t_pc = 0, t_addr = 0, t_exp = 0, t_act = 0;
    int t_kind = 0;
    bool bus_ok = false;
    if (bus) bus_ok = g_core_diag.ls_shadow_replay_end(&replay_ops, &t_kind, &t_pc, &t_addr, &t_exp, &t_act) != 0;
    psx_icache_shadow_abort();
    // The counters and flags changed by the native leg are put back, as that leg must leave no
    // trace outside its copy.
    g_debug_current_func_addr = s_saved.func_addr;
    g_ovl.irq_calls = s_saved.irq_calls;
    g_ovl.irq_suppressed = s_saved.irq_suppressed;
    g_psx_call_bail = s_saved.call_bail;

    // The first difference decides the kind.
    int kind = SHDIFF_NONE, index = -1, reg = -1, hi = 0, lo = 0;
    uint64_t vn = 0, vi = 0;
    // Only the first difference is kept, so the order of the calls below sets the priority. If pc
    // and r4 both differ, pc is reported.
    auto diff = [&](int k, int i, uint64_t a, uint64_t b) {
        if (kind == SHDIFF_NONE && a != b) {
            kind = k;
            index = i;
            vn = a;
            vi = b;
        }
    };
    // If the replay could not be set up or its bus activity did not match, the kind is fixed
    // before any register is looked at, and the compares below then change nothing.
    if (!sandbox || !bus_ok) kind = SHDIFF_TRACE;
    diff(SHDIFF_PC, -1, copy.pc, interp.pc);
    for (int i = 0; i < 32 && kind == SHDIFF_NONE; i++) {
        diff(SHDIFF_GPR, i, copy.gpr[i], interp.gpr[i]);
        if (kind == SHDIFF_GPR) reg = i;
    }
    diff(SHDIFF_HI, -1, copy.hi, interp.hi);
    if (kind == SHDIFF_HI) hi = 1;
    diff(SHDIFF_LO, -1, copy.lo, interp.lo);
    if (kind == SHDIFF_LO) lo = 1;
    for (int i = 0; i < 32; i++) diff(SHDIFF_COP0, i, copy.cop0[i], interp.cop0[i]);
    for (int i = 0; i < 32; i++) diff(SHDIFF_GTE_DATA, i, copy.gte_data[i], interp.gte_data[i]);
    for (int i = 0; i < 32; i++) diff(SHDIFF_GTE_CTRL, i, copy.gte_ctrl[i], interp.gte_ctrl[i]);
    diff(SHDIFF_MULDIV_TS, -1, copy.muldiv_ts_done, interp.muldiv_ts_done);
    diff(SHDIFF_GTE_TS, -1, copy.gte_ts_done, interp.gte_ts_done);
    for (int i = 0; i < 33; i++) diff(SHDIFF_READ_ABSORB, i, copy.read_absorb[i], interp.read_absorb[i]);
    diff(SHDIFF_READ_WHICH, -1, copy.read_absorb_which, interp.read_absorb_which);
    diff(SHDIFF_READ_FUDGE, -1, copy.read_fudge, interp.read_fudge);
    diff(SHDIFF_LD_WHICH, -1, copy.ld_which_t, interp.ld_which_t);
    diff(SHDIFF_LD_ABSORB, -1, copy.ld_absorb, interp.ld_absorb);
    // Both sides are durations measured from start_cycle, so a native function must also take
    // exactly as many cycles as the interpreter.
    diff(SHDIFF_CYCLE, -1, native_end - start_cycle, interp_cycles);
    if (kind == SHDIFF_NONE && s_sched_bail) kind = SHDIFF_SCHED;
    if (kind == SHDIFF_TRACE) vn = vi = 0;

    if (kind == SHDIFF_NONE) {
        // Capped at 32, the same number that ovl_diff_selected() takes as enough.
        if (c.diff_passes < 32) c.diff_passes++;
    } else {
        s_divergences++;
        c.device_touch = 1;
        c.diff_passes = 0;
        // Tests the flag and not the kind, since a bailed run usually shows some other difference
        // first. valid_count goes down only for an entry that was valid, so it is not lowered for
        // one that was never counted.
        if (s_sched_bail && c.state != ENTRY_BLACKLIST) {
            if (c.state == ENTRY_VALID && g_ovl.valid_count > 0) g_ovl.valid_count--;
            c.state = ENTRY_BLACKLIST;
            g_ovl.blacklisted++;
            ovl_msg("blacklist shadow scheduler divergence 0x%08X", c.addr);
        }
        if (!s_detail.captured) {
            s_detail.captured = 1;
            s_detail.addr = c.addr;
            std::memcpy(s_detail.native, copy.gpr, sizeof copy.gpr);
            std::memcpy(s_detail.interp, interp.gpr, sizeof interp.gpr);
            s_detail.hi_native = copy.hi;
            s_detail.hi_interp = interp.hi;
            s_detail.lo_native = copy.lo;
            s_detail.lo_interp = interp.lo;
        }
        int same = 0;
        // One function may fill at most 16 of the 512 records, so a single bad one cannot crowd
        // out the others. s_divergences counts them all the same.
        for (int i = 0; i < s_div_count; i++) same += s_div[i].addr == c.addr;
        if (s_div_count < kDivCap && same < 16) {
            ShadowDiv& d = s_div[s_div_count++];
            d = ShadowDiv{};
            d.seq = s_shadow_calls;
            d.addr = c.addr;
            d.kind = kind;
            d.index = index;
            d.cycle_native = native_end - start_cycle;
            d.cycle_interp = interp_cycles;
            d.trace_ops = trace_ops;
            d.replay_ops = replay_ops;
            d.trace_kind = t_kind;
            d.trace_pc = t_pc;
            d.trace_addr = t_addr;
            d.trace_expected = t_exp;
            d.trace_actual = t_act;
            d.reg = reg;
            d.reg_native = (uint32_t)vn;
            d.reg_interp = (uint32_t)vi;
            d.hi_diff = hi;
            d.lo_diff = lo;
            // RAM is not compared by offset here, and -1 says that the RAM fields hold no finding.
            d.ram_off = -1;
        }
    }
    g_ovl.native_exec = s_saved.native_exec;
    g_ovl.irq_suppress = s_saved.suppress;
    g_ovl.in_shadow = 0;
    return 1;
}

// Called when a jump is about to leave running code. Held-back cycles are flushed first, whether
// or not a shadow run is open. A run that began at epoch 5 is torn down for target 5 or 3, but
// stays open for target 6.
void overlay_loader_shadow_escape_fixup(uint64_t target_epoch) {
    flush_pending();
    if (g_ovl.in_shadow && s_epoch >= target_epoch) shadow_cleanup();
}

void overlay_loader_shadow_scheduler_escape_fixup(void) {
    flush_pending();
    if (g_ovl.in_shadow) shadow_cleanup();
    // The scheduler leaves every native call at once.
    g_ovl.active_depth = 0;
    g_ovl.inprogress = 0;
    __atomic_store_n(&g_overlay_native_addr, 0u, __ATOMIC_RELAXED);
}

// A native leg must not switch guest threads. The bail flag makes it stop, and s_sched_bail then
// leads ovl_shadow_run() to blacklist the function. Returns 0 during the interpreter leg and
// outside shadow runs, where the switch may go ahead.
int overlay_loader_shadow_native_thread_switch_bail(void) {
    if (g_ovl.in_shadow && s_native_leg) {
        s_sched_bail = 1;
        g_psx_call_bail = 1;
        return 1;
    }
    return 0;
}

void overlay_loader_get_shadow_summary(uint64_t* calls, uint64_t* divergences, uint32_t* first_divergence_pc) {
    if (calls) *calls = s_shadow_calls;
    if (divergences) *divergences = s_divergences;
    // Gives the start address of the first function that diverged, not the instruction at which it
    // did; 0 when there was none.
    if (first_divergence_pc) *first_divergence_pc = s_detail.captured ? s_detail.addr : 0;
}

void overlay_loader_get_shadow_counts(uint64_t* skipped_device, uint64_t* interior_gated, uint64_t* escapes) {
    if (skipped_device) *skipped_device = s_skipped_device;
    if (interior_gated) *interior_gated = g_ovl.interior_gated;
    if (escapes) *escapes = s_escapes;
}

// ---- dumps ----

int overlay_loader_dump_native_ring(char* out, int cap) {
    Json j(out, cap);
    j.text = Json::fmt("{\"native_exec\":%llu,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\","
                       "\"recent\":[",
                       (ull)g_ovl.disp_native, (ull)g_ovl.calls_total, (ull)g_ovl.would_run, g_ovl.inprogress);
    const size_t closing = 2;
    bool first = true;
    // Walks back from the newest entry, so when the buffer is small it is the oldest calls that go
    // missing.
    for (uint64_t k = 0; k < kRing && k < s_ring_seq; k++) {
        const NRingEnt& e = s_ring[(uint32_t)(s_ring_seq - 1 - k) & (kRing - 1)];
        if (e.seq == 0) break;
        if (!j.room_for_margin(140, closing)) break;
        const std::string ent = Json::fmt("%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,"
                                          "\"returned\":%d}",
                                          first ? "" : ",", e.addr, e.crc, e.frame, (ull)e.seq, e.returned);
        if (!j.fits(ent, closing)) break;
        j.text += ent;
        first = false;
    }
    return j.finish("]}");
}

int overlay_loader_dump_candidates(char* out, int cap) {
    Json j(out, cap);
    j.text = "[";
    for (int i = 0; i < g_ovl.cand_count; i++) {
        // The margin ends the loop before an entry is built, which also saves computing the live
        // CRC of a candidate that would not fit.
        if (!j.room_for_margin(160, 1)) break;
        const std::string ent = std::string(i ? "," : "") + "{" + candidate_fields(i) + "}";
        if (!j.fits(ent, 1)) break;
        j.text += ent;
    }
    return j.finish("]");
}

int overlay_loader_dump_candidates_at(uint32_t pc, char* out, int cap) {
    Json j(out, cap);
    j.text = "[";
    const uint32_t phys = pc & 0x1FFFFFFFu;
    bool first = true;
    for (int i = 0; i < g_ovl.cand_count; i++) {
        // Several candidates can share a start address, so the walk goes on after a match. "index"
        // is the position in the whole candidate table.
        if (s_cand[i].addr != phys) continue;
        if (!j.room_for_margin(180, 1)) break;
        const std::string ent = Json::fmt("%s{\"index\":%d,", first ? "" : ",", i) + candidate_fields(i) +
                                Json::fmt(",\"device_touch\":%d}", s_cand[i].device_touch);
        if (!j.fits(ent, 1)) break;
        j.text += ent;
        first = false;
    }
    return j.finish("]");
}

int overlay_loader_dump_lazy_at(uint32_t pc, char* out, int cap) {
    Json j(out, cap);
    const uint32_t phys = pc & 0x1FFFFFFFu;
    j.text = Json::fmt("{\"recovered_region\":\"0x%08X\",\"entries\":[", ovl_recover_region(phys));
    bool first = true;
    // The hash chain can also hold entries of other addresses that share the bucket, so each one
    // is checked against phys.
    for (int li = ovl_lazy_head((uint32_t)(phys * 31153u)); li >= 0; li = s_lazy[li].next_entry) {
        const LazyMan& lm = s_lazy[li];
        if ((lm.fn.entry & 0x1FFFFFFFu) != phys) continue;
        if (!j.room_for_margin(320, 2)) break;
        const CacheEntry& e = s_cache_idx[lm.cache_idx];
        uint32_t lo[16];
        // The stored addresses may carry segment bits; the CRC is taken over physical ones.
        for (int i = 0; i < lm.fn.n; i++) lo[i] = lm.fn.lo[i] & 0x1FFFFFFFu;
        const uint32_t live = live_crc(lo, lm.fn.len, lm.fn.n);
        const char* slash = std::strrchr(e.path, '/');
        // Cache file names are hex digits, "_" and the suffix: nothing to escape.
        const char* file = slash ? slash + 1 : e.path;
        const std::string ent = Json::fmt(
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,\"indexed\":%d,\"loaded\":%d,"
            "\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%d}",
            first ? "" : ",", li, lm.cache_idx, e.region_start, file, e.func_count, e.indexed_func_count,
            ovl_path_loaded(e.path), lm.fn.crc, live, live == lm.fn.crc ? 1 : 0, ovl_lazy_contains(li, phys));
        if (!j.fits(ent, 2)) break;
        j.text += ent;
        first = false;
    }
    return j.finish("]}");
}

int overlay_loader_dump_shadow(char* out, int cap) {
    Json j(out, cap);
    j.text = Json::fmt("{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,"
                       "\"interior_gated\":%llu,\"in_shadow\":%d,\"native_exec\":%d,\"escapes\":%llu,"
                       "\"escapes_native\":%llu,\"records\":[",
                       g_ovl.diff_mode, (ull)s_shadow_calls, (ull)s_divergences, (ull)s_skipped_device,
                       (ull)g_ovl.interior_gated, g_ovl.in_shadow, g_ovl.native_exec, (ull)s_escapes,
                       (ull)s_escapes_native);
    for (int i = 0; i < s_div_count; i++) {
        if (!j.room_for_margin(200, 2)) break;
        const ShadowDiv& d = s_div[i];
        const std::string ent = Json::fmt(
            "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"kind\":%d,\"index\":%d,\"reg\":%d,\"reg_native\":\"0x%08X\","
            "\"reg_interp\":\"0x%08X\",\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\","
            "\"ram_interp\":\"0x%08X\",\"cycle_native\":%llu,\"cycle_interp\":%llu,\"trace_ops\":%u,"
            "\"replay_ops\":%u,\"trace_kind\":%d,\"trace_pc\":\"0x%08X\",\"trace_addr\":\"0x%08X\","
            "\"trace_expected\":\"0x%08X\",\"trace_actual\":\"0x%08X\"}",
            i ? "," : "", (ull)d.seq, d.addr, d.kind, d.index, d.reg, d.reg_native, d.reg_interp, d.hi_diff, d.lo_diff,
            (long long)d.ram_off, d.ram_native, d.ram_interp, (ull)d.cycle_native, (ull)d.cycle_interp, d.trace_ops,
            d.replay_ops, d.trace_kind, d.trace_pc, d.trace_addr, d.trace_expected, d.trace_actual);
        if (!j.fits(ent, 2)) break;
        j.text += ent;
    }
    return j.finish("]}");
}

int overlay_loader_dump_shadow_detail(char* out, int cap) {
    Json j(out, cap);
    j.text = Json::fmt("{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", s_detail.captured, s_detail.addr);
    // The closing text is built first because its length has to be kept free while the registers
    // are added.
    const std::string tail = Json::fmt("],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":"
                                       "\"0x%08X\",\"interp\":\"0x%08X\"}}",
                                       s_detail.hi_native, s_detail.hi_interp, s_detail.lo_native, s_detail.lo_interp);
    bool first = true;
    for (int r = 0; r < 32 && s_detail.captured; r++) {
        // Only registers that differ are listed. The list is empty when no divergence was
        // captured, or when the first one lay elsewhere, such as in the cycle count.
        if (s_detail.native[r] == s_detail.interp[r]) continue;
        const std::string ent = Json::fmt("%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}",
                                          first ? "" : ",", r, kRegNames[r], s_detail.native[r], s_detail.interp[r]);
        if (!j.fits(ent, tail.size())) break;
        j.text += ent;
        first = false;
    }
    return j.finish(tail);
}

void ovl_diag_reset() {
    std::memset(s_ring, 0, sizeof s_ring);
    s_ring_seq = 0;
    std::memset(s_hot, 0, sizeof s_hot);
    // The fingerprint buffer stays allocated for reuse; setting the sequence to 0 is enough to
    // hide its old entries.
    s_fp_seq = 0;
    s_div_count = 0;
    s_detail = ShadowDetail{};
    s_shadow_calls = s_divergences = s_skipped_device = s_escapes = s_escapes_native = 0;
    s_sched_bail = 0;
    s_native_leg = 0;
    s_probe = Probe{0, 0, 0, -2, -1, -1, -1, 0};
}
