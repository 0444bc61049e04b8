// A fresh software rasteriser over a private VRAM for every test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu_sw/gpu_sw.h"

class SwTest : public ::testing::Test {
protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512, 0);

    void SetUp() override {
        sw_renderer_init(vram.data());
        sw_renderer_set_scale(1);
        sw_set_texture_filter(0);
        sw_wide_configure(0, 0);
        sw_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        sw_set_perspective_triangle(0, 0, 0, 0);
        gpu_vram_dirty_set_tracking(0);
    }
    void TearDown() override {
        sw_renderer_set_scale(1);
        sw_wide_configure(0, 0);
        sw_renderer_init(nullptr);
    }

    uint16_t& px(int x, int y) { return vram[size_t(y) * 1024 + size_t(x)]; }
    // Pixels of row y in [x0, x1] that differ from 0.
    int row_count(int y, int x0 = 0, int x1 = 1023) {
        int n = 0;
        for (int x = x0; x <= x1; ++x) n += px(x, y) != 0;
        return n;
    }
    int total_count() {
        int n = 0;
        for (uint16_t p : vram) n += p != 0;
        return n;
    }
    // Hi-res pixels of the native rectangle (x, y, w, h) as 0xFFRRGGBB.
    std::vector<uint32_t> hires(int x, int y, int w, int h) {
        const int s = sw_renderer_scale();
        std::vector<uint32_t> out(size_t(w * s) * size_t(h * s));
        sw_render_display_hires(out.data(), w * s * 4, x, y, w, h);
        return out;
    }
};

inline uint16_t rgb15(int r, int g, int b) { return uint16_t(r | (g << 5) | (b << 10)); }
