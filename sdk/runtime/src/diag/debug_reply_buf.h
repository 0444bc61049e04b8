// A fixed reply buffer for the listing commands: allocated once at the size
// the command allows, filled record by record, and never grown, so a request
// cannot make a command allocate more than its block.
#ifndef BREVIAN_DEBUG_REPLY_BUF_H
#define BREVIAN_DEBUG_REPLY_BUF_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "brevian/diag/psx_debug_server.h"

namespace diag {

class ReplyBuf {
public:
    ReplyBuf() = default;
    ReplyBuf(const ReplyBuf&) = delete;
    ReplyBuf& operator=(const ReplyBuf&) = delete;
    ~ReplyBuf() { std::free(p_); }

    // Room for cap bytes of text (NUL not included); false when out of memory.
    bool alloc(size_t cap) {
        p_ = (char*)std::malloc(cap + 1);
        cap_ = p_ ? cap : 0;
        len_ = 0;
        if (p_) p_[0] = 0;
        return p_ != nullptr;
    }
    // The same for the reply to request id: without the room, "oom" is the
    // reply.
    bool alloc_or_oom(int id, size_t cap) {
        if (alloc(cap)) return true;
        send_err(id, "oom");
        return false;
    }
    size_t len() const { return len_; }
    // True when n more bytes fit with `spare` bytes left over.
    bool fits(size_t n, size_t spare = 0) const { return p_ && n + spare <= cap_ - len_; }
    const char* text() const { return p_; }

    // Appends the formatted text when it fits whole; false (and nothing
    // appended) otherwise.
    bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!p_) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(p_ + len_, cap_ - len_ + 1, fmt, ap);
        va_end(ap);
        if (n < 0 || (size_t)n > cap_ - len_) {
            p_[len_] = 0;
            return false;
        }
        len_ += (size_t)n;
        return true;
    }
    // Appends n bytes when they fit whole.
    bool add_raw(const char* s, size_t n) {
        if (!p_ || n > cap_ - len_) return false;
        std::memcpy(p_ + len_, s, n);
        len_ += n;
        p_[len_] = 0;
        return true;
    }
    // Hands the text to the reply as one piece.
    void send() const {
        if (p_) debug_server_send_line(p_);
    }

private:
    char* p_ = nullptr;
    size_t cap_ = 0, len_ = 0;
};

// Request readers shared by the trace commands.
inline bool req_hex(const char* json, const char* key, uint32_t* out) {
    char t[32];
    if (!json_get_str(json, key, t, sizeof t)) return false;
    *out = hex_to_u32(t);
    return true;
}
// A hex number the request must carry: false, with err sent as the reply,
// when key is absent.
inline bool req_hex_arg(int id, const char* json, const char* key, const char* err, uint32_t* out) {
    if (req_hex(json, key, out)) return true;
    send_err(id, err);
    return false;
}
inline uint32_t req_hex_or(const char* json, const char* key, uint32_t def, bool addr29) {
    uint32_t v;
    if (!req_hex(json, key, &v)) return def;
    return addr29 ? v & 0x1FFFFFFFu : v;
}
inline bool req_num64(const char* json, const char* key, uint64_t* out) {
    char t[32];
    if (!json_get_str(json, key, t, sizeof t)) return false;
    *out = std::strtoull(t, nullptr, 0);
    return true;
}
// The request's frame window: a negative bound is no bound.
inline bool frame_in(uint32_t frame, int lo, int hi) {
    return (lo < 0 || frame >= (uint32_t)lo) && (hi < 0 || frame <= (uint32_t)hi);
}
inline int req_clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace diag

#endif
