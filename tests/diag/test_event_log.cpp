// Event loggers, the unknown-dispatch table, the hot-address tables and the
// freeze-dump exporters' exact text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/core/psx_interp.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/core/psx_memory.h"
#include "scratch_dir.h"
#include "tool_run.h"

namespace {

using Exporter = void (*)(FILE*, uint32_t);

// Runs an exporter into an anonymous temporary file and returns what it wrote, so tests can
// compare exact text. The file is rewound before reading because writing leaves the position at
// the end.
std::string dump(Exporter fn, uint32_t max_count) {
    FILE* f = std::tmpfile();
    fn(f, max_count);
    std::fflush(f);
    std::rewind(f);
    std::string s;
    // The character stays an int until the EOF test. Stored in a char first, a 0xFF byte could be
    // taken for the end of the file, or EOF might never compare equal.
    for (int c; (c = std::fgetc(f)) != EOF;) s.push_back((char)c);
    std::fclose(f);
    return s;
}

// Lets Python's own parser judge the text: it goes to a scratch file and json.tool must exit with
// 0. Output is discarded, so a host without python3 looks the same as malformed JSON.
bool valid_json(const std::string& text) {
    ScratchDir d;
    {
        // The inner scope closes the stream, which flushes the text to disk before python3 opens
        // the file.
        std::ofstream(d / "x.json") << text;
    }
    return std::system(("python3 -m json.tool '" + (d / "x.json") + "' >/dev/null 2>&1").c_str()) == 0;
}

// Counts occurrences, resuming one character after each match, so overlapping matches would count
// too. The record openings searched for here, such as {"seq":, cannot overlap, so the result is
// the number of records.
size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

// Gives each test empty guest memory and freshly reset logs, since the rings, tables and counters
// are process-wide globals. The cpu record is a member of the fixture, so a pointer to it handed
// to debug_server_set_cpu is good only for the running test.
class EventLog : public ::testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
        event_log_reset_for_tests();
        psx_cpu_record_init(&cpu);
    }
    void TearDown() override {
        debug_state_reset_for_tests();
        event_log_reset_for_tests();
    }
};

TEST_F(EventLog, EveryExporterWritesEmptyArrayForEmptyRingsOrNoBudgetAndNothingWithoutFile) {
    // Before the debug server's start the heap rings do not exist.
    const Exporter all[] = {debug_server_freeze_dump_wtrace_all_json,   debug_server_freeze_dump_wtrace_json,
                            debug_server_freeze_dump_frame_history_json, debug_server_freeze_dump_sio_pc_json,
                            debug_server_freeze_dump_thread_trace_json,  debug_server_freeze_dump_restore_trace_json,
                            debug_server_freeze_dump_fn_entry_json};
    // Each exporter must write a complete empty array when it has no ring or no records, and must
    // return without writing when the file pointer is null.
    for (Exporter fn : all) {
        EXPECT_EQ(dump(fn, 100), "[]");
        fn(nullptr, 100);
    }
    // Records exist but the budget is 0.
    debug_server_set_cpu(&cpu);
    // One record each for the restore, thread and SIO exporters. With a budget of 0 they must
    // still print [] and not treat 0 as unlimited.
    debug_server_log_restore_event(1, 0x80010000, 2);
    debug_server_log_thread_event(8, &cpu, 0, 0, 0);
    debug_server_log_sio_write(0x1F801040, 0x11, 1);
    for (Exporter fn : all) EXPECT_EQ(dump(fn, 0), "[]");
}

// Checks the restore log twice: two records as exact text, then enough records to wrap the ring.
// The first record is logged before a CPU is bound and the second after, so the register fields
// show where their values come from.
TEST_F(EventLog, RestoreEventsExportExactTextAndTheNewest65536) {
    // These three globals are not arguments of the logger; it picks them up itself, and they
    // appear as frame, func and store_pc in both records.
    s_frame_count = 7;
    g_debug_current_func_addr = 0x80012340;
    g_debug_last_store_pc = 0x80012348;
    debug_server_log_restore_event(2, 0x80001000, 1);  // no CPU bound: registers 0
    cpu.pc = 0x80030000;
    cpu.gpr[31] = 0x80031234;
    cpu.gpr[29] = 0x801FFF00;
    cpu.cop0[PSX_COP0_SR] = 0x40000401;
    cpu.cop0[PSX_COP0_EPC] = 0x80040000;
    debug_server_set_cpu(&cpu);
    // Set after the first record was logged, so record 0 shows istat and imask as 0 and record 1
    // shows 1 and 0x0D. The values are captured when logging, not when exporting.
    g_i_stat = 1;
    g_i_mask = 0x0D;
    // Kind 9 has no name, so the export prints "unknown" but keeps the number.
    debug_server_log_restore_event(9, 0x80002000, 2);
    EXPECT_EQ(dump(debug_server_freeze_dump_restore_trace_json, 10),
              "[{\"seq\":0,\"kind\":2,\"name\":\"rfe_escape\",\"jmp\":1,\"target\":\"0x80001000\",\"cpu_pc\":"
              "\"0x00000000\",\"func\":\"0x80012340\",\"store_pc\":\"0x80012348\",\"byte_seq\":0,\"ra\":\"0x00000000\","
              "\"sp\":\"0x00000000\",\"sr\":\"0x00000000\",\"epc\":\"0x00000000\",\"istat\":\"0x00000000\",\"imask\":"
              "\"0x00000000\",\"frame\":7,\"in_exc\":0},"
              "{\"seq\":1,\"kind\":9,\"name\":\"unknown\",\"jmp\":2,\"target\":\"0x80002000\",\"cpu_pc\":\"0x80030000\","
              "\"func\":\"0x80012340\",\"store_pc\":\"0x80012348\",\"byte_seq\":0,\"ra\":\"0x80031234\",\"sp\":"
              "\"0x801FFF00\",\"sr\":\"0x40000401\",\"epc\":\"0x80040000\",\"istat\":\"0x00000001\",\"imask\":"
              "\"0x0000000D\",\"frame\":7,\"in_exc\":0}]");
    // The budget keeps the newest.
    EXPECT_EQ(dump(debug_server_freeze_dump_restore_trace_json, 1).rfind("[{\"seq\":1,", 0), 0u);

    // Starts at 2 because sequences 0 and 1 are already used, which makes i equal to the record's
    // sequence. The last is 69999, and 70000 - 65536 = 4464 is the oldest one still held.
    for (int i = 2; i < 70000; i++) debug_server_log_restore_event(1 + i % 4, (uint32_t)i, 1);
    // The budget is larger than the ring, so here the capacity sets the limit and not the budget.
    const std::string all = dump(debug_server_freeze_dump_restore_trace_json, 100000);
    EXPECT_EQ(count_of(all, "{\"seq\":"), 65536u);
    // Searching backwards from position 0 can match only at the start of the string, so this is a
    // prefix test that does not scan the whole text.
    EXPECT_EQ(all.rfind("[{\"seq\":4464,", 0), 0u) << all.substr(0, 40);
    EXPECT_NE(all.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_TRUE(valid_json(all));
}

// Lays out kernel tables in guest memory and checks that the logger follows them: the word at
// 0x108 leads to the PCB, the PCB's first word to the current TCB, and a TCB's first word is its
// state.
TEST_F(EventLog, ThreadEventsReadTheTcbsAndTaskAndNameTheirKind) {
    // Kernel tables: PCB at 0x3000 -> current TCB 0x4000; target TCB 0x40C0;
    // the title's task at 0x5000.
    psx_write_word(0x108, 0x3000);
    psx_write_word(0x3000, 0x4000);
    // This 0x4000 is the state word of the current TCB; it merely has the same value as the TCB's
    // address.
    psx_write_word(0x4000, 0x4000);
    psx_write_word(0x40C0, 0x1000);
    // The saved registers lie in the target TCB at fixed offsets: the PC at 0x88, here address
    // 0x4148, and the stack pointer at 0x7C, here 0x413C.
    psx_write_word(0x40C0 + 0x88, 0x80050000);
    psx_write_word(0x40C0 + 0x7C, 0x801FFE00);
    // The task pointer is read from the scratchpad. The task's state is the word at its start, its
    // mode the halfword at 0x48 and its submode the halfword at 0x4A.
    psx_write_word(0x1F8000D4, 0x5000);
    psx_write_word(0x5000, 3);
    psx_write_half(0x5048, 0x12);
    psx_write_half(0x504A, 0x34);
    // Registers 4 and 5 are a0 and a1 of the running CPU. They are exported as a0 and a1, apart
    // from the saved_a0 and saved_a1 fields that belong to the target TCB.
    cpu.gpr[4] = 0xA0;
    cpu.gpr[5] = 0xA1;
    cpu.cop0[PSX_COP0_SR] = 0x401;

    debug_server_log_thread_event(8, nullptr, 0x4000, 0x40C0, 0);  // no cpu: nothing
    EXPECT_EQ(s_thread_trace_seq, 0u);
    debug_server_log_thread_event(8, &cpu, 0x4000, 0x40C0, 0x80050000);
    debug_server_log_thread_event(15, &cpu, 0x4000, 0, 0);
    // An address outside RAM and scratchpad reads 0.
    debug_server_log_thread_event(2, &cpu, 0x1F801070, 0x1F000000, 0);
    // Index 0 is the first call that had a CPU: the null call before it took neither a slot nor a
    // sequence number.
    const ThreadTraceEntry& e = s_thread_trace[0];
    EXPECT_EQ(e.current_state, 0x4000u);
    EXPECT_EQ(e.target_state, 0x1000u);
    EXPECT_EQ(e.current_tcb_ptr, 0x4000u);
    EXPECT_EQ(e.saved_pc, 0x80050000u);
    EXPECT_EQ(e.saved_sp, 0x801FFE00u);
    EXPECT_EQ(e.task_ptr, 0x5000u);
    EXPECT_EQ(e.task_state, 3u);
    EXPECT_EQ(e.task_mode, 0x12u);
    EXPECT_EQ(e.task_submode, 0x34u);
    EXPECT_EQ(s_thread_trace[1].saved_pc, 0u);  // no target TCB
    EXPECT_EQ(s_thread_trace[2].current_state, 0u);
    EXPECT_EQ(s_thread_trace[2].target_state, 0u);

    const std::string out = dump(debug_server_freeze_dump_thread_trace_json, 10);
    // Cuts the output after the first record's closing brace, so the expected text keeps the
    // opening bracket but has no separator or closing bracket.
    EXPECT_EQ(out.substr(0, out.find("},{") + 1),
              "[{\"seq\":0,\"kind\":8,\"name\":\"switch_to\",\"current_tcb\":\"0x00004000\",\"target_tcb\":"
              "\"0x000040C0\",\"current_state\":\"0x00004000\",\"target_state\":\"0x00001000\",\"target_pc\":"
              "\"0x80050000\",\"func\":\"0x00000000\",\"store_pc\":\"0x00000000\",\"ra\":\"0x00000000\",\"sp\":"
              "\"0x00000000\",\"a0\":\"0x000000A0\",\"a1\":\"0x000000A1\",\"sr\":\"0x00000401\",\"epc\":\"0x00000000\","
              "\"istat\":\"0x00000000\",\"imask\":\"0x00000000\",\"frame\":0,\"in_exc\":0}");
    EXPECT_NE(out.find("\"kind\":15,\"name\":\"unknown\""), std::string::npos);
    EXPECT_NE(out.find("\"kind\":2,\"name\":\"restore\""), std::string::npos);
    EXPECT_TRUE(valid_json(out));
    // Named kinds are not contiguous: 33 has a name while 14, well below it, has none.
    EXPECT_STREQ(thread_event_name(33), "deferred_switch_stale");
    EXPECT_STREQ(thread_event_name(14), "unknown");
}

// A thread event written over an earlier lap's slot keeps nothing of it:
// with no target TCB and no task, the saved registers and the task read
// zero.
TEST_F(EventLog, ThreadEventOverAnEarlierLapKeepsNothingOfIt) {
    psx_write_word(0x1F8000D4, 0);  // no task
    // Fills the slot with 0xFF to stand in for an old record, so a field the logger leaves
    // unwritten reads as all ones and fails the zero checks below.
    std::memset(&s_thread_trace[0], 0xFF, sizeof s_thread_trace[0]);
    debug_server_log_thread_event(15, &cpu, 0x4000, 0, 0);
    ASSERT_EQ(s_thread_trace_seq, 1u);
    const ThreadTraceEntry& e = s_thread_trace[0];
    EXPECT_EQ(e.kind, 15u);
    // Each of these depends on a target TCB or a task, and the event has neither, so each must be
    // written as 0 and not merely skipped.
    for (uint32_t v : {e.target_tcb, e.target_state, e.saved_a0, e.saved_a1, e.saved_a2, e.saved_a3, e.saved_s0,
                       e.saved_s1, e.saved_s2, e.saved_s3, e.saved_sp, e.saved_ra, e.saved_pc, e.saved_sr,
                       e.task_ptr, e.task_state, e.task_mode, e.task_submode})
        EXPECT_EQ(v, 0u);
}

// Two SIO writes go through one logger. Both reach the PC trace, while the second trace takes only
// the write to the control register at 0x1F80104A.
TEST_F(EventLog, SioWritesFillThePcTraceAndTheControlRegisterTrace) {
    // The control trace also samples this guest RAM byte with each record, as counter_7514.
    psx_write_byte(0x7514, 0x5A);
    debug_server_set_cpu(&cpu);
    g_debug_last_store_pc = 0x80011110;
    g_debug_current_func_addr = 0x80011100;
    debug_server_log_sio_write(0x1F801040, 0x01, 1);
    debug_server_log_sio_write(0x1F80104A, 0x1003, 2);
    EXPECT_EQ(dump(debug_server_freeze_dump_sio_pc_json, 5),
              "[{\"seq\":0,\"pc\":\"0x80011110\",\"func\":\"0x80011100\",\"addr\":\"0x1F801040\",\"value\":"
              "\"0x00000001\",\"byte_seq\":0,\"width\":1},{\"seq\":1,\"pc\":\"0x80011110\",\"func\":\"0x80011100\","
              "\"addr\":\"0x1F80104A\",\"value\":\"0x00001003\",\"byte_seq\":0,\"width\":2}]");
    ASSERT_EQ(s_sio_ctrl_reg_trace_seq, 1u);  // only the control register
    EXPECT_EQ(s_sio_ctrl_reg_trace[0].value, 0x1003u);
    EXPECT_EQ(s_sio_ctrl_reg_trace[0].counter_7514, 0x5A);
    EXPECT_EQ(s_sio_ctrl_reg_trace[0].width, 2);
}

// Repeated dispatches to one address add a ring record each time but a single entry in the table
// of unique addresses, whose count goes up instead.
TEST_F(EventLog, UnknownDispatchesKeepEveryRecordAndCountUniqueAddresses) {
    psx_unknown_dispatch_record(0x80123450, 0x123450, 0x80010000, 1, 2);
    psx_unknown_dispatch_record(0x80123450, 0x123450, 0x80010004, 3, 4);
    EXPECT_EQ(crash_trace_unknown_seq_get(), 2u);
    EXPECT_EQ(crash_trace_unknown_get(1).ra, 0x80010004u);
    EXPECT_EQ(crash_trace_unknown_get(1).a1, 4u);
    EXPECT_EQ(crash_trace_unknown_get(0x10001).seq, 1u);  // slot seq & 0xFFFF
    EXPECT_EQ(s_unknown_unique_count, 1u);
    // Home slot in the 1024-entry table, from the word address: 0x123450 >> 2 is 0x48D14, and its
    // low ten bits are 0x114.
    const uint32_t home = (0x123450u >> 2) & 0x3FF;
    EXPECT_EQ(s_unknown_unique[home].phys, 0x123450u);
    EXPECT_EQ(s_unknown_unique[home].count, 2u);
    // Same home slot: the next slot, then two further on.
    psx_unknown_dispatch_record(0, 0x123450 + 0x1000, 0, 0, 0);
    // Adding 0x1000 to an address adds 0x400 to its word index, which the mask removes, so all
    // three addresses share home slot 0x114 and are placed by probing forward.
    psx_unknown_dispatch_record(0, 0x123450 + 0x2000, 0, 0, 0);
    EXPECT_EQ(s_unknown_unique[(home + 1) & 0x3FF].phys, 0x124450u);
    EXPECT_EQ(s_unknown_unique[(home + 2) & 0x3FF].phys, 0x125450u);
    EXPECT_EQ(s_unknown_unique_count, 3u);
    // A full table keeps recording into the ring; only the unique count stops.
    for (uint32_t i = 0; i < 1100; i++) psx_unknown_dispatch_record(0, 0x100000 + 4 * i, 0, 0, 0);
    // The 1100 new addresses differ from each other and from the three already held, so only 1021
    // of them find a slot. Probing has to stop once it has tried the whole table.
    EXPECT_EQ(s_unknown_unique_count, 1024u);
    // 2 repeated, 2 colliding and 1100 further calls make 1104 records, whether or not the address
    // found a slot in the table.
    EXPECT_EQ(crash_trace_unknown_seq_get(), 1104u);
}

TEST_F(EventLog, HotAddressTablesProbeSixteenSlotsThenDrop) {
    // Multiples of 16 KiB share slot 0.
    for (uint32_t k = 1; k <= 17; k++) phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, k * 0x4000);
    // The seventeen addresses before this filled slots 0 to 15 and dropped the last. A repeat of
    // the first finds its slot again and raises the count to 2 without another drop.
    phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, 0x4000);
    // Address 0 would also hash to slot 0, but it is ignored: neither the count there nor the
    // number of drops changes.
    phot_add_to(s_phots_addr, s_phots_cnt, &s_phots_drops, 0);
    EXPECT_EQ(s_phots_addr[0], 0x4000u);
    EXPECT_EQ(s_phots_cnt[0], 2u);
    EXPECT_EQ(s_phots_addr[15], 16u * 0x4000);
    EXPECT_EQ(s_phots_drops, 1u);
    // The slot is the word index times 2481, modulo 4096. Here the low twelve bits of the index
    // are 4, and 4 * 2481 = 9924 leaves slot 1732.
    const uint32_t s = ((0x80010010u / 4) * 2481u) & 0xFFF;
    phot_add_to(s_phot_addr, s_phot_cnt, &s_phot_drops, 0x80010010);
    EXPECT_EQ(s_phot_addr[s], 0x80010010u);
}

// The sampler takes a time in milliseconds and files the sample under second & 63. Phase 3 counts
// as static and phase 1 as interpreted.
TEST_F(EventLog, PhaseSamplerCountsByPhaseAndRestartsABucketForANewSecond) {
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    // The function charged with a sample. Only the two static samples add it to the s_phots table,
    // so its count there stays 2 after the interpreted one.
    g_psx_last_fn_entry = 0x80020000;
    phase_sampler_sample(5000);
    phase_sampler_sample(5999);
    g_exec_phase = 1;
    phase_sampler_sample(5500);
    const uint32_t b = 5 & 63;
    EXPECT_EQ(s_phase_total[b], 3u);
    EXPECT_EQ(s_phase_static[b], 2u);
    EXPECT_EQ(s_phase_interp[b], 1u);
    EXPECT_EQ(s_phot_static_total, 2u);
    EXPECT_EQ(s_phots_cnt[((0x80020000u / 4) * 2481u) & 0xFFF], 2u);
    // 69000 ms is second 69, and 69 & 63 is 5 again. The bucket remembers its second, so the
    // mismatch clears the old counts before this sample is added.
    phase_sampler_sample((5 + 64) * 1000);  // same bucket, another second
    EXPECT_EQ(s_phase_sec[b], 69u);
    EXPECT_EQ(s_phase_total[b], 1u);
    EXPECT_EQ(s_phase_static[b], 0u);
    // The overall total is not part of a bucket, so the restart leaves it alone: three samples
    // plus one.
    EXPECT_EQ(s_phase_samples_all, 4u);
    g_exec_phase = saved;
}

TEST_F(EventLog, FnEntryExportSkipsOverwrittenSlots) {
    // The function-entry ring is on the heap and has to exist before the test can write its slots
    // directly.
    ASSERT_EQ(debug_server_rings_start(), 1);
    for (uint64_t s = 0; s < 3; s++) {
        FnEntryEntry& e = s_fn_entry[s];
        e = FnEntryEntry{};
        e.seq = s;
        e.func_addr = 0x80010000 + (uint32_t)s * 0x10;
        e.ra = 0x80020000;
        e.a0 = (uint32_t)s;
        e.t1 = 0x99;
        e.frame = 4;
    }
    // The exporter compares the sequence stored in a slot with the one it expects there, so this
    // record is left out and the output goes from 0 to 2.
    s_fn_entry[1].seq = 7;  // no longer sequence 1
    // The counter holds the next sequence to be written, so 3 means that 0 to 2 have been logged.
    s_fn_entry_seq = 3;
    EXPECT_EQ(dump(debug_server_freeze_dump_fn_entry_json, 5),
              "[{\"seq\":0,\"func\":\"0x80010000\",\"ra\":\"0x80020000\",\"a0\":\"0x00000000\",\"a1\":\"0x00000000\","
              "\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t1\":\"0x00000099\",\"frame\":4},{\"seq\":2,\"func\":"
              "\"0x80010020\",\"ra\":\"0x80020000\",\"a0\":\"0x00000002\",\"a1\":\"0x00000000\",\"a2\":\"0x00000000\","
              "\"a3\":\"0x00000000\",\"t1\":\"0x00000099\",\"frame\":4}]");
    EXPECT_EQ(dump(debug_server_freeze_dump_fn_entry_json, 1).rfind("[{\"seq\":2,", 0), 0u);
    s_fn_entry_seq = 0;
    std::memset(s_fn_entry, 0, 3 * sizeof(FnEntryEntry));
}

TEST_F(EventLog, StoreTraceExportsTheNewestOnceWrapped) {
    // Allocates the store ring directly, at its full size, because the exporter finds slots by
    // wrapping at PSX_WTRACE_ALL_SIZE.
    s_wtrace_all = (WriteTraceAllSlot*)std::calloc(PSX_WTRACE_ALL_SIZE, sizeof(WriteTraceAllSlot));
    ASSERT_NE(s_wtrace_all, nullptr);
    // A slot holds the address, new value, pc, ra, frame and width, but no sequence. The exporter
    // works out the sequence from the ring's counter, so the test stores it as the value to show
    // that the two agree.
    auto put = [](uint32_t slot, uint64_t seq) {
        s_wtrace_all[slot] = WriteTraceAllSlot{0x1000u + slot, (uint32_t)seq, 0x80010000, 0x80020000, 2, 4};
    };
    put(0, 0);
    put(1, 1);
    s_wtrace_all_seq = 2;
    EXPECT_EQ(dump(debug_server_freeze_dump_wtrace_all_json, 9),
              "[{\"seq\":0,\"addr\":\"0x00001000\",\"new\":\"0x00000000\",\"pc\":\"0x80010000\",\"ra\":\"0x80020000\","
              "\"frame\":2,\"w\":4},{\"seq\":1,\"addr\":\"0x00001001\",\"new\":\"0x00000001\",\"pc\":\"0x80010000\","
              "\"ra\":\"0x80020000\",\"frame\":2,\"w\":4}]");
    // Wrapped: the newest two are the last slot and slot 0.
    put(PSX_WTRACE_ALL_SIZE - 1, PSX_WTRACE_ALL_SIZE - 1);
    // Sequence 4194304 equals the ring size and so falls on slot 0, replacing sequence 0.
    put(0, PSX_WTRACE_ALL_SIZE);
    // One more than the newest sequence. With a budget of 2 the export must begin at 4194303, in
    // the last slot, and then cross to slot 0.
    s_wtrace_all_seq = PSX_WTRACE_ALL_SIZE + 1;
    const std::string w = dump(debug_server_freeze_dump_wtrace_all_json, 2);
    EXPECT_EQ(count_of(w, "{\"seq\":"), 2u);
    // The last slot is 0x3FFFFF, and adding 0x1000 gives the address 0x00400FFF.
    EXPECT_EQ(w.rfind("[{\"seq\":4194303,\"addr\":\"0x00400FFF\",\"new\":\"0x003FFFFF\"", 0), 0u) << w;
    EXPECT_NE(w.find(",{\"seq\":4194304,\"addr\":\"0x00001000\",\"new\":\"0x00400000\""), std::string::npos) << w;
    // Clears the pointer and the counter along with the memory, so a later export finds no ring
    // and does not read freed slots.
    std::free(s_wtrace_all);
    s_wtrace_all = nullptr;
    s_wtrace_all_seq = 0;
}

TEST_F(EventLog, FrameHistoryExportSkipsFramesThatLeftNoRecord) {
    ASSERT_EQ(debug_server_bus_rings_start(), 1);
    for (uint32_t fr = 0; fr < 3; fr++) {
        PSXFrameRecord& r = s_frame_history[fr];
        r = PSXFrameRecord{};
        r.frame_number = fr;
        r.verify_pass = -1;
        r.cop0_sr = 0x401;
        r.pad_buttons = 0xFFFE;
        r.display_w = 320;
        r.display_h = 240;
        // Too large for 32 bits, so the exact text shows that the exporter prints the full 64-bit
        // count.
        r.total_dispatches = 10000000000ull;
        // The quote inside the name must come out escaped, or the record would not be valid JSON.
        std::strcpy(r.last_func, "a\"b");
    }
    // A slot counts only if its stored frame number is the one expected there, so frame 1 is
    // missing from the output while 0 and 2 remain.
    s_frame_history[1].frame_number = 36001;  // another frame's record
    s_frame_history_count = 3;
    const std::string out = dump(debug_server_freeze_dump_frame_history_json, 10);
    EXPECT_EQ(count_of(out, "{\"frame\":"), 2u);
    EXPECT_EQ(out.substr(0, out.find("},{") + 1),
              "[{\"frame\":0,\"verify\":-1,\"sr\":\"0x00000401\",\"cause\":\"0x00000000\",\"epc\":\"0x00000000\","
              "\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"pad\":\"0xFFFE\",\"sio_stat\":\"0x0000\","
              "\"sio_ctrl\":\"0x0000\",\"dispatch_count\":0,\"total_dispatches\":10000000000,\"disp\":{\"x\":0,\"y\":0,"
              "\"w\":320,\"h\":240,\"off\":0},\"last_func\":\"a\\\"b\"}");
    EXPECT_TRUE(valid_json(out));
    EXPECT_EQ(dump(debug_server_freeze_dump_frame_history_json, 1).rfind("[{\"frame\":2,", 0), 0u);
}

// The interpreter-block exporter over the block log itself: exact text,
// the newest records oldest first, the capacity, and slots that no longer
// hold the sequence they should (left by a reset) skipped.
TEST_F(EventLog, DirtyBlockExportNewestFirstInOrder) {
    dirty_ram_logs_reset_for_tests();
    EXPECT_EQ(dump(debug_server_freeze_dump_dirty_block_json, 10), "[]");
    for (uint32_t i = 0; i < 3; i++) {
        // Each record gets its own ra, a0 and target, so the exact text for sequence 2 also proves
        // which call's registers were captured.
        cpu.gpr[31] = 0x80020000u + i;
        cpu.gpr[4] = i;
        cpu.gpr[29] = 0x801FFF00u;
        dirty_ram_block_log_record(&cpu, 0x80010000u + 0x10u * i);
    }
    EXPECT_EQ(dump(debug_server_freeze_dump_dirty_block_json, 0), "[]");
    EXPECT_EQ(dump(debug_server_freeze_dump_dirty_block_json, 1),
              "[{\"seq\":2,\"target\":\"0x80010020\",\"ra\":\"0x80020002\",\"a0\":\"0x00000002\",\"a1\":"
              "\"0x00000000\",\"a2\":\"0x00000000\",\"a3\":\"0x00000000\",\"t0\":\"0x00000000\",\"t1\":"
              "\"0x00000000\",\"sp\":\"0x801FFF00\",\"frame\":0}]");
    const std::string all = dump(debug_server_freeze_dump_dirty_block_json, 100);
    EXPECT_EQ(count_of(all, "{\"seq\":"), 3u);
    EXPECT_EQ(all.rfind("[{\"seq\":0,", 0), 0u) << all;
    EXPECT_NE(all.find("},{\"seq\":1,"), std::string::npos);
    EXPECT_TRUE(valid_json(all));
    g_dirty_ram_block_log[1].seq = 7;  // not the record the log expects there
    EXPECT_EQ(count_of(dump(debug_server_freeze_dump_dirty_block_json, 100), "{\"seq\":"), 2u);
    // A budget of 2 covers sequences 1 and 2. The skipped record is not made up for with an older
    // one, so the output starts at 2.
    EXPECT_EQ(dump(debug_server_freeze_dump_dirty_block_json, 2).rfind("[{\"seq\":2,", 0), 0u);
    // Past the capacity the oldest held record is the one a full log keeps.
    g_dirty_ram_block_log_seq = DIRTY_RAM_BLOCK_LOG_SIZE + 2;
    // With the counter at capacity + 2, the log expects sequences 2 to capacity + 1. Slots 0 and 1
    // get the two newest and slot 2 the oldest; the rest hold no matching sequence and are
    // skipped, which leaves three records.
    g_dirty_ram_block_log[0].seq = DIRTY_RAM_BLOCK_LOG_SIZE;
    g_dirty_ram_block_log[1].seq = DIRTY_RAM_BLOCK_LOG_SIZE + 1;
    g_dirty_ram_block_log[2].seq = 2;
    // The largest possible budget must be cut to the capacity without overflowing when the
    // starting sequence is worked out.
    const std::string wrapped = dump(debug_server_freeze_dump_dirty_block_json, 0xFFFFFFFFu);
    EXPECT_EQ(count_of(wrapped, "{\"seq\":"), 3u);
    EXPECT_EQ(wrapped.rfind("[{\"seq\":2,", 0), 0u) << wrapped.substr(0, 80);
    EXPECT_NE(wrapped.find(",{\"seq\":4194305,"), std::string::npos);
    g_dirty_ram_block_log_seq = 3;  // the reset then clears only the slots used here
    dirty_ram_logs_reset_for_tests();
}

// Runs psxtool as a separate process on a guest program, so the logs are filled by real execution
// and not by hand as in the tests above.
TEST(PsxtoolFreezeDump, WritesEachExporterFileFromAGuestRun) {
    ScratchDir d;
    // The test does not create this folder; the tool has to.
    const std::string dir = d / "dump";
    const ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " interp --exe " + GPU_FRAMES_EXE +
                               " --frames 4 --freeze-dump " + dir);
    ASSERT_EQ(r.status, 0) << r.out;
    for (const char* name :
         {"wtrace_all", "wtrace", "frame_history", "sio_pc", "thread_trace", "restore_trace", "fn_entry",
          "dirty_block"}) {
        std::ifstream in(dir + "/" + name + ".json");
        // The file must exist even if its log stayed empty, because an empty log is still exported
        // as [].
        ASSERT_TRUE(in) << name;
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string text = ss.str();
        EXPECT_EQ(text.front(), '[') << name;
        EXPECT_TRUE(valid_json(text)) << name << ": " << text.substr(0, 200);
        if (std::string(name) == "frame_history") {
            EXPECT_NE(text.find("{\"frame\":"), std::string::npos) << text;
        }
        // The program runs in the interpreter: its entries are in the block log.
        if (std::string(name) == "dirty_block") {
            // Starting at sequence 0 means that the log has not wrapped within the four frames and
            // still holds the first block entered.
            EXPECT_EQ(text.rfind("[{\"seq\":0,\"target\":\"0x", 0), 0u) << text.substr(0, 200);
        }
    }
    // A folder that cannot be made is an error naming it.
    const ToolRun bad = run_tool(std::string(PSXTOOL_PATH) + " interp --exe " + GPU_FRAMES_EXE +
                                 " --frames 1 --freeze-dump " + (d / "missing/deeper"));
    // The parent folder is absent too, so creating the last level fails. The tool must exit with
    // an error and name the path in its output.
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.out.find("missing/deeper"), std::string::npos) << bad.out;
}

}  // namespace
