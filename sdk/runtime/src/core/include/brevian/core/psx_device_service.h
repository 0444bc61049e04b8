/* Device service: devices are stepped in a fixed order, in chunks that never
 * jump over a device event, whenever the guest clock passes the deadline or
 * the guest touches an I/O register. Also the idle-loop skip, the replay
 * clock of the load/store verifier and the resets around boot and restore. */
#ifndef PSX_DEVICE_SERVICE_H
#define PSX_DEVICE_SERVICE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_cycles.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The deadline is never further away than this. */
#define PSX_DEVICE_DEADLINE_CAP 0x4000u
/* The idle skip never jumps further than this. */
#define PSX_IDLE_SKIP_MAX_CYCLES 1200000u

void psx_devices_mmio_sync(void);
void psx_devices_recompute_deadline(void);

/* Horizons. */
uint32_t devices_cycles_to_next_internal_event(void);
uint32_t devices_cycles_to_next_idle_event(void);
uint32_t psx_idle_cycles_to_next_observable_event(void);
uint32_t cycles_to_next_event(void);

/* Replay clock of the load/store verifier. */
int psx_cycle_replay_begin(uint64_t start);
uint64_t psx_cycle_replay_end(void);

/* Idle-loop skip. g_idle_skip_enabled: -1 undecided, else the host's choice. */
extern int g_idle_skip_enabled;
extern uint64_t g_idle_skip_count;
extern uint64_t g_idle_skip_cycles;
extern uint32_t g_idle_skip_last_pc;
extern uint32_t g_idle_skip_last_quantum;
int psx_idle_skip_is_enabled(void);
void psx_idle_note_check(CPUState* cpu, uint32_t check_pc);

void psx_cycles_watchdog_fire(void);
void psx_cycles_pc_sample_fire(void);

/* Lifecycle. */
void psx_event_step_conservative_env_init(void);
void psx_cycles_resync_after_restore(CPUState* cpu);
void psx_cycles_reset_for_boot(void);
/* Cycle up to which every device has been stepped (diagnostics, tests). */
uint64_t psx_devices_synced_cycle(void);
/* The device service's progress as a snapshot carries it: the cycle the
 * devices were stepped to and the next deadline. */
void psx_devices_get_service_state(uint64_t* synced, uint64_t* next_service);
void psx_devices_set_service_state(uint64_t synced, uint64_t next_service);

/* Host pacing diagnostic: device-service calls while g_plp_cycle_diag
 * (brevian/core/psx_cycles.h) is on. */
extern uint64_t g_plp_svc_calls;

#ifdef __cplusplus
}
#endif

#endif
