/*
 * Builds small disc images in memory for tests and runs the external tools that package them. An
 * image starts in build_iso as plain 2048-byte sectors holding a descriptor, directories and file
 * data. raw_mode2 or raw_mode1 can then wrap those sectors into 2352-byte raw ones, and write_file
 * puts the bytes on disk. The disc tools run as child processes through run_program, which
 * captures their output in a log file and reduces the outcome to one integer. Generated content
 * depends only on its arguments, so a test can rebuild the expected bytes instead of storing them.
 */
#include "disc_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "../support/time_scale.h"

namespace fixture {

namespace {

constexpr uint32_t kSec = 2048;

// ISO 9660 stores these numbers twice, little-endian and then big-endian. 0x01020304 becomes 04 03
// 02 01 01 02 03 04, so p needs eight writable bytes.
void put_both32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        p[i] = (uint8_t)(v >> (8 * i));
        p[7 - i] = (uint8_t)(v >> (8 * i));
    }
}

void put_both16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

// A record is 33 fixed bytes plus the name, padded to an even length. The ten characters of
// "MAIN.EXE;1" give 33 + 10 + 1 = 44, while a one-byte name gives 34 with no padding. The length
// is kept in a single byte, so names must stay short enough for the total to fit in 255.
Bytes dir_record(const std::string& name, uint32_t lba, uint32_t size, bool dir) {
    const size_t len = 33 + name.size() + (name.size() % 2 == 0 ? 1 : 0);
    Bytes r(len, 0);
    r[0] = (uint8_t)len;
    put_both32(&r[2], lba);
    put_both32(&r[10], size);
    r[18] = 98;  // 1998-01-01
    r[19] = 1;
    r[20] = 1;
    // Flag value 2 marks a directory; a plain file has 0.
    r[25] = dir ? 2 : 0;
    put_both16(&r[28], 1);
    r[32] = (uint8_t)name.size();
    std::memcpy(&r[33], name.data(), name.size());
    return r;
}

// Lays records into whole sectors; a record never crosses a sector boundary.
Bytes dir_extent(const std::vector<Bytes>& records) {
    Bytes out;
    size_t in_sector = 0;
    for (const Bytes& r : records) {
        // With 44-byte records, 46 fill 2024 bytes and the next would end at 2068, so 24 zero
        // bytes are added and it starts the next sector. A reader takes the zero length byte as
        // the end of that sector's records.
        if (in_sector + r.size() > kSec) {
            out.insert(out.end(), kSec - in_sector, (uint8_t)0);
            in_sector = 0;
        }
        out.insert(out.end(), r.begin(), r.end());
        in_sector += r.size();
    }
    // Even an empty record list yields one full sector.
    const size_t whole = std::max<size_t>(kSec, (out.size() + kSec - 1) / kSec * kSec);
    Bytes padded(whole, 0);
    std::copy(out.begin(), out.end(), padded.begin());
    return padded;
}

uint32_t sectors_for(size_t bytes) { return (uint32_t)((bytes + kSec - 1) / kSec); }

// Packs two decimal digits into one byte, so v must be 0 to 99; 16 becomes 0x16.
uint8_t bcd(uint32_t v) { return (uint8_t)((v / 10) << 4 | (v % 10)); }

void raw_header(uint8_t* s, uint32_t lba, uint8_t mode) {
    static const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(s, sync, 12);
    // Header addresses count from 150 sectors (two seconds) before LBA 0, at 75 sectors a second
    // and 4500 a minute. LBA 16 gives 166, stored as 00 02 16.
    const uint32_t a = lba + 150;
    s[12] = bcd(a / 4500);
    s[13] = bcd(a / 75 % 60);
    s[14] = bcd(a % 75);
    s[15] = mode;
}

}  // namespace

// Directories are one level deep, each directly under the root. Names are used as given, with ";1"
// added to files only, and records follow the order of the spec.
Bytes build_iso(const IsoSpec& spec) {
    // Sub-directories in order of first mention.
    std::vector<std::string> dirs;
    for (const File& f : spec.files)
        if (!f.dir.empty() && std::find(dirs.begin(), dirs.end(), f.dir) == dirs.end()) dirs.push_back(f.dir);

    // Sizes first: the root lists "." "..", the directories and root files.
    auto root_records = [&](const std::vector<uint32_t>& dir_lba, const std::vector<uint32_t>& dir_size,
                            const std::vector<uint32_t>& file_lba, uint32_t root_size) {
        std::vector<Bytes> recs;
        // The names of "." and ".." are the single bytes 0 and 1. The count constructor is needed
        // because a "\0" literal would convert to an empty string.
        recs.push_back(dir_record(std::string(1, '\0'), 18, root_size, true));
        recs.push_back(dir_record(std::string(1, '\1'), 18, root_size, true));
        for (size_t d = 0; d < dirs.size(); d++) recs.push_back(dir_record(dirs[d], dir_lba[d], dir_size[d], true));
        for (size_t i = 0; i < spec.files.size(); i++)
            if (spec.files[i].dir.empty())
                recs.push_back(dir_record(spec.files[i].name + ";1", file_lba[i], (uint32_t)spec.files[i].data.size(), false));
        return recs;
    };
    auto sub_records = [&](size_t d, uint32_t self_lba, uint32_t self_size, uint32_t root_size,
                           const std::vector<uint32_t>& file_lba) {
        std::vector<Bytes> recs;
        recs.push_back(dir_record(std::string(1, '\0'), self_lba, self_size, true));
        recs.push_back(dir_record(std::string(1, '\1'), 18, root_size, true));
        for (size_t i = 0; i < spec.files.size(); i++)
            if (spec.files[i].dir == dirs[d])
                recs.push_back(dir_record(spec.files[i].name + ";1", file_lba[i], (uint32_t)spec.files[i].data.size(), false));
        return recs;
    };

    // Two passes: sizes do not depend on the addresses, so lay out once with
    // zeros, then again with the real addresses.
    std::vector<uint32_t> dir_lba(dirs.size(), 0), dir_size(dirs.size(), 0), file_lba(spec.files.size(), 0);
    uint32_t root_size = 0;
    for (int pass = 0; pass < 2; pass++) {
        root_size = (uint32_t)dir_extent(root_records(dir_lba, dir_size, file_lba, root_size)).size();
        // Sectors 16 and 17 are kept for the descriptors and the root starts at 18. With a
        // one-sector root, a one-sector sub-directory and a 3000-byte file, the directory lands at
        // 19, the file at 20 and 21, and the total is 22.
        uint32_t next = 18 + root_size / kSec;
        for (size_t d = 0; d < dirs.size(); d++) {
            dir_lba[d] = next;
            dir_size[d] = (uint32_t)dir_extent(sub_records(d, next, dir_size[d], root_size, file_lba)).size();
            next += dir_size[d] / kSec;
        }
        for (size_t i = 0; i < spec.files.size(); i++) {
            file_lba[i] = next;
            // An empty file still reserves a sector, so no two files share an address.
            next += std::max<uint32_t>(1, sectors_for(spec.files[i].data.size()));
        }
    }
    // This sum must match the layout loop above, because the copies below rely on the image
    // reaching the last extent. min_sectors can only lengthen the image with zero sectors, never
    // cut it.
    uint32_t total = 18 + root_size / kSec;
    for (uint32_t s : dir_size) total += s / kSec;
    for (const File& f : spec.files) total += std::max<uint32_t>(1, sectors_for(f.data.size()));
    total = std::max(total, spec.min_sectors);

    Bytes img((size_t)total * kSec, 0);
    // Without the descriptor, sectors 16 and 17 stay zero while directories and files are still
    // written at their usual places.
    if (spec.with_descriptor) {
        uint8_t* pvd = &img[16 * kSec];
        pvd[0] = 1;
        std::memcpy(pvd + 1, "CD001", 5);
        pvd[6] = 1;
        std::memset(pvd + 8, ' ', 32);
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 8, "PLAYSTATION", 11);
        std::memcpy(pvd + 40, spec.volume_id.data(), std::min<size_t>(32, spec.volume_id.size()));
        put_both32(pvd + 80, total);
        put_both16(pvd + 120, 1);
        put_both16(pvd + 124, 1);
        put_both16(pvd + 128, kSec);
        // The override changes only the size stated in the descriptor; the root's own "." record
        // and its extent keep the real one.
        Bytes root = dir_record(std::string(1, '\0'), 18, spec.root_size_override ? spec.root_size_override : root_size, true);
        // The descriptor has room for exactly 34 bytes here, which is the length of a record with
        // a one-byte name.
        std::memcpy(pvd + 156, root.data(), 34);
        uint8_t* term = &img[17 * kSec];
        term[0] = 255;
        std::memcpy(term + 1, "CD001", 5);
        term[6] = 1;
    }
    Bytes root = dir_extent(root_records(dir_lba, dir_size, file_lba, root_size));
    std::memcpy(&img[18 * kSec], root.data(), root.size());
    for (size_t d = 0; d < dirs.size(); d++) {
        Bytes sub = dir_extent(sub_records(d, dir_lba[d], dir_size[d], root_size, file_lba));
        std::memcpy(&img[(size_t)dir_lba[d] * kSec], sub.data(), sub.size());
    }
    for (size_t i = 0; i < spec.files.size(); i++)
        if (!spec.files[i].data.empty())
            std::memcpy(&img[(size_t)file_lba[i] * kSec], spec.files[i].data.data(), spec.files[i].data.size());
    return img;
}

// Sector i is stamped with address first_lba + i. User data starts at byte 24, after the 16-byte
// header and 8-byte subheader, and the 280 bytes behind it stay zero. A trailing partial sector of
// the input is dropped.
Bytes raw_mode2(const Bytes& iso, uint32_t first_lba) {
    const size_t n = iso.size() / kSec;
    Bytes out(n * 2352, 0);
    for (size_t i = 0; i < n; i++) {
        uint8_t* s = &out[i * 2352];
        raw_header(s, first_lba + (uint32_t)i, 2);
        // The subheader is stored twice in a row, so the submode byte goes into both copies.
        s[18] = s[22] = 8;  // subheader: data, form 1
        std::memcpy(s + 24, &iso[i * kSec], kSec);
    }
    return out;
}

// Mode 1 has no subheader, so user data follows the header at byte 16 and 288 zero bytes remain.
Bytes raw_mode1(const Bytes& iso, uint32_t first_lba) {
    const size_t n = iso.size() / kSec;
    Bytes out(n * 2352, 0);
    for (size_t i = 0; i < n; i++) {
        uint8_t* s = &out[i * 2352];
        raw_header(s, first_lba + (uint32_t)i, 1);
        std::memcpy(s + 16, &iso[i * kSec], kSec);
    }
    return out;
}

// A xorshift generator: equal seeds give equal bytes, and a shorter result is a prefix of a longer
// one.
Bytes pattern(size_t len, uint32_t seed) {
    Bytes out(len);
    uint32_t x = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < len; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = (uint8_t)(x >> 11);
    }
    return out;
}

// The seed is altered so that audio differs from file data made with the same seed.
Bytes audio_sectors(uint32_t count, uint32_t seed) { return pattern((size_t)count * 2352, seed ^ 0xA0D10u); }

Bytes system_cnf(const std::string& boot) {
    const std::string t = "BOOT = " + boot + "\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n";
    return Bytes(t.begin(), t.end());
}

void write_file(const fs::path& p, const Bytes& data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write((const char*)data.data(), (std::streamsize)data.size());
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void write_text(const fs::path& p, const std::string& text) { write_file(p, Bytes(text.begin(), text.end())); }

// A file that cannot be opened gives an empty result, the same as an empty file, and does not
// throw.
Bytes read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brevian-disc-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, so tmpl holds the real name afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path, ec);
}

// args[0] is the program, looked up in PATH by the timeout command that limits its run. Returns
// the exit status: 124 when the limit is hit, 127 when the program is not found. A failed fork or
// wait, or death of the child by a signal, gives -1.
int run_program(const std::vector<std::string>& args, const fs::path& log_file) {
    std::vector<std::string> argv_s = {"timeout", std::to_string((int)std::ceil(scaled_seconds(120)))};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        FILE* log = std::fopen(log_file.c_str(), "w");
        // If the log cannot be opened, the child runs on with the inherited output.
        if (log) {
            dup2(fileno(log), 1);
            dup2(fileno(log), 2);
        }
        std::vector<char*> argv;
        for (std::string& s : argv_s) argv.push_back(s.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails; _exit leaves without flushing stdio buffers copied from
        // the parent.
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run_chdman(const std::vector<std::string>& args, const fs::path& log_file) {
    std::vector<std::string> argv = {"chdman"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, log_file);
}

bool run_mkdisc(const fs::path& output_base, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"python3", BREVIAN_MKDISC, output_base.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    fs::path log = output_base;
    // Appends to the whole name, so an output base of "game" logs to "game.log".
    log += ".log";
    return run_program(argv, log) == 0;
}

bool make_chd(const fs::path& cue, const fs::path& chd, const std::string& codec) {
    fs::path log = chd;
    log += ".log";
    // The -f option lets chdman replace an existing output file.
    return run_chdman({"createcd", "-f", "-c", codec, "-i", cue.string(), "-o", chd.string()}, log) == 0;
}

}  // namespace fixture
