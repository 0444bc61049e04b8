// A seeded random-mutation run over the disc reader and disc identity: small
// valid images (a 2048-byte image, a raw BIN, a cue with two BINs, CHDs made
// by chdman) are damaged at random and opened, read, listed and identified.
// Any crash, sanitizer report or hang fails the run.
//
//   fuzz_disc [--seconds S] [--iterations N] [--seed X]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "disc_fixture.h"
#include "brevian/disc/disc_identity.h"
#include "brevian/disc/iso_reader.h"

using namespace fixture;

namespace {

// One valid image and the extension its damaged copies are written under, so that a case reaches
// the reader with the same kind of file name as the seed.
struct Seed {
    std::string ext;
    Bytes bytes;
    std::vector<size_t> hot;  // offsets worth damaging more often
};

// Applies one to eight edits in place, each working on the result of the one before. Every choice
// comes from rng, and the length of b may grow, shrink or reach zero between edits.
void mutate(Bytes& b, const std::vector<size_t>& hot, std::mt19937_64& rng) {
    // Gives 0 to n - 1, and 0 for n == 0, where the modulo would divide by zero.
    auto pick = [&](size_t n) { return n ? (size_t)(rng() % n) : 0; };
    const int edits = 1 + (int)pick(8);
    for (int e = 0; e < edits; e++) {
        // An earlier edit may have removed every byte. One is put back so that b[at] exists and
        // b.size() - 1 below cannot wrap.
        if (b.empty()) b.push_back(0);
        size_t at = pick(b.size());
        // About one edit in three lands within 256 bytes of a hot offset, for example at 32768 to
        // 33023 for the descriptor of the .iso. The clamp is needed because an earlier edit may
        // have cut the image shorter than that offset.
        if (!hot.empty() && pick(3) == 0) at = std::min(b.size() - 1, hot[pick(hot.size())] + pick(256));
        switch (pick(7)) {
        case 0: b[at] ^= (uint8_t)(1u << pick(8)); break;
        case 1: b[at] = (uint8_t)rng(); break;
        case 2: {  // an interesting 32-bit value, either byte order
            static const uint32_t v[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 2048, 2352, 2448, 19584};
            uint32_t x = v[pick(sizeof v / sizeof v[0])];
            // Near the end fewer than four bytes are written: with at two below the size, only
            // two.
            for (int i = 0; i < 4 && at + i < b.size(); i++)
                b[at + i] = pick(2) ? (uint8_t)(x >> (8 * i)) : (uint8_t)(x >> (24 - 8 * i));
            break;
        }
        // Only shortens: the + 1 lets the new size be anything from zero to the present size.
        case 3: b.resize(pick(b.size() + 1)); break;
        // Adds 1 to 64 copies of one byte, which moves everything behind them off its sector
        // boundary.
        case 4: b.insert(b.begin() + (long)at, pick(64) + 1, (uint8_t)rng()); break;
        case 5: {  // copy a block elsewhere
            // The source is clipped here and the destination in the loop. Overlapping blocks are
            // copied forwards, so from 0 to 4 repeats the first four bytes over and over.
            size_t from = pick(b.size()), len = std::min<size_t>(pick(512) + 1, b.size() - from);
            size_t to = pick(b.size());
            for (size_t i = 0; i < len && to + i < b.size(); i++) b[to + i] = b[from + i];
            break;
        }
        default:
            if (at < b.size()) b.erase(b.begin() + (long)at, b.begin() + (long)std::min(b.size(), at + pick(64) + 1));
            break;
        }
    }
}

// Exercises everything a user of the reader does with an image.
void exercise(const fs::path& p) {
    PS1::ISOReader r;
    if (r.Open(p.string())) {
        uint8_t buf[2352];
        const uint32_t n = r.GetSectorCount();
        // Covers the start, the descriptor and root directory sectors, the middle, the last
        // sector, the first one past the end and the largest LBA. The test on n keeps n - 1 from
        // wrapping for an empty image.
        for (uint32_t lba : {0u, 16u, 17u, 18u, n / 2, n ? n - 1 : 0u, n, 0xFFFFFFFFu}) {
            r.ReadSector(lba, buf);
            r.ReadRawSector(lba, buf);
        }
        // Tracks count from 1, so 0 and TrackCount() + 1 ask for tracks that do not exist. Results
        // are ignored, since a failed read is a fine outcome here.
        for (int t = 0; t <= r.TrackCount() + 1; t++) {
            r.ReadRawSector(r.TrackStartLBA(t), buf);
            r.ReadRawSector(r.TrackPregapLBA(t), buf);
        }
        std::vector<PS1::ISOFileEntry> root = r.ListFiles("");
        static uint8_t file[1 << 16];
        // A damaged directory may list a great many entries, so eight bound the work per case.
        // Each name is tried both as a directory and as a file.
        for (size_t i = 0; i < root.size() && i < 8; i++) {
            r.ListFiles(root[i].name);
            r.ReadFile(root[i].name, file, sizeof file);
        }
        r.ReadFile("SYSTEM.CNF", file, sizeof file);
        r.GetFileSize("DATA/X.BIN");
    }
    BrevianV4::NetplayDiscExpect e{true, 2, true, 100, "x"};
    // Runs outside the if, so identification also meets images that Open refused.
    BrevianV4::identify_disc(p, "SLUS-12345", 0, true, true, &e);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    long iterations = 4000;
    uint64_t seed = 20240601;
    // Options come in name and value pairs. Base 0 lets --seed take hexadecimal with 0x as well as
    // decimal.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--iterations")) iterations = std::atol(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 0);
        else {
            std::fprintf(stderr, "usage: fuzz_disc [--seconds S] [--iterations N] [--seed X]\n");
            return 2;
        }
    }

    TempDir dir;
    IsoSpec spec;
    spec.files = {{"SYSTEM.CNF", system_cnf("cdrom:\\SLUS_123.45;1"), ""},
                  {"SLUS_123.45", pattern(6000, 1), ""},
                  {"X.BIN", pattern(3000, 2), "DATA"}};
    spec.min_sectors = 40;
    const Bytes iso = build_iso(spec);
    const Bytes raw = raw_mode2(iso);
    const std::vector<size_t> iso_hot = {16 * 2048, 16 * 2048 + 156, 18 * 2048, 19 * 2048};
    // The same places in raw sectors, where user data follows 24 bytes of sync, header and
    // subheader: 156 in the descriptor becomes 180.
    const std::vector<size_t> raw_hot = {16 * 2352 + 24, 16 * 2352 + 180, 18 * 2352 + 24, 19 * 2352 + 24};

    std::vector<Seed> seeds;
    seeds.push_back({".iso", iso, iso_hot});
    seeds.push_back({".bin", raw, raw_hot});
    write_file(dir / "t1.bin", raw);
    write_file(dir / "t2.bin", audio_sectors(20, 3));
    const std::string cue =
        "FILE \"t1.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
        "FILE \"t2.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:10\n";
    // The cue text alone is damaged. The BINs it names stay whole in the same folder as case.cue,
    // so relative names still resolve.
    seeds.push_back({".cue", Bytes(cue.begin(), cue.end()), {}});
    write_text(dir / "seed.cue", cue);
    write_file(dir / "t3.bin", audio_sectors(12, 4));
    write_text(dir / "gap.cue", cue + "FILE \"t3.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:30\n    INDEX 01 00:00:00\n");
    for (const char* codec : {"cdlz,cdzl,cdfl", "none"}) {
        for (const char* c : {"seed.cue", "gap.cue"}) {
            const fs::path chd = dir / "seed.chd";
            if (!make_chd(dir / c, chd, codec)) {
                std::fprintf(stderr, "fuzz_disc: chdman could not make a seed CHD from %s\n", c);
                return 1;
            }
            // The header, the map and the track metadata come first.
            seeds.push_back({".chd", read_file(chd), {0, 40, 56, 124, 300, 600}});
        }
    }

    // The seed images use fixed patterns, so the same --seed draws the same run of cases. The time
    // limit only decides how many are reached.
    std::mt19937_64 rng(seed);
    const auto start = std::chrono::steady_clock::now();
    long done = 0;
    for (; done < iterations; done++) {
        if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > seconds) break;
        const Seed& s = seeds[rng() % seeds.size()];
        // Works on a copy, so damage never builds up from one case to the next.
        Bytes b = s.bytes;
        mutate(b, s.hot, rng);
        const fs::path p = dir / ("case" + s.ext);
        // Written before it is opened: a crash skips the destructor of dir, which leaves the
        // failing image on disk.
        write_file(p, b);
        exercise(p);
    }
    std::printf("fuzz_disc: %ld cases from seed %llu, no failure\n", done, (unsigned long long)seed);
    return 0;
}
