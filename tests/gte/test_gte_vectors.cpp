// The register vectors captured on a console, run through the register
// moves and gte_execute in the file's own procedure: every case must agree
// with the console in every register, FLAG included. No case is exempt.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "brevian/core/cpu_state.h"
#include "brevian/gte/psx_gte.h"

namespace {

// Replays register vectors from a text file: each line becomes a Case, its input words are loaded
// into a cleared CPU state, its command is executed if it has one, and all 64 registers are read
// back and compared with the expected words. Mismatches are gathered into one message per case,
// and a tally per command is printed at the end. The input, expected and result arrays share one
// layout: data registers at 0 to 31, control registers at 32 to 63.
struct Case {
    int line = 0;
    uint32_t cmd = 0;
    uint32_t in[64] = {};
    uint32_t want[64] = {};
};

std::vector<Case> load_cases() {
    std::vector<Case> out;
    std::ifstream f(GTE_VECTORS);
    std::string text;
    int line = 0;
    while (std::getline(f, text)) {
        line++;
        if (text.empty() || text[0] == '#') continue;
        std::istringstream is(text);
        Case c;
        c.line = line;
        is >> std::hex >> c.cmd;
        for (uint32_t& w : c.in) is >> std::hex >> w;
        for (uint32_t& w : c.want) is >> std::hex >> w;
        // 129 is the command plus 64 input and 64 expected words. The failure is not fatal, so
        // loading goes on and the case is still added.
        if (!is) ADD_FAILURE() << "gte-vectors.txt line " << line << ": fewer than 129 words";
        out.push_back(c);
    }
    return out;
}

// A command word of all ones marks a case that only moves registers.
bool has_command(const Case& c) { return c.cmd != 0xFFFFFFFFu; }

void run(const Case& c, uint32_t got[64]) {
    CPUState cpu{};
    for (int r = 0; r < 32; r++) gte_write_data(&cpu, (uint8_t)r, 0);
    for (int r = 0; r < 32; r++) gte_write_ctrl(&cpu, (uint8_t)r, 0);
    // Ascending order matters, because some moves act on other registers: writing data 15 pushes
    // the SXY FIFO, and writing data 28 sets IR1 to IR3.
    for (int r = 0; r < 32; r++) gte_write_data(&cpu, (uint8_t)r, c.in[r]);
    for (int r = 0; r < 32; r++) gte_write_ctrl(&cpu, (uint8_t)r, c.in[32 + r]);
    // Keeps the low 25 bits, the command field of a COP2 instruction.
    if (has_command(c)) gte_execute(&cpu, c.cmd & 0x1FFFFFFu);
    for (int r = 0; r < 32; r++) got[r] = gte_read_data(&cpu, (uint8_t)r);
    for (int r = 0; r < 32; r++) got[32 + r] = gte_read_ctrl(&cpu, (uint8_t)r);
}

std::string reg_name(int r) { return (r < 32 ? "data " : "ctrl ") + std::to_string(r & 31); }

// Returns one entry per differing register, so an empty string means an exact match.
std::string diff(const Case& c, const uint32_t got[64]) {
    std::ostringstream os;
    for (int r = 0; r < 64; r++) {
        if (got[r] != c.want[r]) {
            char b[96];
            std::snprintf(b, sizeof b, " %s got %08X want %08X;", reg_name(r).c_str(), got[r], c.want[r]);
            os << b;
        }
    }
    return os.str();
}

const char* command_name(uint32_t op) {
    switch (op) {
    case 0x01: return "RTPS";
    case 0x06: return "NCLIP";
    case 0x0C: return "OP";
    case 0x10: return "DPCS";
    case 0x11: return "INTPL";
    case 0x12: return "MVMVA";
    case 0x13: return "NCDS";
    case 0x14: return "CDP";
    case 0x16: return "NCDT";
    case 0x1B: return "NCCS";
    case 0x1C: return "CC";
    case 0x1E: return "NCS";
    case 0x20: return "NCT";
    case 0x28: return "SQR";
    case 0x29: return "DPCL";
    case 0x2A: return "DPCT";
    case 0x2D: return "AVSZ3";
    case 0x2E: return "AVSZ4";
    case 0x30: return "RTPT";
    case 0x3D: return "GPF";
    case 0x3E: return "GPL";
    case 0x3F: return "NCCT";
    default: return "?";
    }
}

TEST(GteVectors, AllCasesThroughTheRegisterMovesAndCommands) {
    const std::vector<Case> cases = load_cases();
    // Fatal, so that a vector file that is absent or cut short cannot pass by running few cases or
    // none.
    ASSERT_EQ(cases.size(), 575u) << "the vector file is copied unchanged";
    struct Tally {
        int cases = 0, exact = 0;
    };
    std::map<std::string, Tally> tally;
    for (const Case& c : cases) {
        uint32_t got[64];
        run(c, got);
        const std::string miss = diff(c, got);
        const std::string name = has_command(c) ? command_name(c.cmd & 0x3F) : "registers";
        // Bit 19 is the sf flag: command 0x00080001 is tallied as "RTPS sf=1", while register-only
        // cases get no suffix.
        const std::string key = name + ((has_command(c) && ((c.cmd >> 19) & 1)) ? " sf=1" : has_command(c) ? " sf=0" : "");
        Tally& t = tally[key];
        t.cases++;
        t.exact += miss.empty();
        // Not fatal, so one mismatch does not stop the remaining cases or the table.
        EXPECT_EQ(miss, "") << "line " << c.line << ", command " << std::hex << c.cmd;
    }
    std::printf("%-12s %6s %6s\n", "command", "cases", "exact");
    for (const auto& [k, t] : tally) std::printf("%-12s %6d %6d\n", k.c_str(), t.cases, t.exact);
}

}  // namespace
