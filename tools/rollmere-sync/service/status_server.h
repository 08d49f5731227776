#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include "tools/rollmere-sync/service/health_report.h"

class QTcpSocket;

namespace rollmere::sync {

// GET /metrics and GET /healthz for an admin or a monitoring system, on the event loop. One request
// per connection; a client that sends too much, too slowly or too many connections at once is cut
// off.
class StatusServer : public QObject
{
    Q_OBJECT

public:
    // Each request asks `report` for the current picture.
    explicit StatusServer(std::function<HealthReport()> report, QObject *parent = nullptr);

    // False, with `error` naming the address and the reason, when it cannot listen there.
    bool listen(const QHostAddress &address, quint16 port, QString &error);
    QHostAddress address() const { return server_.serverAddress(); }
    quint16 port() const { return server_.serverPort(); }

    static constexpr std::chrono::milliseconds requestTimeout{std::chrono::seconds(5)};
    static constexpr std::size_t maxConnections = 16;

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, int status, const QByteArray &reason, const QByteArray &contentType,
                const QByteArray &body, const QByteArray &extraHeaders = {});

    std::function<HealthReport()> report_;
    QTcpServer server_;
    // What each open connection has sent of its request; nothing once it was answered.
    std::map<QTcpSocket *, std::optional<QByteArray>> received_;
};

} // namespace rollmere::sync
