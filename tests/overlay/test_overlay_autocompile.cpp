// The live overlay compiler with fake compile commands: result lines, run
// judgement and back-off, the degraded warning, shutdown, and libraries
// announced by the child prepared and committed to the loader.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "brevian/core/psx_dispatch.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "overlay_fixture.h"
#include "time_scale.h"

namespace {

using namespace ovltest;

// Time for the compiler under test moves only when a test adds to this, so back-off periods of
// many seconds pass without waiting. SetUp puts it back to 1000000 for each test.
uint64_t s_clock_ms = 1000000;
uint64_t fake_clock() { return s_clock_ms; }

// Takes a snapshot of the status JSON as a string, so later polls do not change what a test has
// already read.
std::string status() {
    char buf[8192];
    autocompile_status_json(buf, sizeof buf);
    return buf;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// The opening quote is part of the search, so "fails" does not match inside "consecutive_fails".
// The 3 skips the two quotes and the colon. A missing key gives -999, which none of the tests
// expects; a value that is not a number reads as 0.
long field(const std::string& s, const std::string& key) {
    const size_t at = s.find("\"" + key + "\":");
    if (at == std::string::npos) return -999;
    return std::strtol(s.c_str() + at + key.size() + 3, nullptr, 10);
}

// Polls on the main thread until the run has been judged.
bool finish_run() {
    // The limit uses the real clock, because the fake one stands still here and would never end a
    // hung run.
    const auto limit = std::chrono::steady_clock::now() + scaled_duration(20);
    while (autocompile_busy()) {
        autocompile_poll_main();
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The compiler keeps its state outside this class, so it is reset both before and after each test.
// TearDown resets it while the fake clock is still installed and only then gives the clock back.
class Autocompile : public OverlayTest {
protected:
    void SetUp() override {
        OverlayTest::SetUp();
        autocompile_reset_for_tests();
        s_clock_ms = 1000000;
        autocompile_set_clock_for_tests(fake_clock);
    }
    void TearDown() override {
        autocompile_reset_for_tests();
        autocompile_set_clock_for_tests(nullptr);
        OverlayTest::TearDown();
    }
    // Configures cmd (working folder: the scratch root), runs it once.
    std::string run(const std::string& cmd) {
        // EXPECT is used here because gtest's ASSERT macros return without a value and cannot
        // stand in a function that returns a string. After a failure the status is still returned,
        // and the test goes on.
        autocompile_configure(cmd.c_str(), root.path.c_str());
        EXPECT_EQ(autocompile_request(), 1) << cmd;
        EXPECT_TRUE(finish_run()) << cmd;
        return status();
    }
};

TEST_F(Autocompile, ResultLineWithExtraItemsIsAGoodRun) {
    // The doubled backslash leaves \n for printf to turn into a line feed.
    const std::string s = run("printf 'PSX_SHARD_RESULT ok=3 failed=0 skipped=1 extra=2\\n'");
    // The comma belongs to the pattern: without it, a count of 30 would also match 3.
    EXPECT_TRUE(has(s, "\"shard_ok\":3,")) << s;
    EXPECT_TRUE(has(s, "\"shard_skipped\":1,")) << s;
    EXPECT_TRUE(has(s, "\"consecutive_fails\":0,")) << s;
    EXPECT_TRUE(has(s, "\"degraded\":0,")) << s;
    EXPECT_TRUE(has(s, "\"runs\":1,")) << s;
    EXPECT_TRUE(has(s, "\"last_exit\":0,")) << s;
    EXPECT_TRUE(has(s, "\"state\":\"idle\"")) << s;
}

TEST_F(Autocompile, RunsThatFailEachCountOne) {
    struct Case {
        const char* cmd;
        // Expected shard_result_seen. It is separate from the judgement: a result line can be
        // found and the run still fail, through failed=2 or through exit code 3 after a good line.
        int seen;
    } cases[] = {
        // A line of 2,000 characters, then a good result line.
        {"printf '%2000d\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n' 7", 1},
        // The result line without its final line feed: found in the tail, but
        // the unfinished line is a parse failure.
        {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0'", 1},
        // Text after the result that is not name=digits: no result line.
        {"printf 'PSX_SHARD_RESULT ok=1 failed=0 skipped=0 oops\\n'", 0},
        {"printf 'PSX_SHARD_RESULT ok=1 failed=2 skipped=0\\n'", 1},
        {"sh -c 'echo PSX_SHARD_RESULT ok=1 failed=0 skipped=0; exit 3'", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        // Without this, the second case would still be held back by the first one's failure, as
        // the fake clock does not move, and consecutive_fails would not start from zero.
        autocompile_reset_for_tests();
        const std::string s = run(c.cmd);
        EXPECT_EQ(field(s, "consecutive_fails"), 1) << s;
        EXPECT_EQ(field(s, "fails"), 1) << s;
        EXPECT_EQ(field(s, "shard_result_seen"), c.seen) << s;
    }
}

TEST_F(Autocompile, RepeatedFailuresBackOffAndWarnOnce) {
    // The program false exits with 1 and prints nothing, which yields both the "last exit 1" and
    // the "(no output captured)" texts checked below.
    autocompile_configure("false", root.path.c_str());
    testing::internal::CaptureStdout();
    for (int i = 1; i <= 5; i++) {
        SCOPED_TRACE(i);
        ASSERT_EQ(autocompile_request(), 1);
        ASSERT_TRUE(finish_run());
        EXPECT_EQ(autocompile_request(), 0) << "no run before the retry time";
        // 400000 ms is past the retry time after each of the first four failures. After the fifth
        // the clock stays put, so that retry_ms can be checked below.
        if (i < 5) s_clock_ms += 400000;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string warn = "brevian: WARNING: overlay autocompile has failed";
    ASSERT_TRUE(has(out, warn + " 3 consecutive runs (last exit 1).")) << out;
    // Equal first and last positions mean one occurrence, although five runs failed. The assertion
    // before it rules out both being npos.
    EXPECT_EQ(out.find(warn), out.rfind(warn)) << "the warning is given once";
    EXPECT_TRUE(has(out, "    (no output captured)\n")) << out;
    const std::string s = status();
    EXPECT_EQ(field(s, "degraded"), 1) << s;
    EXPECT_TRUE(has(s, "overlay autocompile failed 3 consecutive runs (last exit 1)")) << s;
    EXPECT_EQ(field(s, "consecutive_fails"), 5) << s;
    const long retry = field(s, "retry_ms");
    EXPECT_GT(retry, 15000) << s;
    // The upper bound matches the 16000 ms step below, which therefore always reaches the retry
    // time.
    EXPECT_LE(retry, 16000) << s;
    s_clock_ms += 16000;
    EXPECT_EQ(autocompile_request(), 1) << "the retry time has passed";
    EXPECT_TRUE(finish_run());
}

TEST_F(Autocompile, CommandTextIsWordsNotShell) {
    // "true;" is the program's name: there is none, the run cannot start.
    testing::internal::CaptureStdout();
    autocompile_configure("true; touch X", root.path.c_str());
    testing::internal::GetCapturedStdout();
    // A program that cannot be started makes the request return 0, but it still counts as a failed
    // run.
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_NE(::access((root / "X").c_str(), F_OK), 0) << "nothing ran a shell";
    EXPECT_EQ(field(status(), "fails"), 1) << status();
    EXPECT_TRUE(has(status(), "brevian: cannot start true;: No such file or directory")) << status();
    // Clears the failure above, whose back-off would otherwise refuse the next request.
    autocompile_reset_for_tests();
    const std::string s = run("true ; touch X");
    EXPECT_NE(::access((root / "X").c_str(), F_OK), 0) << "';' is a word handed to true";
    EXPECT_EQ(field(s, "last_exit"), 0) << s;
    // A text that cannot be split degrades the provider with its text.
    autocompile_reset_for_tests();
    testing::internal::CaptureStdout();
    autocompile_configure("gcc \"unclosed", root.path.c_str());
    testing::internal::GetCapturedStdout();
    // This must be an ASSERT: the next line builds a std::string from the pointer, which is
    // undefined for null.
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_TRUE(has(autocompile_degraded_reason(), "gcc \"unclosed")) << autocompile_degraded_reason();
}

TEST_F(Autocompile, CheckNamesMissingProgramAndPaths) {
    testing::internal::CaptureStdout();
    // The check happens while configuring, so the warning and the reason are there without any
    // request.
    autocompile_configure("no-such-program-brevian x", root.path.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out, "brevian: overlay autocompile interpreter 'no-such-program-brevian' does not resolve on PATH"))
        << out;
    ASSERT_NE(autocompile_degraded_reason(), nullptr);
    EXPECT_TRUE(has(autocompile_degraded_reason(), "\"no-such-program-brevian\" does not resolve on PATH"));
    // A relative --runtime-include is looked for below the working folder.
    autocompile_reset_for_tests();
    testing::internal::CaptureStdout();
    // Covers the option joined by "=" and the option followed by its value as a separate, quoted
    // word. The quotes are not part of the path that gets reported.
    autocompile_configure("true --runtime-include=inc --recompiler \"/no/such/recomp\"", root.path.c_str());
    const std::string out2 = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(has(out2, "overlay autocompile --runtime-include \"inc\" does not exist (resolved to \"" +
                              root.path + "/inc\")"))
        << out2;
    EXPECT_TRUE(has(out2, "--recompiler \"/no/such/recomp\" does not exist")) << out2;
    // Drops the reasons left by the bad paths, so the null below speaks for this configuration
    // alone.
    autocompile_reset_for_tests();
    mkdirs(root / "inc");
    testing::internal::CaptureStdout();
    autocompile_configure("true --runtime-include inc", root.path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(autocompile_degraded_reason(), nullptr);
}

TEST_F(Autocompile, RequestWhileRunningAndShutdownEndsTheChild) {
    // The shell starts one sleep in the background and waits on another, so ending the shell alone
    // would leave processes behind.
    autocompile_configure("sh -c 'sleep 60 & sleep 60'", root.path.c_str());
    ASSERT_EQ(autocompile_request(), 1);
    EXPECT_EQ(autocompile_request(), 0);
    EXPECT_EQ(autocompile_busy(), 1);
    const auto t0 = std::chrono::steady_clock::now();
    // No poll comes before this, so shutdown by itself has to bring busy down to 0.
    autocompile_shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, scaled_duration(30)) << "the group ended on SIGTERM";
    EXPECT_EQ(autocompile_busy(), 0);
}

TEST_F(Autocompile, ChildGetsTheCompileVariables) {
    autocompile_set_cache_paths("/cache/dir", "/cap/file.json");
    // The single quotes keep the script one word, and the child's shell expands the variables. The
    // line it echoes is then found in the status text.
    const std::string s = run(
        "sh -c 'echo \"$PSX_OVERLAY_CACHE_DIR|$PSX_OVERLAY_CAPTURES|$PSX_OVERLAY_LIVE_AUTOCOMPILE|$PSX_OVERLAY_FLAVOR\"'");
    EXPECT_TRUE(has(s, "/cache/dir|/cap/file.json|1|0")) << s;
    EXPECT_EQ(std::getenv("PSX_OVERLAY_LIVE_AUTOCOMPILE"), nullptr) << "set for the child only";
}

TEST_F(Autocompile, AnnouncedLibrariesAreCommittedOrCountAsLoadFailures) {
    const std::string lib = install(OVL_FIX_GOOD, tier_dir("gcc"), "00100000_00000001.so", one_fn());
    init();
    // Counted after init, so a rise can only come from the run that follows.
    const int before = overlay_loader_registered_count();
    std::string s = run("printf 'PSX_SHARD_PUBLISHED " + lib + "\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'");
    EXPECT_EQ(field(s, "publish_prepare_count"), 1) << s;
    EXPECT_EQ(field(s, "consecutive_fails"), 0) << s;
    EXPECT_GT(overlay_loader_registered_count(), before);
    // The same library outside the cache root is refused: a load failure.
    ScratchDir other;
    const std::string outside = install(OVL_FIX_GOOD, other.path, "00100000_00000002.so", one_fn());
    // Needs no clock step, since the run before succeeded and left no back-off. The result line is
    // good again, so the refused library alone makes this run fail.
    s = run("printf 'PSX_SHARD_PUBLISHED " + outside + "\\nPSX_SHARD_RESULT ok=1 failed=0 skipped=0\\n'");
    EXPECT_EQ(field(s, "publish_prepare_fail"), 1) << s;
    EXPECT_EQ(field(s, "consecutive_fails"), 1) << s;
    // Two retries go with the single failure counted above.
    EXPECT_EQ(field(s, "publish_prepare_retry"), 2) << s;
}

TEST_F(Autocompile, TheCodeProviderStartsRuns) {
    autocompile_configure("true", root.path.c_str());
    const CodeProvider* p = code_provider_active();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "gcc");
    EXPECT_EQ(p->available(), 1);
    EXPECT_EQ(p->request(), 1);
    // Holds even if true has already exited, because a run stays busy until a poll has judged it.
    EXPECT_EQ(p->busy(), 1);
    // Polling through the autocompile functions finishes the run begun through the provider: both
    // work on the same state.
    EXPECT_TRUE(finish_run());
}

}  // namespace
