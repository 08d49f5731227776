#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace rollmere {

// The attendance thresholds of the two shifts, each a time of day such as "HH:mm" (seconds may follow).
struct SettingDataModel
{
    std::optional<std::int64_t> id;
    std::optional<std::string> firstShiftStart;
    std::optional<std::string> firstShiftLate;
    std::optional<std::string> firstShiftAbsent;
    std::optional<std::string> firstShiftEnd;
    std::optional<std::string> secondShiftStart;
    std::optional<std::string> secondShiftLate;
    std::optional<std::string> secondShiftAbsent;
    std::optional<std::string> secondShiftEnd;
    std::optional<std::string> createdAt;
    std::optional<std::string> updatedAt;

    // Throws ModelTypeError on a value of the wrong JSON type.
    static SettingDataModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const SettingDataModel &) const = default;
};

// Envelope of GET "/api/attendance-setting".
struct SettingResponseModel
{
    std::optional<std::string> message;
    std::optional<std::vector<SettingDataModel>> data;

    static SettingResponseModel fromJson(const nlohmann::ordered_json &json);
    nlohmann::ordered_json toJson() const;

    bool operator==(const SettingResponseModel &) const = default;
};

} // namespace rollmere
