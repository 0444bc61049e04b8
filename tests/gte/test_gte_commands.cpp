// The command set's edge cases that the console's vectors do not isolate:
// the divide's overflow, saturations and the flags they raise (or do not),
// the register read-back rules, the zero matrix of MVMVA, canonical
// backing, latency, and the end of the process on an unknown opcode.
#include <gtest/gtest.h>

#include <cstring>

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

TEST(GteLighting, NcsShiftsBy12WhateverSf) {
    CPUState c = fresh();
    const uint32_t ctrl[][2] = {{8, 0x0C00F400}, {9, 0x0800EF00}, {10, 0x12341000}, {11, 0xF8000700}, {12, 0x0FFF},
                                {13, 0x1234}, {14, 0xFFFFF000}, {15, 0x8000}, {16, 0x1000}, {17, 0x0800},
                                {18, 0x2000F000}, {19, 0x1000}, {20, 0x0C00}};
    for (const auto& w : ctrl) gte_write_ctrl(&c, (uint8_t)w[0], w[1]);
    gte_write_data(&c, D_VXY0, xy(0x0800, -0x0400));
    gte_write_data(&c, D_VZ0, 0x0C00);
    uint32_t mac[2][3];
    for (int sf = 0; sf < 2; sf++) {
        gte_execute(&c, NCS | (sf ? SF : 0));
        for (int i = 0; i < 3; i++) mac[sf][i] = gte_read_data(&c, (uint8_t)(D_MAC1 + i));
    }
    for (int i = 0; i < 3; i++) EXPECT_EQ(mac[0][i], mac[1][i]) << "MAC" << i + 1;
    EXPECT_NE(mac[1][0] | mac[1][1] | mac[1][2], 0u);
}

TEST(GteOthers, Avsz3NegativeScaleAndMvmvaZeroMatrix) {
    CPUState c = fresh();
    gte_write_data(&c, D_SZ1, 100);
    gte_write_data(&c, D_SZ2, 200);
    gte_write_data(&c, D_SZ3, 300);
    gte_write_ctrl(&c, C_ZSF3, (uint32_t)-0x155);
    gte_execute(&c, AVSZ3);
    EXPECT_EQ(gte_read_data(&c, D_OTZ), 0u);
    EXPECT_EQ(gte_read_ctrl(&c, C_FLAG), SZ3_OTZ | ERR);
    EXPECT_EQ(gte_read_data(&c, D_MAC0), (uint32_t)(-0x155 * 600));

    // mx = 3 multiplies by zeros: only the translation remains.
    gte_write_ctrl(&c, C_TRX, 0x12345);
    gte_write_ctrl(&c, C_TRY, (uint32_t)-7);
    gte_write_ctrl(&c, C_TRZ, 3);
    gte_write_data(&c, D_VXY0, xy(0x7FFF, 0x7FFF));
    gte_write_data(&c, D_VZ0, 0x7FFF);
    for (uint32_t sf : {0u, SF}) {
        gte_execute(&c, MVMVA | sf | (3u << 17));  // mx 3, v 0, cv 0
        const int s = sf ? 12 : 0;
        EXPECT_EQ(gte_read_data(&c, D_MAC1), (uint32_t)(int32_t)(((int64_t)0x12345 << 12) >> s));
        EXPECT_EQ(gte_read_data(&c, D_MAC2), (uint32_t)(int32_t)(((int64_t)-7 << 12) >> s));
        EXPECT_EQ(gte_read_data(&c, D_MAC3), (uint32_t)(int32_t)(((int64_t)3 << 12) >> s));
    }
}

TEST(GteRegisters, ReadBackRules) {
    struct Row {
        bool ctrl;
        uint8_t reg;
        uint32_t write;
        uint32_t want;
    };
    const Row rows[] = {
        {false, D_VZ0, 0xFFFF, 0x0000FFFF},  // Z zero-extended
        {false, D_IR0, 0xFFFF, 0xFFFFFFFF},  // IR sign-extended
        {false, D_OTZ, 0x12348765, 0x8765},
        {false, D_SZ2, 0xFFFFFFFF, 0xFFFF},
        {false, 23, 0x12345678, 0},
        {false, D_LZCR, 5, 32},  // LZCS is 0: count 32, the write ignored
        {true, C_RT33, 0xFFFF8000, 0x8000},
        {true, C_H, 0xFFFF, 0xFFFF},
        {true, C_DQA, 0x8000, 0xFFFF8000},
        {true, C_ZSF4, 0x12348001, 0xFFFF8001},
        {true, C_FLAG, 0xFFFFFFFF, 0x7FFFF000},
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
    EXPECT_EQ(c.gte_data[1], 0x8001u);
    EXPECT_EQ(c.gte_data[8], 0xFFFF8008u);
    EXPECT_EQ(c.gte_data[15], c.gte_data[14]);
    EXPECT_EQ(c.gte_data[23], 0u);
    EXPECT_EQ(c.gte_data[31], 2u);  // 0xDEAD801E begins with two 1 bits
    EXPECT_EQ(c.gte_ctrl[26], 0x801Au);
    EXPECT_EQ(c.gte_ctrl[27], 0xFFFF801Bu);

    // A command leaves every array word as the reads give it.
    c.gte_data[23] = 7;
    c.gte_data[15] = 1;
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
