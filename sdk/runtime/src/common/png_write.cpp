// The PNG writer of every screenshot: one IHDR, one IDAT holding a zlib
// stream of stored (uncompressed) deflate blocks, and IEND. No filtering and
// no compression: a 640 x 480 shot costs about 0.9 MB and a few copies.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brevian/common/png_write.h"
#include "brevian/common/psx_common.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"

namespace {

// A stored block carries its length in 16 bits, so this is the most one block can hold.
constexpr uint32_t kStoredMax = 65535;
constexpr uint32_t kAdlerMod = 65521;
// Longest run of bytes that can be summed before b could pass 32 bits: with every byte 255 and
// both sums starting at 65520, b ends at 4,294,690,200, just under 2^32. A longer run could wrap
// and give a wrong checksum.
constexpr uint32_t kAdlerRun = 5552;

void put_be32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

uint32_t adler32(const uint8_t* p, size_t n) {
    uint32_t a = 1, b = 0;
    while (n) {
        size_t run = n < kAdlerRun ? n : kAdlerRun;
        n -= run;
        while (run--) {
            a += *p++;
            b += a;
        }
        a %= kAdlerMod;
        b %= kAdlerMod;
    }
    return (b << 16) | a;
}

// The n == 0 case lets a chunk without data, such as IEND, pass a null pointer and still count as
// written.
bool write_all(FILE* f, const void* p, size_t n) { return n == 0 || std::fwrite(p, 1, n, f) == n; }

bool chunk(FILE* f, const char* type, const uint8_t* data, size_t len) {
    uint8_t head[8];
    put_be32(head, (uint32_t)len);
    std::memcpy(head + 4, type, 4);
    // The CRC covers the type and the data but not the length field. It starts at all ones and is
    // complemented when stored in the tail.
    uint32_t crc = crc32_update(0xFFFFFFFFu, type, 4);
    if (len) crc = crc32_update(crc, data, len);
    uint8_t tail[4];
    put_be32(tail, ~crc);
    return write_all(f, head, 8) && write_all(f, data, len) && write_all(f, tail, 4);
}

}  // namespace

// The result of the write is dropped, so a caller that needs to know about a failure has to check
// the stream itself.
extern "C" void png_chunk(FILE* f, const char* type, const uint8_t* data, size_t len) {
    if (f && type) chunk(f, type, data, len);
}

extern "C" int png_write_rgb(FILE* f, const uint8_t* rgb, uint32_t w, uint32_t h) {
    // Null pixels are accepted only when the width or height is zero, since nothing is then read
    // from them.
    if (!f || (!rgb && w && h)) return 0;
    // Each row gains one filter byte. For 640 x 480, row is 1921 and raw 922,080, which takes 15
    // blocks; the stream is then 922,080 + 5 * 15 + 6 = 922,161 bytes. The 6 are the two-byte zlib
    // header and the four-byte Adler-32.
    const uint64_t row = 1 + 3ull * w;
    const uint64_t raw = row * h;
    const uint64_t blocks = raw ? (raw + kStoredMax - 1) / kStoredMax : 1;
    const uint64_t stream = raw + 5 * blocks + 6;
    // A chunk's length is a 31-bit number.
    if (stream > 0x7FFFFFFFull) return 0;

    // Both working buffers exist before the first byte is written.
    uint8_t* img = (uint8_t*)std::malloc(raw ? (size_t)raw : 1);
    uint8_t* z = (uint8_t*)std::malloc((size_t)stream);
    if (!img || !z) {
        std::free(img);
        std::free(z);
        return 0;
    }
    for (uint32_t y = 0; y < h; y++) {
        uint8_t* d = img + y * row;
        d[0] = 0;  // filter type None
        std::memcpy(d + 1, rgb + (size_t)y * w * 3, (size_t)w * 3);
    }
    size_t o = 0;
    z[o++] = 0x78;
    z[o++] = 0x01;
    uint64_t left = raw;
    const uint8_t* src = img;
    // The body runs at least once, so an image with no raw bytes still gets the one empty final
    // block that blocks counted for it.
    do {
        const uint32_t len = left < kStoredMax ? (uint32_t)left : kStoredMax;
        left -= len;
        // left has already been reduced by this block, so zero here means the last one, which
        // carries the final-block bit.
        z[o++] = left == 0 ? 0x01 : 0x00;
        z[o++] = (uint8_t)len;
        z[o++] = (uint8_t)(len >> 8);
        // The little-endian length is followed by its ones' complement, which inflaters check.
        z[o++] = (uint8_t)~len;
        z[o++] = (uint8_t)(~len >> 8);
        std::memcpy(z + o, src, len);
        o += len;
        src += len;
    } while (left);
    // The checksum is taken over the raw rows, filter bytes included, not over the block headers.
    put_be32(z + o, adler32(img, (size_t)raw));
    o += 4;

    static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    uint8_t ihdr[13];
    put_be32(ihdr, w);
    put_be32(ihdr + 4, h);
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 2;   // truecolour RGB
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    // The first failed write stops the rest. Flushing before the result is taken brings out errors
    // that buffering would otherwise hide until the caller closes the file.
    const bool ok = write_all(f, kSig, 8) && chunk(f, "IHDR", ihdr, 13) && chunk(f, "IDAT", z, o) &&
                    chunk(f, "IEND", nullptr, 0) && std::fflush(f) == 0 && !std::ferror(f);
    std::free(img);
    std::free(z);
    return ok ? 1 : 0;
}

// The whole image is built in memory first, so path is not touched when encoding fails.
int png_write_file(const char* path, const uint8_t* rgb, uint32_t w, uint32_t h) {
    const char* why = nullptr;
    char* mem = nullptr;
    size_t mem_len = 0;
    FILE* m = open_memstream(&mem, &mem_len);
    if (!m) {
        why = std::strerror(errno);
    } else {
        const int wrote = png_write_rgb(m, rgb, w, h);
        // The stream has to be closed before mem and mem_len are used, because open_memstream
        // brings them up to date only on a flush or close. The buffer stays ours to free.
        const bool closed = std::fclose(m) == 0;
        if (!wrote || !closed) why = "out of memory";
    }
    if (!why && !psx_atomic_write_file(path, mem, mem_len)) why = std::strerror(errno);
    std::free(mem);
    if (why) {
        std::fprintf(stderr, "%sscreenshot %s not written: %s\n", PSX_LOG_HOST, path ? path : "(null)", why);
        std::fflush(stderr);
        return 0;
    }
    return 1;
}
