// The whole mix against recorded digests: a scripted scenario that works
// every path of the render (ADPCM filters and out-of-range headers, loops,
// ends, every envelope mode, sweeps, noise, CD input with overflow and
// underflow, capture, reverb on and off with a moved work area, the sound-RAM
// interrupt, the tail fade, call sizes from 1 to above the tap limit). The
// output, sound RAM, the snapshot payload, the event ring and the voice tap
// must come out bit for bit as recorded, with the float shadow off and on: a
// faster mix has to sound exactly the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "brevian/spu/audio_trace.h"
#include "brevian/common/psx_hash.h"
#include "spu_fixture.h"

using namespace spufx;

namespace {

struct Digest {
    uint64_t out, ram, snap, events, dry;
    bool operator==(const Digest& o) const {
        return out == o.out && ram == o.ram && snap == o.snap && events == o.events && dry == o.dry;
    }
};

void PrintTo(const Digest& d, std::ostream* os) {
    char b[160];
    std::snprintf(b, sizeof b, "{0x%016llXull, 0x%016llXull, 0x%016llXull, 0x%016llXull, 0x%016llXull}",
                  (unsigned long long)d.out, (unsigned long long)d.ram, (unsigned long long)d.snap,
                  (unsigned long long)d.events, (unsigned long long)d.dry);
    *os << b;
}

uint64_t fnv(uint64_t h, const void* p, size_t n) { return psx_fnv1a64_update(h, p, n); }

uint32_t s_rng = 0x2468ACE1u;
uint32_t rnd() {
    s_rng = s_rng * 1103515245u + 12345u;
    return s_rng >> 8;
}

// Sound RAM: a 64-block loop at 0x1000 (every filter and shift, including
// the out-of-range ones), an 8-block one-shot at 0x1400 and a loop with its
// start in the middle at 0x1600.
void fill_samples() {
    uint8_t* ram = spu_get_ram_ptr();
    for (int b = 0; b < 64; b++) {
        uint8_t* p = ram + 0x1000 + 16 * b;
        p[0] = (uint8_t)((b % 16) | ((b % 7) << 4));
        p[1] = b == 0 ? 0x04 : (b == 63 ? 0x03 : 0x00);
        for (int i = 2; i < 16; i++) p[i] = (uint8_t)rnd();
    }
    for (int b = 0; b < 8; b++) {
        uint8_t* p = ram + 0x1400 + 16 * b;
        p[0] = (uint8_t)(0x02 + (b % 5) * 0x10);
        p[1] = b == 7 ? 0x01 : 0x00;
        for (int i = 2; i < 16; i++) p[i] = (uint8_t)rnd();
    }
    for (int b = 0; b < 12; b++) {
        uint8_t* p = ram + 0x1600 + 16 * b;
        p[0] = (uint8_t)(0x31 + (b & 1));
        p[1] = b == 4 ? 0x04 : (b == 11 ? 0x03 : 0x00);
        for (int i = 2; i < 16; i++) p[i] = (uint8_t)rnd();
    }
}

const uint16_t kAdsr[8][2] = {
    {0x8A3F, 0x5FC8},  // exponential attack, exponential release
    {0x003F, 0x1FC0},  // linear attack at full speed, linear sustain
    {0x7F00, 0x0000},  // slowest attack
    {0x0FFF, 0xC0DF},  // exponential decreasing sustain
    {0x8000, 0x40E5},  // decreasing linear sustain, exponential release
    {0x1234, 0x8F4A},  // exponential increasing sustain
    {0x00FF, 0x0000},  // fastest attack, instant release
    {0x4A55, 0x9C7F},
};

void setup() {
    spu_init();
    audio_trace_init();
    s_rng = 0x2468ACE1u;
    fill_samples();
    for (int v = 0; v < SPU_VOICES; v++) {
        static const uint16_t kStart[3] = {0x1000 >> 3, 0x1400 >> 3, 0x1600 >> 3};
        static const uint16_t kVol[6] = {0x3FFF, 0x8010, 0xC07F, 0x9005, 0xB37C, 0x7000};
        w(vreg(v, 0), kVol[v % 6]);
        w(vreg(v, 2), kVol[(v + 3) % 6]);
        w(vreg(v, 4), (uint16_t)(0x0200 + 0x02A9u * (uint32_t)v));  // 0x200 .. past 0x4000
        w(vreg(v, 6), kStart[v % 3]);
        w(vreg(v, 8), kAdsr[v % 8][0]);
        w(vreg(v, 0xA), kAdsr[v % 8][1]);
    }
    w(0x1F801D80u, 0x3FFF);
    w(0x1F801D82u, 0xC010);  // right main volume sweeps
    w(0x1F801D84u, 0x2000);
    w(0x1F801D86u, 0xE000);
    w(0x1F801D94u, 0x0020);  // noise on voices 5 and 17
    w(0x1F801D96u, 0x0002);
    w(0x1F801D98u, 0xAAAA);  // reverb send for every other voice
    w(0x1F801D9Au, 0x00F5);
    w(0x1F801DB0u, 0x5000);
    w(0x1F801DB2u, 0xB000);
    const uint16_t rev[32] = {0x00E3, 0x00A9, 0x6F60, 0x4FA8, 0xBCE0, 0x4510, 0xBEF0, 0xB4C0, 0x5280, 0x4EC0,
                              0x0904, 0x076B, 0x0824, 0x065F, 0x07A2, 0x0616, 0x076C, 0x05ED, 0x05EC, 0x042E,
                              0x050F, 0x0305, 0x0462, 0x02B7, 0x042F, 0x0265, 0x0264, 0x01B2, 0x0100, 0x0080,
                              0x8000, 0x8000};
    for (int i = 0; i < 32; i++) w(0x1F801DC0u + 2u * (uint32_t)i, rev[i]);
    w(0x1F801DA2u, 0x4000 >> 3);
    w(kIrqAddr, 0x5000 >> 3);
    w(kCtrl, 0xC0C5 | 0x3500);  // on, reverb writes, IRQ, CD on and to reverb, a noise clock
    spu_set_reverb_tail_fade_ms(20);
    w(0x1F801D88u, 0xFFFF);
    w(0x1F801D8Au, 0x00FF);
}

// One step of the script, between render calls.
void script(int call) {
    if (call % 9 == 4) w(kCtrl, spu_ctrl_read() & ~0x40u);  // acknowledge the interrupt
    if (call % 9 == 5) w(kCtrl, spu_ctrl_read() | 0x40u);
    if (call == 40) w(0x1F801D8Cu, 0x0F0F);  // key off some
    if (call == 55) w(0x1F801D88u, 0x0303);  // and back on
    if (call == 60) w(0x1F801DA2u, 0x6000 >> 3);  // a smaller work area
    if (call == 70) w(vreg(3, 4), 0x3FFF);
    if (call == 75) w(vreg(8, 0), 0xA040);  // a sweep starting mid-run
    if (call == 80) w(kCtrl, spu_ctrl_read() & ~0x80u);  // reverb writes off: the tail fades
    if (call == 95) w(0x1F801D8Eu, 0x00FF);
    if (call == 110) w(kCtrl, spu_ctrl_read() | 0x80u);
    if (call == 120) w(kCtrl, spu_ctrl_read() & ~0x8000u);  // the SPU off for a while
    if (call == 124) w(kCtrl, spu_ctrl_read() | 0x8000u);
}

Digest run_scenario(bool shadow) {
    spu_shadow_set_enabled(shadow ? 1 : 0);
    setup();
    static const int kSizes[8] = {735, 1, 2048, 300, 17, 3000, 735, 1024};
    std::vector<int16_t> cd(2 * 4096), out(2 * 3000);
    for (size_t i = 0; i < cd.size(); i++) cd[i] = (int16_t)(rnd() & 0xFFFF);
    uint64_t h_out = PSX_FNV64_BASIS;
    for (int call = 0; call < 160; call++) {
        script(call);
        const int n = kSizes[call % 8];
        // CD input: mostly enough, sometimes a gap (underflow), once a flood.
        if (call % 13 != 6) spu_cd_audio_push(cd.data() + 2 * (call % 7), n + (call % 3) - 1);
        if (call == 100) {
            std::vector<int16_t> flood(2 * 400000, 1234);
            spu_cd_audio_push(flood.data(), 400000);
        }
        spu_render(out.data(), n);
        h_out = fnv(h_out, out.data(), (size_t)n * 4);
    }
    Digest d{};
    d.out = h_out;
    d.ram = fnv(PSX_FNV64_BASIS, spu_get_ram(), SPU_RAM_BYTES);
    std::vector<uint8_t> snap(spu_snapshot_bytes());
    spu_snapshot_write(snap.data());
    d.snap = fnv(PSX_FNV64_BASIS, snap.data(), snap.size());
    static std::vector<SpuEvent> ev(SPU_EVENT_CAP);
    const uint32_t n = spu_event_get(ev.data(), SPU_EVENT_CAP);
    uint64_t he = fnv(PSX_FNV64_BASIS, &n, sizeof n);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t rec[4] = {ev[i].kind, ev[i].voice, ev[i].addr, (uint32_t)ev[i].seq};
        he = fnv(he, rec, sizeof rec);
    }
    d.events = he;
    // The dry voice tap, through its WAV dump.
    char dir[] = "/tmp/spu_golden_XXXXXX";
    if (!mkdtemp(dir)) return d;
    audio_trace_set_dump_dir(dir);
    const std::string path = std::string(dir) + "/dry.wav";
    if (audio_trace_dump_wav(AUDIO_TAP_VOICES, "dry.wav", 0, 0) > 0) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::vector<uint8_t> buf(1 << 16);
        uint64_t hd = PSX_FNV64_BASIS;
        size_t k;
        while (f && (k = std::fread(buf.data(), 1, buf.size(), f)) > 0) hd = fnv(hd, buf.data(), k);
        if (f) std::fclose(f);
        d.dry = hd;
    }
    std::remove(path.c_str());
    rmdir(dir);
    audio_trace_set_dump_dir(nullptr);
    spu_shadow_set_enabled(0);
    return d;
}

TEST(SpuGolden, MixOfTheScriptedScenarioIsUnchanged) {
    const Digest off = run_scenario(false);
    const Digest want_off = {0x8E89F867D9DC7077ull, 0x5D2EDB7EAD98C715ull, 0x07C92A4DB7D7A97Bull,
                             0xEEBBCEA70E24DD88ull, 0x9B1A8EDF4EC92ACAull};
    EXPECT_EQ(off, want_off);
    // The same again: nothing carries over from one run to the next.
    EXPECT_EQ(run_scenario(false), off);
}

TEST(SpuGolden, MixWithTheFloatShadowIsUnchanged) {
    const Digest on = run_scenario(true);
    const Digest want_on = {0x0A486473FB22F3ABull, 0x5D2EDB7EAD98C715ull, 0x07C92A4DB7D7A97Bull,
                            0xEEBBCEA70E24DD88ull, 0x9B1A8EDF4EC92ACAull};
    EXPECT_EQ(on, want_on);
    // The shadow proved itself and replaced canonical frames.
    EXPECT_NE(on.out, run_scenario(false).out);
}

}  // namespace
