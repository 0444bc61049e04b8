/* Diagnostic hooks on the bus paths. Each returns after one flag test while
 * its feature is off. The core and the devices reach them through the
 * observer tables of brevian/core/core_observers.h (where the flags live);
 * diag_register.cpp fills those tables. */
#ifndef PSX_DIAG_HOOKS_H
#define PSX_DIAG_HOOKS_H

#include <stdint.h>

#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Load/store verifier. */
uint32_t ls_read_hook(uint32_t addr, int size, uint32_t real_val);
void ls_write_hook(uint32_t addr, int size, uint32_t val);

/* Bus traces of the debug server. */
void parity_trace_note_write(uint32_t addr, uint32_t width, uint32_t writer_pc);

/* Control-flow hooks: the first statement of every generated body (reached
 * through debug_server_log_call_entry), every block leader, every dispatch. */
void debug_server_call_entry_record(uint32_t func_addr);
void debug_server_cyc_observe(uint32_t block_leader_phys);
void debug_server_trace_dispatch(uint32_t func_addr);

/* Fills the core's observer tables with this library's hooks (run before
 * main by a static object; a second call changes nothing). */
void brevian_diag_register(void);

#ifdef __cplusplus
}
#endif

#endif
