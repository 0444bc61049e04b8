// Installing archives made by python3's zipfile at test time (and patched
// where zipfile cannot write the damage): the refusals with their texts,
// leaving nothing under installed/ and no staging folder, and the archives
// that install.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "brevian/common/psx_hash.h"
#include "mods_fixture.h"

using namespace modtest;
using namespace BrevianV4;

namespace {

// Runs each archive through a real install and checks both the message and the disk. The archives
// are built once for the suite and shared, while every test gets its own scratch_ folder.
// install() makes a new manager per call, so within a test one call affects the next through the
// files on disk alone.
class ModInstall : public ::testing::Test {
protected:
    // Runs the Python script once, before the first test. A nonzero exit fails the suite's setup
    // with the command in the message.
    static void SetUpTestSuite() {
        archives_ = new Scratch();
        const std::string cmd = "python3 '" + std::string(MAKE_ARCHIVES) + "' '" + archives_->dir().string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    static void TearDownTestSuite() {
        delete archives_;
        archives_ = nullptr;
    }
    static fs::path archive(const std::string& name) { return archives_->dir() / (name + ".zip"); }

    // Installs into a fresh mods folder: "" or the error.
    std::string install(const std::string& name, bool developer = true) {
        ModPackageManager m(mods());
        m.set_developer_channel_visible(developer);
        // The starting text keeps a refusal without a message from looking like success, since
        // install() returns "" for success.
        std::string id, version, error = "untouched";
        if (m.install_archive(archive(name), &id, &version, &error)) {
            last_id_ = id;
            last_version_ = version;
            return "";
        }
        // A refusal must leave the caller's id empty, even when the manifest was already read.
        EXPECT_EQ(id, "");
        return error;
    }
    fs::path mods() const { return scratch_ / "mods"; }
    // After a refusal: no staging folder and nothing under installed/.
    void expect_clean(const std::string& what) {
        // The staging root may remain, but nothing inside it, and not even an empty installed/
        // folder. A missing mods folder passes too, because tree() then returns no paths.
        for (const std::string& p : tree(mods())) EXPECT_EQ(p, ".staging") << what;
    }

    static Scratch* archives_;
    Scratch scratch_;
    std::string last_id_, last_version_;
};

Scratch* ModInstall::archives_ = nullptr;

}  // namespace

TEST_F(ModInstall, RefusedArchives) {
    // Archive names with the full text expected. Paths are judged after resolving "..": a/../../x
    // ends outside the root, and a/../b counts as a second b. Bad bytes are shown escaped, as
    // \x01. In slash_version the version itself climbs: under installed/ID, 1.0.0-x/../../../y
    // would land in mods/y.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"short21", "not a ZIP archive"},
        {"empty22", "archive root does not contain manifest.toml"},
        {"many4097", "ZIP central directory is invalid"},
        {"method9", "ZIP compression method is not supported"},
        {"method12", "ZIP compression method is not supported"},
        {"method14", "ZIP compression method is not supported"},
        {"unsafe_dotdot", "unsafe ZIP path: ../x"},
        {"unsafe_absolute", "unsafe ZIP path: /x"},
        {"unsafe_drive", "unsafe ZIP path: C:x"},
        {"unsafe_escape", "unsafe ZIP path: a/../../x"},
        {"unsafe_emptyname", "unsafe ZIP path: "},
        {"unsafe_control", "unsafe ZIP path: a\\x01b"},
        {"unsafe_nul", "unsafe ZIP path: a\\x00b"},
        {"packonly", "archive root does not contain manifest.toml"},
        {"declared", "expanded archive exceeds the size limit"},
        {"stored_sizes", "stored ZIP entry has inconsistent size"},
        {"deflate_short", "cannot inflate ZIP entry: x.bin"},
        {"deflate_long", "cannot inflate ZIP entry: x.bin"},
        {"far_distance", "cannot inflate ZIP entry: x.bin"},
        {"crc", "ZIP entry checksum failed: x.bin"},
        {"dup_normal", "duplicate ZIP entry: a/../b"},
        {"dup_file_dir", "duplicate ZIP entry: x/"},
        {"dup_file_parent", "duplicate ZIP entry: x/y"},
        {"link", "unsupported ZIP entry type: evil"},
        {"fifo", "unsupported ZIP entry type: pipe"},
        {"slash_version", "package version cannot name a folder: 1.0.0-x/../../../y"},
        {"bomb", "cannot inflate ZIP entry: big.bin"},
    };
    for (const auto& [name, text] : rows) {
        std::error_code ec;
        // Starting from nothing for each row lets expect_clean() blame the right archive for a
        // leftover.
        fs::remove_all(mods(), ec);
        EXPECT_EQ(install(name), text) << name;
        expect_clean(name);
    }
    fs::remove_all(mods());
    // The manifest is read while still in staging, so the error names a path there. The folder
    // name depends on the archive, so the test checks just the start and the file name.
    const std::string bad = install("bad_manifest");
    const std::string manifest = (mods() / ".staging").string() + "/install-";
    EXPECT_EQ(bad.rfind(manifest, 0), 0u) << bad;
    EXPECT_NE(bad.find("/manifest.toml: "), std::string::npos) << bad;
    expect_clean("bad_manifest");
    EXPECT_EQ(install("missing"), "cannot open " + archive("missing").string() + ": No such file or directory");
}

TEST_F(ModInstall, InstallsAndPublishesOnce) {
    // These archives all give the same id and version, so the folder has to be emptied each time
    // or the second would be refused as already installed.
    for (const char* name : {"good", "nodirs", "backslash", "descriptor", "comment", "many4096", "deep"}) {
        std::error_code ec;
        fs::remove_all(mods(), ec);
        ASSERT_EQ(install(name), "") << name;
        EXPECT_EQ(last_id_, "sample-pack");
        EXPECT_EQ(last_version_, "1.0.0");
        const fs::path dest = mods() / "installed/sample-pack/1.0.0";
        EXPECT_EQ(read_text(dest / "manifest.toml").substr(0, 16), "format_version =") << name;
        // The staging root itself stays for later installs; the folder made for this one must be
        // gone.
        EXPECT_TRUE(fs::is_empty(mods() / ".staging")) << name;
    }
    // Folders come from file names alone; '\' separators become folders.
    fs::remove_all(mods());
    ASSERT_EQ(install("nodirs"), "");
    EXPECT_EQ(read_text(mods() / "installed/sample-pack/1.0.0/data/sub/deep.bin"), "deep");
    fs::remove_all(mods());
    ASSERT_EQ(install("backslash"), "");
    EXPECT_EQ(read_text(mods() / "installed/sample-pack/1.0.0/data/win.bin"), "windows");

    // Modes are the installer's whatever the archive says; content is exact.
    fs::remove_all(mods());
    ASSERT_EQ(install("good"), "");
    const fs::path dest = mods() / "installed/sample-pack/1.0.0";
    std::string expected_a;
    // Builds 16 runs of the 256 byte values, 4096 bytes in all, so a changed, lost or translated
    // byte shows up.
    for (int r = 0; r < 16; r++)
        for (int i = 0; i < 256; i++) expected_a.push_back(static_cast<char>(i));
    EXPECT_EQ(read_text(dest / "data/a.bin"), expected_a);
    EXPECT_EQ(read_text(dest / "data/b.txt"), "stored text\n");
    struct stat st;
    ASSERT_EQ(stat((dest / "data/a.bin").c_str(), &st), 0);
    // The mask drops the file type but keeps the set-id and sticky bits, so those must be clear as
    // well.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(stat((dest / "data").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    // The same archive again: extracted, refused, staging removed, the first
    // installation untouched.
    const std::vector<std::string> before = tree(mods());
    EXPECT_EQ(install("good"), "package version is already installed");
    // The listing includes .staging, so a folder left by the refused attempt would make it differ.
    EXPECT_EQ(tree(mods()), before);
}

TEST_F(ModInstall, CatalogGainsTheVersionWithItsFiles) {
    ModPackageManager m(mods());
    std::string id, version, error;
    // No scan follows: the manager that installs must add the new version to its own catalog.
    ASSERT_TRUE(m.install_archive(archive("overlay"), &id, &version, &error)) << error;
    const fs::path dest = mods() / "installed/overlay-pack/2.1.0";
    const ModPackage& p = m.packages().at("overlay-pack").at("2.1.0");
    EXPECT_EQ(p.root, dest);
    EXPECT_EQ(p.origin, ModPackageOrigin::Installed);
    ASSERT_EQ(p.overlays.size(), 1u);
    // The payload path follows the package to its installed folder.
    EXPECT_EQ(p.overlays[0].file, dest / "assets/payload.bin");
    EXPECT_EQ(read_text(p.overlays[0].file), "overlay payload bytes");
    // The size is that of the payload text, "overlay payload bytes", which has 21 characters.
    EXPECT_EQ(p.overlays[0].size, 21u);
}

TEST_F(ModInstall, StagingOfAKilledInstallIsRemovedAndOneInProgressIsLeftAlone) {
    ASSERT_EQ(install("good"), "");
    // Removes the published version but keeps .staging, so the later installs aren't refused as
    // duplicates before the leftover matters.
    fs::remove_all(mods() / "installed");
    // A killed run left its folder: the name is the archive's CRC-32.
    const std::string name = [&] {
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(read_file(archive("good"), bytes, nullptr));
        // The checksum covers the whole archive file and is written in decimal. The same archive
        // therefore gets the same staging folder name each time, which lets the test plant one in
        // advance.
        return "install-" + std::to_string(crc32_compute(bytes.data(), bytes.size()));
    }();
    const fs::path left = mods() / ".staging" / name;
    // The inner folder makes the leftover non-empty, so clearing it takes a recursive removal.
    fs::create_directories(left / "half");
    // While another install holds the staging root, its folder is its own.
    {
        const int held = open((mods() / ".staging").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(held, 0);
        // An flock lock belongs to the open file, not to the path, so an install that opens
        // .staging for itself meets this one as a conflict.
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        // The install runs in a child process and answers through its exit status: 0 if the
        // message matched exactly. Using _exit skips the exit handlers and static destructors
        // copied from the parent. The install must refuse and not wait for the lock, or waitpid
        // would hang.
        const pid_t child = fork();
        if (child == 0) _exit(install("good") == "install staging path already exists; remove " + left.string() ? 0 : 1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "refused while the other install runs";
        EXPECT_TRUE(fs::exists(left / "half"));
        // The child inherited this descriptor but has already exited, so closing it here releases
        // the lock.
        close(held);
    }
    // Once no install holds it, the left folder goes and the install goes on.
    EXPECT_EQ(install("good"), "");
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(mods() / "installed/sample-pack/1.0.0/manifest.toml"));
}

// The same archive is refused or installed depending on the channel setting alone, and the refusal
// must not leave anything that gets in the way of the second attempt.
TEST_F(ModInstall, DeveloperOnlyPackages) {
    EXPECT_EQ(install("developer", false),
              "this package contains only developer-channel features, which are not available in this build");
    expect_clean("developer off");
    EXPECT_EQ(install("developer", true), "");
    EXPECT_TRUE(fs::exists(mods() / "installed/dev-pack/0.1.0/manifest.toml"));
}

TEST_F(ModInstall, LinksAroundTheModsFolderAreNotFollowed) {
    Scratch elsewhere;
    // installed/{id} is a link out of the mods folder: nothing is published
    // through it.
    fs::create_directories(mods() / "installed");
    fs::create_symlink(elsewhere.dir(), mods() / "installed/sample-pack");
    // The link does lead to a real folder, so "Not a directory" shows that the link itself was
    // examined and not its target.
    EXPECT_EQ(install("good"), "cannot create package directory: Not a directory");
    EXPECT_TRUE(fs::is_empty(elsewhere.dir()));
    // The refusal comes at publishing time, after extraction, so the staged files have to be
    // cleaned up too.
    EXPECT_TRUE(fs::is_empty(mods() / ".staging"));
    // .staging itself a link: refused before anything is extracted.
    fs::remove_all(mods());
    // remove_all deletes a link and not what it points to, so elsewhere still exists to serve as
    // the target again.
    fs::create_directories(mods());
    fs::create_symlink(elsewhere.dir(), mods() / ".staging");
    EXPECT_EQ(install("good"), "cannot create install staging root: Not a directory");
    EXPECT_TRUE(fs::is_empty(elsewhere.dir()));
}
