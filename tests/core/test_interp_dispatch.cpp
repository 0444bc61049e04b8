// The interpreter behind the dispatcher: a kernel body runs compiled while its
// RAM copy equals the ROM and in the interpreter once a store changed it.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "bare_metal.h"
#include "cpu_state.h"
#include "mips_asm.h"
#include "psx_bios_backend.h"
#include "psx_dirty_ram.h"
#include "psx_dispatch.h"
#include "psx_interp.h"
#include "psx_interrupts.h"
#include "psx_memory.h"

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

}  // namespace
