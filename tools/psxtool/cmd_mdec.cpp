// psxtool mdec STREAM [--out FILE] | --selftest
// STREAM: little-endian 32-bit words as a guest writes them to 0x1F801820.
// Each decode's output is drained through the DMA port and appended to
// FILE; one line per decode, then the total and its CRC-32.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/mdec/mdec.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_hash.h"
#include "brevian/platform/psx_platform.h"
#include "psxtool.h"

namespace {
// Feeds a recorded word stream to the MDEC one register write at a time, notices a finished decode
// by the change in the decode counter, and drains its output before the next word goes in. The
// output of all decodes gathers in one buffer that is checksummed and, with --out, saved at the
// end. Bad arguments give exit code 2, an unusable stream or a failed write 1. The limit here is
// 268435456 bytes.
constexpr uint64_t MAX_STREAM_BYTES = 256ull << 20;
}

int cmd_mdec(int argc, char** argv) {
    if (argc == 1 && !std::strcmp(argv[0], "--selftest")) {
        mdec_init();
        std::printf("selftest=ok path=%s\n", mdec_idct_path());
        return 0;
    }
    const char* stream = nullptr;
    const char* out_path = nullptr;
    for (int i = 0; i < argc; i++) {
        if (!std::strcmp(argv[i], "--out") && i + 1 < argc) out_path = argv[++i];
        else if (!stream && argv[i][0] != '-') stream = argv[i];
        else stream = nullptr, i = argc;
    }
    if (!stream) {
        std::fprintf(stderr, "usage: psxtool mdec STREAM [--out FILE] | psxtool mdec --selftest\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string err;
    if (!psx::read_regular_file(stream, MAX_STREAM_BYTES, bytes, err)) {
        std::fprintf(stderr, "psxtool: %s\n", err.c_str());
        return 1;
    }
    // The loop below reads four bytes at a time, so a 10-byte file, with 2 left over, would run
    // past the end.
    if (bytes.size() % 4) {
        std::fprintf(stderr, "psxtool: %s: %zu bytes, not a whole number of 32-bit words\n", stream, bytes.size());
        return 1;
    }
    mdec_init();
    std::vector<uint8_t> out;
    uint32_t decodes = 0;
    uint32_t buf[256];
    for (size_t off = 0; off < bytes.size(); off += 4) {
        const uint32_t w = (uint32_t)bytes[off] | (uint32_t)bytes[off + 1] << 8 | (uint32_t)bytes[off + 2] << 16 |
                           (uint32_t)bytes[off + 3] << 24;
        // Sampled before the write; an unchanged count afterwards means the word completed no
        // decode.
        const uint32_t before = mdec_get_decode_count();
        if (mdec_dma_read_ready()) {
            // The guest would drain first; a word written now is refused.
            std::fprintf(stderr, "psxtool: %s: word %zu written while output is pending\n", stream, off / 4);
            return 1;
        }
        mdec_write(0x1F801820u, w);
        if (mdec_get_decode_count() == before) continue;
        MDECDebugState st;
        mdec_debug_get_state(&st);
        const uint32_t size = st.output_size;
        std::printf("decode=%u macroblocks=%u stop_reason=%u bytes=%u\n", decodes++, st.decode_macroblocks,
                    st.decode_stop_reason, size);
        // DMA delivers whole words, so left cuts the padding: 6 bytes arrive as two words and the
        // last two bytes are dropped. Draining goes on after left reaches 0, or the next write
        // would be refused.
        uint32_t left = size;
        while (mdec_dma_read_ready()) {
            const uint32_t n = mdec_dma_read_words(buf, 256);
            for (uint32_t i = 0; i < n; i++)
                for (int b = 0; b < 4 && left; b++, left--) out.push_back((uint8_t)(buf[i] >> (8 * b)));
        }
    }
    std::printf("output_bytes=%zu crc32=0x%08X\n", out.size(), crc32_compute(out.data(), out.size()));
    if (out_path && !psx_atomic_write_file(out_path, out.data(), out.size())) {
        std::fprintf(stderr, "psxtool: %s: cannot write: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    return 0;
}
