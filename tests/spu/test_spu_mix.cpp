// The SPU's voice engine and mix: interpolation table, pitch, ADPCM decode,
// envelopes, the CD ring, the disabled state, reverb containment and the
// tail fade.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "brevian/spu/audio_trace.h"
#include "spu_fixture.h"

using namespace spufx;

namespace {

// The included file supplies the initializers, which gives the test its own copy of the table.
const int16_t kTable[512] = {
#include "spu_gauss_table.inc"
};

// Resets the SPU before each test. Tests that loop over cases call spu_init again, because this
// runs once per test and not per case.
class Spu : public ::testing::Test {
  protected:
    void SetUp() override { spu_init(); }
};

TEST(SpuGauss, CompiledTableMatchesTheDataFileAndItsShape) {
    std::ifstream f(SPU_GAUSS_FILE);
    ASSERT_TRUE(f) << SPU_GAUSS_FILE;
    std::string line;
    int i = 0;
    while (std::getline(f, line)) {
        // Skipped lines do not advance i, so it counts values only. The check after the loop then
        // catches a file that is too short.
        if (line.empty() || line[0] == '#') continue;
        // Stops at a 513th value before it would index past the table.
        ASSERT_LT(i, 512);
        EXPECT_EQ(kTable[i], std::stoi(line)) << "entry " << i;
        i++;
    }
    EXPECT_EQ(i, 512);
    for (int k = 0; k <= 15; k++) EXPECT_EQ(kTable[k], -1);
    for (int k = 16; k <= 22; k++) EXPECT_EQ(kTable[k], 0);
    EXPECT_EQ(kTable[255], 4807);
    EXPECT_EQ(kTable[256], 4871);
    EXPECT_EQ(kTable[511], 22963);
    // The four weights used at one fraction must add up to 32640, give or take one, so that a
    // constant signal keeps its level at every fraction. For k = 0: -1 + 4807 + 4871 + 22963 =
    // 32640.
    for (int k = 0; k < 256; k++) {
        const int sum = kTable[k] + kTable[255 - k] + kTable[256 + k] + kTable[511 - k];
        EXPECT_GE(sum, 32639) << k;
        EXPECT_LE(sum, 32641) << k;
    }
}

// Pitch register -> play position after one frame (the first frame fetches
// the block, then steps).
TEST_F(Spu, PitchStepsByTheRegisterMaskedTo14Bits) {
    struct Case {
        uint16_t pitch;
        int idx;
        // The fraction of a sample in 1/4096 steps: 0x3FFF moves three whole samples and leaves
        // 0xFFF, while 0x4000 is masked to 0 and does not move.
        uint16_t phase;
    } cases[] = {{0x4000, 0, 0}, {0x3FFF, 3, 0xFFF}, {0x1000, 1, 0}, {0x0800, 0, 0x800}};
    for (const Case& c : cases) {
        spu_init();
        put_block_fill(0x1000, 0x00, 0x07, 0x11);
        setup_voice(0, 0x1000, c.pitch, 0x0000, 0x0000);
        enable();
        key_on_voice(0);
        render(1);
        const SpuVoiceState s = voice(0);
        EXPECT_EQ(s.sample_idx, c.idx) << std::hex << c.pitch;
        EXPECT_EQ(s.phase, c.phase) << std::hex << c.pitch;
    }
    // The remainder carries: 0x0800 twice makes exactly one sample.
    render(1);
    // This continues the last case of the loop, so 0x0800 has to stay at the end of the list:
    // 0x800 + 0x800 = 0x1000, one sample.
    EXPECT_EQ(voice(0).sample_idx, 1);
    EXPECT_EQ(voice(0).phase, 0);
}

// Plays one self-repeating block under the given header. At one sample per frame, 56 frames cover
// its 28 samples twice, so the second pass also decodes with the filter history left by the first.
std::vector<int16_t> play_block(uint8_t header) {
    spu_init();
    uint8_t d[14];
    for (int i = 0; i < 14; i++) d[i] = (uint8_t)(0x17 * i + 0x35);
    put_block(0x2000, header, 0x07, d);
    setup_voice(0, 0x2000, 0x1000, 0x0000, 0x0000);
    enable();
    key_on_voice(0);
    return render(56);
}

TEST_F(Spu, OutOfRangeShiftAndFilterDecodeAsTheirLimits) {
    const auto shift12 = play_block(0x0C), filter0 = play_block(0x02);
    bool any = false;
    // Silence would make the comparisons below pass for nothing, so the reference must contain
    // sound.
    for (int16_t v : shift12) any |= v != 0;
    EXPECT_TRUE(any);
    for (uint8_t h : {0x0D, 0x0E, 0x0F}) EXPECT_EQ(play_block(h), shift12) << std::hex << (int)h;
    // The high nibbles 5, 9 and 15 lie past the last filter, 4, and must act as filter 0 with the
    // same shift of 2.
    for (uint8_t h : {0x52, 0x92, 0xF2}) EXPECT_EQ(play_block(h), filter0) << std::hex << (int)h;
    EXPECT_NE(play_block(0x12), filter0);  // a real filter changes the output
}

TEST_F(Spu, EndBlockWithoutRepeatSetsEndxAndEndsTheVoiceWhenItsSamplesRunOut) {
    put_block_fill(0x3000, 0x00, 0x01, 0x44);  // end, no repeat
    setup_voice(2, 0x3000, 0x1000, 0x0000, 0x0000);
    enable();
    key_on_voice(2);
    EXPECT_EQ(spu_read(0x1F801D9Cu) & 4u, 0u);
    render(1);
    // ENDX is set when the block is fetched, in the first frame, long before its samples run out.
    EXPECT_EQ(spu_read(0x1F801D9Cu) & 4u, 4u);
    // Frames 1 to 28 play the block's 28 samples, so the voice is still active here. Frame 29
    // finds nothing left and stops it.
    render(27);
    EXPECT_TRUE(voice(2).active);
    render(1);
    const SpuVoiceState s = voice(2);
    EXPECT_FALSE(s.active);
    EXPECT_EQ(s.env_level, 0);
    EXPECT_EQ(s.adsr_phase, 3);
    SpuEvent ev[8];
    const uint32_t n = spu_event_get(ev, 8);
    // Also keeps the index n - 1 below from wrapping when no event came back.
    ASSERT_GE(n, 2u);
    EXPECT_EQ(ev[n - 1].kind, SPU_EV_END_STOP);
    EXPECT_EQ(ev[n - 1].voice, 2);
    // Key on clears ENDX.
    key_on_voice(2);
    // No frame is rendered in between, so the key-on write itself has to clear the bit.
    EXPECT_EQ(spu_read(0x1F801D9Cu) & 4u, 0u);
}

TEST_F(Spu, AttackSwitchesToDecayAndStepsInTheSameFrame) {
    put_block_fill(0x1000, 0x00, 0x07, 0x22);
    // Attack rate 0 (full in three steps), decay rate 0, sustain level 0.
    setup_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
    enable();
    key_on_voice(0);
    render(3);
    EXPECT_EQ(voice(0).env_level, 0x7FFF);
    // Reaching the top does not change the phase yet. The fourth frame does that and also takes
    // the decay step, giving 32767 - 16384 = 16383.
    EXPECT_EQ(voice(0).adsr_phase, 0);
    render(1);
    EXPECT_EQ(voice(0).adsr_phase, 1);
    EXPECT_EQ(voice(0).env_level, 0x7FFF - 16384);  // the first decay step ran
}

TEST_F(Spu, ReleaseRate31NeverFallsAndRate0Ends) {
    for (uint16_t hi : {0x001F, 0x0000}) {
        spu_init();
        put_block_fill(0x1000, 0x00, 0x07, 0x22);
        setup_voice(0, 0x1000, 0x1000, 0x00FF, hi);  // slow decay, sustain level full
        enable();
        key_on_voice(0);
        // Three frames fill the envelope. The fourth enters decay, which is too slow to lower the
        // level yet, so release starts from full.
        render(4);
        const uint16_t level = voice(0).env_level;
        EXPECT_EQ(level, 0x7FFF);
        w(0x1F801D8Cu, 1);
        render(5000);
        if (hi == 0x1F) {
            EXPECT_TRUE(voice(0).active);
            EXPECT_EQ(voice(0).env_level, level);
        } else {
            EXPECT_FALSE(voice(0).active);
        }
    }
}

TEST_F(Spu, CdRingKeepsTheNewestFramesAndCountsOverflow) {
    std::vector<int16_t> in(400000 * 2);
    for (int i = 0; i < 400000; i++) {
        // A frame number does not fit in 16 bits, so it is split over the channels: frame 47201
        // becomes 17201 on the left and 1 on the right.
        in[2 * i] = (int16_t)(i % 30000);
        in[2 * i + 1] = (int16_t)(i / 30000);
    }
    spu_cd_audio_push(in.data(), 400000);
    uint32_t q;
    uint64_t pushed, over, under;
    spu_cd_ring_counters(&q, &pushed, &over, &under);
    // The ring holds 352800 frames, and the other 47200 of the 400000 count as overflow. The
    // pushed counter leaves those out.
    EXPECT_EQ(q, 352800u);
    EXPECT_EQ(over, 47200u);
    EXPECT_EQ(pushed, 352800u);
    const int16_t one[2] = {1, 2};
    spu_cd_audio_push(one, 1);
    spu_cd_ring_counters(&q, &pushed, &over, &under);
    EXPECT_EQ(q, 352800u);
    EXPECT_EQ(over, 47201u);
    // The next frame taken is frame 47,201 (capture writes it at byte 0 and
    // 0x400), although CD audio itself is off.
    enable();
    // An enabled SPU takes one CD frame per rendered frame even with CD audio off, so the queue
    // drops by one.
    render(1);
    const uint8_t* ram = spu_get_ram();
    EXPECT_EQ((int16_t)(ram[0] | ram[1] << 8), 47201 % 30000);
    EXPECT_EQ((int16_t)(ram[0x400] | ram[0x401] << 8), 47201 / 30000);
    spu_cd_ring_counters(&q, nullptr, nullptr, &under);
    EXPECT_EQ(q, 352799u);
    EXPECT_EQ(under, 0u);
    // An empty ring counts underflow only with CD audio on.
    spu_cd_audio_reset();
    spu_cd_audio_push(one, 1);
    // One frame is queued for three rendered, so the ring runs dry for two of them without being
    // counted.
    render(3);
    spu_cd_ring_counters(nullptr, nullptr, nullptr, &under);
    EXPECT_EQ(under, 0u);
    enable(0x0001);
    render(3);
    spu_cd_ring_counters(nullptr, nullptr, nullptr, &under);
    EXPECT_EQ(under, 3u);
}

TEST_F(Spu, DisabledSpuRendersZerosAndMovesNothingButTheCounters) {
    put_block_fill(0x1000, 0x00, 0x07, 0x77);
    setup_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
    // A running sweep would show at once in the current volume, read back below at 0x1F801DB8.
    w(0x1F801D80u, 0x8000);  // main left sweeps up at the fastest rate
    w(0x1F801D98u, 1);
    key_on_voice(0);
    const int16_t cd[4] = {1000, 1000, 2000, 2000};
    spu_cd_audio_push(cd, 2);
    w(kCtrl, 0x00C5);  // everything but bit 15
    SpuGlobalState g0, g1;
    spu_get_global_state(&g0);
    const uint32_t sweep0 = spu_read(0x1F801DB8u);
    const auto out = render(3000);
    for (int16_t v : out) ASSERT_EQ(v, 0);
    spu_get_global_state(&g1);
    EXPECT_EQ(std::memcmp(&g0, &g1, sizeof g0), 0);
    EXPECT_EQ(spu_read(0x1F801DB8u), sweep0);
    const SpuVoiceState v = voice(0);
    // Position 28 is past the end of a block, which makes the first enabled frame fetch one. The
    // keyed voice is still waiting there.
    EXPECT_EQ(v.sample_idx, 28);
    EXPECT_EQ(v.env_level, 0);
    uint32_t q;
    spu_cd_ring_counters(&q, nullptr, nullptr, nullptr);
    EXPECT_EQ(q, 2u);
    SpuDebugInfo d;
    spu_debug_info(&d);
    // The debug counters do move: all 3000 frames count as rendered, none as nonzero.
    EXPECT_EQ(d.render_frames, 3000u);
    EXPECT_EQ(d.nonzero_frames, 0u);
}

TEST_F(Spu, VoicePlaysThroughMainVolumeAndReachesTheTaps) {
    put_block_fill(0x1000, 0x00, 0x07, 0x77);
    setup_voice(0, 0x1000, 0x1000, 0x0000, 0x0000);
    enable();
    key_on_voice(0);
    // The totals are compared as differences, so what earlier tests sent to the taps does not
    // matter.
    const uint64_t t0 = audio_trace_tap_total(AUDIO_TAP_SPU_OUT), t3 = audio_trace_tap_total(AUDIO_TAP_VOICES);
    const auto out = render(3000);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_SPU_OUT) - t0, 3000u);
    EXPECT_EQ(audio_trace_tap_total(AUDIO_TAP_VOICES) - t3, 3000u);
    SpuDebugInfo d;
    spu_debug_info(&d);
    EXPECT_GT(d.nonzero_frames, 2900u);
    EXPECT_GT(d.peak, 1000);
    EXPECT_EQ(d.active_mask, 1u);
}

// Reverb registers at their extremes stay inside the work area; capture
// stays in the first 4 KiB.
TEST_F(Spu, ReverbWithExtremeRegistersStaysInsideItsWorkArea) {
    // The start is in units of 8 bytes: 0xFFFF leaves an area of 8 bytes at 0x7FFF8, 0x8000 starts
    // at 0x40000, and 0 covers the whole RAM.
    for (uint16_t start : {0xFFFF, 0x0000, 0x8000}) {
        spu_init();
        put_block_fill(0x1000, 0x00, 0x07, 0x7F);
        setup_voice(0, 0x1000, 0x3FFF, 0x0000, 0x0000);
        w(0x1F801D98u, 1);
        for (uint32_t a = 0x1F801DC0u; a < 0x1F801E00u; a += 2) w(a, 0x7FFF);
        w(0x1F801DC0u, 0xFFFF);
        w(0x1F801DC2u, 0xFFFF);
        w(0x1F801D84u, 0x7FFF);
        w(0x1F801D86u, 0x7FFF);
        w(0x1F801DA2u, start);
        enable(0x0080);
        key_on_voice(0);
        render(4000);
        const uint32_t base = (uint32_t)start * 8u;
        const uint8_t* ram = spu_get_ram();
        bool stray = false;
        // Starts after the capture buffers and the voice's block at 0x1000, the places that may
        // hold data. With a base of 0 the loop does not run and only the cursor checks apply.
        for (uint32_t a = 0x1010; a < base; a++) stray |= ram[a] != 0;
        EXPECT_FALSE(stray) << std::hex << start;
        SpuGlobalState g;
        spu_get_global_state(&g);
        EXPECT_GE(g.reverb_cur, base);
        EXPECT_LT(g.reverb_cur, 0x80000u);
        if (start == 0xFFFF) {
            bool wrote = false;  // the 8-byte area at the top took the writes
            for (uint32_t a = 0x7FFF8; a < 0x80000; a++) wrote |= ram[a] != 0;
            EXPECT_TRUE(wrote);
        }
    }
}

TEST_F(Spu, VoiceAddressesAtTheTopOfRamWrapToZero) {
    put_block_fill(0x0000, 0x00, 0x07, 0x55);
    // The top block has no flags, so playback runs on into the next address, which wraps to the
    // self-repeating block at 0.
    put_block_fill(0x7FFF0, 0x00, 0x00, 0x55);
    setup_voice(0, 0x7FFF8, 0x3FFF, 0x0000, 0x0000);
    // The repeat register is rounded down to a 16-byte block as well: 0xFFFF * 8 = 0x7FFF8 becomes
    // 0x7FFF0.
    w(vreg(0, 0xE), 0xFFFF);
    EXPECT_EQ(voice(0).repeat_addr, 0x7FFF0u);
    enable();
    key_on_voice(0);
    EXPECT_EQ(voice(0).cur_addr, 0x7FFF0u);  // start register & 0xFFFE
    // Eight steps of 0x3FFF make 31 whole samples, enough to pass the 28 of the top block.
    render(8);
    EXPECT_LT(voice(0).cur_addr, 0x40u);  // 0x7FFF0 + 16 wrapped to 0
    EXPECT_TRUE(voice(0).active);
}

TEST_F(Spu, TailFadeOfOneMillisecond) {
    spu_set_reverb_tail_fade_ms(1);
    uint32_t samples, step, gain;
    spu_get_tail_fade(&samples, &step, &gain);
    // One millisecond at 44100 Hz is 44.1 frames, rounded up to 45. The step is 32768 / 45 =
    // 728.2, also rounded up, so that 45 steps are sure to reach zero.
    EXPECT_EQ(samples, 45u);
    EXPECT_EQ(step, 729u);
    EXPECT_EQ(gain, 0x8000u);
    enable();  // nothing live: no voice, no CD, no reverb writes
    // After 44 steps of 729 the gain is 32768 - 32076 = 692, so one more frame is needed to end
    // the fade.
    render(44);
    spu_get_tail_fade(nullptr, nullptr, &gain);
    EXPECT_GT(gain, 0u);
    render(1);
    spu_get_tail_fade(nullptr, nullptr, &gain);
    EXPECT_EQ(gain, 0u);
    enable(0x0080);  // reverb writes make it live again
    render(45);
    spu_get_tail_fade(nullptr, nullptr, &gain);
    EXPECT_EQ(gain, 0x8000u);
    spu_set_reverb_tail_fade_ms(0);
    spu_get_tail_fade(&samples, &step, &gain);
    EXPECT_EQ(samples + step, 0u);
}

TEST_F(Spu, NullBufferOrNoFramesDoNothing) {
    enable();
    spu_render(nullptr, 10);
    int16_t b[2];
    spu_render(b, 0);
    spu_cd_audio_push(nullptr, 5);
    spu_cd_audio_push(b, -1);
    SpuDebugInfo d;
    spu_debug_info(&d);
    // Both counters stay at zero, so the rejected calls return before they count anything.
    EXPECT_EQ(d.render_frames, 0u);
    EXPECT_EQ(d.cd_push_frames, 0u);
}

}  // namespace
