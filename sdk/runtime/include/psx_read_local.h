// Stand-in for the shared regular-file reader (psx::read_regular_file in
// psx_file_read.h, not in this tree yet). The configuration files and the
// game-options state file are read through this one function, so moving to
// the shared reader is a change of its body alone.
//
// Reads the whole file at path into out when it is a regular file of at most
// max_bytes bytes. Returns false with a reason in error ("not a regular
// file", "no such file", "larger than N bytes", the system's text) otherwise;
// out is then empty.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psx_local {

inline bool read_regular_file(const std::string& path, size_t max_bytes, std::vector<uint8_t>& out,
                              std::string& error) {
    out.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        error = errno == ENOENT ? "no such file" : std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    // Non-blocking, so a file swapped for a FIFO after the check cannot hang
    // the open; the descriptor is checked again below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    auto fail = [&](const std::string& why) {
        ::close(fd);
        out.clear();
        error = why;
        return false;
    };
    if (::fstat(fd, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return fail("not a regular file");
    if (static_cast<uint64_t>(st.st_size) > max_bytes)
        return fail("larger than " + std::to_string(max_bytes) + " bytes");
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(std::strerror(errno));
        }
        if (n == 0) break;  // the file shrank while being read
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    ::close(fd);
    return true;
}

}  // namespace psx_local
