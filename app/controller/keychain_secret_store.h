#pragma once

#include <chrono>

#include "app/controller/secret_store.h"

namespace rollmere {

// The desktop's secret store (Secret Service, KWallet, …) through QtKeychain. Secrets never fall
// back to a plain file: where no store answers, they are not kept.
class KeychainSecretStore : public SecretStore
{
public:
    explicit KeychainSecretStore(QString service = QStringLiteral("Rollmere terminal comm keys"),
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10));

    QCoro::Task<SecretLookup> read(QString account) override;
    QCoro::Task<QString> write(QString account, QString secret) override;
    QCoro::Task<> remove(QString account) override;

private:
    QString service_;
    std::chrono::milliseconds timeout_;
};

} // namespace rollmere
