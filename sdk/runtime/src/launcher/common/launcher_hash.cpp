// The launcher's hashes and its IPS, IPS32 and BPS appliers. Patches come
// from user files: every read of the patch and the source and every write of
// the output is checked against its buffer, and the sizes a patch asks for
// are capped before anything is allocated.
#include "brevian/launcher/launcher_hash.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/common/psx_hash.h"

// Gives the shared hash functions C names and applies IPS, IPS32 and BPS patches to an image in
// memory. rom_patch_apply chooses by the leading bytes: BPS goes to bps_apply and the rest to
// ips_apply, which refuses formats it doesn't know. Both build the result in a vector and copy it
// to a malloc block through hand_back only once the whole patch has been accepted. On false the
// out parameters are therefore unwritten; on true the caller owns the block and must free it.
extern "C" uint32_t kilnworth_crc32_compute(const uint8_t* data, size_t len) {
    if (!data || len == 0) return 0;
    return crc32_compute(data, len);
}

extern "C" void kilnworth_sha256_compute(const uint8_t* data, size_t len, uint8_t out[32]) {
    // An empty input passes null whatever data holds, so its digest doesn't depend on the pointer.
    psx_sha256_compute(len ? data : nullptr, len, out);
}

extern "C" void kilnworth_sha256_hex(const uint8_t digest[32], char out[65]) { psx_sha256_hex(digest, out); }

extern "C" void kilnworth_sha1_compute(const uint8_t* data, size_t len, uint8_t out[20]) {
    psx_sha1_compute(len ? data : nullptr, len, out);
}

extern "C" void kilnworth_sha1_hex(const uint8_t digest[20], char out[41]) { psx_sha1_hex(digest, out); }

extern "C" IpsPatchFormat ips_detect_format(const uint8_t* patch, size_t patch_len) {
    if (!patch) return IPS_PATCH_UNKNOWN;
    if (patch_len > 4 && std::memcmp(patch, "PATCH", 5) == 0) return IPS_PATCH_CLASSIC;
    if (patch_len > 4 && std::memcmp(patch, "IPS32", 5) == 0) return IPS_PATCH_IPS32;
    if (patch_len >= 4 && std::memcmp(patch, "BPS1", 4) == 0) return IPS_PATCH_BPS;
    return IPS_PATCH_UNKNOWN;
}

namespace {

bool args_ok(const uint8_t* src, size_t src_len, const uint8_t* patch, uint8_t** out_data, size_t* out_len) {
    // A null source is accepted only together with length 0, which lets a patch build an image
    // from nothing.
    return out_data && out_len && patch && (src || src_len == 0);
}

bool hand_back(const std::vector<uint8_t>& img, size_t len, uint8_t** out_data, size_t* out_len) {
    // malloc(0) may return null, which would read as a failure; an empty result asks for one byte
    // instead.
    auto* p = static_cast<uint8_t*>(std::malloc(len ? len : 1));
    if (!p) return false;
    if (len) std::memcpy(p, img.data(), len);
    *out_data = p;
    *out_len = len;
    return true;
}

uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

}  // namespace

extern "C" bool ips_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                          uint8_t** out_data, size_t* out_len) {
    if (!args_ok(src, src_len, patch, out_data, out_len)) return false;
    const IpsPatchFormat fmt = ips_detect_format(patch, patch_len);
    if (fmt != IPS_PATCH_CLASSIC && fmt != IPS_PATCH_IPS32) return false;
    // The terminator is as long as an offset field in both formats, so it can be compared in the
    // place where the next record's offset would begin.
    const size_t olen = fmt == IPS_PATCH_IPS32 ? 4 : 3;
    const char* term = fmt == IPS_PATCH_IPS32 ? "EEOF" : "EOF";
    const size_t tlen = olen;
    // Five bytes of magic and room for the terminator are the least a patch can have.
    if (patch_len < 5 + tlen) return false;
    if (src_len > ROM_PATCH_MAX_OUTPUT) return false;

    std::vector<uint8_t> out;
    try {
        out.reserve(src_len ? src_len : 4096);
        out.assign(src, src + src_len);
    } catch (...) {
        return false;
    }
    size_t result_len = src_len;
    size_t pos = 5;
    for (;;) {
        const size_t left = patch_len - pos;
        // A patch that ends after a record is complete without its terminator.
        if (left < olen) break;
        // Tested before the offset is decoded: a classic record at 0x454F46, whose bytes spell
        // "EOF", would be taken as the end.
        if (std::memcmp(patch + pos, term, tlen) == 0) break;
        if (left < olen + 2) return false;
        uint64_t offset = 0;
        // Offsets are big-endian: the bytes 01 02 03 give 0x010203, or 66051.
        for (size_t i = 0; i < olen; i++) offset = offset << 8 | patch[pos + i];
        pos += olen;
        const size_t size = (size_t)patch[pos] << 8 | patch[pos + 1];
        pos += 2;
        size_t count;
        int fill = -1;
        // A size of 0 marks a run: a two-byte count and one fill byte follow. 00 00, 00 10, FF
        // writes sixteen bytes of 0xFF.
        if (size > 0) {
            if (patch_len - pos < size) return false;
            count = size;
        } else {
            if (patch_len - pos < 3) return false;
            count = (size_t)patch[pos] << 8 | patch[pos + 1];
            fill = patch[pos + 2];
        }
        // The sum is made in 64 bits, so a 32-bit offset near its maximum can't wrap past the cap.
        const uint64_t end = offset + count;
        if (end > ROM_PATCH_MAX_OUTPUT) return false;
        if (end > out.size()) {
            try {
                // A record past the end grows the image and zeroes the gap: a 100-byte source with
                // 10 bytes written at 200 becomes 210 bytes, with 100 to 199 zero.
                out.resize((size_t)end, 0);
            } catch (...) {
                return false;
            }
        }
        if (fill < 0) {
            std::memcpy(out.data() + offset, patch + pos, count);
            pos += count;
        } else {
            std::memset(out.data() + offset, fill, count);
            pos += 3;
        }
        if (end > result_len) result_len = (size_t)end;
    }
    return hand_back(out, result_len, out_data, out_len);
}

namespace {

// BPS's numbers: 7 bits a byte, low group first, the high bit ends the
// number, each further byte adding the next power of 128. At most 10 bytes,
// none past limit, no overflow of 64 bits.
bool bps_number(const uint8_t* p, size_t limit, size_t& pos, uint64_t& value) {
    // 80 decodes to 0 and FF to 127. For 00 81 the first byte adds nothing, the step to the next
    // byte adds 128, and the second adds 1 * 128, giving 256.
    uint64_t v = 0, shift = 1;
    for (int n = 0; n < 10; n++) {
        if (pos >= limit) return false;
        const uint8_t b = p[pos++];
        const uint64_t add = (uint64_t)(b & 0x7F);
        // A group of 0 skips the test, which would otherwise divide by zero.
        if (add && shift > (UINT64_MAX - v) / add) return false;
        v += add * shift;
        if (b & 0x80) {
            value = v;
            return true;
        }
        if (shift > UINT64_MAX / 128) return false;
        shift *= 128;
        if (v > UINT64_MAX - shift) return false;
        v += shift;
    }
    return false;
}

// Applies a signed step (low bit the sign) to a position; false when it
// would go below 0 or overflow.
bool bps_step(uint64_t& at, uint64_t coded) {
    // Coded 4 moves forward by 2, and coded 5 moves back by 2.
    const uint64_t mag = coded >> 1;
    if (coded & 1) {
        if (mag > at) return false;
        at -= mag;
    } else {
        if (mag > UINT64_MAX - at) return false;
        at += mag;
    }
    return true;
}

}  // namespace

extern "C" bool bps_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                          uint8_t** out_data, size_t* out_len) {
    if (!args_ok(src, src_len, patch, out_data, out_len)) return false;
    // 19 is the smallest possible patch: 4 bytes of magic, three one-byte numbers and three 4-byte
    // CRCs.
    if (patch_len < 19 || std::memcmp(patch, "BPS1", 4) != 0) return false;
    const size_t footer = patch_len - 12;
    const uint32_t src_crc = le32(patch + footer);
    const uint32_t tgt_crc = le32(patch + footer + 4);
    const uint32_t patch_crc = le32(patch + footer + 8);
    // The last CRC covers everything before itself, so damage is found before any of the body is
    // decoded.
    if (kilnworth_crc32_compute(patch, patch_len - 4) != patch_crc) return false;
    if (kilnworth_crc32_compute(src, src_len) != src_crc) return false;

    size_t pos = 4;
    uint64_t source_size, target_size, meta_size;
    if (!bps_number(patch, footer, pos, source_size) || source_size != src_len) return false;
    if (!bps_number(patch, footer, pos, target_size)) return false;
    if (!bps_number(patch, footer, pos, meta_size)) return false;
    if (meta_size > footer - pos) return false;
    pos += (size_t)meta_size;
    if (target_size > ROM_PATCH_MAX_OUTPUT) return false;

    std::vector<uint8_t> out;
    try {
        out.assign(target_size ? (size_t)target_size : 1, 0);
    } catch (...) {
        return false;
    }
    // The two copy positions are independent of the output position and carry over from one
    // command to the next.
    uint64_t at = 0, src_rel = 0, tgt_rel = 0;
    while (at < target_size) {
        uint64_t cmd;
        if (!bps_number(patch, footer, pos, cmd)) return false;
        // The low two bits choose the kind, the rest is the length less one: 21 is kind 1 with
        // length 6. Every command thus yields at least one byte, and the loop must end.
        const uint64_t length = (cmd >> 2) + 1;
        if (length > target_size - at) return false;
        switch (cmd & 3) {
        case 0:  // SourceRead: the source at the output's own position
            // The position is tested first, since src_len - at would wrap once the output is
            // longer than the source.
            if (at > src_len || length > src_len - at) return false;
            std::memcpy(out.data() + at, src + at, (size_t)length);
            break;
        case 1:  // TargetRead: bytes of the patch itself
            if (length > footer - pos) return false;
            std::memcpy(out.data() + at, patch + pos, (size_t)length);
            pos += (size_t)length;
            break;
        case 2: {  // SourceCopy
            uint64_t step;
            if (!bps_number(patch, footer, pos, step) || !bps_step(src_rel, step)) return false;
            if (src_rel > src_len || length > src_len - src_rel) return false;
            std::memcpy(out.data() + at, src + src_rel, (size_t)length);
            src_rel += length;
            break;
        }
        default: {  // TargetCopy: earlier output, one byte at a time so overlaps repeat
            uint64_t step;
            if (!bps_number(patch, footer, pos, step) || !bps_step(tgt_rel, step)) return false;
            // Reading starts before the write position and both advance together, so each byte
            // read has been written already. With at = 4, tgt_rel = 3 and length 3, byte 3 is
            // repeated three times.
            if (tgt_rel >= at) return false;
            for (uint64_t i = 0; i < length; i++) out[(size_t)(at + i)] = out[(size_t)(tgt_rel + i)];
            tgt_rel += length;
            break;
        }
        }
        at += length;
    }
    // Commands must use up the body exactly; bytes left before the footer refuse the patch.
    if (pos != footer) return false;
    if (kilnworth_crc32_compute(out.data(), (size_t)target_size) != tgt_crc) return false;
    return hand_back(out, (size_t)target_size, out_data, out_len);
}

extern "C" bool rom_patch_apply(const uint8_t* src, size_t src_len, const uint8_t* patch, size_t patch_len,
                                uint8_t** out_data, size_t* out_len) {
    if (ips_detect_format(patch, patch_len) == IPS_PATCH_BPS) return bps_apply(src, src_len, patch, patch_len, out_data, out_len);
    return ips_apply(src, src_len, patch, patch_len, out_data, out_len);
}
