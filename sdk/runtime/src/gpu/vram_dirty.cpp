// VRAM dirty rows: one bit per VRAM row, set by every VRAM writer while
// tracking is on, read and cleared by the machine snapshot.
#include <cstdlib>
#include <cstring>

#include "brevian/gpu/gpu.h"
#include "brevian/common/psx_common.h"

extern "C" {
// Keeps 512 row bits in eight 64-bit words. Turning tracking on marks every row dirty;
// gpu_vram_dirty_clear then sets the baseline from which later marks count. Until that call, and
// while tracking is off, the queries report everything dirty.
int g_psx_vram_dirty_tracking = 0;
}

static uint64_t s_mask[8];
// A clean baseline exists: the mask is meaningful. Without one every row
// counts as dirty.
static int s_all = 0;
static int s_verify = -1;

extern "C" void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        std::memset(s_mask, 0xFF, sizeof s_mask);
        g_psx_vram_dirty_tracking = 1;
        s_all = 0;
    } else {
        std::memset(s_mask, 0, sizeof s_mask);
        g_psx_vram_dirty_tracking = 0;
        s_all = 1;
    }
}

extern "C" int gpu_vram_dirty_tracking(void) { return g_psx_vram_dirty_tracking != 0; }

// Row 200 is bit 8 of word 3. The masks wrap y modulo 512, so row 512 marks row 0.
extern "C" void gpu_vram_dirty_mark_row_impl(uint32_t y) { s_mask[(y >> 6) & 7] |= 1ull << (y & 63); }

extern "C" void gpu_vram_dirty_mark_rows_impl(uint32_t y0, uint32_t h) {
    if (h == 0 || !g_psx_vram_dirty_tracking) return;
    // From 512 rows up, any start covers all of VRAM, so the loop is skipped and the baseline
    // dropped.
    if (h > 511) {
        gpu_vram_dirty_mark_all();
        return;
    }
    for (uint32_t i = 0; i < h; i++) gpu_vram_dirty_mark_row_impl(y0 + i);
}

extern "C" void gpu_vram_dirty_mark_all(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0xFF, sizeof s_mask);
    s_all = 0;
}

extern "C" void gpu_vram_dirty_clear(void) {
    if (!g_psx_vram_dirty_tracking) return;
    std::memset(s_mask, 0, sizeof s_mask);
    s_all = 1;
}

extern "C" int gpu_vram_dirty_any(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

extern "C" uint32_t gpu_vram_dirty_row_count(void) {
    if (!g_psx_vram_dirty_tracking || !s_all) return 512;
    uint32_t n = 0;
    for (uint64_t w : s_mask) n += (uint32_t)__builtin_popcountll(w);
    return n;
}

// Returns the live array without consulting the baseline or tracking state: switching tracking off
// zeroes it, yet gpu_vram_dirty_any still returns 1.
extern "C" const uint64_t* gpu_vram_dirty_mask(void) { return s_mask; }

extern "C" int gpu_vram_dirty_verify_enabled(void) {
    // -1 means not read yet; later changes to the variable have no effect.
    if (s_verify < 0) {
        const char* v = psx_env_text("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
