// Sector delivery: the read stream's pace, the ring and the data port, the
// held-back data-ready interrupt, sector formats and DMA words; speed rules;
// the snapshot payload.
#include <cstring>

#include "cd_fixture.h"

using namespace cdt;

namespace {

TestDisc& disc() {
    static TestDisc d;
    return d;
}

// Setloc to PAT.BIN (sector 1000 = 00:15:25 absolute... LBA 1000 + 150 = 1150
// = 00:15:25) and ReadN in the given mode; the INT3 acknowledged.
void start_read(const std::string& image, uint8_t mode) {
    reset(image.c_str());
    exchange(0x0E, {mode});
    exchange(0x02, {0x00, 0x15, 0x25});
    exchange(0x06);
}

Bytes read_data(int n) {
    w(0, 0);
    w(3, 0x80);
    Bytes out;
    for (int i = 0; i < n; i++) out.push_back(r(2));
    return out;
}

}  // namespace

TEST(CdromSectors, ReadPaceAndDataByMode) {
    struct Case {
        uint8_t mode;
        uint64_t first, period;
    };
    for (const Case& c : {Case{0x00, 903168, 451584}, Case{0x80, 451584, 225792}}) {
        start_read(disc().cue, c.mode);
        const uint64_t issued = psx_cycle_count - 5000;  // the ReadN went in before its INT3
        uint64_t prev = 0;
        for (int k = 0; k < 4; k++) {
            const uint64_t raised = wait_irq();
            ASSERT_EQ(flag(), 1);
            const uint64_t latched = raised - 5000;
            if (k == 0)
                EXPECT_EQ(latched - issued, c.first) << (int)c.mode;
            else
                EXPECT_EQ(latched - prev, c.period) << (int)c.mode;
            prev = latched;
            EXPECT_EQ(response(), (Bytes{0x22}));
            ack();
            const Bytes got = read_data(2048);
            EXPECT_EQ(got, Bytes(disc().pat.begin() + k * 2048, disc().pat.begin() + (k + 1) * 2048)) << k;
            EXPECT_EQ(r(0) & 0x40, 0) << "sector consumed";
        }
    }
}

TEST(CdromSectors, HeldBackInterruptLeaves500CyclesAfterTheAcknowledgeAndASecondIsLost) {
    start_read(disc().cue, 0x80);
    wait_irq();  // INT1 of sector 0, left unacknowledged
    step(225792);  // sector 1 arrives: held back
    CDROMDebugState st;
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_pending_now, 1);
    EXPECT_EQ(st.int1_pended, 1u);
    step(225792);  // sector 2 replaces it
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_lost, 1u);
    const uint64_t acked = psx_cycle_count;
    ack();
    EXPECT_EQ(flag(), 0);
    const uint64_t raised = wait_irq();
    EXPECT_EQ(raised - acked, 500u + 5000u);
    EXPECT_EQ(flag(), 1);
    ack();
    EXPECT_EQ(read_data(4), Bytes(disc().pat.begin() + 2 * 2048, disc().pat.begin() + 2 * 2048 + 4))
        << "the newest sector is exposed";
}

TEST(CdromSectors, SectorSizesAndDmaWords) {
    struct Case {
        const char* what;
        bool iso;
        uint8_t mode;
        uint32_t words;
        Bytes head;  // first bytes of the slot
    };
    const Bytes pat_head(disc().pat.begin(), disc().pat.begin() + 4);
    const Case cases[] = {
        {"2048 from a cue", false, 0x80, 512, pat_head},
        {"2340 from a cue: header first", false, 0xA0, 585, {0x00, 0x15, 0x25, 0x02}},
        {"2060 from an .iso: BCD position and mode 2", true, 0xA0, 515, {0x00, 0x15, 0x25, 0x02}},
    };
    for (const Case& c : cases) {
        start_read(c.iso ? disc().iso : disc().cue, c.mode);
        wait_irq();
        ack();
        w(0, 0);
        w(3, 0x80);
        EXPECT_EQ(cdrom_dma_sector_word_count(), c.words) << c.what;
        Bytes head;
        uint32_t n = 0, last = 0;
        while (cdrom_dma_ready()) {
            last = cdrom_dma_read();
            if (n == 0)
                for (int i = 0; i < 4; i++) head.push_back((uint8_t)(last >> (8 * i)));
            n++;
        }
        EXPECT_EQ(n, c.words) << c.what;
        EXPECT_EQ(head, c.head) << c.what;
        EXPECT_EQ(cdrom_dma_read(), 0u) << c.what << ": nothing past the sector end";
        if (c.mode == 0xA0 && !c.iso) {
            // The last word of a 2340-byte slot is raw bytes 2348..2351 (offset 2336).
            uint8_t tail[4];
            CDROMSectorDebugState st;
            EXPECT_EQ(cdrom_debug_copy_last_sector(2336, 16, tail, &st), 4u);
            EXPECT_EQ(st.last_size, 2340);
        }
    }
}

TEST(CdromSectors, ReadNOnTheRunningPositionKeepsTheStream) {
    start_read(disc().cue, 0x80);
    wait_irq();
    ack();
    const uint64_t t = psx_cycle_count;
    exchange(0x02, {0x00, 0x15, 0x26});  // the next sector of the stream
    exchange(0x06);
    const uint64_t raised = wait_irq();
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(raised - t, 225792u) << "the stream's own pace, no new first-sector delay";
    ack();
    EXPECT_EQ(read_data(4), Bytes(disc().pat.begin() + 2048, disc().pat.begin() + 2052));
}


// Where a read starts that follows a stopped one: with no Setloc since, at
// the sector after the last one read (after Pause, and after a SeekL that
// already took the Setloc); with a Setloc, at its target.
TEST(CdromSectors, ReadAfterAStopStartsWhereTheDriveStands) {
    struct Case {
        const char* what;
        uint8_t stop;         // Pause, or SeekL to the Setloc below
        bool setloc_between;  // a Setloc to sector 30 between the stop and the ReadN
        int first;            // sector of PAT.BIN the next INT1 delivers
    };
    const Case cases[] = {
        {"Pause, ReadN", 0x09, false, 3},
        {"Pause, Setloc, ReadN", 0x09, true, 30},
        {"Setloc, SeekL, ReadN", 0x15, true, 30},
    };
    for (const Case& c : cases) {
        start_read(disc().cue, 0x80);
        for (int k = 0; k < 3; k++) {
            wait_irq();
            ack();
        }
        if (c.stop == 0x15) exchange(0x02, {0x00, 0x15, 0x55});  // sector 1030
        exchange(c.stop);
        EXPECT_NE(wait_irq(), 0u) << c.what;
        EXPECT_EQ(flag(), 2) << c.what;
        ack();
        if (c.setloc_between && c.stop != 0x15) exchange(0x02, {0x00, 0x15, 0x55});
        exchange(0x06);
        wait_irq();
        EXPECT_EQ(flag(), 1) << c.what;
        ack();
        EXPECT_EQ(read_data(8), Bytes(disc().pat.begin() + c.first * 2048, disc().pat.begin() + c.first * 2048 + 8))
            << c.what;
    }
}
TEST(CdromSpeed, SectorPeriodsAndTheAcceleratedConsumerWait) {
    // An accelerated read waits while the guest has not taken the last
    // sector (here the 5,000 cycles until the line rises and the
    // acknowledge), so raise-to-raise is that wait plus the period.
    struct Case {
        int divisor, rate;
        uint8_t mode;
        uint64_t period;
        bool accelerated;
    };
    const Case cases[] = {
        {0, 32, 0x00, 17640, true},  {0, 4096, 0x00, 500, true},     {4, 32, 0x00, 112896, true},
        {4, 32, 0x80, 56448, true},  {4, 32, 0xC0, 225792, false},   {1, 32, 0x00, 451584, false},
    };
    for (const Case& c : cases) {
        start_read(disc().cue, c.mode);
        cdrom_set_speed(c.divisor);
        cdrom_set_instant_rate(c.rate);
        wait_irq();
        ack();
        const uint64_t prev = wait_irq();
        ack();
        const uint64_t next = wait_irq();
        ack();
        EXPECT_EQ(next - prev, c.period + (c.accelerated ? 5000 : 0))
            << "divisor " << c.divisor << " rate " << c.rate << " mode " << (int)c.mode;
    }
}

TEST(CdromSpeed, WarmRouteArmThenFirstLbaCountsOneMatch) {
    reset(disc().cue.c_str());
    const int lbas[] = {1000, 1010};
    cdrom_register_warm_route(900, lbas, 2, 64);
    const int bad[65] = {};
    cdrom_register_warm_route(900, bad, 65, 64);  // refused
    exchange(0x02, {0x00, 0x14, 0x00});          // LBA 900: arm
    exchange(0x02, {0x00, 0x15, 0x25});          // LBA 1000: active
    char json[512];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_STREQ(json,
                 "\"configured\":1,\"enabled\":1,\"armed\":0,\"active\":1,\"routes\":1,\"active_route\":0,"
                 "\"arm_lba\":900,\"route_entries\":2,\"next_entry\":1,\"rate\":64,\"matches\":1,\"mismatches\":0,"
                 "\"sectors\":0,\"consumer_waits\":0,\"consumer_wait_cycles\":0");
    exchange(0x02, {0x00, 0x16, 0x00});  // neither the next entry nor the last one
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"active\":0"), nullptr);
    EXPECT_NE(std::strstr(json, "\"mismatches\":1"), nullptr);
}

TEST(CdromSnapshot, SizeAndRefusals) {
    reset(disc().cue.c_str());
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    start_read(disc().cue, 0x80);
    wait_irq();
    EXPECT_EQ(cdrom_snapshot_bytes(), 4935u);
    Bytes snap(4936);
    cdrom_snapshot_write(snap.data());
    EXPECT_EQ(cdrom_snapshot_read(snap.data(), 4934), 0);
    EXPECT_EQ(cdrom_snapshot_read(snap.data(), 4936), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 4935), 0);

    // Damaged values the controller never produces: refused, nothing changes.
    struct Bad {
        const char* what;
        size_t off;
        int32_t value;
        int width;
    };
    const Bad bads[] = {
        {"param_count 17", 37, 17, 4},   {"response_read -1", 57, -1, 4}, {"response_count 99", 61, 99, 4},
        {"pos -4", 2405, -4, 4},         {"last size 2341", 4761, 2341, 4}, {"index_reg 4", 0, 4, 1},
        {"instant rate 0", 4891, 0, 4},  {"instant rate 5000", 4891, 5000, 4}, {"cdda track 100", 4832, 100, 4},
        {"queued count 17", 4925, 17, 4},
    };
    Bytes before(4935), after(4935);
    cdrom_snapshot_write(before.data());
    for (const Bad& b : bads) {
        Bytes s(before);
        std::memcpy(s.data() + b.off, &b.value, (size_t)b.width);
        EXPECT_EQ(cdrom_snapshot_read(s.data(), 4935), 0) << b.what;
        cdrom_snapshot_write(after.data());
        EXPECT_EQ(after, before) << b.what;
    }
    // A saved size above 2340 becomes 0 (and its pos with it).
    Bytes s(before);
    const int32_t big = 3000;
    std::memcpy(s.data() + 2413, &big, 4);
    ASSERT_EQ(cdrom_snapshot_read(s.data(), 4935), 1);
    CDROMDebugState st;
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.sector_size, 0);
    EXPECT_EQ(st.sector_read_pos, 0);
}

TEST(CdromSnapshot, DueTimesRestoreAsRemainingCycles) {
    reset(disc().cue.c_str());
    cmd(0x01);
    step(2000);  // 3,000 cycles before the presentation
    Bytes snap(4935);
    cdrom_snapshot_write(snap.data());
    reset(disc().cue.c_str());
    psx_cycle_count = 1000000;
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), 4935), 1);
    EXPECT_EQ(wait_irq(), 1003000u);
    EXPECT_EQ(response(), (Bytes{0x02}));

    // A reading snapshot restores its remaining delay and the exposed sector.
    start_read(disc().cue, 0x80);
    wait_irq();
    ack();
    read_data(100);
    step(1000);
    CDROMDebugState a;
    cdrom_debug_snapshot(&a);
    cdrom_snapshot_write(snap.data());
    reset(disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), 4935), 1);
    CDROMDebugState b;
    cdrom_debug_snapshot(&b);
    EXPECT_EQ(b.reading, 1);
    EXPECT_EQ(b.read_delay, a.read_delay);
    EXPECT_EQ(b.sector_read_pos, 100);
    EXPECT_EQ(read_data(4), Bytes(disc().pat.begin() + 100, disc().pat.begin() + 104));

    // A snapshot between a Setloc and its ReadN: the read goes to the Setloc's
    // sector after the restore.
    start_read(disc().cue, 0x80);
    wait_irq();
    ack();
    exchange(0x09);
    wait_irq();
    ack();
    exchange(0x02, {0x00, 0x15, 0x55});  // sector 30
    cdrom_snapshot_write(snap.data());
    reset(disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), 4935), 1);
    exchange(0x06);
    wait_irq();
    EXPECT_EQ(flag(), 1);
    ack();
    EXPECT_EQ(read_data(4), Bytes(disc().pat.begin() + 30 * 2048, disc().pat.begin() + 30 * 2048 + 4));

    // Shell open and error: the lid is open for two seconds again.
    reset(disc().cue.c_str());
    debug_force_cd_reinsert();
    cdrom_snapshot_write(snap.data());
    reset(disc().cue.c_str());
    ASSERT_EQ(cdrom_snapshot_read(snap.data(), 4935), 1);
    EXPECT_EQ(cdrom_has_disc(), 0);
    step(67737600);
    EXPECT_EQ(cdrom_has_disc(), 1);
}

TEST(CdromTiming, RecordsAndStatistics) {
    reset(disc().cue.c_str());
    cdrom_timing_reset();
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"data_sectors\":0,"), nullptr);
    EXPECT_NE(std::strstr(json, "\"late_bins\":[0,0,0,0,0]"), nullptr);
    start_read(disc().cue, 0x80);
    for (int k = 0; k < 3; k++) {
        wait_irq();
        ack();
    }
    const uint64_t total = cdrom_timing_total();
    CdTimingPub rec;
    ASSERT_EQ(cdrom_timing_record(total - 1, &rec), 1);
    EXPECT_EQ(rec.flags, CD_TIMING_DATA | CD_TIMING_IRQ_ARMED | CD_TIMING_INTC);
    EXPECT_EQ(rec.intc_cycle - rec.buffer_cycle, 5000u);
    EXPECT_EQ(rec.buffer_cycle, rec.due_cycle);
    EXPECT_EQ(cdrom_timing_record(total, &rec), 0) << "not written yet";
    EXPECT_EQ(cdrom_timing_record(~0ull, &rec), 0);
    cdrom_timing_stats_json(json, sizeof json);
    EXPECT_NE(std::strstr(json, "\"data_sectors\":3,\"schedule_exact\":3,"), nullptr) << json;
    EXPECT_NE(std::strstr(json, "\"exposure_delay_max\":5000,"), nullptr) << json;
}

TEST(CdromSnapshot, SaveLoadSaveIsIdentical) {
    for (int reading_state = 0; reading_state < 2; reading_state++) {
        if (reading_state) {
            start_read(disc().cue, 0x80);
            wait_irq();
            read_data(10);
        } else {
            reset(disc().cue.c_str());
        }
        Bytes a(4935), b(4935);
        cdrom_snapshot_write(a.data());
        ASSERT_EQ(cdrom_snapshot_read(a.data(), 4935), 1);
        cdrom_snapshot_write(b.data());
        for (size_t i = 0; i < a.size(); i++) ASSERT_EQ(a[i], b[i]) << "offset " << i << " state " << reading_state;
    }
}
