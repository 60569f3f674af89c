/*
 * Wraps QtKeychain jobs that read, write and delete a password under a key, filed under the name
 * from service(). Each call builds a job through prepare, connects the job's finished signal to a
 * callback that runs in the thread of context, and starts it. A QPointer guard skips the callback
 * once context is gone.
 */
#include "credentialstore.h"

#include <QPointer>

#include <qt5keychain/keychain.h>

namespace {

template <typename Job> Job* prepare(const QString& key)
{
    auto* job = new Job(CredentialStore::service());
    // The job deletes itself after finished is emitted, so the handlers may use job only inside
    // that handler.
    job->setAutoDelete(true);
    // Never fall back to a plain file: a password that cannot go into the secret store is
    // kept in memory only.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

} // namespace

QString CredentialStore::service()
{
    return QStringLiteral("veltaro");
}

void CredentialStore::readPassword(const QString& key, QObject* context, ReadDone done)
{
    auto* job = prepare<QKeychain::ReadPasswordJob>(key);
    QPointer<QObject> guard(context);
    // The job is captured by raw pointer; it is still alive while its own finished handler runs.
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done](QKeychain::Job*) {
        if (!guard)
            return;
        const QKeychain::Error error = job->error();
        // A missing entry is a successful read with found false; only other errors report ok false
        // with the job's error text.
        if (error == QKeychain::NoError)
            done(true, true, job->textData(), QString());
        else if (error == QKeychain::EntryNotFound)
            done(true, false, QString(), QString());
        else
            done(false, false, QString(), job->errorString());
    });
    job->start();
}

void CredentialStore::writePassword(const QString& key, const QString& password, QObject* context, WriteDone done)
{
    auto* job = prepare<QKeychain::WritePasswordJob>(key);
    job->setTextData(password);
    QPointer<QObject> guard(context);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done](QKeychain::Job*) {
        if (!guard)
            return;
        const bool ok = job->error() == QKeychain::NoError;
        done(ok, ok ? QString() : job->errorString());
    });
    job->start();
}

void CredentialStore::deletePassword(const QString& key, QObject* context, WriteDone done)
{
    auto* job = prepare<QKeychain::DeletePasswordJob>(key);
    QPointer<QObject> guard(context);
    QObject::connect(job, &QKeychain::Job::finished, context, [job, guard, done](QKeychain::Job*) {
        if (!guard)
            return;
        const QKeychain::Error error = job->error();
        const bool ok = error == QKeychain::NoError || error == QKeychain::EntryNotFound;
        done(ok, ok ? QString() : job->errorString());
    });
    job->start();
}
