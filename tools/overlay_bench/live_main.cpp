// overlay_live_bench: the live overlay compiler on the ovl_bench guest
// program (100 integer functions at 0x80100000, loaded as code the game
// loaded at run time, so the interpreter runs them until a native copy
// exists).
//
//   overlay_live_bench [--toolchain DIR] [--exe OVL_BENCH.exe] [--rounds N]
//                      [--tier gcc|tcc]... [--unpaced] [--cache ROOT]
//
// For each compiler tier (default gcc, and tcc when it is on PATH): a capture
// object of the program's code goes into a capture store, the live compiler
// is configured with the command the overlay worker builds, and the program
// runs interpreted at the console's frame rate (the host's pacing; --unpaced
// runs it flat out), polling the compiler once per frame as the host frame
// does. Printed: the time from autocompile_request to the first native
// dispatch, split into the compile tool's run (generation measured alone
// with a compiler that fails at once), the preparation of the library off
// the main thread and the wait for the next frame's commit.
//
// Then its hot loop, N rounds (default 10,000) of the 100 calls, interpreted
// and with the gcc library (the only tier's when one is asked for): guest
// cycles per second, the multiple of the
// console's 33,868,800 Hz, and native against interpreted. Both runs must
// end with the same result words. --cache ROOT skips the live runs and takes
// the library from an overlay cache the compile tool filled for this program
// (game id BENCH), for profiling the hot loop alone. Pin it to one core (taskset -c N) for
// figures that compare; the compile child then shares that core.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bare_metal.h"
#include "brv_mailbox.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/overlay/overlay_autocompile.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/platform/psx_platform.h"
#include "config_loader.h"
#include "ps1_exe_parser.h"

namespace {

const char* kTool = "overlay_live_bench";
const char* kGameId = "BENCH";

[[noreturn]] void die(const std::string& msg) {
    std::fprintf(stderr, "%s: %s\n", kTool, msg.c_str());
    std::exit(1);
}

std::string hex32(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

std::string base64(const uint8_t* p, size_t n) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((n + 2) / 3 * 4);
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (i + 1 < n ? (uint32_t)p[i + 1] << 8 : 0) | (i + 2 < n ? p[i + 2] : 0);
        out += k[v >> 18 & 63];
        out += k[v >> 12 & 63];
        out += i + 1 < n ? k[v >> 6 & 63] : '=';
        out += i + 2 < n ? k[v & 63] : '=';
    }
    return out;
}

void write_file(const std::string& path, const std::string& text) {
    if (!psx_atomic_write_file(path.c_str(), text.data(), text.size())) die("cannot write " + path);
}

std::string json_field(const char* json, const char* key) {
    const std::string k = std::string("\"") + key + "\":";
    const char* at = std::strstr(json, k.c_str());
    if (!at) return "";
    at += k.size();
    size_t n = 0;
    while (at[n] && at[n] != ',' && at[n] != '}') n++;
    return std::string(at, n);
}

std::string status_json() {
    std::vector<char> buf(8192);
    autocompile_status_json(buf.data(), (int)buf.size());
    return buf.data();
}

uint64_t native_dispatches() {
    uint32_t loads, invalidations, unregistered, revalidations;
    uint64_t native, interp, stale;
    overlay_loader_get_counters(&loads, &invalidations, &unregistered, &native, &interp, &stale, &revalidations);
    return native;
}

std::string find_on_path(const char* name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    while (!rest.empty()) {
        const size_t c = rest.find(':');
        const std::string dir = rest.substr(0, c);
        rest = c == std::string::npos ? "" : rest.substr(c + 1);
        const std::string p = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st;
        if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// ---- the live run: request to first native dispatch ----

struct LiveRun {
    uint64_t t_request = 0, t_commit = 0, t_native = 0;
    uint64_t next_poll = 0, next_frame_ns = 0;
    uint64_t frames_after_done = 0;
    bool paced = true;
    bool gave_up = false;
};
LiveRun s_live;

// The host frame's step once a frame of guest cycles has passed: the wait
// for the console's frame time when paced, the compiler's poll. Also notes
// the first native dispatch. Called at every interrupt pump of the
// interpreter and at every dispatch.
void live_step() {
    if (!s_live.t_native && native_dispatches() > 0) s_live.t_native = psx_time_ns();
    if (s_live.t_native) return;
    const uint64_t now_cycles = psx_get_cycle_count();
    if (now_cycles < s_live.next_poll) return;
    s_live.next_poll = now_cycles + PSX_VBLANK_CYCLES;
    if (s_live.paced) {
        const uint64_t period = (uint64_t)PSX_VBLANK_CYCLES * 1000000000ull / PSX_CPU_HZ;
        const uint64_t now = psx_time_ns();
        s_live.next_frame_ns =
            s_live.next_frame_ns && s_live.next_frame_ns + period > now ? s_live.next_frame_ns + period : now + period;
        psx_sleep_until_ns(s_live.next_frame_ns);
    }
    autocompile_poll_main();
    if (!s_live.t_commit && overlay_loader_registered_count() > 0) s_live.t_commit = psx_time_ns();
    // The compile run over and committed: native code must follow within a
    // few frames of guest time (the loop calls every function each round).
    if (!autocompile_busy() && ++s_live.frames_after_done > 120) s_live.gave_up = true;
}

void live_pump(CPUState*, uint32_t) { live_step(); }

// The run ends at the first dispatch after the first native one.
bool live_observer(CPUState*, uint32_t) {
    live_step();
    return s_live.t_native != 0 || s_live.gave_up;
}

struct Program {
    Brevian::PS1Executable exe;
    uint32_t halt = 0;
    std::vector<uint32_t> seeds;  // inside the text
};

Program load_program(const std::string& path) {
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(path, err);
    if (!exe) die(path + ": " + err);
    Program p{*exe, 0, {}};
    const uint32_t lo = p.exe.header.load_address, hi = lo + (uint32_t)p.exe.code_data.size();
    std::ifstream seeds(path.substr(0, path.size() - 4) + ".seeds");
    if (!seeds) die(path + ": no .seeds file beside it");
    for (std::string line; std::getline(seeds, line);) {
        if (line.find("# brv_halt") != std::string::npos) p.halt = (uint32_t)std::stoul(line, nullptr, 16);
        const std::string word = line.substr(0, line.find_first_of(" \t#"));
        if (word.empty()) continue;
        const uint32_t a = (uint32_t)std::stoul(word, nullptr, 16);
        if (a >= lo && a < hi) p.seeds.push_back(a);
    }
    if (!p.halt) die(path + ": the .seeds file names no halt loop");
    return p;
}

// One capture object of the program's payload (whole pages and the guard
// word), its seeds as the dispatch entries, as the capture store holds it.
std::string capture_json(const Program& p) {
    std::vector<uint8_t> body(p.exe.code_data.begin(), p.exe.code_data.end());
    body.resize((body.size() + 0xFFF) / 0x1000 * 0x1000 + 4, 0);
    std::string pcs;
    for (uint32_t s : p.seeds) pcs += (pcs.empty() ? "\"" : ", \"") + hex32(s) + "\"";
    char head[256];
    std::snprintf(head, sizeof head,
                  "[{\"schema\": \"brevian overlay capture v2\", \"load_addr\": \"%s\", \"size\": %zu, "
                  "\"guard_bytes\": 4, \"bytes_b64\": \"",
                  hex32(p.exe.header.load_address).c_str(), body.size());
    return head + base64(body.data(), body.size()) + "\", \"executed_pcs\": [" + pcs + "], \"dispatch_entry_pcs\": [" +
           pcs + "], \"function_entry_pcs\": [], \"seeds\": [" + pcs + "]}]\n";
}

std::string game_toml(const Program& p) {
    char t[512];
    std::snprintf(t, sizeof t,
                  "[game]\nname = \"ovl_bench\"\nid = \"%s\"\nexe = \"B.EXE\"\nload_address = \"%s\"\n"
                  "entry_pc = \"%s\"\ntext_size = \"0x%zX\"\nstack_base = \"0x801FFFF0\"\n\n[recompiler]\n"
                  "seeds = \"none\"\n\n[runtime]\noverlay_cache = true\n",
                  kGameId, hex32(p.exe.header.load_address).c_str(), hex32(p.exe.entry_point()).c_str(),
                  p.exe.code_data.size());
    return t;
}

// The command the overlay worker builds, for this cache and capture store.
std::string built_command(const std::string& tk, const std::string& caps, const std::string& toml,
                          const std::string& cache, const std::string& tier) {
    std::string cmd = "\"" + tk + "/brevian_recomp\" overlays --captures \"" + caps + "\" --game-toml \"" + toml +
                      "\" --runtime-include \"" + tk + "/include\" --out-dir \"" + cache + "\" --cps";
    if (tier == "tcc") {
        const std::string tcc = find_on_path("tcc");
        cmd += " --compiler tcc --tcc \"" + (tcc.empty() ? std::string("tcc") : tcc) + "\"";
    } else {
        cmd += " --compiler gcc";
    }
    return cmd;
}

double seconds_since(uint64_t t0, uint64_t t1) { return (double)(t1 - t0) / 1e9; }

// The compile tool alone with a compiler that fails at once: the time it
// takes to read the store and generate the C unit.
double generation_seconds(const std::string& tk, const std::string& caps, const std::string& toml,
                          const std::string& root) {
    const std::string out = root + "/gen_only";
    const std::string tool = tk + "/brevian_recomp", inc = tk + "/include";
    const char* argv[] = {tool.c_str(), "overlays", "--captures", caps.c_str(), "--game-toml", toml.c_str(),
                          "--runtime-include", inc.c_str(), "--out-dir", out.c_str(), "--cps", "--compiler", "gcc",
                          "--cc", "false", nullptr};
    PsxSpawnOptions opt{};
    opt.output = PSX_PROCESS_OUTPUT_PIPE;
    const uint64_t t0 = psx_time_ns();
    std::vector<char> sink(1 << 16);
    if (!psx_process_run(argv, &opt, sink.data(), sink.size(), nullptr, nullptr)) die("cannot start " + tool);
    return seconds_since(t0, psx_time_ns());
}

struct LiveFigures {
    double to_native = 0, to_commit = 0, prepare = 0;
    uint64_t guest_frames = 0;
};

LiveFigures live_compile(const Program& prog, const std::string& tk, const std::string& work, const std::string& tier,
                         uint32_t config_hash, const std::string& caps, const std::string& toml, bool paced) {
    const std::string cache = work + "/cache_" + tier;
    ::mkdir(cache.c_str(), 0700);
    overlay_loader_reset_for_tests();
    autocompile_reset_for_tests();
    CPUState cpu;
    std::string err;
    if (!bare_metal_prepare_exe(&cpu, prog.exe, bare_metal_backend(), err)) die(err);
    cpu.gpr[4] = 0x7FFFFFFFu;  // rounds: the run ends at the first native dispatch
    overlay_loader_init(cache.c_str(), kGameId, config_hash);
    const std::string cmd = built_command(tk, caps, toml, cache, tier);
    std::printf("[%s] command: %s\n", tier.c_str(), cmd.c_str());
    autocompile_configure(cmd.c_str(), work.c_str());
    autocompile_set_cache_paths(cache.c_str(), caps.c_str());
    if (autocompile_degraded_reason()) die(std::string("the command is refused: ") + autocompile_degraded_reason());

    s_live = LiveRun{};
    s_live.paced = paced;
    const uint64_t c0 = psx_get_cycle_count();
    s_live.next_poll = c0 + PSX_VBLANK_CYCLES;
    bare_metal_set_dispatch_observer(live_observer);
    g_dirty_pump_hook = live_pump;
    s_live.t_request = psx_time_ns();
    if (!autocompile_request()) die("autocompile_request started no run:\n" + status_json());
    const BareMetalEnd end = bare_metal_run_prepared(&cpu, prog.exe, prog.halt, ~0ull >> 1, nullptr);
    g_dirty_pump_hook = nullptr;
    bare_metal_set_dispatch_observer(nullptr);
    const std::string st = status_json();
    autocompile_shutdown();
    if (end != BareMetalEnd::Stopped || s_live.gave_up || !s_live.t_native)
        die("[" + tier + "] no native dispatch (the run " +
            (end == BareMetalEnd::Halted ? std::string("halted") : std::string("ended")) + "); status: " + st);
    LiveFigures f;
    f.to_native = seconds_since(s_live.t_request, s_live.t_native);
    f.to_commit = s_live.t_commit ? seconds_since(s_live.t_request, s_live.t_commit) : f.to_native;
    f.prepare = std::strtod(json_field(st.c_str(), "publish_prepare_last_us").c_str(), nullptr) / 1e6;
    f.guest_frames = (psx_get_cycle_count() - c0) / PSX_VBLANK_CYCLES;
    std::printf("[%s] %d functions registered; the compile run %s\n", tier.c_str(), overlay_loader_registered_count(),
                json_field(st.c_str(), "state") == "\"running\"" ? "still ending" : "over");
    return f;
}

// ---- the hot loop ----

struct HotRun {
    double seconds = 0;
    uint64_t cycles = 0;
    uint32_t results[4] = {};
    std::string mailbox;
    uint64_t native = 0;
    uint64_t interpreted = 0;  // instructions the interpreter ran
};

HotRun hot_run(const Program& prog, uint32_t rounds, const char* cache, uint32_t config_hash) {
    overlay_loader_reset_for_tests();
    CPUState cpu;
    std::string err;
    if (!bare_metal_prepare_exe(&cpu, prog.exe, bare_metal_backend(), err)) die(err);
    cpu.gpr[4] = rounds;
    if (cache) overlay_loader_init(cache, kGameId, config_hash);
    HotRun h;
    const uint64_t i0 = g_dirty_ram_insns_run;
    const uint64_t t0 = psx_time_ns();
    const BareMetalEnd end = bare_metal_run_prepared(&cpu, prog.exe, prog.halt, ~0ull >> 1, &h.cycles);
    h.seconds = seconds_since(t0, psx_time_ns());
    h.interpreted = g_dirty_ram_insns_run - i0;
    if (end != BareMetalEnd::Halted) die("the hot loop did not reach its halt loop");
    const uint8_t* mb = memory_get_ram_ptr() + BRV_MAILBOX_PHYS;
    for (int i = 0; i < 4; i++) std::memcpy(&h.results[i], mb + BRV_MB_RESULTS + 4 * i, 4);
    h.mailbox = bare_metal_mailbox_line();
    h.native = native_dispatches();
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    std::string tk = BRV_OVERLAY_TOOLCHAIN, exe_path = BRV_OVL_BENCH_EXE;
    uint32_t rounds = 10000;
    bool paced = true;
    std::string given_cache;
    std::vector<std::string> tiers;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--toolchain" && i + 1 < argc) tk = argv[++i];
        else if (a == "--exe" && i + 1 < argc) exe_path = argv[++i];
        else if (a == "--rounds" && i + 1 < argc) rounds = (uint32_t)std::strtoul(argv[++i], nullptr, 0);
        else if (a == "--tier" && i + 1 < argc) tiers.push_back(argv[++i]);
        else if (a == "--unpaced") paced = false;
        else if (a == "--cache" && i + 1 < argc) given_cache = argv[++i];
        else {
            std::fprintf(stderr,
                         "usage: %s [--toolchain DIR] [--exe OVL_BENCH.exe] [--rounds N] [--tier gcc|tcc]... "
                         "[--unpaced] [--cache ROOT]\n",
                         kTool);
            return 2;
        }
    }
    if (rounds < 2) die("--rounds must be at least 2");
    for (const std::string& t : tiers)
        if (t != "gcc" && t != "tcc") die("unknown tier " + t);
    if (tiers.empty()) {
        tiers.push_back("gcc");
        if (!find_on_path("tcc").empty()) tiers.push_back("tcc");
    }
    // The product's generated code runs in continuation-passing form (its
    // generated BIOS sets this before main); the libraries are built to match.
    g_psx_cps_mode = 1;
    setvbuf(stdout, nullptr, _IOLBF, 0);

    const Program prog = load_program(exe_path);
    char tmpl[] = "/tmp/brevian_live_bench_XXXXXX";
    if (!mkdtemp(tmpl)) die("cannot make a temporary folder");
    const std::string work = tmpl;
    const std::string caps = work + "/overlay_captures.json", toml = work + "/game.toml";
    write_file(caps, capture_json(prog));
    write_file(toml, game_toml(prog));
    uint32_t config_hash = 0;
    try {
        config_hash = BrevianV4::overlay_codegen_config_hash(BrevianV4::load_game_config(toml));
    } catch (const std::exception& e) {
        die(e.what());
    }
    std::printf("program: %s, %zu bytes at 0x%08X, %zu functions in the capture\n", exe_path.c_str(),
                prog.exe.code_data.size(), prog.exe.header.load_address, prog.seeds.size());
    std::printf("guest %s at the console's frame rate while the compiler runs\n", paced ? "paced" : "not paced");

    if (!given_cache.empty()) tiers.assign(1, "gcc");
    const double gen = given_cache.empty() ? generation_seconds(tk, caps, toml, work) : 0.0;
    if (given_cache.empty()) std::printf("generation alone (a compiler that fails at once): %.3f s\n", gen);
    for (const std::string& tier : tiers) {
        if (!given_cache.empty()) break;
        const LiveFigures f = live_compile(prog, tk, work, tier, config_hash, caps, toml, paced);
        const double tool = f.to_commit - f.prepare;
        std::printf("[%s] autocompile_request to first native dispatch: %.3f s (%llu guest frames)\n", tier.c_str(),
                    f.to_native, (unsigned long long)f.guest_frames);
        std::printf("[%s]   compile tool and frame wait %.3f s (generation %.3f s, compile and write %.3f s), "
                    "prepare %.1f ms, commit to first native %.1f ms\n",
                    tier.c_str(), tool, gen, tool > gen ? tool - gen : 0.0, f.prepare * 1e3,
                    (f.to_native - f.to_commit) * 1e3);
    }

    // The hot loop on the gcc library, or on the only tier's.
    const std::string hot_tier = std::find(tiers.begin(), tiers.end(), "gcc") != tiers.end() ? "gcc" : tiers[0];
    const std::string cache = given_cache.empty() ? work + "/cache_" + hot_tier : given_cache;
    HotRun rows[2];
    rows[0] = hot_run(prog, rounds, nullptr, config_hash);
    rows[1] = hot_run(prog, rounds, cache.c_str(), config_hash);
    const std::string native_name = "native (" + hot_tier + ")";
    const char* names[2] = {"interpreted", native_name.c_str()};
    for (int k = 0; k < 2; k++)
        std::printf("hot loop %-12s %u rounds: %.3f s, %" PRIu64 " cycles: %.1f Mcycles/s = %.2fx the console; "
                    "native dispatches %" PRIu64 ", instructions interpreted %" PRIu64 "; %s\n",
                    names[k], rounds, rows[k].seconds, rows[k].cycles, rows[k].cycles / rows[k].seconds / 1e6,
                    rows[k].cycles / rows[k].seconds / PSX_CPU_HZ, rows[k].native, rows[k].interpreted,
                    rows[k].mailbox.c_str());
    int rc = 0;
    {
        const double ratio = (rows[1].cycles / rows[1].seconds) / (rows[0].cycles / rows[0].seconds);
        std::printf("hot loop native against interpreted: %.2fx\n", ratio);
        if (std::memcmp(rows[0].results, rows[1].results, sizeof rows[0].results) != 0 || rows[1].native == 0) {
            std::printf("MISMATCH: interpreted x=%08X y=%08X sum=%08X; native x=%08X y=%08X sum=%08X, %" PRIu64
                        " native dispatches\n",
                        rows[0].results[0], rows[0].results[1], rows[0].results[2], rows[1].results[0],
                        rows[1].results[1], rows[1].results[2], rows[1].native);
            rc = 1;
        } else {
            std::printf("results agree: x=%08X y=%08X sum=%08X\n", rows[0].results[0], rows[0].results[1],
                        rows[0].results[2]);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    return rc;
}
