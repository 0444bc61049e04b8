// Disc image fingerprints, stock overlay ranges, the data file of a cue and
// the derived-disc cache with its trusted VCDIFF decoder.
#include "mod_disc_image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/common/psx_hash.h"
#include "brevian/disc/cue_sheet.h"
#include "brevian/disc/disc_path.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"

#ifndef BREVIAN_SYSTEM_XDELTA3
// Last choice of xdelta_decoder_path, taken when BREVIAN_XDELTA3 is unset or empty and no regular
// file named xdelta3 sits beside the executable. A build can define its own path instead.
#define BREVIAN_SYSTEM_XDELTA3 "/usr/bin/xdelta3"
#endif

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// Size of the read buffer in sha256_file. It affects only the number of reads, since the digest
// does not depend on how the bytes are split.
constexpr size_t kHashChunk = 1048576;

// Returns false in every case so that callers can write "return fail(...)"; a null error just
// drops the text.
bool fail(std::string* error, std::string text) {
    if (error) *error = std::move(text);
    return false;
}

// Finishes the context, so a caller must initialise it again before hashing anything else. The
// text buffer holds 64 hex digits and the terminator.
std::string digest_text(psx_sha256_ctx& ctx) {
    uint8_t digest[32];
    char hex[65];
    psx_sha256_final(&ctx, digest);
    psx_sha256_hex(digest, hex);
    return hex;
}

// Closes a descriptor however the caller leaves.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Reads exactly n bytes or fails: a short read advances and goes on, an interrupted one is
// repeated, and the end of the file before n bytes counts as failure.
bool pread_all(int fd, uint8_t* buf, size_t n, uint64_t at) {
    while (n) {
        const ssize_t r = pread(fd, buf, n, (off_t)at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        buf += r;
        n -= (size_t)r;
        at += (uint64_t)r;
    }
    return true;
}

// What the cache's sidecar records of a verified image.
struct CacheStamp {
    std::string sha256;
    uint64_t size = 0;
    // Inode and ctime tie the record to one file in one state. Another file moved to the same name
    // has another inode, and writing to the image changes its ctime even when the size stays
    // equal.
    uint64_t inode = 0;
    int64_t ctime_sec = 0;
    int64_t ctime_nsec = 0;
};

// The digest is copied in, not computed, so the stamp only says what the caller already knows or
// expects. lstat makes a symbolic link fail the regular-file test instead of being followed.
bool stamp_of(const fs::path& path, const std::string& sha256, CacheStamp& out) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out.sha256 = sha256;
    out.size = (uint64_t)st.st_size;
    out.inode = (uint64_t)st.st_ino;
    out.ctime_sec = (int64_t)st.st_ctim.tv_sec;
    out.ctime_nsec = (int64_t)st.st_ctim.tv_nsec;
    return true;
}

// The text is compared byte for byte by valid_cached_disc, so a change of format makes existing
// sidecars mismatch and their images get hashed again. Nanoseconds are padded to nine digits: 5 s
// and 42 ns give "5.000000042". With a 64-digit digest the longest line still fits the buffer.
std::string stamp_text(const CacheStamp& s) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%s %llu %llu %lld.%09lld\n", s.sha256.c_str(), (unsigned long long)s.size,
                  (unsigned long long)s.inode, (long long)s.ctime_sec, (long long)s.ctime_nsec);
    return buf;
}

fs::path sidecar_of(const fs::path& cached) { return fs::path(cached.string() + ".sha256"); }

// Call this only after the image has been hashed and found equal to sha256, because later runs
// accept the file on this record alone. The atomic write keeps a half-written record from
// appearing under the sidecar's name.
bool write_sidecar(const fs::path& cached, const std::string& sha256) {
    CacheStamp s;
    if (!stamp_of(cached, sha256, s)) return false;
    const std::string text = stamp_text(s);
    return psx_atomic_write_file(sidecar_of(cached).c_str(), text.data(), text.size()) == 1;
}

// A rename or a new file survives a power loss only once its folder is flushed too. This is best
// effort: a folder that cannot be opened is skipped.
void fsync_folder(const fs::path& folder) {
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

std::string lower_extension(const fs::path& p) {
    std::string e = p.extension().string();
    // The cast matters because tolower is undefined for negative char values, which bytes of
    // non-ASCII names can be.
    for (char& c : e) c = (char)std::tolower((unsigned char)c);
    return e;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string& out, std::string* error) {
    out.clear();
    if (path.empty()) return true;
    const DiscPathResolution where = resolve_disc_path(path);
    // The mount path decides whether the image is a CHD, while the data path is the file whose
    // bytes are hashed otherwise. Either falls back to the given path when the resolution leaves
    // it empty.
    const fs::path mount = where.mount.empty() ? path : where.mount;
    const fs::path data = where.data.empty() ? path : where.data;
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // A CHD is hashed over its decoded 2352-byte sectors, so the digest does not depend on how the
    // container was compressed.
    if (lower_extension(mount) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(mount.string())) return fail(error, "cannot decode image fingerprint: " + mount.string());
        std::vector<uint8_t> sector(2352);
        const uint32_t count = reader.GetSectorCount();
        for (uint32_t lba = 0; lba < count; lba++) {
            if (!reader.ReadRawSector(lba, sector.data()))
                return fail(error, "cannot finish decoding image fingerprint: " + mount.string());
            psx_sha256_update(&ctx, sector.data(), sector.size());
        }
        out = digest_text(ctx);
        return true;
    }
    std::string why;
    uint64_t size = 0;
    Fd f;
    f.fd = psx::open_regular_file(data.string(), UINT64_MAX, &size, why);
    if (f.fd < 0) return fail(error, "cannot fingerprint image: " + data.string());
    std::vector<uint8_t> chunk(kHashChunk);
    for (;;) {
        const ssize_t n = read(f.fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(error, "cannot finish fingerprinting image: " + data.string());
        if (n == 0) break;
        psx_sha256_update(&ctx, chunk.data(), (size_t)n);
    }
    out = digest_text(ctx);
    return true;
}

bool sha256_disc_range(const fs::path& image, ModPatchTarget target, uint64_t location, uint64_t length,
                       std::string& out, std::string* error) {
    out.clear();
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    // User-data locations count 2048 bytes per sector and raw ones 2352, so the same location
    // means different bytes for the two targets.
    const bool user = target == ModPatchTarget::DiscUser;
    if (lower_extension(image) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(image.string())) return fail(error, "cannot open stock CHD range: " + image.string());
        const uint64_t s = user ? 2048 : 2352;
        std::vector<uint8_t> sector(2352);
        while (length) {
            // Splits the range at sector borders. For user data at location 5000 with length 3000,
            // the first pass takes 1144 bytes from offset 904 of sector 2 and the second takes
            // 1856 bytes from the start of sector 3.
            const uint64_t lba = location / s, within = location % s;
            // Tested on the 64-bit value before the casts below, so a huge location cannot wrap
            // round to a valid sector number.
            if (lba >= reader.GetSectorCount()) return fail(error, "overlay expected range exceeds stock CHD");
            const bool ok = user ? reader.ReadSector((uint32_t)lba, sector.data())
                                 : reader.ReadRawSector((uint32_t)lba, sector.data());
            if (!ok) return fail(error, "cannot decode stock CHD overlay range");
            const uint64_t take = std::min(s - within, length);
            psx_sha256_update(&ctx, sector.data() + within, (size_t)take);
            location += take;
            length -= take;
        }
        out = digest_text(ctx);
        return true;
    }
    const fs::path file = raw_image_path(image, error);
    if (file.empty()) return false;
    std::string why;
    uint64_t size = 0;
    Fd f;
    f.fd = psx::open_regular_file(file.string(), UINT64_MAX, &size, why);
    if (f.fd < 0) return fail(error, "cannot open stock image range: " + file.string());
    // The layout is judged by size alone, by the same rule as in disc_space_size: a whole number
    // of 2352-byte sectors means raw.
    const bool raw = size != 0 && size % 2352 == 0;
    std::vector<uint8_t> chunk(2048);
    while (length) {
        uint64_t physical = location, take = length;
        if (user && raw) {
            // Maps a user-data location into a raw file, where the 2048 user bytes start 24 bytes
            // into each sector. Location 5000 becomes 2 * 2352 + 24 + 904 = 5632, and take stops
            // at the sector's last user byte because the next one is not adjacent in the file.
            physical = (location / 2048) * 2352 + 24 + location % 2048;
            take = std::min<uint64_t>(2048 - location % 2048, length);
        }
        // Keeps each piece within the 2048-byte chunk buffer; ranges that need no mapping are read
        // in such pieces too.
        take = std::min<uint64_t>(take, 2048);
        // The first test keeps the subtraction from underflowing, and subtracting instead of
        // adding keeps a huge location from overflowing the sum.
        if (physical > size || size - physical < take) return fail(error, "overlay expected range exceeds stock image");
        if (!pread_all(f.fd, chunk.data(), (size_t)take, physical))
            return fail(error, "cannot read stock image overlay range");
        psx_sha256_update(&ctx, chunk.data(), (size_t)take);
        location += take;
        length -= take;
    }
    out = digest_text(ctx);
    return true;
}

bool disc_space_size(const fs::path& image, ModPatchTarget target, uint64_t& size, std::string* error) {
    size = 0;
    const uint64_t per = target == ModPatchTarget::DiscUser ? 2048 : 2352;
    if (lower_extension(image) == ".chd") {
        PS1::ISOReader reader;
        if (!reader.Open(image.string())) return fail(error, "cannot open disc image: " + image.string());
        size = (uint64_t)reader.GetSectorCount() * per;
        return true;
    }
    const fs::path file = raw_image_path(image, error);
    if (file.empty()) return false;
    std::string why;
    uint64_t bytes = 0;
    if (!psx::stat_regular_file(file.string(), &bytes, why)) return fail(error, "cannot open disc image: " + why);
    // Raw images hold whole 2352-byte sectors; anything else is user data.
    const uint64_t sectors = bytes != 0 && bytes % 2352 == 0 ? bytes / 2352 : bytes / 2048;
    // The result is in the target's space, not the file's: a 20480-byte user-data file has 10
    // sectors, so its raw space is 23520 bytes. An incomplete last sector is not counted.
    size = sectors * per;
    return true;
}

fs::path raw_image_path(const fs::path& path, std::string* error) {
    if (lower_extension(path) != ".cue") return path;
    // The cue reader's own rules decide which names may be used: one that
    // leaves the cue's folder, in text or through a link, is refused, so a
    // cue cannot hand another file of the user's to the decoder.
    const CueSheet sheet = parse_cue_sheet(path);
    if (!sheet.opened) {
        fail(error, "cannot open disc CUE: " + path.string());
        return {};
    }
    if (sheet.files.empty()) {
        fail(error, "disc CUE has no source file: " + path.string());
        return {};
    }
    const CueFileRef& first = sheet.files.front();
    if (first.outside_folder || first.path.empty()) {
        fail(error, "disc CUE names a file outside its folder: " + first.name);
        return {};
    }
    return first.path.lexically_normal();
}

// Builds the record that the file should have now, with the digest the plan expects, and compares
// it with the stored one. The image itself is not hashed, which keeps the usual start quick; a
// missing or unreadable sidecar simply gives false.
bool valid_cached_disc(const fs::path& path, const ModResolution::DerivedDisc& derived) {
    CacheStamp now;
    if (!stamp_of(path, derived.output_sha256, now) || now.size != derived.output_size) return false;
    std::string text, why;
    if (!psx::read_regular_text(sidecar_of(path).string(), 4096, text, why)) return false;
    return text == stamp_text(now);
}

// Temporaries of builds whose process is gone (killed half-way): a name
// "<fingerprint>.tmp.<pid>" whose pid no longer runs. Each can be the size of
// a whole disc, so they go before the next build, which says how much.
void remove_stale_temporaries(const fs::path& cache) {
    std::error_code ec;
    uint64_t freed = 0;
    int count = 0;
    // An error, such as a cache folder that does not exist, ends the loop without a report.
    for (fs::directory_iterator it(cache, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t at = name.rfind(".tmp.");
        // The 5 is the length of ".tmp.", so in "ab12.tmp.4711" the number starts at index 9.
        // Names with nothing after the marker are skipped.
        if (at == std::string::npos || at + 5 >= name.size()) continue;
        char* stop = nullptr;
        const long pid = std::strtol(name.c_str() + at + 5, &stop, 10);
        // The whole rest of the name must be a number. Zero and negative values must not reach
        // kill, where they address process groups instead of one process.
        if (!stop || *stop || pid <= 0 || pid == (long)getpid()) continue;
        // Signal 0 sends nothing and only asks whether the process exists. A refusal for lack of
        // permission means that it does, so only ESRCH lets the file go.
        if (kill((pid_t)pid, 0) == 0 || errno != ESRCH) continue;  // still running, or not ours to judge
        std::error_code e2;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), e2))) continue;
        const uint64_t size = fs::file_size(it->path(), e2);
        if (fs::remove(it->path(), e2)) {
            freed += e2 ? 0 : size;
            count++;
        }
    }
    if (count) {
        std::printf("%sremoved %d derived-disc temporar%s of builds that did not finish (%llu bytes)\n", PSX_LOG_HOST,
                    count, count == 1 ? "y" : "ies", (unsigned long long)freed);
        std::fflush(stdout);
    }
}

fs::path xdelta_decoder_path(const fs::path& root) {
    const char* env = std::getenv("BREVIAN_XDELTA3");
    // The override is returned without a check of the file; materialize_derived_disc tests
    // whichever path comes back before it builds.
    if (env && *env) return env;
    const fs::path beside = root.parent_path() / "xdelta3";
    struct stat st {};
    if (stat(beside.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return beside;
    return BREVIAN_SYSTEM_XDELTA3;
}

bool run_xdelta_decode(const fs::path& executable, const fs::path& source, const fs::path& patch,
                       const fs::path& output, uint64_t output_limit, std::string* error) {
    // Started by its path, never looked up on PATH.
    std::error_code ec;
    const fs::path program = fs::absolute(executable, ec);
    // If the absolute path cannot be formed, the "./" still puts a slash in the name, which keeps
    // it a path and not a command to search for.
    const std::string exe = ec ? "./" + executable.string() : program.string();
    const std::string src = source.string(), pat = patch.string(), dst = output.string();
    // -f overwrites an existing output, -d decodes and -s names the source. -n turns off xdelta3's
    // own checksum, so the result has to be verified by the caller, as materialize_derived_disc
    // does with SHA-256.
    const char* argv[] = {exe.c_str(), "-f", "-n", "-d", "-s", src.c_str(), pat.c_str(), dst.c_str(), nullptr};
    int signal_number = 0;
    PsxSpawnOptions o{};
    o.file_size_limit = output_limit;
    o.term_signal = &signal_number;
    // Killed with this process: a decoder left running would go on writing
    // a temporary of the whole disc's size that nobody reads.
    o.die_with_parent = 1;
    int code = 0;
    const std::string what = ": " + exe + " decoding " + pat + " against " + src;
    if (!psx_process_run(argv, &o, nullptr, 0, nullptr, &code))
        return fail(error, std::string("cannot start trusted xdelta3 decoder (") + std::strerror(errno) + ")" + what);
    if (signal_number)
        return fail(error, "trusted xdelta3 decoder was ended by signal " + std::to_string(signal_number) + what);
    if (code != 0) return fail(error, "trusted xdelta3 decoder failed with exit code " + std::to_string(code) + what);
    return true;
}

// Tries the cheapest way first: a cached image with a matching sidecar, then a cached image that
// hashes correctly, then a new build. The patch is hashed before any of them, so a changed patch
// fails even when a good cached disc exists. Only the first derived disc of the resolution is
// used.
bool materialize_derived_disc(const ModResolution& resolution, const fs::path& root, const fs::path& image,
                              fs::path& effective, std::string* error) {
    effective.clear();
    if (resolution.derived_discs.empty()) return true;
    const ModResolution::DerivedDisc& d = resolution.derived_discs.front();
    std::string digest;
    if (!sha256_file(d.patch, digest, nullptr) || digest != d.patch_sha256)
        return fail(error, d.package_id + ": derived-disc patch checksum failed");

    const fs::path cache = root / "cache";
    const fs::path cached = cache / (resolution.fingerprint + ".bin");
    if (valid_cached_disc(cached, d)) {
        effective = cached;
        return true;
    }
    // A cached image without a matching record is trusted only after it is
    // hashed again.
    std::error_code ec;
    // The tests run from cheap to costly, so the image is hashed only when it is a regular file of
    // the right size. If the new sidecar cannot be written, the disc is built again.
    if (fs::is_regular_file(fs::symlink_status(cached, ec)) && fs::file_size(cached, ec) == d.output_size && !ec &&
        sha256_file(cached, digest, nullptr) && digest == d.output_sha256 && write_sidecar(cached, d.output_sha256)) {
        effective = cached;
        return true;
    }

    const fs::path decoder = xdelta_decoder_path(root);
    struct stat st {};
    if (stat(decoder.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(error, "this mod needs the trusted xdelta3 decoder, but it is missing: " + decoder.string());
    fs::create_directories(cache, ec);
    if (ec) return fail(error, "cannot create derived-disc cache: " + ec.message());
    const fs::path source = raw_image_path(image, error);
    if (source.empty()) return false;
    // Placed in the cache folder so that the final rename stays on one file system and replaces
    // the name in one step. The pid keeps two processes building the same plan from writing to one
    // file.
    const fs::path temporary = cache / (resolution.fingerprint + ".tmp." + std::to_string((long)getpid()));
    // Needed besides the sweep below, which skips names with the current pid; a dead process may
    // have had the same one.
    fs::remove(temporary, ec);
    // Runs before the free-space test so that the space it frees counts.
    remove_stale_temporaries(cache);
    struct statvfs vfs {};
    if (statvfs(cache.c_str(), &vfs) == 0) {
        // Blocks times block size is computed in 128 bits so that it cannot overflow. The cast in
        // the error text loses nothing, since the value is below output_size there.
        const unsigned __int128 free_bytes = (unsigned __int128)vfs.f_bavail * vfs.f_frsize;
        if (free_bytes < d.output_size)
            return fail(error, "not enough free space for the derived disc in " + cache.string() + ": need " +
                                   std::to_string(d.output_size) + " bytes, " + std::to_string((uint64_t)free_bytes) +
                                   " free");
    }

    std::printf("%sbuilding derived disc for %s...\n", PSX_LOG_HOST, d.package_id.c_str());
    std::fflush(stdout);
    // Removes the temporary on every failure after the decoder starts. It reuses ec, so a text
    // made from ec.message() has to be complete before the call, as it is when passed as the
    // argument.
    const auto drop = [&](std::string text) {
        fs::remove(temporary, ec);
        return fail(error, std::move(text));
    };
    std::string why;
    // One byte above the expected size leaves room for an output that is too long to show up in
    // the size test below. It also keeps the limit from being 0, which would mean no limit.
    if (!run_xdelta_decode(decoder, source, d.patch, temporary, d.output_size + 1, &why)) return drop(why);
    uint64_t size = 0;
    if (!psx::stat_regular_file(temporary.string(), &size, why) || size != d.output_size)
        return drop(d.package_id + ": derived disc has the wrong output size");
    if (!sha256_file(temporary, digest, nullptr) || digest != d.output_sha256)
        return drop(d.package_id + ": derived disc checksum failed");
    {
        // On disk before it takes the cached name.
        Fd f;
        f.fd = open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (f.fd >= 0) fsync(f.fd);
    }
    // The old record goes first. If the process stops between these steps, the image is left
    // without a sidecar and gets hashed on the next run.
    fs::remove(sidecar_of(cached), ec);
    fs::rename(temporary, cached, ec);
    if (ec) {
        // Second try after clearing the target name, for a rename that failed because of what
        // stood there.
        fs::remove(cached, ec);
        fs::rename(temporary, cached, ec);
        if (ec) return drop("cannot publish derived-disc cache: " + ec.message());
    }
    fsync_folder(cache);
    // Written after the rename because the stamp includes the ctime, which a rename can change.
    // Its result is ignored: without a sidecar the next run hashes the image and writes the record
    // then.
    write_sidecar(cached, d.output_sha256);
    fsync_folder(cache);
    std::printf("%scached derived disc %s\n", PSX_LOG_HOST, cached.c_str());
    std::fflush(stdout);
    effective = cached;
    return true;
}

std::wstring quote_windows_argument(const std::wstring& value) {
    if (value.find_first_of(L" \t\n\v\"") == std::wstring::npos) return value;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : value) {
        if (c == L'\\') {
            backslashes++;
            continue;
        }
        // Backslashes are special only before a quote: n of them become 2n + 1, the last one
        // escaping the quote itself. So one backslash and a quote come out as three backslashes
        // and a quote; before other characters the count stays as it was.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    // Trailing backslashes are doubled because the closing quote follows them; otherwise the last
    // one would escape it and the argument would run on.
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace BrevianV4
