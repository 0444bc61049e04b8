// Which file is mounted for the file the user picked.
#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "brevian/disc/disc_path.h"

using namespace fixture;
using BrevianV4::resolve_disc_path;

namespace {

const char* kThreeTrackCue =
    "FILE \"Game (Track 1).bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
    "FILE \"Game (Track 2).bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:02\n"
    "FILE \"Game (Track 3).bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n";

void three_track_dump(const fs::path& folder, const std::string& cue_name) {
    fs::create_directories(folder);
    write_file(folder / "Game (Track 1).bin", pattern(2352 * 20, 1));
    write_file(folder / "Game (Track 2).bin", pattern(2352 * 10, 2));
    write_file(folder / "Game (Track 3).bin", pattern(2352 * 10, 3));
    write_text(folder / cue_name, kThreeTrackCue);
}

}  // namespace

TEST(DiscPath, ChdAndUnrelatedFilesComeBackUnchanged) {
    TempDir dir;
    for (const char* name : {"disc.chd", "DISC.CHD", "game.exe", "notes.txt"}) {
        write_file(dir / name, {1});
        const auto r = resolve_disc_path(dir / name);
        EXPECT_EQ(r.mount, dir / name) << name;
        EXPECT_EQ(r.data, dir / name) << name;
        EXPECT_FALSE(r.from_cue || r.upgraded_to_cue || r.cue_fallback) << name;
        EXPECT_EQ(r.note, "") << name;
    }
    EXPECT_TRUE(resolve_disc_path("").mount.empty());
}

TEST(DiscPath, RelativePickIsMadeAbsolute) {
    TempDir dir;
    write_file(dir / "x.iso", {1});
    const fs::path old = fs::current_path();
    fs::current_path(dir.path);
    const auto r = resolve_disc_path("x.iso");
    fs::current_path(old);
    EXPECT_EQ(r.picked, dir / "x.iso");
    EXPECT_EQ(r.mount, dir / "x.iso");
}

TEST(DiscPath, UsableCueIsMountedWithItsDataFile) {
    TempDir dir;
    three_track_dump(dir.path, "Game.cue");
    const auto r = resolve_disc_path(dir / "Game.cue");
    EXPECT_TRUE(r.from_cue);
    EXPECT_FALSE(r.upgraded_to_cue);
    EXPECT_FALSE(r.cue_fallback);
    EXPECT_EQ(r.mount, dir / "Game.cue");
    EXPECT_EQ(r.data, dir / "Game (Track 1).bin");
    EXPECT_EQ(r.note, "");
}

TEST(DiscPath, BareImageIsUpgradedToItsOwningCue) {
    TempDir dir;
    three_track_dump(dir / "same", "Game (Track 1).cue");  // same stem as the data BIN
    three_track_dump(dir / "other", "Whatever.cue");          // found by scanning the folder
    fs::create_directories(dir / "single");
    write_file(dir / "single" / "one.bin", pattern(2352 * 20, 1));
    write_text(dir / "single" / "one.cue", "FILE one.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    fs::create_directories(dir / "lonely");
    write_file(dir / "lonely" / "Game (Track 1).bin", pattern(2352 * 20, 1));
    // A cue beside it that does not name the BIN is not its owner.
    write_file(dir / "lonely" / "x.bin", {1});
    write_text(dir / "lonely" / "Game (Track 1).cue", "FILE x.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");

    struct Case {
        fs::path picked;
        fs::path mount;
        fs::path data;
        bool upgraded;
        std::string note;
    } cases[] = {
        {dir / "same" / "Game (Track 1).bin", dir / "same" / "Game (Track 1).cue", dir / "same" / "Game (Track 1).bin",
         true,
         "Mounting \"Game (Track 1).cue\" instead of \"Game (Track 1).bin\" so the disc's 3 tracks (including CD audio) "
         "are available."},
        // An audio BIN is upgraded too; data stays the data track's BIN.
        {dir / "same" / "Game (Track 3).bin", dir / "same" / "Game (Track 1).cue", dir / "same" / "Game (Track 1).bin",
         true,
         "Mounting \"Game (Track 1).cue\" instead of \"Game (Track 3).bin\" so the disc's 3 tracks (including CD audio) "
         "are available."},
        {dir / "other" / "Game (Track 2).bin", dir / "other" / "Whatever.cue", dir / "other" / "Game (Track 1).bin", true,
         "Mounting \"Whatever.cue\" instead of \"Game (Track 2).bin\" so the disc's 3 tracks (including CD audio) are "
         "available."},
        {dir / "single" / "one.bin", dir / "single" / "one.cue", dir / "single" / "one.bin", true, ""},
        {dir / "lonely" / "Game (Track 1).bin", dir / "lonely" / "Game (Track 1).bin", dir / "lonely" / "Game (Track 1).bin",
         false, ""},
    };
    for (const Case& c : cases) {
        const auto r = resolve_disc_path(c.picked);
        EXPECT_EQ(r.mount, c.mount) << c.picked;
        EXPECT_EQ(r.data, c.data) << c.picked;
        EXPECT_EQ(r.upgraded_to_cue, c.upgraded) << c.picked;
        EXPECT_EQ(r.from_cue, c.upgraded) << c.picked;
        EXPECT_FALSE(r.cue_fallback);
        EXPECT_EQ(r.note, c.note) << c.picked;
    }
}

TEST(DiscPath, BrokenCueFallsBackOrExplains) {
    TempDir dir;
    // The audio BIN is missing, the data BIN exists.
    fs::create_directories(dir / "noaudio");
    write_file(dir / "noaudio" / "Game (Track 1).bin", pattern(2352 * 20, 1));
    write_text(dir / "noaudio" / "Game.cue", kThreeTrackCue);
    // Everything missing.
    fs::create_directories(dir / "gone");
    write_text(dir / "gone" / "Game.cue", kThreeTrackCue);
    // A WAVE file and no BINARY file.
    fs::create_directories(dir / "wave");
    write_file(dir / "wave" / "t.wav", {1});
    write_text(dir / "wave" / "w.cue", "FILE t.wav WAVE\n TRACK 01 AUDIO\n  INDEX 01 00:00:00\n");
    // Names no FILE.
    fs::create_directories(dir / "nofile");
    write_text(dir / "nofile" / "n.cue", "REM\n");
    // A cue that cannot be read (a folder), with and without a sibling image.
    fs::create_directories(dir / "unread" / "u.cue");
    fs::create_directories(dir / "unread2" / "u.cue");
    write_file(dir / "unread2" / "u.bin", {1});
    // No FILE exists, but an image with the cue's stem does (any letter case).
    fs::create_directories(dir / "sibling");
    write_text(dir / "sibling" / "Game.cue", kThreeTrackCue);
    write_file(dir / "sibling" / "Game.ISO", {1});
    // A name that leaves the folder, with nothing to fall back to.
    fs::create_directories(dir / "escape");
    write_text(dir / "escape" / "e.cue",
               "FILE \"../secret.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
               "FILE \"/etc/hostname\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");
    write_file(dir / "secret.bin", {1});
    // The same, with a data BIN inside the folder to fall back to.
    fs::create_directories(dir / "escape2");
    write_file(dir / "escape2" / "data.bin", {1});
    write_text(dir / "escape2" / "e.cue",
               "FILE data.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
               "FILE \"../secret.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n");

    const std::string audio_sentence = " CD audio tracks described by the cue will not be available.";
    struct Case {
        fs::path cue;
        fs::path mount;  // empty: the cue itself
        std::string note;
    } cases[] = {
        {dir / "noaudio" / "Game.cue", dir / "noaudio" / "Game (Track 1).bin",
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game (Track 1).bin\"." +
             audio_sentence},
        {dir / "gone" / "Game.cue", {},
         "The cue sheet \"Game.cue\" references files that are not next to it: \"Game (Track 1).bin\", \"Game (Track "
         "2).bin\", \"Game (Track 3).bin\"."},
        {dir / "wave" / "w.cue", {},
         "The cue sheet \"w.cue\" references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry "
         "and cannot be mounted."},
        {dir / "nofile" / "n.cue", {}, "The cue sheet \"n.cue\" names no FILE."},
        {dir / "unread" / "u.cue", {}, "The cue sheet \"u.cue\" could not be read."},
        {dir / "unread2" / "u.cue", dir / "unread2" / "u.bin",
         "The cue sheet \"u.cue\" does not resolve to a usable BINARY payload; falling back to \"u.bin\"." + audio_sentence},
        {dir / "sibling" / "Game.cue", dir / "sibling" / "Game.ISO",
         "The cue sheet \"Game.cue\" does not resolve to a usable BINARY payload; falling back to \"Game.ISO\"." +
             audio_sentence},
        {dir / "escape" / "e.cue", {},
         "The cue sheet \"e.cue\" names files outside its own folder, which are refused: \"../secret.bin\", "
         "\"/etc/hostname\"."},
        {dir / "escape2" / "e.cue", dir / "escape2" / "data.bin",
         "The cue sheet \"e.cue\" does not resolve to a usable BINARY payload; falling back to \"data.bin\"." +
             audio_sentence +
             " The cue sheet \"e.cue\" names files outside its own folder, which are refused: \"../secret.bin\"."},
    };
    for (const Case& c : cases) {
        const auto r = resolve_disc_path(c.cue);
        const fs::path mount = c.mount.empty() ? c.cue : c.mount;
        EXPECT_EQ(r.mount, mount) << c.cue;
        EXPECT_EQ(r.data, mount) << c.cue;
        EXPECT_EQ(r.cue_fallback, !c.mount.empty()) << c.cue;
        EXPECT_FALSE(r.from_cue) << c.cue;
        EXPECT_EQ(r.note, c.note) << c.cue;
    }
}

TEST(DiscPath, SameFilePath) {
    TempDir dir;
    write_file(dir / "a.bin", {1});
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "a.bin", dir / "link.bin");
    EXPECT_TRUE(BrevianV4::same_file_path(dir / "a.bin", dir / "sub" / ".." / "a.bin"));
    EXPECT_TRUE(BrevianV4::same_file_path(dir / "a.bin", dir / "link.bin"));
    EXPECT_TRUE(BrevianV4::same_file_path(dir / "x" / ".." / "none.bin", dir / "none.bin"));
    EXPECT_FALSE(BrevianV4::same_file_path(dir / "a.bin", dir / "none.bin"));
}
