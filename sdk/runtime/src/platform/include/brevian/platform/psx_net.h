/* Loopback TCP sockets for the debug server: a listener on 127.0.0.1,
 * non-blocking connections, a wake-up event and poll. Every descriptor is
 * close-on-exec (no child process keeps the port) and sends never raise
 * SIGPIPE. */
#ifndef PSX_NET_H
#define PSX_NET_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A non-blocking listener bound to 127.0.0.1:port (SO_REUSEADDR, so a port
 * in TIME_WAIT can be taken again, but never one another socket listens
 * on). Returns the descriptor, or -1 with *err set to the errno of the call
 * that failed; *stage is 0 when the socket could not be created, 1 when
 * bind or listen failed. */
int psx_net_listen_loopback(int port, int backlog, int* err, int* stage);
/* The port a socket is bound to, -1 on error. */
int psx_net_local_port(int fd);
/* Accepts one connection (non-blocking, close-on-exec); -1 when none is
 * waiting or on error. */
int psx_net_accept(int listen_fd);

/* Results of psx_net_recv / psx_net_send besides a byte count. */
#define PSX_NET_CLOSED 0
#define PSX_NET_AGAIN (-2)
#define PSX_NET_ERROR (-1)
long psx_net_recv(int fd, void* buf, size_t len);
long psx_net_send(int fd, const void* buf, size_t len);
/* Ends the sending side (the peer reads end of file). */
void psx_net_shutdown_send(int fd);
void psx_net_close(int fd);
/* Closes with a reset: the peer sees an error, not an end of file that
 * would pass a cut-off reply for a whole one. */
void psx_net_abort(int fd);

/* A wake-up event for a poll loop: signal from any thread, clear on the
 * polling thread. -1 on failure. */
int psx_net_event_create(void);
void psx_net_event_signal(int fd);
void psx_net_event_clear(int fd);

#define PSX_POLL_IN 1
#define PSX_POLL_OUT 2
#define PSX_POLL_HUP 4
typedef struct PsxPollFd {
    int fd;
    short want; /* PSX_POLL_IN / PSX_POLL_OUT */
    short got;  /* what is ready; PSX_POLL_HUP for errors and hang-ups */
} PsxPollFd;
/* Waits up to timeout_ms (negative: no limit); returns the ready count, 0
 * on timeout, -1 on error (an interrupted wait counts as a timeout). */
int psx_net_poll(PsxPollFd* fds, int n, int timeout_ms);

/* A blocking client connection to 127.0.0.1:port, -1 on failure (tools and
 * tests). */
int psx_net_connect_loopback(int port);

#ifdef __cplusplus
}
#endif

#endif
