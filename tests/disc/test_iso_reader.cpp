// The disc reader over single images and cue sheets with BIN files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "disc_fixture.h"
#include "brevian/disc/iso_reader.h"

using namespace fixture;

namespace {

// Later tests depend on the details: files[1] is the 5000-byte executable, files[3] is MOVIE.STR,
// and an empty third field puts a file in the root, which therefore lists DATA and three files.
// The 64 sectors fix where the second BIN file of the cue test starts.
IsoSpec sample_spec() {
    IsoSpec s;
    s.volume_id = "SAMPLE DISC";
    s.files = {
        {"SYSTEM.CNF", system_cnf("cdrom:\\SLUS_123.45;1"), ""},
        {"SLUS_123.45", pattern(5000, 1), ""},
        {"EMPTY.DAT", {}, ""},
        {"MOVIE.STR", pattern(4096, 2), "DATA"},
        {"level.bin", pattern(100, 3), "DATA"},
    };
    s.min_sectors = 64;
    return s;
}

// The user data of a 2048-byte image's sector.
Bytes user_sector(const Bytes& iso, uint32_t lba) {
    return Bytes(iso.begin() + (size_t)lba * 2048, iso.begin() + (size_t)(lba + 1) * 2048);
}

}  // namespace

// A 2048-byte image holds user data alone, with no sync, header or parity bytes, so a raw read has
// nothing to return and must fail while a plain read of the same sector works.
TEST(IsoReaderSingle, CookedImageReadsUserDataButNoRawSectors) {
    TempDir dir;
    const Bytes iso = build_iso(sample_spec());
    write_file(dir / "disc.iso", iso);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.iso").string())) << r.GetOpenError();
    EXPECT_EQ(r.GetSectorCount(), iso.size() / 2048);
    EXPECT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.GetBinPath(), (dir / "disc.iso").string());
    // Inner blanks of the volume name go too.
    EXPECT_EQ(r.GetVolumeID(), "SAMPLEDISC");
    // ISO 9660 starts its volume descriptors at sector 16, and the fixture puts the root directory
    // at 18. Later tests patch directory records at 18 * 2048 and rely on this place.
    EXPECT_EQ(r.GetRootDirectory().lba, 18u);
    EXPECT_EQ(r.GetRootDirectory().size, 2048u);

    uint8_t buf[2352];
    std::memset(buf, 0xAB, sizeof buf);
    EXPECT_FALSE(r.ReadRawSector(20, buf));
    for (uint8_t b : buf) ASSERT_EQ(b, 0xAB) << "a failed raw read must leave the buffer alone";
    ASSERT_TRUE(r.ReadSector(20, buf));
    EXPECT_EQ(Bytes(buf, buf + 2048), user_sector(iso, 20));
    EXPECT_FALSE(r.ReadSector(r.GetSectorCount(), buf));
    EXPECT_FALSE(r.ReadSector(5, nullptr));
}

// User data starts at byte 16 of a Mode 1 sector and at byte 24 of a Mode 2 Form 1 sector. The
// reader uses 24 for both, so a Mode 1 read begins 8 bytes into the user data. Raw reads do not
// depend on this and return all 2352 bytes.
TEST(IsoReaderSingle, RawImageReadsUserDataAtOffset24WhateverTheMode) {
    TempDir dir;
    const Bytes iso = build_iso(sample_spec());
    for (int mode : {1, 2}) {
        const Bytes raw = mode == 2 ? raw_mode2(iso) : raw_mode1(iso);
        write_file(dir / "disc.bin", raw);
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open((dir / "disc.bin").string())) << r.GetOpenError();
        EXPECT_EQ(r.GetSectorCount(), iso.size() / 2048);
        uint8_t buf[2352];
        ASSERT_TRUE(r.ReadRawSector(21, buf));
        EXPECT_EQ(0, std::memcmp(buf, &raw[21 * 2352], 2352));
        ASSERT_TRUE(r.ReadSector(21, buf));
        EXPECT_EQ(0, std::memcmp(buf, &raw[21 * 2352 + 24], 2048)) << "mode " << mode;
        if (mode == 2) {
            EXPECT_EQ(r.GetVolumeID(), "SAMPLEDISC");
        } else {
            // A Mode 1 image is still read at 24, so its descriptor is not found.
            EXPECT_EQ(r.GetVolumeID(), "");
        }
    }
}

// The file size alone picks the sector size: a whole multiple of 2352 means raw, otherwise
// 2048-byte sectors are assumed and the remainder is dropped. 301056 is both 128 * 2352 and 147 *
// 2048 and counts as 128 sectors; 6244 is 3 * 2048 + 100 and counts as 3.
TEST(IsoReaderSingle, SectorGeometryComesFromTheFileSize) {
    struct Case {
        size_t size;
        uint32_t sectors;
        bool raw;
    } cases[] = {
        {301056, 128, true},     // a multiple of both 2352 and 2048 is raw
        {2048 * 3 + 100, 3, false},  // the trailing partial sector has no LBA
        {2352 * 5, 5, true},
        {2048 * 7, 7, false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        write_file(dir / "x.img", pattern(c.size, (uint32_t)c.size));
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open((dir / "x.img").string())) << c.size;
        EXPECT_EQ(r.GetSectorCount(), c.sectors) << c.size;
        uint8_t buf[2352];
        if (c.sectors) {
            // A raw read of the last sector shows which geometry was chosen: it succeeds with
            // 2352-byte sectors and fails with 2048-byte ones.
            EXPECT_EQ(r.ReadRawSector(c.sectors - 1, buf), c.raw) << c.size;
        }
        EXPECT_FALSE(r.ReadSector(c.sectors, buf)) << c.size;
    }
    // No whole sector: nothing to open.
    write_file(dir / "x.img", pattern(1000, 1));
    PS1::ISOReader r;
    EXPECT_FALSE(r.Open((dir / "x.img").string()));
    EXPECT_EQ(r.GetOpenError(), (dir / "x.img").string() + ": holds no whole sector (1000 bytes; a sector is 2048 or 2352)");
}

// A missing volume descriptor does not make Open fail. The volume name is empty, the root
// directory stays at LBA 0, and listing the root yields nothing.
TEST(IsoReaderSingle, ImageWithoutDescriptorOpensWithoutFileSystem) {
    TempDir dir;
    IsoSpec s = sample_spec();
    s.with_descriptor = false;
    write_file(dir / "nodesc.iso", build_iso(s));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "nodesc.iso").string()));
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory().lba, 0u);
    EXPECT_TRUE(r.ListFiles("").empty());
}

TEST(IsoReaderFiles, ListFindAndReadFiles) {
    TempDir dir;
    const IsoSpec spec = sample_spec();
    write_file(dir / "disc.bin", raw_mode2(build_iso(spec)));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "disc.bin").string()));

    std::vector<PS1::ISOFileEntry> root = r.ListFiles("");
    ASSERT_EQ(root.size(), 4u);  // "." and ".." are skipped; disc order kept
    EXPECT_EQ(root[0].name, "DATA");
    EXPECT_TRUE(root[0].is_directory);
    EXPECT_EQ(root[1].name, "SYSTEM.CNF");
    EXPECT_EQ(root[2].name, "SLUS_123.45");  // the ";1" goes, the inner dot stays
    EXPECT_EQ(root[2].size, 5000u);
    EXPECT_EQ(root[3].name, "EMPTY.DAT");

    std::vector<PS1::ISOFileEntry> sub = r.ListFiles("data");
    ASSERT_EQ(sub.size(), 2u);
    EXPECT_EQ(sub[1].name, "level.bin");  // case as stored
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()) << "only directories are listed";
    EXPECT_TRUE(r.ListFiles("NOPE").empty());

    // One lookup a row; name is compared when found is true. Matching ignores case, and both kinds
    // of slash separate folders. A leading slash is accepted before a root name but not before a
    // longer path, so "/SYSTEM.CNF" is found and "/DATA/MOVIE.STR" is not. A file cannot serve as
    // a folder, and the empty path, which ListFiles takes as the root, finds no entry.
    struct Find {
        const char* path;
        bool found;
        const char* name;
    } finds[] = {
        {"SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"system.cnf", true, "SYSTEM.CNF"},
        {"/SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"\\SYSTEM.CNF", true, "SYSTEM.CNF"},
        {"DATA/MOVIE.STR", true, "MOVIE.STR"},
        {"DATA\\LEVEL.BIN", true, "level.bin"},
        {"DATA", true, "DATA"},
        {"/DATA/MOVIE.STR", false, ""},
        {"DATA/MOVIE.STR/X", false, ""},
        {"MISSING.TXT", false, ""},
        {"", false, ""},
    };
    for (const Find& f : finds) {
        PS1::ISOFileEntry e;
        EXPECT_EQ(r.FindFile(f.path, e), f.found) << f.path;
        if (f.found) {
            EXPECT_EQ(e.name, f.name) << f.path;
        }
    }

    const Bytes& exe = spec.files[1].data;
    // The buffer is larger than the file and filled with 0xEE, so byte 5000 shows whether the read
    // stopped at the file size. 5000 is 2 * 2048 + 904, so the third sector must be cut, not
    // copied whole.
    Bytes buf(8000, 0xEE);
    EXPECT_EQ(r.ReadFile("SLUS_123.45", buf.data(), buf.size()), 5000u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 5000), exe);
    EXPECT_EQ(buf[5000], 0xEE);
    EXPECT_EQ(r.ReadFile("SLUS_123.45", buf.data(), 0), 0u);
    std::fill(buf.begin(), buf.end(), 0xEE);
    // 2049 bytes is one full sector plus one byte, which puts the caller's limit in the middle of
    // the file's second sector.
    EXPECT_EQ(r.ReadFile("SLUS_123.45", buf.data(), 2049), 2049u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 2049), Bytes(exe.begin(), exe.begin() + 2049));
    EXPECT_EQ(buf[2049], 0xEE);
    EXPECT_EQ(r.ReadFile("DATA/MOVIE.STR", buf.data(), buf.size()), 4096u);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 4096), spec.files[3].data);
    // A missing file and a null buffer give 0, the same result as a request for 0 bytes, so the
    // count alone does not tell these cases apart.
    EXPECT_EQ(r.ReadFile("MISSING", buf.data(), buf.size()), 0u);
    EXPECT_EQ(r.ReadFile("SYSTEM.CNF", nullptr, 10), 0u);
    EXPECT_EQ(r.GetFileSize("EMPTY.DAT"), 0u);
    EXPECT_EQ(r.GetFileSize("data/level.bin"), 100u);
}

TEST(IsoReaderFiles, DirectoryWalkFollowsSectorPaddingAndStopsSafely) {
    // A directory of two sectors: many records push later ones into the
    // second sector; a truncated last record must not be read past the end.
    TempDir dir;
    IsoSpec s;
    // A stored name such as FILE_NUMBER_100.DAT;1 has 21 characters, so its record takes 33 + 21 =
    // 54 bytes. After the 34-byte records of "." and "..", 36 of them fit in the first sector (68
    // + 36 * 54 = 2012). A record may not cross a sector boundary, so the other 34 go to the next.
    for (int i = 0; i < 70; i++) s.files.push_back({"FILE_NUMBER_" + std::to_string(100 + i) + ".DAT", pattern(10, i), ""});
    Bytes iso = build_iso(s);
    write_file(dir / "many.iso", iso);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "many.iso").string()));
    ASSERT_GT(r.GetRootDirectory().size, 2048u);
    EXPECT_EQ(r.ListFiles("").size(), 70u);


    // One full sector of records whose last length byte runs past the end of
    // the extent: the walk stops there and keeps what it found.
    IsoSpec one;
    for (int i = 0; i < 36; i++) one.files.push_back({"FILE_NUMBER_" + std::to_string(100 + i) + ".DAT", {}, ""});
    Bytes iso1 = build_iso(one);
    write_file(dir / "one.iso", iso1);
    ASSERT_TRUE(r.Open((dir / "one.iso").string()));
    ASSERT_EQ(r.GetRootDirectory().size, 2048u);
    ASSERT_EQ(r.ListFiles("").size(), 36u);
    // Offset of the 36th file record's length byte: sector 18, then "." and ".." at 34 bytes each,
    // then 35 records of 54. That is 1958 within the sector, so a length of 120 would end at 2078,
    // past 2048.
    const size_t last = 18 * 2048 + 34 + 34 + 35 * 54;
    ASSERT_EQ(iso1[last], 54);
    iso1[last] = 120;
    write_file(dir / "bad.iso", iso1);
    ASSERT_TRUE(r.Open((dir / "bad.iso").string()));
    EXPECT_EQ(r.ListFiles("").size(), 35u);

    // A root that claims three sectors, the second empty: the walk ends at
    // the empty sector and never reaches the record placed in the third.
    IsoSpec three = one;
    three.root_size_override = 3 * 2048;
    Bytes iso3 = build_iso(three);
    ASSERT_EQ(iso3[19 * 2048], 0);
    // Copies the first file's record, which follows the 68 bytes of "." and "..", to the start of
    // sector 20. A walk that skipped over the empty sector would count 37 entries.
    std::memcpy(&iso3[20 * 2048], &iso3[18 * 2048 + 68], 54);
    write_file(dir / "three.iso", iso3);
    ASSERT_TRUE(r.Open((dir / "three.iso").string()));
    EXPECT_EQ(r.ListFiles("").size(), 36u);
}

// The BIN files are laid end to end in cue order and share one run of LBAs: 0 to 63, 64 to 363 and
// 364 to 563.
TEST(IsoReaderCue, SegmentsAndTracksFromTheCue) {
    TempDir dir;
    const Bytes data = raw_mode2(build_iso(sample_spec()));  // 64 sectors
    const Bytes audio2 = audio_sectors(300, 2);
    const Bytes audio3 = audio_sectors(200, 3);
    write_file(dir / "Game (Track 1).bin", data);
    write_file(dir / "Game (Track 2).bin", audio2);
    write_file(dir / "game (track 3).BIN", audio3);  // differs in case from the cue
    write_text(dir / "Game.cue",
               "REM a comment\r\n"
               "FILE \"Game (Track 1).bin\" BINARY\r\n"
               "  TRACK 01 MODE2/2352\r\n"
               "    INDEX 01 00:00:00\r\n"
               "FILE \"Game (Track 2).bin\" BINARY\r\n"
               "  TRACK 02 AUDIO\r\n"
               "    INDEX 00 00:00:00\r\n"
               "    INDEX 01 00:02:00\r\n"
               "FILE \"Game (Track 3).bin\" BINARY\r\n"
               "  TRACK 03 AUDIO\r\n"
               "    PREGAP 00:02:00\r\n"
               "    INDEX 01 00:00:00\r\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "Game.cue").string())) << r.GetOpenError();
    EXPECT_EQ(r.GetBinPath(), (dir / "Game (Track 1).bin").string());
    EXPECT_EQ(r.GetSectorCount(), 64u + 300u + 200u);  // PREGAP adds no sectors
    ASSERT_EQ(r.TrackCount(), 3);
    // Track 2's file begins at 64 with INDEX 00, and INDEX 01 at 00:02:00 is 2 * 75 = 150 frames
    // later, so the track starts at 214. Track 3's PREGAP is not stored in its file, so start and
    // pregap are both 364. Tracks 4 and 0 do not exist and report data at LBA 0.
    struct Row {
        int n;
        bool audio;
        uint32_t start, pregap;
    } rows[] = {{1, false, 0, 0}, {2, true, 64 + 150, 64}, {3, true, 364, 364}, {4, false, 0, 0}, {0, false, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(r.TrackIsAudio(row.n), row.audio) << row.n;
        EXPECT_EQ(r.TrackStartLBA(row.n), row.start) << row.n;
        EXPECT_EQ(r.TrackPregapLBA(row.n), row.pregap) << row.n;
    }
    EXPECT_EQ(r.GetVolumeID(), "SAMPLEDISC");
    uint8_t buf[2352];
    ASSERT_TRUE(r.ReadRawSector(64 + 299, buf));
    EXPECT_EQ(0, std::memcmp(buf, &audio2[299 * 2352], 2352));
    ASSERT_TRUE(r.ReadRawSector(364, buf));
    EXPECT_EQ(0, std::memcmp(buf, &audio3[0], 2352));
    ASSERT_TRUE(r.ReadRawSector(563, buf));
    EXPECT_EQ(0, std::memcmp(buf, &audio3[199 * 2352], 2352));
    EXPECT_FALSE(r.ReadRawSector(564, buf));
    // A second Open replaces the first image.
    write_file(dir / "small.iso", build_iso(IsoSpec{}));
    ASSERT_TRUE(r.Open((dir / "small.iso").string()));
    EXPECT_EQ(r.TrackCount(), 1);
}

// A track without INDEX 01 still counts and starts at the beginning of its file. The sheet also
// covers an unquoted file name, a lower-case "binary" and bare line feeds.
TEST(IsoReaderCue, CueWithoutIndex01GetsOneDataTrack) {
    TempDir dir;
    write_file(dir / "a.bin", raw_mode2(build_iso(IsoSpec{})));
    write_text(dir / "a.cue", "FILE a.bin binary\nTRACK 01 MODE2/2352\n");
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "a.cue").string())) << r.GetOpenError();
    ASSERT_EQ(r.TrackCount(), 1);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
}

TEST(IsoReaderErrors, BadInputsFailOpenWithAMessageNamingTheFile) {
    TempDir dir;
    write_file(dir / "ok.bin", raw_mode2(build_iso(IsoSpec{})));
    write_file(dir / "empty.iso", {});
    fs::create_directory(dir / "folder.iso");
    fs::create_directory(dir / "sub");
    write_file(dir / "sub" / "inner.bin", raw_mode2(build_iso(IsoSpec{})));
    write_text(dir / "missing.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_text(dir / "nofile.cue", "REM nothing here\n");
    write_text(dir / "wave.cue", "FILE \"ok.bin\" WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    write_text(dir / "escape.cue", "FILE \"../ok.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    // This path points at a file that exists, so the refusal rests on the form of the path and not
    // on a missing file.
    write_text(dir / "absolute.cue",
               "FILE \"" + (dir / "ok.bin").string() + "\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_text(dir / "network.cue", "FILE \"\\\\server\\share\\ok.bin\" BINARY\n TRACK 01 MODE2/2352\n");
    write_text(dir / "drive.cue", "FILE \"C:\\games\\ok.bin\" BINARY\n TRACK 01 MODE2/2352\n");
    write_text(dir / "subdir.cue", "FILE \"sub\\inner.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    write_text(dir / "farindex.cue", "FILE ok.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 99999:00:00\n");
    {
        std::string many;
        many += "FILE ok.bin BINARY\n";
        for (int t = 1; t <= 100; t++) {
            char at[16];
            // Turns t into minutes, seconds and frames at 75 frames a second: t = 74 gives
            // 00:00:74 and t = 100 gives 00:01:25. The starts rise by one sector a track, so no
            // two tracks share one.
            std::snprintf(at, sizeof at, "00:%02d:%02d", t / 75, t % 75);
            many += " TRACK " + std::to_string(t) + " MODE2/2352\n  INDEX 01 " + at + "\n";
        }
        write_text(dir / "toomany.cue", many);
    }
    // A sparse image one sector longer than a CD can be.
    {
        write_file(dir / "huge.bin", {});
        ASSERT_EQ(0, truncate((dir / "huge.bin").c_str(), (off_t)(PS1::kMaxDiscSectors + 1) * 2352));
    }
    IsoSpec bigroot;
    // An impossible root size makes Open itself fail; an impossible subdirectory size, tested
    // further down, does not.
    bigroot.root_size_override = 0xFFFFFFFFu;
    write_file(dir / "bigroot.iso", build_iso(bigroot));

    struct Case {
        const char* file;
        bool opens;
        const char* says;
    } cases[] = {
        {"ok.bin", true, ""},
        {"subdir.cue", true, ""},
        {"absent.iso", false, "no such file"},
        {"empty.iso", false, "empty"},
        {"folder.iso", false, "folder"},
        {"missing.cue", false, "gone.bin"},
        {"nofile.cue", false, "names no FILE"},
        {"wave.cue", false, "not BINARY"},
        {"escape.cue", false, "outside"},
        {"absolute.cue", false, "outside"},
        {"network.cue", false, "outside"},
        {"drive.cue", false, "outside"},
        {"farindex.cue", false, "INDEX"},
        {"toomany.cue", false, "at most 99"},
        {"huge.bin", false, "100 minutes"},
        {"bigroot.iso", false, "root directory"},
    };
    for (const Case& c : cases) {
        PS1::ISOReader r;
        const std::string path = (dir / c.file).string();
        EXPECT_EQ(r.Open(path), c.opens) << c.file << ": " << r.GetOpenError();
        EXPECT_EQ(r.IsOpen(), c.opens) << c.file;
        if (!c.opens) {
            // The message has to name the file given to Open even when the trouble lies in a BIN
            // file: for missing.cue it contains both missing.cue and gone.bin.
            EXPECT_NE(r.GetOpenError().find(c.file), std::string::npos) << r.GetOpenError();
            EXPECT_NE(r.GetOpenError().find(c.says), std::string::npos) << r.GetOpenError();
            EXPECT_EQ(r.TrackCount(), 0) << c.file;
            EXPECT_EQ(r.GetSectorCount(), 0u) << c.file;
            uint8_t buf[2352];
            EXPECT_FALSE(r.ReadSector(0, buf)) << c.file;
        } else {
            EXPECT_EQ(r.GetOpenError(), "");
        }
    }
}

// A failed Open does not fall back to the image opened before it. Volume name, path and root
// directory return to their closed state, and listing and lookup find nothing.
TEST(IsoReaderErrors, FailedOpenClosesThePreviousImage) {
    TempDir dir;
    write_file(dir / "ok.iso", build_iso(IsoSpec{}));
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "ok.iso").string()));
    EXPECT_FALSE(r.Open((dir / "missing.iso").string()));
    EXPECT_FALSE(r.IsOpen());
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetBinPath(), "");
    EXPECT_EQ(r.GetRootDirectory().lba, 0u);
    EXPECT_TRUE(r.ListFiles("").empty());
    PS1::ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF", e));
}

// A bad subdirectory size affects that folder alone: the image opens and the root still lists SUB,
// but SUB itself lists as empty.
TEST(IsoReaderErrors, OversizedSubdirectoryListsNothing) {
    TempDir dir;
    IsoSpec s;
    s.files = {{"A.DAT", pattern(10, 1), "SUB"}};
    Bytes iso = build_iso(s);
    // The root's record of SUB (the third record) claims 64 MiB.
    size_t off = 18 * 2048;
    // A record's first byte is its length, so adding it twice steps over "." and ".." to SUB. The
    // assertion below checks this through the name, which starts at offset 33.
    off += iso[off];
    off += iso[off];
    ASSERT_EQ(std::string((const char*)&iso[off + 33], 3), "SUB");
    const uint32_t big = 64u << 20;
    // The data length sits at offset 10, least significant byte first, with a big-endian copy at
    // 14. Just the first is changed: 64 << 20 is 0x04000000, stored as 00 00 00 04.
    for (int i = 0; i < 4; i++) iso[off + 10 + i] = (uint8_t)(big >> (8 * i));
    write_file(dir / "sub.iso", iso);
    PS1::ISOReader r;
    ASSERT_TRUE(r.Open((dir / "sub.iso").string()));
    EXPECT_EQ(r.ListFiles("").size(), 1u);
    EXPECT_TRUE(r.ListFiles("SUB").empty());
}
