// The heap: blocks stay inside the memory handed to InitHeap, keep their
// contents, and pointers that are not live blocks are refused unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "lib_tty_capture.h"

namespace {

constexpr unsigned char kGuard = 0xA5;
constexpr unsigned char kFresh = 0xCC;

// Memory for a heap with guard bytes around it; the heap itself starts at
// an odd address and has an odd size, so the library must trim it.
struct Arena {
    std::vector<unsigned char> raw;
    size_t lead, size;
    Arena(size_t size_, size_t lead_ = 67) : raw(lead_ + size_ + 64, kGuard), lead(lead_), size(size_) {
        std::memset(raw.data() + lead, kFresh, size);
    }
    unsigned char* start() { return raw.data() + lead; }
    bool guards_intact() const {
        for (size_t i = 0; i < raw.size(); i++)
            if ((i < lead || i >= lead + size) && raw[i] != kGuard) return false;
        return true;
    }
    bool inside(const void* p, size_t n) const {
        auto a = static_cast<const unsigned char*>(p);
        return a >= raw.data() + lead && a + n <= raw.data() + lead + size;
    }
    std::vector<unsigned char> snapshot() const { return raw; }
};

TEST(BiosLibHeap, NoHeapUntilInitialised) {
    k_InitHeap(nullptr, 4096);
    EXPECT_EQ(k_malloc(4), nullptr);
    EXPECT_EQ(k_calloc(1, 4), nullptr);
    EXPECT_EQ(k_realloc(nullptr, 4), nullptr);
    unsigned char tiny[16];
    std::memset(tiny, kGuard, sizeof tiny);
    k_InitHeap(tiny + 1, 10);  // too small for one block after trimming
    EXPECT_EQ(k_malloc(1), nullptr);
    for (unsigned char c : tiny) EXPECT_EQ(c, kGuard);
}

TEST(BiosLibHeap, AllocationsAreAlignedDisjointAndReusable) {
    Arena a(1001);
    k_InitHeap(a.start(), a.size);
    std::vector<unsigned char*> blocks;
    for (;;) {
        auto p = static_cast<unsigned char*>(k_malloc(13));
        if (!p) break;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4, 0u);
        ASSERT_TRUE(a.inside(p, 16));  // 13 rounded up to 4
        std::memset(p, static_cast<int>(blocks.size()), 16);
        blocks.push_back(p);
    }
    EXPECT_GT(blocks.size(), 30u);
    EXPECT_TRUE(a.guards_intact());
    for (size_t i = 0; i < blocks.size(); i++)
        for (int j = 0; j < 16; j++) ASSERT_EQ(blocks[i][j], static_cast<unsigned char>(i));
    // Freed neighbours join again: one block of nearly the whole heap fits.
    for (unsigned char* p : blocks) k_free(p);
    void* big = k_malloc(900);
    EXPECT_NE(big, nullptr);
    EXPECT_EQ(k_malloc(200), nullptr);
    k_free(big);
    EXPECT_EQ(k_malloc(0x80000000u), nullptr);
    EXPECT_TRUE(a.guards_intact());
}

TEST(BiosLibHeap, ForeignAndStalePointersAreRefusedUnchanged) {
    Arena a(512);
    k_InitHeap(a.start(), a.size);
    auto p = static_cast<unsigned char*>(k_malloc(16));
    auto q = static_cast<unsigned char*>(k_malloc(16));
    ASSERT_TRUE(p && q);
    k_free(q);
    int local = 0;
    const std::vector<unsigned char> before = a.snapshot();
    void* bad[] = {&local, p + 4, p + 1, q, a.start() - 64, a.start() + a.size, a.start()};
    for (void* b : bad) {
        k_free(b);
        EXPECT_EQ(k_realloc(b, 8), nullptr) << b;
        EXPECT_EQ(a.snapshot(), before) << b;
    }
    // A header the program has overwritten is no block either, and the
    // walk stops there instead of trusting it.
    p[-8] ^= 0x40;
    const std::vector<unsigned char> corrupt = a.snapshot();
    k_free(p);
    EXPECT_EQ(k_malloc(8), nullptr);
    EXPECT_EQ(a.snapshot(), corrupt);
    EXPECT_TRUE(a.guards_intact());
}

TEST(BiosLibHeap, ReallocKeepsContentsAndCopiesOnlyTheOldBlock) {
    Arena a(1024);
    k_InitHeap(a.start(), a.size);
    auto p = static_cast<unsigned char*>(k_malloc(8));
    auto q = static_cast<unsigned char*>(k_malloc(8));  // blocks growing in place
    std::memcpy(p, "ABCDEFGH", 8);
    std::memcpy(q, "qqqqqqqq", 8);
    auto r = static_cast<unsigned char*>(k_realloc(p, 64));
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r, p);
    EXPECT_EQ(std::memcmp(r, "ABCDEFGH", 8), 0);
    for (int i = 8; i < 64; i++) ASSERT_EQ(r[i], kFresh) << i;  // nothing read past the old block
    EXPECT_EQ(std::memcmp(q, "qqqqqqqq", 8), 0);

    // Shrinking and growing into a free neighbour stay in place.
    EXPECT_EQ(k_realloc(r, 20), r);
    EXPECT_EQ(k_realloc(r, 60), r);
    EXPECT_EQ(std::memcmp(r, "ABCDEFGH", 8), 0);

    // Too big: NULL, and the old block is still there and intact.
    EXPECT_EQ(k_realloc(q, 4096), nullptr);
    EXPECT_EQ(std::memcmp(q, "qqqqqqqq", 8), 0);
    k_free(q);
    EXPECT_EQ(k_realloc(q, 8), nullptr);  // freed above: refused

    // Size 0 frees; NULL allocates.
    EXPECT_EQ(k_realloc(r, 0), nullptr);
    EXPECT_EQ(k_realloc(r, 8), nullptr);
    EXPECT_NE(k_realloc(nullptr, 8), nullptr);
    EXPECT_TRUE(a.guards_intact());
}

TEST(BiosLibHeap, CallocZeroesAndRefusesOverflow) {
    Arena a(256);
    k_InitHeap(a.start(), a.size);
    auto p = static_cast<unsigned char*>(k_calloc(3, 7));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 21; i++) EXPECT_EQ(p[i], 0);
    EXPECT_EQ(k_calloc(0x10000, 0x10001), nullptr);
    EXPECT_EQ(k_calloc(0x40000000, 4), nullptr);
}

TEST(BiosLibHeap, RandomWorkloadAgainstAModel) {
    Arena a(6000, 5);
    k_heap h;
    k_heap_init(&h, a.start(), a.size);
    std::mt19937 rng(2024);
    std::map<unsigned char*, std::pair<size_t, unsigned char>> live;
    unsigned char tag = 0;
    auto fill = [&](unsigned char* p, size_t n) {
        tag++;
        std::memset(p, tag, n);
        live[p] = {n, tag};
    };
    for (int step = 0; step < 4000; step++) {
        int op = rng() % 3;
        size_t n = rng() % 300;
        if (op == 0 || live.empty()) {
            auto p = static_cast<unsigned char*>(k_heap_alloc(&h, n));
            if (p) {
                ASSERT_TRUE(a.inside(p, n));
                for (auto& [q, info] : live) ASSERT_TRUE(p + n <= q || q + info.first <= p);
                fill(p, n);
            }
        } else {
            auto it = live.begin();
            std::advance(it, rng() % live.size());
            unsigned char* p = it->first;
            auto [len, t] = it->second;
            for (size_t i = 0; i < len; i++) ASSERT_EQ(p[i], t) << step;
            live.erase(it);
            if (op == 1) {
                ASSERT_EQ(k_heap_free(&h, p), 1);
                ASSERT_EQ(k_heap_free(&h, p), 0);  // twice: refused
            } else {
                auto r = static_cast<unsigned char*>(k_heap_realloc(&h, p, n));
                if (!r) {
                    if (n == 0) continue;
                    live[p] = {len, t};  // failed: the old block stays
                    continue;
                }
                ASSERT_TRUE(a.inside(r, n));
                for (size_t i = 0; i < std::min(len, n); i++) ASSERT_EQ(r[i], t) << step;
                fill(r, n);
            }
        }
    }
    EXPECT_TRUE(a.guards_intact());
    for (auto& [p, info] : live) EXPECT_EQ(k_heap_free(&h, p), 1);
    EXPECT_NE(k_heap_alloc(&h, 5800), nullptr);  // everything joined again
}

}  // namespace
