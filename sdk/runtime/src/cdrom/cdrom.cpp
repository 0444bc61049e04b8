// CD-ROM controller: register banks, the command interpreter with its first
// and second responses, interrupt latching and presentation on IRQ line 2,
// the command queue slot, the lid and the per-call frame of cdrom_advance.
#include <algorithm>
#include <cstring>

#include "cdrom_internal.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/core_observers.h"
#include "brevian/spu/spu.h"

namespace cdr {

// GetID appends these four bytes to its answer for a present disc. cdrom_set_disc_scex replaces
// them, and cdrom_init leaves them as they are.
uint8_t disc_scex[4] = {'S', 'C', 'E', 'A'};
// Volumes written through banks 2 and 3 collect here and change nothing until a bank 3 write to
// register 3 with bit 0x20 set copies all four into cd_decode_vol. Both start with 128 on the
// diagonal and 0 elsewhere.
uint8_t cd_pending_vol[2][2] = {{128, 0}, {0, 128}};
uint8_t cd_decode_vol[2][2] = {{128, 0}, {0, 128}};
// Absolute cycle before which present_cdrom_irq will not raise the latched interrupt; 0 means
// there is no wait.
uint64_t irq_present_due;
State g_state;
int setloc_pending;
CdromLidState lid;
// 1 from the moment the lid opens with an interrupt until its INT5 is latched. While it is set,
// lid_close_if_due keeps the lid open.
uint8_t lid_irq_pending;
IsoHandle* iso_handle;

uint64_t now() { return psx_cycle_count; }

// LBA 0 is 00:02:00, hence the 150 added frames: LBA 16 gives 166 frames, or 00:02:16. Anything
// below -150 is held at 00:00:00, so the parts are never negative. The results are binary; callers
// convert them to BCD.
void lba_to_msf(int lba, int& m, int& s, int& f) {
    const int frames = lba < -150 ? 0 : lba + 150;
    m = frames / 4500;
    s = (frames % 4500) / 75;
    f = frames % 75;
}

// Cycles left until an absolute deadline. A deadline of 0 means unset and gives 0, just as one
// already passed does; longer waits are capped at the largest int32_t.
int32_t rem_of(uint64_t due) {
    const uint64_t t = now();
    if (!due || due <= t) return 0;
    const uint64_t r = due - t;
    return r > 2147483647ull ? 2147483647 : (int32_t)r;
}

// An open lid hides the mounted image without closing it, so the same disc is back as soon as
// physical_open drops.
bool has_disc() { return iso_handle && !lid.physical_open; }

// Only the indices are reset. The old bytes stay in the FIFO but cannot be read, because
// cdrom_read stops at response_count.
void response_clear() { response_read = response_count = 0; }

void response_push(uint8_t b) {
    // The FIFO holds 16 bytes; a further one is dropped.
    if (response_count < 16) response_fifo[response_count++] = b;
}

static void respond1(uint8_t b) {
    response_clear();
    response_push(b);
}

// Latches an interrupt type over whatever was there, so callers that must not lose an
// unacknowledged one check irq_flag first. Raising the CPU line is left to present_cdrom_irq.
void set_irq(uint8_t type) {
    irq_generation++;
    irq_flag = type;
    // A new interrupt has to be raised again even if the previous one already was; with the latch
    // still set, present_cdrom_irq would ignore it.
    intc_request_latched = 0;
    irq_present_due = now() + kPresentDelay;
    trace('I', 0, type, 0);
    core_diag_event_record_aux(10, 19, type);
    if (type == 1 && timing_irq_seq != kNoSeq) cd_timing_irq_armed(timing_irq_seq);
}

// Safe to call repeatedly: intc_request_latched lets each latched interrupt raise the line once,
// until set_irq or a full acknowledge clears it. An interrupt masked by irq_enable stays in
// irq_flag and is raised by a later call once it is enabled.
void present_cdrom_irq() {
    if (irq_present_due && now() < irq_present_due) return;
    if ((irq_flag & irq_enable & 7) == 0 || intc_request_latched) return;
    psx_irq_raise(2, irq_flag);
    intc_request_latched = 1;
    intc_latched_generation = irq_generation;
    core_diag_event_record(3, 2);
    trace('F', 0, irq_flag, 0);
    if (irq_flag == 1 && timing_irq_seq != kNoSeq) cd_timing_intc(timing_irq_seq);
}

// Latches a type and presents it when due (never at once: the presentation
// delay starts at the latch).
static void fire_irq(uint8_t type) {
    set_irq(type);
    present_cdrom_irq();
}

// The first answer most commands give: the status byte, INT3.
static void ack_stat() {
    respond1(stat_reg);
    fire_irq(3);
}

// Error codes of the second byte of an INT5 answer.
enum : uint8_t { kErrNoDisc = 0x80, kErrBadCommand = 0x40 };

// An INT5 answer as the console gives it: the status with the error bits,
// then the error code (what the kernel's CdromGetInt5errCode reports).
static void fail(uint8_t stat, uint8_t code) {
    // The error bits callers add to stat go into the answer only; stat_reg itself is not changed
    // here.
    response_clear();
    response_push(stat);
    response_push(code);
    fire_irq(5);
}

// There is one slot for a second answer, so arming replaces an earlier one. process_pending
// delivers it once due_cyc has passed and no interrupt is waiting for acknowledgement.
void pending_arm(uint8_t cmd, int64_t latency) {
    if (latency < 0) latency = 0;
    pending.cmd = cmd;
    pending.pending = 1;
    pending.phase = 1;
    pending.due_cyc = now() + (uint64_t)latency;
}

void stop_read_stream() {
    reading = 0;
    read_cmd = 0;
    read_delay = 0;
    timing_next_due = 0;
    // A sector interrupt still held back is withdrawn with its timing link, so it cannot turn up
    // after the stream has stopped. One already latched in irq_flag is left for the guest to
    // acknowledge.
    if (pending_dataready) {
        pending_dataready = 0;
        pending_present_due = 0;
        timing_pending_seq = kNoSeq;
    }
}

void stop_cdda_playback() {
    cdda_playing = 0;
    cdda_track = 0;
    cdda_delay = 0;
    cdda_data_end_pending = 0;
    // Bit 0x80 is the playing bit of the status byte; the other bits are kept.
    stat_reg &= (uint8_t)~0x80;
}

// Stop, Pause, Init and both seeks run this before they set their own status bits. It clears
// reading and the playing bit, so anything derived from those must be worked out beforehand.
static void stop_all() {
    stop_read_stream();
    stop_cdda_playback();
    xa_reset_decode(true);
}

// Delivers the lid's INT5 once no other interrupt is outstanding. It is retried from acknowledge
// and from cdrom_advance, so a busy controller delays the report but does not lose it.
static void present_lid_open_irq_if_ready() {
    if (lid_irq_pending != 1 || irq_flag != 0) return;
    stat_reg = 0x11;
    response_clear();
    response_push(0x11);
    response_push(0x08);
    set_irq(5);
    present_cdrom_irq();
    // Cleared only after the INT5 is latched, which is what allows lid_close_if_due to go on and
    // close the lid.
    lid_irq_pending = 0;
}

// Closes the lid at close_due, but not before the opening has been reported. If the guest is slow
// to acknowledge an earlier interrupt, the lid therefore stays open past its deadline.
static void lid_close_if_due() {
    present_lid_open_irq_if_ready();
    if (lid_irq_pending || !lid.physical_open || now() < lid.close_due) return;
    lid.physical_open = 0;
    lid.close_due = 0;
    // Bit 0x10 stays set after closing so that the guest can still see that the lid was opened;
    // Getstat removes it. With an image mounted, 0x11 becomes 0x12.
    stat_reg = (uint8_t)((stat_reg & 0x0E) | 0x10 | (iso_handle ? 0x02 : 0));
    trace('w', 0, iso_handle ? 1 : 0, 0);
}

// ---- commands ----------------------------------------------------------------

static int pause_complete_delay_cycles() {
    // The delay grows with the distance from the start of the disc. A running read uses its read
    // position, a status with bit 0x20 or 0x80 uses the last sector, and an idle drive answers
    // after a flat 5000 cycles.
    int l;
    if (reading)
        l = read_position_lba();
    else if (stat_reg & 0xA0)
        l = last_sector_lba;
    else
        return 5000;
    // The product needs 64 bits: it passes the int32_t range from LBA 50416 on. For LBA 45000 it
    // gives 425960 + 1124584 = 1550544 cycles, doubled to 3101088 when mode bit 0x80 (double
    // speed) is clear.
    int64_t d = (int64_t)std::max(l, 0) * 42596 / 4500 + 1124584;
    if (!(mode_reg & 0x80)) d *= 2;
    return (int)d;
}

// Adds one planned latency to a command's totals. Negative values count as 0, matching the clamp
// in pending_arm.
static void probe(uint64_t& count, uint64_t& cycles, int latency) {
    count++;
    cycles += (uint64_t)std::max(latency, 0);
}

// The second answer of cmd, due lat cycles from now, counted in a probe.
static void arm_second(uint8_t cmd, int lat, uint64_t& count, uint64_t& cycles) {
    pending_arm(cmd, lat);
    probe(count, cycles, lat);
}

// MotorOn's and Stop's second answer: 30,000 cycles at the drive's speed,
// unscaled while an XA stream plays.
static int spin_latency() { return xa_stream_active ? 30000 : apply_speed(30000); }

// Picks a track and start position, either from the BCD parameter or from the drive's position,
// then starts CD audio if that track is an audio track. The INT3 answer is given last, so it
// carries the new status.
static void cmd_play(const uint8_t* p, int n) {
    if (!has_disc()) {
        fail(stat_reg | 0x01, kErrNoDisc);
        return;
    }
    const int tracks = iso_track_count(iso_handle);
    int track = 0;
    uint32_t start = 0;
    bool explicit_track = false;
    // A missing or zero track number means play from the current position, not track 0.
    if (n >= 1 && p[0] != 0 && bcd_to_bin(p[0]) != 0) {
        explicit_track = true;
        track = bcd_to_bin(p[0]);
        start = iso_track_start_lba(iso_handle, track);
    } else {
        // A Setloc not yet consumed gives the position; without one, play
        // starts where the drive stands (resumes after a Pause).
        const int pos = setloc_pending ? setloc_lba : std::max(read_position_lba(), 0);
        // The Setloc is used up here, so a later Play without a new one resumes from the drive's
        // position.
        setloc_pending = 0;
        const uint32_t up = (uint32_t)pos;
        if (tracks >= 1 && up >= iso_track_pregap_lba(iso_handle, 1)) {
            // The highest track whose pregap starts at or before the position wins, so a position
            // inside a pregap belongs to the track that follows it. Before track 1's pregap, track
            // stays 0 and no audio is started.
            for (int t = 1; t <= tracks; t++)
                if (iso_track_pregap_lba(iso_handle, t) <= up) track = t;
            start = up;
        }
    }
    if (track >= 1 && track <= tracks && iso_track_is_audio(iso_handle, track)) {
        stop_read_stream();
        spu_cd_audio_reset();
        cdda_data_end_pending = 0;
        cdda_start(track, start);
    } else if (explicit_track) {
        // Naming a track that is missing or holds data is an error, and a read in progress is left
        // running.
        fail(stat_reg | 0x01, 0x10);
        return;
    } else {
        // A position outside the audio tracks is not refused: reading ends and the command is
        // still answered with INT3, but cdda_start is not called.
        stop_read_stream();
        cdda_data_end_pending = 0;
    }
    // Drops the reading (0x20) and seeking (0x40) bits and sets playing (0x80) and motor on
    // (0x02).
    stat_reg = (uint8_t)((stat_reg & 0x1D) | 0x82);
    ack_stat();
}

static void cmd_getloc_l() {
    // -1 in last_sector_lba means no sector has been read yet, so the read position stands in for
    // it.
    const int l = last_sector_lba >= 0 ? last_sector_lba : read_position_lba();
    int m, s, f;
    lba_to_msf(l, m, s, f);
    response_clear();
    response_push(bin_to_bcd(m));
    response_push(bin_to_bcd(s));
    response_push(bin_to_bcd(f));
    // A sector without a recorded mode is reported as mode 2.
    response_push(last_sector_raw_mode ? last_sector_raw_mode : 2);
    response_push(last_sector_xa_file);
    response_push(last_sector_xa_channel);
    response_push(last_sector_xa_submode);
    response_push(last_sector_xa_coding);
    fire_irq(3);
}

static void cmd_getloc_p() {
    int l, track, t;
    if (cdda_playing) {
        l = (int)cdda_lba;
        track = cdda_track;
        t = (int)iso_track_start_lba(iso_handle, track);
    } else {
        if (reading)
            l = read_position_lba();
        else
            l = last_sector_lba >= 0 ? last_sector_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
        // Outside CD audio the answer is always track 1 with its start taken as LBA 0, whichever
        // track the head is over.
        track = 1;
        t = 0;
    }
    // The track-relative time has no 150-frame lead, while the absolute one does. With no audio
    // playing, LBA 1000 gives 00:13:25 relative and 00:15:25 absolute. A position before the
    // track's start, as in a pregap, reads as 0.
    const int r = std::max(l - t, 0);
    int m, s, f;
    lba_to_msf(l, m, s, f);
    response_clear();
    response_push(bin_to_bcd(track));
    response_push(0x01);
    response_push(bin_to_bcd(r / 4500));
    response_push(bin_to_bcd((r % 4500) / 75));
    response_push(bin_to_bcd(r % 75));
    response_push(bin_to_bcd(m));
    response_push(bin_to_bcd(s));
    response_push(bin_to_bcd(f));
    fire_irq(3);
}

static void cmd_get_td(const uint8_t* p, int n) {
    if (!has_disc()) {
        fail(stat_reg | 0x01, kErrNoDisc);
        return;
    }
    const uint8_t raw = n >= 1 ? p[0] : 0;
    const int track = bcd_to_bin(raw);
    // A track the disc does not have is refused as an invalid parameter,
    // as the console's controller does.
    if (raw != 0 && raw != 0xAA && (track < 1 || track > iso_track_count(iso_handle))) {
        fail(stat_reg | 0x01, 0x10);
        return;
    }
    // Track 0 and 0xAA both ask for the end of the disc. The answer holds minutes and seconds
    // only; the frame is worked out but not sent.
    const uint32_t x = (raw == 0 || raw == 0xAA) ? iso_sector_count(iso_handle) : iso_track_start_lba(iso_handle, track);
    int m, s, f;
    lba_to_msf((int)std::min<uint32_t>(x, 0x7FFFFFFF), m, s, f);
    response_clear();
    response_push(stat_reg);
    response_push(bin_to_bcd(m));
    response_push(bin_to_bcd(s));
    fire_irq(3);
}

// Runs one command and gives its first answer; slower commands also arm a second one for
// process_pending. Only the first n bytes of p are set, so each case must check n before it reads
// a parameter.
static void run_command(uint8_t cmd, const uint8_t* p, int n) {
    switch (cmd) {
    case 0x01:  // Getstat
        // The status is refreshed from the disc state before it is sent: motor bit 0x02 with a
        // disc, shell bit 0x10 without.
        stat_reg |= has_disc() ? 0x02 : 0x10;
        ack_stat();
        // The shell bit is cleared after the answer, so one Getstat after closing still reports
        // it. With a disc the first answer is 0x12 and the next 0x02. While the lid is open the
        // bit stays.
        if (!lid.physical_open && lid.shell_open_latched) {
            lid.shell_open_latched = 0;
            stat_reg &= (uint8_t)~0x10;
        }
        break;
    case 0x02:  // Setloc
        ack_stat();
        // Fewer than three parameters are acknowledged but leave the old target in place.
        if (n >= 3) {
            // Taken before seek_min, seek_sec and seek_sect are overwritten, since with no sector
            // read yet they are the old position.
            const int cur = last_sector_lba >= 0 ? last_sector_lba : msf_to_lba(seek_min, seek_sec, seek_sect);
            seek_min = (uint8_t)bcd_to_bin(p[0]);
            seek_sec = (uint8_t)bcd_to_bin(p[1]);
            seek_sect = (uint8_t)bcd_to_bin(p[2]);
            setloc_lba = msf_to_lba(seek_min, seek_sec, seek_sect);
            setloc_pending = 1;
            // Selects the seek time used later by SeekL and SeekP: a jump of 16 sectors is still
            // near, 17 is far.
            setloc_seek_far = std::abs(setloc_lba - cur) > 16 ? 1 : 0;
            warm_route_on_setloc(setloc_lba);
        }
        break;
    case 0x03:
        cmd_play(p, n);
        break;
    case 0x06:  // ReadN
    case 0x1B:  // ReadS
        if (!has_disc()) {
            fail(stat_reg | 0x01, kErrNoDisc);
        } else if (read_continues_current_stream()) {
            // The stream already heads for the requested position, so it is not restarted; the
            // Setloc only has to be marked as used.
            setloc_pending = 0;
            ack_stat();
        } else {
            start_read_stream(cmd);
            ack_stat();
        }
        break;
    case 0x07: {  // MotorOn
        // Refused with error 0x20 when the motor bit is already set; otherwise the second answer
        // is what sets it.
        if (stat_reg & 0x02) {
            fail(stat_reg | 0x01, 0x20);
            break;
        }
        ack_stat();
        arm_second(cmd, spin_latency(), probe_motor_count, probe_motor_cycles);
        break;
    }
    case 0x08: {  // Stop
        stop_all();
        // Clears the reading, seeking and playing bits. The motor bit survives until the second
        // answer, when the drive has actually stopped.
        stat_reg &= 0x1F;
        ack_stat();
        arm_second(cmd, spin_latency(), probe_stop_count, probe_stop_cycles);
        break;
    }
    case 0x09: {  // Pause
        // Must come before stop_all, which clears reading and the playing bit that the delay is
        // chosen by.
        const int lat = pause_complete_delay_cycles();
        stop_all();
        // Removes the playing (0x80) and reading (0x20) bits and keeps the motor running.
        stat_reg &= 0x5F;
        ack_stat();
        arm_second(cmd, lat, probe_pause_count, probe_pause_cycles);
        break;
    }
    case 0x0A:  // Init
        stop_all();
        // Init rebuilds the status from the disc state alone, so error, reading and seeking bits
        // do not carry over.
        stat_reg = has_disc() ? 0x02 : 0x10;
        ack_stat();
        pending_arm(cmd, 0x20000);
        break;
    case 0x0B:  // Mute
        cd_muted = 1;
        ack_stat();
        break;
    case 0x0C:  // Demute
        cd_muted = 0;
        ack_stat();
        break;
    case 0x0D:  // Setfilter
        if (n >= 2) {
            filter_file = p[0];
            filter_channel = p[1];
            xa_reset_decode(false);
        }
        ack_stat();
        break;
    case 0x0E:  // Setmode
        if (n >= 1) {
            mode_reg = p[0];
            // Bit 0x40 of the mode enables XA audio; turning it off also discards decoder state.
            if (!(mode_reg & 0x40)) xa_reset_decode(true);
        }
        ack_stat();
        break;
    case 0x0F:  // Getparam
        response_clear();
        response_push(stat_reg);
        response_push(mode_reg);
        response_push(0x00);
        response_push(filter_file);
        response_push(filter_channel);
        fire_irq(3);
        break;
    case 0x10:
        cmd_getloc_l();
        break;
    case 0x11:
        cmd_getloc_p();
        break;
    case 0x13:  // GetTN
        response_clear();
        response_push(stat_reg);
        response_push(0x01);
        // BCD, so 12 tracks read as 0x12; the count is never reported below 1.
        response_push(iso_handle ? bin_to_bcd(std::max(iso_track_count(iso_handle), 1)) : 0x01);
        fire_irq(3);
        break;
    case 0x14:
        cmd_get_td(p, n);
        break;
    case 0x15:  // SeekL
    case 0x16: {  // SeekP
        if (!has_disc()) {
            fail(stat_reg | 0x05, kErrNoDisc);
            break;
        }
        stop_all();
        // The Setloc target becomes the read position at once. Only the status bits and the second
        // answer model the time the head needs.
        read_min = seek_min;
        read_sec = seek_sec;
        read_sect = seek_sect;
        stat_reg = (uint8_t)((stat_reg & 0x3F) | 0x40);
        ack_stat();
        // A far seek takes 1,806,336 cycles and a near one 2048, both before apply_speed adjusts
        // them.
        const int lat = apply_speed(setloc_seek_far ? 0x1B9000 : 2048);
        arm_second(cmd, lat, probe_seek_count, probe_seek_cycles);
        break;
    }
    case 0x19:  // Test
        // Subcommand 0x20 has a fixed four-byte answer. Any other subcommand, or none, is answered
        // with the status byte.
        if (n >= 1 && p[0] == 0x20) {
            response_clear();
            response_push(0x94);
            response_push(0x09);
            response_push(0x19);
            response_push(0xC0);
        } else {
            respond1(stat_reg);
        }
        fire_irq(3);
        break;
    case 0x1A:  // GetID
        ack_stat();
        pending_arm(cmd, 33868);
        break;
    case 0x1E:  // ReadTOC
        ack_stat();
        // At the console's 33.8688 MHz this is a little under 0.9 seconds; GetID's 33868 cycles
        // above are about one millisecond.
        pending_arm(cmd, 30000000);
        break;
    default:
        fail(stat_reg | 0x01, kErrBadCommand);
        break;
    }
}

// Common path for commands run directly and from the queue. It takes the parameters from
// param_fifo, so the queue has to put them back there first.
static void exec_command(uint8_t cmd) {
    trace('C', 0, cmd, 0);
    core_diag_event_record_aux(9, 17, cmd);
    // A new command cancels a second answer that has not been delivered yet. This must precede
    // run_command, which may arm one of its own.
    if (pending.pending) {
        pending.pending = 0;
        trace('X', 0, pending.cmd, 0);
    }
    uint8_t p[16];
    const int n = std::min(std::max(param_count, 0), 16);
    std::memcpy(p, param_fifo, (size_t)n);
    response_clear();
    run_command(cmd, p, n);
    param_count = 0;
    if (irq_flag && (irq_flag & irq_enable & 7) == 0) trace('f', 0, irq_flag, 0);
    present_cdrom_irq();
    // Logged after the command has run, so the entry shows the state it left behind.
    record_command_history('C', cmd, p, n);
    cd_bisect_cmd_log("ISSUE", cmd, p, n);
}

// Delivers the armed second answer. It waits for the guest to acknowledge the first one, even when
// it is overdue, since both share the response FIFO and irq_flag.
static void process_pending() {
    if (!pending.pending || now() < pending.due_cyc || irq_flag != 0) return;
    pending.pending = 0;
    pending.due_cyc = 0;
    response_clear();
    const uint8_t cmd = pending.cmd;
    switch (cmd) {
    case 0x07:
        stat_reg |= 0x02;
        respond1(stat_reg);
        fire_irq(2);
        break;
    case 0x08:
        // This is where Stop finally clears the motor bit 0x02.
        stat_reg &= 0x1D;
        respond1(stat_reg);
        fire_irq(2);
        break;
    case 0x09:
        stat_reg &= 0xDF;
        respond1(stat_reg);
        fire_irq(2);
        break;
    case 0x0A:
    case 0x1E:
        respond1(stat_reg);
        fire_irq(2);
        break;
    case 0x15:
    case 0x16:
        // Seeking (0x40) and playing (0x80 is untouched here, having been cleared at the start)
        // give way to bit 0x20. The Setloc counts as used from this point.
        stat_reg = (uint8_t)((stat_reg & 0x9F) | 0x20);
        setloc_seek_far = 0;
        setloc_pending = 0;
        respond1(stat_reg);
        fire_irq(2);
        break;
    case 0x1A:
        // With a disc the answer is eight bytes ending in disc_scex, sent with INT2. Without one
        // it is two bytes with INT5, and status bit 0x08 is set in the answer only.
        if (has_disc()) {
            response_push(stat_reg);
            response_push(0x00);
            response_push(0x20);
            response_push(0x00);
            for (uint8_t c : disc_scex) response_push(c);
            fire_irq(2);
        } else {
            response_push(stat_reg | 0x08);
            response_push(0x80);
            fire_irq(5);
        }
        break;
    default:
        break;
    }
    cd_bisect_cmd_log("DONE", cmd, nullptr, 0);
}

// Moves the queued command's parameters back into the FIFO that exec_command reads, and empties
// the slot before running it.
static void try_execute_queued_command() {
    if (!queued.pending || irq_flag != 0) return;
    const int n = std::min(std::max(queued.param_count, 0), 16);
    std::memcpy(param_fifo, queued.params, (size_t)n);
    param_count = n;
    const uint8_t cmd = queued.cmd;
    queued = QueuedCmd{};
    exec_command(cmd);
}

// A command written while an interrupt is unacknowledged waits in a single slot, where a later one
// replaces it. Its parameters are copied out and the FIFO emptied.
static void queue_or_exec_command(uint8_t cmd) {
    if (irq_flag == 0) {
        exec_command(cmd);
        return;
    }
    const int n = std::min(std::max(param_count, 0), 16);
    queued.cmd = cmd;
    std::memcpy(queued.params, param_fifo, (size_t)n);
    queued.param_count = n;
    queued.pending = 1;
    param_count = 0;
    trace('Q', 0, cmd, 0);
    record_command_history('Q', cmd, queued.params, n);
    cd_bisect_cmd_log("QUEUE", cmd, queued.params, n);
}

// Handles the guest's interrupt acknowledge, then lets waiting work proceed: the lid report, then
// a due second answer, then the queued command. Each step needs irq_flag to be 0, so the first
// that latches an interrupt holds back the rest.
static void acknowledge(uint8_t value) {
    const uint8_t old = irq_flag;
    // Bits written as 1 are cleared and bits 5 to 7 are untouched: flag 3 with value 1 leaves 2,
    // while value 7 leaves 0.
    irq_flag = (uint8_t)(irq_flag & (uint8_t)(~value | 0xE0));
    if ((old & 0x1F) && !(irq_flag & 0x1F)) {
        intc_request_latched = 0;
        present_lid_open_irq_if_ready();
    }
    if (value & 0x40) param_count = 0;
    // A held-back sector interrupt without a release time gets one now, a short while after the
    // acknowledge.
    if (pending_dataready && !pending_present_due) pending_present_due = now() + kHeldBackRelease;
    // A due second answer must go before the queued command, because exec_command would cancel it.
    process_pending();
    if (queued.pending && irq_flag == 0) try_execute_queued_command();
}

// ---- diagnostics state shared with the trace ring ---------------------------

static uint8_t status_port() {
    // Bits 0-1 are the bank, 3 parameter FIFO empty, 4 room for parameters, 5 response bytes left,
    // 6 sector data ready, 7 a command waiting in the queue.
    uint8_t v = index_reg & 3;
    if (param_count == 0) v |= 0x08;
    if (param_count < 16) v |= 0x10;
    if (response_read < response_count) v |= 0x20;
    // Sector data is only reported while the guest requests it with bit 0x80; asking when none is
    // unread is recorded as starvation.
    if (request_reg & 0x80) {
        if (exposed_has_unread())
            v |= 0x40;
        else
            note_starvation();
    }
    if (queued.pending) v |= 0x80;
    return v;
}

}  // namespace cdr

using namespace cdr;

extern "C" uint32_t cdrom_read(uint32_t addr) {
    uint32_t v = 0;
    switch (addr & 3) {
    case 0:
        v = status_port();
        break;
    case 1:
        // Each read consumes one response byte; once they run out, the port reads 0. The bank
        // plays no part here.
        if (response_read >= 0 && response_read < response_count && response_read < 16) v = response_fifo[response_read++];
        break;
    case 2:
        v = data_port_read();
        break;
    default:
        // Bits 5-7 of both the flag and the enable register read as 1.
        v = (uint32_t)(((index_reg & 1) ? irq_flag : irq_enable) | 0xE0);
        break;
    }
    trace('R', addr, v, 1);
    return v;
}

extern "C" void cdrom_write(uint32_t addr, uint32_t value) {
    const uint8_t v = (uint8_t)value;
    trace('W', addr, v, 1);
    // Sampled before the switch; it decides what registers 1 to 3 mean, while register 0 selects
    // the bank for later writes.
    const int bank = index_reg & 3;
    switch (addr & 3) {
    case 0:
        index_reg = v & 3;
        break;
    case 1:
        if (bank == 0)
            queue_or_exec_command(v);
        else if (bank == 3)
            cd_pending_vol[1][1] = v;
        break;
    case 2:
        if (bank == 0) {
            // A 17th parameter is dropped.
            if (param_count >= 0 && param_count <= 15) param_fifo[param_count++] = v;
        } else if (bank == 1) {
            irq_enable = v & 0x1F;
        } else if (bank == 2) {
            cd_pending_vol[0][0] = v;
        } else {
            cd_pending_vol[1][0] = v;
        }
        break;
    default:
        if (bank == 0) {
            request_reg = v;
            // Withdrawing the data request rewinds the exposed sector, so the next request reads
            // it again from its first byte.
            if (!(v & 0x80)) ring[ring_read & 7].pos = 0;
        } else if (bank == 1) {
            acknowledge(v);
        } else if (bank == 2) {
            cd_pending_vol[0][1] = v;
        } else if (v & 0x20) {
            // Copies all four volumes together, so the decoder does not see a half-written set.
            std::memcpy(cd_decode_vol, cd_pending_vol, sizeof cd_decode_vol);
        }
        break;
    }
}

// The cycles argument only drives the read and CD audio steps; the other deadlines are compared
// with the global cycle count. Interrupts already waiting are handled before new sectors are
// produced.
extern "C" void cdrom_advance(uint32_t cycles) {
    lid_close_if_due();
    present_cdrom_irq();
    process_pending();
    if (irq_flag == 0) try_execute_queued_command();
    release_held_back();
    read_stream_step(cycles);
    cdda_step(cycles);
    deliver_data_ends();
    // Repeated after the steps, so that an interrupt latched during this call is raised without
    // waiting for the next one if it is already due.
    lid_close_if_due();
    present_cdrom_irq();
}

// One millisecond at 33.8688 MHz.
extern "C" void cdrom_tick(void) { cdrom_advance(33868); }

extern "C" uint32_t cdrom_cycles_to_irq(uint32_t i_mask) {
    if (!(i_mask & 4)) return 0xFFFFFFFFu;
    const uint64_t t = now();
    auto until = [t](uint64_t due) -> uint32_t {
        if (due <= t) return 0;
        const uint64_t r = due - t;
        return r > 2147483647ull ? 2147483647u : (uint32_t)r;
    };
    uint32_t r = 0xFFFFFFFFu;
    if (irq_flag & irq_enable & 7) r = std::min(r, until(irq_present_due));
    // An overdue second answer blocked by an unacknowledged interrupt adds nothing, since only the
    // guest's acknowledge can release it.
    if (pending.pending) {
        if (pending.due_cyc > t)
            r = std::min(r, until(pending.due_cyc));
        else if (irq_flag == 0)
            r = 0;
    }
    if (pending_present_due) r = std::min(r, until(pending_present_due));
    // read_delay is already a remaining count, not an absolute cycle, so it is compared directly.
    if (reading && !warm_route_wait_applies() && read_delay > 0 && (uint32_t)read_delay < r) r = (uint32_t)read_delay;
    return r;
}

extern "C" int cdrom_has_disc(void) { return has_disc() ? 1 : 0; }

// Copies exactly four bytes with no terminator; null keeps the current ones.
extern "C" void cdrom_set_disc_scex(const uint8_t* scex) {
    if (scex) std::memcpy(disc_scex, scex, 4);
}

// Resets the controller and optionally changes the disc. With a null path the mounted image stays
// in place, so this also serves as a plain reset.
extern "C" void cdrom_init(const char* cue_path) {
    std::memset(param_fifo, 0, sizeof param_fifo);
    std::memset(response_fifo, 0, sizeof response_fifo);
    param_count = response_read = response_count = 0;
    reset_sector_state();
    g_disc_speed_divisor = 1;
    index_reg = request_reg = irq_flag = 0;
    irq_enable = 0x1F;
    lid = CdromLidState{};
    lid_irq_pending = 0;
    intc_request_latched = 0;
    irq_generation = intc_latched_generation = 0;
    irq_present_due = 0;
    mode_reg = filter_file = filter_channel = cd_muted = 0;
    const uint8_t identity[2][2] = {{128, 0}, {0, 128}};
    std::memcpy(cd_pending_vol, identity, sizeof identity);
    std::memcpy(cd_decode_vol, identity, sizeof identity);
    pending = PendingCmd{};
    queued = QueuedCmd{};
    seek_min = seek_sec = seek_sect = 0;
    setloc_lba = -1;
    setloc_seek_far = setloc_pending = 0;
    warm_routes_reset_all();
    savestate_cd_boost_vblanks = 0;
    if (cue_path) {
        if (iso_handle) iso_close(iso_handle);
        iso_handle = iso_open(cue_path);
    }
    // Depends on both the lid reset and the mount above, since has_disc looks at the two together.
    stat_reg = has_disc() ? 0x02 : 0x10;
    clear_rings_at_init();
    // Written after the rings are cleared, so it becomes record 0 of the new trace.
    trace('N', 0, iso_handle ? 1 : 0, 0);
}

// ---- snapshot helpers used by the lid and the forced reinsert ---------------

namespace cdr {
// Opens the lid for a number of cycles; a second call restarts the period. shell_open_latched
// outlives the closing and lasts until Getstat has reported it. Without with_irq the guest gets no
// INT5 and has to poll.
void lid_open_for(uint64_t cycles, bool with_irq) {
    lid.close_due = now() + cycles;
    lid.physical_open = 1;
    lid.shell_open_latched = 1;
    if (with_irq) {
        lid_irq_pending = 1;
        present_lid_open_irq_if_ready();
    }
}
}  // namespace cdr
