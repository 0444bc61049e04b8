// What the port (sio.cpp) and its diagnostics (sio_diag.cpp) share, and the
// neighbours they call.
#pragma once

#include <stdint.h>

#include "brevian/sio/sio.h"

extern "C" {
// Debug server: the port's register-write trace.
// Crash report: why the process is about to exit.
// Host: netplay facts for the starvation dump's meta line.
}

// ---- diagnostics side (sio_diag.cpp) ----

// Byte trace: appends the entry with the current byte sequence number, then
// advances it.
void sio_trace_push(SioTraceEntry e);
void sio_trace_seq_set(uint32_t seq);
// IRQ ring: one entry per IRQ7 the port raises (seq filled in here).
void sio_irq_push(SioIrqEntry e);

// Card transaction log.
int sio_txn_is_open();
void sio_txn_open(uint8_t slot);
// After a card byte: the byte and its reply, the card's command, its frame
// number once past the address bytes (0xFFFF before), and whether the card
// acknowledged a 0x81 during the byte.
void sio_txn_add_byte(uint8_t tx, uint8_t rx, uint8_t cmd, int sector_known, uint16_t sector, int acked_81);
// Closes the open record (nothing when none is open); reason 6 runs the
// torn-read test. Then tells the card observers.
void sio_txn_close(int reason, uint8_t terminal_state);
// sio_init: no record open.
void sio_txn_forget_open();

// Hand-off trace.
int card_handoff_is_armed();
void card_handoff_arm();

// Arming audit of the synchronous pad path (row by the device after the byte).
void sio_card_arm_audit_record(int active_device, int armed, uint16_t ctrl_before, uint16_t stat_before,
                               uint16_t stat_after, int32_t countdown);

// Thread-switch guard: raised to now + two vertical blanks.
void sio_card_guard_raise();


// ---- port side (sio.cpp) ----

// A card state (working or saved) is not idle.
int sio_internal_card_busy();
