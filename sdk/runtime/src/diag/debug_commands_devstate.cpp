// Debug commands: device state snapshots and history rings (vertical blank,
// next device event, CD-ROM controller, DMA controller, SPU, audio taps).
#include <sys/resource.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/spu/audio_trace.h"
#include "brevian/cdrom/cdrom.h"
#include "debug_commands.h"
#include "debug_reply_buf.h"
#include "debug_text.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/sio/sio.h"
#include "brevian/core/psx_timers.h"
#include "brevian/spu/spu.h"

using psx::append_format;
using diag::frame_in;
using diag::req_clamp;

namespace {

// Writes two lowercase digits per byte, high nibble first and with no separator: the bytes 0x3F
// 0x0A become "3f0a". n is taken as given, so the caller has to keep it within the buffer. An n of
// zero adds nothing.
void append_hex(std::string& out, const uint8_t* b, size_t n) {
    static const char d[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out += d[b[i] >> 4];
        out += d[b[i] & 15];
    }
}


// The history stores the kind as a letter. A value other than C or Q still gets a printable name,
// so the row stays valid JSON.
const char* cmd_kind_name(uint8_t k) { return k == 'C' ? "exec" : k == 'Q' ? "queued" : "unknown"; }
}  // namespace

// Sends the counters as they stand and divides nothing by time. A rate takes two requests: the
// difference of the counts over the time or frames between the replies.
void handle_vblank_rate(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
        "\"doff_max\":%d,\"doff_cnt\":%u}",
        id, (unsigned long long)g_vblank_raise_count, (unsigned long long)g_vblank_deliver_count,
        (unsigned long long)g_pollhack_vblank_count, g_doff_min_last, g_doff_max_last, g_doff_cnt_last);
}

// The kernel's page-fault counters: those of the emulation thread (the
// commands run on it, so these are the run loop's own) and of the whole
// process, with the vertical blanks raised so far to count frames by.
void handle_page_faults(int id, const char*) {
    rusage thread{}, process{};
    // Both calls have to succeed before anything is sent, so the client gets both pairs of
    // counters or an error, not zeros that look like measurements. RUSAGE_THREAD is a Linux
    // extension that counts for the calling thread, so the thread figures depend on where this
    // handler runs.
    if (getrusage(RUSAGE_THREAD, &thread) != 0 || getrusage(RUSAGE_SELF, &process) != 0) {
        send_err(id, "page-fault counters unavailable");
        return;
    }
    // The figures are running totals, so faults per frame come from two replies: 120 more faults
    // over 60 more vertical blanks make 2 per frame. The ru_ fields are long, hence %ld.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"vblanks\":%llu,\"thread_minflt\":%ld,\"thread_majflt\":%ld,"
        "\"process_minflt\":%ld,\"process_majflt\":%ld}",
        id, (unsigned long long)g_vblank_raise_count, thread.ru_minflt, thread.ru_majflt, process.ru_minflt,
        process.ru_majflt);
}

void handle_cycles_to_next_event(int id, const char*) {
    // The mask is read once, so the value printed is the same one the four device queries work
    // with. cycles_to_next_event takes no mask from here.
    const uint32_t mask = g_i_mask;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
        "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, g_i_stat, mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
        dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

void handle_cdrom_state(int id, const char*) {
    CDROMDebugState s{};
    // One call fills the local copy and the reply is built from that, not from device registers
    // read one by one. The i_stat printed at the end is the snapshot's own field too, not
    // g_i_stat.
    cdrom_debug_snapshot(&s);
    // The arguments follow the order of the placeholders, and the 64-bit counters are cast to
    // match %llu. A field added to the text needs its argument at the same position, or the values
    // behind it land under the wrong names.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":\"0x%02X\",\"stat\":\"0x%02X\",\"request\":"
        "\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,"
        "\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":%llu,"
        "\"read_hold_events\":%llu,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%d,"
        "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
        "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":"
        "\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.seq, s.has_disc, s.index_reg, s.stat_reg, s.request_reg, s.irq_enable, s.irq_flag,
        s.mode_reg, s.param_count, s.response_read, s.response_count, s.sector_available, s.sector_read_pos,
        s.sector_size, s.reading, s.read_min, s.read_sec, s.read_sect, s.read_cmd, s.read_delay,
        (unsigned long long)s.read_hold_cycles, (unsigned long long)s.read_hold_events,
        (unsigned long long)s.int1_pended, (unsigned long long)s.int1_lost, s.int1_pending_now,
        (unsigned long long)s.accel_consumer_waits, (unsigned long long)s.accel_consumer_wait_cycles,
        (unsigned long long)s.ring_starved, (unsigned long long)s.ring_dropped, s.filter_file, s.filter_channel,
        s.muted, s.seek_min, s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_pending, s.pending_delay,
        s.pending_phase, s.last_lba, s.last_size, s.last_frame, s.last_mode, s.last_have_raw, s.i_stat);
}

void handle_cdrom_sector_dump(int id, const char* json) {
    int offset = json_get_int(json, "offset", 0);
    // A negative offset reads from the start. There is no upper limit here: the copy call gets the
    // offset as it is, and its result says how many bytes came back.
    if (offset < 0) offset = 0;
    const int len = req_clamp(json_get_int(json, "len", 128), 1, 2340);
    // The buffer belongs to this handler and is released once its bytes are in the reply text. A
    // return added between the two points would have to free it as well.
    uint8_t* buf = (uint8_t*)std::malloc((size_t)len);
    if (!buf) {
        send_err(id, "oom");
        return;
    }
    CDROMSectorDebugState st{};
    // got is the byte count the copy reports, and the reply's len carries it instead of the length
    // asked for. A client should therefore go by len when it reads the hex text.
    const uint32_t got = cdrom_debug_copy_last_sector((uint32_t)offset, (uint32_t)len, buf, &st);
    std::string out;
    append_format(out,
            "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
            "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%u,\"hex\":\"",
            id, st.current_available, st.current_read_pos, st.current_size, st.last_lba, st.last_size, st.last_frame,
            st.last_mode, st.last_have_raw, offset, got);
    // The cap keeps the read inside the len bytes allocated even if got were larger. At the limit
    // of 2340 bytes the hex text is 4680 characters long.
    append_hex(out, buf, got > (uint32_t)len ? (size_t)len : got);
    out += "\"}";
    std::free(buf);
    debug_server_send_line(out.c_str());
}

// Sends the newest entries of a CD-ROM history ring first, back to the
// oldest one held: at most count entries that pass keep(e), each written by
// row(out, e) once the reply has room for `room` more bytes.
template <class Entry, class Keep, class Row>
void send_cdrom_history(int id, const Entry* ring, uint64_t total, int count, size_t room, Keep keep, Row row) {
    // total counts the entries written so far, so sequence numbers run from 0 to total - 1 and the
    // ring can hold just the last CDROM_HISTORY_RING of them. If the ring had 4 slots and total
    // were 10, oldest would be 6.
    const uint64_t oldest = total > CDROM_HISTORY_RING ? total - CDROM_HISTORY_RING : 0;
    // A size budget for the whole reply: room bytes for each requested row and 256 for the text
    // around them. 64 rows of 760 bytes give 48640 + 256 = 48896. Reserving it up front avoids
    // regrowing the string row by row.
    const size_t block = (size_t)count * room + 256;
    std::string out;
    out.reserve(block);
    append_format(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)oldest);
    int emitted = 0;
    // seq starts one past the newest entry and is lowered before use, so the unsigned value cannot
    // wrap below zero: with a total of 0 the loop does not run. A null ring gives an empty list as
    // well, and the reply is still sent.
    for (uint64_t seq = total; ring && seq > oldest && emitted < count;) {
        seq--;
        // The list ends early when the budget has no room for one more row. The client sees this
        // as an emitted value below the count it asked for.
        if (block - out.size() < room) break;
        const Entry& e = ring[seq % CDROM_HISTORY_RING];
        // A slot is used only if it still names the sequence number looked for; otherwise it holds
        // some other entry. Entries skipped here do not count towards count, so a filtered request
        // keeps searching back to the oldest one.
        if (e.seq != seq || !keep(e)) continue;
        // The comma depends on the rows written, not on seq, because skipped entries would
        // otherwise leave stray commas.
        if (emitted) out += ",";
        row(out, e);
        emitted++;
    }
    // The number of rows is known only after the walk, so it closes the reply instead of standing
    // beside total.
    append_format(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

// Newest first, back to the oldest entry held; lba (hexadecimal) filters.
void handle_cdrom_sector_history(int id, const char* json) {
    const int count = req_clamp(json_get_int(json, "count", 64), 1, (int)CDROM_HISTORY_RING);
    char lba_text[32];
    // A separate flag marks the filter as given, because 0 is a valid block to ask for and cannot
    // double as "no filter".
    const bool by_lba = json_get_str(json, "lba", lba_text, sizeof lba_text) != nullptr;
    // The text is hexadecimal while the reply prints lba in decimal: a request for "10" matches
    // the entries shown as 16. The cast to signed makes the value comparable with the entry's own
    // signed field.
    const int32_t want_lba = by_lba ? (int32_t)hex_to_u32(lba_text) : 0;
    const CDROMSectorHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    // 760 is the space set aside for one row, its hex bytes included. It has to grow with the
    // format or with the bytes kept per entry, since the helper checks the budget before a row is
    // written and not after.
    send_cdrom_history(
        id, ring, total, count, 760, [&](const CDROMSectorHistoryEntry& e) { return !by_lba || e.lba == want_lba; },
        [](std::string& out, const CDROMSectorHistoryEntry& e) {
            append_format(out,
                    "{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,\"raw_mode\":"
                    "\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
                    "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                    (unsigned long long)e.seq, e.lba, e.size, e.frame, e.mode, e.have_raw, e.raw_mode, e.xa_file,
                    e.xa_channel, e.xa_submode, e.xa_coding, e.data_delivered, e.xa_audio_delivered, e.skip_reason,
                    e.bytes_len);
            // bytes_len is printed as recorded, but the dump stops at the size of the entry's
            // array. The hex text can thus be shorter than bytes_len suggests.
            append_hex(out, e.bytes, e.bytes_len > sizeof e.bytes ? sizeof e.bytes : e.bytes_len);
            out += "\"}";
        });
}

void handle_cdrom_command_history(int id, const char* json) {
    const int count = req_clamp(json_get_int(json, "count", 128), 1, (int)CDROM_HISTORY_RING);
    // The default of -1 stands for a bound the request left out; frame_in gets both bounds for
    // each entry.
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    const CDROMCommandHistoryEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    // Entries outside the frame window are passed over without using up count, so the reply holds
    // the newest matches and not the matches among the newest count commands.
    send_cdrom_history(
        id, ring, total, count, 640, [&](const CDROMCommandHistoryEntry& e) { return frame_in(e.frame, flo, fhi); },
        [](std::string& out, const CDROMCommandHistoryEntry& e) {
            append_format(out,
                    "{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
                    "\"params\":[",
                    (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, cmd_kind_name(e.kind), e.cmd,
                    e.param_count);
            // params holds at most 16 values here, while param_count is printed unclipped. A
            // reader should take the length from the list.
            const unsigned np = e.param_count > 16 ? 16 : e.param_count;
            for (unsigned i = 0; i < np; i++) append_format(out, "%s\"0x%02X\"", i ? "," : "", e.params[i]);
            append_format(out,
                    "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                    "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                    "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
                    "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                    e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_min, e.seek_sec, e.seek_sect,
                    e.read_min, e.read_sec, e.read_sect, e.read_cmd, e.reading, e.pending_cmd, e.pending_pending,
                    e.queued_cmd, e.queued_pending, e.func, e.pc, e.i_stat);
        });
}

void handle_dma_state(int id, const char*) {
    DMADebugState s{};
    // The registers and the ordered-list statistics come from two separate calls, each into a
    // zeroed struct, so a field left alone by its call prints as 0.
    dma_debug_get_state(&s);
    DMAGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    std::string out;
    out.reserve(4096);
    append_format(out, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
    // The channel list stops once 3904 of the 4096 reserved bytes are used, which leaves 192 for
    // the next piece before the string has to grow.
    for (int ch = 0; ch < DMA_CHANNELS && out.size() < 3904; ch++) {
        const DMAChannelDebugState& c = s.ch[ch];
        append_format(out,
                "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                "\"remaining_words\":%u,\"cycles_accum\":%u}",
                ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum);
    }
    append_format(out,
            "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,\"nodes_last\":%u,"
            "\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,\"cycles_max\":%llu,\"active\":%u},"
            "\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,\"initiator_pc\":"
            "\"0x%08X\"},\"gpu_ot_cancels\":[",
            (unsigned long long)ot.starts, (unsigned long long)ot.starts_dropped, (unsigned long long)ot.completes,
            (unsigned long long)ot.cancels, ot.nodes_last, ot.nodes_max, ot.words_last, ot.words_max,
            (unsigned long long)ot.cycles_last, (unsigned long long)ot.cycles_max, ot.active,
            (unsigned long long)ot.chcr_reads_total, (unsigned long long)ot.chcr_reads_in_walk, ot.cancel_ring_count,
            ot.initiator_pc);
    const uint32_t n = ot.cancel_ring_count;
    // cancel_ring_count keeps counting past the ring's 8 slots, so the loop starts at the oldest
    // cancel still held. With n = 11 it runs k from 3 to 10 and reads slots 3 to 7, then 0 to 2,
    // which is oldest first. With n up to 8 it starts at 0.
    for (uint32_t k = n > 8 ? n - 8 : 0; k < n; k++) {
        const DMAGpuOtCancel& c = ot.cancel_ring[k % 8];
        // The comma test compares k with the loop's first value and not with 0, because k starts
        // above 0 once more than 8 cancels were counted.
        append_format(out, "%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
                k == (n > 8 ? n - 8 : 0) ? "" : ",", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Oldest first from the oldest transfer held, or with newest from the last
// count transfers.
void handle_dma_cdrom_history(int id, const char* json) {
    const int count = req_clamp(json_get_int(json, "count", 256), 1, (int)DMA_CDROM_HISTORY_SIZE);
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    const int newest = json_get_int(json, "newest", 0);
    uint64_t total = 0;
    const DMACDROMHistoryEntry* ring = dma_debug_get_cdrom_history(&total);
    const uint64_t oldest = total > DMA_CDROM_HISTORY_SIZE ? total - DMA_CDROM_HISTORY_SIZE : 0;
    uint64_t from = oldest;
    // The first test keeps the unsigned subtraction from wrapping, the second keeps the start
    // inside the ring. With 1000 transfers and a count of 10 the walk starts at 990. Because it
    // then runs forward, a frame filter picks among these last 10 and does not reach further back.
    if (newest && total > (uint64_t)count && total - (uint64_t)count > oldest) from = total - (uint64_t)count;
    // 1152 bytes per row plus 256 for the surrounding text; the default of 256 rows reserves
    // 295168 bytes.
    const size_t block = (size_t)count * 1152 + 256;
    std::string out;
    out.reserve(block);
    append_format(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = from; ring && seq < total && emitted < count; seq++) {
        // Stops while a full row's allowance is still free. count is at least 1, so block is at
        // least 1408 and the subtraction cannot wrap.
        if (out.size() >= block - 1152) break;
        const DMACDROMHistoryEntry& e = ring[seq % DMA_CDROM_HISTORY_SIZE];
        // Skips a slot that holds a different transfer. The window is tested against the starting
        // frame alone, so a transfer that began before the window and ended inside it is not
        // matched.
        if (e.seq != seq || !frame_in(e.frame_start, flo, fhi)) continue;
        append_format(out,
                "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":"
                "\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":"
                "\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\","
                "\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,"
                "\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\","
                "\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,\"first_words\":[",
                emitted ? "," : "", (unsigned long long)e.seq, e.frame_start, e.frame_end, e.start_addr, e.final_addr,
                e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.i_stat_start,
                e.i_stat_end, e.func, e.pc, e.lba, e.sector_size, e.sector_read_pos_start, e.sector_read_pos_end, e.mode,
                e.sector_available_start, e.sector_available_end, e.completed);
        // Both word lists are clipped to 16 entries, whatever counts the entry carries. A count of
        // 0 gives an empty list.
        const unsigned nf = e.first_count > 16 ? 16 : e.first_count, nl = e.last_count > 16 ? 16 : e.last_count;
        for (unsigned i = 0; i < nf; i++) append_format(out, "%s\"0x%08X\"", i ? "," : "", e.first_words[i]);
        out += "],\"last_words\":[";
        for (unsigned i = 0; i < nl; i++) append_format(out, "%s\"0x%08X\"", i ? "," : "", e.last_words[i]);
        out += "]}";
        emitted++;
    }
    append_format(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

void handle_spu_status(int id, const char*) {
    SpuDebugInfo d{};
    // The reply merges two sources: d supplies volumes, frame counts and the CD queue figures, g
    // the voice masks, reverb, noise and sweep state. Both are read before any text is built.
    spu_debug_info(&d);
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // The masks cut each value to the width its hex field shows: 24 bits for one bit per voice, 20
    // bits for sound RAM addresses, 12 bits for the capture position. Without them a stray high
    // bit would widen the field.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,\"cd_l\":%d,"
        "\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,\"last_peak\":%d,\"peak\":%d,"
        "\"cd_frames\":%u,\"cd_push_frames\":%llu,\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu,\"pmon\":"
        "\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"irq_flag\":%u,\"irq_addr\":\"0x%05X\","
        "\"reverb_on\":%u,\"reverb_mbase\":\"0x%05X\",\"reverb_cur\":\"0x%05X\",\"capture_pos\":\"0x%03X\","
        "\"noise_lfsr\":\"0x%04X\",\"sweep_l_mask\":\"0x%06X\",\"sweep_r_mask\":\"0x%06X\",\"sweep_main\":%u}",
        id, d.ctrl & 0xFFFFu, d.active_mask & 0xFFFFFFu, d.main_l, d.main_r, d.cd_l, d.cd_r, d.key_on_count,
        (unsigned long long)d.render_frames, (unsigned long long)d.nonzero_frames, d.last_peak, d.peak, d.cd_frames,
        (unsigned long long)d.cd_push_frames, (unsigned long long)d.cd_overflow_frames,
        (unsigned long long)d.cd_underflow_frames, g.pmon & 0xFFFFFFu, g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu,
        g.endx & 0xFFFFFFu, g.irq_flag, g.irq_addr & 0xFFFFFu, g.reverb_on, g.reverb_mbase & 0xFFFFFu,
        g.reverb_cur & 0xFFFFFu, g.capture_pos & 0xFFFu, g.noise_lfsr, g.sweep_l_mask & 0xFFFFFFu,
        g.sweep_r_mask & 0xFFFFFFu, g.sweep_main);
}

void handle_spu_voices(int id, const char*) {
    char* buf = (char*)std::malloc(16384);
    if (!buf) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
        return;
    }
    SpuGlobalState g{};
    spu_get_global_state(&g);
    // n adds up what snprintf would have written, which can exceed the space that was left. The
    // loop and the closing step both rely on this to notice a reply that did not fit.
    size_t n = (size_t)std::snprintf(
        buf, 16384,
        "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\",\"kon\":\"0x%06X\","
        "\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\",\"eon\":\"0x%06X\",\"endx\":\"0x%06X\","
        "\"active_mask\":\"0x%06X\",\"voices\":[",
        id, g.ctrl, g.main_vol_l, g.main_vol_r, g.kon_latch & 0xFFFFFFu, g.koff_latch & 0xFFFFFFu, g.pmon & 0xFFFFFFu,
        g.non & 0xFFFFFFu, g.eon & 0xFFFFFFu, g.endx & 0xFFFFFFu, g.active_mask & 0xFFFFFFu);
    // n is tested before each voice because buf + n and 16384 - n are meaningful only while n is
    // inside the buffer. At n = 16300, a row of 300 characters raises n to 16600 and ends the
    // loop.
    for (int v = 0; v < 24 && n < 16384; v++) {
        SpuVoiceState s;
        std::memset(&s, 0, sizeof s);
        spu_get_voice_state(v, &s);
        // start_lo and loop_lo count in units of 8 bytes, so a register value of 0x0200 prints as
        // 0x01000. cur_addr and repeat_addr are printed without that scaling, which makes the four
        // addresses comparable.
        n += (size_t)std::snprintf(
            buf + n, 16384 - n,
            "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\",\"start\":"
            "\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"cur_addr\":\"0x%05X\","
            "\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\",\"sample_idx\":%u,\"phase\":%u,\"env\":\"0x%04X\","
            "\"env_phase\":%u,\"vol_cur_l\":%d,\"vol_cur_r\":%d}",
            v ? "," : "", v, s.active, s.vol_ctrl_l, s.vol_ctrl_r, s.pitch, ((uint32_t)s.start_lo * 8u) & 0xFFFFFu,
            ((uint32_t)s.loop_lo * 8u) & 0xFFFFFu, s.adsr_lo, s.adsr_hi, s.cur_addr & 0xFFFFFu,
            s.repeat_addr & 0xFFFFFu, s.last_flags, s.sample_idx, s.phase, s.env_level, s.adsr_phase, s.vol_cur_l,
            s.vol_cur_r);
    }
    // The 3 bytes are the closing "]}" and its terminator, which replaces the one at buf[n]. n =
    // 16381 is the largest value that fits. Beyond it the client gets an error in place of cut-off
    // JSON.
    if (n + 3 <= 16384) {
        std::memcpy(buf + n, "]}", 3);
        debug_server_send_line(buf);
    } else {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
    }
    std::free(buf);
}

void handle_audio_stats(int id, const char*) {
    AudioTraceStats st{};
    audio_trace_get_stats(&st);
    // The names are matched to the trace's taps by index alone, so their order has to stay the
    // order of the tap arrays and of audio_trace_tap_rate.
    static const char* const kTap[3] = {"spu_out", "cd_in", "host"};
    std::string out;
    append_format(out, "{\"id\":%d,\"ok\":true,\"taps\":[", id);
    for (int t = 0; t < 3; t++)
        append_format(out, "%s{\"name\":\"%s\",\"frames\":%llu,\"nonzero\":%llu,\"audible\":%llu,\"peak\":%d,\"rate\":%u}",
                t ? "," : "", kTap[t], (unsigned long long)st.tap_frames[t], (unsigned long long)st.tap_nonzero[t],
                (unsigned long long)st.tap_audible[t], st.tap_peak[t], audio_trace_tap_rate(t));
    // These values go into the reply unchanged when the host provides no audio_out_stats: active
    // 0, mode "legacy-push", host_rate 44100 and zeros elsewhere. active is what tells them from
    // real figures.
    double fill_ms = 0, target_ms = 0, correction = 0;
    uint64_t underruns = 0, drops = 0;
    int legacy = 1, host_rate = 44100;
    int (*const stats)(double*, double*, uint64_t*, uint64_t*, double*, int*, int*) =
        g_diag_host_services.audio_out_stats;
    const int active = stats ? stats(&fill_ms, &target_ms, &underruns, &drops, &correction, &legacy, &host_rate) : 0;
    // underruns appears twice with different sources: the outer one comes from the audio trace,
    // the one inside "out" from the host's output.
    append_format(out,
            "],\"pump_calls\":%llu,\"pump_skips\":%llu,\"underruns\":%llu,\"queue_hiwater\":%u,\"queue_lowater\":%u,"
            "\"mutes\":%llu,\"unmutes\":%llu,\"events_total\":%llu,\"out\":{\"active\":%d,\"mode\":\"%s\",\"host_rate\":"
            "%d,\"fill_ms\":%.1f,\"target_ms\":%.1f,\"underruns\":%llu,\"overflow_drops\":%llu,\"correction\":%.5f}}",
            (unsigned long long)st.pump_calls, (unsigned long long)st.pump_skips, (unsigned long long)st.underruns,
            st.queue_hiwater, st.queue_lowater, (unsigned long long)st.mute_events,
            (unsigned long long)st.unmute_events, (unsigned long long)st.events_total, active ? 1 : 0,
            legacy ? "legacy-push" : "bridge-pull", host_rate, fill_ms, target_ms, (unsigned long long)underruns,
            (unsigned long long)drops, correction);
    debug_server_send_line(out.c_str());
}
