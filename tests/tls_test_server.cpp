/*
 * Makes a throwaway certificate authority with the openssl program and serves loopback TLS
 * connections with certificates that it signed. TestCertificates::make writes keys and
 * certificates into one folder, and sign() later reads the CA back from that folder.
 * TlsTestServer::listen loads one such pair and then handles connections from signals, so nothing
 * is served unless an event loop runs. A connection takes one of two paths: passOn relays its
 * bytes to an upstream port, or onReadyRead collects a request in pending_, records it and writes
 * the answer. The upstream port or the answer function has to be set before clients connect.
 */
#include "tls_test_server.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>

namespace rollmere::testing {

namespace {

// Blocks for at most 30 seconds. A program that cannot be started, a crash, a timeout and a
// nonzero exit code all end in the same failure. `error` is written only then, so a caller that
// chains steps with && keeps the message of the first one that failed.
bool runOpenssl(const QString &folder, const QStringList &arguments, QString &error)
{
    QProcess openssl;
    // The arguments name files such as ca.pem without a path, so they resolve only because the
    // process runs in `folder`.
    openssl.setWorkingDirectory(folder);
    // openssl reports its problems on standard error; merging the channels lets the readAll()
    // below put them into `error`.
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    if (!openssl.waitForFinished(30'000) || openssl.exitStatus() != QProcess::NormalExit ||
        openssl.exitCode() != 0) {
        error = QStringLiteral("openssl ") + arguments.join(QLatin1Char(' ')) + QStringLiteral(" failed: ") +
                openssl.errorString() + QStringLiteral(" ") + QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

// A file that cannot be opened gives the same empty array as an empty file. listen() notices
// either one because the certificate or key built from it is null.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeText(const QString &path, const QByteArray &text, QString &error)
{
    QFile file(path);
    // An existing file of that name is truncated, and a write shorter than the text counts as a
    // failure.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        error = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

// Arguments shared by the CA and the server certificates. -nodes leaves the private key
// unencrypted, which is needed because neither openssl nor listen() is given a passphrase;
// listen() also expects an EC key.
const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

// A server certificate for `subjectAltName`, its common name `commonName` (else `name`), signed by
// the CA in `folder`.
std::optional<CertifiedKey> signServer(const QString &folder, const QString &name,
                                       const QByteArray &subjectAltName, QString &error,
                                       const QString &commonName = {})
{
    // Every file is named after `name`, so signing the same name twice in one folder replaces the
    // earlier key and certificate.
    const QString extensions = name + QStringLiteral(".ext");
    if (!writeText(folder + QLatin1Char('/') + extensions,
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature\n"
                   "extendedKeyUsage=serverAuth\n" +
                       (subjectAltName.isEmpty() ? QByteArray() : "subjectAltName=" + subjectAltName + "\n"),
                   error))
        return std::nullopt;
    // Two steps: the first makes a key and a signing request, the second signs that request with
    // the CA. The extensions go in through -extfile at signing, and && skips the signing when
    // there is no request to sign.
    const bool made =
        runOpenssl(folder,
                   QStringList{QStringLiteral("req")} + ecKey +
                       QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                   QStringLiteral("-out"), name + QStringLiteral(".csr"),
                                   QStringLiteral("-subj"),
                                   QStringLiteral("/CN=") + (commonName.isEmpty() ? name : commonName)},
                   error) &&
        runOpenssl(folder,
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                    name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                    QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                    QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"), extensions,
                    QStringLiteral("-out"), name + QStringLiteral(".pem")},
                   error);
    if (!made)
        return std::nullopt;
    return CertifiedKey{folder + QLatin1Char('/') + name + QStringLiteral(".pem"),
                        folder + QLatin1Char('/') + name + QStringLiteral(".key")};
}

} // namespace

std::optional<TestCertificates> TestCertificates::make(const QString &folder, QString &error)
{
    const bool caMade = runOpenssl(
        folder,
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey +
            QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                        QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=Rollmere test CA"),
                        QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                        QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
        error);
    if (!caMade)
        return std::nullopt;
    // From here each certificate is made only if the one before it succeeded. So `error` still
    // describes the first failure, and testing the last optional alone is enough before all three
    // are dereferenced.
    const std::optional<CertifiedKey> loopback =
        signServer(folder, QStringLiteral("loopback"), "IP:127.0.0.1", error);
    const std::optional<CertifiedKey> otherName =
        loopback ? signServer(folder, QStringLiteral("elsewhere"), "DNS:elsewhere.invalid", error)
                 : std::nullopt;
    const std::optional<CertifiedKey> commonNameOnly =
        otherName ? signServer(folder, QStringLiteral("common-name-only"), "DNS:elsewhere.invalid", error,
                               QStringLiteral("127.0.0.1"))
                  : std::nullopt;
    if (!commonNameOnly)
        return std::nullopt;
    // The programs take a CA file only their user may read, as they take a key or a token.
    const QString caFile = folder + QStringLiteral("/ca.pem");
    // Replaces the whole permission set, so group and others lose whatever access the file was
    // created with.
    if (!QFile::setPermissions(caFile, QFile::ReadOwner | QFile::WriteOwner)) {
        error = caFile + QStringLiteral(": cannot make it private");
        return std::nullopt;
    }
    return TestCertificates{caFile, *loopback, *otherName, *commonNameOnly};
}

std::optional<CertifiedKey> TestCertificates::sign(const QString &name, const QByteArray &subjectAltName,
                                                   QString &error) const
{
    // The folder is derived from caFile, and signing needs ca.key beside it, so the folder made by
    // make() must still exist. A name that make() already used would overwrite that certificate.
    return signServer(QFileInfo(caFile).absolutePath(), name, subjectAltName, error);
}

// Takes the connections' mode from upstreamPort_ as each one becomes ready, and the certificate
// from `identity` once, here.
bool TlsTestServer::listen(const CertifiedKey &identity, QString &error)
{
    const QSslCertificate certificate(readFile(identity.certificateFile), QSsl::Pem);
    const QSslKey key(readFile(identity.keyFile), QSsl::Ec, QSsl::Pem);
    if (certificate.isNull() || key.isNull()) {
        error = QStringLiteral("cannot load the server's certificate or key");
        return false;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate);
    configuration.setPrivateKey(key);
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server_.setSslConfiguration(configuration);
    connect(&server_, &QSslServer::errorOccurred, this,
            [this](QSslSocket *, QAbstractSocket::SocketError) { ++failedHandshakes_; });
    // QSslServer offers a connection only once its handshake has succeeded; newConnection comes
    // earlier, as soon as a client connects.
    connect(&server_, &QTcpServer::pendingConnectionAvailable, this, [this] {
        // One signal may stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *next = server_.nextPendingConnection()) {
            auto *socket = qobject_cast<QSslSocket *>(next);
            if (!socket)
                continue;
            // The server owns the socket from here, so one that is still open goes away with it.
            socket->setParent(this);
            if (upstreamPort_ != 0) {
                // Relayed sockets skip the handlers below, so their bytes never enter pending_ and
                // no request is recorded for them.
                passOn(socket);
                continue;
            }
            connect(socket, &QSslSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
            connect(socket, &QSslSocket::disconnected, this, [this, socket] {
                pending_.erase(socket);
                socket->deleteLater();
            });
            // Bytes that arrived before readyRead was connected raise no new signal, so a request
            // that is already buffered has to be handled now.
            if (socket->bytesAvailable() > 0)
                onReadyRead(socket);
        }
    });
    // Port 0 lets the system choose a free port; baseUrl() tells which, and so is of use only
    // after this has succeeded.
    if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        error = server_.errorString();
        return false;
    }
    return true;
}

QString TlsTestServer::baseUrl() const
{
    return QStringLiteral("https://127.0.0.1:") + QString::number(server_.serverPort());
}

void TlsTestServer::passOn(QSslSocket *socket)
{
    // A child of the client's socket, so deleting that socket deletes the upstream one too.
    auto *upstream = new QTcpSocket(socket);
    // What the client sent before the upstream connection stood has stayed in the socket's buffer;
    // this sends it on in one go.
    connect(upstream, &QTcpSocket::connected, socket,
            [socket, upstream] { upstream->write(socket->readAll()); });
    connect(socket, &QSslSocket::readyRead, upstream, [socket, upstream] {
        if (upstream->state() == QAbstractSocket::ConnectedState)
            upstream->write(socket->readAll());
    });
    connect(upstream, &QTcpSocket::readyRead, socket,
            [socket, upstream] { socket->write(upstream->readAll()); });
    // Either side that goes takes the other with it, once what it sent is written.
    connect(upstream, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
    // A refused connection raises an error but no disconnected signal, so without this the client
    // would be left waiting.
    connect(upstream, &QTcpSocket::errorOccurred, socket, [socket] { socket->disconnectFromHost(); });
    connect(socket, &QSslSocket::disconnected, socket, [socket, upstream] {
        upstream->disconnectFromHost();
        socket->deleteLater();
    });
    upstream->connectToHost(QHostAddress(QHostAddress::LocalHost), upstreamPort_);
}

void TlsTestServer::onReadyRead(QSslSocket *socket)
{
    // A request may arrive in several pieces, so they gather here until the blank line that ends
    // the headers is found.
    QByteArray &buffer = pending_[socket];
    buffer += socket->readAll();
    // The client's requests here carry no body.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;
    Request request;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // "GET /a HTTP/1.1" gives "/a". value() yields an empty target for a malformed line instead of
    // reading out of range, and trimmed() removes the '\r' that splitting at '\n' leaves.
    request.target = lines.value(0).trimmed().split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Only the first colon separates: "Host: a:1" is stored as "host" with "a:1". Lines
        // without a name are skipped, and a repeated header keeps its last value.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
    }
    // `buffer` refers into pending_, whose entry the disconnected handler erases, so it is not
    // touched after the disconnect below.
    buffer.clear();
    requests_.push_back(request);
    // The answer goes out as it is, so answer_ must give a whole HTTP response, status line and
    // headers included. disconnectFromHost() closes only after the pending bytes are written.
    socket->write(answer_(request.target));
    socket->disconnectFromHost();
}

} // namespace rollmere::testing
