/*
 * Gives the benchmarks their common tools: running child programs, reading their CPU time and
 * memory from Linux's /proc, exchanging JSON with a test server and writing result rows. Child
 * gathers output through Qt signals, so its buffers grow only while an event loop runs; callers
 * therefore wait with pump(), pumpUntil() or takeLines() instead of sleeping. Server::start()
 * builds on Child and learns the server's address from its first output line, which the HTTP
 * helpers then take as part of their URLs.
 */
#include "bench/app_bench_support.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace appbench {

void Rows::add(const QString &area, const QString &figure, const QString &measured, const QString &floor,
               const QString &ratioText, const QString &goal, const QString &verdictText) const
{
    const QString line =
        QStringList{area, figure, measured, floor, ratioText, goal, verdictText}.join(QLatin1Char('\t')) +
        QLatin1Char('\n');
    std::printf("row: %s", qPrintable(line));
    // Makes each row visible at once even when stdout is a pipe and would be buffered.
    std::fflush(stdout);
    if (file_.isEmpty())
        return;
    // Opened in append mode for each row, so several programs can add to one table and earlier
    // rows survive a run that ends early.
    QFile file(file_);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(line.toUtf8());
    else
        std::fprintf(stderr, "cannot append to %s\n", qPrintable(file_));
}

QString ms(double milliseconds)
{
    // Small times get two decimals: 3.14159 gives "3.14 ms", 12.34 gives "12.3 ms".
    return QString::number(milliseconds, 'f', milliseconds < 10 ? 2 : 1) + QStringLiteral(" ms");
}

QString seconds(double s)
{
    return QString::number(s, 'f', 2) + QStringLiteral(" s");
}

QString ratio(double value)
{
    return QString::number(value, 'f', 2) + QLatin1Char('x');
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}

void pump(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks the condition before the limit, so one that already holds succeeds even with no time
// left. The limit is looked at only between calls, so a slow condition can overrun it.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() >= limit.count())
            return false;
        pump(std::chrono::milliseconds(2));
    }
    return true;
}

Child::Child() : process_(std::make_unique<QProcess>()) {}

Child::~Child()
{
    stop(std::chrono::seconds(2));
}

// Connects the readers before launching, so no output is missed. They capture this, so the Child
// must stay at its address while the process lives. Streams not kept go to the null device and
// never fill a pipe. Returns false if the program has not started within ten seconds.
bool Child::start(const QString &program, const QStringList &args, bool keepErr, bool keepOut)
{
    if (keepOut)
        QObject::connect(process_.get(), &QProcess::readyReadStandardOutput, process_.get(),
                         [this] { out += process_->readAllStandardOutput(); });
    else
        process_->setStandardOutputFile(QProcess::nullDevice());
    if (keepErr)
        QObject::connect(process_.get(), &QProcess::readyReadStandardError, process_.get(),
                         [this] { err += process_->readAllStandardError(); });
    else
        process_->setStandardErrorFile(QProcess::nullDevice());
    process_->start(program, args);
    return process_->waitForStarted(10000);
}

// Removes up to count complete lines from the front of out and leaves the rest for the next call.
// Gives fewer when time runs out or the child exits, so callers must check the size. Needs a child
// started with keepOut.
QStringList Child::takeLines(int count, std::chrono::milliseconds limit)
{
    QStringList lines;
    pumpUntil(
        [&] {
            qsizetype end = 0;
            while (lines.size() < count && (end = out.indexOf('\n')) >= 0) {
                lines << QString::fromUtf8(out.left(end)).trimmed();
                out.remove(0, end + 1);
            }
            return lines.size() >= count || !running();
        },
        limit);
    return lines;
}

void Child::write(const QByteArray &bytes)
{
    // Only queued here; the bytes leave once the event loop runs.
    process_->write(bytes);
}

void Child::stop(std::chrono::milliseconds grace)
{
    // Makes a second stop, or one on a child that never started, do nothing.
    if (!process_ || process_->state() == QProcess::NotRunning)
        return;
    ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
    // SIGTERM lets the child finish in order; one still there after the grace period is killed.
    if (!process_->waitForFinished(static_cast<int>(grace.count()))) {
        process_->kill();
        process_->waitForFinished(5000);
    }
}

bool Child::running() const
{
    return process_->state() == QProcess::Running;
}

qint64 Child::pid() const
{
    return process_->processId();
}

// Adds user and system time, fields 14 and 15 of the stat line, both in clock ticks: 250 + 50
// ticks at 100 per second give 3.0 s. A process that is gone gives 0.
double cpuSeconds(qint64 pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields count from its closing parenthesis.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    // Skips the parenthesis and the space after it, so the first field read is number 3.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

namespace {

// Finds the line starting with the key and reads its number; stod skips the blanks and stops
// before the unit, so "VmRSS:   20480 kB" gives 20480, or 20 MB after the callers' division. No
// file or no such line gives 0.
double statusKb(const std::string &path, const std::string &key)
{
    std::ifstream file(path);
    std::string line;
    while (std::getline(file, line))
        if (line.rfind(key, 0) == 0)
            return std::stod(line.substr(key.size()));
    return 0;
}

} // namespace

double peakRssMb(qint64 pid)
{
    // VmHWM is the kernel's high-water mark of resident memory, so a short peak between two
    // readings is still seen.
    return statusKb("/proc/" + std::to_string(pid) + "/status", "VmHWM:") / 1024.0;
}

double rssMb(qint64 pid)
{
    return statusKb("/proc/" + std::to_string(pid) + "/status", "VmRSS:") / 1024.0;
}

double ownPeakRssMb()
{
    return statusKb("/proc/self/status", "VmHWM:") / 1024.0;
}

nlohmann::json serverSeed(int users)
{
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < users; ++i) {
        // The remainders spread users over the groups: i = 5 gives id 1006, shift 1, department 2,
        // semester 6.
        const int id = 1001 + i;
        list.push_back({{"id", id},
                        {"name", "User " + std::to_string(id)},
                        {"card_no", "C" + std::to_string(id)},
                        {"user_type", 3},
                        {"shift", i % 2},
                        {"department_id", 1 + i % 4},
                        {"session_id", 1},
                        {"semester_id", 1 + i % 8}});
    }
    return {{"users", list},
            {"settings",
             {{"first_shift_start", "08:00"},
              {"first_shift_late", "08:15"},
              {"first_shift_absent", "10:00"},
              {"first_shift_end", "14:00"},
              {"second_shift_start", "14:00"},
              {"second_shift_late", "14:15"},
              {"second_shift_absent", "16:00"},
              {"second_shift_end", "20:00"}}}};
}

bool Server::start(const QString &program, const QString &seedFile, int perPage)
{
    // Port 0 lets the system choose a free port, so the real address has to be read from the
    // server's output.
    if (!child_.start(program,
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--seed"),
                       seedFile, QStringLiteral("--per-page"), QString::number(perPage)},
                      false))
        return false;
    const QStringList ready = child_.takeLines(1, std::chrono::seconds(60));
    const qsizetype at = ready.isEmpty() ? -1 : ready.first().indexOf(QStringLiteral("http://"));
    if (at < 0)
        return false;
    // Takes everything from the scheme to the end of the line, so the URL must come last on it.
    baseUrl_ = ready.first().mid(at);
    return true;
}

namespace {

// Makes one blocking request in a local event loop that ends at the reply or the limit, whichever
// comes first. A timeout gives an empty body and, with no response received, status 0.
QByteArray exchange(const QString &url, const QByteArray *body, std::chrono::milliseconds limit, int *status)
{
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = body ? network.post(request, *body) : network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray answer = reply->isFinished() ? reply->readAll() : QByteArray();
    if (status)
        *status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->abort();
    reply->deleteLater();
    return answer;
}

} // namespace

nlohmann::json getJson(const QString &url, std::chrono::milliseconds limit)
{
    const QByteArray body = exchange(url, nullptr, limit, nullptr);
    // Parsing without exceptions turns a bad or empty body into a discarded value, for which
    // is_object() is false.
    return nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
}

int postJson(const QString &url, const QByteArray &body, std::chrono::milliseconds limit)
{
    int status = 0;
    exchange(url, &body, limit, &status);
    return status;
}

// Returns the server's own total instead of walking the pages; -1 means no usable answer, as
// distinct from 0 rows.
long long storedRows(const QString &baseUrl)
{
    const nlohmann::json page = getJson(baseUrl + QStringLiteral("/api/attendance-list?page=1"));
    if (!page.is_object() || !page["data"].is_object() || !page["data"]["total"].is_number_integer())
        return -1;
    return page["data"]["total"].get<long long>();
}

} // namespace appbench
