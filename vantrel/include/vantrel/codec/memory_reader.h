#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantrel {

// The terminal's counters and capacities as read at one moment.
struct MemoryReader
{
    int users = 0;
    int fingers = 0;
    int records = 0;
    int dummy = 0;
    int cards = 0;
    int fingersCap = 0;
    int usersCap = 0;
    int recCap = 0;
    int fingersAv = 0;
    int usersAv = 0;
    int recAv = 0;
    std::optional<int> faces;
    std::optional<int> facesCap;

    nlohmann::ordered_json toJson() const;
    // {users: 5, fingers: 3, ..., faces: null, facesCap: null}
    std::string toString() const;

    // A copy with the given fields replaced. Leaving an argument out keeps the field; passing an
    // empty optional (std::optional<int>{}) clears it.
    MemoryReader copyWith(std::optional<std::optional<int>> faces = std::nullopt,
                          std::optional<std::optional<int>> facesCap = std::nullopt) const;

    bool operator==(const MemoryReader &) const = default;
};

} // namespace vantrel
