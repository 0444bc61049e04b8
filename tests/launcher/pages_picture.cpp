// The launcher window with an in-process netplay table, for the picture
// test of the netplay page: one connected lobby server with two lobbies and
// a server chat whose last line holds an emoji. Runs the window once (the
// LNG_SCRIPT of the caller drives it) and prints "result=N".
#include <cstdio>

#include "brevian/launcher/recomp_launcher.h"
#include "pages_fakes.h"

namespace {

int chat_count(void*) { return 2; }
int chat_get(void*, int i, RecompLauncherCNetplayChatMessage* out) {
    if (i < 0 || i > 1) return 0;
    *out = RecompLauncherCNetplayChatMessage{};
    std::snprintf(out->from, sizeof out->from, "%s", i == 0 ? "Ada" : "Bo");
    std::snprintf(out->text, sizeof out->text, "%s", i == 0 ? "anyone up for a race?" : "gg \xF0\x9F\x98\x80");
    out->seq = (uint32_t)i + 1;
    return 1;
}
int chat_send(void*, const char*) { return 0; }

}  // namespace

int main() {
    FakeNet net;
    net.connected = 1;
    net.lobby("abc", 2).player_count = 1;
    net.lobby("lan:10.0.0.2:7777", 2, 1).latency_ms = 12;
    std::snprintf(net.lobbies[0].name, sizeof net.lobbies[0].name, "Sunday league");
    std::snprintf(net.lobbies[0].host_country, sizeof net.lobbies[0].host_country, "DE");
    net.t.server_chat_count = chat_count;
    net.t.server_chat_get = chat_get;
    net.t.server_chat_send = chat_send;
    RecompLauncherCSettings io{};
    std::snprintf(io.netplay_player_name, sizeof io.netplay_player_name, "Cy");
    RecompLauncherCGameInfo g{};
    g.name = "Pages";
    g.platform = "PlayStation";
    g.num_players = 2;
    g.netplay_supported = 1;
    g.netplay = &net.t;
    char out[512] = {0};
    const int r = recomp_launcher_run_window("pages", &io, &g, nullptr, nullptr, out, sizeof out);
    std::printf("result=%d\n", r);
    return 0;
}
