// The capture store: snapshots of executed guest RAM written as JSON, the
// latest file replaced atomically, a content-addressed copy of every distinct
// snapshot in "<path>.d" named by its FNV-1a-64 signature, and the optional
// history (immutable copies and an append-only addendum).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_capture.h"
#include "overlay_capture_internal.h"

namespace {

// Guest RAM is 2 MiB, which gives 0x200000 >> 12 = 512 pages of 4 KiB. A page map has one bit for
// each page. The PC maps have one bit for each 4-byte word, so one page covers 1024 bits, or 32
// map words.
constexpr uint32_t kRamBytes = 0x200000u;
constexpr uint32_t kPages = kRamBytes >> 12;
constexpr size_t kPathCap = 768;
constexpr size_t kBlock = 64 * 1024;

// Never destroyed: a writer thread may still hold it while the process exits.
std::mutex& s_commit_mu = *new std::mutex;
// Guarded by s_commit_mu, as are the latest sequence, the latest copy, the history and the store
// limits. An empty string means that no path was set, and capture_path() then supplies the default
// name.
char s_capture_path[kPathCap];
// Atomic because numbers are handed out without s_commit_mu. The first one is 1, so it beats the
// initial s_latest_sequence of 0.
std::atomic<uint32_t> s_sequence{0};
uint64_t s_latest_sequence;
std::string s_latest_copy;  // the ".d" copy of what the latest file holds

// The history's settings and its progress. last_sig means something only once written is set, so a
// signature is never compared with the initial zero. sequence counts history snapshots and has
// nothing to do with s_sequence, which orders the writers.
struct History {
    int enabled;
    char addendum[600];
    char persist_dir[600];
    char game[64];
    char session[64];
    uint32_t sequence;
    uint64_t last_sig;
    int written;
} s_hist;

// Limits for the ".d" folder, applied by prune_store() after a new copy was added. Passing either
// one starts the pruning.
uint32_t s_store_max_files = 1024;
uint64_t s_store_max_bytes = 1ull << 30;

const char* capture_path() { return s_capture_path[0] ? s_capture_path : "overlay_captures.json"; }

// Bit n lives in word n >> 5 at position n & 31. For page 0x12 that is word 0, bit 18.
bool bit(const uint32_t* map, uint32_t n) { return (map[n >> 5] >> (n & 31)) & 1u; }

// ---- files ----

// The folder part of path ("." when it has none).
std::string dir_of(const std::string& path) {
    // Both separators count. "a/b.json" gives "a", and "/b.json" gives "/" because cutting at 0
    // would leave an empty name that cannot be opened.
    const size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

// A rename changes the folder, not the file, so the new name survives a power loss only once the
// folder itself is synced.
bool fsync_dir_of(const std::string& path) {
    const int fd = ::open(dir_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Replaces to with from and forces both the file and the folder entry to
// disk (from is already synced by its writer).
bool replace_durably(const std::string& from, const std::string& to) {
    // rename() swaps the name in one step, so a reader finds either the whole old file or the
    // whole new one. Both names must lie on the same file system. A false result does not prove
    // that the old file is still there, since the rename may have worked and only the folder sync
    // failed.
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    return fsync_dir_of(to);
}

// Copies src to dst in 64 KiB blocks, synced and closed; dst removed on
// failure.
bool copy_synced(const std::string& src, const std::string& dst) {
    std::vector<char> buf(kBlock);
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0) {
            // A signal can interrupt the read before a byte arrives; that is no failure, so the
            // same block is asked for again.
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        // write() may take less than it was given. The loop moves off forward until the whole
        // block is out, and a result of 0 counts as a failure so that it cannot spin.
        for (ssize_t off = 0; off < n;) {
            const ssize_t w = ::write(out, buf.data() + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    ::close(in);
    if (ok && ::fsync(out) != 0) ok = false;
    // close() can report a late write error, so its result counts too. Only a fully written,
    // synced and closed file is kept.
    if (::close(out) != 0) ok = false;
    if (!ok) ::unlink(dst.c_str());
    return ok;
}

// 1 equal, 0 different, -1 read error.
int same_bytes(const std::string& a, const std::string& b) {
    std::vector<char> ba(kBlock), bb(kBlock);
    struct stat sa, sb;
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return -1;
    // Different sizes settle the question without reading a byte, which is the cheap way out for
    // most signature collisions.
    if (sa.st_size != sb.st_size) return 0;
    const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
    const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
    int r = (fa >= 0 && fb >= 0) ? 1 : -1;
    while (r == 1) {
        const ssize_t na = ::read(fa, ba.data(), ba.size());
        if (na < 0) {
            r = -1;
            break;
        }
        if (na == 0) break;
        ssize_t got = 0;
        // The second file may return shorter reads than the first, so its block is filled up to na
        // bytes before the compare. An early end of the second file counts as different, not as an
        // error.
        while (got < na) {
            const ssize_t nb = ::read(fb, bb.data() + got, (size_t)(na - got));
            if (nb <= 0) {
                r = nb < 0 ? -1 : 0;
                break;
            }
            got += nb;
        }
        if (r == 1 && std::memcmp(ba.data(), bb.data(), (size_t)na) != 0) r = 0;
    }
    if (fa >= 0) ::close(fa);
    if (fb >= 0) ::close(fb);
    return r;
}

bool exists(const std::string& p) {
    struct stat st;
    // lstat() does not follow links, so a dangling link also counts as taken and its name is not
    // reused.
    return ::lstat(p.c_str(), &st) == 0;
}

// ---- the snapshot text ----

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void put_base64(FILE* f, const uint8_t* p, size_t n) {
    char out[4096];
    size_t o = 0;
    size_t i = 0;
    // Three bytes become four characters. 4D 61 6E form v = 0x4D616E, whose 6-bit groups are 19,
    // 22, 5 and 46, written as "TWFu".
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        out[o++] = kB64[v >> 18];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = kB64[(v >> 6) & 63];
        out[o++] = kB64[v & 63];
        // The buffer size is a multiple of four, so o meets it exactly and never steps over it.
        // After a flush there is always room for the four characters of the tail.
        if (o == sizeof out) {
            std::fwrite(out, 1, o, f);
            o = 0;
        }
    }
    // One or two bytes are left over. They are padded with zero bits and "=" fills the group to
    // four characters: a lone 4D becomes "TQ==".
    if (i < n) {
        uint32_t v = (uint32_t)p[i] << 16;
        if (i + 1 < n) v |= (uint32_t)p[i + 1] << 8;
        out[o++] = kB64[v >> 18];
        out[o++] = kB64[(v >> 12) & 63];
        out[o++] = i + 1 < n ? kB64[(v >> 6) & 63] : '=';
        out[o++] = '=';
    }
    std::fwrite(out, 1, o, f);
}

// Every word of [w0, w1) whose bit is set, as "\"0x%08X\"" joined by ", ".
void put_pc_list(FILE* f, const uint32_t* map, uint32_t w0, uint32_t w1) {
    static const char hex[] = "0123456789ABCDEF";
    char out[4096];
    size_t o = 0;
    bool first = true;
    for (uint32_t w = w0; w < w1; w++) {
        // An empty map word is skipped in one step. With w = 0x4005, w |= 31 gives 0x401F and the
        // loop's w++ moves on to 0x4020, the first bit of the next map word.
        if (!map[w >> 5]) {
            w |= 31;
            continue;
        }
        if (!bit(map, w)) continue;
        // One entry takes at most 14 characters, two for the separator and twelve for the quoted
        // address, so 16 free bytes are enough.
        if (o + 16 > sizeof out) {
            std::fwrite(out, 1, o, f);
            o = 0;
        }
        if (!first) {
            out[o++] = ',';
            out[o++] = ' ';
        }
        first = false;
        // Word index to KSEG0 address: w = 0x4000 gives 0x80010000.
        const uint32_t a = 0x80000000u + w * 4;
        out[o++] = '"';
        out[o++] = '0';
        out[o++] = 'x';
        for (int s = 28; s >= 0; s -= 4) out[o++] = hex[(a >> s) & 15];
        out[o++] = '"';
    }
    std::fwrite(out, 1, o, f);
}

uint32_t count_bits(const uint32_t* map, uint32_t w0, uint32_t w1) {
    uint32_t n = 0;
    for (uint32_t w = w0; w < w1; w++) n += bit(map, w);
    return n;
}

// Writes one JSON object for each unbroken run of marked pages in [lo, hi). A run never crosses
// the window's edge, so the caller's choice of windows decides where neighbouring pages are split.
// any is carried from one call to the next and puts the comma between objects.
void write_window(FILE* f, uint32_t lo, uint32_t hi, const uint32_t* pages, const uint32_t* disp,
                  const uint32_t* exec, const uint8_t* ram, bool* any) {
    uint32_t p = lo;
    while (p < hi) {
        if (!bit(pages, p)) {
            p++;
            continue;
        }
        const uint32_t s = p;
        while (p < hi && bit(pages, p)) p++;
        const uint32_t e = p;
        const uint32_t phys = s << 12;
        // The run is followed by one extra word from the next page, left out at the end of RAM
        // where there is no next page. Pages 0x10 and 0x11 give phys 0x10000 and size 0x2000 + 4 =
        // 8196, so the PC lists cover words 0x4000 up to but not including 0x4801.
        const uint32_t guard = e < kPages ? 4u : 0u;
        const uint32_t size = ((e - s) << 12) + guard;
        const uint32_t w0 = phys >> 2, w1 = (phys + size) >> 2;
        // A run in which nothing was executed or dispatched is left out. This must come before the
        // comma is written, or the array would hold an empty element.
        if (count_bits(exec, w0, w1) == 0 && count_bits(disp, w0, w1) == 0) continue;
        if (*any) std::fputs(",\n", f);
        *any = true;
        std::fprintf(f,
                     "  {\n    \"schema\": \"brevian overlay capture v2\",\n    \"load_addr\": \"0x%08X\",\n"
                     "    \"size\": %u,\n    \"guard_bytes\": %u,\n    \"bytes_b64\": \"",
                     0x80000000u + phys, size, guard);
        put_base64(f, ram + phys, size);
        std::fputs("\",\n    \"executed_pcs\": [", f);
        put_pc_list(f, exec, w0, w1);
        std::fputs("],\n    \"dispatch_entry_pcs\": [", f);
        put_pc_list(f, disp, w0, w1);
        std::fputs("],\n    \"function_entry_pcs\": [],\n    \"seeds\": [", f);
        // The seeds repeat the dispatch entries; the function entry list above is always written
        // empty.
        put_pc_list(f, disp, w0, w1);
        std::fputs("]\n  }", f);
    }
}

// ---- history ----

std::string json_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c < 0x20) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04X", c);
            out += u;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// The snapshot file without white space outside strings; false when it
// cannot be read or ends inside a string.
bool compact_file(const std::string& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buf(kBlock);
    // Both flags live outside the read loop because a string or an escape pair may straddle two
    // blocks.
    bool in_str = false, esc = false;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        for (size_t i = 0; i < n; i++) {
            const char c = buf[i];
            if (in_str) {
                *out += c;
                // The character after a backslash is taken as it is, so an escaped quote does not
                // end the string.
                if (esc)
                    esc = false;
                else if (c == '\\')
                    esc = true;
                else if (c == '"')
                    in_str = false;
            } else if (c == '"') {
                in_str = true;
                *out += c;
            } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
                *out += c;
            }
        }
    }
    const bool ok = !std::ferror(f) && !in_str;
    std::fclose(f);
    return ok;
}

// Adds one line to the addendum and syncs it before reporting success. The caller passes a record
// that already ends in a newline.
bool append_record(const std::string& record) {
    const char* path = s_hist.addendum;
    struct stat st;
    bool need_nl = false;
    if (::stat(path, &st) == 0 && st.st_size > 0) {
        FILE* r = std::fopen(path, "rb");
        if (!r) return false;
        // An earlier append may have been cut off in mid-line. A newline is then written first, so
        // that the new record starts on its own line and stays readable.
        if (std::fseek(r, -1, SEEK_END) == 0) need_nl = std::fgetc(r) != '\n';
        std::fclose(r);
    }
    FILE* f = std::fopen(path, "ab");
    if (!f) return false;
    bool ok = true;
    if (need_nl && std::fputc('\n', f) == EOF) ok = false;
    if (ok && std::fwrite(record.data(), 1, record.size(), f) != record.size()) ok = false;
    if (std::fflush(f) != 0) ok = false;
    if (ok && ::fsync(fileno(f)) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// Builds the opening part of a record and leaves the object open after a comma; the caller adds
// the last field and the closing brace. s_hist.sequence must have been raised before.
std::string record_head(const char* schema, const char* reason, uint64_t sig) {
    char head[512];
    std::snprintf(head, sizeof head,
                  "{\"schema\":\"%s\",\"game\":\"%s\",\"session\":\"%s\",\"sequence\":%u,\"reason\":\"%s\","
                  "\"fnv64\":\"%016llX\",",
                  schema, s_hist.game, s_hist.session, s_hist.sequence, reason, (unsigned long long)sig);
    return head;
}

// Puts the whole snapshot into the record. It has to be compacted first, because the addendum
// holds one record on each line and the snapshot file is full of line breaks.
bool append_embedded(const std::string& candidate, const char* reason, uint64_t sig) {
    std::string body;
    if (!compact_file(candidate, &body)) return false;
    return append_record(record_head("brevian overlay capture addendum v1", reason, sig) + "\"captures\":" + body +
                         "}\n");
}

// Runs with s_commit_mu held. With a persist folder the snapshot is copied there and the record
// only names the copy; without one, or when the copy fails, the record carries the snapshot
// itself.
void persist_history_snapshot(const std::string& candidate, const char* reason, uint64_t sig) {
    // Only a repeat of the last recorded snapshot is skipped. In the order A, B, A the second A is
    // recorded again.
    if (s_hist.written && sig == s_hist.last_sig) return;
    s_hist.sequence++;
    if (!reason) reason = "snapshot";
    if (s_hist.persist_dir[0]) {
        char persist[1400];
        std::snprintf(persist, sizeof persist, "%s/%s_%s_%04u_%016llX.json", s_hist.persist_dir, s_hist.game,
                      s_hist.session, s_hist.sequence, (unsigned long long)sig);
        char tmp[1450];
        // The copy grows under a temporary name and is renamed when complete, so the final name
        // never shows a half-written file.
        std::snprintf(tmp, sizeof tmp, "%s.tmp-p%d", persist, (int)::getpid());
        bool copied = copy_synced(candidate, tmp);
        if (copied && !replace_durably(tmp, persist)) copied = false;
        if (!copied) ::unlink(tmp);
        if (copied) {
            if (append_record(record_head("brevian overlay capture addendum v2", reason, sig) +
                              "\"snapshot\":" + json_string(persist) + "}\n")) {
                s_hist.last_sig = sig;
                s_hist.written = 1;
            } else {
                std::fprintf(stderr, "brevian: failed to append overlay capture history %s\n", s_hist.addendum);
            }
        } else {
            std::fprintf(stderr, "brevian: failed to persist overlay capture snapshot %s\n", persist);
            if (!append_embedded(candidate, reason, sig))
                std::fprintf(stderr, "brevian: failed to append overlay capture history %s\n", s_hist.addendum);
        }
        return;
    }
    if (append_embedded(candidate, reason, sig)) {
        s_hist.last_sig = sig;
        s_hist.written = 1;
    } else {
        std::fprintf(stderr, "brevian: failed to append overlay capture history %s\n", s_hist.addendum);
    }
}

// ---- the ".d" folder's limits ----

// Keeps the folder within its file and byte limits, the oldest copies going
// first; the copy of the current latest file always stays.
void prune_store(const std::string& dir) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    struct Item {
        std::string path;
        int64_t mtime_ns;
        uint64_t bytes;
    };
    std::vector<Item> items;
    uint64_t total = 0;
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Only names ending in ".json" count towards the limits, which leaves the ".tmp" files of
        // copies in progress alone.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        const std::string p = dir + "/" + name;
        struct stat st;
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        items.push_back(Item{p, (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec, (uint64_t)st.st_size});
        total += (uint64_t)st.st_size;
    }
    ::closedir(d);
    if (items.size() <= s_store_max_files && total <= s_store_max_bytes) return;
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        // Oldest first, with the path breaking ties so that equal times still give a fixed order.
        return a.mtime_ns != b.mtime_ns ? a.mtime_ns < b.mtime_ns : a.path < b.path;
    });
    size_t count = items.size();
    for (const Item& it : items) {
        if (count <= s_store_max_files && total <= s_store_max_bytes) break;
        // The comparison is by text, so the path built here must be spelled just like the
        // candidate in write_and_commit(): folder, slash, name. The folder can stay over its
        // limits when this copy alone exceeds them.
        if (it.path == s_latest_copy) continue;
        // A file that cannot be removed still counts, and the loop goes on to the next oldest.
        if (::unlink(it.path.c_str()) != 0) continue;
        count--;
        total -= it.bytes;
        std::fprintf(stderr, "brevian: overlay capture store over %u files or %llu bytes; pruned %s\n",
                     s_store_max_files, (unsigned long long)s_store_max_bytes, it.path.c_str());
    }
}

}  // namespace

// ---- configuration ----

extern "C" void overlay_capture_set_out_dir(const char* out_dir) {
    {
        std::lock_guard<std::mutex> lock(s_commit_mu);
        std::snprintf(s_capture_path, sizeof s_capture_path, "%s/overlay_captures.json", out_dir ? out_dir : ".");
    }
    preserve_writer_start();
}

extern "C" void overlay_capture_init(const char* out_dir) { overlay_capture_set_out_dir(out_dir); }

extern "C" int overlay_capture_set_path(const char* path) {
    if (!path || !*path) path = "overlay_captures.json";
    const size_t n = std::strlen(path);
    // n == kPathCap is refused as well, since the terminating zero needs a byte. The old path then
    // stays in force.
    if (n >= kPathCap) {
        std::fprintf(stderr, "brevian: overlay capture path is too long (%zu bytes)\n", n);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(s_commit_mu);
        std::memcpy(s_capture_path, path, n + 1);
    }
    preserve_writer_start();
    return 1;
}

extern "C" const char* overlay_capture_path(void) { return s_capture_path; }

// Starts a new history session and forgets the old one's progress. The addendum's folder is taken
// from the capture path as it is now, so set the path first; a later change does not move the
// addendum.
extern "C" void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id) {
    std::lock_guard<std::mutex> lock(s_commit_mu);
    s_hist.enabled = enabled ? 1 : 0;
    s_hist.persist_dir[0] = 0;
    s_hist.sequence = 0;
    s_hist.last_sig = 0;
    s_hist.written = 0;
    const char* g = game_id && *game_id ? game_id : "UNKNOWN";
    size_t i = 0;
    for (; g[i] && i < sizeof s_hist.game - 1; i++) {
        const unsigned char c = (unsigned char)g[i];
        // The game id becomes part of file names and of unescaped JSON text, so everything but
        // letters, digits and "-" turns into "_".
        s_hist.game[i] = (std::isalnum(c) || c == '-') ? (char)c : '_';
    }
    s_hist.game[i] = 0;
    if (persist_dir && *persist_dir) std::snprintf(s_hist.persist_dir, sizeof s_hist.persist_dir, "%s", persist_dir);
    const std::string path = capture_path();
    const size_t cut = path.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string(".") : path.substr(0, std::min<size_t>(cut, 511));
    std::snprintf(s_hist.addendum, sizeof s_hist.addendum, "%s/overlay_captures.addendum.jsonl", dir.c_str());
    char stamp[32];
    const time_t now = std::time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::snprintf(s_hist.session, sizeof s_hist.session, "%s-p%d", stamp, (int)::getpid());
    if (s_hist.enabled) {
        std::printf("brevian: durable overlay capture history enabled (%s%s%s)\n", s_hist.addendum,
                    s_hist.persist_dir[0] ? "; immutable dir=" : "", s_hist.persist_dir);
        std::fflush(stdout);
    }
}

extern "C" uint64_t overlay_capture_next_sequence(void) { return (uint64_t)++s_sequence; }

// Marks the pages of [lo, hi) that hold at least one executed word. Bits are only added, so
// several scopes can be gathered in one map. An empty or reversed range marks nothing.
extern "C" void overlay_capture_mark_scope(uint32_t* pages, uint32_t bw, const uint32_t* exec, uint32_t lo,
                                           uint32_t hi, int halo) {
    if (!(lo < hi)) return;
    uint32_t last = ((hi < kRamBytes ? hi : kRamBytes) - 1) >> 12;
    // The halo takes in one neighbour page on either side, unless the range already touches that
    // end of RAM. For lo = 0x10000 and hi = 0x12000 the pages 0x10 to 0x11 widen to 0x0F to 0x12.
    if (halo && hi < 0x1FF001u) last++;
    uint32_t first = lo >> 12;
    if (halo && lo > 0xFFFu) first--;
    for (uint32_t p = first; p <= last && p < kPages; p++) {
        if (p >= 32 * bw) break;
        bool any = false;
        for (uint32_t w = 0; w < 32 && !any; w++) any = exec[p * 32 + w] != 0;
        if (any) pages[p >> 5] |= 1u << (p & 31);
    }
}

// ---- writing and committing ----

namespace {

// Writes the snapshot to tmp without the lock, then commits it under the lock, so slow formatting
// in one writer does not hold up another's commit. Returns the signature, or 0 when the snapshot,
// its copy or the latest file could not be written.
uint64_t write_and_commit(const std::string& path, const std::string& tmp, uint32_t bw, const uint32_t* pages,
                          const uint32_t* disp, const uint32_t* exec, const uint8_t* ram, const char* reason,
                          uint64_t sequence) {
    const int pid = (int)::getpid();
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return 0;
    std::setvbuf(f, nullptr, _IOFBF, 1 << 20);
    std::fputs("[\n", f);
    const uint32_t page_count = std::min<uint32_t>(32 * bw, kPages);
    // The floor splits the overlay region from the resident code below it.
    const uint32_t floor_page = std::clamp<uint32_t>(g_overlay_region_floor >> 12, 16, page_count);
    bool any = false;
    // Three windows keep the first 64 KiB, the code below the floor and the overlay region in
    // separate objects, even when their pages adjoin.
    write_window(f, 0, std::min<uint32_t>(16, page_count), pages, disp, exec, ram, &any);
    write_window(f, 16, floor_page, pages, disp, exec, ram, &any);
    write_window(f, floor_page, page_count, pages, disp, exec, ram, &any);
    std::fputs("\n]\n", f);
    bool ok = !std::ferror(f);
    if (std::fflush(f) != 0) ok = false;
    if (ok && ::fsync(fileno(f)) != 0) ok = false;
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        ::unlink(tmp.c_str());
        return 0;
    }
    // The signature is taken from the finished file, so it covers exactly the bytes that were
    // stored. A hash of 0 is refused, because 0 is this function's failure value.
    uint64_t sig = PSX_FNV64_BASIS;
    {
        const int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<uint8_t> buf(kBlock);
        ssize_t n = fd < 0 ? -1 : 0;
        while (fd >= 0 && (n = ::read(fd, buf.data(), buf.size())) > 0) sig = psx_fnv1a64_update(sig, buf.data(), (size_t)n);
        if (fd >= 0) ::close(fd);
        if (n < 0 || sig == 0) {
            ::unlink(tmp.c_str());
            return 0;
        }
    }

    std::lock_guard<std::mutex> lock(s_commit_mu);
    const std::string dir = path + ".d";
    ::mkdir(dir.c_str(), 0755);
    bool additive_failed = false, added = false;
    std::string candidate;
    // A taken name with equal bytes means that the snapshot is already stored. With other bytes
    // the signature has collided, and "-1", "-2" and so on are tried until a name is free or holds
    // the same content.
    for (uint32_t collision = 0;; collision++) {
        char name[64];
        if (collision == 0)
            std::snprintf(name, sizeof name, "/%016llX.json", (unsigned long long)sig);
        else
            std::snprintf(name, sizeof name, "/%016llX-%u.json", (unsigned long long)sig, collision);
        candidate = dir + name;
        if (!exists(candidate)) {
            char ctmp[kPathCap + 160];
            std::snprintf(ctmp, sizeof ctmp, "%s.%lu.%llu.tmp", candidate.c_str(), (unsigned long)pid,
                          (unsigned long long)sequence);
            // The ".d" copy is made before tmp is renamed to the latest file, since that rename
            // uses tmp up.
            if (copy_synced(tmp, ctmp) && replace_durably(ctmp, candidate)) {
                added = true;
            } else {
                ::unlink(ctmp);
                std::fprintf(stderr, "brevian: ERROR: additive capture history write failed: %s\n",
                             candidate.c_str());
                additive_failed = true;
            }
            break;
        }
        const int same = same_bytes(candidate, tmp);
        if (same == 1) break;
        if (same < 0) {
            std::fprintf(stderr, "brevian: ERROR: additive capture history write failed: %s\n", candidate.c_str());
            additive_failed = true;
            break;
        }
    }
    bool latest_failed = false;
    // Writers can finish out of order. If sequence 7 has been committed and 6 arrives late, 6
    // keeps its ".d" copy but must not put older code back into the latest file.
    if (sequence < s_latest_sequence) {
        ::unlink(tmp.c_str());
    } else if (replace_durably(tmp, path)) {
        s_latest_sequence = sequence;
        if (!additive_failed) s_latest_copy = candidate;
    } else {
        ::unlink(tmp.c_str());
        std::fprintf(stderr, "brevian: ERROR: latest capture write failed: %s\n", path.c_str());
        latest_failed = true;
    }
    // Comes after s_latest_copy was updated, so that pruning spares the copy which matches the new
    // latest file.
    if (added) prune_store(dir);
    // A stale latest file would hand the compiler old code: the caller retries.
    if (additive_failed || latest_failed) return 0;
    if (s_hist.enabled) persist_history_snapshot(candidate, reason, sig);
    return sig;
}

}  // namespace

extern "C" uint64_t write_and_commit_snapshot(uint32_t bw, const uint32_t* pages, const uint32_t* disp,
                                              const uint32_t* exec, const uint8_t* ram, const char* reason,
                                              uint64_t sequence) {
    char path_c[kPathCap];
    {
        // The path is copied so that a change during the write cannot split one snapshot over two
        // places. The lock has to be released here, because write_and_commit() takes the same
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(s_commit_mu);
        std::snprintf(path_c, sizeof path_c, "%s", capture_path());
    }
    char tmp_c[kPathCap + 64];
    // Process id and sequence make the temporary name unique among writers, and it stays next to
    // the target so that the rename keeps to one file system.
    std::snprintf(tmp_c, sizeof tmp_c, "%s.%lu.%llu.tmp", path_c, (unsigned long)::getpid(),
                  (unsigned long long)sequence);
    try {
        return write_and_commit(path_c, tmp_c, bw, pages, disp, exec, ram, reason, sequence);
    } catch (const std::bad_alloc&) {
        // Out of memory: this snapshot is dropped, the machine goes on.
        ::unlink(tmp_c);
        std::fprintf(stderr, "brevian: ERROR: out of memory writing overlay snapshot %llu; dropping it\n",
                     (unsigned long long)sequence);
        return 0;
    }
}

extern "C" uint64_t overlay_capture_write_current(const char* reason, uint32_t lo, uint32_t hi, int halo) {
    if (!overlay_capture_is_active()) return 0;
    const uint32_t bw = dirty_ram_get_bitmap_word_count();
    // One word is allocated even when bw is 0, since calloc(0) may return null and would look like
    // a failure.
    uint32_t* pages = (uint32_t*)std::calloc(bw ? bw : 1, sizeof(uint32_t));
    if (!pages) return 0;
    overlay_capture_mark_scope(pages, bw, g_dirty_ram_exec_pc_bitmap, lo, hi, halo);
    const uint64_t sig = write_and_commit_snapshot(bw, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, memory_get_ram_ptr(), reason,
                                                   overlay_capture_next_sequence());
    std::free(pages);
    return sig;
}

extern "C" void overlay_capture_write_json(void) {
    // The whole of RAM is in scope, so a halo would add nothing.
    overlay_capture_write_current("shutdown-or-manual", 0, kRamBytes, 0);
}

// ---- tests ----

void overlay_capture_store_reset_for_tests() {
    // Call this only when no snapshot is on its way: a writer that took its sequence before the
    // reset could commit afterwards with a number above the restarted count.
    std::lock_guard<std::mutex> lock(s_commit_mu);
    s_capture_path[0] = 0;
    s_sequence = 0;
    s_latest_sequence = 0;
    s_latest_copy.clear();
    s_hist = History{};
    s_store_max_files = 1024;
    s_store_max_bytes = 1ull << 30;
}

extern "C" void overlay_capture_set_store_limits_for_tests(uint32_t max_files, uint64_t max_bytes) {
    std::lock_guard<std::mutex> lock(s_commit_mu);
    s_store_max_files = max_files;
    s_store_max_bytes = max_bytes;
}
