#include "server/attendance_server.h"

#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "server/attendance_page.h"
#include "server/attendance_store.h"
#include "server/invalid_submission.h"
#include "server/listen_address.h"
#include "server/submission_parser.h"

namespace rollmere::server {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char *jsonType = "application/json";
constexpr const char *listPath = "/api/attendance-list";

void answer(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(body.dump(), jsonType);
}

void answerMessage(httplib::Response &res, int status, const std::string &message)
{
    answer(res, status, Json{{"message", message}});
}

// The Host header goes into the page URLs; anything but a plain host[:port] falls back to the
// address the server listens on.
bool isPlainHost(const std::string &host)
{
    if (host.empty() || host.size() > 255)
        return false;
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
        if (!ok)
            return false;
    }
    return true;
}

std::string reasonOf(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 413:
        return "Payload Too Large";
    default:
        return "Request failed with status " + std::to_string(status);
    }
}

} // namespace

AttendanceServer::AttendanceServer(AttendanceStore &store, ServerOptions options)
    : store_(store), options_(options), http_(std::make_unique<httplib::Server>())
{
    if (options_.perPage < 1)
        throw std::invalid_argument("per page must be at least 1");
    http_->set_payload_max_length(options_.maxBodyBytes);
    addRoutes();
}

AttendanceServer::~AttendanceServer()
{
    stop();
}

int AttendanceServer::bind(const std::string &host, int port)
{
    const int bound =
        port == 0 ? http_->bind_to_any_port(host) : (http_->bind_to_port(host, port) ? port : -1);
    if (bound < 0)
        throw std::runtime_error("cannot listen on " + ListenAddress{host, port}.urlHost() + ":" +
                                 std::to_string(port));
    fallbackHost_ = ListenAddress{host, bound}.urlHost() + ":" + std::to_string(bound);
    return bound;
}

void AttendanceServer::run()
{
    running_ = true;
    if (!stopRequested_)
        http_->listen_after_bind();
    running_ = false;
}

void AttendanceServer::stop()
{
    stopRequested_ = true;
    // The accept loop only honours stop() once it has started; wait for that or for run() to end.
    while (running_) {
        if (http_->is_running()) {
            http_->stop();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AttendanceServer::addRoutes()
{
    http_->Get("/api/users", [this](const httplib::Request &, httplib::Response &res) {
        Json data = Json::array();
        for (const UserDataModel &user : store_.users())
            data.push_back(user.toJson());
        answer(res, 200, Json{{"message", "Users retrieved successfully."}, {"data", std::move(data)}});
    });

    http_->Get("/api/attendance-setting", [this](const httplib::Request &, httplib::Response &res) {
        Json data = Json::array();
        for (const SettingDataModel &setting : store_.settings())
            data.push_back(setting.toJson());
        answer(res, 200,
               Json{{"message", "Attendance settings retrieved successfully."}, {"data", std::move(data)}});
    });

    http_->Post("/api/attendance-store", [this](const httplib::Request &req, httplib::Response &res) {
        try {
            const std::size_t stored = store_.store(parseSubmission(req.body));
            answer(res, 200,
                   Json{{"message", "Attendance stored successfully."},
                        {"stored", static_cast<std::int64_t>(stored)}});
        } catch (const InvalidSubmission &e) {
            answerMessage(res, 422, e.what());
        }
    });

    http_->Get(listPath, [this](const httplib::Request &req, httplib::Response &res) {
        const std::int64_t page = requestedPage(req.get_param_value("page"));
        const std::int64_t perPage = options_.perPage;
        AttendanceRows rows;
        // Pages past the end need no rows, and their offset could overflow.
        if (page <= pageCount(std::numeric_limits<std::int64_t>::max(), perPage))
            rows = store_.page((page - 1) * perPage, perPage);
        else
            rows.total = store_.page(0, 0).total;
        const std::string host = req.get_header_value("Host");
        const std::string path = "http://" + (isPlainHost(host) ? host : fallbackHost_) + listPath;
        const AttendanceListResponseDataModel data =
            buildAttendancePage(std::move(rows.rows), rows.total, page, perPage, path);
        answer(res, 200,
               Json{{"message", "Attendance list retrieved successfully."}, {"data", data.toJson()}});
    });

    http_->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty())
            answerMessage(res, res.status, reasonOf(res.status));
    });

    http_->set_exception_handler(
        [](const httplib::Request &req, httplib::Response &res, std::exception_ptr error) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(error);
            } catch (const std::exception &e) {
                what = e.what();
            } catch (...) {
            }
            debugLog("rollmere-server 🚨 " + req.method + " " + req.path + " failed: " + what);
            answerMessage(res, 500, "Server error.");
        });

    if (options_.logRequests) {
        http_->set_logger([](const httplib::Request &req, const httplib::Response &res) {
            debugLog("rollmere-server " + req.method + " " + req.target + " " + std::to_string(res.status));
        });
    }
}

} // namespace rollmere::server
