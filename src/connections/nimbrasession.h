#pragma once

#include "syncactivity.h"
#include "synchronizationcallback.h"
#include "vpnconnector.h"

#include <QHash>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

/**
 * @brief A question about one share that holds part of its synchronization until the user
 *        answers it.
 */
struct ShareQuestion
{
    enum Kind {
        /** Many synchronized items are gone on one side: keep (bring back) or delete them. */
        MassDeletion,
        /**
         * One side of a share is not the folder synchronized before (replaced, or not mounted);
         * the share is paused: restore that side from the other, or start over.
         */
        ShareReplaced
    };
    Kind kind = MassDeletion;
    QString share;
    int deletions = 0;
    int items = 0;
    /** ShareReplaced: the server's folder is the one replaced (otherwise the local folder). */
    bool serverSide = false;
    /** The question in words, for the connection window. */
    QString text;
};

class FileSyncThread;
class NimbraProfile;
class QSettings;
class SessionLogFile;
class ShareListHandOver;
class SmbSynchronizer;

/**
 * @brief The running side of one connection: its tunnel, its sync thread, its login, the
 *        selection of what is synchronized and one readable log of everything that happened.
 *
 * Lives on the GUI thread. The password is kept in memory and, when the user asks for it, in
 * the desktop's secret store; never in the settings file.
 */
class NimbraSession : public QObject
{
    Q_OBJECT
public:
    enum SyncState {
        Stopped = 0,
        Scanning = 1,
        Idle = 2,
        Checking = 3,
        Syncing = 4
    };
    Q_ENUM(SyncState)

    /**
     * The storage-status check run on network information before synchronization starts:
     * (info, connection name, server address) → true when a problem was found and shown.
     * The application installs it at start (it shows windows, which this layer cannot).
     */
    using StorageCheck =
        std::function<bool(const QHash<QString, QString>& info, const QString& title, const QString& serverAddress)>;
    static void setStorageCheck(StorageCheck check);

    NimbraSession(NimbraProfile* profile, QString localFolder, const QString& appId, QSettings* settings,
                  QString group);
    ~NimbraSession() override;

    NimbraProfile* profile() const { return m_profile; }
    VPNConnector* connector() const { return m_connector.get(); }
    SmbSynchronizer* synchronizer() const;
    QStringList log() const { return m_log; }
    SyncState syncState() const { return m_syncState; }
    QString username() const { return m_username; }
    QString password() const { return m_password; }
    bool autosync() const;
    QString assignedLocalIp();
    void setAssignedLocalIp(const QString& ip);
    QStringList unsyncPaths() const { return m_unsyncPaths; }
    QStringList sharesList() const { return m_sharesList; }

    /** True while the saved password is still being read from the secret store. */
    bool isLoadingPassword() const { return m_passwordLoading; }
    /** True when the last attempt to save the password failed; it is then kept for this run only. */
    bool passwordSaveFailed() const { return m_passwordSaveFailed; }
    /**
     * The last tunnel or sync error shown to the user; empty again after the next successful
     * connect, and after a pass that ended with no failure left open.
     */
    QString lastError() const { return m_lastError; }
    /** Finished sync actions in plain terms, oldest first (capped). */
    QList<SyncActivity> activity() const;
    /** Sync failures not yet mended, oldest first. */
    QList<SyncActivity> openFailures() const;
    /** Where the current or last sync pass stands. */
    SyncProgress progress() const;
    /** Questions waiting for the user's answer, oldest first (at most one per share). */
    QList<ShareQuestion> questions() const { return m_questions; }
    /**
     * The answer to a MassDeletion question: @p deleteItems lets the deletions go, otherwise the
     * items come back from the other side.
     */
    void answerMassDeletion(const QString& share, bool deleteItems);
    /**
     * The answer to a ShareReplaced question: @p startOver forgets what was synchronized and
     * synchronizes again, otherwise the replaced side is restored from the other. Both delete nothing.
     */
    void answerShareReplaced(const QString& share, bool startOver);
    /** The file that receives the full log of this connection. */
    QString logFilePath() const;
    /** True while the sync thread waits for this session to take its share list. */
    bool isShareListPending() const;

    void connectTunnel();
    void closeConnection(bool wait);
    void onConnected();
    void startSync(bool remember, bool immediately);
    void stopSync(bool remember);
    void restartSync();
    void setCredentials(const QString& user, const QString& password, bool save);
    void forgetCredentials();
    QString serverAddress();
    int connectedSeconds();
    /** ExclusionState (excludedpaths.h) of @p path as an int, after taking in @p shares. */
    int pathSyncState(const QStringList& shares, const QString& path);
    void includePath(const QString& path, bool withChildren);
    void excludePath(const QString& path);

signals:
    void onConnectionMessage(QString message);
    void onConnectionError(QString message);
    void onSyncStateChanged(NimbraSession::SyncState newState);
    void onSyncError(QString message);
    void onSyncReadNotifications();
    void onSyncFullScan();
    /** The password could not be saved in the secret store (text for the user, without the password). */
    void onCredentialsNotSaved(QString message);
    /** The saved password has been read (or found missing) after construction. */
    void onCredentialsLoaded();
    /** lastError() changed (set or cleared). */
    void onLastErrorChanged(QString message);
    /** A sync action finished (or failed). */
    void onActivity(SyncActivity entry);
    /** openFailures() changed. */
    void onOpenFailuresChanged();
    /** progress() changed. */
    void onProgressChanged();
    /** questions() changed: one was asked, answered or dropped with the end of a run. */
    void onQuestionsChanged();

public slots:
    void sessionMessage(VPNConnector::MessageType type, QString timestring, QString msg);
    void syncStarted();
    void syncFinished();
    void syncIdle();
    void syncReadNotifications();
    void syncFullScan();
    void syncShareListAvailable(QStringList shares);
    void syncEvent(SynchronizationCallback::SyncOperation event, bool origin, QString path, int percent);
    void syncError(SynchronizationCallback::SyncOperation event, bool origin, QString path, QByteArray hash,
                   QString error);
    void monitorMessage(QString message);
    /** The synchronizer holds many deletions of a share until the user answers. */
    void syncMassDeletion(QString share, int deletions, int synchronizedItems);
    /** The synchronizer paused a share whose folder on one side was replaced or is not mounted. */
    void syncShareReplaced(QString share, bool serverSide);
    /** The local watcher ran out of inotify watches: told once, in the log and as a message. */
    void watchLimitReached(int unwatchedFolders);
    /** The whole work of the running pass (files, bytes), for a synchronizer that knows its plan at once. */
    void syncPassTotals(int files, qint64 bytes);
    /** A pass listed a folder and found work in it (see SmbSynchronizer::onFolderPlanned). */
    void syncFolderPlanned(QString path, int files, qint64 bytes, int folders);
    void onNetInfoReceived(QHash<QString, QString> info);
    /** The network information for a pending start could not be read: the start is dropped. */
    void netInfoFailed(const QString& reason);

private:
    /**
     * A refusal by the server or a name it cannot hold, in plain words: the sentence told once,
     * and the reason for the activity row. Empty for any other failure.
     */
    static QString plainFailure(SynchronizationCallback::SyncOperation event, const QString& path,
                                const QString& error, QString* reason);
    void stopWaitingForNetInfo();
    void useCredentials(const QString& user, const QString& password, bool startNow);
    void startThread();
    void setSyncState(SyncState state);
    void appendLog(const QString& line);
    void setLastError(const QString& message);
    void storeUnsyncPaths();
    void loadSavedPassword();
    QString secretKey() const;
    void setQuestion(const ShareQuestion& question);
    void dropQuestions();
    bool takeQuestion(ShareQuestion::Kind kind, const QString& share);

    NimbraProfile* m_profile;
    QString m_appId;
    std::unique_ptr<VPNConnector> m_connector;
    FileSyncThread* m_syncThread = nullptr;
    SyncState m_syncState = Stopped;
    QStringList m_log;
    QSettings* m_settings;
    QString m_group;
    QStringList m_unsyncPaths;
    QStringList m_sharesList;
    QString m_username;
    QString m_password;

    ShareListHandOver* m_handOver = nullptr;
    SyncActivityTracker* m_activity = nullptr;
    SessionLogFile* m_logFile = nullptr;
    QString m_lastError;
    QList<ShareQuestion> m_questions;
    QMetaObject::Connection m_netInfoConnection;
    bool m_passwordLoading = false;
    bool m_startAfterLoad = false;
    bool m_passwordSaveFailed = false;
    quint64 m_credentialGeneration = 0;
};

Q_DECLARE_METATYPE(NimbraSession::SyncState)
Q_DECLARE_METATYPE(NimbraSession*)
