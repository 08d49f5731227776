/*
 * Decides from the raw address bytes alone whether a destination is local, with no lookup and no
 * state kept between calls.
 */
#include "loopback_guard.h"

#include <cstring>

#include <netinet/in.h>

namespace loopback_guard {

bool staysOnThisMachine(const sockaddr *address, socklen_t length)
{
    if (!address || length < static_cast<socklen_t>(sizeof(sa_family_t)))
        return true;
    if (address->sa_family == AF_INET) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in)))
            return false;
        // Copied into a local of the right type, since the caller's buffer need not be aligned for
        // it.
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        return (ntohl(in.sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        if (length < static_cast<socklen_t>(sizeof(sockaddr_in6)))
            return false;
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        if (IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr))
            return true;
        return IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr) && in6.sin6_addr.s6_addr[12] == 127;
    }
    return true;
}

} // namespace loopback_guard
