#include <csignal>
#include <iostream>

#include <QCoreApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "cli_options.h"
#include "cli_runner.h"
#include "common/debug_log.h"
#include "rollmere_version.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

// Qt calls are not async-signal-safe, so the handler only stores a flag.
void onSignal(int)
{
    interrupted = 1;
}

QCoro::Task<void> runAndQuit(CliRunner *runner)
{
    const int status = co_await runner->run();
    QCoreApplication::exit(status);
}

} // namespace

int main(int argc, char *argv[])
{
    std::ios::sync_with_stdio(false);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));
    const CliParse parse = parseCliArguments(QCoreApplication::arguments());
    if (!parse.options) {
        (parse.helpShown ? std::cout : std::cerr) << parse.output.toStdString() << std::endl;
        return parse.helpShown ? 0 : 2;
    }

    rollmere::setDebugLogEnabled(parse.options->debugLog);
    CliRunner runner(*parse.options);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    QTimer signalPoll;
    QObject::connect(&signalPoll, &QTimer::timeout, &runner, [&] {
        if (interrupted) {
            interrupted = 0;
            runner.requestStop();
        }
    });
    signalPoll.start(100);
    // Started from within the loop, because QCoreApplication::exit has no effect before exec runs
    // and a command that fails at once would call it too early.
    QTimer::singleShot(0, &runner, [&] { runAndQuit(&runner); });
    return app.exec();
}
