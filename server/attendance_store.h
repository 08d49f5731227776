#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/row_digests.h"
#include "server/seed_data.h"
#include "server/sqlite_database.h"
#include "server/submission_parser.h"
#include "server/submitted_attendance.h"
#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere::server {

// One page of attendance rows and the number of rows in all pages.
struct AttendanceRows
{
    std::vector<AttendanceListPaginatedDataModel> rows;
    std::int64_t total = 0;
};

// The server's data in SQLite. Every call is safe from any thread: one connection behind a mutex.
class AttendanceStore
{
public:
    // An empty path keeps everything in memory for the life of the store.
    explicit AttendanceStore(const std::string &path);

    // Inserts or updates the seed's users and settings by id; attendance rows are kept.
    void seed(const SeedData &seed);

    // Users in id order; settings rows in id order.
    std::vector<UserDataModel> users();
    std::vector<SettingDataModel> settings();

    // Stores one row per user and date, replacing an earlier row of the same user and date, all in
    // one transaction. Throws InvalidSubmission, storing nothing, when a user does not exist.
    std::size_t store(const std::vector<SubmittedAttendance> &records);

    // The same for the records that `read` hands to the sink it is given, stored as they come, so
    // that a large submission is never held whole. Anything `read` throws stores nothing and is
    // passed on; it takes precedence over a user that does not exist, which is reported (for the
    // first such record) only once `read` has returned.
    std::size_t store(const std::function<void(RecordSink &)> &read);

    // Rows by date descending, then user id, each with its user.
    AttendanceRows page(std::int64_t offset, std::int64_t limit);

private:
    void loadDigests();

    std::mutex mutex_;
    SqliteDatabase db_;
    // Of every stored row, read from the database at the first store; kept current on commit.
    RowDigests digests_;
};

} // namespace rollmere::server
