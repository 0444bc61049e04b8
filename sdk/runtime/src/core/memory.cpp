// Guest memories, the address decode behind the raw bus accessors, the I/O
// window routing and the interrupt controller's bus registers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/platform/psx_large_block.h"
#include "brevian/core/core_observers.h"
#include "brevian/core/core_tables.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/common/psx_common.h"
#include "brevian/core/psx_devices.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_gen_store.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/core/psx_device_service.h"
#include "brevian/core/psx_fntrace.h"

// Each memory carries a few bytes of slack so that an unaligned host-side
// access at the very end (the guest's own are trapped before the bus) stays
// inside the array.
static constexpr uint32_t kSlack = 8;
alignas(64) static uint8_t ram[PSX_RAM_SIZE + kSlack];
// The machine's memory: committed when the machine starts, so that the
// game's first touch of a page costs no fault while it runs.
[[maybe_unused]] static const int k_ram_committed = psx_register_committed(ram, sizeof ram);
alignas(64) static uint8_t scratchpad[PSX_SCRATCHPAD_SIZE + kSlack];
alignas(64) static uint8_t bios_rom[PSX_BIOS_SIZE + kSlack];
static uint8_t mod_memory[PSX_MOD_WINDOW_SIZE + kSlack];
static uint32_t mod_memory_used;
static uint8_t mod_gpu_dma_memory[PSX_MOD_WINDOW_SIZE + kSlack];
static uint32_t mod_gpu_dma_memory_used;

static uint32_t mem_ctrl[16];
static uint32_t ram_size_reg;
static uint32_t cache_ctrl;
static uint32_t s_bios_checksum;
// The bound SR word (a word that stays 0 while none is bound); the
// interpreter's and generated code's inline stores test cache isolation
// through it too (psx_gen_store.h).
static uint32_t s_sr_unbound;

uint32_t g_psx_store_watch;
uint32_t g_psx_store_gate[16];
uint64_t g_fp_wr_hash = PSX_FNV64_BASIS, g_fp_pc_hash = PSX_FNV64_BASIS, g_fp_write_count;
void (*g_psx_store_fp_hook)(uint32_t, uint32_t, uint32_t, uint8_t);
uint32_t g_psx_store_path;
uint32_t* g_psx_bus_sr = &s_sr_unbound;
static int s_ls_op_active;

uint8_t* g_psx_ram = ram;
uint32_t g_i_stat;
uint32_t g_i_mask;

uint64_t g_guest_store_count;
uint64_t g_kseg2_ignored_reads;
uint64_t g_kseg2_ignored_writes;
uint64_t g_io_openbus_reads;
uint64_t g_io_openbus_writes;
uint64_t g_mmio_access_count;
int g_shadow_mmio_watch;
uint64_t g_shadow_mmio_hits;
uint64_t g_vblank_ack_count;

static ImaskTraceEntry imask_trace[PSX_IMASK_TRACE_SIZE];
static int imask_trace_idx;
static int imask_trace_count;
static int imask_bit7_set_count;
static int imask_bit7_clear_count;

D44Entry g_d44_ring[PSX_D44_RING_SIZE];
uint64_t g_d44_seq;

// ---- little-endian helpers --------------------------------------------------

template <int N>
static inline uint32_t load(const uint8_t* p) {
    return psx_load_le<N>(p);
}

template <int N>
static inline void store(uint8_t* p, uint32_t v) {
    if constexpr (N == 4) {
        std::memcpy(p, &v, 4);
    } else if constexpr (N == 2) {
        uint16_t h = (uint16_t)v;
        std::memcpy(p, &h, 2);
    } else {
        *p = (uint8_t)v;
    }
}

template <int N>
static constexpr uint32_t all_ones() {
    return N == 4 ? 0xFFFFFFFFu : N == 2 ? 0xFFFFu : 0xFFu;
}

static inline bool isolate_cache() { return (*g_psx_bus_sr & 0x10000u) != 0; }

extern "C" uint32_t psx_store_path_of_modes(void) {
    const auto wc = g_core_diag.write_check;
    uint32_t path = 0;
    if (wc && wc == g_psx_store_fp_hook) path |= PSX_STORE_PATH_FINGERPRINT;
    else if (wc) path |= PSX_STORE_PATH_CHECK;
    if (g_ls_mode != 0) path |= PSX_STORE_PATH_LS;
    if (g_ds_recording != 0) path |= PSX_STORE_PATH_DS;
    if (g_dma_exec_depth != 0) path |= PSX_STORE_PATH_DMA;
    if (g_overlay_flush_pending_cycles) path |= PSX_STORE_PATH_OVERLAY;
    if (g_psx_store_watch != 0) path |= PSX_STORE_PATH_WATCH;
    return path;
}

extern "C" void psx_store_path_sync(void) { g_psx_store_path = psx_store_path_of_modes(); }

// The pages the quiet store path never takes: the low 64 KiB (pages 0 to
// 15) and the watched word's page.
static constexpr uint32_t store_noted_fixed(uint32_t w) {
    constexpr uint32_t d44 = PSX_D44_RAM_OFFSET >> 12;
    return (w == 0 ? 0xFFFFu : 0u) | (w == d44 >> 5 ? 1u << (d44 & 31) : 0u);
}
uint32_t g_psx_store_noted[16] = {store_noted_fixed(0), store_noted_fixed(1), store_noted_fixed(2),
                                  store_noted_fixed(3), store_noted_fixed(4), store_noted_fixed(5),
                                  store_noted_fixed(6), store_noted_fixed(7), store_noted_fixed(8),
                                  store_noted_fixed(9), store_noted_fixed(10), store_noted_fixed(11),
                                  store_noted_fixed(12), store_noted_fixed(13), store_noted_fixed(14),
                                  store_noted_fixed(15)};

extern "C" uint32_t psx_store_noted_of_maps(uint32_t w) {
    return store_noted_fixed(w) | g_psx_store_gate[w] | g_dirty_ram_exec_page_bitmap[w] | g_dirty_ram_store_watch[w];
}

extern "C" void psx_store_noted_sync(void) {
    for (uint32_t w = 0; w < 16; w++) g_psx_store_noted[w] = psx_store_noted_of_maps(w);
}

// ---- interrupt controller bus registers ------------------------------------

extern "C" void interrupt_ack_masked(uint32_t v, uint32_t m) {
    uint32_t old = g_i_stat;
    g_i_stat = old & (~m | v | ~0x7FFu);
    if ((old & 1) && !(g_i_stat & 1)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

extern "C" void interrupt_write_mask_masked(uint32_t v, uint32_t m, uint8_t width) {
    uint32_t old = g_i_mask;
    uint32_t candidate = old ^ (m & (v ^ old));
    uint32_t nw = candidate & 0x7FFu;
    if ((old & 0x80) && !(candidate & 0x80) && g_core_bus_routes.hold_imask_bit7 && g_core_bus_routes.hold_imask_bit7()) {
        nw |= 0x80;
        g_i_stat |= 0x80;
    }
    g_i_mask = nw;
    ImaskTraceEntry& e = imask_trace[imask_trace_idx];
    e.old_mask = old;
    e.new_mask = nw;
    e.caller = g_debug_current_func_addr;
    e.store_pc = g_debug_last_store_pc;
    e.width = width;
    e.bit7_set = !(old & 0x80) && (nw & 0x80);
    e.bit7_clear = (old & 0x80) && !(nw & 0x80);
    e.in_exc = psx_get_in_exception() ? 1 : 0;
    if (e.bit7_set) imask_bit7_set_count++;
    if (e.bit7_clear) imask_bit7_clear_count++;
    imask_trace_idx = (imask_trace_idx + 1) % PSX_IMASK_TRACE_SIZE;
    imask_trace_count++;
    if (g_core_bus_routes.imask_written) g_core_bus_routes.imask_written(old, nw);
    psx_irq_refresh_cause_ip2();
}

// ---- I/O window ---------------------------------------------------------------

static inline void mmio_enter() {
    psx_devices_mmio_sync();
    g_mmio_access_count++;
    g_shadow_mmio_hits += (uint64_t)g_shadow_mmio_watch;
}

static inline bool in_2000_region(uint32_t addr) { return (addr & 0x1F803000u) == 0x1F802000u; }

// GP0 words normally come from the port; the BIOS's GP0 copy loop stores
// words it reads from RAM, and diagnostics want that RAM address.
extern "C" uint32_t bus_gp0_store_source(void) {
    if (g_debug_last_store_pc == 0xBFC38B1Cu && debug_cpu_ptr) return (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFCu;
    return 0x1F801810u;
}

extern "C" uint32_t* memory_ctrl_regs(void) { return mem_ctrl; }
extern "C" uint32_t* memory_ram_size_reg(void) { return &ram_size_reg; }

// Bytes written to the debug TTY port go to the host's sink when a tool or
// test installed one; otherwise they are dropped. Input comes from the
// host's source the same way: 0x1F802021 reads bit 2 (ready to send) and
// bit 0 (a byte waiting), 0x1F802023 reads and takes the waiting byte.
// Without a source both read 0.
static void (*s_tty_sink)(uint8_t);
static int (*s_tty_source)(int take);
extern "C" void memory_set_tty_sink(void (*sink)(uint8_t)) { s_tty_sink = sink; }
extern "C" void memory_set_tty_source(int (*source)(int take)) { s_tty_source = source; }

extern "C" int memory_tty_read(uint32_t addr, uint32_t* value) {
    if (!s_tty_source) return 0;
    if (addr == 0x1F802021u) {
        *value = 4u | (s_tty_source(0) >= 0 ? 1u : 0u);
        return 1;
    }
    const int c = s_tty_source(1);
    *value = c >= 0 ? (uint32_t)c & 0xFFu : 0u;
    return 1;
}

extern "C" void memory_tty_write(uint8_t byte) {
    if (s_tty_sink) s_tty_sink(byte);
}

// The machine's routes decode the window, one a width; without them it is
// open bus (counted outside the 0x1F802000 region, and there too for
// halfwords).
template <int N>
static uint32_t mmio_read(uint32_t phys) {
    mmio_enter();
    const auto route = N == 4 ? g_core_bus_routes.read32 : N == 2 ? g_core_bus_routes.read16 : g_core_bus_routes.read8;
    uint32_t v;
    if (route) v = route(phys);
    else {
        if (N == 2 || !in_2000_region(phys)) g_io_openbus_reads++;
        v = 0;
    }
    core_diag_mmio_read(phys, v, N * 8);
    return v;
}

template <int N>
static void mmio_write(uint32_t phys, uint32_t v) {
    mmio_enter();
    core_diag_mmio_write(phys, v, N * 8);
    const auto route =
        N == 4 ? g_core_bus_routes.write32 : N == 2 ? g_core_bus_routes.write16 : g_core_bus_routes.write8;
    if (route) route(phys, v);
    else if (N == 2 || !in_2000_region(phys)) g_io_openbus_writes++;
}

// ---- address decode -------------------------------------------------------------

template <int N>
static inline uint32_t read_decode(uint32_t addr) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu && addr < 0xC0000000u) {
        const uint32_t off = addr & 0x1FFFFFu;
        uint32_t v = load<N>(ram + off);
        if constexpr (N == 4) {
            if (core_diag_read_watch_active()) core_diag_ram_read_watch(off, v);
        }
        return v;
    }
    if (N == 4 && addr == 0xFFFE0130u) return cache_ctrl;
    if (addr >= 0xC0000000u) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    const uint32_t low24 = addr & 0xFFFFFFu;
    if (low24 >= 0xF00000u && (uint64_t)(low24 - 0xF00000u) + N <= mod_gpu_dma_memory_used)
        return load<N>(mod_gpu_dma_memory + (low24 - 0xF00000u));
    if (phys >= 0x1F000000u && (uint64_t)(phys - 0x1F000000u) + N <= mod_memory_used)
        return load<N>(mod_memory + (phys - 0x1F000000u));
    if ((addr & 0x1F800000u) == 0x1F000000u) return all_ones<N>();
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) return load<N>(scratchpad + (phys - 0x1F800000u));
    if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) return mmio_read<N>(phys);
    if ((addr & 0x1FF80000u) == 0x1FC00000u) return load<N>(bios_rom + (phys - 0x1FC00000u));
    return 0;
}

// Stores that this title's BIOS and game make and that must not land.
static const uint32_t kLowWordDropPcs[] = {0x80012434u, 0x800125ACu, 0xBFC04E90u, 0xBFC04EF0u, 0xBFC05164u,
                                           0xBFC0D634u, 0xBFC3EEB4u, 0xBFC405E4u, 0xBFC40788u, 0xBFC41C50u};

static int velm_card_evcb_protect() {
    static int s_on = -1;
    if (s_on < 0) {
        const char* v = psx_env_text("PSX_VELM_CARD_EVCB_PROTECT");
        s_on = (v && v[0] == '1') ? 1 : 0;
    }
    return s_on;
}

static inline uint32_t ram_word(uint32_t off) { return load<4>(ram + off); }

static void d44_note(uint32_t old, uint32_t val) {
    D44Entry& e = g_d44_ring[g_d44_seq & (PSX_D44_RING_SIZE - 1)];
    e.seq = g_d44_seq++;
    e.val = val;
    e.old = old;
    e.store_pc = g_debug_last_store_pc;
    e.dma_depth = g_dma_exec_depth;
    e.dma_ch = g_dma_cur_ch;
    e.dma_madr = g_dma_cur_madr;
    e.dma_bcr = g_dma_cur_bcr;
    e.frame = (uint32_t)debug_server_frame_count();
}

// Returns true when the word store must be dropped.
static bool title_word_filter(uint32_t off, uint32_t val) {
    if (!fntrace_is_game_started()) return false;
    const uint32_t pc = g_debug_last_store_pc;
    if (off <= 15 && pc == 0xBFC10A00u) return true;
    if (off == 0) {
        for (uint32_t p : kLowWordDropPcs)
            if (pc == p) return true;
    }
    if (val == 0x2000u && pc == 0xBFC117E4u && off >= 4 && off <= 0x1FFFF7u && velm_card_evcb_protect()) {
        const uint32_t cls = ram_word(off + 4);
        if (ram_word(off - 4) == 0xF0000011u && ram_word(off) == 0x4000u && ram_word(off + 8) == 0x2000u &&
            (cls == 4 || cls == 0x100 || cls == 0x200 || cls == 0x2000 || cls == 0x8000))
            return true;
    }
    if (off == PSX_D44_RAM_OFFSET) d44_note(ram_word(off), val);
    return false;
}

template <int N>
static inline void write_decode(uint32_t addr, uint32_t val) {
    g_guest_store_count++;
    if constexpr (N == 4) {
        if (addr == 0xFFFE0130u) {
            cache_ctrl = val;
            return;
        }
        if (addr >= 0xC0000000u) {
            g_kseg2_ignored_writes++;
            return;
        }
        if (isolate_cache()) return;
    } else {
        if (isolate_cache()) return;
        if (addr >= 0xC0000000u) {
            g_kseg2_ignored_writes++;
            return;
        }
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys <= 0x7FFFFFu) {
        const uint32_t off = addr & 0x1FFFFFu;
        if constexpr (N == 4) {
            if (title_word_filter(off, val)) return;
        }
        const uint32_t v = val & all_ones<N>();
        const uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc) ? g_dma_initiator_pc : g_debug_last_store_pc;
        core_diag_write_check(off, load<N>(ram + off), v, (uint8_t)N);
        if (g_psx_store_watch & PSX_STORE_WATCH_PARITY) core_diag_parity_note_write(off, N, pc);
        if (g_core_bus_routes.ram_stored) g_core_bus_routes.ram_stored(off, v, (uint8_t)N);
        if (dirty_ram_store_noted(off)) dirty_ram_note_store(off, N, v);
        store<N>(ram + off, v);
        return;
    }
    const uint32_t low24 = addr & 0xFFFFFFu;
    if (low24 >= 0xF00000u && (uint64_t)(low24 - 0xF00000u) + N <= mod_gpu_dma_memory_used) {
        store<N>(mod_gpu_dma_memory + (low24 - 0xF00000u), val);
        return;
    }
    if (phys >= 0x1F000000u && (uint64_t)(phys - 0x1F000000u) + N <= mod_memory_used) {
        store<N>(mod_memory + (phys - 0x1F000000u), val);
        return;
    }
    if ((addr & 0x1F800000u) == 0x1F000000u) return;
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) {
        uint8_t* p = scratchpad + (phys - 0x1F800000u);
        core_diag_write_check(phys, load<N>(p), val & all_ones<N>(), (uint8_t)N);
        store<N>(p, val);
        return;
    }
    if (phys >= 0x1F801000u && phys <= 0x1F803FFFu) mmio_write<N>(phys, val & all_ones<N>());
}

extern "C" uint32_t psx_read_word_raw(uint32_t addr) { return read_decode<4>(addr); }
extern "C" uint16_t psx_read_half_raw(uint32_t addr) { return (uint16_t)read_decode<2>(addr); }
extern "C" void psx_write_word_raw(uint32_t addr, uint32_t val) { write_decode<4>(addr, val); }
extern "C" void psx_write_half_raw(uint32_t addr, uint16_t val) { write_decode<2>(addr, val); }
extern "C" void psx_write_byte_raw(uint32_t addr, uint8_t val) { write_decode<1>(addr, val); }

// ---- hooked accessors -------------------------------------------------------------

static inline bool ls_pass_through() {
    return g_ls_mode != 1 || s_ls_op_active || g_ls_suppress_record != 0 || g_dma_exec_depth > 0;
}

template <int N, bool DataShards>
static inline uint32_t hooked_read(uint32_t addr) {
    if (__builtin_expect(g_ls_mode == 2, 0)) return core_diag_ls_read(addr, N, 0);
    if constexpr (DataShards) {
        if (__builtin_expect(g_ds_recording, 0) && g_dma_exec_depth == 0 && !psx_get_in_exception())
            core_diag_ds_read(addr, N);
    }
    if (ls_pass_through()) return read_decode<N>(addr);
    s_ls_op_active = 1;
    uint32_t v = read_decode<N>(addr);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) core_diag_ls_read(addr, N, v);
    return v;
}

template <int N, bool DataShards>
static inline void hooked_write(uint32_t addr, uint32_t val) {
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    if (__builtin_expect(g_ls_mode == 2, 0)) {
        core_diag_ls_write(addr, N, val);
        return;
    }
    if constexpr (DataShards) {
        if (__builtin_expect(g_ds_recording, 0)) {
            if (g_dma_exec_depth > 0) core_diag_ds_dma_write(addr, N);
            else if (!psx_get_in_exception()) core_diag_ds_write(addr, N);
        }
    }
    if (ls_pass_through()) {
        write_decode<N>(addr, val);
        return;
    }
    if (!psx_get_in_exception()) core_diag_ls_write(addr, N, val);
    s_ls_op_active = 1;
    write_decode<N>(addr, val);
    s_ls_op_active = 0;
}

// Byte accesses are reported to data-shard recording too: a memoised call
// that reads or writes single bytes would otherwise replay stale or missing
// bytes.
extern "C" uint32_t psx_read_word(uint32_t addr) { return hooked_read<4, true>(addr); }
extern "C" uint16_t psx_read_half(uint32_t addr) { return (uint16_t)hooked_read<2, true>(addr); }
extern "C" uint8_t psx_read_byte(uint32_t addr) { return (uint8_t)hooked_read<1, true>(addr); }
extern "C" void psx_write_word(uint32_t addr, uint32_t val) { hooked_write<4, true>(addr, val); }
extern "C" void psx_write_half(uint32_t addr, uint16_t val) { hooked_write<2, true>(addr, val); }
extern "C" void psx_write_byte(uint32_t addr, uint8_t val) { hooked_write<1, true>(addr, val); }

// A run of aligned word stores into RAM with the observers that act on
// single stores all idle: the stores' effects are taken for the whole run
// (store count, fingerprints, code-coherence marks), then the bytes are
// copied. Anything that would see or change an individual store (the
// load/store verifier, data-shard recording, a DMA in progress, cache
// isolation, this title's store filters, the parity and card-write traces,
// the debug server's per-store records, watched or kernel code pages) sends
// the caller back to the bus. With pcs, word i is stored by the store at
// pcs[i] and the words go in from the highest address down.
static int ram_store_words(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs) {
    if (n == 0) return 1;
    if ((off & 3u) || off >= PSX_RAM_SIZE || n > (PSX_RAM_SIZE - off) / 4) return 0;
    if (g_overlay_flush_pending_cycles || g_ls_mode != 0 || g_ds_recording || g_dma_exec_depth > 0 ||
        isolate_cache())
        return 0;
    const uint32_t end = off + 4 * n;
    if (fntrace_is_game_started()) {
        if (off < 16 || (off <= PSX_D44_RAM_OFFSET && PSX_D44_RAM_OFFSET < end)) return 0;
        if (!pcs && g_debug_last_store_pc == 0xBFC117E4u) return 0;
        for (uint32_t i = 0; pcs && i < n; i++)
            if (pcs[i] == 0xBFC117E4u) return 0;
    }
    if ((g_psx_store_watch & PSX_STORE_WATCH_PARITY) ||
        (g_core_bus_routes.ram_store_watch_armed && g_core_bus_routes.ram_store_watch_armed()))
        return 0;
    if (!dirty_ram_word_stores_plain(off, n)) return 0;
    if (!(pcs ? core_diag_write_words_down(off, src, n, pcs) : core_diag_write_words(off, src, n)))
        return 0;
    dirty_ram_note_word_stores(off, src, n);
    std::memcpy(ram + off, src, 4 * (size_t)n);
    g_guest_store_count += n;
    if (pcs) g_debug_last_store_pc = pcs[0];
    return 1;
}

extern "C" int psx_ram_store_words(uint32_t off, const uint8_t* src, uint32_t n) {
    return ram_store_words(off, src, n, nullptr);
}

extern "C" int psx_ram_store_words_down(uint32_t off, const uint8_t* src, uint32_t n, const uint32_t* pcs) {
    return ram_store_words(off, src, n, pcs);
}

extern "C" uint32_t psx_guest_read_word(uint32_t addr) { return psx_read_word(addr); }
extern "C" uint16_t psx_guest_read_half(uint32_t addr) { return psx_read_half(addr); }
extern "C" uint8_t psx_guest_read_byte(uint32_t addr) { return psx_read_byte(addr); }

extern "C" void memory_set_sr_ptr(uint32_t* sr) { g_psx_bus_sr = sr ? sr : &s_sr_unbound; }
extern "C" uint32_t memory_get_sr(void) { return *g_psx_bus_sr; }

extern "C" void psx_cpu_record_init(CPUState* cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->ld_which_t = 32;
    cpu->read_fudge = 32;
    cpu->gte_data[31] = 32;  // LZCR of LZCS 0: the GTE registers start in their canonical form
    cpu->read_word = psx_read_word;
    cpu->write_word = psx_write_word;
    cpu->read_half = psx_read_half;
    cpu->write_half = psx_write_half;
    cpu->read_byte = psx_read_byte;
    cpu->write_byte = psx_write_byte;
    cpu->pc = 0xBFC00000u;
    cpu->cop0[PSX_COP0_SR] = 0x00400000u;
    // The GTE's registers in the form it keeps them: with LZCS 0 the
    // leading-zero count reads 32.
    cpu->gte_data[31] = 32;
    memory_set_sr_ptr(&cpu->cop0[PSX_COP0_SR]);
}

// ---- lifecycle and BIOS ---------------------------------------------------------

extern "C" uint32_t psx_bios_word_sum(const uint8_t* image, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 4 <= len; i += 4) sum += load<4>(image + i);
    return sum;
}

// RAM and the scratchpad start zeroed as static storage; until the first
// bring-up nothing can have written them, so that one clears nothing and
// the host maps RAM's pages only as the guest touches them.
static bool s_memories_pristine = true;

static void clear_machine_memories() {
    if (!s_memories_pristine) {
        std::memset(ram, 0, sizeof ram);
        std::memset(scratchpad, 0, sizeof scratchpad);
    }
    s_memories_pristine = false;
    std::memset(mem_ctrl, 0, sizeof mem_ctrl);
    ram_size_reg = 0;
    g_i_stat = 0;
    g_i_mask = 0;
    dirty_ram_reset_all();
}

extern "C" void memory_init_with_image(const uint8_t* image, size_t len) {
    clear_machine_memories();
    if (len > PSX_BIOS_SIZE || !image) len = image ? PSX_BIOS_SIZE : 0;
    if (len) std::memcpy(bios_rom, image, len);
    std::memset(bios_rom + len, 0, sizeof bios_rom - len);
    s_bios_checksum = psx_bios_word_sum(bios_rom, PSX_BIOS_SIZE);
}

extern "C" void memory_init(const char* bios_path) {
    clear_machine_memories();
    std::vector<uint8_t> file;
    std::string err;
    if (!psx::read_regular_file(bios_path ? bios_path : "", PSX_BIOS_FILE_MAX, file, err)) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", err.c_str());
        std::exit(1);
    }
    std::memset(bios_rom, 0, sizeof bios_rom);
    const size_t n = std::min(file.size(), (size_t)PSX_BIOS_SIZE);
    std::memcpy(bios_rom, file.data(), n);
    if (n < PSX_BIOS_SIZE) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, n, (int)PSX_BIOS_SIZE);
        std::exit(1);
    }
    // Only an image that a compiled-in backend was generated from can run:
    // the recompiled code would not match any other.
    uint32_t crc = crc32_compute(bios_rom, PSX_BIOS_SIZE);
    if (!psx_bios_find_image_match(PSX_BIOS_SIZE, crc)) {
        std::fprintf(stderr, "FATAL: BIOS file %s (%u bytes used, CRC-32 0x%08X) matches no compiled-in BIOS\n",
                     bios_path, (unsigned)PSX_BIOS_SIZE, crc);
        std::exit(1);
    }
    s_bios_checksum = psx_bios_word_sum(bios_rom, PSX_BIOS_SIZE);
}

extern "C" uint32_t memory_get_bios_checksum(void) { return s_bios_checksum; }
extern "C" uint8_t* memory_get_ram_ptr(void) { return ram; }
extern "C" uint8_t* memory_get_scratchpad_ptr(void) { return scratchpad; }
extern "C" const uint8_t* memory_get_bios_ptr(void) { return bios_rom; }
extern "C" void memory_clear_low_boot_scratch(void) { std::memset(ram, 0, 16); }

extern "C" const ImaskTraceEntry* memory_get_imask_trace(int* idx_out, int* count_out) {
    if (idx_out) *idx_out = imask_trace_idx;
    if (count_out) *count_out = imask_trace_count;
    return imask_trace;
}
extern "C" int memory_get_imask_bit7_set_count(void) { return imask_bit7_set_count; }
extern "C" int memory_get_imask_bit7_clear_count(void) { return imask_bit7_clear_count; }

// ---- mod memory windows -------------------------------------------------------------

static uint32_t window_alloc(uint32_t& used, uint8_t* mem, uint32_t size, uint32_t alignment) {
    if (size == 0 || alignment > 4096 || (alignment != 0 && (alignment & (alignment - 1)) != 0)) return 0xFFFFFFFFu;
    const uint32_t a = alignment ? alignment : 1;
    const uint32_t offset = (used + a - 1) & ~(a - 1);
    if (offset > PSX_MOD_WINDOW_SIZE || PSX_MOD_WINDOW_SIZE - offset < size) return 0xFFFFFFFFu;
    std::memset(mem + offset, 0, size);
    used = offset + size;
    return offset;
}

extern "C" uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t alignment) {
    uint32_t off = window_alloc(mod_memory_used, mod_memory, size, alignment);
    return off == 0xFFFFFFFFu ? 0 : (0x9F000000u | off);
}

extern "C" uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t alignment) {
    uint32_t off = window_alloc(mod_gpu_dma_memory_used, mod_gpu_dma_memory, size, alignment);
    return off == 0xFFFFFFFFu ? 0 : (0x80F00000u + off);
}

extern "C" uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address) {
    const uint32_t a = address & 0xFFFFFCu;
    if (a >= 0xF00000u && a - 0xF00000u + 4 <= mod_gpu_dma_memory_used) return a;
    return address & 0x1FFFFCu;
}

extern "C" void psx_mod_memory_reset(void) {
    mod_memory_used = 0;
    mod_gpu_dma_memory_used = 0;
}
