// Building text replies and reports in a std::string.
#ifndef PSX_TEXT_APPEND_H
#define PSX_TEXT_APPEND_H

#include <string>

namespace psx {

// Appends printf-formatted text to s, whole however long it is; nothing when
// the format cannot be expanded.
void append_format(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // namespace psx

#endif
