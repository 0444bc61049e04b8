// Text translation on the core's RAM and the software renderer's VRAM: the
// tables as translators write them, the dispatch hook as guest calls reach
// it, the RAM passes and VRAM patches, and the debug command's answers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/xlate/text_xlate.h"
#include "xlate_state.h"

// Every rewrite's code-coherence call, seen through the linker's --wrap.
struct BlessCall {
    // The bytes are copied at the moment of the call, so a later rewrite of RAM doesn't change
    // what a test reads back.
    uint32_t phys, len;
    std::vector<uint8_t> bytes;
};
// Filled in call order and emptied by SetUp, so a test can tell the rewrites apart by index.
static std::vector<BlessCall> g_bless_calls;
extern "C" void __real_dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len);
// With --wrap, calls to dirty_ram_text_bless land here and the __real_ name reaches the core's own
// function. The call is recorded first and then passed on, so the core still does its work.
extern "C" void __wrap_dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len) {
    g_bless_calls.push_back({phys, len, std::vector<uint8_t>(bytes, bytes + len)});
    __real_dirty_ram_text_bless(phys, bytes, len);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const Bytes kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};  // the katakana "tesuto"
// The same six bytes as kTesuto in the form a table takes, so entry(kTesutoHex, ...) matches a
// record written with put(kRec, kTesuto). Change both together.
const char* kTesutoHex = "836583588367";

// Gives each test cleared module state, the software renderer and a translations directory of its
// own under /tmp. The usual order is set_env, table, load, put, call, and then a look at the
// registers, RAM or the JSON answers.
class Xlate : public testing::Test {
protected:
    CPUState cpu{};
    fs::path root;
    // Names of the environment variables a test has set. TearDown unsets them, so a test that
    // calls setenv directly has to add the name here itself.
    std::vector<std::string> env_;

    void SetUp() override {
        memory_init_with_image(nullptr, 0);
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        text_xlate_reset_for_tests();
        g_bless_calls.clear();
        s_frame_count = 0;
        // mkdtemp writes the generated name over the X's, so the template has to be a writable
        // array and not a string literal.
        char tmpl[] = "/tmp/xlate-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "translations");
        psx_env_reset_cache_for_tests();
    }
    // The variables are unset before the cache is reset, otherwise a cached value could outlive
    // the test. The directory goes last, after the module has dropped its state.
    void TearDown() override {
        for (const std::string& n : env_) unsetenv(n.c_str());
        psx_env_reset_cache_for_tests();
        text_xlate_reset_for_tests();
        fs::remove_all(root);
    }
    // Environment values are cached, so a change shows only after the cache reset. The module is
    // reset as well, which is why tests call load() after this and not before.
    void set_env(const char* name, const char* value) {
        setenv(name, value, 1);
        env_.push_back(name);
        psx_env_reset_cache_for_tests();
        text_xlate_reset_for_tests();
    }
    // The temporary stream closes at the end of the statement, so the file is complete on disk
    // before load() reads it. Writing the same name again replaces the file.
    void table(const std::string& name, const std::string& text) {
        std::ofstream(root / "translations" / name) << text;
    }
    // Loads the tables as start-up does; returns what went to standard error.
    std::string load(const char* lang = "en") {
        // googletest allows one capture of standard error at a time, so load() must not be called
        // while a test has a capture of its own open.
        testing::internal::CaptureStderr();
        text_xlate_init(root.c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    uint8_t* ram() { return memory_get_ram_ptr(); }
    // The mask turns a guest address into an offset in the 2 MiB image: 0x80100000 becomes
    // 0x100000. There is no bounds check, so address and size must stay inside the image.
    void put(uint32_t va, const Bytes& b) { std::memcpy(ram() + (va & 0x1FFFFF), b.data(), b.size()); }
    Bytes get(uint32_t va, size_t n) { return Bytes(ram() + (va & 0x1FFFFF), ram() + (va & 0x1FFFFF) + n); }
    // One dispatch with sp and a0..a3.
    void call(uint32_t sp, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        // All of sp, ra and a0 to a3 are set again on each call, so a pointer redirected by an
        // earlier dispatch doesn't leak into the next. Afterwards a changed a0 to a3 means that
        // argument was redirected.
        cpu.gpr[29] = sp;
        cpu.gpr[31] = 0x80012344u;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        text_xlate_on_dispatch(&cpu, 0x80012000u);
    }
    // Besides returning the answer, this checks in each use that the reported length equals the
    // length of the terminated text, also when a small cap cuts the answer.
    std::string json(const char* sub, int cap = 1 << 20) {
        std::vector<char> out((size_t)cap);
        const int n = text_xlate_debug_json(sub, out.data(), cap);
        EXPECT_EQ((size_t)n, std::strlen(out.data()));
        return std::string(out.data());
    }
    // The hex text of bytes.
    static std::string hex(const Bytes& b) {
        std::string s;
        char t[3];
        for (uint8_t x : b) {
            std::snprintf(t, sizeof t, "%02X", x);
            s += t;
        }
        return s;
    }
    // An [[entry]] table.
    static std::string entry(const std::string& src_hex, const std::string& en, const std::string& extra = "") {
        // The strings go in unescaped, so callers write TOML escapes themselves: "a\\nb" in C++ is
        // \n in the table. With an empty or one-line extra an entry takes four lines, which the
        // line numbers expected in BrokenRecordsAndFilesAreNamedAndSkipped depend on.
        return "[[entry]]\nsrc_hex = \"" + src_hex + "\"\nen = \"" + en + "\"\n" + extra + "\n";
    }
};

constexpr uint32_t kSp = 0x801FFF00u;
// 2304 is 0x900, and 0x801FFF00 - 0x900 = 0x801FF600. This is where the first redirected argument
// of a call made with kSp ends up.
constexpr uint32_t kScratch = 0x801FF600u;  // (sp & ~7) - 2304
// Some tests also write a zero at kRec - 1, so that the byte before the record doesn't look like
// part of a longer one.
constexpr uint32_t kRec = 0x80100000u;

// ---- records ----

TEST_F(Xlate, RecordLengthsTextAndTerminators) {
    const std::string a511(511, 'A'), a512(512, 'A');
    // Each case below has a matching entry, even the ones that must not be redirected, so only the
    // length rule can decide: 3 to 511 bytes pass, while 2 and 512 don't.
    table("t.toml", entry(hex(Bytes(511, 'A')), "OK") + entry(hex(Bytes(512, 'A')), "OK") + entry("4142", "OK") +
                        entry("414243", "OK") + entry("8365FF83588367", "OK"));
    load();
    const struct {
        const char* name;
        Bytes rec;
        bool redirected;
    } cases[] = {
        {"511 bytes", Bytes(a511.begin(), a511.end()), true},
        {"512 bytes", Bytes(a512.begin(), a512.end()), false},
        {"two letters", {'A', 'B'}, false},
        {"three letters", {'A', 'B', 'C'}, true},
        {"lone FF inside, FF FF at the end", {0x83, 0x65, 0xFF, 0x83, 0x58, 0x83, 0x67, 0xFF, 0xFF}, true},
    };
    for (const auto& c : cases) {
        text_xlate_reset_for_tests();
        load();
        Bytes r = c.rec;
        // The record that ends in FF FF brings its own terminator; the others get a NUL. The
        // terminator isn't part of the key, so the entry for the last case stops at 67.
        if (r.back() != 0xFF) r.push_back(0x00);
        put(kRec - 1, {0x00});
        put(kRec, r);
        call(kSp, kRec);
        // A rejected record leaves a0 exactly as the caller passed it.
        EXPECT_EQ(cpu.gpr[4], c.redirected ? kScratch : kRec) << c.name;
    }
    // The FF FF record keeps its terminator in the copy.
    EXPECT_EQ(get(kScratch, 6), (Bytes{0x82, 0x6E, 0x82, 0x6A, 0xFF, 0xFF}));
}

// ---- apply ----

TEST_F(Xlate, RedirectsToATranslatedCopyBelowTheStack) {
    table("t.toml", entry(kTesutoHex, "OK"));
    EXPECT_NE(load().find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s) in " +
                          (root / "translations").string() + " (lang=en apply=on)\n"),
              std::string::npos);
    put(kRec, kTesuto);
    put(kRec + 6, {0x00});
    call(kSp, kRec);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    // Letters become full-width Shift-JIS. Full-width A is 82 60, so O, 14 letters on, is 82 6E
    // and K, 10 letters on, is 82 6A.
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x82, 0x6E, 0x82, 0x6A, 0x00}));
    EXPECT_NE(json("stats").find("\"hits\":1,"), std::string::npos);

    // An argument inside the 516 bytes of that copy is left while the copy is
    // in the ring; just past them it is translated again.
    put(kScratch + 100, kTesuto);
    put(kScratch + 106, {0x00});
    put(kScratch + 516, kTesuto);
    put(kScratch + 522, {0x00});
    // The lower stack pointer sends new copies to 0x801E0000 - 0x900 = 0x801DF700, well away from
    // kScratch, so the records planted there stay intact for the later calls.
    call(0x801E0000u, kScratch + 100);
    EXPECT_EQ(cpu.gpr[4], kScratch + 100);
    call(0x801E0000u, kScratch + 516);
    EXPECT_EQ(cpu.gpr[4], 0x801DF700u);
    // Thirty-two later copies push it out of the ring.
    for (int i = 0; i < 32; i++) call(0x801E0000u, kRec);
    // The same argument that was left alone above is now treated as an ordinary record, because
    // its range is no longer remembered.
    call(0x801E0000u, kScratch + 100);
    EXPECT_EQ(cpu.gpr[4], 0x801DF700u);

    // A stack pointer below 0x80001000 leaves the argument.
    call(0x80000F00u, kRec);
    EXPECT_EQ(cpu.gpr[4], kRec);
}

TEST_F(Xlate, TranscodingAndPlacementRules) {
    // Two bytes per character give 2 * 257 = 514, just past the 512-byte limit. Such a text isn't
    // cut: the argument keeps pointing at the original.
    const std::string long_text(257, 'x');  // 514 bytes once transcoded
    // The keys spell ABC1 to ABC6, plain ASCII records, so the cases differ only in the translated
    // text and its terminator.
    table("t.toml", entry("41424331", long_text) + entry("41424332", "a\\nb") +
                        entry("41424333", "a\\nb", "term = \"FFFF\"") + entry("41424334", "\u00e9") +
                        entry("41424335", "\U0001F600") + entry("41424336", "\uff21\u3000!\\r\\f"));
    load();
    const struct {
        const char* name;
        const char* src;
        bool redirected;
        Bytes copy;
    } cases[] = {
        {"over 512 bytes", "ABC1", false, {}},
        {"line feed dropped for Nul", "ABC2", true, {0x82, 0x81, 0x82, 0x82, 0x00}},
        {"line feed as FE FF for FFFF", "ABC3", true, {0x82, 0x81, 0xFE, 0xFF, 0x82, 0x82, 0xFF, 0xFF}},
        {"e acute is a blank", "ABC4", true, {0x81, 0x40, 0x00}},
        {"a 4-byte character is four blanks", "ABC5", true, {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x00}},
        {"full-width folded, ideographic space, CR and FF", "ABC6", true,
         {0x82, 0x60, 0x81, 0x40, 0x81, 0x49, 0x10, 0xFC, 0x30, 0xFC, 0x00}},
    };
    for (const auto& c : cases) {
        put(kRec, Bytes(c.src, c.src + 4));
        put(kRec + 4, {0x00});
        // Clears what the previous case left. Without it an old copy could satisfy a check; 16
        // bytes cover the longest copy expected here, which is 11.
        std::memset(ram() + (kScratch & 0x1FFFFF), 0xEE, 16);
        call(kSp, kRec);
        EXPECT_EQ(cpu.gpr[4], c.redirected ? kScratch : kRec) << c.name;
        if (c.redirected) {
            EXPECT_EQ(get(kScratch, c.copy.size()), c.copy) << c.name;
        }
    }
}

TEST_F(Xlate, TrailByteFirstUnderTheSwitch) {
    // Has to come before load(), since set_env resets the module.
    set_env("PSX_XLATE_LE", "1");
    table("t.toml", entry(kTesutoHex, "OK"));
    load();
    put(kRec, kTesuto);
    put(kRec + 6, {0x00});
    call(kSp, kRec);
    // The two bytes of each character change places: O goes from 82 6E to 6E 82. The NUL stays a
    // single byte.
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x6E, 0x82, 0x6A, 0x82, 0x00}));
}

TEST_F(Xlate, EachTranslatedArgumentOfOneCallGetsItsOwnCopy) {
    table("t.toml", entry(kTesutoHex, "OK") + entry("41424344", "NO"));
    load();
    put(kRec, kTesuto);
    put(kRec + 6, {0x00});
    put(kRec + 0x100, {'A', 'B', 'C', 'D', 0x00});
    put(kRec + 0x200, {'h', 'i', 0x00});  // not text: keeps its place in the count
    // a0 and a3 point at the same record, a1 at a string with no entry and a2 at a second
    // translated record.
    call(kSp, kRec, kRec + 0x200, kRec + 0x100, kRec);
    EXPECT_EQ(cpu.gpr[4], kScratch);
    EXPECT_EQ(cpu.gpr[5], kRec + 0x200);
    // Copies lie 520 bytes apart, enough for the 516 bytes each one claims and a multiple of 8. a1
    // got no copy, so a2 takes the second place and not the third.
    EXPECT_EQ(cpu.gpr[6], kScratch - 520);
    EXPECT_EQ(cpu.gpr[7], kScratch - 1040);
    // Read back after the whole call, so this also shows that the later copies didn't run into the
    // earlier ones.
    EXPECT_EQ(get(kScratch, 5), (Bytes{0x82, 0x6E, 0x82, 0x6A, 0x00}));
    EXPECT_EQ(get(kScratch - 520, 5), (Bytes{0x82, 0x6D, 0x82, 0x6E, 0x00}));
    EXPECT_EQ(get(kScratch - 1040, 5), (Bytes{0x82, 0x6E, 0x82, 0x6A, 0x00}));
}

TEST_F(Xlate, UncleanSourceIsLeftUnlessFfffOrAllowed) {
    table("t.toml", entry("41420142", "OK"));
    load();
    // The key matches the entry, yet the control byte 01 in a NUL-terminated record is enough to
    // leave the argument alone.
    put(kRec, {'A', 'B', 0x01, 'B', 0x00});
    call(kSp, kRec);
    EXPECT_EQ(cpu.gpr[4], kRec);
    // set_env drops the loaded table, so it is loaded again. The record in RAM is untouched, which
    // leaves the switch as the only difference.
    set_env("PSX_XLATE_ALLOW_NUL", "1");
    load();
    call(kSp, kRec);
    EXPECT_EQ(cpu.gpr[4], kScratch);
}

// ---- capture ----

TEST_F(Xlate, CaptureKeepsWorthyStringsWithTheirFirstFrame) {
    set_env("PSX_XLATE_CAPTURE", "1");
    load();
    // Past 32 bits on purpose: first_frame is expected to be 7, the low 32 bits of 0x100000007.
    s_frame_count = 0x100000007ull;
    put(kRec - 1, {0x00});
    put(kRec, kTesuto);
    put(kRec + 6, {0x00});
    put(kRec + 0x40, {'H', 'e', 'l', 'l', 'o', 0x00});  // text, but not worthy
    put(kRec + 0x81, {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, 0x00});  // worthy, but inside a record
    // The 'x' stands directly before the string at +0x81, so that pointer leads into the middle of
    // a record and isn't captured.
    put(kRec + 0x80, {'x'});
    call(kSp, kRec, kRec + 0x40, kRec + 0x81);
    s_frame_count = 9;
    // The same record seen again, now through a1 and with another sp, counts as a repeat: count
    // rises to 2 and first_frame stays at 7. a0 is 0 here, which the gpr[4] check below reads
    // back.
    call(kSp - 16, 0, kRec);
    // ASSERT and not EXPECT, because the next line takes a reference to element 0.
    ASSERT_EQ(xlate::g_inv.size(), 1u);
    const xlate::CapRec& r = xlate::g_inv[0];
    EXPECT_EQ(r.count, 2u);
    EXPECT_EQ(r.first_frame, 7u);
    EXPECT_EQ(r.full_len, 6u);
    EXPECT_EQ(r.addr, kRec);
    EXPECT_FALSE(r.translated);
    EXPECT_EQ(cpu.gpr[4], 0u);  // capture alone redirects nothing
    // pc is the dispatched address and ra the value of gpr[31], both set by call(). len leaves out
    // the terminator.
    EXPECT_NE(json("all").find("\"addr\":\"80100000\",\"pc\":\"80012000\",\"ra\":\"80012344\",\"len\":6,\"count\":2,"
                               "\"term\":\"nul\",\"xl\":false,\"hex\":\"836583588367\"}"),
              std::string::npos);
}

TEST_F(Xlate, CaptureStopsAtSixtyThousandRecords) {
    set_env("PSX_XLATE_CAPTURE", "1");
    load();
    // The bound is inclusive, which makes 60001 records, one more than is kept.
    for (uint32_t i = 0; i <= 60000; i++) {
        // The three trail bytes are the base-60 digits of i, so no two records are equal: i = 3661
        // gives 41, 41, 41. They stay within 40 to 7B, below 7F, which isn't a valid Shift-JIS
        // trail byte.
        const uint8_t a = (uint8_t)(0x40 + i % 60), b = (uint8_t)(0x40 + (i / 60) % 60), c = (uint8_t)(0x40 + i / 3600);
        put(kRec, {0x83, a, 0x83, b, 0x83, c, 0x00});
        call(kSp, kRec);
    }
    // The last record was refused, but the list stays in use: a string already in it is still
    // found and counted, as the end of the test shows.
    EXPECT_EQ(xlate::g_inv.size(), 60000u);
    EXPECT_NE(json("stats").find("\"distinct_captured\":60000,"), std::string::npos);
    put(kRec, {0x83, 0x40, 0x83, 0x40, 0x83, 0x40, 0x00});  // the first one: still counted
    call(kSp, kRec);
    EXPECT_EQ(xlate::g_inv[0].count, 2u);
}

// ---- RAM passes ----

TEST_F(Xlate, InPlaceMessagesCutAndPadded) {
    // Each source ends in different bytes, so each entry has its own key. An odd length is rounded
    // down to whole characters before the text is placed.
    table("t.toml", entry("8365836783588367", "OKAY", "ram_addr = 0x80101000") +   // 8 bytes: fits exactly
                        entry("83658367835883", "OKAY!", "ram_addr = 0x80102000") +  // 7: cut to 6
                        entry("836583678358836783", "A", "ram_addr = 0x80103000") +  // 9: padded to 8
                        entry("8365836783588368", "A", "ram_addr = 0x80104000\nterm = \"none\"") +
                        entry("8365836783588369", "A\\nB", "ram_addr = 0x80105000\nterm = \"FFFF\""));
    load();
    const Bytes s1 = {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x67};
    put(0x80101000u, s1);
    // The 99 after each message is a guard: it must survive unless the terminator is meant to
    // cover it.
    put(0x80102000u, {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x99});
    put(0x80103000u, {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x67, 0x83, 0x99});
    put(0x80104000u, {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x68, 0x99});
    put(0x80105000u, {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x69, 0x99, 0x99});
    // No argument is a string here. Any dispatch runs the RAM passes, which compare memory at
    // ram_addr with the source bytes.
    call(kSp, 0);
    // In-place text is written trail byte first even though PSX_XLATE_LE isn't set: O is 6E 82.
    EXPECT_EQ(get(0x80101000u, 9), (Bytes{0x6E, 0x82, 0x6A, 0x82, 0x60, 0x82, 0x78, 0x82, 0x00})) << "OKAY";
    // Seven bytes leave room for six, so O, K and A stay. The NUL goes to offset 6 and the guard
    // at offset 7 is kept.
    EXPECT_EQ(get(0x80102000u, 8), (Bytes{0x6E, 0x82, 0x6A, 0x82, 0x60, 0x82, 0x00, 0x99})) << "cut";
    // One letter and three full-width blanks fill the eight bytes, then comes the NUL.
    EXPECT_EQ(get(0x80103000u, 10), (Bytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x00, 0x99})) << "padded";
    // With term "none" there is neither padding nor a terminator, so the old text remains after
    // the first character.
    EXPECT_EQ(get(0x80104000u, 9), (Bytes{0x60, 0x82, 0x83, 0x67, 0x83, 0x58, 0x83, 0x68, 0x99})) << "none";
    // The line feed mark FE FF isn't swapped, unlike the characters around it. One blank fills the
    // text up to eight bytes and FF FF follows.
    EXPECT_EQ(get(0x80105000u, 10), (Bytes{0x60, 0x82, 0xFE, 0xFF, 0x61, 0x82, 0x40, 0x81, 0xFF, 0xFF})) << "FFFF";
    // Text + 2 bytes declared as the new baseline, at addr & 0x7FFFFF.
    ASSERT_EQ(g_bless_calls.size(), 5u);
    EXPECT_EQ(g_bless_calls[0].phys, 0x101000u);
    // 8 bytes of text + 2. The cut message gives 6 + 2 = 8, and the unpadded one 2 + 2 = 4.
    EXPECT_EQ(g_bless_calls[0].len, 10u);
    EXPECT_EQ(g_bless_calls[1].len, 8u);
    EXPECT_EQ(g_bless_calls[3].phys, 0x104000u);
    EXPECT_EQ(g_bless_calls[3].len, 4u);
    EXPECT_NE(json("stats").find("\"msg_inplace\":5,\"msg_inplace_patched\":5,\"msg_inplace_pending\":0}"),
              std::string::npos);
}

TEST_F(Xlate, GlyphLabelsAndSeparators) {
    table("t.toml",
          "[[glyph_label]]\naddr = 0x80106000\nsrc_hex = \"83658367\"\nwidth = 7\nen = \"a\\u00e9\\n\"\n"
          "[[msg_sep]]\naddr = 0x80107000\n"
          "[[msg_sep]]\naddr = 0x80107010\n");
    load();
    put(0x80106000u, {0x83, 0x65, 0x83, 0x67, 0x99, 0x99, 0x99, 0x99});
    put(0x80107000u, {0x40, 0x81});
    put(0x80107010u, {0x41, 0x81});  // no full-width space there yet
    call(kSp, 0);
    // Halfwords while two more bytes fit in 6 (7 rounded down); "e acute" and
    // the line feed as full-width blanks.
    EXPECT_EQ(get(0x80106000u, 8), (Bytes{0x81, 0x82, 0x40, 0x81, 0x40, 0x81, 0x99, 0x99}));
    // A separator is a full-width space stored trail byte first, 40 81, and is replaced by FF FF.
    EXPECT_EQ(get(0x80107000u, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(get(0x80107010u, 2), (Bytes{0x41, 0x81}));
    // One call for the label and one for the first separator. The second separator wrote nothing,
    // so it declares nothing.
    ASSERT_EQ(g_bless_calls.size(), 2u);
    EXPECT_EQ(g_bless_calls[0].phys, 0x106000u);
    EXPECT_EQ(g_bless_calls[0].len, 6u);
    EXPECT_EQ(g_bless_calls[1].phys, 0x107000u);
    EXPECT_EQ(g_bless_calls[1].len, 2u);
    EXPECT_NE(json("stats").find("\"glyph_labels\":1,\"glyph_patched\":1,\"glyph_pending\":0,"), std::string::npos);
    // The second separator is tried again 512 calls later, once its space is there.
    put(0x80107010u, {0x40, 0x81});
    for (int i = 0; i < 511; i++) call(kSp, 0);
    EXPECT_EQ(get(0x80107010u, 2), (Bytes{0x40, 0x81}));
    // This is the 512th call since the failed try; the 511 before it must leave the space alone.
    call(kSp, 0);
    EXPECT_EQ(get(0x80107010u, 2), (Bytes{0xFF, 0xFF}));
}

TEST_F(Xlate, LabelsThatCannotFitStayPendingAndWriteNothing) {
    // A width near 2^32 (addr + width - 1 wraps into RAM), and a label that
    // runs past the end of the 2 MiB image into the next mirror.
    table("t.toml",
          "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"83658367\"\nwidth = 0xFFFFFFFF\nen = \"OK\"\n"
          "[[glyph_label]]\naddr = 0x801FFFFC\nsrc_hex = \"83658367\"\nwidth = 8\nen = \"OK\"\n"
          "[[entry]]\nsrc_hex = \"8365836783588367\"\nen = \"OK\"\nram_addr = 0x801FFFFC\n"
          "[[msg_sep]]\naddr = 0x801FFFFF\n");
    // For the first label the sum wraps: 0x80100000 + 0xFFFFFFFE is 0x800FFFFE in 32 bits, which
    // looks like a RAM address. The second label's source fits in the last four bytes, but its
    // width of 8 does not.
    load();
    put(0x80100000u, {0x83, 0x65, 0x83, 0x67});
    put(0x801FFFFCu, {0x83, 0x65, 0x83, 0x67});
    put(0x80000000u, {0x83, 0x58, 0x83, 0x67, 0x77});  // what the mirror would show past the edge
    ram()[0x1FFFFF] = 0x40;
    // Taken after all the source bytes are planted, so any difference later on comes from the
    // passes.
    const Bytes before(ram(), ram() + 0x200000);
    call(kSp, 0);
    EXPECT_TRUE(Bytes(ram(), ram() + 0x200000) == before);
    EXPECT_TRUE(g_bless_calls.empty());
    EXPECT_NE(json("stats").find("\"glyph_labels\":2,\"glyph_patched\":0,\"glyph_pending\":2,"), std::string::npos);
    EXPECT_NE(json("stats").find("\"msg_inplace_patched\":0,\"msg_inplace_pending\":1}"), std::string::npos);
    EXPECT_EQ(xlate::g_msg_sep_pending.load(), 1);
}

// ---- VRAM ----

TEST_F(Xlate, VramPatchesApplyOnCoveringUploadsOnly) {
    // A 4 x 2 rectangle at (100, 50): source pixels 1..8, replacement 0x7C00.
    std::string src, rep;
    // Pixels are written as little-endian halfwords: 1 is "0100" and 0x7C00 is "007c".
    for (int i = 1; i <= 8; i++) {
        char t[8];
        std::snprintf(t, sizeof t, "%02x00", i);
        src += t;
        rep += "007c";
    }
    table("t.toml", "[[vram_patch]]\nx = 100\ny = 50\nw = 4\nh = 2\nsrc_hex = \"" + src + "\"\nen_hex = \"" + rep +
                        "\"\n[[vram_patch]]\nx = 0\ny = 0\nw = 2\nh = 2\nsrc_hex = \"0100\"\nen_hex = \"0100\"\n");
    EXPECT_NE(load().find("+ 1 vram-patches +"), std::string::npos);  // w x h must match both counts
    // Puts the original pixels back, numbered row by row from 1 at (100, 50) to 8 at (103, 51).
    // Needed before each try, since an applied patch no longer matches its source.
    auto source = [] {
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 4; c++) gr_vram_write(100 + c, 50 + r, (uint16_t)(1 + r * 4 + c));
    };
    auto replaced = [] {
        for (int r = 0; r < 2; r++)
            for (int c = 0; c < 4; c++)
                if (gr_vram_read(100 + c, 50 + r) != 0x7C00) return false;
        return true;
    };
    source();
    text_xlate_vram_upload(100, 50, 2, 2);  // partly covering
    EXPECT_FALSE(replaced());
    EXPECT_EQ(gr_vram_read(100, 50), 1);
    // This upload spans x 96 to 111 and y 48 to 55, so it contains the whole patch. It need not
    // have the patch's own position or size.
    text_xlate_vram_upload(96, 48, 16, 8);
    EXPECT_TRUE(replaced());
    source();
    gr_vram_write(103, 51, 0x1234);  // one pixel differs: nothing is written
    // All eight pixels are compared before the first is written, so a mismatch in the last one
    // leaves (100, 50) at 1.
    text_xlate_vram_upload(96, 48, 16, 8);
    EXPECT_EQ(gr_vram_read(100, 50), 1);
    source();
    // The vpatch command tries the patches itself, with no upload. applied is a running total:
    // once for the covering upload above and once now.
    EXPECT_EQ(json("vpatch"), "{\"applied_now\":1,\"patches\":[{\"x\":100,\"y\":50,\"w\":4,\"h\":2,\"applied\":2}]}");
    EXPECT_TRUE(replaced());
    EXPECT_NE(json("stats").find("\"vram_patches\":1,\"vram_applied\":2,"), std::string::npos);

    // The GPU's own CPU-to-VRAM transfer reaches the patch at its end.
    source();
    // Command word, then y and x of the destination, then height and width, with the vertical
    // value in the upper half of each word.
    for (uint32_t w : {0xA0000000u, 50u << 16 | 100u, 2u << 16 | 4u}) gpu_write_gp0(w);
    // Eight 16-bit pixels take four words, the left pixel in the low half. Three are sent here and
    // the last one separately.
    for (uint32_t i = 0; i < 3; i++) gpu_write_gp0((2 * i + 2) << 16 | (2 * i + 1));
    EXPECT_EQ(gr_vram_read(100, 50), 1);  // not yet: one word to go
    gpu_write_gp0(8u << 16 | 7u);
    EXPECT_TRUE(replaced());
}

// ---- language and files ----

TEST_F(Xlate, LanguageOffLoadsEntriesAndAppliesNothing) {
    const std::string tables = entry(kTesutoHex, "OK") +
                               "[[glyph_label]]\naddr = 0x80106000\nsrc_hex = \"83658367\"\nen = \"OK\"\n"
                               "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n"
                               "[[msg_sep]]\naddr = 0x80107000\n";
    table("t.toml", tables);
    put(kRec - 1, {0x00});
    put(kRec, kTesuto);
    put(kRec + 6, {0x00});
    // The first two cases turn translation off through PSX_LANG, which wins over the language
    // passed in. The third starts in English and turns it off later with an empty setting.
    const struct {
        const char* name;
        const char* env_lang;
        const char* setting;
    } cases[] = {{"PSX_LANG jp", "jp", "en"}, {"PSX_LANG off", "off", "en"}, {"empty language", nullptr, ""}};
    for (const auto& c : cases) {
        if (c.env_lang) set_env("PSX_LANG", c.env_lang);
        else {
            unsetenv("PSX_LANG");
            psx_env_reset_cache_for_tests();
            text_xlate_reset_for_tests();
        }
        setenv("PSX_XLATE_CAPTURE", "1", 1);
        env_.push_back("PSX_XLATE_CAPTURE");
        psx_env_reset_cache_for_tests();
        const std::string err = load("en");
        call(kSp, kRec);  // captured under the language of the start
        // In the PSX_LANG cases this asks for "en" and must change nothing; in the last case it is
        // what switches translation off.
        text_xlate_set_language(c.setting);
        const std::string lang = c.env_lang ? c.env_lang : "";
        call(kSp, kRec);
        EXPECT_EQ(cpu.gpr[4], kRec) << c.name;
        const std::string st = json("stats");
        // Entries stay loaded while nothing is applied, so captured strings can still be marked as
        // translated.
        EXPECT_NE(st.find("{\"lang\":\"" + lang + "\",\"apply\":false,\"capture\":true,\"table_entries\":1,"),
                  std::string::npos)
            << c.name << " " << st;
        // Labels, VRAM patches and separators, unlike entries, aren't kept while the language is
        // off.
        EXPECT_NE(st.find("\"glyph_labels\":0,"), std::string::npos) << c.name;
        EXPECT_NE(st.find("\"vram_patches\":0,"), std::string::npos) << c.name;
        EXPECT_EQ(xlate::g_msg_seps.size(), 0u) << c.name;
        EXPECT_NE(json("all").find("\"xl\":true"), std::string::npos) << c.name;
        // The one captured string has an entry, so nothing is left to translate.
        EXPECT_EQ(json("todo"), "[]") << c.name;
    }
}

TEST_F(Xlate, SelectedLanguageWinsEvenWhenEmpty) {
    table("t.toml", entry("41424331", "one", "fr = \"\"") + entry("41424332", "two", "fr = \"deux\"") +
                        entry("41424333", "three"));
    load("fr");
    // An empty fr drops its entry and doesn't fall back to en, while a missing fr does. That
    // leaves ABC2 and ABC3.
    EXPECT_EQ(xlate::g_table.size(), 2u);
    put(kRec, {'A', 'B', 'C', '2', 0x00});
    call(kSp, kRec);
    EXPECT_EQ(get(kScratch, 2), (Bytes{0x82, 0x84}));  // "d"
    // Reloaded only on a change of language.
    table("u.toml", entry("41424334", "four"));
    // The language is already fr, so u.toml isn't read yet.
    text_xlate_set_language("fr");
    EXPECT_EQ(xlate::g_table.size(), 2u);
    text_xlate_set_language("en");
    // All three entries of t.toml have an en text, and u.toml adds the fourth.
    EXPECT_EQ(xlate::g_table.size(), 4u);
}

TEST_F(Xlate, FilesInNameOrderAndABadArraySkipsItsFile) {
    // Written before a.toml on purpose: the order of creation must not matter.
    table("b.toml", entry(kTesutoHex, "second"));
    table("a.toml", entry(kTesutoHex, "first"));
    // The entry in this file is valid but is lost with it, because the bad array rejects the whole
    // file.
    table("c.toml", "msg_sep = [ 7 ]\n" + entry("41424331", "x"));
    table("d.toml", "[[entry]\nbroken");
    // Neither a file with another extension nor a directory whose name ends in .toml is read as a
    // table.
    table("e.txt", entry("41424332", "x"));
    fs::create_directories(root / "translations" / "sub.toml");
    const std::string err = load();
    EXPECT_NE(err.find("[xlate] skipped " + (root / "translations" / "c.toml").string() +
                       ": element 1 of msg_sep (line 1) is not a table\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[xlate] loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << err;
    // The log counts two records loaded, but both have the same key, so the table holds one and
    // the later file name wins.
    EXPECT_EQ(xlate::g_table.size(), 1u);
    EXPECT_EQ(xlate::g_table.begin()->second.target, "second");
}

TEST_F(Xlate, BrokenRecordsAndFilesAreNamedAndSkipped) {
    // Each bad record is skipped with a line naming its file, array, index and
    // key; the good records around it load.
    const std::string good = entry("41424331", "good");
    table("t.toml", good +                                                       // entry 1
                        entry("41424332", "x", "ram_addr = 0x180102000") +       // 2: past 32 bits
                        entry("41424333", "x", "ram_addr = -4") +                // 3
                        entry("41424334", "x", "ram_addr = \"0x80100000\"") +    // 4: a string
                        "[[entry]]\nsrc_hex = 4142\nen = \"x\"\n" +           // 5
                        "[[entry]]\nen = \"x\"\n" +                            // 6
                        entry("41424335", "x", "term = 7") +                     // 7
                        "[[glyph_label]]\naddr = 0x80100000\nsrc_hex = \"8140\"\nwidth = true\nen = \"A\"\n" +
                        "[[vram_patch]]\nx = 9223372036854775807\ny = 0\nw = 9223372036854775807\nh = 1\n"
                        "src_hex = \"0000\"\nen_hex = \"0000\"\n" +
                        "[[vram_patch]]\nx = 1000\ny = 0\nw = 100\nh = 1\nsrc_hex = \"0000\"\nen_hex = \"0000\"\n" +
                        "[[msg_sep]]\naddr = 0x100000000\n");
    table("u.toml", "not = [toml");
    const std::string err = load();
    const std::string t = (root / "translations" / "t.toml").string();
    // Entries made by entry() take four lines, so the first ones start at 1, 5, 9, 13 and 17. The
    // handwritten ones are shorter or longer, and each array has its own index from 1.
    const char* const lines[] = {
        "entry 2 (line 5) skipped: ram_addr = 6443507712 is outside 0..4294967295",
        "entry 3 (line 9) skipped: ram_addr = -4 is outside 0..4294967295",
        "entry 4 (line 13) skipped: ram_addr is not an integer",
        "entry 5 (line 17) skipped: src_hex is not a string",
        "entry 6 (line 20) skipped: no src_hex",
        "entry 7 (line 22) skipped: term is not a string",
        "glyph_label 1 (line 26) skipped: width is not an integer",
        "vram_patch 1 (line 31) skipped: x = 9223372036854775807 is outside 0..1023",
        "vram_patch 2 (line 38) skipped: the rectangle reaches past VRAM (1024 x 512)",
        "msg_sep 1 (line 45) skipped: addr = 4294967296 is outside 1..4294967295",
    };
    for (const char* l : lines) EXPECT_NE(err.find("[xlate] " + t + ": " + l + "\n"), std::string::npos) << l << "\n" << err;
    EXPECT_NE(err.find("[xlate] skipped " + (root / "translations" / "u.toml").string() + ": "), std::string::npos) << err;
    EXPECT_NE(err.find("[xlate] loaded 1 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 1 file(s)"),
              std::string::npos)
        << err;
    // 0x180102000 cut to 32 bits would be 0x80102000, a valid RAM address, so the range has to be
    // checked before the value is narrowed.
    EXPECT_TRUE(xlate::g_msg_inplace.empty()) << "no address was truncated into RAM";
}

TEST_F(Xlate, CutTranslationsSayWhere) {
    // OKAY! needs 10 bytes and its 7-byte source leaves 6. The label has no width, so its four
    // source bytes set the limit: two of three characters.
    table("t.toml", entry("83658367835883", "OKAY!", "ram_addr = 0x80102000") +
                        "[[glyph_label]]\naddr = 0x80103000\nsrc_hex = \"82608261\"\nen = \"ABC\"\n");
    load();
    put(0x80102000u, {0x83, 0x65, 0x83, 0x67, 0x83, 0x58, 0x83, 0x99});
    put(0x80103000u, {0x82, 0x60, 0x82, 0x61});
    // Started after load(), which runs a capture of its own. The cuts are reported when the text
    // is written, not when the table is read.
    testing::internal::CaptureStderr();
    call(kSp, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[xlate] the translation for 0x80102000 is cut from 10 to 6 bytes to fit its message\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[xlate] the label for 0x80103000 is cut to its first 2 characters to fit its 4 bytes\n"),
              std::string::npos)
        << err;
}

TEST_F(Xlate, HexTextsAndTerms) {
    table("t.toml", "[[entry]]\nsrc_hex = \"4142434\"\nen = \"odd\"\nterm = \"ffff\"\n"  // trailing digit ignored
                    "[[entry]]\nsrc_hex = \"41zz4344\"\nen = \"bad\"\n"                    // a bad pair: nothing
                    "[[entry]]\nsrc_hex = \"4\"\nen = \"short\"\n"
                    "[[entry]]\nsrc_hex = 4142\nen = \"not a string\"\n"
                    "[[entry]]\nsrc_hex = \"41424345\"\nen = \"none\"\nterm = \"none\"\n"
                    "[[entry]]\nsrc_hex = \"41424346\"\nen = \"other\"\nterm = \"Ffff\"\n");
    load();
    // ABC, ABCE and ABCF remain. The bad pair, the single digit and the integer give no entry.
    ASSERT_EQ(xlate::g_table.size(), 3u);
    const uint8_t abc[] = {'A', 'B', 'C'}, abce[] = {'A', 'B', 'C', 'E'}, abcf[] = {'A', 'B', 'C', 'F'};
    // Entries are keyed by the 64-bit FNV-1a hash of their source bytes, so a lookup hashes the
    // same bytes. The term "ffff" is accepted in lower case, but the mixed "Ffff" counts as
    // unknown and becomes Nul.
    EXPECT_EQ(xlate::g_table.at(psx_fnv1a64(abc, 3)).term, xlate::Term::FFFF);
    EXPECT_EQ(xlate::g_table.at(psx_fnv1a64(abce, 4)).term, xlate::Term::None);
    EXPECT_EQ(xlate::g_table.at(psx_fnv1a64(abcf, 4)).term, xlate::Term::Nul);
}

// ---- the debug command ----

TEST_F(Xlate, EveryAnswerIsValidJsonWithinItsCapacity) {
    set_env("PSX_XLATE_CAPTURE", "1");
    table("t.toml", entry(kTesutoHex, "OK") +
                        "[[glyph_label]]\naddr = 0x80106000\nsrc_hex = \"83658367\"\nen = \"say \\\"hi\\\" \\\\ \\u0001\"\n"
                        "[[vram_patch]]\nx = 0\ny = 0\nw = 1\nh = 1\nsrc_hex = \"0100\"\nen_hex = \"0200\"\n");
    // The quote has to be escaped and the lone 80 isn't valid UTF-8, so this name tests the JSON
    // writer. No record has a text under that name, so the en texts are used.
    setenv("PSX_LANG", "x\"y\x80", 1);
    env_.push_back("PSX_LANG");
    psx_env_reset_cache_for_tests();
    load();
    // 300 distinct records make the capture lists far longer than 4096 bytes, so the smaller
    // capacities below really cut them.
    for (uint32_t i = 0; i < 300; i++) {
        put(kRec - 1, {0x00});
        put(kRec, {0x83, (uint8_t)(0x40 + i % 60), 0x83, (uint8_t)(0x40 + i / 60), 0x83, 0x40, 0x00});
        call(kSp, kRec);
    }
    // Every answer into a file of its own, all parsed by one Python run (the
    // parser of json.tool), which names each file it cannot read.
    std::string files;
    int k = 0;
    for (const char* sub : {"stats", "reload", "vpatch", "glyph", "todo", "all"}) {
        for (int cap : {1 << 20, 4096, 700}) {
            const std::string a = json(sub, cap);
            // Strictly less, because the terminator needs a byte too.
            EXPECT_LT(a.size(), (size_t)cap);
            if (cap == 700 && !std::strcmp(sub, "stats")) continue;  // the fixed object needs more room
            const fs::path f = root / (std::string(sub) + "-" + std::to_string(cap) + ".json");
            std::ofstream(f) << a;
            files += " " + f.string();
            k++;
        }
    }
    const std::string cmd = "python3 -c 'import json, sys\nfor f in sys.argv[1:]:\n    try: json.load(open(f, encoding=\"utf-8\"))\n"
                            "    except Exception as e: print(f, e); sys.exit(1)' " + files;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Six commands at three capacities make 18, less the one skipped. This catches a loop that
    // checked fewer files than intended.
    EXPECT_EQ(k, 17);
    EXPECT_NE(json("glyph").find("\"en\":\"say \\\"hi\\\" \\\\ \\u0001\"}"), std::string::npos) << json("glyph");
    // The statistics keys in their order.
    const char* keys[] = {"lang", "apply", "capture", "table_entries", "distinct_captured", "calls", "hits",
                          "glyph_labels", "glyph_patched", "glyph_pending", "vram_patches", "vram_applied",
                          "msg_inplace", "msg_inplace_patched", "msg_inplace_pending"};
    const std::string st = json("stats");
    size_t at = 0;
    // Each search starts where the previous key was found, so a key out of order fails as surely
    // as a missing one.
    for (const char* k : keys) {
        const size_t p = st.find(std::string("\"") + k + "\":", at);
        ASSERT_NE(p, std::string::npos) << k;
        at = p;
    }
    EXPECT_NE(st.find("\"lang\":\"x\\\"y\\ufffd\""), std::string::npos) << st;
    // Tiny capacities: terminated, nothing past them.
    char small[8];
    std::memset(small, 'Z', sizeof small);
    // A capacity of 5 means four characters and the terminator. The Z after it shows that nothing
    // was written past the limit.
    EXPECT_EQ(text_xlate_debug_json("stats", small, 5), 4);
    EXPECT_EQ(small[4], 0);
    EXPECT_EQ(small[5], 'Z');
    EXPECT_EQ(text_xlate_debug_json("stats", small, 0), 0);
    EXPECT_EQ(text_xlate_debug_json("stats", nullptr, 5), 0);
    // A capture list cut by its room: whole records only.
    const std::string cut = json("all", 2000);
    // The closing bracket must still be there after the cut, so room for it is kept while records
    // are added.
    EXPECT_EQ(cut.back(), ']');
}

}  // namespace
