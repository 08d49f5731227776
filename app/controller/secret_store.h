#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace rollmere {

// What a secret store gave for one account.
struct SecretLookup
{
    enum class Outcome {
        Found,
        // The store works but holds nothing for the account.
        Missing,
        // No store could be reached, or it failed; `error` says why.
        Unavailable,
    };
    Outcome outcome = Outcome::Missing;
    QString secret;
    QString error;
};

// Where the terminals' comm keys are kept between runs: the desktop's secret store in the program,
// a file or memory in tests. Every call ends, also when the store never answers.
class SecretStore
{
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<SecretLookup> read(QString account) = 0;
    // An empty text when the secret is kept; otherwise why it is not.
    virtual QCoro::Task<QString> write(QString account, QString secret) = 0;
    // Forgets the account's secret; a missing one is no failure.
    virtual QCoro::Task<> remove(QString account) = 0;
};

} // namespace rollmere
