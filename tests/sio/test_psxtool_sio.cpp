// psxtool card, psxtool sio, and the sio_pad_card guest program run twice
// through psxtool interp against one card file.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace fs = std::filesystem;

namespace {
// Runs the tool as a separate program and judges it by its exit status, its output and the files
// it leaves. It therefore needs a scratch folder but none of the port setup.
class PsxtoolSio : public ::testing::Test {
protected:
    fs::path dir_;
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("brevian_psxtool_sio_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    static std::string tool() { return PSXTOOL_PATH; }
    static std::vector<uint8_t> bytes(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    }
    // The stream is a temporary that closes at the end of its statement, so the text is on disk
    // before the tool starts. A second script replaces the first, and the fixed name s.txt appears
    // in the tool's error messages.
    fs::path script(const std::string& text) {
        const fs::path p = dir_ / "s.txt";
        std::ofstream(p) << text;
        return p;
    }
};
}  // namespace

TEST_F(PsxtoolSio, CardFormatAndInfo) {
    const fs::path c = dir_ / "c.mcd";
    // The tool is given a path that does not exist yet, because the folder was emptied in SetUp.
    ToolRun r = run_tool(tool() + " card format " + c.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fs::file_size(c), 131072u);
    r = run_tool(tool() + " card info " + c.string());
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("exists=1 valid=1 used_blocks=0 total_blocks=15\n"), std::string::npos) << r.out;
    r = run_tool(tool() + " card frame " + c.string() + " 0");
    // Frame 0 starts with the letters MC, and 0x4D ^ 0x43 gives the checksum 0x0E.
    EXPECT_NE(r.out.find("frame=0 offset=0x00000 checksum=0x0E ok\n00: 4D 43 00"), std::string::npos) << r.out;
    // An existing card is never formatted over.
    std::vector<uint8_t> before = bytes(c);
    // The refusal must show both in the exit status and in the unchanged bytes of the file.
    r = run_tool(tool() + " card format " + c.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("exists; not formatted"), std::string::npos) << r.out;
    EXPECT_EQ(bytes(c), before);
    r = run_tool(tool() + " card info " + (dir_ / "none.mcd").string());
    EXPECT_NE(r.out.find("exists=0 valid=0"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST_F(PsxtoolSio, ScriptExchangesAndTimedEvents) {
    const fs::path s = script(
        "exchange 01 42 00 00 00\n"
        "ctrl 1003  # select pad 1\n"
        "tx 01\n"
        "advance 1088\n"
        "stat\n"
        "rx\n"
        "advance 200\n"
        "ctrl 0\n");
    // The pad value is active low, so 0xFFFF means that no button is held, and the last two reply
    // bytes are FF FF.
    const ToolRun r = run_tool(tool() + " sio --pad0 0xFFFF " + s.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("reply FF 41 5A FF FF\nacks 1 1 1 1 0\n"), std::string::npos) << r.out;
    // The exchange before it takes cycles too, so the expected times are counted from the line
    // that reports the ctrl write.
    const size_t at = r.out.find("ctrl=0x1003");
    ASSERT_NE(at, std::string::npos);
    // Goes back to the start of that line. The number begins after the 6 characters of "cycle="
    // and ends at the next space.
    const std::string rest = r.out.substr(r.out.rfind('\n', at) + 1);
    const std::string c0 = rest.substr(6, rest.find(' ') - 6);
    const unsigned long t0 = std::stoul(c0);
    char want[200];
    // With t0 as the cycle of the ctrl write, the byte has arrived at t0 + 1088. The interrupt
    // follows 170 cycles later at t0 + 1258, within the further 200 cycles the script advances.
    std::snprintf(want, sizeof want, "cycle=%lu stat=0x0007\ncycle=%lu rx=0xFF\ncycle=%lu irq7\n", t0 + 1088,
                  t0 + 1088, t0 + 1258);
    EXPECT_NE(r.out.find(want), std::string::npos) << r.out;
    // Script numbers are hexadecimal, so 100 is 0x100 and does not fit into one byte. The message
    // must give the file and the line.
    const ToolRun bad = run_tool(tool() + " sio " + script("tx 100\n").string());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("s.txt:1: unknown or malformed line"), std::string::npos) << bad.out;
}

TEST_F(PsxtoolSio, GuestProgramSavesAndFindsItsSaveOnTheSecondRun) {
    const fs::path card = dir_ / "card1.mcd";
    // 0xBFFF has bit 14 clear, which holds Cross down for the whole run. Both runs use this same
    // command and so the same card file.
    const std::string cmd =
        tool() + " interp --exe " + GUEST_SIO_EXE + " --pad0 0xBFFF --card0 " + card.string();
    for (int run = 1; run <= 2; run++) {
        const ToolRun r = run_tool(cmd);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find("mailbox=DONE exit=0 checks="), std::string::npos) << "run " << run << "\n" << r.out;
        EXPECT_NE(r.out.find(" failures=0\n"), std::string::npos) << "run " << run << "\n" << r.out;
    }
    const std::vector<uint8_t> img = bytes(card);
    ASSERT_EQ(img.size(), 131072u);
    // The pattern starts 0x21, 0x26, 0x2B and wraps at 256. Frame 1000 starts at byte 128000 of
    // the image.
    for (int i = 0; i < 128; i++) ASSERT_EQ(img[1000 * 128 + i], (uint8_t)(i * 5 + 0x21)) << i;
    for (int i = 0; i < 128; i++) ASSERT_EQ(img[1001 * 128 + i], 0xFF) << "frame 1001 unchanged";
    // The count starts on a card that does not exist before the first run, so 2 can come only from
    // the second run having read the first one's save.
    EXPECT_EQ(img[1002 * 128], 2) << "the second run counted the first";
    // Without Cross held the poll checks fail.
    const ToolRun r = run_tool(tool() + " interp --exe " + GUEST_SIO_EXE + " --pad0 0xFFFF --card0 " + card.string());
    // The comparison is for equality with npos: the line reporting no failures must be absent,
    // which shows that the guest really tests the pad.
    EXPECT_EQ(r.out.find(" failures=0\n"), std::string::npos) << r.out;
}
