// The console's line walk, shared by the software, OpenGL and Vulkan
// renderers so that all three light the same pixels in the same colours.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>

// Calls plot(x, y) for every pixel from (x0, y0) to (x1, y1), both ends
// included, in the order the line is walked.
template <class Plot>
inline void psx_line_walk(int x0, int y0, int x1, int y1, Plot&& plot) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    int x = x0, y = y0;
    for (;;) {
        plot(x, y);
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 <= dx) {
            y += sy;
            err += dx;
        }
        if (e2 >= -dy) {
            x += sx;
            err -= dy;
        }
    }
}

// The same walk with plot(x, y, colour): each 5-bit channel steps from c0's
// to c1's over max(|dx|, |dy|) steps, truncated toward zero at every pixel.
template <class Plot>
inline void psx_shaded_line_walk(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Plot&& plot) {
    const int n = std::max({std::abs(x1 - x0), std::abs(y1 - y0), 1});
    int ch0[3], d[3], acc[3] = {0, 0, 0};
    for (int k = 0; k < 3; ++k) {
        ch0[k] = (c0 >> (5 * k)) & 31;
        d[k] = ((c1 >> (5 * k)) & 31) - ch0[k];
    }
    psx_line_walk(x0, y0, x1, y1, [&](int x, int y) {
        uint16_t c = 0;
        for (int k = 0; k < 3; ++k) {
            c = uint16_t(c | ((ch0[k] + acc[k] / n) << (5 * k)));
            acc[k] += d[k];
        }
        plot(x, y, c);
    });
}

// The same pixels and colours as runs: each run of neighbouring pixels of one
// colour in a row or a column becomes span(x0, y0, x1, y1, colour), corners
// inclusive with x0 <= x1 and y0 <= y1. The walk lights no pixel twice, so
// the runs never overlap and may be drawn in one batch.
template <class Span>
inline void psx_shaded_line_runs(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, Span&& span) {
    struct Run {
        int x0, y0, x1, y1;
        uint16_t c;
        bool set;
    } run{0, 0, 0, 0, 0, false};
    psx_shaded_line_walk(x0, y0, c0, x1, y1, c1, [&](int x, int y, uint16_t c) {
        if (run.set && c == run.c) {
            if (run.y0 == y && run.y1 == y && (x == run.x1 + 1 || x == run.x0 - 1)) {
                run.x0 = std::min(run.x0, x);
                run.x1 = std::max(run.x1, x);
                return;
            }
            if (run.x0 == x && run.x1 == x && (y == run.y1 + 1 || y == run.y0 - 1)) {
                run.y0 = std::min(run.y0, y);
                run.y1 = std::max(run.y1, y);
                return;
            }
        }
        if (run.set) span(run.x0, run.y0, run.x1, run.y1, run.c);
        run = Run{x, y, x, y, c, true};
    });
    if (run.set) span(run.x0, run.y0, run.x1, run.y1, run.c);
}
