/*
 * Remembers one digest per user and day in a hash table, so that a row can be compared with what
 * was last recorded for it. Callers build a key with keyOf and a digest with digestOf, then ask
 * holds or record with set. Entries are overwritten but never removed, which keeps the probe
 * sequences in find unbroken. The class does no locking of its own.
 */
#include "server/row_digests.h"

#include <algorithm>
#include <functional>
#include <string>
#include <utility>

namespace rollmere::server {

namespace {

// The result depends on order, so swapping two values changes the digest. The shifts fold high
// bits down, which matters because find uses only the low ones.
std::uint64_t mix(std::uint64_t h, std::uint64_t value)
{
    h ^= value + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

// std::hash is only guaranteed to be stable within one run, so digests must not be stored on disk.
std::uint64_t mixText(std::uint64_t h, std::string_view text)
{
    return mix(mix(h, text.size() + 1), std::hash<std::string_view>{}(text));
}

std::uint64_t mixText(std::uint64_t h, const std::optional<std::string> &text)
{
    return text ? mixText(h, std::string_view(*text)) : mix(h, 0x5bd1e995u);
}

// The marker 1 ahead of a present value sets 0 apart from an absent value.
std::uint64_t mixInteger(std::uint64_t h, const std::optional<std::int64_t> &value)
{
    if (!value)
        return mix(h, 0x27d4eb2du);
    return mix(mix(h, 1), static_cast<std::uint64_t>(*value));
}

} // namespace

// Packs the digits into one number: "2024-03-05" becomes 20240305. Only the shape is checked, not
// the calendar.
std::optional<RowDigests::Key> RowDigests::keyOf(std::int64_t userId, std::string_view date)
{
    if (date.size() != 10 || date[4] != '-' || date[7] != '-')
        return std::nullopt;
    std::uint32_t day = 0;
    for (const std::size_t at : {0, 1, 2, 3, 5, 6, 8, 9}) {
        if (date[at] < '0' || date[at] > '9')
            return std::nullopt;
        day = day * 10 + static_cast<std::uint32_t>(date[at] - '0');
    }
    return Key{userId, day};
}

// A field left out here could change without the digest noticing.
std::uint64_t RowDigests::digestOf(const SubmittedAttendance &row)
{
    std::uint64_t h = 0x243F6A8885A308D3ull;
    h = mixText(h, row.cardNo);
    h = mixText(h, std::string_view(row.checkIn));
    h = mixText(h, std::string_view(row.checkOut));
    h = mixInteger(h, row.departmentId);
    h = mixInteger(h, row.semesterId);
    h = mixInteger(h, row.sessionId);
    h = mixInteger(h, row.status);
    h = mixInteger(h, row.shift);
    h = mixInteger(h, row.userType);
    return h;
}

// Returns the key's slot, or the free one where it belongs. Needs a non-empty table whose size is
// a power of two, for the mask, and a free slot, to end the search.
std::size_t RowDigests::find(const Key &key) const
{
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = static_cast<std::size_t>(mix(static_cast<std::uint64_t>(key.userId), key.day)) & mask;
    while (slots_[at].used && !(slots_[at].key == key))
        at = (at + 1) & mask;
    return at;
}

bool RowDigests::holds(const Key &key, std::uint64_t digest) const
{
    if (slots_.empty())
        return false;
    const Slot &slot = slots_[find(key)];
    return slot.used && slot.digest == digest;
}

void RowDigests::set(const Key &key, std::uint64_t digest)
{
    // At most seven in ten places taken, so that a search ends soon.
    if (10 * (size_ + 1) > 7 * slots_.size()) {
        std::vector<Slot> old =
            std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(1024, 2 * slots_.size())));
        // The nested calls count the entries again; the doubled table keeps them from growing it
        // further.
        size_ = 0;
        for (const Slot &slot : old)
            if (slot.used)
                set(slot.key, slot.digest);
    }
    Slot &slot = slots_[find(key)];
    if (!slot.used) {
        slot.used = true;
        slot.key = key;
        ++size_;
    }
    slot.digest = digest;
}

} // namespace rollmere::server
