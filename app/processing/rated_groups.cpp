#include "app/processing/rated_groups.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/processing/check_in_rating.h"
#include "app/processing/time_of_day.h"

namespace rollmere {
namespace {

std::optional<std::int64_t> parseUserId(std::string_view text)
{
    if (text.size() > 1 && text.front() == '+' && text[1] >= '0' && text[1] <= '9')
        text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// The five values of a user that, with the date, make its group.
using GroupValues = std::array<std::optional<std::int64_t>, 5>;

GroupValues groupValues(const UserDataModel &user)
{
    return {user.userType, user.shift, user.departmentId, user.sessionId, user.semesterId};
}

// (user, group) to the slot of the user's entry in the group, by open addressing in one block:
// a node per entry made large submissions pay for a quarter of a million allocations.
class EntrySlots
{
public:
    explicit EntrySlots(std::size_t entries)
    {
        std::size_t capacity = 16;
        while (capacity < 2 * entries)
            capacity *= 2;
        keys_.assign(capacity, 0);
        slots_.resize(capacity);
        mask_ = capacity - 1;
    }

    // The slot stored for the pair, or `fresh` stored and returned with true when there was none.
    std::pair<std::uint32_t, bool> findOrAdd(std::uint32_t user, std::uint32_t group, std::uint32_t fresh)
    {
        // Never 0, which marks an empty place.
        const std::uint64_t key = ((static_cast<std::uint64_t>(group) << 32) | user) + 1;
        std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 20) & mask_;
        while (keys_[at] != 0) {
            if (keys_[at] == key)
                return {slots_[at], false};
            at = (at + 1) & mask_;
        }
        keys_[at] = key;
        slots_[at] = fresh;
        return {fresh, true};
    }

private:
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint32_t> slots_;
    std::size_t mask_ = 0;
};

} // namespace

std::vector<RatedGroup> rateAndGroup(const std::vector<DailyRecord> &records,
                                     const SettingDataModel &settings,
                                     const std::vector<UserDataModel> &users, const DebugSink &debug,
                                     std::vector<std::size_t> *unjoined)
{
    // A later user with the same id replaces the earlier one.
    std::unordered_map<std::int64_t, std::uint32_t> usersById;
    usersById.reserve(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
        if (users[i].id)
            usersById[*users[i].id] = static_cast<std::uint32_t>(i);
    }

    constexpr std::uint32_t unknown = static_cast<std::uint32_t>(-1);
    // Dense numbers for each distinct set of five values and each distinct date, so that a group
    // is found by two integers.
    std::vector<std::uint32_t> valuesOfUser(users.size(), unknown);
    std::map<GroupValues, std::uint32_t> valueSets;
    std::unordered_map<std::string_view, std::uint32_t> dates;
    std::string_view lastDate;
    std::uint32_t lastDateId = unknown;
    std::unordered_map<std::uint64_t, std::uint32_t> groupsByKey;
    EntrySlots entrySlots(records.size());

    // The thresholds of a shift are read when the first user of that shift needs them.
    std::optional<ShiftThresholds> firstShift;
    std::optional<ShiftThresholds> secondShift;

    std::vector<RatedGroup> groups;
    for (std::size_t at = 0; at < records.size(); ++at) {
        const DailyRecord &record = records[at];
        if (debug)
            debug("attendanceLogs: " + record.toJson().dump());
        const auto userId = parseUserId(record.id);
        const auto found = userId ? usersById.find(*userId) : usersById.end();
        if (found == usersById.end()) {
            if (unjoined)
                unjoined->push_back(at);
            continue;
        }
        const std::uint32_t userIndex = found->second;
        const UserDataModel &user = users[userIndex];
        if (debug)
            debug("user: " + user.toJson().dump());

        // Records mostly come day by day.
        if (lastDateId == unknown || record.date != lastDate) {
            lastDate = record.date;
            lastDateId = dates.try_emplace(lastDate, static_cast<std::uint32_t>(dates.size())).first->second;
        }
        std::uint32_t &values = valuesOfUser[userIndex];
        if (values == unknown)
            values = valueSets.try_emplace(groupValues(user), static_cast<std::uint32_t>(valueSets.size()))
                         .first->second;
        const std::uint64_t groupKey = (static_cast<std::uint64_t>(lastDateId) << 32) | values;
        const auto [groupIt, newGroup] =
            groupsByKey.try_emplace(groupKey, static_cast<std::uint32_t>(groups.size()));
        if (newGroup)
            groups.push_back(RatedGroup{&record, &user, {}});
        const std::uint32_t groupIndex = groupIt->second;

        const std::int64_t checkIn = readTimeOfDay("checkIn", record.checkIn);
        std::optional<ShiftThresholds> &thresholds = isSecondShift(user.shift) ? secondShift : firstShift;
        if (!thresholds)
            thresholds = readShiftThresholds(settings, isSecondShift(user.shift));
        const RatedEntry entry{*userId, &record, &user, rateCheckIn(checkIn, *thresholds),
                               readTimeOfDay("checkOut", record.checkOut) == checkIn};

        std::vector<RatedEntry> &entries = groups[groupIndex].entries;
        const auto [slot, newEntry] =
            entrySlots.findOrAdd(userIndex, groupIndex, static_cast<std::uint32_t>(entries.size()));
        if (newEntry)
            entries.push_back(entry);
        else
            entries[slot] = entry;
    }
    return groups;
}

} // namespace rollmere
