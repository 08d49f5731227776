// The 6-byte time of real-time events: the input is the bytes given to decodeTimeHex.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "vantrel/codec/packet.h"

namespace {

int daysIn(int year, int month)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

// The calendar carry done field by field, as a person would, to check the decoder against.
vantrel::CivilDateTime carried(const std::uint8_t *b)
{
    int year = 2000 + b[0], month = b[1], day = b[2], hour = b[3], minute = b[4], second = b[5];
    if (month == 0) {
        --year;
        month = 12;
    } else {
        year += (month - 1) / 12;
        month = (month - 1) % 12 + 1;
    }
    minute += second / 60;
    second %= 60;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    while (day < 1) {
        if (--month == 0) {
            month = 12;
            --year;
        }
        day += daysIn(year, month);
    }
    while (day > daysIn(year, month)) {
        day -= daysIn(year, month);
        if (++month == 13) {
            month = 1;
            ++year;
        }
    }
    return {year, month, day, hour, minute, second};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Exactly the given bytes, so that a read past them is caught.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size ? size : 1]);
    std::copy(data, data + size, copy.get());
    vantrel::CivilDateTime t;
    try {
        t = vantrel::Util::decodeTimeHex(size ? copy.get() : nullptr, size);
    } catch (const std::invalid_argument &e) {
        FUZZ_CHECK(size < 6);
        FUZZ_CHECK(std::string(e.what()) == "Invalid timehex length: " + std::to_string(size));
        return 0;
    }
    FUZZ_CHECK(size >= 6);
    FUZZ_CHECK(t == carried(copy.get()));

    // In range, the time encodes back to bytes that decode to it.
    if (t.year >= 2000 && t.year <= 2255) {
        const vantrel::Bytes bytes = vantrel::Util::encodeTimeHex(t);
        FUZZ_CHECK(bytes.size() == 6);
        FUZZ_CHECK(vantrel::Util::decodeTimeHex(bytes) == t);
        if (data[1] >= 1 && data[1] <= 12 && data[2] >= 1 && data[2] <= daysIn(t.year, data[1]) &&
            data[3] < 24 && data[4] < 60 && data[5] < 60)
            FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), data));
    }
    return 0;
}
