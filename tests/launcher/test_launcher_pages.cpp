// The mods page's and the netplay pages' rules over a fake mod provider and
// a fake netplay table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "brevian/launcher/launcher_mods_page.h"
#include "brevian/launcher/launcher_netplay_page.h"
#include "brevian/platform/psx_platform.h"
#include "pages_fakes.h"

namespace {

// Exercises the rules behind the mods page and the netplay, lobby, chat and settings pages by
// calling them directly on a launcher model. A typical test builds the model over a fake netplay
// table, a fake mod provider or neither, sets the result the fake is to give, and calls one rule.
// It then reads back the model's fields and status text, and the fake's list of calls, where both
// presence and order matter. Some rules keep state outside the model, so the tests that touch it
// call a reset function to stay independent. The helper here puts a model into the passed or
// failed disc state that creating and joining a lobby depend on.
void disc_good(LauncherModel* m, bool good) {
    m->rom_present = good;
    m->verify.verdict = good ? 1 : 3;
    m->verify.netplay_ok = good;
    std::snprintf(m->verify.disc_fp, sizeof m->verify.disc_fp, "%s", good ? "abcd" : "");
}

}  // namespace

// ---------------------------------------------------------------- mods

TEST(ModsPage, IntegerOptions) {
    // A typed value is first held to the range and then rounded down to a step counted from min,
    // not from zero. With min 1 and step 3 the grid is 1, 4, 7, 10, so 8 gives 7; with min 0, 12
    // is cut to 10 and lands on 9. Step 0 leaves the value as typed. The last row spans the whole
    // int64_t range, where max minus min is 2^64 - 1 and does not fit a signed 64-bit value, so
    // the distance has to be taken unsigned.
    struct Case {
        int64_t typed, min, max, step, want;
    } cases[] = {
        {8, 0, 10, 3, 6},  {12, 0, 10, 3, 9}, {-5, 0, 10, 3, 0}, {8, 1, 10, 3, 7},
        {8, 0, 10, 0, 8},  {8, 0, 10, 1, 8},  {7, -10, 10, 5, 5}, {INT64_MAX, INT64_MIN, INT64_MAX, 2, INT64_MAX - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mod_integer_commit_value(c.typed, c.min, c.max, c.step), c.want) << c.typed << " step " << c.step;
    // The fallback 3 is returned unless the whole text is a number: trailing letters, an empty
    // text and a value one above INT64_MAX all give it. A leading space is accepted.
    struct Parse {
        const char* text;
        int64_t want;
    } parses[] = {{"42", 42}, {"-4", -4}, {"abc", 3}, {"12x", 3}, {"", 3}, {" 5", 5}, {"9223372036854775808", 3}};
    for (const Parse& p : parses) EXPECT_EQ(mod_parse_integer(p.text, 3), p.want) << p.text;
    // A null text is a valid input and counts as unparsable.
    EXPECT_EQ(mod_parse_integer(nullptr, 3), 3);
    EXPECT_TRUE(mod_option_ticked("true"));
    // Only the exact lower-case word counts as ticked; other spellings, and even one trailing
    // space, read as off.
    for (const char* v : {"True", "TRUE", "1", "yes", "", "true "}) EXPECT_FALSE(mod_option_ticked(v)) << v;
    // The second choice gets no label, so its preview falls back to the value. A value that
    // matches no choice is shown as it is, so a stale setting stays visible.
    std::vector<RecompLauncherCModChoice> choices(2);
    std::snprintf(choices[0].value, 128, "a");
    std::snprintf(choices[0].label, 128, "Alpha");
    std::snprintf(choices[1].value, 128, "b");
    EXPECT_EQ(mod_choice_preview("a", choices), "Alpha");
    EXPECT_EQ(mod_choice_preview("b", choices), "b");
    EXPECT_EQ(mod_choice_preview("z", choices), "z");
}

TEST(ModsPage, FeatureListOrderFilterAndSearch) {
    // The order these are added in gives the provider indices 0 to 6, which the expected list
    // below refers to.
    FakeMods mods;
    mods.add("p2", "x", "Zoom", "Camera");
    mods.add("p1", "b", "Alpha", "Camera");
    mods.add("p1", "a", "Alpha", "Camera");
    mods.add("p1", "a", "Alpha", "Camera").channel = RECOMP_MOD_CHANNEL_EXPERIMENTAL;  // equal keys: provider order
    mods.add("p1", "h", "Hidden", "").hidden = 1;
    mods.add("p1", "hv", "Hidden but on", "", 1).hidden = 1;
    mods.add("p3", "g", "General thing", "");
    PagesModel m = make_model(nullptr, &mods);
    // Far beyond the seven features, to show that building the list also repairs the selection.
    // The 6 it ends on is a provider index, as the list itself has only six rows, 0 to 5.
    m->mod_selected = 50;
    std::vector<ModFeatureListItem> list;
    mod_build_feature_list(m.get(), list);
    EXPECT_EQ(m->mod_selected, 6);
    std::vector<int> order;
    for (const auto& it : list) order.push_back(it.index);
    // The empty group sorts first, giving 6 and 5 by name, then Camera. Inside Camera the name
    // decides and then the id, so both "a" rows come before "b", and Zoom is last. Index 4 is
    // missing because it is hidden and off, while the hidden but enabled 5 is still listed.
    EXPECT_EQ(order, (std::vector<int>{6, 5, 2, 3, 1, 0}));

    // Features 2 and 3 differ only in their channel, so this match on 3 alone shows that the
    // search also looks at the channel.
    std::snprintf(m->mod_search, sizeof m->mod_search, "exp");
    mod_build_feature_list(m.get(), list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].index, 3);
    // No feature has this word in its name, so the four hits come from the group text, compared
    // without regard to case.
    std::snprintf(m->mod_search, sizeof m->mod_search, "CAMERA");
    mod_build_feature_list(m.get(), list);
    EXPECT_EQ(list.size(), 4u);

    // With no features at all the selection still becomes 0, so code that uses mod_selected as an
    // index must check for an empty list first.
    mods.features.clear();
    mod_build_feature_list(m.get(), list);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(m->mod_selected, 0);

    RecompLauncherCModPackage pkg{};
    std::snprintf(pkg.name, sizeof pkg.name, "Widescreen");
    std::snprintf(pkg.author, sizeof pkg.author, "Ada");
    // An empty search matches any package; otherwise a part of the name or of the author is
    // enough, in either case.
    EXPECT_TRUE(mod_text_matches("", pkg));
    EXPECT_TRUE(mod_text_matches("wIDE", pkg));
    EXPECT_TRUE(mod_text_matches("ada", pkg));
    EXPECT_FALSE(mod_text_matches("zzz", pkg));
}

TEST(ModsPage, EnableAllAndDisableAll) {
    FakeMods mods;
    mods.add("p", "a", "A");
    mods.add("p", "h", "Hidden").hidden = 1;
    PagesModel m = make_model(nullptr, &mods);
    set_all_mod_features(m.get(), true);
    EXPECT_EQ(mods.features[1].enabled, 1);  // hidden features are switched too
    EXPECT_STREQ(m->mod_status, "All mod features enabled. Changes apply on PLAY.");

    // The second change fails: the first is switched back, the error shown.
    mods.add("p", "c", "C", "", 1);
    mods.calls.clear();
    // fail_enable_at is compared with this running count, which starts at zero, so resetting it
    // and asking for 1 makes the second change fail.
    mods.enable_calls = 0;
    mods.fail_enable_at = 1;
    set_all_mod_features(m.get(), false);
    // The third feature is never tried once the second fails, and the rollback touches only the
    // one change that had succeeded. The list of changes therefore ends with the first feature
    // switched on again.
    EXPECT_EQ(mods.calls, (std::vector<std::string>{"enable p/a 0", "enable p/h 0", "enable p/a 1"}));
    EXPECT_EQ(mods.features[0].enabled, 1);
    EXPECT_STREQ(m->mod_status, "disk full");

    // A negative position matches no call, so the same request now goes through.
    mods.fail_enable_at = -1;
    set_all_mod_features(m.get(), false);
    EXPECT_STREQ(m->mod_status, "All mod features disabled. Changes apply on PLAY.");
}

TEST(ModsPage, CommitAtPlay) {
    FakeMods mods;
    PagesModel m = make_model(nullptr, &mods);
    std::snprintf(m->rom_full, sizeof m->rom_full, "/discs/game.cue");
    // A failed commit must leave the action at NONE, or the game would start with a mod set the
    // provider has refused. The provider's own error text is what the player sees.
    mods.commit_ok = false;
    mod_commit_launch(m.get());
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    EXPECT_STREQ(m->mod_status, "bad mod");
    mods.commit_ok = true;
    mod_commit_launch(m.get());
    EXPECT_EQ(mods.calls.back(), "commit /discs/game.cue");
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    // Without a mod provider there is nothing to commit, and PLAY goes straight to the launch.
    PagesModel bare = make_model(nullptr, nullptr);
    mod_commit_launch(bare.get());
    EXPECT_EQ(bare->action, LNG_ACTION_LAUNCH);
    // An empty error text falls back to the generic one.
    mods.error.clear();
    mod_note_error(m.get());
    EXPECT_STREQ(m->mod_status, "The mod operation failed.");
}

TEST(ModsPage, TextsLinksAndPatterns) {
    char t[128];
    // The singular and plural texts differ in the noun only, so the count of one needs its own
    // case.
    mod_catalog_title(1, t, sizeof t);
    EXPECT_STREQ(t, "1 mod package could not be loaded");
    mod_catalog_title(2, t, sizeof t);
    EXPECT_STREQ(t, "2 mod packages could not be loaded");
    // A zeroed provider names no extension, and the built-in one is used in both the extension and
    // the file dialog text. An extension set by the provider replaces it.
    RecompLauncherCModProvider p{};
    EXPECT_STREQ(mod_archive_extension(&p), ".rovavi");
    EXPECT_STREQ(mod_archive_description(&p), "Brevian mod package (.rovavi)");
    p.archive_extension = ".zip";
    EXPECT_STREQ(mod_archive_extension(&p), ".zip");
    // The provider still has no feature callbacks, so setting an extension alone does not make the
    // feature view available.
    EXPECT_FALSE(mod_has_feature_view(&p));

    // Only http and https links may be opened, with the scheme compared without regard to case.
    // There must also be something after the slashes, and a space anywhere makes the link
    // unusable.
    struct Link {
        const char* url;
        bool ok;
    } links[] = {{"https://example.org/mod", true}, {"HTTP://example.org", true}, {"javascript:alert(1)", false},
                 {"file:///etc/passwd", false},      {"http://", false},          {"https://a b", false},
                 {"ftp://x", false},                 {"", false}};
    for (const Link& l : links) EXPECT_EQ(mod_link_openable(l.url), l.ok) << l.url;

    // Empty parts between or after commas are dropped, so a stray comma does not become a pattern
    // of its own.
    EXPECT_EQ(mod_split_patterns("*.bin,,*.img,"), (std::vector<std::string>{"*.bin", "*.img"}));
    EXPECT_TRUE(mod_split_patterns("").empty());
    RecompLauncherCModResource r{};
    std::snprintf(r.format, sizeof r.format, "folder");
    EXPECT_TRUE(mod_resource_is_folder(r));

    // The table lists Bob before Ann on purpose: the pieces must follow the order of the text, not
    // of the table.
    RecompLauncherCModAuthorLink al[3] = {};
    std::snprintf(al[0].name, 64, "Bob");
    std::snprintf(al[0].url, 256, "https://b");
    std::snprintf(al[1].name, 64, "Ann");
    std::snprintf(al[1].url, 256, "https://a");
    std::snprintf(al[2].name, 64, "Cy");  // no url: never a link
    const auto pieces = mod_author_pieces("Ann, Bob and Cy", al, 3);
    // The pieces are Ann, ", ", Bob and " and Cy". Cy has no url, so the name joins the plain text
    // before it instead of becoming a fifth piece.
    ASSERT_EQ(pieces.size(), 4u);
    EXPECT_EQ(pieces[0].text, "Ann");
    EXPECT_EQ(pieces[0].url, "https://a");
    EXPECT_EQ(pieces[1].text, ", ");
    EXPECT_EQ(pieces[2].url, "https://b");
    EXPECT_EQ(pieces[3].text, " and Cy");
    EXPECT_EQ(pieces[3].url, "");

    // The selection moves up one row after a removal but stops at 0, so removing the first entry
    // does not produce -1.
    EXPECT_EQ(mod_selection_after_remove(0), 0);
    EXPECT_EQ(mod_selection_after_remove(2), 1);
    EXPECT_STREQ(mod_channel_tag_short(RECOMP_MOD_CHANNEL_DEVELOPER), "DEV");
    EXPECT_STREQ(mod_channel_tag(RECOMP_MOD_CHANNEL_STABLE), "");
}

// ---------------------------------------------------------------- netplay

TEST(NetplayRules, DelayAndPrediction) {
    // Latency raises the delay in steps, and the pairs 49/50 and 259/260 sit on either side of
    // one. At equal latency the mode without rollback waits longer, for example 7 against 6 at
    // 100. It stops at 20, which both 560 and 1000 reach.
    struct Case {
        int latency;
        bool rollback;
        int delay;
    } cases[] = {{0, true, 3},    {49, true, 3},   {50, true, 4},    {100, true, 6},   {150, true, 7},
                 {199, true, 8},  {259, true, 9},  {260, true, 10},  {0, false, 4},    {1, false, 4},
                 {100, false, 7}, {34, false, 5},  {1000, false, 20}, {560, false, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(np_auto_input_delay(c.latency, c.rollback), c.delay) << c.latency << " " << c.rollback;
    // The prediction is the delay plus 4, held to 16: a delay of 6 gives 10, 12 gives exactly 16,
    // and 20 would give 24 but stays at 16.
    struct P {
        int d, p;
    } preds[] = {{2, 6}, {3, 7}, {6, 10}, {12, 16}, {20, 16}};
    for (const P& p : preds) EXPECT_EQ(np_auto_input_prediction(p.d), p.p) << p.d;
    // Both settings have a lower limit of 2, but the upper limits differ: 20 for the delay and 16
    // for the prediction.
    EXPECT_EQ(np_clamp_input_delay(25), 20);
    EXPECT_EQ(np_clamp_input_delay(1), 2);
    EXPECT_EQ(np_clamp_input_prediction(1), 2);
    EXPECT_EQ(np_clamp_input_prediction(40), 16);
}

TEST(NetplayRules, PlayInTheLobby) {
    FakeNet net;
    // The local member is also the host. The other member's latency of 100 is the one that sets
    // the delay, so with rollback the result is 6, and the prediction follows as 6 + 4 = 10.
    net.member(0, "me", 5, 1, 1);
    net.member(1, "far", 100);
    PagesModel m = make_model(&net, nullptr);
    m->netplay_rollback = true;
    np_lobby_play(m.get());
    EXPECT_EQ(m->netplay_lobby_input_delay, 6);
    EXPECT_EQ(m->netplay_lobby_input_prediction, 10);
    // The order matters: the match settings must reach the table before the ready flag and the
    // start request, or the match could begin with the old values.
    EXPECT_EQ(net.calls, (std::vector<std::string>{"rollback 1", "delay 6", "prediction 10", "ready 1", "start"}));
    EXPECT_STREQ(m->netplay_status, "Starting match\xE2\x80\xA6");

    net.calls.clear();
    // Without rollback the same latency gives 7, and no prediction is sent because it has no use
    // in that mode.
    m->netplay_rollback = false;
    // Missing mods turn the ready call into "ready 0", yet the start is still requested. Any
    // refusal by the table ends in the status text below.
    net.mods_missing = 1;
    net.start_result = 1;
    np_lobby_play(m.get());
    EXPECT_EQ(m->netplay_lobby_input_delay, 7);
    EXPECT_EQ(net.calls, (std::vector<std::string>{"rollback 0", "delay 7", "ready 0", "start"}));
    EXPECT_STREQ(m->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");

    // A delay set by hand stays; a start that is pending launches at once.
    net.calls.clear();
    net.start_result = 0;
    // The manual flag is what protects the 9; without it the delay would be worked out from the
    // latency again and overwritten.
    m->netplay_manual_input_delay = true;
    m->netplay_lobby_input_delay = 9;
    net.launch_pending = 1;
    net.launch.enabled = 1;
    net.launch.local_slot = 1;
    np_lobby_play(m.get());
    EXPECT_EQ(net.count("delay"), 0);
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    // The launch data is copied into the settings before the pending flag is cleared, so the slot
    // given by the table survives for the game.
    EXPECT_EQ(m->s.netplay_launch.local_slot, 1);
    EXPECT_EQ(net.count("clear_pending"), 1);

    const char* why = nullptr;
    // The snapshot stays zeroed through all three checks, so the changing answers come from the
    // table's members and missing mods.
    LobbySnapshot snap{};
    net.members.pop_back();
    // One mod is still missing here as well, which shows that the wait for a second player is
    // reported ahead of the mods.
    EXPECT_FALSE(np_lobby_play_enabled(m.get(), snap, &why));
    EXPECT_STREQ(why, "Waiting for another player to join");
    net.member(1, "far", 100);
    EXPECT_FALSE(np_lobby_play_enabled(m.get(), snap, &why));
    EXPECT_STREQ(why, "Waiting for every player to install this lobby's mods");
    net.mods_missing = 0;
    EXPECT_TRUE(np_lobby_play_enabled(m.get(), snap, &why));
}

TEST(NetplayRules, PortsAndEnabledStates) {
    // Zero means "not a usable port". Signs, letters and values above 65535 give it, and so does
    // "007777", although its numeric value would fit.
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"0", 0}, {"70000", 0}, {"1", 1}, {"65535", 65535}, {"7777", 7777}, {"", 0}, {"77a", 0}, {"-1", 0},
                 {"007777", 0}};
    for (const Case& c : cases) EXPECT_EQ(np_port_number(c.text), c.port) << c.text;

    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    disc_good(m.get(), true);
    std::snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "192.168.1.5");
    // Both ports are set in each pass while disc and addresses are good, so the port alone is what
    // disables the two buttons.
    for (const char* p : {"0", "70000"}) {
        std::snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "%s", p);
        std::snprintf(m->netplay_direct_port, sizeof m->netplay_direct_port, "%s", p);
        std::snprintf(m->netplay_direct_ip, sizeof m->netplay_direct_ip, "10.0.0.2");
        EXPECT_FALSE(np_create_lobby_enabled(m.get())) << p;
        EXPECT_FALSE(np_join_direct_enabled(m.get())) << p;
    }
    std::snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "7777");
    EXPECT_TRUE(np_create_lobby_enabled(m.get()));
    // The address field also carries placeholder texts while no address is known. They must not
    // pass as an address to host on.
    for (const char* ip : {"Unavailable", "Detecting...", ""}) {
        std::snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "%s", ip);
        EXPECT_FALSE(np_create_lobby_enabled(m.get())) << ip;
    }
    std::snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "192.168.1.5");
    // Address and port are valid again at this point, so only the disc verdict can turn the button
    // off.
    disc_good(m.get(), false);
    EXPECT_FALSE(np_create_lobby_enabled(m.get()));
}

TEST(NetplayRules, JoinRules) {
    FakeNet net;
    // The 4 is the number of seats the game supports, used below when a lobby reports a slot count
    // that makes no sense.
    PagesModel m = make_model(&net, nullptr, 4);
    net.lobby("abc", 2);
    net.lobby("lan:192.168.1.9:7777", 1);
    net.lobby("locked", 2, 1);

    // A disc that fails the netplay check never reaches join.
    disc_good(m.get(), false);
    // The detail from the disc check is preferred as the status text. When it is empty the generic
    // request to mount a dump takes its place.
    std::snprintf(m->verify.netplay_detail, sizeof m->verify.netplay_detail, "Track 2 differs.");
    np_join_row(m.get(), 0);
    EXPECT_EQ(net.count("join"), 0);
    EXPECT_STREQ(m->netplay_status, "Track 2 differs.");
    m->verify.netplay_detail[0] = 0;
    np_join_row(m.get(), 0);
    EXPECT_STREQ(m->netplay_status, "Mount the supported .cue dump before joining.");

    disc_good(m.get(), true);
    np_join_row(m.get(), 1);
    ASSERT_EQ(net.count("join lan:192.168.1.9:7777 pw= bind=0.0.0.0:"), 1);
    EXPECT_TRUE(m->netplay_local_room);
    EXPECT_STREQ(m->netplay_host_endpoint, "192.168.1.9:7777");
    EXPECT_EQ(m->netplay_lobby_max_slots, 4);  // the lobby says 1: the game's four

    net.join_result = -3;
    np_join_row(m.get(), 0);
    EXPECT_STREQ(m->netplay_status,
                 "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
    net.join_result = 0;
    // A server lobby must also wipe what the earlier LAN join left behind, the local room flag and
    // the endpoint, or the room would be treated as a local one.
    np_join_row(m.get(), 0);
    EXPECT_FALSE(m->netplay_local_room);
    EXPECT_STREQ(m->netplay_host_endpoint, "");
    EXPECT_EQ(m->netplay_lobby_max_slots, 2);

    // A locked lobby asks for the password first.
    const int joins = net.count("join");
    np_join_row(m.get(), 2);
    EXPECT_TRUE(m->netplay_password_modal_open);
    EXPECT_EQ(net.count("join"), joins);
    std::snprintf(m->netplay_password, sizeof m->netplay_password, "pw1");
    // A wrong password keeps the dialog open for another try, and only a successful join closes
    // it. Both attempts reach the table, hence the count of 2.
    net.join_result = -2;
    np_join_with_password(m.get());
    EXPECT_STREQ(m->netplay_status, "Incorrect password.");
    EXPECT_TRUE(m->netplay_password_modal_open);
    net.join_result = 0;
    np_join_with_password(m.get());
    EXPECT_FALSE(m->netplay_password_modal_open);
    EXPECT_EQ(net.count("join locked pw=pw1"), 2);

    // Three lobbies exist, so 9 stands for a row that vanished after it was selected, while -1
    // means nothing was selected. The two cases get different texts.
    m->netplay_selected_lobby = 9;
    np_join_selected(m.get());
    EXPECT_STREQ(m->netplay_status, "Selected lobby is no longer available.");
    m->netplay_selected_lobby = -1;
    np_join_selected(m.get());
    EXPECT_STREQ(m->netplay_status, "Select a lobby from the server list.");

    std::snprintf(m->netplay_direct_ip, sizeof m->netplay_direct_ip, "10.0.0.2");
    std::snprintf(m->netplay_direct_port, sizeof m->netplay_direct_port, "7000");
    // Emptied so that the expected "pw= " does not depend on what the password dialog left in the
    // field.
    m->netplay_password[0] = 0;
    np_join_direct(m.get());
    // A direct join builds the same "lan:" id from address and port that a listed LAN lobby has,
    // and so ends with the same local room state.
    EXPECT_EQ(net.count("join lan:10.0.0.2:7000 pw= "), 1);
    EXPECT_STREQ(m->netplay_host_endpoint, "10.0.0.2:7000");
    EXPECT_TRUE(m->netplay_local_room);
}

TEST(NetplayRules, ErrorCodes) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    // An unknown code is shown as it is behind a general prefix, while known ones get a full
    // sentence.
    struct Case {
        const char* code;
        const char* status;
    } cases[] = {{"xyz", "Lobby error: xyz"},
                 {"need_players", "Need two players before starting."},
                 {"game_mismatch", "This lobby is for a different game."}};
    for (const Case& c : cases) {
        net.last_error = c.code;
        net.clear_error_calls = 0;
        np_ingest_last_error(m.get(), &net.t);
        EXPECT_STREQ(m->netplay_status, c.status);
        // Taking an error must clear it exactly once. Left in place, it would be reported again on
        // the next call and overwrite newer status text.
        EXPECT_EQ(net.clear_error_calls, 1);
    }
    net.clear_error_calls = 0;
    np_ingest_last_error(m.get(), &net.t);  // nothing pending: nothing cleared
    EXPECT_EQ(net.clear_error_calls, 0);

    // A refused player name is removed from the settings, so that it is not offered again, and the
    // name dialog opens with the reason in its own error field.
    std::snprintf(m->s.netplay_player_name, sizeof m->s.netplay_player_name, "Rude");
    net.last_error = "name_rejected";
    np_ingest_last_error(m.get(), &net.t);
    EXPECT_STREQ(m->netplay_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->s.netplay_player_name, "");
    EXPECT_TRUE(m->netplay_name_modal_open);
    EXPECT_TRUE(m->netplay_name_prompted);
    // A refused lobby name leads back to the host dialog instead, where that name is entered.
    net.last_error = "lobby_name_rejected";
    np_ingest_last_error(m.get(), &net.t);
    EXPECT_TRUE(m->netplay_host_modal_open);
}

TEST(NetplayRules, ConnectAndConnectionLine) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    std::snprintf(m->s.netplay_player_name, sizeof m->s.netplay_player_name, "Ann");
    // With a connection already up, a refresh sends the player name without connecting again. It
    // also drops the selection, since a row index may mean another lobby in the new list.
    net.connected = 1;
    np_refresh_list(m.get());
    EXPECT_EQ(net.count("connect"), 0);
    EXPECT_EQ(net.count("name Ann"), 1);
    EXPECT_STREQ(m->netplay_status, "");
    EXPECT_EQ(m->netplay_selected_lobby, -1);

    net.connected = 0;
    // An attempt is already running, so a refresh must not start a second one; it only shows the
    // progress text.
    net.connecting = 1;
    np_refresh_list(m.get());
    EXPECT_EQ(net.count("connect"), 0);
    EXPECT_STREQ(m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
    np_page_frame(m.get());
    EXPECT_STREQ(m->netplay_status, "Connecting to lobby server\xE2\x80\xA6");
    // Neither connecting nor connected means the attempt failed. The page learns this by looking
    // at the state each frame, so the text changes without a callback.
    net.connecting = 0;
    np_page_frame(m.get());
    EXPECT_STREQ(m->netplay_status, "Could not reach lobby server.");
    np_refresh_list(m.get());
    EXPECT_EQ(net.count("connect"), 1);
    net.connected = 1;
    np_page_frame(m.get());
    EXPECT_STREQ(m->netplay_status, "");
    // What the connection line remembers lives outside the model, and would otherwise leak into
    // later tests.
    np_reset_run_state_for_tests();
}

TEST(NetplayRules, AdvertisedAddress) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    RecompLauncherCNetplayLocalAddress a{}, b{};
    std::snprintf(a.address, 64, "192.168.1.5");
    std::snprintf(a.label, 64, "Wi-Fi");
    std::snprintf(b.address, 64, "10.0.0.7");
    // Each address appears twice, and the count of 2 below shows that duplicates are dropped. The
    // remembered address wins although it is not the first.
    net.addresses = {a, b, a, b};
    std::snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "10.0.0.7");
    np_refresh_host_ip(m.get());
    EXPECT_EQ(m->netplay_local_address_count, 2);
    EXPECT_STREQ(m->netplay_host_ip, "10.0.0.7");
    std::snprintf(m->netplay_host_local_ip, sizeof m->netplay_host_local_ip, "172.16.0.1");  // gone
    // When the remembered address is no longer present, the first one found takes over and is also
    // stored as the new preference.
    np_refresh_host_ip(m.get());
    EXPECT_STREQ(m->netplay_host_ip, "192.168.1.5");
    EXPECT_STREQ(m->netplay_host_local_ip, "192.168.1.5");
    // With no address left the field shows the text that also keeps a lobby from being created.
    net.addresses.clear();
    np_refresh_host_ip(m.get());
    EXPECT_EQ(m->netplay_local_address_count, 0);
    EXPECT_STREQ(m->netplay_host_ip, "Unavailable");
}

TEST(NetplayRules, NetplayStart) {
    FakeNet net;
    FakeMods mods;
    PagesModel m = make_model(&net, &mods);
    std::snprintf(m->rom_full, sizeof m->rom_full, "/d/game.cue");
    // A launch that is not enabled does nothing at all, not even a mod commit.
    net.launch.enabled = 0;
    np_try_launch(m.get());
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    EXPECT_TRUE(mods.calls.empty());
    net.launch.enabled = 1;
    // A failed commit is reported on both pages, and the pending launch stays in place, so the
    // call below can try again once the mods are in order.
    mods.commit_netplay_ok = false;
    np_try_launch(m.get());
    EXPECT_EQ(m->action, LNG_ACTION_NONE);
    EXPECT_STREQ(m->netplay_status, "Cannot start: mods changed");
    EXPECT_STREQ(m->mod_status, "mods changed");
    EXPECT_EQ(net.count("clear_pending"), 0);
    mods.commit_netplay_ok = true;
    np_try_launch(m.get());
    EXPECT_EQ(mods.calls.back(), "commit_netplay /d/game.cue");
    EXPECT_EQ(m->action, LNG_ACTION_LAUNCH);
    // The pending launch is cleared only after the commit has succeeded, so that it is not started
    // twice.
    EXPECT_EQ(net.count("clear_pending"), 1);
}

TEST(LobbyRoom, Snapshot) {
    FakeNet net;
    // Neither the game nor the room gives a usable slot count here, and the snapshot still offers
    // the minimum of two seats.
    PagesModel m = make_model(&net, nullptr, 0);
    m->player_count = 0;
    net.max_slots = 1;
    LobbySnapshot s{};
    np_lobby_snapshot(m.get(), &net.t, &s);
    EXPECT_EQ(s.max_slots, 2);

    PagesModel m4 = make_model(&net, nullptr, 4);
    net.max_slots = 3;
    net.kind = 1;
    net.member(0, "host", 0, 1, 1).ready = 1;
    net.member(1, "bea", 30);
    net.member(9, "nine");  // no such seat
    net.allow_spectators = 1;
    net.max_spectators = 2;
    // Spectator seats are numbered from this base, so with two of them slots 8 and 9 map to
    // specs[0] and specs[1].
    net.spectator_base = 8;
    // Slot 5 is below the base and the member is flagged as a spectator, so it fits neither table
    // and must not show up as a player in seat 5 either.
    auto& low = net.member(5, "low");  // a spectator below the base
    low.is_spectator = 1;
    net.member(9, "watcher").is_spectator = 1;
    net.members.back().slot = 9;
    np_lobby_snapshot(m4.get(), &net.t, &s);
    EXPECT_EQ(s.max_slots, 3);
    EXPECT_EQ(m4->netplay_lobby_max_slots, 3);
    EXPECT_FALSE(s.link_kind);  // three seats never show the link layout
    // Only the host and bea hold real seats. The player in slot 9 is left out of the count and of
    // the not-ready names as well.
    EXPECT_EQ(s.seated_players, 2);
    EXPECT_EQ(s.peers_not_ready, 1);
    EXPECT_STREQ(s.not_ready_names, "bea");
    EXPECT_EQ(s.spectator_seats, 2);
    EXPECT_FALSE(s.spec_occupied[0]);
    EXPECT_TRUE(s.spec_occupied[1]);
    EXPECT_STREQ(s.specs[1].display_name, "watcher");
    EXPECT_FALSE(s.occupied[5]);
    // The room kind has not changed since the last snapshot; the fourth seat alone switches the
    // link layout on.
    net.max_slots = 4;
    np_lobby_snapshot(m4.get(), &net.t, &s);
    EXPECT_TRUE(s.link_kind);
}

TEST(LobbyRoom, SeatMoves) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr, 4);
    net.max_slots = 4;
    net.allow_spectators = 1;
    net.max_spectators = 2;
    net.spectator_base = 8;
    net.member(0, "host", 0, 0, 1);
    net.member(1, "other");
    net.member(8, "me", 0, 1).is_spectator = 1;  // the local guest, watching
    // The snapshot is a copy, so it has to be taken again whenever the fake's members change in a
    // way the rules should see.
    LobbySnapshot s{};
    np_lobby_snapshot(m.get(), &net.t, &s);

    // A guest drags only its own row.
    EXPECT_FALSE(np_row_draggable(m.get(), s, s.slots[1], true));
    EXPECT_TRUE(np_row_draggable(m.get(), s, s.specs[0], true));
    EXPECT_FALSE(np_row_draggable(m.get(), s, s.slots[2], false));
    // Moving somebody else's row as a guest, and dropping a row on its own seat, both end without
    // a call or a request.
    np_seat_drop(m.get(), s, 1, 2);
    np_seat_drop(m.get(), s, 8, 8);
    EXPECT_TRUE(net.calls.empty());

    // Onto the host's seat from the spectators: refused here.
    np_seat_drop(m.get(), s, 8, 0);
    EXPECT_STREQ(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
    EXPECT_TRUE(net.calls.empty());
    // Into an empty seat; into a taken one (a swap request).
    net.move_self_result = 1;
    np_seat_drop(m.get(), s, 8, 2);
    EXPECT_EQ(net.calls.back(), "move_self 2");
    // Status texts count seats from one, so seat index 2 reads P3.
    EXPECT_STREQ(m->netplay_status, "Could not move to P3 (seat refused by the host).");
    net.swap_result = 1;
    np_seat_drop(m.get(), s, 8, 1);
    EXPECT_EQ(net.calls.back(), "swap 1");
    EXPECT_STREQ(m->netplay_status, "Could not ask other to swap seats.");
    // A table without swap support leaves no way to ask, and the taken seat is simply named.
    net.t.seat_swap_request = nullptr;
    np_seat_drop(m.get(), s, 8, 1);
    EXPECT_STREQ(m->netplay_status, "P2 is taken.");

    // The host moves anybody; a refusal names the member and the seat.
    net.is_host = 1;
    net.members[0].is_local = 1;
    net.members[2].is_local = 0;
    np_lobby_snapshot(m.get(), &net.t, &s);
    EXPECT_TRUE(np_row_draggable(m.get(), s, s.slots[1], true));
    net.move_result = 1;
    np_seat_drop(m.get(), s, 1, 9);
    EXPECT_EQ(net.calls.back(), "move 1 9");
    // Slot 9 is the second spectator seat, 9 - 8 = 1 counted from zero, and is shown as S2.
    EXPECT_STREQ(m->netplay_status, "Could not move other to S2.");
    // Its own row to the spectators needs a room that allows it.
    const size_t before = net.calls.size();
    np_seat_drop(m.get(), s, 0, 9);
    EXPECT_EQ(net.calls.size(), before);
    EXPECT_STREQ(m->netplay_status, "This room cannot run the match with the host in the spectator table.");
    net.host_can_spectate = 1;
    np_seat_drop(m.get(), s, 0, 9);
    EXPECT_EQ(net.calls.back(), "move 0 9");
}

TEST(LobbyRoom, SwapDeclineWindow) {
    // The decline window is kept outside the model, so an earlier test could otherwise leave it
    // open.
    np_swap_reset_for_tests();
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    char name[64];
    int slot = -1;
    net.swap_waiting = true;
    EXPECT_TRUE(np_swap_poll(m.get(), 100.0, name, sizeof name, &slot));
    EXPECT_STREQ(name, "Bea");
    EXPECT_EQ(slot, 1);
    np_swap_answer(m.get(), false, 100.0);  // "Keep my seat"
    EXPECT_EQ(net.calls.back(), "respond 0");
    // Declining at 100 opens a window of 30 in which further requests are refused without asking
    // the player.
    EXPECT_DOUBLE_EQ(np_swap_decline_until(), 130.0);
    net.swap_waiting = true;
    net.calls.clear();
    // The poll answers the request itself and returns false, so the caller has no dialog to show.
    EXPECT_FALSE(np_swap_poll(m.get(), 129.5, name, sizeof name, &slot));  // declined without a dialog
    EXPECT_EQ(net.calls, (std::vector<std::string>{"respond 0"}));
    net.swap_waiting = true;
    // The end of the window is not part of it: at exactly 130.0 the dialog appears again.
    EXPECT_TRUE(np_swap_poll(m.get(), 130.0, name, sizeof name, &slot));
    np_swap_answer(m.get(), true, 130.0);
    EXPECT_EQ(net.calls.back(), "respond 1");
    // Accepting leaves the old limit untouched instead of opening a new window.
    EXPECT_DOUBLE_EQ(np_swap_decline_until(), 130.0);
    np_swap_reset_for_tests();
}

TEST(LobbyChat, SendTrimsAndKeepsRefusedText) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    const ChatPanelIo io = np_room_chat_io(&net.t);
    // A null send means the table has no chat, so callers must check it before submitting a line.
    ASSERT_NE(io.send, nullptr);
    char edit[256];
    // A line of only spaces is not sent, and the box keeps what was typed.
    std::snprintf(edit, sizeof edit, "    ");
    EXPECT_FALSE(chat_submit(m.get(), io, edit, "Chat is not available in this room."));
    EXPECT_STREQ(edit, "    ");
    EXPECT_TRUE(net.calls.empty());

    std::snprintf(edit, sizeof edit, "  hi  ");
    net.chat_result = 1;
    EXPECT_FALSE(chat_submit(m.get(), io, edit, "Chat is not available in this room."));
    EXPECT_EQ(net.calls.back(), "chat hi");
    // Both ends are trimmed in what is sent, but in the box only the trailing spaces are cut. The
    // refused text stays there and can be sent again without retyping.
    EXPECT_STREQ(edit, "  hi");
    EXPECT_STREQ(m->netplay_status, "Chat is not available in this room.");
    net.chat_result = 0;
    EXPECT_TRUE(chat_submit(m.get(), io, edit, "x"));
    EXPECT_EQ(net.calls.back(), "chat hi");
    EXPECT_STREQ(edit, "");

    // The last seen number is kept by the caller. An equal number reports nothing new, while a
    // higher one reports true once and is stored.
    uint32_t seen = 4;
    EXPECT_FALSE(chat_take_new_seq(4, &seen));
    EXPECT_TRUE(chat_take_new_seq(5, &seen));
    EXPECT_EQ(seen, 5u);
    FakeNet none;
    none.t.server_chat_send = nullptr;
    EXPECT_EQ(np_server_chat_io(&none.t).send, nullptr);
}

TEST(LobbyWindows, SettingsAndMods) {
    np_reset_run_state_for_tests();
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    // The value is limited before it is stored and sent, so the model and the table agree on 20.
    np_set_input_delay(m.get(), 25);
    EXPECT_EQ(m->netplay_lobby_input_delay, 20);
    EXPECT_EQ(net.calls.back(), "delay 20");
    np_set_input_prediction(m.get(), 1);
    EXPECT_EQ(m->netplay_lobby_input_prediction, 2);
    EXPECT_EQ(net.calls.back(), "prediction 2");

    // The host takes the room's values once per opening, guests every frame.
    net.input_delay = 30;
    net.input_prediction = 5;
    np_lobby_settings_take(m.get(), true);
    EXPECT_EQ(m->netplay_lobby_input_delay, 20);
    EXPECT_EQ(m->netplay_lobby_input_prediction, 5);
    // For the host the opening has already been used, so the room's 8 is ignored and its own edits
    // are not overwritten. The same call as a guest takes the 8.
    net.input_delay = 8;
    np_lobby_settings_take(m.get(), true);
    EXPECT_EQ(m->netplay_lobby_input_delay, 20);
    np_lobby_settings_take(m.get(), false);
    EXPECT_EQ(m->netplay_lobby_input_delay, 8);

    char ip[64], port[16];
    np_split_endpoint("192.168.1.5:7001", ip, sizeof ip, port, sizeof port);
    EXPECT_STREQ(ip, "192.168.1.5");
    EXPECT_STREQ(port, "7001");
    // An empty endpoint still yields the default port, so the port field is never left blank.
    np_split_endpoint("", ip, sizeof ip, port, sizeof port);
    EXPECT_STREQ(ip, "");
    EXPECT_STREQ(port, "7777");
    np_resolve_public_ip(m.get());
    EXPECT_STREQ(m->netplay_public_ip, "Unavailable");
    EXPECT_STREQ(np_lobby_server_text(m.get()), "lobby server");

    EXPECT_STREQ(np_lobby_mods_download_label(1), "Download");
    EXPECT_STREQ(np_lobby_mods_download_label(2), "Download All");
    RecompLauncherCNetplayLobbyMod row{};
    std::snprintf(row.version, sizeof row.version, "1.2");
    // The last argument is a progress number whose negative values are states: -1 for not
    // installed and -2 for a failed download. Once the mod is installed the number is ignored, as
    // the 50 below shows.
    EXPECT_EQ(np_lobby_mod_detail(row, -1), "1.2  \xE2\x80\x94 not installed");
    EXPECT_EQ(np_lobby_mod_detail(row, -2), "1.2  \xE2\x80\x94 download failed");
    row.installed = 1;
    row.builtin = 1;
    EXPECT_EQ(np_lobby_mod_detail(row, 50), "1.2  [built-in]");
    // The result -2 means another download is running and gets its own advice; other failures,
    // such as 3, share a general text.
    net.download_one_result = -2;
    np_lobby_mods_download_one(m.get(), 0, "Widescreen");
    EXPECT_STREQ(m->mod_status, "Already downloading \xE2\x80\x94 let it finish, then get Widescreen.");
    net.download_one_result = 3;
    np_lobby_mods_download_one(m.get(), 0, "Widescreen");
    EXPECT_STREQ(m->mod_status, "Could not start the download for Widescreen.");
    np_lobby_mods_download_all(m.get());
    EXPECT_STREQ(m->mod_status,
                 "The download did not start. Leave and re-join to be offered these mods, or install them yourself.");

    // The label names the first enabled mod and counts the rest. None enabled reads as a vanilla
    // match, while a model without a mod provider shows just "LOBBY".
    FakeMods mods;
    PagesModel mm = make_model(&net, &mods);
    char label[160];
    np_lobby_mods_label(mm.get(), label, sizeof label);
    EXPECT_STREQ(label, "Mods: vanilla match");
    mods.add("p", "a", "Widescreen", "", 1);
    mods.add("p", "b", "Fast loads", "", 1);
    np_lobby_mods_label(mm.get(), label, sizeof label);
    EXPECT_STREQ(label, "Mods: Widescreen +1 more");
    np_lobby_mods_label(m.get(), label, sizeof label);
    EXPECT_STREQ(label, "LOBBY");
    np_reset_run_state_for_tests();
}

TEST(NetplayDialogs, NameAndRedirect) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    // The fake's check is replaced by one that refuses a single name. A lambda without captures is
    // needed, because the table holds plain function pointers.
    net.t.name_rejected = [](void*, const char* n) { return std::strcmp(n, "bad") == 0 ? 1 : 0; };
    std::snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "bad");
    m->netplay_name_modal_open = true;
    EXPECT_FALSE(np_player_name_save(m.get()));
    EXPECT_TRUE(m->netplay_name_modal_open);
    EXPECT_STREQ(m->netplay_name_error, "That name can't be used. Please pick another one.");
    std::snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "Ann");
    // An empty lobby name is filled from the player name. It then follows later renames only
    // because it still equals the default built from the old name.
    m->netplay_host_name[0] = 0;
    EXPECT_TRUE(np_player_name_save(m.get()));
    EXPECT_STREQ(m->s.netplay_player_name, "Ann");
    EXPECT_STREQ(m->netplay_host_name, "Ann's Lobby");
    std::snprintf(m->netplay_name_edit, sizeof m->netplay_name_edit, "Bo");
    EXPECT_TRUE(np_player_name_save(m.get()));
    EXPECT_STREQ(m->netplay_host_name, "Bo's Lobby");  // still the old default: follows the name
    EXPECT_FALSE(m->netplay_name_modal_open);

    // Seated: to the lobby view; no longer seated: back, with the list stale.
    m->view = LNG_VIEW_NETPLAY;
    // A local room counts as being seated, with no server membership needed.
    m->netplay_local_room = true;
    np_lobby_redirect(m.get());
    EXPECT_EQ(m->view, LNG_VIEW_LOBBY);
    m->netplay_local_room = false;
    // Leaving must undo both: the list is marked for a new fetch, and the settings window would
    // otherwise reopen with the next room.
    m->netplay_list_fresh = true;
    m->netplay_lobby_settings_open = true;
    np_lobby_redirect(m.get());
    EXPECT_EQ(m->view, LNG_VIEW_NETPLAY);
    EXPECT_FALSE(m->netplay_list_fresh);
    EXPECT_FALSE(m->netplay_lobby_settings_open);
}

TEST(NetplayFiles, SettingsFileBesideTheExecutable) {
    FakeNet net;
    PagesModel m = make_model(&net, nullptr);
    // The current folder is somewhere else: the file must not land there.
    char cwd_tmpl[] = "/tmp/np_cwd_XXXXXX";
    ASSERT_NE(mkdtemp(cwd_tmpl), nullptr);
    char old_cwd[4096];
    ASSERT_NE(getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(chdir(cwd_tmpl), 0);

    const std::string path = np_network_settings_path();
    EXPECT_EQ(path, std::string(psx_exe_dir()) + "/saves/netplay/network settings");
    std::snprintf(m->netplay_lobby_url, sizeof m->netplay_lobby_url, "wss://lobby.example:9000");
    std::snprintf(m->netplay_host_ip, sizeof m->netplay_host_ip, "10.0.0.7");
    std::snprintf(m->netplay_host_port, sizeof m->netplay_host_port, "7001");
    ASSERT_EQ(np_save_network_settings(m.get()), 1);
    EXPECT_EQ(access(path.c_str(), R_OK), 0);
    // The relative folder must not exist here, which proves that the path is built from the
    // executable's folder and not from the current one.
    EXPECT_NE(access((std::string(cwd_tmpl) + "/saves").c_str(), F_OK), 0);
    {
        // The exact text is compared because it fixes the file format: one key and value per line,
        // in this order. The shown host address is saved as the preferred one.
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "lobby_url=wss://lobby.example:9000\npreferred_ip=10.0.0.7\npreferred_port=7001\n");
    }
    // Read back, with two bad lines reported and skipped.
    {
        std::ofstream out(path, std::ios::app);
        out << std::string(320, 'x') << "\n" << "no equals sign\r\n" << "preferred_port=\n";
    }
    PagesModel back = make_model(&net, nullptr);
    testing::internal::CaptureStderr();
    // Bad lines do not make the load fail; they are reported with file and line number and the
    // rest is used.
    EXPECT_EQ(np_load_network_settings(back.get()), 1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(back->netplay_lobby_url, "wss://lobby.example:9000");
    EXPECT_STREQ(back->netplay_host_ip, "10.0.0.7");
    EXPECT_STREQ(back->netplay_host_local_ip, "10.0.0.7");
    // The later line with an empty port does not replace the 7001 read before it.
    EXPECT_STREQ(back->netplay_host_port, "7001");
    EXPECT_NE(err.find(path + ":4: line longer than 319 characters"), std::string::npos) << err;
    EXPECT_NE(err.find(path + ":5: no \"=\""), std::string::npos) << err;

    // A save that cannot be written says so.
    std::remove(path.c_str());
    const std::string dir = std::string(psx_exe_dir()) + "/saves/netplay";
    // rmdir works only on an empty folder, so the settings file has to be removed first.
    ASSERT_EQ(rmdir(dir.c_str()), 0);
    {
        // A regular file of the same name keeps the folder from being created, so the save fails
        // whatever rights the user has.
        std::ofstream block(dir);  // a file where the folder should be
    }
    EXPECT_EQ(np_save_network_settings(m.get()), 0);
    EXPECT_NE(std::string(m->netplay_status).find("Could not save " + path), std::string::npos) << m->netplay_status;
    std::remove(dir.c_str());
    // The result is ignored on purpose: if the saves folder holds anything else, rmdir leaves it
    // alone.
    rmdir((std::string(psx_exe_dir()) + "/saves").c_str());
    // The old folder is restored before the temporary one is deleted, so that later tests do not
    // run in a folder that is gone.
    ASSERT_EQ(chdir(old_cwd), 0);
    rmdir(cwd_tmpl);
}
