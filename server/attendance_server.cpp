#include "server/attendance_server.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "common/debug_log.h"
#include "common/listen_address.h"
#include "server/api_paths.h"
#include "server/attendance_page.h"
#include "server/attendance_store.h"
#include "server/bearer_token.h"
#include "server/guarded_http_server.h"
#include "server/invalid_submission.h"
#include "server/submission_parser.h"

namespace rollmere::server {

namespace {

using Json = nlohmann::ordered_json;

// With the charset parameter the HTTP library does not compress answers: for a client that
// accepts brotli (Qt's does) it would use brotli at its slowest setting, seconds of CPU for a large
// users list, where a plain answer crosses loopback or a local network in milliseconds.
constexpr const char *jsonType = "application/json; charset=utf-8";

// What a web server's maintenance page or a proxy in front of a stopped server answers.
constexpr const char *maintenancePage = R"(<!DOCTYPE html>
<html>
<head><title>503 Service Unavailable</title></head>
<body>
<h1>Service Unavailable</h1>
<p>The server is down for maintenance. Please try again later.</p>
</body>
</html>
)";

void answer(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    // After an error the request may not have been read to its end; the connection ends with it.
    if (status >= 400)
        res.set_header("Connection", "close");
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

bool equalsIgnoringCase(const std::string &text, const std::string &lower)
{
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// A header value echoed in an answer: printable ASCII only, and short.
std::string printable(const std::string &text)
{
    std::string out;
    for (const char c : text.substr(0, 64))
        out += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? c : '?';
    return out;
}

std::string reasonOf(int status)
{
    switch (status) {
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 413:
        return "Payload Too Large";
    case 415:
        return "Unsupported Media Type";
    case 429:
        return "Too Many Requests";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Request failed with status " + std::to_string(status);
    }
}

// A fault's answer in the form the software that sends such a status sends it. Every one closes
// its connection, so that a body left unread is not taken for the next request.
void answerFault(httplib::Response &res, int status)
{
    switch (status) {
    case 503:
        res.status = status;
        res.set_header("Connection", "close");
        res.set_content(maintenancePage, "text/html");
        break;
    case 502:
        // A proxy whose server is gone sends no body at all; the length says so on purpose.
        res.status = status;
        res.set_header("Connection", "close");
        res.set_header("Content-Length", "0");
        break;
    default:
        answerMessage(res, status, reasonOf(status));
    }
}

} // namespace

AttendanceServer::AttendanceServer(AttendanceStore &store, ServerOptions options)
    : store_(store), options_(options), faults_(options.faults),
      http_(std::make_unique<GuardedHttpServer>(options.connection))
{
    if (options_.perPage < 1)
        throw std::invalid_argument("per page must be at least 1");
    http_->set_payload_max_length(options_.maxBodyBytes);
    // An answer's headers and body leave in separate writes; waiting for the client's delayed
    // acknowledgement of the first cost every request 40 ms.
    http_->set_tcp_nodelay(true);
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
    {
        // Taken so that a pause between its check and its wait cannot miss the news.
        std::lock_guard lock(stopMutex_);
    }
    stopped_.notify_all();
    // The accept loop only honours stop() once it has started; wait for that or for run() to end.
    while (running_) {
        if (http_->is_running()) {
            http_->stopAll();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool AttendanceServer::screen(const httplib::Request &req, httplib::Response &res) const
{
    // Checked before the body is read; every refusal also closes the connection, so an unread
    // body is never taken for the next request. A stranger learns nothing else, not even which
    // paths exist.
    if (!options_.apiToken.empty() &&
        (req.get_header_value_count("Authorization") != 1 ||
         !isBearerToken(req.get_header_value("Authorization"), options_.apiToken))) {
        answerMessage(res, 401, "A valid bearer token is required: send \"Authorization: Bearer TOKEN\".");
        res.set_header("WWW-Authenticate", "Bearer");
        return false;
    }
    const std::string encoding = req.get_header_value("Content-Encoding");
    if (!encoding.empty() && !equalsIgnoringCase(encoding, "identity")) {
        answerMessage(res, 415,
                      "Content-Encoding \"" + printable(encoding) +
                          "\" is not accepted; send the body uncompressed.");
        return false;
    }
    const bool hasTransferEncoding = req.has_header("Transfer-Encoding");
    if (hasTransferEncoding && !equalsIgnoringCase(req.get_header_value("Transfer-Encoding"), "chunked")) {
        answerMessage(res, 400, "Only the chunked Transfer-Encoding is accepted.");
        return false;
    }
    const std::string length = req.get_header_value("Content-Length");
    if (req.get_header_value_count("Content-Length") > 1 ||
        !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        answerMessage(res, 400, "Content-Length must be one decimal number.");
        return false;
    }
    const std::uint64_t declared = req.get_header_value<std::uint64_t>("Content-Length");
    const bool hasBody = hasTransferEncoding || declared > 0;
    if (req.path == storePath) {
        if (req.method != "POST") {
            answerMessage(res, 405, reasonOf(405));
            return false;
        }
        if (length.size() > 19 || declared > options_.maxBodyBytes) {
            answerMessage(res, 413, reasonOf(413));
            return false;
        }
        return true;
    }
    if (req.method != "GET" || hasBody) {
        const bool known = req.path == usersPath || req.path == settingsPath || req.path == listPath;
        answerMessage(res, known ? 405 : 404, reasonOf(known ? 405 : 404));
        return false;
    }
    return true;
}

void AttendanceServer::serve(const httplib::Request &req, httplib::Response &res,
                             const std::function<void()> &work)
{
    const std::optional<ServerFault> fault = faults_.next(req.path);
    if (!fault) {
        work();
        return;
    }
    debugLog("fault: " + req.method + " " + req.path + " " + fault->name());
    switch (fault->kind) {
    case ServerFault::Kind::Status:
        answerFault(res, fault->status);
        return;
    case ServerFault::Kind::Close:
        work();
        GuardedHttpServer::withholdAnswer();
        return;
    case ServerFault::Kind::Delay:
        work();
        pause(fault->delay);
        return;
    }
}

void AttendanceServer::pause(std::chrono::milliseconds delay)
{
    std::unique_lock lock(stopMutex_);
    stopped_.wait_for(lock, delay, [this] { return stopRequested_.load(); });
}

void AttendanceServer::storeSubmission(const httplib::Request &req, httplib::Response &res,
                                       const httplib::ContentReader &readContent)
{
    std::string body;
    // A declared length has been checked against the limit; growing by doubling would cost
    // half as much again.
    body.reserve(req.get_header_value<std::uint64_t>("Content-Length"));
    bool tooLarge = false;
    const bool complete = readContent([&](const char *data, std::size_t size) {
        if (size > options_.maxBodyBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    });
    if (tooLarge) {
        answerMessage(res, 413, reasonOf(413));
        return;
    }
    if (!complete) {
        answerMessage(res, 400, "The request body could not be read.");
        return;
    }
    try {
        const std::size_t stored = store_.store([&body](RecordSink &sink) { parseSubmission(body, sink); });
        answer(res, 200,
               Json{{"message", "Attendance stored successfully."},
                    {"stored", static_cast<std::int64_t>(stored)}});
    } catch (const InvalidSubmission &e) {
        answerMessage(res, 422, e.what());
    }
}

void AttendanceServer::answerPage(const httplib::Request &req, httplib::Response &res) const
{
    const std::int64_t page = requestedPage(req.get_param_value("page"));
    const std::int64_t perPage = options_.perPage;
    AttendanceRows rows;
    // Pages past the end need no rows, and their offset could overflow.
    if (page <= pageCount(std::numeric_limits<std::int64_t>::max(), perPage))
        rows = store_.page((page - 1) * perPage, perPage);
    else
        rows.total = store_.page(0, 0).total;
    const std::string host = req.get_header_value("Host");
    const std::string path = "http://" + (isPlainHost(host) ? host : fallbackHost_) + std::string(listPath);
    const AttendanceListResponseDataModel data =
        buildAttendancePage(std::move(rows.rows), rows.total, page, perPage, path);
    answer(res, 200, Json{{"message", "Attendance list retrieved successfully."}, {"data", data.toJson()}});
}

void AttendanceServer::addRoutes()
{
    http_->Get(std::string(usersPath), [this](const httplib::Request &req, httplib::Response &res) {
        serve(req, res, [&] {
            Json data = Json::array();
            for (const UserDataModel &user : store_.users())
                data.push_back(user.toJson());
            answer(res, 200, Json{{"message", "Users retrieved successfully."}, {"data", std::move(data)}});
        });
    });

    http_->Get(std::string(settingsPath), [this](const httplib::Request &req, httplib::Response &res) {
        serve(req, res, [&] {
            Json data = Json::array();
            for (const SettingDataModel &setting : store_.settings())
                data.push_back(setting.toJson());
            answer(
                res, 200,
                Json{{"message", "Attendance settings retrieved successfully."}, {"data", std::move(data)}});
        });
    });

    http_->set_pre_routing_handler([this](const httplib::Request &req, httplib::Response &res) {
        return screen(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                : httplib::Server::HandlerResponse::Handled;
    });
    // A client that waits for "100 Continue" learns of a refusal before it sends the body.
    http_->set_expect_100_continue_handler([this](const httplib::Request &req, httplib::Response &res) {
        return screen(req, res) ? 100 : res.status;
    });

    http_->Post(std::string(storePath), [this](const httplib::Request &req, httplib::Response &res,
                                               const httplib::ContentReader &readContent) {
        serve(req, res, [&] { storeSubmission(req, res, readContent); });
    });

    http_->Get(std::string(listPath), [this](const httplib::Request &req, httplib::Response &res) {
        serve(req, res, [&] { answerPage(req, res); });
    });

    http_->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        if (res.body.empty() && !res.has_header("Content-Length"))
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
        http_->setRefusalLog([](const std::string &line) { debugLog("rollmere-server refused: " + line); });
        http_->set_logger([](const httplib::Request &req, const httplib::Response &res) {
            // The client gets neither answer; a withheld one has its fault line instead.
            if (GuardedHttpServer::refusalInProgress() != 0 || GuardedHttpServer::answerWithheld())
                return;
            debugLog("rollmere-server " + req.method + " " + req.target + " " + std::to_string(res.status));
        });
    }
}

} // namespace rollmere::server
