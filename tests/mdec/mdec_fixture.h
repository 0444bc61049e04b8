// Feeding the decoder as the guest does, through the data register.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "brevian/mdec/mdec.h"
#include "brevian/core/psx_cycles.h"

namespace mdectest {

constexpr uint32_t DATA = 0x1F801820u, CTRL = 0x1F801824u;

inline void put(uint32_t w) { mdec_write(DATA, w); }
inline uint32_t status() { return mdec_read(CTRL); }

// Parameter halfwords packed two to a word, low one first.
inline std::vector<uint32_t> words_of(const std::vector<uint16_t>& h) {
    std::vector<uint32_t> w((h.size() + 1) / 2, 0);
    for (size_t i = 0; i < h.size(); i++) w[i / 2] |= (uint32_t)h[i] << (16 * (i & 1));
    return w;
}

inline void send(uint32_t command, const std::vector<uint16_t>& params) {
    put(command);
    for (uint32_t w : words_of(params)) put(w);
}

// A decode command for these halfwords (padded to a whole word with 0xFE00).
inline uint32_t decode_cmd(size_t halfwords, uint32_t depth, bool sgn = false, bool bit15 = false) {
    return 0x20000000u | depth << 27 | (uint32_t)sgn << 26 | (uint32_t)bit15 << 25 | (uint32_t)((halfwords + 1) / 2);
}

inline std::vector<uint16_t> padded(std::vector<uint16_t> h) {
    if (h.size() & 1) h.push_back(0xFE00);
    return h;
}

inline std::vector<uint8_t> drain() {
    std::vector<uint8_t> out;
    uint32_t w;
    while (mdec_dma_read_ready()) {
        mdec_dma_read_words(&w, 1);
        for (int i = 0; i < 4; i++) out.push_back((uint8_t)(w >> (8 * i)));
    }
    return out;
}

// A scale table with only the DC basis row (u = 0, cos(pi/4) in Q15): a
// DC-only block becomes a flat block of about dc / 128.
inline std::vector<uint16_t> flat_scale() {
    std::vector<uint16_t> s(64, 0);
    for (int x = 0; x < 8; x++) s[x] = 0x5A82;
    return s;
}

struct Fresh : ::testing::Test {
    void SetUp() override {
        psx_cycle_count = 0;
        mdec_init();
    }
};

}  // namespace mdectest
