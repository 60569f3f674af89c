#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QWaitCondition>

/**
 * @brief Subscribes to one share's change notifications on a connection of its own and
 *        reports the paths the server says changed.
 *
 * libsmbclient keeps per-call state in globals unless built with thread support, so no two
 * threads of one process may be inside it at once (hence the process-wide SMB lock). A
 * subscription waits inside the library for as long as it lasts; it therefore waits in a child
 * process, forked while the SMB lock is held (the library's state is then consistent), which
 * uses its own copy of the library and a connection of its own and reports each change as a
 * line on a pipe. Nothing of the parent's is used there but the library; the child closes every
 * inherited descriptor first and dies with the thread that forked it.
 *
 * Samba tells of changes its own clients make anywhere in the share, but of writes by other
 * programs on the server's disk only those in the subscribed folder itself (its kernel watch is
 * not recursive). A second child therefore lists the share's folders at a gentle pace on a
 * connection of its own and reports the folders whose entries changed (SmbFolderScanner); it
 * lives as long as the subscription.
 *
 * This thread reads the children's lines. When the subscription fails or the server ends it, it is
 * made again after a growing pause (1 s up to a minute), on a fresh connection, so that it comes
 * back by itself after the server or the tunnel restarts. The owner stops it with stop() and
 * waits for it (the destructor does both); the child is killed and reaped.
 */
class SmbChangeNotifier : public QThread
{
    Q_OBJECT
public:
    SmbChangeNotifier(const QString &host, const QString &share, const QString &user, const QString &password,
                      QObject *parent = nullptr);
    /** Stops the thread and waits for it. */
    ~SmbChangeNotifier() override;

    QString share() const { return m_share; }
    /** Asks the thread to end; it does at once (the child is killed). Any thread. */
    void stop();

    /** How often the subscription's child hears from the library while no change comes. */
    static constexpr int TickMs = 1000;
    static constexpr int FirstRetryMs = 1000;
    static constexpr int LastRetryMs = 60000;

signals:
    /**
     * The server reported changes of these items: share-relative paths with "/" separators and
     * a leading "/" ("/docs/a.txt"); a path ending in "/" names a folder whose entries changed
     * ("/docs/", "/" for the share's own folder). Items inside hidden folders (".sync") are left
     * out.
     */
    void changed(const QString &share, const QStringList &paths);
    /**
     * The subscription is in place (true) or failed or was ended by the server (false). Told on
     * every change of state, and the first time either way.
     */
    void availabilityChanged(const QString &share, bool available);

protected:
    void run() override;

private:
    bool isStopping();
    /** Waits up to ms, or less when a stop is requested. */
    void pause(int ms);
    /** One subscription until it fails, the server ends it or a stop is requested. */
    void subscribeOnce();
    /**
     * Handles one line of a child: "+" subscribed, "S" the scan knows every folder, "C <path>" an
     * item changed, "D <path>" a folder's entries changed.
     */
    void handleLine(const QByteArray &line);
    /** Available once subscribed and the scan is ready (or gone): what changes later is told. */
    void updateAvailability();
    void setAvailable(bool available);

    const QString m_share;
    const QByteArray m_url;
    const QByteArray m_user;
    const QByteArray m_password;
    QMutex m_mutex; // guards m_stopping, pairs with m_wake
    QWaitCondition m_wake;
    bool m_stopping = false;
    int m_stopFd = -1; // an eventfd written by stop(): the reader waits on it with the children
    int m_state = -1; // notifier thread only: -1 not told yet, 0 unavailable, 1 available
    bool m_subscribed = false; // notifier thread only, for the current subscription
    bool m_scanPending = false; // its scan runs and does not know every folder yet
};
