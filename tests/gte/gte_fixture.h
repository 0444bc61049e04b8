// Small helpers for GTE tests: register set-up through the register moves,
// and one projection with its outcome.
#pragma once

#include <cstdint>

#include "brevian/core/cpu_state.h"
#include "brevian/gte/psx_gte.h"

namespace gtetest {

enum : uint8_t {
    D_VXY0 = 0, D_VZ0 = 1, D_VXY1 = 2, D_VZ1 = 3, D_VXY2 = 4, D_VZ2 = 5, D_RGBC = 6, D_OTZ = 7, D_IR0 = 8,
    D_IR1 = 9, D_IR2 = 10, D_IR3 = 11, D_SXY0 = 12, D_SXY1 = 13, D_SXY2 = 14, D_SXYP = 15, D_SZ0 = 16, D_SZ1 = 17,
    D_SZ2 = 18, D_SZ3 = 19, D_MAC0 = 24, D_MAC1 = 25, D_MAC2 = 26, D_MAC3 = 27, D_IRGB = 28, D_ORGB = 29,
    D_LZCS = 30, D_LZCR = 31,
    C_RT11 = 0, C_RT22 = 2, C_RT33 = 4, C_TRX = 5, C_TRY = 6, C_TRZ = 7, C_L11 = 8, C_L22 = 10, C_L33 = 12,
    C_RBK = 13, C_LR1 = 16, C_LR3 = 17, C_LG2 = 18, C_LB3 = 20, C_OFX = 24, C_OFY = 25, C_H = 26, C_DQA = 27,
    C_DQB = 28, C_ZSF3 = 29, C_ZSF4 = 30, C_FLAG = 31,
};

constexpr uint32_t RTPS = 0x01, NCLIP = 0x06, MVMVA = 0x12, NCS = 0x1E, AVSZ3 = 0x2D, RTPT = 0x30;
constexpr uint32_t SF = 1u << 19, LM = 1u << 10;

inline uint32_t xy(int x, int y) { return (uint16_t)x | ((uint32_t)(uint16_t)y << 16); }

// A record with every GTE register 0.
inline CPUState fresh() {
    CPUState c{};
    c.ld_which_t = 32;
    return c;
}

// RT the identity (1.0 = 0x1000), TR = (0, 0, tz), H, and DQA = 1, DQB = 0
// so that MAC0 after a projection is the divide's result n.
inline void projection_setup(CPUState* c, int32_t tz, uint16_t h, int32_t ofx, int32_t ofy) {
    gte_write_ctrl(c, 0, 0x1000);              // RT11, RT12
    gte_write_ctrl(c, 1, 0);                   // RT13, RT21
    gte_write_ctrl(c, 2, 0x1000);              // RT22, RT23
    gte_write_ctrl(c, 3, 0);                   // RT31, RT32
    gte_write_ctrl(c, C_RT33, 0x1000);
    gte_write_ctrl(c, C_TRX, 0);
    gte_write_ctrl(c, C_TRY, 0);
    gte_write_ctrl(c, C_TRZ, (uint32_t)tz);
    gte_write_ctrl(c, C_H, h);
    gte_write_ctrl(c, C_OFX, (uint32_t)ofx);
    gte_write_ctrl(c, C_OFY, (uint32_t)ofy);
    gte_write_ctrl(c, C_DQA, 1);
    gte_write_ctrl(c, C_DQB, 0);
}

struct Projected {
    int sx, sy;
    uint32_t n, flag, sz3;
};

// RTPS of (x, y, 0) with TR.z = tz, returning the newest screen vertex.
inline Projected project(CPUState* c, int x, int y, uint32_t cmd = RTPS | SF) {
    gte_write_data(c, D_VXY0, xy(x, y));
    gte_write_data(c, D_VZ0, 0);
    gte_execute(c, cmd);
    const uint32_t s = gte_read_data(c, D_SXY2);
    return Projected{(int16_t)(s & 0xFFFF), (int16_t)(s >> 16), gte_read_data(c, D_MAC0), gte_read_ctrl(c, C_FLAG),
                     gte_read_data(c, D_SZ3)};
}

}  // namespace gtetest
