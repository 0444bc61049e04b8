// A seeded random run over gpu-replay scripts: text built from good and bad
// lines (long lines, NUL bytes, bad hexadecimal, stray bytes, random GP0/GP1
// words) is parsed as psxtool reads it, and what parses is run through the
// GPU intake in a child process. A refusal by the parser or the GPU's fatal
// halt (exit 1) is a verdict; a crash, sanitizer report or hang fails.
//
//   fuzz_gpu_replay [--seconds S] [--iterations N] [--seed X]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "gpu_script.h"
#include "../support/time_scale.h"

namespace {

// Command words worth drawing from: fills, polygons, lines, rectangles,
// transfers, attribute words, and the GP1 display commands.
const uint32_t kGp0[] = {0x00000000, 0x01000000, 0x02FF00FF, 0x20FF0000, 0x28FFFFFF, 0x30FF0000, 0x38FFFFFF,
                         0x2400FF00, 0x2C808080, 0x40FFFFFF, 0x48FFFFFF, 0x60FFFFFF, 0x68FFFFFF, 0x64808080,
                         0x80000000, 0xA0000000, 0xC0000000, 0xE1000000, 0xE2000000, 0xE3000000, 0xE4077FFF,
                         0xE5000000, 0xE6000000, 0x55555555, 0x50000000};
const uint32_t kGp1[] = {0x00000000, 0x01000000, 0x03000000, 0x05000000, 0x06C60260, 0x07042018, 0x08000001,
                         0x08000011, 0x10000007, 0x04000002};

std::string random_script(std::mt19937_64& rng) {
    auto pick = [&](size_t n) { return (size_t)(rng() % n); };
    std::string s;
    const int lines = 1 + (int)pick(120);
    // Most cases hold only well-formed lines, so that they reach the GPU.
    const bool clean = pick(10) < 7;
    for (int i = 0; i < lines; i++) {
        char buf[64];
        size_t kind = pick(16);
        if (clean && kind >= 2 && kind <= 6) kind = 8;
        switch (kind) {
        case 0: s += "# a comment\n"; break;
        case 1: s += "\n"; break;
        case 2: s += std::string(1 + pick(9000), "0Fx G\t"[pick(6)]) + "\n"; break;  // long line
        case 3: s += std::string("GP0 0\0 1\n", 9); break;                              // NUL byte
        case 4: std::snprintf(buf, sizeof buf, "GP%u %llX\n", (unsigned)pick(3), (unsigned long long)rng()); s += buf; break;
        case 5: s += "GP0 0x\n"; break;
        case 6: s.push_back((char)pick(256)); break;  // a stray byte, then the rest of the line
        case 7: std::snprintf(buf, sizeof buf, "GP1 %08X\n", kGp1[pick(sizeof kGp1 / 4)]); s += buf; break;
        default: {
            // A GP0 command with random parameter words.
            std::snprintf(buf, sizeof buf, "GP0 0x%08X\n", kGp0[pick(sizeof kGp0 / 4)] ^ (uint32_t)(pick(4) == 0 ? rng() & 0xFFFFFF : 0));
            s += buf;
            const int params = (int)pick(12);
            for (int k = 0; k < params; k++) {
                std::snprintf(buf, sizeof buf, "  GP0 %08X  \r\n", (uint32_t)(pick(3) ? rng() & 0x01FF03FF : rng()));
                s += buf;
            }
        }
        }
    }
    return s;
}

// Runs the writes in a child; true unless it crashed or hung.
bool run_in_child(const std::vector<GpuScriptWrite>& writes, std::string& why) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        // A hang, not a slow machine: a sanitised child pays seconds for its
        // copied address space before it draws anything.
#if defined(__SANITIZE_ADDRESS__)
        scaled_alarm(60);
#else
        scaled_alarm(10);
#endif
        play_gpu_script(writes);
        std::vector<uint16_t> px(GPU_VRAM_PIXELS);
        gr_vram_transfer_out(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, px.data());
        _exit(0);
    }
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) {
        why = "could not run the child";
        return false;
    }
    if (WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 1)) return true;
    why = WIFSIGNALED(st) ? "signal " + std::to_string(WTERMSIG(st)) : "exit " + std::to_string(WEXITSTATUS(st));
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 20;
    long iterations = 1000000;
    unsigned long long seed = 20261215;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--iterations")) iterations = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
    }
    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0, parsed = 0;
    double worst = 0;
    for (; done < iterations; done++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        const std::string text = random_script(rng);
        const auto t0 = std::chrono::steady_clock::now();
        std::vector<GpuScriptWrite> writes;
        std::string err;
        const bool ok = parse_gpu_script(text, "case.gpu", writes, err);
        if (!ok && err.rfind("case.gpu:", 0) != 0) {
            std::fprintf(stderr, "fuzz_gpu_replay: case %ld: a refusal that does not name the script: %s\n", done,
                         err.c_str());
            return 1;
        }
        if (ok) {
            parsed++;
            std::string why;
            if (!run_in_child(writes, why)) {
                std::fprintf(stderr, "fuzz_gpu_replay: case %ld (seed %llu): %s\n", done, seed, why.c_str());
                return 1;
            }
        }
        worst = std::max(worst, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz_gpu_replay: %ld cases (%ld parsed and run) from seed %llu in %.1f s, %.0f cases/s, worst case "
                "%.3f s, no failure\n",
                done, parsed, seed, total, done / (total > 0 ? total : 1), worst);
    return 0;
}
