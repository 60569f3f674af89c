#pragma once

#include "synchronizationcallback.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>

class QTimer;
class QtFileSystem;
class SmbClientFileSystem;
class SQLiteDataStorage;
class SyncEngine;
class UnixFileSystemWatcher;

/**
 * @brief Keeps every synchronized share of one server in step with a folder below the
 *        session's local folder: share list, one sync engine per share, and the schedule of
 *        full passes, change-log reads and targeted passes for changed directories.
 *
 * Lives in the GUI thread (timers, watcher slots, requestStop, setUnsyncPaths); synchronize()
 * runs on the sync thread and reports through queued signals.
 */
class SmbSynchronizer : public QObject, public SynchronizationCallback
{
    Q_OBJECT
public:
    SmbSynchronizer(const QString &localBase, const QString &clientId, const QStringList &unsyncPaths,
                    int fullSyncInterval, int notificationInterval, QObject *parent = nullptr);
    ~SmbSynchronizer() override;

    /**
     * One run on the sync thread until a stop is requested; false when the share list was refused.
     * A stop requested before the run begins holds: the run ends without a pass.
     */
    bool synchronize(const QString &host, const QString &user, const QString &password);
    /**
     * Ends the running pass and the run soon after; callable from any thread. A call to the
     * server in progress is interrupted (its transfer is abandoned), so the run never waits for
     * a server that no longer answers.
     */
    void requestStop();
    /**
     * Forgets a stop request that was meant for an earlier run. Called by the thread's owner
     * right before it starts the thread, and by the thread when a restart follows the stop.
     */
    void clearStopRequest();
    /** Replaces the excluded paths (each "/share/dir/"); callable while a run is active. */
    void setUnsyncPaths(const QStringList &paths);
    /** Whether the share's own path is not excluded. */
    bool isShareSynchronized(const QString &share);

    int reportError(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                    const char *path, const ItemErrorInfo &info, const char *message) override;
    bool reportEvent(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                     const char *path, int percent) override;
    int checkPath(SyncEngine *engine, const char *path) override;

signals:
    void onSyncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent);
    void onSyncError(SynchronizationCallback::SyncOperation event, bool origin, QString path, QByteArray hash,
                     QString error);
    void onShareListAvailable(QStringList list);
    void onAuthError();
    void onIdle();
    void onReadNotifications();
    void onFullScan();
    void onMonitorMessage(QString message);

public slots:
    void periodicUpdateFired();
    void notifyUpdateFired();
    void extraUpdateFired();
    void schedulePeriodicUpdate();
    void scheduleNotifyUpdate();
    void itemChanged(const QString &path);
    void itemMoved(const QString &from, const QString &to);

private:
    /** One synchronized share: its engine and the three objects the engine works on. */
    struct ShareEngine
    {
        SmbClientFileSystem *origin = nullptr;
        QtFileSystem *local = nullptr;
        SQLiteDataStorage *storage = nullptr;
        SyncEngine *engine = nullptr;
    };
    using EngineMap = QMap<QString, ShareEngine>;

    bool fetchShares(const QString &host, const QString &user, const QString &password);
    void updateEngines(EngineMap &engines, const QString &host, const QString &user, const QString &password);
    static void destroyEngine(ShareEngine &entry);
    void runChange(EngineMap &engines, const QPair<QString, QString> &change);
    void decideFullSync(EngineMap &engines);
    void readNotifications(EngineMap &engines);
    bool enqueueChange(const QString &path);
    bool isStopRequested();
    /** The run's SMB file systems, interrupted by a stop; registered while they exist. */
    void track(SmbClientFileSystem *fileSystem);
    void untrack(SmbClientFileSystem *fileSystem);
    void interruptFileSystems();
    void restartExtraTimer();
    QString fullPath(SyncEngine *engine, const char *path) const;
    int classifyLocked(QString path) const;

    QString localBase;
    QString clientId;
    UnixFileSystemWatcher *watcher;
    QDateTime lastFullSyncCheck;
    QDateTime lastNotificationRead;
    int fullSyncInterval;
    int fullSyncHour;
    int notificationInterval;
    bool stopRequested = false;
    QMutex stateMutex;
    QMutex listMutex;
    QWaitCondition wakeCondition;
    QTimer *periodicTimer;
    QTimer *notifyTimer;
    QTimer *extraTimer;
    QList<QPair<QString, QString>> pendingChanges;
    // Guards liveFileSystems and interrupting; taken alone or inside listMutex, never the other
    // way round, and never together with stateMutex.
    QMutex fileSystemsMutex;
    QSet<SmbClientFileSystem *> liveFileSystems;
    bool interrupting = false; // a stop was requested: file systems made from now on start interrupted
    QStringList shares;
    QStringList unsyncPaths;

    // Share name of each engine of the current run; used only on the sync thread.
    QMap<SyncEngine *, QString> engineShares;
};
