/* Guest memories, the address decode and the interrupt controller's bus
 * registers. */
#ifndef PSX_MEMORY_H
#define PSX_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_RAM_SIZE 0x200000u
#define PSX_SCRATCHPAD_SIZE 0x400u
#define PSX_BIOS_SIZE 0x80000u
/* Largest BIOS file read (the image is its first 512 KiB; anything past a
 * few MiB is not a BIOS dump). */
#define PSX_BIOS_FILE_MAX (4u << 20)
#define PSX_MOD_WINDOW_SIZE 0x100000u

/* Pointer to guest RAM for the cycle helpers' fast path. */
extern uint8_t* g_psx_ram;

/* Interrupt controller registers (bits 0-10). The bus owns them; the
 * interrupt controller raises lines in g_i_stat. */
extern uint32_t g_i_stat;
extern uint32_t g_i_mask;

/* Bus diagnostics. */
extern uint64_t g_io_openbus_reads;
extern uint64_t g_io_openbus_writes;
extern uint64_t g_mmio_access_count;
extern int g_shadow_mmio_watch;
extern uint64_t g_shadow_mmio_hits;
extern uint64_t g_vblank_ack_count;

typedef struct ImaskTraceEntry {
    uint32_t old_mask, new_mask;
    uint32_t caller;   /* guest function being executed */
    uint32_t store_pc; /* guest pc of the storing instruction */
    uint8_t width;     /* 32, 16 or 8 */
    uint8_t bit7_set, bit7_clear, in_exc;
} ImaskTraceEntry;
#define PSX_IMASK_TRACE_SIZE 4096

typedef struct D44Entry {
    uint64_t seq;
    uint32_t val, old, store_pc;
    int32_t dma_depth, dma_ch;
    uint32_t dma_madr, dma_bcr;
    uint32_t frame;
} D44Entry;
#define PSX_D44_RING_SIZE 32
/* The watched title RAM word (offset). */
#define PSX_D44_RAM_OFFSET 0x79D44u
extern D44Entry g_d44_ring[PSX_D44_RING_SIZE];
extern uint64_t g_d44_seq;

/* Clears the memories and registers and loads the BIOS file (first 512 KiB).
 * A missing or short file ends the program with exit code 1. */
void memory_init(const char* bios_path);
/* Clears the memories and registers and copies a BIOS image from memory
 * (len bytes, at most 512 KiB; the rest is zero). For tools and tests. */
void memory_init_with_image(const uint8_t* image, size_t len);
/* Receives every byte the guest writes to the TTY port 0x1F802023 (tools and
 * tests only; null, the default, drops them). */
void memory_set_tty_sink(void (*sink)(uint8_t));
/* Feeds the TTY port's input (tools and tests only; null, the default,
 * leaves the port reading 0): source(0) returns the waiting byte or -1,
 * source(1) takes it. */
void memory_set_tty_source(int (*source)(int take));
uint32_t memory_get_bios_checksum(void);
uint8_t* memory_get_ram_ptr(void);
uint8_t* memory_get_scratchpad_ptr(void);
const uint8_t* memory_get_bios_ptr(void);
void memory_clear_low_boot_scratch(void);

const ImaskTraceEntry* memory_get_imask_trace(int* idx_out, int* count_out);
int memory_get_imask_bit7_set_count(void);
int memory_get_imask_bit7_clear_count(void);

/* I_STAT acknowledge (lane value v, lane mask m) and I_MASK write (value in
 * its lane, mask m, width in bits). */
void interrupt_ack_masked(uint32_t v, uint32_t m);
void interrupt_write_mask_masked(uint32_t v, uint32_t m, uint8_t width);

/* Mod memory windows. */
uint32_t psx_mod_memory_alloc(uint32_t size, uint32_t alignment);
uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t size, uint32_t alignment);
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t address);
/* Forgets every mod allocation (a new session). */
void psx_mod_memory_reset(void);

/* 32-bit sum of the image's little-endian words. */
uint32_t psx_bios_word_sum(const uint8_t* image, size_t len);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The little-endian value of N bytes (1, 2 or 4) at p.
template <int N>
inline uint32_t psx_load_le(const uint8_t* p) {
    if constexpr (N == 4) {
        uint32_t v;
        __builtin_memcpy(&v, p, 4);
        return v;
    } else if constexpr (N == 2) {
        uint16_t v;
        __builtin_memcpy(&v, p, 2);
        return v;
    } else {
        return *p;
    }
}
#endif

#endif
