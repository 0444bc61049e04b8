// The scripted driver's PNG shot of the frame just drawn.
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "brevian/common/png_write.h"
#include "brevian/launcher/launcher_debug.h"
#include "brevian/launcher/launcher_platform.h"

// Reads the drawn pixels as tightly packed 3-byte RGB, reverses the row order and passes the
// result to the PNG writer, returning false on an empty path, a size below 1 or a failed
// allocation, read or write.
bool launcher_capture_png(const char* path, int w, int h) {
    if (!path || !path[0] || w <= 0 || h <= 0) return false;
    const size_t row = (size_t)w * 3;
    std::vector<unsigned char> px, flipped;
    try {
        px.resize(row * (size_t)h);
        flipped.resize(row * (size_t)h);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!launcher_platform_read_rgb(w, h, px.data())) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return false;
    }
    // Output row y takes row h - 1 - y of the read: with h = 3, rows 0, 1, 2 come from 2, 1, 0.
    for (int y = 0; y < h; y++) std::memcpy(&flipped[(size_t)y * row], &px[(size_t)(h - 1 - y) * row], row);
    if (!png_write_file(path, flipped.data(), (uint32_t)w, (uint32_t)h)) {
        std::fprintf(stderr, "[dbg] shot FAILED -> %s\n", path);
        return false;
    }
    std::fprintf(stderr, "[dbg] shot -> %s (%dx%d)\n", path, w, h);
    return true;
}
