// The per-user folders (XDG) and the diagnostic files' folder.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "brevian/platform/psx_user_dirs.h"

namespace {

// Finds the per-user configuration and state folders, creates folder trees, and decides where
// diagnostic files go. An XDG variable counts only when it holds an absolute path; otherwise the
// folder is built under HOME, and without a usable HOME the result is empty. The diagnostic
// settings are unguarded globals: until they are configured, paths use the caller's default
// folder, and afterwards only the configured one.
std::string xdg_dir(const char* var, const char* home_rel) {
    const char* v = std::getenv(var);
    if (v && v[0] == '/') return std::string(v) + "/brevian";
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/" + home_rel + "/brevian";
    return {};
}

bool s_configured;
int s_automatic;
char s_dir[4096];

}  // namespace

namespace psx {

std::string user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::string user_state_dir() { return xdg_dir("XDG_STATE_HOME", ".local/state"); }

bool make_dir_tree(const std::string& dir, std::string& error) {
    if (dir.empty()) {
        error = "(empty folder name): no folder";
        return false;
    }
    // Starting at 1 skips a leading slash, which would otherwise give an empty first part. "/a/b"
    // is handled as "/a", then "/a/b".
    for (size_t pos = 1;; pos++) {
        pos = dir.find('/', pos);
        const std::string part = dir.substr(0, pos);
        struct stat st;
        if (stat(part.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                error = part + ": " + std::strerror(ENOTDIR);
                return false;
            }
        } else if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            error = part + ": " + std::strerror(errno);
            return false;
        }
        if (pos == std::string::npos) return true;
    }
}

}  // namespace psx

extern "C" int psx_diag_output_configure(int automatic, const char* dir) {
    // Set and cleared before the checks, so a rejected folder leaves automatic output off instead
    // of falling back to the default.
    s_configured = true;
    s_automatic = 0;
    s_dir[0] = 0;
    if (!dir || !*dir || std::strlen(dir) >= sizeof s_dir) return 0;
    std::string err;
    if (automatic && !psx::make_dir_tree(dir, err)) return 0;
    std::memcpy(s_dir, dir, std::strlen(dir) + 1);
    s_automatic = automatic ? 1 : 0;
    return 1;
}

extern "C" const char* psx_diag_output_dir(void) { return s_dir; }

extern "C" int psx_diag_output_automatic(void) { return !s_configured || (s_automatic && s_dir[0]); }

// Joins folder and name, or returns 0 when automatic output is off or the result does not fit.
extern "C" int psx_diag_output_path(const char* default_dir, const char* name, char* out, size_t cap) {
    if (!name || !out || cap == 0) return 0;
    const char* dir = default_dir;
    if (s_configured) {
        if (!s_automatic || !s_dir[0]) return 0;
        dir = s_dir;
    }
    const size_t dn = dir && *dir ? std::strlen(dir) : 0, nn = std::strlen(name);
    // Folder, slash, name and terminator: "/tmp" and "a.txt" need 4 + 1 + 5 + 1 = 11 bytes. The
    // slash is counted even when no folder is given and the bare name is written.
    if (dn + 1 + nn + 1 > cap) return 0;
    size_t at = 0;
    if (dn) {
        std::memcpy(out, dir, dn);
        out[dn] = '/';
        at = dn + 1;
    }
    std::memcpy(out + at, name, nn + 1);
    return 1;
}
