// The country-flag sheet: a 26 x 26 grid of flags, row = first letter,
// column = second letter, drawn for regional-indicator pairs.
#include <stb_image.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "brevian/launcher/recomp_emoji.h"
#include "brevian/platform/psx_file_read.h"

namespace {

// A sheet larger than this is refused like a malformed one.
constexpr uint64_t kMaxSheetBytes = 64ull << 20;
// Sides must also divide by 26, so the largest one accepted is 16380.
constexpr int kMaxSheetSide = 16384;

// Decoded RGBA pixels, 4 bytes each, owned here and released with stbi_image_free. Null means no
// sheet is loaded.
unsigned char* g_sheet = nullptr;
int g_sheet_w = 0;
int g_cell_w = 0;
int g_cell_h = 0;
// One entry per letter pair, row by row: 1 when the cell has a pixel with nonzero alpha.
unsigned char g_present[26 * 26];

// Either case works: d and D both give 3, and anything outside A to Z gives -1.
int letter_index(char c) {
    if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

}  // namespace

// Replaces the sheet only after the new one has decoded and passed the checks; a failed load
// leaves the current sheet in use.
extern "C" int recomp_emoji_flags_load(const char* png_path) {
    if (!png_path || !png_path[0]) return 0;
    std::vector<uint8_t> bytes;
    std::string err;
    if (!psx::read_regular_file(png_path, kMaxSheetBytes, bytes, err) || bytes.empty() || bytes.size() > 0x7FFFFFFF)
        return 0;
    int w = 0, h = 0, comp = 0;
    // Reads the dimensions from the header alone, so an oversized image is refused before its
    // pixels are allocated.
    if (!stbi_info_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &comp)) return 0;
    if (w < 26 || h < 26 || w > kMaxSheetSide || h > kMaxSheetSide || w % 26 || h % 26) return 0;
    // The 4 forces RGBA whatever the file holds; comp receives the file's own channel count.
    unsigned char* px = stbi_load_from_memory(bytes.data(), (int)bytes.size(), &w, &h, &comp, 4);
    if (!px) return 0;
    // The decode wrote w and h again, and these are the values the cell arithmetic relies on.
    if (w < 26 || h < 26 || w > kMaxSheetSide || h > kMaxSheetSide || w % 26 || h % 26) {
        stbi_image_free(px);
        return 0;
    }
    if (g_sheet) stbi_image_free(g_sheet);
    g_sheet = px;
    g_sheet_w = w;
    g_cell_w = w / 26;
    g_cell_h = h / 26;
    std::memset(g_present, 0, sizeof g_present);
    for (int r = 0; r < 26; ++r)
        for (int c = 0; c < 26; ++c) {
            bool any = false;
            for (int y = 0; y < g_cell_h && !any; ++y) {
                const unsigned char* row = g_sheet + ((size_t)(r * g_cell_h + y) * (size_t)w + (size_t)c * g_cell_w) * 4;
                for (int x = 0; x < g_cell_w; ++x)
                    if (row[x * 4 + 3]) {
                        any = true;
                        break;
                    }
            }
            g_present[r * 26 + c] = any ? 1 : 0;
        }
    return 1;
}

extern "C" int recomp_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

extern "C" int recomp_emoji_flags_has(char first, char second) {
    if (!g_sheet) return 0;
    const int a = letter_index(first), b = letter_index(second);
    if (a < 0 || b < 0) return 0;
    // D and E give 3 * 26 + 4 = 82.
    return g_present[a * 26 + b];
}

extern "C" int recomp_emoji_flags_code(const char* utf8, size_t len, char* first, char* second) {
    // Exactly two 4-byte indicators; a longer sequence that merely begins with a flag is not
    // matched.
    if (!utf8 || len != 8) return 0;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(utf8);
    for (int i = 0; i < 8; i += 4)
        if (u[i] != 0xF0 || u[i + 1] != 0x9F || u[i + 2] != 0x87 || u[i + 3] < 0xA6 || u[i + 3] > 0xBF) return 0;
    // The last byte runs from 0xA6 to 0xBF, so subtracting 0x65 gives 0x41 (A) to 0x5A (Z).
    if (first) *first = (char)(u[3] - 0x65);
    if (second) *second = (char)(u[7] - 0x65);
    return 1;
}

// Scales one cell to px high by averaging the source pixels under each output pixel. On success
// the malloc'd buffer passes to out; on failure out stays empty.
extern "C" int recomp_emoji_flags_render(char first, char second, int px, RecompEmojiBitmap* out) {
    if (!out) return 0;
    *out = RecompEmojiBitmap{};
    const int a = letter_index(first), b = letter_index(second);
    if (!g_sheet || a < 0 || b < 0 || px < 1 || px > 1024 || !g_present[a * 26 + b]) return 0;
    const int H = px;
    // Keeps the cell's proportions, rounded: a 40 x 30 cell at 24 pixels high becomes 32 wide.
    const int W = (int)((float)px * (float)g_cell_w / (float)g_cell_h + 0.5f);
    if (W <= 0 || W > 1024) return 0;
    const float sx = (float)g_cell_w / (float)W, sy = (float)g_cell_h / (float)H;
    unsigned char* dst = static_cast<unsigned char*>(std::malloc((size_t)W * H * 4));
    if (!dst) return 0;
    const int cx = b * g_cell_w, cy = a * g_cell_h;
    const auto clamp8 = [](float v) { return (unsigned char)std::clamp((int)v, 0, 255); };
    for (int y = 0; y < H; ++y) {
        const int y0 = (int)((float)y * sy);
        const int y1 = std::min(g_cell_h, std::max(y0 + 1, (int)((float)(y + 1) * sy)));
        for (int x = 0; x < W; ++x) {
            const int x0 = (int)((float)x * sx);
            // The max takes at least one source pixel when enlarging. At a step of 1.25, output
            // pixel 3 covers source pixels 3 and 4.
            const int x1 = std::min(g_cell_w, std::max(x0 + 1, (int)((float)(x + 1) * sx)));
            float sr = 0, sg = 0, sb = 0, sw = 0;
            int n = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) {
                    const unsigned char* p = g_sheet + ((size_t)(cy + yy) * (size_t)g_sheet_w + (size_t)(cx + xx)) * 4;
                    // Colour is weighted by alpha so that transparent pixels do not tint the
                    // edges. One opaque red and one clear pixel average to red 255 with alpha 128.
                    const float w = (float)p[3] / 255.0f;
                    sr += p[0] * w;
                    sg += p[1] * w;
                    sb += p[2] * w;
                    sw += w;
                    ++n;
                }
            unsigned char* o = dst + ((size_t)y * W + x) * 4;
            if (n > 0 && sw > 0) {
                o[0] = clamp8(sr / sw + 0.5f);
                o[1] = clamp8(sg / sw + 0.5f);
                o[2] = clamp8(sb / sw + 0.5f);
                o[3] = clamp8(sw / (float)n * 255.0f + 0.5f);
            } else {
                o[0] = o[1] = o[2] = o[3] = 0;
            }
        }
    }
    out->w = W;
    out->h = H;
    out->rgba = dst;
    return 1;
}
