// Debug commands over the dispatch function trace, unknown dispatches, BIOS
// table calls and the BIOS image, the high-level BIOS layer, the memory-card
// traces, the SIO interrupt ring, the kernel's event control blocks, the
// interrupt-mask write trace and the card hand-off trace.
#include <cstring>

#include "brevian/core/cpu_state.h"
#include "debug_commands.h"
#include "debug_commands_trace_a.h"
#include "instrument_internal.h"
#include "debug_ring.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"

using namespace trace_reply;

namespace {

// Unit for the size limits that the larger list replies below pass to ListReply.
constexpr size_t kMiB = 1u << 20;

// Formats eight upper-case digits with no 0x prefix, so 0x1F gives "0000001F". Callers that want
// the prefix or JSON quotes add them, as handle_fntrace_armed does.
std::string hex8_text(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// The sequence number comes from the caller, which already holds it as the counter value used to
// find the ring slot; the other fields are copied from the entry.
std::string fntrace_obj(uint64_t seq, const FntraceEntry& e) {
    Obj o;
    o.n("seq", seq).h8("target", e.target).h8("ra", e.ra).h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2)
        .h8("a3", e.a3).h8("s3", e.s3).h8("sp", e.sp).n("frame", e.frame);
    return o.close();
}

std::string unknown_obj(const UnknownDispatchEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("addr", e.addr).h8("phys", e.phys).h8("ra", e.ra).h8("a0", e.a0).h8("a1", e.a1)
        .n("frame", e.frame);
    return o.close();
}

std::string bioscall_obj(const BiosCallEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("table", e.table_base).n("index", e.index).h8("func", e.func_ptr).h8("a0", e.a0)
        .h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("ra", e.ra).h8("current_func", e.current_func)
        .n("in_exc", e.in_exception).n("frame", e.frame);
    return o.close();
}

std::string hle_obj(const PsxHleCallEntry& e) {
    Obj o;
    o.n("seq", e.seq).n("cycle", e.cycle).n("cycle_last", e.cycle_last).h("vec", e.vector, 0).h("fn", e.fn, 2)
        .h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("ra", e.ra).h8("v0", e.v0)
        .n("repeat", e.repeat).h8("tcb", e.tcb).n("exc", e.in_exc).n("route", e.route);
    return o.close();
}

std::string card_store_obj(const CardTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h("phys", e.phys, 5).h8("old", e.old_val).h8("new", e.new_val).n("w", e.width).h8("pc", e.pc)
        .h8("cpu_pc", e.cpu_pc).h8("ra", e.ra).h8("func", e.func).n("in_exc", e.in_exception).n("frame", e.frame);
    return o.close();
}

// The table is indexed directly by the end reason, so its order is part of the meaning: 0 prints
// "open" and 3 prints "abort_reset". A new reason needs both a name at its own index and a higher
// bound in the check below; until then it prints "unknown".
const char* txn_end_name(uint8_t r) {
    static const char* const kNames[] = {"open",      "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return r <= 6 ? kNames[r] : "unknown";
}

// A card transaction as pieces: its fields, then each sent and received
// byte on a line of its own.
void send_txn(const SioTxnEntry& t, bool live) {
    Obj o;
    o.n("txn_seq", t.txn_seq).n("slot", t.slot).h("cmd", t.cmd, 2).h("sector", t.sector, 4).n("bytes", t.byte_count)
        .n("acks", t.ack_count).n("start_byte_seq", t.start_byte_seq).n("end_byte_seq", t.end_byte_seq)
        .h8("start_func", t.start_func).h8("end_func", t.end_func).str("end_reason", txn_end_name(t.end_reason))
        .n("terminal_state", t.terminal_state).b("live", live).key("tx").raw("[");
    // The object goes out unfinished, with the tx array still open. The loops below supply the
    // rest, so nothing else may be sent on this reply until the final "]}" has gone out.
    debug_server_send_line(o.open().c_str());
    // The byte lists stop at 256 entries, while the "bytes" field above still reports the full
    // count. A reader can therefore see more bytes counted than listed.
    const int n = t.byte_count < 256 ? t.byte_count : 256;
    // Pass 0 lists the sent bytes and then closes tx and opens rx; pass 1 lists the received bytes
    // and closes both the array and the object. Both passes use the same length, so the two lists
    // pair up index by index.
    for (int list = 0; list < 2; list++) {
        const uint8_t* b = list ? t.rx : t.tx;
        for (int i = 0; i < n; i++) debug_server_send_fmt("%s\"0x%02X\"", i ? "," : "", b[i]);
        debug_server_send_line(list ? "]}" : "],\"rx\":[");
    }
}

// Turns one finished card read into a JSON object, with the sixteen peeked data bytes joined into
// a single hex string instead of an array.
std::string read_summary_obj(const CardReadSummary& e) {
    // Sixteen bytes at two digits each plus the terminator make 33. Each snprintf writes two
    // digits and a null that the next one overwrites, and the last null ends the string.
    char peek[33];
    for (int i = 0; i < 16; i++) std::snprintf(peek + 2 * i, 3, "%02X", e.data_peek[i]);
    Obj o;
    o.n("seq", e.seq).n("cyc", e.psx_cycle_count).n("slot", e.slot).h("cmd", e.cmd, 2).n("sector", e.sector)
        .h("checksum", e.checksum_card, 2).n("data_idx", e.data_idx_at_end).h8("current_func", e.current_func)
        .h8("last_store_pc", e.last_store_pc).h8("dest_ram", e.dest_ram_addr).str("data_peek", peek);
    return o.close();
}

std::string data_store_obj(const CardDataWriteEntry& e) {
    Obj o;
    o.n("seq", e.seq).n("cyc", e.psx_cycle_count).h8("addr", e.addr).h8("value", e.value).n("width", e.width)
        .n("mc_state", e.mc_state_at_read).n("mc_idx", e.mc_data_idx_at_read).n("slot", e.slot)
        .h8("store_pc", e.store_pc).h8("func", e.func_addr);
    return o.close();
}

// The names follow the numeric source codes, 1 for card and 2 for pad. The src filters of
// handle_sio_irq_dump and handle_sio_irq_window compare against the same numbers, so src=1 keeps
// the entries printed as "card".
std::string irq_obj(const SioIrqEntry& e) {
    Obj o;
    o.n("seq", e.seq).str("src", e.source == 1 ? "card" : e.source == 2 ? "pad" : "unknown").n("slot", e.slot)
        .n("delay", e.delay_applied).n("byte_seq", e.byte_seq).n("mc_state", e.mc_state)
        .n("active_device", e.active_device).h("ctrl", e.ctrl, 4).h8("func", e.func_addr)
        .n("counter_7514", e.counter_7514).h8("i_stat_before", e.i_stat_before).h8("i_stat_after", e.i_stat_after);
    return o.close();
}

// Writes one snapshot with a nested object for each control block. It serves both the on-demand
// snapshot and the ring dump, so a change of format here shows in both replies.
std::string evcb_obj(const EvCBSnapshot& s) {
    Obj o;
    o.n("seq", s.seq).n("fn_entry_seq", s.fn_entry_seq).str("tag", s.tag ? "exit" : "entry")
        .h8("evcb_base", s.evcb_base).n("evcb_total_bytes", s.evcb_total_bytes).n("entry_count", s.entry_count)
        .h8("a0", s.a0).h8("a1", s.a1).h8("v0", s.v0).n("counter_7514", s.counter_7514).h8("flag_755A", s.flag_755A)
        .h8("flag_75C0", s.flag_75C0).n("frame", s.frame).key("entries").raw("[");
    // Lists no more than 32 blocks, though entry_count above is printed unclipped.
    // handle_evcb_walk_stats reports the same 32 as max_entries, so the two numbers must change
    // together.
    const uint32_t n = s.entry_count < 32 ? s.entry_count : 32;
    for (uint32_t i = 0; i < n; i++) {
        const EvCBRec& r = s.entries[i];
        Obj e;
        e.n("i", i).h8("class", r.cls).h8("status", r.status).h8("spec", r.spec).h8("mode", r.mode)
            .h8("fhandler", r.fhandler);
        // The entries are joined by hand inside the open array, so the comma goes before every
        // element except the first.
        o.raw((i ? "," : "") + e.close());
    }
    o.raw("]");
    return o.close();
}

std::string imask_obj(const ImaskTraceEntry& e) {
    Obj o;
    o.h("old", e.old_mask, 3).h("new", e.new_mask, 3).h8("func", e.caller).h8("pc", e.store_pc).n("w", e.width)
        .n("b7s", e.bit7_set).n("b7c", e.bit7_clear).n("exc", e.in_exc);
    return o.close();
}

// The kind is an index into the name table, which holds entries 0 to 10. Anything above 10 prints
// "?", the same text as kind 0, so a new kind needs its name added at the end and the bound raised
// with it.
std::string handoff_obj(const SioCardHandoffEntry& e) {
    static const char* const kKinds[] = {"?",       "probe_abort", "b7_set",           "b7_clear",
                                         "tx",      "card_ack",    "unstick",          "select_flush_ack",
                                         "ack_deferred_istat7", "nest_irq_pulse", "b7_hold"};
    Obj o;
    o.str("kind", e.kind <= 10 ? kKinds[e.kind] : "?").h("byte", e.byte, 2).h("imask", e.imask, 3).h8("pc", e.pc)
        .h8("func", e.func).h8("a6c10", e.a6c10).h8("b4e30", e.b4e30).h8("b4e38", e.b4e38).n("cyc", e.cyc);
    return o.close();
}

}  // namespace

// ---- function trace ---------------------------------------------------------------------

void handle_fntrace_arm(int id, const char* json) {
    uint32_t target = 0;
    if (!get_hex(json, "target", target)) return send_err(id, "missing target");
    // Zero is the request to disarm everything, so address 0 itself cannot be armed through this
    // command. This reply carries no target or armed count.
    if (target == 0) {
        fntrace_arm_clear();
        return send_ok(id);
    }
    fntrace_arm(target);
    Obj o = ok_header(id);
    o.h8("target", target).n("armed", fntrace_arm_count());
    debug_server_send_line(o.close().c_str());
}

void handle_fntrace_arm_clear(int id, const char*) { reply_ok_after(id, fntrace_arm_clear); }

void handle_fntrace_armed(int id, const char*) {
    const uint32_t n = fntrace_arm_count();
    Obj h = ok_header(id);
    h.n("count", n).key("targets").raw("[");
    ListReply r(true);
    if (!r.begin(id, h.open(), 2048)) return;
    for (uint32_t i = 0; i < n; i++) r.add("\"0x" + hex8_text(fntrace_arm_get(i)) + "\"");
    r.end("]}");
}

void handle_fntrace_clear(int id, const char*) { reply_ok_after(id, fntrace_clear); }

// Dumps the trace in one of two modes. With seq_lo or seq_hi given it walks that sequence window
// from old to new; with neither it walks back from the newest entry. The count limits the entries
// that pass the target filter, not the entries looked at, so a rare target is searched for through
// the whole span.
void handle_fntrace_dump(int id, const char* json) {
    uint32_t tlo = 0, thi = 0xFFFFFFFFu;
    get_hex(json, "target_lo", tlo);
    get_hex(json, "target_hi", thi);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = get_num(json, "seq_lo", seq_lo), has_hi = get_num(json, "seq_hi", seq_hi);
    const int count = clamp_int(json_get_int(json, "count", 256), 1, PSX_FNTRACE_RING_SIZE);
    const uint64_t total = g_fntrace_seq, oldest = ring_oldest(total, PSX_FNTRACE_RING_SIZE);
    const bool window = has_lo || has_hi;
    uint64_t lo = 0, hi = 0;
    if (window) {
        // A seq_hi that is zero, absent or beyond the end falls back to total, and seq_lo is
        // raised to the oldest entry still held. With total 1000 and oldest 200, seq_lo=990 and
        // seq_hi=5000 become 990 and 1000, which covers the ten entries 990 to 999.
        hi = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        lo = seq_lo > oldest ? seq_lo : oldest;
        // A window that starts past its end becomes empty. Without this the unsigned hi - lo below
        // would wrap to a huge span.
        if (lo > hi) lo = hi;
    }
    Obj h = ok_header(id);
    h.n("total", total).n("available", total - oldest).n("seq_lo", lo).n("seq_hi", hi).h8("target_lo", tlo)
        .h8("target_hi", thi).n("armed", fntrace_arm_count()).key("entries").raw("[");
    ListReply r(true, 4 * kMiB - 256);
    if (!r.begin(id, h.open(), 4 * kMiB)) return;
    const uint64_t span = window ? hi - lo : total - oldest;
    for (uint64_t i = 0; i < span && r.count() < (uint64_t)count; i++) {
        // Sequence numbers grow without wrapping at the ring size; only the remainder picks the
        // slot. Outside a window, i = 0 gives total - 1, the newest entry.
        const uint64_t k = window ? lo + i : total - 1 - i;
        const FntraceEntry& e = g_fntrace_ring[k % PSX_FNTRACE_RING_SIZE];
        // The target range is half open: target_lo is included and target_hi is not. To match a
        // single address, pass it as target_lo and the next value as target_hi.
        if (e.target < tlo || e.target >= thi) continue;
        if (!r.add(fntrace_obj(k, e))) break;
    }
    r.end("],\"emitted\":" + std::to_string(r.count()) + "}");
}

// ---- unknown dispatches -----------------------------------------------------------------

void handle_unknown_dispatch_log(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 0);
    const uint64_t total = s_unknown_seq;
    Obj h = ok_header(id);
    h.n("total", total).n("unique", s_unknown_unique_count);
    if (tail > 0) {
        const RingSpan span = ring_tail(total, PSX_UNKNOWN_RING_SIZE, (uint64_t)tail);
        h.n("tail", span.count()).key("entries").raw("[");
        ListReply r(true, 2 * kMiB - 256);
        if (!r.begin(id, h.open(), 2 * kMiB)) return;
        for (uint64_t k = span.from; k < span.to; k++)
            if (!r.add(unknown_obj(s_unknown_ring[k % PSX_UNKNOWN_RING_SIZE]))) break;
        r.end("]}");
        return;
    }
    h.key("summary").raw("[");
    ListReply r(true, 2 * kMiB - 128);
    if (!r.begin(id, h.open(), 2 * kMiB)) return;
    // A selection sort that stops at 200 rows: each pass scans the whole table for the highest
    // remaining count. On equal counts the earlier slot wins, because the comparison is strict.
    for (int pick = 0; pick < 200; pick++) {
        UnknownUniqueEntry* best = nullptr;
        for (UnknownUniqueEntry& u : s_unknown_unique)
            if (u.phys && u.count && (!best || u.count > best->count)) best = &u;
        if (!best) break;
        Obj o;
        o.h8("phys", best->phys).n("count", best->count);
        const bool added = r.add(o.close());
        // Zeroing the count takes the row out of later passes, which skip rows with no count. The
        // value has already been written into the object, and the table is rebuilt below, so the
        // loss does not last.
        best->count = 0;
        if (!added) break;
    }
    r.end("]}");
    // The counts start again from what the ring still holds.
    std::memset(s_unknown_unique, 0, sizeof s_unknown_unique);
    s_unknown_unique_count = 0;
    // Asking for a full ring's worth yields everything still held. The total read at the start is
    // reused, so the rebuild covers the same entries as the header describes.
    const RingSpan span = ring_tail(total, PSX_UNKNOWN_RING_SIZE, PSX_UNKNOWN_RING_SIZE);
    for (uint64_t k = span.from; k < span.to; k++) {
        const uint32_t phys = s_unknown_ring[k % PSX_UNKNOWN_RING_SIZE].phys;
        if (!phys) continue;  // physical address 0 marks an empty slot
        // Hashes on the word address by dropping the two low bits, then masks, which works only
        // while the slot count is a power of two. Addresses 0x1000 and 0x1004 give 0x400 and 0x401
        // before the mask and so start in neighbouring slots.
        const uint32_t start = (phys >> 2) & (PSX_UNKNOWN_UNIQUE_SLOTS - 1);
        // Linear probing: the walk stops at the slot already holding this address or at the first
        // empty one, which it claims. The bound keeps a full table from looping forever; an
        // address that finds no place is then left out of the counts.
        for (uint32_t i = 0; i < PSX_UNKNOWN_UNIQUE_SLOTS; i++) {
            UnknownUniqueEntry& u = s_unknown_unique[(start + i) & (PSX_UNKNOWN_UNIQUE_SLOTS - 1)];
            if (u.phys == phys) {
                u.count++;
                break;
            }
            if (!u.phys) {
                u.phys = phys;
                u.count = 1;
                s_unknown_unique_count++;
                break;
            }
        }
    }
}

// ---- BIOS calls and image ---------------------------------------------------------------

void handle_bioscall_dump(int id, const char* json) {
    Obj h = ok_header_arming(id);
    const int tail = json_get_int(json, "tail", 0), index = json_get_int(json, "index", -1);
    uint64_t table = 0;
    const bool has_table = get_num(json, "table", table);
    // An index below zero means no index filter, while the table filter depends on the parameter
    // being present, so table=0 is still a real filter.
    auto keep = [&](uint32_t tb, uint32_t ix) {
        return (index < 0 || ix == (uint32_t)index) && (!has_table || tb == (uint32_t)table);
    };
    const uint64_t total = s_bioscall_seq;
    h.n("total", total);
    if (tail <= 0) {
        h.n("unique", s_bioscall_unique_count).key("counts").raw("[");
        ListReply r(true, 2 * kMiB - 256);
        if (!r.begin(id, h.open(), 2 * kMiB)) return;
        for (const BiosCallUnique& u : s_bioscall_unique) {
            if (!u.count || !keep(u.table_base, u.index)) continue;
            Obj o;
            o.h8("table", u.table_base).n("index", u.index).n("count", u.count);
            if (!r.add(o.close())) break;
        }
        r.end("]}");
        return;
    }
    const RingSpan span = ring_tail(total, PSX_BIOSCALL_RING_SIZE, (uint64_t)tail);
    // This tail figure is the span before filtering. A request with tail=100 and an index that
    // matches three of those calls can report 100 and list three entries.
    h.n("tail", span.count()).key("entries").raw("[");
    ListReply r(true, 2 * kMiB - 512);
    if (!r.begin(id, h.open(), 2 * kMiB)) return;
    for (uint64_t k = span.from; k < span.to; k++) {
        const BiosCallEntry& e = s_bioscall_ring[k % PSX_BIOSCALL_RING_SIZE];
        if (!keep(e.table_base, e.index)) continue;
        if (!r.add(bioscall_obj(e))) break;
    }
    r.end("]}");
}

// Prints the recorded description of the BIOS image beside a word sum obtained from the memory
// module. The match field is 1 only when the recorded and loaded sums are equal, which tells
// whether the addresses listed here belong to the image in use.
void handle_bios_info(int id, const char*) {
    const PsxBiosImageInfo& b = psx_bios_image;
    const uint32_t loaded = memory_get_bios_checksum();
    Obj o = ok_header(id);
    o.str("image_id", b.image_id).str("sha256", b.image_sha256).str("crc32", hex8_text(b.image_crc32).c_str())
        .n("size", b.image_size).n("bundled", (uint64_t)b.image_bundled).h("kbless_ram_lo", b.kbless_ram_lo, 0)
        .h("kbless_ram_hi", b.kbless_ram_hi, 0).h("kbless_rom_off", b.kbless_rom_off, 0)
        .h("shell_entry_phys", b.shell_entry_phys, 0).h("deliver_event_ret", b.deliver_event_ret, 0)
        .str("image_wordsum", hex8_text(b.image_wordsum).c_str()).str("loaded_wordsum", hex8_text(loaded).c_str())
        .n("match", b.image_wordsum == loaded ? 1 : 0);
    debug_server_send_line(o.close().c_str());
}

// Without a positive tail this is a status query on the backend and boot options, and since, fn
// and route are ignored. With one it lists calls from old to new, and the closing truncated flag
// tells a reply cut short by its size limit from one that reached the end.
void handle_hle_dump(int id, const char* json) {
    const int tail = json_get_int(json, "tail", 0), fn = json_get_int(json, "fn", -1),
              route = json_get_int(json, "route", -1), since = json_get_int(json, "since", -1);
    const uint64_t total = psx_hle_ring_seq();
    Obj h = ok_header(id);
    if (tail <= 0) {
        h.str("backend", psx_bios_hle_backend_name()).n("boot_skip", (uint64_t)psx_bios_hle_boot_skip_enabled())
            .n("boot_turbo_active", (uint64_t)psx_bios_hle_boot_turbo_active()).n("total", total);
        debug_server_send_line(h.close().c_str());
        return;
    }
    uint64_t start = total - ring_tail(total, PSX_HLE_RING_SIZE, (uint64_t)tail).count();
    // A since value replaces the start derived from tail, so tail then serves only to select the
    // listing mode. This lets a client poll by passing the total from its previous reply; if
    // nothing was added, start equals total and the list is empty.
    if (since >= 0) {
        start = (uint64_t)since;
        // Moves a start that has already left the ring up to the oldest entry. The size is added
        // on the left because total - PSX_HLE_RING_SIZE would wrap while the ring is not yet full.
        if (start + PSX_HLE_RING_SIZE < total) start = total - PSX_HLE_RING_SIZE;
    }
    h.n("total", total).n("start", start).key("entries").raw("[");
    ListReply r(true, 8 * kMiB - 512);
    if (!r.begin(id, h.open(), 8 * kMiB)) return;
    bool truncated = false;
    for (uint64_t k = start; k < total; k++) {
        const PsxHleCallEntry* e = psx_hle_ring_entry(k);
        if (!e || (fn >= 0 && e->fn != (uint32_t)fn) || (route >= 0 && e->route != (uint32_t)route)) continue;
        if (!r.add(hle_obj(*e))) {
            truncated = true;
            break;
        }
    }
    r.end(std::string("],\"truncated\":") + (truncated ? "1" : "0") + "}");
}

// ---- memory cards -----------------------------------------------------------------------

void handle_card_trace_dump(int id, const char* json) {
    int count = json_get_int(json, "count", 200);
    if (count > 65536) count = 65536;
    uint64_t lo = 0, hi = 0xFFFFFFFFu;
    // The single | is deliberate in effect: both lookups must run. With || a found addr_lo would
    // skip reading addr_hi and leave the upper bound at its default.
    const bool bounded = get_num(json, "addr_lo", lo) | get_num(json, "addr_hi", hi);
    const uint64_t total = s_card_trace_seq, oldest = ring_oldest(total, PSX_CARD_TRACE_SIZE);
    Obj h = ok_header(id);
    h.n("total", total).i("count", count).n("filtered", bounded ? 1 : 0).key("entries").raw("[");
    ListReply r(true, 2 * kMiB - 512);
    if (!r.begin(id, h.open(), 2 * kMiB)) return;
    // With an address bound the scan begins at the oldest entry and keeps the first matches, up to
    // count. Without one it begins count entries before the end, so the reply holds the newest
    // stores. Both list from old to new.
    const uint64_t from = bounded ? oldest : total - ring_tail(total, PSX_CARD_TRACE_SIZE, count > 0 ? count : 0).count();
    for (uint64_t k = from; k < total && count > 0 && r.count() < (uint64_t)count; k++) {
        const CardTraceEntry& e = s_card_trace[k % PSX_CARD_TRACE_SIZE];
        if (bounded && (e.phys < lo || e.phys >= hi)) continue;
        if (!r.add(card_store_obj(e))) break;
    }
    r.end("]}");
}

// Lists the latest closed transactions from old to new, followed by the one still in progress, if
// there is one. The count in the header is taken before the slot filter and excludes the live
// transaction; the emitted figure at the end is the number really sent.
void handle_card_txn_dump(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 16), 1, 65536);
    const int slot = json_get_int(json, "slot", -1);
    const SioTxnEntry* buf = nullptr;
    int widx = 0, open = 0;
    const uint32_t closed = sio_get_card_txns(&buf, &widx, &open);
    const SioTxnEntry* live = sio_get_card_txn_live();
    uint32_t n = (uint32_t)count < closed ? (uint32_t)count : closed;
    if (n > SIO_TXN_CAP) n = SIO_TXN_CAP;
    Obj h = ok_header(id);
    h.n("total_closed", closed).b("open", live != nullptr).i("slot_filter", slot).n("count", n).key("entries").raw("[");
    debug_server_send_line(h.open().c_str());
    uint64_t emitted = 0;
    // A transaction takes at most its fields and 8 bytes per listed byte;
    // the list stops where the next one might not fit in the reply.
    size_t budget = PSX_DEBUG_REPLY_MAX - ListReply::kTailRoom;
    // Returns false only when there is no room left, so a transaction skipped by the slot filter
    // answers true and the loop goes on. Each one sent is charged the worst case of 1024 + 2 * 8 *
    // 256 = 5120 bytes, however short it is, because its pieces go straight to the server and
    // cannot be taken back.
    auto emit = [&](const SioTxnEntry& t, bool is_live) {
        if (slot >= 0 && t.slot != (uint32_t)slot) return true;
        const size_t need = 1024 + 2 * 8 * 256;
        if (budget < need) return false;
        budget -= need;
        if (emitted++) debug_server_send_line(",");
        send_txn(t, is_live);
        return true;
    };
    bool room = true;
    for (uint32_t i = 0; i < n && buf && room; i++)
        room = emit(buf[((uint32_t)widx + SIO_TXN_CAP - n + i) % SIO_TXN_CAP], false);
    if (live && room) emit(*live, true);
    debug_server_send_line(("],\"emitted\":" + std::to_string(emitted) + "}").c_str());
}

void handle_card_read_summary(int id, const char*) {
    const CardReadSummary* buf = nullptr;
    const uint32_t n = card_read_summary_get(&buf);
    Obj h = ok_header(id);
    h.n("count", n).n("cap", CARD_READ_SUMMARY_CAP).key("entries").raw("[");
    ListReply r(true, 15871);
    if (!r.begin(id, h.open(), 16384)) return;
    for (uint32_t i = 0; i < n && buf; i++)
        if (!r.add(read_summary_obj(buf[i]))) break;
    r.end("]}");
}

void handle_card_read_summary_reset(int id, const char*) { reply_ok_after(id, card_read_summary_reset); }

// Dumps the newest recorded stores from old to new. The ring's head is the slot after the newest
// entry: in a ring of 8 with head 3 and n 5, the slots read are 6, 7, 0, 1 and 2. The capacity is
// added before n is subtracted so that the unsigned sum stays above zero.
void handle_card_data_writes(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 256), 1, (int)CARD_DATA_WRITES_CAP);
    const CardDataWriteEntry* buf = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t avail = card_data_writes_get(&buf, &total, &head);
    const uint32_t n = (uint32_t)count < avail ? (uint32_t)count : avail;
    Obj h = ok_header(id);
    h.n("total_seq", total).n("avail", avail).n("count", n).key("entries").raw("[");
    ListReply r(true, 65023);
    if (!r.begin(id, h.open(), 65536)) return;
    for (uint32_t i = 0; i < n && buf; i++)
        if (!r.add(data_store_obj(buf[(head + CARD_DATA_WRITES_CAP - n + i) % CARD_DATA_WRITES_CAP]))) break;
    r.end("]}");
}

void handle_card_data_writes_reset(int id, const char*) { reply_ok_after(id, card_data_writes_reset); }

// ---- SIO interrupts ---------------------------------------------------------------------

void handle_sio_irq_dump(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 64), 1, (int)SIO_IRQ_CAP);
    const int src = json_get_int(json, "src", -1);
    const SioIrqEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_irq_ring(&buf, &widx);
    const uint32_t n = (uint32_t)count < total ? (uint32_t)count : total;
    Obj h = ok_header(id);
    h.n("total", total).n("shown", n).i("src_filter", src).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (uint32_t i = 0; i < n && buf; i++) {
        const SioIrqEntry& e = buf[((uint32_t)widx + SIO_IRQ_CAP - n + i) % SIO_IRQ_CAP];
        if (src >= 0 && e.source != (uint32_t)src) continue;
        if (!r.add(irq_obj(e))) break;
    }
    r.end("],\"emitted\":" + std::to_string(r.count()) + "}");
}

// Finds the interrupts around a serial byte instead of the latest ones. It scans the whole ring
// and tests every entry, so it does not rely on byte_seq being in order. The defaults for
// byte_seq=100 select 92 to 116, both ends included.
void handle_sio_irq_window(int id, const char* json) {
    const int bs = json_get_int(json, "byte_seq", -1);
    if (bs < 0) return send_err(id, "missing byte_seq");
    const int b = json_get_int(json, "before", 8), a = json_get_int(json, "after", 16);
    const uint32_t before = b < 0 ? 0 : (uint32_t)b, after = a < 0 ? 0 : (uint32_t)a;
    const int src = json_get_int(json, "src", -1);
    const SioIrqEntry* buf = nullptr;
    const uint32_t total = sio_get_irq_ring(&buf, nullptr);
    const uint64_t oldest = ring_oldest(total, SIO_IRQ_CAP);
    Obj h = ok_header(id);
    h.n("total", total).n("available", total - oldest).i("byte_seq", bs).i("src_filter", src).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (uint64_t k = oldest; k < total && buf; k++) {
        const SioIrqEntry& e = buf[k % SIO_IRQ_CAP];
        if (e.byte_seq > (uint32_t)bs + after) continue;
        // The lower bound is tested only when the subtraction stays positive. For byte_seq=5 and
        // before=8 it would wrap to a huge number and reject everything, so the window simply
        // reaches down to zero.
        if (before < (uint32_t)bs && e.byte_seq < (uint32_t)bs - before) continue;
        if (src >= 0 && e.source != (uint32_t)src) continue;
        if (!r.add(irq_obj(e))) break;
    }
    r.end("],\"emitted\":" + std::to_string(r.count()) + "}");
}

// ---- event control blocks ---------------------------------------------------------------

void handle_evcb_snapshot(int id, const char*) {
    Obj h = ok_header_arming(id);
    if (!debug_cpu_ptr) return send_err(id, "no cpu ptr");
    EvCBSnapshot s{};
    // This snapshot belongs to no ring position, so both sequence fields get the largest 64-bit
    // value, which sets it apart from numbered ring entries. The tag prints as "entry" although no
    // function entry was traced.
    s.seq = s.fn_entry_seq = UINT64_MAX;
    s.tag = EVCB_TAG_ENTRY;
    diag::evcb_snapshot_fill(s, debug_cpu_ptr);
    h.key("snapshot").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    r.add(evcb_obj(s));
    r.end("]}");
}

// Prints the newest snapshots from old to new. The ring is reached through a pointer that may be
// null, hence the check before any slot is read; handle_evcb_walk_stats reads only counters and
// needs no such check.
void handle_evcb_walk_dump(int id, const char* json) {
    Obj h = ok_header_arming(id);
    if (!s_evcb_ring) return send_err(id, "evcb ring not allocated");
    const int count = clamp_int(json_get_int(json, "count", 8), 1, PSX_EVCB_RING_SIZE);
    const uint64_t total = s_evcb_ring_seq;
    const RingSpan span = ring_tail(total, PSX_EVCB_RING_SIZE, (uint64_t)count);
    h.n("total", total).n("entry_count", s_evcb_ring_entry_count).n("exit_count", s_evcb_ring_exit_count)
        .n("shown", span.count()).key("snapshots").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (uint64_t k = span.from; k < span.to; k++) r.add(evcb_obj(s_evcb_ring[k % PSX_EVCB_RING_SIZE]));
    r.end("]}");
}

void handle_evcb_walk_stats(int id, const char*) {
    Obj o = ok_header_arming(id);
    o.n("total", s_evcb_ring_seq).n("entry_count", s_evcb_ring_entry_count).n("exit_count", s_evcb_ring_exit_count)
        .n("unwound_count", s_evcb_unwound_count).i("pending_active", s_evcb_pending_active)
        .n("ring_cap", PSX_EVCB_RING_SIZE).n("max_entries", 32);
    debug_server_send_line(o.close().c_str());
}

// ---- interrupt mask and card hand-offs -------------------------------------------------

void handle_imask_trace(int id, const char* json) {
    int count = json_get_int(json, "count", 64);
    if (count < 1) count = 1;
    const bool only_b7c = json_get_int(json, "only_b7c", 0) != 0;
    int idx = 0, total = 0;
    const ImaskTraceEntry* buf = memory_get_imask_trace(&idx, &total);
    // The limits are applied in turn: what was asked for, what was recorded, what the ring can
    // hold, and finally zero. The slot arithmetic in the loop needs n between 0 and the ring size
    // to keep its index from going negative.
    int n = count < total ? count : total;
    if (n > PSX_IMASK_TRACE_SIZE) n = PSX_IMASK_TRACE_SIZE;
    if (n < 0) n = 0;
    Obj h = ok_header(id);
    h.i("bit7_sets", memory_get_imask_bit7_set_count()).i("bit7_clears", memory_get_imask_bit7_clear_count())
        .i("total", total).i("count", n).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (int i = 0; i < n && buf; i++) {
        const ImaskTraceEntry& e = buf[(idx + PSX_IMASK_TRACE_SIZE - n + i) % PSX_IMASK_TRACE_SIZE];
        // The filter runs after the last n writes are chosen, so only_b7c can return fewer than
        // the header's count, even when older matching writes are still in the ring.
        if (only_b7c && !e.bit7_clear) continue;
        r.add(imask_obj(e));
    }
    r.end("]}");
}

// Lists the latest hand-off events from old to new. A count of zero or less gives an empty list
// with the armed state and total still filled in, whereas handle_imask_trace raises such a count
// to 1.
void handle_card_handoff(int id, const char* json) {
    const int count = json_get_int(json, "count", 64);
    int idx = 0, total = 0;
    const SioCardHandoffEntry* buf = sio_get_card_handoff(&idx, &total);
    const int cap = sio_card_handoff_cap();
    int n = count <= 0 ? 0 : count < total ? count : total;
    if (n > cap) n = cap;
    Obj h = ok_header(id);
    h.i("armed", sio_card_handoff_armed()).i("total", total).i("count", n).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    // The capacity is known only at run time, so the loop also requires it to be positive; a zero
    // would make the remainder a division by zero.
    for (int i = 0; i < n && buf && cap > 0; i++) r.add(handoff_obj(buf[(idx + cap - n + i) % cap]));
    r.end("]}");
}
