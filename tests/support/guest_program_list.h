// The guest programs of the build, as build/guest/programs.txt lists them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

// Every path in the list file, in its order.
inline std::vector<std::string> guest_program_list(const char* list_file) {
    std::vector<std::string> out;
    std::ifstream in(list_file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// "build/guest/smoke.exe" -> "smoke".
inline std::string guest_program_name(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    return b.size() > 4 ? b.substr(0, b.size() - 4) : b;
}
