// Debug commands: the freeze check, CD-ROM sector timing, the core's small
// rings, the cycle watch, the PC probes and the MDEC and movie state.
#include "debug_commands.h"
#include "debug_commands_freeze.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/cdrom/cdrom.h"
#include "debug_reply_buf.h"
#include "debug_ring.h"
#include "brevian/mdec/mdec.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"

using diag::ReplyBuf;
using diag::req_clamp;
using diag::req_hex;
using diag::req_num64;

namespace {

// The position in this array is the kind number an MDEC event carries, so kind 5 prints as
// decode_done. A name put in the middle would relabel every kind after it.
const char* const kMdecKinds[] = {"unknown",      "reset",        "ctrl_write",    "cmd_begin",
                                  "cmd_done",     "decode_done",  "dma_in_start",  "dma_in_end",
                                  "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};

// Kinds from 12 up have no name and fall back to "unknown", so a bad kind number cannot read past
// the array.
const char* mdec_kind_name(uint32_t k) { return k < sizeof kMdecKinds / sizeof kMdecKinds[0] ? kMdecKinds[k] : "unknown"; }

// Pieces of a multi-piece list: a separating "," before every object but
// the first.
struct Pieces {
    // Counts the comma() calls so far, so each JSON array needs a Pieces of its own.
    int n = 0;
    void comma() {
        // The post-increment tests the old count: the first call sees 0 and sends nothing, later
        // calls send the separator. Call it only once an object is certain to follow, or the array
        // gets a stray comma.
        if (n++) debug_server_send_line(",");
    }
};

// The freeze check's histogram of recently entered functions.
struct HistPair {
    uint32_t func, count;
};

}  // namespace

// ---- CD-ROM sector timing ----

void handle_cdrom_timing_dump(int id, const char* json) {
    // The tail is cut before the LBA filter runs, so a filtered request looks through the newest
    // tail records and can return far fewer than that.
    const int tail = req_clamp(json_get_int(json, "tail", 1024), 1, 4096);
    // A negative bound leaves that side open. Both bounds are inclusive, so lba_lo equal to lba_hi
    // picks a single sector.
    const int lba_lo = json_get_int(json, "lba_lo", -1), lba_hi = json_get_int(json, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    // This reply goes out in pieces as it is made: the head here, one send per record, then the
    // closing brackets. It therefore needs no buffer sized in advance.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    Pieces p;
    // Taking the smaller value keeps total - n from wrapping below zero. With total 5000 and tail
    // 1024 the loop runs from 3976 to 4999; with total 10 it runs from 0 to 9.
    const uint64_t n = (uint64_t)tail < total ? (uint64_t)tail : total;
    for (uint64_t k = total - n; k < total; k++) {
        CdTimingPub r;
        // A record that can't be fetched is skipped before the comma is sent, as are filtered
        // ones, which keeps the list well formed.
        if (!cdrom_timing_record(k, &r)) continue;
        if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
        p.comma();
        // The low six bits of flags become separate keys, from bit 0 (data) to bit 5 (intc_seen).
        // A value of 0x13 gives data, dma and irq_armed as 1 and the other three as 0.
        debug_server_send_fmt("{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,"
                              "\"intc\":%llu,\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,"
                              "\"intc_seen\":%u}",
                              (unsigned long long)r.seq, (int)r.lba, r.frame, (unsigned long long)r.due_cycle,
                              (unsigned long long)r.buffer_cycle, (unsigned long long)r.irq_arm_cycle,
                              (unsigned long long)r.intc_cycle, r.flags & 1u, (r.flags >> 1) & 1u, (r.flags >> 2) & 1u,
                              (r.flags >> 3) & 1u, (r.flags >> 4) & 1u, (r.flags >> 5) & 1u);
    }
    debug_server_send_line("]}");
}

// ---- freeze check ----

void handle_freeze_check(int id, const char* json) {
    // The window bounds how many function entries the histogram walks, and with it the time this
    // command takes.
    const int window = req_clamp(json_get_int(json, "window", 256), 1, 65536);
    ReplyBuf out;
    if (!out.alloc_or_oom(id, 8192)) return;
    uint64_t total_checks = 0, cooldown = 0, exc_entries = 0, reentry = 0;
    uint32_t dispatch_count = 0;
    int in_exc = 0;
    psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &exc_entries, &reentry);
    int sio_pending = 0, sio_countdown = 0, sio_card = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    sio_get_freeze_diag(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);
    const SioIrqEntry* irq_buf = nullptr;
    int irq_idx = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&irq_buf, &irq_idx);

    // Histogram over the newest function entries, oldest first.
    HistPair hist[16];
    int pairs = 0;
    uint32_t fmin = 0, fmax = 0;
    uint64_t w = 0;
    // Read once, so the span, the check of each slot and the printed fn_entry_total all work from
    // the same total.
    const uint64_t fn_total = s_fn_entry_seq;
    // With no ring allocated or nothing recorded, the minimum, maximum and recent_total stay 0 and
    // hist is an empty array.
    if (s_fn_entry && fn_total) {
        const RingSpan span = ring_tail(fn_total, PSX_FN_ENTRY_RING_SIZE, (uint64_t)window);
        // Counts the span before unreadable slots are skipped, so recent_total can be larger than
        // the number of entries examined.
        w = span.count();
        bool first = true;
        for (uint64_t k = span.from; k < span.to; k++) {
            const FnEntryEntry* r = ring_record(s_fn_entry, PSX_FN_ENTRY_RING_SIZE, fn_total, k);
            if (!r) continue;
            const uint32_t f = r->func_addr;
            // fmin starts at 0, which no address is below, so the first record has to set both
            // ends without a comparison.
            if (first || f < fmin) fmin = f;
            if (first || f > fmax) fmax = f;
            first = false;
            int i = 0;
            while (i < pairs && hist[i].func != f) i++;
            if (i < pairs) {
                hist[i].count++;
            } else if (pairs < 16) {
                hist[pairs++] = HistPair{f, 1};
            } else {
                // The table is full, so look for the smallest count; among equals the lowest index
                // wins.
                int lo = 0;
                for (int j = 1; j < 16; j++)
                    if (hist[j].count < hist[lo].count) lo = j;
                // Only a function seen once gives up its slot. When all 16 have counts of 2 or
                // more, the newcomer is dropped, and an evicted function that returns starts again
                // at 1. The counts are thus exact only while the window holds no more than 16
                // functions.
                if (hist[lo].count == 1) hist[lo] = HistPair{f, 1};
            }
        }
    }
    // Largest count first, equal counts keeping their order.
    for (int i = 1; i < pairs; i++) {
        // Insertion sort, cheap for at most 16 pairs. Counts 3, 5, 5 become 5, 5, 3: each five
        // moves past the 3, and the second stops behind the first because the test is strict.
        const HistPair v = hist[i];
        int j = i;
        while (j > 0 && hist[j - 1].count < v.count) {
            hist[j] = hist[j - 1];
            j--;
        }
        hist[j] = v;
    }

    // The reply is one flat JSON object built in groups. Each group up to the histogram ends in a
    // comma, so a group can be added or moved between them but not placed after the array without
    // changing the separators.
    out.add("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
            "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
            "\"exception_reentry_blocks\":%llu,",
            id, g_debug_current_func_addr, g_debug_last_store_pc, (unsigned long long)total_checks, dispatch_count,
            in_exc, (unsigned long long)cooldown, (unsigned long long)exc_entries, (unsigned long long)reentry);
    out.add("\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\","
            "\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
            sio_pending, sio_countdown, sio_stat, sio_ctrl, sio_card, g_i_stat, g_i_mask);
    out.add("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
            "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\",",
            g_async_rfe_resume_pc, g_dirty_safe_resume_pc, (unsigned long long)g_async_rfe_set_count,
            (unsigned long long)g_async_rfe_fire_count, (unsigned long long)g_sentinel_reach_dirty,
            (unsigned long long)g_sentinel_reach_traps, g_sentinel_reach_async);
    out.add("\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,",
            (unsigned long long)g_dirty_ram_blocks_run, (unsigned long long)g_dirty_ram_insns_run,
            (unsigned long long)g_dirty_ram_aborts, (unsigned long long)g_dirty_ram_guard_yields);
    out.add("\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
            "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
            "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%llu,",
            (unsigned long long)g_slice_fired, (unsigned long long)g_slice_irq_taken, g_slice_last_block,
            g_slice_last_first_pc, g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat,
            g_slice_last_imask, g_slice_last_sr, (unsigned long long)g_slice_entry_deliverable);
    // The debug server has no pause of its own: paused, step_count, run_to
    // and client_connected stay 0.
    out.add("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,"
            "\"mc_read_done\":%u,\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,"
            "\"step_count\":0,\"run_to\":0,\"client_connected\":0,",
            (unsigned long long)fn_total, sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
            sio_get_mc_read_done(), sio_get_tx_writes(), (unsigned long long)psx_get_cycle_count(),
            (unsigned long long)s_frame_count);
    // window is the clamped request, recent_total what was there to walk: with 40 entries
    // recorded, a window of 256 reports 256 and 40.
    out.add("\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%llu,", window,
            fmin, fmax, (unsigned long long)w);
    out.add("\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
            "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",",
            (unsigned long long)g_pczero_count, g_pczero_addr, g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe,
            g_pczero_dirty_safe);
    out.add("\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
            "\"hist\":[",
            (unsigned long long)g_nestgate_depth, (unsigned long long)g_nestgate_rfepend,
            (unsigned long long)g_nestgate_escreason, (unsigned long long)g_nestgate_iec);
    // Stopping beyond 8127 keeps at least 65 of the 8192 bytes free. A pair takes at most 36
    // characters here, as a count can't exceed 65536, so the last pair and the closing brackets
    // still fit.
    for (int i = 0; i < pairs && out.len() <= 8127; i++)
        out.add("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", hist[i].func, hist[i].count);
    out.add("]}");
    out.send();
}

// ---- the core's small rings ----

void handle_d44_ring(int id, const char*) {
    ReplyBuf out;
    if (!out.alloc_or_oom(id, 8192)) return;
    // A single reading of the sequence number, used for the header, the span and the check of each
    // slot.
    const uint64_t total = g_d44_seq;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    const RingSpan span = ring_tail(total, PSX_D44_RING_SIZE, PSX_D44_RING_SIZE);
    int n = 0;
    // The limit leaves about 256 bytes, more than one record and the closing brackets need. The
    // walk runs oldest first, so when the reply fills up it is the newest records that are left
    // out.
    for (uint64_t k = span.from; k < span.to && out.len() < 7936; k++) {
        const D44Entry* e = ring_record(g_d44_ring, PSX_D44_RING_SIZE, total, k);
        // Skipped slots don't advance n, so the first record written is the one without a leading
        // comma.
        if (!e) continue;
        out.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                n++ ? "," : "", (unsigned long long)e->seq, e->frame, e->old, e->val, e->store_pc, (int)e->dma_depth,
                (int)e->dma_ch, e->dma_madr, e->dma_bcr);
    }
    out.add("]}");
    out.send();
}

void handle_irqctx_ring(int id, const char* json) {
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    // The count picks the newest records first and the frame range then filters them. To find an
    // older frame, a client has to raise count as well.
    const int count = req_clamp(json_get_int(json, "count", 128), 1, PSX_IRQCTX_RING_SIZE);
    const uint64_t total = g_irqctx_seq;
    const RingSpan span = ring_tail(total, PSX_IRQCTX_RING_SIZE, (uint64_t)count);
    // Sizes the reply from the records in the span, before the frame filter, which can only lower
    // the number written.
    const size_t n = (size_t)span.count();
    ReplyBuf out;
    if (!out.alloc_or_oom(id, n * 410 + 512)) return;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (unsigned long long)total);
    int emitted = 0;
    // Each record is formatted here first, because its exact length must be known before deciding
    // whether it goes into the reply.
    char rec[1024];
    for (uint64_t k = span.from; k < span.to && out.len() < n * 410; k++) {
        const IrqCtxEntry* e = ring_record(g_irqctx_ring, PSX_IRQCTX_RING_SIZE, total, k);
        if (!e) continue;
        if (!diag::frame_in(e->frame, flo, fhi)) continue;
        // The separator depends on emitted and not on k, since records dropped by the filter or an
        // empty slot must not leave a comma behind.
        const int len = std::snprintf(
            rec, sizeof rec,
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
            "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
            "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
            "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
            "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u}",
            emitted ? "," : "", (unsigned long long)e->seq, (unsigned long long)e->cycle, e->frame, e->is_vblank, e->d44,
            e->cdrom_active, (int)e->dma_depth, e->sr, e->istat, e->imask, e->take_pc, e->real_epc, e->exit_pc,
            e->exit_reason, e->same_thread, e->restored, e->v0_exit, e->v0_saved, e->v1_exit, e->v1_saved, e->ra_exit,
            e->ra_saved, e->redirects, e->entry_sp, e->pump_site);
        // A record only goes in whole, with room left for the closing keys.
        if (!out.fits((size_t)len, 64)) break;
        out.add_raw(rec, (size_t)len);
        emitted++;
    }
    // Tells the client how many records passed the filter and fitted, which total does not show.
    // These closing keys use the room held back in the loop.
    out.add("],\"emitted\":%d}", emitted);
    out.send();
}

namespace {

// Sends the tail of a ring: the last "count" records (default 64, at least
// 1) of the total written to a ring of cap, in a reply with room for per
// bytes a record, headed by the records' arming note. row(out, k, sep)
// writes record k after sep and returns false for a slot that holds no
// record k; rows stop once the reply reaches per bytes a record plus slack.
template <class Row>
void send_ring_tail(int id, const char* json, uint64_t total, uint64_t cap, size_t per, size_t slack, Row row) {
    // The lower limit matters because count is cast to an unsigned 64-bit value below, where -1
    // would turn into an enormous request.
    int count = json_get_int(json, "count", 64);
    if (count < 1) count = 1;
    const RingSpan span = ring_tail(total, cap, (uint64_t)count);
    // The buffer is sized from the span and not from the requested count, so a huge count on a
    // nearly empty ring allocates little.
    const size_t n = (size_t)span.count();
    ReplyBuf out;
    if (!out.alloc_or_oom(id, n * per + 256)) return;
    // The arming note is pasted in right after a comma and right before the next key, so it must
    // be empty or end in a comma itself.
    out.add("{\"id\":%d,\"ok\":true,%s\"total\":%llu,\"entries\":[", id, debug_server_records_arm_note(),
            (unsigned long long)total);
    int emitted = 0;
    // The limit counts the header too, and slack makes up for it when per is small. For 64
    // dispatch records the buffer is 64 * 130 + 256 = 8576 bytes and rows stop at 8376, leaving
    // 200 for the last row and the brackets. A slack near 256 would use up that room.
    for (uint64_t k = span.from; k < span.to && out.len() < n * per + slack; k++)
        if (row(out, k, emitted ? "," : "")) emitted++;
    out.add("]}");
    out.send();
}

}  // namespace

void handle_sp_ring(int id, const char* json) {
    // Captured by the row function below, so the slots are checked against the same total that set
    // the span.
    const uint64_t total = g_spdom_seq;
    send_ring_tail(id, json, total, PSX_SPDOM_RING_SIZE, 200, 0, [total](ReplyBuf& out, uint64_t k, const char* sep) {
        const SpDomainEntry* e = ring_record(g_spdom_ring, PSX_SPDOM_RING_SIZE, total, k);
        // Returning false leaves the emitted count alone, so the next row gets the same separator.
        if (!e) return false;
        out.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
                "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
                sep, (unsigned long long)e->seq, (unsigned long long)e->cycle, e->frame, e->prev_sp, e->new_sp,
                e->target, e->ra, e->tcb);
        return true;
    });
}

// The dispatch tail carries no numbers: record k is slot k mod 128.
void handle_disp_ring(int id, const char* json) {
    const auto row = [](ReplyBuf& out, uint64_t k, const char* sep) {
        // With no stored number to compare, a slot can't be checked against k. The row relies on
        // the span alone and prints k itself as seq.
        const DispTailEntry& e = g_disp_tail[k % PSX_DISP_TAIL_SIZE];
        out.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}", sep,
                (unsigned long long)k, (unsigned long long)e.cycle, e.target, e.ra, e.sp);
        // Always true, so every k in the span yields a row until the size limit stops the loop.
        return true;
    };
    send_ring_tail(id, json, g_disp_tail_seq, PSX_DISP_TAIL_SIZE, 130, 56, row);
}

// ---- cycle watch ----

void handle_cyc_watch(int id, const char* json) {
    uint32_t anchor;
    // On a missing pc the handler leaves before arming, so a watch already set stays as it was.
    if (!diag::req_hex_arg(id, json, "pc", "cyc_watch requires pc", &anchor)) return;
    // Keeps the number of hits asked for within the slots of the watch ring.
    const int n = req_clamp(json_get_int(json, "n", 16), 1, PSX_CYC_WATCH_RING_SIZE);
    // Without an end the value is 0. The replies report region as 1 only when the physical end
    // address is nonzero.
    const uint32_t end = diag::req_hex_or(json, "end", 0, false);
    cyc_watch_arm(anchor, end, (uint32_t)n);
    // Prints the watch's own variables after arming, not the request's values, so the client sees
    // what was really stored, including the physical forms of both addresses.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_max_hits);
}

void handle_cyc_watch_dump(int id, const char*) {
    // Read once, so the hits in the header agree with the number of entries listed after it.
    const uint32_t hits = s_cyc_watch_hits;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                          "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                          id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                          s_cyc_watch_end_phys, s_cyc_watch_end_phys != 0, s_cyc_watch_armed ? 1 : 0,
                          s_cyc_watch_max_hits, hits);
    Pieces p;
    // The hit counter isn't assumed to stay within the ring, so the smaller value bounds the slots
    // read below.
    const uint32_t n = hits < PSX_CYC_WATCH_RING_SIZE ? hits : PSX_CYC_WATCH_RING_SIZE;
    for (uint32_t i = 0; i < n; i++) {
        // Entries come out in slot order from 0; hit_index is what tells the client which hit each
        // one was.
        const CycWatchEntry& e = s_cyc_watch_ring[i];
        p.comma();
        debug_server_send_fmt("{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", e.hit_index, e.pc,
                              (unsigned long long)e.psx_cycle_count);
    }
    debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) { reply_ok_after(id, cyc_watch_clear); }

// ---- PC probes ----

namespace {
// Shared by arm and clear. It disarms first and then wipes the slots and samples, but leaves
// s_pc_probe_sample_max alone: a clear keeps the old limit in the next dump, and arm sets a new
// one.
void pc_probe_empty() {
    s_pc_probe_armed = 0;
    s_pc_probe_n = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    s_pc_probe_sample_n = 0;
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
}
}  // namespace

void handle_pc_probe_arm(int id, const char* json) {
    const int n = req_clamp(json_get_int(json, "n", 32), 1, PSX_PC_PROBE_SAMPLES);
    // Every arm request starts from an empty list, so PCs don't pile up across calls. This comes
    // before the arguments are checked, so a request that fails still leaves the probes disarmed
    // and the earlier samples gone.
    pc_probe_empty();
    s_pc_probe_sample_max = n;
    // INT_MIN stands for a missing key. Missing and 0 both add no preset, and the reply shows 0
    // for either.
    const int intro = json_get_int(json, "qov_intro", INT_MIN);
    if (intro != INT_MIN && intro != 0) pc_probe_add_preset(intro);
    char pcs[512];
    // Runs after the preset without emptying the table, so one request can combine a preset with
    // its own list.
    if (json_get_str(json, "pcs", pcs, sizeof pcs)) pc_probe_parse_list(pcs);
    // Tests the resulting count instead of the arguments, which also catches a list or preset that
    // added nothing.
    if (s_pc_probe_n == 0) {
        send_err(id, "pc_probe_arm needs pcs=... and/or qov_intro=1..5");
        return;
    }
    // Set last, once the limit and the slots are complete, so the probes don't go live on a
    // half-filled table.
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"qov_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, intro == INT_MIN ? 0 : intro);
}

void handle_pc_probe_dump(int id, const char*) {
    // Both counts are bounded before they index the arrays, and the header reports the bounded
    // values so they match the lists that follow.
    const int np = s_pc_probe_n < PSX_PC_PROBE_SLOTS ? s_pc_probe_n : PSX_PC_PROBE_SLOTS;
    // A negative sample count becomes 0 and one above the array size becomes the array size;
    // anything between is used as it is.
    const int ns = s_pc_probe_sample_n < 0                       ? 0
                   : s_pc_probe_sample_n > PSX_PC_PROBE_SAMPLES ? PSX_PC_PROBE_SAMPLES
                                                                 : s_pc_probe_sample_n;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":%d,"
                          "\"slots\":[",
                          id, s_pc_probe_armed, np, s_pc_probe_sample_max, ns);
    Pieces slots;
    for (int i = 0; i < np; i++) {
        const PcProbeSlot& s = s_pc_probe[i];
        slots.comma();
        debug_server_send_fmt("{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                              "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\","
                              "\"last_depth\":\"0x%08X\",\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\","
                              "\"last_frame\":%u}",
                              s.pc, (unsigned long long)s.count, s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
                              s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    // Ends the first array and opens the second in one piece. The samples then use a fresh Pieces,
    // as reusing the first would put a comma before the first sample.
    debug_server_send_line("],\"samples\":[");
    Pieces samples;
    for (int i = 0; i < ns; i++) {
        const PcProbeSample& s = s_pc_probe_samples[i];
        samples.comma();
        debug_server_send_fmt("{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                              "\"mode\":\"0x%08X\",\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
                              s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) { reply_ok_after(id, pc_probe_empty); }

// ---- MDEC and movies ----

void handle_mdec_state(int id, const char*) {
    MDECDebugState s;
    // Zeroed first, so a field the call doesn't fill reads as 0 and not as stack contents.
    std::memset(&s, 0, sizeof s);
    mdec_debug_get_state(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,\"output_size\":%u,"
        "\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,\"busy\":%u,\"input_full\":%u,"
        "\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\",\"decode_macroblocks\":%u,"
        "\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,\"decode_input_end\":%u,"
        "\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,\"trace_total\":%llu}",
        id, s.command, s.expected_halfwords, s.input_count, s.output_size, s.output_pos, s.output_depth,
        s.output_signed, s.output_bit15, s.busy, s.input_full, s.enable_dma_in, s.enable_dma_out, s.last_status,
        s.decode_macroblocks, s.decode_blocks, s.decode_stop_reason, s.decode_input_pos, s.decode_input_end,
        s.dma_in_words, s.dma_out_words, s.dma_read_underflows, (unsigned long long)mdec_debug_get_event_total());
}

void handle_mdec_trace(int id, const char* json) {
    const uint64_t total = mdec_debug_get_event_total();
    // The lowest sequence number the trace can still hold; the reply gives it so a client can tell
    // when events it wanted have been overwritten.
    const uint64_t oldest = ring_oldest(total, MDEC_TRACE_CAP);
    // By default the last 256 events. The test avoids wrapping: total 1000 gives 744, total 100
    // gives 0.
    uint64_t lo = total >= 256 ? total - 256 : 0, hi = total;
    req_num64(json, "seq_lo", &lo);
    req_num64(json, "seq_hi", &hi);
    // Limits the range to what exists: with total 1000 and oldest 500, a request for 10 to 5000
    // becomes 500 to 1000. The reply shows the limited values.
    if (hi > total) hi = total;
    if (lo < oldest) lo = oldest;
    const int count = req_clamp(json_get_int(json, "count", 256), 1, (int)MDEC_TRACE_CAP);
    // The events are copied out before any formatting. This handler owns the block and has to free
    // it on each path from here on.
    MDECDebugEvent* ev = (MDECDebugEvent*)std::calloc((size_t)count, sizeof(MDECDebugEvent));
    if (!ev) {
        send_err(id, "oom");
        return;
    }
    // A range that is empty or reversed after limiting, such as seq_lo 900 with total 800, skips
    // the copy and still gets a valid reply with no entries.
    const uint32_t n = lo < hi ? mdec_debug_copy_events(lo, hi, ev, (uint32_t)count) : 0;
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)n * 384 + 256)) {
        std::free(ev);
        return;
    }
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
            (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo, (unsigned long long)hi);
    uint32_t emitted = 0;
    // Stopping 128 bytes short of n * 384, with 256 more allocated, leaves at least 384 bytes for
    // the last event and the closing keys; an event takes at most about 320.
    for (uint32_t i = 0; i < n && out.len() + 128 < (size_t)n * 384; i++) {
        const MDECDebugEvent& e = ev[i];
        out.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,\"macroblocks\":%u,"
                "\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                emitted ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value, e.command,
                e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
                e.stop_reason, e.underruns);
        emitted++;
    }
    out.add("],\"emitted\":%u}", emitted);
    // The reply already holds the formatted text, so the events can go before it is sent.
    std::free(ev);
    out.send();
}

size_t fmv_path_escape(char* out, size_t cap, const char* path) {
    static const char kHex[] = "0123456789ABCDEF";
    // The longest text allowed, without the terminator. A cap of 0 gives 0, so nothing is written
    // to out at all.
    const size_t max = cap ? (cap - 1 < 1023 ? cap - 1 : 1023) : 0;
    size_t n = 0;
    // Read as unsigned, because where char is signed a UTF-8 byte of 0x80 or more would be
    // negative and pass for a control character.
    for (const unsigned char* p = (const unsigned char*)path; *p; p++) {
        const unsigned char c = *p;
        if (c < 0x20) {
            // The whole escape must fit before its first byte is written, so the text never ends
            // in half of one. With max 1023 and n 1018, 1018 + 6 is too long and the text ends
            // there, even if the next character alone would fit.
            if (n + 6 > max) break;
            out[n++] = '\\';
            out[n++] = 'u';
            out[n++] = '0';
            out[n++] = '0';
            out[n++] = kHex[c >> 4];
            out[n++] = kHex[c & 15];
        } else if (c == '"' || c == '\\') {
            if (n + 2 > max) break;
            out[n++] = '\\';
            out[n++] = (char)c;
        } else {
            if (n + 1 > max) break;
            out[n++] = (char)c;
        }
    }
    // n never passes max, which is at most cap - 1, so the terminator has its place.
    if (cap) out[n] = 0;
    return n;
}

void handle_fmv_state(int id, const char*) {
    // These defaults are what the client sees when the host installed no fmv_config hook:
    // auto_skip_fmv is then -1, which sets it apart from a plain 0 or 1.
    int auto_skip = -1, no_xa_hold = 0;
    uint32_t table = 0, movie = 0;
    const char* path = nullptr;
    if (g_diag_host_services.fmv_config)
        g_diag_host_services.fmv_config(&auto_skip, &table, &movie, &no_xa_hold, &path);
    // Matches the escape's own limit of 1,023 characters plus the terminator, so only that limit
    // can shorten the path.
    char esc[1024];
    // The path goes inside a JSON string, where a raw backslash or quote would break the reply. A
    // null path is shown as the text (null).
    fmv_path_escape(esc, sizeof esc, path ? path : "(null)");
    MDECDebugState s;
    std::memset(&s, 0, sizeof s);
    mdec_debug_get_state(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
                          "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                          "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                          "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                          id, esc, auto_skip, no_xa_hold, table, movie, mdec_get_decode_count(), s.decode_macroblocks,
                          s.dma_out_words, cdrom_xa_stream_active(), (unsigned long long)cdrom_get_dataready_fires(),
                          (unsigned long long)g_cdrom_deliver_count, sio_get_pad_buttons());
}

void handle_mdec_trace_clear(int id, const char*) { reply_ok_after(id, mdec_debug_clear); }
