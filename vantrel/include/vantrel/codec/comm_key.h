#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/codec/bytes.h"

// The comm key: the number a terminal may ask for before it opens a session. One rule for every
// place a key comes from (the window, the options, the config, a key file): ASCII digits 0 to 9
// only, a value from 0 to 4294967295 (leading zeros allowed). No sign, no space, no other digit.
// The key is a secret: no message here quotes it.
namespace vantrel::Util {

inline constexpr std::uint32_t largestCommKey = 4294967295u;

// Why `key` is not a comm key, nothing when it is one: "Invalid comm key: it is empty",
// "Invalid comm key: it is not a decimal number" or "Invalid comm key: it is larger than
// 4294967295". A caller for whom an empty key means "no key" tests for that first.
std::optional<std::string> commKeyProblem(std::string_view key);

// The value of a comm key. Throws std::invalid_argument with commKeyProblem's message.
std::uint32_t commKeyValue(std::string_view key);

// The 4-byte payload of cmdAuth: the key's value scrambled with the session id. Throws
// std::invalid_argument with commKeyProblem's message for a key that is not a comm key.
Bytes makeCommKey(std::string_view key, std::uint32_t sessionId);

} // namespace vantrel::Util
