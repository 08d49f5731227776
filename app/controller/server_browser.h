#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <QObject>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "app/controller/completion.h"
#include "app/controller/server_calls.h"
#include "app/controller/server_picture.h"

namespace rollmere {

class ServerAddress;

// Reads the attendance server into a picture: its users, its settings and one page of its
// attendance rows, each request applying its answer when it arrives.
class ServerBrowser : public QObject
{
    Q_OBJECT

public:
    // `picture` must outlive the browser.
    ServerBrowser(ServerPicture &picture, const ServerAddress &address, ServerCalls calls,
                  QObject *parent = nullptr);

    const ServerPicture &picture() const { return picture_; }

    // Replaces the users with the server's (empty after a failure).
    QCoro::Task<> fetchUsers();

    // Asks for the settings now. Only an answer of the server replaces the last good settings; a
    // failed request is tried again after a pause that doubles from settingsRetryFirst up to
    // settingsRetryMax, never before every submission.
    QCoro::Task<> fetchAttendanceSettings();
    // The settings as they stand, asking for them first only when this server was never asked (a
    // request under way is waited for).
    QCoro::Task<> settingsOnce();
    // Whether the settings in use came from this server.
    bool settingsKnown() const { return settingsKnown_; }
    // Whether the last settings request of this server failed.
    bool settingsFailing() const { return settingsFailing_; }

    // The page picture().currentPage; only the newest request's answer is applied.
    QCoro::Task<> fetchAttendanceList();

    // The base URL now names another server: its settings are not known yet.
    void forgetServer();

    void setSettingsRetry(std::chrono::milliseconds first, std::chrono::milliseconds max);

Q_SIGNALS:
    void changed();
    // The users were replaced.
    void usersChanged();
    // A settings answer arrived from the server.
    void settingsChanged();

private:
    void scheduleSettingsRetry();

    ServerPicture &picture_;
    const ServerAddress &address_;
    ServerCalls calls_;
    bool settingsKnown_ = false;
    bool settingsAsked_ = false;
    bool settingsFailing_ = false;
    std::shared_ptr<Completion> settingsRequest_;
    std::chrono::milliseconds settingsRetryFirst_{std::chrono::seconds(5)};
    std::chrono::milliseconds settingsRetryMax_{std::chrono::minutes(5)};
    std::chrono::milliseconds settingsPause_{settingsRetryFirst_};
    QTimer settingsRetry_;
    std::uint64_t listRequest_ = 0;
};

} // namespace rollmere
