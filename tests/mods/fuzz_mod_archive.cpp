// A seeded random-damage run over the archive installer: the valid and
// hostile archives of make_mod_archives.py, damaged at random (bit flips,
// truncation, and odd counts, sizes, offsets and name lengths written into
// the ZIP records), are installed into one mods folder. After every attempt:
// success or one of the installer's texts; nothing in the mods folder but
// .staging (empty) and installed/ID/VERSION; no link, FIFO or device in it;
// every installed file as long as an entry of the archive declares; the
// process's descriptor count unchanged. Any other outcome, a crash or a
// sanitizer report fails the run.
//
//   fuzz_mod_archive [--seconds S] [--iterations N] [--seed X]
#include <dirent.h>
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>

#include "mods_fixture.h"

using namespace modtest;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes load(const fs::path& p) {
    std::vector<uint8_t> b;
    std::string error;
    if (!BrevianV4::read_file(p, b, &error)) std::fprintf(stderr, "fuzz_mod_archive: %s\n", error.c_str());
    return b;
}

void store(const fs::path& p, const Bytes& b) {
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return;
    if (!b.empty()) std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

int open_descriptors() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d)) n++;
        closedir(d);
    }
    return n;
}

// Offsets of the fields worth damaging: counts, sizes, offsets, methods and
// name lengths of every record the signatures point at.
std::vector<std::pair<size_t, int>> hot_fields(const Bytes& b) {
    std::vector<std::pair<size_t, int>> out;  // (offset, width)
    for (size_t i = 0; i + 4 <= b.size(); i++) {
        if (b[i] != 'P' || b[i + 1] != 'K') continue;
        const uint8_t k = b[i + 2], l = b[i + 3];
        if (k == 5 && l == 6)
            for (auto f : {std::pair<size_t, int>{8, 2}, {10, 2}, {12, 4}, {16, 4}, {20, 2}}) out.push_back({i + f.first, f.second});
        if (k == 1 && l == 2)
            for (auto f : {std::pair<size_t, int>{8, 2}, {10, 2}, {16, 4}, {20, 4}, {24, 4}, {28, 2}, {30, 2}, {32, 2}, {38, 4}, {42, 4}})
                out.push_back({i + f.first, f.second});
        if (k == 3 && l == 4)
            for (auto f : {std::pair<size_t, int>{6, 2}, {8, 2}, {14, 4}, {18, 4}, {22, 4}, {26, 2}, {28, 2}}) out.push_back({i + f.first, f.second});
    }
    return out;
}

void mutate(Bytes& b, std::mt19937_64& rng) {
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    const std::vector<std::pair<size_t, int>> hot = hot_fields(b);
    const int edits = 1 + static_cast<int>(pick(4));
    for (int e = 0; e < edits && !b.empty(); e++) {
        switch (pick(6)) {
        case 0: b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8)); break;
        case 1: b[pick(b.size())] = static_cast<uint8_t>(rng()); break;
        case 2: b.resize(pick(b.size() + 1)); break;
        default: {  // an odd value in a record field
            if (hot.empty()) break;
            const auto [at, width] = hot[pick(hot.size())];
            static const uint32_t v[] = {0, 1, 2, 3, 7, 8, 9, 12, 14, 46, 0x7F, 0xFF, 0x100, 0xFFFF, 0x10000, 4096, 4097,
                                         0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x10000000, 0x0FFFFFFF, 0xA1ED0000u,
                                         0x41FF0000u, 0x11A40000u};
            uint32_t x = v[pick(sizeof v / sizeof v[0])];
            if (pick(4) == 0) x = static_cast<uint32_t>(rng());
            for (int i = 0; i < width && at + i < b.size(); i++) b[at + i] = static_cast<uint8_t>(x >> (8 * i));
            break;
        }
        }
    }
}

// Declared size per normalised entry name, as libzip reads the archive.
std::map<std::string, uint64_t> declared_sizes(const Bytes& b) {
    std::map<std::string, uint64_t> out;
    zip_error_t err;
    zip_error_init(&err);
    zip_source_t* src = zip_source_buffer_create(b.data(), b.size(), 0, &err);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &err) : nullptr;
    if (!za) {
        if (src) zip_source_free(src);
        zip_error_fini(&err);
        return out;
    }
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; i++) {
        zip_stat_t st;
        if (zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 || !st.name) continue;
        std::string name = st.name;
        for (char& c : name)
            if (c == '\\') c = '/';
        out[fs::path(name).lexically_normal().string()] = st.size;
    }
    zip_discard(za);
    zip_error_fini(&err);
    return out;
}

bool known_text(const std::string& e, const fs::path& mods) {
    static const char* exact[] = {"not a ZIP archive", "ZIP end record is missing", "ZIP central directory is invalid",
                                  "ZIP entry record is invalid", "encrypted ZIP entries are not supported",
                                  "ZIP compression method is not supported", "expanded archive exceeds the size limit",
                                  "archive root does not contain manifest.toml", "ZIP local entry is invalid",
                                  "ZIP entry payload is invalid", "stored ZIP entry has inconsistent size"};
    static const char* prefix[] = {"unsafe ZIP path: ", "duplicate ZIP entry: ", "unsupported ZIP entry type: ",
                                   "cannot inflate ZIP entry: ", "ZIP entry checksum failed: ",
                                   "cannot extract archive entry: ", "cannot create archive directory: ",
                                   "cannot create archive parent directory: ", "package version cannot name a folder: "};
    for (const char* t : exact)
        if (e == t) return true;
    for (const char* t : prefix)
        if (e.rfind(t, 0) == 0) return true;
    // The manifest reader's texts, framed by the staged manifest's path.
    const std::string staged = (mods / ".staging").string() + "/install-";
    return e.rfind(staged, 0) == 0 && e.find("/manifest.toml: ") != std::string::npos;
}

// The mods folder as an attempt may leave it; empty when it is so.
std::string check_tree(const fs::path& mods, bool installed, const std::string& id, const std::string& version,
                       const std::map<std::string, uint64_t>& sizes) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(mods, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path rel = it->path().lexically_relative(mods);
        const fs::file_status st = it->symlink_status();
        if (fs::is_symlink(st)) return "a link: " + rel.string();
        if (!fs::is_directory(st) && !fs::is_regular_file(st)) return "not a file or folder: " + rel.string();
        std::vector<std::string> parts;
        for (const fs::path& p : rel) parts.push_back(p.string());
        if (parts[0] == ".staging") {
            if (parts.size() > 1) return "left in staging: " + rel.string();
            continue;
        }
        if (parts[0] != "installed") return "outside installed/: " + rel.string();
        if (parts.size() == 1) continue;
        if (!installed) {
            // A failed publish may leave installed/{id}, empty.
            if (parts.size() > 2 || !fs::is_directory(st)) return "installed after a failure: " + rel.string();
            continue;
        }
        if (parts[1] != id || (parts.size() > 2 && parts[2] != version)) return "outside the version: " + rel.string();
        if (parts.size() > 3 && fs::is_regular_file(st)) {
            fs::path inside;
            for (size_t k = 3; k < parts.size(); k++) inside /= parts[k];
            const auto d = sizes.find(inside.string());
            const uint64_t size = fs::file_size(it->path(), ec);
            if (d == sizes.end() || d->second != size) return "size not declared: " + rel.string();
        }
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    long iterations = 1L << 30;
    uint64_t seed = 20240601;
    for (int i = 1; i < argc; i += 2) {
        if (i + 1 < argc && !std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--iterations")) iterations = std::atol(argv[i + 1]);
        else if (i + 1 < argc && !std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
        else {
            std::fprintf(stderr, "usage: fuzz_mod_archive [--seconds S] [--iterations N] [--seed X]\n");
            return 2;
        }
    }
    // Memory-backed when the machine has it: each attempt is a burst of
    // small writes and one flush.
    std::error_code shm_ec;
    Scratch dir(fs::is_directory("/dev/shm", shm_ec) ? "/dev/shm" : "/tmp");
    const std::string cmd = "python3 '" + std::string(MAKE_ARCHIVES) + "' '" + (dir / "seeds").string() + "'";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "fuzz_mod_archive: %s failed\n", cmd.c_str());
        return 1;
    }
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir / "seeds"))
        // The 1 GiB bomb is installed by the tests; here its 64 MiB sibling
        // stands in, so that a damaged size costs little time.
        if (e.path().stem() != "bomb") names.push_back(e.path());
    std::sort(names.begin(), names.end());  // the same seed, the same run
    std::vector<Bytes> seeds;
    for (const fs::path& p : names) seeds.push_back(load(p));
    const fs::path mods = dir / "mods";
    const fs::path archive = dir / "case.zip";
    BrevianV4::ModPackageManager catalog(mods);
    const int descriptors = open_descriptors();

    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0, installed = 0;
    for (; done < iterations; done++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        Bytes b = seeds[rng() % seeds.size()];
        if (rng() % 8) mutate(b, rng);
        store(archive, b);
        std::string id, version, error;
        const bool ok = catalog.install_archive(archive, &id, &version, &error);
        std::string problem;
        if (!ok && !known_text(error, mods)) problem = "unexpected text: " + error;
        if (problem.empty()) problem = check_tree(mods, ok, id, version, ok ? declared_sizes(b) : std::map<std::string, uint64_t>());
        if (problem.empty() && open_descriptors() != descriptors) problem = "descriptor count changed";
        if (!problem.empty()) {
            const fs::path keep = fs::path("fuzz_mod_archive_failure.zip");
            store(keep, b);
            std::fprintf(stderr, "fuzz_mod_archive: case %ld (seed %llu): %s (archive kept as %s)\n", done,
                         static_cast<unsigned long long>(seed), problem.c_str(), keep.c_str());
            return 1;
        }
        installed += ok;
        std::error_code ec;
        fs::remove_all(mods / "installed", ec);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz_mod_archive: %ld cases (%ld installed) from seed %llu, %.0f per second, no failure\n", done,
                installed, static_cast<unsigned long long>(seed), took > 0 ? done / took : 0.0);
    return 0;
}
