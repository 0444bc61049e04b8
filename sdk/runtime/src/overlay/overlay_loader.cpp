// The native overlay loader: the cache index and the lazy manifest index,
// library loading and publication, the candidate registry that proves guest
// RAM still holds the code a function was compiled from, the dispatcher and
// the native-run protocol. Main thread, except where a function says so.
#include "overlay_state.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>

#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dispatch.h"
#include "brevian/core/psx_xprobe_note.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/psx_traps.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/gte/psx_pgxp.h"
#include "brevian/machine/psx_generated.h"
#include "brevian/overlay/overlay_cache.h"
#include "brevian/overlay/overlay_loader.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_ws_hooks.h"

// The loader's globals the diagnostics read.
volatile uint32_t g_overlay_native_addr;
// The warm thread raises the loaded count and both threads change the pending count, so they are
// updated with atomic operations rather than plain ++ and --.
long g_overlay_image_warm_loaded, g_overlay_image_warm_pending;

// Shared state of the whole loader. overlay_loader_reset_for_tests destroys it and rebuilds it in
// place, so its address stays the same for the life of the process.
OverlayState g_ovl;
// Filled from the front and not compacted, so an index here is a candidate's identity. The hash
// lists, page links, active stack and range cache store that index, not a pointer.
Candidate s_cand[kCandCap];
// An index into this table holds only until abi_preflight_sweep drops an entry, because the last
// entry then moves into the hole. The lazy records store such indices and are rebuilt after the
// sweeps.
CacheEntry s_cache_idx[kCacheIdxCap];
LazyMan s_lazy[kLazyCap];

namespace {

// Open-addressed hash from physical entry address to the head of that address's candidate list. An
// addr of 0 marks a free slot, which is why a function with entry 0 is not registered.
IdxSlot s_idx[kIdxSlots];
// One link says that a candidate has code in a page. Links form a singly linked list for each page
// and are appended in registration order.
RangeLink s_rlinks[kRangeLinkCap];
// Head and tail link of each page's list, with -1 for an empty list. The tail makes appending
// cheap and also shows whether the candidate being added is already in the page.
int32_t s_rpage_head[kPages], s_rpage_tail[kPages];
// Direct-mapped memory of earlier ovl_find_by_range answers. A hit must carry the current
// range_gen and is still validated against guest RAM before it is returned.
RangePcCache s_rcache[kRangeCacheSlots];
// Direct-mapped record of addresses for which dispatch found nothing native. An entry counts while
// the three generations stored with it are still current.
LazyMissEntry s_miss[kMissSlots];

// Chains of manifest records by hash_slot of the entry. Unlike s_idx there is no probing, so one
// chain can mix different entries and walkers compare the address themselves.
int32_t s_lazy_head[kIdxSlots], s_lazy_tail[kIdxSlots];
// For each cache entry, the head of the list of its own manifest records, linked through
// next_bundle. It is walked when a whole library has to match RAM.
int32_t s_bundle_head[kCacheIdxCap];
// The same page lists as for candidates, but for manifest records of libraries in the cache index,
// loaded or not.
int32_t s_lpage_head[kPages], s_lpage_tail[kPages];
LazyLink s_llinks[kLazyLinkCap];
// One bit for each 32-bit word of guest RAM, set where a candidate or an indexed manifest function
// starts. The array is also handed out through g_overlay_entry_bits at the end of start-up.
uint32_t s_entry_bits[kRamWords / 32];

// Paths that need no further load. This includes duplicates whose image was closed again, so
// loaded_count can run ahead of owner_count.
char s_loaded_path[kLoadedCap][OVERLAY_PATH_CAP];
// The owner arrays share one index, the dll number stored in a candidate. The flush hook is set
// before the functions are registered, the path and handle after registration has succeeded.
OverlayFlushFn s_owner_flush[kLoadedCap];
std::string s_owner_path[kLoadedCap];
LibHandle* s_owner_handle[kLoadedCap];
// Manifests of fully registered libraries that carry a pair id. A later library with an equal
// manifest reuses the candidates already in the table.
LoadedPair s_pairs[kLoadedCap];
int s_pair_count;

// State of the background mapping of each cache entry: 0 idle, 1 queued, 2 mapped with a handle, 3
// cancelled, -1 could not be opened. The warm thread and the main thread move it by
// compare-and-swap.
ImageWarm s_warm[kCacheIdxCap];
// Guards root_canon_ok and the first computation of the canonical cache root.
std::mutex s_root_mu;

// Directories for which a refusal was already printed, guarded by s_refused_mu because the warm
// thread opens libraries too.
std::set<std::string> s_refused_dirs;

}  // namespace

// ---- messages ----

void ovl_msg(const char* fmt, ...) {
    // One fixed buffer holds the latest message, so a new message replaces the old one and a long
    // one is cut off with its terminator kept.
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(g_ovl.msg, sizeof g_ovl.msg, fmt, ap);
    va_end(ap);
}

// The pointer refers to the shared buffer, so its text changes with the next ovl_msg. Copy it to
// keep it.
const char* overlay_loader_last_msg(void) { return g_ovl.msg; }

const char* overlay_loader_arch_abi(void) { return OVERLAY_ARCH_ABI; }

namespace {

// Looks at the first character only: unset, empty, "0" and also "0x1" read as off, while "1",
// "yes" and even "no" read as on.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] && v[0] != '0';
}

// An empty variable is treated like an unset one, so callers test a single pointer.
const char* env_text(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

// Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text that is not a number gives
// 0, and callers decide what 0 means for them.
uint64_t env_number(const char* text) { return std::strtoull(text, nullptr, 0); }

std::string base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The tag folder depends on the config hash, so libraries made for another configuration are not
// seen by the scan at all.
std::string tier_dir(const char* tier) {
    return overlay_cache_tag_dir(g_ovl.cache_dir, g_ovl.game_id, tier, g_ovl.config_hash);
}

// Names in dir matching "*_*<suffix>", in listing order.
std::vector<std::string> list_libraries(const std::string& dir, bool* listed) {
    // A missing folder and an empty one both give an empty list. The optional flag tells them
    // apart, and abi_preflight_sweep needs that before it writes its stamp.
    std::vector<std::string> out;
    DIR* d = ::opendir(dir.c_str());
    if (listed) *listed = d != nullptr;
    if (!d) return out;
    while (struct dirent* e = ::readdir(d)) {
        // This is a rough filter on the shape of the name. The scan and the sweep parse the region
        // and CRC out of it afterwards and skip names that do not fit.
        if (::fnmatch("*_*" OVERLAY_LIB_SUFFIX, e->d_name, 0) == 0) out.emplace_back(e->d_name);
    }
    ::closedir(d);
    return out;
}

}  // namespace

// ---- pages and bitmaps ----

static inline void entry_bit_set(uint32_t phys) {
    // A word index holds 32 entries, hence 7 bits of shift. For phys 0x10048 the word is 0x10048
    // >> 7 = 512 and the bit is (0x48 >> 2) & 31 = 18. Unaligned or out-of-RAM addresses are
    // ignored.
    if (phys < kRamBytes && (phys & 3u) == 0) s_entry_bits[phys >> 7] |= 1u << ((phys >> 2) & 31);
}

// A quick filter that does not look at RAM. A set bit means that a known function starts here, not
// that its code is currently present.
int overlay_loader_is_candidate(uint32_t phys) {
    if (!g_ovl.active) return 0;
    if (phys >= kRamBytes || (phys & 3u)) return 0;
    return (s_entry_bits[phys >> 7] >> ((phys >> 2) & 31)) & 1u;
}

// Multiplying by an odd number and keeping 16 bits depends only on the low 16 bits of addr. So
// 0x80012340 and 0x00012340 get the same slot and unmasked manifest entries need no masking, while
// 0x12340 and 0x22340 collide.
static inline uint32_t hash_slot(uint32_t addr) { return (uint32_t)(addr * 31153u) & 0xFFFFu; }

// ---- cache index ----

int ovl_cache_find_path(const char* path) {
    // Paths are compared as text, so the two spellings of one file count as different entries.
    // Callers build the path in the same way as the scan does.
    for (int i = 0; i < g_ovl.cache_count; i++)
        if (std::strcmp(s_cache_idx[i].path, path) == 0) return i;
    return -1;
}

int ovl_loaded_find(const char* path) {
    for (int i = 0; i < g_ovl.loaded_count; i++)
        if (std::strcmp(s_loaded_path[i], path) == 0) return i;
    return -1;
}

static void scan_one_cache_dir(const std::string& dir, uint8_t tier) {
    // Adds what is new in a tag folder and leaves known paths alone, so a rescan keeps flags such
    // as load_failed and capacity_suppressed on the entries already present.
    bool listed = false;
    const std::vector<std::string> names = list_libraries(dir, &listed);
    for (const std::string& name : names) {
        uint32_t region = 0, crc = 0;
        if (!psx_overlay_cache_name_parse(name.c_str(), &region, &crc)) continue;
        // The rest of the folder is given up once the table is full. Functions in the skipped
        // libraries run in the interpreter.
        if (g_ovl.cache_count >= kCacheIdxCap) {
            ovl_msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED — their regions will run "
                    "interpreted. Raise CACHE_IDX_CAP.",
                    kCacheIdxCap, dir.c_str());
            return;
        }
        const std::string path = dir + "/" + name;
        // An overlong path is skipped rather than cut, since a shortened path would name another
        // file and break the text comparisons.
        if (path.size() >= OVERLAY_PATH_CAP || ovl_cache_find_path(path.c_str()) >= 0) continue;
        struct stat st;
        // A file that disappeared between listing and stat is passed over without using up a table
        // row.
        if (::stat(path.c_str(), &st) != 0) continue;
        CacheEntry& e = s_cache_idx[g_ovl.cache_count++];
        e = CacheEntry{};
        e.region_start = region;
        e.logical_crc = crc;
        // Seconds and nanoseconds go into one number so that lazy_candidate_preferred can order
        // two builds made within the same second.
        e.mtime = (uint64_t)st.st_mtim.tv_sec * 1000000000ull + (uint64_t)st.st_mtim.tv_nsec;
        e.tier = tier;
        std::snprintf(e.path, sizeof e.path, "%s", path.c_str());
        e.resident = cache_path_is_bios_resident(e.path);
    }
}

// Loads a library only to ask its ABI number (no overlay_init). -1 when it
// cannot be loaded or is refused as untrusted.
static int probe_abi(const char* path, bool* untrusted) {
    *untrusted = false;
    // The manifest takes part in the check made by overlay_trust_open, so it has to be read before
    // the library can be opened. A failed parse is not handled apart here.
    OverlayManifest man;
    overlay_manifest_parse_file(overlay_manifest_path(path).c_str(), &man);
    std::string why;
    LibHandle* h = ovl_library_open(path, &man, &why);
    overlay_manifest_free(&man);
    if (!h) {
        *untrusted = !why.empty();
        return -1;
    }
    int abi = -1;
    // A library without the export keeps -1 and is then counted as stale by the sweep.
    if (auto f = (int (*)(void))::dlsym(h->dl, "overlay_abi")) abi = f();
    ovl_library_close(h);
    return abi;
}

// Opens every parsed library of a folder once to weed out wrong ABI numbers. The stamp file
// carries the ABI number in its name, so a runtime with a new number does not find the old stamp
// and sweeps again.
static void abi_preflight_sweep(const std::string& dir) {
    char stamp[1400];
    std::snprintf(stamp, sizeof stamp, "%s/.abi_%08x.ok", dir.c_str(), (unsigned)OVERLAY_ABI_VERSION);
    struct stat st;
    // With the stamp present nothing is probed, including libraries added since. ovl_load_one_dll
    // compares the ABI number again at load time, so those are still caught there.
    if (::stat(stamp, &st) == 0) return;
    bool listed = false;
    const std::vector<std::string> names = list_libraries(dir, &listed);
    int stale = 0, kept = 0;
    for (const std::string& name : names) {
        if (!psx_overlay_cache_name_parse(name.c_str(), nullptr, nullptr)) continue;
        const std::string path = dir + "/" + name;
        bool untrusted = false;
        const int abi = probe_abi(path.c_str(), &untrusted);
        if (abi == OVERLAY_ABI_VERSION) {
            kept++;
            continue;
        }
        // This counts wrong numbers as well as libraries that could not be opened or were refused,
        // since probe_abi gives -1 for those.
        stale++;
        const int i = ovl_cache_find_path(path.c_str());
        if (i >= 0) {
            // The last entry fills the hole, which changes that entry's index. Anything that
            // stores cache indices must be rebuilt afterwards, as ovl_scan_cache_dir does with the
            // lazy index.
            s_cache_idx[i] = s_cache_idx[g_ovl.cache_count - 1];
            g_ovl.cache_count--;
        }
    }
    if (stale > 0) {
        // No stamp is written while stale libraries remain, so the next scan looks through the
        // folder again. The files themselves are left in place.
        ovl_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", stale, kept, dir.c_str());
        return;
    }
    if (!listed) return;  // no such folder: nothing to stamp
    // The stamp is an empty file whose existence is the message. Failing to create it costs
    // another sweep next time and nothing else. O_NOFOLLOW keeps a link at that name from
    // redirecting the truncation.
    const int fd = ::open(stamp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) ::close(fd);
}

// Looks beside the folder that this runtime reads for sibling tag folders that do hold libraries.
// It runs when the index came out empty, to explain why overlays are interpreted.
static void warn_on_cgtag_mismatch(const char* tier) {
    char base[1400], own[96];
    std::snprintf(base, sizeof base, "%s/%s/%s/%s", g_ovl.cache_dir, g_ovl.game_id, tier, OVERLAY_ARCH_ABI);
    std::snprintf(own, sizeof own, "cg%d_%08x_gc%08x_f%u", OVERLAY_CODEGEN_VERSION, OVERLAY_CODEGEN_HASH,
                  g_ovl.config_hash, 0u);
    DIR* d = ::opendir(base);
    if (!d) return;
    std::vector<std::string> tags;
    while (struct dirent* e = ::readdir(d))
        if (::fnmatch("cg*", e->d_name, 0) == 0 && std::strcmp(e->d_name, own) != 0) tags.emplace_back(e->d_name);
    ::closedir(d);
    for (const std::string& t : tags) {
        struct stat st;
        const std::string sub = std::string(base) + "/" + t;
        if (::stat(sub.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        // Empty leftovers are not worth a warning, so a sibling must contain at least one file
        // shaped like a library.
        if (list_libraries(sub, nullptr).empty()) continue;
        ovl_msg("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match "
                "THIS build's framework.",
                tier, own, tier, t.c_str());
    }
}

// ---- the lazy manifest index ----

static void lazy_page_link(int32_t li, uint32_t phys, uint32_t len, bool* overflow) {
    // Lists a manifest record under each 4 KB page that its range touches. For phys 0x10FF0 and
    // len 0x20 the last byte is 0x1100F, so pages 0x10 and 0x11 both get a link.
    if (phys >= kRamBytes || len == 0) return;
    // The end is computed in 64 bits so that a huge length cannot wrap past zero. A range running
    // beyond RAM is then clamped to the last page.
    uint32_t first = phys >> 12, last = (uint32_t)(((uint64_t)phys + len - 1) >> 12);
    if (last >= kPages) last = kPages - 1;
    for (uint32_t p = first; p <= last; p++) {
        // Each page once per record: the record's links are appended in
        // order, so a repeat shows as the page's tail.
        if (s_lpage_tail[p] >= 0 && s_llinks[s_lpage_tail[p]].li == li) continue;
        // On a full link table the caller is told to stop indexing. The pages linked so far stay
        // usable.
        if (g_ovl.lazy_link_count >= kLazyLinkCap) {
            *overflow = true;
            return;
        }
        const int32_t k = (int32_t)g_ovl.lazy_link_count++;
        s_llinks[k].li = li;
        s_llinks[k].next = -1;
        if (s_lpage_tail[p] >= 0) s_llinks[s_lpage_tail[p]].next = k;
        else s_lpage_head[p] = k;
        s_lpage_tail[p] = k;
    }
}

// The entry bits and the lazy, bundle and page lists emptied.
static void clear_lazy_lists() {
    // Filling with 0xFF bytes makes every 32-bit link -1, the value that ends a list. The bitmap
    // uses plain zero.
    std::memset(s_entry_bits, 0, sizeof s_entry_bits);
    std::memset(s_lazy_head, 0xFF, sizeof s_lazy_head);
    std::memset(s_lazy_tail, 0xFF, sizeof s_lazy_tail);
    std::memset(s_bundle_head, 0xFF, sizeof s_bundle_head);
    std::memset(s_lpage_head, 0xFF, sizeof s_lpage_head);
    std::memset(s_lpage_tail, 0xFF, sizeof s_lpage_tail);
}

// Builds the manifest records, their lists and the entry bits anew from the cache index. Lazy
// record numbers from before the call are meaningless afterwards, and remembered RAM checks start
// over.
static void rebuild_lazy_index() {
    clear_lazy_lists();
    g_ovl.lazy_count = 0;
    g_ovl.lazy_link_count = 0;
    g_ovl.lazy_overflow = 0;
    for (int ci = 0; ci < g_ovl.cache_count; ci++) {
        CacheEntry& e = s_cache_idx[ci];
        e.func_count = 0;
        e.indexed_func_count = 0;
        e.manifest_ok = 0;
        OverlayManifest man;
        // An entry without a readable manifest keeps a function count of 0 and no records, so the
        // lazy lookup cannot pick it.
        if (!overlay_manifest_parse_file(overlay_manifest_path(e.path).c_str(), &man)) continue;
        e.manifest_ok = 1;
        // func_count is what the manifest holds and indexed_func_count is what found room in
        // s_lazy. If the table fills first they differ, and users that need the whole library
        // refuse the entry.
        e.func_count = man.n;
        bool overflow = false;
        for (int f = 0; f < man.n && !overflow; f++) {
            const ManFn& fn = man.fns[f];
            // The bit is set before the capacity test, so the function that no longer fits still
            // shows up as a possible entry.
            entry_bit_set(fn.entry & 0x1FFFFFFFu);
            if (g_ovl.lazy_count >= kLazyCap) {
                overflow = true;
                break;
            }
            const int32_t li = (int32_t)g_ovl.lazy_count++;
            LazyMan& lm = s_lazy[li];
            lm.cache_idx = ci;
            lm.fn = fn;
            lm.val_gen = 0;
            // 255 means not yet compared with RAM. After that 0 stands for a match and 1 for a
            // mismatch, valid as long as val_gen equals the current write sum.
            lm.state = 255;
            // New records go to the front of the bundle and hash lists, so both are walked in
            // reverse manifest order. The selection code ranks records itself and does not depend
            // on that order.
            lm.next_bundle = s_bundle_head[ci];
            s_bundle_head[ci] = li;
            e.indexed_func_count++;
            const uint32_t slot = hash_slot(fn.entry);
            lm.next_entry = s_lazy_head[slot];
            s_lazy_head[slot] = li;
            if (s_lazy_tail[slot] < 0) s_lazy_tail[slot] = li;
            for (int r = 0; r < fn.n && r < 16; r++) {
                const uint32_t phys = fn.lo[r] & 0x1FFFFFFFu;
                // Ranges are handed to the code watch even before their library is loaded, because
                // lazy_man_matches relies on the watch's sum to notice changed code.
                overlay_watch_set_code_range(phys, fn.len[r]);
                lazy_page_link(li, phys, fn.len[r], &overflow);
                if (overflow) break;
            }
        }
        overlay_manifest_free(&man);
        if (overflow) {
            g_ovl.lazy_overflow = 1;
            break;
        }
    }
    // Clearing the bitmap also wiped the bits of registered candidates. They are put back here,
    // since a loaded function need not have an indexed manifest record.
    for (int c = 0; c < g_ovl.cand_count; c++) entry_bit_set(s_cand[c].addr);
}

// Each sweep follows its own scan because it removes stale entries from the index. The lazy index
// is built last, when the entry numbers no longer move.
void ovl_scan_cache_dir() {
    const std::string gcc = tier_dir("gcc"), tcc = tier_dir("tcc");
    scan_one_cache_dir(gcc, CACHE_TIER_GCC);
    abi_preflight_sweep(gcc);
    scan_one_cache_dir(tcc, CACHE_TIER_TCC);
    abi_preflight_sweep(tcc);
    for (int i = 0; i < g_ovl.cache_count; i++) s_cache_idx[i].resident = cache_path_is_bios_resident(s_cache_idx[i].path);
    rebuild_lazy_index();
    // With at least one usable library the folder setup is evidently right, so the search for
    // mismatched tags is left out.
    if (g_ovl.cache_count == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        overlay_loader_print_inventory(stderr);
        std::fflush(stderr);
    }
}

void overlay_loader_print_inventory(FILE* out) {
    std::fprintf(out, "overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ovl.cache_count,
                 OVERLAY_ARCH_ABI);
    for (int i = 0; i < g_ovl.cache_count; i++) {
        const CacheEntry& e = s_cache_idx[i];
        // The printed count is of indexed functions, which is lower than the manifest's own count
        // if the lazy table filled up.
        std::fprintf(out, "  [%d] %s (region=0x%08X, functions=%d%s)\n", i, base_name(e.path).c_str(),
                     e.region_start, e.indexed_func_count, e.resident ? ", BIOS-resident" : "");
    }
}

int overlay_loader_cache_index_count(void) { return g_ovl.cache_count; }

// BIOS-resident libraries are loaded at start-up and on rescan instead of on first use. Their
// functions still have to pass the RAM check before they run.
void ovl_load_bios_resident_shards() {
    int libs = 0, cands = 0;
    for (int i = 0; i < g_ovl.cache_count; i++) {
        const CacheEntry& e = s_cache_idx[i];
        // The manifest must be completely indexed. An entry with 5 functions of which 3 were
        // indexed is left out, as is one already refused for lack of candidate slots.
        if (!e.resident || e.func_count < 1 || e.func_count != e.indexed_func_count || e.capacity_suppressed) continue;
        if (ovl_loaded_find(e.path) >= 0) continue;
        const int r = ovl_load_one_dll(e.path, nullptr);
        // A duplicate returns -1 and adds no candidates, so it is left out of both totals.
        if (r > 0) {
            libs++;
            cands += r;
        }
    }
    if (libs > 0) ovl_msg("preloaded %d exact-guarded BIOS resident shard(s), %d candidates", libs, cands);
}

// ---- guest RAM checks ----

uint32_t ovl_ranges_gen(const uint32_t* lo, const uint32_t* len, int n) {
    // Adds up the watch's code generation over the ranges. An unchanged sum lets callers skip
    // hashing, which is the point of keeping val_gen next to each result.
    uint32_t sum = 0;
    for (int i = 0; i < n; i++) sum += overlay_watch_codegen_sum(lo[i] & 0x1FFFFFFFu, len[i]);
    return sum;
}

// One CRC runs through all ranges in the order given, without restarting between them, so the
// ranges must be in the manifest's order. A missing RAM pointer or a range outside RAM gives 0 and
// leaves last_crc alone.
uint32_t ovl_ranges_crc(const uint32_t* lo, const uint32_t* len, int n) {
    const uint8_t* ram = memory_get_ram_ptr();
    uint32_t crc = 0xFFFFFFFFu;
    for (int i = 0; i < n; i++) {
        const uint32_t phys = lo[i] & 0x1FFFFFFFu;
        // The length is compared with the space left instead of adding it to phys, so a huge
        // length cannot overflow and slip through.
        if (!ram || phys >= kRamBytes || len[i] > kRamBytes - phys) return 0;
        crc = crc32_update(crc, ram + phys, len[i]);
    }
    crc = ~crc;
    g_ovl.last_crc = crc;
    return crc;
}

namespace {

// Branch is a control transfer whose delay slot must be examined. Bad is a transfer form that
// makes the whole function unacceptable.
enum class Xfer { None, Branch, Bad };

// Sorts a MIPS instruction by its opcode fields. 0x03E00008 (jr ra) has opcode 0 and function code
// 8, so it is a Branch. 0x24420001 (addiu) has opcode 9 and is None.
Xfer classify(uint32_t w) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31, rt = (w >> 16) & 31, fn = w & 63;
    if (op >= 2 && op <= 7) return Xfer::Branch;
    // Opcode 1 selects the branch by rt: bltz, bgez, bltzal and bgezal are accepted, and other
    // values are rejected rather than guessed at.
    if (op == 1) return (rt == 0 || rt == 1 || rt == 0x10 || rt == 0x11) ? Xfer::Branch : Xfer::Bad;
    if (op == 0 && (fn == 8 || fn == 9)) return Xfer::Branch;
    // Opcodes 0x14 to 0x17 are the branch-likely forms of later MIPS processors, which skip the
    // delay slot when not taken. The next test rejects branches on a coprocessor condition.
    if (op >= 0x14 && op <= 0x17) return Xfer::Bad;
    if (op >= 0x10 && op <= 0x13 && rs == 8) return Xfer::Bad;
    return Xfer::None;
}

}  // namespace

// The CRC proves only the bytes inside the ranges. If a branch is the last word of a range, its
// delay slot also executes but might change unnoticed, so that slot must lie in one of the ranges
// too. Range 0x10000 with length 8 and a branch at 0x10004 fails unless another range covers
// 0x10008.
int ranges_delay_slots_hashed(const uint32_t* lo, const uint32_t* len, int n) {
    const uint8_t* ram = memory_get_ram_ptr();
    if (n < 1 || n > 16 || !ram) return 0;
    uint32_t s[16], e[16];
    for (int i = 0; i < n; i++) {
        s[i] = lo[i] & 0x1FFFFFFFu;
        // Ranges must be word aligned, at least one instruction long and inside RAM. The word
        // reads below depend on this.
        if ((s[i] & 3u) || len[i] < 4 || (len[i] & 3u) || s[i] >= kRamBytes || len[i] > kRamBytes - s[i]) return 0;
        e[i] = s[i] + len[i];
    }
    // All ranges are searched, because a delay slot may be covered by a different range than its
    // branch.
    auto inside = [&](uint32_t a) {
        for (int i = 0; i < n; i++)
            if (a >= s[i] && a + 4 <= e[i]) return true;
        return false;
    };
    for (int i = 0; i < n; i++) {
        for (uint32_t a = s[i]; a < e[i]; a += 4) {
            uint32_t w;
            std::memcpy(&w, ram + a, 4);
            const Xfer k = classify(w);
            if (k == Xfer::Bad) return 0;
            if (k == Xfer::None) continue;
            const uint32_t slot = a + 4;
            if (slot + 4 > kRamBytes || !inside(slot)) return 0;
            uint32_t d;
            std::memcpy(&d, ram + slot, 4);
            // A transfer in the delay slot of another transfer is refused, even if both words are
            // covered by the hash.
            if (classify(d) != Xfer::None) return 0;
        }
    }
    return 1;
}

// ---- libraries ----

namespace {

// ovl_library_open runs on the warm thread as well as the main one, and both may record a refused
// directory.
std::mutex s_refused_mu;

// The steady clock keeps the warm delay correct when the system time is changed.
uint64_t now_ms() {
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Opens the file through the trust check and maps it from the descriptor that check returned. why
// is filled for a refusal by the check and stays empty when dlopen fails, a difference that
// probe_abi uses. The caller owns the handle.
LibHandle* ovl_library_open(const char* path, const OverlayManifest* man, std::string* why) {
    if (why) why->clear();
    std::string reason;
    const int fd = overlay_trust_open(path, g_ovl.cache_dir, man, &reason);
    if (fd < 0) {
        ovl_msg("untrusted overlay library %s: %s", path, reason.c_str());
        std::string dir = path;
        const size_t slash = dir.rfind('/');
        dir.resize(slash == std::string::npos ? 0 : slash);
        bool first = false;
        {
            std::lock_guard<std::mutex> lock(s_refused_mu);
            // insert reports whether the directory is new, so stderr gets one line for a folder
            // full of refused libraries while ovl_msg still records each one.
            first = s_refused_dirs.insert(dir).second;
        }
        if (first) std::fprintf(stderr, "brevian: untrusted overlay library %s: %s\n", path, reason.c_str());
        // The text is never left empty on a refusal, because callers test it for emptiness to
        // recognise this case.
        if (why) *why = reason.empty() ? "untrusted" : reason;
        return nullptr;
    }
    char proc[64];
    // Mapping through /proc/self/fd loads the very file that was checked, even if the path has
    // been replaced since.
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a guest function.
    // RTLD_LOCAL keeps apart the libraries' exports, which share names such as overlay_init.
    void* dl = ::dlopen(proc, RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* err = ::dlerror();
        ovl_msg("dlopen(%s) failed: %s", path, err ? err : "unknown error");
        ::close(fd);
        return nullptr;
    }
    return new LibHandle{dl, fd};
}

// Accepts null, so error paths can pass on whatever they hold. No candidate may still point into
// the library when this is called.
void ovl_library_close(LibHandle* h) {
    if (!h) return;
    if (h->dl) ::dlclose(h->dl);
    if (h->fd >= 0) ::close(h->fd);
    delete h;
}

// A number out of range gives null, which the callers treat as having no flush hook.
OverlayFlushFn ovl_owner_flush(int dll) { return dll >= 0 && dll < kLoadedCap ? s_owner_flush[dll] : nullptr; }
void ovl_set_owner_flush(int dll, OverlayFlushFn f) {
    if (dll >= 0 && dll < kLoadedCap) s_owner_flush[dll] = f;
}
const char* ovl_owner_path(int dll) {
    // While a library is still registering, its number equals owner_count and the path is not yet
    // visible. native_rank_allows prints a placeholder for a null path.
    return dll >= 0 && dll < g_ovl.owner_count && !s_owner_path[dll].empty() ? s_owner_path[dll].c_str() : nullptr;
}

void ovl_bump_loader_gen() {
    // Moving the generation on makes all remembered misses stale at once without touching the
    // table. When the counter wraps, old stamps could match again, so the table is cleared, and 0
    // is skipped because cleared entries hold it.
    if (++g_ovl.lazy_loader_gen == 0) {
        std::memset(s_miss, 0, sizeof s_miss);
        g_ovl.lazy_loader_gen = 1;
    }
}

// ---- pairs ----

static bool man_equal(const ManFn* a, const ManFn* b, int n) {
    // Compares in order, so the same functions listed in another order are different manifests.
    // Range addresses are compared without their segment bits, entries with them.
    for (int i = 0; i < n; i++) {
        const ManFn& x = a[i];
        const ManFn& y = b[i];
        if (x.entry != y.entry || x.crc != y.crc || x.has_crc != y.has_crc || x.n != y.n) return false;
        for (int r = 0; r < x.n; r++)
            if ((x.lo[r] & 0x1FFFFFFFu) != (y.lo[r] & 0x1FFFFFFFu) || x.len[r] != y.len[r]) return false;
    }
    return true;
}

static int loaded_pair_find(int tier, int provenance, uint64_t pair_id, const ManFn* man, int man_n) {
    // An ambiguous provenance does not identify a build well enough, so such libraries are neither
    // found as duplicates nor recorded.
    if (provenance == MANIFEST_PROVENANCE_AMBIGUOUS) return -1;
    for (int i = 0; i < s_pair_count; i++) {
        const LoadedPair& p = s_pairs[i];
        // Equal ids are not taken as proof: the function lists are compared in full before a
        // library is treated as a duplicate.
        if (p.tier == tier && p.provenance == provenance && p.pair_id == pair_id && p.man_n == man_n &&
            man_equal(p.man, man, man_n))
            return i;
    }
    return -1;
}

static void loaded_pair_commit(int tier, int provenance, uint64_t pair_id, const ManFn* man, int man_n) {
    // Giving up here costs no more than the recognition of later duplicates. The library just
    // loaded is unaffected.
    if (provenance == MANIFEST_PROVENANCE_AMBIGUOUS || man_n <= 0 || s_pair_count >= kLoadedCap) return;
    if (loaded_pair_find(tier, provenance, pair_id, man, man_n) >= 0) return;
    // The loader frees its manifest when it is done, so the pair keeps a private copy, released by
    // the test reset.
    ManFn* copy = (ManFn*)std::malloc(sizeof(ManFn) * (size_t)man_n);
    if (!copy) return;
    std::memcpy(copy, man, sizeof(ManFn) * (size_t)man_n);
    s_pairs[s_pair_count++] = LoadedPair{pair_id, copy, man_n, tier, provenance};
}

// ---- warm images ----

static void warm_cancel(int ci) {
    // Moves a queued job to cancelled and leaves other states alone. If the thread is already
    // opening the library, its own exchange then fails and it closes what it opened.
    if (ci < 0 || ci >= kCacheIdxCap) return;
    int32_t expect = 1;
    __atomic_compare_exchange_n(&s_warm[ci].state, &expect, 3, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

static void warm_release(int ci) {
    if (ci < 0 || ci >= kCacheIdxCap) return;
    // Acts on a finished image and on nothing else. Taking the handle by exchange ensures a single
    // closer, and state 0 allows the entry to be queued again.
    if (__atomic_load_n(&s_warm[ci].state, __ATOMIC_ACQUIRE) != 2) return;
    LibHandle* h = __atomic_exchange_n(&s_warm[ci].handle, (LibHandle*)nullptr, __ATOMIC_ACQ_REL);
    __atomic_store_n(&s_warm[ci].state, 0, __ATOMIC_RELEASE);
    ovl_library_close(h);
}

namespace {

// The path is copied so that the thread does not read the cache index, which the main thread may
// be changing.
struct WarmJob {
    int cache_idx;
    std::string path;
};

// Maps libraries ahead of use at lowered priority. It keeps handles and registers nothing; while
// an image is held, a later dlopen of the same file finds it already mapped.
void warm_main(std::vector<WarmJob> jobs, uint64_t not_before) {
    ::setpriority(PRIO_PROCESS, (id_t)::syscall(SYS_gettid), 10);
    const uint64_t now = now_ms();
    // The deadline is absolute, so if it has already passed when the thread starts, work begins at
    // once.
    if (not_before > now) std::this_thread::sleep_for(std::chrono::milliseconds(not_before - now));
    for (const WarmJob& j : jobs) {
        ImageWarm& w = s_warm[j.cache_idx];
        // A job cancelled during the delay is passed over without opening its library.
        if (__atomic_load_n(&w.state, __ATOMIC_ACQUIRE) == 1) {
            OverlayManifest man;
            overlay_manifest_parse_file(overlay_manifest_path(j.path.c_str()).c_str(), &man);
            LibHandle* h = ovl_library_open(j.path.c_str(), &man, nullptr);
            overlay_manifest_free(&man);
            // The handle is stored before the state becomes 2, so a reader that sees 2 also finds
            // the handle.
            __atomic_store_n(&w.handle, h, __ATOMIC_RELEASE);
            int32_t expect = 1;
            if (!__atomic_compare_exchange_n(&w.state, &expect, h ? 2 : -1, false, __ATOMIC_ACQ_REL,
                                             __ATOMIC_ACQUIRE)) {
                // The job was cancelled while the library was being opened, so nobody else will
                // close it. The thread takes its handle back, closes it and returns the entry to
                // idle.
                LibHandle* mine = __atomic_exchange_n(&w.handle, (LibHandle*)nullptr, __ATOMIC_ACQ_REL);
                ovl_library_close(mine);
                __atomic_store_n(&w.state, 0, __ATOMIC_RELEASE);
            } else if (h) {
                __atomic_add_fetch(&g_overlay_image_warm_loaded, 1, __ATOMIC_RELAXED);
            }
        }
        // Runs for cancelled and failed jobs too, so the pending count returns to zero when the
        // queue is done.
        __atomic_sub_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
}

}  // namespace

static void warm_queue(const std::vector<int>& idx) {
    // With the candidate table full, no further library could register functions, so mapping more
    // images would be wasted.
    if (idx.empty() || !g_ovl.warm_enabled || g_ovl.warm_dropped || g_ovl.cand_count >= kCandCap) return;
    std::vector<WarmJob> jobs;
    for (int ci : idx) {
        if (ci < 0 || ci >= g_ovl.cache_count || s_cache_idx[ci].capacity_suppressed) continue;
        int32_t expect = 0;
        // Changing 0 to 1 claims the entry. An entry that is queued, mapped, cancelled or failed
        // is left as it is, which prevents two jobs for one row.
        if (!__atomic_compare_exchange_n(&s_warm[ci].state, &expect, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            continue;
        jobs.push_back(WarmJob{ci, s_cache_idx[ci].path});
        __atomic_add_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
    }
    if (jobs.empty()) return;
    try {
        std::thread(warm_main, jobs, g_ovl.warm_not_before_ms).detach();
    } catch (...) {
        // The thread could not be started, so the claims and the pending count are taken back and
        // the entries can be queued later.
        for (const WarmJob& j : jobs) {
            __atomic_sub_fetch(&g_overlay_image_warm_pending, 1, __ATOMIC_RELAXED);
            __atomic_store_n(&s_warm[j.cache_idx].state, 0, __ATOMIC_RELEASE);
        }
    }
}

// How long after start-up the warm thread begins mapping (tests shorten it).
static uint32_t s_warm_delay_ms = 5000;

// Takes effect at the next ovl_warm_queue_boot_text, since the deadline is computed there and not
// when a job runs.
void overlay_loader_set_warm_delay_for_tests(uint32_t ms) { s_warm_delay_ms = ms; }

void ovl_warm_queue_boot_text() {
    const char* v = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    // Warming is on unless the variable starts with 0, n or N. This is looser than env_on: an
    // unset variable means on here.
    g_ovl.warm_enabled = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    g_ovl.warm_not_before_ms = now_ms() + s_warm_delay_ms;
    std::vector<int> idx;
    for (int i = 0; i < g_ovl.cache_count; i++) {
        const CacheEntry& e = s_cache_idx[i];
        // Picks small libraries, 1 to 8 functions, whose region starts at 0x10000. Larger ones are
        // mapped when they are first needed.
        if (e.region_start == 0x10000u && !e.capacity_suppressed && e.func_count >= 1 && e.func_count <= 8)
            idx.push_back(i);
    }
    warm_queue(idx);
}

// ---- loading ----

static int cache_entry_suppress_for_shortfall(int ci, int needed) {
    // Returns 1 when the library must not be loaded because its functions would not fit. With 3
    // slots left and 5 functions needed it is suppressed and candidate_overflow grows by 5.
    if (needed <= 0 || ci < 0 || ci >= g_ovl.cache_count) return 0;
    CacheEntry& e = s_cache_idx[ci];
    // An entry suppressed before is refused without adding to the overflow count or repeating the
    // message.
    if (e.capacity_suppressed) return 1;
    const int remain = kCandCap - g_ovl.cand_count;
    if (remain >= needed) return 0;
    // While slots remain, a smaller library could still fit, so just this entry's warm image is
    // dropped. Once the table is completely full, all warm images go, and warm_dropped keeps that
    // from being repeated.
    if (g_ovl.cand_count < kCandCap || g_ovl.warm_dropped) {
        warm_cancel(ci);
        warm_release(ci);
    } else {
        for (int i = 0; i < g_ovl.cache_count; i++) {
            warm_cancel(i);
            warm_release(i);
        }
        g_ovl.warm_dropped = 1;
    }
    e.capacity_suppressed = 1;
    g_ovl.candidate_overflow += (uint64_t)needed;
    ovl_msg("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots remain); native "
            "coverage is falling back to the interpreter",
            kCandCap, e.path, needed, remain);
    return 1;
}

// Loads one library and registers its functions. The result is the number registered, 0 for
// failure or -1 for a duplicate of a loaded pair. A prepared handle is taken over in every case:
// kept on success, closed otherwise.
int ovl_load_one_dll(const char* dll_path, LibHandle* prepared) {
    if (g_ovl.loaded_count >= kLoadedCap) {
        ovl_msg("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
                kLoadedCap, dll_path);
        ovl_library_close(prepared);
        return 0;
    }
    int tier = cache_tier_from_path(dll_path);
    const int ci = ovl_cache_find_path(dll_path);
    // The tier noted by the scan takes precedence over the one derived from the path, which serves
    // for libraries outside the index.
    if (ci >= 0) tier = s_cache_idx[ci].tier;
    const auto t0 = std::chrono::steady_clock::now();
    const std::string man_path = overlay_manifest_path(dll_path);
    OverlayManifest man;
    std::string man_why;
    // Without a manifest there are no ranges and no CRC to prove the code in RAM, so the library
    // is of no use even if it would load.
    if (!overlay_manifest_parse_file_why(man_path.c_str(), &man, &man_why) || man.n == 0) {
        ovl_msg("no/empty manifest %s — DLL left to interpreter%s%s", man_path.empty() ? dll_path : man_path.c_str(),
                man_why.empty() ? "" : ": ", man_why.c_str());
        ovl_library_close(prepared);
        return 0;
    }
    // A duplicate needs no candidate slots, so it skips the capacity test below. It is still
    // opened and checked before it is accepted as one.
    const int pair_row =
        man.has_pair_id ? loaded_pair_find(tier, man.provenance, man.pair_id, man.fns, man.n) : -1;
    if (ci >= 0 && pair_row < 0) {
        // With a full table the count comes from the index, and -1 marks an entry that was already
        // suppressed, so its functions are not added to the overflow a second time.
        int needed = man.n;
        if (g_ovl.cand_count >= kCandCap) {
            const CacheEntry& e = s_cache_idx[ci];
            if (e.capacity_suppressed) needed = -1;
            else needed = e.indexed_func_count >= 1 ? e.indexed_func_count : (e.func_count >= 1 ? e.func_count : 1);
        }
        if (needed < 0 || cache_entry_suppress_for_shortfall(ci, needed)) {
            overlay_manifest_free(&man);
            ovl_library_close(prepared);
            return 0;
        }
    }
    int result = 0;
    LibHandle* h = prepared;
    const uint64_t overflow_before = g_ovl.candidate_overflow;
    int registered = 0;
    int owner = -1;
    // The block runs once. Each failed check breaks out to the common cleanup below, with result
    // still 0.
    do {
        if (!h) {
            std::string why;
            h = ovl_library_open(dll_path, &man, &why);
            if (!h) break;  // the message says why
        }
        // The ABI number is asked for first, because the meaning of the other exports and of the
        // callback table depends on it.
        auto abi_fn = (int (*)(void))::dlsym(h->dl, "overlay_abi");
        const int abi = abi_fn ? abi_fn() : 0;
        if (!abi_fn || abi != OVERLAY_ABI_VERSION) {
            ovl_msg("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X — rejecting without pathname deletion", dll_path,
                    (unsigned)abi, (unsigned)OVERLAY_ABI_VERSION);
            break;
        }
        auto pair_fn = (uint64_t (*)(void))::dlsym(h->dl, "overlay_pair_id");
        // Library and manifest must both have an id or both lack one, and the ids must agree. A
        // mismatch can mean that one file of the two has been replaced and the other not yet.
        if ((pair_fn != nullptr) != (man.has_pair_id != 0) || (pair_fn && pair_fn() != man.pair_id)) {
            ovl_msg("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
                    dll_path);
            break;
        }
        // The function is looked up here but called much later, so a library rejected by the
        // checks in between has not received the callback table.
        auto init_fn = (void (*)(const OverlayCallbacks*))::dlsym(h->dl, "overlay_init");
        if (!init_fn) {
            ovl_msg("no overlay_init in %s", dll_path);
            break;
        }
        bool missing = false;
        // Every manifest function must be exported under its entry address, for example
        // func_80010000 for entry 0x80010000. One missing name rejects the library, since file and
        // manifest then do not belong together.
        for (int i = 0; i < man.n; i++) {
            char name[24];
            std::snprintf(name, sizeof name, "func_%08X", man.fns[i].entry);
            if (!::dlsym(h->dl, name)) {
                ovl_msg("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", dll_path, name);
                missing = true;
                break;
            }
        }
        if (missing) break;
        // ovl_native_run needs this hook to account for cycles the library has not yet reported,
        // so a library without it is refused.
        auto flush_fn = (OverlayFlushFn)::dlsym(h->dl, "overlay_flush_cycles");
        if (!flush_fn) {
            ovl_msg("no ABI-v11 cycle flush export in %s", dll_path);
            break;
        }
        // The new file has passed its own checks and adds nothing new. The -1 result closes the
        // image but still records the path, so it is not tried again.
        if (pair_row >= 0) {
            g_ovl.pair_aliases++;
            ovl_msg("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", dll_path);
            result = -1;
            break;
        }
        // The number is provisional. owner_count moves on after a successful load, so a failed one
        // leaves the number free for the next library.
        owner = g_ovl.owner_count;
        if (owner >= kLoadedCap) {
            ovl_msg("overlay DLL owner table full for %s", dll_path);
            owner = -1;
            break;
        }
        // Registration is all or nothing. This test also covers libraries that are not in the
        // cache index and so were not checked for space above.
        if (kCandCap - g_ovl.cand_count < man.n) {
            g_ovl.candidate_overflow += (uint64_t)man.n;
            ovl_msg("*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
                    "coverage is falling back to the interpreter",
                    kCandCap, dll_path, man.n);
            owner = -1;
            break;
        }
        std::vector<std::string> names;
        // dlsym can look up a name but cannot list names, so the export names are read from the
        // ELF file through the open descriptor.
        if (!overlay_elf_export_names(h->fd, &names)) {
            ovl_msg("bad export table in %s", dll_path);
            owner = -1;
            break;
        }
        if (names.empty()) {
            ovl_msg("no export dir in %s", dll_path);
            owner = -1;
            break;
        }
        // The library gets its callbacks and its flush hook is stored before any of its functions
        // enters the registry, where dispatch could find it.
        init_fn(overlay_loader_callbacks());
        ovl_set_owner_flush(owner, flush_fn);
        std::unordered_map<uint32_t, int> by_entry;
        // emplace keeps the first record if a manifest lists an entry twice.
        for (int i = 0; i < man.n; i++) by_entry.emplace(man.fns[i].entry, i);
        for (const std::string& n : names) {
            uint32_t entry = 0;
            // A function name is 5 characters of prefix and 8 hex digits, 13 in total. Entry 0 is
            // left out because address 0 marks a free slot in the hash.
            if (n.size() != 13 || n.compare(0, 5, "func_") != 0 || !parse_hex8(n.c_str() + 5, &entry) || entry == 0)
                continue;
            const auto it = by_entry.find(entry);
            const ManFn* m = it == by_entry.end() ? nullptr : &man.fns[it->second];
            if (!m) {
                // An export without a manifest record has no ranges to check against RAM, so it is
                // counted and not registered.
                g_ovl.no_manifest_exports++;
                continue;
            }
            auto body = (OverlayFn)::dlsym(h->dl, n.c_str());
            if (body) registered += ovl_cand_register(entry & 0x1FFFFFFFu, body, m, owner, (uint8_t)tier);
        }
        // A partly registered library is not recorded as a pair, because a later duplicate would
        // then be turned away in favour of an incomplete set.
        if (man.has_pair_id && registered == man.n) loaded_pair_commit(tier, man.provenance, man.pair_id, man.fns, man.n);
        // Registration returns 0 both for a full table and for a malformed record. The overflow
        // difference tells how many were lost to the table.
        const uint64_t dropped = g_ovl.candidate_overflow - overflow_before;
        if (dropped == 0)
            ovl_msg("loaded %s -> %d candidates (%u no-manifest)", dll_path, registered, g_ovl.no_manifest_exports);
        else
            ovl_msg("*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
                    "falling back to the interpreter. Raise CAND_CAP.",
                    kCandCap, dll_path, registered, (unsigned long long)dropped);
        if (registered == 0) {
            // Nothing registered means no candidate refers to this owner number, so its hook is
            // withdrawn before the library is closed.
            ovl_set_owner_flush(owner, nullptr);
            owner = -1;
            break;
        }
        result = registered;
    } while (false);
    // Failures and duplicates share this close. After a success the handle passes to the owner
    // table below.
    if (result <= 0) {
        ovl_library_close(h);
        h = nullptr;
    }
    const uint64_t us = (uint64_t)std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - t0)
                            .count();
    g_ovl.load_total_us += us;
    g_ovl.load_last_us = us;
    if (us > g_ovl.load_max_us) g_ovl.load_max_us = us;
    overlay_manifest_free(&man);
    // A new or duplicate library can change the answer for addresses that missed before, so
    // remembered misses are made stale. The path is recorded in both cases, an owner only for a
    // real load.
    if (result != 0) {
        ovl_bump_loader_gen();
        std::snprintf(s_loaded_path[g_ovl.loaded_count++], OVERLAY_PATH_CAP, "%s", dll_path);
        if (result > 0) {
            s_owner_path[owner] = dll_path;
            s_owner_handle[owner] = h;
            g_ovl.owner_count++;
            g_ovl.loads++;
        }
    }
    return result;
}

int overlay_loader_load_library(const char* path) { return path ? ovl_load_one_dll(path, nullptr) : 0; }

// ---- lazy loading ----

static int lazy_man_matches(int li) {
    // Tells whether guest RAM now holds the code of a manifest record, reusing the last answer
    // while the ranges' write sum is unchanged. This keeps repeated lookups from hashing the same
    // bytes.
    LazyMan& lm = s_lazy[li];
    if (!man_structurally_valid(&lm.fn)) {
        lm.state = 1;
        return 0;
    }
    uint32_t lo[16];
    for (int i = 0; i < lm.fn.n; i++) lo[i] = lm.fn.lo[i] & 0x1FFFFFFFu;
    const uint32_t sum = ovl_ranges_gen(lo, lm.fn.len, lm.fn.n);
    // The test for 255 is needed because a fresh record has val_gen 0, which may equal the real
    // sum although nothing was compared yet.
    if (lm.state != 255 && sum == lm.val_gen) return lm.state == 0;
    const uint32_t crc = ovl_ranges_crc(lo, lm.fn.len, lm.fn.n);
    lm.val_gen = sum;
    // The delay-slot check runs after the CRC matched, so it reads the very bytes the manifest
    // describes.
    lm.state = (crc == lm.fn.crc && ranges_delay_slots_hashed(lo, lm.fn.len, lm.fn.n)) ? 0 : 1;
    return lm.state == 0;
}

static int lazy_man_contains(const ManFn* m, uint32_t phys) {
    // The entry counts even if it lies outside the ranges. Ranges are half open: start 0x10000
    // with length 0x20 contains 0x1001C but not 0x10020.
    if ((m->entry & 0x1FFFFFFFu) == phys) return 1;
    for (int i = 0; i < m->n; i++) {
        const uint32_t s = m->lo[i] & 0x1FFFFFFFu;
        if (phys >= s && phys - s < m->len[i]) return 1;
    }
    return 0;
}

// The cheap reasons to refuse come first and the RAM comparison last, since that may have to hash
// every range of the record.
static int lazy_is_loadable(int li, uint32_t region_start, uint32_t phys, int require_region_start) {
    if (li < 0 || (uint32_t)li >= g_ovl.lazy_count) return 0;
    const int ci = s_lazy[li].cache_idx;
    if (ci < 0 || ci >= g_ovl.cache_count) return 0;
    const CacheEntry& e = s_cache_idx[ci];
    if (require_region_start && e.region_start != region_start) return 0;
    // A library that failed, was suppressed or is already loaded must not be picked again, or
    // ovl_try_load_region would keep choosing it.
    if (e.load_failed || e.capacity_suppressed || ovl_loaded_find(e.path) >= 0) return 0;
    if (!lazy_man_contains(&s_lazy[li].fn, phys)) return 0;
    return lazy_man_matches(li);
}

// True if every function of the library matches RAM, which makes it a stronger choice than a
// library that matches at one address.
static int lazy_bundle_matches(int ci) {
    if (ci < 0 || ci >= g_ovl.cache_count) return 0;
    const CacheEntry& e = s_cache_idx[ci];
    // If some functions were left out of the index, the walk could not prove the whole library, so
    // an incomplete entry counts as no match.
    if (e.func_count <= 0 || e.func_count != e.indexed_func_count || s_bundle_head[ci] < 0) return 0;
    int n = 0;
    for (int li = s_bundle_head[ci]; li >= 0; li = s_lazy[li].next_bundle) {
        if (!lazy_man_matches(li)) return 0;
        n++;
    }
    return n == e.func_count;
}

// Higher tier wins, then the newer file, then the path that sorts later. The last step makes the
// choice independent of directory and list order.
static bool lazy_candidate_preferred(int a, int b) {
    if (b < 0) return true;
    const CacheEntry& x = s_cache_idx[s_lazy[a].cache_idx];
    const CacheEntry& y = s_cache_idx[s_lazy[b].cache_idx];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

static void prefer(int* best, int li) {
    if (lazy_candidate_preferred(li, *best)) *best = li;
}

// Finds the start of the region around phys by walking down while the page below is marked dirty.
// From page 0x13 with 0x12 dirty and 0x11 clean the result is 0x12000, provided the floor lies
// lower.
uint32_t ovl_recover_region(uint32_t phys) {
    uint32_t page = phys >> 12;
    const uint32_t floor_page_cfg = g_overlay_region_floor >> 12;
    // Low memory may be walked down to page 0. Between there and the configured floor the walk
    // stops at page 16 (0x10000), and above it at the configured floor, so regions do not merge
    // across these borders.
    uint32_t floor_page = phys <= 0xFFFFu ? 0 : (page < floor_page_cfg ? 16 : floor_page_cfg);
    while (page > floor_page) {
        const uint32_t below = page - 1;
        if (!((dirty_ram_get_bitmap_word(below >> 5) >> (below & 31)) & 1u)) break;
        page = below;
    }
    return page << 12;
}

// Loads one library that suits phys and returns 1 once it has registered functions. It ranks the
// indexed manifests against current RAM, and if the chosen library fails it goes round again for
// the next best.
int ovl_try_load_region(uint32_t phys) {
    // No library is loaded during a load freeze or while netplay resimulates, even if a suitable
    // one exists.
    if (g_ovl.load_freeze || core_netplay_is_resimulating()) return 0;
    const uint32_t region = ovl_recover_region(phys);
    bool listed = false;
    for (int i = 0; i < g_ovl.checked_count && !listed; i++) listed = g_ovl.checked[i] == region;
    // The list of visited regions serves the diagnostics and does not stop a region from being
    // tried again.
    if (!listed && g_ovl.checked_count < kCheckedCap) g_ovl.checked[g_ovl.checked_count++] = region;
    for (int rep = 0; rep < g_ovl.cache_count; rep++) {
        int exact_fallback = -1, complete = -1, range_fallback = -1;
        for (int li = s_lazy_head[hash_slot(phys)]; li >= 0; li = s_lazy[li].next_entry) {
            // First choice is records whose entry is exactly phys. The region is not required
            // here, so a completely matching library from another region can still compete.
            if ((s_lazy[li].fn.entry & 0x1FFFFFFFu) != phys || !lazy_is_loadable(li, region, phys, 0)) continue;
            const int ci = s_lazy[li].cache_idx;
            if (s_cache_idx[ci].region_start == region) prefer(&exact_fallback, li);
            if (lazy_bundle_matches(ci)) prefer(&complete, li);
        }
        int fallback = exact_fallback;
        // Records that merely contain phys are considered when no exact record from this region
        // was found. Those must belong to the recovered region.
        if (exact_fallback < 0 && phys < kRamBytes) {
            bool page_has = false;
            for (int k = s_lpage_head[phys >> 12]; k >= 0; k = s_llinks[k].next) {
                page_has = true;
                const int li = s_llinks[k].li;
                if ((s_lazy[li].fn.entry & 0x1FFFFFFFu) == phys || !lazy_is_loadable(li, region, phys, 1)) continue;
                prefer(&range_fallback, li);
                if (lazy_bundle_matches(s_lazy[li].cache_idx)) prefer(&complete, li);
            }
            fallback = page_has ? range_fallback : complete;
        }
        int pick = -1;
        // A completely matching library is preferred to a partial match unless the partial one is
        // of a higher tier.
        if (complete >= 0 && fallback >= 0)
            pick = s_cache_idx[s_lazy[fallback].cache_idx].tier > s_cache_idx[s_lazy[complete].cache_idx].tier
                       ? fallback
                       : complete;
        else
            pick = complete >= 0 ? complete : fallback;
        if (pick < 0) return 0;
        const int ci = s_lazy[pick].cache_idx;
        CacheEntry& e = s_cache_idx[ci];
        if (e.load_failed || e.capacity_suppressed || ovl_loaded_find(e.path) >= 0) continue;
        if (e.func_count < 1) continue;
        // A queued warm job is cancelled so that the thread does not start on the same file. A
        // finished warm image is released after the load, so the load finds it still mapped.
        warm_cancel(ci);
        g_ovl.last_file_found = 1;
        const int r = ovl_load_one_dll(e.path, nullptr);
        // Failures and duplicates are marked so that the next round of the loop, and later calls,
        // choose something else.
        if (r < 1) e.load_failed = 1;
        warm_release(ci);
        if (r > 0) return 1;
    }
    return 0;
}

void overlay_loader_rescan(void) {
    // Picks up libraries added since start-up. Already loaded ones stay loaded, and remembered
    // misses are dropped because a new file may serve them.
    if (!g_ovl.active || g_ovl.load_freeze || core_netplay_is_resimulating()) return;
    ovl_scan_cache_dir();
    ovl_load_bios_resident_shards();
    g_ovl.checked_count = 0;
    ovl_bump_loader_gen();
}

// While set, lazy loading, rescans and commits are refused. Candidates already registered keep
// running.
void overlay_loader_set_load_freeze(int on) { g_ovl.load_freeze = on ? 1 : 0; }
int overlay_loader_load_frozen(void) { return g_ovl.load_freeze; }

// ---- publication ----

static int published_path_valid(const char* dll_path, char* canon, int canon_cap) {
    // Accepts a library path for publication if it resolves to a place under the cache root and
    // its name parses as region and CRC. canon receives the resolved path, which callers use from
    // then on.
    if (!dll_path || !dll_path[0] || !g_ovl.active) return 0;
    {
        // The root is resolved on first use and remembered. overlay_loader_init clears the flag,
        // since the cache folder may then be a different one.
        std::lock_guard<std::mutex> lock(s_root_mu);
        if (!g_ovl.root_canon_ok) {
            if (!overlay_path_canonicalize(g_ovl.cache_dir, g_ovl.root_canon, sizeof g_ovl.root_canon)) {
                ovl_msg("publication rejected: cache root %s does not canonicalize", g_ovl.cache_dir);
                return 0;
            }
            g_ovl.root_canon_ok = 1;
        }
    }
    if (!overlay_path_canonicalize(dll_path, canon, canon_cap)) return 0;
    if (!cache_path_has_root(canon, g_ovl.root_canon)) return 0;
    return psx_overlay_cache_name_parse(base_name(canon).c_str(), nullptr, nullptr);
}

// The slow half of publication: checks the path and maps the library without touching the index or
// the candidates. The caller owns the result and must pass it to commit or discard.
OverlayPreparedImage* overlay_loader_prepare_published(const char* dll_path) {
    char canon[OVERLAY_PATH_CAP];
    if (!published_path_valid(dll_path, canon, sizeof canon)) return nullptr;
    OverlayManifest man;
    overlay_manifest_parse_file(overlay_manifest_path(canon).c_str(), &man);
    LibHandle* h = ovl_library_open(canon, &man, nullptr);
    overlay_manifest_free(&man);
    if (!h) return nullptr;
    // The descriptor the library was mapped through still names the file
    // under the root (a link swapped in since is caught here).
    char again[OVERLAY_PATH_CAP];
    if (!overlay_path_canonicalize_fd(h->fd, again, sizeof again) || !cache_path_has_root(again, g_ovl.root_canon)) {
        ovl_library_close(h);
        return nullptr;
    }
    auto* img = new OverlayPreparedImage{};
    img->handle = h;
    // The path taken from the descriptor is stored, so the commit refers to the file that was
    // mapped.
    std::snprintf(img->path, sizeof img->path, "%s", again);
    return img;
}

// Registers a prepared library. The image is used up whatever the result, so the caller must not
// discard it afterwards.
int overlay_loader_commit_published(OverlayPreparedImage* image) {
    if (!image) return 0;
    LibHandle* h = image->handle;
    image->handle = nullptr;
    // A freeze or resimulation may have begun since the image was prepared, so the condition is
    // tested again at this point.
    if (g_ovl.load_freeze || core_netplay_is_resimulating()) {
        ovl_library_close(h);
        delete image;
        return 0;
    }
    char canon[OVERLAY_PATH_CAP];
    // The path is checked a second time, and a library loaded by the lazy path in the meantime is
    // not loaded twice.
    if (!published_path_valid(image->path, canon, sizeof canon) || ovl_loaded_find(canon) >= 0) {
        ovl_library_close(h);
        delete image;
        return 0;
    }
    delete image;
    return ovl_load_one_dll(canon, h);
}

// Releases an image that will not be committed. Null is accepted, so the result of a failed
// prepare can be passed straight in.
void overlay_loader_discard_prepared(OverlayPreparedImage* image) {
    if (!image) return;
    ovl_library_close(image->handle);
    delete image;
}

// ---- lookups the diagnostics use ----

int ovl_lazy_head(uint32_t slot) { return s_lazy_head[slot & 0xFFFFu]; }
// These three give the diagnostics the same tests as the loader. The record number is not range
// checked, and ovl_lazy_matches may refresh the record's remembered state.
int ovl_lazy_contains(int li, uint32_t phys) { return lazy_man_contains(&s_lazy[li].fn, phys); }
int ovl_lazy_matches(int li) { return lazy_man_matches(li); }
int ovl_path_loaded(const char* path) { return ovl_loaded_find(path) >= 0; }

// ---- the candidate registry ----

static int exact_head(uint32_t phys) {
    // A free slot ends the search, which is correct because slots are not emptied one by one: an
    // address would have been placed there at the latest.
    uint32_t s = hash_slot(phys);
    // Linear probing: the home slot, then +1, +2, ... wrapping.
    for (int i = 0; i < kIdxSlots; i++) {
        const IdxSlot& slot = s_idx[s];
        if (slot.addr == 0) return -1;
        if (slot.addr == phys) return slot.head;
        s = (s + 1) & 0xFFFFu;
    }
    return -1;
}

// Same probing as exact_head, but it can claim the first free slot. Both must step in the same
// way, or an inserted address would not be found again.
static IdxSlot* exact_slot(uint32_t phys, bool create) {
    uint32_t s = hash_slot(phys);
    for (int i = 0; i < kIdxSlots; i++) {
        IdxSlot& slot = s_idx[s];
        if (slot.addr == phys) return &slot;
        if (slot.addr == 0) {
            if (!create) return nullptr;
            slot.addr = phys;
            slot.head = -1;
            return &slot;
        }
        s = (s + 1) & 0xFFFFu;
    }
    return nullptr;
}

// Adds a function whether or not its code is in RAM at the moment. A mismatch is registered as
// invalid and can become valid when the overlay is loaded into RAM later, so the result 1 does not
// mean runnable.
int ovl_cand_register(uint32_t phys, OverlayFn fn, const ManFn* m, int dll, uint8_t tier) {
    if (g_ovl.cand_count >= kCandCap) {
        g_ovl.candidate_overflow++;
        return 0;
    }
    // A malformed record is refused before a table row is taken, and it does not count as
    // overflow.
    if (!man_structurally_valid(m)) return 0;
    const int ci = g_ovl.cand_count++;
    Candidate& c = s_cand[ci];
    c = Candidate{};
    c.addr = phys;
    c.fn = fn;
    c.dll = dll;
    c.tier = tier;
    c.state = ENTRY_VALID;
    c.nranges = m->n < 16 ? m->n : 16;
    for (int i = 0; i < c.nranges; i++) {
        c.range_lo[i] = m->lo[i] & 0x1FFFFFFFu;
        c.range_len[i] = m->len[i];
        // The range goes under the code watch before the first sum is taken, so that sum already
        // reflects a watched range.
        overlay_watch_set_code_range(c.range_lo[i], c.range_len[i]);
    }
    c.crc_code = m->crc;
    c.val_gen = ovl_ranges_gen(c.range_lo, c.range_len, c.nranges);
    const uint32_t crc = ovl_ranges_crc(c.range_lo, c.range_len, c.nranges);
    c.state = (crc == c.crc_code && ranges_delay_slots_hashed(c.range_lo, c.range_len, c.nranges)) ? ENTRY_VALID
                                                                                                   : ENTRY_INVALID;
    c.next = -1;
    IdxSlot* slot = exact_slot(phys, true);
    if (slot) {
        // The list is kept with the highest tier first, newest first within a tier. Adding tier 1
        // to a list of tiers 2, 1 gives 2, new 1, old 1. ovl_validate is tried in that order and
        // the first success is run.
        if (slot->head >= 0 && s_cand[slot->head].tier > tier) {
            int prev = slot->head;
            while (s_cand[prev].next >= 0 && s_cand[s_cand[prev].next].tier > tier) prev = s_cand[prev].next;
            c.next = s_cand[prev].next;
            s_cand[prev].next = ci;
        } else {
            c.next = slot->head;
            slot->head = ci;
        }
    }
    entry_bit_set(phys);
    bool stop = false;
    for (int i = 0; i < c.nranges && !stop; i++) {
        const uint32_t s = c.range_lo[i];
        if (s >= kRamBytes) continue;
        uint32_t first = s >> 12, last = (uint32_t)(((uint64_t)s + c.range_len[i] - 1) >> 12);
        if (last >= kPages) last = kPages - 1;
        for (uint32_t p = first; p <= last; p++) {
            // Ranges of one function often share a page. Since links are appended, a link from the
            // same candidate can only be the tail, so one comparison prevents duplicates.
            if (s_rpage_tail[p] >= 0 && s_rlinks[s_rpage_tail[p]].cand == ci) continue;
            // When links run out the index is incomplete, and the flag makes ovl_find_by_range go
            // through the whole candidate table instead.
            if (g_ovl.range_link_count >= (uint32_t)kRangeLinkCap) {
                g_ovl.range_overflow = 1;
                stop = true;
                break;
            }
            const int32_t k = (int32_t)g_ovl.range_link_count++;
            s_rlinks[k] = RangeLink{ci, -1};
            if (s_rpage_tail[p] >= 0) s_rlinks[s_rpage_tail[p]].next = k;
            else s_rpage_head[p] = k;
            s_rpage_tail[p] = k;
        }
    }
    // A new candidate may be a better answer than a remembered one, so the range cache is made
    // stale. 0 is skipped because reset cache entries carry it.
    if (++g_ovl.range_gen == 0) g_ovl.range_gen = 1;
    if (c.state == ENTRY_VALID) g_ovl.valid_count++;
    return 1;
}

// Validation against guest RAM; count selects the exact path's counters.
int ovl_validate(int ci, bool count) {
    // Decides whether a candidate may run now. An unchanged write sum repeats the last verdict,
    // and otherwise the code is hashed and the state updated. A blacklisted candidate stays
    // refused whatever RAM holds.
    Candidate& c = s_cand[ci];
    if (c.state == ENTRY_BLACKLIST) return 0;
    const uint32_t sum = ovl_ranges_gen(c.range_lo, c.range_len, c.nranges);
    // With no write since the last check a mismatch is as certain as a match, so an invalid
    // candidate is refused here without hashing.
    if (sum == c.val_gen) {
        if (c.state == ENTRY_VALID) {
            g_ovl.gen_fastpath++;
            return 1;
        }
        return 0;
    }
    const uint32_t crc = ovl_ranges_crc(c.range_lo, c.range_len, c.nranges);
    g_ovl.rehashes++;
    // The sum is stored even if the hash then fails, so a mismatch is not hashed again until the
    // code changes.
    c.val_gen = sum;
    const bool ok = crc == c.crc_code && ranges_delay_slots_hashed(c.range_lo, c.range_len, c.nranges);
    if (ok) {
        // The original code is back in RAM, as happens when a game reloads an overlay. valid_count
        // changes on transitions only, which keeps it equal to the number of valid candidates.
        if (c.state != ENTRY_VALID) {
            c.state = ENTRY_VALID;
            if (count) g_ovl.revalidations++;
            g_ovl.valid_count++;
        }
        return 1;
    }
    g_ovl.rehash_misses++;
    g_ovl.stale_blocked++;
    if (c.state == ENTRY_VALID) {
        g_ovl.invalidations++;
        if (g_ovl.valid_count > 0) g_ovl.valid_count--;
    }
    c.state = ENTRY_INVALID;
    return 0;
}

// Tests whether a candidate can be resumed at phys. The position tests come first and the RAM
// validation last, because that may hash.
static bool range_candidate_matches(int ci, uint32_t phys) {
    const Candidate& c = s_cand[ci];
    if (c.state == ENTRY_BLACKLIST || c.nranges < 1) return false;
    bool inside = false;
    uint32_t lowest = 0xFFFFFFFFu;
    for (int i = 0; i < c.nranges; i++) {
        if (phys >= c.range_lo[i] && phys - c.range_lo[i] < c.range_len[i]) inside = true;
        if (c.range_lo[i] < lowest) lowest = c.range_lo[i];
    }
    // The lowest range must start at the registered entry. A function with code below its entry is
    // not used for resuming in the middle.
    if (!inside || lowest != c.addr) return false;
    return ovl_validate(ci, false) != 0;
}

int ovl_find_by_range(uint32_t phys) {
    // Finds the best valid candidate whose body contains phys, or -1. Addresses above the 2 MB of
    // main RAM have no page list.
    if (!g_ovl.active || phys > 0x1FFFFFu) return -1;
    RangePcCache& slot = s_rcache[(phys * 14769u) & 0x3FFFu];
    // A remembered candidate is used if it still matches. A remembered -1 is not trusted to last,
    // since a write to RAM can make a candidate valid without changing range_gen.
    if (slot.phys == phys && slot.generation == g_ovl.range_gen && slot.cand >= 0 && slot.cand < g_ovl.cand_count &&
        range_candidate_matches(slot.cand, phys))
        return slot.cand;
    int best = -1;
    auto consider = [&](int ci) {
        if (!range_candidate_matches(ci, phys)) return;
        // The highest tier wins, and within a tier the candidate registered last.
        if (best < 0 || s_cand[ci].tier > s_cand[best].tier || (s_cand[ci].tier == s_cand[best].tier && ci > best))
            best = ci;
    };
    if (g_ovl.range_overflow) {
        for (int ci = 0; ci < g_ovl.cand_count; ci++) consider(ci);
    } else {
        for (int k = s_rpage_head[phys >> 12]; k >= 0; k = s_rlinks[k].next) consider(s_rlinks[k].cand);
    }
    slot = RangePcCache{phys, g_ovl.range_gen, best};
    return best;
}

// ---- native execution ----

static bool blocked(uint32_t phys) {
    for (int i = 0; i < g_ovl.block_count; i++)
        if (g_ovl.block[i] == phys) return true;
    return false;
}

// Numbers candidates in the order they are first about to run and refuses those above the limit.
// With a limit of 3 the fourth distinct candidate is interpreted, which helps to narrow a fault
// down to one function.
static bool native_rank_allows(int ci, uint32_t pc) {
    // 0xFFFFFFFF means that no limit is set, and then no ranks are handed out.
    if (g_ovl.rank_limit == 0xFFFFFFFFu) return true;
    Candidate& c = s_cand[ci];
    if (c.native_rank == 0) {
        c.native_rank = g_ovl.next_rank++;
        const char* path = ovl_owner_path(c.dll);
        std::printf("brevian: native-rank rank=%u candidate=%d owner=0x%08X pc=0x%08X crc=0x%08X dll=%s frame=%llu "
                    "cycle=%llu allow=%d\n",
                    c.native_rank, ci, c.addr, pc, c.crc_code, path ? path : "<loading>",
                    (unsigned long long)debug_server_frame_count(), (unsigned long long)psx_cycle_count,
                    c.native_rank <= g_ovl.rank_limit ? 1 : 0);
        std::fflush(stdout);
    }
    if (c.native_rank <= g_ovl.rank_limit) return true;
    g_ovl.rank_refusals++;
    return false;
}

static void set_inprogress(uint32_t v) {
    // The value is mirrored into a global with an atomic store, so diagnostics can read the
    // running function without going through the loader.
    g_ovl.inprogress = v;
    __atomic_store_n(&g_overlay_native_addr, v, __ATOMIC_RELAXED);
}

// An optional interrupt check after native code returns. It shares irq_last_cycle with
// ci_suppressed_now, so both draw on one budget.
static void post_dispatch_pump(CPUState* cpu) {
    if (!g_ovl.irq_post_pump || g_ovl.in_shadow) return;
    if (g_ovl.irq_budget) {
        // With a budget of 1000 and a last check at cycle 5000, a return at 5600 is skipped and
        // one at 6000 checks. ~0 means no check has happened yet, so the first is let through.
        if (g_ovl.irq_last_cycle != ~0ull && psx_cycle_count - g_ovl.irq_last_cycle < g_ovl.irq_budget) {
            g_ovl.irq_suppressed++;
            return;
        }
        g_ovl.irq_last_cycle = psx_cycle_count;
    }
    if (cpu->pc) psx_check_interrupts_at(cpu, cpu->pc);
    else psx_check_interrupts(cpu);
}

// Runs candidate ci; range_form resumes inside its body at addr.
int ovl_native_run(int ci, CPUState* cpu, uint32_t addr, bool range_form) {
    // Surrounds a native call with its bookkeeping. Calls nest, because native code can dispatch
    // again, so the previous address, phase and flush hook are saved here and put back afterwards.
    // 0 means the caller must interpret instead.
    Candidate& c = s_cand[ci];
    uint32_t ring_slot = 0;
    ovl_ring_record(range_form ? addr : c.addr, c.crc_code, &ring_slot);
    g_ovl.calls_total++;
    const uint32_t saved_inprog = g_ovl.inprogress;
    set_inprogress(c.addr);
    if (g_ovl.hot_enabled) ovl_hot_note(c.addr);
    const bool pushed = g_ovl.active_depth < kActiveCap;
    // overlay_loader_active_write_check uses this stack to find running functions that a write
    // touches, and overlay_ci_at_wrapper uses its top.
    if (pushed) g_ovl.active_stack[g_ovl.active_depth++] = ci;
    g_ovl.disp_native++;
    const uint32_t seq = ring_slot;
    if (!range_form && g_core_diag.log_marker) g_core_diag.log_marker(c.addr, seq, 0);
    const int saved_phase = g_exec_phase;
    OverlayFlushFn saved_flush = g_overlay_flush_pending_cycles;
    // The calling library's pending cycles are reported before its hook is replaced. Otherwise the
    // called function would start from a cycle count that is too low.
    if (saved_flush) saved_flush();
    g_overlay_flush_pending_cycles = c.dll < kLoadedCap ? ovl_owner_flush(c.dll) : nullptr;
    // Follows each change of the flush hook, here and after the call, so the store path agrees
    // with the hook in force.
    psx_store_path_sync();
    g_exec_phase = 2;
    // The body reads pc to find the point at which to resume. For a normal call from the entry, pc
    // is left as it was.
    if (range_form) cpu->pc = addr;
    c.fn(cpu);
    // Reports the cycles of the function that just ran while its own hook is still in place. Only
    // then does the caller's hook return.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_overlay_flush_pending_cycles = saved_flush;
    psx_store_path_sync();
    g_exec_phase = saved_phase;
    // Runs after hook and phase are restored, so an interrupt delivered here is accounted to the
    // caller, while this candidate is still on the active stack.
    post_dispatch_pump(cpu);
    if (!range_form && g_core_diag.log_marker) g_core_diag.log_marker(c.addr, seq, 1);
    if (g_ovl.active_depth > 0) g_ovl.active_depth--;
    ovl_ring_returned(ring_slot);
    set_inprogress(saved_inprog);
    // psx_native_bad_entry sets this flag when the code could not start at the requested pc. The
    // run is recounted as interpreted, and 0 sends the address to the interpreter.
    if (g_ovl.native_bad_entry) {
        g_ovl.native_bad_entry = 0;
        g_ovl.disp_native--;
        g_ovl.disp_interp++;
        return 0;
    }
    return 1;
}

static inline bool eligible(uint32_t phys) {
    // Loading is considered for the first 64 KB, for addresses from the configured overlay floor
    // up, and in between for pages marked dirty.
    return phys < 0x10000u || phys >= g_overlay_region_floor || dirty_ram_is_dirty(phys);
}

// 16384 slots indexed by word address, so addresses 64 KB apart, such as 0x10000 and 0x20000,
// share a slot and replace each other. The stored phys tells them apart.
static inline LazyMissEntry& miss_slot(uint32_t phys) { return s_miss[(phys >> 2) & 0x3FFFu]; }

static bool lazy_entry_exists(uint32_t phys) {
    for (int li = s_lazy_head[hash_slot(phys)]; li >= 0; li = s_lazy[li].next_entry)
        if ((s_lazy[li].fn.entry & 0x1FFFFFFFu) == phys) return true;
    return false;
}

// Counts the fallback and returns 0, which tells the caller to interpret.
static int refuse() {
    g_ovl.disp_interp++;
    return 0;
}

// Chooses how to run addr. The order is: remembered miss, candidates at the exact entry,
// candidates containing the address, lazy load, then the diagnostic gates. A nonzero result means
// the call was carried out, 0 that the interpreter must do it.
int overlay_loader_dispatch(CPUState* cpu, uint32_t addr) {
    if (!g_ovl.active) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const bool elig = eligible(phys);
    if (elig) {
        // If no watched code was written, no dirty-code generation passed and no library was added
        // since the miss, the search would end the same way, so it is skipped.
        const LazyMissEntry& m = miss_slot(phys);
        if (m.phys == phys && m.code_gen == g_dirty_ram_code_gen && m.watched_code_gen == g_ovl.lazy_watched_code_gen &&
            m.loader_gen == g_ovl.lazy_loader_gen)
            return refuse();
    }
    bool tried_load = false;
    // A successful load in the first pass repeats the lookup with the new candidates. The second
    // pass does not load, so the loop ends.
    for (int pass = 0; pass < 2; pass++) {
        int sel = -1;
        bool range_form = false;
        const int head = exact_head(phys);
        if (head < 0) {
            // -2 means the range search has not been done yet and -1 that it found nothing. This
            // avoids searching twice in one pass.
            int rc = -2;
            if (elig && pass == 0) {
                bool want = true;
                // A loaded function that already contains the address makes a load unnecessary.
                // The exception is a cached function with exactly this entry when the containing
                // one touches devices and would be refused below.
                if (g_psx_cps_mode) {
                    const bool lazy_exact = lazy_entry_exists(phys);
                    rc = ovl_find_by_range(phys);
                    want = rc < 0 || (lazy_exact && s_cand[rc].device_touch);
                }
                if (want) {
                    tried_load = true;
                    if (ovl_try_load_region(phys)) continue;
                }
            }
            if (g_psx_cps_mode) {
                if (rc == -2) rc = ovl_find_by_range(phys);
                const bool probed = phys == ovl_probe_pc() && phys != 0;
                if (probed) ovl_probe_hit(phys, rc);
                if (rc >= 0) {
                    // find_by_range validated it; the probe notes how.
                    if (probed) ovl_probe_matched(1);
                    sel = rc;
                    range_form = true;
                }
            }
        } else {
            // The list is sorted by tier, so the first candidate that validates is the best one
            // and the rest need no hashing.
            for (int c = head; c >= 0; c = s_cand[c].next) {
                if (s_cand[c].state == ENTRY_BLACKLIST) continue;
                if (ovl_validate(c, true)) {
                    sel = c;
                    break;
                }
            }
        }
        if (sel < 0) {
            // Functions are known at this address but none matches RAM. Another overlay may now
            // occupy it, and its library may still be waiting in the cache.
            if (pass == 0 && elig && !tried_load) {
                tried_load = true;
                if (ovl_try_load_region(phys)) continue;
            }
            // The miss is remembered with the current generations. Addresses that are not eligible
            // do not consult the table, so they are not stored.
            if (elig) {
                LazyMissEntry& m = miss_slot(phys);
                m = LazyMissEntry{phys, g_dirty_ram_code_gen, g_ovl.lazy_watched_code_gen, g_ovl.lazy_loader_gen};
            }
            return refuse();
        }
        Candidate& c = s_cand[sel];
        const bool probed = range_form && phys == ovl_probe_pc() && phys != 0;
        // Functions marked as touching devices are left to the interpreter even though their code
        // matches.
        if (c.device_touch) {
            if (probed) ovl_probe_outcome(3);
            return refuse();
        }
        // A shadow run that re-enters its own function in the middle must continue natively. The
        // gates below would otherwise turn it away halfway.
        const bool shadow_self = range_form && g_ovl.in_shadow && g_ovl.shadow_cand == sel;
        if (!shadow_self) {
            if (g_ovl.diff_mode && ovl_diff_selected(sel) && addr >= 0x10000u) {
                // The comparison of native and interpreted results starts from a function entry,
                // outside another comparison and outside an exception handler. Entries into the
                // middle are interpreted while it is selected.
                if (!range_form && !g_ovl.in_shadow) {
                    if (psx_get_in_exception()) {
                        g_ovl.interior_gated++;
                        return refuse();
                    }
                    return ovl_shadow_run(sel, cpu, addr);
                }
                if (range_form) {
                    g_ovl.interior_gated++;
                    if (probed) ovl_probe_outcome(5);
                    return refuse();
                }
            }
            // With native execution off, the counter still records how often a native function
            // would have run.
            if (!g_ovl.native_exec) {
                g_ovl.would_run++;
                if (probed) ovl_probe_outcome(4);
                return refuse();
            }
            // Blocking works by the function's entry and, when resuming in the middle, also by the
            // address actually asked for.
            const bool hit = blocked(c.addr) || (range_form && blocked(phys));
            if (hit) {
                g_ovl.block_hits++;
                g_ovl.would_run++;
                if (probed) ovl_probe_outcome(4);
                return refuse();
            }
            if (!native_rank_allows(sel, addr)) {
                g_ovl.would_run++;
                if (probed) ovl_probe_outcome(7);
                return refuse();
            }
        }
        if (probed) ovl_probe_outcome(2);
        return ovl_native_run(sel, cpu, addr, range_form);
    }
    return refuse();
}

int overlay_loader_call_native(CPUState* cpu, uint32_t addr) {
    // Entry for direct calls from native code. It holds interrupt checks off for the length of the
    // call and optionally logs registers before and after.
    if (!g_ovl.active || !g_ovl.native_exec) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // A quick exit if neither a loaded nor a cached function starts at this address. A function
    // merely containing it is not looked for here.
    if (exact_head(phys) < 0 && !lazy_entry_exists(phys)) return 0;
    const bool fp = overlay_fp_enabled() != 0;
    uint32_t regs[34];
    if (fp) overlay_regs_snap(regs, cpu);
    static int s_defer = -1;
    // The variable is read on the first call and the answer kept, so later changes to it have no
    // effect. Deferral is on unless it starts with 0, n or N.
    if (s_defer < 0) {
        const char* v = std::getenv("PSX_OVERLAY_UNIT_DEFER");
        s_defer = !(v && (v[0] == '0' || v[0] == 'n' || v[0] == 'N'));
    }
    const int saved = g_call_unit_depth;
    // A depth above 0 makes ci_skip turn down interrupt checks from native code, so the called
    // unit is not interrupted partway.
    if (s_defer) g_call_unit_depth++;
    const int r = overlay_loader_dispatch(cpu, addr);
    // The saved value is written back instead of counting down, so an imbalance inside the call
    // does not carry over.
    g_call_unit_depth = saved;
    if (fp && r) overlay_fp_log(addr, regs, cpu, 1);
    return r;
}

// ---- interrupt checks asked for by native code ----

static bool ci_suppressed_now() {
    // Applies the diagnostic switches. During a shadow run interrupts are held back entirely,
    // since delivering one would change the state being compared.
    if (g_ovl.in_shadow) return true;
    if (g_ovl.irq_suppress) {
        // A rate of 0 suppresses every check. With a rate of 4, calls 4, 8, 12 and so on get
        // through to the remaining tests.
        if (g_ovl.irq_ratelimit == 0) return true;
        if (++g_ovl.irq_calls % g_ovl.irq_ratelimit != 0) return true;
    }
    // Bit 2 is the CD-ROM line. The check is dropped if that is the only enabled line pending: a
    // value of 4 is dropped, but 5, with vertical blank as well, goes on.
    if (g_ovl.irq_no_cdrom && (g_i_stat & g_i_mask) == 4u) return true;
    if (g_ovl.irq_budget) {
        if (g_ovl.irq_last_cycle != ~0ull && psx_cycle_count - g_ovl.irq_last_cycle < g_ovl.irq_budget) return true;
        // The budget is spent as soon as a check gets this far, even if ci_skip then finds nothing
        // pending.
        g_ovl.irq_last_cycle = psx_cycle_count;
    }
    return false;
}

// Returns true if no interrupt check is needed. The tests go from cheap to costly, and each exit
// has its own counter for the diagnostics.
static bool ci_skip(CPUState* cpu) {
    if (g_call_unit_depth > 0) {
        g_ovl.ci_unit++;
        return true;
    }
    if (ci_suppressed_now()) {
        g_ovl.ci_supp++;
        g_ovl.irq_suppressed++;
        return true;
    }
    // A software interrupt the program raised itself (its own CAUSE write)
    // pends with no line up: the check decides as it does between blocks
    // of interpreted code.
    const uint32_t sr = cpu->cop0[PSX_COP0_SR];
    if ((sr & 1u) && (sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u)) {
        g_ovl.ci_enter++;
        return false;
    }
    if ((g_i_stat & g_i_mask) == 0) {
        g_ovl.ci_none++;
        return true;
    }
    // 0x401 is the interrupt enable bit and the mask bit of the hardware interrupt line in the
    // status register. Both must be set, or a pending line cannot be taken.
    if ((sr & 0x401u) != 0x401u) {
        g_ovl.ci_sr++;
        return true;
    }
    if (!psx_interrupt_delivery_needed(cpu)) {
        g_ovl.ci_deliv++;
        return true;
    }
    g_ovl.ci_enter++;
    return false;
}

static void ci_perform(CPUState* cpu, bool at, uint32_t resume_pc) {
    // With deferral on, the CD-ROM bit is hidden during the check so that other sources can still
    // be delivered, and is set again afterwards.
    const bool defer = g_ovl.irq_defer_cdrom && (g_i_stat & 4u);
    if (defer) g_i_stat &= ~4u;
    if (at) psx_check_interrupts_at(cpu, resume_pc);
    else psx_check_interrupts(cpu);
    if (defer) g_i_stat |= 4u;
}

static void overlay_ci_wrapper(CPUState* cpu) {
    if (ci_skip(cpu)) return;
    ci_perform(cpu, false, 0);
}

// The form for native code that knows where it will resume. It also decides whether that address
// belongs to the running code, in which case idle notes are suppressed during the check.
static void overlay_ci_at_wrapper(CPUState* cpu, uint32_t resume_pc) {
    if (ci_skip(cpu)) return;
    const uint32_t rp = resume_pc & 0x1FFFFFFFu;
    // Resuming at the return address in register 31 counts as internal, and so does any address
    // within the ranges of the innermost running candidate.
    bool internal = rp == (cpu->gpr[31] & 0x1FFFFFFFu);
    if (!internal && g_ovl.active_depth > 0) {
        const Candidate& top = s_cand[g_ovl.active_stack[g_ovl.active_depth - 1]];
        for (int i = 0; i < top.nranges && !internal; i++)
            internal = rp >= top.range_lo[i] && rp - top.range_lo[i] < top.range_len[i];
    }
    // A counter is used instead of a flag, so nested checks do not end the suppression too early.
    if (internal) g_idle_note_suppress++;
    ci_perform(cpu, true, resume_pc);
    if (internal) g_idle_note_suppress--;
}

// ---- writes, restores, bad entries ----

void overlay_loader_active_write_check(uint32_t phys, uint32_t size) {
    // Called for guest writes while native code may be running. A write into a running function
    // means that its compiled form no longer agrees with RAM, so the candidate is blacklisted.
    const uint64_t lo = phys & 0x1FFFFFFFu, hi = lo + size;
    // The whole stack is searched, because a function further up will continue after the inner
    // ones return.
    for (int d = 0; d < g_ovl.active_depth; d++) {
        Candidate& c = s_cand[g_ovl.active_stack[d]];
        for (int i = 0; i < c.nranges; i++) {
            const uint64_t s = c.range_lo[i], e = s + c.range_len[i];
            // Both intervals are half open: 4 bytes written at 0x10FFC end at 0x11000 and do not
            // touch a range starting there.
            if (lo >= e || s >= hi) continue;
            if (c.state == ENTRY_BLACKLIST) break;
            // The candidate leaves the valid set here. ovl_validate returns early for blacklisted
            // entries and would not correct the count later.
            if (c.state == ENTRY_VALID && g_ovl.valid_count > 0) g_ovl.valid_count--;
            c.state = ENTRY_BLACKLIST;
            g_ovl.blacklisted++;
            g_ovl.self_mod_writes++;
            g_ovl.last_write_pc = g_debug_last_store_pc;
            g_ovl.last_write_addr = phys;
            g_ovl.last_write_size = size;
            ovl_msg("blacklist self-mod entry 0x%08X (write 0x%08X)", c.addr, phys);
            break;
        }
    }
}

void overlay_loader_note_code_write(void) {
    // A write to watched code may bring in an overlay that the cache knows, so earlier misses must
    // be looked at again. Wrapping is handled as in ovl_bump_loader_gen.
    if (++g_ovl.lazy_watched_code_gen == 0) {
        std::memset(s_miss, 0, sizeof s_miss);
        g_ovl.lazy_watched_code_gen = 1;
    }
}

void overlay_loader_clear_lazy_miss(void) {
    // The misses become stale through the generation, without clearing the table.
    ovl_bump_loader_gen();
    g_ovl.checked_count = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
    // A restored state can replace RAM without the write sums showing it. Shifting each stored sum
    // by half the range, for example 5 to 0x80000005, makes it differ from an unchanged sum, so
    // the next validation hashes the code.
    for (int i = 0; i < g_ovl.cand_count; i++) s_cand[i].val_gen -= 0x80000000u;
}

static void psx_native_bad_entry(CPUState*, uint32_t owner, uint32_t pc) {
    // Called by library code. It only notes the failure; ovl_native_run reads and clears the flag
    // after the function has returned.
    g_ovl.native_bad_entry = 1;
    g_ovl.bad_owner = owner;
    g_ovl.bad_pc = pc;
    g_ovl.bad_count++;
}

static void overlay_dispatch_call_probed(CPUState* cpu, uint32_t addr, uint32_t ra) {
    // The probe is told before and after the call, and the execution phase is saved around it
    // because the dispatched code can change it.
    dirty_ram_xprobe_call_note(cpu, addr, ra, 0);
    const int saved = g_exec_phase;
    g_exec_phase = 3;
    psx_dispatch_call(cpu, addr, ra);
    g_exec_phase = saved;
    dirty_ram_xprobe_call_note(cpu, addr, ra, 1);
}

// ---- the callback table ----

namespace {

// Static storage, so the pointer given to overlay_init stays valid for as long as a library holds
// it.
OverlayCallbacks s_callbacks;

// These wrappers give each runtime function the exact signature of its table field. Some also
// convert, as cb_load_half and cb_load_byte do when they narrow the loaded value.
void cb_advance_cycles(uint32_t n) { psx_advance_cycles(n); }
void cb_log_call_entry(uint32_t a) { debug_server_log_call_entry(a); }
uint16_t cb_load_half(CPUState* c, uint32_t a, uint32_t rt, uint32_t m) {
    return (uint16_t)psx_cyc_load_half_slow(c, a, rt, m);
}
uint8_t cb_load_byte(CPUState* c, uint32_t a, uint32_t rt, uint32_t m) {
    return (uint8_t)psx_cyc_load_byte(c, a, rt, m);
}
void cb_muldiv_set(CPUState* c, uint32_t l) { psx_muldiv_set(c, l); }
void cb_muldiv_stall(CPUState* c) { psx_muldiv_stall(c); }
// Registers are unsigned in the table's signature, but the signed multiply's latency depends on
// the value read as signed, hence the cast.
uint32_t cb_mult_s(uint32_t rs) { return psx_mult_latency_s((int32_t)rs); }
uint32_t cb_mult_u(uint32_t rs) { return psx_mult_latency_u(rs); }
void cb_gte_stall(CPUState* c) { psx_gte_stall(c); }
void cb_gte_read(CPUState* c, uint32_t rt) { psx_gte_read(c, rt); }
void cb_precision_store(uint32_t addr, uint8_t reg) { gte_precision_store_word(addr, reg); }

}  // namespace

// Must run before the first library is loaded, because ovl_load_one_dll passes the table to
// overlay_init. overlay_loader_init calls it ahead of the scan.
void ovl_init_callbacks() {
    OverlayCallbacks& t = s_callbacks;
    t.dispatch_call = overlay_dispatch_call_probed;
    t.check_interrupts = overlay_ci_wrapper;
    t.check_interrupts_at = overlay_ci_at_wrapper;
    t.advance_cycles = cb_advance_cycles;
    t.gte_execute = gte_execute;
    t.psx_syscall = psx_syscall;
    t.psx_unknown_dispatch = psx_unknown_dispatch;
    t.log_call_entry = cb_log_call_entry;
    t.psx_restore_state_escape = psx_restore_state_escape;
    // The bail flags are passed by address, so library code sees and changes the live values.
    t.call_bail_flag = &g_psx_call_bail;
    t.bail_first = &g_psx_bail_first;
    t.bail_resolved = &g_psx_bail_resolved;
    t.ws_backdrop_x = psx_ws_backdrop_x;
    t.ws_x_margin = psx_ws_x_margin;
    t.ws_sprite_tag = psx_ws_sprite_tag;
    t.ws_backdrop_value = psx_ws_backdrop_value;
    t.psx_native_bad_entry = psx_native_bad_entry;
    t.cyc_load_word = psx_cyc_load_word_slow;
    t.cyc_load_half = cb_load_half;
    t.cyc_load_byte = cb_load_byte;
    t.cyc_lwc2_read = psx_cyc_lwc2_read;
    t.icache_fetch = psx_icache_fetch_fn;
    t.muldiv_set = cb_muldiv_set;
    t.muldiv_stall = cb_muldiv_stall;
    t.mult_latency_s = cb_mult_s;
    t.mult_latency_u = cb_mult_u;
    t.gte_stall = cb_gte_stall;
    t.gte_read = cb_gte_read;
    t.slice_block = psx_slice_block_impl;
    t.gte_read_data = gte_read_data;
    t.gte_read_ctrl = gte_read_ctrl;
    t.gte_write_data = gte_write_data;
    t.gte_write_ctrl = gte_write_ctrl;
    t.rfe_mark_escape = psx_rfe_mark_escape;
    t.ws_player_x_bound = psx_ws_player_x_bound;
    t.gte_precision_store_word = cb_precision_store;
    t.ws_depth_bound = psx_ws_depth_bound;
    t.ws_plane_nx = psx_ws_plane_nx;
    t.ws_xclip_bound = psx_ws_xclip_bound;
    t.ws_cull_keep_result = psx_ws_cull_keep_result;
    t.ws_aspect_cone_result = psx_ws_aspect_cone_result;
    t.ws_angle_widen = psx_ws_angle_widen;
    t.game_text_native_ok = psx_game_text_native_ok;
    t.pgxp = pgxp_hooks();
}

const OverlayCallbacks* overlay_loader_callbacks(void) { return &s_callbacks; }

// ---- start-up ----

void overlay_loader_init(const char* cache_dir, const char* game_id, uint32_t config_hash) {
    // Start-up order matters: empty lists and paths first, then callbacks, then the scan, then
    // preloading, which registers candidates, and last the warm queue, which reads the finished
    // index.
    g_ovl.hot_enabled = env_on("PSX_RUNTIME_PERF_DIAG");
    std::memset(s_rpage_head, 0xFF, sizeof s_rpage_head);
    std::memset(s_rpage_tail, 0xFF, sizeof s_rpage_tail);
    g_ovl.range_link_count = 0;
    g_ovl.range_overflow = 0;
    // A zeroed slot would name candidate 0, so the slots are set to -1, which ovl_find_by_range
    // does not accept as a hit.
    for (RangePcCache& r : s_rcache) r.cand = -1;
    std::snprintf(g_ovl.cache_dir, sizeof g_ovl.cache_dir, "%s", cache_dir ? cache_dir : "");
    std::snprintf(g_ovl.game_id, sizeof g_ovl.game_id, "%s", game_id ? game_id : "");
    g_ovl.config_hash = config_hash;
    {
        std::lock_guard<std::mutex> lock(s_root_mu);
        // A canonical root from an earlier call may belong to another folder, so it is computed
        // again when next needed.
        g_ovl.root_canon_ok = 0;
    }
    // Every mapped library keeps its descriptor open.
    struct rlimit rl;
    if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        // The soft limit is raised to the hard one, which needs no privilege. If that fails,
        // start-up goes on with the old limit.
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
    }
    if (g_core_diag.ds_init) g_core_diag.ds_init(g_ovl.cache_dir, g_ovl.game_id);
    ovl_init_callbacks();
    ovl_scan_cache_dir();
    ovl_load_bios_resident_shards();
    ovl_warm_queue_boot_text();
    if (const char* v = env_text("PSX_NATIVE_BLOCK")) {
        std::string text = v;
        int added = 0;
        size_t pos = 0;
        while (pos < text.size()) {
            // Addresses are separated by spaces, tabs or commas. In "0x80012340, 0x80045678" the
            // comma and the space yield an empty token between them, which is skipped.
            const size_t end = text.find_first_of(" \t,", pos);
            const std::string tok = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? text.size() : end + 1;
            if (tok.empty()) continue;
            const uint32_t val = (uint32_t)std::strtoul(tok.c_str(), nullptr, 0);
            // Unreadable text also gives 0, so this skips typing errors together with a literal
            // zero.
            if (val == 0) continue;
            const int before = g_ovl.block_count;
            // A duplicate returns the old count and a full list returns -1, so a larger result
            // means that an address was really added.
            if (overlay_loader_native_block_add(val) > before) added++;
        }
        ovl_msg("PSX_NATIVE_BLOCK seeded %d native-block entr%s from '%s'", added, added == 1 ? "y" : "ies", v);
    }
    if (const char* v = env_text("PSX_NATIVE_RANK_LIMIT")) {
        uint64_t n = env_number(v);
        // 0xFFFFFFFF would switch the limit off, so a large number is reduced to the highest real
        // limit.
        if (n > 0xFFFFFFFEull) n = 0xFFFFFFFEull;
        overlay_loader_set_rank_limit((uint32_t)n);
        std::printf("brevian: PSX_NATIVE_RANK_LIMIT=%u: first-seen candidate bisection ON\n", g_ovl.rank_limit);
        std::fflush(stdout);
    }
    if (env_on("PSX_OVERLAY_NATIVE_OFF")) {
        g_ovl.native_exec = 0;
        ovl_msg("PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot");
    }
    // Complete suppression takes precedence: the rate limit is read only if it is not set.
    if (env_on("PSX_OVERLAY_IRQ_SUPPRESS")) {
        overlay_loader_set_irq_suppress(1, 0);
        g_ovl.irq_ratelimit = 0;
        ovl_msg("PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot");
    } else if (const char* v = env_text("PSX_OVERLAY_IRQ_RATELIMIT")) {
        uint32_t n = (uint32_t)env_number(v);
        // A rate of 0 would suppress everything in ci_suppressed_now, so it is turned into 1,
        // which lets every call through.
        if (n == 0) n = 1;
        overlay_loader_set_irq_suppress(1, (int)n);
        ovl_msg("PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every %u call(s)", n);
    }
    if (const char* v = env_text("PSX_OVERLAY_IRQ_BUDGET")) {
        g_ovl.irq_budget = (uint32_t)env_number(v);
        // ~0 marks that no check has been made, so the first one is not held back by the budget.
        g_ovl.irq_last_cycle = ~0ull;
        ovl_msg("PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every %u guest cycle(s)", g_ovl.irq_budget);
    }
    if (env_on("PSX_OVERLAY_IRQ_NO_CDROM")) {
        g_ovl.irq_no_cdrom = 1;
        ovl_msg("PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed");
    }
    if (env_on("PSX_OVERLAY_IRQ_DEFER_CDROM")) {
        g_ovl.irq_defer_cdrom = 1;
        ovl_msg("PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred");
    }
    if (env_on("PSX_OVERLAY_IRQ_POST_PUMP")) {
        g_ovl.irq_post_pump = 1;
        g_ovl.irq_last_cycle = ~0ull;
        ovl_msg("PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled");
    }
    if (env_on("PSX_OVERLAY_DIFF")) {
        g_ovl.diff_mode = 1;
        ovl_msg("PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot");
    }
    if (const char* v = env_text("PSX_OVERLAY_DIFF_ADDR")) {
        g_ovl.diff_addr = (uint32_t)env_number(v);
        ovl_msg("PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X", g_ovl.diff_addr);
    }
    // Set last, because dispatch, rescan and publication refuse to work until the tables are
    // complete.
    g_ovl.active = 1;
    g_overlay_entry_bits = s_entry_bits;
}

// ---- switches and getters ----

int overlay_loader_native_block_add(uint32_t addr) {
    // Stored without segment bits, so 0x80012340 and 0x00012340 are the same block. The result is
    // the number of blocks, unchanged for a duplicate, or -1 if the list is full.
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (blocked(phys)) return g_ovl.block_count;
    if (g_ovl.block_count >= kBlockCap) return -1;
    g_ovl.block[g_ovl.block_count++] = phys;
    return g_ovl.block_count;
}

void overlay_loader_native_block_clear(void) {
    g_ovl.block_count = 0;
    g_ovl.block_hits = 0;
}

int overlay_loader_native_block_list(uint32_t* out, int max) {
    // The result is the total, which may exceed max. With a null out nothing is copied, so a
    // caller can ask for the size first.
    for (int i = 0; out && i < g_ovl.block_count && i < max; i++) out[i] = g_ovl.block[i];
    return g_ovl.block_count;
}

uint64_t overlay_loader_native_block_hits(void) { return g_ovl.block_hits; }

// Numbering restarts at 1 with each new limit, because 0 in a candidate means that no rank has
// been given.
void overlay_loader_set_rank_limit(uint32_t limit) {
    g_ovl.rank_limit = limit;
    g_ovl.next_rank = 1;
    g_ovl.rank_refusals = 0;
}

void overlay_loader_set_native_exec(int on) { g_ovl.native_exec = on ? 1 : 0; }
int overlay_loader_get_native_exec(void) { return g_ovl.native_exec; }

// A rate of zero or below together with on suppresses every check. Both counters restart, so the
// new setting is measured from zero.
void overlay_loader_set_irq_suppress(int on, int rate_limit) {
    g_ovl.irq_suppress = on ? 1 : 0;
    g_ovl.irq_ratelimit = rate_limit > 0 ? (uint32_t)rate_limit : 0;
    g_ovl.irq_calls = 0;
    g_ovl.irq_suppressed = 0;
}

uint64_t overlay_loader_get_irq_suppress(void) { return g_ovl.irq_suppressed; }

void overlay_loader_get_irq_settings(int* mode, uint32_t* ratelimit, uint64_t* suppressed) {
    if (mode) *mode = g_ovl.irq_suppress;
    if (ratelimit) *ratelimit = g_ovl.irq_ratelimit;
    if (suppressed) *suppressed = g_ovl.irq_suppressed;
}

uint32_t overlay_loader_get_inprogress(void) { return g_ovl.inprogress; }
uint32_t overlay_loader_native_inprogress(void) { return g_ovl.inprogress; }
// Counts candidates whose last validation succeeded. The candidate count in the next getter also
// includes invalid and blacklisted ones.
int overlay_loader_registered_count(void) { return g_ovl.valid_count; }
int overlay_loader_candidate_count(void) { return g_ovl.cand_count; }
uint64_t overlay_loader_gen_fastpath(void) { return g_ovl.gen_fastpath; }
uint32_t overlay_loader_range_link_count(void) { return g_ovl.range_link_count; }
int overlay_loader_range_index_overflow(void) { return g_ovl.range_overflow; }
uint32_t overlay_loader_lazy_manifest_count(void) { return g_ovl.lazy_count; }
int overlay_loader_lazy_manifest_overflow(void) { return g_ovl.lazy_overflow; }
uint64_t overlay_loader_candidate_overflow(void) { return g_ovl.candidate_overflow; }
uint64_t overlay_loader_pair_aliases(void) { return g_ovl.pair_aliases; }
int overlay_loader_call_unit_depth(void) { return g_call_unit_depth; }
uint32_t overlay_loader_blacklisted_count(void) { return g_ovl.blacklisted; }

void overlay_loader_bad_entry_stats(uint32_t* owner, uint32_t* pc, uint64_t* count) {
    // Null pointers are allowed here and in the getters below, so a caller can ask for just the
    // values it needs.
    if (owner) *owner = g_ovl.bad_owner;
    if (pc) *pc = g_ovl.bad_pc;
    if (count) *count = g_ovl.bad_count;
}

void overlay_loader_get_ci_skip_diag(uint64_t* unit, uint64_t* supp, uint64_t* none, uint64_t* sr, uint64_t* deliv,
                                     uint64_t* enter) {
    // The first five count the reasons why ci_skip turned a check down, and the last counts those
    // that went on to be performed.
    if (unit) *unit = g_ovl.ci_unit;
    if (supp) *supp = g_ovl.ci_supp;
    if (none) *none = g_ovl.ci_none;
    if (sr) *sr = g_ovl.ci_sr;
    if (deliv) *deliv = g_ovl.ci_deliv;
    if (enter) *enter = g_ovl.ci_enter;
}

void overlay_loader_get_counters(uint32_t* loads, uint32_t* invalidations, uint32_t* unregistered,
                                 uint64_t* disp_native, uint64_t* disp_interp, uint64_t* stale_blocked,
                                 uint32_t* revalidations) {
    if (loads) *loads = g_ovl.loads;
    if (invalidations) *invalidations = g_ovl.invalidations;
    if (unregistered) *unregistered = g_ovl.no_manifest_exports;
    if (disp_native) *disp_native = g_ovl.disp_native;
    if (disp_interp) *disp_interp = g_ovl.disp_interp;
    if (stale_blocked) *stale_blocked = g_ovl.stale_blocked;
    if (revalidations) *revalidations = g_ovl.revalidations;
}

void overlay_loader_get_load_timing(uint64_t* total_us, uint64_t* max_us, uint64_t* last_us) {
    if (total_us) *total_us = g_ovl.load_total_us;
    if (max_us) *max_us = g_ovl.load_max_us;
    if (last_us) *last_us = g_ovl.load_last_us;
}

// Takes a snapshot of the counters. Several fields are filled from the same source, so equal
// values in them do not confirm each other.
void overlay_loader_get_diag(OverlayLoaderDiag* out) {
    *out = OverlayLoaderDiag{};
    out->active = g_ovl.active;
    out->registered = g_ovl.valid_count;
    out->regions_checked = g_ovl.checked_count;
    out->file_found = g_ovl.last_file_found;
    out->last_crc = g_ovl.last_crc;
    std::snprintf(out->cache_dir, sizeof out->cache_dir, "%s", g_ovl.cache_dir);
    std::snprintf(out->game_id, sizeof out->game_id, "%s", g_ovl.game_id);
    // At most 8 regions are copied, while regions_checked holds the full number.
    for (int i = 0; i < g_ovl.checked_count && i < 8; i++) out->checked[i] = g_ovl.checked[i];
    out->regions = g_ovl.loads;
    out->loads = g_ovl.loads;
    out->invalidations = g_ovl.invalidations;
    out->revalidations = g_ovl.revalidations;
    out->unregistered_funcs = g_ovl.no_manifest_exports;
    out->dispatch_native = g_ovl.disp_native;
    out->dispatch_interp_fallback = g_ovl.disp_interp;
    out->stale_blocked = g_ovl.stale_blocked;
    out->last_write_pc = g_ovl.last_write_pc;
    out->last_write_addr = g_ovl.last_write_addr;
    out->last_write_size = g_ovl.last_write_size;
    // The r0 fields carry totals for the whole loader and not figures for one region: valid
    // candidates, self-modifying writes, candidates and loads.
    out->r0_valid = g_ovl.valid_count;
    out->r0_writes_since_invalid = g_ovl.self_mod_writes;
    out->r0_fn_lo = (uint32_t)g_ovl.cand_count;
    out->r0_fn_hi = g_ovl.loads;
    out->r0_crc_live = g_ovl.last_crc;
    out->reval_attempts = (uint32_t)g_ovl.rehashes;
    out->reval_crc_miss = (uint32_t)g_ovl.rehash_misses;
    out->last_reval_crc = g_ovl.last_crc;
    out->gen_fastpath = g_ovl.gen_fastpath;
    out->range_links = g_ovl.range_link_count;
    out->range_index_overflow = (uint64_t)g_ovl.range_overflow;
    out->lazy_manifests = g_ovl.lazy_count;
    out->lazy_manifest_overflow = (uint64_t)g_ovl.lazy_overflow;
    out->candidate_overflow = g_ovl.candidate_overflow;
    out->pair_aliases = g_ovl.pair_aliases;
}

// Copies values already at hand and neither hashes RAM nor loads a library, so taking the status
// does not change the loader's state.
void overlay_loader_crash_status(OverlayLoaderCrashStatus* out) {
    *out = OverlayLoaderCrashStatus{};
    out->inprogress = g_ovl.inprogress;
    out->load_freeze = g_ovl.load_freeze;
    out->resimulating = core_netplay_is_resimulating();
    out->active = g_ovl.active;
    out->valid_count = g_ovl.valid_count;
    out->registered = g_ovl.cand_count;
    out->regions_checked = g_ovl.checked_count;
    out->last_crc = g_ovl.last_crc;
    out->last_file_found = g_ovl.last_file_found;
    out->loads = g_ovl.loads;
    out->invalidations = g_ovl.invalidations;
    out->revalidations = g_ovl.revalidations;
    out->stale_blocked = g_ovl.stale_blocked;
    out->disp_native = g_ovl.disp_native;
    out->disp_interp = g_ovl.disp_interp;
}

// Answers whether the cache holds a library with this region and CRC whose functions all match RAM
// at this moment. The CRC in the file name alone is not enough.
int overlay_loader_has_cached_crc(uint32_t region_start, uint32_t crc) {
    for (int ci = 0; ci < g_ovl.cache_count; ci++) {
        const CacheEntry& e = s_cache_idx[ci];
        if (e.region_start != region_start || e.logical_crc != crc || !e.manifest_ok || e.load_failed) continue;
        // An entry with no functions, or with some missing from the index, cannot be proven and is
        // passed over.
        if (e.func_count != e.indexed_func_count || e.func_count < 1) continue;
        bool all = true;
        for (int li = s_bundle_head[ci]; li >= 0 && all; li = s_lazy[li].next_bundle) all = lazy_man_matches(li);
        if (all) return 1;
    }
    return 0;
}

void overlay_loader_check_cache(uint32_t, uint32_t, const uint8_t*) {}

// Brings the loader back to its state before start-up. It must not run while native code is on the
// stack, because the libraries are unmapped.
void overlay_loader_reset_for_tests(void) {
    for (int i = 0; i < g_ovl.owner_count; i++) {
        ovl_library_close(s_owner_handle[i]);
        s_owner_handle[i] = nullptr;
        s_owner_path[i].clear();
        s_owner_flush[i] = nullptr;
    }
    // These are the malloc copies made by loaded_pair_commit.
    for (int i = 0; i < s_pair_count; i++) std::free(s_pairs[i].man);
    s_pair_count = 0;
    for (int i = 0; i < kCacheIdxCap; i++) {
        // Queued jobs are cancelled and finished images closed. A job in the middle of opening its
        // library finds its state changed and closes the library itself.
        warm_cancel(i);
        warm_release(i);
    }
    std::memset(s_idx, 0, sizeof s_idx);
    std::memset(s_miss, 0, sizeof s_miss);
    clear_lazy_lists();
    std::memset(s_rpage_head, 0xFF, sizeof s_rpage_head);
    std::memset(s_rpage_tail, 0xFF, sizeof s_rpage_tail);
    for (RangePcCache& r : s_rcache) r = RangePcCache{0, 0, -1};
    {
        std::lock_guard<std::mutex> lock(s_refused_mu);
        s_refused_dirs.clear();
    }
    // Destroying and constructing in place restores every field to its declared starting value,
    // including fields added later. The candidate rows are not wiped, as a count of 0 already puts
    // them out of use.
    g_ovl.~OverlayState();
    new (&g_ovl) OverlayState();
    ovl_diag_reset();
    g_call_unit_depth = 0;
    // The hook may point into a library that was just closed, so it is cleared, and the store path
    // is brought into line with it.
    g_overlay_flush_pending_cycles = nullptr;
    psx_store_path_sync();
}
