// The launcher's emoji sprite cache and the text conversions over it.
#include <cstring>
#include <unordered_map>

#include "brevian/launcher/launcher_emoji_sprites.h"
#include "brevian/launcher/recomp_emoji.h"

namespace {

// Renders each emoji sequence once into a sprite and gives it one code point, kEmojiSpriteBase
// plus its index in the vector. Display text swaps sequences for those code points, and the
// restore pass uses the index to swap them back. Both depend on sprites keeping their position, so
// entries are added at the end and dropped only by the test reset. A positive size must be set
// before display registers anything; changing it redraws the stored sprites in place.
std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, size_t> g_emoji_lookup;
int g_emoji_px = 0;
// Sum of w * h * 4 over the sprites rendered at the current size.
size_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;

// Renders s at the current size; true with the pixels stored.
bool render_into(EmojiSprite& s) {
    // Expects a sprite whose pixels are not in the byte total yet, since a success adds them. A
    // failed render leaves s untouched.
    RecompEmojiBitmap bm{};
    if (!recomp_emoji_render(s.seq.data(), s.seq.size(), g_emoji_px, &bm)) return false;
    const size_t n = (size_t)bm.w * (size_t)bm.h * 4;
    // The pixels are copied so that the renderer's buffer can be freed below.
    s.rgba.assign(bm.rgba, bm.rgba + n);
    s.w = bm.w;
    s.h = bm.h;
    s.ok = true;
    g_emoji_sprite_bytes += n;
    recomp_emoji_free(&bm);
    return true;
}

// Appends up to n bytes of src while out has room for them and the NUL.
void put(char* out, size_t cap, size_t& w, const char* src, size_t n) {
    // Needs w <= cap - 1, or the subtraction wraps. With cap 8 and w 5 there is room for 2 bytes,
    // so a 4-byte src is cut to 2.
    const size_t room = cap - 1 - w;
    if (n > room) n = room;
    std::memcpy(out + w, src, n);
    w += n;
}

}  // namespace

// Registering a new sequence can move the vector's storage, so references to its elements do not
// outlive that call.
std::vector<EmojiSprite>& emoji_sprites() { return g_emoji_sprites; }
int emoji_px() { return g_emoji_px; }
size_t emoji_sprite_bytes() { return g_emoji_sprite_bytes; }
bool emoji_atlas_dirty() { return g_emoji_atlas_dirty; }
void emoji_clear_atlas_dirty() { g_emoji_atlas_dirty = false; }

bool emoji_cache_has_room() {
    return g_emoji_sprites.size() < kEmojiMaxSprites && g_emoji_sprite_bytes <= kEmojiMaxSpriteBytes;
}

uint32_t emoji_register(const char* seq, size_t len) {
    std::string key(seq, len);
    const auto it = g_emoji_lookup.find(key);
    if (it != g_emoji_lookup.end()) {
        const EmojiSprite& s = g_emoji_sprites[it->second];
        // A sequence that failed to render stays in the cache and yields 0 without another attempt
        // until the size changes.
        return s.ok ? s.cp : 0;
    }
    if (!emoji_cache_has_room()) return 0;
    EmojiSprite s;
    s.seq = std::move(key);
    s.cp = kEmojiSpriteBase + (uint32_t)g_emoji_sprites.size();
    if (render_into(s)) g_emoji_atlas_dirty = true;
    // The index is the size before the push, and the key is copied before s is moved from; both
    // need this order.
    g_emoji_lookup.emplace(s.seq, g_emoji_sprites.size());
    g_emoji_sprites.push_back(std::move(s));
    const EmojiSprite& back = g_emoji_sprites.back();
    return back.ok ? back.cp : 0;
}

// Writes no NUL and returns the byte count. U+20AC takes the three-byte branch and becomes E2 82
// AC.
size_t utf8_encode(uint32_t cp, char out[4]) {
    if (cp < 0x80) {
        out[0] = (char)cp;
        return 1;
    }
    if (cp < 0x800) {
        out[0] = (char)(0xC0 | (cp >> 6));
        out[1] = (char)(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | (cp >> 12));
        out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | ((cp >> 18) & 0x07));
    out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

void emoji_display(const char* in, char* out, size_t cap) {
    if (!out || cap == 0) return;
    // Written before in is read, so in and out must be different buffers.
    out[0] = 0;
    if (!in) return;
    const size_t len = std::strlen(in);
    size_t w = 0, pos = 0;
    while (pos < len && w < cap - 1) {
        size_t start = 0, n = 0;
        if (!recomp_emoji_scan(in, len, pos, &start, &n)) {
            put(out, cap, w, in + pos, len - pos);
            break;
        }
        put(out, cap, w, in + pos, start - pos);
        // Without a size, or when no sprite can be had, the original bytes are kept.
        const uint32_t cp = g_emoji_px > 0 ? emoji_register(in + start, n) : 0;
        if (!cp) {
            put(out, cap, w, in + start, n);
        } else {
            char enc[4];
            const size_t k = utf8_encode(cp, enc);
            if (w + k > cap - 1) break;  // the glyph and the NUL do not both fit
            std::memcpy(out + w, enc, k);
            w += k;
        }
        pos = start + n;
    }
    out[w] = 0;
}

void emoji_restore(const char* in, char* out, size_t cap) {
    if (!out || cap == 0) return;
    out[0] = 0;
    if (!in) return;
    const size_t len = std::strlen(in);
    const unsigned char* u = reinterpret_cast<const unsigned char*>(in);
    size_t w = 0, i = 0;
    while (i < len) {
        const size_t left = len - i;
        size_t n = 1;
        if (u[i] >= 0xC0 && u[i] <= 0xDF && left >= 2) n = 2;
        else if (u[i] >= 0xE0 && u[i] <= 0xEF && left >= 3) n = 3;
        else if (u[i] >= 0xF0 && u[i] <= 0xF7 && left >= 4) n = 4;
        const char* piece = in + i;
        size_t piece_len = n;
        if (n == 4) {
            const uint32_t cp = ((uint32_t)(u[i] & 0x07) << 18) | ((uint32_t)(u[i + 1] & 0x3F) << 12) |
                                ((uint32_t)(u[i + 2] & 0x3F) << 6) | (uint32_t)(u[i + 3] & 0x3F);
            if (cp >= kEmojiSpriteBase && cp - kEmojiSpriteBase < g_emoji_sprites.size()) {
                const std::string& seq = g_emoji_sprites[cp - kEmojiSpriteBase].seq;
                piece = seq.data();
                piece_len = seq.size();
            }
        }
        // A restored sequence is copied whole or not at all; the first piece that does not fit
        // ends the output.
        if (w + piece_len > cap - 1) break;
        std::memcpy(out + w, piece, piece_len);
        w += piece_len;
        i += n;
    }
    out[w] = 0;
}

void emoji_set_px(int px) {
    if (px == g_emoji_px) return;
    g_emoji_px = px;
    // Zeroed first because render_into counts each redrawn sprite again.
    g_emoji_sprite_bytes = 0;
    for (EmojiSprite& s : g_emoji_sprites) {
        s.ok = false;
        s.rgba.clear();
        s.rgba.shrink_to_fit();
        s.w = s.h = 0;
        // The budget is tested before the render, so the last sprite drawn may pass it. Sprites
        // after that stay without pixels but keep their code points.
        if (px > 0 && g_emoji_sprite_bytes <= kEmojiMaxSpriteBytes && render_into(s)) g_emoji_atlas_dirty = true;
    }
}

void emoji_sprites_reset_for_tests() {
    g_emoji_sprites.clear();
    g_emoji_lookup.clear();
    g_emoji_px = 0;
    g_emoji_sprite_bytes = 0;
    g_emoji_atlas_dirty = false;
}
