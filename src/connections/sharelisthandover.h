#pragma once

#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QWaitCondition>

class SmbSynchronizer;

/**
 * @brief Hands the synchronizer's share list from the sync thread to the GUI thread and waits
 *        until it has been merged, unless the owner cancels the wait.
 *
 * A plain blocking queued connection would deadlock when the GUI thread itself waits for the
 * sync thread to end (closing a session): the GUI thread never takes the list, the sync thread
 * never ends. Here the GUI thread cancels the hand-over before it waits; the sync thread is
 * released at once and excludes every listed share for the rest of its run, so a list that was
 * never merged cannot start synchronizing shares the user has not chosen.
 */
class ShareListHandOver : public QObject
{
    Q_OBJECT
public:
    ShareListHandOver(SmbSynchronizer* synchronizer, QObject* parent);

    /** Sync thread: offers @p shares and waits; true when the GUI thread merged them. */
    bool handOver(const QStringList& shares);
    /** GUI thread: accept hand-overs again (before the sync thread starts). */
    void open();
    /**
     * GUI thread: synchronizing was stopped. A run that only begins now (and so cleared the
     * synchronizer's stop request) takes no share in and is stopped again.
     */
    void stopWanted();
    /** GUI thread: release a waiting sync thread and refuse hand-overs until open(). */
    void cancel();
    /** Whether the sync thread is waiting for the GUI thread right now. */
    bool isPending();

signals:
    /** GUI thread: the list to merge; the receiver runs directly and must not wait for the sync thread. */
    void shareListAvailable(QStringList shares);

private:
    void deliver(const QStringList& shares, quint64 ticket);

    SmbSynchronizer* m_synchronizer;
    QMutex m_mutex;
    QWaitCondition m_done;
    quint64 m_ticket = 0;
    bool m_pending = false;
    bool m_cancelled = false;
    bool m_stopWanted = false;
};
