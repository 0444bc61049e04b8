// UDP port probes and endpoint texts. A probe binds an IPv4 UDP socket to
// every interface and closes it at once; SO_REUSEADDR is never set, since it
// would make a busy port look free.
#include "brevian/launcher/launcher_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
constexpr int kDefaultPort = 7777;
constexpr int kGuestFirst = 7778, kGuestSpan = 32;
}  // namespace

// The answer holds only for the moment of the probe, since the socket is closed again and another
// program can take the port. A socket that cannot be created also counts as unavailable.
extern "C" int launcher_udp_port_available(int port) {
    if (port < 1 || port > 65535) return 0;
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons((uint16_t)port);
    const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok ? 1 : 0;
}

// Tries ports upward and returns the first free one, or -1. From 65530 with a span of 32 it stops
// after 65535. The long counter keeps preferred + span from overflowing an int.
extern "C" int launcher_udp_find_free_port(int preferred, int span) {
    if (preferred < 1 || preferred > 65535) preferred = kDefaultPort;
    if (span <= 0) span = 32;
    for (long p = preferred; p < (long)preferred + span && p <= 65535; p++)
        if (launcher_udp_port_available((int)p)) return (int)p;
    return -1;
}

// Writes the wildcard address with the first free port from 7778 to 7809. The longest such text is
// 12 characters, so 16 bytes hold it.
extern "C" int launcher_udp_prepare_guest_bind(char* out, size_t cap) {
    if (!out || cap < 16) return -1;
    const int port = launcher_udp_find_free_port(kGuestFirst, kGuestSpan);
    if (port < 0) return -1;
    const int n = std::snprintf(out, cap, "0.0.0.0:%d", port);
    return n > 0 && (size_t)n < cap ? 0 : -1;
}

// Takes the digits after the last colon. A missing, unreadable or out of range port gives 7777,
// and text after the digits is ignored.
extern "C" int launcher_endpoint_port(const char* endpoint) {
    if (!endpoint || !endpoint[0]) return kDefaultPort;
    const char* colon = std::strrchr(endpoint, ':');
    if (!colon || !colon[1]) return kDefaultPort;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(colon + 1, &end, 10);
    if (end == colon + 1 || errno == ERANGE || v < 1 || v > 65535) return kDefaultPort;
    return (int)v;
}

extern "C" int launcher_endpoint_set_port(char* endpoint, size_t cap, int port) {
    if (!endpoint || cap < 4 || port < 1 || port > 65535) return -1;
    const char* colon = std::strrchr(endpoint, ':');
    std::string host = colon ? std::string(endpoint, (size_t)(colon - endpoint)) : std::string(endpoint);
    // With 63 host characters, a colon and five digits the text stays within buf. The caller's
    // buffer is written only after the result is known to fit cap.
    if (host.size() > 63) host.resize(63);
    if (host.empty()) host = "0.0.0.0";
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%s:%d", host.c_str(), port);
    if (n <= 0 || (size_t)n >= cap) return -1;
    std::memcpy(endpoint, buf, (size_t)n + 1);
    return 0;
}
