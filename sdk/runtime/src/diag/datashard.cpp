// Data shards: recording a memoised guest call through the bus reports,
// building its shard at the return, replaying it at a later equal call, and
// the shard files.
#include "brevian/diag/psx_datashard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/core/psx_store_watch.h"


namespace {

// RAM and scratchpad are treated as one run of byte indexes, with the scratchpad directly after
// RAM. Range indexes, flag arrays and page numbers all count in this space.
constexpr uint32_t kSpace = PSX_DS_SPACE;
// Rounded up because the scratchpad fills just part of the last page. Code that walks a page
// therefore has to clip its end to kSpace.
constexpr uint32_t kPages = (kSpace + 0xFFFu) >> 12;  // 513
// Must stay equal to the number of values chain_of can return, which masks with 0x3F.
constexpr uint32_t kChains = 64;
constexpr uint32_t kLoadedKeysMax = 256;
// Counts flagged bytes, not accesses. A byte counts at most twice, once when first read and once
// when first written, so only a call that touches nearly the whole space can spend it.
constexpr uint64_t kTouchBudget = 0x400000u;
// Upper bound on the guest cycles credited between two interrupt checks during a replay.
constexpr uint32_t kCycleStep = 2048;
// Largest range count a valid file can hold: ranges are disjoint and
// non-empty, so at most one per two bytes of the space plus one.
constexpr uint32_t kMaxRanges = kSpace / 2 + 1;
// Largest valid file: both range lists at their largest.
constexpr uint64_t kMaxFileBytes = PSX_DS_HEADER_BYTES + 2ull * (8ull * kMaxRanges + kSpace);

// A node of one hash chain, owned by the chain from add_shard on.
struct DsShard {
    DsShard* next = nullptr;
    psx::DsShardFile f;
    uint32_t hits = 0;
};

// Reasons a recording cannot become a shard. Each has its own counter in the statistics.
enum PoisonCause { kMmio, kDma, kThread, kBudget, kStale };

DsShard* s_chains[kChains];
int s_enabled;
// Set while a recording is spoilt. Recording stays formally on until the matching return, but
// notes are ignored and no shard is built.
int s_poisoned;
CPUState* s_arm_cpu;
// State of the recorded call at its entry. The stack pointer and return address identify its
// return, and the arguments become part of the shard's match condition.
uint32_t s_arm_key, s_arm_sp, s_arm_ra, s_arm_args[4];
uint64_t s_arm_cyc0;
// One flag per byte of the space. A read flag means the byte was read before the call wrote it, so
// it is an input; a write flag means it is an output. A byte that is read and then written carries
// both.
uint8_t* s_rd_flag;
uint8_t* s_wr_flag;
// Value each input byte had when first read; meaningful only where the read flag is set.
uint8_t* s_rd_orig;
// Pages with at least one flag set, in order of first touch until build_ranges sorts them.
// s_page_touched keeps a page from entering twice, so the list cannot outgrow kPages.
uint32_t s_pages[kPages];
uint8_t s_page_touched[kPages];
uint32_t s_npages;
uint64_t s_bytes_touched;
// Keys whose files have already been looked for, including keys that had none, so that the folder
// is not scanned at every call.
uint32_t s_loaded_keys[kLoadedKeysMax];
uint32_t s_loaded_n;
std::string s_cache_dir;
bool s_write_warned;
psx::DsStats s_st;

// The low two bits are dropped because they are zero for word-aligned function addresses. Key
// 0x80010104 shifted right by two ends in 0x41, and the mask leaves chain 1.
inline uint32_t chain_of(uint32_t key) { return (key >> 2) & 0x3Fu; }

// The result is good only up to the end of its own memory, as RAM and scratchpad are separate host
// buffers. Longer accesses have to be split at PSX_RAM_SIZE.
uint8_t* space_ptr(uint32_t idx) {
    return idx < PSX_RAM_SIZE ? memory_get_ram_ptr() + idx : memory_get_scratchpad_ptr() + (idx - PSX_RAM_SIZE);
}

// Compares / copies a range of the unified space (a range may run from the
// end of RAM into the scratchpad).
bool space_equal(uint32_t idx, uint32_t len, const uint8_t* bytes) {
    while (len) {
        // Stops the first piece at the end of RAM. A range of 4 bytes that starts 2 bytes before
        // that end is handled as 2 bytes of RAM and then 2 of scratchpad.
        uint32_t n = idx < PSX_RAM_SIZE ? std::min(len, PSX_RAM_SIZE - idx) : len;
        if (std::memcmp(space_ptr(idx), bytes, n) != 0) return false;
        idx += n;
        bytes += n;
        len -= n;
    }
    return true;
}

// Reads live memory, so at the return it yields the last value written to each byte and no
// intermediate ones.
void space_copy_out(uint32_t idx, uint32_t len, uint8_t* out) {
    while (len) {
        uint32_t n = idx < PSX_RAM_SIZE ? std::min(len, PSX_RAM_SIZE - idx) : len;
        std::memcpy(out, space_ptr(idx), n);
        idx += n;
        out += n;
        len -= n;
    }
}

void poison(PoisonCause cause) {
    // Only the first cause of a recording is counted, so the per-cause counters add up to
    // captures_poisoned.
    if (!g_ds_recording || s_poisoned) return;
    s_poisoned = 1;
    s_st.captures_poisoned++;
    s_st.last_poison_key = s_arm_key;
    switch (cause) {
    case kMmio: s_st.poison_mmio++; break;
    case kDma: s_st.poison_dma++; break;
    case kThread: s_st.poison_thread++; break;
    case kBudget: s_st.poison_budget++; break;
    case kStale: s_st.poison_stale++; break;
    }
}

// Maps a guest address into the unified space: 1 with *idx set, 0 for an
// address that is not recorded (BIOS ROM and above), -1 for I/O.
int map_addr(uint32_t addr, uint32_t* idx) {
    // Dropping the top three bits makes the cached and uncached views of an address equal. The RAM
    // mirrors fold as well: 0x80200010 becomes index 0x10.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu) {
        *idx = phys & 0x1FFFFFu;
        return 1;
    }
    // Matches the 1 KB scratchpad. Address 0x1F800010 minus 0x1F600000 gives index 0x200010, just
    // behind RAM.
    if ((phys & 0x1FFFFC00u) == 0x1F800000u) {
        *idx = phys - 0x1F600000u;
        return 1;
    }
    return phys < 0x1FC00000u ? -1 : 0;
}

// Keeps the page list that lets clearing and range building skip the untouched rest of the space.
inline void touch(uint32_t idx) {
    const uint32_t p = idx >> 12;
    if (!s_page_touched[p]) {
        s_page_touched[p] = 1;
        s_pages[s_npages++] = p;
    }
}

// Marks one newly flagged byte; false once the budget is spent.
inline bool count_touch(uint32_t idx) {
    // The page is listed before the budget test, so that even the byte that overspends it is
    // cleared later.
    touch(idx);
    if (++s_bytes_touched > kTouchBudget) {
        poison(kBudget);
        return false;
    }
    return true;
}

// Turns one bus access into flags. A read must be reported for a byte before the call changes it
// without a write note, because the saved input is taken from live memory here.
void note(uint32_t addr, int size, bool is_write) {
    if (!g_ds_recording || s_poisoned || size <= 0) return;
    uint32_t idx;
    const int m = map_addr(addr, &idx);
    // A shard can only give back memory, registers and time, so a call that reaches I/O cannot be
    // replayed.
    if (m < 0) {
        poison(kMmio);
        return;
    }
    if (m == 0) return;
    // The bound on kSpace drops the part of an access that would run past the scratchpad.
    for (int i = 0; i < size && idx + (uint32_t)i < kSpace; i++) {
        const uint32_t b = idx + (uint32_t)i;
        if (is_write) {
            // Repeated writes need no work: the final value is fetched from memory at the return.
            if (s_wr_flag[b]) continue;
            s_wr_flag[b] = 1;
        } else {
            // A byte the call has already written is its own result, not an input. Recording it
            // would make the shard demand a value that need not be there at entry.
            if (s_wr_flag[b] || s_rd_flag[b]) continue;
            s_rd_flag[b] = 1;
            // No noted write has hit this byte yet, so memory still holds the value from the
            // call's entry.
            s_rd_orig[b] = *space_ptr(b);
        }
        if (!count_touch(b)) return;
    }
}

// Returns the recorder to its blank state at the cost of the touched pages only. It also lifts the
// poison mark, so it belongs before a recording starts or after one ends, not within one.
void clear_touched() {
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t p = s_pages[i];
        const uint32_t lo = p << 12, hi = std::min(lo + 0x1000u, kSpace);
        std::memset(s_rd_flag + lo, 0, hi - lo);
        std::memset(s_wr_flag + lo, 0, hi - lo);
        s_page_touched[p] = 0;
    }
    s_npages = 0;
    s_bytes_touched = 0;
    s_poisoned = 0;
}

// Runs of set flags over the touched pages, in ascending order; a run open
// at a page's end continues into the directly following page.
std::vector<DsRange> build_ranges(const uint8_t* flags) {
    // Pages were listed in order of first touch. The test for a directly following page and the
    // ascending order of the result both need them sorted.
    std::sort(s_pages, s_pages + s_npages);
    std::vector<DsRange> out;
    out.reserve(64);
    bool open = false;
    uint32_t start = 0;
    for (uint32_t i = 0; i < s_npages; i++) {
        const uint32_t p = s_pages[i];
        const uint32_t lo = p << 12, hi = std::min(lo + 0x1000u, kSpace);
        for (uint32_t b = lo; b < hi; b++) {
            if (flags[b]) {
                if (!open) {
                    open = true;
                    start = b;
                }
            } else if (open) {
                out.push_back({start, b - start});
                open = false;
            }
        }
        // If the next listed page is adjacent, the run stays open: flags on 0xFFE to 0x1001 give
        // one range of 4 bytes at 0xFFE. If it is not, the run must end here, or it would swallow
        // the untouched pages between.
        const bool next_follows = i + 1 < s_npages && s_pages[i + 1] == p + 1;
        if (open && !next_follows) {
            out.push_back({start, hi - start});
            open = false;
        }
    }
    return out;
}

// Tells whether an equal shard is already chained, so that reading a key's files again adds no
// duplicates. The comparison covers arguments, cost and inputs but not the outputs. Range counts
// are compared before the range arrays, which keeps memcmp within both.
bool shard_present(const psx::DsShardFile& f) {
    for (DsShard* s = s_chains[chain_of(f.key)]; s; s = s->next)
        if (s->f.key == f.key && s->f.rd_crc == f.rd_crc && s->f.cyc_cost == f.cyc_cost &&
            std::memcmp(s->f.args, f.args, sizeof f.args) == 0 && s->f.rd.size() == f.rd.size() &&
            std::memcmp(s->f.rd.data(), f.rd.data(), f.rd.size() * sizeof(DsRange)) == 0 &&
            s->f.rd_bytes == f.rd_bytes)
            return true;
    return false;
}

// Puts the shard at the head of its chain, so the newest is tried first. The chain owns it from
// here; nodes are freed in ds_reset_for_tests.
void add_shard(psx::DsShardFile&& f) {
    DsShard* s = new DsShard;
    s->f = std::move(f);
    const uint32_t c = chain_of(s->f.key);
    s->next = s_chains[c];
    s_chains[c] = s;
    s_st.shards++;
}

std::string shard_name(uint32_t key, uint32_t crc) {
    char name[32];
    std::snprintf(name, sizeof name, "%08X_%08X.dss", key, crc);
    return name;
}

// Stops at the first character that does not fit, so a terminator ends the scan. Lower-case digits
// are refused, which leaves one spelling per name.
bool is_hex8(const char* s) {
    for (int i = 0; i < 8; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
    return true;
}

// Base names of the form KEY_CRC.dss, or KEY_CRC_ARGS.dss for a shard of
// the same key and inputs called with other arguments (upper-case
// hexadecimal).
bool shard_name_parts(const std::string& name, uint32_t* key, uint32_t* crc) {
    // 8 digits, an underscore, 8 digits and the 4-character ending make 21. The argument form adds
    // an underscore and 8 digits, making 30. Fixing the length first keeps the indexing below in
    // bounds.
    if (name.size() != 21 && name.size() != 30) return false;
    if (name[8] != '_' || name.compare(name.size() - 4, 4, ".dss") != 0) return false;
    if (!is_hex8(name.c_str()) || !is_hex8(name.c_str() + 9)) return false;
    if (name.size() == 30 && (name[17] != '_' || !is_hex8(name.c_str() + 18))) return false;
    *key = (uint32_t)std::strtoul(name.substr(0, 8).c_str(), nullptr, 16);
    *crc = (uint32_t)std::strtoul(name.substr(9, 8).c_str(), nullptr, 16);
    return true;
}

// Chains every valid shard file of one key. Without a cache folder it does nothing, and a file
// that fails to parse is reported and skipped without stopping the others.
void load_key_files(uint32_t key) {
    if (s_cache_dir.empty()) return;
    DIR* d = opendir(s_cache_dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        uint32_t k, crc;
        if (shard_name_parts(e->d_name, &k, &crc) && k == key) names.push_back(e->d_name);
    }
    closedir(d);
    // readdir gives no fixed order; sorting makes the chain order, and so the choice among
    // matching shards, repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        psx::DsShardFile f;
        std::string error;
        if (!psx::ds_read_shard_file(s_cache_dir + "/" + n, f, error)) {
            std::fprintf(stderr, "brevian: data shard %s; not used\n", error.c_str());
            continue;
        }
        if (!shard_present(f)) add_shard(std::move(f));
    }
}

bool key_loaded(uint32_t key) {
    for (uint32_t i = 0; i < s_loaded_n; i++)
        if (s_loaded_keys[i] == key) return true;
    return false;
}

// A shard may be replayed only if every input byte has the value it had at recording. A shard with
// no read ranges passes at once, as its result depends on the arguments alone.
bool verify(const DsShard* s) {
    const uint8_t* p = s->f.rd_bytes.data();
    for (const DsRange& r : s->f.rd) {
        if (!space_equal(r.idx, r.len, p)) return false;
        p += r.len;
    }
    return true;
}

// One write range's RAM part [idx, idx + len): single bytes up to the first
// aligned word and after the last, the words between as word stores. The
// words take the lean store path when nothing watches single stores, and go
// through the bus one by one otherwise; either way the same bytes land with
// the same effects.
void store_ram_range(uint32_t idx, uint32_t len, const uint8_t* p) {
    const uint32_t end = idx + len;
    uint32_t a = idx;
    // For idx 0x1001 and len 10 this loop stores 3 bytes up to 0x1004, one word follows, and the
    // last loop stores the 3 bytes from 0x1008. A range that ends before the first aligned word is
    // finished here, with zero words left.
    for (; a < end && (a & 3u); a++) psx_write_byte(0x80000000u + a, p[a - idx]);
    const uint32_t words = (end - a) / 4;
    if (words && !psx_ram_store_words(a, p + (a - idx), words)) {
        for (uint32_t i = 0; i < words; i++) {
            uint32_t w;
            // The recorded bytes have no alignment of their own, so the word is copied out rather
            // than read through a cast pointer.
            std::memcpy(&w, p + (a - idx) + 4 * i, 4);
            psx_write_word(0x80000000u + a + 4 * i, w);
        }
    }
    for (a += 4 * words; a < end; a++) psx_write_byte(0x80000000u + a, p[a - idx]);
}

// Puts the recorded outcome in place: memory, then registers, then time. Recording is off whenever
// this runs, so the stores made here do not end up in another shard.
void apply(CPUState* cpu, DsShard* s) {
    const uint8_t* p = s->f.wr_bytes.data();
    // Aligned RAM words are stored as words (a quarter of the stores, the
    // same bytes land). The bus's word-store filter keys on the store pc,
    // so the replay stores under the function's own address and then puts
    // back the pc of the last real store.
    const uint32_t saved_pc = g_debug_last_store_pc;
    g_debug_last_store_pc = s->f.key;
    for (const DsRange& r : s->f.wr) {
        // Length of the part in RAM; the rest, if any, lies in the scratchpad, which takes byte
        // stores only. It is zero for a range that starts in the scratchpad.
        const uint32_t ram_len = r.idx < PSX_RAM_SIZE ? std::min(r.len, PSX_RAM_SIZE - r.idx) : 0;
        if (ram_len) store_ram_range(r.idx, ram_len, p);
        // Adding 0x1F600000 undoes the mapping of map_addr, so index 0x200010 is stored at
        // 0x1F800010.
        for (uint32_t i = ram_len; i < r.len; i++) psx_write_byte(r.idx + i + 0x1F600000u, p[i]);
        // Code-coherence tracking takes the physical offset (a KSEG0 address
        // would lie past RAM and mark nothing).
        if (ram_len) dirty_ram_mark_executable_range(r.idx, ram_len);
        p += r.len;
    }
    g_debug_last_store_pc = saved_pc;
    // Restores registers 1 to 15, 24, 25, HI and LO, the ones a MIPS function may change. The
    // saved registers, stack pointer and return address are left alone, since by the calling
    // convention they come back unchanged.
    for (int i = 0; i < 15; i++) cpu->gpr[i + 1] = s->f.regs[i];
    cpu->gpr[24] = s->f.regs[15];
    cpu->gpr[25] = s->f.regs[16];
    cpu->hi = s->f.regs[17];
    cpu->lo = s->f.regs[18];
    s_st.bytes_replayed += s->f.wr_bytes.size();
    const uint32_t ra = cpu->gpr[31];
    // Memory and registers are already final, so an interrupt taken in this loop sees the state of
    // a finished call. The cost is paid in steps so that events fall due near their time: 5000
    // cycles pass as 2048, 2048 and 904.
    for (uint64_t left = s->f.cyc_cost; left;) {
        const uint32_t step = (uint32_t)std::min<uint64_t>(left, kCycleStep);
        psx_cyc_local_publish();
        psx_advance_cycles(step);
        psx_check_interrupts_at(cpu, ra);
        left -= step;
    }
    s_st.cyc_credited += s->f.cyc_cost;
}

// The file a shard is written to: KEY_CRC.dss, unless that file holds a
// shard called with other arguments (the name does not tell them apart);
// then the arguments' CRC is added to the name so that neither is lost.
std::string shard_path(const psx::DsShardFile& f) {
    const std::string path = s_cache_dir + "/" + shard_name(f.key, f.rd_crc);
    psx::DsShardFile old;
    std::string error;
    struct stat st;
    // With no file there, an invalid one or one with the same arguments, the plain name is used
    // and the file is created or replaced.
    if (stat(path.c_str(), &st) != 0 || !psx::ds_read_shard_file(path, old, error) ||
        std::memcmp(old.args, f.args, sizeof f.args) == 0)
        return path;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "_%08X.dss", crc32_compute(f.args, sizeof f.args));
    return path.substr(0, path.size() - 4) + suffix;
}

// Saving is optional: a failure costs only reuse in a later run. The warning is printed once, not
// for every shard.
void write_shard_file(const psx::DsShardFile& f) {
    if (s_cache_dir.empty()) return;
    const std::string path = shard_path(f);
    const std::vector<uint8_t> bytes = psx::ds_encode_shard(f);
    if (psx_atomic_write_file(path.c_str(), bytes.data(), bytes.size())) return;
    if (!s_write_warned) {
        s_write_warned = true;
        std::fprintf(stderr, "brevian: data shard %s: cannot write (%s); shards stay in memory\n", path.c_str(),
                     std::strerror(errno));
    }
}

// Goes through memcpy because fields in a file buffer need not be aligned.
inline uint32_t rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// Lowest byte first: 0x12345678 is written as 78 56 34 12.
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; i++) out.push_back((uint8_t)(v >> (8 * i)));
}

// Range list check: non-empty, inside the space, ascending and disjoint,
// lengths summing to the total.
bool check_ranges(const std::vector<DsRange>& rs, uint32_t total, const char* what, std::string& why) {
    uint64_t sum = 0, end = 0;
    for (size_t i = 0; i < rs.size(); i++) {
        const DsRange& r = rs[i];
        char buf[160];
        // The sum is formed in 64 bits. In 32 bits an index of 0xFFFFFFFF with length 2 would wrap
        // to 1 and pass.
        if (r.len == 0 || (uint64_t)r.idx + r.len > kSpace) {
            std::snprintf(buf, sizeof buf, "%s range %zu (0x%X, %u bytes) is empty or leaves the RAM and scratchpad",
                          what, i, r.idx, r.len);
            why = buf;
            return false;
        }
        // A range that starts exactly where the previous one ended is accepted.
        if (i && r.idx < end) {
            std::snprintf(buf, sizeof buf, "%s range %zu (0x%X) is not ascending and disjoint", what, i, r.idx);
            why = buf;
            return false;
        }
        end = (uint64_t)r.idx + r.len;
        sum += r.len;
    }
    // verify and apply advance through the byte arrays by range length alone, so this equality is
    // what keeps them inside those arrays.
    if (sum != total) {
        why = std::string(what) + " range lengths sum to " + std::to_string(sum) + ", not the stated " +
              std::to_string(total);
        return false;
    }
    return true;
}

}  // namespace

namespace psx {

// Makes a single folder name from the id: a path separator becomes an underscore, so "a b/c" gives
// "a_b_c". Null, empty, "." and ".." all give "_", which keeps the folder below the cache root.
std::string ds_safe_game_id(const char* game_id) {
    std::string s;
    for (const char* p = game_id ? game_id : ""; *p; p++) {
        const char c = *p;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        s += ok ? c : '_';
    }
    if (s.empty() || s == "." || s == "..") s = "_";
    return s;
}

// Decodes and checks one file image. On failure it returns false with the reason in why, and out
// may be partly filled, so callers must not use it then.
bool ds_parse_shard(const uint8_t* data, size_t len, const std::string& name, DsShardFile& out, std::string& why) {
    out = DsShardFile{};
    if (len < PSX_DS_HEADER_BYTES) {
        why = "shorter than its " + std::to_string(PSX_DS_HEADER_BYTES) + "-byte header (" + std::to_string(len) +
              " bytes)";
        return false;
    }
    if (rd32(data) != PSX_DS_MAGIC) {
        why = "not a data shard (no PDS1 magic)";
        return false;
    }
    out.key = rd32(data + 4);
    std::memcpy(&out.cyc_cost, data + 8, 8);
    const uint32_t nrd = rd32(data + 16), nwr = rd32(data + 20), rd_total = rd32(data + 24),
                   wr_total = rd32(data + 28);
    for (int i = 0; i < 4; i++) out.args[i] = rd32(data + 32 + 4 * i);
    for (int i = 0; i < 19; i++) out.regs[i] = rd32(data + 48 + 4 * i);
    // Sizes are summed in 64 bits and must match exactly. This precedes any use of the counts, so
    // neither the resizing nor the pointer steps below can go beyond the data present.
    const uint64_t want = PSX_DS_HEADER_BYTES + 8ull * nrd + rd_total + 8ull * nwr + wr_total;
    if (want != len) {
        why = "size " + std::to_string(len) + " bytes does not match its header (" + std::to_string(want) + " bytes)";
        return false;
    }
    const uint8_t* p = data + PSX_DS_HEADER_BYTES;
    // Advances the shared pointer p, so the calls have to follow the file order: read ranges, read
    // bytes, write ranges, write bytes.
    auto ranges = [&p](uint32_t n, std::vector<DsRange>& rs) {
        rs.resize(n);
        for (uint32_t i = 0; i < n; i++, p += 8) rs[i] = {rd32(p), rd32(p + 4)};
    };
    ranges(nrd, out.rd);
    if (!check_ranges(out.rd, rd_total, "read", why)) return false;
    out.rd_bytes.assign(p, p + rd_total);
    p += rd_total;
    ranges(nwr, out.wr);
    if (!check_ranges(out.wr, wr_total, "write", why)) return false;
    out.wr_bytes.assign(p, p + wr_total);
    // The CRC is not stored in the file. It is computed from the input bytes and compared with the
    // name below, which also catches damaged input bytes.
    out.rd_crc = crc32_compute(out.rd_bytes.data(), out.rd_bytes.size());
    uint32_t nkey, ncrc;
    if (!shard_name_parts(name, &nkey, &ncrc)) {
        why = "name is not KEY_CRC.dss";
        return false;
    }
    char buf[128];
    if (nkey != out.key) {
        std::snprintf(buf, sizeof buf, "key 0x%08X differs from its name", out.key);
        why = buf;
        return false;
    }
    if (ncrc != out.rd_crc) {
        std::snprintf(buf, sizeof buf, "read CRC 0x%08X differs from its name", out.rd_crc);
        why = buf;
        return false;
    }
    return true;
}

// Exact counterpart of ds_parse_shard; a change to the layout has to be made in both. The read CRC
// goes only into the file name.
std::vector<uint8_t> ds_encode_shard(const DsShardFile& s) {
    std::vector<uint8_t> out;
    out.reserve(PSX_DS_HEADER_BYTES + 8 * (s.rd.size() + s.wr.size()) + s.rd_bytes.size() + s.wr_bytes.size());
    put32(out, PSX_DS_MAGIC);
    put32(out, s.key);
    put32(out, (uint32_t)s.cyc_cost);
    put32(out, (uint32_t)(s.cyc_cost >> 32));
    put32(out, (uint32_t)s.rd.size());
    put32(out, (uint32_t)s.wr.size());
    put32(out, (uint32_t)s.rd_bytes.size());
    put32(out, (uint32_t)s.wr_bytes.size());
    for (uint32_t a : s.args) put32(out, a);
    for (uint32_t r : s.regs) put32(out, r);
    for (const DsRange& r : s.rd) {
        put32(out, r.idx);
        put32(out, r.len);
    }
    out.insert(out.end(), s.rd_bytes.begin(), s.rd_bytes.end());
    for (const DsRange& r : s.wr) {
        put32(out, r.idx);
        put32(out, r.len);
    }
    out.insert(out.end(), s.wr_bytes.begin(), s.wr_bytes.end());
    return out;
}

// The parser needs the base name as well as the content, because key and read CRC are checked
// against it. The size limit keeps an oversized file from being loaded.
bool ds_read_shard_file(const std::string& path, DsShardFile& out, std::string& error) {
    std::vector<uint8_t> bytes;
    if (!read_regular_file(path, kMaxFileBytes, bytes, error)) return false;
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string why;
    if (!ds_parse_shard(bytes.data(), bytes.size(), name, out, why)) {
        error = path + ": " + why;
        return false;
    }
    return true;
}

DsStats ds_stats() { return s_st; }

// Drops shards, recording state, cache folder and counters. The three per-byte buffers are kept
// for the next recording.
void ds_reset_for_tests() {
    for (DsShard*& head : s_chains) {
        while (head) {
            DsShard* n = head->next;
            delete head;
            head = n;
        }
    }
    // The buffers exist only once a recording has been prepared; before that there is nothing to
    // clear.
    if (s_rd_flag) clear_touched();
    g_ds_recording = 0;
    psx_store_path_sync();
    s_enabled = 0;
    s_arm_cpu = nullptr;
    s_loaded_n = 0;
    s_cache_dir.clear();
    s_write_warned = false;
    s_st = DsStats{};
}

}  // namespace psx

extern "C" void ds_init(const char* cache_dir, const char* game_id) {
    if (!cache_dir || !game_id) return;
    // Only folders below the cache root are created.
    std::string dir = std::string(cache_dir) + "/" + psx::ds_safe_game_id(game_id);
    // The result is ignored because the folder usually exists already. A real failure shows when
    // the first shard is written.
    mkdir(dir.c_str(), 0777);
    dir += "/datashards";
    mkdir(dir.c_str(), 0777);
    s_cache_dir = dir;
    // Forgets which keys were looked up, so their files are read from the new folder. Shards
    // already in memory stay.
    s_loaded_n = 0;
}

// Affects only later entries: a recording under way still ends at its return and yields a shard.
extern "C" void ds_set_enabled(int on) { s_enabled = on != 0; }

// Empty until ds_init has run. The pointer belongs to the string and must not be kept across
// another ds_init or a reset.
extern "C" const char* ds_cache_dir(void) { return s_cache_dir.c_str(); }

// Called at the entry of a memoised function. Returns 1 if a shard was replayed, so the body must
// be skipped, or 0 if it has to run. On 0 a recording may have been armed, which psx_datashard_ret
// completes at the matching return.
extern "C" int psx_datashard_enter(CPUState* cpu, uint32_t key) {
    if (!s_enabled) return 0;
    s_st.enters++;
    s_st.last_key = key;
    if (g_ds_recording) {
        // An inner memoised call is neither replayed nor recorded by itself. It runs normally, and
        // its accesses become part of the outer shard. The same key again, or another CPU state,
        // spoils the recording instead.
        if (cpu == s_arm_cpu && key != s_arm_key) return 0;  // nested inside the recorded call
        poison(kStale);
        return 0;
    }
    if (!key_loaded(key)) {
        // The key is noted even if it has no files. Once the table is full, further keys are
        // looked up on disk at each entry, and shard_present keeps out the repeats.
        if (s_loaded_n < kLoadedKeysMax) s_loaded_keys[s_loaded_n++] = key;
        load_key_files(key);
    }
    for (DsShard* s = s_chains[chain_of(key)]; s; s = s->next) {
        if (s->f.key != key) continue;
        // The cheap argument test comes before the memory comparison.
        if (s->f.args[0] != cpu->gpr[4] || s->f.args[1] != cpu->gpr[5] || s->f.args[2] != cpu->gpr[6] ||
            s->f.args[3] != cpu->gpr[7])
            continue;
        if (!verify(s)) {
            // Counts candidates, not calls: one entry can add several if a number of shards share
            // its arguments.
            s_st.verify_fail++;
            continue;
        }
        s->hits++;
        s_st.replays++;
        apply(cpu, s);
        // Continues at the caller, as the function's own return would have done.
        cpu->pc = cpu->gpr[31];
        return 1;
    }
    // The buffers are allocated on first need, all three or none. If that fails, the call runs
    // unrecorded and the next one tries again.
    if (!s_rd_flag) {
        s_rd_flag = (uint8_t*)std::calloc(kSpace, 1);
        s_wr_flag = (uint8_t*)std::calloc(kSpace, 1);
        s_rd_orig = (uint8_t*)std::calloc(kSpace, 1);
        if (!s_rd_flag || !s_wr_flag || !s_rd_orig) {
            std::free(s_rd_flag);
            std::free(s_wr_flag);
            std::free(s_rd_orig);
            s_rd_flag = s_wr_flag = s_rd_orig = nullptr;
            return 0;
        }
    }
    clear_touched();
    s_arm_cpu = cpu;
    s_arm_key = key;
    s_arm_sp = cpu->gpr[29];
    s_arm_ra = cpu->gpr[31];
    for (int i = 0; i < 4; i++) s_arm_args[i] = cpu->gpr[4 + i];
    s_arm_cyc0 = psx_get_cycle_count();
    // Set only after the entry state is complete, since notes are accepted from here on. The store
    // path is synced after each change of this flag.
    g_ds_recording = 1;
    psx_store_path_sync();
    s_st.captures_armed++;
    return 0;
}

// Ends the recording and, unless it was poisoned, turns the flags into a shard that is saved and
// chained. The flags are cleared in either case.
extern "C" void psx_datashard_ret(CPUState* cpu) {
    // Returns of inner functions come through here too; only the one with the CPU, stack pointer
    // and return address of the recorded entry ends it.
    if (!g_ds_recording || cpu != s_arm_cpu || cpu->gpr[29] != s_arm_sp || cpu->gpr[31] != s_arm_ra) return;
    g_ds_recording = 0;
    psx_store_path_sync();
    if (!s_poisoned) {
        psx::DsShardFile f;
        f.key = s_arm_key;
        std::memcpy(f.args, s_arm_args, sizeof f.args);
        f.rd = build_ranges(s_rd_flag);
        f.wr = build_ranges(s_wr_flag);
        // Inputs come from the values saved at first read, because the call may have overwritten
        // them in memory since.
        for (const DsRange& r : f.rd) f.rd_bytes.insert(f.rd_bytes.end(), s_rd_orig + r.idx, s_rd_orig + r.idx + r.len);
        for (const DsRange& r : f.wr) {
            const size_t at = f.wr_bytes.size();
            f.wr_bytes.resize(at + r.len);
            // Outputs are taken from memory as it stands now, at the return.
            space_copy_out(r.idx, r.len, f.wr_bytes.data() + at);
        }
        f.rd_crc = crc32_compute(f.rd_bytes.data(), f.rd_bytes.size());
        for (int i = 0; i < 15; i++) f.regs[i] = cpu->gpr[i + 1];
        f.regs[15] = cpu->gpr[24];
        f.regs[16] = cpu->gpr[25];
        f.regs[17] = cpu->hi;
        f.regs[18] = cpu->lo;
        // All guest time since the entry, including that of inner calls.
        f.cyc_cost = psx_get_cycle_count() - s_arm_cyc0;
        s_st.captures_ok++;
        // Must precede add_shard, which moves the contents out of f.
        write_shard_file(f);
        add_shard(std::move(f));
    }
    clear_touched();
}

extern "C" void ds_note_read(uint32_t addr, int size) { note(addr, size, false); }
extern "C" void ds_note_write(uint32_t addr, int size) { note(addr, size, true); }
extern "C" void ds_note_mmio(uint32_t, int) { poison(kMmio); }
// Memory changed by a device during the call is not an effect of its inputs, so the recording is
// given up.
extern "C" void ds_note_dma_write(uint32_t, int) { poison(kDma); }
// After a switch, the reported accesses may belong to another thread.
extern "C" void ds_note_thread_switch(void) { poison(kThread); }

// Writes the members of a JSON object without the enclosing braces, which the caller has to
// supply. Output that does not fit is cut off but still terminated.
extern "C" void ds_stats_json(char* buf, int cap) {
    if (!buf || cap <= 0) return;
    std::snprintf(buf, (size_t)cap,
                  "\"enabled\":%d,\"enters\":%" PRIu64 ",\"replays\":%" PRIu64 ",\"captures_armed\":%" PRIu64
                  ",\"captures_ok\":%" PRIu64 ",\"captures_poisoned\":%" PRIu64 ",\"verify_fail\":%" PRIu64
                  ",\"shards\":%u,\"bytes_replayed\":%" PRIu64 ",\"cyc_credited\":%" PRIu64
                  ",\"recording\":%d,\"last_key\":\"0x%08X\",\"last_poison_key\":\"0x%08X\",\"poison_mmio\":%u,"
                  "\"poison_dma\":%u,\"poison_thread\":%u,\"poison_budget\":%u,\"poison_stale\":%u",
                  s_enabled, s_st.enters, s_st.replays, s_st.captures_armed, s_st.captures_ok, s_st.captures_poisoned,
                  s_st.verify_fail, s_st.shards, s_st.bytes_replayed, s_st.cyc_credited, g_ds_recording ? 1 : 0,
                  s_st.last_key, s_st.last_poison_key, s_st.poison_mmio, s_st.poison_dma, s_st.poison_thread,
                  s_st.poison_budget, s_st.poison_stale);
}
