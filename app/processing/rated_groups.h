#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/models/daily_record.h"
#include "app/processing/debug_sink.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

// One user's rated day within a submission group.
struct RatedEntry
{
    std::int64_t userId;
    const DailyRecord *record;
    const UserDataModel *user;
    int status;
    // Checked in and out at the same moment: sent with a check-out of "00:00".
    bool singleMoment;
};

// The records of one date whose users share the five group values; the first record and user
// give the group's date and values.
struct RatedGroup
{
    const DailyRecord *record;
    const UserDataModel *user;
    std::vector<RatedEntry> entries;
};

// Joins the records with the users and rates them; groups in order of creation. Two records share a
// group when their dates and their users' five values are equal, an absent value equal only to an
// absent one; a later record of a user in a group replaces the earlier one. Records whose id is not
// an integer or matches no user are skipped, and their positions given to `unjoined` when there is
// one. Throws TimeFormatError when a time or a threshold of a shift in use is not a time of day.
// The groups point into `records` and `users`.
std::vector<RatedGroup> rateAndGroup(const std::vector<DailyRecord> &records,
                                     const SettingDataModel &settings,
                                     const std::vector<UserDataModel> &users, const DebugSink &debug,
                                     std::vector<std::size_t> *unjoined = nullptr);

} // namespace rollmere
