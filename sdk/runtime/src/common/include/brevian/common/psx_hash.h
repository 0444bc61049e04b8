/* CRC-32 (ISO-HDLC), SHA-1, SHA-256 and the program's FNV-1a-64. C-compatible. */
#ifndef PSX_HASH_H
#define PSX_HASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Continues a running CRC without inversion: start from 0xFFFFFFFF and invert
 * the final value. */
uint32_t crc32_update(uint32_t crc, const void* data, size_t len);
/* The finished CRC-32 of a buffer. */
uint32_t crc32_compute(const void* data, size_t len);

typedef struct psx_sha256_ctx {
    uint32_t h[8];
    uint64_t total;
    uint8_t buffer[64];
    size_t buffered;
} psx_sha256_ctx;

void psx_sha256_init(psx_sha256_ctx* ctx);
void psx_sha256_update(psx_sha256_ctx* ctx, const void* data, size_t len);
void psx_sha256_final(psx_sha256_ctx* ctx, uint8_t out[32]);
void psx_sha256_compute(const void* data, size_t len, uint8_t out[32]);
/* 32 digest bytes as 64 lowercase hex digits plus a terminating NUL. */
void psx_sha256_hex(const uint8_t digest[32], char out[65]);

typedef struct psx_sha1_ctx {
    uint32_t h[5];
    uint64_t total;
    uint8_t buffer[64];
    size_t buffered;
} psx_sha1_ctx;

void psx_sha1_init(psx_sha1_ctx* ctx);
void psx_sha1_update(psx_sha1_ctx* ctx, const void* data, size_t len);
void psx_sha1_final(psx_sha1_ctx* ctx, uint8_t out[20]);
void psx_sha1_compute(const void* data, size_t len, uint8_t out[20]);
/* 20 digest bytes as 40 lowercase hex digits plus a terminating NUL. */
void psx_sha1_hex(const uint8_t digest[20], char out[41]);

/* FNV-1a-64 with this program's offset basis (not the usual one). */
#define PSX_FNV64_BASIS 0x14650FB0739D0383ull
#define PSX_FNV64_PRIME 0x100000001B3ull
static inline uint64_t psx_fnv1a64_update(uint64_t h, const void* data, size_t len) {
    const uint8_t* p = (const uint8_t*)data;
    for (size_t i = 0; i < len; i++) {
        h ^= p[i];
        h *= PSX_FNV64_PRIME;
    }
    return h;
}
static inline uint64_t psx_fnv1a64(const void* data, size_t len) {
    return psx_fnv1a64_update(PSX_FNV64_BASIS, data, len);
}

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <string>
/* SHA-256 of a buffer as 64 lowercase hex digits. */
inline std::string psx_sha256_hex_string(const void* data, size_t len) {
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(data, len, d);
    psx_sha256_hex(d, hex);
    return hex;
}
#endif

#endif
