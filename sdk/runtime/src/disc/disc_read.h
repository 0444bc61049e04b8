// The disc readers' positioned read from an image file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>

// n bytes at offset off; the stream is left clear for the next read
// whatever happens. False on a failed seek or a short read.
inline bool disc_read_at(std::ifstream& in, uint64_t off, uint8_t* buf, size_t n) {
    in.clear();
    in.seekg((std::streamoff)off, std::ios::beg);
    if (!in) {
        in.clear();
        return false;
    }
    in.read((char*)buf, (std::streamsize)n);
    const bool ok = in.gcount() == (std::streamsize)n;
    in.clear();
    return ok;
}
