// What every binding store shares: reading a binding file whole (a missing
// file is told apart from one that cannot be read), writing it through the
// atomic writer with one report line on failure, the once-per-load report
// of a line that is ignored, and the small text helpers of the INI readers.
#pragma once

#include <string>
#include <vector>

namespace lb {

enum class ReadStatus { Missing, Read, Unreadable };

// Reads path into text. Unreadable (a folder, a device, no permission, too
// large) prints "[launcher] cannot read PATH: REASON; defaults kept" once.
ReadStatus read_file(const std::string& path, std::string& text);
// Writes text through the atomic writer. A failure prints "[launcher] cannot
// write PATH: REASON", keeps the old file, and is remembered as the last
// write error (see launcher_binds_write_error).
bool write_file(const std::string& path, const std::string& text);
// Refuses the write (as write_file does on a failure) when path exists but
// could not be read at load: its content would be lost.
bool refuse_unreadable(const std::string& path);
// "[launcher] FILE:LINE: REASON; ignored".
void report(const std::string& path, int line, const std::string& reason);

// The lines of text split at newlines; a carriage return before a newline
// is dropped; a final piece after the last newline only when not empty.
std::vector<std::string> split_lines(const std::string& text);
std::string trim(const std::string& s);
std::string lower(std::string s);
bool ieq(const std::string& a, const std::string& b);

// The longest line the binding readers take; a longer one is skipped whole.
constexpr size_t kMaxLine = 255;

}  // namespace lb
