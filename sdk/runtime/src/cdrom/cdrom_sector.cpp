// CD-ROM sector delivery: the read stream and its eight-slot sector ring
// (data port and DMA channel 3), held-back data-ready interrupts, XA-ADPCM
// decoding and resampling to 44,100 Hz with the CD volume matrix, and CD-DA
// playback with position reports. Every buffer is fixed; nothing is
// allocated per sector.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "cdrom_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/core_observers.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/spu/spu.h"

namespace cdr {

// Turns elapsed cycles into sectors. read_stream_step waits out the sector time, fetches through
// read_sector_at, which decodes XA audio to the SPU or fills the next ring slot, and then raises
// data-ready or holds it back until release_held_back. The game drains the exposed slot by bytes
// through data_port_read or by words through the DMA functions at the end, all sharing one read
// position. cdda_step is the matching clock for audio tracks; starting a read stops it, since both
// move the same head position. deliver_data_ends sends end interrupts that found another one
// outstanding.
CdSectorBuf ring[kRingSlots];
int ring_write, ring_read;
uint64_t ring_dropped, ring_starved;
int pending_dataready_slot;
uint64_t pending_present_due;
uint64_t int1_pended, int1_lost, dataready_fires;
CdXaResampler xa_resampler;

namespace {

// Prediction weights in 64ths for the newest sample (kK0) and the one before it (kK1), picked by
// the filter number in a sound unit's parameter byte.
const int kK0[5] = {0, 60, 115, 98, 122};
const int kK1[5] = {0, 0, -52, -55, -60};

// One 25-tap filter per output phase, in 1/32768 units. Rows 0 and 6, 1 and 5, 2 and 4 mirror each
// other. The absolute values of a row add up to 56,030 at most, so a full-scale sum stays below
// 2^31 and fits the 32-bit accumulator.
const int16_t kImpulse[7][25] = {
    {0, -5, 17, -35, 70, -23, -68, 347, -839, 2062, -4681, 15367, 21472, -5882, 2810, -1352, 635, -235, 26, 43, -35, 16,
     -8, 2, 0},
    {0, -2, 10, -34, 65, -84, 52, 9, -266, 1024, -2680, 9036, 26516, -6016, 3021, -1571, 848, -365, 107, 10, -16, 17, -8,
     3, -1},
    {-2, 0, 3, -19, 60, -75, 162, -227, 306, -67, -615, 3229, 29883, -4532, 2488, -1471, 882, -424, 166, -27, 5, 6, -8, 3,
     -1},
    {-1, 3, -2, -5, 31, -74, 179, -402, 689, -926, 1272, -1446, 31033, -1446, 1272, -926, 689, -402, 179, -74, 31, -5, -2,
     3, -1},
    {-1, 3, -8, 6, 5, -27, 166, -424, 882, -1471, 2488, -4532, 29883, 3229, -615, -67, 306, -227, 162, -75, 60, -19, 3, 0,
     -2},
    {-1, 3, -8, 17, -16, 10, 107, -365, 848, -1571, 3021, -6016, 26516, 9036, -2680, 1024, -266, 9, 52, -84, 65, -34, 10,
     -2, 0},
    {0, 2, -8, 16, -35, 43, 26, -235, 635, -1352, 2810, -5882, 21472, 15367, -4681, 2062, -839, 347, -68, -23, 70, -35, 17,
     -5, 0},
};

inline int16_t clamp16(int32_t v) { return (int16_t)std::min(32767, std::max(-32768, v)); }

// Decodes one ADPCM nibble and shifts the result into the history. With param 0x10 (filter 1,
// shift 0), nibble 1 and h[0] = 64, x is 4,096, the prediction is (64 x 60 + 32) >> 6 = 60, and
// the sample is 4,156.
inline int decode_nibble(int nibble, uint8_t param, int32_t h[2]) {
    const int s = param & 0x0F;
    const int f = (param >> 4) & 3;
    const int32_t n = (nibble & 8) ? nibble - 16 : nibble;
    // Multiplies rather than shifts, because n may be negative. Shift values above 12 act like 12.
    const int32_t x = n * (1 << std::max(0, 12 - s));
    // Clamped before it enters the history, so later predictions build on the 16-bit value that
    // was output.
    const int32_t y = clamp16(x + ((h[0] * kK0[f] + h[1] * kK1[f] + 32) >> 6));
    h[1] = h[0];
    h[0] = y;
    return y;
}

// Reports each run of 64 or more silent frames, so that gaps can be traced to the decoded or the
// resampled audio by the stage value.
void zero_run_report(const int16_t* frames, int count, int lba, uint32_t stage) {
    int start = -1;
    // Runs one step past the end, where zero is false, so a run reaching the last frame is still
    // reported.
    for (int i = 0; i <= count; i++) {
        const bool zero = i < count && frames[2 * i] == 0 && frames[2 * i + 1] == 0;
        if (zero) {
            if (start < 0) start = i;
            continue;
        }
        if (start >= 0 && i - start >= 64) {
            const uint32_t len = (uint32_t)std::min(i - start, 0x3FFF);
            // Length in bits 0-13, start frame in bits 14-27, stage above them. At most 9,408
            // frames come in, so both numbers fit in 14 bits.
            audio_trace_event(kAudioEvXaZero, (uint32_t)lba, (len | (((uint32_t)start << 14) & 0x0FFFC000u)) + stage);
        }
        start = -1;
    }
}

// Fixed buffers of the sector path.
uint8_t s_raw[2352];
uint8_t s_user[2048];
int16_t s_native[4032 * 2];
int16_t s_out[kXaOutMax * 2];
int16_t s_cdda[588 * 2];

void maybe_deliver_xa_audio(const uint8_t* raw, int lba, uint8_t file, uint8_t channel, uint8_t coding) {
    // A change of file, channel or coding begins a new stream. Old history would leak into its
    // first samples, so the predictor and the resampler both start from zero; within one stream
    // they carry on across sectors.
    if (!xa_stream_active || file != xa_stream_file || channel != xa_stream_channel || coding != xa_stream_coding) {
        std::memset(xa_hist_l, 0, sizeof xa_hist_l);
        std::memset(xa_hist_r, 0, sizeof xa_hist_r);
        xa_resampler = CdXaResampler{};
        xa_stream_file = file;
        xa_stream_channel = channel;
        xa_stream_coding = coding;
        xa_stream_active = 1;
    }
    const int n = xa_decode_sector(raw, coding, xa_hist_l, xa_hist_r, s_native);
    zero_run_report(s_native, n, lba, 0);
    // Rate bits 0 mean 37,800 Hz, and 1 means 18,900 Hz; the caller has already turned away higher
    // values.
    const int step = ((coding >> 2) & 3) == 0 ? 6 : 3;
    const int m = xa_resample_44100(s_native, n, step, xa_resampler, s_out);
    apply_decode_volume(s_out, m);
    zero_run_report(s_out, m, lba, 0x10000000u);
    spu_cd_audio_push(s_out, m);
    trace('A', 0, (uint32_t)file << 24 | (uint32_t)channel << 16 | (uint32_t)coding << 8 | ((uint32_t)(m / 32) & 0xFF),
          0);
}

void advance_read_position() {
    if (++read_sect >= 75) {
        read_sect = 0;
        if (++read_sec >= 60) {
            read_sec = 0;
            read_min++;
        }
    }
}

bool dma_trace_on() {
    // The environment is read once, on the first call; later changes have no effect.
    static const int on = psx_env_flag("PSX_CD_DMA_TRACE");
    return on != 0;
}

// Fetches the sector at m:s:f; returns true when it went to the data path.
bool read_sector_at(int m, int s, int f) {
    const int lba = msf_to_lba(m, s, f);
    bool have_raw = false;
    if (!iso_handle) {
        std::memset(s_user, 0, sizeof s_user);
    } else if (lba >= 0 && iso_read_raw_sector(iso_handle, (uint32_t)lba, s_raw, (int)sizeof s_raw)) {
        have_raw = true;
        // The user data of a mode 2 sector follows 12 sync, 4 header and 8 subheader bytes.
        std::memcpy(s_user, s_raw + 24, 2048);
    } else if (lba < 0 || !iso_read_sector(iso_handle, (uint32_t)lba, s_user, 2048)) {
        std::memset(s_user, 0, sizeof s_user);
    }
    CDROMSectorDelivery d{};
    d.raw_mode = have_raw ? s_raw[15] : 0;
    if (d.raw_mode == 2) {
        d.xa_file = s_raw[16];
        d.xa_channel = s_raw[17];
        d.xa_submode = s_raw[18];
        d.xa_coding = s_raw[19];
    }
    // Submode bits 0x04 (audio) and 0x40 (real-time) must both be set.
    const bool audio_rt = (d.xa_submode & 0x44) == 0x44;
    const bool filter = (mode_reg & 0x08) != 0;
    const bool filter_match = d.xa_file == filter_file && d.xa_channel == filter_channel;
    const uint32_t xa_val = (uint32_t)d.xa_file << 16 | (uint32_t)d.xa_channel << 8 | d.xa_coding;
    bool decoded = false;
    if (d.raw_mode == 2 && (mode_reg & 0x40) && !cd_muted && audio_rt) {
        if (filter && !filter_match) {
            trace('a', 0, xa_val, 0);
        } else if ((d.xa_coding & 0x30) || ((d.xa_coding >> 2) & 3) >= 2) {
            trace('X', 0, xa_val, 0);
        } else {
            maybe_deliver_xa_audio(s_raw, lba, d.xa_file, d.xa_channel, d.xa_coding);
            d.xa_audio_delivered = 1;
            d.skip_reason = 1;
            decoded = true;
        }
    }
    if (!decoded) {
        // With the filter on, real-time audio that was not decoded is dropped, while other mode 2
        // sectors still go to the data path. With it off, undecoded audio is delivered as data.
        if (d.raw_mode == 2 && filter) {
            d.data_delivered = audio_rt ? 0 : 1;
            d.skip_reason = audio_rt ? 1 : 0;
        } else {
            d.data_delivered = 1;
            d.skip_reason = 0;
        }
    }
    // End-of-file (0x80) on an audio sector ends the XA stream. Under the filter only the selected
    // file and channel count, so interleaved neighbours can't end it.
    if ((d.xa_submode & 0x84) == 0x84 && (!filter || filter_match)) {
        xa_data_end_pending = 1;
        if (mode_reg & 0x02) stop_read_stream();
    }
    int size;
    const uint8_t* hist_bytes;
    if (d.data_delivered) {
        const int w = (ring_write + 1) & 7;
        CdSectorBuf& b = ring[w];
        // The slot about to be overwritten still had unread bytes, so the reader has fallen a full
        // ring behind.
        if (b.size > 0 && b.pos < b.size) ring_dropped++;
        std::memset(b.data, 0, sizeof b.data);
        if ((mode_reg & 0x20) && have_raw) {
            std::memcpy(b.data, s_raw + 12, 2340);
            b.size = 2340;
        } else if (mode_reg & 0x20) {
            // Builds the header that the plain read lacks: BCD time, mode 2 and eight zero
            // subheader bytes, then the data at offset 12. That makes 12 + 2,048 = 2,060 bytes.
            b.data[0] = bin_to_bcd(m);
            b.data[1] = bin_to_bcd(s);
            b.data[2] = bin_to_bcd(f);
            b.data[3] = 0x02;
            std::memcpy(b.data + 12, s_user, 2048);
            b.size = 2060;
        } else {
            std::memcpy(b.data, s_user, 2048);
            b.size = 2048;
        }
        b.pos = 0;
        ring_write = w;
        std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
        std::memcpy(last_sector_buffer, b.data, (size_t)b.size);
        burst_note_sector();
        size = b.size;
        hist_bytes = b.data;
    } else {
        // The ring stays untouched here, so an audio sector can't displace data the game is still
        // reading.
        std::memcpy(last_sector_buffer, s_user, 2048);
        std::memset(last_sector_buffer + 2048, 0, kSectorBufBytes - 2048);
        size = 2048;
        hist_bytes = s_user;
    }
    last_sector_lba = lba;
    last_sector_size = size;
    last_sector_frame = (uint32_t)s_frame_count;
    last_sector_have_raw = have_raw ? 1 : 0;
    last_sector_raw_mode = d.raw_mode;
    last_sector_mode = mode_reg;
    last_sector_xa_file = d.xa_file;
    last_sector_xa_channel = d.xa_channel;
    last_sector_xa_submode = d.xa_submode;
    last_sector_xa_coding = d.xa_coding;
    record_sector_history(d, lba, size, hist_bytes);
    trace('S', 0, (uint32_t)lba, 0);
    if (!d.data_delivered)
        trace('s', 0,
              (uint32_t)d.xa_file << 24 | (uint32_t)d.xa_channel << 16 | (uint32_t)d.xa_submode << 8 | d.xa_coding, 0);
    return d.data_delivered != 0;
}

int32_t sub_clamped(int32_t v, uint32_t cycles) {
    // Computed in 64 bits because a large cycle count would overflow int; the result is held at
    // INT_MIN.
    const int64_t r = (int64_t)v - (int64_t)cycles;
    return r < INT_MIN ? INT_MIN : (int32_t)r;
}

}  // namespace

// Each 128-byte group holds 16 parameter bytes, then 28 rows of 4 bytes. Stereo takes the left
// sample from the low nibble and the right from the high one: 18 x 4 x 28 = 2,016 frames. Mono
// plays the two nibbles as successive units, giving 18 x 8 x 28 = 4,032.
int xa_decode_sector(const uint8_t* raw, uint8_t coding, int32_t hist_l[2], int32_t hist_r[2], int16_t* out) {
    const uint8_t* audio = raw + 24;
    int n = 0;
    if (coding & 1) {
        for (int g = 0; g < 18; g++) {
            const uint8_t* grp = audio + g * 128;
            for (int b = 0; b < 4; b++) {
                const uint8_t pl = grp[4 + 2 * b], pr = grp[5 + 2 * b];
                for (int i = 0; i < 28; i++) {
                    const uint8_t byte = grp[16 + 4 * i + b];
                    out[2 * n] = (int16_t)decode_nibble(byte & 0x0F, pl, hist_l);
                    out[2 * n + 1] = (int16_t)decode_nibble(byte >> 4, pr, hist_r);
                    n++;
                }
            }
        }
        return n;
    }
    for (int g = 0; g < 18; g++) {
        const uint8_t* grp = audio + g * 128;
        for (int j = 0; j < 4; j++) {
            // The whole low-nibble unit is decoded before the high one, since all mono units share
            // one history and must run in playing order.
            for (int half = 0; half < 2; half++) {
                const uint8_t param = grp[4 + 2 * j + half];
                for (int k = 0; k < 28; k++) {
                    const uint8_t byte = grp[16 + j + 4 * k];
                    const int16_t v = (int16_t)decode_nibble(half ? byte >> 4 : byte & 0x0F, param, hist_l);
                    out[2 * n] = out[2 * n + 1] = v;
                    n++;
                }
            }
        }
    }
    // Mono uses only the left history; copying it keeps both channels' state equal.
    hist_r[0] = hist_l[0];
    hist_r[1] = hist_l[1];
    return n;
}

// Makes one output frame per pass and takes in an input frame whenever phase passes 7. Step 6 thus
// yields 7 outputs for 6 inputs, and step 3 yields 7 for 3. Phase and history carry over, so
// sectors join without a seam.
int xa_resample_44100(const int16_t* in, int frames, int step, CdXaResampler& r, int16_t* out) {
    int consumed = 0, produced = 0;
    while (consumed < frames && produced < kXaOutMax) {
        // pos is the oldest of 32 stored samples, so starting 7 later covers exactly the newest
        // 25.
        const int base = ((r.pos + 7) & 31);
        for (int c = 0; c < 2; c++) {
            const int16_t* h = r.history[c] + base;
            const int16_t* k = kImpulse[r.phase];
            int32_t sum = 0;
            for (int t = 0; t < 25; t++) sum += (int32_t)h[t] * k[t];
            out[2 * produced + c] = clamp16(sum >> 15);
        }
        produced++;
        r.phase = (uint8_t)(r.phase + step);
        if (r.phase >= 7) {
            for (int c = 0; c < 2; c++) {
                // Both copies must be written together, or a window running past entry 31 would
                // read stale samples.
                r.history[c][r.pos] = in[2 * consumed + c];
                r.history[c][r.pos + 32] = in[2 * consumed + c];
            }
            r.pos = (uint8_t)((r.pos + 1) & 31);
            r.phase = (uint8_t)(r.phase - 7);
            consumed++;
        }
    }
    return produced;
}

void apply_decode_volume(int16_t* frames, int count) {
    const uint8_t(&v)[2][2] = cd_decode_vol;
    // Full volume is 128, so this is the straight left-to-left, right-to-right setting, and the
    // samples can stay as they are.
    if (v[0][0] == 128 && v[0][1] == 0 && v[1][0] == 0 && v[1][1] == 128) return;
    for (int i = 0; i < count; i++) {
        const int32_t l = frames[2 * i], r = frames[2 * i + 1];
        // The first index is the source channel, the second the output. A volume of 64 halves: (64
        // x 1,000) >> 7 = 500. Two channels mixed at high volume can pass 16 bits, hence the
        // clamp.
        frames[2 * i] = clamp16(((v[0][0] * l) >> 7) + ((v[1][0] * r) >> 7));
        frames[2 * i + 1] = clamp16(((v[0][1] * l) >> 7) + ((v[1][1] * r) >> 7));
    }
}

void xa_reset_decode(bool empty_spu_ring) {
    std::memset(xa_hist_l, 0, sizeof xa_hist_l);
    std::memset(xa_hist_r, 0, sizeof xa_hist_r);
    xa_resampler = CdXaResampler{};
    xa_stream_file = xa_stream_channel = xa_stream_coding = 0xFF;
    xa_stream_active = 0;
    if (empty_spu_ring) spu_cd_audio_reset();
}

// Returns reading, CD-DA, the ring and the XA decoder to idle, and empties the SPU's CD input. The
// running counters such as ring_dropped and int1_lost keep their values.
void reset_sector_state() {
    for (CdSectorBuf& b : ring) {
        b.size = b.pos = 0;
        std::memset(b.data, 0, sizeof b.data);
    }
    ring_write = ring_read = 0;
    std::memset(last_sector_buffer, 0, sizeof last_sector_buffer);
    last_sector_lba = -1;
    last_sector_size = 0;
    last_sector_frame = 0;
    last_sector_mode = last_sector_have_raw = last_sector_raw_mode = 0;
    last_sector_xa_file = last_sector_xa_channel = last_sector_xa_submode = last_sector_xa_coding = 0;
    reading = 0;
    read_min = read_sec = read_sect = 0;
    read_cmd = 0;
    read_delay = 0;
    timing_next_due = 0;
    pending_dataready = pending_dataready_stat = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    timing_pending_seq = timing_irq_seq = kNoSeq;
    cdda_playing = cdda_track = 0;
    cdda_lba = 0;
    cdda_delay = cdda_data_end_pending = 0;
    cdda_sectors_played = 0;
    xa_data_end_pending = 0;
    xa_reset_decode(true);
}

bool exposed_has_unread() {
    const CdSectorBuf& b = ring[ring_read & 7];
    return b.size > 0 && b.pos >= 0 && b.pos < b.size;
}

void note_starvation() {
    // A drained slot counts as starved only if a newer one has been written. With both indexes
    // equal, the reader is merely waiting for the disc.
    if (ring_read != ring_write) ring_starved++;
}

// Returns one byte and moves on. Once the slot is drained it returns 0 and leaves pos at size; it
// does not step to the next slot, since only sector delivery moves ring_read.
uint32_t data_port_read() {
    if (!(request_reg & 0x80)) return 0;
    CdSectorBuf& b = ring[ring_read & 7];
    if (exposed_has_unread()) return b.data[b.pos++];
    note_starvation();
    return 0;
}

bool read_continues_current_stream() {
    if (!reading) return false;
    // Compares absolute frames: 00:02:16 is 2 x 75 + 16 = 166, which matches setloc_lba 16 plus
    // 150. Without a waiting Setloc the stream simply continues.
    return !setloc_pending || read_min * 4500 + read_sec * 75 + read_sect == setloc_lba + 150;
}

// Restarts reading from a clean slate, even if a stream was already running. The ring, the
// held-back interrupt and its release time are all dropped, so nothing from the old position can
// reach the game after the new read begins.
void start_read_stream(uint8_t cmd) {
    stop_cdda_playback();
    for (CdSectorBuf& b : ring) b.size = b.pos = 0;
    // Closes the data port and DMA until the game asks for data again.
    request_reg &= 0x7F;
    ring_read = ring_write = 0;
    pending_dataready = 0;
    pending_present_due = 0;
    timing_pending_seq = kNoSeq;
    if (mode_reg & 0x40) xa_reset_decode(true);
    // A Setloc not yet consumed moves the head to its target; without one
    // the read resumes where the drive stands (after a Pause: the sector
    // after the last one read), as the console's drive does.
    if (setloc_pending) {
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
    }
    setloc_pending = 0;
    read_cmd = cmd;
    const int delay = initial_read_delay_cycles();
    read_delay = delay;
    probe_read_start_count++;
    probe_read_start_cycles += (uint64_t)delay;
    timing_stream_starts++;
    reading = 1;
    // The reading bit of the status byte, which later responses report.
    stat_reg |= 0x20;
    timing_next_due = now() + (uint64_t)delay;
    core_diag_event_record_aux(9, 18, (uint32_t)delay);
    cd_bisect_read_start(delay);
}

void release_held_back() {
    if (!pending_present_due || now() < pending_present_due) return;
    // Cleared even when nothing is sent below. If another interrupt is outstanding,
    // pending_dataready stays set and goes out only after a new release time is set.
    pending_present_due = 0;
    if (!pending_dataready || irq_flag != 0) return;
    pending_dataready = 0;
    response_clear();
    // Sends the status saved when the sector arrived, not the current one.
    response_push(pending_dataready_stat);
    // Exposes the interrupt's own sector before the interrupt is raised, so the handler reads the
    // right data.
    ring_read = pending_dataready_slot & 7;
    timing_irq_seq = timing_pending_seq;
    timing_pending_seq = kNoSeq;
    set_irq(1);
    dataready_fires++;
    present_cdrom_irq();
}

void read_stream_step(uint32_t cycles) {
    if (!reading) return;
    // While this wait applies the cycles are not counted, so the drive's clock stands still for a
    // slow reader.
    if (consumer_wait(cycles)) return;
    read_delay = sub_clamped(read_delay, cycles);
    if (read_delay > 0) return;
    cd_timing_begin_sector(read_position_lba());
    const uint64_t seq = cd_timing_current_seq();
    // Taken before the fetch, together with had_unread, because read_sector_at changes the ring
    // and can stop the stream.
    const bool dma = dma_cdrom_transfer_active() != 0;
    const bool had_unread = exposed_has_unread();
    const int m = read_min, s = read_sec, f = read_sect;
    // Moved before the fetch so that a stream stopped inside read_sector_at already stands at the
    // following sector.
    advance_read_position();
    const bool delivered = read_sector_at(m, s, f);
    if (delivered) cd_timing_flag(seq, CD_TIMING_DATA);
    if (irq_flag != 0) {
        if (delivered) {
            // The newest sector is exposed at once, even though its interrupt has to wait.
            ring_read = ring_write;
            // A running DMA simply carries on into the new sector, so no interrupt is queued for
            // it.
            if (dma) {
                cd_timing_flag(seq, CD_TIMING_DMA_REFILL);
            } else {
                if (pending_dataready) {
                    int1_lost++;
                    trace('P', 0, (uint32_t)last_sector_lba, 0);
                    if (timing_pending_seq != kNoSeq) cd_timing_flag(timing_pending_seq, CD_TIMING_LOST);
                }
                pending_dataready = 1;
                pending_dataready_stat = stat_reg;
                pending_dataready_slot = ring_write;
                int1_pended++;
                cd_timing_flag(seq, CD_TIMING_PENDED);
                timing_pending_seq = seq;
            }
        }
    } else {
        if (had_unread) trace('O', 0, (uint32_t)ring[ring_read & 7].pos, 0);
        // The end interrupt takes the place of data-ready for this sector, and ring_read is left
        // where it was. An end found while an interrupt is outstanding keeps its flag for
        // deliver_data_ends.
        if (xa_data_end_pending) {
            xa_data_end_pending = 0;
            response_clear();
            response_push(stat_reg);
            cd_timing_flag(seq, CD_TIMING_DATA);
            cd_timing_irq_armed(seq);
            set_irq(4);
            present_cdrom_irq();
        } else if (delivered) {
            response_clear();
            response_push(stat_reg);
            // Must precede set_irq(1), so that the interrupt announces the slot now exposed.
            ring_read = ring_write;
            timing_irq_seq = seq;
            set_irq(1);
            dataready_fires++;
            present_cdrom_irq();
        }
    }
    // read_sector_at may have ended the stream; in that case no further sector is timed.
    if (reading) {
        const int p = sector_delay_cycles();
        // Carries the overshoot to keep the average rate: 100 cycles late at double speed gives
        // 225,792 - 100 = 225,692. If more than a whole period was missed, the next line starts a
        // fresh one instead of catching up.
        read_delay = (int)std::min<int64_t>((int64_t)read_delay + p, INT_MAX);
        if (read_delay <= 0) read_delay = p;
        accel_block_accum = 0;
        timing_next_due = now() + (uint64_t)read_delay;
    }
}

void cdda_start(int track, uint32_t lba) {
    cdda_playing = 1;
    cdda_track = track;
    cdda_lba = lba;
    // The first sector sounds one full sector time after the start.
    cdda_delay = kCddaSector;
    set_read_position_lba((int)std::min<uint32_t>(lba, 0x7FFFFFFF));
}

void cdda_step(uint32_t cycles) {
    if (!cdda_playing) return;
    cdda_delay = sub_clamped(cdda_delay, cycles);
    if (cdda_delay > 0) return;
    // Catches up after a long step, but by 16 sectors at most, to bound the work of one call.
    for (int k = 0; k < 16 && cdda_playing && cdda_delay <= 0; k++) {
        if (!iso_read_raw_sector(iso_handle, cdda_lba, s_raw, (int)sizeof s_raw)) std::memset(s_raw, 0, sizeof s_raw);
        int peak = 0;
        for (int i = 0; i < 588 * 2; i++) {
            const int16_t v = (int16_t)(s_raw[2 * i] | (s_raw[2 * i + 1] << 8));
            s_cdda[i] = v;
            // The magnitude of -32,768 would not fit the 15-bit peak, so it is held at 32,767. The
            // peak is taken before mute and volume.
            peak = std::max(peak, std::min(std::abs((int)v), 32767));
        }
        const int64_t fabs = std::max<int64_t>((int64_t)cdda_lba + 150, 0);
        const int fr = (int)(fabs % 75);
        // Reports go out on frames 0, 10, ... 70 of each second, and are skipped, not queued,
        // while an interrupt is outstanding.
        if ((mode_reg & 0x04) && irq_flag == 0 && fr % 10 == 0) {
            const int64_t t = iso_track_start_lba(iso_handle, cdda_track);
            response_clear();
            response_push(stat_reg);
            response_push(bin_to_bcd(cdda_track));
            // Index 1 from the track's start onwards, 0 in the pregap before it.
            response_push((int64_t)cdda_lba >= t ? 1 : 0);
            // Odd tens report time within the track, marked by 0x80 in the seconds; even tens
            // report disc time. In the pregap the distance to the track start is positive and
            // counts down.
            if ((fr / 10) & 1) {
                const int64_t dd = std::llabs((int64_t)cdda_lba - t);
                response_push(bin_to_bcd((int)(dd / 4500)));
                response_push((uint8_t)(bin_to_bcd((int)((dd % 4500) / 75)) | 0x80));
                response_push(bin_to_bcd((int)(dd % 75)));
            } else {
                response_push(bin_to_bcd((int)(fabs / 4500)));
                response_push(bin_to_bcd((int)((fabs % 4500) / 75)));
                // The frame is a multiple of ten here, so its BCD form is just the tens digit: 20
                // gives 0x20.
                response_push((uint8_t)((fr / 10) << 4));
            }
            response_push((uint8_t)(peak & 0xFF));
            response_push((uint8_t)(peak >> 8));
            set_irq(1);
            present_cdrom_irq();
        }
        // Muted playback still sends silent frames, so the SPU's input keeps its pace and the
        // position moves on.
        if (cd_muted) std::memset(s_cdda, 0, sizeof s_cdda);
        apply_decode_volume(s_cdda, 588);
        spu_cd_audio_push(s_cdda, 588);
        cdda_sectors_played++;
        trace('a', 0, cdda_lba, (uint8_t)cdda_track);
        cdda_delay += kCddaSector;
        cdda_lba++;
        set_read_position_lba((int)std::min<uint32_t>(cdda_lba, 0x7FFFFFFF));
        const int tracks = iso_track_count(iso_handle);
        // A track ends where the next one's pregap begins, the last track at the end of the disc.
        // An end of 0 counts as reached.
        const uint32_t e = (cdda_track > 0 && cdda_track < tracks) ? iso_track_pregap_lba(iso_handle, cdda_track + 1)
                                                                   : iso_sector_count(iso_handle);
        if (e != 0 && cdda_lba < e) continue;
        // Without the stop bit (0x02), playback runs on into a following audio track; a data track
        // or the end of the disc stops it and queues the end interrupt.
        if (!(mode_reg & 0x02) && cdda_track < tracks && iso_track_is_audio(iso_handle, cdda_track + 1)) {
            cdda_track++;
            continue;
        }
        stop_cdda_playback();
        cdda_data_end_pending = 1;
    }
    // Still behind after 16 sectors: the backlog is dropped and timing starts afresh.
    if (cdda_playing && cdda_delay <= 0) cdda_delay = kCddaSector;
}

// A pending data end (INT4 with the status byte) goes out once no other
// interrupt waits; the CD-DA track's before an XA stream's.
void deliver_data_ends() {
    // This local name hides the controller's pending command. The interrupt flag is tested anew
    // for each entry, so the second end waits if the first has just raised an interrupt.
    for (int* pending : {&cdda_data_end_pending, &xa_data_end_pending}) {
        if (!*pending || irq_flag != 0) continue;
        *pending = 0;
        response_clear();
        response_push(stat_reg);
        set_irq(4);
        present_cdrom_irq();
    }
}

}  // namespace cdr

using namespace cdr;

// Ready only when a whole 4-byte word is left in the exposed slot. Starvation is noted only when
// nothing at all is left, not for a short tail.
extern "C" int cdrom_dma_ready(void) {
    const CdSectorBuf& b = ring[ring_read & 7];
    if (!(request_reg & 0x80)) return 0;
    if (b.pos >= 0 && b.pos < b.size && b.pos + 4 <= b.size) return 1;
    if (!exposed_has_unread()) note_starvation();
    return 0;
}

// Takes the next four bytes, lowest first, from the position the data port also uses. If a whole
// word isn't available it returns 0 and leaves the position alone.
extern "C" uint32_t cdrom_dma_read(void) {
    CdSectorBuf& b = ring[ring_read & 7];
    if (!(request_reg & 0x80) || b.pos < 0 || b.pos >= b.size || b.pos + 4 > b.size) return 0;
    const uint8_t* p = b.data + b.pos;
    const uint32_t w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    b.pos += 4;
    if (dma_trace_on()) trace('D', 0, w, 4);
    return w;
}

// Words in the full exposed sector, not those still unread. An empty slot falls back on the mode's
// size: 2,340 bytes give 585 words, 2,048 give 512.
extern "C" uint32_t cdrom_dma_sector_word_count(void) {
    const CdSectorBuf& b = ring[ring_read & 7];
    const int size = b.size > 0 ? b.size : ((mode_reg & 0x20) ? 2340 : 2048);
    return (uint32_t)(size + 3) / 4;
}
