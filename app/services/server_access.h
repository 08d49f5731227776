#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

namespace rollmere {

class HttpCancellation;

// What the client presents to the attendance server and what it trusts for it.
struct ServerAccess
{
    // Sent as "Authorization: Bearer TOKEN" with every request when not empty; never logged or shown.
    QByteArray apiToken;
    // Trusted for the server in addition to the system's trust store.
    QList<QSslCertificate> extraCaCertificates;
    // The owner's stop: ends every request made with this access that is still under way.
    std::shared_ptr<HttpCancellation> cancellation;
};

// The first line of the file at `path`, trimmed, without a byte order mark. Nothing, with `error`
// naming the file and the reason, when the file cannot be read, is not a regular file, its group or
// others may read or change it, the line is empty or it holds a character that a header cannot
// carry. The error never quotes the file's content.
std::optional<QByteArray> readApiTokenFile(const QString &path, QString &error);

// Every PEM certificate in the file at `path`. Nothing, with `error` naming the file and the
// reason, when the file cannot be read, is not a regular file, its group or others may read or
// change it (like a key or a token, it belongs to the program's user alone), or it holds no
// certificate.
std::optional<QList<QSslCertificate>> readCaFile(const QString &path, QString &error);

} // namespace rollmere
