#include "app/models/daily_record.h"

namespace rollmere {

nlohmann::ordered_json DailyRecord::toJson() const
{
    return {{"uid", uid},           {"id", id}, {"state", state}, {"date", date}, {"check_in", checkIn},
            {"check_out", checkOut}};
}

} // namespace rollmere
