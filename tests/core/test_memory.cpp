/*
 * Drives the guest's memory bus directly through its read and write functions and checks what each
 * address region returns, drops or counts. Each test starts with cleared memory, no BIOS image and
 * no mod windows, and with no status register bound, so stores are not held back by cache
 * isolation unless a test binds one. Event counters are compared with values taken earlier in the
 * same test, because they need not start at zero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_memory.h"

namespace {
class Bus : public ::testing::Test {
protected:
    void SetUp() override {
        memory_set_sr_ptr(nullptr);
        memory_init_with_image(nullptr, 0);
        psx_mod_memory_reset();
    }
    // Tests bind the address of a local variable or of a local CPU record, which would dangle once
    // the test body returns.
    void TearDown() override { memory_set_sr_ptr(nullptr); }
};
}  // namespace

TEST_F(Bus, SrBeforeBindingReadsZero) {
    EXPECT_EQ(memory_get_sr(), 0u);
    uint32_t sr = 0x401;
    memory_set_sr_ptr(&sr);
    EXPECT_EQ(memory_get_sr(), 0x401u);
}

TEST_F(Bus, RamMirrorsReachTheSameWord) {
    psx_write_word(0x00000010, 0xDEADBEEF);
    // The 2 MiB of RAM repeat through the first 8 MiB and in each segment: 0x80600010 is physical
    // 0x600010, and modulo 0x200000 that is 0x10.
    for (uint32_t a : {0x00000010u, 0x00200010u, 0x80600010u, 0xA0000010u}) EXPECT_EQ(psx_read_word(a), 0xDEADBEEFu) << std::hex << a;
    psx_write_byte(0xA0000011, 0x55);
    // Little-endian lanes: the byte at offset 1 is bits 8 to 15, so 0xBE becomes 0x55 and the rest
    // of the word stays.
    EXPECT_EQ(psx_read_word(0x80000010), 0xDEAD55EFu);
    EXPECT_EQ(psx_read_half(0x00600012), 0xDEADu);
    EXPECT_EQ(psx_read_byte(0x80200013), 0xDEu);
}

TEST_F(Bus, UnmappedAndSpecialRegions) {
    struct Case {
        uint32_t addr;
        int width;
        uint32_t expect;
    } cases[] = {
        {0x1F000100, 4, 0xFFFFFFFF}, {0x1F000100, 2, 0xFFFF}, {0x1F000101, 1, 0xFF},  // expansion region
        {0x1F900000, 4, 0},                                                            // nothing there
        {0x1F802000, 4, 0},                                                            // I/O, no device
    };
    for (const Case& c : cases) {
        uint32_t v = c.width == 4 ? psx_read_word(c.addr) : c.width == 2 ? psx_read_half(c.addr) : psx_read_byte(c.addr);
        EXPECT_EQ(v, c.expect) << std::hex << c.addr << " width " << c.width;
    }
}

TEST_F(Bus, CacheControlAndKseg2) {
    // Ignored accesses are counted, so a rise of one tells an unanswered access from a register
    // that really holds 0.
    uint64_t reads = g_kseg2_ignored_reads, writes = g_kseg2_ignored_writes;
    psx_write_word(0xFFFE0130, 0x1E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
    EXPECT_EQ(g_kseg2_ignored_reads, reads);
    EXPECT_EQ(psx_read_half(0xFFFE0130), 0u);  // only word accesses reach the register
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 1);
    psx_write_half(0xFFFE0130, 0x1234);
    EXPECT_EQ(g_kseg2_ignored_writes, writes + 1);
    EXPECT_EQ(psx_read_word(0xC0000000), 0u);  // not RAM despite physical 0
    EXPECT_EQ(g_kseg2_ignored_reads, reads + 2);
}

TEST_F(Bus, IsolatedCacheDropsStoresButCountsThem) {
    // SR bit 16 isolates the cache.
    uint32_t sr = 0x10000;
    memory_set_sr_ptr(&sr);
    psx_write_word(0x80000100, 0x11111111);
    psx_write_half(0x80000100, 0x2222);
    psx_write_byte(0x80000100, 0x33);
    uint64_t before = g_guest_store_count;
    psx_write_word(0x80000100, 0x44444444);
    EXPECT_EQ(g_guest_store_count, before + 1);
    psx_write_word(0xFFFE0130, 0x804);  // the cache-control register is still written
    // Isolation is lifted before reading, so the reads below show what RAM itself holds: still the
    // 0 from the fixture's clearing.
    memory_set_sr_ptr(nullptr);
    EXPECT_EQ(psx_read_word(0x80000100), 0u);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x804u);
}

TEST_F(Bus, ScratchpadAndBiosRom) {
    psx_write_word(0x1F800000, 0xCAFEF00D);
    // The last halfword of the 1 KiB scratchpad.
    psx_write_half(0x1F8003FE, 0xBEEF);
    EXPECT_EQ(psx_read_word(0x9F800000), 0xCAFEF00Du);
    EXPECT_EQ(psx_read_half(0x1F8003FE), 0xBEEFu);
    uint8_t img[16] = {0x78, 0x56, 0x34, 0x12, 0xAA};
    memory_init_with_image(img, sizeof img);
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x12345678u);
    EXPECT_EQ(psx_read_word(0x1FC00000), 0x12345678u);
    EXPECT_EQ(psx_read_byte(0x9FC00004), 0xAAu);
    psx_write_word(0xBFC00000, 0);  // ROM is read-only
    EXPECT_EQ(psx_read_word(0xBFC00000), 0x12345678u);
    // The checksum adds the image as 32-bit words, not bytes: 0xAA and the three zeros after it
    // form the second word, and the remaining words are zero.
    EXPECT_EQ(memory_get_bios_checksum(), 0x12345678u + 0xAAu);
    EXPECT_EQ(psx_read_word(0x9F800000), 0u);  // memory_init clears the scratchpad
}

TEST_F(Bus, MemoryControlRegistersStoreAndMergeLanes) {
    psx_write_word(0x1F801000, 0x1F000000);
    psx_write_half(0x1F801002, 0xABCD);
    // The halfword at offset 2 replaces bits 16 to 31 only: 0x1F00 becomes 0xABCD.
    EXPECT_EQ(psx_read_word(0x1F801000), 0xABCD0000u);
    psx_write_byte(0x1F801061, 0x0B);
    EXPECT_EQ(psx_read_word(0x1F801060), 0x00000B00u);
    EXPECT_EQ(psx_read_byte(0x1F801061), 0x0Bu);
}

// A write is ANDed into the status, limited to the lanes it covers: a zero byte at offset 0 turns
// 0x7FF into 0x700.
TEST_F(Bus, InterruptStatusAcknowledgeByLane) {
    g_i_stat = 0x7FF;
    psx_write_byte(0x1F801070, 0);  // clears lines 0-7, leaves 8-10
    EXPECT_EQ(g_i_stat, 0x700u);
    g_i_stat = 0x7FF;
    psx_write_half(0x1F801072, 0);  // the upper half holds no lines
    EXPECT_EQ(g_i_stat, 0x7FFu);
    uint64_t acks = g_vblank_ack_count;
    psx_write_word(0x1F801070, ~1u);  // 1 bits leave lines pending
    EXPECT_EQ(g_i_stat, 0x7FEu);
    EXPECT_EQ(g_vblank_ack_count, acks + 1);
    EXPECT_EQ(psx_read_word(0x1F801070), 0x7FEu);
    EXPECT_EQ(psx_read_byte(0x1F801071), 0x07u);
}

TEST_F(Bus, InterruptMaskWritesAndTrace) {
    int idx0, count0;
    memory_get_imask_trace(&idx0, &count0);
    int set0 = memory_get_imask_bit7_set_count(), clr0 = memory_get_imask_bit7_clear_count();
    psx_write_word(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(g_i_mask, 0x7FFu);
    psx_write_byte(0x1F801074, 0x01);
    EXPECT_EQ(g_i_mask, 0x701u);
    psx_write_half(0x1F801076, 0xFFFF);  // lanes above bit 10 hold nothing
    EXPECT_EQ(psx_read_word(0x1F801074), 0x701u);
    int idx, count;
    const ImaskTraceEntry* t = memory_get_imask_trace(&idx, &count);
    EXPECT_EQ(count, count0 + 3);
    // idx is the next slot to fill, so the byte write, second to last of three, is two back.
    // Adding the size first keeps the index from going negative when idx is 0 or 1.
    const ImaskTraceEntry& e = t[(idx + PSX_IMASK_TRACE_SIZE - 2) % PSX_IMASK_TRACE_SIZE];
    EXPECT_EQ(e.old_mask, 0x7FFu);
    EXPECT_EQ(e.new_mask, 0x701u);
    EXPECT_EQ(e.width, 8);
    EXPECT_EQ(e.bit7_clear, 1);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
    EXPECT_EQ(memory_get_imask_bit7_clear_count(), clr0 + 1);
}

TEST_F(Bus, OpenBusCounting) {
    uint64_t r = g_io_openbus_reads, w = g_io_openbus_writes, all = g_mmio_access_count;
    psx_read_word(0x1F801900);   // no device: counted
    psx_read_word(0x1F802020);   // the 0x1F802000 region: not counted for 32 bits
    psx_read_half(0x1F802020);   // 16-bit accesses always count
    psx_write_half(0x1F801810, 1);  // 16-bit never reaches the GPU
    EXPECT_EQ(g_io_openbus_reads, r + 2);
    EXPECT_EQ(g_io_openbus_writes, w + 1);
    EXPECT_EQ(g_mmio_access_count, all + 4);
}

TEST_F(Bus, ModWindows) {
    // The first argument is the size in bytes, the second the alignment, where 0 asks for none. An
    // access reaches the window only if all its bytes fit: the word at offset 8 ends at byte 11 of
    // 14, while one at offset 12 would need byte 15.
    EXPECT_EQ(psx_mod_memory_alloc(14, 0), 0x9F000000u);
    psx_write_word(0x9F000008, 0x01020304);
    EXPECT_EQ(psx_read_word(0x9F000008), 0x01020304u);
    EXPECT_EQ(psx_read_word(0x9F00000C), 0xFFFFFFFFu);  // only 2 used bytes left: expansion region
    psx_write_half(0x9F00000C, 0x7788);
    EXPECT_EQ(psx_read_half(0x9F00000C), 0x7788u);
    psx_mod_memory_reset();
    // Refused requests return 0 and use up nothing: an alignment that is not a power of two, one
    // that is too large, and an empty size. The next valid request still gets the window's base.
    EXPECT_EQ(psx_mod_memory_alloc(1, 3), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 8192), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(0, 4), 0u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000000u);
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000001u);
    // Two bytes are in use, so the next free offset 2 is rounded up to 4.
    EXPECT_EQ(psx_mod_memory_alloc(4, 4), 0x9F000004u);
    EXPECT_EQ(psx_mod_memory_alloc(PSX_MOD_WINDOW_SIZE, 0), 0u);  // does not fit any more
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(64, 16), 0x80F00000u);
    psx_write_word(0x80F00010, 0xA5A5A5A5);
    EXPECT_EQ(psx_read_word(0x80F00010), 0xA5A5A5A5u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00013), 0xF00010u);
    // One byte past the 64 allocated, the address is treated as RAM again and wraps to 2 MiB:
    // 0xF00040 becomes 0x100040. Results are also rounded down to a word, as in 0x12345 to
    // 0x12344.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80F00040), 0x100040u & 0x1FFFFCu);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x80012345), 0x12344u);
}

TEST_F(Bus, CpuRecordInitialState) {
    CPUState cpu;
    // A nonzero fill, so that a field the initialiser forgets does not pass as zero by luck.
    std::memset(&cpu, 0xAB, sizeof cpu);
    psx_cpu_record_init(&cpu);
    EXPECT_EQ(cpu.pc, 0xBFC00000u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400000u);
    // 32 is outside the register numbers 0 to 31, so it names no register.
    EXPECT_EQ(cpu.ld_which_t, 32);
    EXPECT_EQ(cpu.gpr[31], 0u);
    EXPECT_EQ(cpu.read_word, &psx_read_word);
    EXPECT_EQ(cpu.write_byte, &psx_write_byte);
    // Initialising the record also binds its SR to the bus, which therefore sees the record's
    // value without a separate call.
    EXPECT_EQ(memory_get_sr(), 0x00400000u);
    cpu.write_word(0x80001000, 7);
    EXPECT_EQ(cpu.read_word(0x00001000), 7u);
}
