// The pipeline soak: terminals, agents and the server as real processes on loopback, killed and
// restarted at random while punches flow; the server must end with exactly the right rows.
#include <cstdio>

#include <QCommandLineParser>
#include <QCoreApplication>

#include "soak/pipeline_soak.h"
#include "tools/rollmere-sync/service/stop_signals.h"

namespace {

// Writes the result through a pointer into main's frame, which is still there because app.exec()
// is called from it; the code is stored before quit() so that main finds it once exec() returns.
QCoro::Task<void> runSoak(rollmere::soak::PipelineSoak *soak, int *exitCode)
{
    *exitCode = co_await soak->run();
    QCoreApplication::quit();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Simulated terminals, two rollmere-sync agents (TCP and UDP) and rollmere-server on loopback; "
        "programs are killed and restarted at random while punches flow, then the server must hold "
        "exactly the rows of the terminals' logs."));
    parser.addHelpOption();
    // Each option added here takes a value and has its fallback as text, so number() and
    // parser.value() have something to read even when the user leaves the option out.
    const auto option = [&](const char *name, const char *text, const char *value, const QString &fallback) {
        parser.addOption(
            {QString::fromLatin1(name), QString::fromLatin1(text), QString::fromLatin1(value), fallback});
    };
    option("minutes", "Minutes of punches and faults (default 2).", "M", QStringLiteral("2"));
    option("terminals", "Simulated terminals, every other one over UDP (default 4).", "N",
           QStringLiteral("4"));
    option("users", "Users of each agent's terminals (default 8).", "N", QStringLiteral("8"));
    option("history", "Punches each terminal holds before the soak (default 120).", "N",
           QStringLiteral("120"));
    option("event-drop", "Share of real-time events the simulators lose (default 0.1).", "RATE",
           QStringLiteral("0.1"));
    option("server-faults",
           "Share of the server's answers (0 to 1) that meet a fault of a real server: 500, 503, 502, "
           "an answer 2 to 6 s late, a connection closed after the work (default 0: none).",
           "RATE", QStringLiteral("0"));
    option("punch-ms", "Mean pause between punches in milliseconds (default 400).", "MS",
           QStringLiteral("400"));
    option("fault-ms", "Mean pause between faults in milliseconds (default 8000).", "MS",
           QStringLiteral("8000"));
    option("settle-limit", "Seconds the server may take to hold every row after the faults (default 180).",
           "S", QStringLiteral("180"));
    option("seed", "Seed of the histories, punches and faults (default 1).", "N", QStringLiteral("1"));
    option("vantrel-sim", "The simulator program.", "PATH", QStringLiteral(DEFAULT_VANTREL_SIM));
    option("rollmere-sync", "The agent program.", "PATH", QStringLiteral(DEFAULT_ROLLMERE_SYNC));
    option("rollmere-server", "The server program.", "PATH", QStringLiteral(DEFAULT_ROLLMERE_SERVER));
    parser.addOption({QStringLiteral("keep"), QStringLiteral("Keep the folder of logs and state files.")});
    parser.process(app);

    rollmere::soak::PipelineOptions options;
    bool ok = true;
    // Reports a bad value and goes on, so one call of the program names each bad number; ok keeps
    // the verdict. Text such as "abc" comes back as 0 but goes no further, as main returns before
    // the options are used.
    const auto number = [&](const char *name) {
        bool valid = false;
        const double value = parser.value(QString::fromLatin1(name)).toDouble(&valid);
        if (!valid || value < 0) {
            std::fprintf(stderr, "pipeline-soak: --%s: expected a number of at least 0, got \"%s\"\n", name,
                         qPrintable(parser.value(QString::fromLatin1(name))));
            ok = false;
        }
        return value;
    };
    // Multiplied before the cast, so fractions count: 0.5 minutes give 30000 ms. The counts below
    // lose theirs: 4.9 terminals become 4.
    options.duration = std::chrono::milliseconds(static_cast<long long>(number("minutes") * 60'000));
    options.terminals = static_cast<int>(number("terminals"));
    options.usersPerAgent = static_cast<int>(number("users"));
    options.historyPunches = static_cast<int>(number("history"));
    options.eventDrop = number("event-drop");
    options.serverFaults = number("server-faults");
    options.punchEvery = std::chrono::milliseconds(static_cast<long long>(number("punch-ms")));
    options.faultEvery = std::chrono::milliseconds(static_cast<long long>(number("fault-ms")));
    options.settleLimit = std::chrono::milliseconds(static_cast<long long>(number("settle-limit") * 1000));
    options.seed = static_cast<std::uint64_t>(number("seed"));
    // Ranges are checked only once the numbers have been read, as the 0 of an unreadable one would
    // bring a second, misleading message. Two terminals are the least that gives both agents one,
    // since TCP and UDP alternate.
    if (ok &&
        (options.terminals < 2 || options.usersPerAgent < 1 || options.eventDrop > 1 ||
         options.serverFaults > 1 || options.punchEvery.count() < 10 || options.faultEvery.count() < 100)) {
        std::fprintf(stderr,
                     "pipeline-soak: needs at least 2 terminals, 1 user, an event drop and server "
                     "faults of at most 1, --punch-ms of at least 10 and --fault-ms of at least 100\n");
        ok = false;
    }
    if (!ok)
        return 2;
    options.simulatorProgram = parser.value(QStringLiteral("vantrel-sim"));
    options.agentProgram = parser.value(QStringLiteral("rollmere-sync"));
    options.serverProgram = parser.value(QStringLiteral("rollmere-server"));
    options.keepFiles = parser.isSet(QStringLiteral("keep"));

    // Declared after app and before signals: locals go in reverse order, so the signal source is
    // gone before the soak it calls, and the soak before the application object.
    rollmere::soak::PipelineSoak soak(options);
    rollmere::sync::StopSignals signals;
    // The signal's number doesn't matter here. Once the programs are up, an interrupted run()
    // still prints its table and stops them, then gives 1.
    QObject::connect(&signals, &rollmere::sync::StopSignals::received, &soak,
                     [&soak](int) { soak.interrupt(); });
    // Counts as a failure should the loop end before runSoak() has stored a result.
    int exitCode = 1;
    // QCoro starts the coroutine at once and it runs up to its first suspension; the rest needs
    // the event loop that exec() turns.
    auto task = runSoak(&soak, &exitCode);
    app.exec();
    return exitCode;
}
