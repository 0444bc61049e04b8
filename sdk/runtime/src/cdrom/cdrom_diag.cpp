// CD-ROM diagnostics: the register-access trace ring (always on, one record
// per access), the command and sector histories, per-sector timing records
// and their statistics, the summary record, the forced reinsert and the two
// standard-error logs.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom_internal.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"

namespace cdr {

// Cycle at which the next sector was scheduled, or 0 when there is no schedule.
uint64_t timing_next_due;
// Tie a held-back or latched sector interrupt to its timing record, so that later stages can be
// stamped on the right sector; kNoSeq means no link.
uint64_t timing_pending_seq = kNoSeq, timing_irq_seq = kNoSeq;
// Each pair holds how often a delay was started and the sum of the planned cycles.
// cdrom_timing_reset clears them; cdrom_init does not.
uint64_t probe_read_start_count, probe_read_start_cycles, probe_pause_count, probe_pause_cycles;
uint64_t probe_seek_count, probe_seek_cycles, probe_motor_count, probe_motor_cycles;
uint64_t probe_stop_count, probe_stop_cycles, timing_stream_starts;

namespace {

// Follows one sector through its stages: scheduled, placed in the buffer, INT1 latched, interrupt
// line raised. The last two stamps only mean something when the matching flag is set.
struct CdTimingRecord {
    uint64_t seq, due_cycle, buffer_cycle, irq_arm_cycle, intc_cycle;
    uint32_t frame;
    int32_t lba;
    uint8_t flags;
};

// In each of these rings record n lives at n & (size - 1), which requires a power-of-two size. The
// sequence counter is the number of records ever written, so the newest is counter - 1.
CDROMTraceEntry s_trace[CDROM_TRACE_RING];
uint64_t s_trace_seq;
CDROMCommandHistoryEntry s_cmd_hist[CDROM_HISTORY_RING];
uint64_t s_cmd_hist_seq;
CDROMSectorHistoryEntry s_sector_hist[CDROM_HISTORY_RING];
uint64_t s_sector_hist_seq;
CdTimingRecord s_timing[CDROM_TIMING_RING];
// The reset values mark where the statistics begin; the records themselves are not erased by a
// reset.
uint64_t s_timing_total, s_timing_reset_seq, s_timing_reset_cycle;
uint64_t s_timing_current = kNoSeq;

// True while record seq exists and has not been overwritten. With 1000 records written and a ring
// of 256, for example, 744 would be the oldest accepted. Comparing the stored seq also confirms
// that the slot really holds that record.
bool timing_valid(uint64_t seq) {
    return seq != kNoSeq && seq < s_timing_total && s_timing_total - seq <= CDROM_TIMING_RING &&
           s_timing[seq & (CDROM_TIMING_RING - 1)].seq == seq;
}

// Cycles until the second answer, or 0 both when none is armed and when it is already due.
int32_t pending_rem() { return pending.pending ? rem_of(pending.due_cyc) : 0; }

// Two-digit lowercase hex joined by commas, or "-" for none (at most 16).
void hex_list(char (&out)[64], const uint8_t* p, int n) {
    if (n <= 0 || !p) {
        std::snprintf(out, sizeof out, "-");
        return;
    }
    size_t at = 0;
    // Sixteen bytes need 2 + 15 * 3 = 47 characters and a terminator, so the 64-byte buffer is
    // never cut.
    for (int i = 0; i < n && i < 16; i++) at += (size_t)std::snprintf(out + at, sizeof out - at, i ? ",%02x" : "%02x", p[i]);
}

}  // namespace

// Copies the controller state as it is at the call, so the caller's order matters: cdrom_write
// traces before the write takes effect, cdrom_read after its byte has been consumed. It uses
// exposed_has_unread rather than status_port, which could count a starvation.
void trace(uint8_t kind, uint32_t addr, uint32_t val, uint8_t width) {
    CDROMTraceEntry& e = s_trace[s_trace_seq & (CDROM_TRACE_RING - 1)];
    const CdSectorBuf& b = ring[ring_read & 7];
    e.seq = s_trace_seq++;
    e.addr = addr;
    e.val = val;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.frame = (uint32_t)s_frame_count;
    e.i_stat = g_i_stat;
    e.kind = kind;
    e.width = width;
    e.index_reg = index_reg;
    e.stat_reg = stat_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.param_count = (uint8_t)param_count;
    e.response_read = (uint8_t)response_read;
    e.response_count = (uint8_t)response_count;
    e.sector_available = exposed_has_unread() ? 1 : 0;
    e.request_reg = request_reg;
    e.mode_reg = mode_reg;
    e.pending_cmd = pending.cmd;
    e.pending_pending = (uint8_t)pending.pending;
    e.reading = (uint8_t)reading;
    e.read_cmd = read_cmd;
    e.sector_read_pos = b.pos;
    e.sector_size = b.size;
    e.pending_delay = pending_rem();
    e.read_delay = read_delay;
}

// Kind 'C' marks a command that has run and 'Q' one put in the queue, so a command that had to
// wait appears twice.
void record_command_history(uint8_t kind, uint8_t cmd, const uint8_t* params, int count) {
    CDROMCommandHistoryEntry& e = s_cmd_hist[s_cmd_hist_seq & (CDROM_HISTORY_RING - 1)];
    // Clears the slot first; otherwise parameters beyond count would still show those of the
    // command recorded here one lap earlier.
    e = CDROMCommandHistoryEntry{};
    e.seq = s_cmd_hist_seq++;
    e.cycle = now();
    e.frame = (uint32_t)s_frame_count;
    e.func = g_debug_current_func_addr;
    e.pc = g_debug_last_store_pc;
    e.i_stat = g_i_stat;
    e.kind = kind;
    e.cmd = cmd;
    count = std::min(std::max(count, 0), 16);
    e.param_count = (uint8_t)count;
    if (params && count) std::memcpy(e.params, params, (size_t)count);
    e.stat = stat_reg;
    e.request = request_reg;
    e.irq_enable = irq_enable;
    e.irq_flag = irq_flag;
    e.mode = mode_reg;
    e.seek_min = seek_min;
    e.seek_sec = seek_sec;
    e.seek_sect = seek_sect;
    e.read_min = (uint8_t)read_min;
    e.read_sec = (uint8_t)read_sec;
    e.read_sect = (uint8_t)read_sect;
    e.read_cmd = read_cmd;
    e.reading = reading ? 1 : 0;
    e.pending_cmd = pending.cmd;
    e.pending_pending = pending.pending ? 1 : 0;
    e.queued_cmd = queued.cmd;
    e.queued_pending = queued.pending ? 1 : 0;
}

// bytes must point to at least 128 readable bytes, whatever size says, because a fixed 128 are
// copied as a preview.
void record_sector_history(const CDROMSectorDelivery& d, int lba, int size, const uint8_t* bytes) {
    CDROMSectorHistoryEntry& e = s_sector_hist[s_sector_hist_seq & (CDROM_HISTORY_RING - 1)];
    e.seq = s_sector_hist_seq++;
    e.lba = lba;
    e.size = size;
    e.frame = (uint32_t)s_frame_count;
    e.mode = mode_reg;
    // Taken from the shared last-sector state, not from d, so that state has to be up to date
    // before this call.
    e.have_raw = last_sector_have_raw;
    e.raw_mode = d.raw_mode;
    e.xa_file = d.xa_file;
    e.xa_channel = d.xa_channel;
    e.xa_submode = d.xa_submode;
    e.xa_coding = d.xa_coding;
    e.data_delivered = d.data_delivered;
    e.xa_audio_delivered = d.xa_audio_delivered;
    e.skip_reason = d.skip_reason;
    e.bytes_len = 128;
    std::memcpy(e.bytes, bytes, 128);
}

// Called by cdrom_init. The timing ring is left out, so timing sequence numbers keep rising across
// a reset of the controller.
void clear_rings_at_init() {
    std::memset(s_sector_hist, 0, sizeof s_sector_hist);
    s_sector_hist_seq = 0;
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_seq = 0;
    std::memset(s_cmd_hist, 0, sizeof s_cmd_hist);
    s_cmd_hist_seq = 0;
}

// Opens the timing record of a sector that is entering the buffer and makes it the current one.
// Later stages find it through its sequence number.
void cd_timing_begin_sector(int lba) {
    CdTimingRecord& r = s_timing[s_timing_total & (CDROM_TIMING_RING - 1)];
    // Wipes the flags and stamps of the record being overwritten; a stale CD_TIMING_INTC flag
    // would stop cd_timing_intc from stamping this sector.
    r = CdTimingRecord{};
    r.seq = s_timing_total++;
    // Without a schedule the due time is the present, so the sector counts as exactly on time.
    r.due_cycle = timing_next_due ? timing_next_due : now();
    r.buffer_cycle = now();
    r.frame = (uint32_t)s_frame_count;
    r.lba = lba;
    s_timing_current = r.seq;
}

uint64_t cd_timing_current_seq() { return s_timing_current; }

// Adds flags without clearing earlier ones. A record already overwritten is skipped, so a late
// call cannot mark another sector.
void cd_timing_flag(uint64_t seq, uint8_t flags) {
    if (timing_valid(seq)) s_timing[seq & (CDROM_TIMING_RING - 1)].flags |= flags;
}

// Called by set_irq when an INT1 linked to a sector is latched. A repeated call moves the stamp to
// the latest latch.
void cd_timing_irq_armed(uint64_t seq) {
    if (!timing_valid(seq)) return;
    CdTimingRecord& r = s_timing[seq & (CDROM_TIMING_RING - 1)];
    r.flags |= CD_TIMING_IRQ_ARMED;
    r.irq_arm_cycle = now();
}

void cd_timing_intc(uint64_t seq) {
    if (!timing_valid(seq)) return;
    CdTimingRecord& r = s_timing[seq & (CDROM_TIMING_RING - 1)];
    // Only the first raise of the line is kept, so the measured delay runs to the moment the guest
    // could first notice the sector.
    if (r.flags & CD_TIMING_INTC) return;
    r.flags |= CD_TIMING_INTC;
    r.intc_cycle = now();
}

void cd_bisect_read_start(int delay) {
    // The environment is read once, at the first call; changing the variable later has no effect.
    static const int on = psx_env_flag("PSX_RB_CD_BISECT");
    if (!on) return;
    const int lba = read_position_lba();
    std::fprintf(stderr,
                 "brevian: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d\n",
                 (unsigned long long)now(), interrupts_get_cycles_since_vblank(), delay, mode_reg,
                 g_disc_speed_divisor, read_cmd, lba, read_min, read_sec, read_sect, irq_flag, rem_of(irq_present_due));
    // Flushed at once so that the line is not lost if the process ends abruptly.
    std::fflush(stderr);
}

// Writes one line per command event with the response as it stands. It only reads controller
// state, so logging does not alter emulation.
void cd_bisect_cmd_log(const char* word, uint8_t cmd, const uint8_t* params, int count) {
    if (!core_netplay_cd_bisect_active()) return;
    count = std::min(std::max(count, 0), 16);
    char ps[64], rs[64];
    hex_list(ps, params, count);
    // Lists the response from its first byte, including bytes the guest has already read.
    const int rn = std::min(std::max(response_count, 0), 16);
    hex_list(rs, response_fifo, rn);
    // These stay 0 and -1 for commands other than GetTN and GetTD, which marks them as not
    // applicable.
    int tracks = 0, td_lba = -1;
    if (cmd == 0x13) tracks = iso_handle ? iso_track_count(iso_handle) : 0;
    // Works out again the LBA behind a GetTD answer, because the answer itself has lost the frame
    // number. Track 0 and 0xAA stand for the disc's end, as in cmd_get_td.
    if (cmd == 0x14 && count >= 1) {
        if (!iso_handle)
            td_lba = 0;
        else if (params[0] == 0 || params[0] == 0xAA)
            td_lba = (int)iso_sector_count(iso_handle);
        else
            td_lba = (int)iso_track_start_lba(iso_handle, bcd_to_bin(params[0]));
    }
    std::fprintf(stderr,
                 "brevian: rb cd-cmd %s sim=%u cyc=%llu csv=%u cmd=%02x n=%d params=%s stat=%02x rn=%d resp=%s "
                 "irq_f=%02x mode=%02x reading=%d pend=%d/%d pend_cmd=%02x seek=%02d:%02d:%02d lba=%d "
                 "rMSF=%02d:%02d:%02d tracks=%d td_lba=%d resim=%d\n",
                 word, core_netplay_sim_tick(), (unsigned long long)now(), interrupts_get_cycles_since_vblank(), cmd,
                 count, ps, stat_reg, rn, rs, irq_flag, mode_reg, reading ? 1 : 0,
                 pending.pending ? 1 : 0, pending_rem(), pending.pending ? pending.cmd : 0, seek_min, seek_sec,
                 seek_sect, setloc_lba, read_min, read_sec, read_sect, tracks, td_lba,
                 core_netplay_is_resimulating() ? 1 : 0);
    std::fflush(stderr);
}

}  // namespace cdr

using namespace cdr;

// Copies the state without side effects: no FIFO byte is consumed and no interrupt is raised.
extern "C" void cdrom_debug_snapshot(CDROMDebugState* out) {
    if (!out) return;
    *out = CDROMDebugState{};
    const CdSectorBuf& b = ring[ring_read & 7];
    out->seq = s_trace_seq;
    out->index_reg = index_reg;
    out->stat_reg = stat_reg;
    out->request_reg = request_reg;
    out->irq_enable = irq_enable;
    out->irq_flag = irq_flag;
    out->mode_reg = mode_reg;
    out->seek_min = seek_min;
    out->seek_sec = seek_sec;
    out->seek_sect = seek_sect;
    out->pending_cmd = pending.cmd;
    out->queued_cmd = queued.cmd;
    out->queued_pending = (uint8_t)queued.pending;
    out->queued_param_count = queued.param_count;
    out->has_disc = has_disc() ? 1 : 0;
    out->param_count = param_count;
    out->response_read = response_read;
    out->response_count = response_count;
    out->sector_read_pos = b.pos;
    out->sector_available = exposed_has_unread() ? 1 : 0;
    out->sector_size = b.size;
    out->reading = reading;
    out->read_min = read_min;
    out->read_sec = read_sec;
    out->read_sect = read_sect;
    out->read_cmd = read_cmd;
    out->filter_file = filter_file;
    out->filter_channel = filter_channel;
    out->muted = cd_muted;
    out->read_delay = read_delay;
    // Deadlines are given as cycles still to go, so 0 covers both unset and already passed.
    out->irq_present_delay = rem_of(irq_present_due);
    out->pending_pending = pending.pending;
    out->pending_delay = pending_rem();
    out->pending_phase = pending.phase;
    out->speed_divisor = g_disc_speed_divisor;
    out->i_stat = g_i_stat;
    out->last_lba = last_sector_lba;
    out->last_size = last_sector_size;
    out->last_frame = last_sector_frame;
    out->last_mode = last_sector_mode;
    out->last_have_raw = last_sector_have_raw;
    out->int1_pended = int1_pended;
    out->int1_lost = int1_lost;
    out->ring_starved = ring_starved;
    out->ring_dropped = ring_dropped;
    out->accel_consumer_waits = accel_consumer_waits;
    out->accel_consumer_wait_cycles = accel_consumer_wait_cycles;
    out->int1_pending_now = pending_dataready;
}

// Hands out the live ring, not a copy, so later accesses overwrite what the caller sees. The
// return value is the total written, which can exceed the ring size; the newest entry is at (total
// - 1) & (CDROM_TRACE_RING - 1).
extern "C" uint64_t cdrom_debug_get_trace(const CDROMTraceEntry** out_entries) {
    if (out_entries) *out_entries = s_trace;
    return s_trace_seq;
}

// Same contract as cdrom_debug_get_trace, with CDROM_HISTORY_RING as the ring size.
extern "C" uint64_t cdrom_debug_get_command_history(const CDROMCommandHistoryEntry** out_entries) {
    if (out_entries) *out_entries = s_cmd_hist;
    return s_cmd_hist_seq;
}

extern "C" uint64_t cdrom_debug_get_sector_history(const CDROMSectorHistoryEntry** out_entries) {
    if (out_entries) *out_entries = s_sector_hist;
    return s_sector_hist_seq;
}

// Numbering restarts at 0, so a reader that remembers the last sequence number it saw has to reset
// it as well.
extern "C" void cdrom_debug_clear_trace(void) {
    std::memset(s_trace, 0, sizeof s_trace);
    s_trace_seq = 0;
}

extern "C" void cdrom_debug_clear_command_history(void) {
    std::memset(s_cmd_hist, 0, sizeof s_cmd_hist);
    s_cmd_hist_seq = 0;
}

extern "C" void cdrom_debug_clear_sector_history(void) {
    std::memset(s_sector_hist, 0, sizeof s_sector_hist);
    s_sector_hist_seq = 0;
}

// Copies part of the last sector and returns the number of bytes copied. state is filled in even
// when nothing is copied, so a call with a null out can be used just to query it.
extern "C" uint32_t cdrom_debug_copy_last_sector(uint32_t offset, uint32_t len, uint8_t* out,
                                                 CDROMSectorDebugState* state) {
    if (state) {
        *state = CDROMSectorDebugState{};
        // The current_ fields describe the buffer the guest is reading now, the last_ fields the
        // sector read most recently; the two can differ while sectors are queued.
        const CdSectorBuf& b = ring[ring_read & 7];
        state->current_available = exposed_has_unread() ? 1 : 0;
        state->current_read_pos = b.pos;
        state->current_size = b.size;
        state->last_lba = last_sector_lba;
        state->last_size = last_sector_size;
        state->last_frame = last_sector_frame;
        state->last_mode = last_sector_mode;
        state->last_have_raw = last_sector_have_raw;
    }
    const int size = std::min(last_sector_size, kSectorBufBytes);
    // The size is checked for being positive before the cast, since a negative one would turn into
    // a huge unsigned limit.
    if (!out || size <= 0 || offset >= (uint32_t)size) return 0;
    // Shortened to what is left: offset 2000 and len 100 in a 2048-byte sector give 48 bytes.
    const uint32_t n = std::min(len, (uint32_t)size - offset);
    std::memcpy(out, last_sector_buffer + offset, n);
    return n;
}

extern "C" uint64_t cdrom_timing_total(void) { return s_timing_total; }

// Returns 0 and leaves out untouched when the record was never written or has been overwritten.
extern "C" int cdrom_timing_record(uint64_t seq, CdTimingPub* out) {
    if (!out || !timing_valid(seq)) return 0;
    const CdTimingRecord& r = s_timing[seq & (CDROM_TIMING_RING - 1)];
    out->seq = r.seq;
    out->due_cycle = r.due_cycle;
    out->buffer_cycle = r.buffer_cycle;
    out->irq_arm_cycle = r.irq_arm_cycle;
    out->intc_cycle = r.intc_cycle;
    out->frame = r.frame;
    out->lba = r.lba;
    out->flags = r.flags;
    return 1;
}

// Starts a new measuring period by moving the start marks and zeroing the probes. s_timing_total
// keeps counting, so existing sequence numbers remain valid and older records can still be read
// one by one.
extern "C" void cdrom_timing_reset(void) {
    s_timing_reset_seq = s_timing_total;
    timing_stream_starts = 0;
    s_timing_reset_cycle = now();
    probe_read_start_count = probe_read_start_cycles = probe_pause_count = probe_pause_cycles = 0;
    probe_seek_count = probe_seek_cycles = probe_motor_count = probe_motor_cycles = 0;
    probe_stop_count = probe_stop_cycles = 0;
}

// Summarises the records since the last reset, as far as the ring still holds them. The text is a
// run of JSON members without enclosing braces, so the caller supplies those.
extern "C" void cdrom_timing_stats_json(char* out, int cap) {
    if (!out || cap < 1) return;
    const uint64_t records = s_timing_total - s_timing_reset_seq;
    // After more records than the ring holds, only the newest are examined; the rest are reported
    // as dropped.
    const uint64_t window = std::min<uint64_t>(records, CDROM_TIMING_RING);
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {0, 0, 0, 0, 0};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    // min_due starts at the largest value so that any record lowers it; the span below is only
    // computed when there was data.
    uint64_t pended = 0, lost = 0, refills = 0, min_due = ~0ull, max_buf = 0;
    for (uint64_t i = 0; i < window; i++) {
        const uint64_t seq = s_timing_total - window + i;
        const CdTimingRecord& r = s_timing[seq & (CDROM_TIMING_RING - 1)];
        // Sectors that did not deliver data to the guest are left out of every figure below,
        // though they still count in records.
        if (r.seq != seq || !(r.flags & CD_TIMING_DATA)) continue;
        data++;
        // Tested before subtracting, because the unsigned difference would wrap for an early
        // sector. Early sectors enter no bin.
        if (r.buffer_cycle < r.due_cycle) {
            early++;
        } else {
            const uint64_t l = r.buffer_cycle - r.due_cycle;
            if (l == 0) {
                exact++;
                bins[0]++;
            } else {
                late++;
                late_sum += l;
                late_max = std::max(late_max, l);
                // Bin 0 is exact, then up to 64, up to 1024, up to 5000 and beyond: 64 cycles late
                // lands in bin 1, 100 in bin 2 and 5001 in bin 4.
                bins[l <= 64 ? 1 : l <= 1024 ? 2 : l <= 5000 ? 3 : 4]++;
            }
        }
        if (r.flags & CD_TIMING_IRQ_ARMED) {
            armed++;
            // Measured from buffering, not from the due time, so lateness of the sector itself is
            // not counted twice.
            const uint64_t d = r.irq_arm_cycle - r.buffer_cycle;
            arm_sum += d;
            arm_max = std::max(arm_max, d);
        }
        if (r.flags & CD_TIMING_INTC) {
            exposed++;
            const uint64_t d = r.intc_cycle - r.buffer_cycle;
            exp_sum += d;
            exp_max = std::max(exp_max, d);
            // Counts sectors the guest could only notice more than one single-speed sector time
            // after buffering.
            if (d > (uint64_t)kSectorSingle) exp_over++;
        }
        if (r.flags & CD_TIMING_PENDED) pended++;
        if (r.flags & CD_TIMING_LOST) lost++;
        if (r.flags & CD_TIMING_DMA_REFILL) refills++;
        min_due = std::min(min_due, r.due_cycle);
        max_buf = std::max(max_buf, r.buffer_cycle);
    }
    // From the earliest due time to the latest buffering; 0 without data or when nothing was
    // buffered after that due time.
    const uint64_t span = (data && max_buf > min_due) ? max_buf - min_due : 0;
    // Adds up planned delays. They are counted when a second answer is armed, so one cancelled by
    // a later command is still included, which makes this an upper bound for those commands.
    const uint64_t upper =
        probe_read_start_cycles + probe_pause_cycles + probe_seek_cycles + probe_motor_cycles + probe_stop_cycles;
    auto u = [](uint64_t v) { return (unsigned long long)v; };
    // snprintf limits the text to cap - 1 characters and terminates it; a buffer that is too small
    // yields cut-off JSON with no error. Averages are whole cycles, and 0 when there were no
    // samples.
    std::snprintf(
        out, (size_t)cap,
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        u(timing_stream_starts), u(records), u(records > CDROM_TIMING_RING ? records - CDROM_TIMING_RING : 0), u(data),
        u(exact), u(early), u(late), u(late ? late_sum / late : 0), u(late_max), u(bins[0]), u(bins[1]), u(bins[2]),
        u(bins[3]), u(bins[4]), u(armed), u(armed ? arm_sum / armed : 0), u(arm_max), u(exposed),
        u(exposed ? exp_sum / exposed : 0), u(exp_max), u(exp_over), u(pended), u(lost), u(refills), u(span),
        u(now() - s_timing_reset_cycle), u(probe_read_start_count), u(probe_read_start_cycles), u(probe_pause_count),
        u(probe_pause_cycles), u(probe_seek_count), u(probe_seek_cycles), u(probe_motor_count), u(probe_motor_cycles),
        u(probe_stop_count), u(probe_stop_cycles), u(upper));
}

extern "C" uint64_t cdrom_get_dataready_fires(void) { return dataready_fires; }

// Simulates taking the disc out and putting the same one back: playback stops, the lid opens with
// its INT5, and cdrom_advance closes it after kLidOpenCycles. iso_handle is kept throughout.
extern "C" void debug_force_cd_reinsert(void) {
    stop_read_stream();
    stop_cdda_playback();
    xa_reset_decode(true);
    // Set here directly because the lid's INT5, which sets the same status, may have to wait for
    // an earlier interrupt; Getstat already sees the open lid meanwhile.
    stat_reg = 0x11;
    trace('O', 0, (uint32_t)kLidOpenCycles, 0);
    lid_open_for(kLidOpenCycles, true);
}
