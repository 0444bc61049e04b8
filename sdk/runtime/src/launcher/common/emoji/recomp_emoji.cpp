// Emoji sequences in UTF-8 text and the render dispatch.
#include <cstdlib>
#include <cstring>

#include "brevian/launcher/recomp_emoji.h"
#include "recomp_emoji_internal.h"

namespace emoji {
namespace {

// Finds emoji sequences in UTF-8 text and sends each to the renderer that can draw it. Scanning
// decodes code points, classifies them against two tables of inclusive ranges, measures one
// element and then chains elements across joiners. Rendering tries the flag sheet first and the
// font second; the font is probed once and the answer is kept. Both paths hand back a malloc'd
// bitmap that the caller releases through the free function here.
struct Range {
    uint32_t lo, hi;
};

// Shown as emoji without a variation selector (skin-tone modifiers inside).
constexpr Range kPresentation[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

// Shown as text unless U+FE0F follows.
constexpr Range kTextDefault[] = {
    {0x00A9, 0x00A9}, {0x00AE, 0x00AE}, {0x203C, 0x203C}, {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139}, {0x2194, 0x2199}, {0x21A9, 0x21AA}, {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF}, {0x23F1, 0x23F2}, {0x23F8, 0x23FA}, {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6}, {0x25C0, 0x25C0}, {0x25FB, 0x25FC}, {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611}, {0x2618, 0x2618}, {0x261D, 0x261D}, {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626}, {0x262A, 0x262A}, {0x262E, 0x262F}, {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642}, {0x265F, 0x2660}, {0x2663, 0x2663}, {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B}, {0x267E, 0x267E}, {0x2692, 0x2697}, {0x2699, 0x2699}, {0x269B, 0x269C},
    {0x26A0, 0x26A7}, {0x26B0, 0x26B1}, {0x26C8, 0x26CF}, {0x26D1, 0x26D1}, {0x26D3, 0x26D3},
    {0x26E9, 0x26F1}, {0x26F4, 0x26F4}, {0x26F7, 0x26F9}, {0x2702, 0x2704}, {0x2708, 0x2709},
    {0x270C, 0x270D}, {0x270F, 0x270F}, {0x2712, 0x2712}, {0x2714, 0x2714}, {0x2716, 0x2716},
    {0x271D, 0x271D}, {0x2721, 0x2721}, {0x2733, 0x2734}, {0x2744, 0x2744}, {0x2747, 0x2747},
    {0x2763, 0x2764}, {0x27A1, 0x27A1}, {0x2934, 0x2935}, {0x2B05, 0x2B07}, {0x3030, 0x3030},
    {0x303D, 0x303D}, {0x3297, 0x3297}, {0x3299, 0x3299}, {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F},
    {0x1F202, 0x1F202}, {0x1F237, 0x1F237},
};

// A linear search, so the ranges need no sorting.
template <size_t N>
bool in_set(const Range (&set)[N], uint32_t c) {
    for (const Range& r : set)
        if (c >= r.lo && c <= r.hi) return true;
    return false;
}

// Both ends count, so 0x231A to 0x231B adds 2. Overlapping ranges inside one table would be
// counted twice.
template <size_t N>
uint32_t set_size(const Range (&set)[N]) {
    uint32_t n = 0;
    for (const Range& r : set) n += r.hi - r.lo + 1;
    return n;
}

constexpr uint32_t kVs16 = 0xFE0F;
constexpr uint32_t kKeycap = 0x20E3;
constexpr uint32_t kZwj = 0x200D;
// Lies just past the range of is_tag, so a tag loop stops on it and can then test for it.
constexpr uint32_t kCancelTag = 0xE007F;

bool is_skin_tone(uint32_t c) { return c >= 0x1F3FB && c <= 0x1F3FF; }
bool is_regional(uint32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }
bool is_tag(uint32_t c) { return c >= 0xE0020 && c <= 0xE007E; }

// The code point at s[pos..len) (0 and no bytes past the end).
size_t peek(const char* s, size_t len, size_t pos, uint32_t* cp) {
    if (pos >= len) {
        *cp = 0;
        return 0;
    }
    return utf8_decode(s + pos, len - pos, cp);
}

}  // namespace

bool is_emoji_presentation(uint32_t c) { return in_set(kPresentation, c); }
bool is_emoji_text_default(uint32_t c) { return in_set(kTextDefault, c); }
uint32_t emoji_presentation_set_size() { return set_size(kPresentation); }
uint32_t emoji_text_default_set_size() { return set_size(kTextDefault); }

size_t utf8_decode(const char* s, size_t len, uint32_t* cp) {
    if (len == 0) {
        *cp = 0;
        return 0;
    }
    const unsigned char* u = reinterpret_cast<const unsigned char*>(s);
    // Each branch checks the length before calling this, which keeps the reads inside len.
    const auto cont = [&](size_t i) { return (u[i] & 0xC0) == 0x80; };
    if (u[0] < 0x80) {
        *cp = u[0];
        return 1;
    }
    if (u[0] >= 0xC0 && u[0] <= 0xDF && len >= 2 && cont(1)) {
        *cp = ((uint32_t)(u[0] & 0x1F) << 6) | (u[1] & 0x3F);
        return 2;
    }
    if (u[0] >= 0xE0 && u[0] <= 0xEF && len >= 3 && cont(1) && cont(2)) {
        *cp = ((uint32_t)(u[0] & 0x0F) << 12) | ((uint32_t)(u[1] & 0x3F) << 6) | (u[2] & 0x3F);
        return 3;
    }
    // F0 9F 98 80 gives 0x1F000 | 0x600 | 0, which is U+1F600.
    if (u[0] >= 0xF0 && u[0] <= 0xF7 && len >= 4 && cont(1) && cont(2) && cont(3)) {
        *cp = ((uint32_t)(u[0] & 0x07) << 18) | ((uint32_t)(u[1] & 0x3F) << 12) | ((uint32_t)(u[2] & 0x3F) << 6) |
              (u[3] & 0x3F);
        return 4;
    }
    *cp = 0xFFFD;
    // Consuming a single byte lets the caller pick up again at the next one.
    return 1;
}

// Throughout, pos is the end of what has been accepted, while next and nn hold the code point
// after it and its length. nn is 0 at the end of the text, so it is tested before next is trusted
// to mean anything.
size_t scan_element(const char* s, size_t len) {
    uint32_t c = 0;
    const size_t n0 = utf8_decode(s, len, &c);
    if (n0 == 0) return 0;
    size_t pos = n0;
    uint32_t next = 0;
    size_t nn = peek(s, len, pos, &next);

    // Digits, # and * count only as keycaps, which keeps ordinary numbers as text. The digit 1
    // with U+FE0F and U+20E3 gives 1 + 3 + 3 = 7 bytes; the digit alone gives 0.
    if (c == '#' || c == '*' || (c >= '0' && c <= '9')) {
        if (nn && next == kVs16) {
            pos += nn;
            nn = peek(s, len, pos, &next);
        }
        return nn && next == kKeycap ? pos + nn : 0;
    }
    // Indicators pair from the left: two make 8 bytes, and a third one starts an element of its
    // own.
    if (is_regional(c)) return nn && is_regional(next) ? pos + nn : pos;
    // Tested before the text-default table because some code points are in both; U+26CE is one,
    // and here it needs no selector.
    if (is_emoji_presentation(c)) {
        if (nn && next == kVs16) {
            pos += nn;
            nn = peek(s, len, pos, &next);
        }
        // A modifier standing alone is itself an element, and it does not absorb a second
        // modifier.
        if (nn && is_skin_tone(next) && !is_skin_tone(c)) {
            pos += nn;
            nn = peek(s, len, pos, &next);
        }
        if (nn && is_tag(next)) {
            // t runs ahead over the tags while pos stays put, so nothing is accepted until the
            // terminator is seen. A black flag with five tags and the terminator gives 4 + 20 + 4
            // = 28 bytes.
            size_t t = pos;
            while (nn && is_tag(next)) {
                t += nn;
                nn = peek(s, len, t, &next);
            }
            if (nn && next == kCancelTag) pos = t + nn;  // a run without its terminator is left out
        }
        return pos;
    }
    if (is_emoji_text_default(c)) {
        // U+2764 followed by U+FE0F gives 6 bytes; without the selector it is left as text.
        if (!nn || next != kVs16) return 0;
        pos += nn;
        nn = peek(s, len, pos, &next);
        if (nn && is_skin_tone(next)) pos += nn;
        return pos;
    }
    return 0;
}

}  // namespace emoji

using namespace emoji;

// Finds the first sequence at or after pos. When it returns 0, start and seq_len are not written.
// A caller walks the text by passing start + seq_len as the next pos.
extern "C" int recomp_emoji_scan(const char* utf8, size_t len, size_t pos, size_t* start, size_t* seq_len) {
    if (!utf8 || !start || !seq_len) return 0;
    while (pos < len) {
        const size_t el = scan_element(utf8 + pos, len - pos);
        if (el == 0) {
            uint32_t cp = 0;
            const size_t n = utf8_decode(utf8 + pos, len - pos, &cp);
            // Steps over a whole code point, so the next test starts on a character boundary in
            // valid text.
            pos += n ? n : 1;
            continue;
        }
        size_t end = pos + el;
        // Extends the sequence by a joiner and the element after it for as long as both are there.
        // U+1F468, U+200D, U+1F469 gives 4 + 3 + 4 = 11 bytes.
        for (;;) {
            uint32_t j = 0;
            const size_t nj = peek(utf8, len, end, &j);
            if (!nj || j != kZwj) break;
            const size_t more = end + nj < len ? scan_element(utf8 + end + nj, len - end - nj) : 0;
            if (!more) break;  // a trailing joiner stays out of the sequence
            end += nj + more;
        }
        *start = pos;
        *seq_len = end - pos;
        return 1;
    }
    return 0;
}

extern "C" void recomp_emoji_free(RecompEmojiBitmap* bm) {
    if (!bm) return;
    // The buffer must come from malloc. Clearing the pointer makes a second call free null, which
    // does nothing.
    std::free(bm->rgba);
    bm->rgba = nullptr;
    bm->w = bm->h = 0;
}

namespace {
int g_probed = 0;
int g_backend = 0;

// Draws U+1F600 at 16 pixels as a trial, so a backend counts as present only if it really produces
// a bitmap. The flag is set first and the outcome holds for the rest of the run, including a
// failure.
void probe() {
    if (g_probed) return;
    g_probed = 1;
    RecompEmojiBitmap bm{};
    g_backend = recomp_emoji_render_freetype("\xF0\x9F\x98\x80", 4, 16, &bm) ? 1 : 0;
    recomp_emoji_free(&bm);
}
}  // namespace

extern "C" int recomp_emoji_backend_available(void) {
    probe();
    return g_backend;
}

extern "C" const char* recomp_emoji_backend_name(void) {
    probe();
    return g_backend ? "freetype" : "none";
}

// On success out owns its pixels until recomp_emoji_free. It is cleared on entry without freeing,
// so a bitmap still held there must be released beforehand.
extern "C" int recomp_emoji_render(const char* utf8, size_t len, int px, RecompEmojiBitmap* out) {
    if (out) *out = RecompEmojiBitmap{};
    if (!out || !utf8 || len == 0 || px <= 0) return 0;
    char a = 0, b = 0;
    // a and b are filled only when the code test succeeds, hence the order. Flags in the sheet
    // need no font, and a pair the sheet lacks goes on to the font.
    if (recomp_emoji_flags_code(utf8, len, &a, &b) && recomp_emoji_flags_has(a, b))
        return recomp_emoji_flags_render(a, b, px, out);
    probe();
    return g_backend ? recomp_emoji_render_freetype(utf8, len, px, out) : 0;
}
