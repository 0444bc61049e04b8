// Bounded text copies of the launcher: at most cap - 1 characters, always
// terminated, "" for a null source; nothing for a null or empty buffer.
#pragma once

#include <cstddef>
#include <cstring>

inline void lm_copy(char* dst, size_t cap, const char* src) {
    if (!dst || cap == 0) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n > cap - 1) n = cap - 1;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

template <size_t N>
inline void lm_copy(char (&dst)[N], const char* src) {
    lm_copy(dst, N, src);
}
