/*
 * Appends printf-style text to a string, formatting into a stack buffer first and again in place
 * when 512 bytes are too few.
 */
#include <cstdarg>
#include <cstdio>

#include "brevian/common/psx_text_append.h"

namespace psx {

void append_format(std::string& s, const char* fmt, ...) {
    char small[512];
    va_list ap, again;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, so the second pass needs its own copy.
    va_copy(again, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n > 0 && (size_t)n < sizeof small) {
        s.append(small, (size_t)n);
    } else if (n > 0) {
        const size_t at = s.size();
        // One extra byte holds the NUL and is cut off afterwards.
        s.resize(at + (size_t)n + 1);
        std::vsnprintf(&s[at], (size_t)n + 1, fmt, again);
        s.resize(at + (size_t)n);
    }
    va_end(again);
}

}  // namespace psx
