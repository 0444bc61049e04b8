/* The movie decoder (MDEC): commands and parameters through 0x1F801820 or
 * DMA channel 0, run-length decode, IDCT and colour conversion at the last
 * parameter word, decoded pixels read back through 0x1F801820 or DMA
 * channel 1. Also its snapshot payload and its diagnostic event ring. */
#ifndef BREVIAN_MDEC_H
#define BREVIAN_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    MDEC_CMD_NOP = 0,
    MDEC_CMD_DECODE = 1,
    MDEC_CMD_SET_QUANT = 2,
    MDEC_CMD_SET_SCALE = 3,
};

enum {
    MDEC_STOP_NONE = 0,
    MDEC_STOP_INPUT_END = 1,
    MDEC_STOP_CR = 2,
    MDEC_STOP_CB = 3,
    MDEC_STOP_Y0 = 4,
    MDEC_STOP_Y1 = 5,
    MDEC_STOP_Y2 = 6,
    MDEC_STOP_Y3 = 7,
};

enum {
    MDEC_EVT_RESET = 1,
    MDEC_EVT_CTRL_WRITE = 2,
    MDEC_EVT_CMD_BEGIN = 3,
    MDEC_EVT_CMD_DONE = 4,
    MDEC_EVT_DECODE_DONE = 5,
    MDEC_EVT_DMA_IN_START = 6,
    MDEC_EVT_DMA_IN_END = 7,
    MDEC_EVT_DMA_OUT_START = 8,
    MDEC_EVT_DMA_OUT_END = 9,
    MDEC_EVT_OUTPUT_DRAINED = 10,
    MDEC_EVT_READ_UNDERFLOW = 11,
};

#define MDEC_TRACE_CAP 4096u
#define MDEC_SNAPSHOT_HEADER 340u

typedef struct MDECDebugEvent {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t value;
    uint32_t command;
    uint32_t input_count;
    uint32_t expected_halfwords;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t underruns;
} MDECDebugEvent;

typedef struct MDECDebugState {
    uint32_t command, expected_halfwords, input_count, output_size, output_pos;
    uint32_t output_depth, output_signed, output_bit15, busy, input_full;
    uint32_t enable_dma_in, enable_dma_out, last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
} MDECDebugState;

extern volatile uint32_t g_mdec_decode_count;

void mdec_init(void);
void mdec_write(uint32_t addr, uint32_t value);
uint32_t mdec_read(uint32_t addr);

void mdec_dma_write_word(uint32_t value);
uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t max_words);
uint32_t mdec_dma_read_word(void);
uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t max_words);
int mdec_dma_write_ready(void);
int mdec_dma_read_ready(void);

uint32_t mdec_get_decode_count(void);
int mdec_recently_active(uint32_t within_frames);
uint64_t mdec_color_age_cycles(void);

/* Snapshot payload (version 1). */
uint32_t mdec_snapshot_bytes(void);
void mdec_snapshot_write(uint8_t* p);
int mdec_snapshot_read(const uint8_t* p, uint32_t len);

/* Diagnostics. */
void mdec_debug_get_state(MDECDebugState* out);
uint64_t mdec_debug_get_event_total(void);
uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MDECDebugEvent* out, uint32_t max_count);
void mdec_debug_clear(void);
void mdec_debug_dma_in_start(uint32_t addr, uint32_t words);
void mdec_debug_dma_in_end(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_start(uint32_t addr, uint32_t words);
void mdec_debug_dma_out_end(uint32_t addr, uint32_t words);

/* The IDCT and row-conversion paths: "sse2" or "scalar", the one in use. */
const char* mdec_idct_path(void);

/* Scalar reference kernels, exposed for the self-test's tests and the
 * benchmark. blk: 64 coefficients in block order, results in place. */
void mdec_idct_block_scalar(int16_t* blk, const int16_t* scale);
/* Forces the scalar path (1) or the preferred one (0); the benchmark
 * compares both. */
void mdec_force_scalar(int on);

#ifdef __cplusplus
}
#endif

#endif
