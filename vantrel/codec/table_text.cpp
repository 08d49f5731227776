#include "vantrel/codec/table_text.h"

#include <cstring>

namespace vantrel {
namespace {

bool isLatin1Space(unsigned char c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0;
}

void appendReplacement(std::string &out)
{
    out += "\xEF\xBF\xBD";
}

} // namespace

std::string_view fieldBytes(const std::uint8_t *field, std::size_t width)
{
    const void *zero = std::memchr(field, 0, width);
    const std::size_t length =
        zero ? static_cast<std::size_t>(static_cast<const std::uint8_t *>(zero) - field) : width;
    return {reinterpret_cast<const char *>(field), length};
}

std::string latin1ToUtf8(std::string_view bytes)
{
    std::size_t high = 0;
    for (const char c : bytes)
        high += static_cast<unsigned char>(c) >> 7;
    if (high == 0)
        return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() + high);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80) {
            out.push_back(c);
        } else {
            out.push_back(static_cast<char>(0xC0 | (u >> 6)));
            out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

std::string utf8ToLatin1(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            out.push_back(static_cast<char>(u));
            ++i;
            continue;
        }
        // Lead bytes C2 and C3 carry U+0080..U+00FF; everything else does not fit one byte.
        if ((u == 0xC2 || u == 0xC3) && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            out.push_back(
                static_cast<char>(((u & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F)));
            i += 2;
            continue;
        }
        out.push_back('?');
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return out;
}

std::string_view trimLatin1(std::string_view bytes)
{
    std::size_t first = 0;
    std::size_t last = bytes.size();
    while (first < last && isLatin1Space(static_cast<unsigned char>(bytes[first])))
        ++first;
    while (last > first && isLatin1Space(static_cast<unsigned char>(bytes[last - 1])))
        --last;
    return bytes.substr(first, last - first);
}

std::string sanitizeUtf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    for (std::size_t i = 0; i < n;) {
        const unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0)
                lo = 0xA0;
            else if (b == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0)
                lo = 0x90;
            else if (b == 0xF4)
                hi = 0x8F;
        } else {
            appendReplacement(out);
            ++i;
            continue;
        }
        // Maximal subpart: stop at the first byte that cannot continue the sequence.
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < n) {
            const unsigned char c = at(j);
            const unsigned char min = got == 0 ? lo : 0x80;
            const unsigned char max = got == 0 ? hi : 0xBF;
            if (c < min || c > max)
                break;
            ++j;
            ++got;
        }
        if (got == need)
            out.append(bytes.substr(i, j - i));
        else
            appendReplacement(out);
        i = j;
    }
    return out;
}

} // namespace vantrel
