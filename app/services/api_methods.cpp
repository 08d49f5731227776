#include "app/services/api_methods.h"

#include <exception>
#include <string>
#include <utility>

#include <QUrl>

#include "app/services/http_exchange.h"
#include "app/services/response_text.h"
#include "common/debug_log.h"

namespace rollmere {

namespace {

using Json = nlohmann::ordered_json;
using Messages = std::shared_ptr<OperatorMessages>;

constexpr char jsonMediaType[] = "application/json";

std::string toStd(const QString &text)
{
    return text.toStdString();
}

QString fromStd(const std::string &text)
{
    return QString::fromStdString(text);
}

// Dumping never throws on text that is not valid UTF-8; such bytes are replaced.
std::string dumpJson(const Json &value)
{
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Servers speaking HTTP/2 send no reason phrase; the operator still needs to see what failed.
QString reasonOrStatus(const HttpResult &result)
{
    if (!result.reasonPhrase.isEmpty())
        return result.reasonPhrase;
    // A 404 without a reason phrase is shown as "HTTP 404".
    return QStringLiteral("HTTP ") + QString::number(result.status);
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

// The token goes only into the request's header; nothing that is logged or shown is built from it.
HttpRequest withAccess(HttpRequest request, const ServerAccess &access)
{
    // Without a token the header is left out altogether, so no bare "Bearer " is sent.
    if (!access.apiToken.isEmpty())
        request.headers.emplace_back("Authorization", "Bearer " + access.apiToken);
    // Every request built here passes through this function, so certificates and cancellation
    // apply to each of them.
    request.extraCaCertificates = access.extraCaCertificates;
    request.cancellation = access.cancellation;
    return request;
}

HttpRequest usersProbe(QUrl url, std::chrono::milliseconds timeout, const ServerAccess &access)
{
    HttpRequest request;
    request.url = std::move(url);
    request.headers = {{"Accept", jsonMediaType}};
    request.timeout = timeout;
    return withAccess(std::move(request), access);
}

// The failure classes shared by the users call and the base-URL check, which log under one label.
void reportUsersClientError(OperatorMessages &messages, const QString &errorText)
{
    messages.showMessage(errorText);
    // The switch is tested first so that the line is put together only when it will be logged;
    // fixed texts are passed to debugLog directly.
    if (debugLogEnabled())
        debugLog("getUserListFromAPIMethod ❌ Client error: " + toStd(errorText));
}

// A timeout of the users address is only logged; unlike a transport failure, it shows the operator
// nothing.
void reportUsersTimeout()
{
    debugLog("getUserListFromAPIMethod ❌ Request timed out.");
}

// Parameters are taken by value because the coroutine's frame must own them while the request is
// under way. An empty list means either a failure or a server without users that have a card, and
// the caller can't tell which.
QCoro::Task<std::vector<UserDataModel>> fetchUsers(Messages messages, ServerAccess access,
                                                   std::chrono::milliseconds timeout, QString baseUrl)
{
    const QString address = baseUrl + QStringLiteral("/api/users");
    const QUrl url(address);
    if (!url.isValid()) {
        const QString error = invalidUrlText(address, url);
        messages->showMessage(error);
        if (debugLogEnabled())
            debugLog("getUserListFromAPIMethod ❌ " + toStd(error));
        co_return {};
    }

    const HttpResult result = co_await sendHttpRequest(usersProbe(url, timeout, access));
    if (result.outcome == HttpResult::Outcome::TransportFailure) {
        reportUsersClientError(*messages, result.errorText);
        co_return {};
    }
    if (result.outcome == HttpResult::Outcome::TimedOut) {
        reportUsersTimeout();
        co_return {};
    }
    // Only 200 is accepted; another success code such as 204 is reported like an error.
    if (result.status != 200) {
        messages->showMessage(reasonOrStatus(result));
        if (debugLogEnabled())
            debugLog(serverErrorLine(result));
        co_return {};
    }

    try {
        const Json document = parseJsonText(decodeResponseText(result.body, result.contentType));
        UserResponseModel response = UserResponseModel::fromJson(document);
        std::vector<UserDataModel> users;
        // value_or yields a temporary vector that the loop keeps alive, so users can be moved out
        // of it. A response without data gives an empty list.
        for (UserDataModel &user : response.data.value_or(std::vector<UserDataModel>{})) {
            // Users whose card number is absent or empty are dropped here, so the result can be
            // shorter than the server's list.
            if (user.cardNo && !user.cardNo->empty())
                users.push_back(std::move(user));
        }
        co_return users;
    } catch (const Json::parse_error &) {
        // The JSON handlers must stand before the general one: parse_error is a std::exception too
        // and would otherwise be shown to the operator instead of just logged.
        debugLog("getUserListFromAPIMethod ❌ Invalid JSON format.");
    } catch (const ResponseFormatError &) {
        debugLog("getUserListFromAPIMethod ❌ Invalid JSON format.");
    } catch (const std::exception &e) {
        messages->showMessage(fromStd(e.what()));
        if (debugLogEnabled())
            debugLog("getUserListFromAPIMethod ❌ Unexpected error: " + std::string(e.what()));
    }
    co_return {};
}

// Returns the parsed settings with the flag true only for a 200 whose body could be read as
// settings. All other paths return a default answer.
QCoro::Task<SettingsAnswer> fetchSettings(Messages messages, ServerAccess access,
                                          std::chrono::milliseconds timeout, QString baseUrl)
{
    const QUrl url(baseUrl + QStringLiteral("/api/attendance-setting"));
    if (!url.isValid()) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
        co_return {};
    }

    HttpRequest request;
    request.url = url;
    request.timeout = timeout;
    const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
    if (result.outcome != HttpResult::Outcome::Response) {
        // A timeout is shown to the operator here, with the limit and the address, since the
        // exchange's own error text is used only for transport failures.
        const QString error = result.outcome == HttpResult::Outcome::TimedOut
                                  ? clientTimeoutText(url, timeout)
                                  : result.errorText;
        messages->showMessage(error);
        if (debugLogEnabled())
            debugLog("getAttendanceSettings ❌ Client error: " + toStd(error));
        co_return {};
    }

    try {
        // The body is read as UTF-8 whatever content type the server names, unlike the users and
        // attendance answers.
        const QString text = decodeUtf8Text(result.body);
        if (result.status == 200)
            co_return SettingsAnswer{SettingResponseModel::fromJson(parseJsonText(text)), true};

        // Shown before the body is parsed, so the operator learns of the failure even if the error
        // body is not JSON, in which case parsing jumps to a handler below.
        messages->showMessage(reasonOrStatus(result));
        const Json document = parseJsonText(text);
        if (debugLogEnabled()) {
            debugLog("getAttendanceSettings ❌ response: " + dumpJson(document));
            debugLog("getAttendanceSettings ❌ Failed with status: " + std::to_string(result.status));
            debugLog("getAttendanceSettings 🔴 Reason: " + toStd(result.reasonPhrase));
        }
    } catch (const Json::parse_error &) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
    } catch (const ResponseFormatError &) {
        debugLog("getAttendanceSettings ❌ JSON format error.");
    } catch (const std::exception &e) {
        messages->showMessage(fromStd(e.what()));
        if (debugLogEnabled())
            debugLog("getAttendanceSettings ❌ Unexpected error: " + std::string(e.what()));
    }
    co_return {};
}

// Carries a failure's text from the middle of postGroups to its own handler, which logs it; it
// does not leave that function.
class SubmissionError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Posts the groups, or a body already encoded from them when `groups` holds nothing.
QCoro::Task<SubmissionResult> postGroups(ServerAccess access, std::chrono::milliseconds timeout,
                                         QString baseUrl, std::optional<std::vector<Json>> groups,
                                         std::string encoded)
{
    SubmissionResult outcome;
    // There is no portable stack trace; the second failure line names the step instead.
    std::string step = "building the URL";
    try {
        const QString address = baseUrl + QStringLiteral("/api/attendance-store");
        const QUrl url(address);
        if (!url.isValid())
            throw SubmissionError(toStd(invalidUrlText(address, url)));
        if (debugLogEnabled())
            debugLog("🌿 Sending POST to: " + toStd(printableUrl(address)));

        step = "encoding the body";
        if (groups) {
            Json envelope = Json::object();
            envelope["attendance_groups"] = Json::array();
            for (Json &group : *groups)
                envelope["attendance_groups"].push_back(std::move(group));
            encoded = dumpJson(envelope);
        }
        const std::string &body = encoded;
        if (debugLogEnabled())
            debugLog("📦 Request Body: " + body);

        step = "sending the request";
        HttpRequest request;
        request.method = "POST";
        request.url = url;
        request.headers = {{"Accept", jsonMediaType},
                           {"Content-Type", QByteArray(jsonMediaType) + "; charset=utf-8"}};
        request.body = QByteArray::fromStdString(body);
        request.timeout = timeout;
        const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
        if (result.outcome == HttpResult::Outcome::TimedOut)
            throw SubmissionError(toStd(clientTimeoutText(url, timeout)));
        if (result.outcome == HttpResult::Outcome::TransportFailure)
            throw SubmissionError(toStd(result.errorText));

        step = "reading the response";
        outcome.status = result.status;
        if (debugLogEnabled())
            debugLog("📨 Status Code: " + std::to_string(result.status));
        const QString text = decodeResponseText(result.body, result.contentType);
        if (debugLogEnabled())
            debugLog("📨 Response Body: " + toStd(text));
        if (result.status == 200 || result.status == 201) {
            // Parsed also with the log off: a success body that is not JSON is a failed submission.
            const Json answer = parseJsonText(text);
            if (debugLogEnabled())
                debugLog("✅ Attendance submitted: " + dumpJson(answer));
            outcome.stored = true;
        } else if (debugLogEnabled()) {
            debugLog("❌ Submission failed: " + toStd(text));
        }
    } catch (const std::exception &e) {
        if (debugLogEnabled()) {
            debugLog("🚨 Exception during attendance submission: " + std::string(e.what()));
            debugLog("🚨 at ApiMethods::submitAttendance while " + step);
        }
    }
    co_return outcome;
}

QCoro::Task<std::optional<AttendanceListResponseModel>>
fetchAttendancePage(ServerAccess access, std::chrono::milliseconds timeout, QString baseUrl, int page)
{
    const QUrl url(baseUrl + QStringLiteral("/api/attendance-list?page=") + QString::number(page));
    if (debugLogEnabled())
        debugLog("fetchAttendanceList url : " + toStd(printableUrl(url)));
    try {
        if (!url.isValid())
            throw std::invalid_argument(toStd(urlErrorText(url)));
        HttpRequest request;
        request.url = url;
        request.timeout = timeout;
        const HttpResult result = co_await sendHttpRequest(withAccess(std::move(request), access));
        if (result.outcome == HttpResult::Outcome::TimedOut)
            throw std::runtime_error(toStd(clientTimeoutText(url, timeout)));
        if (result.outcome == HttpResult::Outcome::TransportFailure)
            throw std::runtime_error(toStd(result.errorText));
        if (result.status != 200) {
            if (debugLogEnabled())
                debugLog("Failed to fetch attendance. Status code: " + std::to_string(result.status));
            co_return std::nullopt;
        }
        const Json document = parseJsonText(decodeResponseText(result.body, result.contentType));
        if (debugLogEnabled())
            debugLog("fetchAttendanceList List : " + dumpJson(document));
        if (!document.is_object())
            throw std::runtime_error("the attendance list is not a JSON object");
        co_return AttendanceListResponseModel::fromJson(document);
    } catch (const std::exception &e) {
        if (debugLogEnabled())
            debugLog("Error fetching attendance list: " + std::string(e.what()));
    }
    co_return std::nullopt;
}

// Answers 1 when the users address responds with 200 and 0 otherwise. The body is not looked at,
// so any server giving 200 at that address passes.
QCoro::Task<int> probeBaseUrl(Messages messages, ServerAccess access, std::chrono::milliseconds timeout,
                              QString baseUrl)
{
    const QString address = baseUrl + QStringLiteral("/api/users");
    const QUrl url(address);
    if (!url.isValid()) {
        messages->showMessage(QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red);
        if (debugLogEnabled())
            debugLog("getUserListFromAPIMethod ❌ " + toStd(invalidUrlText(address, url)));
        co_return 0;
    }

    const HttpResult result = co_await sendHttpRequest(usersProbe(url, timeout, access));
    // A failed connection shows its own error text, not the wrong-URL message, which is kept for
    // invalid addresses and for answers other than 200.
    if (result.outcome == HttpResult::Outcome::TransportFailure) {
        reportUsersClientError(*messages, result.errorText);
        co_return 0;
    }
    if (result.outcome == HttpResult::Outcome::TimedOut) {
        reportUsersTimeout();
        co_return 0;
    }
    if (result.status == 200) {
        messages->showMessage(QStringLiteral("Base url is correct"), SnackBarBackground::Green);
        co_return 1;
    }
    messages->showMessage(QStringLiteral("Wrong base URL inserted."), SnackBarBackground::Red);
    if (debugLogEnabled())
        debugLog(serverErrorLine(result));
    co_return 0;
}

} // namespace

ApiMethods::ApiMethods(std::shared_ptr<OperatorMessages> messages, ApiTimeouts timeouts, ServerAccess access)
    : messages_(std::move(messages)), timeouts_(timeouts), access_(std::move(access))
{}

// Messages and access data are copied into the coroutine's parameters, so the running task doesn't
// reach back into this object.
QCoro::Task<std::vector<UserDataModel>> ApiMethods::getUserListFromAPIMethod(QString baseUrl) const
{
    return fetchUsers(messages_, access_, timeouts_.users, std::move(baseUrl));
}

QCoro::Task<SettingResponseModel> ApiMethods::getAttendanceSettings(QString baseUrl) const
{
    // Drops the flag, so a failed read looks like default settings; getAttendanceSettingsAnswer
    // keeps the two apart.
    co_return (co_await fetchSettings(messages_, access_, timeouts_.client, std::move(baseUrl))).response;
}

QCoro::Task<SettingsAnswer> ApiMethods::getAttendanceSettingsAnswer(QString baseUrl) const
{
    return fetchSettings(messages_, access_, timeouts_.client, std::move(baseUrl));
}

QCoro::Task<> ApiMethods::submitAttendance(QString baseUrl, std::vector<nlohmann::ordered_json> groups) const
{
    // The result is discarded: the caller learns that the submission has ended, not whether it was
    // stored.
    co_await postGroups(access_, timeouts_.client, std::move(baseUrl), std::move(groups), std::string());
}

QCoro::Task<SubmissionResult>
ApiMethods::submitAttendanceResult(QString baseUrl, std::vector<nlohmann::ordered_json> groups) const
{
    // The vector becomes a filled optional even when it is empty, so a request is sent in that
    // case too.
    return postGroups(access_, timeouts_.client, std::move(baseUrl), std::move(groups), std::string());
}

QCoro::Task<SubmissionResult> ApiMethods::submitAttendanceBody(QString baseUrl, std::string body) const
{
    // nullopt selects the ready-made body, which is sent unchanged and not checked for being JSON.
    return postGroups(access_, timeouts_.client, std::move(baseUrl), std::nullopt, std::move(body));
}

QCoro::Task<std::optional<AttendanceListResponseModel>> ApiMethods::getAttendanceList(QString baseUrl,
                                                                                      int page) const
{
    return fetchAttendancePage(access_, timeouts_.client, std::move(baseUrl), page);
}

QCoro::Task<int> ApiMethods::checkBaseURLIsOkOrNot(QString baseUrl) const
{
    // Uses the users timeout, as it requests the same address as the user list.
    return probeBaseUrl(messages_, access_, timeouts_.users, std::move(baseUrl));
}

} // namespace rollmere
