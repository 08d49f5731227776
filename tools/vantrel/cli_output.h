#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "vantrel/src/model/attendance_log.h"
#include "vantrel/src/model/user_info.h"

// How the tool writes users and punches: JSON objects in the models' key order.
nlohmann::ordered_json userOutputJson(const vantrel::UserInfo &user);
nlohmann::ordered_json logOutputJson(const vantrel::AttendanceLog &log);

// Writes records one at a time, as one indented JSON array or as CSV with a header row, so that
// memory stays flat however long the list is. CSV fields are quoted as RFC 4180 has it; texts have
// their control characters replaced and cannot start a spreadsheet formula.
class RecordWriter
{
public:
    RecordWriter(std::ostream &out, std::string format);
    void write(const nlohmann::ordered_json &row);
    void finish();

private:
    std::ostream &m_out;
    const bool m_csv;
    bool m_first = true;
};
