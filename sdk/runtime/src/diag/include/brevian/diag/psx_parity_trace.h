/* Parity trace and device-event trace: two recorders armed on demand that
 * serve comparisons between runs. The parity trace follows one watched guest
 * thread's control flow together with up to six watched guest words and who
 * stored to each last; it freezes when a trigger address is dispatched. The
 * device trace records every interrupt request a device raises. Both are
 * written and read on the emulation thread only. */
#ifndef PSX_PARITY_TRACE_H
#define PSX_PARITY_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PARITY_RING_SIZE 131072u
#define PARITY_WATCH_MAX 6
#define DEVTRACE_RING_SIZE 1048576u

typedef enum {
    PARITY_KIND_DISPATCH = 0,
    PARITY_KIND_CHANGETHREAD = 1,
    PARITY_KIND_RFE = 2,
    PARITY_KIND_YIELD = 3,
    PARITY_KIND_SAVE = 4,
    PARITY_KIND_RESTORE = 5,
    PARITY_KIND_TRIGGER = 6,
} parity_kind_t;

typedef struct ParityEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint64_t cycle;
    uint32_t current_tcb, pc, ra, sp, epc, tcb_state, target;
    uint32_t watch[PARITY_WATCH_MAX];
    uint32_t watch_wpc[PARITY_WATCH_MAX];
    uint64_t watch_wcycle[PARITY_WATCH_MAX];
    uint32_t watch_wframe[PARITY_WATCH_MAX];
    uint32_t watch_wtcb[PARITY_WATCH_MAX];
} ParityEntry;

typedef struct DevEvent {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t source;
    uint32_t detail;
} DevEvent;

/* Reads one guest word; ctx is the caller's (the CPU record for the core). */
typedef uint32_t (*parity_read_word_fn)(void* ctx, uint32_t addr);

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger_target, uint32_t tcb_epc_off, uint32_t tcb_state_off,
                         const uint32_t* watch_addrs, int watch_count);
void parity_trace_arm(int on);
void parity_trace_reset(void);
int parity_trace_is_armed(void);
int parity_trace_is_frozen(void);
uint64_t parity_trace_total(void);
uint64_t parity_trace_reads_total(void);
const char* parity_kind_str(uint32_t kind);
void parity_trace_record(parity_kind_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         parity_read_word_fn read_word, void* ctx);
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t reader_pc);
uint32_t parity_trace_get(ParityEntry* out, uint32_t max_rows);
uint32_t parity_trace_reads_get(ParityEntry* out, uint32_t max_rows);

void device_trace_arm(int on);
void device_trace_reset(void);
int device_trace_is_armed(void);
uint64_t device_trace_total(void);
const char* device_source_str(uint32_t source);
void device_trace_note(uint32_t source, uint32_t detail);
uint32_t device_trace_get(DevEvent* out, uint32_t max_rows);

/* Start-up arming from the environment: PSX_PARITY_TRACE (with
 * PSX_PARITY_TCB, PSX_PARITY_TRIGGER, PSX_PARITY_WATCH) configures and arms
 * the parity trace with this title's defaults; it or PSX_DEVTRACE arms the
 * device trace. Logs each arming to stdout. */
void parity_trace_arm_from_env(void);

#ifdef __cplusplus
}
#endif

#endif
