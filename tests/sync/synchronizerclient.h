/*
 * Bundles one installation for the synchronizer suites. It builds a SmbSynchronizer with its
 * FileSyncThread and records each signal the synchronizer emits into counters and lists. It then
 * starts or stops the thread against a SambaServer. The recorded fields fill while the thread
 * runs.
 */
#pragma once

// One installation for the synchronizer suites: a synchronizer on its sync thread, and what it
// reported.
#include "filesyncthread.h"
#include "sambaserver.h"
#include "smbsynchronizer.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>

struct SynchronizerClient
{
    SynchronizerClient(const QString &base, const QString &id, const QStringList &excluded = {})
        : localBase(base)
        , clientId(id)
    {
        synchronizer = new SmbSynchronizer(base, id, excluded, 3600, 1);
        thread = new FileSyncThread(synchronizer);
        // Each lambda captures this and uses the synchronizer as its context object, so a
        // connection ends when the synchronizer is deleted; the client must outlive the
        // synchronizer's emissions.
        QObject::connect(synchronizer, &SmbSynchronizer::onAuthError, synchronizer, [this] { ++authErrors; });
        QObject::connect(synchronizer, &SmbSynchronizer::onIdle, synchronizer, [this] { ++idles; });
        QObject::connect(synchronizer, &SmbSynchronizer::onMonitorMessage, synchronizer,
                         [this](const QString &m) { messages << m; });
        QObject::connect(synchronizer, &SmbSynchronizer::onShareListAvailable, synchronizer,
                         [this](const QStringList &l) { shareLists << l; });
        QObject::connect(synchronizer, &SmbSynchronizer::onSyncEvent, synchronizer,
                         [this](SynchronizationCallback::SyncOperation op, bool origin, const QString &path, int pct) {
                             // Each event becomes one string: the operation number, the origin,
                             // the path and the percent, separated by spaces.
                             events << QStringLiteral("%1 %2 %3 %4").arg(int(op)).arg(origin).arg(path).arg(pct);
                         });
        QObject::connect(synchronizer, &SmbSynchronizer::onSyncError, synchronizer,
                         [this](SynchronizationCallback::SyncOperation op, bool, const QString &path,
                                const QByteArray &, const QString &error) {
                             errors << path + QStringLiteral(": ") + error;
                             // Appended next to errors, so the same index gives a failure's
                             // message and its operation.
                             errorOperations << op;
                         });
    }
    ~SynchronizerClient() { delete thread; } // stops and waits, then deletes the synchronizer

    void start(const SambaServer &server, const QString &password = QString())
    {
        // Only a null password falls back to the server's. An empty string is sent exactly as
        // given.
        thread->setLogin(server.host(), server.user(), password.isNull() ? server.password() : password);
        thread->start();
    }
    bool stop(int waitMs = 20000)
    {
        // The restart request is cleared before the stop is asked. The thread then gets up to
        // waitMs, and the result is what wait reports.
        thread->setRestartRequested(false);
        synchronizer->requestStop();
        return thread->wait(waitMs);
    }
    QString share(const QString &name) const { return localBase + QLatin1Char('/') + name; }

    QString localBase;
    QString clientId;
    SmbSynchronizer *synchronizer;
    FileSyncThread *thread;
    int authErrors = 0;
    int idles = 0;
    QStringList messages;
    QStringList events;
    QStringList errors; // "path: message"
    QVector<SynchronizationCallback::SyncOperation> errorOperations; // of each of errors
    QList<QStringList> shareLists;
};
