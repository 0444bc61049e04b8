// The bus's store steps for a store that may go straight to RAM, shared by
// the interpreter's blocks and generated code's stores. Private to the core.
#pragma once

#include <cstdint>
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

// Whether a store of width bytes at a may go straight to RAM: plain RAM
// (KUSEG, KSEG0 or KSEG1), and nothing the bus's store path consults beyond
// its observers is armed (the load/store verifier, data-shard recording, a
// DMA's stores, a pending overlay flush, cache isolation), and for a word no
// title store filter can apply (the low 16 bytes and the watched word).
inline __attribute__((always_inline)) bool psx_store_plain_path(uint32_t a, uint32_t width) {
    const uint32_t off = a & 0x1FFFFFu;
    const uint32_t* const sr = g_psx_bus_sr;
    return psx_cyc_fast_ram(a) &&
           ((uint32_t)g_ls_mode | (uint32_t)g_ds_recording | (uint32_t)g_dma_exec_depth |
            (uint32_t)(g_overlay_flush_pending_cycles != nullptr) | (sr ? *sr & 0x10000u : 0u)) == 0 &&
           (width != 4 || (off >= 16 && off != PSX_D44_RAM_OFFSET));
}

// Whether such a store's observers have nothing to do but the write
// tracer's fingerprint: the store watch word clear and the page not gated.
inline __attribute__((always_inline)) bool psx_store_unwatched(uint32_t a) {
    const uint32_t page = (a & 0x1FFFFFu) >> 12;
    return g_psx_store_watch == 0 && !((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u);
}

// The bytes of a store of N bytes (v already cut to the width) at m.
template <int N>
inline __attribute__((always_inline)) void psx_ram_put(uint8_t* m, uint32_t v) {
    if constexpr (N == 4) {
        std::memcpy(m, &v, 4);
    } else if constexpr (N == 2) {
        const uint16_t h = (uint16_t)v;
        std::memcpy(m, &h, 2);
    } else {
        *m = (uint8_t)v;
    }
}

// The bus's RAM store for an unwatched plain store, step for step: the store
// count, the fingerprint (or the registered store hook when it is not the
// fingerprint's) keyed by g_debug_last_store_pc, the code-coherence step
// where the page bitmaps mark the page, then the bytes.
template <int N>
inline __attribute__((always_inline)) void psx_ram_store_steps(uint32_t a, uint32_t v) {
    const uint32_t off = a & 0x1FFFFFu;
    uint8_t* const m = g_psx_ram + off;
    g_guest_store_count++;
    const auto fp = g_core_diag.write_check;
    if (fp && fp == g_psx_store_fp_hook) {
        constexpr uint64_t kPrime = PSX_FNV64_PRIME;
        g_fp_wr_hash = (((g_fp_wr_hash ^ off) * kPrime) ^ v) * kPrime;
        g_fp_pc_hash = (g_fp_pc_hash ^ g_debug_last_store_pc) * kPrime;
        g_fp_write_count++;
    } else if (fp) {
        fp(off, psx_load_le<N>(m), v, (uint8_t)N);
    }
    if (dirty_ram_store_noted(off)) dirty_ram_note_store(off, N, v);
    psx_ram_put<N>(m, v);
}
