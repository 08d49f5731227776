// A live punch from the terminal to the server's stored row, through the real controller: vantrel-sim
// holds a history of punches; the controller (as the window and rollmere-sync run it) connects,
// downloads the history and posts it to rollmere-server in bodies of at most 1 MiB; then every punch
// the simulator reports is added and the dates it changed are posted. Every request passes a meter
// on loopback that notes the body the server received and when the server answered.
// For each history: the Connect's bodies and stored rows; live punches on a new day and on a day all
// users punched, from the command to the simulator to the server's answer to the post that holds
// the punch, with the bytes posted, against the server storing the same body posted directly; and
// once a burst of 100 punches within a second, with the submissions under way at once. Everything
// runs on loopback; the debug log is off.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/controller/home_controller.h"
#include "app/controller/submission_queue.h"
#include "app/processing/submission_body.h"
#include "argument_reader.h"
#include "common/debug_log.h"
#include "live_bench_meter.h"
#include "server_bench_support.h"
#include "vantrel/operations/terminal_link.h"

namespace {

using livebench::Clock;
using livebench::MeteredRequest;
using livebench::RequestMeter;
using namespace std::chrono_literals;
using namespace serverbench;

// Compared with the median latency of the new-day punches and of the full-day punches separately;
// both must stay within it for the row's verdict to pass.
constexpr double latencyGoalMs = 100;
// Held against the largest body of any measured punch, not the median, so a single oversized post
// fails the goal.
constexpr std::size_t bytesPerPunchGoal = 64 * 1024;
constexpr int burstPunches = 100;
// Users of the burst, each on their own row: 1101 to 1200.
constexpr int burstFirstUser = 1101;

// The defaults give three runs, one per history. parse() keeps the punch counts between 1 and 100
// and the users at 200 or more, and later steps depend on those ranges.
struct Options
{
    std::string rows;
    std::vector<int> histories{1'000, 100'000, 1'000'000};
    int punches = 5;
    int fullDayPunches = 3;
    int users = 500;
    bool burst = true;
};

// Signed: the result is negative when b lies before a. Fractions of a millisecond are kept.
double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// Takes its argument by value because sorting reorders it. With an even count the upper of the two
// middle values is returned: of 10, 20, 30 and 40 that is index 2, so 30. An empty list gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// A comma goes before a digit when the number of digits still to come, that one included, is a
// multiple of three. For 1234567 this holds at i = 1 (6 left) and i = 4 (3 left), giving
// 1,234,567; i > 0 keeps a comma off the front of 123456.
std::string thousands(long long n)
{
    const std::string digits = std::to_string(n < 0 ? -n : n);
    std::string text = n < 0 ? "-" : "";
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

// The units are binary: 1536 bytes are shown as 1.5 KiB, and the switch to MiB comes at 1,048,576
// bytes.
std::string sizeText(std::size_t bytes)
{
    const auto b = static_cast<double>(bytes);
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024)
        return fixed(b / 1024.0, 1) + " KiB";
    return fixed(b / (1024.0 * 1024.0), 2) + " MiB";
}

// A ratio far below 1 with its first digits.
std::string smallRatioText(double value)
{
    return value >= 0.1 ? ratioText(value) : fixed(value, 4) + "x";
}

// The zero-padded form is also the key by which the attendance book is asked for a day's records,
// so it must keep matching the dates held there. Ten characters and the terminator fit the buffer
// for four-digit years.
std::string dateOf(const vantrel::AttendanceLog &punch)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", punch.timestamp.year, punch.timestamp.month,
                  punch.timestamp.day);
    return text;
}

// Runs the event loop until `done` holds, checking every millisecond; the loop sleeps in between,
// so that the benchmark does not take the CPU that the controller and the server measure with.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    // An early return for a condition that already holds, without entering a nested event loop or
    // losing a millisecond to the first timer tick.
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    // The loop is the context object of the single shot, so when the condition is met first and
    // the loop is destroyed, the pending quit is dropped with it. When the limit wins, met is
    // still false, and that is how callers tell a timeout from success.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return met;
}

// Waits without blocking: timers, sockets and the simulator's pipes are still served. The limit is
// one second longer than the wait itself, so the clock test normally ends it.
void pumpFor(std::chrono::milliseconds time)
{
    const auto until = Clock::now() + time;
    pumpUntil([until] { return Clock::now() >= until; }, time + 1s);
}

// Replaces the controller's pinger. The coroutine finishes at once with a positive result, so the
// time of a Connect contains no wait for a ping.
class NoPing : public vantrel::Pinger
{
public:
    QCoro::Task<vantrel::PingResult> ping(QString) override { co_return vantrel::PingResult{true, {}}; }
};

// The ids run from 1001 to 1000 + users, which is 1001 to 1500 by default. The live punches, the
// burst and fillDay() all compute their user numbers from this range, so a change here must be
// carried over to them.
std::string seedJson(int users)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= users; ++i)
        list.push_back({{"id", 1000 + i},
                        {"name", "User " + std::to_string(1000 + i)},
                        {"card_no", "CARD-" + std::to_string(100000 + i)},
                        {"user_type", 1 + i % 2},
                        {"shift", i % 3 == 0 ? 1 : 0},
                        {"department_id", 1 + i % 5},
                        {"session_id", 2024},
                        {"semester_id", 1 + i % 2}});
    nlohmann::json settings = {{"first_shift_start", "08:00"},   {"first_shift_late", "08:15"},
                               {"first_shift_absent", "10:00"},  {"first_shift_end", "14:00"},
                               {"second_shift_start", "14:00"},  {"second_shift_late", "14:15"},
                               {"second_shift_absent", "16:00"}, {"second_shift_end", "20:00"}};
    return nlohmann::json{{"users", list}, {"settings", settings}}.dump();
}

// Reads the total that comes with the first page instead of fetching every page. A failed request
// gives -1, which equals no real row count, so the comparisons of the callers then come out as not
// stored. Callers pass the server's own port, which keeps these requests out of the meter's
// records.
long long storedRows(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto answer = client.Get("/api/attendance-list?page=1");
    if (!answer || answer->status != 200)
        return -1;
    return nlohmann::json::parse(answer->body).at("data").value("total", -1LL);
}

// Posts `body` to the server as the controller does, three times; the median in ms.
double postMedian(int port, const std::string &body)
{
    // The read and write limits are generous so that a slow answer ends up in the figures instead
    // of being cut off as a failure.
    httplib::Client direct("127.0.0.1", port);
    direct.set_read_timeout(300, 0);
    direct.set_write_timeout(300, 0);
    std::vector<double> posts;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        const auto answer = direct.Post("/api/attendance-store", body, "application/json; charset=utf-8");
        // The time is taken before the answer is checked, so that the check is not part of it. A
        // post that fails throws, and no median is formed from fewer than three good posts.
        posts.push_back(msBetween(start, Clock::now()));
        if (!answer || answer->status != 200)
            throw std::runtime_error("posting the same body directly failed");
    }
    return median(posts);
}

// One live punch, from the command to the simulator to the server's answer to the post that holds it.
struct PunchFigures
{
    // In milliseconds, and exactly the sum of the next four fields, because each part begins at
    // the instant where the one before it ended: 4 + 10 + 1 + 15 gives 30. The list fetched
    // afterwards is not part of it.
    double latency = 0;
    // Its parts: the punch reaching the controller; the controller opening the post's connection
    // (the queue, grouping, encoding, the HTTP client); the request passing the meter; the server
    // storing and answering.
    double toController = 0;
    double toConnection = 0;
    double sending = 0;
    double serverAnswer = 0;
    // The attendance list the controller asks for once the post is answered.
    double listAfter = 0;
    // The body as the server received it and as the submission counted it.
    std::size_t bodyBytes = 0;
    // Summed over the submission outcomes, whereas bodyBytes comes from the first post the meter
    // saw. The two agree when the punch caused one post, which onePostEach() tests.
    std::size_t postedBytes = 0;
    std::size_t posts = 0;
};

// One Connect seen from two sides: the first fields come from the meter's requests, the posted
// ones from the outcomes the submission queue reported. Keeping both lets a difference between
// client and server show up.
struct ConnectFigures
{
    double seconds = 0;
    std::size_t bodies = 0;
    std::size_t largestBody = 0;
    std::size_t bytes = 0;
    bool allAnswered = false;
    // The same, as the submission counted it.
    std::size_t postedBodies = 0;
    std::size_t postedLargest = 0;
    std::size_t postedBytes = 0;
    // Signed because storedRows() can return -1. The record count is cast to the same type for the
    // comparison, since otherwise -1 would turn into a huge unsigned number.
    long long storedRows = 0;
    std::size_t records = 0;

    bool countsAgree() const
    {
        return bodies == postedBodies && largestBody == postedLargest && bytes == postedBytes;
    }
    // Passing takes all four conditions: every post answered with 200 and received in full, both
    // counts equal, no body above the queue's limit, and as many rows on the server as the
    // controller has daily records.
    bool met() const
    {
        return allAnswered && countsAgree() &&
               largestBody <= rollmere::SubmissionQueue::defaultMaxBodyBytes &&
               storedRows == static_cast<long long>(records);
    }
};

// The units differ: the direct and through-meter posts are in milliseconds, the two encode times
// in seconds of CPU, which report() multiplies by 1000 for printing.
struct HistoryFigures
{
    int history = 0;
    std::size_t records = 0;
    ConnectFigures connect;
    std::vector<PunchFigures> newDay;
    std::vector<PunchFigures> fullDay;
    std::size_t fullDayRecords = 0;
    double newDayDirect = 0;
    double fullDayDirect = 0;
    double newDayThroughMeter = 0;
    double fullDayEncodeCpu = 0;
    std::size_t wholeLogBytes = 0;
    double wholeLogEncodeCpu = 0;
    // Each new-day punch added one row; at the end the server holds one row per daily record.
    bool newDayStored = false;
    bool everyRecordStored = false;
};

// The member pointer picks the part to look at. Each part gets its own median, so the medians of
// the parts need not add up to the median latency.
double medianOf(const std::vector<PunchFigures> &punches, double PunchFigures::*field)
{
    std::vector<double> values;
    for (const PunchFigures &p : punches)
        values.push_back(p.*field);
    return median(values);
}

// An empty list gives 0.
std::size_t largestBodyOf(const std::vector<PunchFigures> &punches)
{
    std::size_t largest = 0;
    for (const PunchFigures &p : punches)
        largest = std::max(largest, p.bodyBytes);
    return largest;
}

// One post per punch, and the client's count of its bytes equal to what the server received.
bool onePostEach(const std::vector<PunchFigures> &punches)
{
    return std::all_of(punches.begin(), punches.end(),
                       [](const PunchFigures &p) { return p.posts == 1 && p.bodyBytes == p.postedBytes; });
}

class Bench
{
public:
    explicit Bench(const Options &options) : o_(options) {}

    // Each history gets its own server, meter, simulator and preferences, so no rows or settings
    // carry over from the one before. The order inside matters: Connect, new-day punches, burst,
    // filling the day, full-day punches, and only then the direct posts. The two burst pointers
    // are written only when burst is true.
    HistoryFigures runHistory(int history, bool burst, std::string *burstReport, bool *burstMet)
    {
        TempDir dir;
        const std::string seed = dir.write("seed.json", seedJson(o_.users));
        // The server reads the user list from the seed file, which lives in the temporary
        // directory declared above it; that directory is therefore destroyed after the server.
        ServerProcess server(SERVER_BENCH_PROGRAM, seed);
        RequestMeter meter(server.port());

        QProcess sim;
        // Standard output is kept apart and standard error discarded, so that the first line read
        // below is the one holding the port and not a message.
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.setStandardErrorFile(QProcess::nullDevice());
        // Port 0 lets the system choose a free port. The punch clock starts in 2031, years after
        // the history's end date, so the live punches fall on a day that has no records yet.
        sim.start(QStringLiteral(LIVE_BENCH_SIMULATOR),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"),
                   QString::number(terminalUsers(history)), QStringLiteral("--punches"),
                   QString::number(history), QStringLiteral("--end-date"), QStringLiteral("2026-06-30"),
                   QStringLiteral("--punch-clock"), QStringLiteral("2031-01-05T07:00:00")});
        // Stays 0 if the simulator exits before printing a line or prints no number after the last
        // colon; together with the 120 s limit, these cases all end in the exception below.
        int simPort = 0;
        if (!pumpUntil(
                [&] {
                    if (!sim.canReadLine())
                        return sim.state() == QProcess::NotRunning;
                    const QString line = QString::fromUtf8(sim.readLine()).trimmed();
                    // Takes the text after the last colon, so a line ending in :54321 gives 54321.
                    // toInt() gives 0 for text that is no number.
                    simPort = line.section(QLatin1Char(':'), -1).toInt();
                    return true;
                },
                120s) ||
            simPort == 0)
            throw std::runtime_error("vantrel-sim did not start");

        QTemporaryDir prefs;
        rollmere::HomeControllerOptions options;
        options.sync.preferences =
            rollmere::Preferences::iniFile(prefs.filePath(QStringLiteral("preferences.ini")));
        options.terminals.pinger = std::make_shared<NoPing>();
        options.sync.server.timeouts = rollmere::ApiTimeouts{60s, 120s};
        options.terminals.terminalTimeout = 10s;
        HistoryFigures figures;
        figures.history = history;
        {
            // Lives in a block of its own so that it is destroyed before the steps after the
            // block, while the simulator and the server are still running.
            rollmere::HomeController controller(options);
            Run run{controller, sim, meter, server.port(), {}, {}, {}};
            // Collects the outcomes in order of arrival. The measuring steps remember the length
            // of this list beforehand and treat whatever comes after that index as their own.
            QObject::connect(
                &controller.sync().submissions(), &rollmere::SubmissionQueue::submitted,
                [&run](const rollmere::SubmissionOutcome &outcome) { run.outcomes.push_back(outcome); });
            QObject::connect(&controller, &rollmere::HomeController::livePunchAdded,
                             [&run](const QString &, const vantrel::AttendanceLog &punch) {
                                 // Overwritten by each live punch, so it belongs to a particular
                                 // punch only while punches are sent one at a time, as
                                 // measurePunch() does.
                                 run.added = Clock::now();
                                 run.date = dateOf(punch);
                             });
            // The controller is given the meter's address, not the server's, which is what makes
            // its requests visible to the measurement. Saving also checks the address, so this
            // must succeed before the Connect.
            controller.setBaseUrlText(QString::fromStdString(meter.baseUrl()));
            if (!QCoro::waitFor(controller.saveBaseUrl()))
                throw std::runtime_error("the server did not pass the base-URL check");

            figures.connect = connectTerminal(run, simPort);
            std::cout << "history " << thousands(history) << ": Connect took "
                      << fixed(figures.connect.seconds, 1) << " s; " << figures.connect.bodies
                      << (figures.connect.bodies == 1 ? " body" : " bodies") << ", largest "
                      << thousands(static_cast<long long>(figures.connect.largestBody)) << " bytes, "
                      << thousands(static_cast<long long>(figures.connect.bytes)) << " bytes in all"
                      << (figures.connect.countsAgree() ? " (the client counted the same)"
                                                        : " (the client counted differently!)")
                      << "; " << thousands(figures.connect.storedRows) << " of "
                      << thousands(static_cast<long long>(figures.connect.records)) << " rows stored"
                      << std::endl;

            const long long rowsBefore = storedRows(server.port());
            // A different user each time, from 1001 on, so every punch opens a new daily record
            // and should add exactly one row: with five punches, rowsBefore + 5.
            for (int p = 0; p < o_.punches; ++p)
                figures.newDay.push_back(measurePunch(run, 1001 + p));
            figures.newDayStored = storedRows(server.port()) == rowsBefore + o_.punches;
            // Copied now, because the burst and the filling of the day post further bodies and
            // would replace the last one.
            const std::string newDayBody = meter.lastPostBody();

            // Must come before fillDay(): the burst expects 100 additional rows, and its users
            // would already have a row on this day once the day is filled.
            if (burst)
                runBurst(run, burstReport, burstMet);
            fillDay(run);
            const rollmere::AttendanceBook &book = controller.attendanceBook();
            figures.fullDayRecords = book.recordsOn(run.date).size();
            // These users already have a record on this day, so the punch changes that record and
            // the day keeps its size while the whole of it is posted.
            for (int p = 0; p < o_.fullDayPunches; ++p)
                figures.fullDay.push_back(measurePunch(run, 1001 + p));
            const std::string fullDayBody = meter.lastPostBody();
            figures.records = book.dailyRecords().size();
            // Read before the direct posts further down, so that it judges only what the
            // controller itself has stored.
            figures.everyRecordStored = storedRows(server.port()) == static_cast<long long>(figures.records);

            // Where the time goes: the full day's records grouped and encoded here, and the whole
            // log as every punch posted it before.
            const rollmere::HomeState &state = controller.state();
            // recordsOn() yields positions in dailyRecords(), not records, so the day's records
            // are gathered into a list of their own for the encoder.
            std::vector<rollmere::DailyRecord> day;
            for (const std::uint32_t at : book.recordsOn(run.date))
                day.push_back(book.dailyRecords()[at]);
            // CPU time of this thread rather than wall time, so that work in the server and
            // simulator processes does not count towards the encoding.
            double cpuStart = threadCpuSeconds();
            const std::vector<rollmere::SubmissionBody> dayBodies = rollmere::encodeSubmissionBodies(
                day, state.attendanceSetting, state.serverUsers, rollmere::DebugSink(),
                rollmere::SubmissionQueue::defaultMaxBodyBytes);
            figures.fullDayEncodeCpu = threadCpuSeconds() - cpuStart;
            // The start is taken afresh to leave the day's encoding out. The whole log goes into a
            // single body that is never posted; only its size and its encoding time are used for
            // comparison.
            cpuStart = threadCpuSeconds();
            const rollmere::SubmissionBody whole = rollmere::encodeSubmissionBody(
                book.dailyRecords(), state.attendanceSetting, state.serverUsers, rollmere::DebugSink());
            figures.wholeLogEncodeCpu = threadCpuSeconds() - cpuStart;
            figures.wholeLogBytes = whole.text.size();

            // The bodies captured earlier are replayed without the controller, which gives the
            // server's share of the latency. The third series sends the new day's body through the
            // meter, so its difference from the first shows what the meter adds.
            figures.newDayDirect = postMedian(server.port(), newDayBody);
            figures.fullDayDirect = postMedian(server.port(), fullDayBody);
            figures.newDayThroughMeter = postMedian(meter.port(), newDayBody);
        }
        // Runs once the controller is gone and before the simulator is told to quit, so that links
        // still stopping can finish while their terminal is there.
        QCoro::waitFor(vantrel::TerminalLink::finishStops());
        sim.write("quit\n");
        // Waits at most five seconds for the simulator to exit after the command.
        sim.waitForFinished(5000);
        server.stop();
        return figures;
    }

private:
    // What one history's steps share.
    struct Run
    {
        // References to objects owned by runHistory(); a Run must not outlive that call's inner
        // block.
        rollmere::HomeController &controller;
        QProcess &sim;
        RequestMeter &meter;
        int serverPort;
        std::vector<rollmere::SubmissionOutcome> outcomes;
        // When the latest live punch was added, and its date.
        Clock::time_point added;
        std::string date;
    };

    // The terminal spreads its punches over at most five years, two per user and day on average; a
    // million punches come from fewer users, four per day, about 250,000 daily records.
    int terminalUsers(int history) const
    {
        // The added 4 * 1825 - 1 rounds the division up: 1,000,000 punches over 7300 per user give
        // 137 users, and 137 users on 1825 days make the roughly 250,000 records. Histories of
        // 1,000 and 100,000 would need 1 and 14 and are raised to 100. The outer limit keeps the
        // number within the server's users.
        return std::min(o_.users, std::max(100, (history + 4 * 1825 - 1) / (4 * 1825)));
    }

    // QProcess only buffers the bytes here and sends them when the event loop runs, so each call
    // has to be followed by a pump or the command stays where it is.
    static void punch(Run &run, int user)
    {
        run.sim.write(QByteArray("punch ") + QByteArray::number(user) + '\n');
    }

    // Until no submission runs or waits and every request has its answer.
    static void waitIdle(Run &run)
    {
        // All three conditions are needed: a date can wait while nothing is running, and a request
        // such as the list after a post can still be open when the queue is already empty.
        const rollmere::SubmissionQueue &queue = run.controller.sync().submissions();
        const bool idle = pumpUntil(
            [&] { return !queue.running() && queue.waitingDates() == 0 && run.meter.unanswered() == 0; },
            600s);
        if (!idle)
            throw std::runtime_error("the submissions did not end within 600 s");
        // A further quiet spell, so that work started right after the last answer does not fall
        // into the next measurement.
        pumpFor(200ms);
    }

    ConnectFigures connectTerminal(Run &run, int simPort)
    {
        rollmere::ConnectionForm form;
        form.address = QStringLiteral("127.0.0.1");
        form.port = QString::number(simPort);
        // Both counts are taken before the Connect, so that the loops below see only the requests
        // and outcomes that follow.
        const std::size_t requestsBefore = run.meter.count();
        const std::size_t runsBefore = run.outcomes.size();
        ConnectFigures c;
        const auto start = Clock::now();
        QCoro::waitFor(run.controller.connectTerminal(form));
        // Ends when the connect coroutine returns; the time that waitIdle() then spends on
        // remaining submissions is not included.
        c.seconds = msBetween(start, Clock::now()) / 1e3;
        const auto &terminals = run.controller.sync().terminals();
        if (terminals.size() != 1 || terminals.front()->status() != rollmere::ConnectionStatus::Connected)
            throw std::runtime_error("the Connect to vantrel-sim failed");
        waitIdle(run);
        // Starts true and is lowered by any post that has a status other than 200 or whose
        // received length differs from the declared one, so a single bad body is enough.
        c.allAnswered = true;
        for (const MeteredRequest &r : run.meter.requests(requestsBefore)) {
            if (!r.isPost())
                continue;
            ++c.bodies;
            c.bytes += r.bodyBytes;
            c.largestBody = std::max(c.largestBody, r.bodyBytes);
            c.allAnswered = c.allAnswered && r.status == 200 && r.bodyBytes == r.declaredBytes;
        }
        for (std::size_t i = runsBefore; i < run.outcomes.size(); ++i) {
            c.postedBodies += run.outcomes[i].bodies;
            c.postedBytes += run.outcomes[i].bytes;
            c.postedLargest = std::max(c.postedLargest, run.outcomes[i].largestBody);
        }
        c.records = run.controller.attendanceBook().dailyRecords().size();
        c.storedRows = storedRows(run.serverPort);
        return c;
    }

    PunchFigures measurePunch(Run &run, int user)
    {
        // Without this, a post or list request left over from the previous step could be taken for
        // the one this punch causes, since the first post after the remembered count is used.
        waitIdle(run);
        const std::size_t requestsBefore = run.meter.count();
        const std::size_t runsBefore = run.outcomes.size();
        const auto start = Clock::now();
        punch(run, user);
        // The queue's outcome is the signal that the submission has ended. The latency is not read
        // here but from the meter's timestamps, so the millisecond steps of the polling do not
        // enter it.
        if (!pumpUntil([&] { return run.outcomes.size() > runsBefore; }, 300s))
            throw std::runtime_error("a live punch of user " + std::to_string(user) +
                                     " never reached the server");
        PunchFigures f;
        // A local copy that lives to the end of the method; the post and list pointers below point
        // into it.
        const std::vector<MeteredRequest> requests = run.meter.requests(requestsBefore);
        const MeteredRequest *post = nullptr;
        const MeteredRequest *list = nullptr;
        for (const MeteredRequest &r : requests) {
            if (r.isPost()) {
                // Every post is counted but only the first is timed, so a punch that causes two
                // posts still gets a latency and then fails the one-post check in the report.
                ++f.posts;
                if (!post)
                    post = &r;
            } else if (post && !list && r.target.rfind("/api/attendance-list", 0) == 0) {
                // The first list request after the post. Earlier ones are passed over because they
                // cannot hold the answer to this punch.
                list = &r;
            }
        }
        if (!post || post->status != 200)
            throw std::runtime_error("the post of a live punch was not stored");
        f.latency = msBetween(start, post->answered);
        f.toController = msBetween(start, run.added);
        f.toConnection = msBetween(run.added, post->opened);
        f.sending = msBetween(post->opened, post->sent);
        f.serverAnswer = msBetween(post->sent, post->answered);
        // The wait above ends with the outcome, at which point the list may still be on its way or
        // not requested yet. Such a punch is recorded as 0.
        f.listAfter = list && list->done() ? msBetween(post->answered, list->answered) : 0;
        f.bodyBytes = post->bodyBytes;
        for (std::size_t i = runsBefore; i < run.outcomes.size(); ++i)
            f.postedBytes += run.outcomes[i].bytes;
        std::cout << "  punch of user " << user << " at "
                  << fixed(std::chrono::duration<double>(start.time_since_epoch()).count(), 3)
                  << " s: " << fixed(f.latency, 1) << " ms = " << fixed(f.toController, 1) << " + "
                  << fixed(f.toConnection, 1) << " + " << fixed(f.sending, 1) << " + "
                  << fixed(f.serverAnswer, 1) << " ms, " << f.bodyBytes << " B" << std::endl;
        return f;
    }

    void runBurst(Run &run, std::string *report, bool *met)
    {
        waitIdle(run);
        // Done only when idle, so that the peak covers the burst alone and not the submissions of
        // the Connect or the single punches.
        run.meter.resetPeak();
        const long long before = storedRows(run.serverPort);
        const std::size_t requestsBefore = run.meter.count();
        const auto start = Clock::now();
        // The pause spaces the commands and also lets the event loop send them and the controller
        // handle the punches that come back. The total is measured as sentMs, since each pause
        // lasts at least 10 ms.
        for (int i = 0; i < burstPunches; ++i) {
            punch(run, burstFirstUser + i);
            pumpFor(10ms);
        }
        const double sentMs = msBetween(start, Clock::now());
        long long stored = 0;
        // Asks the server itself how many rows it has, about every 200 ms, so doneMs is only that
        // exact. If the rows never become complete, the wait ends after 300 s with the last count
        // in stored, and the verdict fails.
        pumpUntil(
            [&] {
                pumpFor(200ms);
                stored = storedRows(run.serverPort);
                return stored == before + burstPunches;
            },
            300s);
        const double doneMs = msBetween(start, Clock::now());
        waitIdle(run);
        std::size_t submissions = 0;
        std::size_t bytes = 0;
        for (const MeteredRequest &r : run.meter.requests(requestsBefore)) {
            if (r.isPost()) {
                ++submissions;
                bytes += r.bodyBytes;
            }
        }
        // The goal allows at most two posts under way at once, whatever their total number. A
        // burst that is fully stored but went above that does not pass.
        const int peak = run.meter.postsInFlightPeak();
        *met = stored == before + burstPunches && peak <= 2;
        *report = std::to_string(stored - before) + " of " + std::to_string(burstPunches) + " stored, " +
                  std::to_string(submissions) + " submissions, at most " + std::to_string(peak) +
                  " in flight (the controller queues at most one more)";
        std::cout << "burst: " << burstPunches << " punches sent in " << fixed(sentMs, 0)
                  << " ms; all stored after " << fixed(doneMs, 0) << " ms; " << *report << "; "
                  << sizeText(bytes) << " posted, " << sizeText(bytes / burstPunches) << " per punch"
                  << std::endl;
    }

    // Every user of the server punches on the live punches' day, so that a punch on it posts the
    // largest body a date of these users can give.
    void fillDay(Run &run)
    {
        // Needs at least one live punch before it, since run.date is set by the latest one and
        // names the day to fill.
        waitIdle(run);
        std::set<std::string> held;
        const rollmere::AttendanceBook &book = run.controller.attendanceBook();
        for (const std::uint32_t at : book.recordsOn(run.date))
            held.insert(book.dailyRecords()[at].id);
        for (int user = 1001; user <= 1000 + o_.users; ++user) {
            // Users who already have a record on the day are left out. With 500 users, five
            // new-day punches and the burst, 105 are held and 395 remain to be sent.
            if (held.count(std::to_string(user)))
                continue;
            punch(run, user);
            pumpFor(10ms);
        }
        waitIdle(run);
    }

    Options o_;
};

Options parse(int argc, char **argv)
{
    Options o;
    benchargs::ArgumentReader args(argc, argv);
    while (args.next()) {
        const std::string &arg = args.name();
        if (arg == "--rows") {
            o.rows = args.value();
        } else if (arg == "--histories") {
            // A given list replaces the default histories instead of adding to them.
            o.histories.clear();
            const std::string list = args.value();
            for (std::size_t at = 0; at < list.size();) {
                // Without another comma, find() returns npos and min() turns it into the end of
                // the list. For 1000,100000 the first comma is at 4, giving 1000, and the next
                // search starts at 5 and takes the rest. A trailing comma adds no entry, and text
                // that is no number makes stoi throw, which main() reports.
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.histories.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (arg == "--punches") {
            // At least 1, because the report reads the first punch and the maximum of the list. At
            // most 100, because the users then end at 1100, just below the burst's first user
            // 1101.
            o.punches = std::clamp(args.number(), 1, 100);
        } else if (arg == "--full-day-punches") {
            o.fullDayPunches = std::clamp(args.number(), 1, 100);
        } else if (arg == "--users") {
            // At least 1101 - 1000 + 100 - 1 = 200 users, so that the burst's last user, 1200,
            // exists in the seed.
            o.users = std::max(burstFirstUser - 1000 + burstPunches - 1, args.number());
        } else if (arg == "--no-burst") {
            o.burst = false;
        } else {
            throw std::runtime_error("unknown argument " + arg +
                                     " (--rows FILE, --histories N,N, --punches N, --full-day-punches N, "
                                     "--users N, --no-burst)");
        }
    }
    return o;
}

// Needs at least one punch, as the maximum is dereferenced without a check. The worst value stands
// beside the median so that one slow punch is not hidden.
std::string msText(const std::vector<PunchFigures> &punches)
{
    std::vector<double> latencies;
    for (const PunchFigures &p : punches)
        latencies.push_back(p.latency);
    return "median " + fixed(median(latencies), 1) + " ms, worst " +
           fixed(*std::max_element(latencies.begin(), latencies.end()), 1) + " ms; to the controller " +
           fixed(medianOf(punches, &PunchFigures::toController), 1) + " ms, to the post's connection " +
           fixed(medianOf(punches, &PunchFigures::toConnection), 1) + " ms, sending it " +
           fixed(medianOf(punches, &PunchFigures::sending), 1) + " ms, the server's answer " +
           fixed(medianOf(punches, &PunchFigures::serverAnswer), 1) + " ms; body " +
           sizeText(largestBodyOf(punches)) + " at most; the list after it " +
           fixed(medianOf(punches, &PunchFigures::listAfter), 1) + " ms";
}

void report(const Options &o, const HistoryFigures &f)
{
    const std::string history = thousands(f.history);
    const double newDay = medianOf(f.newDay, &PunchFigures::latency);
    const double fullDay = medianOf(f.fullDay, &PunchFigures::latency);
    std::cout << "history " << history << ": " << thousands(static_cast<long long>(f.records))
              << " daily records at the end\n  live punch on a new day: " << msText(f.newDay)
              << "\n  the first of them, the first punch after the Connect: "
              << fixed(f.newDay.front().latency, 1) << " ms, " << fixed(f.newDay.front().toController, 1)
              << " ms of it before the controller had it"
              << "\n  live punch on a day of " << f.fullDayRecords << " records: " << msText(f.fullDay)
              << "\n  the same bodies posted directly: " << fixed(f.newDayDirect, 1) << " ms / "
              << fixed(f.fullDayDirect, 1) << " ms; the new day's through the meter "
              << fixed(f.newDayThroughMeter, 1) << " ms"
              << "\n  grouping and encoding the full day " << fixed(f.fullDayEncodeCpu * 1e3, 2)
              << " ms CPU; the whole log, as every punch posted it before: " << sizeText(f.wholeLogBytes)
              << ", " << fixed(f.wholeLogEncodeCpu * 1e3, 1) << " ms CPU"
              << "\n  each new-day punch stored: " << (f.newDayStored ? "yes" : "NO")
              << "; one row per daily record at the end: " << (f.everyRecordStored ? "yes" : "NO")
              << "; one post per punch, counted alike by client and server: "
              << (onePostEach(f.newDay) && onePostEach(f.fullDay) ? "yes" : "NO") << std::endl;

    // A quick answer counts for nothing if rows are missing, so the latency verdict also requires
    // that the new-day rows and the final row count were right.
    const bool stored = f.newDayStored && f.everyRecordStored;
    addRow(o.rows, "live",
           "live punch to stored row, history of " + history + " punches (" +
               thousands(static_cast<long long>(f.connect.records)) + " daily records)",
           fixed(newDay, 1) + " ms; " + fixed(fullDay, 1) + " ms on a full day",
           fixed(f.newDayDirect, 1) + " / " + fixed(f.fullDayDirect, 1) + " ms (server, same bodies)",
           ratioText(newDay / f.newDayDirect), "<= 100 ms",
           verdictText(stored && newDay <= latencyGoalMs && fullDay <= latencyGoalMs));

    // The largest body of each kind is compared, and the verdict takes the greater of the two. The
    // ratio sets the full day against the whole log: 50 KiB against 50 MiB is about 0.001, hence
    // the text with four decimals.
    const std::size_t newDayBytes = largestBodyOf(f.newDay);
    const std::size_t fullDayBytes = largestBodyOf(f.fullDay);
    addRow(o.rows, "live",
           "bytes posted per live punch, history of " + history + " punches (" + std::to_string(o.users) +
               " users)",
           sizeText(newDayBytes) + "; " + sizeText(fullDayBytes) + " on a day all " +
               std::to_string(f.fullDayRecords) + " punched",
           sizeText(f.wholeLogBytes) + " (whole log, before)",
           smallRatioText(static_cast<double>(fullDayBytes) / static_cast<double>(f.wholeLogBytes)),
           "<= 64 KiB",
           verdictText(onePostEach(f.newDay) && onePostEach(f.fullDay) &&
                       std::max(newDayBytes, fullDayBytes) <= bytesPerPunchGoal));

    const ConnectFigures &c = f.connect;
    addRow(o.rows, "live", "Connect of " + history + " punches: largest body, rows stored",
           thousands(static_cast<long long>(c.largestBody)) + " B of " + std::to_string(c.bodies) +
               (c.bodies == 1 ? " body (" : " bodies (") + sizeText(c.bytes) + "); " +
               thousands(c.storedRows) + " of " + thousands(static_cast<long long>(c.records)) + " rows",
           "-", "-", "<= 1 MiB each, every row stored", verdictText(c.met()));
}

} // namespace

int main(int argc, char **argv)
{
    // Must exist before any event loop, timer or process is used, which means before the first
    // history runs.
    QCoreApplication app(argc, argv);
    try {
        const Options o = parse(argc, argv);
        rollmere::setDebugLogEnabled(false);
        Bench bench(o);
        std::string burstReport;
        bool burstMet = false;
        bool burstRun = false;
        for (const int history : o.histories) {
            // The burst runs once, on the history nearest 100,000 punches.
            const bool burst = o.burst && !burstRun && (history == 100'000 || history == o.histories.back());
            // Once set, it keeps the burst from running again. With the default list the burst
            // falls on 100,000, and the last history is then run without it; a list lacking
            // 100,000 has it on its last entry.
            burstRun = burstRun || burst;
            report(o, bench.runHistory(history, burst, &burstReport, &burstMet));
        }
        if (burstRun)
            addRow(o.rows, "live", "burst of 100 punches within one second", burstReport, "-", "-",
                   "every punch stored, <= 2 submissions in flight or queued", verdictText(burstMet));
        // Also returned when a goal was missed, since that is shown in the verdict of its row.
        // Exit code 1 stands for a run that broke off with an exception, such as an unknown
        // argument or a failed Connect.
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "live_bench: " << e.what() << '\n';
        return 1;
    }
}
