// The small reply writer the serial-port, context, interpreter, function,
// BIOS-call, memory-card and interrupt-mask trace commands share.
#ifndef BREVIAN_DEBUG_COMMANDS_TRACE_A_H
#define BREVIAN_DEBUG_COMMANDS_TRACE_A_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "brevian/diag/psx_instrument.h"

namespace trace_reply {

// One JSON object written key by key in the order the caller gives.
class Obj {
public:
    Obj& key(const char* k) {
        s_ += open_ ? ",\"" : "{\"";
        open_ = true;
        s_ += k;
        s_ += "\":";
        return *this;
    }
    Obj& n(const char* k, uint64_t v) { return key(k).raw(std::to_string(v)); }
    Obj& i(const char* k, int64_t v) { return key(k).raw(std::to_string(v)); }
    // "0x" and `digits` upper-case hexadecimal digits; digits 0: no padding.
    Obj& h(const char* k, uint32_t v, int digits) {
        char b[16];
        std::snprintf(b, sizeof b, "\"0x%0*X\"", digits, v);
        return key(k).raw(b);
    }
    Obj& h8(const char* k, uint32_t v) { return h(k, v, 8); }
    Obj& str(const char* k, const char* text);  // escaped
    Obj& b(const char* k, bool v) { return key(k).raw(v ? "true" : "false"); }
    Obj& raw(const std::string& text) {
        s_ += text;
        return *this;
    }
    // The text so far with the object left open (a reply header).
    const std::string& open() const { return s_; }
    std::string close() const { return open_ ? s_ + "}" : "{}"; }

private:
    std::string s_;
    bool open_ = false;
};

// {"id":<id>,"ok":true ...
inline Obj ok_header(int id) {
    Obj o;
    o.i("id", id).key("ok").raw("true");
    return o;
}

// The same for a command that reads an on-request record: arms the records
// (they start with this request) and, when they were not armed until now,
// says "armed":false.
inline Obj ok_header_arming(int id) {
    const bool was_off = *debug_server_records_arm_note() != 0;
    Obj o = ok_header(id);
    if (was_off) o.b("armed", false);
    return o;
}

// A reply with one list: the header (ending in "["), the records, the tail.
// Built whole and sent as one piece, or sent as pieces (the header, each
// record, each separating "," and the tail on lines of their own). A
// one-piece reply takes no further record once its text passes `limit`; a
// reply in pieces none that would leave no room for its tail within the
// reply limit, so that it always ends as valid JSON.
class ListReply {
public:
    ListReply(bool one_piece, size_t limit = SIZE_MAX) : one_(one_piece), limit_(limit) {}
    // false when the reply buffer could not be had ("oom" sent).
    bool begin(int id, const std::string& header, size_t reserve = 0);
    // false once no further record fits.
    bool add(const std::string& record);
    void end(const std::string& tail);
    uint64_t count() const { return n_; }
    // Room a reply in pieces keeps for its tail.
    static constexpr size_t kTailRoom = 4096;

private:
    size_t sent_ = 0;
    bool one_;
    size_t limit_;
    std::string buf_;
    uint64_t n_ = 0;
};

// Request readers: absent keys leave the value and answer false.
bool get_hex(const char* json, const char* key, uint32_t& out);
bool get_num(const char* json, const char* key, uint64_t& out);
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace trace_reply

#endif
