/*
 * Reads the API token and the extra CA certificates from files. Both readers go through one
 * size-limited, owner-only read, check what came back, and return either a value to use or nothing
 * with a message in `error`. The messages built here name the path and not the token.
 */
#include "app/services/server_access.h"

#include <algorithm>

#include "app/services/file_reading.h"

namespace rollmere {

namespace {

// A token is a line and a CA bundle a few hundred kilobytes; a larger file is not what was meant.
constexpr qint64 maxTokenFileBytes = 64 * 1024;
constexpr qint64 maxCaFileBytes = 16 * 1024 * 1024;

// `error` is written only when the read fails, so callers can return at once without adding a
// message.
std::optional<QByteArray> readBounded(const QString &path, qint64 maxBytes, FileAccess access, QString &error)
{
    QString reason;
    std::optional<QByteArray> data = readRegularFile(path, maxBytes, access, reason);
    if (!data)
        error = QStringLiteral("Cannot read \"") + path + QStringLiteral("\": ") + reason;
    return data;
}

} // namespace

std::optional<QByteArray> readApiTokenFile(const QString &path, QString &error)
{
    const std::optional<QByteArray> data = readBounded(path, maxTokenFileBytes, FileAccess::OwnerOnly, error);
    if (!data)
        return std::nullopt;
    const QByteArray token = firstLineOf(*data);
    if (token.isEmpty()) {
        error = QStringLiteral("No API token in \"") + path + QStringLiteral("\": its first line is empty");
        return std::nullopt;
    }
    // A control character would end or split the header line it is sent in.
    const bool printable = std::all_of(token.begin(), token.end(), [](char c) {
        // Where char is signed, a byte from 0x80 up would be negative and fail the comparison; as
        // unsigned it passes, while a tab (0x09) or a space (0x20) is refused.
        const auto byte = static_cast<unsigned char>(c);
        return byte > 0x20 && byte != 0x7f;
    });
    if (!printable) {
        error = QStringLiteral("Unusable API token in \"") + path +
                QStringLiteral("\": it holds a space or a control character");
        return std::nullopt;
    }
    return token;
}

std::optional<QList<QSslCertificate>> readCaFile(const QString &path, QString &error)
{
    const std::optional<QByteArray> data = readBounded(path, maxCaFileBytes, FileAccess::OwnerOnly, error);
    if (!data)
        return std::nullopt;
    QList<QSslCertificate> certificates = QSslCertificate::fromData(*data, QSsl::Pem);
    // Null entries go first, so that they cannot make the list count as non-empty. Only PEM is
    // looked for, so a DER file ends in the error below.
    certificates.removeIf([](const QSslCertificate &certificate) { return certificate.isNull(); });
    if (certificates.isEmpty()) {
        error = QStringLiteral("No certificate in \"") + path +
                QStringLiteral("\": it holds no PEM block \"BEGIN CERTIFICATE\" that could be read");
        return std::nullopt;
    }
    return certificates;
}

} // namespace rollmere
