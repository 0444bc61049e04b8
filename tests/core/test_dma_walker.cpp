// The GPU linked-list walker, through DMA channel 2: one word per cycle with
// headers, the node limit, cancel and dropped starts; and the state machine
// on its own with an operations table of the test's.
#include <gtest/gtest.h>

#include <vector>

#include "machine_fixture.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_devices.h"

namespace {

constexpr uint32_t kDicr = 0x1F8010F4u, kMadr2 = 0x1F8010A0u, kBcr2 = 0x1F8010A4u, kChcr2 = 0x1F8010A8u;
constexpr uint32_t kLinkedList = 0x01000401u;

std::vector<uint32_t> s_words, s_sources;
void rec_gp0(uint32_t w) { s_words.push_back(w); }
void rec_src(uint32_t a) { s_sources.push_back(a); }

DmaDevicePorts recording_ports() {
    DmaDevicePorts p = *dma_default_device_ports();
    p.gpu_write_gp0 = rec_gp0;
    p.gpu_set_gp0_source = rec_src;
    return p;
}
const DmaDevicePorts kPorts = recording_ports();

}  // namespace

class Walker : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        s_words.clear();
        s_sources.clear();
        dma_init();
        dma_set_device_ports_for_tests(&kPorts);
        dma_write(0x1F8010F0u, 0x0FEDCBA9u);  // every channel enabled
        dma_write(kDicr, 0x00840000u);       // channel 2 raises line 3
    }
    void TearDown() override {
        dma_set_device_ports_for_tests(nullptr);
        Machine::TearDown();
    }
    void start(uint32_t addr) {
        dma_write(kMadr2, addr);
        dma_write(kBcr2, 0);
        dma_write(kChcr2, kLinkedList);
    }
    static bool busy() { return dma_read(kChcr2) & (1u << 24); }
    // Cycles until channel 2 is idle, one cycle at a time (bounded).
    static uint32_t cycles_to_finish(uint32_t bound) {
        for (uint32_t n = 1; n <= bound; n++) {
            dma_advance(1);
            if (!busy()) return n;
        }
        return 0;
    }
    static DMAGpuOtStats stats() {
        DMAGpuOtStats s;
        dma_debug_get_gpu_ot_stats(&s);
        return s;
    }
};

TEST_F(Walker, EmptyEndNodeTakesOneCycle) {
    ram_w(0x1000, 0x00FFFFFFu);
    start(0x80001000u);
    EXPECT_TRUE(busy());
    EXPECT_EQ(stats().active, 1u);
    EXPECT_EQ(cycles_to_finish(10), 1u);
    EXPECT_EQ(dma_read(kMadr2), 0xFFFFFFu);
    EXPECT_EQ(stats().completes, 1u);
    EXPECT_EQ(stats().nodes_last, 1u);
    EXPECT_EQ(g_i_stat & 8u, 8u);
    EXPECT_TRUE(s_words.empty());
}

TEST_F(Walker, NodeOfThreeWordsTakesFourCyclesAndSendsItsPayload) {
    // An empty node first (1 cycle), then 3 words and the end marker (4).
    ram_w(0x2000, 0x00002100u);
    ram_w(0x2100, 0x03FFFFFFu);
    ram_w(0x2104, 0x20FF0000u);
    ram_w(0x2108, 0x00100010u);
    ram_w(0x210C, 0x00200020u);
    start(0x2000u);
    EXPECT_EQ(cycles_to_finish(20), 5u);
    EXPECT_EQ(s_words, (std::vector<uint32_t>{0x20FF0000u, 0x00100010u, 0x00200020u}));
    EXPECT_EQ(s_sources, (std::vector<uint32_t>{0x2104u, 0x2108u, 0x210Cu}));
    EXPECT_EQ(stats().words_last, 5u) << "two headers and three payload words";
}

TEST_F(Walker, SelfLinkedNodeStopsAtTheNodeLimit) {
    ram_w(0x3000, 0x00003000u);
    start(0x3000u);
    dma_advance(0xFFFFFFFFu);  // a huge step runs the walk to its end in one call
    EXPECT_FALSE(busy());
    EXPECT_EQ(dma_debug_gpu_linked_list()->hit_limit, 1u);
    EXPECT_EQ(stats().nodes_last, 0x40000u);
    EXPECT_EQ(stats().completes, 1u);
    EXPECT_EQ(dma_read(kMadr2), 0x3000u) << "MADR holds the first node not read";
    EXPECT_EQ(g_i_stat & 8u, 8u);
}

TEST_F(Walker, ZeroCyclesChangeNothingAndASecondStartIsDropped) {
    ram_w(0x4000, 0x00004000u);  // runs until the limit
    start(0x4000u);
    const DMAGPULinkedList before = *dma_debug_gpu_linked_list();
    dma_advance(0);
    EXPECT_EQ(0, memcmp(&before, dma_debug_gpu_linked_list(), sizeof before));
    dma_advance(10);
    dma_write(kChcr2, kLinkedList);
    EXPECT_EQ(stats().starts, 1u);
    EXPECT_EQ(stats().starts_dropped, 1u);
    EXPECT_EQ(dma_debug_gpu_linked_list()->nodes_processed, 10u) << "the running walk goes on";
}

TEST_F(Walker, CancelRecordsTheWalkAndRaisesNothing) {
    ram_w(0x5000, 0x00005000u);
    start(0x5000u);
    for (int i = 0; i < 3; i++) (void)dma_read(kChcr2);  // the game polls
    dma_advance(7);
    dma_write(kChcr2, kLinkedList & ~(1u << 24));
    EXPECT_FALSE(busy());
    EXPECT_FALSE(dma_debug_gpu_linked_list()->active);
    const DMAGpuOtStats s = stats();
    EXPECT_EQ(s.cancels, 1u);
    EXPECT_EQ(s.cancel_ring_count, 1u);
    EXPECT_EQ(s.cancel_ring[0].nodes, 7u);
    EXPECT_EQ(s.cancel_ring[0].polls, 3u);
    EXPECT_EQ(s.chcr_reads_in_walk, 3u);
    EXPECT_EQ(s.completes, 0u);
    EXPECT_EQ(dma_read(kDicr) >> 24, 0u);
    EXPECT_EQ(g_i_stat & 8u, 0u);
}

// The state machine alone: cycles paid per step, and a table without the
// optional slots.
namespace {
struct Chain {
    std::vector<uint32_t> mem;  // word index = address / 4
    int completed = -1;
    std::vector<uint32_t> emitted;
};
uint32_t chain_read(void* o, uint32_t a) { return static_cast<Chain*>(o)->mem[a / 4]; }
void chain_emit(void* o, uint32_t, uint32_t w) { static_cast<Chain*>(o)->emitted.push_back(w); }
void chain_complete(void* o, int hit) { static_cast<Chain*>(o)->completed = hit; }
int chain_skip(void*, uint32_t, uint32_t n) { return n != 2; }  // payloads of 2 words are not sent
}  // namespace

TEST(WalkerStateMachine, CostsAndSkippedPayloads) {
    Chain c;
    // node 0: 2 words -> node 16: 1 word -> end
    c.mem = {0x02000010u, 0xA, 0xB, 0, 0x01FFFFFFu, 0xC};
    const DMAGPULinkedListOps ops = {nullptr, chain_read, nullptr, chain_skip, chain_emit, chain_complete};
    DMAGPULinkedList ll;
    dma_gpu_ll_start(&ll, 0, 16);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&ll), 1u);
    dma_gpu_ll_advance(&ll, 3, &ops, &c);  // header, setup (free), two payload words
    EXPECT_EQ(ll.nodes_processed, 1u);
    EXPECT_EQ(ll.payload_index, 2u);
    EXPECT_EQ(ll.phase, DMA_GPU_LL_PHASE_HEADER);
    EXPECT_TRUE(c.emitted.empty()) << "the 2-word node's payload is stepped, not sent";
    dma_gpu_ll_advance(&ll, 1, &ops, &c);
    EXPECT_EQ(ll.phase, DMA_GPU_LL_PHASE_PAYLOAD);
    EXPECT_EQ(c.completed, -1);
    dma_gpu_ll_advance(&ll, 1, &ops, &c);
    EXPECT_EQ(c.completed, 0);
    EXPECT_EQ(c.emitted, (std::vector<uint32_t>{0xC}));
    EXPECT_EQ(ll.total_words, 5u);
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&ll), 0xFFFFFFFFu);
    // Without a read slot nothing runs.
    const DMAGPULinkedListOps no_read = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    dma_gpu_ll_start(&ll, 0, 16);
    dma_gpu_ll_advance(&ll, 100, &no_read, &c);
    EXPECT_EQ(ll.nodes_processed, 0u);
}
