// The present and load-transition rings, the stack profile and its JSON,
// the runtime performance switches and benchmark window, and a scripted
// post-load probe with a stall.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/host/psx_present_diag.h"
#include "scratch_dir.h"

// These hooks are declared by hand. A parameter list that no longer matches the definition shows
// up at link time, not when this file is compiled.
void present_diag_reset_for_tests();
void post_load_probe_reset_for_tests();
void post_load_probe_arm_frames_for_tests(int frames);
void runtime_perf_reset_for_tests(uint64_t (*counter)(void), uint64_t (*frequency)(void));
uint32_t runtime_perf_interval_ms_for_tests();

namespace {

class PresentDiag : public testing::Test {
protected:
    // The rings and the frame counter are globals that outlive a test, so each test starts by
    // clearing them.
    void SetUp() override {
        present_diag_reset_for_tests();
        s_frame_count = 0;
    }
};

// Entries keep their running index after the ring wraps. After 5000 commits the oldest one left is
// 5000 - 4096 = 904, so 903 is refused, and 5000 is refused because it has not been written yet.
// Storing i as the width shows that the index and the record still belong together.
TEST_F(PresentDiag, PresentRingHoldsTheLast4096) {
    for (uint32_t i = 0; i < 5000; i++) {
        // The returned pointer is the record inside the ring, not a copy: the changes made through
        // it for i = 4999 are read back below by present_ring_get.
        PresRingEntry* e = present_ring_commit(3, (uint16_t)(i & 0xFFFF), 240, (uint16_t)(i + 1));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->wide_fellback, 0);
        if (i == 4999) {
            // The caller corrects the record within the frame.
            e->path = 2;
            e->wide_fellback = 1;
        }
    }
    EXPECT_EQ(present_ring_total(), 5000u);
    PresRingEntry r;
    EXPECT_EQ(present_ring_get(903, &r), 0);
    ASSERT_EQ(present_ring_get(904, &r), 1);
    EXPECT_EQ(r.disp_w, 904);
    EXPECT_EQ(r.present_w, 905);
    EXPECT_EQ(r.disp_h, 240);
    ASSERT_EQ(present_ring_get(4999, &r), 1);
    EXPECT_EQ(r.path, 2);
    EXPECT_EQ(r.wide_fellback, 1);
    EXPECT_EQ(present_ring_get(5000, &r), 0);
}

// A change in one of the three flags makes a record, while a new run length alone does not. Of the
// five calls, the first, third and fifth are kept, which gives 3. The run of 70000 does not fit 16
// bits and is held at 0xFFFF instead of wrapping to 4464.
TEST_F(PresentDiag, LoadTransitionsRecordChangesOnly) {
    s_frame_count = 77;
    load_transition_note(0, 0, 0, 0);  // the first call always records
    load_transition_note(0, 0, 0, 5);
    load_transition_note(1, 1, 0, 70000);
    load_transition_note(1, 1, 0, 2);
    load_transition_note(1, 1, 1, 3);
    ASSERT_EQ(load_transition_total(), 3u);
    LoadTransitionEntry e;
    ASSERT_EQ(load_transition_get(0, &e), 1);
    EXPECT_EQ(e.frame, 77u);
    EXPECT_EQ(e.read_active + e.load_active + e.turbo_active, 0);
    ASSERT_EQ(load_transition_get(1, &e), 1);
    EXPECT_EQ(e.load_run, 0xFFFF);
    EXPECT_EQ(e.read_active, 1);
    ASSERT_EQ(load_transition_get(2, &e), 1);
    EXPECT_EQ(e.turbo_active, 1);
    EXPECT_EQ(load_transition_get(3, &e), 0);

    // The first flag alternates, and i = 0 already differs from the 1,1,1 noted before, so each of
    // the 600 calls adds a record: 3 + 600 = 603. This ring keeps 512, so index 91 is the oldest
    // left and 90 is gone.
    for (int i = 0; i < 600; i++) load_transition_note(i & 1, 0, 0, i);
    EXPECT_EQ(load_transition_total(), 603u);
    EXPECT_EQ(load_transition_get(603 - 513, &e), 0);
    EXPECT_EQ(load_transition_get(603 - 512, &e), 1);
}

// Uses the exit status of Python's JSON parser as the verdict. The path is not quoted in the
// command, so the scratch folder's name must not contain spaces.
bool json_valid(const std::string& text) {
    ScratchDir t;
    const std::string path = t / "p.json";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Python opens it.
    std::ofstream(path) << text;
    const std::string cmd = "python3 -m json.tool " + path + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

TEST_F(PresentDiag, StackProfile) {
    // 600 samples: one every 128 frames.
    for (uint64_t f = 0; f < 600 * 128; f++) {
        // Frames 0 to 76799 pass, and those divisible by 128 are sampled. The ring keeps the last
        // 512 of the 600 samples, so the oldest is number 88 at frame 88 * 128 = 11264 and the
        // newest is number 599 at frame 76672. The "now" object carries the current frame, 76799.
        s_frame_count = f;
        stack_profile_sample();
    }
    std::vector<char> buf(64 * 1024);
    const int n = stack_profile_json(buf.data(), (int)buf.size());
    const std::string j(buf.data());
    // The return value is the text length without the terminating zero.
    EXPECT_EQ(n, (int)j.size());
    EXPECT_EQ(j.find(' '), std::string::npos);
    EXPECT_NE(j.find(",\"stride\":128,\"count\":512,\"samples\":[{\"f\":11264,\"kb\":"), std::string::npos) << j.substr(0, 120);
    EXPECT_NE(j.find("{\"now\":{\"f\":76799,\"kb\":"), std::string::npos) << j.substr(0, 80);
    size_t samples = 0;
    // The search starts at 10 because the "now" object has the same {"f": opening at offset 7 and
    // would be counted as a sample.
    for (size_t p = j.find("{\"f\":", 10); p != std::string::npos; p = j.find("{\"f\":", p + 1)) samples++;
    EXPECT_EQ(samples, 512u);
    EXPECT_NE(j.find("{\"f\":76672,\"kb\":"), std::string::npos);  // the newest last
    EXPECT_EQ(j.substr(j.size() - 2), "]}");
    EXPECT_TRUE(json_valid(j));
    // The main thread's stack holds at least this frame.
    EXPECT_EQ(j.find("\"max_kb\":0,"), std::string::npos);

    // A small buffer cuts the samples but stays valid JSON; one without
    // room for the head and 48 characters is refused.
    const std::string head = j.substr(0, j.find('[') + 1);
    std::vector<char> small(head.size() + 48);
    // This is the smallest size accepted, one byte more than the refused one below. The result
    // must be shorter than the buffer, which leaves room for the terminating zero.
    const int m = stack_profile_json(small.data(), (int)small.size());
    ASSERT_GT(m, 0);
    EXPECT_LT(m, (int)small.size());
    EXPECT_TRUE(json_valid(small.data())) << small.data();
    // Filled with 'x' so that the zero found in tiny[0] afterwards must have been written by the
    // refused call, which leaves an empty string behind.
    std::vector<char> tiny(head.size() + 47, 'x');
    EXPECT_EQ(stack_profile_json(tiny.data(), (int)tiny.size()), 0);
    EXPECT_EQ(tiny[0], 0);
}

// ---- runtime performance ----

uint64_t g_perf_now;
// The clock moves when a test changes g_perf_now and at no other time, so measured durations are
// exact.
uint64_t perf_counter() { return g_perf_now; }
// A million ticks a second makes one tick a microsecond.
uint64_t perf_freq() { return 1000000; }

// Sets environment variables for one scope. The cache is reset after each change because otherwise
// a value read earlier could still be in use. The destructor removes the variables and does not
// bring back values they had before the test.
struct EnvGuard {
    std::vector<std::string> names;
    void set(const char* name, const char* value) {
        setenv(name, value, 1);
        names.push_back(name);
        psx_env_reset_cache_for_tests();
    }
    ~EnvGuard() {
        for (auto& n : names) unsetenv(n.c_str());
        psx_env_reset_cache_for_tests();
    }
};

// Values outside 250 to 600000 ms are moved to the nearer limit. Text that is not a plain number
// as a whole, such as "50x", is not read as 50: it is reported, and the default of 5000 applies.
TEST_F(PresentDiag, PerfIntervalSwitch) {
    struct Case {
        const char* value;
        uint32_t interval;
        const char* err;
    } cases[] = {
        {"100", 250, ""},
        {"10000000", 600000, ""},
        {"1500", 1500, ""},
        {"50x", 5000, "brevian: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='50x'\n"},
        {"-5", 5000, "brevian: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='-5'\n"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("PSX_RUNTIME_PERF_DIAG", "1");
        env.set("PSX_RUNTIME_PERF_DIAG_MS", c.value);
        // The reset has to come after the variables are set, because the switches are read once,
        // at the first frame after it.
        runtime_perf_reset_for_tests(perf_counter, perf_freq);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        runtime_perf_frame_begin();
        runtime_perf_frame_end();
        runtime_perf_frame_begin();  // read once: nothing printed again
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(runtime_perf_interval_ms_for_tests(), c.interval) << c.value;
        EXPECT_EQ(err, c.err) << c.value;
        // Comparing the whole output, not searching in it, also proves that the second frame_begin
        // printed nothing.
        EXPECT_EQ(out, "brevian: runtime perf diagnostics enabled: interval=" + std::to_string(c.interval) + " ms\n");
    }
    runtime_perf_reset_for_tests(nullptr, nullptr);
}

// The refused values cover a start of 0, an end equal to or below the start, trailing text, a
// missing colon and a missing start.
TEST_F(PresentDiag, BenchWindow) {
    struct Case {
        const char* value;
        bool ok;
    } cases[] = {{"60:120", true}, {"0:10", false}, {"5:5", false}, {"5:4", false}, {"5:9x", false},
                 {"5", false},     {":9", false}};
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("PSX_RUNTIME_PERF_DIAG", "1");
        env.set("PSX_BENCH_WINDOW", c.value);
        runtime_perf_reset_for_tests(perf_counter, perf_freq);
        g_perf_now = 1000;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // A frame lasts 4000 + 12683 = 16683 ticks. The window 60:120 spans 60 of them, so the
        // wall time is 1000.980 ms, the guest work 60 * 12.683 = 760.980 ms and the pacer time 60
        // * 2 = 120 ms. Running on to 130 goes past the end of the window, which shows that the
        // summary is printed once.
        for (uint64_t f = 1; f <= 130; f++) {
            s_frame_count = f;
            runtime_perf_frame_begin();
            g_perf_now += 4000;  // 4 ms of host frame
            runtime_perf_add_pacer_ticks(2000);
            runtime_perf_frame_end();
            g_perf_now += 12683;  // guest work until the next vertical blank
        }
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.ok) {
            EXPECT_EQ(err, "");
            EXPECT_NE(out.find("brevian: runtime perf diagnostics enabled: interval=5000 ms, bench=60:120\n"),
                      std::string::npos);
            const size_t at = out.find("[BENCH] window=60:120 frames=60 wall_ms=1000.980 guest_work_ms=760.980 "
                                       "pacer_ms=120.000 autocapture_main_ms=0.000 provider_poll_ms=0.000 "
                                       "dirty_insns=+0");
            EXPECT_NE(at, std::string::npos) << out;
            EXPECT_EQ(out.find("[BENCH]", at + 1), std::string::npos);  // once
        } else {
            // The message is compared as a whole, so it must appear once although 130 frames were
            // run with the bad value.
            EXPECT_EQ(err, std::string("brevian: ignoring invalid PSX_BENCH_WINDOW='") + c.value +
                               "' (expected start:end, start >= 1, end > start)\n");
            EXPECT_EQ(out.find("[BENCH]"), std::string::npos);
        }
    }
    runtime_perf_reset_for_tests(nullptr, nullptr);
}

// ---- post-load probe ----

TEST_F(PresentDiag, ProbeStallAndTotals) {
    EnvGuard env;
    env.set("PSX_POST_LOAD_PROBE", "1");
    post_load_probe_reset_for_tests();
    gpu_init();
    testing::internal::CaptureStderr();
    // The armed message is printed here with the normal length of 300 vblanks. The next call then
    // shortens the run to 40.
    post_load_probe_on_load();
    post_load_probe_arm_frames_for_tests(40);
    for (int frame = 1; frame <= 40; frame++) {
        // Frames 33 to 35 get no GP0 work and form the stall. The other 37 frames send one word
        // each, which is the gp0_tot=37 expected at the end.
        if (frame < 33 || frame > 35) gpu_write_gp0(0);  // a NOP: new GP0 work
        present_post_load_probe_report(0, 1);
    }
    present_post_load_probe_report(0, 1);  // over: nothing more
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n", 0),
              0u);
    size_t lines = 0;
    for (size_t p = err.find("post_load_probe #"); p != std::string::npos; p = err.find("post_load_probe #", p + 1))
        lines++;
    // From frame 33 on, ordinary frames print no line of their own. The stall frames 33, 34 and 35
    // still do, and so does the last one, 40. Frame 36 ends the stall and gets the STALL_END line
    // instead.
    EXPECT_EQ(lines, 32u + 3u + 1u);  // the first 32, the stall frames and the last
    const size_t stall_end = err.find("post_load_probe STALL_END at #36 after 3 vblanks (");
    const size_t last = err.find("post_load_probe #40: ");
    const size_t done = err.find("post_load_probe DONE: n=40 swap_tot=0 skip_tot=0 dirty_tot=0 gp0_tot=37\n");
    ASSERT_NE(stall_end, std::string::npos) << err;
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(done, std::string::npos) << err;
    EXPECT_LT(stall_end, last);
    EXPECT_LT(last, done);
    EXPECT_NE(err.find("post_load_probe #34: "), std::string::npos);
    EXPECT_EQ(err.find("post_load_probe #36: "), std::string::npos);  // throttled
    EXPECT_NE(err.find(" gp0=0 "), std::string::npos);

    // Off: a load only clears the probe.
    post_load_probe_reset_for_tests();
    // Setting the variable again also resets the environment cache, so the new value is seen at
    // the next load.
    env.set("PSX_POST_LOAD_PROBE", "0");
    testing::internal::CaptureStderr();
    post_load_probe_on_load();
    present_post_load_probe_report(0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// The probe switches the core's cycle-advance counters on for its frames and
// reports each frame's commits: their number, their cycles and the largest.
TEST_F(PresentDiag, ProbeReportsTheCycleAdvances) {
    EnvGuard env;
    env.set("PSX_POST_LOAD_PROBE", "1");
    post_load_probe_reset_for_tests();
    gpu_init();
    // Cleared first so that the 1 checked after arming must come from the probe and not from an
    // earlier test.
    g_plp_cycle_diag = 0;
    testing::internal::CaptureStderr();
    post_load_probe_on_load();
    post_load_probe_arm_frames_for_tests(3);
    EXPECT_EQ(g_plp_cycle_diag, 1);
    // One row per frame. Zeros are padding and are skipped below, so no advance of 0 cycles is
    // made or counted. Row one gives n=2, sum=65, max=40. Row two must give 7, not 72, as the
    // counts start again after each report.
    const uint32_t frames[3][3] = {{40, 25, 0}, {7, 0, 0}, {0, 0, 0}};
    for (const auto& commits : frames) {
        for (uint32_t n : commits)
            if (n) psx_advance_cycles(n);
        present_post_load_probe_report(0, 1);
    }
    EXPECT_EQ(g_plp_cycle_diag, 0) << "off after the last probe frame";
    psx_advance_cycles(99);  // not counted
    const std::string err = testing::internal::GetCapturedStderr();
    // Returns one frame's report up to the end of its line, or an empty string when it was not
    // printed, so a missing line fails the check instead of matching text of another frame.
    auto line = [&](int n) {
        const size_t p = err.find("post_load_probe #" + std::to_string(n) + ": ");
        return p == std::string::npos ? std::string() : err.substr(p, err.find('\n', p) - p);
    };
    EXPECT_NE(line(1).find(" adv(n=2 sum=65 max=40 "), std::string::npos) << line(1);
    EXPECT_NE(line(2).find(" adv(n=1 sum=7 max=7 "), std::string::npos) << line(2);
    EXPECT_NE(line(3).find(" adv(n=0 sum=0 max=0 "), std::string::npos) << line(3);
}

}  // namespace
