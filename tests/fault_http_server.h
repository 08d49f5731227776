#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace rollmere::testing {

// A loopback HTTP server that answers every request with one canned raw response (at once or in
// slow pieces), resets the connection instead, or never answers at all. It records what it received so tests
// can check the requests.
class FaultHttpServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray target;
        // Header names lower-cased.
        std::map<QByteArray, QByteArray> headers;
        QByteArray body;
    };

    explicit FaultHttpServer(QObject *parent = nullptr);

    // Listens on 127.0.0.1 at a port the system chooses.
    bool listen();
    quint16 port() const;
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    // The raw bytes sent back to every request; the connection closes after them.
    void setResponse(QByteArray raw);
    // Accept and read requests but never answer.
    void setSilent();
    // Read each request, then reset the connection without a byte of answer.
    void setReset();
    // Answer each request with the raw bytes `answer` gives for it; the connection closes after them.
    void setAnswers(std::function<QByteArray(const Request &)> answer);
    // Send `raw` in `pieces` parts of about equal size, one every `interval`, then close.
    void setSlow(QByteArray raw, int pieces, std::chrono::milliseconds interval);

    const std::vector<Request> &requests() const { return requests_; }

    // A complete HTTP/1.1 response with Content-Length and "Connection: close".
    static QByteArray response(int status, const QByteArray &reason, const QByteArray &contentType,
                               const QByteArray &body);

    // A redirect to `location` (absolute or relative) with an empty body and "Connection: close".
    static QByteArray redirect(int status, const QByteArray &location);

    // A loopback port that was listening a moment ago and is now closed.
    static quint16 closedPort();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    enum class Mode {
        Respond,
        Silent,
        Reset,
        Slow,
        PerRequest,
    };

    void sendSlowly(QTcpSocket *socket);

    QTcpServer server_;
    QByteArray response_;
    Mode mode_ = Mode::Respond;
    int pieces_ = 1;
    std::chrono::milliseconds interval_{0};
    std::function<QByteArray(const Request &)> answer_;
    std::map<QTcpSocket *, QByteArray> pending_;
    std::vector<Request> requests_;
};

} // namespace rollmere::testing
