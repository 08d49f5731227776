/*
 * Turns a JSON seed document into checked users and settings. loadSeedFile reads the file and
 * hands the document to parseSeed, which checks each user in turn and leaves the settings to
 * readSettings. The first problem ends the work with an exception, so no partly filled result is
 * returned. Each level adds its place to the message: the key, the user's index, then the file
 * path.
 */
#include "server/seed_data.h"

#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>

#include "server/time_text.h"
#include "wire/model_type_error.h"

namespace rollmere::server {

namespace {

using Json = nlohmann::ordered_json;

// An absent time passes, since every settings time is optional; only a present one has to be well
// formed.
void requireTime(const std::optional<std::string> &value, const char *key)
{
    if (value && !isTimeText(*value, true))
        throw std::runtime_error(std::string("settings.") + key + " must be a time \"HH:mm\", got \"" +
                                 *value + "\"");
}

SettingDataModel readSettings(const Json &json)
{
    if (!json.is_object())
        throw std::runtime_error("settings must be an object");
    SettingDataModel settings;
    // Type errors from the model are rethrown as std::runtime_error with "settings" added, the
    // type that loadSeedFile catches to add the path.
    try {
        settings = SettingDataModel::fromJson(json);
    } catch (const ModelTypeError &e) {
        throw std::runtime_error(e.within("settings").what());
    }
    requireTime(settings.firstShiftStart, "first_shift_start");
    requireTime(settings.firstShiftLate, "first_shift_late");
    requireTime(settings.firstShiftAbsent, "first_shift_absent");
    requireTime(settings.firstShiftEnd, "first_shift_end");
    requireTime(settings.secondShiftStart, "second_shift_start");
    requireTime(settings.secondShiftLate, "second_shift_late");
    requireTime(settings.secondShiftAbsent, "second_shift_absent");
    requireTime(settings.secondShiftEnd, "second_shift_end");
    // Settings are stored by id at every start, so a file without one keeps addressing row 1.
    if (!settings.id)
        settings.id = 1;
    return settings;
}

} // namespace

SeedData parseSeed(const Json &document)
{
    if (!document.is_object())
        throw std::runtime_error("the seed must be a JSON object with \"users\" and \"settings\"");
    // The array has to be present but may be empty.
    const auto users = document.find("users");
    if (users == document.end() || !users->is_array())
        throw std::runtime_error("\"users\" must be an array of users");

    SeedData seed;
    std::set<std::int64_t> ids;
    for (std::size_t i = 0; i < users->size(); ++i) {
        const Json &json = (*users)[i];
        // The index counts from 0, so a fault in the third user is reported under "users[2]".
        const std::string where = "users[" + std::to_string(i) + "]";
        if (!json.is_object())
            throw std::runtime_error(where + " must be an object");
        SeedUser user;
        try {
            // Both records are read from the same object, so keys they share need to be written
            // only once.
            user.user = UserDataModel::fromJson(json);
            user.profile = AttendanceListPaginatedUserDataModel::fromJson(json);
        } catch (const ModelTypeError &e) {
            throw std::runtime_error(e.within(where).what());
        }
        if (!user.user.id)
            throw std::runtime_error(where + ".id must be an integer");
        // insert reports false for an id already seen, which catches duplicates before the user is
        // added.
        if (!ids.insert(*user.user.id).second)
            throw std::runtime_error(where + ".id " + std::to_string(*user.user.id) + " appears twice");
        seed.users.push_back(std::move(user));
    }

    // A null value counts as absent, and both leave the settings list empty.
    const auto settings = document.find("settings");
    if (settings != document.end() && !settings->is_null())
        seed.settings.push_back(readSettings(*settings));
    return seed;
}

SeedData loadSeedFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read seed file " + path);
    // With exceptions turned off, a syntax error or an empty file gives a discarded value, which
    // is checked next.
    const Json document = Json::parse(file, nullptr, false);
    if (document.is_discarded())
        throw std::runtime_error("seed file " + path + " is not valid JSON");
    try {
        return parseSeed(document);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error("seed file " + path + ": " + e.what());
    }
}

} // namespace rollmere::server
