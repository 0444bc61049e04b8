// Debug commands: interrupt controller, timers, device rings, memory cards
// and sound.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/spu/audio_trace.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/common/psx_text_append.h"
#include "debug_commands.h"
#include "debug_reply_buf.h"
#include "brevian/sio/memcard.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/spu/spu.h"

namespace {
// Expects lo <= hi. The handlers below use it to bring a requested count or length into range
// without refusing the request.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// Two hex digits per byte, lower or upper case.
std::string hex_bytes(const uint8_t* b, size_t n, bool upper) {
    static const char kLo[] = "0123456789abcdef", kUp[] = "0123456789ABCDEF";
    const char* d = upper ? kUp : kLo;
    std::string s(2 * n, '0');
    // The high half of each byte comes first, so 0x0A gives "0A" or "0a". With n = 0 the result is
    // an empty string and b is not read.
    for (size_t i = 0; i < n; i++) {
        s[2 * i] = d[b[i] >> 4];
        s[2 * i + 1] = d[b[i] & 15];
    }
    return s;
}
}  // namespace

void handle_irq_state(int id, const char*) {
    // Register 12 of coprocessor 0 is the CPU's status register. Before a CPU is attached it is
    // reported as 0, which also zeroes the three bits taken from it.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[12] : 0;
    // pending holds just the interrupts that are both raised and enabled: i_stat 0x5 with i_mask
    // 0x4 gives 0x4. The CPU takes them only if IEc (bit 0) and IM2 (bit 10) are set as well,
    // which is why these appear next to it; a status of 0x00400401 shows all three single bits as
    // 1.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\",\"cop0_sr\":"
        "\"0x%08X\",\"IEc\":%u,\"IM2\":%u,\"BEV\":%u,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, g_i_stat, g_i_mask, g_i_stat & g_i_mask, sr, sr & 1u, (sr >> 10) & 1u, (sr >> 22) & 1u, dma_get_dpcr(),
        dma_get_dicr());
}

void handle_timers_state(int id, const char*) {
    uint16_t counter[3], target[3];
    uint32_t mode[3], frac[3];
    int irq_line[3];
    // One call fills all five arrays, so the rows below are built from a single snapshot and not
    // from separate reads of each timer.
    timers_get_snapshot(counter, mode, target, irq_line, frac);
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true,\"timers\":[";
    for (int t = 0; t < 3; t++) {
        char row[160];
        // The mode is masked to 16 bits to keep it at four hex digits. The comma goes before every
        // row but the first, which keeps the array valid JSON.
        std::snprintf(row, sizeof row, "%s{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}",
                      t ? "," : "", t, counter[t], mode[t] & 0xFFFFu, target[t], irq_line[t], frac[t]);
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// The five handlers from here down differ only in the routine they pass. It is handed over as a
// function and not called here, so the helper both runs it and answers.
void handle_cdrom_sector_history_clear(int id, const char*) { reply_ok_after(id, cdrom_debug_clear_sector_history); }
void handle_cdrom_command_history_clear(int id, const char*) { reply_ok_after(id, cdrom_debug_clear_command_history); }
void handle_cdrom_trace_clear(int id, const char*) { reply_ok_after(id, cdrom_debug_clear_trace); }
void handle_dma_trace_clear(int id, const char*) { reply_ok_after(id, dma_debug_clear_trace); }
void handle_spu_events_reset(int id, const char*) { reply_ok_after(id, spu_event_reset); }

void handle_spu_ram(int id, const char* json) {
    const int addr = json_get_int(json, "addr", 0);
    // The upper limit is the size of buf, so the two must change together. A length of 0 or less
    // becomes 1, and 9000 becomes 4096.
    const int len = clamp(json_get_int(json, "len", 16), 1, 4096);
    uint8_t buf[4096];
    // buf is not initialised, so only the got bytes that were reported as read are turned into
    // hex. The reply's len is that count and may be lower than the one asked for.
    const uint32_t got = spu_ram_peek((uint32_t)addr, buf, (uint32_t)len);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%05X\",\"len\":%u,\"hex\":\"%s\"}", id, (uint32_t)addr, got,
                          hex_bytes(buf, got, true).c_str());
}

void handle_card_buffer_dump(int id, const char* json) {
    const int slot = json_get_int(json, "slot", 0);
    const int offset = json_get_int(json, "offset", 0);
    int len = json_get_int(json, "len", 256);
    if (slot != 0 && slot != 1) {
        send_err(id, "bad slot");
        return;
    }
    // An offset equal to the card's 131072 bytes passes here, but it leaves no bytes to read, so
    // the request ends in the "slot empty or read failed" reply below.
    if (offset < 0 || offset > 131072) {
        send_err(id, "bad offset");
        return;
    }
    if (len <= 0) {
        send_err(id, "bad len");
        return;
    }
    if (len > 131072) len = 131072;
    // Cuts the read off at the end of the card: offset 130000 with length 4096 leaves 1072 bytes.
    // The offset check above keeps the difference from going negative.
    if (len > 131072 - offset) len = 131072 - offset;
    // malloc(0) may return null, which would be mistaken for running out of memory, so at least
    // one byte is requested.
    uint8_t* buf = (uint8_t*)std::malloc(len ? (size_t)len : 1);
    if (!buf) {
        send_err(id, "alloc failed");
        return;
    }
    const int got = len ? memcard_debug_read_buffer(slot, (uint32_t)offset, (uint32_t)len, buf) : 0;
    // Zero and negative results are both failures, and the buffer is released before replying.
    // Past this point got is at least 1.
    if (got < 1) {
        std::free(buf);
        send_err(id, "slot empty or read failed");
        return;
    }
    // The temporary string from hex_bytes lives until the end of this statement, so its c_str()
    // stays valid during the call. Only the got bytes actually read are shown.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"%s\"}", id, slot, offset,
                          got, hex_bytes(buf, (size_t)got, false).c_str());
    std::free(buf);
}

// audio_wav: the file goes through the diagnostics writer, which takes
// bare file names only.
void handle_audio_wav(int id, const char* json) {
    char path[512];
    // Tested separately from the path rules below so that an absent or empty path gets its own
    // message.
    if (!json_get_str(json, "path", path, sizeof path) || !path[0]) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"missing path\"}", id);
        return;
    }
    if (const char* err = debug_request_path(json, "path", nullptr, 0, DEBUG_PATH_DIAG, path, sizeof path)) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"%s\"}", id, err);
        return;
    }
    const int tap = json_get_int(json, "tap", 0);
    char num[32];
    // start and count are fetched as text because they are 64-bit, wider than the int from
    // json_get_int. Base 0 honours prefixes, so "0x10" is 16 and "010" is 8. When absent they are
    // passed on as -1 and 0. Sharing num is fine, since start is parsed before count overwrites
    // it.
    const int64_t start = json_get_str(json, "start", num, sizeof num) ? (int64_t)std::strtoll(num, nullptr, 0) : -1;
    const uint64_t count = json_get_str(json, "count", num, sizeof num) ? (uint64_t)std::strtoull(num, nullptr, 0) : 0;
    const int64_t frames = audio_trace_dump_wav(tap, path, start, count);
    // Only a negative result is a failure; a dump of zero frames is still answered with ok. The
    // rate and total are asked for after this test, once the dump has accepted the tap.
    if (frames < 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}", id);
        return;
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"tap\":%d,\"frames\":%lld,\"rate\":%u,\"tap_total\":%llu}", id, tap,
                          (long long)frames, audio_trace_tap_rate(tap), (unsigned long long)audio_trace_tap_total(tap));
}

void handle_sio_state(int id, const char*) {
    // C++ does not fix the order in which these getters run, so the values must not be read as one
    // ordered sample. The received data is masked to a byte to fit its two hex digits.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\",\"pad_buttons\":"
        "\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,\"mc_read_done\":%u,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%u,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data() & 0xFFu, sio_get_pad_buttons(),
        sio_get_mc_probe_count(), sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(),
        sio_get_mc_read_done(), sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(),
        sio_get_mc_abort_ctrl(), sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(),
        sio_get_last_ctrl_on_tx());
}

void handle_mc_status(int id, const char*) {
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    for (int slot = 0; slot < 2; slot++) {
        // Set before each query so that nothing from slot 0 carries over into slot 1.
        const char* path = nullptr;
        uint8_t magic[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(slot, &path, magic, &present, &dirty);
        char esc[1024];
        json_escape_string(esc, sizeof esc, path);
        char m[3];
        for (int i = 0; i < 2; i++) m[i] = magic[i] >= 32 && magic[i] <= 126 ? (char)magic[i] : '?';
        m[2] = 0;
        char mj[16];
        // Quote and backslash count as printable above, so the two characters still need escaping
        // before they go into the JSON.
        json_escape_string(mj, sizeof mj, m);
        char row[1200];
        std::snprintf(row, sizeof row,
                      ",\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\"}",
                      slot, present ? "true" : "false", dirty ? "true" : "false", esc, mj, magic[0], magic[1]);
        out += row;
    }
    out += "}";
    debug_server_send_line(out.c_str());
}

// cdrom_trace_dump: the newest count entries of the controller's trace,
// oldest first, each used only while the ring still holds it.
void handle_cdrom_trace_dump(int id, const char* json) {
    const int count = clamp(json_get_int(json, "count", 256), 1, 65536);
    // Both frame bounds default to -1 and are applied to the newest count entries only. The filter
    // thins out that window; it does not search further back for more matches.
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    const CDROMTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    // Sequence numbers keep growing while the ring holds only the last CDROM_TRACE_RING entries,
    // so this is the lowest number that can still be present. Until the ring has filled it is 0.
    const uint64_t oldest = total > CDROM_TRACE_RING ? total - CDROM_TRACE_RING : 0;
    // With total 1000 and count 256 the listing starts at 744. With fewer entries than asked for
    // it starts at 0, since the unsigned subtraction would otherwise wrap.
    uint64_t from = total > (uint64_t)count ? total - (uint64_t)count : 0;
    if (from < oldest) from = oldest;
    std::string out;
    // Reserves about 360 bytes per requested entry up front to spare repeated copying of a long
    // reply. It is an estimate, not a limit.
    out.reserve((size_t)count * 360 + 256);
    psx::append_format(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                       (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    // Every entry asked for is listed (the reply grows as needed).
    for (uint64_t seq = from; ring && seq < total; seq++) {
        const CDROMTraceEntry& e = ring[seq & (CDROM_TRACE_RING - 1)];
        // The masked slot may hold another entry than the one wanted, so its own number decides.
        // The mask needs a ring size that is a power of two.
        if (e.seq != seq) continue;
        if (!diag::frame_in(e.frame, flo, fhi)) continue;
        // The kind goes into the JSON unescaped, so quote, backslash and unprintable values are
        // replaced by '?'.
        const char kind[2] = {e.kind >= 32 && e.kind <= 126 && e.kind != '"' && e.kind != '\\' ? (char)e.kind : '?', 0};
        psx::append_format(out,
                      "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                      "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":\"0x%02X\",\"stat\":\"0x%02X\","
                      "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                      "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
                      "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
                      "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                      emitted ? "," : "", (unsigned long long)e.seq, kind, e.addr, e.val, e.width, e.func, e.pc, e.frame,
                      e.i_stat, e.index_reg, e.stat_reg, e.request_reg, e.irq_enable, e.irq_flag, e.mode_reg,
                      e.param_count, e.response_read, e.response_count, e.sector_available, e.sector_read_pos,
                      e.sector_size, e.pending_cmd, e.pending_pending, e.pending_delay, e.reading, e.read_cmd,
                      e.read_delay);
        // Counts listed entries, not visited ones. The separator depends on it: with the loop
        // position instead, a skipped first entry would leave a leading comma.
        emitted++;
    }
    psx::append_format(out, "],\"emitted\":%d}", emitted);
    debug_server_send_line(out.c_str());
}

// dma_trace_dump: the newest count transfers and DICR writes, oldest first.
void handle_dma_trace_dump(int id, const char* json) {
    // The limit is the ring's own size, so a request cannot reach back past the oldest entry still
    // held.
    const int count = clamp(json_get_int(json, "count", 256), 1, (int)DMA_TRACE_SIZE);
    uint64_t total = 0;
    const DMATraceEntry* ring = dma_debug_get_trace(&total);
    const uint64_t oldest = total > DMA_TRACE_SIZE ? total - DMA_TRACE_SIZE : 0;
    uint64_t from = total > (uint64_t)count ? total - (uint64_t)count : 0;
    if (from < oldest) from = oldest;
    // One buffer serves the opening, every entry and the closing in turn, each appended to out
    // before the next is formatted. snprintf cuts off text that does not fit, which would break
    // the JSON, so a field added to the entry format must still fit in here.
    char row[640];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                  (unsigned long long)total, (unsigned long long)oldest);
    std::string out = row;
    int emitted = 0;
    for (uint64_t seq = from; ring && seq < total; seq++) {
        const DMATraceEntry& e = ring[seq & (DMA_TRACE_SIZE - 1)];
        // A slot whose number differs from the one sought no longer holds that entry and is left
        // out, so emitted can be lower than count.
        if (e.seq != seq) continue;
        const char kind[2] = {e.kind >= 32 && e.kind <= 126 && e.kind != '"' && e.kind != '\\' ? (char)e.kind : '?', 0};
        std::snprintf(row, sizeof row,
                      "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\",\"bcr\":"
                      "\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":"
                      "\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":"
                      "\"0x%08X\"}",
                      emitted ? "," : "", (unsigned long long)e.seq, e.frame, kind, e.channel, e.total_words, e.madr,
                      e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before, e.i_stat_after, e.func, e.pc);
        out += row;
        emitted++;
    }
    std::snprintf(row, sizeof row, "],\"emitted\":%d}", emitted);
    out += row;
    debug_server_send_line(out.c_str());
}

namespace {

// The newest events of a log read by copy: up to "count" (default 256, 1 to
// most) copied out by get(buffer, count), listed after the log's total (read
// once they are copied), each written by row(out, separator, event).
template <class Event, class Get, class Total, class Row>
void send_copied_events(int id, const char* json, int most, Get get, Total total, Row row) {
    const int count = clamp(json_get_int(json, "count", 256), 1, most);
    // The storage is raw and no constructor runs, so Event has to be a plain struct that get can
    // fill by copying.
    Event* ev = (Event*)std::malloc((size_t)count * sizeof(Event));
    if (!ev) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
        return;
    }
    // n is the number of events actually copied and may be below count. Only these are passed to
    // row, as the rest of the buffer is uninitialised.
    const uint32_t n = get(ev, (uint32_t)count);
    std::string out;
    psx::append_format(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                       (unsigned long long)total(), n);
    for (uint32_t i = 0; i < n; i++) row(out, i ? "," : "", ev[i]);
    out += "]}";
    // All the text is in out by now, so the events can be released before the reply is sent.
    std::free(ev);
    debug_server_send_line(out.c_str());
}

}  // namespace

void handle_spu_events(int id, const char* json) {
    // The event type is named explicitly because it cannot be deduced from the arguments. A
    // request gets at most 4096 events, and the lambda formats one of them with the separator it
    // is given.
    send_copied_events<SpuEvent>(id, json, 4096, spu_event_get, spu_event_total,
                                 [](std::string& out, const char* sep, const SpuEvent& e) {
        psx::append_format(out,
                           "%s{\"seq\":%llu,\"frame\":%u,\"kind\":%u,\"v\":%u,\"pitch\":\"0x%04X\",\"addr\":"
                           "\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\","
                           "\"vol_r\":\"0x%04X\"}",
                           sep, (unsigned long long)e.seq, e.frame, e.kind, e.voice, e.pitch, e.addr, e.adsr_lo,
                           e.adsr_hi, e.vol_l, e.vol_r);
    });
}

void handle_audio_events(int id, const char* json) {
    // Works as for the SPU events, with a limit of 8192.
    send_copied_events<AudioTraceEvent>(id, json, 8192, audio_trace_events_get, audio_trace_events_total,
                                        [](std::string& out, const char* sep, const AudioTraceEvent& e) {
        // The 64-bit numbers are cast because %llu needs unsigned long long, and uint64_t is a
        // different type on some platforms. a and b are printed as plain hex without padding.
        psx::append_format(out, "%s{\"seq\":%llu,\"smp\":%llu,\"frame\":%u,\"kind\":%u,\"a\":\"0x%X\",\"b\":\"0x%X\"}",
                           sep, (unsigned long long)e.seq, (unsigned long long)e.sample_idx, e.frame, e.kind, e.a,
                           e.b);
    });
}
