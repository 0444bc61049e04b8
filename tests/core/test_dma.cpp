// The DMA controller: registers, the DMA interrupt, the immediate transfers
// (OTC, GPU blocks), the asynchronous channels' word timing, and the
// snapshot body. The devices are a recording port table, so the timing
// depends on neither the stand-ins nor the real devices.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "machine_fixture.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/core_observers.h"

namespace {

constexpr uint32_t kDpcr = 0x1F8010F0u, kDicr = 0x1F8010F4u;
constexpr uint32_t kAllEnabled = 0x0FEDCBA9u;  // reset priorities, every channel enabled
constexpr uint32_t madr(int c) { return 0x1F801080u + 16u * c; }
constexpr uint32_t bcr(int c) { return madr(c) + 4; }
constexpr uint32_t chcr(int c) { return madr(c) + 8; }

struct Recorder {
    uint64_t now = 0;  // cycles advanced by the test
    std::vector<uint32_t> gp0, gp0_src;
    std::vector<uint64_t> cd_read_at;
    uint32_t cd_next = 0x1000;
    int cd_ready = 1;
    std::vector<uint32_t> spu_words, spu_bcr_high;
    std::vector<uint32_t> gpuread;
    // The overlay capture's hooks: "before ADDR BYTES (words read so far)",
    // "on ADDR BYTES first=WORD".
    std::vector<std::string> capture;
};
Recorder rec;

int r_one() { return 1; }
void r_word(uint32_t) {}
uint32_t r_zero() { return 0; }
void r_range(uint32_t, uint32_t) {}
int r_cd_ready() { return rec.cd_ready; }
uint32_t r_cd_read() {
    rec.cd_read_at.push_back(rec.now);
    return rec.cd_next++;
}
int r_setloc() { return 150; }
void r_spu_write(uint32_t w) {
    rec.spu_words.push_back(w);
    rec.spu_bcr_high.push_back(dma_read(bcr(4)) >> 16);
}
void r_gp0(uint32_t w) { rec.gp0.push_back(w); }
void r_gp0_src(uint32_t a) { rec.gp0_src.push_back(a); }
uint32_t r_gpuread() { return 0xAB000000u | (uint32_t)rec.gpuread.size(); }
void r_audio(uint16_t, uint32_t, uint32_t) {}
void r_capture_before(uint32_t addr, uint32_t bytes) {
    rec.capture.push_back("before " + std::to_string(addr) + " " + std::to_string(bytes) + " (" +
                          std::to_string(rec.cd_read_at.size()) + ")");
}
void r_capture_on(uint32_t addr, uint32_t bytes, const uint8_t* ram) {
    uint32_t first;
    std::memcpy(&first, ram, 4);
    rec.capture.push_back("on " + std::to_string(addr) + " " + std::to_string(bytes) + " first=" +
                          std::to_string(first));
}

const DmaDevicePorts kRecording = {r_one,      r_one,       r_word,    r_zero,           r_range,       r_range,
                                   r_range,    r_range,     r_cd_ready, r_cd_read,       r_setloc,      r_one,
                                   r_spu_write, r_zero,     r_gp0,     r_gp0_src,        r_gpuread,     r_audio};

}  // namespace

class Dma : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        rec = Recorder{};
        dma_init();
        dma_set_device_ports_for_tests(&kRecording);
        g_dma_capture = {r_capture_before, r_capture_on};
        dma_write(kDpcr, kAllEnabled);
    }
    void TearDown() override {
        dma_set_device_ports_for_tests(nullptr);
        g_dma_capture = {};
        Machine::TearDown();
    }
    void step(uint64_t n) {
        for (uint64_t i = 0; i < n; i++) {
            rec.now++;
            dma_advance(1);
        }
    }
    static bool busy(int c) { return dma_read(chcr(c)) & (1u << 24); }
    // Channel c's completion raises line 3: DICR enable bit and master enable.
    static void enable_irq(int c) { dma_write(kDicr, (1u << 23) | (1u << (16 + c))); }
};

// A store the guest's code makes while a DMA's stores are in progress (here
// from the GPU port of a block transfer, through generated code's store
// entry) goes through the bus: with the write check the fingerprint's own
// hook, only a store the bus takes reaches the hook. The transfer's start
// and end keep the store path word, so the same store after it takes the
// fast path again.
namespace {
CPUState* s_storing_cpu;
uint64_t s_bus_checks;
void bus_check(uint32_t, uint32_t, uint32_t, uint8_t) { s_bus_checks++; }
void gp0_then_store(uint32_t w) {
    psx_gen_store_word(s_storing_cpu, 0x80040000u + 4u * (uint32_t)rec.gp0.size(), w, 0x80012340u);
    rec.gp0.push_back(w);
}
}  // namespace

TEST_F(Dma, AStoreDuringATransferGoesThroughTheBus) {
    DmaDevicePorts ports = kRecording;
    ports.gpu_write_gp0 = gp0_then_store;
    dma_set_device_ports_for_tests(&ports);
    const auto saved_check = g_core_diag.write_check;
    const auto saved_hook = g_psx_store_fp_hook;
    g_core_diag.write_check = bus_check;
    g_psx_store_fp_hook = bus_check;
    psx_store_path_sync();
    s_storing_cpu = &cpu;
    s_bus_checks = 0;
    for (uint32_t i = 0; i < 4; i++) ram_w(0x4000 + 4 * i, 0xE1000000u | i);
    dma_write(madr(2), 0x80004000u);
    dma_write(bcr(2), 4);
    dma_write(chcr(2), 0x01000001u);  // RAM to GPU, sync 0
    ASSERT_EQ(rec.gp0.size(), 4u);
    EXPECT_EQ(s_bus_checks, 4u) << "the stores went around the bus";
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(ram_r(0x40000 + 4 * i), 0xE1000000u | i);
    EXPECT_EQ(g_psx_store_path, PSX_STORE_PATH_FINGERPRINT);
    psx_gen_store_word(&cpu, 0x80040010u, 5, 0x80012344u);
    EXPECT_EQ(s_bus_checks, 4u) << "after the transfer";
    EXPECT_EQ(ram_r(0x40010), 5u);
    g_core_diag.write_check = saved_check;
    g_psx_store_fp_hook = saved_hook;
    psx_store_path_sync();
}

TEST_F(Dma, RegistersAfterResetAndDicrWriteRules) {
    dma_init();
    EXPECT_EQ(dma_read(kDpcr), 0x07654321u);
    EXPECT_EQ(dma_read(kDicr), 0u);
    // Only bits 0-6, 15 and 16-23 are stored; bit 31 is computed, so a
    // write of 0xFF00807F with bit 15 reads back with bit 31 set.
    dma_write(kDicr, 0xFFFFFFFFu);
    EXPECT_EQ(dma_read(kDicr), 0x80FF807Fu);
    dma_write(kDicr, 0x80000000u);
    EXPECT_EQ(dma_read(kDicr), 0u) << "bit 31 written alone is not stored";
    EXPECT_EQ(g_i_stat & 8u, 8u) << "the master flag rose with bit 15";
    // The fourth word of a channel reads 0 and is no open-bus access; the
    // two words after DICR are.
    const uint64_t before = g_io_openbus_reads;
    EXPECT_EQ(dma_read(madr(2) + 12), 0u);
    EXPECT_EQ(g_io_openbus_reads, before);
    EXPECT_EQ(dma_read(0x1F8010F8u), 0u);
    EXPECT_EQ(g_io_openbus_reads, before + 1);
}

TEST_F(Dma, CompletionFlagAcknowledgeAndInterruptOnlyOnTheRise) {
    enable_irq(6);
    dma_write(madr(6), 0x80001000u);
    dma_write(bcr(6), 2);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(dma_read(kDicr), 0xC0C00000u) << "flag 30 and the master flag";
    EXPECT_EQ(g_i_stat, 8u);
    // Forcing bit 15 while the master flag is already up raises nothing.
    g_i_stat = 0;
    dma_write(kDicr, 0x00C08000u);
    EXPECT_EQ(g_i_stat, 0u);
    // A second completion with the flag still set: no rise, no interrupt.
    dma_write(kDicr, 0x00C00000u);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(g_i_stat, 0u);
    // Writing 1 to the flag acknowledges it; the next completion raises.
    dma_write(kDicr, 0x40C00000u);
    EXPECT_EQ(dma_read(kDicr), 0x00C00000u);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(g_i_stat, 8u);
    // Without the channel's enable a completion sets no flag.
    g_i_stat = 0;
    dma_write(kDicr, 0x40800000u);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(dma_read(kDicr), 0x00800000u);
    EXPECT_EQ(g_i_stat, 0u);
}

// The trace's records, each written over an earlier lap's slot: what a
// record's kind leaves out reads zero.
TEST_F(Dma, TraceRecordsKeepNothingOfAnEarlierLap) {
    dma_debug_clear_trace();
    uint64_t seq = 0;
    DMATraceEntry* ring = const_cast<DMATraceEntry*>(dma_debug_get_trace(&seq));
    std::memset(ring, 0xFF, 4 * sizeof *ring);
    dma_write(kDicr, 0x00C00000u);  // 'W'
    dma_write(madr(6), 0x80001000u);
    dma_write(bcr(6), 2);
    dma_write(chcr(6), 0x11000002u);  // an ordering-table clear: 'S' and 'C'
    dma_debug_get_trace(&seq);
    ASSERT_EQ(seq, 3u);
    const DMATraceEntry &w = ring[0], &st = ring[1], &done = ring[2];
    EXPECT_EQ(w.kind, (uint32_t)'W');
    EXPECT_EQ(w.channel, -1);
    EXPECT_EQ(w.val, 0x00C00000u);
    for (uint32_t v : {w.total_words, w.madr, w.bcr, w.chcr}) EXPECT_EQ(v, 0u);
    EXPECT_EQ(st.kind, (uint32_t)'S');
    EXPECT_EQ(st.channel, 6);
    EXPECT_EQ(st.total_words, 2u);
    EXPECT_EQ(st.bcr, 2u);
    for (uint32_t v : {st.addr, st.val, st.mask}) EXPECT_EQ(v, 0u);
    EXPECT_EQ(done.kind, (uint32_t)'C');
    EXPECT_EQ(done.channel, 6);
    for (uint32_t v : {done.total_words, done.addr, done.val, done.mask}) EXPECT_EQ(v, 0u);
    EXPECT_EQ(ring[3].seq, ~0ull);  // the slot after the newest is untouched
}

TEST_F(Dma, StartNeedsBit24AndTheDpcrEnable) {
    dma_write(madr(6), 0x1000u);
    dma_write(bcr(6), 1);
    dma_write(chcr(6), 0x10000002u);  // trigger without start: nothing
    EXPECT_EQ(ram_r(0x1000), 0u);
    dma_write(kDpcr, kAllEnabled & ~(8u << 24));  // channel 6 disabled
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram_r(0x1000), 0u);
    EXPECT_TRUE(busy(6)) << "the write still lands in CHCR";
    dma_write(kDpcr, kAllEnabled);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram_r(0x1000), 0xFFFFFFu);
    EXPECT_EQ(dma_read(chcr(6)), 0x00000002u) << "bits 24 and 28 clear together";
}

TEST_F(Dma, OrderingTableClearWritesDescendingLinks) {
    dma_write(madr(6), 0x801FFFFCu);
    dma_write(bcr(6), 4);
    dma_write(chcr(6), 0x11000002u);
    EXPECT_EQ(ram_r(0x1FFFFC), 0x1FFFF8u);
    EXPECT_EQ(ram_r(0x1FFFF8), 0x1FFFF4u);
    EXPECT_EQ(ram_r(0x1FFFF4), 0x1FFFF0u);
    EXPECT_EQ(ram_r(0x1FFFF0), 0xFFFFFFu);
    EXPECT_EQ(ram_r(0x1FFFEC), 0u);
    EXPECT_EQ(dma_read(madr(6)), 0x801FFFFCu);
    EXPECT_FALSE(busy(6));
}

TEST_F(Dma, GpuBlockHandsEveryWordAtOnceAndCompletesOneCyclePerWordLater) {
    for (uint32_t i = 0; i < 0x100; i++) ram_w(0x4000 + 4 * i, 0xE1000000u | i);
    enable_irq(2);
    dma_write(madr(2), 0x80004000u);
    dma_write(bcr(2), 0x100);
    dma_write(chcr(2), 0x01000201u & ~0x200u);  // RAM to GPU, sync 0
    ASSERT_EQ(rec.gp0.size(), 0x100u);
    EXPECT_EQ(rec.gp0[0x80], 0xE1000080u);
    EXPECT_EQ(rec.gp0_src[0x80], 0x4200u);
    EXPECT_EQ(dma_read(madr(2)), 0x4400u);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(dma_cycles_to_internal_event(), 0x100u);
    step(0xFF);
    EXPECT_TRUE(busy(2));
    EXPECT_EQ(g_i_stat & 8u, 0u);
    step(1);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(g_i_stat & 8u, 8u);
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x84u);
}

TEST_F(Dma, GpuSync1WithoutZeroSubstitution) {
    struct Case {
        uint32_t bcr, chcr;
        size_t gp0_words, gpuread_words;
        bool done_at_once;
    } cases[] = {
        {0x00010000u, 0x01000201u, 0, 0, true},   // BS 0: no words, completes at once
        {0x00020004u, 0x01000201u, 8, 0, false},  // 2 blocks of 4
        {0x00020004u, 0x01000200u, 0, 8, false},  // GPUREAD to RAM
        {0x00000004u, 0x01000000u, 0, 0, true},   // GPU to RAM in sync 0: nothing moves
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "BCR 0x" << k.bcr << " CHCR 0x" << k.chcr);
        rec = Recorder{};
        dma_init();
        dma_write(kDpcr, kAllEnabled);
        dma_write(madr(2), 0x6000u);
        dma_write(bcr(2), k.bcr);
        dma_write(chcr(2), k.chcr);
        EXPECT_EQ(rec.gp0.size(), k.gp0_words);
        EXPECT_EQ(busy(2), !k.done_at_once);
        if (k.gpuread_words) {
            EXPECT_EQ(ram_r(0x6000 + 4 * (uint32_t)(k.gpuread_words - 1)), 0xAB000000u);
        }
        step(8);
        EXPECT_FALSE(busy(2));
    }
}

TEST_F(Dma, CdromWordsMoveEveryNineCyclesFromOneCycleAfterTheStart) {
    enable_irq(3);
    const uint32_t kDest = 0x8000;
    EXPECT_FALSE(dirty_ram_is_dirty(kDest));
    dma_write(madr(3), 0x80000000u | kDest);
    dma_write(bcr(3), 512);
    dma_write(chcr(3), 0x11000000u);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    EXPECT_EQ(dma_cycles_to_internal_event(), 1u);
    step(4599);
    ASSERT_EQ(rec.cd_read_at.size(), 511u);
    EXPECT_EQ(rec.cd_read_at.front(), 1u);
    EXPECT_EQ(rec.cd_read_at[1], 10u);
    EXPECT_TRUE(busy(3));
    EXPECT_EQ(g_i_stat & 8u, 0u);
    step(1);
    ASSERT_EQ(rec.cd_read_at.size(), 512u);
    EXPECT_EQ(rec.cd_read_at.back(), 4600u);
    EXPECT_FALSE(busy(3));
    EXPECT_FALSE(dma_cdrom_transfer_active());
    EXPECT_EQ(g_i_stat & 8u, 8u);
    EXPECT_EQ(ram_r(kDest), 0x1000u);
    EXPECT_EQ(ram_r(kDest + 511 * 4), 0x11FFu);
    // Words loaded by DMA are code to be interpreted, and the load is logged.
    EXPECT_TRUE(dirty_ram_is_dirty(kDest));
    ASSERT_EQ(cd_dma_log_get_total(), 1u);
    int32_t lba;
    uint32_t dest, size;
    cd_dma_log_get_entry(0, &lba, &dest, &size);
    EXPECT_EQ(lba, 150);
    EXPECT_EQ(dest, kDest);
    EXPECT_EQ(size, 2048u);
    cd_dma_log_get_entry(1, &lba, &dest, &size);
    EXPECT_EQ(lba, -1);
    // The capture heard the range before its first word and the bytes after
    // the last.
    EXPECT_EQ(rec.capture, (std::vector<std::string>{"before 32768 2048 (0)", "on 32768 2048 first=4096"}));
    uint64_t seq;
    const DMACDROMHistoryEntry* h = dma_debug_get_cdrom_history(&seq);
    ASSERT_EQ(seq, 1u);
    EXPECT_EQ(h[0].moved_words, 512u);
    EXPECT_EQ(h[0].completed, 1u);
    EXPECT_EQ(h[0].last_words[15], 0x11FFu);
}

TEST_F(Dma, CdromWaitsForTheControllerBetweenBlocksOnly) {
    rec.cd_ready = 0;
    dma_write(madr(3), 0x9000u);
    dma_write(bcr(3), 0x00020004u);  // request mode: 2 blocks of 4
    dma_write(chcr(3), 0x01000200u);
    EXPECT_EQ(dma_cycles_to_internal_event(), 0xFFFFFFFFu) << "nothing to wait for while not ready";
    step(100);
    EXPECT_TRUE(rec.cd_read_at.empty());
    rec.cd_ready = 1;
    step(1);
    EXPECT_EQ(rec.cd_read_at.size(), 1u) << "first word one cycle after the controller is ready";
    rec.cd_ready = 0;  // inside a block the words keep coming
    step(27);
    EXPECT_EQ(rec.cd_read_at.size(), 4u);
    EXPECT_EQ(dma_read(madr(3)), 0x9010u) << "MADR follows each finished block";
    step(100);
    EXPECT_EQ(rec.cd_read_at.size(), 4u);
    rec.cd_ready = 1;
    step(1 + 27);
    EXPECT_EQ(rec.cd_read_at.size(), 8u);
    EXPECT_FALSE(busy(3));
}

// CD-ROM words for an address past the RAM's 8 MB window (here the
// scratchpad's, cut to 24 bits) are taken from the controller and land
// nowhere; inside the window the 2 MB mirror as on the console.
TEST_F(Dma, CdromWordsPastTheRamWindowLandNowhere) {
    struct Case {
        uint32_t madr, lands;  // lands: RAM offset of the first word, or ~0 for none
    };
    for (const Case& c : {Case{0x1F800000u, ~0u}, Case{0x00FFFFF0u, ~0u}, Case{0x00600100u, 0x100u}}) {
        rec = Recorder{};
        for (uint32_t a = 0; a < 0x40; a += 4) ram_w(0x100 + a, 0xEEEEEEEEu);
        ram_w(0, 0xEEEEEEEEu);
        dma_write(madr(3), c.madr);
        dma_write(bcr(3), 4);
        dma_write(chcr(3), 0x11000000u);
        step(100);
        EXPECT_EQ(rec.cd_read_at.size(), 4u) << std::hex << c.madr;
        EXPECT_FALSE(busy(3)) << std::hex << c.madr;
        EXPECT_EQ(ram_r(0), 0xEEEEEEEEu) << std::hex << c.madr;
        EXPECT_EQ(ram_r(0x100), c.lands == ~0u ? 0xEEEEEEEEu : 0x1000u) << std::hex << c.madr;
    }
}

TEST_F(Dma, CdromFromRamIsRefusedWithoutAFlag) {
    enable_irq(3);
    dma_write(madr(3), 0x9000u);
    dma_write(bcr(3), 4);
    dma_write(chcr(3), 0x11000001u);
    EXPECT_EQ(dma_read(chcr(3)), 1u);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    step(100);
    EXPECT_TRUE(rec.cd_read_at.empty());
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x00u);
    EXPECT_EQ(g_i_stat, 0u);
}

TEST_F(Dma, SpuRequestModeCountsBlocksDownInBcr) {
    for (uint32_t i = 0; i < 64; i++) ram_w(0xA000 + 4 * i, i);
    dma_write(madr(4), 0xA000u);
    dma_write(bcr(4), 0x00040010u);
    dma_write(chcr(4), 0x01000201u);
    step(64 * 48);
    ASSERT_EQ(rec.spu_words.size(), 64u);
    EXPECT_EQ(rec.spu_words[63], 63u);
    for (int b = 0; b < 4; b++) EXPECT_EQ(rec.spu_bcr_high[16 * b], 3u - b) << "block " << b;
    EXPECT_FALSE(busy(4));
    EXPECT_EQ(dma_read(bcr(4)), 0x00000010u);
    EXPECT_EQ(dma_read(madr(4)), 0xA100u);
}

TEST_F(Dma, ClearingBit24CancelsWithoutAFlag) {
    enable_irq(4);
    dma_write(madr(4), 0xA000u);
    dma_write(bcr(4), 16);
    dma_write(chcr(4), 0x01000001u);
    step(48 * 3);
    dma_write(chcr(4), 0x00000001u);
    step(48 * 20);
    EXPECT_EQ(rec.spu_words.size(), 3u);
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x00u);
    // A fresh start is a new transfer of all 16 words.
    dma_write(chcr(4), 0x01000001u);
    step(48 * 16);
    EXPECT_EQ(rec.spu_words.size(), 19u);
    EXPECT_EQ(dma_read(kDicr) >> 24, 0x90u);
}

TEST_F(Dma, CyclesToIrqFollowsMaskAndDicrEnables) {
    dma_write(madr(4), 0xA000u);
    dma_write(bcr(4), 16);
    dma_write(chcr(4), 0x01000001u);
    EXPECT_EQ(dma_cycles_to_irq(0), 0xFFFFFFFFu);
    EXPECT_EQ(dma_cycles_to_irq(8), 1u);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 0xFFFFFFFFu);
    enable_irq(4);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 1u);
    step(1);
    EXPECT_EQ(dma_cycles_to_deliverable_irq(8), 48u);
}

TEST_F(Dma, InsaneBlockLengthIsAFatalStop) {
    dma_write(madr(6), 0x1000u);
    dma_write(bcr(6), 0x01001000u);
    EXPECT_EXIT(dma_write(chcr(6), 0x11000202u), testing::ExitedWithCode(1),
                "FATAL: DMA ch6 insane transfer length 0x100000 words \\(MADR=0x00001000 BCR=0x01001000 "
                "CHCR=0x11000202\\)");
}

TEST_F(Dma, SnapshotBodyRoundTripAndRefusals) {
    // A transfer in flight: CD-ROM, three words moved.
    dma_write(madr(3), 0x9000u);
    dma_write(bcr(3), 16);
    dma_write(chcr(3), 0x11000000u);
    dma_write(kDicr, 0x00888000u);
    step(19);
    EXPECT_EQ(dma_snapshot_bytes(), 391u);
    EXPECT_EQ(dma_snapshot_write(nullptr), 391u);
    std::vector<uint8_t> body(391);
    ASSERT_EQ(dma_snapshot_write(body.data()), 391u);

    dma_init();
    ASSERT_EQ(dma_snapshot_read(body.data(), 391), 1);
    EXPECT_EQ(dma_read(kDpcr), kAllEnabled);
    std::vector<uint8_t> again(391);
    dma_snapshot_write(again.data());
    EXPECT_EQ(again, body);
    step(13 * 9);
    EXPECT_EQ(rec.cd_read_at.size(), 16u) << "the restored transfer goes on where it was";
    EXPECT_FALSE(busy(3));

    // Lengths and values no transfer can produce change nothing.
    std::vector<uint8_t> now(391);
    dma_snapshot_write(now.data());
    EXPECT_EQ(dma_snapshot_read(body.data(), 390), 0);
    std::vector<uint8_t> longer(body);
    longer.push_back(0);
    EXPECT_EQ(dma_snapshot_read(longer.data(), 392), 0);
    const size_t kCdrom = 92 + 2 * 48;  // third asynchronous record
    struct Bad {
        const char* what;
        size_t offset;
        uint64_t value;
        int bytes;
    } bad[] = {
        {"cycles per word", kCdrom + 44, 1, 4},
        {"remaining above total", kCdrom + 12, 17, 8},
        {"total above 32 bits", kCdrom + 4, 0x100000000ull, 8},
    };
    for (const Bad& b : bad) {
        std::vector<uint8_t> crafted(body);
        for (int i = 0; i < b.bytes; i++) crafted[b.offset + i] = (uint8_t)(b.value >> (8 * i));
        EXPECT_EQ(dma_snapshot_read(crafted.data(), 391), 0) << b.what;
    }
    std::vector<uint8_t> after(391);
    dma_snapshot_write(after.data());
    EXPECT_EQ(after, now);
}

TEST_F(Dma, BusRoutesPartialWidthWritesAsMasks) {
    // A 16-bit store into CHCR's upper half starts the channel; one into
    // the lower half leaves a running transfer alone.
    dma_write(madr(6), 0x2000u);
    dma_write(bcr(6), 2);
    psx_write_half(0xBF8010E8u, 0x0002u);
    EXPECT_EQ(ram_r(0x2000), 0u);
    psx_write_half(0xBF8010EAu, 0x1100u);
    EXPECT_EQ(ram_r(0x2000), 0x1FFCu);
    EXPECT_EQ(psx_read_word(0xBF8010E8u), 0x00000002u);
}
