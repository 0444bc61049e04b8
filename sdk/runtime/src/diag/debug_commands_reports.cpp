// Debug commands: the parity and device traces, the xprobe recorder, and
// the reports of other parts (Vulkan frame costs, host stack profile, and the
// game options and text translation, which register their writers).
#include <atomic>
#include <cstdarg>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "debug_commands.h"
#include "debug_text.h"
#include "brevian/diag/psx_debug_providers.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/diag/psx_parity_trace.h"
#include "brevian/diag/diag_host_services.h"

// Turns recorded traces and other parts' reports into JSON replies. The two trace dumps copy rows
// out of a log into their own memory, filter or fold them, and write them into one large text
// block. The report commands instead hand send_report a callback that fills a buffer and returns a
// length. Two of those callbacks go through writer pointers that other code registers through the
// debug_providers functions, so a handler can run before its writer exists and must cope with
// null.
extern "C" int vk_perf_json(char* out, int cap, int count);

namespace {

// Registered at static initialisation or start-up, read by the emulation
// thread.
std::atomic<DebugJsonWriter> s_game_options{nullptr};
// Null until a writer is registered; handle_xlate then reports a length of 0 instead of calling
// it.
std::atomic<DebugJsonSubWriter> s_text_xlate{nullptr};

// 12 MiB. The loop limit in handle_parity_dump is worked out from this size, so change the two
// together.
constexpr size_t kBigBlock = 12582912;  // the text block of the large dumps

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

using diag::send_report;
using diag::TextBlock;

// Room for count rows copied out of a log and the block their reply is
// written into, both freed with it.
template <class Row>
struct CopiedRows {
    // Raw memory from malloc: no Row constructor runs, and only the rows that the log's get
    // function reports as copied hold values.
    Row* rows;
    TextBlock out{kBigBlock};
    // count must be positive, because a negative one would turn into a huge size_t. Both callers
    // clamp it to at least 1 first.
    explicit CopiedRows(int count) : rows((Row*)std::malloc((size_t)count * sizeof(Row))) {}
    ~CopiedRows() { std::free(rows); }
    // A copy would hold the same rows pointer, and the second destructor would free it again.
    CopiedRows(const CopiedRows&) = delete;
    CopiedRows& operator=(const CopiedRows&) = delete;
    // False, with "oom" as the reply to request id, when either is missing.
    bool ready(int id) const {
        // Call this before touching rows or out. On false the error reply has already gone out, so
        // the caller just returns.
        if (rows && out.p) return true;
        send_err(id, "oom");
        return false;
    }
};

// Compares only kind, epc, tcb_state and the watched words. Fields such as pc, ra, sp, cycle and
// target may differ between two rows that count as the same run, and folding drops those of the
// earlier rows.
bool same_run(const ParityEntry& a, const ParityEntry& b) {
    return a.kind == b.kind && a.epc == b.epc && a.tcb_state == b.tcb_state &&
           std::memcmp(a.watch, b.watch, sizeof a.watch) == 0;
}

// Reads a 64-bit number from a text value, since json_get_int yields only an int. Base 0 lets the
// prefix choose: "0x10" is 16, "10" is 10 and "010" is 8. A missing key or text without leading
// digits gives def; anything after the digits is ignored.
uint64_t text_u64(const char* json, const char* key, uint64_t def) {
    char num[40];
    if (!json_get_str(json, key, num, sizeof num)) return def;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(num, &end, 0);
    return end == num ? def : (uint64_t)v;
}

}  // namespace

// A later call replaces the earlier writer, and null takes it away again.
extern "C" void debug_providers_set_game_options(DebugJsonWriter writer) { s_game_options = writer; }
extern "C" void debug_providers_set_text_xlate(DebugJsonSubWriter writer) { s_text_xlate = writer; }

void handle_parity_dump(int id, const char* json) {
    const int count = clamp(json_get_int(json, "count", (int)PARITY_RING_SIZE), 1, (int)PARITY_RING_SIZE);
    // With transitions set, neighbouring dispatch rows that same_run finds equal are folded into
    // the last of them. Five equal rows give one entry, the fifth, with reps 5.
    const bool transitions = json_get_int(json, "transitions", 0) != 0;
    CopiedRows<ParityEntry> copy(count);
    if (!copy.ready(id)) return;
    const ParityEntry* rows = copy.rows;
    TextBlock& out = copy.out;
    // got can be less than count when the log holds fewer rows, so the loops below run to got.
    const uint32_t got = parity_trace_get(copy.rows, (uint32_t)count);
    out.addf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
             (unsigned long long)parity_trace_total(), parity_trace_is_armed(), parity_trace_is_frozen(), got);
    uint32_t emitted = 0, folded = 0;
    // 12580864 is kBigBlock less 2048, so an entry is begun only while at least 2048 bytes remain
    // for it and the closing text.
    for (uint32_t i = 0; i < got && out.len <= 12580864; i++) {
        const ParityEntry& e = rows[i];
        // The test on i + 1 keeps the look-ahead inside the copied rows and makes the last row
        // always count as the end of its run.
        if (transitions && e.kind == PARITY_KIND_DISPATCH && i + 1 < got && same_run(e, rows[i + 1])) {
            folded++;
            continue;
        }
        out.addf("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                 "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                 "\"target\":\"0x%08X\",\"w\":[",
                 emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, folded + 1,
                 parity_kind_str(e.kind), e.current_tcb, e.pc, e.ra, e.sp, e.epc, e.tcb_state, e.target);
        // Reset once the run is written, or its repeats would be added to the next entry's reps.
        folded = 0;
        for (int w = 0; w < PARITY_WATCH_MAX; w++) out.addf("%s\"0x%08X\"", w ? "," : "", e.watch[w]);
        out.addf("],\"wwpc\":[");
        for (int w = 0; w < PARITY_WATCH_MAX; w++) out.addf("%s\"0x%08X\"", w ? "," : "", e.watch_wpc[w]);
        out.addf("],\"wwcy\":[");
        for (int w = 0; w < PARITY_WATCH_MAX; w++)
            out.addf("%s%llu", w ? "," : "", (unsigned long long)e.watch_wcycle[w]);
        out.addf("],\"wwf\":[");
        for (int w = 0; w < PARITY_WATCH_MAX; w++) out.addf("%s%u", w ? "," : "", e.watch_wframe[w]);
        out.addf("],\"wwt\":[");
        for (int w = 0; w < PARITY_WATCH_MAX; w++) out.addf("%s\"0x%08X\"", w ? "," : "", e.watch_wtcb[w]);
        out.addf("]}");
        emitted++;
    }
    // Differs from count in the header whenever rows were folded or the block filled up.
    out.addf("],\"emitted\":%u}", emitted);
    debug_server_send_line(out.p);
}

void handle_devtrace_dump(int id, const char* json) {
    const int count = clamp(json_get_int(json, "count", 65536), 1, (int)DEVTRACE_RING_SIZE);
    // The window is half open: cyc_lo is included and cyc_hi is not, so consecutive windows can
    // share a bound without listing an event twice.
    const uint64_t lo = text_u64(json, "cyc_lo", 0), hi = text_u64(json, "cyc_hi", UINT64_MAX);
    const int src = json_get_int(json, "src", -1);
    CopiedRows<DevEvent> copy(count);
    if (!copy.ready(id)) return;
    const DevEvent* rows = copy.rows;
    TextBlock& out = copy.out;
    // count limits the rows copied, before the cycle and source filters run. A narrow filter may
    // thus list few events or none although the trace holds older matches.
    const uint32_t got = device_trace_get(copy.rows, (uint32_t)count);
    out.addf("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[", id,
             (unsigned long long)device_trace_total(), device_trace_is_armed(), got);
    uint32_t emitted = 0;
    for (uint32_t i = 0; i < got && out.cap - out.len >= 256; i++) {
        const DevEvent& e = rows[i];
        if (e.cycle < lo || e.cycle >= hi) continue;
        // A negative src, the default, lets every source through.
        if (src >= 0 && e.source != (uint32_t)src) continue;
        out.addf("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                 emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.source,
                 device_source_str(e.source), e.detail);
        emitted++;
    }
    out.addf("],\"emitted\":%u}", emitted);
    debug_server_send_line(out.p);
}

void handle_xprobe(int id, const char*) {
    // A reply is one line: the report's line breaks go out as spaces.
    send_report(id, "xprobe", 56000, "{}", [](char* b, int cap) {
        const int n = dirty_ram_xprobe_json(b, cap);
        // Replacing one character with another keeps the length n valid. Nothing is changed when n
        // is 0 or negative.
        for (int i = 0; i < n; i++)
            if (b[i] == '\n') b[i] = ' ';
        return n;
    });
}

void handle_xprobe_arm(int id, const char* json) {
    const int trip = json_get_int(json, "frame_trip", 0), stk = json_get_int(json, "stk_kb", 0),
              warmup = json_get_int(json, "warmup", 0);
    // The first bad value, in this order, picks the message, and nothing is armed unless all three
    // pass.
    const char* bad = trip < 0 ? "frame_trip out of range (0 or more)"
                      : stk < 0 ? "stk_kb out of range (0 or more)"
                      : warmup < 0 ? "warmup out of range (0 or more)"
                                   : nullptr;
    if (bad) {
        send_err(id, bad);
        return;
    }
    dirty_ram_xprobe_arm(trip, stk, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, trip, stk, warmup);
}

void handle_stack_profile(int id, const char*) {
    send_report(id, "sp", 24576, "{}", [](char* b, int cap) {
        // The host may leave this service unset; a length of 0 then stands for no report.
        return g_diag_host_services.stack_profile_json ? g_diag_host_services.stack_profile_json(b, cap) : 0;
    });
}

void handle_game_options(int id, const char*) {
    // Loaded once, so the null test and the call in the callback use the same pointer even if a
    // registration comes in between.
    const DebugJsonWriter w = s_game_options.load();
    send_report(id, "go", 3072, "{}", [w](char* b, int cap) { return w ? w(b, cap) : 0; });
}

void handle_vk_perf(int id, const char* json) {
    const int count = json_get_int(json, "count", 60);
    send_report(id, "vk_perf", 49152, "[]", [count](char* b, int cap) { return vk_perf_json(b, cap, count); });
}

void handle_xlate(int id, const char* json) {
    char sub[32];
    // Without a sub key the request means "stats".
    if (!json_get_str(json, "sub", sub, sizeof sub)) std::snprintf(sub, sizeof sub, "stats");
    const DebugJsonSubWriter w = s_text_xlate.load();
    // sub is captured by reference, so send_report has to run the callback before this function
    // returns.
    send_report(id, "xlate", 1048576, "{}", [w, &sub](char* b, int cap) { return w ? w(sub, b, cap) : 0; });
}
