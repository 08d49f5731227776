/*
 * Runs a child program and tracks whether its exits were asked for. start() launches it and polls
 * for the ready line, kill() and stop() mark the coming exit as expected before they act, and
 * onFinished() reports exits without that mark. With a ready line set, standard output is left in
 * the process buffer until that line is found, then copied to the log. The coroutines poll the
 * process state through sleepFor(), so the event loop keeps running meanwhile.
 */
#include "soak/soak_process.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

#include <QFile>

#include "soak/sleep_for.h"

namespace rollmere::soak {
namespace {

using namespace std::chrono_literals;

void appendTo(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(bytes);
}

} // namespace

SoakProcess::SoakProcess(QString name, QString program, QString logFile, QObject *parent)
    : QObject(parent), name_(std::move(name)), program_(std::move(program)), logFile_(std::move(logFile))
{
    process_.setProgram(program_);
    process_.setStandardErrorFile(logFile_, QIODevice::Append);
    // A harness that is killed takes its programs with it. Their own process group keeps a Ctrl-C
    // at the terminal for the harness, which then stops them in order.
    process_.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
    });
    connect(&process_, &QProcess::finished, this, &SoakProcess::onFinished);
    connect(&process_, &QProcess::readyReadStandardOutput, this, [this] {
        // Before the ready line the output must stay buffered, or start() would have no lines to
        // match.
        if (readyPassed_)
            appendTo(logFile_ + QStringLiteral(".out"), process_.readAllStandardOutput());
    });
}

SoakProcess::~SoakProcess()
{
    if (running()) {
        // Set first, so onFinished() does not count this kill as an unexpected exit.
        exitExpected_ = true;
        process_.kill();
        // A destructor cannot await, so this blocks, for two seconds at most.
        process_.waitForFinished(2000);
    }
}

QCoro::Task<std::optional<QRegularExpressionMatch>> SoakProcess::start(std::chrono::milliseconds limit)
{
    // Clears the mark left by an earlier kill() or stop(), so a crash of the new run is reported.
    exitExpected_ = false;
    readyPassed_ = !ready_;
    if (!ready_)
        process_.setStandardOutputFile(logFile_ + QStringLiteral(".out"), QIODevice::Append);
    process_.setArguments(arguments_);
    process_.start();
    const bool left = co_await waitWhile(QProcess::Starting, limit);
    // A program that cannot be launched also leaves the starting state, hence the second check.
    if (!left || !running()) {
        appendTo(logFile_, "soak: " + process_.errorString().toUtf8() + '\n');
        co_return std::nullopt;
    }
    if (!ready_)
        co_return QRegularExpressionMatch();
    // A fresh limit, so a slow launch and a slow ready line can together take twice the limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).trimmed();
            const QRegularExpressionMatch match = ready_->match(line);
            if (match.hasMatch()) {
                readyPassed_ = true;
                co_return match;
            }
        }
        // Checked after the buffered lines, so a ready line printed just before an exit is still
        // matched.
        if (!running())
            co_return std::nullopt;
        co_await sleepFor(20ms);
    }
    co_await kill();
    appendTo(logFile_, "soak: no ready line within the limit; killed\n");
    co_return std::nullopt;
}

QCoro::Task<> SoakProcess::kill()
{
    if (!running())
        co_return;
    exitExpected_ = true;
    process_.kill();
    co_await waitWhile(QProcess::Running, 5s);
}

QCoro::Task<> SoakProcess::stop(std::chrono::milliseconds grace)
{
    if (!running())
        co_return;
    exitExpected_ = true;
    if (quit_.isEmpty())
        process_.terminate();
    else
        process_.write(quit_);
    const bool ended = co_await waitWhile(QProcess::Running, grace);
    if (!ended)
        co_await kill();
}

QCoro::Task<bool> SoakProcess::waitWhile(QProcess::ProcessState state, std::chrono::milliseconds limit)
{
    // Polled: the process may finish, and be started again, while this waits.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (process_.state() == state) {
        if (std::chrono::steady_clock::now() >= deadline)
            co_return false;
        co_await sleepFor(20ms);
    }
    co_return true;
}

void SoakProcess::write(const QByteArray &line)
{
    if (running())
        process_.write(line);
}

void SoakProcess::onFinished(int code, QProcess::ExitStatus status)
{
    if (exitExpected_)
        return;
    ++unexpectedExits_;
    // On Unix a death by signal counts as a crash exit.
    const QString why = status == QProcess::CrashExit
                            ? QStringLiteral("%1 crashed (%2)").arg(name_, process_.errorString())
                            : QStringLiteral("%1 exited with status %2").arg(name_).arg(code);
    appendTo(logFile_, "soak: " + why.toUtf8() + '\n');
    Q_EMIT exitedUnexpectedly(why);
}

} // namespace rollmere::soak
