// A test program that includes this header never reads or writes the user's
// configuration and state folders, however it is started: before main it
// points XDG_CONFIG_HOME and XDG_STATE_HOME at a scratch folder of its own,
// removed at exit (ctest gives each test such folders as well).
#ifndef BREVIAN_TEST_USER_DIRS_GUARD_H
#define BREVIAN_TEST_USER_DIRS_GUARD_H

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace brevian_test {

struct UserDirsGuard {
    std::string root;
    UserDirsGuard() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "brevian-test-home-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) abort();
        root = tmpl;
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
    }
    ~UserDirsGuard() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    // The program's folders under it.
    std::filesystem::path config() const { return std::filesystem::path(root) / "config" / "brevian"; }
    std::filesystem::path state() const { return std::filesystem::path(root) / "state" / "brevian"; }
};

inline UserDirsGuard& user_dirs() {
    static UserDirsGuard g;
    return g;
}

// Made before main, so that nothing the tests run sees the real folders.
[[maybe_unused]] static UserDirsGuard& s_user_dirs_made = user_dirs();

}  // namespace brevian_test

#endif
