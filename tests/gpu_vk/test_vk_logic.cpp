// Decisions of the Vulkan renderer that need no device, and its
// performance-record JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vk_internal.h"
#include "vk_logic.h"

// Feeds hand-built inputs to the renderer's decision functions and compares the results with
// expected values, so no Vulkan instance or device is created. Most cases are stateless tables.
// The upload queue tests work through a flush callback that reaches the queue under test by a
// file-level pointer, which must be set before the first add. The aspect and JSON tests read and
// write the renderer's own s_ variables, so they first put these into a known state or leave a
// default behind.
extern "C" int vk_perf_json(char* out, int cap, int count);
extern "C" void vk_renderer_set_display_aspect(int num, int den);

using namespace vkr;

namespace {
// Each pair is one queue family: its capability flags, then whether it can present. The position
// in the list becomes the family index that the picker reports.
DevCandidate dev(VkPhysicalDeviceType t, std::vector<std::pair<VkQueueFlags, int>> fams) {
    DevCandidate d{};
    d.type = t;
    d.nfam = (uint32_t)fams.size();
    for (size_t i = 0; i < fams.size(); ++i) {
        d.fam_flags[i] = fams[i].first;
        d.fam_present[i] = fams[i].second;
    }
    return d;
}
constexpr auto kInt = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
constexpr auto kDis = VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU;
constexpr VkQueueFlags kGfx = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT;
}  // namespace

TEST(VkPick, DeviceAndFamily) {
    struct Case {
        const char* name;
        std::vector<DevCandidate> devs;
        int want;
        uint32_t fam;
    };
    // One family must both draw and present: in the third case family 0 cannot present and family
    // 1 has compute alone, so family 2 wins. The fourth case shows that this requirement outranks
    // the preference for a discrete GPU.
    const Case cases[] = {
        {"integrated then discrete", {dev(kInt, {{kGfx, 1}}), dev(kDis, {{kGfx, 1}})}, 1, 0},
        {"two discrete: the first", {dev(kDis, {{kGfx, 1}}), dev(kDis, {{kGfx, 1}})}, 0, 0},
        {"later family presents", {dev(kInt, {{kGfx, 0}, {VK_QUEUE_COMPUTE_BIT, 1}, {kGfx, 1}})}, 0, 2},
        {"discrete without present loses", {dev(kDis, {{kGfx, 0}}), dev(kInt, {{kGfx, 1}})}, 1, 0},
        {"nothing suitable", {dev(kDis, {{VK_QUEUE_COMPUTE_BIT, 1}})}, -1, 0},
    };
    for (const Case& c : cases) {
        // 99 is no family index in the table, so a pick that forgets to write its result fails the
        // comparison below.
        uint32_t fam = 99;
        EXPECT_EQ(pick_device(c.devs.data(), (uint32_t)c.devs.size(), &fam), c.want) << c.name;
        if (c.want >= 0) {
            // When nothing is picked the family in the table is a filler, so it is not compared.
            EXPECT_EQ(fam, c.fam) << c.name;
        }
    }
}

TEST(VkSwapchain, PresentModeFormatExtentDepthStencil) {
    const VkPresentModeKHR fifo_mail[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_MAILBOX_KHR};
    const VkPresentModeKHR fifo_imm[] = {VK_PRESENT_MODE_FIFO_KHR, VK_PRESENT_MODE_IMMEDIATE_KHR};
    // Mode 0 takes IMMEDIATE when it is offered, as two lines below, but does not accept MAILBOX
    // in its place and stays on FIFO, which Vulkan requires surfaces to support.
    EXPECT_EQ(choose_present_mode(0, fifo_mail, 2), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_present_mode(1, fifo_imm, 2), VK_PRESENT_MODE_FIFO_KHR);
    EXPECT_EQ(choose_present_mode(0, fifo_imm, 2), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(choose_present_mode(2, fifo_mail, 2), VK_PRESENT_MODE_MAILBOX_KHR);

    const VkSurfaceFormatKHR srgb_first[] = {{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                             {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR}};
    EXPECT_EQ(choose_surface_format(srgb_first, 2), VK_FORMAT_B8G8R8A8_UNORM);
    // The format and colour space must match as a pair. BGRA UNORM is present here but with
    // another colour space, so the RGBA entry is returned.
    const VkSurfaceFormatKHR no_pair[] = {{VK_FORMAT_R8G8B8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR},
                                          {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_EXTENDED_SRGB_LINEAR_EXT}};
    EXPECT_EQ(choose_surface_format(no_pair, 2), VK_FORMAT_R8G8B8A8_UNORM);

    // Vulkan reports 0xFFFFFFFF in both fields when the swapchain decides the surface size, so the
    // window size is used. Any real extent, such as 800 by 600 below, overrides the window size.
    VkExtent2D e = choose_extent({0xFFFFFFFFu, 0xFFFFFFFFu}, 1280, 720);
    EXPECT_EQ(e.width, 1280u);
    EXPECT_EQ(e.height, 720u);
    e = choose_extent({800, 600}, 1280, 720);
    EXPECT_EQ(e.width, 800u);

    const VkFormatFeatureFlags att = VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    EXPECT_EQ(choose_ds_format(att, att), VK_FORMAT_D24_UNORM_S8_UINT);
    EXPECT_EQ(choose_ds_format(0, att), VK_FORMAT_D32_SFLOAT_S8_UINT);
    // With neither format usable the result is still D24S8, not an error value, so a caller cannot
    // detect the failure from it.
    EXPECT_EQ(choose_ds_format(0, 0), VK_FORMAT_D24_UNORM_S8_UINT);
}

TEST(VkBackRead, OrderWhereOfferedElseBarriersUnlessForced) {
    struct Case {
        int forced;
        bool offered;
        int want;
    };
    // A forced value of -1 leaves the choice to the device. Forcing copy or barriers holds even
    // where ordering is offered, but forcing order without the offer drops to barriers.
    const Case cases[] = {{-1, true, kBackOrder},  {-1, false, kBackBarrier}, {kBackCopy, true, kBackCopy},
                          {kBackBarrier, true, kBackBarrier}, {kBackOrder, false, kBackBarrier},
                          {kBackOrder, true, kBackOrder}};
    for (const Case& c : cases) EXPECT_EQ(choose_back_read(c.forced, c.offered), c.want) << c.forced << c.offered;
}

TEST(VkPipelines, SlotFormulaAndShift) {
    // prog·60 + topo·30 + blend·6 + stencil·2 + cmask over five programs,
    // every slot distinct and inside the cache.
    ASSERT_EQ(kPipeSlots, 300);
    std::vector<int> seen(kPipeSlots, 0);
    for (int p = 0; p < kPipeProgs; ++p)
        for (int t = 0; t < 2; ++t)
            for (int b = 0; b < 5; ++b)
                for (int s = 0; s < 3; ++s)
                    for (int c = 0; c < 2; ++c) {
                        const int slot = pipe_slot(p, t, b, s, c);
                        // This must stop the test before the increment, because a wrong slot would
                        // index outside seen. The largest valid one is 4·60 + 30 + 4·6 + 2·2 + 1 =
                        // 299.
                        ASSERT_EQ(slot, p * 60 + t * 30 + b * 6 + s * 2 + c);
                        seen[slot]++;
                    }
    for (int n : seen) EXPECT_EQ(n, 1);
    // Both values equal 0.5 / scale - 1/64: 0.5 - 0.015625 = 0.484375 and 0.125 - 0.015625 =
    // 0.109375.
    EXPECT_FLOAT_EQ(px_shift(1), 0.484375f);
    EXPECT_FLOAT_EQ(px_shift(4), 0.109375f);
}

namespace {
int g_flushes;
UploadQueue* g_q;
// The callback has no parameters, hence the globals. It must empty the queue, as a real flush
// would, to make room for the rectangle that caused it.
void count_flush() {
    g_flushes++;
    g_q->n = 0;
}
std::string rects(const UploadQueue& q) {
    std::string s;
    for (int i = 0; i < q.n; ++i)
        s += "(" + std::to_string(q.r[i].x0) + "," + std::to_string(q.r[i].y0) + ")-(" + std::to_string(q.r[i].x1) +
             "," + std::to_string(q.r[i].y1) + ")";
    return s;
}
}  // namespace

TEST(VkUploadQueue, MergesSplitsAndFlushes) {
    UploadQueue q;
    g_q = &q;
    // Corners are inclusive, so columns 10..19 and 20..29 touch without overlapping and join into
    // one rectangle.
    up_add(&q, 10, 5, 19, 5, true, count_flush);
    up_add(&q, 20, 5, 29, 5, true, count_flush);
    EXPECT_EQ(rects(q), "(10,5)-(29,5)");
    // Touching rows of the same columns merge; a contained rectangle vanishes;
    // a containing one replaces.
    up_add(&q, 10, 6, 29, 8, true, count_flush);
    EXPECT_EQ(rects(q), "(10,5)-(29,8)");
    up_add(&q, 12, 6, 13, 7, true, count_flush);
    EXPECT_EQ(rects(q), "(10,5)-(29,8)");
    up_add(&q, 0, 0, 1023, 511, true, count_flush);
    EXPECT_EQ(rects(q), "(0,0)-(1023,511)");
    // Clamped at the far edges; empty after clamping is nothing.
    q.n = 0;
    up_add(&q, 1020, 0, 1030, 600, true, count_flush);
    EXPECT_EQ(rects(q), "(1020,0)-(1023,511)");

    q.n = 0;
    // A transfer takes a position and a size and wraps at the edges where up_add clamps. Columns
    // 1020..1027 become 1020..1023 and 0..3, rows 510..513 become 510..511 and 0..1, giving four
    // rectangles.
    up_add_transfer(&q, 1020, 510, 8, 4, true, count_flush);
    EXPECT_EQ(rects(q), "(1020,510)-(1023,511)(0,510)-(3,511)(1020,0)-(1023,1)(0,0)-(3,1)");

    // 64 scattered pixels fill the queue; the 65th flushes them and is queued
    // alone.
    q.n = 0;
    g_flushes = 0;
    // A step of 3 leaves two empty columns between pixels, so none of them merge.
    for (int i = 0; i < 64; ++i) up_add(&q, i * 3, 100, i * 3, 100, true, count_flush);
    EXPECT_EQ(q.n, 64);
    EXPECT_EQ(g_flushes, 0);
    up_add(&q, 500, 300, 500, 300, true, count_flush);
    EXPECT_EQ(g_flushes, 1);
    EXPECT_EQ(rects(q), "(500,300)-(500,300)");
    // Before the resources are ready a full queue collapses to its bounding box.
    q.n = 0;
    for (int i = 0; i < 64; ++i) up_add(&q, i * 3, 100, i * 3, 100, false, count_flush);
    up_add(&q, 500, 300, 500, 300, false, count_flush);
    // The count is still 1 from the flush above, which shows that the callback was not called
    // while not ready.
    EXPECT_EQ(g_flushes, 1);
    EXPECT_EQ(rects(q), "(0,100)-(500,300)");
}

TEST(VkUploadQueue, OddAreaKeepsTheNextSlotEven) {
    EXPECT_EQ(upload_aligned_texels(3 * 5), 16u);
    EXPECT_EQ(upload_aligned_texels(16), 16u);
    EXPECT_EQ(upload_aligned_texels(0), 0u);
}

TEST(VkStaging, BestFit) {
    StagingCacheEntry c[kStagingCache]{};
    // The handle is just the index plus one, a made-up value that is compared by nobody and never
    // passed to Vulkan.
    auto put = [&](int i, uint64_t size, int busy) { c[i] = StagingCacheEntry{(VkBuffer)(uintptr_t)(i + 1), {}, size, nullptr, busy}; };
    put(0, 4096, 0);
    put(1, 1024, 1);  // busy
    put(2, 2048, 0);
    put(3, 2048, 0);
    put(5, 512, 0);   // too small
    EXPECT_EQ(staging_best_fit(c, kStagingCache, 1000), 2);  // smallest fit, lowest index on ties
    EXPECT_EQ(staging_best_fit(c, kStagingCache, 3000), 0);
    EXPECT_EQ(staging_best_fit(c, kStagingCache, 5000), -1);
    EXPECT_EQ(staging_best_fit(c, kStagingCache, 512), 5);
}

TEST(VkPresentGeometry, LetterboxCpuRowsWideAspect) {
    struct Case {
        int sw, sh, aw, ah;
        Box want;
    };
    // For 4:3 in 1920x1080 the height limits: 1080·4/3 = 1440 wide, with (1920 - 1440)/2 = 240 at
    // each side. In 1280x1024 the width limits: 1280·3/4 = 960 high, with 32 above and below.
    const Case cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {1280, 1024, 4, 3, {0, 32, 1280, 960}},
    };
    for (const Case& c : cases) {
        const Box b = letterbox(c.sw, c.sh, c.aw, c.ah);
        EXPECT_EQ(b.x, c.want.x);
        EXPECT_EQ(b.y, c.want.y);
        EXPECT_EQ(b.w, c.want.w);
        EXPECT_EQ(b.h, c.want.h);
    }
    // Rows are measured against 240: 720·224/240 = 672, centred by (720 - 672)/2 = 24. A 480-row
    // frame fills the box, and a height that would round to 0 becomes 1.
    const Box r = cpu_frame_rect(Box{0, 0, 960, 720}, 224);
    EXPECT_EQ(r.h, 672);
    EXPECT_EQ(r.y, 24);
    EXPECT_EQ(cpu_frame_rect(Box{0, 0, 960, 720}, 480).h, 720);
    EXPECT_EQ(cpu_frame_rect(Box{0, 0, 960, 2}, 1).h, 1);
    int n, d;
    // The visible width is 1024 - 2·128 = 768, so the aspect is 4·1024 to 3·768, which is 16:9.
    // Below, 256 - 2·200 is negative, so the full 256 gives 3·256 = 768.
    wide_aspect(1024, 128, &n, &d);
    EXPECT_EQ(n, 4096);
    EXPECT_EQ(d, 2304);
    wide_aspect(256, 200, &n, &d);  // no visible part: the whole width
    EXPECT_EQ(d, 768);

    vk_renderer_set_display_aspect(16, 9);
    EXPECT_EQ(s_aspect_num, 16);
    // A zero term replaces the whole pair with 4:3, not just the bad half.
    vk_renderer_set_display_aspect(0, 9);
    EXPECT_EQ(s_aspect_num, 4);
    EXPECT_EQ(s_aspect_den, 3);
}

TEST(VkPresentGeometry, OverlayPlacementAndClip) {
    int x, y, cw, ch;
    osd_place(kOsdText, 640, 480, 100, 20, 0, &x, &y);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(y, 8);
    // The volume bar keeps 8 pixels from the right edge, 640 - 32 - 8 = 600, and is centred
    // vertically, (480 - 200)/2 = 140.
    osd_place(kOsdVolume, 640, 480, 32, 200, 0, &x, &y);
    EXPECT_EQ(x, 600);
    EXPECT_EQ(y, 140);
    // The last input slides the strip up from the bottom: 480 - 0.5·100 = 430. At 0 it sits at y =
    // 480, just out of view.
    osd_place(kOsdRewind, 640, 480, 600, 100, 0.5f, &x, &y);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(y, 430);
    // Centring would give x = (640 - 700)/2 = -30, which is held at 0; the clip then cuts the
    // width to 640.
    osd_place(kOsdMenu, 640, 480, 700, 100, 0, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 190);
    ASSERT_TRUE(osd_clip(640, 480, 0, 190, 700, 100, &cw, &ch));
    EXPECT_EQ(cw, 640);
    EXPECT_EQ(ch, 100);
    // A rewind strip fully below the bottom edge draws nothing.
    osd_place(kOsdRewind, 640, 480, 600, 100, 0.0f, &x, &y);
    EXPECT_FALSE(osd_clip(640, 480, x, y, 600, 100, &cw, &ch));
}

namespace {
// Counting opening braces equals counting entries as long as entries contain no nested objects.
int count_entries(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '{';
    return n;
}
}  // namespace

TEST(VkPerfJson, RingWindowAndCap) {
    s_perf_head = s_present_idx = 0;
    std::memset(&s_perf_cur, 0, sizeof s_perf_cur);
    char buf[200000];
    for (int count : {5, 0, -1}) {
        EXPECT_EQ(vk_perf_json(buf, sizeof buf, count), 2);
        EXPECT_STREQ(buf, "[]");
    }
    // 300 presents overrun the 256-entry ring, so frames 300 - 256 = 44 to 299 remain. Storing the
    // loop index in syncs lets the counters be matched to their frame.
    for (int i = 0; i < 300; ++i) {
        s_perf_cur.syncs = (uint32_t)i;
        perf_snapshot_present();
    }
    EXPECT_EQ(s_perf_cur.syncs, 0u);  // the next record starts empty
    int len = vk_perf_json(buf, sizeof buf, 500);
    std::string s(buf);
    ASSERT_EQ((int)s.size(), len);
    EXPECT_EQ(count_entries(s), 256);
    EXPECT_EQ(s.rfind("[{\"f\":44,\"qpc\":", 0), 0u);
    EXPECT_NE(s.find("\"sync\":299,"), std::string::npos);
    EXPECT_NE(s.find("{\"f\":299,"), std::string::npos);
    EXPECT_EQ(s.back(), ']');
    EXPECT_EQ(s.find(",,"), std::string::npos);
    EXPECT_NE(s.find("\"wide\":0,\"wclr\":0}]"), std::string::npos);
    EXPECT_EQ(count_entries(std::string(buf, (size_t)vk_perf_json(buf, sizeof buf, -1))), 256);
    vk_perf_json(buf, sizeof buf, 1);
    EXPECT_EQ(count_entries(buf), 1);
    EXPECT_EQ(std::string(buf).rfind("[{\"f\":299,", 0), 0u);

    // A small cap: nothing written at or past it; the array stops after the
    // entry that took the text to cap - 256 or more; the length tells.
    for (int cap : {1, 10, 150, 300, 700}) {
        // The 64 extra bytes hold a known filler, so a write at or past cap shows up.
        std::vector<char> out((size_t)cap + 64, '#');
        const int full = vk_perf_json(out.data(), cap, 500);
        for (size_t i = (size_t)cap; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "cap " << cap;
        // As with snprintf, the returned length may exceed the buffer; the terminator then sits at
        // cap - 1.
        EXPECT_EQ(out[(size_t)std::min(full, cap - 1)], 0) << "cap " << cap;
        if (full <= cap - 1) {
            // Not cut: whole entries, each begun below cap - 256.
            const std::string t(out.data());
            EXPECT_EQ((int)t.size(), full);
            EXPECT_EQ(t.back(), ']');
            const size_t last = t.rfind(",{");
            if (last != std::string::npos) {
                // The comparison stays signed because cap - 256 is negative for the smaller caps.
                EXPECT_LT((int)last, cap - 256);
            }
        } else {
            EXPECT_EQ((int)std::strlen(out.data()), cap - 1) << "cap " << cap;
        }
    }
    std::vector<char> big(2000, '#');
    const int part = vk_perf_json(big.data(), 2000, 500);
    ASSERT_LT(part, 2000);
    std::string p(big.data());
    EXPECT_EQ((int)p.size(), part);
    EXPECT_EQ(p.back(), ']');
    // Entries are added while the text is shorter than cap - 256.
    EXPECT_LT(count_entries(p), 256);
    // Without the closing bracket the text must have reached 1744, or another entry would have
    // been added.
    EXPECT_GE((int)p.size() - 1, 2000 - 256);
    EXPECT_LT((int)p.rfind(",{"), 2000 - 256);
}
