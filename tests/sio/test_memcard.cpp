// Memory-card image files: loading rules, creation, write-through and its
// failures, summaries, rebinding and the folder maker.
#include <sys/stat.h>

#include <cstdio>

#include "sio_fixture.h"

namespace {

// The freshly formatted image, built from the format's table.
std::vector<uint8_t> formatted_by_table() {
    // 131072 bytes are 1024 frames of 128 bytes. Frames that no later step touches, 36 to 62, keep
    // this zero fill.
    std::vector<uint8_t> img(131072, 0x00);
    auto frame = [&](int f) { return img.begin() + f * 128; };
    // Stores the XOR of bytes 0 to 126 in byte 127, so it must run after the frame's other bytes
    // are set. The XOR over all 128 bytes of a sealed frame is then 0.
    auto seal = [&](int f) {
        uint8_t c = 0;
        for (int i = 0; i < 127; i++) c ^= frame(f)[i];
        frame(f)[127] = c;
    };
    // The two letters give the checksum 0x4D ^ 0x43 = 0x0E.
    frame(0)[0] = 'M';
    frame(0)[1] = 'C';
    seal(0);
    // Directory frames, one for each of the 15 blocks, marked free by 0xA0. The two 0xFF bytes
    // cancel each other, so the checksum is 0xA0 again.
    for (int f = 1; f <= 15; f++) {
        frame(f)[0] = 0xA0;
        frame(f)[8] = frame(f)[9] = 0xFF;
        seal(f);
    }
    // Twenty frames with six 0xFF bytes each. An even number of equal bytes cancels, which leaves
    // the checksum 0x00.
    for (int f = 16; f <= 35; f++) {
        for (int i = 0; i < 4; i++) frame(f)[i] = 0xFF;
        frame(f)[8] = frame(f)[9] = 0xFF;
        seal(f);
    }
    // Frame 63 repeats frame 0 with its checksum, so this copy has to follow the seal of frame 0.
    std::copy(frame(0), frame(1), frame(63));
    // Frame 64 starts at byte 8192. Everything from there on is card data and reads 0xFF on a new
    // card.
    std::fill(frame(64), img.end(), 0xFF);
    return img;
}

class Memcard : public SioPort {
protected:
    // Binds slot 1 of the console, index 0 here, to a file at any path and leaves the other slot
    // unbound. A missing file is created formatted when its folder exists.
    void init_slot0(const fs::path& p) {
        const std::string s = p.string();
        MemcardSlotConfig cfg[2] = {{s.c_str(), 1}, {nullptr, 0}};
        memcard_init_slots(nullptr, cfg);
    }
    static std::vector<std::string> folder(const fs::path& d) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d)) names.push_back(e.path().filename().string());
        // Directory iteration has no defined order, so the names are sorted to compare equal to a
        // literal list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

}  // namespace

TEST_F(Memcard, MissingCardIsCreatedFormatted) {
    const std::vector<uint8_t> want = formatted_by_table();
    // These three values check the table builder itself, one per kind of sealed frame, before it
    // serves as the reference for the created files.
    EXPECT_EQ(want[127], 0x0E);
    EXPECT_EQ(want[128 + 127], 0xA0);
    EXPECT_EQ(want[16 * 128 + 127], 0x00);
    memcard_init(dir_.string().c_str());
    EXPECT_EQ(read_bytes(dir_ / "card1.mcd"), want);
    EXPECT_EQ(read_bytes(dir_ / "card2.mcd"), want);
    EXPECT_EQ(memcard_is_present(0), 1);
    EXPECT_EQ(memcard_is_present(1), 1);
    // Creation has already written the file, so the slot starts with nothing left to save.
    EXPECT_EQ(memcard_is_dirty(0), 0);
    EXPECT_TRUE(captured_warnings().empty());
    // Formatting a file by path must give the same image as creation through a slot.
    ASSERT_EQ(memcard_format_file((dir_ / "f.mcd").string().c_str()), 0);
    EXPECT_EQ(read_bytes(dir_ / "f.mcd"), want);
}

TEST_F(Memcard, OnlyAnExactSizeRegularFileIsACard) {
    struct Case {
        const char* what;
        long long size;  // -1: a folder at the card's path
        const char* shown;
    } cases[] = {{"short", 100000, "100000 bytes, expected 131072 bytes"},
                 {"long", 200000, "200000 bytes, expected 131072 bytes"},
                 {"empty", 0, "0 bytes, expected 131072 bytes"},
                 {"folder", -1, "expected 131072 bytes"}};
    for (const Case& c : cases) {
        // Each case needs an empty folder, a reset port and an empty warning list, so the
        // fixture's setup runs again here. It deletes the folder of the previous case itself, so
        // no TearDown is needed in between.
        SetUp();
        const fs::path p = dir_ / "card1.mcd";
        std::vector<uint8_t> content;
        if (c.size < 0) {
            fs::create_directory(p);
        } else {
            // The bytes follow a pattern unlike a formatted image, so a rewrite by the loader
            // would show in the comparison below.
            for (long long i = 0; i < c.size; i++) content.push_back((uint8_t)(i * 13));
            write_bytes(p, content);
        }
        init_slot0(p);
        EXPECT_EQ(memcard_is_present(0), 0) << c.what;
        uint8_t frame[128];
        EXPECT_EQ(memcard_read_sector(0, 0, frame), -1) << c.what;
        if (c.size >= 0) {
            EXPECT_EQ(read_bytes(p), content) << c.what << ": file untouched";
        } else {
            EXPECT_TRUE(fs::is_directory(p));
        }
        // Exactly one warning, which must name the file and the expected size. For the folder case
        // only the expected size is looked for, as there is no byte count to show.
        ASSERT_EQ(captured_warnings().size(), 1u) << c.what;
        EXPECT_NE(captured_warnings()[0].find(p.string()), std::string::npos) << captured_warnings()[0];
        EXPECT_NE(captured_warnings()[0].find(c.shown), std::string::npos) << captured_warnings()[0];
        // The card protocol sees an empty slot; a flush writes nothing.
        EXPECT_EQ(xchg({0x81, 0x52, 0x00}).ack, (std::vector<int>{0, 0, 0}));
        // A flush must not turn the rejected file into a card, so the content is compared a second
        // time afterwards.
        memcard_flush_all();
        if (c.size >= 0) {
            EXPECT_EQ(read_bytes(p), content) << c.what;
        }
    }
}

TEST_F(Memcard, DisabledSlotStaysUnboundAndOverlongPathsAreRefused) {
    memcard_init(dir_.string().c_str());
    // Both slots were bound by the call above. Index 0 has no path of its own and takes its file
    // from the folder, while index 1 is switched off and has to lose the binding it had.
    MemcardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir_.string().c_str(), cfg);
    const char* path = nullptr;
    int present = -1;
    // The path is preset to null and present to -1, so the checks also show that the call filled
    // both in. Outputs that are not wanted are passed as null.
    memcard_debug_info(1, &path, nullptr, &present, nullptr);
    EXPECT_STREQ(path, "");
    EXPECT_EQ(present, 0);
    // The prefix has 5 characters, and 5 + 507 = 512. A path cut to fit would name a different
    // file, so it must be refused as a whole.
    const std::string long_path = "/tmp/" + std::string(507, 'x');  // 512 characters
    MemcardSlotConfig cfg2[2] = {{long_path.c_str(), 1}, {nullptr, 0}};
    captured_warnings().clear();
    memcard_init_slots(nullptr, cfg2);
    memcard_debug_info(0, &path, nullptr, &present, nullptr);
    EXPECT_STREQ(path, "") << "refused, not cut";
    EXPECT_EQ(captured_warnings().size(), 1u);
    // Rebinding has the same length limit as the init call and reports it by its return value.
    EXPECT_EQ(memcard_rebind_path(0, long_path.c_str()), -1);
}

TEST_F(Memcard, FailedSaveKeepsTheOldFileAndIsRetried) {
    const fs::path sub = dir_ / "saves";
    fs::create_directory(sub);
    init_slot0(sub / "card1.mcd");
    // Kept for the comparison after the failed saves, when the same file is found under the moved
    // folder.
    const std::vector<uint8_t> old_file = read_bytes(sub / "card1.mcd");
    // The folder disappears from under the bound path.
    fs::rename(sub, dir_ / "moved");
    std::vector<uint8_t> frame(128, 0x5A);
    // The write succeeds although the folder is gone, because it changes the image in memory and
    // marks the slot dirty. Only the flush touches the disk.
    ASSERT_EQ(memcard_write_sector(0, 200, frame.data()), 0);
    memcard_flush(0);
    // The second flush fails like the first but must stay silent. The slot remains dirty, so the
    // data is still waiting for a later attempt.
    memcard_flush(0);
    EXPECT_EQ(memcard_is_dirty(0), 1);
    ASSERT_EQ(captured_warnings().size(), 1u) << "one warning per failing stretch";
    EXPECT_NE(captured_warnings()[0].find((sub / "card1.mcd").string()), std::string::npos);
    EXPECT_NE(captured_warnings()[0].find("No such file or directory"), std::string::npos);
    EXPECT_EQ(read_bytes(dir_ / "moved" / "card1.mcd"), old_file) << "the old file is intact";
    fs::rename(dir_ / "moved", sub);
    // With the folder back in place, the same flush call saves the waiting frame and clears the
    // dirty mark.
    memcard_flush(0);
    EXPECT_EQ(memcard_is_dirty(0), 0);
    const std::vector<uint8_t> now = read_bytes(sub / "card1.mcd");
    ASSERT_EQ(now.size(), 131072u);
    // Frame 200 occupies bytes 25600 to 25727 of the file.
    EXPECT_EQ(std::vector<uint8_t>(now.begin() + 200 * 128, now.begin() + 201 * 128), frame);
    EXPECT_EQ(folder(sub), (std::vector<std::string>{"card1.mcd"})) << "no temporary file remains";
    // A new failing stretch is reported again.
    fs::rename(sub, dir_ / "moved");
    // The successful save in between ended the first failing stretch, so the count of warnings
    // goes from 1 to 2 and does not stay at 1.
    memcard_write_sector(0, 201, frame.data());
    memcard_flush(0);
    EXPECT_EQ(captured_warnings().size(), 2u);
}

TEST_F(Memcard, GuestSaveDuringAFailureStillSeesGAndLandsAtTheNextFlush) {
    const fs::path sub = dir_ / "saves";
    fs::create_directory(sub);
    init_slot0(sub / "card1.mcd");
    // Bit 7 of I_MASK lets the port's interrupt through, as for a guest that uses the card.
    g_i_mask = 0x80;
    fs::rename(sub, dir_ / "moved");
    // A write command for frame 0x0040: card address, write, two filler bytes, then the frame
    // number with its high byte first.
    std::vector<uint8_t> cmd = {0x81, 0x57, 0x00, 0x00, 0x00, 0x40};
    std::vector<uint8_t> data(128, 0x33);
    // The checksum starts from the XOR of the two frame-number bytes, 0x00 ^ 0x40. The 128 equal
    // data bytes cancel out, so it ends as 0x40 again.
    uint8_t c = 0x40;
    for (uint8_t b : data) c ^= b;
    cmd = cat(cat(cmd, data), {c, 0, 0, 0});
    // The guest is told that the write succeeded even though the file could not be saved. The
    // dirty mark is what keeps the frame from being lost.
    EXPECT_EQ(xchg(cmd).reply.back(), 'G');
    EXPECT_EQ(memcard_is_dirty(0), 1);
    fs::rename(dir_ / "moved", sub);
    memcard_flush_all();  // as at exit
    EXPECT_EQ(read_bytes(sub / "card1.mcd")[0x40 * 128], 0x33);
}

TEST_F(Memcard, SummaryOfCardFiles) {
    memcard_init(dir_.string().c_str());
    MemcardSummary s;
    ASSERT_EQ(memcard_summary_path((dir_ / "card1.mcd").string().c_str(), &s), 0);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.used_blocks, 0);
    EXPECT_EQ(s.total_blocks, 15);
    EXPECT_EQ(s.size_bytes, 131072);
    EXPECT_GT(s.mtime, 0);
    std::vector<uint8_t> img = read_bytes(dir_ / "card1.mcd");
    // Directory frame n describes block n, found at block_used[n - 1]. The bytes 0x51 and 0x53
    // count as used and 0xA1 as free, which makes two used blocks. The frame checksums are not
    // renewed here, and the summary does not depend on them.
    img[1 * 128] = 0x51;
    img[3 * 128] = 0x53;
    img[4 * 128] = 0xA1;
    write_bytes(dir_ / "u.mcd", img);
    memcard_summary_path((dir_ / "u.mcd").string().c_str(), &s);
    EXPECT_EQ(s.used_blocks, 2);
    EXPECT_EQ(s.block_used[0], 1);
    EXPECT_EQ(s.block_used[2], 1);
    EXPECT_EQ(s.block_used[3], 0);
    // The first 131072 bytes are still a proper card, so only the length can make this file
    // invalid.
    img.resize(200000, 0);
    write_bytes(dir_ / "long.mcd", img);
    memcard_summary_path((dir_ / "long.mcd").string().c_str(), &s);
    EXPECT_EQ(s.exists, 1);
    EXPECT_EQ(s.valid, 0) << "a longer file is no card";
    memcard_summary_path((dir_ / "none.mcd").string().c_str(), &s);
    EXPECT_EQ(s.exists, 0);
    // A null result pointer is refused with -1.
    EXPECT_EQ(memcard_summary_path("x", nullptr), -1);
}

TEST_F(Memcard, FrameAndBufferAccessBounds) {
    memcard_init(dir_.string().c_str());
    uint8_t frame[128];
    struct Case {
        // Frames run from 0 to 1023 and cards from 0 to 1, and the cases take both sides of these
        // limits.
        int card, frame, rc;
    } cases[] = {{0, 0, 0}, {0, 1023, 0}, {0, 1024, -1}, {0, -1, -1}, {-1, 0, -1}, {2, 0, -1}};
    for (const Case& c : cases) {
        // The read fills the buffer that the write below uses, so each accepted case puts back the
        // bytes it has just read.
        EXPECT_EQ(memcard_read_sector(c.card, c.frame, frame), c.rc) << c.card << " " << c.frame;
        EXPECT_EQ(memcard_write_sector(c.card, c.frame, frame), c.rc) << c.card << " " << c.frame;
    }
    std::vector<uint8_t> buf(600);
    // The request is clipped at the end of the card: 131072 - 131000 leaves 72 of the 500 bytes. A
    // start at the very end gives 0 and not an error.
    EXPECT_EQ(memcard_debug_read_buffer(0, 131000, 500, buf.data()), 72);
    EXPECT_EQ(memcard_debug_read_buffer(0, 131072, 1, buf.data()), 0);
    EXPECT_EQ(memcard_debug_read_buffer(0, 0, 0, buf.data()), 0);
}

TEST_F(Memcard, RebindingNeverOverwritesAFileAndImportWritesThrough) {
    memcard_init(dir_.string().c_str());
    uint8_t frame[128];
    memset(frame, 0x77, sizeof frame);
    memcard_write_sector(0, 100, frame);
    memcard_flush(0);
    const fs::path other = dir_ / "other";
    fs::create_directory(other);
    const std::vector<uint8_t> theirs(131072, 0x11);
    // The target folder already holds a card for slot 2 but none for slot 1, so one call meets
    // both outcomes.
    write_bytes(other / "card2.mcd", theirs);
    // The result is -1 as soon as one slot cannot move, yet the other slot has still moved. A
    // caller must not read -1 as nothing having changed.
    EXPECT_EQ(memcard_rebind_dir(other.string().c_str()), -1);
    EXPECT_EQ(read_bytes(other / "card2.mcd"), theirs) << "an existing card is never overwritten";
    EXPECT_EQ(read_bytes(other / "card1.mcd")[100 * 128], 0x77) << "slot 1 moved";
    const char* path = nullptr;
    memcard_debug_info(1, &path, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::string(path), (dir_ / "card2.mcd").string()) << "slot 2 keeps its file";

    std::vector<uint8_t> img(131072, 0x22);
    // No flush follows, so the comparison below shows that the import itself wrote the file.
    EXPECT_EQ(memcard_import_raw(1, img.data()), 0);
    EXPECT_EQ(read_bytes(dir_ / "card2.mcd"), img);
    std::vector<uint8_t> out(131072);
    EXPECT_EQ(memcard_export_raw(1, out.data()), 0);
    EXPECT_EQ(out, img);
    // A null path unbinds the slot, after which an import has no target and fails.
    EXPECT_EQ(memcard_rebind_path(1, nullptr), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(memcard_import_raw(1, img.data()), -1) << "unbound";
}

TEST_F(Memcard, ReloadTakesOnlyExactSizeFiles) {
    memcard_init(dir_.string().c_str());
    // Both files are replaced behind the bound slots, one with a wrong size and one with a valid
    // card.
    write_bytes(dir_ / "card2.mcd", std::vector<uint8_t>(5000, 1));
    std::vector<uint8_t> img = formatted_by_table();
    // Byte 8192 is the first byte of frame 64, since 64 * 128 = 8192.
    img[8192] = 0x12;
    write_bytes(dir_ / "card1.mcd", img);
    // The call reports 0 although card 2 is rejected. The rejection shows in that slot becoming
    // empty, and its file keeps its 5000 bytes.
    EXPECT_EQ(memcard_reload_bound(), 0);
    uint8_t frame[128];
    ASSERT_EQ(memcard_read_sector(0, 64, frame), 0);
    EXPECT_EQ(frame[0], 0x12);
    EXPECT_EQ(memcard_is_present(1), 0);
    EXPECT_EQ(read_bytes(dir_ / "card2.mcd").size(), 5000u);
}

namespace {
// The hook is a plain function without a context argument, so the recorded paths go into a static
// list.
std::vector<std::string>& made() {
    static std::vector<std::string> v;
    return v;
}
int record_mkdir(const char* p) {
    made().push_back(p);
    // Failure is reported for each level, so no folder is made on disk. The expected lists still
    // contain the deeper levels, which means the walk goes on after a failed one.
    return -1;
}
}  // namespace

TEST_F(Memcard, EnsureDirCreatesEachLevelButNeverADriveRoot) {
    struct Case {
        const char* dir;
        std::vector<std::string> calls;
    } cases[] = {
        {"C:\\saves\\cards\\", {"C:\\saves", "C:\\saves/cards"}},
        {"C:/saves", {"C:/saves"}},
        {"/home/u/cards//", {"/home", "/home/u", "/home/u/cards"}},
        {"cards", {"cards"}},
        {"/", {"/"}},
        {"", {}},
    };
    memcard_set_mkdir_for_tests(record_mkdir);
    for (const Case& c : cases) {
        made().clear();
        memcard_ensure_dir(c.dir);
        EXPECT_EQ(made(), c.calls) << c.dir;
    }
    made().clear();
    memcard_ensure_dir(nullptr);
    // A path of 600 characters is ignored like a null one, without creating any part of it.
    memcard_ensure_dir(std::string(600, 'a').c_str());
    EXPECT_TRUE(made().empty());
    // The hook is global and would otherwise still be in force for later tests in this process.
    memcard_set_mkdir_for_tests(nullptr);
}

TEST_F(Memcard, AFolderThatCannotTakeCardsIsOneMessage) {
    // A folder that cannot be made: neither card can be written there (as
    // with a read-only folder, which root could still write), and that is
    // said once.
    const fs::path notdir = dir_ / "cards";
    // Makes the folder creation fail for any user, so the outcome does not depend on the rights of
    // the account running the test.
    memcard_set_mkdir_for_tests([](const char*) { return -1; });
    memcard_init(notdir.string().c_str());
    memcard_set_mkdir_for_tests(nullptr);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 0);
    ASSERT_EQ(captured_warnings().size(), 1u) << "one message for both slots";
    const std::string& w = captured_warnings()[0];
    EXPECT_NE(w.find(notdir.string()), std::string::npos) << w;
    EXPECT_NE(w.find("Slots 1 and 2 are left empty"), std::string::npos) << w;
    EXPECT_NE(w.find("Browse or New"), std::string::npos) << w;
    EXPECT_EQ(w.find("retried"), std::string::npos) << "the slot is empty, nothing is retried: " << w;
    // One slot alone that cannot be made names its own file.
    captured_warnings().clear();
    // The folder of this path still does not exist, so the file cannot be created, while the other
    // path lies in the test's own folder.
    const std::string bad = (notdir / "card1.mcd").string();
    const std::string good = (dir_ / "card2.mcd").string();
    MemcardSlotConfig cfg[2] = {{bad.c_str(), 1}, {good.c_str(), 1}};
    memcard_init_slots(nullptr, cfg);
    EXPECT_EQ(memcard_is_present(0), 0);
    EXPECT_EQ(memcard_is_present(1), 1);
    ASSERT_EQ(captured_warnings().size(), 1u);
    EXPECT_NE(captured_warnings()[0].find("slot 1: cannot create " + bad), std::string::npos) << captured_warnings()[0];
}
