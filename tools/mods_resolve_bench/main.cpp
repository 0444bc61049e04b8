// mods_resolve_bench [--runs N]: builds a mods folder under /tmp with 100
// packages of 100 executable writes each (every tenth write overlaps the
// one before it and agrees with it) and 10 disc overlays of 256 KiB, then
// times ModPackageManager::resolve, the call the launcher makes after every
// edit. Prints the milliseconds of the fastest and the mean run, and the
// mean CPU time of the resolving thread.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "brevian/mods/mod_packages.h"

namespace fs = std::filesystem;

namespace {

constexpr int kPackages = 100;
constexpr int kWritesPerPackage = 100;
constexpr int kOverlays = 10;
constexpr size_t kOverlaySize = 256 * 1024;

// Every byte of the executable has one guard value and one new value, so
// writes that overlap always agree.
std::string bytes_at(uint64_t address, size_t count, int delta) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; i++) {
        const unsigned v = static_cast<unsigned>((address + i) * 7 + delta) & 0xFF;
        out.push_back(digits[v >> 4]);
        out.push_back(digits[v & 15]);
    }
    return out;
}

void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// CPU time of this thread: other load on the machine does not count.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 20;
    for (int i = 1; i + 1 < argc; i++)
        if (!std::strcmp(argv[i], "--runs")) runs = std::max(1, std::atoi(argv[i + 1]));

    std::string dir = "/tmp/mods_resolve_bench_XXXXXX";
    if (!mkdtemp(dir.data())) return 1;
    const fs::path root = dir;
    const std::string disc(64, 'd');
    int overlapping = 0;
    for (int p = 0; p < kPackages; p++) {
        char id[16];
        std::snprintf(id, sizeof id, "pk%03d", p);
        const fs::path folder = root / "installed" / id / "1.0.0";
        std::string m = "format_version = 5\nid = \"" + std::string(id) + "\"\nversion = \"1.0.0\"\nname = \"P\"\n\n"
                        "[[target]]\ngame_id = \"*\"\ndisc_sha256 = \"" + disc + "\"\n\n"
                        "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n\n";
        for (int w = 0; w < kWritesPerPackage; w++) {
            const int n = p * kWritesPerPackage + w;
            uint64_t address = 0x80010000ull + static_cast<uint64_t>(n) * 8;
            if (w % 10 == 9) {
                address -= 6;  // two bytes over the previous write
                overlapping++;
            }
            m += "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " + std::to_string(address) +
                 "\nexpected = \"" + bytes_at(address, 4, 0) + "\"\nreplace = \"" + bytes_at(address, 4, 1) + "\"\n\n";
        }
        if (p < kOverlays) {
            std::string payload(kOverlaySize, '\0');
            for (size_t i = 0; i < payload.size(); i++) payload[i] = static_cast<char>(i * 31 + p);
            write_file(folder / "o.bin", payload);
            m += "[[overlay]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = " +
                 std::to_string(static_cast<uint64_t>(p) * kOverlaySize * 2) + "\nfile = \"o.bin\"\nsha256 = \"" +
                 BrevianV4::fingerprint_text(payload) + "\"\n\n";
        }
        write_file(folder / "manifest.toml", m);
    }

    BrevianV4::ModPackageManager catalog(root);
    std::string error;
    if (!catalog.scan(&error) || !catalog.scan_errors().empty()) {
        std::fprintf(stderr, "mods_resolve_bench: scan failed: %s\n",
                     error.empty() ? catalog.scan_errors()[0].c_str() : error.c_str());
        fs::remove_all(root);
        return 1;
    }
    double best = 1e300, total = 0, cpu_total = 0;
    size_t writes = 0;
    for (int i = 0; i < runs; i++) {
        const double c0 = thread_cpu_ms();
        const auto t0 = std::chrono::steady_clock::now();
        const BrevianV4::ModResolution plan = catalog.resolve("G", "", disc);
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        cpu_total += thread_cpu_ms() - c0;
        if (!plan.ok) {
            std::fprintf(stderr, "mods_resolve_bench: %s\n", plan.errors.empty() ? "not ok" : plan.errors[0].c_str());
            fs::remove_all(root);
            return 1;
        }
        writes = plan.writes.size();
        best = std::min(best, ms);
        total += ms;
    }
    fs::remove_all(root);
    std::printf("mods_resolve_bench: %d packages, %zu writes (%d overlapping), %d overlays of %zu KiB\n", kPackages,
                writes, overlapping, kOverlays, kOverlaySize / 1024);
    std::printf("resolve: best %.2f ms, mean %.2f ms wall, mean %.2f ms CPU over %d runs (goal: under 100 ms)\n", best,
                total / runs, cpu_total / runs, runs);
    return 0;
}
