// The disc image reader: CHD (through libchdr), cue sheets with their BIN
// files, and single images (.bin/.img/.iso/...). Everything is addressed by
// LBA, 0 being the first sector of the first track. C++ only; each user opens
// its own instance and uses it on one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

// What a CD can be: MSF addresses run to 99:59:74, at most 99 tracks.
constexpr uint32_t kMaxDiscSectors = 100u * 60u * 75u;
constexpr int kMaxTracks = 99;
// The largest CHD hunk accepted, and the largest directory extent listed.
constexpr uint32_t kMaxChdHunkBytes = 16u << 20;
constexpr uint32_t kMaxDirectoryBytes = 4u << 20;

constexpr uint32_t kSectorUserBytes = 2048;
constexpr uint32_t kSectorRawBytes = 2352;
constexpr uint32_t kChdFrameBytes = 2448;

struct RootDirectoryInfo {
    uint32_t lba = 0;
    uint32_t size = 0;
};

struct CDTrack {
    int number = 0;
    bool is_audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // INDEX 00, or start_lba without a pregap
};

struct BinSegment {
    std::string path;
    std::ifstream file;
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    bool raw = false;  // 2352-byte sectors; otherwise 2048
};

enum class CHDTrackMode : int {
    Mode1 = 0,
    Mode1Raw = 1,
    Mode2 = 2,
    Mode2Form1 = 3,
    Mode2Form2 = 4,
    Mode2FormMix = 5,
    Mode2Raw = 6,
    Audio = 7,
};

struct CHDSpan {
    uint32_t disc_start = 0;
    uint32_t sector_count = 0;
    uint64_t chd_frame_start = 0;
    CHDTrackMode mode = CHDTrackMode::Mode1;
    bool stored = true;  // false: a pregap the CHD does not hold; reads as zeros
};

struct CHDState;  // libchdr handle, hunk cache and spans

struct ISOFileEntry {
    std::string name;
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_directory = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    // Closes any open image, then opens the named one (.chd, .cue, or any
    // other file as a single image).
    bool Open(const std::string& filename);
    void Close();
    // Why the last Open failed, naming the file and the problem; empty after
    // a successful Open.
    std::string GetOpenError() const { return open_error_; }

    bool ReadSector(uint32_t lba, uint8_t* buffer);     // 2048 user-data bytes
    bool ReadRawSector(uint32_t lba, uint8_t* buffer);  // 2352 bytes

    bool IsOpen() const { return is_open_; }
    std::string GetVolumeID() const { return volume_id_; }
    std::string GetBinPath() const { return bin_path_; }
    uint32_t GetSectorCount() const;

    int TrackCount() const { return (int)tracks_.size(); }
    uint32_t TrackStartLBA(int track_number) const;
    uint32_t TrackPregapLBA(int track_number) const;
    bool TrackIsAudio(int track_number) const;

    RootDirectoryInfo GetRootDirectory() const { return root_dir_; }
    std::vector<ISOFileEntry> ListFiles(const std::string& path);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    size_t ReadFile(const std::string& path, uint8_t* buffer, size_t max_size);
    size_t GetFileSize(const std::string& path);

private:
    bool OpenChd(const std::string& filename);
    bool OpenCue(const std::string& filename);
    bool OpenSingle(const std::string& filename);
    bool BuildSegments(const std::vector<std::string>& paths);
    bool Fail(const std::string& filename, const std::string& problem);
    bool ParseVolumeDescriptor();
    static uint32_t Read733(const uint8_t* p);
    static bool ParseDirectoryRecord(const uint8_t* rec, size_t avail, ISOFileEntry& entry);
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t dir_size);
    BinSegment* SegmentForLBA(uint32_t lba);
    const CDTrack* FindTrack(int track_number) const;

    bool is_open_ = false;
    std::string volume_id_;
    std::string bin_path_;
    RootDirectoryInfo root_dir_;
    std::vector<CDTrack> tracks_;
    std::vector<BinSegment> segments_;
    std::unique_ptr<CHDState> chd_;
    std::string open_error_;
};

}  // namespace PS1
