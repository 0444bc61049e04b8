// Pad protocol and the host's pad interface, through byte exchanges as the
// BIOS's driver makes them.
#include "sio_fixture.h"

namespace {
// Plays the BIOS driver's side of the pad protocol byte by byte and checks the replies, the
// acknowledges and the state the host reads back. SetUp gives slot 0 a held button and four
// different stick values, so a swapped byte shows in a reply. Configuration mode, analog mode, the
// lock and the rumble map persist from one exchange to the next, so the order of exchanges within
// a test matters.
class Pad : public SioPort {
protected:
    void SetUp() override {
        SioPort::SetUp();
        g_i_mask = 0x80;
        sio_connect_pad(0);
        // Buttons are active low: 0xBFFF has bit 14 alone clear. The low byte is sent first, so
        // polls show 0xFF, 0xBF.
        sio_set_pad_state_slot(0, 0xBFFF);  // Cross held
        sio_set_pad_sticks(0, 0x11, 0x22, 0x33, 0x44);
    }
    static std::vector<uint8_t> poll() { return xchg({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}).reply; }
};
}  // namespace

TEST_F(Pad, DigitalPollAnswersFiveBytesWithoutAcknowledgeOnTheLast) {
    const SioExchange r = xchg({0x01, 0x42, 0x00, 0x00, 0x00});
    // The low digit of the ID counts the 16-bit words after 0x5A: 0x41 means one word, 3 + 2 = 5
    // bytes, and 0x73 means three, 3 + 6 = 9 bytes.
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
    // The missing acknowledge tells the driver that the pad has no more bytes.
    EXPECT_EQ(r.ack, (std::vector<int>{1, 1, 1, 1, 0}));
}

TEST_F(Pad, AnalogPollAnswersNineBytesRightStickFirst) {
    sio_set_pad_analog(0, 1, 0x11, 0x22, 0x33, 0x44);
    const SioExchange r = xchg({0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0x73, 0x5A, 0xFF, 0xBF, 0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(r.ack, acks_all_but_last(9));
}

TEST_F(Pad, ConfigurationModeSetModeLockAndTheHeldHostRequest) {
    // 0x43 with parameter 1 answers like a poll and enters configuration mode.
    SioExchange r = xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
    // In configuration mode the ID is 0xF3 and the stick bytes are sent although the pad is still
    // digital.
    EXPECT_EQ(poll(), (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xFF, 0xBF, 0x33, 0x44, 0x11, 0x22}));
    // Analog, locked.
    r = xchg({0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(sio_get_pad_analog(0), 1);
    r = xchg({0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // The fifth byte, 0x01, reports the analog mode set just before; a digital pad answers 0x00
    // there.
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}));
    xchg({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});  // leave
    // The host asks for digital: held while locked.
    sio_request_pad_type(0, 0);
    // Two polls, because a held request must not slip through on a later one either.
    EXPECT_EQ(poll()[1], 0x73);
    EXPECT_EQ(poll()[1], 0x73);
    // Unlock (0x44 second parameter 2; its first parameter sets the mode
    // and cancels requests), then a request made in configuration mode waits
    // until the pad leaves it.
    xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    xchg({0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00});
    sio_request_pad_type(0, 0);
    // Still 0xF3: the request is kept, and the switch to digital shows only in the poll after
    // configuration mode is left.
    EXPECT_EQ(poll()[1], 0xF3);
    xchg({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const SioExchange d = xchg({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(d.reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xBF}));
    EXPECT_EQ(sio_get_pad_analog(0), 0);
}

TEST_F(Pad, RumbleMapRoutesPollBytesToTheMotors) {
    xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    // The position in the map stands for the poll byte, the value for the motor: 0x00 is the small
    // one, 0x01 the large one, 0xFF none. Here the first byte after the header drives the small
    // motor and the second the large one.
    SioExchange r = xchg({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
        << "the old map is answered";
    xchg({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    xchg({0x01, 0x42, 0x00, 0xAA, 0xBB});
    uint8_t small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small, 0xAA);
    EXPECT_EQ(large, 0xBB);
    xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    // Sent for its reply, which shows the map stored by the first 0x4D; the new map itself is all
    // zeros.
    r = xchg({0x01, 0x4D, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    sio_set_pad_connected(0, 0);
    sio_get_pad_rumble(0, &small, &large);
    EXPECT_EQ(small + large, 0) << "a disconnected pad reports still motors";
}

TEST_F(Pad, RefusedCommandsAnswerFFWithoutAcknowledge) {
    struct Case {
        const char* what;
        int legacy, config_allowed, enter_config;
        uint8_t cmd;
    } cases[] = {
        {"0x43 with configuration forbidden", 0, 0, 0, 0x43},
        {"0x45 outside configuration mode", 0, 1, 0, 0x45},
        {"0x4D outside configuration mode", 0, 1, 0, 0x4D},
        {"0x40 in configuration mode", 0, 1, 1, 0x40},
        {"0x4E in configuration mode", 0, 1, 1, 0x4E},
        {"0x44 with legacy answers", 1, 1, 0, 0x44},
        {"0x4F with legacy answers", 1, 1, 0, 0x4F},
        {"0x48 with legacy answers", 1, 1, 0, 0x48},
        {"0x45 with legacy and configuration forbidden", 1, 0, 0, 0x45},
    };
    for (const Case& c : cases) {
        // The cases change lasting switches and pad modes, so each one starts from a fresh port.
        SetUp();
        sio_set_legacy_cfg(c.legacy);
        if (c.enter_config) {
            xchg({0x01, 0x43, 0x00, 0x01, 0x00});
            ASSERT_EQ(poll()[1], 0xF3) << c.what;
        }
        // Applied after configuration mode was entered, since entering it needs the permission.
        sio_set_pad_config_capable(0, c.config_allowed);
        const SioExchange r = xchg({0x01, c.cmd, 0x00, 0x00});
        EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF})) << c.what;
        // The address byte is acknowledged, then the refused command ends the pad's part and the
        // remaining bytes find nobody.
        EXPECT_EQ(r.ack, (std::vector<int>{1, 0, 0, 0})) << c.what;
        EXPECT_EQ(xchg({0x01, 0x42, 0x00, 0x00, 0x00}).reply[2], 0x5A) << c.what << ": polls still answer";
    }
}

TEST_F(Pad, LegacyAnswersWorkOutsideConfigurationModeAndNeverEnterIt) {
    sio_set_legacy_cfg(1);
    SioExchange r = xchg({0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    // Same answer as in configuration mode, but the fifth byte is 0x00, as the pad is digital
    // here.
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x03, 0x00, 0x01, 0x02, 0x01, 0x00}));
    r = xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0x00, 0x00}));
    // An ID of 0x41 and not 0xF3 proves that the answered 0x43 did not change the mode.
    EXPECT_EQ(xchg({0x01, 0x42, 0x00, 0x00, 0x00}).reply[1], 0x41);
    r = xchg({0x01, 0x4D, 0x00, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Pad, AbsentPadSlotTwoAndHostGettersOutsideTheSlots) {
    SioExchange r = xchg({0x01, 0x42, 0x00}, 1);
    EXPECT_EQ(r.reply, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(r.ack, (std::vector<int>{0, 0, 0}));
    for (int slot : {2, -1, 1000}) {
        EXPECT_EQ(sio_get_pad_buttons_slot(slot), 0xFFFF);
        EXPECT_EQ(sio_get_pad_connected(slot), 0);
        uint8_t s[4] = {0, 0, 0, 0};
        sio_get_pad_sticks(slot, s);
        // Centred sticks read 0x80. The array starts at zero, so the AND would be 0 if a byte were
        // left unwritten.
        EXPECT_EQ(s[0] & s[1] & s[2] & s[3], 0x80);
        sio_set_pad_state_slot(slot, 0x1234);  // ignored, no crash
    }
    // Slot 0 keeps its buttons, so the ignored writes did not land in a valid slot.
    EXPECT_EQ(sio_get_pad_buttons(), 0xBFFF);
}

TEST_F(Pad, CanonicalResetGivesBothPeersTheSamePads) {
    sio_set_pad_analog(0, 1, 1, 2, 3, 4);
    // Analog and configuration mode, with Cross still held from SetUp, give the reset three things
    // to undo; the poll below shows a digital pad with nothing pressed.
    xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    sio_netplay_canonicalize_session_pads(2);
    EXPECT_EQ(sio_get_pad_connected(1), 1);
    EXPECT_EQ(sio_get_pad_buttons_slot(0), 0xFFFF);
    EXPECT_EQ(xchg({0x01, 0x42, 0x00, 0x00, 0x00}).reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0xFF, 0xFF}));
}
