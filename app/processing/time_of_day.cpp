#include "app/processing/time_of_day.h"

#include <string>

#include "app/processing/time_format_error.h"

namespace rollmere {
namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads two digits at `pos`; -1 when there are not two.
int twoDigits(std::string_view text, std::size_t pos)
{
    if (pos + 2 > text.size() || !isDigit(text[pos]) || !isDigit(text[pos + 1]))
        return -1;
    return (text[pos] - '0') * 10 + (text[pos + 1] - '0');
}

} // namespace

std::optional<std::int64_t> parseTimeOfDay(std::string_view text)
{
    const int hour = twoDigits(text, 0);
    if (hour < 0 || hour > 23)
        return std::nullopt;
    std::int64_t micros = hour * 3600LL * 1000000;
    std::size_t pos = 2;
    if (pos == text.size())
        return micros;

    if (text[pos] != ':')
        return std::nullopt;
    const int minute = twoDigits(text, pos + 1);
    if (minute < 0 || minute > 59)
        return std::nullopt;
    micros += minute * 60LL * 1000000;
    pos += 3;
    if (pos == text.size())
        return micros;

    if (text[pos] != ':')
        return std::nullopt;
    const int second = twoDigits(text, pos + 1);
    if (second < 0 || second > 59)
        return std::nullopt;
    micros += second * 1000000LL;
    pos += 3;
    if (pos == text.size())
        return micros;

    if (text[pos] != '.' && text[pos] != ',')
        return std::nullopt;
    ++pos;
    if (pos == text.size())
        return std::nullopt;
    std::int64_t scale = 100000;
    for (; pos < text.size(); ++pos) {
        if (!isDigit(text[pos]))
            return std::nullopt;
        micros += (text[pos] - '0') * scale; // digits past the microsecond add nothing
        scale /= 10;
    }
    return micros;
}

std::int64_t readTimeOfDay(std::string_view field, std::string_view text)
{
    const auto micros = parseTimeOfDay(text);
    if (!micros)
        throw TimeFormatError(std::string(field), std::string(text));
    return *micros;
}

} // namespace rollmere
