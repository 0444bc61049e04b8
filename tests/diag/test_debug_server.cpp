// The debug server: request readers, the command table and the reply
// buffer on their own, then a real loopback server with its clients.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "../../sdk/runtime/src/diag/debug_ring.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/diag/psx_interp_diag.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/platform/psx_net.h"
#include "time_scale.h"

// The stub handler of the command table.
void handle_not_implemented(int id, const char* json);

namespace {

std::string run(const std::string& line) {
    debug_server_run_request(line.c_str());
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    return std::string(r, n);
}

// ---- request readers ----

TEST(DebugRequest, IdForms) {
    struct Case {
        const char* line;
        int id;
    } cases[] = {
        {R"({"cmd":"frame","id":"12"})", 12},
        {R"({"cmd":"frame","id":12})", 12},
        {R"({"cmd":"frame","id":"0x1F"})", 31},
        {R"({"cmd":"frame","id":"010"})", 8},
        {R"({"cmd":"frame","id":"abc"})", 0},
        {R"({"cmd":"frame"})", 0},
        {R"({"cmd":"frame","id":-4})", -4},
        {R"({"cmd":"frame","id":99999999999})", 2147483647},
        {R"({"cmd":"frame","id":-99999999999})", -2147483647 - 1},
        // Only top-level members count.
        {R"({"cmd":"frame","args":{"id":5}})", 0},
        {R"({"note":"\"id\":7","cmd":"frame"})", 0},
        {"frame", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(debug_request_id(c.line), c.id) << c.line;
        EXPECT_EQ(run(c.line), "{\"id\":" + std::to_string(c.id) + ",\"ok\":true,\"frame\":0}\n") << c.line;
    }
}

TEST(DebugRequest, FieldTexts) {
    struct Case {
        const char* line;
        const char* key;
        const char* text;  // null: absent
    } cases[] = {
        {R"({"addr":2147483648})", "addr", "0x80000000"},
        {R"({"addr":"0x80000000"})", "addr", "0x80000000"},
        {R"({"addr":-5})", "addr", "-5"},
        {R"({"addr":"010"})", "addr", "010"},
        {R"({"addr":0010})", "addr", nullptr},  // not JSON: nothing to read
        {R"({"path":"a\"b\\c\u00e9"})", "path", "a\"b\\c\xc3\xa9"},
        {R"({"x":{"addr":1}})", "addr", nullptr},
        {R"({"flag":true,"n":1})", "flag", "true"},
        {"read_ram addr 1", "addr", nullptr},
    };
    for (const Case& c : cases) {
        char out[64];
        const char* r = debug_request_well_formed(c.line, std::strlen(c.line)) ? json_get_str(c.line, c.key, out, 64)
                                                                                 : nullptr;
        if (!c.text)
            EXPECT_EQ(r, nullptr) << c.line;
        else
            EXPECT_STREQ(r ? r : "(null)", c.text) << c.line;
    }
    // A value longer than the buffer is cut.
    char small[4];
    EXPECT_STREQ(json_get_str(R"({"s":"abcdef"})", "s", small, sizeof small), "abc");
    // Numbers: base 0, one opening quote skipped, saturated, default otherwise.
    EXPECT_EQ(json_get_int(R"({"n":"0x10"})", "n", 7), 16);
    EXPECT_EQ(json_get_int(R"({"n":"010"})", "n", 7), 8);
    EXPECT_EQ(json_get_int(R"({"n":12})", "n", 7), 12);
    EXPECT_EQ(json_get_int(R"({"n":"x"})", "n", 7), 7);
    EXPECT_EQ(json_get_int(R"({"m":1})", "n", 7), 7);
    EXPECT_EQ(json_get_int(R"({"n":1e99})", "n", 7), 1);
    EXPECT_EQ(hex_to_u32("80000000"), 0x80000000u);
    EXPECT_EQ(hex_to_u32("0X1fz"), 0x1Fu);
}

TEST(DebugRequest, WellFormed) {
    struct Case {
        std::string line;
        bool ok;
    } cases[] = {
        {R"({"cmd":"frame","id":3})", true},
        {R"(  { "a" : [1, -2.5e3, {"b": null}], "c": false } )", true},
        {"frame", true},
        {"", true},
        {R"({"cmd":"frame")", false},
        {R"({"cmd":"frame"} x)", false},
        {R"({"cmd":'frame'})", false},
        {R"({"a":01})", false},
        {R"({"a":"\x"})", false},
        {"{\"a\":\"\x01\"}", false},
        {"{\"a\":\"\xC3\xA9\"}", true},
        {"fr\xFF" "ame", false},
        {"\xC0\x80", false},
        {std::string("fr\0me", 5), false},
        {std::string(100, '[') , true},  // a bare line: no JSON rules
        {"{\"a\":" + std::string(100, '[') + std::string(100, ']') + "}", false},  // too deep
        {"{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(debug_request_well_formed(c.line.data(), c.line.size()) != 0, c.ok) << c.line;
}

TEST(DebugRequest, EscapeKeepsRepliesUtf8) {
    char out[64];
    json_escape_string(out, sizeof out, "a\"b\\c\n\x01");
    EXPECT_STREQ(out, "a\\\"b\\\\c\\u000A\\u0001");
    json_escape_string(out, sizeof out, "\xC3\xA9 \xFF \xE2\x82");
    EXPECT_STREQ(out, "\xC3\xA9 \\u00FF \\u00E2\\u0082");
    json_escape_string(out, 6, "ab\"cd");  // the escaped quote does not fit whole
    EXPECT_STREQ(out, "ab\\\"c");
    json_escape_string(out, 5, "ab\"cd");
    EXPECT_STREQ(out, "ab\\\"");
    json_escape_string(out, 4, "ab\"cd");
    EXPECT_STREQ(out, "ab");
    json_escape_string(out, sizeof out, nullptr);
    EXPECT_STREQ(out, "");
}

// ---- the command table ----

// The ring rules every listing command shares: spans before and after the
// ring wraps, and records whose stored seq is not the expected one.
TEST(DebugRing, SpansAndRecords) {
    struct Case {
        uint64_t total, cap, count;
        uint64_t from, to;
    } tails[] = {
        {0, 8, 5, 0, 0},     // empty ring
        {3, 8, 5, 0, 3},     // fewer than asked
        {20, 8, 5, 15, 20},  // wrapped
        {20, 8, 50, 12, 20}, // more than held
        {20, 8, 0, 20, 20},  // none asked
    };
    for (const Case& c : tails) {
        const RingSpan s = ring_tail(c.total, c.cap, c.count);
        EXPECT_EQ(s.from, c.from) << c.total << "/" << c.count;
        EXPECT_EQ(s.to, c.to) << c.total << "/" << c.count;
    }
    // A window whose before exceeds its anchor starts at record 0, then is
    // clipped to what the ring holds; a huge after saturates.
    EXPECT_EQ(ring_window(20, 8, 3, 10, 2).from, 12u);
    EXPECT_EQ(ring_window(20, 8, 3, 10, 2).count(), 0u);
    EXPECT_EQ(ring_window(100, 1000, 3, 10, 2).from, 0u);
    EXPECT_EQ(ring_window(100, 1000, 3, 10, 2).to, 6u);
    EXPECT_EQ(ring_window(100, 1000, 50, 0, UINT64_MAX).to, 100u);
    EXPECT_EQ(ring_range(100, 1000, 90, 10).count(), 0u);

    struct Rec {
        uint64_t seq;
    } ring[4] = {{4}, {5}, {6}, {99}};  // slot 3 is being overwritten
    EXPECT_EQ(ring_record(ring, 4, 7, 3), nullptr);   // gone
    EXPECT_EQ(ring_record(ring, 4, 7, 4), &ring[0]);
    EXPECT_EQ(ring_record(ring, 4, 7, 6), &ring[2]);
    EXPECT_EQ(ring_record(ring, 4, 7, 7), nullptr);   // not written yet
    EXPECT_EQ(ring_record(ring, 4, 8, 7), nullptr);   // stale seq
    const Rec from_one[2] = {{1}, {2}};  // a ring numbered from 1
    EXPECT_EQ(ring_record(from_one, 2, 2, 0, 1), &from_one[0]);
    EXPECT_EQ(ring_record(from_one, 2, 2, 1), nullptr);
}

TEST(DebugCommands, TableRowsAndLookup) {
    ASSERT_EQ(debug_command_count(), 300);
    struct Row {
        int row;
        const char* name;
    } rows[] = {{0, "phase_profile"}, {9, "ping"},        {23, "frame"},         {28, "get_registers"},
                {29, "read_ram"},     {30, "dump_ram"},   {64, "irq_state"},     {90, "card_buffer_dump"},
                {91, "sio_arm_audit"}, {143, "watch"},    {194, "set_input"},    {222, "screenshot"},
                {246, "quit"},        {259, "overlay_dump"}, {298, "overlay_rescan"}, {299, "page_faults"}};
    for (const Row& r : rows) {
        EXPECT_STREQ(s_commands[r.row].name, r.name);
        EXPECT_EQ(debug_command_find(r.name), &s_commands[r.row]);
    }
    EXPECT_EQ(s_commands[300].name, nullptr);
    EXPECT_EQ(s_commands[300].handler, nullptr);
    // Aliases share their handler.
    const std::pair<const char*, const char*> aliases[] = {{"dump_ram", "read_ram"},
                                                           {"wtrace_arm", "wtrace_add"},
                                                           {"wtrace_disarm", "wtrace_del"},
                                                           {"wtrace_reset", "wtrace_clear"}};
    for (const auto& a : aliases)
        EXPECT_EQ(debug_command_find(a.first)->handler, debug_command_find(a.second)->handler) << a.first;
    for (int i = 0; i < 299; i++)
        for (int j = i + 1; j < 299; j++) ASSERT_STRNE(s_commands[i].name, s_commands[j].name);
    EXPECT_EQ(debug_command_find("Frame"), nullptr);
    EXPECT_EQ(debug_command_find(""), nullptr);
}

TEST(DebugCommands, NamesAreExact) {
    const std::string unknown0 = "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n";
    EXPECT_EQ(run(R"({"cmd":"Frame"})"), unknown0);
    EXPECT_EQ(run(R"({"cmd":"frame "})"), unknown0);
    EXPECT_EQ(run(R"({"cmd":""})"), unknown0);
    EXPECT_EQ(run(R"({"id":2})"), "{\"id\":2,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run("frame x"), unknown0);
    EXPECT_EQ(run("frame  \r"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"nope","id":3})"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("ping"), "{\"id\":0,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0}\n");
    // Rows whose family is not built yet answer the stub's error.
    debug_server_run_handler_for_tests(handle_not_implemented, 4, "");
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    EXPECT_EQ(std::string(r, n), "{\"id\":4,\"ok\":false,\"error\":\"not implemented\"}\n");
}

// ---- the reply buffer ----

void huge_handler(int, const char*) {
    std::string line(1 << 20, 'x');  // 1 MiB lines, 70 of them
    for (int i = 0; i < 70; i++) {
        std::snprintf(&line[0], 8, "%06d", i);
        line[6] = 'x';
        debug_server_send_line(line.c_str());
    }
}

TEST(DebugReply, WholeLinesWithin64MiB) {
    debug_server_run_handler_for_tests(huge_handler, 0, "");
    size_t n = 0;
    const char* r = debug_server_last_reply(&n);
    ASSERT_LE(n, (size_t)PSX_DEBUG_REPLY_MAX);
    ASSERT_EQ(n % ((1u << 20) + 1), 0u);
    const size_t lines = n / ((1u << 20) + 1);
    EXPECT_GE(lines, 60u);
    for (size_t i = 0; i < lines; i++) {
        char want[8];
        std::snprintf(want, sizeof want, "%06zu", i);
        ASSERT_EQ(std::string(r + i * ((1u << 20) + 1), 6), want);
        ASSERT_EQ(r[i * ((1u << 20) + 1) + (1u << 20)], '\n');
    }
    // Outside a command nothing is collected.
    debug_server_send_line("stray");
    debug_server_send_fmt("%s", "stray");
    debug_server_last_reply(&n);
    EXPECT_EQ(n, lines * ((1u << 20) + 1));
    // A formatted line longer than the scratch buffer arrives whole.
    debug_server_run_handler_for_tests(
        [](int, const char*) { debug_server_send_fmt("%s|%d", std::string(100000, 'y').c_str(), 5); }, 0, "");
    r = debug_server_last_reply(&n);
    EXPECT_EQ(n, 100000u + 3);
    EXPECT_EQ(std::string(r + 100000, 3), "|5\n");
}

// ---- a real server ----

int free_port() {
    int err = 0, stage = 0;
    const int fd = psx_net_listen_loopback(0, 1, &err, &stage);
    const int port = psx_net_local_port(fd);
    psx_net_close(fd);
    return port;
}

int connect_to(int port) {
    const int fd = psx_net_connect_loopback(port);
    timeval tv{(time_t)std::ceil(scaled_seconds(10)), 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

void send_text(int fd, const std::string& text) {
    size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return;
        off += (size_t)n;
    }
}

std::string read_all(int fd) {
    std::string got;
    char buf[65536];
    for (;;) {
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, (size_t)n);
    }
    close(fd);
    return got;
}

std::string ask(int port, const std::string& text) {
    const int fd = connect_to(port);
    if (fd < 0) return "(no connection)";
    send_text(fd, text);
    return read_all(fd);
}

class DebugServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        port = free_port();
        testing::internal::CaptureStdout();
        debug_server_init(port);
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_EQ(out, "brevian: debug server LISTENING on 127.0.0.1:" + std::to_string(port) + "\n");
        running = true;
        emu = std::thread([] {
            while (running) {
                debug_server_poll();
                usleep(500);
            }
        });
    }
    static void TearDownTestSuite() {
        running = false;
        if (emu.joinable()) emu.join();
        debug_server_shutdown();
        EXPECT_FALSE(debug_server_listening());
    }
    void TearDown() override {
        debug_server_block_poll_for_tests(0);
        debug_server_set_busy_timeout_ms_for_tests(30000);
    }
    static int port;
    static std::atomic<bool> running;
    static std::thread emu;
};
int DebugServer::port;
std::atomic<bool> DebugServer::running;
std::thread DebugServer::emu;

TEST_F(DebugServer, OneLineOneReply) {
    int listening = 0, p = 0, err = -1;
    debug_server_get_status(&listening, &p, &err);
    EXPECT_EQ(listening, 1);
    EXPECT_EQ(p, port);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":\"12\"}\n"), "{\"id\":12,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(ask(port, "{\"cmd\":\"nope\",\"id\":3}\n"), "{\"id\":3,\"ok\":false,\"error\":\"unknown command\"}\n");
    EXPECT_EQ(ask(port, "frame\r\n"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(ask(port, "\n"), "");
    EXPECT_EQ(ask(port, "\r\n"), "");
    // Bytes after the line are never run.
    EXPECT_EQ(ask(port, "frame\n{\"cmd\":\"quit\"}\n"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
    // Closed before a full line: nothing.
    const int fd = connect_to(port);
    send_text(fd, "frame");
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_all(fd), "");
}

TEST_F(DebugServer, TransportErrors) {
    const uint32_t drops = debug_server_get_tcp_drops();
    const std::string too_long = "{\"id\":0,\"ok\":false,\"error\":\"request line too long (limit 8191 bytes)\"}\n";
    EXPECT_EQ(ask(port, std::string(9000, 'a')), too_long);
    EXPECT_EQ(ask(port, std::string(8192, 'a') + "\n"), too_long);
    // The longest line there may be is still read (and names no command).
    EXPECT_EQ(ask(port, std::string(8191, 'a') + "\r\n"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
    const std::string malformed = "{\"id\":0,\"ok\":false,\"error\":\"malformed request\"}\n";
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\"\n"), malformed);
    EXPECT_EQ(ask(port, "fr\xFF" "ame\n"), malformed);
    EXPECT_EQ(ask(port, std::string("fr\0me\n", 6)), malformed);
    EXPECT_EQ(debug_server_get_tcp_drops(), drops + 5);
}

TEST_F(DebugServer, PingAnsweredWhileTheMachineIsStopped) {
    debug_server_block_poll_for_tests(1);
    EXPECT_EQ(ask(port, "{\"cmd\":\"ping\",\"id\":7}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    // Only a cmd of ping: the word elsewhere is an ordinary request.
    debug_server_block_poll_for_tests(0);
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"note\":\"ping\"}\n"), "{\"id\":0,\"ok\":true,\"frame\":0}\n");
}

TEST_F(DebugServer, ConnectionLimit) {
    std::vector<int> idle;
    for (int i = 0; i < PSX_DEBUG_MAX_CONNECTIONS; i++) idle.push_back(connect_to(port));
    // Until the server has taken all sixteen, a further one may still be
    // served; once it has, each further one is refused.
    const std::string refused = "{\"id\":0,\"ok\":false,\"error\":\"too many connections (limit 16)\"}\n";
    const std::string served = "{\"id\":0,\"ok\":true,\"frame\":0}\n";
    std::string got;
    EXPECT_TRUE(wait_for_condition([&] { return (got = ask(port, "frame\n")) == refused; }, 20, 10000)) << got;
    for (int fd : idle) close(fd);
    // Until it has seen the sixteen close, it may still refuse.
    EXPECT_TRUE(wait_for_condition([&] { return (got = ask(port, "frame\n")) == served; }, 20, 10000)) << got;
}

TEST_F(DebugServer, BusyQueueAndLateReplies) {
    debug_server_block_poll_for_tests(1);
    // Sixteen requests wait in the queue; a seventeenth client finds no room
    // (a queued request always has its connection, so the queue cannot
    // outgrow them).
    std::vector<int> waiting;
    for (int i = 0; i < PSX_DEBUG_QUEUE_MAX; i++) {
        waiting.push_back(connect_to(port));
        send_text(waiting.back(), "{\"cmd\":\"frame\",\"id\":" + std::to_string(100 + i) + "}\n");
    }
    wait_for_condition([] { return debug_server_pending_requests() == PSX_DEBUG_QUEUE_MAX; }, 20, 5000);
    EXPECT_EQ(debug_server_pending_requests(), PSX_DEBUG_QUEUE_MAX);
    EXPECT_EQ(ask(port, "frame\n"), "{\"id\":0,\"ok\":false,\"error\":\"too many connections (limit 16)\"}\n");
    // Told the machine is busy, they leave, and their requests with them.
    const uint32_t gone = debug_server_get_gone_drops();
    debug_server_set_busy_timeout_ms_for_tests(200);
    for (int fd : waiting) EXPECT_EQ(read_all(fd), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    wait_for_condition([] { return debug_server_pending_requests() == 0; }, 20, 5000);
    EXPECT_EQ(debug_server_pending_requests(), 0);
    EXPECT_EQ(debug_server_get_gone_drops(), gone + PSX_DEBUG_QUEUE_MAX);

    // A reply finished late (its request was taken before the client gave
    // up) goes nowhere, and the next connection gets its own.
    debug_server_block_poll_for_tests(0);
    debug_server_set_busy_timeout_ms_for_tests(30000);
    static std::atomic<int> in_slow{0}, release_slow{0};
    debug_server_set_extra_command_for_tests("slow_for_tests", [](int id, const char*) {
        in_slow = 1;
        while (!release_slow.load()) usleep(1000);
        debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id);
    });
    int fd = connect_to(port);
    send_text(fd, "{\"cmd\":\"slow_for_tests\",\"id\":4}\n");
    wait_for_condition([] { return in_slow.load() == 1; }, 20, 5000);
    close(fd);
    fd = connect_to(port);
    send_text(fd, "{\"cmd\":\"frame\",\"id\":5}\n");
    wait_for_condition([] { return debug_server_pending_requests() == 1; }, 20, 5000);
    release_slow = 1;
    EXPECT_EQ(read_all(fd), "{\"id\":5,\"ok\":true,\"frame\":0}\n");
    debug_server_set_extra_command_for_tests(nullptr, nullptr);
}

// A client that closes before its request has run takes the request with it:
// the queue never runs work nobody will read (heavy commands queued by
// clients that gave up once held the machine for minutes).
TEST_F(DebugServer, RequestsOfGoneClientsAreDropped) {
    static std::atomic<int> runs{0};
    debug_server_set_extra_command_for_tests("count_for_tests", [](int id, const char*) {
        runs++;
        send_ok(id);
    });
    debug_server_block_poll_for_tests(1);
    const uint32_t gone = debug_server_get_gone_drops();
    const struct {
        const char* what;
        bool reset;  // closed with a reset instead of an orderly close
    } clients[] = {{"closed", false}, {"closed", false}, {"reset", true}, {"reset", true}, {"closed", false}};
    for (const auto& c : clients) {
        const int fd = connect_to(port);
        send_text(fd, "{\"cmd\":\"count_for_tests\",\"id\":1}\n");
        wait_for_condition([] { return debug_server_pending_requests() >= 1; }, 20, 5000);
        if (c.reset) {
            linger lg{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        close(fd);
        wait_for_condition([&] { return debug_server_pending_requests() == 0; }, 20, 5000);
        EXPECT_EQ(debug_server_pending_requests(), 0) << c.what;
    }
    EXPECT_EQ(debug_server_get_gone_drops(), gone + 5);
    // One that stays is served, once the machine runs again.
    const int fd = connect_to(port);
    send_text(fd, "{\"cmd\":\"count_for_tests\",\"id\":2}\n");
    debug_server_block_poll_for_tests(0);
    EXPECT_EQ(read_all(fd), "{\"id\":2,\"ok\":true}\n");
    EXPECT_EQ(runs.load(), 1);
    debug_server_set_extra_command_for_tests(nullptr, nullptr);
}

// A dump of a whole log is written by the job thread from a copy taken when
// the command ran: the machine serves other requests meanwhile, one dump
// runs at a time, and a dump held to its caps says how much it left out.
TEST_F(DebugServer, LogDumpsRunOffTheEmulationThread) {
    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    for (uint32_t k = 0; k < 1000; k++) {
        g_dirty_ram_block_log[k] = DirtyRamBlockLogEntry{};
        g_dirty_ram_block_log[k].seq = k;
        g_dirty_ram_block_log[k].target = 0x80010000u + k;
    }
    g_dirty_ram_block_log_seq = 1000;
    debug_dump_set_caps_for_tests(600, 0);
    const std::string name = "srv_dump_" + std::to_string(getpid()) + ".json";
    debug_server_hold_jobs_for_tests(1);
    const int dump = connect_to(port);
    send_text(dump, "{\"cmd\":\"dirty_block_dump_file\",\"id\":7,\"path\":\"" + name + "\"}\n");
    wait_for_condition([] { return debug_server_job_running() == 1; }, 20, 5000);
    ASSERT_EQ(debug_server_job_running(), 1);
    // The log changes after the copy: the dump shows the copy.
    g_dirty_ram_block_log[999].target = 0xDEADBEEFu;
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":8}\n"), "{\"id\":8,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(ask(port, "{\"cmd\":\"dirty_insn_dump_file\",\"id\":9,\"path\":\"x.json\"}\n"),
              "{\"id\":9,\"ok\":false,\"error\":\"a dump is still being written (try again when it has replied)\"}\n");
    debug_server_hold_jobs_for_tests(0);
    EXPECT_EQ(read_all(dump), "{\"id\":7,\"ok\":true,\"file\":\"" + name + "\",\"entries\":600,\"held\":1000,\"truncated\":true}\n");
    const std::string file = std::string(psx_exe_dir()) + "/diagnostics/" + name;
    std::string text;
    if (FILE* f = std::fopen(file.c_str(), "rb")) {
        char buf[65536];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    EXPECT_EQ(text.rfind("[{\"seq\":400,", 0), 0u) << text.substr(0, 80);  // the newest 600
    EXPECT_NE(text.find("\"target\":\"0x800103E7\""), std::string::npos);
    EXPECT_EQ(text.find("0xDEADBEEF"), std::string::npos);
    // A byte cap keeps the newest records that fit, whole.
    debug_dump_set_caps_for_tests(0, 1000);
    wait_for_condition([] { return debug_server_job_running() == 0; }, 20, 5000);
    const std::string small = ask(port, "{\"cmd\":\"dirty_block_dump_file\",\"id\":10,\"path\":\"" + name + "\"}\n");
    EXPECT_NE(small.find("\"held\":1000,\"truncated\":true}"), std::string::npos) << small;
    const int kept = std::atoi(small.c_str() + small.find("\"entries\":") + 10);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 10);
    debug_dump_set_caps_for_tests(0, 0);
    std::remove(file.c_str());
    g_dirty_ram_block_log_seq = saved_seq;
}

// A dump's reply is sent once its job has ended: a client that asks again
// as soon as the reply is in is never told a dump is still being written.
TEST_F(DebugServer, ADumpAskedRightAfterTheLastReplyIsTaken) {
    const uint64_t saved_seq = g_dirty_ram_block_log_seq;
    for (uint32_t k = 0; k < 16; k++) {
        g_dirty_ram_block_log[k] = DirtyRamBlockLogEntry{};
        g_dirty_ram_block_log[k].seq = k;
    }
    g_dirty_ram_block_log_seq = 16;
    const std::string name = "srv_again_" + std::to_string(getpid()) + ".json";
    const std::string req = "{\"cmd\":\"dirty_block_dump_file\",\"id\":3,\"path\":\"" + name + "\"}\n";
    const std::string ok =
        "{\"id\":3,\"ok\":true,\"file\":\"" + name + "\",\"entries\":16,\"held\":16,\"truncated\":false}\n";
    int busy_after_reply = 0, refused = 0;
    for (int i = 0; i < 300; i++) {
        const std::string got = ask(port, req);
        if (debug_server_job_running()) busy_after_reply++;
        if (got != ok) refused++;
        if (got != ok && refused == 1) ADD_FAILURE() << "dump " << i << ": " << got;
    }
    EXPECT_EQ(busy_after_reply, 0) << "a job still running after its reply";
    EXPECT_EQ(refused, 0);
    std::remove((std::string(psx_exe_dir()) + "/diagnostics/" + name).c_str());
    g_dirty_ram_block_log_seq = saved_seq;
}

TEST_F(DebugServer, NestedPollStartsNothing) {
    // The machine is inside a command whose handler polls again: the waiting
    // request must stay queued until the command has ended.
    running = false;
    emu.join();
    const int fd = connect_to(port);
    send_text(fd, "{\"cmd\":\"frame\",\"id\":9}\n");
    wait_for_condition([] { return debug_server_pending_requests() != 0; }, 20, 5000);
    ASSERT_EQ(debug_server_pending_requests(), 1);
    static std::atomic<int> left;
    debug_server_run_handler_for_tests(
        [](int, const char*) {
            debug_server_poll();
            left = debug_server_pending_requests();
        },
        0, "");
    EXPECT_EQ(left.load(), 1);
    running = true;
    emu = std::thread([] {
        while (running) {
            debug_server_poll();
            usleep(500);
        }
    });
    EXPECT_EQ(read_all(fd), "{\"id\":9,\"ok\":true,\"frame\":0}\n");
}

// A port another program listens on: the failure line, no server, polls do
// nothing. In a child, since the server is process-wide.
TEST(DebugServerBind, TakenPortStartsNothing) {
    int err = 0, stage = 0;
    const int holder = psx_net_listen_loopback(0, 1, &err, &stage);
    ASSERT_GE(holder, 0);
    const int port = psx_net_local_port(holder);
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        debug_server_init(port);
        int listening = -1, p = 0, e = 0;
        debug_server_get_status(&listening, &p, &e);
        debug_server_poll();
        std::printf("listening=%d port=%d err=%d\n", listening, p, e != 0);
        std::fflush(stdout);
        _exit(0);
    }
    close(pipefd[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    psx_net_close(holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(out, "brevian: debug server bind(" + std::to_string(port) + ") FAILED\nlistening=0 port=" +
                       std::to_string(port) + " err=1\n");
}

}  // namespace
