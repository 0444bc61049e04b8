// The float shadow's verifier and the audio trace taps with their WAV dumps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <vector>

#include "brevian/spu/audio_trace.h"
#include "scratch_dir.h"
#include "spu_fixture.h"

using namespace spufx;

namespace {

// Tests the shadow at two levels: window() feeds made-up signals straight into a ShadowVerifier,
// kWindow frames per call, while shadow_run() plays a voice through spu_render() to see which
// output frames the float mix reaches. The trace tests push PCM into the taps by hand or by
// rendering, then read back counters, events and the bytes of the dumped WAV files. The tracer,
// the SPU and the shadow setting are shared by the whole process, so tests that use them
// initialise them first.
constexpr int kWindow = 65536;

// One window of a slowly varying envelope; the float side is `scale` times
// the canonical side (or unrelated noise when scale < 0).
ShadowJudgement window(ShadowVerifier& v, float level, float scale, uint32_t seed = 1) {
    // Frames that bring no verdict return NONE and are skipped, so a final NONE means the whole
    // window went unjudged.
    ShadowJudgement last = SHADOW_JUDGE_NONE;
    for (int f = 0; f < kWindow; f++) {
        // The sine repeats every 8192 frames, so one window holds eight full swings between 0.2
        // and 1.0 times the level, which gives the correlation something to follow.
        const float env = level * (0.6f + 0.4f * std::sin(f * 2.0f * 3.14159265f / 8192.0f));
        const float x = env * ((f & 1) ? 1.0f : -1.0f);
        float y = x * scale;
        if (scale < 0) {
            // The seed is passed by value, so calls with the same seed repeat the same noise. It
            // stays within 0.4 times the level and ignores env.
            seed = seed * 1664525u + 1013904223u;
            y = level * 0.8f * ((float)(seed >> 8) / 16777216.0f - 0.5f);
        }
        const ShadowJudgement j = shadow_verifier_judge(&v, x, x, y, y);
        if (j != SHADOW_JUDGE_NONE) last = j;
    }
    return last;
}

// A float side at half level needs a gain of 1 / 0.5 = 2. The check after two windows pins down
// that calibration waits for the third.
TEST(SpuShadow, HalfLevelCalibratesGainTwoAfterThreeWindows) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    window(v, 0.3f, 0.5f);
    window(v, 0.3f, 0.5f);
    EXPECT_FALSE(v.calibrated);
    window(v, 0.3f, 0.5f);
    EXPECT_TRUE(v.calibrated);
    EXPECT_NEAR(v.gain, 2.0f, 0.01f);
    EXPECT_GE(v.last_r, 0.7f);
    EXPECT_NEAR(v.last_ratio, 0.5f, 0.01f);
}

// The first proof takes one passing window. Three failing windows then revoke it, and each
// revocation doubles the passes needed for the next proof, capped at 16.
TEST(SpuShadow, ReprovingNeedsTwiceAsManyWindowsUpToSixteen) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    EXPECT_EQ(window(v, 0.3f, 1.0f), SHADOW_JUDGE_PASS);
    EXPECT_TRUE(v.proven);
    const uint32_t needs[] = {2, 4, 8, 16, 16};
    for (int rev = 0; rev < 5; rev++) {
        for (int k = 0; k < 3; k++) EXPECT_EQ(window(v, 0.3f, 0.1f), SHADOW_JUDGE_FAIL);
        EXPECT_FALSE(v.proven);
        EXPECT_EQ(v.pauses, (uint64_t)rev + 1);
        EXPECT_EQ(v.prove_need, needs[rev]);
        EXPECT_NE(std::string(v.reverted).find("level ratio 0.10"), std::string::npos);
        // Feeds one pass fewer than needed, so the checks on either side of the next window catch
        // a count that is off by one.
        for (uint32_t k = 1; k < needs[rev]; k++) window(v, 0.3f, 1.0f);
        EXPECT_FALSE(v.proven) << rev;
        window(v, 0.3f, 1.0f);
        EXPECT_TRUE(v.proven) << rev;
    }
    // A passing window takes a strike back: fail, pass, fail, fail stays proven.
    window(v, 0.3f, 0.1f);
    window(v, 0.3f, 1.0f);
    window(v, 0.3f, 0.1f);
    window(v, 0.3f, 0.1f);
    // The strikes went 1, 0, 1, 2, one short of the three that revoke the proof.
    EXPECT_TRUE(v.proven);
}

TEST(SpuShadow, SilentWindowsNeverChangeTheVerdict) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    window(v, 0.3f, 1.0f);
    window(v, 0.3f, 0.1f);
    // Two strikes are left standing on purpose: if silence added one the proof would be lost, and
    // if it cleared them the strike count would differ.
    window(v, 0.3f, 0.1f);
    ASSERT_TRUE(v.proven);
    const ShadowVerifier before = v;
    for (int k = 0; k < 3; k++) EXPECT_EQ(window(v, 0.001f, -1.0f), SHADOW_JUDGE_NONE);
    EXPECT_EQ(v.proven, before.proven);
    EXPECT_EQ(v.check.strikes, before.check.strikes);
    EXPECT_EQ(v.last_r, before.last_r);
    // Uncorrelated but level-matched windows fail on correlation.
    EXPECT_EQ(window(v, 0.3f, -1.0f), SHADOW_JUDGE_FAIL);
}

// A flat level has no variance to correlate, so this case needs a defined result instead of a
// division by zero.
TEST(SpuShadow, ConstantLevelCountsAsFullCorrelation) {
    ShadowVerifier v;
    shadow_verifier_init(&v);
    for (int w2 = 0; w2 < 2; w2++)
        for (int f = 0; f < kWindow; f++) shadow_verifier_judge(&v, 0.25f, 0.25f, 0.0f, 0.25f);
    EXPECT_FLOAT_EQ(v.last_r, 1.0f);
}

TEST(AudioTrace, FullDumpAfterFiveMillionFrames) {
    audio_trace_init();
    ScratchDir dir;
    audio_trace_set_dump_dir(dir.path.c_str());
    std::vector<int16_t> buf(2 * 100000);
    for (uint64_t f = 0; f < 5000000; f += 100000) {
        for (int i = 0; i < 100000; i++) {
            // Each frame carries its own number, the low 15 bits on the left and the rest on the
            // right, so a dumped sample tells which frame it came from.
            buf[2 * i] = (int16_t)((f + i) & 0x7FFF);
            buf[2 * i + 1] = (int16_t)((f + i) >> 15);
        }
        audio_trace_pcm(AUDIO_TAP_HOST, buf.data(), 100000);
    }
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_HOST), 5000000u);
    // Start -1 with count 0 dumps all that the tap still holds: the newest 4,194,304 of the
    // 5,000,000 frames.
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, "all.wav", -1, 0), 4194304);
    std::ifstream f(dir / "all.wav", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_EQ(b.size(), 44u + 4194304u * 4u);
    // WAV fields are little-endian. The top byte is widened before the shift because as an int it
    // could run into the sign bit.
    auto u32 = [&](size_t o) { return (uint32_t)(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | (uint32_t)b[o + 3] << 24); };
    auto s16 = [&](size_t o) { return (int16_t)(b[o] | b[o + 1] << 8); };
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    EXPECT_EQ(u32(4), 4194304u * 4 + 36);
    EXPECT_EQ(std::string(b.begin() + 8, b.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32(24), 44100u);
    EXPECT_EQ(u32(28), 44100u * 4);
    EXPECT_EQ(u32(40), 4194304u * 4);
    // The oldest frame kept is 5,000,000 - 4,194,304 = 805,696, stored as left 19,264 and right
    // 24.
    const uint32_t first = 805696;
    EXPECT_EQ(s16(44), (int16_t)(first & 0x7FFF));
    EXPECT_EQ(s16(46), (int16_t)(first >> 15));
    const size_t last = 44 + (4194304u - 1) * 4;
    EXPECT_EQ(s16(last), (int16_t)(4999999 & 0x7FFF));
    // count and start.
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, "ten.wav", 4999990, 10), 10);
    struct stat st;
    ASSERT_EQ(stat((dir / "ten.wav").c_str(), &st), 0);
    // A 44-byte header plus 10 frames of 4 bytes.
    EXPECT_EQ(st.st_size, 84);
    // Frame 5,000,000 is one past the last recorded, so the dump fails and must leave no file
    // behind.
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, "late.wav", 5000000, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_HOST, "later.wav", 9000000, 0), -1);
    EXPECT_NE(stat((dir / "late.wav").c_str(), &st), 0);
    EXPECT_NE(stat((dir / "later.wav").c_str(), &st), 0);
    audio_trace_set_dump_dir(nullptr);
}

TEST(AudioTrace, DumpNamesMustBeBareWavNames) {
    audio_trace_init();
    ScratchDir dir;
    const std::string sub = dir / "diag";
    audio_trace_set_dump_dir(sub.c_str());
    const int16_t one[2] = {1, 1};
    // With a frame recorded on this tap, the refusals in the loop come from the name and not from
    // an empty tap.
    audio_trace_pcm(AUDIO_TAP_SPU_OUT, one, 1);
    for (const char* bad : {"", "a/b.wav", "../x.wav", "..wav", "x.txt", ".wav", "x.wav/", "a\\b.wav"})
        EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, bad, -1, 0), -1) << bad;
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, nullptr, -1, 0), -1);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_CD_IN, "never.wav", -1, 0), -1);  // nothing recorded
    EXPECT_EQ(audio_trace_dump_wav(4, "x.wav", -1, 0), -1);
    // The refused dumps must not even have created the diag folder.
    EXPECT_EQ(dir.names().size(), 0u);
    EXPECT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "ok.wav", -1, 0), 1);  // folder made on demand
    struct stat st;
    EXPECT_EQ(stat((sub + "/ok.wav").c_str(), &st), 0);
    audio_trace_set_dump_dir(nullptr);
}

TEST(AudioTrace, MagnitudesCountersAndEvents) {
    audio_trace_init();
    // Four stereo frames: the first peaks at 32768, which does not fit int16_t, the second is
    // silent, the third reaches 256 and the fourth 257. Three are nonzero, but only the first and
    // last count as audible, so 256 is still below the limit.
    const int16_t f[] = {-32768, 0, 0, 0, 256, -256, 0, 257};
    audio_trace_pcm(AUDIO_TAP_CD_IN, f, 4);
    // Neither a null buffer nor a zero count may add frames; the total stays at 4.
    audio_trace_pcm(AUDIO_TAP_CD_IN, nullptr, 4);
    audio_trace_pcm(AUDIO_TAP_CD_IN, f, 0);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.tap_frames[1], 4u);
    EXPECT_EQ(s.tap_nonzero[1], 3u);
    EXPECT_EQ(s.tap_audible[1], 2u);
    EXPECT_EQ(s.tap_peak[1], 32768);
    audio_trace_note_frame(77);
    audio_trace_event(AUDIO_EV_RENDER, 735, 900);
    audio_trace_event(AUDIO_EV_RENDER, 735, 300);
    audio_trace_event(AUDIO_EV_UNDERRUN, 5, 0);
    audio_trace_get_stats(&s);
    EXPECT_EQ(s.pump_calls, 2u);
    EXPECT_EQ(s.queue_hiwater, 900u);
    // The underrun's second value of 0 leaves the low mark alone, since only render events move
    // the queue marks.
    EXPECT_EQ(s.queue_lowater, 300u);
    EXPECT_EQ(s.underruns, 1u);
    AudioTraceEvent ev[8];
    ASSERT_EQ(audio_trace_events_get(ev, 8), 3u);
    EXPECT_EQ(ev[0].kind, AUDIO_EV_RENDER);
    EXPECT_EQ(ev[2].seq, 2u);
    EXPECT_EQ(ev[2].frame, 77u);
    EXPECT_EQ(ev[1].b, 300u);
    // With room for two, the newest two events are returned, oldest first.
    EXPECT_EQ(audio_trace_events_get(ev, 2), 2u);
    EXPECT_EQ(ev[1].kind, AUDIO_EV_UNDERRUN);
    audio_trace_set_tap_rate(2, 48000);
    // A rate of 0 is ignored, so 48000 stays.
    audio_trace_set_tap_rate(2, 0);
    EXPECT_EQ(audio_trace_tap_rate(2), 48000u);
    EXPECT_EQ(audio_trace_tap_rate(9), 44100u);
    audio_trace_set_tap_rate(2, 44100);
}

TEST(AudioTrace, OneSecondOfAVoiceDumpsAsA176444ByteWav) {
    audio_trace_init();
    spu_init();
    ScratchDir dir;
    audio_trace_set_dump_dir(dir.path.c_str());
    // The flags make the block loop onto itself, so the voice keeps sounding for the whole second.
    put_block_fill(0x1000, 0x00, 0x07, 0x7F);
    setup_voice(0, 0x1000, 0x1000, 0x00FF, 0x0000);
    enable();
    key_on_voice(0);
    render(44100);
    ASSERT_EQ(audio_trace_dump_wav(AUDIO_TAP_SPU_OUT, "voice.wav", -1, 0), 44100);
    struct stat st;
    ASSERT_EQ(stat((dir / "voice.wav").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 176444);
    AudioTraceStats s;
    audio_trace_get_stats(&s);
    EXPECT_GT(s.tap_audible[AUDIO_TAP_SPU_OUT], 40000u);
    audio_trace_set_dump_dir(nullptr);
}

// The same voice rendered with the shadow on and off: once proven, the
// float mix replaces the first 2048 frames of a call and no others.
std::vector<int16_t> shadow_run(int on, SpuShadowInfo& info) {
    // Both runs start from a fresh SPU and play the same block at the same pitch, so any
    // difference in the output comes from the shadow.
    spu_shadow_set_enabled(on);
    spu_init();
    uint8_t d[14];
    // The bytes step by 0x17 and wrap past 255 (the last is 352 - 256 = 0x60), giving a varied
    // waveform.
    for (int i = 0; i < 14; i++) d[i] = (uint8_t)(0x17 * i + 0x35);
    put_block(0x1000, 0x04, 0x07, d);
    setup_voice(0, 0x1000, 0x0C00, 0x00FF, 0x0000);
    enable();
    key_on_voice(0);
    std::vector<int16_t> out(2 * 3000);
    // Three windows calibrate the gain (the cubic keeps more of this
    // bright signal than the Gaussian), the fourth proves the mix.
    for (int k = 0; k < 170; k++) spu_render(out.data(), 2048);
    // The 170 calls made 348,160 frames, a little over five windows and so past the four needed.
    // This call overwrites the buffer from its start.
    spu_render(out.data(), 3000);
    spu_shadow_get_info(&info);
    return out;
}

TEST(SpuShadowMix, ProvenShadowReplacesOnlyTheTappedFrames) {
    if (std::getenv("PSX_AUDIO_SHADOW")) GTEST_SKIP() << "PSX_AUDIO_SHADOW decides instead of the host setting";
    SpuShadowInfo on_info, off_info;
    const auto on = shadow_run(1, on_info);
    // Has to be read before the second run renders again.
    EXPECT_EQ(spu_shadow_tap_count(), 2048);
    const auto off = shadow_run(0, off_info);
    spu_shadow_set_enabled(0);
    EXPECT_EQ(on_info.enabled, 1);
    EXPECT_EQ(on_info.proven, 1);
    EXPECT_GT(on_info.last_r, 0.9f);
    EXPECT_NEAR(on_info.last_ratio, 1.0f, 0.1f);
    EXPECT_EQ(off_info.enabled, 0);
    EXPECT_NE(std::vector<int16_t>(on.begin(), on.begin() + 4096), std::vector<int16_t>(off.begin(), off.begin() + 4096));
    // Each frame is two samples, so index 4096 is frame 2048. The remaining 952 frames match
    // exactly, which also shows that the shadow leaves the SPU's own state alone.
    EXPECT_EQ(std::vector<int16_t>(on.begin() + 4096, on.end()), std::vector<int16_t>(off.begin() + 4096, off.end()));
}

}  // namespace
