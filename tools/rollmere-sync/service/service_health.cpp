#include "tools/rollmere-sync/service/service_health.h"

namespace rollmere::sync {

ServiceHealth::ServiceHealth(AttendanceSync &sync, QObject *parent) : QObject(parent), sync_(sync)
{
    connect(&sync_, &AttendanceSync::terminalsChanged, this, &ServiceHealth::changed);
    connect(&sync_.submissions(), &SubmissionQueue::submitted, this, &ServiceHealth::onSubmitted);
}

void ServiceHealth::onSubmitted(const SubmissionOutcome &outcome)
{
    // A run with nothing to post did not reach the server: it says nothing about it.
    if (outcome.stored && outcome.bodies == 0)
        return;
    posts_.lastFailed = !outcome.stored;
    if (outcome.stored) {
        ++posts_.accepted;
        posts_.lastAccepted = QDateTime::currentDateTime();
    } else {
        ++posts_.failed;
    }
    Q_EMIT changed();
}

HealthReport ServiceHealth::report() const
{
    HealthReport report;
    report.posts = posts_;
    for (const TerminalConnection *connection : sync_.terminals()) {
        const TerminalSettings &settings = connection->settings();
        TerminalHealth terminal;
        terminal.name = settings.name;
        terminal.host = settings.host;
        terminal.port = settings.port;
        terminal.status = connection->status();
        terminal.reason = connection->reason();
        terminal.reasonText = connection->reasonText();
        terminal.punchesReceived = connection->punchesReceived();
        terminal.reconnects = connection->reconnects();
        terminal.reconciliations = connection->reconciliations();
        terminal.lastPunchAt = connection->lastPunchAt();
        report.terminals.push_back(std::move(terminal));
    }
    return report;
}

} // namespace rollmere::sync
