#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

// What the benchmarks of the window, the agent and the whole sync share: the table rows, child
// programs on loopback, the reference server, and readings from /proc.
namespace appbench {

// Appends the rows of ./scripts/bench's table to a file (when one is given) and prints them.
class Rows
{
public:
    explicit Rows(QString file) : file_(std::move(file)) {}
    void add(const QString &area, const QString &figure, const QString &measured, const QString &floor,
             const QString &ratio, const QString &goal, const QString &verdict) const;

private:
    QString file_;
};

QString ms(double milliseconds);
QString seconds(double s);
QString ratio(double value);
QString verdict(bool met);

// Runs the event loop for a while, or until `done` holds; returns done().
void pump(std::chrono::milliseconds time);
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit);

// A child program whose output is collected while the event loop runs. Ended by its own pid when
// destroyed.
class Child
{
public:
    Child();
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    // Starts the program; `keepErr` collects standard error and `keepOut` standard output,
    // otherwise they are dropped.
    bool start(const QString &program, const QStringList &args, bool keepErr, bool keepOut = true);
    // Waits for `count` lines on standard output and returns them (fewer on time-out or exit).
    QStringList takeLines(int count, std::chrono::milliseconds limit);
    void write(const QByteArray &bytes);
    // Sends SIGTERM, waits, then kills.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    bool running() const;
    qint64 pid() const;

    // Everything read so far; takeLines consumes from `out` only.
    QByteArray out;
    QByteArray err;
    QProcess &process() { return *process_; }

private:
    std::unique_ptr<QProcess> process_;
};

// CPU seconds (user + system) of a process so far, and its peak and current resident set in MB.
double cpuSeconds(qint64 pid);
double peakRssMb(qint64 pid);
double rssMb(qint64 pid);
// The same for this process.
double ownPeakRssMb();

// A seed for the reference server: `users` users with ids 1001 on, and the demo's settings.
nlohmann::json serverSeed(int users);

// The reference attendance server on a loopback port of the system's choosing.
class Server
{
public:
    bool start(const QString &program, const QString &seedFile, int perPage = 15);
    QString baseUrl() const { return baseUrl_; }
    Child &child() { return child_; }

private:
    Child child_;
    QString baseUrl_;
};

// GET and POST on loopback with a time limit; a null json when the answer is not JSON.
nlohmann::json getJson(const QString &url, std::chrono::milliseconds limit = std::chrono::seconds(30));
int postJson(const QString &url, const QByteArray &body,
             std::chrono::milliseconds limit = std::chrono::seconds(60));

// The rows the server holds in total.
long long storedRows(const QString &baseUrl);

} // namespace appbench
