#pragma once

#include <vector>

#include <QString>
#include <QStringList>

#include "tools/vantrel-sim/terminal_simulator.h"

namespace vantrel::sim {

// Carries out one line of standard input ("punch", "restart", "clear-log" on the first terminal,
// their "-at" forms on the one they name) on the terminals of a run. Returns an empty text, or
// why the line was not carried out. "quit" is the program's own.
QString runTerminalCommand(const QStringList &words, const std::vector<TerminalSimulator *> &terminals);

} // namespace vantrel::sim
