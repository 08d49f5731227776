/*
 * Turns simulator data into JSON text and back, and reads and writes that text as a file. Loading
 * hands the whole file to parseData, which runs one helper per user and per attendance; the
 * helpers report bad input by throwing, and parseData turns the exception into an empty result
 * plus a message. Writing serializes the same two arrays and replaces the target by a rename.
 * Nothing is kept between calls.
 */
#include "tools/vantrel-sim/data_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace vantrel::sim {
namespace {

using Json = nlohmann::ordered_json;

// An absent key and a null both give nullopt. An integer becomes its decimal text, so a "userid"
// of 1001 and one of "1001" read the same.
std::optional<std::string> textField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_number_integer())
        return std::to_string(it->get<long long>());
    throw std::runtime_error(std::string("\"") + key + "\" is neither text nor an integer");
}

template <typename T> std::optional<T> intField(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number_integer())
        throw std::runtime_error(std::string("\"") + key + "\" is not an integer");
    return it->get<T>();
}

CivilDateTime parseTimestamp(const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    // The count must be 7: six numbers and the separator, which %c takes as it stands, a blank
    // included. Scanning ends after the seconds, so a ".250" behind them is left unread and the
    // fraction is dropped.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s) != 7 ||
        (sep != ' ' && sep != 'T') || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59)
        throw std::runtime_error("bad timestamp \"" + text + "\"");
    return CivilDateTime{y, mo, d, h, mi, s};
}

UserInfo parseUser(const Json &j)
{
    if (!j.is_object())
        throw std::runtime_error("a user is not an object");
    UserInfo user;
    user.uid = intField<int>(j, "uid");
    user.userId = textField(j, "userid");
    user.name = textField(j, "name");
    // Role 14 alone makes an administrator; an absent role counts as 0 and gives an ordinary user.
    user.role = intField<int>(j, "role").value_or(0) == 14 ? UserType::admin : UserType::user;
    user.password = textField(j, "password").value_or("");
    user.cardNo = intField<long long>(j, "cardno").value_or(0);
    user.groupId = textField(j, "group_id").value_or("1");
    if (!user.uid || !user.userId)
        throw std::runtime_error("a user lacks \"uid\" or \"userid\"");
    return user;
}

AttendanceLog parseAttendance(const Json &j, const std::vector<UserInfo> &users)
{
    if (!j.is_object())
        throw std::runtime_error("an attendance is not an object");
    AttendanceLog log;
    const auto id = textField(j, "id");
    const auto timestamp = textField(j, "timestamp");
    if (!id || !timestamp)
        throw std::runtime_error("an attendance lacks \"id\" or \"timestamp\"");
    log.id = *id;
    // The id is a user id, so an entry without "uid" gets the one looked up among the users. The
    // lookup runs even when "uid" is given, since value_or receives its argument already
    // evaluated.
    log.uid = intField<int>(j, "uid").value_or(uidForUserId(users, log.id));
    log.state = intField<int>(j, "state").value_or(0);
    log.type = intField<int>(j, "type").value_or(0);
    log.timestamp = parseTimestamp(*timestamp);
    return log;
}

} // namespace

std::optional<SimulatorData> parseData(const std::string &text, std::string *error)
{
    try {
        const Json root = Json::parse(text);
        SimulatorData data;
        // Users are read first, whatever the order in the text, because parseAttendance looks uids
        // up in data.users. A missing array leaves its list empty.
        if (const auto it = root.find("users"); it != root.end()) {
            for (const Json &u : *it)
                data.users.push_back(parseUser(u));
        }
        if (const auto it = root.find("attendances"); it != root.end()) {
            for (const Json &a : *it)
                data.attendances.push_back(parseAttendance(a, data.users));
        }
        return data;
    } catch (const std::exception &e) {
        if (error)
            *error = e.what();
        return std::nullopt;
    }
}

std::string serializeData(const SimulatorData &data)
{
    Json root = {{"users", Json::array()}, {"attendances", Json::array()}};
    for (const UserInfo &user : data.users)
        root["users"].push_back(user.toJson());
    for (const AttendanceLog &log : data.attendances)
        root["attendances"].push_back(log.toJson());
    return root.dump(2);
}

std::optional<SimulatorData> loadDataFile(const std::string &path, std::string *error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error)
            *error = "cannot open " + path;
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string why;
    auto data = parseData(text.str(), &why);
    if (!data && error)
        *error = path + ": " + why;
    return data;
}

bool writeDataFile(const SimulatorData &data, const std::string &path, std::string *error)
{
    // Written beside and renamed over the old file: a process killed at any moment leaves the old
    // data or the new, never half of it.
    const std::string temporary = path + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << serializeData(data) << '\n';
    // Closing flushes the buffer, so a full disk may show only here. The stream is tested after
    // this and before the rename; otherwise a cut file could replace a good one.
    out.close();
    std::string why = out ? std::string() : std::strerror(errno);
    if (why.empty()) {
        std::error_code renamed;
        std::filesystem::rename(temporary, path, renamed);
        if (!renamed)
            return true;
        why = renamed.message();
    }
    // The removal has its own error code, so the reported reason stays that of the write or the
    // rename.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    if (error)
        *error = "cannot write " + path + ": " + why;
    return false;
}

} // namespace vantrel::sim
