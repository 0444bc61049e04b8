// game_options.toml: the declarations, their refusals, and psxtool options
// end to end (declare, poke RAM, save, store, JSON).
#include <unistd.h>

#include "config_fixture.h"
#include "tool_run.h"

using namespace cfgtest;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string decl_message(const Scratch& s, const std::string& text) {
    try {
        BrevianV4::load_game_options(s.write("game_options.toml", text));
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

TEST(GameOptionsDecl, ReadsOptionsInFileOrder) {
    Scratch s;
    const fs::path p = s.write("game_options.toml",
                               "title = \"ignored\"\n"
                               "[[option]]\nname = \"volume\"\naddr = \"0x800A0000\"\nsize = 2\n"
                               "init_store_pc = \"0x80012340\"\nmax = 100\n"
                               "[[option]]\nname = \"lang\"\naddr = \"0x800A0010\"\nsize = 1\nmin = 2\n"
                               "[[option]]\nname = \"lang\"\naddr = \"0x800A0010\"\nsize = 1\nmin = -5\nmax = -1\n");
    const BrevianV4::GameOptions g = BrevianV4::load_game_options(p);
    ASSERT_EQ(g.options.size(), 3u);
    const BrevianV4::GameOption& v = g.options[0];
    EXPECT_EQ(v.name, "volume");
    EXPECT_EQ(v.addr, 0x800A0000u);
    EXPECT_EQ(v.size, 2);
    EXPECT_EQ(v.init_store_pc, 0x80012340u);
    EXPECT_TRUE(v.has_range);
    EXPECT_EQ(v.vmin, 0) << "max without min: [0, max]";
    EXPECT_EQ(v.vmax, 100);
    EXPECT_FALSE(g.options[1].has_range) << "min without max: no range";
    EXPECT_EQ(g.options[1].init_store_pc, 0u);
    EXPECT_TRUE(g.options[2].has_range);
    EXPECT_EQ(g.options[2].vmin, -5);

    EXPECT_TRUE(BrevianV4::load_game_options("").options.empty());
    EXPECT_TRUE(BrevianV4::load_game_options(s.dir() / "none.toml").options.empty());
    EXPECT_TRUE(BrevianV4::load_game_options(s.write("other.toml", "[option_x]\n")).options.empty());
}

TEST(GameOptionsDecl, Refusals) {
    struct Case {
        std::string toml;
        std::string message;  // a trailing "*" matches a prefix
    };
    const std::string head = "[[option]]\nname = \"vol\"\n";
    const std::vector<Case> cases = {
        {head + "addr = \"0x800A0000\"\nsize = 4\n", "game_options [[option]] 'vol' size must be 1 or 2: 4"},
        {head + "addr = \"0x800A0000\"\nsize = 0\n", "game_options [[option]] 'vol' size must be 1 or 2: 0"},
        {head + "addr = \"zz\"\nsize = 1\n",
         "config field 'game_options [[option]] 'vol' addr': expected hex string, got 'zz' (no hexadecimal digits)"},
        {head + "addr = \"0x800A0000\"\nsize = 1\ninit_store_pc = \"q\"\n",
         "config field 'game_options 'vol' init_store_pc': expected hex string, got 'q' (no hexadecimal digits)"},
        {head + "addr = \"0x800A0000\"\nsize = 1\nmin = 5\nmax = 4\n", "game_options 'vol' max (4) < min (5)"},
        {head + "size = 1\n", "[error] key \"addr\" not found*"},
        {head + "addr = \"0x800A0000\"\nsize = \"1\"\n", "[error] toml::value::cast: bad_cast to integer*"},
        {"[[option]\n", "[error] *"},
    };
    Scratch s;
    for (const Case& c : cases) {
        const std::string got = decl_message(s, c.toml);
        if (c.message.back() == '*')
            EXPECT_EQ(got.substr(0, c.message.size() - 1), c.message.substr(0, c.message.size() - 1)) << c.toml;
        else
            EXPECT_EQ(got, c.message) << c.toml;
    }
    fs::create_directories(s.dir() / "folder.toml");
    try {
        BrevianV4::load_game_options(s.dir() / "folder.toml");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "not a regular file");
    }
}

TEST(PsxtoolOptions, SaveStoreAndJson) {
    Scratch s;
    const fs::path decl = s.write("opts.toml", "[[option]]\nname = \"vol \\\"main\\\"\"\naddr = \"0x800A0000\"\nsize = 2\n");
    const fs::path state = s.dir() / "S";
    const std::string tool = std::string(PSXTOOL_PATH) + " options '" + decl.string() + "' --state '" + state.string() + "'";
    ToolRun r = run_tool(tool + " --poke 0x800A0000=0x34,0x12 --save");
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string text = read_all(state);
    EXPECT_NE(text.find("\nformat_version=1\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 6), "=4660\n") << text;

    r = run_tool(tool + " --store 0xA00A0000=0");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "store=4660\n");

    r = run_tool(tool + " --json | python3 -m json.tool");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("\"name\": \"vol \\\"main\\\"\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"loaded\": 4660"), std::string::npos) << r.out;

    const fs::path bad = s.write("bad.toml", "[[option]]\nname = \"v\"\naddr = \"0x0\"\nsize = 4\n");
    r = run_tool(std::string(PSXTOOL_PATH) + " options '" + bad.string() + "' --state S");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: " + bad.string() + ": game_options [[option]] 'v' size must be 1 or 2: 4\n");
}

// A save that fails is reported with the file and the reason, and the exit
// code says so.
TEST(PsxtoolOptions, FailedSaveExitsNonZero) {
    Scratch s;
    const fs::path decl = s.write("opts.toml", "[[option]]\nname = \"vol\"\naddr = \"0x800A0000\"\nsize = 1\n");
    s.write("file", "");
    fs::create_directories(s.dir() / "ro");
    fs::permissions(s.dir() / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not stop a privileged user: that row is skipped then.
    const bool ro_holds = ::access((s.dir() / "ro").c_str(), W_OK) != 0;
    struct Row {
        std::string state, reason;
        bool run;
    } const rows[] = {
        {(s.dir() / "gone" / "S").string(), "No such file or directory", true},
        {(s.dir() / "file" / "S").string(), "Not a directory", true},
        {(s.dir() / "ro" / "S").string(), "Permission denied", ro_holds},
        {"/dev/full", "No space left on device", true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.state);
        if (!r.run) {
            std::printf("skipped (permissions do not hold for this user): %s\n", r.state.c_str());
            continue;
        }
        const ToolRun t = run_tool(std::string(PSXTOOL_PATH) + " options '" + decl.string() + "' --state '" + r.state +
                                   "' --poke 0x800A0000=7 --save");
        EXPECT_EQ(t.status, 1) << t.out;
        EXPECT_NE(t.out.find("Game options could not be saved to " + r.state + ": " + r.reason + "\n"),
                  std::string::npos)
            << t.out;
        if (r.state != "/dev/full") {
            EXPECT_FALSE(fs::exists(r.state));
        }
    }
    fs::permissions(s.dir() / "ro", fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(s.dir() / "ro")) << "no temporary left behind";
}
