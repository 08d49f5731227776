// A live punch from the terminal to the server's stored row, through the real controller: vantrel-sim
// holds a history of punches, the controller (as the window and rollmere-sync run it) connects,
// downloads and submits it, then every punch the simulator reports is added and the whole list is
// posted again to rollmere-server. Measured from the command to the simulator to the server having
// answered the submission that holds the punch, against the floor of the server storing the same
// body posted directly. Then a burst of 100 punches in one second through a proxy that counts the
// submissions in flight. Everything on loopback; the debug log is off.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "app/controller/home_controller.h"
#include "app/utils/const_method.h"
#include "argument_reader.h"
#include "common/debug_log.h"
#include "server_bench_support.h"
#include "vantrel/src/connect/terminal_link.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using namespace serverbench;

struct Options
{
    std::string rows;
    std::vector<int> histories{1'000, 100'000, 1'000'000};
    int punches = 5;
    int users = 500;
    bool burst = true;
};

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Runs the event loop until `done` holds, checking every millisecond; the loop sleeps in between,
// so that the benchmark does not take the CPU that the controller and the server measure with.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer check;
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            met = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(1);
    loop.exec();
    return met;
}

void pumpFor(std::chrono::milliseconds time)
{
    const auto until = Clock::now() + time;
    pumpUntil([until] { return Clock::now() >= until; }, time + 1s);
}

class NoPing : public vantrel::Pinger
{
public:
    QCoro::Task<bool> ping(QString) override { co_return true; }
};

// Reads the server's request lines and notes when each submission and list request was answered.
class ServerLog
{
public:
    explicit ServerLog(int fd)
        : reader_([this, fd] {
              std::string line;
              char buffer[4096];
              for (;;) {
                  const ssize_t n = read(fd, buffer, sizeof buffer);
                  if (n <= 0)
                      return;
                  for (ssize_t i = 0; i < n; ++i) {
                      if (buffer[i] != '\n') {
                          line += buffer[i];
                          continue;
                      }
                      const auto now = Clock::now();
                      std::lock_guard lock(mutex_);
                      if (line.find("POST /api/attendance-store 200") != std::string::npos)
                          stores_.push_back(now);
                      else if (line.find("GET /api/attendance-list") != std::string::npos)
                          ++lists_;
                      line.clear();
                  }
              }
          })
    {}
    ~ServerLog() { reader_.join(); }

    std::size_t stores() const
    {
        std::lock_guard lock(mutex_);
        return stores_.size();
    }
    Clock::time_point storeTime(std::size_t index) const
    {
        std::lock_guard lock(mutex_);
        return stores_.at(index);
    }
    std::size_t lists() const
    {
        std::lock_guard lock(mutex_);
        return lists_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> stores_;
    std::size_t lists_ = 0;
    std::thread reader_;
};

// Forwards loopback connections to the server and counts the submissions under way at once: the
// client opens one connection per request, so a POST is under way from its first byte until its
// connection closes.
class CountingProxy
{
public:
    explicit CountingProxy(int upstreamPort) : upstream_(upstreamPort)
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            listen(listener_, 64) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("proxy cannot listen");
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CountingProxy()
    {
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        for (std::thread &t : pumps_)
            t.join();
    }

    int port() const { return port_; }
    int maxInFlight() const { return maxInFlight_; }
    int posts() const { return posts_; }

private:
    void acceptLoop()
    {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            pumps_.emplace_back([this, client] { pump(client); });
        }
    }

    void pump(int client)
    {
        const int server = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(upstream_));
        if (connect(server, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            close(client);
            close(server);
            return;
        }
        bool first = true;
        bool isPost = false;
        std::vector<char> buffer(256 * 1024);
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        for (bool open = true; open && !stopping_;) {
            if (poll(fds, 2, 200) <= 0)
                continue;
            for (int side = 0; side < 2 && open; ++side) {
                if (!(fds[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = read(fds[side].fd, buffer.data(), buffer.size());
                if (n <= 0) {
                    open = false;
                    break;
                }
                if (side == 0 && first) {
                    first = false;
                    isPost = n >= 5 && std::string(buffer.data(), 5) == "POST ";
                    if (isPost) {
                        ++posts_;
                        const int now = ++inFlight_;
                        int seen = maxInFlight_;
                        while (now > seen && !maxInFlight_.compare_exchange_weak(seen, now)) {
                        }
                    }
                }
                for (ssize_t sent = 0; sent < n;) {
                    const ssize_t w = write(fds[1 - side].fd, buffer.data() + sent, n - sent);
                    if (w <= 0) {
                        open = false;
                        break;
                    }
                    sent += w;
                }
            }
        }
        if (isPost)
            --inFlight_;
        close(client);
        close(server);
    }

    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::atomic<int> inFlight_ = 0;
    std::atomic<int> maxInFlight_ = 0;
    std::atomic<int> posts_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

std::string seedJson(int users)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 1; i <= users; ++i)
        list.push_back({{"id", 1000 + i},
                        {"name", "User " + std::to_string(1000 + i)},
                        {"card_no", "CARD-" + std::to_string(100000 + i)},
                        {"user_type", 1 + i % 2},
                        {"shift", i % 3 == 0 ? 1 : 0},
                        {"department_id", 1 + i % 5},
                        {"session_id", 2024},
                        {"semester_id", 1 + i % 2}});
    nlohmann::json settings = {{"first_shift_start", "08:00"},   {"first_shift_late", "08:15"},
                               {"first_shift_absent", "10:00"},  {"first_shift_end", "14:00"},
                               {"second_shift_start", "14:00"},  {"second_shift_late", "14:15"},
                               {"second_shift_absent", "16:00"}, {"second_shift_end", "20:00"}};
    return nlohmann::json{{"users", list}, {"settings", settings}}.dump();
}

long long storedRows(int port)
{
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60, 0);
    const auto answer = client.Get("/api/attendance-list?page=1");
    if (!answer || answer->status != 200)
        return -1;
    return nlohmann::json::parse(answer->body).at("data").value("total", -1LL);
}

struct HistoryFigures
{
    int history = 0;
    std::size_t records = 0;
    std::size_t bodyBytes = 0;
    std::vector<double> latencies;
    // From the command to the simulator to the controller having added the punch.
    std::vector<double> toController;
    double directPost = 0;
    double encodeCpu = 0;
    double connectSeconds = 0;
    bool allStored = false;
};

class Bench
{
public:
    explicit Bench(const Options &options) : o_(options) {}

    HistoryFigures runHistory(int history, bool burst, std::string *burstReport, bool *burstMet)
    {
        TempDir dir;
        const std::string seed = dir.write("seed.json", seedJson(o_.users));
        ServerProcess server(SERVER_BENCH_PROGRAM, seed, true);
        auto log = std::make_unique<ServerLog>(server.logFd());

        QProcess sim;
        sim.setProcessChannelMode(QProcess::SeparateChannels);
        sim.setStandardErrorFile(QProcess::nullDevice());
        sim.start(QStringLiteral(LIVE_BENCH_SIMULATOR),
                  {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--users"),
                   QString::number(terminalUsers(history)), QStringLiteral("--punches"),
                   QString::number(history), QStringLiteral("--end-date"), QStringLiteral("2026-06-30"),
                   QStringLiteral("--punch-clock"), QStringLiteral("2031-01-05T07:00:00")});
        int simPort = 0;
        if (!pumpUntil(
                [&] {
                    if (!sim.canReadLine())
                        return sim.state() == QProcess::NotRunning;
                    const QString line = QString::fromUtf8(sim.readLine()).trimmed();
                    simPort = line.section(QLatin1Char(':'), -1).toInt();
                    return true;
                },
                120s) ||
            simPort == 0)
            throw std::runtime_error("vantrel-sim did not start");

        QTemporaryDir prefs;
        rollmere::HomeControllerOptions options;
        options.preferencesFile = prefs.filePath(QStringLiteral("preferences.ini"));
        options.pinger = std::make_shared<NoPing>();
        options.apiTimeouts = rollmere::ApiTimeouts{60s, 120s};
        options.terminalTimeout = 10s;
        HistoryFigures figures;
        figures.history = history;
        {
            rollmere::HomeController controller(options);
            controller.setBaseUrlText(QString::fromStdString(server.baseUrl()));
            if (!QCoro::waitFor(controller.saveBaseUrl()))
                throw std::runtime_error("the server did not pass the base-URL check");
            rollmere::ConnectionForm form;
            form.ip = QStringLiteral("127.0.0.1");
            form.port = QString::number(simPort);
            const auto connectStart = Clock::now();
            QCoro::waitFor(controller.connectTerminal(form));
            // The first submission and its list request.
            if (!pumpUntil([&] { return log->stores() >= 1 && log->lists() >= 1; }, 600s))
                throw std::runtime_error("the first submission never reached the server");
            figures.connectSeconds = msBetween(connectStart, Clock::now()) / 1e3;
            pumpFor(300ms);
            const long long before = storedRows(server.port());

            Clock::time_point added;
            QObject::connect(&controller, &rollmere::HomeController::livePunchAdded,
                             [&added] { added = Clock::now(); });
            for (int p = 0; p < o_.punches; ++p) {
                const std::size_t stores = log->stores();
                const std::size_t lists = log->lists();
                const auto start = Clock::now();
                sim.write(QByteArray("punch ") + QByteArray::number(1001 + p) + '\n');
                if (!pumpUntil([&] { return log->stores() > stores; }, 300s))
                    throw std::runtime_error("a live punch never reached the server");
                figures.latencies.push_back(msBetween(start, log->storeTime(stores)));
                figures.toController.push_back(msBetween(start, added));
                // The list is fetched again after each submission; the next punch waits for it.
                pumpUntil([&] { return log->lists() > lists; }, 60s);
                pumpFor(100ms);
            }
            figures.allStored = storedRows(server.port()) == before + o_.punches;

            // Where the time goes: the same body encoded here and posted straight to the server.
            const auto &state = controller.state();
            figures.records = controller.attendanceBook().dailyRecords().size();
            const double cpuStart = threadCpuSeconds();
            const rollmere::SubmissionBody body = rollmere::encodeGroupedAttendance(
                controller.attendanceBook().dailyRecords(), state.attendanceSetting, state.serverUsers,
                rollmere::DebugSink());
            figures.encodeCpu = threadCpuSeconds() - cpuStart;
            figures.bodyBytes = body.text.size();
            httplib::Client direct("127.0.0.1", server.port());
            direct.set_read_timeout(300, 0);
            direct.set_write_timeout(300, 0);
            std::vector<double> posts;
            for (int i = 0; i < 3; ++i) {
                const auto start = Clock::now();
                const auto answer =
                    direct.Post("/api/attendance-store", body.text, "application/json; charset=utf-8");
                posts.push_back(msBetween(start, Clock::now()));
                if (!answer || answer->status != 200)
                    throw std::runtime_error("the direct post failed");
            }
            figures.directPost = median(posts);

            if (burst)
                runBurst(controller, sim, server, *log, burstReport, burstMet);
        }
        QCoro::waitFor(vantrel::TerminalLink::finishStops());
        sim.write("quit\n");
        sim.waitForFinished(5000);
        kill(server.pid(), SIGTERM);
        log.reset();
        server.stop();
        return figures;
    }

private:
    // The terminal spreads its punches over at most five years, two per user and day on average; a
    // million punches come from fewer users, four per day, so that the submission (about 250,000
    // daily records) stays within the server's 32 MiB body limit.
    int terminalUsers(int history) const
    {
        return std::min(o_.users, std::max(100, (history + 4 * 1825 - 1) / (4 * 1825)));
    }

    void runBurst(rollmere::HomeController &controller, QProcess &sim, ServerProcess &server, ServerLog &log,
                  std::string *report, bool *met)
    {
        CountingProxy proxy(server.port());
        controller.setBaseUrlText(QStringLiteral("http://127.0.0.1:") + QString::number(proxy.port()));
        if (!QCoro::waitFor(controller.saveBaseUrl()))
            throw std::runtime_error("the proxy did not pass the base-URL check");
        pumpFor(200ms);
        const long long before = storedRows(server.port());
        const std::size_t storesBefore = log.stores();
        const auto start = Clock::now();
        constexpr int burst = 100;
        // Users other than those of the single punches, each on its own row.
        for (int i = 0; i < burst; ++i) {
            sim.write(QByteArray("punch ") + QByteArray::number(1101 + i) + '\n');
            pumpFor(10ms);
        }
        const double sentMs = msBetween(start, Clock::now());
        long long stored = 0;
        pumpUntil(
            [&] {
                pumpFor(200ms);
                stored = storedRows(server.port());
                return stored == before + burst;
            },
            300s);
        const double doneMs = msBetween(start, Clock::now());
        pumpFor(500ms);
        const std::size_t submissions = log.stores() - storesBefore;
        *met = stored == before + burst && proxy.maxInFlight() <= 2;
        *report = std::to_string(stored - before) + " of " + std::to_string(burst) + " stored, " +
                  std::to_string(submissions) + " submissions, at most " +
                  std::to_string(proxy.maxInFlight()) + " in flight (the controller queues at most one more)";
        std::cout << "burst: " << burst << " punches sent in " << fixed(sentMs, 0) << " ms; all stored after "
                  << fixed(doneMs, 0) << " ms; " << *report << "; " << proxy.posts()
                  << " POSTs through the proxy" << std::endl;
    }

    Options o_;
};

Options parse(int argc, char **argv)
{
    Options o;
    benchargs::ArgumentReader args(argc, argv);
    while (args.next()) {
        const std::string &arg = args.name();
        if (arg == "--rows") {
            o.rows = args.value();
        } else if (arg == "--histories") {
            o.histories.clear();
            const std::string list = args.value();
            for (std::size_t at = 0; at < list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                o.histories.push_back(std::stoi(list.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (arg == "--punches") {
            o.punches = std::max(1, args.number());
        } else if (arg == "--users") {
            o.users = std::max(200, args.number());
        } else if (arg == "--no-burst") {
            o.burst = false;
        } else {
            throw std::runtime_error("unknown argument " + arg +
                                     " (--rows FILE, --histories N,N, --punches N, --users N, --no-burst)");
        }
    }
    return o;
}

std::string thousands(int n)
{
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        const Options o = parse(argc, argv);
        rollmere::setDebugLogEnabled(false);
        Bench bench(o);
        std::string burstReport;
        bool burstMet = false;
        bool burstRun = false;
        for (const int history : o.histories) {
            // The burst runs once, on the history nearest 100,000 punches.
            const bool burst = o.burst && !burstRun && (history == 100'000 || history == o.histories.back());
            burstRun = burstRun || burst;
            const HistoryFigures f = bench.runHistory(history, burst, &burstReport, &burstMet);
            const double latency = median(f.latencies);
            const double worst = *std::max_element(f.latencies.begin(), f.latencies.end());
            std::cout << "history " << history << " punches: " << f.records << " daily records, body "
                      << fixed(static_cast<double>(f.bodyBytes) / (1024.0 * 1024.0), 1)
                      << " MiB; connect and "
                      << "first submission " << fixed(f.connectSeconds, 1) << " s; live punch to stored row "
                      << "median " << fixed(latency, 1) << " ms, worst " << fixed(worst, 1)
                      << " ms; the same body posted directly " << fixed(f.directPost, 1)
                      << " ms; the punch reached the controller after " << fixed(median(f.toController), 1)
                      << " ms; grouping and encoding it " << fixed(f.encodeCpu * 1e3, 1)
                      << " ms CPU; every punch stored: " << (f.allStored ? "yes" : "NO") << std::endl;
            const bool goal = history == 100'000;
            addRow(o.rows, "live",
                   "live punch to stored row, history of " + thousands(history) + " punches (" +
                       thousands(static_cast<int>(f.records)) + " daily records)",
                   fixed(latency, 1) + " ms", fixed(f.directPost, 1) + " ms (server, same body)",
                   ratioText(latency / f.directPost), goal ? "<= 100 ms" : "-",
                   !f.allStored ? "MISSED"
                   : goal       ? verdictText(latency <= 100.0)
                                : "info");
        }
        if (burstRun)
            addRow(o.rows, "live", "burst of 100 punches within one second", burstReport, "-", "-",
                   "every punch stored, <= 2 submissions in flight or queued", verdictText(burstMet));
        return 0;
    } catch (const std::exception &e) {
        std::cerr << "live_bench: " << e.what() << '\n';
        return 1;
    }
}
