// Temporary folders and whole-file reads and writes for the binding tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/recomp_launcher.h"

// Gives the binding tests a folder of their own, byte-exact file helpers and a ready two-player
// PlayStation model. A test keeps a TempDir alive while it uses paths from file(), since the
// destructor removes the whole folder. PsxModel owns its model on the heap and passes pointer
// access through.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/lnch_binds_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

inline std::string read_all(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

inline void write_all(const std::string& p, const std::string& text) {
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << text;
}

inline bool has_line(const std::string& text, const std::string& line) {
    // The added leading newline lets the first line match too. The line must end in a newline:
    // "a=1" is found in "a=1\n" but not in "a=1" or "a=10\n".
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// The model is too large for a comfortable stack frame.
struct PsxModel {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit PsxModel(int players = 2) {
        RecompLauncherCGameInfo g{};
        g.name = "Game";
        g.platform = "PLAYSTATION";
        g.theme = "psx";
        g.num_players = players;
        g.pad_mode_supported = true;
        g.pad_mode_selectable = true;
        RecompLauncherCSettings s{};
        s.rewind_depth = 50;
        s.rewind_interval = 15;
        s.player_src[0] = 1;
        launcher_model_init(m.get(), &s, &g, nullptr);
    }
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};
