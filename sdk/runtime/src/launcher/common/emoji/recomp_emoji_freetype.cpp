// The system colour-emoji renderer: Noto Color Emoji through HarfBuzz (the
// sequence becomes one glyph of the font's ligatures) and FreeType (the
// glyph's colour bitmap), scaled to the height asked for.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "brevian/launcher/recomp_emoji.h"
#include "brevian/platform/psx_file_read.h"

namespace {

// Draws an emoji sequence with the installed colour font and returns it as straight-alpha RGBA.
// The font is opened on first use and kept for the whole run; each render then shapes the text to
// a glyph id, loads that glyph's bitmap and box-averages it into a new buffer. Every step can
// refuse, and the caller then gets 0 and an empty bitmap.
constexpr const char* kFontPath = "/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf";
constexpr uint64_t kMaxFontBytes = 64ull << 20;
// Limits the requested height and also the width computed from it.
constexpr int kMaxSide = 1024;

struct Renderer {
    bool tried = false;
    bool ok = false;
    std::vector<uint8_t> bytes;  // FreeType reads the face from here for the whole run
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    hb_font_t* font = nullptr;
};
Renderer g;

bool init() {
    if (g.tried) return g.ok;
    // Set before the work, so a missing or unusable font is not opened again on each call.
    g.tried = true;
    std::string err;
    if (!psx::read_regular_file(kFontPath, kMaxFontBytes, g.bytes, err) || g.bytes.empty()) return false;
    // FreeType calls return nonzero on error, so a true condition here is a failure.
    if (FT_Init_FreeType(&g.lib)) return false;
    if (FT_New_Memory_Face(g.lib, g.bytes.data(), (FT_Long)g.bytes.size(), 0, &g.face)) return false;
    if (!FT_HAS_COLOR(g.face)) return false;
    if (g.face->num_fixed_sizes > 0) {
        // The largest strike: scaling down keeps the most detail.
        int best = 0;
        for (int i = 1; i < g.face->num_fixed_sizes; ++i)
            if (g.face->available_sizes[i].height > g.face->available_sizes[best].height) best = i;
        // Fixed bitmap sizes have to be selected by index; a face without them takes the pixel
        // size below.
        if (FT_Select_Size(g.face, best)) return false;
    } else if (FT_Set_Pixel_Sizes(g.face, 0, 128)) {
        return false;
    }
    // Comes after the size is chosen because HarfBuzz takes its scale from the face at this point.
    // The font holds its own reference to the face.
    g.font = hb_ft_font_create_referenced(g.face);
    if (!g.font) return false;
    hb_ft_font_set_load_flags(g.font, FT_LOAD_COLOR);
    g.ok = true;
    return true;
}

// The one glyph the font shapes the sequence into; 0 when it gives none, a
// missing glyph or several.
unsigned shape_one(const char* utf8, size_t len) {
    hb_buffer_t* buf = hb_buffer_create();
    // Drops invisible characters such as U+FE0F, which could otherwise leave an extra glyph and
    // fail the count of one.
    hb_buffer_set_flags(buf, HB_BUFFER_FLAG_REMOVE_DEFAULT_IGNORABLES);
    hb_buffer_add_utf8(buf, utf8, (int)len, 0, (int)len);
    // Fills in direction, script and language, since shaping needs a direction.
    hb_buffer_guess_segment_properties(buf);
    hb_shape(g.font, buf, nullptr, 0);
    unsigned n = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    unsigned gid = 0;
    // Glyph 0 is the font's missing-glyph entry. The id is copied out because info belongs to the
    // buffer destroyed next.
    if (n == 1 && info[0].codepoint != 0) gid = info[0].codepoint;
    hb_buffer_destroy(buf);
    return gid;
}

}  // namespace

// Reports whether the font opened, without drawing a glyph.
extern "C" const char* recomp_emoji_freetype_name(void) { return init() ? "freetype" : "none"; }

extern "C" int recomp_emoji_render_freetype(const char* utf8, size_t len, int px, RecompEmojiBitmap* out) {
    if (out) *out = RecompEmojiBitmap{};
    // The length limit keeps the int casts in shape_one in range.
    if (!out || !utf8 || len == 0 || len > 0x7FFFFFFF || px <= 0 || px > kMaxSide) return 0;
    if (!init()) return 0;
    const unsigned gid = shape_one(utf8, len);
    if (!gid) return 0;
    if (FT_Load_Glyph(g.face, gid, FT_LOAD_COLOR)) return 0;
    FT_GlyphSlot slot = g.face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) return 0;
    const FT_Bitmap& bm = slot->bitmap;
    // Only colour bitmaps pass; an outline glyph rendered just above comes out in grey and is
    // refused.
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA || bm.width == 0 || bm.rows == 0 || !bm.buffer) return 0;
    const int sw = (int)bm.width, sh = (int)bm.rows;
    const int H = px;
    // A 136 x 128 glyph at 32 pixels high becomes 34 wide.
    const int W = std::max(1, (int)((float)sw * (float)px / (float)sh + 0.5f));
    if (W > kMaxSide) return 0;
    unsigned char* dst = static_cast<unsigned char*>(std::malloc((size_t)W * H * 4));
    if (!dst) return 0;
    const float sx = (float)sw / (float)W, sy = (float)sh / (float)H;
    for (int y = 0; y < H; ++y) {
        // These clamps leave at least one source pixel in each box, so n is never 0 in the
        // divisions below.
        const int y0 = std::min(sh - 1, (int)((float)y * sy));
        const int y1 = std::min(sh, std::max(y0 + 1, (int)((float)(y + 1) * sy)));
        for (int x = 0; x < W; ++x) {
            const int x0 = std::min(sw - 1, (int)((float)x * sx));
            const int x1 = std::min(sw, std::max(x0 + 1, (int)((float)(x + 1) * sx)));
            // Averaged while premultiplied, so transparent pixels add no colour.
            unsigned sum[4] = {0, 0, 0, 0};
            unsigned n = 0;
            for (int yy = y0; yy < y1; ++yy) {
                // Rows are pitch bytes apart, which may be more than width * 4.
                const unsigned char* row = bm.buffer + (ptrdiff_t)yy * bm.pitch;
                for (int xx = x0; xx < x1; ++xx) {
                    const unsigned char* p = row + xx * 4;
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
                    ++n;
                }
            }
            // Adding n / 2 rounds to nearest.
            unsigned b = (sum[0] + n / 2) / n, gr = (sum[1] + n / 2) / n, r = (sum[2] + n / 2) / n,
                     a = (sum[3] + n / 2) / n;
            if (a > 0 && a < 255) {
                // Undoes the premultiplication: 64 at alpha 128 becomes 127. The cap covers a
                // colour larger than its alpha.
                b = std::min(255u, b * 255 / a);
                gr = std::min(255u, gr * 255 / a);
                r = std::min(255u, r * 255 / a);
            } else if (a == 0) {
                b = gr = r = 0;
            }
            unsigned char* o = dst + ((size_t)y * W + x) * 4;
            // FreeType's order is blue, green, red, alpha, so red and blue trade places here.
            o[0] = (unsigned char)r;
            o[1] = (unsigned char)gr;
            o[2] = (unsigned char)b;
            o[3] = (unsigned char)a;
        }
    }
    out->w = W;
    out->h = H;
    out->rgba = dst;
    return 1;
}
