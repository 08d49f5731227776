/*
 * Fetches the users, the settings and one page of rows, and writes each answer into the shared
 * picture. Every fetch is a coroutine that may outlive the browser, so it holds a QPointer to it
 * and checks that before using a member after a wait. Settings carry extra state: settingsOnce
 * joins a request under way through its Completion, and a failed request is repeated by a timer.
 * Signals are emitted after the picture is written, so a slot reads the new values.
 */
#include "app/controller/server_browser.h"

#include <algorithm>
#include <exception>

#include <QPointer>

#include "app/controller/server_address.h"
#include "common/debug_log.h"

namespace rollmere {

ServerBrowser::ServerBrowser(ServerPicture &picture, const ServerAddress &address, ServerCalls calls,
                             QObject *parent)
    : QObject(parent), picture_(picture), address_(address), calls_(std::move(calls))
{
    settingsRetry_.setSingleShot(true);
    connect(&settingsRetry_, &QTimer::timeout, this, [this] {
        // The pointer is passed as a parameter because parameters are kept in the coroutine frame,
        // while the lambda object itself is gone after the call.
        [](QPointer<ServerBrowser> self) -> QCoro::Task<> {
            try {
                co_await self->fetchAttendanceSettings();
            } catch (const std::exception &e) {
                debugLog(std::string("fetchAttendanceSettings: ") + e.what());
            }
        }(this);
    });
}

void ServerBrowser::setSettingsRetry(std::chrono::milliseconds first, std::chrono::milliseconds max)
{
    settingsRetryFirst_ = first;
    settingsRetryMax_ = max;
    settingsPause_ = first;
}

QCoro::Task<> ServerBrowser::fetchUsers()
{
    QPointer<ServerBrowser> self(this);
    std::vector<UserDataModel> users = co_await calls_.api().getUserListFromAPIMethod(address_.baseUrl());
    if (!self)
        co_return;
    picture_.serverUsers = std::move(users);
    ++picture_.serverUsersRevision;
    Q_EMIT usersChanged();
    Q_EMIT changed();
}

QCoro::Task<> ServerBrowser::fetchAttendanceSettings()
{
    QPointer<ServerBrowser> self(this);
    const QString baseUrl = address_.baseUrl();
    settingsAsked_ = true;
    settingsRetry_.stop();
    const auto request = std::make_shared<Completion>();
    settingsRequest_ = request;
    SettingsAnswer answer = co_await calls_.api().getAttendanceSettingsAnswer(baseUrl);
    // Finished before self is checked, so coroutines waiting in settingsOnce go on even when the
    // browser is gone.
    request->finish();
    if (!self)
        co_return;
    // A later fetch may have put its own Completion here, and that one must stay for those who
    // want to join it.
    if (settingsRequest_ == request)
        settingsRequest_.reset();
    // An answer about a server no longer in use changes nothing.
    if (baseUrl != address_.baseUrl())
        co_return;
    if (!answer.answered) {
        settingsFailing_ = true;
        scheduleSettingsRetry();
        co_return;
    }
    settingsFailing_ = false;
    settingsPause_ = settingsRetryFirst_;
    // Only the server's own answer replaces the settings, also with an empty record.
    picture_.settingResponse = std::move(answer.response);
    const auto &data = picture_.settingResponse.data;
    picture_.attendanceSetting = data && !data->empty() ? data->front() : SettingDataModel{};
    settingsKnown_ = true;
    Q_EMIT settingsChanged();
    Q_EMIT changed();
}

QCoro::Task<> ServerBrowser::settingsOnce()
{
    if (const std::shared_ptr<Completion> running = settingsRequest_) {
        Completion::Awaiter done = running->wait();
        co_await done;
        co_return;
    }
    if (!settingsAsked_)
        co_await fetchAttendanceSettings();
}

void ServerBrowser::scheduleSettingsRetry()
{
    // A pause already running is kept, so two overlapping failures do not double it twice. With
    // the default limits the pauses are 5, 10, 20, 40, 80 and 160 s, then 300 s, because 320 is
    // cut to the maximum.
    if (settingsRetry_.isActive())
        return;
    settingsRetry_.start(settingsPause_);
    settingsPause_ = std::min(settingsPause_ * 2, settingsRetryMax_);
}

void ServerBrowser::forgetServer()
{
    settingsKnown_ = false;
    settingsAsked_ = false;
    settingsFailing_ = false;
    settingsPause_ = settingsRetryFirst_;
    settingsRetry_.stop();
}

QCoro::Task<> ServerBrowser::fetchAttendanceList()
{
    QPointer<ServerBrowser> self(this);
    // Numbers the requests: when request 2 is sent before 1 has answered, the answer to 1 no
    // longer equals listRequest_ and is dropped.
    const std::uint64_t request = ++listRequest_;
    std::optional<AttendanceListResponseModel> page =
        co_await calls_.api().getAttendanceList(address_.baseUrl(), picture_.currentPage);
    if (!self || !page || request != listRequest_)
        co_return;
    // An answer without rows empties the table, whereas a missing page has returned above and
    // leaves the old rows in place.
    if (page->data && page->data->data)
        picture_.serverAttendances = std::move(*page->data->data);
    else
        picture_.serverAttendances.clear();
    picture_.lastPage = page->data ? static_cast<int>(page->data->lastPage.value_or(1)) : 1;
    ++picture_.serverAttendancesRevision;
    Q_EMIT changed();
}

} // namespace rollmere
