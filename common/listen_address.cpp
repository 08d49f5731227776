/*
 * Splits a listen address into host and port, and gives the host back in the shape a URL needs.
 * Parsing works on views into the caller's text and copies the host only once every check has
 * passed. It strips the brackets of an IPv6 host, and urlHost puts them back when it finds a
 * colon.
 */
#include "common/listen_address.h"

#include <arpa/inet.h>
#include <charconv>

namespace rollmere {

std::string ListenAddress::urlHost() const
{
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

std::optional<ListenAddress> ListenAddress::parse(std::string_view text, ListenAddressForms forms)
{
    // The last colon starts the port: "[::1]:8000" splits into "[::1]" and "8000".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos && !forms.hostOptional)
        return std::nullopt;
    std::string_view host = colon == std::string_view::npos ? std::string_view() : text.substr(0, colon);
    const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
    if (host.empty() && !forms.hostOptional)
        return std::nullopt;
    if (host.starts_with('[')) {
        if (host.size() < 3 || !host.ends_with(']'))
            return std::nullopt;
        host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string_view::npos) {
        // An IPv6 host without brackets: where it ends and the port begins is a guess.
        return std::nullopt;
    }
    ListenAddress address;
    // from_chars stops at the first character that is no digit, so "80x" is refused because end
    // falls short.
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || address.port < 0 ||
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

} // namespace rollmere
