// Reading files handed in by users and downloads. Every reader goes through
// these: only regular files are opened (a FIFO, device, socket or folder is
// refused with "PATH: not a regular file"), the size is checked against the
// reader's limit before anything is allocated, and every error text starts
// with the path (a symbolic-link loop is reported as such).
#ifndef PSX_FILE_READ_H
#define PSX_FILE_READ_H

#include <cstdint>
#include <string>
#include <vector>

namespace psx {

// Reads the whole file into out. False with error set when the path is not
// a regular file, cannot be opened or read, or holds more than max_bytes
// ("PATH: too large (N bytes; the limit is M bytes)").
bool read_regular_file(const std::string& path, uint64_t max_bytes, std::vector<uint8_t>& out, std::string& error);

// The same, as text (bytes kept as they are, NUL included).
bool read_regular_text(const std::string& path, uint64_t max_bytes, std::string& out, std::string& error);

// The check alone, for readers that stream the file themselves (disc
// images): true when path names a regular file; *size (if given) its size.
bool stat_regular_file(const std::string& path, uint64_t* size, std::string& error);

// Opens a regular file for reading (O_RDONLY | O_NONBLOCK | O_CLOEXEC,
// re-checked with fstat, size at most max_bytes). Returns the descriptor
// (the caller closes it) or -1 with error set.
int open_regular_file(const std::string& path, uint64_t max_bytes, uint64_t* size, std::string& error);

}  // namespace psx

#endif
