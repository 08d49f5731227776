#include "app/services/http_exchange.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <qcoro/qcoronetworkreply.h>

namespace rollmere {

namespace {

// Errors that Qt derives from an HTTP status (4xx, 5xx) come with a complete response; the
// others mean that no complete response arrived.
bool isTransportError(QNetworkReply::NetworkError error)
{
    if (error == QNetworkReply::NoError)
        return false;
    const int code = static_cast<int>(error);
    const bool contentError = code >= 200 && code < 300;
    const bool serverError = code >= 400 && code < 500;
    return !contentError && !serverError;
}

} // namespace

QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request)
{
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
    const bool finished = co_await qCoro(reply).waitForFinished(request.timeout);

    HttpResult result;
    if (!finished) {
        reply->disconnect();
        reply->abort();
        result.outcome = HttpResult::Outcome::TimedOut;
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportError(reply->error()) || !status.isValid()) {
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
