// The overlay capture over fake bitmaps and RAM: the store's file text and
// commit, the history, the load table and preservation, the autocapture's
// scheduling with an injected clock, frame counter and code provider.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_bios_backend.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_dma.h"
#include "brevian/core/psx_interp.h"
#include "brevian/core/psx_memory.h"
#include "brevian/overlay/overlay_diag.h"
#include "brevian/overlay/overlay_capture.h"
#include "time_scale.h"

namespace {

// A scratch folder in memory where the machine has one: every commit syncs
// its files, which on a loaded disk costs seconds per test.
struct StoreDir {
    // Stays empty when neither folder could be made; the destructor checks for that before it
    // deletes anything.
    std::string path;
    StoreDir() {
        // mkdtemp writes the final name over the XXXXXX, so both templates must be writable arrays
        // and not string literals.
        char shm[] = "/dev/shm/brevian_capture_XXXXXX";
        char tmp[] = "/tmp/brevian_capture_XXXXXX";
        if (mkdtemp(shm)) path = shm;
        else if (mkdtemp(tmp)) path = tmp;
    }
    ~StoreDir() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    // The destructor deletes the folder, so a copy would remove it while the other object still
    // uses it.
    StoreDir(const StoreDir&) = delete;
    StoreDir& operator=(const StoreDir&) = delete;
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Lists what is directly in the folder, without going into subfolders. The result is sorted
    // because readdir promises no order. Hidden names are included, so a leftover temporary file
    // shows up here.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Reads in binary so that the text can be compared and hashed byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A last line without a newline still counts as a line, which the addendum test with a partial
// record relies on.
std::vector<std::string> lines_of(const std::string& p) {
    std::vector<std::string> out;
    std::ifstream f(p);
    for (std::string l; std::getline(f, l);) out.push_back(l);
    return out;
}

bool file_exists(const std::string& p) { return ::access(p.c_str(), F_OK) == 0; }

// Runs python over snapshot files: per file one line per object, "load
// size guard exec-pcs dispatch-pcs", after checking that the file is JSON,
// that every object's bytes decode to size bytes equal to guest RAM (when a
// RAM image is given) and that "seeds" repeats the dispatch list. Files are
// separated by "--\n" (one python start: it is slow on a loaded machine).
std::string summarize_all(const std::vector<std::string>& paths, const std::string& ram_file = "") {
    // The first argument is the RAM image, or "-" for none; the rest are snapshot files. A failed
    // assert ends python with a nonzero status, which the caller turns into text that no expected
    // summary contains.
    const std::string script = R"PY(
import base64, json, sys
ram = open(sys.argv[1], 'rb').read() if sys.argv[1] != '-' else None
for n, path in enumerate(sys.argv[2:]):
    if n:
        print('--')
    for o in json.load(open(path)):
        b = base64.b64decode(o['bytes_b64'], validate=True)
        assert len(b) == o['size'], (len(b), o['size'])
        if ram is not None:
            phys = int(o['load_addr'], 16) - 0x80000000
            assert b == ram[phys:phys + o['size']]
        assert o['seeds'] == o['dispatch_entry_pcs'] and o['function_entry_pcs'] == []
        assert o['schema'] == 'brevian overlay capture v2'
        print(o['load_addr'], o['size'], o['guard_bytes'], ','.join(o['executed_pcs']) or '-',
              ','.join(o['dispatch_entry_pcs']) or '-')
)PY";
    // The script is written next to the first snapshot, so paths must not be empty. The paths go
    // into the shell command without quotes and therefore must not contain spaces.
    const std::string script_file = paths[0] + ".py";
    std::ofstream(script_file) << script;
    std::string cmd = "python3 " + script_file + " " + (ram_file.empty() ? "-" : ram_file);
    for (const std::string& p : paths) cmd += " " + p;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        // The marker is appended to whatever was printed before the failure, so a comparison of
        // the whole output fails and still shows how far the script came.
        if (::pclose(p) != 0) out += "PYTHON FAILED\n";
    }
    ::unlink(script_file.c_str());
    return out;
}

std::string summarize(const std::string& path, const std::string& ram_file = "") {
    return summarize_all({path}, ram_file);
}

// The maps hold one bit for each 4-byte word, so one uint32_t covers 128 bytes. For 0x98004 the
// index is 0x98004 >> 7 = 0x1300 and the bit is (0x98004 >> 2) & 31 = 1. The argument is a RAM
// offset, not a KSEG0 address.
void set_bit(uint32_t* map, uint32_t phys) { map[phys >> 7] |= 1u << ((phys >> 2) & 31); }
bool has_bit(const uint32_t* map, uint32_t phys) { return (map[phys >> 7] >> ((phys >> 2) & 31)) & 1u; }

int started_yes() { return 1; }
int started_no() { return 0; }

// A fake clock, frame counter and code provider.
uint64_t g_now, g_frame;
// g_busy and g_accept are the answers the fake provider gives; g_requests counts how often it was
// asked. They are globals because the provider is a table of plain function pointers, and the
// Autocapture fixture sets them again before each test.
int g_busy, g_accept, g_requests;
uint64_t now_fake() { return g_now; }
uint64_t frame_fake() { return g_frame; }
int busy_fake() { return g_busy; }
int request_fake() {
    // A request is counted even when g_accept is 0, so the count tells how often the autocapture
    // asked, not how often it was accepted.
    g_requests++;
    return g_accept;
}
const CodeProvider kProvider = {"fake", nullptr, request_fake, busy_fake, nullptr};
const CodeProvider* provider_fake() { return &kProvider; }

// Writer threads that wait for a release before they start their work.
std::atomic<int> g_gate_open{1};
// Carries the real thread function and its argument to held_main. It lives on the heap because
// start_held returns while the new thread may not have read it yet.
struct Held {
    PsxThreadFn fn;
    void* arg;
};
void held_main(void* p) {
    // Takes a copy and frees the heap object first, so nothing is left to release however long the
    // thread then waits at the gate.
    Held h = *(Held*)p;
    delete (Held*)p;
    while (!g_gate_open.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    h.fn(h.arg);
}
// Stands in for the normal thread start. The thread really starts, but its work does not begin
// while g_gate_open is 0, which lets a test look at the state in which a write is running and not
// finished.
PsxThread* start_held(const char* name, PsxThreadFn fn, void* arg) {
    return psx_thread_start(name, held_main, new Held{fn, arg});
}
// Reports that no thread could be started, which sends the caller down its path without a writer
// thread.
PsxThread* start_fails(const char*, PsxThreadFn, void*) { return nullptr; }

// The capture and the dirty RAM maps are process-wide, so SetUp brings all of them to a known
// state: maps empty, capture enabled with a store in a fresh folder, and the game reported as
// started. The capture is still inactive after that; a test that needs it active calls activate().
class Capture : public ::testing::Test {
protected:
    StoreDir root;
    std::vector<uint8_t> rom = std::vector<uint8_t>(PSX_BIOS_SIZE);
    std::string cap;

    void SetUp() override {
        overlay_capture_reset_for_tests();
        memory_set_sr_ptr(nullptr);
        memory_init_with_image(rom.data(), rom.size());
        // The page number is added to the byte pattern because i * 7 alone repeats every 256 bytes
        // and would make all pages equal. Byte 0 is 0 while byte 0x1000 is 1, so a snapshot with
        // bytes from a neighbouring page fails the comparison with RAM.
        for (uint32_t i = 0; i < 0x200000; i++) ram()[i] = (uint8_t)(i * 7 + (i >> 12));
        clear_maps();
        g_overlay_region_floor = 0x98000;
        cap = root / "cap.json";
        ASSERT_EQ(overlay_capture_set_path(cap.c_str()), 1);
        overlay_capture_set_enabled(1);
        overlay_capture_set_game_started_for_tests(started_yes);
        g_gate_open = 1;
    }
    void TearDown() override {
        // The gate opens before the reset so that a writer thread still held can run to its end.
        // The store folder is a member and is removed after this function, when the fixture object
        // is destroyed.
        g_gate_open = 1;
        overlay_capture_reset_for_tests();
    }

    static uint8_t* ram() { return memory_get_ram_ptr(); }
    // Clears the executed words, the dispatch entries and the executed pages together. The first
    // two are indexed by word and the third by 4 KiB page, and set_bit() does not touch the third:
    // a test that needs page bits sets them itself.
    static void clear_maps() {
        std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
        std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
        std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    }
    // Makes the capture active (a load after game start).
    static void activate() {
        const uint8_t b[4] = {1, 2, 3, 4};
        // The load lies at 0x1F0000, away from the words around 0x100000 that the tests using this
        // helper mark as executed.
        overlay_capture_on_dma(0x1F0000, 4, b);
        ASSERT_EQ(overlay_capture_is_active(), 1);
    }
    // The image is the RAM at the moment of the call. A test must take it after its last change to
    // RAM, or summarize() compares the snapshot with old bytes.
    std::string ram_file() {
        const std::string p = root / "ram.bin";
        std::ofstream(p, std::ios::binary).write((const char*)ram(), 0x200000);
        return p;
    }
    // Lists the copies in the ".d" folder next to the latest file. Names that begin with a dot are
    // left out, and a folder that does not exist yet gives an empty list.
    std::vector<std::string> store_names() {
        std::vector<std::string> out;
        if (DIR* d = opendir((cap + ".d").c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') out.push_back(e->d_name);
            closedir(d);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// ---- the file and its commit ----

using Store = Capture;

TEST_F(Store, EmptySnapshotIsFiveBytesUnderItsSignature) {
    // With no page marked no object is written, and the file is an empty JSON list: a bracket, two
    // newlines, a bracket and a newline make the five bytes. The signature is the 64-bit FNV-1a
    // hash of that text, and it also names the copy in the store.
    uint32_t pages[16] = {};
    const uint64_t sig = write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, ram(), "autocap", 1);
    EXPECT_EQ(sig, 0x1FB050AE7A1AD4C3ull);
    EXPECT_EQ(slurp(cap), std::string("[\n\n]\n"));
    EXPECT_EQ(store_names(), std::vector<std::string>{"1FB050AE7A1AD4C3.json"});
    EXPECT_EQ(slurp(cap + ".d/1FB050AE7A1AD4C3.json"), "[\n\n]\n");
    // The same state again adds nothing.
    EXPECT_EQ(write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                        ram(), "autocap", 2),
              sig);
    EXPECT_EQ(store_names().size(), 1u);
    for (const std::string& n : root.names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

// Each run of marked pages becomes one object, extended by a 4-byte guard word where RAM goes on:
// one page gives 4096 + 4 = 4100 bytes, two pages 8196. A run that ends at 0x200000 has no room
// for the guard, so two pages stay at 8192 with guard 0. Runs are split at 0x10000 and at the
// region floor 0x98000 even when the pages are adjacent.
TEST_F(Store, ObjectsFollowTheRunsOfExecutedPages) {
    struct Case {
        const char* what;
        std::vector<uint32_t> exec, disp;  // RAM offsets with a bit set
        std::string want;
    } cases[] = {
        {"one executed word", {0x98000}, {}, "0x80098000 4100 4 0x80098000 -\n"},
        {"dispatch entries only", {}, {0x98010}, ""},  // no executed page is marked
        {"executed and dispatched", {0x98000, 0x98004}, {0x98004},
         "0x80098000 4100 4 0x80098000,0x80098004 0x80098004\n"},
        {"the guard word counts", {0x98000, 0x99000}, {},
         "0x80098000 8196 4 0x80098000,0x80099000 -\n"},
        {"a run to the end of RAM", {0x1FE000, 0x1FFFFC}, {},
         "0x801FE000 8192 0 0x801FE000,0x801FFFFC -\n"},
        {"a run across page 16", {0xF000, 0x10000}, {},
         "0x8000F000 4100 4 0x8000F000,0x80010000 -\n0x80010000 4100 4 0x80010000 -\n"},
        {"a run across the floor", {0x97000, 0x98000}, {},
         "0x80097000 4100 4 0x80097000,0x80098000 -\n0x80098000 4100 4 0x80098000 -\n"},
    };
    // One image serves all cases because the loop changes the bitmaps and not the RAM.
    const std::string rf = ram_file();
    uint64_t seq = 0;
    std::vector<std::string> files;
    std::string want;
    for (const Case& c : cases) {
        clear_maps();
        // In the two split cases the second word lies right behind the first object, in its guard
        // word. It is therefore listed twice: 0x80010000 belongs to the object at 0x8000F000 as
        // its guard and to the object at 0x80010000 as its first word.
        for (uint32_t a : c.exec) set_bit(g_dirty_ram_exec_pc_bitmap, a);
        for (uint32_t a : c.disp) set_bit(g_dirty_ram_dispatch_pc_bitmap, a);
        uint32_t pages[16] = {};
        // The scope is all of RAM without the halo, so the marked pages are just those that hold
        // an executed word. A dispatch entry marks no page, which is why the second case yields an
        // empty list.
        overlay_capture_mark_scope(pages, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
        ASSERT_NE(write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                            ram(), "autocap", ++seq),
                  0u)
            << c.what;
        // The next commit replaces the latest file, so each result is copied aside and one python
        // run at the end reads them all.
        files.push_back(root / ("case" + std::to_string(seq) + ".json"));
        std::ofstream(files.back(), std::ios::binary) << slurp(cap);
        // Builds the text summarize_all() prints: a separator stands before each file but the
        // first. The case without objects adds nothing after its separator, so two separators
        // follow each other there.
        want += (want.empty() && files.size() == 1 ? "" : "--\n") + c.want;
    }
    // One line per object, the cases apart.
    EXPECT_EQ(summarize_all(files, rf), want);
    // Every ".d" file is named by its own signature.
    for (const std::string& n : store_names()) {
        const std::string text = slurp(cap + ".d/" + n);
        char want[32];
        // The name is recomputed from the content, so this also proves that the copy was stored
        // unchanged.
        std::snprintf(want, sizeof want, "%016llX.json", (unsigned long long)psx_fnv1a64(text.data(), text.size()));
        EXPECT_EQ(n, want);
    }
}

TEST_F(Store, TheExactTextOfOneObject) {
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x1FF000);
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x1FF000);
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x1FF008);
    // The object is the last page of RAM, so it has no guard word and is exactly 4096 bytes.
    // Zeroing it makes its base64 text easy to write down.
    std::memset(ram() + 0x1FF000, 0, 0x1000);
    uint32_t pages[16] = {};
    overlay_capture_mark_scope(pages, 16, g_dirty_ram_exec_pc_bitmap, 0x1FF000, 0x200000, 0);
    ASSERT_NE(write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                        ram(), nullptr, 1),
              0u);
    std::string b64;
    // Base64 turns three bytes into four characters. 4096 = 3 * 1365 + 1, so 1365 groups of "AAAA"
    // cover 4095 zero bytes and the last single byte becomes "AA==".
    for (int i = 0; i < 1365; i++) b64 += "AAAA";
    b64 += "AA==";
    EXPECT_EQ(slurp(cap), "[\n  {\n    \"schema\": \"brevian overlay capture v2\",\n    \"load_addr\": \"0x801FF000\",\n"
                          "    \"size\": 4096,\n    \"guard_bytes\": 0,\n    \"bytes_b64\": \"" +
                              b64 +
                              "\",\n    \"executed_pcs\": [\"0x801FF000\", \"0x801FF008\"],\n"
                              "    \"dispatch_entry_pcs\": [\"0x801FF000\"],\n    \"function_entry_pcs\": [],\n"
                              "    \"seeds\": [\"0x801FF000\"]\n  }\n]\n");
}

TEST_F(Store, ADifferentFileUnderTheSignatureGetsTheNextName) {
    ::mkdir((cap + ".d").c_str(), 0755);
    // Takes the name the empty snapshot is going to want, with other content. The commit must
    // compare the content and not just the name: it leaves this file alone, adds "-1" to its own
    // name and still returns the plain signature.
    std::ofstream(cap + ".d/1FB050AE7A1AD4C3.json") << "something else";
    uint32_t pages[16] = {};
    EXPECT_EQ(write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                        ram(), "autocap", 1),
              0x1FB050AE7A1AD4C3ull);
    EXPECT_EQ(slurp(cap + ".d/1FB050AE7A1AD4C3.json"), "something else");
    EXPECT_EQ(slurp(cap + ".d/1FB050AE7A1AD4C3-1.json"), "[\n\n]\n");
}

// Writers can finish out of order, so the sequence number and not the time of the commit decides
// which snapshot the latest file shows. Sequence 5 is committed first and 3 second; both get a
// copy in the store, while the latest file keeps the text of 5.
TEST_F(Store, AnOlderSequenceNeverReplacesTheLatestFile) {
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000);
    uint32_t pages[16] = {};
    overlay_capture_mark_scope(pages, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
    const uint64_t newer = write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                     g_dirty_ram_exec_pc_bitmap, ram(), "autocap", 5);
    uint32_t none[16] = {};
    const uint64_t older = write_and_commit_snapshot(16, none, g_dirty_ram_dispatch_pc_bitmap,
                                                     g_dirty_ram_exec_pc_bitmap, ram(), "autocap", 3);
    ASSERT_NE(newer, 0u);
    EXPECT_EQ(older, 0x1FB050AE7A1AD4C3ull) << "still committed to the store";
    const std::string text = slurp(cap);
    EXPECT_EQ(psx_fnv1a64(text.data(), text.size()), newer);
    EXPECT_EQ(store_names().size(), 2u);
    for (const std::string& n : root.names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST_F(Store, FailuresReturnZeroAndLeaveNoTemporaryFile) {
    uint32_t pages[16] = {};
    struct Case {
        const char* what;
        std::string path;
        bool make_dir_file;  // a file where the ".d" folder goes
        bool make_latest_dir;  // a folder where the latest file goes
    } cases[] = {
        {"no folder for the file", root / "missing/cap.json", false, false},
        {"the .d folder cannot be made", root / "b.json", true, false},
        {"the latest file cannot be replaced", root / "c.json", false, true},
    };
    for (const Case& c : cases) {
        // A plain file at the folder's path makes it impossible to create the folder there.
        if (c.make_dir_file) std::ofstream(c.path + ".d") << "x";
        if (c.make_latest_dir) {
            ::mkdir(c.path.c_str(), 0755);
            // The file inside matters: a folder that is not empty cannot be replaced by renaming a
            // file onto its path.
            std::ofstream(c.path + "/keep") << "x";
        }
        ASSERT_EQ(overlay_capture_set_path(c.path.c_str()), 1);
        // Captured just to keep the expected error messages out of the test output; their text is
        // not checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                            ram(), "autocap", 1),
                  0u)
            << c.what;
        testing::internal::GetCapturedStderr();
    }
    for (const std::string& n : root.names()) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
    // names() sees the top folder alone, so this search goes through the subfolders as well, the
    // ".d" folder of the third case among them. grep succeeds when it finds a name, so the command
    // must not return 0.
    EXPECT_EQ(::system(("find " + root.path + " -name '*.tmp' | grep -q .").c_str()) == 0, false);
}

TEST_F(Store, PathTooLongIsRefused) {
    // The longest accepted path has 767 characters. The refused one leaves the path set before in
    // force, and an empty string selects the default file name instead of being an error.
    const std::string longp(768, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(overlay_capture_set_path(longp.c_str()), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brevian: overlay capture path is too long (768 bytes)\n");
    EXPECT_EQ(std::string(overlay_capture_path()), cap);
    EXPECT_EQ(overlay_capture_set_path(std::string(767, 'a').c_str()), 1);
    EXPECT_EQ(overlay_capture_set_path(""), 1);
    EXPECT_EQ(std::string(overlay_capture_path()), "overlay_captures.json");
}

TEST_F(Store, TheCopiesFolderIsKeptWithinItsLimits) {
    // The limit under test is the three files; the second limit is set so high that these few
    // small snapshots do not reach it.
    overlay_capture_set_store_limits_for_tests(3, 1ull << 30);
    testing::internal::CaptureStderr();
    uint64_t seq = 0;
    std::vector<std::string> made;
    for (uint32_t i = 0; i < 5; i++) {
        clear_maps();
        // All five snapshots hold the same page with the same bytes, but a different executed
        // word, 0x98000 to 0x98010. The list of executed words is part of the text, so the five
        // signatures differ and five copies are made.
        set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000 + 4 * i);
        uint32_t pages[16] = {};
        overlay_capture_mark_scope(pages, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
        const uint64_t sig = write_and_commit_snapshot(16, pages, g_dirty_ram_dispatch_pc_bitmap,
                                                       g_dirty_ram_exec_pc_bitmap, ram(), "autocap", ++seq);
        char name[32];
        std::snprintf(name, sizeof name, "%016llX.json", (unsigned long long)sig);
        made.push_back(name);
        // Equal modification times are ordered by name: keep the order plain.
        ::usleep(2000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::vector<std::string> left = store_names();
    EXPECT_EQ(left.size(), 3u);
    // The two oldest of five copies must go, which leaves entries 2, 3 and 4. Each removal is also
    // reported on stderr.
    for (size_t i = 2; i < 5; i++) EXPECT_NE(std::find(left.begin(), left.end(), made[i]), left.end()) << i;
    EXPECT_NE(err.find("pruned " + cap + ".d/" + made[0]), std::string::npos) << err;
    EXPECT_NE(err.find("pruned " + cap + ".d/" + made[1]), std::string::npos) << err;
    // The copy of the latest file stays even when it is the oldest.
    clear_maps();
    overlay_capture_set_store_limits_for_tests(1, 1ull << 30);
    testing::internal::CaptureStderr();
    uint32_t none[16] = {};
    // Sequence 1 is older than the last one used above, so the latest file still holds the text of
    // made[4]. With a limit of one file the pruning has to spare that copy although the one
    // written now is newer.
    write_and_commit_snapshot(16, none, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap, ram(), "a", 1);
    testing::internal::GetCapturedStderr();
    const std::vector<std::string> last = store_names();
    EXPECT_NE(std::find(last.begin(), last.end(), made[4]), last.end()) << "the latest file's copy stays";
}

// ---- history ----

using History = Capture;

TEST_F(History, RecordsFollowSignatureChanges) {
    const std::string persist = root / "hist";
    ::mkdir(persist.c_str(), 0755);
    testing::internal::CaptureStdout();
    // The game name has a dot and a space on purpose: both become underscores in the record, which
    // the python check below expects as SLUS_012_34.
    overlay_capture_configure_history(1, persist.c_str(), "SLUS.012 34");
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string addendum = root / "overlay_captures.addendum.jsonl";
    EXPECT_EQ(out, "brevian: durable overlay capture history enabled (" + addendum + "; immutable dir=" + persist +
                       ")\n");
    uint32_t none[16] = {};
    uint32_t one[16] = {};
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000);
    overlay_capture_mark_scope(one, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
    // The signatures come out as A, A, B, A. A record is compared with the one before it and not
    // with the whole history, so the second A is dropped while the last A, after B, is recorded
    // again.
    const uint32_t* order[] = {none, none, one, none};
    std::vector<uint64_t> sigs;
    uint64_t seq = 0;
    for (const uint32_t* p : order)
        sigs.push_back(write_and_commit_snapshot(16, p, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap,
                                                 ram(), "autocap", ++seq));
    // The records carry their own count: python expects 1, 2, 3 although the commits were numbered
    // 1 to 4. With a history folder a record names a snapshot file instead of embedding it, and
    // that file must equal the store's copy with the same signature.
    const std::vector<std::string> recs = lines_of(addendum);
    ASSERT_EQ(recs.size(), 3u) << "equal signatures in a row make one record";
    const std::string check = R"PY(
import json, sys
for i, l in enumerate(open(sys.argv[1])):
    r = json.loads(l)
    assert r['schema'] == 'brevian overlay capture addendum v2'
    assert r['game'] == 'SLUS_012_34' and r['reason'] == 'autocap' and r['sequence'] == i + 1
    assert open(r['snapshot'], 'rb').read() == open(sys.argv[2] + '/' + r['fnv64'] + '.json', 'rb').read()
    print(r['fnv64'], r['snapshot'].split('/')[-1].split('_')[-1])
)PY";
    std::ofstream(root / "check.py") << check;
    const std::string cmd = "python3 " + (root / "check.py") + " " + addendum + " " + cap + ".d > " + (root / "o.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    char want[256];
    // sigs[1] is missing from the expected lines because it equals sigs[0] and made no record.
    std::snprintf(want, sizeof want, "%016llX %016llX.json\n%016llX %016llX.json\n%016llX %016llX.json\n",
                  (unsigned long long)sigs[0], (unsigned long long)sigs[0], (unsigned long long)sigs[2],
                  (unsigned long long)sigs[2], (unsigned long long)sigs[3], (unsigned long long)sigs[3]);
    EXPECT_EQ(slurp(root / "o.txt"), want);
}

TEST_F(History, AnUnwritableFolderFallsBackToEmbeddedRecords) {
    std::ofstream(root / "plainfile") << "x";
    // The parent of this path is a plain file, so the folder can be neither created nor written,
    // whatever rights the test runs with.
    const std::string persist = root / "plainfile/hist";
    testing::internal::CaptureStdout();
    // Without a game name the records say UNKNOWN, and the null reason passed to the commit below
    // appears as "snapshot".
    overlay_capture_configure_history(1, persist.c_str(), nullptr);
    testing::internal::GetCapturedStdout();
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000);
    uint32_t one[16] = {};
    overlay_capture_mark_scope(one, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
    testing::internal::CaptureStderr();
    const uint64_t sig = write_and_commit_snapshot(16, one, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, ram(), nullptr, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(sig, 0u) << "a history failure does not fail the commit";
    EXPECT_NE(err.find("brevian: failed to persist overlay capture snapshot " + persist + "/UNKNOWN_"),
              std::string::npos)
        << err;
    const std::vector<std::string> recs = lines_of(root / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(recs.size(), 1u);
    char head[160];
    std::snprintf(head, sizeof head, "\"sequence\":1,\"reason\":\"snapshot\",\"fnv64\":\"%016llX\",\"captures\":",
                  (unsigned long long)sig);
    // The schema tells the two kinds of record apart: v1 embeds the captures, v2 in the test above
    // refers to a snapshot file.
    EXPECT_EQ(recs[0].rfind("{\"schema\":\"brevian overlay capture addendum v1\",\"game\":\"UNKNOWN\",\"session\":\"", 0),
              0u)
        << recs[0].substr(0, 200);
    EXPECT_NE(recs[0].find(head), std::string::npos) << recs[0].substr(0, 300);
    // The embedded snapshot is the file without white space outside strings.
    std::ofstream(root / "rec.json") << recs[0];
    // Python writes the latest file again without spaces between tokens and requires the record to
    // end with that text and a closing brace. This works because json.dumps keeps the order of the
    // keys it has read.
    const std::string cmd = "python3 -c \"import json,sys\nr=open(sys.argv[1]).read()\nc=json.dumps(json.load(open(sys.argv[2])),separators=(',',':'))\nassert r.endswith('\\\"captures\\\":'+c+'}'), r[-200:]\njson.loads(r)\" " +
                            (root / "rec.json") + " " + cap;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // The embedded record is not remembered: the same snapshot is recorded again.
    testing::internal::CaptureStderr();
    write_and_commit_snapshot(16, one, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap, ram(), nullptr, 2);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines_of(root / "overlay_captures.addendum.jsonl").size(), 2u);
}

TEST_F(History, NoFolderInThePathPutsTheAddendumHere) {
    char here[4096];
    // The working directory belongs to the whole process, so it is remembered here and restored
    // before the checks on the results; a test that ends early in the wrong folder would disturb
    // those that follow.
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    ASSERT_EQ(::chdir(root.path.c_str()), 0);
    overlay_capture_set_path("local.json");
    testing::internal::CaptureStdout();
    // Without a history folder the snapshot is embedded in the record, and the message names no
    // immutable folder. The path has no folder part either, so the addendum's folder becomes ".".
    overlay_capture_configure_history(1, nullptr, "G");
    const std::string out = testing::internal::GetCapturedStdout();
    uint32_t none[16] = {};
    const uint64_t sig = write_and_commit_snapshot(16, none, g_dirty_ram_dispatch_pc_bitmap,
                                                   g_dirty_ram_exec_pc_bitmap, ram(), "autocap", 1);
    ASSERT_EQ(::chdir(here), 0);
    EXPECT_EQ(out, "brevian: durable overlay capture history enabled (./overlay_captures.addendum.jsonl)\n");
    EXPECT_NE(sig, 0u);
    const std::vector<std::string> recs = lines_of(root / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].find("\"captures\":[]}"), std::string::npos) << recs[0];
    // An addendum whose last line lost its end gets one before the next record.
    {
        std::ofstream a(root / "overlay_captures.addendum.jsonl", std::ios::app);
        // Leaves a valid record without its newline, as an interrupted append could. If the next
        // record were added directly behind it, the two would share a line and json.loads would
        // reject it.
        a << "{\"partial\":1}";
    }
    // The capture path is relative, so the second commit must run from the same folder to reach
    // the same addendum.
    ASSERT_EQ(::chdir(root.path.c_str()), 0);
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x98000);
    uint32_t one[16] = {};
    overlay_capture_mark_scope(one, 16, g_dirty_ram_exec_pc_bitmap, 0, 0x200000, 0);
    write_and_commit_snapshot(16, one, g_dirty_ram_dispatch_pc_bitmap, g_dirty_ram_exec_pc_bitmap, ram(), "x", 2);
    ASSERT_EQ(::chdir(here), 0);
    const std::string lines = root / "overlay_captures.addendum.jsonl";
    // The first record, the partial one and the new one, each on its own line.
    EXPECT_EQ(lines_of(lines).size(), 3u);
    const std::string cmd = "python3 -c \"import json,sys\nfor l in open(sys.argv[1]): json.loads(l)\" " + lines;
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

// ---- recording ----

using Recorder = Capture;

TEST_F(Recorder, LoadTable) {
    const std::vector<uint8_t> a(64, 0xAA), b(64, 0xBB);
    overlay_capture_set_game_started_for_tests(started_no);
    overlay_capture_on_dma(0x10000, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), 0) << "before game start";
    EXPECT_EQ(overlay_capture_is_active(), 0);
    overlay_capture_set_game_started_for_tests(started_yes);
    // An empty load leaves no entry and does not make the capture active, although the game has
    // started by now.
    overlay_capture_on_dma(0x10000, 0, a.data());
    EXPECT_EQ(overlay_capture_count(), 0) << "size 0";
    EXPECT_EQ(overlay_capture_is_active(), 0);
    overlay_capture_on_dma(0x10000, 64, a.data());
    overlay_capture_on_dma(0x10000, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), 1) << "same bytes twice";
    EXPECT_EQ(overlay_capture_is_active(), 1);
    const uint32_t crc_a = overlay_capture_get_region_crc(0x10000, 4096);
    overlay_capture_on_dma(0x10000, 64, b.data());
    EXPECT_EQ(overlay_capture_count(), 1) << "other bytes replace";
    // The region CRC is taken over an image that starts as zeros and receives the recorded loads,
    // so the expected value is built the same way: 64 bytes of b and zeros after them.
    std::vector<uint8_t> img(4096, 0);
    std::memcpy(img.data(), b.data(), 64);
    EXPECT_NE(overlay_capture_get_region_crc(0x10000, 4096), crc_a);
    EXPECT_EQ(overlay_capture_get_region_crc(0x10000, 4096), crc32_compute(img.data(), img.size()));
    // A load reaching past the region is cut at its end; one outside is left out.
    overlay_capture_on_dma(0x10FF0, 64, a.data());
    overlay_capture_on_dma(0x0FFF0, 64, a.data());
    std::memset(img.data() + 0xFF0, 0xAA, 16);
    EXPECT_EQ(overlay_capture_get_region_crc(0x10000, 4096), crc32_compute(img.data(), img.size()));
    // Full table: a new address is dropped, a known one still replaced.
    for (uint32_t i = overlay_capture_count(); i < 4096; i++) overlay_capture_on_dma(0x100000 + 4 * i, 4, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096);
    overlay_capture_on_dma(0x1F0000, 64, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096);
    // The dropped load left no trace, so this region still has the CRC of 64 zero bytes.
    EXPECT_EQ(overlay_capture_get_region_crc(0x1F0000, 64), crc32_compute(std::vector<uint8_t>(64).data(), 64));
    overlay_capture_on_dma(0x10000, 64, a.data());
    std::memcpy(img.data(), a.data(), 64);
    EXPECT_EQ(overlay_capture_get_region_crc(0x10000, 4096), crc32_compute(img.data(), img.size()));
}

TEST_F(Recorder, RegionCrcOfUntouchedMemory) {
    // This is the CRC-32 of 4096 zero bytes. SetUp filled RAM with a pattern, so the value shows
    // that the region CRC is computed from recorded loads and not from RAM.
    EXPECT_EQ(overlay_capture_get_region_crc(0x10000, 4096), 0xC71C0011u);
}

// A page is marked when it holds an executed word and touches the range from lo up to, but not
// including, hi; with the halo the page on either side qualifies too. In the fifth case page 5 is
// in range without code, while its neighbours 4 and 6 have code and are marked. An empty range
// marks nothing, even with the halo.
TEST_F(Recorder, ScopeMarkingAndItsHalo) {
    struct Case {
        const char* what;
        std::vector<uint32_t> exec_pages;
        uint32_t lo, hi;
        int halo;
        std::vector<uint32_t> want;
    } cases[] = {
        {"page 0 has no page before it", {0, 1, 2}, 0x0, 0x1000, 1, {0, 1}},
        {"page 511 has no page after it", {509, 510, 511}, 0x1FF000, 0x200000, 1, {510, 511}},
        {"one page either side", {3, 4, 5, 6, 7}, 0x5000, 0x6000, 1, {4, 5, 6}},
        {"without the halo", {3, 4, 5, 6, 7}, 0x5000, 0x6000, 0, {5}},
        {"pages without code stay clear", {4, 6}, 0x5000, 0x5004, 1, {4, 6}},
        {"an empty scope", {4, 5}, 0x5000, 0x5000, 1, {}},
        {"the last page before the end", {510, 511}, 0x1FE000, 0x1FF000, 1, {510, 511}},
    };
    for (const Case& c : cases) {
        // A map of the test's own, so that the cases do not depend on the global bitmaps.
        std::vector<uint32_t> exec(PSX_EXEC_MAP_WORDS, 0);
        for (uint32_t p : c.exec_pages) set_bit(exec.data(), p << 12);
        uint32_t pages[16] = {};
        overlay_capture_mark_scope(pages, 16, exec.data(), c.lo, c.hi, c.halo);
        std::vector<uint32_t> got;
        // RAM has 512 pages of 4 KiB, one bit each in the 16 words of pages.
        for (uint32_t p = 0; p < 512; p++)
            if ((pages[p >> 5] >> (p & 31)) & 1u) got.push_back(p);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST_F(Recorder, NothingExecutedInTheRangeWritesAndClearsNothing) {
    activate();
    // A dispatch entry and a page bit inside the target are not enough: without an executed word
    // there the capture neither writes a snapshot nor clears anything. The executed word one page
    // earlier could be part of a halo, but does not start a snapshot by itself.
    set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100000);
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x0FF000);  // the page before: outside the evidence
    g_dirty_ram_exec_page_bitmap[0x100 >> 5] |= 1u << (0x100 & 31);
    overlay_capture_before_dma(0x100000, 0x800);
    // Waits before the check, so that a snapshot written by mistake in the background would be
    // seen.
    overlay_capture_wait_pending();
    EXPECT_FALSE(file_exists(cap));
    EXPECT_TRUE(has_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100000));
    EXPECT_TRUE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x0FF000));
    EXPECT_EQ((g_dirty_ram_exec_page_bitmap[0x100 >> 5] >> (0x100 & 31)) & 1u, 1u);
}

TEST_F(Recorder, ExecutedCodeIsPreservedThenItsEpochEnds) {
    struct Case {
        const char* what;
        PsxThread* (*start)(const char*, PsxThreadFn, void*);
        const char* reason;
    } cases[] = {
        {"preserve writer", nullptr, "preserve-outgoing"},
        {"no writer thread", start_fails, "preserve-sync-fallback"},
    };
    for (const Case& c : cases) {
        // Each case runs with a fresh capture and its own store, so the history of one case cannot
        // add to the records of the other. The reset also drops the path and the switches, which
        // are set again below.
        overlay_capture_reset_for_tests();
        StoreDir dir;
        const std::string path = dir / "cap.json";
        // A null pointer selects the normal thread start. With start_fails the snapshot must still
        // reach the store before the code is overwritten, and the record's reason shows which way
        // it went.
        overlay_capture_set_thread_start_for_tests(c.start);
        overlay_capture_set_path(path.c_str());
        overlay_capture_set_enabled(1);
        overlay_capture_set_game_started_for_tests(started_yes);
        testing::internal::CaptureStdout();
        overlay_capture_configure_history(1, nullptr, "G");
        testing::internal::GetCapturedStdout();
        activate();
        clear_maps();
        // Executed code in the target's first page, and in pages around it.
        for (uint32_t a : {0x0FF000u, 0x100010u, 0x101FFCu, 0x103000u}) set_bit(g_dirty_ram_exec_pc_bitmap, a);
        set_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100010);
        for (uint32_t p : {0xFFu, 0x100u, 0x101u, 0x103u})
            g_dirty_ram_exec_page_bitmap[p >> 5] |= 1u << (p & 31);
        const std::string rf = ram_file();
        // The transfer ends at 0x101800, but whole pages count as evidence. The word at 0x101FFC,
        // beyond the transfer's end, is therefore saved and then cleared with the rest of page
        // 0x101.
        overlay_capture_before_dma(0x80100000u, 0x1800);  // pages 0x100 and 0x101
        overlay_capture_wait_pending();
        // The snapshot: the two pages with the halo page before them (the
        // page after holds no code).
        EXPECT_EQ(summarize(path, rf),
                  "0x800FF000 12292 4 0x800FF000,0x80100010,0x80101FFC 0x80100010\n")
            << c.what;
        const std::vector<std::string> recs = lines_of(dir / "overlay_captures.addendum.jsonl");
        ASSERT_EQ(recs.size(), 1u) << c.what;
        EXPECT_NE(recs[0].find(std::string("\"reason\":\"") + c.reason + "\""), std::string::npos) << recs[0].substr(0, 200);
        // A new epoch for the evidence range only.
        EXPECT_FALSE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x100010)) << c.what;
        EXPECT_FALSE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x101FFC)) << c.what;
        EXPECT_FALSE(has_bit(g_dirty_ram_dispatch_pc_bitmap, 0x100010)) << c.what;
        // The halo page is part of the snapshot, but the transfer does not overwrite it, so its
        // executed word stays recorded.
        EXPECT_TRUE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x0FF000)) << c.what;
        EXPECT_TRUE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x103000)) << c.what;
        // The mask 3 covers the bits of pages 0x100 and 0x101, which lie next to each other in the
        // same word of the map.
        EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x100 >> 5] & (3u << (0x100 & 31)), 0u) << c.what;
        EXPECT_NE(g_dirty_ram_exec_page_bitmap[0xFF >> 5] & (1u << (0xFF & 31)), 0u) << c.what;
        EXPECT_NE(g_dirty_ram_exec_page_bitmap[0x103 >> 5] & (1u << (0x103 & 31)), 0u) << c.what;
    }
}

// The fixture does not call activate() here, so neither a transfer nor a direct request may
// produce a snapshot, and the executed words stay as they are.
TEST_F(Recorder, InactiveCaptureIgnoresTransfers) {
    set_bit(g_dirty_ram_exec_pc_bitmap, 0x100010);
    overlay_capture_before_dma(0x100000, 0x1000);
    overlay_capture_wait_pending();
    EXPECT_FALSE(file_exists(cap));
    EXPECT_TRUE(has_bit(g_dirty_ram_exec_pc_bitmap, 0x100010));
    EXPECT_EQ(overlay_capture_write_current("x", 0, 0x200000, 0), 0u) << "no snapshot before the capture is active";
}

TEST_F(Recorder, AFullPreserveQueueDropsItsOldestSnapshot) {
    overlay_capture_reset_for_tests();
    // The gate closes before the first snapshot, so the writer takes nothing off the queue while
    // the loop fills it.
    g_gate_open = 0;
    overlay_capture_set_thread_start_for_tests(start_held);
    overlay_capture_set_path(cap.c_str());
    overlay_capture_set_enabled(1);
    overlay_capture_set_game_started_for_tests(started_yes);
    activate();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 17; i++) {
        // Each transfer ends the epoch of its page and clears the word set before it, so every
        // snapshot holds one word of its own and the 17 signatures differ. With room for 16 the
        // first snapshot is lost and the others reach the store.
        set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 + 4 * (uint32_t)i);
        overlay_capture_before_dma(0x100000, 0x1000);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "brevian: ERROR: overlay preserve queue full; dropping snapshot 1\n");
    g_gate_open = 1;
    overlay_capture_wait_pending();
    EXPECT_EQ(store_names().size(), 16u);
    // The newest snapshot holds the last executed word.
    EXPECT_NE(summarize(cap).find("0x80100040"), std::string::npos);
}

// ---- autocapture ----

class Autocapture : public Capture {
protected:
    void SetUp() override {
        Capture::SetUp();
        // Clock and frame counter start well above zero and move only when a test changes them, so
        // intervals can be hit to the exact frame or millisecond.
        g_now = 1000000;
        g_frame = 1000;
        g_busy = 0;
        g_accept = 1;
        g_requests = 0;
        // These two counters belong to the interpreter and grow through the whole process; the
        // autocapture looks at their increase since its last sample.
        g_dirty_window_dispatches = 0;
        g_dirty_ram_insns_run = 0;
        overlay_autocapture_set_sources_for_tests(now_fake, frame_fake, provider_fake);
        overlay_autocapture_set_enabled(1);
    }
    static OverlayAutocaptureGates gates() {
        OverlayAutocaptureGates g;
        overlay_autocapture_get_gates(&g);
        return g;
    }
    static std::string gate() { return overlay_autocapture_gate_name(); }
    // Waits for the writer thread to finish (it does not depend on the clock).
    // A snapshot was handed to the writer thread: running, or already
    // written when the thread was quicker than the check.
    static bool write_started() {
        // State 0 is no write, 1 a write in progress and 2 a finished one that the next tick has
        // yet to collect.
        const int s = gates().write_state;
        return s == 1 || s == 2;
    }
    static void wait_written() {
        wait_for_condition([] { return gates().write_state == 2; }, 10, 500);
        // A fatal failure here ends this helper and not the test that called it.
        ASSERT_EQ(gates().write_state, 2);
    }
    // Interpreted work since the last sample, then enough frames for a sample.
    static void work(uint64_t dispatches, uint64_t insns, uint64_t frames = 120) {
        // The counters are raised and not set, since the autocapture works with differences. With
        // fewer frames than the default 120 a sample needs the clock to move instead.
        g_dirty_window_dispatches += dispatches;
        g_dirty_ram_insns_run += insns;
        g_frame += frames;
    }
    // New executed code: a word not executed in any earlier snapshot.
    static void exec_some() {
        // The counter is static and runs on across the tests in this process. The 1024 words fill
        // exactly the page at 0x100000, which is why the tests look for the load address
        // 0x80100000.
        static uint32_t next;
        set_bit(g_dirty_ram_exec_pc_bitmap, 0x100000 + 4 * (next++ % 1024));
    }
};

TEST_F(Autocapture, GatesBeforeAndAroundASnapshot) {
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "disabled") << "the capture is not active yet";
    activate();
    // One dispatch short of the 128 that a snapshot needs; the large number of instructions does
    // not make up for it.
    work(127, 99999);
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "none");
    EXPECT_EQ(gates().write_state, 0) << "too little new work";
    EXPECT_EQ(overlay_autocapture_last_insns_delta(), 99999u);
    // Neither frames nor time have passed since the last sample, so this tick stops at the
    // interval check.
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "interval");
    // The time limit alone opens the next sample.
    g_now += 2000;
    exec_some();
    g_dirty_window_dispatches += 128;
    g_gate_open = 0;
    // The held writer keeps the write in state 1, so the ticks in between can be checked without a
    // race.
    overlay_capture_set_thread_start_for_tests(start_held);
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "none");
    EXPECT_EQ(gates().write_state, 1);
    EXPECT_EQ(gates().write_job_pending, 1);
    uint32_t live = 0, held = 0;
    // Looks at the map words of the page at 0x100000, where exec_some() put its bit. The bits have
    // moved from the live map to the job, so code executed from now on belongs to the next
    // snapshot.
    for (uint32_t w = 0x100000 >> 7; w < 0x101000 >> 7; w++) {
        live |= g_dirty_ram_exec_pc_bitmap[w];
        held |= overlay_autocapture_held_job_for_tests()->exec_pc_bitmap[w];
    }
    EXPECT_EQ(live, 0u) << "a new epoch for all of RAM";
    EXPECT_NE(held, 0u) << "the job holds the executed code";
    // Enough work and frames for another sample, so that the tick stops because of the running
    // write and not because of the interval.
    work(1000, 0);
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "write-busy");
    g_gate_open = 1;
    wait_written();
    g_busy = 1;
    // Collecting the finished write and asking the provider are separate steps. The provider is
    // busy, so the request is kept as pending and made by the first tick that finds it idle.
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "write-join");
    EXPECT_EQ(gates().provider_pending, 1) << "the compiler is busy";
    EXPECT_EQ(g_requests, 0);
    overlay_autocapture_tick();
    EXPECT_EQ(gate(), "provider-pending");
    g_busy = 0;
    overlay_autocapture_tick();
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(gates().provider_pending, 0);
    int enabled = 0;
    uint32_t triggers = 0;
    uint64_t delta = 0;
    overlay_autocapture_get_status(&enabled, &triggers, &delta);
    EXPECT_EQ(enabled, 1);
    EXPECT_EQ(triggers, 1u);
    // The latest file holds the autocapture's snapshot.
    EXPECT_NE(summarize(cap).find("0x80100000"), std::string::npos);
}

TEST_F(Autocapture, NoSnapshotWhileTheCompilerIsBusyOrBeforeTheNextSlot) {
    activate();
    exec_some();
    work(128, 0);
    overlay_autocapture_tick();
    ASSERT_TRUE(write_started());
    wait_written();
    overlay_autocapture_tick();  // joined, handed over
    // One request here, so the rest of the test starts from a snapshot that is completely settled.
    ASSERT_EQ(g_requests, 1);
    // A sample 120 frames on: the next snapshot waits for 300 frames or 5 s.
    exec_some();
    work(500, 0);
    overlay_autocapture_tick();
    EXPECT_EQ(gates().write_state, 0);
    // 120 frames from the call above and these 180 make the 300 that open the slot, so the busy
    // compiler is the one thing left that holds the snapshot back.
    work(500, 0, 180);  // 300 frames since the snapshot
    g_busy = 1;
    overlay_autocapture_tick();
    EXPECT_EQ(gates().write_state, 0) << "compiler busy";
    g_busy = 0;
    work(500, 0);
    overlay_autocapture_tick();
    EXPECT_TRUE(write_started());
    wait_written();
    overlay_autocapture_tick();
    // 5,000 ms alone open the slot as well.
    exec_some();
    g_now += 5000;
    // A single frame is far from both frame limits, so here the clock alone opens the sample and
    // the slot.
    work(500, 0, 1);
    overlay_autocapture_tick();
    EXPECT_TRUE(write_started()) << "5 s passed, 1 frame";
    wait_written();
    overlay_autocapture_tick();
}

TEST_F(Autocapture, IdenticalSnapshotsBackOff) {
    activate();
    uint32_t backoff = 0, futile = 0;
    uint64_t pressure = 0;
    // First snapshot: handed over.
    auto snapshot = [&](bool new_code) {
        if (new_code) exec_some();
        work(200, 0, 40000);
        overlay_autocapture_tick();
        ASSERT_TRUE(write_started());
        wait_written();
        overlay_autocapture_tick();
        overlay_autocapture_get_futility(&futile, &backoff, &pressure);
    };
    // Even an empty snapshot is handed over the first time, because there is no earlier one that
    // it could repeat.
    snapshot(false);
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(backoff, 1u);
    EXPECT_EQ(pressure, 200u);
    // The same (empty) state again with nothing new registered: futile.
    snapshot(false);
    EXPECT_EQ(g_requests, 1);
    EXPECT_EQ(futile, 1u);
    EXPECT_EQ(backoff, 2u);
    // Backing off: the next slot is 600 frames or 10 s away.
    work(200, 0, 500);
    overlay_autocapture_tick();
    EXPECT_EQ(gates().write_state, 0);
    // Something new: requested, backoff back to 1.
    snapshot(true);
    EXPECT_EQ(g_requests, 2);
    EXPECT_EQ(backoff, 1u);
    // The backoff doubles up to 128 and stays there.
    clear_maps();
    // An empty state was handed over before, yet it is requested again, because the snapshot in
    // between held code. The comparison is with the last one and not with all earlier ones.
    snapshot(false);
    EXPECT_EQ(g_requests, 3);
    std::vector<uint32_t> seen;
    for (int i = 0; i < 9; i++) {
        // The clock moves past the longest slot as well, which is 5 s * 128 = 640 s.
        g_now += 1000000;
        snapshot(false);
        seen.push_back(backoff);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{2, 4, 8, 16, 32, 64, 128, 128, 128}));
    // The backoff went back to 1 in between, but the count of futile snapshots was not reset: one
    // from the start and nine from the loop.
    EXPECT_EQ(futile, 1u + 9u);
}

TEST_F(Autocapture, AFailingWriteIsRetriedWithAGrowingDelay) {
    activate();
    // The folder of this path does not exist, so the commits fail until the path is changed.
    overlay_capture_set_path((root / "missing/cap.json").c_str());
    exec_some();
    work(128, 0);
    overlay_autocapture_tick();
    std::vector<uint64_t> delays;
    for (int n = 0; n < 12; n++) {
        wait_written();
        overlay_autocapture_tick();  // joined: failed
        // The job is kept after a failure. It holds the only record of the executed words, since
        // the live maps were cleared when it was made.
        const AutocapWriteJob* j = overlay_autocapture_held_job_for_tests();
        ASSERT_NE(j, nullptr);
        ASSERT_EQ(j->attempts, (unsigned)n + 1);
        delays.push_back(j->retry_frame - g_frame);
        // Goes to the last frame before the retry is due, to show that the limit is exact; one
        // frame later the write starts.
        g_frame = j->retry_frame - 1;
        overlay_autocapture_tick();
        EXPECT_EQ(gate(), "write-retry");
        EXPECT_EQ(gates().write_state, 0) << "not before its frame";
        g_frame++;
        overlay_autocapture_tick();
        EXPECT_TRUE(write_started());
    }
    // The delay grows by 6 frames with each failed attempt and stops at 60: the tenth attempt
    // reaches the limit and the next two stay there.
    EXPECT_EQ(delays, (std::vector<uint64_t>{6, 12, 18, 24, 30, 36, 42, 48, 54, 60, 60, 60}));
    // The store becomes writable: the retry lands and is handed over.
    overlay_capture_set_path(cap.c_str());
    wait_written();
    overlay_autocapture_tick();
    EXPECT_EQ(overlay_autocapture_held_job_for_tests(), nullptr);
    EXPECT_EQ(g_requests, 1);
    EXPECT_TRUE(file_exists(cap));
}

TEST_F(Autocapture, ShutdownSettlesTheHeldJob) {
    activate();
    // A write in flight: shutdown waits for it and frees the job.
    exec_some();
    work(128, 0);
    overlay_autocapture_tick();
    ASSERT_TRUE(write_started());
    overlay_autocapture_shutdown();
    EXPECT_EQ(overlay_autocapture_held_job_for_tests(), nullptr);
    EXPECT_EQ(gates().write_state, 0);
    // A failed write waiting for its retry: left for the preserve writer,
    // which writes it once the store can take it.
    StoreDir other;
    overlay_capture_set_path((other / "missing/cap.json").c_str());
    exec_some();
    // 400 frames pass both the sample interval and the 300-frame slot.
    work(128, 0, 400);
    overlay_autocapture_tick();
    wait_written();
    overlay_autocapture_tick();
    ASSERT_NE(overlay_autocapture_held_job_for_tests(), nullptr);
    // The write has already failed, so there is nothing to wait for. Freeing the job here would
    // lose the executed words it holds.
    overlay_autocapture_shutdown();
    ASSERT_NE(overlay_autocapture_held_job_for_tests(), nullptr) << "left for the last retry";
    const std::string path = other / "cap.json";
    overlay_capture_set_path(path.c_str());
    testing::internal::CaptureStdout();
    // The history is switched on so that the record's reason can show who wrote the snapshot: the
    // preserve writer, not the autocapture.
    overlay_capture_configure_history(1, nullptr, "G");
    testing::internal::GetCapturedStdout();
    // Waiting for pending work is what gives the held job its last attempt, so this call must come
    // after the path has been changed to one that can be written.
    overlay_capture_wait_pending();
    EXPECT_EQ(overlay_autocapture_held_job_for_tests(), nullptr);
    EXPECT_NE(summarize(path).find("0x80100000"), std::string::npos);
    const std::vector<std::string> recs = lines_of(other / "overlay_captures.addendum.jsonl");
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_NE(recs[0].find("\"reason\":\"preserve-outgoing\""), std::string::npos);
}

}  // namespace
