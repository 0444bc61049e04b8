// The bus's store steps for a store that may go straight to RAM, shared by
// the interpreter's blocks and generated code's stores. Private to the core.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>

#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/psx_cyc.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"

// Whether the modes every plain RAM store depends on let one skip the bus
// (psx_gen_store_modes_plain).
inline __attribute__((always_inline)) bool psx_store_modes_plain(uint32_t path) {
    return psx_gen_store_modes_plain(path) != 0;
}

// Whether, with the modes plain, a store of width bytes at a is quiet: plain
// RAM (KUSEG, KSEG0 or KSEG1) on a page g_psx_store_noted leaves clear (not
// in the low 64 KiB, not the watched word's page, neither gated by the store
// watch nor marked by the code-coherence maps): psx_gen_store_page_quiet.
inline __attribute__((always_inline)) bool psx_store_address_quiet(uint32_t a, uint32_t width) {
    (void)width;  // a word's title store filter lies on a page marked for good
    return psx_gen_store_page_quiet(a) != 0;
}

// Whether, with the modes plain, a store of width bytes at a is a plain RAM
// store: RAM, no title store filter (a word's), the page not gated
// (psx_store_plain_path and psx_store_unwatched with the modes known). One
// that is not quiet as well has a code-coherence step to take.
inline __attribute__((always_inline)) bool psx_store_address_plain(uint32_t a, uint32_t width) {
    const uint32_t off = a & 0x1FFFFFu, page = off >> 12;
    return psx_cyc_fast_ram(a) && (width != 4 || (off >= 16 && off != PSX_D44_RAM_OFFSET)) &&
           !((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u);
}

// Whether a store of width bytes at a may go straight to RAM: plain RAM
// (KUSEG, KSEG0 or KSEG1), and nothing the bus's store path consults beyond
// its observers is armed (the load/store verifier, data-shard recording, a
// DMA's stores, a pending overlay flush, cache isolation), and for a word no
// title store filter can apply (the low 16 bytes and the watched word).
inline __attribute__((always_inline)) bool psx_store_plain_path(uint32_t a, uint32_t width) {
    const uint32_t off = a & 0x1FFFFFu;
    constexpr uint32_t kBusModes = PSX_STORE_PATH_LS | PSX_STORE_PATH_DS | PSX_STORE_PATH_DMA | PSX_STORE_PATH_OVERLAY;
    const uint32_t path = g_psx_store_path;
    assert(path == psx_store_path_of_modes());
    return psx_cyc_fast_ram(a) && (path & kBusModes) == 0 && (*g_psx_bus_sr & 0x10000u) == 0 &&
           (width != 4 || (off >= 16 && off != PSX_D44_RAM_OFFSET));
}

// Whether such a store's observers have nothing to do but the write
// tracer's fingerprint: the store watch word clear and the page not gated.
inline __attribute__((always_inline)) bool psx_store_unwatched(uint32_t a) {
    const uint32_t page = (a & 0x1FFFFFu) >> 12;
    return (g_psx_store_path & PSX_STORE_PATH_WATCH) == 0 && !((g_psx_store_gate[page >> 5] >> (page & 31)) & 1u);
}

// For a plain store at RAM offset off whose page the code-coherence maps do
// not mark: a g_psx_store_noted bit that outlived the page's marks (not a
// fixed page's) is cleared, the word taken again from the maps.
inline __attribute__((always_inline)) void psx_store_noted_heal(uint32_t off) {
    const uint32_t page = off >> 12, w = page >> 5, bit = 1u << (page & 31);
    if (__builtin_expect((g_psx_store_noted[w] & bit) != 0, 0) && page >= 16 && page != PSX_D44_RAM_OFFSET >> 12)
        g_psx_store_noted[w] = psx_store_noted_of_maps(w);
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

// The write tracer's fingerprint of a RAM store (its hook's plain work):
// FNV-1a over the RAM offset and the value, and over the storing pc.
inline __attribute__((always_inline)) void psx_store_fingerprint(uint32_t off, uint32_t v) {
    psx_gen_store_fingerprint(off, v, g_debug_last_store_pc);
}

// The bus's RAM store for a quiet store (psx_store_address_quiet) with the
// modes plain: the store count, the fingerprint when the write check is the
// fingerprint's hook (fp_on, the store path word's bit), the bytes.
template <int N>
inline __attribute__((always_inline)) void psx_ram_store_quiet(uint32_t a, uint32_t v, bool fp_on) {
    const uint32_t off = a & 0x1FFFFFu;
    g_guest_store_count++;
    if (fp_on) psx_store_fingerprint(off, v);
    psx_ram_put<N>(g_psx_ram + off, v);
}

// The bus's RAM store for a plain store that is not quiet, with the modes
// plain: the store count, the fingerprint when it is on (fp_on), the
// code-coherence step (which clears a stale quiet-map bit), the bytes.
template <int N>
inline __attribute__((always_inline)) void psx_ram_store_noted(uint32_t a, uint32_t v, bool fp_on) {
    const uint32_t off = a & 0x1FFFFFu;
    g_guest_store_count++;
    if (fp_on) psx_store_fingerprint(off, v);
    dirty_ram_note_store(off, N, v);
    psx_ram_put<N>(g_psx_ram + off, v);
}

// The bus's RAM store for an unwatched plain store, step for step: the store
// count, the fingerprint (or the registered store hook when it is not the
// fingerprint's) keyed by g_debug_last_store_pc, the code-coherence step
// where the page bitmaps mark the page (else the quiet map's stale bit
// cleared), then the bytes.
template <int N>
inline __attribute__((always_inline)) void psx_ram_store_steps(uint32_t a, uint32_t v) {
    const uint32_t off = a & 0x1FFFFFu;
    uint8_t* const m = g_psx_ram + off;
    g_guest_store_count++;
    const auto fp = g_core_diag.write_check;
    if (fp && fp == g_psx_store_fp_hook) {
        psx_store_fingerprint(off, v);
    } else if (fp) {
        fp(off, psx_load_le<N>(m), v, (uint8_t)N);
    }
    if (dirty_ram_store_noted(off)) dirty_ram_note_store(off, N, v);
    else psx_store_noted_heal(off);
    psx_ram_put<N>(m, v);
}
