// Game options in the runtime: the state file read and written against guest
// RAM, the store hook, and the diagnostics object.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "bare_metal.h"
#include "brevian/core/cpu_state.h"
#include "brevian/options/game_options.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a temporary folder for the state file and a freshly initialised machine. Tests
// that need saved values write the file first and then call arm(), because the file is read while
// the module is being configured.
class GameOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so the path has to be a writable string and
        // is usable as a folder just after the call.
        std::string tmpl = (fs::temp_directory_path() / "brevian-opt-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        state_ = (dir_ / "game.options").string();
        bare_metal_machine_init(&cpu_);
    }
    void TearDown() override {
        // Zero options and no path disarm the module, so it no longer refers to the folder removed
        // below.
        game_options_configure(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        // With an error code, remove_all reports trouble there instead of throwing out of the
        // teardown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // One size-2 option "volume" at 0x800A0000 and one size-1 option "lang" at
    // 0x800A0010 in [0, 3].
    void arm() {
        // Static arrays stay valid for the whole run, so it does not matter here whether the
        // module copies them. volume gets the full 32-bit range, so lang is the one option a saved
        // value can be out of range for.
        static const uint32_t addrs[] = {0x800A0000u, 0x800A0010u};
        static const uint8_t sizes[] = {2, 1};
        static const char* const names[] = {"volume", "lang"};
        static const int32_t mins[] = {INT32_MIN, 0};
        static const int32_t maxs[] = {INT32_MAX, 3};
        game_options_configure(state_.c_str(), addrs, sizes, names, mins, maxs, 2);
    }
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // following arm() reads it.
    void write_state(const std::string& text) { std::ofstream(state_, std::ios::binary) << text; }
    std::string read_state() {
        std::ifstream in(state_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string json() {
        char buf[3072];
        // n is the length of the full text even when the buffer was too short, so it has to be
        // below the buffer size to serve as the string's length.
        const int n = game_options_debug_json(buf, sizeof buf);
        EXPECT_LT(n, (int)sizeof buf);
        return std::string(buf, (size_t)n);
    }

    CPUState cpu_{};
    fs::path dir_;
    std::string state_;
};

const char* kHeader = "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\n";

}  // namespace

TEST_F(GameOptions, SavedValueReplacesTheInitialStoreInEverySegment) {
    arm();
    // Low byte first: 0x34 then 0x12 is 0x1234, which is saved as 4660.
    psx_write_byte(0x800A0000u, 0x34);
    psx_write_byte(0x800A0001u, 0x12);
    EXPECT_EQ(game_options_save_now(), 1);
    EXPECT_EQ(read_state(), std::string(kHeader) + "volume=4660\nlang=0\n");

    // Next run: the game's stores of 0 come back as the saved value, every time.
    bare_metal_machine_init(&cpu_);
    arm();
    // Physical 0x000A0000 and its mirrors 0xA00A0000 and 0x800A0000 name the same RAM, so all
    // three have to match the option. The hook returns the value to store in place of the one
    // passed in.
    EXPECT_EQ(psx_game_option_store(0x000A0000u, 0), 4660);
    EXPECT_EQ(psx_game_option_store(0xA00A0000u, 0), 4660);
    EXPECT_EQ(psx_game_option_store(0x800A0000u, 7), 4660);
    EXPECT_EQ(psx_game_option_store(0x800A0002u, 9), 9) << "another address";
    EXPECT_EQ(psx_game_option_store(0x800A0010u, 2), 0) << "lang was saved as 0";
    // All values now 0: the file that supplied values is still rewritten.
    game_options_save_now();
    // The hook returned 4660 but did not write it to RAM, so this save finds 0 for both options.
    EXPECT_EQ(read_state(), std::string(kHeader) + "volume=0\nlang=0\n");
}

TEST_F(GameOptions, NoFileAndAllZeroLeavesNoFile) {
    arm();
    EXPECT_EQ(psx_game_option_store(0x800A0000u, 5), 5);
    EXPECT_EQ(game_options_save_now(), 1) << "nothing to write is no failure";
    EXPECT_FALSE(fs::exists(state_));
    // rfind with position 0 can match just at the start, which makes this a test of the prefix.
    EXPECT_EQ(json().rfind("{\"count\":2,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,", 0), 0u);
}

TEST_F(GameOptions, StateFileLines) {
    struct Case {
        const char* name;
        std::string file;
        int volume;  // what a store of -1 to volume returns
        int lang;  // what a store of -1 to lang returns
        const char* counts;  // have_file .. version_rejected in the JSON
    };
    // A store of -1 comes back as -1 unless the file supplied a value. 99999999999 is above
    // 2147483647 and stops there. Of two volume lines both count as matched and the second
    // supplies -7, its leading blank and its tail ignored. A newer format_version also discards
    // the volume=5 read before it.
    const Case cases[] = {
        {"hexadecimal and octal", "volume=0x10\nlang=03\n", 16, 3,
         "\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":0,\"version_rejected\":0"},
        {"octal 010 is 8", "volume=010\n", 8, -1, "\"have_file\":1,\"fopen\":1,\"matched\":1,\"rejected\":0"},
        {"out of range is rejected", "lang=4\nvolume=1\n", 1, -1, "\"matched\":1,\"rejected\":1"},
        {"a blank before = matches nothing", "volume =4\n", -1, -1, "\"have_file\":0,\"fopen\":1,\"matched\":0"},
        {"comments, CR LF, unknown names, a later line wins",
         "# c\r\n\r\nother=5\r\nvolume=1\r\nvolume= -7 tail\r\nnoequals\r\n", -7, -1, "\"matched\":2"},
        {"values saturate", "volume=99999999999\n", INT32_MAX, -1, "\"matched\":1"},
        {"a newer format is ignored whole", "volume=5\nformat_version=2\nlang=1\n", -1, -1,
         "\"have_file\":0,\"fopen\":1,\"matched\":0,\"rejected\":0,\"version_rejected\":1"},
        {"format_version 1 is accepted", "format_version=1\nvolume=5\n", 5, -1, "\"version_rejected\":0"},
        // A 300-character line is read as a 255-character piece and the rest;
        // the rest, "volume=9", counts as a line.
        {"long lines are read in pieces", "#" + std::string(254, 'x') + "volume=9\n", 9, -1, "\"matched\":1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before arm(), which reads the file and replaces what the previous case
        // loaded.
        write_state(c.file);
        arm();
        EXPECT_EQ(psx_game_option_store(0x800A0000u, -1), c.volume);
        EXPECT_EQ(psx_game_option_store(0x800A0010u, -1), c.lang);
        EXPECT_NE(json().find(c.counts), std::string::npos) << json();
    }
}

TEST_F(GameOptions, VersionRejectedFileIsOverwrittenWhenAValueIsSet) {
    write_state("format_version=2\nvolume=5\n");
    arm();
    game_options_save_now();
    // No value was taken from the file and RAM holds zeros, so there is nothing to write. Setting
    // lang to 2 below is what makes the next save replace the file.
    EXPECT_EQ(read_state(), "format_version=2\nvolume=5\n") << "all zero: left alone";
    psx_write_byte(0x800A0010u, 2);
    game_options_save_now();
    EXPECT_EQ(read_state(), std::string(kHeader) + "volume=0\nlang=2\n");
}

TEST_F(GameOptions, ConfigureLimits) {
    // More than 32 options: the first 32 take part; names cut to 31 characters;
    // a null name is "f"; no bounds when the arrays are null.
    uint32_t addrs[40];
    uint8_t sizes[40];
    const char* names[40];
    std::string long_name(40, 'n');
    for (int i = 0; i < 40; i++) {
        addrs[i] = 0x80010000u + 4u * (uint32_t)i;
        sizes[i] = 7;  // anything but 2 is one byte
        names[i] = i == 0 ? long_name.c_str() : nullptr;
    }
    // Read as two bytes this would be 0x0181, or 385. The expected 129 shows that one byte was
    // read, and read as unsigned.
    psx_write_byte(0x80010000u, 0x81);
    psx_write_byte(0x80010001u, 0x01);
    game_options_configure(state_.c_str(), addrs, sizes, names, nullptr, nullptr, 40);
    game_options_save_now();
    const std::string text = read_state();
    // The header is 87 characters long, so a search from index 100 starts inside the first option
    // line and finds the newline that ends it.
    EXPECT_EQ(text.substr(0, text.find('\n', 100) + 1),
              std::string(kHeader) + std::string(31, 'n') + "=129\n");
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Two header lines plus one for each of the 32 options that take part.
    EXPECT_EQ(lines, 2u + 32u);
    EXPECT_NE(text.find("\nf=0\n"), std::string::npos);

    // A state path that would have to be cut disarms the module.
    const std::string too_long(1024, 'p');
    game_options_configure(too_long.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    EXPECT_EQ(json().substr(0, 11), "{\"count\":0,");
}

TEST_F(GameOptions, FailedSaveWarnsAndKeepsTheOldFile) {
    write_state("volume=3\n");
    arm();
    psx_write_byte(0x800A0000u, 1);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
    // it lets the write fail with an error the save can report.
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    // Just the soft limit is lowered, so it can be raised again afterwards without privileges.
    lim.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &lim);
    const int saved = game_options_save_now();
    // Limit and handler are put back before the checks, so that no other file output of the test
    // run fails.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(read_state(), "volume=3\n");

    // The user hears of it once (a folder that is gone cannot take the file).
    const std::string gone = (dir_ / "gone" / "game.options").string();
    static const uint32_t addrs[] = {0x800A0000u};
    static const uint8_t sizes[] = {1};
    // RAM still holds the 1 written above, so a save is due even though this path supplied no
    // file.
    game_options_configure(gone.c_str(), addrs, sizes, nullptr, nullptr, nullptr, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(game_options_save_now(), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "brevian: Game options: Game options could not be saved to " + gone +
                       ": No such file or directory\n");
}

TEST_F(GameOptions, DebugJsonEscapesAndCuts) {
    static const uint32_t addrs[] = {0x800A0000u};
    static const uint8_t sizes[] = {1};
    static const char* const names[] = {"a\"b\\c"};
    const std::string path = (dir_ / "x\\y\".options").string();
    game_options_configure(path.c_str(), addrs, sizes, names, nullptr, nullptr, 1);
    psx_write_byte(0x800A0000u, 200);
    // A backslash in the path is shown as a slash, while one in an option name is kept and
    // escaped. Null bounds appear as the full 32-bit range.
    const std::string want = "{\"count\":1,\"have_file\":0,\"fopen\":0,\"matched\":0,\"rejected\":0,\"version_rejected\":0,"
                             "\"format_version\":1,\"path\":\"" + dir_.string() + "/x/y\\\".options\",\"fields\":["
                             "{\"name\":\"a\\\"b\\\\c\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":-2147483648,"
                             "\"max\":2147483647,\"loaded\":0,\"valid\":0,\"cur\":200}]}";
    EXPECT_EQ(json(), want);
    // A short buffer: cut and NUL-terminated; the count says how much was cut.
    char small[20];
    const int n = game_options_debug_json(small, sizeof small);
    // 20 bytes hold 19 characters and the NUL. A result of 20 or more tells the caller that the
    // text was cut.
    EXPECT_GE(n, 20);
    EXPECT_EQ(std::string(small), want.substr(0, 19));
}

TEST(GameOptionsStatePath, NameStaysInTheFolder) {
    struct Row {
        const char* dir;
        const char* id;
        const char* path;
    };
    // Characters that do not suit a file name become underscores, one for each byte, so the
    // two-byte letter gives two. An id that is null, empty or just dots falls back to "game". A
    // folder ending in a slash gets no second one, and no folder gives a relative path.
    const Row rows[] = {
        {"/s", "SLUS-00001", "/s/SLUS-00001.options"}, {"/s/", "../x", "/s/.._x.options"},
        {"/s", "..", "/s/game.options"},               {"/s", ".", "/s/game.options"},
        {"/s", "", "/s/game.options"},                 {"/s", nullptr, "/s/game.options"},
        {"", "a b/c\xC3\xA9", "a_b_c__.options"},      {nullptr, "id", "id.options"},
    };
    for (const Row& r : rows) {
        char buf[64];
        const size_t n = game_options_state_path(r.dir, r.id, buf, sizeof buf);
        EXPECT_EQ(std::string(buf), r.path) << (r.id ? r.id : "(null)");
        EXPECT_EQ(n, std::strlen(r.path));
    }
    char tiny[4] = "zz";
    // "/s/id.options" has 13 characters and would need 14 bytes with its NUL. The length is
    // returned even when nothing is written.
    EXPECT_EQ(game_options_state_path("/s", "id", tiny, sizeof tiny), 13u);
    EXPECT_STREQ(tiny, "zz") << "nothing written when it does not fit";
}

TEST_F(GameOptions, StatePathThatIsNoFileIsNotRead) {
    // Puts a folder where the state file should be. The warning comes while configuring, which is
    // why the capture starts before arm().
    fs::create_directories(state_);
    testing::internal::CaptureStderr();
    arm();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "brevian: game options: " + state_ + ": not a regular file; no saved values used\n");
    EXPECT_NE(json().find("\"have_file\":0,\"fopen\":0"), std::string::npos);
    // With no saved values in use, the game's own value passes through.
    EXPECT_EQ(psx_game_option_store(0x800A0000u, 3), 3);
}
