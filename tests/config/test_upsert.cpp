// The [controller] key edit of game.toml: golden before/after files, one per
// line rule, and the cases where nothing may be written.
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>

#include "config_fixture.h"
#include "tool_run.h"

using namespace cfgtest;

namespace {

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a folder, sorted.
std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> n;
    for (const auto& e : fs::directory_iterator(dir)) n.push_back(e.path().filename().string());
    std::sort(n.begin(), n.end());
    return n;
}

const fs::path kGolden = fs::path(TEST_DATA_DIR) / "upsert";

}  // namespace

TEST(ControllerKeyUpsert, GoldenFiles) {
    struct Case {
        const char* name;
        bool value;
    };
    const Case cases[] = {
        {"replace_indented_with_comment", true},      {"replace_without_blanks", false},
        {"commented_line_is_no_match", true},         {"longer_key_is_no_match", true},
        {"blank_lines_stay_before_next_table", true}, {"header_is_last_line", true},
        {"no_table_no_final_line_feed", true},        {"crlf_without_final_line_feed", true},
        {"header_with_comment_and_subtables", true},  {"empty_body_between_tables", true},
        {"subtable_only_gets_a_table", true},
    };
    Scratch s;
    size_t listed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = s.write(std::string(c.name) + ".toml", read_all(kGolden / (std::string(c.name) + ".before.toml")));
        std::string err;
        EXPECT_TRUE(BrevianV4::upsert_game_toml_controller_bool(p, "multitap_analog", c.value, err)) << err;
        EXPECT_EQ(read_all(p), read_all(kGolden / (std::string(c.name) + ".after.toml")));
        // The result reads as a title profile table with the value.
        const BrevianV4::TomlDocument doc = toml::parse<toml::discard_comments>(p);
        EXPECT_EQ(toml::find<bool>(doc, "controller", "multitap_analog"), c.value);
        listed++;
    }
    // Every fixture pair in the folder is in the table.
    size_t pairs = 0;
    for (const auto& e : fs::directory_iterator(kGolden))
        pairs += e.path().string().size() > 12 &&
                 e.path().string().compare(e.path().string().size() - 12, 12, ".before.toml") == 0;
    EXPECT_EQ(pairs, listed);
}


TEST(ControllerKeyUpsert, NothingWrittenWhenTheEditCannotBeSound) {
    struct Case {
        const char* name;
        std::string text;
        const char* key;
    };
    const std::vector<Case> cases = {
        {"empty key", "[controller]\nx = 1\n", ""},
        {"array of tables named controller", "[[controller]]\nx = 1\n", "multitap_analog"},
        {"blanks inside the brackets", "[ controller ]\nmultitap_analog = false\n", "multitap_analog"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n", "multitap_analog"},
        {"tab before =", "[controller]\nmultitap_analog\t= false\n", "multitap_analog"},
        {"dotted key outside the table", "controller.multitap_analog = false\n[game]\nname = \"T\"\n",
         "multitap_analog"},
        {"key that is no bare TOML key", "[controller]\n", "multitap analog"},
        {"a profile that is not TOML", "[controller]\nx = \n", "multitap_analog"},
    };
    Scratch s;
    for (const Case& c : cases) {
        const fs::path p = s.write("game.toml", c.text);
        std::string err;
        EXPECT_FALSE(BrevianV4::upsert_game_toml_controller_bool(p, c.key, true, err)) << c.name;
        EXPECT_FALSE(err.empty()) << c.name;
        EXPECT_EQ(read_all(p), c.text) << c.name;
    }
    std::string err;
    EXPECT_FALSE(BrevianV4::upsert_game_toml_controller_bool(s.dir() / "game.toml", nullptr, true, err));
}

TEST(ControllerKeyUpsert, UnreadableOrUnwritableFileIsLeftAlone) {
    Scratch s;
    // A folder and a FIFO are not profiles to replace (and the FIFO must not block).
    fs::create_directories(s.dir() / "folder.toml" / "inner");
    std::string err;
    EXPECT_FALSE(BrevianV4::upsert_game_toml_controller_bool(s.dir() / "folder.toml", "k", true, err));
    EXPECT_TRUE(fs::is_directory(s.dir() / "folder.toml" / "inner"));
    const fs::path fifo = s.dir() / "fifo.toml";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(BrevianV4::upsert_game_toml_controller_bool(fifo, "k", true, err));
    EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

    // A failing write leaves the old text.
    const std::string text = "[game]\nname = \"T\"\n[controller]\nk = false\n";
    const fs::path p = s.write("game.toml", text);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim = old;
    lim.rlim_cur = 8;
    setrlimit(RLIMIT_FSIZE, &lim);
    const bool ok = BrevianV4::upsert_game_toml_controller_bool(p, "k", true, err);
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(read_all(p), text);
}

TEST(PsxtoolControllerKey, SetsTheKeyOrSaysWhyNot) {
    Scratch s;
    const fs::path p = s.write("game.toml", "[controller]\nmultitap_analog = false # old\n");
    ToolRun r = run_tool(std::string(PSXTOOL_PATH) + " controller-key '" + p.string() + "' multitap_analog true");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_all(p), "[controller]\nmultitap_analog = true\n");
    r = run_tool(std::string(PSXTOOL_PATH) + " controller-key '" + p.string() + "' multitap_analog yes");
    EXPECT_EQ(r.status, 2);

    // Refusals: the file named with the reason, exit 1, nothing created or
    // changed.
    const fs::path bad = s.write("bad.toml", "[controller]\nx = \n");
    const fs::path link = s.dir() / "loop.toml";
    ASSERT_EQ(symlink("loop.toml", link.c_str()), 0);
    const std::string pre = "psxtool: [controller] multitap_analog was not set: ";
    struct Row {
        fs::path file;
        std::string reason;
    } const rows[] = {
        {s.dir() / "new.toml", ": No such file or directory"},
        {s.dir() / "gone" / "game.toml", ": No such file or directory"},
        {s.dir(), ": not a regular file"},
        {link, ": Too many levels of symbolic links"},
        {bad, ": the edit would not give a valid profile with [controller] multitap_analog = true"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.string());
        const std::vector<std::string> before = names(s.dir());
        r = run_tool(std::string(PSXTOOL_PATH) + " controller-key '" + row.file.string() + "' multitap_analog true");
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, pre + row.file.string() + row.reason + "\n");
        EXPECT_EQ(names(s.dir()), before);
    }
    EXPECT_EQ(read_all(bad), "[controller]\nx = \n");
}
