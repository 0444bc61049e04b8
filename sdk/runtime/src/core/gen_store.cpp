// Generated code's stores (psx_gen_store.h).
#include "brevian/core/psx_gen_store.h"

#include <cstring>

#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"

// The bus's bound SR word (memory.cpp).
extern "C" uint32_t* g_psx_bus_sr;

namespace {

// Whether a store of width bytes at a is plain: what the bus's store path
// would do with it is those steps alone. That is RAM through KUSEG, KSEG0 or
// KSEG1; no load/store verifier, data-shard recording, DMA in progress,
// pending overlay flush or cache isolation; the store watch word clear and
// the page not gated; the write check absent or the fingerprint's own hook;
// for a word, none of the addresses a title store filter looks at (the low
// 16 bytes and the watched word).
inline __attribute__((always_inline)) bool store_plain(uint32_t a, uint32_t width) {
    const uint32_t off = a & 0x1FFFFFu, page = off >> 12;
    const uint32_t* const sr = g_psx_bus_sr;
    const auto wc = g_core_diag.write_check;
    return psx_cyc_fast_ram(a) &&
           ((uint32_t)g_ls_mode | (uint32_t)g_ds_recording | (uint32_t)g_dma_exec_depth | g_psx_store_watch |
            (uint32_t)(g_overlay_flush_pending_cycles != nullptr) | (sr ? *sr & 0x10000u : 0u) |
            ((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u)) == 0 &&
           (!wc || wc == g_psx_store_fp_hook) && (width != 4 || (off >= 16 && off != PSX_D44_RAM_OFFSET));
}

// The bus's steps for a plain store of N bytes (v already cut to the width)
// by the store at guest pc.
template <int N>
inline __attribute__((always_inline)) void ram_store(uint32_t a, uint32_t v, uint32_t pc) {
    const uint32_t off = a & 0x1FFFFFu;
    uint8_t* const m = g_psx_ram + off;
    g_guest_store_count++;
    if (g_core_diag.write_check) {
        constexpr uint64_t kPrime = PSX_FNV64_PRIME;
        g_fp_wr_hash = (((g_fp_wr_hash ^ off) * kPrime) ^ v) * kPrime;
        g_fp_pc_hash = (g_fp_pc_hash ^ pc) * kPrime;
        g_fp_write_count++;
    }
    if (dirty_ram_store_noted(off)) dirty_ram_note_store(off, N, v);
    if constexpr (N == 4) {
        std::memcpy(m, &v, 4);
    } else if constexpr (N == 2) {
        const uint16_t h = (uint16_t)v;
        std::memcpy(m, &h, 2);
    } else {
        *m = (uint8_t)v;
    }
}

}  // namespace

extern "C" void psx_gen_store_word(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_word == psx_write_word && store_plain(a, 4), 1))
        ram_store<4>(a, v, pc);
    else
        cpu->write_word(a, v);
}

extern "C" void psx_gen_store_half(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_half == psx_write_half && store_plain(a, 2), 1))
        ram_store<2>(a, v & 0xFFFFu, pc);
    else
        cpu->write_half(a, (uint16_t)v);
}

extern "C" void psx_gen_store_byte(CPUState* cpu, uint32_t a, uint32_t v, uint32_t pc) {
    g_debug_last_store_pc = pc;
    if (__builtin_expect(cpu->write_byte == psx_write_byte && store_plain(a, 1), 1))
        ram_store<1>(a, v & 0xFFu, pc);
    else
        cpu->write_byte(a, (uint8_t)v);
}
