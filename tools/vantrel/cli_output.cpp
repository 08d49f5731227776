#include "cli_output.h"

#include <string_view>

#include "vantrel/src/attendance/table_text.h"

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

bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

// Text from a terminal as one CSV field that a spreadsheet shows as the text it is: control
// characters (C0 other than tab and line breaks, DEL, C1) become U+FFFD, text that a spreadsheet
// would read as a formula starts with a single quote, and the field is quoted when it has to be.
std::string csvText(const std::string &raw)
{
    const std::string text = vantrel::sanitizeUtf8(raw);
    std::string safe;
    safe.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (isControl(c)) {
            safe += "\xEF\xBF\xBD";
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F, among them the terminal escape CSI.
            safe += "\xEF\xBF\xBD";
            ++i;
        } else {
            safe += text[i];
        }
    }
    const bool formula =
        !safe.empty() && std::string_view("=+-@\t\r\n").find(safe.front()) != std::string_view::npos;
    if (!formula && safe.find_first_of(",\"\n\r") == std::string::npos)
        return safe;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : safe) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string csvField(const nlohmann::ordered_json &value)
{
    if (value.is_null())
        return "";
    if (value.is_string())
        return csvText(value.get<std::string>());
    // Numbers and booleans are written by the JSON writer and cannot start a formula.
    return value.dump();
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
