// The block-leader hook: this title's opt-in draw-order fixes, the cycle
// watch, the PC probes and the verifier's leader check; and the
// interpreter's dirty break.
#include <cstdio>
#include <cstring>

#include "instrument_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/title/qov_intro_ot.h"
#include "brevian/diag/psx_diag_hooks.h"

// Runs at the start of guest code blocks and lets diagnostics look at, or correct, the machine
// there. debug_server_cyc_observe first applies the draw-order fixes, then feeds the cycle watch,
// the PC probes and the leader check, so the later steps see registers as the fixes left them. The
// interpreter's dirty-break path feeds the same cycle watch. Settings and results are plain
// globals shared with other code, and arming a watch resets them before its flag goes up.
uint32_t s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys;
int s_cyc_watch_in_region;
uint64_t s_cyc_watch_region_start;
uint32_t s_cyc_watch_max_hits = 16, s_cyc_watch_hits;
// No masked address can equal this, so the first block seen is never mistaken for a repeat.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
CycWatchEntry s_cyc_watch_ring[PSX_CYC_WATCH_RING_SIZE];

int s_pc_probe_n;
PcProbeSlot s_pc_probe[PSX_PC_PROBE_SLOTS];
int s_pc_probe_sample_max = 32, s_pc_probe_sample_n;
PcProbeSample s_pc_probe_samples[PSX_PC_PROBE_SAMPLES];

int s_dirty_break_active;
uint32_t s_dirty_break_lo, s_dirty_break_hi;
uint64_t s_dirty_break_hits;
uint32_t s_dirty_break_target, s_dirty_break_ra, s_dirty_break_a0, s_dirty_break_a1, s_dirty_break_a2,
    s_dirty_break_a3, s_dirty_break_sp, s_dirty_break_frame;

namespace {

using diag::frame32;

inline uint32_t rd32(uint32_t a) { return debug_read_guest_word(a); }

// ---- cycle watch ----

void cyc_watch_record(uint32_t pc, uint64_t cycles) {
    // The ring is filled once from slot 0 and does not wrap; the armed limit is clamped to its
    // size, so the hit number doubles as the index.
    if (s_cyc_watch_hits < PSX_CYC_WATCH_RING_SIZE)
        s_cyc_watch_ring[s_cyc_watch_hits] = CycWatchEntry{s_cyc_watch_hits, pc, cycles};
    s_cyc_watch_hits++;
    if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
}

// ---- draw-order fixes ----

int s_wood_clear80 = -1;
// Separate from the value, because 0 is itself a valid lift.
int s_sib_lift_read = 0;
int32_t s_sib_lift = 0;
// The a3 value the last lift produced, by which draw_order_fixes recognises its own result.
uint32_t s_sib_lift_last;

bool wood_clear80() {
    if (s_wood_clear80 < 0) {
        s_wood_clear80 = psx_env_flag("PSX_QOV_WOOD_CLEAR80") ? 1 : 0;
        if (s_wood_clear80) {
            std::fputs("brevian: PSX_QOV_WOOD_CLEAR80 enabled\n", stdout);
            std::fflush(stdout);
        }
    }
    return s_wood_clear80 == 1;
}

// The leading decimal digits with an optional sign; 0 when unset or empty.
int32_t sib_ot_lift() {
    if (!s_sib_lift_read) {
        // Set before parsing, so an unset variable is looked up only once too.
        s_sib_lift_read = 1;
        const char* v = psx_env_text("PSX_QOV_SIB_OT_LIFT");
        if (v && *v) {
            const char* p = v;
            bool neg = false;
            if (*p == '+' || *p == '-') neg = *p++ == '-';
            int64_t n = 0;
            // The loop quits as soon as n reaches 0x80000000, which keeps it far from overflow,
            // and the next line clamps: "99999999999" gives 2147483647 and "-12abc" gives -12.
            for (; *p >= '0' && *p <= '9' && n < 0x80000000ll; p++) n = n * 10 + (*p - '0');
            if (n > 0x7FFFFFFFll) n = 0x7FFFFFFFll;
            s_sib_lift = (int32_t)(neg ? -n : n);
            std::printf("brevian: PSX_QOV_SIB_OT_LIFT=%d\n", (int)s_sib_lift);
            std::fflush(stdout);
        }
    }
    return s_sib_lift;
}

// Expects the masked address of a block leader. Three of the cases only report a table base;
// clearing the bit and lifting the pointer change guest state and need their environment options.
void draw_order_fixes(CPUState* c, uint32_t p) {
    uint32_t* r = c->gpr;
    switch (p) {
    case 0x6AB3Cu:
        if (wood_clear80() && r[6]) {
            const uint32_t w = rd32(r[6] + 0xB8u);
            // Written only when bit 0x80 is set, so a word already corrected causes no further
            // store: 0x1C0 becomes 0x140 once.
            if (w & 0x80u) psx_write_word(r[6] + 0xB8u, w & ~0x80u);
        }
        break;
    case 0x6AAF0u:
        if (r[31]) {
            const uint32_t tag = rd32(r[31] + 8u), base = rd32(r[31] + 0xE4u);
            if (base) psx_qov_note_wood_batch_ot_tagged(base, tag);
        }
        break;
    case 0x6ACFCu:
        if (r[6]) {
            const uint32_t base = rd32(r[6] + 0xE4u);
            if (base) psx_qov_note_wood_batch_ot(base);
        }
        break;
    case 0x6AD08u:
        if (r[5]) psx_qov_note_wood_batch_ot(r[5]);
        break;
    case 0x69CC4u: {
        const int32_t lift = sib_ot_lift();
        // When the block runs again with the pointer already moved, a3 equals the remembered value
        // and is not moved twice. A lift of 2 turns 0x80100000 into 0x80100008.
        if (lift && r[7] && r[7] != s_sib_lift_last) {
            r[7] += (uint32_t)lift * 4u;
            s_sib_lift_last = r[7];
        }
        break;
    }
    default:
        break;
    }
}

// ---- PC probes ----

struct ProbeValues {
    uint32_t t0, fp, v0, mode, depth, ot_base, ot_index;
};

// The drawing state at a probed block: the ordinary reading, with this
// title's ordering-table probes taking the table base from the object that
// holds it (and reporting it to the ordering-table hints).
ProbeValues probe_values(const CPUState* c, uint32_t p) {
    const uint32_t* r = c->gpr;
    ProbeValues v{};
    v.t0 = r[8];
    v.fp = r[30];
    v.v0 = r[2];
    v.mode = rd32(r[28] + 0x4D4u);
    // The low half is a signed number: 0xFFF0 is kept as 0xFFFFFFF0.
    v.depth = (uint32_t)(int32_t)(int16_t)(rd32(r[28] + 0x4D8u) & 0xFFFFu);
    const uint32_t g = rd32(0x8008D2ACu);
    // The word at +0xC picks one entry of the pointer array at +0x18C8, so index 1 reads +0x18CC.
    // Without an object the base is 0, which later makes the index invalid.
    v.ot_base = g ? rd32(g + 0x18C8u + 4u * rd32(g + 0xCu)) : 0;
    switch (p) {
    case 0x6AAF0u:  // wood batch: the caller's object, tagged
        if (r[31]) {
            v.ot_base = rd32(r[31] + 0xE4u);
            v.mode = rd32(r[31] + 8u);
            if (v.ot_base) psx_qov_note_wood_batch_ot_tagged(v.ot_base, v.mode);
        }
        break;
    case 0x6AB58u:
    case 0x6ACE0u:  // wood batch: the object in a2
        if (r[6]) {
            v.ot_base = rd32(r[6] + 0xE4u);
            if (v.ot_base) psx_qov_note_wood_batch_ot(v.ot_base);
        }
        break;
    case 0x69C34u:
    case 0x69CC4u:  // sibling table: a3 points at its last slot
        // A table of 1024 words has its last slot 4092 bytes after the base. The test keeps the
        // subtraction from wrapping, and a base of exactly 0 is not reported.
        if (r[7] >= 4092u) {
            v.ot_base = r[7] - 4092u;
            if (v.ot_base) psx_qov_note_sibling_ot_hint(v.ot_base);
        }
        break;
    case 0x6A52Cu:
    case 0x6A600u:
    case 0x6A608u:
    case 0x6AE34u:  // wood primitives: t0 and fp come from a0 and a1
        v.t0 = r[4];
        v.fp = r[5];
        break;
    default:
        break;
    }
    const uint32_t ptr = v.fp ? v.fp : v.v0;
    const uint32_t d = ptr - v.ot_base;
    // With base 0x80100000 and pointer 0x80100010 the index is 4. A pointer below the base wraps
    // to a large difference and fails the limit, so anything outside the first 1 MiB or off a word
    // boundary gives 0xFFFFFFFF.
    v.ot_index = (v.ot_base && ptr && (d & 3u) == 0 && d <= 0xFFFFFu) ? d / 4 : 0xFFFFFFFFu;
    return v;
}

void pc_probes(uint32_t p) {
    for (int i = 0; i < s_pc_probe_n && i < PSX_PC_PROBE_SLOTS; i++) {
        PcProbeSlot& s = s_pc_probe[i];
        if (s.pc != p) continue;
        // Counts even without a CPU state to sample. Only the first slot with this address is
        // served, as the function returns after it.
        s.count++;
        const CPUState* c = debug_cpu_ptr;
        if (!c) return;
        const ProbeValues v = probe_values(c, p);
        s.last_t0 = v.t0;
        s.last_fp = v.fp;
        s.last_v0 = v.v0;
        s.last_mode = v.mode;
        s.last_depth = v.depth;
        s.last_ot_base = v.ot_base;
        s.last_ot_index = v.ot_index;
        s.last_frame = frame32();
        if (v.t0 == 0)
            s.t0_zero++;
        else
            s.t0_nonzero++;
        int max = s_pc_probe_sample_max < PSX_PC_PROBE_SAMPLES ? s_pc_probe_sample_max : PSX_PC_PROBE_SAMPLES;
        // Samples stop once the limit is reached, so the earliest ones are kept.
        if (s_pc_probe_sample_n >= 0 && s_pc_probe_sample_n < max)
            s_pc_probe_samples[s_pc_probe_sample_n++] =
                PcProbeSample{p, s.last_frame, v.t0, v.fp, v.v0, v.mode, v.depth, v.ot_base, v.ot_index};
        return;
    }
}

}  // namespace

void diag::cyc_watch_observe(uint32_t p) {
    if (!s_cyc_watch_armed) return;
    const uint64_t now = psx_get_cycle_count();
    // The leader hook and the dirty-break hook can both report the same block; the same address at
    // the same cycle count is taken as one event.
    if (p == s_cyc_watch_last_phys && now == s_cyc_watch_last_cycle) return;  // one block, one count
    s_cyc_watch_last_phys = p;
    s_cyc_watch_last_cycle = now;
    // Without an end address each arrival at the anchor is logged with the absolute cycle count;
    // with one, the log holds the cycles spent from anchor to end.
    if (s_cyc_watch_end_phys == 0) {
        if (p != s_cyc_watch_anchor_phys) return;
        if (s_cyc_watch_hits >= s_cyc_watch_max_hits) {
            s_cyc_watch_armed = 0;
            return;
        }
        cyc_watch_record(s_cyc_watch_anchor_raw, now);
        return;
    }
    // The end is tested before the anchor so that one address can serve as both: arrivals at
    // cycles 100, 350 and 600 then log 250 and 250.
    if (s_cyc_watch_in_region && p == s_cyc_watch_end_phys) {
        s_cyc_watch_in_region = 0;
        cyc_watch_record(s_cyc_watch_end_raw, now - s_cyc_watch_region_start);
        if (!s_cyc_watch_armed) return;
    }
    // Meeting the anchor again inside a region does not restart the measurement.
    if (!s_cyc_watch_in_region && p == s_cyc_watch_anchor_phys) {
        s_cyc_watch_in_region = 1;
        s_cyc_watch_region_start = now;
    }
}

extern "C" void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
    // Disarmed while the settings change and armed again only after all of them are in place.
    s_cyc_watch_armed = 0;
    s_cyc_watch_anchor_raw = anchor;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    // A limit of 0 becomes 1, and a large one is cut to the ring size, which cyc_watch_record
    // relies on.
    s_cyc_watch_max_hits = max_hits < 1 ? 1 : max_hits > PSX_CYC_WATCH_RING_SIZE ? PSX_CYC_WATCH_RING_SIZE : max_hits;
    s_cyc_watch_hits = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    s_cyc_watch_armed = 1;
    interp_diag_note_armed();
}

// Leaves the hit limit and the last-seen pair alone; the test reset below restores those itself.
extern "C" void cyc_watch_clear(void) {
    s_cyc_watch_armed = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = 0;
    s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
}

extern "C" void debug_server_cyc_observe(uint32_t block_leader_phys) {
    if (s_fmv_quiet) return;
    const uint32_t p = block_leader_phys & 0x1FFFFFFFu;
    CPUState* const c = debug_cpu_ptr;
    // One unsigned comparison covers both ends of the range, since an address below the low end
    // wraps to a large number.
    if (c && p - PSX_DRAW_ORDER_LEADER_LO <= PSX_DRAW_ORDER_LEADER_HI - PSX_DRAW_ORDER_LEADER_LO) draw_order_fixes(c, p);
    diag::cyc_watch_observe(p);
    if (s_pc_probe_armed) pc_probes(p);
    ls_at_leader(p, c);
}

extern "C" int debug_server_dirty_break_maybe_pause(uint32_t target, CPUState* cpu) {
    // The watch sees the target before the break decides, so a block that triggers the break is
    // still timed.
    diag::cyc_watch_observe(target & 0x1FFFFFFFu);
    return debug_dirty_break_latch_step(target, cpu);
}

extern "C" void debug_server_wait_if_paused(void) {}

namespace diag {
void call_entry_reset_for_tests();
void dispatch_reset_for_tests();
}  // namespace diag

// The environment-driven fixes go back to unread, so a test can change the variables and have them
// take effect.
extern "C" void debug_hooks_reset_for_tests(void) {
    diag::call_entry_reset_for_tests();
    diag::dispatch_reset_for_tests();
    cyc_watch_clear();
    s_cyc_watch_max_hits = 16;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    s_pc_probe_sample_max = 32;
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
    s_dirty_break_active = 0;
    s_dirty_break_lo = s_dirty_break_hi = 0;
    s_dirty_break_hits = 0;
    s_dirty_break_target = s_dirty_break_ra = s_dirty_break_a0 = s_dirty_break_a1 = s_dirty_break_a2 =
        s_dirty_break_a3 = s_dirty_break_sp = s_dirty_break_frame = 0;
    s_wood_clear80 = -1;
    s_sib_lift_read = 0;
    s_sib_lift = 0;
    s_sib_lift_last = 0;
}
