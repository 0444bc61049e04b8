// Debug commands: the freeze check, CD-ROM sector timing, the core's small
// rings (title store ring, interrupt contexts, stack domains, dispatch tail),
// the cycle watch, the PC probes and the MDEC and movie state.
#ifndef BREVIAN_DEBUG_COMMANDS_FREEZE_H
#define BREVIAN_DEBUG_COMMANDS_FREEZE_H

#include <cstddef>
#include <cstdint>

void handle_cdrom_timing_dump(int id, const char* json);
void handle_freeze_check(int id, const char* json);
void handle_d44_ring(int id, const char* json);
void handle_irqctx_ring(int id, const char* json);
void handle_sp_ring(int id, const char* json);
void handle_disp_ring(int id, const char* json);
void handle_cyc_watch(int id, const char* json);
void handle_cyc_watch_dump(int id, const char* json);
void handle_cyc_watch_clear(int id, const char* json);
void handle_pc_probe_arm(int id, const char* json);
void handle_pc_probe_dump(int id, const char* json);
void handle_pc_probe_clear(int id, const char* json);
void handle_mdec_state(int id, const char* json);
void handle_mdec_trace(int id, const char* json);
void handle_fmv_state(int id, const char* json);
void handle_mdec_trace_clear(int id, const char* json);

// Writes path JSON-escaped into out (at most 1,023 characters and within
// cap - 1): bytes below 0x20 as \u00XX, a quote or backslash after a
// backslash, other bytes as they are; an escape that no longer fits ends the
// text. Returns the length written.
size_t fmv_path_escape(char* out, size_t cap, const char* path);

#endif
