// Debug commands: the GPU's command ring, upload histories and quad capture,
// the GTE's rings, the dispatch statistics, the memory-card manager trace and
// the filtered function entry and exit traces.
#include "debug_commands.h"
#include "debug_commands_rings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "brevian/core/cpu_state.h"
#include "debug_ring.h"
#include "debug_text.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/diag/psx_instrument.h"

namespace {

// Answers commands that read recorded GPU, GTE, dispatch, memory-card and function-call activity.
// A typical handler clamps the limits in the request, takes the ring's running total once, works
// out which sequence numbers to list, and writes them as JSON. Replies go either into a fixed
// block, where loops stop while there is still room to close the JSON, or into a growing string. A
// few commands change shared state instead: they arm the quad capture, clear a trace, or set the
// function filter that the recorder and the statistics share.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

using diag::TextSpan;
using psx::append_format;
using diag::get_hex;

// The value is read as text so that it can span 64 bits, in decimal, in hex with 0x, or in octal
// with a leading 0. Missing or empty text gives def, while text that does not start with a number
// gives 0.
uint64_t get_num64(const char* json, const char* key, uint64_t def) {
    char t[32];
    if (!json_get_str(json, key, t, sizeof t) || !t[0]) return def;
    return (uint64_t)std::strtoull(t, nullptr, 0);
}

using ull = unsigned long long;

}  // namespace

// ---- GPU ----

void handle_gpu_opcodes(int id, const char*) {
    char buf[4096];
    TextSpan t(buf, sizeof buf);
    t.addf("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool first = true;
    for (int op = 0; op < 256; op++) {
        const uint32_t n = gpu_get_opcode_count((uint8_t)op);
        // Opcodes with a zero count are left out, which keeps the usual reply short.
        if (!n) continue;
        // The longest item, a comma, the quoted opcode, a colon and ten digits, takes 18
        // characters. That leaves 6 of the 24 for the two braces and the terminator. All 256 items
        // at full length would need 4608 bytes, more than buf has.
        if (t.room() < 24) break;  // keeps room for the closing braces
        t.addf("%s\"0x%02X\":%u", first ? "" : ",", op, n);
        first = false;
    }
    t.addf("}}");
    debug_server_send_line(buf);
}

void handle_gpu_ring_stats(int id, const char*) {
    // Both start at 0, so the reply has defined numbers even if the call leaves them alone.
    uint32_t oldest = 0, newest = 0;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%d,\"oldest_frame\":%u,"
                          "\"newest_frame\":%u}",
                          id, (ull)gpu_gp0_ring_total(), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), oldest,
                          newest);
}

void handle_gpu_frame_dump(int id, const char* json) {
    // A missing frame reads as -1, so it is refused together with negative numbers, before
    // anything is allocated.
    const int frame = json_get_int(json, "frame", -1);
    if (frame < 0) {
        send_err(id, "missing frame");
        return;
    }
    const int count = clamp(json_get_int(json, "count", 8192), 1, 65536);
    GpuGp0RingEntry* ents = (GpuGp0RingEntry*)std::malloc(sizeof(GpuGp0RingEntry) * (size_t)count);
    if (!ents) {
        send_err(id, "alloc failed");
        return;
    }
    // n is the number of entries filled in, and the text block is sized from it, not from count:
    // 10 entries give 10 * 400 + 256 = 4256 bytes.
    const int n = gpu_gp0_ring_dump_frame((uint32_t)frame, ents, count);
    const size_t cap = (size_t)n * 400 + 256;
    char* block = (char*)std::malloc(cap);
    if (!block) {
        std::free(ents);
        send_err(id, "alloc failed");
        return;
    }
    TextSpan t(block, cap);
    t.addf("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[", id, frame, n,
          gpu_gp0_ring_max_words());
    // The header already states n. If long entries use up the block, the list ends early and holds
    // fewer than that.
    for (int i = 0; i < n && t.room() > 256; i++) {
        const GpuGp0RingEntry& e = ents[i];
        t.addf("%s{\"seq\":%u,\"op\":\"0x%02X\",\"n\":%u,\"src\":\"0x%08X\",\"ot\":%u,\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"w\":[",
              i ? "," : "", e.seq, e.opcode, e.n_words, e.src_addr, e.ot_rank, e.pc, e.func, e.ra);
        // A command can be longer than the words kept for it. Only the kept ones are printed,
        // while "n" still gives the full length, so a reader can tell that the list was cut.
        const int words = e.n_words < GPU_GP0_RING_MAX_WORDS ? e.n_words : GPU_GP0_RING_MAX_WORDS;
        // A word takes at most 13 characters with its comma, so the extra 32 bytes keep this loop
        // from eating into the 256 that the outer loop relies on for closing the entry.
        for (int w = 0; w < words && t.room() > 256 + 32; w++) t.addf("%s\"0x%08X\"", w ? "," : "", e.cmd[w]);
        t.addf("]");
        // Only entries with this opcode carry csp and bld in the reply. The bld list ends at its
        // first zero, or after six values.
        if (e.opcode == 0x80) {
            t.addf(",\"csp\":\"0x%08X\",\"bld\":[", e.csp);
            for (int b = 0; b < 6 && e.bld[b] && t.room() > 256 + 32; b++) t.addf("%s\"0x%08X\"", b ? "," : "", e.bld[b]);
            t.addf("]");
        }
        t.addf("}");
    }
    t.addf("]}");
    debug_server_send_line(block);
    // The text is sent before its block is released; both blocks are freed on this path, and the
    // error path above frees ents.
    std::free(block);
    std::free(ents);
}

void handle_a0_history(int id, const char*) {
    const size_t cap = 65536;
    char* block = (char*)std::malloc(cap);
    if (!block) {
        send_err(id, "OOM");
        return;
    }
    TextSpan t(block, cap);
    const int count = gpu_get_a0_count();
    t.addf("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    // One upload takes less than 450 bytes even with every number at full width, so 500 leaves
    // room for it and the closing brackets.
    for (int i = 0; i < count && t.room() >= 500; i++) {
        int x = 0, y = 0, w = 0, h = 0, words = 0;
        // Zeroed for each upload, so a value that a getter does not fill in prints as 0 and not as
        // one left from the previous upload.
        uint32_t fw0 = 0, fw1 = 0, func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
        // The first index without a record ends the list, which may therefore be shorter than
        // count.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) break;
        // One upload's record is spread over three getters; all three must be given the same index
        // i to describe the same upload.
        gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
        gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
        t.addf("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
              "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
              i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame);
        for (int k = 0; k < 10; k++) t.addf("%s\"0x%08X\"", k ? "," : "", stk[k]);
        t.addf("]}");
    }
    t.addf("]}");
    debug_server_send_line(block);
    std::free(block);
}

void handle_c0_history(int id, const char*) {
    char buf[8192];
    TextSpan t(buf, sizeof buf);
    const int count = gpu_get_c0_count();
    t.addf("{\"id\":%d,\"ok\":true,\"count\":%d,\"reads\":[", id, count);
    // A read takes about 200 bytes at most, so 300 is enough for it and the closing text. The 8192
    // bytes can run out before count is reached, and the list then ends early but stays valid
    // JSON.
    for (int i = 0; i < count && t.room() >= 300; i++) {
        int x = 0, y = 0, w = 0, h = 0, reads = 0;
        uint32_t func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
        t.addf("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"s1\":\"0x%08X\","
              "\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
              i ? "," : "", i, x, y, w, h, func, sp, s1, fw0, fw1, reads);
    }
    t.addf("]}");
    debug_server_send_line(buf);
}

// This only arms the capture; the quads are fetched later with handle_get_quads.
void handle_capture_quads(int id, const char*) { reply_ok_after(id, gpu_arm_shaded_quad_capture); }

void handle_get_quads(int id, const char*) {
    // q is set to point at the GPU side's own array. It is read here and must not be freed.
    const GpuSqCapEntry* q = nullptr;
    const int count = gpu_get_shaded_quad_capture(&q);
    char buf[8192];
    TextSpan t(buf, sizeof buf);
    t.addf("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // A null q gives an empty list, whatever count says.
    for (int i = 0; q && i < count && t.room() >= 256; i++) {
        const GpuSqCapEntry& e = q[i];
        // Vertices are written as x, y pairs in index order. The mask drops the top byte of each
        // colour word, leaving the 24 bits that six hex digits can show.
        t.addf("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
              e.vx[0], e.vy[0], e.vx[1], e.vy[1], e.vx[2], e.vy[2], e.vx[3], e.vy[3], e.color[0] & 0xFFFFFFu,
              e.color[1] & 0xFFFFFFu, e.color[2] & 0xFFFFFFu, e.color[3] & 0xFFFFFFu);
    }
    t.addf("]}");
    debug_server_send_line(buf);
}

// ---- GTE ----

void handle_gte_state(int id, const char*) {
    // Reads the registers straight from the CPU state, so there is nothing to show until that
    // pointer is set.
    const CPUState* c = debug_cpu_ptr;
    if (!c) {
        send_err(id, "no cpu");
        return;
    }
    // The string grows as needed, so the two fixed loops of 32 registers need no room checks.
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":[", id, (ull)gte_get_exec_count());
    for (int i = 0; i < 32; i++) append_format(s, "%s\"0x%08X\"", i ? "," : "", c->gte_ctrl[i]);
    s += "],\"gte_data\":[";
    for (int i = 0; i < 32; i++) append_format(s, "%s\"0x%08X\"", i ? "," : "", c->gte_data[i]);
    s += "]}";
    debug_server_send_line(s.c_str());
}

namespace {

// The GTE's dump functions write comma-separated objects into a block of the
// size given; the reply frames them.
template <class Dump>
void gte_dump_reply(int id, size_t cap, const char* head, const char* list_key, Dump dump) {
    // head is pasted directly after "true", so it must be empty or begin with a comma. cap has to
    // cover the longest text dump may write, as it is given no second try with a larger block.
    char* block = (char*)std::malloc(cap);
    if (!block) {
        send_err(id, "oom");
        return;
    }
    // Makes the block a valid empty string, so strlen and the append below work even when dump
    // writes nothing.
    block[0] = 0;
    const int emitted = dump(block, (int)cap);
    std::string s;
    try {
        // Reserving the whole size first avoids repeated regrowth, and a shortage of memory shows
        // up before any text is built.
        s.reserve(std::strlen(block) + 256);
        append_format(s, "{\"id\":%d,\"ok\":true%s,\"emitted\":%d,\"%s\":[", id, head, emitted, list_key);
        s += block;
        s += "]}";
    } catch (const std::bad_alloc&) {
        // block comes from malloc and has no owner that would release it, so this path must free
        // it by hand.
        std::free(block);
        send_err(id, "oom");
        return;
    }
    std::free(block);
    debug_server_send_line(s.c_str());
}

}  // namespace

void handle_gte_ring_dump(int id, const char* json) {
    // The block grows with count at 720 bytes an entry: the default 64 gives 46336 bytes, and the
    // limit of 512 gives 368896, which still fits the int that the dump function takes.
    const int count = clamp(json_get_int(json, "count", 64), 1, 512);
    // Any non-zero number becomes 1, and newest is on unless the request turns it off.
    const int newest = json_get_int(json, "newest", 1) != 0;
    const long frame = json_get_int(json, "frame", -1);
    char head[64];
    std::snprintf(head, sizeof head, ",\"total\":%llu", (ull)gte_rtp_ring_total());
    gte_dump_reply(id, (size_t)count * 720 + 256, head, "entries",
                   [&](char* b, int cap) { return gte_rtp_ring_dump_json(b, cap, count, newest, frame); });
}

void handle_gte_intpl_dump(int id, const char* json) {
    const int count = clamp(json_get_int(json, "count", 64), 1, 512);
    const int newest = json_get_int(json, "newest", 1) != 0;
    const long frame = json_get_int(json, "frame", -1);
    int offset = json_get_int(json, "offset", 0);
    // A negative offset is treated as 0, and the reply shows the value actually used, which helps
    // a client that pages through the ring.
    if (offset < 0) offset = 0;
    char head[64];
    std::snprintf(head, sizeof head, ",\"total\":%llu", (ull)gte_intpl_ring_total());
    // offset follows emitted in this reply.
    char* block = (char*)std::malloc((size_t)count * 420 + 256);
    // This handler allocates and frames the reply itself because gte_dump_reply has no place for a
    // field after emitted.
    if (!block) {
        send_err(id, "oom");
        return;
    }
    block[0] = 0;
    // The size passed here must equal the one allocated above; change the 420 in both places.
    const int emitted = gte_intpl_ring_dump_json(block, count * 420 + 256, count, newest, frame, offset);
    std::string s;
    append_format(s, "{\"id\":%d,\"ok\":true%s,\"emitted\":%d,\"offset\":%d,\"entries\":[", id, head, emitted, offset);
    s += block;
    s += "]}";
    // The text was copied into s just before, so the block can go now.
    std::free(block);
    debug_server_send_line(s.c_str());
}

void handle_gte_frame_stats(int id, const char* json) {
    // 96 bytes are set aside for each frame, so the default 120 frames use a block of 11776 bytes.
    const int frames = clamp(json_get_int(json, "frames", 120), 1, 512);
    gte_dump_reply(id, (size_t)frames * 96 + 256, "", "frames",
                   [&](char* b, int cap) { return gte_fstat_dump_json(b, cap, frames); });
}

void handle_gte_latch_dump(int id, const char* json) {
    // The limit here is 256 entries, half that of the two ring dumps above, at the same 720 bytes
    // each as handle_gte_ring_dump.
    const int count = clamp(json_get_int(json, "count", 64), 1, 256);
    char head[64];
    std::snprintf(head, sizeof head, ",\"latch_total\":%llu", (ull)gte_latch_total());
    gte_dump_reply(id, (size_t)count * 720 + 256, head, "entries",
                   [&](char* b, int cap) { return gte_latch_dump_json(b, cap, count); });
}

// ---- dispatch statistics ----

void handle_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u}", id,
                          (ull)g_dispatch_static_hits, (ull)s_unknown_seq, (unsigned)s_unknown_unique_count);
}

void handle_dispatch_check(int id, const char* json) {
    // The note is placed right before "addr" in the reply, so it has to be empty or a complete
    // field ending in a comma. It is asked for before the lookup.
    const char* armed = debug_server_records_arm_note();
    // Without addr the lookup runs for address 0. A value wider than 32 bits keeps only its low
    // half.
    const uint32_t addr = (uint32_t)get_num64(json, "addr", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"addr\":\"0x%08X\",\"found\":%s,\"total\":%llu}", id, armed,
                          addr, dispatch_trace_contains(addr) ? "true" : "false", (ull)s_dispatch_seq);
}

void handle_dispatch_tail(int id, const char* json) {
    const int count = clamp(json_get_int(json, "count", 64), 0, 4096);
    // Taken once, so the header and the span below describe the same moment.
    const uint64_t total = s_dispatch_seq;
    const RingSpan span = ring_tail(total, PSX_DISPATCH_RING_SIZE, (uint64_t)count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%llu,\"addrs\":[", id, (ull)total,
                          (ull)span.count());
    // k is a running sequence number, not a slot; the modulo in the body finds the slot. The comma
    // test compares with span.from because k seldom starts at 0.
    for (uint64_t k = span.from; k < span.to; k++)
        debug_server_send_fmt("%s\"0x%08X\"", k == span.from ? "" : ",", s_dispatch_ring[k % PSX_DISPATCH_RING_SIZE]);
    debug_server_send_line("]}");
}

// ---- memory-card manager trace ----

void handle_card_mgr_trace(int id, const char* json) {
    const char* armed = debug_server_records_arm_note();  // recording starts with the first request
    const int count = clamp(json_get_int(json, "count", 256), 1, 65536);
    const int newest = json_get_int(json, "newest", 0) != 0;
    const int before = json_get_int(json, "before", -1);
    const uint64_t total = s_card_mgr_trace_seq;
    const uint64_t oldest = ring_oldest(total, PSX_CARD_MGR_TRACE_SIZE);
    uint64_t end = total;
    // before is an exclusive upper end for paging backwards: pass the lowest seq of one reply to
    // get the records before it. Values past total are cut to total, and a negative or missing one
    // means the end of the trace.
    if (before >= 0) {
        end = (uint64_t)before < total ? (uint64_t)before : total;
        // Without this, a before older than the oldest held record would make end - oldest wrap
        // around to a huge unsigned number. With it, n becomes 0 and the list is empty.
        if (end < oldest) end = oldest;
    }
    const uint64_t n = end - oldest < (uint64_t)count ? end - oldest : (uint64_t)count;
    // A record takes up to about 860 bytes; the block leaves room for each.
    const size_t kRecord = 1024;
    // n is at most 65536, so the block never exceeds 64 MiB plus 256 bytes.
    const size_t cap = (size_t)n * kRecord + 256;
    char* block = (char*)std::malloc(cap);
    if (!block) {
        send_err(id, "oom");
        return;
    }
    TextSpan t(block, cap);
    t.addf("{\"id\":%d,\"ok\":true,%s\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, armed, (ull)total, (ull)oldest);
    bool first = true;
    for (uint64_t i = 0; i < n && t.room() >= kRecord; i++) {
        // Both orders cover the same records. With oldest 0, before 500 and count 256, n is 256:
        // oldest first runs from 244 to 499, and newest first from 499 down to 244.
        const uint64_t k = newest ? end - 1 - i : end - n + i;
        const CardMgrTraceEntry* e = ring_record(s_card_mgr_trace, PSX_CARD_MGR_TRACE_SIZE, total, k);
        // A record that the ring cannot supply is skipped, which is why the comma depends on first
        // and not on i.
        if (!e) continue;
        t.addf("%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
              "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\","
              "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
              first ? "" : ",", (ull)e->seq, e->source, e->repeat, e->frame, e->func_addr, e->pc, e->ra, e->a0, e->a1,
              e->a2, e->a3, e->v0, e->t0, e->t1);
        // Pairs each reply key with its field so that one loop can write them all. The size 24
        // must match the rows: with fewer rows the remaining ones would hold a null key.
        const struct {
            const char* key;
            uint32_t v;
        } st[24] = {{"s9f20", e->state_9f20}, {"s9f24", e->state_9f24}, {"s9f28", e->state_9f28},
                    {"s9f2c", e->state_9f2c}, {"s9f30", e->state_9f30}, {"s9f34", e->state_9f34},
                    {"s7258", e->state_7258}, {"s725c", e->state_725c}, {"s7264", e->state_7264},
                    {"s74bc", e->state_74bc}, {"s7500", e->state_7500}, {"s7504", e->state_7504},
                    {"s7508", e->state_7508}, {"s750c", e->state_750c}, {"s7510", e->state_7510},
                    {"s7514", e->state_7514}, {"s7518", e->state_7518}, {"s751c", e->state_751c},
                    {"s7520", e->state_7520}, {"s7528", e->state_7528}, {"s752c", e->state_752c},
                    {"s7558", e->state_7558}, {"s7568", e->state_7568}, {"s756c", e->state_756c}};
        // These fields continue the object opened above, so each starts with a comma and the brace
        // is closed after the loop.
        for (const auto& s : st) t.addf(",\"%s\":\"0x%08X\"", s.key, s.v);
        t.addf("}");
        first = false;
    }
    t.addf("]}");
    debug_server_send_line(block);
    std::free(block);
}

void handle_card_mgr_clear(int id, const char*) {
    // The records and their sequence counter are handed over together, because the counter decides
    // which records count as held.
    ring_clear(s_card_mgr_trace, s_card_mgr_trace_seq);
    send_ok(id);
}

// ---- function trace ----

void handle_fn_filter(int id, const char* json) {
    // A bound missing from the request keeps its previous value, so lo and hi can be changed one
    // at a time. The has flags tell a missing bound from one given as 0.
    bool has_lo = false, has_hi = false;
    const uint32_t lo = get_hex(json, "lo", &has_lo), hi = get_hex(json, "hi", &has_hi);
    if (has_lo) s_fn_trace_filter_lo = lo;
    if (has_hi) s_fn_trace_filter_hi = hi;
    // Tracing is switched on even when neither bound is given, and only after the bounds are in
    // place.
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":1}", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi);
}

void handle_fn_disable(int id, const char*) {
    // Only the switch changes: the filter and the recorded entries stay, so the trace can still be
    // dumped afterwards.
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void handle_fn_clear(int id, const char*) {
    // The counters, the stack depth and both rings are reset as one set, since entries and exits
    // refer to each other by sequence number. The filter and the active switch are left as they
    // are.
    s_fn_entry_seq = s_fn_exit_seq = 0;
    // Calls still open at this point are forgotten.
    s_fn_stack_top = 0;
    s_fn_prev_ra = 0;
    s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    // Either ring may not have been allocated yet, so each is tested on its own.
    if (s_fn_entry) std::memset(s_fn_entry, 0, sizeof(FnEntryEntry) * PSX_FN_ENTRY_RING_SIZE);
    if (s_fn_exit) std::memset(s_fn_exit, 0, sizeof(FnExitEntry) * PSX_FN_EXIT_RING_SIZE);
    send_ok(id);
}

void handle_fn_stats(int id, const char*) {
    const char* armed = debug_server_records_arm_note();  // the direct_* counts
    // With a ring's total and capacity a client can work out which sequence numbers it may still
    // ask for: those from total minus capacity, or 0 if total is smaller, up to but not including
    // total.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,%s\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":0,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%d,\"exit_capacity\":%d,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}",
        id, armed, (ull)s_fn_entry_seq, (ull)s_fn_exit_seq, s_fn_stack_top, (ull)s_fn_stack_overflows, (ull)s_fn_tail_calls,
        PSX_FN_ENTRY_RING_SIZE, PSX_FN_EXIT_RING_SIZE, s_fn_trace_filter_lo, s_fn_trace_filter_hi, s_fn_trace_active,
        (ull)s_fn_direct_seen, (ull)s_fn_direct_no_cpu, (ull)s_fn_direct_filtered);
}

// Fills in the window for the entry and exit dumps. Without seq_lo it begins 1048576 records back,
// so a total of 2000000 gives 951424; a smaller total gives 0, since the subtraction would
// otherwise wrap around.
void fn_dump_parse(const char* json, uint64_t total, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* max) {
    *seq_lo = get_num64(json, "seq_lo", total > 1048576 ? total - 1048576 : 0);
    *seq_hi = get_num64(json, "seq_hi", total);
    bool has = false;
    const uint32_t lo = get_hex(json, "addr_lo", &has);
    *addr_lo = has ? lo : 0;
    // The upper address is exclusive, like seq_hi, so the default range takes in every address
    // except 0xFFFFFFFF itself.
    const uint32_t hi = get_hex(json, "addr_hi", &has);
    *addr_hi = has ? hi : 0xFFFFFFFFu;
    *max = clamp(json_get_int(json, "count", 256), 1, 2048);
}

namespace {

// Sends head(s), then the records of span that keep accepts (at most max,
// each written by emit), then the count emitted.
template <class Rec, class Head, class Keep, class Emit>
void send_ring_entries(int id, const Rec* ring, uint64_t capacity, uint64_t total, RingSpan span, int max, Head head,
                       Keep keep, Emit emit) {
    // The whole reply is built before anything is sent, so running out of memory yields one error
    // reply and not half a list.
    std::string s;
    int emitted = 0;
    try {
        head(s);
        // max counts accepted records only, and the walk goes upwards, so the reply holds the
        // earliest matches in the span. When emitted equals max there may be more; ask again with
        // seq_lo one past the last seq received.
        for (uint64_t k = span.from; k < span.to && emitted < max; k++) {
            const Rec* r = ring_record(ring, capacity, total, k);
            // The null test has to come first, because keep reads the record.
            if (!r || !keep(*r)) continue;
            if (emitted) s += ",";
            emit(s, *r);
            emitted++;
        }
        append_format(s, "],\"emitted\":%d}", emitted);
    } catch (const std::bad_alloc&) {
        send_err(id, "oom");
        return;
    }
    debug_server_send_line(s.c_str());
}

// Lists the held records of [seq_lo, seq_hi) whose function is in
// [addr_lo, addr_hi), at most max of them.
template <class Rec, class Emit>
void fn_window_dump(int id, const char* json, const Rec* ring, uint64_t capacity, uint64_t total, Emit emit) {
    // The rings are pointers that stay null until they are set up, and the dump would otherwise
    // read through null.
    if (!ring) {
        send_err(id, "not initialized");
        return;
    }
    uint64_t lo = 0, hi = 0;
    uint32_t alo = 0, ahi = 0;
    int max = 0;
    fn_dump_parse(json, total, &lo, &hi, &alo, &ahi, &max);
    // Narrows the requested window to what the ring holds. The header prints this span and not the
    // request, so a client can see what was really searched.
    const RingSpan span = ring_range(total, capacity, lo, hi);
    const uint64_t oldest = ring_oldest(total, capacity);
    send_ring_entries(
        id, ring, capacity, total, span, max,
        [&](std::string& s) {
            // head leaves the entries array open; send_ring_entries closes it and adds the emitted
            // count.
            append_format(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                 id, (ull)total, (ull)oldest, (ull)span.from, (ull)span.to);
        },
        [&](const Rec& r) { return r.func_addr >= alo && r.func_addr < ahi; }, emit);
}

// Writes one entry as a complete object. The common part leaves the brace open, and each of the
// two endings closes it, so a new ending must do so as well.
void emit_entry(std::string& s, const FnEntryEntry& r, bool full) {
    append_format(s,
         "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
         "\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
         (ull)r.seq, r.func_addr, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1, r.s2, r.s3);
    // The full form is for the window dump. The tail uses the short one, without depth and
    // exit_seq.
    if (full)
        append_format(s, ",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", r.depth, r.frame, (ull)r.paired_exit_seq);
    else
        append_format(s, ",\"frame\":%u}", r.frame);
}

}  // namespace

void handle_fn_entry_dump(int id, const char* json) {
    // Each entry carries exit_seq, and the exit dump's rows carry entry_seq, so a client can match
    // calls with returns across the two replies.
    fn_window_dump(id, json, s_fn_entry, PSX_FN_ENTRY_RING_SIZE, s_fn_entry_seq,
                   [](std::string& s, const FnEntryEntry& r) { emit_entry(s, r, true); });
}

void handle_fn_exit_dump(int id, const char* json) {
    // The address filter works on func_addr here too, so one addr_lo and addr_hi pair selects the
    // same functions in both dumps.
    fn_window_dump(id, json, s_fn_exit, PSX_FN_EXIT_RING_SIZE, s_fn_exit_seq, [](std::string& s, const FnExitEntry& r) {
        append_format(s, "{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,"
                "\"frame\":%u}",
             (ull)r.seq, (ull)r.entry_seq, r.func_addr, r.v0, r.v1, r.depth, r.frame);
    });
}

void handle_fn_entry_tail(int id, const char* json) {
    // This handler does not go through fn_window_dump, so it needs its own test for a missing
    // ring.
    if (!s_fn_entry) {
        send_err(id, "not initialized");
        return;
    }
    const int count = clamp(json_get_int(json, "count", 64), 1, 256);
    const uint64_t total = s_fn_entry_seq;
    // The span holds no more than count records and the keep test accepts all of them, so the
    // limit never cuts the list. The order is oldest first, ending with the latest entry.
    const RingSpan span = ring_tail(total, PSX_FN_ENTRY_RING_SIZE, (uint64_t)count);
    send_ring_entries(
        id, s_fn_entry, PSX_FN_ENTRY_RING_SIZE, total, span, count,
        [&](std::string& s) { append_format(s, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, (ull)total); },
        [](const FnEntryEntry&) { return true; },
        [](std::string& s, const FnEntryEntry& r) { emit_entry(s, r, false); });
}
