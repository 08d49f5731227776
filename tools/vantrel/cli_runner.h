#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include "cli_options.h"
#include "vantrel/session/terminal_session.h"

// Runs one command of the tool against a terminal; output on stdout, errors on stderr.
class CliRunner : public QObject
{
    Q_OBJECT

public:
    explicit CliRunner(CliOptions options);

    // Exit status: 0 success, 1 the terminal failed or refused.
    QCoro::Task<int> run();

    // Ends a live capture cleanly (cancel, unregister, disconnect).
    void requestStop();

private:
    QCoro::Task<void> runCommand();
    QCoro::Task<void> runLive();
    QCoro::Task<void> cancelCapture();

    CliOptions m_options;
    vantrel::SessionPtr m_session;
    bool m_stopRequested = false;
    bool m_capturing = false;
};
