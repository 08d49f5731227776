#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "server/submitted_attendance.h"

namespace rollmere::server {

// A digest of what each stored attendance row holds, by user and date. Clients post every day they
// hold again with each punch; rows whose digest is unchanged are skipped without asking the
// database, which costs a few microseconds per row even when nothing changes.
class RowDigests
{
public:
    struct Key
    {
        std::int64_t userId;
        std::uint32_t day;
        bool operator==(const Key &) const = default;
    };

    // Nothing for a date that is not "yyyy-MM-dd"; such a row is never skipped.
    static std::optional<Key> keyOf(std::int64_t userId, std::string_view date);
    // Of every value of the row but its user and date.
    static std::uint64_t digestOf(const SubmittedAttendance &row);

    bool holds(const Key &key, std::uint64_t digest) const;
    void set(const Key &key, std::uint64_t digest);

    bool loaded() const { return loaded_; }
    void markLoaded() { loaded_ = true; }

private:
    // Open addressing in one block: a node per row made each lookup a chase through memory.
    struct Slot
    {
        Key key;
        bool used = false;
        std::uint64_t digest = 0;
    };

    std::size_t find(const Key &key) const;

    std::vector<Slot> slots_;
    std::size_t size_ = 0;
    bool loaded_ = false;
};

} // namespace rollmere::server
