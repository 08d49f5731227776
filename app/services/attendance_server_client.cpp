#include "app/services/attendance_server_client.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include "app/services/http_exchange.h"
#include "app/services/response_text.h"
#include "common/debug_log.h"

namespace rollmere {

namespace {

using Json = nlohmann::ordered_json;

constexpr char jsonMediaType[] = "application/json";
constexpr std::size_t mebibyte = std::size_t{1} << 20;
// Bodies from this size on are read on a worker thread: the users of a large school take a few
// hundred milliseconds to read, which would hold the event loop, and the window, still.
constexpr qsizetype readAwayFrom = 64 * 1024;

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// Dumping never throws on text that is not valid UTF-8; such bytes are replaced.
std::string dumpJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string serverErrorLine(const HttpResult &result)
{
    return "getUserListFromAPIMethod ❌ Server error: " + std::to_string(result.status) + " " +
           toStd(result.reasonPhrase);
}

QString clientTimeoutText(const QUrl &url, std::chrono::milliseconds timeout)
{
    return QStringLiteral("No complete answer within ") + QString::number(timeout.count()) +
           QStringLiteral(" ms, request given up, uri=") + printableUrl(url);
}

QString invalidUrlText(const QString &address, const QUrl &url)
{
    return QStringLiteral("Invalid URL \"") + printableUrl(address) + QStringLiteral("\": ") +
           urlErrorText(url);
}

// The token goes only into the request's header; nothing that is logged or returned is built from it.
HttpRequest withAccess(HttpRequest request, const ServerAccess &access)
{
    if (!access.apiToken.isEmpty())
        request.headers.emplace_back("Authorization", "Bearer " + access.apiToken);
    request.extraCaCertificates = access.extraCaCertificates;
    request.cancellation = access.cancellation;
    return request;
}

template <typename T> ServerReply<T> failed(RequestEnd end, QString detail)
{
    ServerReply<T> reply;
    reply.end = end;
    reply.detail = std::move(detail);
    return reply;
}

// An exchange that brought no answer: its end and the text that says why.
template <typename T>
ServerReply<T> notAnswered(const HttpResult &result, const ServerAccess &access, const QUrl &url,
                           std::chrono::milliseconds timeout)
{
    if (result.outcome == HttpResult::Outcome::TimedOut)
        return failed<T>(RequestEnd::TimedOut, clientTimeoutText(url, timeout));
    const bool stopped = access.cancellation && access.cancellation->cancelled();
    return failed<T>(stopped ? RequestEnd::Cancelled : RequestEnd::Unreachable, result.errorText);
}

template <typename T>
ServerReply<T> answeredWith(const HttpResult &result, RequestEnd end, QString detail = {})
{
    ServerReply<T> reply;
    reply.end = end;
    reply.status = result.status;
    reply.reasonPhrase = result.reasonPhrase;
    reply.detail = std::move(detail);
    return reply;
}

// How reading a body ended: its value, or which kind of error stopped it and the error's text. Made
// on whichever thread read the body; reported on the event loop's.
template <typename T> struct ReadBody
{
    enum class Error {
        None,
        // Not JSON.
        Json,
        // Not text in its charset, or JSON nested too deeply.
        Format,
        // JSON of another shape than the answer's.
        Other,
    };

    std::optional<T> value;
    Error error = Error::None;
    std::string what;
};

// Runs `read(body, contentType)`, on a worker thread for a large body, and hands the outcome back
// to the awaiting coroutine on its own thread. Shared, so that handing it back copies no value.
template <typename T, typename Read>
QCoro::Task<std::shared_ptr<ReadBody<T>>> readBody(QByteArray body, QByteArray contentType, Read read)
{
    const bool away = body.size() >= readAwayFrom;
    auto run = [body = std::move(body), contentType = std::move(contentType), read] {
        auto outcome = std::make_shared<ReadBody<T>>();
        try {
            outcome->value = read(body, contentType);
        } catch (const Json::parse_error &e) {
            outcome->error = ReadBody<T>::Error::Json;
            outcome->what = e.what();
        } catch (const ResponseFormatError &e) {
            outcome->error = ReadBody<T>::Error::Format;
            outcome->what = e.what();
        } catch (const std::exception &e) {
            outcome->error = ReadBody<T>::Error::Other;
            outcome->what = e.what();
        }
        return outcome;
    };
    if (!away)
        co_return run();
    co_return co_await QtConcurrent::run(std::move(run));
}

std::vector<UserDataModel> usersWithCards(const Json &document)
{
    UserResponseModel response = UserResponseModel::fromJson(document);
    std::vector<UserDataModel> users;
    for (UserDataModel &user : response.data.value_or(std::vector<UserDataModel>{})) {
        if (user.cardNo && !user.cardNo->empty())
            users.push_back(std::move(user));
    }
    return users;
}

// The users request, for the users themselves or as the base-URL check; the check writes no line
// about the body, which it does not need.
QCoro::Task<UsersReply> requestUsers(ServerAccess access, std::chrono::milliseconds timeout, QString baseUrl,
                                     bool check)
{
    const QString address = baseUrl + QStringLiteral("/api/users");
    const QUrl url(address);
    if (!url.isValid()) {
        const QString error = invalidUrlText(address, url);
        if (debugLogEnabled())
            debugLog("getUserListFromAPIMethod ❌ " + toStd(error));
        co_return failed<std::vector<UserDataModel>>(RequestEnd::Unreachable, error);
    }

    HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", jsonMediaType}};
    request.timeout = timeout;
    const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
    if (result.outcome == HttpResult::Outcome::TimedOut) {
        debugLog("getUserListFromAPIMethod ❌ Request timed out.");
        co_return notAnswered<std::vector<UserDataModel>>(result, access, url, timeout);
    }
    if (result.outcome == HttpResult::Outcome::TransportFailure) {
        if (debugLogEnabled())
            debugLog("getUserListFromAPIMethod ❌ Client error: " + toStd(result.errorText));
        co_return notAnswered<std::vector<UserDataModel>>(result, access, url, timeout);
    }
    if (result.status != 200) {
        if (debugLogEnabled())
            debugLog(serverErrorLine(result));
        co_return answeredWith<std::vector<UserDataModel>>(result, RequestEnd::OtherStatus);
    }

    using Read = ReadBody<std::vector<UserDataModel>>;
    const std::shared_ptr<Read> read = co_await readBody<std::vector<UserDataModel>>(
        result.body, result.contentType, [](const QByteArray &body, const QByteArray &contentType) {
            return usersWithCards(parseJsonText(decodeResponseText(body, contentType)));
        });
    if (read->value) {
        UsersReply reply = answeredWith<std::vector<UserDataModel>>(result, RequestEnd::Answered);
        reply.data = std::move(read->value);
        co_return reply;
    }
    if (!check && read->error != Read::Error::Other)
        debugLog("getUserListFromAPIMethod ❌ Invalid JSON format.");
    else if (!check && debugLogEnabled())
        debugLog("getUserListFromAPIMethod ❌ Unexpected error: " + read->what);
    co_return answeredWith<std::vector<UserDataModel>>(result, RequestEnd::Unreadable,
                                                       QString::fromStdString(read->what));
}

QCoro::Task<SettingsReply> requestSettings(ServerAccess access, std::chrono::milliseconds timeout,
                                           QString baseUrl)
{
    const QString address = baseUrl + QStringLiteral("/api/attendance-setting");
    const QUrl url(address);
    if (!url.isValid()) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
        co_return failed<SettingResponseModel>(RequestEnd::Unreachable, invalidUrlText(address, url));
    }

    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
    if (result.outcome != HttpResult::Outcome::Response) {
        SettingsReply reply = notAnswered<SettingResponseModel>(result, access, url, timeout);
        if (debugLogEnabled())
            debugLog("getAttendanceSettings ❌ Client error: " + toStd(reply.detail));
        co_return reply;
    }

    const RequestEnd unreadable = result.status == 200 ? RequestEnd::Unreadable : RequestEnd::OtherStatus;
    QString detail;
    try {
        const QString text = decodeUtf8Text(result.body);
        if (result.status == 200) {
            SettingsReply reply = answeredWith<SettingResponseModel>(result, RequestEnd::Answered);
            reply.data = SettingResponseModel::fromJson(parseJsonText(text));
            co_return reply;
        }
        const Json document = parseJsonText(text);
        if (debugLogEnabled()) {
            debugLog("getAttendanceSettings ❌ response: " + dumpJson(document));
            debugLog("getAttendanceSettings ❌ Failed with status: " + std::to_string(result.status));
            debugLog("getAttendanceSettings 🔴 Reason: " + toStd(result.reasonPhrase));
        }
        co_return answeredWith<SettingResponseModel>(result, RequestEnd::OtherStatus);
    } catch (const Json::parse_error &e) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
        detail = QString::fromStdString(e.what());
    } catch (const ResponseFormatError &e) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
        detail = QString::fromStdString(e.what());
    } catch (const std::exception &e) {
        if (debugLogEnabled())
            debugLog("getAttendanceSettings ❌ Unexpected error: " + std::string(e.what()));
        detail = QString::fromStdString(e.what());
    }
    co_return answeredWith<SettingResponseModel>(result, unreadable, detail);
}

QCoro::Task<StoreReply> postBody(ServerAccess access, std::chrono::milliseconds timeout, QString baseUrl,
                                 std::string body)
{
    // There is no portable stack trace; the second failure line names the step instead.
    std::string step = "building the URL";
    StoreReply reply;
    try {
        const QString address = baseUrl + QStringLiteral("/api/attendance-store");
        const QUrl url(address);
        if (!url.isValid()) {
            reply = failed<StoreReceipt>(RequestEnd::Unreachable, invalidUrlText(address, url));
            throw std::invalid_argument(toStd(reply.detail));
        }
        if (debugLogEnabled()) {
            debugLog("🌿 Sending POST to: " + toStd(printableUrl(address)));
            debugLog("📦 Request Body: " + body);
        }

        step = "sending the request";
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Accept", jsonMediaType},
                           {"Content-Type", QByteArray(jsonMediaType) + "; charset=utf-8"}};
        request.body = QByteArray::fromStdString(body);
        body = {};
        request.timeout = timeout;
        const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
        if (result.outcome != HttpResult::Outcome::Response) {
            reply = notAnswered<StoreReceipt>(result, access, url, timeout);
            throw std::runtime_error(toStd(reply.detail));
        }

        step = "reading the response";
        if (debugLogEnabled())
            debugLog("📨 Status Code: " + std::to_string(result.status));
        reply = answeredWith<StoreReceipt>(result, RequestEnd::OtherStatus);
        const QString text = decodeResponseText(result.body, result.contentType);
        if (debugLogEnabled())
            debugLog("📨 Response Body: " + toStd(text));
        if (result.status == 200 || result.status == 201) {
            // A success answer that is not JSON is no proof of a store.
            reply.end = RequestEnd::Unreadable;
            const Json answer = parseJsonText(text);
            if (debugLogEnabled())
                debugLog("✅ Attendance submitted: " + dumpJson(answer));
            reply.end = RequestEnd::Answered;
            reply.data = StoreReceipt{};
        } else if (debugLogEnabled()) {
            debugLog("❌ Submission failed: " + toStd(text));
        }
    } catch (const std::exception &e) {
        if (reply.detail.isEmpty())
            reply.detail = QString::fromStdString(e.what());
        if (debugLogEnabled()) {
            debugLog("🚨 Exception during attendance submission: " + std::string(e.what()));
            debugLog("🚨 at AttendanceServerClient::postAttendance while " + step);
        }
    }
    co_return reply;
}

QCoro::Task<AttendancePageReply> requestPage(ServerAccess access, std::chrono::milliseconds timeout,
                                             QString baseUrl, int page)
{
    const QUrl url(baseUrl + QStringLiteral("/api/attendance-list?page=") + QString::number(page));
    if (debugLogEnabled())
        debugLog("fetchAttendanceList url : " + toStd(printableUrl(url)));
    AttendancePageReply reply;
    try {
        if (!url.isValid()) {
            reply = failed<AttendanceListResponseModel>(RequestEnd::Unreachable, urlErrorText(url));
            throw std::invalid_argument(toStd(urlErrorText(url)));
        }
        HttpRequest request;
        request.url = url;
        request.timeout = timeout;
        const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
        if (result.outcome != HttpResult::Outcome::Response) {
            reply = notAnswered<AttendanceListResponseModel>(result, access, url, timeout);
            throw std::runtime_error(toStd(reply.detail));
        }
        if (result.status != 200) {
            if (debugLogEnabled())
                debugLog("Failed to fetch attendance. Status code: " + std::to_string(result.status));
            co_return answeredWith<AttendanceListResponseModel>(result, RequestEnd::OtherStatus);
        }
        reply = answeredWith<AttendanceListResponseModel>(result, RequestEnd::Unreadable);
        // The page as read, and its text for the debug log when that is written.
        struct Page
        {
            std::optional<std::string> logged;
            std::optional<AttendanceListResponseModel> model;
        };
        const bool logged = debugLogEnabled();
        const std::shared_ptr<ReadBody<Page>> read = co_await readBody<Page>(
            result.body, result.contentType, [logged](const QByteArray &body, const QByteArray &contentType) {
                Page page;
                const Json document = parseJsonText(decodeResponseText(body, contentType));
                if (logged)
                    page.logged = dumpJson(document);
                if (document.is_object())
                    page.model = AttendanceListResponseModel::fromJson(document);
                return page;
            });
        if (!read->value)
            throw std::runtime_error(read->what);
        if (read->value->logged)
            debugLog("fetchAttendanceList List : " + *read->value->logged);
        if (!read->value->model)
            throw std::runtime_error("the attendance list is not a JSON object");
        reply.data = std::move(read->value->model);
        reply.end = RequestEnd::Answered;
        co_return reply;
    } catch (const std::exception &e) {
        if (reply.detail.isEmpty())
            reply.detail = QString::fromStdString(e.what());
        if (debugLogEnabled())
            debugLog("Error fetching attendance list: " + std::string(e.what()));
    }
    co_return reply;
}

} // namespace

std::string submissionBody(std::vector<nlohmann::ordered_json> groups)
{
    Json envelope = Json::object();
    envelope["attendance_groups"] = Json::array();
    for (Json &group : groups)
        envelope["attendance_groups"].push_back(std::move(group));
    return dumpJson(envelope);
}

AttendanceServerClient::AttendanceServerClient(ApiTimeouts timeouts, ServerAccess access)
    : timeouts_(timeouts), access_(std::move(access))
{}

QCoro::Task<UsersReply> AttendanceServerClient::fetchUsers(QString baseUrl) const
{
    return requestUsers(access_, timeouts_.users, std::move(baseUrl), false);
}

QCoro::Task<SettingsReply> AttendanceServerClient::fetchSettings(QString baseUrl) const
{
    return requestSettings(access_, timeouts_.client, std::move(baseUrl));
}

std::chrono::milliseconds AttendanceServerClient::postTimeLimit(std::size_t bytes) const
{
    // Whole MiB rounded up, so every body gets at least one share.
    const auto shares = static_cast<long long>((bytes + mebibyte - 1) / mebibyte);
    return timeouts_.client + timeouts_.postPerMebibyte * shares;
}

QCoro::Task<StoreReply> AttendanceServerClient::postAttendance(QString baseUrl, std::string body,
                                                               std::chrono::milliseconds timeLimit) const
{
    const std::chrono::milliseconds limit = timeLimit.count() > 0 ? timeLimit : postTimeLimit(body.size());
    return postBody(access_, limit, std::move(baseUrl), std::move(body));
}

QCoro::Task<AttendancePageReply> AttendanceServerClient::fetchAttendancePage(QString baseUrl, int page) const
{
    return requestPage(access_, timeouts_.client, std::move(baseUrl), page);
}

QCoro::Task<UsersReply> AttendanceServerClient::checkBaseUrl(QString baseUrl) const
{
    return requestUsers(access_, timeouts_.users, std::move(baseUrl), true);
}

} // namespace rollmere
