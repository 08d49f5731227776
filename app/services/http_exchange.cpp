#include "app/services/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace rollmere {

namespace {

// Errors of the connection itself: whatever status line came before them, the response is not
// complete. Every other error Qt reports beside an HTTP status is derived from that status (400
// becomes ProtocolInvalidOperationError, 407 ProxyAuthenticationRequiredError), so the reply is
// the server's answer.
bool isBrokenExchange(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    const bool connectionError = code >= 1 && code <= 99;
    const bool proxyConnectionError = code >= 101 && code <= 104;
    return connectionError || proxyConnectionError || error == QNetworkReply::UnknownProxyError ||
           error == QNetworkReply::ProtocolFailure;
}

} // namespace

QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request)
{
    // Declared before the manager: the reply may still signal while the manager deletes it.
    bool tooLarge = false;
    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);

    QNetworkReply *reply = nullptr;
    if (request.method == "GET")
        reply = manager.get(networkRequest);
    else if (request.method == "POST")
        reply = manager.post(networkRequest, request.body);
    else
        reply = manager.sendCustomRequest(networkRequest, request.method, request.body);

    // Qt keeps the whole body in memory; a server that sends without end must not take it all.
    const qint64 maxBody = request.maxBodyBytes;
    const auto stopWhenTooLarge = [reply, maxBody, &tooLarge](qint64 received) {
        if (received > maxBody && !tooLarge) {
            tooLarge = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, stopWhenTooLarge] {
        stopWhenTooLarge(reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply,
                     [reply, stopWhenTooLarge] { stopWhenTooLarge(reply->bytesAvailable()); });
    const bool finished = co_await qCoro(reply).waitForFinished(request.timeout);

    HttpResult result;
    if (!finished) {
        reply->disconnect();
        reply->abort();
        result.outcome = HttpResult::Outcome::TimedOut;
        co_return result;
    }

    if (tooLarge) {
        result.outcome = HttpResult::Outcome::TransportFailure;
        result.errorText = QStringLiteral("Response body larger than ") + QString::number(maxBody) +
                           QStringLiteral(" bytes, uri=") + request.url.toString();
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isBrokenExchange(reply->error()) || !status.isValid()) {
        result.outcome = HttpResult::Outcome::TransportFailure;
        result.errorText = reply->errorString() + QStringLiteral(", uri=") + request.url.toString();
        co_return result;
    }

    result.outcome = HttpResult::Outcome::Response;
    result.status = status.toInt();
    result.reasonPhrase =
        QString::fromLatin1(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
    result.contentType = reply->rawHeader("Content-Type");
    result.body = reply->readAll();
    co_return result;
}

} // namespace rollmere
