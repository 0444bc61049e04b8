// Shared helpers of the title-profile tests: a private scratch folder per
// test, profile writing and loading, and hand-built PS-X EXE files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "config_toml.h"

#include <fmt/format.h>

namespace cfgtest {

namespace fs = std::filesystem;

// A minimal profile that loads without an executable on disk. It ends inside
// [recompiler], so text appended to it may add [recompiler] keys first.
inline const char* kBase =
    "[game]\n"
    "name = \"T\"\n"
    "exe = \"MAIN.EXE\"\n"
    "load_address = \"0x80010000\"\n"
    "entry_pc = \"0x80010000\"\n"
    "text_size = \"0x1000\"\n"
    "stack_base = \"0x801FFFF0\"\n"
    "\n"
    "[recompiler]\n"
    "seeds = \"seeds.txt\"\n";

// A scratch folder, removed afterwards.
class Scratch {
public:
    Scratch() {
        std::string tmpl = (fs::temp_directory_path() / "brevian-cfg-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = fs::canonical(tmpl);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    const fs::path& dir() const { return dir_; }

    fs::path write(const fs::path& rel, const std::string& text) const {
        fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    fs::path dir_;
};

// Loads text as <scratch>/game.toml; the loader's message, or "" when it
// loaded. Other exception types fail the test.
inline std::string load_message(const Scratch& s, const std::string& text, BrevianV4::GameConfig* out = nullptr) {
    const fs::path p = s.write("game.toml", text);
    try {
        BrevianV4::GameConfig c = BrevianV4::load_game_config(p);
        if (out) *out = c;
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

// Loads a profile that must load.
inline BrevianV4::GameConfig load_ok(const Scratch& s, const std::string& text) {
    BrevianV4::GameConfig c;
    const std::string msg = load_message(s, text, &c);
    EXPECT_EQ(msg, "") << text;
    return c;
}

// A PS-X EXE with the given header words and a zero payload of file_size bytes.
inline std::vector<uint8_t> make_exe(uint32_t load, uint32_t pc, uint32_t file_size, uint32_t stack_base) {
    std::vector<uint8_t> f(2048 + file_size, 0);
    std::memcpy(f.data(), "PS-X EXE", 8);
    auto put = [&](size_t off, uint32_t v) {
        for (int i = 0; i < 4; i++) f[off + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0x10, pc);
    put(0x18, load);
    put(0x1C, file_size);
    put(0x38, stack_base);
    return f;
}

inline void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
}

// Replaces every "@" with the profile path.
inline std::string with_path(const std::string& msg, const fs::path& p) {
    std::string out;
    for (char c : msg) {
        if (c == '@')
            out += p.string();
        else
            out += c;
    }
    return out;
}

}  // namespace cfgtest
