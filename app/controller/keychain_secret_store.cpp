/*
 * Runs each read, write and removal of a secret as one QtKeychain job and waits for it under a
 * time limit. Each call makes a job for the service and account, hands it to run(), and looks at
 * its result only when run() returns true. From then on the caller owns the job and has to delete
 * it; after false it must not touch the job again.
 */
#include "app/controller/keychain_secret_store.h"

#include <QPointer>

#include <qcoro/qcorosignal.h>
#include <qt6keychain/keychain.h>

namespace rollmere {

namespace {

template <typename Job> Job *makeJob(const QString &service, const QString &account)
{
    auto *job = new Job(service);
    // Deleted by whoever learns last that it ended: the wait, or the job itself after a time-out.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

// Starts the job and waits for its end; false after `timeout`, the job then deletes itself once
// it ends.
QCoro::Task<bool> run(QPointer<QKeychain::Job> job, std::chrono::milliseconds timeout)
{
    // Control does not return to the event loop between the start and the wait, so an end
    // signalled from the loop is not missed.
    job->start();
    const auto finished = co_await qCoro(job.data(), &QKeychain::Job::finished, timeout);
    // The guarded pointer is null when the job was destroyed during the wait; there is no result
    // left to read then.
    if (!job)
        co_return false;
    if (!finished)
        QObject::connect(job, &QKeychain::Job::finished, job, &QObject::deleteLater);
    // True says only that the job ended in time, not that it succeeded: the caller still checks
    // error().
    co_return finished.has_value();
}

// Joins a fixed text for the kind of failure with the job's own detail, if it has one: "the secret
// store denied access: " and then that detail.
QString jobError(QKeychain::Job *job)
{
    QString what;
    switch (job->error()) {
    case QKeychain::AccessDeniedByUser:
        what = QStringLiteral("the secret store was refused access");
        break;
    case QKeychain::AccessDenied:
        what = QStringLiteral("the secret store denied access");
        break;
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        what = QStringLiteral("no secret store on this desktop");
        break;
    default:
        what = QStringLiteral("the secret store failed");
        break;
    }
    const QString detail = job->errorString();
    return detail.isEmpty() ? what : what + QStringLiteral(": ") + detail;
}

// Dividing by 1000.0 keeps fractions: 1500 ms reads as 1.5 s, 10000 ms as 10 s.
QString timeoutText(std::chrono::milliseconds timeout)
{
    return QStringLiteral("the secret store did not answer within %1 s").arg(timeout.count() / 1000.0);
}

} // namespace

KeychainSecretStore::KeychainSecretStore(QString service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout)
{}

QCoro::Task<SecretLookup> KeychainSecretStore::read(QString account)
{
    // Nothing of this store is read after the wait: it may be gone by then.
    const std::chrono::milliseconds timeout = timeout_;
    auto *job = makeJob<QKeychain::ReadPasswordJob>(service_, account);
    SecretLookup result;
    if (!co_await run(job, timeout)) {
        result.outcome = SecretLookup::Outcome::Unavailable;
        result.error = timeoutText(timeout);
        co_return result;
    }
    switch (job->error()) {
    case QKeychain::NoError:
        result.outcome = SecretLookup::Outcome::Found;
        result.secret = job->textData();
        break;
    // A missing entry is an answer, not a failure, so error stays empty and the caller can tell it
    // from a store that did not work.
    case QKeychain::EntryNotFound:
        result.outcome = SecretLookup::Outcome::Missing;
        break;
    default:
        result.outcome = SecretLookup::Outcome::Unavailable;
        result.error = jobError(job);
        break;
    }
    job->deleteLater();
    co_return result;
}

QCoro::Task<QString> KeychainSecretStore::write(QString account, QString secret)
{
    const std::chrono::milliseconds timeout = timeout_;
    auto *job = makeJob<QKeychain::WritePasswordJob>(service_, account);
    job->setTextData(secret);
    if (!co_await run(job, timeout))
        co_return timeoutText(timeout);
    // The text is taken before the job is given up for deletion.
    const QString error = job->error() == QKeychain::NoError ? QString() : jobError(job);
    job->deleteLater();
    co_return error;
}

QCoro::Task<> KeychainSecretStore::remove(QString account)
{
    auto *job = makeJob<QKeychain::DeletePasswordJob>(service_, account);
    if (co_await run(job, timeout_))
        job->deleteLater();
}

} // namespace rollmere
