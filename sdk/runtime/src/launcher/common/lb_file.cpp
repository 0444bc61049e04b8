// The binding stores' file reading and writing and their reports.
#include "lb_file.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "brevian/launcher/launcher_binds.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/platform/psx_platform.h"

namespace {
// A binding file is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxBindingFile = 4u << 20;
std::string g_write_error;
}  // namespace

namespace lb {

ReadStatus read_file(const std::string& path, std::string& text) {
    text.clear();
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return ReadStatus::Missing;
    std::string error;
    if (psx::read_regular_text(path, kMaxBindingFile, text, error)) return ReadStatus::Read;
    text.clear();
    std::fprintf(stderr, "[launcher] cannot read %s; defaults kept\n", error.c_str());
    return ReadStatus::Unreadable;
}

bool write_file(const std::string& path, const std::string& text) {
    if (psx_atomic_write_file(path.c_str(), text.data(), text.size())) {
        g_write_error.clear();
        return true;
    }
    char line[1200];
    std::snprintf(line, sizeof line, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    g_write_error = line;
    std::fprintf(stderr, "[launcher] %s\n", line);
    return false;
}

bool refuse_unreadable(const std::string& path) {
    char line[1200];
    std::snprintf(line, sizeof line, "cannot write %s: it could not be read, so its content would be lost",
                  path.c_str());
    g_write_error = line;
    std::fprintf(stderr, "[launcher] %s\n", line);
    return false;
}

void report(const std::string& path, int line, const std::string& reason) {
    std::fprintf(stderr, "[launcher] %s:%d: %s; ignored\n", path.c_str(), line, reason.c_str());
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            out.push_back(text.substr(pos));
            break;
        }
        std::string l = text.substr(pos, nl - pos);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
        pos = nl + 1;
    }
    return out;
}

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

bool ieq(const std::string& a, const std::string& b) { return a.size() == b.size() && lower(a) == lower(b); }

}  // namespace lb

const char* launcher_binds_write_error(void) { return g_write_error.c_str(); }
