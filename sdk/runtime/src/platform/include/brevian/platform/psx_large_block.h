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

#ifdef __cplusplus
}
#endif

#endif
