/* The geometry coprocessor: register moves and the command entry as the
 * interpreter and generated code call them, and the hooks around the
 * commands (widescreen projection, geometry correction, precise winding,
 * the replay sandbox and the diagnostic rings). */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/gte/psx_pgxp.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Runs one command; cmd is the instruction without its top 7 bits. An
 * opcode outside the command table ends the process with exit status 1
 * ("FATAL: unknown GTE command"); gte_execute names the current function's
 * address as the pc, gte_execute_at the pc the caller gives. */
void gte_execute(CPUState* cpu, uint32_t cmd);
void gte_execute_at(CPUState* cpu, uint32_t cmd, uint32_t pc);
/* The message and exit of an opcode outside the table, for generated code
 * that knows the opcode when it is generated. Never returns. */
#ifdef __cplusplus
[[noreturn]]
#else
_Noreturn
#endif
void gte_unknown_command(uint32_t cmd, uint32_t pc);
/* MFC2/SWC2 and CFC2 values; MTC2/LWC2 and CTC2 writes. */
uint32_t gte_read_data(CPUState* cpu, uint8_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint8_t reg);
void gte_write_data(CPUState* cpu, uint8_t reg, uint32_t val);
void gte_write_ctrl(CPUState* cpu, uint8_t reg, uint32_t val);
/* After a CPU record was loaded (snapshot restore): the registers in their
 * canonical form, every PGXP shadow and geometry-cache entry stale. */
void gte_canonicalize_cpu_state(CPUState* cpu);
/* Commands executed outside the replay sandbox. */
uint64_t gte_get_exec_count(void);

/* ---- widescreen projection ---- */
void gte_set_display_aspect(int num, int den);
void gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int t);
int gte_ws_get_far_threshold(void);
/* SZ3 statistics since the last call (each pointer optional); then reset. */
void gte_ws_get_sz_stats(int* mn, int* mx, uint32_t* n, uint32_t* far_n);
void gte_ws_set_dome_expand(int on, int aspect_num, int aspect_den);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_dome_probe(int on, int thr);
int gte_dome_probe_dump(uint32_t* funcs, uint32_t* counts, int32_t* maxsz, int cap);

/* ---- geometry correction and precision ---- */
void gte_geometry_correction_set(int enabled);
int gte_geometry_correction_enabled(void);
uint32_t gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous);
int gte_geometry_correction_lookup(uint32_t packed, int32_t* x16, int32_t* y16);
void gte_precision_tracking_set(int enabled);
/* After SWC2 of data register reg to addr. */
void gte_precision_store_word(uint32_t addr, uint32_t reg);
void gte_precision_invalidate_word(uint32_t addr);
int gte_precision_load_word(uint32_t addr, uint32_t packed, int32_t* x16, int32_t* y16, uint16_t* z);
void gte_precision_timeline_invalidate(void);
void gte_precision_speculative_begin(void);
void gte_precision_speculative_end(void);
/* The less-than-zero test of MAC0 after NCLIP, with the precise winding
 * sign when the last NCLIP had one for this MAC0. */
int gte_nclip_precise_bltz(int32_t native_mac0);
void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements);

/* ---- replay sandbox (does not nest: a second begin returns 0) ---- */
int gte_replay_side_effects_begin(void);
void gte_replay_side_effects_end(void);

/* ---- diagnostics: comma-separated JSON objects, always terminated ---- */
uint64_t gte_rtp_ring_total(void);
uint64_t gte_latch_total(void);
uint64_t gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char* out, int outsz, int max_count, int newest_first, long frame_filter);
int gte_intpl_ring_dump_json(char* out, int outsz, int max_count, int newest_first, long frame_filter, int offset);
int gte_latch_dump_json(char* out, int outsz, int max_count);
int gte_fstat_dump_json(char* out, int outsz, int max_frames);

#ifdef __cplusplus
}
#endif

#endif
