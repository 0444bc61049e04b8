// The scanner's building blocks, shared by the library's files and its tests.
#pragma once

#include <cstddef>
#include <cstdint>

namespace emoji {

// One code point of s[0..len): the bytes it takes (0 only for len 0, when
// *cp is 0). Lead bytes with their continuation bytes give 2, 3 or 4 bytes
// (no overlong or surrogate test); any other byte is U+FFFD for one byte.
size_t utf8_decode(const char* s, size_t len, uint32_t* cp);
// Length in bytes of the emoji element starting at s, 0 when none does.
size_t scan_element(const char* s, size_t len);
// Membership of the two sets the scanner knows: code points shown as emoji
// by default, and those shown as text unless U+FE0F follows.
bool is_emoji_presentation(uint32_t c);
bool is_emoji_text_default(uint32_t c);
// Number of code points in each set (for the tables' own check).
uint32_t emoji_presentation_set_size();
uint32_t emoji_text_default_set_size();

}  // namespace emoji
