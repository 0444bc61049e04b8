// Installing a package version from a ZIP archive. libzip reads the archive
// (a maintained reader of a format that is not ours); every entry is checked
// on its central-directory record before anything is written, extracted
// under a private staging folder through descriptors that never follow a
// link, checked again while it is written, and the finished folder is
// published as installed/{id}/{version} by one rename that replaces nothing.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <system_error>

#include "brevian/common/psx_hash.h"
#include "brevian/common/psx_printable.h"
#include "brevian/mods/mod_packages.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

constexpr zip_int64_t kMaxEntries = 4096;
constexpr size_t kPiece = 64 * 1024;

void set_error(std::string* error, const std::string& text) {
    if (error) *error = text;
}

struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd = o.fd;
            o.fd = -1;
        }
        return *this;
    }
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    explicit operator bool() const { return fd >= 0; }
};

struct Archive {
    zip_t* za = nullptr;
    Archive() = default;
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;
    ~Archive() {
        if (za) zip_discard(za);
    }
};

struct ZipFile {
    zip_file_t* zf = nullptr;
    explicit ZipFile(zip_file_t* f) : zf(f) {}
    ZipFile(const ZipFile&) = delete;
    ZipFile& operator=(const ZipFile&) = delete;
    ~ZipFile() {
        if (zf) zip_fclose(zf);
    }
};

// One central-directory record as the installer keeps it.
struct ZipEntry {
    zip_uint64_t index = 0;
    std::string name;                // '\' replaced by '/'; a folder keeps its '/'
    std::vector<std::string> parts;  // the normalised path's components
    uint16_t method = 0;
    uint32_t crc = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    bool directory = false;
};

std::string shown(const std::string& name) { return psx::printable(name); }

bool has_control_byte(const std::string& name) {
    for (const unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

// What the archive says the entry is: a regular file, a folder, or (a link,
// device, FIFO or socket, or a mode at odds with the name) something this
// installer does not make.
bool plain_entry_type(zip_t* za, zip_uint64_t i, bool directory) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return true;
    const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
    if (type == 0) return true;
    return directory ? type == S_IFDIR : type == S_IFREG;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return static_cast<uint32_t>(le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16); }
uint64_t le64(const uint8_t* p) { return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32; }

// The entry names exactly as the central directory stores them. libzip
// hands names out as C strings with any NUL byte turned into a blank, so
// the bytes are taken from the records themselves: the end record nearest
// the end of the file (and its ZIP64 form when the short one says so), then
// count records from the directory's offset. False when the records do not
// add up.
bool raw_entry_names(const std::vector<uint8_t>& b, uint64_t expected, std::vector<std::string>& names) {
    const size_t n = b.size();
    const size_t lowest = n > 65557 ? n - 65557 : 0;
    size_t eocd = SIZE_MAX;
    for (size_t at = n - 22 + 1; at-- > lowest;)
        if (le32(&b[at]) == 0x06054B50u) {
            eocd = at;
            break;
        }
    if (eocd == SIZE_MAX) return false;
    uint64_t count = le16(&b[eocd + 10]);
    uint64_t offset = le32(&b[eocd + 16]);
    if (count == 0xFFFF || offset == 0xFFFFFFFFu || le32(&b[eocd + 12]) == 0xFFFFFFFFu) {
        if (eocd < 20 || le32(&b[eocd - 20]) != 0x07064B50u) return false;
        const uint64_t z = le64(&b[eocd - 20 + 8]);
        if (z > n || n - z < 56 || le32(&b[z]) != 0x06064B50u) return false;
        count = le64(&b[z + 32]);
        offset = le64(&b[z + 48]);
    }
    if (count != expected) return false;
    uint64_t at = offset;
    for (uint64_t i = 0; i < count; i++) {
        if (at > n || n - at < 46 || le32(&b[at]) != 0x02014B50u) return false;
        const uint64_t name_len = le16(&b[at + 28]);
        const uint64_t rest = name_len + le16(&b[at + 30]) + le16(&b[at + 32]);
        if (n - at - 46 < rest) return false;
        names.emplace_back(reinterpret_cast<const char*>(&b[at + 46]), name_len);
        at += 46 + rest;
    }
    return true;
}

bool parse_zip(const std::vector<uint8_t>& bytes, Archive& archive, std::vector<ZipEntry>& entries, std::string* error) {
    if (bytes.size() < 22) {
        set_error(error, "not a ZIP archive");
        return false;
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &zerr);
    if (!src) {
        zip_error_fini(&zerr);
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    archive.za = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    if (!archive.za) {
        const int code = zip_error_code_zip(&zerr);
        zip_source_free(src);
        zip_error_fini(&zerr);
        set_error(error, code == ZIP_ER_NOZIP ? "ZIP end record is missing" : "ZIP central directory is invalid");
        return false;
    }
    zip_error_fini(&zerr);
    const zip_int64_t count = zip_get_num_entries(archive.za, 0);
    if (count < 0 || count > kMaxEntries) {
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    std::vector<std::string> raw_names;
    if (!raw_entry_names(bytes, static_cast<uint64_t>(count), raw_names)) {
        set_error(error, "ZIP central directory is invalid");
        return false;
    }
    // Normalised path -> whether an entry names it as a file; folders implied
    // by deeper names are kept apart from folders an entry names.
    std::map<std::string, bool> named;
    std::set<std::string> implied;
    uint64_t total = 0;
    for (zip_int64_t n = 0; n < count; n++) {
        const zip_uint64_t i = static_cast<zip_uint64_t>(n);
        zip_stat_t st;
        zip_stat_init(&st);
        const char* raw = zip_get_name(archive.za, i, ZIP_FL_ENC_RAW);
        if (zip_stat_index(archive.za, i, ZIP_FL_ENC_RAW, &st) != 0 || !raw ||
            (st.valid & (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD)) !=
                (ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD)) {
            set_error(error, "ZIP entry record is invalid");
            return false;
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) {
            set_error(error, "encrypted ZIP entries are not supported");
            return false;
        }
        if (st.comp_method != ZIP_CM_STORE && st.comp_method != ZIP_CM_DEFLATE) {
            set_error(error, "ZIP compression method is not supported");
            return false;
        }
        ZipEntry e;
        e.index = i;
        e.name = raw_names[i];
        // What libzip read must be what the records hold, NUL bytes aside.
        std::string blanked = e.name;
        for (char& c : blanked)
            if (c == '\0') c = ' ';
        if (blanked != raw) {
            set_error(error, "ZIP central directory is invalid");
            return false;
        }
        for (char& c : e.name)
            if (c == '\\') c = '/';
        e.directory = !e.name.empty() && e.name.back() == '/';
        const std::string path = e.directory ? e.name.substr(0, e.name.size() - 1) : e.name;
        if (has_control_byte(e.name) || !safe_archive_name(path)) {
            set_error(error, "unsafe ZIP path: " + shown(e.name));
            return false;
        }
        if (!plain_entry_type(archive.za, i, e.directory)) {
            set_error(error, "unsupported ZIP entry type: " + shown(e.name));
            return false;
        }
        const fs::path normal = fs::path(path).lexically_normal();
        for (const fs::path& part : normal) e.parts.push_back(part.string());
        // Two entries for one path, or a file where another entry needs a
        // folder, would leave what the package holds to the order of
        // extraction.
        const std::string key = normal.string();
        bool clash = named.count(key) != 0 || (!e.directory && implied.count(key) != 0);
        std::string prefix;
        for (size_t k = 0; k + 1 < e.parts.size() && !clash; k++) {
            prefix += (k ? "/" : "") + e.parts[k];
            const auto it = named.find(prefix);
            if (it != named.end() && it->second) clash = true;
            implied.insert(prefix);
        }
        if (clash) {
            set_error(error, "duplicate ZIP entry: " + shown(e.name));
            return false;
        }
        named[key] = !e.directory;
        total += st.size;
        if (total > kModFileLimit) {
            set_error(error, "expanded archive exceeds the size limit");
            return false;
        }
        e.method = st.comp_method;
        e.crc = st.crc;
        e.compressed_size = st.comp_size;
        e.size = st.size;
        if (e.method == ZIP_CM_STORE && e.compressed_size != e.size) {
            set_error(error, "stored ZIP entry has inconsistent size");
            return false;
        }
        entries.push_back(std::move(e));
    }
    return true;
}

bool write_all(int fd, const uint8_t* data, size_t len) {
    while (len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Opens (creating when asked) the folders parts[0..count) below base, one
// component at a time, never through a link.
Fd open_folders(int base, const std::vector<std::string>& parts, size_t count, bool create, int& err) {
    Fd cur(dup(base));
    if (!cur) {
        err = errno;
        return Fd();
    }
    for (size_t k = 0; k < count; k++) {
        const char* name = parts[k].c_str();
        if (create) {
            if (mkdirat(cur.fd, name, 0755) != 0 && errno != EEXIST) {
                err = errno;
                return Fd();
            }
        }
        Fd next(openat(cur.fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            err = errno;
            return Fd();
        }
        if (create) fchmod(next.fd, 0755);
        cur = std::move(next);
    }
    return cur;
}

// Writes one file entry under parent_fd: read in pieces, refused at the
// first byte past its declared size, checked against its CRC-32.
bool extract_file(zip_t* za, const ZipEntry& e, int parent_fd, std::vector<uint8_t>& piece, std::string* error) {
    const std::string& leaf = e.parts.back();
    ZipFile zf(zip_fopen_index(za, e.index, 0));
    if (!zf.zf) {
        set_error(error, "ZIP local entry is invalid");
        return false;
    }
    Fd out(openat(parent_fd, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out) {
        const int why = errno;
        set_error(error, "cannot extract archive entry: " + shown(e.name) + ": " + std::strerror(why));
        return false;
    }
    const auto bad_data = [&] {
        set_error(error, e.method == ZIP_CM_STORE ? std::string("ZIP entry payload is invalid")
                                                   : "cannot inflate ZIP entry: " + shown(e.name));
        return false;
    };
    uint64_t got = 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (;;) {
        const uint64_t room = e.size + 1 - got;  // one byte past the size shows a lie
        const zip_int64_t n = zip_fread(zf.zf, piece.data(), room < kPiece ? room : kPiece);
        if (n < 0) {
            if (zip_error_code_zip(zip_file_get_error(zf.zf)) == ZIP_ER_CRC) {
                set_error(error, "ZIP entry checksum failed: " + shown(e.name));
                return false;
            }
            return bad_data();
        }
        if (n == 0) break;
        got += static_cast<uint64_t>(n);
        if (got > e.size) return bad_data();
        if (!write_all(out.fd, piece.data(), static_cast<size_t>(n))) {
            const int why = errno;
            set_error(error, "cannot extract archive entry: " + shown(e.name) + ": " + std::strerror(why));
            return false;
        }
        crc = crc32_update(crc, piece.data(), static_cast<size_t>(n));
    }
    if (got != e.size) return bad_data();
    if ((crc ^ 0xFFFFFFFFu) != e.crc) {
        set_error(error, "ZIP entry checksum failed: " + shown(e.name));
        return false;
    }
    if (fchmod(out.fd, 0644) != 0) {
        const int why = errno;
        set_error(error, "cannot extract archive entry: " + shown(e.name) + ": " + std::strerror(why));
        return false;
    }
    return true;
}

// Extracts every entry into the new folder stage_name of staging_root_fd.
bool extract_zip(zip_t* za, const std::vector<ZipEntry>& entries, int staging_root_fd, const std::string& stage_name,
                 const fs::path& staging, bool& made, std::string* error) {
    made = false;
    if (mkdirat(staging_root_fd, stage_name.c_str(), 0755) != 0) {
        if (errno == EEXIST)
            set_error(error, "install staging path already exists; remove " + staging.string());
        else
            set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
        return false;
    }
    made = true;
    Fd stage(openat(staging_root_fd, stage_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!stage) {
        set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
        return false;
    }
    fchmod(stage.fd, 0755);
    std::vector<uint8_t> piece(kPiece);
    for (const ZipEntry& e : entries) {
        int err = 0;
        if (e.directory) {
            if (!open_folders(stage.fd, e.parts, e.parts.size(), true, err)) {
                set_error(error, std::string("cannot create archive directory: ") + std::strerror(err));
                return false;
            }
            continue;
        }
        const Fd parent = open_folders(stage.fd, e.parts, e.parts.size() - 1, true, err);
        if (!parent) {
            set_error(error, std::string("cannot create archive parent directory: ") + std::strerror(err));
            return false;
        }
        if (!extract_file(za, e, parent.fd, piece, error)) return false;
    }
    // Everything written below the stage reaches the disk before it is
    // published: one flush of its file system rather than one per file.
    if (syncfs(stage.fd) != 0) {
        set_error(error, std::string("cannot create staging directory: ") + std::strerror(errno));
        return false;
    }
    return true;
}

// A version names one folder: ASCII letters, digits and ".-_+" only.
bool version_is_folder_name(const std::string& v) {
    if (v.empty() || v == "." || v == "..") return false;
    for (const unsigned char c : v)
        if (!std::isalnum(c) && c != '.' && c != '-' && c != '_' && c != '+') return false;
    return true;
}

// The same path with its staging prefix replaced by dest.
fs::path rebase(const fs::path& p, const fs::path& from, const fs::path& to) {
    const fs::path rel = p.lexically_relative(from);
    return rel.empty() ? p : to / rel;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive_path, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!read_file(archive_path, bytes, error)) return false;
    Archive archive;
    std::vector<ZipEntry> entries;
    if (!parse_zip(bytes, archive, entries, error)) return false;
    bool has_manifest = false;
    for (const ZipEntry& e : entries)
        if (!e.directory && e.name == "manifest.toml") has_manifest = true;
    if (!has_manifest) {
        set_error(error, "archive root does not contain manifest.toml");
        return false;
    }

    const fs::path staging_root = root_ / ".staging";
    std::error_code ec;
    fs::create_directories(staging_root, ec);
    Fd staging_root_fd;
    if (!ec) {
        staging_root_fd = Fd(open(staging_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!staging_root_fd) ec.assign(errno, std::generic_category());
    }
    if (ec) {
        set_error(error, "cannot create install staging root: " + ec.message());
        return false;
    }
    const std::string stage_name = "install-" + std::to_string(crc32_compute(bytes.data(), bytes.size()));
    const fs::path staging = staging_root / stage_name;
    // An install holds the staging root's lock until it returns. Holding it,
    // a folder found at staging is what a killed install left (its process
    // is gone, or it would hold the lock): it is removed, so that a killed
    // install never blocks the next one. Without the lock another install is
    // running, and its folder is left alone.
    const bool sole = flock(staging_root_fd.fd, LOCK_EX | LOCK_NB) == 0;
    struct stat st;
    if (fstatat(staging_root_fd.fd, stage_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        std::error_code rm;
        if (sole) fs::remove_all(staging, rm);  // removes links as links
        if (!sole || rm || fstatat(staging_root_fd.fd, stage_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            set_error(error, "install staging path already exists; remove " + staging.string());
            return false;
        }
    }

    bool staged = false;
    const auto cleanup = [&] {
        if (staged) {
            std::error_code ignore;
            fs::remove_all(staging, ignore);  // removes links as links
        }
        return false;
    };
    // A folder that was there before extraction began is not ours to remove.
    if (!extract_zip(archive.za, entries, staging_root_fd.fd, stage_name, staging, staged, error)) return cleanup();

    ModPackage package;
    if (!read_manifest(staging / "manifest.toml", package, error)) return cleanup();
    if (!developer_channel_ && !strip_developer_features(package)) {
        set_error(error, "this package contains only developer-channel features, which are not available in this build");
        return cleanup();
    }
    if (!version_is_folder_name(package.version)) {
        set_error(error, "package version cannot name a folder: " + shown(package.version));
        return cleanup();
    }
    const fs::path dest = installed_root() / package.id / package.version;
    if (fs::symlink_status(dest, ec).type() != fs::file_type::not_found) {
        set_error(error, "package version is already installed");
        return cleanup();
    }
    // installed/ may be wherever the user keeps it; below it, the package
    // folder is opened without following a link, so dest lies inside it by
    // real path too.
    ec.clear();
    fs::create_directories(installed_root(), ec);
    Fd installed_fd;
    if (!ec) {
        installed_fd = Fd(open(installed_root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!installed_fd) ec.assign(errno, std::generic_category());
    }
    bool made_id = false;
    if (!ec) {
        if (mkdirat(installed_fd.fd, package.id.c_str(), 0755) == 0) made_id = true;
        else if (errno != EEXIST) ec.assign(errno, std::generic_category());
    }
    Fd id_fd;
    if (!ec) {
        id_fd = Fd(openat(installed_fd.fd, package.id.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!id_fd) ec.assign(errno, std::generic_category());
    }
    if (ec) {
        set_error(error, "cannot create package directory: " + ec.message());
        return cleanup();
    }
    if (renameat2(staging_root_fd.fd, stage_name.c_str(), id_fd.fd, package.version.c_str(), RENAME_NOREPLACE) != 0) {
        const int e = errno;
        set_error(error, e == EEXIST || e == ENOTEMPTY ? std::string("package version is already installed")
                                                       : std::string("cannot publish installed package: ") + std::strerror(e));
        return cleanup();
    }
    fsync(id_fd.fd);
    if (made_id) fsync(installed_fd.fd);
    fsync(staging_root_fd.fd);

    for (ModOverlay& o : package.overlays) o.file = rebase(o.file, staging, dest);
    for (ModDerivedDisc& d : package.derived_discs) d.patch = rebase(d.patch, staging, dest);
    package.root = dest;
    package.origin = ModPackageOrigin::Installed;
    if (installed_id) *installed_id = package.id;
    if (installed_version) *installed_version = package.version;
    const std::string id = package.id, version = package.version;
    packages_[id][version] = std::move(package);
    return true;
}

}  // namespace BrevianV4
