// The parts of the title-profile loader that work on the TOML library's
// document type.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <toml.hpp>

#include "config_loader.h"

namespace BrevianV4 {

// The document type every profile loader parses into (comments discarded).
using TomlDocument = toml::basic_value<toml::discard_comments>;

// Limits every TOML file is held to before the library parses it (the
// library recurses once per nesting level and slows down sharply on very
// long lines). Real profiles are kilobytes with a few levels of nesting.
struct TomlGuardLimits {
    uint64_t max_bytes = 1u << 20;  // 1 MiB
    int max_depth = 16;             // brackets, braces and dotted-key parts together
    size_t max_line_bytes = 1024;   // one line; long lists go on several lines
};

// The guard alone, on text already read: empty when the text is within the
// limits, else "PATH:LINE: problem" (nesting too deep, line too long).
std::string toml_prescan(const std::string& text, const std::string& path_text,
                         const TomlGuardLimits& limits = TomlGuardLimits());

// Reads a TOML file through the regular-file reader (a FIFO, device or
// folder is refused; the size is checked before reading), applies
// toml_prescan, then parses it. Throws std::runtime_error with a message
// naming the file (what = how the file is named in messages); the TOML
// library's syntax errors come through as "TOML syntax error in PATH: ...".
TomlDocument parse_toml_file_guarded(const std::filesystem::path& path, const std::string& what = "game config",
                                     const TomlGuardLimits& limits = TomlGuardLimits());

// The runtime tables ([localization], [runtime], [zoravin_timing], [video],
// [audio], [controller]) of a parsed profile. Throws std::runtime_error and
// lets the TOML library's errors through, like load_game_config.
RuntimeConfig parse_runtime_block(const TomlDocument& root, const std::filesystem::path& project_root);

}  // namespace BrevianV4
