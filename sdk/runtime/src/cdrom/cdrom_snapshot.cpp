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

// The body's fields that are not the controller's own: the pending
// interrupt's and command's cycles still to run, and the sector slot the
// guest reads (the body holds one slot of the ring).
struct Derived {
    int32_t present_rem;
    uint8_t slot_data[kSectorBufBytes];
    int32_t slot_pos, slot_unread, slot_size;
    int32_t pend_rem;
};

// The payload's fields in order.
template <class IO>
void visit(IO& io, State& s, Derived& d) {
    io.u8(s.index_reg);
    io.u8(s.stat_reg);
    io.u8(s.request_reg);
    io.u8(s.irq_enable);
    io.u8(s.irq_flag);
    io.i32(s.intc_request_latched);
    io.u32(s.irq_generation);
    io.u32(s.intc_latched_generation);
    io.i32(d.present_rem);
    io.raw(s.param_fifo, 16);
    io.i32(s.param_count);
    io.raw(s.response_fifo, 16);
    io.i32(s.response_read);
    io.i32(s.response_count);
    io.raw(d.slot_data, kSectorBufBytes);
    io.i32(d.slot_pos);
    io.i32(d.slot_unread);
    io.i32(d.slot_size);
    io.raw(s.last_sector_buffer, kSectorBufBytes);
    io.i32(s.last_sector_lba);
    io.i32(s.last_sector_size);
    io.skip(12);
    io.skip(4);
    io.u32(s.last_sector_frame);
    io.u8(s.last_sector_mode);
    io.u8(s.last_sector_have_raw);
    io.u8(s.last_sector_raw_mode);
    io.u8(s.last_sector_xa_file);
    io.u8(s.last_sector_xa_channel);
    io.u8(s.last_sector_xa_submode);
    io.u8(s.last_sector_xa_coding);
    io.u8(s.seek_min);
    io.u8(s.seek_sec);
    io.u8(s.seek_sect);
    io.i32(s.setloc_lba);
    io.i32(s.setloc_seek_far);
    io.i32(s.reading);
    io.i32(s.read_min);
    io.i32(s.read_sec);
    io.i32(s.read_sect);
    io.u8(s.mode_reg);
    io.u8(s.read_cmd);
    io.i32(s.read_delay);
    io.u8(s.filter_file);
    io.u8(s.filter_channel);
    io.u8(s.cd_muted);
    io.i32(s.cdda_playing);
    io.i32(s.cdda_track);
    io.u32(s.cdda_lba);
    io.i32(s.cdda_delay);
    io.i32(s.cdda_data_end_pending);
    io.i32(s.xa_data_end_pending);
    io.u64(s.cdda_sectors_played);
    io.i32(s.xa_hist_l[0]);
    io.i32(s.xa_hist_l[1]);
    io.i32(s.xa_hist_r[0]);
    io.i32(s.xa_hist_r[1]);
    io.u8(s.xa_stream_file);
    io.u8(s.xa_stream_channel);
    io.u8(s.xa_stream_coding);
    io.i32(s.xa_stream_active);
    io.i32(s.g_disc_speed_divisor);
    io.i32(s.g_game_divisor);
    io.i32(s.g_instant_max_per_frame);
    io.u8(s.pending.cmd);
    io.i32(s.pending.pending);
    io.i32(d.pend_rem);
    io.i32(s.pending.phase);
    io.u8(s.queued.cmd);
    io.raw(s.queued.params, 16);
    io.i32(s.queued.param_count);
    io.i32(s.queued.pending);
    io.u8(s.pending_dataready);
    io.u8(s.pending_dataready_stat);
}

// Kept between calls: the body is about 5 KB.
State s_next;
Derived s_derived;

void derive(Derived& d) {
    const CdSectorBuf& b = ring[ring_read & 7];
    d = Derived{};
    d.present_rem = rem_of(irq_present_due);
    std::memcpy(d.slot_data, b.data, kSectorBufBytes);
    d.slot_pos = b.pos;
    d.slot_unread = exposed_has_unread() ? 1 : 0;
    d.slot_size = b.size;
    d.pend_rem = pending.pending ? rem_of(pending.due_cyc) : 0;
}

bool in(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

// Values the controller itself never produces: they index its FIFOs and
// buffers, divide, or would overflow its position arithmetic.
bool plausible(const State& s, const Derived& d) {
    const int64_t kLba = 0x1000000;
    return s.index_reg <= 3 && in(s.param_count, 0, 16) && in(s.response_read, 0, 16) &&
           in(s.response_count, 0, 16) && in(s.queued.param_count, 0, 16) && d.slot_pos >= 0 &&
           in(s.last_sector_size, 0, kSectorBufBytes) && in(s.g_instant_max_per_frame, 1, 4096) &&
           in(s.cdda_track, 0, 99) && in(s.read_min, 0, 0xFFFF) && in(s.read_sec, 0, 0xFFFF) &&
           in(s.read_sect, 0, 0xFFFF) && in(s.setloc_lba, -kLba, kLba) && in(s.last_sector_lba, -kLba, kLba) &&
           in(s.xa_hist_l[0], -32768, 32767) && in(s.xa_hist_l[1], -32768, 32767) &&
           in(s.xa_hist_r[0], -32768, 32767) && in(s.xa_hist_r[1], -32768, 32767);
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

void apply(const State& next, const Derived& d) {
    g_state = next;
    for (CdSectorBuf& b : ring) {
        b.size = b.pos = 0;
        std::memset(b.data, 0, sizeof b.data);
    }
    std::memcpy(ring[0].data, d.slot_data, kSectorBufBytes);
    ring[0].size = d.slot_size > kSectorBufBytes || d.slot_size < 0 ? 0 : d.slot_size;
    ring[0].pos = d.slot_pos > ring[0].size ? 0 : d.slot_pos;
    ring_read = ring_write = 0;
    pending_dataready_slot = 0;
    pending_present_due = 0;
    timing_pending_seq = timing_irq_seq = kNoSeq;
    // Not in the body: a stopped drive whose Setloc target is not where it
    // stands still has that Setloc to consume, so the next read goes there
    // (a read resumed after a Pause then starts at the target, as it did
    // before the save).
    setloc_pending =
        (!next.reading && !next.cdda_playing && next.setloc_lba >= 0 && read_position_lba() != next.setloc_lba) ? 1 : 0;
    xa_resampler = CdXaResampler{};
    irq_present_due = d.present_rem > 0 ? now() + (uint64_t)d.present_rem : 0;
    pending.due_cyc = pending.pending ? now() + (uint64_t)std::max(d.pend_rem, 0) : 0;
    resync_lid_and_due(true);
}

}  // namespace
}  // namespace cdr

using namespace cdr;

extern "C" uint32_t cdrom_snapshot_bytes(void) {
    brevian::SnapshotWriter w(nullptr, 0);
    derive(s_derived);
    visit(w, g_state, s_derived);
    return (uint32_t)w.written();
}

extern "C" void cdrom_snapshot_write(uint8_t* p) {
    const uint32_t n = cdrom_snapshot_bytes();
    if (!p) return;
    brevian::SnapshotWriter w(p, n);
    visit(w, g_state, s_derived);
}

extern "C" int cdrom_snapshot_read(const uint8_t* p, uint32_t len) {
    if (!p || len != cdrom_snapshot_bytes()) return 0;
    // Into a record of its own: the controller changes only when the whole
    // body is sound.
    s_next = g_state;
    brevian::SnapshotReader r(p, len);
    visit(r, s_next, s_derived);
    if (!r.ok || !plausible(s_next, s_derived)) return 0;
    apply(s_next, s_derived);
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
