#include "cli_output.h"

nlohmann::ordered_json userOutputJson(const vantrel::UserInfo &user)
{
    nlohmann::ordered_json json = user.toJson();
    // Keypad passwords stay on the terminal: show only whether one is set.
    if (user.password && !user.password->empty())
        json["password"] = "****";
    return json;
}

nlohmann::ordered_json logOutputJson(const vantrel::AttendanceLog &log)
{
    nlohmann::ordered_json json = log.toJson();
    json["timestamp"] = log.timestamp.toString();
    return json;
}

namespace {

std::string csvField(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return "";
    std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    if (text.find_first_of(",\"\n\r") == std::string::npos)
        return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

} // namespace

std::string formatRecords(const std::vector<nlohmann::ordered_json> &rows, const std::string &format)
{
    if (format != "csv") {
        nlohmann::ordered_json array = nlohmann::ordered_json::array();
        for (const auto &row : rows)
            array.push_back(row);
        return array.dump(2) + "\n";
    }
    std::string out;
    if (rows.empty())
        return out;
    bool first = true;
    for (const auto &[key, value] : rows.front().items()) {
        out += (first ? "" : ",") + key;
        first = false;
    }
    out += "\n";
    for (const auto &row : rows) {
        first = true;
        for (const auto &[key, value] : row.items()) {
            out += (first ? "" : ",") + csvField(value);
            first = false;
        }
        out += "\n";
    }
    return out;
}
