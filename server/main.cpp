/*
 * Starts the attendance server from command-line options and keeps it running until a stop signal.
 * The options are parsed and checked first, then process-wide settings are made, the store is
 * opened and seeded, and the server is bound and run on a second thread while the main thread
 * waits. The signal mask has to precede that thread, which inherits it, and sqlite3_config works
 * only before SQLite is initialised. Bad arguments exit with 2, exceptions caught during setup
 * with 1, help and an ordinary stop with 0.
 */
#include <charconv>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

#include <sqlite3.h>

#include "server/attendance_server.h"
#include "server/attendance_store.h"
#include "server/demo_seed.h"
#include "server/listen_address.h"
#include "server/seed_data.h"
#include "server/token_file.h"

namespace {

using namespace rollmere::server;

// The defaults named in this text repeat the initialisers in Arguments, so both have to change
// together.
constexpr const char *usage = R"(Usage: rollmere-server [options]

The reference attendance server: GET /api/users, GET /api/attendance-setting,
POST /api/attendance-store and GET /api/attendance-list?page=N, answering JSON.

Options:
  --listen HOST:PORT  where to listen (default 127.0.0.1:8000; port 0 picks a free
                      port). IPv6 hosts go in brackets: [::1]:8000.
  --allow-remote      allow a HOST outside loopback (127.0.0.0/8, ::1, localhost).
  --db FILE           keep the data in the SQLite file FILE (created when missing);
                      without it everything lives in memory until the server stops.
  --seed demo|FILE    users and settings to start with (default: demo). They are
                      inserted or updated by id at every start; attendance is kept.
                        demo: ten users with ids 1001 to 1010 and one settings row.
                        FILE: a JSON file of the form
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
  --per-page N        attendance rows per page (default 15).
  --token-file FILE   answer only requests that carry "Authorization: Bearer TOKEN",
                      TOKEN being the first line of FILE without surrounding
                      white space; every other request gets 401. Without it any
                      client that reaches the address may read and post attendance.
  --help              show this text.

Prints one line "rollmere-server ready on http://HOST:PORT" when it accepts
requests; stops on SIGINT or SIGTERM.
)";

struct Arguments
{
    ListenAddress listen{"127.0.0.1", 8000};
    bool allowRemote = false;
    std::string db;
    std::string seed = "demo";
    std::int64_t perPage = 15;
    // Kept optional so that a missing option differs from one given with an empty value, which is
    // still passed to readTokenFile.
    std::optional<std::string> tokenFile;
};

// Returns the exit status for bad arguments, which lets main report and leave in a single return
// statement.
int fail(const std::string &message)
{
    std::cerr << "rollmere-server: " << message << '\n';
    return 2;
}

// Returns an error text, or nothing when the arguments are good.
std::optional<std::string> parseArguments(int argc, char **argv, Arguments &out, bool &help)
{
    // Options are handled from left to right, so a repeated one overrides the earlier value, and
    // parsing ends at the first error.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference and advances it, so the loop does not read the value as an
        // option of its own. The next argument is taken whatever it looks like: after --db, even
        // "--seed" becomes a file name.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after this, so an unknown argument later in the line is still
            // reported instead of the help text.
            help = true;
        } else if (arg == "--allow-remote") {
            out.allowRemote = true;
        } else if (arg == "--listen" || arg == "--db" || arg == "--seed" || arg == "--per-page" ||
                   arg == "--token-file") {
            const std::optional<std::string> v = value();
            if (!v)
                return arg + " needs a value";
            if (arg == "--listen") {
                const auto address = ListenAddress::parse(*v);
                if (!address)
                    return "--listen wants HOST:PORT, got \"" + *v + "\"";
                out.listen = *address;
            } else if (arg == "--db") {
                out.db = *v;
            } else if (arg == "--seed") {
                out.seed = *v;
            } else if (arg == "--token-file") {
                out.tokenFile = *v;
            } else {
                // from_chars stops at the first character that is not a digit, hence the check
                // that it reached the end: "15x" stores 15 but is refused. Zero and negative
                // numbers fail the range check.
                const auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), out.perPage);
                if (ec != std::errc() || ptr != v->data() + v->size() || out.perPage < 1 ||
                    out.perPage > 1000)
                    return "--per-page wants a number from 1 to 1000, got \"" + *v + "\"";
            }
        } else {
            return "unknown argument \"" + arg + "\" (see --help)";
        }
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    Arguments args;
    bool help = false;
    if (const auto error = parseArguments(argc, argv, args, help))
        return fail(*error);
    // Answered before the address check and the token file, so help works whatever the other
    // options hold.
    if (help) {
        std::cout << usage;
        return 0;
    }
    if (!args.allowRemote && !isLoopbackHost(args.listen.host))
        return fail("refusing to listen on " + args.listen.host +
                    ", which is not a loopback address; pass --allow-remote to do so");
    // Stays empty when no token file is given; the warning after binding depends on that.
    std::string apiToken;
    if (args.tokenFile) {
        try {
            apiToken = readTokenFile(*args.tokenFile);
        } catch (const std::exception &e) {
            return fail(e.what());
        }
    }

    // Only the main thread takes the stop signals; the server's threads inherit the mask.
    sigset_t stopSignals;
    // sigwait needs these signals blocked. Left unblocked, their default action would end the
    // process before server.stop() could run.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader that closed our standard output must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    // Request bodies of up to 32 MiB come and go on many worker threads. A fixed threshold keeps
    // every large buffer in its own mapping, returned when freed; the adaptive default would
    // soon keep them in per-thread heaps that never shrink.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // SQLite's memory statistics take a global lock on every allocation; nothing here reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);

    try {
        // Declared before the server that is given it, so it is destroyed after the server.
        AttendanceStore store(args.db);
        // Seeding is finished before the address is bound, so no request can meet a store without
        // its users. The word "demo" is reserved; a file of that name needs a path such as ./demo.
        store.seed(args.seed == "demo" ? demoSeed() : loadSeedFile(args.seed));

        AttendanceServer server(
            store, ServerOptions{.perPage = args.perPage, .logRequests = true, .apiToken = apiToken});
        // The messages below print the port returned here, because the requested one may be 0.
        const int port = server.bind(args.listen.host, args.listen.port);
        if (apiToken.empty())
            std::cerr << "rollmere-server: no --token-file given: any client that reaches "
                      << args.listen.urlHost() << ':' << port << " may read and post attendance" << std::endl;
        // The signal sent at the end of this thread is blocked everywhere, so it stays pending
        // until sigwait takes it. After an ordinary stop nobody waits for it any more, and it has
        // no effect.
        std::thread serving([&server] {
            server.run();
            // A loop that ends on its own (not through stop) still ends the program.
            kill(getpid(), SIGTERM);
        });
        // The flush matters when output goes to a pipe: a program waiting for this line would
        // otherwise not see it while the server runs.
        std::cout << "rollmere-server ready on http://" << args.listen.urlHost() << ':' << port << std::endl;

        int signal = 0;
        sigwait(&stopSignals, &signal);
        // Stopping has to come before the join, which waits for run() to return.
        server.stop();
        serving.join();
    } catch (const std::exception &e) {
        std::cerr << "rollmere-server: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
