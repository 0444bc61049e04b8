/*
 * Checks the CRC-32, SHA-256, SHA-1 and FNV-1a functions against fixed digests, and checks that
 * input fed in pieces gives the same result as one call. The SHA contexts go through init, any
 * number of updates, then final. The CRC and FNV-1a updates instead take the running value as an
 * argument and return the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "brevian/common/psx_hash.h"

// The hex buffer holds 64 digits for 32 bytes plus the terminating null, which the conversion to
// std::string relies on.
static std::string sha_hex(const void* p, size_t n) {
    uint8_t d[32];
    char hex[65];
    psx_sha256_compute(p, n, d);
    psx_sha256_hex(d, hex);
    return hex;
}

TEST(Crc32, KnownVectorsAndEmptyInput) {
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // Zero bytes leave the running value untouched, which shows that the update itself applies no
    // inversion.
    EXPECT_EQ(crc32_update(0x12345678u, "x", 0), 0x12345678u);
    // zlib's crc32 of "The quick brown fox jumps over the lazy dog"
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_compute(fox, 43), 0x414FA339u);
}

TEST(Crc32, AnySplitGivesTheWholeResult) {
    std::vector<uint8_t> buf(77);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i * 37 + 11);
    const uint32_t whole = crc32_compute(buf.data(), buf.size());
    for (size_t split = 0; split <= buf.size(); split++) {
        // The update works on the raw register, so the caller starts it at all ones and inverts
        // the end value; the one-shot call does both itself. Splits 0 and 77 pass an empty piece
        // first or last.
        uint32_t c = crc32_update(0xFFFFFFFFu, buf.data(), split);
        c = crc32_update(c, buf.data() + split, buf.size() - split);
        ASSERT_EQ(~c, whole) << "split at " << split;
    }
}

TEST(Sha256, KnownVectors) {
    EXPECT_EQ(sha_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha_hex(two, 56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, PaddingBoundariesAndUnevenPiecesMatchOneShot) {
    std::vector<uint8_t> buf(200);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i ^ 0x5A);
    // Padding adds one 0x80 byte and an 8-byte length to 64-byte blocks. 55 + 9 = 64 just fits one
    // block, while 56 spills into a second; 119 and 120 are the same edge one block later.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        uint8_t one[32], pieces[32];
        psx_sha256_compute(buf.data(), len, one);
        psx_sha256_ctx ctx;
        psx_sha256_init(&ctx);
        size_t pos = 0, step = 1;
        while (pos < len) {
            size_t n = std::min(step, len - pos);
            psx_sha256_update(&ctx, buf.data() + pos, n);
            pos += n;
            // The piece sizes run 1, 4, 13, 40, 50, 9 and so on, so pieces start at odd offsets
            // and some cross a block edge: the fifth covers bytes 58 to 107.
            step = step * 3 % 71 + 1;
        }
        psx_sha256_final(&ctx, pieces);
        EXPECT_EQ(0, memcmp(one, pieces, 32)) << "length " << len;
    }
    // One million 'a' (FIPS 180-2 appendix B.3).
    std::string m(1000000, 'a');
    EXPECT_EQ(sha_hex(m.data(), m.size()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

static std::string sha1_hex(const void* p, size_t n) {
    uint8_t d[20];
    char hex[41];
    psx_sha1_compute(p, n, d);
    psx_sha1_hex(d, hex);
    return hex;
}

TEST(Sha1, KnownVectorsAndPiecesMatchOneShot) {
    EXPECT_EQ(sha1_hex("abc", 3), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(sha1_hex("", 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // A null pointer is accepted when the length is zero and hashes as empty input.
    EXPECT_EQ(sha1_hex(nullptr, 0), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    const char* two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(sha1_hex(two, 56), "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    const std::string m(1000000, 'a');
    EXPECT_EQ(sha1_hex(m.data(), m.size()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    std::vector<uint8_t> buf(200);
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)(i * 13 + 7);
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
        uint8_t one[20], pieces[20];
        psx_sha1_compute(buf.data(), len, one);
        psx_sha1_ctx ctx;
        psx_sha1_init(&ctx);
        // The sizes run 1, 6, 31, 22 and so on; pos moves on in the body, before the next step is
        // worked out.
        for (size_t pos = 0, step = 1; pos < len; step = step * 5 % 67 + 1) {
            const size_t n = std::min(step, len - pos);
            psx_sha1_update(&ctx, buf.data() + pos, n);
            pos += n;
        }
        psx_sha1_final(&ctx, pieces);
        EXPECT_EQ(0, memcmp(one, pieces, 20)) << "length " << len;
    }
}

TEST(Fnv1a64, UsesTheProgramsBasis) {
    EXPECT_EQ(psx_fnv1a64("", 0), 0x14650FB0739D0383ull);
    // Worked by hand from the basis and prime: h ^= byte; h *= prime (mod 2^64).
    EXPECT_EQ(psx_fnv1a64("brevian", 7), 0x5548EFEC2CA7B68Cull);
    // There is no closing step, so the hash of "brev" is itself the state from which "ian"
    // continues.
    EXPECT_EQ(psx_fnv1a64_update(psx_fnv1a64("brev", 4), "ian", 3), 0x5548EFEC2CA7B68Cull);
}
