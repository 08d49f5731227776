#pragma once

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim_process.h"
#include "task_runner.h"

// What the tests of rollmere-sync share: the program, a simulator process, runs of the agent and a
// look at the attendance server.
namespace sync_testing {

using namespace std::chrono_literals;
using nlohmann::json;

inline QString syncProgram()
{
    return QStringLiteral(ROLLMERE_SYNC);
}

// Runs the event loop until `done` holds; false after `limit`.
inline bool until(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(20);
    return done();
}

using rollmere::testing::SimProcess;

struct HttpAnswer
{
    // 0: no answer.
    int status = 0;
    QByteArray body;
};

inline HttpAnswer httpGet(const QString &url)
{
    testing_support::ensureApp();
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(url)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10s, &loop, &QEventLoop::quit);
    loop.exec();
    HttpAnswer answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
    reply->deleteLater();
    return answer;
}

inline json getJson(const QString &url)
{
    return json::parse(httpGet(url).body.toStdString(), nullptr, false);
}

// Every attendance row the server holds, all pages.
inline std::vector<json> serverRows(const QString &baseUrl)
{
    std::vector<json> rows;
    for (int page = 1; page < 1000; ++page) {
        const json answer =
            getJson(baseUrl + QStringLiteral("/api/attendance-list?page=") + QString::number(page));
        if (!answer.is_object() || !answer["data"].is_object())
            break;
        for (const json &row : answer["data"]["data"])
            rows.push_back(row);
        if (page >= answer["data"].value("last_page", 1))
            break;
    }
    return rows;
}

// Whether the server holds the row of `user` on `date` (yyyy-MM-dd).
inline bool serverHasRow(const QString &baseUrl, int user, const QString &date)
{
    for (const json &row : serverRows(baseUrl))
        if (row.value("user_id", 0) == user && row.value("date", "") == date.toStdString())
            return true;
    return false;
}

// The distinct (user id, day) pairs of a simulator data dump: the rows a sync must leave.
inline std::set<std::pair<std::string, std::string>> expectedDays(const QString &dumpFile)
{
    QFile file(dumpFile);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const json data = json::parse(file.readAll().toStdString(), nullptr, false);
    std::set<std::pair<std::string, std::string>> days;
    for (const json &log : data.value("attendances", json::array()))
        days.emplace(log.value("id", ""), log.value("timestamp", "").substr(0, 10));
    return days;
}

struct SyncRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// The event loop runs while rollmere-sync does, so a fault server in this process can answer it.
inline SyncRun runSync(const QStringList &args, std::chrono::milliseconds limit = 120s,
                       const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    process.start(syncProgram(), args);
    SyncRun run;
    if (process.waitForStarted())
        loop.exec();
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("rollmere-sync did not finish in time\n");
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err += QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A summary line: NAME synced|failed and this attempt's counts, and the reason of a failure.
inline const QRegularExpression summaryLine(QStringLiteral(
    R"re(^(?<name>\S+) (?<state>synced|failed) users=(?<users>\d+) punches=(?<punches>\d+) )re"
    R"re(daily_records=(?<daily>\d+) groups_posted=(?<groups>\d+) records_stored=(?<stored>\d+) )re"
    R"re(records_held_back=(?<held>\d+) unknown_users=(?<unknown>\d+)( reason="(?<reason>.*)")?$)re"));

// rollmere-sync running until it is stopped; what it prints is gathered while a test waits.
class AgentProcess
{
public:
    ~AgentProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // `launcher`: a program and its arguments that run rollmere-sync, such as setpriv.
    bool start(const QStringList &args,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
               const QStringList &launcher = {})
    {
        testing_support::ensureApp();
        process_.setProcessEnvironment(environment);
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                         [this] { out_ += QString::fromUtf8(process_.readAllStandardOutput()); });
        QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                         [this] { err_ += QString::fromUtf8(process_.readAllStandardError()); });
        if (launcher.isEmpty())
            process_.start(syncProgram(), args);
        else
            process_.start(launcher.first(), launcher.mid(1) + QStringList{syncProgram()} + args);
        return process_.waitForStarted();
    }

    // Runs the event loop until `done` holds or the program ended; false after `limit`.
    bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds limit)
    {
        QDeadlineTimer deadline(limit);
        while (!done() && !deadline.hasExpired() && process_.state() == QProcess::Running)
            QTest::qWait(50);
        return done();
    }

    // The port of "status on http://ADDRESS:PORT/metrics" on stderr; 0 while not said.
    quint16 statusPort() const
    {
        static const QRegularExpression line(QStringLiteral(R"(status on http://[^ ]*:(\d+)/metrics)"));
        const QRegularExpressionMatch m = line.match(err_);
        return m.hasMatch() ? static_cast<quint16>(m.captured(1).toUInt()) : 0;
    }

    // Sends the signal `number` while it runs (never to id 0, which is this test's own group).
    void signal(int number)
    {
        if (process_.state() != QProcess::NotRunning)
            ::kill(static_cast<pid_t>(process_.processId()), number);
    }

    // SIGTERM, then the exit code (-1 for a crash or a hang); only the exit code once it has ended.
    int stop()
    {
        signal(SIGTERM);
        if (!waitFor([this] { return process_.state() == QProcess::NotRunning; }, 15s))
            return -1;
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    qint64 pid() const { return process_.processId(); }
    bool running() const { return process_.state() == QProcess::Running; }
    const QString &out() const { return out_; }
    const QString &err() const { return err_; }

private:
    QProcess process_;
    QString out_;
    QString err_;
};

} // namespace sync_testing
