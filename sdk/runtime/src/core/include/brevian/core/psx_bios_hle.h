/* BIOS call interception: the B0 event functions served over the guest's
 * event control block table, the one-time skip of the BIOS shell, and the
 * ring of calls that pass the dispatcher's hook. */
#ifndef PSX_BIOS_HLE_H
#define PSX_BIOS_HLE_H

#include <stdint.h>

#include "brevian/core/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { PSX_HLE_ROUTE_LLE = 0, PSX_HLE_ROUTE_HLE = 1, PSX_HLE_ROUTE_BOOT = 2 };

typedef struct PsxHleCallEntry {
    uint64_t seq;
    uint64_t cycle;      /* first occurrence */
    uint64_t cycle_last; /* last repeat */
    uint32_t vector;     /* 0xA0, 0xB0, 0xC0, or the shell entry for a skip */
    uint32_t fn;         /* t1 */
    uint32_t a0, a1, a2, a3, ra, v0;
    uint32_t repeat; /* identical consecutive calls folded into this record */
    uint32_t tcb;
    uint8_t route;
    uint8_t in_exc;
} PsxHleCallEntry;
#define PSX_HLE_RING_SIZE 16384

typedef struct PsxBiosHleRequest {
    int bios_hle, keep_intro, fast_boot;
    int have_deliver_event_ret, have_shell_entry, have_game_entry;
} PsxBiosHleRequest;

typedef struct PsxBiosHlePlan {
    int call_hle, boot_skip, call_hle_denied, boot_skip_denied;
} PsxBiosHlePlan;

PsxBiosHlePlan psx_bios_hle_plan(PsxBiosHleRequest request);
void psx_bios_hle_configure(int call_hle, int boot_skip);
int psx_bios_hle_enabled(void);
int psx_bios_hle_boot_skip_enabled(void);
const char* psx_bios_hle_backend_name(void);
int psx_bios_hle_boot_turbo_active(void);
uint64_t psx_hle_ring_seq(void);
const PsxHleCallEntry* psx_hle_ring_entry(uint64_t index);
int bios_hle_dispatch(CPUState* cpu, uint32_t phys);
/* What the host does at start-up with the user's request: plans, reports a
 * denied part on stdout, configures, and prints the backend line. Returns
 * the plan. */
PsxBiosHlePlan psx_bios_hle_apply_request(PsxBiosHleRequest request, const char* image_id);
/* Clears the ring (tests only). */
void psx_bios_hle_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

#endif
