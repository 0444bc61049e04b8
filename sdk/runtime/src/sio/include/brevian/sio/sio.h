/* The controller and memory-card port (serial port 0, 0x1F801040..0x1F80104F):
 * registers and byte timing, the two pads, the memory-card protocol, the
 * port's snapshot payload, its diagnostic rings with the memory-card
 * hand-off trace, and the starvation watchdog with its rings. The title's
 * hand-off fix hears from the port through brevian/sio/sio_observers.h.
 * Everything runs on the main thread except sio_get_freeze_diag. */
#ifndef SIO_H
#define SIO_H

#include <stddef.h>
#include <stdint.h>

#include "brevian/core/psx_devices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- timing constants ---- */
#define SIO_BYTE_CYCLES 1088
#define SIO_ACK_DELAY_CYCLES 170
#define SIO_SYNC_PAD_ACK_CYCLES 1258
#define SIO_CARD_ACK_RETRY_CYCLES 16
#define SIO_TICK_QUANTUM_CYCLES 64
#define SIO_CARD_THREAD_GUARD_CYCLES 1128960u

typedef enum ActiveDevice { DEV_NONE = 0, DEV_PAD = 1, DEV_MEMCARD = 2 } ActiveDevice;
typedef enum SioBusOwner {
    SIO_OWNER_NONE = 0,
    SIO_OWNER_CARD = 1,
    SIO_OWNER_PAD = 2,
    SIO_OWNER_UNKNOWN = 3
} SioBusOwner;
typedef enum PadState { PAD_IDLE = 0, PAD_WAIT_ACCESS = 1, PAD_SEND_RESPONSE = 2 } PadState;

typedef enum McState {
    MC_IDLE = 0,
    MC_CMD = 1,
    MC_ID1 = 2,
    MC_ID2 = 3,
    MC_ADDR_MSB = 4,
    MC_ADDR_LSB = 5,
    MC_READ_ACK1 = 6,
    MC_READ_ACK2 = 7,
    MC_READ_MSB_ECHO = 8,
    MC_READ_LSB_ECHO = 9,
    MC_READ_DATA = 10,
    MC_READ_CHK = 11,
    MC_READ_END = 12,
    MC_WRITE_LSB_ECHO = 13,
    MC_WRITE_DATA = 14,
    MC_WRITE_CHK = 15,
    MC_WRITE_ACK1 = 16,
    MC_WRITE_ACK2 = 17,
    MC_WRITE_END = 18,
    MC_GETID_1 = 19,
    MC_GETID_2 = 20,
    MC_GETID_3 = 21,
    MC_GETID_4 = 22
} McState;

/* A card command saved per slot while a pad access interrupts it. */
typedef struct McSlotState {
    uint32_t state; /* McState */
    uint8_t cmd;
    uint16_t sector;
    uint8_t sector_msb, sector_lsb;
    uint8_t data[128];
    int32_t data_idx;
    uint8_t checksum;
    uint8_t flag;
} McSlotState;

/* ---- port: lifecycle, registers, timing ---- */
void sio_init(void);
/* sio_read, sio_write, sio_tick: psx_devices.h. */
void sio_tick_quantum(void);
/* Forget the cached PSX_SIO_PAD_SYNC_RX answer (tests only). */
void sio_reset_switches_for_tests(void);
/* sio_advance, sio_cycles_to_irq: with the device service, below. */
/* Set when a shift, a buffered byte or a pending acknowledge is in flight. */
extern volatile int g_sio_timing_active;
/* The legacy pad-configuration answers (title profile's legacy_pad_config). */
extern volatile int g_pad_legacy_cfg;

/* ---- pads: host side (a slot outside 0..1 is ignored) ---- */
void sio_set_pad_state_slot(int slot, uint16_t buttons);
void sio_set_pad_state(uint16_t buttons);
void sio_set_pad_sticks(int slot, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_set_pad_analog(int slot, int enabled, uint8_t lx, uint8_t ly, uint8_t rx, uint8_t ry);
void sio_request_pad_type(int slot, int analog);
void sio_set_pad_config_capable(int slot, int capable);
void sio_set_pad_connected(int slot, int connected);
void sio_connect_pad(int slot);
void sio_get_pad_rumble(int slot, uint8_t* small_motor, uint8_t* large_motor);
uint16_t sio_get_pad_buttons(void);
uint16_t sio_get_pad_buttons_slot(int slot);
int sio_get_pad_connected(int slot);
int sio_get_pad_analog(int slot);
void sio_get_pad_sticks(int slot, uint8_t* out4);
void sio_set_legacy_cfg(int v);
int sio_get_legacy_cfg(void);
void sio_netplay_canonicalize_session_pads(int slot_count);
/* No multitap is emulated: these report that none is present. */
void sio_set_multitap(int enabled);
void sio_set_multitap_port(int port);
int sio_get_multitap(void);
int sio_get_multitap_port(void);
int sio_pad_on_multitap(int logical_slot);
int sio_set_multitap_analog(int enabled);
int sio_get_multitap_analog(void);

/* ---- snapshot payload: 557 bytes (541 without the rumble tail accepted) ---- */
#define SIO_SNAPSHOT_BYTES 557u
#define SIO_SNAPSHOT_BYTES_V1 541u
uint32_t sio_snapshot_bytes(void);
void sio_snapshot_write(uint8_t* p);
int sio_snapshot_read(const uint8_t* p, uint32_t len);
void sio_snapshot_section_ends(uint32_t* out5);

/* ---- diagnostic records ---- */
typedef struct SioTraceEntry {
    uint32_t seq;
    uint8_t tx, rx;
    uint8_t mc_state_pre, mc_state_post;
    uint8_t dev_pre, dev_post;
    uint16_t ctrl;
    uint32_t func_addr;
    uint8_t was_abort;
    uint8_t irq_countdown;
    uint8_t in_exception;
    uint8_t counter_7514;
    uint32_t cop0_sr;
    uint8_t slot0_state, slot1_state;
} SioTraceEntry;

typedef struct SioTxnEntry {
    uint32_t txn_seq;
    uint32_t start_byte_seq, end_byte_seq;
    uint32_t start_func, end_func;
    uint8_t slot;
    uint8_t cmd;
    uint16_t sector;
    uint16_t ack_count;
    uint8_t terminal_state;
    uint8_t end_reason; /* 1 completed, 2 new 0x81, 3 reset, 4 other slot, 5 refused, 6 aborted */
    uint16_t byte_count;
    uint8_t tx[256];
    uint8_t rx[256];
} SioTxnEntry;

typedef struct SioIrqEntry {
    uint32_t seq, byte_seq;
    uint32_t i_stat_before, i_stat_after;
    uint32_t mc_state, active_device, ctrl, func_addr, counter_7514;
    uint8_t source, slot, delay_applied, spare;
} SioIrqEntry;

typedef struct SioCardHandoffEntry {
    uint8_t kind;
    uint8_t byte;
    uint16_t imask;
    uint32_t pc;
    uint32_t func;
    uint32_t a6c10, b4e30, b4e38;
    uint64_t cyc;
} SioCardHandoffEntry;

#define SIO_TRACE_CAP 1048576u
#define SIO_TXN_CAP 65536u
#define SIO_IRQ_CAP 1048576u
#define SIO_HANDOFF_CAP 256u

/* ---- diagnostics: getters (debug server) ---- */
uint32_t sio_get_trace(const SioTraceEntry** buf, int* write_idx);
/* The running byte sequence number the next trace entry gets. */
uint32_t sio_trace_seq_now(void);
/* sio_get_seq: with the device service, below. */
uint32_t sio_get_card_txns(const SioTxnEntry** buf, int* write_idx, int* open);
const SioTxnEntry* sio_get_card_txn_live(void);
uint32_t sio_get_irq_ring(const SioIrqEntry** buf, int* write_idx);
const SioCardHandoffEntry* sio_get_card_handoff(int* idx, int* count);
int sio_card_handoff_cap(void);
int sio_card_handoff_armed(void);
void sio_get_card_arm_audit(uint32_t out[3][7]);
int32_t sio_get_card_arm_countdown_after(void);
uint32_t sio_get_mc_probe_count(void);
uint32_t sio_get_mc_ack_count(void);
uint32_t sio_get_mc_cmd_count(void);
uint32_t sio_get_mc_read_count(void);
uint32_t sio_get_mc_read_done(void);
uint32_t sio_get_mc_last_caller(void);
uint32_t sio_get_mc_abort_count(void);
uint32_t sio_get_mc_abort_state(void);
uint16_t sio_get_mc_abort_ctrl(void);
uint32_t sio_get_mc_max_state(void);
int sio_get_tx_writes(void);
int sio_get_tx_gated(void);
uint16_t sio_get_last_ctrl_on_tx(void);
uint16_t sio_peek_stat(void);
uint16_t sio_peek_ctrl(void);
uint8_t sio_peek_rx_data(void);
void sio_get_freeze_diag(int* irq_pending, int* irq_countdown, uint16_t* stat, uint16_t* ctrl, int* card_active);
void sio_get_burst_stats(uint64_t* out10);
uint64_t sio_get_advance_called(void);
uint64_t sio_get_advance_with_work(void);
void sio_get_pace_state(uint64_t out[16]);

/* ---- queries for the machine core ---- */
/* sio_card_protocol_active: below; sio_card_handoff_on_imask:
 * psx_devices.h. */
int sio_should_defer_thread_switch(void);
int sio_hold_present_for_card(void);

/* The hand-off trace: appends a record of `kind` (the title's fix adds its
 * own kinds) with the title words from the observer table. */
void sio_card_handoff_push(uint8_t kind, uint8_t byte);

/* ---- starvation ring and watchdog ---- */
typedef struct StarvationEntry {
    uint64_t seq;
    uint64_t psx_cycle_count;
    uint64_t host_us;
    uint32_t current_func, last_store_pc;
    uint16_t sio_ctrl, sio_stat;
    uint8_t tx_data, rx_data, kind, in_exception;
    uint8_t shift_active, tx_buffered, pending_ack, bus_owner, active_device, mc_state, pad_state, selected_slot,
        g_sio_timing_active;
    uint8_t tx_rdy_visible, tx_em_visible;
    uint8_t pad8;
    uint16_t pad16;
    int32_t shift_remaining, ack_remaining;
    uint32_t bus_byte_index, i_stat, i_mask;
} StarvationEntry;

enum {
    SR_TX_WRITE = 1,
    SR_RX_READ = 2,
    SR_STAT_READ = 3,
    SR_CTRL_WRITE = 4,
    SR_MODE_WRITE = 5,
    SR_BAUD_WRITE = 6,
    SR_SHIFT_START = 7,
    SR_BUFFER_LOAD = 8,
    SR_TX_DROPPED = 9,
    SR_SHIFT_DONE = 10,
    SR_ACK_FIRE = 11,
    SR_SELECT_ASSERT = 12,
    SR_SELECT_DEASSERT = 13,
    SR_RESET = 14,
    SR_PC_SAMPLE = 15
};
#define STARVATION_RING_CAP 16384u

void starvation_watchdog_heartbeat(void);
void starvation_ring_reset(void);
void starvation_ring_record(uint8_t kind, uint8_t tx, uint8_t rx, uint16_t ctrl, uint16_t stat, int shift_active,
                            int shift_remaining, int tx_buffered, int pending_ack, int ack_remaining, uint8_t bus_owner,
                            uint32_t bus_byte_index, uint8_t active_device, uint8_t mc_state, uint8_t pad_state,
                            uint8_t selected_slot, int timing_active);
/* starvation_ring_pc_sample, starvation_watchdog_check: below. */
uint64_t starvation_ring_total(void);
int starvation_ring_get(uint64_t seq, StarvationEntry* out);
const char* starvation_kind_name(unsigned kind);
/* Writes the ring as JSON lines (null: "starvation_dump.jsonl"); once per run. */
void starvation_ring_dump(const char* path);
/* Tests only: forget the dump-done flag, the heartbeat and the cached timeout. */
void starvation_reset_for_tests(void);

/* ---- latency ring ---- */
typedef enum LatencyStage {
    LAT_INPUT = 0,
    LAT_PACED = 1,
    LAT_SWAP_BEGIN = 2,
    LAT_SWAP_END = 3,
    LAT_STAGE_COUNT = 4
} LatencyStage;
void latency_ring_frame_begin(void);
void latency_ring_mark(LatencyStage stage);
void latency_ring_restamp_input(void);
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
int latency_ring_summary_json(char* buf, int size, int window);
int latency_ring_dump_json(char* buf, int size, int max_frames);
/* Tests only: an empty ring, and stamps taken from this clock (ticks per
 * second `freq`) instead of the host's. */
void latency_ring_reset_for_tests(uint64_t (*clock)(void), uint64_t freq);

/* ---- card read summaries and the card data store watch ---- */
typedef struct CardReadSummary {
    uint64_t seq;
    uint64_t psx_cycle_count;
    uint32_t current_func, last_store_pc;
    uint16_t sector;
    uint8_t slot, cmd, checksum_card, data_idx_at_end, pad0, pad1;
    uint32_t dest_ram_addr;
    uint8_t data_peek[16];
} CardReadSummary;

typedef struct CardDataWriteEntry {
    uint64_t seq;
    uint64_t psx_cycle_count;
    uint32_t addr, store_pc, func_addr, value;
    uint16_t mc_state_at_read;
    uint8_t mc_data_idx_at_read, width, slot, pad0, pad1, pad2;
} CardDataWriteEntry;

#define CARD_READ_SUMMARY_CAP 32u
#define CARD_DATA_WRITES_CAP 4096u

void card_read_summary_record(uint8_t slot, uint8_t cmd, uint16_t sector, uint8_t checksum, uint8_t data_idx,
                              const uint8_t* data);
uint32_t card_read_summary_get(const CardReadSummary** buf);
void card_read_summary_reset(void);
void card_read_summary_set_dest(uint32_t guest_addr);
void card_data_writes_arm(uint8_t byte, uint16_t mc_state, uint8_t data_idx, uint8_t slot);
/* Records a store into the armed card-data range (one store of width bytes
 * at physical address phys); nothing while unarmed. */
int card_data_writes_check(uint32_t phys, uint32_t value, uint8_t width);
/* 1 while card_data_writes_check waits for a store to record. */
int card_data_writes_armed(void);
uint32_t card_data_writes_get(const CardDataWriteEntry** buf, uint64_t* total, uint32_t* head);
void card_data_writes_reset(void);

/* Device service: steps (cycles), cycles until the next interrupt
 * (0xFFFFFFFF for none), the port's sequence and whether a card exchange
 * runs; the starvation watchdog and its pc sample. */
void sio_advance(uint32_t cycles);
uint32_t sio_cycles_to_irq(uint32_t i_mask);
uint32_t sio_get_seq(void);
int sio_card_protocol_active(void);
void starvation_watchdog_check(void);
void starvation_ring_pc_sample(void);

/* Fills the GPU core's present-hold slot (run before main). */
void brevian_sio_register(void);

#ifdef __cplusplus
}
#endif

#endif
