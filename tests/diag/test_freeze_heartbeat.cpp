// The freeze dump policy, the wedge classification, dump names, and the
// heartbeat thread itself with a short period: pauses, the first 19 ticks,
// the file and the dump it writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brevian/diag/psx_crash_trace.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "scratch_dir.h"
#include "time_scale.h"

namespace {

// Feeds kinds to a fresh policy, writing every granted dump with the given
// outcomes (true = written; missing entries are written).
struct PolicyRun {
    FreezeDumpPolicy p{};
    int granted = 0;
    std::vector<uint32_t> granted_kinds;
    void feed(uint32_t kind, int ticks, std::vector<bool> outcomes = {}, int fatal = 0) {
        for (int i = 0; i < ticks; i++) {
            if (freeze_dump_policy_observe(&p, kind, fatal)) {
                granted++;
                granted_kinds.push_back(p.pending_kind);
                const size_t k = granted_kinds.size() - 1;
                freeze_dump_policy_record_result(&p, k < outcomes.size() ? (int)outcomes[k] : 1);
            }
        }
    }
};

TEST(FreezeDumpPolicy, Table) {
    {  // a hard freeze: one dump however long it lasts
        PolicyRun r;
        r.feed(HB_WEDGE_HARD, 100);
        EXPECT_EQ(r.granted, 1);
        EXPECT_EQ(r.p.automatic_dumps, 1u);
        EXPECT_EQ(r.p.suppressed_events, 0u);
    }
    {  // two ordinary wedges 20 healthy ticks apart: one dump, one suppressed
        PolicyRun r;
        r.feed(HB_WEDGE_SLOW_FRAMES, 5);
        r.feed(HB_WEDGE_NONE, 20);
        EXPECT_EQ(r.p.in_wedge, 0);
        r.feed(HB_WEDGE_SPIN, 5);
        EXPECT_EQ(r.granted, 1);
        EXPECT_EQ(r.p.suppressed_events, 1u);
    }
    {  // 19 healthy ticks do not end a wedge: the second is the same wedge
        PolicyRun r;
        r.feed(HB_WEDGE_SLOW_FRAMES, 1);
        r.feed(HB_WEDGE_NONE, 19);
        r.feed(HB_WEDGE_REENTRY_STORM, 1);
        EXPECT_EQ(r.granted, 1);
        EXPECT_EQ(r.p.suppressed_events, 0u);
    }
    {  // slow, then hard without a healthy period: two dumps
        PolicyRun r;
        r.feed(HB_WEDGE_SLOW_FRAMES, 3);
        r.feed(HB_WEDGE_HARD, 3);
        EXPECT_EQ(r.granted, 2);
        EXPECT_EQ(r.granted_kinds, (std::vector<uint32_t>{HB_WEDGE_SLOW_FRAMES, HB_WEDGE_HARD}));
        // Both slots are used up for the life of the process.
        r.feed(HB_WEDGE_NONE, 20);
        r.feed(HB_WEDGE_HARD, 1);
        r.feed(HB_WEDGE_NONE, 20);
        r.feed(HB_WEDGE_SLOW_FRAMES, 1);
        EXPECT_EQ(r.granted, 2);
        EXPECT_EQ(r.p.suppressed_events, 2u);
    }
    {  // three failed attempts use the slot up
        PolicyRun r;
        r.feed(HB_WEDGE_HARD, 10, {false, false, false});
        EXPECT_EQ(r.granted, 3);
        EXPECT_EQ(r.p.failed_dumps, 3u);
        EXPECT_EQ(r.p.hard_slot_consumed, 1);
        EXPECT_EQ(r.p.automatic_dumps, 0u);
        // The ordinary slot is untouched.
        r.feed(HB_WEDGE_NONE, 20);
        r.feed(HB_WEDGE_SLOW_FRAMES, 1);
        EXPECT_EQ(r.granted, 4);
    }
    {  // a failure then a success
        PolicyRun r;
        r.feed(HB_WEDGE_SPIN, 4, {false});
        EXPECT_EQ(r.granted, 2);
        EXPECT_EQ(r.p.failed_dumps, 1u);
        EXPECT_EQ(r.p.automatic_dumps, 1u);
    }
    {  // fatal: nothing, and unknown kinds are ignored
        PolicyRun r;
        r.feed(HB_WEDGE_HARD, 10, {}, 1);
        r.feed(HB_WEDGE_FATAL, 3);
        r.feed(9, 3);
        EXPECT_EQ(r.granted, 0);
        EXPECT_EQ(r.p.in_wedge, 0);
    }
    EXPECT_EQ(freeze_dump_policy_observe(nullptr, HB_WEDGE_HARD, 0), 0);
    freeze_dump_policy_record_result(nullptr, 1);  // ignored
}

HbRingEntry sample(uint64_t frame, uint64_t exc_re, uint32_t fn, uint32_t store, uint64_t insns) {
    HbRingEntry e{};
    e.frame_count = frame;
    e.exc_reentry = exc_re;
    e.current_func = fn;
    e.last_store_pc = store;
    e.dirty_ram_insns = insns;
    return e;
}

TEST(FreezeHeartbeat, ClassifiesTheLastWindow) {
    struct Case {
        const char* what;
        HbRingEntry oldest, newest;
        uint32_t kind;
    } cases[] = {
        {"healthy", sample(100, 0, 1, 2, 3), sample(200, 0, 5, 6, 7), HB_WEDGE_NONE},
        {"no new frame", sample(100, 0, 1, 2, 3), sample(100, 0, 5, 6, 7), HB_WEDGE_HARD},
        {"frame counter set back", sample(100, 0, 1, 2, 3), sample(50, 0, 5, 6, 7), HB_WEDGE_HARD},
        {"re-entry storm", sample(100, 0, 1, 2, 3), sample(110, 200010, 5, 6, 7), HB_WEDGE_REENTRY_STORM},
        {"20,000 per frame is not a storm", sample(100, 0, 1, 2, 3), sample(110, 200000, 5, 6, 7), HB_WEDGE_NONE},
        {"slow frames", sample(100, 0, 1, 2, 3), sample(109, 0, 5, 6, 7), HB_WEDGE_SLOW_FRAMES},
        {"spin", sample(100, 0, 1, 2, 3), sample(200, 0, 1, 2, 3), HB_WEDGE_SPIN},
        {"interpreter moving is no spin", sample(100, 0, 1, 2, 3), sample(200, 0, 1, 2, 4), HB_WEDGE_NONE},
    };
    for (const auto& c : cases) {
        // The window ends at slot 5: the oldest sample is 19 slots back
        // (slot 50, wrapping); the samples between do not count.
        HbRingEntry ring[64]{};
        for (auto& e : ring) e = sample(7777, 999999, 9, 9, 9);
        ring[(5 - 19) & 63] = c.oldest;
        ring[5] = c.newest;
        EXPECT_EQ(freeze_heartbeat_classify(ring, 5), c.kind) << c.what;
    }
    EXPECT_STREQ(freeze_wedge_kind_name(HB_WEDGE_HARD), "hard_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(HB_WEDGE_SPIN), "spin_freeze");
    EXPECT_STREQ(freeze_wedge_kind_name(HB_WEDGE_FATAL), "fatal");
    EXPECT_STREQ(freeze_wedge_kind_name(0), "unknown");
    EXPECT_STREQ(freeze_wedge_kind_name(6), "unknown");
}

TEST(FreezeHeartbeat, DumpNameFitsOrFails) {
    const std::string want = "psx_freeze_dump_psx-runtime_1700000000_7.json";
    std::vector<char> out(want.size() + 1);
    EXPECT_EQ(freeze_dump_format_path(out.data(), out.size(), "psx-runtime", 1700000000, 7), 1);
    EXPECT_EQ(std::string(out.data()), want);
    EXPECT_EQ(freeze_dump_format_path(out.data(), out.size() - 1, "psx-runtime", 1700000000, 7), 0);
    EXPECT_EQ(freeze_dump_format_path(nullptr, 64, "x", 1, 1), 0);
    EXPECT_EQ(freeze_dump_format_path(out.data(), 64, nullptr, 1, 1), 0);
    EXPECT_EQ(freeze_dump_format_path(out.data(), 0, "x", 1, 1), 0);
}

std::vector<std::string> dumps_in(const ScratchDir& d) {
    std::vector<std::string> out;
    for (const auto& n : d.names())
        if (n.rfind("psx_freeze_dump_", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".json") out.push_back(n);
    return out;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A child process writes the fatal dump into a fresh folder under a file-size
// limit (0: none): whether the limit ends it or fails the write, nothing but
// a whole dump is ever left in the folder.
TEST(FreezeHeartbeat, DumpCutShortLeavesNoTemporary) {
    const rlim_t kLimit = 1024;  // well below the smallest dump
    struct Case {
        const char* what;
        rlim_t limit;
        bool ignore_sigxfsz;
        bool killed;
        bool dump;
    } cases[] = {
        {"no limit", 0, false, false, true},
        {"limit ends the process", kLimit, false, true, false},
        {"limit fails the write", kLimit, true, false, false},
    };
    for (const Case& c : cases) {
        ScratchDir d;
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(d.path.c_str()) != 0) _exit(2);
            signal(SIGXFSZ, c.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
            if (c.limit) {
                rlimit lim{c.limit, c.limit};
                setrlimit(RLIMIT_FSIZE, &lim);
            }
            memory_init_with_image(nullptr, 0);
            debug_state_reset_for_tests();
            freeze_heartbeat_fatal_dump("test");
            _exit(0);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        if (c.killed)
            EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGXFSZ) << c.what << ": status " << st;
        else
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << c.what << ": status " << st;
        const std::vector<std::string> names = d.names();
        const std::vector<std::string> dumps = dumps_in(d);
        EXPECT_EQ(dumps.size(), c.dump ? 1u : 0u) << c.what;
        EXPECT_EQ(names, dumps) << c.what << ": a file other than a dump is left";
        if (c.dump && dumps.size() == 1) {
            const std::string dump = slurp(d / dumps[0]);
            EXPECT_GT(dump.size(), (size_t)kLimit) << c.what;
            EXPECT_NE(dump.find("  \"wedge_kind_name\":\"fatal\",\n"), std::string::npos) << c.what;
            EXPECT_EQ(dump.substr(dump.size() - 2), "}\n") << c.what;
        }
    }
}

// The thread runs for the rest of this process: one test drives it.
TEST(FreezeHeartbeat, PauseFillingAndTheHardFreezeDump) {
    ScratchDir d;
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    memory_init_with_image(nullptr, 0);
    debug_state_reset_for_tests();
    freeze_heartbeat_set_period_ms_for_tests(10);
    // Paused from the start, frames stopped: 60 ticks and no dump.
    freeze_heartbeat_set_paused(1);
    freeze_heartbeat_start("unit");
    psx_sleep_ns(600000000ull);
    EXPECT_TRUE(dumps_in(d).empty());
    // The file is written while paused.
    std::string hb;
    EXPECT_TRUE(wait_for_condition(
        [&] { return (hb = slurp(d / "psx_freeze_heartbeat.json")).find("  \"ring\":[\n") != std::string::npos; }, 20,
        10000));
    EXPECT_NE(hb.find("  \"backend\":\"unit\",\n"), std::string::npos) << hb.substr(0, 200);
    EXPECT_NE(hb.find("  \"fatal\":null,\n  \"ring\":[\n"), std::string::npos);
    EXPECT_EQ(std::system(("python3 -m json.tool '" + (d / "psx_freeze_heartbeat.json") + "' >/dev/null").c_str()), 0);
    // Resumed: the window fills for 19 ticks (at least 180 ms) before
    // anything is classified; then the stopped frame counter is a hard
    // freeze: one dump. However late the ticks come, the dump is never
    // seen sooner.
    const uint64_t resumed = psx_time_ns();
    freeze_heartbeat_set_paused(0);
    std::vector<std::string> dumps;
    EXPECT_TRUE(wait_for_condition([&] { return !(dumps = dumps_in(d)).empty(); }, 20, 5000));
    EXPECT_GE(psx_time_ns() - resumed, 100000000ull) << "a dump before the window filled";
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].rfind("psx_freeze_dump_unit_", 0), 0u) << dumps[0];
    EXPECT_EQ(dumps[0].substr(dumps[0].size() - 7), "_0.json");
    const std::string dump = slurp(d / dumps[0]);
    EXPECT_NE(dump.find("  \"wedge_kind_name\":\"hard_freeze\",\n"), std::string::npos);
    EXPECT_EQ(std::system(("python3 -m json.tool '" + (d / dumps[0]) + "' >/dev/null").c_str()), 0);
    psx_sleep_ns(300000000ull);
    EXPECT_EQ(dumps_in(d).size(), 1u);
    EXPECT_TRUE(wait_for_condition(
        [&] {
            return slurp(d / "psx_freeze_heartbeat.json").find("  \"automatic_freeze_dumps\":1,\n") != std::string::npos;
        },
        20, 10000));
    // Back to a slow period so the thread stays quiet for the rest of the run.
    freeze_heartbeat_set_period_ms_for_tests(100000);
    psx_sleep_ns(50000000ull);
    EXPECT_EQ(chdir(old_cwd), 0);
}

}  // namespace
