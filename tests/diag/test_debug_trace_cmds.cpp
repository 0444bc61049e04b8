// The memory and I/O trace commands and the freeze-check family over rings
// filled with synthetic records: range tables, watch slots, ring listings
// (filters, directions, wrap, truncation), the capture freeze, the boot
// summary, the cycle watch and PC probes through their block hook, the
// freeze check's histogram and the MDEC and movie state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "mips_asm.h"
#include "brevian/diag/diag_host_services.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/mdec/mdec.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "../../sdk/runtime/src/diag/debug_commands_freeze.h"
#include "../../sdk/runtime/src/diag/debug_commands_wtrace.h"
#include "brevian/diag/psx_diag_hooks.h"

// The host's movie settings, as a title profile with a quote in its path
// would give them (binaries without the host have none registered).
static const char* g_fmv_path = "(null)";
// Stands in for the host's settings callback by filling its five outputs. The path is read from
// g_fmv_path at each call, so a test can change it without registering the callback again.
static void fake_fmv_config(int* auto_skip, uint32_t* total_table, uint32_t* movie_id, int* no_xa_hold,
                            const char** cfg_path) {
    *auto_skip = 1;
    *total_table = 0x80012340;
    *movie_id = 0x80012344;
    *no_xa_hold = 0;
    *cfg_path = g_fmv_path;
}
// The comma expression installs the callback while statics are initialised, before any test runs.
// The bool exists only to carry that assignment, hence the unused mark.
[[maybe_unused]] static const bool g_fmv_registered = (g_diag_host_services.fmv_config = fake_fmv_config, true);

namespace {

// Sends one request and copies the reply by its reported length. The copy lets a test keep one
// reply while it issues further requests.
std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// The reply's pieces joined: it must be one JSON object.
std::string joined(const std::string& reply) {
    std::string s;
    // Replies may break lines between their pieces, as the empty cycle watch list does after its
    // opening bracket. Dropping the newlines lets the searches below ignore where the breaks fall.
    for (char c : reply)
        if (c != '\n') s += c;
    return s;
}
// The request parser's own syntax check is applied to the joined reply. The test of the first
// character then rules out an array or a bare value, which may also be valid JSON.
bool is_json(const std::string& reply) {
    const std::string s = joined(reply);
    return debug_request_well_formed(s.data(), s.size()) && !s.empty() && s[0] == '{';
}

// Collects the numbers after a key in the order they are listed, so order is tested as well as
// content. The pattern includes both quotes of the key, so "seq" does not pick up "oldest_seq" or
// "seq_lo".
std::vector<uint64_t> seqs(const std::string& reply, const char* key = "seq") {
    std::vector<uint64_t> v;
    const std::regex re(std::string("\"") + key + "\":(\\d+)");
    const std::string s = joined(reply);
    for (auto it = std::sregex_iterator(s.begin(), s.end(), re); it != std::sregex_iterator(); ++it)
        v.push_back(std::stoull((*it)[1]));
    return v;
}

// The text of one top-level or first-found key's value.
std::string field(const std::string& reply, const std::string& key) {
    const std::string s = joined(reply);
    // A value is a quoted string, an array up to its first closing bracket, or a bare token up to
    // a comma or bracket. Strings keep their quotes, so expected texts must include them. Only the
    // first match counts: for a key repeated in the entries, that is the first entry listed.
    const std::regex re("\"" + key + "\":(\"[^\"]*\"|\\[[^\\]]*\\]|[^,}\\]]*)");
    std::smatch m;
    return std::regex_search(s, m, re) ? m[1].str() : "<none>";
}

// The rest argument is raw JSON members without a leading comma. The id is fixed at 1, which is
// why the expected replies carry "id":1.
std::string req(const char* cmd, const std::string& rest = "") {
    return std::string("{\"cmd\":\"") + cmd + "\",\"id\":1" + (rest.empty() ? "" : "," + rest) + "}";
}

// Tests get a whole machine with both groups of rings started and emptied. Many write records
// straight into a ring and set its sequence number, then read them through commands; others call
// the store, register or block hooks, so that recording and listing are tested together.
class TraceCommands : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
        // The tests index the rings directly, so a failed start has to end the test here. The
        // starts come after the state reset and before the resets that work on the rings.
        ASSERT_TRUE(debug_server_rings_start());
        ASSERT_TRUE(debug_server_bus_rings_start());
        bus_hooks_reset_for_tests();
        debug_hooks_reset_for_tests();
        // The default tables are put back for each test: 22 write ranges and two read ranges,
        // counts that several tests rely on.
        debug_server_trace_ranges_default();
        watchpoints_reset_for_tests();
        // These rings are emptied by zeroing their sequence numbers. Listings take their total
        // from that number, so old records left in the slots are not shown.
        s_call_focus_seq = 0;
        s_fn_entry_seq = 0;
        g_d44_seq = g_irqctx_seq = g_spdom_seq = g_disp_tail_seq = 0;
        mdec_debug_clear();
        g_fmv_path = "(null)";
    }
    // The diagnostic state is reset before the machine goes, since a test may have left the
    // machine's CPU bound to it.
    void TearDown() override {
        bus_hooks_reset_for_tests();
        debug_hooks_reset_for_tests();
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
};

// ---- range tables and watch slots ----

struct Case {
    // The reply is the complete text without its final newline, which check() adds. Comparing
    // whole replies also fixes the order of the keys and the number format.
    std::string request, reply;
};
// The requests run in order on shared state and many depend on the ones before, so the rows of a
// table cannot be moved freely.
void check(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(run(c.request), c.reply + "\n") << c.request;
}

// Bounds are hexadecimal text and lose their segment bits, so A0001000 is stored as 0x00001000.
// Adding appends a slot and deleting moves the later ones down, so a slot number held by a client
// goes stale after a deletion.
TEST_F(TraceCommands, WriteRangeTableEdits) {
    EXPECT_EQ(field(run(req("wtrace_ranges")), "count"), "22");
    check({
        {req("wtrace_add", R"("hi":"10")"), R"({"id":1,"ok":false,"error":"missing lo"})"},
        {req("wtrace_add", R"("lo":"10")"), R"({"id":1,"ok":false,"error":"missing hi"})"},
        // Equal bounds leave no range armed.
        {req("wtrace_range", R"("lo":"80001000","hi":"80001000")"), R"({"id":1,"ok":true,"lo":"0x00001000","hi":"0x00001000"})"},
        {req("wtrace_ranges"), R"({"id":1,"ok":true,"count":0,"ranges":[]})"},
        {req("wtrace_range", R"("hi":"1")"), R"({"id":1,"ok":false,"error":"missing lo"})"},
        {req("wtrace_arm", R"("lo":"A0001000","hi":"A0001010")"), R"({"id":1,"ok":true,"slot":0,"lo":"0x00001000","hi":"0x00001010"})"},
        {req("wtrace_add", R"("lo":"2000","hi":"2010")"), R"({"id":1,"ok":true,"slot":1,"lo":"0x00002000","hi":"0x00002010"})"},
        {req("wtrace_del", R"("slot":2)"), R"({"id":1,"ok":false,"error":"invalid slot"})"},
        {req("wtrace_del", R"("slot":-1)"), R"({"id":1,"ok":false,"error":"invalid slot"})"},
        {req("wtrace_del", R"("slot":"x")"), R"({"id":1,"ok":false,"error":"invalid slot"})"},
        {req("wtrace_disarm", R"("slot":0)"), R"({"id":1,"ok":true})"},
        // The former slot 1 is slot 0 now.
        {req("wtrace_ranges"), R"({"id":1,"ok":true,"count":1,"ranges":[{"slot":0,"lo":"0x00002000","hi":"0x00002010"}]})"},
        {req("wtrace_disarm_all"), R"({"id":1,"ok":true})"},
        {req("wtrace_stats"), R"({"id":1,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":0})"},
    });
    // The table is empty at this point, so 64 additions fill it. The decimal digits are read as
    // hex, which is harmless here: the largest, 1008, becomes 0x1008 and still lies below FFFF.
    for (int i = 0; i < 64; i++) run(req("wtrace_add", "\"lo\":\"" + std::to_string(i * 16) + "\",\"hi\":\"FFFF\""));
    // Full: the limit text is checked before the arguments.
    check({{req("wtrace_add"), R"x({"id":1,"ok":false,"error":"max ranges reached (8)"})x"}});
    const std::string all = run(req("wtrace_ranges"));
    EXPECT_EQ(field(all, "count"), "64");
    // Counting the slot keys shows that each of the 64 ranges is listed, since the count field
    // alone could be right with entries left out.
    EXPECT_EQ(seqs(all, "slot").size(), 64u);
    EXPECT_TRUE(is_json(all)) << all.substr(all.size() - 80);
}

TEST_F(TraceCommands, ReadRangesAndFreeze) {
    const std::string r = run(req("rtrace_ranges"));
    EXPECT_TRUE(is_json(r));
    EXPECT_EQ(joined(r), R"({"id":1,"ok":true,"count":2,"ranges":[{"slot":0,"lo":"0x1F801800","hi":"0x1F801804"},)"
                         R"({"slot":1,"lo":"0x1F801070","hi":"0x1F801078"}]})");
    // Two default ranges are present, so these take slots 2 to 7 and fill the table of eight. The
    // same bounds are given six times: duplicates are not merged, and each one uses a slot.
    for (int i = 2; i < 8; i++)
        EXPECT_EQ(field(run(req("rtrace_arm", R"("lo":"BF801000","hi":"BF801004")")), "slot"), std::to_string(i));
    check({
        {req("rtrace_arm"), R"({"id":1,"ok":false,"error":"max ranges reached"})"},
        {req("rtrace_stats"), R"({"id":1,"ok":true,"total":0,"capacity":262144,"oldest_seq":0,"newest_seq":0,"ranges":8})"},
    });
    // A read counts when it overlaps a range: a word read at 0x1F80106E
    // reaches 0x1F801070.
    debug_server_trace_mmio_read(0x1F80106C, 0, 32);
    debug_server_trace_mmio_read(0x1F80106E, 0, 16);
    debug_server_trace_mmio_read(0x1F801078, 0, 8);
    // None of the three reads touches the range from 0x1F801070 up to 0x1F801078. The first two
    // end just before it (0x6C + 4 and 0x6E + 2 are both 0x70), and the third starts at its
    // excluded end.
    EXPECT_EQ(s_mmio_rtrace_seq, 0u);
    debug_server_trace_mmio_read(0x1F80106E, 0, 32);
    EXPECT_EQ(s_mmio_rtrace_seq, 1u);

    // With the current frame at 10, the rows show the rule: frame 0 turns the freeze off, a frame
    // still to come only arms it, and one reached or passed freezes at once. A negative frame
    // changes nothing, so the -3 request reports the earlier 11.
    s_frame_count = 10;
    check({
        {req("capture_freeze", R"("frame":0)"), R"({"id":1,"ok":true,"freeze_frame":0,"cur_frame":10,"frozen":0})"},
        {req("capture_freeze", R"("frame":11)"), R"({"id":1,"ok":true,"freeze_frame":11,"cur_frame":10,"frozen":0})"},
        {req("capture_freeze", R"("frame":-3)"), R"({"id":1,"ok":true,"freeze_frame":11,"cur_frame":10,"frozen":0})"},
        {req("capture_freeze", R"("frame":10)"), R"({"id":1,"ok":true,"freeze_frame":10,"cur_frame":10,"frozen":1})"},
        {req("capture_freeze", R"("frame":3)"), R"({"id":1,"ok":true,"freeze_frame":3,"cur_frame":10,"frozen":1})"},
    });
    // Frozen: the ranged write, register write, GP1 and read traces stop.
    const uint64_t w = s_wtrace_seq, m = s_mmio_trace_seq, g = s_gp1_trace_seq, rd = s_mmio_rtrace_seq,
                   all = s_wtrace_all_seq;
    // The address lies in a default write range, so only the freeze can keep this store out of the
    // ranged trace.
    debug_server_trace_write_check(0x97420, 0, 1, 4);
    // The address is the GP1 register, so one write feeds both the register trace and the GP1
    // trace. Both counters are therefore checked, here and again after the release.
    debug_server_trace_mmio_write(0x1F801814, 0x03000000, 32);
    debug_server_trace_mmio_read(0x1F801070, 0, 32);
    EXPECT_EQ(s_wtrace_seq, w);
    EXPECT_EQ(s_mmio_trace_seq, m);
    EXPECT_EQ(s_gp1_trace_seq, g);
    EXPECT_EQ(s_mmio_rtrace_seq, rd);
    EXPECT_EQ(s_wtrace_all_seq, all + 1);  // the all-writes trace is not frozen
    // Frame 0 releases the freeze. The same store and register write are then repeated, and each
    // counter must move by exactly one from the value it held while frozen.
    run(req("capture_freeze", R"("frame":0)"));
    debug_server_trace_write_check(0x97420, 0, 1, 4);
    debug_server_trace_mmio_write(0x1F801814, 0x03000000, 32);
    EXPECT_EQ(s_wtrace_seq, w + 1);
    EXPECT_EQ(s_mmio_trace_seq, m + 1);
    EXPECT_EQ(s_gp1_trace_seq, g + 1);
}

TEST_F(TraceCommands, WatchSlotsAreBookkeeping) {
    // Seeds the watched byte before the watch is set, because the slot takes its previous value
    // from memory at that moment.
    ram_w(0x1000, 0x5A);
    check({
        {req("watch"), R"({"id":1,"ok":false,"error":"missing addr"})"},
        {req("watch", R"("addr":"80001000")"), R"({"id":1,"ok":true,"slot":0,"addr":"0x80001000","evaluated":false})"},
        {req("watch", R"("addr":"80001000")"), R"({"id":1,"ok":true,"slot":1,"addr":"0x80001000","evaluated":false})"},
        {req("unwatch", R"("addr":"80001000")"), R"({"id":1,"ok":true,"evaluated":false})"},
        {req("unwatch", R"("addr":"80002000")"), R"({"id":1,"ok":false,"error":"watchpoint not found"})"},
        {req("unwatch"), R"({"id":1,"ok":false,"error":"missing addr"})"},
    });
    // The same address may hold several slots, and unwatch frees only the first match. Slot 0 is
    // released while slot 1 keeps watching.
    EXPECT_FALSE(s_watchpoints[0].active);
    EXPECT_TRUE(s_watchpoints[1].active);
    EXPECT_EQ(s_watchpoints[1].prev_val, 0x5A);
    // Slot 1 is still taken and slot 0 is free again, so seven more watches fill all eight slots
    // and the next request must fail.
    for (int i = 0; i < 7; i++) run(req("watch", R"("addr":"80003000")"));
    check({{req("watch", R"("addr":"80003000")"), R"x({"id":1,"ok":false,"error":"all watchpoint slots full (max 8)"})x"}});
}

// ---- ring listings ----

void put_write(uint64_t k, uint32_t addr, uint32_t frame) {
    // A record's slot is its sequence number modulo the ring size, the placement the listings
    // expect. The pc also encodes the number: record 11 has 0x80010000 + 44 = 0x8001002C.
    WriteTraceEntry& e = s_wtrace[k % PSX_WTRACE_SIZE];
    e = WriteTraceEntry{};
    e.seq = k;
    e.addr = addr;
    e.frame = frame;
    e.pc = 0x80010000u + (uint32_t)k * 4;
    e.dma_ch = -1;
}
// Addresses cycle through four words and the frame rises every four records, so record 5 has
// address 0x97424 and frame 1. A nonzero first skips records that a wrapped ring would have
// overwritten. Sequence number and head must be set together, since the head is the slot of the
// next write.
void fill_writes(uint64_t total, uint64_t first) {
    for (uint64_t k = first; k < total; k++) put_write(k, 0x97420u + (uint32_t)(k % 4) * 4, (uint32_t)(k / 4));
    s_wtrace_seq = total;
    s_wtrace_head = (uint32_t)(total % PSX_WTRACE_SIZE);
}

// Filters are tested on twelve records whose address and frame follow from their number, so the
// expected sequence numbers can be worked out by hand.
TEST_F(TraceCommands, RangedTraceListing) {
    EXPECT_EQ(run(req("wtrace_dump")), R"({"id":1,"ok":true,"total":0,"available":0,"entries":[],"emitted":0})" "\n");
    fill_writes(12, 0);
    struct Row {
        std::string args;
        std::vector<uint64_t> seqs;
    };
    // The two kinds of bounds differ. An address range excludes its upper end, so 97424 to 97428
    // matches only the word at 97424 (records 1, 5 and 9). A frame range includes it, so 1 to 1
    // gives records 4 to 7.
    const std::vector<Row> rows = {
        {"", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {R"("count":0)", {0}},  // counts below 1 list one
        {R"("count":3,"newest":1)", {11, 10, 9}},
        {R"("addr_lo":"80097424","addr_hi":"80097428")", {1, 5, 9}},
        {R"("frame_lo":1,"frame_hi":1)", {4, 5, 6, 7}},
        {R"("frame_lo":2)", {8, 9, 10, 11}},
        {R"("frame_hi":0,"newest":1)", {3, 2, 1, 0}},
    };
    for (const Row& r : rows) {
        const std::string rep = run(req("wtrace_dump", r.args));
        EXPECT_TRUE(is_json(rep)) << rep;
        EXPECT_EQ(seqs(rep), r.seqs) << r.args;
        EXPECT_EQ(field(rep, "emitted"), std::to_string(r.seqs.size())) << r.args;
    }
    // The newest record is 11, with address 0x97420 + 3 * 4 = 0x9742C and frame 11 / 4 = 2. Its
    // text is matched in two parts, the fields up to pc and the end of the record.
    const std::string one = run(req("wtrace_dump", R"("count":1,"newest":1)"));
    EXPECT_NE(one.find(R"("addr":"0x0009742C","old":"0x00000000","new":"0x00000000","ra":"0x00000000","func":"0x00000000","pc":"0x8001002C")"),
              std::string::npos)
        << one;
    EXPECT_NE(one.find(R"("frame":2,"w":0,"dma_ch":-1})"), std::string::npos) << one;

    // Wrapped: records below total - capacity are gone.
    const uint64_t total = PSX_WTRACE_SIZE + 5;
    // The total is 262,144 + 5 = 262,149. Writing from record 5 on fills each slot exactly once,
    // and record 5 is the oldest still held.
    fill_writes(total, 5);
    EXPECT_EQ(seqs(run(req("wtrace_dump", R"("count":2)"))), (std::vector<uint64_t>{5, 6}));
    EXPECT_EQ(seqs(run(req("wtrace_dump", R"("count":2,"newest":1)"))), (std::vector<uint64_t>{total - 1, total - 2}));
    EXPECT_EQ(run(req("wtrace_stats")), "{\"id\":1,\"ok\":true,\"total\":262149,\"capacity\":262144,\"oldest_seq\":5,"
                                        "\"newest_seq\":262148,\"ranges\":22}\n");
    check({{req("wtrace_reset"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(s_wtrace_seq, 0u);
    // Slot 3 held record 262,147 before the reset, so a 0 here shows that the records were wiped
    // as well as the counter.
    EXPECT_EQ(s_wtrace[3].seq, 0u);
}

TEST_F(TraceCommands, RecordedStoresListWithTheirPc) {
    // The store hook fills the ranged, all-writes, transition and boot
    // traces for a store into the default range 0x97420-0x9742F.
    g_debug_last_store_pc = 0x80010040;
    // The store's pc is taken from the global set above, not from an argument, so the records made
    // here carry 0x80010040.
    debug_server_trace_write_check(0x97424, 0, 0xD1A60001, 4);
    debug_server_trace_write_check(0x97424, 0xD1A60001, 0xD1A60001, 4);  // no transition
    debug_server_trace_write_check(0x12340, 0, 7, 1);                      // outside every range
    const std::string w = run(req("wtrace_dump"));
    // The three stores reach the traces differently: two fall in a write range, all three enter
    // the all-writes trace, and only the first changes a value within the transition range. The
    // boot trace also takes the two in range.
    EXPECT_EQ(seqs(w), (std::vector<uint64_t>{0, 1}));
    EXPECT_NE(w.find(R"("addr":"0x00097424","old":"0x00000000","new":"0xD1A60001")"), std::string::npos) << w;
    EXPECT_NE(w.find(R"("pc":"0x80010040")"), std::string::npos) << w;
    const std::string a = run(req("wtrace_all_dump", R"("newest":1)"));
    EXPECT_EQ(seqs(a), (std::vector<uint64_t>{2, 1, 0}));
    EXPECT_NE(a.find(R"({"seq":2,"addr":"0x00012340","new":"0x00000007","pc":"0x80010040","ra":"0x00000000","frame":0,"w":1})"),
              std::string::npos)
        << a;
    EXPECT_EQ(seqs(run(req("wtrace_trans_dump"))), (std::vector<uint64_t>{0}));
    EXPECT_EQ(field(run(req("wtrace_trans_stats")), "ranges"), "1");
    EXPECT_EQ(field(run(req("wtrace_all_stats")), "total"), "3");
    EXPECT_EQ(run(req("wtrace_boot_stats")), "{\"id\":1,\"ok\":true,\"total\":2,\"stored\":2,\"capacity\":262144,"
                                             "\"newest_seq\":1,\"ranges\":1,\"full\":false}\n");
    check({{req("wtrace_all_reset"), R"({"id":1,"ok":true})"},
           {req("wtrace_trans_reset"), R"({"id":1,"ok":true})"},
           {req("wtrace_boot_reset"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(s_wtrace_all_seq + s_wtrace_trans_seq + s_wtrace_boot_total + s_wtrace_boot_count, 0u);
}

// A recorded run of stores past the all-stores ring's capacity: the dump,
// stats and freeze-dump readers list exactly the records made (number,
// address, value, pc, ra, frame, width), the newest once the ring wrapped.
namespace {
// One expected record of the all-stores ring. Tests rebuild it from its number instead of keeping
// a copy, so a run of more than four million stores needs no second buffer.
struct AnyStore {
    uint32_t phys, val, pc, ra, frame, w;
};
// Record k of the run: RAM and scratchpad stores (the hook masks the
// segment bits), all three widths, a frame every 4,096 stores.
AnyStore any_store(uint64_t k) {
    // The multiplication wraps at 32 bits and scatters addresses and values while staying a pure
    // function of k. The same k must give the same record when it is stored and when it is
    // checked.
    const uint32_t h = (uint32_t)k * 2654435761u;
    AnyStore s;
    // Records with k % 7 == 3 go to the scratchpad, the others to RAM, through one segment for odd
    // k and another for even k. The masks keep each offset on a word boundary inside its memory:
    // up to 0x3FC for the scratchpad and 0x1FFFFC for RAM.
    s.phys = k % 7 == 3 ? 0x9F800000u | (h & 0x3FCu) : (k % 2 ? 0x80000000u : 0xA0000000u) | (h & 0x1FFFFCu);
    s.val = h ^ 0x5A5A0000u;
    // The periods 4093 and 509 are odd and the ring size is a power of two. A record left over
    // from one lap earlier would therefore show a different pc and ra and fail the comparison.
    s.pc = 0x80010000u + (uint32_t)(k % 4093) * 4;
    s.ra = 0x80020000u + (uint32_t)(k % 509) * 8;
    s.frame = (uint32_t)(k / 4096);
    s.w = k % 3 == 0 ? 4 : k % 3 == 1 ? 1 : 2;
    return s;
}
// Builds the exact text of a record as the dump should print it. The address is masked to 29 bits
// here because the hook stores it without its segment bits.
std::string any_text(uint64_t k) {
    const AnyStore s = any_store(k);
    char b[200];
    std::snprintf(b, sizeof b,
                  "{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
                  "\"frame\":%u,\"w\":%u}",
                  (unsigned long long)k, s.phys & 0x1FFFFFFFu, s.val, s.pc, s.ra, s.frame, s.w);
    return b;
}
// Joins records with commas and gives an empty string for an empty list, which fits both the
// dump's "entries" and, through arr(), the freeze dump's bare array.
std::string any_list(const std::vector<uint64_t>& ks) {
    std::string s;
    for (uint64_t k : ks) {
        if (!s.empty()) s += ',';
        s += any_text(k);
    }
    return s;
}
std::string arr(const std::string& body) {
    std::string s = "[";
    s += body;
    s += ']';
    return s;
}
// Numbers from lo up to but not including hi, so span(3, 5) is 3 and 4. With newest set, the same
// numbers come in descending order.
std::vector<uint64_t> span(uint64_t lo, uint64_t hi, bool newest = false) {
    std::vector<uint64_t> v;
    for (uint64_t k = lo; k < hi; k++) v.push_back(k);
    if (newest) std::reverse(v.begin(), v.end());
    return v;
}
// Captures the freeze dump in memory. The stream has to be closed before buf and len are read,
// because they are only brought up to date by a flush or close. The buffer then belongs to the
// caller and is released with free.
std::string freeze_all(uint32_t n) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    debug_server_freeze_dump_wtrace_all_json(f, n);
    std::fclose(f);
    std::string out(buf, len);
    std::free(buf);
    return out;
}
}  // namespace

TEST_F(TraceCommands, AllStoresReadersListARecordedRunExactly) {
    debug_server_set_cpu(&cpu);
    // Sets up what the hook reads for each store: the pc global, ra in register 31 of the bound
    // CPU, and the frame count. Each call must continue where the last one ended, because the hook
    // numbers records itself and that number has to stay equal to k.
    auto record = [&](uint64_t from, uint64_t to) {
        for (uint64_t k = from; k < to; k++) {
            const AnyStore s = any_store(k);
            g_debug_last_store_pc = s.pc;
            cpu.gpr[31] = s.ra;
            s_frame_count = s.frame;
            debug_server_trace_write_check(s.phys, 0, s.val, (uint8_t)s.w);
        }
    };
    auto dump = [](const std::string& args) { return joined(run(req("wtrace_all_dump", args))); };
    auto listing = [](uint64_t total, uint64_t avail, const std::vector<uint64_t>& ks) {
        return "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"available\":" + std::to_string(avail) +
               ",\"entries\":[" + any_list(ks) + "],\"emitted\":" + std::to_string(ks.size()) + "}";
    };

    // Before the ring wraps.
    record(0, 5);
    EXPECT_EQ(dump(""), listing(5, 5, span(0, 5)));
    EXPECT_EQ(dump(R"("count":2,"newest":1)"), listing(5, 5, {4, 3}));
    EXPECT_EQ(freeze_all(9), arr(any_list(span(0, 5))));
    // The freeze dump picks the newest n records but writes them oldest first, so 2 of 5 gives
    // records 3 and 4. The 9 asked for above simply yields all five.
    EXPECT_EQ(freeze_all(2), arr(any_list(span(3, 5))));

    // Wrapped: the oldest records held are total - capacity on.
    const uint64_t total = PSX_WTRACE_ALL_SIZE + 1234, oldest = total - PSX_WTRACE_ALL_SIZE;
    record(5, total);
    EXPECT_EQ(run(req("wtrace_all_stats")),
              "{\"id\":1,\"ok\":true,\"total\":" + std::to_string(total) + ",\"capacity\":4194304,\"oldest_seq\":" +
                  std::to_string(oldest) + ",\"newest_seq\":" + std::to_string(total - 1) + "}\n");
    // Without a count the dump lists 256 records, starting from the oldest one held and not from
    // record 0.
    EXPECT_EQ(dump(""), listing(total, PSX_WTRACE_ALL_SIZE, span(oldest, oldest + 256)));
    EXPECT_EQ(dump(R"("count":2048,"newest":1)"), listing(total, PSX_WTRACE_ALL_SIZE, span(total - 2048, total, true)));
    // An address window: the scratchpad stores of the newest 100,000 records.
    std::vector<uint64_t> scratch;
    // The condition compares k before lowering it, so the body sees total - 1 first and total -
    // 100000 last. It stops at 40 matches, the same number the request below asks for.
    for (uint64_t k = total; k-- > total - 100000 && scratch.size() < 40;)
        if ((any_store(k).phys & 0x1FFFFFFFu) >= 0x1F800000u) scratch.push_back(k);
    EXPECT_EQ(dump(R"("addr_lo":"1F800000","addr_hi":"1F800400","count":40,"newest":1)"),
              listing(total, PSX_WTRACE_ALL_SIZE, scratch));
    EXPECT_EQ(freeze_all(3), arr(any_list(span(total - 3, total))));
    // Seventy thousand records reach back past the ring's wrap point: they start at number
    // 4,125,538, near the end of the array, and continue from slot 0.
    EXPECT_EQ(freeze_all(70000), arr(any_list(span(total - 70000, total))));

    // Reset: nothing listed, and numbering starts again at 0.
    check({{req("wtrace_all_reset"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(dump(""), listing(0, 0, {}));
    EXPECT_EQ(freeze_all(10), "[]");
    // Recording restarts with k = 0, which matches only because the reset also returned the hook's
    // numbering to 0.
    record(0, 1);
    EXPECT_EQ(freeze_all(10), arr(any_text(0)));
    debug_server_set_cpu(nullptr);
}

// The store hook skips RAM pages no range touches; every edit of the table
// (also one that keeps the range count) moves what it records.
TEST_F(TraceCommands, RangedTraceFollowsEveryTableEdit) {
    // A step without a command tries another store against the table the previous step left. The
    // steps therefore form one sequence and cannot be reordered.
    struct Step {
        const char* cmd;
        const char* args;
        uint32_t store;
        bool recorded;
    } steps[] = {
        {"wtrace_range", R"("lo":"80012340","hi":"80012350")", 0x1234C, true},
        {nullptr, nullptr, 0x12350, false},                                      // hi is excluded
        {"wtrace_range", R"("lo":"80150000","hi":"80150010")", 0x150004, true},  // same count, new page
        {nullptr, nullptr, 0x1234C, false},
        {"wtrace_add", R"("lo":"1F800000","hi":"1F800100")", 0x1F800010, true},   // past RAM
        {"wtrace_add", R"("lo":"80010FFC","hi":"80011004")", 0x11000, true},      // across a page edge
        {"wtrace_del", R"("slot":0)", 0x150004, false},
        {"wtrace_disarm_all", "", 0x11000, false},
    };
    for (const Step& st : steps) {
        if (st.cmd) run(req(st.cmd, st.args));
        // Taken after the edit and just before the store, so the difference is the effect of that
        // single store.
        const uint64_t before = s_wtrace_seq;
        debug_server_trace_write_check(st.store, 0, 1, 4);
        // For the range that crosses 0x11000, the store lands on the far side of the boundary. It
        // is recorded only if the edit marked the last page the range touches as well as its
        // first.
        EXPECT_EQ(s_wtrace_seq - before, st.recorded ? 1u : 0u) << (st.cmd ? st.cmd : "-") << " 0x" << std::hex << st.store;
    }
}

TEST_F(TraceCommands, TransitionListing) {
    for (uint64_t k = 0; k < 6; k++) {
        WriteTraceTransEntry& e = s_wtrace_trans[k];
        e = WriteTraceTransEntry{};
        e.seq = k;
        // Even records get 0x97420 and odd ones 0x97424, so an address filter should pick every
        // other record.
        e.addr = 0x97420 + (uint32_t)(k & 1) * 4;
    }
    s_wtrace_trans_seq = 6;
    struct Row {
        std::string args;
        std::vector<uint64_t> seqs;
    };
    // The count limits matches and not records examined: from 97424 up with a count of 2, the
    // listing passes over 0 and 2 and returns 1 and 3. Without addr_hi there is no upper limit.
    const std::vector<Row> rows = {
        {R"("seq_lo":"4")", {4, 5}},
        {R"("seq_lo":"99")", {}},                      // past the end: nothing
        {R"("seq_lo":"4","newest":1)", {5, 4, 3, 2, 1, 0}},  // newest first ignores seq_lo
        {R"("addr_lo":"80097424","count":2)", {1, 3}},
    };
    for (const Row& r : rows) {
        const std::string rep = run(req("wtrace_trans_dump", r.args));
        EXPECT_TRUE(is_json(rep)) << rep;
        EXPECT_EQ(seqs(rep), r.seqs) << r.args;
    }
}

TEST_F(TraceCommands, BootTraceFillsOnceAndSummarises) {
    // Two addresses, the second only after the first changed value three times.
    const uint32_t vals[] = {0, 0xFF, 0xFF, 0xFFFF, 5};
    uint64_t k = 0;
    for (uint32_t v : vals) {
        WriteTraceEntry& e = s_wtrace_boot[k];
        e = WriteTraceEntry{};
        e.seq = k++;
        e.addr = 0x97420;
        e.new_val = v;
        e.width = 4;
    }
    s_wtrace_boot[k] = WriteTraceEntry{};
    s_wtrace_boot[k].seq = k;
    s_wtrace_boot[k].addr = 0x97428;
    // The increment comes first, so both the count and the total become 6: five writes to the
    // first address and one to the second. The boot trace keeps stored and seen records apart, so
    // both must be set.
    s_wtrace_boot_count = (uint32_t)++k;
    s_wtrace_boot_total = k;
    // With room for one address, the second is not summarised, and overflow reports that something
    // was left out.
    const std::string one = run(req("wtrace_boot_summary", R"("max_addrs":1)"));
    EXPECT_TRUE(is_json(one)) << one;
    EXPECT_EQ(field(one, "distinct"), "1");
    EXPECT_EQ(field(one, "overflow"), "true");
    EXPECT_EQ(field(one, "writes"), "5");
    // Only the first of the five values is zero, so four writes are nonzero and the first of them
    // has sequence number 1. ORing all the values gives 0xFFFF, since 5 adds no new bit.
    EXPECT_EQ(field(one, "nonzero_writes"), "4");
    EXPECT_EQ(field(one, "first_nonzero_seq"), "1");
    EXPECT_EQ(field(one, "has_ff"), "true");
    EXPECT_EQ(field(one, "has_ffff"), "true");
    EXPECT_EQ(field(one, "or_new"), "\"0x0000FFFF\"");
    EXPECT_EQ(field(one, "transitions"), R"(["0x00000000","0x000000FF","0x0000FFFF","0x00000005"])");
    EXPECT_EQ(field(one, "transition_count"), "4");
    const std::string both = run(req("wtrace_boot_summary"));
    EXPECT_EQ(field(both, "distinct"), "2");
    EXPECT_EQ(field(both, "overflow"), "false");
    // The second address never wrote a nonzero value: no first_nonzero keys.
    EXPECT_EQ(joined(both).find("first_nonzero", joined(both).find("0x00097428")), std::string::npos);
    EXPECT_EQ(seqs(run(req("wtrace_boot_dump", R"("newest":1,"count":2)"))), (std::vector<uint64_t>{5, 4}));
    EXPECT_EQ(seqs(run(req("wtrace_boot_dump", R"("addr_lo":"97428")"))), (std::vector<uint64_t>{5}));

    // Once full, the trace keeps its records and its total keeps counting.
    s_wtrace_boot_count = PSX_WTRACE_BOOT_SIZE;
    s_wtrace_boot_total = PSX_WTRACE_BOOT_SIZE;
    debug_server_trace_write_check(0x97420, 0, 9, 4);
    EXPECT_EQ(s_wtrace_boot_count, PSX_WTRACE_BOOT_SIZE);
    EXPECT_EQ(s_wtrace_boot_total, PSX_WTRACE_BOOT_SIZE + 1ull);
    EXPECT_EQ(field(run(req("wtrace_boot_stats")), "full"), "true");
}

TEST_F(TraceCommands, FocusedCallListing) {
    for (uint64_t k = 0; k < 8; k++) {
        CallFocusEntry& e = s_call_focus[k];
        e = CallFocusEntry{};
        e.seq = k;
        // Even records get 0x80020000 and odd ones 0x80020100, and the frame equals the sequence
        // number, so each filter selects a known set.
        e.func_addr = 0x80020000u + (uint32_t)(k % 2) * 0x100;
        e.frame = (uint32_t)k;
    }
    s_call_focus_seq = 8;
    struct Row {
        std::string args;
        std::vector<uint64_t> seqs;
    };
    // Upper bounds are exclusive in this command, for functions, frames and sequence numbers
    // alike. The frame bound thus differs from that of the ranged write trace, where frame_hi is
    // included.
    const std::vector<Row> rows = {
        {R"("func":"80020100","func_lo":"0","func_hi":"1")", {1, 3, 5, 7}},  // func overrides the range
        {R"("func_lo":"80020000","func_hi":"80020100")", {0, 2, 4, 6}},
        {R"("frame_lo":"2","frame_hi":"4")", {2, 3}},  // frame_hi exclusive
        {R"("seq_lo":"5","seq_hi":"7","newest":1)", {6, 5}},
        {R"("seq_lo":"6","count":0)", {6}},
    };
    for (const Row& r : rows) {
        const std::string rep = run(req("call_focus_dump", r.args));
        EXPECT_TRUE(is_json(rep)) << rep;
        EXPECT_EQ(seqs(rep), r.seqs) << r.args;
    }
    // A start beyond the end is lowered to the total, 8, while the end of 1 stays as given. The
    // crossed bounds give an empty listing and not an error.
    const std::string rep = run(req("call_focus_dump", R"("seq_lo":"100","seq_hi":"1")"));
    EXPECT_EQ(field(rep, "seq_lo"), "8");
    EXPECT_EQ(field(rep, "seq_hi"), "1");
    EXPECT_EQ(field(rep, "emitted"), "0");
    EXPECT_NE(run(req("call_focus_dump", R"("count":1)")).find(R"("obj38":0,"obj3c":"0x00000000","obj40":"0x00000000","obj44":0)"),
              std::string::npos);
    check({{req("call_focus_reset"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(field(run(req("call_focus_stats")), "total"), "0");
}

// The capacity is passed in because the register and GP1 rings have their own sizes. The width of
// these records is in bits, so 32 here means what 4 means in the write traces.
void put_mmio(MmioTraceEntry* ring, uint64_t cap, uint64_t k, uint32_t addr, uint32_t frame) {
    MmioTraceEntry& e = ring[k % cap];
    e = MmioTraceEntry{};
    e.seq = k;
    e.addr = addr;
    e.val = (uint32_t)k;
    e.frame = frame;
    e.width = 32;
}

TEST_F(TraceCommands, RegisterTraceListings) {
    for (uint64_t k = 0; k < 6; k++) {
        put_mmio(s_mmio_trace, PSX_MMIO_TRACE_SIZE, k, k % 2 ? 0x1F801814 : 0x1F801810, (uint32_t)k);
        // The first three records get frames near the top of the signed 32-bit range and the rest
        // get small ones. A listing without bounds must still show the large frames, while an
        // upper bound of 10 leaves records 3 to 5.
        put_mmio(s_gp1_trace, PSX_GP1_TRACE_SIZE, k, 0x1F801814, k < 3 ? 0x7FFFFFF0u + (uint32_t)k : (uint32_t)k);
    }
    s_mmio_trace_seq = s_gp1_trace_seq = 6;
    struct Row {
        const char* cmd;
        std::string args;
        std::vector<uint64_t> seqs;
    };
    const std::vector<Row> rows = {
        {"mmio_dump", R"("addr":"1F801814")", {1, 3, 5}},
        {"mmio_dump", R"("frame_lo":2,"frame_hi":3,"newest":1)", {3, 2}},
        {"mmio_dump", R"("count":-4)", {0}},
        {"gp1_dump", "", {0, 1, 2, 3, 4, 5}},  // every frame without bounds
        {"gp1_dump", R"("frame_hi":10)", {3, 4, 5}},
        {"rtrace_dump", "", {}},
    };
    for (const Row& r : rows) {
        const std::string rep = run(req(r.cmd, r.args));
        EXPECT_TRUE(is_json(rep)) << rep;
        EXPECT_EQ(seqs(rep), r.seqs) << r.cmd << " " << r.args;
        // Complete listings leave the truncated key out altogether, so its mere presence tells a
        // client that records are missing.
        EXPECT_EQ(rep.find("truncated"), std::string::npos);
    }
    // Record 0 has frame 0x7FFFFFF0, which prints as 2147483632. The other fields are zero, so
    // this one string fixes the whole layout of a GP1 record.
    EXPECT_NE(run(req("gp1_dump", R"("count":1)")).find(
                  R"({"seq":0,"val":"0x00000000","func":"0x00000000","pc":"0x00000000","cpu_pc":"0x00000000","ra":"0x00000000","sp":"0x00000000","a0":"0x00000000","a1":"0x00000000","sr":"0x00000000","epc":"0x00000000","frame":2147483632})"),
              std::string::npos);
    check({{req("mmio_clear"), R"({"id":1,"ok":true})"}, {req("rtrace_clear"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(s_mmio_trace_seq, 0u);
    // After a clear the hook writes from slot 0 again.
    debug_server_trace_mmio_write(0x1F801810, 0xAB, 32);
    // Slot 0 is used again and the listing then starts at sequence number 0, so the clear must
    // also restart the position the hook writes to.
    EXPECT_EQ(s_mmio_trace[0].val, 0xABu);
    EXPECT_EQ(seqs(run(req("mmio_dump"))), (std::vector<uint64_t>{0}));
}

TEST_F(TraceCommands, FullRegisterTraceStopsAtTheReplyLimit) {
    // A full ring of the longest records passes 64 MiB: the listing ends at
    // the last whole record that fits and says so.
    const uint64_t total = PSX_MMIO_TRACE_SIZE + 7;
    for (uint64_t k = 7; k < total; k++) {
        MmioTraceEntry& e = s_mmio_trace[k % PSX_MMIO_TRACE_SIZE];
        // All bits are set first so that unsigned decimal fields print at their full width. The
        // sequence number and frame follow because the fill would overwrite them; the frame still
        // has ten digits.
        std::memset(&e, 0xFF, sizeof e);
        e.seq = k;
        e.frame = 4000000000u;
    }
    s_mmio_trace_seq = total;
    const std::string rep = run(req("mmio_dump", R"("count":262144)"));
    ASSERT_LE(rep.size(), (size_t)PSX_DEBUG_REPLY_MAX);
    // The lower bound matters as much as the upper one: the listing has to use nearly all the
    // space, so giving up early would fail too.
    ASSERT_GT(rep.size(), (size_t)PSX_DEBUG_REPLY_MAX - 4096);
    const std::string tail = rep.substr(rep.size() - 60);
    EXPECT_NE(tail.find("\"truncated\":true}\n"), std::string::npos) << tail;
    const size_t e = rep.rfind("\"emitted\":");
    // The key with its quotes and colon is ten characters long, so the number starts at e + 10.
    // The search runs from the end because "emitted" follows the entries.
    const uint64_t emitted = std::stoull(rep.substr(e + 10));
    EXPECT_LT(emitted, (uint64_t)PSX_MMIO_TRACE_SIZE);
    EXPECT_GT(emitted, 100000u);
    // Every listed record is whole: the count of objects equals emitted, and
    // the last one listed is seq 7 + emitted - 1.
    size_t objs = 0;
    // The objects are counted in the text itself, so the check does not depend on the number the
    // reply gives for them.
    for (size_t p = rep.find("{\"seq\":"); p != std::string::npos; p = rep.find("{\"seq\":", p + 1)) objs++;
    EXPECT_EQ(objs, emitted);
    EXPECT_NE(rep.find("{\"seq\":" + std::to_string(7 + emitted - 1) + ","), std::string::npos);
    // The last byte is the reply's newline, which is left out of the syntax check. A cut inside a
    // record or a missing bracket would fail here.
    EXPECT_TRUE(debug_request_well_formed(rep.data(), rep.size() - 1));
}

TEST_F(TraceCommands, AbsentTracesAnswerTheirOwnText) {
    struct Absent {
        // The address of the ring's global pointer, so that the test can take the ring away and
        // put the same one back.
        void** ring;
        const char* dump;
        const char* text;
        const char* reset;
    };
    const Absent rows[] = {
        {(void**)&s_wtrace, "wtrace_dump", "trace not initialized", "wtrace_clear"},
        {(void**)&s_wtrace_boot, "wtrace_boot_dump", "boot trace not initialized", "wtrace_boot_reset"},
        {(void**)&s_wtrace_boot, "wtrace_boot_summary", "boot trace not initialized", nullptr},
        {(void**)&s_wtrace_all, "wtrace_all_dump", "wtrace_all not initialized", "wtrace_all_reset"},
        {(void**)&s_wtrace_trans, "wtrace_trans_dump", "wtrace_trans not initialized", "wtrace_trans_reset"},
        {(void**)&s_call_focus, "call_focus_dump", "call_focus not initialized", "call_focus_reset"},
        {(void**)&s_mmio_trace, "mmio_dump", "mmio trace not initialized", "mmio_clear"},
        {(void**)&s_mmio_rtrace, "rtrace_dump", "rtrace not initialized", "rtrace_clear"},
        {(void**)&s_gp1_trace, "gp1_dump", "gp1 trace not initialized", nullptr},
    };
    for (const Absent& a : rows) {
        // The pointer is kept so that it can be restored after the checks. The checks are EXPECT
        // and not ASSERT for the same reason: a mismatch must not leave the ring missing for the
        // tests that follow.
        void* keep = *a.ring;
        *a.ring = nullptr;
        EXPECT_EQ(run(req(a.dump)), std::string(R"({"id":1,"ok":false,"error":")") + a.text + "\"}\n");
        if (a.reset) {
            // A reset with no ring to clear still succeeds, unlike the dump, so a client need not
            // find out first whether the trace exists.
            EXPECT_EQ(run(req(a.reset)), "{\"id\":1,\"ok\":true}\n") << a.reset;
        }
        *a.ring = keep;
    }
}

// With their rings present, the call-focus and kernel-event listings say on
// the request that armed their records that they were not armed until then.
TEST_F(TraceCommands, RingListingsSayWhenTheirRequestArmedThem) {
    for (const char* cmd : {"call_focus_dump", "evcb_walk_dump"}) {
        // Disarms the records so that the next request has to arm them itself. That request
        // reports "armed":false, and the same request repeated no longer carries the key.
        debug_server_records_arm(0);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The part of the reply after the total differs between the two commands.
        EXPECT_EQ(run(req(cmd)).rfind(R"({"id":1,"ok":true,"armed":false,"total":0,)", 0), 0u) << cmd;
        EXPECT_EQ(debug_server_records_armed(), 1) << cmd;
        EXPECT_EQ(run(req(cmd)).rfind(R"({"id":1,"ok":true,"total":0,)", 0), 0u) << cmd;
    }
}

// ---- cycle watch and PC probes through the block hook ----

TEST_F(TraceCommands, CycleWatchThroughTheBlockHook) {
    check({{req("cyc_watch", R"("pc":"80012000","n":1)"),
            R"({"id":1,"ok":true,"anchor":"0x80012000","anchor_phys":"0x00012000","end":"0x00000000","end_phys":"0x00000000","region":0,"max_hits":1})"}});
    // The hook is given physical addresses, so 0x12000 matches the anchor that was entered as
    // 0x80012000.
    debug_server_cyc_observe(0x12000);
    debug_server_cyc_observe(0x12000);  // after the maximum: nothing more
    const std::string d = run(req("cyc_watch_dump"));
    EXPECT_TRUE(is_json(d)) << d;
    // Reaching max_hits disarms the watch by itself, which is why the second arrival above left
    // the hit count at 1.
    EXPECT_EQ(field(d, "armed"), "0");
    EXPECT_EQ(field(d, "hits"), "1");
    // A plain watch stores the absolute cycle count at arrival. It can be compared with the
    // current count because nothing has advanced the clock since.
    EXPECT_EQ(joined(d).substr(joined(d).find("\"entries\"")),
              "\"entries\":[{\"hit_index\":0,\"pc\":\"0x80012000\",\"cycles\":" + std::to_string(psx_get_cycle_count()) +
                  "}]}");
    // Without pc the old settings stay.
    check({{req("cyc_watch", R"("n":5)"), R"({"id":1,"ok":false,"error":"cyc_watch requires pc"})"}});
    EXPECT_EQ(field(run(req("cyc_watch_dump")), "max_hits"), "1");

    // A region: an end arrival outside a region records nothing; the
    // interpreter's block entries count as block leaders.
    run(req("cyc_watch", R"("pc":"80012000","end":"80012100","n":2)"));
    debug_server_cyc_observe(0x12100);
    // The end address was reached before the anchor, so no region was open and there is no length
    // to record.
    EXPECT_EQ(s_cyc_watch_hits, 0u);
    // Opens the region through the interpreter's path, which passes the virtual address. The cycle
    // count is read straight afterwards as the region's start.
    debug_server_dirty_break_maybe_pause(0x80012000, &cpu);
    const uint64_t opened = psx_get_cycle_count();
    psx_advance_cycles(40);
    // The length is measured and not assumed to be 40, so the test does not depend on how an
    // advance is rounded or split.
    const uint64_t len = psx_get_cycle_count() - opened;
    ASSERT_GT(len, 0u);
    debug_server_cyc_observe(0x12100);
    const std::string r = run(req("cyc_watch_dump"));
    EXPECT_EQ(field(r, "region"), "1");
    // One of two hits is used, so the watch stays armed. In region mode the entry holds the cycles
    // between anchor and end, and its pc is the end address.
    EXPECT_EQ(field(r, "armed"), "1");
    EXPECT_EQ(field(r, "cycles"), std::to_string(len));
    EXPECT_EQ(field(r, "pc"), "\"0x80012100\"");
    check({{req("cyc_watch_clear"), R"({"id":1,"ok":true})"}});
    // Clearing wipes the addresses, the mode and the hits but keeps max_hits at the last
    // configured 2.
    EXPECT_EQ(run(req("cyc_watch_dump")), "{\"id\":1,\"ok\":true,\"anchor\":\"0x00000000\",\"anchor_phys\":\"0x00000000\","
                                          "\"end\":\"0x00000000\",\"end_phys\":\"0x00000000\",\"region\":0,\"armed\":0,"
                                          "\"max_hits\":2,\"hits\":0,\"entries\":[\n]}\n");
}

TEST_F(TraceCommands, PcProbeArming) {
    std::string pcs;
    // Twenty addresses are offered and the table takes 16. The surplus is dropped without an
    // error, so a caller must compare n_pcs with what it sent.
    for (int i = 1; i <= 20; i++) {
        if (i > 1) pcs += ",";
        pcs += std::to_string(0x80030000u + (unsigned)i * 4);
    }
    struct Row {
        std::string args;
        std::string reply;
    };
    // The sample maximum is 32 when not given and is capped at 64, so a request for 100 becomes
    // 64. Addresses that are 0 once the segment bits are gone do not count, which leaves the last
    // request with nothing to arm.
    check({
        {req("pc_probe_arm", "\"pcs\":\"" + pcs + "\""), R"({"id":1,"ok":true,"armed":1,"n_pcs":16,"sample_max":32,"qov_intro":0})"},
        // Preset 3 with one of its addresses repeated lists it once.
        {req("pc_probe_arm", R"("qov_intro":3,"pcs":"0x8006A52C 0x80000004","n":100)"),
         R"({"id":1,"ok":true,"armed":1,"n_pcs":9,"sample_max":64,"qov_intro":3})"},
        {req("pc_probe_arm", R"("qov_intro":7)"), R"({"id":1,"ok":true,"armed":1,"n_pcs":9,"sample_max":32,"qov_intro":7})"},
        // Nothing to list: the error comes after the tables were emptied.
        {req("pc_probe_arm", R"("qov_intro":0,"pcs":"0x80000000,0xA0000000")"),
         R"({"id":1,"ok":false,"error":"pc_probe_arm needs pcs=... and/or qov_intro=1..5"})"},
    });
    // The failed request has already discarded the nine addresses armed before it. After this
    // error the old probes are gone and must be armed again.
    EXPECT_EQ(s_pc_probe_armed, 0);
    EXPECT_EQ(s_pc_probe_n, 0);
    run(req("pc_probe_arm", R"("pcs":"0x80031000","n":1)"));
    // The probe reads register 8, t0, through this pointer, so the CPU has to be bound before the
    // hook runs.
    debug_cpu_ptr = &cpu;
    cpu.gpr[8] = 0;
    debug_server_cyc_observe(0x31000);
    cpu.gpr[8] = 7;
    debug_server_cyc_observe(0x31000);
    const std::string d = run(req("pc_probe_dump"));
    EXPECT_TRUE(is_json(d)) << d;
    EXPECT_EQ(field(d, "count"), "2");
    EXPECT_EQ(field(d, "t0_zero"), "1");
    EXPECT_EQ(field(d, "t0_nonzero"), "1");
    EXPECT_EQ(field(d, "samples_n"), "1");  // the sample maximum is 1
    // The last value still follows the second arrival, although the sample store was already full
    // after the first.
    EXPECT_EQ(field(d, "last_t0"), "\"0x00000007\"");
    check({{req("pc_probe_clear"), R"({"id":1,"ok":true})"}});
    // The clear removes the addresses and samples but leaves sample_max at 1, as last configured.
    EXPECT_EQ(joined(run(req("pc_probe_dump"))),
              R"({"id":1,"ok":true,"armed":0,"n_pcs":0,"sample_max":1,"samples_n":0,"slots":[],"samples":[]})");
}

// ---- freeze check and the small rings ----

TEST_F(TraceCommands, FreezeCheckKeysAndHistogram) {
    // The complete top-level keys in reply order. A field added to, removed from or moved within
    // the freeze check has to be changed here too.
    static const char* const kKeys[] = {
        "id", "ok", "current_func", "last_store_pc", "total_checks", "dispatch_count", "in_exception",
        "post_exception_cooldown", "exception_entries", "exception_reentry_blocks", "sio_irq_pending",
        "sio_irq_countdown", "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "async_rfe_resume_pc",
        "dirty_safe_resume_pc", "async_rfe_set", "async_rfe_fire", "reach_dirty", "reach_traps", "reach_async",
        "dirty_ram_blocks", "dirty_ram_insns", "dirty_ram_aborts", "dirty_ram_guard_yields", "slice_fired",
        "slice_irq_taken", "slice_block", "slice_first_pc", "slice_first_insn", "slice_committed", "slice_istat",
        "slice_imask", "slice_sr", "slice_entry_deliverable", "fn_entry_total", "sio_irq_total", "sio_byte_seq",
        "mc_max_state", "mc_aborts", "mc_read_done", "tx_writes", "psx_cycle_count", "frame_count", "paused",
        "step_count", "run_to", "client_connected", "window", "recent_func_min", "recent_func_max", "recent_total",
        "pczero_count", "pczero_addr", "pczero_ra", "pczero_in_exc", "pczero_async_rfe", "pczero_dirty_safe",
        "nestgate_depth", "nestgate_rfepend", "nestgate_escreason", "nestgate_iec", "hist"};
    // This runs before any function is recorded. An empty histogram adds no keys of its own, so
    // the scan below finds only the top-level ones.
    const std::string empty = run(req("freeze_check"));
    ASSERT_TRUE(is_json(empty)) << empty;
    std::vector<std::string> keys;
    const std::regex key_re("[{,]\"([a-z0-9_]+)\":");
    const std::string top = joined(empty);
    for (auto it = std::sregex_iterator(top.begin(), top.end(), key_re); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    EXPECT_EQ(keys, std::vector<std::string>(std::begin(kKeys), std::end(kKeys)));
    EXPECT_EQ(field(empty, "hist"), "[]");
    EXPECT_EQ(field(empty, "recent_total"), "0");
    EXPECT_EQ(field(empty, "window"), "256");

    // Functions entered, oldest first: A x3, B x2, 15 distinct ones, C, A.
    // 0x1000..0x100D fill the 16 places; every later newcomer takes the
    // first place whose count is 1 (the one 0x1000 held), so C ends there.
    std::vector<uint32_t> f = {0x100, 0x100, 0x100, 0x200, 0x200};
    // The first 14 of these fill the places left by A and B. The fifteenth, 0x100E, takes over the
    // place of 0x1000, and 0x2000 then takes it from 0x100E.
    for (uint32_t i = 0; i < 15; i++) f.push_back(0x1000 + i);
    f.push_back(0x2000);
    f.push_back(0x100);
    for (size_t k = 0; k < f.size(); k++) {
        FnEntryEntry& e = s_fn_entry[k];
        e = FnEntryEntry{};
        e.seq = k;
        e.func_addr = f[k];
    }
    s_fn_entry_seq = f.size();
    // The requested window is cut to 65,536. All 22 recorded entries fit in it, so the total
    // equals the size of the list.
    const std::string h = run(req("freeze_check", R"("window":100000)"));
    EXPECT_EQ(field(h, "window"), "65536");
    EXPECT_EQ(field(h, "recent_total"), std::to_string(f.size()));
    EXPECT_EQ(field(h, "recent_func_min"), "\"0x00000100\"");
    EXPECT_EQ(field(h, "recent_func_max"), "\"0x00002000\"");
    std::string want = R"([{"func":"0x00000100","count":4},{"func":"0x00000200","count":2},{"func":"0x00002000","count":1})";
    // The loop runs from 0x1001 to 0x100D. Both 0x1000 and 0x100E lost their place and must not
    // appear, although each was entered once.
    for (uint32_t i = 1; i < 14; i++) {
        char one[48];
        std::snprintf(one, sizeof one, ",{\"func\":\"0x%08X\",\"count\":1}", 0x1000 + i);
        want += one;
    }
    EXPECT_EQ(field(h, "hist"), want + "]");
    // A window of 2 looks at the newest two entries only, so the total follows the window and not
    // the number of records held.
    EXPECT_EQ(field(run(req("freeze_check", R"("window":2)")), "recent_total"), "2");
}

// The freeze check reads the precise-slice counters the interpreter keeps:
// each case runs real code through the slice entry (as a native overlay
// library calls it) and the reply carries that slice's values.
TEST_F(TraceCommands, FreezeCheckReportsTheLastPreciseSlice) {
    using namespace mips;
    constexpr uint32_t kBlock = 0x80120000, kRet = 0x80124000, kOdd = 0x80121000;
    // Writes instruction words into guest RAM one after another, with the address masked to an
    // offset within 2 MiB. It bypasses the guest bus, so placing the code makes no guest access.
    auto put = [](uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
            addr += 4;
        }
    };
    // The fourth instruction sits in the jump's delay slot and still runs. The slice therefore
    // commits four instructions and leaves at the address in ra.
    put(kBlock, {addiu(v0, zero, 3), addiu(v1, zero, 4), jr(ra), addiu(a0, zero, 5)});
    put(kOdd, {addiu(v0, zero, 1), 0x49000000u});  // BC2F, which this runtime does not run
    struct Case {
        const char* what;
        uint32_t block, sr, i_mask, reason, committed, exit_pc, first_insn;
    } const cases[] = {
        {"a block that ends in its jump", kBlock, 0x400, 0x1, 1, 4, kRet, addiu(v0, zero, 3)},
        {"an unsupported word stops it", kOdd, 0x0, 0x8, 2, 1, kOdd + 4, addiu(v0, zero, 1)},
    };
    // The slice path is switched on for this test only. The counters belong to the whole process
    // and may already be above zero, so the checks use the values read here as a base.
    g_psx_precise_slice = 1;
    const uint64_t fired = g_slice_fired, taken = g_slice_irq_taken, deliverable = g_slice_entry_deliverable;
    uint64_t n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.gpr[ra] = kRet;
        // In the first case a pending interrupt is also unmasked, yet the status register's enable
        // bit is clear. In the second the mask does not match the pending bit either. Both must
        // leave the deliverable and taken counts at their base.
        cpu.cop0[PSX_COP0_SR] = c.sr;  // interrupts off: nothing is deliverable
        g_i_mask = c.i_mask;
        g_i_stat = 0x1;
        ASSERT_EQ(psx_slice_block_impl(&cpu, c.block, 8, 1), 1);
        n++;
        EXPECT_EQ(g_slice_fired, fired + n);
        const std::string r = run(req("freeze_check"));
        ASSERT_TRUE(is_json(r)) << r;
        EXPECT_EQ(field(r, "slice_fired"), std::to_string(fired + n));
        char want[16];
        // Formats a value as the reply prints it, quotes included. That needs 13 bytes with the
        // terminator, and the result is copied out because each call reuses the buffer.
        auto h8 = [&](uint32_t v) {
            std::snprintf(want, sizeof want, "\"0x%08X\"", v);
            return std::string(want);
        };
        EXPECT_EQ(field(r, "slice_block"), h8(c.block));
        EXPECT_EQ(field(r, "slice_first_pc"), h8(c.block));
        EXPECT_EQ(field(r, "slice_first_insn"), h8(c.first_insn));
        EXPECT_EQ(field(r, "slice_committed"), h8(c.committed));
        EXPECT_EQ(field(r, "slice_istat"), h8(0x1));
        EXPECT_EQ(field(r, "slice_imask"), h8(c.i_mask));
        EXPECT_EQ(field(r, "slice_sr"), h8(c.sr));
        EXPECT_EQ(field(r, "slice_entry_deliverable"), std::to_string(deliverable));
        EXPECT_EQ(field(r, "slice_irq_taken"), std::to_string(taken));
        EXPECT_EQ(field(r, "async_rfe_set"), "0");
        EXPECT_EQ(g_slice_exit_reason, c.reason);
        // The unsupported word is not counted as run, and the exit address is that word itself
        // (kOdd + 4), so execution can be taken up there by other means.
        EXPECT_EQ(g_slice_exit_pc, c.exit_pc);
    }
    // These are globals outside the state the test changed through commands, so they are put back
    // by hand.
    g_psx_precise_slice = 0;
    g_i_mask = g_i_stat = 0;
}

TEST_F(TraceCommands, SmallRingTails) {
    // Forty records go into each ring at their number modulo its size, so the loop also holds for
    // a ring with fewer slots.
    for (uint64_t k = 0; k < 40; k++) {
        g_d44_ring[k % PSX_D44_RING_SIZE] = D44Entry{k, 1, 0, 0x80010000, 0, -1, 0, 0, (uint32_t)k};
        g_spdom_ring[k % PSX_SPDOM_RING_SIZE] = SpDomainEntry{k, k * 10, 0, 0, 0, 0, 0, 0};
        g_disp_tail[k % PSX_DISP_TAIL_SIZE] = DispTailEntry{k * 3, 0x80010000, 0, 0, 0};
        IrqCtxEntry& e = g_irqctx_ring[k % PSX_IRQCTX_RING_SIZE];
        e = IrqCtxEntry{};
        e.seq = k;
        e.frame = (uint32_t)k;
    }
    g_d44_seq = g_spdom_seq = g_disp_tail_seq = g_irqctx_seq = 40;
    struct Row {
        std::string request;
        std::vector<uint64_t> seqs;
    };
    std::vector<uint64_t> last32;
    // The default count is 32, so with a total of 40 the tail covers numbers 8 to 39.
    for (uint64_t k = 8; k < 40; k++) last32.push_back(k);
    // In the irqctx ring the count is applied before the frame filter. The newest five records are
    // 35 to 39, and frame_hi 36 then leaves only two, although older records would match as well.
    const std::vector<Row> rows = {
        {req("d44_ring"), last32},
        {req("sp_ring", R"("count":3)"), {37, 38, 39}},
        {req("disp_ring", R"("count":0)"), {39}},  // counts below 1 list one
        {req("irqctx_ring", R"("count":5,"frame_lo":37)"), {37, 38, 39}},
        {req("irqctx_ring", R"("count":5,"frame_hi":36)"), {35, 36}},
    };
    for (const Row& r : rows) {
        const std::string rep = run(r.request);
        EXPECT_TRUE(is_json(rep)) << rep;
        EXPECT_EQ(seqs(rep), r.seqs) << r.request;
    }
    EXPECT_EQ(field(run(req("irqctx_ring", R"("count":5,"frame_hi":36)")), "emitted"), "2");
    EXPECT_EQ(field(run(req("d44_ring")), "dma_ch"), "-1");
    // Dispatch records are stored without a number, so the listing works out 39 from the total.
    // The stored cycle is 39 * 3 = 117.
    EXPECT_EQ(run(req("disp_ring", R"("count":1)")),
              "{\"id\":1,\"ok\":true,\"total\":40,\"entries\":[{\"seq\":39,\"cycle\":117,\"target\":\"0x80010000\","
              "\"ra\":\"0x00000000\",\"sp\":\"0x00000000\"}]}\n");
}

TEST_F(TraceCommands, MdecTraceAndMovieState) {
    // The ring keeps 4,096 events, so after 5,000 the oldest one held is 5000 - 4096 = 904.
    for (int i = 0; i < 5000; i++) mdec_debug_dma_in_start(0x80100000, (uint32_t)i);
    const std::string old = run(req("mdec_trace", R"("seq_lo":"0","count":2)"));
    EXPECT_TRUE(is_json(old)) << old;
    EXPECT_EQ(field(old, "oldest"), "904");
    EXPECT_EQ(field(old, "seq_lo"), "904");  // too old: starts at the oldest held
    EXPECT_EQ(seqs(old), (std::vector<uint64_t>{904, 905}));
    EXPECT_EQ(field(old, "kind"), "\"dma_in_start\"");
    const std::string dflt = run(req("mdec_trace", R"("seq_hi":"99999")"));
    // An end beyond the total is lowered to 5000, and without a start the listing covers the last
    // 256 events, hence 4744.
    EXPECT_EQ(field(dflt, "seq_lo"), "4744");
    EXPECT_EQ(field(dflt, "seq_hi"), "5000");
    EXPECT_EQ(field(dflt, "emitted"), "256");
    // The total counts events ever recorded and not those still held, so it exceeds the ring's
    // capacity.
    EXPECT_EQ(field(run(req("mdec_state")), "trace_total"), "5000");
    check({{req("mdec_trace_clear"), R"({"id":1,"ok":true})"}});
    EXPECT_EQ(run(req("mdec_trace")),
              "{\"id\":1,\"ok\":true,\"total\":0,\"oldest\":0,\"seq_lo\":0,\"seq_hi\":0,\"entries\":[],\"emitted\":0}\n");

    // The path holds backslashes, quotes and a newline, which would each break the JSON if copied
    // unchanged.
    g_fmv_path = "C:\\games\\\"qov\"\n.toml";
    const std::string s = run(req("fmv_state"));
    EXPECT_TRUE(is_json(s)) << s;
    EXPECT_NE(s.find(R"("config_path":"C:\\games\\\"qov\"\u000A.toml","auto_skip_fmv")"), std::string::npos) << s;
    EXPECT_EQ(field(s, "auto_skip_fmv"), "1");
    EXPECT_EQ(field(s, "fmv_skip_total_table"), "\"0x80012340\"");
    // Two quotes, the 0x prefix and four digits make eight characters. The length is tested
    // because the value itself depends on the pad.
    EXPECT_EQ(field(s, "pad1").size(), 8u);  // "0xFFFF": four digits
}

// An escape is written whole or not at all, since half of one would make the reply invalid. The
// capacity includes the terminator: with 5 bytes, "abc" leaves one free byte, too few for an
// escaped quote.
TEST(FmvPathEscape, CutsAtTheLimitBeforeAnEscapeThatDoesNotFit) {
    struct Row {
        std::string path;
        size_t cap;
        std::string out;
    };
    // The last row shows a second limit that does not depend on the buffer: 2,000 plain characters
    // stop at 1,023 even with 4,096 bytes available.
    const Row rows[] = {
        {"a\"b", 64, "a\\\"b"},
        {"\x01\x1f", 64, "\\u0001\\u001F"},
        {"abc\"", 5, "abc"},          // the escape needs two of the one left
        {"ab\x02", 8, "ab"},          // six bytes do not fit in five
        {std::string(2000, 'x'), 4096, std::string(1023, 'x')},
    };
    for (const Row& r : rows) {
        // The buffer has exactly the stated capacity, and the result is read back as a C string,
        // so the terminator has to fit inside it in the cut cases too.
        std::vector<char> out(r.cap);
        fmv_path_escape(out.data(), r.cap, r.path.c_str());
        EXPECT_EQ(std::string(out.data()), r.out) << r.path.substr(0, 16);
    }
}

}  // namespace
