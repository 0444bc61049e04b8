// Port diagnostics, the card hand-off trace, the starvation watchdog, the
// latency ring and the card recorders. The title's hand-off fix is tested in
// tests/title; this binary runs the port without it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "sio_fixture.h"

namespace {
// Drives the port with short pad and card exchanges, bus writes and hand-set clocks, then reads
// the diagnostic recorders back and checks what they logged. Several recorders keep a running
// total, so a test notes the total, causes its traffic and looks at the difference. Diag attaches
// a pad and a card before each test. The watchdog tests run in child processes, because the
// watchdog ends the process it runs in; the parent judges the exit code and the files left behind.
std::vector<SioCardHandoffEntry> handoffs_since(int count_before) {
    int idx = 0, count = 0;
    const SioCardHandoffEntry* ring = sio_get_card_handoff(&idx, &count);
    std::vector<SioCardHandoffEntry> out;
    // Entry n sits at n modulo the capacity, as the count keeps rising after the ring wraps. This
    // holds while at most SIO_HANDOFF_CAP entries were added since count_before; beyond that the
    // oldest ones are overwritten.
    for (int n = count_before; n < count; n++) out.push_back(ring[n % SIO_HANDOFF_CAP]);
    return out;
}
int handoff_count() {
    int count = 0;
    sio_get_card_handoff(nullptr, &count);
    return count;
}

class Diag : public SioPort {
protected:
    void SetUp() override {
        SioPort::SetUp();
        g_i_mask = 0x80;
        sio_connect_pad(0);
        bind_card1();
    }
    // Arms the hand-off trace (a 0x81 written while selected).
    void arm() {
        xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0});
        // A failed ASSERT returns from arm() alone, so the calling test would still run on.
        ASSERT_EQ(sio_card_handoff_armed(), 1);
    }
    // A guest attempt to clear I_MASK bit 7 through the bus: 1 when it held.
    static int clear_attempt_held() {
        // Bit 7 is set first so that the second write is a real 1 to 0 change. Both go through the
        // bus, because assigning g_i_mask would bypass the write path under test.
        psx_write_word(0xBF801074u, 0x80);
        psx_write_word(0xBF801074u, 0x00);
        return (g_i_mask & 0x80u) ? 1 : 0;
    }
};
}  // namespace

TEST_F(Diag, ReadCutAfterThreeBytesIsTracedAndHoldsTheCardThreadOff) {
    const int before = handoff_count();
    ctrl(0x1003);
    xchg({0x81, 0x52, 0x00});
    // With I_STAT cleared here, a bit 7 seen afterwards could come only from the deselect.
    g_i_stat = 0;
    ctrl(0);
    EXPECT_EQ(g_i_stat & 0x80u, 0u) << "no edge without the title's fix";
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    std::vector<SioCardHandoffEntry> log = handoffs_since(before);
    int torn = 0;
    for (const SioCardHandoffEntry& e : log) {
        torn += e.kind == 1;
        EXPECT_TRUE(e.kind != 6 && e.kind != 9 && e.kind != 10) << (int)e.kind;
        EXPECT_EQ(e.a6c10, 0u) << "no title words without the title's fix";
    }
    EXPECT_EQ(torn, 1) << "torn read logged";
    const SioTxnEntry* txns = nullptr;
    int idx = 0;
    sio_get_card_txns(&txns, &idx, nullptr);
    // idx is the next slot to write, so the newest entry is one behind it. Adding the capacity
    // first keeps the index from becoming -1 when idx is 0.
    const SioTxnEntry& t = txns[(idx + SIO_TXN_CAP - 1) % SIO_TXN_CAP];
    EXPECT_EQ(t.end_reason, 6);
    EXPECT_EQ(t.byte_count, 3);
    EXPECT_EQ(sio_should_defer_thread_switch(), 1) << "thread-switch guard raised";
    // The guard is measured on psx_cycle_count, so moving the counter is enough to outlast it.
    psx_cycle_count += 2 * SIO_CARD_THREAD_GUARD_CYCLES;
    EXPECT_EQ(sio_should_defer_thread_switch(), 0) << "the guard lasts two vertical blanks";
}

TEST_F(Diag, MaskWritesAreTracedOnceArmedAndNeverHeldWithoutTheFix) {
    arm();
    // Assigned directly and before the count is taken, so the log begins with a 0 to 1 change of
    // bit 7 and holds just the two bus writes.
    g_i_mask = 0;
    const int armed_at = handoff_count();
    EXPECT_EQ(clear_attempt_held(), 0);
    std::vector<int> kinds;
    for (const SioCardHandoffEntry& e : handoffs_since(armed_at)) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<int>{2, 3})) << "bit 7 set, then cleared";
}

TEST_F(Diag, PresentationHoldEndsWhenCardBytesStopForTenFrames) {
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    ctrl(0x1003);
    xchg({0x81, 0x52, 0x00, 0x00, 0x00, 0x10});
    EXPECT_EQ(sio_card_protocol_active(), 1);
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    // Ten frames are 5,644,800 cycles: 33,868,800 a second / 60 is 564,480 a frame. One cycle less
    // still holds the picture, the next one lets it go.
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    xchg({0x00});
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "bytes moved again";
    // Dropping select ends the hold at once, without waiting out the ten frames.
    ctrl(0);
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

TEST_F(Diag, ByteTraceAndIrqRingFollowTheTraffic) {
    const uint32_t seq0 = sio_get_seq(), irq0 = sio_get_irq_ring(nullptr, nullptr);
    xchg({0x01, 0x42, 0x00, 0x00, 0x00});
    const SioTraceEntry* tr = nullptr;
    int widx = 0;
    EXPECT_EQ(sio_get_trace(&tr, &widx) - seq0, 5u);
    const SioTraceEntry& last = tr[(widx + SIO_TRACE_CAP - 1) % SIO_TRACE_CAP];
    EXPECT_EQ(last.tx, 0x00);
    EXPECT_EQ(last.rx, 0xFF);
    EXPECT_EQ(last.dev_post, DEV_PAD);
    const SioIrqEntry* irq = nullptr;
    int iidx = 0;
    // Five pad bytes give five trace entries but four interrupts, as the pad does not acknowledge
    // the last byte of a poll.
    EXPECT_EQ(sio_get_irq_ring(&irq, &iidx) - irq0, 4u);
    EXPECT_EQ(irq[(iidx + SIO_IRQ_CAP - 1) % SIO_IRQ_CAP].source, 2);
    uint64_t burst[10];
    // The fill proves that the call wrote the ten zeros and did not just leave the array alone.
    memset(burst, 0xAB, sizeof burst);
    sio_get_burst_stats(burst);
    for (uint64_t v : burst) EXPECT_EQ(v, 0u);
}

TEST_F(Diag, StarvationRingLookupAndDump) {
    starvation_reset_for_tests();
    // 16,395 records are eleven more than the ring's 16,384, so the first eleven are overwritten.
    // i % 17 yields kinds 0 to 16, whose two ends have no name, and the -5 returns in the dump as
    // shift_rem.
    for (int i = 0; i < 16385 + 10; i++)
        starvation_ring_record((uint8_t)(i % 17), 1, 2, 3, 4, 0, -5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    const uint64_t total = starvation_ring_total();
    StarvationEntry e;
    // Readable sequence numbers run from total - 16384 to total - 1, here 11 to 16,394. Number 10
    // is overwritten and 16,395 not yet written.
    EXPECT_EQ(starvation_ring_get(total - 16385, &e), 0);
    EXPECT_EQ(starvation_ring_get(total - 16384, &e), 1);
    EXPECT_EQ(starvation_ring_get(total, &e), 0);
    EXPECT_EQ(std::string(starvation_kind_name(0)), "?");
    EXPECT_EQ(std::string(starvation_kind_name(16)), "?");
    EXPECT_EQ(std::string(starvation_kind_name(13)), "SELECT_DEASSERT");
    const fs::path p = dir_ / "dump.jsonl";
    starvation_ring_dump(p.string().c_str());
    const std::vector<uint8_t> bytes = read_bytes(p);
    const std::string text(bytes.begin(), bytes.end());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(text.rfind("{\"meta\":{\"total\":16395,\"shown\":16384,", 0), 0u) << text.substr(0, 200);
    EXPECT_NE(text.find("\"net_arch\":\"off\",\"max_players\":0,\"player_count\":0}}\n"), std::string::npos);
    EXPECT_NE(text.find("\"kind\":\"?\""), std::string::npos);
    EXPECT_NE(text.find("\"shift_rem\":-5"), std::string::npos);
    // One meta line plus 16,384 entries.
    EXPECT_EQ((size_t)std::count(text.begin(), text.end(), '\n'), 16385u);
    starvation_ring_dump(p.string().c_str());  // once per run
    starvation_reset_for_tests();
}

namespace {
// A child that gives one heartbeat and then checks every millisecond for
// `ms` milliseconds, optionally pausing the checks once; with a pause it
// beats before every other check, so only the pause can look like
// starvation, however slowly the loop runs.
[[noreturn]] void watchdog_child(const char* timeout, int ms, int pause_ms, const fs::path& dir) {
    // The watchdog writes its dump into the working directory, so the child moves to the test's
    // own one. Code 9 keeps a failed chdir apart from 0, a run that lasted, and 2, the watchdog's
    // exit.
    if (chdir(dir.c_str()) != 0) std::_Exit(9);
    if (timeout) setenv("PSX_STARVATION_TIMEOUT_US", timeout, 1);
    else unsetenv("PSX_STARVATION_TIMEOUT_US");
    // The child inherits the environment values cached by its parent, so the cache must go after
    // the variable is changed.
    psx_env_reset_cache_for_tests();
    starvation_reset_for_tests();
    starvation_watchdog_heartbeat();
    for (int i = 0; i < ms; i++) {
        // At i == 10 the checks stop for pause_ms and resume without a heartbeat, so that check
        // finds the last beat older than the timeout. It has to take the gap for a stopped
        // process.
        if (pause_ms && i == 10) usleep((useconds_t)pause_ms * 1000);
        if (pause_ms && i != 10) starvation_watchdog_heartbeat();
        starvation_watchdog_check();
        usleep(1000);
    }
    std::_Exit(0);
}
}  // namespace

TEST_F(Diag, WatchdogEndsAStarvedRunWithItsDumpAndSavedCards) {
    uint8_t frame[128];
    memset(frame, 0x6D, sizeof frame);
    // The sector exists in memory alone at this point. The child inherits it and must write it to
    // the card file, where it starts at byte 300 * 128 = 38,400.
    memcard_write_sector(0, 300, frame);  // dirty, not yet flushed
    // The checks last at least two seconds against a timeout of 100,000 us, so the watchdog must
    // act long before the child would leave with 0.
    EXPECT_EXIT(watchdog_child("100000", 2000, 0, dir_), ::testing::ExitedWithCode(2),
                "starvation_watchdog: [0-9]+ us without heartbeat");
    const std::vector<uint8_t> dump = read_bytes(dir_ / "starvation_dump.jsonl");
    const std::string text(dump.begin(), dump.end());
    EXPECT_EQ(text.rfind("{\"meta\":{", 0), 0u) << text.substr(0, 100);
    EXPECT_EQ(read_bytes(card1())[300 * 128], 0x6D) << "cards flushed before the exit";
}

TEST_F(Diag, WatchdogOffUnlessArmedAndReArmedAfterTheChecksStop) {
    // Unset, it stays off through more than four seconds of checks without a
    // heartbeat (a loaded machine); empty, zero and not a number leave it off.
    EXPECT_EXIT(watchdog_child(nullptr, 4500, 0, dir_), ::testing::ExitedWithCode(0), "");
    for (const char* off : {"", "0", "4s"})
        EXPECT_EXIT(watchdog_child(off, 300, 0, dir_), ::testing::ExitedWithCode(0), "") << off;
    // A 300 ms stop of the checks (process stopped) is no starvation.
    EXPECT_EXIT(watchdog_child("100000", 60, 300, dir_), ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(fs::exists(dir_ / "starvation_dump.jsonl"));
}

namespace {
uint64_t s_fake_now;
uint64_t fake_clock() { return s_fake_now; }
}  // namespace

TEST_F(Diag, LatencyRingSummariesAndDump) {
    latency_ring_reset_for_tests(fake_clock, 1000000);  // ticks are microseconds
    s_fake_now = 100;
    latency_ring_mark(LAT_PACED);  // before any frame: nothing
    char buf[2048];
    latency_ring_summary_json(buf, sizeof buf, 0);
    // With no samples the statistics must still print as 0.0; a mean divided by n = 0 would not be
    // a valid JSON number.
    EXPECT_NE(std::string(buf).find("\"frames\":0,\"frame_period\":{\"mean_us\":0.0,\"min_us\":0.0,\"max_us\":0.0,"
                                    "\"p50_us\":0.0,\"p95_us\":0.0,\"n\":0}"),
              std::string::npos)
        << buf;
    // The frame starts at 100 and is marked paced at 350, which gives the 250 us below.
    latency_ring_frame_begin();
    s_fake_now = 350;
    latency_ring_mark(LAT_PACED);
    latency_ring_mark(LAT_INPUT);  // ignored
    latency_ring_summary_json(buf, sizeof buf, 0);
    EXPECT_NE(std::string(buf).find("\"input_to_paced\":{\"mean_us\":250.0,\"min_us\":250.0,\"max_us\":250.0,"
                                    "\"p50_us\":250.0,\"p95_us\":250.0,\"n\":1}"),
              std::string::npos)
        << buf;
    // Frames 0 to 5,999 have begun after this loop. A dump of 5,000 would start at frame 1,000,
    // but the ring reaches back only to 6,000 - 4,096 = 1,904.
    for (int f = 1; f < 6000; f++) {
        s_fake_now = 100 + (uint64_t)f * 16667;
        latency_ring_frame_begin();
    }
    static char big[1 << 20];
    const int n = latency_ring_dump_json(big, sizeof big, 5000);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(big).rfind("[{\"f\":1904,\"input\":0.0,", 0), 0u) << "oldest usable frame, no leading comma";
    EXPECT_EQ(big[n - 1], ']');
    char small[300];
    const int m = latency_ring_dump_json(small, sizeof small, 10);
    EXPECT_EQ(small[m - 1], ']') << "closed when the buffer runs short";
    // The fake clock must not stay installed for the tests that follow.
    latency_ring_reset_for_tests(nullptr, 0);
}

TEST_F(Diag, CardRecordersKeepTheFirst32ReadsAndOneStorePerArm) {
    card_read_summary_reset();
    for (int i = 0; i < 33; i++) card_read_summary_record(0, 'R', (uint16_t)i, 0, 128, nullptr);
    const CardReadSummary* s = nullptr;
    EXPECT_EQ(card_read_summary_get(&s), 32u);
    EXPECT_EQ(s[31].sector, 31);
    card_read_summary_reset();
    card_data_writes_reset();
    EXPECT_EQ(card_data_writes_check(0x1000, 0x4D, 1), 0) << "disarmed";
    // A card read through the port arms the watch with each data byte read.
    ctrl(0x1003);
    // Ten command bytes come before the data: select, read, two ID bytes, two sector bytes, two
    // acknowledges and two sector echoes. The eleventh exchange therefore returns the first byte
    // of sector 0.
    xchg(cat({0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, {0x00}));  // first data byte: 'M'
    EXPECT_EQ(card_data_writes_check(0x2000, 0x11, 4), 0);
    // The word matches on its low byte, 0x4D, the value just read. The 0x11 store before it did
    // not match and left the watch armed.
    EXPECT_EQ(card_data_writes_check(0x2004, 0xABCD004D, 4), 1);
    EXPECT_EQ(card_data_writes_check(0x2008, 0x4D, 1), 0) << "recorded once";
    const CardDataWriteEntry* w = nullptr;
    uint64_t total = 0;
    EXPECT_EQ(card_data_writes_get(&w, &total, nullptr), 1u);
    EXPECT_EQ(w[0].addr, 0x2004u);
    EXPECT_EQ(w[0].mc_state_at_read, MC_READ_DATA);
    ctrl(0);
}
