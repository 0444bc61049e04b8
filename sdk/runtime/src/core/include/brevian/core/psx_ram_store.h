/* The bus's lean path for a run of aligned word stores into RAM (data-shard
 * replays, native guest routines): the stores' effects are taken for the
 * whole run when nothing watches single stores, and the bytes are copied.
 * Main thread only. */
#ifndef PSX_RAM_STORE_H
#define PSX_RAM_STORE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stores n little-endian words from src at RAM offset off (4-aligned) with
 * the effects of n psx_write_word calls in address order under the current
 * g_debug_last_store_pc, when no observer of single stores is armed: 1.
 * Otherwise 0 and nothing is stored; the caller stores through the bus. */
int psx_ram_store_words(uint32_t off, const uint8_t* src, uint32_t n);

/* A routine's register saves: the same for stores made from the highest
 * address down, word i (at off + 4 * i) by the store at guest pc pcs[i],
 * each under its own pc as n psx_write_word calls would be; on success
 * g_debug_last_store_pc is the last store's, pcs[0]. */
int psx_ram_store_words_down(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs);

/* The parts of the bus's store steps the run takes at once. */

/* Code coherence: 1 when the run's steps can be taken at once (no kernel
 * body under verification and no watched overlay page among its pages);
 * then dirty_ram_note_word_stores takes them with the result of
 * dirty_ram_note_store for each store. */
int dirty_ram_word_stores_plain(uint32_t off, uint32_t n);
void dirty_ram_note_word_stores(uint32_t off, const uint8_t* src, uint32_t n);

#ifdef __cplusplus
}
#endif

#endif
