#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/services/operator_messages.h"
#include "app/services/server_access.h"
#include "wire/attendance_list_response_model.h"
#include "wire/setting_data_model.h"
#include "wire/user_data_model.h"

namespace rollmere {

struct ApiTimeouts
{
    // The users request and the base-URL check.
    std::chrono::milliseconds users{std::chrono::seconds(10)};
    // The settings request and the submission: the bound after which the HTTP client itself
    // gives up on a server that never completes its answer.
    std::chrono::milliseconds client{std::chrono::seconds(60)};
};

// A settings request's envelope, and whether the server answered it with status 200 and a readable
// body: an empty envelope then means the server holds no settings, not that the request failed.
struct SettingsAnswer
{
    SettingResponseModel response;
    bool answered = false;
};

// How a submission ended.
struct SubmissionResult
{
    // The server answered 200 or 201 with a JSON body: the groups are stored.
    bool stored = false;
    // The HTTP status, 0 when no answer arrived.
    int status = 0;
};

// The client's calls to the attendance server. No call lets a failure escape once it has started:
// failures become debug lines, operator messages and empty results. The operations copy what they
// need, so an ApiMethods may be a temporary of the awaiting expression. Every request carries the
// access's token and trusts its extra CAs.
class ApiMethods
{
public:
    explicit ApiMethods(std::shared_ptr<OperatorMessages> messages, ApiTimeouts timeouts = {},
                        ServerAccess access = {});

    // The server's users that have a card number; empty on any failure.
    QCoro::Task<std::vector<UserDataModel>> getUserListFromAPIMethod(QString baseUrl) const;

    // The settings envelope; an empty one on any failure.
    QCoro::Task<SettingResponseModel> getAttendanceSettings(QString baseUrl) const;

    // The same, telling also whether the server answered.
    QCoro::Task<SettingsAnswer> getAttendanceSettingsAnswer(QString baseUrl) const;

    // Posts the groups under "attendance_groups"; reports only to the debug log.
    QCoro::Task<> submitAttendance(QString baseUrl, std::vector<nlohmann::ordered_json> groups) const;
    // The same, telling also whether the groups were stored.
    QCoro::Task<SubmissionResult> submitAttendanceResult(QString baseUrl,
                                                         std::vector<nlohmann::ordered_json> groups) const;
    // The same with the body already encoded, {"attendance_groups":[...]} as the JSON library
    // writes it: the request and the debug lines are the same. Large submissions are encoded
    // without building the groups' JSON objects.
    QCoro::Task<SubmissionResult> submitAttendanceBody(QString baseUrl, std::string body) const;

    // One page of the server's attendance list ("/api/attendance-list?page=N"), bounded like the
    // settings request. Nothing when the request failed or the answer is not a page; reports only
    // to the debug log.
    QCoro::Task<std::optional<AttendanceListResponseModel>> getAttendanceList(QString baseUrl,
                                                                              int page) const;

    // 1 when the server answers its users request with status 200, else 0.
    QCoro::Task<int> checkBaseURLIsOkOrNot(QString baseUrl) const;

private:
    std::shared_ptr<OperatorMessages> messages_;
    ApiTimeouts timeouts_;
    ServerAccess access_;
};

} // namespace rollmere
