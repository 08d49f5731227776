// Connects to one terminal, reads its memory counters, downloads its punches and prints them.
//   terminal-report HOST [PORT [COMM_KEY]]
// Prints "users U, punches P" and then one line per punch: user id, time, state and type, tab
// apart. Exit status 0 when it read everything, 1 when the terminal failed or refused, 2 for usage.

#include <cstdio>
#include <exception>
#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include <vantrel/vantrel.h>

namespace {

QCoro::Task<int> report(QString host, int port, QString commKey)
{
    // TCP, and 5 seconds for the connection and for every reply.
    const vantrel::SessionPtr session = vantrel::TerminalSession::create(host, commKey, port, true);
    const vantrel::Connect::ConnectResult opened = co_await vantrel::TerminalLink::open(session);
    if (!opened) {
        std::cerr << "The terminal refused the session: " << opened.refusal() << std::endl;
        co_return 1;
    }
    const std::optional<vantrel::MemoryReader> counters = co_await vantrel::Util::readSizes(session);
    if (!counters) {
        std::cerr << "The terminal sent no memory counters" << std::endl;
        co_await vantrel::TerminalLink::close(session);
        co_return 1;
    }
    std::cout << "users " << counters->users << ", punches " << counters->records << '\n';
    for (const vantrel::AttendanceLog &punch : co_await vantrel::Attendance::get(session))
        std::cout << punch.id << '\t' << punch.timestamp.toString() << '\t' << punch.state << '\t'
                  << punch.type << '\n';
    std::cout.flush();
    co_await vantrel::TerminalLink::close(session);
    co_return 0;
}

// Started once the event loop runs; ends it with the exit status.
QCoro::Task<void> run(QString host, int port, QString commKey)
{
    int status = 1;
    try {
        status = co_await report(std::move(host), port, std::move(commKey));
    } catch (const std::exception &e) {
        // The terminal link's errors print as "TerminalNetworkError: ..." or "TerminalConnectionError: ...".
        std::cerr << e.what() << std::endl;
    }
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    bool portOk = true;
    const int port = args.size() > 1 ? args[1].toInt(&portOk) : 4370;
    if (args.isEmpty() || args.size() > 3 || !portOk || port < 1 || port > 65535) {
        std::fprintf(stderr, "usage: terminal-report HOST [PORT [COMM_KEY]]\n");
        return 2;
    }
    const QString commKey = args.size() > 2 ? args[2] : QString();
    if (!commKey.isEmpty()) {
        if (const auto problem = vantrel::Util::commKeyProblem(commKey.toStdString())) {
            std::fprintf(stderr, "terminal-report: %s\n", problem->c_str());
            return 2;
        }
    }
    QTimer::singleShot(0, &app, [=] { run(args[0], port, commKey); });
    return app.exec();
}
