// The interpreter's one-shot watches (instruction freeze, freeze target,
// s3 smear, ra load) and its call/return recorder.
#include <cstring>

#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_overlay_services.h"

// Captures interpreter state at the moment a chosen condition first holds, and records calls made
// from a chosen pc range. The settings, snapshots and results are plain globals. After a setting
// changes, interp_watch_rearm folds the per-instruction watches into one flag; interp_watch_step
// then tests them against the registers before and after an instruction. Each snapshot is guarded
// by a valid flag, so the first hit is kept until that flag is cleared. Call records are opened by
// interp_callret_begin and completed by interp_callret_end through the pointer it returned.
uint32_t g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count;
uint32_t g_insn_freeze_on_target;
int g_freeze_snap_valid;
uint32_t g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_freeze_snap_gpr[32];
uint32_t g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl;
int g_s3_smear_valid;
uint32_t g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame;
uint32_t g_ra_load_watch;
int g_ra_load_snap_valid;
uint32_t g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra, g_ra_load_snap_srcaddr,
    g_ra_load_snap_gpr[32];
uint32_t g_callret_lo, g_callret_hi;
uint64_t g_callret_seq;
CallRetEnt g_callret_ring[PSX_CALLRET_RING];
int g_interp_watch_any;
uint32_t g_insn_gate_lo, g_insn_gate_hi;

namespace {

// Drops the top three address bits, so 0x80010000, 0xA0010000 and 0x00010000 all compare equal as
// 0x00010000.
uint32_t phys(uint32_t a) { return a & 0x1FFFFFFFu; }

// The counters a call record takes before and after.
struct CallStart {
    uint64_t static_hits, blocks, exc;
};
// Runs parallel to g_callret_ring: the same slot index serves both.
CallStart s_call_start[PSX_CALLRET_RING];

bool is_load(uint32_t insn) {
    const uint32_t op = insn >> 26;
    return op >= 0x20 && op <= 0x26;  // LB LH LWL LW LBU LHU LWR
}

}  // namespace

extern "C" void interp_watch_rearm(void) {
    // The valid flags play no part here, so the result stays nonzero after a watch has fired. An
    // s3 range with lo equal to or above hi counts as off.
    g_interp_watch_any = g_insn_freeze_on_target || g_s3_smear_lo < g_s3_smear_hi || g_ra_load_watch;
    if (g_interp_watch_any) interp_diag_note_armed();
}

extern "C" void interp_watch_step(const CPUState* cpu, uint32_t pc, uint32_t insn, uint32_t next_pc,
                                  uint32_t s3_before, uint32_t ra_before) {
    const uint32_t* r = cpu->gpr;
    // Matching next_pc as well catches the instruction that leads to the target, before the target
    // itself has run.
    if (g_insn_freeze_on_target && !g_freeze_snap_valid &&
        (phys(pc) == phys(g_insn_freeze_on_target) || phys(next_pc) == phys(g_insn_freeze_on_target))) {
        g_freeze_snap_valid = 1;
        g_freeze_snap_pc = pc;
        g_freeze_snap_insn = insn;
        g_freeze_snap_tcb = psx_read_word(psx_read_word(0x80000108u));
        std::memcpy(g_freeze_snap_gpr, r, sizeof g_freeze_snap_gpr);
        g_insn_log_frozen = 1;
    }
    // The range is half-open and compares pc unmasked, so its bounds must use the same address
    // segment as the running code. An exclusion word of 0 excludes nothing.
    if (!g_s3_smear_valid && g_s3_smear_lo < g_s3_smear_hi && pc >= g_s3_smear_lo && pc < g_s3_smear_hi &&
        r[19] != s3_before && (!g_s3_smear_excl || insn != g_s3_smear_excl)) {
        g_s3_smear_valid = 1;
        g_s3_smear_pc = pc;
        g_s3_smear_insn = insn;
        g_s3_smear_old = s3_before;
        g_s3_smear_new = r[19];
        // Read after the instruction ran: if the rs field names s3 itself, this is the new value.
        g_s3_smear_tgt = r[(insn >> 21) & 31];
        g_s3_smear_frame = (uint32_t)s_frame_count;
        g_insn_log_frozen = 1;
    }
    // Fires only on the change to the watched value, not while ra already holds it.
    if (g_ra_load_watch && !g_ra_load_snap_valid && ra_before != g_ra_load_watch && r[31] == g_ra_load_watch) {
        g_ra_load_snap_valid = 1;
        g_ra_load_snap_pc = pc;
        g_ra_load_snap_insn = insn;
        g_ra_load_snap_before_ra = ra_before;
        // For a load the base register may be ra itself: a load into ra
        // from an ra-relative address reads its base before the write.
        const uint32_t rs = (insn >> 21) & 31;
        const uint32_t base = rs == 31 ? ra_before : r[rs];
        // The 16-bit offset is sign-extended: for 0x8FBFFFFC the opcode is 0x23, the base is
        // register 29 and the address is sp - 4. An instruction that is not a load records 0.
        g_ra_load_snap_srcaddr = is_load(insn) ? base + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFFu) : 0;
        std::memcpy(g_ra_load_snap_gpr, r, sizeof g_ra_load_snap_gpr);
    }
}

extern "C" void interp_watch_dispatch(uint32_t p) {
    // Only p is masked here, so g_insn_freeze_addr must already be a physical address.
    if (!g_insn_freeze_addr || phys(p) != g_insn_freeze_addr || !core_overlay_fp_enabled() ||
        !core_overlay_is_candidate(p))
        return;
    // Equality makes this fire once: with nth 3, the third qualifying dispatch freezes the log and
    // later ones only count.
    if (++g_insn_freeze_count == g_insn_freeze_nth) g_insn_log_frozen = 1;
}

extern "C" CallRetEnt* interp_callret_begin(const CPUState* cpu, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi) return nullptr;
    const uint64_t k = g_callret_seq++;
    CallRetEnt& e = g_callret_ring[k % PSX_CALLRET_RING];
    // Clearing the reused slot leaves the after-call fields zero until interp_callret_end fills
    // them.
    e = CallRetEnt{};
    e.cycle = psx_cycle_count;
    e.frame = (uint32_t)s_frame_count;
    e.pc = pc;
    e.target = target;
    e.sp_b = cpu->gpr[29];
    e.ra_b = cpu->gpr[31];
    e.s0_b = cpu->gpr[16];
    e.s3_b = cpu->gpr[19];
    s_call_start[k % PSX_CALLRET_RING] = {g_dispatch_static_hits, g_dirty_ram_blocks_run, g_irq_deliver_count};
    return &e;
}

extern "C" void interp_callret_end(CallRetEnt* e, const CPUState* cpu, uint32_t path) {
    if (!e) return;
    // The slot index is recovered from the pointer, so e must point into g_callret_ring.
    const CallStart& s = s_call_start[e - g_callret_ring];
    e->path = path;
    e->pc_a = cpu->pc;
    e->ra_a = cpu->gpr[31];
    e->sp_a = cpu->gpr[29];
    e->s0_a = cpu->gpr[16];
    e->s3_a = cpu->gpr[19];
    e->v0_a = cpu->gpr[2];
    e->bail_a = (uint32_t)g_dirty_ram_aborts;
    e->rfe_a = (uint32_t)g_async_rfe_fire_count;
    e->esc_a = (uint32_t)g_exc_setjmp_epoch;
    e->in_exc_a = psx_get_in_exception() ? 1u : 0u;
    // Subtracted in 64 bits and then narrowed: 100 hits before and 107 after give 7. The bail, rfe
    // and esc fields above hold running totals instead.
    e->dstatic = (uint32_t)(g_dispatch_static_hits - s.static_hits);
    e->dblocks = (uint32_t)(g_dirty_ram_blocks_run - s.blocks);
    e->dexc = (uint32_t)(g_irq_deliver_count - s.exc);
    e->last_func_a = g_debug_current_func_addr;
}

extern "C" void interp_watch_reset_for_tests(void) {
    g_insn_gate_lo = g_insn_gate_hi = 0;
    g_insn_freeze_addr = g_insn_freeze_nth = g_insn_freeze_count = 0;
    g_insn_freeze_on_target = 0;
    g_freeze_snap_valid = 0;
    g_s3_smear_lo = g_s3_smear_hi = g_s3_smear_excl = 0;
    g_s3_smear_valid = 0;
    g_ra_load_watch = 0;
    g_ra_load_snap_valid = 0;
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
    g_insn_log_frozen = 0;
    // Must follow the clearing above, since it derives the combined flag from those settings.
    interp_watch_rearm();
}
