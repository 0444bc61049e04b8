// Helpers shared by the mod library's own files.
#pragma once

#include <string>

namespace BrevianV4 {

// A TOML basic string: '"', the text with line feed, carriage return, '"'
// and '\' escaped and other control bytes as \u00XX, then '"'.
std::string quote_toml(const std::string& value);

}  // namespace BrevianV4
