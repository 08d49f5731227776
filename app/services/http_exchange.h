#pragma once

#include <chrono>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

namespace rollmere {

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

// The TLS configuration of a request that trusts `extraCaCertificates` besides the system's trust
// store.
QSslConfiguration tlsConfigurationTrusting(const QList<QSslCertificate> &extraCaCertificates);

// One HTTP exchange on its own network access manager. When the time-out expires the request is
// aborted and whatever it would still yield is dropped.
QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request);

} // namespace rollmere
