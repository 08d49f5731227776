#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QSslServer>
#include <QString>

class QSslSocket;

namespace rollmere::testing {

// A certificate and its private key, PEM files.
struct CertifiedKey
{
    QString certificateFile;
    QString keyFile;
};

// A certificate authority and three server certificates that it signed, made with the openssl
// program in `folder`: one for 127.0.0.1, one for another name, and one whose common name is
// 127.0.0.1 while its subject alternative names give only another name.
struct TestCertificates
{
    QString caFile;
    CertifiedKey loopback;
    CertifiedKey otherName;
    CertifiedKey loopbackInCommonNameOnly;

    // Nothing, with `error` saying which openssl step failed and what it printed.
    static std::optional<TestCertificates> make(const QString &folder, QString &error);
    // Another server certificate signed by this CA, for `subjectAltName` ("DNS:a.example, IP:…"; empty:
    // none, so that only its common name, `name`, tells whom it is for).
    std::optional<CertifiedKey> sign(const QString &name, const QByteArray &subjectAltName,
                                     QString &error) const;
};

// A loopback HTTPS server: completes the TLS handshake with the given certificate and answers every
// request with what `answer` gives for its target, then closes the connection. Handshakes that
// fail are counted, requests recorded (header names lower-cased).
class TlsTestServer : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray target;
        std::map<QByteArray, QByteArray> headers;
    };

    // False, with `error`, when the certificate or key cannot be loaded or no port is free.
    bool listen(const CertifiedKey &identity, QString &error);
    // "https://127.0.0.1:<port>"
    QString baseUrl() const;

    void setAnswers(std::function<QByteArray(const QByteArray &target)> answer)
    {
        answer_ = std::move(answer);
    }
    // Instead of answering: pass every byte a client sends on to the plain server at the loopback
    // port `port`, and its answer back, as a TLS front of that server does. Set before listen().
    void setUpstream(quint16 port) { upstreamPort_ = port; }

    const std::vector<Request> &requests() const { return requests_; }
    int failedHandshakes() const { return failedHandshakes_; }

private:
    void onReadyRead(QSslSocket *socket);
    void passOn(QSslSocket *socket);

    QSslServer server_;
    std::function<QByteArray(const QByteArray &)> answer_;
    std::map<QSslSocket *, QByteArray> pending_;
    std::vector<Request> requests_;
    int failedHandshakes_ = 0;
    quint16 upstreamPort_ = 0;
};

} // namespace rollmere::testing
