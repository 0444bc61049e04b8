// The parts of the title-profile loader that work on the TOML library's
// document type.
#pragma once

#include <filesystem>
#include <toml.hpp>

#include "config_loader.h"

namespace BrevianV4 {

// The document type every profile loader parses into (comments discarded).
using TomlDocument = toml::basic_value<toml::discard_comments>;

// The runtime tables ([localization], [runtime], [zoravin_timing], [video],
// [audio], [controller]) of a parsed profile. Throws std::runtime_error and
// lets the TOML library's errors through, like load_game_config.
RuntimeConfig parse_runtime_block(const TomlDocument& root, const std::filesystem::path& project_root);

}  // namespace BrevianV4
