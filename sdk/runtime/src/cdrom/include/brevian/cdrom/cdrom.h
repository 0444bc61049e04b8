/* The CD-ROM controller behind ports 0x1F801800..0x1F801803: register banks,
 * the command protocol with its first and second responses, interrupt
 * latching and presentation on IRQ line 2, the lid, the read stream with its
 * eight-slot sector ring (data port and DMA channel 3), XA-ADPCM decoding,
 * CD-DA playback, speed control, the snapshot payload and the diagnostic
 * rings. Also the C interface of the disc image reader (iso_). Main thread
 * only. */
#ifndef CDROM_H
#define CDROM_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- disc image reader, C interface (every function accepts null) ---- */
typedef struct IsoHandle IsoHandle;
IsoHandle* iso_open(const char* path);
int iso_read_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int size);     /* 2048 user bytes */
int iso_read_raw_sector(IsoHandle* h, uint32_t lba, uint8_t* buffer, int size); /* 2352 bytes */
uint32_t iso_sector_count(IsoHandle* h);
int iso_track_count(IsoHandle* h);
uint32_t iso_track_start_lba(IsoHandle* h, int track);
uint32_t iso_track_pregap_lba(IsoHandle* h, int track);
int iso_track_is_audio(IsoHandle* h, int track);
void iso_close(IsoHandle* h);

/* ---- device contract ---- */
void cdrom_init(const char* cue_path);
uint32_t cdrom_read(uint32_t addr);
void cdrom_write(uint32_t addr, uint32_t value);
void cdrom_advance(uint32_t cycles);
void cdrom_tick(void);
uint32_t cdrom_cycles_to_irq(uint32_t i_mask);
int cdrom_has_disc(void);
void cdrom_set_disc_scex(const uint8_t* scex);

/* DMA channel 3. */
int cdrom_dma_ready(void);
uint32_t cdrom_dma_read(void);
uint32_t cdrom_dma_sector_word_count(void);

/* ---- speed control, warm routes, load state ---- */
typedef struct CdBurstRecord {
    uint32_t start_frame;
    uint32_t end_frame;
    uint64_t start_ms;
    uint64_t end_ms;
    uint32_t sectors;
    uint32_t rate;
    uint32_t divisor;
} CdBurstRecord;

void cdrom_set_speed(int divisor);
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_instant_rate(int per_frame);
int cdrom_get_instant_rate(void);
void cdrom_register_warm_route(int arm_lba, const int* lbas, int count, int instant_max_per_frame);
void cdrom_warm_route_set_enabled(int enabled);
void cdrom_warm_route_stats_json(char* out, int cap);
int cdrom_get_bursts(CdBurstRecord* out, int max);
uint32_t cdrom_get_burst_total(void);
int cdrom_load_in_progress(void);
int cdrom_data_read_active(void);
int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
int cdrom_get_setloc_lba(void);
int cdrom_get_delivered_lba(void);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);

/* ---- snapshot ---- */
#define CDROM_SNAPSHOT_BYTES 4935u
uint32_t cdrom_snapshot_bytes(void);
void cdrom_snapshot_write(uint8_t* p);
int cdrom_snapshot_read(const uint8_t* p, uint32_t len);
void cdrom_resync_deadlines_after_restore(void);
/* The XA resampler's state (its 2 x 64 history samples, position and
 * phase), which the snapshot payload above leaves out: carried in the
 * machine snapshot's audio section so a resumed stream goes on with the
 * samples it would have given. read() returns 0 with nothing changed for a
 * wrong length or a position or phase the resampler never holds. */
#define CDROM_AUDIO_STATE_BYTES 258u
void cdrom_audio_state_write(uint8_t* p);
int cdrom_audio_state_read(const uint8_t* p, uint32_t len);

/* ---- diagnostics ---- */
#define CDROM_TRACE_RING 65536u
#define CDROM_HISTORY_RING 8192u
#define CDROM_TIMING_RING 4096u

typedef struct CDROMTraceEntry {
    uint64_t seq;
    uint32_t addr;
    uint32_t val;
    uint32_t func;
    uint32_t pc;
    uint32_t frame;
    uint32_t i_stat;
    uint8_t kind;
    uint8_t width;
    uint8_t index_reg, stat_reg, irq_enable, irq_flag;
    uint8_t param_count, response_read, response_count;
    uint8_t sector_available;
    uint8_t request_reg, mode_reg;
    uint8_t pending_cmd, pending_pending;
    uint8_t reading, read_cmd;
    int32_t sector_read_pos, sector_size, pending_delay, read_delay;
} CDROMTraceEntry;

typedef struct CDROMCommandHistoryEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame, func, pc, i_stat;
    uint8_t kind; /* 'C' executed, 'Q' queued */
    uint8_t cmd;
    uint8_t param_count;
    uint8_t params[16];
    uint8_t stat, request, irq_enable, irq_flag, mode;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t read_min, read_sec, read_sect;
    uint8_t read_cmd;
    uint8_t reading;
    uint8_t pending_cmd;
    uint8_t pending_pending;
    uint8_t queued_cmd;
    uint8_t queued_pending;
} CDROMCommandHistoryEntry;

typedef struct CDROMSectorHistoryEntry {
    uint64_t seq;
    int32_t lba;
    int32_t size;
    uint32_t frame;
    uint8_t mode;
    uint8_t have_raw, raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
    uint16_t bytes_len;
    uint8_t bytes[128];
} CDROMSectorHistoryEntry;

/* Flags of a timing record. */
#define CD_TIMING_DATA 0x01u
#define CD_TIMING_DMA_REFILL 0x02u
#define CD_TIMING_PENDED 0x04u
#define CD_TIMING_LOST 0x08u
#define CD_TIMING_IRQ_ARMED 0x10u
#define CD_TIMING_INTC 0x20u

typedef struct CdTimingPub {
    uint64_t seq;
    uint64_t due_cycle;
    uint64_t buffer_cycle;
    uint64_t irq_arm_cycle;
    uint64_t intc_cycle;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
} CdTimingPub;

typedef struct CDROMDebugState {
    uint64_t seq;
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
    uint8_t seek_min, seek_sec, seek_sect;
    uint8_t pending_cmd;
    uint8_t queued_cmd, queued_pending;
    int32_t queued_param_count;
    int32_t has_disc;
    int32_t param_count, response_read, response_count;
    int32_t sector_read_pos, sector_available, sector_size;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t read_cmd;
    uint8_t filter_file, filter_channel, muted;
    int32_t read_delay;
    int32_t irq_present_delay;
    int32_t pending_pending, pending_delay, pending_phase;
    int32_t speed_divisor;
    uint32_t i_stat;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
    uint64_t read_hold_cycles, read_hold_events;
    uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
    uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
    int32_t int1_pending_now;
} CDROMDebugState;

typedef struct CDROMSectorDebugState {
    int32_t current_available, current_read_pos, current_size;
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw;
} CDROMSectorDebugState;

void cdrom_debug_snapshot(CDROMDebugState* out);
uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out_entries);
uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out_entries);
uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out_entries);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);
uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t len, uint8_t* out, CDROMSectorDebugState* state);
uint64_t cdrom_timing_total(void);
int cdrom_timing_record(uint64_t seq, CdTimingPub* out);
void cdrom_timing_reset(void);
void cdrom_timing_stats_json(char* out, int cap);
uint64_t cdrom_get_dataready_fires(void);
void debug_force_cd_reinsert(void);

#ifdef __cplusplus
}
#endif

#endif
