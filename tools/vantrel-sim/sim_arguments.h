#pragma once

#include <QString>
#include <QStringList>

#include "tools/vantrel-sim/simulator_options.h"

namespace vantrel::sim {

struct SimArguments
{
    SimulatorOptions options;
    QString dumpFile; // where to write the data the terminal starts with
    // Several terminals in one process, each its own data (seed plus its index) and peers.
    // `terminals` counts them; with `addressPerTerminal` the i-th binds the --bind address plus i,
    // with `portRange` it listens on `options.port` plus i.
    int terminals = 1;
    bool addressPerTerminal = false;
    bool portRange = false;
};

// The options of the i-th terminal (from 0) of a run with several.
SimulatorOptions terminalOptions(const SimArguments &args, int index);

// Parses the program's arguments (argv[0] first). Returns false with a one-line message in `*error`
// (never null) for bad input; `--help` and `--version` print and exit the process.
bool parseSimArguments(const QStringList &arguments, SimArguments &out, QString *error);

} // namespace vantrel::sim
