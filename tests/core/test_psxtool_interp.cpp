// psxtool interp on a raw program and on a PS-X EXE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <fstream>
#include <string>
#include <vector>

#include "mips_asm.h"
#include "tool_run.h"

using namespace mips;

namespace {

std::string run(const std::string& args, int& status) {
    ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " interp " + args);
    status = r.status;
    return r.out;
}

std::string temp_path(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/" + name + "." + std::to_string(getpid());
}

TEST(PsxtoolInterp, RawProgramSumsOneToTen) {
    const uint32_t words[] = {addiu(v0, zero, 0), addiu(t0, zero, 1), addiu(t1, zero, 11), addu(v0, v0, t0),
                              addiu(t0, t0, 1),   bne(t0, t1, -3),    nop(),               jr(ra),
                              nop()};
    const std::string path = temp_path("sum10.bin");
    {
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(words), sizeof words);
    }
    int status = 0;
    const std::string out = run("--load 0x80010000 " + path + " --entry 0x80010000", status);
    std::remove(path.c_str());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("end=returned"), std::string::npos) << out;
    EXPECT_NE(out.find("\nv0 0x00000037\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\nt0 0x0000000B\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("mailbox="), std::string::npos) << out;  // it wrote none
}

TEST(PsxtoolInterp, PsExeRunsUntilItHalts) {
    int status = 0;
    const std::string out = run(std::string("--exe ") + GUEST_SMOKE_EXE, status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("end=halted"), std::string::npos) << out;
    EXPECT_NE(out.find("\na0 "), std::string::npos) << out;
    // The guest library's verdict is the last line.
    EXPECT_NE(out.find("\nmailbox=DONE exit=0 checks="), std::string::npos) << out;
    EXPECT_NE(out.find(" failures=0\n"), std::string::npos) << out;
}

TEST(PsxtoolInterp, BadInputIsReported) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--load 0x80010000 /nonexistent/file --entry 0x80010000", "/nonexistent/file: No such file or directory"},
        {"--exe /nonexistent/file.exe", "/nonexistent/file.exe"},
        {"--load zz /tmp/x --entry 0", "bad address 'zz'"},
        {"--entry 0x80010000", "usage:"},
        {std::string("--exe ") + GUEST_SMOKE_EXE + " --cycles -5", "bad cycle count '-5'"},
        {"--load -0x10 /tmp/x --entry 0", "bad address '-0x10'"},
        {"--load 0x801FFFFC " + std::string(GUEST_SMOKE_EXE) + " --entry 0x801FFFFC", "does not fit in RAM"},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string out = run(c.args, status);
        EXPECT_NE(status, 0) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    }
}

void write_words(const std::string& path, std::initializer_list<uint32_t> words) {
    std::ofstream f(path, std::ios::binary);
    for (uint32_t w : words) f.write(reinterpret_cast<const char*>(&w), 4);
}

// Runs end where they are asked to, say where in the guest's own addresses,
// and refuse what cannot run, each without hanging or crashing the tool.
TEST(PsxtoolInterp, RunsStopWhereAsked) {
    const std::string loop = temp_path("loop.bin"), reserved = temp_path("reserved.bin");
    const std::string cop1 = temp_path("cop1.bin");
    const std::string recurse = temp_path("recurse.bin"), odd_exe = temp_path("odd_pc0.exe");
    write_words(loop, {addiu(t0, t0, 1), beq(zero, zero, -2), nop()});
    // At the exception vector a loop, then a reserved word.
    write_words(reserved, {j(0x80000080u), nop(), 0xFC000000u});
    // SR.CU1 set (mfc0 t1, SR / lui t2, 0x2000 / or / mtc0), then MFC1: no
    // coprocessor 1 answers it.
    write_words(cop1, {0x40096000u, 0x3C0A2000u, 0x012A4825u, 0x40896000u, nop(), 0x44000000u});
    // Low RAM: each self-call goes back through the dispatcher and nests.
    write_words(recurse, {addiu(sp, sp, -8), sw(ra, 0, sp), jal(0x80001000), nop()});
    {
        std::ifstream in(GUEST_SMOKE_EXE, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_GT(bytes.size(), 0x800u);
        uint32_t pc0;
        std::memcpy(&pc0, &bytes[0x10], 4);
        pc0 += 2;
        std::memcpy(&bytes[0x10], &pc0, 4);
        std::ofstream(odd_exe, std::ios::binary) << bytes;
    }
    const std::string tool = PSXTOOL_PATH;
    struct Case {
        std::string command;
        int status;
        std::vector<std::string> has, lacks;
    } cases[] = {
        {tool + " interp --load 0x80100000 " + loop + " --entry 0x80100000 --cycles 1", 0,
         {"end=budget pc=0x80100000 ", "instructions=3\n"}, {}},
        {tool + " interp --load 0xA0100000 " + loop + " --entry 0xA0100000 --cycles 100", 0,
         {"end=budget pc=0xA0100000 "}, {"instructions=1000000"}},
        // A reserved word raises the reserved-instruction exception (ExcCode
        // 10, EPC at the word) and the run goes on at the vector, to the loop
        // there that ends it.
        {tool + " interp --load 0x80000080 " + reserved + " --entry 0x80000088", 0,
         {"end=halted pc=0x80000080 ", "\ncause 0x00000028\nepc 0x80000088\n"}, {"unsupported", "FAIL-FAST"}},
        {tool + " interp --load 0x80100000 " + cop1 + " --entry 0x80100000", 1,
         {"unsupported instruction 0x44000000 at 0x80100014 (absent coprocessor)"}, {".json", "FAIL-FAST"}},
        {tool + " interp --load 0x80100000 " + loop + " --entry 0x80100002", 2,
         {"psxtool interp: entry 0x80100002 is not word-aligned"}, {"start pc=", "end="}},
        {tool + " interp --exe " + odd_exe, 1, {"pc0 0x", " is not word-aligned"}, {"start pc=", "end="}},
        {tool + " exe " + odd_exe, 0, {"warning: pc0 0x", " is not word-aligned"}, {}},
        {"PSX_RECURSION_LIMIT=20000 " + tool + " interp --load 0x80001000 " + recurse + " --entry 0x80001000", 1,
         {"more than the host stack holds; using ", "dispatch recursion guard tripped"}, {"recursion_limit=20000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const ToolRun r = run_tool(c.command);
        EXPECT_EQ(r.status, c.status) << r.out;
        for (const std::string& h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << h << "\n" << r.out;
        for (const std::string& l : c.lacks) EXPECT_EQ(r.out.find(l), std::string::npos) << l << "\n" << r.out;
    }
    // The startup line names the limit in force and the cap, the same here.
    const ToolRun r = run_tool(cases[7].command);
    const size_t at = r.out.find("recursion_limit=");
    ASSERT_NE(at, std::string::npos) << r.out;
    unsigned limit = 0, cap = 0;
    ASSERT_EQ(std::sscanf(r.out.c_str() + at, "recursion_limit=%u recursion_cap=%u", &limit, &cap), 2) << r.out;
    EXPECT_EQ(limit, cap);
    EXPECT_GE(cap, 32u);
    EXPECT_LT(cap, 20000u);
    for (const std::string& p : {loop, reserved, cop1, recurse, odd_exe}) std::remove(p.c_str());
}

// A raw loop runs wherever it is loaded in RAM, under each of the RAM
// views, and the cycle budget ends it where it was asked to.
TEST(PsxtoolInterp, RawLoopRunsAtEveryLoadAddress) {
    const std::string loop = temp_path("count_loop.bin");
    write_words(loop, {addiu(t0, t0, 1), beq(zero, zero, -2), nop()});
    for (uint32_t at : {0x80001000u, 0x80010000u, 0x800A0000u, 0x80100000u, 0x801F0000u, 0x00010000u, 0xA0100000u}) {
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X", at);
        SCOPED_TRACE(addr);
        int status = 0;
        const std::string out = run(std::string("--load ") + addr + " " + loop + " --entry " + addr + " --cycles 1000", status);
        EXPECT_EQ(status, 0) << out;
        const size_t end = out.find("end=budget pc=");
        ASSERT_NE(end, std::string::npos) << out;
        unsigned pc = 0;
        unsigned long long cycles = 0, insns = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + end, "end=budget pc=0x%X cycles=%llu instructions=%llu", &pc, &cycles, &insns), 3)
            << out;
        EXPECT_EQ(pc & ~7u, at) << out;  // inside the loop, in the guest's own view
        EXPECT_GE(cycles, 1000u) << out;
        EXPECT_LT(cycles, 10000u) << out;
        EXPECT_GT(insns, 100u) << out;  // uncached KSEG1 fetches take longer
        EXPECT_EQ(out.find("FAIL-FAST"), std::string::npos) << out;
    }
    std::remove(loop.c_str());
}

// A branch whose delay slot holds another branch is refused by name, at the
// slot's address, wherever the program is loaded.
TEST(PsxtoolInterp, BranchInTheEntrysDelaySlotIsNamed) {
    const std::string prog = temp_path("slot_branch.bin");
    write_words(prog, {beq(zero, zero, 0), beq(zero, zero, -3), nop()});
    for (uint32_t at : {0x80010000u, 0x00010000u}) {
        char addr[16], slot[16];
        std::snprintf(addr, sizeof addr, "0x%08X", at);
        std::snprintf(slot, sizeof slot, "0x%08X", at + 4);
        SCOPED_TRACE(addr);
        int status = 0;
        const std::string out = run(std::string("--load ") + addr + " " + prog + " --entry " + addr + " --cycles 1000", status);
        EXPECT_NE(status, 0) << out;
        EXPECT_NE(out.find(std::string("at ") + slot + " (control-transfer in delay slot)"), std::string::npos) << out;
        EXPECT_EQ(out.find("unknown dispatch"), std::string::npos) << out;
    }
    std::remove(prog.c_str());
}

}  // namespace
