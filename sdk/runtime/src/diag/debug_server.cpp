// The TCP debug server: start-up, the I/O thread, the hand-off of requests
// to the emulation thread and of replies back, and the reply buffer.
//
// The I/O thread "psx-dbg-io" owns every socket. It polls the listener, a
// wake-up event and up to 16 connections, each with its own line buffer.
// A complete line goes into a queue of 16 requests tagged with its
// connection's number; the emulation thread takes one per service, runs its
// handler and hands the filled reply buffer back by swapping pointers under
// the mutex. The mutex is never held during network I/O, so a slow client
// never stalls the emulation, and a reply only ever reaches the connection
// that asked for it.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "brevian/diag/psx_bus_hooks.h"
#include "brevian/common/psx_common.h"
#include "brevian/diag/psx_debug_server.h"
#include "brevian/platform/psx_large_block.h"
#include "brevian/core/psx_debug_state.h"
#include "brevian/diag/psx_diag_hooks.h"
#include "brevian/diag/psx_event_log.h"
#include "brevian/core/psx_fntrace.h"
#include "brevian/diag/psx_instrument.h"
#include "brevian/diag/psx_ls_verifier.h"
#include "brevian/platform/psx_net.h"
#include "brevian/platform/psx_platform.h"
#include "brevian/core/psx_scheduler.h"
#include "debug_commands.h"
#include "brevian/sio/sio.h"
#include "brevian/diag/psx_crash_trace.h"

namespace {

// ---- listener and hand-off ----

int s_listen = -1;
int s_port = PSX_DEBUG_DEFAULT_PORT;
int s_listen_err;
int s_wake = -1;

PsxMutex* s_io_mutex;  // null: no server
PsxCond* s_io_cv;      // the I/O thread finished a reply (sent or dropped)
PsxThread* s_io_thread;
std::atomic<int> s_io_running{0};

struct Request {
    uint64_t conn;
    std::string line;
};
struct Reply {
    uint64_t conn;
    char* buf;
    size_t len, cap;
};
// Under s_io_mutex.
std::deque<Request> s_queue;
std::vector<Reply> s_done;
char* s_spare_buf;
size_t s_spare_cap;
uint64_t s_quit_conn;  // the connection the quit reply goes to (0: none)
int s_quit_reply_done;
// Requests in s_queue, read without the lock by the idle service.
std::atomic<int> s_pending{0};

std::atomic<uint64_t> s_tcp_send_stall_ms{0};
std::atomic<uint32_t> s_tcp_drops{0};
std::atomic<int> s_busy_timeout_ms{30000};
std::atomic<int> s_block_poll{0};
std::atomic<uint32_t> s_gone_drops{0};  // queued requests dropped with their connection

// ---- the job thread: heavy commands run off the emulation thread ----

PsxThread* s_job_thread;        // the last job's thread, joined before the next starts
std::atomic<int> s_job_busy{0};  // a job is running
std::atomic<int> s_job_hold{0};  // tests: a started job waits until released
int s_reply_deferred;            // emulation thread: a job replies for the current request
struct Job {
    DebugJobFn fn;
    void* arg;
    uint64_t conn;
};
Job s_job;

// ---- reply buffer (emulation thread) ----

char* s_resp_buf;
size_t s_resp_len, s_resp_cap;
int s_in_command;
char s_extra_name[64];
CmdHandler s_extra_handler;
int s_in_handler;  // inside a table row's handler (load/store checks suppressed)
int s_quit_requested;
uint64_t s_current_conn;

constexpr size_t kLineBuf = PSX_DEBUG_LINE_MAX + 2;  // a full line, its CR and LF
constexpr uint64_t kRequestTimeoutMs = 5000;
constexpr uint64_t kSendStallMs = 2000;
constexpr uint64_t kSendTotalMs = 15000;
constexpr uint64_t kDrainMs = 250;
constexpr size_t kSendChunk = 1048576;
constexpr size_t kMaxClosing = 64;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";

std::string error_line(const char* message) {
    return std::string("{\"id\":0,\"ok\":false,\"error\":\"") + message + "\"}\n";
}

// ---- the I/O thread ----

enum ConnState { kReading, kWaiting, kSending, kDraining };

struct Conn {
    int fd = -1;
    uint64_t id = 0;
    ConnState state = kReading;
    char buf[kLineBuf + 1];
    size_t have = 0;
    uint64_t t_open = 0, t_wait = 0, t_send = 0, t_progress = 0, t_drain = 0;
    // What is being sent: a reply buffer handed over by the emulation
    // thread, or a line of the I/O thread's own.
    char* rbuf = nullptr;
    size_t rcap = 0;
    std::string own;
    const char* out = nullptr;
    size_t out_len = 0, out_off = 0;
};

uint64_t s_next_conn = 1;

// Gives a reply buffer back to the emulation thread (or frees it when one
// is already spare). Called with s_io_mutex held.
void recycle_locked(char* buf, size_t cap) {
    if (!buf) return;
    if (!s_spare_buf || s_spare_cap < cap) {
        std::free(s_spare_buf);
        s_spare_buf = buf;
        s_spare_cap = cap;
    } else {
        std::free(buf);
    }
}

// The reply for conn will never be sent any more (sent, cut or dropped).
void finished_locked(uint64_t conn) {
    if (s_quit_conn && conn == s_quit_conn) {
        s_quit_reply_done = 1;
        psx_cond_broadcast(s_io_cv);
    }
}

void release_reply(Conn& c) {
    if (!c.rbuf) return;
    psx_mutex_lock(s_io_mutex);
    recycle_locked(c.rbuf, c.rcap);
    psx_mutex_unlock(s_io_mutex);
    c.rbuf = nullptr;
    c.rcap = 0;
}

// The connection is closed: a request of it still queued will never be
// answered, so it is dropped instead of run.
void forget_queued(uint64_t conn) {
    psx_mutex_lock(s_io_mutex);
    for (auto it = s_queue.begin(); it != s_queue.end();) {
        if (it->conn == conn) {
            it = s_queue.erase(it);
            s_pending.fetch_sub(1, std::memory_order_relaxed);
            s_gone_drops.fetch_add(1, std::memory_order_relaxed);
        } else {
            ++it;
        }
    }
    psx_mutex_unlock(s_io_mutex);
}

void close_conn(Conn& c) {
    release_reply(c);
    psx_net_close(c.fd);
    c.fd = -1;
    forget_queued(c.id);
}

void start_send(Conn& c, const char* data, size_t len) {
    c.state = kSending;
    c.out = data;
    c.out_len = len;
    c.out_off = 0;
    c.t_send = c.t_progress = monotonic_ms();
}

void send_own(Conn& c, std::string text) {
    c.own = std::move(text);
    start_send(c, c.own.data(), c.own.size());
}

// After a reply: end the sending side and read what the peer still sends,
// so that unread bytes do not reset the connection before it has the reply.
void start_drain(Conn& c) {
    psx_net_shutdown_send(c.fd);
    release_reply(c);
    c.state = kDraining;
    c.t_drain = monotonic_ms();
}

void end_send(Conn& c, bool complete) {
    s_tcp_send_stall_ms.fetch_add(monotonic_ms() - c.t_send, std::memory_order_relaxed);
    if (c.rbuf) {
        psx_mutex_lock(s_io_mutex);
        finished_locked(c.id);
        psx_mutex_unlock(s_io_mutex);
    }
    if (complete) {
        start_drain(c);
    } else {
        // A reply given up part way (a stalled or failed peer) ends with a
        // reset, so the peer cannot take what it got for the whole reply.
        release_reply(c);
        psx_net_abort(c.fd);
        c.fd = -1;
        forget_queued(c.id);
    }
}

void pump_send(Conn& c) {
    const uint64_t now = monotonic_ms();
    while (c.out_off < c.out_len) {
        const size_t n = c.out_len - c.out_off < kSendChunk ? c.out_len - c.out_off : kSendChunk;
        const long r = psx_net_send(c.fd, c.out + c.out_off, n);
        if (r == PSX_NET_AGAIN) break;
        if (r <= 0) {
            end_send(c, false);
            return;
        }
        c.out_off += (size_t)r;
        c.t_progress = now;
        starvation_watchdog_heartbeat();
    }
    if (c.out_off >= c.out_len) {
        end_send(c, true);
        return;
    }
    if (now - c.t_progress > kSendStallMs || now - c.t_send > kSendTotalMs) end_send(c, false);
}

// Looks at the top-level "cmd" member of a well-formed JSON request.
bool is_quoted_ping(const char* line) {
    if (line[strspn(line, " \t")] != '{') return false;
    char cmd[8];
    return json_get_str(line, "cmd", cmd, sizeof cmd) && std::strcmp(cmd, "ping") == 0;
}

void line_complete(Conn& c, size_t len) {
    if (len && c.buf[len - 1] == '\r') len--;
    if (len > PSX_DEBUG_LINE_MAX) {
        s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
        send_own(c, error_line("request line too long (limit 8191 bytes)"));
        return;
    }
    c.buf[len] = 0;
    if (len == 0) {  // an empty request: no reply at all
        start_drain(c);
        return;
    }
    if (!debug_request_well_formed(c.buf, len)) {
        s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
        send_own(c, error_line("malformed request"));
        return;
    }
    if (is_quoted_ping(c.buf)) {
        send_own(c, kPong);
        return;
    }
    psx_mutex_lock(s_io_mutex);
    const bool full = s_queue.size() >= PSX_DEBUG_QUEUE_MAX;
    if (!full) {
        s_queue.push_back(Request{c.id, std::string(c.buf, len)});
        s_pending.fetch_add(1, std::memory_order_release);
    }
    psx_mutex_unlock(s_io_mutex);
    if (full) {
        s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
        send_own(c, error_line("server busy"));
        return;
    }
    c.state = kWaiting;
    c.t_wait = monotonic_ms();
}

void pump_read(Conn& c) {
    for (;;) {
        const long r = psx_net_recv(c.fd, c.buf + c.have, kLineBuf - c.have);
        if (r == PSX_NET_AGAIN) return;
        if (r <= 0) {  // closed or failed before a full line: no reply
            close_conn(c);
            return;
        }
        const size_t from = c.have;
        c.have += (size_t)r;
        const void* nl = std::memchr(c.buf + from, '\n', c.have - from);
        if (nl) {
            line_complete(c, (size_t)((const char*)nl - c.buf));
            return;
        }
        // Longer than a line can be, even with a CR still to come before its LF.
        const bool cr_last = c.have == kLineBuf - 1 && c.buf[c.have - 1] == '\r';
        if (c.have >= kLineBuf - 1 && !cr_last) {
            line_complete(c, c.have);
            return;
        }
    }
}

// Reads and drops what the peer has sent; closes the connection and
// returns false once the peer has closed or failed.
bool discard_input(Conn& c) {
    char sink[4096];
    for (;;) {
        const long r = psx_net_recv(c.fd, sink, sizeof sink);
        if (r == PSX_NET_AGAIN) return true;
        if (r <= 0) {
            close_conn(c);
            return false;
        }
    }
}

void pump_drain(Conn& c) {
    if (discard_input(c) && monotonic_ms() - c.t_drain > kDrainMs) close_conn(c);
}

// A waiting connection whose peer closed or failed has gone: it is closed,
// and its request with it. Bytes after the request line are read and
// dropped, as they would be after the reply.
void pump_waiting(Conn& c) { discard_input(c); }

void take_replies(std::vector<Conn*>& conns) {
    std::vector<Reply> done;
    psx_mutex_lock(s_io_mutex);
    done.swap(s_done);
    psx_mutex_unlock(s_io_mutex);
    for (Reply& r : done) {
        Conn* to = nullptr;
        for (Conn* c : conns)
            if (c->fd >= 0 && c->id == r.conn && c->state == kWaiting) to = c;
        if (!to) {  // its connection gave up waiting: nobody gets this reply
            psx_mutex_lock(s_io_mutex);
            recycle_locked(r.buf, r.cap);
            finished_locked(r.conn);
            psx_mutex_unlock(s_io_mutex);
            continue;
        }
        to->rbuf = r.buf;
        to->rcap = r.cap;
        start_send(*to, r.buf, r.len);
        if (r.len == 0) end_send(*to, true);  // a handler that wrote nothing
    }
}

void io_thread_main(void*) {
    std::vector<Conn*> conns;  // at most 16 serving, plus refused ones being closed
    std::vector<PsxPollFd> fds;
    while (s_io_running.load()) {
        fds.clear();
        fds.push_back(PsxPollFd{s_listen, PSX_POLL_IN, 0});
        fds.push_back(PsxPollFd{s_wake, PSX_POLL_IN, 0});
        for (Conn* c : conns) {
            short want = 0;
            if (c->state == kReading || c->state == kDraining || c->state == kWaiting) want = PSX_POLL_IN;
            if (c->state == kSending) want = PSX_POLL_OUT;
            fds.push_back(PsxPollFd{want ? c->fd : -1, want, 0});
        }
        psx_net_poll(fds.data(), (int)fds.size(), 50);
        if (!s_io_running.load()) break;
        if (fds[1].got) psx_net_event_clear(s_wake);
        take_replies(conns);

        for (size_t i = 0; i < conns.size(); i++) {
            Conn& c = *conns[i];
            if (c.fd < 0) continue;
            const short got = i + 2 < fds.size() ? fds[i + 2].got : 0;
            const uint64_t now = monotonic_ms();
            switch (c.state) {
                case kReading:
                    if (got) pump_read(c);
                    if (c.fd >= 0 && c.state == kReading && now - c.t_open > kRequestTimeoutMs) {
                        s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
                        send_own(c, error_line("request timed out"));
                    }
                    break;
                case kWaiting:
                    if (got) pump_waiting(c);
                    if (c.fd >= 0 && c.state == kWaiting && now - c.t_wait > (uint64_t)s_busy_timeout_ms.load())
                        send_own(c, kBusy);
                    break;
                case kSending: break;
                case kDraining: pump_drain(c); break;
            }
            if (c.fd >= 0 && c.state == kSending) pump_send(c);
        }

        // New connections, the 17th and later refused with their line.
        for (;;) {
            const int fd = psx_net_accept(s_listen);
            if (fd < 0) break;
            size_t serving = 0;
            for (Conn* c : conns)
                if (c->fd >= 0 && c->state != kDraining) serving++;
            if (serving >= PSX_DEBUG_MAX_CONNECTIONS && conns.size() >= PSX_DEBUG_MAX_CONNECTIONS + kMaxClosing) {
                s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
                psx_net_close(fd);
                continue;
            }
            Conn* c = new Conn;
            c->fd = fd;
            c->id = s_next_conn++;
            c->t_open = monotonic_ms();
            conns.push_back(c);
            if (serving >= PSX_DEBUG_MAX_CONNECTIONS) {
                s_tcp_drops.fetch_add(1, std::memory_order_relaxed);
                send_own(*c, error_line("too many connections (limit 16)"));
                pump_send(*c);
            }
        }

        size_t k = 0;
        for (Conn* c : conns) {
            if (c->fd >= 0)
                conns[k++] = c;
            else
                delete c;
        }
        conns.resize(k);
    }
    for (Conn* c : conns) {
        close_conn(*c);
        delete c;
    }
}

// ---- start-up ----

constexpr uint32_t kIntroProbe1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                                     0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
constexpr uint32_t kIntroProbe2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                                     0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
constexpr uint32_t kIntroProbe3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                                     0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
constexpr uint32_t kIntroProbe4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                                     0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
constexpr uint32_t kIntroProbe5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                                     0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

void pc_probe_add(uint32_t pc) {
    pc &= 0x1FFFFFFFu;
    if (!pc) return;
    for (int i = 0; i < s_pc_probe_n; i++)
        if (s_pc_probe[i].pc == pc) return;
    if (s_pc_probe_n >= PSX_PC_PROBE_SLOTS) return;
    s_pc_probe[s_pc_probe_n] = PcProbeSlot{};
    s_pc_probe[s_pc_probe_n++].pc = pc;
}

const char* env_set(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] ? v : nullptr;
}

void init_env_options() {
    if (const char* v = env_set("PSX_RECORD_FRAME")) {
        s_rec_frame = (int64_t)std::strtoll(v, nullptr, 0);
        s_rec_count = s_rec_overflow = 0;
    }
    if (const char* v = env_set("PSX_READ_WATCH")) {
        char t[64];
        std::snprintf(t, sizeof t, "%s", v);
        if (char* comma = std::strchr(t, ',')) {
            *comma = 0;
            s_rwatch_lo = (uint32_t)std::strtoul(t, nullptr, 0);
            s_rwatch_hi = (uint32_t)std::strtoul(comma + 1, nullptr, 0);
        }
    }
    const char* intro = env_set("PSX_QOV_INTRO_PROBE");
    if (intro && intro[0] == '0') intro = nullptr;
    const char* list = env_set("PSX_PC_PROBE");
    if (intro || list) {
        std::memset(s_pc_probe, 0, sizeof s_pc_probe);
        std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
        s_pc_probe_n = 0;
        s_pc_probe_sample_n = 0;
        s_pc_probe_sample_max = 48;
        if (intro) {
            const long which = std::strtol(intro, nullptr, 0);
            pc_probe_add_preset(which < INT_MIN || which > INT_MAX ? 1 : (int)which);
        }
        if (list) pc_probe_parse_list(list);
        if (s_pc_probe_n > 0) {
            s_pc_probe_armed = 1;
            interp_diag_note_armed();
            std::printf(PSX_LOG_HOST "pc_probe armed (%d pcs)\n", s_pc_probe_n);
            std::fflush(stdout);
        }
    }
}

// PSX_FN_FILTER: "lo<sep>hi" with one of , - : ; between (blanks allowed).
void init_fn_filter() {
    const char* v = env_set("PSX_FN_FILTER");
    if (!v) return;
    char* end = nullptr;
    errno = 0;
    const unsigned long lo = std::strtoul(v, &end, 0);
    if (end == v || errno) return;
    const char* p = end;
    while (*p == ' ' || *p == '\t') p++;
    if (*p != ',' && *p != '-' && *p != ':' && *p != ';') return;
    p++;
    while (*p == ' ' || *p == '\t') p++;
    const char* q = p;
    const unsigned long hi = std::strtoul(q, &end, 0);
    if (end == q || errno || hi <= lo || hi > 0xFFFFFFFFul) return;
    s_fn_trace_filter_lo = (uint32_t)lo;
    s_fn_trace_filter_hi = (uint32_t)hi;
    s_fn_trace_active = 1;
}

void init_rings() {
    debug_server_rings_start();
    debug_server_bus_rings_start();
    s_wtrace_seq = s_wtrace_all_seq = s_wtrace_trans_seq = 0;
    s_mmio_trace_seq = s_gp1_trace_seq = s_mmio_rtrace_seq = 0;
    s_wtrace_boot_range_count = s_wtrace_trans_range_count = 0;
    debug_server_wtrace_ranges_changed();
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_prev_ra = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    s_fn_trace_active = 0;
    s_fn_trace_filter_lo = 0;
    s_fn_trace_filter_hi = 0xFFFFFFFFu;
    s_call_focus_seq = 0;
    s_evcb_ring_seq = 0;
    init_fn_filter();
    debug_server_trace_ranges_default();
    std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
    std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// ---- reply buffer ----

bool reserve(size_t need) {
    if (need <= s_resp_cap) return true;
    size_t cap = s_resp_cap ? s_resp_cap : PSX_DEBUG_REPLY_INITIAL;
    while (cap < need) cap *= 2;
    if (cap > PSX_DEBUG_REPLY_MAX) return false;
    char* b = (char*)std::realloc(s_resp_buf, cap);
    if (!b) return false;
    s_resp_buf = b;
    s_resp_cap = cap;
    return true;
}

void append_line(const char* text, size_t n) {
    if (!s_in_command) return;
    if (!reserve(s_resp_len + n + 2)) return;
    std::memcpy(s_resp_buf + s_resp_len, text, n);
    s_resp_buf[s_resp_len + n] = '\n';
    s_resp_buf[s_resp_len + n + 1] = 0;
    s_resp_len += n + 1;
}

}  // namespace

// ---- public interface ----

extern "C" uint64_t monotonic_ms(void) { return psx_time_ns() / 1000000u; }

extern "C" void pc_probe_parse_list(const char* list) {
    if (!list || !list[0]) return;
    char t[512];
    std::snprintf(t, sizeof t, "%s", list);
    char* save = nullptr;
    for (char* tok = strtok_r(t, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        pc_probe_add((uint32_t)std::strtoul(tok, nullptr, 0));
}

extern "C" void pc_probe_add_preset(int which) {
    const uint32_t* pcs = kIntroProbe1;
    size_t n = sizeof kIntroProbe1 / 4;
    if (which == 2) pcs = kIntroProbe2, n = sizeof kIntroProbe2 / 4;
    if (which == 3) pcs = kIntroProbe3, n = sizeof kIntroProbe3 / 4;
    if (which == 4) pcs = kIntroProbe4, n = sizeof kIntroProbe4 / 4;
    if (which == 5) pcs = kIntroProbe5, n = sizeof kIntroProbe5 / 4;
    for (size_t i = 0; i < n; i++) pc_probe_add(pcs[i]);
}

extern "C" void debug_server_init(int port) {
    if (s_listen >= 0) return;  // already listening
    // The recorders written while the game runs, committed once, whether or
    // not the server gets its port: the steady state then faults no page in
    // them.
    psx_commit_registered();
    if (port > 0) s_port = port;
    init_env_options();
    int stage = 0;
    s_listen = psx_net_listen_loopback(s_port, 16, &s_listen_err, &stage);
    if (s_listen < 0) {
        if (stage == 0)
            std::printf(PSX_LOG_HOST "debug server socket() FAILED\n");
        else
            std::printf(PSX_LOG_HOST "debug server bind(%d) FAILED\n", s_port);
        std::fflush(stdout);
        return;
    }
    std::printf(PSX_LOG_HOST "debug server LISTENING on 127.0.0.1:%d\n", s_port);
    std::fflush(stdout);
    phase_sampler_start();
    if (!s_io_mutex) s_io_mutex = psx_mutex_create();
    if (!s_io_cv) s_io_cv = psx_cond_create();
    if (s_wake < 0) s_wake = psx_net_event_create();
    if (!s_resp_buf) reserve(PSX_DEBUG_REPLY_INITIAL);
    if (s_io_mutex && s_io_cv && s_wake >= 0 && s_resp_buf) {
        s_io_running = 1;
        s_io_thread = psx_thread_start("psx-dbg-io", io_thread_main, nullptr);
        if (!s_io_thread) s_io_running = 0;
    }
    init_rings();
}

namespace {

// Runs one request line: name, id, table row, handler; the reply collects
// in s_resp_buf.
void run_line(const char* line) {
    s_resp_len = 0;
    if (s_resp_buf) s_resp_buf[0] = 0;
    s_in_command = 1;
    if (line[0]) {
        char name[64];
        if (!json_get_str(line, "cmd", name, sizeof name)) {
            std::snprintf(name, sizeof name, "%s", line);
            size_t n = std::strlen(name);
            while (n && (name[n - 1] == ' ' || name[n - 1] == '\r')) name[--n] = 0;
        }
        const int id = debug_request_id(line);
        const CmdEntry* row = debug_command_find(name);
        const CmdEntry extra = {s_extra_name, s_extra_handler};
        if (!row && s_extra_handler && std::strcmp(name, s_extra_name) == 0) row = &extra;
        if (row) {
            ls_suppress_begin();
            s_in_handler = 1;
            row->handler(id, line);
            s_in_handler = 0;
            ls_suppress_end();
            interp_diag_note_armed();  // the command may have armed an interpreter diagnostic
        } else {
            send_err(id, "unknown command");
        }
    }
    s_in_command = 0;
}

// Hands the filled reply buffer to the I/O thread for conn and takes the
// spare one for the next command.
void post_reply(uint64_t conn, bool quit) {
    psx_mutex_lock(s_io_mutex);
    s_done.push_back(Reply{conn, s_resp_buf, s_resp_len, s_resp_cap});
    s_resp_buf = s_spare_buf;
    s_resp_cap = s_spare_cap;
    s_resp_len = 0;
    s_spare_buf = nullptr;
    s_spare_cap = 0;
    if (quit) {
        s_quit_conn = conn;
        s_quit_reply_done = 0;
    }
    psx_mutex_unlock(s_io_mutex);
    psx_net_event_signal(s_wake);
    s_current_conn = 0;
}

void quit_after_reply() {
    const uint64_t start = monotonic_ms();
    psx_mutex_lock(s_io_mutex);
    while (!s_quit_reply_done && s_io_running.load() && monotonic_ms() - start < 2000)
        psx_cond_wait(s_io_cv, s_io_mutex, 50);
    psx_mutex_unlock(s_io_mutex);
    psx_request_tcp_quit();
    // Outside the run loop the request returns: end the process here.
    debug_server_shutdown();
    std::fflush(stdout);
    std::exit(0);
}

}  // namespace

extern "C" void debug_server_poll(void) {
    starvation_watchdog_heartbeat();
    freeze_heartbeat_tick();
    psx_crash_trace_signal_poll();
    if (s_pending.load(std::memory_order_relaxed) == 0) return;
    if (!s_io_mutex || s_in_command || s_block_poll.load(std::memory_order_relaxed)) return;

    psx_mutex_lock(s_io_mutex);
    if (s_queue.empty()) {
        psx_mutex_unlock(s_io_mutex);
        return;
    }
    Request req = std::move(s_queue.front());
    s_queue.pop_front();
    s_pending.fetch_sub(1, std::memory_order_relaxed);
    psx_mutex_unlock(s_io_mutex);

    s_current_conn = req.conn;
    run_line(req.line.c_str());
    if (s_reply_deferred) {  // a job replies when it ends
        s_reply_deferred = 0;
        s_current_conn = 0;
        s_resp_len = 0;
        return;
    }
    const bool quit = s_quit_requested != 0;
    post_reply(req.conn, quit);
    if (quit) quit_after_reply();
}

extern "C" void debug_server_hand_back_reply(void) {
    if (!s_in_command) return;
    // The handler never returns: close the command it was running.
    if (s_in_handler) {
        s_in_handler = 0;
        ls_suppress_end();
    }
    s_in_command = 0;
    const uint64_t conn = s_current_conn;
    if (conn && s_io_mutex) post_reply(conn, false);
}

extern "C" void debug_server_shutdown(void) {
    const bool had_thread = s_io_thread != nullptr;
    s_io_running = 0;
    if (had_thread) {
        psx_net_event_signal(s_wake);
        psx_mutex_lock(s_io_mutex);
        psx_cond_broadcast(s_io_cv);
        psx_mutex_unlock(s_io_mutex);
        psx_thread_join(s_io_thread);
        s_io_thread = nullptr;
    }
    if (s_job_thread) {
        s_job_hold = 0;
        psx_thread_join(s_job_thread);
        s_job_thread = nullptr;
    }
    if (s_listen >= 0) {
        psx_net_close(s_listen);
        s_listen = -1;
    }
    if (s_io_mutex) {
        psx_mutex_lock(s_io_mutex);
        for (Reply& r : s_done) recycle_locked(r.buf, r.cap);
        s_done.clear();
        s_queue.clear();
        s_pending = 0;
        psx_mutex_unlock(s_io_mutex);
    }
}

extern "C" void debug_server_get_status(int* listening, int* port, int* error) {
    if (listening) *listening = s_listen >= 0;
    if (port) *port = s_port;
    if (error) *error = s_listen_err;
}
extern "C" int debug_server_listening(void) { return s_listen >= 0; }
extern "C" int debug_server_port(void) { return s_port; }
extern "C" int debug_server_quit_requested(void) { return s_quit_requested; }
extern "C" uint64_t debug_server_get_tcp_stall_ms(void) { return s_tcp_send_stall_ms.load(); }
extern "C" uint32_t debug_server_get_tcp_drops(void) { return s_tcp_drops.load(); }
extern "C" void debug_server_set_busy_timeout_ms_for_tests(int ms) { s_busy_timeout_ms = ms; }
extern "C" uint32_t debug_server_get_gone_drops(void) { return s_gone_drops.load(); }
extern "C" void debug_server_hold_jobs_for_tests(int on) { s_job_hold = on; }
extern "C" int debug_server_job_running(void) { return s_job_busy.load(); }
extern "C" void debug_server_block_poll_for_tests(int on) { s_block_poll = on; }

extern "C" void debug_server_set_extra_command_for_tests(const char* name, CmdHandler handler) {
    std::snprintf(s_extra_name, sizeof s_extra_name, "%s", name ? name : "");
    s_extra_handler = name ? handler : nullptr;
}
extern "C" void debug_server_request_quit(void) { s_quit_requested = 1; }
extern "C" int debug_server_pending_requests(void) { return s_pending.load(); }

extern "C" void debug_server_run_handler_for_tests(CmdHandler handler, int id, const char* json) {
    if (s_in_command) return;
    s_resp_len = 0;
    s_in_command = 1;
    handler(id, json ? json : "");
    s_in_command = 0;
}

extern "C" void debug_server_run_request(const char* line) {
    if (s_in_command) return;
    run_line(line ? line : "");
}

extern "C" const char* debug_server_last_reply(size_t* len) {
    if (len) *len = s_resp_len;
    return s_resp_buf && s_resp_len ? s_resp_buf : "";
}

// ---- jobs ----

namespace {

void job_main(void*) {
    while (s_job_hold.load()) psx_sleep_ns(1000000);
    char* text = s_job.fn(s_job.arg);
    const char* fallback = "{\"id\":0,\"ok\":false,\"error\":\"out of memory\"}";
    size_t len = text ? std::strlen(text) : std::strlen(fallback);
    char* buf = (char*)std::realloc(text, len + 2);
    if (buf && !text) std::memcpy(buf, fallback, len);
    if (!buf) {
        std::free(text);
        s_job_busy.store(0, std::memory_order_release);
        return;
    }
    buf[len] = '\n';
    buf[len + 1] = 0;
    psx_mutex_lock(s_io_mutex);
    // The job has ended before the I/O thread can see its reply: a request
    // sent as soon as the reply is read finds no job running. (The next job
    // joins this thread before it replaces s_job.)
    s_job_busy.store(0, std::memory_order_release);
    s_done.push_back(Reply{s_job.conn, buf, len + 1, len + 2});
    psx_mutex_unlock(s_io_mutex);
    psx_net_event_signal(s_wake);
}

}  // namespace

extern "C" int debug_server_start_job(DebugJobFn fn, void* arg) {
    if (!fn || !s_in_command) return 0;
    if (s_job_busy.load(std::memory_order_acquire)) return 0;
    if (s_job_thread) {  // the last job has ended: its thread is done
        psx_thread_join(s_job_thread);
        s_job_thread = nullptr;
    }
    if (s_io_running.load() && s_current_conn && !s_reply_deferred) {
        s_job = Job{fn, arg, s_current_conn};
        s_job_busy = 1;
        s_job_thread = psx_thread_start("psx-dbg-job", job_main, nullptr);
        if (s_job_thread) {
            s_reply_deferred = 1;
            return 1;
        }
        s_job_busy = 0;
    }
    // No connection to answer later (a request run in place) or no thread:
    // the job runs here and its reply is the command's.
    if (char* text = fn(arg)) {
        append_line(text, std::strlen(text));
        std::free(text);
    }
    return 1;
}

// ---- reply writers ----

extern "C" void debug_server_send_line(const char* text) {
    if (text) append_line(text, std::strlen(text));
}

extern "C" void debug_server_send_fmt(const char* fmt, ...) {
    if (!s_in_command) return;
    static char scratch[65536];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(scratch, sizeof scratch, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n < sizeof scratch) {
        append_line(scratch, (size_t)n);
        return;
    }
    char* big = (char*)std::malloc((size_t)n + 1);
    if (!big) return;
    va_start(ap, fmt);
    std::vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    append_line(big, (size_t)n);
    std::free(big);
}

extern "C" void send_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }
extern "C" void send_err(int id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}


// quit: the reply first; the service ends the run once it has been sent.
void handle_quit(int id, const char*) {
    send_ok(id);
    psx_crash_trace_set_exit_origin("tcp_quit");
    s_quit_requested = 1;
}
