#pragma once

#include "app/controller/secret_store.h"

namespace rollmere {

// Secrets in a plain INI file: for tests and demos that must never touch the desktop's secret
// store. A file that cannot be read or written makes the store unavailable.
class FileSecretStore : public SecretStore
{
public:
    explicit FileSecretStore(QString file);

    QCoro::Task<SecretLookup> read(QString account) override;
    QCoro::Task<QString> write(QString account, QString secret) override;
    QCoro::Task<> remove(QString account) override;

private:
    QString file_;
};

} // namespace rollmere
