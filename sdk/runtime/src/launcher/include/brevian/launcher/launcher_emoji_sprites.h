// The launcher's emoji sprites: every distinct emoji sequence shown in the
// launcher's text gets one bitmap and one private-use code point
// (U+F0000 + its index), which the view loop places in the font atlas as a
// glyph. Display text carries the code point in place of the sequence;
// edited text is mapped back before it leaves the view. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct EmojiSprite {
    std::string seq;            // the sequence's UTF-8 bytes (the cache key)
    uint32_t cp = 0;            // U+F0000 + index
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // w x h x 4, straight alpha
    bool ok = false;            // a bitmap is held
    int rect_id = -1;           // the sprite's glyph in the current atlas, -1 none
};

inline constexpr uint32_t kEmojiSpriteBase = 0xF0000;
inline constexpr size_t kEmojiMaxSprites = 1024;
inline constexpr size_t kEmojiMaxSpriteBytes = 0x7FFFFF;

// The cache (sprites are never removed; indexes and code points are stable).
std::vector<EmojiSprite>& emoji_sprites();
// Pixel size sprites are rendered at; 0 before the first atlas build.
int emoji_px();
// Total bytes of the held bitmaps.
size_t emoji_sprite_bytes();
// A sprite gained a bitmap since the last atlas build.
bool emoji_atlas_dirty();
void emoji_clear_atlas_dirty();
// Fewer than 1,024 sprites and at most 0x7FFFFF bytes held.
bool emoji_cache_has_room();
// The sprite code point of a sequence (rendering it the first time it is
// seen; a sequence that failed stays failed until the pixel size changes);
// 0 when it has no bitmap or the cache is full.
uint32_t emoji_register(const char* seq, size_t len);
// UTF-8 form of cp into out (1..4 bytes, the count returned).
size_t utf8_encode(uint32_t cp, char out[4]);
// in into out (at most cap - 1 bytes and a NUL) with every emoji sequence
// that has a sprite replaced by the sprite's code point.
void emoji_display(const char* in, char* out, size_t cap);
// The inverse: sprite code points back to their sequences.
void emoji_restore(const char* in, char* out, size_t cap);
// The atlas build's first step: a new pixel size re-renders every sprite
// (in order, while the byte limit allows).
void emoji_set_px(int px);
// Back to an empty cache (tests).
void emoji_sprites_reset_for_tests();
