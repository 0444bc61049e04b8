// The machine snapshot. This part: the bounds-checked little-endian writer
// and reader every device uses for its section body.
#include <cstring>

#include "psx_boot_state.h"

extern "C" void pst_w_init(PstW* w, uint8_t* buffer, size_t capacity) {
    w->p = buffer;
    w->end = buffer ? buffer + capacity : nullptr;
    w->written = 0;
}

extern "C" int pst_w_bytes(PstW* w, const void* src, size_t n) {
    if (w->p) {
        if ((size_t)(w->end - w->p) < n) return 0;
        if (n) std::memcpy(w->p, src, n);
        w->p += n;
    }
    w->written += n;
    return 1;
}

template <typename T>
static int put_le(PstW* w, T v) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); i++) b[i] = (uint8_t)((uint64_t)v >> (8 * i));
    return pst_w_bytes(w, b, sizeof b);
}

extern "C" int pst_w_u8(PstW* w, uint8_t v) { return put_le(w, v); }
extern "C" int pst_w_u16(PstW* w, uint16_t v) { return put_le(w, v); }
extern "C" int pst_w_u32(PstW* w, uint32_t v) { return put_le(w, v); }
extern "C" int pst_w_u64(PstW* w, uint64_t v) { return put_le(w, v); }
extern "C" int pst_w_i32(PstW* w, int32_t v) { return put_le(w, (uint32_t)v); }

extern "C" void pst_r_init(PstR* r, const uint8_t* buffer, size_t length) {
    r->p = buffer;
    r->end = buffer ? buffer + length : nullptr;
}

extern "C" int pst_r_bytes(PstR* r, void* dst, size_t n) {
    if (!r->p || (size_t)(r->end - r->p) < n) return 0;
    if (n) std::memcpy(dst, r->p, n);
    r->p += n;
    return 1;
}

template <typename T>
static int get_le(PstR* r, T* v) {
    uint8_t b[sizeof(T)];
    if (!pst_r_bytes(r, b, sizeof b)) return 0;
    uint64_t x = 0;
    for (size_t i = 0; i < sizeof(T); i++) x |= (uint64_t)b[i] << (8 * i);
    *v = (T)x;
    return 1;
}

extern "C" int pst_r_u8(PstR* r, uint8_t* v) { return get_le(r, v); }
extern "C" int pst_r_u16(PstR* r, uint16_t* v) { return get_le(r, v); }
extern "C" int pst_r_u32(PstR* r, uint32_t* v) { return get_le(r, v); }
extern "C" int pst_r_u64(PstR* r, uint64_t* v) { return get_le(r, v); }
extern "C" int pst_r_i32(PstR* r, int32_t* v) {
    uint32_t u;
    if (!get_le(r, &u)) return 0;
    *v = (int32_t)u;
    return 1;
}
