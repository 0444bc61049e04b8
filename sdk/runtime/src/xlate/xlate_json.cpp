// The debug command "xlate": statistics, reload, VRAM patches, glyph labels
// and the captured strings. Every text from a table or from RAM is escaped, so
// each answer is valid JSON; lists stop while there is still room for their
// closing bracket, and nothing is written past the caller's capacity.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "brevian/common/psx_text_append.h"
#include "brevian/xlate/text_xlate.h"
#include "xlate_state.h"

namespace xlate {
namespace {

// The length of the well-formed UTF-8 sequence at s[i] (1 to 4), or 0.
size_t utf8_len(const std::string& s, size_t i) {
    const uint8_t b = (uint8_t)s[i];
    size_t n;
    uint32_t min;
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > s.size()) return 0;
    uint32_t cp = b & (0x7F >> n);
    for (size_t k = 1; k < n; k++) {
        const uint8_t c = (uint8_t)s[i + k];
        if ((c & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

// A JSON string body: quotes, backslashes and control characters escaped, a
// byte that starts no well-formed UTF-8 sequence as U+FFFD.
std::string json_escape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const uint8_t c = (uint8_t)s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
            i++;
        } else if (c < 0x20) {
            psx::append_format(out, "\\u%04x", c);
            i++;
        } else {
            const size_t n = utf8_len(s, i);
            if (n == 0) {
                out += "\\ufffd";
                i++;
            } else {
                out.append(s, i, n);
                i += n;
            }
        }
    }
    return out;
}

void stats(std::string& s) {
    size_t glyph_patched = 0, inplace_patched = 0;
    unsigned long long vram_applied = 0;
    for (const GlyphLabel& g : g_glyph_labels) glyph_patched += g.patched;
    for (const MsgInplace& m : g_msg_inplace) inplace_patched += m.patched;
    for (const VramPatch& p : g_vram_patches) vram_applied += p.applied;
    s += "{\"lang\":\"" + json_escape(g_lang) + "\"";
    psx::append_format(s,
            ",\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
            "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
            "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
            g_apply_armed ? "true" : "false", g_capture_on ? "true" : "false", g_table.size(), g_inv.size(),
            (unsigned long long)g_calls.load(), (unsigned long long)g_hits.load(), g_glyph_labels.size(),
            glyph_patched, g_glyph_pending.load(), g_vram_patches.size(), vram_applied, g_msg_inplace.size(),
            inplace_patched, g_msg_inplace_pending.load());
}

// Appends one list element (with its comma) when at least margin characters
// of room remain before it and it fits with the closing text; false stops
// the list.
bool add_item(std::string& s, size_t cap, size_t margin, bool first, const std::string& item, size_t closer) {
    const size_t room = cap > s.size() ? cap - s.size() : 0;
    const size_t need = item.size() + (first ? 0 : 1) + closer + 1;
    if (room < margin || need > room) return false;
    if (!first) s += ',';
    s += item;
    return true;
}

void vpatch(std::string& s, size_t cap) {
    const int now = g_apply_armed ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
    psx::append_format(s, "{\"applied_now\":%d,\"patches\":[", now);
    bool first = true;
    for (const VramPatch& p : g_vram_patches) {
        std::string o;
        psx::append_format(o, "{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", p.x, p.y, p.w, p.h,
                (unsigned long long)p.applied);
        if (!add_item(s, cap, 160, first, o, 2)) break;
        first = false;
    }
    s += "]}";
}

void glyph(std::string& s, size_t cap) {
    s += '[';
    bool first = true;
    for (const GlyphLabel& g : g_glyph_labels) {
        std::string o;
        psx::append_format(o, "{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", g.addr, g.width,
                g.patched ? "true" : "false");
        o += json_escape(g.target) + "\"}";
        if (!add_item(s, cap, 256, first, o, 1)) break;
        first = false;
    }
    s += ']';
}

void capture_list(std::string& s, size_t cap, bool todo_only) {
    s += '[';
    bool first = true;
    for (size_t idx = 0; idx < g_inv.size(); idx++) {
        const CapRec& r = g_inv[idx];
        if (todo_only && r.translated) continue;
        const size_t room = cap > s.size() ? cap - s.size() : 0;
        if (room < 512) break;
        if (!first) s += ',';
        first = false;
        psx::append_format(s,
                "{\"hash\":\"%016" PRIx64 "\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,"
                "\"count\":%llu,\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                r.key, r.addr, r.pc, r.ra, (unsigned)r.full_len, (unsigned long long)r.count,
                r.term == Term::FFFF ? "ffff" : "nul", r.translated ? "true" : "false");
        // Two digits a byte while more than four characters of room remain
        // after them (the closing quote, brace and bracket, the terminator).
        for (uint32_t i = 0; i < r.sample_len && cap > s.size() + 2 + 4; i++) psx::append_format(s, "%02x", r.bytes[i]);
        s += "\"}";
    }
    s += ']';
}

}  // namespace
}  // namespace xlate

using namespace xlate;

extern "C" int text_xlate_debug_json(const char* subcmd, char* out, int cap) {
    if (!out || cap < 1) return 0;
    std::string s;
    try {
        const std::string sub = subcmd ? subcmd : "stats";
        std::lock_guard<std::mutex> lock(g_mtx);
        if (sub == "stats") {
            stats(s);
        } else if (sub == "reload") {
            load_tables_locked();
            psx::append_format(s, "{\"reloaded\":true,\"entries\":%zu}", g_table.size());
        } else if (sub == "vpatch") {
            vpatch(s, (size_t)cap);
        } else if (sub == "glyph") {
            glyph(s, (size_t)cap);
        } else {
            capture_list(s, (size_t)cap, sub == "todo");
        }
    } catch (...) {
        s.clear();  // out of memory: an empty answer
    }
    const size_t n = s.size() < (size_t)cap - 1 ? s.size() : (size_t)cap - 1;
    std::memcpy(out, s.data(), n);
    out[n] = 0;
    return (int)n;
}
