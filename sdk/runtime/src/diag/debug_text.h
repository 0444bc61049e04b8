// Small helpers of the listing commands that build their replies in a
// std::string.
#ifndef BREVIAN_DEBUG_TEXT_H
#define BREVIAN_DEBUG_TEXT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "brevian/diag/psx_debug_server.h"

namespace diag {

// Appends printf-formatted text (at most 1,023 bytes per call).
inline void addf(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
inline void addf(std::string& s, const char* fmt, ...) {
    char tmp[1024];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(tmp, sizeof tmp, fmt, ap);
    va_end(ap);
    if (n > 0) s.append(tmp, (size_t)n < sizeof tmp ? (size_t)n : sizeof tmp - 1);
}

// A hexadecimal request member; *present tells whether it was given.
inline uint32_t get_hex(const char* json, const char* key, bool* present) {
    char t[32];
    *present = json_get_str(json, key, t, sizeof t) != nullptr;
    return *present ? hex_to_u32(t) : 0;
}

}  // namespace diag

#endif
