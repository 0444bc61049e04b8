// In-memory stand-ins for the host's mod provider and netplay table, for the
// page tests: they record the calls the pages make and answer from plain
// fields the tests set.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "brevian/launcher/launcher_model.h"
#include "brevian/launcher/recomp_launcher.h"

// Implements the launcher's C callback tables with plain C++ objects. Each fake stores its own
// address as the table's ctx, and each callback that needs state casts ctx back to reach the
// fields. A test fills the fields, passes the table to a model through make_model, drives the
// pages, and then reads the recorded calls. Because ctx is a raw address, a fake must stay where
// it was built and outlive the model that uses it.
struct FakeMods {
    std::vector<RecompLauncherCModFeature> features;
    std::vector<RecompLauncherCModPackage> packages;
    std::vector<std::string> calls;  // "enable pkg/id 1", "commit PATH", ...
    int fail_enable_at = -1;         // the n-th feature_enable call (0-based) fails
    int enable_calls = 0;
    bool commit_ok = true;
    bool commit_netplay_ok = true;
    std::string error;
    // Value-initialisation leaves callbacks that the constructor does not assign as null pointers.
    RecompLauncherCModProvider p{};

    static FakeMods* self(void* c) { return static_cast<FakeMods*>(c); }
    FakeMods() {
        // A copied FakeMods would still carry the address of the original here, so pass fakes by
        // pointer.
        p.ctx = this;
        // These lambdas capture nothing, which is what lets them convert to plain C function
        // pointers; state comes in through c.
        p.feature_count = [](void* c) { return (int)self(c)->features.size(); };
        p.feature_get = [](void* c, int i, RecompLauncherCModFeature* o) {
            // An index outside the list returns 0 and leaves *o untouched.
            if (i < 0 || i >= (int)self(c)->features.size()) return 0;
            *o = self(c)->features[i];
            return 1;
        };
        p.feature_option_get = [](void*, const char*, const char*, int, RecompLauncherCModOption*) { return 0; };
        p.feature_set_option = [](void*, const char*, const char*, const char*, const char*) { return 1; };
        // The call is recorded before the failure check, so a refused attempt also shows up in
        // calls.
        p.feature_enable = [](void* c, const char* pkg, const char* id, int on) {
            FakeMods* f = self(c);
            f->calls.push_back("enable " + std::string(pkg) + "/" + id + " " + std::to_string(on));
            // The counter is compared before it grows: with fail_enable_at = 1 the first call
            // compares 0 and succeeds, the second compares 1 and fails. The default -1 matches no
            // call. A failing call leaves the enabled flags as they were.
            if (f->enable_calls++ == f->fail_enable_at) {
                f->error = "disk full";
                return 0;
            }
            // Package and id must both match. A pair that is not in the list changes nothing and
            // still returns success.
            for (auto& x : f->features)
                if (!std::strcmp(x.package_id, pkg) && !std::strcmp(x.id, id)) x.enabled = on;
            return 1;
        };
        // The pointer leads into the error string and is good only until that string is next
        // changed.
        p.last_error = [](void* c) { return self(c)->error.c_str(); };
        p.commit = [](void* c, const char* path) {
            self(c)->calls.push_back(std::string("commit ") + path);
            // The error text is set only on failure and is not cleared by a later success.
            if (!self(c)->commit_ok) self(c)->error = "bad mod";
            return self(c)->commit_ok ? 1 : 0;
        };
        p.commit_netplay = [](void* c, const char* path) {
            self(c)->calls.push_back(std::string("commit_netplay ") + path);
            if (!self(c)->commit_netplay_ok) self(c)->error = "mods changed";
            return self(c)->commit_netplay_ok ? 1 : 0;
        };
        p.package_count = [](void* c) { return (int)self(c)->packages.size(); };
        p.package_get = [](void* c, int i, RecompLauncherCModPackage* o) {
            if (i < 0 || i >= (int)self(c)->packages.size()) return 0;
            *o = self(c)->packages[i];
            return 1;
        };
    }
    // Returns a reference into the vector so that a test can set further fields. The next add may
    // move the storage, so do not keep the reference across calls.
    RecompLauncherCModFeature& add(const char* pkg, const char* id, const char* name, const char* group = "",
                                   int enabled = 0) {
        RecompLauncherCModFeature f{};
        // snprintf cuts a text that is too long for the fixed array and still ends it with a NUL.
        std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
        std::snprintf(f.id, sizeof f.id, "%s", id);
        std::snprintf(f.name, sizeof f.name, "%s", name);
        std::snprintf(f.group, sizeof f.group, "%s", group);
        f.enabled = enabled;
        features.push_back(f);
        return features.back();
    }
};

// Fake netplay table. The *_result fields are what the matching callbacks return, and the
// callbacks that log leave a line in calls in call order. Most actions do not change the lobby by
// themselves: a test that wants a new state after "join" or "move" sets the fields itself.
struct FakeNet {
    RecompLauncherCNetplayCallbacks t{};
    std::vector<std::string> calls;
    int connected = 0, connecting = 0;
    std::vector<RecompLauncherCNetplayLobby> lobbies;
    std::vector<RecompLauncherCNetplayMember> members;
    std::vector<RecompLauncherCNetplayLocalAddress> addresses;  // answered in order
    int join_result = 0;
    int create_result = 0;
    int start_result = 0;
    int launch_pending = 0;
    RecompLauncherCNetplayLaunch launch{};
    std::string last_error;
    int clear_error_calls = 0;
    int is_host = 0;
    int max_slots = 0;
    int kind = 0, link_supported = 0;
    int allow_spectators = 0, max_spectators = 0, spectator_base = 0;
    int host_can_spectate = 0;
    int move_result = 0, move_self_result = 0, swap_result = 0;
    // While true, an incoming swap request is reported on each poll, until the page responds.
    bool swap_waiting = false;
    std::string swap_name = "Bea";
    int chat_result = 0;
    int input_delay = -1, input_prediction = -1, rollback = -1;
    int mods_missing = 0;
    int download_one_result = 0;

    static FakeNet* self(void* c) { return static_cast<FakeNet*>(c); }
    void log(const std::string& s) { calls.push_back(s); }
    int count(const std::string& prefix) const {
        int n = 0;
        // rfind with position 0 is a starts-with test. Count with the trailing space where names
        // overlap: "move" also counts "move_self 2", "move " does not.
        for (const auto& c : calls) n += c.rfind(prefix, 0) == 0;
        return n;
    }
    FakeNet() {
        t.ctx = this;
        // Returns success but leaves connected and connecting alone, so a test can hold the page
        // in any phase of the connection.
        t.connect = [](void* c) { self(c)->log("connect"); return 1; };
        t.connected = [](void* c) { return self(c)->connected; };
        t.connecting = [](void* c) { return self(c)->connecting; };
        t.set_player_name = [](void* c, const char* n) { self(c)->log(std::string("name ") + n); };
        t.request_list = [](void* c) { self(c)->log("list"); };
        // Pumping is logged too, so an exact comparison of calls has to allow for these lines.
        t.pump = [](void* c) { self(c)->log("pump"); };
        t.list_count = [](void* c) { return (int)self(c)->lobbies.size(); };
        t.list_get = [](void* c, int i, RecompLauncherCNetplayLobby* o) {
            if (i < 0 || i >= (int)self(c)->lobbies.size()) return 0;
            *o = self(c)->lobbies[i];
            return 1;
        };
        t.join = [](void* c, const char* id, const char* pw, char* bind) {
            // The arguments are joined into one line, for example "join abc pw=x bind=y". They
            // must not be null, because they are appended as C strings.
            self(c)->log(std::string("join ") + id + " pw=" + pw + " bind=" + bind);
            return self(c)->join_result;
        };
        t.create = [](void* c, const char* name, char* ep, const char* pw, const RecompLauncherCSettings*, int maxp,
                      int lan) {
            // The settings argument is ignored, and the endpoint buffer ep is only read, although
            // the callback could write to it.
            self(c)->log(std::string("create ") + name + " " + ep + " pw=" + pw + " max=" + std::to_string(maxp) +
                         " lan=" + std::to_string(lan));
            return self(c)->create_result;
        };
        t.leave = [](void* c) { self(c)->log("leave"); return 0; };
        t.is_host = [](void* c) { return self(c)->is_host; };
        t.member_count = [](void* c) { return (int)self(c)->members.size(); };
        t.member_get = [](void* c, int i, RecompLauncherCNetplayMember* o) {
            if (i < 0 || i >= (int)self(c)->members.size()) return 0;
            *o = self(c)->members[i];
            return 1;
        };
        t.move_member = [](void* c, int a, int b) {
            // Only the request is recorded; members keeps its order and its slots.
            self(c)->log("move " + std::to_string(a) + " " + std::to_string(b));
            return self(c)->move_result;
        };
        t.seat_move_self = [](void* c, int s) {
            self(c)->log("move_self " + std::to_string(s));
            return self(c)->move_self_result;
        };
        t.seat_swap_request = [](void* c, int s) {
            self(c)->log("swap " + std::to_string(s));
            return self(c)->swap_result;
        };
        t.seat_swap_incoming = [](void* c, char* name, size_t cap, int* slot) {
            // With no request waiting, name and slot are left untouched.
            if (!self(c)->swap_waiting) return 0;
            // The name is cut to the caller's buffer size, with the closing NUL included in cap.
            std::snprintf(name, cap, "%s", self(c)->swap_name.c_str());
            *slot = 1;
            return 1;
        };
        t.seat_swap_respond = [](void* c, int a) {
            self(c)->log("respond " + std::to_string(a));
            // Either answer, yes or no, ends the request, so the next poll of seat_swap_incoming
            // returns 0.
            self(c)->swap_waiting = false;
            return 0;
        };
        t.host_can_spectate = [](void* c) { return self(c)->host_can_spectate; };
        t.set_ready = [](void* c, int r) { self(c)->log("ready " + std::to_string(r)); return 0; };
        t.request_start = [](void* c, const RecompLauncherCSettings*) { self(c)->log("start"); return self(c)->start_result; };
        t.launch_pending = [](void* c) { return self(c)->launch_pending; };
        // Clearing really resets the flag, so a page that polls again does not see the same launch
        // twice.
        t.clear_launch_pending = [](void* c) { self(c)->log("clear_pending"); self(c)->launch_pending = 0; };
        // Succeeds whether or not a launch is pending; the page has to ask launch_pending first.
        t.fill_launch = [](void* c, RecompLauncherCNetplayLaunch* o) { *o = self(c)->launch; return 1; };
        t.local_address_get = [](void* c, int i, RecompLauncherCNetplayLocalAddress* o) {
            if (i < 0 || i >= (int)self(c)->addresses.size()) return 0;
            *o = self(c)->addresses[i];
            return 1;
        };
        t.last_error = [](void* c) { return self(c)->last_error.c_str(); };
        // Counted in a number of its own and not in calls, so the call log stays the same however
        // often a page clears the error.
        t.clear_last_error = [](void* c) { self(c)->clear_error_calls++; self(c)->last_error.clear(); };
        t.input_delay_get = [](void* c) { return self(c)->input_delay; };
        // The value is stored as well as logged, so the getter returns what the page last set.
        t.input_delay_set = [](void* c, int v) { self(c)->log("delay " + std::to_string(v)); self(c)->input_delay = v; return 0; };
        t.input_prediction_get = [](void* c) { return self(c)->input_prediction; };
        t.input_prediction_set = [](void* c, int v) {
            self(c)->log("prediction " + std::to_string(v));
            self(c)->input_prediction = v;
            return 0;
        };
        t.rollback_set = [](void* c, int v) { self(c)->log("rollback " + std::to_string(v)); return 0; };
        t.lobby_max_slots = [](void* c) { return self(c)->max_slots; };
        t.lobby_kind_get = [](void* c) { return self(c)->kind; };
        t.link_lobby_supported = [](void* c) { return self(c)->link_supported; };
        t.lobby_allow_spectators = [](void* c) { return self(c)->allow_spectators; };
        t.lobby_max_spectators = [](void* c) { return self(c)->max_spectators; };
        // Spectators follow on from a base slot: with spectator_base = 4, spectator 1 sits in slot
        // 5.
        t.spectator_slot = [](void* c, int i) { return self(c)->spectator_base + i; };
        t.chat_send = [](void* c, const char* text) { self(c)->log(std::string("chat ") + text); return self(c)->chat_result; };
        // The lobby chat is always empty here; a test that needs messages puts its own functions
        // into t.
        t.chat_count = [](void*) { return 0; };
        t.chat_get = [](void*, int, RecompLauncherCNetplayChatMessage*) { return 0; };
        t.lobby_mods_missing = [](void* c) { return self(c)->mods_missing; };
        t.lobby_mods_download_one = [](void* c, int) { return self(c)->download_one_result; };
    }
    // Adds a member and returns a reference for setting more fields. The reference holds only
    // until the next member() call, which may move the vector's storage.
    RecompLauncherCNetplayMember& member(int slot, const char* name, int latency = 0, int local = 0, int host = 0) {
        RecompLauncherCNetplayMember x{};
        x.slot = slot;
        std::snprintf(x.display_name, sizeof x.display_name, "%s", name);
        x.latency_ms = latency;
        x.is_local = local;
        x.is_host = host;
        members.push_back(x);
        return members.back();
    }
    // The same rule applies as for member(): use the returned reference at once, because another
    // lobby() call may invalidate it.
    RecompLauncherCNetplayLobby& lobby(const char* id, int max_slots = 2, int password = 0) {
        RecompLauncherCNetplayLobby l{};
        std::snprintf(l.lobby_id, sizeof l.lobby_id, "%s", id);
        l.max_slots = max_slots;
        l.has_password = password;
        lobbies.push_back(l);
        return lobbies.back();
    }
};

// A launcher model over the fakes (the model is too large for the stack).
struct PagesModel {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    LauncherModel* operator->() { return m.get(); }
    LauncherModel* get() { return m.get(); }
};

// Builds a model with only the parts whose fakes are given: a null net leaves netplay unsupported,
// a null mods leaves the provider unset. Only addresses of the tables inside the fakes are handed
// over, so keep both alive for as long as the model is used.
inline PagesModel make_model(FakeNet* net, FakeMods* mods, int players = 2) {
    RecompLauncherCSettings io{};
    RecompLauncherCGameInfo g{};
    g.platform = "PlayStation";
    g.num_players = players;
    if (net) {
        g.netplay_supported = 1;
        g.netplay = &net->t;
    }
    if (mods) g.mods = &mods->p;
    PagesModel m;
    launcher_model_init(m.get(), &io, &g, nullptr);
    // Returning moves the unique_ptr and not the model, so the address given to
    // launcher_model_init stays the same.
    return m;
}
