// The frame pacer on a fake 1 MHz counter and sleeper, the panel-rate probe
// on scripted displays, and the fast-forward speed switch.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <string>
#include <vector>

#include "host.h"
#include "host_pacing.h"
#include "host_session.h"
#include "brevian/common/psx_common.h"

namespace {

// ---- fake clock: every read moves it on by one tick, a sleep by its length ----
uint64_t g_now;
uint64_t g_freq = 1000000;
std::vector<unsigned> g_sleeps;
uint64_t fake_counter() { return g_now++; }
uint64_t fake_freq() { return g_freq; }
void fake_sleep(unsigned ms) {
    g_sleeps.push_back(ms);
    g_now += (uint64_t)ms * g_freq / 1000;
}

// ---- scripted display ----
uint64_t g_ticks = 5000;
int g_display = 1;
double g_hz = 60.0;
int g_probes;
uint64_t fake_ticks() { return g_ticks; }
int fake_display() { return g_display; }
double fake_hz(int) {
    g_probes++;
    return g_hz;
}
int have_window() { return 1; }

const PacingSources kFake = {fake_counter, fake_freq, fake_sleep, fake_ticks, fake_display, fake_hz, have_window};

class Pacing : public testing::Test {
protected:
    void SetUp() override {
        host_reset_globals_for_tests();
        pacing_reset_for_tests();
        pacing_set_sources_for_tests(&kFake);
        g_now = 1000000;
        g_freq = 1000000;
        g_sleeps.clear();
        g_ticks = 5000;
        g_display = 1;
        g_probes = 0;
        g_guest_frame_period_ms = g_frame_period_ms = 1000.0 / 59.94;
    }
    void TearDown() override { pacing_set_sources_for_tests(nullptr); }
};

TEST_F(Pacing, DeadlineGrid) {
    FramePacer p{};
    const uint64_t period = 16683;  // 16.683 ms at 1 MHz, truncated
    // The first call does not wait and starts the grid at now.
    const uint64_t start = g_now;
    frame_pacer_wait(&p, 1000.0 / 59.94);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(p.next_deadline, start + period);

    // 5.5 ms early: one 4 ms sleep, then a spin up to the deadline.
    uint64_t deadline = p.next_deadline;
    g_now = deadline - 5500;
    frame_pacer_wait(&p, 1000.0 / 59.94);
    EXPECT_EQ(g_sleeps, std::vector<unsigned>{4});
    EXPECT_GE(g_now, deadline);
    EXPECT_EQ(p.next_deadline, deadline + period);

    // Late by 11 periods: no wait, the grid holds.
    g_sleeps.clear();
    deadline = p.next_deadline;
    g_now = deadline + 11 * period;
    frame_pacer_wait(&p, 1000.0 / 59.94);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(p.next_deadline, deadline + period);

    // Late by 12 periods: resynchronised to now.
    deadline = p.next_deadline;
    g_now = deadline + 12 * period;
    const uint64_t at = g_now;
    frame_pacer_wait(&p, 1000.0 / 59.94);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(p.next_deadline, at + period);
}

TEST_F(Pacing, NeverSleepsMoreThanOnePeriod) {
    // A deadline far beyond one period (a clock step or an overwritten
    // record): the whole wait stays within one period.
    FramePacer p{};
    p.next_deadline = g_now + 1000000000ull;
    const uint64_t before = g_now;
    frame_pacer_wait(&p, 1000.0 / 59.94);
    unsigned slept = 0;
    for (unsigned ms : g_sleeps) slept += ms;
    EXPECT_LE(slept, 16u);
    EXPECT_LE(g_now - before, 16683u + 4);
    EXPECT_LE(p.next_deadline, g_now + 16683u);

    // No frequency: nothing divides by it and nothing sleeps.
    g_freq = 0;
    g_sleeps.clear();
    p.next_deadline = 0;
    for (int i = 0; i < 3; i++) frame_pacer_wait(&p, 16.0);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(frame_pacing_sleep_ms(0, 100000, 0, 100000), 0u);
}

TEST_F(Pacing, SleepMilliseconds) {
    struct Case {
        uint64_t now, deadline, period;
        uint32_t ms;
    } cases[] = {
        {0, 5500, 16683, 4},     // 5 whole ms, one kept for the spin
        {0, 1999, 16683, 0},     // 1 ms: spin only
        {0, 2000, 16683, 1},
        {0, 100000, 16683, 15},  // bounded by the period
        {7000, 7000, 16683, 0},  // at the deadline
        {9000, 7000, 16683, 0},  // past it
    };
    for (const Case& c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, 1000000, c.period), c.ms) << c.deadline - c.now;
}

TEST_F(Pacing, PanelProbeByGuestRate) {
    struct Case {
        double guest_hz, panel_hz;
        bool match;
        const char* line;
    } cases[] = {
        {59.94, 0, false, "brevian: host refresh unknown; keeping 59.94 Hz pacing\n"},
        {59.94, 58.7, false, "brevian: host panel 58.7 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {59.94, 59.0, true, "brevian: sync-to-host-refresh: pacing to 59.0 Hz panel (16.9492 ms/frame)\n"},
        {59.94, 60.0, true, "brevian: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"},
        {59.94, 61.2, false, "brevian: host panel 61.2 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {59.94, 144, false, "brevian: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {50, 0, false, "brevian: host refresh unknown; keeping 50.00 Hz pacing\n"},
        {50, 58.7, false, "brevian: host panel 58.7 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {50, 59.0, false, "brevian: host panel 59.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {50, 60.0, false, "brevian: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {50, 61.2, false, "brevian: host panel 61.2 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {50, 144, false, "brevian: host panel 144.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
    };
    for (const Case& c : cases) {
        pacing_reset_for_tests();
        g_video_vsync = 1;
        g_guest_frame_period_ms = c.guest_hz == 50 ? 20.0 : 1000.0 / 59.94;
        g_hz = c.panel_hz;
        testing::internal::CaptureStdout();
        refresh_host_display_cadence(1, 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string what = std::to_string(c.guest_hz) + " on " + std::to_string(c.panel_hz);
        EXPECT_EQ(out, c.line) << what;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.match ? 1 : 0) << what;
        EXPECT_EQ(present_effective_swap_interval(), c.match ? 1 : 0) << what;
        const double period = c.match ? 1000.0 / c.panel_hz : g_guest_frame_period_ms;
        EXPECT_DOUBLE_EQ(g_frame_period_ms, period) << what;
    }
}

TEST_F(Pacing, CadenceLinesAndProbeRateLimit) {
    g_video_vsync = 1;
    g_hz = 144;
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(1, 1);
    log_present_cadence();
    // Within the second nothing is probed; afterwards the same rate (or one
    // 0.05 Hz away) prints nothing again.
    g_ticks += 999;
    refresh_host_display_cadence(0, 0);
    const int probes_in_second = g_probes;
    g_ticks += 1;
    g_hz = 144.04;
    refresh_host_display_cadence(0, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(probes_in_second, 1);
    EXPECT_EQ(g_probes, 2);
    EXPECT_EQ(out,
              "brevian: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"
              "brevian: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off on 144 Hz panel\n");

    // The window moves to a 60 Hz display: probed at once, vsync takes over.
    g_display = 2;
    g_hz = 60.0;
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(0, 0);
    log_present_cadence();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "brevian: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"
              "brevian: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n");
    EXPECT_EQ(present_should_wall_pace(), 1);  // the pacer stays as the cap

    // A display SDL cannot name (0) counts as an unknown rate.
    g_display = 0;
    testing::internal::CaptureStdout();
    refresh_host_display_cadence(0, 0);
    log_present_cadence();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "brevian: host refresh unknown; keeping 59.94 Hz pacing\n"
              "brevian: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh "
              "unknown)\n");

    // Vsync not requested, frame interpolation, uncapped.
    struct Case {
        int vsync, interp;
        double period;
        const char* line;
    } cases[] = {
        {0, 0, 16.6834, "brevian: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 1, 16.6834, "brevian: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {1, 0, 0, "brevian: present cadence: uncapped (no pacer, no vsync)\n"},
    };
    for (const Case& c : cases) {
        g_video_vsync = c.vsync;
        g_frame_interpolation = c.interp;
        g_frame_period_ms = c.period;
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
        EXPECT_EQ(present_effective_swap_interval(), 0);
        EXPECT_EQ(present_should_wall_pace(), c.period > 0 ? 1 : 0);
    }
}

TEST_F(Pacing, FastForwardSpeed) {
    struct Case {
        const char* value;  // null: unset
        int mult;
    } cases[] = {{nullptr, 4}, {"", 4}, {"1", 4}, {"17", 4}, {"abc", 4}, {"8x", 4}, {"00", 4},
                 {"0", -1}, {"max", -1}, {"MAX", -1}, {"2", 2}, {"8", 8}, {"16", 16}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("PSX_FAST_FORWARD_SPEED", c.value, 1);
        else
            unsetenv("PSX_FAST_FORWARD_SPEED");
        psx_env_reset_cache_for_tests();
        pacing_reset_for_tests();
        EXPECT_EQ(manual_fast_forward_multiplier(), c.mult) << (c.value ? c.value : "(unset)");
    }
    // Read once: a later change of the variable is not seen.
    setenv("PSX_FAST_FORWARD_SPEED", "3", 1);
    psx_env_reset_cache_for_tests();
    EXPECT_EQ(manual_fast_forward_multiplier(), 16);
    unsetenv("PSX_FAST_FORWARD_SPEED");
    psx_env_reset_cache_for_tests();
}

}  // namespace
