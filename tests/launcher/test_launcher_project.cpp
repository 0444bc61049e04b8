// The project files the launcher creates for a chosen disc: a disc made
// with a guest program as SLUS_000.01 gives the marker, an empty seeds file
// and a game.toml with the serial, the boot executable and the image's
// SHA-1; a folder that already holds a profile, a missing disc and a file
// that is no disc are refused naming the file, and nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../support/scratch_dir.h"
#include "brevian/codegen_host/codegen_host.h"
#include "brevian/disc/disc_identity.h"

namespace {

std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0;
}

std::string make_disc(const ScratchDir& d) {
    const std::string cmd = std::string("python3 '") + LAUNCHER_MKDISC + "' '" + (d / "GAME") + "' --exe '" +
                            LAUNCHER_GUEST_EXE + "=SLUS_000.01' --volume-id MARROW_LUTE >/dev/null";
    return std::system(cmd.c_str()) == 0 ? d / "GAME.cue" : std::string();
}

TEST(LauncherProject, CreatesTheFilesGenerateNeeds) {
    ScratchDir d;
    const std::string disc = make_disc(d);
    ASSERT_FALSE(disc.empty());
    const std::string root = d / "project/new";  // made on the way
    char err[512] = "x";
    ASSERT_EQ(brevian_codegen_host_create_project(root.c_str(), disc.c_str(), nullptr, err, sizeof err), 1) << err;
    EXPECT_STREQ(err, "");
    std::string why;
    const std::string sha1 = BrevianV4::disc_image_sha1(disc, why);
    ASSERT_EQ(sha1.size(), 40u) << why;
    EXPECT_EQ(slurp(root + "/game.toml"), "[game]\nname = \"MARROW_LUTE\"\nid = \"SLUS-00001\"\nexe = \"boot/SLUS_000.01\"\n"
                                          "disc_sha1 = \"" + sha1 + "\"\n\n[recompiler]\nseeds = \"slus_00001.seeds\"\n"
                                          "out_dir = \"generated\"\n");
    EXPECT_TRUE(exists(root + "/.brevian-project"));
    EXPECT_TRUE(exists(root + "/slus_00001.seeds"));
    EXPECT_EQ(slurp(root + "/slus_00001.seeds"), "");

    // A name given by the title, with a quote in it.
    const std::string named = d / "named";
    ASSERT_EQ(brevian_codegen_host_create_project(named.c_str(), disc.c_str(), "Marrow \"Lute\"", err, sizeof err), 1);
    EXPECT_NE(slurp(named + "/game.toml").find("name = \"Marrow \\\"Lute\\\"\"\n"), std::string::npos);

    // The same folder again: refused, the profile kept.
    const std::string before = slurp(root + "/game.toml");
    EXPECT_EQ(brevian_codegen_host_create_project(root.c_str(), disc.c_str(), nullptr, err, sizeof err), 0);
    EXPECT_EQ(std::string(err), root + "/game.toml already exists: this folder holds a project. Choose an empty folder.");
    EXPECT_EQ(slurp(root + "/game.toml"), before);
}

TEST(LauncherProject, RefusesWhatIsNoDisc) {
    ScratchDir d;
    {
        std::ofstream f(d / "noise.bin", std::ios::binary);
        for (int i = 0; i < 512 * 1024; i++) f.put(static_cast<char>((i * 2654435761u) >> 24));
    }
    std::ofstream(d / "empty.iso").close();
    const struct {
        const char* what;
        std::string disc;
        std::string message_start;
    } cases[] = {
        {"missing", d / "gone.cue", d / "gone.cue: no such disc image."},
        {"random bytes", d / "noise.bin", d / "noise.bin: "},
        {"empty file", d / "empty.iso", d / "empty.iso: "},
        {"a folder", d.path, d.path + ": no such disc image."},
    };
    for (const auto& c : cases) {
        const std::string root = d / "p";
        char err[512] = "";
        EXPECT_EQ(brevian_codegen_host_create_project(root.c_str(), c.disc.c_str(), nullptr, err, sizeof err), 0) << c.what;
        EXPECT_EQ(std::string(err).rfind(c.message_start, 0), 0u) << c.what << ": " << err;
        EXPECT_FALSE(exists(root)) << c.what << ": nothing is written";
    }
    char err[128] = "";
    EXPECT_EQ(brevian_codegen_host_create_project("", "x.cue", nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "No project folder chosen.");
}

}  // namespace

namespace {

struct Progress {
    std::vector<std::pair<float, std::string>> steps;
    static void on(void* ctx, float f, const char* msg) {
        static_cast<Progress*>(ctx)->steps.emplace_back(f, msg ? msg : "");
    }
};

// A code generator command line standing in for brevian_recomp: its rebuild
// prints what cmake and ninja print, then makes the product (or fails).
void fake_cli(const ScratchDir& d, const std::string& body) {
    const std::string p = d / "fake_recomp";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    chmod(p.c_str(), 0755);
}

void wire_state(const ScratchDir& d) {
    codegen_host_reset();
    CodegenHostState* g = codegen_host_state();
    std::snprintf(g->project_root, sizeof g->project_root, "%s", d.path.c_str());
    std::snprintf(g->cli_path, sizeof g->cli_path, "%s", (d / "fake_recomp").c_str());
    std::snprintf(g->game_toml, sizeof g->game_toml, "%s", (d / "game.toml").c_str());
    std::snprintf(g->build_dir, sizeof g->build_dir, "%s", (d / "build-release").c_str());
    std::snprintf(g->exe_path, sizeof g->exe_path, "%s", (d / "build-release/bin/Game").c_str());
    std::snprintf(g->cmake_target, sizeof g->cmake_target, "psx-runtime");
    std::snprintf(g->exe_basename, sizeof g->exe_basename, "Game");
    g->ready = 1;
}

}  // namespace

// The rebuild in the window: each "[n/N]" line of the build becomes a step
// with its unit, the fraction rising with n; the product's path comes back
// (the name the build published wins); a failed build names its last error
// and the log that keeps the whole output.
TEST(LauncherProject, RebuildInTheWindowReportsEachUnit) {
    ScratchDir d;
    fake_cli(d, "echo '+ cmake -S x -B y'\n"
                "echo '[1/3] Building C object CMakeFiles/t.dir/generated/SLUS_00001_full.c.o'\n"
                "echo '[2/3] Building CXX object CMakeFiles/p.dir/product_main.cpp.o'\n"
                "echo '[3/3] Linking CXX executable bin/Game2'\n"
                "mkdir -p \"$7/bin\" && printf '#!/bin/sh\\n' > \"$7/bin/Game2\" && chmod +x \"$7/bin/Game2\"\n"
                "echo Game2 > \"$7/brevian_exe_name-psx-runtime.txt\"\n");
    wire_state(d);
    Progress pr;
    char out[512] = "", err[512] = "";
    ASSERT_EQ(host_rebuild_in_window("disc.cue", out, sizeof out, err, sizeof err, Progress::on, &pr), 1) << err;
    EXPECT_EQ(std::string(out), d / "build-release/bin/Game2");
    std::vector<std::string> units;
    float last = 0;
    for (const auto& s : pr.steps) {
        if (s.second.find(" of 3: ") == std::string::npos) continue;
        units.push_back(s.second);
        EXPECT_GT(s.first, last);
        last = s.first;
    }
    const std::vector<std::string> want = {"Compiling 1 of 3: SLUS_00001_full.c", "Compiling 2 of 3: product_main.cpp",
                                           "Linking 3 of 3: Game2"};
    EXPECT_EQ(units, want);
    EXPECT_EQ(pr.steps.back().second, "Build complete");
    EXPECT_NE(slurp(d / "build-release/brevian_rebuild.log").find("[2/3] Building CXX"), std::string::npos);

    fake_cli(d, "echo '[1/2] Building C object a.c.o'\necho 'a.c:3:1: error: expected identifier'\nexit 1\n");
    EXPECT_EQ(host_rebuild_in_window("disc.cue", out, sizeof out, err, sizeof err, Progress::on, &pr), 0);
    EXPECT_EQ(std::string(err), "The build failed (exit 1): a.c:3:1: error: expected identifier. The whole output is in " +
                                    (d / "build-release/brevian_rebuild.log") + ".");

    // No project wired: refused before anything runs.
    codegen_host_reset();
    EXPECT_EQ(host_rebuild_in_window("disc.cue", out, sizeof out, err, sizeof err, Progress::on, &pr), 0);
    EXPECT_STREQ(err, "CMake build environment is not available.");
}
