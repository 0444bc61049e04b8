// The port's snapshot payload.
#include <cstring>

#include "sio_fixture.h"

namespace {
// Saves the port to a flat byte payload, alters or cuts it, loads it back and compares. Fields are
// reached by fixed byte offsets, so a change of the layout has to be followed in these tests.
// Saving again after a load is the main check, since two equal payloads mean equal saved state.
std::vector<uint8_t> save() {
    std::vector<uint8_t> b(sio_snapshot_bytes());
    sio_snapshot_write(b.data());
    return b;
}
// memcpy, because many fields lie at unaligned offsets, such as 322 for slot 0's data index.
template <typename T>
void put(std::vector<uint8_t>& b, size_t off, T v) {
    std::memcpy(b.data() + off, &v, sizeof v);
}

class Snapshot : public SioPort {
protected:
    void SetUp() override {
        SioPort::SetUp();
        g_i_mask = 0x80;
        sio_connect_pad(0);
        bind_card1();
    }
};
}  // namespace

TEST_F(Snapshot, SizeSectionsAndTheRequestField) {
    EXPECT_EQ(sio_snapshot_bytes(), 557u);
    uint32_t ends[5];
    sio_snapshot_section_ends(ends);
    // Each value is the end of one section and the start of the next; the last equals the payload
    // size.
    EXPECT_EQ(std::vector<uint32_t>(ends, ends + 5), (std::vector<uint32_t>{10, 38, 475, 533, 557}));
    const std::vector<uint8_t> b = save();
    EXPECT_EQ(b[34], 0xFF);
    EXPECT_EQ(b[35], 0xFF) << "no type request is -1";
    // Slot records are 143 bytes long: slot 0 starts at 185 and slot 1 at 328, so this is slot 0's
    // last byte, 327.
    EXPECT_EQ(b[185 + 142], 0x08) << "slot 0 record's flag";
}

TEST_F(Snapshot, LengthsAcceptedAndRefused) {
    std::vector<uint8_t> b = save();
    // One spare byte, so that the length of 558 still describes real memory.
    b.resize(558, 0);
    for (uint32_t len : {0u, 540u, 542u, 556u, 558u}) EXPECT_EQ(sio_snapshot_read(b.data(), len), 0) << len;
    EXPECT_EQ(sio_snapshot_read(nullptr, 557), 0);
    // The older 541-byte form gets the standard rumble map.
    xchg({0x01, 0x43, 0x00, 0x01, 0x00});
    // A map of fives differs from the standard one, so the load must replace it to pass.
    xchg({0x01, 0x4D, 0x00, 0x05, 0x05, 0x05, 0x05, 0x05, 0x05});
    xchg({0x01, 0x43, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    const std::vector<uint8_t> old = save();
    ASSERT_EQ(sio_snapshot_read(old.data(), 541), 1);
    const std::vector<uint8_t> now = save();
    // Six map bytes for each of the two pads directly follow the first 541 bytes.
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 541, now.begin() + 553),
              (std::vector<uint8_t>{0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(std::vector<uint8_t>(now.begin(), now.begin() + 541), std::vector<uint8_t>(old.begin(), old.begin() + 541));
}

TEST_F(Snapshot, RestoreMidCardReadContinuesIdentically) {
    std::vector<uint8_t> cmd = cat(cat({0x81, 0x52, 0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0}, rep(0, 128)), {0, 0});
    // First 60 bytes, then stop with the 60th byte's acknowledge pending.
    ctrl(0x1003);
    std::vector<uint8_t> head(cmd.begin(), cmd.begin() + 59);
    xchg(head);
    tx(cmd[59]);
    // The 60th byte is complete, and its acknowledge is due 120 cycles later, at 1,258.
    advance(1088 + 50);
    uint64_t pace[16];
    sio_get_pace_state(pace);
    ASSERT_EQ(pace[5], 1u) << "acknowledge pending";
    const std::vector<uint8_t> snap = save();
    const uint64_t cyc = psx_cycle_count;
    // Runs the rest of the read from wherever the port stands, and records what a guest would see.
    auto finish = [&]() {
        std::vector<uint8_t> out;
        advance(200);
        out.push_back(sio_peek_rx_data());
        out.push_back((uint8_t)(g_i_stat & 0x80));
        g_i_stat = 0;
        // Bit 4 acknowledges the pending interrupt; select stays on, so the card command goes on.
        ctrl(0x1013);
        const SioExchange r = xchg(std::vector<uint8_t>(cmd.begin() + 60, cmd.end()));
        out.insert(out.end(), r.reply.begin(), r.reply.end());
        out.insert(out.end(), r.ack.begin(), r.ack.end());
        ctrl(0);
        return out;
    };
    const std::vector<uint8_t> first = finish();
    // 140 command bytes less 60 leave 80 replies and 80 acknowledges, plus the two values taken
    // first: 162.
    ASSERT_EQ(first.size(), 162u);
    // The last reply is the card's end status, 'G' for a good read.
    EXPECT_EQ(first[2 + 79], 'G');
    // Disturb the port, then restore and run the same tail.
    sio_init();
    xchg({0x01, 0x42, 0x00});
    ASSERT_EQ(sio_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    // The cycle counter is put back separately, so that both runs start at the same time.
    psx_cycle_count = cyc;
    EXPECT_EQ(finish(), first);
}

TEST_F(Snapshot, ImpossibleValuesAreRefusedWithNoChange) {
    xchg({0x01, 0x42, 0x00});
    ctrl(0x1003);
    // Ten command bytes and three data bytes leave the card inside the frame, with an index that
    // is in use.
    xchg({0x81, 0x52, 0x00, 0x00, 0x00, 0x05, 0, 0, 0, 0, 0, 0, 0});  // into the frame data
    const std::vector<uint8_t> good = save();
    struct Case {
        const char* what;
        size_t off;
        int32_t value;
        int width;
    } cases[] = {
        {"mc_data_idx 129", 179, 129, 4},     {"mc_data_idx -1", 179, -1, 4},
        {"slot 0 data_idx 200", 185 + 137, 200, 4}, {"slot 1 data_idx -5", 328 + 137, -5, 4},
        {"pad_response_idx past the response", 30, 7, 1}, {"mc_slot 2", 42, 2, 4},
        {"selected_slot 2", 17, 2, 4},        {"active_device 3", 471, 3, 4},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        // With a length of 4, an index of 7 lies past the response though still inside the
        // eight-byte buffer.
        put<uint8_t>(b, 29, 4);  // response length 4
        if (c.width == 4) put<int32_t>(b, c.off, c.value);
        else put<uint8_t>(b, c.off, (uint8_t)c.value);
        EXPECT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 0) << c.what;
        // Comparing the whole payload shows that a refused load did not apply the fields ahead of
        // the bad one.
        EXPECT_EQ(save(), good) << c.what << ": nothing changed";
    }
    // A response length beyond the eight bytes restores an idle pad.
    std::vector<uint8_t> b = good;
    put<uint32_t>(b, 13, 2);
    put<uint8_t>(b, 29, 9);
    put<uint8_t>(b, 30, 3);
    ASSERT_EQ(sio_snapshot_read(b.data(), (uint32_t)b.size()), 1);
    const std::vector<uint8_t> now = save();
    EXPECT_EQ(now[13], 0u);
    EXPECT_EQ(now[29], 0u);
    EXPECT_EQ(now[30], 0u);
}
