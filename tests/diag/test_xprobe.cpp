// The crossing probe on guest code the interpreter runs: calls that stay in
// the interpreter, one handed to the dispatcher whose compiled body calls
// back into interpreted code (the mixed depth), watched results, the frame
// summaries, the report and its debug commands, and the trip wire.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_xprobe_note.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_interp_diag.h"
#include "mips_asm.h"

using namespace mips;

namespace {

// The guest: main calls a leaf, the title's routine at 0x8001A954 through a
// register, and the compiled body at 0x500, which calls the interpreted
// inner function; inner calls the leaf again.
constexpr uint32_t kMain = 0x80100000, kInner = 0x80100100, kLeaf = 0x80100200, kA954 = 0x8001A954;
constexpr uint32_t kBody = 0x80000500, kBodyRet = 0x80000508;
constexpr uint32_t kRomOff = 0x1E4D4, kWinLo = 0x500, kWinHi = 0x600;

int g_body_runs;
// The compiled form of the body at 0x500: calls inner as generated code
// calls a function it does not contain, then v0 = 0x55 and return.
void body_500(CPUState* cpu) {
    g_body_runs++;
    const uint32_t back = cpu->gpr[ra];
    cpu->gpr[ra] = kBodyRet;
    psx_dispatch_call(cpu, kInner, kBodyRet);
    cpu->gpr[v0] = 0x55;
    cpu->pc = back;
}

const DispatchEntry kRows[] = {{0x500, body_500}};
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x510}};
const PsxDispatchTable kTable = {kRows, 1, {0x1FC00000u + kRomOff, kWinHi - kWinLo, kWinLo, 0, 0, 0}};
void test_dispatch(CPUState* cpu, uint32_t addr) { psx_dispatch_run(&kTable, cpu, addr, 0); }
void test_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kTable, cpu, addr, ret); }
const PsxBiosImageInfo kImage = {kWinLo, kWinHi, kRomOff, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "TEST", 1};
const PsxBiosBackend kBackend = {&kImage, test_dispatch, test_dispatch_call, kBodies, 1};

// Guest stores, so that the words count as code loaded at run time.
void put(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        psx_write_word(addr, w);
        addr += 4;
    }
}

std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

std::string report() {
    std::vector<char> buf(56000);
    const int n = dirty_ram_xprobe_json(buf.data(), (int)buf.size());
    return std::string(buf.data(), (size_t)n);
}

class Xprobe : public testing::Test {
protected:
    CPUState cpu{};
    void SetUp() override {
        // The body's code in the ROM, its RAM copy as the BIOS makes it.
        const uint32_t body[4] = {addiu(v0, zero, 0x55), jr(ra), nop(), nop()};
        std::vector<uint8_t> rom(PSX_BIOS_SIZE);
        std::memcpy(rom.data() + kRomOff, body, sizeof body);
        memory_init_with_image(rom.data(), rom.size());
        std::memcpy(memory_get_ram_ptr() + kWinLo, body, sizeof body);
        ASSERT_TRUE(psx_bios_activate(&kBackend));
        psx_cpu_record_init(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        put(kMain, {
                       addiu(sp, sp, -8), sw(ra, 0, sp),     // 00
                       jal(kLeaf), addiu(t0, zero, 7),       // 08: a call and its delay slot
                       lui(t9, kA954 >> 16), ori(t9, t9, kA954 & 0xFFFF),
                       jalr(ra, t9), nop(),                  // 18
                       jal(kBody), nop(),                    // 20: to the dispatcher
                       lw(ra, 0, sp), nop(), jr(ra), addiu(sp, sp, 8),
                   });
        put(kInner, {addiu(sp, sp, -8), sw(ra, 0, sp), jal(kLeaf), addiu(a0, zero, 3), lw(ra, 0, sp), nop(), jr(ra),
                     addiu(sp, sp, 8)});
        put(kLeaf, {jr(ra), addiu(v0, zero, 9)});
        put(kA954, {jr(ra), nop()});
        xprobe_reset_for_tests();
        interp_diag_reset_for_tests();
        g_body_runs = 0;
        s_frame_count = 5;
    }
    void TearDown() override {
        xprobe_reset_for_tests();
        interp_diag_reset_for_tests();
        s_frame_count = 0;
    }
    void run_main() {
        cpu.gpr[ra] = 0;
        cpu.gpr[sp] = 0x801FFF00u;
        psx_dispatch(&cpu, kMain);
    }
};

TEST_F(Xprobe, CallsResultsAndTheMixedDepth) {
    dirty_ram_xprobe_watch_set("0x80100200, 0x80000500");
    ASSERT_EQ(g_xprobe_on, 1) << "a watch list arms the probe";
    run_main();
    ASSERT_EQ(g_body_runs, 1);
    EXPECT_EQ(cpu.gpr[v0], 0x55u);
    EXPECT_EQ(g_mixed_depth, 0) << "every crossing came back";

    struct Want {
        uint32_t src, target;
        uint8_t op, site;
        uint16_t depth;
        uint32_t ds;
    } want[] = {
        {kMain + 0x08, kLeaf, 0, 0, 0, addiu(t0, zero, 7)},
        {kMain + 0x08, kLeaf, 6, XPROBE_RES_LOCAL, 0, 0},  // the result's word is v0 before the leaf ran
        {kMain + 0x18, kA954, 1, 0, 0, nop()},
        {kMain + 0x20, kBody, 0, 0, 0, nop()},
        {kInner + 0x08, kLeaf, 0, 0, 1, addiu(a0, zero, 3)},  // nested inside the dispatched call
        {kInner + 0x08, kLeaf, 6, XPROBE_RES_LOCAL, 1, 9},
        {kMain + 0x20, kBody, 6, XPROBE_RES_DISPATCHED, 0, 0x55},
    };
    ASSERT_EQ(g_xdet_seq, std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        const XDetail& d = g_xdet[i];
        const Want& w = want[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(d.frame, 5u);
        EXPECT_EQ(d.src_pc, w.src);
        EXPECT_EQ(d.target, w.target);
        EXPECT_EQ(d.op, w.op);
        EXPECT_EQ(d.site, w.site);
        EXPECT_EQ(d.depth, w.depth);
        if (w.op != 6 || w.site == XPROBE_RES_DISPATCHED) {
            EXPECT_EQ(d.ds_insn, w.ds);
        }
        EXPECT_GT(d.stk_kb, 0u);
        if (i > 0) {
            EXPECT_GE(d.cycle, g_xdet[i - 1].cycle);
        }
    }
    EXPECT_EQ(g_xdet[0].ra, kMain + 0x10) << "the linked return address";

    // A second frame files the first one's summary.
    s_frame_count = 6;
    run_main();
    ASSERT_EQ(g_xsum_seq, 1u);
    EXPECT_EQ(g_xsum[0].frame, 5u);
    EXPECT_EQ(g_xsum[0].crossings, 7u);
    EXPECT_EQ(g_xsum[0].a954, 1u);
    EXPECT_EQ(g_xsum[0].depth_max, 1);
    EXPECT_EQ(g_xsum[0].cyc_advanced, g_xdet[6].cycle - g_xdet[0].cycle);
    EXPECT_GT(g_xsum[0].cyc_advanced, 0u);

    // The report files the frame being counted, once however often it runs.
    const std::string r = report();
    EXPECT_EQ(report(), r);
    EXPECT_EQ(r.rfind("{\n    \"tripped\": 0, \"trip_frame\": 0, \"mixed_depth_now\": 0,\n"
                      "    \"first_depth_frame\": 5, \"first_depth_cycle\": " +
                          std::to_string(g_xdet[4].cycle) +
                          ",\n    \"frame_trip\": 0, \"stk_kb_trip\": 0, \"warmup\": 0,\n    \"watched\": [{\"f\":5,",
                      0),
              0u)
        << r;
    EXPECT_NE(r.find("\"summary\": [{\"f\":5,\"cr\":7,\"a954\":1,\"dmax\":1,\"stk\":"), std::string::npos) << r;
    EXPECT_NE(r.find("},{\"f\":6,\"cr\":7,\"a954\":1,\"dmax\":1,"), std::string::npos) << r;
    EXPECT_EQ(r.find("{\"f\":6,\"cr\":7", r.find("{\"f\":6,\"cr\":7") + 1), std::string::npos) << "filed twice";
    // Watched: the four results and the calls to watched targets (8 of 14);
    // detail: the newest 24 of 14, with the interrupt words; the result op
    // has no name there.
    const size_t watched = r.find("\"watched\": ["), summary = r.find("\"summary\": ["), detail = r.find("\"detail\": [");
    ASSERT_TRUE(watched < summary && summary < detail) << r;
    auto count = [&](const std::string& what, size_t from, size_t to) {
        int n = 0;
        for (size_t p = r.find(what, from); p < to; p = r.find(what, p + 1)) n++;
        return n;
    };
    EXPECT_EQ(count("{\"f\":", watched, summary), 12);
    EXPECT_EQ(count("\"op\":\"RES\"", watched, summary), 6);
    EXPECT_EQ(count("\"tgt\":\"0x8001A954\"", watched, summary), 0);
    EXPECT_EQ(count("\"ist\":", detail, r.size()), 14);
    EXPECT_EQ(count("\"op\":\"?\"", detail, r.size()), 6);
    EXPECT_EQ(count("\"op\":\"JALR\"", detail, r.size()), 2);
    EXPECT_EQ(r.substr(r.size() - 5), "]\n  }");
}

TEST_F(Xprobe, OffUntilArmedAndTheLoadersNotes) {
    run_main();
    EXPECT_EQ(g_xdet_seq, 0u) << "nothing recorded while the probe is off";
    dirty_ram_xprobe_arm(0, 0, 0);
    run_main();
    EXPECT_EQ(g_xdet_seq, 4u) << "the four calls; no result without a watched target";

    // The overlay loader's notes of a call into the dispatcher: kept only
    // for a watched target, the argument with the call, v0 with the return.
    cpu.gpr[a0] = 0x1234;
    cpu.gpr[v0] = 0x5678;
    dirty_ram_xprobe_call_note(&cpu, kLeaf, kMain + 0x10, 0);
    EXPECT_EQ(g_xdet_seq, 4u);
    dirty_ram_xprobe_watch_set("0x00100200");  // any segment
    dirty_ram_xprobe_call_note(&cpu, kLeaf, kMain + 0x10, 0);
    dirty_ram_xprobe_call_note(&cpu, kLeaf, kMain + 0x10, 1);
    ASSERT_EQ(g_xdet_seq, 6u);
    EXPECT_EQ(g_xdet[4].op, 6);
    EXPECT_EQ(g_xdet[4].site, 20);
    EXPECT_EQ(g_xdet[4].src_pc, kMain + 0x08);
    EXPECT_EQ(g_xdet[4].ds_insn, 0x1234u);
    EXPECT_EQ(g_xdet[5].site, 21);
    EXPECT_EQ(g_xdet[5].ds_insn, 0x5678u);
}

TEST_F(Xprobe, DebugCommands) {
    const struct {
        const char* req;
        const char* reply;
    } arms[] = {
        {R"({"cmd":"xprobe_arm","id":1,"frame_trip":-1})",
         R"x({"id":1,"ok":false,"error":"frame_trip out of range (0 or more)"})x"},
        {R"({"cmd":"xprobe_arm","id":2,"stk_kb":-16})", R"x({"id":2,"ok":false,"error":"stk_kb out of range (0 or more)"})x"},
        {R"({"cmd":"xprobe_arm","id":3,"warmup":-2})", R"x({"id":3,"ok":false,"error":"warmup out of range (0 or more)"})x"},
    };
    for (const auto& c : arms) EXPECT_EQ(run(c.req), std::string(c.reply) + "\n") << c.req;
    EXPECT_EQ(g_xprobe_on, 0) << "a refused arm arms nothing";
    EXPECT_EQ(run(R"({"cmd":"xprobe_arm","id":4,"frame_trip":40,"stk_kb":"0x10000","warmup":600})"),
              "{\"id\":4,\"ok\":true,\"frame_trip\":40,\"stk_kb\":65536,\"warmup\":600}\n");
    EXPECT_EQ(g_xprobe_on, 1);
    run_main();  // frame 5: before the warm-up, so no trip
    const std::string r = run(R"({"cmd":"xprobe","id":5})");
    EXPECT_EQ(r.rfind("{\"id\":5,\"ok\":true,\"xprobe\":{     \"tripped\": 0,", 0), 0u) << r;
    EXPECT_EQ(r.find('\n'), r.size() - 1) << "one line";
    EXPECT_NE(r.find("\"frame_trip\": 40, \"stk_kb_trip\": 65536, \"warmup\": 600,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"summary\": [{\"f\":5,\"cr\":4,\"a954\":1,\"dmax\":1,"), std::string::npos) << r;
}

// Each case runs the guest once in a child that must stop with the trip's
// message, or run through.
TEST_F(Xprobe, TripWire) {
    const struct {
        int frame_trip, stk_kb, warmup;
        bool trips;
    } cases[] = {
        {3, 0, 0, true},       // a fourth crossing in the frame
        {4, 0, 0, false},      // four crossings are allowed
        {3, 0, 6, false},      // frame 5 is still in the warm-up
        {3, 0, 5, true},       // the warm-up's own frame counts
        {0, 1, 0, true},       // more than 1 KiB of native stack
        {0, 1 << 20, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame_trip << " " << c.stk_kb << " " << c.warmup);
        auto body = [&] {
            dirty_ram_xprobe_arm(c.frame_trip, c.stk_kb, c.warmup);
            run_main();
            std::exit(g_xdet_seq == 4 ? 0 : 2);
        };
        if (c.trips)
            EXPECT_EXIT(body(), testing::ExitedWithCode(1),
                        "FATAL: xprobe: interp<->compiled boundary onset trip \\(per-frame crossings/host-stack over "
                        "armed threshold");
        else
            EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
    }
}

}  // namespace
