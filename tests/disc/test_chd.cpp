// CHD images made at test time by chdman from cue sheets, read against the
// cue/BIN and .iso forms of the same disc.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "disc_fixture.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_hash.h"

using namespace fixture;

namespace {

// Deliberately not a multiple of four. CHD pads each track to four frames, so 1,001 makes frame
// numbers and LBAs differ from the second track on, and a reader that mixes them up fails.
constexpr uint32_t kDataSectors = 1001;
constexpr uint32_t kAudioSectors = 500;

// The inputs and reference bytes that the whole suite shares. The tests compare reader output with
// these vectors, so the vectors must stay as SetUpTestSuite left them.
struct Disc {
    TempDir dir;
    Bytes exe;    // the boot file's bytes
    Bytes iso;    // user data of the data track
    Bytes data;   // raw data track
    Bytes audio;  // raw audio track, little-endian samples
};

// Set by SetUpTestSuite and null again after TearDownTestSuite. Deleting it also removes the
// folder with every image, so no path into it may be used after that.
Disc* g_disc;

// The same files and audio for every layout; only the pregap differs.
std::vector<std::string> disc_args(const Disc& d, const std::vector<std::string>& extra) {
    // Each --file pairs a file on disk with its path on the disc, so exe.bin, xa.bin and audio.raw
    // must be written before mkdisc runs. The two files need only 35 and 10 sectors, so it is
    // --min-sectors that sets the length of the data track.
    std::vector<std::string> a = {"--boot",        "SCES_123.45",
                                  "--file",        (d.dir / "exe.bin").string() + "=SCES_123.45",
                                  "--file",        (d.dir / "xa.bin").string() + "=MOVIES/XA.STR",
                                  "--volume-id",   "CHD_TEST",
                                  "--min-sectors", std::to_string(kDataSectors),
                                  "--audio",       (d.dir / "audio.raw").string(),
                                  "--multi-file"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
}

// Builds the images once for all tests, as running mkdisc and chdman is the slow part. Tests only
// read them; those that need a damaged image write it to a TempDir of their own.
class ChdFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        g_disc = new Disc;
        Disc& d = *g_disc;
        d.exe = pattern(70000, 4);
        d.audio = audio_sectors(kAudioSectors, 7);
        write_file(d.dir / "exe.bin", d.exe);
        write_file(d.dir / "xa.bin", pattern(20000, 5));
        write_file(d.dir / "audio.raw", d.audio);
        // Tracks of 1,001 and 500 frames, no pregap: the .cue with its BINs,
        // the .iso and a CHD of every codec.
        ASSERT_TRUE(run_mkdisc(d.dir / "disc", disc_args(d, {"--pregap", "0", "--format", "both", "--chd", "cdlz",
                                                             "--chd", "cdzl", "--chd", "cdfl", "--chd", "none"})))
            << read_text(d.dir / "disc.log");
        // A pregap given by a PREGAP line (not stored), and one stored in the
        // BIN behind INDEX 00.
        ASSERT_TRUE(run_mkdisc(d.dir / "gap", disc_args(d, {"--pregap", "150", "--pregap-mode", "pregap", "--chd", "cdlz"})))
            << read_text(d.dir / "gap.log");
        ASSERT_TRUE(
            run_mkdisc(d.dir / "index0", disc_args(d, {"--pregap", "150", "--pregap-mode", "index00", "--chd", "cdlz"})))
            << read_text(d.dir / "index0.log");
        d.iso = read_file(d.dir / "disc.iso");
        d.data = read_file(d.dir / "disc (Track 1).bin");
        // The tests index d.data and d.iso by LBA without further checks, so both must hold
        // exactly 1,001 sectors: 2,354,352 raw bytes and 2,050,048 bytes of user data.
        ASSERT_EQ(d.iso.size(), (size_t)kDataSectors * 2048);
        ASSERT_EQ(d.data.size(), (size_t)kDataSectors * 2352);
        // Shows that the builder stored the audio unchanged, which lets d.audio serve as the
        // reference for every layout.
        ASSERT_EQ(read_file(d.dir / "disc (Track 2).bin"), d.audio);
        // Cooked tracks over the .iso.
        write_text(d.dir / "mode1.cue", "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
        // Both cues describe the same disc.iso and differ only in the track type, so the two CHDs
        // must give the same user data. One is compressed and the other is not.
        write_text(d.dir / "form1.cue", "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE2/2048\n    INDEX 01 00:00:00\n");
        ASSERT_TRUE(make_chd(d.dir / "mode1.cue", d.dir / "mode1.chd", "cdzl"));
        ASSERT_TRUE(make_chd(d.dir / "form1.cue", d.dir / "form1.chd", "none"));
    }
    static void TearDownTestSuite() {
        delete g_disc;
        g_disc = nullptr;
    }
    std::string path(const std::string& name) { return (g_disc->dir / name).string(); }
    // Turns the mkdisc log into the failure message of the assertions above.
    static std::string read_text(const fs::path& p) {
        const Bytes b = read_file(p);
        return std::string(b.begin(), b.end());
    }
};

// Folds each entry into one string, such as "A.BIN@20:3000", so that a single comparison of two
// lists checks names, positions, sizes and order, and a mismatch prints readably.
std::vector<std::string> names(const std::vector<PS1::ISOFileEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name + "@" + std::to_string(e.lba) + ":" + std::to_string(e.size));
    return out;
}

}  // namespace

// Compares each codec at three levels: track layout and directory listings, then every sector,
// then a whole file. The sectors are checked against the other readers and also against the
// fixture's own bytes, so a mistake shared by all readers still shows.
TEST_F(ChdFixture, EveryCodecReadsLikeTheCueAndTheIso) {
    const Disc& d = *g_disc;
    PS1::ISOReader cue, iso;
    ASSERT_TRUE(cue.Open(path("disc.cue"))) << cue.GetOpenError();
    ASSERT_TRUE(iso.Open(path("disc.iso"))) << iso.GetOpenError();
    for (const char* codec : {"cdlz", "cdzl", "cdfl", "none"}) {
        SCOPED_TRACE(codec);
        PS1::ISOReader chd;
        ASSERT_TRUE(chd.Open(path(std::string("disc.") + codec + ".chd"))) << chd.GetOpenError();
        EXPECT_EQ(chd.GetBinPath(), path(std::string("disc.") + codec + ".chd"));
        EXPECT_EQ(chd.GetVolumeID(), "CHD_TEST");
        EXPECT_EQ(chd.GetSectorCount(), kDataSectors + kAudioSectors);
        EXPECT_EQ(cue.GetSectorCount(), kDataSectors + kAudioSectors);
        ASSERT_EQ(chd.TrackCount(), 2);
        // Tracks of 1,001 and 500 frames: the second begins at LBA 1,001 (its
        // frames start at CHD frame 1,004, behind three padding frames).
        EXPECT_EQ(chd.TrackStartLBA(2), kDataSectors);
        // Without a pregap, both positions are the same LBA.
        EXPECT_EQ(chd.TrackPregapLBA(2), kDataSectors);
        EXPECT_TRUE(chd.TrackIsAudio(2));
        EXPECT_FALSE(chd.TrackIsAudio(1));
        EXPECT_EQ(names(chd.ListFiles("")), names(cue.ListFiles("")));
        EXPECT_EQ(names(chd.ListFiles("MOVIES")), names(iso.ListFiles("MOVIES")));
        EXPECT_EQ(names(chd.ListFiles("")), names(iso.ListFiles("")));
        // Two empty lists would also compare equal above, so the count proves that entries were
        // really found.
        ASSERT_EQ(chd.ListFiles("").size(), 3u);

        uint8_t a[2352], b[2352], c[2352];
        for (uint32_t lba = 0; lba < kDataSectors; lba++) {
            ASSERT_TRUE(chd.ReadSector(lba, a)) << lba;
            ASSERT_TRUE(cue.ReadSector(lba, b)) << lba;
            ASSERT_TRUE(iso.ReadSector(lba, c)) << lba;
            // ReadSector delivers 2048 bytes of user data, so only that much of the buffer is
            // compared. The raw read below fills all 2352.
            ASSERT_EQ(0, std::memcmp(a, b, 2048)) << lba;
            ASSERT_EQ(0, std::memcmp(a, c, 2048)) << lba;
            ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
            ASSERT_EQ(0, std::memcmp(a, &d.data[(size_t)lba * 2352], 2352)) << lba;
        }
        for (uint32_t i = 0; i < kAudioSectors; i++) {
            ASSERT_TRUE(chd.ReadRawSector(kDataSectors + i, a)) << i;
            // The samples are 16-bit little-endian, so audio handed out with its byte pairs
            // swapped fails here.
            ASSERT_EQ(0, std::memcmp(a, &d.audio[(size_t)i * 2352], 2352)) << "audio sector " << i;
            ASSERT_TRUE(cue.ReadRawSector(kDataSectors + i, b));
            ASSERT_EQ(0, std::memcmp(a, b, 2352));
        }
        // The last valid LBA is 1,500, so 1,501 is the first that must be refused.
        EXPECT_FALSE(chd.ReadRawSector(kDataSectors + kAudioSectors, a));
        EXPECT_FALSE(chd.ReadSector(kDataSectors + kAudioSectors, a));

        // 70,000 bytes are 34 full sectors and 368 bytes of the next, so the read has to stop
        // inside a sector.
        Bytes file(70000);
        ASSERT_EQ(chd.ReadFile("SCES_123.45", file.data(), file.size()), 70000u);
        EXPECT_EQ(file, d.exe);
    }
}

// Identifies the disc once from the cue and then from CHDs. The fingerprint must not depend on the
// container, but the CRC does: for the CHD it runs over both tracks, for the cue over the data
// track alone.
TEST_F(ChdFixture, IdentityMatchesTheCueAndCoversTheWholeDisc) {
    const Disc& d = *g_disc;
    const BrevianV4::DiscIdentity cue = BrevianV4::identify_disc(path("disc.cue"), "SCES-12345", 0, false, true, nullptr);
    Bytes both = d.data;
    both.insert(both.end(), d.audio.begin(), d.audio.end());
    // The expected CRC covers 1,501 raw sectors, data first and audio straight after it, without
    // the padding frames that a CHD keeps between tracks.
    const uint32_t whole_crc = crc32_compute(both.data(), both.size());
    for (const char* codec : {"cdlz", "none"}) {
        const BrevianV4::DiscIdentity chd =
            BrevianV4::identify_disc(path(std::string("disc.") + codec + ".chd"), "SCES-12345", whole_crc, true, true, nullptr);
        EXPECT_TRUE(chd.opened);
        EXPECT_TRUE(chd.has_header);
        EXPECT_EQ(chd.volume_id, "CHD_TEST");
        // The boot file SCES_123.45 gives this serial once the underscore becomes a hyphen and the
        // dot is dropped.
        EXPECT_EQ(chd.detected_serial, "SCES-12345");
        EXPECT_TRUE(chd.serial_matches);
        EXPECT_EQ(chd.region, "PAL");
        EXPECT_EQ(chd.track_count, 2);
        EXPECT_EQ(chd.leadout_lba, kDataSectors + kAudioSectors);
        EXPECT_EQ(chd.disc_fp, cue.disc_fp);
        EXPECT_FALSE(chd.from_cue);
        // Stops here if no CRC was computed, with the reason in detail, as the checks below would
        // then mean nothing.
        ASSERT_TRUE(chd.crc_computed) << chd.detail;
        EXPECT_EQ(chd.crc, whole_crc) << "raw sectors, audio in little-endian order";
        EXPECT_TRUE(chd.crc_matches);
        EXPECT_EQ(chd.detail, "");
    }
    // The cue's own CRC is that of its data file.
    EXPECT_EQ(cue.crc, crc32_compute(d.data.data(), d.data.size()));
}

TEST_F(ChdFixture, NetplayRequirementsHoldForChdToo) {
    // Each requirement that should fail asks for just one thing, so the refusal can only come from
    // that: a cue, which a CHD is not, or a third track.
    BrevianV4::NetplayDiscExpect need_cue{true, 0, false, 0, ""};
    BrevianV4::NetplayDiscExpect need_three{false, 3, false, 0, ""};
    // Asks for what the disc really has: two tracks and a lead-out at LBA 1,501.
    BrevianV4::NetplayDiscExpect need_two{false, 2, true, kDataSectors + kAudioSectors, ""};
    struct Case {
        const BrevianV4::NetplayDiscExpect* e;
        bool ok;
    } cases[] = {{&need_cue, false}, {&need_three, false}, {&need_two, true}, {nullptr, true}};
    for (const Case& c : cases) {
        const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(path("disc.cdlz.chd"), "", 0, false, false, c.e);
        EXPECT_EQ(id.netplay_ok, c.ok) << id.netplay_detail;
    }
}

TEST_F(ChdFixture, PregapNotStoredReadsAsZeros) {
    const Disc& d = *g_disc;
    PS1::ISOReader chd;
    ASSERT_TRUE(chd.Open(path("gap.cdlz.chd"))) << chd.GetOpenError();
    ASSERT_EQ(chd.TrackCount(), 2);
    EXPECT_EQ(chd.TrackPregapLBA(2), kDataSectors);
    EXPECT_EQ(chd.TrackStartLBA(2), kDataSectors + 150);
    // The pregap takes LBAs 1,001 to 1,150 and the audio 1,151 to 1,650, so the disc has 1,651
    // sectors although the pregap frames are not in the file.
    EXPECT_EQ(chd.GetSectorCount(), kDataSectors + 150 + kAudioSectors);
    uint8_t buf[2352];
    // The first and last pregap sectors, where an error of one in either bound would show.
    for (uint32_t lba : {kDataSectors, kDataSectors + 149}) {
        // Filled with a nonzero byte before each read, so the zeros must come from the reader and
        // not from a buffer left untouched.
        std::memset(buf, 0x5A, sizeof buf);
        ASSERT_TRUE(chd.ReadRawSector(lba, buf));
        for (uint8_t b : buf) ASSERT_EQ(b, 0);
        std::memset(buf, 0x5A, sizeof buf);
        ASSERT_TRUE(chd.ReadSector(lba, buf));
        for (int i = 0; i < 2048; i++) ASSERT_EQ(buf[i], 0);
    }
    // The first and last audio sectors prove that LBAs behind the gap are moved back by 150 to
    // find the stored frames.
    ASSERT_TRUE(chd.ReadRawSector(kDataSectors + 150, buf));
    EXPECT_EQ(0, std::memcmp(buf, &d.audio[0], 2352));
    ASSERT_TRUE(chd.ReadRawSector(kDataSectors + 150 + kAudioSectors - 1, buf));
    EXPECT_EQ(0, std::memcmp(buf, &d.audio[(kAudioSectors - 1) * 2352], 2352));
}

TEST_F(ChdFixture, StoredPregapKeepsTheCueLayout) {
    // chdman marks a pregap held in the BIN (INDEX 00) with PGTYPE "V...":
    // its frames are inside the track, so the CHD keeps the cue's LBAs.
    const Disc& d = *g_disc;
    PS1::ISOReader chd, cue;
    ASSERT_TRUE(chd.Open(path("index0.cdlz.chd"))) << chd.GetOpenError();
    ASSERT_TRUE(cue.Open(path("index0.cue"))) << cue.GetOpenError();
    // Both readers are held to the same fixed numbers, not merely to each other.
    for (PS1::ISOReader* r : {&chd, &cue}) {
        EXPECT_EQ(r->TrackPregapLBA(2), kDataSectors);
        EXPECT_EQ(r->TrackStartLBA(2), kDataSectors + 150);
        EXPECT_EQ(r->GetSectorCount(), kDataSectors + 150 + kAudioSectors);
    }
    uint8_t a[2352], b[2352];
    // Starts two sectors before the data track ends, so the loop crosses from data to pregap and
    // from pregap to audio.
    for (uint32_t lba = kDataSectors - 2; lba < chd.GetSectorCount(); lba++) {
        ASSERT_TRUE(chd.ReadRawSector(lba, a)) << lba;
        ASSERT_TRUE(cue.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(0, std::memcmp(a, b, 2352)) << lba;
    }
    // The loop only shows that the two readers agree. This ties the start of the audio to the
    // bytes that went in.
    ASSERT_TRUE(chd.ReadRawSector(kDataSectors + 150, a));
    EXPECT_EQ(0, std::memcmp(a, &d.audio[0], 2352));
    EXPECT_EQ(BrevianV4::identify_disc(path("index0.cdlz.chd"), "", 0, false, false, nullptr).disc_fp,
              BrevianV4::identify_disc(path("index0.cue"), "", 0, false, false, nullptr).disc_fp);
}

TEST_F(ChdFixture, CookedTracksReadTheirUserData) {
    // MODE1/2048 and MODE2/2048 tracks keep only the 2048 data bytes per frame.
    const Disc& d = *g_disc;
    PS1::ISOReader iso;
    ASSERT_TRUE(iso.Open(path("disc.iso")));
    for (const char* name : {"mode1.chd", "form1.chd"}) {
        SCOPED_TRACE(name);
        PS1::ISOReader chd;
        ASSERT_TRUE(chd.Open(path(name))) << chd.GetOpenError();
        EXPECT_EQ(chd.GetVolumeID(), "CHD_TEST");
        EXPECT_EQ(names(chd.ListFiles("")), names(iso.ListFiles("")));
        uint8_t buf[2352];
        // A sample of 143 sectors, from 0 to 994. As 7 and 8 share no factor, the steps reach
        // every position within a hunk of eight frames.
        for (uint32_t lba = 0; lba < kDataSectors; lba += 7) {
            ASSERT_TRUE(chd.ReadSector(lba, buf));
            ASSERT_EQ(0, std::memcmp(buf, &d.iso[(size_t)lba * 2048], 2048)) << lba;
        }
    }
}

// Each damaged file may either be refused, with an error that names it, or open and then fail at
// least one read. Opening and reading everything is the one outcome not allowed.
TEST_F(ChdFixture, MalformedChdsFailCleanly) {
    const Disc& d = *g_disc;
    const Bytes good = read_file(d.dir / "disc.cdlz.chd");
    ASSERT_GT(good.size(), 124u);
    // Makes sure that this is a CHD before bytes at fixed header offsets are changed below.
    ASSERT_EQ(std::string((const char*)good.data(), 8), "MComprHD");
    TempDir dir;
    write_file(dir / "zero.chd", Bytes(65536, 0));
    write_file(dir / "tiny.chd", Bytes{'M', 'C'});
    write_file(dir / "truncated.chd", Bytes(good.begin(), good.begin() + good.size() / 2));
    write_file(dir / "header_only.chd", Bytes(good.begin(), good.begin() + 124));
    auto with_hunk = [&](uint32_t hunk) {
        Bytes b = good;
        // Most significant byte first: 4096 is stored as 00 00 10 00.
        for (int i = 0; i < 4; i++) b[56 + i] = (uint8_t)(hunk >> (24 - 8 * i));  // big-endian hunk size
        return b;
    };
    write_file(dir / "huge_hunk.chd", with_hunk(0x7FFFFFF0u));
    // A hunk of a CD image holds whole 2448-byte frames, and 4096 is not a multiple of that.
    write_file(dir / "odd_hunk.chd", with_hunk(4096));
    write_file(dir / "raw.img", pattern(65536, 3));
    // A sound CHD that holds no CD, so the reader cannot refuse it for damage and has to look at
    // what it contains.
    ASSERT_EQ(0, run_chdman({"createraw", "-f", "-hs", "4096", "-us", "512", "-i", (dir / "raw.img").string(), "-o",
                             (dir / "hd.chd").string()},
                            dir / "hd.log"));
    for (const char* name :
         {"zero.chd", "tiny.chd", "truncated.chd", "header_only.chd", "huge_hunk.chd", "odd_hunk.chd", "hd.chd"}) {
        PS1::ISOReader r;
        const bool opened = r.Open((dir / name).string());
        if (!opened) {
            EXPECT_NE(r.GetOpenError().find(name), std::string::npos) << r.GetOpenError();
            EXPECT_FALSE(r.IsOpen());
            continue;
        }
        // An image that opens with a damaged body must fail its reads, not crash.
        uint8_t buf[2352];
        bool all = true;
        // The read stands left of && so that it still runs after a failure; the other way round,
        // the loop would stop reading at the first bad sector. An image with no sectors leaves all
        // true and fails the check below.
        for (uint32_t lba = 0; lba < r.GetSectorCount(); lba++) all = r.ReadRawSector(lba, buf) && all;
        EXPECT_FALSE(all) << name << " opened and read every sector";
        const BrevianV4::DiscIdentity id = BrevianV4::identify_disc(dir / name, "", 0, false, true, nullptr);
        // A damaged image may still give some of these results, but not a CRC, a header and an
        // empty detail together.
        EXPECT_FALSE(id.crc_computed && id.has_header && id.detail.empty()) << name;
    }
    // One reader goes through several failed opens, so the error text must be that of the latest
    // attempt.
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open((dir / "hd.chd").string()));
    EXPECT_NE(r.GetOpenError().find("not a CD image"), std::string::npos) << r.GetOpenError();
    EXPECT_FALSE(r.Open((dir / "huge_hunk.chd").string()));
    EXPECT_FALSE(r.Open((dir / "zero.chd").string()));
    EXPECT_NE(r.GetOpenError().find("not a readable CHD"), std::string::npos) << r.GetOpenError();
}

TEST_F(ChdFixture, FailedHunkReadIsRetriedNotServedFromCache) {
    // An uncompressed CHD cut in the middle of a hunk near its end: that
    // hunk's read fails after filling part of the cache buffer. The next read
    // of the hunk cached before must decode it again, not hand out the buffer.
    const Disc& d = *g_disc;
    const Bytes good = read_file(d.dir / "disc.none.chd");
    TempDir dir;
    // Removes three whole hunks and 5,000 bytes of the one before them, which leaves that hunk
    // half present.
    write_file(dir / "cut.chd", Bytes(good.begin(), good.end() - 19584 * 3 - 5000));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "cut.chd").string())) << r.GetOpenError();
    uint8_t buf[2352];
    int failed = 0;
    // Four hunks of eight frames are affected, so the last 60 sectors begin in the intact part and
    // run on into the cut.
    for (uint32_t lba = r.GetSectorCount() - 60; lba < r.GetSectorCount(); lba++) {
        // Puts the hunk of sector 0 in the cache just before the read that may fail, and the same
        // sector is asked for again right after it.
        ASSERT_TRUE(r.ReadRawSector(0, buf));
        if (!r.ReadRawSector(lba, buf)) failed++;
        ASSERT_TRUE(r.ReadRawSector(0, buf));
        ASSERT_EQ(0, std::memcmp(buf, &d.data[0], 2352)) << "after reading " << lba;
    }
    // Without a failed read the loop would prove nothing, so at least one is required.
    EXPECT_GT(failed, 0);
}
