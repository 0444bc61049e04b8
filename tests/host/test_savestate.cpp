// Save-state slots over the real snapshot layer: names and folders, the
// one-time move of unscoped files, thumbnails, the deferred save, and loads
// that either resume the guest or leave the machine exactly as it was.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "brevian/gpu/gpu.h"
#include "brevian/core/psx_boot_state.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "brevian/osd/psx_osd.h"
#include "brevian/savestate/psx_savestate.h"
#include "scratch_dir.h"

namespace {

// Snapshots must be made with the same two values that savestate_configure receives, so both
// helpers of the fixture use these constants. kEntry is also the 80010000 in the slot file names.
constexpr uint32_t kBios = 0x1234ABCDu, kEntry = 0x80010000u;

// Time for the save-state code stands still until a test changes g_ms, which lets the retry limit
// be tested to the millisecond.
double g_ms;
double clock_ms() { return g_ms; }
// A constant time keeps messages from running out while a test is looking at them.
uint32_t osd_ms() { return 5000; }
std::vector<uint32_t> g_resumed;
// Takes the place of the real resume, so a successful load returns to the test and leaves the
// address to be checked.
void record_resume(uint32_t pc) { g_resumed.push_back(pc); }

// A missing file reads as an empty string, the same as an empty file; use exists where the
// difference matters.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}
// Replaces the whole file. The stream is closed at the end of the statement, so the bytes can be
// read back at once. It does not create folders.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }
bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Sorted because readdir gives no particular order. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> names_in(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The snapshot with one byte in the middle of its (compressed) RAM body changed.
std::string flip_in_ram(std::string snap) {
    // The section table gives the place and stored size of the RAM body, so the damage lands
    // inside it and not in a header. The XOR flips a single bit. snap is a copy, so the caller's
    // snapshot stays whole.
    BootStateSectionInfo secs[32];
    const int n = boot_state_describe((const uint8_t*)snap.data(), snap.size(), nullptr, secs, 32);
    for (int i = 0; i < n; i++)
        if (secs[i].tag == BS_SEC_RAM) snap[secs[i].offset + secs[i].stored / 2] ^= 0x40;
    return snap;
}

// The text the on-screen display shows, as its image.
std::vector<uint32_t> osd_image() {
    const uint32_t* px = nullptr;
    int w = 0, h = 0;
    if (!host_osd_image(&px, &w, &h)) return {};
    return std::vector<uint32_t>(px, px + w * h);
}
std::vector<uint32_t> osd_image_of(const char* text) {
    host_osd_push(text, 1000);
    return osd_image();
}

class Savestate : public Machine {
protected:
    ScratchDir dir;
    // The base machine comes up before the save-state code is reset and goes down after it in
    // TearDown, so the hooks are installed and removed while the machine exists.
    void SetUp() override {
        Machine::SetUp();
        savestate_reset_for_tests();
        savestate_set_clock_for_tests(clock_ms);
        savestate_set_resume_for_tests(record_resume);
        host_osd_set_clock_for_tests(osd_ms);
        host_osd_reset_for_tests();
        g_resumed.clear();
        g_ms = 0;
    }
    void TearDown() override {
        savestate_reset_for_tests();
        savestate_set_clock_for_tests(nullptr);
        savestate_set_resume_for_tests(nullptr);
        // Set by the thumbnail test alone, but cleared here for each test so that a failed
        // assertion there cannot leave the fake display in place.
        savestate_set_display_for_tests(nullptr);
        host_osd_reset_for_tests();
        host_osd_set_clock_for_tests(nullptr);
        Machine::TearDown();
    }
    void configure(const std::string& root, const char* token = "openbios", uint32_t wordsum = 0) {
        savestate_configure(root.c_str(), kBios, kEntry, token, wordsum);
    }
    // An empty string stands for a path that was refused.
    std::string slot_path(int slot) {
        char p[512];
        return savestate_slot_path(slot, p, sizeof p) ? p : "";
    }
    // A snapshot of the machine as it is, with the given resume pc.
    std::string snapshot(uint32_t pc) {
        // The resume address is changed in a copy, so the fixture's own CPU state stays as the
        // test set it.
        CPUState c = cpu;
        c.pc = pc;
        uint8_t* data = nullptr;
        size_t len = 0;
        // The buffer belongs to the caller, who frees it once the bytes are in the string.
        EXPECT_TRUE(boot_state_save_buffer(&c, kBios, kEntry, &data, &len));
        std::string s((const char*)data, len);
        std::free(data);
        return s;
    }
    // One number for RAM, VRAM, the general registers, pc and cop0, chained so that each part
    // carries on from the hash of the one before. Tests compare it before and after a load. State
    // outside these five is not covered.
    uint64_t digest() {
        uint64_t h = psx_fnv1a64(memory_get_ram_ptr(), PSX_RAM_SIZE);
        h = psx_fnv1a64_update(h, gpu_get_vram(), gpu_get_vram_bytes());
        h = psx_fnv1a64_update(h, cpu.gpr, sizeof cpu.gpr);
        h = psx_fnv1a64_update(h, &cpu.pc, sizeof cpu.pc);
        return psx_fnv1a64_update(h, cpu.cop0, sizeof cpu.cop0);
    }
    // Runs one poll, where requested saves and loads are carried out, and returns what it printed
    // to stdout. A test that expects output on stderr has to capture that separately.
    std::string poll(uint32_t resume_pc) {
        testing::internal::CaptureStdout();
        savestate_poll(&cpu, resume_pc);
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(Savestate, SlotNamesAndRefusedSlots) {
    configure(dir.path);
    EXPECT_EQ(std::string(savestate_dir()), dir / "openbios");
    EXPECT_EQ(slot_path(11), dir / "openbios/state_80010000_slot11.pst");
    EXPECT_EQ(slot_path(0), dir / "openbios/state_80010000_slot00.pst");
    char small[8];
    EXPECT_EQ(savestate_slot_path(0, small, sizeof small), 0) << "a buffer that is too small is refused, not cut";
    uint32_t thumb[128 * 96];
    uint8_t* data = nullptr;
    size_t len = 0;
    const uint8_t one = 1;
    // Valid slots are 0 to 11, so these are the nearest values on either side. Each function that
    // takes a slot number has to refuse them by itself, and nothing may be left pending
    // afterwards.
    for (int slot : {-1, 12}) {
        char p[512];
        EXPECT_EQ(savestate_slot_path(slot, p, sizeof p), 0);
        EXPECT_EQ(savestate_slot_exists(slot), 0);
        EXPECT_EQ(savestate_slot_mtime(slot, nullptr), 0);
        EXPECT_EQ(savestate_capture_thumb(slot), 0);
        EXPECT_EQ(savestate_read_thumb(slot, thumb, 128, 96), 0);
        EXPECT_EQ(savestate_read_slot(slot, &data, &len), 0);
        // Captured to keep the refusal message out of the test log; its text is not checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(savestate_write_slot(slot, &one, 1), 0);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(savestate_request_save(slot), 0);
        EXPECT_EQ(savestate_request_load(slot), 0);
    }
    EXPECT_EQ(savestate_pending(), 0);

    // The second disc of a two-disc title.
    savestate_set_disc_scope(2);
    configure(dir.path);
    EXPECT_EQ(slot_path(3), dir / "openbios/state_80010000_disc2_slot03.pst");
    // Back to no disc part, or the names below would still carry the disc number.
    savestate_set_disc_scope(0);
    // No folder: names relative to the working folder.
    savestate_configure("", kBios, kEntry, "openbios", 0);
    EXPECT_EQ(slot_path(5), "state_80010000_slot05.pst");
    // A folder that cannot hold its slot paths is refused, not cut.
    const std::string deep = dir.path + "/" + std::string(480, 'd');
    testing::internal::CaptureStderr();
    configure(deep);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(deep), std::string::npos) << err;
    EXPECT_EQ(slot_path(0), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(savestate_request_save(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "savestate: not configured\n");
}

TEST_F(Savestate, MigrationMovesOnlyLegacyNamesAndNeverOverwrites) {
    const uint32_t wordsum = 0xCAFEF00Du;
    // The length is given because the text contains zero bytes, which would end the string early.
    std::string header("BXSP\x07\x00\x00\x00", 8);
    // The word sum follows at offset 8, low byte first: 0D F0 FE CA. It is compared with the value
    // given to configure, and a match sends the file to that BIOS's folder.
    for (int i = 0; i < 4; i++) header += (char)(wordsum >> (8 * i));
    spit(dir / "state_80010000_slot03.pst", header + "openbios body");
    spit(dir / "state_1F_slot00.pst", "short");  // unreadable header: the console BIOS
    // Each name misses the old pattern in one way: a disc part, nine hex digits where at most
    // eight fit, a one-digit slot, or text after .pst. Such files must stay at the root.
    for (const char* stay : {"state_80010000_disc1_slot03.pst", "state_123456789_slot00.pst", "state_8001_slot3.pst",
                             "state_8001_slot03.pst.bak"})
        spit(dir / stay, "x");
    mkdir((dir / "openbios").c_str(), 0777);
    // The header matches, so this file would move, but its target already exists. It is the one
    // counted as skipped.
    spit(dir / "state_ABCD_slot07.pst", header);
    spit(dir / "openbios/state_ABCD_slot07.pst", "already there");
    testing::internal::CaptureStdout();
    // The trailing slashes must be dropped: the messages and savestate_root_dir show the plain
    // path.
    configure(dir.path + "//", "openbios", wordsum);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "brevian: savestate BIOS isolate — migrated 2 legacy .pst (skipped 1) under " + dir.path + "\n");
    EXPECT_EQ(std::string(savestate_root_dir()), dir.path);
    EXPECT_EQ(std::string(savestate_dir()), dir / "openbios");
    EXPECT_EQ(slurp(dir / "openbios/state_80010000_slot03.pst"), header + "openbios body");
    EXPECT_EQ(slurp(dir / "scph1001/state_1F_slot00.pst"), "short");
    EXPECT_EQ(slurp(dir / "openbios/state_ABCD_slot07.pst"), "already there") << "an existing target is never replaced";
    EXPECT_EQ(slurp(dir / "state_ABCD_slot07.pst"), header) << "the skipped file stays at the root";
    for (const char* stay : {"state_80010000_disc1_slot03.pst", "state_123456789_slot00.pst", "state_8001_slot3.pst",
                             "state_8001_slot03.pst.bak"})
        EXPECT_TRUE(exists(dir / stay)) << stay;
    EXPECT_EQ(slurp(dir / ".pst_bios_isolated"), "brevian-pst-bios-isolated-v1\nmoved=2\nskipped=1\n");

    // The marker of an empty root stops any later migration.
    ScratchDir empty;
    // With nothing to move there is no message, yet the marker is still written.
    testing::internal::CaptureStdout();
    configure(empty.path, "openbios", wordsum);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(slurp(empty / ".pst_bios_isolated"), "brevian-pst-bios-isolated-v1\nmoved=0\nskipped=0\n");
    // This file has a matching header and name and would be moved if the marker did not stop it.
    spit(empty / "state_80010000_slot01.pst", header);
    configure(empty.path, "openbios", wordsum);
    EXPECT_TRUE(exists(empty / "state_80010000_slot01.pst"));
    EXPECT_FALSE(exists(empty / "openbios/state_80010000_slot01.pst"));
}

GpuDisplayInfo g_display;
// Lets a test describe a display through g_display without programming the GPU.
void fake_display(GpuDisplayInfo* out) { *out = g_display; }

TEST_F(Savestate, ThumbnailsSampleTheDisplay) {
    configure(dir.path);
    uint16_t* vram = gpu_get_vram_ptr();
    // A pattern that changes in both directions, so a thumbnail sampled at the wrong column or row
    // gives different colours. The mask keeps the values to 15 bits.
    for (uint32_t y = 0; y < 512; y++)
        for (uint32_t x = 0; x < 1024; x++) vram[y * 1024 + x] = (uint16_t)((x * 3 + y * 37) & 0x7FFF);
    savestate_set_display_for_tests(fake_display);
    // Writes the thumbnail of slot 4 and reads it back, so the comparisons below cover the file
    // format as well as the sampling.
    auto capture = [&](const GpuDisplayInfo& di) {
        g_display = di;
        EXPECT_EQ(savestate_capture_thumb(4), 1);
        std::vector<uint32_t> px(128 * 96);
        EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 1);
        return px;
    };
    GpuDisplayInfo zero{};
    zero.display_x = 16;
    zero.display_y = 8;
    const std::vector<uint32_t> sampled = capture(zero);
    GpuDisplayInfo full = zero;
    full.width = 320;
    full.height = 240;
    EXPECT_EQ(sampled, capture(full)) << "a 0 x 0 display is sampled as 320 x 240";
    for (uint32_t y : {0u, 1u, 50u, 95u})
        for (uint32_t x : {0u, 1u, 77u, 127u})
            EXPECT_EQ(sampled[y * 128 + x], gpu_display_pixel_argb(&full, (x * 320) >> 7, 240 * y / 96)) << x << "," << y;
    GpuDisplayInfo off = full;
    off.disabled = 1;
    for (uint32_t p : capture(off)) ASSERT_EQ(p, 0xFF000000u);
    // The file is the raw layout; anything else reads as absent.
    const std::string thumb = dir / "openbios/state_80010000_slot04.thumb";
    const std::string good = slurp(thumb);
    // 12 header bytes + 128 * 96 pixels of 4 bytes = 49164. The header is the four letters, then
    // width 128 and height 96 as 32-bit values, low byte first.
    ASSERT_EQ(good.size(), 49164u);
    EXPECT_EQ(good.substr(0, 12), std::string("PSTH\x80\0\0\0\x60\0\0\0", 12));
    std::vector<uint32_t> px(128 * 96);
    // A good file is refused too when the caller asks for a size other than the stored one.
    EXPECT_EQ(savestate_read_thumb(4, px.data(), 127, 96), 0);
    struct Bad {
        const char* what;
        std::string bytes;
    } bad[] = {{"short", good.substr(0, 49163)},
               {"long", good + "x"},
               {"magic", "PSTX" + good.substr(4)},
               {"width", good.substr(0, 4) + std::string("\x81\0\0\0", 4) + good.substr(8)}};
    for (const Bad& b : bad) {
        // Each variant breaks one thing: one byte missing, one byte too many, a wrong letter, or a
        // width of 129.
        spit(thumb, b.bytes);
        EXPECT_EQ(savestate_read_thumb(4, px.data(), 128, 96), 0) << b.what;
    }
}

TEST_F(Savestate, SaveWaitsForASafePcThenFailsAndALoadWaitsMeanwhile) {
    configure(dir.path);
    spit(slot_path(1), snapshot(0x80010000u));
    // Both requests are pending together. The save goes first, and the load may not overtake it
    // while it is being retried.
    EXPECT_EQ(savestate_request_save(2), 1);
    EXPECT_EQ(savestate_request_load(1), 1);
    // With pc, ra and the hint passed to poll all zero, there is no address from which the saved
    // game could be resumed.
    cpu.pc = 0;
    cpu.gpr[31] = 0;
    const uint64_t before = digest();
    const std::string fields =
        "(hint=0x00000000 cpu=0x00000000 compiled=0x00000000 last=0x00000000 sticky=0x00000000 ra=0x00000000 safe=0 "
        "site=0)\n";
    // The first failed try starts the wait and prints the reason. At 2099 ms, 1999 ms have passed
    // and the save is still tried without a message; at 2100 ms the full 2000 ms are over and it
    // fails.
    g_ms = 100;
    EXPECT_EQ(poll(0), "savestate: deferring slot 2 — no safe resume PC " + fields);
    g_ms = 2099;
    EXPECT_EQ(poll(0), "") << "retried quietly; the load waits too";
    EXPECT_EQ(savestate_pending(), 1);
    EXPECT_EQ(digest(), before);
    g_ms = 2100;
    // The same poll gives up the save and then carries out the waiting load, so both messages are
    // in one output, the failure first.
    const std::string out = poll(0);
    EXPECT_EQ(out.rfind("savestate: SAVE FAILED slot 2 — no safe resume PC " + fields, 0), 0u) << out;
    EXPECT_NE(out.find("savestate: LOADED slot 1 -> resuming pc=0x80010000"), std::string::npos) << out;
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_take_load_completed(), 1);
    EXPECT_EQ(g_resumed, std::vector<uint32_t>{0x80010000u});
    EXPECT_FALSE(exists(slot_path(2)));
    char status[160];
    savestate_status_json(status, sizeof status);
    // Two operations have ended by now, the failed save and the load, and the status describes the
    // later one.
    EXPECT_STREQ(status, "\"generation\":2,\"pending\":0,\"last_ok\":1,\"last_op\":\"load\",\"last_slot\":1");
}

TEST_F(Savestate, SaveWritesSnapshotAndThumbnailAndAFailedWriteKeepsTheSlot) {
    configure(dir.path);
    // A known word that is changed before the second save, so the two snapshots differ and a slot
    // that was overwritten would be noticed.
    ram_w(0x1000, 0x11111111u);
    EXPECT_EQ(savestate_request_save(11), 1);
    const std::string out = poll(0x80010000u);
    EXPECT_EQ(out, "savestate: SAVED slot 11 @ pc=0x80010000 -> " + slot_path(11) + "\n");
    EXPECT_EQ(savestate_last_save_pc(), 0x80010000u);
    EXPECT_EQ(osd_image(), osd_image_of("Saved slot 12"));
    const std::string pst = slurp(slot_path(11)), thumb = slurp(dir / "openbios/state_80010000_slot11.thumb");
    ASSERT_GT(pst.size(), 36u);
    ASSERT_EQ(thumb.size(), 49164u);
    uint32_t pc = 0;
    // The address given to poll must be the one stored in the file, since a later load resumes
    // there.
    ASSERT_EQ(boot_state_peek_pc((const uint8_t*)pst.data(), pst.size(), &pc), 1);
    EXPECT_EQ(pc, 0x80010000u);

    // The next save of the slot fails part-way: both files stay as they were.
    ram_w(0x1000, 0x22222222u);
    ASSERT_EQ(savestate_request_save(11), 1);
    struct rlimit old;
    getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit small = old;
    // Writes beyond 4096 bytes of a file now fail, which stops the save part-way. Just the soft
    // limit is lowered, so it can be raised again without extra rights.
    small.rlim_cur = 4096;
    // Going over the limit also raises SIGXFSZ, which would end the test program; when it is
    // ignored, the write returns an error instead.
    sighandler_t prev = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    testing::internal::CaptureStderr();
    const std::string failed = poll(0x80010000u);
    testing::internal::GetCapturedStderr();
    // Put back before any check, because the limit applies to the whole process, including later
    // tests that write larger files.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, prev);
    EXPECT_EQ(failed, "savestate: SAVE FAILED slot 11 @ pc=0x80010000 -> " + slot_path(11) + "\n");
    EXPECT_EQ(savestate_take_save_failed(), 1);
    EXPECT_EQ(savestate_last_save_pc(), 0u);
    EXPECT_EQ(osd_image(), osd_image_of("Save failed slot 12"));
    EXPECT_EQ(slurp(slot_path(11)), pst);
    EXPECT_EQ(slurp(dir / "openbios/state_80010000_slot11.thumb"), thumb);
    // The listing also proves that no partly written temporary file stays in the folder.
    EXPECT_EQ(names_in(dir / "openbios"), (std::vector<std::string>{"state_80010000_slot11.pst", "state_80010000_slot11.thumb"}));
}

TEST_F(Savestate, AFailedLoadLeavesTheMachineUntouched) {
    configure(dir.path);
    // Varied RAM: its compressed body is mostly literals, so any changed
    // byte changes what it inflates to.
    uint32_t x = 12345;
    for (uint32_t off = 0; off < 0x40000; off += 4) ram_w(off, x = x * 1103515245u + 12345u);
    ram_w(0x2000, 0xAAAAAAAAu);
    // Both snapshots hold 0xAAAAAAAA at 0x2000. RAM and pc are then changed, so a load that put
    // back even part of a snapshot before failing would change the digest.
    const std::string vector_pc = snapshot(0x80000080u);
    const std::string good = snapshot(0x80010000u);
    ram_w(0x2000, 0xBBBBBBBBu);
    cpu.pc = 0x80020000u;
    const uint64_t before = digest();
    struct Case {
        const char* what;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"exception vector", vector_pc,
         "savestate: LOAD FAILED slot 1 — resume pc=0x80000080 (null/undispatchable)\n"},
        {"one byte of the RAM body", flip_in_ram(good), nullptr},
        {"cut short", good.substr(0, good.size() / 2), nullptr},
    };
    // The first snapshot is intact and is refused for its resume address alone, so that check has
    // to come before the machine is touched. The other two are damaged, and their null line
    // selects the general message with the path.
    for (const Case& c : cases) {
        spit(slot_path(1), c.bytes);
        g_resumed.clear();
        ASSERT_EQ(savestate_request_load(1), 1);
        testing::internal::CaptureStderr();
        const std::string out = poll(0x80030000u);
        testing::internal::GetCapturedStderr();
        if (c.line) EXPECT_EQ(out, c.line) << c.what;
        else EXPECT_EQ(out, "savestate: LOAD FAILED slot 1 " + slot_path(1) + "\n") << c.what;
        EXPECT_EQ(digest(), before) << c.what;
        EXPECT_TRUE(g_resumed.empty()) << c.what;
        EXPECT_EQ(savestate_take_load_failed(), 1);
        EXPECT_EQ(osd_image(), osd_image_of("Load failed slot 2")) << c.what;
    }
}

TEST_F(Savestate, BlobLoadResumesAtTheRestoredPc) {
    configure(dir.path);
    // Saved in the snapshot and then cleared, so finding the value again after the poll shows that
    // RAM was restored from memory, without a slot file.
    ram_w(0x3000, 0x12345678u);
    const std::string blob = snapshot(0x80010040u);
    ram_w(0x3000, 0);
    ASSERT_EQ(savestate_request_load_blob_protocol((const uint8_t*)blob.data(), blob.size()), 1);
    testing::internal::CaptureStderr();
    const std::string out = poll(0x80030000u);
    testing::internal::GetCapturedStderr();
    // A load from memory is reported as slot 0 and marked [blob]. The measured time between the
    // two parts is left out of the comparison.
    EXPECT_EQ(out.rfind("savestate: LOADED slot 0 -> resuming pc=0x80010040 (boot=", 0), 0u) << out;
    EXPECT_NE(out.find(" ms) [blob]\n"), std::string::npos) << out;
    // The guest resumes at the address in the snapshot, 0x80010040, not at the 0x80030000 passed
    // to poll, which serves as a hint for saves.
    EXPECT_EQ(g_resumed, std::vector<uint32_t>{0x80010040u});
    EXPECT_EQ(ram_r(0x3000), 0x12345678u);
    EXPECT_EQ(osd_image(), osd_image_of("Loaded slot 1"));
    EXPECT_EQ(savestate_pending(), 0);
}

}  // namespace
