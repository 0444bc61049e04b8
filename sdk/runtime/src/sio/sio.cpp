// The controller and memory-card port: registers, byte timing, routing of
// completed bytes, the two pads, the memory-card protocol and the port's
// snapshot payload.
//
// A byte shifts for 1,088 cycles; a device that wants another byte
// acknowledges 170 cycles after the byte ends, which shows in STAT bit 7 and
// (with CTRL bit 12) raises IRQ7. All state is file-static and belongs to the
// main thread.
#include <string.h>

#include "brevian/sio/memcard.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/snapshot_visit.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "brevian/sio/sio_observers.h"
#include "sio_internal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_devices.h"

// Nonzero while a byte is shifting, a byte is buffered or an acknowledge is waiting. sio_advance
// does no timing work when this is 0, so code that arms one of those timers must also set this
// flag, or the event stalls until sio_tick is given cycles.
volatile int g_sio_timing_active;
// When nonzero, configuration commands are answered without configuration mode being entered
// first, 0x44 and 0x4F are refused, and the byte sent with 0x43 no longer switches the mode.
volatile int g_pad_legacy_cfg;

namespace {

// STAT_ACK has a second use inside the port: reply sets it to mark that the device wants another
// byte, and the timing code turns that mark into a delayed acknowledge.
constexpr uint16_t STAT_TX_RDY = 0x0001, STAT_RX_RDY = 0x0002, STAT_TX_EMPTY = 0x0004, STAT_ACK = 0x0080,
                   STAT_IRQ = 0x0200;
// CTRL_ACK and CTRL_RESET act when written. CTRL_SELECT and CTRL_TX_EN also act on their edges,
// which ctrl_write finds by comparing the old and new values. CTRL_SLOT is sampled when a byte is
// routed, not when it is written.
constexpr uint16_t CTRL_TX_EN = 0x0001, CTRL_SELECT = 0x0002, CTRL_ACK = 0x0010, CTRL_RESET = 0x0040,
                   CTRL_ACK_IRQ_EN = 0x1000, CTRL_SLOT = 0x2000;

// ---- state ----

// What the snapshot holds, in payload order: the registers, the pads, the
// memory cards, the byte pacing and the pending interrupt, then the rumble
// tail. The port's timing flag, which its neighbours read by name, is the one
// saved field outside the record (g_sio_timing_active).
struct State {
    uint8_t tx_data;
    uint8_t rx_data = 0xFF;
    // The initial 5 is TX ready (1) plus TX empty (4), the same idle value that sio_init and a
    // CTRL reset store.
    uint16_t stat = 5, mode, ctrl, baud;

    uint8_t pad_analog[2];
    // Bit mask of connected pads: bit 0 is slot 0 and bit 1 is slot 1, so 3 means both.
    uint8_t pad_connected;
    uint32_t pad_state;  // PadState
    int selected_slot;
    uint8_t pad_response[34];  // the first 8 bytes are saved
    uint8_t pad_response_len, pad_response_idx;
    uint8_t pad_current_cmd;
    uint8_t pad_in_config[2];
    // Pad type the host has asked for: 0 digital, 1 analog, -1 no request. It waits here until the
    // next idle pad byte, when pad_apply_type_requests may take it.
    int8_t pad_type_req[2] = {-1, -1};

    // The mc_ fields up to mc_flag are the working set for the card being addressed. mc_slots
    // holds one parked copy per slot, exchanged through mc_load_slot and mc_save_slot.
    uint32_t mc_state;  // McState
    int mc_slot;
    uint8_t mc_cmd;
    uint16_t mc_sector;
    uint8_t mc_sector_msb, mc_sector_lsb;
    uint8_t mc_data[128];
    // Runs from 0 to 128. It stays at 128 once the last data byte has passed, so 128 is a legal
    // value here but not a legal index into mc_data.
    int mc_data_idx;
    uint8_t mc_checksum;
    // Sent as the reply to a card command byte. It starts at 0x08 and drops to 0 at the end of a
    // write command, whatever the result of that write was.
    uint8_t mc_flag = 0x08;
    McSlotState mc_slots[2];
    uint32_t active_device;  // ActiveDevice

    int shift_active;
    uint8_t shift_byte;
    int shift_remaining;
    int tx_buffered;
    uint8_t tx_buffer;
    // CTRL bit 12 as it stood when the byte was written. It travels with the byte, through the
    // buffer if needed, so a later CTRL write that clears the bit does not cancel this byte's
    // interrupt.
    int shift_ack_irq_en;
    int tx_buffer_ack_irq_en;
    int pending_ack;
    int ack_remaining;
    int pending_ack_irq_en;
    uint32_t bus_owner;  // SioBusOwner
    uint32_t bus_byte_index;
    int irq_pending;
    int irq_countdown;
    // How many more STAT reads will still show bit 7. It is set to 2 when an acknowledge fires, so
    // a guest that polls STAT can see an acknowledge that has no other end.
    uint32_t ack_visible_reads;
    // Details noted when the byte completed, for the trace entry written when the interrupt fires
    // later. The source value (1 card, 2 otherwise) also decides whether sio_fire_ack_irq treats
    // the acknowledge as a card's.
    uint8_t irq_pending_source, irq_pending_slot, irq_pending_delay, irq_pending_mc_state;
    uint32_t irq_pending_byte_seq;

    // For each of the six data bytes of a poll, which motor it drives: 0 the small one, 1 the
    // large one. 0xFF drives neither, so both motors stay still until the guest sends a map with
    // command 0x4D.
    uint8_t pad_rumble_map[2][6] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};
    uint8_t pad_rumble_small[2], pad_rumble_large[2];
};
State s_state;

// ---- registers and routing (not saved) ----
int s_last_stat_read = -1;
uint32_t s_debug_poll_counter;
// -1 means the environment has not been read yet; after that it holds 0 or 1.
int s_sync_pad_rx = -1;  // PSX_SIO_PAD_SYNC_RX, read once

// ---- counters ----
int s_tx_writes, s_tx_gated;
uint16_t s_last_ctrl_on_tx;
uint64_t s_pace_tx_writes_buffered, s_pace_tx_writes_dropped_busy, s_pace_tx_buffer_promoted,
    s_pace_tx_buffer_promoted_during_card, s_pace_pad_byte_processed_in_card_data, s_pace_shift_completes,
    s_pace_ack_fires, s_sio_advance_called, s_sio_advance_with_work;

// ---- pads (not saved) ----
uint16_t s_pad_buttons[2] = {0xFFFF, 0xFFFF};
// 0x80 is the stick's centre. The response sends the right stick first, so poll picks entries 2,
// 3, 0, 1 from this order.
uint8_t s_pad_stick[2][4] = {{0x80, 0x80, 0x80, 0x80}, {0x80, 0x80, 0x80, 0x80}};  // LX, LY, RX, RY
uint8_t s_pad_supports_config[2] = {1, 1};
// Set by the guest through command 0x44. It holds back host type requests made with
// sio_request_pad_type, but sio_set_pad_analog does not look at it.
uint8_t s_analog_mode_locked[2];
// The slot latched when a pad accepts its address byte. The rest of that exchange uses it instead
// of sampling the slot again. It is not in the snapshot, so sio_snapshot_read derives it from
// selected_slot.
int s_pad_active_logical;
int s_multitap_analog_hack;

// ---- memory-card counters ----
uint32_t s_mc_probe_count, s_mc_ack_count, s_mc_cmd_count, s_mc_read_count, s_mc_read_done, s_mc_last_caller,
    s_mc_abort_count, s_mc_abort_state, s_mc_max_state;
uint16_t s_mc_abort_ctrl;

inline bool card_addressed() { return s_state.active_device == DEV_MEMCARD; }
inline bool in_card_read(uint32_t st) { return st == MC_READ_DATA || st == MC_READ_CHK || st == MC_READ_END; }

void sr_record(uint8_t kind) {
    starvation_ring_record(kind, s_state.tx_data, s_state.rx_data, s_state.ctrl, s_state.stat, s_state.shift_active,
                           s_state.shift_remaining, s_state.tx_buffered, s_state.pending_ack, s_state.ack_remaining,
                           (uint8_t)s_state.bus_owner, s_state.bus_byte_index, (uint8_t)s_state.active_device,
                           (uint8_t)s_state.mc_state, (uint8_t)s_state.pad_state, (uint8_t)s_state.selected_slot,
                           g_sio_timing_active);
}

// Drops the shifting byte, the buffered byte and the waiting acknowledge together. It leaves STAT
// and g_sio_timing_active alone, so callers must bring both into line themselves.
void clear_byte_timing() {
    s_state.shift_active = 0;
    s_state.shift_byte = 0;
    s_state.shift_remaining = 0;
    s_state.shift_ack_irq_en = 0;
    s_state.tx_buffered = 0;
    s_state.tx_buffer = 0;
    s_state.tx_buffer_ack_irq_en = 0;
    s_state.pending_ack = 0;
    s_state.ack_remaining = 0;
    s_state.pending_ack_irq_en = 0;
}

// No device addressed, no byte in flight, no interrupt pending.
void release_bus() {
    s_state.active_device = DEV_NONE;
    s_state.irq_pending = 0;
    s_state.irq_countdown = 0;
    s_state.ack_visible_reads = 0;
    clear_byte_timing();
    s_state.bus_owner = SIO_OWNER_NONE;
    s_state.bus_byte_index = 0;
    g_sio_timing_active = 0;
}

void debug_poll_tick() {
    // The low ten bits are zero once in 1024 calls, which keeps the diagnostic poll cheap on a
    // path that runs for register reads and writes alike.
    if ((++s_debug_poll_counter & 0x3FFu) == 0) core_diag_poll();
}

bool sync_pad_rx_enabled() {
    // The variable is looked up once and cached. Its first character must be '1' to enable the
    // path; an unset variable or other text disables it.
    if (s_sync_pad_rx < 0) {
        const char* v = psx_env_text("PSX_SIO_PAD_SYNC_RX");
        s_sync_pad_rx = (v && v[0] == '1') ? 1 : 0;
    }
    return s_sync_pad_rx == 1;
}

// Device side of one exchange: puts the answer in RX and marks whether another byte is wanted.
// Without ack it does not clear STAT_ACK, so the caller must clear that bit before the device
// runs, or an old mark would pass for a new one.
void reply(uint8_t v, bool ack) {
    s_state.rx_data = v;
    s_state.stat |= STAT_TX_RDY | STAT_RX_RDY | STAT_TX_EMPTY;
    if (ack) s_state.stat |= STAT_ACK;
}

// ============================================================================
// Pads
// ============================================================================

void pad_reset_protocol() {
    s_state.pad_state = PAD_IDLE;
    s_state.pad_response_len = 0;
    s_state.pad_response_idx = 0;
    s_state.pad_current_cmd = 0;
}

// Applies host type requests for both pads. It is called on the idle byte, before a response is
// built, so a pad's ID and response length cannot change halfway through an exchange. A request
// blocked by configuration mode or by the lock stays pending for a later try.
void pad_apply_type_requests() {
    for (int s = 0; s < 2; s++) {
        if ((s_state.pad_type_req[s] == 0 || s_state.pad_type_req[s] == 1) && !s_state.pad_in_config[s] &&
            !s_analog_mode_locked[s]) {
            s_state.pad_analog[s] = (uint8_t)s_state.pad_type_req[s];
            s_state.pad_type_req[s] = -1;
        }
    }
}

// Builds the response to command c of pad p; 0 when the command is refused.
int pad_build_response(int p, uint8_t c) {
    uint8_t* r = s_state.pad_response;
    const bool legacy = g_pad_legacy_cfg != 0;
    const bool cfg_ok = s_pad_supports_config[p] != 0;
    const bool in_cfg = s_state.pad_in_config[p] != 0;
    // The low digit of the ID counts the 16-bit words after 0x5A. 0x41 promises one word, so the
    // response is 4 bytes long; 0x73 and 0xF3 promise three, so it is 8. The lengths returned by
    // poll and cfg must agree with this.
    const uint8_t id = in_cfg ? 0xF3 : s_state.pad_analog[p] ? 0x73 : 0x41;
    auto poll = [&](bool sticks) {
        r[0] = id;
        r[1] = 0x5A;
        // Low byte first. Button bits are active low, so 0xFFFF means nothing is pressed.
        r[2] = (uint8_t)(s_pad_buttons[p] & 0xFF);
        r[3] = (uint8_t)(s_pad_buttons[p] >> 8);
        if (!sticks) return 4;
        r[4] = s_pad_stick[p][2];
        r[5] = s_pad_stick[p][3];
        r[6] = s_pad_stick[p][0];
        r[7] = s_pad_stick[p][1];
        return 8;
    };
    auto cfg = [&](uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5, uint8_t b6, uint8_t b7) {
        r[0] = 0xF3;
        r[1] = 0x5A;
        r[2] = b2;
        r[3] = b3;
        r[4] = b4;
        r[5] = b5;
        r[6] = b6;
        r[7] = b7;
        return 8;
    };
    // In configuration mode a poll carries the stick bytes even for a digital pad, because the ID
    // is then 0xF3 and promises 8 bytes.
    if (c == 0x42) return poll(s_state.pad_analog[p] || in_cfg);
    // A pad that cannot be configured knows just the 0x42 poll. The 0 makes pad_process_byte
    // answer 0xFF without an acknowledge, which is how the guest learns that the command was
    // refused.
    if (!cfg_ok) return 0;
    const bool allowed = legacy || in_cfg;  // commands 0x44 and up
    switch (c) {
    case 0x43:
        // Outside configuration mode 0x43 answers like a normal poll. The mode itself changes
        // later, when pad_process_byte receives the parameter byte, so this response still carries
        // the old ID.
        if (!legacy && !in_cfg) return poll(s_state.pad_analog[p] != 0);
        return cfg(0, 0, 0, 0, 0, 0);
    case 0x44:
        return (!legacy && in_cfg) ? cfg(0, 0, 0, 0, 0, 0) : 0;
    case 0x45:
        return allowed ? cfg(0x03, s_state.pad_analog[p] ? 1 : 0, 0x01, 0x02, 0x01, 0x00) : 0;
    case 0x46:
        return allowed ? cfg(0x00, 0x00, 0x01, 0x02, 0x00, 0x0A) : 0;
    case 0x47:
        return allowed ? cfg(0x00, 0x00, 0x02, 0x00, 0x01, 0x00) : 0;
    case 0x4C:
        return allowed ? cfg(0x00, 0x00, 0x00, 0x04, 0x00, 0x00) : 0;
    case 0x4D:
        if (legacy) return cfg(0, 0, 0, 0, 0, 0);
        if (!in_cfg) return 0;
        // These are the old map entries. The response is built when the command arrives, before
        // the new entries come in, so the guest gets back the previous map while it sends the next
        // one.
        return cfg(s_state.pad_rumble_map[p][0], s_state.pad_rumble_map[p][1], s_state.pad_rumble_map[p][2],
                   s_state.pad_rumble_map[p][3], s_state.pad_rumble_map[p][4], s_state.pad_rumble_map[p][5]);
    case 0x4F:
        return (!legacy && in_cfg) ? cfg(0, 0, 0, 0, 0, 0) : 0;
    default:
        return 0;
    }
}

// Handles one exchanged byte: b comes from the guest while the reply goes back. A digital poll
// takes five: 0x01 gets 0xFF, 0x42 gets 0x41, then three more bytes get 0x5A and the two button
// bytes. All but the last reply ask for an acknowledge, and the pad is then idle again.
void pad_process_byte(uint8_t b) {
    switch (s_state.pad_state) {
    case PAD_IDLE:
        pad_apply_type_requests();
        // A wrong address byte, a slot outside 0 to 1 or an unconnected pad gives 0xFF with no
        // acknowledge, and the state stays idle.
        if (b != 0x01 || s_state.selected_slot > 1 || s_state.selected_slot < 0 ||
            !(s_state.pad_connected & (1u << s_state.selected_slot))) {
            reply(0xFF, false);
            return;
        }
        s_pad_active_logical = s_state.selected_slot;
        s_state.pad_state = PAD_WAIT_ACCESS;
        reply(0xFF, true);
        return;
    case PAD_WAIT_ACCESS: {
        s_state.pad_current_cmd = b;
        // Entry 0 of the response goes out with this same byte, so the next byte starts at entry
        // 1.
        s_state.pad_response_idx = 1;
        const int p = s_pad_active_logical;
        if (p < 0 || p > 1 || !(s_state.pad_connected & (1u << p))) {
            pad_reset_protocol();
            reply(0xFF, false);
            return;
        }
        const int len = pad_build_response(p, b);
        if (!len) {
            pad_reset_protocol();
            reply(0xFF, false);
            return;
        }
        s_state.pad_response_len = (uint8_t)len;
        s_state.pad_state = PAD_SEND_RESPONSE;
        reply(s_state.pad_response[0], true);
        return;
    }
    case PAD_SEND_RESPONSE: {
        // Index of the response byte about to be sent, which is also the position of the incoming
        // byte. Index 1 goes with 0x5A, so the guest's first data byte arrives at 2, and i - 2
        // runs from 0 to 5 for the rumble map.
        const int i = s_state.pad_response_idx;
        const int p = s_pad_active_logical >= 0 ? s_pad_active_logical : s_state.selected_slot;
        if (p == 0 || p == 1) {
            if (s_state.pad_current_cmd == 0x42 && i >= 2 && i <= 7) {
                // With a map that begins 0, 1, the byte at index 2 drives the small motor and the
                // one at index 3 the large one. A 4-byte digital response ends at index 3, so map
                // entries past the second are not reached there.
                const uint8_t m = s_state.pad_rumble_map[p][i - 2];
                if (m == 1) s_state.pad_rumble_large[p] = b;
                else if (m == 0) s_state.pad_rumble_small[p] = b;
            } else if (s_state.pad_current_cmd == 0x4D && i >= 2 && i <= 7) {
                s_state.pad_rumble_map[p][i - 2] = b;
            }
        }
        if (!g_pad_legacy_cfg && s_pad_active_logical >= 0 && s_pad_active_logical <= 1) {
            const int a = s_pad_active_logical;
            if (s_state.pad_current_cmd == 0x43 && i == 2) {
                // 0x01 enters configuration mode and any other value leaves it.
                s_state.pad_in_config[a] = b == 0x01;
            } else if (s_state.pad_current_cmd == 0x44 && i == 2) {
                s_state.pad_analog[a] = b == 0x01;
                // The guest has now chosen the type itself, so a host request still waiting must
                // not override it at the next poll.
                s_state.pad_type_req[a] = -1;
            } else if (s_state.pad_current_cmd == 0x44 && i == 3) {
                // 0x02 unlocks and 0x03 locks; other values leave the lock as it is.
                if (b == 0x02) s_analog_mode_locked[a] = 0;
                else if (b == 0x03) s_analog_mode_locked[a] = 1;
            }
        }
        // Stops an index past the response, for example from a restored state whose length is 0,
        // before the array is read.
        if (i >= s_state.pad_response_len || i >= (int)sizeof s_state.pad_response) {
            pad_reset_protocol();
            reply(0xFF, false);
            return;
        }
        const uint8_t v = s_state.pad_response[i];
        s_state.pad_response_idx = (uint8_t)(i + 1);
        if (i + 1 < s_state.pad_response_len) {
            reply(v, true);
        } else {
            // The last byte goes out without an acknowledge, which tells the guest the response is
            // over. Resetting first means the next byte has to be a new 0x01.
            pad_reset_protocol();
            reply(v, false);
        }
        return;
    }
    default:
        pad_reset_protocol();
        reply(0xFF, false);
        return;
    }
}

// ============================================================================
// Memory cards
// ============================================================================

uint8_t frame_checksum(uint8_t msb, uint8_t lsb, const uint8_t* data) {
    // XOR of both address bytes and the 128 data bytes. For sector 0x0102 with all-zero data, 0x01
    // ^ 0x02 gives 0x03 and the zeros leave it so.
    uint8_t c = msb ^ lsb;
    for (int i = 0; i < 128; i++) c ^= data[i];
    return c;
}

// Copies a slot's parked protocol into the working fields and overwrites what was there; a caller
// that still needs the old values must use mc_save_slot first. It does not set mc_slot. A slot
// other than 0 or 1 changes nothing.
void mc_load_slot(int slot) {
    if (slot != 0 && slot != 1) return;
    const McSlotState& s = s_state.mc_slots[slot];
    s_state.mc_state = s.state;
    s_state.mc_cmd = s.cmd;
    s_state.mc_sector = s.sector;
    s_state.mc_sector_msb = s.sector_msb;
    s_state.mc_sector_lsb = s.sector_lsb;
    memcpy(s_state.mc_data, s.data, 128);
    s_state.mc_data_idx = s.data_idx;
    s_state.mc_checksum = s.checksum;
    s_state.mc_flag = s.flag;
}

void mc_save_slot(int slot) {
    if (slot != 0 && slot != 1) return;
    McSlotState& s = s_state.mc_slots[slot];
    s.state = s_state.mc_state;
    s.cmd = s_state.mc_cmd;
    s.sector = s_state.mc_sector;
    s.sector_msb = s_state.mc_sector_msb;
    s.sector_lsb = s_state.mc_sector_lsb;
    memcpy(s.data, s_state.mc_data, 128);
    s.data_idx = s_state.mc_data_idx;
    s.checksum = s_state.mc_checksum;
    s.flag = s_state.mc_flag;
}

// Decides the outcome of a write and leaves it in mc_checksum, which MC_WRITE_END then sends as
// the status byte. The range test comes first, so sector 0x400 or above reports 0xFF even with a
// matching checksum. Data reaches the card only when both tests pass, and is flushed at once.
void mc_write_commit(uint8_t guest_checksum) {
    const uint8_t c = frame_checksum(s_state.mc_sector_msb, s_state.mc_sector_lsb, s_state.mc_data);
    if (s_state.mc_sector >= 0x400) {
        s_state.mc_checksum = 0xFF;
    } else if (guest_checksum != c) {
        s_state.mc_checksum = 0x4E;  // 'N'
    } else {
        memcard_write_sector(s_state.mc_slot, s_state.mc_sector, s_state.mc_data);
        memcard_flush(s_state.mc_slot);
        s_state.mc_checksum = 0x47;  // 'G'
    }
}

// Advances the card protocol by one exchanged byte. Bytes cross in both directions at once, so
// what arrives in a state is the guest's input for it while the reply was fixed by earlier bytes.
// An acknowledge means the exchange continues; a reply without one accompanies the return to
// MC_IDLE.
void mc_process_byte(uint8_t v) {
    if (s_state.mc_state > s_mc_max_state) s_mc_max_state = s_state.mc_state;
    switch (s_state.mc_state) {
    case MC_IDLE:
        // The slot is fixed at the address byte, so later sector reads and writes go to this card.
        s_state.mc_slot = s_state.selected_slot;
        if (v == 0x81 && memcard_is_present(s_state.mc_slot)) {
            s_mc_ack_count++;
            s_state.mc_state = MC_CMD;
            reply(0xFF, true);
        } else {
            s_state.mc_state = MC_IDLE;
            reply(0xFF, false);
        }
        return;
    case MC_CMD:
        s_state.mc_cmd = v;
        s_mc_cmd_count++;
        if (v == 0x52) s_mc_read_count++;
        // The commands are the ASCII letters R (0x52), W (0x57) and S (0x53). Anything else ends
        // the exchange with 0xFF and no acknowledge.
        if (v == 0x52 || v == 0x57 || v == 0x53) {
            s_state.mc_state = MC_ID1;
            reply(s_state.mc_flag, true);
        } else {
            s_state.mc_state = MC_IDLE;
            reply(0xFF, false);
        }
        return;
    case MC_ID1:
        s_state.mc_state = MC_ID2;
        reply(0x5A, true);
        return;
    case MC_ID2:
        // Identification takes no address, so it branches off here; reads and writes share the two
        // address states that follow.
        s_state.mc_state = s_state.mc_cmd == 0x53 ? MC_GETID_1 : MC_ADDR_MSB;
        reply(0x5D, true);
        return;
    case MC_ADDR_MSB:
        s_state.mc_sector_msb = v;
        s_state.mc_state = MC_ADDR_LSB;
        reply(0x00, true);
        return;
    case MC_ADDR_LSB:
        s_state.mc_sector_lsb = v;
        // For example, 0x01 then 0x20 gives sector 0x0120.
        s_state.mc_sector = (uint16_t)(s_state.mc_sector_msb * 256 + v);
        s_state.mc_data_idx = 0;
        if (s_state.mc_cmd == 0x52) {
            // A high byte above 3 means sector 0x400 or beyond. The read still runs its full
            // length with 0xFF data, and the final status byte then reports the bad sector.
            if (s_state.mc_sector_msb > 3) memset(s_state.mc_data, 0xFF, 128);
            else memcard_read_sector(s_state.mc_slot, s_state.mc_sector, s_state.mc_data);
            // Computed over the buffer before the first data byte goes out; MC_READ_CHK sends this
            // stored value.
            s_state.mc_checksum = frame_checksum(s_state.mc_sector_msb, s_state.mc_sector_lsb, s_state.mc_data);
            s_state.mc_state = MC_READ_ACK1;
            reply(0x00, true);
        } else {
            s_state.mc_state = MC_WRITE_LSB_ECHO;
            // A write echoes the address one byte earlier than a read: the high byte answers the
            // low address byte here, and the low byte answers the first data byte.
            reply(s_state.mc_sector_msb, true);
        }
        return;
    case MC_READ_ACK1:
        s_state.mc_state = MC_READ_ACK2;
        reply(0x5C, true);
        return;
    case MC_READ_ACK2:
        s_state.mc_state = MC_READ_MSB_ECHO;
        reply(0x5D, true);
        return;
    case MC_READ_MSB_ECHO:
        s_state.mc_state = MC_READ_LSB_ECHO;
        reply(s_state.mc_sector_msb, true);
        return;
    case MC_READ_LSB_ECHO:
        s_state.mc_data_idx = 0;
        s_state.mc_state = MC_READ_DATA;
        reply(s_state.mc_sector_lsb, true);
        return;
    case MC_READ_DATA: {
        // The mask keeps the index inside the 128-byte buffer even if the stored position is 128,
        // which would wrap to 0.
        const int i = s_state.mc_data_idx & 127;
        s_state.mc_data_idx = i + 1;
        // The 128th byte, index 127, moves the count to 128, and the next exchange sends the
        // checksum.
        if (s_state.mc_data_idx >= 128) s_state.mc_state = MC_READ_CHK;
        reply(s_state.mc_data[i], true);
        return;
    }
    case MC_READ_CHK:
        s_state.mc_state = MC_READ_END;
        reply(s_state.mc_checksum, true);
        return;
    case MC_READ_END:
        s_mc_read_done++;
        card_read_summary_record((uint8_t)s_state.mc_slot, s_state.mc_cmd, s_state.mc_sector, s_state.mc_checksum,
                                 (uint8_t)s_state.mc_data_idx, s_state.mc_data);
        s_state.mc_state = MC_IDLE;
        // 0x47 ('G') reports a good read. Sectors above 0x3FF, which were answered with filler,
        // report 0xFF.
        reply(s_state.mc_sector > 0x3FF ? 0xFF : 0x47, false);
        return;
    case MC_WRITE_LSB_ECHO:
        // The byte that arrives while the low address byte is echoed is already data byte 0, so
        // counting starts at 1 and MC_WRITE_DATA takes the other 127.
        s_state.mc_data[0] = v;
        s_state.mc_data_idx = 1;
        s_state.mc_state = MC_WRITE_DATA;
        reply(s_state.mc_sector_lsb, true);
        return;
    case MC_WRITE_DATA: {
        const int i = s_state.mc_data_idx & 127;
        s_state.mc_data[i] = v;
        s_state.mc_data_idx = i + 1;
        if (s_state.mc_data_idx >= 128) s_state.mc_state = MC_WRITE_CHK;
        reply(0x00, true);
        return;
    }
    case MC_WRITE_CHK:
        // v is the guest's checksum. The sector is committed here, three exchanges before
        // MC_WRITE_END sends the status.
        mc_write_commit(v);
        s_state.mc_state = MC_WRITE_ACK1;
        reply(0x00, true);
        return;
    case MC_WRITE_ACK1:
        s_state.mc_state = MC_WRITE_ACK2;
        reply(0x5C, true);
        return;
    case MC_WRITE_ACK2:
        s_state.mc_state = MC_WRITE_END;
        reply(0x5D, true);
        return;
    case MC_WRITE_END:
        s_state.mc_flag = 0;
        s_state.mc_state = MC_IDLE;
        reply(s_state.mc_checksum, false);
        return;
    case MC_GETID_1:
        s_state.mc_state = MC_GETID_2;
        // The four identification bytes 0x04, 0x00, 0x00, 0x80 describe 0x400 sectors of 0x80
        // (128) bytes, which agrees with the range checks and buffer size used for reads and
        // writes.
        reply(0x04, true);
        return;
    case MC_GETID_2:
        s_state.mc_state = MC_GETID_3;
        reply(0x00, true);
        return;
    case MC_GETID_3:
        s_state.mc_state = MC_GETID_4;
        reply(0x00, true);
        return;
    case MC_GETID_4:
        s_state.mc_state = MC_IDLE;
        reply(0x80, false);
        return;
    default:
        s_state.mc_state = MC_IDLE;
        reply(0xFF, false);
        return;
    }
}

// One card byte, then the transaction record.
void card_byte(uint8_t b) {
    // Taken before mc_process_byte, because the state the exchange came from tells how it ended
    // once the new state is MC_IDLE.
    const uint32_t prev = s_state.mc_state;
    const uint32_t acks_before = s_mc_ack_count;
    mc_process_byte(b);
    if (!sio_txn_is_open()) return;
    sio_txn_add_byte(b, s_state.rx_data, s_state.mc_cmd, s_state.mc_state >= MC_READ_ACK1, s_state.mc_sector,
                     s_mc_ack_count != acks_before);
    // The record stays open as long as the exchange is running.
    if (s_state.mc_state != MC_IDLE) return;
    switch (prev) {
    // The address byte got no answer, so there is nothing to close. The open record is reused by
    // the next 0x81, as the callers open one only if none is open.
    case MC_IDLE:
        return;
    case MC_CMD:
        // Close code 5 is a refused command, 1 is an exchange that ran to its end, and 6 is a
        // return to idle from another state.
        sio_txn_close(5, (uint8_t)s_state.mc_state);
        return;
    case MC_READ_END:
    case MC_WRITE_END:
    case MC_GETID_4:
        sio_txn_close(1, (uint8_t)s_state.mc_state);
        return;
    default:
        sio_txn_close(6, (uint8_t)s_state.mc_state);
        return;
    }
}

void count_abort(uint16_t ctrl) {
    s_mc_abort_count++;
    s_mc_abort_state = s_state.mc_state;
    s_mc_abort_ctrl = ctrl;
}

// ============================================================================
// Routing and byte timing
// ============================================================================

void sio_process_byte(uint8_t b) {
    // Values before routing, kept for the trace entry at the end; routing can change all of them.
    const uint8_t mc_pre = (uint8_t)s_state.mc_state, dev_pre = (uint8_t)s_state.active_device;
    const int countdown_pre = s_state.irq_countdown;
    const uint32_t aborts_pre = s_mc_abort_count;
    const uint8_t slot_bit = (s_state.ctrl & CTRL_SLOT) ? 1 : 0;

    if (card_addressed()) {
        // While a card exchange is running its bytes are data, so 0x01 or 0x81 must not be read as
        // a new address.
        if (s_state.mc_state != MC_IDLE) {
            card_byte(b);
        } else if (b == 0x81) {
            if (!sio_txn_is_open()) sio_txn_open((uint8_t)s_state.mc_slot);
            card_byte(b);
        } else {
            // The card is idle and the byte is not for it, so the device is released and the slot
            // sampled again. 0x01 may then address a pad; another byte finds nobody.
            s_state.active_device = DEV_NONE;
            s_state.selected_slot = slot_bit;
            if (b == 0x01) {
                s_state.active_device = DEV_PAD;
                pad_process_byte(b);
            } else {
                s_state.rx_data = 0xFF;
                // reply is not used here, so RX ready is left as it was: no device answered this
                // byte.
                s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
            }
        }
    } else if (s_state.active_device == DEV_PAD) {
        // Once addressed, the pad receives the following bytes whatever their value, even after
        // its response has ended, until deselect, a port reset or
        // sio_netplay_canonicalize_session_pads releases it.
        pad_process_byte(b);
    } else {
        s_state.selected_slot = slot_bit;
        if (b == 0x81) {
            mc_load_slot(s_state.selected_slot);
            // A fresh address byte found an exchange still parked for this slot. It is counted as
            // an abort and its record closed with code 2 before the state is reset, so that the
            // abort notes the old state.
            if (s_state.mc_state != MC_IDLE) {
                count_abort(s_state.ctrl);
                if (sio_txn_is_open()) sio_txn_close(2, (uint8_t)s_state.mc_state);
                s_state.mc_state = MC_IDLE;
            }
            s_state.active_device = DEV_MEMCARD;
            s_state.mc_slot = s_state.selected_slot;
            s_mc_probe_count++;
            s_mc_last_caller = g_debug_current_func_addr;
            if (!sio_txn_is_open()) sio_txn_open((uint8_t)s_state.mc_slot);
            card_byte(b);
        } else if (b == 0x01) {
            if (s_state.mc_state != MC_IDLE) {
                // The unfinished card exchange is parked in its own slot before the pad takes the
                // bus, so a later byte for that slot can pick it up.
                mc_save_slot(s_state.mc_slot);
                s_state.mc_state = MC_IDLE;
            }
            s_state.active_device = DEV_PAD;
            pad_process_byte(b);
        } else {
            mc_load_slot(s_state.selected_slot);
            // A byte that is no address may continue a parked exchange, provided the loaded state
            // is not idle and belongs to the slot last used. Otherwise the state is dropped and
            // the byte goes unanswered.
            if (s_state.mc_state != MC_IDLE && s_state.selected_slot == s_state.mc_slot) {
                s_state.active_device = DEV_MEMCARD;
                if (!sio_txn_is_open()) sio_txn_open((uint8_t)s_state.mc_slot);
                card_byte(b);
            } else {
                if (s_state.mc_state != MC_IDLE) sio_txn_close(4, (uint8_t)s_state.mc_state);
                s_state.mc_state = MC_IDLE;
                s_state.rx_data = 0xFF;
                s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
            }
        }
    }

    SioTraceEntry e;
    memset(&e, 0, sizeof e);
    e.tx = b;
    e.rx = s_state.rx_data;
    e.mc_state_pre = mc_pre;
    e.mc_state_post = (uint8_t)s_state.mc_state;
    e.dev_pre = dev_pre;
    e.dev_post = (uint8_t)s_state.active_device;
    e.ctrl = s_state.ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.was_abort = s_mc_abort_count != aborts_pre;
    // Clamped to 0 to 255, because the trace field has just eight bits and a plain cast of 300
    // would show 44.
    e.irq_countdown = (uint8_t)(countdown_pre < 0 ? 0 : countdown_pre > 255 ? 255 : countdown_pre);
    e.in_exception = (uint8_t)(psx_get_in_exception() ? 1 : 0);
    e.counter_7514 = psx_read_byte(0x00007514u);
    e.cop0_sr = memory_get_sr();
    e.slot0_state = (uint8_t)s_state.mc_slots[0].state;
    e.slot1_state = (uint8_t)s_state.mc_slots[1].state;
    sio_trace_push(e);
}

// Records the origin of an acknowledge when its byte completes. The slot and device can change
// before the interrupt fires, and the byte sequence number ties the interrupt entry to its byte
// entry. The delay field is eight bits wide, so 170 fits but a value above 255 would be cut.
void annotate(uint8_t source) {
    s_state.irq_pending_source = source;
    s_state.irq_pending_slot = (uint8_t)s_state.selected_slot;
    s_state.irq_pending_delay = SIO_ACK_DELAY_CYCLES;
    s_state.irq_pending_mc_state = (uint8_t)s_state.mc_state;
    s_state.irq_pending_byte_seq = sio_trace_seq_now();
}

// The caller must read the interrupt status before raising the interrupt and pass it in; the
// status after is read here, so this has to run after the raise.
void push_irq_entry(uint32_t istat_before) {
    SioIrqEntry e;
    memset(&e, 0, sizeof e);
    e.byte_seq = s_state.irq_pending_byte_seq;
    e.i_stat_before = istat_before;
    e.i_stat_after = g_i_stat;
    e.mc_state = s_state.irq_pending_mc_state;
    e.active_device = s_state.active_device;
    e.ctrl = s_state.ctrl;
    e.func_addr = g_debug_current_func_addr;
    e.counter_7514 = psx_read_byte(0x00007514u);
    e.source = s_state.irq_pending_source;
    e.slot = s_state.irq_pending_slot;
    e.delay_applied = s_state.irq_pending_delay;
    sio_irq_push(e);
}

void update_timing_active() {
    if (!s_state.shift_active && !s_state.tx_buffered && !s_state.pending_ack) g_sio_timing_active = 0;
}

// Ends a shift: the device sees the byte, its answer lands in RX, and a buffered byte starts at
// once. A byte started at cycle 0 ends at 1,088 and its acknowledge is due at 1,258; a buffered
// follower has been shifting since 1,088 and ends at 2,176.
void sio_handle_shift_complete() {
    sr_record(SR_SHIFT_DONE);
    if (s_state.shift_byte == 0x01 && in_card_read(s_state.mc_state)) s_pace_pad_byte_processed_in_card_data++;
    // Only the device's answer to this byte may schedule an acknowledge, not
    // a bit 7 still showing from the previous one.
    s_state.stat &= (uint16_t)~STAT_ACK;
    sio_process_byte(s_state.shift_byte);
    s_pace_shift_completes++;
    s_state.shift_active = 0;
    // Must come after the byte is processed, so that the device just addressed and the new card
    // state are the ones noted.
    annotate(card_addressed() ? 1 : 2);
    if (s_state.stat & STAT_ACK) {
        // The device's mark becomes a timer, and bit 7 is cleared again below so the guest cannot
        // see the acknowledge before its delay has passed.
        s_state.pending_ack = 1;
        s_state.ack_remaining = SIO_ACK_DELAY_CYCLES;
        s_state.pending_ack_irq_en = s_state.shift_ack_irq_en;
    }
    s_state.stat &= (uint16_t)~STAT_ACK;
    if (s_state.tx_buffered) {
        s_state.shift_byte = s_state.tx_buffer;
        s_state.shift_remaining = SIO_BYTE_CYCLES;
        // The interrupt setting captured when this byte was buffered moves along with it.
        s_state.shift_ack_irq_en = s_state.tx_buffer_ack_irq_en;
        s_state.shift_active = 1;
        s_state.tx_buffered = 0;
        s_state.tx_buffer = 0;
        s_state.bus_byte_index++;
        s_pace_tx_buffer_promoted++;
        if (s_state.bus_owner == SIO_OWNER_CARD) s_pace_tx_buffer_promoted_during_card++;
        // RX ready stays as the device left it: a byte nobody answered
        // leaves bit 1 clear.
        s_state.stat |= STAT_TX_EMPTY;
    } else {
        s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
        // Nothing is shifting, buffered or waiting any more, so sio_advance can skip the port.
        if (!s_state.pending_ack) g_sio_timing_active = 0;
    }
}

// Shows the acknowledge in STAT and raises IRQ7 if enabled. Callers must clear pending_ack
// beforehand: this function may set it again to postpone a card acknowledge, and select_falling
// reads the flag afterwards to learn whether that happened.
void sio_fire_ack_irq() {
    s_state.stat |= STAT_ACK;
    s_state.ack_visible_reads = 2;
    sr_record(SR_ACK_FIRE);
    // Either the setting latched with the byte or the current CTRL bit 12 is enough. With neither,
    // the acknowledge appears just in STAT.
    if (!s_state.pending_ack_irq_en && !(s_state.ctrl & CTRL_ACK_IRQ_EN)) {
        s_state.pending_ack_irq_en = 0;
        update_timing_active();
        return;
    }
    const bool card_ack = s_state.irq_pending_source == 1 || card_addressed();
    if (card_ack && (g_i_stat & 0x80u)) {
        // The guest has not acknowledged the previous IRQ7 yet: a card
        // acknowledge waits for it.
        s_state.pending_ack = 1;
        // Without the retry two card interrupts would merge into one status bit and the guest
        // would miss a byte. The retry comes back through this function and waits again if the bit
        // is still set.
        s_state.ack_remaining = SIO_CARD_ACK_RETRY_CYCLES;
        s_state.pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        if (card_handoff_is_armed()) sio_card_handoff_push(8, 0);
        return;
    }
    s_state.pending_ack_irq_en = 0;
    s_state.stat |= STAT_IRQ;
    // Read before psx_irq_raise, since the trace entry shows the interrupt status from both sides
    // of the raise.
    const uint32_t before = g_i_stat;
    psx_irq_raise(7, 0);
    core_diag_event_record_aux(10, 28, 0);
    if (card_ack) {
        sio_card_guard_raise();
        if (card_handoff_is_armed()) sio_card_handoff_push(5, 0);
    }
    push_irq_entry(before);
    s_pace_ack_fires++;
    update_timing_active();
}

// Moves both timers forward to the nearest event and delivers at most that one. With 300 cycles
// left on the shift, 100 on the acknowledge and 500 given, dt becomes 100, the acknowledge fires
// and the shift has 200 left.
void sio_pace_walk(int cycles) {
    if (!(cycles > 0 || (s_state.shift_active && s_state.shift_remaining <= 0) ||
          (s_state.pending_ack && s_state.ack_remaining <= 0)))
        return;
    enum { EV_NONE, EV_SHIFT, EV_ACK } ev = EV_NONE;
    int dt = cycles;
    if (s_state.shift_active && s_state.shift_remaining > 0 && s_state.shift_remaining <= cycles) {
        ev = EV_SHIFT;
        dt = s_state.shift_remaining;
    }
    // On a tie the shift wins. The acknowledge then stands at 0 and is found overdue by the next
    // call, unless the byte just completed schedules a new one.
    if (s_state.pending_ack && s_state.ack_remaining > 0 &&
        (s_state.ack_remaining < dt || (s_state.ack_remaining == dt && ev != EV_SHIFT))) {
        ev = EV_ACK;
        dt = s_state.ack_remaining;
    }
    // An event already due goes first and takes no time, so dt is 0 and the other timer does not
    // move.
    if (s_state.shift_active && s_state.shift_remaining <= 0) {
        ev = EV_SHIFT;
        dt = 0;
    } else if (s_state.pending_ack && s_state.ack_remaining <= 0) {
        ev = EV_ACK;
        dt = 0;
    }
    if (s_state.shift_active) s_state.shift_remaining -= dt;
    if (s_state.pending_ack) s_state.ack_remaining -= dt;
    if (ev == EV_ACK) {
        // Cleared before the call because sio_fire_ack_irq may arm it again for a retry.
        s_state.pending_ack = 0;
        sio_fire_ack_irq();
    } else if (ev == EV_SHIFT) {
        sio_handle_shift_complete();
    }
}

// ---- register writes ----

void sync_pad_path(uint8_t b) {
    // Optional path for pad bytes that skips the shift time: the byte is processed inside the
    // register write, so RX is ready when the write returns. Leftover timing from an earlier byte
    // is dropped first, since it would otherwise fire in the middle of this exchange.
    clear_byte_timing();
    s_state.bus_owner = SIO_OWNER_PAD;
    s_state.bus_byte_index++;
    g_sio_timing_active = 0;
    sr_record(SR_TX_WRITE);
    const uint16_t ctrl_before = s_state.ctrl, stat_before = s_state.stat;
    s_state.stat &= (uint16_t)~STAT_ACK;
    sio_process_byte(b);
    int armed = 0;
    // With the interrupt enabled the acknowledge is hidden and fired after its own short delay.
    // With it disabled, bit 7 stays as the device left it and shows at once.
    if ((s_state.stat & STAT_ACK) && (s_state.ctrl & CTRL_ACK_IRQ_EN)) {
        s_state.stat &= (uint16_t)~(STAT_TX_RDY | STAT_TX_EMPTY | STAT_ACK);
        s_state.pending_ack = 1;
        s_state.ack_remaining = SIO_SYNC_PAD_ACK_CYCLES;
        s_state.pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        core_diag_event_record_aux(9, 28, SIO_SYNC_PAD_ACK_CYCLES);
        annotate(2);
        armed = 1;
    } else {
        s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
    }
    sio_card_arm_audit_record((int)s_state.active_device, armed, ctrl_before, stat_before, s_state.stat,
                              s_state.irq_countdown);
}

void data_write(uint8_t b) {
    s_state.tx_data = b;
    s_tx_writes++;
    s_last_ctrl_on_tx = s_state.ctrl;
    // Done before the transmit-enable test below, so the observers also see card bytes that the
    // port then ignores.
    if ((s_state.ctrl & CTRL_SELECT) && b == 0x81) card_handoff_arm();
    if (card_handoff_is_armed() && (b == 0x52 || b == 0x53 || b == 0x57 || b == 0x81)) sio_card_handoff_push(4, b);
    if (!(s_state.ctrl & CTRL_TX_EN)) {
        s_tx_gated++;
        sr_record(SR_TX_WRITE);
        return;
    }
    // An addressed card keeps the normal byte timing even with the switch on. Without that test a
    // 0x01 inside card data would be taken for a pad address.
    if (sync_pad_rx_enabled() && !card_addressed() &&
        (b == 0x01 || s_state.active_device == DEV_PAD || s_state.bus_owner == SIO_OWNER_PAD)) {
        sync_pad_path(b);
        return;
    }
    sr_record(SR_TX_WRITE);
    // The first byte after select decides the owner. It labels the whole exchange for the counters
    // and the path choice above, while sio_process_byte does the actual routing.
    if (s_state.bus_byte_index == 0)
        s_state.bus_owner = b == 0x81 ? SIO_OWNER_CARD : b == 0x01 ? SIO_OWNER_PAD : SIO_OWNER_UNKNOWN;
    s_state.bus_byte_index++;
    // The port holds one shifting and one buffered byte. A third write is counted and lost, and
    // the buffered byte is kept.
    if (s_state.shift_active && s_state.tx_buffered) {
        s_pace_tx_writes_dropped_busy++;
        sr_record(SR_TX_DROPPED);
        return;
    }
    if (s_state.shift_active) {
        s_state.tx_buffered = 1;
        s_state.tx_buffer = b;
        s_state.stat &= (uint16_t)~STAT_TX_EMPTY;
        // Captured now, not when the byte starts to shift, so each byte follows the CTRL value it
        // was written under.
        s_state.tx_buffer_ack_irq_en = (s_state.ctrl & CTRL_ACK_IRQ_EN) ? 1 : 0;
        s_pace_tx_writes_buffered++;
        sr_record(SR_BUFFER_LOAD);
        return;
    }
    s_state.shift_active = 1;
    s_state.shift_byte = b;
    s_state.shift_remaining = SIO_BYTE_CYCLES;
    s_state.shift_ack_irq_en = (s_state.ctrl & CTRL_ACK_IRQ_EN) ? 1 : 0;
    s_state.stat &= (uint16_t)~(STAT_TX_RDY | STAT_TX_EMPTY);
    g_sio_timing_active = 1;
    sr_record(SR_SHIFT_START);
}

// Ends the exchange when select drops. Work that is already due is delivered first, then the
// protocol states and timers are cleared, and last a postponed card interrupt is put back.
// Clearing first would lose the acknowledge of the final card byte.
void select_falling() {
    bool held = false;
    int held_remaining = 0;
    if (card_addressed()) {
        if (s_state.shift_active && s_state.shift_remaining <= 0) sio_handle_shift_complete();
        if (s_state.pending_ack) {
            if (card_handoff_is_armed()) sio_card_handoff_push(7, 0);
            s_state.pending_ack = 0;
            sio_fire_ack_irq();
            // Still pending after firing means the guest has not cleared the previous IRQ7. The
            // remaining time is remembered, because clear_byte_timing below wipes it.
            if (s_state.pending_ack) {
                held = true;
                held_remaining = s_state.ack_remaining;
            }
        }
    }
    if (card_addressed() && s_state.mc_state != MC_IDLE && sio_txn_is_open())
        sio_txn_close(6, (uint8_t)s_state.mc_state);
    // The flag byte outlives an exchange, so it is stored in its slot before the loop below clears
    // the parked protocol fields. The loop leaves flag and data untouched.
    if (card_addressed() && (s_state.mc_slot == 0 || s_state.mc_slot == 1))
        s_state.mc_slots[s_state.mc_slot].flag = s_state.mc_flag;
    s_state.mc_state = MC_IDLE;
    for (McSlotState& s : s_state.mc_slots) {
        s.state = MC_IDLE;
        s.cmd = 0;
        s.sector = 0;
        s.sector_msb = 0;
        s.sector_lsb = 0;
        s.data_idx = 0;
        s.checksum = 0;
    }
    pad_reset_protocol();
    s_state.active_device = DEV_NONE;
    clear_byte_timing();
    s_state.bus_owner = SIO_OWNER_NONE;
    s_state.bus_byte_index = 0;
    g_sio_timing_active = 0;
    if (held) {
        s_state.pending_ack = 1;
        s_state.ack_remaining = held_remaining > 0 ? held_remaining : SIO_CARD_ACK_RETRY_CYCLES;
        s_state.pending_ack_irq_en = 1;
        // No device is addressed any more, so this source value alone makes sio_fire_ack_irq treat
        // the retry as a card acknowledge.
        s_state.irq_pending_source = 1;
        g_sio_timing_active = 1;
    }
    s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
    if (g_sio_card_observers.step) g_sio_card_observers.step();
    sr_record(SR_SELECT_DEASSERT);
}

// Applies a CTRL write in a fixed order: acknowledge, reset, select rising, transmit disabled,
// select falling. The edge tests use the written value, not the stored one, so they still work
// after a reset has zeroed the register.
void ctrl_write(uint16_t nw) {
    const uint16_t old = s_state.ctrl;
    s_state.ctrl = nw;
    sr_record(SR_CTRL_WRITE);
    if (nw & CTRL_ACK) {
        s_state.stat &= (uint16_t)~(STAT_ACK | STAT_IRQ);
        // The read counter belongs to bit 7, so it ends with it; otherwise it could clear the bit
        // of a later acknowledge too early.
        s_state.ack_visible_reads = 0;
    }
    if (nw & CTRL_RESET) {
        // Counted before the states are cleared, so that the abort records where the exchange
        // stood.
        if (s_state.mc_state != MC_IDLE) count_abort(nw);
        if (sio_txn_is_open()) sio_txn_close(3, (uint8_t)s_state.mc_state);
        s_state.stat = STAT_TX_RDY | STAT_TX_EMPTY;
        s_state.mode = s_state.ctrl = s_state.baud = 0;
        pad_reset_protocol();
        s_state.mc_state = MC_IDLE;
        s_state.mc_slots[0].state = s_state.mc_slots[1].state = MC_IDLE;
        release_bus();
        sr_record(SR_RESET);
    }
    if (!(old & CTRL_SELECT) && (nw & CTRL_SELECT)) {
        // Index 0 makes the next data byte the first of a new exchange, which lets data_write
        // choose the owner again.
        s_state.bus_owner = SIO_OWNER_NONE;
        s_state.bus_byte_index = 0;
        sr_record(SR_SELECT_ASSERT);
    }
    if ((old & CTRL_TX_EN) && !(nw & CTRL_TX_EN) &&
        (s_state.shift_active || s_state.tx_buffered || s_state.pending_ack)) {
        // Turning the transmitter off discards the byte in flight, the buffered byte and a waiting
        // acknowledge. If the same write also drops select, select_falling runs after this and
        // finds no acknowledge left to deliver.
        clear_byte_timing();
        // While select is held the exchange goes on, so its owner and byte count survive.
        if (!(nw & CTRL_SELECT)) {
            s_state.bus_owner = SIO_OWNER_NONE;
            s_state.bus_byte_index = 0;
        }
        g_sio_timing_active = 0;
        s_state.stat |= STAT_TX_RDY | STAT_TX_EMPTY;
    }
    if ((old & CTRL_SELECT) && !(nw & CTRL_SELECT)) select_falling();
}

}  // namespace

// ============================================================================
// Port interface
// ============================================================================

extern "C" void sio_init(void) {
    // Brings registers, pads and card protocol to their starting values. The diagnostic counters
    // keep running, the cached environment switch is kept, and no pad is connected until the host
    // says so.
    s_state.tx_data = 0;
    s_state.rx_data = 0xFF;
    s_state.stat = STAT_TX_RDY | STAT_TX_EMPTY;
    s_state.mode = s_state.ctrl = s_state.baud = 0;
    s_last_stat_read = -1;
    pad_reset_protocol();
    s_pad_active_logical = 0;
    s_state.pad_connected = 0;
    for (int s = 0; s < 2; s++) {
        s_pad_buttons[s] = 0xFFFF;
        memset(s_pad_stick[s], 0x80, 4);
        s_state.pad_rumble_small[s] = s_state.pad_rumble_large[s] = 0;
        memset(s_state.pad_rumble_map[s], 0xFF, 6);
        s_state.pad_analog[s] = 0;
        s_state.pad_in_config[s] = 0;
        s_analog_mode_locked[s] = 0;
        s_pad_supports_config[s] = 1;
        s_state.pad_type_req[s] = -1;
    }
    memset(s_state.pad_response, 0, sizeof s_state.pad_response);
    s_state.mc_state = MC_IDLE;
    s_state.mc_cmd = 0;
    s_state.mc_sector = 0;
    s_state.mc_sector_msb = s_state.mc_sector_lsb = 0;
    memset(s_state.mc_data, 0, sizeof s_state.mc_data);
    s_state.mc_data_idx = 0;
    s_state.mc_checksum = 0;
    for (McSlotState& s : s_state.mc_slots) {
        memset(&s, 0, sizeof s);
        s.state = MC_IDLE;
        // Each card starts with the flag at 0x08. mc_load_slot copies it into the working flag at
        // the address byte, so the slot copies are the ones that matter here.
        s.flag = 0x08;
    }
    release_bus();
    sio_txn_forget_open();
}

extern "C" uint32_t sio_read(uint32_t addr) {
    debug_poll_tick();
    sio_tick(0);
    switch (addr - 0x1F801040u) {
    case 0x0: {
        const uint8_t v = s_state.rx_data;
        // Reading takes the byte out of the ready state, but rx_data keeps its value, so a second
        // read returns the same byte.
        s_state.stat &= (uint16_t)~STAT_RX_RDY;
        sr_record(SR_RX_READ);
        if (card_addressed() && in_card_read(s_state.mc_state))
            card_data_writes_arm(v, (uint16_t)s_state.mc_state, (uint8_t)s_state.mc_data_idx, (uint8_t)s_state.mc_slot);
        return v;
    }
    case 0x4: {
        const uint16_t v = s_state.stat;
        // Recorded only when the value differs from the last one read, so a guest polling STAT in
        // a loop does not fill the ring with equal entries.
        if ((int)v != s_last_stat_read) {
            s_last_stat_read = v;
            sr_record(SR_STAT_READ);
        }
        // Runs after v was taken, so the read that brings the counter to 0 still shows bit 7.
        // Starting from 2, the first two reads show it and the third does not.
        if (s_state.ack_visible_reads > 0 && --s_state.ack_visible_reads == 0) s_state.stat &= (uint16_t)~STAT_ACK;
        return v;
    }
    case 0x8:
        return s_state.mode;
    case 0xA:
        return s_state.ctrl;
    case 0xE:
        return s_state.baud;
    default:
        return 0;
    }
}

// Register writes are cut to the register's width: the data port takes the low 8 bits, the others
// the low 16. Addresses that match none of the cases change no register.
extern "C" void sio_write(uint32_t addr, uint32_t value) {
    debug_poll_tick();
    core_diag_sio_write(addr, value, 4);
    switch (addr - 0x1F801040u) {
    case 0x0:
        data_write((uint8_t)value);
        break;
    case 0x8:
        s_state.mode = (uint16_t)value;
        sr_record(SR_MODE_WRITE);
        break;
    case 0xA:
        ctrl_write((uint16_t)value);
        break;
    case 0xE:
        s_state.baud = (uint16_t)value;
        sr_record(SR_BAUD_WRITE);
        break;
    default:
        break;
    }
    sio_tick(0);
}

extern "C" void sio_tick(int cycles) {
    if (cycles > 0) sio_pace_walk(cycles);
    // This countdown drops by one per call, not per cycle, so the zero-cycle ticks from register
    // accesses move it too. In this file only a restored snapshot can set it going.
    if (s_state.irq_pending && s_state.irq_countdown > 0) {
        if (--s_state.irq_countdown == 0) {
            // 0x285 is the interrupt bit (0x200), the acknowledge bit (0x80), TX empty (4) and TX
            // ready (1).
            s_state.stat |= 0x285;
            s_state.irq_pending = 0;
            s_state.ack_visible_reads = 2;
            const uint32_t before = g_i_stat;
            psx_irq_raise(7, 1);
            core_diag_event_record_aux(10, 28, 1);
            push_irq_entry(before);
        }
    }
    if (g_sio_card_observers.step_wanted) g_sio_card_observers.step();
}

extern "C" void sio_tick_quantum(void) { sio_tick(SIO_TICK_QUANTUM_CYCLES); }

extern "C" void sio_advance(uint32_t cycles) {
    if (!cycles) return;
    s_sio_advance_called++;
    if (g_sio_timing_active) {
        s_sio_advance_with_work++;
        // Clamped because the walk takes a signed int; a larger count would turn negative and be
        // ignored.
        sio_pace_walk(cycles > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)cycles);
    }
}

extern "C" uint32_t sio_cycles_to_irq(uint32_t i_mask) {
    // With IRQ7 masked no event here can interrupt the CPU, and the largest value stands for none.
    if (!(i_mask & 0x80u)) return 0xFFFFFFFFu;
    uint32_t best = 0xFFFFFFFFu;
    if (s_state.irq_pending && s_state.irq_countdown > 0 && (uint32_t)s_state.irq_countdown < best)
        best = (uint32_t)s_state.irq_countdown;
    if (g_sio_timing_active) {
        if (s_state.pending_ack && s_state.ack_remaining > 0 && (uint32_t)s_state.ack_remaining < best)
            best = (uint32_t)s_state.ack_remaining;
        // The end of a shift is reported although it raises nothing itself, because the
        // acknowledge is scheduled only then. A fresh byte gives 1,088, and asking again after it
        // completes gives the 170 of its acknowledge.
        if (s_state.shift_active && s_state.shift_remaining > 0 && (uint32_t)s_state.shift_remaining < best)
            best = (uint32_t)s_state.shift_remaining;
    }
    return best;
}

extern "C" void sio_reset_switches_for_tests(void) {
    // Back to unread, so the next data write with the transmitter on looks the environment
    // variable up again.
    s_sync_pad_rx = -1;
}

int sio_internal_card_busy() {
    // A parked exchange counts as busy too, not just the one in the working fields.
    return s_state.mc_state != MC_IDLE || s_state.mc_slots[0].state != MC_IDLE || s_state.mc_slots[1].state != MC_IDLE;
}

extern "C" int sio_card_protocol_active(void) { return sio_internal_card_busy(); }

// ============================================================================
// Pads: host side
// ============================================================================

static inline bool slot_ok(int slot) { return (unsigned)slot < 2u; }

extern "C" void sio_set_pad_state_slot(int slot, uint16_t buttons) {
    // slot_ok compares as unsigned, so a negative slot becomes a huge number and is refused as
    // well.
    if (slot_ok(slot)) s_pad_buttons[slot] = buttons;
}
extern "C" void sio_set_pad_state(uint16_t buttons) { s_pad_buttons[0] = buttons; }
extern "C" void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!slot_ok(slot)) return;
    s_pad_stick[slot][0] = lx;
    s_pad_stick[slot][1] = ly;
    s_pad_stick[slot][2] = rx;
    s_pad_stick[slot][3] = ry;
}
// Sets the type at once, regardless of the lock or configuration mode, and drops a waiting request
// that would undo it. sio_request_pad_type is the form that waits for an exchange boundary.
extern "C" void sio_set_pad_analog(int slot, int enabled, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry) {
    if (!slot_ok(slot)) return;
    s_state.pad_analog[slot] = enabled != 0;
    s_state.pad_type_req[slot] = -1;
    sio_set_pad_sticks(slot, lx, ly, rx, ry);
}
extern "C" void sio_request_pad_type(int slot, int analog) {
    if (!slot_ok(slot)) return;
    const int want = analog != 0;
    // Asking for the type the pad already has stores -1, which also cancels an earlier opposite
    // request. On a digital pad, a request for analog followed by one for digital leaves nothing
    // pending.
    s_state.pad_type_req[slot] = (int8_t)((s_state.pad_analog[slot] != 0) == (want != 0) ? -1 : want);
}
extern "C" void sio_set_pad_config_capable(int slot, int capable) {
    if (!slot_ok(slot)) return;
    s_pad_supports_config[slot] = capable != 0;
    if (!capable) {
        // A pad left in configuration mode could not get out again, since 0x43 is refused once the
        // pad is not configurable.
        s_state.pad_in_config[slot] = 0;
        s_state.pad_rumble_small[slot] = s_state.pad_rumble_large[slot] = 0;
    }
}
extern "C" void sio_set_pad_connected(int slot, int connected) {
    if (!slot_ok(slot)) return;
    if (connected) {
        s_state.pad_connected |= (uint8_t)(1u << slot);
    } else {
        s_state.pad_connected &= (uint8_t)~(1u << slot);
        // An unplugged pad gets no more polls to switch its motors off, so they are stopped here.
        s_state.pad_rumble_small[slot] = s_state.pad_rumble_large[slot] = 0;
    }
}
extern "C" void sio_connect_pad(int slot) {
    if (slot_ok(slot)) s_state.pad_connected |= (uint8_t)(1u << slot);
}
// Either pointer may be null when the caller wants one motor. A bad slot or an unconnected pad
// reads as both motors off.
extern "C" void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor) {
    const bool on = slot_ok(slot) && (s_state.pad_connected & (1u << slot));
    if (small_motor) *small_motor = on ? s_state.pad_rumble_small[slot] : 0;
    if (large_motor) *large_motor = on ? s_state.pad_rumble_large[slot] : 0;
}
extern "C" uint16_t sio_get_pad_buttons(void) { return s_pad_buttons[0]; }
extern "C" uint16_t sio_get_pad_buttons_slot(int slot) { return slot_ok(slot) ? s_pad_buttons[slot] : 0xFFFF; }
extern "C" int sio_get_pad_connected(int slot) {
    return slot_ok(slot) && (s_state.pad_connected & (1u << slot)) ? 1 : 0;
}
extern "C" int sio_get_pad_analog(int slot) { return slot_ok(slot) ? s_state.pad_analog[slot] : 0; }
extern "C" void sio_get_pad_sticks(int slot, uint8_t* out4) {
    if (!out4) return;
    if (slot_ok(slot)) memcpy(out4, s_pad_stick[slot], 4);
    else memset(out4, 0x80, 4);
}
extern "C" void sio_set_legacy_cfg(int v) {
    g_pad_legacy_cfg = v != 0;
    // The two modes treat configuration differently, so neither pad may carry its configuration
    // state across the switch.
    s_state.pad_in_config[0] = s_state.pad_in_config[1] = 0;
}
extern "C" int sio_get_legacy_cfg(void) { return g_pad_legacy_cfg; }

// Puts both pads into one fixed state, so peers that call it start with equal pad state whatever
// their local settings were. The card protocol and byte timing are not touched, and the argument
// is ignored.
extern "C" void sio_netplay_canonicalize_session_pads(int) {
    pad_reset_protocol();
    s_state.selected_slot = 0;
    s_pad_active_logical = 0;
    memset(s_state.pad_response, 0, sizeof s_state.pad_response);
    if (s_state.active_device == DEV_PAD) s_state.active_device = DEV_NONE;
    for (int s = 0; s < 2; s++) {
        s_state.pad_analog[s] = 0;
        memset(s_pad_stick[s], 0x80, 4);
        s_pad_buttons[s] = 0xFFFF;
        s_pad_supports_config[s] = 1;
        s_state.pad_in_config[s] = 0;
        s_analog_mode_locked[s] = 0;
        s_state.pad_rumble_small[s] = s_state.pad_rumble_large[s] = 0;
        memset(s_state.pad_rumble_map[s], 0xFF, 6);
        s_state.pad_type_req[s] = -1;
    }
    // Both slots count as connected afterwards, even if the host had reported only one pad.
    s_state.pad_connected |= 3;
}

// Multitap support is a set of stubs: the setters ignore their argument and the queries answer 0.
// The analog setting below is stored and returned but does not affect the pad protocol here.
extern "C" void sio_set_multitap(int) {}
extern "C" void sio_set_multitap_port(int) {}
extern "C" int sio_get_multitap(void) { return 0; }
extern "C" int sio_get_multitap_port(void) { return 0; }
extern "C" int sio_pad_on_multitap(int) { return 0; }
extern "C" int sio_set_multitap_analog(int enabled) {
    s_multitap_analog_hack = enabled != 0;
    return s_multitap_analog_hack;
}
extern "C" int sio_get_multitap_analog(void) { return s_multitap_analog_hack; }

// ============================================================================
// Getters
// ============================================================================

extern "C" uint32_t sio_get_mc_probe_count(void) { return s_mc_probe_count; }
extern "C" uint32_t sio_get_mc_ack_count(void) { return s_mc_ack_count; }
extern "C" uint32_t sio_get_mc_cmd_count(void) { return s_mc_cmd_count; }
extern "C" uint32_t sio_get_mc_read_count(void) { return s_mc_read_count; }
extern "C" uint32_t sio_get_mc_read_done(void) { return s_mc_read_done; }
extern "C" uint32_t sio_get_mc_last_caller(void) { return s_mc_last_caller; }
extern "C" uint32_t sio_get_mc_abort_count(void) { return s_mc_abort_count; }
extern "C" uint32_t sio_get_mc_abort_state(void) { return s_mc_abort_state; }
extern "C" uint16_t sio_get_mc_abort_ctrl(void) { return s_mc_abort_ctrl; }
extern "C" uint32_t sio_get_mc_max_state(void) { return s_mc_max_state; }
extern "C" int sio_get_tx_writes(void) { return s_tx_writes; }
extern "C" int sio_get_tx_gated(void) { return s_tx_gated; }
extern "C" uint16_t sio_get_last_ctrl_on_tx(void) { return s_last_ctrl_on_tx; }
// The peek functions return registers without the side effects of sio_read: no tick, no change to
// RX ready and no use of the acknowledge read counter.
extern "C" uint16_t sio_peek_stat(void) { return s_state.stat; }
extern "C" uint16_t sio_peek_ctrl(void) { return s_state.ctrl; }
extern "C" uint8_t sio_peek_rx_data(void) { return s_state.rx_data; }

extern "C" void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl,
                                    int* card_active) {
    if (irq_pending) *irq_pending = s_state.irq_pending;
    if (irq_countdown) *irq_countdown = s_state.irq_countdown;
    if (stat) *stat = s_state.stat;
    if (ctrl) *ctrl = s_state.ctrl;
    if (card_active) *card_active = sio_internal_card_busy();
}

extern "C" void sio_get_burst_stats(uint64_t* out10) {
    // Reports ten zeros; out10 must have room for ten 64-bit values.
    if (out10) memset(out10, 0, 10 * sizeof(uint64_t));
}
extern "C" uint64_t sio_get_advance_called(void) { return s_sio_advance_called; }
extern "C" uint64_t sio_get_advance_with_work(void) { return s_sio_advance_with_work; }

extern "C" void sio_get_pace_state(uint64_t out[16]) {
    if (!out) return;
    out[0] = 1;
    out[1] = SIO_TICK_QUANTUM_CYCLES;
    out[2] = (uint64_t)s_state.shift_active;
    // Widened through a signed type, so an overdue timer such as -3 is still -3 when the caller
    // converts it back.
    out[3] = (uint64_t)(int64_t)s_state.shift_remaining;
    out[4] = (uint64_t)s_state.tx_buffered;
    out[5] = (uint64_t)s_state.pending_ack;
    out[6] = (uint64_t)(int64_t)s_state.ack_remaining;
    out[7] = s_state.bus_owner;
    out[8] = s_state.bus_byte_index;
    out[9] = s_pace_tx_writes_buffered;
    out[10] = s_pace_tx_writes_dropped_busy;
    out[11] = 0;
    out[12] = s_pace_tx_buffer_promoted;
    out[13] = s_pace_tx_buffer_promoted_during_card;
    out[14] = s_pace_pad_byte_processed_in_card_data;
    out[15] = 0;
}

// ============================================================================
// Snapshot payload
// ============================================================================

namespace {

// A live int saved as a 32-bit word.
template <class IO>
void as_u32(IO& io, int& v) {
    // One function serves both directions: a writer emits w and leaves it alone, a reader replaces
    // it, and the assignment back is then harmless or does the load.
    uint32_t w = (uint32_t)v;
    io.u32(w);
    v = (int)w;
}

template <class IO>
void visit_mcslot(IO& io, McSlotState& m) {
    io.u32(m.state);
    io.u8(m.cmd);
    io.u16(m.sector);
    io.u8(m.sector_msb);
    io.u8(m.sector_lsb);
    io.raw(m.data, 128);
    io.i32(m.data_idx);
    io.u8(m.checksum);
    io.u8(m.flag);
}

// The payload's fields in order: registers, pads, memory cards, the byte
// pacing (with the timing flag), the pending interrupt; the rumble tail only
// when `with_tail` (older payloads end before it).
template <class IO>
void visit(IO& io, State& s, int& timing_active, bool with_tail) {
    // Field order and widths are the file format, so a field added, moved or resized here also
    // changes the payload sizes and the table in sio_snapshot_section_ends. The fields come to 557
    // bytes, of which the last 16 are the rumble tail.
    io.u8(s.tx_data);
    io.u8(s.rx_data);
    for (uint16_t* v : {&s.stat, &s.mode, &s.ctrl, &s.baud}) io.u16(*v);

    io.raw(s.pad_analog, 2);
    io.u8(s.pad_connected);
    io.u32(s.pad_state);
    as_u32(io, s.selected_slot);
    io.raw(s.pad_response, 8);
    io.u8(s.pad_response_len);
    io.u8(s.pad_response_idx);
    io.u8(s.pad_current_cmd);
    io.raw(s.pad_in_config, 2);
    for (int8_t& req : s.pad_type_req) {
        // -1 is stored as 0xFFFF, and on reading its low byte 0xFF becomes -1 again.
        uint16_t w = (uint16_t)(int16_t)req;  // sign-extended to 16 bits
        io.u16(w);
        req = (int8_t)(w & 0xFF);
    }

    io.u32(s.mc_state);
    as_u32(io, s.mc_slot);
    io.u8(s.mc_cmd);
    io.u16(s.mc_sector);
    io.u8(s.mc_sector_msb);
    io.u8(s.mc_sector_lsb);
    io.raw(s.mc_data, 128);
    io.i32(s.mc_data_idx);
    io.u8(s.mc_checksum);
    io.u8(s.mc_flag);
    visit_mcslot(io, s.mc_slots[0]);
    visit_mcslot(io, s.mc_slots[1]);
    io.u32(s.active_device);

    as_u32(io, timing_active);
    as_u32(io, s.shift_active);
    io.u8(s.shift_byte);
    io.i32(s.shift_remaining);
    as_u32(io, s.tx_buffered);
    io.u8(s.tx_buffer);
    as_u32(io, s.shift_ack_irq_en);
    as_u32(io, s.tx_buffer_ack_irq_en);
    as_u32(io, s.pending_ack);
    io.i32(s.ack_remaining);
    as_u32(io, s.pending_ack_irq_en);
    io.u32(s.bus_owner);
    io.u32(s.bus_byte_index);
    as_u32(io, s.irq_pending);
    io.i32(s.irq_countdown);
    io.u32(s.ack_visible_reads);

    io.u8(s.irq_pending_source);
    io.u8(s.irq_pending_slot);
    io.u8(s.irq_pending_delay);
    io.u8(s.irq_pending_mc_state);
    io.u32(s.irq_pending_byte_seq);
    if (!with_tail) return;
    io.raw(&s.pad_rumble_map[0][0], 12);
    io.raw(s.pad_rumble_small, 2);
    io.raw(s.pad_rumble_large, 2);
}

// What an older payload without the rumble tail restores: the standard map,
// both motors still.
void default_tail(State& s) {
    for (auto& m : s.pad_rumble_map) {
        // The first data byte of a poll drives the small motor and the second the large one; the
        // other four drive nothing.
        static const uint8_t kStd[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
        memcpy(m, kStd, 6);
    }
    s.pad_rumble_small[0] = s.pad_rumble_small[1] = s.pad_rumble_large[0] = s.pad_rumble_large[1] = 0;
}

// Values the port never produces would index past its arrays or address a
// slot that does not exist.
bool plausible(const State& s) {
    // 128 is accepted because the index rests there after the last data byte.
    if (s.mc_data_idx < 0 || s.mc_data_idx > 128) return false;
    for (const McSlotState& m : s.mc_slots)
        if (m.data_idx < 0 || m.data_idx > 128) return false;
    // Only lengths up to 8 are tested here, as that is all the payload holds of a response. A
    // longer one passes, and sio_snapshot_read then resets the pad protocol.
    if (s.pad_response_len <= 8 && s.pad_response_idx > s.pad_response_len) return false;
    // The unsigned cast turns a negative slot into a large value, so one comparison covers both
    // ends.
    if ((uint32_t)s.mc_slot > 1 || (uint32_t)s.selected_slot > 1) return false;
    if (s.active_device > DEV_MEMCARD) return false;
    return true;
}

}  // namespace

extern "C" uint32_t sio_snapshot_bytes(void) {
    // Runs the same visit against a writer without a buffer, so the size follows the field list.
    // Copies are used because visit takes its arguments as non-const references.
    State s = s_state;
    int timing = g_sio_timing_active;
    brevian::SnapshotWriter w(nullptr, 0);
    visit(w, s, timing, true);
    return (uint32_t)w.written();
}

extern "C" void sio_snapshot_write(uint8_t* p) {
    // A null pointer writes nothing. Otherwise p must have room for SIO_SNAPSHOT_BYTES.
    if (!p) return;
    int timing = g_sio_timing_active;
    brevian::SnapshotWriter w(p, SIO_SNAPSHOT_BYTES);
    visit(w, s_state, timing, true);
}

extern "C" int sio_snapshot_read(const uint8_t* p, uint32_t len) {
    if (!p || !len) return 0;
    if (len != SIO_SNAPSHOT_BYTES && len != SIO_SNAPSHOT_BYTES_V1) return 0;
    const bool with_tail = len == SIO_SNAPSHOT_BYTES;
    // Everything is decoded into copies and committed at the end, so a rejected payload leaves the
    // port as it was. Starting from the live state gives defined values to fields the payload does
    // not carry, such as the response bytes after the eighth.
    State next = s_state;
    int timing = g_sio_timing_active;
    brevian::SnapshotReader r(p, len);
    visit(r, next, timing, with_tail);
    // The payload must decode without error and be used up exactly.
    if (!r.ok || !r.at_end()) return 0;
    if (!with_tail) default_tail(next);
    if (!plausible(next)) return 0;
    s_state = next;
    g_sio_timing_active = timing;
    s_pad_active_logical = s_state.selected_slot;
    // Just 8 response bytes were restored, so a longer response cannot be continued and the pad
    // goes back to idle.
    if (s_state.pad_response_len > 8) pad_reset_protocol();
    // Later trace entries continue from the restored number, in line with the sequence number kept
    // for the pending interrupt.
    sio_trace_seq_set(s_state.irq_pending_byte_seq);
    return 1;
}

extern "C" void sio_snapshot_section_ends(uint32_t* out5) {
    if (!out5) return;
    // End offsets of five parts of visit: registers, pads, memory cards, byte pacing up to
    // ack_visible_reads, and the interrupt notes with the rumble tail. The registers, for
    // instance, are two single bytes and four 16-bit words, which makes 10. The table is fixed, so
    // a change to visit has to be repeated here.
    static const uint32_t kEnds[5] = {10, 38, 475, 533, 557};
    memcpy(out5, kEnds, sizeof kEnds);
}
