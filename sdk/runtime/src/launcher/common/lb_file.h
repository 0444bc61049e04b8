// What every binding store shares: reading a binding file whole (a missing
// file is told apart from one that cannot be read), writing it through the
// atomic writer with one report line on failure, the once-per-load report
// of a line that is ignored, and the small text helpers of the INI readers.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "brevian/common/psx_text.h"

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
// What a binding store keeps about its file between calls.
struct StoreFile {
    std::string path;
    bool loaded = false;
    bool unreadable = false;  // it exists but could not be read: it is not written over
    // Takes p as the store's file and reads it into text (read_file).
    ReadStatus read(const std::string& p, std::string& text);
    // Whether the store has to be loaded (again) for the file p.
    bool stale(const std::string& p) const { return !loaded || path != p; }
};

// "[launcher] FILE:LINE: REASON; ignored".
void report(const std::string& path, int line, const std::string& reason);

// The lines of text split at newlines; a carriage return before a newline
// is dropped; a final piece after the last newline only when not empty.
std::vector<std::string> split_lines(const std::string& text);
// The common library's trim (white space at both ends) and lower (ASCII).
using psx::lower;
using psx::trim;
bool ieq(const std::string& a, const std::string& b);

// The longest line the binding readers take; a longer one is skipped whole.
constexpr size_t kMaxLine = 255;

// Calls visit with each line of text and its number (from 1); a line
// longer than max_line is reported ("line longer than MAX characters") and
// skipped.
void for_each_line(const std::string& path, const std::string& text, size_t max_line,
                   const std::function<void(int line_no, const std::string& raw)>& visit);

// A line of an INI file that is neither blank nor a comment.
struct IniLine {
    int line_no;
    std::string text;  // trimmed
    bool header;       // text begins with '['
    bool assigns;      // not a header, and has an '='
    std::string key;   // the trimmed text before the first '=', as written
    std::string value; // the trimmed text after it
};
// for_each_line over the INI lines of text: blank lines and comments ('#',
// ';') are passed over, every other line is given to visit.
void scan_ini(const std::string& path, const std::string& text, size_t max_line,
              const std::function<void(const IniLine& line)>& visit);
// The name of a "[name]" header line: what stands between '[' and ']' (the
// rest of the line without a ']').
std::string header_name(const std::string& line);

}  // namespace lb
