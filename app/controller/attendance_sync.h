#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "app/controller/activity_count.h"
#include "app/controller/server_address.h"
#include "app/controller/server_browser.h"
#include "app/controller/server_health.h"
#include "app/controller/submission_queue.h"
#include "app/controller/terminal_connection.h"
#include "app/services/preferences.h"

namespace rollmere {

struct AttendanceSyncOptions
{
    // Where the base URL is kept.
    Preferences preferences = Preferences::platform(QStringLiteral("Rollmere"), QStringLiteral("Rollmere"));
    // How long each request to the attendance server may take, and the token and CAs it carries.
    ServerCalls server;
    // Receives the debug lines of the terminals and the submissions; null writes to debugLog.
    DebugSink debug;
    // A punch not stored this long makes the server's health troubled.
    std::chrono::milliseconds punchWaitLimit{std::chrono::seconds(60)};
};

// Keeps the attendance server in step with the terminals: the server in use, what the client knows
// of it, the merged log with its submissions, and one supervised connection per terminal. The
// window's controller and the unattended agent both compose it.
class AttendanceSync : public QObject
{
    Q_OBJECT

public:
    // `picture` receives what is read from the server and must outlive this object.
    AttendanceSync(AttendanceSyncOptions options, ServerPicture &picture, QObject *parent = nullptr);
    // Stops every terminal without waiting.
    ~AttendanceSync() override;

    ServerAddress &address() { return address_; }
    ServerBrowser &browser() { return browser_; }
    SubmissionQueue &submissions() { return queue_; }
    const ServerAddress &address() const { return address_; }
    const SubmissionQueue &submissions() const { return queue_; }
    // What the server holds of what the terminals brought, as it stands now.
    ServerHealth serverHealth() const;
    std::chrono::milliseconds punchWaitLimit() const { return options_.punchWaitLimit; }

    // A new connection, not yet connecting (connectAndSync starts it), listed at `position` (at the
    // end without one, or past the end); null when a terminal with this host is listed already.
    TerminalConnection *addTerminal(TerminalSettings settings, ConnectionPolicy policy,
                                    std::optional<std::size_t> position = std::nullopt);
    TerminalConnection *terminal(const QString &id) const;
    const std::vector<TerminalConnection *> &terminals() const { return terminals_; }
    // Stops one terminal for good and forgets it; returns where it was listed, if it was.
    std::optional<std::size_t> removeTerminal(const QString &id);
    // Stops every terminal and forgets them all.
    void removeTerminals();
    // Stops every terminal; they stay listed.
    void stopTerminals();

    // Stops every terminal and ends every server request under way, and ends within `limit`:
    // attempts and submissions still running have until shortly before it to notice and end (a
    // session that has just opened then hears its disconnect), sessions closing have until the
    // limit to hear their terminal confirm; what is left then is abandoned, its waits ended at once.
    QCoro::Task<> shutdown(std::chrono::milliseconds limit);

Q_SIGNALS:
    // A terminal was added or removed, or one changed.
    void terminalsChanged();

private:
    void onBaseUrlAdopted(const QString &previous, const UsersReply &check);

    AttendanceSyncOptions options_;
    std::shared_ptr<ActivityCount> activity_ = std::make_shared<ActivityCount>();
    ServerAddress address_;
    ServerBrowser browser_;
    SubmissionQueue queue_;
    // Children of this object: one that is removed goes with deleteLater, so a signal it is
    // sending never loses its sender.
    std::vector<TerminalConnection *> terminals_;
};

} // namespace rollmere
