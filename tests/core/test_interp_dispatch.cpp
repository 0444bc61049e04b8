// The interpreter behind the dispatcher: a kernel body runs compiled while its
// RAM copy equals the ROM and in the interpreter once a store changed it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "mips_asm.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_devices.h"

using namespace mips;

namespace {

constexpr uint32_t kRomOff = 0x1E4D4, kWinLo = 0x500, kWinHi = 0x600;

int g_compiled_runs;
// The compiled form of the body at 0x500: v0 = 9, return.
void body_500(CPUState* cpu) {
    g_compiled_runs++;
    cpu->gpr[v0] = 9;
    cpu->pc = cpu->gpr[ra];
}

const DispatchEntry kRows[] = {{0x500, body_500}};
const PsxKernelBody kBodies[] = {{0x500, 0x500, 0x510}};
const PsxDispatchTable kTable = {kRows, 1, {0x1FC00000u + kRomOff, kWinHi - kWinLo, kWinLo, 0, 0, 0}};
void test_dispatch(CPUState* cpu, uint32_t addr) { psx_dispatch_run(&kTable, cpu, addr, 0); }
void test_dispatch_call(CPUState* cpu, uint32_t addr, uint32_t ret) { psx_dispatch_run(&kTable, cpu, addr, ret); }
const PsxBiosImageInfo kImage = {kWinLo, kWinHi, kRomOff, 0, 0, PSX_BIOS_SIZE, 0, 0, "", "TEST", 1};
const PsxBiosBackend kBackend = {&kImage, test_dispatch, test_dispatch_call, kBodies, 1};

TEST(InterpDispatch, OverwrittenKernelBodyRunsInTheInterpreter) {
    // The kernel code in the ROM, copied to RAM 0x500 as the BIOS does.
    const uint32_t code[4] = {addiu(v0, zero, 9), jr(ra), nop(), nop()};
    std::vector<uint8_t> rom(PSX_BIOS_SIZE);
    std::memcpy(rom.data() + kRomOff, code, sizeof code);
    memory_init_with_image(rom.data(), rom.size());
    std::memcpy(memory_get_ram_ptr() + kWinLo, code, sizeof code);
    ASSERT_TRUE(psx_bios_activate(&kBackend));
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;

    cpu.gpr[ra] = 0;
    psx_dispatch(&cpu, 0x80000500);
    EXPECT_EQ(g_compiled_runs, 1);
    EXPECT_EQ(cpu.gpr[v0], 9u);

    // The game patches the body: v0 = 5 instead. The compiled body no longer
    // matches, so the dispatcher hands the address to the interpreter.
    psx_write_word(0x80000500, addiu(v0, zero, 5));
    cpu.gpr[ra] = 0;
    cpu.gpr[v0] = 0;
    const uint64_t blocks = g_dirty_ram_blocks_run;
    psx_dispatch(&cpu, 0x80000500);
    EXPECT_EQ(g_compiled_runs, 1);
    EXPECT_EQ(cpu.gpr[v0], 5u);
    EXPECT_EQ(g_dirty_ram_blocks_run, blocks + 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x500), 0);
}

void put(uint32_t addr, std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) {
        std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), &w, 4);
        addr += 4;
    }
}

// A pending vertical-blank interrupt is taken at the interpreter's next
// transfer: the guest's own handler runs (nested, interpreted), acknowledges
// it, and its RFE returns to the interrupted loop.
TEST(InterpDispatch, PendingInterruptIsDeliveredAtATransfer) {
    memory_init_with_image(nullptr, 0);
    ASSERT_TRUE(psx_bios_activate(bare_metal_backend()));
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
    interrupts_init();

    constexpr uint32_t kMain = 0x80100000, kHandler = 0x80100800, kFlag = 0x80180000;
    // The RAM exception vector: LUI k0 / ADDIU k0 naming the handler.
    put(0x80000080, {lui(k0, kHandler >> 16), addiu(k0, k0, (int32_t)(kHandler & 0xFFFF)), jr(k0), nop()});
    put(kHandler, {
        lui(k1, 0x1F80), sw(zero, 0x1070, k1),  // acknowledge every line
        lui(k1, kFlag >> 16), addiu(t9, zero, 1), sw(t9, 0, k1),
        mfc0(k0, 14), nop(), jr(k0), rfe(),
    });
    put(kMain, {
        lui(s0, kFlag >> 16),
        addiu(t2, zero, 0x401),
        mtc0(t2, 12),            // interrupts on: taken at the next transfer
        lw(t0, 0, s0),           // loop: wait for the handler's flag
        addiu(t1, t1, 1),
        beq(t0, zero, -3),
        nop(),
        jr(ra),
        nop(),
    });
    g_i_mask = 1;
    g_i_stat = 1;
    psx_irq_refresh_cause_ip2();
    cpu.cop0[PSX_COP0_SR] = 0;
    cpu.gpr[ra] = 0;
    psx_dispatch(&cpu, kMain);

    uint32_t flag;
    std::memcpy(&flag, memory_get_ram_ptr() + (kFlag & 0x1FFFFF), 4);
    EXPECT_EQ(flag, 1u);
    EXPECT_EQ(g_i_stat, 0u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);  // pushed for the handler, popped by its RFE
    const uint32_t epc = cpu.cop0[PSX_COP0_EPC];
    EXPECT_EQ(epc, kMain + 12) << std::hex << epc;  // the loop head, where the first transfer went
    EXPECT_EQ(cpu.gpr[t1], 2u);                     // one pass before the interrupt, one after
    EXPECT_EQ(cpu.pc, 0u);
}

uint32_t ram_word(uint32_t addr) {
    uint32_t w;
    std::memcpy(&w, memory_get_ram_ptr() + (addr & 0x1FFFFF), 4);
    return w;
}

// An exception raised outside a delay slot clears CAUSE.BD, whatever an
// earlier delay-slot exception left there: the guest handler records CAUSE
// as it finds it.
TEST(InterpDispatch, ExceptionsOutsideADelaySlotClearCauseBD) {
    constexpr uint32_t kMain = 0x80100000, kHandler = 0x80100800, kFlag = 0x80180000, kBranch = 0x80104000;
    struct Case {
        const char* what;
        std::vector<uint32_t> main;
        uint32_t resume_add;  // the handler returns to EPC + this
        uint32_t seen_cause;
    } cases[] = {
        {"SYSCALL", {addiu(a0, zero, 5), syscall(), jr(ra), nop()}, 4, 0x0000AD20},
        // In a branch's delay slot BD is set and EPC is the branch.
        {"SYSCALL in a delay slot", {addiu(a0, zero, 5), beq(zero, zero, 1), syscall(), jr(ra), nop()}, 8, 0x8000AD20},
        {"vertical blank",
         {lui(s0, kFlag >> 16), addiu(t2, zero, 0x401), mtc0(t2, 12), lw(t0, 0, s0), beq(t0, zero, -2), nop(), jr(ra),
          nop()},
         0, 0x0000AD00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        memory_init_with_image(nullptr, 0);
        ASSERT_TRUE(psx_bios_activate(bare_metal_backend()));
        CPUState cpu;
        psx_cpu_record_init(&cpu);
        psx_irq_set_cause_ptr(&cpu.cop0[PSX_COP0_CAUSE]);
        interrupts_init();
        put(0x80000080, {lui(k0, kHandler >> 16), addiu(k0, k0, (int32_t)(kHandler & 0xFFFF)), jr(k0), nop()});
        put(kHandler, {
            mfc0(k0, 13), lui(k1, kFlag >> 16), sw(k0, 0, k1),  // CAUSE as the handler finds it
            lui(k1, 0x1F80), sw(zero, 0x1070, k1),              // acknowledge every line
            mfc0(k0, 14), addiu(k0, k0, (int32_t)c.resume_add), jr(k0), rfe(),
        });

        // First a misaligned load in a jump's delay slot: BD set, EPC the jump.
        cpu.cop0[PSX_COP0_SR] = 0;
        cpu.cop0[PSX_COP0_CAUSE] = 0x0000AD70;
        cpu.gpr[t0] = kMain;
        cpu.gpr[t1] = kFlag;
        put(kBranch, {jr(t0), lw(v0, 1, t1)});
        uint32_t n;
        ASSERT_EQ(exec_one_fetched(&cpu, kBranch, jr(t0), &n), 1);
        ASSERT_EQ(cpu.cop0[PSX_COP0_CAUSE], 0x8000AD10u);
        ASSERT_EQ(cpu.cop0[PSX_COP0_EPC], kBranch);

        // Then the exception under test, taken by guest code outside a slot.
        put(kMain, {});
        for (size_t i = 0; i < c.main.size(); i++) put(kMain + 4 * (uint32_t)i, {c.main[i]});
        put(kFlag, {0});
        cpu.cop0[PSX_COP0_SR] = 0;
        g_i_mask = 1;
        g_i_stat = 1;
        psx_irq_refresh_cause_ip2();
        cpu.gpr[ra] = 0;
        psx_dispatch(&cpu, kMain);
        EXPECT_EQ(ram_word(kFlag), c.seen_cause) << std::hex << ram_word(kFlag);
        EXPECT_EQ(cpu.pc, 0u);
    }
}

// The load delay through the interpreter's own loop, in low RAM: the slot's
// ALU result and a JAL's link in the slot both stand.
TEST(InterpDispatch, LowRamCodeKeepsTheDelaySlotsWrite) {
    memory_init_with_image(nullptr, 0);
    ASSERT_TRUE(psx_bios_activate(bare_metal_backend()));
    CPUState cpu;
    psx_cpu_record_init(&cpu);
    cpu.cop0[PSX_COP0_SR] = 0;
    dirty_ram_ld_delay_discard();
    constexpr uint32_t kLow = 0x80002000, kLoad = 0x80001000, kCallee = 0x80100000;
    dirty_ram_mark_executable_range(kLow & 0x1FFFFF, 0x1000);
    put(kLoad, {0x1111AAAA, 0x2222BBBB});
    put(kCallee, {nop()});
    put(kLow, {
        lw(fp, 0, a0), addu(fp, t2, s2), addu(v1, fp, zero),
        lw(ra, 4, a0), jal(kCallee), nop(),
    });
    cpu.gpr[a0] = kLoad;
    cpu.gpr[t2] = 0x100;
    cpu.gpr[s2] = 0x23;
    EXPECT_EQ(dirty_ram_dispatch(&cpu, kLow, 0), 1);
    EXPECT_EQ(cpu.pc, kCallee);  // low-RAM code leaves at its first transfer
    EXPECT_EQ(cpu.gpr[fp], 0x123u);
    EXPECT_EQ(cpu.gpr[v1], 0x123u);
    EXPECT_EQ(cpu.gpr[ra], kLow + 0x18);
}

}  // namespace
