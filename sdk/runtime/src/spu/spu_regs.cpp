// The SPU's face to the machine: register reads and writes, the sound-RAM
// transfer port and DMA channel 4, the event ring, debug getters and the
// snapshot payload.
#include <cstdlib>
#include <cstring>
#include <new>

#include "brevian/platform/psx_large_block.h"
#include "brevian/spu/audio_trace.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/spu/spu.h"
#include "spu_internal.h"

// Turns guest accesses to the SPU's address window into changes of the shared state `g` and of
// sound RAM. A write is stored in `g.regs` first and then runs its side effect, while a read takes
// live values such as envelope, sweep level and status from `g` where the stored word would be
// stale. The data port and both DMA calls share one transfer address, which they check against the
// IRQ address, use and then advance. Events go to a ring that copies a voice's registers at that
// moment. Snapshots pass through one writer and one parser that must agree field by field.
extern uint64_t s_frame_count;

namespace spu {
namespace {

// A ring indexed by masking with SPU_EVENT_CAP - 1, which works only while the capacity is a power
// of two.
SpuEvent s_events[SPU_EVENT_CAP];
// Written in the steady state: committed when the machine starts.
[[maybe_unused]] const int s_events_committed = psx_register_committed(s_events, sizeof s_events);
// Both counters move together and are cleared together. Neither is wrapped to the capacity, so the
// total also tells how much of the ring has been filled.
uint64_t s_event_idx, s_event_seq;

// Voice index and register offset of a voice register address, or -1.
int voice_of(uint32_t addr, uint32_t& off) {
    // The voice area is 24 blocks of 16 bytes, so it ends at 0x1F801C00 + 0x180. For 0x1F801C2C
    // the offset is 0xC and the voice is 2. `off` is left untouched when the result is -1.
    if (addr < 0x1F801C00u || addr >= 0x1F801D80u) return -1;
    off = (addr - 0x1F801C00u) & 0xFu;
    return (int)((addr - 0x1F801C00u) >> 4);
}

inline uint32_t pair32(uint32_t xx) { return R(xx) | ((uint32_t)R(xx + 2) << 16); }

// Field order and widths are the format: parse_payload reads the same sequence, so a change here
// needs the same change there and in the part offsets of spu_snapshot_part_digests. A voice takes
// 106 bytes. Sound RAM, the event ring and the render and peak counters are not part of the
// payload.
void write_payload(uint8_t* out) {
    LeOut w{out};
    for (uint16_t r : g.regs) w.u16(r);
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        const SpuVoice& v = g.voices[vi];
        w.u32((uint32_t)v.active);
        w.u32(v.cur_addr);
        w.u32(v.repeat_addr);
        // The block's 28 samples go first and the three carried over from the previous block
        // follow, which is not their order in memory. The parser undoes this with the same two
        // loops.
        for (int i = 3; i < 31; i++) w.u16((uint16_t)v.decoded[i]);
        for (int i = 0; i < 3; i++) w.u16((uint16_t)v.decoded[i]);
        w.u32((uint32_t)v.sample_idx);
        w.u32(v.phase);
        w.u16((uint16_t)v.hist1);
        w.u16((uint16_t)v.hist2);
        w.u8(v.flags);
        w.u16(v.env_level);
        w.u32(v.adsr_divider);
        w.u8(v.adsr_phase);
        for (const SweepEnv& s : g.sweep_voice[vi]) {
            w.u16((uint16_t)s.level);
            w.u32(s.divider);
        }
    }
    w.u32(g.transfer_addr);
    w.u32(g.key_on_count);
    w.u32(g.endx_latch);
    w.u32(g.kon_latch);
    w.u32(g.koff_latch);
    w.u8(g.irq_flag);
    w.u16(g.noise_lfsr);
    w.u32((uint32_t)g.noise_timer);
    w.u32(g.rev_cur);
    w.u8(g.rev_phase);
    w.u32((uint32_t)g.rev_in_hold_l);
    w.u32((uint32_t)g.rev_in_hold_r);
    w.u32((uint32_t)g.rev_out_l);
    w.u32((uint32_t)g.rev_out_r);
    for (const auto& side : g.rev_resample)
        for (int16_t s : side) w.u16((uint16_t)s);
    w.u8(g.rev_res_pos);
    w.u32(g.capture_pos);
    for (const SweepEnv& s : g.sweep_main) {
        w.u16((uint16_t)s.level);
        w.u32(s.divider);
    }
}

// Parses a payload into `st` (which holds the live state's other fields);
// false when a field holds a value the SPU never produces.
bool parse_payload(const uint8_t* in, State& st) {
    LeIn r{in};
    for (uint16_t& x : st.regs) x = r.u16();
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        SpuVoice& v = st.voices[vi];
        v.active = (int)r.u32();
        v.cur_addr = r.u32();
        v.repeat_addr = r.u32();
        for (int i = 3; i < 31; i++) v.decoded[i] = (int16_t)r.u16();
        for (int i = 0; i < 3; i++) v.decoded[i] = (int16_t)r.u16();
        v.sample_idx = (int)r.u32();
        v.phase = r.u32();
        v.hist1 = (int16_t)r.u16();
        v.hist2 = (int16_t)r.u16();
        v.flags = r.u8();
        v.env_level = r.u16();
        v.adsr_divider = r.u32();
        v.adsr_phase = r.u8();
        for (SweepEnv& s : st.sweep_voice[vi]) {
            s.level = (int16_t)r.u16();
            s.divider = r.u32();
        }
        // sample_idx indexes the decoded block (28 = fetch the next one).
        if (v.sample_idx < 0 || v.sample_idx > 28) return false;
    }
    st.transfer_addr = r.u32();
    st.key_on_count = r.u32();
    st.endx_latch = r.u32();
    st.kon_latch = r.u32();
    st.koff_latch = r.u32();
    st.irq_flag = r.u8();
    st.noise_lfsr = r.u16();
    st.noise_timer = (int32_t)r.u32();
    st.rev_cur = r.u32();
    st.rev_phase = r.u8();
    st.rev_in_hold_l = (int32_t)r.u32();
    st.rev_in_hold_r = (int32_t)r.u32();
    st.rev_out_l = (int32_t)r.u32();
    st.rev_out_r = (int32_t)r.u32();
    for (auto& side : st.rev_resample)
        for (int16_t& s : side) s = (int16_t)r.u16();
    st.rev_res_pos = r.u8();
    st.capture_pos = r.u32();
    for (SweepEnv& s : st.sweep_main) {
        s.level = (int16_t)r.u16();
        s.divider = r.u32();
    }
    // Out-of-range positions are refused, not wrapped. The resample position must fit the 32-entry
    // buffers, and the phase is 0 or 1.
    if (st.rev_res_pos > 31 || st.rev_phase > 1) return false;
    // The capture position is an even byte offset within 0x400 bytes, so 0x3FE is the last one
    // accepted.
    if (st.capture_pos > 0x3FEu || (st.capture_pos & 1u)) return false;
    // Addresses index sound RAM directly; keep them inside it.
    st.transfer_addr &= 0x7FFFFu;
    // Bit 0 is cleared as well, which keeps the reverb position on a 16-bit sample boundary.
    st.rev_cur &= 0x7FFFEu;
    for (SpuVoice& v : st.voices) {
        v.cur_addr &= 0x7FFFFu;
        v.repeat_addr &= 0x7FFFFu;
    }
    return true;
}

}  // namespace

// Takes the registers as they stand at the call, so later writes don't alter a logged event. Once
// the ring is full, the newest entry overwrites the oldest.
void record_event(uint8_t kind, uint8_t voice, uint32_t addr) {
    SpuEvent& e = s_events[s_event_idx & (SPU_EVENT_CAP - 1)];
    e.seq = s_event_seq;
    e.frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.voice = voice;
    e.addr = addr;
    // Events without a voice, such as the IRQ event's 255, get zeros in the register fields, so
    // nothing remains from the slot's previous entry.
    if (voice < SPU_VOICES) {
        const uint16_t* vr = &g.regs[voice * 8];
        e.pitch = vr[2];
        e.adsr_lo = vr[4];
        e.adsr_hi = vr[5];
        e.vol_l = vr[0];
        e.vol_r = vr[1];
    } else {
        e.pitch = e.adsr_lo = e.adsr_hi = e.vol_l = e.vol_r = 0;
    }
    s_event_idx++;
    s_event_seq++;
}

void events_clear() {
    // Entries past the total were never written and are still zero.
    const uint64_t used = s_event_seq < SPU_EVENT_CAP ? s_event_seq : SPU_EVENT_CAP;
    // Clearing just the used entries avoids touching the whole ring after a short run.
    std::memset(s_events, 0, sizeof(SpuEvent) * used);
    s_event_idx = s_event_seq = 0;
}

}  // namespace spu

using namespace spu;

extern "C" {

uint32_t spu_read(uint32_t addr) {
    // Dropping the top three address bits folds the cached and uncached mirrors onto one physical
    // address. Clearing bit 0 then makes the access a halfword one, so the comparisons below see
    // even addresses.
    addr &= 0x1FFFFFFFu;
    addr &= ~1u;
    if (addr >= 0x1F801E00u && addr < 0x1F801E60u) {
        // Each voice has a left and right halfword here: 0x1F801E06 gives voice 1, side 1.
        const uint32_t vi = (addr - 0x1F801E00u) >> 2, side = (addr >> 1) & 1u;
        return (uint16_t)effective_volume(g.regs[vi * 8 + side], g.sweep_voice[vi][side]);
    }
    if (addr < 0x1F801C00u || addr >= 0x1F801E00u) return 0;
    uint32_t off = 0;
    const int vi = voice_of(addr, off);
    if (vi >= 0) {
        if (off <= 2) {
            const uint16_t raw = reg(addr);
            // A fixed volume reads back as written, not doubled. In sweep mode the moving level is
            // returned instead of the sweep settings.
            return (raw & 0x8000u) ? (uint16_t)g.sweep_voice[vi][off >> 1].level : raw;
        }
        // The envelope runs in the voice state, so the stored register word isn't its current
        // level.
        if (off == 0xC) return g.voices[vi].env_level;
        return reg(addr);
    }
    switch (addr) {
    case 0x1F801D80:
    case 0x1F801D82: {
        const uint16_t raw = reg(addr);
        return (raw & 0x8000u) ? (uint16_t)g.sweep_main[(addr >> 1) & 1u].level : raw;
    }
    case 0x1F801DB8:
    case 0x1F801DBA: {
        const int side = (addr == 0x1F801DBA) ? 1 : 0;
        return (uint16_t)effective_volume(R(0x80 + 2 * side), g.sweep_main[side]);
    }
    case 0x1F801D9C: return g.endx_latch & 0xFFFFu;
    case 0x1F801D9E: return (g.endx_latch >> 16) & 0xFFu;
    case 0x1F801DAE: {
        const uint32_t c = R(0xAA);
        // Control bits 0..5 are mirrored, control bit 5 appears again as bit 7, the IRQ flag is
        // bit 6, and bit 11 tells which half of the capture buffer is in use. With control 0x8021,
        // the flag set and capture position 0x200, the sum is 0x21 + 0x80 + 0x40 + 0x800 = 0x8E1.
        // The terms share no bits, so adding equals OR.
        return (c & 0x3Fu) + ((c & 0x20u) * 4u) + (g.irq_flag ? 0x40u : 0u) + ((g.capture_pos & 0x200u) * 4u);
    }
    default: return reg(addr);
    }
}

void spu_write(uint32_t addr, uint32_t value) {
    addr &= 0x1FFFFFFFu;
    addr &= ~1u;
    if (addr < 0x1F801C00u || addr >= 0x1F801E00u) return;
    const uint16_t v16 = (uint16_t)value;
    audio_trace_event(AUDIO_EV_REG_WRITE, addr, v16);
    // Must come before the side effects: irq_check reads the control word through R(0xAA), so a
    // write that enables the interrupt has to be visible to its own check.
    reg(addr) = v16;
    uint32_t off = 0;
    const int vi = voice_of(addr, off);
    if (vi >= 0) {
        if (off == 0xE) {
            // The register counts 8-byte units, but the address is rounded down to a 16-byte
            // block: 0x1003 becomes 0x8018 and then 0x8010.
            g.voices[vi].repeat_addr = ((uint32_t)v16 * 8u) & 0x7FFF0u;
        } else if (off <= 2) {
            SweepEnv& sw = g.sweep_voice[vi][off >> 1];
            // A fixed volume sets the level at once, so 0x3FFF gives 0x7FFE. A sweep write leaves
            // the level alone, and the sweep carries on from the volume in force.
            if (!(v16 & 0x8000u)) sw.level = (int16_t)(uint16_t)(v16 << 1);
            sw.divider = 0;
        }
        return;
    }
    switch (addr) {
    case 0x1F801D80:
    case 0x1F801D82: {
        SweepEnv& sw = g.sweep_main[(addr >> 1) & 1u];
        if (!(v16 & 0x8000u)) sw.level = (int16_t)(uint16_t)(v16 << 1);
        sw.divider = 0;
        break;
    }
    case 0x1F801D88:
        // The latch keeps the other half's last written bits, but key_on gets only the half just
        // written. Passing the whole latch would start the other half's voices again.
        g.kon_latch = (g.kon_latch & 0xFFFF0000u) | v16;
        key_on(v16);
        break;
    case 0x1F801D8A:
        g.kon_latch = (g.kon_latch & 0xFFFFu) | ((uint32_t)v16 << 16);
        key_on((uint32_t)v16 << 16);
        break;
    case 0x1F801D8C:
        g.koff_latch = (g.koff_latch & 0xFFFF0000u) | v16;
        key_off(v16);
        break;
    case 0x1F801D8E:
        g.koff_latch = (g.koff_latch & 0xFFFFu) | ((uint32_t)v16 << 16);
        key_off((uint32_t)v16 << 16);
        break;
    case 0x1F801DA2: g.rev_cur = (uint32_t)v16 * 8u; break;
    // Moving the IRQ address can place it on the current transfer address, so the check runs now
    // and doesn't wait for the next transfer.
    case 0x1F801DA4: irq_check(g.transfer_addr, 2); break;
    case 0x1F801DA6:
        g.transfer_addr = (uint32_t)v16 * 8u;
        // Compares the two registers directly in 8-byte units. The flag holds back a second
        // interrupt until a control write with bit 6 clear resets it.
        if ((R(0xAA) & 0x40u) && R(0xA4) == v16 && !g.irq_flag) {
            g.irq_flag = 1;
            psx_irq_raise(9, (uint32_t)v16 * 8u);
            record_event(SPU_EV_IRQ, 255, (uint32_t)v16 * 8u);
        }
        break;
    case 0x1F801DA8:
        irq_check(g.transfer_addr, 2);
        // A halfword that would cross the end of sound RAM is dropped, yet the address still moves
        // on and wraps: 0x7FFFE + 2 becomes 0.
        if (g.transfer_addr + 1 < SPU_RAM_BYTES) {
            g_ram[g.transfer_addr] = (uint8_t)v16;
            g_ram[g.transfer_addr + 1] = (uint8_t)(v16 >> 8);
        }
        g.transfer_addr = (g.transfer_addr + 2) & 0x7FFFFu;
        break;
    case 0x1F801DAA:
        // Clearing bit 6 is also the acknowledge, which lets the next match raise the interrupt
        // again.
        if (!(v16 & 0x40u)) g.irq_flag = 0;
        else irq_check(g.transfer_addr, 2);
        break;
    default: break;
    }
}

void spu_dma_write(uint32_t word) {
    // The check covers all four bytes and must precede the advance, or it would test the following
    // word.
    irq_check(g.transfer_addr, 4);
    if (g.transfer_addr + 3 < SPU_RAM_BYTES) {
        uint8_t* p = &g_ram[g.transfer_addr];
        p[0] = (uint8_t)word;
        p[1] = (uint8_t)(word >> 8);
        p[2] = (uint8_t)(word >> 16);
        p[3] = (uint8_t)(word >> 24);
    }
    g.transfer_addr = (g.transfer_addr + 4) & 0x7FFFFu;
}

uint32_t spu_dma_read(void) {
    irq_check(g.transfer_addr, 4);
    uint32_t w = 0;
    if (g.transfer_addr + 3 < SPU_RAM_BYTES) {
        const uint8_t* p = &g_ram[g.transfer_addr];
        // The top byte is widened to unsigned before the shift so that it can't land in the sign
        // bit of an int.
        w = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
    }
    g.transfer_addr = (g.transfer_addr + 4) & 0x7FFFFu;
    return w;
}

int spu_dma_ready(void) { return 1; }
const uint8_t* spu_get_ram(void) { return g_ram; }
uint8_t* spu_get_ram_ptr(void) { return g_ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

// Copies without moving the transfer address or testing the IRQ address, so looking at RAM doesn't
// disturb the machine. Returns the bytes copied, cut at the end of RAM. The start is checked
// first, since the subtraction would otherwise wrap.
uint32_t spu_ram_peek(uint32_t addr, uint8_t* out, uint32_t len) {
    if (addr >= SPU_RAM_BYTES || !out) return 0;
    const uint32_t n = len < SPU_RAM_BYTES - addr ? len : SPU_RAM_BYTES - addr;
    std::memcpy(out, &g_ram[addr], n);
    return n;
}

uint16_t spu_ctrl_read(void) { return R(0xAA); }

void spu_debug_info(SpuDebugInfo* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    o->ctrl = R(0xAA);
    for (int vi = 0; vi < SPU_VOICES; vi++)
        if (g.voices[vi].active) o->active_mask |= 1u << vi;
    // Halving brings the level back to the register's scale: 0x3FFF is doubled to 0x7FFE and
    // reported as 0x3FFF.
    o->main_l = (int16_t)(effective_volume(R(0x80), g.sweep_main[0]) >> 1);
    o->main_r = (int16_t)(effective_volume(R(0x82), g.sweep_main[1]) >> 1);
    o->cd_l = Rs(0xB0);
    o->cd_r = Rs(0xB2);
    o->key_on_count = g.key_on_count;
    o->render_frames = g.render_frames;
    o->nonzero_frames = g.nonzero_frames;
    o->last_peak = g.last_peak;
    o->peak = g.peak;
    spu_cd_ring_counters(&o->cd_frames, &o->cd_push_frames, &o->cd_overflow_frames, &o->cd_underflow_frames);
}

void spu_get_voice_state(int vi, SpuVoiceState* o) {
    if (!o) return;
    // Cleared before the index check, so a voice number out of range yields an all-zero state.
    std::memset(o, 0, sizeof *o);
    if (vi < 0 || vi >= SPU_VOICES) return;
    const SpuVoice& v = g.voices[vi];
    const uint16_t* r = &g.regs[vi * 8];
    o->active = v.active;
    o->vol_ctrl_l = r[0];
    o->vol_ctrl_r = r[1];
    o->pitch = r[2];
    o->start_lo = r[3];
    o->adsr_lo = r[4];
    o->adsr_hi = r[5];
    o->loop_lo = r[7];
    o->cur_addr = v.cur_addr;
    o->repeat_addr = v.repeat_addr;
    o->last_flags = v.flags;
    o->sample_idx = (uint8_t)v.sample_idx;
    o->phase = (uint16_t)v.phase;
    o->env_level = v.env_level;
    o->adsr_phase = v.adsr_phase;
    o->vol_cur_l = effective_volume(r[0], g.sweep_voice[vi][0]);
    o->vol_cur_r = effective_volume(r[1], g.sweep_voice[vi][1]);
}

void spu_get_global_state(SpuGlobalState* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    o->ctrl = R(0xAA);
    o->main_vol_l = R(0x80);
    o->main_vol_r = R(0x82);
    o->kon_latch = g.kon_latch & 0xFFFFFFu;
    o->koff_latch = g.koff_latch & 0xFFFFFFu;
    o->pmon = pair32(0x90);
    o->non = pair32(0x94);
    o->eon = pair32(0x98);
    o->endx = g.endx_latch & 0xFFFFFFu;
    for (int vi = 0; vi < SPU_VOICES; vi++) {
        if (g.voices[vi].active) o->active_mask |= 1u << vi;
        if (g.regs[vi * 8] & 0x8000u) o->sweep_l_mask |= 1u << vi;
        if (g.regs[vi * 8 + 1] & 0x8000u) o->sweep_r_mask |= 1u << vi;
    }
    o->irq_flag = g.irq_flag;
    o->reverb_on = (R(0xAA) >> 7) & 1u;
    o->irq_addr = (uint32_t)R(0xA4) * 8u;
    o->reverb_mbase = (uint32_t)R(0xA2) * 8u;
    o->reverb_cur = g.rev_cur;
    o->capture_pos = g.capture_pos;
    o->noise_lfsr = g.noise_lfsr;
    o->sweep_main = ((R(0x80) >> 15) & 1u) | (((R(0x82) >> 15) & 1u) << 1);
}

uint64_t spu_event_total(void) { return s_event_seq; }

// Returns the newest entries, oldest first. With 10 events logged and room for 4, it copies
// numbers 6 to 9. The count is limited to what was logged and to the ring's size, so no unwritten
// or overwritten entry is returned.
uint32_t spu_event_get(SpuEvent* out, uint32_t max_count) {
    if (!out || !max_count) return 0;
    uint64_t n = max_count;
    if (n > s_event_seq) n = s_event_seq;
    if (n > SPU_EVENT_CAP) n = SPU_EVENT_CAP;
    const uint64_t first = s_event_idx - n;
    for (uint64_t i = 0; i < n; i++) out[i] = s_events[(first + i) & (SPU_EVENT_CAP - 1)];
    return (uint32_t)n;
}

void spu_event_reset(void) { events_clear(); }

uint32_t spu_snapshot_bytes(void) { return SPU_SNAPSHOT_BYTES; }

void spu_snapshot_write(uint8_t* p) {
    if (p) write_payload(p);
}

int spu_snapshot_read(const uint8_t* p, uint32_t len) {
    if (!p || len != SPU_SNAPSHOT_BYTES) return 0;
    static State scratch;
    // Starting from the live state preserves the counters that the payload lacks. `g` is replaced
    // only after the parse succeeds, so a refused snapshot changes nothing.
    scratch = g;
    if (!parse_payload(p, scratch)) return 0;
    g = scratch;
    return 1;
}

void spu_snapshot_part_digests(SpuSnapPartDigests* o) {
    if (!o) return;
    std::memset(o, 0, sizeof *o);
    static uint8_t* scratch = nullptr;
    // Allocated on first use and kept for later calls. If the allocation fails, the digests stay
    // zero.
    if (!scratch) scratch = new (std::nothrow) uint8_t[SPU_SNAPSHOT_BYTES];
    if (!scratch) return;
    write_payload(scratch);
    o->regs = crc32_compute(scratch, 512);
    // The voices end at 512 + 24 * 106 = 3056; the global fields follow.
    o->voices = crc32_compute(scratch + 512, 3056 - 512);
    o->tail = crc32_compute(scratch + 3056, SPU_SNAPSHOT_BYTES - 3056);
}

}  // extern "C"
