// State and helpers shared by the files of the CD-ROM controller (registers
// and commands, sector delivery, speed control, snapshot and diagnostics).
// Everything lives on the main thread.
#pragma once

#include <cstdint>

#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_debug_state.h"

// Neighbours: the SPU's CD-audio input and audio trace, the netplay queries.
extern "C" {
}

namespace cdr {

// Ties the controller's pieces together around one State object, g_state, whose fields the code
// reaches by bare name through inline references. start_read_stream or cdda_start sets a
// countdown, the step functions run it down by elapsed cycles, and each sector that falls due goes
// to the ring, to the SPU or to both interrupt and diagnostics helpers. An interrupt is built in a
// fixed order: response_clear, response_push, set_irq, present_cdrom_irq. The ring, the volume
// matrix and the counters live outside g_state as plain externs.
constexpr uint16_t kAudioEvXaZero = 9;

// A raw sector has 2,352 bytes; its 12 sync bytes are left out here, so 2,340 is the most a slot
// has to hold.
constexpr int kSectorBufBytes = 2340;
// Must stay 8 as long as the delivery code wraps slot numbers with & 7 instead of using this
// constant.
constexpr int kRingSlots = 8;
constexpr uint32_t kPresentDelay = 5000;
constexpr uint32_t kHeldBackRelease = 500;
constexpr int kSectorSingle = 0x6E400;  // 451,584 cycles: 75 sectors a second
// Half the single-speed time, 225,792 cycles, which makes 150 sectors a second.
constexpr int kSectorDouble = 0x37200;
// Two sector times at single speed, 2 x 451,584 = 903,168 cycles; kFirstDouble is likewise 2 x
// 225,792.
constexpr int kFirstSingle = 0xDC800;
constexpr int kFirstDouble = 0x6E400;
// CD audio runs at the single-speed rate: 75 sectors of 588 stereo frames give 44,100 frames a
// second.
constexpr int kCddaSector = 0x6E400;
constexpr uint64_t kLidOpenCycles = 67737600;  // 2 seconds
// The worst case for one XA sector: 4,032 mono frames at 18,900 Hz become 4,032 x 7 / 3 = 9,408
// frames at 44,100 Hz.
constexpr int kXaOutMax = 9408;
constexpr uint32_t kNone32 = 0xFFFFFFFFu;
// Means "no sector" in timing_pending_seq and timing_irq_seq.
constexpr uint64_t kNoSeq = ~0ull;

// One ring slot. The bytes from pos up to size are still unread; size 0 marks an empty slot, and
// pos == size a drained one. The data port and DMA advance the same pos.
struct CdSectorBuf {
    uint8_t data[kSectorBufBytes];
    int size;
    int pos;
};

struct PendingCmd {
    uint8_t cmd;
    int pending;
    int phase;
    uint64_t due_cyc;
};

struct QueuedCmd {
    uint8_t cmd;
    uint8_t params[16];
    int param_count;
    int pending;
};

struct CdromLidState {
    uint64_t close_due;
    uint8_t physical_open;
    uint8_t shell_open_latched;
};

// Filter memory for both channels. Each sample is stored twice, at pos and at pos + 32, so a
// 25-sample window can start anywhere from 0 to 31 and still be read without wrapping. pos stays
// in 0..31 and phase in 0..6.
struct CdXaResampler {
    int16_t history[2][64];
    uint8_t pos;
    uint8_t phase;
};

// What became of one sector, filled in by read_sector_at and passed to the sector history. The xa_
// fields stay 0 unless the raw sector is mode 2.
struct CDROMSectorDelivery {
    uint8_t raw_mode, xa_file, xa_channel, xa_submode, xa_coding;
    uint8_t data_delivered, xa_audio_delivered, skip_reason;
};

// ---- the controller's state: every field its snapshot body holds ----
struct State {
    uint8_t index_reg;
    uint8_t stat_reg;
    // Bit 7 opens the data port and DMA to the exposed slot; while it is clear both read as 0 and
    // the slot does not advance.
    uint8_t request_reg;
    uint8_t irq_enable = 0x1F;
    // Nonzero while an interrupt is outstanding. Sector delivery then holds back its own interrupt
    // instead of overwriting this one.
    uint8_t irq_flag;
    uint8_t param_fifo[16];
    int param_count;
    uint8_t response_fifo[16];
    int response_read;
    int response_count;
    // Sector delivery tests these bits: 0x02 stop at a file or track end, 0x04 CD-DA position
    // reports, 0x08 XA file and channel filter, 0x20 sectors of 2,340 bytes, 0x40 XA decoding.
    uint8_t mode_reg;
    uint8_t filter_file;
    uint8_t filter_channel;
    uint8_t cd_muted;
    int intc_request_latched;
    uint32_t irq_generation;
    uint32_t intc_latched_generation;
    PendingCmd pending;
    QueuedCmd queued;
    uint8_t seek_min;
    uint8_t seek_sec;
    uint8_t seek_sect;
    int setloc_lba = -1;
    int setloc_seek_far;
    int reading;
    // The next sector to read, in binary rather than BCD. It is moved on before the fetch, so a
    // stream that stops leaves it just past the last sector read.
    int read_min;
    int read_sec;
    int read_sect;
    uint8_t read_cmd;
    // Cycles until the next sector. It may drop below zero, and that overshoot shortens the
    // following wait.
    int read_delay;
    // Room for a single held-back data-ready interrupt; a newer sector replaces it, and the older
    // one counts as lost.
    uint8_t pending_dataready;
    uint8_t pending_dataready_stat;
    uint8_t last_sector_buffer[kSectorBufBytes];
    // Together with the other last_sector fields, describes the latest sector fetched, even one
    // that went to XA audio and never entered the ring.
    int last_sector_lba = -1;
    int last_sector_size;
    uint32_t last_sector_frame;
    uint8_t last_sector_mode;
    uint8_t last_sector_have_raw;
    uint8_t last_sector_raw_mode;
    uint8_t last_sector_xa_file;
    uint8_t last_sector_xa_channel;
    uint8_t last_sector_xa_submode;
    uint8_t last_sector_xa_coding;
    int xa_stream_active;
    // File, channel and coding the decoder is running on. The 0xFF values mean none, but
    // xa_stream_active decides whether they count.
    uint8_t xa_stream_file = 0xFF;
    uint8_t xa_stream_channel = 0xFF;
    uint8_t xa_stream_coding = 0xFF;
    // The last two decoded samples of the left channel, newest first; the ADPCM filter predicts
    // the next sample from them.
    int32_t xa_hist_l[2];
    int32_t xa_hist_r[2];
    int xa_data_end_pending;
    int cdda_playing;
    int cdda_track;
    // The next CD-DA sector to play, not the one last heard.
    uint32_t cdda_lba;
    int cdda_delay;
    int cdda_data_end_pending;
    uint64_t cdda_sectors_played;
    int g_disc_speed_divisor = 1;
    int g_game_divisor = 1;
    int g_instant_max_per_frame = 32;
};
// The references below are bound to this object for good, so loading a snapshot has to write into
// its fields; the code would not see a second State.
extern State g_state;
// The controller's code names the fields directly.
inline uint8_t& index_reg = g_state.index_reg;
inline uint8_t& stat_reg = g_state.stat_reg;
inline uint8_t& request_reg = g_state.request_reg;
inline uint8_t& irq_enable = g_state.irq_enable;
inline uint8_t& irq_flag = g_state.irq_flag;
inline uint8_t (&param_fifo)[16] = g_state.param_fifo;
inline int& param_count = g_state.param_count;
inline uint8_t (&response_fifo)[16] = g_state.response_fifo;
inline int& response_read = g_state.response_read;
inline int& response_count = g_state.response_count;
inline uint8_t& mode_reg = g_state.mode_reg;
inline uint8_t& filter_file = g_state.filter_file;
inline uint8_t& filter_channel = g_state.filter_channel;
inline uint8_t& cd_muted = g_state.cd_muted;
inline int& intc_request_latched = g_state.intc_request_latched;
inline uint32_t& irq_generation = g_state.irq_generation;
inline uint32_t& intc_latched_generation = g_state.intc_latched_generation;
inline PendingCmd& pending = g_state.pending;
inline QueuedCmd& queued = g_state.queued;
inline uint8_t& seek_min = g_state.seek_min;
inline uint8_t& seek_sec = g_state.seek_sec;
inline uint8_t& seek_sect = g_state.seek_sect;
inline int& setloc_lba = g_state.setloc_lba;
inline int& setloc_seek_far = g_state.setloc_seek_far;
inline int& reading = g_state.reading;
inline int& read_min = g_state.read_min;
inline int& read_sec = g_state.read_sec;
inline int& read_sect = g_state.read_sect;
inline uint8_t& read_cmd = g_state.read_cmd;
inline int& read_delay = g_state.read_delay;
inline uint8_t& pending_dataready = g_state.pending_dataready;
inline uint8_t& pending_dataready_stat = g_state.pending_dataready_stat;
inline uint8_t (&last_sector_buffer)[kSectorBufBytes] = g_state.last_sector_buffer;
inline int& last_sector_lba = g_state.last_sector_lba;
inline int& last_sector_size = g_state.last_sector_size;
inline uint32_t& last_sector_frame = g_state.last_sector_frame;
inline uint8_t& last_sector_mode = g_state.last_sector_mode;
inline uint8_t& last_sector_have_raw = g_state.last_sector_have_raw;
inline uint8_t& last_sector_raw_mode = g_state.last_sector_raw_mode;
inline uint8_t& last_sector_xa_file = g_state.last_sector_xa_file;
inline uint8_t& last_sector_xa_channel = g_state.last_sector_xa_channel;
inline uint8_t& last_sector_xa_submode = g_state.last_sector_xa_submode;
inline uint8_t& last_sector_xa_coding = g_state.last_sector_xa_coding;
inline int& xa_stream_active = g_state.xa_stream_active;
inline uint8_t& xa_stream_file = g_state.xa_stream_file;
inline uint8_t& xa_stream_channel = g_state.xa_stream_channel;
inline uint8_t& xa_stream_coding = g_state.xa_stream_coding;
inline int32_t (&xa_hist_l)[2] = g_state.xa_hist_l;
inline int32_t (&xa_hist_r)[2] = g_state.xa_hist_r;
inline int& xa_data_end_pending = g_state.xa_data_end_pending;
inline int& cdda_playing = g_state.cdda_playing;
inline int& cdda_track = g_state.cdda_track;
inline uint32_t& cdda_lba = g_state.cdda_lba;
inline int& cdda_delay = g_state.cdda_delay;
inline int& cdda_data_end_pending = g_state.cdda_data_end_pending;
inline uint64_t& cdda_sectors_played = g_state.cdda_sectors_played;
inline int& g_disc_speed_divisor = g_state.g_disc_speed_divisor;
inline int& g_game_divisor = g_state.g_game_divisor;
inline int& g_instant_max_per_frame = g_state.g_instant_max_per_frame;

// ---- registers and commands ----
extern uint8_t disc_scex[4];
extern uint8_t cd_pending_vol[2][2], cd_decode_vol[2][2];
extern uint64_t irq_present_due;
// Set while a Setloc target waits to be used; start_read_stream consumes it.
extern int setloc_pending;
extern CdromLidState lid;
extern uint8_t lid_irq_pending;
extern IsoHandle* iso_handle;

// ---- read stream, ring, XA, CD-DA ----
extern CdSectorBuf ring[kRingSlots];
// ring_write is the slot filled last, not the next free one, and ring_read is the slot exposed to
// the data port and DMA. They are equal when the newest sector is exposed.
extern int ring_write, ring_read;
extern uint64_t ring_dropped, ring_starved;
extern int pending_dataready_slot;
// Absolute cycle at which the held-back interrupt may go out; 0 means none is scheduled.
extern uint64_t pending_present_due;
extern uint64_t int1_pended, int1_lost, dataready_fires;
extern CdXaResampler xa_resampler;

// ---- speed ----
extern int accel_block_accum;
extern uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
extern int savestate_cd_boost_vblanks;

// ---- diagnostics bookkeeping ----
extern uint64_t timing_next_due;
extern uint64_t timing_pending_seq, timing_irq_seq;
extern uint64_t probe_read_start_count, probe_read_start_cycles, probe_pause_count, probe_pause_cycles;
extern uint64_t probe_seek_count, probe_seek_cycles, probe_motor_count, probe_motor_cycles;
extern uint64_t probe_stop_count, probe_stop_cycles, timing_stream_starts;

// ---- helpers (cdrom.cpp) ----
uint64_t now();
// Each tens step counts 16 in BCD but 10 in binary, so 6 is taken off per ten: 0x59 is 89, and 89
// - 6 x 5 = 59.
inline int bcd_to_bin(uint8_t b) { return b - 6 * (b >> 4); }
// Holds for 0 to 99 only; 100 would give 0xA0, which is not BCD.
inline uint8_t bin_to_bcd(int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); }
// The disc's time starts 150 frames before sector 0, so 00:02:00 gives 2 x 75 - 150 = 0, and
// earlier times give a negative LBA.
inline int msf_to_lba(int m, int s, int f) { return (m * 60 + s) * 75 + f - 150; }
void lba_to_msf(int lba, int& m, int& s, int& f);
inline int read_position_lba() { return msf_to_lba(read_min, read_sec, read_sect); }
// Where the drive stands: CD-DA playback moves it as data reads do.
inline void set_read_position_lba(int lba) {
    int m, s, f;
    lba_to_msf(lba, m, s, f);
    read_min = m;
    read_sec = s;
    read_sect = f;
}
int32_t rem_of(uint64_t due);
bool has_disc();
void response_clear();
void response_push(uint8_t b);
void set_irq(uint8_t type);
void present_cdrom_irq();
void trace(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width);
void stop_read_stream();
void stop_cdda_playback();
void xa_reset_decode(bool empty_spu_ring);
void pending_arm(uint8_t cmd, int64_t latency);
// Opens the lid; it closes again `cycles` later (a lid-open INT5 waits when asked).
void lid_open_for(uint64_t cycles, bool with_irq);

// ---- sector delivery (cdrom_sector.cpp) ----
void start_read_stream(uint8_t cmd);
bool read_continues_current_stream();
uint32_t data_port_read();
bool exposed_has_unread();
void note_starvation();
void release_held_back();
void read_stream_step(uint32_t cycles);
void cdda_step(uint32_t cycles);
void deliver_data_ends();
void cdda_start(int track, uint32_t lba);
void reset_sector_state();
// XA-ADPCM: the 18 sound groups of a raw sector into native-rate stereo
// frames (mono samples written to both channels); returns the frame count
// (2016 stereo, 4032 mono). Histories carry from sector to sector.
int xa_decode_sector(const uint8_t* raw, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2], int16_t* out);
// Resamples native frames to 44,100 Hz (step 6 for 37,800 Hz, 3 for 18,900
// Hz) into at most 9,408 output frames; returns the count.
int xa_resample_44100(const int16_t* in, int frames, int step, CdXaResampler& r, int16_t* out);
void apply_decode_volume(int16_t* frames, int count);

// ---- speed (cdrom_speed.cpp) ----
int apply_speed(int64_t d);
int sector_delay_cycles();
int initial_read_delay_cycles();
bool consumer_wait(uint32_t cycles);
bool warm_route_wait_applies();
void warm_route_on_setloc(int lba);
void warm_routes_reset_all();
void burst_note_sector();

// ---- diagnostics (cdrom_diag.cpp) ----
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count);
void record_sector_history(const CDROMSectorDelivery& d, int lba, int size, const uint8_t* bytes);
void clear_rings_at_init();
void cd_timing_begin_sector(int lba);
void cd_timing_flag(uint64_t seq, uint8_t flags);
void cd_timing_irq_armed(uint64_t seq);
void cd_timing_intc(uint64_t seq);
uint64_t cd_timing_current_seq();
void cd_bisect_cmd_log(const char* word, uint8_t cmd, const uint8_t* params, int count);
void cd_bisect_read_start(int delay);

}  // namespace cdr
