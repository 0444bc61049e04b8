// The trace commands over the serial-port, thread, register-snapshot,
// interpreter, function-trace, unknown-dispatch, card and EvCB rings, each
// filled with synthetic records. Every reply is joined and parsed as JSON.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "../../sdk/runtime/src/sio/sio_internal.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_bios_hle.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"

namespace fs = std::filesystem;

namespace {

// ---- a small JSON reader, enough to check replies --------------------------------------

struct JV {
    // Null is the default, so a JSON null and a JV that was never filled look alike. The tests
    // therefore compare the text or the size, not the kind.
    enum Kind { Null, Bool, Num, Str, Arr, Obj } kind = Null;
    std::string text;  // number text, string value, "true"/"false"
    std::vector<JV> items;
    std::vector<std::pair<std::string, JV>> members;
    // Members are searched in reply order, so the first of two equal names wins. A missing name
    // gives the shared Null value, which makes chains such as r["a"]["b"] legal: the text is then
    // empty, the size 0 and u() 0. A check that must notice a missing field has to compare text
    // with "0", not u() with 0.
    const JV& operator[](const std::string& k) const {
        for (const auto& m : members)
            if (m.first == k) return m.second;
        static const JV none;
        return none;
    }
    // The index goes through at(), so reading past the end throws and fails the test instead of
    // reading stray memory. Tests that index after a size check use ASSERT for that check.
    const JV& operator[](size_t i) const { return items.at(i); }
    bool has(const std::string& k) const {
        for (const auto& m : members)
            if (m.first == k) return true;
        return false;
    }
    // Reads decimal only. Hex fields come as strings such as "0x14", for which this gives 0
    // because it stops at the x, so they have to be compared as text.
    uint64_t u() const { return std::strtoull(text.c_str(), nullptr, 10); }
    // Elements for an array, members for anything else, so a number, a string or a missing field
    // has size 0. An empty list and a missing one can't be told apart here.
    size_t size() const { return kind == Arr ? items.size() : members.size(); }
    // The names come back in the order of the reply, so comparing them with a list pins the order
    // of the fields as well as their names.
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& m : members) k.push_back(m.first);
        return k;
    }
};

// A recursive descent parser with one shared cursor, p_. Each method that succeeds leaves p_ just
// past what it read, and a failure is passed straight up without moving back. Reading s_[p_] at
// the very end is legal, since a std::string gives a zero character there, and that matches none
// of the expected characters.
class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}
    // Only white space may follow the value, so a reply holding two values, or text after the
    // first, is refused. On failure out keeps whatever was read up to that point.
    bool parse(JV& out) {
        if (!value(out)) return false;
        ws();
        return p_ == s_.size();
    }

private:
    // The length test must come first. At the end s_[p_] is a zero character, which strchr would
    // find as the terminator of its own list, and the loop would run past the text.
    void ws() {
        while (p_ < s_.size() && std::strchr(" \t\r\n", s_[p_])) p_++;
    }
    // Moves the cursor only on a full match, so value() can try one word after another from the
    // same place. Text shorter than the word compares as unequal.
    bool lit(const char* w) {
        const size_t n = std::strlen(w);
        if (s_.compare(p_, n, w) != 0) return false;
        p_ += n;
        return true;
    }
    // Appends to out instead of replacing it, so the caller must pass an empty string. On success
    // the cursor stands after the closing quote.
    bool string(std::string& out) {
        if (s_[p_] != '"') return false;
        p_++;
        while (p_ < s_.size() && s_[p_] != '"') {
            // A raw control character inside a string is an error, so a reply that breaks a line
            // in the middle of a string fails to parse. The cast matters where char is signed:
            // bytes from 0x80 up would be negative and be refused too.
            if ((unsigned char)s_[p_] < 0x20) return false;
            if (s_[p_] == '\\') {
                if (++p_ >= s_.size()) return false;
                const char c = s_[p_];
                if (c == 'u') {
                    if (p_ + 4 >= s_.size()) return false;
                    out += (char)std::strtol(s_.substr(p_ + 1, 4).c_str(), nullptr, 16);
                    p_ += 4;
                } else {
                    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
                }
            } else {
                out += s_[p_];
            }
            p_++;
        }
        if (p_ >= s_.size()) return false;
        p_++;
        return true;
    }
    // Fills v according to the first character after white space. v must be newly made, because
    // text, items and members are added to what is there; the loops below declare a fresh JV for
    // each child.
    bool value(JV& v) {
        ws();
        if (p_ >= s_.size()) return false;
        const char c = s_[p_];
        if (c == '{') {
            v.kind = JV::Obj;
            p_++;
            ws();
            // The empty object is taken before the loop because the loop insists on a key. That is
            // also why a comma before the closing brace is refused: after the comma, string()
            // finds no quote.
            if (s_[p_] == '}') return ++p_, true;
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) return false;
                ws();
                if (s_[p_++] != ':') return false;
                JV m;
                if (!value(m)) return false;
                v.members.emplace_back(k, m);
                ws();
                if (s_[p_] == ',') {
                    p_++;
                    continue;
                }
                // Anything but a comma or the closing brace ends the object as a failure. The
                // cursor moves either way, which does no harm because a failure stops the whole
                // parse.
                return s_[p_++] == '}';
            }
        }
        if (c == '[') {
            v.kind = JV::Arr;
            p_++;
            ws();
            // As with objects, the empty array is handled apart. In [1,] the loop asks for another
            // value, finds the bracket, reads no digit and fails.
            if (s_[p_] == ']') return ++p_, true;
            for (;;) {
                JV m;
                if (!value(m)) return false;
                v.items.push_back(m);
                ws();
                if (s_[p_] == ',') {
                    p_++;
                    continue;
                }
                return s_[p_++] == ']';
            }
        }
        if (c == '"') {
            v.kind = JV::Str;
            return string(v.text);
        }
        if (lit("true") || lit("false")) {
            v.kind = JV::Bool;
            // lit() has already moved past the word, so the word is recognised by looking back:
            // both end in e, but the letter before is u in true and s in false. At least four
            // characters were read, so p_ - 2 stays inside the text.
            v.text = s_[p_ - 1] == 'e' && s_[p_ - 2] == 'u' ? "true" : "false";
            return true;
        }
        // kind is left at Null, so operator[] gives the same for an explicit null as for a missing
        // member; has() tells them apart.
        if (lit("null")) return true;
        const size_t start = p_;
        if (s_[p_] == '-') p_++;
        while (p_ < s_.size() && (std::isdigit((unsigned char)s_[p_]) || s_[p_] == '.')) p_++;
        if (p_ == start) return false;
        v.kind = JV::Num;
        // The number is kept as text and not converted, so 64-bit values such as
        // 18446744073709551615 keep every digit. Exponents are not read: in 1e5 the e is left over
        // and the caller fails on it.
        v.text = s_.substr(start, p_ - start);
        return true;
    }
    // Held by reference, so the parsed string must outlive the Reader. run() keeps the reply in a
    // named variable for this reason.
    const std::string& s_;
    size_t p_ = 0;
};

// Runs the request in the calling thread and copies the reply by its reported length. Tests use it
// instead of run() when the exact bytes matter: field order, spacing and the final newline.
std::string raw(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// Runs a request; the reply (all its lines) must parse as JSON.
JV run(const std::string& line) {
    // A reply that does not parse is reported with its first 400 characters, but the test goes on
    // with the partly filled value, so later checks on the same reply may fail as well.
    const std::string text = raw(line);
    JV v;
    EXPECT_TRUE(Reader(text).parse(v)) << line << " -> " << text.substr(0, 400);
    return v;
}

// Collects the sequence numbers in reply order, so comparing the result checks which records were
// chosen and whether they run oldest or newest first. A record without seq would count as 0.
std::vector<uint64_t> seqs(const JV& list) {
    std::vector<uint64_t> out;
    for (const JV& e : list.items) out.push_back(e["seq"].u());
    return out;
}

// The rings and their counters are globals shared by the tests of the process, so they are emptied
// both before and after each test. Tests then either fill a ring directly and set its counter, or
// go through the recording functions. The base fixture is set up first and taken down last, so the
// machine exists during every reset.
class TraceCommands : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
        event_log_reset_for_tests();
        dirty_ram_logs_reset_for_tests();
        // Flow records are dropped while this is 0, and these tests do not normally start the
        // debug server's rings, so the switch is set by hand.
        g_dirty_ram_flow_log_on = 1;
        fntrace_reset_for_tests();
        fntrace_arm_clear();
        fntrace_clear();
        std::memset(s_sreg_trace, 0, sizeof s_sreg_trace);
        // Both the records and the counter are cleared: tests fill only the first slots and set
        // the counter to match, and any field they leave alone must read as 0.
        s_sreg_trace_seq = 0;
    }
    void TearDown() override {
        event_log_reset_for_tests();
        dirty_ram_logs_reset_for_tests();
        fntrace_arm_clear();
        fntrace_clear();
        s_sreg_trace_seq = 0;
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
};

// ---- empty rings and clears ---------------------------------------------------------

TEST_F(TraceCommands, EmptyRingsListNothing) {
    // These commands share one reply shape, with total, available and entries. The totals are
    // compared as text so that a missing field, whose text is empty, does not pass for zero.
    for (const char* cmd : {"chain_trace", "sio_pc_trace", "sio_ctrl_reg_trace", "restore_trace", "thread_trace",
                            "probe_trace", "sreg_trace_dump", "dirty_block_log", "dirty_flow_log", "dirty_insn_log"}) {
        const JV r = run(std::string("{\"cmd\":\"") + cmd + "\",\"id\":4}");
        EXPECT_EQ(r["ok"].text, "true") << cmd;
        EXPECT_EQ(r["total"].text, "0") << cmd;
        EXPECT_EQ(r["available"].text, "0") << cmd;
        EXPECT_EQ(r["entries"].size(), 0u) << cmd;
    }
    // Even when nothing is found the search answers ok, with found false and an empty list; ok
    // false is kept for bad requests.
    EXPECT_EQ(raw(R"({"cmd":"sreg_trace_find","id":9})"), "{\"id\":9,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
    const JV imask = run(R"({"cmd":"imask_trace","id":1})");
    EXPECT_EQ(imask["count"].text, "0");
    EXPECT_EQ(imask["entries"].size(), 0u);
    const JV handoff = run(R"({"cmd":"card_handoff","id":1,"count":0})");
    EXPECT_EQ(handoff["count"].text, "0");
    EXPECT_EQ(handoff["entries"].size(), 0u);
    // The clearing commands return nothing but the echoed id and ok, even when there was nothing
    // to clear.
    for (const char* cmd : {"sio_ctrl_reg_clear", "restore_trace_clear", "thread_trace_clear", "sreg_trace_clear",
                            "probe_clear", "fntrace_arm_clear", "fntrace_clear", "card_read_summary_reset",
                            "card_data_writes_reset"})
        EXPECT_EQ(raw(std::string("{\"cmd\":\"") + cmd + "\",\"id\":7}"), "{\"id\":7,\"ok\":true}\n") << cmd;
    // Every row of the family answers something other than the stub.
    for (const char* cmd : {"sio_arm_audit", "sio_burst_stats", "pace_state", "sio_trace", "sreg_trace_stats",
                            "dirty_ram_stats", "dirty_ram_unsupported", "fntrace_armed", "fntrace_dump",
                            "unknown_dispatch_log", "bioscall_dump", "bios_info", "hle_dump", "card_trace_dump",
                            "card_txn_dump", "card_read_summary", "card_data_writes", "sio_irq_dump",
                            "evcb_walk_stats", "thread_ctx_ring"}) {
        const JV r = run(std::string("{\"cmd\":\"") + cmd + "\",\"id\":3}");
        EXPECT_EQ(r["ok"].text, "true") << cmd;
    }
}

TEST_F(TraceCommands, FixedAnswersOfTheSerialPortGetters) {
    const JV burst = run(R"({"cmd":"sio_burst_stats","id":1})");
    // With no bursts run, the counters are 0 and the last reason is the text n/a, not a number or
    // an empty string.
    EXPECT_EQ(burst.keys(), (std::vector<std::string>{"id", "ok", "calls", "iters_total", "iter_max", "break_idle",
                                                      "break_mode_clear", "break_capped", "fires_in_burst",
                                                      "last_iters", "last_break_reason"}));
    EXPECT_EQ(burst["calls"].text, "0");
    EXPECT_EQ(burst["last_break_reason"].text, "n/a");
    const JV pace = run(R"({"cmd":"pace_state","id":1})");
    EXPECT_EQ(pace["sio_model"].text, "cycle_paced");
    EXPECT_EQ(pace["sio_quantum_cycles"].text, "64");
    // The count takes in id and ok, so adding a field to the reply means changing this number.
    EXPECT_EQ(pace.size(), 19u);
    const JV audit = run(R"({"cmd":"sio_arm_audit","id":1})");
    EXPECT_EQ(audit["by_device"].keys(), (std::vector<std::string>{"card", "pad", "none"}));
    // Six characters are the 0x prefix and four hex digits.
    EXPECT_EQ(audit["by_device"]["pad"]["ctrl_last"].text.size(), 6u);  // h4
}

// ---- serial-port byte trace ---------------------------------------------------------

TEST_F(TraceCommands, SioTraceCountsAndWindows) {
    // Called with null pointers just to get the running count, which is also the number the next
    // record will get. All expected numbers are offsets from it, so the test does not need the
    // trace to start at zero.
    const uint32_t base = sio_get_trace(nullptr, nullptr);
    for (int i = 0; i < 5; i++) {
        SioTraceEntry e{};
        e.tx = (uint8_t)(0x10 + i);
        e.func_addr = 0x80010000u + (uint32_t)i;
        sio_trace_push(e);
    }
    // A count below 1 is raised to 1, so 0 here and -3 further down both return the newest record
    // alone: number base + 4, whose tx is 0x10 + 4 = 0x14.
    const JV one = run(R"({"cmd":"sio_trace","id":1,"count":0})");
    ASSERT_EQ(one["entries"].size(), 1u);
    EXPECT_EQ(one["entries"][0]["seq"].u(), base + 4);
    EXPECT_EQ(one["entries"][0].keys(),
              (std::vector<std::string>{"seq", "tx", "rx", "mc_pre", "mc_post", "dev_pre", "dev_post", "ctrl", "func",
                                        "abort", "irq_cd", "in_exc", "ctr", "sr", "slot0", "slot1"}));
    EXPECT_EQ(one["entries"][0]["tx"].text, "0x14");
    EXPECT_EQ(one["entries"][0]["func"].text, "0x80010004");
    EXPECT_EQ(run(R"({"cmd":"sio_trace","id":1,"count":-3})")["entries"].size(), 1u);
    EXPECT_EQ(seqs(run(R"({"cmd":"sio_trace","id":1,"count":3})")["entries"]),
              (std::vector<uint64_t>{base + 2, base + 3, base + 4}));

    // Each row asks for the records from seq - before to seq + after, limited to what the ring
    // holds. Negative before and after count as 0, so the last row returns its anchor only, and
    // after = 100 stops at the newest record.
    struct {
        int seq, before, after;
        std::vector<uint64_t> want;
    } windows[] = {
        {(int)base + 2, 1, 1, {base + 1, base + 2, base + 3}},
        {(int)base + 1, 1000, 0, {}},  // before past the anchor: from the oldest held
        {(int)base + 3, 0, 100, {base + 3, base + 4}},
        {(int)base + 2, -4, -4, {base + 2}},
    };
    // The second row's list depends on base, so it is built here. With base 0 the anchor is 1 and
    // before is 1000, so the window starts at record 0 and the list is 0, 1.
    windows[1].want.clear();
    for (uint64_t k = base >= 1048576 ? base - 1048576 + 5 : 0; k <= base + 1; k++) windows[1].want.push_back(k);
    for (const auto& w : windows) {
        const JV r = run("{\"cmd\":\"sio_trace_window\",\"id\":1,\"seq\":" + std::to_string(w.seq) +
                         ",\"before\":" + std::to_string(w.before) + ",\"after\":" + std::to_string(w.after) + "}");
        // Long lists are checked by their emitted count alone.
        if (w.want.size() > 64) {
            EXPECT_EQ(r["emitted"].u(), w.want.size()) << w.seq;
            continue;
        }
        EXPECT_EQ(seqs(r["entries"]), w.want) << w.seq;
        EXPECT_EQ(r["emitted"].u(), w.want.size());
    }
    EXPECT_EQ(raw(R"({"cmd":"sio_trace_window","id":5})"), "{\"id\":5,\"ok\":false,\"error\":\"missing seq\"}\n");
}

// ---- SIO register writes ------------------------------------------------------------

TEST_F(TraceCommands, SioPcTraceAddressFilterAndByteWindow) {
    // byte_seq runs from 10 to 13 while seq runs from 0 to 3, so a window that mixed up the two
    // numbers would pick the wrong records.
    const uint32_t addrs[] = {0x1F801040, 0x1F801044, 0x1F80104A, 0x1F801040};
    for (uint32_t i = 0; i < 4; i++) {
        SioPcTraceEntry& e = s_sio_pc_trace[i];
        e = SioPcTraceEntry{};
        e.seq = i;
        e.addr = addrs[i];
        e.byte_seq = 10 + i;
    }
    s_sio_pc_trace_seq = 4;
    // count keeps the newest matches but lists them oldest first: 2 of 4 gives 2, 3. An equal pair
    // of bounds switches the address filter off, just as a reversed pair does.
    struct {
        const char* extra;
        std::vector<uint64_t> want;
    } cases[] = {
        {"", {0, 1, 2, 3}},
        {R"(,"addr_lo":"0x1F801044","addr_hi":"0x1F801048")", {1}},
        {R"(,"addr_lo":"0x1F801048","addr_hi":"0x1F801040")", {0, 1, 2, 3}},  // lo >= hi: no filter
        {R"(,"addr_lo":"0x1F801040","addr_hi":"0x1F801040")", {0, 1, 2, 3}},
        {R"(,"count":2)", {2, 3}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seqs(run(std::string(R"({"cmd":"sio_pc_trace","id":1)") + c.extra + "}")["entries"]), c.want) << c.extra;
    // Windows are measured in byte_seq. In the last row the range 11 to 21 takes in records 1, 2
    // and 3, and the address filter leaves only 3; record 0 has the right address but its byte_seq
    // of 10 lies before the window.
    struct {
        const char* req;
        std::vector<uint64_t> want;
    } windows[] = {
        {R"("byte_seq":11,"before":0,"after":1)", {1, 2}},
        {R"("byte_seq":11,"before":50,"after":0)", {0, 1}},  // before above the anchor: no lower bound
        {R"("byte_seq":12,"before":1,"after":9,"addr_lo":"0x1F801040","addr_hi":"0x1F801041")", {3}},
    };
    for (const auto& w : windows)
        EXPECT_EQ(seqs(run(std::string(R"({"cmd":"sio_pc_window","id":1,)") + w.req + "}")["entries"]), w.want) << w.req;
    // A negative byte_seq is treated like one that was not given.
    EXPECT_EQ(raw(R"({"cmd":"sio_ctrl_reg_window","id":2,"byte_seq":-1})"),
              "{\"id\":2,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
}

// ---- thread switches ----------------------------------------------------------------

TEST_F(TraceCommands, ThreadTraceSelection) {
    // A ring that has wrapped: records 10 .. 65545 are held.
    const uint64_t total = PSX_THREAD_TRACE_SIZE + 10;
    // Record k lives in slot k modulo the ring size. Starting at 10 fills each slot exactly once
    // and leaves the ring as it would be after ten old records had been overwritten.
    for (uint64_t k = 10; k < total; k++) {
        ThreadTraceEntry& e = s_thread_trace[k % PSX_THREAD_TRACE_SIZE];
        e = ThreadTraceEntry{};
        e.seq = k;
        e.kind = k % 40 == 0 ? 14 : 2;
        e.current_tcb = (uint32_t)(k % 3);
        e.frame = (uint32_t)k;
    }
    s_thread_trace_seq = total;
    // Without seq_lo or a filter, count takes the newest records; with either, the scan goes
    // forward from the start point and stops after count matches. In the last row 100 is the first
    // frame allowed and 100 % 3 is 1, so it matches, and the next match is 103.
    struct {
        const char* req;
        std::vector<uint64_t> want;
    } cases[] = {
        {R"("count":3)", {total - 3, total - 2, total - 1}},
        {R"("count":3,"newest":1)", {total - 1, total - 2, total - 3}},
        {R"("count":2,"seq_lo":5)", {10, 11}},  // below the oldest: from the oldest
        {R"("count":2,"seq_lo":65546)", {}},    // at the total: nothing
        {R"("count":2,"seq_lo":99999999)", {}},
        {R"("count":2,"kind":14)", {40, 80}},   // a filter without seq_lo starts at the oldest
        {R"("count":2,"tcb":1,"frame_lo":100)", {100, 103}},
    };
    for (const auto& c : cases) {
        const JV r = run(std::string(R"({"cmd":"thread_trace","id":1,)") + c.req + "}");
        EXPECT_EQ(seqs(r["entries"]), c.want) << c.req;
        EXPECT_EQ(r["oldest_seq"].u(), 10u);
        EXPECT_EQ(r["emitted"].u(), c.want.size());
    }
    const JV r = run(R"({"cmd":"thread_trace","id":1,"count":1,"kind":14})");
    // A kind without a name is still listed, as unknown, instead of being dropped.
    EXPECT_EQ(r["entries"][0]["name"].text, "unknown");
    EXPECT_EQ(r["entries"][0].size(), 43u);
}

// ---- callee-saved register snapshots ------------------------------------------------

TEST_F(TraceCommands, SregTraceFindAndDump) {
    struct Rec {
        uint32_t tcb, func, s0, s1, frame;
    } recs[] = {
        {0x100, 0x80010000, 5, 5, 1},  // 0
        {0x200, 0x800171D4, 0, 0, 2},  // 1: a zeroed yield of thread 0x200
        {0x100, 0x800223E0, 7, 0, 3},  // 2
        {0x100, 0x8005B40C, 0, 0, 4},  // 3: a zeroed yield of thread 0x100
        {0x100, 0x80010000, 0, 0, 5},  // 4
    };
    for (uint32_t i = 0; i < 5; i++) {
        SregTraceEntry& e = s_sreg_trace[i];
        e = SregTraceEntry{};
        e.seq = i;
        e.tcb = recs[i].tcb;
        e.func = recs[i].func;
        e.s[0] = recs[i].s0;
        e.s[1] = recs[i].s1;
        e.frame = recs[i].frame;
    }
    s_sreg_trace_seq = 5;
    // By default the search wants a yield with zeroed registers and goes from the oldest record
    // up. Record 4 has zeroed registers but another function, so the newest match is 3, not 4.
    // window adds that many records on each side, counted after the tcb filter: for thread 0x100
    // the list skips record 1.
    struct {
        const char* req;
        bool found;
        uint64_t match;
        std::vector<uint64_t> list;
    } cases[] = {
        {R"("window":1)", true, 1, {0, 1, 2}},
        {R"("window":1,"newest":1)", true, 3, {2, 3, 4}},
        {R"("tcb":"0x100","window":4)", true, 3, {0, 2, 3, 4}},
        {R"("tcb":"0x100","yield_only":0,"zero":0,"frame_lo":3,"window":0)", true, 2, {2}},
        {R"("tcb":"0x300")", false, 0, {}},
    };
    for (const auto& c : cases) {
        const JV r = run(std::string(R"({"cmd":"sreg_trace_find","id":1,)") + c.req + "}");
        EXPECT_EQ(r["found"].text, c.found ? "true" : "false") << c.req;
        // match_seq is looked at only when a match is expected, because a missing field would read
        // as 0, which is also a valid record number.
        if (c.found) {
            EXPECT_EQ(r["match_seq"].u(), c.match) << c.req;
        }
        EXPECT_EQ(seqs(r["entries"]), c.list) << c.req;
    }
    // Unlike the commands that return the newest records by default, this dump starts at the
    // oldest: two records of thread 0x100 are 0 and 2. With newest set it begins at the other end
    // and runs backwards.
    const JV d = run(R"({"cmd":"sreg_trace_dump","id":1,"tcb":"0x100","count":2})");
    EXPECT_EQ(seqs(d["entries"]), (std::vector<uint64_t>{0, 2}));
    EXPECT_EQ(d["entries"][0].size(), 34u);
    EXPECT_EQ(seqs(run(R"({"cmd":"sreg_trace_dump","id":1,"count":2,"newest":1})")["entries"]),
              (std::vector<uint64_t>{4, 3}));
    const JV stats = run(R"({"cmd":"sreg_trace_stats","id":1})");
    EXPECT_EQ(stats["capacity"].text, "262144");
}

// ---- interpreter logs ---------------------------------------------------------------

TEST_F(TraceCommands, InterpreterLogsNewestFirstWithFilters) {
    CPUState c{};
    for (uint32_t i = 0; i < 6; i++) {
        // Odd rounds hold 0x55 in s0 and even rounds 0, while the earlier value handed to the
        // record is 0. Only records 1, 3 and 5 therefore show a change and pass changed_only.
        c.gpr[16] = i % 2 ? 0x55u : 0u;
        dirty_ram_insn_log_record(&c, 0x80001E00u + 4 * i, 0x24100055u, 0x80001E04u + 4 * i, 0, 0, 0);
        dirty_ram_block_log_record(&c, 0x80001000u * (i + 1));
        dirty_ram_flow_log_record(&c, 0x80001E00u, 0x80002000u + i);
    }
    const JV all = run(R"({"cmd":"dirty_insn_log","id":1})");
    EXPECT_EQ(seqs(all["entries"]), (std::vector<uint64_t>{5, 4, 3, 2, 1, 0}));
    EXPECT_EQ(all["entries"][0].size(), 27u);
    const JV changed = run(R"({"cmd":"dirty_insn_log","id":1,"changed_only":1})");
    EXPECT_EQ(changed["changed_only"].text, "1");
    EXPECT_EQ(seqs(changed["entries"]), (std::vector<uint64_t>{5, 3, 1}));
    // The upper bound is exclusive: record 3 lies exactly at 0x80001E0C and is left out.
    EXPECT_EQ(seqs(run(R"({"cmd":"dirty_insn_log","id":1,"pc_lo":"0x80001E04","pc_hi":"0x80001E0C"})")["entries"]),
              (std::vector<uint64_t>{2, 1}));
    // Targets are 0x80001000 times i + 1, so records 1 and 2 lie in the range and record 3 sits on
    // the excluded upper bound. The count of 1 then keeps the newer, record 2.
    const JV blocks = run(R"({"cmd":"dirty_block_log","id":1,"target_lo":"0x80002000","target_hi":"0x80004000","count":1})");
    EXPECT_EQ(seqs(blocks["entries"]), (std::vector<uint64_t>{2}));
    EXPECT_EQ(blocks["target_lo"].text, "0x80002000");
    EXPECT_EQ(blocks["entries"][0].keys(), (std::vector<std::string>{"seq", "target", "ra", "a0", "a1", "a2", "a3",
                                                                     "sp", "t0", "t1", "t2", "frame"}));
    EXPECT_EQ(run(R"({"cmd":"dirty_flow_log","id":1,"count":0})")["entries"].size(), 1u);

    // A marker writes only its own fields: what an earlier record left in
    // its slot reads as 0 (and a left-over s0 change does not pass the
    // changed-only filter).
    DirtyRamInsnLogEntry& slot = g_dirty_ram_insn_log[g_dirty_ram_insn_log_seq & (DIRTY_RAM_INSN_LOG_SIZE - 1)];
    // Six records have been written, so this is slot 6, the one the next marker takes. The
    // differing s0 values would pass the changed-only filter if the reply took them at face value.
    slot.insn = slot.sp = slot.ra = slot.k1 = 0x5A5A5A5Au;
    slot.before_s0 = 1;
    slot.after_s0 = 2;
    dirty_ram_log_marker(0x80123456u, 0xABCDu, 60);
    const JV marker = run(R"({"cmd":"dirty_insn_log","id":1,"count":1})");
    EXPECT_EQ(marker["entries"][0]["pc"].text, "0x80123456");
    EXPECT_EQ(marker["entries"][0]["target"].text, "0x0000ABCD");
    EXPECT_EQ(marker["entries"][0]["transferred"].text, "4");
    for (const char* k : {"insn", "sp", "ra", "k1", "before_s0", "after_s0"})
        EXPECT_EQ(marker["entries"][0][k].text, "0x00000000") << k;
    EXPECT_EQ(seqs(run(R"({"cmd":"dirty_insn_log","id":1,"changed_only":1})")["entries"]),
              (std::vector<uint64_t>{5, 3, 1}));
    // The freeze stops both logs: the instruction counter stays at 7, six records and one marker,
    // and the flow counter at 6.
    g_insn_log_frozen = 1;
    dirty_ram_log_marker(1, 2, 57);
    dirty_ram_flow_log_record(&c, 1, 2);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, 7u);
    EXPECT_EQ(g_dirty_ram_flow_log_seq, 6u);
    g_insn_log_frozen = 0;
    g_dirty_ram_flow_log_on = 0;  // before the debug server starts
    dirty_ram_flow_log_record(&c, 1, 2);
    EXPECT_EQ(g_dirty_ram_flow_log_seq, 6u);
    // Starting the rings switches the flow log on, so the same call that was dropped just above is
    // now counted.
    debug_server_rings_start();
    dirty_ram_flow_log_record(&c, 1, 2);
    EXPECT_EQ(g_dirty_ram_flow_log_seq, 7u);
}

TEST_F(TraceCommands, InstructionLogWindows) {
    // The rows test both ends of four fixed windows: 0xA0 to 0xBF, 0x5C0 to 0x61F, 0x1E00 to
    // 0x1FFF and 0xE0000 to 0xEFFFF. The first address after each must not be logged. The
    // addresses are physical, without the segment bits.
    struct {
        uint32_t phys;
        bool logged;
    } cases[] = {{0xA0, true},     {0xBF, true},    {0xC0, false},  {0x5C0, true},   {0x61F, true},
                 {0x620, false},   {0x1E00, true},  {0x1FFF, true}, {0x2000, false}, {0xE0000, true},
                 {0xEFFFF, true},  {0xF0000, false}, {0x10000, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(dirty_ram_insn_log_logged(c.phys) != 0, c.logged) << std::hex << c.phys;
        // The check goes one way only: the quick test may say yes to an address that the exact
        // test then refuses, but a no for a logged address would lose a record.
        if (c.logged) {
            EXPECT_TRUE(dirty_ram_insn_log_wants(c.phys)) << std::hex << c.phys;  // the quick test never misses
        }
    }
    EXPECT_FALSE(dirty_ram_insn_log_wants(0x10004));
    // The gate is a further window on top of the fixed ones, with an exclusive upper end: 0x10004
    // is now logged and 0x10008 is not.
    g_insn_gate_lo = 0x10000;
    g_insn_gate_hi = 0x10008;
    EXPECT_TRUE(dirty_ram_insn_log_logged(0x10004));
    EXPECT_TRUE(dirty_ram_insn_log_wants(0x10004));
    EXPECT_FALSE(dirty_ram_insn_log_logged(0x10008));
    g_insn_gate_lo = 0x10008;  // lo >= hi: no gate
    EXPECT_FALSE(dirty_ram_insn_log_logged(0x10008));
    g_insn_gate_lo = g_insn_gate_hi = 0;
    // The freeze wins over the windows: 0x1E00 lies in a fixed one and is still refused.
    g_insn_log_frozen = 1;
    EXPECT_FALSE(dirty_ram_insn_log_logged(0x1E00));
    g_insn_log_frozen = 0;
}

TEST_F(TraceCommands, LogFilesThroughTheDiagnosticsFolder) {
    const fs::path dir = fs::path(psx_exe_dir()) / "diagnostics";
    // The process id keeps test processes that run at the same time from writing to the same file.
    const std::string name = "trace_a_" + std::to_string(getpid()) + ".json";
    const JV empty = run(R"({"cmd":"dirty_block_dump_file","id":3,"path":")" + name + "\"}");
    EXPECT_EQ(empty["entries"].text, "0");
    EXPECT_EQ(empty["file"].text, name);
    // Reads the file in binary mode, so line ends are compared exactly as they were written.
    auto slurp = [&] {
        std::ifstream f(dir / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    };
    EXPECT_EQ(slurp(), "[]\n");
    CPUState c{};
    c.gpr[29] = 0x801FFF00u;
    dirty_ram_insn_log_record(&c, 0x80001E00u, 1, 2, 3, 4, 1);
    dirty_ram_insn_log_record(&c, 0x80001E04u, 1, 2, 3, 4, 0);
    // This dump goes to the same name as the empty one. The file must be replaced and not added
    // to, since Reader accepts only a single value.
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":3,"path":")" + name + "\"}")["entries"].text, "2");
    const std::string text = slurp();
    ASSERT_EQ(text.back(), '\n');
    EXPECT_NE(text.find("},\n{"), std::string::npos);
    JV file;
    ASSERT_TRUE(Reader(text).parse(file));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_FALSE(file[0].has("k0"));
    // Files list the oldest record first, so the second one written has index 1; the log commands
    // return the newest first.
    EXPECT_EQ(file[1]["pc"].text, "0x80001E04");
    fs::remove(dir / name);
    // Only a plain file name is accepted: a parent folder, an absolute path and a subfolder all
    // get the same refusal.
    for (const char* bad : {"../escape.json", "/tmp/abs.json", "sub/dir.json"})
        EXPECT_EQ(raw(std::string(R"({"cmd":"dirty_block_dump_file","id":4,"path":")") + bad + "\"}"),
                  "{\"id\":4,\"ok\":false,\"error\":\"" DEBUG_PATH_REFUSED "\"}\n")
            << bad;
}

// ---- function trace -----------------------------------------------------------------

TEST_F(TraceCommands, FntraceArmingAndDumpOrder) {
    // The decimal digits are pasted behind 0x, so 80010001 is read as the address 0x80010001. The
    // 33 values stay distinct as hex, one more than the table takes: the count stops at 32 and the
    // first target keeps its place.
    for (uint32_t i = 1; i <= 33; i++)
        run("{\"cmd\":\"fntrace_arm\",\"id\":1,\"target\":\"0x" + std::to_string(80010000 + i) + "\"}");
    const JV armed = run(R"({"cmd":"fntrace_armed","id":2})");
    EXPECT_EQ(armed["count"].text, "32");
    EXPECT_EQ(armed["targets"][0].text, "0x80010001");
    // Target 0 empties the list and gets the short reply. Any other target answers with the
    // address and the number now armed.
    EXPECT_EQ(raw(R"({"cmd":"fntrace_arm","id":3,"target":"0"})"), "{\"id\":3,\"ok\":true}\n");
    EXPECT_EQ(run(R"({"cmd":"fntrace_armed","id":2})")["count"].text, "0");
    EXPECT_EQ(raw(R"({"cmd":"fntrace_arm","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"missing target\"}\n");
    const JV one = run(R"({"cmd":"fntrace_arm","id":3,"target":"0x80020000"})");
    EXPECT_EQ(one["target"].text, "0x80020000");
    EXPECT_EQ(one["armed"].text, "1");

    for (uint32_t i = 0; i < 6; i++) g_fntrace_ring[i] = FntraceEntry{i, 0x80030000u + i, 0, 0, 0, 0, 0, 0, 0};
    g_fntrace_seq = 6;
    // Without seq_lo the dump runs newest first and reports both bounds as 0. With seq_lo it runs
    // upwards over a range whose end is exclusive; seq_hi 0 means up to the newest, here 6, and a
    // start past the end is pulled back to it, giving 6 and 6. In the last row record 4 lies on
    // the excluded target_hi, so the newest match is 3.
    struct {
        const char* req;
        std::vector<uint64_t> want;
        uint64_t lo, hi;
    } cases[] = {
        {"", {5, 4, 3, 2, 1, 0}, 0, 0},
        {R"(,"seq_lo":2,"seq_hi":0)", {2, 3, 4, 5}, 2, 6},
        {R"(,"seq_lo":1,"seq_hi":3)", {1, 2}, 1, 3},
        {R"(,"seq_lo":9)", {}, 6, 6},
        {R"(,"target_lo":"0x80030002","target_hi":"0x80030004","count":1)", {3}, 0, 0},
    };
    for (const auto& c : cases) {
        const JV r = run(std::string(R"({"cmd":"fntrace_dump","id":1)") + c.req + "}");
        EXPECT_EQ(seqs(r["entries"]), c.want) << c.req;
        EXPECT_EQ(r["seq_lo"].u(), c.lo) << c.req;
        EXPECT_EQ(r["seq_hi"].u(), c.hi) << c.req;
    }
}

// ---- unknown dispatches ---------------------------------------------------------------

TEST_F(TraceCommands, UnknownDispatchSummaryRebuildsFromTheRing) {
    // 65,536 dispatches to A push every older record out of the ring; then
    // 10 to B. The unique table counted A 65,546 times.
    for (int i = 0; i < 10; i++) psx_unknown_dispatch_record(0x80050000u, 0x50000u, 0, 0, 0);
    for (int i = 0; i < 65536; i++) psx_unknown_dispatch_record(0x80050000u, 0x50000u, 0, 0, 0);
    for (int i = 0; i < 10; i++) psx_unknown_dispatch_record(0x80060000u, 0x60000u, 0, 0, 0);
    // The order of these two requests matters. The first reports the running counts, 10 + 65536 =
    // 65546 for the first address. The second reports what the ring still holds: 65536 records, of
    // which the last 10 belong to the other address, which leaves 65526.
    const JV first = run(R"({"cmd":"unknown_dispatch_log","id":1})");
    ASSERT_EQ(first["summary"].size(), 2u);
    EXPECT_EQ(first["summary"][0]["phys"].text, "0x00050000");
    EXPECT_EQ(first["summary"][0]["count"].text, "65546");
    const JV second = run(R"({"cmd":"unknown_dispatch_log","id":1})");
    ASSERT_EQ(second["summary"].size(), 2u);
    EXPECT_EQ(second["summary"][0]["count"].text, "65526");
    EXPECT_EQ(second["summary"][1]["count"].text, "10");
    EXPECT_EQ(second["unique"].text, "2");
    const JV list = run(R"({"cmd":"unknown_dispatch_log","id":1,"tail":3})");
    // In all 10 + 65536 + 10 = 65556 dispatches were recorded, numbered from 0, so the last three
    // end at 65555.
    EXPECT_EQ(seqs(list["entries"]), (std::vector<uint64_t>{65553, 65554, 65555}));
}

// ---- memory cards and event control blocks -------------------------------------------

TEST_F(TraceCommands, OpenCardTransactionComesLast) {
    // One transaction is closed with two bytes and a second is left open with one. The dump's
    // count covers finished transactions only, so a count of 1 still returns two entries.
    sio_txn_open(0);
    sio_txn_add_byte(0x81, 0xFF, 0x52, 0, 0xFFFF, 0);
    sio_txn_add_byte(0x52, 0x08, 0x52, 0, 0xFFFF, 1);
    sio_txn_close(1, 0);
    sio_txn_open(1);
    sio_txn_add_byte(0x81, 0xFF, 0x57, 0, 0xFFFF, 0);
    const std::string text = raw(R"({"cmd":"card_txn_dump","id":1,"count":1})");
    EXPECT_NE(text.find("\n\"0x81\"\n"), std::string::npos);  // each byte on its own line
    JV r;
    ASSERT_TRUE(Reader(text).parse(r)) << text;
    EXPECT_EQ(r["open"].text, "true");
    ASSERT_EQ(r["entries"].size(), 2u);
    EXPECT_EQ(r["entries"][0]["live"].text, "false");
    EXPECT_EQ(r["entries"][0]["end_reason"].text, "success");
    EXPECT_EQ(r["entries"][0]["tx"].size(), 2u);
    EXPECT_EQ(r["entries"][1]["live"].text, "true");
    EXPECT_EQ(r["entries"][1]["end_reason"].text, "open");
    EXPECT_EQ(r["entries"][1]["slot"].text, "1");
    // The slot filter applies to the open transaction too: it is on slot 1, so only the finished
    // one remains.
    EXPECT_EQ(run(R"({"cmd":"card_txn_dump","id":1,"slot":0})")["entries"].size(), 1u);
    // The open transaction is global state and would otherwise show up in the dumps of later
    // tests.
    sio_txn_forget_open();
}

TEST_F(TraceCommands, EvcbSnapshotFromGuestMemory) {
    // This must be asked before the next line hands over the registers: without them the command
    // can only refuse.
    EXPECT_EQ(raw(R"({"cmd":"evcb_snapshot","id":1})"), "{\"id\":1,\"ok\":false,\"error\":\"no cpu ptr\"}\n");
    debug_server_set_cpu(&cpu);
    // The word at 0x120 points to the table and the one at 0x124 gives its size in bytes. The
    // pointer 0x80001000 is the same memory as the physical address 0x1000 written below, at 28
    // bytes a record.
    ram_w(0x120, 0x80001000u);
    for (uint32_t i = 0; i < 40; i++) ram_w(0x1000 + 28 * i, 0xF0000000u + i);
    struct {
        // Only whole records count, at most 32: 27 bytes hold none, 56 hold two, and 1000 hold 35
        // but are cut to 32. Forty records are written so that the cut comes from the limit and
        // not from missing data.
        uint32_t size, entries;
    } cases[] = {{0, 0}, {27, 0}, {56, 2}, {1000, 32}};
    for (const auto& c : cases) {
        ram_w(0x124, c.size);
        const JV r = run(R"({"cmd":"evcb_snapshot","id":1})");
        const JV& s = r["snapshot"][0];
        EXPECT_EQ(s["seq"].text, "18446744073709551615");
        EXPECT_EQ(s["tag"].text, "entry");
        EXPECT_EQ(s["entry_count"].u(), c.entries) << c.size;
        ASSERT_EQ(s["entries"].size(), c.entries) << c.size;
        if (c.entries) {
            // The last entry shows that the stride is right: for 32 entries its class must be
            // 0xF0000000 + 31, printed as 0xF000001F.
            char want[16];
            std::snprintf(want, sizeof want, "0x%08X", 0xF0000000u + c.entries - 1);
            EXPECT_EQ(s["entries"][c.entries - 1]["class"].text, want) << c.size;
        }
    }
}

TEST_F(TraceCommands, TheInterpreterFillsItsLogs) {
    g_overlay_region_floor = 0x98000;
    g_text_image_lo = 0x10000;
    // A zero status register keeps interrupts disabled, so no handler's instructions get into the
    // counts.
    cpu.cop0[PSX_COP0_SR] = 0;
    dirty_ram_ld_delay_discard();
    const uint32_t code = 0x80100000u;
    // The jump skips the word at offset 12, and the word after each jump is its delay slot. A jump
    // holds the target divided by four in its low 26 bits, so 0x80100010 becomes 0x40004.
    const uint32_t words[] = {0x24100005u,                           // addiu s0, zero, 5
                              0x08000000u | ((code + 0x10) >> 2 & 0x3FFFFFFu),  // j code + 0x10
                              0, 0,
                              0x03E00008u,                           // jr ra
                              0};
    std::memcpy(memory_get_ram_ptr() + (code & 0x1FFFFF), words, sizeof words);
    // The gate is compared with physical addresses, so the segment bits are removed. Eight bytes
    // cover two words: the addiu and the jump.
    g_insn_gate_lo = code & 0x1FFFFFFFu;
    g_insn_gate_hi = (code & 0x1FFFFFFFu) + 8;
    // With ra at 0 the closing jr leads nowhere and the dispatch returns.
    cpu.gpr[31] = 0;
    cpu.gpr[16] = 0;
    const uint64_t insns_before = g_dirty_ram_insns_run;
    ASSERT_EQ(dirty_ram_dispatch(&cpu, code, 0), 1);
    EXPECT_EQ(g_dirty_ram_block_log_seq, 1u);
    // Only the j is counted as flow; the closing jr to 0 adds no record.
    EXPECT_EQ(g_dirty_ram_flow_log_seq, 1u);
    EXPECT_EQ(g_dirty_ram_insn_log_seq, 2u);  // the gate holds the first two words
    ASSERT_EQ(dirty_ram_dispatch(&cpu, code, 0), 1);
    EXPECT_EQ(g_dirty_ram_block_log_seq, 2u);  // one record per entry
    const JV flow = run(R"({"cmd":"dirty_flow_log","id":1,"count":1})");
    EXPECT_EQ(flow["entries"][0]["pc"].text, "0x80100004");
    EXPECT_EQ(flow["entries"][0]["target"].text, "0x80100010");
    const JV changed = run(R"({"cmd":"dirty_insn_log","id":1,"changed_only":1})");
    ASSERT_EQ(changed["entries"].size(), 1u);  // the second run left s0 as it found it
    EXPECT_EQ(changed["entries"][0]["after_s0"].text, "0x00000005");
    uint32_t target = 0, frame = 1;
    // The block log is read by record number, and outputs passed as null are skipped. Two
    // dispatches made records 0 and 1, so number 2 gives 0.
    EXPECT_EQ(dirty_ram_block_log_get(1, &target, nullptr, nullptr, nullptr, &frame), 1);
    EXPECT_EQ(target, code);
    EXPECT_EQ(dirty_ram_block_log_get(2, &target, nullptr, nullptr, nullptr, nullptr), 0);
    const JV stats = run(R"({"cmd":"dirty_ram_stats","id":1})");
    // Without this flag a reply lacking the row would pass, since the checks inside the loop would
    // never run.
    bool seen = false;
    for (const JV& e : stats["per_pc"].items)
        if (e["pc"].text == "0x80100000") {
            seen = true;
            EXPECT_EQ(e["hits"].text, "2");
            // One row gathers both dispatches from this address, so its instruction count must
            // equal the growth of the global counter across the two.
            EXPECT_EQ(e["insns"].u(), g_dirty_ram_insns_run - insns_before);
        }
    EXPECT_TRUE(seen);
}

// A diagnostic armed while the interpreter runs (here by a command at the
// pump a long straight run takes between two instructions) sees the very next
// instruction: the pump's resume address is its first record.
namespace {
// Used as a printf format with the resume address as its only argument. Commands without a
// conversion ignore that argument.
const char* s_mid_run_cmd;
uint32_t s_mid_run_pc;
// The hook is called at every pump but acts only at the first: a nonzero s_mid_run_pc means the
// command has been sent. The caller must set it back to 0 before each run.
void arm_at_first_pump(CPUState*, uint32_t pc) {
    if (s_mid_run_pc) return;
    s_mid_run_pc = pc;
    char line[160];
    std::snprintf(line, sizeof line, s_mid_run_cmd, pc);
    debug_server_run_request(line);
}
}  // namespace

TEST_F(TraceCommands, DiagnosticsArmedMidRunSeeTheNextInstruction) {
    g_overlay_region_floor = 0x98000;
    g_text_image_lo = 0x10000;
    cpu.cop0[PSX_COP0_SR] = 0;
    dirty_ram_ld_delay_discard();
    // The run must be long enough for a pump to fall inside it; the range checks after the
    // dispatch confirm that it did.
    const uint32_t code = 0x80100000u, n_words = 6000;
    // Each word adds one to s3, so s3 always tells how many of them have run. The expected values
    // below are worked out from that.
    std::vector<uint32_t> words(n_words, 0x26730001u);  // addiu s3, s3, 1
    words.push_back(0x03E00008u);                       // jr ra
    words.push_back(0);
    std::memcpy(memory_get_ram_ptr() + (code & 0x1FFFFF), words.data(), words.size() * 4);

    struct Case {
        const char* what;
        const char* cmd;  // %X: the pump's resume address
    } cases[] = {
        {"instruction log", R"({"cmd":"dirty_insn_gate","id":1,"lo":"0x100000","hi":"0x200000"})"},
        {"s3 smear watch", R"({"cmd":"s3_smear_watch","id":1,"lo":"0x80100000","hi":"0x80200000"})"},
        {"cycle watch", R"({"cmd":"cyc_watch","id":1,"pc":"0x%08X","n":1})"},
    };
    // Every round starts with all three diagnostics off, so one armed earlier can't add records or
    // hits to the next.
    for (const Case& c : cases) {
        dirty_ram_logs_reset_for_tests();
        interp_watch_reset_for_tests();
        cyc_watch_clear();
        s_mid_run_cmd = c.cmd;
        s_mid_run_pc = 0;
        g_dirty_pump_hook = arm_at_first_pump;
        cpu.gpr[31] = 0;
        cpu.gpr[19] = 0;
        const int r = dirty_ram_dispatch(&cpu, code, 0);
        // Removed before the checks, because a failing ASSERT leaves the test at once and the hook
        // would stay set.
        g_dirty_pump_hook = nullptr;
        ASSERT_EQ(r, 1) << c.what;
        ASSERT_GT(s_mid_run_pc, code) << c.what;
        ASSERT_LT(s_mid_run_pc, code + 4 * n_words) << c.what << ": the first pump is inside the run";
        // Arming in the middle must neither skip nor repeat an instruction, so s3 ends at exactly
        // 6000.
        EXPECT_EQ(cpu.gpr[19], n_words) << c.what;
        if (std::strcmp(c.what, "instruction log") == 0) {
            // Every instruction from there on, the jr last (its record covers its slot).
            EXPECT_EQ(g_dirty_ram_insn_log_seq, (code + 4 * n_words - s_mid_run_pc) / 4 + 1) << c.what;
            EXPECT_EQ(g_dirty_ram_insn_log[0].pc, s_mid_run_pc) << c.what;
        } else if (std::strcmp(c.what, "s3 smear watch") == 0) {
            EXPECT_EQ(g_s3_smear_valid, 1) << c.what;
            EXPECT_EQ(g_s3_smear_pc, s_mid_run_pc) << c.what;
            // The first write seen is that of the resume instruction itself. At word 1000 s3
            // already holds 1000, so the new value is 1001.
            EXPECT_EQ(g_s3_smear_new, (s_mid_run_pc - code) / 4 + 1) << c.what;
        } else {
            const JV dump = run(R"({"cmd":"cyc_watch_dump","id":2})");
            // The watch is armed for one hit and disarms itself after taking it.
            EXPECT_EQ(dump["hits"].u(), 1u) << c.what;
            EXPECT_EQ(dump["armed"].u(), 0u) << c.what;
        }
    }
    interp_watch_reset_for_tests();
    cyc_watch_clear();
}

// Pages that hold a fixed instruction-log window are logged however the
// interpreter reaches them: falling through from the page below, or jumped to.
TEST_F(TraceCommands, FixedLogWindowPagesAreLoggedFromTheirFirstInstruction) {
    g_overlay_region_floor = 0x98000;
    g_text_image_lo = 0x10000;
    cpu.cop0[PSX_COP0_SR] = 0;
    dirty_ram_ld_delay_discard();
    // Writes the words one after another straight into guest RAM; the mask turns the address into
    // an offset within its 2 MB.
    auto put = [](uint32_t addr, std::initializer_list<uint32_t> ws) {
        for (uint32_t w : ws) {
            std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
            addr += 4;
        }
    };
    const uint32_t addiu_s0 = 0x26100001u, jr_ra = 0x03E00008u;
    // Four words below 0x800E0000, then three in the window and a return.
    put(0x800DFFF0u, {addiu_s0, addiu_s0, addiu_s0, addiu_s0, addiu_s0, addiu_s0, addiu_s0, jr_ra, 0});
    // A jump from an ordinary page into the window.
    put(0x80100000u, {addiu_s0, 0x08000000u | ((0x800E0008u >> 2) & 0x3FFFFFFu), 0});
    // Falling through from below logs the three adds from 0x800E0000 and the jr, which makes 4.
    // Jumping to 0x800E0008 logs one add and the same jr, which makes 2. The jr's delay slot gets
    // no record of its own, so in both cases the last record is the jr at 0x800E000C. The second
    // case uses the code placed for the first.
    struct {
        uint32_t entry, first_logged;
        uint64_t logged;
    } cases[] = {{0x800DFFF0u, 0x800E0000u, 4}, {0x80100000u, 0x800E0008u, 2}};
    for (const auto& c : cases) {
        dirty_ram_logs_reset_for_tests();
        cpu.gpr[31] = 0;
        ASSERT_EQ(dirty_ram_dispatch(&cpu, c.entry, 0), 1);
        EXPECT_EQ(g_dirty_ram_insn_log_seq, c.logged) << std::hex << c.entry;
        EXPECT_EQ(g_dirty_ram_insn_log[0].pc, c.first_logged) << std::hex << c.entry;
        EXPECT_EQ(g_dirty_ram_insn_log[c.logged - 1].pc, 0x800E000Cu) << std::hex << c.entry;  // the jr
    }
}

// ---- the BIOS image -----------------------------------------------------------------

// The high-level BIOS call ring filled by real dispatches: every B0
// OpenEvent call goes through the dispatcher to the interception, which
// serves it and records it (each with its own a0, so none fold together).
TEST_F(TraceCommands, HleDumpSinceOlderThanTheRing) {
    // The active backend and the return address changed below are globals, so both are saved here
    // and put back at the end.
    const PsxBiosBackend* const saved_backend = psx_bios_active;
    ASSERT_EQ(psx_bios_activate(psx_bios_bundled()), 1);  // the dispatcher of a real BIOS
    const uint32_t saved_ret = psx_bios_image.deliver_event_ret;
    psx_bios_hle_reset_for_tests();
    psx_bios_image.deliver_event_ret = 0x80010380;  // an image with the return anchor
    psx_bios_hle_configure(1, 0);
    ASSERT_EQ(psx_bios_hle_enabled(), 1);
    ram_w(0x120, 0x80004000);  // one event control block
    ram_w(0x124, 28);
    // The ring wraps by 300 records whatever its size, so the oldest one held is always number
    // 300.
    constexpr uint64_t kCalls = PSX_HLE_RING_SIZE + 300;
    for (uint64_t i = 0; i < kCalls; i++) {
        // Register 9 selects the function in the B0 table and register 4 is its first argument,
        // a0. They are set again for each call because the call may change them.
        cpu.gpr[9] = 8;
        cpu.gpr[4] = 0xF0000000u + (uint32_t)i;
        cpu.gpr[31] = 0;  // the call returns to nothing: the dispatch ends there
        psx_dispatch(&cpu, 0xB0);
    }
    // There must be exactly one record per call, as the cases below take record numbers and call
    // numbers to be the same.
    ASSERT_EQ(psx_hle_ring_seq(), kCalls);
    // since 299 is one older than the ring and is moved up to 300, while 300 is taken as given;
    // both return the whole ring. A since past the newest record is reported back unchanged with
    // an empty list. Every call used function 8, so the filter for 7 keeps the start and drops
    // everything.
    struct Case {
        std::string extra;
        uint64_t start, first, count;
    } const cases[] = {
        // Older than the ring: from the oldest record held, to the newest,
        // whatever the tail.
        {R"("since":0,"tail":5)", kCalls - PSX_HLE_RING_SIZE, kCalls - PSX_HLE_RING_SIZE, PSX_HLE_RING_SIZE},
        {R"("since":299,"tail":1)", kCalls - PSX_HLE_RING_SIZE, kCalls - PSX_HLE_RING_SIZE, PSX_HLE_RING_SIZE},
        {R"("since":300,"tail":1)", 300, 300, PSX_HLE_RING_SIZE},
        {"\"since\":" + std::to_string(kCalls - 3) + ",\"tail\":1", kCalls - 3, kCalls - 3, 3},
        {"\"since\":" + std::to_string(kCalls + 7) + ",\"tail\":1", kCalls + 7, 0, 0},
        // Without since, the tail alone.
        {R"("tail":4)", kCalls - 4, kCalls - 4, 4},
        {R"("tail":100000)", kCalls - PSX_HLE_RING_SIZE, kCalls - PSX_HLE_RING_SIZE, PSX_HLE_RING_SIZE},
        // Filters keep the window and drop records.
        {R"("since":0,"tail":1,"fn":7)", kCalls - PSX_HLE_RING_SIZE, 0, 0},
        {R"("since":0,"tail":1,"route":1,"fn":8)", kCalls - PSX_HLE_RING_SIZE, kCalls - PSX_HLE_RING_SIZE,
         PSX_HLE_RING_SIZE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        const JV r = run(R"({"cmd":"hle_dump","id":1,)" + c.extra + "}");
        EXPECT_EQ(r["total"].u(), kCalls);
        EXPECT_EQ(r["start"].u(), c.start);
        EXPECT_EQ(r["truncated"].text, "0");
        ASSERT_EQ(r["entries"].size(), c.count);
        // An empty list has no first or last record, and count - 1 would wrap round to a huge
        // index.
        if (!c.count) continue;
        EXPECT_EQ(r["entries"][0]["seq"].u(), c.first);
        // Each window that returns records reaches the newest one; tail limits only requests made
        // without since.
        EXPECT_EQ(r["entries"][c.count - 1]["seq"].u(), kCalls - 1);
        char a0[16];
        // a0 carries the call number, so it shows that the record's contents belong to its number:
        // for record 300 it is 0xF000012C.
        std::snprintf(a0, sizeof a0, "0x%08X", 0xF0000000u + (uint32_t)c.first);
        EXPECT_EQ(r["entries"][0]["a0"].text, a0);
        EXPECT_EQ(r["entries"][0]["route"].text, "1");
    }
    psx_bios_hle_configure(0, 0);
    psx_bios_hle_reset_for_tests();
    psx_bios_image.deliver_event_ret = saved_ret;
    if (saved_backend) psx_bios_activate(saved_backend);
}

TEST_F(TraceCommands, BiosInfoOfTheBundledImage) {
    uint32_t size = 0;
    const uint8_t* image = psx_bios_bundled_image(&size);
    ASSERT_TRUE(image && psx_bios_bundled());
    // The image must be both loaded into memory and activated as the backend; the reply compares
    // the two, and match is 1 only when they agree.
    memory_init_with_image(image, size);
    psx_bios_activate(psx_bios_bundled());
    const JV r = run(R"({"cmd":"bios_info","id":1})");
    char crc[16];
    std::snprintf(crc, sizeof crc, "%08X", crc32_compute(image, size));
    EXPECT_EQ(r["crc32"].text, crc);
    EXPECT_EQ(r["size"].u(), size);
    EXPECT_EQ(r["bundled"].text, "1");
    EXPECT_EQ(r["match"].text, "1");
    // One sum belongs to the image and the other to what was loaded, so equal text means the load
    // changed nothing. It is printed as eight hex digits without a prefix.
    EXPECT_EQ(r["image_wordsum"].text, r["loaded_wordsum"].text);
    EXPECT_EQ(r["image_wordsum"].text.size(), 8u);
    EXPECT_EQ(r["kbless_ram_lo"].text.substr(0, 2), "0x");
    const JV hle = run(R"({"cmd":"hle_dump","id":1})");
    // In this state the reply ends at the total and has no entries member at all, which a size
    // check alone could not tell from an empty list.
    EXPECT_EQ(hle.keys(), (std::vector<std::string>{"id", "ok", "backend", "boot_skip", "boot_turbo_active", "total"}));
}

}  // namespace
