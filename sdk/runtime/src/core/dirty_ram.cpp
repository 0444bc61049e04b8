// Code-coherence tracking for guest RAM: dirty pages, the kernel-body
// verification against the ROM, the game-text reference image and the
// overlay watch generations. The bus store path calls dirty_ram_note_store
// for every store that reaches RAM.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/core/psx_bios_backend.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_overlay_services.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/core/psx_store_watch.h"

static constexpr uint32_t kRamMask = 0x1FFFFFu;
static constexpr uint32_t kPages = 512;

static uint32_t dirty_ram_bitmap[PSX_DIRTY_BITMAP_WORDS];
uint32_t g_dirty_ram_code_gen;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_text_image_lo = 0x10000u;

uint32_t g_dirty_ram_exec_pc_bitmap[PSX_EXEC_MAP_WORDS];
uint32_t g_dirty_ram_exec_page_bitmap[PSX_DIRTY_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[PSX_EXEC_MAP_WORDS];

// Kernel-body verification.
static int kbless_enabled = -1;
static uint32_t s_kb_lo, s_kb_span, s_kb_rom_off;
static uint8_t kbless_state[PSX_KBLESS_MAX_BODIES];
static uint8_t kb_told[PSX_KBLESS_MAX_BODIES];  // bodies whose rewrite has been named
static uint32_t s_kb_nonzero;  // bodies whose state is not 0: the store path scans only when some are
uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations;

// Game-text reference. The bytes are our own copy: the caller's buffer may
// be freed or reused after registration.
static std::vector<uint8_t> text_ref_image;
static uint32_t text_ref_lo, text_ref_hi;
static uint32_t text_modified_bitmap[PSX_DIRTY_BITMAP_WORDS];
static uint32_t text_diverged_bitmap[PSX_DIRTY_BITMAP_WORDS];
uint64_t g_text_native_blocked;
uint32_t g_text_diverged_pages;
uint64_t g_text_exact_mismatches;
uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
uint32_t g_text_exact_last_live, g_text_exact_last_ref;

static uint32_t overlay_watch_bitmap[PSX_DIRTY_BITMAP_WORDS];
static uint32_t overlay_page_gen[kPages];
// The words of watched pages that hold native code's guest instructions, and
// per page a generation that only stores into those words (or a DMA over
// them, or a restore) advance: stores into data beside the code leave it.
static constexpr uint32_t kCodeWordMapWords = (kRamMask + 1) / 4 / 32;
static uint32_t overlay_code_words[kCodeWordMapWords];
static uint32_t overlay_code_gen[kPages];

uint32_t g_dirty_ram_store_watch[PSX_DIRTY_BITMAP_WORDS];

// ---- helpers -----------------------------------------------------------------

static inline bool bit_test(const uint32_t* bm, uint32_t p) { return (bm[p >> 5] >> (p & 31)) & 1u; }
static inline void bit_set(uint32_t* bm, uint32_t p) { bm[p >> 5] |= 1u << (p & 31); }
static inline void bit_clear(uint32_t* bm, uint32_t p) { bm[p >> 5] &= ~(1u << (p & 31)); }

// Pages covered by a range; false when the range is empty or starts past RAM.
static bool page_span(uint32_t phys, uint32_t len, uint32_t& first, uint32_t& last) {
    if (phys > kRamMask || len == 0) return false;
    const uint64_t end = (uint64_t)phys + len - 1;  // no wrap in 64 bits: past 2^32 is past RAM
    first = phys >> 12;
    last = (uint32_t)((end > kRamMask ? kRamMask : end) >> 12);
    return true;
}

static int env_switch(const char* name) {
    const char* v = psx_env_text(name);
    return v && v[0] && v[0] != '0';
}

static int force_interp() {
    static int s_on = -1;
    if (s_on < 0) s_on = env_switch("PSX_FORCE_INTERP");
    return s_on;
}

static int shellwin_interp() {
    static int s_on = -1;
    if (s_on < 0) s_on = env_switch("PSX_SHELLWIN_INTERP");
    return s_on;
}

static const uint8_t* ram() { return memory_get_ram_ptr(); }

// The pages past the low 64 KiB where a store has steps beyond the
// execution maps: the overlay watch pages and the text reference's pages.
static void store_watch_rebuild() {
    for (uint32_t i = 0; i < PSX_DIRTY_BITMAP_WORDS; i++) g_dirty_ram_store_watch[i] = overlay_watch_bitmap[i];
    if (text_ref_hi > text_ref_lo)
        for (uint32_t p = text_ref_lo >> 12; p <= (text_ref_hi - 1) >> 12 && p < kPages; p++)
            bit_set(g_dirty_ram_store_watch, p);
    psx_store_noted_sync();
}

// ---- dirty pages -------------------------------------------------------------

extern "C" int dirty_ram_is_dirty(uint32_t phys) {
    phys &= 0x1FFFFFFFu;
    if (phys > kRamMask) return 0;
    if (phys > 0xFFFFu && force_interp()) return 1;
    if (phys >= 0x30000u && phys <= 0x5AFFFu && shellwin_interp()) return 1;
    if (phys >= g_overlay_region_floor) return 1;
    if (phys >= 0x10000u && phys < g_text_image_lo) return 1;
    return bit_test(dirty_ram_bitmap, phys >> 12);
}

static void kbless_drop_all() {
    if (!s_kb_nonzero) return;
    for (uint32_t i = 0; i < PSX_KBLESS_MAX_BODIES; i++) {
        if (kbless_state[i]) {
            kbless_state[i] = 0;
            kbless_invalidations++;
        }
    }
    s_kb_nonzero = 0;
}

static bool kb_window_overlaps(uint32_t phys, uint32_t len) {
    uint64_t end = (uint64_t)phys + len;  // saturates naturally in 64 bits
    return phys < (uint64_t)s_kb_lo + s_kb_span && end > s_kb_lo;
}

static void overlay_watch_note_write(uint32_t phys, uint32_t len);

extern "C" void dirty_ram_mark_executable_range(uint32_t phys, uint32_t len) {
    uint32_t first, last;
    if (!page_span(phys, len, first, last)) return;
    if (kbless_enabled > 0 && kb_window_overlaps(phys, len)) kbless_drop_all();
    for (uint32_t p = first; p <= last; p++) bit_set(dirty_ram_bitmap, p);
    g_dirty_ram_code_gen++;
    // A DMA or a patch that writes code into a watched page is a write the
    // overlay loader must see, as a store there is.
    overlay_watch_note_write(phys, len);
}

extern "C" uint32_t dirty_ram_get_bitmap(void) { return dirty_ram_bitmap[0]; }
extern "C" uint32_t dirty_ram_get_bitmap_word(uint32_t index) {
    return index < PSX_DIRTY_BITMAP_WORDS ? dirty_ram_bitmap[index] : 0;
}
extern "C" uint32_t dirty_ram_get_bitmap_word_count(void) { return PSX_DIRTY_BITMAP_WORDS; }

extern "C" void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    if (words) {
        const uint32_t n = count < PSX_DIRTY_BITMAP_WORDS ? count : PSX_DIRTY_BITMAP_WORDS;
        for (uint32_t i = 0; i < n; i++) dirty_ram_bitmap[i] = words[i];
    }
    g_dirty_ram_code_gen++;
}

extern "C" void dirty_ram_reset_for_boot(void) {
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(overlay_watch_bitmap, 0, sizeof overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    std::memset(overlay_code_words, 0, sizeof overlay_code_words);
    std::memset(overlay_code_gen, 0, sizeof overlay_code_gen);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    g_text_diverged_pages = 0;
    store_watch_rebuild();
    g_dirty_ram_code_gen++;
}

extern "C" void dirty_ram_clear_image_baseline(void) {
    if (g_overlay_region_floor <= 0x10000u) return;
    const uint32_t start = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
    const uint32_t end = g_overlay_region_floor < 0x200000u ? g_overlay_region_floor : 0x200000u;
    if (start >= end) return;
    for (uint32_t p = start >> 12; p <= (end - 1) >> 12; p++) bit_clear(dirty_ram_bitmap, p);
}

// ---- kernel bodies -------------------------------------------------------------

static uint32_t kb_body_count() { return psx_bios_kernel_bodies ? psx_bios_kernel_body_count : 0; }

static void kbless_decide() {
    const uint32_t count = kb_body_count();
    const char* v = psx_env_text("PSX_KERNEL_BLESS");
    kbless_enabled = (v && v[0] == '0') ? 0 : (count <= PSX_KBLESS_MAX_BODIES ? 1 : 0);
    if (kbless_enabled <= 0) return;
    s_kb_lo = psx_bios_image.kbless_ram_lo;
    s_kb_span = psx_bios_image.kbless_ram_hi > s_kb_lo ? psx_bios_image.kbless_ram_hi - s_kb_lo : 0;
    s_kb_rom_off = psx_bios_image.kbless_rom_off;
    if (s_kb_span == 0) {
        kbless_enabled = 0;
        return;
    }
    if ((uint64_t)s_kb_rom_off + s_kb_span > PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n",
                     s_kb_rom_off, s_kb_span, (unsigned)PSX_BIOS_SIZE);
        std::exit(1);
    }
}

static int kb_search(uint32_t key) {
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    int lo = 0, hi = (int)kb_body_count() - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (b[mid].key == key) return mid;
        if (b[mid].key > key) hi = mid - 1;
        else lo = mid + 1;
    }
    return -1;
}

// The search's answers by address, direct-mapped (every dispatch into the
// kernel window asks): kept while the body table is the one they came from.
namespace {
struct KbMemo {
    uint32_t key;  // 0: empty (no key lies at physical 0)
    int32_t index;
};
KbMemo s_kb_memo[1024];
const PsxKernelBody* s_kb_memo_table;
uint32_t s_kb_memo_count;
}  // namespace

static int kb_find(uint32_t key) {
    if (__builtin_expect(s_kb_memo_table != psx_bios_kernel_bodies || s_kb_memo_count != kb_body_count(), 0)) {
        std::memset(s_kb_memo, 0, sizeof s_kb_memo);
        s_kb_memo_table = psx_bios_kernel_bodies;
        s_kb_memo_count = kb_body_count();
    }
    KbMemo& m = s_kb_memo[(key >> 2) & 1023u];
    if (m.key != key || key == 0) m = KbMemo{key, kb_search(key)};
    return m.index;
}

static void kb_set_state(int i, uint8_t st) {
    if (!kbless_state[i] && st) s_kb_nonzero++;
    else if (kbless_state[i] && !st) s_kb_nonzero--;
    kbless_state[i] = st;
}

// The body's RAM bytes against the ROM bytes they were copied from. A body
// that does not lie inside the kernel window has no ROM source and never
// counts as equal.
static bool kb_body_equals_rom(const PsxKernelBody& b) {
    if (b.body_lo < s_kb_lo || b.body_hi < b.body_lo || (uint64_t)b.body_hi > (uint64_t)s_kb_lo + s_kb_span)
        return false;
    const uint8_t* rom = memory_get_bios_ptr() + s_kb_rom_off + (b.body_lo - s_kb_lo);
    return std::memcmp(ram() + b.body_lo, rom, b.body_hi - b.body_lo) == 0;
}

extern "C" int psx_kernel_bless_dispatchable(uint32_t phys) {
    if (kbless_enabled < 0) kbless_decide();
    if (kbless_enabled <= 0 || phys - s_kb_lo >= s_kb_span) return 0;
    const int i = kb_find(phys);
    if (i < 0) return 0;
    if (kbless_state[i] == 2) return 0;
    if (kbless_state[i] == 0) {
        kbless_verifies++;
        if (!kb_body_equals_rom(psx_bios_kernel_bodies[i])) {
            kb_set_state(i, 2);
            kbless_mismatches++;
            return 0;
        }
        kb_set_state(i, 1);
    }
    kbless_native_hits++;
    return 1;
}

extern "C" void psx_kernel_bless_note_range(uint32_t phys, uint32_t len) {
    const uint32_t count = kb_body_count();
    if (count == 0 || count > PSX_KBLESS_MAX_BODIES) return;
    if (kbless_enabled > 0 && kb_window_overlaps(phys, len)) kbless_drop_all();
}

extern "C" void psx_kernel_bless_stats(uint64_t* out) {
    if (!out) return;
    uint32_t count = kb_body_count();
    if (count > PSX_KBLESS_MAX_BODIES) count = PSX_KBLESS_MAX_BODIES;
    uint64_t ok = 0, bad = 0;
    for (uint32_t i = 0; i < count; i++) {
        ok += kbless_state[i] == 1;
        bad += kbless_state[i] == 2;
    }
    out[0] = kb_body_count();
    out[1] = ok;
    out[2] = bad;
    out[3] = kbless_native_hits;
    out[4] = kbless_verifies;
    out[5] = kbless_invalidations;
}

extern "C" void psx_kernel_bless_resync_after_restore(void) {
    std::memset(kbless_state, 0, sizeof kbless_state);
    std::memset(kb_told, 0, sizeof kb_told);
    s_kb_nonzero = 0;
}

extern "C" void psx_kernel_bless_reset_for_boot(void) {
    kbless_enabled = -1;
    s_kb_lo = s_kb_span = s_kb_rom_off = 0;
    psx_kernel_bless_resync_after_restore();
}

// A store at phys invalidates the verification of every body whose bytes it
// lands in (several keys share one body).
// A store that makes a kernel body differ from the ROM is the program
// changing kernel code: one line, once per body, names the place and the
// store's pc. Words that are BREAK in the ROM are the kernel's filler
// (areas it leaves for programs to patch), not code it runs.
static void kbless_tell_rewrite(uint32_t phys, uint32_t width, uint32_t value) {
    const uint8_t* rom = memory_get_bios_ptr() + s_kb_rom_off + (phys - s_kb_lo);
    uint32_t rom_word;
    std::memcpy(&rom_word, rom - (phys & 3u), 4);
    if (rom_word == 0x0000000Du) return;
    bool differs = false;
    for (uint32_t i = 0; i < width && phys - s_kb_lo + i < s_kb_span; i++)
        differs |= rom[i] != (uint8_t)(value >> (8 * i));
    if (!differs) return;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    uint32_t count = kb_body_count();
    if (count > PSX_KBLESS_MAX_BODIES) count = PSX_KBLESS_MAX_BODIES;
    for (uint32_t i = 0; i < count; i++) {
        if (b[i].body_lo <= phys && phys < b[i].body_hi) {
            if (kb_told[i]) return;
            kb_told[i] = 1;
            std::fprintf(stderr, "BIOS: kernel code at 0x%05X rewritten by the store at pc 0x%08X; it runs interpreted\n",
                         phys, g_debug_last_store_pc);
            return;
        }
    }
}

static void kbless_note_store(uint32_t phys, uint32_t width, uint32_t value) {
    if (phys - s_kb_lo >= s_kb_span) return;
    kbless_tell_rewrite(phys, width, value);
    if (!s_kb_nonzero) return;
    const PsxKernelBody* b = psx_bios_kernel_bodies;
    uint32_t count = kb_body_count();
    if (count > PSX_KBLESS_MAX_BODIES) count = PSX_KBLESS_MAX_BODIES;
    for (uint32_t i = 0; i < count; i++) {
        if (kbless_state[i] && b[i].body_lo <= phys && phys < b[i].body_hi) {
            kb_set_state((int)i, 0);
            kbless_invalidations++;
        }
    }
}

// ---- text reference ----------------------------------------------------------------

static bool text_registered() { return text_ref_hi > text_ref_lo; }
static const uint8_t* text_ref_at(uint32_t phys) { return text_ref_image.data() + (phys - text_ref_lo); }

extern "C" void dirty_ram_register_text_image(uint32_t phys_lo, const uint8_t* bytes, uint32_t len) {
    if (phys_lo > kRamMask || !bytes || len == 0) return;
    const uint32_t room = PSX_RAM_SIZE - phys_lo;
    const uint32_t n = len < room ? len : room;
    text_ref_image.assign(bytes, bytes + n);
    text_ref_lo = phys_lo;
    text_ref_hi = phys_lo + n;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
    g_text_exact_last_live = g_text_exact_last_ref = 0;
    store_watch_rebuild();
}

extern "C" int dirty_ram_text_image_registered(void) { return text_registered() ? 1 : 0; }

extern "C" int dirty_ram_text_native_ok(uint32_t phys) {
    phys &= 0x1FFFFFFFu;
    if (!text_registered() || phys < text_ref_lo || phys >= text_ref_hi) return !dirty_ram_is_dirty(phys);
    const uint32_t p = phys >> 12;
    if (bit_test(text_diverged_bitmap, p)) {
        g_text_native_blocked++;
        return 0;
    }
    if (!bit_test(text_modified_bitmap, p) && !bit_test(dirty_ram_bitmap, p)) return 1;
    uint32_t n = text_ref_hi - phys;
    if (n > 256) n = 256;
    if (std::memcmp(ram() + phys, text_ref_at(phys), n) == 0) return 1;
    bit_set(text_diverged_bitmap, p);
    g_text_diverged_pages++;
    g_text_native_blocked++;
    return 0;
}

extern "C" int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
    if (count == 0 || !pairs || !text_registered()) return 0;
    for (uint32_t k = 0; k < count; k++) {
        const uint32_t phys = pairs[2 * k] & 0x1FFFFFFFu, len = pairs[2 * k + 1];
        if (len == 0 || phys < text_ref_lo || phys >= text_ref_hi || len > text_ref_hi - phys) {
            g_text_native_blocked++;
            return 0;
        }
        for (uint32_t p = phys >> 12; p <= (phys + len - 1) >> 12; p++) {
            if (!bit_test(text_modified_bitmap, p) && !bit_test(dirty_ram_bitmap, p)) continue;
            const uint8_t* live = ram() + phys;
            const uint8_t* ref = text_ref_at(phys);
            if (std::memcmp(live, ref, len) == 0) break;
            uint32_t i = 0;
            while (live[i] == ref[i]) i++;
            g_text_exact_mismatches++;
            g_text_exact_last_range_lo = phys;
            g_text_exact_last_range_len = len;
            g_text_exact_last_mismatch = phys + i;
            g_text_exact_last_live = live[i];
            g_text_exact_last_ref = ref[i];
            g_text_native_blocked++;
            return 0;
        }
    }
    return 1;
}

extern "C" int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count, uint32_t) {
    return dirty_ram_text_native_ok_ranges(pairs, count);
}

extern "C" void dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len) {
    if (len == 0 || !bytes || !text_registered()) return;
    phys &= 0x1FFFFFFFu;
    const uint64_t end = (uint64_t)phys + len;
    const uint32_t lo = phys > text_ref_lo ? phys : text_ref_lo;
    const uint32_t hi = end < text_ref_hi ? (uint32_t)end : text_ref_hi;
    if (lo >= hi) return;
    const uint8_t* src = bytes + (lo - phys);
    uint8_t* ref = text_ref_image.data() + (lo - text_ref_lo);
    if (std::memcmp(ref, src, hi - lo) == 0) return;
    std::memcpy(ref, src, hi - lo);
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; p++) bit_clear(text_diverged_bitmap, p);
}

extern "C" void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t* out) {
    if (count) *count = g_text_exact_mismatches;
    if (out) {
        out[0] = g_text_exact_last_range_lo;
        out[1] = g_text_exact_last_range_len;
        out[2] = g_text_exact_last_mismatch;
        out[3] = g_text_exact_last_live;
        out[4] = g_text_exact_last_ref;
    }
}

extern "C" uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
extern "C" uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
extern "C" uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index) {
    return index < PSX_DIRTY_BITMAP_WORDS ? text_modified_bitmap[index] : 0;
}
extern "C" uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index) {
    return index < PSX_DIRTY_BITMAP_WORDS ? text_diverged_bitmap[index] : 0;
}

extern "C" void dirty_ram_text_guard_resync_after_restore(void) {
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
}

// ---- overlay watch ---------------------------------------------------------------------

extern "C" void overlay_watch_set_range(uint32_t phys, uint32_t len) {
    uint32_t first, last;
    if (!page_span(phys, len, first, last)) return;
    for (uint32_t p = first; p <= last; p++) bit_set(overlay_watch_bitmap, p);
    store_watch_rebuild();
}

extern "C" void overlay_watch_clear_range(uint32_t phys, uint32_t len) {
    uint32_t first, last;
    if (!page_span(phys, len, first, last)) return;
    for (uint32_t p = first; p <= last; p++) bit_clear(overlay_watch_bitmap, p);
    store_watch_rebuild();
}

extern "C" uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t len) {
    uint32_t first, last, sum = 0;
    if (!page_span(phys, len, first, last)) return 0;
    for (uint32_t p = first; p <= last; p++) sum += overlay_page_gen[p];
    return sum;
}

extern "C" void overlay_watch_set_code_range(uint32_t phys, uint32_t len) {
    uint32_t first, last;
    if (!page_span(phys, len, first, last)) return;
    overlay_watch_set_range(phys, len);
    const uint64_t end = std::min<uint64_t>((uint64_t)phys + len, (uint64_t)kRamMask + 1);
    for (uint32_t w = phys >> 2; w < (uint32_t)((end + 3) >> 2); w++) bit_set(overlay_code_words, w);
}

extern "C" uint32_t overlay_watch_codegen_sum(uint32_t phys, uint32_t len) {
    uint32_t first, last, sum = 0;
    if (!page_span(phys, len, first, last)) return 0;
    for (uint32_t p = first; p <= last; p++) sum += overlay_code_gen[p];
    return sum;
}

// True when a word of [phys, end) on page p holds watched code.
static bool page_code_hit(uint32_t p, uint32_t phys, uint64_t end) {
    const uint32_t lo = (uint32_t)(std::max<uint64_t>(phys, (uint64_t)p << 12) >> 2);
    const uint32_t hi = (uint32_t)((std::min<uint64_t>(end, (uint64_t)(p + 1) << 12) + 3) >> 2);
    for (uint32_t w = lo; w < hi; w++)
        if (bit_test(overlay_code_words, w)) return true;
    return false;
}

// The steps of a write of len bytes at RAM offset phys into watched pages:
// their write generations, the code generations of those whose code words
// it covers, then the overlay loader's two checks.
static void overlay_watch_note_write(uint32_t phys, uint32_t len) {
    uint32_t first, last;
    if (!page_span(phys, len, first, last)) return;
    const uint64_t end = (uint64_t)phys + len;
    bool watched = false;
    for (uint32_t p = first; p <= last; p++) {
        if (!bit_test(overlay_watch_bitmap, p)) continue;
        watched = true;
        overlay_page_gen[p]++;
        if (page_code_hit(p, phys, end)) overlay_code_gen[p]++;
    }
    if (!watched) return;
    core_overlay_note_code_write();
    core_overlay_active_write_check(phys, len);
}

extern "C" void overlay_watch_invalidate_after_ram_restore(void) {
    for (uint32_t& g : overlay_page_gen) g++;
    for (uint32_t& g : overlay_code_gen) g++;
    core_overlay_note_code_write();
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_resync_after_restore();
    core_overlay_resync_validation_after_restore();
}

// ---- bus glue ------------------------------------------------------------------------------

static bool text_store_differs(uint32_t phys, uint32_t width, uint32_t value) {
    if (phys < text_ref_lo || (uint64_t)phys + width > text_ref_hi) return false;
    const uint8_t* ref = text_ref_at(phys);
    for (uint32_t i = 0; i < width; i++)
        if (ref[i] != (uint8_t)(value >> (8 * i))) return true;
    return false;
}

extern "C" void dirty_ram_note_store(uint32_t phys, uint32_t width, uint32_t value) {
    const uint32_t p = phys >> 12;
    if (phys <= 0xFFFFu) {
        if (!bit_test(dirty_ram_bitmap, p)) {
            bit_set(dirty_ram_bitmap, p);
            g_dirty_ram_code_gen++;
        }
        if (kbless_enabled > 0) kbless_note_store(phys, width, value);
    }
    if (text_registered() && text_store_differs(phys, width, value)) bit_set(text_modified_bitmap, p);
    if (bit_test(g_dirty_ram_exec_page_bitmap, p)) {
        std::memset(g_dirty_ram_exec_pc_bitmap + p * 32, 0, 32 * sizeof(uint32_t));
        std::memset(g_dirty_ram_dispatch_pc_bitmap + p * 32, 0, 32 * sizeof(uint32_t));
        bit_clear(g_dirty_ram_exec_page_bitmap, p);
    } else if (bit_test(g_psx_store_noted, p) && p >= 16 && p != PSX_D44_RAM_OFFSET >> 12 &&
               !bit_test(g_dirty_ram_store_watch, p)) {
        // The page's marks went with an earlier store: its quiet-store bit
        // follows the maps again (psx_store_watch.h).
        g_psx_store_noted[p >> 5] = psx_store_noted_of_maps(p >> 5);
    }
    if (bit_test(overlay_watch_bitmap, p)) overlay_watch_note_write(phys, width);
}

extern "C" int dirty_ram_word_stores_plain(uint32_t off, uint32_t n) {
    uint32_t first, last;
    if (n == 0 || !page_span(off, 4 * n, first, last)) return 1;
    // A kernel-body check or an overlay-page generation counts single stores.
    if (off <= 0xFFFFu && kbless_enabled > 0 && s_kb_nonzero && kb_window_overlaps(off, 4 * n)) return 0;
    for (uint32_t p = first; p <= last; p++)
        if (bit_test(overlay_watch_bitmap, p)) return 0;
    return 1;
}

// dirty_ram_note_store's steps for a run of word stores, page by page.
extern "C" void dirty_ram_note_word_stores(uint32_t off, const uint8_t* src, uint32_t n) {
    uint32_t first, last;
    if (n == 0 || !page_span(off, 4 * n, first, last)) return;
    const uint32_t end = off + 4 * n;
    // A short run on one page past the low 64 KiB with no interpreted code
    // and outside the text reference (a stack frame): nothing to note.
    if (first == last && first >= 16 && !bit_test(g_dirty_ram_exec_page_bitmap, first) &&
        (!text_registered() || end <= ((text_ref_lo + 3u) & ~3u) || off >= (text_ref_hi & ~3u)))
        return;
    for (uint32_t p = first; p <= last; p++) {
        if (p < 16 && !bit_test(dirty_ram_bitmap, p)) {
            bit_set(dirty_ram_bitmap, p);
            g_dirty_ram_code_gen++;
        }
        if (bit_test(g_dirty_ram_exec_page_bitmap, p)) {
            std::memset(g_dirty_ram_exec_pc_bitmap + p * 32, 0, 32 * sizeof(uint32_t));
            std::memset(g_dirty_ram_dispatch_pc_bitmap + p * 32, 0, 32 * sizeof(uint32_t));
            bit_clear(g_dirty_ram_exec_page_bitmap, p);
        }
    }
    // The text guard counts a word store that lies wholly inside the
    // reference and differs from it: the words from the reference's first
    // whole word to its last.
    if (!text_registered()) return;
    const uint32_t lo = std::max(off, (text_ref_lo + 3u) & ~3u), hi = std::min(end, text_ref_hi & ~3u);
    for (uint32_t a = lo; a < hi;) {
        const uint32_t p = a >> 12, page_end = std::min(hi, (p + 1) << 12);
        if (!bit_test(text_modified_bitmap, p) &&
            std::memcmp(src + (a - off), text_ref_at(a), page_end - a) != 0)
            bit_set(text_modified_bitmap, p);
        a = page_end;
    }
}

extern "C" void dirty_ram_reset_all(void) {
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();
}
