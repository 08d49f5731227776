#pragma once

#include <chrono>
#include <memory>

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace rollmere::testing {

// Runs the reference attendance server on a loopback port of the system's choosing for one test
// and stops it when destroyed.
class ServerProcess
{
public:
    ServerProcess() = default;
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Starts `program --listen 127.0.0.1:0 --seed <seed> <more...>`, waits for its ready line on
    // standard output and takes the port from it. False, with the reason in errorText(), when no
    // ready line with a port comes in time.
    bool start(const QString &program, const QString &seed = QStringLiteral("demo"),
               std::chrono::milliseconds timeout = std::chrono::seconds(10), const QStringList &more = {});

    quint16 port() const { return port_; }
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;
    QByteArray readyLine() const { return readyLine_; }
    QString errorText() const { return errorText_; }

    void stop();

private:
    std::unique_ptr<QProcess> process_;
    quint16 port_ = 0;
    QByteArray readyLine_;
    QString errorText_;
};

} // namespace rollmere::testing
