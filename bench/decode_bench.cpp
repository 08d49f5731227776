/*
 * Measures with Google Benchmark how fast attendance and user tables are decoded from memory.
 * Synthetic users and punches are encoded before the timed loop, so the loop covers decoding and
 * freeing the result. Each benchmark's argument picks the record layout for the encoder, and the
 * decoders get the same record counts that built the tables.
 */
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vantrel/codec/attendance_table.h"
#include "vantrel/codec/user_table.h"

using namespace vantrel;

namespace {

constexpr int recordCount = 100000;
constexpr int userCount = 2000;

std::vector<UserInfo> users()
{
    std::vector<UserInfo> list;
    for (int i = 0; i < userCount; ++i) {
        UserInfo u;
        u.uid = i + 1;
        u.userId = std::to_string(1000 + i);
        u.name = "User " + std::to_string(i);
        u.role = i % 50 == 0 ? UserType::admin : UserType::user;
        u.password = "1234";
        u.cardNo = 500000 + i;
        u.groupId = "1";
        list.push_back(std::move(u));
    }
    return list;
}

std::vector<AttendanceLog> punches()
{
    std::vector<AttendanceLog> logs;
    logs.reserve(recordCount);
    for (int i = 0; i < recordCount; ++i) {
        // The modulus is 2100, so i = 2000 gives uid 2001 and user id 3000, neither of which
        // users() makes. That comes to 4700 of the 100000 punches.
        const int user = i % (userCount + 100); // some punches of unknown users
        // Days stop at 28, so the date exists in every month.
        logs.push_back({user + 1, std::to_string(1000 + user), i % 6,
                        CivilDateTime{2024, 1 + i % 12, 1 + i % 28, i % 24, i % 60, (i * 7) % 60}, i % 3});
    }
    return logs;
}

void attendance(benchmark::State &state)
{
    const int layout = static_cast<int>(state.range(0));
    const auto known = users();
    const Bytes table = encodeAttendanceTable(punches(), layout);
    for (auto _ : state) {
        auto logs = decodeAttendanceTable(table, recordCount, known);
        // Keeps the optimizer from dropping a result that nothing else reads.
        benchmark::DoNotOptimize(logs.data());
    }
    state.SetItemsProcessed(state.iterations() * recordCount);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(attendance)->Arg(40)->Arg(16)->Arg(8)->Unit(benchmark::kMillisecond);

void userTable(benchmark::State &state)
{
    const int layout = static_cast<int>(state.range(0));
    const Bytes table = encodeUserTable(users(), layout);
    for (auto _ : state) {
        auto list = decodeUserTable(table, userCount);
        benchmark::DoNotOptimize(list.data());
    }
    state.SetItemsProcessed(state.iterations() * userCount);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(table.size()));
}
BENCHMARK(userTable)->Arg(28)->Arg(72)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
