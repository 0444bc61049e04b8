// The binding stores' file reading and writing and their reports.
#include "lb_file.h"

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
// One text for every path written here: a failed or refused write replaces it, and the next
// successful write_file empties it.
std::string g_write_error;
}  // namespace

namespace lb {

ReadStatus read_file(const std::string& path, std::string& text) {
    text.clear();
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link is not Missing; it goes on to the
    // read below, as does any lstat error other than ENOENT.
    if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return ReadStatus::Missing;
    std::string error;
    if (psx::read_regular_text(path, kMaxBindingFile, text, error)) return ReadStatus::Read;
    // With Unreadable the caller gets empty text, whatever the reader had put there.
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

ReadStatus StoreFile::read(const std::string& p, std::string& text) {
    path = p;
    // Set even when the read fails, so stale() stays false for the same path and the failure is
    // not reported again.
    loaded = true;
    const ReadStatus rs = read_file(path, text);
    unreadable = rs == ReadStatus::Unreadable;
    return rs;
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
        // Only pieces ended by a newline lose their carriage return: "a\r\nb\r" gives "a" and
        // "b\r".
        if (!l.empty() && l.back() == '\r') l.pop_back();
        out.push_back(l);
        pos = nl + 1;
    }
    return out;
}

bool ieq(const std::string& a, const std::string& b) { return a.size() == b.size() && lower(a) == lower(b); }

void for_each_line(const std::string& path, const std::string& text, size_t max_line,
                   const std::function<void(int line_no, const std::string& raw)>& visit) {
    int line_no = 0;
    for (const std::string& raw : split_lines(text)) {
        // Counted before the length test, so later lines keep their true numbers after one is
        // skipped.
        line_no++;
        if (raw.size() > max_line) {
            report(path, line_no, "line longer than " + std::to_string(max_line) + " characters");
            continue;
        }
        visit(line_no, raw);
    }
}

void scan_ini(const std::string& path, const std::string& text, size_t max_line,
              const std::function<void(const IniLine& line)>& visit) {
    for_each_line(path, text, max_line, [&](int line_no, const std::string& raw) {
        IniLine l{line_no, trim(raw), false, false, {}, {}};
        if (l.text.empty() || l.text[0] == '#' || l.text[0] == ';') return;
        l.header = l.text[0] == '[';
        // A header is never split, so "[a=b]" stays a header and does not assign.
        const size_t eq = l.header ? std::string::npos : l.text.find('=');
        // Only the first '=' separates: "a = b=c" gives key "a" and value "b=c".
        if (eq != std::string::npos) {
            l.assigns = true;
            l.key = trim(l.text.substr(0, eq));
            l.value = trim(l.text.substr(eq + 1));
        }
        visit(l);
    });
}

std::string header_name(const std::string& line) {
    const size_t close = line.find(']');
    // The line must not be empty, since substr(1) throws on an empty string. For "[pad1] x" the
    // ']' is at 5, so 4 characters from index 1 give "pad1".
    return line.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

}  // namespace lb

// The pointer refers to the shared string's own storage, so it holds only until the next write or
// refusal changes that string.
const char* launcher_binds_write_error(void) { return g_write_error.c_str(); }
