#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/request_failure.h"
#include "app/services/server_access.h"
#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

struct ApiTimeouts
{
    // The users request and the base-URL check.
    std::chrono::milliseconds users{std::chrono::seconds(10)};
    // The settings request, an attendance page and the base of a submission's limit: the bound
    // after which the client gives up on a server that never completes its answer.
    std::chrono::milliseconds client{std::chrono::seconds(60)};
    // Added to a submission's limit for every MiB of its body: a large body may take the server
    // longer to store than a small one, and a post given up while the server stores it would be
    // sent again.
    std::chrono::milliseconds postPerMebibyte{std::chrono::seconds(10)};
};

// How a request ended together with its data, which is there only when the server answered as
// asked: a failure never leaves an empty list or an empty model behind for a caller to take.
template <typename T> struct ServerReply
{
    RequestEnd end = RequestEnd::Unreachable;
    // The answer's data; present exactly when end is Answered.
    std::optional<T> data;
    // The HTTP status, 0 when the server did not answer.
    int status = 0;
    QString reasonPhrase;
    QString detail;

    bool answered() const { return end == RequestEnd::Answered; }
    RequestFailure failure() const { return RequestFailure{end, status, reasonPhrase, detail}; }
};

// A post's answer carries nothing the client uses: it is only logged.
struct StoreReceipt
{
};

using UsersReply = ServerReply<std::vector<UserDataModel>>;
using SettingsReply = ServerReply<SettingResponseModel>;
using StoreReply = ServerReply<StoreReceipt>;
using AttendancePageReply = ServerReply<AttendanceListResponseModel>;

// A base URL is accepted when the server answered its users request with status 200, whatever
// the body holds; the users are the reply's data when the body could be read.
inline bool baseUrlAccepted(const UsersReply &reply)
{
    return reply.status == 200 && (reply.end == RequestEnd::Answered || reply.end == RequestEnd::Unreadable);
}

// A check that was not accepted for a reason that may pass by itself: a server that is down,
// restarting, overloaded or behind a proxy that cannot reach it answers otherwise a little later.
// Another 4xx says the address or the token is wrong.
inline bool baseUrlCheckMayPass(const UsersReply &reply)
{
    switch (reply.end) {
    case RequestEnd::Unreachable:
    case RequestEnd::TimedOut:
        return true;
    case RequestEnd::OtherStatus:
        return reply.status >= 500 || reply.status == 408 || reply.status == 429;
    default:
        return false;
    }
}

// {"attendance_groups":[...]} of the groups, in their order, as postAttendance sends it.
std::string submissionBody(std::vector<nlohmann::ordered_json> groups);

// The client of the attendance server. Every request returns how it ended with its data; nothing
// is shown to the operator from here, and the debug lines are the only other output. The
// operations copy what they need, so a client may be a temporary of the awaiting expression.
// Every request carries the access's token and trusts its extra CAs.
class AttendanceServerClient
{
public:
    explicit AttendanceServerClient(ApiTimeouts timeouts = {}, ServerAccess access = {});

    // GET /api/users: the users that have a card number.
    QCoro::Task<UsersReply> fetchUsers(QString baseUrl) const;

    // GET /api/attendance-setting: the settings envelope, read as UTF-8 whatever is declared.
    QCoro::Task<SettingsReply> fetchSettings(QString baseUrl) const;

    // POST /api/attendance-store with `body`, {"attendance_groups":[...]}. Answered when the server
    // answered 200 or 201 with a JSON body: the groups are stored. `timeLimit` bounds the exchange;
    // zero takes the client bound and the body's share of postPerMebibyte.
    QCoro::Task<StoreReply> postAttendance(QString baseUrl, std::string body,
                                           std::chrono::milliseconds timeLimit = {}) const;

    // GET /api/attendance-list?page=N, bounded like the settings request.
    QCoro::Task<AttendancePageReply> fetchAttendancePage(QString baseUrl, int page) const;

    // The users request as the check of a base URL (see baseUrlAccepted).
    QCoro::Task<UsersReply> checkBaseUrl(QString baseUrl) const;

    // The limit postAttendance gives a body of `bytes` when none is given.
    std::chrono::milliseconds postTimeLimit(std::size_t bytes) const;

private:
    ApiTimeouts timeouts_;
    ServerAccess access_;
};

} // namespace rollmere
