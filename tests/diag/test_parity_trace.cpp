// The parity trace (watched thread, watched words and their last writers,
// trigger freeze) and the device-event trace, on a small word map.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_memory.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_parity_trace.h"

namespace {

// Guest words for the trace's reads: the PCB pointer at 0x108, the PCB's
// current-TCB word, and whatever a test puts there.
struct Words {
    std::map<uint32_t, uint32_t> w;
    // Counts callback reads, so a test can show that a refused record never touched guest memory.
    int reads = 0;
    // Static so that it can be passed as a plain function pointer; ctx carries the Words object.
    // The lookup uses find, so an address no test has set reads as 0 without adding an entry to
    // the map.
    static uint32_t read(void* ctx, uint32_t addr) {
        Words* self = (Words*)ctx;
        self->reads++;
        auto it = self->w.find(addr);
        return it == self->w.end() ? 0 : it->second;
    }
    // Builds the two-step lookup: the word at 0x108 holds 0x80001000, and the word there holds the
    // TCB. A test that skips this call has neither word, so its current thread reads as 0.
    void set_current(uint32_t tcb) {
        w[0x108] = 0x80001000u;
        w[0x80001000u] = tcb;
    }
};

// The two are 0x88 apart, so kTcbA + 0x88, where the record test plants A's epc word, is the
// address kTcbB itself.
constexpr uint32_t kTcbA = 0xA000E35Cu, kTcbB = 0xA000E3E4u;

// The trace state is global, so SetUp clears it before arming and TearDown disarms and clears both
// traces again; otherwise rows or a freeze would leak into the next test. Tests then reconfigure
// the armed trace as they need.
class ParityTrace : public ::testing::Test {
protected:
    Words mem;
    void SetUp() override {
        parity_trace_reset();
        // The arguments are the watched TCB (0 for every thread), the trigger target (0 here), the
        // offset of epc in the TCB, the offset of the state word, and the watch list with its
        // length.
        parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
        parity_trace_arm(1);
        device_trace_arm(0);
        device_trace_reset();
    }
    void TearDown() override {
        parity_trace_arm(0);
        parity_trace_reset();
        device_trace_arm(0);
        device_trace_reset();
    }
    // The target is passed as the pc as well; ra and sp are fixed, because tests using this helper
    // look only at other fields.
    void dispatch(uint32_t target) {
        parity_trace_record(PARITY_KIND_DISPATCH, target, 0x80010000u, 0x801FFF00u, target, Words::read, &mem);
    }
    // Asks for a full ring and shrinks to the count returned. Rows come oldest first, so back() is
    // the newest, but it may be called only once something has been recorded.
    std::vector<ParityEntry> all() {
        std::vector<ParityEntry> rows(PARITY_RING_SIZE);
        rows.resize(parity_trace_get(rows.data(), PARITY_RING_SIZE));
        return rows;
    }
};

TEST_F(ParityTrace, OffOrWithoutReaderRecordsNothing) {
    parity_trace_arm(0);
    dispatch(0x80010000u);
    parity_trace_note_write(0x1000, 4, 0x80010000u);
    parity_trace_arm(1);
    // Armed this time, but with a null reader: the current thread cannot be looked up, so the call
    // must leave no row.
    parity_trace_record(PARITY_KIND_DISPATCH, 1, 2, 3, 4, nullptr, &mem);
    EXPECT_EQ(parity_trace_total(), 0u);
    EXPECT_EQ(mem.reads, 0);
}

// Through the core: while the trace records, a bus store to a watched word
// names its writer and a dispatch is recorded; once the trigger froze the
// trace, and once it is off, neither reaches it.
TEST_F(ParityTrace, TheBusAndTheDispatcherFeedItUntilItFreezes) {
    brevian_diag_register();
    memory_init_with_image(nullptr, 0);
    CPUState cpu{};
    psx_cpu_record_init(&cpu);
    const uint32_t watch[1] = {0x80001230u};
    parity_trace_config(0, 0x80020000u, 0x88, 0, watch, 1);
    // The bus store takes its writer from this global, so it has to be set before psx_write_word.
    g_debug_last_store_pc = 0x80030040u;
    psx_write_word(0x80001230u, 7);
    fntrace_record(&cpu, 0x80010000u);
    ASSERT_EQ(parity_trace_total(), 1u);
    EXPECT_EQ(all()[0].watch[0], 7u);
    EXPECT_EQ(all()[0].watch_wpc[0], 0x80030040u);
    fntrace_record(&cpu, 0x80020000u);  // the trigger
    ASSERT_EQ(parity_trace_is_frozen(), 1);
    g_debug_last_store_pc = 0x80050000u;
    psx_write_word(0x80001230u, 8);
    fntrace_record(&cpu, 0x80010000u);
    // Two rows: the first dispatch and the trigger. The dispatch made after the freeze is missing.
    ASSERT_EQ(parity_trace_total(), 2u);
    // The store from 0x80050000 came after the freeze, so the trigger row still names the earlier
    // writer.
    EXPECT_EQ(all()[1].watch_wpc[0], 0x80030040u);
    parity_trace_reset();
    parity_trace_arm(0);
    psx_write_word(0x80001230u, 9);
    fntrace_record(&cpu, 0x80010000u);
    EXPECT_EQ(parity_trace_total(), 0u);
    parity_trace_arm(1);
    fntrace_record(&cpu, 0x80010000u);
    ASSERT_EQ(parity_trace_total(), 1u);
    EXPECT_EQ(all()[0].watch_wpc[0], 0u);  // the store while off named no writer
    // The store pc is a global outside the fixture's reset, so it is put back by hand for the
    // tests that follow.
    g_debug_last_store_pc = 0;
}

TEST_F(ParityTrace, RecordCarriesTheCurrentThreadTheWatchedTcbAndWords) {
    const uint32_t watch[2] = {0x800CD3F8u, 0x801FEB78u};
    parity_trace_config(kTcbA, 0, 0x88, 0, watch, 2);
    mem.set_current(kTcbA);
    mem.w[kTcbA + 0x88] = 0x80012345u;
    mem.w[kTcbA] = 0x4000;
    mem.w[0x800CD3F8u] = 7;
    mem.w[0x801FEB78u] = 9;
    parity_trace_record(PARITY_KIND_YIELD, 0x80020000u, 0x80020010u, 0x801FFE00u, kTcbB, Words::read, &mem);
    auto rows = all();
    ASSERT_EQ(rows.size(), 1u);
    const ParityEntry& e = rows[0];
    EXPECT_EQ(e.seq, 0u);
    EXPECT_STREQ(parity_kind_str(e.kind), "yield");
    EXPECT_EQ(e.current_tcb, kTcbA);
    EXPECT_EQ(e.pc, 0x80020000u);
    EXPECT_EQ(e.ra, 0x80020010u);
    EXPECT_EQ(e.sp, 0x801FFE00u);
    EXPECT_EQ(e.target, kTcbB);
    EXPECT_EQ(e.epc, 0x80012345u);
    EXPECT_EQ(e.tcb_state, 0x4000u);
    EXPECT_EQ(e.watch[0], 7u);
    EXPECT_EQ(e.watch[1], 9u);
    for (int i = 2; i < PARITY_WATCH_MAX; i++) EXPECT_EQ(e.watch[i], 0u) << i;
}

TEST_F(ParityTrace, WatchedTcbFiltersOtherThreadsButTheyStillNameTheWriter) {
    const uint32_t watch[1] = {0x80001230u};
    parity_trace_config(kTcbA, 0, 0x88, 0, watch, 1);
    mem.set_current(kTcbB);
    dispatch(0x80030000u);  // another thread: no record
    EXPECT_EQ(parity_trace_total(), 0u);
    // This call gets no reader, so the thread it names can only come from state left by the
    // filtered dispatch above; that dispatch has to come first. The address is a RAM offset, yet
    // it matches the watched 0x80001230.
    parity_trace_note_write(0x1230, 4, 0x80030040u);  // stored by thread B
    mem.set_current(kTcbA);
    dispatch(0x80030100u);
    auto rows = all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].target, 0x80030100u);
    EXPECT_EQ(rows[0].watch_wpc[0], 0x80030040u);
    EXPECT_EQ(rows[0].watch_wtcb[0], kTcbB);

    // Watched TCB 0: every thread is recorded, and no TCB words are read.
    parity_trace_config(0, 0, 0x88, 0, watch, 1);
    mem.set_current(kTcbB);
    dispatch(0x80030200u);
    rows = all();
    // The row recorded for thread A survived the reconfiguration, so the new one is at index 1.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].current_tcb, kTcbB);
    EXPECT_EQ(rows[1].epc, 0u);
    EXPECT_EQ(rows[1].tcb_state, 0u);
}

// A store hits when its bytes overlap the four watched ones after the segment bits are dropped.
// Four bytes from 0xCD3F6 reach 0xCD3F9 and so touch 0xCD3F8; two bytes from there stop at 0xCD3F7
// and miss.
TEST_F(ParityTrace, LastWriterOverlapsTheWatchedWordPhysically) {
    const uint32_t w = 0x800CD3F8u;
    struct Case {
        uint32_t addr, width;
        bool hits;
    } cases[] = {
        {0x000CD3F8u, 4, true},   // the word itself, as a RAM offset
        {0x800CD3FBu, 1, true},   // last byte
        {0xA00CD3FBu, 0, true},   // width 0 counts as one byte
        {0x000CD3FCu, 1, false},  // w + 4
        {0x000CD3F7u, 1, false},  // w - 1
        {0x000CD3F6u, 4, true},   // straddles the start
        {0x000CD3F6u, 2, false},  // ends right before it
    };
    for (const Case& c : cases) {
        parity_trace_config(0, 0, 0x88, 0, &w, 1);  // clears the writer table
        parity_trace_note_write(c.addr, c.width, 0x80040000u);
        dispatch(0x80010000u);
        // Rows pile up from case to case, since config leaves the ring alone; only the newest
        // belongs to this case.
        const ParityEntry last = all().back();
        EXPECT_EQ(last.watch_wpc[0], c.hits ? 0x80040000u : 0u) << std::hex << c.addr << " w" << c.width;
    }
}

TEST_F(ParityTrace, TriggerIsRecordedAsTriggerAndFreezes) {
    const uint32_t w = 0x800CD3F8u;
    parity_trace_config(0, 0x80050000u, 0x88, 0, &w, 1);
    dispatch(0x80010000u);
    // The trigger gets a row of its own, with kind trigger in place of dispatch, before the freeze
    // takes hold.
    dispatch(0x80050000u);
    EXPECT_TRUE(parity_trace_is_frozen());
    dispatch(0x80010000u);  // frozen: neither recorded nor a writer update
    parity_trace_note_write(0xCD3F8, 4, 0x80060000u);
    auto rows = all();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_STREQ(parity_kind_str(rows[1].kind), "trigger");
    EXPECT_EQ(rows[1].target, 0x80050000u);
    // The trigger row was written before the note_write above, and no earlier store had named a
    // writer.
    EXPECT_EQ(rows[1].watch_wpc[0], 0u);
    parity_trace_reset();  // empty, not frozen, still armed
    EXPECT_FALSE(parity_trace_is_frozen());
    EXPECT_TRUE(parity_trace_is_armed());
    EXPECT_EQ(parity_trace_total(), 0u);
    dispatch(0x80010000u);
    EXPECT_EQ(parity_trace_total(), 1u);
}

TEST_F(ParityTrace, ConfigClampsTheWatchList) {
    const uint32_t nine[9] = {0x1000, 0x1004, 0x1008, 0x100C, 0x1010, 0x1014, 0x1018, 0x101C, 0x1020};
    // Each word holds its own address, so a value landing in the wrong slot shows up.
    for (uint32_t a : nine) mem.w[a] = a;
    parity_trace_config(0, 0, 0x88, 0, nine, 9);
    // Index 6 lies past the kept slots, so this store must not appear as a writer in any of them.
    parity_trace_note_write(0x1018, 4, 0x80070000u);  // the seventh: not watched
    dispatch(0x80010000u);
    ParityEntry e = all().back();
    for (int i = 0; i < PARITY_WATCH_MAX; i++) EXPECT_EQ(e.watch[i], nine[i]) << i;
    for (int i = 0; i < PARITY_WATCH_MAX; i++) EXPECT_EQ(e.watch_wpc[i], 0u) << i;
    // A null list with a count of 6 has to act as an empty list; the count alone must not cause a
    // read through the pointer.
    parity_trace_config(0, 0, 0x88, 0, nullptr, 6);
    dispatch(0x80010000u);
    e = all().back();
    for (int i = 0; i < PARITY_WATCH_MAX; i++) EXPECT_EQ(e.watch[i], 0u) << i;
}

TEST_F(ParityTrace, GetReturnsTheNewestOldestFirstAcrossTheWrap) {
    ParityEntry rows[5];
    EXPECT_EQ(parity_trace_get(nullptr, 5), 0u);
    for (int i = 0; i < 3; i++) dispatch(0x80010000u + 4 * i);
    EXPECT_EQ(parity_trace_get(rows, 0), 0u);
    ASSERT_EQ(parity_trace_get(rows, 5), 3u);
    EXPECT_EQ(rows[0].seq, 0u);
    EXPECT_EQ(rows[2].target, 0x80010008u);
    // Sequence numbers keep counting past the ring size. After 200000 dispatches the newest five
    // are 199995 to 199999, and the last target is 0x80010000 + 4 * 199999 = 0x800D34FC.
    for (int i = 3; i < 200000; i++) dispatch(0x80010000u + 4 * i);
    ASSERT_EQ(parity_trace_get(rows, 5), 5u);
    for (int i = 0; i < 5; i++) EXPECT_EQ(rows[i].seq, 199995u + i);
    EXPECT_EQ(rows[4].target, 0x80010000u + 4 * 199999u);
    EXPECT_EQ(all().size(), (size_t)PARITY_RING_SIZE);
}

TEST_F(ParityTrace, ReadsOfWatchedWordsGoToTheReadRing) {
    const uint32_t watch[2] = {0x80001000u, 0x80002000u};
    parity_trace_config(0, 0, 0x88, 0, watch, 2);
    parity_trace_note_write(0x2000, 4, 0x80080000u);
    parity_trace_note_read(0x3000, 1, 0x80080010u);  // not watched
    // Address 0x80002002 lies inside the second watched word, so the value goes to slot 1. A read
    // row reuses the fields: pc is the reader, epc the address read, watch[1] the value, and
    // watch_wpc[1] the last writer noted above.
    parity_trace_note_read(0x80002002u, 0x55, 0x80080020u);
    ParityEntry r[2];
    ASSERT_EQ(parity_trace_reads_get(r, 2), 1u);
    EXPECT_EQ(parity_trace_reads_total(), 1u);
    EXPECT_EQ(r[0].pc, 0x80080020u);
    EXPECT_EQ(r[0].epc, 0x80002002u);
    EXPECT_EQ(r[0].watch[1], 0x55u);
    EXPECT_EQ(r[0].watch_wpc[1], 0x80080000u);
    EXPECT_EQ(r[0].watch[0], 0u);
    parity_trace_config(0, 0, 0x88, 0, watch, 2);  // clears the read count, not the event ring
    EXPECT_EQ(parity_trace_reads_total(), 0u);
}

TEST_F(ParityTrace, NamesOfKindsAndSources) {
    // The position in the table is the numeric kind, so reordering the kinds breaks this test. The
    // last entry is the fallback for a number past the end.
    const char* kinds[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger", "?"};
    for (uint32_t k = 0; k < 8; k++) EXPECT_STREQ(parity_kind_str(k), kinds[k]);
    const char* sources[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu",
                             "pio",    "?"};
    for (uint32_t s = 0; s < 12; s++) EXPECT_STREQ(device_source_str(s), sources[s]);
    EXPECT_STREQ(device_source_str(0xFFFFFFFFu), "?");
}

TEST_F(ParityTrace, DeviceTraceRecordsWhileArmedAndKeepsTheNewest) {
    // Still disarmed, so this event is dropped and takes no sequence number; the next one recorded
    // is number 0.
    device_trace_note(2, 5);
    EXPECT_EQ(device_trace_total(), 0u);
    device_trace_arm(1);
    device_trace_note(2, 5);
    device_trace_note(0, 0);
    DevEvent ev[4];
    ASSERT_EQ(device_trace_get(ev, 4), 2u);
    EXPECT_EQ(ev[0].source, 2u);
    EXPECT_EQ(ev[0].detail, 5u);
    EXPECT_EQ(ev[1].seq, 1u);
    // Starts at 2 because two events are already in, which keeps detail equal to seq. The last i
    // is DEVTRACE_RING_SIZE + 9, ten events more than the ring holds.
    for (uint32_t i = 2; i < DEVTRACE_RING_SIZE + 10; i++) device_trace_note(3, i);
    ASSERT_EQ(device_trace_get(ev, 4), 4u);
    EXPECT_EQ(ev[3].seq, DEVTRACE_RING_SIZE + 9u);
    EXPECT_EQ(ev[3].detail, DEVTRACE_RING_SIZE + 9u);
    // The four rows returned are consecutive, ending at the newest.
    EXPECT_EQ(ev[0].seq + 3, ev[3].seq);
    device_trace_reset();
    EXPECT_EQ(device_trace_get(ev, 4), 0u);
}

}  // namespace
