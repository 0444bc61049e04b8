// psxtool runtime-ui: the standard menu driven by inputs, the state line
// after each input, and the last frame written as PNG.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "scratch_dir.h"
#include "stb_image.h"
#include "tool_run.h"

namespace {

const std::string kTool = PSXTOOL_PATH;

TEST(RuntimeUiTool, VolumeStepsAndPicture) {
    ScratchDir dir;
    const std::string png = dir / "m.png";
    const ToolRun r = run_tool(kTool + " runtime-ui --features 0x800 --input TOGGLE,ACCEPT,RIGHT,RIGHT --png " + png);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "section=Audio row=0 key=audio.volume value=0 status=-\n"
              "section=Audio row=0 key=audio.volume value=0 status=-\n"
              "section=Audio row=0 key=audio.volume value=5 status=Saved\n"
              "section=Audio row=0 key=audio.volume value=10 status=Saved\n");
    int w = 0, h = 0, n = 0;
    unsigned char* px = stbi_load(png.c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 224);
    EXPECT_EQ(px[0], 125);
    EXPECT_EQ(px[1], 125);
    EXPECT_EQ(px[2], 125);
    stbi_image_free(px);
}

TEST(RuntimeUiTool, NavigationLines) {
    const struct {
        const char* args;
        const char* last;
        int status;
    } kCases[] = {
        // Display and Graphics; DOWN to Graphics, in, LEFT on the first
        // BOOL toggles it on.
        {"--features 0x11 --input TOGGLE,DOWN,ACCEPT,LEFT",
         "section=Graphics row=0 key=graphics.integer_scale value=1 status=Saved", 0},
        // The view mode's choices with adaptive only: 0 -> 2.
        {"--features 0x4 --view-modes 4 --input TOGGLE,ACCEPT,RIGHT",
         "section=Display row=0 key=display.view_mode value=2 status=Saved", 0},
        // An action shows "Done"; without inputs the menu is opened once.
        {"--features 0x1000 --input TOGGLE,ACCEPT,ACCEPT", "section=System row=0 key=system.resume value=- status=Done", 0},
        {"--features 0x1000 --size 640x448", "section=System row=0 key=system.resume value=- status=-", 0},
        {"--features 0x20000", "psxtool runtime-ui: features 0x20000 name no standard item", 1},
        {"--features 0x800 --input TOGGLE,JUMP", "psxtool runtime-ui: unknown input 'JUMP'", 2},
        {"--features 0x800 --size 0x10", "psxtool runtime-ui: bad size '0x10' (WxH, 1..8192)", 2},
    };
    for (const auto& c : kCases) {
        const ToolRun r = run_tool(kTool + " runtime-ui " + c.args);
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.out;
        std::string last = r.out;
        while (!last.empty() && last.back() == '\n') last.pop_back();
        const size_t nl = last.find('\n');
        if (c.status == 0 && nl != std::string::npos) last = last.substr(last.rfind('\n') + 1);
        if (c.status != 0) last = last.substr(0, last.find('\n'));
        EXPECT_EQ(last, c.last) << c.args;
    }
}

}  // namespace
