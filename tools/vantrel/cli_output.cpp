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

RecordWriter::RecordWriter(std::ostream &out, std::string format) : m_out(out), m_csv(format == "csv") {}

void RecordWriter::write(const nlohmann::ordered_json &row)
{
    if (m_csv) {
        if (m_first) {
            const char *separator = "";
            for (auto it = row.begin(); it != row.end(); ++it, separator = ",")
                m_out << separator << it.key();
            m_out << '\n';
        }
        const char *separator = "";
        for (auto it = row.begin(); it != row.end(); ++it, separator = ",")
            m_out << separator << csvField(it.value());
        m_out << '\n';
    } else {
        // The element as it stands inside an array printed with an indent of two.
        const std::string text = row.dump(2);
        std::string indented = m_first ? "[\n  " : ",\n  ";
        indented.reserve(text.size() + 64);
        for (const char c : text) {
            indented += c;
            if (c == '\n')
                indented += "  ";
        }
        m_out << indented;
    }
    m_first = false;
}

void RecordWriter::finish()
{
    if (!m_csv)
        m_out << (m_first ? "[]\n" : "\n]\n");
    m_out.flush();
}
