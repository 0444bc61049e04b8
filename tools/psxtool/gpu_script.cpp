/*
 * Turns text scripts into lists of GPU port writes and replays them, and restores a saved GPU
 * state from a file. Parsing finishes before anything reaches the GPU, so a bad line is reported
 * with its number and no write is made by the parser. Replay either starts from a reset software
 * GPU or continues on the current one, and both ways go through the same write loop. A restored
 * state can therefore be followed by further writes, provided the replay that resets is not used
 * after it.
 */
#include "gpu_script.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "brevian/core/psx_boot_state.h"
#include "brevian/gpu/gpu.h"
#include "brevian/gpu/gpu_render.h"
#include "brevian/common/psx_printable.h"
#include "brevian/platform/psx_file_read.h"

namespace {

// Text of nothing but white space gives an empty string. The casts matter because isspace is
// undefined for negative char values, which bytes above 0x7F can be.
std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace((unsigned char)s[a])) a++;
    while (b > a && std::isspace((unsigned char)s[b - 1])) b--;
    return s.substr(a, b - a);
}

// Parses one line; false with a reason for anything but a port write.
bool parse_line(const std::string& raw, GpuScriptWrite* out, bool* skip, const char** why) {
    // Trimming also removes the carriage return of a CRLF file, which would otherwise fail the
    // digit check.
    const std::string line = trim(raw);
    *skip = line.empty() || line[0] == '#';
    if (*skip) return true;
    // The length test comes first so that line[3] exists; "GP0 1" is the shortest accepted line.
    // Port names are case-sensitive.
    if (line.size() < 5 || (line.compare(0, 3, "GP0") != 0 && line.compare(0, 3, "GP1") != 0) ||
        !std::isspace((unsigned char)line[3])) {
        *why = "expected \"GP0 xxxxxxxx\" or \"GP1 xxxxxxxx\"";
        return false;
    }
    std::string hex = trim(line.substr(4));
    // A bare "0x" keeps its prefix and is then refused at the 'x'.
    if (hex.size() > 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex = hex.substr(2);
    // Counted after the prefix is gone. Eight digits at most means the value fits 32 bits, so the
    // conversion below cannot overflow.
    if (hex.empty() || hex.size() > 8) {
        *why = "the value must be 1 to 8 hexadecimal digits";
        return false;
    }
    for (char c : hex)
        if (!std::isxdigit((unsigned char)c)) {
            *why = "the value must be 1 to 8 hexadecimal digits";
            return false;
        }
    out->port = line[2] - '0';
    out->value = (uint32_t)std::strtoul(hex.c_str(), nullptr, 16);
    return true;
}

}  // namespace

// On failure, out still holds the writes parsed before the bad line, so callers must go by the
// result.
bool parse_gpu_script(const std::string& text, const std::string& name, std::vector<GpuScriptWrite>& out,
                      std::string& error) {
    out.clear();
    size_t pos = 0;
    // Skipped lines count too, so the number matches a text editor's. A last line without a
    // newline is still parsed.
    for (long lineno = 1; pos < text.size(); lineno++) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.find('\0') != std::string::npos) {
            error = name + ":" + std::to_string(lineno) + ": the line holds a NUL byte";
            return false;
        }
        GpuScriptWrite w{};
        bool skip = false;
        const char* why = nullptr;
        if (!parse_line(line, &w, &skip, &why)) {
            std::string shown = trim(line);
            if (shown.size() > 60) shown = shown.substr(0, 60) + "...";
            error = name + ":" + std::to_string(lineno) + ": " + why + ", got \"" + psx::printable(shown) + "\"";
            return false;
        }
        if (!skip) out.push_back(w);
    }
    return true;
}

void play_gpu_script(const std::vector<GpuScriptWrite>& writes) {
    gr_set_backend(GR_BACKEND_SOFTWARE);
    gpu_init();
    play_gpu_writes(writes);
}

void play_gpu_writes(const std::vector<GpuScriptWrite>& writes) {
    for (const GpuScriptWrite& w : writes) {
        if (w.port == 0) {
            // Set before each GP0 word, with the address of the GP0 port itself, so the word is
            // attributed to a direct store.
            gpu_set_gp0_source(0x1F801810u);
            gpu_write_gp0(w.value);
        } else {
            gpu_write_gp1(w.value);
        }
    }
}

bool load_gpu_state(const char* path, std::string& error) {
    static_assert(kGpuStateBytes == 288 + GPU_VRAM_BYTES, "the state file holds the body and the whole VRAM");
    std::vector<uint8_t> data;
    if (!psx::read_regular_file(path, kGpuStateBytes + 1, data, error)) {
        // Depends on the wording of the reader's error: an oversized file gets the same message as
        // a short one, with its real size looked up separately.
        if (error.find("too large") != std::string::npos) {
            uint64_t size = 0;
            std::string e2;
            psx::stat_regular_file(path, &size, e2);
            error = std::string(path) + ": not a GPU state (" + std::to_string(size) + " bytes, expected " +
                    std::to_string(kGpuStateBytes) + ")";
        }
        return false;
    }
    if (data.size() != kGpuStateBytes) {
        error = std::string(path) + ": not a GPU state (" + std::to_string(data.size()) + " bytes, expected " +
                std::to_string(kGpuStateBytes) + ")";
        return false;
    }
    // The body is checked (and, when sound, applied) before VRAM is touched.
    if (!gpu_snapshot_read(data.data(), 288)) {
        error = std::string(path) + ": GPU state refused (" + gpu_snapshot_last_refusal() + ")";
        return false;
    }
    std::vector<uint16_t> px(GPU_VRAM_PIXELS);
    // Words are little-endian after the 288-byte body: bytes 34 12 become 0x1234 on any host.
    for (size_t i = 0; i < px.size(); i++) px[i] = (uint16_t)(data[288 + 2 * i] | data[288 + 2 * i + 1] << 8);
    gr_vram_transfer_in(0, 0, GPU_VRAM_WIDTH, GPU_VRAM_HEIGHT, px.data());
    return true;
}
