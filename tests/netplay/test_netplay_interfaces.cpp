// Every function of the netplay, rollback, scheduler, rewind and lobby
// interfaces with its answer when no session exists, with guard values in
// the outputs that must stay untouched. Building this file is also the
// check that every name the rest of the runtime calls exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "brevian/common/psx_common.h"
#include "brevian/netplay/psx_lobby_client.h"
#include "brevian/netplay/psx_netplay.h"
#include "brevian/netplay/psx_netplay_rb.h"
#include "brevian/netplay/psx_netplay_sched.h"
#include "brevian/netplay/psx_rewind.h"

namespace {

// Nonzero in every byte, so that an output cleared to 0 is noticed as well as one given a real
// value.
constexpr uint32_t kGuard = 0xA5A5A5A5u;

// Looks at the raw bytes, padding included. Pass the record itself: given a pointer, it would
// check the bytes of the address.
template <typename T>
bool all_zero(const T& v) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&v);
    for (size_t i = 0; i < sizeof v; i++)
        if (p[i]) return false;
    return true;
}

// Builds a T with every byte 0xA5, for still_guarded to compare against later. Both work on raw
// bytes, so T has to be a plain, trivially copyable record. T appears just in the return type and
// cannot be deduced, hence calls such as guarded<PsxNetPad>().
template <typename T>
T guarded() {
    T v;
    std::memset(&v, 0xA5, sizeof v);
    return v;
}
template <typename T>
bool still_guarded(const T& v) {
    const T g = guarded<T>();
    return std::memcmp(&v, &g, sizeof v) == 0;
}

TEST(NetplaySession, QueriesAnswerNoSession) {
    // long long holds the differing integer results in one table, negative answers included.
    struct Row {
        const char* name;
        long long got, want;
    };
    // Handed to input_desync in the table. It reports no desync, so it must leave all three alone.
    uint32_t t = kGuard, l = kGuard, r = kGuard;
    // The calls run in list order while the array is being built, before the first check. The last
    // four rows are the ones with an answer other than 0. hash_confirm_through is given 77 and
    // still expects 0, so its argument is not simply handed back.
    const Row rows[] = {
        {"active", psx_netplay_active(), 0},
        {"is_resimulating", psx_netplay_is_resimulating(), 0},
        {"is_running", psx_netplay_is_running(), 0},
        {"ice_failed", psx_netplay_ice_failed(), 0},
        {"is_spectator", psx_netplay_is_spectator(), 0},
        {"host_spectates", psx_netplay_host_spectates(), 0},
        {"input_player", psx_netplay_input_player(), 0},
        {"sim_tick", psx_netplay_sim_tick(), 0},
        {"cd_bisect_active", psx_netplay_cd_bisect_active(), 0},
        {"needs_local_sample", psx_netplay_needs_local_sample(), 0},
        {"input_desync", psx_netplay_input_desync(&t, &l, &r), 0},
        {"peer_disconnected", psx_netplay_peer_disconnected(5000), 0},
        {"is_host", psx_netplay_is_host(), 0},
        {"request_save", psx_netplay_request_save(3), 0},
        {"request_load", psx_netplay_request_load(3), 0},
        {"in_load_barrier", psx_netplay_in_load_barrier(), 0},
        {"consume_load_apply_failed", psx_netplay_consume_load_apply_failed(), 0},
        {"remote_lead", psx_netplay_remote_lead(), 0},
        {"catchup_budget", psx_netplay_catchup_budget(), 0},
        {"resolved_through", psx_netplay_resolved_through(), 0},
        {"hash_confirm_through", psx_netplay_hash_confirm_through(77), 0},
        {"rollback_mode", psx_netplay_rollback_mode(), 0},
        {"local_slot", psx_netplay_local_slot(), -1},
        {"poll_admit", psx_netplay_poll_admit(), 1},
        {"input_delay", psx_netplay_input_delay(), 2},
        {"running_liveness_timeout_ms", psx_netplay_running_liveness_timeout_ms(), 1500},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.name;
    EXPECT_EQ(t, kGuard);
    EXPECT_EQ(l, kGuard);
    EXPECT_EQ(r, kGuard);
    EXPECT_STREQ(psx_netplay_transport_name(), "none");

    PsxNetplayConfig cfg;
    psx_netplay_config_defaults(&cfg);
    // Set explicitly, so that the refusal below cannot come from a configuration that is switched
    // off.
    cfg.enabled = 1;
    EXPECT_EQ(psx_netplay_start(&cfg), -1) << "a session cannot start";
    EXPECT_EQ(psx_netplay_start(nullptr), -1);
}

// In contrast to the queries above, these calls fill their outputs even without a session, and a
// return of 0 does not mean that nothing was written.
TEST(NetplaySession, OutputFillers) {
    // A start value unlike the expected one, so the write shows. Pad bits are active low: a set
    // bit is a released button, which makes 0xFFFF the neutral state and 0 every button held.
    uint16_t b = 0x1234;
    EXPECT_EQ(psx_netplay_live_pad_buttons(&b), 0);
    EXPECT_EQ(b, 0xFFFF) << "all released";
    EXPECT_EQ(psx_netplay_live_pad_buttons(nullptr), 0);

    // cap counts the terminating NUL. With cap 3 there is room for two characters and the NUL,
    // giving "of"; with cap 1 just the NUL fits; with cap 0 not even that may be written.
    struct Case {
        size_t cap;
        const char* want;  // null: the buffer untouched
    } cases[] = {{16, "off"}, {4, "off"}, {3, "of"}, {1, ""}, {0, nullptr}};
    for (const Case& c : cases) {
        char buf[16];
        // Leaves no NUL in the buffer, so the string comparison relies on the one the call writes.
        std::memset(buf, 'x', sizeof buf);
        uint32_t sim = kGuard;
        int lead = 99;
        psx_netplay_admit_wait_info(buf, c.cap, &sim, &lead);
        if (c.want) EXPECT_STREQ(buf, c.want) << "cap " << c.cap;
        else EXPECT_EQ(buf[0], 'x') << "cap 0 writes nothing";
        // Both numbers are set for every cap, including 0, where the text is skipped.
        EXPECT_EQ(sim, 0u);
        EXPECT_EQ(lead, 0);
    }
    psx_netplay_admit_wait_info(nullptr, 8, nullptr, nullptr);  // all optional

    char arch[8];
    std::memset(arch, 'x', sizeof arch);
    // Start at 9 so that being set to 0 is visible.
    int maxp = 9, count = 9;
    EXPECT_EQ(psx_netplay_diag_snapshot(arch, sizeof arch, &maxp, &count), 0);
    EXPECT_STREQ(arch, "off");
    EXPECT_EQ(maxp, 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(psx_netplay_diag_snapshot(nullptr, 0, nullptr, nullptr), 0);
    // The globals are separate from the outputs above: the snapshot reports a count of 0 while
    // g_np_slot_count holds 2.
    EXPECT_STREQ(g_np_diag_arch, "off");
    EXPECT_EQ(g_np_slot_count, 2);
}

// Runs the calls that return nothing used here and then looks for side effects: in the CPU record,
// in the pad handed to stage_local, and in whether a session has become active.
TEST(NetplaySession, StepsChangeNothing) {
    CPUState cpu;
    // A nonzero pattern, so a call that cleared or reset the record would be caught by the byte
    // comparison.
    std::memset(&cpu, 0x5C, sizeof cpu);
    const CPUState before = cpu;
    PsxNetPad pad = guarded<PsxNetPad>();
    psx_netplay_diag_tick();
    psx_netplay_shutdown();
    psx_netplay_cold_reset();
    psx_netplay_stage_local(&pad);
    psx_netplay_pad_trace_dev(0, 1, 1, 0xFFF7);
    psx_netplay_on_rb_snap_loaded();
    psx_netplay_hc_fork_recovery_restart();
    psx_netplay_hc_fork_recovery_clear();
    psx_netplay_cd_bisect_arm(10, 20);
    psx_netplay_touch_peer_liveness();
    psx_netplay_bind_guest_saves();
    psx_netplay_pump();
    psx_netplay_finish_frame();
    psx_netplay_catchup_consume_frame();
    psx_netplay_wait_recv(1);
    // The CPU is bound before poll_snap, so the poll is tried with a CPU both bound and passed in.
    psx_netplay_bind_cpu(&cpu);
    psx_netplay_poll_snap(&cpu, 0x80010000u);
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
    EXPECT_TRUE(still_guarded(pad));
    EXPECT_EQ(psx_netplay_active(), 0) << "nothing above starts a session";
}

TEST(NetplayHost, NoSessionSteps) {
    netplay_barrier_admit(0);
    netplay_barrier_admit(1);
    netplay_hold_last_present_tick();
    netplay_note_present();
    EXPECT_EQ(netplay_replay_catchup_should_live_present(100), 0);
    EXPECT_EQ(netplay_local_viewport_slot(), -1);
    // A 2 by 2 image. The width goes in by pointer, so a crop could change it, while the height
    // goes in by value. A return of 0 has to come with both width and pixels as they were.
    uint32_t px[4] = {1, 2, 3, 4};
    int w = 2;
    EXPECT_EQ(crop_present_to_netplay_local_viewport(px, &w, 2), 0);
    EXPECT_EQ(w, 2) << "frame untouched";
    EXPECT_EQ(px[1], 2u);
    apply_netplay_local_viewport_aspect(0);
}

// Every rollback query answers 0 while nothing is running, so the rows need no expected value of
// their own. The arguments are varied and mostly nonzero, which would expose an answer that merely
// repeats one of them.
TEST(NetplayRollback, QueriesAnswerInactive) {
    CPUState cpu{};
    // recover_null_pc could report an address here. Since it returns 0, the guard has to survive.
    uint32_t out_pc = kGuard;
    uint8_t blob[4] = {1, 2, 3, 4};
    struct Row {
        const char* name;
        long long got;
    };
    // Braces reject narrowing conversions, so a result whose type does not fit in long long, such
    // as an unsigned 64-bit count, needs an explicit cast.
    const Row rows[] = {
        {"top_level_resume_active", psx_netplay_rb_top_level_resume_active()},
        {"recover_null_pc", psx_netplay_rb_recover_null_pc(&cpu, &out_pc)},
        {"begin_rewind", psx_netplay_rb_begin_rewind(5, 0)},
        {"tip_extend", psx_netplay_rb_tip_extend(5, 1)},
        {"rewind_suppressed", psx_netplay_rb_rewind_suppressed()},
        {"fmv_defer_rewind", psx_netplay_rb_fmv_defer_rewind()},
        {"fmv_media_active", psx_netplay_rb_fmv_media_active()},
        {"lockstep_no_invent", psx_netplay_rb_lockstep_no_invent()},
        {"fmv_settle_active", psx_netplay_rb_fmv_settle_active()},
        {"fmv_desync_hold", psx_netplay_rb_fmv_desync_hold()},
        {"post_fmv_heal_eligible", psx_netplay_rb_post_fmv_heal_eligible()},
        {"fmv_episode_unsafe", psx_netplay_rb_fmv_episode_unsafe(9)},
        {"media_kf_probe_match", psx_netplay_rb_media_kf_probe_match(4, 0x1234)},
        {"media_kf_on_ready", psx_netplay_rb_media_kf_on_ready(blob, sizeof blob)},
        {"media_kf_busy", psx_netplay_rb_media_kf_busy()},
        {"take_promote_sweep", psx_netplay_rb_take_promote_sweep()},
        {"fmv_unlock_grace_active", psx_netplay_rb_fmv_unlock_grace_active()},
        {"boot_dig0_gate", psx_netplay_rb_boot_dig0_gate()},
        {"active", psx_netplay_rb_active()},
        {"is_resimulating", psx_netplay_rb_is_resimulating()},
        {"tip_holding", psx_netplay_rb_tip_holding()},
        {"episode_target", psx_netplay_rb_episode_target()},
        {"tip_hold_invent_slack", psx_netplay_rb_tip_hold_invent_slack()},
        {"tip_hold_rereplay_pending", psx_netplay_rb_tip_hold_rereplay_pending()},
        {"tip_hold_rereplay_from", psx_netplay_rb_tip_hold_rereplay_from()},
        {"tip_runway", psx_netplay_rb_tip_runway()},
        {"ignore_peer_frame_commit", psx_netplay_rb_ignore_peer_frame_commit(3, 4)},
        {"abort_resim_core_mismatch", psx_netplay_rb_abort_resim_core_mismatch(3, 1, 2)},
        {"load_pending", psx_netplay_rb_load_pending()},
        {"baseline_fork_cap", psx_netplay_rb_baseline_fork_cap()},
        {"try_admit", psx_netplay_rb_try_admit()},
        {"confirmed_frontier", psx_netplay_rb_confirmed_frontier(12)},
        {"confirmed_remaining", psx_netplay_rb_confirmed_remaining()},
        {"episode_count", psx_netplay_rb_episode_count()},
        {"take_replay_ticks", (long long)psx_netplay_rb_take_replay_ticks()},
        {"replay_ticks_total", (long long)psx_netplay_rb_replay_ticks_total()},
        {"phase", psx_netplay_rb_phase()},
        {"snap_count", psx_netplay_rb_snap_count()},
        {"sticky_bb_pc", psx_netplay_rb_sticky_bb_pc()},
        {"rtt_estimate_ms", psx_netplay_rb_rtt_estimate_ms()},
    };
    for (const Row& row : rows) EXPECT_EQ(row.got, 0) << row.name;
    EXPECT_EQ(out_pc, kGuard) << "recover_null_pc leaves out_pc alone";
}

// Two parts: first the rollback steps, which must leave the CPU record alone, then the copy made
// for the present digest, which is expected to work without an active rollback.
TEST(NetplayRollback, StepsAndPresentDigestCopy) {
    CPUState cpu;
    std::memset(&cpu, 0x3C, sizeof cpu);
    const CPUState before = cpu;
    // Just the CPU is supplied; the other bindings keep their defaults, and the steps below have
    // to cope with that.
    PsxNetplayRbBindings b{};
    b.cpu = &cpu;
    // Binding comes before start, and the later steps run after shutdown and cold reset, so they
    // are exercised on a stopped rollback.
    psx_netplay_rb_bind(&b);
    psx_netplay_rb_start();
    psx_netplay_rb_shutdown();
    psx_netplay_rb_cold_reset();
    psx_netplay_rb_poll(&cpu, 0x80010000u);
    psx_netplay_rb_flush_resume();
    psx_netplay_rb_request_snap(4);
    psx_netplay_rb_clear_fmv_desync_hold("test");
    psx_netplay_rb_request_post_fmv_heal_kf();
    psx_netplay_rb_poll_replay_stall();
    psx_netplay_rb_pump();
    psx_netplay_rb_boot_dig0_note_local(1);
    psx_netplay_rb_boot_dig0_note_peer(2);
    psx_netplay_rb_tip_hold_block_quiet(1);
    psx_netplay_rb_finish_frame();
    psx_netplay_rb_ownership_step();
    EXPECT_EQ(std::memcmp(&cpu, &before, sizeof cpu), 0);
    EXPECT_EQ(psx_netplay_rb_active(), 0);

    CPUState out;
    // A pattern different from the 0x3C in cpu, so that a copied record and an untouched one can
    // be told apart.
    std::memset(&out, 0x77, sizeof out);
    const CPUState untouched = out;
    psx_netplay_rb_cpu_for_present_digest(&out, nullptr);
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0) << "null input leaves the output alone";
    psx_netplay_rb_cpu_for_present_digest(nullptr, &cpu);  // no crash

    // Nonzero, so the cleared PC in the copy cannot be mistaken for a copied one.
    cpu.pc = 0x80012340u;
    psx_netplay_rb_cpu_for_present_digest(&out, &cpu);
    EXPECT_EQ(out.pc, 0u) << "the present digest ignores the PC";
    // With the one intended difference put back, a single comparison covers the rest of the
    // record.
    out.pc = cpu.pc;
    EXPECT_EQ(std::memcmp(&out, &cpu, sizeof cpu), 0) << "everything else copied";
}

// Without a session the scheduler has fixed answers: ticks map to themselves, pre_admit gives 0
// and a remote miss gives 1. The calls before the first check are made for their side effects, of
// which none may show.
TEST(NetplaySched, Answers) {
    PsxNpSchedBridge br{};
    np_sched_bind(&br);
    np_sched_reset_session();
    np_sched_sync_delay_from_session();
    np_sched_note_remote_hit();
    np_sched_post_admit(1);
    // The tag is read straight after this, before the clear, so an empty result means the text was
    // not kept. It has to be an empty string and not null, as EXPECT_STREQ tells the two apart.
    np_sched_set_admit_stall("waiting");
    EXPECT_STREQ(np_sched_admit_stall_tag(), "") << "no stall is ever recorded";
    np_sched_clear_admit_stall();
    np_sched_note_mispredict(3);
    np_sched_note_episode_boundary();
    psx_netplay_timesync_on_episode_boundary();
    np_sched_arm_absurd_invent_catchup();

    // The tick comes back unchanged at both ends of the range. A delay of 2 added to it would turn
    // 600 into 602 and wrap 0xFFFFFFFF to 1.
    for (uint32_t sim : {0u, 1u, 600u, 0xFFFFFFFFu}) EXPECT_EQ(np_sched_wire_for_sim(sim), sim);
    EXPECT_EQ(np_sched_real_delay_enabled(), 1);
    EXPECT_EQ(np_sched_pre_admit(10, 10, nullptr), 0);
    // A starting text other than the expected one shows that the pointer was really replaced.
    const char* reason = "unset";
    EXPECT_EQ(np_sched_on_remote_miss(1, 10, 10, nullptr, 0, &reason), 1);
    EXPECT_STREQ(reason, "stub");
    // The argument before the reason is 1 here and 0 above; the answer is 1 for both.
    EXPECT_EQ(np_sched_on_remote_miss(1, 10, 10, nullptr, 1, nullptr), 1) << "null reason pointer";
}

// Rewind is given a depth, an interval, an enable and a configuration, then a frame and navigation
// input, and still has to report itself disabled and closed.
TEST(NetplayRewind, NeverOpens) {
    CPUState cpu{};
    psx_rewind_set_depth(100);
    psx_rewind_set_interval(8);
    psx_rewind_set_enabled(1);
    psx_rewind_configure(0x12345678u, 0x80010000u);
    psx_rewind_note_frame();
    psx_rewind_poll(&cpu, 0x80010000u);
    psx_rewind_move(-1);
    psx_rewind_nav_held(1, 0, 0, 0, 1000);
    psx_rewind_present_tick(1000);
    // Evaluated from left to right, so is_open is asked right after toggle and would show an
    // overlay that the toggle had opened.
    const int answers[] = {psx_rewind_enabled(),  psx_rewind_toggle(),          psx_rewind_is_open(),
                           psx_rewind_needs_present(), psx_rewind_cancel(), psx_rewind_accept()};
    for (int a : answers) EXPECT_EQ(a, 0);
    EXPECT_EQ(psx_rewind_is_open(), 0) << "the hotkey's toggle leaves the overlay closed";
    EXPECT_EQ(psx_rewind_slide(), 0.0f);

    uint32_t dummy = 0;
    // Starts as a valid address, and the sizes start at 7, so clearing them is visible. Unlike the
    // lobby getters, which leave their outputs alone, this call resets them to null and 0 when it
    // has no image.
    const uint32_t* px = &dummy;
    int w = 7, h = 7;
    EXPECT_EQ(psx_rewind_overlay_image(&px, &w, &h), 0);
    EXPECT_EQ(px, nullptr);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // Each output is optional.
    EXPECT_EQ(psx_rewind_overlay_image(nullptr, nullptr, nullptr), 0);
    psx_rewind_shutdown();
}

// Every entry answers -1, including local_wire_slot and member_latency_ms, which ask for a value
// instead of requesting something. For those two, 0 would read as a slot number or a latency.
TEST(NetplayLobby, RequestsRefused) {
    PsxLobbyMatchCaps caps{};
    // Run from left to right, so the later requests follow a connection attempt and are still
    // refused.
    const int refused[] = {
        psx_lobby_connect("ws://127.0.0.1:8765"),
        psx_lobby_create("room", "", "game", "0.1.1", "fp", &caps),
        psx_lobby_join("id", "", "me"),
        psx_lobby_leave(),
        psx_lobby_kick(1),
        psx_lobby_spectator_slot(0),
        psx_lobby_local_wire_slot(),
        psx_lobby_move_member(0, 1),
        psx_lobby_set_match_caps(&caps),
        psx_lobby_member_latency_ms(0),
        psx_lobby_send_server_chat("hi"),
        psx_lobby_send_signal("offer", 0, "sdp"),
        psx_lobby_request_turn_credentials(),
        psx_lobby_set_ready(1),
        psx_lobby_send_chat("hi"),
        psx_lobby_seat_move_self(2),
        psx_lobby_seat_swap_request(1),
        psx_lobby_seat_swap_respond(1),
        psx_lobby_request_start(&caps),
    };
    // The number in the message is the position in the list counted from 0: 0 is connect and 4 is
    // kick.
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; i++) EXPECT_EQ(refused[i], -1) << "request " << i;
    EXPECT_EQ(psx_lobby_connected(), 0) << "connect did not connect";
}

// Goes through the lobby's getters, then its setters, then reads back. Getters that return 0 must
// not touch the records or buffers given to them, so a caller has to check the result before using
// the output.
TEST(NetplayLobby, QueriesAndRecords) {
    // Each getter gets its own record, which ties a damaged guard to one call.
    PsxLobbyRow row = guarded<PsxLobbyRow>();
    PsxLobbyMember member = guarded<PsxLobbyMember>();
    PsxLobbyChatMsg chat = guarded<PsxLobbyChatMsg>(), server_chat = guarded<PsxLobbyChatMsg>();
    int type = 5, flag = 5, from = 5;
    char text[8] = "guard", who[8] = "guard";
    // member_get runs before member_is_host, so the latter sees a record still full of guard bytes
    // and has to answer 0 even so.
    const int zeros[] = {
        psx_lobby_connected(),       psx_lobby_connecting(),       psx_lobby_list_count(),
        psx_lobby_list_get(0, &row), psx_lobby_allow_spectators_pref(), psx_lobby_allow_spectators(),
        psx_lobby_max_spectators(),  psx_lobby_spectator_count(),  psx_lobby_local_is_spectator(),
        psx_lobby_in_lobby(),        psx_lobby_is_host(),          psx_lobby_member_count(),
        psx_lobby_member_get(0, &member), psx_lobby_server_chat_count(), psx_lobby_server_chat_get(0, &server_chat),
        psx_lobby_member_is_host(&member), psx_lobby_poll_signal(&type, &flag, text, sizeof text),
        psx_lobby_local_ready(),     psx_lobby_all_ready(),        psx_lobby_seat_swap_incoming(who, sizeof who, &from),
        psx_lobby_seat_swap_outgoing(), psx_lobby_chat_count(),    psx_lobby_chat_get(0, &chat),
        psx_lobby_launch_pending(),
    };
    for (size_t i = 0; i < sizeof zeros / sizeof zeros[0]; i++) EXPECT_EQ(zeros[i], 0) << "query " << i;
    EXPECT_TRUE(still_guarded(row));
    EXPECT_TRUE(still_guarded(member));
    EXPECT_TRUE(still_guarded(chat));
    EXPECT_TRUE(still_guarded(server_chat));
    EXPECT_EQ(type, 5);
    EXPECT_EQ(flag, 5);
    EXPECT_EQ(from, 5);
    EXPECT_STREQ(text, "guard");
    EXPECT_STREQ(who, "guard");

    EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
    // Valid seats run from 0 to 7. The rows test both edges, -1 and 8, and also 64, the spectator
    // slot base, which does not count as a seat.
    const struct {
        int slot, want;
    } seats[] = {{-1, 0}, {0, 1}, {7, 1}, {8, 0}, {64, 0}};
    for (const auto& s : seats) EXPECT_EQ(psx_lobby_seat_valid(s.slot), s.want) << "seat " << s.slot;

    for (const char* t : {psx_lobby_display_name(), psx_lobby_player_id(), psx_lobby_disc_fp(),
                          psx_lobby_host_player_id()}) {
        // The texts are never null, so callers can use them without a check. ASSERT ends the test
        // before a null pointer gets any further.
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, "");
    }
    // Checked before it is dereferenced on the next line.
    ASSERT_NE(psx_lobby_join_info(), nullptr);
    EXPECT_TRUE(all_zero(*psx_lobby_join_info()));
    EXPECT_TRUE(all_zero(*psx_lobby_match_caps()));
    EXPECT_TRUE(all_zero(*psx_lobby_turn_credentials()));
    EXPECT_TRUE(all_zero(*psx_lobby_bios_offer()));
    EXPECT_TRUE(all_zero(*psx_lobby_memcard_offer()));

    // Nonzero contents, so an offer that was kept would make the all_zero check below fail.
    PsxLobbyBiosOffer bios{1, 1, 0, 1};
    PsxLobbyMemcardOffer card{1, 1, 1};
    psx_lobby_disconnect();
    psx_lobby_set_display_name("me");
    psx_lobby_pump();
    psx_lobby_request_list();
    psx_lobby_set_game_identity("game", "0.1.1");
    psx_lobby_set_disc_fp("fp");
    psx_lobby_set_max_slots(4);
    psx_lobby_set_allow_spectators(1);
    psx_lobby_resume_waiting_room_rtt();
    psx_lobby_clear_signals();
    psx_lobby_set_ice_signal_accept(1);
    psx_lobby_set_bios_offer(&bios);
    psx_lobby_set_memcard_offer(&card);
    psx_lobby_seat_swap_clear();
    psx_lobby_chat_clear();
    psx_lobby_clear_launch_pending();
    // The name and the BIOS offer were both set a few lines up, so empty answers here show that
    // the setters stored nothing.
    EXPECT_STREQ(psx_lobby_display_name(), "") << "setters keep nothing";
    EXPECT_TRUE(all_zero(*psx_lobby_bios_offer()));
    EXPECT_EQ(psx_lobby_list_count(), 0);
}

TEST(NetplayLobby, ComputedValues) {
    EXPECT_STREQ(psx_lobby_game_version(), "0.1.1");

    // "openbios" is 8 characters and needs 9 bytes with its NUL, so cap 8 fails and cap 9
    // succeeds. It is all or nothing: a short buffer is left alone and gets no cut text, unlike in
    // psx_netplay_admit_wait_info.
    const struct {
        size_t cap;
        int want;
    } caps[] = {{0, -1}, {8, -1}, {9, 0}, {32, 0}};
    for (const auto& c : caps) {
        char buf[32];
        std::memset(buf, 'x', sizeof buf);
        EXPECT_EQ(psx_lobby_settle_session_bios(buf, c.cap), c.want) << "cap " << c.cap;
        if (c.want == 0) EXPECT_STREQ(buf, "openbios") << "cap " << c.cap;
        else EXPECT_EQ(buf[0], 'x') << "cap " << c.cap << " leaves the buffer alone";
    }
    EXPECT_EQ(psx_lobby_settle_session_bios(nullptr, 32), -1);

    // An empty variable counts as unset and gives the default; any other text here is returned as
    // it stands.
    const struct {
        const char* value;  // null: unset
        const char* want;
    } urls[] = {{nullptr, "ws://127.0.0.1:8765"}, {"", "ws://127.0.0.1:8765"}, {"wss://lobby.example:9000", "wss://lobby.example:9000"}};
    for (const auto& u : urls) {
        if (u.value) setenv("PSX_NET_LOBBY_URL", u.value, 1);
        else unsetenv("PSX_NET_LOBBY_URL");
        // Environment values are cached, so without this reset a row could see the value from the
        // row before.
        psx_env_reset_cache_for_tests();
        EXPECT_STREQ(psx_lobby_default_url(), u.want) << (u.value ? u.value : "(unset)");
    }
    // Leaves the environment and its cache as later tests expect them.
    unsetenv("PSX_NET_LOBBY_URL");
    psx_env_reset_cache_for_tests();
}

}  // namespace
