// Data shards: a memoised guest function run with shards off, recorded and
// replayed, and replayed in a fresh machine from its files must leave the
// same machine; recording rules, poisoning, range building and the file
// checks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_cycles.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_datashard.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/common/psx_hash.h"
#include "brevian/core/psx_memory.h"
#include "brevian/core/psx_store_watch.h"
#include "scratch_dir.h"
#include "shard_body.h"

namespace {

// The first three are physical RAM offsets; the guest addresses are these with 0x80000000 added.
// The 1 KiB table, the 2 KiB output and the stack that grows down from kStack do not overlap. kRet
// is the address a call must return to.
constexpr uint32_t kTable = 0x30000, kOut = 0x40000, kStack = 0x1FFF00, kRet = 0x80001000;

std::vector<uint8_t> slurp(const std::string& path) {
    std::vector<uint8_t> b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        int c;
        while ((c = std::fgetc(f)) != EOF) b.push_back((uint8_t)c);
        std::fclose(f);
    }
    return b;
}

// The machine with a filled input table and empty shard state, plus the caller's half of a guest
// call. Replays are judged by comparing whole machine states, so what a call depends on has to be
// set alike in every run.
class DataShards : public Machine {
protected:
    void SetUp() override {
        // The replay charges the recorded call's cycles; the instruction
        // cache's state is not part of a shard, so it is off here.
        set_env("PSX_ICACHE", "0");
        fresh();
    }
    void TearDown() override {
        psx::ds_reset_for_tests();
        Machine::TearDown();
    }
    // Resets the machine and the shards held in memory, but not files already written, so a test
    // can call it and then load the folder of an earlier run. The table words are distinct:
    // 0x00000007, then 0x01010108 and so on.
    void fresh() {
        reset();
        psx::ds_reset_for_tests();
        for (uint32_t i = 0; i < 256; i++) ram_w(kTable + 4 * i, i * 0x01010101u + 7);
    }
    // The caller's side of a call: arguments, stack, return address, and the
    // load-delay state its own instructions leave (the same in every run).
    void call(void (*fn)(CPUState*), uint32_t a0, uint32_t a1, uint32_t a2) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = 0;
        cpu.gpr[29] = 0x80000000u | kStack;
        cpu.gpr[31] = kRet;
        cpu.gpr[16] = 0x5150;
        std::memset(cpu.read_absorb, 0, sizeof cpu.read_absorb);
        cpu.read_absorb_which = 0;
        cpu.ld_which_t = 32;
        cpu.ld_absorb = 0;
        cpu.read_fudge = 32;
        fn(&cpu);
        ASSERT_EQ(cpu.pc, kRet);
    }
    // RAM, scratchpad, registers 1-31, HI, LO and the cycle count.
    std::vector<uint8_t> state() {
        std::vector<uint8_t> s(memory_get_ram_ptr(), memory_get_ram_ptr() + PSX_RAM_SIZE);
        s.insert(s.end(), memory_get_scratchpad_ptr(), memory_get_scratchpad_ptr() + PSX_SCRATCHPAD_SIZE);
        const uint8_t* g = (const uint8_t*)&cpu.gpr[1];
        s.insert(s.end(), g, g + 31 * 4);
        const uint32_t hl[2] = {cpu.hi, cpu.lo};
        s.insert(s.end(), (const uint8_t*)hl, (const uint8_t*)hl + 8);
        // The clock is part of the state, so a replay that restores memory and registers but
        // charges a different number of cycles is a difference.
        const uint64_t c = psx_get_cycle_count();
        s.insert(s.end(), (const uint8_t*)&c, (const uint8_t*)&c + 8);
        return s;
    }
    // The call sequence of the differential run; the state after each call.
    std::vector<std::vector<uint8_t>> sequence() {
        std::vector<std::vector<uint8_t>> out;
        auto step = [&](void (*fn)(CPUState*), uint32_t a2) {
            call(fn, 0x80000000u | kTable, 0x80000000u | kOut, a2);
            out.push_back(state());
        };
        // With shards on, these seven calls are meant to capture, replay, capture, replay,
        // capture, capture and replay in that order. The third sees a changed table, the fifth a
        // new a2, and the sixth is a function with its own key.
        step(shard_func_80012340, 5);
        step(shard_func_80012340, 5);
        memory_get_ram_ptr()[kTable + 0x123] ^= 0x40;  // one table byte changes
        step(shard_func_80012340, 5);
        step(shard_func_80012340, 5);
        step(shard_func_80012340, 6);
        step(shard_func_80012400, 9);  // nested memoised call inside
        step(shard_func_80012400, 9);
        return out;
    }
    std::string record_dir(const ScratchDir& d) { return d.path + "/SLUS_123.45/datashards"; }
};

std::vector<std::string> dir_names(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

// Gives the index of the first differing byte, (size_t)-1 when the two are equal, or the shorter
// length when one is a prefix of the other.
size_t first_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return i;
    return a.size() == b.size() ? (size_t)-1 : std::min(a.size(), b.size());
}

TEST_F(DataShards, OffRecordedAndReplayedFromFilesLeaveTheSameMachine) {
    // The reference run: shards are off after the reset in SetUp, so the function bodies run in
    // full and no enter is counted.
    const auto off = sequence();
    EXPECT_EQ(psx::ds_stats().enters, 0u);

    ScratchDir root;
    // fresh() has to come before ds_init and ds_set_enabled, because it resets the shard state
    // those two calls set up.
    fresh();
    ds_init(root.path.c_str(), "SLUS_123.45");
    ds_set_enabled(1);
    const auto on = sequence();
    const psx::DsStats st = psx::ds_stats();
    // Captures: the first call, the changed table, the new argument, the
    // outer call (the inner call nested in it is not a capture of its own).
    EXPECT_EQ(st.captures_ok, 4u);
    EXPECT_EQ(st.replays, 3u);
    EXPECT_EQ(st.verify_fail, 1u);
    EXPECT_EQ(st.captures_poisoned, 0u);
    EXPECT_EQ(root.names(), std::vector<std::string>{"SLUS_123.45"});
    // The call with a2 = 6 read the same bytes as the one before it: its
    // file carries the arguments' CRC instead of replacing that one.
    EXPECT_EQ(dir_names(record_dir(root)).size(), 4u);

    // The machine starts again and the shards in memory are gone, but the folder is the same. With
    // four files to load from, all seven calls replay and no capture is armed.
    fresh();
    ds_init(root.path.c_str(), "SLUS_123.45");
    ds_set_enabled(1);
    const auto from_files = sequence();
    EXPECT_EQ(psx::ds_stats().captures_armed, 0u);
    EXPECT_EQ(psx::ds_stats().replays, 7u);
    EXPECT_EQ(psx::ds_stats().shards, 4u);

    ASSERT_EQ(off.size(), on.size());
    for (size_t i = 0; i < off.size(); i++) {
        EXPECT_EQ(first_diff(off[i], on[i]), (size_t)-1) << "call " << i << " recorded/replayed";
        EXPECT_EQ(first_diff(off[i], from_files[i]), (size_t)-1) << "call " << i << " from files";
    }
    // The function's results: v0 the table sum, s0 and ra saved below sp.
    EXPECT_EQ(ram_r(kStack - 16 + 8), 0x5150u);
    // The outer call saves its return address in the same word, as kStack - 8 + 4 equals kStack -
    // 16 + 12, so kRet is found here whichever function ran last.
    EXPECT_EQ(ram_r(kStack - 16 + 12), kRet);
}

// Plays the function body by hand between enter and ret, so the accesses in the shard, and with
// them the file's name and size, are known exactly.
TEST_F(DataShards, ShardFileNameMagicAndSize) {
    ScratchDir root;
    ds_init(root.path.c_str(), "GAME");
    ds_set_enabled(1);
    ram_w(kTable, 0x43B6F353u);  // four bytes whose CRC-32 is 0x1234ABCD
    cpu.gpr[29] = 0x80000000u | kStack;
    cpu.gpr[31] = kRet;
    // Zero tells the caller to run the body, which is now being recorded; a nonzero result means a
    // replay has already done the work.
    ASSERT_EQ(psx_datashard_enter(&cpu, 0x80012340u), 0);
    const uint32_t v = cpu.read_word(0x80000000u | kTable);
    cpu.write_word(0x80000000u | kOut, v);
    // Starts four bytes after the word write ends, so the gap at kOut + 4 keeps the two writes as
    // separate ranges.
    cpu.write_half(0x80000000u | (kOut + 8), 1);
    psx_datashard_ret(&cpu);
    const std::string path = root.path + "/GAME/datashards/80012340_1234ABCD.dss";
    const std::vector<uint8_t> b = slurp(path);
    ASSERT_GE(b.size(), 4u) << path;
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 4), (std::vector<uint8_t>{0x50, 0x44, 0x53, 0x31}));
    // One read range of 4 bytes, two write ranges of 4 and 2 bytes.
    EXPECT_EQ(b.size(), 124u + 8 * 1 + 4 + 8 * 2 + 6);
    psx::DsShardFile f;
    std::string error;
    ASSERT_TRUE(psx::ds_read_shard_file(path, f, error)) << error;
    EXPECT_EQ(f.rd_crc, 0x1234ABCDu);
}

// Records one call made of the given accesses and returns its shard.
struct Access {
    char op;  // 'r' read, 'w' write, 'b' byte write, 'h' half write
    uint32_t addr;
};

class Ranges : public DataShards {
protected:
    psx::DsShardFile record(const std::vector<Access>& acc) {
        ScratchDir root;
        ds_init(root.path.c_str(), "G");
        ds_set_enabled(1);
        cpu.gpr[29] = 0x80000000u | kStack;
        cpu.gpr[31] = kRet;
        EXPECT_EQ(psx_datashard_enter(&cpu, 0x80012340u), 0);
        for (const Access& a : acc) {
            if (a.op == 'r') cpu.read_word(a.addr);
            if (a.op == 'w') cpu.write_word(a.addr, 0x11223344u);
            if (a.op == 'b') cpu.write_byte(a.addr, 0x55);
            if (a.op == 'h') cpu.write_half(a.addr, 0x6677);
        }
        psx_datashard_ret(&cpu);
        psx::DsShardFile f;
        const auto names = dir_names(record_dir(root));
        EXPECT_EQ(names.size(), 1u);
        std::string error;
        if (names.size() == 1) {
            EXPECT_TRUE(psx::ds_read_shard_file(record_dir(root) + "/" + names[0], f, error)) << error;
        }
        return f;
    }
    std::string record_dir(const ScratchDir& d) { return d.path + "/G/datashards"; }
};

std::vector<std::pair<uint32_t, uint32_t>> pairs(const std::vector<DsRange>& rs) {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const DsRange& r : rs) out.push_back({r.idx, r.len});
    return out;
}

TEST_F(Ranges, RangesFollowTheFlagsAcrossPagesAndSpaces) {
    using P = std::vector<std::pair<uint32_t, uint32_t>>;
    // Ranges index RAM first and the scratchpad directly after it, at 0x200000, so a word at
    // 0x801FFFFC and one at 0x1F800000 join into 8 bytes from 0x1FFFFC. RAM addresses are reduced
    // to one 2 MiB copy: 0xA0600204 becomes 0x204 and joins the word at 0x200. Bytes at 0x301 and
    // 0x303 stay apart because 0x302 was not touched.
    struct Case {
        const char* what;
        std::vector<Access> acc;
        P rd, wr;
    } cases[] = {
        {"write then read is no input", {{'w', 0x80000100}, {'r', 0x80000100}}, {}, {{0x100, 4}}},
        {"read then write is both", {{'r', 0x80000100}, {'w', 0x80000100}}, {{0x100, 4}}, {{0x100, 4}}},
        {"adjacent pages give one range", {{'h', 0x80000FFE}, {'h', 0x80001000}}, {}, {{0xFFE, 4}}},
        {"pages out of order are sorted", {{'w', 0x80003000}, {'w', 0x80001000}}, {},
         {{0x1000, 4}, {0x3000, 4}}},
        {"mirrors and segments meet in one byte", {{'w', 0x00000200}, {'w', 0xA0600204}}, {}, {{0x200, 8}}},
        {"bytes are recorded", {{'b', 0x80000301}, {'b', 0x80000303}}, {}, {{0x301, 1}, {0x303, 1}}},
        {"scratchpad follows RAM", {{'w', 0x801FFFFC}, {'w', 0x1F800000}}, {}, {{0x1FFFFC, 8}}},
        {"BIOS reads are not inputs", {{'r', 0xBFC00000}}, {}, {}},
    };
    for (const Case& c : cases) {
        fresh();
        const psx::DsShardFile f = record(c.acc);
        EXPECT_EQ(pairs(f.rd), c.rd) << c.what;
        EXPECT_EQ(pairs(f.wr), c.wr) << c.what;
        EXPECT_EQ(psx::ds_stats().captures_ok, 1u) << c.what;
    }
}

TEST_F(DataShards, PoisonedCallsMakeNoShardAndCountTheirCause) {
    ds_set_enabled(1);
    const uint32_t sp = 0x80000000u | kStack;
    // Each case does one thing that makes a running capture unusable. cause is a pointer to the
    // counter member that must rise, so one loop can check them all.
    struct Case {
        const char* what;
        void (*during)(CPUState*);
        uint32_t psx::DsStats::*cause;
    } cases[] = {
        {"I/O read", [](CPUState* c) { shard_func_80012500(c); }, &psx::DsStats::poison_mmio},
        {"recursion", [](CPUState* c) { psx_datashard_enter(c, 0x80012340u); }, &psx::DsStats::poison_stale},
        {"other CPU record",
         [](CPUState*) {
             static CPUState other;
             psx_datashard_enter(&other, 0x80077770u);
         },
         &psx::DsStats::poison_stale},
        {"DMA write", [](CPUState*) { ds_note_dma_write(0x100, 4); }, &psx::DsStats::poison_dma},
        {"thread switch", [](CPUState*) { ds_note_thread_switch(); }, &psx::DsStats::poison_thread},
    };
    for (const Case& c : cases) {
        fresh();
        ds_set_enabled(1);
        cpu.gpr[29] = sp;
        cpu.gpr[31] = kRet;
        ASSERT_EQ(psx_datashard_enter(&cpu, 0x80012340u), 0);
        {
            // The probe runs as a nested call with its own return address.
            const uint32_t ra = cpu.gpr[31];
            cpu.gpr[31] = 0x80012999u;
            c.during(&cpu);
            // ra and sp are put back to the outer call's values so that the psx_datashard_ret
            // below is that call's return, whatever the probe left in them.
            cpu.gpr[31] = ra;
            cpu.gpr[29] = sp;
        }
        cpu.write_word(0x80000000u | kOut, 1);
        psx_datashard_ret(&cpu);
        const psx::DsStats st = psx::ds_stats();
        EXPECT_EQ(st.*(c.cause), 1u) << c.what;
        EXPECT_EQ(st.captures_poisoned, 1u) << c.what;
        // The key is that of the outer capture, even where the cause came from a nested function
        // such as the one at 0x80012500.
        EXPECT_EQ(st.last_poison_key, 0x80012340u) << c.what;
        EXPECT_EQ(st.captures_ok, 0u) << c.what;
        EXPECT_EQ(g_ds_recording, 0) << c.what;
        // The next call arms a new capture: nothing was kept.
        EXPECT_EQ(psx_datashard_enter(&cpu, 0x80012340u), 0) << c.what;
        // One for the capture that was poisoned and one for the call just made; in the recursion
        // case the inner enter armed none.
        EXPECT_EQ(psx::ds_stats().captures_armed, 2u) << c.what;
    }
}

TEST_F(DataShards, ReplayMarksWrittenCodePagesForTheInterpreter) {
    ds_set_enabled(1);
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | 0x50000u, 1);
    // The capture run has stored to the buffer itself, so its dirty marks are cleared; what is
    // found after the second call comes from the replay.
    dirty_ram_reset_for_boot();
    const uint32_t floor = g_overlay_region_floor;
    g_overlay_region_floor = 0x1F0000u;  // the output buffer counts as static text
    ASSERT_EQ(dirty_ram_is_dirty(0x50000u), 0);
    // The interpreter has run code on the buffer's page: its word and entry
    // maps must go when the replay writes the page.
    g_dirty_ram_exec_page_bitmap[0x50 >> 5] |= 1u << (0x50 & 31);
    psx_store_noted_sync();
    // Page 0x50 is 0x50000 >> 12, and each page has 32 entries in these maps; entry 1 of the page
    // is given set bits that the replay must clear.
    g_dirty_ram_exec_pc_bitmap[0x50 * 32 + 1] = 0xFFu;
    g_dirty_ram_dispatch_pc_bitmap[0x50 * 32 + 1] = 0x1u;
    const uint32_t gen = g_dirty_ram_code_gen;
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | 0x50000u, 1);
    EXPECT_EQ(psx::ds_stats().replays, 1u);
    EXPECT_EQ(dirty_ram_is_dirty(0x50000u), 1);
    // The output is 2 KiB, 0x50000 to 0x507FF, so its second half must be marked as well, while
    // 0x52000 lies beyond it.
    EXPECT_EQ(dirty_ram_is_dirty(0x50400u), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x52000u), 0);
    EXPECT_NE(g_dirty_ram_code_gen, gen);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0x50 >> 5] >> (0x50 & 31) & 1u, 0u);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[0x50 * 32 + 1], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[0x50 * 32 + 1], 0u);
    g_overlay_region_floor = floor;
}

// With nothing watching single stores a replay takes its words at once;
// with the single-frame record on, each store reaches it. The fingerprints
// are the same either way.
TEST_F(DataShards, ReplayStoresReachAnArmedStoreObserverOneByOne) {
    debug_state_reset_for_tests();
    debug_server_set_cpu(&cpu);
    ds_set_enabled(1);
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 5);  // capture
    struct Fp {
        uint64_t wr, pc, n;
        bool operator==(const Fp&) const = default;
    };
    // Drops what the capture run added to the fingerprints, so that lean holds the replay's stores
    // alone.
    bus_hooks_reset_for_tests();
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 5);
    const Fp lean{g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count};
    EXPECT_EQ(s_rec_count, 0u);

    bus_hooks_reset_for_tests();
    // Arms the single-frame record for the frame in progress; being an observer of single stores,
    // it makes the replay hand them over one at a time.
    s_rec_frame = (int64_t)s_frame_count;
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 5);
    const Fp each{g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count};
    EXPECT_EQ(psx::ds_stats().replays, 2u);
    EXPECT_TRUE(lean == each);
    // 512 output words and the two saved registers, under the function's
    // own address as the store pc.
    EXPECT_EQ(lean.n, 514u);
    ASSERT_EQ(s_rec_count, 514u);
    const RecEntry* rec = debug_server_rec_buf();
    uint32_t out_words = 0;
    for (uint32_t i = 0; i < s_rec_count; i++) {
        EXPECT_EQ(rec[i].kind, 0u);
        EXPECT_EQ(rec[i].pc, 0x80012340u);
        // Holds because the replay writes each address once, so the last value in RAM is the one
        // recorded.
        EXPECT_EQ(rec[i].val, ram_r(rec[i].addr)) << i;
        if (rec[i].addr >= kOut && rec[i].addr < kOut + 2048) out_words++;
    }
    EXPECT_EQ(out_words, 512u);
    bus_hooks_reset_for_tests();
    debug_state_reset_for_tests();
}

TEST_F(DataShards, GameIdBecomesOneFolderBelowTheRoot) {
    // Separators and spaces become underscores, and names that are empty or just dots become one
    // underscore. ../up turns into .._up, an ordinary name that no longer climbs out of the root.
    const std::pair<const char*, const char*> cases[] = {
        {"SLUS_012.34", "SLUS_012.34"}, {"../up", ".._up"}, {"..", "_"}, {".", "_"}, {"", "_"},
        {"a b/c\\d", "a_b_c_d"},
    };
    for (const auto& c : cases) EXPECT_EQ(psx::ds_safe_game_id(c.first), c.second) << c.first;
    ScratchDir root;
    ds_init(root.path.c_str(), "../escape");
    EXPECT_EQ(std::string(ds_cache_dir()), root.path + "/.._escape/datashards");
    struct stat st;
    EXPECT_EQ(stat(ds_cache_dir(), &st), 0);
    EXPECT_NE(stat((root.path + "/../escape").c_str(), &st), 0);
}

TEST_F(DataShards, UnwritableFolderWarnsOnceAndKeepsShardsInMemory) {
    ScratchDir root;
    ds_init((root.path + "/missing").c_str(), "G");  // the root itself is not created
    ds_set_enabled(1);
    testing::internal::CaptureStderr();
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 1);
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 2);
    const std::string err = testing::internal::GetCapturedStderr();
    // First and last occurrence are the same, so the warning came once; the next check is needed
    // because both searches would also agree if it were missing.
    EXPECT_EQ(err.find("cannot write"), err.rfind("cannot write")) << err;
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;
    EXPECT_TRUE(root.names().empty());
    // The first shard was kept in memory despite the failed write, so the same arguments replay.
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 1);
    EXPECT_EQ(psx::ds_stats().replays, 1u);
}

// A valid shard file's bytes, for the refusal table.
std::vector<uint8_t> good_file(psx::DsShardFile& f) {
    f.key = 0x80012340u;
    f.cyc_cost = 100;
    // The lengths have to add up to the byte counts given with them: 4 + 2 = 6 bytes read and 2
    // written.
    f.rd = {{0x100, 4}, {0x200, 2}};
    f.rd_bytes = {1, 2, 3, 4, 5, 6};
    f.wr = {{0x300, 2}};
    f.wr_bytes = {7, 8};
    return psx::ds_encode_shard(f);
}

void put(std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

TEST(DataShardFile, EveryDamagedFileIsRefusedWithItsReason) {
    psx::DsShardFile f;
    const std::vector<uint8_t> good = good_file(f);
    char name[32];
    std::snprintf(name, sizeof name, "80012340_%08X.dss", crc32_compute(f.rd_bytes.data(), 6));
    psx::DsShardFile out;
    std::string why;
    // The undamaged file must be accepted first, or the refusals below would prove nothing about
    // the damage.
    ASSERT_TRUE(psx::ds_parse_shard(good.data(), good.size(), name, out, why)) << why;
    EXPECT_EQ(pairs(out.rd), pairs(f.rd));
    EXPECT_EQ(out.wr_bytes, f.wr_bytes);
    EXPECT_EQ(out.cyc_cost, 100u);

    const size_t rd0 = 124, rd1 = 132;  // offsets of the two read ranges
    // Each entry carries a word expected in its reason. Count 0x20000002 times 8 bytes wraps to 16
    // in 32 bits, the size of the two real ranges. Start 0x2003FF with length 2 ends one byte past
    // the scratchpad's end at 0x200400. Start 0x102 lies inside the first range, 0x100 to 0x103. A
    // second length of 3 gives 7, not 6. Byte 140 is the first read byte, after the two ranges.
    // n[20] is the extension's last letter, so .dsS shows that its case matters.
    struct Case {
        const char* what;
        void (*damage)(std::vector<uint8_t>&, std::string&);
        const char* reason;
    } cases[] = {
        {"short header", [](std::vector<uint8_t>& b, std::string&) { b.resize(100); }, "header"},
        {"magic", [](std::vector<uint8_t>& b, std::string&) { b[0] = 'X'; }, "magic"},
        {"one byte too many", [](std::vector<uint8_t>& b, std::string&) { b.push_back(0); }, "size"},
        {"one byte short", [](std::vector<uint8_t>& b, std::string&) { b.pop_back(); }, "size"},
        {"range count wraps the size",
         [](std::vector<uint8_t>& b, std::string&) { put(b, 16, 0x20000000u + 2); }, "size"},
        {"range into the I/O window", [](std::vector<uint8_t>& b, std::string&) { put(b, rd1, 0x2003FF); },
         "leaves"},
        {"range past 4 GiB", [](std::vector<uint8_t>& b, std::string&) { put(b, rd1, 0xFFFFFFFF); }, "leaves"},
        {"empty range",
         [](std::vector<uint8_t>& b, std::string&) {
             // The lengths become 0 and 6, which still add up to 6, so the sum check cannot be the
             // one that refuses the file.
             put(b, rd0 + 4, 0);
             put(b, rd1 + 4, 6);
         },
         "empty"},
        {"descending", [](std::vector<uint8_t>& b, std::string&) { put(b, rd1, 0x080); }, "ascending"},
        {"overlapping", [](std::vector<uint8_t>& b, std::string&) { put(b, rd1, 0x102); }, "ascending"},
        {"lengths do not sum", [](std::vector<uint8_t>& b, std::string&) { put(b, rd1 + 4, 3); }, "sum"},
        {"key differs from the name", [](std::vector<uint8_t>& b, std::string&) { put(b, 4, 0x80012344u); },
         "key"},
        {"read bytes differ from the name's CRC", [](std::vector<uint8_t>& b, std::string&) { b[140] ^= 1; },
         "CRC"},
        {"name not KEY_CRC.dss", [](std::vector<uint8_t>&, std::string& n) { n = "shard.bin"; }, "name"},
        {"lower-case name", [](std::vector<uint8_t>&, std::string& n) { n[20] = 'S'; }, "name"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        std::string n = name;
        c.damage(b, n);
        why.clear();
        EXPECT_FALSE(psx::ds_parse_shard(b.data(), b.size(), n, out, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }
}

TEST_F(DataShards, DamagedFilesInTheFolderAreWarnedAboutAndNotApplied) {
    ScratchDir root;
    ds_init(root.path.c_str(), "G");
    ds_set_enabled(1);
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 1);
    const std::string dir = root.path + "/G/datashards";
    const std::vector<std::string> names = dir_names(dir);
    ASSERT_EQ(names.size(), 1u);
    const std::string name = names[0];
    std::vector<uint8_t> b = slurp(dir + "/" + name);
    b.push_back(0);  // one byte too many
    FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);

    // A machine that has just the damaged file to load: without a usable shard the call runs the
    // body and captures again.
    fresh();
    ds_init(root.path.c_str(), "G");
    ds_set_enabled(1);
    std::memset(memory_get_ram_ptr() + kOut, 0xEE, 2048);
    testing::internal::CaptureStderr();
    call(shard_func_80012340, 0x80000000u | kTable, 0x80000000u | kOut, 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(name), std::string::npos) << err;
    EXPECT_NE(err.find("does not match its header"), std::string::npos) << err;
    EXPECT_EQ(psx::ds_stats().replays, 0u);
    EXPECT_EQ(psx::ds_stats().shards, 1u);  // the new capture only
    EXPECT_EQ(psx::ds_stats().captures_ok, 1u);
}

}  // namespace
