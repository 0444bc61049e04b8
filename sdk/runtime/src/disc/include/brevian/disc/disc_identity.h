// What disc the user picked: whether it opens, its table-of-contents
// fingerprint, ISO9660 header and volume id, boot serial and region, CRC-32,
// SHA-1, and whether it meets a title's netplay disc requirements. C++ only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace BrevianV4 {

struct DiscIdentity {
    bool opened = false;
    bool has_header = false;
    std::string volume_id;
    std::string detected_serial;  // ABCD-12345, empty if none
    std::string region;           // "NTSC-U", "PAL", "NTSC-J" or empty
    bool expected_serial_given = false;
    bool serial_matches = false;
    bool crc_computed = false;
    uint32_t crc = 0;
    bool expected_crc_given = false;
    bool crc_matches = false;
    bool from_cue = false;
    bool cue_fallback = false;
    bool upgraded_to_cue = false;
    bool toc_opened = false;
    int track_count = 0;
    uint32_t leadout_lba = 0;
    std::string disc_fp;  // 64 lowercase hex digits
    bool netplay_ok = true;
    std::string netplay_detail;
    std::string detail;  // the last problem found, for the user
};

struct NetplayDiscExpect {
    bool require_cue = false;
    int required_tracks = 0;  // 0 or less: any
    bool has_required_leadout = false;
    uint32_t required_leadout_lba = 0;
    std::string required_disc_fp;  // empty: any
};

// Never fails; problems go to detail. netplay may be null.
DiscIdentity identify_disc(const std::filesystem::path& picked, const std::string& expected_serial,
                           uint32_t expected_crc, bool has_expected_crc, bool compute_crc,
                           const NetplayDiscExpect* netplay);

// The SHA-1 (40 lowercase hex digits) of the bytes identify_disc's CRC-32
// covers: every raw sector of a CHD, else the whole data file. Empty, with
// the reason in err, when the image cannot be read to its end.
std::string disc_image_sha1(const std::filesystem::path& picked, std::string& err);

// The title id of a disc that carries no boot serial (homebrew): "SHA1-"
// and the first eight digits of its SHA-1 (disc_image_sha1) in upper case,
// e.g. SHA1-3F2A9C01. identify_disc matches an expected serial of this form
// against the disc's SHA-1 when the disc has no serial of its own.
std::string derived_title_id(const std::string& sha1_hex);
bool is_derived_title_id(const std::string& id);
// The disc's title id: its boot serial (ABCD-12345), else the id derived
// from its SHA-1 (the whole image is read only then). Empty, with the
// reason in err, when the image cannot be opened or read.
std::string disc_title_id(const std::filesystem::path& picked, std::string& err);

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& expect);

// "NTSC-U", "PAL", "NTSC-J" or empty, from a serial's first four characters.
std::string region_from_serial(const std::string& serial);
// The first boot path behind a "cdrom:" in the bytes, as ABCD-12345; empty if none.
std::string scan_boot_serial(const uint8_t* bytes, size_t len);
// The boot path a SYSTEM.CNF text names ("BOOT = cdrom:\DIR\NAME;1" gives
// "DIR\NAME"): after its first "cdrom:" and the slashes after it, up to the
// version, a space or the line's end. Empty when there is none.
std::string system_cnf_boot_path(const std::string& text);

}  // namespace BrevianV4
