// Interrupt controller and exception delivery, on hand-written guest bodies.
#include <gtest/gtest.h>

#include "guest_backend.h"
#include "machine_fixture.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_devices.h"

namespace {
class Irq : public Machine {
protected:
    void SetUp() override {
        set_env("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0");  // addresses without bodies end the dispatch
        Machine::SetUp();
        ASSERT_EQ(psx_bios_activate(&TestBIOS_psx_bios_backend), 1);
        vector_to(0x80005000);
        cpu.cop0[PSX_COP0_SR] = 0x401;
        psx_write_word(0x1F801074, 1);  // I_MASK: vertical blank
    }
    // RAM exception vector: LUI k0, hi / ADDIU k0, k0, lo.
    void vector_to(uint32_t handler) {
        // ADDIU sign-extends its immediate, so a low half with bit 15 set subtracts 0x10000 and
        // the LUI half must be one higher. For 0x80018234, lo is 0x8234 and hi becomes 0x8002:
        // 0x80020000 + 0xFFFF8234 = 0x80018234.
        uint32_t lo = handler & 0xFFFF, hi = (handler >> 16) + ((lo & 0x8000) ? 1 : 0);
        ram_w(0x80, 0x3C1A0000 | (hi & 0xFFFF));
        ram_w(0x84, 0x275A0000 | lo);
    }
    // The sequence number counts entries written, so the newest is one behind it; the mask wraps
    // the index, which needs a power-of-two ring size. Meaningful only after at least one
    // delivery.
    const IrqCtxEntry& last_delivery() { return g_irqctx_ring[(g_irqctx_seq - 1) & (PSX_IRQCTX_RING_SIZE - 1)]; }
};
}  // namespace

TEST_F(Irq, VblankIsDeliveredToTheGuestHandler) {
    cpu.gpr[31] = 0;  // the wait loop returns to 0: the dispatch ends
    cpu.gpr[9] = 0x1234;
    psx_dispatch(&cpu, 0x80010000);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(g_vblank_deliver_count, 1u);
    const IrqCtxEntry& e = last_delivery();
    EXPECT_GE(e.cycle, PSX_VBLANK_CYCLES);
    EXPECT_LT(e.cycle, PSX_VBLANK_CYCLES + 64u);  // within one batch of the edge
    EXPECT_EQ(e.is_vblank, 1u);
    // Exception entry shifts the low SR bits left by two, so 0x401 becomes 0x404: interrupts are
    // off in the handler and the old enable bit is kept one level up.
    EXPECT_EQ(ram_r(GB_SEEN_SR), 0x404u);         // SR pushed for the handler
    EXPECT_EQ(ram_r(GB_SEEN_EPC), 0x80010000u);   // the check's resume pc
    // RFE shifts 0x404 back to 0x401. A second pop by the delivery code would give 0x400 and leave
    // interrupts off for good.
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x401u);     // the handler's RFE, not popped twice
    EXPECT_EQ(g_i_stat, 0u);                      // acknowledged by the handler
    EXPECT_EQ(cpu.gpr[9], 0x1234u);               // the interrupted code's registers are back
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
}

TEST_F(Irq, CooldownAfterTheHandler) {
    struct Case {
        const char* what;
        uint32_t mask, lines, ack;
        uint64_t cooldown;
    } cases[] = {
        {"acknowledged", 0x1, 0x1, 0x0, 0x80},
        {"nothing acknowledged", 0x1, 0x1, 0xFFFFFFFF, 0x2000},
        {"serial line acknowledged", 0x81, 0x81, 0xFFFFFF7F, 0},
    };
    for (const Case& c : cases) {
        // Each case needs a fresh machine, since the delivery count and the cooldown of the
        // previous case would spoil the exact values checked below.
        reset();
        SetUp();
        psx_write_word(0x1F801074, c.mask);
        for (int bit = 0; bit < 11; bit++)
            if (c.lines & (1u << bit)) psx_irq_raise(bit, 0);
        ram_w(GB_ACK_VALUE, c.ack);
        psx_check_interrupts_at(&cpu, 0x80010000);
        ASSERT_EQ(g_irq_deliver_count, 1u) << c.what;
        const uint64_t until = psx_irq_cooldown_until();
        // No cooldown is an absolute 0 and not a cycle in the future, so it cannot be checked as a
        // difference from the current count.
        if (c.cooldown == 0)
            EXPECT_EQ(until, 0u) << c.what;
        else
            EXPECT_EQ(until - psx_get_cycle_count(), c.cooldown) << c.what;
        if (c.cooldown == 0x2000) {
            // Still pending, but the cooldown holds the next delivery back.
            psx_check_interrupts_at(&cpu, 0x80010000);
            EXPECT_EQ(g_irq_deliver_count, 1u) << c.what;
            // Advancing by exactly the cooldown is enough: the delivery is allowed again at the
            // cycle where it ends.
            psx_advance_cycles(0x2000);
            psx_check_interrupts_at(&cpu, 0x80010000);
            EXPECT_EQ(g_irq_deliver_count, 2u) << c.what;
        }
    }
}

// An EPC the dispatcher could not resume at is replaced by 0x80000048, while the delivery record
// keeps the pc that was asked for in take_pc.
TEST_F(Irq, ResumePcsThatCannotBeReturnedToGiveTheSentinel) {
    struct Case {
        uint32_t resume;
        uint32_t epc;
    } cases[] = {
        {0x80010000, 0x80010000}, {0xBFC00100, 0xBFC00100},  // RAM, BIOS ROM
        {0x80010002, 0x80000048},                            // misaligned
        {0, 0x80000048},                                     // none
        {0x1F800100, 0x80000048},                            // scratchpad
        {0x80200000, 0x80000048},                            // past the first 2 MiB
    };
    for (const Case& c : cases) {
        reset();
        SetUp();
        // A marker that shows whether the delivery touched the sentinel's word: it must become 0,
        // which is a NOP, when the sentinel is used and stay as it is otherwise.
        ram_w(0x48, 0xDEADBEEF);
        cpu.gpr[9] = 0x55;
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, c.resume);
        ASSERT_EQ(g_irq_deliver_count, 1u) << std::hex << c.resume;
        EXPECT_EQ(ram_r(GB_SEEN_EPC), c.epc) << std::hex << c.resume;
        const IrqCtxEntry& e = last_delivery();
        EXPECT_EQ(e.real_epc, c.epc);
        if (c.epc == 0x80000048) {
            EXPECT_EQ(ram_r(0x48), 0u) << std::hex << c.resume;
            EXPECT_EQ(e.exit_reason, 3u);
            EXPECT_EQ(e.restored, 1u);
            EXPECT_EQ(e.take_pc, c.resume);
        } else {
            EXPECT_EQ(ram_r(0x48), 0xDEADBEEFu);
            EXPECT_EQ(e.take_pc, c.resume);
        }
        EXPECT_EQ(cpu.gpr[9], 0x55u);
        EXPECT_EQ(psx_get_in_exception(), 0);
    }
}

// The handler at 0x80005100 lets the interrupt in again while it runs. Two levels are delivered;
// the third attempt is turned away and counted once by each of the two block counters.
TEST_F(Irq, SecondDeliveryNestsAndAThirdIsRefused) {
    vector_to(0x80005100);
    ram_w(GB_NEST_RETURN, 0x80010000);
    // Read beforehand so that the checks compare differences and do not depend on the counters
    // starting at zero.
    const uint64_t blocks = exception_reentry_blocks, depth_gate = g_nestgate_depth;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80010000);
    EXPECT_EQ(ram_r(GB_NEST_COUNT), 2u);
    EXPECT_EQ(g_irq_deliver_count, 2u);
    EXPECT_EQ(exception_reentry_blocks, blocks + 1);
    EXPECT_EQ(g_nestgate_depth, depth_gate + 1);
    EXPECT_EQ(psx_get_in_exception(), 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// The two vector words are LUI k0, 0x8001 and ADDIU k0, k0, 0x0234. The handler must be entered at
// 0x80010234 with that address in k0, as if the pair had been executed.
TEST_F(Irq, VectorPairNamesTheHandlerAndItsRegister) {
    ram_w(0x80, 0x3C1A8001);
    ram_w(0x84, 0x275A0234);
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80010000);
    EXPECT_EQ(ram_r(GB_SEEN_K0), 0x80010234u);
}

TEST_F(Irq, BootVectorAndTheDeliveryPop) {
    // With BEV set the handler is in ROM (no body here): SR is pushed, the
    // handler never runs RFE, and the delivery pops SR itself.
    cpu.cop0[PSX_COP0_SR] = 0x00400401;
    psx_irq_raise(0, 0);
    psx_check_interrupts_at(&cpu, 0x80010000);
    EXPECT_EQ(g_irq_deliver_count, 1u);
    EXPECT_EQ(ram_r(GB_SEEN_SR), 0u);  // the RAM handler did not run
    EXPECT_EQ(cpu.cop0[PSX_COP0_SR], 0x00400401u);
    EXPECT_EQ(cpu.cop0[PSX_COP0_EPC], 0x80010000u);
    // Mask 0x7C selects the ExcCode field of CAUSE; 0 there means an interrupt.
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x7Cu, 0u);
}

TEST_F(Irq, GatesKeepInterruptsOut) {
    struct Case {
        const char* what;
        uint32_t sr;
        uint32_t mask;
    } cases[] = {
        {"interrupts disabled", 0x400, 1},
        {"hardware mask clear", 0x001, 1},
        {"line masked", 0x401, 0},
    };
    for (const Case& c : cases) {
        reset();
        SetUp();
        cpu.cop0[PSX_COP0_SR] = c.sr;
        psx_write_word(0x1F801074, c.mask);
        psx_irq_raise(0, 0);
        psx_check_interrupts_at(&cpu, 0x80010000);
        EXPECT_EQ(g_irq_deliver_count, 0u) << c.what;
        // An unchanged SR shows that no exception entry was begun and then abandoned, as that
        // would have shifted its low bits.
        EXPECT_EQ(cpu.cop0[PSX_COP0_SR], c.sr) << c.what;
    }
}

// CAUSE bit 10 follows whether I_STAT AND I_MASK is nonzero. It has to be updated on a raise and
// on an acknowledge, without waiting for an interrupt check.
TEST_F(Irq, RaiseAndCauseMirror) {
    psx_write_word(0x1F801074, 0x10);
    psx_irq_raise(0, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);  // line 0 masked
    psx_irq_raise(4, 0);
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0x400u);
    psx_write_word(0x1F801070, ~0x10u);  // acknowledge line 4
    EXPECT_EQ(cpu.cop0[PSX_COP0_CAUSE] & 0x400u, 0u);
    const uint32_t before = g_i_stat;
    psx_irq_raise(11, 0);  // no such line
    psx_irq_raise(31, 0);
    EXPECT_EQ(g_i_stat, before);
}

// Repeated entry at one address in one cycle is checked once. Segments do not count as different:
// 0x80010000 and 0x00010000 are both physical 0x10000. No cycles pass between the calls, so only
// the new pc 0x80010004 adds to the count.
TEST_F(Irq, DispatchEntryChecksOncePerCycleAndPc) {
    g_idle_skip_enabled = 1;
    psx_write_word(0x1F801074, 0);
    uint64_t entry0 = 0, entry1 = 0, entry2 = 0;
    psx_check_interrupts_dispatch_entry(&cpu, 0x80010000);
    psx_interrupt_check_path_diag(&entry0, nullptr, nullptr, nullptr, nullptr, nullptr);
    psx_check_interrupts_dispatch_entry(&cpu, 0x00010000);  // same guest address, other segment
    psx_interrupt_check_path_diag(&entry1, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entry1, entry0);
    psx_check_interrupts_dispatch_entry(&cpu, 0x80010004);
    psx_interrupt_check_path_diag(&entry2, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(entry2, entry0 + 1);
}

// 0xFFFFFFFF means that no sample event is coming. Installing a pump alone must not change that.
TEST_F(Irq, SampleEventsNeedThePumpAndTheSpuEnable) {
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);  // no pump
    psx_set_midframe_audio_pump([] {});
    // The SPU's control register has its interrupt enable clear: still none.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}
