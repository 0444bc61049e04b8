// Number conversion, random numbers, sorting and searching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib_tty_capture.h"

namespace {

// Checks number parsing, the random generator, sorting and searching against fixed tables, a
// second copy of the generator's formula and std::sort. The sort and search tests share cmp_int,
// which cmp_rec also calls on the key of each record. Tests that draw random numbers seed the
// generator first, so their results don't depend on which test ran before.
struct ParseCase {
    const char* text;
    int base;
    long value;
    int stop;  // offset where parsing ended
};

TEST(BiosLibConv, StrtolTable) {
    const ParseCase cases[] = {
        {"  \t\n123abc", 10, 123, 7},
        {"-42", 10, -42, 3},
        {"+5", 10, 0, 0},          // no '+' on the console
        {"0x1F", 10, 31, 4},        // prefixes override the base
        {"0b101", 0, 5, 5},         // base 0 is 10, prefixes still apply
        {"0o17", 10, 15, 4},
        {"-0x10", 10, -16, 5},
        {"0b11", 16, 0xB11, 4},     // 'b' is a hex digit, no prefix
        {"0x", 16, 0, 1},           // prefix without digits: the 0 only
        {"zz", 36, 35 * 36 + 35, 2},
        {"777", 8, 0777, 3},
        {"789", 8, 7, 1},
        {"12", 99, 12, 2},          // base outside 2..36 means 10
        {"xyz", 10, 0, 0},          // nothing parsed: end is src
        {"4294967297", 10, 1, 10},  // wraps modulo 2^32
        {"-2147483648", 10, -2147483647L - 1, 11},
    };
    for (const ParseCase& c : cases) {
        char* end = nullptr;
        EXPECT_EQ(k_strtol(c.text, &end, c.base), c.value) << c.text;
        EXPECT_EQ(end - c.text, c.stop) << c.text;
    }
    // A marker that is neither null nor a real position, so a write of either kind would show.
    char* end = reinterpret_cast<char*>(1);
    EXPECT_EQ(k_strtol(nullptr, &end, 10), 0);
    EXPECT_EQ(end, reinterpret_cast<char*>(1));  // untouched for NULL
    EXPECT_EQ(k_strtol("77", nullptr, 10), 77);

    EXPECT_EQ(k_strtoul("0xFFFFFFFF", &end, 10), 0xFFFFFFFFul);
    EXPECT_EQ(k_strtoul("-1", &end, 10), 0ul);  // no sign
    EXPECT_EQ(*end, '-');
}

// The same digits differ by function: "010" is 8 to k_atoi, but 10 to k_atob, which stops at the
// comma.
TEST(BiosLibConv, AtoiTakesALeadingZeroAsOctal) {
    EXPECT_EQ(k_atoi("010"), 8);
    EXPECT_EQ(k_atoi("-010"), -8);
    EXPECT_EQ(k_atoi("0x10"), 16);
    EXPECT_EQ(k_atoi("0b10"), 2);
    EXPECT_EQ(k_atoi("0"), 0);
    EXPECT_EQ(k_atoi("09"), 0);  // 9 is no octal digit
    EXPECT_EQ(k_atol(" 1234x"), 1234);
    EXPECT_EQ(k_atoi(nullptr), 0);

    int v = 7;
    const char* s = "010,";
    EXPECT_EQ(k_atob(s, &v), s + 3);  // base 10: no octal here
    EXPECT_EQ(v, 10);
    EXPECT_EQ(k_atob(s, nullptr), nullptr);

    EXPECT_EQ(k_todigit('7'), 7);
    EXPECT_EQ(k_todigit('z'), 35);
    EXPECT_EQ(k_todigit('Z'), 35);
    EXPECT_EQ(k_todigit('@'), 9999999);
    // Only the low byte counts: 0x135 is taken as 0x35, the character '5'.
    EXPECT_EQ(k_todigit(0x135), 5);
    EXPECT_EQ(k_abs(-5), 5);
    // The lowest int has no positive counterpart in 32 bits, so it comes back unchanged.
    EXPECT_EQ(k_abs(-2147483647 - 1), -2147483647 - 1);
    EXPECT_EQ(k_labs(-7), 7);
}

TEST(BiosLibConv, RandFollowsTheConsoleGenerator) {
    k_srand(1);
    uint32_t x = 1;
    for (int i = 0; i < 100; i++) {
        // Unsigned arithmetic wraps modulo 2^32. From seed 1 the first state is 0x41C67EA6, whose
        // upper half gives 0x41C6, or 16838.
        x = x * 0x41C64E6Du + 0x3039u;
        ASSERT_EQ(k_rand(), static_cast<int>((x >> 16) & 0x7FFF));
    }
}

int cmp_int(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Comparing instead of subtracting avoids overflow for keys far apart.
    return (x > y) - (x < y);
}

struct Rec {
    int key;
    char pad[3];
};
int cmp_rec(const void* a, const void* b) {
    return cmp_int(&static_cast<const Rec*>(a)->key, &static_cast<const Rec*>(b)->key);
}

TEST(BiosLibSort, QsortMatchesStdSortWithoutAHeap) {
    k_srand(12345);
    // Covers the empty and single-element arrays, where there is nothing to swap.
    for (size_t n : {0u, 1u, 2u, 3u, 7u, 64u, 301u}) {
        std::vector<int> v(n);
        for (int& e : v) e = k_rand() % 50 - 25;  // many equal keys
        std::vector<int> want = v;
        std::sort(want.begin(), want.end());
        k_qsort(v.data(), n, sizeof(int), cmp_int);
        EXPECT_EQ(v, want) << n;
    }
    // Odd element width, with guard elements around the sorted range.
    Rec r[8];
    // Filling each byte makes the unused keys r[0] and r[7] read 0x5A5A5A5A, so a write outside
    // r[1] to r[6] is noticed.
    std::memset(r, 0x5A, sizeof r);
    int keys[6] = {5, -1, 3, 3, 9, 0};
    for (int i = 0; i < 6; i++) r[i + 1].key = keys[i];
    k_qsort(r + 1, 6, sizeof(Rec), cmp_rec);
    int sorted[6] = {-1, 0, 3, 3, 5, 9};
    for (int i = 0; i < 6; i++) EXPECT_EQ(r[i + 1].key, sorted[i]);
    EXPECT_EQ(r[0].key, 0x5A5A5A5A);
    EXPECT_EQ(r[7].key, 0x5A5A5A5A);
}

TEST(BiosLibSort, LinearAndBinarySearch) {
    int v[] = {1, 3, 5, 7, 9, 11};
    for (int i = 0; i < 6; i++) {
        int key = v[i];
        EXPECT_EQ(k_bsearch(&key, v, 6, sizeof(int), cmp_int), &v[i]);
        EXPECT_EQ(k_lsearch(&key, v, 6, sizeof(int), cmp_int), &v[i]);
        // The values are odd, so one more is always absent: 2 falls in a gap and 12 lies past the
        // end.
        key++;
        EXPECT_EQ(k_bsearch(&key, v, 6, sizeof(int), cmp_int), nullptr);
        EXPECT_EQ(k_lsearch(&key, v, 6, sizeof(int), cmp_int), nullptr);
    }
    int key = 0;
    EXPECT_EQ(k_bsearch(&key, v, 0, sizeof(int), cmp_int), nullptr);
    EXPECT_EQ(k_lsearch(&key, nullptr, 3, sizeof(int), cmp_int), nullptr);
}

}  // namespace
