/*
 * Turns the bytes of a PS-X EXE into a checked PS1Executable, or refuses them with a text in
 * error_msg. A file read from disk goes through the same path as a buffer: the header is copied
 * and validated, the total length compared with it, the payload split off, the guard size decoded,
 * and the whole executable validated last. Header checks run first because the later arithmetic on
 * addresses and sizes relies on them. The analysis bound is a separate step on a parsed executable
 * and may shorten its payload in place.
 */
#include "ps1_exe_parser.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_printable.h"

namespace Brevian {
namespace {

// read_le32 assembles its value byte by byte and works on either byte order; the header memcpy in
// parse_buffer does not, hence this check.
static_assert(std::endian::native == std::endian::little, "the header is copied as little-endian words");

// 2048 + 4 = 2052. The "too small" messages spell that number out, so they must change with it.
constexpr uint32_t kMinFileBytes = kPsxExeHeaderSize + 4;  // the header plus one word
constexpr uint32_t kPage = 0x1000;

bool in_kseg0(uint32_t a) { return a >= 0x80000000u && a <= 0x9FFFFFFFu; }

uint32_t read_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Gives access to header bytes by offset, for the guard fields that are located by offset
// constants.
const uint8_t* header_bytes(const PS1ExeHeader& h) { return reinterpret_cast<const uint8_t*>(&h); }

}  // namespace

// Addresses are compared as given, without folding mirrors: with a load address of 0x80010000,
// both 0x00010000 and 0xA0010000 yield nullopt.
std::optional<uint32_t> PS1Executable::read_word(uint32_t address) const {
    if (address & 3u) return std::nullopt;
    if (address < header.load_address) return std::nullopt;
    // 64-bit, so off + 4 cannot wrap. With 0x800 bytes loaded at 0x80010000, 0x800107FC is the
    // last readable word (0x7FC + 4 = 0x800) and 0x80010800 yields nullopt.
    uint64_t off = uint64_t(address) - header.load_address;
    if (off + 4 > code_data.size()) return std::nullopt;
    return read_le32(code_data.data() + off);
}

bool PS1ExeParser::validate_header(const PS1ExeHeader& h, std::string& error_msg) {
    if (std::memcmp(h.magic, "PS-X EXE", 8) != 0) {
        // All eight bytes, escaped: a zero byte inside is shown, not a cut.
        error_msg = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                                psx::printable(std::string_view(h.magic, sizeof h.magic)));
        return false;
    }
    if (!in_kseg0(h.load_address)) {
        error_msg = fmt::format("Invalid load address 0x{:08X}. Must be in KSEG0 (0x80000000-0x9FFFFFFF)",
                                h.load_address);
        return false;
    }
    if (h.file_size == 0) {
        error_msg = "Invalid file size: 0 bytes";
        return false;
    }
    if (h.file_size > kPsxExeMaxPayload) {
        error_msg = fmt::format("Suspicious file size: {} bytes (> 2MB). PS1 only has 2MB RAM", h.file_size);
        return false;
    }
    // Both terms are bounded above, so the sum cannot wrap.
    const uint32_t end = h.load_address + h.file_size;
    // end is exclusive, so a payload that finishes exactly at the end of RAM is accepted.
    if (end > kPsxRamEnd) {
        error_msg = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x80200000)", h.load_address,
                                end);
        return false;
    }
    if (!in_kseg0(h.initial_pc)) {
        error_msg = fmt::format("Invalid entry point 0x{:08X}. Must be in KSEG0", h.initial_pc);
        return false;
    }
    // Not a refusal: the text is set but the function still returns true. Callers must judge by
    // the return value, not by whether error_msg is empty.
    if (h.initial_pc < h.load_address || h.initial_pc >= end) {
        error_msg = fmt::format(
            "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may indicate "
            "overlay-based loading.",
            h.initial_pc, h.load_address, end);
    }
    return true;
}

bool PS1Executable::validate(std::string& error_msg) const {
    if (!PS1ExeParser::validate_header(header, error_msg)) return false;
    // Must precede the BSS check, whose iterator offset stays inside code_data only when the
    // payload has the header's size.
    if (code_data.size() != header.file_size) {
        error_msg = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", header.file_size,
                                code_data.size());
        return false;
    }
    if (header.memfill_size == 0) return true;
    const uint32_t bss_start = header.memfill_start;
    const uint32_t bss_end = header.memfill_start + header.memfill_size;
    const uint32_t code_end = header.load_address + header.file_size;
    // A BSS that starts at or after the payload's end cannot touch it.
    if (bss_start >= code_end) return true;
    if (bss_start < header.load_address) {
        error_msg = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})", bss_start,
                                bss_end, header.load_address, code_end);
        return false;
    }
    // The console zero-fills the BSS after loading, so any payload byte it
    // would overwrite must already be zero, up to the end of the payload.
    auto first = code_data.begin() + (bss_start - header.load_address);
    // With 0x800 bytes loaded at 0x80010000 and a BSS start of 0x80010700, payload offsets 0x700
    // to 0x7FF must be zero.
    if (std::any_of(first, code_data.end(), [](uint8_t b) { return b != 0; })) {
        error_msg = fmt::format("BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
                                bss_start, bss_end, header.load_address, code_end);
        return false;
    }
    return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& data, std::string& error_msg) {
    if (data.size() < kMinFileBytes) {
        error_msg = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", data.size());
        return std::nullopt;
    }
    PS1Executable exe;
    std::memcpy(&exe.header, data.data(), kPsxExeHeaderSize);
    if (!validate_header(exe.header, error_msg)) return std::nullopt;
    const uint64_t expected = uint64_t(kPsxExeHeaderSize) + exe.header.file_size;
    // The match is exact: trailing bytes are refused just like a truncated payload.
    if (data.size() != expected) {
        error_msg = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}", expected,
                                exe.header.file_size, data.size());
        return std::nullopt;
    }
    exe.code_data.assign(data.begin() + kPsxExeHeaderSize, data.end());
    // Uses the validated file_size, which by now equals the length of code_data.
    exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, exe.header.file_size);
    if (!exe.validate(error_msg)) return std::nullopt;
    return exe;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path, std::string& error_msg) {
    // Only regular files are read: opening a FIFO would block until a writer
    // appears, and a device has no meaningful length.
    std::string err;
    uint64_t length = 0;
    const int fd = psx::open_regular_file(path.string(), UINT64_MAX, &length, err);
    if (fd < 0) {
        error_msg = "Failed to open file: " + err;
        return std::nullopt;
    }
    // pread may return fewer bytes than asked, so the loop continues from where it stopped and
    // retries after a signal. End of file before n bytes counts as failure, which covers a file
    // that shrank after its length was taken.
    auto read_at = [&](void* dst, size_t n, off_t off) {
        size_t got = 0;
        while (got < n) {
            const ssize_t r = pread(fd, static_cast<char*>(dst) + got, n - got, off + (off_t)got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += (size_t)r;
        }
        return true;
    };
    // Closes the descriptor on every return below. It is built only after the fd < 0 test, so it
    // never holds a failed open.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    if (length < kMinFileBytes) {
        error_msg = fmt::format("File too small: {} bytes (minimum 2052 bytes)", length);
        return std::nullopt;
    }
    // No valid header accounts for more than 2048 + 2 MiB bytes; a larger file
    // (a disc image picked by mistake) gets the verdict the whole buffer would
    // get, from its header alone, without being read into memory.
    if (length > uint64_t(kPsxExeHeaderSize) + kPsxExeMaxPayload) {
        PS1ExeHeader h{};
        if (!read_at(&h, sizeof h, 0)) {
            error_msg = "Failed to read file";
            return std::nullopt;
        }
        // A header fault is reported first. A header that passes claims at most kPsxExeMaxPayload
        // bytes, less than this file holds, so the mismatch needs no further comparison.
        if (!validate_header(h, error_msg)) return std::nullopt;
        error_msg = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                                uint64_t(kPsxExeHeaderSize) + h.file_size, h.file_size, length);
        return std::nullopt;
    }
    std::vector<uint8_t> data(static_cast<size_t>(length), 0);
    if (!read_at(data.data(), data.size(), 0)) {
        error_msg = "Failed to read file";
        return std::nullopt;
    }
    return parse_buffer(data, error_msg);
}

// Returns 0 when the header carries no guard magic and also when the declared size is unusable, so
// a bad declaration reads as no guard rather than as an error.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t file_size) {
    const uint8_t* h = header_bytes(header);
    if (std::memcmp(h + kAnalysisGuardMagicOffset, kAnalysisGuardMagic, sizeof kAnalysisGuardMagic) != 0) return 0;
    const uint32_t declared = read_le32(h + kAnalysisGuardSizeOffset);
    if (declared == 0 || declared > kAnalysisGuardMaxBytes || (declared & 3u)) return 0;
    // At least one instruction word of payload must remain outside the guard.
    if (file_size < declared + 4) return 0;
    return declared;
}

// Every refusal comes before the first write, so exe is unchanged when this returns false. It is
// also unchanged on success when the size equals the payload or its page-rounded reservation; only
// a smaller size shortens it.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t configured_size, std::string& error_msg) {
    const uint32_t load = exe.header.load_address;
    const uint32_t file_size = exe.header.file_size;
    const uint32_t pc = exe.header.initial_pc;
    if (configured_size == 0) {
        error_msg = "game.text_size must be nonzero";
        return false;
    }
    if (configured_size & 3u) {
        error_msg = fmt::format("game.text_size 0x{:X} is not instruction-aligned", configured_size);
        return false;
    }
    // In 32 bits, 0x80010000 + 0xFFFFFFFC would wrap to 0x8000FFFC and pass; the 64-bit sum is
    // refused.
    if (uint64_t(load) + configured_size > kPsxRamEnd) {
        error_msg = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", configured_size);
        return false;
    }
    // Taking the smaller size keeps the entry point inside real payload, not in the padding of a
    // rounded-up reservation. This also refuses an entry point that validate_header only warned
    // about.
    const uint64_t bound = uint64_t(load) + std::min(configured_size, file_size);
    if (pc < load || pc >= bound) {
        error_msg = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", configured_size, pc);
        return false;
    }
    if (configured_size > file_size) {
        // A payload of 0x1800 bytes rounds up to 0x2000, the only larger size accepted for it.
        const uint64_t reservation = (uint64_t(file_size) + kPage - 1) / kPage * kPage;
        if (configured_size == reservation) return true;
        error_msg = fmt::format(
            "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical page-rounded reservation",
            configured_size, file_size);
        return false;
    }
    if (configured_size == file_size) return true;
    // For the same 0x1800-byte payload, 0x1000 is a valid cut and 0x1400 is not.
    if (configured_size % kPage) {
        error_msg = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", configured_size);
        return false;
    }
    if (exe.code_data.size() != file_size) {
        error_msg = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                                exe.code_data.size(), file_size);
        return false;
    }
    // Header size and payload shrink together, keeping the equality that validate requires. The
    // guard size was decoded against the former length, so it is cleared.
    exe.header.file_size = configured_size;
    exe.code_data.resize(configured_size);
    exe.analysis_guard_bytes = 0;
    return true;
}

}  // namespace Brevian
