#pragma once

#include "ownwrites.h"
#include "synchronizationcallback.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>
#include <QWaitCondition>

#include <memory>

class QTimer;
class QtFileSystem;
class SmbChangeNotifier;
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
    /**
     * With @p watchNow false the local folder is neither made nor watched until watchLocalFolder()
     * is called, so that a connection that never synchronizes leaves no folder behind.
     */
    SmbSynchronizer(const QString &localBase, const QString &clientId, const QStringList &unsyncPaths,
                    int fullSyncInterval, int notificationInterval, QObject *parent = nullptr, bool watchNow = true);
    ~SmbSynchronizer() override;

    /** Makes the local folder and starts watching it (GUI thread, before a run); once only. */
    void watchLocalFolder();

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

    /**
     * Deletions above which a pass waits for the user: more than `fraction` of a share's
     * synchronized items and more than `count` items, or all of them. For engines made from now on.
     */
    void setMassDeletionLimits(double fraction, int count);
    void setMaxPendingChanges(int count);
    /**
     * The user's answer to onMassDeletion: let the deletions go, or bring the items back from the
     * other side. GUI thread; the share is synchronized again about a second later.
     */
    void answerMassDeletion(const QString &share, bool deleteItems);

    /**
     * The user's answer to onShareReplaced: @p startOver forgets what was synchronized and
     * synchronizes again; otherwise the missing side is restored from the other one. Both delete
     * nothing. GUI thread.
     */
    void answerShareReplaced(const QString &share, bool startOver);
    /**
     * Seconds between full passes while a share's server sends no change notifications (it
     * refuses them, or they broke and are being made again). For runs from now on.
     */
    void setFallbackFullSyncInterval(int seconds);
    /** Seconds between periodic scans of local folders left unwatched at the watch limit. */
    void setUnwatchedScanInterval(int seconds);

    int reportError(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation, const char *path,
                    const ItemErrorInfo &info, const char *message) override;
    bool reportEvent(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                     const char *path, int percent) override;
    int checkPath(SyncEngine *engine, const char *path) override;
    bool isMovePending(SyncEngine *engine, const char *path) override;
    MassDeletionAnswer confirmMassDeletion(SyncEngine *engine, int deletions, int synchronizedItems) override;
    void reportFolderPlan(SyncEngine *engine, const char *path, int files, qint64 bytes, int folders) override;

signals:
    void onSyncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent);
    void onSyncError(SynchronizationCallback::SyncOperation event, bool origin, QString path, QByteArray hash,
                     QString error);
    /**
     * A pass listed the folder @p path ("/share/dir"; "/share" for a share's top): @p files copies of
     * @p bytes wait there, and the pass goes on into @p folders of its subfolders.
     */
    void onFolderPlanned(QString path, int files, qint64 bytes, int folders);
    void onShareListAvailable(QStringList list);
    void onAuthError();
    void onIdle();
    void onReadNotifications();
    void onFullScan();
    void onMonitorMessage(QString message);
    /**
     * A pass would delete `deletions` of the `synchronizedItems` items of share. The deletions
     * wait (everything else goes on) until answerMassDeletion(); asked once per question.
     */
    void onMassDeletion(QString share, int deletions, int synchronizedItems);
    /**
     * The share's folder on the server (@p serverSide) or its local folder is not the one
     * synchronized before (replaced, or not mounted). The share is paused until
     * answerShareReplaced(); told once per run.
     */
    void onShareReplaced(QString share, bool serverSide);
    /**
     * The system's limit of watched folders was reached: `unwatchedFolders` local folders are
     * looked at by periodic scans instead. Told once per synchronizer.
     */
    void onWatchLimitReached(int unwatchedFolders);

public slots:
    void periodicUpdateFired();
    void notifyUpdateFired();
    void extraUpdateFired();
    void schedulePeriodicUpdate();
    void scheduleNotifyUpdate();
    void itemChanged(const QString &path);
    void itemMoved(const QString &from, const QString &to);

private slots:
    void serverChanged(const QString &share, const QStringList &paths);
    void serverNotificationsAvailable(const QString &share, bool available);
    void queueServerChanges();
    void scheduleRetries();
    void retryTimerFired();

private:
    /** Owns the objects of one share's engine and frees them in the order they need. */
    struct ShareEngineParts;
    /**
     * One synchronized share: its engine, the three objects the engine works on and the share's
     * change notifier. The pointers are views; `parts` owns what they point to, and the engine
     * map's entry is its only holder, so erasing the entry frees them.
     */
    struct ShareEngine
    {
        SmbClientFileSystem *origin = nullptr;
        QtFileSystem *local = nullptr;
        SQLiteDataStorage *storage = nullptr;
        SyncEngine *engine = nullptr;
        SmbChangeNotifier *notifier = nullptr;
        std::shared_ptr<ShareEngineParts> parts;
    };
    using EngineMap = QMap<QString, ShareEngine>;

    bool fetchShares(const QString &host, const QString &user, const QString &password);
    void updateEngines(EngineMap &engines, const QString &host, const QString &user, const QString &password);
    ShareEngine makeEngine(const QString &share, const QString &host, const QString &user, const QString &password,
                           double massFraction, int massCount);
    static void destroyEngine(ShareEngine &entry);
    void runChange(EngineMap &engines, const QPair<QString, QString> &change);
    void runFolderChanges(EngineMap &engines, const QString &folder, const QStringList &paths);
    void retryUnfinished(const QString &folder, const QStringList &paths, const QString &root);
    void decideFullSync(EngineMap &engines);
    void readNotifications(EngineMap &engines);
    bool enqueueChange(const QString &path);
    bool hasPendingChangesLocked() const;
    void dropQueueIfFullLocked();
    void countMoveLocked(const QPair<QString, QString> &change, int delta);
    bool isStopRequested();
    /** The run's SMB file systems, interrupted by a stop; registered while they exist. */
    void track(SmbClientFileSystem *fileSystem);
    void untrack(SmbClientFileSystem *fileSystem);
    void interruptFileSystems();
    void restartExtraTimer();
    QString fullPath(SyncEngine *engine, const char *path) const;
    /** exclusionState() of the share path @p path, as an int; listMutex held. */
    int classifyLocked(const QString &path) const;

    // Share identity (sharemarker.h); sync thread.
    bool identityHolds(const QString &share, ShareEngine &entry, bool fullPass);
    void pauseReplacedShare(const QString &share, bool serverSide);
    void applyIdentityAnswers(EngineMap &engines);
    static void forgetStoredState(SQLiteDataStorage *storage);
    // Server change notifications (smbchangenotifier.h): started with each engine.
    void startServerNotifier(ShareEngine &entry, const QString &share, const QString &host, const QString &user,
                             const QString &password);
    void rememberOwnWrite(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                          const char *path);
    bool isOwnWrite(const QString &share, const QString &path);
    bool fullPassesRequested(EngineMap &engines);
    bool isFullSyncDue(const QDateTime &now, qint64 sinceCheck);

    // Retries of failed items with a growing pause, and their reports at most once an hour.
    bool noteFailure(SyncEngine *engine, SyncOperation operation, const char *path);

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
    // The queue of changes (stateMutex). Local renames wait in order and go first; changed paths
    // are gathered by the folder that holds them, so that the worker takes all of a folder's
    // changes in one pass. Each report costs constant time.
    QList<QPair<QString, QString>> pendingMoves; // (from, to)
    QList<QString> pendingFolders; // folders with changed paths queued, the oldest first
    QHash<QString, QStringList> pendingByFolder; // folder -> its changed paths, in their order
    QSet<QString> queuedPaths; // every changed path in pendingByFolder
    // Past this many queued changes, one full pass of every share replaces them: it costs less
    // than going through them one by one, and the queue's memory stays bounded.
    int maxPendingChanges = 20000; // stateMutex
    bool rescanEverything = false; // stateMutex: the queue overflowed
    QHash<QString, int> pendingMovePaths; // stateMutex: both names of each queued move, counted
    OwnWrites ownWrites; // files the engines just wrote locally; their watcher reports are echoes
    // Guards liveFileSystems and interrupting; taken alone or inside listMutex, never the other
    // way round, and never together with stateMutex.
    QMutex fileSystemsMutex;
    QSet<SmbClientFileSystem *> liveFileSystems;
    bool interrupting = false; // a stop was requested: file systems made from now on start interrupted
    QStringList shares;
    QStringList unsyncPaths;
    double massDeletionFraction = 0.5; // guarded by listMutex
    int massDeletionCount = 100;
    QHash<QString, MassDeletionAnswer> massDeletionAnswers; // guarded by stateMutex
    QSet<QString> massDeletionQuestions; // asked, not answered yet
    QSet<QString> pausedShares; // guarded by stateMutex
    QHash<QString, bool> identityAnswers; // share -> start over; guarded by stateMutex
    QSet<QString> identityChecked; // this run; sync thread only

    // Server change notifications. Paths gathered from the notifiers (GUI thread) until
    // serverChangeTimer fires; shares without working notifications; shares whose notifications
    // came back after a gap and need a full pass (stateMutex).
    QTimer *serverChangeTimer;
    QStringList serverChangeBatch;
    QSet<QString> sharesWithoutNotifications; // stateMutex
    QSet<QString> sharesToRescan; // stateMutex
    QSet<QString> sharesWithNotifications; // stateMutex
    bool fullPassBegun = false; // stateMutex: the run's first full pass has started
    int fallbackFullSyncInterval = 300;
    int unwatchedScanInterval = 60;
    QDateTime lastFullPass; // sync thread
    // Items this program just wrote on a share ("share/path" to the time), so that their
    // notifications do not come back as work. Guarded by ownWritesMutex.
    QMutex ownWritesMutex;
    QHash<QString, qint64> recentOwnWrites;

    // Failed items: when each is retried, and when it was last reported (retryMutex).
    struct Failure
    {
        int attempts = 0;
        qint64 lastFailureMs = 0;
        qint64 lastReportMs = 0;
    };
    QMutex retryMutex;
    QHash<QString, Failure> failures;
    QMap<QString, qint64> retryDue; // local directory to the time of its retry
    QTimer *retryTimer;

    // Share name of each engine of the current run; used only on the sync thread.
    QMap<SyncEngine *, QString> engineShares;
};
