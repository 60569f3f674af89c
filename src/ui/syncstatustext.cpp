#include "syncstatustext.h"

#include "activitymodel.h"
#include "nimbraprofile.h"
#include "nimbrasession.h"
#include "statewords.h"

QString SyncStatusText::state(const NimbraSession* session)
{
    if (!session)
        return StateWords::tunnel(VPNConnector::Disconnected);
    return state(session->connector()->state(), session->syncState(), session->progress(), session->lastError(),
                 !session->questions().isEmpty());
}

QString SyncStatusText::state(VPNConnector::State tunnel, NimbraSession::SyncState sync, const SyncProgress& progress,
                              const QString& lastError, bool questionWaiting)
{
    // What the user must do comes first: part of the synchronization waits for an answer.
    if (questionWaiting && tunnel == VPNConnector::Connected && sync != NimbraSession::Stopped)
        return StateWords::waitingForAnswer();
    // A running pass is what happens now; in every other state an error since the last connect
    // is the news (the tool tips keep it readable during a pass too).
    const bool passRunning =
        tunnel == VPNConnector::Connected && sync != NimbraSession::Stopped && sync != NimbraSession::Idle;
    if (!lastError.isEmpty() && !passRunning)
        return tr("Error: %1").arg(lastError);
    if (tunnel != VPNConnector::Connected)
        return StateWords::tunnel(tunnel);
    if (passRunning && progress.running && progress.filesTotal > 0) {
        // While the walk still finds work, the total is a floor: said so, not passed off as final
        // (short, for the connections window's narrow rows).
        return (progress.counting ? tr("Synchronizing %1 of %2+") : tr("Synchronizing %1 of %2"))
            .arg(progress.filesDone)
            .arg(progress.filesTotal);
    }
    if (passRunning && progress.running && progress.filesDone > 0)
        return tr("Synchronizing, %n files done", nullptr, progress.filesDone);
    return StateWords::sync(sync);
}

QString SyncStatusText::trayToolTip(const QList<NimbraSession*>& sessions)
{
    QStringList lines;
    for (const NimbraSession* session : sessions) {
        QString line = tr("%1: %2").arg(session->profile()->name(), state(session));
        const SyncProgress current = session->progress();
        // The counts are in the state words already; the rest of the progress follows them.
        if (current.running && session->questions().isEmpty()
            && session->connector()->state() == VPNConnector::Connected
            && session->syncState() != NimbraSession::Stopped && session->syncState() != NimbraSession::Idle) {
            QStringList parts = progressParts(current);
            parts.removeFirst();
            if (current.counting && current.filesTotal > 0)
                parts << tr("still counting");
            if (!parts.isEmpty())
                line += QStringLiteral(", ") + parts.join(QStringLiteral(", "));
        }
        lines << line;
    }
    if (lines.isEmpty())
        return tr("Veltaro: no connection open");
    return lines.join(QLatin1Char('\n'));
}

QString SyncStatusText::duration(qint64 seconds)
{
    if (seconds >= 3600)
        return tr("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    if (seconds >= 60)
        return tr("%1 min").arg((seconds + 59) / 60);
    return tr("%1 s").arg(seconds);
}

QString SyncStatusText::progress(const SyncProgress& progress)
{
    return progressParts(progress).join(QStringLiteral(", "));
}

QStringList SyncStatusText::progressParts(const SyncProgress& progress)
{
    QStringList parts;
    if (progress.filesTotal > 0)
        parts << (progress.counting ? tr("%1 of %n files (still counting)", nullptr, progress.filesTotal)
                                    : tr("%1 of %n files", nullptr, progress.filesTotal))
                     .arg(progress.filesDone);
    else
        parts << tr("%n files", nullptr, progress.filesDone);
    if (progress.bytesTotal > 0)
        parts << tr("%1 of %2")
                     .arg(ActivityModel::sizeText(progress.bytesDone), ActivityModel::sizeText(progress.bytesTotal));
    else
        parts << ActivityModel::sizeText(progress.bytesDone);
    const qint64 speed = progress.bytesPerSecond();
    if (speed > 0)
        parts << tr("%1/s").arg(ActivityModel::sizeText(speed));
    const qint64 left = progress.secondsLeft();
    if (progress.running && left >= 0)
        parts << tr("%1 left").arg(duration(left));
    return parts;
}

int SyncStatusText::permille(const SyncProgress& progress)
{
    // A bar measured against a growing total would run back: it stays a busy bar until the total holds.
    if (progress.counting)
        return -1;
    if (progress.bytesTotal > 0)
        return int(qBound<qint64>(0, progress.bytesDone * 1000 / progress.bytesTotal, 1000));
    if (progress.filesTotal > 0)
        return int(qBound<qint64>(0, qint64(progress.filesDone) * 1000 / progress.filesTotal, 1000));
    return -1;
}
