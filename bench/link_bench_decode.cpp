/*
 * Times the decoding of punch and user tables on the calling thread, in CPU seconds. The records
 * are made up and encoded outside the timing; each table is then decoded five times, and the first
 * and the fastest round are kept. Rates come from the fastest round. A running count of decoded
 * records is checked at the end, and a wrong total yields all-zero figures.
 */
#include "link_bench_decode.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/user_table.h"

namespace linkbench {
namespace {

constexpr int rounds = 5;

double threadSeconds()
{
    timespec t{};
    // This clock stands still while the thread is preempted or asleep, so other load on the
    // machine adds no waiting time.
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<vantrel::UserInfo> makeUsers(int count)
{
    std::vector<vantrel::UserInfo> users;
    users.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        vantrel::UserInfo u;
        u.uid = i + 1;
        u.userId = std::to_string(1001 + i);
        u.name = "User " + std::to_string(i + 1);
        u.role = i % 50 == 0 ? vantrel::UserType::admin : vantrel::UserType::user;
        u.password = std::string("1234"); // assigning the literal trips a false -Wrestrict in GCC 12 at -O3
        u.cardNo = 500000 + i;
        u.groupId = std::string("1");
        users.push_back(std::move(u));
    }
    return users;
}

std::vector<vantrel::AttendanceLog> makePunches(int count, int userCount)
{
    std::vector<vantrel::AttendanceLog> logs;
    logs.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        // With no users, max keeps the modulus from being zero, and every punch then names uid 1.
        const int user = i % std::max(userCount, 1);
        logs.push_back({user + 1, std::to_string(1001 + user), i % 6,
                        vantrel::CivilDateTime{2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60},
                        i % 3});
    }
    return logs;
}

struct Rounds
{
    double first = 0;
    double best = 0;
};

// The first round writes its records to fresh memory, as a download does; later rounds reuse it.
template <typename Decode> Rounds timeRounds(Decode decode)
{
    // Starting best at the largest double lets round 0 replace it, so the first round competes for
    // best too.
    Rounds r{0, std::numeric_limits<double>::max()};
    for (int i = 0; i < rounds; ++i) {
        const double start = threadSeconds();
        decode();
        const double spent = threadSeconds() - start;
        if (i == 0)
            r.first = spent;
        r.best = std::min(r.best, spent);
    }
    return r;
}

} // namespace

DecodeFigures measureDecoding(const TableSizes &sizes)
{
    const auto users = makeUsers(sizes.users);
    const vantrel::Bytes punchTable =
        vantrel::encodeAttendanceTable(makePunches(sizes.punches, sizes.users), sizes.punchRecord);
    const vantrel::Bytes userTable = vantrel::encodeUserTable(users, sizes.userRecord);

    std::size_t decoded = 0;
    DecodeFigures f;
    // The decoded vector is a temporary that dies inside the lambda, so freeing it is part of the
    // timed round.
    const Rounds punchRounds = timeRounds(
        [&] { decoded += vantrel::decodeAttendanceTable(punchTable, sizes.punches, users).size(); });
    const Rounds userRounds =
        timeRounds([&] { decoded += vantrel::decodeUserTable(userTable, sizes.users).size(); });
    f.punchSeconds = punchRounds.best;
    f.punchFirstSeconds = punchRounds.first;
    f.userSeconds = userRounds.best;
    f.userFirstSeconds = userRounds.first;
    // Five rounds over 1000 punches and 100 users must add up to 5500 records; otherwise the times
    // set above are discarded.
    if (decoded != static_cast<std::size_t>(rounds) * static_cast<std::size_t>(sizes.punches + sizes.users))
        return {};
    // A tiny table may take no measurable time; the rate is then 0 instead of a division by zero.
    f.punchesPerSecond = f.punchSeconds > 0 ? sizes.punches / f.punchSeconds : 0;
    f.usersPerSecond = f.userSeconds > 0 ? sizes.users / f.userSeconds : 0;
    return f;
}

} // namespace linkbench
