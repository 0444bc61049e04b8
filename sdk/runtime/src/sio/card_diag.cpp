// Card diagnostics: summaries of the first 32 memory-card reads, and the
// store watch that finds the guest store moving a byte just read from a card.
#include <string.h>

#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/sio/sio.h"

// Two static buffers with opposite policies: read summaries stop accepting once full, while
// matched stores go into a ring that overwrites its oldest entry. Arming saves a byte with its
// port state and raises the card store-watch flag; the first checked store that matches is logged
// and disarms both, so one arm yields at most one record. The getters hand out pointers to the
// live buffers, not copies.
static_assert(sizeof(CardReadSummary) == 56, "read summary layout");
static_assert(sizeof(CardDataWriteEntry) == 40, "store watch record layout");

namespace {

CardReadSummary s_summaries[CARD_READ_SUMMARY_CAP];
uint32_t s_summary_count;
uint64_t s_summary_seq;

CardDataWriteEntry s_writes[CARD_DATA_WRITES_CAP];
uint32_t s_writes_head;
uint64_t s_writes_seq;
volatile int s_armed;
uint8_t s_armed_byte;
uint16_t s_armed_state;
uint8_t s_armed_idx;
uint8_t s_armed_slot;

}  // namespace

extern "C" void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum,
                                         uint8_t data_idx, const uint8_t* data) {
    // Later reads are dropped until a reset, so a record's seq equals its index.
    if (s_summary_count >= CARD_READ_SUMMARY_CAP) return;
    CardReadSummary& r = s_summaries[s_summary_count++];
    memset(&r, 0, sizeof r);
    r.seq = s_summary_seq++;
    r.psx_cycle_count = psx_get_cycle_count();
    r.current_func = g_debug_current_func_addr;
    r.last_store_pc = g_debug_last_store_pc;
    r.sector = sector;
    r.slot = slot;
    r.cmd = cmd;
    r.checksum_card = checksum;
    r.data_idx_at_end = data_idx;
    // A non-null data must hold at least 16 bytes; with null the peek stays zero from the memset.
    if (data) memcpy(r.data_peek, data, sizeof r.data_peek);
}

extern "C" uint32_t card_read_summary_get(const CardReadSummary** buf) {
    if (buf) *buf = s_summaries;
    return s_summary_count;
}

extern "C" void card_read_summary_reset(void) {
    memset(s_summaries, 0, sizeof s_summaries);
    s_summary_count = 0;
    s_summary_seq = 0;
}

// The address goes to the newest stored summary, so the record call must come first; with none
// stored it is ignored.
extern "C" void card_read_summary_set_dest(uint32_t guest_addr) {
    if (s_summary_count) s_summaries[s_summary_count - 1].dest_ram_addr = guest_addr;
}

// Arming again before a match replaces the pending byte and its saved state.
extern "C" void card_data_writes_arm(uint8_t byte, uint16_t mc_state, uint8_t data_idx, uint8_t slot) {
    s_armed_byte = byte;
    s_armed_state = mc_state;
    s_armed_idx = data_idx;
    s_armed_slot = slot;
    s_armed = 1;
    psx_store_watch_set(PSX_STORE_WATCH_CARD, 1);
}

extern "C" int card_data_writes_armed(void) { return s_armed ? 1 : 0; }

// Called on every guest store: one flag test while disarmed.
extern "C" int card_data_writes_check(uint32_t phys, uint32_t value, uint8_t width) {
    if (!s_armed) return 0;
    // Only the low byte is compared, so storing 0x12345678 matches an armed 0x78 at any width or
    // address. A mismatch leaves the watch armed.
    if ((value & 0xFFu) != s_armed_byte) return 0;
    CardDataWriteEntry& e = s_writes[s_writes_head];
    memset(&e, 0, sizeof e);
    e.seq = s_writes_seq++;
    e.psx_cycle_count = psx_get_cycle_count();
    e.addr = phys;
    e.store_pc = g_debug_last_store_pc;
    e.func_addr = g_debug_current_func_addr;
    e.value = value;
    e.mc_state_at_read = s_armed_state;
    e.mc_data_idx_at_read = s_armed_idx;
    e.width = width;
    e.slot = s_armed_slot;
    s_writes_head = (s_writes_head + 1) % CARD_DATA_WRITES_CAP;
    s_armed = 0;
    psx_store_watch_set(PSX_STORE_WATCH_CARD, 0);
    return 1;
}

extern "C" uint32_t card_data_writes_get(const CardDataWriteEntry** buf, uint64_t* total, uint32_t* head) {
    if (buf) *buf = s_writes;
    if (total) *total = s_writes_seq;
    if (head) *head = s_writes_head;
    // After 5000 matches this returns 4096 and head is 904, the index of the oldest surviving
    // entry; before the first wrap the oldest is at 0.
    return s_writes_seq < CARD_DATA_WRITES_CAP ? (uint32_t)s_writes_seq : CARD_DATA_WRITES_CAP;
}

extern "C" void card_data_writes_reset(void) {
    memset(s_writes, 0, sizeof s_writes);
    s_writes_head = 0;
    s_writes_seq = 0;
    // A pending arm is dropped along with the ring.
    s_armed = 0;
    psx_store_watch_set(PSX_STORE_WATCH_CARD, 0);
}
