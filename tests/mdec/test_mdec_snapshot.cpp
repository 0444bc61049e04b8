// The snapshot payload (its refusals change nothing) and the event ring.
#include <cstring>

#include "mdec_fixture.h"

using namespace mdectest;

namespace {

// The size is asked for first because it varies with what is pending: 340 fixed bytes, then the
// waiting input and output. No MDEC call may come between the size query and the write, or the
// buffer could be too short.
std::vector<uint8_t> snapshot() {
    std::vector<uint8_t> s(mdec_snapshot_bytes());
    mdec_snapshot_write(s.data());
    return s;
}

// Stores v low byte first, whatever the host's byte order, over four bytes already in the payload.
// It does not grow the vector, so off + 4 must not pass s.size().
void put32(std::vector<uint8_t>& s, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) s[off + i] = (uint8_t)(v >> (8 * i));
}

struct MdecSnap : Fresh {
    // 15-bit output pending, part of it read.
    void pending_output() {
        // Six blocks of two halfwords, a first value that differs per block and the 0xFE00 end
        // code, make one colour macroblock. At 15 bits that is 16 x 16 x 2 = 512 bytes, or 128
        // words, of which the reads below take 10 and leave 118.
        std::vector<uint16_t> h;
        for (int b = 0; b < 6; b++) h.insert(h.end(), {(uint16_t)(0x0400 | (b * 9)), 0xFE00});
        send(0x60000000u, flat_scale());
        send(decode_cmd(h.size(), 3), h);
        for (int i = 0; i < 10; i++) (void)mdec_read(DATA);
    }
};

TEST_F(MdecSnap, PendingOutputRestoresTheSameWords) {
    pending_output();
    const std::vector<uint8_t> snap = snapshot();
    // All 512 output bytes are stored, including the 40 already read, so the read position has to
    // be restored as well.
    ASSERT_EQ(snap.size(), 340u + 512u);
    std::vector<uint32_t> want;
    while (mdec_dma_read_ready()) want.push_back(mdec_read(DATA));
    ASSERT_EQ(want.size(), 128u - 10u);
    // Clears the drained machine, so the words read next have to come from the payload.
    mdec_init();
    ASSERT_EQ(mdec_snapshot_read(snap.data(), (uint32_t)snap.size()), 1);
    std::vector<uint32_t> got;
    while (mdec_dma_read_ready()) got.push_back(mdec_read(DATA));
    EXPECT_EQ(got, want);
}

TEST_F(MdecSnap, PendingParametersResumeAfterRestore) {
    // A decode waiting for its second word: the restored input buffer has
    // room for every expected halfword.
    put(0x30000003u | 0u);  // monochrome (depth 2 bit off): decode of 3 words
    put(0x00000040u);
    const std::vector<uint8_t> snap = snapshot();
    // The one parameter word received so far adds 4 bytes to the fixed part.
    ASSERT_EQ(snap.size(), 340u + 4u);
    put(0xFE000000u);
    put(0xFE00FE00u);
    const std::vector<uint8_t> want = drain();
    mdec_init();
    mdec_snapshot_read(snap.data(), (uint32_t)snap.size());
    // The command and its first word are not sent again; the restored state has to supply both for
    // these two words to complete the decode.
    put(0xFE000000u);
    put(0xFE00FE00u);
    EXPECT_EQ(drain(), want);
}

// The decode age fills the last 8 of the 340 fixed bytes, low byte first.
uint64_t stored_age(const std::vector<uint8_t>& snap) {
    uint64_t age = 0;
    for (int i = 0; i < 8; i++) age |= (uint64_t)snap[332 + i] << (8 * i);
    return age;
}

// A restored machine runs on like the one that was saved: the payload taken
// some cycles after a restore equals the one the saved machine gives at the
// same cycle count, with and without a colour decode behind it.
TEST_F(MdecSnap, RestoredDecodeAgeRunsOnLikeTheSavedMachine) {
    struct Case {
        const char* what;
        bool decode;
    } cases[] = {{"never decoded", false}, {"decoded", true}};
    for (const Case& c : cases) {
        mdec_init();
        psx_cycle_count = 5000;
        if (c.decode) pending_output();
        psx_cycle_count = 9000;
        const std::vector<uint8_t> saved = snapshot();
        psx_cycle_count = 9000 + 4 * 338688;
        const std::vector<uint8_t> later = snapshot();
        const int recent = mdec_recently_active(2);
        mdec_init();
        // The clock goes back to the moment of saving, so the restored machine must first give the
        // identical payload and then, after the same advance, the later one.
        psx_cycle_count = 9000;
        ASSERT_EQ(mdec_snapshot_read(saved.data(), (uint32_t)saved.size()), 1) << c.what;
        EXPECT_EQ(snapshot(), saved) << c.what;
        psx_cycle_count = 9000 + 4 * 338688;
        EXPECT_EQ(snapshot(), later) << c.what;
        EXPECT_EQ(mdec_recently_active(2), recent) << c.what;
        // The decode ran at cycle 5000 and was saved at 9000, hence 4000 plus the advance. All
        // ones is the answer for never.
        EXPECT_EQ(mdec_color_age_cycles(), c.decode ? 4000u + 4 * 338688 : ~0ull) << c.what;
    }
    psx_cycle_count = 0;
}

TEST_F(MdecSnap, DecodeAgesRestoreRelativeToTheClock) {
    // Never decoded: restores as never at any cycle count.
    psx_cycle_count = 5000;
    const std::vector<uint8_t> never = snapshot();
    for (uint64_t now : {0ull, 10ull, 90000ull, 1ull << 41}) {
        psx_cycle_count = now;
        ASSERT_EQ(mdec_snapshot_read(never.data(), (uint32_t)never.size()), 1);
        EXPECT_FALSE(mdec_recently_active(1000)) << now;
        EXPECT_EQ(mdec_color_age_cycles(), ~0ull) << now;
        EXPECT_EQ(snapshot(), never) << now;
    }
    // Payloads that stored 1000 for it still load as a decode 1000 cycles
    // before the restore; one restored before that cycle reads as never.
    std::vector<uint8_t> old = never;
    for (int i = 0; i < 8; i++) old[332 + i] = (uint8_t)(1000ull >> (8 * i));
    psx_cycle_count = 90000;
    ASSERT_EQ(mdec_snapshot_read(old.data(), (uint32_t)old.size()), 1);
    EXPECT_EQ(mdec_color_age_cycles(), 1000u);
    EXPECT_TRUE(mdec_recently_active(0));
    EXPECT_EQ(stored_age(snapshot()), 1000u);
    psx_cycle_count = 10;
    ASSERT_EQ(mdec_snapshot_read(old.data(), (uint32_t)old.size()), 1);
    EXPECT_FALSE(mdec_recently_active(1000));
    EXPECT_EQ(mdec_color_age_cycles(), ~0ull);
    EXPECT_EQ(snapshot(), never);
    // Ages saturate at 2^40.
    psx_cycle_count = (1ull << 41);
    // Seven 0xFF bytes and a 0x7F make 2^63 - 1. The clock stands at 2^41 so that even the clamped
    // age of 2^40 lies after cycle 0; otherwise it would read as never.
    for (int i = 0; i < 8; i++) old[332 + i] = i < 7 ? 0xFF : 0x7F;
    mdec_snapshot_read(old.data(), (uint32_t)old.size());
    EXPECT_EQ(mdec_color_age_cycles(), 1ull << 40);
    psx_cycle_count = 0;
}

TEST_F(MdecSnap, RefusalsChangeNothing) {
    pending_output();
    const std::vector<uint8_t> good = snapshot();
    struct Case {
        const char* what;
        void (*edit)(std::vector<uint8_t>&);
    };
    const Case cases[] = {
        {"339 bytes", [](std::vector<uint8_t>& s) { s.resize(339); }},
        {"version 2", [](std::vector<uint8_t>& s) { put32(s, 0, 2); }},
        {"one byte more", [](std::vector<uint8_t>& s) { s.push_back(0); }},
        {"one byte less", [](std::vector<uint8_t>& s) { s.pop_back(); }},
        {"input_count too large", [](std::vector<uint8_t>& s) { put32(s, 324, 0x400001u); put32(s, 8, 0x1FFFE); }},
        {"expected too large", [](std::vector<uint8_t>& s) { put32(s, 8, 0x20000u); }},
        {"expected below input_count", [](std::vector<uint8_t>& s) {
             // Two halfwords of input need 4 more bytes between the fixed part and the output.
             // Inserting them keeps the length consistent, so the count mismatch is what gets
             // refused.
             put32(s, 324, 2);
             put32(s, 8, 1);
             s.insert(s.begin() + 340, 4, 0);
         }},
        {"output_size too large", [](std::vector<uint8_t>& s) { put32(s, 328, 0x800001u); }},
        {"output_pos past output_size", [](std::vector<uint8_t>& s) { put32(s, 48, 513); }},
        {"output depth 4", [](std::vector<uint8_t>& s) { s[62] = 4; }},
    };
    // Restore something different first, so a half-restore would show.
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = good;
        c.edit(bad);
        mdec_init();
        send(0x60000000u, std::vector<uint16_t>(64, 0x0100));
        const std::vector<uint8_t> before = snapshot();
        EXPECT_EQ(mdec_snapshot_read(bad.data(), (uint32_t)bad.size()), 0) << c.what;
        EXPECT_EQ(snapshot(), before) << c.what;
    }
    // The length is that of a valid empty payload, so the null pointer is the reason for refusal.
    EXPECT_EQ(mdec_snapshot_read(nullptr, 340), 0);
}

TEST_F(MdecSnap, OddOutputSizeZeroFillsTheLastWord) {
    // With nothing pending the payload is the fixed part alone, so the 6 output bytes can simply
    // be appended once the size and read position are set.
    std::vector<uint8_t> s = snapshot();
    put32(s, 328, 6);
    put32(s, 48, 0);
    const uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
    s.insert(s.end(), bytes, bytes + 6);
    ASSERT_EQ(mdec_snapshot_read(s.data(), (uint32_t)s.size()), 1);
    EXPECT_EQ(mdec_read(DATA), 0x04030201u);
    // Bytes 5 and 6 fill the low half; the missing two read as zero.
    EXPECT_EQ(mdec_read(DATA), 0x00000605u);
    EXPECT_FALSE(mdec_dma_read_ready());
}

TEST_F(MdecSnap, RingKeepsTheNewest4096) {
    for (uint32_t i = 0; i < 5000; i++) mdec_debug_dma_in_end(0, i);
    EXPECT_EQ(mdec_debug_get_event_total(), 5000u);
    static MDECDebugEvent ev[5000];
    // The request starts at 0, but 5000 - 4096 = 904 events are gone, so the copy begins at
    // sequence 904.
    const uint32_t n = mdec_debug_copy_events(0, 5000, ev, 5000);
    ASSERT_EQ(n, 4096u);
    EXPECT_EQ(ev[0].seq, 904u);
    EXPECT_EQ(ev[0].value, 904u);
    EXPECT_EQ(ev[4095].seq, 4999u);
    EXPECT_EQ(ev[4095].kind, (uint32_t)MDEC_EVT_DMA_IN_END);
    MDECDebugState st;
    mdec_debug_get_state(&st);
    // The sum of 0 to 4999: the word total still includes events the ring has dropped.
    EXPECT_EQ(st.dma_in_words, 4999u * 5000u / 2u);
    // The end of the range is exclusive: 4990 to 4994 is five events.
    EXPECT_EQ(mdec_debug_copy_events(4990, 4995, ev, 100), 5u);
    EXPECT_EQ(ev[0].seq, 4990u);
    EXPECT_EQ(mdec_debug_copy_events(10, 20, ev, 100), 0u);  // overwritten
    mdec_debug_clear();
    EXPECT_EQ(mdec_debug_get_event_total(), 0u);
}

}  // namespace
