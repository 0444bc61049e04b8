/* The DMA controller: seven channels between guest RAM and the MDEC (0, 1),
 * the GPU (2), the CD-ROM controller (3), the SPU (4), the expansion port
 * (5) and the ordering-table clearer (6); DPCR and DICR with the DMA
 * interrupt (line 3); the GPU linked-list walker; the snapshot body; the
 * diagnostic rings. Main thread only. C-compatible. */
#ifndef PSX_DMA_H
#define PSX_DMA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DMA_CHANNELS 7
#define DMA_SNAPSHOT_BYTES 391u
#define DMA_DPCR_RESET 0x07654321u
#define DMA_TRACE_SIZE 16384u
#define DMA_CDROM_HISTORY_SIZE 8192u
#define CD_DMA_LOG_SIZE 65536u
#define DMA_GPU_LL_MAX_NODES 0x40000u

typedef struct DMAChannel {
    uint32_t madr, bcr, chcr;
} DMAChannel;

/* One asynchronous transfer (channels 0, 1, 3, 4). */
typedef struct DMAAsyncChannel {
    uint8_t active;
    uint8_t debug_started; /* the MDEC debug hook was told about the start */
    uint8_t request_mode;  /* sync mode 1 (blocks) */
    uint8_t chopping;
    uint64_t total_words;
    uint64_t remaining_words;
    uint32_t cycles_accum; /* cycles earned towards the next word (saturating) */
    uint32_t start_addr;   /* MADR & 0xFFFFFC at the start */
    uint32_t current_addr; /* next word (24 bits; RAM access uses & 0x1FFFFC) */
    uint32_t block_size;
    uint32_t blocks_remaining;
    uint32_t block_words_remaining; /* 0 = between blocks */
    uint32_t cycles_per_word;       /* 1 MDEC, 9 CD-ROM, 48 SPU */
} DMAAsyncChannel;

/* A completion due a number of cycles from now (channel 2 block transfers). */
typedef struct DMADelayedComplete {
    uint8_t active;
    uint32_t total_words;
    uint32_t cycles_remaining;
} DMADelayedComplete;

/* ---- GPU linked-list walker ---- */

enum {
    DMA_GPU_LL_PHASE_IDLE = 0,
    DMA_GPU_LL_PHASE_HEADER = 1,
    DMA_GPU_LL_PHASE_SETUP = 2,
    DMA_GPU_LL_PHASE_PAYLOAD = 3,
};

typedef struct DMAGPULinkedList {
    uint8_t active;
    uint8_t phase;
    uint8_t emit_node; /* the current node's payload is sent */
    uint8_t hit_limit; /* stopped by the node limit or a bad phase */
    uint32_t start_addr;
    uint32_t current_addr;
    uint32_t next_addr; /* link of the current node (24 bits) */
    uint32_t word_count;
    uint32_t payload_index;
    uint32_t cycles_remaining; /* cost of the next step (0 or 1) */
    uint32_t nodes_processed;
    uint32_t max_nodes;
    uint32_t total_words; /* headers and payload words stepped */
    uint32_t empty_rank;  /* empty nodes seen minus one (0xFFFFFFFF at the start) */
} DMAGPULinkedList;

/* What the walker reaches memory and the GPU through. Every operation takes
 * the opaque pointer first; every slot but read_word may be null. */
typedef struct DMAGPULinkedListOps {
    uint32_t (*resolve_address)(void* opaque, uint32_t addr);
    uint32_t (*read_word)(void* opaque, uint32_t addr);
    void (*observe_header)(void* opaque, uint32_t addr, uint32_t header);
    int (*begin_node)(void* opaque, uint32_t addr, uint32_t word_count); /* 1: send the payload */
    void (*emit_word)(void* opaque, uint32_t addr, uint32_t word);
    void (*complete)(void* opaque, int hit_limit);
} DMAGPULinkedListOps;

void dma_gpu_ll_start(DMAGPULinkedList* ll, uint32_t start_addr, uint32_t max_nodes);
void dma_gpu_ll_cancel(DMAGPULinkedList* ll);
uint32_t dma_gpu_ll_cycles_to_event(const DMAGPULinkedList* ll);
void dma_gpu_ll_advance(DMAGPULinkedList* ll, uint32_t cycles, const DMAGPULinkedListOps* ops, void* opaque);

typedef struct DMAGpuOtCancel {
    uint32_t pc, chcr, nodes, words, cycles, polls;
} DMAGpuOtCancel;

typedef struct DMAGpuOtStats {
    uint64_t starts, starts_dropped, completes, cancels;
    uint32_t nodes_last, nodes_max, words_last, words_max;
    uint64_t cycles_last, cycles_max;
    uint8_t active; /* filled by the getter */
    uint64_t chcr_reads_total, chcr_reads_in_walk;
    uint32_t initiator_pc; /* filled by the getter */
    uint32_t cancel_ring_count;
    DMAGpuOtCancel cancel_ring[8];
} DMAGpuOtStats;

void dma_debug_get_gpu_ot_stats(DMAGpuOtStats* out);

/* ---- diagnostics ---- */

typedef struct DMATraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind; /* 'S' start, 'C' complete, 'W' DICR write */
    int32_t channel; /* -1 for DICR writes */
    uint32_t total_words, addr, val, mask;
    uint32_t madr, bcr, chcr, dpcr;
    uint32_t dicr_before, dicr_after, i_stat_before, i_stat_after;
    uint32_t func, pc;
} DMATraceEntry;

typedef struct DMACDROMHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end, start_addr, final_addr, requested_words, moved_words;
    uint32_t bcr, chcr, dpcr, dicr_start, dicr_end, i_stat_start, i_stat_end, func, pc;
    int32_t lba, sector_size, sector_read_pos_start, sector_read_pos_end;
    uint8_t mode, sector_available_start, sector_available_end, completed, first_count, last_count;
    uint32_t first_words[16];
    uint32_t last_words[16]; /* the last words moved, oldest first */
} DMACDROMHistoryEntry;

typedef struct DMAChannelDebugState {
    uint32_t madr, bcr, chcr;
    uint32_t active, remaining_words, cycles_accum;
} DMAChannelDebugState;

typedef struct DMADebugState {
    uint32_t dpcr, dicr;
    DMAChannelDebugState ch[DMA_CHANNELS];
} DMADebugState;

/* ---- the controller ---- */

void dma_init(void);
void dma_advance(uint32_t cycles);
uint32_t dma_cycles_to_irq(uint32_t i_mask);
uint32_t dma_cycles_to_deliverable_irq(uint32_t i_mask);
uint32_t dma_cycles_to_internal_event(void);
uint32_t dma_get_dicr(void);
uint32_t dma_get_dpcr(void);
int dma_cdrom_transfer_active(void);

uint32_t dma_snapshot_bytes(void);
/* Writes the 391-byte body; with a null buffer it only counts. Returns the
 * byte count. */
uint32_t dma_snapshot_write(uint8_t* buffer);
/* 1 when the body was accepted and restored; 0 (nothing changed) for a
 * length other than 391 or values no transfer can produce. */
int dma_snapshot_read(const uint8_t* buffer, uint32_t length);

void dma_debug_get_state(DMADebugState* out);
const DMATraceEntry* dma_debug_get_trace(uint64_t* seq_out);
void dma_debug_clear_trace(void);
const DMACDROMHistoryEntry* dma_debug_get_cdrom_history(uint64_t* seq_out);
void dma_debug_clear_cdrom_history(void);
uint64_t cd_dma_log_get_total(void);
void cd_dma_log_get_entry(uint64_t index, int32_t* lba, uint32_t* dest, uint32_t* size);

/* The walker and the GPU ordering-table statistics, read-only (tests and
 * diagnostics). */
const DMAGPULinkedList* dma_debug_gpu_linked_list(void);

/* Everything the controller reaches in its neighbours: the device ports,
 * the GPU and the audio trace. The machine installs the
 * default table, which calls the devices' own functions (before it, no
 * device answers); tests install their own (null restores the default).
 * Every slot must be filled. */
typedef struct DmaDevicePorts {
    int (*mdec_write_ready)(void);
    int (*mdec_read_ready)(void);
    void (*mdec_write_word)(uint32_t word);
    uint32_t (*mdec_read_word)(void);
    void (*mdec_dma_in_start)(uint32_t addr, uint32_t words);
    void (*mdec_dma_in_end)(uint32_t addr, uint32_t words);
    void (*mdec_dma_out_start)(uint32_t addr, uint32_t words);
    void (*mdec_dma_out_end)(uint32_t addr, uint32_t words);
    int (*cdrom_ready)(void);
    uint32_t (*cdrom_read)(void);
    int (*cdrom_setloc_lba)(void);
    int (*spu_ready)(void);
    void (*spu_write)(uint32_t word);
    uint32_t (*spu_read)(void);
    void (*gpu_write_gp0)(uint32_t word);
    void (*gpu_set_gp0_source)(uint32_t addr);
    uint32_t (*gpu_read_gpuread)(void);
    void (*audio_trace)(uint16_t kind, uint32_t a, uint32_t b);
} DmaDevicePorts;

void dma_set_device_ports(const DmaDevicePorts* ports);
void dma_set_device_ports_for_tests(const DmaDevicePorts* ports);
/* The CD-ROM transfer log, filled and emptied by tests. */
void cd_dma_log_append_for_tests(int32_t lba, uint32_t dest, uint32_t size);
void cd_dma_log_clear_for_tests(void);
const DmaDevicePorts* dma_default_device_ports(void);

/* ---- what the controller calls in its neighbours ---- */

/* CD-ROM controller. */
/* SPU. */
/* MDEC. */
/* Overlay capture: a CD-ROM transfer into RAM, before its first word (the
 * range about to be overwritten) and after its last (the bytes loaded). Null
 * until the capture registers (brevian_overlay does so before main runs);
 * nothing is heard then. */
typedef struct DmaCaptureHooks {
    void (*before_dma)(uint32_t address, uint32_t bytes);
    void (*on_dma)(uint32_t address, uint32_t bytes, const uint8_t* ram);
} DmaCaptureHooks;
extern DmaCaptureHooks g_dma_capture;
/* Audio diagnostic ring. */
#define AUDIO_EV_DMA_WRITE 8
#define AUDIO_EV_DMA_READ 11

#ifdef __cplusplus
}
#endif

#endif
