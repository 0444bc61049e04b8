// Audio output over SDL's dummy driver (in a private runtime folder): the
// pump's cycle arithmetic, volume, mute, fast-forward sink, the diagnostic
// silence switch, state-load re-basing, legacy queue mode and the silent
// failure paths. A pattern source stands in for the SPU.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "brevian/spu/audio_trace.h"
#include "host.h"
#include "brevian/host/psx_audio_out.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/host/psx_host.h"
#include "brevian/core/psx_interrupts.h"
#include "scratch_dir.h"
#include "brevian/spu/spu.h"
#include "brevian/osd/psx_osd.h"

namespace {

// Frame n of the source is s_pattern[n % size] on the left, its negation on
// the right.
std::vector<int16_t> s_pattern = {1000};
uint64_t s_rendered, s_render_calls;
void pattern_source(int16_t* out, int frames) {
    for (int i = 0; i < frames; i++, s_rendered++) {
        const int16_t v = s_pattern[s_rendered % s_pattern.size()];
        out[2 * i] = v;
        out[2 * i + 1] = (int16_t)(v == -32768 ? 32767 : -v);
    }
    s_render_calls++;
}
int s_netplay;
int netplay_query() { return s_netplay; }

constexpr uint64_t kBlank = 564480;  // cycles per vertical blank

class AudioOut : public ::testing::Test {
protected:
    static ScratchDir* s_runtime;
    static void SetUpTestSuite() {
        s_runtime = new ScratchDir;
        setenv("XDG_RUNTIME_DIR", s_runtime->path.c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete s_runtime;
        s_runtime = nullptr;
    }

    void SetUp() override {
        setenv("SDL_AUDIO_DRIVER", "dummy", 1);
        unsetenv("BREVIAN_AUDIO_LEGACY");
        unsetenv("BREVIAN_AUDIO_DIAGNOSTIC_SILENT");
        s_pattern = {1000};
        s_rendered = s_render_calls = 0;
        s_netplay = 0;
        host_volume_set(100);
        g_headless = false;
        g_audio_freq = 48000;
        g_audio_buffer_ms = 180;
        psx_cycle_count = 5000000;
    }
    void TearDown() override {
        stop();
        psx_set_midframe_audio_pump(nullptr);
        sdl_audio_set_render_for_tests(nullptr);
        sdl_audio_set_netplay_query_for_tests(nullptr);
    }

    // The real start-up sequence, with switches read afresh.
    void start() {
        psx_env_reset_cache_for_tests();
        sdl_audio_reset_for_tests();
        sdl_audio_set_render_for_tests(pattern_source);
        sdl_audio_set_netplay_query_for_tests(netplay_query);
        sdl_audio_startup();
    }
    // What the host's shutdown does, then SDL's audio goes too.
    static void stop() {
        sdl_audio_shutdown();
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    static uint64_t pushed() {
        psx_sdl_audio_lock(sdl_audio_device);
        const uint64_t n = s_drc.stats.pushed_frames;
        psx_sdl_audio_unlock(sdl_audio_device);
        return n;
    }
    // Left samples of the pushed frames from absolute index `from` on.
    static std::vector<int> pushed_left(uint64_t from, uint64_t count) {
        std::vector<int> out;
        psx_sdl_audio_lock(sdl_audio_device);
        for (uint64_t k = from; k < from + count; k++)
            out.push_back((int)(s_drc.ring[2 * (k % (uint64_t)s_drc.cap)] * 32768.0f));
        psx_sdl_audio_unlock(sdl_audio_device);
        return out;
    }
    static std::vector<int> pushed_right(uint64_t from, uint64_t count) {
        std::vector<int> out;
        psx_sdl_audio_lock(sdl_audio_device);
        for (uint64_t k = from; k < from + count; k++)
            out.push_back((int)(s_drc.ring[2 * (k % (uint64_t)s_drc.cap) + 1] * 32768.0f));
        psx_sdl_audio_unlock(sdl_audio_device);
        return out;
    }
    static AudioTraceEvent last_event() {
        static std::vector<AudioTraceEvent> ev(AUDIO_EVENT_CAP);
        const uint32_t n = audio_trace_events_get(ev.data(), AUDIO_EVENT_CAP);
        return n ? ev[n - 1] : AudioTraceEvent{};
    }
    static int count_events(uint16_t kind) {
        static std::vector<AudioTraceEvent> ev(AUDIO_EVENT_CAP);
        const uint32_t n = audio_trace_events_get(ev.data(), AUDIO_EVENT_CAP);
        int k = 0;
        for (uint32_t i = 0; i < n; i++) k += ev[i].kind == kind;
        return k;
    }
    static void blank(uint64_t cycles = kBlank) { psx_cycle_count += cycles; }
};
ScratchDir* AudioOut::s_runtime;

TEST_F(AudioOut, StartUpOpensTheDeviceAndTheBridge) {
    start();
    ASSERT_NE(sdl_audio_device, 0u);
    EXPECT_TRUE(s_drc_ready);
    EXPECT_EQ(g_audio_host_rate, 48000);
    EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 48000u);
    EXPECT_EQ(s_drc.cfg.host_rate, 48000.0);
    EXPECT_EQ(s_drc.cfg.source_rate, 44100.0);
    EXPECT_EQ(s_drc.cfg.target_ms, 180.0);
    EXPECT_EQ(s_render_calls, 0u);  // the start-up pump only records the clock
    double fill = -1, target = 0, corr = 1;
    uint64_t under = 9, drops = 9;
    int legacy = 9, rate = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 1);
    EXPECT_EQ(target, 180.0);
    EXPECT_EQ(legacy, 0);
    EXPECT_EQ(rate, 48000);
    EXPECT_EQ(drops, 0u);
    EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
    sdl_audio_shutdown();
    EXPECT_EQ(sdl_audio_device, 0u);
    EXPECT_FALSE(s_drc_ready);
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, &under, &drops, &corr, &legacy, &rate), 0);
    sdl_audio_shutdown();  // twice is harmless
}

TEST_F(AudioOut, OneFramePer768CyclesWithTheRemainderCarried) {
    struct Step {
        uint64_t cycles;
        uint64_t frames;
    };
    // In order, on one clock.
    const Step steps[] = {
        {kBlank, 735},        // one vertical blank
        {767, 0},             // carried
        {1, 1},               // 767 + 1
        {768 * 10 + 100, 10}, // 100 carried
        {668, 1},             // 100 + 668
        {3000 * 768 + 500, 2048},  // a stall: the excess and the carry are forgotten
        {300, 0},             // 300 alone is not a frame
        {468, 1},
    };
    start();
    uint64_t total = 0;
    for (const Step& s : steps) {
        const uint64_t before = s_rendered;
        blank(s.cycles);
        sdl_audio_pump(false);
        EXPECT_EQ(s_rendered - before, s.frames) << s.cycles;
        total += s.frames;
        if (s.frames) {
            const AudioTraceEvent e = last_event();
            EXPECT_EQ(e.kind, AUDIO_EV_RENDER);
            EXPECT_EQ(e.a, s.frames);
        }
    }
    EXPECT_EQ(pushed(), total);
}

TEST_F(AudioOut, TheFirstPumpOfASessionOnlyRecordsTheClock) {
    // Even at cycle 0, which is a real position.
    psx_cycle_count = 0;
    start();
    EXPECT_EQ(s_rendered, 0u);
    blank();
    sdl_audio_pump_midframe();
    EXPECT_EQ(s_rendered, 735u);
    // A second session after the clock was reset: nothing from the old one
    // is rendered, under netplay (no stall limit) too.
    s_netplay = 1;
    stop();
    psx_cycle_count = 1000;
    sdl_audio_startup();
    EXPECT_EQ(s_rendered, 735u);
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1470u);
    // A clock found behind the last pump re-bases too.
    psx_cycle_count -= kBlank / 2;
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1470u);
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 2205u);
}

TEST_F(AudioOut, VolumeScalesTowardZero) {
    const struct {
        int volume;
        std::vector<int> left;
    } cases[] = {
        {100, {-3, 3, 32767, -32768, 1}},
        {50, {-1, 1, 16383, -16384, 0}},
        {99, {-2, 2, 32439, -32440, 0}},
        {0, {0, 0, 0, 0, 0}},
    };
    for (const auto& k : cases) {
        start();
        s_pattern = {-3, 3, 32767, -32768, 1};
        s_rendered = 0;
        host_volume_set(k.volume);
        const uint64_t from = pushed();
        blank(5 * 768);
        sdl_audio_pump(false);
        ASSERT_EQ(pushed() - from, 5u);
        EXPECT_EQ(pushed_left(from, 5), k.left) << k.volume;
        stop();
    }
}

TEST_F(AudioOut, HardMuteTailHangoverAndFadeIn) {
    start();
    s_pattern = {20000};
    blank();
    sdl_audio_update(0, 0);
    ASSERT_EQ(pushed(), 735u);

    // The first muted frame renders one 40 ms tail fading to nothing.
    blank();
    sdl_audio_update(1, 0);
    EXPECT_EQ(s_rendered, 735u + 1764u);
    ASSERT_EQ(pushed(), 735u + 1764u);
    const std::vector<int> tail = pushed_left(735, 1764);
    EXPECT_EQ(tail[0], 20000);
    for (size_t i = 1; i < tail.size(); i++) ASSERT_LE(tail[i], tail[i - 1]) << i;
    EXPECT_NEAR(tail[882], 10000, 20);
    EXPECT_LE(tail[1763], 12);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_MUTED);
    EXPECT_EQ(last_event().kind, AUDIO_EV_MUTE);

    // Further muted frames and the mid-frame pump render nothing.
    for (int f = 0; f < 5; f++) {
        blank();
        sdl_audio_pump_midframe();
        sdl_audio_update(1, 0);
    }
    // Eight silent host frames after the mute ends...
    for (int f = 0; f < 8; f++) {
        blank();
        sdl_audio_pump_midframe();
        sdl_audio_update(0, 0);
        EXPECT_EQ(s_audio_gate, AUDIO_GATE_MUTED) << f;
    }
    EXPECT_EQ(s_rendered, 735u + 1764u);
    EXPECT_EQ(pushed(), 735u + 1764u);
    // ...and the ninth plays again, fading in over 1,764 frames (the muted
    // stretch is longer than one pump may render).
    blank();
    sdl_audio_update(0, 0);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_NORMAL);
    EXPECT_EQ(count_events(AUDIO_EV_UNMUTE), 1);
    ASSERT_EQ(pushed(), 735u + 1764u + 2048u);
    const std::vector<int> in = pushed_left(735 + 1764, 2048);
    EXPECT_EQ(in[0], 0);
    for (size_t i = 1; i < 1764; i++) ASSERT_GE(in[i], in[i - 1]) << i;
    EXPECT_NEAR(in[882], 10000, 20);
    for (size_t i = 1764; i < 2048; i++) ASSERT_EQ(in[i], 20000) << i;
    EXPECT_EQ(sdl_audio_fadein_left, 0);
}

TEST_F(AudioOut, FastForwardSinkRendersAndDiscards) {
    start();
    blank();
    sdl_audio_update(0, 1);
    EXPECT_EQ(s_audio_gate, AUDIO_GATE_SINK);
    EXPECT_EQ(g_turbo_audio_sink_active, 1);
    blank(1000 * 768);
    sdl_audio_pump_midframe();
    EXPECT_EQ(s_rendered, 1735u);
    EXPECT_EQ(g_turbo_audio_sink_frames, 1735u);
    EXPECT_EQ(pushed(), 0u);
    EXPECT_EQ(count_events(AUDIO_EV_SINK_DROP), 2);
    // When it ends, the sound fades back in.
    blank();
    sdl_audio_update(0, 0);
    EXPECT_EQ(g_turbo_audio_sink_active, 0);
    EXPECT_EQ(pushed(), 735u);
    EXPECT_EQ(pushed_left(0, 1)[0], 0);
    EXPECT_EQ(sdl_audio_fadein_left, 1764 - 735);
    EXPECT_EQ(g_turbo_audio_sink_frames, 1735u);
}

TEST_F(AudioOut, DiagnosticSilenceKeepsTheBridgeRunning) {
    const struct {
        const char* value;
        bool silent;
    } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const auto& k : cases) {
        setenv("BREVIAN_AUDIO_DIAGNOSTIC_SILENT", k.value, 1);
        start();
        s_pattern = {12000};
        for (int f = 0; f < 14; f++) {  // 233 ms: past the priming level
            blank();
            sdl_audio_update(0, 0);
        }
        std::vector<uint8_t> buf(4096, 0xEE);
        psx_sdl_audio_lock(sdl_audio_device);
        const uint64_t pulled = s_drc.stats.pulled_frames;
        sdl_drc_callback(nullptr, buf.data(), (int)buf.size());
        sdl_drc_callback(nullptr, buf.data(), (int)buf.size());
        const uint64_t pulled_after = s_drc.stats.pulled_frames;
        psx_sdl_audio_unlock(sdl_audio_device);
        EXPECT_EQ(pulled_after - pulled, 2048u) << k.value;
        size_t nonzero = 0;
        for (uint8_t b : buf) nonzero += b != 0;
        if (k.silent) {
            EXPECT_EQ(nonzero, 0u) << k.value;
        } else {
            EXPECT_GT(nonzero, 2000u) << k.value;
        }
        // The host tap records what the bridge produced either way.
        AudioTraceStats st;
        audio_trace_get_stats(&st);
        EXPECT_GT(st.tap_audible[AUDIO_TAP_HOST], 0u) << k.value;
        stop();
    }
}

TEST_F(AudioOut, BridgeUnderrunsAreReportedOnceAndRebasedAfterUnmute) {
    start();
    for (int f = 0; f < 12; f++) {
        blank();
        sdl_audio_update(0, 0);
    }
    // Drain the bridge by hand until it starves.
    std::vector<uint8_t> buf(16384);
    psx_sdl_audio_lock(sdl_audio_device);
    for (int k = 0; k < 6; k++) sdl_drc_callback(nullptr, buf.data(), (int)buf.size());
    const uint64_t starved = s_drc.stats.underrun_events;
    psx_sdl_audio_unlock(sdl_audio_device);
    ASSERT_GT(starved, 0u);
    blank();
    sdl_audio_pump(false);
    AudioTraceEvent underrun{};
    {
        std::vector<AudioTraceEvent> ev(64);
        const uint32_t n = audio_trace_events_get(ev.data(), 64);
        for (uint32_t i = 0; i < n; i++)
            if (ev[i].kind == AUDIO_EV_UNDERRUN) underrun = ev[i];
    }
    EXPECT_EQ(underrun.kind, AUDIO_EV_UNDERRUN);
    EXPECT_EQ(underrun.b, 1u);
    EXPECT_GE(underrun.a, (uint32_t)starved);
    const int events = count_events(AUDIO_EV_UNDERRUN);
    // After an unmute the count is re-based silently.
    psx_sdl_audio_lock(sdl_audio_device);
    sdl_drc_callback(nullptr, buf.data(), (int)buf.size());
    sdl_drc_callback(nullptr, buf.data(), (int)buf.size());
    psx_sdl_audio_unlock(sdl_audio_device);
    g_audio_unmute_resync = 1;
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(g_audio_unmute_resync, 0);
    EXPECT_EQ(count_events(AUDIO_EV_UNDERRUN), events);
}

TEST_F(AudioOut, StateLoadRebasesWithoutRendering) {
    start();
    blank();
    sdl_audio_pump(false);
    ASSERT_EQ(s_rendered, 735u);
    // A load jumped the clock (either way): the next pump only re-bases.
    psx_cycle_count += 100 * kBlank;
    g_audio_cycle_resync = true;
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 735u);
    EXPECT_FALSE(g_audio_cycle_resync);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1470u);
}

// A load that carried the pump's position (cycles not yet rendered) keeps
// it through the resync: the frames owed since the snapshot's last render,
// and those of the guest time since the load, come out at the next pump.
TEST_F(AudioOut, StateLoadWithThePumpPositionRendersWhatWasOwed) {
    start();
    blank();
    sdl_audio_pump(false);
    ASSERT_EQ(s_rendered, 735u);
    psx_cycle_count += 1000;  // the snapshot: one frame and 232 cycles owed
    std::vector<uint8_t> st(spu_audio_state_bytes());
    spu_audio_state_write(st.data());
    blank();  // the run went on, then the load turned the clock back
    sdl_audio_pump(false);
    ASSERT_EQ(s_rendered, 1471u);
    psx_cycle_count -= kBlank;
    ASSERT_EQ(spu_audio_state_read(st.data(), (uint32_t)st.size()), 1);
    spu_audio_state_after_load(1);
    g_audio_cycle_resync = true;
    psx_cycle_count += 600;
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1471u + 2u);  // (1000 + 600) / 768
    EXPECT_FALSE(g_audio_cycle_resync);
    EXPECT_EQ(g_audio_unmute_resync, 1);
    // The remainder (64 cycles) carried on.
    psx_cycle_count += 704;
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1474u);
    // A later load without it re-bases as before.
    psx_cycle_count += 5000;
    g_audio_cycle_resync = true;
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 1474u);
}

TEST_F(AudioOut, NetplayDeliversEveryChunkOfALongPump) {
    start();
    s_netplay = 1;
    s_pattern.clear();
    for (int i = 0; i < 5000; i++) s_pattern.push_back((int16_t)(i - 2500));
    blank(3000 * 768);
    sdl_audio_pump(false);
    EXPECT_EQ(s_rendered, 3000u);
    EXPECT_EQ(s_render_calls, 2u);
    ASSERT_EQ(pushed(), 3000u);
    const std::vector<int> got = pushed_left(0, 3000);
    for (int i = 0; i < 3000; i++) ASSERT_EQ(got[i], i - 2500) << i;
    const std::vector<int> right = pushed_right(0, 3);
    EXPECT_EQ(right, (std::vector<int>{2500, 2499, 2498}));
}

TEST_F(AudioOut, LegacyModeQueuesAtTheSpuRate) {
    setenv("BREVIAN_AUDIO_LEGACY", "1", 1);
    start();
    ASSERT_NE(sdl_audio_device, 0u);
    EXPECT_FALSE(s_drc_ready);
    // 48,000 Hz configured: the stream still takes 44,100 Hz frames.
    EXPECT_EQ(g_audio_host_rate, 44100);
    EXPECT_EQ(audio_trace_tap_rate(AUDIO_TAP_HOST), 44100u);
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 735u);
    // Quick pumps pile up past 200 ms; then delivery is skipped.
    for (int f = 0; f < 20; f++) {
        blank();
        sdl_audio_pump(false);
    }
    EXPECT_GT(count_events(AUDIO_EV_PUMP_SKIP), 0);
    EXPECT_LT(audio_trace_tap_total(AUDIO_TAP_HOST), 21u * 735u);
    EXPECT_GT(psx_sdl_audio_queued_size(sdl_audio_device), SDL_AUDIO_LEGACY_QUEUE_MAX - 4 * 735);
    double fill = 0, target = 1;
    int legacy = 0;
    EXPECT_EQ(psx_audio_out_stats(&fill, &target, nullptr, nullptr, nullptr, &legacy, nullptr), 1);
    EXPECT_EQ(legacy, 1);
    EXPECT_EQ(target, 0.0);
    EXPECT_GT(fill, 150.0);
    // An empty queue after audio was queued is an underrun.
    psx_sdl_audio_clear(sdl_audio_device);
    blank();
    sdl_audio_pump(false);
    EXPECT_EQ(g_legacy_underruns, 1u);
    uint64_t under = 0;
    psx_audio_out_stats(nullptr, nullptr, &under, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(under, 1u);
}

TEST_F(AudioOut, WithoutADeviceTheSpuStillAdvances) {
    const struct {
        const char* what;
        bool headless;
        const char* driver;
    } cases[] = {{"headless", true, "dummy"}, {"no such driver", false, "no-such-driver"}};
    for (const auto& k : cases) {
        g_headless = k.headless;
        // SDL reads its environment once; a hint takes the place of the variable.
        SDL_SetHintWithPriority(SDL_HINT_AUDIO_DRIVER, k.driver, SDL_HINT_OVERRIDE);
        s_rendered = 0;
        start();
        EXPECT_EQ(sdl_audio_device, 0u) << k.what;
        EXPECT_FALSE(s_drc_ready) << k.what;
        if (k.headless) {
            EXPECT_FALSE(SDL_WasInit(SDL_INIT_AUDIO)) << k.what;
        }
        blank();
        sdl_audio_update(0, 0);
        EXPECT_EQ(s_rendered, 735u) << k.what;
        EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 0u) << k.what;
        EXPECT_EQ(psx_audio_out_stats(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0) << k.what;
        stop();
    }
    SDL_ResetHint(SDL_HINT_AUDIO_DRIVER);
}

}  // namespace
