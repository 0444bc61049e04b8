// The loader's diagnostics: the JSON dumps, the native ring, the hot table,
// the fingerprint file and the shadow diff.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "brevian/core/core_observers.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_overlay_services.h"
#include "overlay_fixture.h"

namespace ovltest {
namespace {

// Read once by the loader: set before any test runs.
struct EnvAtStart {
    // The constructor of a static object in the test program runs before main, and so before gtest
    // starts the first test.
    EnvAtStart() {
        setenv("PSX_OVERLAY_FP_LOG", "1", 1);
        setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
    }
} s_env;

using Diag = OverlayTest;

// A missing file gives an empty string, so callers check the size before looking at the content.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Fills the loader's tables with 12 native calls, then runs six dumps at each capacity from 1 to
// 400 bytes and once at 1 MiB. At small capacities the output must be cut so that it is still
// complete JSON, or be empty; with a capacity of 1 only the terminator fits and the length has to
// be 0.
TEST_F(Diag, EveryDumpIsWellFormedAtEveryCap) {
    std::vector<Fn> four;
    for (uint32_t i = 0; i < 4; i++) four.push_back(Fn{0x80100000u + 0x20 * i, {{0x80100000u + 0x20 * i, 12}}});
    install(OVL_FIX_FOUR, tier_dir("gcc"), "00100000_00000001.so", four);
    init();
    for (int k = 0; k < 3; k++)
        for (uint32_t i = 0; i < 4; i++) {
            CPUState c = cpu_with(i);
            ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u + 0x20 * i), 1) << msg();
        }
    using DumpFn = int (*)(char*, int);
    // The two dumps that take an address are wrapped in lambdas without captures, which convert to
    // the plain function pointer type. Both ask for the second of the four functions.
    const DumpFn dumps[] = {
        overlay_loader_dump_native_ring, overlay_loader_dump_candidates, overlay_loader_dump_shadow,
        overlay_loader_dump_shadow_detail,
        [](char* o, int c) { return overlay_loader_dump_candidates_at(0x80100020u, o, c); },
        [](char* o, int c) { return overlay_loader_dump_lazy_at(0x80100020u, o, c); },
    };
    const std::string lines = root / "dumps.jsonl";
    std::ofstream out(lines);
    for (int d = 0; d < 6; d++) {
        for (int cap = 1; cap <= 400; cap++) {
            // 16 bytes beyond the stated capacity are filled with "#", so a write just past the
            // end changes a known value and stays inside the vector.
            std::vector<char> buf((size_t)cap + 16, '#');
            const int n = dumps[d](buf.data(), cap);
            ASSERT_GE(n, 0);
            // The returned length excludes the terminator, so it must be strictly below the
            // capacity.
            ASSERT_LT(n, cap) << "dump " << d << " cap " << cap;
            ASSERT_EQ(buf[(size_t)n], '\0');
            ASSERT_EQ(buf[(size_t)cap], '#') << "wrote past cap";
            // Equal lengths also rule out a NUL in the middle of the output.
            ASSERT_EQ(std::strlen(buf.data()), (size_t)n);
            out << buf.data() << "\n";
        }
        std::vector<char> big(1 << 20);
        dumps[d](big.data(), (int)big.size());
        out << big.data() << "\n";
    }
    // Python opens the file by name, so the buffered lines must be on disk first.
    out.close();
    // Every non-empty line parses (an empty one: not even the frame fitted).
    const std::string cmd = "python3 -c \"import json,sys\nfor l in open(sys.argv[1]):\n l=l.strip()\n if l: json.loads(l)\" " + lines;
    // json.loads raises an error on a malformed line, which ends Python with a non-zero status.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<char> big(1 << 20);
    overlay_loader_dump_lazy_at(0x80100020u, big.data(), (int)big.size());
    EXPECT_NE(std::strstr(big.data(), "\"file\":\"00100000_00000001.so\""), nullptr) << big.data();
    overlay_loader_dump_candidates_at(0x80100020u, big.data(), (int)big.size());
    // The prefix is exactly 31 characters long. The index counts from 0, so the second function
    // has index 1, and its address appears without the 0x80000000 segment bit.
    EXPECT_EQ(std::strncmp(big.data(), "[{\"index\":1,\"addr\":\"0x00100020\"", 31), 0) << big.data();
}

// Dispatches functions 0, 1, 1 and 2 in that order, then reads the two records kept of it: the
// ring lists the latest call first, and the hot table names the function called most often.
TEST_F(Diag, NativeRingNewestFirstAndHotTableResets) {
    std::vector<Fn> four;
    for (uint32_t i = 0; i < 4; i++) four.push_back(Fn{0x80100000u + 0x20 * i, {{0x80100000u + 0x20 * i, 12}}});
    const std::string lib = install(OVL_FIX_FOUR, root.path + "/pub", "00100000_00000001.so", four);
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 4);
    for (uint32_t i : {0u, 1u, 1u, 2u}) {
        CPUState c = cpu_with(1);
        ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u + 0x20 * i), 1);
    }
    std::vector<char> buf(1 << 16);
    overlay_loader_dump_native_ring(buf.data(), (int)buf.size());
    const std::string s = buf.data();
    // The last search includes the "addr" key, so that the same number under another key cannot
    // match.
    const size_t a = s.find("0x00100040"), b = s.find("0x00100020"), c0 = s.find("\"addr\":\"0x00100000\"");
    ASSERT_NE(a, std::string::npos) << s;
    EXPECT_LT(a, b);
    EXPECT_LT(b, c0);
    EXPECT_NE(s.find("\"seq\":4,\"returned\":1"), std::string::npos) << s;
    uint32_t pc = 0;
    uint64_t calls = 0;
    overlay_loader_take_hot_native(&pc, &calls);
    EXPECT_EQ(pc, 0x100020u);
    // Function 1 ran twice, the others at most once. Taking the result also clears the table,
    // which is why the second call returns zero for both values.
    EXPECT_EQ(calls, 2u);
    overlay_loader_take_hot_native(&pc, &calls);
    EXPECT_EQ(calls, 0u);
    EXPECT_EQ(pc, 0u);
}

// Makes three direct native calls, writes the fingerprints to a file and checks that it is one
// finished JSON array. A path in a folder that does not exist returns -1, and neither write leaves
// an extra file in the root.
TEST_F(Diag, FingerprintFileAfterCallUnits) {
    const std::string lib = install(OVL_FIX_GOOD, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    for (int i = 0; i < 3; i++) {
        CPUState c = cpu_with((uint32_t)i);
        ASSERT_EQ(overlay_loader_call_native(&c, 0x80100000u), 1);
    }
    const std::string path = root / "fp.json";
    const int n = overlay_loader_write_fp_file(path.c_str());
    EXPECT_GE(n, 3);
    const std::string text = slurp(path);
    // Has to come first: with fewer than two characters the subtraction in the next line would
    // wrap round and substr would throw.
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
    const std::string cmd = "python3 -m json.tool " + path + " > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(overlay_loader_write_fp_file((root / "no/such/dir/fp.json").c_str()), -1);
    for (const std::string& name : root.names()) EXPECT_TRUE(name == "pub" || name == "G" || name == "fp.json") << name << ": no temporary left";
}

// With the diff mode on, one dispatch runs the routine both interpreted and native and compares
// the registers. For an input of 5 the interpreter gives 12 and the native body 13, so v0 is
// reported as 0x0000000D against 0x0000000C. The difference also sets device_touch on the
// candidate.
TEST_F(Diag, ShadowDiffRecordsARegisterDivergence) {
    // The native body adds 8 where the guest routine adds 7.
    const std::string lib = install(OVL_FIX_WRONG, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    overlay_loader_set_diff_mode(1);
    CPUState c = cpu_with(5);
    ASSERT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 1);
    EXPECT_EQ(c.gpr[2], 12u) << "the interpreted result stands";
    uint64_t calls = 0, divs = 0, skipped = 0;
    uint32_t first = 0;
    overlay_loader_get_shadow_summary(&calls, &divs, &first);
    overlay_loader_get_shadow_counts(&skipped, nullptr, nullptr);
    EXPECT_EQ(skipped, 0u) << "the bus recorder runs with the diagnostics linked";
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(divs, 1u);
    // Reported as a physical address: 0x80100000 without its segment bit.
    EXPECT_EQ(first, 0x100000u);
    std::vector<char> buf(1 << 16);
    overlay_loader_dump_shadow(buf.data(), (int)buf.size());
    EXPECT_NE(std::strstr(buf.data(), "\"kind\":2,\"index\":2,\"reg\":2,\"reg_native\":\"0x0000000D\",\"reg_interp\":\"0x0000000C\""),
              nullptr)
        << buf.data();
    overlay_loader_dump_candidates_at(0x80100000u, buf.data(), (int)buf.size());
    EXPECT_NE(std::strstr(buf.data(), "\"device_touch\":1"), nullptr) << buf.data();
    overlay_loader_dump_shadow_detail(buf.data(), (int)buf.size());
    EXPECT_NE(std::strstr(buf.data(), "{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000000D\",\"interp\":\"0x0000000C\"}"),
              nullptr)
        << buf.data();
    // device_touch: from now on the interpreter runs it.
    overlay_loader_set_diff_mode(0);
    // The earlier run changed the registers, so the call starts again from a fresh CPU state.
    c = cpu_with(5);
    EXPECT_EQ(overlay_loader_dispatch(&c, 0x80100000u), 0);
}

// An exception taken in the interpreter's reference leg leaves nothing to
// replay against: that one run skips the native leg, the next runs it.
TEST_F(Diag, ReferenceLegExceptionSkipsOneDeviceRun) {
    const std::string lib = install(OVL_FIX_WRONG, root.path + "/pub", "00100000_00000001.so", one_fn());
    init();
    ASSERT_EQ(overlay_loader_load_library(lib.c_str()), 1);
    // Static because the replacement hook must be a plain function pointer: a lambda that captured
    // locals would not convert to one.
    static int (*real_end)(uint32_t*, int*);
    static int exceptions_left;
    real_end = g_core_diag.ls_shadow_record_end;
    ASSERT_NE(real_end, nullptr);
    exceptions_left = 1;
    // Calls the real recorder first and then reports an exception once. A null saw pointer does
    // not use up the one planned exception.
    g_core_diag.ls_shadow_record_end = [](uint32_t* ops, int* saw) {
        const int r = real_end(ops, saw);
        if (exceptions_left > 0 && saw) {
            exceptions_left--;
            *saw = 1;
        }
        return r;
    };
    overlay_loader_set_diff_mode(1);
    uint64_t calls = 0, divs = 0, skipped = 0;
    uint32_t first = 0;
    CPUState c = cpu_with(5);
    const int r1 = overlay_loader_dispatch(&c, 0x80100000u);
    const uint32_t v0 = c.gpr[2];
    overlay_loader_get_shadow_summary(&calls, &divs, &first);
    overlay_loader_get_shadow_counts(&skipped, nullptr, nullptr);
    // Saved before the second run, which adds to the same totals. The expectations wait until the
    // real hook is back in place, so no check can leave the test early with the replacement still
    // installed.
    const uint64_t calls1 = calls, divs1 = divs, skipped1 = skipped;
    c = cpu_with(5);
    overlay_loader_dispatch(&c, 0x80100000u);
    overlay_loader_get_shadow_summary(&calls, &divs, &first);
    overlay_loader_get_shadow_counts(&skipped, nullptr, nullptr);
    g_core_diag.ls_shadow_record_end = real_end;
    overlay_loader_set_diff_mode(0);
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(v0, 12u) << "the interpreted result stands";
    EXPECT_EQ(calls1, 1u);
    EXPECT_EQ(skipped1, 1u);
    EXPECT_EQ(divs1, 0u) << "nothing compared";
    // Totals over both runs: two calls, of which the first was skipped and the second compared.
    EXPECT_EQ(calls, 2u);
    EXPECT_EQ(skipped, 1u) << "only the run with the exception is skipped";
    EXPECT_EQ(divs, 1u) << "the next run compares the legs (the body adds 8)";
}

}  // namespace
}  // namespace ovltest
