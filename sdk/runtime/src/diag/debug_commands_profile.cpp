// Debug commands: profiling, pass-through switches and the statistics of
// other components.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_text_append.h"
#include "debug_commands.h"
#include "debug_reply_buf.h"
#include "debug_text.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include <string>
#include <vector>

#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_datashard.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/sio/sio.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/diag/psx_load_accel.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "brevian/diag/psx_parity_trace.h"

using diag::req_clamp;
using diag::send_report;

// Answers debug commands that read counters and rings or flip a diagnostic switch. The handlers
// take optional settings from the request's JSON, apply those that are present and in range, and
// then send a reply carrying the request's id. Because changes come before the report, one request
// can both set a switch and show the outcome, and a request without settings is a plain query. The
// state lives in globals and components outside these functions: the record handlers share one
// buffer and its counters, which handle_record_frame resets and the two dump handlers read.
void handle_ping(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%llu}",
                          id, (unsigned long long)s_frame_count, (unsigned long long)s_unknown_seq,
                          (unsigned long long)s_unknown_unique_count);
}

void handle_frame(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)s_frame_count);
}

namespace {

// A total of zero gives 0.0 instead of a division by zero, so replies never carry a NaN, which
// JSON cannot express.
double share(uint64_t part, uint64_t all) { return all ? (double)part / (double)all : 0.0; }

}  // namespace

// Sums per-second buckets over the last window seconds and reports each class of samples as a
// count and as a share of the total. The exception samples are a separate figure and are not part
// of the split into interp, native, static, gpu and other.
void handle_phase_profile(int id, const char* json) {
    const int window = req_clamp(json_get_int(json, "window", 10), 1, 62);
    const uint64_t now_s = monotonic_ms() / 1000;
    uint64_t all = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // Starts at 1 because the current second is still being filled; only completed seconds are
    // counted.
    for (int k = 1; k <= window; k++) {
        // Stops before the unsigned subtraction below could wrap. With now_s at 3 and a window of
        // 10, seconds 2, 1 and 0 are read and k = 4 ends the loop.
        if (now_s < (uint64_t)k) break;
        const uint64_t sec = now_s - (uint64_t)k;
        const unsigned b = (unsigned)(sec % PSX_PHASE_BUCKETS);
        // Buckets are reused modulo PSX_PHASE_BUCKETS, so a bucket counts only if its tag names
        // the wanted second. One left from an earlier round is skipped and adds nothing.
        if (s_phase_sec[b] != sec) continue;
        all += s_phase_total[b];
        interp += s_phase_interp[b];
        native += s_phase_native[b];
        stat += s_phase_static[b];
        gpu += s_phase_gpu[b];
        exc += s_phase_exc[b];
    }
    // The remainder is unsigned, so it holds only while the four classes are disjoint parts of
    // all. A new class that is printed on its own must be subtracted here too, or its samples also
    // show up as other. exc is left out because it overlaps the split.
    const uint64_t other = all - interp - gpu - stat - native;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
        "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
        "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,"
        "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, (unsigned long long)all, (unsigned long long)interp, share(interp, all),
        (unsigned long long)native, share(native, all), (unsigned long long)stat, share(stat, all),
        (unsigned long long)gpu, share(gpu, all), (unsigned long long)other, share(other, all),
        (unsigned long long)exc, share(exc, all), (unsigned long long)s_phase_samples_all,
        (unsigned long long)s_phase_interp_all);
}

void handle_data_shards(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    // Only 0 and 1 change the switch. A missing member reads as -1 and, like any other number,
    // leaves it alone, so the request turns into a query.
    if (enable == 0 || enable == 1) ds_set_enabled(enable);
    send_report(id, nullptr, 1024, "", ds_stats_json);
}

void handle_idle_skip(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    // Written before the reply is formatted, so enabled shows the new value next to the running
    // counters.
    if (enable == 0 || enable == 1) g_idle_skip_enabled = enable;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"skips\":%llu,\"cycles_skipped\":%llu,\"last_pc\":\"0x%08X\","
        "\"last_quantum\":%u}",
        id, g_idle_skip_enabled, (unsigned long long)g_idle_skip_count, (unsigned long long)g_idle_skip_cycles,
        g_idle_skip_last_pc, g_idle_skip_last_quantum);
}

// Builds the profile in a heap block and splices it into the reply as the value of ce. The block
// must stay alive until the send call has returned.
void handle_ce_profile(int id, const char*) {
    char* body = (char*)std::malloc(49152);
    if (!body) {
        send_err(id, "oom");
        return;
    }
    const char* armed = debug_server_records_arm_note();
    ce_profile_json(body, 49152);
    // armed is spliced in directly before the ce member, so it has to be empty or end with its own
    // comma. An empty profile is replaced by {} to keep the reply valid JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"ce\":%s}", id, armed, body[0] ? body : "{}");
    std::free(body);
}

void handle_xprobe_watch(int id, const char* json) {
    char targets[512];
    // The watch set is touched only when the request carries targets; without them the command
    // just lists what is being watched.
    if (json_get_str(json, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    std::string list;
    for (int i = 0; i < count; i++) {
        uint32_t phys = 0;
        if (!dirty_ram_xprobe_watch_get(i, &phys)) continue;
        char item[16];
        // The comma depends on whether the list is empty, not on i, so a slot skipped above leaves
        // no stray comma. The longest item is 13 characters and fits the 16 bytes with its
        // terminator.
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", list.empty() ? "" : ",", phys);
        // Caps the list inside the reply. An address takes 12 characters plus a comma after the
        // first, so 57 of them make 740 and the 58th is refused. count still gives the full
        // number, so a shorter watching list means it was cut.
        if (list.size() + std::strlen(item) >= 744) break;
        list += item;
    }
    if (count == 0)
        debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"count\":0,\"watching\":[],\"note\":\"no targets watched - the xprobe watched "
            "dump will be empty regardless of what the game calls; pass targets=0x... to watch\"}",
            id);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]}", id, count, list.c_str());
}

// Lists the fingerprint ring from its oldest entry on, filtered by frame. When more entries match
// than count allows, the oldest ones are returned, so a caller who wants recent frames has to
// narrow frame_lo and frame_hi.
void handle_frame_fingerprint(int id, const char* json) {
    const int count = req_clamp(json_get_int(json, "count", 1024), 1, 32768);
    const int lo = json_get_int(json, "frame_lo", -1), hi = json_get_int(json, "frame_hi", -1);
    const uint64_t avail = s_fp_total < PSX_FP_RING_SIZE ? s_fp_total : PSX_FP_RING_SIZE;
    // Until the ring has filled, the oldest entry is in slot 0. After that it is the slot at the
    // head, the next one to be overwritten.
    const uint32_t first = s_fp_total < PSX_FP_RING_SIZE ? 0 : s_fp_head;
    std::string out;
    // An estimate of 224 bytes a row that spares repeated growth, not a limit. At the maximum of
    // 32,768 rows it reserves about 7.3 MB.
    out.reserve((size_t)count * 224 + 512);
    psx::append_format(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                       (unsigned long long)s_fp_total, (unsigned long long)avail);
    int printed = 0;
    for (uint64_t k = 0; k < avail && printed < count; k++) {
        // Masking replaces a modulo and is correct only while PSX_FP_RING_SIZE is a power of two.
        const FpEntry& e = s_fp_ring[(first + k) & (PSX_FP_RING_SIZE - 1)];
        if (!diag::frame_in(e.frame, lo, hi)) continue;
        psx::append_format(out,
                      "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                      "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                      printed ? "," : "", e.frame, (unsigned long long)e.wr_hash, (unsigned long long)e.pc_hash,
                      (unsigned long long)e.wcount, (unsigned long long)e.mmio_hash,
                      (unsigned long long)e.mmio_count, (unsigned long long)e.sp_hash,
                      (unsigned long long)e.sp_count, (unsigned long long)e.cyc);
        printed++;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// Arms the recorder for one frame number and discards what was recorded before. Any negative or
// missing frame becomes -1, so the command also serves to disarm.
void handle_record_frame(int id, const char* json) {
    int frame = json_get_int(json, "frame", -1);
    if (frame < 0) frame = -1;
    // The counters are cleared before the new frame number is stored, so entries of the previous
    // recording are not taken for the new one. From here both dump handlers list nothing until
    // something is recorded again.
    s_rec_count = s_rec_overflow = 0;
    s_rec_frame = frame;
    debug_server_store_watch_sync();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%d,\"cur_frame\":%llu}", id, frame,
                          (unsigned long long)s_frame_count);
}

// Pages through the recorded entries, optionally keeping one kind. offset is an index into the raw
// buffer, before the filter: with offset 100 and kind 3 the search starts at entry 100. To fetch
// the next page, pass the last printed i plus 1.
void handle_record_frame_dump(int id, const char* json) {
    int offset = json_get_int(json, "offset", 0);
    if (offset < 0) offset = 0;
    const int count = req_clamp(json_get_int(json, "count", 1500), 1, 4000);
    const int kind = json_get_int(json, "kind", -1);
    // The position in this table is the numeric kind, both in the entries and in the request's
    // kind member. A kind of 5 or more prints as a question mark.
    static const char* const kKinds[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
    const RecEntry* rec = debug_server_rec_buf();
    // The counter is clamped to the buffer's capacity before it bounds the loop, so the index
    // cannot run past the end.
    const uint32_t held = s_rec_count < PSX_REC_CAPACITY ? s_rec_count : PSX_REC_CAPACITY;
    std::string out;
    char row[256];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                  id, (long long)s_rec_frame, s_rec_count, s_rec_overflow, offset);
    out = row;
    int printed = 0;
    // Without a buffer, or with an offset past the held entries, the loop does not run and the
    // reply has an empty list.
    for (uint32_t i = (uint32_t)offset; rec && i < held && printed < count; i++) {
        const RecEntry& e = rec[i];
        if (kind >= 0 && e.kind != kind) continue;
        std::snprintf(row, sizeof row,
                      "%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":"
                      "\"0x%08X\",\"cyc\":%llu}",
                      printed ? "," : "", i, e.kind < 5 ? kKinds[e.kind] : "?", e.addr, e.val, e.pc, e.ra,
                      (unsigned long long)e.cyc);
        out += row;
        printed++;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// starv_ring: the newest matching entries, listed oldest first.
void handle_starv_ring(int id, const char* json) {
    const int count = req_clamp(json_get_int(json, "count", 128), 1, 2048);
    const int kind = json_get_int(json, "kind", -1);
    const uint64_t total = starvation_ring_total();
    std::vector<uint64_t> picked;
    StarvationEntry e;
    // Walks back from the newest sequence number and notes numbers, not entries. The test
    // decrements seq after comparing it, so sequence 0 is still visited and the unsigned counter
    // does not wrap inside the loop.
    for (uint64_t seq = total; seq-- > 0 && (int)picked.size() < count;) {
        // The first number the ring cannot supply ends the search; anything older is not tried.
        if (!starvation_ring_get(seq, &e)) break;
        if (kind >= 0 && e.kind != (uint8_t)kind) continue;
        picked.push_back(seq);
    }
    const size_t cap = (picked.size() + 2) * 160;
    std::string out;
    out.reserve(cap);
    char row[192];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%zu,\"entries\":[", id,
                  (unsigned long long)total, picked.size());
    out = row;
    bool first = true;
    // Reading the picks backwards turns newest first into oldest first.
    for (size_t i = picked.size(); i-- > 0;) {
        // Each entry is fetched again by number, and one that can no longer be had is left out.
        // This is why the comma follows first and not the index.
        if (!starvation_ring_get(picked[i], &e)) continue;
        // A row is at most 191 characters, so stopping here keeps the text within the reserved
        // space. Three picks reserve 800 bytes, and rows are added while the text is no longer
        // than 608.
        if (out.size() + 192 > cap) break;
        std::snprintf(row, sizeof row,
                      "%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                      "\"in_exc\":%u}",
                      first ? "" : ",", (unsigned long long)e.seq, e.kind, (unsigned long long)e.psx_cycle_count,
                      (unsigned long long)e.host_us, e.current_func, e.last_store_pc, e.in_exception);
        out += row;
        first = false;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

// phase_hot: the hottest addresses of one hot-address table; among equal
// counts the slot met first stays ahead.
void handle_phase_hot(int id, const char* json) {
    const int top = req_clamp(json_get_int(json, "top", 20), 1, 64);
    char set[16] = "native";
    json_get_str(json, "set", set, sizeof set);
    // Only the first letter counts: a set beginning with s selects the static table, anything else
    // the native one.
    const bool stat = set[0] == 's';
    const volatile uint32_t* addr = stat ? s_phots_addr : s_phot_addr;
    const volatile uint64_t* cnt = stat ? s_phots_cnt : s_phot_cnt;
    const uint64_t all = stat ? s_phot_static_total : s_phot_native_total;
    struct Hot {
        uint32_t addr;
        uint64_t n;
    };
    std::vector<Hot> list;
    for (unsigned i = 0; i < PSX_PHOT_SLOTS; i++) {
        // The tables are volatile, so each slot is read once into locals. Comparing and inserting
        // then work on the same count even if the table changes meanwhile.
        const uint32_t a = addr[i];
        const uint64_t n = cnt[i];
        // Address 0 marks an unused slot.
        if (!a) continue;
        // Once the list is full, a slot must beat the last count strictly, so an equal one met
        // later does not push out an earlier one.
        if ((int)list.size() == top && n <= list.back().n) continue;
        // Finds the place by moving up past smaller counts only. With 9, 5, 5 in the list, a 7
        // goes to index 1 and another 5 to index 3, behind its equals.
        size_t at = list.size();
        while (at > 0 && list[at - 1].n < n) at--;
        list.insert(list.begin() + (long)at, Hot{a, n});
        if ((int)list.size() > top) list.pop_back();
    }
    std::string out;
    char row[160];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[",
                  id, stat ? "static" : "native", (unsigned long long)all,
                  (unsigned long long)(stat ? s_phots_drops : s_phot_drops));
    out = row;
    for (size_t i = 0; i < list.size() && out.size() < 4000; i++) {
        // share is taken against all samples of the chosen set, not against the listed ones, so
        // the printed shares need not add up to 1.
        std::snprintf(row, sizeof row, "%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "",
                      list[i].addr, (unsigned long long)list[i].n, share(list[i].n, all));
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}

namespace {

// The lockstep checkers' common request: record_only and the window.
void lockstep_request(const char* json, void (*record_only)(int), void (*window)(uint32_t, uint32_t)) {
    // The window is changed only if both ends are given and not negative; a lone lo or hi is
    // ignored. The setters come in as pointers, so both checkers obey the same rules.
    const int lo = json_get_int(json, "lo", -1), hi = json_get_int(json, "hi", -1);
    const int ro = json_get_int(json, "record_only", -1);
    if (ro >= 0) record_only(ro);
    if (lo >= 0 && hi >= 0) window((uint32_t)lo, (uint32_t)hi);
}
}  // namespace

void handle_lockstep(int id, const char* json) {
    lockstep_request(json, ls_set_record_only, ls_set_window);
    // The report follows the request's settings, so it describes the checker with them already
    // applied.
    send_report(id, "lockstep", 4096, "{}", ls_get_diverge_json);
}

void handle_lockstep_func(int id, const char* json) {
    lockstep_request(json, ls_func_set_record_only, ls_func_set_window);
    send_report(id, "lockstep_func", 8192, "{}", ls_get_func_json);
}

void handle_warm_cd_route(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    send_report(id, nullptr, 512, "", cdrom_warm_route_stats_json);
}

void handle_vsync_query_hle(int id, const char* json) {
    const int enable = json_get_int(json, "enable", -1), horizon = json_get_int(json, "horizon", -1),
              extra = json_get_int(json, "extra", -1);
    // The three switches are independent: each is changed only by its own 0 or 1, and one request
    // may set any mix of them.
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    send_report(id, nullptr, 512, "", psx_vsync_query_hle_stats_json);
}

void handle_parity_ctl(int id, const char* json) {
    // Reset comes before arm, so one request with both starts a trace from empty. In the other
    // order, whatever was recorded between the two steps would be lost.
    if (json_get_int(json, "reset", 0) != 0) parity_trace_reset();
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1) parity_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id,
                          parity_trace_is_armed(), parity_trace_is_frozen(), (unsigned long long)parity_trace_total());
}

void handle_devtrace_ctl(int id, const char* json) {
    // Same order as in handle_parity_ctl: clear first, then arm or disarm.
    if (json_get_int(json, "reset", 0) != 0) device_trace_reset();
    const int arm = json_get_int(json, "arm", -1);
    if (arm == 0 || arm == 1) device_trace_arm(arm);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, device_trace_is_armed(),
                          (unsigned long long)device_trace_total());
}

void handle_latency(int id, const char* json) {
    const int window = json_get_int(json, "window", 240), raw = json_get_int(json, "raw", 0),
              count = json_get_int(json, "count", 120);
    std::string summary(2048, '\0'), frames;
    latency_ring_summary_json(&summary[0], 2048, window);
    // The buffer was made at full size for the writer; this cuts it back to the text before the
    // terminator. Without it summary.empty() would never be true and the {} fallback could not
    // take effect.
    summary.resize(std::strlen(summary.c_str()));
    // Any nonzero raw adds the frame list. Its 16 KB buffer is allocated only then, and count has
    // no effect otherwise.
    if (raw) {
        frames.assign(16384, '\0');
        latency_ring_dump_json(&frames[0], 16384, count);
        frames.resize(std::strlen(frames.c_str()));
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s,\"frames\":%s}", id,
                              summary.empty() ? "{}" : summary.c_str(), frames.empty() ? "[]" : frames.c_str());
    } else {
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"summary\":%s}", id, summary.empty() ? "{}" : summary.c_str());
    }
}

// Lists only the entries of kind 3, which handle_record_frame_dump calls mmior, from the same
// buffer.
void handle_record_reads_dump(int id, const char* json) {
    int offset = json_get_int(json, "offset", 0);
    if (offset < 0) offset = 0;
    const int count = req_clamp(json_get_int(json, "count", 1500), 1, 4000);
    const RecEntry* rec = debug_server_rec_buf();
    const uint32_t held = s_rec_count < PSX_REC_CAPACITY ? s_rec_count : PSX_REC_CAPACITY;
    char row[160];
    std::snprintf(row, sizeof row, "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                  (long long)s_rec_frame, s_rec_count, offset);
    std::string out = row;
    int skipped = 0, printed = 0;
    for (uint32_t i = 0; rec && i < held && printed < count; i++) {
        if (rec[i].kind != 3) continue;
        // Here offset counts matching reads, not raw indexes as in handle_record_frame_dump. With
        // reads at raw entries 4, 7 and 9, an offset of 2 starts at entry 9. The printed i is
        // still the raw index, so the next offset is the old one plus the number of rows received.
        if (skipped < offset) {
            skipped++;
            continue;
        }
        std::snprintf(row, sizeof row, "%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      printed ? "," : "", i, rec[i].addr, rec[i].val, rec[i].pc);
        out += row;
        printed++;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}
