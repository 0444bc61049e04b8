// brevian_recomp: the code generator's command line.
//
//   brevian_recomp exe FILE --seeds FILE [--discovery whole-image|reachable]
//                  [--no-strict] [--out DIR] [--prefix P]
//
// Writes DIR/P_full.c (bodies and stubs) and DIR/P_dispatch.c (dispatch
// table and backend record) and prints one summary line. P defaults to the
// input's file stem. Every refusal names the file, exits 1 and writes
// nothing.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brevian_codegen.h"
#include "ps1_exe_parser.h"
#include "psx_hash.h"
#include "psx_platform.h"

namespace fs = std::filesystem;
using namespace Brevian::Codegen;

namespace {

constexpr uint64_t kMaxSeedsBytes = 16u << 20;

int usage() {
    std::fprintf(stderr,
                 "usage: brevian_recomp exe FILE --seeds FILE [--discovery whole-image|reachable] [--no-strict]\n"
                 "                      [--out DIR] [--prefix P]\n");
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
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(bytes.data(), bytes.size(), d);
    psx_sha256_hex(d, hex);
    in.sha256 = hex;
}

int write_outputs(const std::string& out_dir, const std::string& prefix, const Output& o, const Input& in) {
    std::error_code ec;
    fs::create_directories(out_dir, ec);
    const std::string full = (fs::path(out_dir) / (prefix + "_full.c")).string();
    const std::string disp = (fs::path(out_dir) / (prefix + "_dispatch.c")).string();
    if (!psx_atomic_write_file(full.c_str(), o.full_c.data(), o.full_c.size()))
        return refuse(full, std::string("cannot write: ") + std::strerror(errno));
    if (!psx_atomic_write_file(disp.c_str(), o.dispatch_c.data(), o.dispatch_c.size()))
        return refuse(disp, std::string("cannot write: ") + std::strerror(errno));
    for (const std::string& w : o.warnings) std::fprintf(stderr, "brevian_recomp: %s: warning: %s\n", in.source.c_str(), w.c_str());
    std::printf("brevian_recomp: %s: bodies=%u stubs=%u continuations=%u rows=%u kernel_rows=%u crc32=0x%08X\n",
                prefix.c_str(), o.bodies, o.stubs, o.continuations, o.rows, o.kernel_rows, in.crc32);
    return 0;
}

int cmd_exe(int argc, char** argv) {
    std::string file, seeds_path, out_dir = ".", prefix;
    bool strict = true, whole = true;
    for (int i = 0; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--seeds" && i + 1 < argc) {
            seeds_path = argv[++i];
        } else if (a == "--discovery" && i + 1 < argc) {
            const std::string d = argv[++i];
            if (d == "whole-image")
                whole = true;
            else if (d == "reachable")
                whole = false;
            else {
                std::fprintf(stderr, "brevian_recomp: --discovery must be 'whole-image' or 'reachable'\n");
                return 2;
            }
        } else if (a == "--no-strict") {
            strict = false;
        } else if (a == "--out" && i + 1 < argc) {
            out_dir = argv[++i];
        } else if (a == "--prefix" && i + 1 < argc) {
            prefix = argv[++i];
        } else if (!a.empty() && a[0] != '-' && file.empty()) {
            file = a;
        } else {
            return usage();
        }
    }
    if (file.empty() || seeds_path.empty()) return usage();
    if (prefix.empty()) prefix = c_identifier(fs::path(file).stem().string());
    if (prefix != c_identifier(prefix)) {
        std::fprintf(stderr, "brevian_recomp: --prefix '%s' is not a C identifier\n", prefix.c_str());
        return 2;
    }

    std::string err;
    auto exe = Brevian::PS1ExeParser::parse_file(file, err);
    if (!exe) return refuse(file, err);
    std::string file_bytes;
    if (!read_file(file, Brevian::kPsxExeHeaderSize + Brevian::kPsxExeMaxPayload + 65536, file_bytes, err))
        return refuse(file, err);
    std::string seeds_text;
    if (!read_file(seeds_path, kMaxSeedsBytes, seeds_text, err)) return refuse(seeds_path, err);

    Input in;
    in.source = fs::path(file).filename().string();
    if (!parse_seeds(seeds_text, in.seeds, in.restore_escape, err)) return refuse(seeds_path, err);
    const uint32_t load = exe->load_address();
    for (uint32_t s : in.seeds)
        if (s < load || s >= exe->analysis_end_address()) {
            char m[160];
            std::snprintf(m, sizeof m, "seed 0x%08X lies outside the code of %s [0x%08X, 0x%08X)", s,
                          in.source.c_str(), load, exe->analysis_end_address());
            return refuse(seeds_path, m);
        }
    in.seeds.insert(in.seeds.begin(), exe->entry_point());
    in.bytes = exe->code_data;
    in.image_base = load;
    Region r;
    r.off_lo = 0;
    r.off_hi = exe->analysis_end_address() - load;
    r.run_lo = load;
    r.key_lo = load & 0x1FFFFFu;
    in.regions.push_back(r);
    in.exe = true;
    in.strict = strict;
    in.whole_image = whole;
    in.image_id = prefix;
    const std::vector<uint8_t> fb(file_bytes.begin(), file_bytes.end());
    fill_digests(in, fb);
    in.image_size = (uint32_t)fb.size();

    Output out;
    if (!generate(in, prefix, out, err)) return refuse(file, err);
    return write_outputs(out_dir, prefix, out, in);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "exe") return cmd_exe(argc - 2, argv + 2);
    return usage();
}
