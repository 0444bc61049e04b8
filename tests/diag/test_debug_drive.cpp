// The drive-and-capture commands against a live machine: injected input and
// scripted routes as the pad sampling consumes them, save-state refusals,
// turbo, the one-shot block break, the frame history and its snapshots, and
// the PNG and raw images of the display, the display ring and VRAM.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "brevian/core/cpu_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/savestate/psx_savestate.h"
#include "brevian/platform/psx_platform.h"

namespace fs = std::filesystem;

namespace {

// Runs one request and returns a copy of the reply without its final newline, so the tables below
// can hold replies as raw strings with nothing appended.
std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    std::string s(r, n);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

struct Case {
    const char* request;
    const char* reply;  // whole reply line
};

// Sends the requests in table order against the same machine, so a case may rely on what an
// earlier one changed. A mismatch names its request, and the remaining cases still run.
void check(const Case* cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(run(cases[i].request), cases[i].reply) << cases[i].request;
}
// The number of cases comes from sizeof, so the argument has to be the array itself and not a
// pointer to it.
#define CHECK_CASES(c) check(c, sizeof c / sizeof c[0])

size_t count_of(const std::string& s, const std::string& what) {
    // The search goes on one character after each match, so overlapping matches would be counted
    // too. The texts counted in these tests do not overlap themselves.
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) n++;
    return n;
}

// Reads a whole file as bytes. A file that cannot be opened gives an empty vector, which the size
// checks and the PNG reader then turn into a test failure.
std::vector<uint8_t> slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The bytes are widened before the shift, because a byte of 0x80 or more moved up by 24 as a plain
// int would run into the sign bit.
uint32_t be32(const uint8_t* p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

// The RGB pixels of a PNG made of stored deflate blocks (the writer's own
// form), with its width and height.
std::vector<uint8_t> png_pixels(const std::vector<uint8_t>& png, uint32_t* w, uint32_t* h) {
    static const uint8_t kSig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // 33 bytes are the signature of 8 plus the header chunk of 25: length, type, 13 bytes of data
    // and checksum. With anything shorter or with another signature the result is empty and the
    // caller's width and height keep their values, which is why the tests set them to 0 first.
    if (png.size() < 33 || std::memcmp(png.data(), kSig, 8) != 0) return {};
    *w = be32(&png[16]);
    *h = be32(&png[20]);
    std::vector<uint8_t> z;
    // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte checksum, so the next one
    // starts 12 bytes plus the length further on. The data of the IDAT chunks is joined before it
    // is unpacked, because one zlib stream may be spread over several of them. Checksums are not
    // tested.
    for (size_t o = 8; o + 12 <= png.size();) {
        const uint32_t len = be32(&png[o]);
        if (std::memcmp(&png[o + 4], "IDAT", 4) == 0) z.insert(z.end(), &png[o + 8], &png[o + 8 + len]);
        o += 12 + len;
    }
    std::vector<uint8_t> raw;
    size_t o = 2;  // zlib header
    // A stored block has a header of 5 bytes: one whose lowest bit marks the last block, then the
    // length and its complement. The length is little-endian, so the bytes 00 04 mean 1024. This
    // needs no inflate code, but it depends on the writer never emitting a compressed block.
    for (bool last = false; !last && o + 5 <= z.size();) {
        last = z[o] & 1;
        const uint32_t len = z[o + 1] | z[o + 2] << 8;
        raw.insert(raw.end(), &z[o + 5], &z[o + 5 + len]);
        o += 5 + len;
    }
    std::vector<uint8_t> rgb;
    // Each row is preceded by one filter byte, so a row of 320 pixels takes 961 bytes. The byte is
    // dropped without being applied, which is right for unfiltered rows. A stream that ends early
    // gives fewer rows, so callers compare the size of the result with width times height times 3.
    const size_t row = 1 + 3 * (size_t)*w;
    for (uint32_t y = 0; y < *h && (y + 1) * row <= raw.size(); y++)
        rgb.insert(rgb.end(), &raw[y * row + 1], &raw[(y + 1) * row]);
    return rgb;
}

// Fixture for commands that read the machine and write files. It attaches the processor state to
// the debug server, picks the software renderer, starts the bus rings and moves the process into
// an empty folder of its own, where the relative output paths of the commands end up.
class DebugDrive : public Machine {
protected:
    fs::path dir_, old_cwd_;
    void SetUp() override {
        Machine::SetUp();
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
        gr_set_backend(GR_BACKEND_SOFTWARE);
        gpu_init();
        debug_server_set_cpu(&cpu);
        ASSERT_TRUE(debug_server_bus_rings_start());
        // Arming the break keeps its hit count, so a count left by another test would spoil the
        // check for exactly one hit.
        s_dirty_break_active = 0;
        s_dirty_break_hits = 0;
        old_cwd_ = fs::current_path();
        // The process number keeps test processes that run at the same time out of each other's
        // folder. Removing the folder first clears what an earlier process with the same number
        // may have left, so checks of the directory listing start from nothing.
        dir_ = fs::temp_directory_path() / ("brv_drive_" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override {
        // The process leaves the folder before it is deleted, and later tests find the working
        // directory they expect.
        fs::current_path(old_cwd_);
        fs::remove_all(dir_);
        bus_hooks_reset_for_tests();
        debug_state_reset_for_tests();
        Machine::TearDown();
    }
    // The display at (0, 0), w x 240, 15-bit, on.
    void display_on(uint32_t width_mode) {
        gpu_write_gp1(0x05000000u);               // display area origin
        gpu_write_gp1(0x08000000u | width_mode);  // horizontal resolution, 15-bit
        // The parameter of this command is inverted: 0 turns the display on and 1 turns it off, as
        // the screenshot test does later. The width mode 1 in the command above selects 320
        // pixels.
        gpu_write_gp1(0x03000000u);               // display on
    }
    // Writes pixels straight into VRAM, 1024 words to a row, without going through drawing
    // commands, so the drawing area has no effect on it. Nothing is clipped: the rectangle has to
    // lie inside the 1024 by 512 words.
    void fill(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint16_t c) {
        for (uint32_t j = 0; j < h; j++)
            for (uint32_t i = 0; i < w; i++) gpu_get_vram_ptr()[((int)(y + j)) * 1024 + ((int)(x + i))] = (uint16_t)(c);
    }
};

TEST_F(DebugDrive, PressHoldAndClear) {
    EXPECT_EQ(run(R"({"cmd":"press","id":1,"buttons":16384})"), R"({"id":1,"ok":true})");
    // Each read of the override uses up one frame. A press without "frames" lasts two, so two
    // reads give 0x4000, the hexadecimal form of 16384, and the third gives -1 for no override.
    EXPECT_EQ(debug_server_get_input_override(), 0x4000);
    EXPECT_EQ(debug_server_get_input_override(), 0x4000);
    EXPECT_EQ(debug_server_get_input_override(), -1);

    // frames 0 holds until cleared.
    EXPECT_EQ(run(R"({"cmd":"press","id":2,"buttons":"0x10","frames":0})"), R"({"id":2,"ok":true})");
    // Fifty reads are far more than the default two frames, so a held press that was still being
    // counted down would show.
    for (int i = 0; i < 50; i++) ASSERT_EQ(debug_server_get_input_override(), 0x10);
    EXPECT_EQ(run(R"({"cmd":"clear_input","id":3})"), R"({"id":3,"ok":true})");
    EXPECT_EQ(debug_server_get_input_override(), -1);

    // A negative button word is treated like a missing one. The check after the table makes sure
    // that a refused request leaves no override behind.
    const Case refusals[] = {
        {R"({"cmd":"press","id":4})", R"({"id":4,"ok":false,"error":"missing buttons"})"},
        {R"({"cmd":"press","id":4,"buttons":-1})", R"({"id":4,"ok":false,"error":"missing buttons"})"},
        {R"({"cmd":"set_input","id":5})", R"({"id":5,"ok":false,"error":"missing buttons"})"},
    };
    CHECK_CASES(refusals);
    EXPECT_EQ(debug_server_get_input_override(), -1);
}

// The four axes are reported as lx, ly, rx, ry. An axis that is not given rests at the centre,
// 128; 300 is cut to 255, and a negative value counts as not given. If no axis is given the
// override is marked invalid, while 0 is a real position and keeps it valid.
TEST_F(DebugDrive, StickOverride) {
    struct {
        const char* sticks;
        const char* axes;
        const char* valid;
    } cases[] = {
        {R"("ly":7)", "[128,7,128,128]", "true"},
        {R"("lx":0)", "[0,128,128,128]", "true"},
        {R"("lx":300,"ry":255,"rx":-4)", "[255,128,128,255]", "true"},
        {R"("lx":-1)", "[128,128,128,128]", "false"},
        {"", "[128,128,128,128]", "false"},
    };
    for (const auto& c : cases) {
        for (const char* cmd : {"set_input", "press"}) {
            // The same button word goes out in two notations: quoted hexadecimal for set_input and
            // plain decimal for press, since 0xFFBF is 65471. The comma is added only when there
            // are axes, because a trailing one would break the JSON.
            const std::string req = std::string(R"({"cmd":")") + cmd + R"(","buttons":)" +
                                    (cmd[0] == 's' ? R"("FFBF")" : "65471") + (c.sticks[0] ? "," : "") + c.sticks + "}";
            ASSERT_EQ(run(req), R"({"id":0,"ok":true})") << req;
            const std::string st = run(R"({"cmd":"pad_status"})");
            EXPECT_NE(st.find(std::string("\"override\":65471,")), std::string::npos) << st;
            EXPECT_NE(st.find(std::string("\"override_axes\":") + c.axes + ",\"override_axes_valid\":" + c.valid),
                      std::string::npos)
                << req << " -> " << st;
            uint8_t got[4];
            // The function used by the pad code must agree with the status reply: 1 when an axis
            // was given, 0 otherwise.
            EXPECT_EQ(debug_server_get_axis_override(got), std::string(c.valid) == "true" ? 1 : 0) << req;
        }
    }
    // set_input holds (frames 0); press counts its default two.
    EXPECT_NE(run(R"({"cmd":"set_input","buttons":"0x1234"})").find("true"), std::string::npos);
    EXPECT_NE(run(R"({"cmd":"pad_status"})").find("\"override\":4660,\"override_frames\":0"), std::string::npos);
    run(R"({"cmd":"press","buttons":"0x1234"})");
    EXPECT_NE(run(R"({"cmd":"pad_status"})").find("\"override\":4660,\"override_frames\":2"), std::string::npos);
}

// Builds a route, plays it by reading the override as the pad sampling would, and follows the
// index and the frames left through start, end, stop, restart and clear.
TEST_F(DebugDrive, RouteFeedsItsStepsThenEnds) {
    const Case build[] = {
        {R"({"cmd":"input_route_start","id":1})", R"({"id":1,"ok":false,"error":"input route is empty"})"},
        {R"({"cmd":"input_route_append","id":2,"frames":3,"buttons":16})", R"({"id":2,"ok":true,"steps":1})"},
        {R"({"cmd":"input_route_append","id":3,"frames":1,"buttons":0})", R"({"id":3,"ok":true,"steps":2})"},
        // Frames are tested before buttons.
        {R"({"cmd":"input_route_append","id":4,"frames":0,"buttons":70000})", R"({"id":4,"ok":false,"error":"frames must be positive"})"},
        {R"({"cmd":"input_route_append","id":4,"buttons":1})", R"({"id":4,"ok":false,"error":"frames must be positive"})"},
        {R"({"cmd":"input_route_append","id":5,"frames":1,"buttons":65536})", R"({"id":5,"ok":false,"error":"buttons must be a 16-bit pad word"})"},
        {R"({"cmd":"input_route_append","id":5,"frames":1})", R"({"id":5,"ok":false,"error":"buttons must be a 16-bit pad word"})"},
        {R"({"cmd":"press","id":6,"buttons":"0x99","frames":0})", R"({"id":6,"ok":true})"},
        {R"({"cmd":"input_route_start","id":7})", R"({"id":7,"ok":true,"steps":2,"start_frame":0})"},
        // While active nothing is appended, whatever the step says.
        {R"({"cmd":"input_route_append","id":8,"frames":0,"buttons":-3})", R"({"id":8,"ok":false,"error":"input route is active"})"},
        {R"({"cmd":"input_route_status","id":9})", R"({"id":9,"ok":true,"active":true,"steps":2,"index":0,"remaining":3})"},
    };
    CHECK_CASES(build);
    // The first step gives 0x10 for its three frames and the second gives 0x00 for one, which
    // means no button and is different from -1 for no override. The press of 0x99 that was held
    // before the start does not come back after the end.
    const int want[] = {0x10, 0x10, 0x10, 0x00, -1, -1};
    for (int w : want) EXPECT_EQ(debug_server_get_input_override(), w);
    // A finished route keeps its steps, and its index equals the number of steps, one past the
    // last.
    EXPECT_EQ(run(R"({"cmd":"input_route_status","id":10})"),
              R"({"id":10,"ok":true,"active":false,"steps":2,"index":2,"remaining":0})");

    // Stop keeps the steps and the index; a restart begins at the first step.
    run(R"({"cmd":"input_route_start"})");
    // One read takes a frame from the three of the first step, so the stop falls inside that step.
    // The index stays at 0, while the frames left are reported as 0.
    debug_server_get_input_override();
    EXPECT_EQ(run(R"({"cmd":"input_route_stop","id":11})"), R"({"id":11,"ok":true})");
    EXPECT_EQ(run(R"({"cmd":"input_route_status","id":12})"),
              R"({"id":12,"ok":true,"active":false,"steps":2,"index":0,"remaining":0})");
    EXPECT_EQ(debug_server_get_input_override(), -1);
    EXPECT_EQ(run(R"({"cmd":"input_route_clear","id":13})"), R"({"id":13,"ok":true})");
    EXPECT_EQ(run(R"({"cmd":"input_route_status","id":14})"),
              R"({"id":14,"ok":true,"active":false,"steps":0,"index":0,"remaining":0})");

    // Fills the cleared route up to its limit, with the step count checked on each append; the
    // request after that must be refused. A failure inside the loop ends the test, so one fault is
    // not reported once for each remaining step.
    for (uint32_t i = 0; i < PSX_INPUT_ROUTE_MAX; i++)
        ASSERT_EQ(run(R"({"cmd":"input_route_append","frames":1,"buttons":1})"),
                  "{\"id\":0,\"ok\":true,\"steps\":" + std::to_string(i + 1) + "}");
    EXPECT_EQ(run(R"({"cmd":"input_route_append","frames":1,"buttons":1})"),
              R"({"id":0,"ok":false,"error":"input route is full"})");
}

// The checks run in a fixed order: slot, presence of "op", its value, then the configuration. The
// operation has to match exactly, so both "Save" and "saveload" are refused. A slot of -2 counts
// as missing.
TEST_F(DebugDrive, SaveStateRefusalsInOrder) {
    const Case cases[] = {
        {R"({"cmd":"savestate","id":1})", R"({"id":1,"ok":false,"error":"missing slot"})"},
        {R"({"cmd":"savestate","id":1,"slot":-2,"op":"save"})", R"({"id":1,"ok":false,"error":"missing slot"})"},
        {R"({"cmd":"savestate","id":2,"slot":0})", R"({"id":2,"ok":false,"error":"missing op"})"},
        {R"({"cmd":"savestate","id":3,"slot":0,"op":"Save"})", R"({"id":3,"ok":false,"error":"op must be save|load"})"},
        {R"({"cmd":"savestate","id":3,"slot":0,"op":"saveload"})", R"({"id":3,"ok":false,"error":"op must be save|load"})"},
        // Save states are not configured here (no title profile): nothing
        // is staged, and the refusal says why.
        {R"({"cmd":"savestate","id":4,"slot":0,"op":"load"})",
         R"J({"id":4,"ok":false,"error":"savestate request refused (save states are not configured in this run; they need a title profile with a game entry PC)"})J"},
        {R"({"cmd":"savestate","id":4,"slot":0,"op":"save"})",
         R"J({"id":4,"ok":false,"error":"savestate request refused (save states are not configured in this run; they need a title profile with a game entry PC)"})J"},
    };
    CHECK_CASES(cases);
    const std::string st = run(R"({"cmd":"savestate_status","id":5})");
    EXPECT_EQ(st.rfind(R"({"id":5,"ok":true,"generation":)", 0), 0u) << st;

    // Configured (slot files relative to the working directory): a slot
    // outside 0..11 gets the general refusal, slot 0 is staged.
    savestate_configure("", 0x12345678u, 0x80010000u, "", 0);
    // Slot 12 is one past the last and gets the general refusal, now that the reason about
    // configuration no longer applies. The accepted request only stages the save, which the check
    // for a pending request after the table confirms.
    const Case configured[] = {
        {R"({"cmd":"savestate","id":6,"slot":12,"op":"save"})",
         R"J({"id":6,"ok":false,"error":"savestate request refused (LLE run cannot load states; check slot / configuration / netplay host)"})J"},
        {R"({"cmd":"savestate","id":7,"slot":0,"op":"save"})", R"({"id":7,"ok":true,"op":"save","slot":0})"},
    };
    CHECK_CASES(configured);
    EXPECT_EQ(savestate_pending(), 1);
    // Drops the staged save and the configuration, so neither reaches a test that expects an
    // unconfigured run, as the first table here does.
    savestate_reset_for_tests();
}

// The switch can be given as "enabled" or "on". A usable "enabled" wins: 0 beats an "on" of 1. A
// negative one is passed over and "on" decides. Any positive value is reported as 1, and text that
// is not a number counts as missing.
TEST_F(DebugDrive, TurboSwitch) {
    const Case cases[] = {
        {R"({"cmd":"turbo","id":1})", R"({"id":1,"ok":false,"error":"missing enabled"})"},
        {R"({"cmd":"turbo","id":1,"enabled":"x"})", R"({"id":1,"ok":false,"error":"missing enabled"})"},
        {R"({"cmd":"turbo","id":2,"enabled":5})", R"({"id":2,"ok":true,"enabled":1})"},
        {R"({"cmd":"turbo_state","id":3})", R"({"id":3,"ok":true,"enabled":1})"},
        {R"({"cmd":"turbo","id":4,"enabled":-1,"on":0})", R"({"id":4,"ok":true,"enabled":0})"},
        {R"({"cmd":"turbo","id":5,"on":1})", R"({"id":5,"ok":true,"enabled":1})"},
        {R"({"cmd":"turbo","id":6,"enabled":0,"on":1})", R"({"id":6,"ok":true,"enabled":0})"},
    };
    CHECK_CASES(cases);
    // The last case leaves turbo off, and the function used by the run loop has to agree with the
    // replies.
    EXPECT_EQ(debug_server_turbo_enabled(), 0);
}

TEST_F(DebugDrive, DirtyBreakIsOneShotAndPausesNothing) {
    const Case cases[] = {
        {R"({"cmd":"dirty_break_range","id":1,"hi":"80010100"})", R"({"id":1,"ok":false,"error":"missing lo"})"},
        {R"({"cmd":"dirty_break_range","id":1,"lo":"80010000"})", R"({"id":1,"ok":false,"error":"missing hi"})"},
        {R"({"cmd":"dirty_break_range","id":1,"lo":"80010000","hi":"80010000"})", R"({"id":1,"ok":false,"error":"invalid range"})"},
        {R"({"cmd":"dirty_break_range","id":2,"lo":"80010000","hi":"0x80010100"})",
         R"({"id":2,"ok":true,"active":true,"lo":"0x80010000","hi":"0x80010100"})"},
    };
    CHECK_CASES(cases);
    // Gives the registers that a hit captures known values: 31 is the return address, 4 to 7 are
    // the arguments and 29 is the stack pointer. Arguments 1 and 2 are not set here and are
    // expected as zero.
    cpu.gpr[31] = 0x80020008;
    cpu.gpr[4] = 1;
    cpu.gpr[7] = 4;
    cpu.gpr[29] = 0x801FFF00;
    s_frame_count = 77;
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x80010100, &cpu), 0);  // hi is outside
    // One word below the range. Together with the address at the upper bound and the last word
    // inside, it fixes the range as including the lower bound and excluding the upper one.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x8000FFFC, &cpu), 0);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800100FC, &cpu), 1);
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x800100FC, &cpu), 0);  // disarmed by the hit
    // The captured part of the reply. "paused" is false although the call returned 1: the hit
    // records the registers and switches itself off, and the machine is not stopped.
    const std::string hit =
        R"("lo":"0x80010000","hi":"0x80010100","hits":1,"target":"0x800100FC","ra":"0x80020008","a0":"0x00000001","a1":"0x00000000","a2":"0x00000000","a3":"0x00000004","sp":"0x801FFF00","frame":77,"paused":false})";
    EXPECT_EQ(run(R"({"cmd":"dirty_break_state","id":3})"), R"({"id":3,"ok":true,"active":false,)" + hit);
    // Re-arming clears the capture and keeps the count.
    run(R"({"cmd":"dirty_break_range","lo":"10","hi":"20"})");
    EXPECT_EQ(run(R"({"cmd":"dirty_break_state","id":4})"),
              R"({"id":4,"ok":true,"active":true,"lo":"0x00000010","hi":"0x00000020","hits":1,"target":"0x00000000","ra":"0x00000000","a0":"0x00000000","a1":"0x00000000","a2":"0x00000000","a3":"0x00000000","sp":"0x00000000","frame":0,"paused":false})");
    EXPECT_EQ(run(R"({"cmd":"dirty_break_clear","id":5})"), R"({"id":5,"ok":true})");
    // 0x18 lies inside the range armed last, so the 0 shows that the clear request took effect.
    EXPECT_EQ(debug_server_dirty_break_maybe_pause(0x18, &cpu), 0);
}

// Fills the frame ring by hand with records made from the frame number, then asks for frames
// inside, outside and at the edges of the part still kept.
TEST_F(DebugDrive, HistoryWindow) {
    EXPECT_EQ(run(R"({"cmd":"history","id":1})"), R"({"id":1,"ok":true,"count":0,"oldest":0,"newest":0})");
    EXPECT_EQ(run(R"({"cmd":"get_frame","id":1,"frame":0})"), R"({"id":1,"ok":false,"error":"frame not in buffer"})");
    // 40,000 frames recorded: the ring holds the last 36,000.
    for (uint32_t f = 0; f < 40000; f++) {
        // A frame's slot is its number modulo the ring size. After 40,000 frames the first 4,000
        // are overwritten, so the oldest one left is 4000 and the newest 39999.
        PSXFrameRecord& r = s_frame_history[f % PSX_FRAME_HISTORY_SIZE];
        r.frame_number = f;
        // Two frames fail so that the search has a choice; it must return the earlier one, 5000.
        r.verify_pass = f == 5000 || f == 6000 ? 0 : 1;
        r.diff_count = (int)(f & 7);
        r.cop0_sr = 0x40000000u | f;
        // The status and pad words carry the frame number, so a reply taken from a wrong slot
        // shows at once: frame 4000 must read 0x0FA0 and frame 39999 must read 0x9C3F.
        r.pad_buttons = (uint16_t)f;
    }
    s_frame_history_count = 40000;
    EXPECT_EQ(run(R"({"cmd":"history","id":2})"), R"({"id":2,"ok":true,"count":40000,"oldest":4000,"newest":39999})");
    EXPECT_EQ(run(R"({"cmd":"first_failure","id":3})"), R"({"id":3,"ok":true,"frame":5000,"diff_count":0})");
    // A record whose own number does not fit its slot must not be passed off as the requested
    // frame. The single request refuses it by name, and the time series puts null in its place.
    s_frame_history[4100 % PSX_FRAME_HISTORY_SIZE].frame_number = 123;  // an overwritten slot
    // Both ends of a range count, so 10 to 210 is 201 frames and one too many, while 10 to 209
    // below is allowed. A start after the end gives an empty list and not an error. For a frame no
    // longer held, frame_range lists an entry marked unavailable and frame_timeseries gives null.
    const Case cases[] = {
        {R"({"cmd":"get_frame","id":4})", R"({"id":4,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"get_frame","id":4,"frame":3999})", R"({"id":4,"ok":false,"error":"frame not in buffer"})"},
        {R"({"cmd":"get_frame","id":4,"frame":40000})", R"({"id":4,"ok":false,"error":"frame not in buffer"})"},
        {R"({"cmd":"get_frame","id":4,"frame":4100})", R"({"id":4,"ok":false,"error":"frame record mismatch"})"},
        {R"({"cmd":"frame_range","id":5,"start":10})", R"({"id":5,"ok":false,"error":"missing start/end"})"},
        {R"({"cmd":"frame_range","id":5,"start":10,"end":210})", R"({"id":5,"ok":false,"error":"max 200 frames per request"})"},
        {R"({"cmd":"frame_timeseries","id":5,"start":10,"end":210})", R"({"id":5,"ok":false,"error":"max 200 frames per request"})"},
        {R"({"cmd":"frame_range","id":6,"start":9,"end":8})", R"({"id":6,"ok":true,"frames":[]})"},
        {R"({"cmd":"frame_range","id":7,"start":3999,"end":4000})",
         R"({"id":7,"ok":true,"frames":[{"frame":3999,"available":false},{"frame":4000,"verify":1,"sr":"0x40000FA0","i_stat":"0x00000000","pad":"0x0FA0"}]})"},
        {R"({"cmd":"frame_timeseries","id":8,"start":4099,"end":4101})",
         R"({"id":8,"ok":true,"ts":[{"f":4099,"v":1,"sr":"0x40001003","ist":"0x00000000","imk":"0x00000000","pad":"0x1003","dc":0},null,{"f":4101,"v":1,"sr":"0x40001005","ist":"0x00000000","imk":"0x00000000","pad":"0x1005","dc":0}]})"},
    };
    CHECK_CASES(cases);
    // The largest range allowed, entirely inside the ring, has to arrive complete; its counterpart
    // two lines down lies entirely before the oldest frame and has to be 200 times null.
    const std::string r = run(R"({"cmd":"frame_range","start":4200,"end":4399})");
    EXPECT_EQ(count_of(r, "{\"frame\":"), 200u);
    EXPECT_EQ(count_of(r, "\"available\":false"), 0u);
    EXPECT_EQ(count_of(run(R"({"cmd":"frame_timeseries","start":10,"end":209})"), "null"), 200u);
    const std::string g = run(R"({"cmd":"get_frame","id":9,"frame":39999})");
    EXPECT_EQ(g.rfind(R"({"id":9,"ok":true,"frame":39999,"verify_pass":1,"diff_count":7,"cop0_sr":"0x40009C3F")", 0), 0u)
        << g;
    // Counts the hexadecimal strings in the record instead of listing them, so a register missing
    // from the reply makes the total of 40 wrong.
    EXPECT_EQ(count_of(g, "\"0x"), 5u + 3u + 32u);  // cop0 and interrupts, pad and sio, gpr
}

// A snapshot slot names an address whose bytes are copied into each recorded frame. The test sets
// slots, records one frame and reads the copy back at the edges of its 128 bytes.
TEST_F(DebugDrive, SnapshotsIntoTheFrameRecord) {
    // An address of 0 switches a slot off again: slot 2 is set and then cleared, so a later read
    // at its old address must fail. Slots run from 0 to 3, and a missing slot gives the same
    // refusal as slot 4.
    const Case setup[] = {
        {R"({"cmd":"set_snapshot","id":1,"addr":"80010000"})", R"J({"id":1,"ok":false,"error":"invalid slot (0-3)"})J"},
        {R"({"cmd":"set_snapshot","id":1,"slot":4,"addr":"80010000"})", R"J({"id":1,"ok":false,"error":"invalid slot (0-3)"})J"},
        {R"({"cmd":"set_snapshot","id":2,"slot":1})", R"({"id":2,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"set_snapshot","id":3,"slot":1,"addr":"80010000"})", R"({"id":3,"ok":true,"slot":1,"addr":"0x80010000"})"},
        {R"({"cmd":"set_snapshot","id":4,"slot":2,"addr":"80020000"})", R"({"id":4,"ok":true,"slot":2,"addr":"0x80020000"})"},
        {R"({"cmd":"set_snapshot","id":5,"slot":2,"addr":"0"})", R"({"id":5,"ok":true,"slot":2,"addr":"0x00000000"})"},
        {R"({"cmd":"get_snapshots","id":6})",
         R"({"id":6,"ok":true,"snapshots":[{"slot":0,"addr":"0x00000000","active":0},{"slot":1,"addr":"0x80010000","active":1},{"slot":2,"addr":"0x00000000","active":0},{"slot":3,"addr":"0x00000000","active":0}]})"},
    };
    CHECK_CASES(setup);
    // Gives each of the 128 bytes its own offset as value. The word for offset 4 is 0x07060504,
    // stored low byte first as 04 05 06 07. The loop writes each word four times with the same
    // value.
    for (uint32_t i = 0; i < 128; i++) ram_w(0x10000 + (i & ~3u), 0x03020100u + 0x04040404u * (i / 4));
    // The copy is made while the frame is recorded, so both the slots and the memory have to be
    // ready before this call.
    debug_server_record_frame();  // frame 0
    // Without "len" one byte is read. Four bytes from 0x8001007C end exactly with the region and
    // are allowed; a read that starts a byte earlier than the region or ends a byte after it is
    // refused whole and not shortened.
    const Case reads[] = {
        {R"({"cmd":"read_frame_ram","id":7})", R"({"id":7,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"read_frame_ram","id":8,"frame":0})", R"({"id":8,"ok":false,"error":"missing addr"})"},
        {R"({"cmd":"read_frame_ram","id":9,"frame":1,"addr":"80010000"})", R"({"id":9,"ok":false,"error":"frame not in buffer"})"},
        {R"({"cmd":"read_frame_ram","id":10,"frame":0,"addr":"80010000"})", R"({"id":10,"ok":true,"frame":0,"addr":"0x80010000","len":1,"hex":"00"})"},
        {R"({"cmd":"read_frame_ram","id":11,"frame":0,"addr":"8001007C","len":4})", R"({"id":11,"ok":true,"frame":0,"addr":"0x8001007C","len":4,"hex":"7c7d7e7f"})"},
        // One byte over the region's end.
        {R"({"cmd":"read_frame_ram","id":12,"frame":0,"addr":"8001007D","len":4})",
         R"({"id":12,"ok":false,"error":"address not in any snapshot region for this frame"})"},
        {R"({"cmd":"read_frame_ram","id":13,"frame":0,"addr":"8000FFFF","len":2})",
         R"({"id":13,"ok":false,"error":"address not in any snapshot region for this frame"})"},
        {R"({"cmd":"read_frame_ram","id":14,"frame":0,"addr":"80020000"})",
         R"({"id":14,"ok":false,"error":"address not in any snapshot region for this frame"})"},
    };
    CHECK_CASES(reads);
    // The length is limited to 128 before the region is checked. From the region's start 500 is
    // cut to 128 and fits, whereas the four bytes from 0x8001007D above were short enough to keep
    // and were refused.
    const std::string all = run(R"({"cmd":"read_frame_ram","frame":0,"addr":"80010000","len":500})");
    EXPECT_NE(all.find("\"len\":128,\"hex\":\"000102"), std::string::npos) << all;
}

// ---- images ----

class DebugImages : public DebugDrive {
protected:
    // The display commands come after the base setup, because that setup initialises the GPU and
    // would undo them.
    void SetUp() override {
        DebugDrive::SetUp();
        display_on(1);  // 320 wide
    }
};

TEST_F(DebugImages, ScreenshotOfTheDisplay) {
    // Pixels hold red in the lowest five bits, then green, then blue. The test uses full red for
    // the picture, then white and green for the second and third pixels; the green one also has
    // bit 15 set, which must not show in the image.
    fill(0, 0, 320, 240, 0x001F);
    gpu_get_vram_ptr()[(0) * 1024 + (1)] = (uint16_t)(0x7FFF);
    gpu_get_vram_ptr()[(0) * 1024 + (2)] = (uint16_t)(0x03E0 | 0x8000);
    const std::string r = run(R"({"cmd":"screenshot_file","id":1,"path":"s.png"})");
    ASSERT_EQ(r, R"({"id":1,"ok":true,"path":"s.png","width":320,"height":240})");
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = png_pixels(slurp("s.png"), &w, &h);
    ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
    // Five bits become eight by a shift of three, so 31 turns into 248 and not 255. The nine bytes
    // are the first three pixels: red, white and green.
    EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 9), (std::vector<uint8_t>{248, 0, 0, 248, 248, 248, 0, 248, 0}));
    // No native-wide frame: screenshot is the same shot.
    EXPECT_EQ(run(R"({"cmd":"screenshot","id":2,"path":"t.png"})"),
              R"({"id":2,"ok":true,"path":"t.png","width":320,"height":240})");
    // The two files must match byte for byte, which also shows that nothing variable, such as a
    // time, is written into the PNG.
    EXPECT_EQ(slurp("t.png"), slurp("s.png"));
    EXPECT_EQ(run(R"({"cmd":"wide_shot","id":3})"), R"J({"id":3,"ok":false,"error":"native-wide not engaged (extra=0; need a wide game frame)"})J");
    EXPECT_EQ(run(R"({"cmd":"wide_full","id":3})"),
              R"J({"id":3,"ok":false,"error":"no wide surface (SW backend? native-wide engaged?)"})J");
    const std::string hi = run(R"({"cmd":"screenshot_hires","id":4,"path":"h.png"})");
    EXPECT_EQ(hi, R"({"id":4,"ok":true,"path":"h.png","width":320,"height":240,"scale":1})");
    // The renderer's own widening of the same picture.
    const std::vector<uint8_t> hrgb = png_pixels(slurp("h.png"), &w, &h);
    ASSERT_EQ(hrgb.size(), rgb.size());
    // The renderer may fill the low three bits when it widens a colour, so any red from 248
    // upwards is accepted, while green and blue have to be exactly 0.
    EXPECT_GE(hrgb[0], 248);
    EXPECT_EQ(hrgb[1] | hrgb[2], 0);

    gpu_write_gp1(0x03000001u);  // display off
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":5,"path":"u.png"})"), R"({"id":5,"ok":false,"error":"display disabled"})");
    // The refusal must come before the file is created, so no empty image is left behind.
    EXPECT_FALSE(fs::exists("u.png"));
}

TEST_F(DebugImages, OutputPathsStayInsideTheWorkingDirectory) {
    fs::create_directories("sub");
    // The names cover the parent folder, an absolute path, a climb out through an existing folder,
    // a name that ends in a separator, a backslash and a bare "..". The doubled backslashes are
    // for C++ and then for JSON, so the command sees a single one.
    const char* refused[] = {"../x.png", "/tmp/brv_x.png", "sub/../../x.png", "sub/", "a\\\\b.png", ".."};
    for (const char* p : refused) {
        for (const char* cmd : {"screenshot_file", "dump_buffer", "screenshot_hires", "present_offscreen_shot"}) {
            const std::string req = std::string(R"({"cmd":")") + cmd + R"(","id":1,"path":")" + p + "\"}";
            std::string want = R"({"id":1,"ok":false,"error":"path must be a relative name inside the working directory"})";
            EXPECT_EQ(run(req), want) << req;
        }
    }
    // The temporary folder above the working directory is where the first and the third name would
    // have landed.
    EXPECT_FALSE(fs::exists(dir_.parent_path() / "x.png"));
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":2,"path":"sub/ok.png"})"),
              R"({"id":2,"ok":true,"path":"sub/ok.png","width":320,"height":240})");
    // A folder that does not exist: refused, and nothing is left behind.
    EXPECT_EQ(run(R"({"cmd":"dump_buffer","id":3,"path":"nodir/b.png"})"), R"({"id":3,"ok":false,"error":"cannot open file"})");
    EXPECT_FALSE(fs::exists("nodir"));
    // A failed write keeps what was there before.
    fs::create_directories("d.png");
    // A folder already has the requested name, so the image cannot take its place. The command
    // must report that and leave the folder as it was.
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":4,"path":"d.png"})"), R"({"id":4,"ok":false,"error":"cannot open file"})");
    EXPECT_TRUE(fs::is_directory("d.png"));
    size_t leftovers = 0;
    // Looks through the subfolders as well for names with ".tmp", so an unfinished temporary file
    // from any of the failed writes above would be counted.
    for (const auto& e : fs::recursive_directory_iterator(".")) leftovers += e.path().filename().string().find(".tmp") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

// A path is resolved inside its folder: a link on the way or as the file is
// refused, whatever it points at, and a name with a NUL, a control byte or
// more bytes than the limit is refused whole instead of being cut.
TEST_F(DebugImages, LinksAndOddNamesAreRefusedWhole) {
    // A folder outside the working directory acts as the target. The links lead to it or to the
    // file in it, so a write that follows a link would show there as a new name or as changed
    // content.
    const fs::path out = fs::temp_directory_path() / ("brv_drive_out_" + std::to_string(getpid()));
    fs::remove_all(out);
    fs::create_directories(out);
    // The stream is a temporary and closes at the end of the statement, so the four bytes are in
    // the file before any command runs.
    std::ofstream(out / "victim.png") << "keep";
    fs::create_directories("sub");
    fs::create_directory_symlink(out, "linkdir");
    fs::create_directory_symlink(out, "sub/deeper");
    fs::create_symlink(out / "victim.png", "victim.png");
    // The diagnostics folder beside the program: a link named as the dump.
    const fs::path diag = fs::path(psx_exe_dir()) / "diagnostics";
    fs::create_directories(diag);
    // The diagnostics folder is shared with other runs of the program, so the link carries the
    // process number. An old link of that name is removed first, because creating one over an
    // existing name fails.
    const std::string diag_link = "brv_link_" + std::to_string(getpid()) + ".json";
    fs::remove(diag / diag_link);
    fs::create_symlink(out / "victim.png", diag / diag_link);
    // The lengths each aim at one limit. The path of 600 bytes passes 511 although neither part is
    // longer than 300. The name of 256 bytes is within the path limit and passes just the limit
    // for a name. The 300 bytes go to a diagnostics command, whose path limit is 255.
    const std::string long_path = std::string(300, 'a') + "/" + std::string(299, 'b');  // 600 bytes
    const std::string long_name(256, 'c');
    const std::string diag_long(300, 'd');
    const std::string link_err = R"("error":"path names a link"})";
    // These are strings and not plain pointers, because some requests are put together from the
    // names built above. The escapes sit in raw literals, so it is the JSON reader of the server
    // that turns them into a NUL or control byte.
    const struct {
        std::string request, reply_end;
    } cases[] = {
        {R"({"cmd":"screenshot_file","id":1,"path":"linkdir/x.png"})", link_err},
        {R"({"cmd":"screenshot_file","id":1,"path":"sub/deeper/x.png"})", link_err},
        {R"({"cmd":"screenshot_file","id":1,"path":"victim.png"})", link_err},
        {R"({"cmd":"dump_buffer","id":1,"path":"linkdir/x.png"})", link_err},
        {R"({"cmd":"event_ring_dump","id":1,"path":"linkdir/e.json"})", link_err},
        {R"({"cmd":"event_ring_dump","id":1,"path":"victim.png"})", link_err},
        {R"({"cmd":"overlay_fp_dump","id":1,"path":"victim.png"})", link_err},
        {R"({"cmd":"overlay_fp_dump","id":1,"path":"linkdir/fp.json"})", link_err},
        {R"({"cmd":"dirty_block_dump_file","id":1,"path":")" + diag_link + "\"}", link_err},
        {R"({"cmd":"screenshot_file","id":1,"path":"nul\u0000.png"})", R"("error":"path holds a NUL byte"})"},
        {R"({"cmd":"event_ring_dump","id":1,"path":"nul\u0000.json"})", R"("error":"path holds a NUL byte"})"},
        {R"({"cmd":"screenshot_file","id":1,"path":"\u001b[2J.png"})", R"("error":"path holds a control byte"})"},
        {R"({"cmd":"dirty_insn_dump_file","id":1,"path":"a\tb.json"})", R"("error":"path holds a control byte"})"},
        {R"({"cmd":"screenshot_file","id":1,"path":"x\u007f.png"})", R"("error":"path holds a control byte"})"},
        {R"({"cmd":"event_ring_dump","id":1,"path":")" + long_path + "\"}",
         R"x("error":"path too long (600 bytes; the limit is 511)"})x"},
        {R"({"cmd":"screenshot_file","id":1,"path":")" + long_path + "\"}",
         R"x("error":"path too long (600 bytes; the limit is 511)"})x"},
        {R"({"cmd":"screenshot_file","id":1,"path":")" + long_name + "\"}",
         R"x("error":"name too long (the limit is 255 bytes)"})x"},
        {R"({"cmd":"dirty_block_dump_file","id":1,"path":")" + diag_long + "\"}",
         R"x("error":"path too long (300 bytes; the limit is 255)"})x"},
    };
    for (const auto& c : cases) {
        const std::string r = run(c.request);
        EXPECT_EQ(r.rfind(R"({"id":1,"ok":false,)", 0), 0u) << c.request.substr(0, 120) << " -> " << r;
        // The length is compared first, because subtracting a longer ending from a shorter reply
        // would wrap around to a huge position.
        EXPECT_TRUE(r.size() >= c.reply_end.size() && r.compare(r.size() - c.reply_end.size(), std::string::npos, c.reply_end) == 0)
            << c.request.substr(0, 120) << " -> " << r;
    }
    // Nothing reached the folder outside, the linked file kept its bytes,
    // and nothing was written under a cut or changed name.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(out)) outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"victim.png"});
    const std::vector<uint8_t> victim = slurp(out / "victim.png");
    EXPECT_EQ(std::string(victim.begin(), victim.end()), "keep");
    std::vector<std::string> here;
    for (const auto& e : fs::directory_iterator(".")) here.push_back(e.path().filename().string());
    // A directory listing comes in no fixed order, so the names are sorted before the comparison.
    // Just the three names made by the setup may be there; a file saved under a shortened or
    // cleaned-up name would be a fourth.
    std::sort(here.begin(), here.end());
    EXPECT_EQ(here, (std::vector<std::string>{"linkdir", "sub", "victim.png"}));
    // The diagnostics command writes to another folder, so the listing above would miss a name cut
    // to 255 bytes; it is looked for here.
    EXPECT_FALSE(fs::exists(diag / diag_long.substr(0, 255)));
    // The same names without the link or the odd byte are written.
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":2,"path":"sub/x.png"})"),
              R"({"id":2,"ok":true,"path":"sub/x.png","width":320,"height":240})");
    // This link lies outside the folder that the fixture deletes and has to be removed by hand.
    // Removing it takes away the link and not the file it points to.
    fs::remove(diag / diag_link);
    fs::remove_all(out);
}

// The image is 512 by 240 from the given row, even though the display is 320 wide. The filled row
// is blue, so the checks look at the third byte of a pixel: the last one of the top row is set,
// which proves the full width, and the first one of the next row is 0.
TEST_F(DebugImages, DumpBufferIsFixedSize) {
    fill(0, 100, 512, 1, 0x7C00);
    ASSERT_EQ(run(R"({"cmd":"dump_buffer","id":1,"y":100})"), R"({"id":1,"ok":true,"path":"psx_buffer.png","y":100})");
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = png_pixels(slurp("psx_buffer.png"), &w, &h);
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 240u);
    ASSERT_EQ(rgb.size(), 512u * 240u * 3u);
    EXPECT_EQ(rgb[511 * 3 + 2], 248);  // row 100 is the top row
    EXPECT_EQ(rgb[512 * 3 + 2], 0);
}

TEST_F(DebugImages, DisplayRing) {
    // The ring starts with the first recorded frame (an earlier test may have
    // started it already); 70 frames replace every entry.
    fill(0, 0, 320, 240, 0x001F);
    // Marks the last word of VRAM, so the raw dump can be checked at its very end as well as at
    // its start.
    gpu_get_vram_ptr()[(511) * 1024 + (1023)] = (uint16_t)(0xBEEF);
    // The ring holds 64 frames, so after frames 0 to 69 it keeps 6 to 69. Frame 5 is the newest
    // one lost, which makes it the right request for a refusal.
    for (int f = 0; f < 70; f++) debug_server_record_frame();
    // Frame 69 sits in slot 5. Its record is marked as 24-bit by hand, which reaches the refusal
    // without switching the display mode, and the other frames stay usable.
    s_disp_ring[69 & 63].depth24 = 1;
    const Case cases[] = {
        {R"({"cmd":"display_ring_stats","id":2})", R"({"id":2,"ok":true,"capacity":64,"valid":64,"oldest_frame":6,"newest_frame":69})"},
        {R"({"cmd":"display_ring_get","id":3,"path":"r.png"})", R"({"id":3,"ok":false,"error":"missing frame"})"},
        {R"({"cmd":"display_ring_get","id":3,"frame":5})", R"({"id":3,"ok":false,"error":"missing path"})"},
        {R"({"cmd":"display_ring_get","id":3,"frame":5,"path":"r.png"})", R"({"id":3,"ok":false,"error":"frame not in display ring"})"},
        {R"({"cmd":"display_ring_get","id":3,"frame":69,"path":"r.png"})", R"J({"id":3,"ok":false,"error":"frame is 24bpp scanout (unsupported)"})J"},
        {R"({"cmd":"display_ring_get","id":3,"frame":6,"path":"../r.png"})", R"({"id":3,"ok":false,"error":"path must be a relative name inside the working directory"})"},
        {R"({"cmd":"display_ring_get","id":4,"frame":6,"path":"r.png"})", R"({"id":4,"ok":true,"frame":6,"path":"r.png","width":320,"height":240})"},
        {R"({"cmd":"display_ring_aux","id":5,"frame":5,"path":"a.bin"})", R"({"id":5,"ok":false,"error":"frame not in display ring"})"},
        {R"({"cmd":"display_ring_aux","id":6,"frame":68,"path":"a.bin"})", R"({"id":6,"ok":true,"frame":68,"path":"a.bin","vram_words":524288})"},
        {R"({"cmd":"present_offscreen_shot","id":7,"frame":5})", R"({"id":7,"ok":false,"error":"frame not in display ring"})"},
        {R"({"cmd":"present_offscreen_shot","id":7,"frame":69})", R"J({"id":7,"ok":false,"error":"frame is 24bpp scanout (unsupported)"})J"},
        // Without a CRT preset the stage leaves the picture as it is.
        {R"({"cmd":"present_offscreen_shot","id":8,"frame":6,"scale":9,"path":"o.png"})",
         R"({"id":8,"ok":true,"path":"o.png","capture":"offscreen_crt_stage","source":"display_ring","frame":6,"source_width":320,"source_height":240,"capacity_width":2560,"capacity_height":2304,"scale":4,"width":320,"height":240,"preset":0,"preset_name":"off","processed_pixels":0})"},
    };
    // The refusals show the order of the checks: frame, presence of a path, frame in the ring,
    // colour depth, then the path itself. A scale of 9 is lowered to 4. The raw dump counts 1024
    // times 512 words, 524,288 in all, and so 1,048,576 bytes.
    CHECK_CASES(cases);
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> rgb = png_pixels(slurp("r.png"), &w, &h);
    ASSERT_EQ(rgb.size(), 320u * 240u * 3u);
    for (size_t i = 0; i < rgb.size(); i += 3) ASSERT_EQ(rgb[i] << 16 | rgb[i + 1] << 8 | rgb[i + 2], 248 << 16) << i;
    // With the preset off, the stage's image has the source size and the same pixels as the plain
    // picture from the ring, although a scale of 4 is reported.
    EXPECT_EQ(png_pixels(slurp("o.png"), &w, &h), rgb);
    const std::vector<uint8_t> aux = slurp("a.bin");
    ASSERT_EQ(aux.size(), 1048576u);
    EXPECT_EQ(aux[0], 0x1F);
    EXPECT_EQ(aux[1], 0x00);
    EXPECT_EQ(aux[aux.size() - 2], 0xEF);  // little-endian, row order
    EXPECT_EQ(aux[aux.size() - 1], 0xBE);
    // Without a frame number the picture is taken from the current display, and the reply gives -1
    // as the frame.
    const std::string cur = run(R"({"cmd":"present_offscreen_shot","id":9,"path":"c.png"})");
    EXPECT_NE(cur.find("\"source\":\"current_display\",\"frame\":-1,\"source_width\":320"), std::string::npos) << cur;
}

}  // namespace
