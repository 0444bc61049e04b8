// The Generate & rebuild host: forwarding, discovery, the relaunch's
// sidecars, the generator's progress lines, the stamp, the BIOS search, the
// version order, the profile's disc list, the launcher wiring and the plan.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "brevian/codegen_host/codegen_host.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/core_observers.h"
#include "scratch_dir.h"
#include "time_scale.h"

namespace {

// The parent folders are made through the shell with the path in single quotes, so spaces and even
// line breaks in a name reach mkdir unchanged. An existing file is replaced, not added to.
void put(const std::string& path, const std::string& text, bool exec = false) {
    std::system(("mkdir -p \"$(dirname '" + path + "')\"").c_str());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement.
    // That matters for the stub programs: a script still open for writing can't be started.
    std::ofstream(path, std::ios::binary) << text;
    if (exec) chmod(path.c_str(), 0755);
}

// A file that can't be opened gives an empty string, the same as an empty file. Tests that care
// about the difference ask exists() as well.
std::string get(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

// The record behind this pointer is shared by the whole test program, and
// psx_game_codegen_set_title and psx_game_codegen_set_serial change it in place. A test that sets
// another name or serial has to put "Demo" and "SLUS-00001" back, because the other tests expect
// those in their paths.
const BrevianCodegenHostConfig* title() { return psx_game_codegen_config(); }

// A project: profile, marker, stub command line, the generated sources and a
// product that writes its arguments and working folder to T/args.txt.
// The user's configuration folder is the project's own, T/home/brevian.
struct Project {
    ScratchDir dir;
    std::string root, config;
    // Empty stands for "was not set", so the destructor removes the variable in that case instead
    // of setting it to an empty text.
    std::string old_home;
    // With generated false the project has no generated C, neither the title's nor a BIOS
    // backend's, which is the state that asks for setup. With product false the sources can be
    // there but there is nothing to forward to. The environment is changed here for the whole
    // process, so two of these can't be alive at once without the later one taking over the root.
    explicit Project(bool generated = true, bool product = true) {
        root = dir / "proj";
        config = dir / "home/brevian";
        const char* home = getenv("XDG_CONFIG_HOME");
        old_home = home ? home : "";
        setenv("XDG_CONFIG_HOME", (dir / "home").c_str(), 1);
        put(root + "/game.toml", "[game]\nid = \"SLUS-00001\"\nname = \"Demo\"\n");
        put(root + "/.brevian-project", "");
        put(root + "/brevian/brevian_cli.py", "#!/bin/sh\nexit 0\n", true);
        if (generated) {
            // Each backend needs a pair: the dispatch file is the marker, and the units list
            // beside it shows that the sources are in the split form. One pair for the title and
            // one for a BIOS is the least that lets the host forward.
            put(root + "/generated/SLUS_00001_dispatch.c", "");
            put(root + "/generated/SLUS_00001_units.txt", "SLUS_00001_full_80010000_0.c\nSLUS_00001_dispatch.c\n");
            put(root + "/brevian/generated/OpenBIOS_dispatch.c", "");
            put(root + "/brevian/generated/OpenBIOS_units.txt", "OpenBIOS_full_00000000_0.c\nOpenBIOS_dispatch.c\n");
        }
        // The script writes to args.tmp and then renames it. A rename within one folder happens in
        // one step, so a test polling for args.txt never reads a half-written record. The first
        // line is the working folder, then one argument per line.
        if (product) put(root + "/build-release/bin/Demo_Recompiled",
                         "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"$a\"; done; } > '" + root + "/args.tmp'\nmv '" +
                             root + "/args.tmp' '" + root + "/args.txt'\n",
                         true);
        // Discovery starts from this variable, so the test finds its own project and not one above
        // the folder the suite runs in. The three variables removed next could come from the
        // developer's shell and would change the outcome.
        setenv("HWT_PROJECT_ROOT", root.c_str(), 1);
        unsetenv("HWT_BUILD_DIR");
        unsetenv("HWT_FORCE_SETUP");
        unsetenv("BREVIAN_NO_FORWARD");
    }
    ~Project() {
        unsetenv("HWT_PROJECT_ROOT");
        if (old_home.empty())
            unsetenv("XDG_CONFIG_HOME");
        else
            setenv("XDG_CONFIG_HOME", old_home.c_str(), 1);
    }
};

// Runs forwarding in a child: 0 when it forwarded (the child exits 0), 42
// when it stayed.
int forward_in_child(std::vector<std::string> args, const std::string& host_exe = "") {
    // Forwarding doesn't return when it works, so it has to run in a process of its own. The reset
    // is done after the fork and touches only the child's copy of the host state.
    const pid_t pid = fork();
    if (pid == 0) {
        codegen_host_reset();
        // Replaces what the host takes for its own executable, which is how a test can pretend to
        // have been started as the product.
        if (!host_exe.empty()) std::strcpy(codegen_host_state()->host_exe, host_exe.c_str());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        // The argument list ends with a null pointer, as for main, and isn't counted in the size
        // passed below.
        argv.push_back(nullptr);
        brevian_codegen_host_forward_if_built(title(), (int)args.size(), argv.data());
        // Reached only when forwarding returned. _exit skips the exit handlers and the buffered
        // output the child inherited from the test program, which would otherwise be run and
        // printed twice.
        _exit(42);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither expected result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The product's record of its start, once it has written it.
// The forwarded child writes the file soon after it starts; the limit only
// guards against a child that never runs.
std::string wait_for(const std::string& path) {
    // Polls are 5,000 microseconds apart, so 200 make a second and a limit of 60 seconds comes to
    // 12,000 polls. When the limit passes, the result is an empty text and the caller's comparison
    // fails instead of hanging.
    const int polls = (int)(scaled_seconds(60) * 200);
    for (int i = 0; i < polls && !exists(path); i++) usleep(5000);
    return get(path);
}

}  // namespace

// Covers two decisions. BREVIAN_NO_FORWARD holds the host back when it is "1" or "y", but not when
// it is unset, empty or "0". The arguments are passed on in order without the program name, and
// --launcher is added at the end unless --launcher, --no-launcher or --hidden-window is already
// among them; --headless alone doesn't prevent it.
TEST(CodegenForward, WhenToForwardAndWithWhichArguments) {
    struct Case {
        const char* name;
        // No value means the variable stays unset, which is a different case from an empty text,
        // where it is set but holds nothing.
        std::optional<const char*> no_forward;
        std::vector<std::string> args;
        int expect;  // 0 forwarded, 42 stayed
        const char* product_args;
    } cases[] = {
        {"unset", std::nullopt, {"brevian", "--headless", "--disc", "a b\".cue"}, 0, "--headless\n--disc\na b\".cue\n--launcher\n"},
        {"zero", "0", {"brevian"}, 0, "--launcher\n"},
        {"empty", "", {"brevian", "x\\"}, 0, "x\\\n--launcher\n"},
        {"one", "1", {"brevian"}, 42, nullptr},
        {"y", "y", {"brevian"}, 42, nullptr},
        {"launcher given", std::nullopt, {"brevian", "--launcher", "--headless"}, 0, "--launcher\n--headless\n"},
        {"no launcher asked", std::nullopt, {"brevian", "--no-launcher", "--disc", "d.cue"}, 0, "--no-launcher\n--disc\nd.cue\n"},
        {"hidden window", std::nullopt, {"brevian", "--hidden-window"}, 0, "--hidden-window\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        // Has to come after the Project, whose constructor removes this variable.
        if (c.no_forward) setenv("BREVIAN_NO_FORWARD", *c.no_forward, 1);
        EXPECT_EQ(forward_in_child(c.args), c.expect);
        // The record's first line is the project root, which shows that the product is started
        // there and not in the folder the host was started from.
        if (c.product_args) EXPECT_EQ(wait_for(p.root + "/args.txt"), p.root + "\n" + c.product_args);
        unsetenv("BREVIAN_NO_FORWARD");
    }
}

// The host forwards only when the marker named after the profile's id is there with its units list
// and at least one BIOS backend is complete. A single backend whose marker lacks its list is
// enough to stay, even beside a complete one, as the last case shows.
TEST(CodegenForward, MarkerFromTheProfileIdAndTheBiosBackends) {
    struct Case {
        const char* name;
        std::vector<std::string> files;  // generated files present
        int expect;
    } cases[] = {
        {"marker without BIOS dispatch", {"generated/SLUS_00001_dispatch.c", "generated/SLUS_00001_units.txt"}, 42},
        {"marker with SCPH1001 alone",
         {"generated/SLUS_00001_dispatch.c", "generated/SLUS_00001_units.txt", "brevian/generated/SCPH1001_dispatch.c",
          "brevian/generated/SCPH1001_units.txt"},
         0},
        {"BIOS without the marker", {"brevian/generated/OpenBIOS_dispatch.c", "brevian/generated/OpenBIOS_units.txt"}, 42},
        {"another serial's marker",
         {"generated/SLUS_00002_dispatch.c", "generated/SLUS_00002_units.txt", "brevian/generated/OpenBIOS_dispatch.c",
          "brevian/generated/OpenBIOS_units.txt"},
         42},
        // The single-file form of an earlier version: a marker without the
        // list of its units, the title's or any BIOS backend's.
        {"the title in the single-file form",
         {"generated/SLUS_00001_dispatch.c", "generated/SLUS_00001_full.c", "brevian/generated/OpenBIOS_dispatch.c",
          "brevian/generated/OpenBIOS_units.txt"},
         42},
        {"a BIOS backend in the single-file form",
         {"generated/SLUS_00001_dispatch.c", "generated/SLUS_00001_units.txt", "brevian/generated/OpenBIOS_dispatch.c",
          "brevian/generated/OpenBIOS_units.txt", "brevian/generated/SCPH1001_dispatch.c"},
         42},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts without generated files but with a product, so the files listed in the case alone
        // decide the result. They are written empty: being present is what counts here.
        Project p(false);
        for (const std::string& f : c.files) put(p.root + "/" + f, "");
        EXPECT_EQ(forward_in_child({"brevian"}), c.expect);
        // Lets the started product finish writing its record before this round's project is taken
        // down.
        if (c.expect == 0) wait_for(p.root + "/args.txt");
    }
}

// The product's file name normally comes from the title, here Demo_Recompiled, but a name file in
// the build folder takes precedence. The same file must never be started from itself, since the
// host would then forward without end.
TEST(CodegenForward, ProductPathFromTheExeNameFileAndNeverItself) {
    {
        Project p;
        // The trailing spaces and the carriage return have to be cut off, otherwise the host would
        // look for a file whose name ends in them.
        put(p.root + "/build-release/brevian_exe_name-psx-runtime.txt", "MyGame  \r\n");
        // Demo_Recompiled exists in the same folder and writes a different record, so the text
        // "mine" proves which of the two was started.
        put(p.root + "/build-release/bin/MyGame", "#!/bin/sh\necho mine > '" + p.root + "/args.txt'\n", true);
        EXPECT_EQ(forward_in_child({"brevian"}), 0);
        EXPECT_EQ(wait_for(p.root + "/args.txt"), "mine\n");
    }
    {
        Project p;
        put(p.root + "/build-release/brevian_exe_name-psx-runtime.txt", " \t\n");
        EXPECT_EQ(forward_in_child({"brevian"}), 0) << "a blank first line keeps the record's name";
        wait_for(p.root + "/args.txt");
    }
    {
        Project p;
        // Started as the product itself, through another name of the same file.
        const std::string alias = p.dir / "alias";
        // A hard link has another path but is the same file on disk, so comparing the two path
        // texts would not notice it.
        ASSERT_EQ(link((p.root + "/build-release/bin/Demo_Recompiled").c_str(), alias.c_str()), 0);
        EXPECT_EQ(forward_in_child({"brevian"}, alias), 42);
    }
    {
        Project p(true, false);
        // Set after the constructor, which removes it. The folder doesn't exist, and the project
        // was made without a product in build-release either.
        setenv("HWT_BUILD_DIR", (p.dir / "elsewhere").c_str(), 1);
        EXPECT_EQ(forward_in_child({"brevian"}), 42) << "a named build folder without a product";
        unsetenv("HWT_BUILD_DIR");
    }
}

// The search looks at the starting folder and then at nine parents. From d9 the ninth parent is
// the project root and it is found; from d10 the root would be the tenth parent, one too far.
TEST(CodegenDiscovery, WalkUpFindsTheRootNineLevelsUpNotTen) {
    Project p;
    codegen_host_reset();
    // The configuration is set by hand because these tests call the discovery functions directly,
    // without brevian_codegen_host_apply.
    codegen_host_state()->cfg = title();
    std::string nine = p.root, ten;
    for (int i = 1; i <= 9; i++) nine += "/d" + std::to_string(i);
    ten = nine + "/d10";
    std::system(("mkdir -p '" + ten + "'").c_str());
    char out[1024];
    ASSERT_EQ(walk_up_for_project_root(nine.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), p.root);
    EXPECT_EQ(walk_up_for_project_root(ten.c_str(), out, sizeof out), 0);
    // Without the marker file or a command line, no root.
    unlink((p.root + "/.brevian-project").c_str());
    EXPECT_EQ(walk_up_for_project_root(p.root.c_str(), out, sizeof out), 0);
    put(p.root + "/.brevian-project", "");
    // The file is still there with its contents; only the execute permission goes, so this checks
    // the permission and not the presence.
    chmod((p.root + "/brevian/brevian_cli.py").c_str(), 0644);
    EXPECT_EQ(looks_like_project_root(p.root.c_str()), 0) << "a command line that is not executable";
}

// The layout has releases and src/current side by side. The search climbs from the start to a
// folder named releases and then looks at src/current beside it. Counting parents, releases is
// eight above the folder g and nine above h, which is where the limit falls.
TEST(CodegenDiscovery, ReleasesFolderFindsSrcCurrentBesideIt) {
    ScratchDir d;
    const std::string base = d / "dist", root = base + "/src/current";
    put(root + "/game.toml", "[game]\nid = \"SLUS-00001\"\n");
    put(root + "/.brevian-project", "");
    put(root + "/brevian/brevian_cli.py", "#!/bin/sh\nexit 0\n", true);
    codegen_host_reset();
    codegen_host_state()->cfg = title();
    struct Case {
        std::string start;
        int found;
    } cases[] = {
        {base + "/releases", 1},                     // the releases folder itself
        {base + "/Releases/v1.2", 1},                // a release, the name without case
        {base + "/releases/v1/a/b/c/d/e/f/g", 1},    // the eighth and last round finds it
        {base + "/releases/v1/a/b/c/d/e/f/g/h", 0},  // one folder deeper: not within eight rounds
        {base + "/other/v1.2", 0},                   // no releases folder on the way
    };
    for (const Case& c : cases) {
        std::system(("mkdir -p '" + c.start + "'").c_str());
        char out[1024] = "";
        EXPECT_EQ(try_lantric_src_current(c.start.c_str(), out, sizeof out), c.found) << c.start;
        if (c.found) EXPECT_EQ(std::string(out), root) << c.start;
    }
    // Discovery tries the layout after the walk up, from the working folder.
    unsetenv("HWT_PROJECT_ROOT");
    // The working folder belongs to the whole process, so it is kept here and restored at the end
    // for the tests that follow.
    char cwd[1024];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    // The walk up finds nothing from here, because the project lies in src/current and not in a
    // parent of releases/v1/a. Only the second method can give the root.
    ASSERT_EQ(chdir((base + "/releases/v1/a").c_str()), 0);
    char out[1024] = "";
    // These two checks are EXPECT and not ASSERT, so a failure still reaches the line that
    // restores the working folder.
    EXPECT_EQ(discover_project_root(out, sizeof out), 1);
    EXPECT_EQ(std::string(out), root);
    ASSERT_EQ(chdir(cwd), 0);
}

// The choices go where the product reads them, the configuration folder:
// the bundled OPENBIOS removes bios.cfg there, the disc is written there,
// and the working folder, the product's folder and the project get neither.
TEST(CodegenRelaunch, ExplicitOpenBiosRemovesTheBiosSidecarAndWritesTheDisc) {
    Project p;
    const std::string work = p.dir / "work";
    const std::string bin = p.root + "/build-release/bin";
    // An earlier choice has to exist beforehand, otherwise its absence after the relaunch would
    // prove nothing.
    put(p.config + "/bios.cfg", "/old/bios.bin\n");
    // Written only to have the folder created, since put makes the parents of its file.
    put(work + "/.keep", "");
    const pid_t pid = fork();
    if (pid == 0) {
        // 9 marks a failed preparation, apart from 0 for a relaunch that worked and 42 for a call
        // that returned.
        if (chdir(work.c_str()) != 0) _exit(9);
        codegen_host_reset();
        CodegenHostState* g = codegen_host_state();
        g->cfg = title();
        std::strcpy(g->project_root, p.root.c_str());
        std::strcpy(g->build_dir, (p.root + "/build-release").c_str());
        std::strcpy(g->exe_path, (bin + "/Demo_Recompiled").c_str());
        // Says that the user made a BIOS choice. No BIOS path is set along with it, and that
        // combination stands for the bundled one.
        g->wizard_bios_explicit = 1;
        codegen_host_relaunch_path_or_exit(g->exe_path, "/discs/d.cue");
        _exit(42);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The disc doesn't appear among the arguments. It reaches the product only through disc.cfg,
    // checked below.
    EXPECT_EQ(wait_for(p.root + "/args.txt"), p.root + "\n--launcher\n");
    EXPECT_FALSE(exists(p.config + "/bios.cfg"));
    EXPECT_EQ(get(p.config + "/disc.cfg"), "/discs/d.cue\n");
    for (const std::string& d : {work, bin, p.root, p.root + "/build-release"})
        for (const char* name : {"bios.cfg", "disc.cfg"}) EXPECT_FALSE(exists(d + "/" + name)) << d << "/" << name;
}

// An earlier choice is read where the product reads it and handed on; one
// whose file is gone, or one only in the old places, is not.
TEST(CodegenRelaunch, AnEarlierBiosChoiceComesFromTheConfigurationFolder) {
    struct Case {
        const char* name;
        const char* config_line;  // null: no bios.cfg there
        bool file_exists;
        bool handed_on;
    } cases[] = {
        {"choice in the configuration folder", "scph.bin", true, true},
        {"its file is gone", "scph.bin", false, false},
        {"only in the working folder and the project", nullptr, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        const std::string work = p.dir / "work";
        const std::string bios = p.dir / "bios/scph.bin";
        if (c.file_exists) put(bios, "b");
        put(work + "/.keep", "");
        // With a null line, the same valid choice is put in both old places instead. The BIOS file
        // exists in that case, so only the location can be the reason it isn't handed on.
        if (c.config_line)
            put(p.config + "/bios.cfg", bios + "\n");
        else
            for (const std::string& d : {work, p.root}) put(d + "/bios.cfg", bios + "\n");
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(work.c_str()) != 0) _exit(9);
            codegen_host_reset();
            CodegenHostState* g = codegen_host_state();
            g->cfg = title();
            std::strcpy(g->project_root, p.root.c_str());
            std::strcpy(g->exe_path, (p.root + "/build-release/bin/Demo_Recompiled").c_str());
            // An empty disc means none was chosen, and the check at the end of the round expects
            // that no disc.cfg is written for it.
            codegen_host_relaunch_path_or_exit(g->exe_path, "");
            _exit(42);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        wait_for(p.root + "/args.txt");
        if (c.handed_on) {
            // The choice is written back as a resolved path, which can differ from the text put in
            // above when the scratch folder is reached through a symbolic link. realpath allocates
            // the result, so it is freed here.
            char* want = realpath(bios.c_str(), nullptr);
            ASSERT_NE(want, nullptr);
            EXPECT_EQ(get(p.config + "/bios.cfg"), std::string(want) + "\n");
            free(want);
        } else if (!c.config_line) {
            EXPECT_FALSE(exists(p.config + "/bios.cfg"));
        }
        EXPECT_FALSE(exists(p.config + "/disc.cfg"));
    }
}

// When the program can't be started, the call must end the process with status 1. Returning to the
// caller would show up as 42.
TEST(CodegenRelaunch, AProgramThatCannotStartEndsWithOne) {
    Project p;
    const pid_t pid = fork();
    if (pid == 0) {
        codegen_host_reset();
        std::strcpy(codegen_host_state()->project_root, p.root.c_str());
        codegen_host_relaunch_path_or_exit((p.root + "/missing").c_str(), "");
        _exit(42);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

namespace {
// One call of the progress callback. The text is optional so that a null message, which updates
// the fraction alone, stays distinct from an empty one. Fractions are compared exactly, which
// works because the values used, such as 0.25, 0.5 and -1, have exact float forms.
struct Report {
    float f;
    std::optional<std::string> text;
    bool operator==(const Report& o) const { return f == o.f && text == o.text; }
};
// The context must point to a vector of Report. The text is copied, so a report doesn't depend on
// the caller's buffer after the call.
void record(void* ctx, float f, const char* msg) {
    static_cast<std::vector<Report>*>(ctx)->push_back({f, msg ? std::optional<std::string>(msg) : std::nullopt});
}
}  // namespace

// For a phase, the message is reported if it has text, otherwise the phase name, and null if both
// are empty. A missing pct becomes -1, meaning no known fraction. A log line without text gives no
// report, and neither does a line whose first character isn't an opening brace, even if that is
// only because of a leading space.
TEST(CodegenProgress, JsonLinesBecomeReports) {
    struct Case {
        const char* line;
        std::vector<Report> reports;
    } cases[] = {
        {R"({"event":"phase","phase":"lift","pct":0.5})", {{0.5f, "lift"}}},
        {R"({"event":"phase","phase":"","message":"","pct": 0.25})", {{0.25f, std::nullopt}}},
        {R"({"event":"phase","phase":"lift","message":"Lifting \"main\"","pct":0.75})", {{0.75f, "Lifting \"main\""}}},
        {R"({"event":"phase","phase":"x"})", {{-1.0f, "x"}}},
        {R"({"event":"log","message":""})", {}},
        {R"({"event":"log","message":"hello"})", {{-1.0f, "hello"}}},
        {R"({"event":"error","message":"bad disc"})", {{-1.0f, "bad disc"}}},
        {R"({"event":"result","ok":true})", {}},
        {"plain text", {}},
        {R"( {"event":"log","message":"indented"})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Report> got;
        handle_progress_line(c.line, record, &got);
        EXPECT_EQ(got, c.reports);
    }
}

TEST(CodegenProgress, RebuildUnitsReachTheHostRecord) {
    codegen_host_reset();
    // Points at the live record and not a copy, so the checks below see what each progress line
    // changed.
    const CodegenHostState* g = codegen_host_state();
    std::vector<Report> got;
    handle_progress_line(R"({"event":"phase","phase":"compile","pct":0.250,"message":"Compiled unit 3/12: )"
                         R"(SLUS_00001_full_80012000_0.c","unit":"SLUS_00001_full_80012000_0.c","done":3,"total":12})",
                         record, &got);
    EXPECT_EQ(got, (std::vector<Report>{{0.25f, "Compiled unit 3/12: SLUS_00001_full_80012000_0.c"}}));
    EXPECT_EQ(g->build_units_done, 3);
    EXPECT_EQ(g->build_units_total, 12);
    EXPECT_STREQ(g->build_unit, "SLUS_00001_full_80012000_0.c");
    // Another phase's event leaves the counts as they are.
    handle_progress_line(R"({"event":"phase","phase":"lift","pct":0.5,"unit":"x.c","done":9})", record, &got);
    // The second line also carries unit and done, but its phase is lift. Only the compile phase
    // may write the counts, so 3 and the first unit's name stay.
    EXPECT_EQ(g->build_units_done, 3);
    EXPECT_STREQ(g->build_unit, "SLUS_00001_full_80012000_0.c");
    codegen_host_reset();
}

// Two lines are remembered: the newest one, and the newest one that looks like an error, so the
// cause isn't lost when ordinary output follows it. For JSON lines the message is kept instead of
// the raw text. An error event counts as an error whatever its words, while a log event counts
// through its wording, such as "failed".
TEST(CodegenProgress, TailKeepsTheLastErrorLikeLine) {
    CliTail t{};
    cli_tail_note(&t, "");
    cli_tail_note(&t, "compile error in unit 3");
    cli_tail_note(&t, "done");
    EXPECT_STREQ(t.last, "done");
    EXPECT_STREQ(t.last_err, "compile error in unit 3");
    cli_tail_note(&t, R"({"event":"error","message":"wrong serial"})");
    EXPECT_STREQ(t.last_err, "wrong serial");
    cli_tail_note(&t, R"({"event":"log"})");
    EXPECT_STREQ(t.last, "wrong serial") << "a JSON line without a message is ignored";
    cli_tail_note(&t, R"({"event":"log","message":"step failed"})");
    EXPECT_STREQ(t.last_err, "step failed");
}

// The note appears for a stamp up to 21,600 seconds old, which is six hours, with the limit
// included: 21,600 gives it and 21,601 doesn't. A stamp in the future gives none, and sources that
// are present suppress it at any age.
TEST(CodegenStamp, NoteOnlyForARecentStampWhileSourcesAreMissing) {
    struct Case {
        long long age;  // seconds before now; negative: in the future
        bool generated;
        bool note;
    } cases[] = {
        {21600, false, true}, {21601, false, false}, {-60, false, false}, {10, true, false}, {0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.age);
        Project p(c.generated);
        // Gives the note something to list: the folder holds a marker, but not the one that
        // belongs to this profile.
        if (!c.generated) put(p.root + "/generated/OTHER_dispatch.c", "");
        codegen_host_reset();
        codegen_host_state()->cfg = title();
        ASSERT_EQ(discover_project_root(codegen_host_state()->project_root, 1024), 1);
        const long long now = 1700000000;
        // Fixes the host's clock so that the case one second past the limit can't shift with the
        // test's own running time. For an age of 21,600 the stamp written is 1699978400.
        codegen_host_set_now(now);
        put(p.root + "/.brevian_last_generate", std::to_string(now - c.age) + "\n");
        const char* note = host_loop_breaker_note();
        // Zero returns the host to the real clock. Later tests write stamps taken from
        // time(nullptr), which would lie in the future for a clock left at the fixed value.
        codegen_host_set_now(0);
        EXPECT_EQ(note != nullptr, c.note);
        if (note) {
            EXPECT_NE(std::string(note).find("cannot find generated/SLUS_00001_dispatch.c and the BIOS backends under "
                                             "brevian/generated/. generated/ contains: OTHER_dispatch.c."),
                      std::string::npos)
                << note;
        }
    }
}

// With no choice recorded, the host looks for a retail BIOS image and adopts it only if its
// checksum matches the expected one. An adopted image is written to bios.cfg in the configuration
// folder and nowhere else.
TEST(CodegenBios, RetailSearchAndTheSidecars) {
    ScratchDir outer;
    char* cwd_text = getcwd(nullptr, 0);
    const std::string old_cwd = cwd_text ? cwd_text : ".";
    free(cwd_text);
    // 524,288 bytes is 512 KiB, the size of a PlayStation BIOS. The contents are filler, and the
    // expected checksum is replaced by the filler's own for the cases that should match.
    std::vector<uint8_t> image(524288, 0x5A);
    const uint32_t crc = crc32_compute(image.data(), image.size());
    // Kept both for the case that must not match and to restore the expected value after the loop.
    const uint32_t real = codegen_host_retail_bios_crc();
    struct Case {
        const char* name;
        uint32_t crc;
        const char* config_bios_cfg;  // the configuration folder's; null: none
        bool adopted;
    } cases[] = {
        {"wrong CRC", real, nullptr, false},
        {"right CRC", crc, nullptr, true},
        {"empty bios.cfg in the configuration folder", crc, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p(false, false);
        // The bios folder lies beside both the project and the working folder used below.
        put(p.dir / "bios/scph1001.bin", std::string(image.begin(), image.end()));
        put(p.dir / "work/.keep", "");
        ASSERT_EQ(chdir((p.dir / "work").c_str()), 0);
        // An empty text is not null, so that case does write a file. An empty bios.cfg counts as a
        // choice already made, and the search is not run although a matching image is there.
        if (c.config_bios_cfg) put(p.config + "/bios.cfg", c.config_bios_cfg);
        codegen_host_reset();
        std::strcpy(codegen_host_state()->project_root, p.root.c_str());
        codegen_host_set_retail_bios_crc(c.crc);
        char out[1100];
        EXPECT_EQ(resolve_bios_arg(out, sizeof out), c.adopted ? 1 : 0);
        if (c.adopted) {
            char* want = realpath((p.dir / "bios/scph1001.bin").c_str(), nullptr);
            EXPECT_STREQ(out, want);
            EXPECT_STREQ(codegen_host_state()->wizard_bios, want);
            EXPECT_EQ(get(p.config + "/bios.cfg"), std::string(want) + "\n");
            free(want);
        } else {
            EXPECT_STREQ(out, "");
        }
        EXPECT_FALSE(exists(p.root + "/bios.cfg"));
        EXPECT_FALSE(exists(p.dir / "work/bios.cfg"));
        // Back out of the working folder before this round's project, which contains it, goes
        // away.
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
    codegen_host_set_retail_bios_crc(real);
}

// Parts are compared as numbers from left to right, so 3.25.1 is above 3.20. A leading v or V is
// skipped and text after the digits is ignored, which makes 1.0.14-rc1 equal to 1.0.14. A part
// that is absent is below a zero, hence 1.0 comes before 1.0.0, and a text with no number comes
// before any number.
TEST(CodegenTools, VersionOrder) {
    struct Case {
        const char *a, *b;
        int cmp;
    } cases[] = {
        {"v1.0.14", "1.0.14", 0}, {"1.0", "1.0.0", -1}, {"1.0.13", "1.0.14", -1}, {"2", "1.9.9", 1},
        {"3.25.1", "3.20", 1},    {"V3.20", "3.20", 0},  {"1.0.14-rc1", "1.0.14", 0}, {"", "0", -1},
        {"va1", "1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(version_cmp(c.a, c.b), c.cmp);
        // Swapping the two must give the opposite sign, so each case also checks the other
        // direction.
        EXPECT_EQ(version_cmp(c.b, c.a), -c.cmp);
    }
}

// Each case runs with a PATH of one folder holding only the named tools. Either ninja or make is
// enough as the build program: ninja alone raises no complaint, and with neither the message asks
// for make. The ready case also links as and ld, which the compiler looks for through PATH.
TEST(CodegenTools, MissingToolsNameTheirPackages) {
    ScratchDir d;
    Project p;
    const std::string old_path = getenv("PATH");
    // These variables can name a compiler or cmake directly and would get around the reduced PATH.
    for (const char* env : {"CC", "CXX", "CMAKE"}) unsetenv(env);
    struct Case {
        std::vector<const char*> tools;  // linked into the fake PATH
        const char* err;                 // null: ready
    } cases[] = {
        {{"gcc", "g++", "ninja"}, "Missing build tools: cmake. Install them with: sudo apt-get install cmake"},
        {{"gcc", "ninja"}, "Missing build tools: cmake, g++. Install them with: sudo apt-get install cmake g++"},
        {{"cmake", "gcc", "g++"}, "Missing build tools: make. Install them with: sudo apt-get install make"},
        {{"cmake", "gcc", "g++", "ninja", "as", "ld"}, nullptr},
    };
    int k = 0;
    for (const Case& c : cases) {
        const std::string bin = d / ("bin" + std::to_string(k++));
        std::system(("mkdir -p '" + bin + "'").c_str());
        for (const char* t : c.tools) {
            const std::string real = "/usr/bin/" + std::string(t);
            // FAIL leaves the test at once. PATH hasn't been changed yet at this point, so nothing
            // has to be restored.
            if (symlink(real.c_str(), (bin + "/" + t).c_str()) != 0) FAIL() << t;
        }
        // The compiler's own helpers (cc1, collect2) come from its install folder.
        setenv("PATH", bin.c_str(), 1);
        codegen_host_reset();
        std::strcpy(codegen_host_state()->project_root, p.root.c_str());
        char err[256] = "";
        const int ok = host_ensure_toolchain_with_progress(1, nullptr, err, sizeof err, nullptr, nullptr);
        // Restored before the checks and before the next round, whose mkdir is itself found
        // through PATH.
        setenv("PATH", old_path.c_str(), 1);
        SCOPED_TRACE(bin);
        EXPECT_EQ(ok, c.err ? 0 : 1) << err;
        if (c.err) {
            EXPECT_STREQ(err, c.err);
            EXPECT_STREQ(host_toolchain_repair_note(), c.err);
        }
    }
    char err[256];
    // A toolchain pack is refused outright with the full package list, whatever is installed.
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, "/x/pack.zip", err, sizeof err, nullptr, nullptr), 0);
    EXPECT_STREQ(err,
                 "Toolchain packs are not used on Linux. Install the build tools with: sudo apt-get install cmake gcc "
                 "g++ make ninja-build");
}

// The scanner reads the strings of the discs key in the [game] section only, across line breaks
// and comments. A key that merely begins with discs doesn't match, and neither does a commented
// header. Reading ends at the closing bracket, so neither text after it nor a second list is used.
// Backslashes come through as written, without being decoded, and a string left open at the end of
// its line is dropped.
TEST(CodegenProfile, DiscListScanner) {
    ScratchDir d;
    struct Case {
        const char* text;
        std::vector<std::string> discs;
    } cases[] = {
        {"[game]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {"a.cue", "b.cue"}},
        {"[game]\n  discs=[ # the set\n \"one.cue\", # first\n \"two\\\\x.cue\" ]\n", {"one.cue", "two\\\\x.cue"}},
        {"[game]\ndiscs_extra = [\"x.cue\"]\ndiscs = [\"y.cue\"]\n", {"y.cue"}},
        {"[other]\ndiscs = [\"no.cue\"]\n[game]\nid = \"A\"\n", {}},
        {"[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n", {"1", "2", "3", "4", "5", "6", "7", "8"}},
        {"[game]\ndiscs = [\"open\n\"b.cue\"]\ndiscs = [\"after\"]\n", {"b.cue"}},
        {"# [game]\n[game]\n# discs = [\"c\"]\ndiscs = [\"d\"] \"after\"\n", {"d"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        put(d / "game.toml", c.text);
        // Room for eight discs. The case that lists nine returns the first eight and leaves out
        // the last.
        char out[8][1024];
        const int n = read_profile_discs((d / "game.toml").c_str(), out);
        // Each row of the array is turned into a string up to its terminating zero.
        std::vector<std::string> got(out, out + n);
        EXPECT_EQ(got, c.discs);
    }
    char out[8][1024];
    EXPECT_EQ(read_profile_discs((d / "missing.toml").c_str(), out), 0);
}

// A marker without its units list must lead to setup with a note naming the project, the marker
// and the list, and must also stop forwarding. Each case then adds the list and expects both
// effects to disappear.
TEST(CodegenApply, SourcesOfTheSingleFileFormAskForGenerateNamingTheProject) {
    struct Case {
        const char* name;
        const char* remove;  // the units list taken away
        const char* add;     // a marker put in without one
        const char* marker;  // the marker the note names
        const char* list;
    } cases[] = {
        {"the title's", "generated/SLUS_00001_units.txt", nullptr, "generated/SLUS_00001_dispatch.c",
         "SLUS_00001_units.txt"},
        {"a BIOS backend's", nullptr, "brevian/generated/SCPH1001_dispatch.c", "brevian/generated/SCPH1001_dispatch.c",
         "SCPH1001_units.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Project p;
        if (c.remove) {
            ASSERT_EQ(unlink((p.root + "/" + c.remove).c_str()), 0);
        }
        if (c.add) put(p.root + "/" + c.add, "");
        // A Generate just before: the note says what is wrong, not that it loops.
        put(p.root + "/.brevian_last_generate", std::to_string((long long)time(nullptr)) + "\n");
        codegen_host_reset();
        RecompLauncherCGameInfo gi{};
        brevian_codegen_host_apply(&gi, title());
        EXPECT_EQ(gi.needs_setup, 1);
        EXPECT_EQ(gi.prepare_required_before_continue, 1);
        ASSERT_NE(gi.prepare_disc_note, nullptr);
        EXPECT_EQ(std::string(gi.prepare_disc_note),
                  "The generated C of the project " + p.root + " is in the single-file form of an earlier version (" +
                      c.marker + ", without " + c.list + "), which this version cannot build: run Generate again for " +
                      p.root + ".");
        // The project does have a product that could be started, so only the form of the sources
        // keeps the host here.
        EXPECT_EQ(forward_in_child({"brevian"}), 42) << "no forwarding to a product of those sources";
        // Generated again: the list is there, and the host forwards.
        if (c.remove) put(p.root + "/" + c.remove, "SLUS_00001_dispatch.c\n");
        if (c.add) put(p.root + "/brevian/generated/SCPH1001_units.txt", "SCPH1001_dispatch.c\n");
        // Clears what the first apply left in the host's record, so the answers below come from
        // the files as they are now.
        codegen_host_reset();
        EXPECT_EQ(brevian_codegen_host_sources_missing(title()), 0);
        EXPECT_EQ(codegen_host_old_form_note(), nullptr);
        EXPECT_EQ(forward_in_child({"brevian"}), 0);
        wait_for(p.root + "/args.txt");
    }
}

TEST(CodegenApply, LauncherRecordFollowsTheProject) {
    {
        Project p(false);
        // One relative and one absolute disc: the relative one is expected to be joined to the
        // project root, the absolute one to stay as written.
        put(p.root + "/game.toml", "[game]\nid = \"SLUS-00001\"\ndiscs = [\"d1.cue\", \"/abs/d2.cue\"]\n");
        put(p.root + "/.brevian_last_generate", std::to_string((long long)time(nullptr)) + "\n");
        codegen_host_reset();
        RecompLauncherCGameInfo gi{};
        brevian_codegen_host_apply(&gi, title());
        EXPECT_EQ(gi.setup_wizard_supported, 1);
        EXPECT_EQ(gi.needs_setup, 1);
        EXPECT_EQ(gi.prepare_required_before_continue, 1);
        EXPECT_EQ(gi.prepare_with_progress, host_prepare_generate);
        EXPECT_EQ(gi.rebuild_with_progress, host_rebuild_game);
        EXPECT_EQ(gi.relaunch_after_rebuild, 1);
        ASSERT_EQ(gi.num_discs, 2);
        EXPECT_EQ(gi.discs[0].number, 1);
        EXPECT_EQ(std::string(gi.discs[0].path), p.root + "/d1.cue");
        EXPECT_STREQ(gi.discs[1].path, "/abs/d2.cue");
        ASSERT_NE(gi.prepare_disc_note, nullptr);
        // Searching backwards from position 0 can only match at the start, so this is a test for a
        // prefix.
        EXPECT_EQ(std::string(gi.prepare_disc_note).rfind("A Generate completed here recently", 0), 0u)
            << "the loop breaker replaces the note";
        EXPECT_EQ(std::string(codegen_host_state()->exe_path), p.root + "/build-release/bin/Demo_Recompiled");
    }
    {
        Project p;
        // One second after the epoch, so the stamp is far too old for the loop note. It must still
        // be deleted once the sources exist.
        put(p.root + "/.brevian_last_generate", "1\n");
        codegen_host_reset();
        RecompLauncherCGameInfo gi{};
        brevian_codegen_host_apply(&gi, title());
        EXPECT_EQ(gi.needs_setup, 0);
        EXPECT_FALSE(exists(p.root + "/.brevian_last_generate")) << "sources present: the stamp goes";
        EXPECT_STREQ(gi.prepare_disc_note, title()->prepare_note_windows);
        setenv("HWT_FORCE_SETUP", "1", 1);
        // A fresh record, so the setup flag can only come from this call and not from the one
        // before it.
        RecompLauncherCGameInfo forced{};
        brevian_codegen_host_apply(&forced, title());
        EXPECT_EQ(forced.needs_setup, 1);
        unsetenv("HWT_FORCE_SETUP");
    }
    {
        // Works on a copy because the configuration itself is shared with the other tests. Without
        // a build target, apply must leave the wizard switched off.
        BrevianCodegenHostConfig no_target = *title();
        no_target.cmake_target = nullptr;
        RecompLauncherCGameInfo gi{};
        brevian_codegen_host_apply(&gi, &no_target);
        EXPECT_EQ(gi.setup_wizard_supported, 0);
    }
}

TEST(CodegenRebuild, PlanHoldsRawValuesAndRefusesLineBreaks) {
    Project p;
    codegen_host_reset();
    RecompLauncherCGameInfo gi{};
    brevian_codegen_host_apply(&gi, title());
    ASSERT_EQ(codegen_host_state()->ready, 1);
    // The percent sign, ampersand and spaces would mean something to a shell or a format string.
    // The plan has to carry them exactly as they are, without quotes or escapes.
    const std::string disc = p.dir / "d%1 & x.cue";
    put(disc, "");
    char out[512] = "", err[256] = "";
    std::vector<Report> reports;
    ASSERT_EQ(host_pgo_optimize(disc.c_str(), out, sizeof out, err, sizeof err, record, &reports), 1) << err;
    const std::string plan_path = p.root + "/build-release/recomp_deferred_rebuild.plan";
    EXPECT_EQ(std::string(out), plan_path);
    EXPECT_EQ(codegen_host_state()->relaunch_is_helper, 1);
    const std::string plan = get(plan_path);
    // One KEY=value pair per line, with each value running to the end of its line. The process id
    // is this test's own, because the plan is written by the process that is about to exit.
    const std::string want = "PARENT_PID=" + std::to_string(getpid()) + "\nCLI=" + p.root +
                             "/brevian/brevian_cli.py\nROOT=" + p.root + "\nCONFIG=" + p.root +
                             "/game.toml\nBUILD_DIR=" + p.root + "/build-release\nTARGET=psx-runtime\n"
                             "EXE_BASE=Demo_Recompiled\nEXE=" + p.root +
                             "/build-release/bin/Demo_Recompiled\nDISPLAY=Demo\nGEN_MARKER=" + p.root +
                             "/generated/SLUS_00001_dispatch.c\nDISC=" + disc + "\n";
    EXPECT_EQ(plan, want);
    EXPECT_EQ(reports.front().text, "Checking build tools…");
    EXPECT_EQ(reports.back().text, "Exiting to run PGO train + rebuild…");

    // A line break in the path would begin a new line reading as a second EXE entry, so such a
    // value can't be represented in the plan. The slashes after the break make part of the name a
    // folder, which put creates.
    const std::string bad = p.dir / "d\nEXE=/bin/evil.cue";
    put(bad, "");
    EXPECT_EQ(host_pgo_optimize(bad.c_str(), out, sizeof out, err, sizeof err, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(err), "Failed to write rebuild helper: " + plan_path);
    // The flag was 1 after the successful call above. A refused plan must clear it, or the
    // relaunch would still go to the helper.
    EXPECT_EQ(codegen_host_state()->relaunch_is_helper, 0);
    EXPECT_EQ(get(plan_path), want) << "a refused plan leaves the last one";
}

// The file name is built from the letters and digits of the title: each other character ends a
// word, the next word starts with a capital, and _Recompiled is added. "The 3rd demo!" becomes
// The3rdDemo_Recompiled. A title with no letter or digit is refused and the previous names stay.
TEST(CodegenNames, TheProfileNameNamesTheProductAndItsMessages) {
    struct Case {
        const char* name;
        const char* basename;  // nullptr: refused, nothing changes
    } cases[] = {
        {"Marrow Lute", "MarrowLute_Recompiled"},
        {"The 3rd demo!", "The3rdDemo_Recompiled"},
        {"  spaced-out  name ", "SpacedOutName_Recompiled"},
        {"!!!", nullptr},
        {"", nullptr},
    };
    ASSERT_EQ(psx_game_codegen_set_title("Demo"), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied into a string, because the call below changes the record this would otherwise
        // point into.
        const std::string before = title()->exe_basename;
        EXPECT_EQ(psx_game_codegen_set_title(c.name), c.basename ? 1 : 0);
        EXPECT_EQ(std::string(title()->exe_basename), c.basename ? c.basename : before);
        if (c.basename) {
            EXPECT_STREQ(title()->display_name, c.name);
            EXPECT_NE(std::string(title()->prepare_note_windows).find(std::string("your legal ") + c.name + " disc"),
                      std::string::npos);
        }
    }
    // Apply takes them from the profile: display, base name and product path.
    Project p;
    put(p.root + "/game.toml", "[game]\nid = \"SLUS-00001\"\nname = \"Pointer Demo\"\n");
    codegen_host_reset();
    RecompLauncherCGameInfo gi{};
    brevian_codegen_host_apply(&gi, title());
    EXPECT_STREQ(codegen_host_state()->display, "Pointer Demo");
    EXPECT_EQ(std::string(codegen_host_state()->exe_path), p.root + "/build-release/bin/PointerDemo_Recompiled");
    // Puts the shared title back after the apply above took Pointer Demo from the profile.
    ASSERT_EQ(psx_game_codegen_set_title("Demo"), 1);
}

// The profile's id comes first. Without one, the first eight hex digits of disc_sha1 are used in
// capitals after "SHA1-", so 3f2a9c01 gives SHA1-3F2A9C01. Five digits are too few and give no id.
TEST(CodegenNames, TitleIdFromTheProfileOrItsDiscSha1) {
    ScratchDir d;
    struct Case {
        const char* toml;
        const char* id;  // nullptr: none
    } cases[] = {
        {"[game]\nid = \"SLUS-00001\"\ndisc_sha1 = \"3f2a9c01deadbeef\"\n", "SLUS-00001"},
        {"[game]\nname = \"Homebrew\"\ndisc_sha1 = \"3f2a9c01deadbeef00112233445566778899aabb\"\n", "SHA1-3F2A9C01"},
        {"[game]\ndisc_sha1 = \"3f2a9\"\n", nullptr},
        {"[game]\nname = \"Homebrew\"\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toml);
        const std::string t = d / "game.toml";
        put(t, c.toml);
        // Starts out non-empty, so the check for an empty text proves that the function clears the
        // buffer when it finds no id.
        char id[64] = "x";
        EXPECT_EQ(codegen_host_profile_title_id(t.c_str(), id, sizeof id), c.id ? 1 : 0);
        EXPECT_STREQ(id, c.id ? c.id : "");
    }
    // The marker of a derived id, as generate names it.
    ASSERT_EQ(psx_game_codegen_set_serial("SHA1-3F2A9C01"), 1);
    // The hyphen of the id becomes an underscore in the file name, as with SLUS-00001.
    EXPECT_STREQ(title()->gen_marker_relpath, "generated/SHA1_3F2A9C01_dispatch.c");
    psx_game_codegen_set_serial("SLUS-00001");
}

TEST(CodegenLearn, TheRecordOfInterpretedEntriesAndItsFile) {
    Project p;
    codegen_host_reset();
    // The text runs from 80010000 to 80010FFF. Of the eight addresses entered below, the first
    // three are one location seen through different segments and count once. 80010FFC is the last
    // word inside, 80011000 and 8000FFFC lie just outside, and 80010102 isn't on a word boundary.
    // With 80010040 that leaves three.
    ASSERT_EQ(codegen_host_learn_arm(0x80010000u, 0x1000u), 1);
    const std::string file = p.root + "/build-release/learned_seeds.txt";
    // Inside the text (any segment), each once; outside, or unaligned: not.
    for (uint32_t a : {0x80010100u, 0x00010100u, 0xA0010100u, 0x80010FFCu, 0x80011000u, 0x8000FFFCu, 0x80010102u,
                       0x80010040u})
        core_interp_entered(a);
    EXPECT_EQ(codegen_host_learn_count(), 3u);
    ASSERT_EQ(codegen_host_learn_flush(), 1);
    const std::string whole = get(file);
    // The entries are sorted by address in the file: 80010040 was entered last but is written
    // first.
    EXPECT_EQ(whole.rfind("# brevian learned seeds 1\ncount 3\n80010040\n80010100\n80010FFC\ncrc32 ", 0), 0u) << whole;
    uint32_t* seeds = nullptr;
    size_t n = 0;
    char err[600] = "";
    ASSERT_EQ(codegen_learned_seeds_read(file.c_str(), &seeds, &n, err, sizeof err), 1) << err;
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(seeds[0], 0x80010040u);
    // The list is allocated by the read and belongs to the caller. The later reads that pass null
    // for it want only the count.
    std::free(seeds);

    // A later run adds to the file; the rebuild's record of what it used
    // leaves only the growth.
    codegen_host_learn_disarm();
    ASSERT_EQ(codegen_host_learn_arm(0x80010000u, 0x1000u), 1);
    core_interp_entered(0x80010200u);
    core_interp_entered(0x80010100u);
    ASSERT_EQ(codegen_host_learn_flush(), 1);
    ASSERT_EQ(codegen_learned_seeds_read(file.c_str(), nullptr, &n, err, sizeof err), 1);
    // The file's three entries and the new 80010200 make four; 80010100 was already there and
    // isn't added again.
    EXPECT_EQ(n, 4u);
    // No record of used seeds exists yet, so all four count as growth. Once the three older ones
    // are recorded as used, only 80010200 is left.
    EXPECT_EQ(codegen_host_learned_growth(), 4);
    const uint32_t used[] = {0x80010040u, 0x80010100u, 0x80010FFCu};
    ASSERT_EQ(codegen_learned_seeds_write((p.root + "/build-release/learned_seeds.used.txt").c_str(), used, 3), 1);
    EXPECT_EQ(codegen_host_learned_growth(), 1);

    // A file cut short, changed, or of another kind: named in one line, and
    // worth nothing.
    const std::string good = get(file);
    // The changed digit still gives an aligned address inside the text, so nothing but the
    // checksum can reveal it.
    struct Bad {
        const char* name;
        std::string text;
        const char* why;
    } bad[] = {
        {"cut before the checksum", good.substr(0, good.find("crc32")), "truncated (no checksum line)"},
        {"cut in the checksum", good.substr(0, good.size() - 3), "truncated (the checksum line is cut short)"},
        {"a digit changed", std::string(good).replace(good.find("80010200"), 8, "80010204"), "corrupted (checksum mismatch)"},
        {"another file", "80010000\n", "not a learned-seeds file"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        put(file, b.text);
        err[0] = 0;
        EXPECT_EQ(codegen_learned_seeds_read(file.c_str(), &seeds, &n, err, sizeof err), -1);
        // The message must begin with the file's path and the reason; more text may follow, but no
        // line break.
        EXPECT_EQ(std::string(err).rfind(file + ": " + b.why, 0), 0u) << err;
        EXPECT_EQ(std::strchr(err, '\n'), nullptr);
        EXPECT_EQ(codegen_host_learned_growth(), 0);
    }
    // The next write replaces a damaged file with this run's record.
    core_interp_entered(0x80010300u);
    ASSERT_EQ(codegen_host_learn_flush(), 1);
    ASSERT_EQ(codegen_learned_seeds_read(file.c_str(), nullptr, &n, err, sizeof err), 1) << err;
    // The three are this run's own entries since it was armed again: 80010100, 80010200 and
    // 80010300. 80010040 and 80010FFC were known only from the file and went with it.
    EXPECT_EQ(n, 3u);
    codegen_host_learn_disarm();
    core_interp_entered(0x80010400u);  // disarmed: nothing listens
    EXPECT_EQ(codegen_host_learn_count(), 0u);
}
