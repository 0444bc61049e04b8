// psxtool disc FILE: one key=value a line, or the failure and exit code 1.
#include <gtest/gtest.h>

#include "disc_fixture.h"
#include "tool_run.h"

using namespace fixture;

namespace {

// The quotes keep a path with blanks in one piece; the path itself must hold no single quote.
ToolRun psxtool_disc(const fs::path& file) {
    return run_tool(std::string(PSXTOOL_PATH) + " disc '" + file.string() + "'");
}

}  // namespace

TEST(PsxtoolDisc, PrintsTheIdentityOfACueDump) {
    TempDir dir;
    IsoSpec s;
    s.volume_id = "TOOLDISC";
    s.files = {{"SYSTEM.CNF", system_cnf("cdrom:\\SLUS_123.45;1"), ""}};
    // Makes the data track 1000 sectors long, which puts t2.bin at LBA 1000. With 150 frames
    // before INDEX 01, track 2 starts at 1150, and the file's 200 sectors end at the lead-out,
    // 1200.
    s.min_sectors = 1000;
    write_file(dir / "t1.bin", raw_mode2(build_iso(s)));
    write_file(dir / "t2.bin", audio_sectors(200, 1));
    write_text(dir / "d.cue",
               "FILE t1.bin BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
               "FILE t2.bin BINARY\n TRACK 02 AUDIO\n  INDEX 00 00:00:00\n  INDEX 01 00:02:00\n");
    const ToolRun r = psxtool_disc(dir / "t1.bin");
    EXPECT_EQ(r.status, 0) << r.out;
    // The line breaks on both sides make the match a whole line, so tracks=20 would not pass for
    // tracks=2.
    for (const std::string& line :
         {"mount=" + (dir / "d.cue").string(), std::string("tracks=2"), std::string("track1=data,start=0,pregap=0"),
          std::string("track2=audio,start=1150,pregap=1000"), std::string("leadout=1200"),
          std::string("volume_id=TOOLDISC"), std::string("serial=SLUS-12345"), std::string("region=NTSC-U")})
        EXPECT_NE(r.out.find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("\nnote=Mounting \"d.cue\" instead of \"t1.bin\""), std::string::npos) << r.out;
    const size_t fp = r.out.find("\ndisc_fp=");
    ASSERT_NE(fp, std::string::npos);
    // fp is the position of the line break before the key. Break and key together take 9
    // characters, so the value runs from fp + 9 to the next line break and must be 64 long.
    EXPECT_EQ(r.out.find('\n', fp + 1) - (fp + 9), 64u);
}

TEST(PsxtoolDisc, FailureIsPrintedWithExitCode1) {
    TempDir dir;
    write_text(dir / "x.cue", "FILE \"../x.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n");
    const ToolRun r = psxtool_disc(dir / "x.cue");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "psxtool: The cue sheet \"x.cue\" names files outside its own folder, which are refused: \"../x.bin\".\n"
                     "psxtool: " + (dir / "x.cue").string() +
                         ": line 1: FILE \"../x.bin\" lies outside the cue sheet's folder and is refused\n");
    const ToolRun missing = psxtool_disc(dir / "none.iso");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "psxtool: " + (dir / "none.iso").string() + ": no such file\n");
}
