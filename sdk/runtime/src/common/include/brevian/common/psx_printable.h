// Text that came from a file (names, ids, strings from a profile or a disc),
// made safe to print on a terminal or in a log line.
#ifndef PSX_PRINTABLE_H
#define PSX_PRINTABLE_H

#include <string>
#include <string_view>

namespace psx {

// The text with every control character (NUL included, C1 controls too) and
// every byte that is not part of valid UTF-8 written as \xNN; a backslash is
// kept as it is. Valid UTF-8 text passes unchanged.
std::string printable(std::string_view text);

// The same for text of several lines (a message quoting lines of a file):
// each line made printable, the line breaks ("\n") kept.
std::string printable_lines(std::string_view text);

}  // namespace psx

#endif
