// genreb_bench: Generate & rebuild at game scale. Makes synthetic PS-X EXEs
// of varied R3000A code (calls, jump tables behind bound checks, function
// pointers in data, GTE use, loads, stores, branches and loops), generates
// their C with brevian_recomp, and rebuilds each into a product with
// `brevian_recomp rebuild` (the product project over this build's runtime
// libraries), as the setup host's rebuild does. Prints per size: generation
// time, C size and units, rebuild wall time from scratch on one core and on
// all (or --jobs) cores, the peak memory of one compiler process, and the
// regeneration plus rebuild after one function changed (units compiled).
//
//   genreb_bench [--sizes 64k,512k,2m] [--large] [--jobs N] [--skip-single]
//                [--work DIR] [--keep]
//
// Without --sizes it measures 64k and 512k; --large adds 2m (1.875 MiB of
// code: the largest EXE that leaves the console's RAM a stack), which takes
// many minutes. The compiler cache is off for every build measured.
// --skip-single leaves out the rebuild on one core: the CPU time of the
// parallel rebuild (all its processes) stands for it then.
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "mips_asm.h"

namespace fs = std::filesystem;
using namespace mips;

namespace {

constexpr uint32_t kLoad = 0x80010000u;

uint32_t nop_() { return 0; }
uint32_t cop2(uint32_t cmd) { return (0x12u << 26) | (1u << 25) | cmd; }

// The synthetic program: function i of n calls function i - 1 and may call
// others below i (so every call chain ends), by JAL or through the pointer
// table; main calls the last ones.
struct Program {
    std::vector<uint32_t> words;  // code then data, from kLoad
    std::vector<uint32_t> entries;
};

Program make_program(uint32_t code_bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    auto pick = [&](uint32_t n) { return n ? (uint32_t)(rng() % n) : 0u; };
    Program p;
    std::vector<uint32_t>& w = p.words;
    const uint32_t data_words = 4096;  // pointer table and jump tables
    const uint32_t code_words = code_bytes / 4 - data_words;
    const uint32_t data_base = kLoad + code_words * 4;
    const uint32_t fptr_base = data_base;       // 256 function pointers
    uint32_t jt_next = data_base + 256 * 4;     // jump tables after them
    const uint32_t scratch = 0x801F0000u;       // loads and stores: above the program
    std::vector<uint32_t> data(data_words, 0);
    auto here = [&]() { return kLoad + (uint32_t)w.size() * 4; };
    // main: calls the top functions in a loop.
    const uint32_t main_at = here();
    p.entries.push_back(main_at);
    w.insert(w.end(), {lui(sp, 0x801F), ori(sp, sp, 0xFF00)});
    std::vector<size_t> main_calls;
    for (int k = 0; k < 8; k++) {
        main_calls.push_back(w.size());
        w.insert(w.end(), {jal(0), nop_()});
    }
    w.insert(w.end(), {j(main_at + 8), nop_()});
    std::vector<uint32_t> funcs;
    while (w.size() + 400 < code_words) {
        const uint32_t self = here();
        funcs.push_back(self);
        const uint32_t n = (uint32_t)funcs.size() - 1;  // callable: funcs[0..n)
        w.insert(w.end(), {addiu(sp, sp, -32), sw(ra, 28, sp), sw(s0, 24, sp), lui(t7, scratch >> 16)});
        const uint32_t segments = 3 + pick(10);
        for (uint32_t s = 0; s < segments && w.size() + 80 < code_words; s++) {
            switch (pick(9)) {
            case 0:  // arithmetic
                for (uint32_t k = 0, m = 4 + pick(12); k < m; k++) {
                    const uint32_t a = t0 + pick(6), b = t0 + pick(6), d = t0 + pick(6);
                    const uint32_t ops[] = {addu(d, a, b), xor_(d, a, b), or_(d, a, b), subu(d, a, b),
                                            sll(d, a, 1 + pick(30)), sra(d, a, 1 + pick(30)), slt(d, a, b),
                                            addiu(d, a, (int32_t)pick(200) - 100), andi(d, a, pick(0xFFFF))};
                    w.push_back(ops[pick(9)]);
                }
                break;
            case 1:  // loads and stores
                for (uint32_t k = 0, m = 2 + pick(6); k < m; k++) {
                    const int32_t off = (int32_t)(pick(1024) * 4);
                    const uint32_t r = t0 + pick(6);
                    const uint32_t ops[] = {lw(r, off, t7), sw(r, off, t7), lhu(r, off, t7), sh(r, off, t7),
                                            lb(r, off, t7), sb(r, off, t7)};
                    w.push_back(ops[pick(6)]);
                    if (pick(2)) w.push_back(nop_());
                }
                break;
            case 2: {  // if: a forward branch over a few instructions
                const uint32_t len = 2 + pick(6);
                w.insert(w.end(), {bne(t0 + pick(4), zero, (int32_t)len + 1), nop_()});
                for (uint32_t k = 0; k < len; k++) w.push_back(addiu(t0 + pick(6), t0 + pick(6), 1));
                w.push_back(nop_());
                break;
            }
            case 3: {  // counted loop
                w.push_back(addiu(t5, zero, 2 + (int32_t)pick(6)));
                const size_t top = w.size();
                for (uint32_t k = 0, m = 2 + pick(5); k < m; k++) w.push_back(addu(t0 + pick(4), t0 + pick(4), t5));
                w.push_back(addiu(t5, t5, -1));
                w.push_back(bne(t5, zero, (int32_t)top - (int32_t)w.size() - 1));
                w.push_back(nop_());
                break;
            }
            case 4:
            case 5:  // a call of an earlier function
                if (n) {
                    w.insert(w.end(), {jal(funcs[pick(n)]), addiu(a0, t0, 1)});
                    w.push_back(addu(s0, s0, v0));
                }
                break;
            case 6: {  // switch through a jump table behind its bound check
                const uint32_t cases = 3 + pick(6);
                if (jt_next + cases * 4 > data_base + data_words * 4) break;
                const uint32_t table = jt_next;
                jt_next += cases * 4;
                const size_t start = w.size();
                // andi t0, a0, 7; sltiu at, t0, cases; beq at, zero, out; sll t1, t0, 2
                // lui t2, hi; addiu t2, t2, lo; addu t1, t1, t2; lw t1, 0(t1); nop; jr t1; nop
                const uint32_t hi = (table + 0x8000u) >> 16;
                const int32_t lo = (int16_t)(table & 0xFFFFu);
                w.insert(w.end(), {andi(t0, a0, 7), sltiu(at, t0, cases), beq(at, zero, 0), sll(t1, t0, 2),
                                   lui(t2, hi), addiu(t2, t2, lo), addu(t1, t1, t2), lw(t1, 0, t1), nop_(), jr(t1),
                                   nop_()});
                std::vector<size_t> exits;
                for (uint32_t c = 0; c < cases; c++) {
                    data[(table - data_base) / 4 + c] = here();
                    w.push_back(addiu(v0, zero, (int32_t)c * 3 + 1));
                    w.push_back(addu(s0, s0, v0));
                    exits.push_back(w.size());
                    w.insert(w.end(), {beq(zero, zero, 0), nop_()});
                }
                const size_t out = w.size();
                w[start + 2] = beq(at, zero, (int32_t)out - (int32_t)(start + 2) - 1);
                for (size_t e : exits) w[e] = beq(zero, zero, (int32_t)out - (int32_t)e - 1);
                w.push_back(nop_());
                break;
            }
            case 7: {  // call through the pointer table
                const uint32_t slot = pick(256);
                const uint32_t at_ = fptr_base + slot * 4;
                w.insert(w.end(), {lui(t9, (at_ + 0x8000u) >> 16), lw(t9, (int16_t)(at_ & 0xFFFFu), t9), nop_(),
                                   jalr(ra, t9), nop_()});
                break;
            }
            case 8:  // GTE: a vertex through RTPS, and NCLIP
                w.insert(w.end(), {mtc2(t0, 0), mtc2(t1, 1), nop_(), cop2(0x0180001), mfc2(v0, 14), cop2(0x1400006),
                                   mfc2(v1, 24), addu(s0, v0, v1)});
                break;
            }
        }
        // Every function calls the one before it, so that all are reached.
        if (n) w.insert(w.end(), {jal(funcs[n - 1]), nop_()});
        w.insert(w.end(), {or_(v0, s0, zero), lw(s0, 24, sp), lw(ra, 28, sp), nop_(), jr(ra), addiu(sp, sp, 32)});
    }
    // The pointer table holds early functions: their callers sit later.
    for (uint32_t k = 0; k < 256; k++) data[k] = funcs[std::min<size_t>(k % 64, funcs.size() - 1)];
    for (size_t k = 0; k < main_calls.size(); k++)
        w[main_calls[k]] = jal(funcs[funcs.size() - 1 - k * (funcs.size() / 9)]);
    while (w.size() < code_words) w.push_back(nop_());
    w.insert(w.end(), data.begin(), data.end());
    p.entries.insert(p.entries.end(), funcs.begin(), funcs.end());
    return p;
}

bool write_exe(const std::string& path, const Program& p) {
    std::vector<uint8_t> f(2048 + p.words.size() * 4, 0);
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put32 = [&](size_t off, uint32_t v) {
        for (int b = 0; b < 4; b++) f[off + b] = (uint8_t)(v >> (8 * b));
    };
    put32(0x10, p.entries[0]);
    put32(0x18, kLoad);
    put32(0x1C, (uint32_t)(p.words.size() * 4));
    put32(0x30, 0x801FFF00u);
    for (size_t i = 0; i < p.words.size(); i++) put32(2048 + 4 * i, p.words[i]);
    std::ofstream o(path, std::ios::binary);
    o.write((const char*)f.data(), (std::streamsize)f.size());
    return (bool)o;
}

void write_text(const fs::path& p, const std::string& t) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << t;
}

struct RunResult {
    int code = -1;
    double seconds = 0;
    double cpu_seconds = 0;  // user and system time of all descendants
    long max_rss_kb = 0;     // the largest single descendant process
    std::string out;
};

// Runs argv with its output into a log, waits with wait4: ru_maxrss of the
// children is the peak of the largest one process among all descendants.
RunResult run(const std::vector<std::string>& args, const std::vector<std::string>& env, const fs::path& log) {
    RunResult r;
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> av;
        for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
        av.push_back(nullptr);
        execvp(av[0], av.data());
        _exit(127);
    }
    int st = 0;
    struct rusage ru {};
    if (pid > 0 && wait4(pid, &st, 0, &ru) == pid) r.code = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.max_rss_kb = ru.ru_maxrss;
    r.cpu_seconds = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    std::ifstream in(log);
    std::stringstream ss;
    ss << in.rdbuf();
    r.out = ss.str();
    return r;
}

size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

struct Sized {
    std::string name;
    uint32_t bytes;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<Sized> sizes = {{"64k", 64u << 10}, {"512k", 512u << 10}};
    const Sized large = {"2m", 0x1E0000u};
    unsigned jobs = std::max(1u, (unsigned)sysconf(_SC_NPROCESSORS_ONLN));
    fs::path work = fs::temp_directory_path() / ("genreb_bench." + std::to_string(getpid()));
    bool keep = false, single = true;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--large") {
            sizes.push_back(large);
        } else if (a == "--sizes" && i + 1 < argc) {
            sizes.clear();
            std::stringstream ss(argv[++i]);
            for (std::string s; std::getline(ss, s, ',');) {
                if (s == "64k") sizes.push_back({"64k", 64u << 10});
                else if (s == "512k") sizes.push_back({"512k", 512u << 10});
                else if (s == "2m") sizes.push_back(large);
                else {
                    std::fprintf(stderr, "genreb_bench: size '%s' is not one of 64k, 512k, 2m\n", s.c_str());
                    return 2;
                }
            }
        } else if (a == "--jobs" && i + 1 < argc) {
            jobs = (unsigned)std::max(1, std::atoi(argv[++i]));
        } else if (a == "--work" && i + 1 < argc) {
            work = argv[++i];
        } else if (a == "--keep") {
            keep = true;
        } else if (a == "--skip-single") {
            single = false;
        } else {
            std::fprintf(stderr, "usage: genreb_bench [--sizes 64k,512k,2m] [--large] [--jobs N] [--skip-single] [--work DIR] "
                                 "[--keep]\n");
            return 2;
        }
    }
    const std::string recomp = BRV_RECOMP, bios_profile = BRV_BIOS_PROFILE;
    std::printf("genreb_bench: %u cores for the parallel rebuild; work folder %s\n", jobs, work.c_str());
    std::printf("%-5s %9s %8s %9s %6s %10s %10s %10s %7s %9s %8s %9s %6s\n", "size", "code_B", "gen_s", "C_MB",
                "units", "reb_1c_s", "reb_Nc_s", "Nc_cpu_s", "speedup", "peak_MB", "regen_s", "reb_chg_s", "recomp");
    int failures = 0;
    for (const Sized& sz : sizes) {
        const fs::path root = work / sz.name;
        fs::remove_all(root);
        const Program prog = make_program(sz.bytes, 0x5EED0000u + sz.bytes);
        write_text(root / ".brevian-project", "");
        write_text(root / "seeds.txt", "");
        write_text(root / "game.toml", "[game]\nid = \"SLUS_00001\"\ntitle = \"genreb bench\"\nexe = \"boot/SLUS_000.01\"\n"
                                       "seeds = \"seeds.txt\"\n");
        fs::create_directories(root / "boot");
        write_exe((root / "boot/SLUS_000.01").string(), prog);
        const std::vector<std::string> quiet = {"CCACHE_DISABLE=1"};
        auto generate = [&](const char* log) {
            return run({recomp, "exe", (root / "boot/SLUS_000.01").string(), "--seeds", (root / "seeds.txt").string(),
                        "--out", (root / "generated").string(), "--prefix", "SLUS_00001", "--no-strict"},
                       quiet, root / log);
        };
        const RunResult gen = generate("generate.log");
        const RunResult bios = run({recomp, "bios", bios_profile, "--out", (root / "brevian/generated").string(),
                                    "--prefix", "OpenBIOS"},
                                   quiet, root / "bios.log");
        if (gen.code != 0 || bios.code != 0) {
            std::printf("%-5s generation failed (see %s)\n", sz.name.c_str(), (root / "generate.log").c_str());
            failures++;
            continue;
        }
        size_t c_bytes = 0, units = 0;
        {
            std::ifstream lf(root / "generated/SLUS_00001_units.txt");
            for (std::string u; std::getline(lf, u);) {
                c_bytes += fs::file_size(root / "generated" / u);
                units++;
            }
        }
        auto rebuild = [&](const fs::path& build, unsigned j, const char* log) {
            std::vector<std::string> env = quiet;
            env.push_back("BREVIAN_REBUILD_JOBS=" + std::to_string(j));
            env.push_back("BREVIAN_UNIT_JOBS=" + std::to_string(j));
            return run({recomp, "rebuild", "--project-root", root.string(), "--config", (root / "game.toml").string(),
                        "--build-dir", build.string(), "--target", "psx-runtime", "--exe-basename", "bench_product",
                        "--no-pgo"},
                       env, root / log);
        };
        RunResult one;
        if (single) one = rebuild(root / "build-1", 1, "rebuild-1.log");
        const RunResult all = rebuild(root / "build-n", jobs, "rebuild-n.log");
        if (!single) {
            one.code = all.code;
            one.seconds = all.cpu_seconds;
        }
        // One function changes: an immediate in the middle function's body.
        Program changed = prog;
        const uint32_t mid = prog.entries[prog.entries.size() / 2];
        for (uint32_t k = (mid - kLoad) / 4; k < changed.words.size(); k++)
            if ((changed.words[k] >> 26) == 9 && ((changed.words[k] >> 16) & 31) == sp) {  // the prologue's addiu sp
                changed.words[k] = addiu(sp, sp, -40);
                changed.words[k + 1] = sw(ra, 36, sp);
                break;
            }
        write_exe((root / "boot/SLUS_000.01").string(), changed);
        const RunResult regen = generate("regenerate.log");
        const RunResult chg = rebuild(root / "build-n", jobs, "rebuild-changed.log");
        const bool ok = one.code == 0 && all.code == 0 && regen.code == 0 && chg.code == 0;
        if (!ok) {
            std::printf("%-5s rebuild failed (logs in %s)\n", sz.name.c_str(), root.c_str());
            failures++;
            continue;
        }
        const long peak = std::max(one.max_rss_kb, all.max_rss_kb) / 1024;
        std::printf("%-5s %9u %8.2f %9.1f %6zu %9.1f%s %10.1f %10.1f %6.2fx %9ld %8.2f %9.1f %6zu\n", sz.name.c_str(),
                    sz.bytes, gen.seconds, c_bytes / 1e6, units, one.seconds, single ? " " : "*", all.seconds,
                    all.cpu_seconds, one.seconds / all.seconds, peak, regen.seconds, chg.seconds,
                    count_of(chg.out, "Compiled unit "));
        std::fflush(stdout);
        if (!keep) fs::remove_all(root);
    }
    std::printf("columns: code_B bytes of code and data; gen_s generation; C_MB C of the bodies; units compiled "
                "units (dispatch included); reb_1c_s / reb_Nc_s rebuild from scratch (configure, compile, link) on 1 "
                "and on the parallel cores (* the parallel rebuild's CPU time instead, --skip-single), Nc_cpu_s the CPU "
                "time of all its processes; peak_MB the largest single process of the rebuilds (a compiler); "
                "regen_s / reb_chg_s generation and rebuild after one function changed, recomp the units it "
                "compiled again\n");
    std::printf("The product's interpreted share is not measured here: the synthetic programs run no frames.\n");
    if (!keep && failures == 0) fs::remove_all(work);
    return failures ? 1 : 0;
}
