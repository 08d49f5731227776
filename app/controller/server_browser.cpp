#include "app/controller/server_browser.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <exception>

#include <QPointer>

#include "app/controller/server_address.h"
#include "common/debug_log.h"

namespace rollmere {

namespace {

// A retry is a fire-and-forget task: what it throws goes to the debug log.
template <typename Request> void startRetry(QPointer<ServerBrowser> self, Request request, const char *name)
{
    [](QPointer<ServerBrowser> self, Request request, const char *name) -> QCoro::Task<> {
        try {
            if (self)
                co_await request(self.data());
        } catch (const std::exception &e) {
            debugLog(std::string(name) + ": " + e.what());
        }
    }(std::move(self), std::move(request), name);
}

} // namespace

ServerBrowser::ServerBrowser(ServerPicture &picture, const ServerAddress &address, ServerCalls calls,
                             QObject *parent)
    : QObject(parent), picture_(picture), address_(address), calls_(std::move(calls))
{
    usersRetry_.timer.setSingleShot(true);
    settingsRetry_.timer.setSingleShot(true);
    usersRefresh_.timer.setSingleShot(true);
    connect(&usersRefresh_.timer, &QTimer::timeout, this, [this] {
        startRetry(
            this, [](ServerBrowser *b) { return b->requestUsers(true); }, "fetchUsers");
    });
    connect(&usersRetry_.timer, &QTimer::timeout, this, [this] {
        startRetry(
            this, [](ServerBrowser *b) { return b->requestUsers(true); }, "fetchUsers");
    });
    connect(&settingsRetry_.timer, &QTimer::timeout, this, [this] {
        startRetry(
            this, [](ServerBrowser *b) { return b->requestSettings(true); }, "fetchAttendanceSettings");
    });
}

void ServerBrowser::setRetry(std::chrono::milliseconds first, std::chrono::milliseconds longest)
{
    for (Retry *retry : {&usersRetry_, &settingsRetry_, &usersRefresh_})
        retry->pause.set(first, longest);
}

std::optional<std::chrono::milliseconds> ServerBrowser::retryPause(ServerRequest request) const
{
    const Retry &retry = request == ServerRequest::Users ? usersRetry_ : settingsRetry_;
    if (!retry.timer.isActive())
        return std::nullopt;
    return retry.timer.intervalAsDuration();
}

void ServerBrowser::askUsersAgain()
{
    scheduleRetry(usersRefresh_);
}

void ServerBrowser::usersSettled()
{
    usersRefresh_.timer.stop();
    usersRefresh_.pause.reset();
}

void ServerBrowser::scheduleRetry(Retry &retry)
{
    if (!retry.timer.isActive())
        retry.timer.start(retry.pause.take());
}

QCoro::Task<UsersReply> ServerBrowser::fetchUsers()
{
    return requestUsers(false);
}

QCoro::Task<UsersReply> ServerBrowser::requestUsers(bool retry)
{
    QPointer<ServerBrowser> self(this);
    const QString baseUrl = address_.baseUrl();
    usersRetry_.timer.stop();
    UsersReply reply = co_await calls_.client().fetchUsers(baseUrl);
    // An answer about a server no longer in use changes nothing.
    if (!self || baseUrl != address_.baseUrl())
        co_return reply;
    if (settle(ServerRequest::Users, reply.failure(), reply.answered(), retry))
        takeUsers(*reply.data);
    co_return reply;
}

bool ServerBrowser::settle(ServerRequest request, const RequestFailure &failure, bool answered, bool quiet)
{
    Retry &retry = request == ServerRequest::Users ? usersRetry_ : settingsRetry_;
    std::optional<RequestFailure> &last = request == ServerRequest::Users ? usersFailure_ : settingsFailure_;
    if (answered) {
        last.reset();
        retry.pause.reset();
        return true;
    }
    last = failure;
    scheduleRetry(retry);
    if (!quiet)
        Q_EMIT requestFailed(request, failure, retry.timer.intervalAsDuration());
    Q_EMIT changed();
    return false;
}

void ServerBrowser::takeCheck(const UsersReply &check, bool newServer)
{
    usersRetry_.timer.stop();
    if (!check.answered() && newServer)
        takeUsers({}, false);
    // The check said what failed itself.
    if (settle(ServerRequest::Users, check.failure(), check.answered(), true))
        takeUsers(*check.data);
}

void ServerBrowser::takeUsers(const std::vector<UserDataModel> &users, bool known)
{
    usersKnown_ = known;
    // The reply keeps its own list for its caller: the old one goes first, so a school's users are
    // held twice at most, not three times.
    picture_.serverUsers = {};
    picture_.serverUsers = users;
    ++picture_.serverUsersRevision;
    Q_EMIT usersChanged();
    Q_EMIT changed();
}

QCoro::Task<SettingsReply> ServerBrowser::fetchAttendanceSettings()
{
    return requestSettings(false);
}

QCoro::Task<SettingsReply> ServerBrowser::requestSettings(bool retry)
{
    QPointer<ServerBrowser> self(this);
    const QString baseUrl = address_.baseUrl();
    settingsAsked_ = true;
    settingsRetry_.timer.stop();
    const auto request = std::make_shared<Completion>();
    settingsRequest_ = request;
    SettingsReply reply = co_await calls_.client().fetchSettings(baseUrl);
    request->finish();
    if (!self)
        co_return reply;
    if (settingsRequest_ == request)
        settingsRequest_.reset();
    if (baseUrl != address_.baseUrl())
        co_return reply;
    if (!settle(ServerRequest::Settings, reply.failure(), reply.answered(), retry))
        co_return reply;
    // Only the server's own answer replaces the settings, also with an empty record.
    picture_.settingResponse = *reply.data;
    const auto &data = picture_.settingResponse.data;
    picture_.attendanceSetting = data && !data->empty() ? data->front() : SettingDataModel{};
    settingsKnown_ = true;
    Q_EMIT settingsChanged();
    Q_EMIT changed();
    co_return reply;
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

void ServerBrowser::forgetServer()
{
    settingsKnown_ = false;
    settingsAsked_ = false;
    usersKnown_ = false;
    settingsFailure_.reset();
    usersFailure_.reset();
    for (Retry *retry : {&usersRetry_, &settingsRetry_, &usersRefresh_}) {
        retry->pause.reset();
        retry->timer.stop();
    }
}

QCoro::Task<> ServerBrowser::fetchAttendanceList()
{
    return fetchAttendancePage(picture_.requestedPage);
}

QCoro::Task<> ServerBrowser::fetchAttendancePage(int page)
{
    QPointer<ServerBrowser> self(this);
    const std::uint64_t request = ++listRequest_;
    picture_.requestedPage = page;
    Q_EMIT changed();
    AttendancePageReply reply = co_await calls_.client().fetchAttendancePage(address_.baseUrl(), page);
    if (!self || request != listRequest_)
        co_return;
    if (!reply.answered()) {
        picture_.requestedPage = picture_.pageOnShow ? picture_.pageOnShow->number : 1;
        Q_EMIT changed();
        co_return;
    }
    AttendanceListResponseModel &answer = *reply.data;
    if (answer.data && answer.data->data)
        picture_.serverAttendances = std::move(*answer.data->data);
    else
        picture_.serverAttendances.clear();
    // A server that counts no page still shows the one it answered.
    const std::int64_t count = answer.data ? answer.data->lastPage.value_or(1) : 1;
    picture_.pageOnShow = PageOnShow{page, static_cast<int>(std::clamp<std::int64_t>(count, 1, INT_MAX))};
    ++picture_.serverAttendancesRevision;
    Q_EMIT changed();
}

} // namespace rollmere
