// The movie decoder: command and parameter intake, the status word, the
// run-length decode with its rounding, the IDCT and the colour conversion,
// and the output words the guest drains.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"
#include "brevian/core/psx_cycles.h"

using namespace mdec_detail;

// Counts decode commands run. It lives outside mdec, so neither mdec_init nor a soft reset sets it
// back.
volatile uint32_t g_mdec_decode_count;

namespace mdec_detail {
// Owns the heap buffers input and output. Code that clears the struct must handle them first:
// mdec_init frees them, soft_reset carries them over.
MDECState mdec;
// Cycle count at the last 15- or 24-bit decode; luma-only decodes do not set it.
uint64_t last_color_decode_cycle = NEVER;
}  // namespace mdec_detail

namespace {
// Until mdec_init runs, the decoder looks as it does after it (scalar
// kernels, whose start-up proof mdec_init gives the vector ones).
struct PowerOn {
    // Sets only the fields whose start value is not 0; the rest relies on mdec being zeroed static
    // storage, defined earlier in the same file.
    PowerOn() {
        std::memset(mdec.y_quant, 1, 64);
        std::memset(mdec.uv_quant, 1, 64);
        mdec.output_depth = 3;
        mdec.current_block = 4;
    }
} power_on;
}  // namespace

namespace {

// Position in the block of the k-th coefficient of the stream: the zigzag
// order with rows and columns exchanged.
constexpr uint8_t zigzag_to_linear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// The low 16 bits of a decode command count words, so doubling gives at most 0xFFFF * 2 halfwords.
constexpr uint32_t MAX_INPUT_HALFWORDS = 0x1FFFE;
// Past this 8 MiB cap ensure_output_capacity refuses, and run_decode drops the block's pixels.
constexpr uint32_t MAX_OUTPUT_BYTES = 0x800000;

using IdctFn = void (*)(int16_t*, const int16_t*);
using Row24Fn = void (*)(uint8_t*, const int16_t*, const int16_t*, const int16_t*, int);
// Both kernels are switched together with g_vector, which mdec_idct_path reports.
IdctFn g_idct = idct_scalar;
Row24Fn g_row24 = encode_row24_scalar;
bool g_vector = false;
bool g_force_scalar = false;

inline bool output_pending() { return mdec.output_pos < mdec.output_size; }

// Doubles the capacity, counted in elements of unit bytes, until need fits: first 256 and need 700
// give 256, 512, 1024. On failure buffer and capacity stay as they were, since realloc leaves the
// old block in place.
bool grow(void** buf, uint32_t* cap, uint32_t need, uint32_t unit, uint32_t first) {
    if (need <= *cap) return true;
    // 64 bits wide so that the doubling cannot wrap and loop forever.
    uint64_t c = *cap ? *cap : first;
    while (c < need) c *= 2;
    void* p = std::realloc(*buf, (size_t)c * unit);
    if (!p) return false;
    *buf = p;
    *cap = (uint32_t)c;
    return true;
}

bool ensure_input_capacity(uint32_t halfwords) {
    // grow takes a void**, which a uint16_t** does not convert to, so the pointer passes through a
    // local. Writing it back after a failure is harmless: it is still the old one.
    void* b = mdec.input;
    bool ok = grow(&b, &mdec.input_cap, halfwords, 2, 256);
    mdec.input = (uint16_t*)b;
    return ok;
}

bool ensure_output_capacity(uint32_t bytes) {
    if (bytes > MAX_OUTPUT_BYTES) return false;
    void* b = mdec.output;
    bool ok = grow(&b, &mdec.output_cap, bytes, 1, 4096);
    mdec.output = (uint8_t*)b;
    return ok;
}

// Sign-extends the low ten bits and ignores the rest, so callers pass the whole halfword: 0x1FF
// gives 511, 0x200 gives -512, 0x3FF gives -1.
inline int sign10(uint32_t w) { return (int)((w & 0x3FF) ^ 0x200) - 0x200; }

// Needed before the cast to int16_t: 255 * 511 * 16 = 2084880 would wrap, and is held at 16383
// instead.
inline int clamp_coef(int c) { return c < -16384 ? -16384 : (c > 16383 ? 16383 : c); }

// One run-length block: 0 when no input is left to start it.
int decode_rle_block(int16_t* blk, const uint8_t* quant, uint32_t* ppos, uint32_t end) {
    if (*ppos >= end) return 0;
    mdec.decode_blocks++;
    const bool ac = rle_coefficients(mdec.input, ppos, end, quant, blk);
    // A stored AC value can still be 0, so look at the block itself.
    bool dc_only = true;
    // With ac false there is nothing to scan; otherwise the loop stops at the first nonzero
    // coefficient.
    for (int i = 1; ac && i < 64 && dc_only; i++) dc_only = blk[i] == 0;
    if (dc_only) idct_dc_only(blk, mdec.scale);
    else g_idct(blk, mdec.scale);
    return 1;
}

void convert_macroblock(uint8_t* out, const int16_t blocks[6][64]) {
    const int16_t* cr = blocks[0];
    const int16_t* cb = blocks[1];
    const int depth = mdec.output_depth, sgn = mdec.output_signed, b15 = mdec.output_bit15;
    for (int y = 0; y < 16; y++) {
        for (int half = 0; half < 2; half++) {
            // Luma blocks 2 and 3 are the upper left and right, 4 and 5 the lower ones. For y = 9,
            // half = 1 this picks block 5, and yrow its row 1.
            const int16_t* yb = blocks[2 + (y >= 8 ? 2 : 0) + half];
            const int16_t* yrow = yb + (y & 7) * 8;
            // One chroma sample covers 2 x 2 pixels. For y = 9, half = 1 the base is 4 * 8 + 4 =
            // 36, and i / 2 walks 36 to 39.
            const int cbase = (y / 2) * 8 + half * 4;
            if (depth == 2) {
                int16_t crr[8], cbr[8];
                for (int i = 0; i < 8; i++) {
                    crr[i] = cr[cbase + i / 2];
                    cbr[i] = cb[cbase + i / 2];
                }
                // The row kernel takes one chroma entry per pixel, hence the doubling above.
                g_row24(out + (y * 16 + half * 8) * 3, yrow, crr, cbr, sgn);
            } else {
                uint8_t* o = out + (y * 16 + half * 8) * 2;
                for (int i = 0; i < 8; i++) emit_rgb_pixel(o + i * 2, yrow[i], cr[cbase + i / 2], cb[cbase + i / 2], depth, sgn, b15);
            }
        }
    }
}

// Back to idle, so the next word written opens a command. Output size and position are untouched:
// the decoded pixels are still to be read.
void finish_command() {
    mdec.expected_halfwords = mdec.input_count = 0;
    mdec.busy = mdec.input_full = 0;
    record_event(MDEC_EVT_CMD_DONE, mdec.command);
}

void run_decode() {
    // Spelled out because C++20 deprecates ++ on a volatile.
    g_mdec_decode_count = g_mdec_decode_count + 1;
    // Output not yet read is dropped here; the new blocks are written from the start of the
    // buffer.
    mdec.output_size = mdec.output_pos = 0;
    mdec.decode_macroblocks = mdec.decode_blocks = mdec.decode_stop_reason = mdec.decode_input_pos = 0;
    mdec.decode_input_end = mdec.input_count;
    mdec.dma_out_words = mdec.dma_read_underflows = 0;
    const uint32_t end = mdec.input_count;
    uint32_t pos = 0;
    alignas(16) int16_t blocks[6][64];
    if (mdec.output_depth < 2) {
        // Luma-only 8 x 8 blocks in row order. 8-bit: one byte a pixel;
        // 4-bit: the top nibble of that byte, two pixels a byte with the
        // first (left) one in the low nibble, so eight pixels a word.
        const bool four = mdec.output_depth == 0;
        const uint32_t block_bytes = four ? 32 : 64;
        // The loop test guarantees that a block can start, so the result of decode_rle_block is
        // not checked. Each block takes at least one halfword, which ends the loop.
        while (pos < end) {
            decode_rle_block(blocks[0], mdec.y_quant, &pos, end);
            // If the buffer cannot grow, the block is still consumed and counted, and only its
            // pixels are lost.
            if (ensure_output_capacity(mdec.output_size + block_bytes)) {
                uint8_t* o = mdec.output + mdec.output_size;
                // XOR 0x80 moves signed pixels to unsigned: -128 becomes 0 and 127 becomes 255.
                const int flip = mdec.output_signed ? 0 : 0x80;
                uint8_t px[64];
                for (int i = 0; i < 64; i++) {
                    int v = blocks[0][i];
                    v = v < -128 ? -128 : (v > 127 ? 127 : v);
                    px[i] = (uint8_t)(v ^ flip);
                }
                // For example, pixels 0x5A and 0xC3 pack into 0xC5.
                if (four)
                    for (int i = 0; i < 32; i++) o[i] = (uint8_t)((px[2 * i] >> 4) | (px[2 * i + 1] & 0xF0));
                else
                    std::memcpy(o, px, 64);
                mdec.output_size += block_bytes;
            }
            mdec.decode_macroblocks++;
        }
        mdec.decode_stop_reason = MDEC_STOP_INPUT_END;
    } else {
        // 256 pixels at three or two bytes each.
        const uint32_t mb_bytes = mdec.output_depth == 2 ? 768 : 512;
        mdec.decode_stop_reason = MDEC_STOP_INPUT_END;
        while (pos < end) {
            bool whole = true;
            for (int b = 0; b < 6; b++) {
                if (!decode_rle_block(blocks[b], b < 2 ? mdec.uv_quant : mdec.y_quant, &pos, end)) {
                    // The reason names the block that found no input: b = 1 gives MDEC_STOP_CB, b
                    // = 5 gives MDEC_STOP_Y3. The loop test guarantees input for b = 0. An
                    // incomplete macroblock yields no pixels, though its blocks are in
                    // decode_blocks.
                    mdec.decode_stop_reason = MDEC_STOP_CR + b;
                    whole = false;
                    break;
                }
            }
            if (!whole) break;
            if (ensure_output_capacity(mdec.output_size + mb_bytes)) {
                convert_macroblock(mdec.output + mdec.output_size, blocks);
                mdec.output_size += mb_bytes;
            }
            mdec.decode_macroblocks++;
        }
        // Stamped even when the input held no whole macroblock.
        last_color_decode_cycle = psx_cycle_count;
    }
    mdec.decode_input_pos = pos;
    record_event(MDEC_EVT_DECODE_DONE, mdec.output_size);
}

void execute_command() {
    const uint32_t cmd = mdec.command >> 29;
    if (cmd == MDEC_CMD_SET_QUANT) {
        // Two table bytes to a halfword, low byte first: i = 5 is the high byte of input[2].
        // Command bit 0 says that a chroma table follows at input[32]; begin_command used the same
        // bit to expect 64 halfwords instead of 32.
        for (int i = 0; i < 64; i++) mdec.y_quant[i] = (uint8_t)(mdec.input[i / 2] >> ((i & 1) * 8));
        if (mdec.command & 1)
            for (int i = 0; i < 64; i++) mdec.uv_quant[i] = (uint8_t)(mdec.input[32 + i / 2] >> ((i & 1) * 8));
        else
            std::memcpy(mdec.uv_quant, mdec.y_quant, 64);
    } else if (cmd == MDEC_CMD_SET_SCALE) {
        // Stored with rows and columns exchanged, like the blocks: input[10] lands at 2 * 8 + 1 =
        // 17. The cast before the shift keeps negative entries negative, and the shift limits them
        // to -4096..4095.
        for (int k = 0; k < 64; k++) mdec.scale[(k % 8) * 8 + k / 8] = (int16_t)((int16_t)mdec.input[k] >> 3);
    } else if (cmd == MDEC_CMD_DECODE) {
        run_decode();
    }
}

void begin_command(uint32_t value) {
    // The output format is taken from each command word, whichever command it carries.
    mdec.output_bit15 = (value >> 25) & 1;
    mdec.output_signed = (value >> 26) & 1;
    mdec.output_depth = (value >> 27) & 3;
    mdec.current_block = 4;
    mdec.busy = 1;
    mdec.input_full = 0;
    mdec.command = value;
    mdec.input_count = 0;
    uint32_t expected = 0;
    switch (value >> 29) {
    case MDEC_CMD_DECODE: expected = (value * 2) & MAX_INPUT_HALFWORDS; break;
    case MDEC_CMD_SET_QUANT: expected = (value & 1) ? 64 : 32; break;
    case MDEC_CMD_SET_SCALE: expected = 64; break;
    default: break;
    }
    mdec.expected_halfwords = expected;
    // With nothing to wait for, or no buffer, the command ends at once: it is not executed, and a
    // done event is recorded without a begin event.
    if (expected == 0 || !ensure_input_capacity(expected)) {
        finish_command();
        return;
    }
    record_event(MDEC_EVT_CMD_BEGIN, value);
}

void write_data(uint32_t value) {
    // A word is a parameter while the current command still expects some; otherwise it is a new
    // command.
    if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
        mdec.input[mdec.input_count++] = (uint16_t)value;
        if (mdec.input_count < mdec.expected_halfwords) mdec.input[mdec.input_count++] = (uint16_t)(value >> 16);
        if (mdec.input_count == mdec.expected_halfwords) {
            mdec.input_full = 1;
            // The command runs inside the write of its last parameter. finish_command has to come
            // second, since it zeroes the input_count that run_decode takes as the end of its
            // input.
            execute_command();
            finish_command();
        }
        return;
    }
    begin_command(value);
}

uint32_t status_word() {
    uint32_t s = 0xFFFF;
    const bool wanting = mdec.busy && mdec.input_count < mdec.expected_halfwords;
    // Parameter words still expected, less one: with 64 halfwords to come, (65 >> 1) - 1 = 31.
    // When none are expected the field stays 0xFFFF.
    if (wanting) s = (((mdec.expected_halfwords - mdec.input_count + 1) >> 1) - 1) & 0xFFFF;
    const bool pending = output_pending();
    s |= (uint32_t)(mdec.current_block & 7) << 16;
    s |= (uint32_t)(mdec.output_bit15 & 1) << 23;
    s |= (uint32_t)(mdec.output_signed & 1) << 24;
    s |= (uint32_t)(mdec.output_depth & 3) << 25;
    // The two request bits follow mdec_dma_read_ready and mdec_dma_write_ready, each also gated by
    // its enable flag. Pending output holds back the input request.
    if (mdec.enable_dma_out && pending) s |= 1u << 27;
    if (mdec.enable_dma_in && !pending && (!mdec.busy || wanting)) s |= 1u << 28;
    if (mdec.busy) s |= 1u << 29;
    if (pending || (mdec.busy && !wanting)) s |= 1u << 30;
    if (!pending) s |= 1u << 31;
    return s;
}

// Clears everything except the quantiser and scale tables and the buffers with their capacities.
// Unread output is lost because its size and position become 0.
void soft_reset() {
    MDECState keep = mdec;
    std::memset(&mdec, 0, sizeof mdec);
    std::memcpy(mdec.y_quant, keep.y_quant, 64);
    std::memcpy(mdec.uv_quant, keep.uv_quant, 64);
    std::memcpy(mdec.scale, keep.scale, sizeof mdec.scale);
    mdec.input = keep.input;
    mdec.input_cap = keep.input_cap;
    mdec.output = keep.output;
    mdec.output_cap = keep.output_cap;
    mdec.output_depth = 3;
    mdec.current_block = 4;
}

// Start-up proof that the vector kernels match the scalar references; a
// mismatch leaves the scalar ones in use.
void self_test();

}  // namespace

namespace mdec_detail {

// Reads one block and leaves *ppos after the last halfword consumed. *ppos must be below end on
// entry, as the first read is unchecked. Returns whether an AC coefficient was stored.
bool rle_coefficients(const uint16_t* in, uint32_t* ppos, uint32_t end, const uint8_t* quant, int16_t* blk) {
    uint32_t pos = *ppos;
    std::memset(blk, 0, 64 * sizeof(int16_t));
    uint32_t w = in[pos++];
    while (w == 0xFE00 && pos < end) w = in[pos++];
    // The first halfword holds the block's scale in its top six bits and the DC value in the low
    // ten. The scale affects the AC coefficients only, apart from the raw case.
    const int q_scale = (int)(w >> 10);
    // A block whose scale is 0 is stored as given: every coefficient is its
    // value times 32 without the table, and the coefficients follow each
    // other row by row instead of in zigzag order (the k-th at row k / 8,
    // column k % 8; blocks here are kept with rows and columns exchanged).
    const bool raw = q_scale == 0;
    int v = sign10(w);
    int c;
    if (raw || quant[0] == 0) {
        c = v * 32;
    } else {
        // The product is pulled 8 towards zero: table entry 2 with v = 10 gives 320 - 8 = 312, and
        // v = -10 gives -312.
        c = quant[0] * v * 16;
        if (v < 0) c += 8;
        else if (v > 0) c -= 8;
    }
    blk[0] = (int16_t)clamp_coef(c);
    bool ac = false;
    int k = 0;
    while (pos < end) {
        w = in[pos++];
        if (w == 0xFE00) break;
        // The top six bits count the zeros to skip: from k = 0, a run of 3 leads to k = 4.
        k += (int)(w >> 10) + 1;
        // A run past the end closes the block; its halfword is consumed but nothing is stored.
        if (k > 63) break;
        v = sign10(w);
        const int m = quant[k] * q_scale;
        if (m == 0) {
            c = v * 32;
        } else {
            // Masking rounds down to a multiple of 8, for negative products too, before the pull
            // towards zero. m = 3, v = 5: 15, 8, 16, then 8. v = -5: -15, -16, -32, then -24.
            c = ((m * v) & ~7) * 2;
            if (v < 0) c += 8;
            else if (v > 0) c -= 8;
        }
        blk[raw ? (k & 7) * 8 + (k >> 3) : zigzag_to_linear[k]] = (int16_t)clamp_coef(c);
        ac = true;
        // A full block needs no end mark. If one follows, the next call skips it as padding.
        if (k == 63) break;
    }
    *ppos = pos;
    return ac;
}

void emit_rgb_pixel(uint8_t* out, int y, int cr, int cb, int depth, int is_signed, int bit15) {
    // The chroma factors are in 256ths, so 359 is about 1.402, and 128 rounds: cr = 100 adds 36028
    // >> 8 = 140.
    const int r = clamp_s8(y + ((359 * cr + 128) >> 8));
    // The low five bits of the Cb product are cleared before the sum: cb = 1 contributes -96, not
    // -88. The vector kernel has to match this.
    const int g = clamp_s8(y + ((((-88 * cb) & ~31) + (-183 * cr) + 128) >> 8));
    const int b = clamp_s8(y + ((454 * cb + 128) >> 8));
    if (depth == 2) {
        const int x = is_signed ? 0 : 0x80;  // XOR 0x80, and again when signed
        out[0] = (uint8_t)((r ^ x) & 0xFF);
        out[1] = (uint8_t)((g ^ x) & 0xFF);
        out[2] = (uint8_t)((b ^ x) & 0xFF);
        return;
    }
    auto c5 = [](int c) {
        // Moves the signed component to 0..255, drops two bits and rounds to five: 0 gives 132 >>
        // 3 = 16. 127 would give 256 >> 3 = 32, hence the cap at 31.
        int v = ((((c & 0xFF) ^ 0x80) & 0xFC) + 4) >> 3;
        return v > 31 ? 31 : v;
    };
    uint32_t h = (uint32_t)(c5(r) | c5(g) << 5 | c5(b) << 10);
    // Flips the top bit of each five-bit field, turning the unsigned components into signed ones.
    if (is_signed) h ^= 0x4210;
    if (bit15) h ^= 0x8000;
    out[0] = (uint8_t)h;
    out[1] = (uint8_t)(h >> 8);
}

void encode_row24_scalar(uint8_t* out, const int16_t* y, const int16_t* cr, const int16_t* cb, int is_signed) {
    for (int i = 0; i < 8; i++) emit_rgb_pixel(out + i * 3, y[i], cr[i], cb[i], 2, is_signed, 0);
}

// One pass of the 8x8 IDCT: row r of in against the scale table. The first
// pass writes its results transposed into out; the second writes them in row
// order, kept to signed 8 bits.
template <bool kFinal>
void idct_pass(const int16_t* in, int16_t* out, const int16_t* s) {
    for (int r = 0; r < 8; r++) {
        const int16_t* row = in + r * 8;
        bool zero = true;
        // A row of zeros can only give zeros, as 0x4000 >> 15 is 0, so its sums are skipped.
        for (int i = 0; i < 8 && zero; i++) zero = row[i] == 0;
        for (int x = 0; x < 8; x++) {
            int16_t& dst = kFinal ? out[r * 8 + x] : out[x * 8 + r];
            if (zero) {
                dst = 0;
                continue;
            }
            int32_t sum = 0;
            // With entries of at most 4096 in size, as the scale command stores them, eight
            // products stay within 2^30 and the sum fits 32 bits.
            for (int i = 0; i < 8; i++) sum += row[i] * s[x * 8 + i];
            dst = kFinal ? (int16_t)clamp_s8((sum + 0x4000) >> 15) : (int16_t)((sum + 0x4000) >> 15);
        }
    }
}

void idct_scalar(int16_t* blk, const int16_t* s) {
    // The first pass writes transposed, so working in place would overwrite rows it has not read
    // yet.
    int16_t t[64];
    idct_pass<false>(blk, t, s);
    idct_pass<true>(t, blk, s);
}

void idct_dc_only(int16_t* blk, const int16_t* s) {
    // Read first, because the loops below overwrite blk. The two passes of idct_scalar are reduced
    // to the terms that use this value, rounded at the same places, so the results are identical.
    const int dc = blk[0];
    int16_t col[8];  // t[x * 8 + 0]; every other entry of t is 0
    for (int x = 0; x < 8; x++) col[x] = (int16_t)((dc * s[x * 8] + 0x4000) >> 15);
    for (int r = 0; r < 8; r++) {
        const int tv = col[r];
        for (int x = 0; x < 8; x++) blk[r * 8 + x] = tv ? (int16_t)clamp_s8((tv * s[x * 8] + 0x4000) >> 15) : 0;
    }
}

}  // namespace mdec_detail

namespace {

void self_test() {
    // Filled in by the vector kernels' file when they exist.
    if (!have_vector_kernels()) return;
    int16_t saved[64];
    std::memcpy(saved, mdec.scale, sizeof saved);
    alignas(16) int16_t s[64];
    // Entries are multiples of 256 from -1024 to 1024; adding 9 before the second remainder keeps
    // it from going negative.
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++) s[r * 8 + c] = (int16_t)(((((c - r) % 9) + 9) % 9 - 4) * 256);
    // A fixed seed gives the same test blocks on each start.
    uint32_t x = 0xC0FFEE;
    auto next = [&x]() {
        x = x * 1664525u + 1013904223u;
        return (int16_t)((x >> 16) ^ 0x8000);
    };
    // The first eight blocks hold only a DC value, 0 to 700, and check idct_dc_only against the
    // vector kernel; the other 504 check the full transform.
    for (int n = 0; n < 512; n++) {
        alignas(16) int16_t a[64], b[64];
        if (n < 8) {
            std::memset(a, 0, sizeof a);
            a[0] = (int16_t)(100 * n);
        } else {
            for (int i = 0; i < 64; i++) a[i] = next();
        }
        std::memcpy(b, a, sizeof a);
        if (n < 8) idct_dc_only(a, s);
        else idct_scalar(a, s);
        idct_sse2(b, s);
        if (std::memcmp(a, b, sizeof a)) {
            std::fprintf(stderr, "brevian: MDEC vector IDCT disagrees with the scalar reference (block %d); using the scalar path\n", n);
            // One disagreement gives up both vector kernels.
            g_vector = false;
            g_idct = idct_scalar;
            g_row24 = encode_row24_scalar;
            return;
        }
    }
    x = 0xBADC0DEE;
    auto next_c = [&x]() {
        x = x * 1664525u + 1013904223u;
        return (int16_t)((int)((x >> 16) % 255) - 128);  // -128..126
    };
    for (int n = 0; n < 256 + 64; n++) {
        alignas(16) int16_t yy[8], cr[8], cb[8];
        for (int i = 0; i < 8; i++) {
            yy[i] = next_c();
            cr[i] = next_c();
            cb[i] = next_c();
        }
        uint8_t a[24], b[24];
        // The first 256 rows are unsigned, the last 64 signed.
        const int sgn = n >= 256;
        encode_row24_scalar(a, yy, cr, cb, sgn);
        encode_row24_sse2(b, yy, cr, cb, sgn);
        if (std::memcmp(a, b, sizeof a)) {
            std::fprintf(stderr, "brevian: MDEC vector IDCT disagrees with the scalar reference (block %d); using the scalar path\n", 512 + n);
            g_vector = false;
            g_idct = idct_scalar;
            g_row24 = encode_row24_scalar;
            return;
        }
    }
    std::memcpy(mdec.scale, saved, sizeof saved);
}

}  // namespace

extern "C" {

void mdec_init(void) {
    // Freed before the memset wipes the pointers. On a first call they are null, which free
    // accepts.
    std::free(mdec.input);
    std::free(mdec.output);
    std::memset(&mdec, 0, sizeof mdec);
    trace_reset();
    last_color_decode_cycle = NEVER;
    std::memset(mdec.y_quant, 1, 64);
    std::memset(mdec.uv_quant, 1, 64);
    g_vector = have_vector_kernels() && !g_force_scalar;
    g_idct = g_vector ? idct_sse2 : idct_scalar;
    g_row24 = g_vector ? encode_row24_sse2 : encode_row24_scalar;
    // Runs after the kernels are chosen, since its fallback to the scalar pair would otherwise be
    // overwritten.
    if (g_vector) self_test();
    std::memset(mdec.scale, 0, sizeof mdec.scale);
    mdec.output_depth = 3;
    mdec.output_signed = 0;
    mdec.current_block = 4;
}

void mdec_force_scalar(int on) {
    // The setting persists: a later mdec_init honours it too.
    g_force_scalar = on != 0;
    g_vector = have_vector_kernels() && !g_force_scalar;
    g_idct = g_vector ? idct_sse2 : idct_scalar;
    g_row24 = g_vector ? encode_row24_sse2 : encode_row24_scalar;
}

const char* mdec_idct_path(void) { return g_vector ? "sse2" : "scalar"; }

void mdec_idct_block_scalar(int16_t* blk, const int16_t* scale) { idct_scalar(blk, scale); }

void mdec_write(uint32_t addr, uint32_t value) {
    // A multiple of 8 is the data port; other addresses are control on writes and status on reads.
    if (addr & 7) {
        if (value & 0x80000000u) {
            soft_reset();
            record_event(MDEC_EVT_RESET, value);
        }
        // Set after the reset, which clears both flags, so one word can reset the decoder and
        // enable its channels.
        mdec.enable_dma_in = (value >> 30) & 1;
        mdec.enable_dma_out = (value >> 29) & 1;
        record_event(MDEC_EVT_CTRL_WRITE, value);
        return;
    }
    write_data(value);
}

uint32_t mdec_read(uint32_t addr) {
    if (addr & 7) return mdec.last_status = status_word();
    return mdec_dma_read_word();
}

void mdec_dma_write_word(uint32_t value) { write_data(value); }

uint32_t mdec_dma_write_words(const uint32_t* src, uint32_t max_words) {
    uint32_t n = 0;
    if (!src) return 0;
    // Stops once a decode has produced output, which another decode would discard. The return
    // value tells the caller how many words were taken.
    while (n < max_words && !output_pending()) {
        if (mdec.busy && mdec.input_count < mdec.expected_halfwords) {
            // Parameter words in bulk up to the last expected halfword.
            uint32_t want = mdec.expected_halfwords - mdec.input_count;
            // At least 1 here. With 64 halfwords wanted and 20 words on offer, 19 are stored
            // directly and the 20th goes through write_data, whose completion test starts the
            // command when the count is reached.
            uint32_t words = (want + 1) / 2;
            if (words > max_words - n) words = max_words - n;
            for (uint32_t i = 0; i + 1 < words; i++) {
                mdec.input[mdec.input_count++] = (uint16_t)src[n];
                mdec.input[mdec.input_count++] = (uint16_t)(src[n] >> 16);
                n++;
            }
            write_data(src[n++]);  // the last one may finish the command
        } else {
            write_data(src[n++]);
        }
    }
    return n;
}

uint32_t mdec_dma_read_word(void) {
    mdec.dma_out_words++;
    const uint32_t remain = mdec.output_size - mdec.output_pos;
    uint32_t w = 0;
    if (remain >= 4) {
        const uint8_t* p = mdec.output + mdec.output_pos;
        w = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
        mdec.output_pos += 4;
    } else if (remain > 0) {
        const uint8_t* p = mdec.output + mdec.output_pos;
        // Fewer than four bytes left: the missing upper bytes read as 0.
        for (uint32_t i = 0; i < remain; i++) w |= (uint32_t)p[i] << (8 * i);
        mdec.output_pos += remain;
    } else {
        mdec.dma_read_underflows++;
        // Only the first empty read is recorded until the counter is cleared, so repeated reads do
        // not fill the event ring.
        if (mdec.dma_read_underflows == 1) record_event(MDEC_EVT_READ_UNDERFLOW, mdec.dma_out_words);
        return 0;
    }
    if (mdec.output_pos >= mdec.output_size) {
        // Recorded before the size it reports is zeroed.
        record_event(MDEC_EVT_OUTPUT_DRAINED, mdec.output_size);
        mdec.output_size = mdec.output_pos = 0;
    }
    return w;
}

uint32_t mdec_dma_read_words(uint32_t* dst, uint32_t max_words) {
    uint32_t n = 0;
    if (!dst) return 0;
    while (n < max_words && output_pending()) dst[n++] = mdec_dma_read_word();
    return n;
}

int mdec_dma_write_ready(void) {
    return !output_pending() && (!mdec.busy || mdec.input_count < mdec.expected_halfwords);
}

int mdec_dma_read_ready(void) { return output_pending(); }

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t within_frames) {
    const uint64_t now = psx_cycle_count;
    // A stamp ahead of the counter counts as no activity.
    if (now < last_color_decode_cycle) return 0;
    // The window is the given frames plus half a frame: 2 frames allow 677376 + 169344 = 846720
    // cycles. The 64-bit product cannot wrap.
    return now - last_color_decode_cycle <= (uint64_t)within_frames * 338688u + 169344u;
}

uint64_t mdec_color_age_cycles(void) {
    const uint64_t now = psx_cycle_count;
    // No usable stamp gives the largest value, so a test for a small age fails.
    if (last_color_decode_cycle == NEVER || now < last_color_decode_cycle) return ~uint64_t(0);
    return now - last_color_decode_cycle;
}

}  // extern "C"
