// Widescreen configuration for the hook tests: a 320-wide display and the
// mode, aspect and x-squash the hooks read.
#pragma once

#include <cstring>

#include "gpu.h"
#include "psx_debug_state.h"
#include "psx_memory.h"
#include "psx_ws_hooks.h"

extern "C" {
extern int ws_mode;
extern int32_t ws_xnum, ws_xden;
extern int ws_cfg_num, ws_cfg_den, ws_margin_override;
int32_t ws_disp_w(void);
}

namespace wstest {

// mode 0 off, 1 x-squash (16:9 gives 3/4), 2 native-wide.
inline void configure(int num, int den, int mode) {
    ws_cfg_num = num;
    ws_cfg_den = den;
    ws_mode = mode;
    ws_xnum = ws_xden = 1;
    if (mode == 1 && 4 * den != 3 * num) {
        int a = 4 * den, b = 3 * num, x = a, y = b;
        while (y) {
            const int t = x % y;
            x = y;
            y = t;
        }
        ws_xnum = a / x;
        ws_xden = b / x;
    }
    ws_margin_override = -1;
}

// A clean machine: RAM cleared, a 320 x 240 display, hooks unconfigured,
// widescreen off.
inline void reset_machine() {
    memory_init_with_image(nullptr, 0);
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
    gpu_write_gp1(0x08000001u);                               // 320 wide
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);     // full horizontal range
    debug_state_reset_for_tests();
    psx_ws_hooks_reset_for_tests();
    configure(4, 3, 0);
}

inline void put_words(uint32_t addr, const uint32_t* w, int n) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), w, 4u * (uint32_t)n);
}

}  // namespace wstest
