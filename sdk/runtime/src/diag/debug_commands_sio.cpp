// Debug commands over the serial-port rings, guest context restores and
// thread switches, callee-saved register snapshots, probe events and the
// fallback interpreter's logs.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <new>

#include "debug_commands.h"
#include "debug_commands_trace_a.h"
#include "debug_ring.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interp.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "brevian/sio/sio.h"

using namespace trace_reply;

// ---- the shared reply writer ------------------------------------------------------------

namespace trace_reply {

// Escapes into a zero-filled 4,096-byte scratch string, then cuts it at the first NUL, so the
// bytes past the escaped text don't reach the reply. A null pointer is written as an empty string.
Obj& Obj::str(const char* k, const char* text) {
    std::string esc(4096, '\0');
    json_escape_string(&esc[0], esc.size(), text ? text : "");
    esc.resize(std::strlen(esc.c_str()));
    return key(k).raw("\"" + esc + "\"");
}

// Starts the reply in one of two modes. When streaming, the header goes out at once as its own
// line and sent_ starts counting; this path cannot fail. In one-piece mode nothing is sent until
// end(), so running out of memory here can still be answered with an error. False means that error
// has already been sent, and the caller must return without calling add or end.
bool ListReply::begin(int id, const std::string& header, size_t reserve) {
    if (!one_) {
        debug_server_send_line(header.c_str());
        sent_ = header.size() + 1;
        return true;
    }
    try {
        // Reserving the caller's estimate up front puts the large allocation inside the try. With
        // no estimate the buffer starts at the header plus 256 bytes and grows as records are
        // added.
        buf_.reserve(reserve ? reserve : header.size() + 256);
    } catch (const std::bad_alloc&) {
        send_err(id, "oom");
        return false;
    }
    buf_ = header;
    return true;
}

// Adds one record, with a comma before all but the first. False means the list is full and this
// record was left out; the caller then stops its loop but still calls end(), so a shortened list
// remains well-formed JSON.
bool ListReply::add(const std::string& record) {
    if (!one_) {
        // The 3 is the most a record can cost beyond its own text: a comma, that comma's line end
        // and the record's line end. kTailRoom is held back so that the closing text still fits
        // after the last record accepted.
        if (sent_ + record.size() + 3 + kTailRoom > PSX_DEBUG_REPLY_MAX) return false;
        if (n_) debug_server_send_line(",");
        debug_server_send_line(record.c_str());
        sent_ += record.size() + 1 + (n_ ? 2 : 0);
        n_++;
        return true;
    }
    // The size is tested before the append, so the buffer may pass limit_ by one record. Callers
    // that want to stay inside their reservation therefore set the limit below it by at least one
    // record and the tail.
    if (buf_.size() > limit_) return false;
    if (n_) buf_ += ',';
    buf_ += record;
    n_++;
    return true;
}

// Sends the closing text. For a one-piece reply this is the single point where anything goes out,
// as one line holding header, records and tail.
void ListReply::end(const std::string& tail) {
    if (!one_) {
        debug_server_send_line(tail.c_str());
        return;
    }
    buf_ += tail;
    debug_server_send_line(buf_.c_str());
}

// Leaves out untouched when the key isn't found, so callers load their default first and may
// ignore the result. The result matters where an absent key must differ from a zero, as with the
// tcb filters.
bool get_hex(const char* json, const char* key, uint32_t& out) {
    char t[32];
    if (!json_get_str(json, key, t, sizeof t)) return false;
    out = hex_to_u32(t);
    return true;
}

bool get_num(const char* json, const char* key, uint64_t& out) {
    char t[32];
    if (!json_get_str(json, key, t, sizeof t)) return false;
    // Base 0 lets the prefix choose the radix: "0x10" gives 16, "10" gives 10 and "010" gives 8.
    // Text with no leading number gives 0 and still counts as present.
    out = std::strtoull(t, nullptr, 0);
    return true;
}

}  // namespace trace_reply

namespace {

// A window request's anchor: absent or negative answers false.
bool get_anchor(const char* json, const char* key, int& out) {
    // The default of -1 folds an absent key into the negative case, so one test covers both. Zero
    // is a valid anchor.
    out = json_get_int(json, key, -1);
    return out >= 0;
}
// Applied before a cast to unsigned, where -1 would otherwise turn into a huge distance and open
// the window over the whole ring.
int nonneg(int v) { return v < 0 ? 0 : v; }

// Closes the array and the object that the header left open, and reports how many records really
// went out, which may be fewer than matched when the size limit ended the list.
std::string tail_emitted(uint64_t n) { return "],\"emitted\":" + std::to_string(n) + "}"; }

// ---- record objects ----

std::string obj_sio_byte(const SioTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h("tx", e.tx, 2).h("rx", e.rx, 2).n("mc_pre", e.mc_state_pre).n("mc_post", e.mc_state_post)
        .n("dev_pre", e.dev_pre).n("dev_post", e.dev_post).h("ctrl", e.ctrl, 4).h8("func", e.func_addr)
        .n("abort", e.was_abort).n("irq_cd", e.irq_countdown).n("in_exc", e.in_exception).n("ctr", e.counter_7514)
        .h8("sr", e.cop0_sr).n("slot0", e.slot0_state).n("slot1", e.slot1_state);
    return o.close();
}

std::string obj_sio_write(const SioPcTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("pc", e.pc).h8("func", e.func).h8("addr", e.addr).h8("value", e.value)
        .n("byte_seq", e.byte_seq).n("width", e.width);
    return o.close();
}

std::string obj_sio_ctrl(const SioCtrlRegTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("pc", e.pc).h8("func", e.func).h8("value", e.value).n("byte_seq", e.byte_seq)
        .h8("cpu_pc", e.cpu_pc).h8("ra", e.ra).h8("sp", e.sp).h8("v0", e.v0).h8("v1", e.v1).h8("a0", e.a0)
        .h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("sr", e.sr).h8("epc", e.epc).h8("istat", e.istat)
        .h8("imask", e.imask).n("width", e.width).n("in_exc", e.in_exception).n("ctr", e.counter_7514);
    return o.close();
}

std::string obj_chain(const ChainTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("prev", e.prev_target).h8("v0", e.v0).n("counter", e.counter_7514)
        .n("flag_7520", e.flag_7520).n("mc_seq", e.mc_byte_seq);
    return o.close();
}

const char* restore_name(uint32_t kind) {
    static const char* const kNames[] = {"restore_escape", "rfe_escape", "restore_resume", "rfe_resume"};
    // Kinds count from 1, so kind 3 takes kNames[2], "restore_resume". Zero and values above 4
    // give "unknown" instead of reading outside the table.
    return kind >= 1 && kind <= 4 ? kNames[kind - 1] : "unknown";
}

std::string obj_restore(const RestoreTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).n("kind", e.kind).str("name", restore_name(e.kind)).n("jmp", e.jmp_val)
        .h8("target", e.target_pc).h8("cpu_pc", e.cpu_pc).h8("func", e.func).h8("store_pc", e.last_store_pc)
        .n("byte_seq", e.byte_seq).h8("ra", e.ra).h8("sp", e.sp).h8("v0", e.v0).h8("v1", e.v1).h8("a0", e.a0)
        .h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("s0", e.s0).h8("s1", e.s1).h8("sr", e.sr)
        .h8("epc", e.epc).h8("istat", e.istat).h8("imask", e.imask).n("frame", e.frame).n("in_exc", e.in_exception);
    return o.close();
}

std::string obj_thread(const ThreadTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).n("kind", e.kind).str("name", thread_event_name(e.kind));
    // The fields are gathered as name and value pairs and written by one loop, so the order of
    // this table is the order of the keys in the reply.
    const struct {
        const char* k;
        uint32_t v;
    } words[] = {{"current_tcb", e.current_tcb}, {"target_tcb", e.target_tcb}, {"current_state", e.current_state},
                 {"target_state", e.target_state}, {"current_ptr", e.current_tcb_ptr}, {"target_pc", e.target_pc},
                 {"func", e.func}, {"store_pc", e.last_store_pc}, {"ra", e.ra}, {"sp", e.sp}, {"a0", e.a0},
                 {"a1", e.a1}, {"a2", e.a2}, {"a3", e.a3}, {"s0", e.s0}, {"s1", e.s1}, {"s2", e.s2}, {"s3", e.s3},
                 {"sr", e.sr}, {"epc", e.epc}, {"saved_a0", e.saved_a0}, {"saved_a1", e.saved_a1},
                 {"saved_a2", e.saved_a2}, {"saved_a3", e.saved_a3}, {"saved_s0", e.saved_s0},
                 {"saved_s1", e.saved_s1}, {"saved_s2", e.saved_s2}, {"saved_s3", e.saved_s3},
                 {"saved_sp", e.saved_sp}, {"saved_ra", e.saved_ra}, {"saved_pc", e.saved_pc},
                 {"saved_sr", e.saved_sr}, {"task_ptr", e.task_ptr}, {"task_state", e.task_state},
                 {"task_mode", e.task_mode}, {"task_submode", e.task_submode}, {"istat", e.istat},
                 {"imask", e.imask}};
    for (const auto& w : words) o.h8(w.k, w.v);
    o.n("frame", e.frame).n("in_exc", e.in_exception);
    return o.close();
}

std::string obj_context(const ThreadCtxRingEntry& e) {
    Obj o;
    // An op of zero is reported as a save, and any other value as a restore.
    o.n("seq", e.seq).n("frame", e.frame).str("op", e.op ? "restore" : "save").h8("tcb", e.tcb)
        .h8("resume_pc", e.resume_pc).h8("sp", e.gpr_29).h8("ra", e.gpr_31).h8("sr", e.cop0_sr).h8("epc", e.cop0_epc);
    return o.close();
}

std::string obj_sreg(const SregTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("tcb", e.tcb).h8("func", e.func).h8("ra", e.ra).h8("sp", e.sp);
    static const char* const kS[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7"};
    static const char* const kP[] = {"prev_s0", "prev_s1", "prev_s2", "prev_s3"};
    // All eight current values are written, but the previous values only for s0 to s3.
    for (int i = 0; i < 8; i++) o.h8(kS[i], e.s[i]);
    for (int i = 0; i < 4; i++) o.h8(kP[i], e.prev_s[i]);
    o.h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("stk10", e.stack10).h8("stk14", e.stack14)
        .h8("stk18", e.stack18).h8("stk1c", e.stack1c).h8("stk20", e.stack20).h8("stk28", e.stack28)
        .h8("stk40", e.stack40).h8("task_ptr", e.task_ptr).h8("task_state", e.task_state)
        .h8("task_mode", e.task_mode).h8("task_submode", e.task_submode).n("frame", e.frame).n("reason", e.reason);
    return o.close();
}

// A shorter record than obj_sreg, used by handle_sreg_trace_find for the match and its neighbours.
// Among others it drops s4 to s7, the argument registers and the last two previous values, which
// helps a window fit its smaller per-record budget.
std::string obj_sreg_search(const SregTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).n("frame", e.frame).h8("tcb", e.tcb).h8("func", e.func).h8("ra", e.ra).h8("sp", e.sp)
        .h8("s0", e.s[0]).h8("s1", e.s[1]).h8("s2", e.s[2]).h8("s3", e.s[3]).h8("prev_s0", e.prev_s[0])
        .h8("prev_s1", e.prev_s[1]).h8("stk10", e.stack10).h8("stk14", e.stack14).h8("stk18", e.stack18)
        .h8("stk1c", e.stack1c).h8("stk20", e.stack20).h8("stk40", e.stack40).h8("task_state", e.task_state)
        .h8("task_mode", e.task_mode).n("reason", e.reason);
    return o.close();
}

std::string obj_probe(const ProbeTraceEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("pc", e.pc).h8("func", e.func).h8("store_pc", e.last_store_pc).n("byte_seq", e.byte_seq)
        .h8("ra", e.ra).h8("sp", e.sp).h8("v0", e.v0).h8("v1", e.v1).h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2)
        .h8("a3", e.a3).h8("sr", e.sr).h8("epc", e.epc).h8("istat", e.istat).h8("imask", e.imask)
        .n("frame", e.frame).n("in_exc", e.in_exception);
    return o.close();
}

std::string obj_block(const DirtyRamBlockLogEntry& e, bool file) {
    Obj o;
    o.n("seq", e.seq).h8("target", e.target).h8("ra", e.ra).h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2)
        .h8("a3", e.a3);
    // Both forms carry the same fields. Only the place of sp differs: after t2 in a dump file,
    // before t0 in a direct reply.
    if (file) o.h8("t0", e.t0).h8("t1", e.t1).h8("t2", e.t2).h8("sp", e.sp);
    else o.h8("sp", e.sp).h8("t0", e.t0).h8("t1", e.t1).h8("t2", e.t2);
    o.n("frame", e.frame);
    return o.close();
}

std::string obj_flow(const DirtyRamFlowLogEntry& e) {
    Obj o;
    o.n("seq", e.seq).h8("pc", e.pc).h8("target", e.target).h8("ra", e.ra).h8("a0", e.a0).h8("a1", e.a1)
        .h8("a2", e.a2).h8("a3", e.a3).h8("sp", e.sp).n("frame", e.frame);
    return o.close();
}

std::string obj_insn(const DirtyRamInsnLogEntry& raw, bool file) {
    // Fields are read from the copy that dirty_ram_insn_log_view returns, not from the raw record.
    // The filter in handle_dirty_insn_log does the same, so what is matched and what is printed
    // agree.
    const DirtyRamInsnLogEntry e = dirty_ram_insn_log_view(&raw);
    Obj o;
    o.n("seq", e.seq).h8("pc", e.pc).h8("insn", e.insn).h8("next_pc", e.next_pc).h8("target", e.target)
        .h8("before_s0", e.before_s0).h8("after_s0", e.after_s0).h8("sp", e.sp).h8("ra", e.ra).h8("v0", e.v0)
        .h8("v1", e.v1).h8("a0", e.a0).h8("a1", e.a1).h8("a2", e.a2).h8("a3", e.a3).h8("t0", e.t0).h8("t1", e.t1)
        .h8("t2", e.t2);
    // Direct replies carry these extra registers and task fields; the file form leaves them out,
    // which makes each record of a dump shorter.
    if (!file)
        o.h8("at", e.at).h8("k0", e.k0).h8("k1", e.k1).h8("current_tcb", e.current_tcb).h8("task_ptr", e.task_ptr)
            .h8("task_mode", e.task_mode).h8("task_submode", e.task_submode);
    o.n("frame", e.frame).n("transferred", e.transferred);
    return o.close();
}

// Tail lists: the newest min(count, available) records, oldest first,
// after the reply header h.
template <class T, class F>
void tail_list_after(Obj h, int id, const T* ring, uint64_t total, uint64_t cap, int count, F fmt, bool one_piece,
                     size_t limit, size_t reserve) {
    // A negative count is turned into zero before the cast, since as an unsigned number it would
    // ask for the whole ring.
    const RingSpan span = ring_tail(total, cap, count > 0 ? (uint64_t)count : 0);
    h.n("total", total).n("available", total - ring_oldest(total, cap)).key("entries").raw("[");
    ListReply r(one_piece, limit);
    if (!r.begin(id, h.open(), reserve)) return;
    // k is a running sequence number, not a slot; the slot is k modulo the capacity. In a ring of
    // 256, record 1,000 sits in slot 232.
    for (uint64_t k = span.from; k < span.to; k++)
        if (!r.add(fmt(ring[k % cap]))) break;
    r.end("]}");
}

// The common case of tail_list_after, with a plain header. The defaults stream the reply, where
// limit and reserve play no part and PSX_DEBUG_REPLY_MAX alone bounds the list.
template <class T, class F>
void tail_list(int id, const T* ring, uint64_t total, uint64_t cap, int count, F fmt, bool one_piece = false,
               size_t limit = SIZE_MAX, size_t reserve = 0) {
    tail_list_after(ok_header(id), id, ring, total, cap, count, fmt, one_piece, limit, reserve);
}

// The byte-sequence window: every record held, oldest first, whose byte_seq
// lies in [anchor - before, anchor + after] (unsigned 32-bit; no lower
// bound when before >= anchor).
inline bool in_byte_window(uint32_t bs, uint32_t anchor, uint32_t before, uint32_t after) {
    // For an anchor of 100 with 8 before and 16 after, this keeps 92 to 116. The callers take
    // anchor and after from non-negative ints, so their sum is at most 4,294,967,294 and does not
    // wrap.
    if (bs > anchor + after) return false;
    // With an anchor of 5 and 8 before, the subtraction would wrap to a huge lower bound and
    // reject everything, so it is made only when before is smaller than the anchor.
    return !(before < anchor) || bs >= anchor - before;
}

}  // namespace

// ---- serial port ------------------------------------------------------------------------

void handle_sio_arm_audit(int id, const char*) {
    uint32_t a[3][7];
    sio_get_card_arm_audit(a);
    Obj o = ok_header(id);
    o.i("countdown_after_last_card", sio_get_card_arm_countdown_after()).key("by_device");
    static const char* const kRows[] = {"card", "pad", "none"};
    std::string dev;
    // The rows of the audit become members of one nested object. It is put together by hand: the
    // first row brings the opening brace, the later ones a comma, and the closing brace is added
    // after the loop. The order of kRows must match the order of the first index of a.
    for (int r = 0; r < 3; r++) {
        Obj d;
        d.n("tx_total", a[r][0]).n("armed", a[r][1]).n("no_ack", a[r][2]).n("no_ackirqen", a[r][3])
            .h("ctrl_last", a[r][4], 4).h("stat_pre_last", a[r][5], 4).h("stat_post_last", a[r][6], 4);
        dev += std::string(r ? "," : "{") + "\"" + kRows[r] + "\":" + d.close();
    }
    o.raw(dev + "}");
    debug_server_send_line(o.close().c_str());
}

void handle_sio_burst_stats(int id, const char*) {
    uint64_t v[10];
    sio_get_burst_stats(v);
    static const char* const kKeys[] = {"calls",          "iters_total",  "iter_max",
                                        "break_idle",     "break_mode_clear", "break_capped",
                                        "fires_in_burst", "last_iters"};
    Obj o = ok_header(id);
    // Slots 0 to 7 go out under the name at the same index, so kKeys has to follow the order in
    // which sio_get_burst_stats fills v.
    for (int i = 0; i < 8; i++) o.n(kKeys[i], v[i]);
    static const char* const kReason[] = {"idle", "mode_clear", "capped"};
    // Slot 8 is a reason code counted from 1: 1 is "idle", 2 "mode_clear", 3 "capped". Zero, or a
    // code above 3, is shown as "n/a".
    o.str("last_break_reason", v[8] >= 1 && v[8] <= 3 ? kReason[v[8] - 1] : "n/a");
    debug_server_send_line(o.close().c_str());
}

void handle_pace_state(int id, const char*) {
    // Slots 0 to 7 describe the current state and are named one by one below; slots 8 to 15 go out
    // through the name table. Starting from zeros gives defined output for a slot that the call
    // leaves alone.
    uint64_t v[16] = {};
    sio_get_pace_state(v);
    Obj o = ok_header(id);
    // The two remaining times travel in unsigned slots and are cast back to signed, so that a
    // count that has gone below zero isn't reported as an enormous number.
    o.str("sio_model", v[0] ? "cycle_paced" : "access_legacy").n("sio_quantum_cycles", v[1])
        .n("timing_active", (uint64_t)(g_sio_timing_active != 0)).n("shift_active", v[2])
        .i("shift_remaining", (int64_t)v[3]).n("tx_buffered", v[4]).n("ack_active", v[5])
        .i("ack_remaining", (int64_t)v[6]);
    o.str("bus_owner", v[7] == 0 ? "none" : v[7] == 1 ? "card" : v[7] == 2 ? "pad" : "unknown");
    static const char* const kKeys[] = {"bus_byte_index",       "tx_writes_buffered",
                                        "tx_writes_dropped_busy", "tx_writes_dropped_cross_device",
                                        "tx_buffer_promoted",     "tx_buffer_promoted_during_card",
                                        "pad_byte_processed_in_card_data", "cross_device_pad_during_card"};
    // Name i belongs to slot 8 + i, so "bus_byte_index" is slot 8 and
    // "cross_device_pad_during_card" is slot 15. A new state slot in the first half would shift
    // this pairing.
    for (int i = 0; i < 8; i++) o.n(kKeys[i], v[8 + i]);
    debug_server_send_line(o.close().c_str());
}

void handle_chain_trace(int id, const char* json) {
    // Built in one piece. Records stop once the text has passed 130,815 bytes, 257 short of the
    // 131,072 reserved, which leaves that space for the last record and the tail.
    tail_list_after(ok_header_arming(id), id, s_chain_trace, s_chain_trace_seq, PSX_CHAIN_TRACE_SIZE,
                    json_get_int(json, "count", 200), obj_chain, true, 130815, 131072);
}

void handle_sio_trace(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 64), 1, (int)SIO_TRACE_CAP);
    const SioTraceEntry* buf = nullptr;
    int widx = 0;
    const uint32_t total = sio_get_trace(&buf, &widx);
    // n is kept to what has been recorded, and count is already at most the capacity, so the index
    // below can't go back more than one full turn of the ring.
    const uint32_t n = (uint32_t)count < total ? (uint32_t)count : total;
    Obj h = ok_header(id);
    h.n("total", total).n("count", n).key("entries").raw("[");
    ListReply r(false);
    // The result can be ignored because begin returns true whenever the reply is streamed.
    r.begin(id, h.open());
    // widx is the slot after the newest record, so the walk starts n slots before it and ends at
    // widx - 1. Adding the capacity before subtracting n keeps the unsigned sum from going below
    // zero: with widx 2 and n 5, it starts three slots from the end of the ring and finishes in
    // slot 1. A null buffer gives an empty list.
    for (uint32_t i = 0; i < n && buf; i++)
        if (!r.add(obj_sio_byte(buf[((uint32_t)widx + SIO_TRACE_CAP - n + i) % SIO_TRACE_CAP]))) break;
    r.end("]}");
}

// Here the window is placed by the record's own sequence number, so it can be computed directly.
// byte_window below has to search instead, because its anchor is a field of the records.
void handle_sio_trace_window(int id, const char* json) {
    int seq;
    if (!get_anchor(json, "seq", seq)) return send_err(id, "missing seq");
    const int before = nonneg(json_get_int(json, "before", 8)), after = nonneg(json_get_int(json, "after", 16));
    const SioTraceEntry* buf = nullptr;
    const uint32_t total = sio_get_trace(&buf, nullptr);
    const RingSpan span = ring_window(total, SIO_TRACE_CAP, (uint64_t)seq, (uint64_t)before, (uint64_t)after);
    Obj h = ok_header(id);
    h.n("total", total).n("oldest", ring_oldest(total, SIO_TRACE_CAP)).n("seq", (uint64_t)seq).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (uint64_t k = span.from; k < span.to && buf; k++)
        if (const SioTraceEntry* e = ring_record(buf, SIO_TRACE_CAP, total, k))
            if (!r.add(obj_sio_byte(*e))) break;
    r.end(tail_emitted(r.count()));
}

void handle_sio_pc_trace(int id, const char* json) {
    const int count = json_get_int(json, "count", 200);
    uint32_t lo = 0, hi = 0;
    get_hex(json, "addr_lo", lo);
    get_hex(json, "addr_hi", hi);
    const uint64_t total = s_sio_pc_trace_seq;
    // The newest count records are chosen first and filtered by address afterwards, so with an
    // address range the reply may hold fewer than count records, or none, even if older ones would
    // match.
    const RingSpan span = ring_tail(total, PSX_SIO_PC_TRACE_SIZE, count > 0 ? (uint64_t)count : 0);
    Obj h = ok_header(id);
    h.n("total", total).n("available", total - ring_oldest(total, PSX_SIO_PC_TRACE_SIZE)).key("entries").raw("[");
    ListReply r(false);
    r.begin(id, h.open());
    for (uint64_t k = span.from; k < span.to; k++) {
        const SioPcTraceEntry& e = s_sio_pc_trace[k % PSX_SIO_PC_TRACE_SIZE];
        // The filter applies only when lo is below hi, and hi itself is outside the range. With
        // both keys absent the bounds are 0 and 0, which keeps all records; giving addr_lo alone
        // leaves hi at 0 and has the same effect.
        if (lo < hi && (e.addr < lo || e.addr >= hi)) continue;
        if (!r.add(obj_sio_write(e))) break;
    }
    r.end("]}");
}

namespace {
// The byte-sequence windows of the SIO write, control write and restore
// traces.
template <class T, class F>
void byte_window(int id, const char* json, const T* ring, uint64_t total, uint64_t cap, F fmt, bool addr_filter,
                 bool one_piece, size_t limit, size_t reserve) {
    // Shared by three commands. The request must name byte_seq, and before and after default to 8
    // and 16. Callers choose whether the reply is streamed or built in one piece and whether
    // address bounds are read at all.
    int bs;
    if (!get_anchor(json, "byte_seq", bs)) return send_err(id, "missing byte_seq");
    const uint32_t before = (uint32_t)nonneg(json_get_int(json, "before", 8));
    const uint32_t after = (uint32_t)nonneg(json_get_int(json, "after", 16));
    uint32_t lo = 0, hi = 0;
    // Without addr_filter both bounds stay 0, which switches off the range test further down.
    if (addr_filter) {
        get_hex(json, "addr_lo", lo);
        get_hex(json, "addr_hi", hi);
    }
    const uint64_t oldest = ring_oldest(total, cap);
    Obj h = ok_header(id);
    h.n("total", total).n("available", total - oldest).n("byte_seq", (uint64_t)bs).key("entries").raw("[");
    ListReply r(one_piece, limit);
    if (!r.begin(id, h.open(), reserve)) return;
    // byte_seq is a value stored in the record and says nothing about its slot, so all held
    // records are examined, from the oldest on.
    for (uint64_t k = oldest; k < total; k++) {
        const T& e = ring[k % cap];
        if (!in_byte_window(e.byte_seq, (uint32_t)bs, before, after)) continue;
        // Decided at compile time: the address test exists only for record types that have an addr
        // field, so the same template also builds for types without one.
        if constexpr (requires { e.addr; })
            if (lo < hi && (e.addr < lo || e.addr >= hi)) continue;
        if (!r.add(fmt(e))) break;
    }
    r.end(tail_emitted(r.count()));
}
}  // namespace

void handle_sio_pc_window(int id, const char* json) {
    // The reply is streamed, so the last two arguments have no effect; they only fill the
    // template's parameters.
    byte_window(id, json, s_sio_pc_trace, s_sio_pc_trace_seq, PSX_SIO_PC_TRACE_SIZE, obj_sio_write, true, false,
                SIZE_MAX, 0);
}

void handle_sio_ctrl_reg_trace(int id, const char* json) {
    tail_list(id, s_sio_ctrl_reg_trace, s_sio_ctrl_reg_trace_seq, PSX_SIO_CTRL_TRACE_SIZE,
              clamp_int(json_get_int(json, "count", 200), 0, 65536), obj_sio_ctrl);
}

void handle_sio_ctrl_reg_window(int id, const char* json) {
    byte_window(id, json, s_sio_ctrl_reg_trace, s_sio_ctrl_reg_trace_seq, PSX_SIO_CTRL_TRACE_SIZE, obj_sio_ctrl, false,
                false, SIZE_MAX, 0);
}

void handle_sio_ctrl_reg_clear(int id, const char*) {
    ring_clear(s_sio_ctrl_reg_trace, s_sio_ctrl_reg_trace_seq);
    send_ok(id);
}

// ---- context restores and thread switches ------------------------------------------------

void handle_restore_trace(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 200), 0, 65536);
    // The number of records that will really be listed is worked out first, so that the buffer is
    // sized for what the ring holds and not for the count asked for.
    const uint64_t n = ring_tail(s_restore_trace_seq, PSX_RESTORE_TRACE_SIZE, (uint64_t)count).count();
    // Each record is budgeted 512 bytes, plus 256 for header and tail, and the limit lies one
    // record below the reservation: 200 records reserve 102,656 bytes and stop after 102,144. For
    // n = 0 the unsigned subtraction wraps to a huge limit, which has no effect because there are
    // no records to add.
    tail_list(id, s_restore_trace, s_restore_trace_seq, PSX_RESTORE_TRACE_SIZE, count, obj_restore, true,
              (size_t)(n * 512 + 256 - 512), (size_t)(n * 512 + 256));
}

void handle_restore_trace_window(int id, const char* json) {
    // The limit is 4 MB less 512 bytes, so the last record starts with at least that much of the
    // reservation left.
    byte_window(id, json, s_restore_trace, s_restore_trace_seq, PSX_RESTORE_TRACE_SIZE, obj_restore, false, true,
                4193792, 4u << 20);
}

void handle_restore_trace_clear(int id, const char*) {
    ring_clear(s_restore_trace, s_restore_trace_seq);
    send_ok(id);
}

// Lists thread switches with optional filters. Three cases set the starting point: seq_lo starts
// there, a filter alone searches from the oldest record held, and neither takes the newest n.
// newest reverses the direction of the walk but leaves start as its lower end.
void handle_thread_trace(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 200), 0, 2048);
    const int newest = json_get_int(json, "newest", 0);
    uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    const bool has_seq = get_num(json, "seq_lo", seq_lo);
    get_num(json, "frame_lo", frame_lo);
    get_num(json, "frame_hi", frame_hi);
    const bool has_kind = get_num(json, "kind", kind), has_cur = get_num(json, "current_tcb", cur),
               has_tgt = get_num(json, "target_tcb", tgt), has_tcb = get_num(json, "tcb", tcb);
    // seq_lo is left out on purpose of this test: it fixes the start by itself and is handled
    // first below.
    const bool filter = frame_lo != 0 || frame_hi != 0xFFFFFFFFu || has_kind || has_cur || has_tgt || has_tcb;

    const uint64_t total = s_thread_trace_seq, oldest = ring_oldest(total, PSX_THREAD_TRACE_SIZE);
    const uint64_t available = total - oldest;
    uint64_t n = (uint64_t)count < available ? (uint64_t)count : available;
    uint64_t start = total - n;
    if (has_seq) {
        // seq_lo is pulled into the range from oldest to total, and n is then cut to what remains.
        // With total 1,000, oldest 0 and count 200, a seq_lo of 950 leaves n at 50; with no seq_lo
        // and no filter the start is 800.
        start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
        if (n > total - start) n = total - start;
    } else if (filter) {
        // A filter has to look through everything held, because the newest n records may contain
        // no match. n still bounds how many are returned.
        start = oldest;
    }
    Obj h = ok_header(id);
    h.n("total", total).n("available", available).key("entries").raw("[");
    // The limit lies 1,152 bytes, one record's budget, below the reservation: for n = 200 it is
    // 229,504 of 230,656. The comparison keeps the unsigned subtraction from wrapping when n is 0.
    ListReply r(true, n * 1152 > 896 ? (size_t)(n * 1152 - 896) : 0);
    if (!r.begin(id, h.open(), (size_t)(n * 1152 + 256))) return;
    auto wanted = [&](const ThreadTraceEntry& e) {
        // Both frame bounds are included. The test on tcb further down accepts a record in which
        // that thread is on either side of the switch, while current_tcb and target_tcb each test
        // one side.
        if (e.frame < frame_lo || e.frame > frame_hi) return false;
        if (has_kind && e.kind != (uint32_t)kind) return false;
        if (has_cur && e.current_tcb != (uint32_t)cur) return false;
        if (has_tgt && e.target_tcb != (uint32_t)tgt) return false;
        if (has_tcb && e.current_tcb != (uint32_t)tcb && e.target_tcb != (uint32_t)tcb) return false;
        return true;
    };
    // r.count() grows only with accepted records, so n limits the matches and i limits the records
    // looked at. Both directions cover the same records, start to total - 1.
    for (uint64_t i = 0; r.count() < n && i < total - start; i++) {
        const uint64_t k = newest ? total - 1 - i : start + i;
        const ThreadTraceEntry* e = ring_record(s_thread_trace, PSX_THREAD_TRACE_SIZE, total, k);
        if (!e || !wanted(*e)) continue;
        if (!r.add(obj_thread(*e))) break;
    }
    r.end("],\"emitted\":" + std::to_string(r.count()) + ",\"oldest_seq\":" + std::to_string(oldest) + "}");
}

void handle_thread_trace_clear(int id, const char*) {
    ring_clear(s_thread_trace, s_thread_trace_seq);
    send_ok(id);
}

void handle_thread_ctx_ring(int id, const char* json) {
    const int count = clamp_int(json_get_int(json, "count", 64), 0, 256);
    // 256 is used here as the ring's capacity, both for the span and for the slot k % 256, so it
    // has to equal the length of g_thread_ctx_ring. It must change together with that array, here
    // and in the call below.
    const uint64_t n = ring_tail(g_thread_ctx_ring_seq, 256, (uint64_t)count).count();
    tail_list(id, g_thread_ctx_ring, g_thread_ctx_ring_seq, 256, count, obj_context, true, SIZE_MAX,
              (size_t)(n * 256 + 256));
}

// ---- callee-saved register snapshots ----------------------------------------------------

void handle_sreg_trace_dump(int id, const char* json) {
    Obj h = ok_header_arming(id);
    const int count = clamp_int(json_get_int(json, "count", 256), 1, 4096);
    const int newest = json_get_int(json, "newest", 0);
    uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    const bool has_seq = get_num(json, "seq_lo", seq_lo);
    const bool has_tcb = get_hex(json, "tcb", tcb);
    get_hex(json, "func_lo", func_lo);
    get_hex(json, "func_hi", func_hi);
    get_num(json, "frame_lo", frame_lo);
    get_num(json, "frame_hi", frame_hi);
    const bool filter = has_tcb || func_lo != 0 || func_hi != 0xFFFFFFFFu || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;

    const uint64_t total = s_sreg_trace_seq, oldest = ring_oldest(total, PSX_SREG_TRACE_SIZE);
    uint64_t start = total > (uint64_t)count ? total - (uint64_t)count : 0;
    if (start < oldest) start = oldest;
    // As in the thread trace, seq_lo takes precedence, and a filter without it widens the search
    // to all records held. Clamping to total makes a seq_lo in the future give an empty list.
    if (has_seq) start = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    else if (filter) start = oldest;
    h.n("total", total).n("available", total - oldest).n("oldest_seq", oldest).key("entries").raw("[");
    // 1,024 bytes are budgeted per record. The limit ends 1,025 bytes below the reservation:
    // 261,375 of 262,400 for the default count of 256. Since count is at least 1, the subtraction
    // can't go below 255.
    ListReply r(true, (size_t)count * 1024 - 769);
    if (!r.begin(id, h.open(), (size_t)count * 1024 + 256)) return;
    for (uint64_t i = 0; r.count() < (uint64_t)count && i < total - start; i++) {
        const uint64_t k = newest ? total - 1 - i : start + i;
        const SregTraceEntry* e = ring_record(s_sreg_trace, PSX_SREG_TRACE_SIZE, total, k);
        if (!e) continue;
        if (has_tcb && e->tcb != tcb) continue;
        // func_hi is outside the range, whereas frame_hi in the next test is inside it.
        if (e->func < func_lo || e->func >= func_hi) continue;
        if (e->frame < frame_lo || e->frame > frame_hi) continue;
        if (!r.add(obj_sreg(*e))) break;
    }
    r.end(tail_emitted(r.count()));
}

// Finds the first record that meets the conditions, then lists the records around it. Without
// other keys it looks, from the oldest on, for a snapshot in one of the yield functions with s0
// and s1 both zero; zero=0 and yield_only=0 lift those two conditions.
void handle_sreg_trace_find(int id, const char* json) {
    Obj h = ok_header_arming(id);
    const uint64_t total = s_sreg_trace_seq;
    if (total == 0) {
        debug_server_send_line(h.b("found", false).n("total", 0).key("entries").raw("[]").close().c_str());
        return;
    }
    uint32_t tcb = 0;
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    const bool has_tcb = get_hex(json, "tcb", tcb);
    get_num(json, "frame_lo", frame_lo);
    get_num(json, "frame_hi", frame_hi);
    const bool zero = json_get_int(json, "zero", 1) != 0, yield_only = json_get_int(json, "yield_only", 1) != 0;
    const int newest = json_get_int(json, "newest", 0);
    // window counts records on each side of the match, so the reply holds at most 2 * 80 + 1 = 161
    // entries.
    const uint64_t window = (uint64_t)clamp_int(json_get_int(json, "window", 24), 0, 80);
    // This title's guest yield functions.
    static const uint32_t kYield[] = {0x800171D4u, 0x800223E0u, 0x8005B40Cu};

    const uint64_t oldest = ring_oldest(total, PSX_SREG_TRACE_SIZE);
    // A condition that wasn't asked for passes. The zero test needs both s0 and s1 to be zero; one
    // of them isn't enough.
    auto matches = [&](const SregTraceEntry& e) {
        if (has_tcb && e.tcb != tcb) return false;
        if (e.frame < frame_lo || e.frame > frame_hi) return false;
        if (yield_only && e.func != kYield[0] && e.func != kYield[1] && e.func != kYield[2]) return false;
        return !zero || (e.s[0] == 0 && e.s[1] == 0);
    };
    const SregTraceEntry* m = nullptr;
    // Stops at the first match. By default that is the earliest one held; with newest set the walk
    // runs backwards and finds the latest.
    for (uint64_t i = 0; !m && i < total - oldest; i++) {
        const uint64_t k = newest ? total - 1 - i : oldest + i;
        const SregTraceEntry* e = ring_record(s_sreg_trace, PSX_SREG_TRACE_SIZE, total, k);
        if (e && matches(*e)) m = e;
    }
    h.n("total", total).n("available", total - oldest).n("oldest_seq", oldest);
    if (!m) {
        h.b("found", false).key("entries").raw("[]");
        debug_server_send_line(h.close().c_str());
        return;
    }
    h.b("found", true).n("match_seq", m->seq).n("match_frame", m->frame).key("entries").raw("[");
    // Allows 640 bytes for each of the 2 * window + 1 possible records, plus 512 for the header
    // and tail. For the default window of 24 that is 49 * 640 + 512 = 31,872 bytes, and the limit
    // lies one record lower, at 31,232.
    const size_t cap = (size_t)(window * 1280 + 1152);
    ListReply r(true, cap - 640);
    if (!r.begin(id, h.open(), cap)) return;
    // The window is cut to the records held. The test adds window to oldest instead of subtracting
    // it from the match, which could wrap below zero. A match at 10 with oldest 0, total 100 and
    // window 24 gives 0 to 34; hi is included in the loop.
    const uint64_t lo = m->seq < oldest + window ? oldest : m->seq - window;
    const uint64_t hi = m->seq + window < total - 1 ? m->seq + window : total - 1;
    for (uint64_t k = lo; k <= hi; k++) {
        const SregTraceEntry* e = ring_record(s_sreg_trace, PSX_SREG_TRACE_SIZE, total, k);
        // The neighbours are filtered by thread only. The frame, function and zero conditions
        // choose the match but must not hide the records around it, which are there as context.
        if (!e || (has_tcb && e->tcb != tcb)) continue;
        if (!r.add(obj_sreg_search(*e))) break;
    }
    r.end("]}");
}

void handle_sreg_trace_stats(int id, const char*) {
    Obj o = ok_header_arming(id);
    const uint64_t total = s_sreg_trace_seq;
    o.n("total", total).n("available", total - ring_oldest(total, PSX_SREG_TRACE_SIZE)).n("capacity", PSX_SREG_TRACE_SIZE);
    debug_server_send_line(o.close().c_str());
}

void handle_sreg_trace_clear(int id, const char*) {
    ring_clear(s_sreg_trace, s_sreg_trace_seq);
    // s_sreg_last is kept outside the ring, so ring_clear alone would leave its old contents
    // standing.
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    send_ok(id);
}

// ---- probes -----------------------------------------------------------------------------

void handle_probe_trace(int id, const char* json) {
    tail_list(id, s_probe_trace, s_probe_trace_seq, PSX_PROBE_TRACE_SIZE,
              clamp_int(json_get_int(json, "count", 200), 0, 65536), obj_probe);
}

void handle_probe_clear(int id, const char*) {
    ring_clear(s_probe_trace, s_probe_trace_seq);
    send_ok(id);
}

// ---- the interpreter ---------------------------------------------------------------------

void handle_dirty_ram_stats(int id, const char*) {
    Obj o = ok_header(id);
    o.n("blocks_run", g_dirty_ram_blocks_run).n("insns_run", g_dirty_ram_insns_run).n("aborts", g_dirty_ram_aborts)
        .n("guard_yields", g_dirty_ram_guard_yields).n("native_handoffs", g_dirty_ram_native_handoffs)
        .h8("dirty_bitmap", dirty_ram_get_bitmap()).key("per_pc").raw("[");
    // From here the reply is built as plain text: open() gives the object without its closing
    // brace, and the per_pc array is still open. Each bracket opened above or below has to be
    // closed by hand.
    std::string s = o.open();
    bool first = true;
    for (const DirtyRamPcEntry& e : g_dirty_ram_pc_table) {
        // Table slots with no address or no hits are skipped. That is why the comma depends on
        // first and not on the position in the table.
        if (!e.pc || !e.hits) continue;
        // Ends the per-address list early so that the bitmaps and text counters that follow still
        // have room; word_list works with a limit 1,985 bytes higher.
        if (s.size() > 63487) break;
        Obj p;
        p.h8("pc", e.pc).n("hits", e.hits).n("insns", e.insns).n("entries", e.entry_hits).h8("occ_crc", e.occ_crc)
            .n("occ_ok", e.occ_ok).h8("ext_ra", e.last_ext_ra);
        s += (first ? "" : ",") + p.close();
        first = false;
    }
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    // Appends one named array of bitmap words, read through the given getter. When the size limit
    // stops the loop the bracket is still closed, so a long reply loses words but stays valid
    // JSON.
    auto word_list = [&](const char* key, uint32_t (*get)(uint32_t)) {
        s += std::string(",\"") + key + "\":[";
        for (uint32_t i = 0; i < words && s.size() < 65472; i++) {
            // A word takes 13 characters with its comma and quotes, plus the ending NUL, so 16
            // bytes are enough.
            char b[16];
            std::snprintf(b, sizeof b, "%s\"0x%08X\"", i ? "," : "", get(i));
            s += b;
        }
        s += "]";
    };
    s += "]";
    word_list("dirty_bitmap_words", dirty_ram_get_bitmap_word);
    uint64_t mism = 0;
    uint32_t last[5] = {};
    dirty_ram_text_exact_mismatch_stats(&mism, last);
    Obj t;
    t.n("text_native_blocked", dirty_ram_text_native_blocked()).n("text_diverged_pages", dirty_ram_text_diverged_pages())
        .n("text_exact_mismatches", mism).h8("text_exact_last_range", last[0]).n("text_exact_last_len", last[1])
        .h8("text_exact_last_mismatch", last[2]).n("text_exact_last_live", last[3]).n("text_exact_last_ref", last[4]);
    // Drops the opening brace of t's text and puts a comma in its place, so that these fields
    // continue the outer object instead of starting a new one.
    s += "," + t.open().substr(1);
    word_list("text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word);
    word_list("text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word);
    s += "}";
    debug_server_send_line(s.c_str());
}

void handle_dirty_ram_unsupported(int id, const char*) {
    Obj o = ok_header(id);
    o.n("aborts", g_dirty_ram_aborts).n("midblock", g_dirty_ram_unsupported_midblock)
        .h8("entry", g_dirty_ram_last_unsupported_entry).h8("entry_ra", g_dirty_ram_last_unsupported_entry_ra)
        .h8("entry_sp", g_dirty_ram_last_unsupported_entry_sp).n("entry_insns", g_dirty_ram_last_unsupported_insns)
        .h8("last_pc", g_dirty_ram_last_unsupported_pc).h8("last_insn", g_dirty_ram_last_unsupported_insn)
        .str("reason", g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
    debug_server_send_line(o.close().c_str());
}

namespace {
// The interpreter logs: newest first over at most the records held.
template <class T, class Keep, class Fmt>
void interp_log(int id, const T* ring, uint64_t total, uint64_t cap, int count, const Obj& header, size_t buf,
                size_t margin, Keep keep, Fmt fmt) {
    const uint64_t oldest = ring_oldest(total, cap);
    // margin is the part of the reservation kept for the last record and the tail. The instruction
    // log passes 768 because its records are the longest; the block and flow logs pass 256.
    ListReply r(true, buf - margin);
    if (!r.begin(id, header.open(), buf)) return;
    // k starts one past the newest record and is lowered just before each use, so the first record
    // read is total - 1 and the last is oldest. Only records that pass keep and are added count
    // towards the limit, so a narrow filter searches the whole log.
    for (uint64_t k = total; k > oldest && r.count() < (uint64_t)count;) {
        const T* e = ring_record(ring, cap, total, --k);
        if (!e || !keep(*e)) continue;
        if (!r.add(fmt(*e))) break;
    }
    r.end(tail_emitted(r.count()));
}

// The part of the header common to the interpreter logs. The caller adds its own filter values and
// opens the entries array before passing it on to interp_log.
Obj log_header(int id, uint64_t total, uint64_t cap) {
    Obj h = ok_header(id);
    h.n("total", total).n("available", total - ring_oldest(total, cap));
    return h;
}

// The block and flow logs, windowed by branch target: target_lo and
// target_hi (hex, default every address), count (default 256).
template <class T, class Fmt>
void target_log(int id, const char* json, const T* ring, uint64_t total, uint64_t cap, size_t buf, Fmt fmt) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    get_hex(json, "target_lo", lo);
    get_hex(json, "target_hi", hi);
    const int count = clamp_int(json_get_int(json, "count", 256), 1, (int)cap);
    Obj h = log_header(id, total, cap);
    h.h8("target_lo", lo).h8("target_hi", hi).key("entries").raw("[");
    // The lower bound is included and the upper one is not: with 0x80010000 and 0x80020000, a
    // target of 0x8001FFFC is kept and 0x80020000 is left out.
    interp_log(id, ring, total, cap, count, h, buf, 256, [&](const T& e) { return e.target >= lo && e.target < hi; },
               fmt);
}
}  // namespace

void handle_dirty_block_log(int id, const char* json) {
    target_log(id, json, g_dirty_ram_block_log, g_dirty_ram_block_log_seq, DIRTY_RAM_BLOCK_LOG_SIZE, 4u << 20,
               [](const DirtyRamBlockLogEntry& e) { return obj_block(e, false); });
}

void handle_dirty_flow_log(int id, const char* json) {
    target_log(id, json, g_dirty_ram_flow_log, g_dirty_ram_flow_log_seq, DIRTY_RAM_FLOW_LOG_SIZE, 2u << 20, obj_flow);
}

void handle_dirty_insn_log(int id, const char* json) {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    get_hex(json, "pc_lo", lo);
    get_hex(json, "pc_hi", hi);
    // With changed_only set, just the instructions that altered s0 are listed, judged by its value
    // before and after. It combines with the pc range.
    const bool changed = json_get_int(json, "changed_only", 0) != 0;
    const int count = clamp_int(json_get_int(json, "count", 256), 1, (int)DIRTY_RAM_INSN_LOG_SIZE);
    Obj h = log_header(id, g_dirty_ram_insn_log_seq, DIRTY_RAM_INSN_LOG_SIZE);
    h.h8("pc_lo", lo).h8("pc_hi", hi).n("changed_only", changed ? 1 : 0).key("entries").raw("[");
    interp_log(id, g_dirty_ram_insn_log, g_dirty_ram_insn_log_seq, DIRTY_RAM_INSN_LOG_SIZE, count, h, 16u << 20, 768,
               [&](const DirtyRamInsnLogEntry& raw) {
                   const DirtyRamInsnLogEntry e = dirty_ram_insn_log_view(&raw);
                   return e.pc >= lo && e.pc < hi && !(changed && e.before_s0 == e.after_s0);
               },
               [](const DirtyRamInsnLogEntry& e) { return obj_insn(e, false); });
}

namespace {
// Log dumps into a diagnostics file named by the request (a bare name;
// written under a temporary name and renamed). The newest records, at most
// s_dump_records of them, are copied on the emulation thread; the text is
// built and written by the debug server's job thread, keeping the newest
// records that fit in s_dump_bytes. A dump that leaves records out says so.
uint64_t s_dump_records = 262144;
// Copied into each job when the dump begins, so changing it later doesn't affect a dump already
// under way.
size_t s_dump_bytes = (size_t)64 << 20;

// Carries one dump from the emulation thread to the job thread. It owns a copy of the records, so
// the ring may go on being written while the text is built.
template <class T, class Fmt>
struct DumpJob {
    // dump_file fills the members by position in a braced list, so their order here can't change
    // without changing that list too.
    int id;
    char path[512];
    uint64_t held;  // records the log held
    std::vector<T> records;
    Fmt fmt;
    size_t cap;

    // Takes over the job and deletes it once the reply text exists. The result is allocated by
    // strdup, so it passes to the caller and has to be released with free.
    static char* run(void* arg) {
        DumpJob* job = static_cast<DumpJob*>(arg);
        std::string reply = job->write();
        delete job;
        return strdup(reply.c_str());
    }
    std::string write() {
        // From the newest back until the cap, then oldest first.
        size_t bytes = 3, keep = 0;
        std::vector<std::string> text(records.size());
        for (size_t i = records.size(); i-- > 0;) {
            text[i] = fmt(records[i]);
            // Stops at the first record that doesn't fit and doesn't try shorter, older ones, so
            // the records kept are an unbroken run ending at the newest.
            if (bytes + text[i].size() + 2 > cap) break;
            bytes += text[i].size() + 2;
            keep++;
        }
        std::string out;
        out.reserve(bytes);
        out += "[";
        // The first record kept is at size - keep. If none fitted, the loop doesn't run and the
        // file holds an empty array.
        for (size_t i = records.size() - keep; i < records.size(); i++) {
            if (i != records.size() - keep) out += ",\n";
            out += text[i];
        }
        out += "]\n";
        if (!psx_diag_write_file(path, out.data(), out.size())) {
            char e[160];
            // errno is read directly after the failed write, before another call can change it.
            std::snprintf(e, sizeof e, "{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, debug_write_error(errno, "open failed"));
            return e;
        }
        Obj o = ok_header(id);
        // held is the log's count before either cap, so truncated covers both. If the log held
        // 300,000 records and all 262,144 copied ones were written, it is still true.
        o.str("file", path).n("entries", keep).n("held", held).key("truncated").raw(keep < held ? "true" : "false");
        return o.close();
    }
};

template <class T, class Fmt>
void dump_file(int id, const char* json, const char* def, const T* ring, uint64_t total, uint64_t cap, Fmt fmt) {
    using Job = DumpJob<T, Fmt>;
    // Until the job is started this function owns it, so each error return below has to delete it
    // first. Once debug_server_start_job accepts it, run does that.
    Job* job = new (std::nothrow) Job{id, {}, 0, {}, fmt, s_dump_bytes};
    if (!job) return send_err(id, "alloc failed");
    if (const char* err = debug_request_path(json, "path", def, 1, DEBUG_PATH_DIAG, job->path, sizeof job->path)) {
        delete job;
        return send_err(id, err);
    }
    // Tested before the copy, so a request that would be refused doesn't first copy up to 262,144
    // records. The start call below can still refuse, and that is handled separately.
    if (debug_server_job_running()) {
        delete job;
        return send_err(id, "a dump is still being written (try again when it has replied)");
    }
    const RingSpan span = ring_range(total, cap, 0, total);
    // Keeps the newest records when the log holds more than the cap: with 300,000 held, the oldest
    // 37,856 are passed over.
    const uint64_t from = span.count() > s_dump_records ? span.to - s_dump_records : span.from;
    // Both the reservation and copying can throw. Catching it here turns a shortage of memory into
    // an error reply and frees the job.
    try {
        job->records.reserve((size_t)(span.to - from));
        for (uint64_t k = from; k < span.to; k++)
            if (const T* e = ring_record(ring, cap, total, k)) job->records.push_back(*e);
    } catch (const std::bad_alloc&) {
        delete job;
        return send_err(id, "alloc failed");
    }
    job->held = span.count();
    // On success nothing is sent from here; the reply is the text that run returns when the file
    // has been written.
    if (!debug_server_start_job(&Job::run, job)) {
        delete job;
        send_err(id, "a dump is still being written (try again when it has replied)");
    }
}
}  // namespace

extern "C" void debug_dump_set_caps_for_tests(uint64_t records, size_t bytes) {
    // Zero for either argument restores its default, which repeats the starting value above; the
    // two places must agree.
    s_dump_records = records ? records : 262144;
    s_dump_bytes = bytes ? bytes : (size_t)64 << 20;
}

void handle_dirty_insn_dump_file(int id, const char* json) {
    // The whole log is dumped, with none of the pc or changed_only filters of
    // handle_dirty_insn_log. The given file name is the default for a request without a path.
    dump_file(id, json, "dirty_insn_log.json", g_dirty_ram_insn_log, g_dirty_ram_insn_log_seq, DIRTY_RAM_INSN_LOG_SIZE,
              [](const DirtyRamInsnLogEntry& e) { return obj_insn(e, true); });
}

void handle_dirty_block_dump_file(int id, const char* json) {
    dump_file(id, json, "dirty_block_log.json", g_dirty_ram_block_log, g_dirty_ram_block_log_seq,
              DIRTY_RAM_BLOCK_LOG_SIZE, [](const DirtyRamBlockLogEntry& e) { return obj_block(e, true); });
}
