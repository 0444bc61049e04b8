// The freeze dump policy (at most one ordinary and one hard automatic dump
// per process, each tried at most three times), the wedge classification
// and the dump file name.
#include <cstdio>

#include "brevian/diag/psx_crash_trace.h"

// Returns 1 when the caller should write a dump now. The grant waits in pending_kind until
// freeze_dump_policy_record_result settles it, and a wedge that goes on asks again only if it
// turns hard.
extern "C" int freeze_dump_policy_observe(FreezeDumpPolicy* p, uint32_t kind, int fatal_active) {
    if (fatal_active || !p) return 0;
    if (kind == HB_WEDGE_NONE) {
        // Twenty healthy ticks with no wedge in between end the episode, so a brief recovery is
        // not taken for a new wedge.
        if (p->in_wedge && ++p->healthy_ticks >= 20) {
            p->healthy_ticks = 0;
            p->wedge_kind = 0;
            p->in_wedge = 0;
        }
        return 0;
    }
    if (kind != HB_WEDGE_HARD && kind != HB_WEDGE_REENTRY_STORM && kind != HB_WEDGE_SLOW_FRAMES && kind != HB_WEDGE_SPIN)
        return 0;
    p->healthy_ticks = 0;
    if (p->in_wedge) {
        // Only an escalation to a hard freeze goes on.
        if (kind != HB_WEDGE_HARD || p->wedge_kind == HB_WEDGE_HARD) return 0;
        p->wedge_kind = HB_WEDGE_HARD;
    } else {
        p->in_wedge = 1;
        p->wedge_kind = kind;
        if (kind != HB_WEDGE_HARD) {
            if (p->ordinary_slot_consumed) {
                // in_wedge is already set, so the same wedge is counted here once and not on each
                // of its ticks.
                p->suppressed_events++;
                return 0;
            }
            p->pending_kind = kind;
            return 1;
        }
    }
    // Reached by a new hard wedge and by an ordinary one that has just turned hard.
    if (p->hard_slot_consumed) {
        p->suppressed_events++;
        return 0;
    }
    p->pending_kind = HB_WEDGE_HARD;
    return 1;
}

extern "C" void freeze_dump_policy_record_result(FreezeDumpPolicy* p, int written) {
    // Without a pending grant nothing changes, so a stray call uses up no slot.
    if (!p || !p->pending_kind) return;
    const bool hard = p->pending_kind == HB_WEDGE_HARD;
    int32_t& consumed = hard ? p->hard_slot_consumed : p->ordinary_slot_consumed;
    uint32_t& failed = hard ? p->hard_failed_attempts : p->ordinary_failed_attempts;
    if (written) {
        consumed = 1;
        p->automatic_dumps++;
    } else {
        p->failed_dumps++;
        // The third failure closes the slot just as a written dump would, which ends the retries.
        if (++failed >= 3) consumed = 1;
        // The next wedged tick tries again.
        p->healthy_ticks = 0;
        p->wedge_kind = 0;
        p->in_wedge = 0;
    }
    p->pending_kind = 0;
}

extern "C" int freeze_dump_format_path(char* out, size_t cap, const char* backend, long long wall, uint32_t sequence) {
    if (!out || !backend || !cap) return 0;
    const int n = std::snprintf(out, cap, "psx_freeze_dump_%s_%lld_%u.json", backend, wall, sequence);
    // snprintf returns the length it wanted, so a name cut short also counts as failure.
    return n > 0 && (size_t)n < cap;
}

// Needs 20 filled slots ending at newest. The unsigned subtraction may wrap: newest 5 is compared
// with slot 50.
extern "C" uint32_t freeze_heartbeat_classify(const HbRingEntry* ring, uint32_t newest) {
    const HbRingEntry& n = ring[newest & 63];
    const HbRingEntry& o = ring[(newest - 19) & 63];
    const uint64_t frame_delta = n.frame_count > o.frame_count ? n.frame_count - o.frame_count : 0;
    const uint64_t excre_delta = n.exc_reentry > o.exc_reentry ? n.exc_reentry - o.exc_reentry : 0;
    const bool pinned =
        n.current_func == o.current_func && n.last_store_pc == o.last_store_pc && n.dirty_ram_insns == o.dirty_ram_insns;
    // Tested first, because it guarantees that frame_delta is at least 1 in the division below.
    if (n.frame_count <= o.frame_count) return HB_WEDGE_HARD;
    if (excre_delta / frame_delta > 20000) return HB_WEDGE_REENTRY_STORM;
    if (frame_delta < 10) return HB_WEDGE_SLOW_FRAMES;
    return pinned ? HB_WEDGE_SPIN : HB_WEDGE_NONE;
}

extern "C" const char* freeze_wedge_kind_name(uint32_t kind) {
    switch (kind) {
    case HB_WEDGE_HARD: return "hard_freeze";
    case HB_WEDGE_REENTRY_STORM: return "reentry_storm";
    case HB_WEDGE_SLOW_FRAMES: return "slow_frames";
    case HB_WEDGE_FATAL: return "fatal";
    case HB_WEDGE_SPIN: return "spin_freeze";
    default: return "unknown";
    }
}
