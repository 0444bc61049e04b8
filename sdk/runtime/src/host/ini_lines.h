// The lines of a settings text as the host's INI readers take them: each
// with its 1-based number and without its carriage return; a line longer
// than max_line is reported (naming the file and the line) and skipped.
#pragma once

#include <cstdio>
#include <string>

template <class Fn>
inline void for_each_ini_line(const std::string& text, const char* path, size_t max_line, Fn fn) {
    size_t pos = 0;
    int line_no = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? text.size() : nl + 1;
        line_no++;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max_line) {
            std::fprintf(stderr, "brevian: %s:%d: line longer than %zu bytes skipped\n", path, line_no, max_line);
            continue;
        }
        fn(line);
    }
}
