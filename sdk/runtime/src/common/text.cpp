/*
 * Trims whitespace and lowercases strings byte by byte; the casts to unsigned char keep bytes
 * above 0x7F valid for the ctype calls.
 */
#include "brevian/common/psx_text.h"

#include <cctype>

namespace psx {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace((unsigned char)s[b])) b++;
    while (e > b && std::isspace((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

}  // namespace psx
