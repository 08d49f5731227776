#pragma once

#include <QString>
#include <QStringList>

#include "tools/vantrel-sim/simulator_options.h"

namespace vantrel::sim {

struct SimArguments
{
    SimulatorOptions options;
    QString dumpFile; // where to write the data the terminal starts with
};

// Parses the program's arguments (argv[0] first). Returns false with a message in `*error` (never
// null) for bad input;
// `--help` prints the usage and exits the process.
bool parseSimArguments(const QStringList &arguments, SimArguments &out, QString *error);

} // namespace vantrel::sim
