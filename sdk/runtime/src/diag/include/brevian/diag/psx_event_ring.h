/* The IRQ and DMA event ring: the last 65,536 interrupt, DMA and device
 * scheduling events with the guest's position and the interrupt registers
 * at each. Recorded and dumped on the emulation thread; no locks. */
#ifndef PSX_EVENT_RING_H
#define PSX_EVENT_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct EventEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t pc;
    uint32_t func;
    uint32_t overlay_fn;
    uint32_t i_stat;
    uint32_t i_mask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
} EventEntry;

#define PSX_EVENT_RING_SIZE 65536u

/* Kinds 1 to 10: IRQ_DELIVER, IRQ_GATE, ISTAT_RAISE, ISTAT_CHANGE, DMA_KICK,
 * DMA_DONE, MODE (not recorded), DMA_SCHED, ENQ, DEQ. Modes: 1 STATIC,
 * 2 NATIVE_OVERLAY (an overlay load is in progress), 3 INTERP. */
void event_ring_record_aux(uint16_t kind, uint8_t detail, uint32_t aux);
void event_ring_record(uint16_t kind, uint8_t detail);
/* Zeroes every entry; the next event gets sequence number 0. */
void event_ring_clear(void);
/* Writes the newest entries as a JSON array to path (null: "event_ring.json"
 * in the working directory), replacing the file atomically. Returns the
 * number of entries written, -1 when the file cannot be written. */
int event_ring_dump_file(const char* path);
/* The same text in a buffer the caller frees; the entry count, or -1 (and
 * *text null) when it cannot be built. */
int event_ring_dump_text(char** text, size_t* len);
/* {"total":N,"events":[...]} with the newest max_entries (<= 0: 256)
 * entries into out; entries that do not fit are left out whole. Returns the
 * length written (0 when not even the empty object fits). */
int event_ring_dump_json(char* out, int cap, int max_entries);
/* The names both dumps print: "NONE" and "UNKNOWN" for other values. */
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);
/* The mode an event records: an overlay load in progress wins over the
 * interpreter. */
uint8_t event_ring_mode_for(uint32_t overlay_fn, int interp_active);
/* Events ever recorded since start or the last clear. */
uint64_t event_ring_total(void);
/* The entry of sequence number seq (slot seq mod 65,536). */
EventEntry event_ring_entry(uint64_t seq);

#ifdef __cplusplus
}
#endif

#endif
