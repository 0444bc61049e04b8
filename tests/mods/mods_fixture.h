// Temporary mods folders and manifest files for the mod tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "brevian/mods/mod_packages.h"

namespace modtest {

namespace fs = std::filesystem;

// A folder under /tmp, removed with its contents at the end.
class Scratch {
public:
    explicit Scratch(const std::string& base = "/tmp") {
        std::string d = base + "/brevian_mods_XXXXXX";
        if (mkdtemp(d.data())) dir_ = d;
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& dir() const { return dir_; }
    fs::path operator/(const std::string& rel) const { return dir_ / rel; }
    // Writes text to dir/rel, creating its folders.
    fs::path write(const std::string& rel, const std::string& text) const {
        const fs::path p = dir_ / rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

private:
    fs::path dir_;
};

inline std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every path below dir, relative, sorted (links listed, not followed).
inline std::vector<std::string> tree(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    if (!fs::exists(dir, ec)) return out;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator(); it.increment(ec))
        out.push_back(it->path().lexically_relative(dir).string());
    std::sort(out.begin(), out.end());
    return out;
}

// A manifest: the top-level keys (format, id, version, name, then extra),
// one [[target]] and then the tables.
inline std::string manifest(int format, const std::string& extra_top, const std::string& tables,
                            const std::string& target = "[[target]]\ngame_id = \"SLUS-00001\"\n") {
    return "format_version = " + std::to_string(format) +
           "\nid = \"pk\"\nversion = \"1.0.0\"\nname = \"Pack\"\n" + extra_top + "\n" + target + "\n" + tables;
}

// A feature-style manifest with features f and g.
inline std::string feature_manifest(int format, const std::string& tables, const std::string& extra_top = "") {
    return manifest(format, extra_top,
                    "[[feature]]\nid = \"f\"\nname = \"F\"\n\n[[feature]]\nid = \"g\"\nname = \"G\"\n\n" + tables);
}

// read_manifest of text written as dir/name/manifest.toml: "" on success
// (the record in *out), else the error with the path and ": " taken off.
inline std::string read(const Scratch& s, const std::string& text, BrevianV4::ModPackage* out = nullptr,
                        const std::string& name = "pkg") {
    const fs::path p = s.write(name + "/manifest.toml", text);
    BrevianV4::ModPackage pkg;
    std::string error;
    if (BrevianV4::ModPackageManager::read_manifest(p, pkg, &error)) {
        if (out) *out = pkg;
        return "";
    }
    const std::string prefix = p.string() + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << error;
    return error.rfind(prefix, 0) == 0 ? error.substr(prefix.size()) : error;
}

}  // namespace modtest
