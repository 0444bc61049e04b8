// The mix runs the voices of a stretch of frames one after the other and
// then the frames in order; rendered strictly frame by frame it must give
// the same output, voice taps, sound RAM, state, events and interrupt. The
// scenarios aim at what the voice-by-voice order could get wrong: noise,
// voices that end or loop mid-call, the sound-RAM interrupt raised by a
// block fetch against one raised by capture, voices that play what capture
// or reverb write during the call (which must fall back to frame order),
// and calls above the stretch size.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "brevian/core/psx_memory.h"
#include "spu_fixture.h"
#include "spu_internal.h"

using namespace spufx;

namespace {

// Holds what one run leaves behind for comparison. The vectors own copies, because the next run
// resets the SPU and refills the sound RAM.
struct MixRun {
    std::vector<int16_t> out;
    std::vector<uint8_t> ram, snap, taps;
    std::vector<SpuEvent> events;
    uint32_t irq9;
};

// The data bytes depend on the seed alone, so both runs of a scenario play identical samples. A
// loop needs at least two blocks: with one, the start flag wins below and the repeat flag is never
// written.
void fill_loop(uint32_t at, int blocks, uint32_t seed, bool loop) {
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < blocks; b++) {
        uint8_t* p = ram + at + 16 * b;
        // Shifts stay in 0 to 12 and filters in 0 to 4, so block 7 gets 0x27. As 13 and 5 share no
        // factor, a header first recurs after 65 blocks.
        p[0] = (uint8_t)((b % 13) | ((b % 5) << 4));
        p[1] = b == 0 && loop ? 0x04 : (b == blocks - 1 ? (loop ? 0x03 : 0x01) : 0x00);
        for (int i = 2; i < 16; i++) {
            seed = seed * 1103515245u + 12345u;
            p[i] = (uint8_t)(seed >> 16);
        }
    }
}

void voices(int count, uint32_t start, uint16_t pitch0) {
    for (int v = 0; v < count; v++) {
        // From a pitch0 of 0x0900, voice 23 gets 0x0900 + 0x36A0 = 0x3FA0, still below 0x4000,
        // where the 14-bit pitch mask would fold it.
        setup_voice(v, start, (uint16_t)(pitch0 + 0x260u * (uint32_t)v), 0x8A3F, (uint16_t)(0x5FC8 - 0x40 * v));
        // The sweeps replace the fixed volumes setup_voice has just written, so they must follow
        // it. Voice 10 meets both conditions and sweeps on both sides.
        if (v % 3 == 1) w(vreg(v, 0), 0x8000u | (uint32_t)(0x10 + v));  // sweeping left
        if (v % 4 == 2) w(vreg(v, 2), 0xA000u | (uint32_t)(0x30 + v));  // decreasing right
    }
}

void key_on_all(int count) {
    // Each register takes 16 voices: a count of 24 writes 0xFFFF here and 0x00FF to the second.
    w(0x1F801D88u, (count >= 16 ? 0xFFFFu : (1u << count) - 1u));
    if (count > 16) w(0x1F801D8Au, (1u << (count - 16)) - 1u);
}

// Sets the reverb registers, work area start and output volumes only; a scenario must add the
// voice sends and control bit 0x80 itself.
void reverb_on(uint32_t base) {
    const uint16_t rev[32] = {0x007D, 0x005B, 0x6D80, 0x54B8, 0xBED0, 0x0000, 0x0000, 0xBA80, 0x5800, 0x5300, 0x04D6,
                              0x0333, 0x03F0, 0x0227, 0x0374, 0x01EF, 0x0334, 0x01B5, 0x0000, 0x0000, 0x0000, 0x0000,
                              0x0000, 0x0000, 0x0000, 0x0000, 0x01B4, 0x0136, 0x00B8, 0x005C, 0x8000, 0x8000};
    for (int i = 0; i < 32; i++) w(0x1F801DC0u + 2u * i, rev[i]);
    w(0x1F801DA2u, base >> 3);
    w(0x1F801D84u, 0x3000);
    w(0x1F801D86u, 0x3000);
}

// Plays one scenario from a reset SPU. The reset has to precede setup, which writes samples and
// registers, and g_i_stat is cleared so that a set bit belongs to this run.
MixRun run(const std::function<void()>& setup, const std::vector<int>& calls, bool shadow, bool by_frame) {
    spu_init();
    spu_shadow_set_enabled(shadow ? 1 : 0);
    g_i_stat = 0;
    spu::g_frame_by_frame = by_frame;
    setup();
    MixRun r;
    std::vector<int16_t> cd(2 * 6000);
    // The subtraction may wrap as unsigned, and the cast brings it back into -15000..14999: i = 1
    // gives 613 - 15000 = -14387.
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)((i * 613u) % 30000u - 15000);
    for (int n : calls) {
        // Queues as many CD frames as the call renders; the largest call, 3000, fits in the 6000
        // prepared.
        spu_cd_audio_push(cd.data(), n);
        std::vector<int16_t> out(2 * (size_t)n);
        spu_render(out.data(), n);
        r.out.insert(r.out.end(), out.begin(), out.end());
        const uint8_t* t = static_cast<const uint8_t*>(spu_shadow_tap_buffer());
        r.taps.insert(r.taps.end(), t, t + sizeof(SpuShadowFrameTap) * (size_t)spu_shadow_tap_count());
    }
    // The switch is global, so it is put back before other tests render.
    spu::g_frame_by_frame = false;
    r.ram.assign(spu_get_ram(), spu_get_ram() + SPU_RAM_BYTES);
    r.snap.resize(SPU_SNAPSHOT_BYTES);
    spu_snapshot_write(r.snap.data());
    // The total only sizes the buffer; the second resize cuts it to the number of events really
    // returned.
    r.events.resize(spu_event_total());
    r.events.resize(spu_event_get(r.events.data(), (uint32_t)r.events.size()));
    r.irq9 = g_i_stat & 0x200u;
    spu_shadow_set_enabled(0);
    return r;
}

TEST(SpuByVoice, GivesWhatTheFrameByFrameMixGives) {
    const std::vector<int> calls = {735, 1, 2048, 3000, 735, 17, 735};
    const struct {
        const char* what;
        std::function<void()> setup;
        bool irq;  // the scenario raises the sound-RAM interrupt
    } cases[] = {
        {"24 looping voices, sweeps, reverb and CD input",
         [] {
             fill_loop(0x1000, 64, 7, true);
             voices(24, 0x1000, 0x0900);
             w(0x1F801D98u, 0xF0F0);
             w(0x1F801D9Au, 0x00FF);
             reverb_on(0x4000);
             w(0x1F801DB0u, 0x4000);
             w(0x1F801DB2u, 0x4000);
             enable(0x0085);
             key_on_all(24);
         },
         false},
        {"noise voices, one-shots that end mid-call and a key-off",
         [] {
             fill_loop(0x2000, 9, 11, false);
             fill_loop(0x3000, 3, 12, true);
             voices(10, 0x2000, 0x1000);
             // Only the start register changes, and before key on, so voices 5 to 9 loop while 0
             // to 4 play the nine-block one-shot: 252 samples, which voice 0 uses up at one per
             // frame within the first call.
             for (int v = 5; v < 10; v++) w(vreg(v, 6), 0x3000 >> 3);
             w(0x1F801D94u, 0x0126);  // noise on voices 1, 2, 5, 8
             enable(0x0300 | 0x3C00);
             key_on_all(10);
             key_off(0x0018);
         },
         false},
        {"the interrupt from a voice's block fetch, voice 3's before voice 7's",
         [] {
             fill_loop(0x2000, 8, 3, true);
             fill_loop(0x5000, 8, 4, true);
             voices(8, 0x2000, 0x1000);
             w(vreg(7, 6), 0x5000 >> 3);
             w(vreg(3, 4), 0x3FFF);
             // This is 0x2050, block 5 of the shared loop. Voice 3 steps almost four samples a
             // frame and gets there after about 35 frames, voice 0 only after 140, so the first
             // voice processed is not the first to hit it.
             w(kIrqAddr, (0x2000 + 16 * 5) >> 3);
             enable(0x0040);
             key_on_all(8);
         },
         true},
        {"capture reaches the interrupt address before any voice block",
         [] {
             fill_loop(0x2000, 8, 5, true);
             voices(6, 0x2000, 0x1800);
             // The address is 0x0658, in the buffer at 0x0400 that receives the right CD channel
             // at two bytes a frame. The voice blocks end at 0x207F and start at 0x2000, so they
             // never touch it.
             w(kIrqAddr, (0x0400 + 2 * 300) >> 3);  // voice 1's capture, frame 300
             enable(0x0040);
             key_on_all(6);
         },
         true},
        {"a voice playing the capture buffers",
         [] {
             fill_loop(0x2000, 8, 6, true);
             voices(4, 0x2000, 0x1000);
             fill_loop(0x0800, 4, 9, true);
             w(vreg(2, 6), 0x0800 >> 3);
             // The repeat address points there too, so a jump back does not leave the captured
             // area.
             w(vreg(2, 0xE), 0x0800 >> 3);
             w(0x1F801DB0u, 0x7FFF);
             w(0x1F801DB2u, 0x7FFF);
             enable(0x0001);
             key_on_all(4);
         },
         false},
        {"a voice inside the reverb work area while reverb writes",
         [] {
             fill_loop(0x2000, 8, 8, true);
             voices(4, 0x2000, 0x1000);
             fill_loop(0x60000, 4, 10, true);
             // The work area runs from 0x40000 to the end of sound RAM, so this loop lies inside
             // it. Voice 3 itself sends nothing to the reverb.
             w(vreg(3, 6), 0x60000 >> 3);
             w(0x1F801D98u, 0x0007);
             reverb_on(0x40000);
             enable(0x0080);
             key_on_all(4);
         },
         false},
    };
    for (const auto& c : cases) {
        for (bool shadow : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (shadow ? ", shadow on" : ", shadow off"));
            const MixRun a = run(c.setup, calls, shadow, false);
            const MixRun b = run(c.setup, calls, shadow, true);
            EXPECT_TRUE(a.out == b.out);
            EXPECT_TRUE(a.taps == b.taps);
            EXPECT_TRUE(a.ram == b.ram);
            EXPECT_TRUE(a.snap == b.snap);
            // A mismatch must stop here, since the memcmp below reads a's length from both
            // buffers.
            ASSERT_EQ(a.events.size(), b.events.size());
            EXPECT_EQ(0, std::memcmp(a.events.data(), b.events.data(), a.events.size() * sizeof(SpuEvent)));
            EXPECT_EQ(a.irq9, b.irq9);
            // Two runs that both miss the interrupt would agree, so the scenario's own expectation
            // is checked as well.
            EXPECT_EQ(a.irq9 != 0, c.irq);
            // Something to compare: the voices sound.
            size_t loud = 0;
            for (int16_t s : a.out) loud += s != 0;
            EXPECT_GT(loud, a.out.size() / 4);
        }
    }
}

}  // namespace
