// psxtool interp on a raw program and on a PS-X EXE.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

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

}  // namespace
