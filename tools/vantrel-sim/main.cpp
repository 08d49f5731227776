#include <cstdio>

#include <QCoreApplication>

#include "tools/vantrel-sim/data_file.h"
#include "tools/vantrel-sim/sim_arguments.h"
#include "tools/vantrel-sim/stdin_commands.h"
#include "tools/vantrel-sim/terminal_simulator.h"

using namespace vantrel::sim;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vantrel-sim"));

    SimArguments args;
    QString error;
    if (!parseSimArguments(QCoreApplication::arguments(), args, &error)) {
        std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(error));
        return 2;
    }

    TerminalSimulator simulator(args.options);
    if (!simulator.listen(&error)) {
        std::fprintf(stderr, "vantrel-sim: %s\n", qPrintable(error));
        return 1;
    }
    if (!args.dumpFile.isEmpty()) {
        std::string why;
        if (!writeDataFile(simulator.data(), args.dumpFile.toStdString(), &why)) {
            std::fprintf(stderr, "vantrel-sim: %s\n", why.c_str());
            return 1;
        }
    }

    StdinCommands input;
    QObject::connect(&input, &StdinCommands::line, &simulator, [&](const QStringList &words) {
        if (words.first() == QStringLiteral("quit")) {
            QCoreApplication::quit();
        } else if (words.first() == QStringLiteral("punch") && words.size() > 1) {
            for (qsizetype i = 1; i < words.size(); ++i)
                simulator.injectPunch(words[i]);
        } else {
            std::fprintf(stderr, "vantrel-sim: unknown command \"%s\" (punch USERID..., quit)\n",
                         qPrintable(words.join(QLatin1Char(' '))));
        }
    });

    QObject::connect(&input, &StdinCommands::closed, &app, &QCoreApplication::quit);

    std::printf("vantrel-sim ready on %s:%u\n", qPrintable(simulator.address().toString()),
                static_cast<unsigned>(simulator.port()));
    std::fflush(stdout);
    return app.exec();
}
