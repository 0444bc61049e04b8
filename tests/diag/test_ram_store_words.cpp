// The lean RAM store path: a run of word stores taken at once must leave
// exactly what the same stores through the bus leave (bytes, store count,
// fingerprints, code-coherence marks, the text guard), and must refuse,
// changing nothing, whenever something watches single stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../core/machine_fixture.h"
#include "brevian/core/cpu_state.h"
#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_devices.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/core/psx_dirty_ram.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/core/psx_memory.h"
#include "brevian/diag/psx_parity_trace.h"
#include "brevian/core/psx_ram_store.h"
#include "brevian/sio/sio.h"

namespace {

// Runs each case twice from the same starting machine, once with single psx_write_word calls and
// once with the block call, and compares flat lists of what the stores may change. Each run begins
// with fresh() and then the case's setup, in that order, because fresh() clears the marks that a
// setup makes. The refusal cases instead take the list before and after a call that must return 0.
constexpr uint32_t kStorePc = 0x80012340u;
// The text reference used in every case; its ends are not word-aligned.
constexpr uint32_t kTextLo = 0x30002u, kTextHi = 0x30FFEu;

class RamStoreWords : public Machine {
protected:
    std::vector<uint8_t> text_ref;

    void SetUp() override {
        Machine::SetUp();
        fresh();
    }
    void TearDown() override {
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
        Machine::TearDown();
    }
    // The order matters: RAM is filled before the text reference is copied from it, so the two
    // start out equal, and the reference is registered after the dirty state has been reset.
    void fresh() {
        reset();
        debug_state_reset_for_tests();
        bus_hooks_reset_for_tests();
        debug_server_set_cpu(&cpu);
        dirty_ram_reset_for_boot();
        uint8_t* ram = memory_get_ram_ptr();
        // The multiplier is odd, so every word gets a different value, and a word stored at the
        // wrong offset changes the comparison.
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 4) ram_w(i, i * 0x9E3779B9u);
        text_ref.assign(ram + kTextLo, ram + kTextHi);
        dirty_ram_register_text_image(kTextLo, text_ref.data(), (uint32_t)text_ref.size());
        g_debug_last_store_pc = kStorePc;
        // Running counters start over, so that two runs compare.
        g_guest_store_count = 0;
        g_dirty_ram_code_gen = 0;
    }

    // Everything a RAM store can change outside the trace rings.
    std::vector<uint64_t> effects() {
        std::vector<uint64_t> e;
        const uint8_t* ram = memory_get_ram_ptr();
        // RAM comes first in the list, eight bytes per entry. An index below PSX_RAM_SIZE / 8
        // reported by first_diff is therefore RAM offset index * 8: entry 0x8000 is offset
        // 0x40000.
        for (uint32_t i = 0; i < PSX_RAM_SIZE; i += 8) {
            uint64_t v;
            std::memcpy(&v, ram + i, 8);
            e.push_back(v);
        }
        e.insert(e.end(), {g_guest_store_count, g_fp_wr_hash, g_fp_pc_hash, g_fp_write_count, g_dirty_ram_code_gen});
        for (uint32_t i = 0; i < PSX_DIRTY_BITMAP_WORDS; i++) {
            e.push_back(dirty_ram_get_bitmap_word(i));
            e.push_back(dirty_ram_text_modified_bitmap_word(i));
            e.push_back(g_dirty_ram_exec_page_bitmap[i]);
        }
        for (uint32_t i = 0; i < PSX_EXEC_MAP_WORDS; i++) {
            e.push_back(g_dirty_ram_exec_pc_bitmap[i]);
            e.push_back(g_dirty_ram_dispatch_pc_bitmap[i]);
        }
        return e;
    }
};

// Index of the first differing entry of two effect lists, -1 when equal.
long first_diff(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
    // With unequal lengths, returns the first index that only the longer list has, without
    // comparing the contents.
    if (a.size() != b.size()) return (long)std::min(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i]) return (long)i;
    return -1;
}

// The callback gets the RAM offset of each word, not its index, so a case can return what RAM
// holds there.
std::vector<uint8_t> words_for(uint32_t off, uint32_t n, const std::function<uint32_t(uint32_t)>& value) {
    std::vector<uint8_t> b(4 * n);
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t v = value(off + 4 * i);
        std::memcpy(b.data() + 4 * i, &v, 4);
    }
    return b;
}

// A page the interpreter has run code on: its word and entry maps are set.
void mark_interpreted(uint32_t page) {
    // The page map has one bit per page: page 0x22 is bit 2 of word 1. The two pc maps have 32
    // words per page, so the same page uses word 34 * 32 + 3 = 1091.
    g_dirty_ram_exec_page_bitmap[page >> 5] |= 1u << (page & 31);
    g_dirty_ram_exec_pc_bitmap[page * 32 + 3] = 0x00F0u;
    g_dirty_ram_dispatch_pc_bitmap[page * 32 + 3] = 0x0010u;
}

TEST_F(RamStoreWords, RunEqualsTheSameStoresThroughTheBus) {
    const uint8_t* ram = memory_get_ram_ptr();
    auto differs = [](uint32_t a) { return a * 7u + 1; };
    struct Case {
        const char* what;
        uint32_t off, n;
        std::function<void()> setup;
        std::function<uint32_t(uint32_t)> value;
    } cases[] = {
        {"two pages of data", 0x40000u, 1024, [] {}, differs},
        {"low pages: dirty marks and one generation step per new page", 0xEFF8u, 4,
         [] { dirty_ram_mark_executable_range(0xE000u, 1); }, differs},
        {"an interpreted-code page loses its maps", 0x21FF0u, 8, [] { mark_interpreted(0x22); }, differs},
        {"a movie plays: no fingerprints", 0x40000u, 16, [] { debug_server_set_fmv_quiet(1); }, differs},
        {"text guard: differing words wholly inside the reference", 0x30000u, 1024, [] {}, differs},
        {"text guard: words equal to the reference mark nothing", 0x30000u, 1024, [] {},
         [ram](uint32_t a) {
             uint32_t v;
             std::memcpy(&v, ram + a, 4);
             return v;
         }},
        {"text guard: only the edge words, partly outside, differ", 0x30000u, 1024, [] {},
         [ram](uint32_t a) {
             uint32_t v;
             std::memcpy(&v, ram + a, 4);
             // The reference covers 0x30002 up to 0x30FFE. The word at 0x30000 begins before it
             // and the word at 0x30FFC runs past its end, so these two are only partly covered.
             return (a == 0x30000u || a == 0x30FFCu) ? ~v : v;
         }},
    };
    for (const Case& c : cases) {
        fresh();
        c.setup();
        // Built after fresh() and before any store, because some value callbacks read the current
        // RAM. Both runs use this same buffer.
        const std::vector<uint8_t> src = words_for(c.off, c.n, c.value);
        for (uint32_t i = 0; i < c.n; i++) {
            uint32_t w;
            std::memcpy(&w, src.data() + 4 * i, 4);
            // The bus takes a guest address, while the block call below takes the bare RAM offset.
            psx_write_word(0x80000000u + c.off + 4 * i, w);
        }
        const std::vector<uint64_t> bus = effects();

        fresh();
        c.setup();
        ASSERT_EQ(psx_ram_store_words(c.off, src.data(), c.n), 1) << c.what;
        EXPECT_EQ(first_diff(effects(), bus), -1) << c.what;
    }
}

// A routine's register saves: stores from the highest address down, each
// with its own pc (the pc fingerprint sees their order).
TEST_F(RamStoreWords, SavesFromTheTopDownEqualTheSameStoresThroughTheBus) {
    struct Case {
        const char* what;
        uint32_t off;
        std::function<void()> setup;
    } cases[] = {
        {"a stack frame", 0x1FFFE0u, [] {}},
        {"across a page into interpreted code", 0x21FF8u, [] { mark_interpreted(0x22); }},
        {"inside the text reference", 0x30100u, [] {}},
    };
    // Entry i is the pc of the store to word i. Word 2 is stored first, so in store order the pcs
    // rise: 0x800A0014, 0x800A0018, 0x800A001C.
    const uint32_t pcs[3] = {0x800A001Cu, 0x800A0018u, 0x800A0014u};
    for (const Case& c : cases) {
        const std::vector<uint8_t> src = words_for(c.off, 3, [](uint32_t a) { return a ^ 0x5A5A0000u; });
        fresh();
        c.setup();
        // Visits 2, 1, 0; testing before the decrement keeps the unsigned counter from being used
        // after it wraps.
        for (uint32_t i = 3; i-- > 0;) {
            uint32_t w;
            std::memcpy(&w, src.data() + 4 * i, 4);
            g_debug_last_store_pc = pcs[i];
            psx_write_word(0x80000000u + c.off + 4 * i, w);
        }
        const std::vector<uint64_t> bus = effects();

        fresh();
        c.setup();
        ASSERT_EQ(psx_ram_store_words_down(c.off, src.data(), 3, pcs), 1) << c.what;
        EXPECT_EQ(first_diff(effects(), bus), -1) << c.what;
        // Word 0 is stored last, so its pc must be the one left behind, as after the single
        // stores.
        EXPECT_EQ(g_debug_last_store_pc, pcs[0]) << c.what;
    }
    // This title's filter looks at each store's own pc.
    fresh();
    fntrace_mark_game_started(&cpu);
    // Only the middle pc is a filtered one, so checking just the first and last store would miss
    // it.
    const uint32_t filtered[3] = {pcs[0], 0xBFC117E4u, pcs[2]};
    const std::vector<uint8_t> src(12, 0xA5);
    const std::vector<uint64_t> before = effects();
    EXPECT_EQ(psx_ram_store_words_down(0x40000u, src.data(), 3, filtered), 0);
    EXPECT_EQ(first_diff(effects(), before), -1);
    // The same run with ordinary pcs is taken, which shows that the pc alone caused the refusal.
    EXPECT_EQ(psx_ram_store_words_down(0x40000u, src.data(), 3, pcs), 1);
    fntrace_reset_for_tests();
}

TEST_F(RamStoreWords, RefusesWithoutEffectWhileSingleStoresAreWatched) {
    const uint32_t kOff = 0x40000u;
    struct Case {
        const char* what;
        uint32_t off;
        // A null disarm marks a case refused for its address, where there is nothing to switch
        // off.
        std::function<void()> arm, disarm;
    } cases[] = {
        {"load/store verifier", kOff, [] { g_ls_mode = 1; }, [] { g_ls_mode = 0; }},
        {"data-shard recording", kOff, [] { g_ds_recording = 1; }, [] { g_ds_recording = 0; }},
        {"DMA in progress", kOff, [] { g_dma_exec_depth = 1; }, [] { g_dma_exec_depth = 0; }},
        {"overlay flush pending", kOff, [] { g_overlay_flush_pending_cycles = [] {}; },
         [] { g_overlay_flush_pending_cycles = nullptr; }},
        {"single-frame record", kOff, [] { s_rec_frame = (int64_t)s_frame_count; }, [] { s_rec_frame = -1; }},
        {"card variables", 0xE000u, [] {}, nullptr},
        {"card write trace armed", kOff, [] { card_data_writes_arm(0x4D, 0, 0, 0); }, [] { card_data_writes_reset(); }},
        {"parity watch", kOff,
         [] {
             // The watched word is the fifth of the run at 0x40000, so the whole range has to be
             // checked, not only its start.
             const uint32_t w[1] = {0x80040010u};
             parity_trace_config(0, 0, 0, 0, w, 1);
             parity_trace_arm(1);
         },
         [] {
             parity_trace_arm(0);
             parity_trace_reset();
         }},
        {"watched overlay page", kOff, [] { overlay_watch_set_range(0x40800u, 4); },
         [] { overlay_watch_clear_range(0x40800u, 4); }},
        {"title store filter after game start", 0x79D00u, [this] { fntrace_mark_game_started(&cpu); },
         [] { fntrace_reset_for_tests(); }},
    };
    const std::vector<uint8_t> src(4096, 0xA5);
    for (const Case& c : cases) {
        fresh();
        c.arm();
        // Taken after arming, so that any change made by arming itself is not blamed on the
        // refused call.
        const std::vector<uint64_t> before = effects();
        EXPECT_EQ(psx_ram_store_words(c.off, src.data(), 1024), 0) << c.what;
        EXPECT_EQ(first_diff(effects(), before), -1) << c.what;
        if (!c.disarm) continue;
        c.disarm();
        // The same call must succeed once the watcher is gone; otherwise a refusal for some
        // unrelated reason would pass the check above.
        EXPECT_EQ(psx_ram_store_words(c.off, src.data(), 1024), 1) << c.what << " (disarmed)";
    }
    // Outside RAM or not word-aligned: the caller's job, refused.
    EXPECT_EQ(psx_ram_store_words(0x1FFFFCu, src.data(), 2), 0);
    EXPECT_EQ(psx_ram_store_words(0x40002u, src.data(), 1), 0);
}

}  // namespace
