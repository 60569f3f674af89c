#pragma once

#include <QMutex>
#include <QString>
#include <QThread>

#include <memory>

class SmbSynchronizer;

/**
 * @brief The sync thread of one session: runs the synchronizer, again with fresh login values
 *        for as long as a restart was requested during the run.
 *
 * `user`, `password`, `host` and `restartRequested` are read and written under `mutex` only;
 * the session sets them before starting the thread and when it asks for a restart.
 */
class FileSyncThread : public QThread
{
    Q_OBJECT
public:
    /** Takes ownership of synchronizer. */
    explicit FileSyncThread(SmbSynchronizer *synchronizer, QObject *parent = nullptr);
    /** The owner stops the thread (requestStop, then wait) before destroying it. */
    ~FileSyncThread() override;

    SmbSynchronizer *synchronizer() const { return m_synchronizer.get(); }

    /**
     * Starts the thread (as QThread::start, which it hides) after forgetting a stop request left
     * from an earlier run, so that a stop requested from now on holds even if it comes before the
     * run has begun. Does nothing while the thread is still running, as QThread::start.
     */
    void start(Priority priority = InheritPriority);

    /** Sets the values the next run uses, under the mutex. */
    void setLogin(const QString &host, const QString &user, const QString &password);
    /** Sets restartRequested under the mutex. */
    void setRestartRequested(bool restart);

    QString user;
    QString password;
    QString host;
    QMutex mutex;
    bool restartRequested = false;

protected:
    void run() override;

private:
    std::unique_ptr<SmbSynchronizer> m_synchronizer;
};
