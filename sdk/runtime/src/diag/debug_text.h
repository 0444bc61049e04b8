// Small helpers of the listing commands that build their replies in a
// std::string.
#ifndef BREVIAN_DEBUG_TEXT_H
#define BREVIAN_DEBUG_TEXT_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brevian/common/psx_text_append.h"
#include "brevian/diag/psx_debug_server.h"

namespace diag {

// Text of fixed room filled with printf-formatted pieces, cut short at its
// end (room() tells what is left, for a piece that must close); with no
// room (p null) nothing is written.
struct TextSpan {
    char* p = nullptr;
    size_t cap = 0, len = 0;
    TextSpan(char* b, size_t c) : p(b), cap(c) {
        if (p && cap) p[0] = 0;
    }
    size_t room() const { return cap - len; }
    void addf(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!p || len + 1 >= cap) return;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(p + len, cap - len, fmt, ap);
        va_end(ap);
        if (n > 0) len += (size_t)n < cap - len ? (size_t)n : cap - len - 1;
    }
};

// A reply block of its own: p is null when the block could not be allocated.
struct TextBlock : TextSpan {
    explicit TextBlock(size_t c) : TextSpan((char*)std::malloc(c), c) {}
    ~TextBlock() { std::free(p); }
    TextBlock(const TextBlock&) = delete;
    TextBlock& operator=(const TextBlock&) = delete;
};

// {"id":N,"ok":true,"<key>":<body>}, body being what writer wrote into cap
// bytes (the empty form, such as "{}", when it wrote nothing); with no key
// the members the writer wrote follow ok directly.
template <class F>
void send_report(int id, const char* key, int cap, const char* empty, F writer) {
    char* body = (char*)std::malloc((size_t)cap);
    if (!body) {
        send_err(id, "oom");
        return;
    }
    body[0] = 0;
    writer(body, cap);
    body[cap - 1] = 0;
    if (key)
        debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"%s\":%s}", id, key, body[0] ? body : empty);
    else
        debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, body[0] ? "," : "", body);
    std::free(body);
}

// A hexadecimal request member; *present tells whether it was given.
inline uint32_t get_hex(const char* json, const char* key, bool* present) {
    char t[32];
    *present = json_get_str(json, key, t, sizeof t) != nullptr;
    return *present ? hex_to_u32(t) : 0;
}

}  // namespace diag

#endif
