/* Code-coherence tracking: which 4 KiB pages of guest RAM hold code that the
 * compiled bodies do not cover, whether the kernel bodies' RAM copies still
 * equal the ROM, the reference image of the game's executable text, and the
 * per-page write generations of watched overlay pages. Addresses are physical
 * (low 29 bits) unless noted. Main thread only. */
#ifndef PSX_DIRTY_RAM_H
#define PSX_DIRTY_RAM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DIRTY_BITMAP_WORDS 16u /* 512 pages, one bit each */
#define PSX_EXEC_MAP_WORDS 16384u  /* one bit per RAM word */
#define PSX_KBLESS_MAX_BODIES 4096u

/* Code generation: every cache of a decision derived from guest code keeps
 * it and discards the decision when it changed. */
extern uint32_t g_dirty_ram_code_gen;
/* RAM from this physical address up always counts as dirty (end of the
 * game's static text); default 0x98000. */
extern uint32_t g_overlay_region_floor;
/* Physical start of the game's static text; RAM in [0x10000, this) counts as
 * dirty. Default 0x10000. */
extern uint32_t g_text_image_lo;

/* Interpreter execution maps: words executed, pages holding such words, and
 * interpreter entry addresses. Word index = phys >> 7, bit = (phys >> 2) & 31.
 * A store into a page clears that page's part of both word maps. */
extern uint32_t g_dirty_ram_exec_pc_bitmap[PSX_EXEC_MAP_WORDS];
extern uint32_t g_dirty_ram_exec_page_bitmap[PSX_DIRTY_BITMAP_WORDS];
extern uint32_t g_dirty_ram_dispatch_pc_bitmap[PSX_EXEC_MAP_WORDS];

/* Text-guard counters and the last failing range check. */
extern uint64_t g_text_native_blocked;
extern uint32_t g_text_diverged_pages;
extern uint64_t g_text_exact_mismatches;
extern uint32_t g_text_exact_last_range_lo, g_text_exact_last_range_len, g_text_exact_last_mismatch;
extern uint32_t g_text_exact_last_live, g_text_exact_last_ref;

/* Kernel-body verification counters. */
extern uint64_t kbless_native_hits, kbless_verifies, kbless_mismatches, kbless_invalidations;

/* 1 when code at phys must run in the interpreter. */
int dirty_ram_is_dirty(uint32_t phys);
/* Marks the pages of [phys, phys+len) dirty (DMA of code, data shards, mod
 * code writes); the code generation always advances. */
void dirty_ram_mark_executable_range(uint32_t phys, uint32_t len);
uint32_t dirty_ram_get_bitmap(void);
uint32_t dirty_ram_get_bitmap_word(uint32_t index);
uint32_t dirty_ram_get_bitmap_word_count(void);
/* Replaces the first min(count, 16) words (snapshot load). */
void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count);
void dirty_ram_reset_for_boot(void);
/* At game start: the static text pages stop counting as dirty. */
void dirty_ram_clear_image_baseline(void);

/* Kernel bodies: 1 when the body keyed phys still equals the ROM. */
int psx_kernel_bless_dispatchable(uint32_t phys);
/* RAM [phys, phys+len) was replaced wholesale: every verification is dropped
 * when it touches the kernel window. */
void psx_kernel_bless_note_range(uint32_t phys, uint32_t len);
/* out[6]: bodies, verified, mismatched, native hits, verifies, invalidations. */
void psx_kernel_bless_stats(uint64_t* out);
void psx_kernel_bless_resync_after_restore(void);
void psx_kernel_bless_reset_for_boot(void);

/* Text reference: the bytes are copied, so the caller's buffer may go away. */
void dirty_ram_register_text_image(uint32_t phys_lo, const uint8_t* bytes, uint32_t len);
int dirty_ram_text_image_registered(void);
int dirty_ram_text_native_ok(uint32_t phys);
/* lo_len_pairs holds count (address, length) pairs. */
int dirty_ram_text_native_ok_ranges(const uint32_t* lo_len_pairs, uint32_t count);
int dirty_ram_text_native_ok_ranges_from(const uint32_t* lo_len_pairs, uint32_t count, uint32_t exec_pc);
/* Accepts bytes as the new reference over their overlap with the text. */
void dirty_ram_text_bless(uint32_t phys, const uint8_t* bytes, uint32_t len);
/* count and out[5] (range lo, len, mismatch address, live byte, reference
 * byte); either may be null. */
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, uint32_t* out);
uint64_t dirty_ram_text_native_blocked(void);
uint32_t dirty_ram_text_diverged_pages(void);
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t index);
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t index);
void dirty_ram_text_guard_resync_after_restore(void);

/* Overlay watch pages and their write generations. */
void overlay_watch_set_range(uint32_t phys, uint32_t len);
void overlay_watch_clear_range(uint32_t phys, uint32_t len);
uint32_t overlay_watch_pagegen_sum(uint32_t phys, uint32_t len);
/* Native code's guest instructions: overlay_watch_set_code_range watches the
 * pages of [phys, phys + len) and marks its words as code; a page's code
 * generation advances only when a store or a DMA covers one of its code words
 * (and at a RAM restore), so writes to data that shares a page with code do
 * not force a recheck of that code. overlay_watch_codegen_sum adds the code
 * generations over the pages of a range (0 past RAM or for len 0). */
void overlay_watch_set_code_range(uint32_t phys, uint32_t len);
uint32_t overlay_watch_codegen_sum(uint32_t phys, uint32_t len);
void overlay_watch_invalidate_after_ram_restore(void);

/* Bus glue: the store steps for a RAM store of width bytes at RAM offset
 * phys (called before the bytes change), and the reset memory_init does. */
void dirty_ram_note_store(uint32_t phys, uint32_t width, uint32_t value);
/* Pages past the low 64 KiB whose stores have steps beyond the execution
 * maps (overlay watch pages, the text reference's pages). */
extern uint32_t g_dirty_ram_store_watch[PSX_DIRTY_BITMAP_WORDS];
/* 0 when dirty_ram_note_store has nothing to do for a store at RAM offset
 * phys: one bit test of the two page maps. */
static inline int dirty_ram_store_noted(uint32_t phys) {
    const uint32_t p = phys >> 12;
    return phys <= 0xFFFFu ||
           (((g_dirty_ram_exec_page_bitmap[p >> 5] | g_dirty_ram_store_watch[p >> 5]) >> (p & 31)) & 1u);
}
void dirty_ram_reset_all(void);

#ifdef __cplusplus
}
#endif

#endif
