// Disc identity: TOC fingerprint, ISO9660 header, boot serial, region, CRC-32
// and the netplay disc requirements.
#include "brevian/disc/disc_identity.h"
#include "brevian/platform/psx_file_read.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>
#include <vector>

#include "brevian/disc/cue_sheet.h"
#include "disc_read.h"
#include "brevian/disc/disc_path.h"
#include "brevian/disc/iso_reader.h"
#include "brevian/common/psx_hash.h"

namespace fs = std::filesystem;

namespace BrevianV4 {

namespace {

// Bounds the serial scan of a CHD in sectors, where kFileScanBytes bounds it in bytes. With
// 2048-byte user sectors, 8192 of them make 16 MiB, the same amount of memory; a file of raw
// sectors reaches fewer sectors in that budget, since its headers count too.
constexpr uint32_t kChdScanSectors = 8192;
constexpr size_t kFileScanBytes = 16u << 20;
constexpr size_t kCrcChunk = 1u << 20;

// The fingerprint text every peer builds the same way for the same dump.
std::string toc_text(const PS1::ISOReader& r) {
    const int tracks = std::max(1, r.TrackCount());
    // This text is hashed into disc_fp, so a change to a label, separator, field order or number
    // format changes the fingerprint of every disc and breaks comparison with required_disc_fp
    // values and with peers that still build the old text.
    std::string t = "brevian-toc-v1\n";
    t += "tracks=" + std::to_string(tracks) + "\n";
    t += "leadout=" + std::to_string(r.GetSectorCount()) + "\n";
    for (int n = 1; n <= tracks; n++) {
        // Two dumps with the same track count and lead-out still differ here if a track's type,
        // start or pregap differs. File names and sector contents do not enter the text.
        t += "t=" + std::to_string(n) + ",a=" + (r.TrackIsAudio(n) ? "1" : "0") +
             ",start=" + std::to_string(r.TrackStartLBA(n)) + ",pregap=" + std::to_string(r.TrackPregapLBA(n)) + "\n";
    }
    return t;
}

std::string sha256_hex(const std::string& text) { return psx_sha256_hex_string(text.data(), text.size()); }

// Tests the first seven bytes of an ISO9660 primary volume descriptor: type 1, the "CD001" mark,
// version 1. The caller must have read the sector in full first.
bool is_pvd(const uint8_t* s) { return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1; }

std::string volume_id_of(const uint8_t* s) {
    // The volume identifier is a 32-byte field at offset 40, padded with spaces and not
    // null-terminated, so the length is given here and the padding is trimmed afterwards. An
    // all-blank field gives an empty string.
    std::string v((const char*)s + 40, 32);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
    return v;
}

std::string upper_ascii(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a signed char above 127 would become.
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

bool contains_bytes(const std::vector<uint8_t>& hay, const std::string& needle) {
    // An empty needle has to be turned away here, because std::search would report it as found at
    // the start.
    if (needle.empty() || needle.size() > hay.size()) return false;
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void match_serial(DiscIdentity& id, const std::string& expected, const std::vector<uint8_t>& scan) {
    if (!id.expected_serial_given) return;
    const std::string u = upper_ascii(expected);
    std::string a = u;
    // Builds the spelling used for boot file names on the disc: "SLUS-01234" splits into "SLUS",
    // "012" and "34" and becomes "SLUS_012.34". An expected serial of another shape is searched
    // for only as given, in upper case.
    if (u.size() == 10 && u[4] == '-') a = u.substr(0, 4) + "_" + u.substr(5, 3) + "." + u.substr(8, 2);
    // The scan is compared byte for byte, so a lower-case name on the disc matches only through
    // detected_serial, which scan_boot_serial has already put in upper case.
    id.serial_matches =
        contains_bytes(scan, u) || contains_bytes(scan, a) || (!id.detected_serial.empty() && id.detected_serial == u);
}

// The boot serial found in the scanned start of the image (checked against
// the expected one) and the region it names; without a scan, `failed` says
// why and the expected serial names the region.
void identify_from_scan(DiscIdentity& id, const std::string& expected, bool scanned, const std::vector<uint8_t>& scan,
                        const char* failed) {
    if (!scanned) {
        id.detail = failed;
    } else {
        // Must come before match_serial, which reads detected_serial as its last way to match.
        id.detected_serial = scan_boot_serial(scan.data(), scan.size());
        match_serial(id, expected, scan);
    }
    // What the disc says outranks what the caller expected, so a wrong disc shows its own region.
    // The expected serial decides only when nothing was detected.
    id.region = region_from_serial(!id.detected_serial.empty() ? id.detected_serial : expected);
}

// The image's CRC-32, done, against the expected one when given.
void set_crc(DiscIdentity& id, uint32_t crc, uint32_t expected_crc) {
    id.crc = crc;
    id.crc_computed = true;
    // Without an expected CRC, crc_matches keeps its false default; read it together with
    // expected_crc_given.
    if (id.expected_crc_given) id.crc_matches = id.crc == expected_crc;
}

// Used where the image did not open. With no requirements to apply, a disc whose TOC did not open
// still may not report netplay_ok, whose default is true.
void finish_netplay(DiscIdentity& id, const NetplayDiscExpect* netplay) {
    if (netplay)
        apply_netplay_disc_expect(id, *netplay);
    else if (!id.toc_opened)
        id.netplay_ok = false;
}

void chd_route(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
               bool compute_crc, const NetplayDiscExpect* netplay) {
    PS1::ISOReader r;
    if (!r.Open(res.mount.string())) {
        id.detail = "Could not open or decode the CHD disc image.";
        finish_netplay(id, netplay);
        return;
    }
    id.opened = true;
    uint8_t pvd[PS1::kSectorUserBytes];
    // ISO9660 places the first volume descriptor at sector 16, after the 16 sectors of the system
    // area. ReadSector yields user data, so no raw header offset is needed, unlike in file_route.
    id.has_header = r.ReadSector(16, pvd) && is_pvd(pvd);
    if (!id.has_header) {
        id.detail = "No ISO9660 CD001 header was found in the CHD data track.";
        // Without a header there is neither a scan nor a CRC, so the expected serial is the one
        // source left for the region. The disc still counts as opened.
        id.region = region_from_serial(expected);
        if (netplay) apply_netplay_disc_expect(id, *netplay);
        return;
    }
    id.volume_id = volume_id_of(pvd);
    const uint32_t count = r.GetSectorCount();
    const uint32_t scan_sectors = std::min(count, kChdScanSectors);
    std::vector<uint8_t> scan((size_t)scan_sectors * PS1::kSectorUserBytes, 0);
    bool scanned = true;
    for (uint32_t lba = 0; lba < scan_sectors; lba++) {
        // One unreadable sector discards the whole scan: identify_from_scan then records the
        // failure text and leaves detected_serial empty, although earlier sectors were read.
        if (!r.ReadSector(lba, scan.data() + (size_t)lba * PS1::kSectorUserBytes)) {
            scanned = false;
            break;
        }
    }
    identify_from_scan(id, expected, scanned, scan,
                       "The CHD header is present, but its data track could not be scanned.");
    if (compute_crc) {
        // The running CRC starts at all ones and is inverted once, after the last sector.
        // crc32_update is handed the uninverted state each time, so the result does not depend on
        // how the data is split into chunks.
        uint32_t crc = 0xFFFFFFFFu;
        uint8_t raw[PS1::kSectorRawBytes];
        bool all = true;
        for (uint32_t lba = 0; lba < count; lba++) {
            // Covers raw sectors rather than user data. disc_image_sha1 walks the same sectors,
            // and the two must stay in step because the SHA-1 is documented as covering the CRC's
            // bytes.
            if (!r.ReadRawSector(lba, raw)) {
                all = false;
                break;
            }
            crc = crc32_update(crc, raw, sizeof raw);
        }
        if (all) {
            set_crc(id, ~crc, expected_crc);
        } else {
            // A partial CRC is never stored, so it cannot be taken for the image's own. The
            // title's netplay requirements are still applied below.
            id.crc_computed = false;
            id.detail = "The CHD opened, but a raw sector could not be decoded.";
        }
    }
    // A CHD is held to the title's netplay requirements like every other image.
    if (netplay) apply_netplay_disc_expect(id, *netplay);
}

void file_route(DiscIdentity& id, const DiscPathResolution& res, const std::string& expected, uint32_t expected_crc,
                bool compute_crc, const NetplayDiscExpect* netplay) {
    // A cue sheet that could not be mounted leaves data on the cue itself,
    // whose text is no disc image: that counts as a data file that does not
    // open, so the user is told what is wrong with the cue.
    std::ifstream in;
    std::string not_regular;
    // The stream is opened only for a regular file that is not a cue, so the is_open test below
    // covers a left-over cue, a missing path and a failed open alike.
    if (!path_has_extension_ci(res.data, ".cue") && psx::stat_regular_file(res.data.string(), nullptr, not_regular))
        in.open(res.data, std::ios::binary);
    if (!in.is_open()) {
        // The note from resolve_disc_path says what is wrong with the cue, so it is preferred to
        // the general sentence.
        id.detail = !res.note.empty() ? res.note : "Could not open the disc image or its CUE-referenced BIN file.";
        finish_netplay(id, netplay);
        return;
    }
    id.opened = true;
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    // tellg gives -1 on failure; treating that as size 0 keeps it from turning into a huge
    // unsigned number and makes both header probes below fail.
    const uint64_t size = end > 0 ? (uint64_t)end : 0;

    uint8_t hdr[PS1::kSectorUserBytes];
    bool found = false;
    // Raw image: sector 16 starts at 16 * 2352 = 37632, and its user data follows 24 bytes of
    // sync, header and subheader, at 37656. Adding 2048 bytes gives the 39704 needed to read it
    // whole.
    if (size >= 39704) found = disc_read_at(in, 37656, hdr, sizeof hdr) && is_pvd(hdr);
    // Plain image of 2048-byte sectors: sector 16 starts at 16 * 2048 = 32768 and ends at 34816.
    // Tried only when the raw position holds no descriptor.
    if (!found && size >= 34816) found = disc_read_at(in, 32768, hdr, sizeof hdr) && is_pvd(hdr);
    id.has_header = found;
    if (!found) {
        id.detail = "No ISO9660 CD001 header was found at the standard PS1 disc locations.";
        id.region = region_from_serial(expected);
        if (netplay) apply_netplay_disc_expect(id, *netplay);
        return;
    }
    id.volume_id = volume_id_of(hdr);

    std::vector<uint8_t> scan;
    bool scanned = false;
    try {
        // The buffer is cut to the file's size because disc_read_at counts a short read as
        // failure; a fixed 16 MiB request would fail on smaller images. If the memory cannot be
        // had, the disc is still identified, just without a scan.
        scan.assign((size_t)std::min<uint64_t>(size, kFileScanBytes), 0);
        scanned = disc_read_at(in, 0, scan.data(), scan.size());
    } catch (const std::bad_alloc&) {
        scanned = false;
    }
    identify_from_scan(id, expected, scanned, scan,
                       "The ISO header is present, but the image could not be scanned.");

    if (compute_crc) {
        std::vector<uint8_t> chunk(kCrcChunk);
        uint32_t crc = 0xFFFFFFFFu;
        in.clear();
        in.seekg(0, std::ios::beg);
        for (;;) {
            in.read((char*)chunk.data(), (std::streamsize)chunk.size());
            // The last read usually comes up short and sets the stream's fail flag, yet gcount
            // still gives the tail's length, so the count and not the stream state decides whether
            // there are bytes to add. The next read then gives 0 and ends the loop.
            const std::streamsize got = in.gcount();
            if (got <= 0) break;
            crc = crc32_update(crc, chunk.data(), (size_t)got);
        }
        set_crc(id, ~crc, expected_crc);
    }
    if (netplay) apply_netplay_disc_expect(id, *netplay);
}

}  // namespace

std::string region_from_serial(const std::string& serial) {
    if (serial.size() < 4) return "";
    // Only the four-letter prefix counts, in either case, so "slus-01234" gives "NTSC-U". An
    // unlisted prefix gives an empty region, not a guess.
    const std::string p = upper_ascii(serial.substr(0, 4));
    if (p == "SCUS" || p == "SLUS" || p == "LSP9") return "NTSC-U";
    if (p == "SCES" || p == "SLES" || p == "SCED" || p == "SLED") return "PAL";
    if (p == "SCPS" || p == "SLPS" || p == "SLPM" || p == "SCPM" || p == "ESPM") return "NTSC-J";
    return "";
}

std::string scan_boot_serial(const uint8_t* bytes, size_t len) {
    static const char kTag[] = "cdrom:";
    if (!bytes || len < 6) return "";
    for (size_t i = 0; i + 6 <= len; i++) {
        bool tag = true;
        // The tag is matched in either case. The loop bound keeps all six bytes inside the buffer,
        // and k stops at the first mismatch.
        for (size_t k = 0; k < 6 && tag; k++) tag = std::tolower(bytes[i + k]) == kTag[k];
        if (!tag) continue;
        size_t j = i + 6;
        while (j < len && (bytes[j] == '\\' || bytes[j] == '/')) j++;
        std::string token;
        // The length limit keeps a stray "cdrom:" in binary data from collecting bytes without
        // end; the token stops at 33 characters even without a terminator.
        while (j < len && token.size() <= 32) {
            const uint8_t c = bytes[j];
            if (c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back((char)c);
            j++;
        }
        // Drops folders, so "DIR\SLUS_012.34" leaves "SLUS_012.34".
        const size_t sep = token.find_last_of("\\/");
        if (sep != std::string::npos) token = token.substr(sep + 1);
        std::string alnum;
        for (char c : token)
            if (std::isalnum((unsigned char)c)) alnum.push_back((char)std::toupper((unsigned char)c));
        // Removing punctuation turns "SLUS_012.34" into "SLUS01234", which passes as four letters
        // and five digits and returns "SLUS-01234". A name such as "PSX.EXE" leaves only six
        // characters, so the search moves on to the next tag. Characters past the ninth are
        // ignored.
        if (alnum.size() >= 9) {
            bool ok = true;
            for (int k = 0; k < 4 && ok; k++) ok = std::isalpha((unsigned char)alnum[k]) != 0;
            for (int k = 4; k < 9 && ok; k++) ok = std::isdigit((unsigned char)alnum[k]) != 0;
            if (ok) return alnum.substr(0, 4) + "-" + alnum.substr(4, 5);
        }
    }
    return "";
}

std::string system_cnf_boot_path(const std::string& text) {
    // Matches lower case only and keeps folders in the result, unlike scan_boot_serial, because
    // the caller gets a path and not a serial.
    const size_t b = text.find("cdrom:");
    if (b == std::string::npos) return "";
    size_t s = b + 6;
    while (s < text.size() && (text[s] == '\\' || text[s] == '/')) s++;
    size_t e = s;
    while (e < text.size() && text[e] != ';' && text[e] != '\r' && text[e] != '\n' && text[e] != ' ') e++;
    return text.substr(s, e - s);
}

void apply_netplay_disc_expect(DiscIdentity& id, const NetplayDiscExpect& e) {
    id.netplay_ok = true;
    id.netplay_detail.clear();
    char msg[160];
    msg[0] = 0;
    // The first requirement that fails supplies the message, so the order matters. The TOC comes
    // first because track_count, leadout_lba and disc_fp hold only defaults when it did not open,
    // and comparing them would give a misleading reason.
    if (!id.toc_opened) {
        std::snprintf(msg, sizeof msg, "Disc TOC could not be opened for netplay.");
    } else if (e.require_cue && (id.cue_fallback || !id.from_cue)) {
        std::snprintf(msg, sizeof msg,
                      "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump.");
    } else if (e.required_tracks > 0 && id.track_count != e.required_tracks) {
        std::snprintf(msg, sizeof msg,
                      "Disc has %d track(s); netplay requires %d (use the supported multi-track .cue dump).",
                      id.track_count, e.required_tracks);
    } else if (e.has_required_leadout && id.leadout_lba != e.required_leadout_lba) {
        std::snprintf(msg, sizeof msg, "Disc lead-out LBA %u != required %u.", id.leadout_lba, e.required_leadout_lba);
    } else if (!e.required_disc_fp.empty() && id.disc_fp != e.required_disc_fp) {
        std::snprintf(msg, sizeof msg, "Disc TOC fingerprint does not match this build's required dump.");
    } else {
        // Every requirement given was met, so netplay_ok stays true and netplay_detail stays
        // empty.
        return;
    }
    id.netplay_ok = false;
    id.netplay_detail = msg;
}

std::string disc_image_sha1(const fs::path& picked, std::string& err) {
    const DiscPathResolution res = resolve_disc_path(picked);
    psx_sha1_ctx ctx;
    psx_sha1_init(&ctx);
    if (upper_ascii(res.mount.extension().string()) == ".CHD") {
        PS1::ISOReader r;
        if (!r.Open(res.mount.string())) {
            err = "cannot open or decode the CHD disc image " + res.mount.string();
            return "";
        }
        uint8_t raw[PS1::kSectorRawBytes];
        for (uint32_t lba = 0, count = r.GetSectorCount(); lba < count; lba++) {
            if (!r.ReadRawSector(lba, raw)) {
                // A digest of part of the image would look like a valid one, so the first bad
                // sector ends the work with an empty result.
                err = res.mount.string() + ": raw sector " + std::to_string(lba) + " cannot be decoded";
                return "";
            }
            psx_sha1_update(&ctx, raw, sizeof raw);
        }
    } else {
        std::string why;
        // For a cue the test stops before stat_regular_file, so `why` stays empty and the message
        // carries no reason after the path.
        if (path_has_extension_ci(res.data, ".cue") || !psx::stat_regular_file(res.data.string(), nullptr, why)) {
            err = "cannot open the disc image " + res.data.string() + (why.empty() ? "" : ": " + why);
            return "";
        }
        std::ifstream in(res.data, std::ios::binary);
        if (!in.is_open()) {
            err = "cannot open the disc image " + res.data.string();
            return "";
        }
        std::vector<uint8_t> chunk(kCrcChunk);
        while (in) {
            in.read((char*)chunk.data(), (std::streamsize)chunk.size());
            const std::streamsize got = in.gcount();
            if (got > 0) psx_sha1_update(&ctx, chunk.data(), (size_t)got);
        }
        // The loop ends at the end of the file as well as on a read error; only the bad flag tells
        // them apart, so it is checked before the digest is finished.
        if (in.bad()) {
            err = "cannot read the disc image " + res.data.string() + " to its end";
            return "";
        }
    }
    uint8_t d[20];
    char hex[41];
    psx_sha1_final(&ctx, d);
    psx_sha1_hex(d, hex);
    return hex;
}

DiscIdentity identify_disc(const fs::path& picked, const std::string& expected_serial, uint32_t expected_crc,
                           bool has_expected_crc, bool compute_crc, const NetplayDiscExpect* netplay) {
    DiscIdentity id;
    id.expected_serial_given = !expected_serial.empty();
    id.expected_crc_given = has_expected_crc;

    const DiscPathResolution res = resolve_disc_path(picked);
    id.from_cue = res.from_cue;
    id.cue_fallback = res.cue_fallback;
    id.upgraded_to_cue = res.upgraded_to_cue;

    {
        // This reader lives in its own block so that it is gone before chd_route or file_route
        // opens the image again. Its failure does not end the identification: the data file may
        // still be readable on its own, and a later problem overwrites this detail.
        PS1::ISOReader r;
        if (r.Open(res.mount.string())) {
            id.toc_opened = true;
            id.track_count = std::max(1, r.TrackCount());
            id.leadout_lba = r.GetSectorCount();
            id.disc_fp = sha256_hex(toc_text(r));
        } else {
            id.toc_opened = false;
            id.detail = "Could not mount the disc image for TOC inspection (missing track FILE or unreadable cue).";
        }
    }

    std::string ext = upper_ascii(res.mount.extension().string());
    if (ext == ".CHD")
        chd_route(id, res, expected_serial, expected_crc, compute_crc, netplay);
    else
        file_route(id, res, expected_serial, expected_crc, compute_crc, netplay);
    // A title id derived from a disc without a serial names no bytes of the
    // disc: it matches the disc whose SHA-1 it was derived from.
    if (id.expected_serial_given && id.opened && id.detected_serial.empty() && is_derived_title_id(expected_serial)) {
        std::string err;
        const std::string sha1 = disc_image_sha1(picked, err);
        id.serial_matches = !sha1.empty() && derived_title_id(sha1) == upper_ascii(expected_serial);
    }
    return id;
}

std::string derived_title_id(const std::string& sha1_hex) {
    if (sha1_hex.size() < 8) return "";
    std::string id = "SHA1-";
    for (size_t i = 0; i < 8; i++) {
        const char c = sha1_hex[i];
        if (!std::isxdigit((unsigned char)c)) return "";
        id += (char)std::toupper((unsigned char)c);
    }
    return id;
}

bool is_derived_title_id(const std::string& id) {
    // 13 is the five characters of "SHA1-" plus eight hex digits. Either case is accepted, so
    // comparisons with derived_title_id must fold to upper case first, as identify_disc does.
    if (id.size() != 13) return false;
    const std::string u = upper_ascii(id);
    if (u.compare(0, 5, "SHA1-") != 0) return false;
    for (size_t i = 5; i < 13; i++)
        if (!std::isxdigit((unsigned char)u[i])) return false;
    return true;
}

std::string disc_title_id(const fs::path& picked, std::string& err) {
    // The empty expected serial keeps identify_disc from hashing the image itself, so the SHA-1
    // below is computed at most once.
    const DiscIdentity id = identify_disc(picked, "", 0, false, false, nullptr);
    if (!id.opened) {
        err = id.detail.empty() ? "cannot open the disc image " + picked.string() : id.detail;
        return "";
    }
    if (!id.detected_serial.empty()) return id.detected_serial;
    const std::string sha1 = disc_image_sha1(picked, err);
    return sha1.empty() ? "" : derived_title_id(sha1);
}

}  // namespace BrevianV4
