// Disc choice and the program-text guard: SYSTEM.CNF boot lines, EXE bodies
// from a local file or from a disc image made here, and the start-up disc
// roads.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "brevian/disc/disc_identity.h"
#include "disc_fixture.h"
#include "host.h"
#include "brevian/core/psx_dirty_ram.h"

namespace {

// Checks how the host finds a game's boot EXE, arms the text guard over its load range, picks the
// start-up disc and gives the launcher a verdict. The tests build a small EXE, pack it with a
// SYSTEM.CNF into an ISO in a temporary folder, and hand the path to the host functions. Results
// come back through return values, captured stdout or stderr, and host globals. Those globals
// outlive a test, so the fixture resets them before each one, and the tests set the expected
// serial and CRC in them before asking for a verdict.
fixture::Bytes exe_image(uint32_t body_bytes, uint32_t t_addr = 0x80010000) {
    // The header takes 2048 bytes and the body follows it, so a body of 0 still gives a full
    // header with nothing to load.
    fixture::Bytes v(2048 + body_bytes, 0);
    std::memcpy(v.data(), "PS-X EXE", 8);
    // The fields are little-endian, lowest byte first: 0x80010000 is stored as 00 00 01 80.
    for (int i = 0; i < 4; i++) {
        v[0x10 + i] = (uint8_t)(t_addr >> (8 * i));  // pc
        v[0x18 + i] = (uint8_t)(t_addr >> (8 * i));  // t_addr
        // The size field counts the body without the header: 4096 is stored as 00 10 00 00.
        v[0x1C + i] = (uint8_t)(body_bytes >> (8 * i));
    }
    for (uint32_t i = 0; i < body_bytes; i++) v[2048 + i] = (uint8_t)i;
    return v;
}

class HostDisc : public ::testing::Test {
protected:
    fixture::TempDir tmp;
    // Headless must be set after the reset, or the reset could undo it; it makes the disc prompt
    // print text instead of opening a picker.
    void SetUp() override {
        host_reset_globals_for_tests();
        g_headless = true;
    }
    // The image name is fixed, so a second call within one test returns the same path and replaces
    // the image that the first call wrote.
    fs::path disc(const std::string& cnf, const std::string& exe_name, const fixture::Bytes& exe) {
        fixture::IsoSpec spec;
        spec.files.push_back({"SYSTEM.CNF", fixture::Bytes(cnf.begin(), cnf.end()), ""});
        spec.files.push_back({exe_name, exe, ""});
        const fs::path p = tmp / "disc.iso";
        fixture::write_file(p, fixture::build_iso(spec));
        return p;
    }
};

TEST_F(HostDisc, SystemCnfBootName) {
    // 60 letters, one backslash and 4 more characters make 65, so the cut leaves ABCD of the last
    // component.
    const std::string long_dir(60, 'D');
    const std::pair<std::string, std::string> cases[] = {
        {"BOOT = cdrom:\\SLUS_000.01;1\r\nTCB = 4\r\n", "SLUS_000.01"},
        {"BOOT = cdrom:/SLUS_000.01;1\n", "SLUS_000.01"},
        {"BOOT=CDROM:\\\\SLUS_000.01;1", "SLUS_000.01"},
        {"BOOT = cdrom:\\GAME\\MAIN.EXE;1", "MAIN.EXE"},
        {"BOOT = cdrom:PSX.EXE\tTCB", "PSX.EXE"},
        {"no boot line", ""},
        // 70 characters after the prefix: cut at 65, so the last component
        // is what lies within them.
        {"BOOT = cdrom:\\" + long_dir + "\\ABCDEFGHIJ;1", "ABCD"},
    };
    for (const auto& [cnf, want] : cases) EXPECT_EQ(system_cnf_boot_name(cnf), want) << cnf;
}

TEST_F(HostDisc, TextGuardFromDisc) {
    const fs::path d = disc("BOOT = cdrom:\\SLUS_000.01;1\r\n", "SLUS_000.01", exe_image(4096));
    testing::internal::CaptureStdout();
    // No profile address: the EXE header's t_addr is used.
    EXPECT_TRUE(arm_text_image_guard("", 0, d.string()));
    // The end address is exclusive and leaves out the 2048-byte header: 0x80010000 + 4096 =
    // 0x80011000.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian: text image guard armed (0x80010000..0x80011000, disc SLUS_000.01)\n");
    EXPECT_TRUE(dirty_ram_text_image_registered());

    // The profile's EXE name is looked for first; the profile address wins.
    testing::internal::CaptureStdout();
    // The local path does not exist, so the guard falls back to the file of that name on the disc;
    // the given address replaces the header's 0x80010000.
    EXPECT_TRUE(arm_text_image_guard("/nowhere/SLUS_000.01", 0x80020000, d.string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian: text image guard armed (0x80020000..0x80021000, disc SLUS_000.01)\n");
}

TEST_F(HostDisc, HeaderOnlyExeIsNotATextImage) {
    // Both sources hold a bare header, so neither the local file nor the disc can arm the guard.
    const fs::path d = disc("BOOT = cdrom:\\SLUS_000.01;1\r\n", "SLUS_000.01", exe_image(0));
    fixture::write_file(tmp / "local.exe", exe_image(0));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(arm_text_image_guard((tmp / "local.exe").string(), 0, d.string()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian: WARNING: text image guard NOT armed (no local EXE, no disc boot EXE) — native text dispatch "
              "will be conservative\n");

    // Same local path, now with 16 bytes to load: the range ends at 0x80030000 + 0x10.
    fixture::write_file(tmp / "local.exe", exe_image(16, 0x80030000));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(arm_text_image_guard((tmp / "local.exe").string(), 0, ""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "brevian: text image guard armed (0x80030000..0x80030010, local EXE)\n");
}

TEST_F(HostDisc, StartupDiscRoads) {
    const fs::path d = disc("BOOT = cdrom:\\SLUS_000.01;1\r\n", "SLUS_000.01", exe_image(16));
    // A named disc that does not open: refused, no picker.
    testing::internal::CaptureStderr();
    // An empty path is how the resolver reports that there is no disc to run.
    EXPECT_EQ(resolve_disc_for_runtime((tmp / "missing.cue").c_str(), {}, "", nullptr), fs::path());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string remedy =
        "; choose a disc image (.cue with its tracks beside it, .bin, .img, .iso or .chd) with --disc or in the "
        "launcher\n";
    EXPECT_EQ(err, "brevian: " + (tmp / "missing.cue").string() + ": no such file" + remedy);

    // A cue sheet whose track file is missing: refused in one line naming it.
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the sheet before the resolver reads it.
        std::ofstream(tmp / "nobin.cue") << "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime((tmp / "nobin.cue").c_str(), {}, "", nullptr), fs::path());
    const std::string nobin = testing::internal::GetCapturedStderr();
    // rfind with position 0 can match just at the start, so this is a prefix test.
    EXPECT_EQ(nobin.rfind("brevian: " + (tmp / "nobin.cue").string() + ": ", 0), 0u) << nobin;
    EXPECT_NE(nobin.find("\"gone.bin\""), std::string::npos) << nobin;
    EXPECT_EQ(std::count(nobin.begin(), nobin.end(), '\n'), 1) << nobin;

    // An image that opens: accepted; with a wrong expected ID, accepted with a warning.
    EXPECT_EQ(resolve_disc_for_runtime(d.c_str(), {}, "", nullptr), d);
    testing::internal::CaptureStderr();
    // The disc's serial comes from its boot file, SLUS_000.01 read as SLUS-00001, and so differs
    // from the expected one.
    EXPECT_EQ(resolve_disc_for_runtime(d.c_str(), {}, "SCES-99999", nullptr), d);
    const std::string warn = testing::internal::GetCapturedStderr();
    EXPECT_EQ(warn.rfind("brevian: " + d.string() + ": ", 0), 0u) << warn;
    EXPECT_NE(warn.find("SCES-99999"), std::string::npos) << warn;
    EXPECT_NE(warn.find("; this may be the wrong game or a corrupt image; the runtime tries to run it anyway\n"),
              std::string::npos)
        << warn;

    // Nothing usable, headless: the two prompt lines, then nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_disc_for_runtime(nullptr, tmp / "gone.cue", "SLUS-00001", nullptr), fs::path());
    const std::string prompt = testing::internal::GetCapturedStderr();
    EXPECT_NE(prompt.find("brevian: headless — cannot prompt for 'Brevian — Step 2 of 2: select Brevian disc image "
                          "(.cue / .bin / .img / .iso / .car / .chd)'.\n  Supply it on the command line:  --disc "
                          "<path>   (or set it in game.toml).\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("select your Brevian (SLUS-00001) disc image"), std::string::npos);
}

TEST_F(HostDisc, LauncherCheck) {
    const fs::path d = disc("BOOT = cdrom:\\SLUS_000.01;1\r\n", "SLUS_000.01", exe_image(16));
    RecompLauncherCDiscVerify v;
    EXPECT_EQ(ae_disc_verify("", &v), 0);
    // A null result pointer is refused with 0 even though the disc is good.
    EXPECT_EQ(ae_disc_verify(d.c_str(), nullptr), 0);
    struct Case {
        std::string expected;
        fs::path path;
        int verdict;
        const char* serial;
    };
    const Case cases[] = {
        {"SLUS-00001", d, 1, "SLUS-00001"},
        {"SCES-99999", d, 3, "SLUS-00001"},
        {"SCES-99999", tmp / "missing.iso", 3, "SCES-99999"},  // the expected one when none was read
    };
    for (const Case& c : cases) {
        g_lnch_expected_serial = c.expected;
        // The return value says that a result was filled in, not that the disc matched: a missing
        // image also returns 1, with verdict 3.
        EXPECT_EQ(ae_disc_verify(c.path.c_str(), &v), 1);
        EXPECT_EQ(v.verdict, c.verdict) << c.expected << " " << c.path;
        EXPECT_STREQ(v.serial, c.serial);
        EXPECT_EQ(v.netplay_ok, 1);
    }
    // A configured CRC that differs: verified with warnings.
    g_lnch_expected_serial = "SLUS-00001";
    // The CRC counts while this flag is set; it is cleared again below so that the later cases can
    // reach verdict 1.
    g_lnch_has_crc = true;
    g_lnch_expected_crc = 0x12345678;
    ae_disc_verify(d.c_str(), &v);
    EXPECT_EQ(v.verdict, 2);
    g_lnch_has_crc = false;
    // A disc whose boot file carries no serial: shown under the id derived
    // from its SHA-1, and matched by it.
    const fs::path hb = disc("BOOT = cdrom:\\HOMEBREW.EXE;1\r\n", "HOMEBREW.EXE", exe_image(16));
    std::string why;
    const std::string id = BrevianV4::derived_title_id(BrevianV4::disc_image_sha1(hb, why));
    // The id is "SHA1-" plus 8 characters, 5 + 8 = 13; the assert stops the test here if hashing
    // failed, with the reason in why.
    ASSERT_EQ(id.size(), 13u) << why;
    for (const std::string& expected : {std::string(), id}) {
        g_lnch_expected_serial = expected;
        EXPECT_EQ(ae_disc_verify(hb.c_str(), &v), 1);
        EXPECT_STREQ(v.serial, id.c_str());
        EXPECT_EQ(v.verdict, 1) << expected;
    }
    // Same 13-character form but other digits, so the mismatch comes from the value and not from
    // the shape.
    g_lnch_expected_serial = "SHA1-00000000";
    ae_disc_verify(hb.c_str(), &v);
    EXPECT_EQ(v.verdict, 3) << "another disc's derived id";
}

}  // namespace
