#pragma once

#include "nimbrasession.h"
#include "syncactivity.h"
#include "vpnconnector.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

class NimbraSession;

/** @brief The words that tell where a connection's synchronization stands, for rows, windows and the tray. */
class SyncStatusText
{
    Q_DECLARE_TR_FUNCTIONS(SyncStatusText)

public:
    /**
     * The state words of StateWords, a running pass with its counts ("Synchronizing 12 of 340",
     * "... of 340+" while the total grows), "Error: …", or "Waiting for your answer" while a
     * question holds part of the synchronization; a null session is "Disconnected".
     * The last error is shown in every state but a running pass; a waiting question before it.
     */
    static QString state(const NimbraSession* session);
    /** The same words from the parts they are made of. */
    static QString state(VPNConnector::State tunnel, NimbraSession::SyncState sync, const SyncProgress& progress,
                         const QString& lastError, bool questionWaiting = false);
    /** "12 of 340 files, 2.1 MB of 80.0 MB, 1.2 MB/s, 1 min left"; the parts that are not known are left out. */
    static QString progress(const SyncProgress& progress);
    /** The parts of progress(): files, bytes, then speed and time left where known. */
    static QStringList progressParts(const SyncProgress& progress);
    /**
     * One line per session: "srv1: Synchronizing 12 of 340, 2.1 MB of 80.0 MB, 1.2 MB/s, 3 min left"
     * ("srv1: Synchronizing 12 of 340+, 2.1 MB of 80.0 MB, 1.2 MB/s, still counting" while the total grows).
     */
    static QString trayToolTip(const QList<NimbraSession*>& sessions);
    /** "2 h 5 min", "3 min", "40 s". */
    static QString duration(qint64 seconds);
    /** Progress bar position in thousandths; -1 when there is no total (or only a growing one) to measure against. */
    static int permille(const SyncProgress& progress);
};
