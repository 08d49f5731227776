/*
 * Splits listen addresses of the form HOST:PORT, formats the host for a URL, and tells loopback
 * hosts from others.
 */
#include "server/listen_address.h"

#include <arpa/inet.h>
#include <charconv>

namespace rollmere::server {

std::string ListenAddress::urlHost() const
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::optional<ListenAddress> ListenAddress::parse(std::string_view text)
{
    // The last colon divides host and port, so "[::1]:8000" gives "[::1]" and "8000". A bare
    // "::1:8000" is refused further down, because its host part still holds colons without
    // brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    std::string_view host = text.substr(0, colon);
    const std::string_view port = text.substr(colon + 1);
    if (host.front() == '[') {
        if (host.size() < 3 || host.back() != ']')
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        return std::nullopt;
    }
    ListenAddress address;
    const auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || ec != std::errc() || ptr != port.data() + port.size() || address.port < 0 ||
        address.port > 65535)
        return std::nullopt;
    address.host = std::string(host);
    return address;
}

bool isLoopbackHost(std::string_view host)
{
    if (host == "localhost" || host == "::1")
        return true;
    in_addr ipv4{};
    if (inet_pton(AF_INET, std::string(host).c_str(), &ipv4) != 1)
        return false;
    return (ntohl(ipv4.s_addr) >> 24) == 127;
}

} // namespace rollmere::server
