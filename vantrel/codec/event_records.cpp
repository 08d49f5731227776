#include "vantrel/codec/event_records.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>

#include "vantrel/codec/packet.h"
#include "vantrel/codec/table_text.h"

namespace vantrel {
namespace {

struct EventLayout
{
    std::size_t idWidth;
    std::size_t state; // the type byte follows, then the 6 time bytes
};

EventLayout layoutOf(std::size_t recordSize)
{
    if (recordSize >= 32)
        return {24, 24};
    if (recordSize == 12)
        return {4, 4};
    return {2, 2};
}

int uidFor(const std::string &id, const std::vector<UserInfo> &users)
{
    const auto it =
        std::find_if(users.begin(), users.end(), [&](const UserInfo &u) { return u.userId == id; });
    if (it != users.end() && it->uid)
        return *it->uid;
    const char *first = id.data();
    const char *last = id.data() + id.size();
    if (first != last && *first == '+')
        ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || end != last)
        return 0;
    return value;
}

// A cut inside a multi-byte sequence would turn the last character into U+FFFD.
std::size_t utf8Prefix(const std::string &text, std::size_t width)
{
    if (text.size() <= width)
        return text.size();
    std::size_t n = width;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

} // namespace

std::size_t eventRecordSize(std::size_t remaining)
{
    if (remaining >= 52)
        return 52;
    if (remaining >= 37)
        return 37;
    if (remaining >= 32)
        return remaining == 36 ? 36 : 32;
    if (remaining >= 14)
        return 14;
    if (remaining >= 12)
        return 12;
    if (remaining >= 10)
        return 10;
    return 0;
}

std::vector<AttendanceLog> decodeEventPayload(const std::uint8_t *payload, std::size_t size,
                                              const std::vector<UserInfo> &users)
{
    std::vector<AttendanceLog> logs;
    for (std::size_t recordSize = eventRecordSize(size); recordSize != 0;
         recordSize = eventRecordSize(size)) {
        const EventLayout layout = layoutOf(recordSize);
        AttendanceLog &log = logs.emplace_back();
        log.id = sanitizeUtf8(fieldBytes(payload, layout.idWidth));
        log.uid = uidFor(log.id, users);
        log.state = payload[layout.state];
        log.type = payload[layout.state + 1];
        log.timestamp = Util::decodeTimeHex(payload + layout.state + 2, 6);
        payload += recordSize;
        size -= recordSize;
    }
    return logs;
}

Bytes encodeEventRecord(const AttendanceLog &log, int recordSize)
{
    const auto size = static_cast<std::size_t>(recordSize);
    if (recordSize <= 0 || eventRecordSize(size) != size)
        throw std::invalid_argument("No event layout has records of " + std::to_string(recordSize) +
                                    " bytes");
    const CivilDateTime &t = log.timestamp;
    if (t.year < 2000 || t.year > 2255)
        throw std::invalid_argument("Event time " + t.toString() + " does not fit the 6-byte time encoding");
    const EventLayout layout = layoutOf(size);
    Bytes out(size, 0);
    std::copy_n(log.id.begin(), utf8Prefix(log.id, layout.idWidth), out.begin());
    out[layout.state] = static_cast<std::uint8_t>(log.state);
    out[layout.state + 1] = static_cast<std::uint8_t>(log.type);
    const Bytes time = Util::encodeTimeHex(t);
    std::copy(time.begin(), time.end(), out.begin() + static_cast<std::ptrdiff_t>(layout.state + 2));
    return out;
}

} // namespace vantrel
