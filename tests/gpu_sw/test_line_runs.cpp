// The line walk as runs of one colour, which the hardware renderers draw as
// one quad each: the runs must light exactly the walk's pixels in its colours.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <utility>
#include <vector>

#include "brevian/gpu/gpu_line.h"

namespace {

struct Line {
    int x0, y0;
    uint16_t c0;
    int x1, y1;
    uint16_t c1;
    int runs;  // expected number of runs, or -1 to skip the count
};

}  // namespace

TEST(LineRuns, RunsLightTheWalksPixelsOnce) {
    const Line lines[] = {
        {5, 5, 0x7FFF, 5, 5, 0x7FFF, 1},       // one pixel
        {0, 3, 0x001F, 40, 3, 0x001F, 1},      // flat row
        {40, 3, 0x001F, 0, 3, 0x001F, 1},      // walked leftwards
        {7, 30, 0x03E0, 7, 0, 0x03E0, 1},      // flat column, upwards
        {0, 0, 0x7C00, 20, 20, 0x7C00, 21},    // diagonal: every pixel its own run
        {0, 0, 0x1234, 31, 4, 0x1234, -1},     // shallow
        {3, 50, 0x4321, -2, 0, 0x4321, -1},    // steep, leftwards
        {0, 0, 0x0000, 31, 0, 0x001F, 32},     // shaded: red steps every pixel
        {0, 0, 0x0000, 62, 0, 0x001F, -1},     // shaded: a step every other pixel
        {-10, -10, 0x0421, 300, 120, 0x7FFF, -1},
    };
    for (const Line& l : lines) {
        std::map<std::pair<int, int>, uint16_t> walk, lit;
        psx_shaded_line_walk(l.x0, l.y0, l.c0, l.x1, l.y1, l.c1,
                             [&](int x, int y, uint16_t c) { walk[{x, y}] = c; });
        int runs = 0, twice = 0;
        psx_shaded_line_runs(l.x0, l.y0, l.c0, l.x1, l.y1, l.c1, [&](int x0, int y0, int x1, int y1, uint16_t c) {
            runs++;
            EXPECT_TRUE(x0 <= x1 && y0 <= y1 && (x0 == x1 || y0 == y1));
            for (int y = y0; y <= y1; y++)
                for (int x = x0; x <= x1; x++) twice += lit.insert({{x, y}, c}).second ? 0 : 1;
        });
        SCOPED_TRACE(testing::Message() << "line " << l.x0 << "," << l.y0 << " to " << l.x1 << "," << l.y1);
        EXPECT_EQ(twice, 0);
        EXPECT_EQ(lit, walk);
        if (l.runs >= 0) EXPECT_EQ(runs, l.runs);
        EXPECT_LE(runs, int(walk.size()));
    }
}

TEST(LineRuns, ShadedRowSplitsWhereTheColourSteps) {
    // 0 to 1 in red over 4 steps: the colour changes once, at the last pixel.
    std::vector<std::array<int, 5>> got;
    psx_shaded_line_runs(10, 2, 0x0000, 14, 2, 0x0001, [&](int x0, int y0, int x1, int y1, uint16_t c) {
        got.push_back({x0, y0, x1, y1, c});
    });
    const std::vector<std::array<int, 5>> want = {{10, 2, 13, 2, 0}, {14, 2, 14, 2, 1}};
    EXPECT_EQ(got, want);
}
