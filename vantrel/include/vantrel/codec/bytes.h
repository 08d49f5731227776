#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vantrel {

using Bytes = std::vector<std::uint8_t>;

// Little-endian readers and writers; callers check the bounds.
inline std::uint16_t readU16(const std::uint8_t *p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t readU32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t readI32(const std::uint8_t *p)
{
    return static_cast<std::int32_t>(readU32(p));
}

inline void appendU16(Bytes &out, std::uint32_t v)
{
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
}

inline void appendU32(Bytes &out, std::uint32_t v)
{
    appendU16(out, v & 0xFFFF);
    appendU16(out, v >> 16);
}

inline void writeU16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v & 0xFF);
    p[1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
}

inline void writeU32(std::uint8_t *p, std::uint32_t v)
{
    writeU16(p, v & 0xFFFF);
    writeU16(p + 2, v >> 16);
}

} // namespace vantrel
