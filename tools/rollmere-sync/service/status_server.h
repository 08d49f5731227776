#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTimer>

#include "tools/rollmere-sync/service/health_report.h"
#include "tools/rollmere-sync/service/request_head.h"

class QSocketNotifier;
class QTcpSocket;

namespace rollmere::sync {

// GET /metrics and GET /healthz for an admin or a monitoring system, on the event loop. One request
// per connection; a client that sends too much or too slowly is cut off. It shares the event loop
// with the terminals and the watchdog, so no client may hold it: a connection that has sent nothing
// stays with the kernel, each turn of the loop takes only a few new connections (a flood waits in
// the kernel's queue), a connection costs little until its request has come, and when every place
// is taken a new connection pushes out the oldest, so held connections cannot lock a monitor out.
class StatusServer : public QObject
{
    Q_OBJECT

public:
    // Each request asks `report` for the current picture.
    explicit StatusServer(std::function<HealthReport()> report, QObject *parent = nullptr);
    ~StatusServer() override;

    // False, with `error` naming the address and the reason, when it cannot listen there.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }
    // Connections open now.
    std::size_t connections() const { return connections_.size(); }

    static constexpr std::chrono::milliseconds requestTimeout{std::chrono::seconds(5)};
    static constexpr std::size_t maxConnections = 16;
    // A turn's work for new connections stays around a millisecond.
    static constexpr int acceptsPerTurn = 64;
    // Connections the kernel holds for it meanwhile, enough for a flood while the agent waits for a
    // core; a full queue drops new ones, a monitor's too.
    static constexpr int backlog = 4096;

private:
    using Clock = std::chrono::steady_clock;

    struct Connection
    {
        // Until its request has come: the bare descriptor and what was read of the request.
        int descriptor = -1;
        QSocketNotifier *reader = nullptr;
        QByteArray received;
        // Once answered.
        QTcpSocket *socket = nullptr;
        Clock::time_point deadline;
    };

    void onIncoming();
    void take(int descriptor);
    // Reads what the connection has sent; answers once its request's head is there.
    void readRequest(int descriptor);
    void respond(Connection &connection, const RequestHead &head);
    void answer(Connection &connection, int status, const QByteArray &reason, const QByteArray &contentType,
                const QByteArray &body, const QByteArray &extraHeaders = {});
    void drop(std::vector<Connection>::iterator connection);
    void dropExpired();

    std::function<HealthReport()> report_;
    // Binds and listens; the accepting is done here, bounded per turn.
    QTcpServer server_;
    QSocketNotifier *incoming_ = nullptr;
    // Oldest first, so also by deadline.
    std::vector<Connection> connections_;
    QTimer expiry_;
};

} // namespace rollmere::sync
