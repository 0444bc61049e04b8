// Loopback TCP sockets over BSD sockets.
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "brevian/platform/psx_net.h"

namespace {
// Opens, uses and closes IPv4 TCP sockets confined to the loopback address, with eventfd wake-ups
// and a poll wrapper that can wait on both kinds of descriptor. Listening and accepted sockets are
// non-blocking: a caller waits in the poll wrapper, then accepts, receives or sends, and a
// transfer that would block comes back as PSX_NET_AGAIN. The connecting side gets a blocking
// socket instead. Nothing is remembered between calls, so each descriptor belongs to the caller
// until it is closed or aborted.
sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
}  // namespace

// On failure stage tells a failed socket call (0) from a failed bind or listen (1); on success
// only err is written. Port 0 lets the kernel pick a port, which psx_net_local_port then reads
// back.
extern "C" int psx_net_listen_loopback(int port, int backlog, int* err, int* stage) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        if (err) *err = errno;
        if (stage) *stage = 0;
        return -1;
    }
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback(port);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0 || listen(fd, backlog) != 0) {
        // errno is saved before close, which may overwrite it.
        if (err) *err = errno;
        if (stage) *stage = 1;
        close(fd);
        return -1;
    }
    if (err) *err = 0;
    return fd;
}

extern "C" int psx_net_local_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (getsockname(fd, (sockaddr*)&a, &len) != 0) return -1;
    return ntohs(a.sin_port);
}

extern "C" int psx_net_accept(int listen_fd) {
    for (;;) {
        int fd = accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// For a nonzero len, 0 means the peer has finished sending.
extern "C" long psx_net_recv(int fd, void* buf, size_t len) {
    for (;;) {
        ssize_t n = recv(fd, buf, len, 0);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? PSX_NET_AGAIN : PSX_NET_ERROR;
    }
}

extern "C" long psx_net_send(int fd, const void* buf, size_t len) {
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; without it SIGPIPE would by
        // default end the process. The count may be shorter than len.
        ssize_t n = send(fd, buf, len, MSG_NOSIGNAL);
        if (n >= 0) return (long)n;
        if (errno == EINTR) continue;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? PSX_NET_AGAIN : PSX_NET_ERROR;
    }
}

extern "C" void psx_net_shutdown_send(int fd) { shutdown(fd, SHUT_WR); }

extern "C" void psx_net_close(int fd) {
    if (fd >= 0) close(fd);
}

extern "C" void psx_net_abort(int fd) {
    if (fd < 0) return;
    // Lingering for zero seconds makes close drop unsent data and reset the connection.
    const linger l{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd);
}

extern "C" int psx_net_event_create(void) { return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

extern "C" void psx_net_event_signal(int fd) {
    const uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
}

// One read takes the whole counter back to zero, so several signals collapse into one wake-up.
// With nothing signalled it returns at once.
extern "C" void psx_net_event_clear(int fd) {
    uint64_t v;
    ssize_t r = read(fd, &v, sizeof v);
    (void)r;
}

extern "C" int psx_net_poll(PsxPollFd* fds, int n, int timeout_ms) {
    std::vector<pollfd> p((size_t)n);
    for (int i = 0; i < n; i++) {
        p[(size_t)i].fd = fds[i].fd;
        p[(size_t)i].events = (short)(((fds[i].want & PSX_POLL_IN) ? POLLIN : 0) | ((fds[i].want & PSX_POLL_OUT) ? POLLOUT : 0));
        p[(size_t)i].revents = 0;
    }
    int r = poll(p.data(), (nfds_t)n, timeout_ms);
    if (r < 0) {
        for (int i = 0; i < n; i++) fds[i].got = 0;
        // An interrupted wait looks like a timeout: 0, with every got cleared.
        return errno == EINTR ? 0 : -1;
    }
    for (int i = 0; i < n; i++) {
        const short e = p[(size_t)i].revents;
        // poll reports errors and hang-ups even when want asked for neither.
        fds[i].got = (short)(((e & POLLIN) ? PSX_POLL_IN : 0) | ((e & POLLOUT) ? PSX_POLL_OUT : 0) |
                             ((e & (POLLERR | POLLHUP | POLLNVAL)) ? PSX_POLL_HUP : 0));
    }
    return r;
}

extern "C" int psx_net_connect_loopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a = loopback(port);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
