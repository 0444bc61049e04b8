// overlay_bench [BENCH_LOOP.exe] [ROUNDS]: the overlay loader's miss path.
// Runs the bench_loop guest program in the interpreter without the loader
// and with the loader started on an empty cache (every interpreted stretch
// and call then asks the loader first and is told no), alternating the two
// for ROUNDS rounds (default 3), and prints for each the best guest cycles
// per second, the multiple of the console's 33,868,800 Hz, and the cost of
// the loader as a percentage.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "bare_metal.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_platform.h"
#include "ps1_exe_parser.h"

int main(int argc, char** argv) {
    const char* path = argc > 1 ? argv[1] : BRV_BENCH_LOOP_EXE;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    if (!exe) {
        std::fprintf(stderr, "overlay_bench: %s: %s\n", path, err.c_str());
        return 1;
    }
    // The run ends at the program's halt loop (from the seeds beside it).
    uint32_t halt = 0;
    std::ifstream seeds(std::string(path).substr(0, std::string(path).size() - 4) + ".seeds");
    for (std::string line; std::getline(seeds, line);)
        if (line.find("# brv_halt") != std::string::npos) halt = (uint32_t)std::stoul(line, nullptr, 16);
    char root[] = "/tmp/brevian_ovl_bench_XXXXXX";
    if (!mkdtemp(root)) {
        std::fprintf(stderr, "overlay_bench: cannot make a temporary cache folder\n");
        return 1;
    }
    const uint64_t budget = 400000000ull;
    double best[2] = {0, 0};
    const char* names[2] = {"no loader", "loader, empty cache"};
    for (int r = 0; r < rounds; r++) {
        for (int k = 0; k < 2; k++) {
            overlay_loader_reset_for_tests();
            CPUState cpu;
            uint64_t cycles = 0;
            if (!bare_metal_prepare_exe(&cpu, *exe, bare_metal_backend(), err)) {
                std::fprintf(stderr, "overlay_bench: %s: %s\n", path, err.c_str());
                return 1;
            }
            if (k == 1) overlay_loader_init(root, "BENCH", 0);
            const uint64_t t0 = psx_time_ns();
            bare_metal_run_prepared(&cpu, *exe, halt, budget, &cycles);
            const double s = (double)(psx_time_ns() - t0) / 1e9;
            const double rate = (double)cycles / s;
            if (rate > best[k]) best[k] = rate;
            std::printf("round %d %s: cycles=%" PRIu64 " seconds=%.3f realtime=%.2fx %s\n", r + 1, names[k], cycles, s,
                        rate / 33868800.0, bare_metal_mailbox_line().c_str());
        }
    }
    ::rmdir(root);
    for (int k = 0; k < 2; k++) std::printf("best %s: realtime=%.2fx\n", names[k], best[k] / 33868800.0);
    std::printf("loader miss-path cost=%.2f%%\n", (best[0] / best[1] - 1.0) * 100.0);
    return 0;
}
