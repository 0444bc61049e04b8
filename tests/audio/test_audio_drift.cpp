// Long runs of the rate bridge in simulated time: guest audio pushed at
// exactly 44,100 frames a second in 735-frame bursts against a device whose
// clock is off by d. Within the bridge's 0.5 % the buffered duration must
// stay bounded and must not drift over an hour; beyond it, every frame lost
// must be counted as an overflow drop or an underrun.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "drc_sim.h"
#include "brevian/host/recomp_audio_drc.h"

namespace {

struct Case {
    double host_rate;
    double d;
};

// A 420 Hz tone: exactly seven periods per burst, so one burst serves all.
void fill_burst(std::vector<int16_t>& in) {
    in.resize(2 * 735);
    for (int i = 0; i < 735; i++)
        in[2 * i] = in[2 * i + 1] = (int16_t)std::lrint(12000.0 * std::sin(2.0 * M_PI * i / 105.0));
}

class Drift : public ::testing::TestWithParam<Case> {};

TEST_P(Drift, OneHourStaysNearTheTarget) {
    const Case k = GetParam();
    const rab_config cfg = drcsim::host_config(k.host_rate);
    rab_bridge b;
    ASSERT_EQ(rab_init(&b, &cfg), 0);
    drcsim::Sim sim(&b, k.host_rate * (1.0 + k.d));
    fill_burst(sim.in);

    const double hour = 3600.0;
    double min_fill = 1e9, max_fill = 0, max_corr = 0;
    double sum_a = 0, sum_b = 0;
    uint64_t n_a = 0, n_b = 0;
    sim.run(hour, [&](double t, const int16_t*, int) {
        const double fill = b.stats.last_fill_ms, corr = std::fabs(b.stats.last_correction);
        if (t >= 60.0) {
            min_fill = std::min(min_fill, fill);
            max_fill = std::max(max_fill, fill);
            max_corr = std::max(max_corr, corr);
        }
        if (t >= 600.0 && t < 1200.0) sum_a += fill, n_a++;
        if (t >= hour - 600.0) sum_b += fill, n_b++;
    });
    const rab_stats& s = b.stats;
    EXPECT_EQ(s.pushed_frames, 158760000u);
    EXPECT_EQ(b.primed, 1);
    EXPECT_EQ(s.underrun_events, 0u);
    EXPECT_EQ(s.overflow_drops, 0u);
    EXPECT_GE(min_fill, 120.0);
    EXPECT_LE(max_fill, 240.0);
    EXPECT_LE(max_corr, 0.005);
    // The controller has taken up the clock offset (inside its limit).
    EXPECT_NEAR(s.last_correction, 1.0 / (1.0 + k.d) - 1.0, 0.0005);
    const double mean_a = sum_a / (double)n_a, mean_b = sum_b / (double)n_b;
    EXPECT_NEAR(mean_b, mean_a, 2.0);
    std::printf("host %.0f Hz, d %+.1f %%: fill %.1f..%.1f ms, mean %.2f ms (minutes 10-20) %.2f ms (last ten), "
                "correction %+.5f\n",
                k.host_rate, k.d * 100, min_fill, max_fill, mean_a, mean_b, s.last_correction);
    rab_free(&b);
}

INSTANTIATE_TEST_SUITE_P(Offsets, Drift,
                         ::testing::Values(Case{44100, 0.003}, Case{44100, -0.003}, Case{48000, 0.003},
                                           Case{48000, -0.003}),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             return std::string(i.param.host_rate == 44100 ? "at44100" : "at48000") +
                                    (i.param.d > 0 ? "_fast" : "_slow");
                         });

// Beyond the limit the fill runs to an end of the ring. The frames the
// device played were either taken from the input (at the step in force for
// that pull) or counted as underruns; the input not played is either still
// buffered or counted as dropped.
class Beyond : public ::testing::TestWithParam<double> {};

TEST_P(Beyond, EveryLostFrameIsCounted) {
    const double d = GetParam();
    const rab_config cfg = drcsim::host_config(44100);
    rab_bridge b;
    ASSERT_EQ(rab_init(&b, &cfg), 0);
    drcsim::Sim sim(&b, 44100.0 * (1.0 + d));
    fill_burst(sim.in);
    const double ring_ms = (double)b.cap * 1000.0 / 44100.0;
    double max_fill = 0, consumed = 0;
    uint64_t prev_under = 0;
    sim.run(600.0, [&](double, const int16_t*, int frames) {
        max_fill = std::max(max_fill, b.stats.last_fill_ms);  // as the pull found it
        if (!b.primed) return;
        const uint64_t starved = b.stats.underrun_events - prev_under;
        prev_under = b.stats.underrun_events;
        // Frames filtered in this pull advanced the reader by the step in force.
        consumed += (double)((uint64_t)frames - starved) * (1.0 + b.stats.last_correction);
    });
    const rab_stats& s = b.stats;
    EXPECT_NEAR(ring_ms, 280.8, 0.1);
    EXPECT_LE(max_fill, ring_ms);
    EXPECT_NEAR(std::fabs(s.last_correction), 0.005, 1e-12);
    const double buffered = (double)b.in_count - b.out_pos;
    const double unaccounted = (double)s.pushed_frames - 15.0 - consumed - buffered - (double)s.overflow_drops;
    EXPECT_NEAR(unaccounted, 0.0, 0.05);  // rounding of the positions only
    // With the correction at its limit (a fast device is read slower, a slow
    // one faster) the excess per second is fixed; the first seconds go to
    // reaching the limit and an end of the ring.
    const double device = 44100.0 * (1.0 + d);
    if (d > 0) {
        const double per_s = device - 44100.0 / 0.995;
        EXPECT_EQ(s.overflow_drops, 0u);
        EXPECT_NEAR((double)s.underrun_events, per_s * 600, per_s * 30);
    } else {
        const double per_s = 44100.0 - device * 1.005;
        EXPECT_EQ(s.underrun_events, 0u);
        EXPECT_NEAR((double)s.overflow_drops, per_s * 600, per_s * 30);
    }
    std::printf("d %+.1f %%: max fill %.1f ms of %.1f, underruns %llu, drops %llu\n", d * 100, max_fill, ring_ms,
                (unsigned long long)s.underrun_events, (unsigned long long)s.overflow_drops);
    rab_free(&b);
}

INSTANTIATE_TEST_SUITE_P(Limit, Beyond, ::testing::Values(0.01, -0.01),
                         [](const ::testing::TestParamInfo<double>& i) {
                             return std::string(i.param > 0 ? "fast" : "slow");
                         });

}  // namespace
