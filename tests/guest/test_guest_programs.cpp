// Every guest program of the build parses as a PS-X EXE, and its header and
// payload say what the linked ELF says.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "brv_mailbox.h"
#include "ps1_exe_parser.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_all(const std::string& path) {
    // A path that cannot be opened gives an empty vector, not an error; the size check on the ELF
    // below is what catches a missing one.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Built byte by byte, so neither the host's byte order nor alignment matters: 78 56 34 12 gives
// 0x12345678. Nothing checks the range, so off + 3 must lie inside b.
uint32_t le32(const Bytes& b, size_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}
uint16_t le16(const Bytes& b, size_t off) { return uint16_t(b[off] | b[off + 1] << 8); }

std::vector<std::string> program_list() {
    std::vector<std::string> out;
    // A list that cannot be opened reads as no programs, which the second test rejects before its
    // loop could pass without checking anything.
    std::ifstream in(BRV_GUEST_PROGRAM_LIST);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

std::string stem(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // "out/smoke.exe" gives "smoke". A name without a dot stays whole, since rfind then returns
    // npos as the length.
    return name.substr(0, name.rfind('.'));
}

// One loadable piece of the ELF. memsz may exceed bytes.size(); the excess is memory with no
// stored contents, such as .bss.
struct Segment {
    uint32_t vaddr;
    Bytes bytes;
    uint32_t memsz;
};

}  // namespace

TEST(GuestPrograms, TheListHoldsTheWholeSet) {
    std::set<std::string> names;
    for (const std::string& p : program_list()) names.insert(stem(p));
    // Extra programs in the list are accepted; only a missing name fails, and each one is
    // reported.
    for (const char* want : {"smoke", "alu", "loadstore", "branch", "muldiv", "cop0", "break", "load_delay",
                             "load_delay_low", "bench_loop"})
        EXPECT_TRUE(names.count(want)) << want;
}

TEST(GuestPrograms, EveryProgramParsesAndMatchesItsElf) {
    const std::vector<std::string> programs = program_list();
    ASSERT_FALSE(programs.empty()) << "no programs listed in " << BRV_GUEST_PROGRAM_LIST;
    for (const std::string& exe_path : programs) {
        SCOPED_TRACE(exe_path);
        std::string msg;
        auto exe = Brevian::PS1ExeParser::parse_file(exe_path, msg);
        ASSERT_TRUE(exe) << msg;
        EXPECT_EQ(msg, "") << "a parse of a built program carries no warning";

        const Bytes file = read_all(exe_path);
        // The ELF is expected beside the executable, under the same name with its four-character
        // extension replaced.
        const Bytes elf = read_all(exe_path.substr(0, exe_path.size() - 4) + ".elf");
        // 52 bytes is a whole ELF32 header, which covers the fixed offsets read from it below.
        ASSERT_GE(elf.size(), 52u);
        ASSERT_EQ(std::memcmp(elf.data(), "\x7f" "ELF", 4), 0);

        // The start code comes first, at the first address left to programs.
        const uint32_t entry = le32(elf, 0x18);
        EXPECT_EQ(exe->entry_point(), entry);
        const std::string name = stem(exe_path);
        const uint32_t load = name == "load_delay_low" ? 0x80004000u : name == "ovl_bench" ? 0x80100000u : 0x80010000u;
        EXPECT_EQ(exe->load_address(), load);
        EXPECT_EQ(entry, load);
        EXPECT_EQ(exe->code_size() % 2048, 0u) << "t_size is whole sectors";

        // Stored bytes land at their addresses; the rest of the payload is
        // zero; the memory past the stored bytes is the zero-filled area.
        std::vector<Segment> segs;
        const uint32_t phoff = le32(elf, 0x1C);
        const uint16_t phentsize = le16(elf, 0x2A), phnum = le16(elf, 0x2C);
        for (uint16_t i = 0; i < phnum; ++i) {
            size_t ph = phoff + size_t(i) * phentsize;
            // Type 1 is PT_LOAD. A segment with memory but no file bytes is kept, because it still
            // extends end_mem.
            if (le32(elf, ph) != 1 || le32(elf, ph + 20) == 0) continue;
            uint32_t off = le32(elf, ph + 4), vaddr = le32(elf, ph + 8), filesz = le32(elf, ph + 16);
            segs.push_back({vaddr, Bytes(elf.begin() + off, elf.begin() + off + filesz), le32(elf, ph + 20)});
        }
        ASSERT_FALSE(segs.empty());
        // Starting from zeros makes gaps between segments and the padding to a whole sector part
        // of the comparison.
        Bytes expect(exe->code_size(), 0);
        uint32_t end_file = 0, end_mem = 0;
        for (const Segment& s : segs) {
            // Must precede the next check: the subtraction there is unsigned and would wrap for an
            // address below the load address.
            ASSERT_GE(s.vaddr, exe->load_address());
            ASSERT_LE(s.vaddr - exe->load_address() + s.bytes.size(), expect.size());
            std::copy(s.bytes.begin(), s.bytes.end(), expect.begin() + (s.vaddr - exe->load_address()));
            // A segment without stored bytes must not move end_file. With data ending at
            // 0x80010804 and a .bss of 0x40 bytes at 0x80010810, end_file stays 0x80010804 and
            // end_mem is 0x80010850, so the expected fill is 0x4C bytes, alignment gap included.
            if (!s.bytes.empty()) end_file = std::max<uint32_t>(end_file, s.vaddr + uint32_t(s.bytes.size()));
            end_mem = std::max(end_mem, s.vaddr + s.memsz);
        }
        EXPECT_TRUE(exe->code_data == expect);
        EXPECT_EQ(exe->header.memfill_size, end_mem - end_file);
        if (stem(exe_path) == "smoke") {
            EXPECT_GT(end_mem, end_file) << "smoke has a BSS";
        }
        // With nothing to fill, the start address has no effect and is left unchecked.
        if (end_mem > end_file) {
            EXPECT_EQ(exe->header.memfill_start, end_file);
        }

        // The console's stack words and the word the title profile reads.
        EXPECT_EQ(le32(file, 0x30), 0x801FFFF0u);
        EXPECT_EQ(le32(file, 0x34), 0u);
        EXPECT_EQ(exe->header.stack_base, 0x801FFFF0u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data() + 0x4C)),
                  "Sony Computer Entertainment Inc. for North America area");
        EXPECT_FALSE(exe->has_analysis_guard());

        // The program's image stays clear of the mailbox and its stack.
        EXPECT_LT(end_mem, BRV_STACK_TOP - 0x10000) << "image runs into the stack";
    }
}
