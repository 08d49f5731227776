/*
 * Combines the submission counters kept here with the live state of one AttendanceSync. Signals
 * from the terminals, the browser and the queue lead to changed(), which carries no data: a
 * listener calls report() for the current picture.
 */
#include "tools/rollmere-sync/service/service_health.h"

namespace rollmere::sync {

ServiceHealth::ServiceHealth(AttendanceSync &sync, QObject *parent) : QObject(parent), sync_(sync)
{
    connect(&sync_, &AttendanceSync::terminalsChanged, this, &ServiceHealth::changed);
    connect(&sync_.browser(), &ServerBrowser::changed, this, &ServiceHealth::changed);
    connect(&sync_.submissions(), &SubmissionQueue::submitted, this, &ServiceHealth::onSubmitted);
    // A punch can pass the wait limit through time alone, so while one is waiting changed() is
    // repeated every 5 seconds to let listeners judge its age again.
    waiting_.setInterval(std::chrono::seconds(5));
    connect(&waiting_, &QTimer::timeout, this, [this] {
        if (sync_.submissions().oldestWaiting())
            Q_EMIT changed();
    });
    waiting_.start();
}

void ServiceHealth::onSubmitted(const SubmissionOutcome &outcome)
{
    // A run that posted nothing (nothing new, or everything held back) did not reach the server: it
    // says nothing about it.
    if (outcome.bodies == 0 && !outcome.failure)
        return;
    posts_.lastFailed = !outcome.stored;
    // Added whatever the outcome, since a failed run may have had some bodies stored.
    posts_.recordsStored += outcome.records;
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
    report.server = sync_.serverHealth();
    report.storedWithin = sync_.punchWaitLimit();
    for (const TerminalConnection *connection : sync_.terminals())
        report.terminals.push_back(connection->snapshot());
    return report;
}

} // namespace rollmere::sync
