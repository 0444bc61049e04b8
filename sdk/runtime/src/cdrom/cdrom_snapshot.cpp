// The CD-ROM controller's payload of the machine snapshot: 4,935 bytes,
// little-endian, no version field (the exact length is the check). A
// restore reads every field into a scratch record and checks it before
// anything of the controller changes.
#include <algorithm>
#include <cstring>

#include "cdrom_internal.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/core/snapshot_visit.h"
#include "brevian/cdrom/cdrom.h"

namespace cdr {
namespace {

struct Snap {
    uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag;
    int32_t intc_latched;
    uint32_t generation, latched_generation;
    int32_t present_rem;
    uint8_t param_fifo[16];
    int32_t param_count;
    uint8_t response_fifo[16];
    int32_t response_read, response_count;
    uint8_t slot_data[kSectorBufBytes];
    int32_t slot_pos, slot_unread, slot_size;
    uint8_t last_buffer[kSectorBufBytes];
    int32_t last_lba, last_size;
    uint32_t last_frame;
    uint8_t last_mode, last_have_raw, last_raw_mode, last_file, last_channel, last_submode, last_coding;
    uint8_t seek_min, seek_sec, seek_sect;
    int32_t setloc_lba, setloc_far;
    int32_t reading, read_min, read_sec, read_sect;
    uint8_t mode, read_cmd;
    int32_t read_delay;
    uint8_t filter_file, filter_channel, muted;
    int32_t cdda_playing, cdda_track;
    uint32_t cdda_lba;
    int32_t cdda_delay, cdda_end, xa_end;
    uint64_t cdda_played;
    int32_t hist_l[2], hist_r[2];
    uint8_t xa_file, xa_channel, xa_coding;
    int32_t xa_active;
    int32_t divisor, game_divisor, instant_rate;
    uint8_t pend_cmd;
    int32_t pend_armed, pend_rem, pend_phase;
    uint8_t q_cmd;
    uint8_t q_params[16];
    int32_t q_count, q_pending;
    uint8_t dataready, dataready_stat;
};

// The payload's fields in order.
template <class IO>
void visit(IO& io, Snap& s) {
    io.u8(s.index_reg);
    io.u8(s.stat_reg);
    io.u8(s.request_reg);
    io.u8(s.irq_enable);
    io.u8(s.irq_flag);
    io.i32(s.intc_latched);
    io.u32(s.generation);
    io.u32(s.latched_generation);
    io.i32(s.present_rem);
    io.raw(s.param_fifo, 16);
    io.i32(s.param_count);
    io.raw(s.response_fifo, 16);
    io.i32(s.response_read);
    io.i32(s.response_count);
    io.raw(s.slot_data, kSectorBufBytes);
    io.i32(s.slot_pos);
    io.i32(s.slot_unread);
    io.i32(s.slot_size);
    io.raw(s.last_buffer, kSectorBufBytes);
    io.i32(s.last_lba);
    io.i32(s.last_size);
    io.skip(12);
    io.skip(4);
    io.u32(s.last_frame);
    io.u8(s.last_mode);
    io.u8(s.last_have_raw);
    io.u8(s.last_raw_mode);
    io.u8(s.last_file);
    io.u8(s.last_channel);
    io.u8(s.last_submode);
    io.u8(s.last_coding);
    io.u8(s.seek_min);
    io.u8(s.seek_sec);
    io.u8(s.seek_sect);
    io.i32(s.setloc_lba);
    io.i32(s.setloc_far);
    io.i32(s.reading);
    io.i32(s.read_min);
    io.i32(s.read_sec);
    io.i32(s.read_sect);
    io.u8(s.mode);
    io.u8(s.read_cmd);
    io.i32(s.read_delay);
    io.u8(s.filter_file);
    io.u8(s.filter_channel);
    io.u8(s.muted);
    io.i32(s.cdda_playing);
    io.i32(s.cdda_track);
    io.u32(s.cdda_lba);
    io.i32(s.cdda_delay);
    io.i32(s.cdda_end);
    io.i32(s.xa_end);
    io.u64(s.cdda_played);
    io.i32(s.hist_l[0]);
    io.i32(s.hist_l[1]);
    io.i32(s.hist_r[0]);
    io.i32(s.hist_r[1]);
    io.u8(s.xa_file);
    io.u8(s.xa_channel);
    io.u8(s.xa_coding);
    io.i32(s.xa_active);
    io.i32(s.divisor);
    io.i32(s.game_divisor);
    io.i32(s.instant_rate);
    io.u8(s.pend_cmd);
    io.i32(s.pend_armed);
    io.i32(s.pend_rem);
    io.i32(s.pend_phase);
    io.u8(s.q_cmd);
    io.raw(s.q_params, 16);
    io.i32(s.q_count);
    io.i32(s.q_pending);
    io.u8(s.dataready);
    io.u8(s.dataready_stat);
}

Snap s_scratch;

void capture(Snap& s) {
    const CdSectorBuf& b = ring[ring_read & 7];
    s = Snap{};
    s.index_reg = index_reg;
    s.stat_reg = stat_reg;
    s.request_reg = request_reg;
    s.irq_enable = irq_enable;
    s.irq_flag = irq_flag;
    s.intc_latched = intc_request_latched;
    s.generation = irq_generation;
    s.latched_generation = intc_latched_generation;
    s.present_rem = rem_of(irq_present_due);
    std::memcpy(s.param_fifo, param_fifo, 16);
    s.param_count = param_count;
    std::memcpy(s.response_fifo, response_fifo, 16);
    s.response_read = response_read;
    s.response_count = response_count;
    std::memcpy(s.slot_data, b.data, kSectorBufBytes);
    s.slot_pos = b.pos;
    s.slot_unread = exposed_has_unread() ? 1 : 0;
    s.slot_size = b.size;
    std::memcpy(s.last_buffer, last_sector_buffer, kSectorBufBytes);
    s.last_lba = last_sector_lba;
    s.last_size = last_sector_size;
    s.last_frame = last_sector_frame;
    s.last_mode = last_sector_mode;
    s.last_have_raw = last_sector_have_raw;
    s.last_raw_mode = last_sector_raw_mode;
    s.last_file = last_sector_xa_file;
    s.last_channel = last_sector_xa_channel;
    s.last_submode = last_sector_xa_submode;
    s.last_coding = last_sector_xa_coding;
    s.seek_min = seek_min;
    s.seek_sec = seek_sec;
    s.seek_sect = seek_sect;
    s.setloc_lba = setloc_lba;
    s.setloc_far = setloc_seek_far;
    s.reading = reading;
    s.read_min = read_min;
    s.read_sec = read_sec;
    s.read_sect = read_sect;
    s.mode = mode_reg;
    s.read_cmd = read_cmd;
    s.read_delay = read_delay;
    s.filter_file = filter_file;
    s.filter_channel = filter_channel;
    s.muted = cd_muted;
    s.cdda_playing = cdda_playing;
    s.cdda_track = cdda_track;
    s.cdda_lba = cdda_lba;
    s.cdda_delay = cdda_delay;
    s.cdda_end = cdda_data_end_pending;
    s.xa_end = xa_data_end_pending;
    s.cdda_played = cdda_sectors_played;
    s.hist_l[0] = xa_hist_l[0];
    s.hist_l[1] = xa_hist_l[1];
    s.hist_r[0] = xa_hist_r[0];
    s.hist_r[1] = xa_hist_r[1];
    s.xa_file = xa_stream_file;
    s.xa_channel = xa_stream_channel;
    s.xa_coding = xa_stream_coding;
    s.xa_active = xa_stream_active;
    s.divisor = g_disc_speed_divisor;
    s.game_divisor = g_game_divisor;
    s.instant_rate = g_instant_max_per_frame;
    s.pend_cmd = pending.cmd;
    s.pend_armed = pending.pending;
    s.pend_rem = pending.pending ? rem_of(pending.due_cyc) : 0;
    s.pend_phase = pending.phase;
    s.q_cmd = queued.cmd;
    std::memcpy(s.q_params, queued.params, 16);
    s.q_count = queued.param_count;
    s.q_pending = queued.pending;
    s.dataready = pending_dataready;
    s.dataready_stat = pending_dataready_stat;
}

bool in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Values the controller itself never produces: they index its FIFOs and
// buffers, divide, or would overflow its position arithmetic.
bool plausible(const Snap& s) {
    const int64_t kLba = 0x1000000;
    return s.index_reg <= 3 && in(s.param_count, 0, 16) && in(s.response_read, 0, 16) &&
           in(s.response_count, 0, 16) && in(s.q_count, 0, 16) && s.slot_pos >= 0 &&
           in(s.last_size, 0, kSectorBufBytes) && in(s.instant_rate, 1, 4096) && in(s.cdda_track, 0, 99) &&
           in(s.read_min, 0, 0xFFFF) && in(s.read_sec, 0, 0xFFFF) && in(s.read_sect, 0, 0xFFFF) &&
           in(s.setloc_lba, -kLba, kLba) && in(s.last_lba, -kLba, kLba) && in(s.hist_l[0], -32768, 32767) &&
           in(s.hist_l[1], -32768, 32767) && in(s.hist_r[0], -32768, 32767) && in(s.hist_r[1], -32768, 32767);
}

void resync_lid_and_due(bool may_open) {
    if (reading && read_delay > 0)
        timing_next_due = now() + (uint64_t)read_delay;
    else if (!reading)
        timing_next_due = 0;
    lid = CdromLidState{};
    lid_irq_pending = 0;
    if (!iso_handle) return;
    if (may_open && (stat_reg & 0x11) == 0x11)
        lid_open_for(kLidOpenCycles, false);
    else if (stat_reg & 0x10)
        lid.shell_open_latched = 1;
}

void apply(const Snap& s) {
    index_reg = s.index_reg;
    stat_reg = s.stat_reg;
    request_reg = s.request_reg;
    irq_enable = s.irq_enable;
    irq_flag = s.irq_flag;
    intc_request_latched = s.intc_latched;
    irq_generation = s.generation;
    intc_latched_generation = s.latched_generation;
    std::memcpy(param_fifo, s.param_fifo, 16);
    param_count = s.param_count;
    std::memcpy(response_fifo, s.response_fifo, 16);
    response_read = s.response_read;
    response_count = s.response_count;
    for (CdSectorBuf& b : ring) {
        b.size = b.pos = 0;
        std::memset(b.data, 0, sizeof b.data);
    }
    std::memcpy(ring[0].data, s.slot_data, kSectorBufBytes);
    ring[0].size = s.slot_size > kSectorBufBytes || s.slot_size < 0 ? 0 : s.slot_size;
    ring[0].pos = s.slot_pos > ring[0].size ? 0 : s.slot_pos;
    ring_read = ring_write = 0;
    std::memcpy(last_sector_buffer, s.last_buffer, kSectorBufBytes);
    last_sector_lba = s.last_lba;
    last_sector_size = s.last_size;
    last_sector_frame = s.last_frame;
    last_sector_mode = s.last_mode;
    last_sector_have_raw = s.last_have_raw;
    last_sector_raw_mode = s.last_raw_mode;
    last_sector_xa_file = s.last_file;
    last_sector_xa_channel = s.last_channel;
    last_sector_xa_submode = s.last_submode;
    last_sector_xa_coding = s.last_coding;
    seek_min = s.seek_min;
    seek_sec = s.seek_sec;
    seek_sect = s.seek_sect;
    setloc_lba = s.setloc_lba;
    setloc_seek_far = s.setloc_far;
    reading = s.reading;
    read_min = s.read_min;
    read_sec = s.read_sec;
    read_sect = s.read_sect;
    mode_reg = s.mode;
    read_cmd = s.read_cmd;
    read_delay = s.read_delay;
    filter_file = s.filter_file;
    filter_channel = s.filter_channel;
    cd_muted = s.muted;
    cdda_playing = s.cdda_playing;
    cdda_track = s.cdda_track;
    cdda_lba = s.cdda_lba;
    cdda_delay = s.cdda_delay;
    cdda_data_end_pending = s.cdda_end;
    xa_data_end_pending = s.xa_end;
    cdda_sectors_played = s.cdda_played;
    xa_hist_l[0] = s.hist_l[0];
    xa_hist_l[1] = s.hist_l[1];
    xa_hist_r[0] = s.hist_r[0];
    xa_hist_r[1] = s.hist_r[1];
    xa_stream_file = s.xa_file;
    xa_stream_channel = s.xa_channel;
    xa_stream_coding = s.xa_coding;
    xa_stream_active = s.xa_active;
    g_disc_speed_divisor = s.divisor;
    g_game_divisor = s.game_divisor;
    g_instant_max_per_frame = s.instant_rate;
    pending.cmd = s.pend_cmd;
    pending.pending = s.pend_armed;
    pending.phase = s.pend_phase;
    queued.cmd = s.q_cmd;
    std::memcpy(queued.params, s.q_params, 16);
    queued.param_count = s.q_count;
    queued.pending = s.q_pending;
    pending_dataready = s.dataready;
    pending_dataready_stat = s.dataready_stat;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    timing_pending_seq = timing_irq_seq = kNoSeq;
    setloc_pending = 0;
    xa_resampler = CdXaResampler{};
    irq_present_due = s.present_rem > 0 ? now() + (uint64_t)s.present_rem : 0;
    pending.due_cyc = pending.pending ? now() + (uint64_t)std::max(s.pend_rem, 0) : 0;
    resync_lid_and_due(true);
}

}  // namespace
}  // namespace cdr

using namespace cdr;

extern "C" uint32_t cdrom_snapshot_bytes(void) {
    brevian::SnapshotWriter w(nullptr, 0);
    capture(s_scratch);
    visit(w, s_scratch);
    return (uint32_t)w.written();
}

extern "C" void cdrom_snapshot_write(uint8_t* p) {
    const uint32_t n = cdrom_snapshot_bytes();
    if (!p) return;
    brevian::SnapshotWriter w(p, n);
    visit(w, s_scratch);
}

extern "C" int cdrom_snapshot_read(const uint8_t* p, uint32_t len) {
    if (!p || len != cdrom_snapshot_bytes()) return 0;
    brevian::SnapshotReader r(p, len);
    visit(r, s_scratch);
    if (!r.ok || !plausible(s_scratch)) return 0;
    apply(s_scratch);
    return 1;
}

extern "C" void cdrom_resync_deadlines_after_restore(void) { resync_lid_and_due(false); }

extern "C" void cdrom_audio_state_write(uint8_t* p) {
    if (!p) return;
    for (const auto& side : xa_resampler.history)
        for (int16_t v : side) {
            *p++ = (uint8_t)v;
            *p++ = (uint8_t)((uint16_t)v >> 8);
        }
    *p++ = xa_resampler.pos;
    *p = xa_resampler.phase;
}

extern "C" int cdrom_audio_state_read(const uint8_t* p, uint32_t len) {
    if (!p || len != CDROM_AUDIO_STATE_BYTES) return 0;
    // Position 0..31 over the doubled history, phase 0..6 of seven.
    if (p[256] > 31 || p[257] > 6) return 0;
    for (auto& side : xa_resampler.history)
        for (int16_t& v : side) {
            v = (int16_t)(uint16_t)(p[0] | (p[1] << 8));
            p += 2;
        }
    xa_resampler.pos = p[0];
    xa_resampler.phase = p[1];
    return 1;
}
