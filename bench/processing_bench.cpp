#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "app/processing/attendance_book.h"
#include "app/processing/daily_records.h"
#include "app/processing/submission_body.h"
#include "app/processing/submission_groups.h"

using namespace rollmere;
using vantrel::AttendanceLog;
using vantrel::CivilDateTime;

namespace {

constexpr int userCount = 1000;
constexpr int punchesPerUserDay = 4;

// A terminal log in the order a terminal records it: day by day, four rounds of punches per day,
// every user once per round, so each (user, day) holds four punches.
std::vector<AttendanceLog> terminalLog(std::int64_t punches)
{
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> minute(0, 150);
    std::vector<AttendanceLog> logs;
    logs.reserve(static_cast<std::size_t>(punches));
    for (int day = 0; static_cast<std::int64_t>(logs.size()) < punches; ++day) {
        for (int round = 0; round < punchesPerUserDay && static_cast<std::int64_t>(logs.size()) < punches;
             ++round) {
            for (int user = 1; user <= userCount && static_cast<std::int64_t>(logs.size()) < punches;
                 ++user) {
                AttendanceLog log;
                log.uid = user;
                log.id = std::to_string(user);
                log.state = 1;
                log.timestamp =
                    CivilDateTime::normalized(2023, 1, 1 + day, 7 + round * 3, minute(rng), user % 60);
                logs.push_back(std::move(log));
            }
        }
    }
    return logs;
}

std::vector<UserDataModel> serverUsers()
{
    std::vector<UserDataModel> users;
    for (int id = 1; id <= userCount; ++id) {
        UserDataModel u;
        u.id = id;
        u.name = "User " + std::to_string(id);
        u.cardNo = "C" + std::to_string(100000 + id);
        u.userType = 1 + id % 2;
        u.shift = id % 3 == 0 ? 1 : 0;
        u.departmentId = id % 5;
        u.sessionId = 2024;
        u.semesterId = 1 + id % 2;
        users.push_back(std::move(u));
    }
    return users;
}

SettingDataModel settings()
{
    SettingDataModel s;
    s.firstShiftStart = "08:00";
    s.firstShiftLate = "08:15";
    s.firstShiftAbsent = "10:00";
    s.firstShiftEnd = "16:00";
    s.secondShiftStart = "13:00";
    s.secondShiftLate = "13:15";
    s.secondShiftAbsent = "15:00";
    s.secondShiftEnd = "21:00";
    return s;
}

// CPU time of this thread, so that being preempted on a busy machine does not count as work.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void perItem(benchmark::State &state, std::int64_t items, const char *name)
{
    state.SetItemsProcessed(state.iterations() * items);
    state.counters[name] =
        benchmark::Counter(static_cast<double>(items),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Condense(benchmark::State &state)
{
    const auto logs = terminalLog(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(condenseDailyRecords(logs));
    perItem(state, state.range(0), "per_punch");
}
BENCHMARK(BM_Condense)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// Groups the daily records of N punches (N / 4 records) and encodes the submission body.
void groupAndEncode(benchmark::State &state, const DebugSink &debug)
{
    const auto records = condenseDailyRecords(terminalLog(state.range(0)));
    const auto users = serverUsers();
    const auto thresholds = settings();
    std::size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        nlohmann::ordered_json groups = nlohmann::ordered_json::array();
        for (auto &group : buildSubmissionGroups(records, thresholds, users, debug))
            groups.push_back(std::move(group));
        body["attendance_groups"] = std::move(groups);
        const std::string text = body.dump();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    perItem(state, static_cast<std::int64_t>(records.size()), "per_record");
    state.counters["records"] = static_cast<double>(records.size());
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_GroupAndEncode(benchmark::State &state)
{
    groupAndEncode(state, DebugSink());
}
BENCHMARK(BM_GroupAndEncode)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The same body written straight from the records, as the controller submits it.
void encodeDirectly(benchmark::State &state, const DebugSink &debug)
{
    const auto records = condenseDailyRecords(terminalLog(state.range(0)));
    const auto users = serverUsers();
    const auto thresholds = settings();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const SubmissionBody body = encodeSubmissionBody(records, thresholds, users, debug);
        bytes = body.text.size();
        benchmark::DoNotOptimize(body.text.data());
    }
    perItem(state, static_cast<std::int64_t>(records.size()), "per_record");
    state.counters["records"] = static_cast<double>(records.size());
    state.counters["body_bytes"] = static_cast<double>(bytes);
}

void BM_EncodeSubmissionBody(benchmark::State &state)
{
    encodeDirectly(state, DebugSink());
}
BENCHMARK(BM_EncodeSubmissionBody)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_EncodeSubmissionBodyWithDebugLines(benchmark::State &state)
{
    std::size_t sink = 0;
    encodeDirectly(state, [&sink](std::string_view line) { sink += line.size(); });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_EncodeSubmissionBodyWithDebugLines)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// The same with the two debug lines per record built and then discarded, as the default overload
// builds them for the debug log.
void BM_GroupAndEncodeWithDebugLines(benchmark::State &state)
{
    std::size_t sink = 0;
    groupAndEncode(state, [&sink](std::string_view line) { sink += line.size(); });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_GroupAndEncodeWithDebugLines)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One live punch on a history of N punches: duplicate test, append, updated daily record. Every
// iteration adds a new punch; the slowest single one is reported as well, since an occasional
// growth of the log must not make one punch late.
void BM_LivePunch(benchmark::State &state)
{
    AttendanceBook book(terminalLog(state.range(0)));
    std::int64_t second = 0;
    double slowestWall = 0;
    double slowestCpu = 0;
    for (auto _ : state) {
        AttendanceLog punch;
        punch.uid = 1 + second % userCount;
        punch.id = std::to_string(1 + second % userCount);
        punch.timestamp = CivilDateTime::normalized(2030, 1, 1, 8, 0, second++);
        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuMs();
        benchmark::DoNotOptimize(book.add(std::move(punch)));
        slowestCpu = std::max(slowestCpu, threadCpuMs() - cpuStart);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        slowestWall = std::max(slowestWall, took.count());
    }
    state.counters["slowest_wall_ms"] = slowestWall;
    state.counters["slowest_cpu_ms"] = slowestCpu;
    state.counters["records"] = static_cast<double>(book.dailyRecords().size());
}
BENCHMARK(BM_LivePunch)->Arg(1'000'000)->Iterations(200'000)->Unit(benchmark::kMicrosecond);

// A punch that is already held: the duplicate test alone.
void BM_LiveDuplicatePunch(benchmark::State &state)
{
    const auto logs = terminalLog(state.range(0));
    AttendanceBook book(logs);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(book.add(logs[i]));
        i = (i + 7919) % logs.size();
    }
}
BENCHMARK(BM_LiveDuplicatePunch)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// For comparison: the literal per-punch work (scan for a duplicate, append, condense everything).
void BM_LivePunchFullRebuild(benchmark::State &state)
{
    auto logs = terminalLog(state.range(0));
    std::int64_t second = 0;
    for (auto _ : state) {
        AttendanceLog punch;
        punch.id = "1";
        punch.timestamp = CivilDateTime::normalized(2030, 1, 1, 8, 0, second++);
        const bool duplicate = std::any_of(logs.begin(), logs.end(), [&](const AttendanceLog &l) {
            return l.id == punch.id && l.timestamp == punch.timestamp;
        });
        if (!duplicate)
            logs.push_back(std::move(punch));
        benchmark::DoNotOptimize(condenseDailyRecords(logs));
    }
}
BENCHMARK(BM_LivePunchFullRebuild)->Arg(1'000'000)->Iterations(5)->Unit(benchmark::kMillisecond);

// Keeps every run's figures while the console shows them.
class KeepingReporter : public benchmark::ConsoleReporter
{
public:
    // Colours only on a terminal: ./scripts/bench keeps the report in a file.
    KeepingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                cpuMs[run.benchmark_name()] = run.GetAdjustedCPUTime() * timeUnitMs(run.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpuMs;

private:
    static double timeUnitMs(benchmark::TimeUnit unit)
    {
        switch (unit) {
        case benchmark::kSecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1;
        case benchmark::kMicrosecond:
            return 1e-3;
        case benchmark::kNanosecond:
            return 1e-6;
        }
        return 1;
    }
};

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

void addRow(const std::string &file, const std::vector<std::string> &fields)
{
    std::string line;
    for (const std::string &field : fields)
        line += (line.empty() ? "" : "\t") + field;
    std::printf("row: %s\n", line.c_str());
    if (file.empty())
        return;
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
}

} // namespace

// Google Benchmark's own flags, plus --rows FILE for ./scripts/bench's table. The table's figures
// are CPU time, since the machine may be shared; each set against the JSON-object encoding it
// replaces, measured in the same run.
int main(int argc, char **argv)
{
    std::string rows;
    std::vector<char *> args;
    for (int i = 0; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--rows" && i + 1 < argc)
            rows = argv[++i];
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    KeepingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto figure = [&](const std::string &name) {
        const auto it = reporter.cpuMs.find(name);
        return it == reporter.cpuMs.end() ? -1.0 : it->second;
    };
    const double encoded = figure("BM_EncodeSubmissionBody/1000000");
    const double tree = figure("BM_GroupAndEncode/1000000");
    if (encoded >= 0 && tree > 0)
        addRow(rows,
               {"processing", "grouping and encoding 250,000 daily records (1M punches), debug log off, CPU",
                fixed(encoded / 1e3, 3) + " s", fixed(tree / 1e3, 3) + " s (JSON objects)",
                fixed(encoded / tree, 2) + "x", "<= 0.2 s", encoded <= 200 ? "met" : "MISSED"});
    const double encodedLines = figure("BM_EncodeSubmissionBodyWithDebugLines/1000000");
    const double treeLines = figure("BM_GroupAndEncodeWithDebugLines/1000000");
    if (encodedLines >= 0 && treeLines > 0)
        addRow(rows, {"processing", "the same with its 500,000 debug lines built, CPU",
                      fixed(encodedLines / 1e3, 3) + " s", fixed(treeLines / 1e3, 3) + " s (JSON objects)",
                      fixed(encodedLines / treeLines, 2) + "x", "-", "info"});
    return 0;
}
