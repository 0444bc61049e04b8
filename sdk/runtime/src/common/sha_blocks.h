// The 64-byte block framing SHA-1 and SHA-256 share: input gathered into
// whole blocks, the closing pad with the message's length in bits
// (big-endian), and the digest's words written out big-endian and as hex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace sha_blocks {

// Ctx has h[], total, buffer[64] and buffered; block(h, bytes) runs one block.
template <class Ctx, size_t N>
inline void init(Ctx* ctx, const uint32_t (&h0)[N]) {
    static_assert(sizeof ctx->h == sizeof h0, "one initial value a state word");
    std::memcpy(ctx->h, h0, sizeof h0);
    ctx->total = 0;
    ctx->buffered = 0;
}

template <class Ctx, class Block>
inline void update(Ctx* ctx, const void* data, size_t len, Block block) {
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

// Pads the message out and writes the first `words` state words.
template <class Ctx, class Block>
inline void final(Ctx* ctx, uint8_t* out, int words, Block block) {
    const uint64_t total = ctx->total;
    const uint64_t bits = total * 8;
    uint8_t pad[72] = {0x80};
    const size_t padlen = ctx->buffered < 56 ? 56 - ctx->buffered : 120 - ctx->buffered;
    for (int i = 0; i < 8; i++) pad[padlen + i] = (uint8_t)(bits >> (56 - 8 * i));
    update(ctx, pad, padlen + 8, block);
    ctx->total = total;
    for (int k = 0; k < words; k++)
        for (int j = 0; j < 4; j++) out[4 * k + j] = (uint8_t)(ctx->h[k] >> (24 - 8 * j));
}

// The digest of a whole buffer (none of a null one).
template <class Ctx, size_t N, class Block>
inline void compute(const void* data, size_t len, uint8_t* out, const uint32_t (&h0)[N], Block block) {
    Ctx ctx;
    init(&ctx, h0);
    if (data) update(&ctx, data, len, block);
    final(&ctx, out, (int)N, block);
}

// `n` digest bytes as 2n lowercase hex digits and a NUL.
inline void hex(const uint8_t* digest, size_t n, char* out) {
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; i++) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 15];
    }
    out[2 * n] = '\0';
}

// The 16 big-endian words of a block.
inline void load_words(uint32_t* w, const uint8_t* b) {
    for (int i = 0; i < 16; i++)
        w[i] = (uint32_t)b[4 * i] << 24 | (uint32_t)b[4 * i + 1] << 16 | (uint32_t)b[4 * i + 2] << 8 | b[4 * i + 3];
}

}  // namespace sha_blocks

// The C interface of one hash (psx_<name>_init, _update, _final, _compute and
// _hex), from its start words kH0 and its block function `block`.
#define SHA_BLOCKS_C_API(name, bytes)                                                                 \
    extern "C" void psx_##name##_init(psx_##name##_ctx* ctx) { sha_blocks::init(ctx, kH0); }          \
    extern "C" void psx_##name##_update(psx_##name##_ctx* ctx, const void* data, size_t len) {        \
        sha_blocks::update(ctx, data, len, block);                                                    \
    }                                                                                                 \
    extern "C" void psx_##name##_final(psx_##name##_ctx* ctx, uint8_t out[bytes]) {                   \
        sha_blocks::final(ctx, out, bytes / 4, block);                                                \
    }                                                                                                 \
    extern "C" void psx_##name##_compute(const void* data, size_t len, uint8_t out[bytes]) {          \
        sha_blocks::compute<psx_##name##_ctx>(data, len, out, kH0, block);                            \
    }                                                                                                 \
    extern "C" void psx_##name##_hex(const uint8_t digest[bytes], char out[2 * (bytes) + 1]) {        \
        sha_blocks::hex(digest, bytes, out);                                                          \
    }
