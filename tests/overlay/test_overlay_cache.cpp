// The overlay cache's files: library names, the manifest grammar, the back
// end, the root test, the trust check and the ELF export walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/overlay/overlay_cache.h"
#include "scratch_dir.h"

namespace {

// Runs a table of file names through the parser and compares the result and both outputs. The rows
// bracket the two accepted lengths: 20 characters passes while 19 and 21 fail, 29 passes while 28
// and 30 fail. Other rows keep an accepted length but move the underscore, change the suffix or
// put a non-hex character in a field.
TEST(OverlayNames, AcceptedShapesOnly) {
    struct Case {
        const char* name;
        int ok;
        // Compared only on rows with ok set; refused rows carry zeros as filler. Hex digits are
        // accepted in either case, so 8fa669a6 and 8FA669A6 both yield 0x8FA669A6.
        uint32_t region, crc;
    } cases[] = {
        {"00098000_8fa669a6.so", 1, 0x98000, 0x8FA669A6},           // 20 characters
        {"00098000_8FA669A6_0000abcd.so", 1, 0x98000, 0x8FA669A6},  // 29: third field read, ignored
        {"0009800_8fa669a6.so", 0, 0, 0},                           // 19
        {"000980000_8fa669a6.so", 0, 0, 0},                         // 21
        {"00098000_8fa669a6_000abcd.so", 0, 0, 0},                  // 28
        {"00098000_8fa669a6_00000abcd.so", 0, 0, 0},                // 30
        {"00098000_8fa669a6.SO", 0, 0, 0},                          // suffix exact
        {"00098000_8fa669a.dll", 0, 0, 0},                          // another suffix, same length
        {"00098000_8fa669a6.dll", 0, 0, 0},
        {"0009800_08fa669a6.so", 0, 0, 0},                          // "_" elsewhere
        {"00098000_8fa669a6x0000abcd.so", 0, 0, 0},
        {"0x098000_8fa669a6.so", 0, 0, 0},                          // not hex
        {"-0098000_8fa669a6.so", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Start values that no row expects, so a parser that wrote its outputs before finding a
        // bad character would be noticed in the refusal branch.
        uint32_t region = 0xDEAD, crc = 0xBEEF;
        EXPECT_EQ(psx_overlay_cache_name_parse(c.name, &region, &crc), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(region, c.region) << c.name;
            EXPECT_EQ(crc, c.crc) << c.name;
        } else {
            EXPECT_EQ(region, 0xDEADu) << c.name << ": outputs written only on success";
        }
    }
}

// Returns n copies of fill with no newline, so callers append their own line ending and can build
// lines of an exact length.
std::string line_of(size_t n, char fill = ' ') { return std::string(n, fill); }

// One function entered at 0x80010000 whose code is 0x20 bytes.
const std::string kFn = "F 80010000 1234abcd\nR 80010000 20\n";

// Each text is parsed whole and must give both the verdict and the exact reason, including the
// line number or function address at fault. The duplicate row spells its second entry 00010000,
// which collides with 80010000 only after normalisation. In the range past RAM, 0x801FFFF0 plus
// 0x20 ends at 0x80200010, 16 bytes beyond the 2 MB of RAM.
TEST(OverlayManifest, Grammar) {
    // One "#" and 127 fill characters make exactly 128, the longest line accepted. Rows add a CR,
    // which does not count towards the limit, or one more "x", which makes 129 and is refused.
    const std::string comment128 = "#" + line_of(127, 'x');
    struct Case {
        const char* what;
        std::string text;
        int ok;
        // Compared on accepted rows too, so a successful parse has to leave the reason empty.
        const char* why = "";  // the refusal's reason
    } cases[] = {
        {"one function", kFn, 1},
        {"crlf line endings", "F 80010000 1234abcd\r\nR 80010000 20\r\n", 1},
        {"128 characters then CR", comment128 + "\r\n" + kFn, 1},
        {"129 characters", comment128 + "x\n" + kFn, 0, "line 1: more than 128 characters"},
        {"160 characters", "#" + line_of(159, 'x') + "\n" + kFn, 0, "line 1: longer than 159 bytes"},
        {"byte 0x80", "# \x80\n" + kFn, 0, "line 1: a byte that is not ASCII text"},
        {"NUL byte", std::string("# a\0b\n", 6) + kFn, 0, "line 1: a byte that is not ASCII text"},
        {"0x prefix", "F 0x80010000 1234abcd\nR 80010000 20\n", 0, "line 1: an F line that is not two hex fields of up to 8 digits"},
        {"nine digits", "F 080010000 1234abcd\nR 80010000 20\n", 0, "line 1: an F line that is not two hex fields of up to 8 digits"},
        {"third F field", "F 80010000 1234abcd 5\nR 80010000 20\n", 0, "line 1: an F line that is not two hex fields of up to 8 digits"},
        {"missing field", "F 80010000\nR 80010000 20\n", 0, "line 1: an F line that is not two hex fields of up to 8 digits"},
        {"trailing text", "F 80010000 1234abcd\nR 80010000 20 x\n", 0, "line 2: an R line that is not two hex fields of up to 8 digits"},
        {"R length 0", "F 80010000 1234abcd\nR 80010000 0\n", 0, "line 2: an empty range"},
        {"R before F ignored", "R 80000000 4\n" + kFn, 1},
        {"comments and P only", "# just a comment\nP 1234\n", 0, "no function (F line)"},
        {"empty", "", 0, "no function (F line)"},
        {"second P", "P 1\nP 2\n" + kFn, 0, "line 2: a second P line"},
        {"P of 16 digits", "P 0123456789abcdef\n" + kFn, 1},
        {"P of 17 digits", "P 0123456789abcdef0\n" + kFn, 0, "line 1: a P line that is not one hex field of up to 16 digits"},
        {"entry outside its ranges", "F 80010040 1\nR 80010000 20\n", 0, "function 0x80010040: its entry and ranges must be word-aligned RAM, not overlap, and hold the entry"},
        {"duplicate entry", kFn + "F 00010000 5\nR 80010000 20\n", 0, "function 0x80010000: listed twice"},
        {"range past RAM", "F 80010000 1\nR 80010000 20\nF 801FFFF0 1\nR 801FFFF0 20\n", 0, "function 0x801FFFF0: its entry and ranges must be word-aligned RAM, not overlap, and hold the entry"},
        {"other lines ignored", "X 1 2\nFoo\n  # indented\n" + kFn, 1},
        {"indented record", "  F 80010000 1234abcd\n\tR 80010000 20\n", 1},
        {"lower and upper hex", "F 8001000a 1234ABCD\nR 8001000A 20\n", 0, "function 0x8001000A: its entry and ranges must be word-aligned RAM, not overlap, and hold the entry"},  // unaligned entry
    };
    for (const Case& c : cases) {
        OverlayManifest m;
        std::string why;
        // Data and size are passed separately so that the row with an embedded NUL reaches the
        // parser in full; a C string would end at that byte and hide it.
        EXPECT_EQ(overlay_manifest_parse_text_why(c.text.data(), c.text.size(), &m, &why), c.ok) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        if (c.ok) EXPECT_GE(m.n, 1) << c.what;
        else EXPECT_EQ(m.fns, nullptr) << c.what;
        // Runs after refusals as well, so freeing has to accept a manifest whose function list is
        // null.
        overlay_manifest_free(&m);
    }
}

// Pins the limit of 16 ranges for one function from both sides: the same text is accepted with 16
// R lines and refused once a seventeenth is appended.
TEST(OverlayManifest, SixteenRangesAndTheSeventeenth) {
    std::string t = "F 80010000 1\n";
    for (int i = 0; i < 16; i++) {
        char r[32];
        // Ranges of 4 bytes start 8 bytes apart, from 0x80010000 to 0x80010078, so none overlap
        // and the first one holds the entry. That leaves the number of ranges as the property
        // being tested.
        std::snprintf(r, sizeof r, "R %08x 4\n", 0x80010000u + 8u * (uint32_t)i);
        t += r;
    }
    OverlayManifest m;
    ASSERT_EQ(overlay_manifest_parse_text(t.data(), t.size(), &m), 1);
    EXPECT_EQ(m.fns[0].n, 16);
    overlay_manifest_free(&m);
    // 0x80010100 is word-aligned and lies clear of the earlier ranges, the last of which ends at
    // 0x8001007C, so the count is what gets this line refused.
    t += "R 80010100 4\n";
    EXPECT_EQ(overlay_manifest_parse_text(t.data(), t.size(), &m), 0);
}

// Checks the fields a parsed manifest carries besides its ranges. With no provenance line the
// result is authority; an unknown name, or the same valid line given twice, is ambiguous. None of
// these make the parse fail, so a caller has to look at the provenance field itself.
TEST(OverlayManifest, ParsedFieldsProvenanceAndDigest) {
    const std::string digest(64, 'a');
    struct Case {
        std::string lines;
        int provenance;
    } cases[] = {
        {"", MANIFEST_PROVENANCE_AUTHORITY},
        {"# brevian overlay provenance hosted-v1\n", MANIFEST_PROVENANCE_HOSTED},
        {"# brevian overlay provenance orphan-v1\r\n", MANIFEST_PROVENANCE_ORPHAN},
        {"# brevian overlay provenance other\n", MANIFEST_PROVENANCE_AMBIGUOUS},
        {"# brevian overlay provenance hosted-v1\n# brevian overlay provenance hosted-v1\n",
         MANIFEST_PROVENANCE_AMBIGUOUS},
    };
    for (const Case& c : cases) {
        // The entry is written as 00010000 while its ranges use 80010000. The parser accepts the
        // mix because it brings the entry to the 0x8001xxxx form before testing that a range holds
        // it.
        const std::string t = c.lines + "P 00000000deadbeef\n# brevian overlay digest " + digest + "\n" +
                              "F 00010000 1234abcd\nR 80010000 20\nR 80010040 8\n";
        OverlayManifest m;
        ASSERT_EQ(overlay_manifest_parse_text(t.data(), t.size(), &m), 1) << c.lines;
        EXPECT_EQ(m.provenance, c.provenance) << c.lines;
        EXPECT_EQ(m.has_pair_id, 1);
        EXPECT_EQ(m.pair_id, 0xDEADBEEFull);
        EXPECT_EQ(m.has_digest, 1);
        // The 64 digest characters are read as hex pairs, so "aa" becomes the single byte 0xAA.
        EXPECT_EQ(m.digest[0], 0xAA);
        ASSERT_EQ(m.n, 1);
        EXPECT_EQ(m.fns[0].entry, 0x80010000u) << "entries are normalised to KSEG0";
        EXPECT_EQ(m.fns[0].crc, 0x1234ABCDu);
        EXPECT_EQ(m.fns[0].n, 2);
        // Ranges keep the order of their R lines: index 1 is the second line, 8 bytes at
        // 0x80010040.
        EXPECT_EQ(m.fns[0].len[1], 8u);
        overlay_manifest_free(&m);
    }
    // Two digest lines: neither counts.
    const std::string two = "# brevian overlay digest " + digest + "\n# brevian overlay digest " + digest + "\n" + kFn;
    OverlayManifest m;
    ASSERT_EQ(overlay_manifest_parse_text(two.data(), two.size(), &m), 1);
    // Repeating the digest line does not refuse the manifest. The parse returns 1 but reports no
    // digest, even though both lines agree.
    EXPECT_EQ(m.has_digest, 0);
    overlay_manifest_free(&m);
}

// Writes a file just over the size limit and expects a refusal, then rewrites it with the function
// text alone and expects success. The second half shows that the size, and not the function text,
// caused the first refusal.
TEST(OverlayManifest, FileOverTheLimitIsRefusedUnread) {
    ScratchDir d;
    const std::string p = d / "00010000_00000000.ranges";
    {
        std::ofstream f(p, std::ios::binary);
        f << kFn;
        // The padding alone is as long as the limit, so together with kFn the file exceeds it by
        // the length of kFn.
        f << std::string(OVERLAY_MANIFEST_MAX_BYTES, '\n');
    }
    OverlayManifest m;
    EXPECT_EQ(overlay_manifest_parse_file(p.c_str(), &m), 0);
    {
        // The inner scope closes the stream, and so flushes it, before the parser opens the same
        // path.
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << kFn;
    }
    EXPECT_EQ(overlay_manifest_parse_file(p.c_str(), &m), 1);
    overlay_manifest_free(&m);
    // The manifest path is the library path with .so replaced by .ranges. A path with another
    // suffix has no manifest and yields an empty string.
    EXPECT_EQ(overlay_manifest_path("/a/b/00010000_00000000.so"), "/a/b/00010000_00000000.ranges");
    EXPECT_EQ(overlay_manifest_path("/a/b/x.dll"), "");
}

// Each row gives a configured name, the value of PSX_OVERLAY_BACKEND and whether gcc is available.
// A recognised variable overrides the configuration; an empty or unknown one leaves the
// configuration in charge. Only the automatic choice looks at availability: "auto" without gcc
// gives tcc, while an explicit "gcc" stays gcc.
TEST(OverlayBackend, ResolutionTable) {
    struct Case {
        const char* cfg;
        const char* env;
        int gcc;
        int want;
    } cases[] = {
        {"gcc", nullptr, 0, OVERLAY_BACKEND_GCC},       // an explicit gcc is honoured without a toolchain
        {"tcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"auto", nullptr, 1, OVERLAY_BACKEND_GCC},
        {"auto", nullptr, 0, OVERLAY_BACKEND_TCC},
        {nullptr, nullptr, 1, OVERLAY_BACKEND_GCC},
        {"auto-no-gcc", nullptr, 1, OVERLAY_BACKEND_TCC},
        {"gcc", "auto-no-gcc", 1, OVERLAY_BACKEND_TCC},  // the variable decides
        {"auto-no-gcc", "gcc", 0, OVERLAY_BACKEND_GCC},
        {"tcc", "auto", 1, OVERLAY_BACKEND_GCC},
        {"tcc", "nonsense", 1, OVERLAY_BACKEND_TCC},     // an unknown value falls back to the configuration
        {"gcc", "", 0, OVERLAY_BACKEND_GCC},
    };
    for (const Case& c : cases) {
        // Every row sets or clears the variable, because the environment belongs to the process
        // and a value from the row before would otherwise decide this one.
        if (c.env) setenv("PSX_OVERLAY_BACKEND", c.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(overlay_backend_resolve(c.cfg, c.gcc), c.want) << (c.cfg ? c.cfg : "null") << " / "
                                                                 << (c.env ? c.env : "unset");
        // Resolving also records the result as the active back end, so the two calls must be made
        // in this order.
        EXPECT_EQ(overlay_backend_active(), c.want);
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    struct Name {
        int b;
        const char* name;
    } names[] = {{0, "auto"}, {1, "gcc"}, {2, "auto"}, {3, "tcc"}, {4, "auto-no-gcc"}, {99, "auto"}};
    // Values without a name of their own, here 2 and 99, read as "auto" and not as null, so the
    // result can be printed directly.
    for (const Name& n : names) EXPECT_STREQ(overlay_backend_name(n.b), n.name) << n.b;
}

// The root test works on whole path components and is case-sensitive: "/cx/a.so" and "/C/a.so" are
// outside "/c". Trailing slashes on the root make no difference, so one expected row serves all
// three spellings.
TEST(OverlayPaths, RootTestAndTiers) {
    const char* paths[] = {"/c/G/gcc/x.so", "/c", "/c/", "/cx/a.so", "/c//a.so", "/C/a.so", "c/a.so"};
    for (const char* root : {"/c", "/c/", "/c///"}) {
        // In the order of paths. The bare "/c" is the root itself and not under it, while "/c/"
        // already counts as under it.
        const int want[] = {1, 0, 1, 0, 1, 0, 0};
        for (size_t i = 0; i < sizeof paths / sizeof *paths; i++)
            EXPECT_EQ(cache_path_has_root(paths[i], root), want[i]) << paths[i] << " under " << root;
    }
    EXPECT_EQ(cache_path_has_root("/anything", "/"), 1);
    // An empty root contains nothing, so an unset root cannot let every path through.
    EXPECT_EQ(cache_path_has_root("rel", ""), 0);
    // The tier comes from a whole directory name matched without regard to case, so "TCC" counts
    // and "gccx" does not. With both names present, as in gcc/tcc, the result is gcc. Backslashes
    // do not separate components.
    struct Tier {
        const char* path;
        int tier;
    } tiers[] = {{"/c/G/gcc/linux-x64/t/a.so", CACHE_TIER_GCC}, {"/c/G/TCC/a.so", CACHE_TIER_TCC},
                 {"/c/G/gcc/tcc/a.so", CACHE_TIER_GCC},         {"/c/gccx/a.so", CACHE_TIER_UNKNOWN},
                 {"/c\\gcc\\a.so", CACHE_TIER_UNKNOWN}};
    for (const Tier& t : tiers) EXPECT_EQ(cache_tier_from_path(t.path), t.tier) << t.path;
}

TEST(OverlayPaths, CanonicalFormResolvesLinks) {
    ScratchDir d;
    ASSERT_EQ(::mkdir((d / "real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink((d / "real").c_str(), (d / "link").c_str()), 0);
    char canon[1024], want[1024];
    ASSERT_EQ(overlay_path_canonicalize((d / "link").c_str(), canon, sizeof canon), 1);
    // The real folder is canonicalised as well, since the scratch folder may itself lie below a
    // link and its plain path need not be the canonical one.
    ASSERT_EQ(overlay_path_canonicalize((d / "real").c_str(), want, sizeof want), 1);
    EXPECT_STREQ(canon, want);
    EXPECT_EQ(overlay_path_canonicalize((d / "missing").c_str(), canon, sizeof canon), 0);
    EXPECT_EQ(overlay_path_canonicalize("", canon, sizeof canon), 0);
    EXPECT_EQ(overlay_path_canonicalize((d / "real").c_str(), canon, 4), 0) << "does not fit";
}

// The marker is a sibling file named after the library with .resident in place of .so. The library
// itself is never created here, so the answer rests on the marker's content alone.
TEST(OverlayPaths, ResidentMarker) {
    ScratchDir d;
    const std::string lib = d / "00010000_00000000.so";
    EXPECT_EQ(cache_path_is_bios_resident(lib.c_str()), 0);
    // The unnamed stream is destroyed at the end of the statement, which closes the file before it
    // is read. The leading "xx " shows that the marker text need not start the file.
    std::ofstream(d / "00010000_00000000.resident") << "xx brevian bios resident shard v1\n";
    EXPECT_EQ(cache_path_is_bios_resident(lib.c_str()), 1);
    std::ofstream(d / "00010000_00000000.resident") << std::string(300, 'x') << "brevian bios resident shard v1";
    EXPECT_EQ(cache_path_is_bios_resident(lib.c_str()), 0) << "only the first 255 bytes count";
}

// ---- ELF export walk ----

std::vector<uint8_t> read_all(const char* path) {
    // A file that cannot be opened yields an empty vector; the callers' assertions then stop the
    // test.
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Puts the bytes into a scratch file because the export walk takes a descriptor. Returns the
// walk's own result; the names are strings of their own and outlive the file.
int walk_bytes(const std::vector<uint8_t>& bytes, std::vector<std::string>* names) {
    ScratchDir d;
    const std::string p = d / "x.so";
    std::ofstream(p, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    const int r = overlay_elf_export_names(fd, names);
    ::close(fd);
    return r;
}

TEST(OverlayElf, ExportNamesOfAFixture) {
    const std::vector<uint8_t> good = read_all(OVL_FIX_FOUR);
    std::vector<std::string> names;
    ASSERT_EQ(walk_bytes(good, &names), 1);
    for (const char* want : {"overlay_abi", "overlay_init", "overlay_flush_cycles", "func_80100000", "func_80100060"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    EXPECT_EQ(std::find(names.begin(), names.end(), "body"), names.end()) << "static functions are not exported";
}

// Damages a copy of a good library in one place per row and expects the walk to refuse it with no
// names collected. The offsets are those of the 64-bit ELF header: 0x28 holds the section table's
// offset, 0x3A the size of one section header and 0x3C their number.
TEST(OverlayElf, MalformedFilesAreRefusedWithoutReadingPastThem) {
    const std::vector<uint8_t> good = read_all(OVL_FIX_GOOD);
    ASSERT_GT(good.size(), 64u);
    uint64_t shoff;
    // Copied out with memcpy because the byte buffer promises no alignment for a 64-bit read.
    std::memcpy(&shoff, good.data() + 0x28, 8);
    struct Case {
        const char* what;
        size_t off;
        std::vector<uint8_t> bytes;
        // The new file size, where 0 keeps the full length. Cutting at shoff + 8 ends the file
        // inside the first section header; cutting at 40 ends it right before the field at 0x28.
        size_t truncate;
    } cases[] = {
        {"magic", 0, {0x7E}, 0},
        {"class", 4, {1}, 0},                                  // ELFCLASS32
        {"machine", 18, {0x28, 0}, 0},                         // EM_ARM
        {"section table past the end", 0x28, {0xF0, 0xFF, 0xFF, 0x0F, 0, 0, 0, 0}, 0},
        {"section count past the end", 0x3C, {0xFF, 0x7F}, 0},
        {"section entry size", 0x3A, {0x20, 0}, 0},
        {"truncated", 0, {}, (size_t)shoff + 8},
        {"header only", 0, {}, 40},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        for (size_t i = 0; i < c.bytes.size(); i++) b[c.off + i] = c.bytes[i];
        if (c.truncate) b.resize(c.truncate);
        std::vector<std::string> names;
        EXPECT_EQ(walk_bytes(b, &names), 0) << c.what;
        // A failed walk must not leave a partial list that a caller could take for a complete one.
        EXPECT_TRUE(names.empty()) << c.what;
    }
    // A symbol table whose offset lies outside the file.
    std::vector<uint8_t> b = good;
    uint16_t shnum;
    std::memcpy(&shnum, b.data() + 0x3C, 2);
    bool patched = false;
    for (uint16_t i = 0; i < shnum; i++) {
        // Section headers are 64 bytes each in 64-bit ELF, with the type at offset 4 and the file
        // offset at 0x18.
        uint8_t* sh = b.data() + shoff + 64u * i;
        uint32_t type;
        std::memcpy(&type, sh + 4, 4);
        if (type == 11) {  // SHT_DYNSYM
            // An offset of 1 TiB, far past the end of the fixture, while the section headers
            // themselves stay readable.
            const uint64_t far = 1ull << 40;
            std::memcpy(sh + 0x18, &far, 8);
            patched = true;
        }
    }
    // Without a dynamic symbol section nothing would have been changed and the check below would
    // say nothing about its offset.
    ASSERT_TRUE(patched);
    std::vector<std::string> names;
    EXPECT_EQ(walk_bytes(b, &names), 0) << "dynsym offset";
}

}  // namespace
