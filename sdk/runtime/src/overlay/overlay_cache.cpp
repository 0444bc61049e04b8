// The overlay library cache's files: names, manifests, tiers, the back end,
// paths, the trust check and the ELF export walk.
#include "brevian/overlay/overlay_cache.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>

#include "brevian/common/psx_hash.h"
#include "brevian/overlay/overlay_api.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian_build_identity.h"

namespace {

// The terminating zero is left out, so this can be subtracted from a string length.
constexpr size_t kSuffixLen = sizeof(OVERLAY_LIB_SUFFIX) - 1;
// Eight hex digits, an underscore, eight hex digits, then the suffix. The long form below adds
// nine characters: another underscore and eight more digits.
constexpr size_t kShortName = 8 + 1 + 8 + kSuffixLen;
constexpr size_t kLongName = kShortName + 9;

int hex_val(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// The length test comes first, so a string shorter than the suffix never makes memcmp read before
// its start.
bool ends_with(const char* s, size_t n, const char* suffix) {
    const size_t k = std::strlen(suffix);
    return n >= k && std::memcmp(s + n - k, suffix, k) == 0;
}

}  // namespace

// Reads exactly eight digits and ignores what follows, so "8001a000_x" gives 0x8001A000. A shorter
// string fails at its terminating zero, before anything past it is read. The output is written
// only on success and may be null.
int parse_hex8(const char* text, uint32_t* value) {
    if (!text) return 0;
    uint32_t v = 0;
    for (int i = 0; i < 8; i++) {
        const int d = hex_val(text[i]);
        if (d < 0) return 0;
        v = (v << 4) | (uint32_t)d;
    }
    if (value) *value = v;
    return 1;
}

// Accepts names with two or three hex fields. The total length is checked first, which makes the
// fixed offsets 8, 9, 17 and 18 valid to read. Both outputs stay untouched unless the whole name
// passes.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region_start, uint32_t* content_crc) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    if (n != kShortName && n != kLongName) return 0;
    if (name[8] != '_' || !ends_with(name, n, OVERLAY_LIB_SUFFIX)) return 0;
    uint32_t region = 0, crc = 0, third = 0;
    if (!parse_hex8(name, &region) || !parse_hex8(name + 9, &crc)) return 0;
    // The third field must be well formed, but its value is not handed back.
    if (n == kLongName && (name[17] != '_' || !parse_hex8(name + 18, &third))) return 0;
    if (region_start) *region_start = region;
    if (content_crc) *content_crc = crc;
    return 1;
}

// ---- manifests ----

int man_structurally_valid(const ManFn* m) {
    // The upper limit of 16 matches the number of ranges the parser will store for one function,
    // so the loops below stay within the arrays.
    if (!m || !m->has_crc || m->n < 1 || m->n > 16) return 0;
    // Main RAM is taken as 2 MiB at 0x80000000, and addresses must be word-aligned.
    auto in_ram = [](uint32_t a) { return a >= 0x80000000u && a <= 0x801FFFFFu && (a & 3u) == 0; };
    if (!in_ram(m->entry)) return 0;
    bool entry_inside = false;
    for (int i = 0; i < m->n; i++) {
        const uint32_t lo = m->lo[i], len = m->len[i];
        // The range may end exactly at the top of RAM but not beyond. With lo 0x801FFFFC a length
        // of 4 gives 0x200000 and passes, while 8 gives 0x200004 and fails. The sum is 64-bit so
        // that a huge length cannot wrap.
        if (!in_ram(lo) || len < 4 || (len & 3u) || (lo & 0x1FFFFFu) + (uint64_t)len > 0x200000u) return 0;
        for (int j = 0; j < i; j++) {
            const uint64_t a0 = m->lo[j], a1 = a0 + m->len[j];
            // Ranges are half-open, so two that merely touch are not an overlap.
            if ((uint64_t)lo < a1 && a0 < (uint64_t)lo + len) return 0;
        }
        // The whole entry word must fit in the range. For lo 0x80010000 and length 8, entry
        // 0x80010004 is inside and 0x80010008 is not. The length was already checked to be at
        // least 4, so len - 4 cannot wrap.
        if (lo <= m->entry && m->entry - lo <= len - 4) entry_inside = true;
    }
    return entry_inside ? 1 : 0;
}

namespace {

// Both prefixes end in a blank, which belongs to the match.
constexpr char kProvenance[] = "# brevian overlay provenance ";
constexpr char kDigest[] = "# brevian overlay digest ";

// Reads one hex field of at most max digits at *p (blanks first); the field
// must end in a blank or the end of the line.
bool read_field(const char*& p, const char* end, int max, uint64_t* v) {
    while (p < end && is_blank(*p)) p++;
    int digits = 0;
    uint64_t val = 0;
    while (p < end && !is_blank(*p)) {
        const int d = hex_val(*p);
        // Leading zeros count towards the limit, so nine digits fail an eight-digit field even
        // when the value would fit.
        if (d < 0 || ++digits > max) return false;
        val = (val << 4) | (uint64_t)d;
        p++;
    }
    // Reaching the end of the line without a digit is an error, not a zero. On success p rests
    // just after the field, so calls can be chained for the next one.
    if (digits == 0) return false;
    *v = val;
    return true;
}

bool only_blanks(const char* p, const char* end) {
    for (; p < end; p++)
        if (!is_blank(*p)) return false;
    return true;
}

}  // namespace

// Resetting the struct after the free drops the old pointer, so calling this twice on the same
// manifest does no harm.
void overlay_manifest_free(OverlayManifest* m) {
    if (!m) return;
    std::free(m->fns);
    *m = OverlayManifest{};
}

int overlay_manifest_parse_text(const char* text, size_t len, OverlayManifest* out) {
    return overlay_manifest_parse_text_why(text, len, out, nullptr);
}

// Works in two passes: the loop reads lines into a growing array, then every function is checked
// against RAM and for duplicates. The array passes to out only on success, to be released with
// overlay_manifest_free. On failure it is freed here and out stays in its empty default state.
int overlay_manifest_parse_text_why(const char* text, size_t len, OverlayManifest* out, std::string* why) {
    if (why) why->clear();
    if (!out) return 0;
    *out = OverlayManifest{};
    bool invalid = false;
    int line_no = 0;
    // The first reason found, with its line.
    const auto reason = [&](const char* what) {
        // Later calls do nothing once a reason is set, so the text names the line where trouble
        // began.
        if (why && why->empty()) *why = "line " + std::to_string(line_no) + ": " + what;
    };
    int provenance_lines = 0, digest_lines = 0;
    // This value stands when the text holds no provenance line at all.
    int provenance = MANIFEST_PROVENANCE_AUTHORITY;
    uint8_t digest[32] = {};
    bool digest_ok = false;
    bool has_pair = false;
    uint64_t pair = 0;
    ManFn* fns = nullptr;
    int n = 0, cap = 0;
    size_t pos = 0;
    while (pos < len && !invalid) {
        const char* line = text + pos;
        const char* nl = (const char*)std::memchr(line, '\n', len - pos);
        const size_t full = nl ? (size_t)(nl - line) : len - pos;
        // The last line may lack a newline, in which case pos lands exactly on len and the loop
        // ends.
        pos += full + (nl ? 1 : 0);
        line_no++;
        // Two limits apply to a line: 159 bytes in total without the newline, and 128 characters
        // up to the first carriage return, or to the end if there is none.
        if (full > 159) {
            reason("longer than 159 bytes");
            invalid = true;
            break;
        }
        const char* end = line + full;
        const char* cr = (const char*)std::memchr(line, '\r', full);
        if ((size_t)((cr ? cr : end) - line) > 128) {
            reason("more than 128 characters");
            invalid = true;
        }
        for (const char* p = line; p < end && !invalid; p++)
            if ((unsigned char)*p >= 0x80 || *p == 0) {
                reason("a byte that is not ASCII text");
                invalid = true;
            }
        if (invalid) break;
        // Drops the carriage return of a CRLF ending, which would otherwise become part of the
        // provenance value or the digest length. The F, P and R fields need no such step because a
        // carriage return counts as a blank there.
        const char* vend = (end > line && end[-1] == '\r') ? end - 1 : end;
        if (full >= sizeof kProvenance - 1 && std::memcmp(line, kProvenance, sizeof kProvenance - 1) == 0) {
            const char* v = line + sizeof kProvenance - 1;
            // The prefix ends in a blank, so a dropped carriage return lies after it and the
            // length cannot go below zero.
            const std::string value(v, (size_t)(vend - v));
            provenance = value == "hosted-v1"   ? MANIFEST_PROVENANCE_HOSTED
                         : value == "orphan-v1" ? MANIFEST_PROVENANCE_ORPHAN
                                                : MANIFEST_PROVENANCE_AMBIGUOUS;
            // A repeated line makes the provenance ambiguous, even when both lines say the same
            // thing.
            if (++provenance_lines > 1) provenance = MANIFEST_PROVENANCE_AMBIGUOUS;
            continue;
        }
        if (full >= sizeof kDigest - 1 && std::memcmp(line, kDigest, sizeof kDigest - 1) == 0) {
            const char* v = line + sizeof kDigest - 1;
            digest_lines++;
            // The digest must be exactly 64 hex digits with no trailing blanks. A malformed one
            // does not fail the parse; the manifest merely ends up without a digest.
            digest_ok = vend - v == 64;
            for (int i = 0; digest_ok && i < 32; i++) {
                const int h = hex_val(v[2 * i]), l = hex_val(v[2 * i + 1]);
                if (h < 0 || l < 0) digest_ok = false;
                else digest[i] = (uint8_t)(h << 4 | l);
            }
            continue;
        }
        const char* p = line;
        while (p < end && is_blank(*p)) p++;
        // A record is a lone letter followed by a blank or the end of the line. Everything else is
        // skipped, so other comments and words such as "Foo" are ignored, while a bare "F" counts
        // as a record and fails for its missing fields.
        if (p >= end || (*p != 'F' && *p != 'P' && *p != 'R') || (p + 1 < end && !is_blank(p[1]))) continue;
        const char kind = *p++;
        uint64_t a = 0, b = 0;
        if (kind == 'P') {
            if (!read_field(p, end, 16, &a) || !only_blanks(p, end) || has_pair) {
                reason(has_pair ? "a second P line" : "a P line that is not one hex field of up to 16 digits");
                invalid = true;
                break;
            }
            has_pair = true;
            pair = a;
        } else if (kind == 'F') {
            if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !only_blanks(p, end)) {
                reason("an F line that is not two hex fields of up to 8 digits");
                invalid = true;
                break;
            }
            // Capacity goes 0, 1024, 2048 and so on. When realloc fails the old block is still
            // held in fns, and the failure path below frees it.
            if (n == cap) {
                const int ncap = cap ? cap * 2 : 1024;
                ManFn* grown = ncap > cap ? (ManFn*)std::realloc(fns, (size_t)ncap * sizeof(ManFn)) : nullptr;
                if (!grown) {
                    reason("out of memory");
                    invalid = true;
                    break;
                }
                fns = grown;
                cap = ncap;
            }
            ManFn& f = fns[n++];
            // The new slots from realloc are uninitialised. Zeroing sets the range count to 0,
            // which the R lines that follow depend on.
            std::memset(&f, 0, sizeof f);
            // Folds the address mirrors into one form: 0x00010000 and 0xA0010000 both become
            // 0x80010000.
            f.entry = ((uint32_t)a & 0x1FFFFFFFu) | 0x80000000u;
            f.crc = (uint32_t)b;
            f.has_crc = 1;
        } else {
            if (!read_field(p, end, 8, &a) || !read_field(p, end, 8, &b) || !only_blanks(p, end)) {
                reason("an R line that is not two hex fields of up to 8 digits");
                invalid = true;
                break;
            }
            // An R line belongs to the latest F line. Before the first F line it is ignored,
            // though its fields must still be well formed.
            if (n == 0) continue;
            ManFn& f = fns[n - 1];
            if (b == 0 || f.n >= 16) {
                reason(b == 0 ? "an empty range" : "a function with more than 16 ranges");
                invalid = true;
                break;
            }
            // The start is kept as written, without the folding done for the entry.
            f.lo[f.n] = (uint32_t)a;
            f.len[f.n] = (uint32_t)b;
            f.n++;
        }
    }
    // The test for n == 0 must precede the structural check, which would otherwise index before
    // the array.
    if (invalid || n == 0 || !man_structurally_valid(&fns[n - 1])) {
        // An empty reason here means that the loop ended without an error of its own, so the text
        // is built from the state instead of a line number.
        if (why && why->empty()) {
            if (n == 0) {
                *why = "no function (F line)";
            } else {
                char text[160];
                std::snprintf(text, sizeof text,
                              "function 0x%08X: its entry and ranges must be word-aligned RAM, not overlap, and hold "
                              "the entry",
                              fns[n - 1].entry);
                *why = text;
            }
        }
        std::free(fns);
        return 0;
    }
    // Holds the entries seen so far as physical addresses, to find a function listed twice.
    std::unordered_set<uint32_t> entries;
    for (int i = 0; i < n; i++) {
        const ManFn& f = fns[i];
        const uint32_t e = f.entry & 0x1FFFFFFFu;
        bool inside = false;
        bool bad = f.n < 1;
        for (int r = 0; r < f.n && !bad; r++) {
            const uint32_t s = f.lo[r] & 0x1FFFFFFFu;
            // Compares by subtraction, so no sum can overflow: with s at 0x1FFF00 only 0x100 bytes
            // remain, and a length of 0x200 is bad. Once this passes, s plus the length is at most
            // 0x200000.
            if (s > 0x1FFFFFu || f.len[r] > 0x200000u - s) bad = true;
            else if (s <= e && e < s + f.len[r]) inside = true;
        }
        // The insert runs only for a function whose ranges passed. Its second member is false when
        // the entry was already in the set.
        if (bad || !inside || !entries.insert(e).second) {
            if (why) {
                char text[96];
                std::snprintf(text, sizeof text, "function 0x%08X: %s", f.entry,
                              bad ? "a range outside RAM" : !inside ? "its entry lies outside its ranges"
                                                                    : "listed twice");
                *why = text;
            }
            std::free(fns);
            return 0;
        }
    }
    out->fns = fns;
    out->n = n;
    out->pair_id = has_pair ? pair : 0;
    // Tells a P line that holds zero apart from no P line, since pair_id is 0 in both cases.
    out->has_pair_id = has_pair ? 1 : 0;
    out->provenance = provenance;
    // Two digest lines count as none, even if both are well formed or equal.
    out->has_digest = digest_lines == 1 && digest_ok ? 1 : 0;
    if (out->has_digest) std::memcpy(out->digest, digest, 32);
    return 1;
}

int overlay_manifest_parse_file(const char* path, OverlayManifest* out) {
    return overlay_manifest_parse_file_why(path, out, nullptr);
}

// Empties out before the path is looked at, so the caller finds a defined manifest after any
// failure. The reason is either the read error or the parser's own text.
int overlay_manifest_parse_file_why(const char* path, OverlayManifest* out, std::string* why) {
    if (why) why->clear();
    if (out) *out = OverlayManifest{};
    if (!path || !out) return 0;
    std::vector<uint8_t> bytes;
    std::string error;
    if (!psx::read_regular_file(path, OVERLAY_MANIFEST_MAX_BYTES, bytes, error)) {
        if (why) *why = error;
        return 0;
    }
    return overlay_manifest_parse_text_why((const char*)bytes.data(), bytes.size(), out, why);
}

// Swaps the library suffix for ".ranges", so the manifest sits beside its library under the same
// stem. A path without the suffix gives an empty string.
std::string overlay_manifest_path(const char* lib_path) {
    if (!lib_path) return {};
    const size_t n = std::strlen(lib_path);
    if (!ends_with(lib_path, n, OVERLAY_LIB_SUFFIX)) return {};
    return std::string(lib_path, n - kSuffixLen) + ".ranges";
}

// ---- paths ----

namespace {

// Compares whole path components without regard to case: for the word "gcc", "cache/GCC/x" matches
// and "cache/gcc-old/x" does not.
bool component_eq(const char* path, const char* word) {
    const size_t wn = std::strlen(word);
    const char* p = path;
    while (*p) {
        const char* slash = std::strchr(p, '/');
        const size_t cn = slash ? (size_t)(slash - p) : std::strlen(p);
        if (cn == wn && strncasecmp(p, word, wn) == 0) return true;
        if (!slash) break;
        p = slash + 1;
    }
    return false;
}

}  // namespace

int cache_tier_from_path(const char* path) {
    if (!path) return CACHE_TIER_UNKNOWN;
    // Tested first, so a path holding both components counts as gcc.
    if (component_eq(path, "gcc")) return CACHE_TIER_GCC;
    if (component_eq(path, "tcc")) return CACHE_TIER_TCC;
    return CACHE_TIER_UNKNOWN;
}

// A purely textual test that does not resolve ".." or links, which is why overlay_trust_open
// passes it canonical paths.
int cache_path_has_root(const char* path, const char* root) {
    if (!path || !root) return 0;
    size_t rn = std::strlen(root);
    while (rn > 0 && root[rn - 1] == '/') rn--;
    if (rn == 0) return path[0] == '/';
    // The slash after the root is required. For root "/a/cache", the path "/a/cache2/x" fails
    // because the next character is '2', and the root itself fails because the string ends there.
    return std::strncmp(path, root, rn) == 0 && path[rn] == '/' ? 1 : 0;
}

// The answer comes from a marker file beside the library, with the same stem and the ending
// ".resident". A missing, unreadable or empty marker means no.
int cache_path_is_bios_resident(const char* lib_path) {
    if (!lib_path) return 0;
    const size_t n = std::strlen(lib_path);
    if (!ends_with(lib_path, n, OVERLAY_LIB_SUFFIX)) return 0;
    const std::string marker = std::string(lib_path, n - kSuffixLen) + ".resident";
    std::string error;
    uint64_t size = 0;
    const int fd = psx::open_regular_file(marker, 1u << 20, &size, error);
    if (fd < 0) return 0;
    char buf[256];
    // One byte of the buffer is left for the terminator that strstr needs, so the text must appear
    // within what this single read returns.
    const ssize_t got = ::read(fd, buf, 255);
    ::close(fd);
    if (got <= 0) return 0;
    buf[got] = 0;
    return std::strstr(buf, OVERLAY_RESIDENT_TEXT) ? 1 : 0;
}

const char OVERLAY_RESIDENT_TEXT[] = "brevian bios resident shard v1";

// Zero-padding keeps each field at eight digits, as psx_overlay_cache_name_parse requires:
// 0x80010000 and 0x1234 give "80010000_00001234" plus the suffix.
std::string overlay_cache_library_name(uint32_t region_start, uint32_t content_crc) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x_%08x" OVERLAY_LIB_SUFFIX, region_start, content_crc);
    return name;
}

// The ABI, the codegen version and hash and the config hash are all part of the path, so a change
// in one of them leads to a different folder and libraries built under other settings are not
// picked up.
std::string overlay_cache_tag_dir(const char* root, const char* game_id, const char* tier, uint32_t config_hash) {
    char buf[1400];
    std::snprintf(buf, sizeof buf, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", root ? root : "", game_id ? game_id : "",
                  tier, OVERLAY_ARCH_ABI, OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH, config_hash, 0u);
    return buf;
}

// Asks the kernel for the path of the open descriptor, which gives an absolute name with links
// resolved and refers to the file actually opened, not to whatever a name points to later. The
// descriptor stays open and remains the caller's.
int overlay_path_canonicalize_fd(int fd, char* out, int cap) {
    if (fd < 0) return 0;
    char link[64], buf[1024];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    // readlink adds no terminator and cuts long results silently. A count of 1024 may therefore be
    // a truncated path, and it would leave no room for the zero.
    if (n < 1 || n > 1023) return 0;
    buf[n] = 0;
    if (buf[0] != '/' || cap <= 1 || !out || n + 1 > cap) return 0;
    std::memcpy(out, buf, (size_t)n + 1);
    return 1;
}

int overlay_path_canonicalize(const char* path, char* out, int cap) {
    if (!path || !path[0]) return 0;
    // O_PATH yields a descriptor that only locates the file, so no read permission on it is
    // needed, and it works for folders too.
    const int fd = ::open(path, O_PATH | O_CLOEXEC);
    if (fd < 0) return 0;
    const int ok = overlay_path_canonicalize_fd(fd, out, cap);
    ::close(fd);
    return ok;
}

// ---- compiler back end ----

namespace {
// Holds the last resolved choice. Until overlay_backend_resolve has run, readers see the automatic
// value.
std::atomic<int> s_backend{OVERLAY_BACKEND_AUTO};
}

// The environment variable outranks the configured value. The result is gcc or tcc, never one of
// the automatic values. An explicit "gcc" is kept even when no toolchain is available, as
// availability matters only for the automatic choice.
int overlay_backend_resolve(const char* cfg, int gcc_toolchain_available) {
    int want = OVERLAY_BACKEND_AUTO;
    if (cfg && std::strcmp(cfg, "gcc") == 0) want = OVERLAY_BACKEND_GCC;
    else if (cfg && std::strcmp(cfg, "tcc") == 0) want = OVERLAY_BACKEND_TCC;
    else if (cfg && std::strcmp(cfg, "auto-no-gcc") == 0) want = OVERLAY_BACKEND_AUTO_NO_GCC;
    const char* env = std::getenv("PSX_OVERLAY_BACKEND");
    // An empty or unknown value changes nothing, leaving the configured choice in force.
    if (env && env[0]) {
        if (std::strcmp(env, "gcc") == 0) want = OVERLAY_BACKEND_GCC;
        else if (std::strcmp(env, "tcc") == 0 || std::strcmp(env, "auto-no-gcc") == 0) want = OVERLAY_BACKEND_TCC;
        else if (std::strcmp(env, "auto") == 0)
            want = gcc_toolchain_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    }
    int eff = want;
    if (want == OVERLAY_BACKEND_AUTO_NO_GCC) eff = OVERLAY_BACKEND_TCC;
    else if (want == OVERLAY_BACKEND_AUTO) eff = gcc_toolchain_available ? OVERLAY_BACKEND_GCC : OVERLAY_BACKEND_TCC;
    s_backend.store(eff);
    return eff;
}

OverlayBackend overlay_backend_active(void) { return (OverlayBackend)s_backend.load(); }

const char* overlay_backend_name(int backend) {
    switch (backend) {
    case OVERLAY_BACKEND_GCC: return "gcc";
    case OVERLAY_BACKEND_TCC: return "tcc";
    case OVERLAY_BACKEND_AUTO_NO_GCC: return "auto-no-gcc";
    default: return "auto";
    }
}

// ---- trust ----

const uint8_t* overlay_build_identity(void) {
    static const uint8_t s_identity[32] = {BREVIAN_BUILD_IDENTITY_BYTES};
    return s_identity;
}

// Hashes the 32-byte build identity followed by the file's bytes, so the same library has a
// different digest under another build identity. The output is written only when the whole file
// was read.
int overlay_library_digest_fd(int fd, uint8_t out[32]) {
    psx_sha256_ctx ctx;
    psx_sha256_init(&ctx);
    psx_sha256_update(&ctx, overlay_build_identity(), 32);
    // Per-thread storage keeps 64 KiB off the stack without sharing the buffer between threads.
    static thread_local uint8_t buf[1 << 16];
    off_t off = 0;
    for (;;) {
        // Reading at an explicit offset leaves the descriptor's own position alone, so the caller
        // can go on using it.
        const ssize_t got = ::pread(fd, buf, sizeof buf, off);
        if (got < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        if (got == 0) break;
        psx_sha256_update(&ctx, buf, (size_t)got);
        off += got;
    }
    psx_sha256_final(&ctx, out);
    return 1;
}

namespace {

// Owned by the effective user and writable by nobody else.
const char* owner_mode_problem(const struct stat& st) {
    // The owner must match exactly: a file owned by root is refused too, unless the process runs
    // as root.
    if (st.st_uid != ::geteuid()) return "not owned by this user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return "writable by group or others";
    return nullptr;
}

}  // namespace

// Returns an open descriptor that the caller must close, or -1 with the reason in why. The file is
// opened once and each later check of it uses that descriptor, so replacing the path midway does
// not change which file is checked. Ownership and location come before the digest, which has to
// read the whole file.
int overlay_trust_open(const char* lib_path, const char* root, const OverlayManifest* manifest, std::string* why) {
    auto refuse = [&](const std::string& text, int fd) {
        if (why) *why = text;
        if (fd >= 0) ::close(fd);
        return -1;
    };
    if (!lib_path || !lib_path[0] || !root || !root[0]) return refuse("no path", -1);
    // O_NOFOLLOW makes a symbolic link as the last component fail with ELOOP, which the next line
    // reports by name. O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file
    // check then refuses.
    const int fd = ::open(lib_path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return refuse(errno == ELOOP ? "symbolic link" : std::strerror(errno), -1);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("not a regular file", fd);
    if (const char* p = owner_mode_problem(st)) return refuse(p, fd);
    char canon[1024], canon_root[1024];
    if (!overlay_path_canonicalize_fd(fd, canon, sizeof canon) ||
        !overlay_path_canonicalize(root, canon_root, sizeof canon_root))
        return refuse("path does not canonicalize", fd);
    if (!cache_path_has_root(canon, canon_root)) return refuse("outside the cache root", fd);
    // Every folder from the root down to the file's own.
    std::string dir = canon;
    dir.resize(dir.rfind('/'));
    size_t root_len = std::strlen(canon_root);
    while (root_len > 1 && canon_root[root_len - 1] == '/') root_len--;
    // Walks upwards and checks the root folder itself before stopping. For root "/c" and file
    // "/c/gcc/x" it looks at "/c/gcc", then "/c". A folder that others can write to would let them
    // swap the entries below it.
    for (;;) {
        struct stat ds;
        if (::lstat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) return refuse("folder " + dir + " unreadable", fd);
        if (const char* p = owner_mode_problem(ds)) return refuse("folder " + dir + " " + p, fd);
        if (dir.size() <= root_len) break;
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        dir.resize(slash);
    }
    if (!manifest || !manifest->has_digest) return refuse("no product digest in its manifest", fd);
    uint8_t digest[32];
    if (!overlay_library_digest_fd(fd, digest)) return refuse("cannot be read", fd);
    if (std::memcmp(digest, manifest->digest, 32) != 0) return refuse("digest does not match this build", fd);
    std::string shape;
    // Runs after the digest matched, and its own text becomes the reason for refusal.
    if (!overlay_elf_segments_fit(fd, &shape)) return refuse(shape, fd);
    if (why) why->clear();
    return fd;
}

// ---- ELF export walk ----

namespace {

#if defined(__aarch64__)
constexpr uint16_t kMachine = EM_AARCH64;
#else
constexpr uint16_t kMachine = EM_X86_64;
#endif

// Fills the whole request or fails. The bounds are tested by subtraction because offsets taken
// from a file could overflow a sum. pread may return less than asked, hence the loop, and an early
// end of file counts as failure.
bool read_at(int fd, uint64_t off, void* dst, size_t n, uint64_t file_size) {
    if (off > file_size || n > file_size - off) return false;
    size_t done = 0;
    while (done < n) {
        const ssize_t got = ::pread(fd, (char*)dst + done, n - done, (off_t)(off + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += (size_t)got;
    }
    return true;
}

}  // namespace

// Checks only the headers and the file extent of the loadable and dynamic segments. It accepts
// 64-bit little-endian shared objects for the machine this was built for.
int overlay_elf_segments_fit(int fd, std::string* why) {
    const auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return 0;
    };
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) return refuse("cannot be read");
    const uint64_t size = (uint64_t)st.st_size;
    Elf64_Ehdr eh;
    if (!read_at(fd, 0, &eh, sizeof eh, size)) return refuse("shorter than an ELF header");
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != kMachine || eh.e_type != ET_DYN)
        return refuse("not a shared library of this machine");
    // The entry size must equal the struct's, because the table is read straight into an array of
    // that struct.
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum == 0) return refuse("no program headers");
    const uint64_t ph_bytes = (uint64_t)eh.e_phnum * sizeof(Elf64_Phdr);
    // The size is checked before the array is allocated. The count is a 16-bit field, so ph_bytes
    // cannot overflow.
    if (eh.e_phoff > size || ph_bytes > size - eh.e_phoff) return refuse("program headers past the end of the file");
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    if (!read_at(fd, eh.e_phoff, ph.data(), ph_bytes, size)) return refuse("program headers cannot be read");
    for (size_t i = 0; i < ph.size(); i++) {
        const Elf64_Phdr& p = ph[i];
        if (p.p_type != PT_LOAD && p.p_type != PT_DYNAMIC) continue;
        // The loader maps these bytes from the file: past its end they
        // would fault at the first touch instead of failing to load.
        if (p.p_offset > size || p.p_filesz > size - p.p_offset)
            return refuse("truncated: segment " + std::to_string(i) + " ends at byte " +
                          std::to_string(p.p_offset + p.p_filesz) + " of a " + std::to_string(size) + "-byte file");
    }
    if (why) why->clear();
    return 1;
}

// Collects the defined global and weak functions from the dynamic symbol table through the section
// headers. Names are handed over only if the whole walk succeeds; after a failure the list is
// empty. A file without such a table succeeds with no names.
int overlay_elf_export_names(int fd, std::vector<std::string>* names) {
    if (names) names->clear();
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size <= 0) return 0;
    const uint64_t size = (uint64_t)st.st_size;
    Elf64_Ehdr eh;
    if (!read_at(fd, 0, &eh, sizeof eh, size)) return 0;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != kMachine)
        return 0;
    if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0) return 0;
    const uint64_t sh_bytes = (uint64_t)eh.e_shnum * sizeof(Elf64_Shdr);
    if (eh.e_shoff > size || sh_bytes > size - eh.e_shoff) return 0;
    std::vector<Elf64_Shdr> sh(eh.e_shnum);
    if (!read_at(fd, eh.e_shoff, sh.data(), sh_bytes, size)) return 0;
    std::vector<std::string> out;
    for (const Elf64_Shdr& s : sh) {
        if (s.sh_type != SHT_DYNSYM) continue;
        // sh_link gives the index of the string table that holds the symbol names, so it must be
        // in range before it is used.
        if (s.sh_entsize != sizeof(Elf64_Sym) || s.sh_size % sizeof(Elf64_Sym) || s.sh_link >= sh.size()) return 0;
        const Elf64_Shdr& strs = sh[s.sh_link];
        if (strs.sh_type != SHT_STRTAB || strs.sh_offset > size || strs.sh_size > size - strs.sh_offset) return 0;
        if (s.sh_offset > size || s.sh_size > size - s.sh_offset) return 0;
        // The extra zero byte ends the last name even when the table in the file lacks its final
        // terminator.
        std::vector<char> table(strs.sh_size + 1, 0);
        if (strs.sh_size && !read_at(fd, strs.sh_offset, table.data(), strs.sh_size, size)) return 0;
        const uint64_t count = s.sh_size / sizeof(Elf64_Sym);
        std::vector<Elf64_Sym> syms(count);
        if (count && !read_at(fd, s.sh_offset, syms.data(), count * sizeof(Elf64_Sym), size)) return 0;
        for (const Elf64_Sym& y : syms) {
            const int bind = ELF64_ST_BIND(y.st_info), type = ELF64_ST_TYPE(y.st_info);
            // Undefined symbols are imports, and data or local symbols are not callable exports,
            // so all of these are passed over.
            if (y.st_shndx == SHN_UNDEF || type != STT_FUNC || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            // The offset must lie inside the string table, or the name would be read from beyond
            // the buffer. One bad offset fails the whole file.
            if (y.st_name >= strs.sh_size) return 0;
            out.emplace_back(table.data() + y.st_name);
        }
    }
    if (names) *names = std::move(out);
    return 1;
}
