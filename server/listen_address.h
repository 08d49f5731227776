#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rollmere::server {

// Where the server listens: "HOST:PORT", with IPv6 hosts in brackets ("[::1]:8000").
struct ListenAddress
{
    std::string host;
    int port = 0;

    // The host as it appears in a URL.
    std::string urlHost() const;

    static std::optional<ListenAddress> parse(std::string_view text);
};

// True for "localhost", "::1" and IPv4 addresses in 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

} // namespace rollmere::server
