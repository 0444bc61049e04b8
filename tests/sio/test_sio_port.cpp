// Controller port registers and byte timing.
#include <unistd.h>

#include <cstdlib>

#include "sio_fixture.h"

namespace {
// Steps the port cycle by cycle and checks when replies, acknowledges and interrupts appear. A
// byte written to the data port shifts for 1,088 cycles, its reply then becomes readable, and a
// device that answers acknowledges 170 cycles later, at 1,258. Most checks stand one cycle before
// such an event and again on it. The peek functions look at registers without the side effects of
// a guest read, while stat() and rx() read as the guest does.
class Port : public SioPort {
protected:
    void SetUp() override {
        SioPort::SetUp();
        g_i_mask = 0x80;
        sio_connect_pad(0);
    }
    // Reads one value of the pace state. The tests use 2 for a byte in flight and 3 for its cycles
    // left, 5 for a pending acknowledge and 6 for its cycles left, and 10 for dropped bytes.
    static uint64_t pace(int i) {
        uint64_t p[16];
        sio_get_pace_state(p);
        return p[i];
    }
};
}  // namespace

TEST_F(Port, PadByteRepliesAt1088AndAcknowledgesAt1258ForTwoStatReads) {
    ctrl(0x1003);
    tx(0x01);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0) << "TX busy while the byte shifts";
    advance(1087);
    EXPECT_EQ(sio_peek_stat() & 0x0002, 0);
    advance(1);
    EXPECT_EQ(sio_peek_stat() & 0x0082, 0x0002) << "reply readable at 1,088, acknowledge not yet";
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    // Ends at 1,257, one cycle before the acknowledge.
    advance(169);
    EXPECT_EQ(g_i_stat & 0x80u, 0u);
    EXPECT_EQ(sio_peek_stat() & 0x0080, 0);
    advance(1);
    EXPECT_EQ(psx_cycle_count, 1258u);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
    // This is the first of the two guest reads that show bit 7, so the order and number of the
    // stat() calls here count.
    EXPECT_EQ(stat() & 0x0280, 0x0280);
    EXPECT_EQ(stat() & 0x0080, 0x0080);
    EXPECT_EQ(stat() & 0x0080, 0) << "bit 7 shows in exactly two STAT reads";
    EXPECT_EQ(rx(), 0xFF);
    EXPECT_EQ(sio_peek_stat() & 0x0002, 0) << "reading the data port empties RX";
}

TEST_F(Port, SecondByteWaitsBehindTheShiftAndAThirdIsDropped) {
    const int writes = sio_get_tx_writes();
    ctrl(0x1003);
    tx(0x01);
    tx(0x42);
    EXPECT_EQ(sio_peek_stat() & 0x0004, 0) << "a byte waits behind the one in flight";
    tx(0x00);
    EXPECT_EQ(pace(10), 1u) << "third byte dropped";
    EXPECT_EQ(pace(9), 1u);
    advance(1088);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(pace(2), 1u) << "the buffered byte started at once";
    // Stops at 2,175, one cycle short of 2 * 1,088, where the first reply must still be readable.
    advance(2175 - 1088);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    advance(1);
    EXPECT_EQ(sio_peek_rx_data(), 0x41) << "second byte completes at 2,176";
    // The write counter includes the dropped byte.
    EXPECT_EQ(sio_get_tx_writes() - writes, 3);
}

TEST_F(Port, OneLongAdvanceMakesOneTransition) {
    ctrl(0x1003);
    tx(0x01);
    // A single call handles one event: the shift ends after 1,088 cycles and the other 3,912 do
    // not count toward the acknowledge, which still has its full 170 to go.
    sio_advance(5000);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(pace(2), 0u) << "byte complete";
    EXPECT_EQ(pace(5), 1u) << "its acknowledge still pending: leftover cycles are dropped";
    EXPECT_EQ(pace(6), 170u);
    EXPECT_EQ(g_i_stat & 0x80u, 0u);
    sio_advance(5000);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
}

TEST_F(Port, ShiftEndWinsATieWithAnAcknowledge) {
    ctrl(0x1003);
    tx(0x01);
    advance(1088);
    tx(0x55);  // a command the pad refuses: no acknowledge of its own
    // Brings the first byte's acknowledge while the second byte is in flight, which leaves 1,088 -
    // 170 = 918 cycles of shift.
    advance(170);
    g_i_stat = 0;
    ASSERT_EQ(pace(3), 918u);
    // An acknowledge due at the same cycle as the shift end (only a restored
    // snapshot can line the two up exactly).
    uint8_t snap[SIO_SNAPSHOT_BYTES];
    sio_snapshot_write(snap);
    const uint32_t pending = 1, rem = 918, en = 1;
    memcpy(snap + 475, &pending, 4);  // timing active
    memcpy(snap + 501, &pending, 4);
    memcpy(snap + 505, &rem, 4);
    memcpy(snap + 509, &en, 4);
    ASSERT_EQ(sio_snapshot_read(snap, sizeof snap), 1);
    // Both events are due after these 918 cycles. One call makes one transition, so the
    // acknowledge stays pending with 0 left until the next call.
    sio_advance(918);
    EXPECT_EQ(pace(2), 0u) << "the shift ended first";
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    EXPECT_EQ(pace(5), 1u);
    EXPECT_EQ((int64_t)pace(6), 0) << "the acknowledge is due, not yet fired";
    EXPECT_EQ(g_i_stat & 0x80u, 0u);
    sio_advance(1);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
}

TEST_F(Port, AckInterruptEnableIsTakenAtTheWriteOrAtTheFire) {
    struct Case {
        // The two control values differ in bit 12, the acknowledge interrupt enable. The interrupt
        // is lost only if the bit is clear at both moments.
        uint32_t ctrl_at_write, ctrl_at_fire;
        bool irq;
    } cases[] = {{0x1003, 0x1003, true}, {0x0003, 0x1003, true}, {0x1003, 0x0003, true}, {0x0003, 0x0003, false}};
    for (const Case& c : cases) {
        SetUp();
        ctrl(c.ctrl_at_write);
        tx(0x01);
        advance(1088);
        ctrl(c.ctrl_at_fire);
        advance(170);
        EXPECT_EQ((g_i_stat & 0x80u) != 0, c.irq) << std::hex << c.ctrl_at_write << " " << c.ctrl_at_fire;
        EXPECT_EQ(sio_peek_stat() & 0x0080, 0x0080) << "the acknowledge shows in STAT either way";
    }
}

TEST_F(Port, CardAcknowledgeWaitsForIStatBit7PadAcknowledgeDoesNot) {
    bind_card1();
    // Interrupts are counted here, because I_STAT bit 7 is already set and cannot show a new one.
    const uint32_t base = irqs();
    // Pad: raised although I_STAT bit 7 is still set.
    g_i_stat = 0x80;
    ctrl(0x1003);
    tx(0x01);
    advance(1258);
    EXPECT_EQ(irqs() - base, 1u);
    ctrl(0);
    // Card: held, retried every 16 cycles until the guest clears the bit.
    ctrl(0x1003);
    tx(0x81);
    advance(1258);
    EXPECT_EQ(irqs() - base, 1u);
    EXPECT_EQ(pace(5), 1u);
    EXPECT_EQ(pace(6), 16u);
    // Retries fall at 16, 32 and 48 cycles; this stops at 53. The next is due at 64, so after the
    // bit is cleared ten cycles reach 63 and bring nothing, and one more raises the interrupt.
    advance(16 * 3 + 5);
    EXPECT_EQ(irqs() - base, 1u);
    g_i_stat = 0;
    advance(10);
    EXPECT_EQ(irqs() - base, 1u);
    advance(1);
    EXPECT_EQ(irqs() - base, 2u) << "raised on the first retry after the guest's acknowledge";
    EXPECT_EQ(psx_cycle_count, 1258u + 1258u + 16u * 4);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
}

TEST_F(Port, SelectDroppedWhileACardAcknowledgeIsPendingFiresItAtOnce) {
    bind_card1();
    const uint32_t base = irqs();
    ctrl(0x1003);
    tx(0x81);
    // Seventy cycles before the acknowledge is due.
    advance(1088 + 100);
    ASSERT_EQ(pace(5), 1u);
    // Clears bit 1, select, and leaves the transmit and interrupt enables on.
    ctrl(0x1001);
    EXPECT_EQ(irqs() - base, 1u);
    EXPECT_EQ(g_i_stat & 0x80u, 0x80u);
    EXPECT_EQ(pace(5), 0u);
    EXPECT_EQ(g_sio_timing_active, 0);
}

TEST_F(Port, FirstByteNobodyAnswersReadsFFWithoutRxReady) {
    // None of these is 0x01 or 0x81, the pad and card addresses, so no device takes the byte.
    for (uint8_t first : {0x00, 0x42, 0x80, 0xFF}) {
        SetUp();
        ctrl(0x1003);
        tx(first);
        advance(1088);
        EXPECT_EQ(sio_peek_stat() & 0x0002, 0) << (int)first;
        EXPECT_EQ(sio_peek_rx_data(), 0xFF);
        advance(2000);
        EXPECT_EQ(g_i_stat & 0x80u, 0u);
    }
}

TEST_F(Port, CyclesToIrqFollowsTheMaskAndTheNextEvent) {
    ctrl(0x1003);
    tx(0x01);
    advance(88);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "IRQ7 masked";
    // The answer is the distance to the next port event, not to the interrupt itself: 1,088 - 88 =
    // 1,000 to the end of the shift, then 170 to the acknowledge.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1000u);
    advance(1000);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
    advance(170);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(Port, ResetTogetherWithSelectResetsThenSeesTheRisingEdge) {
    ctrl(0x1003);
    tx(0x01);
    advance(1258);
    // A mode other than zero makes the reset visible in the register.
    sio_write(SIO_MODE, 0x000D);
    // Select has to be low first, or the write of 0x42 would have no rising edge to log.
    ctrl(0);
    const uint64_t before = starvation_ring_total();
    // Bit 6 resets and bit 1 selects. The control register reads 0 afterwards, yet the select edge
    // is still logged after the reset.
    ctrl(0x42);
    EXPECT_EQ(sio_peek_ctrl(), 0);
    EXPECT_EQ(sio_read(SIO_MODE), 0u);
    EXPECT_EQ(sio_peek_stat(), 5);
    std::vector<int> kinds;
    for (uint64_t s = before; s < starvation_ring_total(); s++) {
        StarvationEntry e;
        ASSERT_EQ(starvation_ring_get(s, &e), 1);
        kinds.push_back(e.kind);
    }
    EXPECT_EQ(kinds, (std::vector<int>{SR_CTRL_WRITE, SR_RESET, SR_SELECT_ASSERT}));
}

TEST_F(Port, TxEnableOffIgnoresTheByteAndDroppingItMidByteLosesTheByte) {
    ctrl(0x0002);
    tx(0x01);
    EXPECT_EQ(sio_get_tx_gated(), 1);
    EXPECT_EQ(g_sio_timing_active, 0);
    ctrl(0x1003);
    tx(0x01);
    advance(500);
    // Clears bit 0, transmit enable, after 500 of the 1,088 cycles while select stays on.
    ctrl(0x1002);
    advance(3000);
    EXPECT_EQ(sio_peek_stat() & 0x0087, 0x0005) << "byte and acknowledge lost";
    EXPECT_EQ(g_i_stat & 0x80u, 0u);
}

// With this switch the reply is readable before any cycle has passed, but the acknowledge keeps
// its place at 1,258. The child folds its checks into the exit code, as failed expectations there
// would not reach the parent.
TEST_F(Port, SynchronousPadPathRepliesAtOnceAndAcknowledgesAt1258) {
    // The switch is read once per process: run it in a child.
    EXPECT_EXIT(
        {
            setenv("PSX_SIO_PAD_SYNC_RX", "1", 1);
            psx_env_reset_cache_for_tests();
            sio_reset_switches_for_tests();
            sio_init();
            sio_connect_pad(0);
            g_i_stat = 0;
            ctrl(0x1003);
            tx(0x01);
            bool ok = (sio_peek_stat() & 0x0082) == 0x0002 && sio_peek_rx_data() == 0xFF;
            advance(1257);
            ok = ok && !(g_i_stat & 0x80u);
            advance(1);
            ok = ok && (g_i_stat & 0x80u);
            uint32_t audit[3][7];
            sio_get_card_arm_audit(audit);
            ok = ok && audit[1][0] == 1 && audit[1][1] == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
