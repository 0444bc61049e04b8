// Shared between the decoder, its vector kernels and its diagnostics.
#pragma once

#include <cstdint>

#include "brevian/mdec/mdec.h"

namespace mdec_detail {

struct MDECState {
    uint32_t command;
    uint32_t expected_halfwords, input_count;
    uint16_t* input;
    uint32_t input_cap;
    uint8_t* output;
    uint32_t output_size, output_pos, output_cap;
    uint8_t y_quant[64], uv_quant[64];
    int16_t scale[64];
    uint8_t output_bit15, output_signed, output_depth, current_block, busy, input_full, enable_dma_in, enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
    uint32_t dma_in_words, dma_out_words, dma_read_underflows;
};

extern MDECState mdec;
extern uint64_t last_color_decode_cycle;
constexpr uint64_t NEVER = ~uint64_t(0) - 999;  // -1000 stored unsigned

void record_event(uint32_t kind, uint32_t value);
void trace_reset();

// The low 9 bits as a signed value, then clamped to -128..127.
inline int clamp_s8(int x) {
    int v = ((x & 0x1FF) ^ 0x100) - 0x100;
    return v < -128 ? -128 : (v > 127 ? 127 : v);
}

// The dequantised coefficients of one block, in block order, from the
// halfwords at *pos (pos < end); returns whether any AC entry was stored.
bool rle_coefficients(const uint16_t* in, uint32_t* pos, uint32_t end, const uint8_t* quant, int16_t* blk);

// Kernels: scalar references and their vector forms.
void idct_scalar(int16_t* blk, const int16_t* scale);
void idct_dc_only(int16_t* blk, const int16_t* scale);
void emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, int depth, int is_signed, int bit15);
// 8 pixels of one 24-bit row, each with its own y, cr and cb.
void encode_row24_scalar(uint8_t* out, const int16_t* y, const int16_t* cr, const int16_t* cb, int is_signed);

bool have_vector_kernels();
void idct_sse2(int16_t* blk, const int16_t* scale);
void encode_row24_sse2(uint8_t* out, const int16_t* y, const int16_t* cr, const int16_t* cb, int is_signed);
extern int g_mdec_break_vector_idct;  // test seam: nonzero breaks the vector IDCT

}  // namespace mdec_detail
