// The IRQ and DMA event ring: wrap, both dumps' text, names, modes and the
// events a guest run records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_event_ring.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "scratch_dir.h"

namespace {

// Checks the interrupt and DMA event ring by recording events directly, or by running a guest
// program, and then reading them back through the file dump, the buffer dump and the entry
// accessors. The ring and the debug globals it samples are shared by the whole process, so the
// fixture resets them around each test and expected sequence numbers start at zero. The helpers
// read a dump whole, count substrings in it and pass it to an outside JSON parser. Most checks
// compare exact text, so a change to field order or separators shows up here.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Relies on the exit status of Python's json.tool, so a missing python3 also gives false. The path
// is put in single quotes for the shell and must not contain one itself.
bool valid_json_file(const std::string& path) {
    return std::system(("python3 -m json.tool '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

// The search resumes one character after each hit, so overlapping matches would count too; the
// patterns used here cannot overlap themselves.
size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
}

class EventRing : public ::testing::Test {
protected:
    // The interpreter flag is cleared because it decides the mode stored with an event, and a
    // leftover 1 would turn the expected STATIC into INTERP.
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        debug_state_reset_for_tests();
        g_dirty_interp_active = 0;
        event_ring_clear();
    }
    void TearDown() override {
        g_dirty_interp_active = 0;
        event_ring_clear();
    }
};

TEST_F(EventRing, FileDumpKeepsTheNewest65536InOrder) {
    // 70000 records into 65536 slots push out the first 70000 - 65536 = 4464, so the surviving
    // sequence numbers run from 4464 to 69999.
    for (uint32_t i = 0; i < 70000; i++) event_ring_record_aux(9, 16, i);
    ScratchDir d;
    const std::string path = d / "event_ring.json";
    EXPECT_EQ(event_ring_dump_file(path.c_str()), 65536);
    const std::string text = slurp(path);
    // With a start position of 0, rfind can only match at the very beginning, which makes this a
    // prefix test.
    EXPECT_EQ(text.rfind("[{\"seq\":4464,", 0), 0u) << text.substr(0, 80);
    EXPECT_EQ(count_of(text, "{\"seq\":"), 65536u);
    EXPECT_NE(text.find("{\"seq\":69999,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "}]\n");
    // Each entry sits on its own line, so 65536 entries need 65535 separators.
    EXPECT_EQ(count_of(text, ",\n"), 65535u);
    // No temporary is left beside it.
    EXPECT_EQ(d.names(), std::vector<std::string>{"event_ring.json"});
}

TEST_F(EventRing, EntryTextAndRegisters) {
    g_debug_last_store_pc = 0x80012340u;
    g_debug_current_func_addr = 0x80010000u;
    g_i_stat = 0x5u;
    g_i_mask = 0x7Du;
    event_ring_record_aux(5, 2, 0x01000401u);
    char out[4096];
    const int n = event_ring_dump_json(out, sizeof out, 0);
    // The string is built from the returned length, so that length must leave out any terminator.
    const std::string s(out, (size_t)n);
    // Addresses and registers are quoted hex with eight digits, while seq, cycle and detail are
    // plain decimals.
    const std::string want =
        "{\"total\":1,\"events\":[{\"seq\":0,\"cycle\":0,\"kind\":\"DMA_KICK\",\"mode\":\"STATIC\",\"pc\":\"0x80012340\","
        "\"func\":\"0x80010000\",\"ovl\":\"0x00000000\",\"istat\":\"0x00000005\",\"imask\":\"0x0000007D\",\"detail\":2,"
        "\"aux\":\"0x01000401\"}]}";
    EXPECT_EQ(s, want);
    EXPECT_EQ(n, (int)want.size());
}

TEST_F(EventRing, JsonDumpCountsAndLimits) {
    std::vector<char> out(1 << 20);
    for (int i = 0; i < 10; i++) event_ring_record(4, 0);
    std::string s(out.data(), (size_t)event_ring_dump_json(out.data(), (int)out.size(), 0));
    EXPECT_EQ(s.rfind("{\"total\":10,\"events\":[{\"seq\":0,", 0), 0u);
    EXPECT_EQ(count_of(s, "\"seq\":"), 10u);

    // This brings the total to 1000. The newest 256 then start at 1000 - 256 = 744, and a limit of
    // 3 leaves 997 to 999, so 996 must be absent.
    for (int i = 0; i < 990; i++) event_ring_record(4, 0);
    s.assign(out.data(), (size_t)event_ring_dump_json(out.data(), (int)out.size(), -5));
    EXPECT_EQ(count_of(s, "\"seq\":"), 256u);  // the default
    EXPECT_NE(s.find("{\"seq\":744,"), std::string::npos);
    s.assign(out.data(), (size_t)event_ring_dump_json(out.data(), (int)out.size(), 3));
    EXPECT_EQ(count_of(s, "\"seq\":"), 3u);
    EXPECT_EQ(s.find("\"seq\":996,"), std::string::npos);

    // Small buffers: shortened, whole entries only, always closed.
    for (int cap : {2, 30, 700, 1500}) {
        std::vector<char> small((size_t)cap, '\x7f');
        const int n = event_ring_dump_json(small.data(), cap, 256);
        ASSERT_LT(n, cap) << cap;
        const std::string t(small.data(), (size_t)n);
        // A return of 0 means that not even the closed empty list fitted, so there is no text to
        // check.
        if (n == 0) continue;
        EXPECT_EQ(t.substr(t.size() - 2), "]}") << cap;
        // An entry begins with seq and ends with aux, so equal counts show that none was cut in
        // the middle.
        EXPECT_EQ(count_of(t, "{\"seq\":"), count_of(t, "\"aux\":")) << t;
        ScratchDir d;
        std::ofstream(d / "t.json") << t;
        EXPECT_TRUE(valid_json_file(d / "t.json")) << t;
    }
    char tiny[40];
    EXPECT_GT(event_ring_dump_json(tiny, sizeof tiny, 0), 0);  // the empty list fits
}

TEST_F(EventRing, ClearRestartsTheSequence) {
    for (int i = 0; i < 5; i++) event_ring_record(1, 0);
    event_ring_clear();
    ScratchDir d;
    // An empty ring still produces a file holding a valid empty array, and the return value is the
    // number of entries, here 0.
    EXPECT_EQ(event_ring_dump_file((d / "e.json").c_str()), 0);
    EXPECT_EQ(slurp(d / "e.json"), "[]\n");
    char out[256];
    EXPECT_EQ(std::string(out, (size_t)event_ring_dump_json(out, sizeof out, 0)), "{\"total\":0,\"events\":[]}");
    event_ring_record(3, 0);
    EXPECT_EQ(event_ring_entry(0).seq, 0u);
    EXPECT_EQ(event_ring_total(), 1u);
}

TEST_F(EventRing, NamesAndModes) {
    // Kinds and modes are separate tables tested with the same number: 3 is ISTAT_RAISE as a kind
    // but INTERP as a mode. Values outside a table fall back to NONE or UNKNOWN, as 11 does in
    // both.
    struct {
        uint32_t value;
        const char* kind;
        const char* mode;
    } cases[] = {{0, "NONE", "UNKNOWN"},   {1, "IRQ_DELIVER", "STATIC"}, {2, "IRQ_GATE", "NATIVE_OVERLAY"},
                 {3, "ISTAT_RAISE", "INTERP"}, {7, "MODE", "UNKNOWN"},     {8, "DMA_SCHED", "UNKNOWN"},
                 {10, "DEQ", "UNKNOWN"},   {11, "NONE", "UNKNOWN"},      {0xFFFF, "NONE", "UNKNOWN"}};
    for (const auto& c : cases) {
        EXPECT_STREQ(event_ring_kind_name(c.value), c.kind) << c.value;
        EXPECT_STREQ(event_ring_mode_name(c.value), c.mode) << c.value;
    }
    // An overlay load in progress wins over the interpreter.
    EXPECT_EQ(event_ring_mode_for(0, 0), 1);
    // The first argument is the overlay load address, with 0 for none, and the second is the
    // interpreter flag. The results are the mode values named above: 1 STATIC, 2 NATIVE_OVERLAY, 3
    // INTERP.
    EXPECT_EQ(event_ring_mode_for(0, 1), 3);
    EXPECT_EQ(event_ring_mode_for(0x80165000u, 1), 2);
    EXPECT_EQ(event_ring_mode_for(0x80165000u, 0), 2);
    // The interpreter's flag is read at recording time.
    g_dirty_interp_active = 1;
    // Kind 11 has no name, yet the event is still recorded and is printed as NONE.
    event_ring_record(11, 0);
    char out[1024];
    const std::string s(out, (size_t)event_ring_dump_json(out, sizeof out, 0));
    EXPECT_NE(s.find("\"kind\":\"NONE\",\"mode\":\"INTERP\""), std::string::npos) << s;
}

#ifdef BRV_GUEST_BENCH_EXE
// A guest run records the vertical blank's schedule and its interrupt line.
TEST_F(EventRing, GuestRunRecordsVblankEvents) {
    const BrevianGenProgram* gen = brevian_gen_find("bench_loop");
    ASSERT_NE(gen, nullptr);
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(BRV_GUEST_BENCH_EXE, err);
    ASSERT_TRUE(exe) << err;
    CPUState cpu{};
    uint64_t cycles = 0;
    // The result is not checked, because the test needs only the events recorded along the way,
    // however the run ends.
    bare_metal_run_exe(&cpu, *exe, gen->product, 0, 3000000ull, &cycles, err);
    ScratchDir d;
    const std::string path = d / "event_ring.json";
    ASSERT_GT(event_ring_dump_file(path.c_str()), 0);
    const std::string text = slurp(path);
    // Each of the three with its own code.
    auto has = [&](const char* kind, int detail) {
        // Reading line by line ties the kind and the detail to the same event. The comma after the
        // number keeps 16 from matching 160.
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find(std::string("\"kind\":\"") + kind + "\"") != std::string::npos &&
                line.find("\"detail\":" + std::to_string(detail) + ",") != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has("ENQ", 16));
    EXPECT_TRUE(has("DEQ", 16));
    EXPECT_TRUE(has("ISTAT_RAISE", 0));
    EXPECT_TRUE(valid_json_file(path));
}
#endif

}  // namespace
