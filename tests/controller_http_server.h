#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace rollmere::testing {

// A loopback HTTP server whose answers a test scripts per request, each possibly late: for the
// controller's orderings (a submission still in flight, an older page answered after a newer one).
class ScriptedHttpServer : public QObject
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        QByteArray body;
    };
    struct Response
    {
        int status = 200;
        QByteArray body = "{}";
        std::chrono::milliseconds delay{0};
    };
    using Handler = std::function<Response(const Request &)>;

    explicit ScriptedHttpServer(Handler handler);

    bool listen();
    QString baseUrl() const;
    void setHandler(Handler handler) { handler_ = std::move(handler); }
    const std::vector<Request> &requests() const { return requests_; }
    // Requests whose target starts with `prefix`.
    std::vector<Request> requestsTo(const QByteArray &prefix) const;

private:
    void onNewConnection();

    QTcpServer server_;
    Handler handler_;
    std::vector<Request> requests_;
};

} // namespace rollmere::testing
