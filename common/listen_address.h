#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rollmere {

// What a program accepts as a listen address beyond "HOST:PORT".
struct ListenAddressForms
{
    // "PORT" and ":PORT" alone, with an empty host that the program reads as its own default.
    bool hostOptional = false;
};

// Where a program listens: "HOST:PORT", with IPv6 hosts in brackets ("[::1]:8000").
struct ListenAddress
{
    // Empty when the text named no host (see ListenAddressForms).
    std::string host;
    int port = 0;

    // The host as it appears in a URL.
    std::string urlHost() const;

    // Nothing when the text is not of one of the forms, or its port is not from 0 to 65535.
    static std::optional<ListenAddress> parse(std::string_view text, ListenAddressForms forms = {});
};

// True for "localhost", "::1" and IPv4 addresses in 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

} // namespace rollmere
