// PGXP through the interpreter: a projected vertex followed from the GTE
// through SWC2, LW and SW into a GPU packet, the half-word and partial-word
// stores that take precision away (or carry it), CPU-mode arithmetic, the
// GPU's tolerance test, suppression and generation wrap-around.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "gte_fixture.h"
#include "mips_asm.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"

using namespace mips;
using namespace gtetest;

namespace {

constexpr uint32_t kCode = 0x80100000;
constexpr uint32_t kBuf = 0x80180000;  // the vertex word
constexpr uint32_t kPacket = kBuf + 0x100;

constexpr uint32_t swc2(uint32_t rt, int32_t off, uint32_t base) { return i_type(0x3A, base, rt, (uint32_t)off); }
constexpr uint32_t cop2(uint32_t cmd) { return (0x12u << 26) | (1u << 25) | cmd; }

class Pgxp : public ::testing::Test {
protected:
    CPUState cpu;
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        psx_cpu_record_init(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;
        dirty_ram_ld_delay_discard();
        g_overlay_region_floor = 0x98000;
        pgxp_set_enabled(1);
        ASSERT_TRUE(pgxp_enabled());
        pgxp_set_cpu_mode(0);
        pgxp_set_tolerance(0.5f);
        pgxp_invalidate_all();
        cpu.gpr[a0] = kBuf;
    }
    void TearDown() override {
        pgxp_set_enabled(0);
        memory_set_sr_ptr(nullptr);
    }
    void exec(std::initializer_list<uint32_t> insns) {
        uint32_t pc = kCode;
        for (uint32_t w : insns) {
            std::memcpy(memory_get_ram_ptr() + (pc & 0x1FFFFF), &w, 4);
            uint32_t next = 0;
            ASSERT_EQ(exec_one_fetched(&cpu, pc, w, &next), 0);
            pc += 4;
        }
    }
    uint32_t word(uint32_t addr) {
        uint32_t w;
        std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
        return w;
    }
    // RTPS of a vertex at integer (x, y) whose X has the fraction frac, then
    // SWC2 of SXY2 to kBuf.
    void project_and_store(int x, int y, int32_t frac) {
        projection_setup(&cpu, 500, 500, (x << 16) + frac, y << 16);
        gte_write_data(&cpu, D_VXY0, 0);
        exec({cop2(RTPS | SF), swc2(D_SXY2, 0, a0)});
    }
    int lookup(uint32_t addr, int x, int y, int32_t* x16 = nullptr, int32_t* y16 = nullptr) {
        int32_t px, py;
        int16_t z;
        const int r = pgxp_get_precise_vertex(addr, word(addr), x, y, &px, &py, &z);
        if (x16) *x16 = px;
        if (y16) *y16 = py;
        return r;
    }
};

TEST_F(Pgxp, ProjectedVertexReachesThePacketThroughRegistersAndRam) {
    project_and_store(100, 50, 0x4000);
    exec({lw(t0, 0, a0), nop(), sw(t0, 0x100, a0)});
    int32_t x16, y16;
    ASSERT_EQ(lookup(kPacket, 100, 50, &x16, &y16), 2);
    EXPECT_EQ(x16, (100 << 16) + 0x4000);
    EXPECT_EQ(y16, 50 << 16);
    // The GPU's depth query sees the vertex's Z.
    uint16_t z = 0;
    EXPECT_EQ(gte_precision_load_word(kPacket, word(kPacket), nullptr, nullptr, &z), 1);
    EXPECT_EQ(z, 500);
    // An unknown source address, or a word that changed, is integer only.
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, word(kPacket), 100, 50, &x16, &y16, nullptr), 0);
    EXPECT_EQ(x16, 100 << 16);
}

TEST_F(Pgxp, HalfWordStoresKeepTheOtherHalf) {
    project_and_store(100, 50, 0x4000);
    cpu.gpr[t1] = 77;
    exec({lw(t0, 0, a0), nop(), sw(t0, 0x100, a0), sh(t1, 0x100, a0)});
    EXPECT_EQ(lookup(kPacket, 77, 50), 0);  // X lost its precision
    // Storing the tracked X back restores it; Y was never lost.
    exec({sh(t0, 0x100, a0)});
    int32_t x16;
    EXPECT_EQ(lookup(kPacket, 100, 50, &x16), 2);
    EXPECT_EQ(x16, (100 << 16) + 0x4000);
    // A partial-word store kills the shadow even when the word is unchanged.
    exec({swl(t0, 0x103, a0)});
    EXPECT_EQ(word(kPacket), word(kBuf));
    EXPECT_EQ(lookup(kPacket, 100, 50), 0);
    // A byte store takes the precision of its half.
    exec({sw(t0, 0x100, a0), sb(t0, 0x102, a0)});
    EXPECT_EQ(lookup(kPacket, 100, 50), 0);
}

TEST_F(Pgxp, HalfWordLoadGivesPreciseXAndExactY) {
    project_and_store(100, 50, 0x4000);
    exec({lh(t1, 0, a0), nop(), sw(t1, 0x100, a0)});
    int32_t x16 = 0, y16 = 1;
    EXPECT_EQ(pgxp_load_precise_word(kPacket, word(kPacket), &x16, &y16, nullptr), 0);  // no Z
    EXPECT_EQ(x16, (100 << 16) + 0x4000);
    EXPECT_EQ(y16, 0);
}

TEST_F(Pgxp, AddiuMovesXOnlyInCpuMode) {
    for (int mode = 0; mode < 2; mode++) {
        pgxp_set_cpu_mode(mode);
        project_and_store(100, 50, 0x4000);
        exec({lw(t0, 0, a0), nop(), addiu(t0, t0, 0x10), sw(t0, 0x100, a0)});
        int32_t x16, y16;
        const int r = lookup(kPacket, 116, 50, &x16, &y16);
        if (mode) {
            EXPECT_EQ(r, 2);
            EXPECT_EQ(x16, (100 << 16) + 0x4000 + 0x100000);
            EXPECT_EQ(y16, 50 << 16);
        } else {
            EXPECT_EQ(r, 0);
        }
    }
}

TEST_F(Pgxp, ToleranceOfTheGpuLookup) {
    project_and_store(10, 20, 0xC000);  // X = 10.75
    exec({lw(t0, 0, a0), nop(), sw(t0, 0x100, a0)});
    PGXPStats before, after;
    pgxp_get_stats(&before);
    EXPECT_EQ(lookup(kPacket, 10, 20), 0);
    pgxp_set_tolerance(-1.0f);
    EXPECT_EQ(lookup(kPacket, 10, 20), 2);
    // An integer that does not truncate from the precise value is refused.
    EXPECT_EQ(lookup(kPacket, 11, 20), 0);
    pgxp_get_stats(&after);
    EXPECT_EQ(after.tolerance_reject, before.tolerance_reject + 1);
    EXPECT_EQ(after.trunc_reject, before.trunc_reject + 1);
    EXPECT_EQ(after.dataflow_hit, before.dataflow_hit + 1);
}

TEST_F(Pgxp, MovesThroughGteRegistersAndHiLo) {
    pgxp_set_cpu_mode(1);
    project_and_store(100, 50, 0x4000);
    // LWC2 into SXY0, MFC2 out, through HI and back, then stored.
    exec({i_type(0x32, a0, D_SXY0, 0), mfc2(t2, D_SXY0), nop(), mthi(t2), mfhi(t3), sw(t3, 0x100, a0)});
    EXPECT_EQ(lookup(kPacket, 100, 50), 2);
    // CFC2 and a multiply leave nothing precise.
    exec({cfc2(t3, 0), mult(t2, t2), mfhi(t3), sw(t3, 0x100, a0)});
    EXPECT_NE(lookup(kPacket, (int16_t)word(kPacket), (int16_t)(word(kPacket) >> 16)), 2);
}

TEST_F(Pgxp, SuppressionDefersInvalidationToTheLastEnd) {
    project_and_store(100, 50, 0x4000);
    const uint32_t gen = pgxp_test_generation();
    pgxp_suppress_begin();
    pgxp_suppress_begin();
    EXPECT_FALSE(pgxp_test_active());
    exec({lw(t0, 0, a0), nop(), sw(t0, 0x100, a0)});  // not tracked
    pgxp_invalidate_all();
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen);
    EXPECT_EQ(pgxp_test_suppress_depth(), 1u);
    pgxp_suppress_end();
    EXPECT_EQ(pgxp_test_generation(), gen + 1);
    EXPECT_TRUE(pgxp_test_active());
    EXPECT_EQ(lookup(kPacket, 100, 50), 0);
    pgxp_suppress_end();  // at depth 0: nothing
    EXPECT_EQ(pgxp_test_suppress_depth(), 0u);
}

TEST_F(Pgxp, GenerationWrapClearsEveryStore) {
    pgxp_test_set_generation(0xFFFFFFFFu);
    pgxp_test_seed_gte_sxy(2, 0x12345678u, 1, 2, 3, 1);
    int valid = 0;
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 1);
    pgxp_invalidate_all();
    EXPECT_EQ(pgxp_test_generation(), 1u);
    uint32_t packed = 1;
    pgxp_test_get_gte_sxy(2, &packed, nullptr, nullptr, nullptr, &valid);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(packed, 0u);
}

TEST_F(Pgxp, GeometryCacheIsTheFallbackSource) {
    gte_geometry_correction_set(1);
    projection_setup(&cpu, 500, 500, (30 << 16) + 0x2000, 40 << 16);
    gte_execute(&cpu, RTPS | SF);
    const uint32_t w = gte_read_data(&cpu, D_SXY2);
    int32_t x16;
    EXPECT_EQ(pgxp_get_precise_vertex(0xFFFFFFFFu, w, 30, 40, &x16, nullptr, nullptr), 1);
    EXPECT_EQ(x16, (30 << 16) + 0x2000);
    gte_geometry_correction_set(0);
}

}  // namespace
