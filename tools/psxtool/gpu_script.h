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

// A GPU state file as --save-gpu writes it: the snapshot body, then VRAM.
constexpr uint64_t kGpuStateBytes = 288 + 1024 * 512 * 2;

// Puts a GPU state file's body and VRAM on the GPU, in the order a snapshot
// load does. The whole file is checked first: a file that is not a regular
// file of kGpuStateBytes, or whose body is refused, changes nothing and
// gives false with "PATH: problem" in error.
bool load_gpu_state(const char* path, std::string& error);
