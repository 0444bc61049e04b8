// Rollback determinism self-check.
//
// At intervals the check takes a machine snapshot at a basic-block edge,
// records the pad input and the state digests of a span of frames, then
// reloads the snapshot and re-simulates the span with the recorded input,
// comparing the digests of every frame between passes: pass 1 against the
// recording (restore drift), pass 2 against pass 1 (cold), pass 3 against
// pass 2 (warm). Warm-up replays may come before the counted ones. A reload
// escapes to the run loop, so the check needs the emulated guest-thread
// scheduler. Emulation thread only; every line goes to stderr, flushed.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/netplay/netplay_state_digest.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/diag/psx_selfcheck.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"
#include "brevian/savestate/psx_savestate.h"

namespace {

// Sizes the static per-frame arrays below; psx_selfcheck_init clamps the configured span to it,
// which keeps the frame indices in bounds.
constexpr uint32_t kMaxSpan = 120;

// Input of one pad slot for one frame. A slot with present at 0 was not noted in that frame, and
// replay leaves it alone instead of feeding it zeros.
struct ScRow {
    uint16_t buttons;
    uint8_t lx, ly, rx, ry;
    uint8_t analog;
    uint8_t present;
};

// One frame edge: the input that belongs to it and the digests taken there. Comparisons look at
// the digests only; the rows just travel along.
struct ScBoundary {
    ScRow rows[8];
    NetplayCoreParts core;
    uint32_t av, aux, cd, spad, dma;
    NetplaySioParts sio;
};

// Masks with a set bit for a pressed button; advance_mash inverts the result because the pad word
// has pressed buttons at 0. The modulo 12 there must match this length.
const uint16_t sc_mash_bits[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// 0 is off, 1 waits for the next window, 2 waits for a block edge to snapshot, 3 records, 4 waits
// for a reload, 5 replays. A window goes 1, 2, 3, then alternates 4 and 5 once per pass, and
// returns to 1.
int s_phase;
CPUState* s_cpu;
uint32_t s_bios_checksum, s_entry_pc;
uint32_t s_interval = 600, s_span = 32;
int s_fault;
uint32_t s_prime = 1;
// s_boundary counts finished frames and is not rewound by a reload, so replayed frames advance it
// too. Deadlines and the next window are expressed in it.
uint32_t s_boundary, s_next_window, s_arm_deadline, s_window_no;
// Pads noted during the current frame; psx_selfcheck_finish_frame moves them into s_rec while
// recording and then empties the array.
ScRow s_staged[8];
uint32_t s_snap_boundary, s_snap_csv;
uint64_t s_snap_host_frame;
// Owned here from a successful save until free_blob; all passes of a window reload this same
// buffer.
uint8_t* s_blob;
size_t s_blob_len;
// The original run, including the input that all replays are fed.
ScBoundary s_rec[kMaxSpan];
// Result of the previous counted pass, not only the first: pass 2 compares against it and then
// overwrites it for pass 3.
ScBoundary s_r1[kMaxSpan];
uint32_t s_r1_gpr[kMaxSpan][32];
uint64_t s_r1_cyc[kMaxSpan];
uint32_t s_r1_csv[kMaxSpan], s_r1_pc[kMaxSpan];
// Number of the counted replay under way, raised by sc_do_load; warm-up replays leave it at 0.
int s_pass;
uint32_t s_prime_left;
int s_warming;
uint32_t s_replay_idx;
// Set while the reload must wait for psx_selfcheck_flush_load; while it is set, psx_selfcheck_poll
// does not load.
int s_load_after_present;
uint32_t s_drift, s_drift_first_idx;
char s_drift_parts[128];
uint32_t s_cold_mismatches, s_cold_first_idx;
uint32_t s_mismatches, s_first_bad_idx;
// State straight after the first counted reload, before any guest code has run; later reloads of
// the same snapshot are held against it.
ScBoundary s_post_load_r1;
uint32_t s_post_load_r1_gpr[32], s_post_load_r1_pc;
uint64_t s_post_load_r1_cyc, s_post_load_r1_host_frame;
int s_post_load_r1_valid;
uint32_t s_windows_pass, s_windows_fail;
int s_mash;
uint32_t s_mash_rate = 75, s_mash_rng = 12648430;
uint16_t s_mash_word = 0xFFFF;
// The all-ones boundary means that no frame has drawn a mash word yet.
uint32_t s_mash_hold_left, s_mash_latched_boundary = 0xFFFFFFFFu, s_mash_edges;
int s_load_freeze;

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
    std::fflush(stderr);
}

// A decimal variable; unset, empty or not a number keeps the default.
uint64_t env_decimal(const char* name, uint64_t def) {
    const char* v = psx_env_text(name);
    if (!v || !*v) return def;
    errno = 0;
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end == v || *end || v[0] == '-') return def;
    // Too large a number becomes the maximum, which clamp_u32 then brings down to the setting's
    // upper limit instead of its default.
    if (errno == ERANGE) return UINT64_MAX;
    return n;
}

// Takes 64 bits so that the limits are tested before narrowing: 4294967297 gives hi, where a plain
// cast would have turned it into 1.
uint32_t clamp_u32(uint64_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : (v > hi ? hi : (uint32_t)v); }

void set_freeze(int on) {
    s_load_freeze = on;
    overlay_loader_set_load_freeze(on);
}

void free_blob() {
    std::free(s_blob);
    // A null pointer tells sc_do_load that no snapshot exists, and lets the cancel and shutdown
    // paths call this again without freeing twice.
    s_blob = nullptr;
    s_blob_len = 0;
}

// Drops the window without counting it as pass or fail. The freeze must be lifted here as well,
// since sc_report is not reached, and the next try comes a full interval later.
void sc_cancel(const char* why) {
    say("brevian: selfcheck win#%u aborted (%s)\n", s_window_no, why);
    free_blob();
    set_freeze(0);
    s_load_after_present = 0;
    s_warming = 0;
    s_prime_left = 0;
    s_phase = 1;
    s_next_window = s_boundary + s_interval;
}

void sc_capture_digests(ScBoundary* b) {
    if (s_cpu) {
        CPUState copy = *s_cpu;
        // Works on a copy with pc zeroed, so the digest does not depend on pc and the live state
        // is untouched. Differences in pc are logged separately.
        copy.pc = 0;
        netplay_core_digest_parts(&copy, &b->core);
    } else {
        netplay_core_digest_parts(nullptr, &b->core);
    }
    b->av = netplay_av_digest();
    b->aux = netplay_aux_digest();
    b->cd = netplay_cdrom_digest();
    b->spad = netplay_spad_digest();
    b->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&b->sio);
}

void sc_apply_rows(const ScBoundary* b) {
    for (int s = 0; s < 8; s++) {
        const ScRow& r = b->rows[s];
        // A slot without a note keeps its present pad state.
        if (!r.present) continue;
        sio_set_pad_state_slot(s, r.buttons);
        sio_set_pad_sticks(s, r.lx, r.ly, r.rx, r.ry);
        sio_request_pad_type(s, r.analog);
    }
}

// Returns how many parts differ and lists their names in buf. The count does not depend on the
// buffer, so a shortened list still yields the right number.
int sc_diff_parts(const ScBoundary& a, const ScBoundary& b, char* buf, size_t cap) {
    const struct {
        uint32_t x, y;
        const char* name;
    } parts[] = {
        {a.core.cpu, b.core.cpu, "cpu"},     {a.core.clock_irq, b.core.clock_irq, "clk"},
        {a.core.timers, b.core.timers, "tim"}, {a.core.ram, b.core.ram, "ram"},
        {a.core.dirty, b.core.dirty, "dirty"}, {a.av, b.av, "av"},
        {a.aux, b.aux, "aux"},               {a.cd, b.cd, "cd"},
        {a.spad, b.spad, "spad"},            {a.dma, b.dma, "dma"},
        {a.sio.regs, b.sio.regs, "sioR"},    {a.sio.pads, b.sio.pads, "sioP"},
        {a.sio.mc, b.sio.mc, "sioM"},        {a.sio.pace, b.sio.pace, "sioT"},
    };
    int n = 0;
    size_t len = 0;
    if (cap) buf[0] = 0;
    for (const auto& p : parts) {
        if (p.x == p.y) continue;
        if (cap) {
            const int w = std::snprintf(buf + len, cap - len, "%s%s", n ? "," : "", p.name);
            // snprintf returns the length it wanted, not what it wrote; the cap keeps len on the
            // terminator, so cap - len stays at least 1.
            if (w > 0) len = std::min(cap - 1, len + (size_t)w);
        }
        n++;
    }
    return n;
}

void sc_dump_gpr_diff(const uint32_t* a, const uint32_t* b, const char* tag) {
    char list[512];
    size_t len = 0;
    list[0] = 0;
    int n = 0, listed = 0;
    for (int r = 0; r < 32; r++) {
        if (a[r] == b[r]) continue;
        n++;
        // All differing registers are counted, but only the first twelve are listed.
        if (listed < 12) {
            const int w = std::snprintf(list + len, sizeof list - len, "%sr%d=%08x/%08x", listed ? " " : "", r, a[r],
                                        b[r]);
            if (w > 0) len = std::min(sizeof list - 1, len + (size_t)w);
            listed++;
        }
    }
    say("brevian: selfcheck %s gpr_diff n=%d %s%s\n", tag, n, n ? list : "(none)", listed == 12 ? " ..." : "");
}

// Only the warm comparison, pass 3 against pass 2, decides between PASS and FAIL. Restore drift
// and cold mismatches are printed for information and do not fail a window.
void sc_report() {
    char drift[192];
    if (s_drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s_drift, s_span,
                      s_drift_first_idx, s_drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s_span);
    char mash[32] = "";
    if (s_mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s_mash_edges);
    if (s_mismatches) {
        // Raised before printing so that the totals in the line include this window.
        s_windows_fail++;
        say("brevian: selfcheck win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) "
            "mismatched=%u/%u first_idx=%u; %s (pass=%u fail=%u)%s\n",
            s_window_no, s_mismatches, s_span, s_first_bad_idx, s_cold_mismatches, s_span, s_cold_first_idx, drift,
            s_windows_pass, s_windows_fail, mash);
    } else {
        s_windows_pass++;
        say("brevian: selfcheck win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u "
            "fail=%u)%s\n",
            s_window_no, s_span, s_span, s_cold_mismatches, s_span, drift, s_windows_pass, s_windows_fail, mash);
    }
    set_freeze(0);
}

void arm_reload() {
    s_phase = 4;
    s_load_after_present = 1;
    // Reloading has ten more frames to happen; psx_selfcheck_finish_frame cancels the window after
    // that.
    s_arm_deadline = s_boundary + 10;
}

uint32_t xorshift(uint32_t v) {
    v ^= v << 13;
    v ^= v >> 17;
    v ^= v << 5;
    // Zero would map to itself forever. The shifts turn no nonzero value into zero, so the
    // constant is returned only for a zero input.
    return v ? v : 0xA5A5A5A5u;
}

void advance_mash() {
    // The word is kept while the hold runs down, so a hold of 2 makes it last three frames: the
    // one that drew it and two more.
    if (s_mash_hold_left) {
        s_mash_hold_left--;
        return;
    }
    const uint32_t x1 = xorshift(s_mash_rng);
    uint32_t h = xorshift(x1);
    const uint32_t presses = h % 3;
    uint16_t word = 0xFFFF;
    uint32_t hold = presses;
    // The rate is a percentage: at 75, remainders 0 to 74 press something and the other 25 release
    // everything.
    if (x1 % 100 < s_mash_rate) {
        uint32_t r = xorshift(h);
        uint16_t pressed = sc_mash_bits[r % 12];
        // One button is already chosen, so this gives one to three draws; repeated draws merge
        // into the same bit.
        for (uint32_t i = 0; i < presses; i++) {
            r = xorshift(r);
            pressed |= sc_mash_bits[r % 12];
        }
        const uint32_t t = xorshift(r);
        h = xorshift(t);
        hold = h % 3 + 1;
        // Bit 0x0008 is not in sc_mash_bits and is added on its own, for 8 remainders out of 100.
        if (t % 100 <= 7) pressed |= 0x0008;
        // Pressed bits become 0: 0x4010 turns into 0xBFEF.
        word = (uint16_t)~pressed;
    }
    s_mash_rng = h;
    s_mash_hold_left = hold;
    // Counts changes of the word, not draws; drawing the same word again is no edge.
    if (word != s_mash_word) s_mash_edges++;
    s_mash_word = word;
}

// Decides whether a snapshot may resume at pc. Beyond being aligned and dispatchable, it must not
// be an exception vector and must lie in the BIOS range or in main RAM above the first 4 KB:
// 0x80010000 passes the range test, 0x80000C80 does not.
bool resume_ok(uint32_t pc) {
    if (!pc || (pc & 3) || !psx_is_dispatchable(pc)) return false;
    if (pc == 0xBFC00180u || pc == 0x80000000u || pc == 0x80000080u) return false;
    if (pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu) return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys <= 0x1FFFFFu;
}

void take_snapshot(CPUState* cpu, uint32_t resume_pc) {
    // In order of preference: the caller's own resume address first, the raw pc last. The first
    // acceptable one is used.
    const uint32_t cand[5] = {resume_pc, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                              cpu->pc};
    uint32_t pick = 0;
    for (uint32_t c : cand)
        if (resume_ok(c)) {
            pick = c;
            break;
        }
    // No cancel here: the phase stays 2 and the next poll tries again, until the deadline in
    // psx_selfcheck_finish_frame ends the window.
    if (!pick) return;
    // The chosen pc goes into the saved copy only; the running CPU state must not be moved by
    // taking a snapshot.
    CPUState copy = *cpu;
    copy.pc = pick;
    uint8_t* data = nullptr;
    size_t len = 0;
    if (!boot_state_save_buffer_raw(&copy, s_bios_checksum, s_entry_pc, &data, &len) || !data) {
        std::free(data);
        sc_cancel("snap save failed");
        return;
    }
    free_blob();
    s_blob = data;
    s_blob_len = len;
    // The frame in progress becomes index 0 of the recording, because its
    // psx_selfcheck_finish_frame call will see this same boundary number.
    s_snap_boundary = s_boundary;
    // Kept beside the blob because sc_do_load puts both values back by hand after the load.
    s_snap_csv = interrupts_get_cycles_since_vblank();
    s_snap_host_frame = debug_server_frame_count();
    s_phase = 3;
    say("brevian: selfcheck win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s\n", s_window_no,
        s_snap_boundary, pick, len, s_span, s_snap_csv, (unsigned long long)s_snap_host_frame,
        pick != resume_pc ? " (picked)" : "");
}

// Saves a pass for the next one to compare with. Registers, cycles and pc are kept raw because a
// digest can show that something differs but not what.
void store_r1(uint32_t idx, const ScBoundary& b, const CPUState* cpu) {
    s_r1[idx] = b;
    std::memcpy(s_r1_gpr[idx], cpu->gpr, sizeof s_r1_gpr[idx]);
    s_r1_cyc[idx] = psx_get_cycle_count();
    s_r1_csv[idx] = interrupts_get_cycles_since_vblank();
    s_r1_pc[idx] = cpu->pc;
}

// Restores the snapshot and starts a pass. The closing psx_scheduler_resume_at leaves for the run
// loop, so all bookkeeping has to be finished before it.
void sc_do_load(CPUState* cpu, const char* via) {
    if (!cpu) {
        sc_cancel("load with null cpu");
        return;
    }
    if (!s_blob) {
        sc_cancel("no snap blob");
        return;
    }
    s_load_after_present = 0;
    uint64_t kb[6] = {0, 0, 0, 0, 0, 0};
    psx_kernel_bless_stats(kb);
    // Logged before the load to show the surroundings each pass starts from. Warm-ups print pass
    // 0; counted ones print s_pass + 1, since the counter is raised further down.
    say("brevian: selfcheck win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x "
        "irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d "
        "idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu\n",
        s_window_no, s_warming ? 0 : s_pass + 1, via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
        psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
        (unsigned long long)psx_interrupt_total_checks(), psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen,
        (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq, g_ls_suppress_record, g_ls_mode,
        psx_idle_skip_is_enabled(), overlay_loader_registered_count(), dirty_ram_text_diverged_pages(),
        (unsigned long long)kb[1], (unsigned long long)kb[2]);
    if (!boot_state_load_buffer(s_blob, s_blob_len, s_bios_checksum, s_entry_pc, cpu)) {
        sc_cancel("snap load failed");
        return;
    }
    psx_cycles_resync_after_restore(cpu);
    interrupts_resync_after_restore();
    // Comes after the resync so that the snapshot's own value is the one that stands. All passes
    // then start at the same distance from vblank.
    interrupts_set_cycles_since_vblank(s_snap_csv);
    // The host frame count is rewound too, so that each pass runs under the same frame numbers as
    // the recording.
    s_frame_count = s_snap_host_frame;
    overlay_loader_clear_lazy_miss();
    if (g_diag_host_services.on_rb_snap_loaded) g_diag_host_services.on_rb_snap_loaded();
    gpu_vblank_release_present_flush_guard();
    gpu_vblank_clear_deferred_present();
    s_replay_idx = 0;
    const uint32_t pc = cpu->pc;
    if (s_warming) {
        s_phase = 5;
        say("brevian: selfcheck win#%u ambient-prime begin pc=0x%08x span=%u via=%s\n", s_window_no, pc, s_span, via);
    } else {
        // First counted pass of the window: results left by the previous window are cleared here,
        // after any warm-ups.
        if (s_pass == 0) {
            s_mismatches = s_first_bad_idx = 0;
            s_cold_mismatches = s_cold_first_idx = 0;
            s_drift = s_drift_first_idx = 0;
            s_drift_parts[0] = 0;
            std::memset(&s_post_load_r1, 0, sizeof s_post_load_r1);
            std::memset(s_post_load_r1_gpr, 0, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = 0;
            s_post_load_r1_cyc = s_post_load_r1_host_frame = 0;
            s_post_load_r1_valid = 0;
        }
        s_pass++;
        s_phase = 5;
        // Digests taken before the guest runs separate a reload that is not repeatable from a
        // simulation that drifts later.
        ScBoundary now{};
        sc_capture_digests(&now);
        const uint64_t cyc = psx_get_cycle_count(), host_f = debug_server_frame_count();
        if (s_pass == 1) {
            s_post_load_r1 = now;
            std::memcpy(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr);
            s_post_load_r1_pc = pc;
            s_post_load_r1_cyc = cyc;
            s_post_load_r1_host_frame = host_f;
            s_post_load_r1_valid = 1;
            say("brevian: selfcheck win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x "
                "clk=%08x cyc=%llu host_f=%llu ovl=%d freeze=%d\n",
                s_window_no, pc, s_span, now.core.core, now.core.ram, now.core.cpu, now.core.clock_irq,
                (unsigned long long)cyc, (unsigned long long)host_f, overlay_loader_registered_count(),
                s_load_freeze);
        } else {
            char parts[128];
            const int n = sc_diff_parts(s_post_load_r1, now, parts, sizeof parts);
            say("brevian: selfcheck win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x "
                "ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d\n",
                s_window_no, s_pass, pc, s_span, n ? "MISMATCH" : "MATCH", n ? parts : "-", s_post_load_r1.core.core,
                now.core.core, s_post_load_r1.core.ram, now.core.ram, s_post_load_r1.core.cpu, now.core.cpu,
                s_post_load_r1.core.clock_irq, now.core.clock_irq, (unsigned long long)s_post_load_r1_cyc,
                (unsigned long long)cyc, (unsigned long long)s_post_load_r1_host_frame, (unsigned long long)host_f,
                overlay_loader_registered_count(), s_load_freeze);
            char tag[48];
            if (n) {
                std::snprintf(tag, sizeof tag, "win#%u post_load", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu->gpr, tag);
            } else if (std::memcmp(s_post_load_r1_gpr, cpu->gpr, sizeof s_post_load_r1_gpr) != 0) {
                std::snprintf(tag, sizeof tag, "win#%u post_load_gpr", s_window_no);
                sc_dump_gpr_diff(s_post_load_r1_gpr, cpu->gpr, tag);
            }
            // Checked by itself because sc_capture_digests leaves pc out.
            if (pc != s_post_load_r1_pc)
                say("brevian: selfcheck win#%u post_load PC 0x%08x vs 0x%08x\n", s_window_no, s_post_load_r1_pc, pc);
        }
    }
    psx_scheduler_resume_at(pc);
}

// Handles one finished replay frame: applies the recorded input, takes the digests and compares
// them as the pass requires. At the end of the span it either arms another reload or closes the
// window.
void replay_frame() {
    const uint32_t idx = s_replay_idx;
    if (idx >= s_span) return;
    // Starts as a copy so that the recorded rows stay in it; the digests are overwritten below.
    ScBoundary now = s_rec[idx];
    sc_apply_rows(&s_rec[idx]);
    sc_capture_digests(&now);
    const CPUState* cpu = s_cpu;
    // Warm-up passes compare nothing. With s_prime = 2 the first one leaves 1 and reloads; the
    // second reaches 0 and hands over to the counted passes, which start from s_pass = 0.
    if (s_warming) {
        s_replay_idx = idx + 1;
        if (s_replay_idx < s_span) return;
        if (s_prime_left) s_prime_left--;
        if (s_prime_left) {
            say("brevian: selfcheck win#%u ambient-prime pass done (%u left)\n", s_window_no, s_prime_left);
        } else {
            say("brevian: selfcheck win#%u ambient-prime done — starting counted resims\n", s_window_no);
            s_warming = 0;
            s_pass = 0;
        }
        arm_reload();
        return;
    }
    char parts[128];
    if (s_pass == 1) {
        store_r1(idx, now, cpu);
        const int n = sc_diff_parts(s_rec[idx], now, parts, sizeof parts);
        if (n) {
            // The parts are kept for the first drifting frame only, as later ones may just follow
            // from it.
            if (!s_drift) {
                s_drift_first_idx = idx;
                std::snprintf(s_drift_parts, sizeof s_drift_parts, "%s", parts);
            }
            s_drift++;
        }
    } else if (s_pass == 2) {
        const int n = sc_diff_parts(s_r1[idx], now, parts, sizeof parts);
        if (n) {
            if (!s_cold_mismatches) {
                s_cold_first_idx = idx;
                say("brevian: selfcheck win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x\n", s_window_no, idx, parts,
                    s_r1_pc[idx], cpu->pc);
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u cold idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], cpu->gpr, tag);
                interrupts_log_last_vblank_irqctx(tag);
            }
            s_cold_mismatches++;
        }
        // Must come after the comparison: it replaces pass 1's frame with this one, which pass 3
        // needs as its reference.
        store_r1(idx, now, cpu);
    } else if (s_pass == 3) {
        const int n = sc_diff_parts(s_r1[idx], now, parts, sizeof parts);
        if (n) {
            const ScBoundary& p = s_r1[idx];
            const uint64_t cyc = psx_get_cycle_count();
            // The cycle difference is subtracted unsigned and shown signed, so a pass that is two
            // cycles short prints -2.
            say("brevian: selfcheck win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x "
                "clk=%08x/%08x av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u "
                "host_f=%llu raw_pc=%08x/%08x\n",
                s_window_no, idx, parts, p.core.core, now.core.core, p.core.ram, now.core.ram, p.core.cpu,
                now.core.cpu, p.core.clock_irq, now.core.clock_irq, p.av, now.av, p.cd, now.cd, p.sio.pace,
                now.sio.pace, (unsigned long long)s_r1_cyc[idx], (unsigned long long)cyc,
                (long long)(cyc - s_r1_cyc[idx]), s_r1_csv[idx], interrupts_get_cycles_since_vblank(),
                (unsigned long long)debug_server_frame_count(), s_r1_pc[idx], cpu->pc);
            // Each diverging frame gets a line, but registers and interrupt context are dumped for
            // the first only.
            if (!s_mismatches) {
                s_first_bad_idx = idx;
                char tag[48];
                std::snprintf(tag, sizeof tag, "win#%u idx=%u", s_window_no, idx);
                sc_dump_gpr_diff(s_r1_gpr[idx], cpu->gpr, tag);
                interrupts_log_last_vblank_irqctx(tag);
            }
            s_mismatches++;
        }
    }
    s_replay_idx = idx + 1;
    if (s_replay_idx < s_span) return;
    if (s_pass == 1 && s_fault) {
        const uint32_t f = s_span / 2;
        // Flips one bit of pass 1's stored RAM digest for the middle frame, index 16 of 32, so
        // that an otherwise matching pass 2 reports a cold mismatch there. Pass 2 then overwrites
        // the entry, so the warm verdict is not affected.
        s_r1[f].core.ram ^= 1u;
        say("brevian: selfcheck win#%u fault injected idx=%u\n", s_window_no, f);
    }
    // Passes 1 and 2 go back to the snapshot once more; pass 3 falls through to the report.
    if (s_pass == 1 || s_pass == 2) {
        arm_reload();
        return;
    }
    sc_report();
    free_blob();
    s_phase = 1;
    s_next_window = s_boundary + s_interval;
}

}  // namespace

// Returning early leaves s_phase at 0, which keeps the frame, poll and pad hooks idle.
extern "C" void psx_selfcheck_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!psx_env_on("PSX_RB_SELFCHECK")) return;
    if (!psx_hle_scheduler_enabled()) {
        say("brevian: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    s_cpu = cpu;
    s_bios_checksum = bios_checksum;
    s_entry_pc = entry_pc;
    s_interval = clamp_u32(env_decimal("PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    s_span = clamp_u32(env_decimal("PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    s_fault = env_decimal("PSX_RB_SELFCHECK_FAULT", 0) != 0;
    s_prime = clamp_u32(env_decimal("PSX_RB_SELFCHECK_PRIME", 1), 0, 4);
    s_mash = env_decimal("PSX_RB_SELFCHECK_MASH", 0) != 0;
    s_mash_rate = clamp_u32(env_decimal("PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    s_mash_rng = (uint32_t)env_decimal("PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    // A zero seed would leave the generator on its fallback constant instead of a seeded sequence.
    if (!s_mash_rng) s_mash_rng = 1;
    s_mash_word = 0xFFFF;
    s_mash_hold_left = 0;
    s_mash_latched_boundary = 0xFFFFFFFFu;
    s_mash_edges = 0;
    s_boundary = 0;
    s_window_no = 0;
    s_windows_pass = s_windows_fail = 0;
    // The first window opens no earlier than boundary 900, whatever the interval; later ones are
    // counted from the end of the previous window.
    s_next_window = 900;
    const int idle_was_on = psx_idle_skip_is_enabled();
    s_phase = 1;
    if (idle_was_on) {
        g_idle_skip_enabled = 0;
        say("brevian: selfcheck — idle_skip forced off\n");
    }
    say("brevian: selfcheck enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u\n", s_interval,
        s_span, s_fault, s_prime, s_mash, s_mash_rate, s_mash_rng);
}

extern "C" int psx_selfcheck_enabled(void) { return s_phase != 0; }
// Covers the wait for the snapshot as well, unlike the two ranges that start at 3.
extern "C" int psx_selfcheck_defer_present(void) { return s_phase >= 2 && s_phase <= 5; }
extern "C" int psx_selfcheck_resim_active(void) { return s_phase >= 3 && s_phase <= 5; }
// Starts at 4, since recording in phase 3 still needs live input.
extern "C" int psx_selfcheck_replay_input(void) { return s_phase >= 4 && s_phase <= 5; }
extern "C" int psx_selfcheck_input_locked(void) { return s_phase >= 3 && s_phase <= 5; }

extern "C" void psx_selfcheck_note_pad(int slot, uint16_t buttons, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry,
                                       uint8_t analog) {
    // Phase 2 counts too: the snapshot may fall in the middle of a frame whose pads were already
    // noted, and that frame is index 0 of the recording.
    if ((s_phase != 2 && s_phase != 3) || slot < 0 || slot >= 8) return;
    s_staged[slot] = ScRow{buttons, lx, ly, rx, ry, analog, 1};
}

extern "C" int psx_selfcheck_mash_override(uint16_t* out_buttons) {
    // Limited to phases 1 to 3, so that replays get the recorded words and not newly drawn ones.
    if (!s_mash || s_phase < 1 || s_phase > 3) return 0;
    // Draws once per frame, so that repeated calls within a frame return the same word and do not
    // advance the generator.
    if (s_mash_latched_boundary != s_boundary) {
        s_mash_latched_boundary = s_boundary;
        advance_mash();
    }
    if (out_buttons) *out_buttons = s_mash_word;
    return 1;
}

// Runs at the end of each frame and moves the phases on, except for the snapshot and the reload,
// which happen in psx_selfcheck_poll and psx_selfcheck_flush_load.
extern "C" void psx_selfcheck_finish_frame(int defer_window) {
    if (s_phase == 0) return;
    // Netplay ends the check for good, not just this window: phase 0 is left only through
    // psx_selfcheck_init.
    if (psx_netplay_active()) {
        say("brevian: selfcheck off (netplay active)\n");
        free_blob();
        set_freeze(0);
        s_load_after_present = 0;
        s_phase = 0;
        return;
    }
    if (s_phase == 5) psx_scheduler_top_level_resume_clear();
    // The number of the frame that just ended, before the count moves on; the recording index is
    // derived from it.
    const uint32_t before = s_boundary;
    s_boundary++;
    switch (s_phase) {
    case 1:
        if (!defer_window && s_boundary >= s_next_window && fntrace_is_game_started() && !gpu_display_is_depth24() &&
            !savestate_pending()) {
            s_window_no++;
            std::memset(s_staged, 0, sizeof s_staged);
            // Held across recording and all replays; sc_report and sc_cancel lift it.
            set_freeze(1);
            s_phase = 2;
            s_arm_deadline = s_boundary + 10;
        }
        break;
    case 2:
        // This frame ended without a snapshot, so its pads do not belong to the recording.
        std::memset(s_staged, 0, sizeof s_staged);
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge save opportunity");
        break;
    case 3: {
        if (savestate_pending()) {
            sc_cancel("user savestate during record");
            break;
        }
        // With a snapshot at boundary 900, the first finished frame gives index 0 and, for a span
        // of 32, the last gives 31.
        const uint32_t idx = before - s_snap_boundary;
        if (idx < s_span) {
            ScBoundary& b = s_rec[idx];
            std::memcpy(b.rows, s_staged, sizeof b.rows);
            sc_capture_digests(&b);
        }
        std::memset(s_staged, 0, sizeof s_staged);
        // Recording is complete. With s_prime at 0 the warm-ups are skipped and the first reload
        // already counts as pass 1.
        if (idx + 1 >= s_span) {
            s_pass = 0;
            s_prime_left = s_prime;
            s_warming = s_prime != 0;
            arm_reload();
        }
        break;
    }
    case 4:
        if (s_boundary > s_arm_deadline) sc_cancel("no BB-edge load opportunity");
        break;
    case 5:
        if (savestate_pending()) {
            sc_cancel("user savestate during replay");
            break;
        }
        replay_frame();
        break;
    default:
        break;
    }
}

// Offers a block edge at which the machine state can be saved. In phase 2 each call is another
// attempt until one candidate pc is accepted.
extern "C" void psx_selfcheck_poll(CPUState* cpu, uint32_t resume_pc) {
    if ((s_phase != 2 && s_phase != 4) || !cpu || psx_netplay_active()) return;
    if (s_phase == 2) {
        take_snapshot(cpu, resume_pc);
    } else if (s_phase == 4 && !s_load_after_present) {
        sc_do_load(cpu, "poll");
    }
}

// Carries out the reload that arm_reload requested. It has no CPU argument and uses the pointer
// given to psx_selfcheck_init.
extern "C" void psx_selfcheck_flush_load(void) {
    if (s_phase != 4 || !s_load_after_present || psx_netplay_active()) return;
    sc_do_load(s_cpu, "present");
}

// Settings, counters and recorded frames are left as they are.
extern "C" void psx_selfcheck_reset_for_tests(void) {
    free_blob();
    s_phase = 0;
    s_cpu = nullptr;
    s_load_after_present = s_warming = 0;
    s_pass = 0;
    s_load_freeze = 0;
}
