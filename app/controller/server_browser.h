#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/completion.h"
#include "app/controller/retry_pause.h"
#include "app/controller/server_calls.h"
#include "app/controller/server_picture.h"
#include "app/controller/server_request.h"

namespace rollmere {

class ServerAddress;

// Reads the attendance server into a picture: its users, its settings and one page of its
// attendance rows, each request applying its answer when it arrives. Only the server's answer
// replaces the users or the settings: a failed request keeps the last ones received and is asked
// again after a pause that doubles from the first retry pause up to the longest, until answered.
class ServerBrowser : public QObject
{
    Q_OBJECT

public:
    // `picture` must outlive the browser.
    ServerBrowser(ServerPicture &picture, const ServerAddress &address, ServerCalls calls,
                  QObject *parent = nullptr);

    const ServerPicture &picture() const { return picture_; }

    // Asks for the users now.
    QCoro::Task<UsersReply> fetchUsers();
    // The users answer of the base-URL check that adopted this server: its users are the first
    // list. A check whose body could not be read leaves a new server without users, and the users
    // are asked for again after the first pause.
    void takeCheck(const UsersReply &check, bool newServer);
    // Why the last users request failed; nothing once it was answered.
    const std::optional<RequestFailure> &usersFailure() const { return usersFailure_; }
    // Whether the users in use came from this server (the check's answer or a users request's).
    bool usersKnown() const { return usersKnown_; }
    // Records are held back for users the server did not know: the users are asked for again after
    // a pause that doubles while the users stay unknown, so a user the server adds later is learnt
    // by a program that runs for months. `settled` says nothing is held back any more.
    void askUsersAgain();
    void usersSettled();

    // Asks for the settings now.
    QCoro::Task<SettingsReply> fetchAttendanceSettings();
    // The settings as they stand, asking for them first only when this server was never asked (a
    // request under way is waited for).
    QCoro::Task<> settingsOnce();
    // Whether the settings in use came from this server.
    bool settingsKnown() const { return settingsKnown_; }
    const std::optional<RequestFailure> &settingsFailure() const { return settingsFailure_; }
    bool settingsFailing() const { return settingsFailure_.has_value(); }

    // Asks for page `page` of the attendance rows; only the newest request's answer is applied. A
    // request that fails leaves the page on show as it is, and the page asked for returns to it.
    QCoro::Task<> fetchAttendancePage(int page);
    // The page last asked for again.
    QCoro::Task<> fetchAttendanceList();

    // The base URL now names another server: its settings and users are not known yet.
    void forgetServer();

    // The pauses before a failed users or settings request is asked again.
    void setRetry(std::chrono::milliseconds first, std::chrono::milliseconds longest);
    // The pause after which a failed request is asked again; nothing while none is to be.
    std::optional<std::chrono::milliseconds> retryPause(ServerRequest request) const;

Q_SIGNALS:
    void changed();
    // The users were replaced by an answer of the server.
    void usersChanged();
    // A settings answer arrived from the server.
    void settingsChanged();
    // A users or settings request asked for by a caller failed (the browser's own retries are not
    // said again); the last users or settings stay in use, and it is asked again after `retryIn`.
    void requestFailed(rollmere::ServerRequest request, const rollmere::RequestFailure &failure,
                       std::chrono::milliseconds retryIn);

private:
    struct Retry
    {
        RetryPause pause{std::chrono::seconds(5), std::chrono::minutes(5)};
        QTimer timer;
    };

    QCoro::Task<UsersReply> requestUsers(bool retry);
    // `known`: the users are the server's answer, not the empty list of a server not heard yet.
    void takeUsers(const std::vector<UserDataModel> &users, bool known = true);
    QCoro::Task<SettingsReply> requestSettings(bool retry);
    static void scheduleRetry(Retry &retry);
    // Notes how a users or settings request ended: an answer clears its failure, a failure is kept
    // and asked again after the next pause, and said unless `quiet`. True when answered.
    bool settle(ServerRequest request, const RequestFailure &failure, bool answered, bool quiet);

    ServerPicture &picture_;
    const ServerAddress &address_;
    ServerCalls calls_;
    bool settingsKnown_ = false;
    bool settingsAsked_ = false;
    bool usersKnown_ = false;
    std::optional<RequestFailure> usersFailure_;
    std::optional<RequestFailure> settingsFailure_;
    std::shared_ptr<Completion> settingsRequest_;
    Retry usersRetry_;
    Retry settingsRetry_;
    Retry usersRefresh_;
    std::uint64_t listRequest_ = 0;
};

} // namespace rollmere
