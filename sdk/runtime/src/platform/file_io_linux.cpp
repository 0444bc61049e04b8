// Files from users and downloads: the atomic writer and the regular-file
// reader every loader goes through.
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_user_dirs.h"

namespace {

// ---- temporaries removed when a handled signal ends the process ----------

constexpr int kSlots = 16;
// Fixed arrays, because the signal handler can use a ready C string but must not allocate or touch
// a std::string that is being changed.
char g_tmp_name[kSlots][PATH_MAX];
std::atomic<int> g_tmp_used[kSlots];
// SIGXFSZ: a file-size limit ends the writer in the middle of its temporary.
const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ};

// Uses only atomic loads, unlink and raise, which are allowed in a signal handler.
void cleanup_handler(int sig) {
    int saved = errno;
    for (int i = 0; i < kSlots; i++)
        if (g_tmp_used[i].load(std::memory_order_acquire)) unlink(g_tmp_name[i]);
    errno = saved;
    // SA_RESETHAND restored the default action; the raised signal is
    // delivered as soon as this handler returns.
    raise(sig);
}

// Installs the cleanup handler on each signal still at its default action.
void install_cleanup_handlers() {
    for (int sig : kCleanupSignals) {
        struct sigaction cur;
        if (sigaction(sig, nullptr, &cur) != 0) continue;
        // A signal the host already handles or ignores is left alone, so a SIGHUP ignored under
        // nohup stays ignored. Our own handler also fails this test, which makes repeated calls
        // harmless.
        if (cur.sa_handler != SIG_DFL || (cur.sa_flags & SA_SIGINFO)) continue;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = cleanup_handler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

// Affects the calling thread only. The previous mask goes to old, and the caller must restore it.
void block_cleanup_signals(sigset_t* old) {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, old);
}

// Returns -1 when the name does not fit or all 16 slots are taken. The write then goes on, only
// without removal of its temporary on a signal.
int claim_slot(const std::string& name) {
    if (name.size() >= PATH_MAX) return -1;
    for (int i = 0; i < kSlots; i++) {
        int expect = 0;
        // 2 = being filled in: the handler skips it.
        if (g_tmp_used[i].compare_exchange_strong(expect, 2, std::memory_order_acq_rel)) {
            memcpy(g_tmp_name[i], name.c_str(), name.size() + 1);
            return i;
        }
    }
    return -1;
}

// Release order makes the copied name visible before the 1. A slot of -1 is accepted here and in
// release_slot, so callers need not test for it.
void publish_slot(int i) {
    if (i >= 0) g_tmp_used[i].store(1, std::memory_order_release);
}
void release_slot(int i) {
    if (i >= 0) g_tmp_used[i].store(0, std::memory_order_release);
}

// n must not exceed 16, the size of raw. The set has 62 characters, so a byte of 200 gives 200 %
// 62 = 14, the letter O.
void random_letters(char* out, int n) {
    static const char kSet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    uint8_t raw[16];
    // GRND_NONBLOCK fails instead of waiting when the system's random pool is not ready. The
    // fallback mixes clock, process id and a counter, which separates calls made at the same clock
    // reading. Names need not be unique here, as O_EXCL catches a collision.
    if (getrandom(raw, (size_t)n, GRND_NONBLOCK) != n) {
        static std::atomic<uint64_t> counter{0};
        timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        uint64_t x = (uint64_t)ts.tv_nsec ^ ((uint64_t)ts.tv_sec << 30) ^ ((uint64_t)getpid() << 12) ^
                     (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
        for (int i = 0; i < n; i++) {
            x ^= x >> 33;
            x *= 0xff51afd7ed558ccdull;
            x ^= x >> 29;
            raw[i] = (uint8_t)x;
        }
    }
    for (int i = 0; i < n; i++) out[i] = kSet[raw[i] % (sizeof kSet - 1)];
}

// On failure errno tells the reason, and part of the data may already be written. A length of 0
// succeeds without calling write.
bool write_all(int fd, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (len) {
        ssize_t w = write(fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (w == 0) {
            // A write that returns 0 sets no errno, so one is supplied for the callers that report
            // it.
            errno = EIO;
            return false;
        }
        p += w;
        len -= (size_t)w;
    }
    return true;
}

// A FIFO or character device: written straight into, never created or replaced.
int write_into_special(const char* path, const void* data, size_t len) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails at once instead of waiting.
    // O_NOCTTY keeps a terminal from becoming the controlling one.
    int fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode))) {
        int e = fstat(fd, &st) != 0 ? errno : EOPNOTSUPP;
        close(fd);
        errno = e;
        return 0;
    }
    int fl = fcntl(fd, F_GETFL);
    // Back to blocking writes, so a slow reader makes write_all wait rather than fail with EAGAIN.
    if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    bool ok = write_all(fd, data, len);
    int e = errno;
    if (close(fd) != 0 && ok) {
        e = errno;
        ok = false;
    }
    errno = e;
    return ok ? 1 : 0;
}

// A regular or missing target: temporary in the same folder, then rename.
int write_replacing(const std::string& path, const void* data, size_t len) {
    size_t slash = path.rfind('/');
    // "a/b.txt" gives "a", "/b.txt" gives "/" and a bare "b.txt" gives ".".
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    // A path ending in a slash names a folder and leaves no file name.
    if (base.empty()) {
        errno = EISDIR;
        return 0;
    }
    // ".NAME.XXXXXX.tmp" must itself fit in a file name.
    std::string stem = base.substr(0, std::min<size_t>(base.size(), NAME_MAX - 13));
    // With NAME_MAX at 255 the stem is cut to 242 bytes, so the longest name is 1 + 242 + 1 + 6 +
    // 4 = 254 bytes.
    std::string prefix = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + stem + ".";

    install_cleanup_handlers();
    std::string tmp;
    int fd = -1;
    int slot = -1;
    // Only a name collision leads to another attempt; other errors return at once.
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char letters[6];
        random_letters(letters, 6);
        tmp = prefix + std::string(letters, 6) + ".tmp";
        sigset_t old;
        // Signals stay blocked on this thread from before the file exists until its name is
        // published, so one delivered here cannot end the process while the new temporary is still
        // unregistered.
        block_cleanup_signals(&old);
        // O_EXCL refuses a name that already exists, links included, so no other file can be
        // opened by accident.
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        int e = errno;
        if (fd >= 0) {
            slot = claim_slot(tmp);
            publish_slot(slot);
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        if (fd < 0 && e != EEXIST) {
            errno = e;
            return 0;
        }
    }
    if (fd < 0) {
        errno = EEXIST;
        return 0;
    }
    // Reads slot and fd by reference, so it cleans up according to how far the write has come.
    // errno is set last because close and unlink can change it.
    auto fail = [&](int e) {
        if (fd >= 0) close(fd);
        unlink(tmp.c_str());
        release_slot(slot);
        errno = e;
        return 0;
    };
    if (!write_all(fd, data, len)) return fail(errno);
    // Flushed before the rename, so that after a power loss the path does not name a file whose
    // data never arrived.
    if (fsync(fd) != 0) return fail(errno);
    int c = close(fd);
    // Cleared before the result is tested, or fail would close the same number twice and could hit
    // a descriptor another thread has just opened.
    fd = -1;
    if (c != 0) return fail(errno);
    if (rename(tmp.c_str(), path.c_str()) != 0) return fail(errno);
    // Released only after the rename. A signal in between merely unlinks a name that no longer
    // exists.
    release_slot(slot);
    // Syncing the folder makes the rename itself durable. Failure is ignored because the new file
    // is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 1;
}

}  // namespace

// Returns 1, or 0 with errno set. Null data is accepted with a length of 0 and writes an empty
// file. The kind of target decides the way: missing and regular files are replaced by rename,
// FIFOs and character devices are written into.
extern "C" int psx_atomic_write_file(const char* path, const void* data, size_t len) {
    if (!path || !*path || (!data && len)) {
        errno = EINVAL;
        return 0;
    }
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) return 0;
        return write_replacing(path, data, len);
    }
    std::string target = path;
    if (S_ISLNK(st.st_mode)) {
        // Follow the link: a dangling link or a loop is refused, a link to a
        // regular file keeps pointing at the (replaced) file.
        if (stat(path, &st) != 0) return 0;
        if (S_ISREG(st.st_mode)) {
            // A rename onto the link would replace the link itself, so the real file becomes the
            // target. Its temporary then lies in the real file's folder, which keeps the rename
            // within one folder.
            char* real = realpath(path, nullptr);
            if (!real) return 0;
            target = real;
            free(real);
        }
    }
    if (S_ISREG(st.st_mode)) return write_replacing(target, data, len);
    // A link to a FIFO or device is passed on unresolved, and the open there follows it.
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return write_into_special(path, data, len);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EOPNOTSUPP;
    return 0;
}

// ---- readers --------------------------------------------------------------

namespace psx {

namespace {

std::string shown(const std::string& path) { return path.empty() ? std::string("(empty path)") : path; }

std::string errno_text(const std::string& path, int e) { return shown(path) + ": " + std::strerror(e); }

std::string too_large(const std::string& path, uint64_t size, uint64_t limit) {
    return shown(path) + ": too large (" + std::to_string(size) + " bytes; the limit is " + std::to_string(limit) +
           " bytes)";
}

}  // namespace

// Follows symbolic links. size may be null and is written only on success, while error is written
// only on failure.
bool stat_regular_file(const std::string& path, uint64_t* size, std::string& error) {
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0) {
        // stat is not called for an empty path, so errno would be stale and ENOENT is used
        // instead.
        error = errno_text(path, path.empty() ? ENOENT : errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = shown(path) + ": not a regular file";
        return false;
    }
    if (size) *size = (uint64_t)st.st_size;
    return true;
}

// The path is checked before opening, so that a device or FIFO found there is not opened at all.
// The caller owns the returned descriptor; -1 means failure with error filled in.
int open_regular_file(const std::string& path, uint64_t max_bytes, uint64_t* size, std::string& error) {
    uint64_t sz = 0;
    if (!stat_regular_file(path, &sz, error)) return -1;
    if (sz > max_bytes) {
        error = too_large(path, sz, max_bytes);
        return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = errno_text(path, errno);
        return -1;
    }
    struct stat st;
    // The same checks again on the open descriptor, since the path may have come to name another
    // file after the first ones. The size handed back is this one.
    if (fstat(fd, &st) != 0) {
        error = errno_text(path, errno);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        error = shown(path) + ": not a regular file";
        close(fd);
        return -1;
    }
    if ((uint64_t)st.st_size > max_bytes) {
        error = too_large(path, (uint64_t)st.st_size, max_bytes);
        close(fd);
        return -1;
    }
    if (size) *size = (uint64_t)st.st_size;
    return fd;
}

// The limit is inclusive: with a limit of 10 and 8 bytes already read, 2 more are accepted and 3
// are refused. On failure out is left empty.
bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    uint64_t size = 0;
    int fd = open_regular_file(path, max_bytes, &size, error);
    if (fd < 0) return false;
    try {
        // Both this and the insert below can throw, so the catch has to close the descriptor.
        out.reserve((size_t)size);
        // The size is re-checked while reading: a file that grows past the
        // limit is refused, not read until memory runs out.
        uint8_t buf[65536];
        for (;;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                error = errno_text(path, errno);
                close(fd);
                out.clear();
                return false;
            }
            // End of file decides, not the size seen at opening, so a file that has shrunk still
            // succeeds with fewer bytes.
            if (n == 0) break;
            if ((uint64_t)out.size() + (uint64_t)n > max_bytes) {
                error = too_large(path, (uint64_t)out.size() + (uint64_t)n, max_bytes);
                close(fd);
                out.clear();
                return false;
            }
            out.insert(out.end(), buf, buf + n);
        }
    } catch (const std::bad_alloc&) {
        error = shown(path) + ": out of memory reading " + std::to_string(size) + " bytes";
        close(fd);
        out.clear();
        return false;
    }
    close(fd);
    return true;
}

// Copies the bytes unchanged, with no conversion of line ends or check of the encoding. Unlike
// read_regular_file, it leaves out as it was on failure.
bool read_regular_text(const std::string& path, uint64_t max_bytes, std::string& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_regular_file(path, max_bytes, bytes, error)) return false;
    out.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace psx

// Accepts a single file name of 1 to 255 bytes. Two dots in a row are refused anywhere, so "a..b"
// fails as well as "..".
extern "C" int psx_diag_file_name_ok(const char* name) {
    if (!name || !name[0] || std::strlen(name) > 255) return 0;
    if (std::strpbrk(name, "/\\") || std::strstr(name, "..")) return 0;
    return std::strcmp(name, ".") != 0;
}

extern "C" int psx_diag_write_file(const char* name, const void* data, size_t len) {
    if (!psx_diag_file_name_ok(name)) {
        errno = EINVAL;
        return 0;
    }
    // The configured diagnostics folder (the host's), else "diagnostics"
    // beside the executable (the tools').
    const char* configured = psx_diag_output_dir();
    const std::string dir = configured[0] ? std::string(configured) : std::string(psx_exe_dir()) + "/diagnostics";
    std::string err;
    // psx_atomic_write_below opens its base folder but does not create it, so it must exist by
    // then.
    if (!psx::make_dir_tree(dir, err)) return 0;
    return psx_atomic_write_below(dir.c_str(), name, 0, data, len);
}

// Walks rel one folder at a time from a descriptor of base, refusing links on the way. base itself
// may be a link. Returns 1, or 0 with errno set; folders made before a failure remain.
extern "C" int psx_atomic_write_below(const char* base, const char* rel, int make_dirs, const void* data, size_t len) {
    if (!base || !*base || !rel || !*rel || rel[0] == '/' || (!data && len)) {
        errno = EINVAL;
        return 0;
    }
    int dfd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return 0;
    auto fail = [&](int e) {
        close(dfd);
        errno = e;
        return 0;
    };
    const std::string path = rel;
    size_t from = 0;
    // For "a/b/c.txt" dfd moves from base to a and then to b, and the loop ends with from at the
    // start of "c.txt".
    for (;;) {
        const size_t slash = path.find('/', from);
        const std::string part = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        // "a/" ends in an empty part without a slash after it and gives EISDIR, while the empty
        // part inside "a//b" gives EINVAL.
        if (part.empty() || part == "." || part == ".." || part.size() > NAME_MAX)
            return fail(part.empty() && slash == std::string::npos ? EISDIR : EINVAL);
        if (slash == std::string::npos) break;
        int next = openat(dfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make_dirs) {
            // EEXIST is accepted because another process may have made the folder meanwhile. The
            // second open still checks that it is a folder and not a link.
            if (mkdirat(dfd, part.c_str(), 0777) != 0 && errno != EEXIST) return fail(errno);
            next = openat(dfd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (next < 0) {
            struct stat st;
            // Saved before fstatat can change it. A link can make the open fail with ENOTDIR, so
            // the entry is looked at again to report ELOOP.
            const int e = errno;
            return fail(fstatat(dfd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode) ? ELOOP : e);
        }
        // The parent is closed only after its child is open, because openat needs it.
        close(dfd);
        dfd = next;
        from = slash + 1;
    }
    const std::string name = path.substr(from);
    struct stat st;
    bool special = false;
    // A missing target is fine and will be created. A link is refused here, whereas
    // psx_atomic_write_file follows it.
    if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode)) return fail(ELOOP);
        if (S_ISDIR(st.st_mode)) return fail(EISDIR);
        special = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
        if (!special && !S_ISREG(st.st_mode)) return fail(EOPNOTSUPP);
    } else if (errno != ENOENT) {
        return fail(errno);
    }
    // The folder is named through its open descriptor, so nothing renamed or
    // linked in the meantime can move the write; the temporary and the
    // rename stay inside it, and a rename replaces a link, never follows it.
    const std::string at = "/proc/self/fd/" + std::to_string(dfd) + "/" + name;
    const int ok = special ? write_into_special(at.c_str(), data, len) : write_replacing(at, data, len);
    const int e = errno;
    // dfd has to stay open until the write is done, since the path in at leads through it. errno
    // is carried over the close.
    close(dfd);
    errno = e;
    return ok;
}
