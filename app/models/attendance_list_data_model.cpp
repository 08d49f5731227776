/*
 * Turns one day's attendance record into JSON, with the keys in the order written.
 */
#include "app/models/attendance_list_data_model.h"

namespace rollmere {

nlohmann::ordered_json AttendanceListDataModel::toJson() const
{
    return {{"uid", uid},           {"id", id}, {"state", state}, {"date", date}, {"check_in", checkIn},
            {"check_out", checkOut}};
}

} // namespace rollmere
