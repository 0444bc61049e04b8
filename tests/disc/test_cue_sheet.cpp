// Cue sheet parsing, FILE name resolution and the extension test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "brevian/disc/cue_sheet.h"
#include "disc_fixture.h"

using namespace fixture;
using BrevianV4::CueSheet;
using BrevianV4::parse_cue_sheet;

namespace {

CueSheet parse_text(const TempDir& dir, const std::string& text) {
    write_text(dir / "t.cue", text);
    return parse_cue_sheet(dir / "t.cue");
}

}  // namespace

TEST(CueSheet, FileLines) {
    TempDir dir;
    write_file(dir / "Game (USA) (Track 1).bin", {1});
    write_file(dir / "plain.bin", {1});
    struct Case {
        const char* line;
        bool appended;
        const char* name;
        bool binary;
        bool exists;
    } cases[] = {
        {"FILE \"Game (USA) (Track 1).bin\" BINARY", true, "Game (USA) (Track 1).bin", true, true},
        {"FILE plain.bin binary", true, "plain.bin", true, true},
        {"  file plain.bin Binary  ", true, "plain.bin", true, true},
        {"FILE \"plain.bin\" WAVE", true, "plain.bin", false, true},
        {"FILE \"song.mp3\" MP3", true, "song.mp3", false, false},
        {"FILE \"plain.bin\"", true, "plain.bin", false, true},
        {"FILE plain.bin BINARYX", true, "plain.bin", false, true},
        {"FILE \"\" BINARY", false, "", false, false},
        {"FILE \"plain.bin BINARY", false, "", false, false},
        {"FILE", false, "", false, false},
        {"FILE \"missing.bin\" BINARY", true, "missing.bin", true, false},
    };
    for (const Case& c : cases) {
        const CueSheet cue = parse_text(dir, std::string(c.line) + "\n");
        ASSERT_TRUE(cue.opened);
        ASSERT_EQ(cue.files.size(), c.appended ? 1u : 0u) << c.line;
        if (!c.appended) continue;
        EXPECT_EQ(cue.files[0].name, c.name) << c.line;
        EXPECT_EQ(cue.files[0].is_binary, c.binary) << c.line;
        EXPECT_EQ(cue.files[0].exists, c.exists) << c.line;
        EXPECT_EQ(cue.files[0].path, dir.path / c.name) << c.line;
    }
}

TEST(CueSheet, TracksAndIndexPositions) {
    TempDir dir;
    write_file(dir / "a.bin", {1});
    write_file(dir / "b.bin", {1});
    const CueSheet cue = parse_text(dir,
                                    "REM FILE \"x.bin\" BINARY\r\n"  // a remark, not a FILE line
                                    "FILE \"a.bin\" BINARY\r\n"
                                    "  TRACK 01 MODE2/2352\r\n"
                                    "    INDEX 01 00:00:00\r\n"
                                    "  TRACK 02 AUDIO\r\n"
                                    "    TITLE \"PROFILE\"\r\n"  // holds the letters FILE: still a TITLE
                                    "    INDEX 00 03:20:00\r\n"
                                    "    INDEX 01 03:22:00\r\n"
                                    "    INDEX 02 03:30:00\r\n"
                                    "FILE b.bin BINARY\n"
                                    "  TRACK 03 AUDIO\n"
                                    "    INDEX 01 00:02:74");  // last line without newline
    ASSERT_TRUE(cue.opened);
    EXPECT_EQ(cue.error, "");
    ASSERT_EQ(cue.files.size(), 2u);
    EXPECT_EQ(cue.files[0].name, "a.bin");
    ASSERT_EQ(cue.tracks.size(), 3u);
    EXPECT_EQ(cue.tracks[0].number, 1);
    EXPECT_FALSE(cue.tracks[0].is_audio);
    EXPECT_EQ(cue.tracks[0].index01, 0u);
    EXPECT_FALSE(cue.tracks[0].has_index00);
    EXPECT_EQ(cue.tracks[1].number, 2);
    EXPECT_TRUE(cue.tracks[1].is_audio);
    EXPECT_EQ(cue.tracks[1].index00, 15000u);
    EXPECT_EQ(cue.tracks[1].index01, 15150u);
    EXPECT_TRUE(cue.tracks[1].has_index00);
    EXPECT_EQ(cue.tracks[1].file_index, 0u);
    EXPECT_EQ(cue.tracks[1].line, 8);
    EXPECT_EQ(cue.tracks[2].number, 3);
    EXPECT_EQ(cue.tracks[2].file_index, 1u);
    EXPECT_EQ(cue.tracks[2].index01, 2u * 75 + 74);
    EXPECT_EQ(cue.data_file_index(), 0u);
    EXPECT_TRUE(cue.usable());
}

TEST(CueSheet, RuleBreakingCuesNameTheLineAndTheProblem) {
    TempDir dir;
    write_file(dir / "a.bin", {1});
    const std::string F = "FILE a.bin BINARY\n";
    const std::string T1 = " TRACK 01 MODE2/2352\n";
    std::string hundred_files;
    for (int i = 0; i < 100; i++) hundred_files += F;
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {T1 + "  INDEX 01 00:00:00\n", "line 1: TRACK before any FILE"},
        {F + "  INDEX 01 00:00:00\n", "line 2: INDEX outside a TRACK"},
        {F + T1 + "  INDEX 01 954437:10:46\n",  // wraps to 0 in 32 bits
         "line 3: INDEX time 954437:10:46 lies past the 100 minutes a CD address can name"},
        {F + T1 + "  INDEX 01 99999999999999999999:00:00\n",
         "line 3: INDEX needs a number from 0 to 99 and a time MM:SS:FF, got \"  INDEX 01 99999999999999999999:00:00\""},
        {F + T1 + "  INDEX 01 100:00:00\n", "line 3: INDEX time 100:00:00 lies past the 100 minutes a CD address can name"},
        {F + T1 + "  INDEX 01 00:60:00\n", "line 3: INDEX time 00:60:00 has seconds past 59 or frames past 74"},
        {F + T1 + "  INDEX 01 00:00:75\n", "line 3: INDEX time 00:00:75 has seconds past 59 or frames past 74"},
        {F + T1 + "  INDEX 01 -1:00:00\n",
         "line 3: INDEX needs a number from 0 to 99 and a time MM:SS:FF, got \"  INDEX 01 -1:00:00\""},
        {F + T1 + "  INDEX 01 00:02:00\n  INDEX 00 00:00:00\n", "line 4: INDEX 00 comes after INDEX 01 in track 1"},
        {F + T1 + "  INDEX 00 00:03:00\n  INDEX 01 00:02:00\n",
         "line 4: track 1: INDEX 00 (00:03:00) lies after INDEX 01 (00:02:00)"},
        {F + T1 + "  INDEX 01 00:00:00\n  INDEX 01 00:01:00\n", "line 4: track 1 has a second INDEX 01"},
        {F + T1 + "  INDEX 01 00:02:00\n TRACK 02 AUDIO\n  INDEX 01 00:02:00\n",
         "line 5: track 2 starts at 00:02:00, not after track 1 (00:02:00)"},
        {F + T1 + "  INDEX 01 00:02:00\n TRACK 02 AUDIO\n  INDEX 00 00:01:00\n  INDEX 01 00:03:00\n",
         "line 5: track 2 begins at 00:01:00, not after track 1 (00:02:00)"},
        {F + T1 + "  INDEX 01 00:00:00\n TRACK 01 AUDIO\n  INDEX 01 00:01:00\n", "line 4: track 1 appears twice"},
        {F + T1 + "  INDEX 01 00:00:00\n TRACK 03 AUDIO\n  INDEX 01 00:01:00\n",
         "line 4: track 2 is missing (the next TRACK is 3)"},
        {F + " TRACK 02 MODE2/2352\n  INDEX 01 00:00:00\n", "line 2: track 1 is missing (the next TRACK is 2)"},
        {F + " TRACK 00 MODE2/2352\n", "line 2: TRACK needs a number from 1 to 99 and a type, got \" TRACK 00 MODE2/2352\""},
        {F + " TRACK 100 AUDIO\n", "line 2: track 100: a CD holds at most 99 tracks"},
        {F + " TRACK 01\n", "line 2: TRACK needs a number from 1 to 99 and a type, got \" TRACK 01\""},
        {F + T1 + " TRACK 02 AUDIO\n  INDEX 01 00:01:00\n", "line 2: track 1 has no INDEX 01"},
        {hundred_files, "line 100: more than 99 FILE lines; a CD holds at most 99 tracks"},
        {"FILE \"\" BINARY\n", "line 1: the FILE line names no file"},
        {"FILE \"a.bin BINARY\n", "line 1: the FILE name's closing quote is missing"},
        {"FILE t.cue BINARY\n" + T1 + "  INDEX 01 00:00:00\n", "line 1: FILE names the cue sheet itself"},
        {std::string("FILE \"a.bin\0x\" BINARY\n", 21), "line 1: the line holds a NUL byte"},
        {std::string("REM \x1b[2J\n") + F + " TRACK 1 MODE2/2352 \x1b[31m\n INDEX 1 0:0:0\n", ""},  // escapes in ignored text
    };
    for (const Case& c : cases) {
        const CueSheet cue = parse_text(dir, c.text);
        ASSERT_TRUE(cue.opened);
        EXPECT_EQ(cue.error, c.error) << c.text;
        EXPECT_EQ(cue.usable(), c.error.empty()) << c.text;
    }
    // Only the first 99 FILE lines are kept.
    EXPECT_EQ(parse_text(dir, hundred_files).files.size(), 99u);
    // A printed TRACK line shows control characters escaped.
    EXPECT_EQ(parse_text(dir, F + " TRACK \x1b[2J\n").error,
              "line 2: TRACK needs a number from 1 to 99 and a type, got \" TRACK \\x1b[2J\"");
}

TEST(CueSheet, LeadingByteOrderMarkIsSkipped) {
    TempDir dir;
    write_file(dir / "a.bin", {1});
    const std::string bom = "\xEF\xBB\xBF";
    const std::string body = "FILE a.bin BINARY\r\n TRACK 01 MODE2/2352\r\n  INDEX 01 00:00:00\r\n";
    struct Case {
        std::string text;
        std::string error;
        size_t tracks;
    } cases[] = {
        {bom + body, "", 1},
        {bom + "file \"a.bin\" binary\n track 1 audio\n index 1 0:2:0\n", "", 1},
        // Only a mark at the very start is one; later lines keep their numbers.
        {bom + "FILE a.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 00 00:03:00\n  INDEX 01 00:02:00\n",
         "line 4: track 1: INDEX 00 (00:03:00) lies after INDEX 01 (00:02:00)", 0},
        {bom + bom + body, "line 2: TRACK before any FILE", 0},
        {"\xEF\xBB" + body, "line 2: TRACK before any FILE", 0},
        {" " + bom + body, "line 2: TRACK before any FILE", 0},
        {bom, "", 0},
    };
    for (const Case& c : cases) {
        const CueSheet cue = parse_text(dir, c.text);
        ASSERT_TRUE(cue.opened);
        EXPECT_EQ(cue.error, c.error) << c.text;
        EXPECT_EQ(cue.tracks.size(), c.tracks) << c.text;
    }
    const CueSheet cue = parse_text(dir, bom + body);
    ASSERT_EQ(cue.files.size(), 1u);
    EXPECT_EQ(cue.files[0].name, "a.bin");
    EXPECT_EQ(cue.files[0].line, 1);
    EXPECT_TRUE(cue.usable());
}

TEST(CueSheet, UsableAndDataFileIndex) {
    TempDir dir;
    write_file(dir / "d.bin", {1});
    write_file(dir / "a.bin", {1});
    struct Case {
        const char* text;
        bool usable;
        bool non_binary;
        size_t data_index;
    } cases[] = {
        {"FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 00:00:00\nFILE d.bin BINARY\nTRACK 2 MODE2/2352\nINDEX 01 00:00:00\n",
         true, false, 1},
        {"FILE d.bin BINARY\nFILE a.bin BINARY\n", true, false, 0},  // no tracks
        {"FILE a.bin BINARY\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n", true, false, 0},  // no data track
        {"FILE d.bin BINARY\nFILE x.wav WAVE\n", false, true, 0},
        {"FILE d.bin BINARY\nFILE gone.bin BINARY\n", false, false, 0},
        {"REM empty\n", false, false, 0},
    };
    for (const Case& c : cases) {
        const CueSheet cue = parse_text(dir, c.text);
        EXPECT_EQ(cue.usable(), c.usable) << c.text;
        EXPECT_EQ(cue.has_non_binary_file(), c.non_binary) << c.text;
        EXPECT_EQ(cue.data_file_index(), c.data_index) << c.text;
    }
    const CueSheet none = parse_cue_sheet(dir / "absent.cue");
    EXPECT_FALSE(none.opened);
    EXPECT_FALSE(none.usable());
    EXPECT_TRUE(none.files.empty());
}

TEST(CueSheet, UnreadableOrOversizedCueIsNotOpened) {
    TempDir dir;
    fs::create_directory(dir / "folder.cue");
    EXPECT_FALSE(parse_cue_sheet(dir / "folder.cue").opened);
    EXPECT_EQ(parse_cue_sheet(dir / "folder.cue").error, (dir / "folder.cue").string() + ": not a regular file");
    ASSERT_EQ(mkfifo((dir / "fifo.cue").c_str(), 0600), 0);  // would block a plain open
    EXPECT_EQ(parse_cue_sheet(dir / "fifo.cue").error, (dir / "fifo.cue").string() + ": not a regular file");
    write_file(dir / "big.cue", Bytes(BrevianV4::kCueSheetMaxBytes + 1, 'A'));
    EXPECT_FALSE(parse_cue_sheet(dir / "big.cue").opened);
    EXPECT_EQ(parse_cue_sheet(dir / "big.cue").error,
              (dir / "big.cue").string() + ": too large (1048577 bytes; the limit is 1048576 bytes)");
    write_file(dir / "limit.cue", Bytes(BrevianV4::kCueSheetMaxBytes, ' '));
    EXPECT_TRUE(parse_cue_sheet(dir / "limit.cue").opened);
}

TEST(CueSheet, NamesResolveInsideTheCueFolderOnly) {
    TempDir dir;
    fs::create_directories(dir / "disc" / "Tracks");
    write_file(dir / "disc" / "Track01.BIN", {1});
    write_file(dir / "disc" / "Tracks" / "audio.bin", {1});
    write_file(dir / "outside.bin", {1});
    const fs::path folder = dir / "disc";
    struct Case {
        const char* name;
        const char* resolves_to;  // relative to folder; null: refused (empty path)
    } cases[] = {
        {"Track01.BIN", "Track01.BIN"},
        {"track01.bin", "Track01.BIN"},          // letter case differs from the disc
        {"Tracks\\audio.bin", "Tracks/audio.bin"},  // "\" separators
        {"tracks/AUDIO.BIN", "tracks/AUDIO.BIN"},   // only the last part is matched loosely
        {"Tracks/../Track01.BIN", "Tracks/../Track01.BIN"},
        {"./Track01.BIN", "./Track01.BIN"},
        {"missing.bin", "missing.bin"},
        {"../outside.bin", nullptr},
        {"Tracks/../../outside.bin", nullptr},
        {"..\\outside.bin", nullptr},
        {"/etc/passwd", nullptr},
        {"\\\\server\\share\\x.bin", nullptr},
        {"//server/share/x.bin", nullptr},
        {"C:\\Games\\x.bin", nullptr},
        {"c:x.bin", nullptr},
    };
    for (const Case& c : cases) {
        const fs::path got = BrevianV4::resolve_cue_relative_file(folder, c.name);
        if (!c.resolves_to) {
            EXPECT_TRUE(got.empty()) << c.name << " -> " << got;
            EXPECT_TRUE(BrevianV4::cue_name_leaves_folder(c.name)) << c.name;
        } else {
            EXPECT_EQ(got, folder / c.resolves_to) << c.name;
            EXPECT_FALSE(BrevianV4::cue_name_leaves_folder(c.name)) << c.name;
        }
    }
    // Links that lead out of the folder are refused like names that do; a
    // link that stays inside is followed.
    fs::create_directories(dir / "elsewhere");
    write_file(dir / "elsewhere" / "x.bin", {1});
    fs::create_symlink(dir / "outside.bin", folder / "linked.bin");
    fs::create_symlink(dir / "elsewhere", folder / "linkdir");
    fs::create_symlink("/", folder / "root");
    fs::create_symlink("Track01.BIN", folder / "inside.bin");
    fs::create_symlink("loop.bin", folder / "loop.bin");
    struct LinkCase {
        const char* name;
        bool refused;
    } links[] = {{"linked.bin", true}, {"linkdir/x.bin", true}, {"root/etc/passwd", true}, {"LINKED.BIN", true},
                 {"inside.bin", false}, {"loop.bin", true}, {"linkdir/missing.bin", true}};
    for (const LinkCase& c : links) {
        const fs::path got = BrevianV4::resolve_cue_relative_file(folder, c.name);
        EXPECT_EQ(got.empty(), c.refused) << c.name << " -> " << got;
    }
    // A refused FILE is kept, marked, and does not exist.
    write_text(folder / "x.cue", "FILE \"../outside.bin\" BINARY\nFILE Track01.BIN BINARY\n");
    const CueSheet cue = parse_cue_sheet(folder / "x.cue");
    ASSERT_EQ(cue.files.size(), 2u);
    EXPECT_TRUE(cue.files[0].outside_folder);
    EXPECT_FALSE(cue.files[0].exists);
    EXPECT_TRUE(cue.files[0].path.empty());
    EXPECT_FALSE(cue.files[1].outside_folder);
    EXPECT_TRUE(cue.has_outside_file());
    EXPECT_FALSE(cue.usable());
}

TEST(CueSheet, ExtensionTestIgnoresCase) {
    struct Case {
        const char* path;
        const char* ext;
        bool match;
    } cases[] = {
        {"a/disc.CUE", ".cue", true}, {"disc.cue", ".CUE", true}, {"disc.chd", ".cue", false},
        {"disc.cue.bin", ".cue", false}, {"disc", "", true},      {"disc", ".cue", false},
        {"dir.cue/disc", ".cue", false}, {"disc.Chd", ".chd", true}, {"disc.cuex", ".cue", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BrevianV4::path_has_extension_ci(c.path, c.ext), c.match) << c.path << " " << c.ext;
}
