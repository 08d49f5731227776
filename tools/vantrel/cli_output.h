#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vantrel/codec/attendance_log.h"
#include "vantrel/codec/user_info.h"

// How the tool writes users and punches: JSON objects in the models' key order.
nlohmann::ordered_json userOutputJson(const vantrel::UserInfo &user);
nlohmann::ordered_json logOutputJson(const vantrel::AttendanceLog &log);

// Text from a terminal as one CSV field that a spreadsheet shows as the text it is.
std::string csvText(const std::string &raw);

// Writes records one at a time, as one indented JSON array or as CSV with a header row, so that
// memory stays flat however long the list is. CSV fields are quoted as RFC 4180 has it; texts have
// their control characters replaced and cannot start a spreadsheet formula.
//
// The bytes are those of userOutputJson / logOutputJson printed by the JSON library with an indent
// of two inside the array, but formatted here without building a JSON value or a stream per record:
// the tool prints a million punches.
class RecordWriter
{
public:
    RecordWriter(std::ostream &out, std::string format);
    ~RecordWriter();
    RecordWriter(const RecordWriter &) = delete;
    RecordWriter &operator=(const RecordWriter &) = delete;

    void write(const vantrel::AttendanceLog &log);
    void write(const vantrel::UserInfo &user);
    void finish();

private:
    void beginRecord(std::initializer_list<std::string_view> keys);
    void key(std::string_view name);
    void number(std::string_view name, long long value);
    void optionalNumber(std::string_view name, const std::optional<long long> &value);
    void text(std::string_view name, std::string_view value);
    void optionalText(std::string_view name, const std::optional<std::string> &value);
    void endRecord();
    void flushIfFull();

    std::ostream &m_out;
    const bool m_csv;
    bool m_first = true;
    bool m_firstField = true;
    std::string m_buffer;
};
