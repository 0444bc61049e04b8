// A seeded random run over the title-profile loader: profiles of random
// structure (tables, arrays of tables, inline tables, dotted keys), random
// depth, long lines and arrays, bad UTF-8 and stray bytes, some near the
// guard limits. A refusal (std::exception with a message) is a verdict; a
// crash, sanitizer report or a case slower than the bound fails. It ends by
// timing the worst shapes the guards let through.
//
//   fuzz_game_config [--seconds S] [--iterations N] [--seed X]
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "config_loader.h"
#include "config_toml.h"
#include "../support/time_scale.h"

namespace fs = std::filesystem;

namespace {

const char* kBase =
    "[game]\nname = \"T\"\nexe = \"MAIN.EXE\"\nload_address = \"0x80010000\"\nentry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\nstack_base = \"0x801FFFF0\"\n[recompiler]\nseeds = \"seeds.txt\"\n";
const char* kKeys[] = {"players", "name", "id", "region", "required_tracks", "required_leadout_lba", "language",
                       "supersampling", "vsync", "guard_pixels", "a", "b.c", "\"q k\"", "x"};
const char* kTables[] = {"game", "netplay", "video", "audio", "controller", "runtime", "widescreen", "widescreen.cull",
                         "localization", "zoravin_timing", "recompiler", "x.y.z"};

struct Gen {
    std::mt19937_64 rng;
    size_t pick(size_t n) { return n ? (size_t)(rng() % n) : 0; }

    size_t budget = 0;  // bytes of values this profile may still get

    std::string value(int depth) {
        if (budget < 64) return "1";
        budget -= 16;
        switch (pick(depth > 40 ? 6 : 10)) {
        case 0: return std::to_string((int64_t)rng());
        case 1: return "99999999999999999999";
        case 2: return "\"s" + std::to_string(pick(100)) + "\"";
        case 3: return pick(2) ? "true" : "false";
        case 4: return "0.5";
        case 5: {
            std::string s = "\"";
            for (size_t i = 0, n = pick(8); i < n; i++) s.push_back((char)(0x80 + pick(128)));  // bad UTF-8
            return s + "\"";
        }
        case 6: case 7: {
            std::string s = "[";
            const bool multi = pick(2);
            for (size_t i = 0, n = pick(depth > 3 ? 4 : 3000); i < n && budget >= 64; i++)
                s += value(depth + 1) + (multi ? ",\n" : ", ");
            return s + "]";
        }
        default: {
            std::string s = "{";
            for (size_t i = 0, n = pick(4); i < n; i++)
                s += (i ? ", " : "") + std::string(kKeys[pick(std::size(kKeys))]) + std::to_string(i) + " = " + value(depth + 1);
            return s + "}";
        }
        }
    }

    std::string profile() {
        budget = 300000;
        std::string s = pick(4) ? kBase : "";
        for (size_t i = 0, n = 1 + pick(12); i < n; i++) {
            switch (pick(8)) {
            case 0: s += std::string("[") + kTables[pick(std::size(kTables))] + "]\n"; break;
            case 1: s += std::string("[[") + kTables[pick(std::size(kTables))] + "]]\n"; break;
            case 2: {  // a dotted key, sometimes very long
                std::string k = "k";
                for (size_t p = 0, m = pick(3) ? pick(8) : pick(100000); p < m; p++) k += ".p";
                s += k + " = 1\n";
                break;
            }
            case 3: s += "x = " + std::string(pick(2) ? pick(60) : pick(20000), '[') + "\n"; break;  // deep, unclosed
            case 4: s.push_back((char)pick(256)); s += "\n"; break;
            default: s += std::string(kKeys[pick(std::size(kKeys))]) + " = " + value(0) + "\n";
            }
        }
        return s;
    }
};

// CPU time of this thread: a loaded machine (parallel test runs) stretches the
// wall clock of a case many times over but not the work it does.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double load_seconds(const fs::path& p, bool* loaded) {
    const double t0 = thread_cpu_seconds();
    *loaded = false;
    try {
        BrevianV4::load_game_config(p);
        *loaded = true;
    } catch (const std::exception& e) {
        if (!*e.what()) {
            std::fprintf(stderr, "fuzz_game_config: a refusal without a message\n");
            std::exit(1);
        }
    }
    return thread_cpu_seconds() - t0;
}

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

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
    char d[] = "/tmp/brevian_fuzz_cfg_XXXXXX";
    if (!mkdtemp(d)) return 1;
    const fs::path dir = d;
    const fs::path p = dir / "game.toml";
    // One case may take at most this long (a hang guard, many times the
    // slowest case seen); unoptimised and sanitizer builds are many times
    // slower. The worst shapes below get kShapeBound each.
#if defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
    const double kBound = scaled_seconds(150.0);
    const double kShapeBound = scaled_seconds(600.0);
    const bool slow_build = true;
#else
    const double kBound = scaled_seconds(5.0);
    const double kShapeBound = scaled_seconds(30.0);
    const bool slow_build = false;
#endif

    Gen g{std::mt19937_64(seed)};
    const auto start = std::chrono::steady_clock::now();
    long done = 0, loaded_count = 0;
    double worst = 0;
    for (; done < iterations; done++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        write(p, g.profile());
        bool loaded = false;
        const double t = load_seconds(p, &loaded);
        loaded_count += loaded;
        worst = std::max(worst, t);
        if (t > kBound) {
            std::fprintf(stderr, "fuzz_game_config: case %ld (seed %llu) took %.1f s\n", done, seed, t);
            fs::copy_file(p, dir.string() + ".slow.toml", fs::copy_options::overwrite_existing);
            return 1;
        }
    }
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz_game_config: %ld cases (%ld loaded) from seed %llu, %.0f cases/s, worst case %.3f s\n", done,
                loaded_count, seed, done / (total > 0 ? total : 1), worst);

    // The worst shapes the guards let through, each the full 1 MiB: lines of
    // the longest allowed length full of array elements, and nesting at the
    // deepest allowed level.
    // (An eighth of the size in slow builds, which keeps them to a minute.)
    BrevianV4::TomlGuardLimits lim;
    const uint64_t shape_bytes = slow_build ? lim.max_bytes / 8 : lim.max_bytes;
    struct Shape {
        const char* name;
        std::string text;
    } shapes[3];
    {
        std::string s = std::string(kBase) + "[localization]\nlanguages = [\n";
        std::string line = " ";
        while (line.size() + 5 < lim.max_line_bytes) line += "\"s\",";
        while (s.size() + line.size() + 4 < shape_bytes) s += line + "\n";
        shapes[0] = {"1 MiB of 1024-byte lines of strings", s + "]\n"};
    }
    {
        std::string s = std::string(kBase) + "[x]\n";
        std::string line = "a = " + std::string(lim.max_depth, '[') + std::string(lim.max_depth, ']');
        for (int i = 0; s.size() + line.size() + 16 < shape_bytes; i++) s += "k" + std::to_string(i) + line.substr(1) + "\n";
        shapes[1] = {"1 MiB of arrays nested 16 deep", s};
    }
    {
        std::string s = std::string(kBase) + "[localization]\nlanguages = [\n";
        for (int i = 0; s.size() + 64 < shape_bytes; i++) s += "  { code = \"c" + std::to_string(i) + "\", label = \"L\" },\n";
        shapes[2] = {"1 MiB of inline-table entries, one per line", s + "]\n"};
    }
    for (const Shape& sh : shapes) {
        write(p, sh.text);
        bool loaded = false;
        const double t = load_seconds(p, &loaded);
        std::printf("fuzz_game_config: %s (%zu bytes): %s in %.3f s\n", sh.name, sh.text.size(),
                    loaded ? "loaded" : "refused", t);
        if (t > kShapeBound) {
            std::fprintf(stderr, "fuzz_game_config: %s took %.1f s\n", sh.name, t);
            return 1;
        }
    }
    fs::remove_all(dir);
    std::printf("fuzz_game_config: no failure\n");
    return 0;
}
