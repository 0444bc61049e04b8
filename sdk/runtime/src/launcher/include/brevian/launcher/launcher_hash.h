// The launcher's hashes (to know a picked ROM and to name patched copies)
// and its cartridge-ROM patcher for IPS, IPS32 and BPS files. The CRC-32 and
// SHA-256 and SHA-1 are the runtime's own (the common library).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

uint32_t kilnworth_crc32_compute(const uint8_t* data, size_t len);
void kilnworth_sha256_compute(const uint8_t* data, size_t len, uint8_t out[32]);
// 64 lower-case hex digits and a terminating zero.
void kilnworth_sha256_hex(const uint8_t digest[32], char out[65]);
void kilnworth_sha1_compute(const uint8_t* data, size_t len, uint8_t out[20]);
// 40 lower-case hex digits and a terminating zero.
void kilnworth_sha1_hex(const uint8_t digest[20], char out[41]);

typedef enum IpsPatchFormat {
    IPS_PATCH_UNKNOWN = 0,
    IPS_PATCH_CLASSIC = 1,
    IPS_PATCH_IPS32 = 2,
    IPS_PATCH_BPS = 3,
} IpsPatchFormat;

// A patched image never grows beyond this; a patch asking for more fails
// before anything is allocated.
enum { ROM_PATCH_MAX_OUTPUT = 256u * 1024u * 1024u };

IpsPatchFormat ips_detect_format(const uint8_t* patch, size_t patch_len);
// Each applier leaves the source alone and, on success, hands back a new
// malloc'd image (the caller frees it) and its length. On failure nothing is
// handed back.
bool ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len);
bool bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
               size_t* out_len);
// Picks the applier by the patch's magic ("BPS1": BPS, else IPS).
bool rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len, uint8_t** out_data,
                     size_t* out_len);
}
