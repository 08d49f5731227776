#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantrel {

// Bytes of a text field up to its first zero byte (or the whole field).
std::string_view fieldBytes(const std::uint8_t *field, std::size_t width);

// One character per byte (code = byte value) as UTF-8.
std::string latin1ToUtf8(std::string_view bytes);

// UTF-8 to one byte per character; characters above U+00FF and malformed bytes become '?'.
std::string utf8ToLatin1(std::string_view text);

// Removes white space (tab to carriage return, space, U+0085, U+00A0) from both ends of
// one-byte-per-character text.
std::string_view trimLatin1(std::string_view bytes);

// UTF-8 with every malformed sequence (each maximal invalid subpart) replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view bytes);

} // namespace vantrel
