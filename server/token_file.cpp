#include "server/token_file.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "common/regular_file.h"

namespace rollmere::server {

namespace {

// A token is one line; a larger file is not what was meant.
constexpr std::size_t maxTokenFileBytes = 64 * 1024;

std::runtime_error fileError(const std::string &path, const std::string &reason)
{
    return std::runtime_error("cannot use the token file \"" + path + "\": " + reason);
}

} // namespace

std::string readTokenFile(const std::string &path)
{
    std::string reason;
    const std::optional<std::string> data =
        readRegularFile(path, maxTokenFileBytes, FileAccess::OwnerOnly, reason);
    if (!data)
        throw fileError(path, reason);
    const std::string token = firstLineOf(*data);
    if (token.empty())
        throw fileError(path, "its first line is empty");
    // A control character could never arrive in a header line.
    if (std::any_of(token.begin(), token.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7f;
        }))
        throw fileError(path, "the token holds a space or a control character");
    return token;
}

} // namespace rollmere::server
