// String and memory functions of the BIOS library: the console's results,
// without its faults, and nothing touched outside the buffers given.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib_tty_capture.h"

namespace {

// A buffer with guard bytes on both sides, to see writes that stray.
struct Guarded {
    static constexpr size_t kGuard = 16;
    unsigned char raw[kGuard + 64 + kGuard];
    Guarded() { std::memset(raw, 0xA5, sizeof raw); }
    char* buf() { return reinterpret_cast<char*>(raw + kGuard); }
    bool guards_intact(size_t used) const {
        for (size_t i = 0; i < kGuard; i++)
            if (raw[i] != 0xA5) return false;
        for (size_t i = kGuard + used; i < sizeof raw; i++)
            if (raw[i] != 0xA5) return false;
        return true;
    }
};

TEST(BiosLibString, CopyAndConcatenateStayInsideTheirLimits) {
    Guarded g;
    char* b = g.buf();
    ASSERT_EQ(k_strcpy(b, "abc"), b);
    EXPECT_STREQ(b, "abc");
    ASSERT_EQ(k_strcat(b, "de"), b);
    EXPECT_STREQ(b, "abcde");
    EXPECT_TRUE(g.guards_intact(6));

    // strncat writes at most maxlen bytes, the terminator included.
    Guarded n;
    k_strcpy(n.buf(), "ab");
    k_strncat(n.buf(), "cdefgh", 4);
    EXPECT_STREQ(n.buf(), "abcde");
    EXPECT_TRUE(n.guards_intact(6));
    k_strncat(n.buf(), "X", 8);  // shorter than the limit: copied whole
    EXPECT_STREQ(n.buf(), "abcdeX");

    // strncpy pads to maxlen, and leaves the terminator out when clipped.
    Guarded p;
    std::memset(p.buf(), 'z', 8);
    k_strncpy(p.buf(), "ab", 6);
    EXPECT_EQ(std::memcmp(p.buf(), "ab\0\0\0\0zz", 8), 0);
    k_strncpy(p.buf(), "abcdefgh", 4);
    EXPECT_EQ(std::memcmp(p.buf(), "abcd\0\0zz", 8), 0);
    EXPECT_TRUE(p.guards_intact(8));
}

TEST(BiosLibString, NullAndHugeLengthsAreRefused) {
    char b[8] = "abc";
    EXPECT_EQ(k_strcpy(nullptr, "x"), nullptr);
    EXPECT_EQ(k_strcpy(b, nullptr), nullptr);
    EXPECT_EQ(k_strcat(b, nullptr), nullptr);
    EXPECT_EQ(k_strncat(b, "x", 0x80000000u), nullptr);
    EXPECT_EQ(k_strncpy(b, "x", 0x80000000u), nullptr);
    EXPECT_STREQ(b, "abc");
    EXPECT_EQ(k_strlen(nullptr), 0u);
    EXPECT_EQ(k_index(nullptr, 'a'), nullptr);
    EXPECT_EQ(k_strstr(nullptr, "a"), nullptr);
    EXPECT_EQ(k_strpbrk("abc", nullptr), nullptr);
    EXPECT_EQ(k_strcmp(nullptr, nullptr), 0);
    EXPECT_EQ(k_strcmp(nullptr, "a"), -1);
    EXPECT_EQ(k_strcmp("a", nullptr), 1);
    EXPECT_EQ(k_strncmp(nullptr, "a", 3), -1);
}

TEST(BiosLibString, CompareUsesSignedBytesAndStopsAtTheLimit) {
    EXPECT_EQ(k_strcmp("abc", "abc"), 0);
    EXPECT_EQ(k_strcmp("abd", "abc"), 1);
    EXPECT_EQ(k_strcmp("ab", "abc"), -'c');
    EXPECT_EQ(k_strcmp("\x80", "a"), -128 - 'a');  // bytes sign-extended
    EXPECT_EQ(k_strncmp("abcX", "abcY", 3), 0);
    EXPECT_EQ(k_strncmp("abcX", "abcY", 4), 'X' - 'Y');
    EXPECT_EQ(k_strncmp("ab", "ab", 100), 0);  // stops at the terminator
}

TEST(BiosLibString, SearchFunctions) {
    const char* s = "hello, world";
    EXPECT_EQ(k_index(s, 'o'), s + 4);
    EXPECT_EQ(k_rindex(s, 'o'), s + 8);
    EXPECT_EQ(k_strchr(s, 0), s + 12);  // 0 finds the end
    EXPECT_EQ(k_strrchr(s, 'q'), nullptr);
    EXPECT_EQ(k_strpbrk(s, "wr"), s + 7);
    EXPECT_EQ(k_strpbrk(s, "xyz"), nullptr);  // the console answers s here
    // The console's meanings of strspn/strcspn (swapped against standard C).
    EXPECT_EQ(k_strspn(s, ",w"), 5u);
    EXPECT_EQ(k_strspn(s, "xyz"), 12u);
    EXPECT_EQ(k_strcspn("aabxa", "ab"), 3u);
    EXPECT_EQ(k_strcspn("aab", "ab"), 3u);
    // strstr restarts after a partial match ("aab" in "aaab").
    const char* a = "aaab";
    EXPECT_EQ(k_strstr(a, "aab"), a + 1);
    EXPECT_EQ(k_strstr(a, ""), a);
    EXPECT_EQ(k_strstr(a, "aaabb"), nullptr);
    EXPECT_EQ(k_strstr("", "a"), nullptr);
}

TEST(BiosLibString, StrtokWorksOnItsOwnCopy) {
    char text[] = ",,one;;two,;three,";
    std::string before = text;
    std::string got;
    for (char* t = k_strtok(text, ",;"); t; t = k_strtok(nullptr, ",;")) got += std::string(t) + "|";
    EXPECT_EQ(got, "one|two|three|");  // runs of mixed delimiters are skipped
    EXPECT_EQ(before, text);            // the caller's string is untouched
    EXPECT_EQ(k_strtok(nullptr, ","), nullptr);

    // Longer than the 255 bytes it keeps: cut, never written past.
    std::string longer(300, 'x');
    char* t = k_strtok(longer.data(), ",");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::strlen(t), 255u);
    EXPECT_EQ(k_strtok(nullptr, ","), nullptr);
}

TEST(BiosLibString, CaseConversionIsAsciiOnOneByte) {
    EXPECT_EQ(k_toupper('a'), 'A');
    EXPECT_EQ(k_toupper('Z'), 'Z');
    EXPECT_EQ(k_toupper(0x1E1), 0xE1);  // c & FFh, no letter above 7Fh
    EXPECT_EQ(k_tolower('Q'), 'q');
    EXPECT_EQ(k_tolower('['), '[');
}

TEST(BiosLibMemory, CopiesAndOverlaps) {
    unsigned char b[32];
    for (int i = 0; i < 32; i++) b[i] = static_cast<unsigned char>(i);
    // memmove both ways, exactly len bytes (the console's backward copy
    // takes one more).
    k_memmove(b + 5, b + 1, 8);
    EXPECT_EQ(b[4], 4);
    EXPECT_EQ(b[5], 1);
    EXPECT_EQ(b[12], 8);
    EXPECT_EQ(b[13], 13);
    k_memmove(b + 1, b + 5, 8);
    EXPECT_EQ(b[1], 1);
    EXPECT_EQ(b[8], 8);
    EXPECT_EQ(b[9], 5);  // untouched past the copy

    // memcpy and bcopy copy upwards, so dst above src repeats the pattern
    // as on the console (even when both ends are word-aligned).
    alignas(4) unsigned char p[16] = {1, 2, 3, 4};
    EXPECT_EQ(k_memcpy(p + 4, p, 12), p + 4);
    for (int i = 0; i < 16; i++) EXPECT_EQ(p[i], i % 4 + 1) << i;
    unsigned char q[8] = {9, 8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(k_bcopy(q, q + 2, 6), q);  // returns src
    EXPECT_EQ(std::memcmp(q, "\x09\x08\x09\x08\x09\x08\x09\x08", 8), 0);

    // Word-aligned and unaligned copies of every small length.
    alignas(4) unsigned char src[40], dst[48];
    for (int i = 0; i < 40; i++) src[i] = static_cast<unsigned char>(0x40 + i);
    for (int off = 0; off < 4; off++)
        for (size_t len = 0; len <= 33; len++) {
            std::memset(dst, 0, sizeof dst);
            k_memcpy(dst + off, src + 1, len);
            EXPECT_EQ(std::memcmp(dst + off, src + 1, len), 0);
            for (size_t i = off + len; i < sizeof dst; i++) ASSERT_EQ(dst[i], 0) << off << " " << len;
        }
}

TEST(BiosLibMemory, SetCompareSearch) {
    unsigned char b[20];
    std::memset(b, 0xEE, sizeof b);
    EXPECT_EQ(k_memset(b + 1, 0x1234, 13), b + 1);
    EXPECT_EQ(b[0], 0xEE);
    for (int i = 1; i < 14; i++) EXPECT_EQ(b[i], 0x34);
    EXPECT_EQ(b[14], 0xEE);
    EXPECT_EQ(k_memset(b, 1, 0), nullptr);  // the console's answer for length 0
    EXPECT_EQ(k_bzero(b + 2, 3), b + 2);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[4], 0);
    EXPECT_EQ(b[5], 0x34);

    // The first unequal bytes decide, not the ones after them.
    EXPECT_EQ(k_memcmp("abcd", "abxa", 4), 'c' - 'x');
    EXPECT_EQ(k_bcmp("ab\xff", "ab\x01", 3), 0xFE);
    EXPECT_EQ(k_memcmp("abc", "abd", 2), 0);
    EXPECT_EQ(k_memcmp(nullptr, "a", 1), 0);

    const char* s = "abc\0def";
    EXPECT_EQ(k_memchr(s, 'e', 7), s + 5);  // goes past a 00h byte
    EXPECT_EQ(k_memchr(s, 'e', 5), nullptr);
    EXPECT_EQ(k_memchr(s, 0x100 + 'a', 3), s);
}

TEST(BiosLibMemory, BadArgumentsChangeNothing) {
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char c[8] = {0};
    EXPECT_EQ(k_memcpy(nullptr, b, 4), nullptr);
    EXPECT_EQ(k_memcpy(c, nullptr, 4), nullptr);
    EXPECT_EQ(k_memcpy(c, b, 0x80000000u), nullptr);
    EXPECT_EQ(k_bcopy(nullptr, c, 4), nullptr);
    EXPECT_EQ(k_bcopy(b, c, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(k_memmove(c, b, 0x80000000u), nullptr);
    EXPECT_EQ(k_memset(c, 9, 0x80000000u), nullptr);
    EXPECT_EQ(k_memset(nullptr, 9, 4), nullptr);
    EXPECT_EQ(k_bzero(c, 0x80000000u), nullptr);
    EXPECT_EQ(k_memchr(nullptr, 0, 4), nullptr);
    EXPECT_EQ(k_memchr(b, 8, 0x80000000u), nullptr);
    for (unsigned char v : c) EXPECT_EQ(v, 0);
}

}  // namespace
