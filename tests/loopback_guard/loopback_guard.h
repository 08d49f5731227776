#pragma once

#include <sys/socket.h>

namespace loopback_guard {

// True when a connect or send to `address` stays on this machine: IPv4 127.0.0.0/8, IPv6 ::1 or
// ::ffff:127.x.x.x, or a family that is not IP (Unix sockets, netlink). A null address is the
// socket's own peer, which its connect was checked for.
bool staysOnThisMachine(const sockaddr *address, socklen_t length);

} // namespace loopback_guard
