// brevian_recomp: the code generator's command line.
//
//   brevian_recomp bios PROFILE [--out DIR] [--prefix P] [--groups N]
//   brevian_recomp exe FILE --seeds FILE [--discovery whole-image|reachable]
//                  [--no-strict] [--out DIR] [--prefix P] [--learned-seeds FILE] [--groups N]
//   brevian_recomp exe --config GAME_TOML [--out DIR] [--prefix P] [--learned-seeds FILE] [--groups N]
//   brevian_recomp overlays --captures FILE --game-toml FILE --runtime-include DIR
//                  --out-dir ROOT [--cps] --compiler gcc|tcc [--cc PROG] [--tcc PROG]
//                  (native overlay libraries from a capture store, overlay_mode.cpp)
//   brevian_recomp generate | update-disc-set | deferred-rebuild | rebuild ...
//                  (the setup host's modes, setup_modes.cpp)
//
// With --config the EXE, seeds, discovery, strictness, output folder and
// prefix (out_stem) come from the title profile, and its [[recompiler.patch]]
// entries replace words of the image where their expected word stands.
//
// --learned-seeds names the record of the addresses a run of the title had
// to interpret (codegen_host_learn_*): each one that decodes as the start of
// code inside the EXE's text becomes one more seed; one that does not is
// dropped with a note, a return point of a call is left to the code it
// returns into, and a file that is truncated or corrupted is named in one
// line and ignored.
//
// A BIOS profile names the 512 KiB image, its seeds, the ROM-to-RAM copies
// (each runs at runtime_base onwards and is keyed by its RAM or ROM address),
// the kernel window (the copy marked kernel_bless), the call-vector tables
// (every entry is a seed), aliases and the runtime exports. DIR and P default
// to the profile's out_dir and out_stem.
// Writes the units of bodies and stubs (DIR/P_full_<window>_<piece>.c and
// DIR/P_full_stubs.c, bounded in size, in address order), DIR/P_dispatch.c
// (dispatch table and backend record) and DIR/P_units.txt, the list of all
// of them a build compiles, and prints one summary line; only files whose
// bytes change are written. --groups N also writes DIR/P_group_<0..N-1>.c,
// each including a run of the units: a build that names its sources before
// they exist compiles those. P defaults to the
// input's file stem. Every refusal names the file, exits 1 and writes
// nothing.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "brevian_codegen.h"
#include "decode.h"
#include "brevian/codegen_host/codegen_host.h"
#include "config_loader.h"
#include "ps1_exe_parser.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"
#include "setup_modes.h"
#include "ws_sites.h"

namespace fs = std::filesystem;
using namespace Brevian::Codegen;

namespace {

constexpr uint64_t kMaxSeedsBytes = 16u << 20;

int usage() {
    std::fprintf(stderr,
                 "usage: brevian_recomp bios PROFILE [--out DIR] [--prefix P] [--groups N]\n"
                 "       brevian_recomp exe FILE --seeds FILE [--discovery whole-image|reachable] [--no-strict]\n"
                 "                      [--out DIR] [--prefix P] [--learned-seeds FILE] [--groups N]\n"
                 "       brevian_recomp exe --config GAME_TOML [--out DIR] [--prefix P] [--learned-seeds FILE] [--groups N]\n"
                 "       brevian_recomp overlays --captures FILE --game-toml FILE --runtime-include DIR --out-dir ROOT\n"
                 "                      [--cps] --compiler gcc|tcc [--cc PROG] [--tcc PROG]\n"
                 "       brevian_recomp generate|update-disc-set|deferred-rebuild|rebuild ... (the setup host's modes)\n");
    return 2;
}

int refuse(const std::string& file, const std::string& msg) {
    std::fprintf(stderr, "brevian_recomp: %s: %s\n", file.c_str(), msg.c_str());
    return 1;
}

// Reads a regular file of at most max bytes.
bool read_file(const std::string& path, uint64_t max, std::string& out, std::string& err) {
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) {
        err = "cannot open: no such file";
        return false;
    }
    if (!fs::is_regular_file(st)) {
        err = "not a regular file";
        return false;
    }
    const uint64_t size = fs::file_size(path, ec);
    if (ec) {
        err = "cannot read its size";
        return false;
    }
    if (size > max) {
        err = "file too large (" + std::to_string(size) + " bytes)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    out.assign(size, '\0');
    if (size && !in.read(out.data(), (std::streamsize)size)) {
        err = "cannot read";
        return false;
    }
    return true;
}

std::string c_identifier(const std::string& s) {
    std::string r;
    for (char c : s) r += (std::isalnum((unsigned char)c) || c == '_') ? c : '_';
    if (r.empty() || std::isdigit((unsigned char)r[0])) r = "_" + r;
    return r;
}

void fill_digests(Input& in, const std::vector<uint8_t>& bytes) {
    in.crc32 = crc32_compute(bytes.data(), bytes.size());
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        sum += bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | ((uint32_t)bytes[i + 3] << 24);
    in.wordsum = sum;
    in.sha256 = psx_sha256_hex_string(bytes.data(), bytes.size());
}

// Writes a file only when its bytes change, so that a build compiles again
// only the units whose code changed.
bool write_if_changed(const std::string& path, const std::string& text) {
    std::string have, why;
    if (read_file(path, text.size(), have, why) && have == text) return true;
    return psx_atomic_write_file(path.c_str(), text.data(), text.size());
}

// The units, the list that names them (<prefix>_units.txt), the dispatch
// unit, and with groups > 0 that many group units (<prefix>_group_<n>.c),
// each including a run of the units in order, for a build that must name its
// sources before they are generated. Units of an earlier generation that the
// list no longer names are removed.
int write_outputs(const std::string& out_dir, const std::string& prefix, const Output& o, const Input& in,
                  unsigned groups = 0) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    std::set<std::string> names;
    for (const Unit& u : o.units) {
        const std::string path = (fs::path(out_dir) / (u.stem + ".c")).string();
        if (!write_if_changed(path, u.text)) return refuse(path, std::string("cannot write: ") + std::strerror(errno));
        names.insert(u.stem + ".c");
    }
    for (unsigned g = 0; g < groups; g++) {
        const size_t n = o.units.size(), lo = n * g / groups, hi = n * (g + 1) / groups;
        // The checksum of the units' text makes the group's own text change
        // whenever one of its units does: a build that knows the group file
        // as the generator's output (and its units only from the compiler's
        // dependency list, read before the generator ran) compiles it again.
        uint32_t crc = 0;
        for (size_t k = lo; k < hi; k++) crc = crc32_update(crc, o.units[k].text.data(), o.units[k].text.size());
        char sum[16];
        std::snprintf(sum, sizeof sum, "0x%08X", crc);
        std::string text = "/* Generated by brevian_recomp: units " + std::to_string(lo) + " to " +
                           std::to_string(hi) + " of " + std::to_string(n) + " of " + prefix + " (text crc32 " + sum +
                           "). Do not edit. */\n";
        for (size_t k = lo; k < hi; k++) text += "#include \"" + o.units[k].stem + ".c\"\n";
        const std::string path = (fs::path(out_dir) / (prefix + "_group_" + std::to_string(g) + ".c")).string();
        if (!write_if_changed(path, text)) return refuse(path, std::string("cannot write: ") + std::strerror(errno));
    }
    const std::string list = (fs::path(out_dir) / (prefix + "_units.txt")).string();
    if (!write_if_changed(list, units_list(prefix, o)))
        return refuse(list, std::string("cannot write: ") + std::strerror(errno));
    const std::string disp = (fs::path(out_dir) / (prefix + "_dispatch.c")).string();
    if (!write_if_changed(disp, o.dispatch_c))
        return refuse(disp, std::string("cannot write: ") + std::strerror(errno));
    const std::string stale_head = prefix + "_full_";
    for (const auto& ent : fs::directory_iterator(out_dir, ec)) {
        const std::string n = ent.path().filename().string();
        if ((n == prefix + "_full.c" || (n.rfind(stale_head, 0) == 0 && n.size() > 2 && n.substr(n.size() - 2) == ".c" &&
                                         n.find("_rm.c") == std::string::npos)) &&
            !names.count(n))
            fs::remove(ent.path(), ec);
    }
    for (const std::string& w : o.warnings) std::fprintf(stderr, "brevian_recomp: %s: warning: %s\n", in.source.c_str(), w.c_str());
    size_t bytes = o.dispatch_c.size();
    for (const Unit& u : o.units) bytes += u.text.size();
    std::printf("brevian_recomp: %s: bodies=%u stubs=%u continuations=%u rows=%u kernel_rows=%u units=%zu c_bytes=%zu "
                "crc32=0x%08X\n",
                prefix.c_str(), o.bodies, o.stubs, o.continuations, o.rows, o.kernel_rows, o.units.size() + 1, bytes,
                in.crc32);
    return 0;
}

// Why the code at seed (a learned one) is no entry, or empty: it must lie
// on a word of [lo, hi), and decoding from it, along its flow for a bounded
// stretch, must meet only R3000A instructions, transfers whose delay slot is
// an instruction other than a transfer, and targets inside [lo, hi); a run
// of zero words is data.
std::string learned_seed_problem(const std::vector<uint8_t>& bytes, uint32_t lo, uint32_t hi, uint32_t seed) {
    auto word = [&](uint32_t a) {
        const uint32_t o = a - lo;
        return (uint32_t)bytes[o] | (uint32_t)bytes[o + 1] << 8 | (uint32_t)bytes[o + 2] << 16 |
               (uint32_t)bytes[o + 3] << 24;
    };
    auto inside = [&](uint32_t a) { return a >= lo && a < hi && !(a & 3) && a - lo + 4 <= bytes.size(); };
    if (!inside(seed)) return "outside the code";
    if (inside(seed + 12) && word(seed) == 0 && word(seed + 4) == 0 && word(seed + 8) == 0 && word(seed + 12) == 0)
        return "a run of zero words";
    std::set<uint32_t> seen;
    std::vector<uint32_t> todo{seed};
    while (!todo.empty() && seen.size() < 256) {
        const uint32_t a = todo.back();
        todo.pop_back();
        if (!seen.insert(a).second) continue;
        if (!inside(a)) return "its code runs out of the image";
        const Insn i = decode(word(a));
        char m[96];
        if (!i.valid()) {
            std::snprintf(m, sizeof m, "0x%08X at 0x%08X is not an R3000A instruction", i.word, a);
            return m;
        }
        if (i.op == Op::BREAK) continue;
        if (!i.is_transfer()) {
            todo.push_back(a + 4);
            continue;
        }
        if (!inside(a + 4)) return "a delay slot lies outside the code";
        const Insn slot = decode(word(a + 4));
        if (!slot.valid() || slot.is_transfer()) {
            std::snprintf(m, sizeof m, "the delay slot at 0x%08X is %s", a + 4,
                          slot.valid() ? "a transfer" : "not an R3000A instruction");
            return m;
        }
        uint32_t t = 0;
        bool has_target = true;
        if (i.op == Op::J || i.op == Op::JAL)
            t = ((a + 4) & 0xF0000000u) | ((i.word & 0x03FFFFFFu) << 2);
        else if (i.is_cond_branch())
            t = a + 4 + (i.simm << 2);
        else
            has_target = false;  // JR, JALR: through a register
        if (has_target) {
            if (!inside(t)) {
                std::snprintf(m, sizeof m, "the transfer at 0x%08X leaves the code (to 0x%08X)", a, t);
                return m;
            }
            if (i.op != Op::JAL) todo.push_back(t);
        }
        // Past an unconditional jump the flow does not fall through.
        const bool falls = i.is_cond_branch() || i.op == Op::JAL || i.op == Op::JALR;
        if (falls) todo.push_back(a + 8);
    }
    return "";
}

// The learned seeds of path that hold up, added to in.learned_seeds (the
// generator takes each where a function starts and records the others in
// the report; none of them can fail the generation); every other one noted. A damaged file is named in one line and ignored.
void add_learned_seeds(const std::string& path, Input& in, uint32_t lo, uint32_t hi) {
    uint32_t* seeds = nullptr;
    size_t n = 0;
    char err[600] = "";
    const int r = codegen_learned_seeds_read(path.c_str(), &seeds, &n, err, sizeof err);
    if (r < 0) {
        std::fprintf(stderr, "brevian_recomp: %s; the learned seeds are ignored\n", err);
        return;
    }
    if (r == 0) return;
    std::set<uint32_t> have(in.seeds.begin(), in.seeds.end());
    uint32_t used = 0, dropped = 0, returns = 0;
    for (size_t k = 0; k < n; k++) {
        const uint32_t s = seeds[k];
        if (have.count(s)) continue;
        const std::string why = learned_seed_problem(in.bytes, lo, hi, s);
        if (!why.empty()) {
            std::fprintf(stderr, "brevian_recomp: %s: learned seed 0x%08X dropped: %s\n", path.c_str(), s, why.c_str());
            dropped++;
            continue;
        }
        // Resuming after a call: the code around it is reached from its own
        // entry, which the record holds as well.
        if (s - 8 >= lo && s - 8 < hi) {
            const uint32_t o = s - 8 - lo;
            const Insn call = decode((uint32_t)in.bytes[o] | (uint32_t)in.bytes[o + 1] << 8 |
                                     (uint32_t)in.bytes[o + 2] << 16 | (uint32_t)in.bytes[o + 3] << 24);
            if (call.op == Op::JAL || call.op == Op::JALR) {
                returns++;
                continue;
            }
        }
        in.learned_seeds.push_back(s);
        have.insert(s);
        used++;
    }
    std::free(seeds);
    std::printf("brevian_recomp: %s: %u learned seeds used, %u dropped, %u return points left to their code\n",
                path.c_str(), used, dropped, returns);
}

// The generation report beside the units: what discovery found and every
// place the generated code leaves to the runtime.
int write_report(const std::string& out_dir, const std::string& prefix, const Output& o, const Input& in) {
    const std::string path = (fs::path(out_dir) / (prefix + "_report.txt")).string();
    const std::string text = report_text(in, prefix, o);
    if (!psx_atomic_write_file(path.c_str(), text.data(), text.size()))
        return refuse(path, std::string("cannot write: ") + std::strerror(errno));
    if (!o.notes.empty())
        std::fprintf(stderr, "brevian_recomp: %s: %zu places are left to the runtime (listed in %s)\n",
                     in.source.c_str(), o.notes.size(), path.c_str());
    return 0;
}

struct ExeJob {
    std::string file, seeds_path, out_dir = ".", prefix, learned_path;
    bool strict = true, whole = true;
    unsigned groups = 0;
    std::string config;  // the game.toml the job came from, or empty
    std::vector<BrevianV4::RecompilerPatch> patches;
    std::shared_ptr<const BrevianV4::GameConfig> profile;  // with config: its widescreen sites
};

int generate_exe(ExeJob job) {
    if (job.prefix.empty()) job.prefix = c_identifier(fs::path(job.file).stem().string());
    if (job.prefix != c_identifier(job.prefix)) {
        std::fprintf(stderr, "brevian_recomp: --prefix '%s' is not a C identifier\n", job.prefix.c_str());
        return 2;
    }
    const std::string& file = job.file;
    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(file, err);
    if (!exe) return refuse(file, err);
    std::string file_bytes;
    if (!read_file(file, Brevian::kPsxExeHeaderSize + Brevian::kPsxExeMaxPayload + 65536, file_bytes, err))
        return refuse(file, err);
    std::string seeds_text;
    if (!read_file(job.seeds_path, kMaxSeedsBytes, seeds_text, err)) return refuse(job.seeds_path, err);

    Input in;
    in.source = fs::path(file).filename().string();
    if (!parse_seeds(seeds_text, in.seeds, in.restore_escape, err)) return refuse(job.seeds_path, err);
    const uint32_t load = exe->load_address();
    for (uint32_t s : in.seeds)
        if (s < load || s >= exe->analysis_end_address()) {
            char m[160];
            std::snprintf(m, sizeof m, "seed 0x%08X lies outside the code of %s [0x%08X, 0x%08X)", s,
                          in.source.c_str(), load, exe->analysis_end_address());
            return refuse(job.seeds_path, m);
        }
    in.seeds.insert(in.seeds.begin(), exe->entry_point());
    in.bytes = exe->code_data;
    if (!job.learned_path.empty()) add_learned_seeds(job.learned_path, in, load, exe->analysis_end_address());
    // Patches replace a word only where the expected one stands.
    for (const BrevianV4::RecompilerPatch& p : job.patches) {
        const uint32_t off = (p.address & 0x1FFFFFu) - (load & 0x1FFFFFu);
        char m[200];
        if ((p.address & 0x1FFFFFFFu) >= 0x800000u || off >= in.bytes.size() || in.bytes.size() - off < 4) {
            std::snprintf(m, sizeof m, "patch '%s' at 0x%08X lies outside %s [0x%08X, 0x%08X)", p.id.c_str(),
                          p.address, in.source.c_str(), load, load + (uint32_t)in.bytes.size());
            return refuse(job.config, m);
        }
        uint8_t* b = &in.bytes[off];
        const uint32_t found = b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
        if (found != p.expected) {
            std::snprintf(m, sizeof m, "patch '%s' at 0x%08X expects 0x%08X, the image holds 0x%08X", p.id.c_str(),
                          p.address, p.expected, found);
            return refuse(job.config, m);
        }
        for (int k = 0; k < 4; k++) b[k] = (uint8_t)(p.replacement >> (8 * k));
    }
    in.image_base = load;
    if (job.profile && !ws_collect_sites(*job.profile, load, exe->analysis_end_address(), in.source, in.ws_sites,
                                         in.ws_sprite_tags, err))
        return refuse(job.config, err);
    // Code is whole words: a payload whose size the header gives as no
    // multiple of 4 ends at its last whole word.
    in.bytes.resize(in.bytes.size() & ~(size_t)3);
    if (in.bytes.empty()) return refuse(file, "the payload holds no whole word of code");
    Region r;
    r.off_lo = 0;
    r.off_hi = std::min<uint32_t>((exe->analysis_end_address() - load) & ~3u, (uint32_t)in.bytes.size());
    r.run_lo = load;
    r.key_lo = load & 0x1FFFFFu;
    in.regions.push_back(r);
    in.exe = true;
    in.strict = job.strict;
    in.whole_image = job.whole;
    in.image_id = job.prefix;
    // The digests identify the file as the user has it, before patching.
    const std::vector<uint8_t> fb(file_bytes.begin(), file_bytes.end());
    fill_digests(in, fb);
    in.image_size = (uint32_t)fb.size();

    Output out;
    if (!generate(in, job.prefix, out, err)) return refuse(file, err);
    const int rc = write_outputs(job.out_dir, job.prefix, out, in, job.groups);
    return rc ? rc : write_report(job.out_dir, job.prefix, out, in);
}

// Runs the loader on a profile; its messages begin with the profile's path.
template <class F>
bool load_profile(const std::string& path, F&& load, int& rc) {
    try {
        load();
        return true;
    } catch (const std::exception& e) {
        const std::string what = e.what();
        std::error_code ec;
        const std::string abs = fs::absolute(path, ec).string();
        if (what.find(abs) != std::string::npos || what.find(path) != std::string::npos)
            std::fprintf(stderr, "brevian_recomp: %s\n", what.c_str());
        else
            std::fprintf(stderr, "brevian_recomp: %s: %s\n", path.c_str(), what.c_str());
        rc = 1;
        return false;
    }
}

// --groups N: at most 64 group units.
bool parse_groups(const char* text, unsigned& groups) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (!*text || *end || v < 1 || v > 64) {
        std::fprintf(stderr, "brevian_recomp: --groups must be a number from 1 to 64\n");
        return false;
    }
    groups = (unsigned)v;
    return true;
}

int cmd_exe(int argc, char** argv) {
    ExeJob job;
    std::string config, out_dir;
    bool other = false;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc) {
            job.seeds_path = argv[++i];
            other = true;
        } else if (a == "--config" && i + 1 < argc) {
            config = argv[++i];
        } else if (a == "--discovery" && i + 1 < argc) {
            const std::string d = argv[++i];
            if (d == "whole-image")
                job.whole = true;
            else if (d == "reachable")
                job.whole = false;
            else {
                std::fprintf(stderr, "brevian_recomp: --discovery must be 'whole-image' or 'reachable'\n");
                return 2;
            }
            other = true;
        } else if (a == "--learned-seeds" && i + 1 < argc) {
            job.learned_path = argv[++i];
        } else if (a == "--no-strict") {
            job.strict = false;
            other = true;
        } else if (a == "--out" && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (a == "--prefix" && i + 1 < argc) {
            job.prefix = argv[++i];
        } else if (a == "--groups" && i + 1 < argc) {
            if (!parse_groups(argv[++i], job.groups)) return 2;
        } else if (!a.empty() && a[0] != '-' && job.file.empty()) {
            job.file = a;
            other = true;
        } else {
            return usage();
        }
    }
    if (!config.empty()) {
        // Everything but the output folder and prefix comes from the profile.
        if (other) return usage();
        const std::string given_prefix = job.prefix, learned = job.learned_path;
        BrevianV4::GameConfig cfg;
        int rc = 0;
        if (!load_profile(config, [&] { cfg = BrevianV4::load_game_config(config); }, rc)) return rc;
        job.file = cfg.exe_path.string();
        job.seeds_path = cfg.seeds_path.string();
        job.strict = cfg.strict;
        job.whole = cfg.discovery != "reachable";
        job.out_dir = out_dir.empty() ? cfg.out_dir.string() : out_dir;
        job.prefix = given_prefix.empty() ? c_identifier(cfg.out_stem) : given_prefix;
        job.config = config;
        job.patches = cfg.recompiler_patches;
        job.learned_path = learned;
        job.profile = std::make_shared<const BrevianV4::GameConfig>(std::move(cfg));
        return generate_exe(job);
    }
    if (job.file.empty() || job.seeds_path.empty()) return usage();
    if (!out_dir.empty()) job.out_dir = out_dir;
    return generate_exe(job);
}

// ---- BIOS input ---------------------------------------------------------------

constexpr uint32_t kBiosSize = 524288;
constexpr uint32_t kRomPhys = 0x1FC00000u;
constexpr uint32_t kImageBase = 0xBFC00000u;  // image addresses are uncached ROM addresses
constexpr uint32_t kKernelRamLimit = 0x10000u;
constexpr uint32_t kMaxVectorEntries = 4096;

std::string hex8(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

// The image offset of a ROM address in any segment; end allows one past the image.
bool rom_offset(uint32_t addr, uint32_t& off, bool end) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < kRomPhys || phys - kRomPhys > kBiosSize || (!end && phys - kRomPhys == kBiosSize)) return false;
    off = phys - kRomPhys;
    return true;
}

// Whether a run address executes code of one of the regions.
bool in_regions(const std::vector<Region>& regions, uint32_t run) {
    auto fold = [](uint32_t a) {
        const uint32_t phys = a & 0x1FFFFFFFu;
        return phys < 0x800000u ? (phys & 0x1FFFFFu) : phys;
    };
    if (run & 3) return false;
    for (const Region& r : regions)
        if (fold(run) - fold(r.run_lo) < r.off_hi - r.off_lo) return true;
    return false;
}

struct Copy {
    const BrevianV4::BiosAddrCopy* c;
    uint32_t off_lo, off_hi, ram_phys;
};

int cmd_bios(int argc, char** argv) {
    std::string profile, out_dir, prefix;
    unsigned groups = 0;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--out" && i + 1 < argc)
            out_dir = argv[++i];
        else if (a == "--prefix" && i + 1 < argc)
            prefix = argv[++i];
        else if (a == "--groups" && i + 1 < argc) {
            if (!parse_groups(argv[++i], groups)) return 2;
        } else if (!a.empty() && a[0] != '-' && profile.empty())
            profile = a;
        else
            return usage();
    }
    if (profile.empty()) return usage();

    BrevianV4::BiosConfig cfg;
    int rc = 0;
    if (!load_profile(profile, [&] { cfg = BrevianV4::load_bios_config(profile); }, rc)) return rc;
    if (out_dir.empty()) out_dir = cfg.out_dir.string();
    if (prefix.empty()) prefix = c_identifier(cfg.out_stem);
    if (prefix != c_identifier(prefix)) {
        std::fprintf(stderr, "brevian_recomp: --prefix '%s' is not a C identifier\n", prefix.c_str());
        return 2;
    }

    const std::string rom = cfg.rom_path.string();
    std::string err, image_text;
    if (!read_file(rom, 64u << 20, image_text, err)) return refuse(rom, err);
    if (image_text.size() != kBiosSize)
        return refuse(rom, "the image is " + std::to_string(image_text.size()) +
                               " bytes; a BIOS image is 524,288 bytes (512 KiB)");
    const std::vector<uint8_t> image(image_text.begin(), image_text.end());

    Input in;
    in.source = fs::path(rom).filename().string();
    in.bios = true;
    in.strict = cfg.strict;
    in.whole_image = true;
    in.image_base = kImageBase;
    in.bytes = image;
    in.image_id = !cfg.id.empty() ? cfg.id : cfg.name;
    in.image_bundled = cfg.image_redistributable ? 1 : 0;
    in.shell_entry_phys = cfg.shell_entry_phys;
    in.deliver_event_ret = cfg.deliver_event_ret;
    fill_digests(in, image);
    if (!cfg.image_sha256.empty()) {
        std::string want = cfg.image_sha256;
        for (char& c : want) c = (char)std::tolower((unsigned char)c);
        if (want != in.sha256)
            return refuse(rom, "SHA-256 " + in.sha256 + " differs from the profile's program.image.sha256 " + want);
    }

    if ((cfg.load_address & 0x1FFFFFFFu) != kRomPhys)
        return refuse(profile, "program.load_address " + hex8(cfg.load_address) +
                                   " is not the ROM's address (0xBFC00000)");
    if (cfg.text_size == 0 || cfg.text_size > kBiosSize || (cfg.text_size & 3))
        return refuse(profile, "program.text_size " + hex8(cfg.text_size) +
                                   " is not a whole number of words inside the 524,288-byte image");

    // The copies: their ROM bytes, the RAM they run in, disjoint in both.
    std::vector<Copy> copies;
    const Copy* kernel = nullptr;
    const Copy* shell = nullptr;
    for (const BrevianV4::BiosAddrCopy& c : cfg.address_copies) {
        Copy k{&c, 0, 0, 0};
        const std::string what = "address_model.copy '" + c.name + "' [" + hex8(c.rom_lo) + ", " + hex8(c.rom_hi) + ")";
        if (c.kernel_bless) {
            const uint32_t ram = c.ram_lo & 0x1FFFFFFFu;
            const uint64_t len = (uint64_t)(c.rom_hi & 0x1FFFFFFFu) - (c.rom_lo & 0x1FFFFFFFu);
            if (ram >= kKernelRamLimit || ram + len > kKernelRamLimit || c.rom_hi <= c.rom_lo)
                return refuse(profile, "kernel window " + hex8(c.ram_lo) + " of " + what +
                                           " lies outside the first 64 KiB of RAM");
            uint32_t hi = 0;
            if (!rom_offset(c.rom_hi, hi, true) || !rom_offset(c.rom_lo, k.off_lo, false))
                return refuse(profile, "kernel window of " + what + " runs past the ROM");
        }
        if (!rom_offset(c.rom_lo, k.off_lo, false) || !rom_offset(c.rom_hi, k.off_hi, true) || k.off_hi <= k.off_lo ||
            ((c.rom_lo ^ c.rom_hi) & 0xE0000000u))
            return refuse(profile, what + " lies outside the image");
        if ((k.off_lo | k.off_hi | c.ram_lo | c.runtime_base) & 3)
            return refuse(profile, what + " is not word-aligned");
        const uint32_t ram_phys = c.ram_lo & 0x1FFFFFFFu;
        if (ram_phys >= 0x800000u || (ram_phys & 0x1FFFFFu) + (uint64_t)(k.off_hi - k.off_lo) > 0x200000u)
            return refuse(profile, what + ": RAM " + hex8(c.ram_lo) + " onwards lies outside the 2 MiB of RAM");
        k.ram_phys = ram_phys & 0x1FFFFFu;
        const uint32_t base_phys = c.runtime_base & 0x1FFFFFFFu;
        if (base_phys >= 0x800000u || (base_phys & 0x1FFFFFu) != k.ram_phys)
            return refuse(profile, what + ": runtime_base " + hex8(c.runtime_base) + " does not run the RAM copy at " +
                                       hex8(c.ram_lo));
        for (const Copy& o : copies) {
            if (k.off_lo < o.off_hi && o.off_lo < k.off_hi)
                return refuse(profile, what + " overlaps copy '" + o.c->name + "' in the ROM at " +
                                           hex8(kImageBase + std::max(k.off_lo, o.off_lo)));
            const uint32_t a_hi = k.ram_phys + (k.off_hi - k.off_lo), b_hi = o.ram_phys + (o.off_hi - o.off_lo);
            if (k.ram_phys < b_hi && o.ram_phys < a_hi)
                return refuse(profile, what + " overlaps copy '" + o.c->name + "' in RAM at " +
                                           hex8(std::max(k.ram_phys, o.ram_phys)));
        }
        copies.push_back(k);
    }
    for (const Copy& k : copies) {
        if (k.c->kernel_bless) {
            if (kernel) return refuse(profile, "more than one address_model.copy has kernel_bless");
            if (!k.c->key_is_ram)
                return refuse(profile, "address_model.copy '" + k.c->name + "' has kernel_bless: its dispatch_key must be \"ram\"");
            kernel = &k;
        } else if (!k.c->key_is_ram) {
            if (shell) return refuse(profile, "more than one address_model.copy has dispatch_key \"rom\"");
            shell = &k;
        }
    }
    if (kernel) {
        in.layout.kernel_rom_lo = kRomPhys + kernel->off_lo;
        in.layout.kernel_len = kernel->off_hi - kernel->off_lo;
        in.layout.kernel_ram_lo = kernel->ram_phys;
        in.kbless_ram_lo = kernel->ram_phys;
        in.kbless_ram_hi = kernel->ram_phys + in.layout.kernel_len;
        in.kbless_rom_off = kernel->off_lo;
    }
    if (shell) {
        in.layout.shell_ram_lo = shell->ram_phys;
        in.layout.shell_ram_hi = shell->ram_phys + (shell->off_hi - shell->off_lo);
        in.layout.shell_rom_lo = kRomPhys + shell->off_lo;
    }

    // Regions: the ROM code outside the copies, then every copy.
    std::vector<Region> regions;
    std::vector<Copy> sorted = copies;
    std::sort(sorted.begin(), sorted.end(), [](const Copy& a, const Copy& b) { return a.off_lo < b.off_lo; });
    uint32_t at = 0;
    for (const Copy& k : sorted) {
        if (k.off_lo > at && at < cfg.text_size)
            regions.push_back({at, std::min(k.off_lo, cfg.text_size), cfg.load_address + at, kRomPhys + at});
        at = std::max(at, k.off_hi);
    }
    if (at < cfg.text_size) regions.push_back({at, cfg.text_size, cfg.load_address + at, kRomPhys + at});
    for (const Copy& k : sorted)
        regions.push_back({k.off_lo, k.off_hi, k.c->runtime_base, k.c->key_is_ram ? k.ram_phys : kRomPhys + k.off_lo});
    std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) { return a.off_lo < b.off_lo; });
    in.regions = regions;

    // Seeds: the entry, the seeds file, every entry of the call-vector tables.
    const std::string seeds_file = cfg.seeds_path.string();
    std::string seeds_text;
    if (!read_file(seeds_file, kMaxSeedsBytes, seeds_text, err)) return refuse(seeds_file, err);
    std::vector<uint32_t> file_seeds;
    if (!parse_seeds(seeds_text, file_seeds, in.restore_escape, err)) return refuse(seeds_file, err);
    if (!in_regions(regions, cfg.entry_pc))
        return refuse(profile, "program.entry_pc " + hex8(cfg.entry_pc) + " lies outside the code of " + in.source);
    in.seeds.push_back(cfg.entry_pc);
    for (uint32_t s : file_seeds) {
        if (!in_regions(regions, s)) return refuse(seeds_file, "seed " + hex8(s) + " lies outside the code of " + in.source);
        in.seeds.push_back(s);
    }
    for (const BrevianV4::BiosVectorTable& v : cfg.bios_vectors) {
        uint32_t off = 0;
        const std::string what = "bios_vectors " + hex8(v.ram_addr) + ": table " + hex8(v.table_rom_addr);
        if (v.table_count > kMaxVectorEntries)
            return refuse(profile, what + " has " + std::to_string(v.table_count) + " entries (at most 4096)");
        if (!rom_offset(v.table_rom_addr, off, false) || (off & 3) || off + 4ull * v.table_count > kBiosSize)
            return refuse(profile, what + " of " + std::to_string(v.table_count) + " entries lies outside the image");
        for (uint32_t k = 0; k < v.table_count; k++) {
            const uint8_t* b = &image[off + 4 * k];
            const uint32_t e = b[0] | (b[1] << 8) | (b[2] << 16) | ((uint32_t)b[3] << 24);
            if (!in_regions(regions, e)) {
                if (cfg.strict)
                    return refuse(profile, what + " entry " + std::to_string(k) + " (" + hex8(e) +
                                               ") lies outside the code of " + in.source);
                std::fprintf(stderr, "brevian_recomp: %s: warning: %s entry %u (%s) lies outside the code; not seeded\n",
                             profile.c_str(), what.c_str(), k, hex8(e).c_str());
                continue;
            }
            in.seeds.push_back(e);
        }
    }
    for (const BrevianV4::BiosAlias& a : cfg.bios_aliases)
        in.aliases.push_back({dispatch_key(in.layout, a.ram_addr), a.target_key});
    if (cfg.shell_entry_phys) in.exports.push_back(cfg.shell_entry_phys);
    if (cfg.deliver_event_ret) in.exports.push_back(cfg.deliver_event_ret);
    in.image_size = kBiosSize;

    Output out;
    if (!generate(in, prefix, out, err)) return refuse(rom, err);
    return write_outputs(out_dir, prefix, out, in, groups);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "exe") return cmd_exe(argc - 2, argv + 2);
    if (mode == "bios") return cmd_bios(argc - 2, argv + 2);
    if (mode == "generate") return cmd_generate(argc - 2, argv + 2);
    if (mode == "update-disc-set") return cmd_update_disc_set(argc - 2, argv + 2);
    if (mode == "deferred-rebuild") return cmd_deferred_rebuild(argc - 2, argv + 2);
    if (mode == "rebuild") return cmd_rebuild(argc - 2, argv + 2);
    if (mode == "overlays") return run_overlays_mode(argc, argv);
    return usage();
}
