// The GPU's diagnostic records: class counters, the packet ring (wrap,
// stored words, guest context, builder chain), the census and its file, the
// transfer histories and the shaded-quad capture. The records live for the
// whole process, so every check works on the change a packet makes. The
// first test needs a process in which nothing has been recorded yet.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_diag.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "recording_backend.h"

// The tests set the frame counter themselves to choose the frame stamped on a record, and put it
// back to 0 when they are done.
extern uint64_t s_frame_count;

namespace {

// Starts each test with a zeroed CPU that is not yet bound, so packets pick up guest registers
// only after a test points debug_cpu_ptr at cpu. TearDown unbinds it because cpu is a member and
// goes away with the fixture, while the pointer is global.
class GpuDiag : public testing::Test {
protected:
    void SetUp() override {
        rec::install_and_reset();
        std::memset(&cpu, 0, sizeof cpu);
        debug_cpu_ptr = nullptr;
    }
    void TearDown() override {
        debug_cpu_ptr = nullptr;
        gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
    }
    // Keeps the offset within 2 MiB and drops the low two bits, so 0x801F0000 writes at offset
    // 0x1F0000 and each write is a whole aligned word.
    static void put_ram(uint32_t addr, uint32_t v) { std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFC), &v, 4); }
    // Finds the newest frame from the ring's span, dumps that frame and takes its last entry.
    // Returns a zeroed entry, after a failed check, when the frame is empty.
    static GpuGp0RingEntry newest() {
        // The newest entry is the last of its frame.
        static std::vector<GpuGp0RingEntry> buf(GPU_GP0_RING_CAPACITY);
        uint32_t oldest, frame;
        gpu_gp0_ring_frame_span(&oldest, &frame);
        const int n = gpu_gp0_ring_dump_frame(frame, buf.data(), (int)buf.size());
        EXPECT_GT(n, 0);
        return n > 0 ? buf[n - 1] : GpuGp0RingEntry{};
    }
    CPUState cpu;
};

int g_alloc_calls;
// Counts the attempts, so the test can tell one failed allocation from one per packet.
void* failing_alloc(size_t, size_t) {
    g_alloc_calls++;
    return nullptr;
}

// Runs first: nothing may have been recorded before it.
TEST(GpuDiagAlloc, AFailedAllocationIsReportedOnceAndRetriedEvery600Frames) {
    // A ring that already exists would not ask for memory again, and the failing allocator would
    // go unused.
    ASSERT_EQ(gpu_gp0_ring_total(), 0u) << "this test needs a fresh process";
    gpu_diag_set_allocator_for_tests(failing_alloc);
    g_alloc_calls = 0;
    // The frame of the first failure; the retry is due 600 frames later, at 1600.
    s_frame_count = 1000;
    testing::internal::CaptureStderr();
    rec::install_and_reset();  // its packets already try
    for (int i = 0; i < 100; i++) gpu_write_gp0(0x00000000u);
    // 599 frames after the failure, one short of the retry, so this packet must not call the
    // allocator.
    s_frame_count = 1599;
    gpu_write_gp0(0x00000000u);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_alloc_calls, 1);
    EXPECT_EQ(gpu_gp0_ring_total(), 0u);
    EXPECT_NE(err.find("GPU packet ring: cannot allocate"), std::string::npos) << err;
    // Searches again from just past the first match: the message may appear once, however many
    // packets were lost.
    EXPECT_EQ(err.find("cannot allocate", err.find("cannot allocate") + 1), std::string::npos);
    // The census switches itself off.
    gpu_ws_census_set(1);
    testing::internal::CaptureStderr();
    // Turning the census on is not enough to see the failure; it is reported when the first
    // primitive arrives.
    gp0({0x20FFFFFFu, 0x00000000u, 0x00000010u, 0x00100000u});
    EXPECT_NE(testing::internal::GetCapturedStderr().find("primitive census"), std::string::npos);
    EXPECT_EQ(gpu_ws_census_seq(), 0u);
    gpu_diag_set_allocator_for_tests(nullptr);
    gp0({0x20FFFFFFu, 0x00000000u, 0x00000010u, 0x00100000u});
    // Memory is available again, but the census does not retry by itself as the ring does.
    EXPECT_EQ(gpu_ws_census_seq(), 0u);  // still off

    // 600 frames on, the next packet allocates and is recorded.
    s_frame_count = 1600;
    g_alloc_calls = 0;
    gpu_write_gp0(0x00000000u);
    // The total is 1 because packets that found no ring were not counted.
    EXPECT_EQ(gpu_gp0_ring_total(), 1u);
    s_frame_count = 0;
    gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
}

TEST_F(GpuDiag, EachPacketAdvancesExactlyItsClassCounter) {
    // One packet per class, with variants that take different paths. Each list holds the complete
    // packet including polyline terminators and transfer data, so the next case starts on a
    // command word.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int klass;  // 0 nop, 1 fill, 2 draw, 3 env, 4 copy, -1 none
    } cases[] = {
        {"nop 00", {0x00000000u}, 0},
        {"nop 01", {0x01000000u}, 0},
        {"fill", {0x02000000u, 0x00000000u, 0x00010010u}, 1},
        {"triangle", {0x20FFFFFFu, 0x00000000u, 0x00000010u, 0x00100000u}, 2},
        {"rectangle", {0x7C000000u, 0x00000000u, 0x00000000u}, 2},
        {"mono polyline", {0x48000000u, 0x00000000u, 0x00100010u, 0x55555555u}, 2},
        {"shaded polyline", {0x58000000u, 0x00000000u, 0x00000000u, 0x00100010u, 0x55555555u}, 2},
        {"copy 80", {0x80000000u, 0x00000000u, 0x00100010u, 0x00010001u}, 4},
        {"CPU-to-VRAM", {0xA0000000u, 0x00000000u, 0x00010002u, 0x12345678u}, 4},
        {"VRAM-to-CPU", {0xC0000000u, 0x00000000u, 0x00010001u}, 4},
        {"E1", {0xE1000000u}, 3},
        {"E6", {0xE6000000u}, 3},
        {"03", {0x03000000u}, -1},
        {"1E", {0x1E000000u}, -1},
        {"E0", {0xE0000000u}, -1},
        {"E7", {0xE7000000u}, -1},
        {"FF", {0xFF000000u}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t before[5], after[5];
        gpu_get_gp0_stats(&before[0], &before[1], &before[2], &before[3], &before[4]);
        const uint8_t op = (uint8_t)(c.words[0] >> 24);
        const uint32_t op_before = gpu_get_opcode_count(op);
        const uint64_t words_before = gpu_get_gp0_count(), ring_before = gpu_gp0_ring_total();
        for (uint32_t w : c.words) gpu_write_gp0(w);
        gpu_get_gp0_stats(&after[0], &after[1], &after[2], &after[3], &after[4]);
        // The expected class moves by one and the other four stay put. With -1 no index matches,
        // so all five must stay.
        for (int k = 0; k < 5; k++) EXPECT_EQ(after[k] - before[k], k == c.klass ? 1u : 0u) << "class " << k;
        // Counted by opcode even for commands that belong to no class, such as 03 or FF.
        EXPECT_EQ(gpu_get_opcode_count(op) - op_before, 1u);
        EXPECT_EQ(gpu_get_gp0_count() - words_before, c.words.size());
        // One entry per packet whatever its length: the five-word shaded polyline adds one, the
        // same as a NOP.
        EXPECT_EQ(gpu_gp0_ring_total() - ring_before, 1u);
        // Holds for VRAM-to-CPU as well, although its pixel has not been read yet.
        EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    }
}

TEST_F(GpuDiag, RingEntriesKeepTheWordsAndTheGuestContext) {
    s_frame_count = 0x100000007ull;  // the low 32 bits stamp the entry
    g_debug_last_store_pc = 0x80012340u;
    g_debug_current_func_addr = 0x80045600u;
    cpu.gpr[31] = 0x80078900u;
    debug_cpu_ptr = &cpu;
    // Set before the words are sent, because the entry stores the source that is current when the
    // packet arrives.
    gpu_set_gp0_source(0x000ABC00u);
    // Shaded textured quad: 12 words.
    std::vector<uint32_t> quad(12);
    // Makes every word different, for example word 3 is 0x3C030003, so a lost or swapped word
    // shows up in the comparison.
    for (uint32_t i = 0; i < 12; i++) quad[i] = 0x3C000000u | (i == 0 ? 0 : (i << 16 | i));
    for (uint32_t w : quad) gpu_write_gp0(w);
    GpuGp0RingEntry e = newest();
    EXPECT_EQ(e.frame, 7u);
    // Sequence numbers start at 0, so the newest entry is one below the total, cut to 32 bits.
    EXPECT_EQ(e.seq, (uint32_t)(gpu_gp0_ring_total() - 1));
    EXPECT_EQ(e.src_addr, 0x000ABC00u);
    EXPECT_EQ(e.pc, 0x80012340u);
    EXPECT_EQ(e.func, 0x80045600u);
    EXPECT_EQ(e.ra, 0x80078900u);
    EXPECT_EQ(e.opcode, 0x3C);
    EXPECT_EQ(e.n_words, 12);
    EXPECT_EQ(e.ot_rank, 0xFFFF);
    EXPECT_EQ(std::vector<uint32_t>(e.cmd, e.cmd + 12), quad);
    EXPECT_EQ(e.csp, 0u);

    // A polyline is recorded at its command word alone.
    gp0({0x4A00FF00u, 0x00000000u});
    e = newest();
    EXPECT_EQ(e.opcode, 0x4A);
    EXPECT_EQ(e.n_words, 1);
    EXPECT_EQ(e.cmd[0], 0x4A00FF00u);
    EXPECT_EQ(e.cmd[1], 0u);
    // Taken as the second vertex although it looks like a terminator; the next one ends the line.
    // Without both, later words would be read as more vertices.
    gpu_write_gp0(0x55555555u);
    gpu_write_gp0(0x55555555u);  // the terminator needs two vertices
    gp0({0x00000000u});
    s_frame_count = 0;
    // These globals outlive the fixture, so the test clears them itself.
    g_debug_last_store_pc = g_debug_current_func_addr = 0;
}

TEST_F(GpuDiag, TheBuilderChainKeepsOnlyReturnAddressesAfterACall) {
    debug_cpu_ptr = &cpu;
    const uint32_t sp = 0x801F0000u;
    cpu.gpr[29] = sp;
    // Clears 256 stack words first, so leftovers in RAM cannot appear as return addresses.
    for (uint32_t k = 0; k < 256; k++) put_ram(sp + 4 * k, 0);
    // The word tested is the one 8 bytes before the return address: a MIPS call returns past
    // itself and its delay slot. Here that word is 0x80020008, set to zero, which is no call.
    put_ram(sp + 0, 0x80020010u);   // in the code range, but no call before it: a decoy
    put_ram(0x80020008u, 0x00000000u);
    put_ram(sp + 8, 0x80030008u);   // after a JAL
    // Top six bits 000011 make this a JAL, and its return address is 0x80030000 + 8.
    put_ram(0x80030000u, 0x0C00ABCDu);
    put_ram(sp + 12, 0x80040010u);  // after a JALR
    // JALR through register 2 with the link in register 31, returning to 0x80040008 + 8.
    put_ram(0x80040008u, 0x0040F809u);
    put_ram(sp + 16, 0x80040012u);  // not aligned
    put_ram(sp + 20, 0x80120000u);  // past the code range
    gp0({0x80000000u, 0x00000000u, 0x00100010u, 0x00010001u});
    GpuGp0RingEntry e = newest();
    EXPECT_EQ(e.csp, sp);
    // Found addresses keep their stack order, lowest stack address first, and unused places are
    // zero. The decoy is left out because real call sites were found.
    EXPECT_EQ(std::vector<uint32_t>(e.bld, e.bld + 6),
              std::vector<uint32_t>({0x80030008u, 0x80040010u, 0, 0, 0, 0}));

    // Without any call-preceded word every aligned word of the range counts.
    put_ram(sp + 8, 0);
    put_ram(sp + 12, 0);
    gp0({0x80000000u, 0x00000000u, 0x00100010u, 0x00010001u});
    e = newest();
    EXPECT_EQ(std::vector<uint32_t>(e.bld, e.bld + 6), std::vector<uint32_t>({0x80020010u, 0, 0, 0, 0, 0}));

    // A stack at the top of RAM scans only what lies below 2 MiB.
    cpu.gpr[29] = 0x801FFFF8u;
    put_ram(0x801FFFF8u, 0x80030008u);
    put_ram(0x801FFFFCu, 0x80040010u);
    put_ram(0x80030008u - 8, 0x0C00ABCDu);
    put_ram(0x80040010u - 8, 0x0040F809u);
    put_ram(0x80000000u, 0x80030008u);  // what a wrapped scan would find first
    gp0({0x80000000u, 0x00000000u, 0x00100010u, 0x00010001u});
    e = newest();
    EXPECT_EQ(std::vector<uint32_t>(e.bld, e.bld + 6),
              std::vector<uint32_t>({0x80030008u, 0x80040010u, 0, 0, 0, 0}));
    // Restored so the planted address does not stay at the start of RAM for later tests.
    put_ram(0x80000000u, 0);

    // Other opcodes, and a stack outside RAM, capture nothing.
    gp0({0x81000000u, 0x00000000u, 0x00100010u, 0x00010001u});
    EXPECT_EQ(newest().csp, 0u);
    // A scratchpad address, which is not in main RAM, so there is no stack to scan.
    cpu.gpr[29] = 0x1F800100u;
    gp0({0x80000000u, 0x00000000u, 0x00100010u, 0x00010001u});
    EXPECT_EQ(newest().csp, 0u);
}

TEST_F(GpuDiag, TheCensusWritesItsFramesIntoTheDiagnosticsFolder) {
    const std::string dir = std::string(psx_exe_dir()) + "/diagnostics";
    uint8_t* spad = memory_get_scratchpad_ptr();
    const int16_t cam_x = -300, cam_y = 77;
    // The census takes its camera columns from these two scratchpad halfwords, read as signed
    // values: -300 must not come out as 65236.
    std::memcpy(spad + 0x176, &cam_x, 2);
    std::memcpy(spad + 0x186, &cam_y, 2);
    gpu_ws_census_set(1);
    gpu_set_gp0_source(0x00012340u);
    s_frame_count = 5000;
    gp0({0xE3000010u});  // draw area left 16
    // The x and y columns come from the first vertex, (48, 32), while xmin and xmax span all four.
    // 0x7F0 is -16 in 11 bits.
    gp0({0x2800FF00u, 0x00200030u, 0x00200010u, 0x002007F0u, 0x00300040u});  // quad, x 48, 16, -16, 64
    gp0({0x02000000u, 0x00000000u, 0x00010010u});                         // fill: not in the census
    s_frame_count = 5001;
    // A sprite has one vertex, so xmin and xmax are both 80 and its 8-pixel width does not count.
    gp0({0x74000000u, 0x00400050u, 0x00000000u});  // 8 x 8 sprite at (80, 64)
    gpu_ws_census_set(0);
    // Sent after the census is off, so it must not become a third row.
    gp0({0x74000000u, 0x00400050u, 0x00000000u});
    s_frame_count = 0;

    // Returns the number of rows written, and both frame limits are inclusive.
    EXPECT_EQ(gpu_ws_census_dump(5000, 5001, "census.csv"), 2);
    std::ifstream f(dir + "/census.csv");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n"
              "5000,0x00012340,-300,77,48,32,-16,64,16,0x28,0\n"
              "5001,0x00012340,-300,77,80,64,80,80,16,0x74,0\n");

    // A range with no records is not an error: the file is still written, with the header alone.
    EXPECT_EQ(gpu_ws_census_dump(6000, 7000, "empty.csv"), 0);
    std::ifstream g(dir + "/empty.csv");
    std::string line, rest;
    std::getline(g, line);
    EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
    EXPECT_FALSE(std::getline(g, rest));

    // Names with either kind of slash, the two dot names and the empty name are refused with -1; a
    // plain file name is required.
    for (const char* bad : {"../escape.csv", "sub/x.csv", "sub\\x.csv", "..", ".", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, bad), -1);
    }
    EXPECT_EQ(gpu_ws_census_dump(0, 0xFFFFFFFFu, nullptr), -1);
    struct stat st;
    // This is where "../escape.csv" would have landed, one level above the diagnostics folder.
    EXPECT_NE(stat((std::string(psx_exe_dir()) + "/escape.csv").c_str(), &st), 0);
}

TEST_F(GpuDiag, TransferHistoriesRecordTheFirstTransfersAndTheirContext) {
    // CPU-to-VRAM: registers and stack words of the bound CPU.
    debug_cpu_ptr = &cpu;
    g_debug_current_func_addr = 0x80055500u;
    cpu.gpr[29] = 0x801FFFF0u;  // four words below the end of RAM
    cpu.gpr[31] = 0x80011110u;
    cpu.gpr[17] = 0x11u;
    cpu.gpr[18] = 0x12u;
    cpu.gpr[4] = 0x4u;
    cpu.gpr[5] = 0x5u;
    for (uint32_t k = 0; k < 4; k++) put_ram(0x801FFFF0u + 4 * k, 0xA0 + k);
    s_frame_count = 42;
    // Earlier tests also sent transfers, so the new entry is looked up at the count before sending
    // rather than at index 0.
    const int first = gpu_get_a0_count();
    // The history stops at 128 entries, so this must run while there is still room for the new
    // one.
    ASSERT_LT(first, 120);
    // 3 x 2 pixels are six halfwords, so three data words follow, and the word count below is 3.
    gp0({0xA0000000u, 0x00030002u, 0x00020003u, 0x11111111u, 0x22222222u, 0x33333333u});
    int x, y, w, h, wc;
    uint32_t fw0, fw1, func, sp, ra, s1, stack[10], s2, a0, a1, frame;
    ASSERT_EQ(gpu_get_a0_history(first, &x, &y, &w, &h, &fw0, &fw1, &wc), 1);
    EXPECT_EQ((std::vector<int>{x, y, w, h, wc}), (std::vector<int>{2, 3, 3, 2, 3}));
    EXPECT_EQ(fw0, 0x11111111u);
    EXPECT_EQ(fw1, 0x22222222u);
    ASSERT_EQ(gpu_get_a0_extra(first, &func, &sp, &ra, &s1, stack), 1);
    EXPECT_EQ(func, 0x80055500u);
    EXPECT_EQ(sp, 0x801FFFF0u);
    EXPECT_EQ(ra, 0x80011110u);
    EXPECT_EQ(s1, 0x11u);
    // The stack pointer leaves four words before the end of RAM; the other six of the ten are
    // reported as zero.
    EXPECT_EQ(std::vector<uint32_t>(stack, stack + 10),
              std::vector<uint32_t>({0xA0, 0xA1, 0xA2, 0xA3, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(gpu_get_a0_src(first, &s2, &a0, &a1, &frame), 1);
    EXPECT_EQ((std::vector<uint32_t>{s2, a0, a1, frame}), (std::vector<uint32_t>{0x12, 4, 5, 42}));
    EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &fw0, &fw1, &wc), 0);
    // The index equal to the count is one past the last entry, and is refused just like -1.
    EXPECT_EQ(gpu_get_a0_history(gpu_get_a0_count(), &x, &y, &w, &h, &fw0, &fw1, &wc), 0);
    s_frame_count = 0;
    g_debug_current_func_addr = 0;

    // The history holds 128; later transfers count into the newest entry.
    while (gpu_get_a0_count() < 128) gp0({0xA0000000u, 0x00000000u, 0x00010002u, 0x1u});
    int before;
    // Null is accepted for values the caller does not want.
    ASSERT_EQ(gpu_get_a0_history(127, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &before), 1);
    // 4 x 1 pixels are two words, which is where the + 2 below comes from.
    gp0({0xA0000000u, 0x00000000u, 0x00010004u, 0x2u, 0x3u});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &fw0, &fw1, &wc), 1);
    EXPECT_EQ(w, 2);  // still the 128th transfer's rectangle
    EXPECT_EQ(wc, before + 2);

    // VRAM-to-CPU: the first values, released when the read completes.
    const int c0 = gpu_get_c0_count();
    ASSERT_LT(c0, 30);
    gpu_get_vram_ptr()[0] = 0x1234;
    gpu_get_vram_ptr()[1] = 0x5678;
    // 4 x 1 pixels take two reads of GPUREAD to complete.
    gp0({0xC0000000u, 0x00000000u, 0x00010004u});
    const uint32_t r0 = gpu_read_gpuread(), r1 = gpu_read_gpuread();
    gpu_read_gpuread();  // the latch again: not counted
    int rc;
    ASSERT_EQ(gpu_get_c0_history(c0, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &rc), 1);
    // Each read packs two pixels with the first in the low half: 0x1234 and 0x5678 give
    // 0x56781234.
    EXPECT_EQ(r0, 0x56781234u);
    EXPECT_EQ((std::vector<uint32_t>{fw0, fw1}), (std::vector<uint32_t>{r0, r1}));
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(w, 4);
    // The test CPU is still bound, so the read has the same stack pointer as the upload above.
    EXPECT_EQ(sp, 0x801FFFF0u);
    EXPECT_EQ(gpu_get_c0_count(), c0 + 1);
}

TEST_F(GpuDiag, TheShadedQuadCaptureRecordsWhileArmed) {
    const GpuSqCapEntry* got = nullptr;
    gpu_arm_shaded_quad_capture();
    // Reading the capture also disarms it, even when it is empty, and sets the pointer in either
    // case.
    EXPECT_EQ(gpu_get_shaded_quad_capture(&got), 0);
    EXPECT_NE(got, nullptr);
    const std::vector<uint32_t> quad = {0x380000FFu, 0x00000000u, 0x0000FF00u, 0x00000010u,
                                        0x00FF0000u, 0x00100000u, 0x00FFFFFFu, 0x00100010u};
    for (uint32_t w : quad) gpu_write_gp0(w);  // disarmed: not captured
    gpu_arm_shaded_quad_capture();
    gp0({0xE5000805u});  // offset (5, 1)
    for (uint32_t w : quad) gpu_write_gp0(w);
    ASSERT_EQ(gpu_get_shaded_quad_capture(&got), 1);
    // Vertices are stored with the draw offset added: x 0 and 16 become 5 and 21, y 0 and 16
    // become 1 and 17.
    EXPECT_EQ(std::vector<int32_t>(got[0].vx, got[0].vx + 4), std::vector<int32_t>({5, 21, 5, 21}));
    EXPECT_EQ(std::vector<int32_t>(got[0].vy, got[0].vy + 4), std::vector<int32_t>({1, 1, 17, 17}));
    // The first colour is 0xFF because the command byte 0x38 is removed from its word.
    EXPECT_EQ(std::vector<uint32_t>(got[0].color, got[0].color + 4),
              std::vector<uint32_t>({0xFF, 0xFF00, 0xFF0000, 0xFFFFFF}));
    for (uint32_t w : quad) gpu_write_gp0(w);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&got), 1);  // the get disarmed it
}

// Runs last: fills the whole ring.
TEST_F(GpuDiag, TheRingHoldsTheLastMillionPacketsAfterItWraps) {
    const uint64_t start = gpu_gp0_ring_total();
    // One more than the ring holds, so it wraps whatever earlier tests left in it and only entries
    // from this loop remain.
    const uint32_t n = GPU_GP0_RING_CAPACITY + 1;
    for (uint32_t i = 0; i < n; i++) {
        // 65536 packets share a frame number: frames 100 to 115 are full and the last packet is
        // alone in frame 116.
        s_frame_count = 100 + i / 65536;
        gpu_write_gp0(0x00000000u);
    }
    const uint64_t total = gpu_gp0_ring_total();
    EXPECT_EQ(total - start, n);
    EXPECT_EQ(gpu_gp0_ring_capacity(), 1048576u);
    EXPECT_EQ(gpu_gp0_ring_max_words(), 12);
    // The first of the new packets dropped out; the oldest held is the next.
    uint32_t oldest, newest;
    gpu_gp0_ring_frame_span(&oldest, &newest);
    EXPECT_EQ(oldest, 100u);
    EXPECT_EQ(newest, 100u + (n - 1) / 65536);
    static std::vector<GpuGp0RingEntry> buf(GPU_GP0_RING_CAPACITY);
    // Frame 100 lost its first packet to the wrap, leaving 65536 - 1.
    EXPECT_EQ(gpu_gp0_ring_dump_frame(oldest, buf.data(), (int)buf.size()), 65535);
    EXPECT_EQ(buf[0].seq, (uint32_t)(start + 1));
    if (start == 0) EXPECT_EQ(buf[0].seq, 1u);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(newest, buf.data(), (int)buf.size()), 1);
    // Frame 115 holds 65536 entries, so the result is set by the caller's limit: 10 here, and 0 on
    // the next line.
    EXPECT_EQ(gpu_gp0_ring_dump_frame(newest - 1, buf.data(), 10), 10);
    EXPECT_EQ(gpu_gp0_ring_dump_frame(newest - 1, buf.data(), 0), 0);
    s_frame_count = 0;
}

}  // namespace
