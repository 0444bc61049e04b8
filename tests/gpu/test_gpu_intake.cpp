// GP0 intake, CPU-to-VRAM and VRAM-to-CPU transfers, polylines, GP1 commands
// and GPUSTAT.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_memory.h"
#include "recording_backend.h"

namespace {

class Intake : public testing::Test {
protected:
    void SetUp() override { rec::install_and_reset(); }
    void TearDown() override { gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE); }
    static uint16_t vram_at(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

TEST_F(Intake, StatusAfterInit) {
    gpu_init();
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    EXPECT_EQ(a.left | a.top | a.right | a.bottom, 0u);
}

TEST_F(Intake, PacketSizes) {
    struct Case {
        uint8_t first, last;
        int words;
    } cases[] = {
        {0x00, 0x01, 1}, {0x02, 0x02, 3}, {0x03, 0x1F, 1}, {0x20, 0x23, 4},  {0x24, 0x27, 7},  {0x28, 0x2B, 5},
        {0x2C, 0x2F, 9}, {0x30, 0x33, 6}, {0x34, 0x37, 9}, {0x38, 0x3B, 8},  {0x3C, 0x3F, 12}, {0x40, 0x47, 3},
        {0x48, 0x4F, -1}, {0x50, 0x57, 4}, {0x58, 0x5F, -1}, {0x60, 0x63, 3}, {0x64, 0x67, 4},  {0x68, 0x6B, 2},
        {0x6C, 0x6F, 3}, {0x70, 0x73, 2}, {0x74, 0x77, 3}, {0x78, 0x7B, 2},  {0x7C, 0x7F, 3},  {0x80, 0x9F, 4},
        {0xA0, 0xBF, 3}, {0xC0, 0xDF, 3}, {0xE0, 0xEF, 1}, {0xF0, 0xFE, 0},  {0xFF, 0xFF, 1},
    };
    for (const Case& c : cases)
        for (int op = c.first; op <= c.last; op++)
            EXPECT_EQ(gp0_command_word_count((uint8_t)op), c.words) << std::hex << op;
}

TEST_F(Intake, PacketIsExecutedOnItsLastWord) {
    rec::record_state = true;
    gp0({0x200000FFu, 0x00000000u, 0x0000000Au});
    EXPECT_EQ(gpu_gp0_state(), GP0_COLLECTING);
    EXPECT_TRUE(rec::draws().empty());
    gp0({0x000A0000u});
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    ASSERT_EQ(rec::draws().size(), 1u);
    EXPECT_EQ(rec::draws()[0], "flat_triangle 0 0 10 0 0 10 c=001f");
}

TEST_F(Intake, CpuToVramOddRectangleDropsTheLastHighHalf) {
    gp0({0xA0000000u, 0x00050004u /* x 4, y 5 */, 0x00010003u /* w 3, h 1 */});
    EXPECT_EQ(gpu_gp0_state(), GP0_VRAM_WRITE);
    gp0({0x22221111u});
    EXPECT_EQ(gpu_gp0_state(), GP0_VRAM_WRITE);
    EXPECT_TRUE(rec::draws().empty());
    gp0({0x44443333u});
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    ASSERT_EQ(rec::draws(), std::vector<std::string>({"transfer_in 4 5 3 1"}));
    EXPECT_EQ(vram_at(4, 5), 0x1111);
    EXPECT_EQ(vram_at(5, 5), 0x2222);
    EXPECT_EQ(vram_at(6, 5), 0x3333);
    EXPECT_EQ(vram_at(7, 5), 0x0000);  // the dropped half
    // The next word is a command again.
    gp0({0xE6000001u});
    EXPECT_EQ(gpu_read_gpustat() & (1u << 11), 1u << 11);
}

TEST_F(Intake, CpuToVramZeroSizeIsTheWholeOfVram) {
    gp0({0xA0000000u, 0x00000000u, 0x00000000u});
    for (int i = 0; i < 262143; i++) gpu_write_gp0(0x7FFF0001u);
    EXPECT_EQ(gpu_gp0_state(), GP0_VRAM_WRITE);
    gpu_write_gp0(0x7FFF0001u);
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    EXPECT_EQ(rec::draws(), std::vector<std::string>({"transfer_in 0 0 1024 512"}));
    EXPECT_EQ(vram_at(1022, 511), 0x0001);
    EXPECT_EQ(vram_at(1023, 511), 0x7FFF);
}

TEST_F(Intake, CpuToVramWrapsAndHonoursMaskBits) {
    // Target pixels that already carry the mask bit stay while the check is
    // on; the set flag forces bit 15 on everything stored.
    gpu_get_vram_ptr()[3 * 1024 + 1023] = 0x8123;
    gp0({0xE6000003u, 0xA0000000u, 0x000303FFu /* x 1023, y 3 */, 0x00010002u /* w 2, h 1 */});
    gp0({0x00050004u});
    EXPECT_EQ(vram_at(1023, 3), 0x8123);  // kept
    EXPECT_EQ(vram_at(0, 3), 0x8005);     // wrapped to x 0, bit 15 forced
    gp0({0xE6000000u, 0xA0000000u, 0x01FF0000u /* y 511 */, 0x00020001u /* w 1, h 2 */, 0x00070006u});
    EXPECT_EQ(vram_at(0, 511), 0x0006);
    EXPECT_EQ(vram_at(0, 0), 0x0007);  // wrapped to row 0
}

TEST_F(Intake, AbandonedTransferIsNotCommitted) {
    gp0({0xA0000000u, 0x00000000u, 0x00010004u, 0x00020001u});
    gpu_write_gp1(0x01000000u);
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    EXPECT_TRUE(rec::draws().empty());
    EXPECT_EQ(vram_at(0, 0), 0x0001);  // the pixels already stored stay
    gp0({0x0004000Fu});                // taken as a command (nop), not as data
    EXPECT_EQ(vram_at(2, 0), 0x0000);
}

TEST_F(Intake, VramToCpuThroughGpuread) {
    uint16_t* v = gpu_get_vram_ptr();
    v[7 * 1024 + 1022] = 0x1111;
    v[7 * 1024 + 1023] = 0x2222;
    v[7 * 1024 + 0] = 0x3333;
    v[8 * 1024 + 1022] = 0x4444;
    v[8 * 1024 + 1023] = 0x5555;
    v[8 * 1024 + 0] = 0x6666;
    gp0({0xC0000000u, 0x000703FEu /* x 1022, y 7 */, 0x00020003u /* w 3, h 2 */});
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 1u);
    EXPECT_EQ(gpu_read_gpuread(), 0x22221111u);
    EXPECT_EQ(gpu_read_gpuread(), 0x44443333u);
    EXPECT_EQ(gpu_read_gpuread(), 0x66665555u);
    EXPECT_EQ(gpu_read_gpustat() >> 27 & 1, 0u);
    EXPECT_EQ(gpu_read_gpuread(), 0x66665555u);  // the latch

    // An odd pixel count ends after the first half: bits 16-31 are 0.
    gp0({0xC0000000u, 0x000703FEu, 0x00010001u});
    EXPECT_EQ(gpu_read_gpuread(), 0x00001111u);
}

TEST_F(Intake, MonoPolylineTerminatorCountsAfterTwoVertices) {
    gp0({0xE5000000u | (10u << 11) | 20u});  // offset (20, 10)
    // (-300, -300), then 0x55555555 as the vertex (-683, -683), then
    // (-400, -400); the second 0x55555555 ends the polyline.
    gp0({0x480000FFu, 0x06D406D4u, 0x55555555u, 0x06700670u});
    EXPECT_EQ(gpu_gp0_state(), GP0_POLYLINE_MONO);
    gp0({0x55555555u});
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    EXPECT_EQ(rec::draws(), std::vector<std::string>({
                                "line -280 -290 -663 -673 c=001f",
                                "line -663 -673 -380 -390 c=001f",
                            }));
}

TEST_F(Intake, ShadedPolylineSkipsLongSegmentsButMovesOn) {
    gp0({0x580000FFu, 0x00000000u /* (0,0) */, 0x0000FF00u, 0x000003FFu /* (1023,0) */});
    gp0({0x00FF0000u, 0x00000418u /* (-1000,0): 2023 wide, skipped */});
    gp0({0x000000FFu, 0x00050000u /* (0,5) */});
    gp0({0x50005000u});
    EXPECT_EQ(gpu_gp0_state(), GP0_IDLE);
    EXPECT_EQ(rec::draws(), std::vector<std::string>({
                                "shaded_line 0 0 001f 1023 0 03e0",
                                "shaded_line -1000 0 7c00 0 5 001f",
                            }));
}

TEST_F(Intake, InformationRequests) {
    gp0({0xE2012345u, 0xE3000000u | (7u << 10) | 9u, 0xE4000000u | (300u << 10) | 400u});
    gp0({0xE5000000u | ((uint32_t)(-3 & 0x7FF) << 11) | (uint32_t)(-2 & 0x7FF)});
    struct Case {
        uint32_t gp1;
        uint32_t latch;
    } cases[] = {
        {0x10000002u, 0x12345u},
        {0x10000003u, 7u << 10 | 9u},
        {0x10000004u, 300u << 10 | 400u},
        {0x10000005u, 0x7FEu | (0x7FDu << 11)},
        {0x10000007u, 2u},
        {0x10000006u, 2u},  // unchanged
        {0x1F000001u, 2u},  // unchanged
        {0x10000008u, 0u},
        {0x1000000Fu, 0u},  // unchanged
    };
    for (const Case& c : cases) {
        gpu_write_gp1(c.gp1);
        EXPECT_EQ(gpu_read_gpuread(), c.latch) << std::hex << c.gp1;
    }
}

TEST_F(Intake, DisplayBaseHistory) {
    uint32_t b[4];
    for (int i = 0; i < 5; i++) gpu_write_gp1(0x05000000u | 320u);
    ASSERT_EQ(gpu_display_bases(b), 1);
    EXPECT_EQ(b[0], 320u);
    for (uint32_t x : {0u, 64u, 128u, 192u, 256u}) gpu_write_gp1(0x05000000u | x);
    ASSERT_EQ(gpu_display_bases(b), 4);
    EXPECT_EQ(b[0], 64u);
    EXPECT_EQ(b[1], 128u);
    EXPECT_EQ(b[2], 192u);
    EXPECT_EQ(b[3], 256u);
    // The list survives a GPU reset.
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_display_bases(b), 4);
}

TEST_F(Intake, StatusFieldsFollowTheirCommands) {
    gp0({0xE1000000u | 0xFFFu});
    gp0({0xE6000003u});
    gpu_write_gp1(0x08000000u | 0xFFu);  // every mode bit
    gpu_write_gp1(0x03000000u);          // display on
    gpu_write_gp1(0x04000002u);
    uint32_t s = gpu_read_gpustat();
    EXPECT_EQ(s & 0x7FF, 0x7FFu);               // page, blend, depth (3), dither, draw-to-display
    EXPECT_EQ(s >> 11 & 3, 3u);                 // mask bits
    EXPECT_EQ(s >> 14 & 1, 1u);                 // reverse
    EXPECT_EQ(s >> 15 & 1, 1u);                 // texture disable
    EXPECT_EQ(s >> 16 & 0x7F, 0x7Fu);           // hres2, hres1, vres, mode, depth, interlace
    EXPECT_EQ(s >> 23 & 1, 0u);                 // display on
    EXPECT_EQ(s >> 25 & 1, 1u);                 // DMA request
    EXPECT_EQ(s >> 29 & 3, 2u);                 // direction
    gpu_write_gp1(0x08000000u);                 // interlace off clears the field
    gpu_vblank_tick();
    EXPECT_EQ(gpu_read_gpustat() >> 31, 1u);    // line flag flips at the vertical blank
    EXPECT_EQ(gpu_read_gpustat() >> 13 & 1, 0u);
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_read_gpustat(), 0x14800000u);
}

TEST_F(Intake, ResetKeepsVramUnlessAsked) {
    gpu_get_vram_ptr()[100] = 0x1234;
    gpu_write_gp1(0x00000000u);
    EXPECT_EQ(gpu_get_vram()[100], 0x1234);
    gpu_init();
    EXPECT_EQ(gpu_get_vram()[100], 0);
    EXPECT_EQ(gpu_vram_peek(1024, 0), 0);
    EXPECT_EQ(gpu_vram_peek(-1, 0), 0);
}

TEST_F(Intake, InterruptRequestSetsTheFlagUntilAcknowledged) {
    // Each step writes one word, then checks GPUSTAT bit 24 and the GPU line
    // of the interrupt controller (acknowledged by the guest after each step).
    struct Step {
        int port;  // 0: GP0, 1: GP1
        uint32_t word;
        uint32_t flag, line;
    } steps[] = {
        {0, 0x1F123456u, 1, 1},  // request
        {0, 0x1F000000u, 1, 0},  // still set: no new edge
        {0, 0xE1000005u, 1, 0},  // other commands leave it alone
        {1, 0x02000000u, 0, 0},  // acknowledge
        {1, 0x02000000u, 0, 0},
        {0, 0x1F000000u, 1, 1},  // a new request after the acknowledge
        {1, 0x01000000u, 1, 0},  // a command-buffer reset keeps it
        {1, 0x00000000u, 0, 0},  // a full reset clears it
        {0, 0x1F000000u, 1, 1},
        {0, 0xE1000005u, 1, 0},
    };
    g_i_stat = 0;
    for (size_t i = 0; i < std::size(steps); i++) {
        const Step& s = steps[i];
        if (s.port == 0)
            gpu_write_gp0(s.word);
        else
            gpu_write_gp1(s.word);
        EXPECT_EQ(gpu_read_gpustat() >> 24 & 1, s.flag) << "step " << i;
        EXPECT_EQ(g_i_stat >> 1 & 1, s.line) << "step " << i;
        EXPECT_EQ(gpu_gp0_state(), GP0_IDLE) << "step " << i;
        g_i_stat = 0;
    }
    EXPECT_EQ(gpu_read_gpustat() & 0x1FF, 0x005u);  // the word after a request is a command of its own
}

using IntakeDeath = Intake;

TEST_F(IntakeDeath, UnknownCommandsHalt) {
    EXPECT_EXIT(gpu_write_gp0(0xF0000000u), testing::ExitedWithCode(1),
                "FATAL: GPU GP0 unknown command 0xF0 \\(word 0xF0000000\\)");
    EXPECT_EXIT(gpu_write_gp1(0x09000001u), testing::ExitedWithCode(1),
                "FATAL: GPU GP1 unknown command 0x09 \\(word 0x09000001\\)");
    EXPECT_EXIT(gpu_write_gp1(0xE0000000u), testing::ExitedWithCode(1),
                "FATAL: GPU GP1 unknown command 0x20 \\(word 0xE0000000\\)");
}

TEST_F(IntakeDeath, PollingWithoutVblankFakesOneWhenSwitchedOn) {
    struct Case {
        const char* value;
        int fires;
    } cases[] = {{"1", 1}, {"10", 1}, {"0", 0}, {"yes", 0}, {nullptr, 0}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.value)
                    setenv("PSX_POLLHACK_VBLANK", c.value, 1);
                else
                    unsetenv("PSX_POLLHACK_VBLANK");
                g_i_stat = 0;
                for (int i = 0; i < 999; i++) gpu_read_gpustat();
                int early = (int)(g_i_stat & 1);
                uint32_t s = gpu_read_gpustat();  // the 1000th read
                int fired = (int)(g_i_stat & 1) && (s >> 31) == 1;
                // A vertical blank restarts the count.
                g_i_stat = 0;
                for (int i = 0; i < 500; i++) gpu_read_gpustat();
                gpu_vblank_tick();
                g_i_stat = 0;
                for (int i = 0; i < 999; i++) gpu_read_gpustat();
                std::exit(early * 4 + (int)(g_i_stat & 1) * 2 + fired);
            },
            testing::ExitedWithCode(c.fires), "")
            << (c.value ? c.value : "(unset)");
    }
}

}  // namespace
