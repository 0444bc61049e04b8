// Controller-port diagnostics: the byte trace, the memory-card transaction
// log, the IRQ7 ring, the card hand-off trace and arming audit; the card
// queries of the core and the GPU. The title's hand-off fix (title/) hears
// of closed transactions and steps through the port's observer table.
//
// The rings are plain static arrays that are never cleared: recording is a
// store and an index step, and pages nobody wrote cost nothing.
#include <string.h>

#include "brevian/core/cpu_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/sio/sio.h"
#include "brevian/sio/sio_observers.h"
#include "sio_internal.h"

// Byte, IRQ and transaction records go into fixed rings through a wrapping write index and a
// running sequence number, and the getters hand out both with the live array. A transaction is
// built in one working record from open to close and copied to its ring only at the close. The
// same state also steers the machine: an open transaction, a busy card or a raised guard defers
// thread switches, and the byte sequence number shows whether a card still makes progress while a
// present is held. Closing a torn read arms the hand-off trace and raises the guard.
SioCardObservers g_sio_card_observers = {};

static_assert(sizeof(SioTraceEntry) == 28, "trace record layout");
static_assert(sizeof(SioTxnEntry) == 544, "transaction record layout");
static_assert(sizeof(SioIrqEntry) == 40, "IRQ record layout");
static_assert(sizeof(SioCardHandoffEntry) == 32, "hand-off record layout");

namespace {

SioTraceEntry sio_trace_buf[SIO_TRACE_CAP];
uint32_t sio_trace_idx;
uint32_t sio_trace_seq;

SioTxnEntry sio_txn_buf[SIO_TXN_CAP];
uint32_t sio_txn_idx;
uint32_t sio_txn_seq;
SioTxnEntry sio_txn_cur;
int sio_txn_open_flag;

SioIrqEntry sio_irq_buf[SIO_IRQ_CAP];
uint32_t sio_irq_idx;
uint32_t sio_irq_seq;

SioCardHandoffEntry s_card_handoff[SIO_HANDOFF_CAP];
int s_card_handoff_idx;
int s_card_handoff_count;
// Set by card_handoff_arm or by a torn read and cleared nowhere, so once armed the trace stays on
// for the life of the process.
int s_card_handoff_armed;

struct CardArmAudit {
    uint32_t tx_total, armed, no_ack, no_ackirqen;
    uint16_t ctrl_last, stat_pre_last, stat_post_last;
    int32_t countdown_after_last;
};
CardArmAudit s_audit[3];  // card, pad, none

// Longest hold of a present, in guest cycles, while a busy card moves no byte.
constexpr uint64_t kPresentHoldCycles = 5644800;

uint64_t s_card_ct_defer_until_cyc;

uint32_t s_hold_seq;
uint64_t s_hold_cyc;
int s_hold_armed;

// Stores e, numbered seq, in slot idx of ring and moves both on.
template <class E, size_t N>
void ring_push(E (&ring)[N], uint32_t& idx, uint32_t& seq, E e) {
    // e is a copy, so a seq set by the caller is overwritten. The number is taken before the step:
    // in a ring of 4 with idx 3 and seq 7, the entry lands in slot 3 as number 7, leaving idx 0
    // and seq 8.
    e.seq = seq;
    ring[idx] = e;
    idx = (idx + 1) % N;
    seq++;
}

inline void card_step() {
    if (g_sio_card_observers.step) g_sio_card_observers.step();
}

}  // namespace

// ---- byte trace ----

void sio_trace_push(SioTraceEntry e) { ring_push(sio_trace_buf, sio_trace_idx, sio_trace_seq, e); }
uint32_t sio_trace_seq_now() { return sio_trace_seq; }
// Moves only the number, not the write index, so a slot can't be derived from seq % SIO_TRACE_CAP;
// readers need the index from sio_get_trace.
void sio_trace_seq_set(uint32_t seq) { sio_trace_seq = seq; }

void sio_irq_push(SioIrqEntry e) { ring_push(sio_irq_buf, sio_irq_idx, sio_irq_seq, e); }

// ---- transaction log ----

int sio_txn_is_open() { return sio_txn_open_flag; }

void sio_txn_open(uint8_t slot) {
    // A second open is ignored, so the running record keeps its first slot and starting point.
    if (sio_txn_open_flag) return;
    memset(&sio_txn_cur, 0, sizeof sio_txn_cur);
    sio_txn_cur.txn_seq = sio_txn_seq;
    sio_txn_cur.start_byte_seq = sio_trace_seq;
    sio_txn_cur.start_func = g_debug_current_func_addr;
    sio_txn_cur.slot = slot;
    sio_txn_cur.sector = 0xFFFF;
    sio_txn_open_flag = 1;
}

void sio_txn_add_byte(uint8_t tx, uint8_t rx, uint8_t cmd, int sector_known, uint16_t sector, int acked_81) {
    if (!sio_txn_open_flag) return;
    SioTxnEntry& t = sio_txn_cur;
    // Bytes past 256 are counted but not stored, and the count stops at 65535. A 300-byte
    // transaction reports 300 with 256 bytes held, so readers must clamp before indexing tx and
    // rx.
    if (t.byte_count < 256) {
        t.tx[t.byte_count] = tx;
        t.rx[t.byte_count] = rx;
    }
    if (t.byte_count < 0xFFFF) t.byte_count++;
    // The byte's own trace entry is appended after this, so the sequence
    // number after the last byte is the current one plus one.
    t.end_byte_seq = sio_trace_seq + 1;
    // The first non-zero command sticks, while the sector follows the latest known value.
    if (!t.cmd && cmd) t.cmd = cmd;
    if (sector_known) t.sector = sector;
    if (acked_81) t.ack_count++;
}

void sio_txn_close(int reason, uint8_t terminal_state) {
    if (!sio_txn_open_flag) return;
    SioTxnEntry& t = sio_txn_cur;
    t.end_reason = (uint8_t)reason;
    t.terminal_state = terminal_state;
    t.end_func = g_debug_current_func_addr;
    // A read cut after its third byte: the card thread is held off and the
    // hand-off traced from here on.
    const int torn = reason == 6 && t.byte_count == 3 && t.tx[0] == 0x81 && t.tx[1] == 0x52;
    if (torn) {
        s_card_handoff_armed = 1;
        sio_card_handoff_push(1, 0x52);
        sio_card_guard_raise();
    }
    sio_txn_buf[sio_txn_idx] = t;
    sio_txn_idx = (sio_txn_idx + 1) % SIO_TXN_CAP;
    sio_txn_seq++;
    // The record is in the ring and the flag is down before the observer runs, so an observer that
    // reads the log finds this transaction there and can open a new one.
    sio_txn_open_flag = 0;
    if (g_sio_card_observers.txn_closed) g_sio_card_observers.txn_closed(torn);
}

// Drops the working record without logging it. The sequence number moves only at a close, so the
// next transaction takes the dropped one's number.
void sio_txn_forget_open() { sio_txn_open_flag = 0; }

// ---- hand-off trace ----

int card_handoff_is_armed() { return s_card_handoff_armed; }
void card_handoff_arm() { s_card_handoff_armed = 1; }

// Records whether or not the trace is armed; that test is the caller's. The three words stay zero
// when no observer supplies them.
extern "C" void sio_card_handoff_push(uint8_t kind, uint8_t byte) {
    uint32_t words[3] = {0, 0, 0};
    if (g_sio_card_observers.handoff_words) g_sio_card_observers.handoff_words(words);
    SioCardHandoffEntry& e = s_card_handoff[s_card_handoff_idx];
    e.kind = kind;
    e.byte = byte;
    e.imask = (uint16_t)(g_i_mask & 0x7FFu);
    e.pc = g_debug_last_store_pc;
    e.func = g_debug_current_func_addr;
    e.a6c10 = words[0];
    e.b4e30 = words[1];
    e.b4e38 = words[2];
    e.cyc = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % (int)SIO_HANDOFF_CAP;
    s_card_handoff_count++;
}

void sio_card_arm_audit_record(int active_device, int armed, uint16_t ctrl_before, uint16_t stat_before,
                               uint16_t stat_after, int32_t countdown) {
    // An unarmed byte is booked under the first cause that fits: bit 0x80 clear in the status
    // after it gives no_ack, otherwise bit 0x1000 clear in the control before it gives
    // no_ackirqen. With both bits set it counts in tx_total alone, so the causes need not add up
    // to the total.
    CardArmAudit& a = s_audit[active_device == DEV_MEMCARD ? 0 : active_device == DEV_PAD ? 1 : 2];
    a.tx_total++;
    if (armed) a.armed++;
    else if (!(stat_after & 0x80)) a.no_ack++;
    else if (!(ctrl_before & 0x1000)) a.no_ackirqen++;
    a.ctrl_last = ctrl_before;
    a.stat_pre_last = stat_before;
    a.stat_post_last = stat_after;
    a.countdown_after_last = countdown;
}

void sio_card_guard_raise() {
    const uint64_t until = psx_get_cycle_count() + SIO_CARD_THREAD_GUARD_CYCLES;
    // The deadline only moves later, so a new raise can't shorten a guard already running.
    if (until > s_card_ct_defer_until_cyc) s_card_ct_defer_until_cyc = until;
}

// ---- card queries ----

extern "C" void sio_card_handoff_on_imask(uint32_t old_mask, uint32_t new_mask) {
    // Only changes of mask bit 7, the controller and card interrupt, are logged: kind 2 when it is
    // unmasked, kind 3 when it is masked. The observer's step runs on masking alone, after the
    // entry is stored.
    if (!s_card_handoff_armed) return;
    if (!(old_mask & 0x80u) && (new_mask & 0x80u)) {
        sio_card_handoff_push(2, 0);
    } else if ((old_mask & 0x80u) && !(new_mask & 0x80u)) {
        sio_card_handoff_push(3, 0);
        card_step();
    }
}

extern "C" int sio_should_defer_thread_switch(void) {
    return sio_txn_open_flag || sio_internal_card_busy() || psx_get_cycle_count() < s_card_ct_defer_until_cyc;
}

extern "C" int sio_hold_present_for_card(void) {
    if (!sio_internal_card_busy()) {
        // Disarming on idle gives the next busy spell a full hold, even if no byte was traced in
        // between.
        s_hold_armed = 0;
        return 0;
    }
    const uint64_t now = psx_get_cycle_count();
    // A new byte changes the sequence number and restarts the window. If byte 40 is first seen at
    // cycle 1,000,000, calls return 1 up to cycle 6,644,799 and 0 from 6,644,800 on, until another
    // byte moves or the card goes idle.
    if (s_hold_armed && s_hold_seq == sio_trace_seq) return now - s_hold_cyc < kPresentHoldCycles ? 1 : 0;
    s_hold_seq = sio_trace_seq;
    s_hold_cyc = now;
    s_hold_armed = 1;
    return 1;
}

// ---- getters ----

extern "C" uint32_t sio_get_trace(const SioTraceEntry** buf, int* write_idx) {
    if (buf) *buf = sio_trace_buf;
    if (write_idx) *write_idx = (int)sio_trace_idx;
    return sio_trace_seq;
}
extern "C" uint32_t sio_get_seq(void) { return sio_trace_seq; }
extern "C" uint32_t sio_get_card_txns(const SioTxnEntry** buf, int* write_idx, int* open) {
    if (buf) *buf = sio_txn_buf;
    if (write_idx) *write_idx = (int)sio_txn_idx;
    if (open) *open = sio_txn_open_flag;
    return sio_txn_seq;
}
// Points at the working record itself, so its contents change with each byte and the next open
// wipes them.
extern "C" const SioTxnEntry* sio_get_card_txn_live(void) { return sio_txn_open_flag ? &sio_txn_cur : nullptr; }
extern "C" uint32_t sio_get_irq_ring(const SioIrqEntry** buf, int* write_idx) {
    if (buf) *buf = sio_irq_buf;
    if (write_idx) *write_idx = (int)sio_irq_idx;
    return sio_irq_seq;
}
extern "C" const SioCardHandoffEntry* sio_get_card_handoff(int* idx, int* count) {
    if (idx) *idx = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}
extern "C" int sio_card_handoff_cap(void) { return (int)SIO_HANDOFF_CAP; }
extern "C" int sio_card_handoff_armed(void) { return s_card_handoff_armed; }
// Rows are card, pad and neither; the columns follow the field order of CardArmAudit without the
// countdown, which has its own getter for the card row.
extern "C" void sio_get_card_arm_audit(uint32_t out[3][7]) {
    if (!out) return;
    for (int r = 0; r < 3; r++) {
        const CardArmAudit& a = s_audit[r];
        out[r][0] = a.tx_total;
        out[r][1] = a.armed;
        out[r][2] = a.no_ack;
        out[r][3] = a.no_ackirqen;
        out[r][4] = a.ctrl_last;
        out[r][5] = a.stat_pre_last;
        out[r][6] = a.stat_post_last;
    }
}
extern "C" int32_t sio_get_card_arm_countdown_after(void) { return s_audit[0].countdown_after_last; }
