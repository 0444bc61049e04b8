// Shared by the picture-command tests: one request through the debug
// server, and the pixels of the PNGs it writes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "brevian/diag/psx_debug_server.h"

namespace capture_test {

// The reply to one request line, without its newline.
inline std::string ask(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    std::string out;
    for (size_t i = 0; i < n; i++)
        if (r[i] != '\n') out += r[i];
    return out;
}

// Width, height and RGB bytes of an 8-bit RGB PNG with filter-0 rows.
inline bool read_png(const std::string& path, uint32_t* w, uint32_t* h, std::vector<uint8_t>* rgb) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), {});
    if (d.size() < 33 || std::memcmp(d.data(), "\x89PNG\r\n\x1a\n", 8)) return false;
    auto be32 = [&](size_t p) { return (uint32_t)d[p] << 24 | d[p + 1] << 16 | d[p + 2] << 8 | d[p + 3]; };
    *w = be32(16);
    *h = be32(20);
    std::vector<uint8_t> z;
    for (size_t p = 8; p + 12 <= d.size();) {
        const uint32_t len = be32(p);
        if (!std::memcmp(&d[p + 4], "IDAT", 4)) z.insert(z.end(), d.begin() + p + 8, d.begin() + p + 8 + len);
        p += 12 + len;
    }
    const size_t stride = 1 + 3 * (size_t)*w;
    std::vector<uint8_t> raw(*h * stride);
    uLongf n = raw.size();
    if (uncompress(raw.data(), &n, z.data(), z.size()) != Z_OK || n != raw.size()) return false;
    rgb->clear();
    for (uint32_t y = 0; y < *h; y++) rgb->insert(rgb->end(), raw.begin() + y * stride + 1, raw.begin() + (y + 1) * stride);
    return true;
}

// The pixel at (x, y) as 0xRRGGBB.
inline uint32_t px(const std::vector<uint8_t>& rgb, uint32_t w, uint32_t x, uint32_t y) {
    const uint8_t* p = &rgb[((size_t)y * w + x) * 3];
    return (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
}

}  // namespace capture_test
