// Helpers for the SPU tests: register writes by address, ADPCM blocks in
// sound RAM and render calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "brevian/spu/spu.h"

namespace spufx {

constexpr uint32_t kVoice0 = 0x1F801C00u;
constexpr uint32_t kCtrl = 0x1F801DAAu;
constexpr uint32_t kIrqAddr = 0x1F801DA4u;
constexpr uint32_t kXferAddr = 0x1F801DA6u;
constexpr uint32_t kFifo = 0x1F801DA8u;
constexpr uint32_t kStatus = 0x1F801DAEu;

inline uint32_t vreg(int v, uint32_t off) { return kVoice0 + 16u * (uint32_t)v + off; }
inline void w(uint32_t addr, uint32_t v) { spu_write(addr, v); }

// One 16-byte ADPCM block: header (shift | filter << 4), flags, 14 data bytes.
inline void put_block(uint32_t addr, uint8_t header, uint8_t flags, const uint8_t data[14]) {
    uint8_t* ram = spu_get_ram_ptr();
    ram[addr] = header;
    ram[addr + 1] = flags;
    std::memcpy(ram + addr + 2, data, 14);
}
inline void put_block_fill(uint32_t addr, uint8_t header, uint8_t flags, uint8_t byte) {
    uint8_t d[14];
    std::memset(d, byte, sizeof d);
    put_block(addr, header, flags, d);
}

// Main volume full, SPU on; voice v at `start` (bytes) with pitch and ADSR.
inline void setup_voice(int v, uint32_t start, uint16_t pitch, uint16_t adsr_lo, uint16_t adsr_hi) {
    w(0x1F801D80u, 0x3FFF);
    w(0x1F801D82u, 0x3FFF);
    w(vreg(v, 0), 0x3FFF);
    w(vreg(v, 2), 0x3FFF);
    w(vreg(v, 4), pitch);
    w(vreg(v, 6), start >> 3);
    w(vreg(v, 8), adsr_lo);
    w(vreg(v, 0xA), adsr_hi);
}
inline void enable(uint16_t extra = 0) { w(kCtrl, 0x8000u | extra); }
inline void key_on_voice(int v) {
    if (v < 16) w(0x1F801D88u, 1u << v);
    else w(0x1F801D8Au, 1u << (v - 16));
}

inline std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out((size_t)frames * 2);
    for (int done = 0; done < frames;) {
        const int n = frames - done < 2048 ? frames - done : 2048;
        spu_render(out.data() + 2 * done, n);
        done += n;
    }
    return out;
}

inline SpuVoiceState voice(int v) {
    SpuVoiceState s;
    spu_get_voice_state(v, &s);
    return s;
}

inline uint64_t irq_events() {
    static std::vector<SpuEvent> ev(SPU_EVENT_CAP);
    const uint32_t n = spu_event_get(ev.data(), SPU_EVENT_CAP);
    uint64_t k = 0;
    for (uint32_t i = 0; i < n; i++) k += ev[i].kind == SPU_EV_IRQ;
    return k;
}

}  // namespace spufx
