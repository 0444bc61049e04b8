// Reader of PS-X EXE files: a 2048-byte header followed by the payload that
// the console copies to RAM at the header's load address.
//
// Every operation that can fail takes an error text: on failure it receives
// the message and the result is empty (or false); on success it is left as it
// was, except for the entry-point warning that validate_header may set.
// Nothing is thrown or logged for a bad file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Brevian {

// Bytes 0x7E0..0x7EB of the header may carry this marker and a guard size.
inline constexpr char kAnalysisGuardMagic[8] = {'B', 'R', 'V', 'N', 'G', 'R', 'D', '1'};
inline constexpr uint32_t kAnalysisGuardMagicOffset = 0x7E0;
inline constexpr uint32_t kAnalysisGuardSizeOffset = 0x7E8;
inline constexpr uint32_t kAnalysisGuardMaxBytes = 4096;

inline constexpr uint32_t kPsxExeHeaderSize = 2048;
inline constexpr uint32_t kPsxExeMaxPayload = 0x200000;  // the console's 2 MiB of RAM
inline constexpr uint32_t kPsxRamEnd = 0x80200000;

// The header exactly as it lies in the file (all words little-endian).
struct PS1ExeHeader {
    char magic[8];          // "PS-X EXE", no terminator
    uint32_t pad0;
    uint32_t pad1;
    uint32_t initial_pc;    // entry point (KSEG0)
    uint32_t initial_gp;
    uint32_t load_address;  // guest address of the first payload byte (KSEG0)
    uint32_t file_size;     // payload length, header excluded
    uint32_t unknown0;
    uint32_t unknown1;
    uint32_t memfill_start; // zero-filled area (BSS)
    uint32_t memfill_size;  // 0 = none
    uint32_t initial_sp;
    uint32_t initial_fp;
    uint32_t stack_base;    // default stack base of the title profile
    uint32_t stack_offset;
    uint8_t reserved[1984]; // holds the optional analysis-guard trailer

    // First address after the payload.
    uint32_t end_address() const { return load_address + file_size; }
    // Whether the entry point lies inside [load_address, end_address()).
    bool entry_in_range() const { return initial_pc >= load_address && initial_pc < end_address(); }
    // First address after the zero-filled area (32-bit arithmetic).
    uint32_t bss_end() const { return memfill_start + memfill_size; }
};
static_assert(sizeof(PS1ExeHeader) == kPsxExeHeaderSize, "PS-X EXE header must be 2048 bytes");

struct PS1Executable {
    PS1ExeHeader header{};
    std::vector<uint8_t> code_data;     // the payload, header.file_size bytes after a parse
    uint32_t analysis_guard_bytes = 0;  // decoded guard size, 0 = no guard

    uint32_t load_address() const { return header.load_address; }
    uint32_t entry_point() const { return header.initial_pc; }
    uint32_t code_size() const { return header.file_size; }

    // First address after the payload.
    uint32_t end_address() const { return header.load_address + static_cast<uint32_t>(code_data.size()); }
    // First address after the part of the payload that holds code: the guard
    // covers the last analysis_guard_bytes bytes of the payload.
    uint32_t analysis_end_address() const { return end_address() - analysis_guard_bytes; }
    bool has_analysis_guard() const { return analysis_guard_bytes != 0; }
    // The little-endian word at a word-aligned guest address inside the
    // payload; empty for unaligned addresses and addresses outside it.
    std::optional<uint32_t> read_word(uint32_t address) const;

    // Header checks, then the payload size and the placement of the BSS.
    bool validate(std::string& error_msg) const;
};

class PS1ExeParser {
public:
    static std::optional<PS1Executable> parse_file(const std::filesystem::path& path, std::string& error_msg);
    static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& data, std::string& error_msg);
    static bool validate_header(const PS1ExeHeader& header, std::string& error_msg);
};

// The guard size of a valid "BRVNGRD1" trailer, or 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t file_size);

// Checks a title's declared code size against the executable; a 4 KiB-aligned
// truncation cuts the payload down to it and drops the guard. On failure the
// executable is unchanged.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t configured_size, std::string& error_msg);

}  // namespace Brevian
