// Disc identity: TOC fingerprint, header, serial, region, CRC and the netplay
// disc requirements, over single images and cue sheets.
#include <gtest/gtest.h>

#include <cstring>

#include "disc_fixture.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/common/psx_hash.h"

using namespace fixture;
using BrevianV4::DiscIdentity;
using BrevianV4::identify_disc;
using BrevianV4::NetplayDiscExpect;

namespace {

DiscIdentity ident(const fs::path& p, const std::string& serial = "", const NetplayDiscExpect* np = nullptr) {
    return identify_disc(p, serial, 0, false, false, np);
}

IsoSpec game_spec(const std::string& boot) {
    IsoSpec s;
    s.volume_id = "MY GAME  ";
    s.files = {{"SYSTEM.CNF", system_cnf(boot), ""}, {"SLUS_123.45", pattern(3000, 9), ""}};
    s.min_sectors = 40;
    return s;
}

}  // namespace

TEST(DiscIdentity, FingerprintOfAThousandSectorIso) {
    TempDir dir;
    IsoSpec s;
    s.min_sectors = 1000;
    write_file(dir / "a.iso", build_iso(s));
    const DiscIdentity id = ident(dir / "a.iso");
    EXPECT_TRUE(id.toc_opened);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 1000u);
    EXPECT_EQ(id.disc_fp, "74b31807079c3bf12cf79450ad350f232758e795d811d48caed0e2a4b065ba8b");
    const char* text = "brevian-toc-v1\ntracks=1\nleadout=1000\nt=1,a=0,start=0,pregap=0\n";
    EXPECT_EQ(id.disc_fp, psx_sha256_hex_string(text, std::strlen(text)));
}

TEST(DiscIdentity, SerialRegionAndVolumeFromBootFile) {
    TempDir dir;
    const Bytes iso = build_iso(game_spec("cdrom:\\SLUS_123.45;1"));
    write_file(dir / "g.iso", iso);
    write_file(dir / "g.bin", raw_mode2(iso));
    for (const char* name : {"g.iso", "g.bin"}) {
        const DiscIdentity id = identify_disc(dir / name, "", 0, false, true, nullptr);
        EXPECT_TRUE(id.opened) << name;
        EXPECT_TRUE(id.has_header) << name;
        EXPECT_EQ(id.volume_id, "MY GAME") << name;  // trailing blanks go, inner ones stay
        EXPECT_EQ(id.detected_serial, "SLUS-12345") << name;
        EXPECT_EQ(id.region, "NTSC-U") << name;
        EXPECT_TRUE(id.crc_computed) << name;
        const Bytes whole = read_file(dir / name);
        EXPECT_EQ(id.crc, crc32_compute(whole.data(), whole.size())) << name;
        EXPECT_EQ(id.detail, "") << name;
        EXPECT_TRUE(id.netplay_ok) << name;
    }
}

TEST(DiscIdentity, ExpectedSerialAndCrc) {
    TempDir dir;
    write_file(dir / "g.iso", build_iso(game_spec("cdrom:\\SLUS_123.45;1")));
    const Bytes whole = read_file(dir / "g.iso");
    const uint32_t crc = crc32_compute(whole.data(), whole.size());
    struct Case {
        const char* expected;
        bool matches;
    } cases[] = {{"SLUS-12345", true}, {"slus-12345", true}, {"SLUS_123.45", true},
                 {"SLUS-12346", false}, {"SCES-00001", false}, {"", false}};
    for (const Case& c : cases) {
        const DiscIdentity id = identify_disc(dir / "g.iso", c.expected, crc, true, true, nullptr);
        EXPECT_EQ(id.expected_serial_given, c.expected[0] != 0) << c.expected;
        EXPECT_EQ(id.serial_matches, c.matches) << c.expected;
        EXPECT_TRUE(id.crc_matches);
    }
    // The boot name form is found in the image even when the detected serial differs.
    write_file(dir / "h.iso", build_iso(game_spec("cdrom:\\ABCD_123.45;1")));
    {
        IsoSpec s = game_spec("cdrom:\\SLPS_000.01;1");
        s.files.push_back({"README.TXT", Bytes{'S', 'C', 'E', 'S', '_', '9', '9', '9', '.', '9', '9'}, ""});
        write_file(dir / "i.iso", build_iso(s));
    }
    DiscIdentity i = identify_disc(dir / "i.iso", "SCES-99999", 1, true, true, nullptr);
    EXPECT_EQ(i.detected_serial, "SLPS-00001");
    EXPECT_EQ(i.region, "NTSC-J");
    EXPECT_TRUE(i.serial_matches);
    EXPECT_FALSE(i.crc_matches);
    DiscIdentity h = identify_disc(dir / "h.iso", "SLES-11111", 0, false, false, nullptr);
    EXPECT_EQ(h.detected_serial, "ABCD-12345");
    EXPECT_EQ(h.region, "") << "an unknown prefix has no region, even with an expected serial";
    EXPECT_FALSE(h.crc_computed);
}

TEST(DiscIdentity, HeaderLocationsDependOnFileSize) {
    TempDir dir;
    const Bytes iso = build_iso(game_spec("cdrom:\\SCES_000.01;1"));
    const Bytes raw = raw_mode2(iso);
    struct Case {
        const char* name;
        Bytes data;
        bool header;
    } cases[] = {
        {"full.iso", iso, true},
        {"full.bin", raw, true},
        {"34815.iso", Bytes(iso.begin(), iso.begin() + 34815), false},  // too short for either test
        {"34816.iso", Bytes(iso.begin(), iso.begin() + 34816), true},
        {"39703.bin", Bytes(raw.begin(), raw.begin() + 39703), false},  // only the 2048-byte test runs
        {"39704.bin", Bytes(raw.begin(), raw.begin() + 39704), true},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.data);
        const DiscIdentity id = ident(dir / c.name, "SLES-55555");
        EXPECT_TRUE(id.opened) << c.name;
        EXPECT_EQ(id.has_header, c.header) << c.name;
        if (!c.header) {
            EXPECT_EQ(id.detail, "No ISO9660 CD001 header was found at the standard PS1 disc locations.") << c.name;
            EXPECT_EQ(id.region, "PAL") << "region from the expected serial: " << c.name;
            EXPECT_EQ(id.volume_id, "") << c.name;
            EXPECT_EQ(id.detected_serial, "") << c.name;
        }
    }
}

TEST(DiscIdentity, ScanBootSerial) {
    struct Case {
        const char* text;
        const char* serial;
    } cases[] = {
        {"BOOT = cdrom:\\SLUS_123.45;1\r\n", "SLUS-12345"},
        {"BOOT=CDROM:SCES_000.01;1", "SCES-00001"},
        {"boot = cdrom:\\\\/EXE\\SLPM_861.23;1", "SLPM-86123"},  // separators skipped, last part kept
        {"cdrom:/PSX.EXE;1 then cdrom:\\SCUS_944.55", "SCUS-94455"},  // first that fits wins
        {"cdrom:\\SLUS123 45", ""},
        {"cdrom:\\SL1S_123.45", ""},
        {"cdrom:\\SLUS_12.345", "SLUS-12345"},
        {"no boot line", ""},
        {"cdrom:", ""},
        {"cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BrevianV4::scan_boot_serial((const uint8_t*)c.text, std::strlen(c.text)), c.serial) << c.text;
    EXPECT_EQ(BrevianV4::scan_boot_serial(nullptr, 0), "");
}

TEST(DiscIdentity, RegionFromSerial) {
    struct Case {
        const char* serial;
        const char* region;
    } cases[] = {
        {"SCUS-94455", "NTSC-U"}, {"slus", "NTSC-U"},   {"LSP9-00000", "NTSC-U"}, {"SCES-00001", "PAL"},
        {"SLES", "PAL"},          {"SCED-1", "PAL"},     {"SLED-1", "PAL"},        {"SCPS-10001", "NTSC-J"},
        {"SLPS", "NTSC-J"},       {"SLPM", "NTSC-J"},    {"SCPM", "NTSC-J"},       {"ESPM", "NTSC-J"},
        {"SLU", ""},              {"ABCD-12345", ""},    {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(BrevianV4::region_from_serial(c.serial), c.region) << c.serial;
}

TEST(DiscIdentity, CueDumpAndUpgradedBareBin) {
    TempDir dir;
    const Bytes data = raw_mode2(build_iso(game_spec("cdrom:\\SCES_012.34;1")));
    write_file(dir / "Game (Track 1).bin", data);
    write_file(dir / "Game (Track 2).bin", audio_sectors(100, 2));
    write_text(dir / "Game.cue",
               "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
               "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:50\n");
    const DiscIdentity cue = ident(dir / "Game.cue");
    const DiscIdentity bin = ident(dir / "Game (Track 1).bin");
    for (const DiscIdentity* id : {&cue, &bin}) {
        EXPECT_TRUE(id->from_cue);
        EXPECT_EQ(id->track_count, 2);
        EXPECT_EQ(id->leadout_lba, 40u + 100u);
        EXPECT_EQ(id->detected_serial, "SCES-01234");
        EXPECT_EQ(id->region, "PAL");
    }
    EXPECT_FALSE(cue.upgraded_to_cue);
    EXPECT_TRUE(bin.upgraded_to_cue);
    EXPECT_EQ(cue.disc_fp, bin.disc_fp);
    const std::string text = "brevian-toc-v1\ntracks=2\nleadout=140\nt=1,a=0,start=0,pregap=0\nt=2,a=1,start=90,pregap=40\n";
    EXPECT_EQ(cue.disc_fp, psx_sha256_hex_string(text.data(), text.size()));
}

TEST(DiscIdentity, UnopenableDiscs) {
    TempDir dir;
    write_text(dir / "gone.cue", "FILE \"gone.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    const DiscIdentity gone = ident(dir / "gone.cue");
    EXPECT_FALSE(gone.toc_opened);
    EXPECT_FALSE(gone.opened);
    EXPECT_EQ(gone.detail, "The cue sheet \"gone.cue\" references files that are not next to it: \"gone.bin\".");
    EXPECT_FALSE(gone.netplay_ok) << "an image whose TOC did not open is no netplay disc";
    EXPECT_EQ(gone.disc_fp, "");

    const DiscIdentity absent = ident(dir / "absent.iso");
    EXPECT_FALSE(absent.toc_opened);
    EXPECT_EQ(absent.detail, "Could not open the disc image or its CUE-referenced BIN file.");

    write_file(dir / "empty.iso", {});
    const DiscIdentity empty = ident(dir / "empty.iso");
    EXPECT_FALSE(empty.toc_opened);
    EXPECT_TRUE(empty.opened);
    EXPECT_FALSE(empty.has_header);
}

TEST(DiscIdentity, NetplayRequirements) {
    DiscIdentity base;
    base.toc_opened = true;
    base.from_cue = true;
    base.track_count = 2;
    base.leadout_lba = 140;
    base.disc_fp = "abc";
    struct Case {
        const char* what;
        DiscIdentity id;
        NetplayDiscExpect e;
        const char* detail;  // empty: accepted
    };
    auto with = [&](auto f) {
        DiscIdentity d = base;
        f(d);
        return d;
    };
    const Case cases[] = {
        {"any", base, {}, ""},
        {"all met", base, {true, 2, true, 140, "abc"}, ""},
        {"no toc", with([](DiscIdentity& d) { d.toc_opened = false; }), {}, "Disc TOC could not be opened for netplay."},
        {"bare bin", with([](DiscIdentity& d) { d.from_cue = false; }), {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"fallback", with([](DiscIdentity& d) { d.cue_fallback = true; }), {true, 0, false, 0, ""},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {"tracks", base, {false, 3, false, 0, ""},
         "Disc has 2 track(s); netplay requires 3 (use the supported multi-track .cue dump)."},
        {"leadout", base, {false, 0, true, 139, ""}, "Disc lead-out LBA 140 != required 139."},
        {"fp case", base, {false, 0, false, 0, "ABC"}, "Disc TOC fingerprint does not match this build's required dump."},
        {"first rule wins", with([](DiscIdentity& d) { d.from_cue = false; }), {true, 3, true, 1, "x"},
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
    };
    for (const Case& c : cases) {
        DiscIdentity d = c.id;
        d.netplay_ok = false;
        d.netplay_detail = "stale";
        BrevianV4::apply_netplay_disc_expect(d, c.e);
        EXPECT_EQ(d.netplay_ok, c.detail[0] == 0) << c.what;
        EXPECT_EQ(d.netplay_detail, c.detail) << c.what;
    }
    DiscIdentity big = base;
    big.track_count = 2000000000;
    NetplayDiscExpect e{false, 1999999999, false, 0, ""};
    BrevianV4::apply_netplay_disc_expect(big, e);
    EXPECT_LE(big.netplay_detail.size(), 159u);
}

TEST(DiscIdentity, NetplayAppliedByIdentify) {
    TempDir dir;
    write_file(dir / "g.iso", build_iso(game_spec("cdrom:\\SLUS_123.45;1")));
    NetplayDiscExpect cue_needed{true, 0, false, 0, ""};
    const DiscIdentity a = ident(dir / "g.iso", "", &cue_needed);
    EXPECT_FALSE(a.netplay_ok);
    NetplayDiscExpect leadout{false, 1, true, 40, ""};
    const DiscIdentity b = ident(dir / "g.iso", "", &leadout);
    EXPECT_TRUE(b.netplay_ok) << b.netplay_detail;
    // No header: the requirements still apply.
    IsoSpec s;
    s.with_descriptor = false;
    s.min_sectors = 50;
    write_file(dir / "n.iso", build_iso(s));
    NetplayDiscExpect tracks{false, 2, false, 0, ""};
    const DiscIdentity c = ident(dir / "n.iso", "", &tracks);
    EXPECT_FALSE(c.has_header);
    EXPECT_FALSE(c.netplay_ok);
}
