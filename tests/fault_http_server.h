#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <vector>

#include <optional>

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

namespace rollmere::testing {

// A loopback HTTP server that answers every request with one canned raw response (at once or in
// slow pieces), resets the connection instead, or never answers at all; or, as a proxy in front of
// a real server, passes requests on and meets some of them with the faults of a real network: an
// answer of its own, an answer lost after the server did the work, an answer that comes late. It
// records what it received so tests can check the requests.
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
        // As a proxy: the status the server behind answered (0: not passed on, or no answer), and
        // whether an answer reached the client before it went.
        int upstreamStatus = 0;
        bool answerDelivered = false;
    };

    // What the proxy does with one request.
    struct Fault
    {
        enum class Kind {
            // Passed on, the server's answer passed back.
            None,
            // Answered here with `raw`; the server never hears of it.
            Answer,
            // Passed on and carried out by the server, then the connection closes without an answer.
            Close,
            // Passed on; the server's answer is passed back after `delay`.
            Delay,
        };
        Kind kind = Kind::None;
        QByteArray raw;
        std::chrono::milliseconds delay{0};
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
    // Pass every request on to `upstream` ("http://127.0.0.1:PORT"), meeting each with what
    // `fault` chooses for it.
    void setProxy(QString upstream, std::function<Fault(const Request &)> fault);
    // listen() and setProxy() in one.
    bool listenAsProxy(QString upstream, std::function<Fault(const Request &)> fault);

    const std::vector<Request> &requests() const { return requests_; }

    // A complete HTTP/1.1 response with Content-Length and "Connection: close".
    static QByteArray response(int status, const QByteArray &reason, const QByteArray &contentType,
                               const QByteArray &body);

    // A redirect to `location` (absolute or relative) with an empty body and "Connection: close".
    static QByteArray redirect(int status, const QByteArray &location);

    // A loopback port that was listening a moment ago and is now closed.
    static quint16 closedPort();

    // Whether the request is for `path` ("/api/users"), with or without a query.
    static bool aimsAt(const Request &request, const char *path);
    // For setProxy: the requests to `path` after the first `skip` of them meet `fault`, `count` times
    // (0: all that follow); every other request is passed on.
    static std::function<Fault(const Request &)> faultOn(const char *path, int skip, int count, Fault fault);
    // An answer of its own with `status` and no body, as a reverse proxy gives a 502.
    static Fault answer(int status, const QByteArray &reason);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);

    enum class Mode {
        Respond,
        Silent,
        Reset,
        Slow,
        PerRequest,
        Proxy,
    };

    void sendSlowly(QTcpSocket *socket);
    void forward(QTcpSocket *socket, std::size_t index, Fault fault);

    QTcpServer server_;
    QByteArray response_;
    Mode mode_ = Mode::Respond;
    int pieces_ = 1;
    std::chrono::milliseconds interval_{0};
    std::function<QByteArray(const Request &)> answer_;
    QString upstream_;
    std::function<Fault(const Request &)> fault_;
    QNetworkAccessManager network_;
    std::map<QTcpSocket *, QByteArray> pending_;
    std::vector<Request> requests_;
};

} // namespace rollmere::testing
