// The machine snapshot: header bytes, save / load / save identity, the
// header check's reasons, structural and per-section refusals that leave
// the machine untouched, the raw mode's VRAM mirror, file saves that never
// damage an existing file, and the capture.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "machine_fixture.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/machine/machine.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_dma.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_interrupts.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_devices.h"
#include "brevian/gte/psx_gte.h"
#include "brevian/cdrom/cdrom.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_icache.h"
#include "brevian/mdec/mdec.h"
#include "brevian/spu/spu.h"

namespace {

constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

struct Sec {
    uint32_t tag, flags;
    std::vector<uint8_t> payload;
};

uint32_t rd32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24; }
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; i++) b.push_back((uint8_t)(v >> (8 * i)));
}

std::vector<Sec> split(const std::vector<uint8_t>& snap) {
    std::vector<Sec> out;
    size_t at = 36;
    for (uint32_t i = 0; i < rd32(snap.data() + 28); i++) {
        Sec s{rd32(&snap[at]), rd32(&snap[at + 4]), {}};
        const size_t len = rd32(&snap[at + 8]);
        s.payload.assign(snap.begin() + at + 16, snap.begin() + at + 16 + len);
        out.push_back(s);
        at += 16 + len;
    }
    return out;
}

std::vector<uint8_t> join(const std::vector<uint8_t>& snap, const std::vector<Sec>& secs) {
    std::vector<uint8_t> b(snap.begin(), snap.begin() + 28);
    put32(b, (uint32_t)secs.size());
    put32(b, 0);
    for (const Sec& s : secs) {
        put32(b, s.tag);
        put32(b, s.flags);
        put32(b, (uint32_t)s.payload.size());
        put32(b, 0);
        b.insert(b.end(), s.payload.begin(), s.payload.end());
    }
    return b;
}

// A flags-1 payload: raw length and the stream of body.
std::vector<uint8_t> zpayload(uint32_t raw_len, const std::vector<uint8_t>& body) {
    uLongf n = compressBound((uLong)body.size());
    std::vector<uint8_t> p(4 + n);
    compress2(p.data() + 4, &n, body.data(), (uLong)body.size(), 1);
    p.resize(4 + n);
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(raw_len >> (8 * i));
    return p;
}

Sec* find(std::vector<Sec>& secs, uint32_t tag) {
    for (Sec& s : secs)
        if (s.tag == tag) return &s;
    return nullptr;
}

std::string sha(const void* p, size_t n) { return psx_sha256_hex_string(p, n); }

}  // namespace

class BootState : public Machine {
protected:
    void SetUp() override {
        Machine::SetUp();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        dma_init();
        gpu_vram_dirty_set_tracking(0);
        boot_state_vram_mirror_reset();
        fill(1);
    }
    void TearDown() override {
        gpu_vram_dirty_set_tracking(0);
        Machine::TearDown();
    }
    // A machine whose every part holds values of its own.
    void fill(uint32_t seed) {
        uint32_t x = seed * 2654435761u;
        auto next = [&x] { return x = x * 1664525u + 1013904223u; };
        uint8_t* ram = memory_get_ram_ptr();
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 4) {
            const uint32_t v = i < 0x100000 ? next() : i * seed;  // half noise, half compressible
            std::memcpy(ram + i, &v, 4);
        }
        for (uint32_t i = 0; i < PSX_SCRATCHPAD_SIZE; i++) memory_get_scratchpad_ptr()[i] = (uint8_t)(i * seed);
        uint16_t* vram = gpu_get_vram_ptr();
        for (uint32_t i = 0; i < GPU_VRAM_PIXELS; i++) vram[i] = (uint16_t)(i * seed);
        for (int r = 1; r < 32; r++) cpu.gpr[r] = next();
        cpu.pc = 0x80010000u + seed * 4;
        cpu.hi = next();
        cpu.lo = next();
        cpu.cop0[12] = 0x40000401u;
        for (int r = 0; r < 32; r++) cpu.gte_data[r] = next(), cpu.gte_ctrl[r] = next();
        gte_canonicalize_cpu_state(&cpu);  // the form the GTE keeps its registers in
        g_i_stat = 0x5;
        g_i_mask = 0xD;
        dma_write(0x1F8010F0u, 0x0FEDCBA9u + seed);
    }
    std::vector<uint8_t> save(bool raw = false) {
        uint8_t* p = nullptr;
        size_t n = 0;
        EXPECT_EQ(raw ? boot_state_save_buffer_raw(&cpu, kBios, kEntry, &p, &n)
                      : boot_state_save_buffer(&cpu, kBios, kEntry, &p, &n),
                  1);
        std::vector<uint8_t> v(p, p + n);
        std::free(p);
        return v;
    }
    int load(const std::vector<uint8_t>& b) { return boot_state_load_buffer(b.data(), b.size(), kBios, kEntry, &cpu); }
    // Loads s on the odd layout below and expects its body back.
    void expect_odd_body_loads(const std::vector<uint8_t>& s);
    std::string digest() {
        return sha(memory_get_ram_ptr(), PSX_RAM_SIZE) + sha(memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_SIZE) +
               sha(gpu_get_vram(), GPU_VRAM_BYTES) + sha(&cpu, offsetof(CPUState, read_word));
    }
};

TEST_F(BootState, HeaderBytesAndSaveLoadSaveIdentity) {
    const std::vector<uint8_t> a = save();
    const uint8_t head[8] = {0x42, 0x58, 0x53, 0x50, 0x07, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(a.data(), head, 8));
    EXPECT_EQ(rd32(&a[8]), kBios);
    EXPECT_EQ(rd32(&a[12]), kEntry);
    const uint8_t tail[20] = {0xf6, 0x3e, 0xc3, 0xf2, 0x16, 0, 0, 0, 0x0a, 0, 0, 0, 0x12, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(a.data() + 16, tail, 20));
    // Section order and compression: 4-6 never, small ones stored.
    const std::vector<Sec> secs = split(a);
    std::vector<uint32_t> tags;
    for (const Sec& s : secs) tags.push_back(s.tag);
    EXPECT_EQ(tags, (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 14, 17, 18}));
    for (const Sec& s : secs) {
        // The audio section (an empty CD ring here) is over 256 bytes.
        const bool compressed = s.tag <= 3 || (s.tag >= 7 && s.tag <= 13) || s.tag == 15 || s.tag == 16 || s.tag == 18;
        EXPECT_EQ(s.flags, compressed ? 1u : 0u) << "tag " << s.tag;
    }

    const std::string before = digest();
    const std::vector<uint8_t> raw = save(true);
    fill(7);
    ASSERT_NE(digest(), before);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load(a), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("savestate: load_timing read=0.0 inflate="),
              std::string::npos);
    EXPECT_EQ(digest(), before);
    EXPECT_EQ(save(), a);
    EXPECT_EQ(dma_read(0x1F8010F0u), 0x0FEDCBA9u + 1);
    // The raw form holds the same machine.
    fill(9);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load(raw), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(digest(), before);
}

TEST_F(BootState, HeaderCheckReasons) {
    std::vector<uint8_t> a = save();
    char reason[256];
    EXPECT_EQ(boot_state_check_buffer(a.data(), 35, kBios, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "missing_or_truncated");
    std::vector<uint8_t> big(BOOT_STATE_MAX_BYTES + 1);
    std::memcpy(big.data(), a.data(), 36);
    EXPECT_EQ(boot_state_check_buffer(big.data(), big.size(), kBios, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "too_large");
    EXPECT_EQ(boot_state_check_buffer(a.data(), a.size(), kBios, kEntry, reason, sizeof reason), 1);
    EXPECT_STREQ(reason, "");
    a[4] = 6;
    EXPECT_EQ(boot_state_check_buffer(a.data(), a.size(), 0x55AA55AAu, kEntry, reason, sizeof reason), 0);
    EXPECT_STREQ(reason, "version=6(want 7..7),bios=1234ABCD(want 55AA55AA)");
    // A short reason buffer holds what fits, terminated.
    char small[12];
    EXPECT_EQ(boot_state_check_buffer(a.data(), a.size(), 0x55AA55AAu, kEntry, small, sizeof small), 0);
    EXPECT_STREQ(small, "version=6(w");
    EXPECT_EQ(boot_state_check_buffer(a.data(), a.size(), 0x55AA55AAu, kEntry, nullptr, 0), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(a), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "boot_state: reject — version=6(want 7..7)\n");
}

TEST_F(BootState, DamagedSnapshotsChangeNothing) {
    const std::vector<uint8_t> good = save();
    const std::vector<Sec> base = split(good);
    std::vector<uint8_t> cpu_body(524, 0x11);
    struct Case {
        const char* what;
        void (*edit)(std::vector<Sec>&, const std::vector<uint8_t>&);
        const char* message;  // after "boot_state: reject — <buffer>: "
    } cases[] = {
        {"flags 2", [](std::vector<Sec>& s, const std::vector<uint8_t>&) { find(s, 16)->flags = 2; },
         "section 15 (tag 16): flags 2\n"},
        {"stream too short",
         [](std::vector<Sec>& s, const std::vector<uint8_t>& body) {
             find(s, 1)->payload = zpayload(524, std::vector<uint8_t>(body.begin(), body.begin() + 100));
         },
         "section 1 (tag 1): inflates to 100 bytes, expected 524\n"},
        {"stream too long",
         [](std::vector<Sec>& s, const std::vector<uint8_t>&) {
             find(s, 1)->payload = zpayload(524, std::vector<uint8_t>(600, 1));
         },
         "section 1 (tag 1): inflates to more than 524 bytes\n"},
        {"raw length of another size",
         [](std::vector<Sec>& s, const std::vector<uint8_t>& body) { find(s, 1)->payload = zpayload(100, body); },
         "section 1 (tag 1): raw length 100, expected 524\n"},
        {"raw length 0", [](std::vector<Sec>& s, const std::vector<uint8_t>&) { find(s, 2)->payload = {0, 0, 0, 0}; },
         "section 2 (tag 2): raw length 0 outside 1..67108864\n"},
        {"body of the wrong size",
         [](std::vector<Sec>& s, const std::vector<uint8_t>&) {
             find(s, 12)->flags = 0;
             find(s, 12)->payload.assign(390, 0);
         },
         "section 12 (tag 12): 390 bytes, expected 391\n"},
        {"no controller port", [](std::vector<Sec>& s, const std::vector<uint8_t>&) { find(s, 13)->tag = 99; },
         "tag 13 missing\n"},
        {"DMA body the controller refuses",
         [](std::vector<Sec>& s, const std::vector<uint8_t>&) {
             Sec* d = find(s, 12);
             d->flags = 0;
             d->payload.assign(391, 0);
             d->payload[92 + 2 * 48] = 1;  // an active CD-ROM record with 0 cycles per word
         },
         "section 12 (tag 12): the device refused its 391-byte body\n"},
        {"GPU body cut short",
         [](std::vector<Sec>& s, const std::vector<uint8_t>&) {
             find(s, 7)->flags = 0;
             find(s, 7)->payload.assign(287, 0);
         },
         "section 7 (tag 7): 287 bytes, expected 288\n"},
        {"GPU body the GPU refuses",
         [](std::vector<Sec>& s, const std::vector<uint8_t>&) {
             Sec* g = find(s, 7);
             g->flags = 0;
             g->payload.assign(288, 0);
             g->payload[140] = 5;  // no intake state 5
         },
         "section 7 (tag 7): the device refused its 288-byte body\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<Sec> secs = base;
        k.edit(secs, cpu_body);
        const std::vector<uint8_t> bad = join(good, secs);
        fill(3);
        const std::string before = digest();
        const uint32_t dpcr = dma_read(0x1F8010F0u);
        gpu_write_gp0(0xE6000001u);
        const uint32_t gpustat = gpu_read_gpustat();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load(bad), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("boot_state: reject — <buffer>: ") + k.message);
        EXPECT_EQ(digest(), before);
        EXPECT_EQ(dma_read(0x1F8010F0u), dpcr);
        EXPECT_EQ(gpu_read_gpustat(), gpustat);
    }
    // A truncated file ends inside a section.
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load_buffer(good.data(), good.size() - 1, kBios, kEntry, &cpu), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("section 18 (tag 18): length"), std::string::npos);
}

TEST_F(BootState, OptionalSectionsAndTheShortInterruptBody) {
    const std::vector<uint8_t> good = save();
    std::vector<Sec> secs = split(good);
    find(secs, 16)->tag = 99;  // no instruction-cache tags: still loads
    Sec* irq = find(secs, 4);
    irq->payload.resize(8);
    interrupts_set_cycles_since_vblank(1234);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load(join(good, secs)), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
    EXPECT_EQ(g_i_stat, 0x5u);
    EXPECT_EQ(g_i_mask, 0xDu);
}

// The state between instructions beyond the registers (load-delay credit,
// completion stamps, the devices' lag behind the clock, the interrupt
// cooldown) comes back with the resyncs after a load; a snapshot written
// before it was carried (no tag 17) still loads, with that state reset.
TEST_F(BootState, RunStateComesBackAndOlderFilesLoadWithItReset) {
    psx_cycle_count = 100000;
    psx_devices_set_service_state(99000, 100500);
    psx_irq_set_cooldown_until(100080);
    cpu.muldiv_ts_done = 100009;
    cpu.gte_ts_done = 100020;
    cpu.read_absorb[3] = 4;
    cpu.read_absorb_which = 3;
    cpu.read_fudge = 5;
    cpu.ld_which_t = 7;
    cpu.ld_absorb = 2;
    const std::vector<uint8_t> now = save();
    std::vector<Sec> secs = split(now);
    ASSERT_NE(find(secs, 17), nullptr);
    EXPECT_EQ(find(secs, 17)->payload.size(), (size_t)BOOT_STATE_RUN_BYTES);
    secs.erase(secs.begin() + (find(secs, 17) - secs.data()));
    const std::vector<uint8_t> older = join(now, secs);

    const struct {
        const char* what;
        const std::vector<uint8_t>* snap;
        bool carried;
    } cases[] = {{"with tag 17", &now, true}, {"without tag 17", &older, false}};
    for (const auto& c : cases) {
        // Whatever ran since the save.
        psx_cycle_count = 100000;
        psx_devices_set_service_state(100000, 0);
        psx_irq_set_cooldown_until(0);
        cpu.read_fudge = 9;
        cpu.ld_which_t = 1;
        testing::internal::CaptureStderr();
        ASSERT_EQ(load(*c.snap), 1) << c.what;
        testing::internal::GetCapturedStderr();
        psx_cycles_resync_after_restore(&cpu);
        interrupts_resync_after_restore();
        uint64_t synced = 0, next = 0;
        psx_devices_get_service_state(&synced, &next);
        EXPECT_EQ(synced, c.carried ? 99000u : 100000u) << c.what;
        EXPECT_EQ(next, c.carried ? 100500u : 0u) << c.what;
        EXPECT_EQ(psx_irq_cooldown_until(), c.carried ? 100080u : 0u) << c.what;
        EXPECT_EQ(cpu.muldiv_ts_done, c.carried ? 100009u : 100000u) << c.what;
        EXPECT_EQ(cpu.gte_ts_done, c.carried ? 100020u : 100000u) << c.what;
        EXPECT_EQ(cpu.read_absorb[3], c.carried ? 4 : 0) << c.what;
        EXPECT_EQ(cpu.read_absorb_which, c.carried ? 3 : 0) << c.what;
        EXPECT_EQ(cpu.read_fudge, c.carried ? 5 : 32) << c.what;
        EXPECT_EQ(cpu.ld_which_t, c.carried ? 7 : 32) << c.what;
        EXPECT_EQ(cpu.ld_absorb, c.carried ? 2u : 0u) << c.what;
        // Handed once: a later resync without a load resets as before.
        psx_cycles_resync_after_restore(&cpu);
        EXPECT_EQ(cpu.read_fudge, 32) << c.what;
    }
}

TEST_F(BootState, RawSavesCopyOnlyDirtyVramRows) {
    gpu_vram_dirty_set_tracking(1);
    save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 512u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 0);
    uint16_t* vram = gpu_get_vram_ptr();
    for (uint32_t y : {7u, 200u, 511u}) {
        vram[y * 1024 + 5] = 0x7C1F;
        gpu_vram_dirty_mark_row(y);
    }
    const std::vector<uint8_t> snap = save(true);
    EXPECT_EQ(boot_state_last_vram_dirty_rows(), 3u);
    EXPECT_EQ(boot_state_last_vram_incremental(), 1);
    const Sec* v = nullptr;
    std::vector<Sec> secs = split(snap);
    v = find(secs, 8);
    ASSERT_EQ(v->payload.size(), (size_t)GPU_VRAM_BYTES);
    EXPECT_EQ(0, std::memcmp(v->payload.data(), gpu_get_vram(), GPU_VRAM_BYTES)) << "the mirror follows VRAM";
}

// A compressed save writes again the kept stream of each section whose body
// did not change: after a change in any one section the file is, byte for
// byte, the one a save that compresses everything writes, on one thread or
// several, and only the changed section's bytes differ from the save before.
TEST_F(BootState, KeptSectionsGiveTheBytesOfAFullSave) {
    struct Change {
        uint32_t tag;
        void (*apply)(CPUState& cpu);
    };
    static const Change kChanges[] = {
        {BS_SEC_CPU, [](CPUState& c) { c.gpr[5] ^= 0x100; }},
        {BS_SEC_RAM, [](CPUState&) { memory_get_ram_ptr()[PSX_RAM_SIZE - 1] ^= 1; }},  // the last byte
        {BS_SEC_RAM, [](CPUState&) { memory_get_ram_ptr()[0] ^= 1; }},
        {BS_SEC_SPAD, [](CPUState&) { memory_get_scratchpad_ptr()[9] ^= 1; }},
        {BS_SEC_IRQ, [](CPUState&) { g_i_mask ^= 2; }},
        {BS_SEC_TIMER, [](CPUState&) { timers_write(0x1F801108u, 0x1234u); }},
        {BS_SEC_CLOCK, [](CPUState&) { psx_cycle_count += 8; }},
        {BS_SEC_GPU, [](CPUState&) { gpu_write_gp0(0xE1000123u); }},
        {BS_SEC_VRAM, [](CPUState&) { gpu_get_vram_ptr()[GPU_VRAM_PIXELS / 2] ^= 0x1F; }},
        {BS_SEC_SPU, [](CPUState&) { spu_write(0x1F801C34u, 0x1234u); }},
        {BS_SEC_SPURAM, [](CPUState&) { spu_get_ram_ptr()[0x1000] ^= 1; }},
        {BS_SEC_CDROM, [](CPUState&) { cdrom_write(0x1F801800u, 1); }},
        {BS_SEC_DMA, [](CPUState&) { dma_write(0x1F8010F0u, 0x01234567u); }},
        {BS_SEC_SIO, [](CPUState&) { sio_write(0x1F80104Au, 0x1003u); }},
        {BS_SEC_MDEC, [](CPUState&) { mdec_write(0x1F801820u, 0x60000000u); }},
        {BS_SEC_ICACHE, [](CPUState&) { g_psx_icache_tv[3] ^= 0x10; }},
        {BS_SEC_DIRTY, [](CPUState&) { dirty_ram_mark_executable_range(0x2000, 4); }},
        {BS_SEC_RUN, [](CPUState& c) { c.muldiv_ts_done += 3; }},
    };
    boot_state_set_save_workers(3);
    std::vector<uint8_t> before = save();
    for (const Change& c : kChanges) {
        c.apply(cpu);
        const std::vector<uint8_t> kept = save();
        const std::vector<Sec> a = split(before), b = split(kept);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            if (b[i].tag == c.tag) EXPECT_NE(a[i].payload, b[i].payload) << "tag " << c.tag << " did not change";
            else EXPECT_EQ(a[i].payload, b[i].payload) << "tag " << b[i].tag << " changed with tag " << c.tag;
        }
        for (int workers : {1, 3}) {
            boot_state_drop_kept_sections();
            boot_state_set_save_workers(workers);
            EXPECT_EQ(save(), kept) << "after a change of tag " << c.tag << ", " << workers << " thread(s)";
        }
        EXPECT_EQ(save(), kept) << "nothing changed after tag " << c.tag;
        before = kept;
    }
    // A kept stream goes on being used after a load put another machine in.
    const std::vector<uint8_t> first = before;
    fill(5);
    const std::vector<uint8_t> other = save();
    ASSERT_NE(other, first);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load(first), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(save(), first);
    boot_state_drop_kept_sections();
    EXPECT_EQ(save(), first);
}

// Every flags-1 payload of snap inflated by zlib itself (not the loader's
// inflater): the stream is one zlib stream whatever its pieces. The bodies
// by tag.
std::vector<std::pair<uint32_t, std::vector<uint8_t>>> zlib_bodies(const std::vector<uint8_t>& snap) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> out;
    for (const Sec& s : split(snap)) {
        if (s.flags != 1) continue;
        uLongf n = rd32(s.payload.data());
        std::vector<uint8_t> body(n);
        EXPECT_EQ(uncompress(body.data(), &n, s.payload.data() + 4, (uLong)s.payload.size() - 4), Z_OK)
            << "tag " << s.tag;
        EXPECT_EQ(n, body.size()) << "tag " << s.tag;
        out.emplace_back(s.tag, body);
    }
    return out;
}

// A compressed save after a change deflates again only the pieces whose
// stretch changed, and its bytes are still those of a save that compressed
// everything, on one thread or three; it loads back to the same machine.
TEST_F(BootState, OnlyChangedPiecesAreDeflatedAgain) {
    constexpr uint32_t P = BOOT_STATE_PIECE_BYTES;
    struct Edit {
        const char* what;
        uint32_t tag;
        std::vector<uint32_t> at;  // bytes of the body flipped
        uint32_t pieces;           // pieces they lie in
    };
    std::vector<uint32_t> every_ram_piece;
    for (uint32_t i = 0; i < PSX_RAM_SIZE / P; i++) every_ram_piece.push_back(i * P + 7 * i);
    const Edit edits[] = {
        {"RAM: the first byte", BS_SEC_RAM, {0}, 1},
        {"RAM: the last byte of a piece", BS_SEC_RAM, {P - 1}, 1},
        {"RAM: the first byte of the next piece", BS_SEC_RAM, {P}, 1},
        {"RAM: a word across a boundary", BS_SEC_RAM, {5 * P - 2, 5 * P - 1, 5 * P, 5 * P + 1}, 2},
        {"RAM: three pieces far apart", BS_SEC_RAM, {3 * P + 5, 17 * P, 32 * P - 1}, 3},
        {"RAM: every piece", BS_SEC_RAM, every_ram_piece, PSX_RAM_SIZE / P},
        {"VRAM: both sides of a boundary", BS_SEC_VRAM, {7 * P - 1, 7 * P}, 2},
        {"VRAM: the last byte", BS_SEC_VRAM, {GPU_VRAM_BYTES - 1}, 1},
        {"SPU RAM: the last piece", BS_SEC_SPURAM, {SPU_RAM_BYTES - P}, 1},
    };
    boot_state_set_save_workers(3);
    std::vector<uint8_t> before = save();
    for (const Edit& e : edits) {
        SCOPED_TRACE(e.what);
        uint8_t* body = e.tag == BS_SEC_RAM    ? memory_get_ram_ptr()
                        : e.tag == BS_SEC_VRAM ? reinterpret_cast<uint8_t*>(gpu_get_vram_ptr())
                                               : spu_get_ram_ptr();
        for (uint32_t at : e.at) body[at] ^= 0xA5;
        const std::string machine = digest();
        const std::vector<uint8_t> kept = save();
        EXPECT_EQ(boot_state_last_deflated_bytes(), (size_t)e.pieces * P);
        const std::vector<Sec> a = split(before), b = split(kept);
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); i++) {
            if (b[i].tag != e.tag) {
                EXPECT_EQ(a[i].payload, b[i].payload) << "tag " << b[i].tag;
            }
        }
        for (int workers : {1, 3}) {
            boot_state_drop_kept_sections();
            boot_state_set_save_workers(workers);
            EXPECT_EQ(save(), kept) << workers << " thread(s)";
        }
        boot_state_set_save_workers(3);
        const std::vector<uint8_t> again = save();
        EXPECT_EQ(boot_state_last_deflated_bytes(), 0u);
        EXPECT_EQ(again, kept);
        fill(9);
        testing::internal::CaptureStderr();
        ASSERT_EQ(load(kept), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(digest(), machine);
        before = kept;
    }
    // zlib reads every section as one stream, and a body of one piece is the
    // stream compress2 writes, as every earlier snapshot has it.
    const std::vector<Sec> secs = split(before);
    for (const auto& [tag, body] : zlib_bodies(before)) {
        if (body.size() > P) continue;
        const Sec* s = nullptr;
        for (const Sec& x : secs)
            if (x.tag == tag) s = &x;
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->payload, zpayload((uint32_t)body.size(), body)) << "tag " << tag;
    }
}

// A body that is not a whole number of pieces (a device section of its own
// on a layout made for the test): the short last piece ends the stream.
namespace odd {
constexpr uint32_t kTag = 30;
std::vector<uint8_t> g_body, g_loaded;
long expected(size_t) { return -3; }
int save_body(BootStateOut* out, int) {
    boot_state_put_section(out, kTag, g_body.data(), g_body.size());
    return 1;
}
int apply_body(const uint8_t* b, size_t n) {
    g_loaded.assign(b, b + n);
    return 1;
}
const uint32_t kOrder[] = {BS_SEC_CPU,   BS_SEC_RAM, BS_SEC_SPAD,   BS_SEC_IRQ,   BS_SEC_TIMER, BS_SEC_CLOCK,
                           BS_SEC_DMA,   kTag,       BS_SEC_ICACHE, BS_SEC_DIRTY, BS_SEC_RUN};
const BootStateSection kSection = {kTag, expected, save_body, apply_body, BS_TIMING_OTHER};
const BootStateLayout kLayout = {kOrder, sizeof kOrder / sizeof kOrder[0], &kSection, 1, nullptr};
}  // namespace odd

void BootState::expect_odd_body_loads(const std::vector<uint8_t>& s) {
    odd::g_loaded.clear();
    testing::internal::CaptureStderr();
    const int loaded = load(s);
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(loaded, 1);
    EXPECT_EQ(odd::g_loaded, odd::g_body);
}

TEST_F(BootState, BodiesOfPartPiecesRoundTrip) {
    constexpr uint32_t P = BOOT_STATE_PIECE_BYTES;
    boot_state_set_layout(&odd::kLayout);
    struct Size {
        size_t len;
        std::vector<size_t> at;  // bytes flipped after the first save
        size_t deflated;         // the bytes of the pieces they lie in
    };
    const Size sizes[] = {
        {P + 1, {P}, 1},                                  // a last piece of one byte
        {3 * P + 1234, {P - 1, 3 * P + 1233}, P + 1234},  // a boundary and the body's end
        {4 * P, {4 * P - 1}, P},                          // whole pieces
        {P - 3, {0}, P - 3},                              // a single short piece
    };
    for (const Size& z : sizes) {
        SCOPED_TRACE(z.len);
        odd::g_body.resize(z.len);
        uint32_t x = (uint32_t)z.len;
        for (size_t i = 0; i < z.len; i++) {
            x = x * 1664525u + 1013904223u;
            odd::g_body[i] = i % 3 ? (uint8_t)(x >> 24) : (uint8_t)i;
        }
        boot_state_set_save_workers(3);
        save();
        for (size_t at : z.at) odd::g_body[at] ^= 0x3C;
        const std::vector<uint8_t> kept = save();
        EXPECT_EQ(boot_state_last_deflated_bytes(), z.deflated);
        for (int workers : {1, 3}) {
            boot_state_drop_kept_sections();
            boot_state_set_save_workers(workers);
            EXPECT_EQ(save(), kept) << workers << " thread(s)";
        }
        bool seen = false;
        for (const auto& [tag, body] : zlib_bodies(kept)) {
            if (tag != odd::kTag) continue;
            EXPECT_EQ(body, odd::g_body);
            seen = true;
        }
        EXPECT_TRUE(seen) << "the section is not compressed";
        expect_odd_body_loads(kept);
    }
    boot_state_set_save_workers(3);
    brevian_machine_register();  // the machine's own layout again
}

// Pieces of the same bytes deflated in one save, within a section or across
// sections, are deflated once and each written as the run it would have of
// its own; a piece that only shares its Adler-32 with another, and the last
// piece of a body (which ends the stream), keep runs of their own.
TEST_F(BootState, RepeatedPiecesAreDeflatedOnce) {
    constexpr uint32_t P = BOOT_STATE_PIECE_BYTES;
    uint8_t* ram = memory_get_ram_ptr();
    std::memset(spu_get_ram_ptr(), 0, SPU_RAM_BYTES);  // its middle pieces: one zero piece, deflated once
    boot_state_set_save_workers(3);
    boot_state_drop_kept_sections();
    save();
    const size_t unique = boot_state_last_deflated_bytes();
    std::memset(ram + 2 * P, 0, 8 * P);         // pieces 2-9: the zero piece again
    std::memcpy(ram + 11 * P, ram + 10 * P, P);  // piece 11: piece 10 again
    std::memcpy(ram + 12 * P, ram + 10 * P, P);  // piece 12: piece 10 with one Adler-32
    ram[12 * P + 100] += 1;                      // sum and weighted sum kept
    ram[12 * P + 101] -= 2;
    ram[12 * P + 102] += 1;
    ASSERT_EQ(adler32(1, ram + 10 * P, P), adler32(1, ram + 12 * P, P));
    ASSERT_NE(0, std::memcmp(ram + 10 * P, ram + 12 * P, P));
    const std::string machine = digest();
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        boot_state_set_save_workers(workers);
        boot_state_drop_kept_sections();
        const std::vector<uint8_t> all = save();
        EXPECT_EQ(boot_state_last_deflated_bytes(), unique - 9 * P);
        for (const auto& [tag, body] : zlib_bodies(all)) {
            if (tag == BS_SEC_RAM) {
                EXPECT_EQ(0, std::memcmp(body.data(), ram, PSX_RAM_SIZE));
            }
            if (tag == BS_SEC_SPURAM) {
                EXPECT_EQ(body, std::vector<uint8_t>(SPU_RAM_BYTES, 0));
            }
        }
        // Each copied piece's run is the one it gets deflated alone: made
        // different and then the same again, the save is the same file.
        for (uint32_t piece : {2u, 9u, 11u, 12u}) {
            ram[piece * P + 7] ^= 0x81;
            save();
            ram[piece * P + 7] ^= 0x81;
            EXPECT_EQ(save(), all) << "piece " << piece;
            EXPECT_EQ(boot_state_last_deflated_bytes(), (size_t)P) << "piece " << piece;
        }
        fill(3);
        testing::internal::CaptureStderr();
        ASSERT_EQ(load(all), 1);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(digest(), machine);
    }
    boot_state_set_save_workers(3);
}

// The run of a piece other than the last ends on any bit of its last byte,
// and the empty stored block that lets the next run follow goes there: a
// body of a whole piece and one byte more, its first piece noise with
// stretches of itself repeated (so that libdeflate, which deflates what looks
// like noise, writes blocks of codes of many lengths), is read back by zlib
// and by the loader.
TEST_F(BootState, RunsEndingOnEveryBitJoinTheNext) {
    constexpr uint32_t P = BOOT_STATE_PIECE_BYTES;
    boot_state_set_layout(&odd::kLayout);
    boot_state_set_save_workers(1);
    odd::g_body.resize(P + 1);
    for (uint32_t seed = 0; seed < 48; seed++) {
        SCOPED_TRACE(seed);
        uint32_t x = seed * 2654435761u + 1;
        auto next = [&x] { return (x = x * 1664525u + 1013904223u) >> 16; };
        for (size_t i = 0; i < P + 1;) {
            const size_t len = 3 + next() % (2 + seed % 12), back = 16 + next() % 4080;
            if (next() % 64 < seed % 24 && i >= back) {
                for (size_t k = 0; k < len && i < P + 1; k++, i++) odd::g_body[i] = odd::g_body[i - back];
            } else {
                odd::g_body[i++] = (uint8_t)(next() >> 8);
            }
        }
        const std::vector<uint8_t> snap = save();
        bool seen = false;
        for (const auto& [tag, body] : zlib_bodies(snap)) {
            if (tag != odd::kTag) continue;
            EXPECT_EQ(body, odd::g_body);
            seen = true;
        }
        EXPECT_TRUE(seen);
        expect_odd_body_loads(snap);
    }
    boot_state_set_save_workers(3);
    brevian_machine_register();
}

// libdeflate's raw stream of one piece at level 1 when it stores it (blocks
// of 65,535 bytes and the rest), made into the run the next piece follows
// unless end is set; empty when libdeflate shortens the piece.
std::vector<uint8_t> libdeflate_stored_run(const uint8_t* in, size_t n, bool end) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(1);
    std::vector<uint8_t> out(libdeflate_deflate_compress_bound(c, n) + 5);
    out.resize(libdeflate_deflate_compress(c, in, n, out.data(), out.size()));
    libdeflate_free_compressor(c);
    size_t at = 0, last = 0;
    for (size_t done = 0; done < n; done += 65535) {
        const size_t len = std::min<size_t>(65535, n - done);
        if (out.size() < at + 5 + len || (out[at] & ~1u) != 0 || (out[at + 1] | out[at + 2] << 8) != (int)len ||
            std::memcmp(out.data() + at + 5, in + done, len) != 0)
            return {};
        last = at;
        at += 5 + len;
    }
    if (at != out.size()) return {};
    if (!end) {
        out[last] = 0;
        for (uint8_t b : {0x00, 0x00, 0x00, 0xFF, 0xFF}) out.push_back(b);
    }
    return out;
}

// A piece that looks like noise which deflate cannot shorten is written as
// libdeflate writes it, stored; one whose values are less evenly spread, or
// whose stretches repeat, is still deflated shorter than stored.
TEST_F(BootState, NoiseIsStoredOnlyWhereDeflateCannotShortenIt) {
    constexpr uint32_t P = BOOT_STATE_PIECE_BYTES;
    boot_state_set_layout(&odd::kLayout);
    enum Shape { kNoise, kFewerValues, kRepeats };
    const struct {
        const char* what;
        size_t len;
        Shape shape;
    } cases[] = {
        {"noise: two whole pieces", 2 * P, kNoise},
        {"noise: a short last piece", 3 * P + 4000, kNoise},
        {"224 values evenly spread", 2 * P, kFewerValues},
        {"noise whose stretches repeat", 2 * P, kRepeats},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        odd::g_body.resize(c.len);
        uint32_t x = (uint32_t)c.len * 2654435761u + c.shape;
        for (uint8_t& b : odd::g_body) {
            x = x * 1664525u + 1013904223u;
            b = (uint8_t)(c.shape == kFewerValues ? (x >> 16) % 224 : x >> 24);
        }
        if (c.shape == kRepeats) {
            // In each piece, four stretches of 256 bytes from 5 to 20 KiB back.
            for (size_t piece = 0; piece < c.len / P; piece++)
                for (size_t k = 1; k <= 4; k++) {
                    uint8_t* to = odd::g_body.data() + piece * P + k * 12000;
                    std::memcpy(to, to - k * 5000, 256);
                }
        }
        std::vector<uint8_t> want;
        bool stored = true;
        for (size_t at = 0; at < c.len; at += P) {
            const size_t n = std::min<size_t>(P, c.len - at);
            const std::vector<uint8_t> run = libdeflate_stored_run(odd::g_body.data() + at, n, at + n == c.len);
            stored &= !run.empty();
            want.insert(want.end(), run.begin(), run.end());
        }
        ASSERT_EQ(stored, c.shape == kNoise) << "libdeflate shortens the pieces only when they are not noise";
        for (int workers : {1, 3}) {
            boot_state_set_save_workers(workers);
            boot_state_drop_kept_sections();
            const std::vector<uint8_t> snap = save();
            std::vector<Sec> secs = split(snap);
            const Sec* s = find(secs, odd::kTag);
            ASSERT_NE(s, nullptr);
            ASSERT_EQ(s->flags, 1u);
            if (stored) {
                const uint32_t adler = (uint32_t)adler32(1, odd::g_body.data(), (uInt)c.len);
                std::vector<uint8_t> payload;
                put32(payload, (uint32_t)c.len);
                payload.push_back(0x78);
                payload.push_back(0x01);
                payload.insert(payload.end(), want.begin(), want.end());
                for (int k = 3; k >= 0; k--) payload.push_back((uint8_t)(adler >> (8 * k)));
                EXPECT_EQ(s->payload, payload) << workers << " thread(s)";
            } else {
                EXPECT_LT(s->payload.size(), c.len) << workers << " thread(s)";
            }
            expect_odd_body_loads(snap);
        }
    }
    boot_state_set_save_workers(3);
    brevian_machine_register();
}

// A snapshot of an earlier writer, whose large bodies are each one stream
// of compress2, loads to the same machine, and saves again as the current
// writer's bytes.
TEST_F(BootState, OneStreamSectionsOfEarlierFilesLoad) {
    const std::vector<uint8_t> now = save();
    const std::string machine = digest();
    std::vector<Sec> secs = split(now);
    int rewritten = 0;
    for (const auto& [tag, body] : zlib_bodies(now)) {
        if (body.size() <= BOOT_STATE_PIECE_BYTES) continue;
        find(secs, tag)->payload = zpayload((uint32_t)body.size(), body);
        rewritten++;
    }
    EXPECT_EQ(rewritten, 3);  // RAM, VRAM and SPU RAM
    const std::vector<uint8_t> earlier = join(now, secs);
    ASSERT_NE(earlier, now);
    fill(4);
    testing::internal::CaptureStderr();
    ASSERT_EQ(load(earlier), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(digest(), machine);
    boot_state_drop_kept_sections();
    EXPECT_EQ(save(), now);
}

TEST_F(BootState, FileSaveNeverDamagesTheOldFileAndLoadChecksTheFile) {
    char tmpl[] = "/tmp/bxsp_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, path = dir + "/s.bxsp";
    ASSERT_EQ(boot_state_save(&cpu, kBios, kEntry, path.c_str()), 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> old((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(old.size(), 36u);
    EXPECT_EQ(old, save());

    // A write that fails half way (file size limit) leaves the old file.
    fill(5);
    struct rlimit lim, small = {4096, RLIM_INFINITY};
    getrlimit(RLIMIT_FSIZE, &lim);
    small.rlim_max = lim.rlim_max;
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &small);
    testing::internal::CaptureStderr();
    const int ok = boot_state_save(&cpu, kBios, kEntry, path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &lim);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(err.find("boot_state: cannot write " + path), std::string::npos);
    std::ifstream again(path, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(again)), {}), old);

    // File refusals, with the path.
    const std::string shortf = dir + "/t.bxsp";
    {
        std::ofstream o(shortf, std::ios::binary);
        o.write(reinterpret_cast<const char*>(old.data()), 35);
    }
    const struct {
        std::string path, message;
    } refusals[] = {
        {shortf, "boot_state: reject — bad size 35 for " + shortf + "\n"},
        {dir + "/none.bxsp", "boot_state: reject — missing " + dir + "/none.bxsp\n"},
        {dir, "boot_state: reject — " + dir + ": not a regular file\n"},
    };
    for (const auto& r : refusals) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(boot_state_load(r.path.c_str(), kBios, kEntry, &cpu), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.message);
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(boot_state_load(path.c_str(), kBios, kEntry, &cpu), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(save(), old);

    // The capture: a path too long is refused; an armed one writes once.
    EXPECT_EQ(boot_state_set_capture(std::string(512, 'a').c_str(), kBios, kEntry), 0);
    const std::string cap = dir + "/capture.bxsp";
    ASSERT_EQ(boot_state_set_capture(cap.c_str(), kBios, kEntry), 1);
    testing::internal::CaptureStderr();
    boot_state_trigger_capture(&cpu);
    testing::internal::GetCapturedStderr();
    std::remove(cap.c_str());
    boot_state_trigger_capture(&cpu);
    EXPECT_FALSE(std::ifstream(cap).good()) << "a capture fires once";
    std::remove(shortf.c_str());
    std::remove(path.c_str());
    rmdir(dir.c_str());
}

TEST(PstWriterReader, BoundsAndByteOrder) {
    uint8_t buf[6];
    PstW w;
    pst_w_init(&w, buf, sizeof buf);
    EXPECT_EQ(pst_w_u32(&w, 0x11223344u), 1);
    EXPECT_EQ(pst_w_u32(&w, 0x55667788u), 0) << "only 2 bytes left";
    EXPECT_EQ(pst_w_u16(&w, 0xAABBu), 1);
    EXPECT_EQ(w.written, 6u);
    EXPECT_EQ(buf[0], 0x44);
    EXPECT_EQ(buf[4], 0xBB);
    PstW count;
    pst_w_init(&count, nullptr, 0);
    pst_w_u64(&count, 1);
    pst_w_i32(&count, -1);
    EXPECT_EQ(count.written, 12u);
    PstR r;
    pst_r_init(&r, buf, sizeof buf);
    uint32_t v;
    uint64_t big;
    EXPECT_EQ(pst_r_u32(&r, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(pst_r_u64(&r, &big), 0);
    uint16_t h;
    EXPECT_EQ(pst_r_u16(&r, &h), 1) << "a failed read consumes nothing";
    EXPECT_EQ(h, 0xAABBu);
    PstR none;
    pst_r_init(&none, nullptr, 4);
    EXPECT_EQ(pst_r_u8(&none, reinterpret_cast<uint8_t*>(&h)), 0);
}
