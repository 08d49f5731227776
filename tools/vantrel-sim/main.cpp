#include <cstdio>
#include <memory>
#include <vector>

#include <QCoreApplication>

#include "rollmere_version.h"
#include "tools/vantrel-sim/data_file.h"
#include "tools/vantrel-sim/sim_arguments.h"
#include "tools/vantrel-sim/stdin_commands.h"
#include "tools/vantrel-sim/terminal_commands.h"
#include "tools/vantrel-sim/terminal_simulator.h"

using namespace vantrel::sim;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ROLLMERE_VERSION));

    SimArguments args;
    QString error;
    if (!parseSimArguments(QCoreApplication::arguments(), args, &error)) {
        std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(error));
        return 2;
    }

    // One simulator per terminal; they share the event loop and nothing else.
    std::vector<std::unique_ptr<TerminalSimulator>> simulators;
    for (int i = 0; i < args.terminals; ++i) {
        auto simulator = std::make_unique<TerminalSimulator>(terminalOptions(args, i));
        if (!simulator->listen(&error)) {
            std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(error));
            return 1;
        }
        simulators.push_back(std::move(simulator));
    }
    TerminalSimulator &simulator = *simulators.front();
    if (!args.dumpFile.isEmpty()) {
        std::string why;
        if (!writeDataFile(simulator.data(), args.dumpFile.toStdString(), &why)) {
            std::fprintf(stderr, "vantrel-sim: %s\n", why.c_str());
            return 1;
        }
    }

    // Plain pointers for the command handler, which captures this vector by reference. Both
    // vectors are declared before input and so outlive it.
    std::vector<TerminalSimulator *> terminals;
    for (const auto &each : simulators)
        terminals.push_back(each.get());
    StdinCommands input;
    QObject::connect(&input, &StdinCommands::line, &simulator, [&terminals](const QStringList &words) {
        if (words.first() == QStringLiteral("quit")) {
            QCoreApplication::quit();
            return;
        }
        const QString error = runTerminalCommand(words, terminals);
        if (!error.isEmpty())
            std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(error));
    });

    QObject::connect(&input, &StdinCommands::closed, &app, &QCoreApplication::quit);

    // The port comes from the simulator, not from the arguments, since with --port 0 the system
    // picks it.
    for (const auto &each : simulators)
        std::printf("vantrel-sim ready on %s:%u\n", qPrintable(each->address().toString()),
                    static_cast<unsigned>(each->port()));
    // Output to a pipe is buffered in blocks, so without the flush a waiting parent process might
    // not see the ready lines while the loop runs.
    std::fflush(stdout);
    return app.exec();
}
