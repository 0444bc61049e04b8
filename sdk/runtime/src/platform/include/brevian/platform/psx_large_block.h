/* Large zero-filled blocks for the diagnostic rings. */
#ifndef PSX_LARGE_BLOCK_H
#define PSX_LARGE_BLOCK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A zero-filled block that is never freed, committed as it is first touched
 * (in large pages where the system offers them); NULL on failure. */
void* psx_alloc_zeroed_large(size_t bytes);
/* Commits such a block on a background thread, leaving its contents alone
 * (safe while other threads write to it): the writer then takes no page
 * faults. Does nothing where the system cannot. */
void psx_commit_large_async(void* block, size_t bytes);
/* Asks for large pages over the whole large pages that lie inside a
 * zero-filled block that exists already (a static array), before it is
 * first written: a writer filling it from the front then takes one page
 * fault per large page instead of one per small page. Leaves the contents
 * alone. Does nothing where the system cannot. */
void psx_advise_large(void* block, size_t bytes);
/* calloc(count, size) whose pages a helper thread commits at once (as
 * psx_commit_large_async does), for a recorder's ring that is written from
 * the moment it is made; free it with free. NULL on failure. */
void* psx_calloc_committed(size_t count, size_t size);
/* Names a static recorder's buffer that is written in the steady state of a
 * running game (a flight-recorder ring), for psx_commit_registered. Keeps at
 * most a fixed number of blocks; returns 0 when full. Cheap: for static
 * initialisers. */
int psx_register_committed(void* block, size_t bytes);
/* Commits every block registered so far, once each (later calls commit only
 * the blocks registered since), on a helper thread, leaving their contents
 * alone: called once when a running machine starts, so that its recorders
 * fault no page per frame once it is done. Does nothing where the system
 * cannot. */
void psx_commit_registered(void);

#ifdef __cplusplus
}
#endif

#endif
