// The decoder's event ring, state getter, DMA notes and snapshot payload.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mdec_internal.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"

using namespace mdec_detail;

namespace {

// Keeps a ring of decoder events, copies the decoder's counters out for inspection, and saves and
// restores the decoder as one little-endian byte payload. All of it works on the shared mdec
// state: record_event stamps each event with fields from it, the DMA notes feed that ring, and
// mdec_debug_copy_events reads the ring back by sequence number. To save, a caller sizes a buffer
// with mdec_snapshot_bytes and then calls mdec_snapshot_write with no decoder activity in between,
// because the size depends on the current input_count and output_size. Nothing here takes a lock.
MDECDebugEvent mdec_trace[MDEC_TRACE_CAP];
// Head and sequence number advance and reset together, so the event numbered s sits in slot s
// modulo the capacity; mdec_debug_copy_events relies on that.
uint32_t mdec_trace_head;
uint64_t mdec_trace_seq;

constexpr uint64_t AGE_LIMIT = uint64_t(1) << 40;
// The age stored for "no colour decode to go by" (never, or a decode the
// cycle count has not reached): above every age a real decode is saved
// with, so it restores as never at any cycle count. Readers that clamp the
// age to AGE_LIMIT take it as a decode long ago, which reads the same.
// Payloads from before it stored 1000 there and load as they always did.
constexpr uint64_t AGE_NONE = ~uint64_t(0);

inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The 2ull makes the sum 64-bit, so it cannot wrap before callers compare it with the 32-bit
// limit.
uint64_t snapshot_size() { return MDEC_SNAPSHOT_HEADER + 2ull * mdec.input_count + mdec.output_size; }

}  // namespace

namespace mdec_detail {

void record_event(uint32_t kind, uint32_t value) {
    // Leaving before the sequence number moves means a quiet period leaves no gap in the
    // numbering.
    if (debug_server_fmv_quiet()) return;
    MDECDebugEvent& e = mdec_trace[mdec_trace_head];
    e.seq = mdec_trace_seq;
    e.frame = (uint32_t)s_frame_count;
    e.kind = kind;
    e.value = value;
    e.command = mdec.command;
    e.input_count = mdec.input_count;
    e.expected_halfwords = mdec.expected_halfwords;
    e.output_size = mdec.output_size;
    e.output_pos = mdec.output_pos;
    e.macroblocks = mdec.decode_macroblocks;
    e.blocks = mdec.decode_blocks;
    e.stop_reason = mdec.decode_stop_reason;
    e.underruns = mdec.dma_read_underflows;
    mdec_trace_seq++;
    // The mask wraps the index correctly only while MDEC_TRACE_CAP is a power of two.
    mdec_trace_head = (mdec_trace_head + 1) & (MDEC_TRACE_CAP - 1);
}

void trace_reset() {
    std::memset(mdec_trace, 0, sizeof mdec_trace);
    mdec_trace_head = 0;
    mdec_trace_seq = 0;
}

}  // namespace mdec_detail

extern "C" {

void mdec_debug_get_state(MDECDebugState* o) {
    if (!o) return;
    o->command = mdec.command;
    o->expected_halfwords = mdec.expected_halfwords;
    o->input_count = mdec.input_count;
    o->output_size = mdec.output_size;
    o->output_pos = mdec.output_pos;
    o->output_depth = mdec.output_depth;
    o->output_signed = mdec.output_signed;
    o->output_bit15 = mdec.output_bit15;
    o->busy = mdec.busy;
    o->input_full = mdec.input_full;
    o->enable_dma_in = mdec.enable_dma_in;
    o->enable_dma_out = mdec.enable_dma_out;
    o->last_status = mdec.last_status;
    o->decode_macroblocks = mdec.decode_macroblocks;
    o->decode_blocks = mdec.decode_blocks;
    o->decode_stop_reason = mdec.decode_stop_reason;
    o->decode_input_pos = mdec.decode_input_pos;
    o->decode_input_end = mdec.decode_input_end;
    o->dma_in_words = mdec.dma_in_words;
    o->dma_out_words = mdec.dma_out_words;
    o->dma_read_underflows = mdec.dma_read_underflows;
}

uint64_t mdec_debug_get_event_total(void) { return mdec_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t seq_lo, uint64_t seq_hi, MDECDebugEvent* out, uint32_t max_count) {
    if (!out || !max_count) return 0;
    const uint64_t total = mdec_trace_seq;
    uint64_t lo = seq_lo;
    // Older events have been overwritten, so the start moves up to the oldest one still held. With
    // a capacity of 4 and a total of 10, a seq_lo of 2 becomes 6 and slots 2, 3, 0, 1 are read.
    // Testing the total first keeps the subtraction from wrapping.
    if (total > MDEC_TRACE_CAP && lo < total - MDEC_TRACE_CAP) lo = total - MDEC_TRACE_CAP;
    // seq_hi is exclusive, and clamping it to the total keeps slots not yet written out of the
    // copy.
    const uint64_t hi = seq_hi < total ? seq_hi : total;
    uint32_t n = 0;
    for (uint64_t s = lo; s < hi && n < max_count; s++) out[n++] = mdec_trace[s & (MDEC_TRACE_CAP - 1)];
    return n;
}

// Numbering restarts at 0 too, so a reader holding an earlier sequence position has to start over.
void mdec_debug_clear(void) { trace_reset(); }

void mdec_debug_dma_in_start(uint32_t, uint32_t words) { record_event(MDEC_EVT_DMA_IN_START, words); }
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
    // The running total grows even while event recording is quiet, and before the event is
    // recorded.
    mdec.dma_in_words += words;
    record_event(MDEC_EVT_DMA_IN_END, words);
}
void mdec_debug_dma_out_start(uint32_t, uint32_t words) { record_event(MDEC_EVT_DMA_OUT_START, words); }
void mdec_debug_dma_out_end(uint32_t, uint32_t words) { record_event(MDEC_EVT_DMA_OUT_END, words); }

uint32_t mdec_snapshot_bytes(void) {
    const uint64_t n = snapshot_size();
    // Zero means the payload cannot be described by a 32-bit length; mdec_snapshot_write makes the
    // same test and then writes nothing.
    return n > 0xFFFFFFFFu ? 0 : (uint32_t)n;
}

void mdec_snapshot_write(uint8_t* p) {
    if (!p || snapshot_size() > 0xFFFFFFFFu) return;
    // Clearing first gives header bytes that no field uses, such as 52 to 59, a fixed value
    // instead of whatever the buffer held.
    std::memset(p, 0, MDEC_SNAPSHOT_HEADER);
    // The format mark; mdec_snapshot_read refuses any other value.
    put32(p + 0, 1);
    put32(p + 4, mdec.command);
    put32(p + 8, mdec.expected_halfwords);
    put32(p + 12, mdec.last_status);
    put32(p + 16, mdec.decode_macroblocks);
    put32(p + 20, mdec.decode_blocks);
    put32(p + 24, mdec.decode_stop_reason);
    put32(p + 28, mdec.decode_input_pos);
    put32(p + 32, mdec.decode_input_end);
    put32(p + 36, mdec.dma_in_words);
    put32(p + 40, mdec.dma_out_words);
    put32(p + 44, mdec.dma_read_underflows);
    put32(p + 48, mdec.output_pos);
    // The order is part of the format: entry i lands at byte 60 + i, and the reader picks each one
    // up by that offset.
    const uint8_t flags[8] = {mdec.output_bit15, mdec.output_signed, mdec.output_depth, mdec.current_block,
                              mdec.busy,         mdec.input_full,    mdec.enable_dma_in, mdec.enable_dma_out};
    std::memcpy(p + 60, flags, 8);
    std::memcpy(p + 68, mdec.y_quant, 64);
    std::memcpy(p + 132, mdec.uv_quant, 64);
    for (int i = 0; i < 64; i++) {
        p[196 + i * 2] = (uint8_t)mdec.scale[i];
        p[197 + i * 2] = (uint8_t)((uint16_t)mdec.scale[i] >> 8);
    }
    put32(p + 324, mdec.input_count);
    put32(p + 328, mdec.output_size);
    // The time of the last colour decode is saved as an age because the cycle count may differ at
    // restore. A decode at 4200 saved at 5000 has age 800; restored at 9000 it becomes 8200.
    const uint64_t now = psx_cycle_count;
    uint64_t age = AGE_NONE;
    if (last_color_decode_cycle != NEVER && now >= last_color_decode_cycle)
        age = std::min(now - last_color_decode_cycle, AGE_LIMIT);
    for (int i = 0; i < 8; i++) p[332 + i] = (uint8_t)(age >> (8 * i));
    uint8_t* q = p + MDEC_SNAPSHOT_HEADER;
    for (uint32_t i = 0; i < mdec.input_count; i++) {
        q[i * 2] = (uint8_t)mdec.input[i];
        q[i * 2 + 1] = (uint8_t)(mdec.input[i] >> 8);
    }
    q += 2u * mdec.input_count;
    // The size test keeps memcpy from being given a null pointer when there is no output buffer.
    if (mdec.output_size) std::memcpy(q, mdec.output, mdec.output_size);
}

// Every field is checked before anything changes; a refusal leaves the
// decoder as it was.
int mdec_snapshot_read(const uint8_t* p, uint32_t len) {
    // The length is tested before the first get32, so every header read below stays inside the
    // payload.
    if (!p || len < MDEC_SNAPSHOT_HEADER || get32(p) != 1) return 0;
    const uint32_t expected = get32(p + 8), output_pos = get32(p + 48);
    const uint32_t input_count = get32(p + 324), output_size = get32(p + 328);
    // As input_count may not exceed expected, the limit of 0x1FFFE holds for both and bounds the
    // allocation below.
    if (input_count > 0x400000u || expected > 0x1FFFEu || expected < input_count) return 0;
    // output_pos may equal output_size, which is output that has been read to its end.
    if (output_size > 0x800000u || output_size < output_pos) return 0;
    if (p[62] > 3) return 0;
    // The length must match exactly, so the copies at the end cannot run past the payload. An
    // input_count of 3 and an output_size of 10 need the header plus 16 bytes.
    if ((uint64_t)len != MDEC_SNAPSHOT_HEADER + 2ull * input_count + output_size) return 0;

    // Room for every expected halfword, so the next parameter word fits.
    uint32_t in_need = expected ? expected : 1, out_need = output_size ? output_size : 1;
    uint16_t* in = mdec.input;
    uint8_t* out = mdec.output;
    uint32_t in_cap = mdec.input_cap, out_cap = mdec.output_cap;
    if (in_need > in_cap) {
        uint16_t* n = (uint16_t*)std::realloc(in, (size_t)in_need * 2);
        // A failed realloc leaves the old block valid and mdec.input still points at it, so
        // returning here loses nothing.
        if (!n) return 0;
        in = n;
        in_cap = in_need;
        // Stored at once because realloc may have freed the old block: if the output allocation
        // below fails, mdec.input must not be left pointing at it.
        mdec.input = in;  // the same contents, only more room
        mdec.input_cap = in_cap;
    }
    if (out_need > out_cap) {
        uint8_t* n = (uint8_t*)std::realloc(out, out_need);
        if (!n) return 0;
        out = n;
        out_cap = out_need;
        mdec.output = out;
        mdec.output_cap = out_cap;
    }

    // Nothing from here on can fail, so the decoder is never left half restored.
    mdec.command = get32(p + 4);
    mdec.expected_halfwords = expected;
    mdec.last_status = get32(p + 12);
    mdec.decode_macroblocks = get32(p + 16);
    mdec.decode_blocks = get32(p + 20);
    mdec.decode_stop_reason = get32(p + 24);
    mdec.decode_input_pos = get32(p + 28);
    mdec.decode_input_end = get32(p + 32);
    mdec.dma_in_words = get32(p + 36);
    mdec.dma_out_words = get32(p + 40);
    mdec.dma_read_underflows = get32(p + 44);
    mdec.output_pos = output_pos;
    mdec.output_bit15 = p[60];
    mdec.output_signed = p[61];
    mdec.output_depth = p[62];
    mdec.current_block = p[63];
    mdec.busy = p[64];
    mdec.input_full = p[65];
    mdec.enable_dma_in = p[66];
    mdec.enable_dma_out = p[67];
    std::memcpy(mdec.y_quant, p + 68, 64);
    std::memcpy(mdec.uv_quant, p + 132, 64);
    // The bytes join as an unsigned halfword before becoming signed: FE FF gives 0xFFFE, then -2.
    for (int i = 0; i < 64; i++) mdec.scale[i] = (int16_t)(uint16_t)(p[196 + i * 2] | p[197 + i * 2] << 8);
    mdec.input_count = input_count;
    mdec.output_size = output_size;
    const uint8_t* q = p + MDEC_SNAPSHOT_HEADER;
    for (uint32_t i = 0; i < input_count; i++) mdec.input[i] = (uint16_t)(q[i * 2] | q[i * 2 + 1] << 8);
    q += 2u * input_count;
    if (output_size) std::memcpy(mdec.output, q, output_size);
    uint64_t age = 0;
    for (int i = 0; i < 8; i++) age |= (uint64_t)p[332 + i] << (8 * i);
    if (age == AGE_NONE) {
        last_color_decode_cycle = NEVER;
        return 1;
    }
    // With a cycle count of 100 and an age of 800, the subtraction below gives 2^64 - 700. That
    // lies ahead of the count, so a write made before the count gets there stores AGE_NONE.
    if (age > AGE_LIMIT) age = AGE_LIMIT;
    // Modulo 2^64: an age beyond the cycle count restores to a point the
    // count has not reached, which reads as never (a restore early in a run
    // does not look like a movie just played).
    last_color_decode_cycle = psx_cycle_count - age;
    return 1;
}

}  // extern "C"
