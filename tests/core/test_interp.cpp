#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_overlay_services.h"

using namespace mips;

namespace {

constexpr uint32_t kCode = 0x80100000;  // above the overlay floor: always interpreted
constexpr uint32_t kData = 0x80180000;

class Interp : public ::testing::Test {
protected:
    CPUState cpu;
    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        psx_cpu_record_init(&cpu);
        cpu.cop0[PSX_COP0_SR] = 0;  // BEV clear: exceptions go to the RAM vector
        dirty_ram_ld_delay_discard();
        g_overlay_region_floor = 0x98000;
        g_text_image_lo = 0x10000;
    }
    void TearDown() override { memory_set_sr_ptr(nullptr); }

    static void put(uint32_t addr, std::initializer_list<uint32_t> words) {
        for (uint32_t w : words) {
            std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
            addr += 4;
        }
    }
    static uint32_t word_at(uint32_t addr) {
        uint32_t w;
        std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
        return w;
    }
    // One instruction at pc (its delay slot, if any, is the word at pc + 4).
    int step(uint32_t pc, uint32_t insn, uint32_t* next = nullptr) {
        uint32_t n = 0;
        put(pc, {insn});
        const int r = exec_one_fetched(&cpu, pc, insn, &n);
        if (next) *next = n;
        return r;
    }
    // Runs a program at kCode as a function called with ra = 0.
    int run(std::initializer_list<uint32_t> words, uint32_t entry = kCode) {
        put(kCode, words);
        cpu.gpr[ra] = 0;
        return dirty_ram_dispatch(&cpu, entry, 0);
    }
};

TEST_F(Interp, SumOneToTen) {
    const int r = run({addiu(v0, zero, 0), addiu(t0, zero, 1), addiu(t1, zero, 11),
                       addu(v0, v0, t0), addiu(t0, t0, 1), bne(t0, t1, -3), nop(), jr(ra), nop()});
    EXPECT_EQ(r, 1);
    EXPECT_EQ(cpu.gpr[v0], 0x37u);
    EXPECT_EQ(cpu.pc, 0u);  // the function returned
}

// The overlay loader is asked first through the core's table; with nothing
// registered (this program links no loader) the interpreter runs the code.
struct FakeLoader {
    static inline uint32_t asked;
    static inline uint32_t native_at;
    static int dispatch(CPUState* c, uint32_t addr) {
        asked = addr;
        if (addr != native_at) return 0;
        c->gpr[v0] = 0x1234;
        c->pc = 0;
        return 1;
    }
};

TEST_F(Interp, NativeOverlayCodeRunsInsteadWhenTheRegisteredLoaderTakesTheEntry) {
    const std::initializer_list<uint32_t> program = {addiu(v0, zero, 0x37), jr(ra), nop()};
    struct Case {
        const char* what;
        bool registered;
        uint32_t native_at;
        uint32_t want_v0;
    } cases[] = {
        {"nothing registered: interpreted", false, kCode, 0x37},
        {"the loader declines: interpreted", true, kCode + 0x40, 0x37},
        {"the loader runs it: its result, the interpreter does not run", true, kCode, 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLoader::asked = 0;
        FakeLoader::native_at = c.native_at;
        g_core_overlay.dispatch = c.registered ? FakeLoader::dispatch : nullptr;
        cpu.gpr[v0] = 0;
        EXPECT_EQ(run(program), 1);
        g_core_overlay.dispatch = nullptr;
        EXPECT_EQ(cpu.gpr[v0], c.want_v0);
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(FakeLoader::asked, c.registered ? kCode : 0u);
    }
}

TEST_F(Interp, AluAndShifts) {
    struct Case {
        uint32_t insn, a, b, expect;
    } cases[] = {
        {addu(t2, t0, t1), 0xFFFFFFFF, 2, 1},
        {add(t2, t0, t1), 0xFFFFFFFF, 2, 1},  // signed, no overflow
        {subu(t2, t0, t1), 1, 2, 0xFFFFFFFF},
        {sub(t2, t0, t1), 0x80000000, 0xFFFFFFFF, 0x80000001},
        {and_(t2, t0, t1), 0xF0F0FFFF, 0x0FF00F0F, 0x00F00F0F},
        {or_(t2, t0, t1), 0xF0000000, 0x0000000F, 0xF000000F},
        {xor_(t2, t0, t1), 0xFFFF0000, 0x0FF00FF0, 0xF00F0FF0},
        {nor(t2, t0, t1), 0xF0000000, 0x0000000F, 0x0FFFFFF0},
        {slt(t2, t0, t1), 0xFFFFFFFF, 1, 1},
        {sltu(t2, t0, t1), 0xFFFFFFFF, 1, 0},
        {sll(t2, t1, 4), 0, 0x8000000F, 0x000000F0},
        {srl(t2, t1, 4), 0, 0x800000F0, 0x0800000F},
        {sra(t2, t1, 4), 0, 0x800000F0, 0xF800000F},
        {sllv(t2, t1, t0), 36, 0x1, 0x10},   // amount & 31
        {srlv(t2, t1, t0), 31, 0x80000000, 1},
        {srav(t2, t1, t0), 33, 0x80000000, 0xC0000000},
        {addiu(t2, t0, -1), 0, 0, 0xFFFFFFFF},
        {addi(t2, t0, -2), 5, 0, 3},
        {slti(t2, t0, -1), 0xFFFFFFFE, 0, 1},
        {sltiu(t2, t0, -1), 0xFFFFFFFE, 0, 1},  // immediate sign-extended, compared unsigned
        {sltiu(t2, t0, 1), 0xFFFFFFFE, 0, 0},
        {andi(t2, t0, 0xFFFF), 0x12345678, 0, 0x5678},
        {ori(t2, t0, 0x8000), 0x12340000, 0, 0x12348000},  // zero-extended
        {xori(t2, t0, 0xFFFF), 0x0000F0F0, 0, 0x00000F0F},
        {lui(t2, 0x8001), 0, 0, 0x80010000},
        {addu(zero, t0, t1), 1, 2, 0},  // r0 stays zero
    };
    for (const Case& c : cases) {
        cpu.gpr[t0] = c.a;
        cpu.gpr[t1] = c.b;
        cpu.gpr[t2] = 0xDEAD;
        uint32_t next = 0;
        EXPECT_EQ(step(kCode, c.insn, &next), 0) << std::hex << c.insn;
        EXPECT_EQ(next, kCode + 4);
        const uint32_t dest = (c.insn >> 26) == 0 ? (c.insn >> 11) & 31 : (c.insn >> 16) & 31;
        const uint32_t got = cpu.gpr[dest];
        EXPECT_EQ(got, c.expect) << std::hex << "insn " << c.insn << " a " << c.a << " b " << c.b;
    }
}

TEST_F(Interp, MultiplyAndDivide) {
    struct Case {
        uint32_t insn, a, b, hi, lo;
    } cases[] = {
        {mult(t0, t1), (uint32_t)-3, 5, 0xFFFFFFFF, (uint32_t)-15},
        {multu(t0, t1), 0xFFFFFFFF, 2, 1, 0xFFFFFFFE},
        {div(t0, t1), (uint32_t)-7, 2, (uint32_t)-1, (uint32_t)-3},
        {div(t0, t1), (uint32_t)-5, 0, (uint32_t)-5, 1},  // divide by zero: lo 1 for a negative dividend
        {div(t0, t1), 5, 0, 5, 0xFFFFFFFF},
        {div(t0, t1), 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
        {divu(t0, t1), 0x12345, 0, 0x12345, 0xFFFFFFFF},
        {divu(t0, t1), 0xFFFFFFFF, 0x10, 0xF, 0x0FFFFFFF},
    };
    for (const Case& c : cases) {
        cpu.gpr[t0] = c.a;
        cpu.gpr[t1] = c.b;
        step(kCode, c.insn);
        step(kCode + 4, mfhi(t2));
        step(kCode + 8, mflo(t3));
        EXPECT_EQ(cpu.gpr[t2], c.hi) << std::hex << c.insn << " " << c.a << "/" << c.b;
        EXPECT_EQ(cpu.gpr[t3], c.lo) << std::hex << c.insn << " " << c.a << "/" << c.b;
    }
    cpu.gpr[t0] = 0x55;
    step(kCode, mthi(t0));
    step(kCode + 4, mtlo(zero));
    EXPECT_EQ(cpu.hi, 0x55u);
    EXPECT_EQ(cpu.lo, 0u);
}

TEST_F(Interp, LoadsOfEveryWidthAndAlignment) {
    put(kData, {0x44332211, 0x88776655});
    struct Case {
        uint32_t insn, expect;
    } cases[] = {
        {lb(t2, 3, t0), 0x44},         {lb(t2, 7, t0), 0xFFFFFF88}, {lbu(t2, 7, t0), 0x88},
        {lh(t2, 2, t0), 0x4433},       {lh(t2, 6, t0), 0xFFFF8877}, {lhu(t2, 6, t0), 0x8877},
        {lw(t2, 4, t0), 0x88776655},   {lwl(t2, 0, t0), 0x11BBCCDD}, {lwl(t2, 1, t0), 0x2211CCDD},
        {lwl(t2, 2, t0), 0x332211DD},  {lwl(t2, 3, t0), 0x44332211}, {lwr(t2, 0, t0), 0x44332211},
        {lwr(t2, 1, t0), 0xAA443322},  {lwr(t2, 2, t0), 0xAABB4433}, {lwr(t2, 3, t0), 0xAABBCC44},
    };
    for (const Case& c : cases) {
        cpu.gpr[t0] = kData;
        cpu.gpr[t2] = 0xAABBCCDD;
        EXPECT_EQ(step(kCode, c.insn), 0);
        EXPECT_EQ(cpu.gpr[t2], c.expect) << std::hex << c.insn;
    }
    // The usual unaligned pair reads bytes 1..4.
    cpu.gpr[t0] = kData;
    step(kCode, lwr(t2, 1, t0));
    step(kCode + 4, lwl(t2, 4, t0));
    EXPECT_EQ(cpu.gpr[t2], 0x55443322u);
}

TEST_F(Interp, StoresOfEveryWidthAndAlignment) {
    struct Case {
        uint32_t insn, expect;
    } cases[] = {
        {sb(t1, 1, t0), 0x4433DD11},  {sh(t1, 2, t0), 0xCCDD2211},  {sw(t1, 0, t0), 0xAABBCCDD},
        {swl(t1, 0, t0), 0x443322AA}, {swl(t1, 1, t0), 0x4433AABB}, {swl(t1, 2, t0), 0x44AABBCC},
        {swl(t1, 3, t0), 0xAABBCCDD}, {swr(t1, 0, t0), 0xAABBCCDD}, {swr(t1, 1, t0), 0xBBCCDD11},
        {swr(t1, 2, t0), 0xCCDD2211}, {swr(t1, 3, t0), 0xDD332211},
    };
    for (const Case& c : cases) {
        put(kData, {0x44332211});
        cpu.gpr[t0] = kData;
        cpu.gpr[t1] = 0xAABBCCDD;
        EXPECT_EQ(step(kCode, c.insn), 0);
        EXPECT_EQ(word_at(kData), c.expect) << std::hex << c.insn;
    }
}

TEST_F(Interp, MisalignedAccessesRaiseAddressErrors) {
    struct Case {
        uint32_t insn;
        uint32_t code, badv;
    } cases[] = {
        {lh(t2, 1, t0), 4, kData + 1}, {lhu(t2, 3, t0), 4, kData + 3}, {lw(t2, 2, t0), 4, kData + 2},
        {sh(t1, 1, t0), 5, kData + 1}, {sw(t1, 3, t0), 5, kData + 3},
    };
    for (const Case& c : cases) {
        for (uint32_t sr : {0x00000004u, 0x00400004u}) {
            put(kData, {0x11111111});
            cpu.gpr[t0] = kData;
            cpu.gpr[t1] = 0x22222222;
            cpu.gpr[t2] = 0x33;
            cpu.cop0[PSX_COP0_SR] = sr;
            cpu.cop0[PSX_COP0_CAUSE] = 0x80000400;  // BD from before is cleared
            EXPECT_EQ(step(kCode, c.insn), 1);
            EXPECT_EQ(cpu.pc, (sr & 0x400000) ? 0xBFC00180u : 0x80000080u);
            EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
            EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x400u | (c.code << 2)) << std::hex << c.insn;
            EXPECT_EQ(cpu.cop0[8], c.badv);
            EXPECT_EQ(cpu.cop0[PSX_COP0_SR], (sr & ~0x3Fu) | 0x10u);  // interrupt-enable pair pushed
            EXPECT_EQ(cpu.gpr[t2], 0x33u);
            EXPECT_EQ(word_at(kData), 0x11111111u);
        }
    }
}

TEST_F(Interp, BranchesRunTheirDelaySlot) {
    struct Case {
        uint32_t insn, a, b;
        bool taken;
    } cases[] = {
        {beq(t0, t1, 4), 5, 5, true},          {beq(t0, t1, 4), 5, 6, false},
        {bne(t0, t1, 4), 5, 6, true},          {bne(t0, t1, -4), 5, 5, false},
        {blez(t0, 4), 0, 0, true},             {blez(t0, 4), 1, 0, false},
        {bgtz(t0, 4), 1, 0, true},             {bgtz(t0, 4), 0x80000000, 0, false},
        {bltz(t0, 4), 0xFFFFFFFF, 0, true},    {bltz(t0, 4), 0, 0, false},
        {bgez(t0, -2), 0, 0, true},            {bgez(t0, 4), 0xFFFFFFFF, 0, false},
        {bltzal(t0, 4), 0xFFFFFFFF, 0, true},  {bltzal(t0, 4), 1, 0, false},
        {bgezal(t0, 4), 1, 0, true},           {bgezal(t0, 4), 0xFFFFFFFF, 0, false},
    };
    for (const Case& c : cases) {
        cpu.gpr[t0] = c.a;
        cpu.gpr[t1] = c.b;
        cpu.gpr[s0] = 0;
        cpu.gpr[ra] = 0x1234;
        put(kCode + 4, {addiu(s0, s0, 1)});
        EXPECT_EQ(step(kCode, c.insn), 1);
        const int32_t off = (int16_t)(c.insn & 0xFFFF);
        EXPECT_EQ(cpu.pc, c.taken ? kCode + 4 + (uint32_t)(off * 4) : kCode + 8) << std::hex << c.insn;
        EXPECT_EQ(cpu.gpr[s0], 1u) << "delay slot ran";
        const bool links = ((c.insn >> 16) & 0x1E) == 0x10 && (c.insn >> 26) == 1;
        EXPECT_EQ(cpu.gpr[ra], links ? kCode + 8 : 0x1234u) << std::hex << c.insn;  // linked even when not taken
    }
}

TEST_F(Interp, JumpsAndRegisterJumps) {
    put(kCode + 4, {addiu(s0, zero, 7)});
    EXPECT_EQ(step(kCode, j(0x80104000)), 1);
    EXPECT_EQ(cpu.pc, 0x80104000u);
    EXPECT_EQ(cpu.gpr[s0], 7u);

    cpu.gpr[t0] = 0x80105000;
    EXPECT_EQ(step(kCode, jr(t0)), 1);
    EXPECT_EQ(cpu.pc, 0x80105000u);

    // A call to interpreted code continues there, with the link set.
    put(0x80106000, {nop()});
    EXPECT_EQ(step(kCode, jal(0x80106000)), 1);
    EXPECT_EQ(cpu.pc, 0x80106000u);
    EXPECT_EQ(cpu.gpr[ra], kCode + 8);
    cpu.gpr[t0] = 0x80106000;
    EXPECT_EQ(step(kCode, jalr(t3, t0)), 1);
    EXPECT_EQ(cpu.gpr[t3], kCode + 8);
}

TEST_F(Interp, JumpRegisterToAMisalignedTargetFaultsAtTheJump) {
    cpu.gpr[t0] = 0x80105001;
    cpu.gpr[s0] = 0;
    put(kCode + 4, {addiu(s0, zero, 7)});
    EXPECT_EQ(step(kCode, jr(t0)), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
    EXPECT_EQ(cpu.cop0[8], 0x80105001u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7C, 4u << 2);
    EXPECT_EQ(cpu.gpr[s0], 0u) << "the delay slot does not run";
}

TEST_F(Interp, AnExceptionInADelaySlotIsReportedAtTheBranch) {
    cpu.gpr[t0] = 0x80105000;
    cpu.gpr[t1] = kData;
    put(kCode + 4, {lw(v0, 1, t1)});
    EXPECT_EQ(step(kCode, jr(t0)), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u) << "the branch target does not replace the exception vector";
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (4u << 2));
    EXPECT_EQ(cpu.cop0[8], kData + 1);

    // The same store in a taken branch's slot.
    cpu.gpr[t2] = 1;
    put(kCode + 4, {sw(t2, 2, t1)});
    EXPECT_EQ(step(kCode, bne(t2, zero, 10)), 1);
    EXPECT_EQ(cpu.pc, 0x80000080u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x8000007Cu, 0x80000000u | (5u << 2));

    // A later exception outside a delay slot clears BD again.
    EXPECT_EQ(step(kCode, lw(v0, 3, t1)), 1);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
}

TEST_F(Interp, CoprocessorZero) {
    // RFE pops the interrupt-enable stack; bits 4-5 stay.
    cpu.cop0[PSX_COP0_SR] = 0x3C;
    step(kCode, rfe());
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x3Fu);

    // MTC0 to CAUSE changes only the software-interrupt bits.
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.cop0[PSX_COP0_CAUSE] = 0x8000041C;
    cpu.gpr[t0] = 0x7FFFF3E3;
    step(kCode, mtc0(t0, 13));
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x8000071Cu);
    cpu.gpr[t0] = 0;
    step(kCode, mtc0(t0, 13));
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x8000041Cu);

    cpu.gpr[t0] = 0x12345678;
    step(kCode, mtc0(t0, 14));
    step(kCode + 4, mfc0(t1, 14));
    EXPECT_EQ(cpu.gpr[t1], 0x12345678u);
}

TEST_F(Interp, LoadDelayInRomAndLowRam) {
    put(0x80001000, {0x1234});
    // From the BIOS ROM: the instruction after the load still sees the old
    // value, the one after that the loaded one.
    for (uint32_t base : {0xBFC00100u, 0x80000200u}) {
        cpu.gpr[a0] = 0x80001000;
        cpu.gpr[v0] = 7;
        uint32_t n;
        exec_one_fetched(&cpu, base, lw(v0, 0, a0), &n);
        exec_one_fetched(&cpu, base + 4, addu(v1, v0, zero), &n);
        exec_one_fetched(&cpu, base + 8, addu(a1, v0, zero), &n);
        EXPECT_EQ(cpu.gpr[v1], 7u) << std::hex << base;
        EXPECT_EQ(cpu.gpr[a1], 0x1234u) << std::hex << base;
    }
    // In game RAM above 64 KiB the value is there at once.
    cpu.gpr[v0] = 7;
    step(0x80020000, lw(v0, 0, a0));
    step(0x80020004, addu(v1, v0, zero));
    EXPECT_EQ(cpu.gpr[v1], 0x1234u);

    // An LWL into the register of a pending load merges into the loaded value.
    put(0x80001004, {0xAABBCCDD});
    cpu.gpr[v0] = 0;
    uint32_t n;
    exec_one_fetched(&cpu, 0xBFC00200, lw(v0, 0, a0), &n);
    exec_one_fetched(&cpu, 0xBFC00204, lwl(v0, 4, a0), &n);  // k = 0: the low byte of the word at +4 into bits 24-31
    exec_one_fetched(&cpu, 0xBFC00208, nop(), &n);
    exec_one_fetched(&cpu, 0xBFC0020C, addu(a1, v0, zero), &n);
    EXPECT_EQ(cpu.gpr[a1], 0xDD001234u);

    // A load of the value the register already holds leaves nothing pending,
    // and a pending load is committed when code leaves the interpreter.
    cpu.gpr[v0] = 0x1234;
    exec_one_fetched(&cpu, 0xBFC00300, lw(v0, 0, a0), &n);
    cpu.gpr[v0] = 0x5555;  // written behind the interpreter's back
    exec_one_fetched(&cpu, 0xBFC00304, nop(), &n);
    exec_one_fetched(&cpu, 0xBFC00308, nop(), &n);
    EXPECT_EQ(cpu.gpr[v0], 0x5555u);
    exec_one_fetched(&cpu, 0xBFC00400, lw(v0, 0, a0), &n);
    dirty_ram_ld_delay_flush(&cpu);
    EXPECT_EQ(cpu.gpr[v0], 0x1234u);
}

// The instruction in a load's delay slot reads the old value; when it writes
// the loaded register itself, its write stands and the load is dropped.
TEST_F(Interp, AWriteInTheLoadDelaySlotWinsOverTheLoad) {
    constexpr uint32_t kLoad = 0x80001000, kOld = 7, kLoaded = 0x1111AAAA, kLink = ~0u;
    put(kLoad, {kLoaded, 0x2222BBBB, kOld});
    put(kCode, {nop(), nop(), nop()});
    struct Case {
        const char* what;
        uint32_t reg, slot;
        uint32_t after_slot, final;  // what the next instruction sees, what stays (kLink: the slot's return address)
    } cases[] = {
        {"ADDU", fp, addu(fp, t2, s2), 0x123, 0x123},
        {"ADDU reading the loaded register", t0, addu(t0, t0, t1), kOld + 0x10, kOld + 0x10},
        {"ADDIU", t0, addiu(t0, zero, 0x55), 0x55, 0x55},
        {"MFHI", t0, mfhi(t0), 0x4444, 0x4444},
        {"MFC0", t0, mfc0(t0, 14), 0x5A5A, 0x5A5A},
        {"JAL links ra", ra, jal(kCode), kLink, kLink},
        {"BLTZAL not taken links ra", ra, bltzal(zero, 4), kLink, kLink},
        {"JALR links rd", t3, jalr(t3, t4), kLink, kLink},
        {"a second LW of another value", t0, lw(t0, 4, t5), kOld, 0x2222BBBB},
        {"a second LW of the old value", t0, lw(t0, 8, t5), kOld, kOld},
        // The load lands before the exception is taken; the call's result stands.
        {"SYSCALL EnterCriticalSection returns in v0", v0, syscall(), 1, 1},
        {"a slot that writes another register", t0, addu(v0, t1, t1), kLoaded, kLoaded},
    };
    for (uint32_t base : {0xBFC00100u, 0x80000200u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << " at 0x" << std::hex << base);
            dirty_ram_ld_delay_discard();
            cpu.gpr[t5] = kLoad;
            cpu.gpr[c.reg] = kOld;
            cpu.gpr[a0] = 1;  // the system call: EnterCriticalSection
            cpu.cop0[PSX_COP0_SR] = 1;
            cpu.gpr[t1] = 0x10;
            cpu.gpr[t2] = 0x100;
            cpu.gpr[s2] = 0x23;
            cpu.gpr[t4] = kCode;
            cpu.hi = 0x4444;
            cpu.cop0[PSX_COP0_EPC] = 0x5A5A;
            put(base + 8, {nop()});  // the delay slot of a jump in the load's slot (RAM bases)
            uint32_t n;
            exec_one_fetched(&cpu, base, lw(c.reg, 0, t5), &n);
            uint32_t pc = base + 8;
            if (exec_one_fetched(&cpu, base + 4, c.slot, &n)) pc = cpu.pc;
            exec_one_fetched(&cpu, pc, addu(v1, c.reg, zero), &n);
            exec_one_fetched(&cpu, pc + 4, addu(a1, c.reg, zero), &n);
            const uint32_t link = base + 12;
            EXPECT_EQ(cpu.gpr[v1], c.after_slot == kLink ? link : c.after_slot);
            EXPECT_EQ(cpu.gpr[a1], c.final == kLink ? link : c.final);
        }
    }
}

// LWL/LWR right after a load to the same register merges into the value in
// flight, but takes its address from the base register as it is, and its own
// result lands one instruction late like any load's.
TEST_F(Interp, LwlLwrAfterALoadToTheSameRegister) {
    constexpr uint32_t kLoad = 0x80001000, kX = 0x80001800, kY = 0x80001900;
    put(kLoad, {kY});
    put(kX, {0x44332211, 0x88776655});
    put(kY, {0xDDCCBBAA, 0x11FFEEDD});
    struct Case {
        const char* what;
        uint32_t first, second, merged;
    } cases[] = {
        {"LWL, base is the loaded register", lw(t8, 0, a0), lwl(t8, 1, t8), 0x22111900},
        {"LWR, base is the loaded register", lw(t8, 0, a0), lwr(t8, 1, t8), 0x80443322},
        {"LWL, another base", lw(t8, 0, a0), lwl(t8, 1, a1), 0x22111900},
        {"LWR, another base", lw(t8, 0, a0), lwr(t8, 1, a1), 0x80443322},
        {"LWR then LWL, the unaligned pair", lwr(t8, 1, a1), lwl(t8, 4, a1), 0x55443322},
    };
    for (uint32_t base : {0xBFC00100u, 0x80000200u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << " at 0x" << std::hex << base);
            dirty_ram_ld_delay_discard();
            cpu.gpr[a0] = kLoad;
            cpu.gpr[a1] = kX;
            cpu.gpr[t8] = kX;
            uint32_t n;
            exec_one_fetched(&cpu, base, c.first, &n);
            exec_one_fetched(&cpu, base + 4, c.second, &n);
            exec_one_fetched(&cpu, base + 8, addu(v1, t8, zero), &n);
            exec_one_fetched(&cpu, base + 12, addu(a2, t8, zero), &n);
            EXPECT_EQ(cpu.gpr[v1], kX) << "the next instruction sees the register's old value";
            EXPECT_EQ(cpu.gpr[a2], c.merged);
        }
    }
}

TEST_F(Interp, JalrWithRdZeroLinksNothing) {
    constexpr uint32_t kTarget = 0x80106000;
    put(kTarget, {nop()});
    put(kCode + 4, {addiu(s0, zero, 1)});
    struct Case {
        uint32_t insn, ra_after;
    } cases[] = {
        {jalr(zero, t2), 0x1234},   // a jump: r0 stays 0, ra untouched
        {jalr(ra, t2), kCode + 8},  // the ordinary `jalr t2`
    };
    for (const Case& c : cases) {
        cpu.gpr[t2] = kTarget;
        cpu.gpr[ra] = 0x1234;
        cpu.gpr[s0] = 0;
        EXPECT_EQ(step(kCode, c.insn), 1);
        EXPECT_EQ(cpu.pc, kTarget);
        EXPECT_EQ(cpu.gpr[s0], 1u) << "the delay slot ran";
        EXPECT_EQ(cpu.gpr[zero], 0u);
        EXPECT_EQ(cpu.gpr[ra], c.ra_after) << std::hex << c.insn;
    }
    // Run as code: the jump's target returns through the caller's own ra, and
    // nothing after the JALR runs.
    put(kTarget, {addiu(v0, zero, 9), jr(ra), nop()});
    cpu.gpr[t2] = kTarget;
    cpu.gpr[v0] = cpu.gpr[v1] = 0;
    EXPECT_EQ(run({jalr(zero, t2), nop(), addiu(v1, zero, 1), jr(ra), nop()}), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 9u);
    EXPECT_EQ(cpu.gpr[v1], 0u);
    EXPECT_EQ(cpu.gpr[ra], 0u);
}

// KSEG2 (0xC0000000 up) is not a RAM window: loads of every width read 0 and
// stores are dropped, whichever path the load takes.
TEST_F(Interp, Kseg2LoadsNeverReachRam) {
    cpu.gpr[t1] = 0x8899AABB;
    cpu.gpr[t0] = 0x80001000;
    step(kCode, sw(t1, 0, t0));
    struct Case {
        uint32_t insn, ram_value;
    } loads[] = {
        {lw(t2, 0, t0), 0x8899AABB}, {lh(t2, 0, t0), 0xFFFFAABB}, {lhu(t2, 0, t0), 0xAABB},
        {lb(t2, 0, t0), 0xFFFFFFBB}, {lbu(t2, 0, t0), 0xBB},
    };
    struct Where {
        uint32_t addr;
        bool ram;
    } where[] = {{0xC0001000, false}, {0xE0001000, false}, {0x80001000, true}, {0xA0001000, true}, {0x00001000, true}};
    for (const Where& w : where) {
        for (const Case& c : loads) {
            cpu.gpr[t0] = w.addr;
            cpu.gpr[t2] = 0xDEAD;
            step(kCode, c.insn);
            EXPECT_EQ(cpu.gpr[t2], w.ram ? c.ram_value : 0u) << std::hex << w.addr << " " << c.insn;
        }
    }
    cpu.gpr[t0] = 0xC0001000;
    step(kCode, sw(zero, 0, t0));
    EXPECT_EQ(word_at(0x80001000), 0x8899AABBu);
}

// Words the console takes as exceptions: reserved ones raise the
// reserved-instruction exception (ExcCode 10), COP1/COP3 ones with their
// SR.CU bit clear coprocessor unusable (ExcCode 11, CAUSE.CE the unit), at the
// word or, in a delay slot, at the branch with BD; the SR stack is pushed and
// the run goes on at the vector.
TEST_F(Interp, ReservedWordsRaiseTheirExceptions) {
    struct Case {
        const char* what;
        uint32_t word, code, ce;
    } const cases[] = {
        {"primary opcode 63", 0xFC000000u, 10, 0}, {"TGE zero, zero", 0x00001770u, 10, 0},
        {"TNE", 0x00A00036u, 10, 0},               {"SPECIAL funct 0x3F", 0x0000003Fu, 10, 0},
        {"LL", 0xC0000000u, 10, 0},                {"SC", 0xE0000000u, 10, 0},
        {"LD", 0xDC000000u, 10, 0},                {"BEQL", 0x50000000u, 10, 0},
        {"a COP0 TLB command (TLBWI)", 0x42000002u, 10, 0}, {"COP2 rs 1", 0x48200000u, 10, 0},
        {"MFC1", 0x44020000u, 11, 1},              {"LWC1", 0xC4000000u, 11, 1},
        {"SWC3", 0xEC000000u, 11, 3},
    };
    for (const Case& c : cases) {
        for (bool slot : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.what << (slot ? " in a delay slot" : ""));
            cpu.cop0[PSX_COP0_SR] = 0x40000401u;  // CU2, IM2, IEc
            cpu.cop0[PSX_COP0_CAUSE] = slot ? 0 : 0x80000000u;  // BD as the word leaves it
            cpu.gpr[s0] = 0;
            if (slot)
                EXPECT_EQ(run({bne(zero, zero, 4), c.word, addiu(s0, zero, 1)}), 1);
            else
                EXPECT_EQ(run({c.word, addiu(s0, zero, 1)}), 1);
            EXPECT_EQ(cpu.pc, 0x80000080u);
            EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], kCode);
            EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE], (slot ? 0x80000000u : 0u) | (c.ce << 28) | (c.code << 2));
            EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x40000404u);
            EXPECT_EQ(cpu.gpr[s0], 0u) << "nothing after the word runs";
        }
    }
    // REGIMM decodes rt bit 0 and, with bits 1-3 clear, bit 4: TGEI (rt 8)
    // runs as BLTZ, BLTZALL (rt 0x12) as BLTZ without the link.
    cpu.gpr[t0] = 0xFFFFFFFFu;
    cpu.gpr[ra] = 0x1234;
    put(kCode + 4, {nop()});
    EXPECT_EQ(step(kCode, 0x05080004u), 1);
    EXPECT_EQ(cpu.pc, kCode + 20);
    EXPECT_EQ(step(kCode, 0x05130004u), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(cpu.gpr[ra], 0x1234u);
}

TEST_F(Interp, UnsupportedWords) {
    // First word unsupported (a COP1 word with SR.CU1 set: nothing answers
    // it): nothing runs, the dispatcher gets 0.
    cpu.cop0[PSX_COP0_SR] = 0x20000000u;
    EXPECT_EQ(run({0x44000000u}), 0);
    EXPECT_STREQ(g_unsupported_reason, "absent coprocessor");
    // Later in the entry (BC2F, which this runtime does not run): the entry
    // ends as if the function returned.
    const uint64_t mid = g_dirty_ram_unsupported_midblock;
    cpu.gpr[v0] = 0;
    EXPECT_EQ(run({addiu(v0, zero, 5), 0x49000000u}), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(g_dirty_ram_unsupported_midblock, mid + 1);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "COP2 op");
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 4);
    // A jump in a jump's delay slot.
    EXPECT_EQ(run({nop(), j(0x80104000), j(0x80105000)}), 1);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_STREQ(g_dirty_ram_last_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 8);
}

TEST_F(Interp, CodeOnCleanPagesIsNotInterpreted) {
    put(0x80030000, {nop()});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80030000, 0), 0);
    // Falling off a dirty page onto a clean one leaves there.
    dirty_ram_mark_executable_range(0x30000, 0x1000);
    put(0x80030FF8, {addiu(v0, zero, 1), addiu(v0, v0, 1)});
    put(0x80031000, {addiu(v0, v0, 100)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, 0x80030FF8, 0), 1);
    EXPECT_EQ(cpu.pc, 0x80031000u);
    EXPECT_EQ(cpu.gpr[v0], 2u);
}

TEST_F(Interp, StopAddressEndsTheEntry) {
    put(kCode, {addiu(v0, zero, 1), addiu(v0, v0, 1), addiu(v0, v0, 1)});
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kCode, kCode + 8), 1);
    EXPECT_EQ(cpu.pc, kCode + 8);
    EXPECT_EQ(cpu.gpr[v0], 2u);
}

TEST_F(Interp, InstructionGuardYields) {
    const uint64_t yields = g_dirty_ram_guard_yields;
    EXPECT_EQ(run({addiu(t0, t0, 1), beq(zero, zero, -2), nop()}), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields, yields + 1);
    EXPECT_STREQ(g_unsupported_reason, "instruction guard");
    EXPECT_TRUE(cpu.pc == kCode || cpu.pc == kCode + 4) << std::hex << cpu.pc;  // inside the loop
    EXPECT_GE(cpu.gpr[t0], 333000u);
    EXPECT_LE(cpu.gpr[t0], 334000u);
}

TEST_F(Interp, StoresDropTheExecutionMapsOfTheirPage) {
    run({addiu(v0, zero, 1), jr(ra), nop()});
    const uint32_t page = (kCode & 0x1FFFFF) >> 12;
    EXPECT_NE(g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFF) >> 7] & 1u, 0u);
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
    EXPECT_NE(g_dirty_ram_dispatch_pc_bitmap[(kCode & 0x1FFFFF) >> 7] & 1u, 0u);
    psx_write_word(kCode + 0x40, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(kCode & 0x1FFFFF) >> 7], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[page >> 5] & (1u << (page & 31)), 0u);
}

TEST_F(Interp, DecodableWords) {
    struct Case {
        uint32_t insn;
        int ok;
    } cases[] = {
        {0xFFFFFFFF, 0},      {0xFFFFFFFD, 0},       {nop(), 1},           {jr(ra), 1},
        {0x00000005, 0},      {bltzal(t0, 1), 1},    {0x04050000, 0},      {lui(t0, 1), 1},
        {mfc0(t0, 12), 1},    {0x44000000, 0},       {0x48000000, 1},      {lwl(t0, 0, t1), 1},
        {0x9C000000, 0},      {sw(t0, 0, t1), 1},    {0xB4000000, 0},      {0xC8000000, 1},
        {0xE8000000, 1},      {0xEC000000, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dirty_ram_word_looks_decodable(c.insn), c.ok) << std::hex << c.insn;
}

TEST(InterpDeath, SignedOverflowStopsLikeCompiledCode) {
    struct Case {
        uint32_t insn, a, b;
    } cases[] = {{add(t2, t0, t1), 0x7FFFFFFF, 1}, {addi(t2, t0, 1), 0x7FFFFFFF, 0}, {sub(t2, t0, t1), 0x80000000, 1}};
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                memory_init_with_image(nullptr, 0);
                CPUState cpu;
                psx_cpu_record_init(&cpu);
                cpu.gpr[t0] = c.a;
                cpu.gpr[t1] = c.b;
                uint32_t n;
                exec_one_fetched(&cpu, kCode + 0x10, c.insn, &n);
            },
            ::testing::ExitedWithCode(1), "OVERFLOW @ PC=0x80100010")
            << std::hex << c.insn;
    }
}

}  // namespace

namespace {
TEST_F(Interp, PreciseSliceRunsABlockToItsTransfer) {
    put(kCode, {addiu(v0, zero, 3), addiu(v1, zero, 4), jr(ra), addiu(a0, zero, 5), addiu(v0, zero, 99)});
    cpu.gpr[ra] = 0x80104000;
    g_psx_precise_slice = 0;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 4, 1), 0);  // slices off: the block runs natively
    EXPECT_EQ(cpu.gpr[v0], 0u);
    g_psx_precise_slice = 1;
    EXPECT_EQ(psx_slice_block_impl(&cpu, kCode, 4, 1), 1);
    EXPECT_EQ(cpu.pc, 0x80104000u);
    EXPECT_EQ(cpu.gpr[v0], 3u);
    EXPECT_EQ(cpu.gpr[a0], 5u);  // the delay slot ran, nothing after the jump
    EXPECT_EQ(g_precise_mode, 0);
    g_psx_precise_slice = 0;
}
}  // namespace
