// The command set's edge cases that the console's vectors do not isolate:
// the divide's overflow, saturations and the flags they raise (or do not),
// the register read-back rules, the console's arithmetic rules, canonical
// backing, latency, and the end of the process on an unknown opcode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gte_fixture.h"
#include "brevian/core/psx_cycles.h"

using namespace gtetest;

namespace {

constexpr uint32_t DIV_OVF = 0x00020000u, ERR = 0x80000000u, SX2_SAT = 0x00004000u, IR3_SAT = 0x00400000u,
                   SZ3_OTZ = 0x00040000u;

TEST(GteProjection, DivideOverflowZeroPlaneAndScreenClamp) {
    struct Row {
        const char* what;
        int32_t tz;
        uint16_t h;
        int x;
        int want_sx;  // relative to OFX >> 16 = 160
        uint32_t want_n, flags_set, flags_clear;
    };
    const Row rows[] = {
        // SZ3 = 0: no divide, n = 0x1FFFF with DIV_OVF and the error bit.
        {"SZ3 0", 0, 200, 0, 0, 0x1FFFF, DIV_OVF | ERR, 0},
        // H >= 2 * SZ3 overflows too.
        {"H = 2 SZ3", 100, 200, 0, 0, 0x1FFFF, DIV_OVF | ERR, 0},
        // H = 0 with SZ3 > 0: n = 0, the vertex lands on the offset.
        {"H 0", 500, 0, 300, 0, 0, 0, DIV_OVF | SX2_SAT},
        // SX would be 160 + 1500: clamped to 0x3FF with its flag and the error bit.
        {"SX 1660", 1000, 1000, 1500, 1023 - 160, 0x10000, SX2_SAT | ERR, DIV_OVF},
    };
    for (const Row& r : rows) {
        CPUState c = fresh();
        projection_setup(&c, r.tz, r.h, 160 << 16, 120 << 16);
        const Projected p = project(&c, r.x, 0);
        EXPECT_EQ(p.n, r.want_n) << r.what;
        EXPECT_EQ(p.sx, 160 + r.want_sx) << r.what;
        EXPECT_EQ(p.flag & r.flags_set, r.flags_set) << r.what;
        EXPECT_EQ(p.flag & r.flags_clear, 0u) << r.what;
    }
    // Widescreen squash does not move a zero term either.
    gte_set_display_aspect(16, 9);
    CPUState c = fresh();
    projection_setup(&c, 500, 0, 160 << 16, 120 << 16);
    EXPECT_EQ(project(&c, 300, 0).sx, 160);
    gte_set_display_aspect(4, 3);
}

TEST(GteProjection, Ir3SaturationFlagFollowsTheShiftedSum) {
    // sf = 0: MAC3 = TRZ * 0x1000 = 409600 clamps IR3 to 0x7FFF, but S3 >> 12
    // = 100 is in range: no IR3 flag, and no error bit.
    CPUState c = fresh();
    projection_setup(&c, 100, 0, 0, 0);
    Projected p = project(&c, 0, 0, RTPS);
    EXPECT_EQ(gte_read_data(&c, D_IR3), 0x7FFFu);
    EXPECT_EQ(p.flag, 0u);
    // S3 >> 12 = 0x9000 is outside: the flag, still without the error bit.
    projection_setup(&c, 0x9000, 0, 0, 0);
    p = project(&c, 0, 0, RTPS | SF);
    EXPECT_EQ(gte_read_data(&c, D_IR3), 0x7FFFu);
    EXPECT_EQ(p.flag & (IR3_SAT | ERR), IR3_SAT);
}

TEST(GteProjection, RtptClearsFlagOnceForItsThreeVertices) {
    CPUState c = fresh();
    projection_setup(&c, 1000, 1000, 160 << 16, 120 << 16);
    gte_write_data(&c, D_VXY0, xy(1500, 0));  // clamps
    gte_write_data(&c, D_VXY1, xy(10, 0));
    gte_write_data(&c, D_VXY2, xy(20, 0));
    gte_execute(&c, RTPT | SF);
    EXPECT_NE(gte_read_ctrl(&c, C_FLAG) & SX2_SAT, 0u);
    EXPECT_EQ(gte_read_data(&c, D_SXY0) & 0xFFFF, 0x3FFu);
    EXPECT_EQ(gte_read_data(&c, D_SXY1) & 0xFFFF, 170u);
    EXPECT_EQ(gte_read_data(&c, D_SXY2) & 0xFFFF, 180u);
}

// Small set-ups that isolate one of the console's rules each: the 44-bit
// accumulators (their overflow flags and wrap), the shift of the lighting
// steps by sf, MVMVA with FC and with the reserved matrix, and MAC0's flags
// on the way to the screen position.
TEST(GteConsoleRules, EachRuleOnAMinimalSetUp) {
    struct Reg {
        bool ctrl;
        uint8_t reg;
        uint32_t val;
    };
    struct Row {
        const char* what;
        std::vector<Reg> in;
        uint32_t cmd;
        std::vector<Reg> want;  // a ctrl 31 entry is the whole FLAG
    };
    constexpr uint32_t DPCS = 0x10, CC = 0x1C;
    const Row rows[] = {
        // G << 16 = 0x100000 taken from FC2 << 12 = -2^43 leaves 44 bits:
        // MAC2's negative overflow, the difference wraps to just below 2^43,
        // so the intermediate IR2 saturates to +0x7FFF; MAC2 = 0x7FFF + 0x100.
        {"DPCS far colour at -2^31",
         {{false, D_RGBC, 0x00001000}, {false, D_IR0, 0x1000}, {true, 22, 0x80000000}},
         DPCS | SF,
         {{false, D_MAC2, 0x80FF}, {false, D_IR2, 0x7FFF}, {true, C_FLAG, 0x84900000}}},
        // BK1 << 12 plus LC11 * IR1 passes 2^43 - 1: MAC1's positive overflow
        // and a wrap to a large negative sum.
        {"CC background near 2^31",
         {{false, D_IR1, 0x1000}, {true, 13, 0x7FFFFFFF}, {true, C_LR1, 0x1000}},
         CC | SF,
         {{false, D_IR1, 0}, {true, C_FLAG, 0xC1000000}}},
        // The lighting steps shift by sf too: with sf = 0 the identity light
        // matrix gives (0x1000, 0x2000, 0x3000) for (1, 2, 3), and LC11 times
        // IR1 stays unshifted: MAC1 = 0x1000000, IR1 and red clamp.
        {"NCS sf 0",
         {{false, D_VXY0, 0x00020001}, {false, D_VZ0, 3}, {true, 8, 0x1000}, {true, C_L22, 0x1000},
          {true, C_L33, 0x1000}, {true, C_LR1, 0x1000}},
         NCS,
         {{false, D_MAC1, 0x1000000}, {false, D_MAC2, 0}, {false, D_IR1, 0x7FFF}, {true, C_FLAG, 0x81200000}}},
        // TRZ << 12 plus RT33 * VZ passes 2^43 - 1 and wraps negative: SZ3 is
        // 0 (not 0xFFFF) with its flag; with H = 0 the divide overflows.
        {"RTPS depth wrap",
         {{false, D_VZ0, 0x1000}, {true, C_RT33, 0x1000}, {true, C_TRZ, 0x7FFFFFFF}, {true, C_H, 0}},
         RTPS | SF,
         {{false, D_SZ3, 0}, {true, C_FLAG, 0x90460000}}},
        // OFX near 2^31 plus n * IR1 passes MAC0's range on the way to SX2.
        {"RTPS MAC0 flag from X",
         {{false, D_VXY0, 0x00000100}, {false, D_VZ0, 0x1000}, {true, 0, 0x1000}, {true, C_RT33, 0x1000},
          {true, C_H, 0x1000}, {true, C_OFX, 0x7FFF0000}},
         RTPS | SF,
         {{false, D_SXY2, 0x000003FF}, {true, C_FLAG, 0x80014000}}},
        // cv = 2: MAC1 is RT12 * VY alone; FC and RT11 * VX only raise flags.
        {"MVMVA far colour",
         {{false, D_VXY0, 0x02000100}, {true, 0, 0x10001000}, {true, 21, 0x1000}},
         MVMVA | SF | (2u << 13),
         {{false, D_MAC1, 0x200}, {false, D_IR1, 0x200}, {true, C_FLAG, 0}}},
        // mx = 3: rows (-R << 4, R << 4, IR0), (RT13 x 3), (RT22 x 3).
        {"MVMVA reserved matrix",
         {{false, D_VXY0, 0x00020001}, {false, D_VZ0, 3}, {false, D_RGBC, 0x10}, {false, D_IR0, 0x800},
          {true, 1, 0x100}, {true, C_RT22, 0x200}},
         MVMVA | (3u << 17) | (3u << 13),
         {{false, D_MAC1, 0x1900}, {false, D_MAC2, 0x600}, {false, D_MAC3, 0xC00}, {true, C_FLAG, 0}}},
    };
    for (const Row& r : rows) {
        CPUState c = fresh();
        for (const Reg& w : r.in) (w.ctrl ? gte_write_ctrl : gte_write_data)(&c, w.reg, w.val);
        gte_execute(&c, r.cmd);
        for (const Reg& w : r.want)
            EXPECT_EQ((w.ctrl ? gte_read_ctrl : gte_read_data)(&c, w.reg), w.val)
                << r.what << ": " << (w.ctrl ? "ctrl " : "data ") << +w.reg;
    }
}

TEST(GteOthers, Avsz3NegativeScale) {
    CPUState c = fresh();
    gte_write_data(&c, D_SZ1, 100);
    gte_write_data(&c, D_SZ2, 200);
    gte_write_data(&c, D_SZ3, 300);
    gte_write_ctrl(&c, C_ZSF3, (uint32_t)-0x155);
    gte_execute(&c, AVSZ3);
    EXPECT_EQ(gte_read_data(&c, D_OTZ), 0u);
    EXPECT_EQ(gte_read_ctrl(&c, C_FLAG), SZ3_OTZ | ERR);
    EXPECT_EQ(gte_read_data(&c, D_MAC0), (uint32_t)(-0x155 * 600));
}

TEST(GteRegisters, ReadBackRules) {
    struct Row {
        bool ctrl;
        uint8_t reg;
        uint32_t write;
        uint32_t want;
    };
    const Row rows[] = {
        {false, D_VZ0, 0xFFFF, 0xFFFFFFFF},  // Z sign-extended
        {false, D_IR0, 0xFFFF, 0xFFFFFFFF},  // IR sign-extended
        {false, D_OTZ, 0x12348765, 0x8765},
        {false, D_SZ2, 0xFFFFFFFF, 0xFFFF},
        {false, 23, 0x12345678, 0x12345678},  // kept as written
        {false, D_LZCR, 5, 32},  // LZCS is 0: count 32, the write ignored
        {true, C_RT33, 0x00008000, 0xFFFF8000},
        {true, C_H, 0xFFFF, 0xFFFFFFFF},  // sign-extended, though H divides unsigned
        {true, C_DQA, 0x8000, 0xFFFF8000},
        {true, C_ZSF4, 0x12348001, 0xFFFF8001},
        {true, C_FLAG, 0xFFFFFFFF, 0xFFFFF000},
        {true, C_FLAG, 0x00400FFF, 0x00400000},  // IR3's flag alone is no error
        {true, C_FLAG, 0x00002000, 0x80002000},
        {true, 40, 1, 0},
        {false, 32, 1, 0},
    };
    for (const Row& r : rows) {
        CPUState c = fresh();
        if (r.ctrl) {
            gte_write_ctrl(&c, r.reg, r.write);
            EXPECT_EQ(gte_read_ctrl(&c, r.reg), r.want) << "ctrl " << +r.reg;
        } else {
            gte_write_data(&c, r.reg, r.write);
            EXPECT_EQ(gte_read_data(&c, r.reg), r.want) << "data " << +r.reg;
        }
    }
    // Writes to register numbers 32 and above change nothing.
    CPUState c = fresh(), before = c;
    gte_write_data(&c, 32, 0xFFFFFFFF);
    gte_write_ctrl(&c, 200, 0xFFFFFFFF);
    EXPECT_EQ(std::memcmp(c.gte_data, before.gte_data, sizeof c.gte_data), 0);
    EXPECT_EQ(std::memcmp(c.gte_ctrl, before.gte_ctrl, sizeof c.gte_ctrl), 0);
}

TEST(GteRegisters, LeadingBitCount) {
    const uint32_t rows[][2] = {{0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x7FFFFFFF, 1},
                                {0xFFFF0000, 16}, {0x00008000, 16}};
    for (const auto& r : rows) {
        CPUState c = fresh();
        gte_write_data(&c, D_LZCS, r[0]);
        EXPECT_EQ(gte_read_data(&c, D_LZCR), r[1]) << std::hex << r[0];
    }
}

TEST(GteRegisters, XyFifoAndPackedColour) {
    CPUState c = fresh();
    gte_write_data(&c, D_SXYP, xy(1, 2));
    gte_write_data(&c, D_SXYP, xy(3, 4));
    gte_write_data(&c, D_SXYP, xy(5, 6));
    EXPECT_EQ(gte_read_data(&c, D_SXY0), xy(1, 2));
    EXPECT_EQ(gte_read_data(&c, D_SXY1), xy(3, 4));
    EXPECT_EQ(gte_read_data(&c, D_SXY2), xy(5, 6));
    EXPECT_EQ(gte_read_data(&c, D_SXYP), xy(5, 6));

    gte_write_data(&c, D_IRGB, 0x7FFF);
    for (uint8_t r : {D_IR1, D_IR2, D_IR3}) EXPECT_EQ(gte_read_data(&c, r), 0xF80u);
    EXPECT_EQ(gte_read_data(&c, D_IRGB), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&c, D_ORGB), 0x7FFFu);

    CPUState d = fresh();
    gte_write_data(&d, D_IR1, 0x0F80);
    EXPECT_EQ(gte_read_data(&d, D_IRGB) & 0x1F, 31u);
    gte_write_data(&d, D_IR2, 0xFFFF);  // negative packs as 0
    gte_write_data(&d, D_IR3, 0x7FFF);  // capped at 31
    EXPECT_EQ(gte_read_data(&d, D_ORGB), 31u | (31u << 10));
}

TEST(GteRegisters, CanonicalBackingAfterLoadAndCommand) {
    CPUState c = fresh();
    for (int r = 0; r < 32; r++) c.gte_data[r] = c.gte_ctrl[r] = 0xDEAD8000u + (uint32_t)r;
    gte_canonicalize_cpu_state(&c);
    EXPECT_EQ(c.gte_data[1], 0xFFFF8001u);
    EXPECT_EQ(c.gte_data[8], 0xFFFF8008u);
    EXPECT_EQ(c.gte_data[15], c.gte_data[14]);
    EXPECT_EQ(c.gte_data[23], 0xDEAD8017u);  // kept as written
    EXPECT_EQ(c.gte_data[31], 2u);  // 0xDEAD801E begins with two 1 bits
    EXPECT_EQ(c.gte_ctrl[26], 0xFFFF801Au);
    EXPECT_EQ(c.gte_ctrl[31], 0xDEAD8000u);  // bit 31 from the error bits
    EXPECT_EQ(c.gte_ctrl[27], 0xFFFF801Bu);

    // A command leaves every array word as the reads give it.
    c.gte_data[15] = 1;
    c.gte_ctrl[31] = 0x1000;
    gte_execute(&c, NCLIP);
    for (uint8_t r = 0; r < 32; r++) EXPECT_EQ(c.gte_data[r], gte_read_data(&c, r)) << "data " << +r;
    for (uint8_t r = 0; r < 32; r++) EXPECT_EQ(c.gte_ctrl[r], gte_read_ctrl(&c, r)) << "ctrl " << +r;
}

TEST(GteExecute, MarksTheGteBusyForTheCommandsLatency) {
    CPUState c = fresh();
    const uint64_t before = gte_get_exec_count();
    gte_execute(&c, RTPT);
    EXPECT_EQ(c.gte_ts_done, psx_get_cycle_count() + (uint64_t)psx_gte_cmd_latency(RTPT));
    EXPECT_EQ(gte_get_exec_count(), before + 1);
}

TEST(GteExecuteDeathTest, UnknownOpcodeEndsTheProcess) {
    for (uint32_t op : {0x00u, 0x02u, 0x3Cu}) {
        CPUState c = fresh();
        char want[96];
        std::snprintf(want, sizeof want, "FATAL: unknown GTE command 0x%02X at pc 0x80012340", op);
        EXPECT_EXIT(gte_execute_at(&c, 0x00080000u | op, 0x80012340u), testing::ExitedWithCode(1), want);
    }
}

}  // namespace
