#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "server/submitted_attendance.h"

namespace rollmere::server {

// Receives the records of a body as they are read.
class RecordSink
{
public:
    virtual ~RecordSink() = default;
    virtual void add(SubmittedAttendance &&record) = 0;
    // The body names "attendance_groups" again, and only its last value counts: the records
    // received so far are void.
    virtual void restart() = 0;
};

// Reads an "attendance_groups" body and hands `sink` one record per entry, in body order, each
// group's records as soon as the group has been read whole; returns how many count. Throws
// InvalidSubmission naming the first problem, possibly after records were handed over; whether the
// users exist is the store's check.
std::size_t parseSubmission(std::string_view body, RecordSink &sink);

// The same, collecting the records.
std::vector<SubmittedAttendance> parseSubmission(std::string_view body);

} // namespace rollmere::server
