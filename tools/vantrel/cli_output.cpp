#include "cli_output.h"

#include <charconv>
#include <string_view>

#include "vantrel/codec/table_text.h"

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
    // Assigning to a key that ordered_json already holds keeps its place in the order; a new key
    // would go to the end.
    json["timestamp"] = log.timestamp.toString();
    return json;
}

namespace {

// Takes an unsigned char so that UTF-8 bytes from 0x80 up are not negative and do not count as
// below 0x20.
bool isControl(unsigned char c)
{
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F;
}

} // namespace

// Control characters (C0 other than tab and line breaks, DEL, C1) become U+FFFD, text that a
// spreadsheet would read as a formula starts with a single quote, and the field is quoted when it
// has to be.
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
            // Skips the second byte of the pair, since one U+FFFD stands for the whole character:
            // C2 9B becomes EF BF BD.
            ++i;
        } else {
            safe += text[i];
        }
    }
    // Tested on the cleaned text, so the character judged is the one that is written. The field
    // =1+1 comes out as "'=1+1" with the double quotes included.
    const bool formula =
        !safe.empty() && std::string_view("=+-@\t\r\n").find(safe.front()) != std::string_view::npos;
    if (!formula && safe.find_first_of(",\"\n\r") == std::string::npos)
        return safe;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : safe) {
        // A double quote inside the field is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

namespace {

// Printable ASCII that needs no escape in JSON: the common case, copied as it stands.
bool plainJson(std::string_view text)
{
    // Bytes from 0x80 up fail whether char is signed or not: they are negative in one case and
    // above 0x7E in the other.
    for (const char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == '\\')
            return false;
    return true;
}

// Printable ASCII that CSV takes as it stands: nothing to quote, no formula.
bool plainCsv(std::string_view text)
{
    // Tab and line breaks also make csvText see a formula, but the loop below already rejects them
    // anywhere in the text.
    if (!text.empty() && std::string_view("=+-@").find(text.front()) != std::string_view::npos)
        return false;
    for (const char c : text)
        if (c < 0x20 || c > 0x7E || c == '"' || c == ',')
            return false;
    return true;
}

void appendNumber(std::string &out, long long value)
{
    // The longest value, the minimum of long long, takes 20 characters, so to_chars cannot run out
    // of room. It writes no terminator, hence the append by range.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

// Needs v in 0..99 and moves the caller's pointer on by two: 7 gives "07", while 105 would give a
// colon as its first character.
void appendTwoDigits(char *&p, int v)
{
    *p++ = static_cast<char>('0' + v / 10);
    *p++ = static_cast<char>('0' + v % 10);
}

// "yyyy-MM-dd HH:mm:ss", as CivilDateTime::toString writes it.
std::string_view timestampText(const vantrel::CivilDateTime &t, char (&buffer)[20], std::string &fallback)
{
    const auto small = [](int v) { return v >= 0 && v <= 99; };
    // A part too wide for its fixed column goes through toString instead. The result is a view
    // into buffer or fallback, so both must outlive it.
    if (t.year < 0 || t.year > 9999 || !small(t.month) || !small(t.day) || !small(t.hour) ||
        !small(t.minute) || !small(t.second)) {
        fallback = t.toString();
        return fallback;
    }
    char *p = buffer;
    // The year goes out in two halves: 2024 as 20 and 24.
    appendTwoDigits(p, t.year / 100);
    appendTwoDigits(p, t.year % 100);
    *p++ = '-';
    appendTwoDigits(p, t.month);
    *p++ = '-';
    appendTwoDigits(p, t.day);
    *p++ = ' ';
    appendTwoDigits(p, t.hour);
    *p++ = ':';
    appendTwoDigits(p, t.minute);
    *p++ = ':';
    appendTwoDigits(p, t.second);
    return {buffer, static_cast<std::size_t>(p - buffer)};
}

constexpr std::size_t flushSize = 1 << 16;

} // namespace

RecordWriter::RecordWriter(std::ostream &out, std::string format) : m_out(out), m_csv(format == "csv")
{
    // The extra 4096 bytes leave room for the record that crosses the limit, because flushIfFull
    // looks only after a complete record.
    m_buffer.reserve(flushSize + 4096);
}

RecordWriter::~RecordWriter()
{
    // Records written before a failure reach the output, as they would through the stream.
    if (!m_buffer.empty())
        m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
}

// The keys serve only as the CSV header; JSON takes its names from key. They must stand in the
// order of the field calls in write, since CSV rows carry no names.
void RecordWriter::beginRecord(std::initializer_list<std::string_view> keys)
{
    m_firstField = true;
    if (!m_csv) {
        m_buffer += m_first ? "[\n  {" : ",\n  {";
        return;
    }
    // The header comes with the first record, so an empty list gives no CSV output at all.
    if (m_first) {
        const char *separator = "";
        for (const std::string_view k : keys) {
            m_buffer += separator;
            m_buffer += k;
            separator = ",";
        }
        m_buffer += '\n';
    }
}

void RecordWriter::key(std::string_view name)
{
    if (m_csv) {
        if (!m_firstField)
            m_buffer += ',';
    } else {
        // The name is not escaped, so it must be plain text that JSON takes as it stands.
        m_buffer += m_firstField ? "\n    \"" : ",\n    \"";
        m_buffer += name;
        m_buffer += "\": ";
    }
    m_firstField = false;
}

void RecordWriter::number(std::string_view name, long long value)
{
    key(name);
    appendNumber(m_buffer, value);
}

void RecordWriter::optionalNumber(std::string_view name, const std::optional<long long> &value)
{
    if (value) {
        number(name, *value);
        return;
    }
    // Runs for a missing value too: JSON gets null, and CSV gets an empty field that keeps the
    // later columns in place.
    key(name);
    if (!m_csv)
        m_buffer += "null";
}

void RecordWriter::text(std::string_view name, std::string_view value)
{
    key(name);
    if (m_csv) {
        if (plainCsv(value))
            m_buffer += value;
        else
            m_buffer += csvText(std::string(value));
    } else if (plainJson(value)) {
        m_buffer += '"';
        m_buffer += value;
        m_buffer += '"';
    } else {
        // Escapes, and the refusal of malformed UTF-8, exactly as the JSON library has them.
        m_buffer += nlohmann::ordered_json(std::string(value)).dump();
    }
}

void RecordWriter::optionalText(std::string_view name, const std::optional<std::string> &value)
{
    if (value) {
        text(name, *value);
        return;
    }
    key(name);
    if (!m_csv)
        m_buffer += "null";
}

void RecordWriter::endRecord()
{
    // JSON gets no newline after the brace, because the next beginRecord or finish adds what
    // follows it.
    m_buffer += m_csv ? "\n" : "\n  }";
    m_first = false;
    flushIfFull();
}

void RecordWriter::flushIfFull()
{
    if (m_buffer.size() < flushSize)
        return;
    m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_buffer.clear();
}

void RecordWriter::write(const vantrel::AttendanceLog &log)
{
    beginRecord({"uid", "id", "state", "timestamp", "type"});
    optionalNumber("uid", log.uid ? std::optional<long long>(*log.uid) : std::nullopt);
    text("id", log.id);
    number("state", log.state);
    // timestampText returns a view into one of these two, so they must live until text has copied
    // it.
    char buffer[20];
    std::string fallback;
    text("timestamp", timestampText(log.timestamp, buffer, fallback));
    number("type", log.type);
    endRecord();
}

void RecordWriter::write(const vantrel::UserInfo &user)
{
    beginRecord({"uid", "userid", "name", "role", "group_id", "password", "cardno"});
    optionalNumber("uid", user.uid ? std::optional<long long>(*user.uid) : std::nullopt);
    optionalText("userid", user.userId);
    optionalText("name", user.name);
    // Only two values come out: 0 for UserType::user and 14 for any other role.
    number("role", user.role == vantrel::UserType::user ? 0 : 14);
    optionalText("group_id", user.groupId);
    // Keypad passwords stay on the terminal: show only whether one is set.
    if (user.password && !user.password->empty())
        text("password", "****");
    else
        optionalText("password", user.password);
    optionalNumber("cardno", user.cardNo);
    endRecord();
}

void RecordWriter::finish()
{
    // m_first is still set when no record was written, and the array is then [] on one line.
    if (!m_csv)
        m_buffer += m_first ? "[]\n" : "\n]\n";
    m_out.write(m_buffer.data(), static_cast<std::streamsize>(m_buffer.size()));
    m_buffer.clear();
    m_out.flush();
}
