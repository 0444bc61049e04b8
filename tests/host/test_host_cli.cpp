// The command line: the option table, blank-split path joining, reported
// problems and the values that stay in effect, and the launcher decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "host.h"
#include "brevian/common/psx_common.h"
#include "scratch_dir.h"

namespace {

struct Parsed {
    CliOptions opts;
    PsxNetplayConfig net{};
    std::string err;  // everything written to the error stream
    std::string first_line() const { return err.substr(0, err.find('\n')); }
};

Parsed parse(const std::vector<std::string>& args) {
    std::vector<std::string> storage = {"brevian"};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    Parsed p;
    char* buf = nullptr;
    size_t len = 0;
    FILE* err = open_memstream(&buf, &len);
    parse_command_line((int)storage.size(), argv.data(), p.opts, p.net, err);
    std::fclose(err);
    p.err.assign(buf, len);
    std::free(buf);
    return p;
}

std::string str(const char* s) { return s ? s : "(none)"; }

class HostCli : public ::testing::Test {
protected:
    ScratchDir dir;
    std::string cwd;
    void SetUp() override {
        unsetenv("PSX_HEADLESS");
        unsetenv("PSX_NO_LAUNCHER");
        psx_env_reset_cache_for_tests();
        char buf[4096];
        cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        mkdir("My BIOS", 0755);
        std::ofstream("My BIOS/x.bin") << "x";
        std::ofstream("a b") << "";
        std::ofstream("a b --disc") << "";
    }
    void TearDown() override {
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        unsetenv("PSX_HEADLESS");
        unsetenv("PSX_NO_LAUNCHER");
        psx_env_reset_cache_for_tests();
    }
};

TEST_F(HostCli, ArgumentTable) {
    struct Case {
        std::vector<std::string> args;
        std::string bios, game, disc;
        int debug_port, renderer;
        std::string first_err_line;  // "" when nothing is reported
    };
    const std::string usage = "usage: brevian [options] [BIOS]  (brevian --help lists them)";
    const Case cases[] = {
        // A blank-split folder path is joined back; the loop goes on after it.
        {{"--bios", "My", "BIOS/x.bin", "--debug-port", "77"}, "My BIOS/x.bin", "(none)", "(none)", 77, -1, ""},
        // The join stops before the next option even when a longer join exists.
        {{"--game", "a", "b", "--disc", "c.toml"}, "bios/SCPH1001.BIN", "a b", "c.toml", -1, -1, ""},
        // Only the two-part join exists: the third token is parsed again (a
        // positional, the BIOS).
        {{"--bios", "My", "BIOS/x.bin", "extra"}, "My BIOS/x.bin", "(none)", "(none)", -1, -1,
         "brevian: ignoring unexpected positional argument after BIOS selection: extra"},
        // No join names anything: the first token alone.
        {{"--disc", "nowhere", "else.cue"}, "else.cue", "(none)", "nowhere", -1, -1, ""},
        // The first token is taken even when it looks like an option.
        {{"--disc", "--odd"}, "bios/SCPH1001.BIN", "(none)", "--odd", -1, -1, ""},
        {{"--renderer", "software"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, 0, ""},
        {{"--renderer", "vulkan", "--renderer", "opengl"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, 1, ""},
        {{"a.bin", "b.bin"}, "a.bin", "(none)", "(none)", -1, -1,
         "brevian: ignoring unexpected positional argument after BIOS selection: b.bin"},
        // Errors: reported, the value ignored, the run goes on.
        {{"--bogus", "--debug-port", "9"}, "bios/SCPH1001.BIN", "(none)", "(none)", 9, -1,
         "brevian: unknown option '--bogus'"},
        {{"-x"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, -1, "brevian: unknown option '-x'"},
        {{"--bios"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, -1, "brevian: option '--bios' needs a value"},
        {{"--debug-port", "12ab"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, -1,
         "brevian: --debug-port '12ab' is not a number in 0..65535; ignored"},
        {{"--debug-port", "65536"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, -1,
         "brevian: --debug-port '65536' is not a number in 0..65535; ignored"},
        {{"--debug-port", "0"}, "bios/SCPH1001.BIN", "(none)", "(none)", 0, -1, ""},
        // A bad renderer word is consumed, not taken as the BIOS.
        {{"--renderer", "metal", "--renderer"}, "bios/SCPH1001.BIN", "(none)", "(none)", -1, -1,
         "brevian: --renderer 'metal' is not a renderer (software, opengl or vulkan); ignored"},
        // A later --bios replaces the positional BIOS silently.
        {{"first.bin", "--bios", "second.bin"}, "second.bin", "(none)", "(none)", -1, -1, ""},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        Parsed p = parse(c.args);
        EXPECT_EQ(str(p.opts.bios_path), c.bios);
        EXPECT_EQ(str(p.opts.game_config_path), c.game);
        EXPECT_EQ(str(p.opts.disc_override_path), c.disc);
        EXPECT_EQ(p.opts.cli_debug_port, c.debug_port);
        EXPECT_EQ(p.opts.cli_renderer, c.renderer);
        EXPECT_EQ(p.first_line(), c.first_err_line);
        // The usage line follows the problems, once.
        const bool problem = c.first_err_line.rfind("brevian: ignoring", 0) != 0 && !c.first_err_line.empty();
        EXPECT_EQ(p.err.find(usage) != std::string::npos, problem);
        if (problem) EXPECT_EQ(p.err.find(usage), p.err.rfind(usage));
    }
}

TEST_F(HostCli, PathValuesStayValidAcrossManyOptions) {
    std::vector<std::string> args;
    for (int i = 0; i < 40; i++) {
        args.push_back(i % 2 ? "--disc" : "--game");
        args.push_back("p" + std::to_string(i));
    }
    Parsed p = parse(args);
    EXPECT_EQ(str(p.opts.game_config_path), "p38");
    EXPECT_EQ(str(p.opts.disc_override_path), "p39");
    EXPECT_LE(p.opts.path_storage.size(), p.opts.path_storage.capacity());
}

TEST_F(HostCli, Netplay) {
    Parsed p = parse({"--net-delay"});
    EXPECT_EQ(p.net.enabled, 0);  // a value option without its value sets nothing
    p = parse({"--net-bind", "127.0.0.1:7000", "--net-session-id", "4294967295", "--net-slot", "1"});
    EXPECT_EQ(p.net.enabled, 1);
    EXPECT_STREQ(p.net.bind_hostport, "127.0.0.1:7000");
    EXPECT_EQ(p.net.session_id, 4294967295u);
    EXPECT_EQ(p.net.local_slot, 1);
    EXPECT_EQ(p.err, "");
    const std::string long_peer(64, 'h');
    p = parse({"--net-peer", long_peer});
    EXPECT_EQ(p.first_line(), "brevian: --net-peer '" + long_peer + "' is longer than 63 characters; ignored");
    EXPECT_EQ(p.net.enabled, 0);
    EXPECT_STREQ(p.net.peer_hostport, "");
    p = parse({"--net-session-id", "-1"});
    EXPECT_EQ(p.net.enabled, 0);
    EXPECT_EQ(p.opts.errors, 1);
}

TEST_F(HostCli, LauncherDecisionAndHeadless) {
    Parsed p = parse({});
    EXPECT_TRUE(want_launcher(p.opts, false));
    EXPECT_FALSE(want_launcher(p.opts, true));  // settings' skip_launcher

    p = parse({"--launcher"});
    EXPECT_TRUE(want_launcher(p.opts, true));  // --launcher outweighs the setting
    // Headless opens no window: the "--launcher" a forwarding setup host
    // adds, in either order, changes nothing.
    for (const auto& args : {std::vector<std::string>{"--launcher", "--headless"},
                             std::vector<std::string>{"--headless", "--launcher"}}) {
        p = parse(args);
        EXPECT_TRUE(p.opts.headless);
        EXPECT_FALSE(want_launcher(p.opts, false)) << args[0];
    }

    for (const char* flag : {"--no-launcher", "--headless", "--hidden-window"}) {
        p = parse({flag});
        EXPECT_FALSE(want_launcher(p.opts, false)) << flag;
    }

    // PSX_NO_LAUNCHER counts when merely set, "0" included.
    setenv("PSX_NO_LAUNCHER", "0", 1);
    psx_env_reset_cache_for_tests();
    p = parse({});
    EXPECT_FALSE(want_launcher(p.opts, false));
    unsetenv("PSX_NO_LAUNCHER");

    // PSX_HEADLESS follows the switch rule: "0" and "00" are off.
    for (auto [value, on] : std::vector<std::pair<const char*, bool>>{{"0", false}, {"00", false}, {"", false},
                                                                      {"1", true}, {"yes", true}}) {
        setenv("PSX_HEADLESS", value, 1);
        psx_env_reset_cache_for_tests();
        p = parse({});
        EXPECT_EQ(p.opts.headless, on) << "PSX_HEADLESS=" << value;
        EXPECT_EQ(want_launcher(p.opts, false), !on) << "PSX_HEADLESS=" << value;
    }
}

TEST_F(HostCli, SetupHostSmokeAnywhereAndHelp) {
    std::vector<std::string> s = {"brevian", "--bios", "x", "--setup-host-smoke"};
    std::vector<char*> argv;
    for (auto& a : s) argv.push_back(a.data());
    EXPECT_TRUE(cli_has_setup_host_smoke((int)argv.size(), argv.data()));
    EXPECT_FALSE(cli_has_setup_host_smoke(3, argv.data()));
    Parsed p = parse({"--setup-host-smoke", "-h"});
    EXPECT_EQ(p.err, "");
    EXPECT_TRUE(p.opts.help);
}

TEST(HostPaths, ExecutableFolderFallbacks) {
    const std::string long_name = "/" + std::string(1039, 'x');
    struct Case {
        const char* module;
        long len;
        const char* appimage;  // null: unset
        const char* argv0;
        std::string want;
    };
    const Case cases[] = {
        {"/opt/app/brevian", 16, "/img/Brevian.AppImage", "/a/b", "/opt/app"},
        // A name that filled the 1040-character buffer is no answer.
        {long_name.c_str(), 1040, "/img/Brevian.AppImage", "/a/b", "/img"},
        {nullptr, 0, "", "/a/b", "/a"},
        {nullptr, 0, nullptr, "", "."},
        {nullptr, 0, nullptr, nullptr, "."},
    };
    for (const Case& c : cases) {
        if (c.appimage)
            setenv("APPIMAGE", c.appimage, 1);
        else
            unsetenv("APPIMAGE");
        EXPECT_EQ(exe_dir_from_module(c.module, c.len, c.argv0).string(), c.want) << c.len;
    }
    unsetenv("APPIMAGE");
    EXPECT_TRUE(host_path_is_absolute("/x"));
    EXPECT_FALSE(host_path_is_absolute("C:/x"));
    EXPECT_FALSE(host_path_is_absolute("x/y"));
}

}  // namespace
