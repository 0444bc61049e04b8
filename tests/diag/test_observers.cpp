// The core's observer tables: what the diagnostics, netplay and save states
// register before main, and the answers the core gets with nothing there.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "brevian/core/core_observers.h"
#include "brevian/core/cpu_state.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/core/psx_store_watch.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_event_ring.h"
#include "brevian/diag/psx_instrument.h"

namespace {

using Slot = void (*)(void);

// The indices of the table's null slots.
template <typename Table>
std::vector<size_t> null_slots(const Table& t) {
    static_assert(sizeof(Table) % sizeof(Slot) == 0, "a table holds function pointers only");
    Slot slots[sizeof(Table) / sizeof(Slot)];
    std::memcpy(slots, &t, sizeof slots);
    std::vector<size_t> out;
    for (size_t i = 0; i < sizeof slots / sizeof slots[0]; i++)
        if (!slots[i]) out.push_back(i);
    return out;
}

// Empties both tables for one test and puts the registered ones back.
class NothingRegistered {
public:
    NothingRegistered() : diag_(g_core_diag), session_(g_core_session) {
        g_core_diag = CoreDiagObservers{};
        g_core_session = CoreSessionObservers{};
        psx_store_path_sync();
    }
    ~NothingRegistered() {
        g_core_diag = diag_;
        g_core_session = session_;
        psx_store_path_sync();
    }

private:
    CoreDiagObservers diag_;
    CoreSessionObservers session_;
};

class CoreObservers : public ::testing::Test {
protected:
    void SetUp() override {
        debug_state_reset_for_tests();
        debug_hooks_reset_for_tests();
        event_ring_clear();
    }
    void TearDown() override {
        event_ring_clear();
        debug_state_reset_for_tests();
    }
};

TEST_F(CoreObservers, LinkingTheServicesFillsEverySlot) {
    // A slot added to a table but left out of its registrar would switch its
    // hook off silently in every program.
    EXPECT_EQ(null_slots(g_core_diag), std::vector<size_t>{}) << "CoreDiagObservers slots left null";
    EXPECT_EQ(null_slots(g_core_session), std::vector<size_t>{}) << "CoreSessionObservers slots left null";
    // Registering again changes nothing.
    const CoreDiagObservers before = g_core_diag;
    brevian_diag_register();
    EXPECT_EQ(std::memcmp(&before, &g_core_diag, sizeof before), 0);
}

TEST_F(CoreObservers, CoreEventsReachTheRing) {
    g_debug_last_store_pc = 0x80012340u;
    g_debug_current_func_addr = 0x80010000u;
    core_diag_event_record_aux(5, 2, 0xABCDu);
    core_diag_event_record(6, 2);
    ASSERT_EQ(event_ring_total(), 2u);
    const EventEntry kick = event_ring_entry(0), done = event_ring_entry(1);
    EXPECT_EQ(kick.kind, 5);
    EXPECT_EQ(kick.detail, 2);
    EXPECT_EQ(kick.aux, 0xABCDu);
    EXPECT_EQ(kick.pc, 0x80012340u);
    EXPECT_EQ(kick.func, 0x80010000u);
    EXPECT_EQ(done.kind, 6);
    EXPECT_EQ(done.aux, 0u);
    {
        NothingRegistered none;
        core_diag_event_record_aux(5, 1, 1);
    }
    EXPECT_EQ(event_ring_total(), 2u) << "nothing registered: nothing recorded";
}

TEST_F(CoreObservers, UnregisteredAnswersAreThoseOfAnIdleService) {
    // Every question the core asks gets the same answer from an empty table
    // as from the registered services while nothing is armed and no session
    // runs: a program without them behaves as one with them idle.
    CPUState cpu{};
    struct Question {
        const char* name;
        std::function<std::string()> ask;
    };
    const std::vector<Question> questions = {
        {"parity_armed", [] { return std::to_string(core_diag_parity_armed()); }},
        {"parity_frozen", [] { return std::to_string(core_diag_parity_frozen()); }},
        {"read_watch_active", [] { return std::to_string(core_diag_read_watch_active()); }},
        {"selfcheck_enabled", [] { return std::to_string(core_diag_selfcheck_enabled()); }},
        {"netplay_active", [] { return std::to_string(core_netplay_active()); }},
        {"netplay_is_resimulating", [] { return std::to_string(core_netplay_is_resimulating()); }},
        {"netplay_sim_tick", [] { return std::to_string(core_netplay_sim_tick()); }},
        {"netplay_cd_bisect_active", [] { return std::to_string(core_netplay_cd_bisect_active()); }},
        {"rb_sticky_bb_pc", [] { return std::to_string(core_netplay_rb_sticky_bb_pc()); }},
        {"rb_recover_null_pc",
         [&cpu] {
             uint32_t pc = 0x1234u;
             const int r = core_netplay_rb_recover_null_pc(&cpu, &pc);
             return std::to_string(r) + "/" + std::to_string(pc);
         }},
        {"netplay_diag_snapshot",
         [] {
             char arch[16] = "unset";
             int max_players = -1, players = -1;
             const int r = core_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players);
             return std::to_string(r) + "/" + arch + "/" + std::to_string(max_players) + "/" +
                    std::to_string(players);
         }},
    };
    for (const Question& q : questions) {
        const std::string registered = q.ask();
        std::string empty;
        {
            NothingRegistered none;
            empty = q.ask();
        }
        EXPECT_EQ(empty, registered) << q.name;
    }
    // The verifier's load hook hands the real value back, and the store run
    // goes ahead, when nothing observes them.
    NothingRegistered none;
    EXPECT_EQ(core_diag_ls_read(0x100u, 4, 0xDEADBEEFu), 0xDEADBEEFu);
    const uint8_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const uint32_t pcs[2] = {0x80010000u, 0x80010004u};
    EXPECT_EQ(core_diag_write_words(0x1000u, words, 2), 1);
    EXPECT_EQ(core_diag_write_words_down(0x1000u, words, 2, pcs), 1);
    EXPECT_EQ(core_diag_pc_stats_enter(0x1000u, 1, 0), nullptr);
}

}  // namespace
