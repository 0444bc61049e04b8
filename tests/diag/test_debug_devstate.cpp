// The device-state and report commands of the debug protocol against a live
// machine: history rings in their directions with their filters, the CD-ROM,
// DMA and SPU snapshots, the audio statistics without a host audio bridge,
// the parity and device trace dumps and the registered report writers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../core/machine_fixture.h"
#include "brevian/cdrom/cdrom.h"
#include "cdrom_internal.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/options/game_options.h"
#include "brevian/gpu/gpu_raster.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/widescreen/psx_ws_hooks.h"
#include "brevian/diag/psx_debug_providers.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_parity_trace.h"
#include "brevian/spu/spu.h"

namespace {

// Runs one request line and returns the whole reply, with the newline that ends it, so the
// expected strings here end in "\n" too. The reply is copied by its reported length into a string
// of its own, so a test can keep one reply while it sends further requests.
std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// The "seq" values of a listing, in the order listed.
std::string seqs(const std::string& r) {
    std::string out;
    // The search text includes the opening brace, so it matches an entry whose first member is
    // "seq" and passes over the "seq" in a reply's header, which follows a comma. An empty listing
    // gives an empty string.
    for (size_t p = r.find("{\"seq\":"); p != std::string::npos; p = r.find("{\"seq\":", p + 1)) {
        const size_t e = r.find(',', p);
        if (!out.empty()) out += ' ';
        // The 7 is the length of the text searched for. In {"seq":12,"lba" with p at 0 the comma
        // is at 9, so the two characters from position 7 are taken. The number must be followed by
        // a comma, which holds as long as "seq" is not an entry's last member.
        out += r.substr(p + 7, e - p - 7);
    }
    return out;
}

// Fixture that puts a debug-state reset on both sides of each test. The base machine is set up
// before the reset and torn down after it, so the reset runs while the machine still exists.
class DeviceCommands : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
    }
    void TearDown() override {
        // The CD-ROM history test moves this global up to 13, while the device trace test expects
        // its event at frame 0, so the count has to go back to zero between tests.
        s_frame_count = 0;
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
};

// Writes the counters straight into their globals and compares the whole reply. The values all
// differ, so two members printed in each other's place would fail the test.
TEST_F(DeviceCommands, CountersAndNextEvent) {
    g_vblank_raise_count = 12;
    g_vblank_deliver_count = 11;
    g_pollhack_vblank_count = 3;
    // A negative minimum shows that the value is printed as a signed number.
    g_doff_min_last = -4;
    g_doff_max_last = 9;
    g_doff_cnt_last = 200;
    EXPECT_EQ(run(R"({"cmd":"vblank_rate","id":1})"),
              "{\"id\":1,\"ok\":true,\"cycle_paced_raise\":12,\"delivered\":11,\"pollhack_raise\":3,\"doff_min\":-4,"
              "\"doff_max\":9,\"doff_cnt\":200}\n");
    g_pollhack_vblank_count = 0;
    g_doff_min_last = g_doff_max_last = 0;
    g_doff_cnt_last = 0;
    g_i_mask = 0x1;
    const std::string r = run(R"({"cmd":"cycles_to_next_event","id":2})");
    // rfind with position 0 compared with 0 is a starts-with test, used throughout these tests
    // where the rest of a reply is not fixed. The expected cycle count comes from calling the same
    // function after the request, which works because nothing advances the machine in between.
    EXPECT_EQ(r.rfind("{\"id\":2,\"ok\":true,\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000001\",\"cycles_to_next_event\":"
                      + std::to_string(cycles_to_next_event()) + ",\"timers\":",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find(",\"cdrom\":"), std::string::npos);
    EXPECT_NE(r.find(",\"sio\":"), std::string::npos);
}

// Without a disc image the reply must still carry its full set of members, and a sector dump must
// answer with an empty window instead of an error.
TEST_F(DeviceCommands, CdromSnapshotAndLastSector) {
    cdrom_init(nullptr);
    const std::string st = run(R"({"cmd":"cdrom_state","id":1})");
    EXPECT_EQ(st.rfind("{\"id\":1,\"ok\":true,\"seq\":", 0), 0u) << st;
    // Members in their order, the nested ones last.
    const char* order[] = {"\"has_disc\":0,", "\"index\":", "\"mode\":", "\"param_count\":", "\"read_msf\":[",
                           "\"read_hold_cycles\":", "\"int1_pending_now\":", "\"ring_dropped\":", "\"seek_msf\":[",
                           "\"pending\":{\"cmd\":", "\"last_sector\":{\"lba\":", "\"i_stat\":\"0x00000000\"}\n"};
    // Each search starts where the previous key was found, so a key that is present but out of
    // order counts as missing. The position stays put after a miss, so one lost key does not make
    // the later ones fail as well.
    size_t at = 0;
    for (const char* k : order) {
        const size_t p = st.find(k, at);
        EXPECT_NE(p, std::string::npos) << k << " in " << st;
        if (p != std::string::npos) at = p;
    }
    // No sector delivered: nothing copied whatever the window asked.
    struct {
        const char* req;
        const char* tail;
    } dumps[] = {
        {R"({"cmd":"cdrom_sector_dump","offset":-1,"len":5000})", "\"offset\":0,\"len\":0,\"hex\":\"\"}\n"},
        {R"({"cmd":"cdrom_sector_dump"})", "\"offset\":0,\"len\":0,\"hex\":\"\"}\n"},
    };
    // An offset of -1 and a length of 5000 both come back as 0, the same as a request that names
    // no window. Only the two ends of the reply are compared, because what lies inside "current"
    // is not fixed here.
    for (const auto& d : dumps) {
        const std::string r = run(d.req);
        EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"current\":{\"available\":", 0), 0u) << r;
        // Compares the end of the reply over the length of the tail, so the reply has to be at
        // least that long.
        EXPECT_EQ(r.substr(r.size() - std::strlen(d.tail)), d.tail) << d.req;
    }
}

// Fills both rings with four records at frames 10 to 13, so that sequence number i belongs to
// frame 10 + i. The filter cases can then be read straight off the recording loop.
TEST_F(DeviceCommands, CdromHistoriesNewestFirstWithFilters) {
    cdrom_init(nullptr);
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_command_history();
    // The four named bytes lead and the rest of the array is zero, which is what the hex check
    // further down counts on.
    uint8_t bytes[2048] = {0xDE, 0xAD, 0x01, 0x02};
    cdr::CDROMSectorDelivery d{};
    // 0x1A2 appears twice and not side by side, so its filter has to return records 3 and 1 while
    // skipping the one between them.
    const int lbas[] = {0x1A0, 0x1A2, 0x1A1, 0x1A2};
    for (int i = 0; i < 4; i++) {
        s_frame_count = (uint64_t)(10 + i);
        cdr::record_sector_history(d, lbas[i], 2048, bytes);
        const uint8_t p[2] = {(uint8_t)i, 0x7F};
        // Odd records use 'Q' and even ones 'C'; the replies name them "queued" and "exec". Record
        // 3 is therefore the queued command 0x13, and record 2 the executed command 0x12.
        cdr::record_command_history(i & 1 ? 'Q' : 'C', (uint8_t)(0x10 + i), p, 2);
    }
    struct {
        const char* req;
        const char* seqs;
    } cases[] = {
        {R"({"cmd":"cdrom_sector_history"})", "3 2 1 0"},
        {R"({"cmd":"cdrom_sector_history","count":2})", "3 2"},
        {R"({"cmd":"cdrom_sector_history","lba":"1A2"})", "3 1"},
        {R"({"cmd":"cdrom_sector_history","lba":"0x1A0"})", "0"},
        {R"({"cmd":"cdrom_sector_history","lba":"999"})", ""},
        {R"({"cmd":"cdrom_command_history"})", "3 2 1 0"},
        {R"({"cmd":"cdrom_command_history","frame_lo":11,"frame_hi":12})", "2 1"},
        {R"({"cmd":"cdrom_command_history","frame_lo":12,"count":1})", "3"},
        {R"({"cmd":"cdrom_command_history","frame_hi":10})", "0"},
    };
    // The sector filter is read as hexadecimal with or without 0x. Both frame bounds are
    // inclusive: 11 to 12 gives records 2 and 1. The count limits what is left after filtering,
    // from the newest end: frames from 12 on match records 3 and 2, and a count of 1 leaves 3.
    for (const auto& c : cases) {
        const std::string r = run(c.req);
        EXPECT_EQ(seqs(r), c.seqs) << c.req << "\n" << r;
        // "total" and "oldest" describe the ring and not the listing, so they stay at 4 and 0 even
        // when the filter matches nothing.
        EXPECT_EQ(r.rfind("{\"id\":0,\"ok\":true,\"total\":4,\"oldest\":0,\"entries\":[", 0), 0u) << r;
    }
    const std::string sec = run(R"({"cmd":"cdrom_sector_history","count":1})");
    // The sector number is printed in decimal although the filter takes hexadecimal: 0x1A2 is 418.
    // The hex text has 8 digits for the four set bytes and 248 zeros, 256 digits for 128 bytes.
    EXPECT_NE(sec.find("\"lba\":418,\"size\":2048,\"frame\":13,"), std::string::npos) << sec;
    // The first 128 bytes of the sector are kept.
    EXPECT_NE(sec.find("\"bytes_len\":128,\"hex\":\"dead0102" + std::string(248, '0') + "\"}],\"emitted\":1}\n"),
              std::string::npos)
        << sec;
    const std::string cmd = run(R"({"cmd":"cdrom_command_history","count":2})");
    EXPECT_NE(cmd.find("\"kind\":\"queued\",\"cmd\":\"0x13\",\"param_count\":2,\"params\":[\"0x03\",\"0x7F\"],"),
              std::string::npos)
        << cmd;
    EXPECT_NE(cmd.find("\"kind\":\"exec\",\"cmd\":\"0x12\""), std::string::npos) << cmd;
    // The test began by clearing both histories, since they can hold records from elsewhere, and
    // it leaves them empty in the same way.
    cdrom_debug_clear_sector_history();
    cdrom_debug_clear_command_history();
}

// Reads the controller before any transfer has run, so the registers show their start values, the
// ordering-table counters are zero and the cancel list is empty.
TEST_F(DeviceCommands, DmaControllerState) {
    const std::string st = run(R"({"cmd":"dma_state","id":1})");
    EXPECT_EQ(st.rfind("{\"id\":1,\"ok\":true,\"dpcr\":\"0x07654321\",\"dicr\":\"0x00000000\",\"channels\":[{\"ch\":0,", 0),
              0u)
        << st;
    // The channel list begins with 0 and has to reach 6, the last of the seven DMA channels.
    EXPECT_NE(st.find("{\"ch\":6,"), std::string::npos);
    EXPECT_NE(st.find("],\"gpu_ot\":{\"starts\":0,"), std::string::npos);
    EXPECT_NE(st.find("\"gpu_ot_chcr\":{\"reads_total\":0,\"reads_in_walk\":0,\"cancel_ring_count\":0,"), std::string::npos);
    EXPECT_NE(st.find("\"gpu_ot_cancels\":[]}\n"), std::string::npos);

    dma_debug_clear_cdrom_history();
    // An empty history still gives a complete reply with an empty list and "emitted" at 0, even
    // with the option for the newest entries set.
    EXPECT_EQ(run(R"({"cmd":"dma_cdrom_history","id":2,"newest":1})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");
}

// Writes three registers through the normal SPU write path and looks for them in both replies.
// Each voice takes 16 bytes from 0x1F801C00, so voice 3 starts at 0x1F801C30, with its pitch at
// offset 4 and its start address at offset 6.
TEST_F(DeviceCommands, SpuRegistersAndVoices) {
    spu_init();
    spu_write(0x1F801C36u, 0x0200u);  // voice 3 start, in 8-byte units
    spu_write(0x1F801C34u, 0x1234u);  // voice 3 pitch
    spu_write(0x1F801DAAu, 0xC000u);  // SPU control
    const std::string st = run(R"({"cmd":"spu_status","id":1})");
    EXPECT_EQ(st.rfind("{\"id\":1,\"ok\":true,\"ctrl\":\"0xC000\",\"active_mask\":\"0x000000\",\"main_l\":", 0), 0u) << st;
    EXPECT_NE(st.find(",\"capture_pos\":\"0x"), std::string::npos);
    EXPECT_NE(st.find(",\"sweep_main\":"), std::string::npos);
    const std::string v = run(R"({"cmd":"spu_voices","id":2})");
    EXPECT_EQ(v.rfind("{\"id\":2,\"ok\":true,\"ctrl\":\"0xC000\",", 0), 0u) << v.substr(0, 200);
    // The start address is reported in bytes and not in register units: 0x0200 times 8 is 0x1000.
    // The voice is inactive because no key-on was written.
    EXPECT_NE(v.find("{\"v\":3,\"active\":0,\"vol_l\":\"0x0000\",\"vol_r\":\"0x0000\",\"pitch\":\"0x1234\",\"start\":\"0x01000\","),
              std::string::npos)
        << v;
    // The list must hold voice 23 and must not hold voice 24, which fixes its end at the SPU's 24
    // voices.
    EXPECT_NE(v.find("{\"v\":23,"), std::string::npos);
    EXPECT_EQ(v.find("{\"v\":24,"), std::string::npos);
    EXPECT_EQ(v.substr(v.size() - 4), "}]}\n");
}

// With no audio bridge the "out" object still appears in full with fixed defaults, so a client can
// parse one layout in both situations. The frame counts of the taps are left open, as they are not
// set up here.
TEST_F(DeviceCommands, AudioStatsWithoutTheHostBridge) {
    const std::string r = run(R"({"cmd":"audio_stats","id":1})");
    EXPECT_EQ(r.rfind("{\"id\":1,\"ok\":true,\"taps\":[{\"name\":\"spu_out\",\"frames\":", 0), 0u) << r;
    EXPECT_NE(r.find("{\"name\":\"cd_in\","), std::string::npos);
    EXPECT_NE(r.find("{\"name\":\"host\","), std::string::npos);
    EXPECT_NE(r.find(",\"out\":{\"active\":0,\"mode\":\"legacy-push\",\"host_rate\":44100,\"fill_ms\":0.0,\"target_ms\":0.0,"
                     "\"underruns\":0,\"overflow_drops\":0,\"correction\":0.00000}}\n"),
              std::string::npos)
        << r;
}

// Memory reader handed to the trace recorder. Returning 0 for any address makes the captured words
// and the "cur_tcb" member zero, so the reply can be compared without preparing guest memory.
uint32_t zero_word(void*, uint32_t) { return 0; }

// The "reps" values of a parity listing, in order.
std::string reps(const std::string& r) {
    // Works like the sequence reader above, but without a brace in the search text, because "reps"
    // is not the first member of an entry.
    std::string out;
    for (size_t p = r.find("\"reps\":"); p != std::string::npos; p = r.find("\"reps\":", p + 1)) {
        if (!out.empty()) out += ' ';
        out += r.substr(p + 7, r.find(',', p) - p - 7);
    }
    return out;
}

// The nine records share the same addresses and differ only in kind: five dispatches, two RFEs,
// two dispatches. Any difference in folding therefore comes from the kind alone.
TEST_F(DeviceCommands, ParityDumpFoldsOnlyRepeatedDispatches) {
    parity_trace_reset();
    parity_trace_config(0, 0, 0x88, 0, nullptr, 0);
    parity_trace_arm(1);
    const parity_kind_t kinds[] = {PARITY_KIND_DISPATCH, PARITY_KIND_DISPATCH, PARITY_KIND_DISPATCH, PARITY_KIND_DISPATCH,
                                   PARITY_KIND_DISPATCH, PARITY_KIND_RFE,      PARITY_KIND_RFE,      PARITY_KIND_DISPATCH,
                                   PARITY_KIND_DISPATCH};
    for (parity_kind_t k : kinds) parity_trace_record(k, 0x80010000u, 0x80010010u, 0x801FFF00u, 0x80020000u, zero_word, nullptr);
    struct {
        const char* req;
        const char* reps;
        int emitted;
    } cases[] = {
        {R"({"cmd":"parity_dump","transitions":1})", "5 1 1 2", 4},
        {R"({"cmd":"parity_dump"})", "1 1 1 1 1 1 1 1 1", 9},
        {R"({"cmd":"parity_dump","count":2,"transitions":1})", "2", 1},
    };
    // With "transitions" the two dispatch runs shrink to one entry each with their lengths 5 and
    // 2, while the two RFEs stay separate, giving "5 1 1 2". The count picks records before the
    // folding: the last two are both dispatches, so a count of 2 yields a single entry with "reps"
    // 2.
    for (const auto& c : cases) {
        const std::string r = run(c.req);
        EXPECT_EQ(reps(r), c.reps) << c.req;
        EXPECT_NE(r.find("],\"emitted\":" + std::to_string(c.emitted) + "}\n"), std::string::npos) << r.substr(0, 300);
    }
    const std::string r = run(R"({"cmd":"parity_dump","id":3,"count":1})");
    // A count of 1 takes the newest record, sequence 8, while "total" still gives all nine.
    EXPECT_EQ(r.rfind("{\"id\":3,\"ok\":true,\"total\":9,\"armed\":1,\"frozen\":0,\"count\":1,\"entries\":[{\"seq\":8,", 0), 0u)
        << r;
    EXPECT_NE(r.find("\"kind\":\"dispatch\",\"cur_tcb\":\"0x00000000\",\"pc\":\"0x80010000\",\"ra\":\"0x80010010\","), std::string::npos)
        << r;
    EXPECT_NE(r.find("\"w\":[\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\",\"0x00000000\"],\"wwpc\":["),
              std::string::npos);
    EXPECT_NE(r.find("\"wwcy\":[0,0,0,0,0,0],\"wwf\":[0,0,0,0,0,0],\"wwt\":["), std::string::npos) << r;
    // The test armed the recorder itself, so it also switches it off and empties it before the
    // next test runs.
    parity_trace_arm(0);
    parity_trace_reset();
}

// Covers the cycle window, the source filter and the count of the device trace. Unlike the CD-ROM
// histories this listing runs from oldest to newest, also when a count keeps just the last two.
TEST_F(DeviceCommands, DevtraceDumpCycleWindowAndSource) {
    device_trace_reset();
    device_trace_arm(1);
    // Nothing runs on the machine between this reading and the three notes, so all of them carry
    // this cycle and the window cases can be built around one number.
    const uint64_t c = parity_host_cycle();
    device_trace_note(1, 0x10);
    device_trace_note(2, 0x20);
    device_trace_note(1, 0x30);
    const std::string cs = std::to_string(c), cn = std::to_string(c + 1);
    struct {
        std::string req;
        const char* seqs;
    } cases[] = {
        {R"({"cmd":"devtrace_dump"})", "0 1 2"},
        {R"({"cmd":"devtrace_dump","src":1})", "0 2"},
        {R"({"cmd":"devtrace_dump","count":2})", "1 2"},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"" + cs + "\",\"cyc_hi\":\"" + cs + "\"}", ""},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"" + cs + "\",\"cyc_hi\":\"" + cn + "\"}", "0 1 2"},
        {"{\"cmd\":\"devtrace_dump\",\"cyc_lo\":\"" + cn + "\"}", ""},
    };
    // The window includes its lower bound and excludes its upper one. From c to c it is empty,
    // from c to c + 1 it holds all three events, and from c + 1 on it holds none. The bounds are
    // sent as quoted decimals.
    for (const auto& k : cases) EXPECT_EQ(seqs(run(k.req)), k.seqs) << k.req;
    const std::string r = run(R"({"cmd":"devtrace_dump","id":2,"src":2})");
    // "count" stays at 3 with a source filter on, and "emitted" tells how many events were listed.
    // The detail 0x20 is printed in decimal as 32.
    EXPECT_EQ(r, "{\"id\":2,\"ok\":true,\"total\":3,\"armed\":1,\"count\":3,\"events\":[{\"seq\":1,\"cycle\":" + cs +
                     ",\"frame\":0,\"srcn\":2,\"src\":\"" + device_source_str(2) + "\",\"detail\":32}],\"emitted\":1}\n");
    device_trace_arm(0);
    device_trace_reset();
}

int fake_xlate(const char* sub, char* out, int cap) { return std::snprintf(out, (size_t)cap, "{\"sub\":\"%s\"}", sub); }

TEST_F(DeviceCommands, RegisteredReportWriters) {
    // The options module registers itself when linked in.
    char go[3072];
    // The module's writer is called directly with a buffer of the test's own, and the command must
    // wrap exactly that text.
    game_options_debug_json(go, sizeof go);
    EXPECT_EQ(run(R"({"cmd":"game_options","id":1})"), "{\"id\":1,\"ok\":true,\"go\":" + std::string(go) + "}\n");
    // A null writer unregisters the report. The cases that follow show what each command sends
    // with no writer: an empty array for "vk_perf" and an empty object for the others, so the
    // reply stays valid JSON.
    debug_providers_set_game_options(nullptr);
    const struct {
        const char* req;
        const char* reply;
    } empty[] = {
        {R"({"cmd":"game_options","id":2})", R"({"id":2,"ok":true,"go":{}})"},
        {R"({"cmd":"vk_perf","id":3})", R"({"id":3,"ok":true,"vk_perf":[]})"},
        {R"({"cmd":"xlate","id":4})", R"({"id":4,"ok":true,"xlate":{}})"},
        {R"({"cmd":"stack_profile","id":5})", R"({"id":5,"ok":true,"sp":{}})"},
    };
    for (const auto& c : empty) EXPECT_EQ(run(c.req), std::string(c.reply) + "\n") << c.req;
    // Puts the real writer back, since the registration outlives this test and was made by the
    // module and not by the fixture.
    debug_providers_set_game_options(game_options_debug_json);
    debug_providers_set_text_xlate(fake_xlate);
    // Without a "sub" member the writer is asked for "stats"; a given name is passed on unchanged.
    EXPECT_EQ(run(R"({"cmd":"xlate","id":9})"), "{\"id\":9,\"ok\":true,\"xlate\":{\"sub\":\"stats\"}}\n");
    EXPECT_EQ(run(R"({"cmd":"xlate","id":9,"sub":"misses"})"), "{\"id\":9,\"ok\":true,\"xlate\":{\"sub\":\"misses\"}}\n");
    // Goes back to no writer, the state in which the empty "xlate" reply above was seen.
    debug_providers_set_text_xlate(nullptr);
}

TEST_F(DeviceCommands, RendererRowsWithoutAnOpenGlFrame) {
    const struct {
        const char* req;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"frame_perf","id":1})",
         R"x({"id":1,"ok":false,"error":"no frame_perf samples (GL timer queries unavailable, or no GL frames yet)"})x"},
        {R"({"cmd":"gl_coh_ring","id":2,"n":50000})", R"({"id":2,"ok":true,"total":0,"events":[]})"},
        // Switches: a value of 0 or more is applied, a negative one only reads.
        {R"({"cmd":"gl_wide_fast","id":3,"on":1})", R"({"id":3,"ok":true,"on":1})"},
        {R"({"cmd":"gl_wide_fast","id":3,"on":-1})", R"({"id":3,"ok":true,"on":1})"},
        {R"({"cmd":"gl_wide_fast","id":3,"on":0})", R"({"id":3,"ok":true,"on":0})"},
        {R"({"cmd":"gl_ws_ablate","id":4,"mode":2})", R"({"id":4,"ok":true,"mode":2})"},
        {R"({"cmd":"gl_ws_ablate","id":4})", R"({"id":4,"ok":true,"mode":2})"},
        {R"({"cmd":"gl_ws_ablate","id":4,"mode":0})", R"({"id":4,"ok":true,"mode":0})"},
        // Host rows in a binary without the host frontend.
        {R"({"cmd":"present_ring","id":7})", R"({"id":7,"ok":true,"total":0,"events":[]})"},
        {R"({"cmd":"ws_nw","id":8,"on":1})", R"({"id":8,"ok":false,"error":"no host video"})"},
        {R"({"cmd":"gl_fbo_peek","id":10,"w":1000})",
         R"({"id":10,"ok":false,"error":"GL pipeline inactive or rect out of range"})"},
        {R"({"cmd":"gl_vram_diff","id":11})", R"({"id":11,"ok":false,"error":"GL pipeline inactive"})"},
        {R"({"cmd":"scanline","id":9})", R"({"id":9,"ok":false,"error":"no host video"})"},
        // Backdrop stretch: settings of 0 or more are stored, the rest read.
        {R"({"cmd":"ws_backdrop_stretch","id":12,"pct":150,"mode":0})",
         R"({"id":12,"ok":true,"on":1,"pct":150,"thresh":24,"mode":0,"dbg":{"applied":0,"prims":0,"wide_cur":0,"base":0,"wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"ffffffff","src_hi":"00000000"}})"},
        {R"({"cmd":"ws_backdrop_stretch","id":12,"pct":0,"mode":1,"thresh":-5})",
         R"({"id":12,"ok":true,"on":1,"pct":0,"thresh":24,"mode":1,"dbg":{"applied":0,"prims":0,"wide_cur":0,"base":0,"wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"ffffffff","src_hi":"00000000"}})"},
        {R"({"cmd":"gl_interp","id":5})", R"({"id":5,"ok":true,"enabled":0,"suspended":0,"history":0,"host_hz":0.000,"target_hz":0.000,"swaps":0})"},
    };
    // The order of the table matters, because the switches keep their value between requests. The
    // fast switch is set to 1, read back with -1 and set to 0 again, and the ablate mode goes to 2
    // and back to 0. In the second stretch request a percentage of 0 is stored, while the
    // threshold of -5 leaves 24 in place.
    for (const auto& c : cases) EXPECT_EQ(run(c.req), std::string(c.reply) + "\n") << c.req;
    const std::string pr = run(R"({"cmd":"gl_present_ring","id":6})");
    EXPECT_EQ(pr.rfind("{\"id\":6,\"ok\":true,\"total\":0,\"now_ms\":", 0), 0u) << pr;
    // The clock value in the middle changes from run to run, so only the start and the last 14
    // characters are compared; 14 is the length of the closing text with its newline.
    EXPECT_EQ(pr.substr(pr.size() - 14), ",\"events\":[]}\n") << pr;
}

TEST_F(DeviceCommands, GpuStateAndCorrections) {
    gpu_init();
    // Read before the two writes, so the check can ask for exactly two more words whatever the
    // counter held after the reset.
    const uint64_t writes = gpu_get_gp0_count();
    // Both commands pack x into the low ten bits and y from bit 10 upwards. The reply lists them
    // as left, top, right, bottom: 5, 10, 300, 200.
    gpu_write_gp0(0xE3000000u | (10u << 10) | 5u);   // draw area top-left 5,10
    gpu_write_gp0(0xE4000000u | (200u << 10) | 300u);  // bottom-right 300,200
    const std::string g = run(R"({"cmd":"gpu_state","id":1})");
    EXPECT_EQ(g.rfind("{\"id\":1,\"ok\":true,\"display_x\":0,\"display_y\":0,", 0), 0u) << g;
    EXPECT_NE(g.find("\"depth\":15,\"depth24\":0,"), std::string::npos) << g;
    EXPECT_NE(g.find("\"gpustat\":\"0x" ), std::string::npos);
    EXPECT_NE(g.find("\"gp0_writes\":" + std::to_string(writes + 2) + ","), std::string::npos) << g;
    EXPECT_NE(g.find("\"draw_area\":[5,10,300,200],\"draw_offset\":[0,0],\"vertical_split\":{\"active\":"), std::string::npos) << g;
    EXPECT_NE(g.find(",\"terrain_angle\":{\"calls\":"), std::string::npos) << g;
    const std::string tail = "}},\"raster\":\"spec\",\"raster_active\":\"spec\",\"raster_note\":\"\"}\n";
    EXPECT_EQ(g.substr(g.size() - tail.size()), tail) << g;
    // The console's rules asked for under a hardware renderer: reported, not applied.
    gr_set_backend_table_for_tests(gr_backend_table(GR_BACKEND_SOFTWARE), GR_BACKEND_OPENGL);
    // The table installed above is the software one under the OpenGL name, so the refusal can be
    // seen without a graphics context. The wish is kept as "raster" while "raster_active" stays at
    // "spec", and the note gives the reason.
    gpu_set_raster_mode(GPU_RASTER_CONSOLE);
    const std::string hw = run(R"({"cmd":"gpu_state","id":1})");
    EXPECT_NE(hw.find(",\"raster\":\"console\",\"raster_active\":\"spec\",\"raster_note\":\"console raster needs "
                      "the software renderer\"}"),
              std::string::npos)
        << hw;
    gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
    // The console mode was not asked for again. The stored wish takes effect as soon as the
    // renderer is the software one.
    EXPECT_NE(run(R"({"cmd":"gpu_state","id":1})").find("\"raster\":\"console\",\"raster_active\":\"console\""),
              std::string::npos);
    gpu_set_raster_mode(GPU_RASTER_SPEC);
    // pgxp: geometry, cpu mode and a tolerance given as a quoted or bare decimal.
    EXPECT_EQ(run(R"({"cmd":"pgxp","id":2,"cpu_mode":1,"tolerance":"2.5"})").rfind(
                  "{\"id\":2,\"ok\":true,\"enabled\":", 0),
              0u);
    // The bare number after a space must be accepted like the quoted one before it. "cpu_mode" is
    // not in this request and still reads 1, so a member left out keeps its earlier value.
    const std::string p = run(R"({"cmd":"pgxp","id":3,"tolerance": 0.75})");
    EXPECT_NE(p.find("\"cpu_mode\":1,\"tolerance\":0.750,"), std::string::npos) << p;
    run(R"({"cmd":"pgxp","cpu_mode":0})");
    const std::string gc = run(R"({"cmd":"geom_correction","id":4})");
    EXPECT_EQ(gc.rfind("{\"id\":4,\"ok\":true,\"geometry_correction\":", 0), 0u) << gc;
    EXPECT_NE(gc.find("\"texcorr\":{\"attempts\":"), std::string::npos);
    EXPECT_NE(gc.find("\"pgxp\":{\"enabled\":"), std::string::npos);
    // Both commands show the same setting: the tolerance set through pgxp appears here, and the
    // request that switched the cpu mode off did not touch it.
    EXPECT_NE(gc.find("\"tolerance\":0.750,"), std::string::npos) << gc;
}

TEST_F(DeviceCommands, WidescreenKnobsAndTheirRefusals) {
    // The backdrop margin is a global that the cases change, so its value is kept here and put
    // back after the loop.
    const int margin = g_ws_bd_margin;
    const struct {
        const char* req;
        const char* reply;
    } cases[] = {
        {R"({"cmd":"ws_aspect_cone_site","id":1})", R"({"id":1,"ok":false,"error":"missing address"})"},
        {R"({"cmd":"ws_aspect_cone_site","id":1,"address":"80012340"})", R"({"id":1,"ok":false,"error":"aspect-cone site not configured"})"},
        {R"({"cmd":"ws_margin","id":2})", R"x({"id":2,"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})x"},
        {R"({"cmd":"ws_margin","id":2,"value":-2})", R"x({"id":2,"ok":false,"error":"missing value (>=0 to force, -1 to clear)"})x"},
        {R"({"cmd":"ws_hud_mode","id":3})", R"x({"id":3,"ok":false,"error":"missing tag_rects (0|1)"})x"},
        {R"({"cmd":"ws_hud_mode","id":3,"tag_rects":5})", R"({"id":3,"ok":true,"tag_rects":1})"},
        {R"({"cmd":"ws_hud_mode","id":3,"tag_rects":0})", R"({"id":3,"ok":true,"tag_rects":0})"},
        {R"({"cmd":"ws_backdrop_margin","id":4,"m":-3})", R"({"id":4,"ok":true,"margin":-3,"mode":"whole-row"})"},
        {R"({"cmd":"ws_backdrop_margin","id":4,"m":4})", R"({"id":4,"ok":true,"margin":4,"mode":"widen-cols"})"},
        {R"({"cmd":"ws_backdrop_margin","id":4,"m":-123456789})", R"({"id":4,"ok":true,"margin":4,"mode":"widen-cols"})"},
        {R"({"cmd":"ws_backdrop_margin","id":4,"m":0})", R"({"id":4,"ok":true,"margin":0,"mode":"off"})"},
        // Actions are exact: upper case falls through to the frame range.
        {R"({"cmd":"ws_census","id":5,"action":"ON"})", R"x({"id":5,"ok":false,"error":"missing start/end (or action on|off)"})x"},
        {R"({"cmd":"ws_census","id":5,"start":0})", R"x({"id":5,"ok":false,"error":"missing start/end (or action on|off)"})x"},
        {R"({"cmd":"ws_census","id":5,"start":0,"end":9,"out":"../x.csv"})", R"({"id":5,"ok":false,"error":"path must be a relative name inside the working directory"})"},
        {R"({"cmd":"ws_census","id":5,"action":"off"})", R"({"id":5,"ok":true,"on":0,"seq":0})"},
        {R"({"cmd":"ws_dome_probe","id":6})", R"({"id":6,"ok":true,"n":0,"funcs":[]})"},
    };
    // Several replies depend on the case before. The margin goes to -3 and then 4, and the request
    // with -123456789 changes nothing and still reports 4. The sign selects the mode: negative is
    // "whole-row", positive "widen-cols", 0 "off". A "tag_rects" of 5 is stored as 1.
    for (const auto& c : cases) EXPECT_EQ(run(c.req), std::string(c.reply) + "\n") << c.req;
    g_ws_bd_margin = margin;
    // A value of -1 is accepted here, while the table shows -2 refused with the same text as a
    // missing value. The margin that results is not compared.
    EXPECT_EQ(run(R"({"cmd":"ws_margin","id":7,"value":-1})").rfind("{\"id\":7,\"ok\":true,\"override\":-1,\"x_margin\":", 0), 0u);
    const std::string z = run(R"({"cmd":"zelk_freshfix","id":8})");
    // With nothing validated the bad count is -1 and not 0, which keeps "not checked" apart from
    // "checked with no errors".
    EXPECT_NE(z.find(",\"validate_total\":0,\"validate_bad\":-1}\n"), std::string::npos) << z;
    // The threshold in force is read first, and the request with -123456789 must report the same
    // number, so it reads without storing.
    const int t = gte_ws_get_far_threshold();
    const std::string f = run(R"({"cmd":"ws_far_threshold","id":9,"t":-123456789})");
    EXPECT_EQ(f.rfind("{\"id\":9,\"ok\":true,\"threshold\":" + std::to_string(t) + ",\"sz_min\":", 0), 0u) << f;
    const std::string bd = run(R"({"cmd":"ws_backdrop_ring","id":10})");
    EXPECT_EQ(bd.rfind("{\"id\":10,\"ok\":true,\"seq\":", 0), 0u) << bd;
    EXPECT_EQ(bd.substr(bd.size() - 3), "]}\n") << bd;
}

}  // namespace
