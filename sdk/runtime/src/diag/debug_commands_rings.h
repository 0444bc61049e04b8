// Handlers of the debug commands that read the GPU and GTE rings, the
// dispatch statistics, the memory-card manager trace and the function trace.
#ifndef BREVIAN_DEBUG_COMMANDS_RINGS_H
#define BREVIAN_DEBUG_COMMANDS_RINGS_H

#include <cstdint>

void handle_gpu_opcodes(int id, const char* json);
void handle_gpu_ring_stats(int id, const char* json);
void handle_gpu_frame_dump(int id, const char* json);
void handle_a0_history(int id, const char* json);
void handle_c0_history(int id, const char* json);
void handle_capture_quads(int id, const char* json);
void handle_get_quads(int id, const char* json);
void handle_gte_state(int id, const char* json);
void handle_gte_ring_dump(int id, const char* json);
void handle_gte_intpl_dump(int id, const char* json);
void handle_gte_frame_stats(int id, const char* json);
void handle_gte_latch_dump(int id, const char* json);
void handle_dispatch_stats(int id, const char* json);
void handle_dispatch_check(int id, const char* json);
void handle_dispatch_tail(int id, const char* json);
void handle_card_mgr_trace(int id, const char* json);
void handle_card_mgr_clear(int id, const char* json);
void handle_fn_filter(int id, const char* json);
void handle_fn_disable(int id, const char* json);
void handle_fn_clear(int id, const char* json);
void handle_fn_stats(int id, const char* json);
void handle_fn_entry_dump(int id, const char* json);
void handle_fn_entry_tail(int id, const char* json);
void handle_fn_exit_dump(int id, const char* json);

// The window of the two function-trace dumps: seq_lo (default total - 1,048,576
// or 0), seq_hi (default total), addr_lo (hex, default 0), addr_hi (hex,
// default 0xFFFFFFFF), count (default 256, kept to 1-2,048).
void fn_dump_parse(const char* json, uint64_t total, uint64_t* seq_lo, uint64_t* seq_hi, uint32_t* addr_lo,
                   uint32_t* addr_hi, int* max);

#endif
