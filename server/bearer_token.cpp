#include "server/bearer_token.h"

#include <cctype>
#include <cstddef>

namespace rollmere::server {

namespace {

bool startsWithSchemeIgnoringCase(std::string_view text, std::string_view lowerScheme)
{
    if (text.size() < lowerScheme.size())
        return false;
    for (std::size_t i = 0; i < lowerScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != lowerScheme[i])
            return false;
    }
    return true;
}

// Every byte of `given` is compared, against the token repeated where `given` is longer, and the
// differences are gathered without a branch; `difference` is volatile so that the compiler cannot
// turn the loop back into an early exit.
bool sameBytes(std::string_view given, std::string_view token)
{
    volatile unsigned char difference = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference = difference | static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return difference == 0;
}

} // namespace

bool isBearerToken(std::string_view authorization, std::string_view token)
{
    constexpr std::string_view scheme = "bearer";
    if (token.empty() || !startsWithSchemeIgnoringCase(authorization, scheme))
        return false;
    std::string_view credentials = authorization.substr(scheme.size());
    if (credentials.empty() || credentials.front() != ' ')
        return false;
    while (!credentials.empty() && credentials.front() == ' ')
        credentials.remove_prefix(1);
    return sameBytes(credentials, token);
}

} // namespace rollmere::server
