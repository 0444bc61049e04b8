// SHA-1 (FIPS 180-4): the launcher's ROM identity and the disc check of the
// title profile's disc_sha1.
#include <cstring>

#include "brevian/common/psx_hash.h"
#include "sha_blocks.h"

// n has to stay within 1 to 31, as a shift by 32 is undefined; the callers here use 1, 5 and 30.
static inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Folds one 64-byte block into the running state h. The second working word is called bb because b
// is the input pointer.
static void block(uint32_t h[5], const uint8_t* b) {
    uint32_t w[80];
    sha_blocks::load_words(w, b);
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
    // The working words are added to the old state, not stored over it, which chains each block to
    // those before it.
    h[0] += a;
    h[1] += bb;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

static const uint32_t kH0[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};

// Needs block and kH0 defined above under exactly these names; 20 digest bytes make five state
// words.
SHA_BLOCKS_C_API(sha1, 20)
