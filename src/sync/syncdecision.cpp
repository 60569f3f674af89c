#include "syncdecision.h"

#include "synchronizablefilesystem.h"

#include <QString>

namespace {

/** Whether the side that still has the item left it as it was after the last synchronization. */
bool unchangedSince(const SyncItemView &item, qint64 storedTime, const ItemSyncState &state)
{
    if (item.isDirectory)
        return state.isDirectory() && !item.changedInside;
    return !state.isDirectory() && item.modificationTime == storedTime;
}

const int maxNameBytes = 255;

} // namespace

SyncItemView SyncItemView::of(const SyncableFileInfo *item)
{
    SyncItemView view;
    view.exists = fileInfoExists(item);
    if (!view.exists)
        return view;
    view.isDirectory = item->isDirectory;
    view.hidden = item->name && item->name[0] == '.';
    view.size = item->size;
    view.modificationTime = item->modificationTime;
    return view;
}

const char *syncActionName(SyncAction action)
{
    switch (action) {
    case SyncAction::Nothing:
        return "nothing";
    case SyncAction::ForgetState:
        return "forget state";
    case SyncAction::RecordTimes:
        return "record times";
    case SyncAction::CompareContents:
        return "compare contents";
    case SyncAction::Download:
        return "download";
    case SyncAction::Upload:
        return "upload";
    case SyncAction::MakeLocalDirectory:
        return "make local directory";
    case SyncAction::MakeOriginDirectory:
        return "make origin directory";
    case SyncAction::Descend:
        return "descend";
    case SyncAction::DeleteLocal:
        return "delete local";
    case SyncAction::DeleteOrigin:
        return "delete origin";
    case SyncAction::ReplaceLocal:
        return "replace local";
    case SyncAction::KeepLocalAsConflict:
        return "keep local as conflict";
    case SyncAction::KeepOriginAsConflict:
        return "keep origin as conflict";
    }
    return "?";
}

int compareFiles(const SyncItemView &origin, const SyncItemView &local, const ItemSyncState &state)
{
    const qint64 localDelta = local.modificationTime - state.localTime;
    const qint64 originDelta = origin.modificationTime - state.originTime;
    if (localDelta < originDelta)
        return 1;
    if (localDelta > originDelta)
        return -1;
    return origin.size != local.size ? 1 : 0;
}

SyncAction decide(const SyncItemView &origin, const SyncItemView &local, const ItemSyncState &state, bool excluded)
{
    const bool known = !state.isEmpty();
    if (!origin.exists && !local.exists)
        return known ? SyncAction::ForgetState : SyncAction::Nothing;
    const bool originVisible = origin.exists && !origin.hidden;
    const bool localVisible = local.exists && !local.hidden;
    if ((!originVisible && !localVisible) || excluded)
        return SyncAction::Nothing;

    if (origin.exists != local.exists) {
        // Missing on one side: deleted there, unless it changed on the side that still has it.
        const bool onOrigin = origin.exists;
        const SyncItemView &item = onOrigin ? origin : local;
        if (known && unchangedSince(item, onOrigin ? state.originTime : state.localTime, state))
            return onOrigin ? SyncAction::DeleteOrigin : SyncAction::DeleteLocal;
        if (item.isDirectory)
            return onOrigin ? SyncAction::MakeLocalDirectory : SyncAction::MakeOriginDirectory;
        return onOrigin ? SyncAction::Download : SyncAction::Upload;
    }

    if (origin.isDirectory && local.isDirectory)
        return SyncAction::Descend;
    if (origin.isDirectory != local.isDirectory) {
        // A file on one side, a directory on the other: the share's item takes the name.
        if (known && unchangedSince(local, state.localTime, state))
            return SyncAction::ReplaceLocal;
        return SyncAction::KeepLocalAsConflict;
    }

    const int direction = compareFiles(origin, local, state);
    if (!known) {
        // Never synchronized (a first pass into a filled folder, or a name made on two sides):
        // nothing tells an edit from an old copy, so neither version may replace the other.
        // Equal contents are simply recorded; different ones are both kept.
        if (origin.size == local.size)
            return SyncAction::CompareContents;
        return direction > 0 ? SyncAction::KeepLocalAsConflict : SyncAction::KeepOriginAsConflict;
    }
    if (direction == 0) {
        // Times are whole seconds: two edits of the same length made in the same second look
        // alike. Changed on both sides, only the contents tell an agreement from a conflict.
        if (local.modificationTime != state.localTime && origin.modificationTime != state.originTime)
            return SyncAction::CompareContents;
        return SyncAction::RecordTimes;
    }
    const bool localChanged = local.modificationTime != state.localTime;
    const bool originChanged = origin.modificationTime != state.originTime;
    if (localChanged != originChanged)
        return localChanged ? SyncAction::Upload : SyncAction::Download;
    // Both changed, or the times cannot tell which did (same second, other size): keep both.
    return direction > 0 ? SyncAction::KeepLocalAsConflict : SyncAction::KeepOriginAsConflict;
}

QByteArray conflictCopyName(const QByteArray &name, bool isDirectory, const QString &clientName, const QDateTime &when,
                            int attempt)
{
    QString client;
    for (const QChar c : clientName.trimmed()) {
        if (c.unicode() < 0x20 || QStringLiteral("/\\:*?\"<>|").contains(c))
            client += QLatin1Char('_');
        else
            client += c;
    }
    if (client.isEmpty())
        client = QStringLiteral("client");

    QString base = QString::fromUtf8(name);
    QString extension;
    const int dot = base.lastIndexOf(QLatin1Char('.'));
    if (!isDirectory && dot > 0) {
        extension = base.mid(dot);
        base.truncate(dot);
    }
    QString suffix = QStringLiteral(" (conflict %1 %2").arg(client, when.toString(QStringLiteral("yyyy-MM-dd HHmmss")));
    if (attempt > 1)
        suffix += QStringLiteral(" %1").arg(attempt);
    suffix += QLatin1Char(')');

    QByteArray result = (base + suffix + extension).toUtf8();
    while (result.size() > maxNameBytes && !base.isEmpty()) {
        base.chop(base.size() > 1 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
        result = (base + suffix + extension).toUtf8();
    }
    return result;
}

bool isMassDeletion(int deletions, int synchronizedItems, double fraction, int count)
{
    if (deletions <= 0)
        return false;
    if (synchronizedItems >= 2 && deletions >= synchronizedItems)
        return true;
    return deletions > count && double(deletions) > fraction * double(synchronizedItems);
}
