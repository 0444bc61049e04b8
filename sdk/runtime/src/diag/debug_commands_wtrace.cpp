// Debug commands: watch slots, the store traces with their range tables,
// the focused-call trace, the device register traces and the capture freeze.
// The traces are filled by the bus and call-entry hooks; these commands edit
// the tables the hooks read and list what they recorded.
#include "debug_commands.h"
#include "debug_commands_wtrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "debug_reply_buf.h"
#include "debug_ring.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"

using diag::frame_in;
using diag::ReplyBuf;
using diag::req_clamp;
using diag::req_hex;
using diag::req_hex_or;
using diag::req_num64;

Watchpoint s_watchpoints[kWatchSlots];

void watchpoints_reset_for_tests() { std::memset(s_watchpoints, 0, sizeof s_watchpoints); }

namespace {

// The largest single reply line: the reply buffer's limit less its line feed
// and terminator.
constexpr size_t kReplyLineMax = PSX_DEBUG_REPLY_MAX - 2;

inline uint64_t oldest_of(uint64_t total, uint64_t cap) { return ring_oldest(total, cap); }
inline uint64_t newest_of(uint64_t total) { return total ? total - 1 : 0; }


// The record listing shared by the ring dumps: records oldest first (or
// newest first), each rendered into a line of its own text and appended
// only whole. Stops at `count` records, when the text reaches `soft` bytes,
// or when the next record would not fit in the buffer; the last two mark
// the listing truncated when records were left.
struct Listing {
    ReplyBuf& out;
    size_t soft;
    int count;
    int emitted = 0;
    bool truncated = false;
    // False when the listing is over.
    bool put(const char* rec, size_t n) {
        if (emitted >= count) return false;
        const size_t need = n + (emitted ? 1 : 0);
        // 64 bytes stay free for the closing keys.
        if (out.len() >= soft || !out.fits(need, 64)) {
            truncated = true;
            return false;
        }
        if (emitted) out.add_raw(",", 1);
        out.add_raw(rec, n);
        emitted++;
        return emitted < count;
    }
};

// Visits records [oldest, total) oldest first, or newest first: get(k)
// gives record k or null; fn(record) returns false to end the visit.
template <class Get, class F>
void scan_records(uint64_t cap, uint64_t total, bool newest, Get get, F fn) {
    const uint64_t oldest = oldest_of(total, cap);
    if (!newest) {
        for (uint64_t k = oldest; k < total; k++) {
            const auto* r = get(k);
            if (r && !fn(*r)) return;
        }
    } else {
        for (uint64_t k = total; k-- > oldest;) {
            const auto* r = get(k);
            if (r && !fn(*r)) return;
        }
    }
}

// The same over a ring whose records carry their own numbers.
template <class T, class F>
void scan(const T* ring, uint64_t cap, uint64_t total, bool newest, F fn) {
    scan_records(cap, total, newest, [&](uint64_t k) { return ring_record(ring, cap, total, k); }, fn);
}

// ---- record objects ----

int render_write(char* b, size_t n, const WriteTraceEntry& e) {
    return std::snprintf(
        b, n,
        "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\","
        "\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\",\"frame\":%u,\"w\":%u,"
        "\"dma_ch\":%d}",
        (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr, e.pc, e.cpu_pc, e.sp, e.v0, e.v1,
        e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.s0, e.s1, e.s2, e.s3, e.s4, e.s5, e.frame, e.width, (int)e.dma_ch);
}

int render_boot(char* b, size_t n, const WriteTraceEntry& e) {
    return std::snprintf(
        b, n,
        "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.ra, e.func_addr, e.pc, e.cpu_pc, e.sp, e.v0, e.v1,
        e.a0, e.a1, e.a2, e.a3, e.t0, e.t1, e.frame, e.width);
}

int render_any(char* b, size_t n, const WriteTraceAllEntry& e) {
    return std::snprintf(b, n,
                         "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"frame\":%u,\"w\":%u}",
                         (unsigned long long)e.seq, e.addr, e.new_val, e.pc, e.ra, e.frame, e.w);
}

int render_trans(char* b, size_t n, const WriteTraceTransEntry& e) {
    return std::snprintf(
        b, n,
        "{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
        "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        (unsigned long long)e.seq, e.addr, e.old_val, e.new_val, e.pc, e.func_addr, e.ra, e.sp, e.s0, e.s1, e.s2, e.s3,
        e.stk20, e.stk40, e.frame, e.width);
}

int render_focus(char* b, size_t n, const CallFocusEntry& e) {
    return std::snprintf(
        b, n,
        "{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"pc\":\"0x%08X\",\"frame\":%u,\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
        "\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\","
        "\"obj\":\"0x%08X\",\"obj10\":\"0x%08X\",\"obj14\":\"0x%08X\",\"obj18\":\"0x%08X\",\"obj30\":\"0x%08X\","
        "\"obj30_0\":%u,\"obj30_1\":%u,\"obj34\":%u,\"obj35\":%u,\"obj36\":%u,\"obj37\":%u,\"obj38\":%u,"
        "\"obj3c\":\"0x%08X\",\"obj40\":\"0x%08X\",\"obj44\":%u,\"obj45\":%u,\"obj46\":%u,\"obj49\":%u,\"obj4a\":%u,"
        "\"obj50\":%u,\"obje0\":%u,\"obje3\":%u,\"obje4\":%u,\"obje5\":%u,\"obje6\":%u,\"obje8\":%u,\"obje9\":%u,"
        "\"objea\":%u}",
        (unsigned long long)e.seq, e.func_addr, e.ra, e.pc, e.frame, e.sp, e.v0, e.v1, e.a0, e.a1, e.a2, e.a3, e.t0,
        e.t1, e.s0, e.s1, e.s2, e.s3, e.stk10, e.stk14, e.stk18, e.stk20, e.stk40, e.obj, e.obj_10, e.obj_14, e.obj_18,
        e.obj_30, e.obj_30_0, e.obj_30_1, e.obj_34, e.obj_35, e.obj_36, e.obj_37, e.obj_38, e.obj_3c, e.obj_40, e.obj_44,
        e.obj_45, e.obj_46, e.obj_49, e.obj_4a, e.obj_50, e.obj_e0, e.obj_e3, e.obj_e4, e.obj_e5, e.obj_e6, e.obj_e8,
        e.obj_e9, e.obj_ea);
}

int render_reg(char* b, size_t n, const MmioTraceEntry& e) {
    return std::snprintf(
        b, n,
        "{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
        (unsigned long long)e.seq, e.addr, e.val, e.func_addr, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.a2, e.a3, e.sr,
        e.epc, e.istat, e.imask, e.frame, e.width);
}

int render_gp1(char* b, size_t n, const MmioTraceEntry& e) {
    return std::snprintf(b, n,
                         "{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                         "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
                         "\"epc\":\"0x%08X\",\"frame\":%u}",
                         (unsigned long long)e.seq, e.val, e.func_addr, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr,
                         e.epc, e.frame);
}

constexpr size_t kRecMax = 2048;  // room for the longest record object

// ---- the ring dumps ----

void stats_reply(int id, uint64_t total, uint64_t cap, const uint32_t* ranges, const char* armed = "") {
    if (ranges)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu,\"ranges\":%u}",
                              id, armed, (unsigned long long)total, (unsigned long long)cap,
                              (unsigned long long)oldest_of(total, cap), (unsigned long long)newest_of(total), *ranges);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s\"total\":%llu,\"capacity\":%llu,\"oldest_seq\":%llu,"
                              "\"newest_seq\":%llu}",
                              id, armed, (unsigned long long)total, (unsigned long long)cap,
                              (unsigned long long)oldest_of(total, cap), (unsigned long long)newest_of(total));
}

// Closes a listing: `],"emitted":N` and, when the text limit cut it short,
// `"truncated":true`. The buffers keep 256 bytes past the records for this.
void close_listing(ReplyBuf& out, const Listing& l, bool mark_truncated) {
    out.add("],\"emitted\":%d%s}", l.emitted, mark_truncated && l.truncated ? ",\"truncated\":true" : "");
    out.send();
}

// A ring scan over a register trace (write, read or GP1): the buffer is
// count x 512 + 256 bytes, but never more than the largest reply, so a full
// ring ends at the last whole record that fits.
template <class Keep, class Render>
void reg_dump(int id, const char* json, const MmioTraceEntry* ring, uint64_t cap, uint64_t total, const char* absent,
              int def_count, Keep keep, Render render) {
    if (!ring) {
        send_err(id, absent);
        return;
    }
    const int count = req_clamp(json_get_int(json, "count", def_count), 1, (int)cap);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    size_t size = (size_t)count * 512 + 256;
    if (size > kReplyLineMax) size = kReplyLineMax;
    ReplyBuf out;
    if (!out.alloc_or_oom(id, size)) return;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)(total - oldest_of(total, cap)));
    Listing l{out, size - 256, count};
    char rec[kRecMax];
    scan(ring, cap, total, newest, [&](const MmioTraceEntry& e) {
        if (!keep(e)) return true;
        const int n = render(rec, sizeof rec, e);
        return l.put(rec, (size_t)n);
    });
    close_listing(out, l, true);
}

template <class T, class Get, class Keep, class Render>
void store_dump_by(int id, Get get, uint64_t cap, uint64_t total, int count, bool newest, size_t per_rec, Keep keep,
                   Render render) {
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)count * per_rec + 256)) return;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)(total - oldest_of(total, cap)));
    Listing l{out, (size_t)count * per_rec, count};
    char rec[kRecMax];
    scan_records(cap, total, newest, get, [&](const T& e) {
        if (!keep(e)) return true;
        const int n = render(rec, sizeof rec, e);
        return l.put(rec, (size_t)n);
    });
    close_listing(out, l, false);
}

template <class T, class Keep, class Render>
void store_dump(int id, const T* ring, uint64_t cap, uint64_t total, int count, bool newest, size_t per_rec,
                Keep keep, Render render) {
    store_dump_by<T>(
        id, [&](uint64_t k) { return ring_record(ring, cap, total, k); }, cap, total, count, newest, per_rec, keep,
        render);
}

struct AddrWindow {
    uint32_t lo, hi;
    bool in(uint32_t a) const { return lo <= a && a < hi; }
};
AddrWindow addr_window(const char* json) {
    return {req_hex_or(json, "addr_lo", 0, true), req_hex_or(json, "addr_hi", 0xFFFFFFFFu, true)};
}

void send_range_reply(int id, int slot, uint32_t lo, uint32_t hi) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

// Reads lo and hi (29 bits) or answers the first missing one.
bool read_bounds(int id, const char* json, uint32_t* lo, uint32_t* hi) {
    if (!req_hex(json, "lo", lo)) {
        send_err(id, "missing lo");
        return false;
    }
    if (!req_hex(json, "hi", hi)) {
        send_err(id, "missing hi");
        return false;
    }
    *lo &= 0x1FFFFFFFu;
    *hi &= 0x1FFFFFFFu;
    return true;
}

// ---- boot summary ----

struct BootSummary {
    uint32_t addr;
    uint64_t writes, first_seq, last_seq, nonzero_writes, first_nonzero_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame,
        last_frame, first_w, last_w, min_new, max_new, or_new, first_nonzero_new, first_nonzero_pc,
        first_nonzero_frame;
    bool has_ff, has_ffff;
    uint32_t transitions[8];
    uint32_t transition_count;
};

}  // namespace

// ---- watch slots ----

void handle_watch(int id, const char* json) {
    uint32_t addr;
    if (!req_hex(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    for (int i = 0; i < kWatchSlots; i++) {
        if (s_watchpoints[i].active) continue;
        s_watchpoints[i] = Watchpoint{addr, psx_read_byte(addr), 1};
        // Nothing compares memory against the slots: say so.
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\",\"evaluated\":false}", id, i,
                              addr);
        return;
    }
    send_err(id, "all watchpoint slots full (max 8)");
}

void handle_unwatch(int id, const char* json) {
    uint32_t addr;
    if (!req_hex(json, "addr", &addr)) {
        send_err(id, "missing addr");
        return;
    }
    for (auto& w : s_watchpoints) {
        if (!w.active || w.addr != addr) continue;
        w.active = 0;
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"evaluated\":false}", id);
        return;
    }
    send_err(id, "watchpoint not found");
}

// ---- ranged write trace ----

void handle_wtrace_add(int id, const char* json) {
    if (s_wtrace_range_count >= PSX_WTRACE_RANGES_MAX) {
        send_err(id, "max ranges reached (8)");
        return;
    }
    uint32_t lo, hi;
    if (!read_bounds(id, json, &lo, &hi)) return;
    const uint32_t slot = s_wtrace_range_count;
    s_wtrace_ranges[slot][0] = lo;
    s_wtrace_ranges[slot][1] = hi;
    s_wtrace_range_count = slot + 1;
    debug_server_wtrace_ranges_changed();
    send_range_reply(id, (int)slot, lo, hi);
}

void handle_wtrace_del(int id, const char* json) {
    const int slot = json_get_int(json, "slot", -1);
    if (slot < 0 || (uint32_t)slot >= s_wtrace_range_count) {
        send_err(id, "invalid slot");
        return;
    }
    for (uint32_t i = (uint32_t)slot; i + 1 < s_wtrace_range_count; i++) {
        s_wtrace_ranges[i][0] = s_wtrace_ranges[i + 1][0];
        s_wtrace_ranges[i][1] = s_wtrace_ranges[i + 1][1];
    }
    s_wtrace_range_count--;
    debug_server_wtrace_ranges_changed();
    send_ok(id);
}

void handle_wtrace_disarm_all(int id, const char*) {
    s_wtrace_range_count = 0;
    debug_server_wtrace_ranges_changed();
    send_ok(id);
}

void handle_wtrace_range(int id, const char* json) {
    uint32_t lo, hi;
    if (!read_bounds(id, json, &lo, &hi)) return;
    s_wtrace_ranges[0][0] = lo;
    s_wtrace_ranges[0][1] = hi;
    s_wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_wtrace_ranges_changed();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_wtrace_ranges(int id, const char*) {
    // Room for the whole table (64 ranges of at most 48 bytes each).
    ReplyBuf out;
    if (!out.alloc_or_oom(id, 4096)) return;
    const uint32_t n = s_wtrace_range_count < PSX_WTRACE_RANGES_MAX ? s_wtrace_range_count : PSX_WTRACE_RANGES_MAX;
    out.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, n);
    for (uint32_t i = 0; i < n; i++)
        out.add("%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i][0],
                s_wtrace_ranges[i][1]);
    out.add("]}");
    out.send();
}

void handle_wtrace_reset(int id, const char*) {
    s_wtrace_seq = 0;
    s_wtrace_head = 0;
    if (s_wtrace) std::memset(s_wtrace, 0, PSX_WTRACE_SIZE * sizeof(WriteTraceEntry));
    send_ok(id);
}

void handle_wtrace_dump(int id, const char* json) {
    if (!s_wtrace) {
        send_err(id, "trace not initialized");
        return;
    }
    const AddrWindow w = addr_window(json);
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    const int count = req_clamp(json_get_int(json, "count", 256), 1, 2048);
    store_dump(
        id, s_wtrace, PSX_WTRACE_SIZE, s_wtrace_seq, count, json_get_int(json, "newest", 0) != 0, 512,
        [&](const WriteTraceEntry& e) { return w.in(e.addr) && frame_in(e.frame, flo, fhi); }, render_write);
}

void handle_wtrace_stats(int id, const char*) {
    stats_reply(id, s_wtrace_seq, PSX_WTRACE_SIZE, &s_wtrace_range_count);
}

// ---- boot write trace ----

void handle_wtrace_boot_dump(int id, const char* json) {
    if (!s_wtrace_boot) {
        send_err(id, "boot trace not initialized");
        return;
    }
    const AddrWindow w = addr_window(json);
    const int count = req_clamp(json_get_int(json, "count", 256), 1, 1024);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)count * 512 + 256)) return;
    const uint32_t stored = s_wtrace_boot_count < PSX_WTRACE_BOOT_SIZE ? s_wtrace_boot_count : PSX_WTRACE_BOOT_SIZE;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
            (unsigned long long)s_wtrace_boot_total, stored);
    Listing l{out, (size_t)count * 512, count};
    char rec[kRecMax];
    for (uint32_t i = 0; i < stored; i++) {
        const WriteTraceEntry& e = s_wtrace_boot[newest ? stored - 1 - i : i];
        if (!w.in(e.addr)) continue;
        if (!l.put(rec, (size_t)render_boot(rec, sizeof rec, e))) break;
    }
    close_listing(out, l, false);
}

void handle_wtrace_boot_summary(int id, const char* json) {
    if (!s_wtrace_boot) {
        send_err(id, "boot trace not initialized");
        return;
    }
    const AddrWindow w = addr_window(json);
    const int max_addrs = req_clamp(json_get_int(json, "max_addrs", 256), 1, 1024);
    BootSummary* sum = (BootSummary*)std::calloc((size_t)max_addrs, sizeof(BootSummary));
    if (!sum) {
        send_err(id, "oom");
        return;
    }
    int distinct = 0;
    bool overflow = false;
    const uint32_t stored = s_wtrace_boot_count < PSX_WTRACE_BOOT_SIZE ? s_wtrace_boot_count : PSX_WTRACE_BOOT_SIZE;
    for (uint32_t i = 0; i < stored; i++) {
        const WriteTraceEntry& e = s_wtrace_boot[i];
        if (!w.in(e.addr)) continue;
        BootSummary* s = nullptr;
        for (int j = 0; j < distinct; j++)
            if (sum[j].addr == e.addr) {
                s = &sum[j];
                break;
            }
        const uint32_t v = e.new_val;
        if (!s) {
            if (distinct >= max_addrs) {
                overflow = true;
                continue;
            }
            s = &sum[distinct++];
            s->addr = e.addr;
            s->first_seq = e.seq;
            s->first_new = v;
            s->first_pc = e.pc;
            s->first_ra = e.ra;
            s->first_func = e.func_addr;
            s->first_frame = e.frame;
            s->first_w = e.width;
            s->min_new = s->max_new = s->or_new = v;
            s->transitions[0] = v;
            s->transition_count = 1;
        } else if (s->last_new != v) {
            if (s->transition_count <= 7) s->transitions[s->transition_count] = v;
            s->transition_count++;
        }
        s->writes++;
        s->last_seq = e.seq;
        s->last_new = v;
        s->last_pc = e.pc;
        s->last_ra = e.ra;
        s->last_func = e.func_addr;
        s->last_frame = e.frame;
        s->last_w = e.width;
        if (v < s->min_new) s->min_new = v;
        if (v > s->max_new) s->max_new = v;
        s->or_new |= v;
        if (v) {
            if (v == 0xFFFFu)
                s->has_ffff = true;
            else if (v == 0xFFu)
                s->has_ff = true;
            if (!s->nonzero_writes) {
                s->first_nonzero_seq = e.seq;
                s->first_nonzero_new = v;
                s->first_nonzero_pc = e.pc;
                s->first_nonzero_frame = e.frame;
            }
            s->nonzero_writes++;
        }
    }
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)distinct * 768 + 512)) {
        std::free(sum);
        return;
    }
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
            (unsigned long long)s_wtrace_boot_total, stored, distinct, overflow ? "true" : "false");
    const size_t soft = (size_t)distinct * 768, trans_limit = soft + 448;
    for (int j = 0; j < distinct && out.len() < soft; j++) {
        const BootSummary& s = sum[j];
        out.add("%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
                "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
                "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
                "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%llu,\"min_new\":\"0x%08X\","
                "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
                j ? "," : "", s.addr, (unsigned long long)s.writes, (unsigned long long)s.first_seq,
                (unsigned long long)s.last_seq, s.first_new, s.last_new, s.first_pc, s.last_pc, s.first_ra, s.last_ra,
                s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w,
                (unsigned long long)s.nonzero_writes, s.min_new, s.max_new, s.or_new, s.has_ff ? "true" : "false",
                s.has_ffff ? "true" : "false");
        if (s.nonzero_writes)
            out.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                    "\"first_nonzero_frame\":%u",
                    (unsigned long long)s.first_nonzero_seq, s.first_nonzero_new, s.first_nonzero_pc,
                    s.first_nonzero_frame);
        out.add(",\"transitions\":[");
        const uint32_t nt = s.transition_count < 8 ? s.transition_count : 8;
        for (uint32_t t = 0; t < nt && out.len() < trans_limit; t++)
            out.add("%s\"0x%08X\"", t ? "," : "", s.transitions[t]);
        out.add("],\"transition_count\":%u}", s.transition_count);
    }
    out.add("]}");
    std::free(sum);
    out.send();
}

void handle_wtrace_boot_stats(int id, const char*) {
    const uint32_t stored = s_wtrace_boot_count < PSX_WTRACE_BOOT_SIZE ? s_wtrace_boot_count : PSX_WTRACE_BOOT_SIZE;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,"
                          "\"ranges\":%u,\"full\":%s}",
                          id, (unsigned long long)s_wtrace_boot_total, stored, PSX_WTRACE_BOOT_SIZE,
                          (unsigned long long)newest_of(s_wtrace_boot_total), s_wtrace_boot_range_count,
                          stored >= PSX_WTRACE_BOOT_SIZE ? "true" : "false");
}

void handle_wtrace_boot_reset(int id, const char*) {
    s_wtrace_boot_total = 0;
    s_wtrace_boot_count = 0;
    if (s_wtrace_boot) std::memset(s_wtrace_boot, 0, PSX_WTRACE_BOOT_SIZE * sizeof(WriteTraceEntry));
    send_ok(id);
}

// ---- all-writes trace ----

void handle_wtrace_all_dump(int id, const char* json) {
    if (!s_wtrace_all) {
        send_err(id, "wtrace_all not initialized");
        return;
    }
    const AddrWindow w = addr_window(json);
    const int count = req_clamp(json_get_int(json, "count", 256), 1, 2048);
    WriteTraceAllEntry tmp;
    store_dump_by<WriteTraceAllEntry>(
        id, [&](uint64_t k) { return wtrace_all_get(k, &tmp) ? &tmp : nullptr; }, PSX_WTRACE_ALL_SIZE,
        s_wtrace_all_seq, count, json_get_int(json, "newest", 0) != 0, 200,
        [&](const WriteTraceAllEntry& e) { return w.in(e.addr); }, render_any);
}

void handle_wtrace_all_stats(int id, const char*) { stats_reply(id, s_wtrace_all_seq, PSX_WTRACE_ALL_SIZE, nullptr); }

void handle_wtrace_all_reset(int id, const char*) { reply_ok_after(id, wtrace_all_clear); }

// ---- transition trace ----

void handle_wtrace_trans_dump(int id, const char* json) {
    if (!s_wtrace_trans) {
        send_err(id, "wtrace_trans not initialized");
        return;
    }
    const AddrWindow w = addr_window(json);
    const int count = req_clamp(json_get_int(json, "count", 256), 1, 2048);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    const uint64_t total = s_wtrace_trans_seq, oldest = oldest_of(total, PSX_WTRACE_TRANS_SIZE);
    uint64_t lo = oldest;
    if (req_num64(json, "seq_lo", &lo)) lo = lo < oldest ? oldest : lo > total ? total : lo;
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)count * 448 + 256)) return;
    out.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id, (unsigned long long)total,
            (unsigned long long)(total - oldest));
    Listing l{out, (size_t)count * 448 - 192, count};
    char rec[kRecMax];
    auto visit = [&](uint64_t k) {
        const WriteTraceTransEntry* e = ring_record(s_wtrace_trans, PSX_WTRACE_TRANS_SIZE, total, k);
        if (!e || !w.in(e->addr)) return true;
        return l.put(rec, (size_t)render_trans(rec, sizeof rec, *e));
    };
    if (!newest) {
        for (uint64_t k = lo; k < total; k++)
            if (!visit(k)) break;
    } else {
        for (uint64_t k = total; k-- > oldest;)
            if (!visit(k)) break;
    }
    close_listing(out, l, false);
}

void handle_wtrace_trans_stats(int id, const char*) {
    stats_reply(id, s_wtrace_trans_seq, PSX_WTRACE_TRANS_SIZE, &s_wtrace_trans_range_count);
}

void handle_wtrace_trans_reset(int id, const char*) {
    s_wtrace_trans_seq = 0;
    s_wtrace_trans_head = 0;
    if (s_wtrace_trans) std::memset(s_wtrace_trans, 0, PSX_WTRACE_TRANS_SIZE * sizeof(WriteTraceTransEntry));
    send_ok(id);
}

// ---- focused-call trace ----

void handle_call_focus_dump(int id, const char* json) {
    const char* armed = debug_server_records_arm_note();  // recording starts with the first request
    if (!s_call_focus) {
        send_err(id, "call_focus not initialized");
        return;
    }
    const uint64_t total = s_call_focus_seq, oldest = oldest_of(total, PSX_CALL_FOCUS_RING_SIZE);
    auto clip = [&](uint64_t v) { return v < oldest ? oldest : v > total ? total : v; };
    uint64_t lo = oldest, hi = total;
    if (req_num64(json, "seq_lo", &lo)) lo = clip(lo);
    if (req_num64(json, "seq_hi", &hi)) hi = clip(hi);
    uint64_t func_lo = req_hex_or(json, "func_lo", 0, false), func_hi = req_hex_or(json, "func_hi", 0xFFFFFFFFu, false);
    uint32_t func;
    if (req_hex(json, "func", &func)) {
        func_lo = func;
        func_hi = (uint64_t)func + 1;  // one function, 0xFFFFFFFF included
    }
    char t[32];
    const uint32_t frame_lo = json_get_str(json, "frame_lo", t, sizeof t) ? (uint32_t)std::strtoul(t, nullptr, 0) : 0;
    const uint32_t frame_hi =
        json_get_str(json, "frame_hi", t, sizeof t) ? (uint32_t)std::strtoul(t, nullptr, 0) : 0xFFFFFFFFu;
    const int count = req_clamp(json_get_int(json, "count", 128), 1, 512);
    const bool newest = json_get_int(json, "newest", 0) != 0;
    ReplyBuf out;
    if (!out.alloc_or_oom(id, (size_t)count * 1280 + 256)) return;
    out.add("{\"id\":%d,\"ok\":true,%s\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
            "\"seq_hi\":%llu,\"entries\":[",
            id, armed, (unsigned long long)total, (unsigned long long)(total - oldest), (unsigned long long)oldest,
            (unsigned long long)lo, (unsigned long long)hi);
    Listing l{out, (size_t)count * 1280 - 1024, count};
    char rec[kRecMax];
    auto visit = [&](uint64_t k) {
        const CallFocusEntry* e = ring_record(s_call_focus, PSX_CALL_FOCUS_RING_SIZE, total, k);
        if (!e || e->func_addr < func_lo || e->func_addr >= func_hi || e->frame < frame_lo || e->frame >= frame_hi)
            return true;
        return l.put(rec, (size_t)render_focus(rec, sizeof rec, *e));
    };
    if (!newest) {
        for (uint64_t k = lo; k < hi; k++)
            if (!visit(k)) break;
    } else {
        for (uint64_t k = hi; k-- > lo;)
            if (!visit(k)) break;
    }
    close_listing(out, l, false);
}

void handle_call_focus_stats(int id, const char*) {
    const char* armed = debug_server_records_arm_note();  // recording starts with the first request
    stats_reply(id, s_call_focus_seq, PSX_CALL_FOCUS_RING_SIZE, nullptr, armed);
}

void handle_call_focus_reset(int id, const char*) {
    s_call_focus_seq = 0;
    if (s_call_focus) std::memset(s_call_focus, 0, PSX_CALL_FOCUS_RING_SIZE * sizeof(CallFocusEntry));
    send_ok(id);
}

// ---- device register traces ----

namespace {
void reg_trace_dump(int id, const char* json, const MmioTraceEntry* ring, uint64_t cap, uint64_t total,
                    const char* absent) {
    uint32_t addr = 0;
    const bool by_addr = req_hex(json, "addr", &addr);
    const int flo = json_get_int(json, "frame_lo", -1), fhi = json_get_int(json, "frame_hi", -1);
    reg_dump(
        id, json, ring, cap, total, absent, 65536,
        [&](const MmioTraceEntry& e) { return (!by_addr || e.addr == addr) && frame_in(e.frame, flo, fhi); },
        render_reg);
}
}  // namespace

void handle_mmio_dump(int id, const char* json) {
    reg_trace_dump(id, json, s_mmio_trace, PSX_MMIO_TRACE_SIZE, s_mmio_trace_seq, "mmio trace not initialized");
}

void handle_mmio_clear(int id, const char*) { reply_ok_after(id, debug_server_mmio_trace_clear); }

void handle_rtrace_dump(int id, const char* json) {
    reg_trace_dump(id, json, s_mmio_rtrace, PSX_MMIO_RTRACE_SIZE, s_mmio_rtrace_seq, "rtrace not initialized");
}

void handle_rtrace_clear(int id, const char*) { reply_ok_after(id, debug_server_rtrace_clear); }

void handle_gp1_dump(int id, const char* json) {
    const int flo = json_get_int(json, "frame_lo", 0), fhi = json_get_int(json, "frame_hi", 2147483647);
    reg_dump(
        id, json, s_gp1_trace, PSX_GP1_TRACE_SIZE, s_gp1_trace_seq, "gp1 trace not initialized", 4096,
        [&](const MmioTraceEntry& e) { return (int32_t)e.frame >= flo && (int32_t)e.frame <= fhi; }, render_gp1);
}

void handle_capture_freeze(int id, const char* json) {
    const int frame = json_get_int(json, "frame", -1);
    if (frame >= 0) g_capture_freeze_frame = (uint32_t)frame;
    const uint32_t cur = (uint32_t)s_frame_count;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, (uint32_t)(g_capture_freeze_frame - 1u) < cur ? 1 : 0);
}

void handle_rtrace_arm(int id, const char* json) {
    if (s_mmio_rtrace_range_count >= 8) {
        send_err(id, "max ranges reached");
        return;
    }
    uint32_t lo, hi;
    if (!read_bounds(id, json, &lo, &hi)) return;
    const uint32_t slot = s_mmio_rtrace_range_count;
    s_mmio_rtrace_ranges[slot][0] = lo;
    s_mmio_rtrace_ranges[slot][1] = hi;
    s_mmio_rtrace_range_count = slot + 1;
    send_range_reply(id, (int)slot, lo, hi);
}

void handle_rtrace_ranges(int id, const char*) {
    const uint32_t n = s_mmio_rtrace_range_count < 8 ? s_mmio_rtrace_range_count : 8;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, n);
    for (uint32_t i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i][0],
                              s_mmio_rtrace_ranges[i][1]);
    }
    debug_server_send_line("]}");
}

void handle_rtrace_stats(int id, const char*) {
    stats_reply(id, s_mmio_rtrace_seq, PSX_MMIO_RTRACE_SIZE, &s_mmio_rtrace_range_count);
}
