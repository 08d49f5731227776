#include "app/services/http_exchange.h"

#include <algorithm>
#include <optional>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>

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

int defaultPortOf(const QUrl &url)
{
    return url.scheme().compare(QStringLiteral("https"), Qt::CaseInsensitive) == 0 ? 443 : 80;
}

// Scheme, host and port: what a browser would call one site. Nothing the client holds for a server
// (its token, the body meant for it) may go to another.
bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 &&
           a.port(defaultPortOf(a)) == b.port(defaultPortOf(b));
}

// 301, 302 and 303 turn a request with a body into a GET without it: the answer at the new place would
// be taken for the answer to what was never sent there.
bool keepsMethodAndBody(int status)
{
    return status == 307 || status == 308;
}

bool nameMatches(const QString &pattern, const QString &host)
{
    if (pattern == host)
        return true;
    // A wildcard stands for the whole leftmost label, and for one label only.
    if (!pattern.startsWith(QStringLiteral("*.")) || pattern.count(QLatin1Char('.')) < 2)
        return false;
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    return dot > 0 && host.mid(dot + 1) == pattern.mid(2);
}

// Why `certificate` is not for `host`, or nothing when it is.
std::optional<QString> unnamedHostProblem(const QSslCertificate &certificate, const QString &host)
{
    if (certificateNamesHost(certificate, host))
        return std::nullopt;
    const auto names = certificate.subjectAlternativeNames();
    const QList<QString> addresses = names.values(QSsl::AlternativeNameEntryType::IpAddressEntry);
    const QList<QString> dnsNames = names.values(QSsl::AlternativeNameEntryType::DnsEntry);
    QStringList listed;
    for (const QString &entry : dnsNames)
        listed << QStringLiteral("DNS:") + entry;
    for (const QString &entry : addresses)
        listed << QStringLiteral("IP:") + entry;
    const QString said = listed.isEmpty() ? QStringLiteral("it has no subject alternative names")
                                          : QStringLiteral("its subject alternative names are ") +
                                                listed.join(QStringLiteral(", "));
    return QStringLiteral("SSL handshake failed: The host name did not match any of the valid hosts for this "
                          "certificate (") +
           said + QStringLiteral("; a host in its common name alone does not count)");
}

} // namespace

bool certificateNamesHost(const QSslCertificate &certificate, const QString &host)
{
    const auto names = certificate.subjectAlternativeNames();
    const QList<QString> addresses = names.values(QSsl::AlternativeNameEntryType::IpAddressEntry);
    const QList<QString> dnsNames = names.values(QSsl::AlternativeNameEntryType::DnsEntry);
    QHostAddress address;
    if (address.setAddress(host))
        return std::any_of(addresses.begin(), addresses.end(),
                           [&](const QString &entry) { return QHostAddress(entry).isEqual(address); });
    QString name = QString::fromLatin1(QUrl::toAce(host)).toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return std::any_of(dnsNames.begin(), dnsNames.end(),
                       [&](const QString &entry) { return nameMatches(entry.toLower(), name); });
}

QString printableUrl(const QUrl &url)
{
    // A text without "//" has no user info for Qt ("clerk:secret@host" is the scheme "clerk" and a
    // path): what is left is scrubbed as text.
    return printableUrl(url.toString(QUrl::RemoveUserInfo));
}

QString printableUrl(const QString &text)
{
    // The host starts after "scheme:" and the slashes that follow it ("http:/", "http:///"), else
    // after the slashes at the start: "clerk:secret@host" begins with its user info, not a scheme.
    qsizetype start = 0;
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const bool schemeLike =
        colon > 0 && text[0].isLetter() && std::all_of(text.begin(), text.begin() + colon, [](QChar c) {
            return c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') ||
                   c == QLatin1Char('.');
        });
    if (schemeLike && colon + 1 < text.size() && text[colon + 1] == QLatin1Char('/'))
        start = colon + 1;
    while (start < text.size() && text[start] == QLatin1Char('/'))
        ++start;
    qsizetype end = start;
    while (end < text.size() && text[end] != QLatin1Char('/') && text[end] != QLatin1Char('?') &&
           text[end] != QLatin1Char('#'))
        ++end;
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'), end - 1);
    if (at < start)
        return text;
    return text.left(start) + text.mid(at + 1);
}

QString urlErrorText(const QUrl &url)
{
    return url.errorString().section(QStringLiteral("; source was"), 0, 0);
}

std::optional<QString> serverUrlProblem(const QUrl &url)
{
    if (!url.isValid())
        return urlErrorText(url);
    const QString scheme = url.scheme().toLower();
    if (scheme != QStringLiteral("http") && scheme != QStringLiteral("https"))
        return QStringLiteral("it does not begin with http:// or https://");
    if (url.host().isEmpty())
        return QStringLiteral("it names no host");
    return std::nullopt;
}

QSslConfiguration tlsConfigurationTrusting(const QList<QSslCertificate> &extraCaCertificates)
{
    // Adding to the default configuration would switch off the system's trust store, which Qt
    // otherwise loads on demand: both are named here.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslConfiguration::systemCaCertificates() + extraCaCertificates);
    return tls;
}

void HttpCancellation::cancelAll()
{
    cancelled_ = true;
    for (const QPointer<QNetworkReply> &reply : std::exchange(replies_, {}))
        if (reply)
            reply->abort();
}

void HttpCancellation::add(QNetworkReply *reply)
{
    std::erase_if(replies_, [](const QPointer<QNetworkReply> &r) { return !r; });
    replies_.emplace_back(reply);
}

void HttpCancellation::remove(QNetworkReply *reply)
{
    std::erase_if(replies_, [reply](const QPointer<QNetworkReply> &r) { return !r || r == reply; });
}

QCoro::Task<HttpResult> sendHttpRequest(HttpRequest request)
{
    if (request.cancellation && request.cancellation->cancelled()) {
        HttpResult stopped;
        stopped.errorText =
            QStringLiteral("Request not sent: the client is stopping, uri=") + printableUrl(request.url);
        co_return stopped;
    }
    // Qt would try any scheme, and its message quotes the URL whole, user info and all.
    if (const std::optional<QString> problem = serverUrlProblem(request.url)) {
        HttpResult refused;
        refused.errorText = QStringLiteral("Request not sent: not a server URL (") + *problem +
                            QStringLiteral("), uri=") + printableUrl(request.url);
        co_return refused;
    }
    // Declared before the manager: the reply may still signal while the manager deletes it.
    bool tooLarge = false;
    QString refusedRedirect;
    QString refusedCertificate;
    QStringList tlsErrors;
    QNetworkAccessManager manager;
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    if (!request.extraCaCertificates.isEmpty())
        networkRequest.setSslConfiguration(tlsConfigurationTrusting(request.extraCaCertificates));
    // Qt would send the request again, with every header, to wherever a redirect points.
    networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                QNetworkRequest::UserVerifiedRedirectPolicy);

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
    const QUrl origin = request.url;
    const bool hasBody = request.method != "GET" && request.method != "HEAD";
    QObject::connect(
        reply, &QNetworkReply::redirected, reply, [reply, origin, hasBody, &refusedRedirect](const QUrl &to) {
            const QUrl target = origin.resolved(to);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (sameOrigin(origin, target) && (!hasBody || keepsMethodAndBody(status))) {
                Q_EMIT reply->redirectAllowed();
                return;
            }
            refusedRedirect = QStringLiteral("Redirect not followed: ") + printableUrl(origin) +
                              QStringLiteral(" answered ") + QString::number(status) +
                              QStringLiteral(" to ") + printableUrl(target) +
                              (sameOrigin(origin, target)
                                   ? QStringLiteral(", which would send the request again without its body")
                                   : QStringLiteral(", another origin (scheme, host or port)"));
            reply->abort();
        });
    // After the handshake, before a byte of the request (or its token) is sent.
    QObject::connect(reply, &QNetworkReply::encrypted, reply, [reply, origin, &refusedCertificate] {
        if (const std::optional<QString> problem =
                unnamedHostProblem(reply->sslConfiguration().peerCertificate(), origin.host())) {
            refusedCertificate = *problem;
            reply->abort();
        }
    });
    // The reply's own text names only the first reason a certificate was refused; the others come
    // here.
    QObject::connect(reply, &QNetworkReply::sslErrors, reply, [&tlsErrors](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            tlsErrors.append(error.errorString());
    });
    const std::shared_ptr<HttpCancellation> cancellation = request.cancellation;
    if (cancellation)
        cancellation->add(reply);
    const bool finished = co_await qCoro(reply).waitForFinished(request.timeout);
    if (cancellation)
        cancellation->remove(reply);

    HttpResult result;
    if (!finished) {
        reply->disconnect();
        reply->abort();
        result.outcome = HttpResult::Outcome::TimedOut;
        co_return result;
    }

    if (const QString refused = refusedRedirect.isEmpty() ? refusedCertificate : refusedRedirect;
        !refused.isEmpty()) {
        result.outcome = HttpResult::Outcome::TransportFailure;
        result.errorText = refused + QStringLiteral(", uri=") + printableUrl(request.url);
        co_return result;
    }

    if (tooLarge) {
        result.outcome = HttpResult::Outcome::TransportFailure;
        result.errorText = QStringLiteral("Response body larger than ") + QString::number(maxBody) +
                           QStringLiteral(" bytes, uri=") + printableUrl(request.url);
        co_return result;
    }

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isBrokenExchange(reply->error()) || !status.isValid()) {
        result.outcome = HttpResult::Outcome::TransportFailure;
        QString text = reply->errorString();
        for (const QString &reason : std::as_const(tlsErrors)) {
            if (!text.contains(reason))
                text += QStringLiteral("; ") + reason;
        }
        result.errorText = text + QStringLiteral(", uri=") + printableUrl(request.url);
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
