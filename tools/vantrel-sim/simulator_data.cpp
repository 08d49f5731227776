/*
 * Builds the users and punches of a terminal that starts without a data file, and finds the uid
 * for a typed user id. The users come first, because each punch takes its uid and user id from
 * that range. All random choices come from one generator seeded by the caller, so changing the
 * number or order of draws changes the data of every seed.
 */
#include "tools/vantrel-sim/simulator_data.h"

#include <algorithm>
#include <charconv>
#include <random>
#include <string>

namespace vantrel::sim {

SimulatorData generateData(int users, int punches, std::uint64_t seed, QDate endDate, bool shortNames)
{
    SimulatorData data;
    // Negative counts become 0. Without users there is nobody to punch, and the division below
    // would have a zero divisor.
    users = std::max(users, 0);
    punches = std::max(punches, 0);
    for (int uid = 1; uid <= users; ++uid) {
        UserInfo user;
        user.uid = uid;
        user.userId = std::to_string(1000 + uid);
        user.name = (shortNames ? "U" : "User ") + *user.userId;
        user.role = uid == 1 ? UserType::admin : UserType::user;
        user.password = "";
        user.cardNo = 0;
        user.groupId = "1";
        data.users.push_back(std::move(user));
    }
    if (users == 0 || punches == 0)
        return data;

    // Two punches per user and working day, so the log looks like check-ins and check-outs; at
    // most five years back, so a large log of few users still fits the terminal's clock.
    std::mt19937_64 rng(seed);
    // Rounded up to whole days: 100 punches of 10 users give (100 + 19) / 20 = 5 days, the last
    // being `endDate`.
    const int days = std::clamp((punches + 2 * users - 1) / (2 * users), 1, 5 * 365);
    std::uniform_int_distribution<int> pickUser(1, users);
    std::uniform_int_distribution<int> pickDay(0, days - 1);
    std::uniform_int_distribution<int> pickSecond(7 * 3600 + 30 * 60, 18 * 3600 + 30 * 60);
    for (int i = 0; i < punches; ++i) {
        const int uid = pickUser(rng);
        const QDate day = endDate.addDays(-pickDay(rng));
        const int second = pickSecond(rng);
        AttendanceLog log;
        log.uid = uid;
        log.id = std::to_string(1000 + uid);
        log.state = second < 12 * 3600 ? 0 : 1;
        log.type = 1;
        log.timestamp =
            CivilDateTime{day.year(), day.month(), day.day(), second / 3600, second / 60 % 60, second % 60};
        data.attendances.push_back(std::move(log));
    }
    // Punches of the same second keep the order they were drawn in, so the result stays
    // repeatable.
    std::stable_sort(
        data.attendances.begin(), data.attendances.end(),
        [](const AttendanceLog &a, const AttendanceLog &b) { return a.timestamp < b.timestamp; });
    return data;
}

// The id must be a number to its last character: without a matching user "4242" gives 4242, while
// "42a", an empty id or a number too large for int gives 0.
int uidForUserId(const std::vector<UserInfo> &users, const std::string &userId)
{
    for (const UserInfo &user : users) {
        if (user.userId == userId && user.uid)
            return *user.uid;
    }
    int number = 0;
    const auto [end, ec] = std::from_chars(userId.data(), userId.data() + userId.size(), number);
    if (ec != std::errc() || end != userId.data() + userId.size())
        return 0;
    return number;
}

} // namespace vantrel::sim
