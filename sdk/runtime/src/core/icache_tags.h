// The instruction cache's tag writes, counted for the core's own use.
#ifndef PSX_CORE_ICACHE_TAGS_H
#define PSX_CORE_ICACHE_TAGS_H

#include <cstdint>

// Counts the changes to the tags (a line filled, the reset, the shadow
// execution's swaps, a restored snapshot): whoever writes a tag adds one, so
// lines found present stay present while it holds the same value.
extern "C" uint64_t g_psx_icache_tag_writes;

#endif
