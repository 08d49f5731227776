#pragma once

#include <chrono>
#include <optional>

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

namespace rollmere::soak {

// A program of the soak that is killed and started again with the same arguments. Its standard
// error goes to `logFile`, its standard output (after the ready line, when it has one) to
// `logFile`.out, both appended across starts. It dies with the harness, also when the harness is
// killed.
class SoakProcess : public QObject
{
    Q_OBJECT

public:
    SoakProcess(QString name, QString program, QString logFile, QObject *parent = nullptr);
    ~SoakProcess() override;

    const QString &name() const { return name_; }
    const QString &logFile() const { return logFile_; }
    void setArguments(QStringList arguments) { arguments_ = std::move(arguments); }
    // A line on standard output that tells the program accepts; start() waits for it.
    void setReadyLine(QRegularExpression pattern) { ready_ = std::move(pattern); }
    // Written to standard input to end the program; without it stop() sends SIGTERM.
    void setQuitCommand(QByteArray line) { quit_ = std::move(line); }

    // Starts the program and waits up to `limit` for its ready line. The match of the ready line
    // (empty for a program without one), or nothing when the program did not start or say it was ready.
    QCoro::Task<std::optional<QRegularExpressionMatch>> start(std::chrono::milliseconds limit);
    // SIGKILL, and waits for the exit.
    QCoro::Task<> kill();
    // Asks the program to end, waits up to `grace`, then kills it.
    QCoro::Task<> stop(std::chrono::milliseconds grace);

    bool running() const { return process_.state() != QProcess::NotRunning; }
    void write(const QByteArray &line);
    // Exits that the soak did not cause (a crash, an error exit).
    int unexpectedExits() const { return unexpectedExits_; }

Q_SIGNALS:
    void exitedUnexpectedly(const QString &why);

private:
    // True once the process has left `state`, false when it is still in it after `limit`.
    QCoro::Task<bool> waitWhile(QProcess::ProcessState state, std::chrono::milliseconds limit);
    void onFinished(int code, QProcess::ExitStatus status);

    QString name_;
    QString program_;
    QString logFile_;
    QStringList arguments_;
    std::optional<QRegularExpression> ready_;
    QByteArray quit_;
    QProcess process_;
    bool exitExpected_ = false;
    bool readyPassed_ = false;
    int unexpectedExits_ = 0;
};

} // namespace rollmere::soak
