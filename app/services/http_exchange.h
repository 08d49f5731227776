#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace rollmere {

// The requests of one owner, ended at once when the owner stops: a program that shuts down does
// not wait for a server that never answers, and leaves no exchange half way.
class HttpCancellation
{
public:
    // Aborts every request under way; those made later fail at once.
    void cancelAll();
    bool cancelled() const { return cancelled_; }

    void add(QNetworkReply *reply);
    void remove(QNetworkReply *reply);

private:
    bool cancelled_ = false;
    std::vector<QPointer<QNetworkReply>> replies_;
};

struct HttpRequest
{
    QByteArray method = "GET";
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    // Trusted for an https URL besides the system's trust store.
    QList<QSslCertificate> extraCaCertificates;
    QByteArray body;
    // Bounds the whole exchange, up to the last byte of the body.
    std::chrono::milliseconds timeout{10'000};
    // A longer body ends the exchange as a transport failure.
    qint64 maxBodyBytes = 64 * 1024 * 1024;
    // When set, its cancelAll() ends the exchange as a transport failure.
    std::shared_ptr<HttpCancellation> cancellation;
};

struct HttpResult
{
    enum class Outcome {
        // A complete response arrived, whatever its status.
        Response,
        // The connection failed or broke before the response was complete.
        TransportFailure,
        TimedOut,
    };

    Outcome outcome = Outcome::TransportFailure;
    int status = 0;
    QString reasonPhrase;
    QByteArray contentType;
    QByteArray body;
    // For a transport failure: the client's message followed by the URL; for a refused TLS
    // handshake the client's message names each reason the server's certificate was refused.
    QString errorText;
};

// `url` as it may be printed: without a user name or password.
QString printableUrl(const QUrl &url);
// The text of a URL as it may be printed: as written, less a user name and password before the
// host, also when the text does not parse as a URL.
QString printableUrl(const QString &text);

// Why `url` is not valid, without the copy of the whole text (and of its user name and password)
// that Qt appends.
QString urlErrorText(const QUrl &url);

// Why `url` is not the address of an attendance server (a valid http:// or https:// URL with a
// host), in words that quote none of it; nothing when it is one.
std::optional<QString> serverUrlProblem(const QUrl &url);

// Whether `certificate` is for `host` by its subject alternative names, as browsers hold it: an
// address must be one of its IP entries, a name match one of its DNS entries ("*.example.com"
// stands for one leftmost label). False for a certificate without such names: its common name
// names no host, though Qt takes it (also beside such names). Every https exchange is refused after
// the handshake, before the request is sent, when this is false.
bool certificateNamesHost(const QSslCertificate &certificate, const QString &host);

// The TLS configuration of a request that trusts `extraCaCertificates` besides the system's trust
// store.
QSslConfiguration tlsConfigurationTrusting(const QList<QSslCertificate> &extraCaCertificates);

// One HTTP exchange on its own network access manager. When the time-out expires the request is
// aborted and whatever it would still yield is dropped. A redirect is followed only within the
// request's origin (scheme, host and port), and for a request with a body only by 307 or 308, which
// keep it; any other ends the exchange as a transport failure that names both addresses, before a
// byte goes to the new one.
QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request);

} // namespace rollmere
