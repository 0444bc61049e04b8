/*
 * Tests the PS-X EXE parser with images built byte by byte, so that a wrong header layout cannot
 * cancel itself out. make_exe lays out a valid file, and put32 and set_guard then patch single
 * header fields to create the case at hand. The bytes go to parse_buffer directly, or through a
 * temporary file to parse_file, and the verdict is checked together with the exact message. The
 * later tests take a parsed executable further, to its analysis guard and to the bound that may
 * cut its payload. Header size and payload length have to agree throughout, and mismatches are
 * refused.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ps1_exe_parser.h"

using Brevian::PS1Executable;
using Brevian::PS1ExeHeader;
using Brevian::PS1ExeParser;

namespace {

using Bytes = std::vector<uint8_t>;

// Stores v least significant byte first whatever the host's byte order: 0x80010000 becomes 00 00
// 01 80. There is no bounds check, so off + 4 must not exceed the size of b.
void put32(Bytes& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}

// A file image laid out by byte offset (not through the header record), so
// the record's layout is checked too. The payload counts up from 1, so no
// payload byte is zero unless a case makes it so.
Bytes make_exe(uint32_t load, uint32_t pc, uint32_t size) {
    // The 2048-byte header starts out zeroed, so a case that does not patch them has no BSS, no
    // stack values and no guard. The payload runs from 1 to 255 and starts over: index 254 gives
    // 255 and index 255 gives 1.
    Bytes b(2048 + size_t(size), 0);
    std::memcpy(b.data(), "PS-X EXE", 8);
    put32(b, 0x10, pc);
    put32(b, 0x18, load);
    put32(b, 0x1C, size);
    for (size_t i = 0; i < size; ++i) b[2048 + i] = uint8_t(1 + i % 255);
    return b;
}

// Writes the guard mark into the unused tail of the header, at 0x7E0 to 0x7EB, just before the
// payload at 0x800. The copy takes exactly 8 characters without the terminator, so magic must have
// at least that many.
void set_guard(Bytes& b, const char* magic, uint32_t size) {
    std::memcpy(b.data() + 0x7E0, magic, 8);
    put32(b, 0x7E8, size);
}

std::string temp_path(const char* name) { return ::testing::TempDir() + name; }

// A failed ASSERT leaves this helper but not the calling test, which goes on with whatever file is
// there. Opening with "wb" empties an existing file, so a path can be used again.
void write_file(const std::string& path, const Bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

}  // namespace

// The fields get different values, so two that were swapped in the record would show. The last
// check places the end of the named fields at 0x40, which catches padding or a missing field.
TEST(ExeParser, HeaderRecordMatchesFileOffsets) {
    Bytes b = make_exe(0x80010000, 0x80010004, 8);
    put32(b, 0x14, 0x11111111);
    put32(b, 0x28, 0x22222222);
    put32(b, 0x2C, 0x33333333);
    put32(b, 0x30, 0x44444444);
    put32(b, 0x34, 0x55555555);
    put32(b, 0x38, 0x66666666);
    put32(b, 0x3C, 0x77777777);
    PS1ExeHeader h;
    std::memcpy(&h, b.data(), sizeof h);
    EXPECT_EQ(h.initial_pc, 0x80010004u);
    EXPECT_EQ(h.initial_gp, 0x11111111u);
    EXPECT_EQ(h.load_address, 0x80010000u);
    EXPECT_EQ(h.file_size, 8u);
    EXPECT_EQ(h.memfill_start, 0x22222222u);
    EXPECT_EQ(h.memfill_size, 0x33333333u);
    EXPECT_EQ(h.initial_sp, 0x44444444u);
    EXPECT_EQ(h.initial_fp, 0x55555555u);
    EXPECT_EQ(h.stack_base, 0x66666666u);
    EXPECT_EQ(h.stack_offset, 0x77777777u);
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(&h.reserved) - reinterpret_cast<const uint8_t*>(&h), 0x40);
}

// ok and msg are separate because a message does not mean failure: an entry point outside the
// payload is accepted with a warning. Several cases sit on a limit. A payload may end exactly at
// 0x80200000 (0x801F0000 + 0x10000), but one more word is refused. The entry point 0x80010010
// already counts as outside a 16-byte payload, since the end is exclusive.
TEST(ExeParser, BufferVerdicts) {
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        bool ok;
        const char* msg;  // whole expected error_msg ("" = left untouched)
    };
    const Case cases[] = {
        {"smallest file", [] { return make_exe(0x80010000, 0x80010000, 4); }, true, ""},
        {"one byte short of the smallest",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             b.pop_back();
             return b;
         },
         false, "Buffer too small: 2051 bytes (minimum 2052 bytes)"},
        {"trailing byte",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             b.push_back(0);
             return b;
         },
         false, "File size mismatch: header specifies 2052 bytes total (2048 + 4), got 2053"},
        {"payload shorter than the header says",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             // The payload really has 16 bytes while the header now says 20, so 2068 bytes are
             // expected and 2064 are there.
             put32(b, 0x1C, 20);
             return b;
         },
         false, "File size mismatch: header specifies 2068 bytes total (2048 + 20), got 2064"},
        {"wrong magic",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             b[7] = 'F';
             return b;
         },
         false, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
        {"magic with a zero byte inside",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             // A zero byte would end the text early if the magic were printed as a C string. The
             // message shows it as \x00 and keeps the characters after it.
             b[2] = 0;
             return b;
         },
         false, "Invalid magic identifier. Expected 'PS-X EXE', got 'PS\\x00X EXE'"},
        {"load address in KSEG1", [] { return make_exe(0xA0010000, 0x80010000, 4); }, false,
         "Invalid load address 0xA0010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"load address in KUSEG", [] { return make_exe(0x00010000, 0x80010000, 4); }, false,
         "Invalid load address 0x00010000. Must be in KSEG0 (0x80000000-0x9FFFFFFF)"},
        {"zero payload size",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             // The file still has 4 payload bytes, so its length is wrong as well. The expected
             // message shows that the size field is judged before it is compared with the file.
             put32(b, 0x1C, 0);
             return b;
         },
         false, "Invalid file size: 0 bytes"},
        {"payload larger than RAM",
         [] {
             Bytes b = make_exe(0x80000000, 0x80000000, 4);
             // 0x200004 is 2097156, one word over 2 MiB. The range check comes before the length
             // comparison, so the case needs no payload of that size.
             put32(b, 0x1C, 0x200004);
             return b;
         },
         false, "Suspicious file size: 2097156 bytes (> 2MB). PS1 only has 2MB RAM"},
        {"payload ends exactly at the end of RAM", [] { return make_exe(0x801F0000, 0x801F0000, 0x10000); }, true,
         ""},
        {"payload one word past the end of RAM", [] { return make_exe(0x801F0000, 0x801F0000, 0x10004); }, false,
         "Load region overflows RAM: 0x801F0000-0x80200004 (beyond 0x80200000)"},
        {"load address at the top of KSEG0",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 4);
             // The last KSEG0 address passes the segment check, and the end, 0x9FFFFFFF + 4 =
             // 0xA0000003, then fails the RAM limit.
             put32(b, 0x18, 0x9FFFFFFF);
             return b;
         },
         false, "Load region overflows RAM: 0x9FFFFFFF-0xA0000003 (beyond 0x80200000)"},
        {"entry point in KUSEG", [] { return make_exe(0x80010000, 0x00010000, 4); }, false,
         "Invalid entry point 0x00010000. Must be in KSEG0"},
        {"entry point in KSEG1", [] { return make_exe(0x80010000, 0xBFC00000, 4); }, false,
         "Invalid entry point 0xBFC00000. Must be in KSEG0"},
        {"entry point just past the payload", [] { return make_exe(0x80010000, 0x80010010, 16); }, true,
         "Warning: Entry point 0x80010010 is outside loaded range [0x80010000, 0x80010010). This may indicate "
         "overlay-based loading."},
        {"entry point below the payload", [] { return make_exe(0x80010000, 0x8000FFFC, 16); }, true,
         "Warning: Entry point 0x8000FFFC is outside loaded range [0x80010000, 0x80010010). This may indicate "
         "overlay-based loading."},
        {"BSS right after the payload, nonzero payload",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             put32(b, 0x28, 0x80010010);
             put32(b, 0x2C, 0x100);
             return b;
         },
         true, ""},
        {"BSS inside the payload over zero bytes",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             // Clears the last 8 of the 16 payload bytes, from 0x80010008 on, which is where the
             // BSS starts. An overlap is accepted when the shared bytes are zero, because clearing
             // the BSS then changes nothing.
             std::fill(b.begin() + 2048 + 8, b.end(), 0);
             put32(b, 0x28, 0x80010008);
             put32(b, 0x2C, 0x100);
             return b;
         },
         true, ""},
        {"BSS inside the payload, nonzero byte past the BSS end",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             std::fill(b.begin() + 2048 + 8, b.end(), 0);
             // The nonzero byte lies at 0x8001000F, after the BSS end at 0x8001000C, and the file
             // is still refused. The bytes looked at run from the BSS start to the end of the
             // payload, not to the end of the BSS.
             b.back() = 0x5A;
             put32(b, 0x28, 0x80010008);
             put32(b, 0x2C, 4);
             return b;
         },
         false,
         "BSS section [0x80010008, 0x8001000C) overlaps non-zero code/data [0x80010000, 0x80010010)"},
        {"BSS inside the payload, nonzero first byte",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             // Clearing starts one byte later than in the cases above, so the byte at 0x80010008,
             // with value 9, stays and is the first one the BSS covers.
             std::fill(b.begin() + 2048 + 9, b.end(), 0);
             put32(b, 0x28, 0x80010008);
             put32(b, 0x2C, 0x100);
             return b;
         },
         false,
         "BSS section [0x80010008, 0x80010108) overlaps non-zero code/data [0x80010000, 0x80010010)"},
        {"BSS before the payload",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             // The range ends at 0x8000F010, well before the code, so there is no overlap;
             // starting below the load address is enough to be refused. The next case shows that a
             // size of 0 makes the start irrelevant.
             put32(b, 0x28, 0x8000F000);
             put32(b, 0x2C, 0x10);
             return b;
         },
         false, "BSS section [0x8000F000, 0x8000F010) begins before code [0x80010000, 0x80010010)"},
        {"BSS before the payload but of size 0",
         [] {
             Bytes b = make_exe(0x80010000, 0x80010000, 16);
             put32(b, 0x28, 0x8000F000);
             return b;
         },
         true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string msg = "";
        auto exe = PS1ExeParser::parse_buffer(c.make(), msg);
        EXPECT_EQ(exe.has_value(), c.ok);
        EXPECT_EQ(msg, c.msg);
    }
}

TEST(ExeParser, SuccessKeepsCallersTextAndFillsTheRecord) {
    Bytes b = make_exe(0x80010000, 0x80010008, 0x800);
    put32(b, 0x38, 0x801FFF00);
    std::string msg = "earlier text";
    auto exe = PS1ExeParser::parse_buffer(b, msg);
    ASSERT_TRUE(exe);
    EXPECT_EQ(msg, "earlier text");
    EXPECT_EQ(exe->load_address(), 0x80010000u);
    EXPECT_EQ(exe->entry_point(), 0x80010008u);
    EXPECT_EQ(exe->code_size(), 0x800u);
    EXPECT_EQ(exe->header.stack_base, 0x801FFF00u);
    EXPECT_EQ(exe->end_address(), 0x80010800u);
    EXPECT_TRUE(exe->header.entry_in_range());
    ASSERT_EQ(exe->code_data.size(), 0x800u);
    EXPECT_TRUE(std::equal(exe->code_data.begin(), exe->code_data.end(), b.begin() + 2048));
    // Words are little-endian; only aligned addresses inside the payload read.
    EXPECT_EQ(exe->read_word(0x80010000), 0x04030201u);
    // The last word of the payload: 0x7FC + 4 = 0x800. The top byte is widened to unsigned before
    // the shift by 24, because a plain byte is promoted to int and could reach the sign bit. Here
    // the bytes are 5, 6, 7, 8, giving 0x08070605.
    EXPECT_EQ(exe->read_word(0x800107FC), uint32_t(b[2048 + 0x7FC]) | b[2048 + 0x7FD] << 8 |
                                              b[2048 + 0x7FE] << 16 | uint32_t(b[2048 + 0x7FF]) << 24);
    EXPECT_FALSE(exe->read_word(0x80010800));
    EXPECT_FALSE(exe->read_word(0x8000FFFC));
    EXPECT_FALSE(exe->read_word(0x80010002));
    EXPECT_FALSE(exe->has_analysis_guard());
}

TEST(ExeParser, ValidateChecksPayloadLength) {
    std::string msg;
    auto exe = PS1ExeParser::parse_buffer(make_exe(0x80010000, 0x80010000, 16), msg);
    ASSERT_TRUE(exe);
    // code_data can be changed after parsing, so validate has to compare it with the header again
    // instead of relying on the earlier verdict.
    exe->code_data.pop_back();
    EXPECT_FALSE(exe->validate(msg));
    EXPECT_EQ(msg, "Code data size mismatch: header specifies 16 bytes, got 15");
}

TEST(ExeParser, FileVerdicts) {
    const std::string dir = temp_path("exe_parser_files");
    std::filesystem::create_directories(dir);

    std::string msg;
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/missing.exe", msg));
    EXPECT_EQ(msg, "Failed to open file: " + dir + "/missing.exe: No such file or directory");

    Bytes small(2051, 0);
    std::memcpy(small.data(), "PS-X EXE", 8);
    write_file(dir + "/small.exe", small);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/small.exe", msg));
    EXPECT_EQ(msg, "File too small: 2051 bytes (minimum 2052 bytes)");

    write_file(dir + "/empty.exe", {});
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/empty.exe", msg));
    EXPECT_EQ(msg, "File too small: 0 bytes (minimum 2052 bytes)");

    // Things that are not regular files are refused without blocking: a
    // folder, a FIFO with no writer, a device.
    const std::string fifo = dir + "/fifo.exe";
    // A FIFO left by an earlier run would make mkfifo fail, as it does not replace an existing
    // name.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A plain open of a FIFO for reading waits until a writer appears, and /dev/zero has no end,
    // so either could hang a parser that simply opened and read its input.
    for (const std::string& p : {dir, fifo, std::string("/dev/zero")}) {
        msg.clear();
        EXPECT_FALSE(PS1ExeParser::parse_file(p, msg)) << p;
        EXPECT_EQ(msg, "Failed to open file: " + p + ": not a regular file") << p;
    }

    Bytes good = make_exe(0x80010000, 0x80010000, 0x1000);
    write_file(dir + "/good.exe", good);
    // Success leaves the caller's text alone, so the message of the last refusal must be cleared
    // for the check below to mean anything.
    msg = "";
    auto exe = PS1ExeParser::parse_file(dir + "/good.exe", msg);
    ASSERT_TRUE(exe);
    EXPECT_EQ(msg, "");
    EXPECT_EQ(exe->code_size(), 0x1000u);

    // The same verdicts as the buffer parser.
    Bytes bad = make_exe(0x80010000, 0x00010000, 4);
    write_file(dir + "/bad.exe", bad);
    EXPECT_FALSE(PS1ExeParser::parse_file(dir + "/bad.exe", msg));
    EXPECT_EQ(msg, "Invalid entry point 0x00010000. Must be in KSEG0");
}

TEST(ExeParser, HugeFileIsJudgedWithoutReadingItAll) {
    // A sparse 3 GiB file with a valid header in front: the verdict is the
    // size mismatch, and reading it whole would need 3 GiB of memory.
    const std::string path = temp_path("exe_parser_huge.exe");
    write_file(path, make_exe(0x80010000, 0x80010000, 0x800));
    // off_t(3) widens before the shift, since 3 << 30 does not fit in a 32-bit int. The result is
    // 3221225472 bytes, all but the first 4096 a hole that takes no disk space.
    ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
    std::string msg;
    EXPECT_FALSE(PS1ExeParser::parse_file(path, msg));
    EXPECT_EQ(msg, "File size mismatch: header specifies 4096 bytes total (2048 + 2048), got 3221225472");

    // A bad header still decides first.
    Bytes bad = make_exe(0x80010000, 0x80010000, 0x800);
    // This file has the wrong length too, so the message about the magic shows that header checks
    // come before the length comparison.
    bad[0] = 'X';
    write_file(path, bad);
    ASSERT_EQ(truncate(path.c_str(), off_t(3) << 30), 0);
    EXPECT_FALSE(PS1ExeParser::parse_file(path, msg));
    EXPECT_EQ(msg, "Invalid magic identifier. Expected 'PS-X EXE', got 'XS-X EXE'");
    std::remove(path.c_str());
}

TEST(ExeParser, AnalysisGuardDecoding) {
    // expect is 0 when the header carries no valid guard. A guard counts if the magic matches
    // exactly, its size is a nonzero multiple of 4 up to 4096, and at least one word of the
    // payload stays outside it: 4096 + 4 fits in 4100 but not in 4099. file_size is passed on its
    // own, so the 4-byte payload built below does not matter.
    struct Case {
        const char* magic;
        uint32_t guard;
        uint32_t file_size;
        uint32_t expect;
    } cases[] = {
        {"BRVNGRD1", 4096, 4100, 4096},  // one word left outside the guard
        {"BRVNGRD1", 4096, 4099, 0},     // not even one word left
        {"BRVNGRD1", 4, 8, 4},
        {"BRVNGRD1", 0, 8192, 0},
        {"BRVNGRD1", 6, 8192, 0},     // not a whole number of words
        {"BRVNGRD1", 4100, 8192, 0},  // larger than any guard
        {"BRVNGRD2", 16, 8192, 0},
        {"brvngrd1", 16, 8192, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.magic) + " " + std::to_string(c.guard) + "/" + std::to_string(c.file_size));
        Bytes b = make_exe(0x80010000, 0x80010000, 4);
        set_guard(b, c.magic, c.guard);
        PS1ExeHeader h;
        std::memcpy(&h, b.data(), sizeof h);
        EXPECT_EQ(Brevian::decode_analysis_guard_bytes(h, c.file_size), c.expect);
    }

    // A parsed file carries its guard.
    Bytes b = make_exe(0x80010000, 0x80010000, 0x2000);
    set_guard(b, "BRVNGRD1", 0x100);
    std::string msg;
    auto exe = PS1ExeParser::parse_buffer(b, msg);
    ASSERT_TRUE(exe);
    EXPECT_EQ(exe->analysis_guard_bytes, 0x100u);
    EXPECT_TRUE(exe->has_analysis_guard());
    // The guard is taken off the end of the payload: 0x80010000 + 0x2000 - 0x100.
    EXPECT_EQ(exe->analysis_end_address(), 0x80011F00u);
}

TEST(ExeParser, StaticAnalysisBound) {
    // The payload has 0x1234 bytes in each row. A configured size may equal that, be its round-up
    // to a 4 KiB page (0x2000, which changes nothing), or be a smaller whole number of pages that
    // still contains the entry point. With 0x1000, entry 0x80010FFC is the last word inside and
    // 0x80011000 is out. For 0xFFFFF000 a 32-bit sum would wrap to 0x8000F000 and seem to fit, so
    // the end must be computed without wrapping.
    struct Case {
        uint32_t load, pc, configured;
        bool ok;
        uint32_t size_after;
        const char* msg;
    } cases[] = {
        {0x80010000, 0x80010000, 0x1234, true, 0x1234, ""},
        {0x80010000, 0x80010000, 0x2000, true, 0x1234, ""},  // the page-rounded reservation
        {0x80010000, 0x80010000, 0x3000, false, 0x1234,
         "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0x80010000, 0x80010000, 0x1238, false, 0x1234,
         "game.text_size 0x1238 exceeds PS-X EXE size 0x1234 and is not its canonical page-rounded reservation"},
        {0x80010000, 0x80010000, 0x1000, true, 0x1000, ""},  // truncation
        {0x80010000, 0x80010FFC, 0x1000, true, 0x1000, ""},
        {0x80010000, 0x80011000, 0x1000, false, 0x1234, "game.text_size 0x1000 excludes entry_pc 0x80011000"},
        {0x80010000, 0x80011230, 0x2000, true, 0x1234, ""},
        {0x80010000, 0x80010000, 0x1230, false, 0x1234, "truncated game.text_size 0x1230 must be 4 KiB page-aligned"},
        {0x80010000, 0x80010000, 0, false, 0x1234, "game.text_size must be nonzero"},
        {0x80010000, 0x80010000, 0x1236, false, 0x1234, "game.text_size 0x1236 is not instruction-aligned"},
        {0x801FE000, 0x801FE000, 0x3000, false, 0x1234, "game.text_size 0x3000 extends past PS1 RAM"},
        {0x80010000, 0x80010000, 0xFFFFF000, false, 0x1234, "game.text_size 0xFFFFF000 extends past PS1 RAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        Bytes b = make_exe(c.load, c.pc, 0x1234);
        set_guard(b, "BRVNGRD1", 0x10);
        std::string msg;
        auto exe = PS1ExeParser::parse_buffer(b, msg);
        ASSERT_TRUE(exe) << msg;
        ASSERT_EQ(exe->analysis_guard_bytes, 0x10u);
        msg = "";
        EXPECT_EQ(Brevian::apply_static_analysis_bound(*exe, c.configured, msg), c.ok);
        EXPECT_EQ(msg, c.msg);
        // On refusal size_after is the original 0x1234: neither the header nor the payload may be
        // half changed.
        EXPECT_EQ(exe->code_size(), c.size_after);
        EXPECT_EQ(exe->code_data.size(), c.size_after);
        EXPECT_TRUE(std::equal(exe->code_data.begin(), exe->code_data.end(), b.begin() + 2048));
        // The guard covers the last 0x10 bytes, 0x1224 to 0x1233. Cutting to 0x1000 removes them,
        // so the guard has to drop to 0; in the other rows the tail is still there and the guard
        // stays.
        EXPECT_EQ(exe->analysis_guard_bytes, c.size_after == 0x1000 ? 0u : 0x10u);
    }

    // A payload that no longer matches its header is not cut.
    Bytes b = make_exe(0x80010000, 0x80010000, 0x1234);
    std::string msg;
    auto exe = PS1ExeParser::parse_buffer(b, msg);
    ASSERT_TRUE(exe);
    // Leaves 4608 bytes under a header that says 4660. The requested 0x1000 would fit in both, but
    // the disagreement alone is refused, and both lengths stay as they were.
    exe->code_data.resize(0x1200);
    EXPECT_FALSE(Brevian::apply_static_analysis_bound(*exe, 0x1000, msg));
    EXPECT_EQ(msg, "cannot apply analysis bound: EXE payload is 4608 bytes, header is 4660");
    EXPECT_EQ(exe->code_size(), 0x1234u);
    EXPECT_EQ(exe->code_data.size(), 0x1200u);
}
