// Learning from play: the addresses of the title's text the interpreter was
// entered at (the core's CoreInterpObservers), held in a bitmap over the text
// and written as the learned-seeds file of the title's build folder, merged
// with what the file already holds, through the atomic writer: every 300
// frames while the record grows, and at exit.
//
// The file, text:
//   # brevian learned seeds 1
//   count N
//   N lines of 8 hexadecimal digits (guest addresses, ascending, distinct)
//   crc32 XXXXXXXX
// the CRC-32 covering every byte before the crc32 line, so a file cut short
// or changed is told from a whole one.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_game_codegen.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"
#include "codegen_internal.h"

namespace {

// Stored with its newline, so sizeof kHeader - 1 is both the number of bytes compared and the
// offset at which the count line starts.
constexpr char kHeader[] = "# brevian learned seeds 1\n";
// Room for the largest record: 2 MiB of text is 524288 words at 9 bytes a line, about 4.5 MiB.
constexpr uint64_t kMaxFileBytes = 8u << 20;
constexpr uint32_t kMaxTextBytes = 0x200000u;  // the text lies in the 2 MiB of RAM

struct Record {
    // lo keeps the segment bits it was armed with. They are masked off only for comparing, so the
    // addresses written out lie in the same segment as lo.
    uint32_t lo = 0, size = 0;      // the text recorded: [lo, lo + size), guest addresses
    std::vector<uint32_t> bits;     // one bit per word of the text
    uint32_t count = 0;             // addresses recorded since arming
    bool dirty = false;             // recorded since the last write
    uint32_t frames = 0;
    char path[1400] = "";
} s_rec;

// Runs on interpreter entries, so it only sets a bit. The mask drops the top three address bits,
// which makes 0x80010000 and 0x00010000 the same word. An address below lo wraps to a huge
// unsigned offset, so the one range check covers both ends.
void on_entered(uint32_t addr) {
    const uint32_t off = (addr & 0x1FFFFFFFu) - (s_rec.lo & 0x1FFFFFFFu);
    if (off >= s_rec.size || (off & 3)) return;
    // An element covers 32 words, or 128 bytes. Offset 0x104 (260) gives element 2 and bit 1.
    uint32_t& w = s_rec.bits[off >> 7];
    const uint32_t b = 1u << ((off >> 2) & 31);
    // A word already seen leaves dirty alone, so replaying known code causes no further writes,
    // and count stays a count of distinct words.
    if (w & b) return;
    w |= b;
    s_rec.count++;
    s_rec.dirty = true;
}

// Reverses the arithmetic of on_entered. w &= w - 1 clears the lowest set bit on each turn, and
// element 2 with bit 1 gives lo + 256 + 4. The addresses are added to whatever out already holds.
void in_memory(std::set<uint32_t>& out) {
    for (size_t i = 0; i < s_rec.bits.size(); i++)
        for (uint32_t w = s_rec.bits[i]; w; w &= w - 1)
            out.insert(s_rec.lo + (uint32_t)(i * 128 + 4 * __builtin_ctz(w)));
}

void at_exit() { codegen_host_learn_flush(); }

// The checksum is verified before the count and the addresses are looked at, so a damaged file is
// reported as damaged and not as a bad line. out is complete only when the result is true; a later
// failure can leave it partly filled.
bool parse(const std::string& text, std::vector<uint32_t>& out, std::string& why) {
    if (text.compare(0, sizeof kHeader - 1, kHeader) != 0) {
        why = "not a learned-seeds file (no \"# brevian learned seeds 1\" header)";
        return false;
    }
    // The last match is taken, and at is the newline that ends the line before it. The checksum
    // therefore covers at + 1 bytes, that newline included.
    const size_t at = text.rfind("\ncrc32 ");
    if (at == std::string::npos) {
        why = "truncated (no checksum line)";
        return false;
    }
    const std::string tail = text.substr(at + 7);
    char* end = nullptr;
    const unsigned long want = std::strtoul(tail.c_str(), &end, 16);
    // The number must end after exactly eight characters, with a single newline as the rest of the
    // file. A missing final newline counts as a cut file.
    if (end != tail.c_str() + 8 || std::string(end) != "\n") {
        why = "truncated (the checksum line is cut short)";
        return false;
    }
    if (crc32_compute((const uint8_t*)text.data(), at + 1) != (uint32_t)want) {
        why = "corrupted (checksum mismatch)";
        return false;
    }
    size_t pos = sizeof kHeader - 1;
    unsigned long count = 0;
    if (std::sscanf(text.c_str() + pos, "count %lu\n", &count) != 1) {
        why = "corrupted (no count line)";
        return false;
    }
    // With "count 0" this newline is the one at at, so the loop does not run and an empty list is
    // accepted.
    pos = text.find('\n', pos) + 1;
    out.clear();
    while (pos < at + 1) {
        const size_t nl = text.find('\n', pos);
        const std::string line = text.substr(pos, nl - pos);
        char* e = nullptr;
        const unsigned long v = std::strtoul(line.c_str(), &e, 16);
        if (line.size() != 8 || *e || (v & 3)) {
            why = "corrupted (line '" + line.substr(0, 20) + "' is not a word address)";
            return false;
        }
        out.push_back((uint32_t)v);
        pos = nl + 1;
    }
    if (out.size() != count) {
        why = "corrupted (count " + std::to_string(count) + " but " + std::to_string(out.size()) + " addresses)";
        return false;
    }
    return true;
}

}  // namespace

// Gives 1 for a file read, 0 for no file and -1 for one that cannot be used. The array comes from
// malloc and belongs to the caller. A valid file without addresses gives 1 with *out still null,
// so callers must go by the count.
extern "C" int codegen_learned_seeds_read(const char* path, uint32_t** out, size_t* count, char* err, size_t err_cap) {
    if (out) *out = nullptr;
    if (count) *count = 0;
    if (!path || !path[0] || !file_exists(path)) return 0;
    std::string text, why;
    std::vector<uint32_t> seeds;
    if (!psx::read_regular_text(path, kMaxFileBytes, text, why) || !parse(text, seeds, why)) {
        // The reader's messages begin with the path already.
        if (why.compare(0, std::strlen(path), path) != 0) why = std::string(path) + ": " + why;
        if (err && err_cap) std::snprintf(err, err_cap, "%s", why.c_str());
        return -1;
    }
    if (out && !seeds.empty()) {
        *out = (uint32_t*)std::malloc(seeds.size() * sizeof(uint32_t));
        if (!*out) return -1;
        std::memcpy(*out, seeds.data(), seeds.size() * sizeof(uint32_t));
    }
    if (count) *count = seeds.size();
    return 1;
}

// The set sorts the addresses and drops duplicates, which gives the ascending, distinct order of
// the format whatever order the caller passes.
extern "C" int codegen_learned_seeds_write(const char* path, const uint32_t* addrs, size_t n) {
    std::set<uint32_t> s(addrs, addrs + n);
    std::string text = kHeader;
    text += "count " + std::to_string(s.size()) + "\n";
    char line[16];
    for (uint32_t a : s) {
        std::snprintf(line, sizeof line, "%08X\n", a);
        text += line;
    }
    // Computed before the crc32 line is appended, so it covers the same bytes that parse checks.
    std::snprintf(line, sizeof line, "%08X\n", crc32_compute((const uint8_t*)text.data(), text.size()));
    text += std::string("crc32 ") + line;
    if (psx_atomic_write_file(path, text.data(), text.size())) return 1;
    std::fprintf(stderr, "brevian: cannot write %s: %s\n", path, std::strerror(errno));
    return 0;
}

// Works before the host has been set up: the project root and the build folder are resolved here
// when they are still empty. The configuration is recorded before the root is searched for.
extern "C" int codegen_host_learned_seeds_path(char* out, size_t cap) {
    CodegenHostState* g = codegen_host_state();
    if (!g->project_root[0]) {
        if (!g->cfg) record_config(psx_game_codegen_config());
        if (!discover_project_root(g->project_root, sizeof g->project_root)) return 0;
    }
    if (!g->build_dir[0] && !resolve_build_paths()) return 0;
    return join_path(out, cap, g->build_dir, CODEGEN_LEARNED_SEEDS_NAME);
}

extern "C" int codegen_host_learn_arm(uint32_t text_lo, uint32_t text_size) {
    // A session before this one keeps what it recorded.
    codegen_host_learn_flush();
    // Must follow the flush, since it clears the bitmap and the path that the flush needs.
    codegen_host_learn_disarm();
    if (text_size == 0 || (text_lo & 3)) return 0;
    if (text_size > kMaxTextBytes) text_size = kMaxTextBytes;
    if (!codegen_host_learned_seeds_path(s_rec.path, sizeof s_rec.path)) return 0;
    s_rec.lo = text_lo;
    // Rounded up to whole words, then to whole elements: 0x102 bytes become 0x104, which take 3
    // elements.
    s_rec.size = (text_size + 3) & ~3u;
    s_rec.bits.assign((s_rec.size + 127) / 128, 0);
    // Installed after the bitmap has its size, because on_entered indexes it with no check beyond
    // the range test.
    g_core_interp.entered = on_entered;
    static bool s_at_exit;
    if (!s_at_exit) {
        s_at_exit = true;
        std::atexit(at_exit);
    }
    return 1;
}

// The observer goes first, so no entry reaches the emptied bitmap. Addresses not yet flushed are
// dropped here.
extern "C" void codegen_host_learn_disarm(void) {
    g_core_interp.entered = nullptr;
    s_rec.bits.clear();
    s_rec.lo = s_rec.size = s_rec.count = s_rec.frames = 0;
    s_rec.dirty = false;
    s_rec.path[0] = 0;
}

extern "C" uint32_t codegen_host_learn_count(void) { return s_rec.count; }

// Having nothing to write counts as success. When the write fails dirty stays set, so a later poll
// or the exit handler tries again.
extern "C" int codegen_host_learn_flush(void) {
    if (!s_rec.dirty || !s_rec.path[0]) return 1;
    std::set<uint32_t> all;
    in_memory(all);
    uint32_t* old = nullptr;
    size_t n = 0;
    char err[512] = "";
    const int r = codegen_learned_seeds_read(s_rec.path, &old, &n, err, sizeof err);
    if (r < 0) std::fprintf(stderr, "brevian: %s; it is replaced by this run's record\n", err);
    if (r > 0) all.insert(old, old + n);
    std::free(old);
    char dir[1400];
    parent_dir(dir, sizeof dir, s_rec.path);
    mkdir_p(dir);
    const std::vector<uint32_t> v(all.begin(), all.end());
    if (!codegen_learned_seeds_write(s_rec.path, v.data(), v.size())) return 0;
    s_rec.dirty = false;
    return 1;
}

// Called once a frame. The counter restarts at 300 even when nothing is new, so an address
// recorded just after that waits for the next round.
extern "C" void codegen_host_learn_poll(void) {
    if (!s_rec.path[0] || ++s_rec.frames < 300) return;
    s_rec.frames = 0;
    if (s_rec.dirty) codegen_host_learn_flush();
}

extern "C" int codegen_host_learned_growth(void) {
    char path[1400], used[1400];
    if (!codegen_host_learned_seeds_path(path, sizeof path)) return 0;
    if (!join_path(used, sizeof used, codegen_host_state()->build_dir, CODEGEN_LEARNED_SEEDS_USED)) return 0;
    uint32_t *a = nullptr, *b = nullptr;
    size_t na = 0, nb = 0;
    char err[512];
    if (codegen_learned_seeds_read(path, &a, &na, err, sizeof err) <= 0) {
        std::free(a);
        return 0;
    }
    // The result is not needed: a missing or unreadable file leaves b null and nb 0, and then
    // every learned address counts as growth.
    codegen_learned_seeds_read(used, &b, &nb, err, sizeof err);
    const std::set<uint32_t> had(b, b + nb);
    int grown = 0;
    for (size_t i = 0; i < na; i++) grown += !had.count(a[i]);
    std::free(a);
    std::free(b);
    return grown;
}
