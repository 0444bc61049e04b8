// BIOS choice: name lookup, the sidecar, the size-and-CRC proof against a
// registry the test supplies, and the start-up roads (shipped image, retail
// image with picker, no BIOS code at all).
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include "user_dirs_guard.h"
#include <string>
#include <vector>

#include "host.h"
#include "brevian/common/psx_hash.h"

namespace {

// Builds a 512 KB image without a real BIOS dump: byte i is i * 7 + seed, cut to 8 bits. Seed 1
// starts 1, 8, 15 and seed 2 starts 2, 9, 16, so images of different seeds share a size and differ
// only in content.
std::vector<uint8_t> image_bytes(uint8_t seed) {
    std::vector<uint8_t> v(524288);
    for (size_t i = 0; i < v.size(); i++) v[i] = (uint8_t)(i * 7 + seed);
    return v;
}

// The parent folder is made first because an ofstream does not create folders. The stream is a
// temporary, so the file is closed before the call returns, and an existing file is replaced
// whole.
void write_bytes(const fs::path& p, const std::vector<uint8_t>& v) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write((const char*)v.data(), (std::streamsize)v.size());
}

std::vector<std::string> g_boxes;
// Takes the place of the message box and keeps only kind and title: a nonzero warning titled "BIOS
// Mismatch" is stored as "warning:BIOS Mismatch". The body text is dropped.
void record_box(int warning, const char* title, const char*) {
    g_boxes.push_back(std::string(warning ? "warning:" : "info:") + title);
}

std::vector<std::string> g_picks;  // answers of the injected picker, in order
// Index of the next answer in g_picks. It advances only when an answer is handed out.
int g_pick_calls;
// Once the answers run out it returns false and leaves out untouched, so a caller that keeps
// asking gets no further file.
bool scripted_picker(const char*, const PickerFilters& filters, std::string& out) {
    EXPECT_EQ(filters.size(), 2u);
    if ((size_t)g_pick_calls >= g_picks.size()) return false;
    out = g_picks[(size_t)g_pick_calls++];
    return true;
}

// gtest builds a new fixture object for each test, so a test may alter its image data or backends
// freely. The hooks, the registry and bios.cfg outlive that object, which is why SetUp and
// TearDown put them in a known state.
class HostBios : public ::testing::Test {
protected:
    fs::path dir;
    PsxBiosImageInfo retail_img{}, bundled_img{};
    PsxBiosBackend retail{}, bundled{};
    // Two slots, the most use_registry may be given. As a member, the array stays valid for the
    // whole test after its address goes to the registry.
    const PsxBiosBackend* entries[2] = {};
    std::vector<uint8_t> retail_data = image_bytes(1), bundled_data = image_bytes(2);
    fs::path cfg_path;  // bios.cfg beside the test program

    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "brevian-bios-XXXXXX").string();
        // mkdtemp overwrites the six X's in place, so it needs the string's own writable buffer.
        ASSERT_TRUE(mkdtemp(tmpl.data()));
        // Symbolic links in the temporary path are resolved here, so the expected paths and
        // messages are built from the real location.
        dir = fs::canonical(tmpl);
        host_reset_globals_for_tests();
        g_headless = true;
        g_boxes.clear();
        g_picks.clear();
        g_pick_calls = 0;
        host_set_message_box(record_box);
        host_set_picker(scripted_picker);
        retail_img.image_size = 524288;
        // The accepted CRC is computed from the generated bytes, so "retail" in these tests means
        // exactly image_bytes(1).
        retail_img.image_crc32 = crc32_compute(retail_data.data(), retail_data.size());
        retail_img.image_id = "SCPH1001";
        retail.image = &retail_img;
        bundled_img.image_size = 524288;
        bundled_img.image_crc32 = crc32_compute(bundled_data.data(), bundled_data.size());
        bundled_img.image_id = "OPENBIOS";
        bundled_img.image_bundled = 1;
        bundled.image = &bundled_img;
        cfg_path = sidecar_cfg_path(nullptr, "bios.cfg");
        // bios.cfg lies outside the test's own folder, so a leftover from an earlier run could
        // supply a BIOS path nobody chose. Removing a file that does not exist is no error.
        fs::remove(cfg_path);
        fs::create_directories(cfg_path.parent_path());
    }
    void TearDown() override {
        // Done while entries and both backends still exist; they are destroyed with the fixture
        // after TearDown.
        host_bios_registry_restore();
        host_set_message_box(nullptr);
        host_set_picker(nullptr);
        g_known_retail_bios_crc = 0;
        // With an error code, the removals report failure instead of throwing out of the cleanup.
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove(cfg_path, ec);
    }
    // Refills entries from slot 0 and registers just that many, so a second call in one test
    // replaces the first choice. An empty list registers a count of 0.
    void use_registry(std::initializer_list<const PsxBiosBackend*> list) {
        uint32_t n = 0;
        for (auto* b : list) entries[n++] = b;
        host_bios_registry_set_for_tests(entries, n);
    }
};

TEST_F(HostBios, ModelTokensAndNameLookup) {
    EXPECT_EQ(BrevianV4::bios_model_token("SCPH-1001.BIN"), "1001");
    // The spelling with a hyphen gives "1001", this one "SCPH1001": the two do not count as the
    // same model name.
    EXPECT_EQ(BrevianV4::bios_model_token("scph1001.bin"), "SCPH1001");
    EXPECT_EQ(BrevianV4::bios_model_token("openbios.bin"), "OPENBIOS");
    // A missing SCPH1001.BIN finds scph1001.rom, never scph-1001.bin or .img.
    write_bytes(dir / "a/scph-1001.bin", {1});
    write_bytes(dir / "a/scph1001.img", {1});
    write_bytes(dir / "a/bios/scph1001.rom", {1});
    // The match is found one level down, in the bios folder. The files hold a single byte, so the
    // lookup goes by name and leaves the content to later checks.
    EXPECT_EQ(resolve_bios_path((dir / "a/SCPH1001.BIN").c_str(), nullptr), dir / "a/bios/scph1001.rom");
    write_bytes(dir / "b/scph-1001.bin", {1});
    // With no acceptable match the requested path comes back unchanged, even though no such file
    // exists.
    EXPECT_EQ(resolve_bios_path((dir / "b/SCPH1001.BIN").c_str(), nullptr), dir / "b/SCPH1001.BIN");
}

TEST_F(HostBios, SidecarLineEndings) {
    // Binary mode keeps the "\r\n" exactly as written; the reader must strip both characters to
    // return "p".
    std::ofstream(cfg_path, std::ios::binary) << "p\r\n";
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path("p"));
    std::ofstream(cfg_path, std::ios::binary) << "/x/y.bin\nsecond line\n";
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path("/x/y.bin"));
    fs::remove(cfg_path);
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), fs::path());
    EXPECT_TRUE(write_cached_path(nullptr, "bios.cfg", "/z.bin"));
    std::ifstream f(cfg_path);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string body((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_EQ(body, "/z.bin\n");

    // A sidecar that cannot be written is reported, not silently dropped.
    fs::remove(cfg_path);
    // A folder in the file's place makes opening it for writing fail whatever the user's
    // permissions, root included.
    fs::create_directories(cfg_path);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_cached_path(nullptr, "bios.cfg", "/z.bin"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brevian: cannot write " + cfg_path.string() + ": Is a directory\n");
    fs::remove(cfg_path);
}

TEST_F(HostBios, MismatchAndUnreadableTexts) {
    use_registry({&retail});
    write_bytes(dir / "zeros.bin", std::vector<uint8_t>(524288, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(validate_bios_for_launch(dir / "zeros.bin"));
    const std::string remedy = "; choose your console's BIOS dump (SCPH1001.BIN, 512 KB) with --bios or in the launcher\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian: " + (dir / "zeros.bin").string() +
                  ": 524288 bytes, CRC32 75660AAC: not a known PlayStation BIOS (this build accepts SCPH1001 (512 "
                  "KB))" + remedy);

    // Each refusal is one line naming the file and what is wrong with it.
    fs::create_directories(dir / "folder.bin");
    write_bytes(dir / "five.bin", {'h', 'e', 'l', 'l', 'o'});
    write_bytes(dir / "empty.bin", {});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"folder.bin", "not a regular file"},
        {"five.bin", "5 bytes, not a PlayStation BIOS (a BIOS image is 512 KB, 524288 bytes)"},
        {"empty.bin", "empty file (0 bytes), not a PlayStation BIOS (a BIOS image is 512 KB)"},
    };
    // One remedy text ends every refusal, so the cases differ only in the file name and the stated
    // problem.
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(validate_bios_for_launch(dir / name));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "brevian: " + (dir / name).string() + ": " + problem + remedy);
    }

    // A huge pick is refused by its size, without reading it.
    {
        // resize_file needs an existing file, so an empty one is made first. Growing it to 8 GiB
        // normally takes no disk space for the unwritten part.
        std::ofstream(dir / "huge.bin") << "";
        fs::resize_file(dir / "huge.bin", 8ull << 30);
    }
    // A marker value: if it is unchanged after the call, no CRC was stored.
    uint32_t crc = 0xDEAD;
    uint64_t size = 0;
    EXPECT_EQ(bios_backend_for_file(dir / "huge.bin", &crc, &size), nullptr);
    // The size is reported even on refusal. 8 GiB is 8589934592, too large for 32 bits.
    EXPECT_EQ(size, 8ull << 30);
    EXPECT_EQ(crc, 0xDEADu);  // never computed

    write_bytes(dir / "good.bin", retail_data);
    EXPECT_EQ(bios_backend_for_file(dir / "good.bin", &crc, &size), &retail);
    EXPECT_TRUE(validate_bios_for_launch(dir / "good.bin"));
    // A successful check also publishes the accepted image's description in psx_bios_image.
    EXPECT_STREQ(psx_bios_image.image_id, "SCPH1001");
}

TEST_F(HostBios, ShippedImageRoad) {
    use_registry({&bundled});
    write_bytes(dir / "bios/openbios.bin", bundled_data);
    // Given as a full path into the test folder, so the result does not depend on where the test
    // program lies.
    s_bundled_bios_rel = (dir / "bios/openbios.bin").string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("/some/SCPH1001.BIN", true, nullptr), dir / "bios/openbios.bin");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "brevian: /some/SCPH1001.BIN: no such file; this build runs its bundled BIOS (OPENBIOS); leave --bios "
              "out\n");
    EXPECT_EQ(psx_bios_active, &bundled);
    // A named file is still looked at: a random 512 KB file is no known BIOS
    // (its size and CRC named), a 5-byte one no BIOS at all; the known retail
    // dump is merely not used.
    std::vector<uint8_t> random(524288);
    // The product is formed before the shift, then cut to 8 bits: i = 1 gives 2654435761 >> 13 =
    // 324027, stored as 187. The bytes look random but are the same on every run.
    for (size_t i = 0; i < random.size(); i++) random[i] = (uint8_t)(i * 2654435761u >> 13);
    write_bytes(dir / "retail", random);
    write_bytes(dir / "five.bin", {'h', 'e', 'l', 'l', 'o'});
    write_bytes(dir / "SCPH1001.BIN", retail_data);
    // The registry holds only the bundled backend, so this CRC is what lets the named retail dump
    // be recognised and get the milder "ignored" line.
    g_known_retail_bios_crc = crc32_compute(retail_data.data(), retail_data.size());
    char crc_text[16];
    // Eight digits with leading zeros, as the message prints them.
    std::snprintf(crc_text, sizeof crc_text, "%08X", crc32_compute(random.data(), random.size()));
    const std::vector<std::pair<std::string, std::string>> named = {
        {"retail", "brevian: " + (dir / "retail").string() + ": 524288 bytes, CRC32 " + crc_text +
                       ": not a known PlayStation BIOS; this build runs its bundled BIOS (OPENBIOS); leave --bios out\n"},
        {"five.bin", "brevian: " + (dir / "five.bin").string() +
                         ": 5 bytes, not a PlayStation BIOS (a BIOS image is 512 KB, 524288 bytes); this build runs its "
                         "bundled BIOS (OPENBIOS); leave --bios out\n"},
        {"SCPH1001.BIN", "brevian: --bios " + (dir / "SCPH1001.BIN").string() +
                             " ignored: this build runs its bundled BIOS (OPENBIOS)\n"},
    };
    for (const auto& [name, line] : named) {
        SCOPED_TRACE(name);
        testing::internal::CaptureStderr();
        // Whatever the named file is, the bundled image is chosen; only the message changes.
        EXPECT_EQ(resolve_bios_for_runtime((dir / name).c_str(), true, nullptr), dir / "bios/openbios.bin");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
    }

    // One byte changed: the user is told, nothing is chosen.
    bundled_data[100] ^= 1;
    // The size is still 524288, so only the CRC can reveal the change.
    write_bytes(dir / "bios/openbios.bin", bundled_data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("bios/SCPH1001.BIN", false, nullptr), fs::path());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is missing or "
              "does not match.\n\nExpected next to the executable:\n" +
                  s_bundled_bios_rel + "\n\nReinstall or rebuild.\n");
    EXPECT_TRUE(g_boxes.empty());  // headless

    // A profile that forbids the shipped image goes the retail road.
    s_openbios_allowed = false;
    testing::internal::CaptureStderr();
    // Only the bundled backend is registered and the run is headless, so the retail road ends with
    // no path.
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false, nullptr), fs::path());
    EXPECT_NE(testing::internal::GetCapturedStderr().find("PlayStation BIOS needed"), std::string::npos);
}

TEST_F(HostBios, NoBiosCodeLinked) {
    use_registry({});
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime("x.bin", true, nullptr), fs::path());
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message and leaves the rest open.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind(
                  "Setup host — finish Generate & rebuild: This executable is the first-run setup host", 0),
              0u);
}

TEST_F(HostBios, RetailRoadWithPicker) {
    use_registry({&retail});
    write_bytes(dir / "good.bin", retail_data);
    // Same size as the good image, so it can be refused only for its CRC.
    write_bytes(dir / "bad.bin", image_bytes(9));

    // Explicit and right: taken at once.
    EXPECT_EQ(resolve_bios_for_runtime((dir / "good.bin").c_str(), true, nullptr), dir / "good.bin");
    // Explicit and wrong: refused, no shipped image to fall back on.
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime((dir / "bad.bin").c_str(), true, nullptr), fs::path());
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("brevian: " + (dir / "bad.bin").string() + ": ", 0), 0u);

    // Headless with nothing named: the prompt lines, no dialog.
    testing::internal::CaptureStderr();
    // Empty although good.bin was accepted above: a file named explicitly is not carried over to a
    // later call.
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false, nullptr), fs::path());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("brevian: headless — cannot prompt for 'Brevian — Step 1 of 2: select PlayStation BIOS "
                       "(SCPH1001 (512 KB))'.\n  Supply it on the command line:  --bios <path>   (or set it in "
                       "game.toml).\n"),
              std::string::npos);
    EXPECT_EQ(g_pick_calls, 0);

    // Windowed: a wrong pick is refused and the picker asked again; the
    // accepted pick is remembered in bios.cfg and used next time.
    g_headless = false;
    // The first answer fails the CRC check and the second passes, which takes the prompt through
    // one full retry.
    g_picks = {(dir / "bad.bin").string(), (dir / "good.bin").string()};
    testing::internal::CaptureStderr();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false, nullptr), dir / "good.bin");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_pick_calls, 2);
    // The introduction appears once, although the picker is asked twice; the refusal adds its own
    // warning box.
    EXPECT_EQ(g_boxes, (std::vector<std::string>{"info:Brevian — PlayStation BIOS needed", "warning:BIOS Mismatch"}));
    EXPECT_EQ(read_cached_path(nullptr, "bios.cfg"), dir / "good.bin");
    g_pick_calls = 0;
    // With no answers left the picker can only decline, so the good.bin returned next must come
    // from bios.cfg.
    g_picks.clear();
    EXPECT_EQ(resolve_bios_for_runtime(nullptr, false, nullptr), dir / "good.bin");
    EXPECT_EQ(g_pick_calls, 0);
}

TEST_F(HostBios, LauncherCheck) {
    // One result struct serves all the checks. The expected ok goes 1, 0, 1, 0, so each of those
    // calls has to overwrite what the last one left.
    RecompLauncherCBiosVerify v;
    EXPECT_EQ(ae_bios_verify("", nullptr), 0);
    use_registry({&bundled});
    EXPECT_EQ(ae_bios_verify("", &v), 1);
    EXPECT_EQ(v.ok, 1);
    EXPECT_STREQ(v.detail, "Using bundled OpenBIOS.");
    write_bytes(dir / "small.bin", std::vector<uint8_t>(10, 0));
    ae_bios_verify((dir / "small.bin").c_str(), &v);
    EXPECT_STREQ(v.detail, "BIOS must be exactly 512 KiB (got 10). Use SCPH1001.BIN.");
    EXPECT_EQ(v.ok, 0);

    use_registry({&retail});
    // Matches the CRC of good.bin, written next, which is then reported as "CRC OK" with no
    // warning.
    g_known_retail_bios_crc = retail_img.image_crc32;
    write_bytes(dir / "good.bin", retail_data);
    ae_bios_verify((dir / "good.bin").c_str(), &v);
    EXPECT_EQ(v.ok, 1);
    EXPECT_EQ(v.warn, 0);
    EXPECT_STREQ(v.detail, "SCPH1001.BIN (CRC OK).");
    write_bytes(dir / "zeros.bin", std::vector<uint8_t>(524288, 0));
    ae_bios_verify((dir / "zeros.bin").c_str(), &v);
    EXPECT_EQ(v.ok, 0);
    // Right size but unknown CRC: refused like small.bin, and flagged as needing regeneration as
    // well.
    EXPECT_EQ(v.needs_regen, 1);
    ae_bios_verify((dir / "missing.bin").c_str(), &v);
    EXPECT_STREQ(v.detail, "BIOS file not found.");
}

}  // namespace
