// Text translation at run time: the Shift-JIS encoding profile, the
// per-dispatch hook (argument redirection and capture), the RAM patch passes,
// the VRAM patches, start-up and the language switch.
#include "brevian/xlate/text_xlate.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "brevian/common/psx_common.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_memory.h"
#include "brevian/diag/psx_debug_providers.h"
#include "brevian/gpu/gpu_render.h"
#include "xlate_state.h"

namespace xlate {

// Held while the tables, the patch lists and the captured strings are read or changed. The
// switches and counters below are atomics, so the hooks can test them and leave without taking the
// lock.
std::mutex g_mtx;
std::unordered_map<uint64_t, TableEntry> g_table;
std::vector<CapRec> g_inv;
// Maps a record's key to its position in g_inv. Entries are only appended here and both containers
// are cleared together, so a stored position stays valid.
std::unordered_map<uint64_t, uint32_t> g_inv_index;
std::vector<GlyphLabel> g_glyph_labels;
std::vector<VramPatch> g_vram_patches;
std::vector<MsgInplace> g_msg_inplace;
std::vector<NulSep> g_msg_seps;
std::string g_lang = "en";
std::string g_dir;
std::atomic<bool> g_capture_on{false}, g_apply_armed{false};
std::atomic<uint64_t> g_calls{0}, g_hits{0};
// The pending counts let the hook skip a RAM pass with nothing left to do. Each pass recounts its
// own on every run.
std::atomic<int> g_glyph_pending{0}, g_msg_inplace_pending{0}, g_msg_sep_pending{0}, g_vram_patch_n{0};

namespace {

// Addresses of the last 32 translated copies, 0 for a free slot. The hook uses them to recognise
// its own output when the game passes such a pointer on to another routine.
uint32_t g_scratch_ring[32];
std::atomic<uint32_t> g_scratch_pos{0};
// PSX_XLATE_ALLOW_NUL and PSX_XLATE_LE: -1 until read.
int s_allow_nul = -1, s_le = -1;

bool env_first_is_1(const char* name) {
    const char* v = psx_env_text(name);
    return v && v[0] == '1';
}
// The variable is read on the first call and cached, so a later change to the environment has no
// effect until hook_reset_for_tests puts back -1.
bool allow_nul() {
    if (s_allow_nul < 0) s_allow_nul = env_first_is_1("PSX_XLATE_ALLOW_NUL");
    return s_allow_nul != 0;
}
bool little_endian_text() {
    if (s_le < 0) s_le = env_first_is_1("PSX_XLATE_LE");
    return s_le != 0;
}

// ---- guest addresses ----

// The address lies in the 8 MiB RAM mirror window of its segment.
inline bool reaches(uint32_t va) { return (va & 0x1F800000u) == 0; }
// Folds the segment and mirror bits away: 0x80200010 becomes offset 0x10.
inline uint32_t ram_off(uint32_t va) { return va & (kRamSize - 1); }
// [va, va + len) lies in RAM and inside one 2 MiB image (64-bit sums: a
// length near 2^32 does not wrap).
inline bool span_ok(uint32_t va, uint64_t len) {
    // A span that would run past the end of the image is refused, not wrapped. At offset 0x1FFFFE
    // a length of 2 fits and a length of 3 does not. A length of 0 is refused too.
    return len >= 1 && reaches(va) && (uint64_t)ram_off(va) + len <= kRamSize;
}

// ---- Shift-JIS ----

inline bool sjis_ascii(uint8_t b) { return b >= 0x20 && b <= 0x7E; }
inline bool sjis_kana(uint8_t b) { return b >= 0xA1 && b <= 0xDF; }
inline bool sjis_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
// Trail bytes overlap ASCII and the lead range, so text has to be walked from its start in whole
// pairs; a byte alone does not show which role it has.
inline bool sjis_trail(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

bool sjis_first_byte_textish(uint8_t b) { return sjis_ascii(b) || sjis_kana(b) || sjis_lead(b); }

// The record at va: at most kSrcMax - 1 bytes before its terminator (0x00,
// or FF FF; a lone FF is an ordinary byte), every byte within RAM's reach.
// False when it is no record, or not text (fewer than two pairs and fewer
// than three good bytes).
bool sjis_read_record(const uint8_t* ram, uint32_t va, uint8_t* out, uint32_t* len, Term* term) {
    // A pair also counts as a good byte. One pair and two letters make three good and pass, while
    // one pair and one letter make two and fail.
    uint32_t n = 0, pairs = 0, good = 0;
    for (uint32_t i = 0;;) {
        const uint32_t a = va + i;
        // Running out of the RAM window ends the record as a zero byte would.
        if (!reaches(a)) {
            *term = Term::Nul;
            break;
        }
        const uint8_t b = ram[ram_off(a)];
        const bool next_in = reaches(a + 1);
        const uint8_t nb = next_in ? ram[ram_off(a + 1)] : 0;
        if (b == 0x00) {
            *term = Term::Nul;
            break;
        }
        if (b == 0xFF && next_in && nb == 0xFF) {
            *term = Term::FFFF;
            break;
        }
        if (sjis_lead(b) && next_in && sjis_trail(nb)) {
            // A record that is too long is refused whole. A shortened one would hash to a
            // different key and could not match its table entry. On this exit *len and *term are
            // not set.
            if (n + 2 > kSrcMax - 1) return false;
            out[n++] = b;
            out[n++] = nb;
            pairs++;
            good++;
            i += 2;
            continue;
        }
        if (n + 1 > kSrcMax - 1) return false;
        out[n++] = b;
        if (sjis_kana(b) || sjis_ascii(b)) good++;
        i++;
    }
    *len = n;
    return pairs >= 2 || good >= 3;
}

// Declared ahead of its body because the profile table below takes its address.
void sjis_transcode(const std::string& utf8, std::vector<uint8_t>& out);

// A stricter test than sjis_read_record's, to keep binary data out of the capture list. It asks
// for two full-width digits, letters or kana, for four fifths of the pairs to have a common lead
// byte, and for those pairs to fill half of the record: 5 good pairs are enough for 20 bytes,
// since 4 * 5 >= 20.
bool sjis_capture_worthy(const uint8_t* b, uint32_t n) {
    uint32_t units = 0, good = 0, fw = 0;
    for (uint32_t i = 0; i < n;) {
        if (sjis_lead(b[i]) && i + 1 < n && sjis_trail(b[i + 1])) {
            const uint8_t l = b[i], t = b[i + 1];
            units++;
            if ((l >= 0x81 && l <= 0x83) || (l >= 0x88 && l <= 0x9F) || (l >= 0xE0 && l <= 0xEA)) good++;
            if (l == 0x83 || (l == 0x82 && t >= 0x4F)) fw++;
            i += 2;
        } else {
            i++;
        }
    }
    return fw >= 2 && units >= 1 && 5 * good >= 4 * units && 4 * good >= n;
}

// The dispatch hook reaches the encoding through this table. The RAM passes, clean_text and the
// break codes use the Shift-JIS helpers directly, so a second profile alone would not change them.
struct EncodingProfile {
    const char* name;
    bool (*first_byte_textish)(uint8_t);
    bool (*read_record)(const uint8_t* ram, uint32_t va, uint8_t* out, uint32_t* len, Term* term);
    void (*transcode)(const std::string& utf8, std::vector<uint8_t>& out);
    bool (*capture_worthy)(const uint8_t* bytes, uint32_t n);
};

const EncodingProfile kShiftJisProfile = {"Shift-JIS", sjis_first_byte_textish, sjis_read_record, sjis_transcode,
                                          sjis_capture_worthy};
const EncodingProfile* const g_prof = &kShiftJisProfile;

// The script's two-byte codes for a carriage return (10 FC) and a form feed
// (30 FC), appended for c; false for any other character.
bool push_break_code(std::vector<uint8_t>& out, uint32_t c) {
    if (c != 0x0D && c != 0x0C) return false;
    out.push_back(c == 0x0D ? 0x10 : 0x30);
    out.push_back(0xFC);
    return true;
}

// With trail_first the blank 0x8140 is stored as 40 81, the order a little-endian halfword has in
// RAM.
void push_code(std::vector<uint8_t>& out, uint16_t code, bool trail_first) {
    const uint8_t lead = (uint8_t)(code >> 8), trail = (uint8_t)code;
    if (trail_first) {
        out.push_back(trail);
        out.push_back(lead);
    } else {
        out.push_back(lead);
        out.push_back(trail);
    }
}

// Line breaks stay single bytes here, because their final form depends on the terminator, which
// only apply knows. Other characters become one two-byte code each.
void sjis_transcode(const std::string& utf8, std::vector<uint8_t>& out) {
    const bool le = little_endian_text();
    for (size_t i = 0; i < utf8.size();) {
        const uint32_t cp = utf8_next(utf8, &i);
        if (cp == 13 || cp == 12 || cp == 10) {
            out.push_back((uint8_t)cp);
            continue;
        }
        // Folding comes first so that full-width input finds its code as well: U+FF21 folds to 'A'
        // and becomes 0x8260.
        push_code(out, fw_sjis_for_ascii(fold_code_point(cp)), le);
    }
}

// ---- the RAM patch passes (g_mtx held) ----

void bless(uint32_t addr, const uint8_t* ram, uint32_t len) {
    // Callers may pass a length that reaches past the end of the image, as inplace_pass does with
    // its n + 2, so it is cut here before the bytes behind the pointer are used.
    const uint64_t room = kRamSize - ram_off(addr);
    if (len > room) len = (uint32_t)room;
    dirty_ram_text_bless(addr & 0x7FFFFFu, ram + ram_off(addr), len);
}

bool ram_holds(const uint8_t* ram, uint32_t addr, const std::vector<uint8_t>& bytes) {
    // Makes no bounds check of its own; callers test span_ok first.
    return std::memcmp(ram + ram_off(addr), bytes.data(), bytes.size()) == 0;
}

// Writes each label once, as soon as its source bytes are found in RAM. Until then the entry
// counts as pending and is tried again on a later pass. Entries without a target or a width are
// skipped and not counted.
void glyph_pass(uint8_t* ram) {
    int pending = 0;
    for (GlyphLabel& g : g_glyph_labels) {
        if (g.patched || g.target.empty() || g.width == 0) continue;
        // The order matters: the span test covers width bytes, and the width test shows that the
        // source is no longer than that, so the compare stays inside RAM.
        if (!span_ok(g.addr, g.width) || g.width < g.src.size() || !ram_holds(ram, g.addr, g.src)) {
            pending++;
            continue;
        }
        // Characters take two bytes, so an odd width loses its last byte: a width of 9 gives room
        // for 4 characters. Blanks fill what the text leaves, which covers the rest of the old
        // label.
        const uint32_t room = g.width & ~1u;
        std::vector<uint8_t> label;
        size_t i = 0;
        while (i < g.target.size() && label.size() + 2 <= room)
            push_code(label, fw_sjis_for_ascii(fold_code_point(utf8_next(g.target, &i))), true);
        if (i < g.target.size() && !label.empty() && label.size() <= g.width)
            std::fprintf(stderr, "[xlate] the label for 0x%08X is cut to its first %zu characters to fit its %u bytes\n",
                         g.addr, label.size() / 2, g.width);
        while (label.size() + 2 <= room) push_code(label, 0x8140, true);
        if (label.empty() || label.size() > g.width) {
            pending++;
            continue;
        }
        std::memcpy(ram + ram_off(g.addr), label.data(), label.size());
        bless(g.addr, ram, (uint32_t)label.size());
        g.patched = true;
    }
    g_glyph_pending = pending;
}

// Overwrites a message where it stands, so the translation may take no more bytes than the source.
// As in glyph_pass, an entry waits until its source bytes are in RAM.
void inplace_pass(uint8_t* ram) {
    int pending = 0;
    for (MsgInplace& m : g_msg_inplace) {
        if (m.patched || m.target.empty() || m.src.empty()) continue;
        if (!span_ok(m.addr, m.src.size()) || !ram_holds(ram, m.addr, m.src)) {
            pending++;
            continue;
        }
        std::vector<uint8_t> text;
        for (size_t i = 0; i < m.target.size();) {
            const uint32_t cp = utf8_next(m.target, &i);
            if (cp == 10) {
                // A line feed becomes FE FF, two bytes like the other codes, which keeps the text
                // an even length.
                text.push_back(0xFE);
                text.push_back(0xFF);
            } else if (!push_break_code(text, cp)) {
                push_code(text, fw_sjis_for_ascii(fold_code_point(cp)), true);
            }
        }
        // Cut by whole halfwords (the text is always an even length).
        if (text.size() > m.src.size()) {
            std::fprintf(stderr, "[xlate] the translation for 0x%08X is cut from %zu to %zu bytes to fit its message\n",
                         m.addr, text.size(), m.src.size() & ~(size_t)1);
            text.resize(m.src.size() & ~(size_t)1);
        }
        // Blanks fill the message before its terminator. Ten source bytes and a three-character
        // text give 6 bytes plus two blanks, and the terminator lands at offset 10, right behind
        // the source's length. With nine source bytes it lands at offset 8. Without a terminator
        // no blanks are added.
        if (m.term != Term::None)
            while (text.size() + 2 <= m.src.size()) push_code(text, 0x8140, true);
        const uint32_t n = (uint32_t)text.size();
        if (n) std::memcpy(ram + ram_off(m.addr), text.data(), n);
        // The terminator only where it stays inside the message's RAM image.
        if (m.term == Term::Nul && span_ok(m.addr, (uint64_t)n + 1)) ram[ram_off(m.addr) + n] = 0x00;
        if (m.term == Term::FFFF && span_ok(m.addr, (uint64_t)n + 2)) {
            ram[ram_off(m.addr) + n] = 0xFF;
            ram[ram_off(m.addr) + n + 1] = 0xFF;
        }
        // The 2 extra bytes cover the longer terminator, FF FF; bless cuts them where the image
        // ends.
        bless(m.addr, ram, n + 2);
        m.patched = true;
    }
    g_msg_inplace_pending = pending;
}

// Turns a blank stored as 40 81 into FF FF, the pair sjis_read_record takes as a terminator, so
// the text ends at that point. An address that does not hold the blank yet stays pending.
void sep_pass(uint8_t* ram) {
    int pending = 0;
    for (NulSep& s : g_msg_seps) {
        if (s.patched) continue;
        if (!span_ok(s.addr, 2) || ram[ram_off(s.addr)] != 0x40 || ram[ram_off(s.addr) + 1] != 0x81) {
            pending++;
            continue;
        }
        ram[ram_off(s.addr)] = 0xFF;
        ram[ram_off(s.addr) + 1] = 0xFF;
        bless(s.addr, ram, 2);
        s.patched = true;
    }
    g_msg_sep_pending = pending;
}

// ---- the hook's steps ----

bool in_scratch_ring(uint32_t va) {
    // The subtraction is unsigned, so an address below t wraps to a huge value and fails the one
    // comparison. With t at 0x801FF000, 0x801FF010 gives 16 and matches. A pointer into the middle
    // of a copy therefore counts as well.
    for (uint32_t t : g_scratch_ring)
        if (t && va - t < 516u) return true;
    return false;
}

void capture(const uint8_t* ram, CPUState* cpu, uint32_t target, uint32_t va, const uint8_t* bytes, uint32_t len,
             Term term, uint64_t key) {
    const uint32_t before = va - 1;
    // Only a pointer to the start of a string is captured: the byte before it must end another
    // record or lie outside the window. Otherwise a routine that steps through a text would add an
    // entry for each position.
    const bool starts = !reaches(before) || ram[ram_off(before)] == 0x00 ||
                        (ram[ram_off(before)] == 0xFF && reaches(before - 1) && ram[ram_off(before - 1)] == 0xFF);
    if (!starts || len < 4 || !g_prof->capture_worthy(bytes, len)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    const auto it = g_inv_index.find(key);
    // A known string only gets its count raised and its address and call site moved to the latest
    // sighting. The sample and first_frame stay those of the first. This comes before the size
    // limit, so a full list still counts what it holds.
    if (it != g_inv_index.end()) {
        CapRec& r = g_inv[it->second];
        r.count++;
        r.addr = va;
        r.pc = target;
        r.ra = cpu->gpr[31];
        return;
    }
    if (g_inv.size() >= kMaxCaptured) return;
    CapRec r{};
    r.key = key;
    // The sample may be shorter than the string; full_len keeps the real length.
    r.sample_len = (uint8_t)(len < kSampleMax ? len : kSampleMax);
    std::memcpy(r.bytes, bytes, r.sample_len);
    r.full_len = (uint16_t)len;
    r.addr = va;
    r.pc = target;
    r.ra = cpu->gpr[31];
    r.first_frame = (uint32_t)s_frame_count;
    r.count = 1;
    r.term = term;
    r.translated = g_table.count(key) != 0;
    // The size before the push is the position the new entry is about to take.
    g_inv_index.emplace(key, (uint32_t)g_inv.size());
    g_inv.push_back(r);
}

// Source bytes below 0x20 other than line feed and 0x10, outside pairs.
bool clean_text(const uint8_t* b, uint32_t n) {
    // 0x10 is let through because it begins the script's carriage return code 10 FC. The form feed
    // code begins with 0x30, which is no control byte.
    for (uint32_t i = 0; i < n;) {
        if (sjis_lead(b[i]) && i + 1 < n && sjis_trail(b[i + 1])) {
            i += 2;
            continue;
        }
        if (b[i] < 0x20 && b[i] != 0x0A && b[i] != 0x10) return false;
        i++;
    }
    return true;
}

// Redirects the argument register to a translated copy at dest; false when
// the record is not in the table or the copy cannot be placed.
bool apply(uint8_t* ram, CPUState* cpu, int reg, const uint8_t* bytes, uint32_t len, Term rec_term, uint64_t key,
           uint32_t dest) {
    std::string text;
    Term term;
    {
        // The entry is copied out so that encoding and writing happen without the lock.
        std::lock_guard<std::mutex> lock(g_mtx);
        const auto it = g_table.find(key);
        if (it == g_table.end() || it->second.target.empty()) return false;
        text = it->second.target;
        term = it->second.term;
    }
    // A record ended by FF FF is accepted as it is. One ended by a zero byte must be free of
    // control bytes, unless PSX_XLATE_ALLOW_NUL starts with 1.
    if (rec_term != Term::FFFF && !allow_nul() && !clean_text(bytes, len)) return false;
    std::vector<uint8_t> enc;
    g_prof->transcode(text, enc);
    if (enc.empty()) return false;
    // A table entry marked Nul follows the record found in RAM, so text read up to FF FF also gets
    // FF FF back.
    if (term == Term::Nul) term = rec_term;
    std::vector<uint8_t> body;
    body.reserve(enc.size() + 8);
    // Going byte by byte cannot mistake half a character for a break, since both bytes of the
    // codes used here are 0x40 or higher. A line feed is dropped unless the text ends in FF FF.
    for (uint8_t b : enc) {
        if (b == 0x0A) {
            if (term == Term::FFFF) {
                body.push_back(0xFE);
                body.push_back(0xFF);
            }
        } else if (!push_break_code(body, b)) {
            body.push_back(b);
        }
    }
    const uint32_t sp = cpu->gpr[29];
    const uint32_t n = (uint32_t)body.size();
    const uint32_t tlen = term == Term::FFFF ? 2 : 1;
    // All limits are tested before the first write, so a refusal leaves RAM and the register as
    // they were. The body can be empty here when the text held nothing but line feeds and ends in
    // a zero byte.
    if (n == 0 || n > kSrcMax || sp < 0x80001000u || !reaches(dest) || ((dest + n + 2) & 0x1800000u) != 0 ||
        !span_ok(dest, (uint64_t)n + tlen))
        return false;
    uint8_t* p = ram + ram_off(dest);
    std::memcpy(p, body.data(), n);
    if (term == Term::FFFF) {
        p[n] = 0xFF;
        p[n + 1] = 0xFF;
    } else {
        p[n] = 0x00;
    }
    // The counter runs on freely and its low five bits choose the slot, so the 33rd copy replaces
    // the first.
    g_scratch_ring[g_scratch_pos.fetch_add(1, std::memory_order_relaxed) & 31u] = dest;
    // Only the pointer changes; the game's own string stays untouched in RAM.
    cpu->gpr[reg] = dest;
    g_hits.fetch_add(1, std::memory_order_relaxed);
    return true;
}

}  // namespace

// Digits and capitals share one offset ('0' gives 0x824F, 'Z' gives 0x8279), while small letters
// start one code later, with 'a' at 0x8281. The space and characters without an entry, such as
// '#', give the full-width blank 0x8140.
uint16_t fw_sjis_for_ascii(uint32_t cp) {
    if ((cp >= '0' && cp <= '9') || (cp >= 'A' && cp <= 'Z')) return (uint16_t)(cp + 0x821F);
    if (cp >= 'a' && cp <= 'z') return (uint16_t)(cp + 0x8220);
    switch (cp) {
    case '!': return 0x8149;
    case '"': return 0x8168;
    case '$': return 0x8190;
    case '%': return 0x8193;
    case '&': return 0x8195;
    case '\'': return 0x8166;
    case '(': return 0x8169;
    case ')': return 0x816A;
    case '*': return 0x8196;
    case '+': return 0x817B;
    case ',': return 0x8143;
    case '-': return 0x817C;
    case '.': return 0x8144;
    case '/': return 0x815E;
    case ':': return 0x8146;
    case ';': return 0x8147;
    case '<': return 0x8183;
    case '=': return 0x8181;
    case '>': return 0x8184;
    case '?': return 0x8148;
    case '@': return 0x8197;
    case '[': return 0x816D;
    case ']': return 0x816E;
    case '_': return 0x8151;
    default: return 0x8140;
    }
}

// Needs *i below the size and moves it on by at least one, so loops over a string end even on
// broken input. E3 81 82 gives 0x3042. Four-byte sequences are not decoded: each of their bytes
// comes back as a space.
uint32_t utf8_next(const std::string& s, size_t* i) {
    const size_t n = s.size(), k = *i;
    const uint8_t b = (uint8_t)s[k];
    auto cont = [&](size_t j) { return j < n && ((uint8_t)s[j] & 0xC0) == 0x80; };
    if (b < 0x80) {
        *i = k + 1;
        return b;
    }
    if (b >= 0xC0 && b <= 0xDF && cont(k + 1)) {
        *i = k + 2;
        return (uint32_t)(b & 0x1F) << 6 | ((uint8_t)s[k + 1] & 0x3F);
    }
    if (b >= 0xE0 && b <= 0xEF && cont(k + 1) && cont(k + 2)) {
        *i = k + 3;
        return (uint32_t)(b & 0x0F) << 12 | (uint32_t)((uint8_t)s[k + 1] & 0x3F) << 6 | ((uint8_t)s[k + 2] & 0x3F);
    }
    *i = k + 1;
    return 0x20;
}

uint32_t fold_code_point(uint32_t cp) {
    // Tested before the catch-all below, which would turn these full-width forms into spaces too.
    // Accented letters do end up as spaces.
    if (cp >= 0xFF01 && cp <= 0xFF5E) return cp - 0xFEE0;
    if (cp == 0x3000 || cp >= 0x7F) return 0x20;
    return cp;
}

// Swaps the pixels of each patch whose source image is now in VRAM and returns how many it
// changed. Patches stay in the list, so a later upload of the same picture is replaced again. The
// caller holds g_mtx.
int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force) {
    int applied = 0;
    for (VramPatch& p : g_vram_patches) {
        // Without force the patch must lie wholly inside the uploaded rectangle. For an upload at
        // x 640 and 64 wide, a patch at 696 may be 8 wide (704 against 704) but not 9. The 64-bit
        // sums keep large coordinates from overflowing.
        if (!force && (p.x < ux || p.y < uy || (int64_t)p.x + p.w > (int64_t)ux + uw || (int64_t)p.y + p.h > (int64_t)uy + uh))
            continue;
        bool same = true;
        for (int r = 0; same && r < p.h; r++)
            for (int c = 0; c < p.w; c++)
                if (gr_vram_read(p.x + c, p.y + r) != p.src[(size_t)r * p.w + c]) {
                    same = false;
                    break;
                }
        // Writing starts only after every pixel has matched, so a partial match leaves VRAM alone.
        if (!same) continue;
        for (int r = 0; r < p.h; r++)
            for (int c = 0; c < p.w; c++) gr_vram_write(p.x + c, p.y + r, p.rep[(size_t)r * p.w + c]);
        p.applied++;
        applied++;
    }
    return applied;
}

void hook_reset_for_tests() {
    std::memset(g_scratch_ring, 0, sizeof g_scratch_ring);
    g_scratch_pos = 0;
    s_allow_nul = s_le = -1;
}

}  // namespace xlate

using namespace xlate;

// Runs on every guest dispatch, so it leaves at once when neither capture nor translation is on.
extern "C" void text_xlate_on_dispatch(CPUState* cpu, uint32_t target) {
    const bool cap = g_capture_on.load(std::memory_order_relaxed);
    if (!cap && !g_apply_armed.load(std::memory_order_relaxed)) return;
    uint8_t* const ram = memory_get_ram_ptr();
    if (!ram) return;
    const uint64_t call = g_calls.fetch_add(1, std::memory_order_relaxed);
    // The RAM passes compare memory for each waiting entry, so they run only on every 512th
    // counted call, beginning with the first.
    if ((call & 511u) == 0 && g_apply_armed.load(std::memory_order_relaxed)) {
        std::lock_guard<std::mutex> lock(g_mtx);
        if (g_glyph_pending > 0) glyph_pass(ram);
        if (g_msg_inplace_pending > 0) inplace_pass(ram);
        if (g_msg_sep_pending > 0) sep_pass(ram);
    }
    // Copies go well below the stack pointer, rounded down to 8 bytes. A pointer of 0x801FFF04
    // gives 0x801FF600, and a second copy in the same call goes to 0x801FF3F8.
    const uint32_t scratch = (cpu->gpr[29] & ~7u) - 2304u;
    uint32_t placed = 0;
    // Registers 4 to 7 are the MIPS argument registers a0 to a3; arguments passed on the stack are
    // not looked at.
    for (int reg = 4; reg <= 7; reg++) {
        const uint32_t va = cpu->gpr[reg];
        // The cheap test of the first byte comes before the full read, since most values in these
        // registers need not be text pointers.
        if (!reaches(va) || !g_prof->first_byte_textish(ram[ram_off(va)])) continue;
        if (in_scratch_ring(va)) continue;
        uint8_t bytes[kSrcMax];
        uint32_t len = 0;
        Term term = Term::Nul;
        if (!g_prof->read_record(ram, va, bytes, &len, &term)) continue;
        // The key covers the record's bytes without the terminator, so the same text has one key
        // however it ends.
        const uint64_t key = psx_fnv1a64(bytes, len);
        try {
            if (cap) capture(ram, cpu, target, va, bytes, len, term, key);
            // A further translated argument of the same call gets a copy of
            // its own, 520 bytes (a whole copy and its terminator) below the
            // last.
            if (g_apply_armed.load(std::memory_order_relaxed) &&
                apply(ram, cpu, reg, bytes, len, term, key, scratch - 520u * placed))
                placed++;
        } catch (...) {
            // Out of memory: this argument keeps its value.
        }
    }
}

extern "C" void text_xlate_vram_upload(int x, int y, int w, int h) {
    // Both switches are read before locking, so uploads cost little when there is nothing to
    // patch.
    if (g_vram_patch_n.load(std::memory_order_relaxed) < 1 || !g_apply_armed.load(std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(g_mtx);
    vram_patches_apply_locked(x, y, w, h, false);
}

extern "C" void text_xlate_init(const char* project_root, const char* language) {
    {
        const char* env = psx_env_text("PSX_LANG");
        std::lock_guard<std::mutex> lock(g_mtx);
        if (env && *env)
            g_lang = env;
        else if (language && *language)
            g_lang = language;
        if (project_root && *project_root) g_dir = (std::filesystem::path(project_root) / "translations").string();
        const char* cap = psx_env_text("PSX_XLATE_CAPTURE");
        if (cap && cap[0] == '0') g_capture_on = false;
        if (cap && cap[0] == '1') g_capture_on = true;
        // Comes last under the lock, after the language and folder are set.
        load_tables_locked();
    }
    debug_providers_set_text_xlate(text_xlate_debug_json);
}

extern "C" void text_xlate_set_language(const char* language) {
    const char* env = psx_env_text("PSX_LANG");
    const std::string wanted = env && *env ? env : language ? language : "";
    std::lock_guard<std::mutex> lock(g_mtx);
    // Returning here also keeps the patched marks and pending counts as they are.
    if (wanted == g_lang) return;
    g_lang = wanted;
    load_tables_locked();
}

extern "C" void text_xlate_reset_for_tests(void) {
    std::lock_guard<std::mutex> lock(g_mtx);
    g_table.clear();
    g_inv.clear();
    g_inv_index.clear();
    g_glyph_labels.clear();
    g_vram_patches.clear();
    g_msg_inplace.clear();
    g_msg_seps.clear();
    g_lang = "en";
    g_dir.clear();
    g_capture_on = false;
    g_apply_armed = false;
    g_calls = 0;
    g_hits = 0;
    g_glyph_pending = g_msg_inplace_pending = g_msg_sep_pending = g_vram_patch_n = 0;
    // Takes no lock itself, so it can be called while g_mtx is held.
    hook_reset_for_tests();
}
