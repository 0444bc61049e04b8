// The overlay loader's tables and the functions its source files share.
// Private to brevian_overlay.
#ifndef BREVIAN_OVERLAY_STATE_H
#define BREVIAN_OVERLAY_STATE_H

#include <stdint.h>

#include <string>

#include "brevian/core/cpu_state.h"
#include "brevian/overlay/overlay_api.h"
#include "brevian/overlay/overlay_cache.h"

// Declares the fixed-size tables of the overlay loader, the single state object that goes with
// them and the functions its sources share. Rows refer to one another by int32_t index through
// fields such as next, head and cand, so a row must keep its place while others still name it. The
// capacities are compile-time constants, so filling a table has to be handled where rows are
// added. The counts and overflow flags for this live in g_ovl.
constexpr int kCandCap = 32768;
constexpr int kCacheIdxCap = 4096;
constexpr int kLoadedCap = 4096;
constexpr int kLazyCap = 65536;
constexpr int kIdxSlots = 65536;
constexpr int kRangeLinkCap = 262144;
constexpr int kLazyLinkCap = 524288;
constexpr int kRangeCacheSlots = 16384;
constexpr int kMissSlots = 16384;
constexpr uint32_t kPages = 512;
constexpr uint32_t kRamBytes = 0x200000u;
// 0x200000 / 4 gives 524288 words.
constexpr uint32_t kRamWords = kRamBytes / 4;
constexpr int kBlockCap = 64;
constexpr int kActiveCap = 64;
constexpr int kCheckedCap = 256;

enum { ENTRY_VALID = 0, ENTRY_INVALID = 1, ENTRY_BLACKLIST = 2 };

struct Candidate {
    uint32_t addr;
    OverlayFn fn;
    // Parallel arrays: element i of both describes one range, and nranges tells how many are in
    // use, so it must stay within 0 to 16.
    uint32_t range_lo[16], range_len[16];
    int32_t nranges;
    uint32_t crc_code, val_gen;
    int32_t state, dll;
    uint8_t tier;
    int32_t next;
    uint32_t diff_passes;
    int32_t device_touch;
    uint32_t native_rank;
};

struct IdxSlot {
    uint32_t addr;
    int32_t head;
};

// A link node kept apart from the candidate lets one candidate sit in several chains, where its
// own next field allows just one. The capacities leave 262144 / 32768 = 8 nodes per candidate on
// average.
struct RangeLink {
    int32_t cand, next;
};

struct RangePcCache {
    uint32_t phys, generation;
    int32_t cand;
};

struct LazyMissEntry {
    uint32_t phys, code_gen, watched_code_gen, loader_gen;
};

struct CacheEntry {
    uint32_t region_start, logical_crc;
    uint64_t mtime;  // ns
    int32_t func_count, indexed_func_count;
    uint8_t tier, manifest_ok, load_failed;
    int32_t resident, capacity_suppressed;
    char path[OVERLAY_PATH_CAP];
};

// Has two independent links, so one row can be in two chains at the same time.
struct LazyMan {
    int32_t cache_idx;
    ManFn fn;
    uint32_t val_gen;
    // s_lazy has static storage and begins zero-filled, and 0 reads as a match here, so a new row
    // needs 255 stored explicitly.
    uint8_t state;  // 255 unchecked, 0 matches, 1 does not
    int32_t next_entry, next_bundle;
};

struct LazyLink {
    int32_t li, next;
};

struct LoadedPair {
    uint64_t pair_id;
    ManFn* man;
    int32_t man_n, tier, provenance;
};

// A mapped library and the descriptor it was mapped through; the descriptor
// stays open while the library is mapped, so that its /proc/self/fd name
// stays unique to it.
struct LibHandle {
    void* dl;
    int fd;
};

// Pairs an open handle with its path, the two arguments that ovl_load_one_dll takes.
struct OverlayPreparedImage {
    LibHandle* handle;
    char path[OVERLAY_PATH_CAP];
};

struct ImageWarm {
    // The type is a plain integer, so nothing but the callers' use of atomic operations keeps
    // access from several threads well defined.
    int32_t state;  // 0 idle, 1 queued, 2 loaded, 3 cancelled, -1 failed (atomic)
    LibHandle* handle;
};

// g_ovl has static storage, so members without an initializer begin at zero. An initializer marks
// a member whose starting value must differ from that.
struct OverlayState {
    char msg[256];
    char cache_dir[512];
    char game_id[64];
    uint32_t config_hash;
    int active;
    int native_exec = 1;
    int cache_count;
    int cand_count;
    int valid_count;
    int loaded_count;
    int owner_count;
    uint32_t lazy_count, lazy_link_count;
    int lazy_overflow;
    uint32_t range_link_count;
    int range_overflow;
    // Starts at 1, so a zero-filled cache row, whose generation is 0, does not equal the starting
    // generation.
    uint32_t range_gen = 1;
    uint32_t lazy_watched_code_gen = 1, lazy_loader_gen = 1;
    uint32_t last_crc;
    int last_file_found;
    int load_freeze;
    uint32_t checked[kCheckedCap];
    int checked_count;
    // native execution
    uint32_t block[kBlockCap];
    int block_count;
    uint64_t block_hits;
    // The limit starts at the largest uint32_t, so no rank can exceed it until it is lowered.
    uint32_t rank_limit = 0xFFFFFFFFu, next_rank = 1;
    uint64_t rank_refusals;
    uint32_t inprogress;
    int32_t active_stack[kActiveCap];
    int active_depth;
    int native_bad_entry;
    uint32_t bad_owner, bad_pc;
    uint64_t bad_count;
    // interrupt checks
    int irq_suppress;
    uint32_t irq_ratelimit, irq_calls;
    uint64_t irq_suppressed;
    uint32_t irq_budget;
    // Starts at the largest 64-bit value because 0 would be a plausible cycle count.
    uint64_t irq_last_cycle = ~0ull;
    int irq_no_cdrom, irq_defer_cdrom, irq_post_pump;
    uint64_t ci_unit, ci_supp, ci_none, ci_sr, ci_deliv, ci_enter;
    // counters
    uint32_t loads, no_manifest_exports, invalidations, revalidations, self_mod_writes;
    uint64_t load_total_us, load_max_us, load_last_us;
    uint64_t disp_native, disp_interp, would_run, gen_fastpath, rehashes, rehash_misses, stale_blocked;
    uint64_t candidate_overflow, pair_aliases, calls_total;
    uint32_t last_write_pc, last_write_addr, last_write_size;
    uint32_t blacklisted;
    // warm preload
    int warm_enabled;
    int warm_dropped;
    uint64_t warm_not_before_ms;
    // root canonicalisation
    int root_canon_ok;
    char root_canon[OVERLAY_PATH_CAP];
    // diagnostics
    int hot_enabled;
    int diff_mode;
    uint32_t diff_addr;
    int in_shadow;
    // -1 stands for none, since 0 is a valid index into s_cand.
    int32_t shadow_cand = -1;  // candidate whose native leg runs
    uint64_t interior_gated;
};

extern OverlayState g_ovl;
// The native entry running now, for the phase sampler (one 32-bit word).
extern volatile uint32_t g_overlay_native_addr;
extern Candidate s_cand[kCandCap];
extern CacheEntry s_cache_idx[kCacheIdxCap];
extern LazyMan s_lazy[kLazyCap];

// The attribute makes the compiler check the arguments against fmt, as it does for printf.
void ovl_msg(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int ovl_cache_find_path(const char* path);
int ovl_loaded_find(const char* path);
void ovl_scan_cache_dir();
void ovl_load_bios_resident_shards();
// lo and len are parallel arrays of n elements, the same layout as range_lo and range_len in
// Candidate.
uint32_t ovl_ranges_gen(const uint32_t* lo, const uint32_t* len, int n);
uint32_t ovl_ranges_crc(const uint32_t* lo, const uint32_t* len, int n);
int ranges_delay_slots_hashed(const uint32_t* lo, const uint32_t* len, int n);

LibHandle* ovl_library_open(const char* path, const OverlayManifest* man, std::string* why);
void ovl_library_close(LibHandle* h);
int ovl_load_one_dll(const char* path, LibHandle* prepared);
int ovl_try_load_region(uint32_t phys);
void ovl_warm_queue_boot_text();
uint32_t ovl_recover_region(uint32_t phys);
int ovl_lazy_head(uint32_t slot);
int ovl_lazy_contains(int li, uint32_t phys);
int ovl_lazy_matches(int li);
int ovl_path_loaded(const char* path);
void ovl_bump_loader_gen();
int ovl_validate(int c, bool count);
int ovl_find_by_range(uint32_t phys);
const char* ovl_owner_path(int dll);
int ovl_native_run(int ci, CPUState* cpu, uint32_t addr, bool range_form);
int ovl_cand_register(uint32_t phys, OverlayFn fn, const ManFn* m, int dll, uint8_t tier);
void ovl_init_callbacks();
void ovl_set_owner_flush(int dll, OverlayFlushFn f);
OverlayFlushFn ovl_owner_flush(int dll);

// diagnostics (overlay_diag.cpp)
void ovl_ring_record(uint32_t addr, uint32_t crc, uint32_t* slot_out);
void ovl_ring_returned(uint32_t slot);
void ovl_hot_note(uint32_t pc);
int ovl_diff_selected(int c);
int ovl_shadow_run(int c, CPUState* cpu, uint32_t addr);
void ovl_probe_hit(uint32_t phys, int c);
void ovl_probe_matched(int matched);
void ovl_probe_outcome(int outcome);
uint32_t ovl_probe_pc();
void ovl_diag_reset();

#endif
