/*
 * Keeps each account's secret as one value of an INI file. Every call opens its own QSettings on
 * the path, the only thing held between calls, and runs to its end without suspending.
 */
#include "app/controller/file_secret_store.h"

#include <QSettings>

namespace rollmere {

namespace {

// QSettings takes '/' as a group separator; an account is one key.
QString keyOf(const QString &account)
{
    // Hex leaves no separator in the key: account "a/b" becomes secrets/612f62.
    return QStringLiteral("secrets/") + QString::fromLatin1(account.toUtf8().toHex());
}

QString statusText(const QString &file, QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("%1 cannot be read or written").arg(file)
                                            : QStringLiteral("%1 is not a valid INI file").arg(file);
}

} // namespace

FileSecretStore::FileSecretStore(QString file) : file_(std::move(file)) {}

QCoro::Task<SecretLookup> FileSecretStore::read(QString account)
{
    QSettings file(file_, QSettings::IniFormat);
    SecretLookup result;
    // Checked before the lookup, so a broken file is not mistaken for a missing account.
    if (file.status() != QSettings::NoError) {
        result.outcome = SecretLookup::Outcome::Unavailable;
        result.error = statusText(file_, file.status());
    } else if (file.contains(keyOf(account))) {
        result.outcome = SecretLookup::Outcome::Found;
        result.secret = file.value(keyOf(account)).toString();
    }
    co_return result;
}

QCoro::Task<QString> FileSecretStore::write(QString account, QString secret)
{
    QSettings file(file_, QSettings::IniFormat);
    file.setValue(keyOf(account), secret);
    // Forces the write now; otherwise the status below could not tell whether it worked.
    file.sync();
    co_return file.status() == QSettings::NoError ? QString() : statusText(file_, file.status());
}

QCoro::Task<> FileSecretStore::remove(QString account)
{
    QSettings file(file_, QSettings::IniFormat);
    file.remove(keyOf(account));
    co_return;
}

} // namespace rollmere
