#include "app/controller/attendance_sync.h"

#include <algorithm>

#include <QPointer>

#include <qcoro/qcorotimer.h>

#include "app/services/http_exchange.h"
#include "vantrel/operations/terminal_link.h"

namespace rollmere {

namespace {

AttendanceSyncOptions withCancellation(AttendanceSyncOptions options)
{
    if (!options.server.access.cancellation)
        options.server.access.cancellation = std::make_shared<HttpCancellation>();
    return options;
}

} // namespace

AttendanceSync::AttendanceSync(AttendanceSyncOptions options, ServerPicture &picture, QObject *parent)
    : QObject(parent), options_(withCancellation(std::move(options))),
      address_(BaseUrlStore(options_.preferences), options_.server),
      browser_(picture, address_, options_.server),
      queue_(address_, browser_, options_.server, options_.debug)
{
    connect(&address_, &ServerAddress::adopted, this, &AttendanceSync::onBaseUrlAdopted);
    // Records held back wait for a users answer that knows their users; a run that posts them says
    // when none is left.
    const auto reviewHeldBack = [this] {
        if (queue_.recordsHeldBack() > 0)
            browser_.askUsersAgain();
        else
            browser_.usersSettled();
    };
    connect(&queue_, &SubmissionQueue::submitted, this, reviewHeldBack);
    connect(&browser_, &ServerBrowser::usersChanged, this, reviewHeldBack);
}

AttendanceSync::~AttendanceSync()
{
    // The connections refer to the queue and the browser, which go before QObject deletes children.
    terminals_.clear();
    // The children are searched rather than the list, because a removed terminal stays a child
    // until its deleteLater runs.
    qDeleteAll(findChildren<TerminalConnection *>(Qt::FindDirectChildrenOnly));
}

ServerHealth AttendanceSync::serverHealth() const
{
    ServerHealth health;
    health.usersFailure = browser_.usersFailure();
    health.settingsFailure = browser_.settingsFailure();
    health.oldestWaiting = queue_.oldestWaiting();
    health.recordsHeldBack = queue_.recordsHeldBack();
    health.unknownUsers = queue_.unknownUsers();
    health.recordsAwaitingServer = queue_.recordsAwaitingServer();
    health.settingsReceived = browser_.settingsKnown();
    health.usersReceived = browser_.usersKnown();
    return health;
}

void AttendanceSync::onBaseUrlAdopted(const QString &previous, const UsersReply &check)
{
    const bool newServer = previous != address_.baseUrl();
    if (newServer) {
        // The merged log belongs to one server: another server starts from nothing.
        queue_.startOver();
        browser_.forgetServer();
    }
    browser_.takeCheck(check, newServer);
    if (newServer)
        return;
    // A Save is one of the moments a failing settings request is tried again.
    if (browser_.settingsFailing())
        [](QPointer<AttendanceSync> self) -> QCoro::Task<> {
            co_await self->browser_.fetchAttendanceSettings();
        }(this);
}

TerminalConnection *AttendanceSync::addTerminal(TerminalSettings settings, ConnectionPolicy policy,
                                                std::optional<std::size_t> position)
{
    if (terminal(settings.host))
        return nullptr;
    auto *connection = new TerminalConnection(std::move(settings), std::move(policy), queue_, browser_,
                                              activity_, options_.debug, this);
    connect(connection, &TerminalConnection::changed, this, &AttendanceSync::terminalsChanged);
    const std::size_t at = std::min(position.value_or(terminals_.size()), terminals_.size());
    terminals_.insert(terminals_.begin() + static_cast<std::ptrdiff_t>(at), connection);
    Q_EMIT terminalsChanged();
    return connection;
}

TerminalConnection *AttendanceSync::terminal(const QString &id) const
{
    const auto found = std::find_if(terminals_.begin(), terminals_.end(),
                                    [&](const TerminalConnection *t) { return t->id() == id; });
    return found == terminals_.end() ? nullptr : *found;
}

std::optional<std::size_t> AttendanceSync::removeTerminal(const QString &id)
{
    TerminalConnection *connection = terminal(id);
    if (!connection)
        return std::nullopt;
    const auto listed = std::find(terminals_.begin(), terminals_.end(), connection);
    const auto position = static_cast<std::size_t>(listed - terminals_.begin());
    terminals_.erase(listed);
    connection->stop();
    connection->disconnect(this);
    connection->deleteLater();
    Q_EMIT terminalsChanged();
    return position;
}

void AttendanceSync::removeTerminals()
{
    if (terminals_.empty())
        return;
    // The loop walks a list of its own, so a handler that changes terminals_ cannot invalidate it.
    for (TerminalConnection *connection : std::exchange(terminals_, {})) {
        connection->stop();
        connection->disconnect(this);
        connection->deleteLater();
    }
    Q_EMIT terminalsChanged();
}

void AttendanceSync::stopTerminals()
{
    for (TerminalConnection *connection : terminals_)
        connection->stop();
}

QCoro::Task<> AttendanceSync::shutdown(std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    QPointer<AttendanceSync> self(this);
    const std::shared_ptr<ActivityCount> activity = activity_;
    stopTerminals();
    // Requests to a server that never answers end now, and every step waiting on one with them.
    const std::shared_ptr<HttpCancellation> requests = options_.server.access.cancellation;
    requests->cancelAll();
    const auto deadline = Clock::now() + limit;
    // What is abandoned needs a few turns of the event loop to end; that time is part of the limit.
    const auto abandonAt =
        deadline - std::min<std::chrono::milliseconds>(limit / 4, std::chrono::milliseconds(200));
    const auto busy = [&] { return self && (activity->running() > 0 || queue_.running()); };
    do {
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    } while (busy() && Clock::now() < abandonAt);
    // A terminal that has not answered by now is not waited for: its waits end at once, so the
    // program ends with no step of it left hanging.
    if (self && activity->running() > 0) {
        for (TerminalConnection *connection : terminals_)
            connection->abandon();
        while (self && activity->running() > 0 && Clock::now() < deadline)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Sessions still closing have until the deadline to let their terminal hear the disconnect.
    co_await vantrel::TerminalLink::finishStops(std::max(left, std::chrono::milliseconds(0)));
}

} // namespace rollmere
