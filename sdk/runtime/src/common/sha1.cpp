// SHA-1 (FIPS 180-4): the launcher's ROM identity and the disc check of the
// title profile's disc_sha1.
#include <cstring>

#include "brevian/common/psx_hash.h"

static inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

static void block(uint32_t h[5], const uint8_t* b) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 | (uint32_t)b[4 * i + 2] << 8 | b[4 * i + 3];
    for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], bb = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) {
            f = (bb & c) | (~bb & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = bb ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (bb & c) | (bb & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = bb ^ c ^ d;
            k = 0xCA62C1D6;
        }
        const uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(bb, 30);
        bb = a;
        a = t;
    }
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

extern "C" void psx_sha1_init(psx_sha1_ctx* ctx) {
    static const uint32_t H0[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    std::memcpy(ctx->h, H0, sizeof H0);
    ctx->total = 0;
    ctx->buffered = 0;
}

extern "C" void psx_sha1_update(psx_sha1_ctx* ctx, const void* data, size_t len) {
    if (!len) return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += len;
    if (ctx->buffered) {
        size_t take = 64 - ctx->buffered;
        if (take > len) take = len;
        std::memcpy(ctx->buffer + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        len -= take;
        if (ctx->buffered < 64) return;
        block(ctx->h, ctx->buffer);
        ctx->buffered = 0;
    }
    for (; len >= 64; p += 64, len -= 64) block(ctx->h, p);
    if (len) std::memcpy(ctx->buffer, p, len);
    ctx->buffered = len;
}

extern "C" void psx_sha1_final(psx_sha1_ctx* ctx, uint8_t out[20]) {
    const uint64_t bits = ctx->total * 8;
    uint8_t pad[72] = {0x80};
    const size_t padlen = ctx->buffered < 56 ? 56 - ctx->buffered : 120 - ctx->buffered;
    for (int i = 0; i < 8; i++) pad[padlen + i] = (uint8_t)(bits >> (56 - 8 * i));
    psx_sha1_update(ctx, pad, padlen + 8);
    for (int k = 0; k < 5; k++)
        for (int j = 0; j < 4; j++) out[4 * k + j] = (uint8_t)(ctx->h[k] >> (24 - 8 * j));
}

extern "C" void psx_sha1_compute(const void* data, size_t len, uint8_t out[20]) {
    psx_sha1_ctx ctx;
    psx_sha1_init(&ctx);
    if (data) psx_sha1_update(&ctx, data, len);
    psx_sha1_final(&ctx, out);
}

extern "C" void psx_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < 20; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[40] = '\0';
}
