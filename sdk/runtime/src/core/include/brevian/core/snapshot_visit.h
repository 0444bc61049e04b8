// The two passes of a device's snapshot body: one visitor function lists the
// body's fields in order, and runs once with the writer (the fields to
// bytes) and once with the reader (the bytes back into the fields), so the
// layout is written down once. A field that does not fit fails the pass;
// the writer without a buffer only counts. C++ only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "brevian/core/psx_boot_state.h"

namespace brevian {

struct SnapshotWriter {
    PstW w;
    bool ok = true;
    SnapshotWriter(uint8_t* buffer, size_t capacity) { pst_w_init(&w, buffer, capacity); }
    size_t written() const { return w.written; }
    void u8(uint8_t& v) { ok = pst_w_u8(&w, v) && ok; }
    void u16(uint16_t& v) { ok = pst_w_u16(&w, v) && ok; }
    void i32(int32_t& v) { ok = pst_w_i32(&w, v) && ok; }
    void u32(uint32_t& v) { ok = pst_w_u32(&w, v) && ok; }
    void u64(uint64_t& v) { ok = pst_w_u64(&w, v) && ok; }
    void raw(uint8_t* v, size_t n) { ok = pst_w_bytes(&w, v, n) && ok; }
    // n zero bytes (at most 16), for a retired field.
    void skip(size_t n) {
        static const uint8_t zeros[16] = {};
        ok = n <= sizeof zeros && pst_w_bytes(&w, zeros, n) && ok;
    }
};

struct SnapshotReader {
    PstR r;
    bool ok = true;
    SnapshotReader(const uint8_t* buffer, size_t length) { pst_r_init(&r, buffer, length); }
    // Every byte consumed.
    bool at_end() const { return r.p == r.end; }
    void u8(uint8_t& v) { ok = pst_r_u8(&r, &v) && ok; }
    void u16(uint16_t& v) { ok = pst_r_u16(&r, &v) && ok; }
    void i32(int32_t& v) { ok = pst_r_i32(&r, &v) && ok; }
    void u32(uint32_t& v) { ok = pst_r_u32(&r, &v) && ok; }
    void u64(uint64_t& v) { ok = pst_r_u64(&r, &v) && ok; }
    void raw(uint8_t* v, size_t n) { ok = pst_r_bytes(&r, v, n) && ok; }
    void skip(size_t n) {
        uint8_t sink[16];
        ok = n <= sizeof sink && pst_r_bytes(&r, sink, n) && ok;
    }
};

// A body of bytes bytes written by pass(writer) into buffer; a null buffer
// only counts. Returns the bytes written (or counted).
template <class Pass>
uint32_t snapshot_write_body(uint8_t* buffer, size_t bytes, Pass&& pass) {
    SnapshotWriter w(buffer, buffer ? bytes : 0);
    pass(w);
    return (uint32_t)w.written();
}

// A body of exactly bytes bytes read by pass(reader); false when the buffer
// is missing, the length differs or a field does not fit.
template <class Pass>
bool snapshot_read_body(const uint8_t* buffer, uint32_t length, size_t bytes, Pass&& pass) {
    if (!buffer || length != bytes) return false;
    SnapshotReader r(buffer, length);
    pass(r);
    return r.ok;
}

}  // namespace brevian
