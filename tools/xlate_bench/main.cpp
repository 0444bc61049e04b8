// xlate_bench: the cost of text translation's dispatch hook, apply on with a
// 10,000-entry table, over two call mixes: arguments that are no text
// (small integers, pointers at binary data) and a record that is redirected.
// Prints nanoseconds per call and how many such calls one second of console
// time could carry at the console's speed of a dispatch every 100 cycles.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/xlate/text_xlate.h"

namespace {

namespace fs = std::filesystem;

double ns_per_call(CPUState& cpu, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3, int n) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < n; i++) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        cpu.gpr[29] = 0x801FFF00u;
        text_xlate_on_dispatch(&cpu, 0x80012000u);
    }
    const auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(t1 - t0).count() / n;
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/xlate-bench-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path root = tmpl;
    fs::create_directories(root / "translations");
    {
        std::ofstream f(root / "translations" / "bench.toml");
        char line[128];
        for (int i = 0; i < 10000; i++) {
            // Three katakana pairs and a number: 10,000 distinct records.
            std::snprintf(line, sizeof line, "[[entry]]\nsrc_hex = \"836583588367%08x\"\nen = \"Entry %d\"\n",
                          0x30303030u + (uint32_t)(i % 10) + ((uint32_t)(i / 10 % 10) << 8) +
                              ((uint32_t)(i / 100 % 10) << 16) + ((uint32_t)(i / 1000) << 24),
                          i);
            f << line;
        }
    }
    memory_init_with_image(nullptr, 0);
    text_xlate_init(root.c_str(), "en");
    uint8_t* ram = memory_get_ram_ptr();
    // Record 1234 (the katakana and "1234") at 0x80100000; binary data
    // (first byte 0x01) at 0x80110000.
    const uint8_t rec[] = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67, '1', '2', '3', '4', 0x00};
    std::memcpy(ram + 0x100000, rec, sizeof rec);
    ram[0x110000] = 0x01;
    CPUState cpu{};
    const int n = 2000000;
    ns_per_call(cpu, 0, 1, 0x80110000u, 0x1F800000u, n / 10);  // warm up
    const double plain = ns_per_call(cpu, 0, 1, 0x80110000u, 0x1F800000u, n);
    const double redirect = ns_per_call(cpu, 0x80100000u, 0, 1, 0, n / 10);
    char stats[512];
    text_xlate_debug_json("stats", stats, sizeof stats);
    const double dispatches_per_s = 33868800.0 / 100.0;
    std::printf("xlate hook, 10000 entries: no textish argument %.1f ns/call (%.0fx the console's dispatch rate), "
                "redirect %.0f ns/call (%.1fx)\n",
                plain, 1e9 / plain / dispatches_per_s, redirect, 1e9 / redirect / dispatches_per_s);
    std::printf("%s\n", stats);
    fs::remove_all(root);
    return std::strstr(stats, "\"hits\":0,") ? 1 : 0;
}
