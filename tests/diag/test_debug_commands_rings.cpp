// The ring-reading, trace, watch and overlay-dump debug commands against a
// live machine: windows and clamps of the listings, the function filter, the
// call/return recorder's decision order, the interpreter watches' captures
// and the changed-page dump with its files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "../core/machine_fixture.h"
#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interp_watch.h"
#include "brevian/core/psx_memory.h"

namespace fs = std::filesystem;

namespace {

// The reply is copied out by its reported length straight away, so a test can hold one reply while
// it sends the next request.
std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// A reply written as several lines, joined back into one JSON text.
std::string joined(const std::string& line) {
    // Line breaks alone are dropped; other characters, spaces included, stay as sent, so the
    // expected texts must match the reply byte for byte.
    std::string r = run(line), out;
    for (char c : r)
        if (c != '\n') out += c;
    return out;
}

// The search restarts one character after each hit, so overlapping matches would count too: "aa"
// is found twice in "aaa". Callers pass patterns that cannot overlap themselves.
size_t occurrences(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}

// The length test comes first because the subtraction is unsigned: a reply shorter than the tail
// would wrap around to a huge start position.
bool ends(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Both members point at string literals, so a table of these needs no ownership or cleanup.
struct Case {
    const char* request;
    const char* reply;  // whole reply, lines joined
};

// Rows run from first to last against the same server state, so a row may rely on what an earlier
// one set; reordering a table can change its expected replies. A mismatch prints the request and
// the remaining rows still run.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(joined(cases[i].request), cases[i].reply) << cases[i].request;
}

// Fixture for the tests below. The commands work on global rings, filters and watches, so these
// are reset both before and after each test, and one test's settings do not become another's
// starting state.
class RingCommands : public Machine {
protected:
    // The machine is brought up before the debug state is reset; the teardown runs the same steps
    // in the opposite order.
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
        interp_watch_reset_for_tests();
    }
    void TearDown() override {
        interp_watch_reset_for_tests();
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
};

TEST_F(RingCommands, DispatchTailCountsAreClamped) {
    // The counter is set by hand together with the slots. Entry k holds 0x80010000 + 4k, so an
    // address in a reply tells which entry it came from.
    s_dispatch_seq = 5000;
    for (uint64_t k = 0; k < 5000; k++) s_dispatch_ring[k % PSX_DISPATCH_RING_SIZE] = 0x80010000u + (uint32_t)k * 4u;
    EXPECT_EQ(joined(R"({"cmd":"dispatch_tail","id":1,"count":0})"),
              R"({"id":1,"ok":true,"total":5000,"count":0,"addrs":[]})");
    const std::string all = joined(R"({"cmd":"dispatch_tail","id":2,"count":5000})");
    // rfind with position 0 can match only at the start, which makes it a prefix test; the same
    // idiom is used throughout. Of 5000 entries the newest 4096 are listed, so the first is entry
    // 904: 904 * 4 = 0xE20, giving 0x80010E20.
    EXPECT_EQ(all.rfind(R"({"id":2,"ok":true,"total":5000,"count":4096,"addrs":["0x80010E20",)", 0), 0u) << all.substr(0, 120);
    // The opening quote is part of the pattern, so each listed address counts once.
    EXPECT_EQ(occurrences(all, "\"0x8"), 4096u);
    // The list runs oldest to newest and ends with entry 4999: 4999 * 4 = 0x4E1C.
    EXPECT_TRUE(ends(all, "\"0x80014E1C\"]}"));
    // A quoted count reads as the bare one.
    EXPECT_EQ(joined(R"({"cmd":"dispatch_tail","count":"3"})"), joined(R"({"cmd":"dispatch_tail","count":3})"));
    EXPECT_EQ(joined(R"({"cmd":"dispatch_tail","count":2})"),
              R"({"id":0,"ok":true,"total":5000,"count":2,"addrs":["0x80014E18","0x80014E1C"]})");
    s_dispatch_seq = 0;
}

TEST_F(RingCommands, FunctionFilterKeepsAnAbsentBound) {
    // The rows build on each other. Disabling keeps both bounds, so a request with only hi takes
    // lo from the first row, and one with no bounds at all switches the filter back on with the
    // last pair. Addresses are read as hexadecimal with or without the 0x prefix.
    const Case cases[] = {
        {R"({"cmd":"fn_filter","id":1,"lo":"80010000","hi":"80020000"})",
         R"({"id":1,"ok":true,"lo":"0x80010000","hi":"0x80020000","active":1})"},
        {R"({"cmd":"fn_disable","id":2})", R"({"id":2,"ok":true,"active":0})"},
        {R"({"cmd":"fn_filter","id":3,"hi":"0x80030000"})",
         R"({"id":3,"ok":true,"lo":"0x80010000","hi":"0x80030000","active":1})"},
        {R"({"cmd":"fn_filter","id":4})", R"({"id":4,"ok":true,"lo":"0x80010000","hi":"0x80030000","active":1})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(s_fn_trace_active, 1);
    EXPECT_EQ(s_fn_trace_filter_lo, 0x80010000u);
}

TEST_F(RingCommands, FunctionEntryWindow) {
    // The ring pointer is global, so the original is kept here and put back at the end. With no
    // ring, both commands must answer an error instead of reading entries.
    FnEntryEntry* saved = s_fn_entry;
    s_fn_entry = nullptr;
    EXPECT_EQ(joined(R"({"cmd":"fn_entry_dump","id":1})"), R"({"id":1,"ok":false,"error":"not initialized"})");
    EXPECT_EQ(joined(R"({"cmd":"fn_entry_tail","id":1})"), R"({"id":1,"ok":false,"error":"not initialized"})");
    // This local vector stands in for the ring. The global pointer must stop referring to it
    // before the test returns, or it would be left dangling.
    std::vector<FnEntryEntry> ring(PSX_FN_ENTRY_RING_SIZE);
    s_fn_entry = ring.data();
    // 300,000 entries: the ring holds 37,856 onwards; functions alternate
    // between two ranges.
    const uint64_t total = 300000;
    // Only the entries a full ring would still hold are written, each at its number modulo the
    // ring size. With 300,000 made and 37,856 the oldest left, the ring holds 262,144. Odd numbers
    // get the function at 0x80018000, even ones the function at 0x80028000.
    for (uint64_t k = total - PSX_FN_ENTRY_RING_SIZE; k < total; k++) {
        FnEntryEntry& e = ring[k % PSX_FN_ENTRY_RING_SIZE];
        e = FnEntryEntry{};
        e.seq = k;
        e.func_addr = (k & 1) ? 0x80018000u : 0x80028000u;
        e.frame = (uint32_t)(k / 100);
    }
    s_fn_entry_seq = total;
    // The request asks from 0, but the reply must raise seq_lo to the oldest entry held, 37856.
    // That one is even and outside the address range, so the first listed is 37857. Without an id
    // in the request the reply carries id 0.
    const std::string r = joined(
        R"({"cmd":"fn_entry_dump","seq_lo":"0","addr_lo":"80010000","addr_hi":"80020000","count":5})");
    EXPECT_EQ(r.rfind(R"({"id":0,"ok":true,"total":300000,"oldest":37856,"seq_lo":37856,"seq_hi":300000,"entries":[{"seq":37857,"func":"0x80018000")", 0), 0u) << r.substr(0, 200);
    // The count limits the entries that pass the filter, not the slots examined: five matches are
    // listed although the even entries between them are skipped.
    EXPECT_EQ(occurrences(r, "\"func\":\"0x80018000\""), 5u);
    EXPECT_EQ(occurrences(r, "\"func\":\"0x80028000\""), 0u);
    // The matches are 37857, 37859, 37861, 37863 and 37865, so this is the fifth and last.
    EXPECT_NE(r.find("\"seq\":37865,"), std::string::npos);
    EXPECT_TRUE(ends(r, "],\"emitted\":5}"));
    // The tail skips a slot whose stored number is not the one expected.
    ring[(total - 2) % PSX_FN_ENTRY_RING_SIZE].seq = 7;
    // A count of 3 covers entries 299997 to 299999. The middle one was given a wrong number above,
    // so two are emitted; the gap is not filled from older entries.
    const std::string t = joined(R"({"cmd":"fn_entry_tail","count":3})");
    EXPECT_NE(t.find("\"seq\":299997,"), std::string::npos);
    EXPECT_EQ(t.find("\"seq\":299998,"), std::string::npos);
    EXPECT_NE(t.find("\"seq\":299999,"), std::string::npos);
    EXPECT_TRUE(ends(t, "],\"emitted\":2}"));
    EXPECT_EQ(t.find("depth"), std::string::npos);
    s_fn_entry_seq = 0;
    s_fn_entry = saved;
}

TEST_F(RingCommands, CardManagerTraceBeforeAnAnchor) {
    // Each entry stores its own number in state_756c as well, so the listed field can be checked
    // against the sequence number.
    for (uint64_t k = 0; k < 150; k++) {
        s_card_mgr_trace[k] = CardMgrTraceEntry{};
        s_card_mgr_trace[k].seq = k;
        s_card_mgr_trace[k].state_756c = (uint32_t)k;
    }
    s_card_mgr_trace_seq = 150;
    // Collects the sequence numbers in the order listed. The search text is 7 characters long, so
    // the number starts 7 past each hit, and atoi stops at the comma after it.
    auto seqs = [](const std::string& r) {
        std::vector<int> out;
        for (size_t p = r.find("{\"seq\":"); p != std::string::npos; p = r.find("{\"seq\":", p + 1))
            out.push_back(std::atoi(r.c_str() + p + 7));
        return out;
    };
    // The anchor itself is left out: before 100 with a count of 10 gives 90 to 99.
    const std::string r = joined(R"({"cmd":"card_mgr_trace","before":100,"count":10})");
    std::vector<int> want;
    for (int k = 90; k < 100; k++) want.push_back(k);
    EXPECT_EQ(seqs(r), want);
    // 0x63 is 99, the entry just below the anchor, and it closes the list.
    EXPECT_NE(r.find("\"s756c\":\"0x00000063\"}]}"), std::string::npos);
    // With newest set, the same ten entries are expected in reverse; the flag changes the order,
    // not the selection.
    std::vector<int> newest(want.rbegin(), want.rend());
    EXPECT_EQ(seqs(joined(R"({"cmd":"card_mgr_trace","before":100,"count":10,"newest":1})")), newest);
    // An anchor beyond the total ends at the total.
    EXPECT_EQ(seqs(joined(R"({"cmd":"card_mgr_trace","before":100000,"count":2})")), (std::vector<int>{148, 149}));
    EXPECT_EQ(joined(R"({"cmd":"card_mgr_clear","id":4})"), R"({"id":4,"ok":true})");
    // After the clear the total is back at zero, and an empty record still answers ok with an
    // empty list.
    EXPECT_EQ(joined(R"({"cmd":"card_mgr_trace","id":5})"), R"({"id":5,"ok":true,"total":0,"oldest":0,"entries":[]})");
}

// Each command that reads an on-request record arms the recording; an
// unrelated command leaves it off. The first reply says the record was not
// armed until the request; later replies are as they always were.
TEST_F(RingCommands, ReadingAnOnRequestRecordArmsIt) {
    // Recording is switched off explicitly, since the check after the loop relies on it being off
    // beforehand.
    debug_server_records_arm(0);
    for (const char* cmd : {"dispatch_stats", "dispatch_tail"}) joined(std::string(R"({"cmd":")") + cmd + R"(","id":1})");
    EXPECT_EQ(debug_server_records_armed(), 0);
    // The function trace keeps its own armed flag. It is checked beside the server's because
    // arming has to switch on both.
    EXPECT_EQ(fntrace_records_armed(), 0);
    // Without their rings (the debug server not started) these answer an
    // error, and still arm.
    for (const char* cmd : {"call_focus_dump", "evcb_walk_dump"}) {
        // Switched off again for each command; otherwise the first command would leave recording
        // on and the second would pass without arming anything.
        debug_server_records_arm(0);
        joined(std::string(R"({"cmd":")") + cmd + R"(","id":2})");
        EXPECT_EQ(debug_server_records_armed(), 1) << cmd;
    }
    debug_cpu_ptr = &cpu;  // evcb_snapshot reads the live registers
    for (const char* cmd : {"card_mgr_trace", "sreg_trace_dump", "sreg_trace_find", "sreg_trace_stats",
                            "call_focus_stats", "bioscall_dump", "evcb_snapshot", "evcb_walk_stats", "chain_trace",
                            "disp_ring", "dispatch_check", "sp_ring", "ce_profile", "fn_stats"}) {
        // Each command starts from the disarmed state, so both the note in the first reply and the
        // arming are its own doing.
        debug_server_records_arm(0);
        const std::string req = std::string(R"({"cmd":")") + cmd + R"(","id":3})";
        const std::string first = joined(req);
        EXPECT_EQ(first.rfind(R"({"id":3,"ok":true,"armed":false,)", 0), 0u) << cmd << ": " << first;
        EXPECT_EQ(debug_server_records_armed(), 1) << cmd;
        EXPECT_EQ(fntrace_records_armed(), 1) << cmd;
        // The same request again, now with recording on, must answer without the note.
        const std::string second = joined(req);
        EXPECT_EQ(second.find("armed"), std::string::npos) << cmd << ": armed by the first request";
        // Apart from the note, the first reply is the second one.
        std::string bare = first;
        // The note sits directly after the id and ok fields. The erase starts at the length of
        // that common beginning and removes exactly the length of the note, leaving what the reply
        // would be without it.
        bare.erase(std::string(R"({"id":3,"ok":true,)").size(), std::string(R"("armed":false,)").size());
        EXPECT_EQ(bare, second) << cmd;
    }
    // The pointer refers to the fixture's cpu, so it is cleared before the fixture goes away.
    debug_cpu_ptr = nullptr;
}

TEST_F(RingCommands, GpuOpcodeCountersAndFrameDump) {
    gpu_init();
    // A fill is one command of three words: opcode with colour, top left corner, then size. The
    // last word, 0x00010010, means 16 wide and 1 high.
    gpu_write_gp0(0x020000F8u);  // fill
    gpu_write_gp0(0x00000000u);
    gpu_write_gp0(0x00010010u);
    // The counter goes by commands, not words: three words were written and opcode 0x02 is counted
    // once. The frame dump below reports the three words in its n field.
    EXPECT_EQ(joined(R"({"cmd":"gpu_opcodes","id":1})"), R"({"id":1,"ok":true,"opcodes":{"0x02":1}})");
    const std::string f = joined(R"({"cmd":"gpu_frame_dump","id":2,"frame":0})");
    EXPECT_EQ(f.rfind(R"({"id":2,"ok":true,"frame":0,"count":1,"max_words":12,"entries":[{"seq":)", 0), 0u) << f;
    EXPECT_NE(f.find(R"(,"op":"0x02","n":3,)"), std::string::npos) << f;
    EXPECT_NE(f.find(R"("w":["0x020000F8","0x00000000","0x00010010"]}]})"), std::string::npos) << f;
    // A frame with no records is a valid, empty answer, while a negative frame is treated like an
    // absent one. The two GTE rows have to run before the cpu is attached and transforms are
    // executed below, since they expect no cpu and an empty ring.
    const Case cases[] = {
        {R"({"cmd":"gpu_frame_dump","id":3,"frame":5})", R"({"id":3,"ok":true,"frame":5,"count":0,"max_words":12,"entries":[]})"},
        {R"({"cmd":"gpu_frame_dump","id":4})", R"({"id":4,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"gpu_frame_dump","id":4,"frame":-1})", R"({"id":4,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"gte_state","id":5})", R"({"id":5,"ok":false,"error":"no cpu"})"},
        {R"({"cmd":"gte_ring_dump","id":6,"newest":0})", R"({"id":6,"ok":true,"total":0,"emitted":0,"entries":[]})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    // Three perspective transforms: newest first by default, oldest first with newest 0.
    debug_server_set_cpu(&cpu);
    for (int i = 0; i < 3; i++) gte_execute(&cpu, 0x00080001u);  // RTPS
    // Writes the sequence numbers as one string with a space after each, which is why the expected
    // texts end in a space.
    auto order = [](const std::string& r) {
        std::string out;
        for (size_t p = r.find("{\"seq\":"); p != std::string::npos; p = r.find("{\"seq\":", p + 1))
            out += std::to_string(std::atoi(r.c_str() + p + 7)) + " ";
        return out;
    };
    const std::string newest = joined(R"({"cmd":"gte_ring_dump"})"), oldest = joined(R"({"cmd":"gte_ring_dump","newest":0})");
    EXPECT_EQ(newest.rfind(R"({"id":0,"ok":true,"total":3,"emitted":3,"entries":[{"seq":)", 0), 0u) << newest.substr(0, 100);
    EXPECT_EQ(order(newest), "2 1 0 ");
    EXPECT_EQ(order(oldest), "0 1 2 ");
}

// Both orders list the same records: the newest `count` (of the frame asked
// for, past `offset`), oldest first only when newest is 0.
TEST_F(RingCommands, GteRingsListTheNewestRecordsInEitherOrder) {
    debug_server_set_cpu(&cpu);
    // The totals beforehand serve as the base for the numbers checked below, so the expected rows
    // hold whatever the rings recorded earlier.
    const uint64_t rtp0 = gte_rtp_ring_total(), intpl0 = gte_intpl_ring_total();
    // Each pass adds one record to both rings, so the same offsets apply to either: 0 and 1 belong
    // to frame 7, and 2, 3 and 4 to frame 8.
    for (uint64_t frame : {7, 7, 8, 8, 8}) {
        s_frame_count = frame;
        gte_execute(&cpu, 0x00080001u);  // RTPS
        gte_execute(&cpu, 0x00080011u);  // INTPL
    }
    s_frame_count = 0;
    // The sequence numbers listed, as offsets from the first record made here.
    auto listed = [](const std::string& r, uint64_t base) {
        std::string out;
        for (size_t p = r.find("{\"seq\":"); p != std::string::npos; p = r.find("{\"seq\":", p + 1))
            out += std::to_string(std::strtoull(r.c_str() + p + 7, nullptr, 10) - base) + " ";
        return out;
    };
    // Each row gives a request, the ring it reads and the offsets expected. Selection works from
    // the newest end and the order is applied afterwards: count 1 with newest 0 gives 4, not 0. A
    // frame of -1 does not filter. The offset counts within the chosen frame: for frame 8 the
    // newest, 4, is skipped, and of the three asked for only 3 and 2 remain, listed as "2 3 ".
    const struct Row {
        const char* request;
        bool intpl;
        const char* seqs;
    } rows[] = {
        {R"({"cmd":"gte_ring_dump","count":2,"newest":0})", false, "3 4 "},
        {R"({"cmd":"gte_ring_dump","count":2})", false, "4 3 "},
        {R"({"cmd":"gte_ring_dump","count":1,"newest":0})", false, "4 "},
        {R"({"cmd":"gte_ring_dump","count":5,"newest":0,"frame":-1})", false, "0 1 2 3 4 "},
        {R"({"cmd":"gte_ring_dump","count":500,"newest":0,"frame":8})", false, "2 3 4 "},
        {R"({"cmd":"gte_ring_dump","count":1,"newest":0,"frame":7})", false, "1 "},
        {R"({"cmd":"gte_ring_dump","count":2,"newest":0,"frame":8})", false, "3 4 "},
        {R"({"cmd":"gte_ring_dump","count":2,"newest":1,"frame":8})", false, "4 3 "},
        {R"({"cmd":"gte_ring_dump","count":9,"newest":0,"frame":9})", false, ""},
        {R"({"cmd":"gte_intpl_dump","count":2,"newest":0,"offset":1})", true, "2 3 "},
        {R"({"cmd":"gte_intpl_dump","count":2,"newest":1,"offset":1})", true, "3 2 "},
        {R"({"cmd":"gte_intpl_dump","count":3,"newest":0,"offset":1,"frame":8})", true, "2 3 "},
    };
    for (const Row& r : rows) {
        const std::string reply = joined(r.request);
        EXPECT_EQ(listed(reply, r.intpl ? intpl0 : rtp0), r.seqs) << r.request << "\n" << reply.substr(0, 200);
        // The emitted field must agree with the entries actually listed. The comma after the
        // number keeps 1 from matching the start of a longer number such as 12.
        const int n = (int)occurrences(reply, "{\"seq\":");
        EXPECT_NE(reply.find(",\"emitted\":" + std::to_string(n) + ","), std::string::npos) << r.request;
    }
}

TEST_F(RingCommands, CallretWatchDecisionOrder) {
    // The rows run in order on one window. A lone nonzero lo is refused and changes nothing; an
    // empty window is stored but does not record; a lone lo of 0 is accepted as a disarm, so that
    // case has to be decided before the check for a missing hi.
    const Case cases[] = {
        {R"({"cmd":"callret_watch","id":1,"lo":"80010000","hi":"80020000"})",
         R"({"id":1,"ok":true,"lo":"0x80010000","hi":"0x80020000","armed":true})"},
        // lo alone leaves the window as it was.
        {R"({"cmd":"callret_watch","id":2,"lo":"80030000"})",
         R"({"id":2,"ok":false,"error":"lo without hi","armed":true,"lo":"0x80010000","hi":"0x80020000","note":"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged"})"},
        {R"({"cmd":"callret_watch","id":3,"lo":"80040000","hi":"80040000"})",
         R"({"id":3,"ok":true,"lo":"0x80040000","hi":"0x80040000","armed":false,"note":"empty window (hi <= lo) - NOT recording"})"},
        {R"({"cmd":"callret_watch","id":4,"lo":"0"})",
         R"x({"id":4,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","note":"disarmed (legacy lo=0 spelling; prefer disarm=true)"})x"},
    };
    check(cases, sizeof cases / sizeof cases[0]);

    // Two calls recorded from inside the window, one from outside.
    run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
    // Registers 29 and 19 are sp and s3, two of the values the recorder copies into its entry.
    cpu.gpr[29] = 0x801FFF00u;
    cpu.gpr[19] = 0x33u;
    // The window is tested against the address of the calling instruction; the target 0x80050000
    // lies outside it in all three calls. 0x8001FFFC is the last instruction address below hi and
    // still counts.
    for (uint32_t pc : {0x80010010u, 0x80030000u, 0x8001FFFCu}) {
        CallRetEnt* e = interp_callret_begin(&cpu, pc, 0x80050000u);
        EXPECT_EQ(e != nullptr, pc != 0x80030000u);
        // v0 changes between begin and end, so the entry shows that its v0_a field is taken after
        // the call. For the middle call e is null, and ending it must add no entry.
        cpu.gpr[2] = pc;
        interp_callret_end(e, &cpu, 1);
    }
    const std::string list = joined(R"({"cmd":"callret_watch","id":5})");
    // The total is 2 for three calls made, because the one from 0x80030000 got no entry.
    EXPECT_EQ(list.rfind(R"({"id":5,"ok":true,"armed":true,"lo":"0x80010000","hi":"0x80020000","total":2,"entries":[{"cyc":)", 0), 0u) << list;
    EXPECT_NE(list.find(R"("pc":"0x80010010","tgt":"0x80050000","path":1,"sp_b":"0x801FFF00")"), std::string::npos);
    EXPECT_NE(list.find(R"("s3_a":"0x00000033","v0_a":"0x8001FFFC")"), std::string::npos) << list;
    EXPECT_EQ(occurrences(list, "{\"cyc\":"), 2u);

    EXPECT_EQ(joined(R"({"cmd":"callret_watch","id":6,"disarm":1})"),
              R"({"id":6,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})");
    // Disarming also sets the sequence back to 0, so the listing that follows finds none of the
    // two recorded calls.
    EXPECT_EQ(g_callret_seq, 0u);
    EXPECT_EQ(joined(R"({"cmd":"callret_watch","id":7})"),
              R"({"id":7,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000","total":0,"entries":[]})");
    // The spelling the notes suggest disarms as well.
    run(R"({"cmd":"callret_watch","lo":"80010000","hi":"80020000"})");
    EXPECT_EQ(joined(R"({"cmd":"callret_watch","id":8,"disarm":true})"),
              R"({"id":8,"ok":true,"armed":false,"lo":"0x00000000","hi":"0x00000000"})");
}

TEST_F(RingCommands, InterpreterWatchesCaptureOnce) {
    // ra load: lw ra, 0x10(sp) makes ra the watched value.
    run(R"({"cmd":"ra_load_watch","value":"80012345"})");
    // Arming a single watch raises this shared flag, which stands for any of the interpreter
    // watches.
    EXPECT_EQ(g_interp_watch_any, 1);
    cpu.gpr[29] = 0x801FFE00u;
    cpu.gpr[31] = 0x80012345u;
    // The step gets the instruction's address, its word, the next address, then s3 and ra as they
    // were before it; the cpu already holds the values after it. Here ra goes from 0x80010000 to
    // the watched 0x80012345. The source address comes from the instruction: sp 0x801FFE00 + 0x10
    // = 0x801FFE10.
    interp_watch_step(&cpu, 0x80011000u, 0x8FBF0010u, 0x80011004u, 0, 0x80010000u);
    cpu.gpr[31] = 0x80099999u;
    interp_watch_step(&cpu, 0x80011008u, 0x8FBF0010u, 0x8001100Cu, 0, 0x80012345u);  // not a change to the value
    const std::string ra = joined(R"({"cmd":"ra_load_watch","id":1})");
    // The first capture must still be there after the second step, in which ra moved away from the
    // watched value.
    EXPECT_EQ(ra.rfind(R"({"id":1,"ok":true,"watch":"0x80012345","valid":1,"load_pc":"0x80011000","insn":"0x8FBF0010","before_ra":"0x80010000","src_addr":"0x801FFE10","regs":{"zero":"0x00000000",)", 0), 0u) << ra;
    EXPECT_NE(ra.find(R"("ra":"0x80012345"}})"), std::string::npos) << ra;
    EXPECT_EQ(g_insn_log_frozen, 0);  // the ra watch does not freeze the logs

    // s3 smear: the excluded word is ignored, the next change in range is taken.
    run(R"({"cmd":"s3_smear_watch","lo":"80020000","hi":"80021000","excl":"02609821"})");
    // s3 now holds 5 and the steps below pass 4 as its former value, so each of them looks like a
    // change of s3. The word alone and the address alone decide which one is captured.
    cpu.gpr[19] = 5;
    // 0x02609821 is addu s3, s3, zero. Its address is inside the range, so only the exclusion
    // keeps it from being captured.
    interp_watch_step(&cpu, 0x80020004u, 0x02609821u, 0x80020008u, 4, 0);
    interp_watch_step(&cpu, 0x80030000u, 0x26730001u, 0x80030004u, 4, 0);  // outside the range
    EXPECT_EQ(g_s3_smear_valid, 0);
    // 0x26730001 is addiu s3, s3, 1, the same word that was ignored outside the range. Here it is
    // taken, with s3 going from 4 to 5.
    interp_watch_step(&cpu, 0x80020010u, 0x26730001u, 0x80020014u, 4, 0);
    const std::string s3 = joined(R"({"cmd":"s3_smear_watch","id":2})");
    EXPECT_EQ(s3, R"({"id":2,"ok":true,"armed":true,"lo":"0x80020000","hi":"0x80021000","excl":"0x02609821","valid":1,"pc":"0x80020010","insn":"0x26730001","s3_old":"0x00000004","s3_new":"0x00000005","call_target":"0x00000005","frame":0})");
    // Unlike the ra watch, this capture freezes the instruction logs.
    EXPECT_EQ(g_insn_log_frozen, 1);

    // The freeze target: taken once; a target-less re-arm keeps the target.
    run(R"({"cmd":"insn_freeze_target","target":"80040000"})");
    // Setting a target lifts the freeze that the s3 capture left behind.
    EXPECT_EQ(g_insn_log_frozen, 0);
    // 0xA0040000 and 0x80040000 are the uncached and cached views of the same physical address, so
    // the target must match whichever segment the jump uses.
    interp_watch_step(&cpu, 0x80030000u, 0, 0xA0040000u, 0, 0);  // next pc in another segment
    EXPECT_EQ(g_freeze_snap_valid, 1);
    // The snapshot names the instruction that leads to the target, not the target itself.
    EXPECT_EQ(g_freeze_snap_pc, 0x80030000u);
    interp_watch_step(&cpu, 0x80040000u, 0, 0x80040004u, 0, 0);
    EXPECT_EQ(g_freeze_snap_pc, 0x80030000u);
    EXPECT_EQ(joined(R"({"cmd":"insn_freeze_target","id":3})"), R"({"id":3,"ok":true,"freeze_on_target":"0x80040000"})");
    // Arming again without a target drops the old snapshot and the freeze, so the next arrival can
    // be captured.
    EXPECT_EQ(g_freeze_snap_valid, 0);
    EXPECT_EQ(g_insn_log_frozen, 0);
    // The freeze address is kept without its segment bits, so 80060000 reads back as 0x00060000,
    // while the gate bounds are returned as given. The status row depends on the row before it,
    // and a gate request without lo reports 0 for it.
    const Case cases[] = {
        {R"({"cmd":"insn_freeze","id":4,"addr":"80060000","nth":3})", R"({"id":4,"ok":true,"freeze_addr":"0x00060000","nth":3})"},
        {R"({"cmd":"insn_freeze_status","id":5})", R"({"id":5,"ok":true,"freeze_addr":"0x00060000","nth":3,"count":0,"frozen":0,"insn_log_seq":0})"},
        {R"({"cmd":"dirty_insn_gate","id":6,"hi":"80070000"})", R"({"id":6,"ok":true,"gate_lo":"0x00000000","gate_hi":"0x80070000"})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(RingCommands, SwitchesSetOnlyForTheirValues) {
    // The mode must match exactly: a capital letter or a trailing space gives normal, and only a
    // missing mode is an error. For turbo_loads, 2 and -1 leave the enabled state at 1 and 0
    // clears it; for turbo_audio_sink a 3 does not switch it on. A rate limit of -4 reads back as
    // 1. An empty path is refused with the same error as one that climbs out of the folder.
    const Case cases[] = {
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", R"({"id":1,"ok":true,"event_granularity":"conservative"})"},
        {R"({"cmd":"overlay_native_event_granularity","id":2,"mode":"Conservative"})", R"({"id":2,"ok":true,"event_granularity":"normal"})"},
        {R"({"cmd":"overlay_native_event_granularity","id":3,"mode":"conservative "})", R"({"id":3,"ok":true,"event_granularity":"normal"})"},
        {R"({"cmd":"overlay_native_event_granularity","id":4})", R"x({"id":4,"ok":false,"error":"missing mode (conservative|normal)"})x"},
        {R"({"cmd":"turbo_loads","id":5,"n":1})", R"({"id":5,"ok":true,"enabled":1,"load_active":0,"game_started":0,"turbo_frames":0})"},
        {R"({"cmd":"turbo_loads","id":6,"n":2})", R"({"id":6,"ok":true,"enabled":1,"load_active":0,"game_started":0,"turbo_frames":0})"},
        {R"({"cmd":"turbo_loads","id":7,"n":-1})", R"({"id":7,"ok":true,"enabled":1,"load_active":0,"game_started":0,"turbo_frames":0})"},
        {R"({"cmd":"turbo_loads","id":8,"n":0})", R"({"id":8,"ok":true,"enabled":0,"load_active":0,"game_started":0,"turbo_frames":0})"},
        {R"({"cmd":"turbo_audio_sink","id":9,"n":3})", R"({"id":9,"ok":true,"enabled":0,"active":0,"discarded_spu_frames":0})"},
        {R"({"cmd":"cd_overwrite","id":10})", R"({"id":10,"ok":true,"overwrites":0,"first":{"prev_int":0,"new_int":0,"frame":0},"last":{"prev_int":0,"new_int":0,"frame":0}})"},
        {R"({"cmd":"overlay_irq_ratelimit","id":11,"n":-4})", R"({"id":11,"ok":true,"irq_suppress":1,"ratelimit":1})"},
        {R"({"cmd":"event_ring_dump","id":12,"path":""})", R"({"id":12,"ok":false,"error":"path must be a relative name inside the working directory"})"},
        {R"({"cmd":"event_ring_dump","id":13,"path":"../x.json"})", R"({"id":13,"ok":false,"error":"path must be a relative name inside the working directory"})"},
        {R"({"cmd":"overlay_fp_dump","id":14})", R"({"id":14,"ok":true,"file":"overlay_fp.json","entries":0})"},
        {R"({"cmd":"load_transitions","id":15})", R"({"id":15,"ok":true,"total":0,"edges":[]})"},
    };
    check(cases, sizeof cases / sizeof cases[0]);
    fs::remove("overlay_fp.json");  // the empty fingerprint log the dump wrote
    // The first row switched this global on, so it is cleared by hand instead of relying on the
    // later rows to have done so.
    g_event_step_conservative = 0;
}

TEST_F(RingCommands, CdReadLogWindow) {
    // 10 transfers of sectors 95..104, the third one no longer held.
    cd_dma_log_clear_for_tests();
    // Transfer i carries sector 95 + i and lands 2048 bytes after the one before. The -1 in place
    // of sector 97 marks the entry no longer held.
    for (int i = 0; i < 10; i++) cd_dma_log_append_for_tests(i == 2 ? -1 : 95 + i, 0x80100000u + 2048u * (uint32_t)i, 2048);
    auto lbas = [](const std::string& r) {
        std::string out;
        for (size_t p = r.find("{\"lba\":"); p != std::string::npos; p = r.find("{\"lba\":", p + 1))
            out += std::to_string(std::atoi(r.c_str() + p + 7)) + " ";
        return out;
    };
    const std::string r = joined(R"({"cmd":"cd_read_log","lba_lo":100,"lba_hi":102,"max_entries":2})");
    // Both total and count stay at 10 although two entries are listed: count is taken before the
    // sector range and max_entries apply. Sector 100 is transfer 5, so its destination is
    // 0x80100000 + 5 * 2048 = 0x80102800.
    EXPECT_EQ(r.rfind(R"({"id":0,"ok":true,"total":10,"count":10,"entries":[{"lba":100,"dest":"0x80102800","size":2048})", 0), 0u) << r;
    EXPECT_EQ(lbas(r), "100 101 ");
    // Without an upper bound the list runs to the last sector, and 97 is missing because its entry
    // is marked as gone.
    EXPECT_EQ(lbas(joined(R"({"cmd":"cd_read_log","lba_lo":96})")), "96 98 99 100 101 102 103 104 ");
    // An upper bound of -1 means no bound, so the last three transfers are listed in full.
    EXPECT_EQ(lbas(joined(R"({"cmd":"cd_read_log","tail":3,"lba_hi":-1})")), "102 103 104 ");
    // A tail of -1 takes the whole log, as the count of 10 and the first sector, 95, show.
    EXPECT_NE(joined(R"({"cmd":"cd_read_log","tail":-1,"lba_hi":96})").find("\"count\":10,\"entries\":[{\"lba\":95,"), std::string::npos);
    cd_dma_log_clear_for_tests();
}

TEST_F(RingCommands, OverlayDumpWritesChangedRuns) {
    // The process number in the name keeps two test runs on the same computer out of each other's
    // folder.
    const fs::path dir = fs::temp_directory_path() / ("brv_ovl_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The dump writes below the working directory, so the test moves into its own folder and has
    // to return to this one at the end.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    uint8_t* ram = memory_get_ram_ptr();
    // Fills two pages of 4096 bytes from page 200 (200 * 4096 = 0xC8000) with a known pattern, so
    // the checksum and the file contents can be compared.
    for (uint32_t i = 0; i < 8192; i++) ram[0xC8000 + i] = (uint8_t)(i * 7 + 1);
    ram[0x1F0000] = 0x5A;
    // One bit per page, 32 pages to a word. With no bit set the dump must list nothing, although
    // RAM already holds the bytes written above: the bitmap decides, not the contents.
    uint32_t words[PSX_DIRTY_BITMAP_WORDS] = {};
    dirty_ram_set_bitmap_words(words, PSX_DIRTY_BITMAP_WORDS);
    EXPECT_EQ(joined(R"({"cmd":"overlay_dump","id":1})"), R"({"id":1,"ok":true,"regions":[]})");
    // The default folder is created even when there is nothing to put in it; is_empty would throw
    // if it did not exist.
    EXPECT_TRUE(fs::is_empty("overlays"));
    // Pages 200-201 and the last page 511 changed; page 20 lies below the start.
    words[200 / 32] |= 3u << (200 % 32);
    // Word 15, bit 31 is page 15 * 32 + 31 = 511, at 0x1FF000. A run that reaches the very end of
    // the bitmap has to be closed and written as well.
    words[15] |= 1u << 31;
    words[0] |= 1u << 20;
    dirty_ram_set_bitmap_words(words, PSX_DIRTY_BITMAP_WORDS);
    // Neighbouring pages form one region, so pages 200 and 201 share a single checksum over 8192
    // bytes.
    const uint32_t crc1 = crc32_compute(ram + 0xC8000, 8192), crc2 = crc32_compute(ram + 0x1FF000, 4096);
    char want[512];
    // Each checksum is used twice, as the crc32 field and as the file name, so unchanged contents
    // get the same name in the second dump.
    std::snprintf(want, sizeof want,
                  R"({"id":2,"ok":true,"regions":[{"addr":"0x000C8000","size":8192,"crc32":"0x%08X","file":"%08X.bin","written":true},{"addr":"0x001FF000","size":4096,"crc32":"0x%08X","file":"%08X.bin","written":true}]})",
                  crc1, crc1, crc2, crc2);
    for (int pass = 0; pass < 2; pass++)  // the second dump finds the folders made
        EXPECT_EQ(joined(R"({"cmd":"overlay_dump","id":2,"dir":"t/a/b"})"), want);
    char name[32];
    std::snprintf(name, sizeof name, "t/a/b/%08X.bin", crc1);
    std::ifstream f(name, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, std::string((const char*)ram + 0xC8000, 8192));
    // A lower start takes page 20 too.
    EXPECT_EQ(occurrences(joined(R"({"cmd":"overlay_dump","lo":"0x10000","dir":"t"})"), "\"addr\""), 3u);
    // Paths that leave the working directory, and a folder that cannot be made.
    for (const char* bad : {"../out", "/tmp/out", "a/../../b", "a\\b"}) {
        // A backslash has to be doubled inside a JSON string. The fourth path is the only one with
        // a backslash as its second character, so that test picks it out, and the server decodes
        // it back to a single one.
        const std::string req = std::string(R"({"cmd":"overlay_dump","id":3,"dir":")") + (bad[1] == '\\' ? "a\\\\b" : bad) + "\"}";
        EXPECT_EQ(joined(req), R"({"id":3,"ok":false,"error":"path must be a relative name inside the working directory"})") << bad;
    }
    // The temporary stream closes at the end of the statement, so the file exists before the
    // request. A plain file where a folder is needed makes creating plainfile/sub fail.
    std::ofstream("plainfile") << "x";
    const std::string blocked = joined(R"({"cmd":"overlay_dump","dir":"plainfile/sub"})");
    // A folder that cannot be made does not turn the reply into a bare error: the regions are
    // still listed, marked as not written, and the reason is added.
    EXPECT_NE(blocked.find("\"written\":false"), std::string::npos) << blocked;
    EXPECT_NE(blocked.find(R"("dir_error":"cannot create folder plainfile/sub")"), std::string::npos) << blocked;
    // The bitmap belongs to the machine's memory state, so the pages marked here are cleared
    // again.
    words[200 / 32] = words[15] = words[0] = 0;
    dirty_ram_set_bitmap_words(words, PSX_DIRTY_BITMAP_WORDS);
    // The working directory is restored before the folder is removed, so the process is not left
    // inside a deleted directory.
    fs::current_path(cwd);
    fs::remove_all(dir);
}

}  // namespace
