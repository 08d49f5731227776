// Randomized sessions against the simulated terminal with faults switched on at random. Every
// session must give the terminal's exact tables and live punches, or fail with a terminal error
// within its time limits; none may hang, and memory must not grow from session to session.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "common/debug_log.h"
#include "soak/soak_session.h"

namespace {

using rollmere::soak::SessionResult;
using Kind = SessionResult::Kind;

// Reads the resident set size in KB from the Linux proc file. Returns 0 where the file or its
// VmRSS line is missing, which main() then treats as no baseline.
long residentKb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            status >> kb;
            return kb;
        }
        // Skips the rest of the line, so the next word read is again a field name and not a value.
        status.ignore(1 << 16, '\n');
    }
    return 0;
}

// A failure's message without the numbers that differ from session to session.
std::string reasonOf(const std::string &detail)
{
    std::string out;
    for (const char c : detail.substr(0, 90)) {
        if (c >= '0' && c <= '9') {
            // A run of digits becomes one mark, so "timeout after 250 ms" and "timeout after 1200
            // ms" both become "timeout after # ms" and are counted together.
            if (out.empty() || out.back() != '#')
                out += '#';
        } else {
            out += c;
        }
    }
    return out;
}

// Wraps a session so that an event loop in main() can wait for it. The pointers must stay valid
// until the coroutine ends, and the result is written before done is set, so done means the result
// is complete.
QCoro::Task<void> runInto(rollmere::soak::SessionPlan plan, SessionResult *result, bool *done,
                          QEventLoop *loop)
{
    *result = co_await rollmere::soak::runSession(std::move(plan));
    *done = true;
    // Has no effect when the loop is not running yet; for that case main() checks done before it
    // enters the loop.
    loop->quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Randomized fault sessions against the simulated terminal."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("sessions"), QStringLiteral("Sessions to run (default 1000)."),
                      QStringLiteral("N"), QStringLiteral("1000")});
    parser.addOption({QStringLiteral("seconds"),
                      QStringLiteral("Stop starting sessions after this long (default 1500)."),
                      QStringLiteral("S"), QStringLiteral("1500")});
    parser.addOption({QStringLiteral("seed"), QStringLiteral("Seed of the plans (default 1)."),
                      QStringLiteral("N"), QStringLiteral("1")});
    parser.addOption(
        {QStringLiteral("session-limit"),
         QStringLiteral("A session still running after this many seconds is a hang (default 60)."),
         QStringLiteral("S"), QStringLiteral("60")});
    parser.addOption(
        {QStringLiteral("verbose"), QStringLiteral("Also list every clean failure with its faults.")});
    parser.process(app);
    const bool verbose = parser.isSet(QStringLiteral("verbose"));
    const int sessions = parser.value(QStringLiteral("sessions")).toInt();
    const int seconds = parser.value(QStringLiteral("seconds")).toInt();
    const int limit = parser.value(QStringLiteral("session-limit")).toInt();
    // A given seed repeats the same sequence of plans, as planSession() draws from this one
    // generator.
    std::mt19937_64 rng(parser.value(QStringLiteral("seed")).toULongLong());

    // The terminal link's debug lines for thousands of failures are noise here.
    rollmere::setDebugLogSink([](std::string_view) {});

    std::map<std::string, int> faults;
    std::map<std::string, int> faultSuccesses;
    std::map<std::string, int> failureReasons;
    std::map<Kind, int> kinds;
    int hangs = 0;
    int run = 0;
    long baselineKb = 0;
    long peakKb = 0;
    const auto started = std::chrono::steady_clock::now();
    for (; run < sessions; ++run) {
        // Checked between sessions, so a run can exceed the time by the length of its last
        // session.
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(seconds))
            break;
        rollmere::soak::SessionPlan plan = rollmere::soak::planSession(rng);
        for (const auto &f : plan.faults)
            ++faults[f];
        if (plan.faults.empty())
            ++faults["none"];
        // Copied here because the plan is moved into the coroutine below and the reports need the
        // names afterwards.
        const auto planFaults = plan.faults;
        const bool tcp = plan.tcp;

        QEventLoop loop;
        SessionResult result;
        bool done = false;
        // A QCoro task starts at once and runs to its first suspension, so the session may already
        // be done when this returns.
        auto task = runInto(std::move(plan), &result, &done, &loop);
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // Ends the loop with done still false, which is how a hang is told from a finished
        // session.
        QObject::connect(&watchdog, &QTimer::timeout, &loop, &QEventLoop::quit);
        watchdog.start(std::chrono::seconds(limit));
        if (!done)
            loop.exec();
        if (!done) {
            ++hangs;
            std::fprintf(stderr, "session %d hung (%s)\n", run, tcp ? "tcp" : "udp");
            for (const auto &f : planFaults)
                std::fprintf(stderr, "  fault: %s\n", f.c_str());
            // The break skips the loop's own increment, so the hung session is counted here; no
            // further sessions start.
            ++run;
            break;
        }
        ++kinds[result.kind];
        // A session counts once under each of its faults, so the rows of the fault table can add
        // up to more than the sessions run.
        for (const auto &f : planFaults.empty() ? std::vector<std::string>{"none"} : planFaults)
            if (result.kind == Kind::success)
                ++faultSuccesses[f];
        if (result.kind == Kind::cleanFailure)
            ++failureReasons[reasonOf(result.detail)];
        if (result.kind == Kind::corrupted || result.kind == Kind::unclean ||
            (verbose && result.kind == Kind::cleanFailure)) {
            std::fprintf(stderr, "session %d (%s): %s\n", run, tcp ? "tcp" : "udp", result.detail.c_str());
            for (const auto &f : planFaults)
                std::fprintf(stderr, "  fault: %s\n", f.c_str());
        }
        // Let deferred deletions run before memory is read.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const long kb = residentKb();
        // The index is zero-based, so 99 is the hundredth session: memory that fills up during the
        // first hundred is not counted as growth.
        if (run == 99)
            baselineKb = kb;
        if (run >= 99)
            peakKb = std::max(peakKb, kb);
        if ((run + 1) % 100 == 0)
            std::fprintf(stderr, "%d sessions, %ld KB resident\n", run + 1, kb);
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("| Fault (sessions may have several) | Sessions | Of them exact |\n|---|---|---|\n");
    for (const auto &[name, count] : faults)
        std::printf("| %s | %d | %d |\n", name.c_str(), count, faultSuccesses[name]);
    std::printf("\n| Clean failure | Sessions |\n|---|---|\n");
    for (const auto &[reason, count] : failureReasons)
        std::printf("| %s | %d |\n", reason.c_str(), count);
    std::printf("\n| What | Count |\n|---|---|\n");
    std::printf("| Sessions | %d |\n", run);
    std::printf("| Successes | %d |\n", kinds[Kind::success]);
    std::printf("| Clean failures | %d |\n", kinds[Kind::cleanFailure]);
    std::printf("| Other errors | %d |\n", kinds[Kind::unclean]);
    std::printf("| Hangs | %d |\n", hangs);
    std::printf("| Corrupted results | %d |\n", kinds[Kind::corrupted]);
    // With fewer than 100 sessions there is no baseline, and growth is taken as zero.
    const long growthKb = baselineKb > 0 ? peakKb - baselineKb : 0;
    std::printf("| Resident memory after 100 sessions / peak after | %ld KB / %ld KB |\n", baselineKb,
                peakKb);
    std::printf("| Time | %.0f s |\n", elapsed);
    // The bound is 65536 KB: from a baseline of 40000 KB, a peak of 100000 KB is a growth of 60000
    // and passes, while 110000 KB fails.
    const bool memoryFlat = growthKb < 64 * 1024;
    if (!memoryFlat)
        std::printf("Memory grew by %ld KB after the first 100 sessions\n", growthKb);
    // Clean failures are an accepted outcome and leave the exit status at 0.
    return hangs == 0 && kinds[Kind::corrupted] == 0 && kinds[Kind::unclean] == 0 && memoryFlat ? 0 : 1;
}
