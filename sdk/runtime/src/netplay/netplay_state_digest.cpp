// Machine state digests over the CPU record, the core's clock, interrupt
// and counter state, RAM and the device snapshots.
#include "brevian/netplay/netplay_state_digest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_icache.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_timers.h"
#include "brevian/sio/sio.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_devices.h"
#include "brevian/mdec/mdec.h"
#include "brevian/spu/spu.h"

namespace {

// Reduces machine state to CRC-32 values, so that two states can be compared by a few short
// numbers. Device digests take a snapshot into a scratch buffer and hash it; the wider digests
// then hash those results in a fixed order. A missing or failed piece is counted here, because the
// digest itself has no separate error value. The buffers and this counter are shared without
// locks, so digests must not run on two threads at once.
uint64_t s_failures;
void failed() { s_failures++; }

// A running CRC-32: starts at 0xFFFFFFFF, inverted when read.
struct Crc {
    uint32_t r = 0xFFFFFFFFu;
    void bytes(const void* p, size_t n) { r = crc32_update(r, p, n); }
    // Splitting the value low byte first makes the result independent of the host's byte order.
    void u16(uint16_t v) {
        const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
        bytes(b, 2);
    }
    void u32(uint32_t v) {
        const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
        bytes(b, 4);
    }
    void u64(uint64_t v) {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void words(const uint32_t* w, size_t n) {
        for (size_t i = 0; i < n; i++) u32(w[i]);
    }
    // Leaves r unchanged, so more data can be added after reading. With no data at all the result
    // is 0.
    uint32_t done() const { return ~r; }
};

// Scratch buffers that only grow (never freed), so repeated digests do not
// allocate. A failed growth keeps the old buffer.
struct Scratch {
    uint8_t* p = nullptr;
    size_t cap = 0;
    bool fit(size_t n) {
        if (n <= cap) return true;
        // On failure realloc returns null and leaves the old block alive. Storing that null in p
        // at once would lose the block while cap still claimed its size.
        void* q = std::realloc(p, n);
        if (!q) return false;
        p = (uint8_t*)q;
        cap = n;
        return true;
    }
};
// The SPU, MDEC and DMA digests take turns with s_shared_buf. Each finishes its CRC before the
// next snapshot overwrites the bytes, so no pointer into it may be kept.
Scratch s_cdrom_buf, s_gpu_buf, s_sio_buf, s_sio_parts_buf, s_shared_buf;

// A device snapshot written into a scratch buffer: its size, or 0 (counted
// as a failure) when the device has nothing or the buffer cannot grow.
uint32_t write_snapshot(Scratch& s, uint32_t (*size)(void), void (*write)(uint8_t*)) {
    const uint32_t n = size();
    if (!n || !s.fit(n)) {
        failed();
        return 0;
    }
    // The writer is not told the buffer size. It relies on size() above, so the device state must
    // not change between the two calls.
    write(s.p);
    return n;
}

// Returns 0 on failure, but a real CRC can also be 0; only the failure count tells them apart.
uint32_t snapshot_crc(Scratch& s, uint32_t (*size)(void), void (*write)(uint8_t*)) {
    const uint32_t n = write_snapshot(s, size, write);
    return n ? crc32_compute(s.p, n) : 0;
}

void dma_write(uint8_t* p) { dma_snapshot_write(p); }

// -1 means the environment has not been read yet; after that it holds 0 or 1, so the lookup and
// the notice happen once.
int s_regs_only = -1;
bool spu_regs_only() {
    if (s_regs_only < 0) {
        const char* v = psx_env_text("PSX_RB_SPU_DIG_REGS_ONLY");
        // Only the exact text "1" turns this on; "true", "01" or an unset variable leaves SPU RAM
        // in the digest.
        s_regs_only = v && !std::strcmp(v, "1");
        if (s_regs_only) {
            std::fputs("brevian: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 \xE2\x80\x94 skip SPU RAM in "
                       "spu/aux)\n",
                       stderr);
            std::fflush(stderr);
        }
    }
    return s_regs_only;
}

}  // namespace

extern "C" {

// Hashes five groups of state separately, then combines them, so a mismatch in core can be traced
// to its group. A null cpu skips every group, RAM included, and gives all zeros. out may be null.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreParts* out) {
    NetplayCoreParts p{};
    if (!cpu) {
        failed();
        if (out) *out = p;
        return;
    }
    {
        Crc c;
        // The fields and their order define the digest. Both sides of a comparison must use the
        // same ones, or equal states will look different.
        c.words(cpu->gpr, 32);
        c.u32(cpu->pc);
        c.u32(cpu->hi);
        c.u32(cpu->lo);
        c.u32(cpu->cop0[PSX_COP0_SR]);
        c.u32(cpu->cop0[PSX_COP0_CAUSE]);
        c.u32(cpu->cop0[PSX_COP0_EPC]);
        c.words(cpu->gte_data, 32);
        c.words(cpu->gte_ctrl, 32);
        p.cpu = c.done();
    }
    {
        Crc c;
        c.u64(psx_cycle_count);
        c.u32(g_i_stat);
        c.u32(g_i_mask);
        c.u32(interrupts_get_cycles_since_vblank());
        c.words(g_psx_icache_tv, 1024);
        p.clock_irq = c.done();
    }
    {
        uint16_t counter[3], target[3];
        uint32_t mode[3], frac[3];
        int irq_line[3];
        timers_get_snapshot(counter, mode, target, irq_line, frac);
        Crc c;
        // The arrays go in one after another, 6 + 12 + 6 + 12 + 12 = 48 bytes in all.
        for (uint16_t v : counter) c.u16(v);
        c.words(mode, 3);
        for (uint16_t v : target) c.u16(v);
        for (int v : irq_line) c.u32((uint32_t)v);
        c.words(frac, 3);
        p.timers = c.done();
    }
    // If RAM is unavailable, ram stays 0 and that 0 still goes into core, so core alone does not
    // reveal the failure.
    if (const uint8_t* ram = memory_get_ram_ptr()) p.ram = crc32_compute(ram, PSX_RAM_SIZE);
    else failed();
    {
        Crc c;
        const uint32_t n = dirty_ram_get_bitmap_word_count();
        for (uint32_t i = 0; i < n; i++) c.u32(dirty_ram_get_bitmap_word(i));
        p.dirty = c.done();
    }
    {
        Crc c;
        c.u32(p.cpu);
        c.u32(p.clock_irq);
        c.u32(p.timers);
        c.u32(p.ram);
        c.u32(p.dirty);
        p.core = c.done();
    }
    if (out) *out = p;
}

// A null cpu gives 0 and adds one failure.
uint32_t netplay_core_digest(const CPUState* cpu) {
    NetplayCoreParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}

// Covers the GPU snapshot and then VRAM. An absent snapshot or VRAM is counted and the rest is
// still hashed, but a buffer that cannot grow ends the call with 0.
uint32_t netplay_av_digest(void) {
    Crc c;
    const uint32_t n = gpu_snapshot_bytes();
    if (n) {
        if (!s_gpu_buf.fit(n)) {
            failed();
            return 0;
        }
        gpu_snapshot_write(s_gpu_buf.p);
        c.bytes(s_gpu_buf.p, n);
    } else {
        failed();
    }
    if (const uint16_t* vram = gpu_get_vram()) c.bytes(vram, GPU_VRAM_BYTES);
    else failed();
    return c.done();
}

uint32_t netplay_spu_regs_digest(void) { return snapshot_crc(s_shared_buf, spu_snapshot_bytes, spu_snapshot_write); }

// The snapshot's CRC is hashed again as four bytes, with SPU RAM after it. Even in registers-only
// mode the result is therefore not interchangeable with netplay_spu_regs_digest.
uint32_t netplay_spu_digest(void) {
    const uint32_t r = snapshot_crc(s_shared_buf, spu_snapshot_bytes, spu_snapshot_write);
    Crc c;
    c.u32(r);
    // Both sides of a comparison need the same setting, since it decides whether SPU RAM is part
    // of the value.
    if (!spu_regs_only()) {
        const uint8_t* ram = spu_get_ram_ptr();
        if (ram) c.bytes(ram, spu_get_ram_bytes());
        else failed();
    }
    return c.done();
}

uint32_t netplay_mdec_digest(void) { return snapshot_crc(s_shared_buf, mdec_snapshot_bytes, mdec_snapshot_write); }

uint32_t netplay_aux_digest(void) {
    Crc c;
    c.u32(netplay_spu_digest());
    c.u32(netplay_mdec_digest());
    return c.done();
}

uint32_t netplay_spad_digest(void) {
    const uint8_t* spad = memory_get_scratchpad_ptr();
    if (!spad) {
        failed();
        return 0;
    }
    return crc32_compute(spad, PSX_SCRATCHPAD_SIZE);
}

uint32_t netplay_dma_digest(void) { return snapshot_crc(s_shared_buf, dma_snapshot_bytes, dma_write); }

// With section ends 10, 20, 30, 40, 50 and a 50-byte snapshot, only the first 40 bytes are hashed.
// If the last end is not the snapshot size, all of it is hashed.
uint32_t netplay_sio_digest(void) {
    const uint32_t n = write_snapshot(s_sio_buf, sio_snapshot_bytes, sio_snapshot_write);
    if (!n) return 0;
    uint32_t ends[5] = {0, 0, 0, 0, 0};
    sio_snapshot_section_ends(ends);
    // Without the meta section when the ends describe this snapshot.
    const uint32_t len = (ends[4] == n && ends[3] <= n) ? ends[3] : n;
    return crc32_compute(s_sio_buf.p, len);
}

// Hashes each section on its own. The output is zeroed first, so every early return leaves zeros.
void netplay_sio_digest_parts(NetplaySioParts* out) {
    if (!out) return;
    *out = NetplaySioParts{};
    const uint32_t n = write_snapshot(s_sio_parts_buf, sio_snapshot_bytes, sio_snapshot_write);
    if (!n) return;
    uint32_t ends[5] = {0, 0, 0, 0, 0};
    sio_snapshot_section_ends(ends);
    // The ends must not decrease: ends[i] - from is unsigned, and a negative length would wrap to
    // a huge one and read past the buffer. The check on ends[4] below then keeps the last section
    // inside the snapshot.
    for (int i = 1; i < 5; i++)
        if (ends[i] < ends[i - 1]) {
            failed();
            return;
        }
    if (ends[4] != n) {
        failed();
        return;
    }
    uint32_t* parts[5] = {&out->regs, &out->pads, &out->mc, &out->pace, &out->meta};
    uint32_t from = 0;
    for (int i = 0; i < 5; i++) {
        *parts[i] = crc32_compute(s_sio_parts_buf.p + from, ends[i] - from);
        // Each section starts where the previous one ended: ends of 10 and 20 make the second
        // cover bytes 10 to 19.
        from = ends[i];
    }
}

uint32_t netplay_cdrom_digest(void) { return snapshot_crc(s_cdrom_buf, cdrom_snapshot_bytes, cdrom_snapshot_write); }

// Combines device and scratchpad state that netplay_core_digest does not hash. GPU state is not
// included; netplay_av_digest covers that.
uint32_t netplay_baseline_ext_digest(void) {
    Crc c;
    c.u32(netplay_aux_digest());
    c.u32(netplay_cdrom_digest());
    c.u32(netplay_spad_digest());
    c.u32(netplay_dma_digest());
    c.u32(netplay_sio_digest());
    return c.done();
}

// Covers the core parts and the CD-ROM only, so a difference confined to the GPU, SPU or SIO
// snapshots does not show here.
uint32_t netplay_master_digest(const CPUState* cpu) {
    // Without this check the zero core digest would be mixed with the CD-ROM's and come out
    // looking like an ordinary value.
    if (!cpu) {
        failed();
        return 0;
    }
    Crc c;
    c.u32(netplay_core_digest(cpu));
    c.u32(netplay_cdrom_digest());
    return c.done();
}

// The count only grows, so compare it before and after a digest to see whether that digest failed.
uint64_t netplay_digest_failures(void) { return s_failures; }

// Makes the next SPU digest read the environment again. The failure count and the scratch buffers
// are kept.
void netplay_state_digest_reset_for_tests(void) { s_regs_only = -1; }

}  // extern "C"

// Recomputes shared pieces instead of reusing them, so it is costly and one fault is counted
// several times. A missing SPU snapshot adds four failures: through spu_regs, spu, aux and
// baseline_ext. The machine must stay still during the call, or the entries will describe
// different moments.
void netplay_named_digests(const CPUState* cpu, NetplayNamedDigest out[NETPLAY_NAMED_DIGESTS]) {
    NetplayCoreParts c;
    netplay_core_digest_parts(cpu, &c);
    NetplaySioParts sio;
    netplay_sio_digest_parts(&sio);
    const NetplayNamedDigest all[NETPLAY_NAMED_DIGESTS] = {
        {"cpu", c.cpu},
        {"clock_irq", c.clock_irq},
        {"timers", c.timers},
        {"ram", c.ram},
        {"dirty", c.dirty},
        {"core", c.core},
        {"av", netplay_av_digest()},
        {"spu_regs", netplay_spu_regs_digest()},
        {"spu", netplay_spu_digest()},
        {"mdec", netplay_mdec_digest()},
        {"aux", netplay_aux_digest()},
        {"spad", netplay_spad_digest()},
        {"dma", netplay_dma_digest()},
        {"sio", netplay_sio_digest()},
        {"sio_regs", sio.regs},
        {"sio_pads", sio.pads},
        {"sio_mc", sio.mc},
        {"sio_pace", sio.pace},
        {"sio_meta", sio.meta},
        {"cdrom", netplay_cdrom_digest()},
        {"baseline_ext", netplay_baseline_ext_digest()},
        {"master", netplay_master_digest(cpu)},
    };
    for (int i = 0; i < NETPLAY_NAMED_DIGESTS; i++) out[i] = all[i];
}
