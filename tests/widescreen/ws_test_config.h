// Widescreen configuration for the hook tests: a 320-wide display and the
// mode and aspect the hooks read, with the frame in game (full 2D) unless a
// test asks for a frame presented 4:3.
#pragma once

#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_memory.h"
#include "brevian/widescreen/psx_widescreen.h"
#include "brevian/widescreen/psx_ws_hooks.h"


namespace wstest {

// mode 0 off, 1 x-squash (16:9 gives 3/4), 2 native-wide.
inline void configure(int num, int den, int mode, bool in_game = true) {
    gpu_ws_set_full_2d(in_game ? 1 : 0);
    gpu_ws_configure(num, den, 0, 0, mode);
}

// A clean machine: RAM cleared, a 320 x 240 display, hooks unconfigured,
// widescreen off.
inline void reset_machine() {
    memory_init_with_image(nullptr, 0);
    std::memset(memory_get_ram_ptr(), 0, 0x200000);
    gpu_write_gp1(0x08000001u);                            // 320 wide
    gpu_write_gp1(0x06000000u | (0xC60u << 12) | 0x260u);  // full horizontal range
    debug_state_reset_for_tests();
    ws_reset_for_tests();
    psx_ws_hooks_reset_for_tests();
    configure(4, 3, 0);
}

inline void put_words(uint32_t addr, const uint32_t* w, int n) {
    std::memcpy(memory_get_ram_ptr() + (addr & 0x1FFFFF), w, 4u * (uint32_t)n);
}

}  // namespace wstest
