// The block verifier over every guest program's generated code: compiled
// code and the interpreter must compute the same bus traffic.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "brevian/core/cpu_state.h"
#include "ps1_exe_parser.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_ls_verifier.h"

namespace {

std::string diverge() {
    char b[4096];
    ls_get_diverge_json(b, sizeof b);
    return b;
}

uint32_t halt_pc_of(const std::string& exe_path) {
    std::ifstream in(exe_path.substr(0, exe_path.size() - 4) + ".seeds");
    for (std::string line; std::getline(in, line);)
        if (line.find("# brv_halt") != std::string::npos) return (uint32_t)std::stoul(line, nullptr, 16);
    return 0;
}

TEST(LsVerifierGenerated, EveryProgramMatchesTheInterpreter) {
    CPUState cpu{};
    debug_hooks_reset_for_tests();
    // The programs that run without a disc, pads or the booted kernel and
    // whose generated code computes the interpreter's machine (load_delay_low
    // runs below 0x10000, where no block is checked).
    const char* const names[] = {"smoke", "alu",    "loadstore", "branch", "muldiv", "bench_loop",
                                 "gpu_frames", "switch", "dma_ot", "gte", "mdec_decode", "bios_lib"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const BrevianGenProgram* gen = brevian_gen_find(name);
        ASSERT_NE(gen, nullptr);
        const std::string path = std::string(BRV_GUEST_DIR) + "/" + name + ".exe";
        std::string err;
        auto exe = Brevian::PS1ExeParser::parse_file(path, err);
        ASSERT_TRUE(exe) << err;
        ls_reset_for_tests();
        ls_set_window(0, 0xFFFFFFFFu);
        debug_server_set_cpu(&cpu);
        uint64_t cycles = 0;
        EXPECT_EQ(bare_metal_run_exe(&cpu, *exe, gen->product, halt_pc_of(path), 400000000ull, &cycles, err),
                  BareMetalEnd::Halted)
            << err;
        ls_set_window(0, 0);
        const std::string j = diverge();
        EXPECT_EQ(j.rfind("{\"found\":0,", 0), 0u) << j;
        EXPECT_EQ(j.find("\"blocks_checked\":0,"), std::string::npos) << j;
    }
}


}  // namespace
