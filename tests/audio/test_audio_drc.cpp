// The rate bridge: initialisation results and layout, priming, the fill
// controller, overflow, fades on starvation, and the resampler's pass band.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "drc_sim.h"
#include "brevian/host/recomp_audio_drc.h"

namespace {

// Owns one bridge for the length of a test: the constructor initialises it and the destructor
// hands it to rab_free, so a copy would be freed twice. The constructor uses EXPECT because
// gtest's ASSERT macros cannot be used in one; a failed init is therefore reported but the test
// body still runs.
struct Bridge {
    rab_bridge b;
    explicit Bridge(const rab_config& c) {
        std::memset(&b, 0, sizeof b);
        EXPECT_EQ(rab_init(&b, &c), 0);
    }
    ~Bridge() { rab_free(&b); }
    rab_stats stats() const {
        rab_stats s;
        rab_get_stats(&b, &s);
        return s;
    }
};

// Pushes a constant frame until the bridge holds at least `frames` frames.
void fill_to(rab_bridge* b, uint64_t frames, int16_t value = 8192) {
    std::vector<int16_t> buf(2 * 512, value);
    for (;;) {
        // The reader starts at frame 15, so a fresh bridge counts as holding -15 frames and a
        // request for 4,000 needs 4,015 pushed. Here `frames` must not exceed cap - 1, the most
        // the ring keeps, or the loop would not end.
        const double have = (double)b->in_count - b->out_pos;
        if (have >= (double)frames) return;
        // Rounded up, so a fractional reader position still ends at or just above the request, by
        // less than one frame.
        const double want = std::ceil((double)frames - have);
        rab_push(b, buf.data(), (int)std::min(want, 512.0));
    }
}

TEST(AudioBridge, InitRefusesBadConfigurationsInOrderWithoutWriting) {
    struct Case {
        const char* what;
        void (*edit)(rab_config&);
        int want;
    };
    // Codes: 2 channels, 3 taps, 4 phases, 5 rates, with 1 for a null argument below. NaN has its
    // own case because every ordered comparison with it is false, so a plain "rate <= 0" test
    // would let it through.
    const Case cases[] = {
        {"taps 31", [](rab_config& c) { c.taps = 31; }, 3},
        {"taps 2", [](rab_config& c) { c.taps = 2; }, 3},
        {"phases 8", [](rab_config& c) { c.phases = 8; }, 4},
        {"channels 3", [](rab_config& c) { c.channels = 3; }, 2},
        {"channels 0", [](rab_config& c) { c.channels = 0; }, 2},
        {"host rate 0", [](rab_config& c) { c.host_rate = 0; }, 5},
        {"source rate -1", [](rab_config& c) { c.source_rate = -1; }, 5},
        {"host rate NaN", [](rab_config& c) { c.host_rate = std::nan(""); }, 5},
        // The first failing check decides.
        {"channels 3 and taps 31", [](rab_config& c) { c.channels = 3, c.taps = 31; }, 2},
        {"taps 31 and phases 8", [](rab_config& c) { c.taps = 31, c.phases = 8; }, 3},
        {"phases 8 and host rate 0", [](rab_config& c) { c.phases = 8, c.host_rate = 0; }, 4},
    };
    for (const Case& k : cases) {
        rab_config c = drcsim::host_config(48000);
        k.edit(c);
        rab_bridge b;
        // A known byte pattern in the whole struct lets the loop below detect a refused init that
        // wrote to it.
        std::memset(&b, 0xA5, sizeof b);
        EXPECT_EQ(rab_init(&b, &c), k.want) << k.what;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&b);
        size_t changed = 0;
        for (size_t i = 0; i < sizeof b; i++) changed += p[i] != 0xA5;
        EXPECT_EQ(changed, 0u) << k.what;
    }
    rab_config c = drcsim::host_config(48000);
    EXPECT_EQ(rab_init(nullptr, &c), 1);
    rab_bridge b;
    EXPECT_EQ(rab_init(&b, nullptr), 1);
    rab_free(nullptr);  // ignored
}

TEST(AudioBridge, DefaultsAndInitialLayout) {
    rab_config d;
    rab_config_defaults(&d);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.taps, 32);
    EXPECT_EQ(d.phases, 512);
    EXPECT_EQ(d.source_rate, 48000.0);
    EXPECT_EQ(d.target_ms, 180.0);
    EXPECT_EQ(d.ring_ms, 280.0);
    EXPECT_EQ(d.max_correction, 0.005);
    EXPECT_EQ(d.ki_per_s, 0.0);

    // The ring covers max(target + 40 ms, 280 ms) plus the filter's reach.
    const struct {
        double target;
        int64_t cap;
    } caps[] = {{180, 12382}, {240, 12382}, {300, 15028}, {30, 12382}, {500, 23848}};
    // The capacities in numbers: a 300 ms target needs 340 ms, which is 14,994 frames at 44,100
    // Hz, and 34 more make 15,028. Targets of 30, 180 and 240 ms all fall back on the 280 ms
    // minimum (12,348 + 34), 240 exactly reaching it.
    for (const auto& k : caps) {
        Bridge br(drcsim::host_config(48000, k.target));
        EXPECT_EQ(br.b.cap, k.cap) << k.target;
        EXPECT_EQ(br.b.out_pos, 15.0);
        EXPECT_EQ(br.b.half, 16);
        EXPECT_DOUBLE_EQ(br.b.cur_step, 44100.0 / 48000.0);
        EXPECT_EQ(br.b.primed, 0);
        EXPECT_EQ(br.b.gain, 0.0);
        // The reader stands 15 frames ahead of an empty ring, yet the reported fill must be 0 and
        // not negative.
        EXPECT_DOUBLE_EQ(rab_fill_ms(&br.b), 0.0);
    }
    // Every phase row has unity gain.
    Bridge br(drcsim::host_config(32000));
    // A stride of 37 samples 14 rows spread over the 512, from 0 to 481. Rows with unequal sums
    // would make a constant input ripple as the read position moves between phases.
    for (int p = 0; p < br.b.cfg.phases; p += 37) {
        double sum = 0;
        for (int k = 0; k < br.b.cfg.taps; k++) sum += br.b.coeffs[p * br.b.cfg.taps + k];
        EXPECT_NEAR(sum, 1.0, 1e-5) << p;
    }
}

TEST(AudioBridge, SilentAndUncountedUntilPrimed) {
    Bridge br(drcsim::host_config(48000));
    // The output starts as ones, so the first zeros seen must have been written by the pull.
    std::vector<int16_t> in(2 * 441, 12000), out(2 * 256, 1);
    // 180 ms is 7,938 frames beyond the reader's start.
    int pulls = 0;
    // Each round pulls before it pushes 10 ms. After 18 pushes the fill is 7,938 - 15 = 7,923
    // frames, just short of 180 ms, so the loop ends after 19 rounds.
    while (rab_fill_ms(&br.b) < 180.0) {
        rab_pull(&br.b, out.data(), 256);
        pulls++;
        for (int16_t s : out) ASSERT_EQ(s, 0);
        rab_push(&br.b, in.data(), 441);
    }
    EXPECT_GT(pulls, 15);
    EXPECT_EQ(br.stats().underrun_events, 0u);
    // Reaching the level by a push is not enough: the next pull notices it and sets the flag.
    EXPECT_EQ(br.b.primed, 0);
    EXPECT_DOUBLE_EQ(br.b.out_pos, 15.0);  // nothing consumed
    rab_pull(&br.b, out.data(), 256);
    EXPECT_EQ(br.b.primed, 1);
    // The last frame is checked because the first ones are still fading in; frame 255 lies past
    // the 144-frame fade.
    EXPECT_NE(out[2 * 255], 0);
    EXPECT_EQ(br.stats().underrun_events, 0u);
    // Silent pulls count as pulled frames too.
    EXPECT_EQ(br.stats().pulled_frames, (uint64_t)(pulls + 1) * 256);
}

TEST(AudioBridge, DeadBandAroundTheTarget) {
    // Offsets from the target in ms: inside 1 ms the error is zero.
    const struct {
        double off_ms;
        int sign;
    } cases[] = {{0.0, 0}, {0.9, 0}, {-0.9, 0}, {1.2, 1}, {-1.2, -1}, {40.0, 1}, {-40.0, -1}};
    for (const auto& k : cases) {
        Bridge br(drcsim::host_config(44100));
        const double f = (180.0 + k.off_ms) * 44.1;
        fill_to(&br.b, (uint64_t)std::ceil(f));
        // Moves the reader by a fraction of a frame to hit the offset exactly. For +0.9 ms, f is
        // 7,977.69, so 7,978 frames are buffered and the reader advances by 0.31.
        br.b.out_pos += std::ceil(f) - f;  // exactly f frames
        std::vector<int16_t> out(2 * 64);
        rab_pull(&br.b, out.data(), 64);
        // 64 frames last 1.45 ms, so this tolerance holds only if the fill is measured before the
        // pull consumes them.
        EXPECT_NEAR(br.stats().last_fill_ms, 180.0 + k.off_ms, 1e-6) << k.off_ms;
        if (k.sign == 0) {
            EXPECT_EQ(br.b.err_lp, 0.0) << k.off_ms;
            EXPECT_EQ(br.b.corr, 0.0) << k.off_ms;
        } else {
            EXPECT_EQ(br.b.err_lp > 0 ? 1 : -1, k.sign) << k.off_ms;
            EXPECT_EQ(br.b.corr > 0 ? 1 : -1, k.sign) << k.off_ms;
        }
    }
    // Inside the band an old error only decays through the low-pass.
    Bridge br(drcsim::host_config(44100));
    fill_to(&br.b, (uint64_t)(180.0 * 44.1));
    br.b.primed = 1;
    br.b.err_lp = 0.1;
    std::vector<int16_t> out(2 * 441);
    rab_pull(&br.b, out.data(), 441);  // 10 ms
    // The low-pass weight is dt / (75 ms + dt), here 10 / 85, so with zero error 0.1 falls to
    // about 0.0882.
    EXPECT_NEAR(br.b.err_lp, 0.1 * (1.0 - 10.0 / 85.0), 1e-12);
    EXPECT_GT(br.b.corr, 0.0);
}

TEST(AudioBridge, ControllerStepTimeIsClamped) {
    // A 1-frame pull counts as 0.1 ms; a 10,000-frame pull as 100 ms.
    const struct {
        int frames;
        double dt_ms;
    } cases[] = {{1, 0.1}, {4, 0.1}, {441, 10.0}, {10000, 100.0}};
    for (const auto& k : cases) {
        Bridge br(drcsim::host_config(44100));
        // This is below the priming level, so the pulls give silence, yet the controller must
        // already be adjusting.
        fill_to(&br.b, 4000);  // fill 90.37 ms: error -0.498
        std::vector<int16_t> out(2 * (size_t)k.frames);
        const double fill = rab_fill_ms(&br.b);
        rab_pull(&br.b, out.data(), k.frames);
        const double e = (fill - 180.0) / 180.0;
        EXPECT_NEAR(br.b.err_lp, e * k.dt_ms / (75.0 + k.dt_ms), 1e-12) << k.frames;
        // The slew limit: 0.75 percentage points per second.
        const double s = 0.0075 * k.dt_ms / 1000.0;
        // The three terms are negative, so max picks the one nearest zero. The slew limit wins in
        // all four cases: for the 10 ms pull it is -0.000075, against roughly -0.0012 from the
        // proportional term.
        EXPECT_NEAR(br.b.corr, std::max({0.02 * br.b.err_lp, -0.005, -s}), 1e-15) << k.frames;
    }
}

TEST(AudioBridge, IntegralTermAndLimits) {
    // A bridge held far above target for ten seconds of 10 ms pulls.
    const struct {
        double ki;
        bool moves;
    } cases[] = {{0.0, false}, {0.5, true}, {50.0, true}};
    for (const auto& k : cases) {
        rab_config c = drcsim::host_config(44100);
        c.ki_per_s = k.ki;
        Bridge br(c);
        fill_to(&br.b, 11000);  // 249 ms
        std::vector<int16_t> in(2 * 512, 100), out(2 * 441);
        double max_abs = 0;
        for (int i = 0; i < 1000; i++) {
            rab_pull(&br.b, out.data(), 441);
            // Rounding up keeps the fill from sinking: it creeps up by less than a frame per pull,
            // staying above target and below the ring's end. At the largest step, 1.005, this is
            // 444 frames, within the 512-frame buffer.
            rab_push(&br.b, in.data(), (int)std::ceil(br.b.cur_step * 441));  // hold the fill
            max_abs = std::max(max_abs, std::fabs(br.b.corr));
            ASSERT_LE(std::fabs(br.b.corr_i), 0.005);
        }
        if (k.moves) {
            EXPECT_GT(br.b.corr_i, 0.0) << k.ki;
        } else {
            EXPECT_EQ(br.b.corr_i, 0.0) << k.ki;
        }
        EXPECT_LE(max_abs, 0.005) << k.ki;
        // Both rates are 44,100 Hz, so the base step is 1 and the correction alone sets it; a
        // positive one reads faster to drain the surplus.
        EXPECT_DOUBLE_EQ(br.b.cur_step, 1.0 + br.b.corr);
        EXPECT_EQ(br.stats().last_correction, br.b.corr);
    }
}

TEST(AudioBridge, FullRingDropsOneOldFramePerNewFrame) {
    Bridge br(drcsim::host_config(48000));
    const int64_t cap = br.b.cap;
    fill_to(&br.b, (uint64_t)(cap - 1));
    EXPECT_DOUBLE_EQ((double)br.b.in_count - br.b.out_pos, (double)(cap - 1));
    EXPECT_EQ(br.stats().overflow_drops, 0u);
    std::vector<int16_t> in(2 * 100, -7);
    const double pos = br.b.out_pos;
    rab_push(&br.b, in.data(), 100);
    EXPECT_EQ(br.stats().overflow_drops, 100u);
    EXPECT_DOUBLE_EQ(br.b.out_pos, pos + 100);
    EXPECT_DOUBLE_EQ((double)br.b.in_count - br.b.out_pos, (double)(cap - 1));
    // The newest frames are the ones kept.
    const uint64_t last = (br.b.in_count - 1) % (uint64_t)cap;
    EXPECT_EQ(br.b.ring[2 * last], -7.0f / 32768.0f);
    // Dropped frames still count as pushed, while the empty and negative pushes below add nothing.
    EXPECT_EQ(br.stats().pushed_frames, (uint64_t)br.b.in_count);
    rab_push(&br.b, in.data(), 0);
    rab_push(&br.b, in.data(), -5);
    EXPECT_EQ(br.stats().pushed_frames, (uint64_t)br.b.in_count);
}

// Constant input is passed at unity gain once the fade has run: 3 ms of
// output to fade out when the input stops, 3 ms back once it returns.
TEST(AudioBridge, StarvationFadesOutAndBackWithinThreeMilliseconds) {
    const int fade_frames = 144;  // 3 ms at 48,000 Hz
    for (int ch : {2, 1}) {
        rab_config c = drcsim::host_config(48000);
        c.channels = ch;
        Bridge br(c);
        std::vector<int16_t> in((size_t)ch * 8000, 16384), out((size_t)ch * 1000);
        rab_push(&br.b, in.data(), 8000);  // 181 ms: primes at the first pull
        rab_pull(&br.b, out.data(), 1000);
        ASSERT_EQ(br.b.primed, 1);
        EXPECT_GT(out[0], 0);
        EXPECT_LT(out[0], 16384);
        for (int f = fade_frames; f < 1000; f++) ASSERT_EQ(out[(size_t)ch * f], 16384) << f;

        // One frame per pull until the input has run out and the fade is over.
        std::vector<int16_t> seen;
        int first_starved = -1;
        const uint64_t u0 = br.stats().underrun_events;
        for (int f = 0; f < 12000; f++) {
            int16_t o[2];
            rab_pull(&br.b, o, 1);
            seen.push_back(o[0]);
            const uint64_t u = br.stats().underrun_events - u0;
            if (u && first_starved < 0) first_starved = f;
            // Once starved, every frame counts.
            if (first_starved >= 0) {
                ASSERT_EQ(u, (uint64_t)(f - first_starved + 1)) << f;
            }
        }
        // About 7,066 source frames remain after the first pull; at 0.91875 per output frame they
        // last for some 7,700 pulls. The bound also keeps seen[f - 1] below within range.
        ASSERT_GT(first_starved, 7000) << ch;
        for (int f = first_starved; f < first_starved + 200; f++) {
            ASSERT_LE(seen[f], seen[f - 1]) << f;
            // The first starved frame is itself a fade step, so the 144th step is at first_starved
            // + 143.
            if (f >= first_starved + fade_frames - 1) {
                ASSERT_EQ(seen[f], 0) << f;
            }
        }
        EXPECT_GT(seen[first_starved + fade_frames / 2], 4000);

        // Input returns: back at full level within another 3 ms.
        rab_push(&br.b, in.data(), 4000);
        const uint64_t under = br.stats().underrun_events;
        std::vector<int16_t> back;
        for (int f = 0; f < 400; f++) {
            int16_t o[2];
            rab_pull(&br.b, o, 1);
            back.push_back(o[0]);
        }
        EXPECT_EQ(br.stats().underrun_events, under);
        EXPECT_GT(back[0], 0);
        for (int f = 1; f < fade_frames; f++) ASSERT_GE(back[f], back[f - 1]) << f;
        for (int f = fade_frames; f < 400; f++) ASSERT_EQ(back[f], 16384) << f;
    }
}

// Resampled tones: RMS through the pass band, strong attenuation above the
// output's band when downsampling (the cut-off follows the lower rate).
double rms_after(double host_rate, double hz, double seconds, double skip) {
    Bridge br(drcsim::host_config(host_rate));
    drcsim::Sine sine{hz, 16000.0};
    drcsim::Sim sim{&br.b, host_rate};
    sim.source = [&](int16_t* p, int n) { sine.fill(p, n); };
    double acc = 0;
    uint64_t n = 0;
    sim.run(seconds, [&](double t, const int16_t* out, int frames) {
        // Leaves out priming and the fade-in, which would lower the RMS. `skip` must be less than
        // `seconds`, or no frames are summed and the result is 0 / 0.
        if (t < skip) return;
        for (int i = 0; i < frames; i++) acc += (double)out[2 * i] * out[2 * i], n++;
    });
    return std::sqrt(acc / (double)n);
}

TEST(AudioBridge, CutOffFollowsTheLowerOutputRate) {
    const double in_rms = 16000.0 / std::sqrt(2.0);
    EXPECT_NEAR(rms_after(48000, 10000, 2.0, 0.5) / in_rms, 1.0, 0.02);
    EXPECT_NEAR(rms_after(32000, 10000, 2.0, 0.5) / in_rms, 1.0, 0.02);
    // 20 kHz folds to 12 kHz at a 32 kHz output unless the filter removes it.
    EXPECT_LT(rms_after(32000, 20000, 2.0, 0.5) / in_rms, 0.05);
}

// Dominant frequency from interpolated upward zero crossings.
double crossing_hz(const std::vector<int16_t>& mono, double rate) {
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = 1; i < mono.size(); i++) {
        if (mono[i - 1] < 0 && mono[i] >= 0) {
            // Linear interpolation between the two samples: -300 then 100 crosses three quarters
            // of the way. The divisor is positive because the samples have passed the sign test.
            const double t = (double)(i - 1) + (double)-mono[i - 1] / (double)(mono[i] - mono[i - 1]);
            if (first < 0) first = t;
            last = t;
            count++;
        }
    }
    // N crossings span N - 1 periods: 11 crossings over 480 samples at 48,000 Hz give 1,000 Hz.
    return count > 1 ? (double)(count - 1) * rate / (last - first) : 0.0;
}

TEST(AudioBridge, ToneAt44100InAndFortyEightKilohertzOut) {
    Bridge br(drcsim::host_config(48000));
    drcsim::Sine sine{1000.0, 20000.0};
    drcsim::Sim sim{&br.b, 48000.0};
    sim.source = [&](int16_t* p, int n) { sine.fill(p, n); };
    std::vector<int16_t> left;
    double acc = 0;
    uint64_t primed_at_pull = 0;
    sim.run(3.0, [&](double t, const int16_t* out, int frames) {
        if (!br.b.primed) return;
        // The simulator has already counted this pull, so the first is 1 and 0 can mean "not yet".
        // The final check for more than 1 therefore demands at least one silent pull first.
        if (!primed_at_pull) primed_at_pull = sim.pulls;
        if (t < 0.5) return;  // past the fade-in
        for (int i = 0; i < frames; i++) {
            left.push_back(out[2 * i]);
            acc += (double)out[2 * i] * out[2 * i];
            ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        }
    });
    // About 2.5 s at 48,000 Hz should give some 120,000 frames; this also protects the division
    // below.
    ASSERT_GT(left.size(), 100000u);
    const double rms = std::sqrt(acc / (double)left.size());
    EXPECT_NEAR(rms / (20000.0 / std::sqrt(2.0)), 1.0, 0.01);
    // A correction held at its 0.5 % limit would shift the tone by 5 Hz, so this tolerance also
    // bounds how far the controller bends the pitch.
    EXPECT_NEAR(crossing_hz(left, 48000.0), 1000.0, 2.0);
    EXPECT_EQ(br.stats().underrun_events, 0u);
    EXPECT_EQ(br.stats().overflow_drops, 0u);
    EXPECT_GT(primed_at_pull, 1u);
}

}  // namespace
