// 60 FPS smoothing on small frames with exact pixels, and the interpolation
// schedule's arithmetic at 1,000,000 ticks per second.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host.h"
#include "host_pacing.h"

void smooth_60_reset_for_tests();

namespace {

using Frame = std::vector<uint32_t>;

Frame solid(uint32_t argb) { return Frame(16, argb); }
// A frame with a pattern, so that neighbouring pixels differ.
Frame pattern(uint32_t base) {
    Frame f(16);
    for (uint32_t i = 0; i < 16; i++) f[i] = 0xFF000000u | ((base + i * 0x030201u) & 0xFFFFFFu);
    return f;
}
uint32_t mix(uint32_t a, uint32_t b) { return 0xFF000000u | (((a >> 1) & 0x7F7F7F) + ((b >> 1) & 0x7F7F7F)); }

class Smooth60 : public testing::Test {
protected:
    void SetUp() override {
        smooth_60_reset_for_tests();
        psx_smooth_60fps_set(1);
    }
    void TearDown() override { psx_smooth_60fps_set(0); }
    Frame show(Frame f, bool eligible = true) {
        smooth_60_present(f.data(), 4, 4, eligible);
        return f;
    }
};

TEST_F(Smooth60, ThirtyFramesPerSecondSequence) {
    const Frame a = pattern(0x102030), b = pattern(0x405060), c = pattern(0x708090);
    Frame ab(16), bc(16);
    for (int i = 0; i < 16; i++) {
        ab[i] = mix(b[i], a[i]);
        bc[i] = mix(c[i], b[i]);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(show(a), a);
    EXPECT_EQ(show(a), a);
    EXPECT_EQ(show(b), ab);
    EXPECT_EQ(show(b), b);  // the repeat of b is compared with b itself, not the blend
    EXPECT_EQ(show(c), bc);
    EXPECT_EQ(show(c), c);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "brevian: 60 FPS smoothing active (guest timing preserved)\n");

    // A new frame after a new frame: the game runs at full rate, no blend.
    smooth_60_reset_for_tests();
    show(a);
    show(a);
    show(b);
    EXPECT_EQ(show(c), c);
}

TEST_F(Smooth60, AlphaNeverCarriesAndCutsAreShownWhole) {
    // Same colour, other alphas: the halves sum to 0xFEFEFE without carrying
    // into the alpha, which is 0xFF whatever the inputs held.
    show(solid(0x00FFFFFF));
    show(solid(0x00FFFFFF));
    EXPECT_EQ(show(solid(0x80FFFFFF)), solid(0xFFFEFEFE));

    // Black to white after a duplicate: every sample differs by 765 > 320,
    // the mean exceeds 360: a scene cut, shown unblended.
    smooth_60_reset_for_tests();
    show(solid(0xFF000000));
    show(solid(0xFF000000));
    testing::internal::CaptureStdout();
    EXPECT_EQ(show(solid(0xFFFFFFFF)), solid(0xFFFFFFFF));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // ... and the cut frame became the source: its repeat is a duplicate.
    EXPECT_EQ(show(solid(0xFFFFFFFF)), solid(0xFFFFFFFF));
    EXPECT_EQ(show(solid(0xFFE0E0E0)), solid(mix(0xFFE0E0E0, 0xFFFFFFFF)));

    // Three quarters exactly of the pixels changing strongly is not a cut.
    smooth_60_reset_for_tests();
    show(solid(0xFF000000));
    show(solid(0xFF000000));
    Frame f = solid(0xFFFFFFFF);
    for (int i = 0; i < 4; i++) f[i] = 0xFF000000;
    Frame want(16);
    for (int i = 0; i < 16; i++) want[i] = mix(f[i], 0xFF000000);
    EXPECT_EQ(show(f), want);
}

TEST_F(Smooth60, DuplicatesNeedTheWholeFrameAndStateResets) {
    // Frames that differ only between samples would hash alike; the full
    // compare still tells them apart. 4096 samples of 8192 pixels: odd
    // pixels are not sampled.
    Frame a(8192, 0xFF101010), b = a;
    b[1] = 0xFF808080;
    auto run = [](Frame f) {
        smooth_60_present(f.data(), 128, 64, true);
        return f;
    };
    run(a);
    run(a);
    const Frame shown = run(b);  // new, after a duplicate: blended
    EXPECT_EQ(shown[1], mix(0xFF808080, 0xFF101010));
    EXPECT_EQ(shown[0], 0xFF101010u);

    // Not eligible, switched off, or a size change: no blend afterwards.
    for (int variant = 0; variant < 3; variant++) {
        smooth_60_reset_for_tests();
        const Frame x = pattern(0x010203), y = pattern(0x202020);
        show(x);
        show(x);
        if (variant == 0) show(x, false);
        if (variant == 1) {
            psx_smooth_60fps_set(0);
            show(x);
            psx_smooth_60fps_set(1);
        }
        if (variant == 2) {
            Frame small(4, 0xFF000000);
            smooth_60_present(small.data(), 2, 2, true);
        }
        EXPECT_EQ(show(y), y) << variant;
    }
}

// ---- the schedule ----

constexpr uint64_t kFreq = 1000000;

TEST(InterpolationSchedule, TwoPresentsPerFrameAtDoubleRate) {
    FrameInterpolationSchedule s{};
    uint64_t now = 5000000;
    int presents = 0;
    uint64_t last_deadline = 0;
    for (int frame = 0; frame < 60; frame++) {
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, now, kFreq, 59.94, 120.0), 1);
        uint64_t deadline = 0;
        float alpha = 0, last_alpha = -1;
        int n = 0;
        while (frame_interpolation_schedule_next(&s, now, &deadline, &alpha)) {
            EXPECT_GT(deadline, last_deadline);
            EXPECT_GT(alpha, last_alpha);
            EXPECT_GE(alpha, 0.0f);
            EXPECT_LE(alpha, 1.0f);
            last_deadline = deadline;
            last_alpha = alpha;
            now = deadline;  // the caller sleeps until the deadline and presents
            n++;
        }
        EXPECT_GE(n, 1);
        EXPECT_LE(n, 3);
        presents += n;
        const uint64_t end = frame_interpolation_schedule_end(&s);
        EXPECT_GE(end, now);
        now = end;
    }
    // 120 / 59.94 presents per guest frame.
    EXPECT_NEAR(presents, 60 * 120.0 / 59.94, 2.0);

    // The first interval's arithmetic: start 0, a period of 16683.35 ticks.
    FrameInterpolationSchedule t{};
    ASSERT_EQ(frame_interpolation_schedule_begin(&t, 0, kFreq, 59.94, 120.0), 1);
    uint64_t d = 0;
    float a = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&t, 0, &d, &a), 1);
    EXPECT_EQ(d, 8333u);  // 8333.33 + 0.5, truncated
    EXPECT_NEAR(a, 8333.333 / 16683.35, 1e-5);
    ASSERT_EQ(frame_interpolation_schedule_next(&t, d, &d, &a), 1);
    EXPECT_EQ(d, 16667u);
    EXPECT_EQ(frame_interpolation_schedule_next(&t, d, &d, &a), 0);  // 25000 > 16683.35 + 0.5
    EXPECT_EQ(frame_interpolation_schedule_end(&t), 16683u);
}

TEST(InterpolationSchedule, RefusedRatesReset) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        uint64_t freq;
        double source, target;
    } cases[] = {{kFreq, 60, 50}, {kFreq, nan, 120}, {kFreq, 59.94, nan}, {kFreq, 59.94, inf},
                 {kFreq, 0.5, 120},  {kFreq, 59.94, 1001}, {0, 59.94, 120}, {100, 59.94, 120}};
    for (const Case& c : cases) {
        FrameInterpolationSchedule s{};
        ASSERT_EQ(frame_interpolation_schedule_begin(&s, 1000, kFreq, 59.94, 120), 1);
        EXPECT_EQ(frame_interpolation_schedule_begin(&s, 2000, c.freq, c.source, c.target), 0)
            << c.freq << " " << c.source << " " << c.target;
        EXPECT_EQ(frame_interpolation_schedule_end(&s), 0u);
        uint64_t d;
        float a;
        EXPECT_EQ(frame_interpolation_schedule_next(&s, 2000, &d, &a), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin(nullptr, 0, kFreq, 59.94, 120), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    frame_interpolation_schedule_reset(nullptr);
}

TEST(InterpolationSchedule, StallsRestartAndLagContinues) {
    const double sp = kFreq / 59.94, tp = kFreq / 120.0;
    // A stall of five source periods: begin restarts at now.
    FrameInterpolationSchedule s{};
    frame_interpolation_schedule_begin(&s, 1000000, kFreq, 59.94, 120);
    const uint64_t late = (uint64_t)(1000000 + sp + 5 * sp);
    ASSERT_EQ(frame_interpolation_schedule_begin(&s, late, kFreq, 59.94, 120), 1);
    EXPECT_DOUBLE_EQ(s.frame_start, (double)late);
    EXPECT_DOUBLE_EQ(s.frame_end, late + sp);
    EXPECT_DOUBLE_EQ(s.next_present_deadline, late + tp);

    // Three periods behind: the grid continues, its interval lies in the
    // past, so next answers 0 at once and end is already over.
    FrameInterpolationSchedule c{};
    frame_interpolation_schedule_begin(&c, 1000000, kFreq, 59.94, 120);
    const double old_deadline = c.source_deadline;
    const uint64_t now = (uint64_t)(old_deadline + 3 * sp);
    ASSERT_EQ(frame_interpolation_schedule_begin(&c, now, kFreq, 59.94, 120), 1);
    EXPECT_DOUBLE_EQ(c.frame_start, old_deadline);
    EXPECT_DOUBLE_EQ(c.frame_end, old_deadline + sp);
    // Catch-up leaves one due present: the last grid point not after now.
    EXPECT_LE(c.next_present_deadline, (double)now);
    EXPECT_GT(c.next_present_deadline + tp, (double)now);
    uint64_t d;
    float a;
    EXPECT_EQ(frame_interpolation_schedule_next(&c, now, &d, &a), 0);
    EXPECT_LT(frame_interpolation_schedule_end(&c), now);

    // A deadline implausibly far ahead (the clock went back): restart.
    FrameInterpolationSchedule b{};
    frame_interpolation_schedule_begin(&b, 9000000, kFreq, 59.94, 120);
    ASSERT_EQ(frame_interpolation_schedule_begin(&b, 1000000, kFreq, 59.94, 120), 1);
    EXPECT_DOUBLE_EQ(b.frame_start, 1000000.0);
}

}  // namespace
