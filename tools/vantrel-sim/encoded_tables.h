#pragma once

#include <memory>
#include <span>

#include "tools/vantrel-sim/simulator_data.h"
#include "vantrel/codec/bytes.h"

namespace vantrel::sim {

// The user and attendance tables as a client reads them, encoded once and kept until the data
// changes: a large table is read far more often than a punch is added. A reader holds on to the
// bytes it was given, and later punches never change them.
class EncodedTables
{
public:
    EncodedTables(int userLayout, int attendanceLayout);

    // Throws what encodeUserTable or encodeAttendanceTable throws.
    std::shared_ptr<const Bytes> users(const SimulatorData &data);
    std::shared_ptr<const Bytes> attendance(const SimulatorData &data);

    // Encodes both tables unless kept already; a table that cannot be encoded is left for its
    // first read, which throws.
    void encodeAhead(const SimulatorData &data);

    void invalidate();
    // The log grew by these records at its end.
    void appendAttendance(std::span<const AttendanceLog> added);

private:
    int userLayout_;
    int attendanceLayout_;
    std::shared_ptr<Bytes> users_;
    std::shared_ptr<Bytes> attendance_;
};

} // namespace vantrel::sim
