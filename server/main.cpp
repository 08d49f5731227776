/*
 * Turns the command line into one Arguments value and runs the attendance server from it until a
 * stop signal arrives. Process-wide settings come first (signal mask, SIGPIPE, malloc, SQLite),
 * then the store is opened and seeded, and the server is built on it and bound. The serving loop
 * runs on a second thread while the main thread waits for a signal, and either one can bring the
 * other to an end. The exit status is 0 after a stop, 1 for an exception while setting up the
 * store or server, and 2 for refused arguments or an unreadable token file.
 */
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

#include <QCommandLineParser>
#include <QCoreApplication>

#include <sqlite3.h>

#include "common/listen_address.h"
#include "rollmere_version.h"
#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server/seed_data.h"
#include "server/server_fault.h"
#include "server/token_file.h"

namespace {

using namespace rollmere::server;
using rollmere::isLoopbackHost;
using rollmere::ListenAddress;
using Option = QCommandLineOption;

// The fault forms described here are those ServerFault::parse accepts, and the ready line is the
// one main prints; a change to either has to be made here too.
constexpr const char *description =
    R"(The reference attendance server: GET /api/users, GET /api/attendance-setting,
POST /api/attendance-store and GET /api/attendance-list?page=N, answering JSON.

Prints one line "rollmere-server ready on http://HOST:PORT" when it accepts
requests; stops on SIGINT or SIGTERM.

A seed FILE is a JSON file of the form
  {"users": [{"id": 1001, "name": "...", "card_no": "...",
              "user_type": 3, "shift": 0, "department_id": 1,
              "session_id": 1, "semester_id": 1}, ...],
   "settings": {"first_shift_start": "08:00",
                "first_shift_late": "08:15",
                "first_shift_absent": "10:00",
                "first_shift_end": "14:00",
                "second_shift_start": "14:00", ...}}
Users may also carry the fields that attendance rows embed
("username", "email", "phone", "gender", "role", ...).

Faults: a request to the API may meet, on purpose, what a real server or its
proxy does. KIND is an HTTP status from 400 to 599 (503 comes with an HTML
page, 502 with no body, others with a JSON message), close (the request is
carried out, then the connection is closed without an answer) or delayMS
(answered MS milliseconds late). Every fault met is one line on standard error,
"fault: METHOD PATH KIND". Requests without a valid token never meet one.)";

// The initial values are the defaults the help text states, since parseArguments leaves a field
// alone when its option is absent.
struct Arguments
{
    // A loopback host, so a start without options passes the --allow-remote check in main.
    ListenAddress listen{"127.0.0.1", 8000};
    bool allowRemote = false;
    std::string db;
    // The word demo is compared literally in main, so a seed file of that name has to be given as
    // ./demo.
    std::string seed = "demo";
    std::int64_t perPage = 15;
    // Optional, so that --token-file with an empty value still goes to readTokenFile instead of
    // counting as not given.
    std::optional<std::string> tokenFile;
    FaultSettings faults;
};

// Hands the status back instead of exiting, so main can return it directly.
int fail(const std::string &message)
{
    std::cerr << "rollmere-server: " << message << '\n';
    return 2;
}

std::string quoted(const QString &text)
{
    return "\"" + text.toStdString() + "\"";
}

// Digits only: no sign, no spaces, nothing after them.
template <typename Number> std::optional<Number> digitsOf(const QString &text)
{
    const std::string digits = text.toStdString();
    Number value{};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars itself refuses a plus sign and leading spaces, but reads "-5" into a signed
    // Number, hence the look at the first character. "12x" stops at the x, so end falls short of
    // the text; a value too large for Number sets error.
    if (digits.empty() || digits.front() == '-' || error != std::errc() ||
        end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Returns an error text, or nothing when the arguments are good. Ends the program for --help and
// --version.
std::optional<std::string> parseArguments(const QStringList &arguments, Arguments &out)
{
    QCommandLineParser p;
    p.setApplicationDescription(QString::fromUtf8(description));
    p.addHelpOption();
    p.addVersionOption();
    // An option takes a value only if it has a value name, the last argument here; allow-remote
    // has none and is a plain flag.
    p.addOptions({
        Option(QStringLiteral("listen"),
               QStringLiteral("Where to listen (default 127.0.0.1:8000; port 0 picks a free port). IPv6 "
                              "hosts go in brackets: [::1]:8000."),
               QStringLiteral("HOST:PORT")),
        Option(QStringLiteral("allow-remote"),
               QStringLiteral("Allow a HOST outside loopback (127.0.0.0/8, ::1, localhost).")),
        Option(QStringLiteral("db"),
               QStringLiteral("Keep the data in the SQLite file FILE (created when missing); without it "
                              "everything lives in memory until the server stops."),
               QStringLiteral("FILE")),
        Option(QStringLiteral("seed"),
               QStringLiteral("Users and settings to start with (default: demo), inserted or updated by "
                              "id at every start; attendance is kept. demo: ten users with ids 1001 to "
                              "1010 and one settings row. FILE: see below."),
               QStringLiteral("demo|FILE")),
        Option(QStringLiteral("per-page"), QStringLiteral("Attendance rows per page (default 15)."),
               QStringLiteral("N")),
        Option(QStringLiteral("token-file"),
               QStringLiteral("Answer only requests that carry \"Authorization: Bearer TOKEN\", TOKEN "
                              "being the first line of FILE without surrounding white space; every other "
                              "request gets 401. Without it any client that reaches the address may read "
                              "and post attendance."),
               QStringLiteral("FILE")),
        Option(QStringLiteral("fault"),
               QStringLiteral("Of the requests to PATH (/api/users, /api/attendance-setting, "
                              "/api/attendance-store or /api/attendance-list, no query), answer the "
                              "first SKIP as usual, then let COUNT meet the fault KIND (0: every one "
                              "after). Repeatable; the first rule that applies wins."),
               QStringLiteral("PATH:KIND:SKIP:COUNT")),
        Option(QStringLiteral("random-faults"),
               QStringLiteral("Let this share (0 to 1) of the requests meet a fault drawn at random from "
                              "500, 503, 502, an answer 2 to 6 s late, and close."),
               QStringLiteral("RATE")),
        Option(QStringLiteral("fault-seed"),
               QStringLiteral("Seed of --random-faults (default 1): the same seed and the same requests "
                              "in the same order meet the same faults."),
               QStringLiteral("N")),
    });
    // Unlike process(), parse() neither exits on an error nor acts on --help and --version, so
    // both are left to the code here and in main.
    if (!p.parse(arguments))
        return p.errorText().toStdString() + " (see --help)";
    // --help-all is the help too: no option of Qt's own changes what these programs do.
    if (p.isSet(QStringLiteral("help")) || p.isSet(QStringLiteral("help-all")))
        p.showHelp(0);
    // showVersion prints the application name and version, so main has to set both before it calls
    // this function.
    if (p.isSet(QStringLiteral("version")))
        p.showVersion();
    // Catches a value whose option was forgotten, such as a lone 8000, which would otherwise be
    // ignored.
    if (!p.positionalArguments().isEmpty())
        return "unknown argument " + quoted(p.positionalArguments().first()) + " (see --help)";

    // value() gives the last one when an option is repeated, so a later --listen replaces an
    // earlier one.
    if (p.isSet(QStringLiteral("listen"))) {
        const QString text = p.value(QStringLiteral("listen"));
        const auto address = ListenAddress::parse(text.toStdString());
        if (!address)
            return "--listen wants HOST:PORT, got " + quoted(text);
        out.listen = *address;
    }
    out.allowRemote = p.isSet(QStringLiteral("allow-remote"));
    if (p.isSet(QStringLiteral("db")))
        out.db = p.value(QStringLiteral("db")).toStdString();
    if (p.isSet(QStringLiteral("seed")))
        out.seed = p.value(QStringLiteral("seed")).toStdString();
    if (p.isSet(QStringLiteral("token-file")))
        out.tokenFile = p.value(QStringLiteral("token-file")).toStdString();
    if (p.isSet(QStringLiteral("per-page"))) {
        const QString text = p.value(QStringLiteral("per-page"));
        const auto perPage = digitsOf<std::int64_t>(text);
        if (!perPage || *perPage < 1 || *perPage > 1000)
            return "--per-page wants a number from 1 to 1000, got " + quoted(text);
        out.perPage = *perPage;
    }
    // values() keeps the order of the command line, which FaultPlan::next relies on to let the
    // first matching rule win. For example, /api/users:503:2:3 lets two requests to that path
    // through, answers the third to fifth with 503, and leaves the sixth alone.
    for (const QString &text : p.values(QStringLiteral("fault"))) {
        try {
            out.faults.rules.push_back(FaultRule::parse(text.toStdString()));
        } catch (const std::invalid_argument &e) {
            return std::string("--fault: ") + e.what();
        }
    }
    if (p.isSet(QStringLiteral("random-faults"))) {
        const QString text = p.value(QStringLiteral("random-faults"));
        bool ok = false;
        out.faults.randomRate = text.toDouble(&ok);
        // Written so that NaN fails too.
        if (!ok || !(out.faults.randomRate >= 0 && out.faults.randomRate <= 1))
            return "--random-faults wants a rate from 0 to 1, got " + quoted(text);
    }
    if (p.isSet(QStringLiteral("fault-seed"))) {
        const QString text = p.value(QStringLiteral("fault-seed"));
        // Zero and the full unsigned 64-bit range are accepted. The seed has no effect while the
        // random rate is 0, because FaultPlan draws nothing then.
        const auto seed = digitsOf<std::uint64_t>(text);
        if (!seed)
            return "--fault-seed wants a whole number, got " + quoted(text);
        out.faults.seed = *seed;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    // Only the main thread takes the stop signals; every thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // A blocked signal stays pending, so a Ctrl-C during seeding is not lost but takes effect once
    // sigwait is reached.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Qt only reads the options; the server itself runs without it.
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("rollmere-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));
    Arguments args;
    if (const auto error = parseArguments(QCoreApplication::arguments(), args))
        return fail(*error);
    // Decided before the store is opened, so a refused address does not touch the database file.
    if (!args.allowRemote && !isLoopbackHost(args.listen.host))
        return fail("refusing to listen on " + args.listen.host +
                    ", which is not a loopback address; pass --allow-remote to do so");
    std::string apiToken;
    if (args.tokenFile) {
        try {
            apiToken = readTokenFile(*args.tokenFile);
        } catch (const std::exception &e) {
            return fail(e.what());
        }
    }

    // A reader that closed our standard output must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies of up to 32 MiB come and go on many worker threads. A fixed threshold keeps
    // every large buffer in its own mapping, returned when freed; the adaptive default would
    // soon keep them in per-thread heaps that never shrink.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // SQLite's memory statistics take a global lock on every allocation; nothing here reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

    try {
        // sqlite3_config is accepted only before SQLite is initialised, so the store has to be
        // opened after it. Declared ahead of the server, the store is also destroyed after it.
        AttendanceStore store(args.db);
        store.seed(args.seed == "demo" ? demoSeed() : loadSeedFile(args.seed));

        AttendanceServer server(store, ServerOptions{.perPage = args.perPage,
                                                     .logRequests = true,
                                                     .apiToken = apiToken,
                                                     .faults = args.faults});
        // With port 0 the system picks the port, so the messages below print the returned value
        // and not args.listen.port.
        const int port = server.bind(args.listen.host, args.listen.port);
        if (apiToken.empty())
            std::cerr << "rollmere-server: no --token-file given: any client that reaches "
                      << args.listen.urlHost() << ':' << port << " may read and post attendance" << std::endl;
        // Nothing may throw between here and the join: destroying a joinable std::thread calls
        // std::terminate before the catch below could run. The thread inherits the blocked mask,
        // so its SIGTERM does not kill the process but waits for sigwait; after an ordinary stop
        // it simply stays pending.
        std::thread serving([&server] {
            server.run();
            // A loop that ends on its own (not through stop) still ends the program.
            kill(getpid(), SIGTERM);
        });
        // std::endl flushes, so a program reading this through a pipe sees the line at once and
        // not when the buffer fills.
        std::cout << "rollmere-server ready on http://" << args.listen.urlHost() << ':' << port << std::endl;

        int signal = 0;
        // Takes the pending signal off the process; which of the two it was makes no difference.
        sigwait(&stopSignals, &signal);
        // Stop has to precede the join, which would otherwise wait for a loop nobody has ended.
        // The join in turn has to finish before server leaves scope, since the thread holds a
        // reference to it.
        server.stop();
        serving.join();
    } catch (const std::exception &e) {
        std::cerr << "rollmere-server: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
