// The netplay configuration record from defaults and the environment, pad
// normalisation, and the offline Start-button diagnostics.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "brevian/common/psx_common.h"
#include "brevian/netplay/psx_netplay.h"

namespace {

// Every variable the rows below set is listed here. One that is missing would leak from the
// caller's shell, or from an earlier row, into later checks.
const char* const kVars[] = {"PSX_NETPLAY", "PSX_NET_SLOT", "PSX_NET_SLOTS", "PSX_NET_INPUT_PLAYER",
                             "PSX_NET_DELAY", "PSX_NET_PREDICTION", "PSX_NET_SESSION_ID", "PSX_NET_BIND",
                             "PSX_NET_PEER", "PSX_NET_TRANSPORT", "PSX_NET_FORCE_TURN", "PSX_NET_MODE",
                             "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES"};

// Unsetting alone is not enough: values already read may be held in a cache, so it is dropped as
// well. Callers set their own variable afterwards, before anything reads the environment again.
void clear_env() {
    for (const char* v : kVars) unsetenv(v);
    psx_env_reset_cache_for_tests();
}

TEST(NetplayConfig, Defaults) {
    PsxNetplayConfig c;
    // The record is filled with a non-zero pattern first, so a field the defaults forget to write
    // shows up as garbage instead of passing as 0.
    std::memset(&c, 0x5A, sizeof c);
    psx_netplay_config_defaults(&c);
    EXPECT_EQ(c.enabled, 0);
    EXPECT_EQ(c.local_slot, 0);
    EXPECT_EQ(c.slot_count, 2);
    EXPECT_EQ(c.input_player, -1);
    EXPECT_EQ(c.input_delay, 2);
    EXPECT_EQ(c.input_prediction, 4);
    EXPECT_EQ(c.session_id, 1u);
    EXPECT_STREQ(c.bind_hostport, "0.0.0.0:7777");
    EXPECT_STREQ(c.peer_hostport, "");
    for (int p : c.port_of_slot) EXPECT_EQ(p, 0);
    EXPECT_EQ(c.occupied_mask, 0u);
    EXPECT_EQ(c.transport, 0);
    EXPECT_EQ(c.rollback, 0);
    // Index 63 is the last byte of the text, far past the end of the default address, so it is
    // zero only if the whole buffer was cleared.
    EXPECT_EQ(c.bind_hostport[63], 0) << "the rest of the text is cleared";
    // Both calls have to accept a null record; the test passes if they simply return.
    psx_netplay_config_defaults(nullptr);
    psx_netplay_apply_env(nullptr);
}

// One row sets one variable on top of the defaults, with an optional starting state, and tests the
// resulting record.
struct EnvRow {
    const char* what;
    const char* var;
    std::string value;
    std::function<void(PsxNetplayConfig&)> before;  // state the row starts from
    // Looks only at the field the row is about; other fields are not compared.
    std::function<bool(const PsxNetplayConfig&)> check;
    // When false, stderr has to stay empty, so a value that is quietly ignored is told apart from
    // one that is refused.
    bool refused;  // one stderr line naming the variable
};

// Unknown mode and transport words are ignored without a message and keep the current setting,
// whereas bad numbers and over-long addresses keep it and print a line. Rows that expect a value
// to be kept or cleared start from the opposite of the default where the default would hide the
// result.
TEST(NetplayConfig, EnvironmentRows) {
    const auto none = [](PsxNetplayConfig&) {};
    // 63 characters plus the terminating zero fill the address buffer exactly; 64 leave no room
    // for it, and the text is refused whole, not cut short.
    const std::string a63(63, 'a'), a64(64, 'a');
    // Numbers must be plain decimal in full: "3x", " 3" and "0x10" are refused. Slots run from 0
    // to 8 and the slot count from 1 to 9; slot 8 is accepted while the count is still 2, so the
    // two are not checked against each other. The memory card and spectate switches go off for a
    // leading 0, even in "0x", and an empty memory card value changes nothing. PSX_NETPLAY can
    // only switch on: "0" leaves an enabled record enabled.
    const EnvRow rows[] = {
        {"mode rb", "PSX_NET_MODE", "rb", none, [](auto& c) { return c.rollback == 1; }, false},
        {"mode rollback", "PSX_NET_MODE", "rollback", none, [](auto& c) { return c.rollback == 1; }, false},
        {"mode rbx ignored", "PSX_NET_MODE", "rbx", none, [](auto& c) { return c.rollback == 0; }, false},
        {"mode RB ignored", "PSX_NET_MODE", "RB", none, [](auto& c) { return c.rollback == 0; }, false},
        {"mode rbx keeps rollback", "PSX_NET_MODE", "rbx", [](auto& c) { c.rollback = 1; },
         [](auto& c) { return c.rollback == 1; }, false},
        {"mode delay-sync", "PSX_NET_MODE", "delay-sync", [](auto& c) { c.rollback = 1; },
         [](auto& c) { return c.rollback == 0; }, false},
        {"mode delay", "PSX_NET_MODE", "delay", [](auto& c) { c.rollback = 1; },
         [](auto& c) { return c.rollback == 0; }, false},
        {"transport Ice ignored", "PSX_NET_TRANSPORT", "Ice", none, [](auto& c) { return c.transport == 0; }, false},
        {"transport ICE", "PSX_NET_TRANSPORT", "ICE", none, [](auto& c) { return c.transport == 1; }, false},
        {"transport lan", "PSX_NET_TRANSPORT", "lan", none, [](auto& c) { return c.transport == 2; }, false},
        {"guest memcard 0", "PSX_NET_GUEST_MEMCARD", "0", [](auto& c) { c.guest_memcard = 1; },
         [](auto& c) { return c.guest_memcard == 0; }, false},
        {"guest memcard empty", "PSX_NET_GUEST_MEMCARD", "", [](auto& c) { c.guest_memcard = 1; },
         [](auto& c) { return c.guest_memcard == 1; }, false},
        {"guest memcard yes", "PSX_NET_GUEST_MEMCARD", "yes", none, [](auto& c) { return c.guest_memcard == 1; },
         false},
        {"host spectates 0x", "PSX_NET_HOST_SPECTATES", "0x", [](auto& c) { c.host_spectates = 1; },
         [](auto& c) { return c.host_spectates == 0; }, false},
        {"netplay 1", "PSX_NETPLAY", "1", none, [](auto& c) { return c.enabled == 1; }, false},
        {"netplay 00 off", "PSX_NETPLAY", "00", none, [](auto& c) { return c.enabled == 0; }, false},
        {"netplay 0 never clears", "PSX_NETPLAY", "0", [](auto& c) { c.enabled = 1; },
         [](auto& c) { return c.enabled == 1; }, false},
        {"force turn", "PSX_NET_FORCE_TURN", "yes", none, [](auto& c) { return c.force_turn == 1; }, false},
        {"bind 63 characters", "PSX_NET_BIND", a63, none, [a63](auto& c) { return c.bind_hostport == a63; }, false},
        {"bind 64 characters refused", "PSX_NET_BIND", a64, none,
         [](auto& c) { return !std::strcmp(c.bind_hostport, "0.0.0.0:7777"); }, true},
        {"peer", "PSX_NET_PEER", "10.0.0.2:7777", none,
         [](auto& c) { return !std::strcmp(c.peer_hostport, "10.0.0.2:7777"); }, false},
        {"peer 64 characters refused", "PSX_NET_PEER", a64, none, [](auto& c) { return c.peer_hostport[0] == 0; },
         true},
        {"slot 8", "PSX_NET_SLOT", "8", none, [](auto& c) { return c.local_slot == 8; }, false},
        {"slot 9 refused", "PSX_NET_SLOT", "9", none, [](auto& c) { return c.local_slot == 0; }, true},
        {"slot -1 refused", "PSX_NET_SLOT", "-1", none, [](auto& c) { return c.local_slot == 0; }, true},
        {"slot 3x refused", "PSX_NET_SLOT", "3x", none, [](auto& c) { return c.local_slot == 0; }, true},
        {"slots 9", "PSX_NET_SLOTS", "9", none, [](auto& c) { return c.slot_count == 9; }, false},
        {"slots 0 refused", "PSX_NET_SLOTS", "0", none, [](auto& c) { return c.slot_count == 2; }, true},
        {"slots 10 refused", "PSX_NET_SLOTS", "10", none, [](auto& c) { return c.slot_count == 2; }, true},
        {"input player -1", "PSX_NET_INPUT_PLAYER", "-1", [](auto& c) { c.input_player = 1; },
         [](auto& c) { return c.input_player == -1; }, false},
        {"delay 6", "PSX_NET_DELAY", "6", none, [](auto& c) { return c.input_delay == 6; }, false},
        {"delay past int refused", "PSX_NET_DELAY", "2147483648", none, [](auto& c) { return c.input_delay == 2; },
         true},
        {"prediction with a blank refused", "PSX_NET_PREDICTION", " 3", none,
         [](auto& c) { return c.input_prediction == 4; }, true},
        {"session id largest", "PSX_NET_SESSION_ID", "4294967295", none,
         [](auto& c) { return c.session_id == 4294967295u; }, false},
        {"session id past 32 bits refused", "PSX_NET_SESSION_ID", "4294967296", none,
         [](auto& c) { return c.session_id == 1u; }, true},
        {"session id hexadecimal refused", "PSX_NET_SESSION_ID", "0x10", none,
         [](auto& c) { return c.session_id == 1u; }, true},
    };
    for (const EnvRow& r : rows) {
        clear_env();
        setenv(r.var, r.value.c_str(), 1);
        PsxNetplayConfig c;
        psx_netplay_config_defaults(&c);
        // Runs after the defaults and before the environment, so a row can seed a value that the
        // variable should then change or leave alone.
        r.before(c);
        testing::internal::CaptureStderr();
        psx_netplay_apply_env(&c);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(r.check(c)) << r.what;
        if (r.refused) {
            // This check also rules out an empty capture, which the next one would let through:
            // with no text, find gives npos and size() - 1 wraps to the same value.
            EXPECT_NE(err.find(r.var), std::string::npos) << r.what << ": " << err;
            // The first newline has to be the last character, which means exactly one complete
            // line.
            EXPECT_EQ(err.find('\n'), err.size() - 1) << r.what << ": one line: " << err;
        } else {
            EXPECT_EQ(err, "") << r.what;
        }
    }
    // The last row's variable would otherwise stay set for the tests that follow in this process.
    clear_env();
}

TEST(NetplayConfig, UnsetVariablesChangeNothing) {
    clear_env();
    PsxNetplayConfig a, b;
    psx_netplay_config_defaults(&a);
    psx_netplay_config_defaults(&b);
    psx_netplay_apply_env(&b);
    // Compares raw bytes, padding included. Neither record is initialised beforehand, so equality
    // also depends on the defaults filling the whole object.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}

// Analog axes from 105 to 151 snap to the centre of 128, that is 23 to either side; 104 and 152
// pass through unchanged. A digital pad has all four axes centred whatever they held. The buttons
// are never altered, and the last field comes out as 1 even when it went in as 0.
TEST(NetplayPad, Normalisation) {
    const struct {
        const char* what;
        PsxNetPad in, want;
    } cases[] = {
        {"analog: 151 is centre, 152 stays", {0xFFF7, 151, 152, 105, 104, 1, 0}, {0xFFF7, 128, 152, 128, 104, 1, 1}},
        {"analog: the extremes stay", {0xFFFF, 0, 255, 106, 150, 1, 1}, {0xFFFF, 0, 255, 128, 128, 1, 1}},
        {"digital: every axis centred", {0x0000, 0, 255, 10, 200, 0, 0}, {0x0000, 128, 128, 128, 128, 0, 1}},
    };
    // A two-byte button word and six single bytes leave no padding, which is what makes the memcmp
    // below a fair comparison of fields.
    static_assert(sizeof(PsxNetPad) == 8, "the pad sample is 8 bytes");
    for (const auto& c : cases) {
        PsxNetPad p = c.in;
        psx_netplay_normalize_pad(&p);
        // The unary plus turns the byte-sized fields into int, so a failure prints numbers and not
        // characters.
        EXPECT_EQ(std::memcmp(&p, &c.want, sizeof p), 0)
            << c.what << ": got lx=" << +p.lx << " ly=" << +p.ly << " rx=" << +p.rx << " ry=" << +p.ry
            << " connected=" << +p.connected;
    }
    psx_netplay_normalize_pad(nullptr);
}

// The diagnostics read their switches once and keep counters, so each test has to begin and end
// with that state cleared.
class StartDiag : public testing::Test {
protected:
    void SetUp() override { reset(); }
    // The variables are removed before the reset; otherwise the next read could pick up a switch
    // this test had set.
    void TearDown() override {
        unsetenv("PSX_START_BISECT");
        unsetenv("PSX_START_CONSUMER");
        unsetenv("PSX_START_BISECT_NO_CATCHUP");
        reset();
    }
    // Both resets are needed after changing a variable: one drops cached environment values, the
    // other the switches and counters already derived from them.
    static void reset() {
        psx_env_reset_cache_for_tests();
        psx_start_diag_reset_for_tests();
    }
    // Counts occurrences by moving on one character after each hit, so overlapping matches would
    // count too. The needle must not be empty.
    static size_t count(const std::string& s, const std::string& needle) {
        size_t n = 0;
        for (size_t at = s.find(needle); at != std::string::npos; at = s.find(needle, at + 1)) n++;
        return n;
    }
};

TEST_F(StartDiag, SwitchOnlyForExactlyOne) {
    // Near misses such as "1 " and "11" stay off, so the value is matched in full and not by its
    // first character or its numeric value.
    for (const char* v : {"1 ", "11", "yes", "0", ""}) {
        setenv("PSX_START_BISECT", v, 1);
        reset();
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_start_bisect_enabled(), 0) << "'" << v << "'";
        // With the switch off, a log call must be silent as well.
        psx_start_bisect_log("sdl", 1, 1, 1, 1, 1, 0, 0, 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "'" << v << "'";
    }
    setenv("PSX_START_BISECT", "1", 1);
    reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    EXPECT_EQ(psx_start_bisect_enabled(), 1);
    // Removing the variable without a reset shows that the answer is remembered.
    unsetenv("PSX_START_BISECT");
    EXPECT_EQ(psx_start_bisect_enabled(), 1) << "read once";
    const std::string err = testing::internal::GetCapturedStderr();
    // The three escaped bytes are the UTF-8 form of a long dash. The whole capture is compared, so
    // a second notice from any of the three calls would fail here.
    EXPECT_EQ(err,
              "brevian: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold "
              "Start 1s offline + online; compare streams)\n")
        << "the notice exactly once";

    // No reset is needed, because nothing has asked for this switch since the last one.
    setenv("PSX_START_BISECT_NO_CATCHUP", "1", 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_no_catchup(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brevian: start-bisect NO catch-up budget\n");
    // Turning on one switch must not turn on the other five; a zero sum checks them together.
    EXPECT_EQ(psx_start_bisect_no_gc_update_in_admit() + psx_start_bisect_no_tiphold_capture() +
                  psx_start_bisect_no_replay_produce() + psx_start_bisect_spin_log() + psx_start_consumer_enabled(),
              0);
}

TEST_F(StartDiag, BisectLine) {
    setenv("PSX_START_BISECT", "1", 1);
    reset();
    // Called before the capture starts so that the one-time notice is printed here and the
    // captured text begins with the first sample line.
    psx_start_bisect_enabled();
    testing::internal::CaptureStderr();
    // Negative samples print as "na" and other non-zero values as 1: sdl -1 and sio -3 become na,
    // cap 5 and resim 7 become 1.
    psx_start_bisect_log("cap", 42, -1, 5, 0, -3, 1, 0, 7);
    // A null path prints as "?", and the line number carries on to 2.
    psx_start_bisect_log(nullptr, 43, 1, 1, 1, 1, 0, 1, 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const size_t nl = err.find('\n');
    ASSERT_NE(nl, std::string::npos);
    // The first part loses its newline and the second keeps it, which is why only the second
    // expectation ends in one. The time in the middle varies, so each line is checked by its start
    // and its tail.
    const std::string first = err.substr(0, nl), second = err.substr(nl + 1);
    EXPECT_EQ(first.rfind("brevian: start-bisect n=1 mode=offline path=cap wall_ms=", 0), 0u) << first;
    EXPECT_NE(first.find(" sim=42 sdl=na cap=1 deb=0 sio=na latch=1 tip_hold=0 resim=1"), std::string::npos)
        << first;
    EXPECT_EQ(second.rfind("brevian: start-bisect n=2 mode=offline path=? ", 0), 0u) << second;
    EXPECT_NE(second.find(" sim=43 sdl=1 cap=1 deb=1 sio=1 latch=0 tip_hold=1 resim=0\n"), std::string::npos)
        << second;
}

TEST_F(StartDiag, ConsumerEdges) {
    // This call also makes the switch settle on off, so the reset below is needed before the new
    // value can be seen.
    EXPECT_EQ(psx_start_consumer_offline_frame(), 0u) << "off: no counting";
    setenv("PSX_START_CONSUMER", "1", 1);
    reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
    EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
    const std::string notice = testing::internal::GetCapturedStderr();
    // Two counted frames, but the notice may appear only once.
    EXPECT_EQ(count(notice, "start-consumer ON"), 1u) << notice;

    const uint16_t up = 0xFFFF, down = 0xFFF7;  // Start is bit 3, active low
    // A line is printed for a slot's first note, for a change of Start, and for a new sim number
    // even without a change. A first note has nothing to compare with, so slot 1 starting with the
    // button down shows "-" and not a press. The escaped bytes are UTF-8 arrows, down for a press
    // and up for a release.
    const struct {
        int slot;
        uint32_t sim;
        uint16_t buttons;
        const char* edge;  // null: nothing printed
    } notes[] = {
        {0, 1, up, "-"},         // a slot's first note
        {0, 1, up, nullptr},     // same sim, same state
        {0, 1, down, "\xE2\x86\x93"},
        {0, 2, down, "-"},       // new sim, no change
        {0, 3, up, "\xE2\x86\x91"},
        {1, 3, down, "-"},       // slots are independent
        {3, 4, down, nullptr},   // outside 0..2
        {-1, 4, down, nullptr},
    };
    // Mirrors the printed line number, which is shared by all slots and does not advance for
    // silent notes.
    uint32_t n = 0;
    for (const auto& c : notes) {
        testing::internal::CaptureStderr();
        psx_start_consumer_note(c.slot, c.sim, c.buttons);
        const std::string line = testing::internal::GetCapturedStderr();
        if (!c.edge) {
            EXPECT_EQ(line, "") << "slot " << c.slot << " sim " << c.sim;
            continue;
        }
        n++;
        char head[160];
        // The expected text stops at wall_ms= because the time after it changes from run to run;
        // the fixed tail is checked separately.
        std::snprintf(head, sizeof head, "brevian: start-consumer n=%u mode=offline sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=",
                      n, c.sim, c.slot, c.buttons == down, c.edge, c.buttons);
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_NE(line.find(" resim=0\n"), std::string::npos) << line;
    }
}

}  // namespace
