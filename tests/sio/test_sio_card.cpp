// Memory-card protocol through byte exchanges, against a card file.
#include "sio_fixture.h"

namespace {
// Builds the 140 bytes of a full read: 10 for the header, 128 for the data, then the checksum and
// the end status. In the reply the data therefore starts at index 10, the checksum is at 138 and
// the status at 139.
std::vector<uint8_t> read_cmd(uint16_t frame) {
    return cat(cat({0x81, 0x52, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame, 0, 0, 0, 0}, rep(0, 128)), {0, 0});
}
// Builds the 138 bytes of a write: 6 for the header, 128 of data, the checksum and 3 more to
// collect the answer. The checksum covers the frame number and the data. For frame 1000, 0x03E8,
// it starts at 0xEB. A delta that is not 0 modulo 256 spoils it.
std::vector<uint8_t> write_cmd(uint16_t frame, const std::vector<uint8_t>& data, int checksum_delta = 0) {
    uint8_t c = (uint8_t)(frame >> 8) ^ (uint8_t)frame;
    for (uint8_t b : data) c ^= b;
    return cat(cat({0x81, 0x57, 0x00, 0x00, (uint8_t)(frame >> 8), (uint8_t)frame}, data),
               {(uint8_t)(c + checksum_delta), 0, 0, 0});
}
// Needs no table: 7 is odd, so the 128 bytes all differ and a shifted or swapped byte shows. Seed
// 9 gives 9, 16, 23 and so on.
std::vector<uint8_t> pattern(uint8_t seed) {
    std::vector<uint8_t> d(128);
    for (int i = 0; i < 128; i++) d[i] = (uint8_t)(seed + i * 7);
    return d;
}
// The range must lie inside the vector, as the iterators are not checked.
std::vector<uint8_t> sub(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.begin() + at, v.begin() + at + n);
}

class Card : public SioPort {
protected:
    void SetUp() override {
        // The base setup clears I_MASK and empties both slots, so the mask and the card can be set
        // only after it.
        SioPort::SetUp();
        g_i_mask = 0x80;
        bind_card1();
        ASSERT_EQ(memcard_is_present(0), 1);
    }
};
}  // namespace

TEST_F(Card, FreshCardFrameZeroReadsMCThenChecksumAndG) {
    const SioExchange r = xchg(read_cmd(0));
    ASSERT_EQ(r.reply.size(), 140u);
    EXPECT_EQ(sub(r.reply, 0, 10), (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}));
    EXPECT_EQ(sub(r.reply, 10, 128), cat(cat({'M', 'C'}, rep(0, 125)), {0x0E}));
    // The frame number is 0 and the XOR over a sealed frame is 0, so the checksum the card sends
    // is 0 as well.
    EXPECT_EQ(r.reply[138], 0x00) << "the frame's own last byte already zeroes the XOR";
    EXPECT_EQ(r.reply[139], 'G');
    EXPECT_EQ(r.ack, acks_all_but_last(140));
    EXPECT_EQ(sio_get_mc_read_done(), 1u);
}

TEST_F(Card, FrameNumbersFrom0x400ReadFFAndEndFF) {
    // 0x400 is 1024, the first number past the last frame. The command still runs to its full
    // length, and only the data and the status tell the guest that it failed.
    for (uint16_t frame : {0x0400, 0x7FFF, 0xFFFF}) {
        const SioExchange r = xchg(read_cmd(frame));
        EXPECT_EQ(sub(r.reply, 10, 128), rep(0xFF, 128)) << frame;
        EXPECT_EQ(r.reply[139], 0xFF) << frame;
    }
}

TEST_F(Card, WritesCommitOnlyWithAGoodChecksumBelowFrame0x400) {
    const std::vector<uint8_t> before = read_bytes(card1());
    struct Case {
        uint16_t frame;
        int delta;
        // The frame number is judged before the checksum: frame 0x400 with a wrong checksum
        // answers 0xFF and not N.
        uint8_t status;
    } bad[] = {{1000, 1, 'N'}, {1000, 0x80, 'N'}, {0x400, 0, 0xFF}, {0x400, 1, 0xFF}};
    for (const Case& c : bad) {
        const SioExchange r = xchg(write_cmd(c.frame, pattern(3), c.delta));
        ASSERT_EQ(r.reply.size(), 138u);
        EXPECT_EQ(r.reply.back(), c.status) << c.frame;
        EXPECT_EQ(read_bytes(card1()), before) << "file byte-identical";
        EXPECT_EQ(memcard_is_dirty(0), 0);
    }
    const SioExchange r = xchg(write_cmd(1000, pattern(9)));
    EXPECT_EQ(sub(r.reply, 0, 7), (std::vector<uint8_t>{0xFF, 0x00, 0x5A, 0x5D, 0x00, 0x03, 0xE8}))
        << "flag 0 after the refused writes ran to their end; MSB, LSB echoed";
    // Each answer comes one byte after the byte it belongs to, so the 128 zeros start at index 7
    // although the data is sent from index 6.
    EXPECT_EQ(sub(r.reply, 7, 128), rep(0, 128));
    EXPECT_EQ(sub(r.reply, 135, 3), (std::vector<uint8_t>{0x5C, 0x5D, 'G'}));
    EXPECT_EQ(r.ack, acks_all_but_last(138));
    // There was no flush call, so the file can hold the frame only if the command saved it when it
    // ended.
    const std::vector<uint8_t> after = read_bytes(card1());
    ASSERT_EQ(after.size(), 131072u);
    EXPECT_EQ(sub(after, 1000 * 128, 128), pattern(9)) << "on disk at once";
    std::vector<uint8_t> expect = before;
    const std::vector<uint8_t> p9 = pattern(9);
    std::copy(p9.begin(), p9.end(), expect.begin() + 1000 * 128);
    EXPECT_EQ(after, expect) << "nothing else changed";
    EXPECT_EQ(sub(xchg(read_cmd(1000)).reply, 10, 128), pattern(9));
}

TEST_F(Card, FlagAnswers08UntilAWriteRunsToItsEnd) {
    EXPECT_EQ(xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0}).reply[1], 0x08);
    EXPECT_EQ(xchg(read_cmd(5)).reply[1], 0x08);
    // A write cut off before its end leaves the flag alone.
    xchg(sub(write_cmd(5, pattern(1)), 0, 40));
    // The 40 bytes were the 6 header bytes and 34 bytes of data, so the card never reached the
    // checksum.
    EXPECT_EQ(xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0}).reply[1], 0x08);
    xchg(write_cmd(5, pattern(1)));
    // The second pass shows that neither the id command nor a read sets the flag again once a
    // write has cleared it.
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0}).reply[1], 0x00);
        EXPECT_EQ(xchg(read_cmd(5)).reply[1], 0x00);
    }
}

TEST_F(Card, GetIdAnswersEightBytesAndEndsWithoutAcknowledge) {
    // One byte more than the command has: the eighth byte, 0x80, ends it without acknowledge, and
    // the ninth finds no device and reads 0xFF.
    const SioExchange r = xchg({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0x08, 0x5A, 0x5D, 0x04, 0x00, 0x00, 0x80, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0, 0}));
}

TEST_F(Card, EmptySlotAndUnknownCommandsAreNotAcknowledged) {
    // In the empty slot even the address byte goes unacknowledged. With a card present, 0x81 is
    // acknowledged and only the unknown command byte makes the card let go.
    SioExchange r = xchg({0x81, 0x52, 0x00}, 1);
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<int>{0, 0, 0}));
    for (uint8_t cmd : {0x00, 0x51, 0x58, 0xFF}) {
        r = xchg({0x81, cmd, 0x00});
        EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF})) << (int)cmd;
        EXPECT_EQ(r.ack, (std::vector<int>{1, 0, 0})) << (int)cmd;
    }
    const SioTxnEntry* log = nullptr;
    int idx = 0, open = 0;
    const uint32_t n = sio_get_card_txns(&log, &idx, &open);
    ASSERT_GE(n, 1u);
    // The index points at the entry to be written next, so the newest one lies just before it.
    // Adding the capacity first keeps the value from going negative when the index is 0.
    EXPECT_EQ(log[(idx + SIO_TXN_CAP - 1) % SIO_TXN_CAP].end_reason, 5) << "command refused";
}

TEST_F(Card, PadAccessBetweenCardCommandsOfOneSelection) {
    sio_connect_pad(0);
    // A card command, then a pad poll in the same selection: the card lets
    // go at 0x01 and the pad answers.
    const SioExchange r = xchg(cat({0x81, 0x53, 0, 0, 0, 0, 0, 0}, {0x01, 0x42, 0x00, 0x00, 0x00}));
    // Index 8 is the reply to the 0x01 byte, still 0xFF, and the pad's id and idle buttons follow.
    EXPECT_EQ(sub(r.reply, 8, 5), (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}

TEST_F(Card, ANewSelectionRestartsACardCommandCutOffByDeselect) {
    // The first 20 bytes are the header and 10 bytes of data, so the selection ends in the middle
    // of the frame.
    xchg(sub(read_cmd(7), 0, 20));
    EXPECT_EQ(sio_card_protocol_active(), 0) << "a command never survives a deselect";
    const SioExchange r = xchg(read_cmd(0));
    // Frame 7 of a new card starts with 0xA0, so an M here can come only from frame 0 and not from
    // the command that was cut off.
    EXPECT_EQ(r.reply[10], 'M');
    EXPECT_EQ(r.reply[139], 'G');
}
