// Local UDP ports and endpoint texts ("host:port") for the netplay pages.
// No packet is ever sent; a port found free can be taken by another program
// before it is used.
#pragma once

#include <cstddef>

extern "C" {

// 1 when an IPv4 UDP socket can be bound to the port on every interface
// (the socket is closed at once); 0 for a port outside 1..65535 or no socket.
int launcher_udp_port_available(int port);
// The first free port of span ports from preferred (7777 when preferred is
// outside 1..65535, 32 ports when span <= 0), never past 65535; -1 if none.
int launcher_udp_find_free_port(int preferred, int span);
// Writes "0.0.0.0:PORT" with the first free port of 7778..7809; 0 on
// success, -1 when none is free, out is null, cap < 16 or it does not fit.
int launcher_udp_prepare_guest_bind(char* out, size_t cap);
// The port after the last ':' when it lies in 1..65535, else 7777.
int launcher_endpoint_port(const char* endpoint);
// Rewrites the endpoint as "host:port" (the host is the text before the last
// ':', cut to 63 characters, "0.0.0.0" when empty); 0 or -1.
int launcher_endpoint_set_port(char* endpoint, size_t cap, int port);
}
