#include "vantrel/codec/comm_key.h"

#include <stdexcept>

namespace vantrel::Util {

std::optional<std::string> commKeyProblem(std::string_view key)
{
    if (key.empty())
        return "Invalid comm key: it is empty";
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (const char c : key) {
        // Not isdigit: a locale may count other characters as digits.
        if (c < '0' || c > '9')
            return "Invalid comm key: it is not a decimal number";
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Leading zeros keep the value small however long the key is.
        if (value > largestCommKey) {
            tooLarge = true;
            value = largestCommKey + 1;
        }
    }
    if (tooLarge)
        return "Invalid comm key: it is larger than 4294967295";
    return std::nullopt;
}

std::uint32_t commKeyValue(std::string_view key)
{
    if (const auto problem = commKeyProblem(key))
        throw std::invalid_argument(*problem);
    std::uint32_t value = 0;
    for (const char c : key)
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

Bytes makeCommKey(std::string_view key, std::uint32_t sessionId)
{
    const std::uint32_t k = commKeyValue(key);
    std::uint32_t c = 0;
    for (int i = 0; i < 32; ++i)
        c = (c << 1) | ((k >> i) & 1u);
    c += sessionId;

    std::uint8_t b[4];
    writeU32(b, c);
    b[0] ^= 0x5A;
    b[1] ^= 0x4B;
    b[2] ^= 0x53;
    b[3] ^= 0x4F;
    constexpr std::uint8_t tick = 0x32;
    return {static_cast<std::uint8_t>(b[2] ^ tick), static_cast<std::uint8_t>(b[3] ^ tick), tick,
            static_cast<std::uint8_t>(b[1] ^ tick)};
}

} // namespace vantrel::Util
