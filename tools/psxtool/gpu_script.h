// Scripts of GPU port writes, as psxtool gpu-replay reads them: lines
// "GP0 xxxxxxxx" or "GP1 xxxxxxxx" (hexadecimal, an optional 0x prefix);
// blank lines and lines starting with '#' are skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GpuScriptWrite {
    int port;  // 0 or 1
    uint32_t value;
};

// Parses the whole script; false with "NAME:LINE: problem" (names from the
// script shown escaped) at the first line that is not a port write or holds
// a NUL byte.
bool parse_gpu_script(const std::string& text, const std::string& name, std::vector<GpuScriptWrite>& out,
                      std::string& error);

// Resets the GPU on the software back end and makes the script's writes in
// order (GP0 words as the CPU would store them).
void play_gpu_script(const std::vector<GpuScriptWrite>& writes);
// The writes alone, on the GPU as it stands.
void play_gpu_writes(const std::vector<GpuScriptWrite>& writes);
