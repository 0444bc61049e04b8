// recomp_bench [--runs N] [BENCH_LOOP.exe]: runs the bench_loop guest program
// through its generated code (product form) and through the interpreter in
// one process and prints guest cycles per second, the multiple of the
// console's 33,868,800 Hz and the ratio of the two. With --runs N each is run
// N times, the two taking turns, and the median run of each is printed.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brevian_gen_programs.h"
#include "ps1_exe_parser.h"
#include "brevian/platform/psx_platform.h"

int main(int argc, char** argv) {
    int runs = 1;
    if (argc > 2 && !std::strcmp(argv[1], "--runs")) {
        runs = std::atoi(argv[2]);
        argc -= 2;
        argv += 2;
    }
    if (runs < 1 || runs > 1000) {
        std::fprintf(stderr, "recomp_bench: --runs takes a count from 1 to 1000\n");
        return 2;
    }
    const char* path = argc > 1 ? argv[1] : BRV_BENCH_LOOP_EXE;
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    const BrevianGenProgram* gen = brevian_gen_find("bench_loop");
    if (!exe || !gen) {
        std::fprintf(stderr, "recomp_bench: %s: %s\n", path, exe ? "no generated code for bench_loop" : err.c_str());
        return 1;
    }
    // The run ends at the program's halt loop (from the seeds beside it).
    uint32_t halt = 0;
    std::ifstream seeds(std::string(path).substr(0, std::string(path).size() - 4) + ".seeds");
    for (std::string line; std::getline(seeds, line);)
        if (line.find("# brv_halt") != std::string::npos) halt = (uint32_t)std::stoul(line, nullptr, 16);
    const uint64_t budget = 400000000ull;
    const PsxBiosBackend* backends[2] = {gen->product, bare_metal_backend()};
    const char* names[2] = {"generated", "interpreter"};
    std::vector<double> secs[2];
    uint64_t cycles[2] = {};
    std::string mailbox[2];
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < 2; k++) {
            CPUState cpu;
            // Only the run is timed, not the machine's bring-up.
            if (!bare_metal_prepare_exe(&cpu, *exe, backends[k], err)) {
                std::fprintf(stderr, "recomp_bench: %s: %s\n", path, err.c_str());
                return 1;
            }
            const uint64_t t0 = psx_time_ns();
            bare_metal_run_prepared(&cpu, *exe, halt, budget, &cycles[k]);
            secs[k].push_back((double)(psx_time_ns() - t0) / 1e9);
            mailbox[k] = bare_metal_mailbox_line();
        }
    double rate[2];
    for (int k = 0; k < 2; k++) {
        std::sort(secs[k].begin(), secs[k].end());
        const double s = secs[k][secs[k].size() / 2];
        rate[k] = (double)cycles[k] / s;
        std::printf("%s: cycles=%" PRIu64 " seconds=%.3f cycles_per_second=%.0f realtime=%.2fx %s\n", names[k], cycles[k],
                    s, rate[k], rate[k] / 33868800.0, mailbox[k].c_str());
    }
    std::printf("ratio=%.2fx\n", rate[0] / rate[1]);
    return 0;
}
