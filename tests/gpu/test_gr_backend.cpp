// The renderer table: default table, selection with fallback, optional slots.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/gpu_sw/gpu_sw.h"

namespace {

int g_wide_clear_calls;
void rec_wide_clear(int, int, int, uint16_t) { g_wide_clear_calls++; }
int rec_render_wide(uint32_t*, int, int, int, int) { return 7; }

// A table with only the slots this test touches.
GpuRenderBackend partial_table() {
    GpuRenderBackend t;
    std::memset(&t, 0, sizeof t);
    t.name = "partial";
    return t;
}

std::string capture_stdout(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

TEST(GrBackend, SoftwareIsTheDefaultTable) {
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
    EXPECT_STREQ(SW_BACKEND.name, "software");
    // Every slot of the software table is filled.
    const void* const* slots = reinterpret_cast<const void* const*>(&SW_BACKEND);
    for (int i = 1; i <= 38; i++) EXPECT_NE(slots[i], nullptr) << "slot " << i;
    // Forwarders reach the software table: a pixel written through it reads
    // back once the software back end has adopted a VRAM array.
    static uint16_t vram[1024 * 512];
    gr_init(vram);
    gr_vram_write(5, 6, 0x1234);
    EXPECT_EQ(vram[6 * 1024 + 5], 0x1234);
    EXPECT_EQ(gr_vram_read(5, 6), 0x1234);
}

TEST(GrBackend, HardwareTablesAreSelectedAndUnknownOnesFallBack) {
    struct Case {
        GrBackend asked;
        const char* line;
        GrBackend got;
    } cases[] = {
        {GR_BACKEND_VULKAN, "brevian: renderer = vulkan (vulkan)\n", GR_BACKEND_VULKAN},
        {GR_BACKEND_OPENGL, "brevian: renderer = opengl (opengl)\n", GR_BACKEND_OPENGL},
        {(GrBackend)7, "", GR_BACKEND_SOFTWARE},
        {GR_BACKEND_SOFTWARE, "", GR_BACKEND_SOFTWARE},
    };
    static GrBackend asked;
    for (const Case& c : cases) {
        asked = c.asked;
        std::string out = capture_stdout([] { gr_set_backend(asked); });
        EXPECT_EQ(out, c.line) << "asked " << (int)c.asked;
        EXPECT_EQ(gr_backend(), c.got);
    }
    gr_set_backend(GR_BACKEND_SOFTWARE);
}

TEST(GrBackend, OptionalSlotsMayBeEmpty) {
    GpuRenderBackend t = partial_table();
    gr_set_backend_table_for_tests(&t, GR_BACKEND_VULKAN);
    EXPECT_EQ(gr_backend(), GR_BACKEND_VULKAN);
    // Empty optional slots: the forwarders do nothing and return 0.
    uint32_t px = 0xDEADBEEF;
    int ow = -1, oh = -1;
    EXPECT_EQ(gr_wide_dump_full(&px, 1, &ow, &oh, 0), 0);
    EXPECT_EQ(px, 0xDEADBEEFu);
    EXPECT_EQ(ow, -1);
    EXPECT_EQ(gr_render_wide_display(&px, 4, 0, 0, 1), 0);
    EXPECT_EQ(gr_wide_supported(), 0);
    gr_set_precise_triangle(1, 0, 0, 0, 0, 0, 0);
    gr_set_perspective_triangle(1, 1, 1, 1);
    gr_wide_configure(1, 1);
    gr_wide_set_target(0);
    gr_wide_disable_target();
    gr_wide_clear(0, 0, 1, 0);
    gr_wide_clear_margins(0, 0, 1, 0, 3);

    // Filled optional slots are called and their results passed back.
    t.wide_clear = rec_wide_clear;
    t.render_wide_display = rec_render_wide;
    g_wide_clear_calls = 0;
    gr_wide_clear(0, 0, 1, 0);
    EXPECT_EQ(g_wide_clear_calls, 1);
    EXPECT_EQ(gr_wide_supported(), 1);
    EXPECT_EQ(gr_render_wide_display(&px, 4, 0, 0, 1), 7);
    EXPECT_EQ(gr_wide_dump_full(&px, 1, &ow, &oh, 0), 0);

    gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);
}

// A table whose pixels are a pattern of their position and whose rectangle
// read-out writes something else: a row read through it must be the pixels.
uint16_t pattern_read(int x, int y) { return uint16_t(x * 7 + y * 1031 + 1); }
void wrong_transfer_out(int, int, int w, int h, uint16_t* d) {
    for (int i = 0; i < w * h; i++) d[i] = 0xBAD0;
}

// A row of VRAM pixels read at once is the pixels read one by one, for the
// software table (a rectangle read-out) and any other (pixel by pixel):
// rows inside VRAM, over its left and right edges, wider than it, and rows
// above and below it, which read 0.
TEST(GrBackend, RowsReadAsTheirPixels) {
    static uint16_t vram[1024 * 512];
    for (int i = 0; i < 1024 * 512; i++) vram[i] = uint16_t(i * 2654435761u >> 13);
    gr_init(vram);
    GpuRenderBackend other = partial_table();
    other.vram_read = pattern_read;
    other.vram_transfer_out = wrong_transfer_out;
    struct Row {
        int x, y, n;
    } rows[] = {{0, 0, 1}, {0, 0, 1024}, {100, 7, 320}, {900, 511, 320}, {-5, 3, 20},
                {-40, 200, 1100}, {1023, 9, 1}, {1020, 0, 8}, {0, -1, 16}, {10, 512, 16}, {-30, 5, 30}, {1024, 5, 4}};
    for (const GpuRenderBackend* t : {(const GpuRenderBackend*)&SW_BACKEND, (const GpuRenderBackend*)&other}) {
        gr_set_backend_table_for_tests(t, GR_BACKEND_SOFTWARE);
        for (const Row& r : rows) {
            std::vector<uint16_t> got(size_t(r.n) + 1, 0xDEAD), want(size_t(r.n) + 1, 0xDEAD);
            gpu_vram_peek_row(r.x, r.y, r.n, got.data());
            for (int i = 0; i < r.n; i++) want[size_t(i)] = gpu_vram_peek(r.x + i, r.y);
            EXPECT_EQ(got, want) << t->name << ": " << r.n << " pixels from (" << r.x << ", " << r.y << ")";
        }
    }
    gr_set_backend_table_for_tests(nullptr, GR_BACKEND_SOFTWARE);
}

// Registration fills one kind's slot: it makes the table the active one only
// for the software kind while software is in effect, never behind the back
// of a selected hardware table; unknown kinds are ignored.
TEST(GrBackend, RegistrationReplacesOnlyItsOwnKind) {
    const GpuRenderBackend* gl = gr_backend_table(GR_BACKEND_OPENGL);
    ASSERT_NE(gl, nullptr);
    EXPECT_EQ(gr_backend_table(GR_BACKEND_SOFTWARE), &SW_BACKEND);
    EXPECT_EQ(gr_backend_table((GrBackend)3), nullptr);
    EXPECT_EQ(gr_backend_table((GrBackend)-1), nullptr);

    static GpuRenderBackend hw = partial_table();  // no wide conversion
    static GpuRenderBackend sw = partial_table();
    sw.name = "other software";
    sw.render_wide_display = rec_render_wide;
    gr_register_backend(GR_BACKEND_OPENGL, &hw);
    std::string out = capture_stdout([] { gr_set_backend(GR_BACKEND_OPENGL); });
    EXPECT_EQ(out, "brevian: renderer = opengl (partial)\n");
    gr_register_backend(GR_BACKEND_SOFTWARE, &sw);
    gr_register_backend((GrBackend)7, &sw);
    EXPECT_EQ(gr_backend(), GR_BACKEND_OPENGL);
    EXPECT_EQ(gr_wide_supported(), 0) << "the selected table stays in use";
    gr_set_backend(GR_BACKEND_SOFTWARE);
    EXPECT_EQ(gr_render_wide_display(nullptr, 4, 0, 0, 1), 7) << "software now selects the new table";

    gr_register_backend(GR_BACKEND_OPENGL, nullptr);
    out = capture_stdout([] { gr_set_backend(GR_BACKEND_OPENGL); });
    EXPECT_NE(out.find("requested but unavailable"), std::string::npos) << out;
    EXPECT_EQ(gr_backend(), GR_BACKEND_SOFTWARE);

    gr_register_backend(GR_BACKEND_OPENGL, gl);
    gr_register_backend(GR_BACKEND_SOFTWARE, &SW_BACKEND);
    EXPECT_EQ(gr_backend_table(GR_BACKEND_SOFTWARE), &SW_BACKEND);
    EXPECT_EQ(gr_backend_table(GR_BACKEND_OPENGL), gl);
}

}  // namespace
