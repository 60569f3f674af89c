/*
 * Passes a share list from the sync thread to the GUI thread through a queued call, and blocks the
 * sync thread on a wait condition until the GUI side has emitted it or cancel() releases it. Each
 * offer gets a ticket, so a queued delivery left over from an earlier offer does nothing. When no
 * merge happens, every listed share is excluded for the run.
 */
#include "sharelisthandover.h"

#include "smbsynchronizer.h"

ShareListHandOver::ShareListHandOver(SmbSynchronizer* synchronizer, QObject* parent)
    : QObject(parent)
    , m_synchronizer(synchronizer)
{ }

bool ShareListHandOver::handOver(const QStringList& shares)
{
    QMutexLocker locker(&m_mutex);
    const bool stopWanted = m_stopWanted;
    if (!m_cancelled && !stopWanted) {
        // Example: offer 1 is cancelled and offer 2 raises m_ticket to 2; the still-queued
        // deliver(..., 1) then returns at once.
        const quint64 ticket = ++m_ticket;
        m_pending = true;
        QMetaObject::invokeMethod(
            this, [this, shares, ticket] { deliver(shares, ticket); }, Qt::QueuedConnection);
        while (m_pending && !m_cancelled)
            m_done.wait(&m_mutex);
        if (!m_pending)
            return true;
        m_pending = false;
    }
    locker.unlock();

    // Nobody merged the list: keep every listed share out of this run.
    QStringList excluded;
    const QString separator = QStringLiteral("/");
    // A share named "docs" becomes "/docs/".
    for (const QString& share : shares)
        excluded << separator + share + separator;
    m_synchronizer->setUnsyncPaths(excluded);
    if (stopWanted) {
        // The stop came before this run began, which cleared it: ask again on the GUI thread.
        SmbSynchronizer* synchronizer = m_synchronizer;
        QMetaObject::invokeMethod(
            this, [synchronizer] { synchronizer->requestStop(); }, Qt::QueuedConnection);
    }
    return false;
}

void ShareListHandOver::open()
{
    QMutexLocker locker(&m_mutex);
    m_cancelled = false;
    m_stopWanted = false;
}

void ShareListHandOver::stopWanted()
{
    QMutexLocker locker(&m_mutex);
    m_stopWanted = true;
}

void ShareListHandOver::cancel()
{
    QMutexLocker locker(&m_mutex);
    m_cancelled = true;
    m_done.wakeAll();
}

bool ShareListHandOver::isPending()
{
    QMutexLocker locker(&m_mutex);
    return m_pending;
}

void ShareListHandOver::deliver(const QStringList& shares, quint64 ticket)
{
    {
        QMutexLocker locker(&m_mutex);
        if (ticket != m_ticket || !m_pending || m_cancelled)
            return;
    }
    emit shareListAvailable(shares);
    QMutexLocker locker(&m_mutex);
    // Only the current offer clears m_pending; waking every waiter lets each one check its
    // condition again.
    if (ticket == m_ticket)
        m_pending = false;
    m_done.wakeAll();
}
