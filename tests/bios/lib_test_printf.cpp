// printf: where standard C defines the result, the host's snprintf is the
// reference; the console's own conversions and the bad-input rules are
// checked against fixed text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

#include "lib_tty_capture.h"

namespace {

// Runs one format through k_printf and the host's snprintf with the same arguments, then compares
// both the text and the returned count. Only suits conversions whose result standard C defines for
// the argument types passed.
template <typename... A>
void agree(const char* fmt, A... args) {
    // Drops output left by an earlier call, so got holds this call's text alone.
    tty_take();
    int n = k_printf(fmt, args...);
    std::string got = tty_take();
    char want[512];
    // wn is the length the full result needs even if want is too small, so formats used here must
    // yield fewer than 512 characters.
    int wn = std::snprintf(want, sizeof want, fmt, args...);
    EXPECT_EQ(got, std::string(want, wn)) << '"' << fmt << '"';
    EXPECT_EQ(n, wn) << fmt;
}

// Returns what k_printf sent, for comparison with fixed text, and checks on each call that the
// returned count equals the characters sent.
template <typename... A>
std::string fmt(const char* f, A... args) {
    tty_take();
    int n = k_printf(f, args...);
    std::string s = tty_take();
    EXPECT_EQ(static_cast<size_t>(n), s.size()) << f;
    return s;
}

TEST(BiosLibPrintf, IntegersAgreeWithTheHost) {
    // A precision cancels the 0 flag: 7 under "%08.3d" is five spaces and 007.
    const char* signed_formats[] = {
        "%d", "%i", "%5d", "[%-5d]", "%05d", "%+d", "% d", "%+ d", "%.3d", "%.0d", "%8.3d",
        "[%-+8.3d]", "%+05d", "% 05d", "%-05d|", "%08.3d", "%hd", "%1d", "%12d",
    };
    // Zero is the edge case here: "%.0x" prints no digits for it, while "%#.0o" still prints one
    // 0.
    const char* unsigned_formats[] = {
        "%u", "%x", "%X", "%o", "%#x", "%#X", "%#o", "%08x", "%#010x", "[%-#10x]", "%.0x",
        "%#.0o", "%#.3o", "%#5.0x", "%hu", "%hx", "%#hX", "%.10u", "%+u", "% x",
    };
    const int values[] = {0, 1, -1, 7, 42, -42, 255, 0x8000, -0x8000, 0x12345678, 65535,
                          INT_MAX, INT_MIN};
    for (const char* f : signed_formats)
        for (int v : values) agree(f, v);
    for (const char* f : unsigned_formats)
        for (int v : values) agree(f, static_cast<unsigned>(v));
    for (int v : values) {
        // Going through unsigned keeps -1 at ffffffff where the host's long has 64 bits.
        agree("%ld %lx %lu", static_cast<long>(v), static_cast<unsigned long>(static_cast<unsigned>(v)),
              static_cast<unsigned long>(static_cast<unsigned>(v)));
    }
    agree("a%db%xc%%d%se", -3, 0xABCu, "str");
}

TEST(BiosLibPrintf, StarWidthAndPrecisionAgree) {
    // A negative * width means left-adjust, and a negative precision counts as absent: w = -6, p =
    // -1 gives "[-123  ]".
    for (int w : {0, 1, 6, -6, 20})
        for (int p : {-1, 0, 2, 8}) {
            agree("[%*.*d]", w, p, -123);
            agree("[%*.*x]", w, p, 0xBEEFu);
            agree("[%-*.*s]", w, p, "hello");
        }
    agree("[%0*d]", 7, 42);
    agree("[%0*d]", -7, 42);
}

TEST(BiosLibPrintf, StringsAndCharactersAgree) {
    for (const char* f : {"%s", "%10s", "[%-10s]", "%.2s", "%10.2s", "[%-3.1s]", "%.0s", "%.20s"})
        for (const char* s : {"", "x", "hello world"}) agree(f, s);
    for (const char* f : {"%c", "%3c", "[%-3c]"})
        for (int c : {int{'A'}, int{' '}, 0xE9}) agree(f, c);
    agree("%%|%5%|100%%");
}

TEST(BiosLibPrintf, ConsoleConversionsAndBadInput) {
    EXPECT_EQ(fmt("%s|%8s|%.3s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr),
                  static_cast<const char*>(nullptr)),
              "<NULL>|  <NULL>|<NU");
    // Precision bounds the read: this buffer has no terminator.
    const char raw[3] = {'a', 'b', 'c'};
    EXPECT_EQ(fmt("[%.3s]", raw), "[abc]");
    EXPECT_EQ(fmt("%D %U %O", -5L, 4000000000UL, 8UL), "-5 4000000000 10");
    EXPECT_EQ(fmt("%p %#p %08p", reinterpret_cast<void*>(0x1F80u), reinterpret_cast<void*>(0xABu),
                  reinterpret_cast<void*>(0x12u)),
              "1f80 0xab 00000012");
    EXPECT_EQ(fmt("%Ld %lld", 12, 34L), "12 34");  // L does nothing, ll is l
    // h takes 16 bits; unsigned ones are not sign-extended.
    EXPECT_EQ(fmt("%hu %hx %hd %ho", 0xFFFF8000u, 0x12345u, 0x18000, 0x10008u), "32768 2345 -32768 10");

    // -1 can't be a count, so a store that never happened would show.
    int count = -1;
    short scount = -1;
    EXPECT_EQ(fmt("abc%nde%hnf", &count, &scount), "abcdef");
    EXPECT_EQ(count, 3);
    EXPECT_EQ(scount, 5);
    EXPECT_EQ(fmt("x%ny", static_cast<int*>(nullptr)), "xy");

    // Not a conversion: sent as written. A lone % at the end is kept.
    EXPECT_EQ(fmt("%q|%-5y|%f", 1), "%q|%-5y|%f");
    EXPECT_EQ(fmt("end%"), "end%");
    // A null format must also return 0, since fmt compares the count with the empty text.
    EXPECT_EQ(fmt(nullptr), "");

    // Widths are capped, including a negative * width of INT_MIN.
    EXPECT_EQ(fmt("%99999999999d", 1).size(), static_cast<size_t>(K_PRINTF_MAX_WIDTH));
    // INT_MIN has no positive int counterpart, so plain negation would overflow; the field is
    // still left-adjusted.
    EXPECT_EQ(fmt("%*d|", INT_MIN, 1), "1" + std::string(K_PRINTF_MAX_WIDTH - 1, ' ') + "|");
    EXPECT_EQ(fmt("%.99999d", 1).size(), static_cast<size_t>(K_PRINTF_MAX_WIDTH));
}

}  // namespace
