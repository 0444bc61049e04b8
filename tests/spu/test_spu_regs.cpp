// The SPU's registers, transfers, interrupt, event ring and snapshot.
#include <gtest/gtest.h>

#include <vector>

#include "spu_fixture.h"

using namespace spufx;

namespace {

class SpuRegs : public ::testing::Test {
  protected:
    void SetUp() override { spu_init(); }
};

TEST_F(SpuRegs, RepeatAndVolumeWritesAndKeyOnHalves) {
    w(vreg(5, 0xE), 0xFFFF);
    EXPECT_EQ(voice(5).repeat_addr, 0x7FFF0u);
    w(vreg(5, 0xE), 0x0003);
    EXPECT_EQ(voice(5).repeat_addr, 0x10u);
    // A fixed volume sets the level; a sweep write keeps it.
    w(vreg(5, 0), 0x1000);
    EXPECT_EQ(voice(5).vol_cur_l, 0x2000);
    w(vreg(5, 0), 0x807F);
    EXPECT_EQ(voice(5).vol_cur_l, 0x2000);
    EXPECT_EQ(spu_read(vreg(5, 0)), 0x2000u);    // sweep mode reads the level
    EXPECT_EQ(spu_read(0x1F801E00u + 5 * 4), 0x2000u);
    w(vreg(5, 2), 0x4000);                       // doubled as signed 16 bits
    EXPECT_EQ(spu_read(0x1F801E02u + 5 * 4), 0x8000u);
    // Key on of voice 20 is bit 4 of the upper half.
    w(0x1F801D8Au, 1u << 4);
    EXPECT_TRUE(voice(20).active);
    EXPECT_FALSE(voice(4).active);
    SpuGlobalState gs;
    spu_get_global_state(&gs);
    EXPECT_EQ(gs.kon_latch, 1u << 20);
    EXPECT_EQ(gs.sweep_l_mask, 1u << 5);
    w(0x1F801D8Eu, 1u << 4);
    EXPECT_EQ(voice(20).adsr_phase, 3);
    // Addresses outside the register file are ignored and read 0.
    w(0x1F801E10u, 0x1234);
    EXPECT_EQ(spu_read(0x1F801E60u), 0u);
    EXPECT_EQ(spu_read(0x1F801C00u - 2), 0u);
}

TEST_F(SpuRegs, TransferAddressMatchingTheIrqAddressRaisesOnceUntilAcknowledged) {
    w(kIrqAddr, 0x0100);
    w(kCtrl, 0x8040);
    w(kXferAddr, 0x0100);
    EXPECT_EQ(irq_events(), 1u);
    EXPECT_EQ(spu_read(kStatus) & 0x40u, 0x40u);
    // Further data writes at the address raise nothing while latched.
    w(kXferAddr, 0x0100);
    w(kFifo, 0xAAAA);
    EXPECT_EQ(irq_events(), 1u);
    // Writing control bit 6 clear acknowledges; then the FIFO write raises.
    w(kCtrl, 0x8000);
    EXPECT_EQ(spu_read(kStatus) & 0x40u, 0u);
    w(kXferAddr, 0x00FF);
    w(kCtrl, 0x8040);  // checks the transfer address: 0x7F8, no match
    for (int i = 0; i < 4; i++) w(kFifo, 0x5555);  // 0x7F8..0x7FF: no match
    EXPECT_EQ(irq_events(), 1u);
    w(kFifo, 0x5555);  // 0x800
    EXPECT_EQ(irq_events(), 2u);
    SpuEvent ev[4];
    const uint32_t n = spu_event_get(ev, 4);
    EXPECT_EQ(ev[n - 1].addr, 0x800u);
    EXPECT_EQ(ev[n - 1].voice, 255);
    // With interrupts off nothing is raised.
    w(kCtrl, 0x8000);
    w(kXferAddr, 0x0100);
    EXPECT_EQ(irq_events(), 2u);
}

TEST_F(SpuRegs, VoiceFetchRaisesTheIrqOnItsBlock) {
    put_block_fill(0x1000, 0x00, 0x00, 0x11);
    put_block_fill(0x1010, 0x00, 0x07, 0x11);
    setup_voice(0, 0x1000, 0x1000, 0, 0);
    w(kIrqAddr, 0x1010 >> 3);
    w(kCtrl, 0x8040);
    key_on_voice(0);
    render(28);
    EXPECT_EQ(irq_events(), 0u);
    render(1);
    EXPECT_EQ(irq_events(), 1u);
}

TEST_F(SpuRegs, StatusMirrorsControlAndShowsTheCaptureHalf) {
    w(kCtrl, 0x803F);
    EXPECT_EQ(spu_read(kStatus), 0x3Fu + 0x80u);
    render(255);
    EXPECT_EQ(spu_read(kStatus) & 0x800u, 0u);
    render(1);  // capture at 0x200
    EXPECT_EQ(spu_read(kStatus) & 0x800u, 0x800u);
    render(255);
    EXPECT_EQ(spu_read(kStatus) & 0x800u, 0x800u);  // 0x3FE
    render(1);
    EXPECT_EQ(spu_read(kStatus) & 0x800u, 0u);  // wrapped to 0
}

TEST_F(SpuRegs, FifoAndDmaAcrossTheEndOfRamAreSkippedAndWrap) {
    uint8_t* ram = spu_get_ram_ptr();
    w(kXferAddr, 0xFFFF);  // 0x7FFF8
    w(kFifo, 0x2211);
    spu_dma_write(0x66554433);  // 0x7FFFA..0x7FFFD
    spu_dma_write(0xDEADBEEF);  // 0x7FFFE: would cross the end, skipped
    spu_dma_write(0x0A0B0C0D);  // wrapped to 2
    EXPECT_EQ(ram[0x7FFF8], 0x11);
    EXPECT_EQ(ram[0x7FFFD], 0x66);
    EXPECT_EQ(ram[0x7FFFE], 0);
    EXPECT_EQ(ram[0], 0);
    EXPECT_EQ(ram[2], 0x0D);
    w(kXferAddr, 0xFFFF);
    w(kFifo, 0x2211);
    EXPECT_EQ(spu_dma_read(), 0x66554433u);
    EXPECT_EQ(spu_dma_read(), 0u);  // across the end
    EXPECT_EQ(spu_dma_read(), 0x0A0B0C0Du);
    uint8_t buf[16];
    EXPECT_EQ(spu_ram_peek(0x7FFFC, buf, 16), 4u);
    EXPECT_EQ(spu_ram_peek(0x80000, buf, 16), 0u);
    EXPECT_EQ(spu_dma_ready(), 1);
}

TEST_F(SpuRegs, EventRingKeepsTheNewestEvents) {
    std::vector<SpuEvent> ev(SPU_EVENT_CAP);
    for (int i = 0; i < 5; i++) key_on(1);
    EXPECT_EQ(spu_event_get(ev.data(), 100), 5u);
    EXPECT_EQ(spu_event_get(nullptr, 100), 0u);
    EXPECT_EQ(spu_event_get(ev.data(), 0), 0u);
    for (uint32_t i = 0; i < SPU_EVENT_CAP + 5; i++) key_on(1);
    const uint64_t total = spu_event_total();
    EXPECT_EQ(total, SPU_EVENT_CAP + 10u);
    ASSERT_EQ(spu_event_get(ev.data(), SPU_EVENT_CAP), SPU_EVENT_CAP);
    EXPECT_EQ(ev[0].seq, 10u);
    EXPECT_EQ(ev[SPU_EVENT_CAP - 1].seq, total - 1);
    EXPECT_EQ(ev[0].kind, SPU_EV_KEYON);
    spu_event_reset();
    EXPECT_EQ(spu_event_total(), 0u);
}

// A busy SPU: two voices playing with reverb, sweeps and capture.
void busy() {
    put_block_fill(0x1000, 0x03, 0x07, 0x3C);
    setup_voice(0, 0x1000, 0x0E00, 0x00FF, 0x1FC0);
    setup_voice(7, 0x1000, 0x1900, 0x00FF, 0x1FC0);
    w(vreg(7, 0), 0x8040);
    w(0x1F801D98u, 0x81);
    w(0x1F801DA2u, 0xE000);
    w(0x1F801DFCu, 0x4000);
    w(0x1F801DC4u, 0x3000);
    enable(0x00C0);
    key_on_voice(0);
    key_on_voice(7);
    render(777);
}

TEST_F(SpuRegs, SnapshotRoundTripsAndRefusesBadPayloads) {
    busy();
    ASSERT_EQ(spu_snapshot_bytes(), 3249u);
    std::vector<uint8_t> a(3249), b(3249), c(3250);
    spu_snapshot_write(a.data());
    const std::vector<uint8_t> ram(spu_get_ram(), spu_get_ram() + spu_get_ram_bytes());
    const auto after_a = render(500);
    ASSERT_EQ(spu_snapshot_read(a.data(), 3249), 1);
    std::memcpy(spu_get_ram_ptr(), ram.data(), ram.size());  // sound RAM is its own section
    spu_snapshot_write(b.data());
    EXPECT_EQ(a, b);
    EXPECT_EQ(render(500), after_a);  // the restored SPU plays on identically
    spu_snapshot_write(b.data());
    EXPECT_EQ(spu_snapshot_read(a.data(), 3248), 0);
    EXPECT_EQ(spu_snapshot_read(c.data(), 3250), 0);
    EXPECT_EQ(spu_snapshot_read(nullptr, 3249), 0);
    // Fields the SPU never produces are refused with nothing changed.
    struct Bad {
        uint32_t off;
        uint32_t value, bytes;
    } bad[] = {
        {586, 29, 4},                // voice 0 sample_idx
        {586, 0xFFFFFFFFu, 4},       // negative
        {3232, 32, 1},               // rev_res_pos
        {3087, 2, 1},                // rev_phase
        {3233, 0x400, 4},            // capture_pos
        {3233, 0x3FF, 4},            // odd
    };
    for (const Bad& x : bad) {
        std::vector<uint8_t> p = a;
        for (uint32_t k = 0; k < x.bytes; k++) p[x.off + k] = (uint8_t)(x.value >> (8 * k));
        EXPECT_EQ(spu_snapshot_read(p.data(), 3249), 0) << x.off;
        std::vector<uint8_t> now(3249);
        spu_snapshot_write(now.data());
        EXPECT_EQ(now, b) << x.off;
    }
    // The edges themselves are accepted.
    std::vector<uint8_t> p = a;
    p[586] = 28;
    p[3232] = 31;
    p[3233] = 0xFE;
    p[3234] = 0x03;
    EXPECT_EQ(spu_snapshot_read(p.data(), 3249), 1);
    render(100);
}

TEST_F(SpuRegs, SnapshotPartDigestsCoverTheThreeParts) {
    SpuSnapPartDigests d0, d1;
    spu_snapshot_part_digests(&d0);
    EXPECT_EQ(d0.regs, 0xB2AA7578u);
    EXPECT_EQ(d0.voices, 0x4CC82A85u);
    EXPECT_EQ(d0.tail, 0x813A83B5u);
    w(kXferAddr, 0x10);
    spu_snapshot_part_digests(&d1);
    EXPECT_NE(d1.regs, d0.regs);
    EXPECT_EQ(d1.voices, d0.voices);
    EXPECT_NE(d1.tail, d0.tail);
}

TEST_F(SpuRegs, GettersRefuseNullAndOutOfRangeVoices) {
    key_on_voice(3);
    SpuVoiceState s;
    std::memset(&s, 0xAB, sizeof s);
    spu_get_voice_state(24, &s);
    SpuVoiceState zero;
    std::memset(&zero, 0, sizeof zero);
    EXPECT_EQ(std::memcmp(&s, &zero, sizeof s), 0);
    spu_get_voice_state(3, nullptr);
    spu_debug_info(nullptr);
    spu_get_global_state(nullptr);
    spu_snapshot_write(nullptr);
    spu_snapshot_part_digests(nullptr);
    EXPECT_TRUE(voice(3).active);
}

}  // namespace

namespace {
uint64_t g_pending = 1234;
int g_restores;
uint64_t g_restored;
uint64_t fake_pending(int* valid) {
    *valid = 1;
    return g_pending;
}
void fake_restore(uint64_t c) {
    g_restores++;
    g_restored = c;
}
std::vector<uint8_t> audio_state() {
    std::vector<uint8_t> v(spu_audio_state_bytes());
    spu_audio_state_write(v.data());
    return v;
}
}  // namespace

// The audio state beside the payload: the CD ring's frames (across the
// ring's wrap), its counters and the pump position come back, so the mix
// goes on with the same samples; bodies the SPU never writes are refused
// with nothing changed; a load without the state empties the ring.
TEST_F(SpuRegs, AudioStateCarriesTheCdRingAndThePumpPosition) {
    enable(0x0001);  // CD input on
    w(0x1F801DB0u, 0x7FFF);
    w(0x1F801DB2u, 0x4000);
    spu_set_pump_position(fake_pending, fake_restore);
    // A full ring and then 1,000 frames more: the oldest are dropped and the
    // queued frames run across the end of the ring.
    std::vector<int16_t> cd(2 * (SPU_CD_RING_FRAMES + 1000));
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)(i * 7919u);
    spu_cd_audio_push(cd.data(), (int)SPU_CD_RING_FRAMES);
    spu_cd_audio_push(cd.data() + 2 * SPU_CD_RING_FRAMES, 1000);
    render(300);
    const std::vector<uint8_t> a = audio_state();
    ASSERT_EQ(a.size(), 45u + 4u * (SPU_CD_RING_FRAMES - 300));
    std::vector<uint8_t> spu(3249);
    spu_snapshot_write(spu.data());
    const auto after = render(2000);
    uint32_t q0 = 0;
    uint64_t p0 = 0, o0 = 0, u0 = 0;
    spu_cd_ring_counters(&q0, &p0, &o0, &u0);

    // Elsewhere meanwhile: other frames pushed, the pump elsewhere.
    spu_cd_audio_push(cd.data(), 5000);
    ASSERT_EQ(spu_snapshot_read(spu.data(), 3249), 1);
    ASSERT_EQ(spu_audio_state_read(a.data(), (uint32_t)a.size()), 1);
    EXPECT_EQ(g_restores, 0);  // handed over only once the load is whole
    spu_audio_state_after_load(1);
    EXPECT_EQ(g_restores, 1);
    EXPECT_EQ(g_restored, 1234u);
    EXPECT_EQ(render(2000), after);
    uint32_t q1 = 0;
    uint64_t p1 = 0, o1 = 0, u1 = 0;
    spu_cd_ring_counters(&q1, &p1, &o1, &u1);
    EXPECT_EQ(std::vector<uint64_t>({q1, p1, o1, u1}), std::vector<uint64_t>({q0, p0, o0, u0}));

    const std::vector<uint8_t> now = audio_state();
    const struct {
        const char* what;
        uint32_t off, value, bytes;
        int len_change;
    } bad[] = {
        {"version 2", 0, 2, 4, 0},
        {"pump flag 2", 4, 2, 1, 0},
        {"tail gain above 1.0", 13, 0x8001, 4, 0},
        {"one frame more than the body holds", 41, (uint32_t)(SPU_CD_RING_FRAMES - 299), 4, 0},
        {"a byte short", 0, 1, 4, -1},
        {"shorter than the fixed part", 0, 1, 4, -(int)(a.size() - 44)},
    };
    for (const auto& x : bad) {
        std::vector<uint8_t> p = a;
        for (uint32_t k = 0; k < x.bytes; k++) p[x.off + k] = (uint8_t)(x.value >> (8 * k));
        p.resize(p.size() + x.len_change);
        EXPECT_EQ(spu_audio_state_read(p.data(), (uint32_t)p.size()), 0) << x.what;
        EXPECT_EQ(audio_state(), now) << x.what;
    }
    // A pump that has not run yet is not handed a position.
    spu_set_pump_position(nullptr, nullptr);
    const std::vector<uint8_t> none = audio_state();
    EXPECT_EQ(none[4], 0);
    spu_set_pump_position(fake_pending, fake_restore);
    ASSERT_EQ(spu_audio_state_read(none.data(), (uint32_t)none.size()), 1);
    spu_audio_state_after_load(1);
    EXPECT_EQ(g_restores, 1);
    // An older snapshot without the state: the ring's frames are from
    // another time.
    spu_audio_state_after_load(0);
    spu_cd_ring_counters(&q1, nullptr, nullptr, nullptr);
    EXPECT_EQ(q1, 0u);
    EXPECT_EQ(g_restores, 1);
    spu_set_pump_position(nullptr, nullptr);
}
