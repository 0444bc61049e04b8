/* What a plain RAM store must do beyond storing its bytes, as a fast path
 * can read it: one word that is zero while no observer of single stores has
 * more to do than keep the store fingerprint, and a map of the RAM pages
 * whose stores the write tracer looks at. Each observer keeps its own bit:
 * set while it has anything to do for a store, clear otherwise. Main thread
 * only. */
#ifndef PSX_STORE_WATCH_H
#define PSX_STORE_WATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_STORE_WATCH_TRACE 1u  /* the write tracer records stores (all-stores ring, frame record) */
#define PSX_STORE_WATCH_QUIET 2u  /* the tracer is quiet (not even the fingerprint is kept) */
#define PSX_STORE_WATCH_PARITY 4u /* the parity trace notes writers */
#define PSX_STORE_WATCH_CARD 8u   /* the card-write check waits for a store */

extern uint32_t g_psx_store_watch;
/* One bit per 4 KiB RAM page (512 pages). */
extern uint32_t g_psx_store_gate[16];

/* What the modes that concern every plain RAM store leave a fast path to do,
 * in one word: 0 while a store may go straight to RAM with nothing but the
 * store count, PSX_STORE_PATH_FINGERPRINT alone while it may with the write
 * tracer's fingerprint as well, and any other bit while every store must go
 * through the bus (a bit for each mode that is armed). The word follows the
 * load/store verifier's mode, data-shard recording, the DMA depth, the
 * overlay flush, the store watch word, the write check and the fingerprint's
 * hook: whatever changes one of them calls psx_store_path_sync after the
 * change. psx_store_path_of_modes is the word the modes give now. Cache
 * isolation is not in it: the CPU record's SR is written in too many places
 * (generated code among them), so the fast paths test the bus's bound SR. */
#define PSX_STORE_PATH_FINGERPRINT 1u /* the write check is the fingerprint's own hook */
#define PSX_STORE_PATH_LS 2u          /* the load/store verifier's mode is set */
#define PSX_STORE_PATH_DS 4u          /* data-shard recording */
#define PSX_STORE_PATH_DMA 8u         /* a DMA's stores are in progress */
#define PSX_STORE_PATH_OVERLAY 16u    /* an overlay's pending-cycle flush is set */
#define PSX_STORE_PATH_WATCH 32u      /* the store watch word is not clear */
#define PSX_STORE_PATH_CHECK 64u      /* a write check that is not the fingerprint's */

extern uint32_t g_psx_store_path;
uint32_t psx_store_path_of_modes(void);
void psx_store_path_sync(void);

/* The RAM pages (one bit per 4 KiB page) whose plain stores cannot take the
 * quiet path: the pages the store gate, the code-coherence execution map or
 * the store-watch map marks (psx_dirty_ram.h), and for good the low 64 KiB
 * and the page of the watched word (PSX_D44_RAM_OFFSET), so that the quiet
 * test is one bit. Whatever sets a bit in one of those maps sets it here as
 * well, or calls psx_store_noted_sync after. A bit whose marks are gone may
 * stay set: it only sends the page's stores the longer way, whose exact
 * tests find nothing to note and clear it (a store that clears a page's
 * execution marks leaves it so). psx_store_noted_of_maps is the word w the
 * maps give now. */
extern uint32_t g_psx_store_noted[16];
uint32_t psx_store_noted_of_maps(uint32_t w);
void psx_store_noted_sync(void);

static inline void psx_store_watch_set(uint32_t bit, int on) {
    if (on) g_psx_store_watch |= bit;
    else g_psx_store_watch &= ~bit;
    psx_store_path_sync();
}

/* The write tracer's store fingerprint (FNV-1a over address and value, and
 * over the storing pc; the count of RAM stores), and the store hook whose
 * plain work is that fingerprint alone (null: none registered). */
extern uint64_t g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count;
extern void (*g_psx_store_fp_hook)(uint32_t phys, uint32_t old_val, uint32_t new_val, uint8_t width);

#ifdef __cplusplus
}
#endif

#endif
