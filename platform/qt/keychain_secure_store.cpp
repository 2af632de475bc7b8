/*
 * Runs each read, write or removal as one asynchronous QtKeychain job and passes its outcome to
 * the callback. The three methods follow the same steps: create the job under m_jobParent,
 * configure it, connect finished, then start it. Errors go through failure, which builds the
 * Result. Destroying the store destroys the jobs still running.
 */
#include "platform/qt/keychain_secure_store.h"

#include <qt6keychain/keychain.h>

namespace {

QString errorName(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::NoError:
        return QString();
    case QKeychain::EntryNotFound:
        return QStringLiteral("EntryNotFound");
    case QKeychain::CouldNotDeleteEntry:
        return QStringLiteral("CouldNotDeleteEntry");
    case QKeychain::AccessDeniedByUser:
        return QStringLiteral("AccessDeniedByUser");
    case QKeychain::AccessDenied:
        return QStringLiteral("AccessDenied");
    case QKeychain::NoBackendAvailable:
        return QStringLiteral("NoBackendAvailable");
    case QKeychain::NotImplemented:
        return QStringLiteral("NotImplemented");
    case QKeychain::OtherError:
        break;
    }
    // Reached for OtherError and for a code the switch does not list.
    return QStringLiteral("OtherError");
}

// Must be called while the job is alive, as it copies the texts out of it.
SecureStore::Result failure(const QKeychain::Job *job)
{
    SecureStore::Result result;
    result.ok = false;
    result.errorMessage = job->errorString();
    result.errorDetails = errorName(job->error());
    return result;
}

} // namespace

KeychainSecureStore::KeychainSecureStore(QString service)
    : m_service(std::move(service))
    , m_jobParent(new QObject)
{
}

KeychainSecureStore::~KeychainSecureStore()
{
    // Deletes the child jobs together with their connections, so their callbacks are dropped. The
    // QPointer gives null if the parent is already gone.
    delete m_jobParent.data();
}

void KeychainSecureStore::read(const QString &key, Callback done)
{
    auto *job = new QKeychain::ReadPasswordJob(m_service, m_jobParent);
    job->setAutoDelete(true);
    // Without a keychain backend the job must fail rather than let QtKeychain keep the secret in
    // plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
        auto *reader = static_cast<QKeychain::ReadPasswordJob *>(finished);
        // A missing entry is not a failure: the caller gets a default Result with no value
        // assigned.
        if (reader->error() == QKeychain::EntryNotFound) {
            done(Result{});
            return;
        }
        if (reader->error() != QKeychain::NoError) {
            done(failure(reader));
            return;
        }
        Result result;
        result.value = reader->textData();
        done(std::move(result));
    });
    // Started last, once the key and the finished handler are in place.
    job->start();
}

void KeychainSecureStore::write(const QString &key, const QString &value, Callback done)
{
    auto *job = new QKeychain::WritePasswordJob(m_service, m_jobParent);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
        done(finished->error() == QKeychain::NoError ? Result{} : failure(finished));
    });
    job->start();
}

void KeychainSecureStore::remove(const QString &key, Callback done)
{
    auto *job = new QKeychain::DeletePasswordJob(m_service, m_jobParent);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [done = std::move(done)](QKeychain::Job *finished) {
        const QKeychain::Error error = finished->error();
        // Removing an entry that does not exist counts as done, so remove can be repeated.
        done(error == QKeychain::NoError || error == QKeychain::EntryNotFound ? Result{} : failure(finished));
    });
    job->start();
}
