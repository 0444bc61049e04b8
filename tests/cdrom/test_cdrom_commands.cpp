// The command protocol: first and second responses, latencies, the
// interrupt handshake, the queue slot, masking, the lid, and bad parameters.
#include "cd_fixture.h"

using namespace cdt;

namespace {

// The disc image is built on first call and then shared, so a test must call reset() before it
// touches the drive and must not alter the image.
TestDisc& disc() {
    static TestDisc d;
    return d;
}

}  // namespace

// The flag register shows an answer as soon as it is delivered, while the interrupt line rises
// 5000 cycles later, so the two are checked separately.
TEST(CdromCommands, GetIdAnswersTwiceAndTheSecondWaitsForTheAcknowledge) {
    reset(disc().cue.c_str());
    cmd(0x1A);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(wait_irq(), 5000u);
    EXPECT_EQ(response(), (Bytes{0x02}));
    // Not acknowledged: the second answer waits past its 33,868 cycles.
    step(60000);
    EXPECT_EQ(flag(), 3);
    ack();
    EXPECT_EQ(flag(), 2) << "delivered at the acknowledge";
    // wait_irq() gives the cycle at which the line rose: 5000 for the first answer, 60000 stepped
    // while it stood unacknowledged, then 5000 more once the acknowledge let the second through.
    EXPECT_EQ(wait_irq(), 70000u);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'}));
}

TEST(CdromCommands, QueuedCommandShowsBit7AndRunsOnlyAfterTheAcknowledge) {
    reset(disc().cue.c_str());
    cmd(0x01);
    wait_irq();
    cmd(0x19, {0x20});  // written while INT3 is unacknowledged
    EXPECT_EQ(r(0) & 0x80, 0x80);
    EXPECT_EQ(response(), (Bytes{0x02})) << "the Getstat answer is still the one to read";
    step(100000);
    EXPECT_EQ(r(0) & 0x80, 0x80);
    ack();
    EXPECT_EQ(r(0) & 0x80, 0);
    EXPECT_EQ(flag(), 3);
    wait_irq();
    EXPECT_EQ(response(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    // A later command replaces a queued one.
    ack();
    cmd(0x01);
    wait_irq();
    cmd(0x19, {0x20});
    // Both commands are written while the Getstat answer is unacknowledged, so they compete for
    // one queue slot. The length of the reply tells which survived: Getparam answers with five
    // bytes, Test 0x20 with four.
    cmd(0x0F);
    ack();
    wait_irq();
    EXPECT_EQ(response().size(), 5u) << "Getparam ran, not Test";
}

TEST(CdromCommands, ANewCommandCancelsAnArmedSecondResponseForGood) {
    reset(disc().cue.c_str());
    exchange(0x1A);
    exchange(0x01);  // Getstat while GetID is armed
    // GetID's second answer would be due within 33,868 cycles, so a bound of 100,000,000 shows it
    // was dropped and not merely postponed by the Getstat.
    EXPECT_EQ(wait_irq(100000000), 0u) << "no INT2 ever arrives";
    EXPECT_EQ(flag(), 0);
}

TEST(CdromCommands, MaskedTypeShowsInTheFlagRegisterButNeverRaisesTheLine) {
    reset(disc().cue.c_str());
    w(0, 1);
    // 0x1C leaves enable bits 0-2 clear. INT3 is the value 3 in those same bits, so 3 & 0x1C is 0
    // and the line stays low.
    w(2, 0x1C);  // INT1..INT2 disabled... INT3 = bits 0|1 masked only through bits 0-2
    w(0, 0);
    cmd(0x01);
    EXPECT_EQ(wait_irq(1000000), 0u);
    w(0, 1);
    // Read through index 1, register 3 is the flag register: 0xE0 from the upper bits that read as
    // 1, plus the waiting type 3. Through index 0 the same port gives the enable register, 0xE0 |
    // 0x1C = 0xFC.
    EXPECT_EQ(r(3), 0xE3);
    w(0, 0);
    EXPECT_EQ(r(3), 0xFC) << "the enable register, bits 5-7 read as 1";
    // Enabling the type lets the waiting answer through.
    w(0, 1);
    w(2, 0x1F);
    w(0, 0);
    EXPECT_NE(wait_irq(1000), 0u);
}

TEST(CdromCommands, FirstResponses) {
    struct Case {
        const char* what;
        uint8_t cmd;
        std::vector<uint8_t> params;
        uint8_t type;
        Bytes answer;
    };
    // Refusals are INT5 with two bytes: the status with its error bit set (0x02 becomes 0x03),
    // then an error code. GetTD answers with the status, then minute and second in BCD, so track 1
    // starts at 00:02 and the lead-out is at 00:16.
    const Case cases[] = {
        {"Getstat", 0x01, {}, 3, {0x02}},
        {"Test 0x20", 0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}},
        {"Test other", 0x19, {0x04}, 3, {0x02}},
        {"Test without parameter", 0x19, {}, 3, {0x02}},
        {"Getparam", 0x0F, {}, 3, {0x02, 0x00, 0x00, 0x00, 0x00}},
        {"GetTN", 0x13, {}, 3, {0x02, 0x01, 0x01}},
        {"GetTD lead-out", 0x14, {0x00}, 3, {0x02, 0x00, 0x16}},
        {"GetTD 0xAA", 0x14, {0xAA}, 3, {0x02, 0x00, 0x16}},
        {"GetTD track 1", 0x14, {0x01}, 3, {0x02, 0x00, 0x02}},
        {"GetTD track beyond the disc", 0x14, {0x02}, 5, {0x03, 0x10}},
        {"GetTD BCD garbage", 0x14, {0xFF}, 5, {0x03, 0x10}},
        {"Play BCD garbage", 0x03, {0xFF}, 5, {0x03, 0x10}},
        {"MotorOn with the motor on", 0x07, {}, 5, {0x03, 0x20}},
        {"unknown command: error code 0x40", 0x55, {}, 5, {0x03, 0x40}},
        {"Sync (no command on this drive)", 0x00, {}, 5, {0x03, 0x40}},
    };
    for (const Case& c : cases) {
        // The loop does not acknowledge its answers, so this reset is what keeps one case's
        // pending INT3 or INT5 from holding back the next command.
        reset(disc().cue.c_str());
        cmd(c.cmd, c.params);
        EXPECT_EQ(flag(), c.type) << c.what;
        EXPECT_EQ(response(), c.answer) << c.what;
    }
}

TEST(CdromCommands, EmptyDrive) {
    // A disc that does not open leaves the drive empty.
    reset((disc().dir / "missing.cue").string().c_str());
    EXPECT_EQ(cdrom_has_disc(), 0);
    EXPECT_EQ(exchange(0x01), (Bytes{0x10}));
    // Asked twice because the shell-open bit must persist in an empty drive, whereas after a disc
    // is reinserted it is reported once and then clears.
    EXPECT_EQ(exchange(0x01), (Bytes{0x10}));
    // Every refusal carries the error code "no disc" after the status.
    for (uint8_t c : {0x06, 0x1B, 0x03}) {
        cmd(c);
        EXPECT_EQ(flag(), 5) << (int)c;
        EXPECT_EQ(response(), (Bytes{0x11, 0x80})) << (int)c;
        ack();
    }
    cmd(0x15);
    // The status differs by command: SeekL adds the seek-error bit 0x04 to 0x11, and GetID's
    // second answer carries 0x08 with the shell-open bit, giving 0x18.
    EXPECT_EQ(response(), (Bytes{0x15, 0x80}));
    ack();
    exchange(0x1A);
    wait_irq();
    EXPECT_EQ(flag(), 5);
    EXPECT_EQ(response(), (Bytes{0x18, 0x80}));
}

TEST(CdromCommands, SecondResponseLatencies) {
    struct Case {
        const char* what;
        std::vector<std::pair<uint8_t, std::vector<uint8_t>>> before;  // exchanged first
        uint8_t cmd;
        uint64_t latency;
        bool read_first;
    };
    // The Setloc parameters are BCD minute, second and frame, with 150 frames of lead-in: 01:02:00
    // is 62 * 75 - 150 = 4500, and 00:02:10 is sector 10. Pausing at single speed takes exactly
    // twice as long as at double speed.
    const Case cases[] = {
        {"Pause reading at 4500, double speed", {{0x0E, {0x80}}, {0x02, {0x01, 0x02, 0x00}}}, 0x09, 1167180, true},
        {"Pause reading at 4500, single speed", {{0x0E, {0x00}}, {0x02, {0x01, 0x02, 0x00}}}, 0x09, 2334360, true},
        {"Pause idle", {}, 0x09, 5000, false},
        {"SeekL after a far Setloc", {{0x02, {0x01, 0x02, 0x00}}}, 0x15, 1806336, false},
        {"SeekL after a near Setloc", {{0x02, {0x00, 0x02, 0x00}}, {0x02, {0x00, 0x02, 0x10}}}, 0x15, 2048, false},
        {"Init", {}, 0x0A, 0x20000, false},
        {"Stop", {}, 0x08, 30000, false},
        {"ReadTOC", {}, 0x1E, 30000000, false},
    };
    for (const Case& c : cases) {
        reset(disc().cue.c_str());
        for (const auto& [b, p] : c.before) exchange(b, p);
        if (c.read_first) exchange(0x06);
        const uint64_t issued = psx_cycle_count;
        cmd(c.cmd);
        CDROMDebugState st;
        cdrom_debug_snapshot(&st);
        // The delay is armed when the command is written, before its first answer is acknowledged,
        // so it can be checked here free of any interrupt delay.
        EXPECT_EQ(st.pending_delay, (int32_t)c.latency) << c.what;
        wait_irq();
        ack();
        const uint64_t raised = wait_irq();
        EXPECT_EQ(flag(), 2) << c.what;
        // The second answer cannot be delivered before the first is acknowledged at 5000, hence
        // the max, and its own line rises 5000 after delivery. The near SeekL's 2048 thus gives
        // 10000, and Init's 0x20000 gives 136072.
        EXPECT_EQ(raised - issued, std::max<uint64_t>(c.latency, 5000) + 5000) << c.what;
    }
}

TEST(CdromCommands, SetlocNeedsThreeParameters) {
    reset(disc().cue.c_str());
    exchange(0x02, {0x00, 0x02, 0x00});
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    exchange(0x02, {0x00, 0x03});
    // A short Setloc leaves the old target untouched. Had 00:03 been accepted with frame 0, this
    // would read 75, as the complete command below does.
    EXPECT_EQ(cdrom_get_setloc_lba(), 0);
    exchange(0x02, {0x00, 0x03, 0x00});
    EXPECT_EQ(cdrom_get_setloc_lba(), 75);
}

TEST(CdromCommands, AcknowledgeWithBit6ClearsTheParameterFifo) {
    reset(disc().cue.c_str());
    w(0, 0);
    w(2, 1);
    w(2, 2);
    // Bit 3 means the parameter FIFO is empty and bit 4 that it has room. Two bytes written give
    // 0x10, and the reset brings back 0x18.
    EXPECT_EQ(r(0) & 0x18, 0x10);
    w(0, 1);
    w(3, 0x40);
    w(0, 0);
    EXPECT_EQ(r(0) & 0x18, 0x18);
}

TEST(CdromCommands, BcdGarbagePositionReadsZeros) {
    reset(disc().cue.c_str());
    exchange(0x02, {0xFF, 0xFF, 0xFF});
    exchange(0x06);
    wait_irq();
    EXPECT_EQ(flag(), 1);
    w(0, 0);
    // Bit 7 written through index 0 requests the sector data, and without it the reads below would
    // not be fetching the sector. The bytes are unsigned and 2048 * 255 fits the sum, so a zero
    // sum proves every byte was zero.
    w(3, 0x80);
    uint32_t sum = 0;
    for (int i = 0; i < 2048; i++) sum += r(2);
    EXPECT_EQ(sum, 0u);
    ack();
    EXPECT_EQ(exchange(0x10).size(), 8u);  // GetlocL of the garbage position
}

TEST(CdromCommands, ReinsertDuringAnUnacknowledgedAnswerReportsAfterTheAcknowledge) {
    reset(disc().cue.c_str());
    cmd(0x01);
    wait_irq();
    debug_force_cd_reinsert();
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(response(), (Bytes{0x02}));
    ack();
    // The lid's INT5 waits behind the unacknowledged INT3, like any other answer, so the Getstat
    // reply stays readable until then.
    EXPECT_EQ(flag(), 5);
    wait_irq();
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
    ack();
    EXPECT_EQ(cdrom_has_disc(), 0);
    // Two seconds of the 33,868,800 Hz CPU clock, after which the disc counts as present again.
    step(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
    EXPECT_EQ(exchange(0x01), (Bytes{0x12})) << "the shell-open bit once";
    EXPECT_EQ(exchange(0x01), (Bytes{0x02}));
}

TEST(CdromCommands, HorizonFollowsTheNextEvent) {
    reset(disc().cue.c_str());
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    cmd(0x1A);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFBu), 0xFFFFFFFFu) << "line 2 masked";
    wait_irq();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 0u) << "an enabled answer waits for its acknowledge";
    ack();
    // The second answer's 33,868 cycles run from the command, not from the acknowledge, so the
    // 5000 already spent are taken off.
    EXPECT_EQ(cdrom_cycles_to_irq(0xFFFFFFFFu), 33868u - 5000u);
}

// Play with no track: at a Setloc not yet consumed, otherwise where the
// drive stands, so that Play after Pause resumes the music.
namespace {
// Turns a BCD byte into its value, as 0x25 is 37 and 37 - 6 * 2 = 25. bin_bcd() is the inverse and
// holds for 0 to 99.
int bcd_of(uint8_t b) { return b - 6 * (b >> 4); }
uint8_t bin_bcd(int v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }
}  // namespace

TEST(CdromCommands, PlayWithoutATrackResumesWhereTheDriveStands) {
    fixture::TempDir dir;
    ASSERT_TRUE(fixture::run_mkdisc(dir / "a", {"--audio", "tone:4"}));
    const std::string cue = (dir / "a.cue").string();
    // The absolute position GetlocP reports while playing, as an LBA.
    auto play_lba = [] {
        const Bytes p = exchange(0x11);
        EXPECT_EQ(p.size(), 8u);
        return (bcd_of(p[5]) * 60 + bcd_of(p[6])) * 75 + bcd_of(p[7]) - 150;
    };
    auto pause = [] {
        exchange(0x09);
        EXPECT_NE(wait_irq(), 0u);
        EXPECT_EQ(flag(), 2);
        ack();
    };
    reset(cue.c_str());
    exchange(0x03, {0x02});  // track 2 from its start
    // 451584 cycles is one sector at single speed (33,868,800 / 75), so this plays about 20
    // sectors.
    step(20 * 451584);
    const int paused_at = play_lba();
    pause();
    EXPECT_EQ(exchange(0x03), (Bytes{0x82}));
    step(451584);
    const int resumed = play_lba();
    EXPECT_GE(resumed, paused_at) << "resumed, not restarted";
    EXPECT_LE(resumed, paused_at + 3);

    // A Setloc is taken once: the next Play without one resumes.
    const uint32_t t2 = (uint32_t)(paused_at - 20);  // about track 2's start
    const int target = (int)t2 + 75;                 // 1 s into track 2
    // Adds the 150 lead-in frames, then splits into minutes, seconds and frames: a target of 75
    // becomes 225, sent as 00:03:00.
    exchange(0x02, {bin_bcd((target + 150) / 4500), bin_bcd((target + 150) / 75 % 60), bin_bcd((target + 150) % 75)});
    exchange(0x03);
    step(451584);
    const int from_setloc = play_lba();
    EXPECT_GE(from_setloc, target);
    EXPECT_LE(from_setloc, target + 3);
    step(10 * 451584);
    pause();
    // Ten sectors were played since from_setloc was read. Jumping back to the Setloc would land
    // near target, well below this bound, so the check tells resuming from seeking again.
    const int before = from_setloc + 10;
    exchange(0x03);
    step(451584);
    const int again = play_lba();
    EXPECT_GE(again, before) << "the consumed Setloc does not pull play back";
    EXPECT_LE(again, before + 4);
}
