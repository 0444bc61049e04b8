// Small text helpers for the readers of settings and binding files.
#ifndef PSX_TEXT_H
#define PSX_TEXT_H

#include <string>

namespace psx {

// s without the white space (isspace) at either end.
std::string trim(const std::string& s);
// s with its ASCII letters in lower case.
std::string lower(std::string s);

}  // namespace psx

#endif
