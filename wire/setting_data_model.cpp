/*
 * Converts the attendance settings of two shifts and their envelope between JSON and structs. The
 * envelope reads "data" as an array and calls the settings' fromJson for each element; toJson
 * takes the same path in reverse. A missing or null scalar becomes an empty optional and is
 * written as null, so the output may hold keys that the input lacked.
 */
#include "wire/setting_data_model.h"

#include "wire/json_fields.h"

namespace rollmere {

using namespace json_fields;

SettingDataModel SettingDataModel::fromJson(const nlohmann::ordered_json &json)
{
    requireObject(json, "");
    SettingDataModel m;
    read(json, "id", m.id);
    // The thresholds stay strings; neither their format nor their order within a shift is checked
    // here.
    read(json, "first_shift_start", m.firstShiftStart);
    read(json, "first_shift_late", m.firstShiftLate);
    read(json, "first_shift_absent", m.firstShiftAbsent);
    read(json, "first_shift_end", m.firstShiftEnd);
    read(json, "second_shift_start", m.secondShiftStart);
    read(json, "second_shift_late", m.secondShiftLate);
    read(json, "second_shift_absent", m.secondShiftAbsent);
    read(json, "second_shift_end", m.secondShiftEnd);
    read(json, "created_at", m.createdAt);
    read(json, "updated_at", m.updatedAt);
    return m;
}

nlohmann::ordered_json SettingDataModel::toJson() const
{
    return {{"id", write(id)},
            {"first_shift_start", write(firstShiftStart)},
            {"first_shift_late", write(firstShiftLate)},
            {"first_shift_absent", write(firstShiftAbsent)},
            {"first_shift_end", write(firstShiftEnd)},
            {"second_shift_start", write(secondShiftStart)},
            {"second_shift_late", write(secondShiftLate)},
            {"second_shift_absent", write(secondShiftAbsent)},
            {"second_shift_end", write(secondShiftEnd)},
            {"created_at", write(createdAt)},
            {"updated_at", write(updatedAt)}};
}

SettingResponseModel SettingResponseModel::fromJson(const nlohmann::ordered_json &json)
{
    requireObject(json, "");
    SettingResponseModel m;
    read(json, "message", m.message);
    // A list even for a single entry: a bare object under "data" throws, and a wrong id in the
    // first element is reported as "data[0].id".
    read(json, "data", m.data);
    return m;
}

nlohmann::ordered_json SettingResponseModel::toJson() const
{
    nlohmann::ordered_json json = {{"message", write(message)}};
    writeIfPresent(json, "data", data);
    return json;
}

} // namespace rollmere
