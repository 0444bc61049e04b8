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
