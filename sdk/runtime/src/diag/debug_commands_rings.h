// What the ring and function-trace commands share beyond their handlers.
#ifndef BREVIAN_DEBUG_COMMANDS_RINGS_H
#define BREVIAN_DEBUG_COMMANDS_RINGS_H

#include <cstdint>

// The window of the two function-trace dumps: seq_lo (default total - 1,048,576
// or 0), seq_hi (default total), addr_lo (hex, default 0), addr_hi (hex,
// default 0xFFFFFFFF), count (default 256, kept to 1-2,048).
void fn_dump_parse(const char* json, uint64_t total, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* max);

#endif
