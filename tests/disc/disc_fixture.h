// Small disc images written by the tests themselves: an ISO9660 file system
// in 2048-byte sectors, its raw Mode 2 Form 1 form, CD audio, cue sheets, and
// CHDs made from them by chdman.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fixture {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

struct File {
    std::string name;  // as stored, without the ";1" version suffix
    Bytes data;
    std::string dir;  // "" for the root, else a directory directly below it
};

struct IsoSpec {
    std::string volume_id = "TESTDISC";
    std::vector<File> files;
    uint32_t min_sectors = 0;         // pad the image to at least this many sectors
    uint32_t root_size_override = 0;  // claim this root directory size in the descriptor
    bool with_descriptor = true;
};

// A file system in 2048-byte sectors: descriptor at 16, terminator at 17, the
// root directory at 18, then the sub-directories and the files.
Bytes build_iso(const IsoSpec& spec);
// The same sectors as raw 2352-byte Mode 2 Form 1 sectors (sync, BCD MSF
// header at first_lba + 150, subheader, data, zeroed EDC/ECC).
Bytes raw_mode2(const Bytes& iso, uint32_t first_lba = 0);
// Raw 2352-byte Mode 1 sectors (sync, header, data at 16).
Bytes raw_mode1(const Bytes& iso, uint32_t first_lba = 0);
// CD audio sectors of 16-bit little-endian stereo samples, a pattern that
// differs between seeds and never repeats within a track.
Bytes audio_sectors(uint32_t count, uint32_t seed);
// Bytes with a pattern derived from the seed.
Bytes pattern(size_t len, uint32_t seed);
// "BOOT = <boot>" and the usual SYSTEM.CNF lines.
Bytes system_cnf(const std::string& boot);

void write_file(const fs::path& p, const Bytes& data);
void write_text(const fs::path& p, const std::string& text);
Bytes read_file(const fs::path& p);

// A fresh folder under the system temporary folder, removed with its contents.
struct TempDir {
    fs::path path;
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// Runs a program with the arguments under `timeout 120` (scaled by
// BREVIAN_TEST_TIME_SCALE); returns its exit
// status (124 for a time-out). Its output goes to log_file.
int run_program(const std::vector<std::string>& argv, const fs::path& log_file);
// chdman with the arguments.
int run_chdman(const std::vector<std::string>& args, const fs::path& log_file);
// The project's disc builder, tools/disc/mkdisc.py, with the arguments; true
// on success. Its output goes to output_base + ".log".
bool run_mkdisc(const fs::path& output_base, const std::vector<std::string>& args);
// chdman createcd -c codec -i cue -o chd; true on success.
bool make_chd(const fs::path& cue, const fs::path& chd, const std::string& codec);

}  // namespace fixture
