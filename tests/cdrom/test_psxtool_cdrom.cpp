// psxtool cdrom scripts: every count a line takes is bounded, and a line out
// of bounds is refused with the script's name and line number.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace fs = std::filesystem;

TEST(PsxtoolCdrom, ScriptCountsAreBounded) {
    const fs::path dir = fs::temp_directory_path() / ("brevian_psxtool_cdrom_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path script = dir / "s.txt";
    struct Case {
        const char* text;
        int status;
        const char* out;  // expected within the output
    } cases[] = {
        {"advance 2032128000\n", 0, ""},  // 60 guest seconds: the longest one line runs
        {"# idle\nadvance 2032128001\n", 2, ":2: advance runs at most 60 guest seconds (2032128000 cycles)\n"},
        {"advance 18446744073709551615\n", 2, ":1: advance runs at most 60 guest seconds (2032128000 cycles)\n"},
        {"advance 18446744073709551616\n", 2, ":1: wants one non-negative count\n"},
        {"advance -1\n", 2, ":1: wants one non-negative count\n"},
        {"advance 1 2\n", 2, ":1: wants one non-negative count\n"},
        {"data 16777217\n", 2, ":1: data reads at most 16 MiB\n"},
        {"data 18446744073709551615\n", 2, ":1: data reads at most 16 MiB\n"},
        {"cmd 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", 2,
         ":1: cmd wants a command byte and at most 16 parameters\n"},
        {"cmd 100\n", 2, ":1: bytes are one or two hex digits\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(script) << c.text;
        // The time limit only keeps a runaway line from hanging the suite; each
        // case takes milliseconds.
        const ToolRun r = run_tool("timeout 120 " + std::string(PSXTOOL_PATH) + " cdrom " + script.string());
        EXPECT_EQ(r.status, c.status) << c.text << r.out;
        if (c.status == 0) {
            EXPECT_EQ(r.out, "") << c.text;
        } else {
            EXPECT_EQ(r.out, "psxtool cdrom: " + script.string() + c.out) << c.text;
        }
    }
    fs::remove_all(dir);
}
