// The disc image reader. CHD images go through libchdr; cue sheets and single
// images are read straight from their files.
#include "brevian/disc/iso_reader.h"

#include <libchdr/chd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <system_error>

#include "brevian/disc/cue_sheet.h"
#include "disc_read.h"
#include "brevian/platform/psx_file_read.h"
#include "brevian/common/psx_printable.h"

namespace fs = std::filesystem;

namespace PS1 {

// Opens a CHD, a cue sheet with its files or a single image, serves its sectors by disc LBA, and
// reads ISO 9660 directories and files on top of that. Open picks an opener by extension; the
// opener fills tracks_ and either chd_ with its spans or segments_, and after that is_open_ is
// set, because the sector readers refuse to work before it. The volume descriptor, directory
// listings and file reads all go through ReadSector, which hides how the image stores its sectors.
// A failed open leaves its reason in open_error_ and ends in Close, which drops the rest of the
// state.
struct CHDState {
    chd_file* file = nullptr;
    uint32_t hunk_bytes = 0;
    uint32_t frames_per_hunk = 0;
    // Number of the hunk now held in the hunk buffer; the initial value means none.
    uint32_t current_hunk = 0xFFFFFFFFu;
    uint32_t disc_sector_count = 0;
    std::vector<uint8_t> hunk;
    std::vector<CHDSpan> spans;

    // Closing the handle here lets chd_.reset() release everything, also when OpenChd gives up
    // halfway.
    ~CHDState() {
        if (file) chd_close(file);
    }
};

namespace {

// Marks an empty hunk cache. read_chd_raw refuses hunk numbers that reach this value, so a real
// hunk can't be taken for it.
constexpr uint32_t kNoHunk = 0xFFFFFFFFu;

// Pairs a track type as spelled in the CHD metadata with its mode. The match is exact and
// case-sensitive, and a type not listed makes the open fail.
struct ChdTypeName {
    const char* name;
    CHDTrackMode mode;
};
const ChdTypeName kChdTypes[] = {
    {"MODE1", CHDTrackMode::Mode1},
    {"MODE1_RAW", CHDTrackMode::Mode1Raw},
    {"MODE2", CHDTrackMode::Mode2},
    {"MODE2_FORM1", CHDTrackMode::Mode2Form1},
    {"MODE2_FORM2", CHDTrackMode::Mode2Form2},
    {"MODE2_FORM_MIX", CHDTrackMode::Mode2FormMix},
    {"MODE2_RAW", CHDTrackMode::Mode2Raw},
    {"AUDIO", CHDTrackMode::Audio},
};

// Widening each byte before the shift keeps the top byte out of the sign bit of an int, and
// reading bytes needs no alignment. Bytes 00 08 00 00 give 2048.
uint32_t le32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

std::string upper_ascii(std::string s) {
    // The cast matters: std::toupper is undefined for a negative char, which a name with bytes
    // above 0x7F can contain.
    for (char& c : s) c = (char)std::toupper((unsigned char)c);
    return s;
}

// Where the 2048 user-data bytes sit in a CHD frame. Raw tracks keep the whole
// sector (Mode 1 data behind the 16-byte sync and header, Mode 2 Form 1 data
// also behind the 8-byte subheader); cooked tracks are stored from the start
// of the frame: MODE1 and MODE2_FORM1 hold the 2048 data bytes themselves,
// MODE2 and MODE2_FORM_MIX the 2336 bytes from the subheader on.
size_t chd_user_data_offset(CHDTrackMode mode) {
    // The largest offset is 24, and 24 + 2048 = 2072 stays inside the 2352-byte buffer ReadSector
    // copies from. A larger offset for a new mode must keep that true.
    switch (mode) {
    case CHDTrackMode::Mode1: return 0;
    case CHDTrackMode::Mode1Raw: return 16;
    case CHDTrackMode::Mode2: return 8;
    case CHDTrackMode::Mode2Form1: return 0;
    case CHDTrackMode::Mode2Form2: return 0;
    case CHDTrackMode::Mode2FormMix: return 8;
    case CHDTrackMode::Mode2Raw: return 24;
    case CHDTrackMode::Audio: return 24;
    }
    return 24;
}

// The 2352 bytes of a CHD sector; its track mode to *mode when asked.
bool read_chd_raw(CHDState& chd, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    const CHDSpan* span = nullptr;
    // Subtracting before comparing avoids an overflow that disc_start + sector_count could cause.
    // An LBA in no span is off the disc and fails.
    for (const CHDSpan& s : chd.spans) {
        if (lba >= s.disc_start && lba - s.disc_start < s.sector_count) {
            span = &s;
            break;
        }
    }
    if (!span) return false;
    // Set before the pregap case below, so the caller gets a mode for a sector of zeros too.
    if (mode) *mode = span->mode;
    if (!span->stored) {
        std::memset(out, 0, kSectorRawBytes);
        return true;
    }
    // Disc position and CHD position differ, since the CHD omits some pregaps and pads tracks to a
    // multiple of four frames. Each span therefore carries its own starting frame.
    const uint64_t frame = span->chd_frame_start + (lba - span->disc_start);
    const uint64_t hunk = frame / chd.frames_per_hunk;
    if (hunk >= kNoHunk) return false;
    // With 8 frames per hunk, frame 21 is slot 5 of hunk 2 and starts at byte 5 * 2448 = 12240 of
    // the hunk.
    const uint64_t slot = frame % chd.frames_per_hunk;
    if (slot * kChdFrameBytes + kSectorRawBytes > chd.hunk.size()) return false;
    if ((uint32_t)hunk != chd.current_hunk) {
        if (chd_read(chd.file, (uint32_t)hunk, chd.hunk.data()) != CHDERR_NONE) {
            // A failed read may have overwritten part of the buffer, so the old hunk number no
            // longer describes it and must be forgotten.
            chd.current_hunk = kNoHunk;
            return false;
        }
        chd.current_hunk = (uint32_t)hunk;
    }
    // Copies the first 2352 bytes of the 2448-byte frame; the 96 bytes behind them are not
    // returned.
    std::memcpy(out, chd.hunk.data() + slot * kChdFrameBytes, kSectorRawBytes);
    // The swap is done in the caller's copy. Swapping inside the cached hunk would undo itself on
    // the next read of the same sector.
    if (span->mode == CHDTrackMode::Audio) {
        // CHD keeps CD audio big-endian; callers get little-endian samples.
        for (uint32_t i = 0; i < kSectorRawBytes; i += 2) std::swap(out[i], out[i + 1]);
    }
    return true;
}

}  // namespace

ISOReader::ISOReader() = default;

ISOReader::~ISOReader() { Close(); }

// Works because Close leaves open_error_ alone. The constant false lets an opener report and leave
// in one return statement.
bool ISOReader::Fail(const std::string& filename, const std::string& problem) {
    open_error_ = filename + ": " + problem;
    Close();
    return false;
}

// Closing comes first, so a failed Open leaves no image open, not even the earlier one. The file
// must exist and be a regular file before an opener sees it.
bool ISOReader::Open(const std::string& filename) {
    Close();
    open_error_.clear();
    std::error_code ec;
    const fs::file_status st = fs::status(filename, ec);
    if (ec || !fs::exists(st)) {
        // A missing file can show up as an error code or as a not-found status; both give the same
        // message. Other errors keep the system's own text.
        if (ec && ec != std::errc::no_such_file_or_directory) return Fail(filename, ec.message());
        return Fail(filename, "no such file");
    }
    if (fs::is_directory(st)) return Fail(filename, "is a folder, not a disc image");
    std::string not_regular;
    if (!psx::stat_regular_file(filename, nullptr, not_regular)) {
        // stat_regular_file supplies the whole message, so it is stored as it is and not passed
        // through Fail, which would put the file name in front.
        open_error_ = not_regular;
        Close();
        return false;
    }

    bool ok;
    try {
        if (BrevianV4::path_has_extension_ci(filename, ".chd"))
            ok = OpenChd(filename);
        else if (BrevianV4::path_has_extension_ci(filename, ".cue"))
            ok = OpenCue(filename);
        else
            ok = OpenSingle(filename);
    } catch (const std::bad_alloc&) {
        // The exception can strike with tracks_, segments_ or the spans partly filled; Fail runs
        // Close, which empties them.
        return Fail(filename, "out of memory while opening the image");
    }
    if (!ok) {
        Close();
        return false;
    }
    // Must be set before ParseVolumeDescriptor, whose ReadSector call returns false while the
    // reader is not open.
    is_open_ = true;
    // A disc without a primary volume descriptor still opens, with an empty volume ID. Its zeroed
    // root directory makes the listings come back empty, while sectors and tracks stay readable.
    if (!ParseVolumeDescriptor()) {
        volume_id_.clear();
        root_dir_ = {};
    } else if (root_dir_.size > kMaxDirectoryBytes) {
        char msg[160];
        std::snprintf(msg, sizeof msg, "the root directory claims %u bytes; a disc directory is at most %u bytes",
                      root_dir_.size, kMaxDirectoryBytes);
        return Fail(filename, msg);
    }
    return true;
}

// Builds the spans and tracks from the CHD's track metadata. Two positions advance side by side:
// the LBA on the disc and the frame inside the CHD.
bool ISOReader::OpenChd(const std::string& filename) {
    chd_file* file = nullptr;
    chd_error err = chd_open(filename.c_str(), CHD_OPEN_READ, nullptr, &file);
    if (err != CHDERR_NONE || !file) return Fail(filename, std::string("not a readable CHD (") + chd_error_string(err) + ")");
    chd_ = std::make_unique<CHDState>();
    // Ownership passes to chd_ at once, so each Fail below also closes the handle.
    chd_->file = file;

    const chd_header* header = chd_get_header(file);
    if (!header) return Fail(filename, "the CHD has no header");
    const uint32_t hunk_bytes = header->hunkbytes;
    // Zero is tested by itself because 0 % 2448 is 0 and would pass; frames_per_hunk would then be
    // 0, and read_chd_raw divides by it.
    if (hunk_bytes == 0 || hunk_bytes % kChdFrameBytes != 0) {
        return Fail(filename, "not a CD image: its hunk size of " + std::to_string(hunk_bytes) +
                                  " bytes is not a whole number of 2448-byte frames");
    }
    // Checked before the buffer is allocated, since the size comes from the file.
    if (hunk_bytes > kMaxChdHunkBytes)
        return Fail(filename, "its hunk size of " + std::to_string(hunk_bytes) + " bytes is larger than 16 MiB");
    chd_->hunk_bytes = hunk_bytes;
    chd_->frames_per_hunk = hunk_bytes / kChdFrameBytes;
    chd_->hunk.assign(hunk_bytes, 0);
    chd_->current_hunk = kNoHunk;

    uint64_t disc_lba = 0;
    uint64_t chd_frame = 0;
    // The index has no upper bound here; the loop ends when no metadata is left, at track 99, or
    // on an error.
    for (uint32_t i = 0;; i++) {
        char meta[256];
        // The cleared buffer and the limit of 255 bytes keep a terminating zero for sscanf even
        // when the metadata has none.
        std::memset(meta, 0, sizeof meta);
        uint32_t len = 0;
        int track = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
        bool cht2 = false;
        // The newer metadata form is tried first because it alone carries the pregap fields.
        err = chd_get_metadata(file, CDROM_TRACK_METADATA2_TAG, i, meta, 255, &len, nullptr, nullptr);
        if (err == CHDERR_NONE) {
            cht2 = true;
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) < 8)
                return Fail(filename, "unreadable track metadata at index " + std::to_string(i));
        } else {
            // Falls back to the older form at the same index. Not finding that one either is the
            // normal end of the track list.
            std::memset(meta, 0, sizeof meta);
            err = chd_get_metadata(file, CDROM_TRACK_METADATA_TAG, i, meta, 255, &len, nullptr, nullptr);
            if (err == CHDERR_METADATA_NOT_FOUND) break;
            if (err != CHDERR_NONE)
                return Fail(filename, std::string("track metadata could not be read (") + chd_error_string(err) + ")");
            if (std::sscanf(meta, "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype, &frames) < 4)
                return Fail(filename, "unreadable track metadata at index " + std::to_string(i));
            pregap = 0;
        }
        // Tracks must run 1, 2, 3 and so on in metadata order, because LBAs are assigned by adding
        // up lengths as they are read.
        if (track != (int)i + 1)
            return Fail(filename, "track metadata out of order (TRACK:" + std::to_string(track) + " at index " +
                                      std::to_string(i) + ")");
        if (frames < 1) return Fail(filename, "track " + std::to_string(track) + " has no frames");
        const ChdTypeName* tn = nullptr;
        for (const ChdTypeName& t : kChdTypes)
            if (!std::strcmp(type, t.name)) tn = &t;
        if (!tn) return Fail(filename, "track " + std::to_string(track) + " has unknown type " + type);
        if (!cht2) pregap = 0;
        // A negative pregap counts as none, so the unsigned sums below can't be upset by it.
        const uint64_t gap = pregap > 0 ? (uint64_t)pregap : 0;
        // A PGTYPE starting with V says that the pregap's sectors are stored in the CHD and
        // already counted in FRAMES.
        const bool stored_gap = gap > 0 && (pgtype[0] == 'V' || pgtype[0] == 'v');
        // A stored gap is part of frames and is not added again. The 64-bit sum is checked before
        // positions are narrowed to 32 bits.
        if ((uint64_t)frames + (stored_gap ? 0 : gap) + disc_lba > kMaxDiscSectors)
            return Fail(filename, "track " + std::to_string(track) + " ends past the 100 minutes a CD can hold");

        CDTrack t;
        t.number = track;
        t.is_audio = tn->mode == CHDTrackMode::Audio;
        if (stored_gap) {
            // One span covers gap and track. At LBA 1000 with 500 frames and a stored gap of 150,
            // the pregap starts at 1000, INDEX 01 at 1150 and the next track at 1500.
            chd_->spans.push_back({(uint32_t)disc_lba, (uint32_t)frames, chd_frame, tn->mode, true});
            // The clamp keeps INDEX 01 from passing the track's end when the gap is given as
            // longer than the track.
            t.start_lba = (uint32_t)(disc_lba + std::min<uint64_t>(gap, (uint64_t)frames));
            t.pregap_lba = (uint32_t)disc_lba;
            disc_lba += (uint64_t)frames;
        } else if (gap > 0) {
            // The gap takes up disc sectors but no CHD frames. With the same numbers and the gap
            // not stored, 1000 to 1149 read as zeros, data starts at 1150 and the next track at
            // 1650.
            chd_->spans.push_back({(uint32_t)disc_lba, (uint32_t)gap, 0, tn->mode, false});
            chd_->spans.push_back({(uint32_t)(disc_lba + gap), (uint32_t)frames, chd_frame, tn->mode, true});
            t.start_lba = (uint32_t)(disc_lba + gap);
            t.pregap_lba = (uint32_t)disc_lba;
            disc_lba += gap + (uint64_t)frames;
        } else {
            chd_->spans.push_back({(uint32_t)disc_lba, (uint32_t)frames, chd_frame, tn->mode, true});
            t.start_lba = t.pregap_lba = (uint32_t)disc_lba;
            disc_lba += (uint64_t)frames;
        }
        tracks_.push_back(t);
        // Rounds up to a multiple of four, where the next track starts in the CHD: 501 becomes
        // 504, while 500 stays. The padding is not counted in disc_lba.
        chd_frame = (chd_frame + (uint64_t)frames + 3) & ~(uint64_t)3;
        if (track >= kMaxTracks) break;
    }
    if (tracks_.empty()) return Fail(filename, "the CHD holds no CD track metadata");
    chd_->disc_sector_count = (uint32_t)disc_lba;
    bin_path_ = filename;
    return true;
}

// The cue is checked as a whole before a track file is opened. The refusals for type and folder
// cover all files first, so they win over a missing file.
bool ISOReader::OpenCue(const std::string& filename) {
    const BrevianV4::CueSheet cue = BrevianV4::parse_cue_sheet(filename);
    if (!cue.opened) return Fail(filename, "the cue sheet could not be read (" + cue.error + ")");
    // A cue can be opened and still hold an error; either one stops the mount.
    if (!cue.error.empty()) return Fail(filename, cue.error);
    if (cue.files.empty()) return Fail(filename, "the cue sheet names no FILE");
    for (const BrevianV4::CueFileRef& f : cue.files) {
        const std::string at = "line " + std::to_string(f.line) + ": FILE \"" + psx::printable(f.name) + "\"";
        if (!f.is_binary) return Fail(filename, at + " is not BINARY; only BINARY track files can be mounted");
        if (f.outside_folder) return Fail(filename, at + " lies outside the cue sheet's folder and is refused");
    }
    if (cue.tracks.size() > (size_t)kMaxTracks)
        return Fail(filename, "the cue sheet lists " + std::to_string(cue.tracks.size()) + " tracks; a CD holds at most 99");
    for (const BrevianV4::CueFileRef& f : cue.files) {
        if (!f.exists)
            return Fail(filename, "line " + std::to_string(f.line) + ": FILE \"" + psx::printable(f.name) +
                                      "\" not found next to the cue sheet");
    }
    std::vector<std::string> paths;
    for (const BrevianV4::CueFileRef& f : cue.files) paths.push_back(f.path.string());
    // BuildSegments has already stored the reason and closed the reader, so nothing is added here.
    if (!BuildSegments(paths)) return false;

    for (const BrevianV4::CueTrackRef& ct : cue.tracks) {
        // BuildSegments adds one segment per path in the same order, so a track's file index also
        // picks its segment.
        const BinSegment& seg = segments_[ct.file_index];
        if (ct.index01 >= seg.sector_count)
            return Fail(filename, "line " + std::to_string(ct.line) + ": track " + std::to_string(ct.number) +
                                      " starts at sector " + std::to_string(ct.index01) + ", past the end of \"" +
                                      psx::printable(cue.files[ct.file_index].name) + "\" (" +
                                      std::to_string(seg.sector_count) + " sectors)");
        CDTrack t;
        t.number = ct.number;
        t.is_audio = ct.is_audio;
        // Cue indexes count from the start of their file. If the second file begins at LBA 200000
        // and its track has INDEX 00 at 0 and INDEX 01 at 150, the pregap is 200000 and the start
        // 200150.
        t.start_lba = seg.start_lba + ct.index01;
        t.pregap_lba = seg.start_lba + (ct.has_index00 ? ct.index00 : ct.index01);
        tracks_.push_back(t);
    }
    // A cue that lists no tracks is treated like a bare image: one data track from LBA 0.
    if (tracks_.empty()) tracks_.push_back({1, false, 0, 0});
    bin_path_ = segments_.front().path;
    return true;
}

bool ISOReader::OpenSingle(const std::string& filename) {
    if (!BuildSegments({filename})) return false;
    tracks_.push_back({1, false, 0, 0});
    bin_path_ = filename;
    return true;
}

// Lays the files end to end on one LBA line, in the order given. The result has no holes, which
// GetSectorCount relies on.
bool ISOReader::BuildSegments(const std::vector<std::string>& paths) {
    uint64_t next_lba = 0;
    for (const std::string& path : paths) {
        BinSegment seg;
        seg.path = path;
        uint64_t size = 0;
        std::string err;
        if (!psx::stat_regular_file(path, &size, err)) {
            open_error_ = err;
            Close();
            return false;
        }
        seg.file.open(path, std::ios::binary);
        if (!seg.file) return Fail(path, "could not be opened for reading");
        if (size == 0) return Fail(path, "is empty");
        // The sector size is judged from the file size alone, and raw wins when both fit: 301056
        // bytes is read as 128 raw sectors, not as 147 of 2048 bytes.
        seg.raw = size % kSectorRawBytes == 0;
        // A partial sector at the end is ignored: 5000 bytes give two 2048-byte sectors, and the
        // last 904 bytes can't be reached.
        const uint64_t count = size / (seg.raw ? kSectorRawBytes : kSectorUserBytes);
        if (count == 0)
            return Fail(path, "holds no whole sector (" + std::to_string(size) + " bytes; a sector is 2048 or 2352)");
        if (next_lba + count > kMaxDiscSectors)
            return Fail(path, "holds more sectors than the 100 minutes a CD can hold");
        seg.sector_count = (uint32_t)count;
        seg.start_lba = (uint32_t)next_lba;
        next_lba += count;
        // The segment owns an open stream, so it can be moved but not copied.
        segments_.push_back(std::move(seg));
    }
    return true;
}

// Can be called repeatedly and on a half-opened reader. open_error_ is left out because failing
// opens call this after storing their message.
void ISOReader::Close() {
    chd_.reset();
    segments_.clear();
    tracks_.clear();
    volume_id_.clear();
    bin_path_.clear();
    root_dir_ = {};
    is_open_ = false;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open_) return 0;
    if (chd_) return chd_->disc_sector_count;
    if (segments_.empty()) return 0;
    // Segments are contiguous from LBA 0, so the end of the last one is the sector count.
    return segments_.back().start_lba + segments_.back().sector_count;
}

// The pointer leads into segments_ and is valid until Close. It is not const because reading moves
// the file position.
BinSegment* ISOReader::SegmentForLBA(uint32_t lba) {
    for (BinSegment& s : segments_)
        if (lba >= s.start_lba && lba - s.start_lba < s.sector_count) return &s;
    return nullptr;
}

// Returns the 2048 data bytes whatever the storage. From a CHD, the whole sector is fetched first,
// because the offset of the data depends on the track mode.
bool ISOReader::ReadSector(uint32_t lba, uint8_t* buffer) {
    if (!buffer || !is_open_) return false;
    if (chd_) {
        uint8_t raw[kSectorRawBytes];
        CHDTrackMode mode = CHDTrackMode::Mode1;
        if (!read_chd_raw(*chd_, lba, raw, &mode)) return false;
        std::memcpy(buffer, raw + chd_user_data_offset(mode), kSectorUserBytes);
        return true;
    }
    BinSegment* seg = SegmentForLBA(lba);
    if (!seg) return false;
    const uint64_t rel = lba - seg->start_lba;
    // The 24 bytes skipped are sync, header and subheader of a Mode 2 sector. LBA 16 in a first
    // segment lies at 16 * 2352 + 24 = 37656 when raw and at 32768 otherwise.
    const uint64_t off = seg->raw ? rel * kSectorRawBytes + 24 : rel * kSectorUserBytes;
    return disc_read_at(seg->file, off, buffer, kSectorUserBytes);
}

// Fails for files with 2048-byte sectors, as no sync or header is made up for them. A CHD gives
// its frame as stored, with no header added to cooked tracks.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* buffer) {
    if (!buffer || !is_open_) return false;
    if (chd_) return read_chd_raw(*chd_, lba, buffer, nullptr);
    BinSegment* seg = SegmentForLBA(lba);
    if (!seg || !seg->raw) return false;
    const uint64_t off = (uint64_t)(lba - seg->start_lba) * kSectorRawBytes;
    return disc_read_at(seg->file, off, buffer, kSectorRawBytes);
}

// Searches by number and not by position, since a cue sheet supplies its own track numbers.
const CDTrack* ISOReader::FindTrack(int track_number) const {
    for (const CDTrack& t : tracks_)
        if (t.number == track_number) return &t;
    return nullptr;
}

uint32_t ISOReader::TrackStartLBA(int n) const {
    const CDTrack* t = FindTrack(n);
    // An unknown track gives 0, which is also a real LBA; TrackCount helps tell them apart.
    return t ? t->start_lba : 0;
}

uint32_t ISOReader::TrackPregapLBA(int n) const {
    const CDTrack* t = FindTrack(n);
    return t ? t->pregap_lba : 0;
}

bool ISOReader::TrackIsAudio(int n) const {
    const CDTrack* t = FindTrack(n);
    return t ? t->is_audio : false;
}

// ISO 9660 stores such numbers twice, little-endian first; the first copy is the one read.
uint32_t ISOReader::Read733(const uint8_t* p) { return le32(p); }

bool ISOReader::ParseVolumeDescriptor() {
    uint8_t s[kSectorUserBytes];
    // ISO 9660 volume descriptors start at sector 16; type 1 with the CD001 mark is the primary
    // one.
    if (!ReadSector(16, s)) return false;
    if (s[0] != 1 || std::memcmp(s + 1, "CD001", 5) != 0) return false;
    volume_id_.clear();
    // Drops all spaces and zeros, not just the padding at the end: "MY DISC" becomes "MYDISC".
    for (int i = 40; i < 72; i++)
        if (s[i] != 0x00 && s[i] != 0x20) volume_id_.push_back((char)s[i]);
    // The root directory's own record sits at byte 156, with its extent at +2 and its length at
    // +10. The values come straight from the image; Open caps the size afterwards.
    root_dir_.lba = Read733(s + 156 + 2);
    root_dir_.size = Read733(s + 156 + 10);
    return true;
}

bool ISOReader::ParseDirectoryRecord(const uint8_t* rec, size_t avail, ISOFileEntry& entry) {
    if (avail < 1) return false;
    const size_t len = rec[0];
    // 33 bytes come before the name. A shorter record, or one longer than the bytes available, is
    // refused before its fields are read.
    if (len < 33 || len > avail) return false;
    // The stated name length is cut to what the record can hold, so the name never reads into the
    // next record.
    const size_t name_len = std::min<size_t>(rec[32], len - 33);
    if (name_len == 0) return false;
    entry.lba = le32(rec + 2);
    entry.size = le32(rec + 10);
    entry.is_directory = (rec[25] & 0x02) != 0;
    const char* name = (const char*)rec + 33;
    // ISO 9660 names the directory itself with a single 0x00 byte and its parent with 0x01.
    if (rec[32] == 1 && name[0] == 0x00) {
        entry.name.assign(1, '.');
    } else if (rec[32] == 1 && name[0] == 0x01) {
        entry.name.assign(2, '.');
    } else {
        // Cuts off the version suffix: "SYSTEM.CNF;1" becomes "SYSTEM.CNF".
        const void* semi = std::memchr(name, ';', name_len);
        entry.name.assign(name, semi ? (size_t)((const char*)semi - name) : name_len);
    }
    return true;
}

std::vector<ISOFileEntry> ISOReader::ListFilesByLBA(uint32_t lba, uint32_t dir_size) {
    std::vector<ISOFileEntry> out;
    // LBA 0 stands for no directory, as in the zeroed root of a disc without a volume descriptor.
    if (dir_size == 0 || lba == 0 || !is_open_) return out;
    if (dir_size > kMaxDirectoryBytes) return out;
    const uint32_t sectors = (dir_size + kSectorUserBytes - 1) / kSectorUserBytes;
    // Keeps lba + i in the loop below from wrapping past 32 bits.
    if ((uint64_t)lba + sectors > 0xFFFFFFFFull) return out;
    std::vector<uint8_t> buf;
    try {
        buf.assign((size_t)sectors * kSectorUserBytes, 0);
        // One unreadable sector gives an empty list, not a partial one.
        for (uint32_t i = 0; i < sectors; i++)
            if (!ReadSector(lba + i, buf.data() + (size_t)i * kSectorUserBytes)) return {};
        size_t off = 0;
        while (off < dir_size) {
            const size_t len = buf[off];
            // Records don't cross sectors, so a zero length means the rest of the sector is
            // padding: from offset 2000 the walk goes on at 2048. A zero right at a sector's start
            // ends the directory.
            if (len == 0) {
                if (off % kSectorUserBytes == 0) break;
                off = (off / kSectorUserBytes + 1) * kSectorUserBytes;
                continue;
            }
            const size_t rec = off;
            off += len;
            if (off > buf.size()) break;
            ISOFileEntry e;
            // A malformed record is skipped by its own length and the walk continues.
            if (ParseDirectoryRecord(buf.data() + rec, len, e) && e.name != "." && e.name != "..")
                out.push_back(std::move(e));
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
    return out;
}

// Reaches one level deep: an empty path lists the root, and any other path must name a directory
// in the root, in either letter case.
std::vector<ISOFileEntry> ISOReader::ListFiles(const std::string& path) {
    if (!is_open_) return {};
    std::vector<ISOFileEntry> root = ListFilesByLBA(root_dir_.lba, root_dir_.size);
    if (path.empty()) return root;
    const std::string want = upper_ascii(path);
    for (const ISOFileEntry& e : root) {
        // A directory whose record gives size 0 is still read as one sector.
        if (e.is_directory && upper_ascii(e.name) == want) return ListFilesByLBA(e.lba, e.size ? e.size : 2048);
    }
    return {};
}

bool ISOReader::FindFile(const std::string& path, ISOFileEntry& entry) {
    if (!is_open_) return false;
    // Splits at the first slash and looks for a backslash only without one. "/SYSTEM.CNF" has an
    // empty folder part and searches the root; in "A/B/C" the name sought in A is "B/C".
    size_t sep = path.find('/');
    if (sep == std::string::npos) sep = path.find('\\');
    std::string dir, name;
    if (sep == std::string::npos) {
        name = path;
    } else {
        dir = path.substr(0, sep);
        name = path.substr(sep + 1);
    }
    const std::string want = upper_ascii(name);
    for (const ISOFileEntry& e : ListFiles(dir)) {
        // Listed names have lost their version suffix, so the path must be given without ";1". A
        // directory can match too, and entry is written only on a match.
        if (upper_ascii(e.name) == want) {
            entry = e;
            return true;
        }
    }
    return false;
}

size_t ISOReader::ReadFile(const std::string& path, uint8_t* buffer, size_t max_size) {
    if (!buffer) return 0;
    ISOFileEntry e;
    if (!FindFile(path, e)) return 0;
    const size_t n = std::min<size_t>(max_size, e.size);
    size_t copied = 0;
    uint8_t sector[kSectorUserBytes];
    // The 64-bit counter stops at the end of the 32-bit range instead of wrapping to LBA 0.
    for (uint64_t lba = e.lba; copied < n; lba++) {
        if (lba > 0xFFFFFFFFull || !ReadSector((uint32_t)lba, sector)) break;
        // The last sector is copied in part: 5000 bytes go as 2048, 2048 and 904. An unreadable
        // sector ends the loop, so the result can be less than the file size.
        const size_t take = std::min<size_t>(kSectorUserBytes, n - copied);
        std::memcpy(buffer + copied, sector, take);
        copied += take;
    }
    return copied;
}

size_t ISOReader::GetFileSize(const std::string& path) {
    ISOFileEntry e;
    // A missing file and an empty one both give 0.
    return FindFile(path, e) ? e.size : 0;
}

}  // namespace PS1
