#include "syncengine.h"

#include "notifiablefilesystem.h"
#include "ownwrites.h"
#include "simplenotifiablefilesystem.h"
#include "syncdatastorage.h"
#include "syncpath.h"
#include "syncresources.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSet>
#include <QSysInfo>
#include <QThread>
#include <QVector>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

/** Re-decisions allowed for an item that changed between its decision and the action. */
const int maxAttempts = 2;
/** Conflict copy names tried before giving up on an item for this pass. */
const int maxConflictNames = 20;
/** Time a folder's plan may take; its looks are normally answered from the listing just made. */
const qint64 planBudgetMs = 1000;

QByteArray childPath(const QByteArray &path, const char *name)
{
    QByteArray child;
    child.reserve(path.size() + int(strlen(name)) + 1);
    child += path;
    child += '/';
    child += name;
    return child;
}

bool sameAsSeen(const SyncableFileInfo *fresh, const SyncableFileInfo *seen)
{
    const bool exists = fileInfoExists(fresh);
    if (exists != fileInfoExists(seen))
        return false;
    if (!exists)
        return true;
    if (fresh->isDirectory != seen->isDirectory)
        return false;
    return fresh->isDirectory || (fresh->size == seen->size && fresh->modificationTime == seen->modificationTime);
}

// Modification times are whole seconds, and a file counts as unchanged while its time is the
// one stored for it. A write lands in the second the clock shows, give or take the coarse clock
// the kernel stamps files with: this margin covers the difference.
const qint64 stampMarginMs = 50;

/** The earliest second a write made from now on can carry. */
qint64 earliestWriteSecond()
{
    return (QDateTime::currentMSecsSinceEpoch() - stampMarginMs) / 1000;
}

/**
 * Holds the share's change lock while a change there is looked at once more, made and recorded:
 * another client's change to the same item cannot slip in between the look and the change.
 * Without the lock (no change log, or it cannot be taken) the change goes ahead as before.
 */
class ChangeLock
{
public:
    explicit ChangeLock(SynchronizableFileSystem *fs)
        : m_log(dynamic_cast<SimpleNotifiableFileSystem *>(fs))
    {
        if (m_log && m_log->lockChanges() < 0)
            m_log = nullptr;
    }
    ~ChangeLock() { release(); }
    void release()
    {
        if (m_log)
            m_log->unlockChanges();
        m_log = nullptr;
    }
    ChangeLock(const ChangeLock &) = delete;
    ChangeLock &operator=(const ChangeLock &) = delete;

private:
    SimpleNotifiableFileSystem *m_log;
};

/** The reason a server gives for refusing a write, or null when the error is not a refusal. */
const char *refusalOf(int errorNumber)
{
    switch (errorNumber) {
    case EACCES:
    case EPERM:
    case EROFS:
        return SynchronizationCallback::refusedAccess;
    case ENOSPC:
    case EDQUOT:
        return SynchronizationCallback::refusedFull;
    default:
        return nullptr;
    }
}

QString defaultClientName()
{
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("client") : host;
}

/** What the entries of one listed folder will cost the walk: copies, their bytes, and subfolders. */
struct FolderPlan
{
    int files = 0;
    qint64 bytes = 0;
    int folders = 0;
};

/**
 * Decides the entries of a listed folder ahead of the walk, for the pass's total only: nothing is
 * done or stored. The share's entries come from the listing just made (the file system keeps it
 * for a few seconds), so planning costs no extra round trip to the server.
 */
FolderPlan planFolder(SyncEngine *engine, const SyncableFileInfo *originDir, const SyncableFileInfo *localDir,
                      const QByteArray &parent, const QVector<QByteArray> &names,
                      const QHash<QByteArray, ItemSyncState> &states, bool descends)
{
    FolderPlan plan;
    const auto add = [&plan, descends](const SyncItemView &side) {
        if (!side.exists)
            return;
        if (!side.isDirectory) {
            ++plan.files;
            plan.bytes += side.size;
        } else if (descends) {
            ++plan.folders;
        }
    };
    QElapsedTimer planning;
    planning.start();
    for (int i = 0; i < names.size(); ++i) {
        // Looks that go to the server after all (a listing too slow to be kept) are the walk's
        // to make, not the plan's: the entries left might each be a folder, so the total is
        // told as still growing for the rest of the pass rather than as final.
        if (planning.elapsed() > planBudgetMs) {
            plan.folders += names.size() - i;
            break;
        }
        const char *name = names.at(i).constData();
        if (name[0] == '.')
            continue;
        OwnedFileInfo originItem(engine->origin());
        OwnedFileInfo localItem(engine->local());
        // A share that stops answering is the walk's to report; the plan ends there.
        if (engine->origin()->lookup(originDir, name, &originItem.info) < 0)
            break;
        if (engine->local()->lookup(localDir, name, &localItem.info) < 0)
            continue;
        const QByteArray child = childPath(parent, name);
        ItemSyncState state;
        const auto found = states.constFind(child);
        if (found != states.constEnd())
            state = found.value();
        else
            engine->storage()->loadData(child.constData(), &state, int(sizeof state));
        const SyncItemView origin = SyncItemView::of(&originItem.info);
        const SyncItemView local = SyncItemView::of(&localItem.info);
        const bool excluded =
            (origin.isDirectory || local.isDirectory) && engine->callback()->checkPath(engine, child.constData()) < 0;
        switch (decide(origin, local, state, excluded)) {
        case SyncAction::Download:
        case SyncAction::ReplaceLocal:
        case SyncAction::MakeLocalDirectory:
            add(origin);
            break;
        case SyncAction::Upload:
        case SyncAction::MakeOriginDirectory:
            add(local);
            break;
        case SyncAction::Descend:
            if (descends)
                ++plan.folders;
            break;
        case SyncAction::KeepLocalAsConflict:
        case SyncAction::KeepOriginAsConflict:
            // Both versions travel: one under the name, the other as the conflict copy.
            add(origin);
            add(local);
            break;
        default:
            break;
        }
    }
    return plan;
}

/** The next component of a sync path at @p p (repeated '/' skipped), @p p moved past it; empty at the end. */
QByteArray nextPathComponent(const char *&p)
{
    while (*p == '/')
        ++p;
    const char *begin = p;
    while (*p && *p != '/')
        ++p;
    return QByteArray(begin, int(p - begin));
}

} // namespace

SyncEngine::SyncEngine(SynchronizableFileSystem *origin, SynchronizableFileSystem *local, SyncDataStorage *storage,
                       SynchronizationCallback *callback)
    : m_origin(origin)
    , m_local(local)
    , m_storage(storage)
    , m_callback(callback)
    , m_clientName(defaultClientName())
{
    SynchronizationCallback::registerMetaType();
}

SyncEngine::~SyncEngine()
{
    free(m_buffer);
}

void SyncEngine::setClientId(const QByteArray &id)
{
    m_clientTag = id.isEmpty()
                      ? QString()
                      : QString::fromLatin1(QCryptographicHash::hash(id, QCryptographicHash::Sha1).toHex().left(4));
}

QString SyncEngine::copyClientName() const
{
    return m_clientTag.isEmpty() ? m_clientName : m_clientName + QLatin1Char('-') + m_clientTag;
}

bool SyncEngine::fullSync()
{
    beginCall(true);
    SyncableFileInfo originRoot;
    originRoot.isDirectory = true;
    SyncableFileInfo localRoot;
    localRoot.isDirectory = true;
    const bool synced = m_callback->checkPath(this, "") >= 0;
    bool result = syncFolder(&originRoot, &localRoot, synced, "", -1);
    if (result)
        m_lastFullKnown = m_knownItems;
    result = endCall(result, true);
    m_storage->flush();
    return result;
}

void SyncEngine::setMassDeletionLimits(double fraction, int count)
{
    m_massFraction = fraction;
    m_massCount = count;
}

// ---- deletions: held during a call, made (or asked about) at its end -------------------------

void SyncEngine::beginCall(bool fullPass)
{
    m_originUnreachable = false;
    m_knownItems = 0;
    m_holding = true;
    if (fullPass)
        m_recentDeletions = 0;
}

int SyncEngine::countStoredItems(const QByteArray &path)
{
    OwnedNameList<SyncDataStorage> children(m_storage);
    if (m_storage->listChildren(path.constData(), &children.list) < 0)
        return 0;
    int count = 0;
    for (int i = 0; i < children.list.count; ++i) {
        const QByteArray child = childPath(path, children.list.items[i]);
        ItemSyncState state;
        if (m_storage->loadData(child.constData(), &state, int(sizeof state)) > 0)
            ++count;
        count += countStoredItems(child);
    }
    return count;
}

bool SyncEngine::isHeld(const QByteArray &path) const
{
    for (const HeldDeletion &held : m_held) {
        if (held.path == path)
            return true;
    }
    return false;
}

bool SyncEngine::endCall(bool result, bool fullPass)
{
    m_holding = false;
    // A call that was stopped or lost the share keeps what it held for the next one.
    if (!result || m_originUnreachable)
        return result;
    if (m_held.isEmpty()) {
        // Nothing waits any more (the items came back): an answer to the old question must not
        // be taken for one to a later question.
        if (m_awaitingAnswer)
            m_awaitingAnswer =
                m_callback->confirmMassDeletion(this, 0, m_knownItems) == SynchronizationCallback::HoldDeletions;
        return result;
    }

    int deletions = 0;
    for (const HeldDeletion &held : qAsConst(m_held))
        deletions += held.items;
    const int counted = fullPass ? deletions : deletions + m_recentDeletions;
    // Before the first full pass, the store tells how many items are synchronized.
    if (m_lastFullKnown < 0)
        m_lastFullKnown = countStoredItems(QByteArray());
    int synchronizedItems = qMax(m_knownItems, m_lastFullKnown);
    if (!fullPass && !m_awaitingAnswer && isMassDeletion(counted, synchronizedItems, m_massFraction, m_massCount)) {
        // Items added since the last full pass count too: the store holds them all, held
        // deletions included, and the recent deletions were among them when they began.
        synchronizedItems = qMax(synchronizedItems, countStoredItems(QByteArray()) + m_recentDeletions);
    }
    SynchronizationCallback::MassDeletionAnswer answer = SynchronizationCallback::DeleteItems;
    // Once asked, the held deletions wait for the answer whatever the counts say by then.
    const bool asked = m_awaitingAnswer || isMassDeletion(counted, synchronizedItems, m_massFraction, m_massCount);
    if (asked)
        answer = m_callback->confirmMassDeletion(this, counted, synchronizedItems);
    m_awaitingAnswer = answer == SynchronizationCallback::HoldDeletions;
    if (m_awaitingAnswer)
        return result;

    // Deletions the user answered for (either way) are settled: they never count toward the
    // next question. Unasked ones add up until the next full pass.
    if (asked)
        m_recentDeletions = 0;
    else if (!fullPass)
        m_recentDeletions += deletions;
    QVector<HeldDeletion> held;
    held.swap(m_held);
    for (const HeldDeletion &item : qAsConst(held)) {
        // Each is decided afresh: the deletion goes only if it still stands. To keep an item,
        // its stored state goes first: it is then new on the side that has it.
        if (answer == SynchronizationCallback::KeepItems)
            m_storage->saveData(item.path.constData(), nullptr, 0);
        if (!syncPathFrom(item.path.constData(), -1))
            return false;
    }
    return result;
}

// ---- steps: announce, act, check -----------------------------------------------------------

bool SyncEngine::announce(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                          const char *path, int percent)
{
    switch (operation) {
    case SynchronizationCallback::Update:
    case SynchronizationCallback::Delete:
    case SynchronizationCallback::Mkdir:
    case SynchronizationCallback::Move:
        ++m_actions;
        break;
    default:
        break;
    }
    return m_callback->reportEvent(this, fs, operation, path, percent);
}

void SyncEngine::printAction(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                             const char *path, int percent)
{
    const char *action = nullptr;
    switch (operation) {
    case SynchronizationCallback::Delete:
        action = "delete";
        break;
    case SynchronizationCallback::Mkdir:
        action = "mkdir";
        break;
    case SynchronizationCallback::Move:
        action = "move";
        break;
    case SynchronizationCallback::Notification:
        action = "notification";
        break;
    case SynchronizationCallback::Update:
        if (percent == 0)
            action = "update start";
        else if (percent == 100)
            action = "update finish";
        break;
    default:
        break;
    }
    if (!action)
        return;
    const char *side = fs == m_origin ? "origin" : fs == m_local ? "local" : "unknown";
    fputs("SYNC: ", stdout);
    printf("[%s] %s: %s\n", side, action, path);
    fflush(stdout);
}

void SyncEngine::reportFailure(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                               const char *path, const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                               bool writing)
{
    ItemErrorInfo info;
    if (localItem) {
        info.localTime = localItem->modificationTime;
        info.localSize = localItem->size;
    }
    if (originItem) {
        info.originTime = originItem->modificationTime;
        info.originSize = originItem->size;
    }
    // A write the server refuses (no right, no room) is told as such; the share still answers.
    writing = writing || operation == SynchronizationCallback::Delete || operation == SynchronizationCallback::Mkdir
              || operation == SynchronizationCallback::Move;
    if (fs == m_origin && writing) {
        if (const char *refusal = refusalOf(fs->lastErrorNumber())) {
            m_callback->reportError(this, fs, SynchronizationCallback::Refused, path, info, refusal);
            return;
        }
    }
    const char *message = fs->lastError();
    m_callback->reportError(this, fs, operation, path, info, message ? message : "Unknown error");
    // A share that stopped answering ends the call here rather than failing item by item.
    if (fs == m_origin)
        originLost();
}

bool SyncEngine::originLost()
{
    if (m_originUnreachable)
        return true;
    // One look at the share's root tells a lost connection from a failure of one item.
    SyncableFileInfo root;
    root.isDirectory = true;
    OwnedFileInfo probe(m_origin);
    if (m_origin->lookup(&root, ".sync", &probe.info) < 0)
        m_originUnreachable = true;
    return m_originUnreachable;
}

void SyncEngine::reportConflict(const char *path, const QByteArray &copyName, const SyncableFileInfo *originItem,
                                const SyncableFileInfo *localItem)
{
    ItemErrorInfo info;
    info.localTime = localItem->modificationTime;
    info.localSize = localItem->size;
    info.originTime = originItem->modificationTime;
    info.originSize = originItem->size;
    m_callback->reportError(this, m_local, SynchronizationCallback::Conflict, path, info, copyName.constData());
}

void SyncEngine::saveState(StoredItem &item)
{
    if (item.now.localTime == item.loaded.localTime && item.now.originTime == item.loaded.originTime)
        return;
    if (!item.now.isEmpty())
        m_storage->saveData(item.path, &item.now, int(sizeof item.now));
    else
        m_storage->saveData(item.path, nullptr, 0);
    item.loaded = item.now;
}

// ---- directories ----------------------------------------------------------------------------

bool SyncEngine::syncFolder(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, bool synced,
                            const char *path, int depth, const SyncableFileInfo *originParent,
                            const SyncableFileInfo *localParent)
{
    if (m_originUnreachable)
        return false;
    if (!announce(m_local, SynchronizationCallback::Scan, path, 0))
        return false;

    bool result = true;
    // The local listing, kept for the clean-up below while nothing has been changed since.
    QSet<QByteArray> localListed;
    bool localListingHolds = false;
    bool localGone = false;
    QVector<QByteArray> prefetched;
    {
        OwnedNameList<SynchronizableFileSystem> originNames(m_origin);
        OwnedNameList<SynchronizableFileSystem> localNames(m_local);
        int listed = synced ? m_origin->listEntries(originDir, &originNames.list)
                            : m_origin->listDirectories(originDir, &originNames.list, false);
        if (listed != 0) {
            if (!vanishedSince(m_origin, originParent, path))
                reportFailure(m_origin, SynchronizationCallback::Scan, path, nullptr, nullptr);
        } else {
            listed = synced ? m_local->listEntries(localDir, &localNames.list)
                            : m_local->listDirectories(localDir, &localNames.list, false);
            localGone = listed != 0 && vanishedSince(m_local, localParent, path);
            if (listed != 0 && !localGone)
                reportFailure(m_local, SynchronizationCallback::Scan, path, nullptr, nullptr);
        }

        const QByteArray parent(path);
        // One read of the stored states of all entries instead of one per entry; a failed read
        // leaves each entry to read its own.
        QHash<QByteArray, QByteArray> stored;
        const bool storedRead =
            listed == 0 && m_storage->loadChildrenData(path, int(sizeof(ItemSyncState)), &stored) == 0;
        ShareNameView view;
        if (listed == 0 && !viewNames(originDir, localDir, parent, &localNames.list, &originNames.list,
                                      storedRead ? &stored : nullptr, &view))
            listed = -1;
        if (listed == 0) {
            const QSet<QByteArray> originSet = originNames.names();
            QVector<QByteArray> names;
            names.reserve(originNames.list.count + localNames.list.count);
            QSet<QByteArray> respelled;
            const auto visit = [&](const char *name) {
                QByteArray as(name);
                if (!isSafeItemName(name) || leftAlone(view, localDir, name, childPath(parent, name), &as))
                    return;
                if (as != name) {
                    if (respelled.contains(as))
                        return;
                    respelled.insert(as);
                }
                names.append(as);
            };
            for (int i = 0; i < originNames.list.count; ++i)
                visit(originNames.list.items[i]);
            for (int i = 0; i < localNames.list.count; ++i) {
                if (!originSet.contains(QByteArray(localNames.list.items[i])))
                    visit(localNames.list.items[i]);
            }
            const quint64 actionsBefore = m_actions;
            if (synced) {
                localListed = localNames.names();
                localListingHolds = true;
            }

            if (storedRead) {
                prefetched.reserve(names.size());
                for (const QByteArray &name : qAsConst(names)) {
                    ItemSyncState state;
                    const auto found = stored.constFind(name);
                    if (found != stored.constEnd()) {
                        const QByteArray &value = found.value();
                        memcpy(&state, value.constData(), size_t(qMin(value.size(), int(sizeof state))));
                    }
                    const QByteArray child = childPath(parent, name.constData());
                    m_folderStates.insert(child, state);
                    prefetched.append(child);
                }
            }
            const FolderPlan plan = planFolder(this, originDir, localDir, parent, names, m_folderStates, depth != 0);
            m_callback->reportFolderPlan(this, path, plan.files, plan.bytes, plan.folders);
            for (const QByteArray &name : qAsConst(names)) {
                if (!announce(m_local, SynchronizationCallback::Check, path, 0)) {
                    result = false;
                    break;
                }
                const QByteArray child = childPath(parent, name.constData());
                if (!syncEntry(originDir, localDir, name.constData(), child.constData(), depth, 0,
                               SynchronizationCallback::Check)) {
                    result = false;
                    break;
                }
            }
            // Any step taken below this folder may have changed it: then it is listed afresh.
            if (m_actions != actionsBefore)
                localListingHolds = false;
        }
        if (m_originUnreachable)
            result = false;
    }
    for (const QByteArray &child : qAsConst(prefetched))
        m_folderStates.remove(child);

    if (!localGone)
        forgetVanishedChildren(localDir, path, localListingHolds ? &localListed : nullptr);
    return result;
}

bool SyncEngine::vanishedSince(SynchronizableFileSystem *fs, const SyncableFileInfo *parent, const char *path)
{
    // Another writer (or the user, locally) moved or removed the folder since its parent was
    // listed: nothing failed, and the pass that this change brings settles it. Only a positive
    // "no such folder" counts.
    if (!parent || !*path)
        return false;
    OwnedFileInfo fresh(fs);
    if (fs->lookupFresh(parent, syncPathBaseName(path), &fresh.info) < 0)
        return false;
    return !fileInfoExists(&fresh.info) || !fresh.info.isDirectory;
}

void SyncEngine::loadState(const char *path, ItemSyncState *out)
{
    const auto found = m_folderStates.find(QByteArray::fromRawData(path, int(strlen(path))));
    if (found != m_folderStates.end()) {
        *out = found.value();
        m_folderStates.erase(found);
        return;
    }
    m_storage->loadData(path, out, int(sizeof *out));
}

void SyncEngine::forgetVanishedChildren(const SyncableFileInfo *localDir, const char *path,
                                        const QSet<QByteArray> *listed)
{
    // Stored children that are no longer in the local folder are forgotten, whatever happened
    // before; only a listing that succeeded tells what is no longer there. The folder's own
    // listing serves when the pass changed nothing since it was made.
    QSet<QByteArray> present;
    if (listed) {
        present = *listed;
    } else {
        OwnedNameList<SynchronizableFileSystem> fresh(m_local);
        if (m_local->listEntries(localDir, &fresh.list) != 0) {
            reportFailure(m_local, SynchronizationCallback::Scan, path, nullptr, nullptr);
            return;
        }
        present = fresh.names();
    }

    OwnedNameList<SyncDataStorage> stored(m_storage);
    if (m_storage->listChildren(path, &stored.list) < 0) {
        m_callback->reportError(this, m_local, SynchronizationCallback::MetadataClear, path, ItemErrorInfo(),
                                "Metadata list reading error");
        return;
    }
    const QByteArray parent(path);
    for (int i = 0; i < stored.list.count; ++i) {
        if (present.contains(QByteArray(stored.list.items[i])))
            continue;
        const QByteArray child = childPath(parent, stored.list.items[i]);
        if (isHeld(child))
            continue; // its deletion waits: what is stored for it still says what to delete
        if (m_callback->isMovePending(this, child.constData()))
            continue; // renamed locally: the rename carries the state over
        announce(m_local, SynchronizationCallback::MetadataClear, child.constData(), 0);
        m_storage->saveData(child.constData(), nullptr, 0);
    }
}

bool SyncEngine::viewNames(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, const QByteArray &folder,
                           const FileNameList *localList, const FileNameList *originList,
                           const QHash<QByteArray, QByteArray> *stored, ShareNameView *view)
{
    const auto namesOf = [](const FileNameList *list) {
        QVector<QByteArray> names;
        names.reserve(list->count);
        for (int i = 0; i < list->count; ++i)
            names.append(QByteArray(list->items[i]));
        return names;
    };
    // A listing not given is made here (and reported when it fails).
    const auto list = [this, &folder](SynchronizableFileSystem *fs, const SyncableFileInfo *directory,
                                      OwnedNameList<SynchronizableFileSystem> &fresh, const FileNameList *&names) {
        if (names)
            return true;
        if (fs->listEntries(directory, &fresh.list) != 0) {
            reportFailure(fs, SynchronizationCallback::Scan, folder.constData(), nullptr, nullptr);
            return false;
        }
        names = &fresh.list;
        return true;
    };
    OwnedNameList<SynchronizableFileSystem> freshLocal(m_local);
    if (!list(m_local, localDir, freshLocal, localList))
        return false;
    *view = ShareNameView(namesOf(localList), stored ? stored->keys().toVector() : QVector<QByteArray>());
    const QVector<QByteArray> clashing = view->clashingNames();
    if (clashing.isEmpty())
        return true;

    // Which of the clashing names is synchronized depends on the share's spelling and on what
    // was synchronized before, so that every pass keeps the same one.
    OwnedNameList<SynchronizableFileSystem> freshOrigin(m_origin);
    if (!list(m_origin, originDir, freshOrigin, originList))
        return false;
    QSet<QByteArray> synchronizedNames;
    for (const QByteArray &name : clashing) {
        ItemSyncState state;
        m_storage->loadData(childPath(folder, name.constData()).constData(), &state, int(sizeof state));
        if (!state.isEmpty())
            synchronizedNames.insert(name);
    }
    const QVector<QByteArray> originNames = namesOf(originList);
    view->decideClashes(QSet<QByteArray>(originNames.cbegin(), originNames.cend()), synchronizedNames);
    return true;
}

bool SyncEngine::componentLeftAlone(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir,
                                    const QByteArray &folder, const QByteArray &component, const QByteArray &path)
{
    ShareNameView view;
    if (!viewNames(originDir, localDir, folder, nullptr, nullptr, nullptr, &view))
        return true;
    QByteArray visitAs(component);
    return leftAlone(view, localDir, component.constData(), path, &visitAs);
}

bool SyncEngine::leftAlone(const ShareNameView &view, const SyncableFileInfo *localDir, const char *name,
                           const QByteArray &path, QByteArray *visitAs)
{
    QByteArray other;
    SynchronizationCallback::SyncOperation operation = SynchronizationCallback::NameRefused;
    const char *message = nullptr;
    switch (view.verdict(QByteArray(name), &other)) {
    case NameVerdict::Synchronize:
        return false;
    case NameVerdict::OtherSpelling:
        return true; // synchronized under the local spelling
    case NameVerdict::StoredSpelling:
        *visitAs = other;
        return false;
    case NameVerdict::NotText:
        message = SynchronizationCallback::nameNotText;
        break;
    case NameVerdict::Characters:
        message = SynchronizationCallback::nameCharacters;
        break;
    case NameVerdict::CaseClash:
        operation = SynchronizationCallback::CaseClash;
        message = other.constData();
        break;
    }
    // Told with the local item's size and time, so that an owner telling each item once tells
    // it again after it changed.
    OwnedFileInfo local(m_local);
    m_local->lookup(localDir, name, &local.info);
    ItemErrorInfo info;
    info.localTime = local.info.modificationTime;
    info.localSize = local.info.size;
    m_callback->reportError(this, m_origin, operation, path.constData(), info, message);
    return true;
}

bool SyncEngine::syncEntry(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, const char *name,
                           const char *path, int depth, int attempt,
                           SynchronizationCallback::SyncOperation lookupOperation)
{
    OwnedFileInfo originItem(m_origin);
    OwnedFileInfo localItem(m_local);
    // A failed lookup is never taken for a missing item: the entry waits for the next pass.
    if (m_origin->lookup(originDir, name, &originItem.info) < 0) {
        reportFailure(m_origin, lookupOperation, path, nullptr, nullptr);
        return !m_originUnreachable;
    }
    if (m_local->lookup(localDir, name, &localItem.info) < 0) {
        reportFailure(m_local, lookupOperation, path, &originItem.info, nullptr);
        return true;
    }
    return syncItem(originDir, &originItem.info, localDir, &localItem.info, path, depth, attempt);
}

// ---- one item --------------------------------------------------------------------------------

bool SyncEngine::syncItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                          const SyncableFileInfo *localParent, SyncableFileInfo *localItem, const char *path, int depth,
                          int attempt)
{
    const bool present = fileInfoExists(originItem) || fileInfoExists(localItem);
    if (present && originItem->name && originItem->name[0] == '.')
        return true; // hidden items are never synchronized, whichever side has them
    if (present && localItem->name && localItem->name[0] == '.')
        return true;

    StoredItem item(path);
    loadState(path, &item.loaded);
    item.now = item.loaded;
    const bool result = runItem(originParent, originItem, localParent, localItem, item, depth, attempt);
    saveState(item);
    if (!item.now.isEmpty())
        ++m_knownItems; // synchronized as of now (a held deletion still is)
    return result && !m_originUnreachable;
}

SyncAction SyncEngine::decideItem(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                                  const ItemSyncState &state, const char *path, int *subtreeItems)
{
    *subtreeItems = 0;
    SyncItemView origin = SyncItemView::of(originItem);
    SyncItemView local = SyncItemView::of(localItem);
    // Files are excluded through their directory; only items that involve a directory ask.
    const bool excluded = (origin.isDirectory || local.isDirectory) && m_callback->checkPath(this, path) < 0;
    SyncAction action = decide(origin, local, state, excluded);
    if ((action == SyncAction::Upload || action == SyncAction::MakeOriginDirectory
         || action == SyncAction::DeleteOrigin)
        && m_callback->isMovePending(this, path))
        return SyncAction::Nothing;

    // A directory goes only when nothing inside it changed since the last synchronization.
    SynchronizableFileSystem *fs = nullptr;
    const SyncableFileInfo *directory = nullptr;
    SyncItemView *view = nullptr;
    if ((action == SyncAction::DeleteLocal || action == SyncAction::ReplaceLocal) && local.isDirectory) {
        fs = m_local;
        directory = localItem;
        view = &local;
    } else if (action == SyncAction::DeleteOrigin && origin.isDirectory) {
        fs = m_origin;
        directory = originItem;
        view = &origin;
    }
    if (fs) {
        const int changed = subtreeChanged(fs, directory, path, subtreeItems);
        if (changed < 0)
            return SyncAction::Nothing; // could not look inside: nothing is deleted
        if (changed > 0) {
            view->changedInside = true;
            action = decide(origin, local, state, excluded);
        }
    }
    return action;
}

int SyncEngine::subtreeChanged(SynchronizableFileSystem *fs, const SyncableFileInfo *directory, const char *path,
                               int *items)
{
    OwnedNameList<SynchronizableFileSystem> names(fs);
    if (fs->listEntries(directory, &names.list) != 0) {
        reportFailure(fs, SynchronizationCallback::Scan, path, nullptr, nullptr);
        return -1;
    }
    const QByteArray parent(path);
    for (int i = 0; i < names.list.count; ++i) {
        const char *name = names.list.items[i];
        if (!isSafeItemName(name) || name[0] == '.')
            continue;
        const QByteArray child = childPath(parent, name);
        OwnedFileInfo item(fs);
        if (fs->lookup(directory, name, &item.info) < 0) {
            reportFailure(fs, SynchronizationCallback::Check, child.constData(), nullptr, nullptr);
            return -1;
        }
        if (!fileInfoExists(&item.info))
            continue;
        ++*items;
        // What the user keeps out of synchronization was never copied: it counts as new.
        if (item.info.isDirectory && m_callback->checkPath(this, child.constData()) < 0)
            return 1;
        ItemSyncState state;
        m_storage->loadData(child.constData(), &state, int(sizeof state));
        if (state.isEmpty())
            return 1;
        if (item.info.isDirectory) {
            if (!state.isDirectory())
                return 1;
            const int inside = subtreeChanged(fs, &item.info, child.constData(), items);
            if (inside != 0)
                return inside;
        } else {
            const qint64 stored = fs == m_origin ? state.originTime : state.localTime;
            if (state.isDirectory() || item.info.modificationTime != stored)
                return 1;
        }
    }
    return 0;
}

SyncEngine::Freshness SyncEngine::recheck(SynchronizableFileSystem *fs, const SyncableFileInfo *parent,
                                          const char *name, const SyncableFileInfo *seen, const char *path)
{
    OwnedFileInfo fresh(fs);
    if (fs->lookupFresh(parent, name, &fresh.info) < 0) {
        reportFailure(fs, SynchronizationCallback::Check, path, nullptr, nullptr);
        return Freshness::Failed;
    }
    return sameAsSeen(&fresh.info, seen) ? Freshness::Same : Freshness::Changed;
}

bool SyncEngine::resync(const SyncableFileInfo *originParent, const SyncableFileInfo *localParent, const char *path,
                        int depth, int attempt, StoredItem &item)
{
    // The inner pass reads and writes the stored state itself; the caller's copy follows it.
    saveState(item);
    bool result = true;
    if (attempt <= maxAttempts)
        result = syncEntry(originParent, localParent, syncPathBaseName(path), path, depth, attempt,
                           SynchronizationCallback::Check);
    m_storage->loadData(item.path, &item.loaded, int(sizeof item.loaded));
    item.now = item.loaded;
    return result;
}

bool SyncEngine::runItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                         const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item, int depth,
                         int attempt)
{
    const char *path = item.path;
    for (;;) {
        int subtreeItems = 0;
        const SyncAction action = decideItem(originItem, localItem, item.now, path, &subtreeItems);
        switch (action) {
        case SyncAction::Nothing:
            return true;
        case SyncAction::ForgetState:
            announce(m_local, SynchronizationCallback::MetadataClear, path, 0);
            item.now = ItemSyncState();
            return true;
        case SyncAction::RecordTimes:
            item.now.localTime = localItem->modificationTime;
            item.now.originTime = originItem->modificationTime;
            return true;
        case SyncAction::CompareContents:
            switch (compareContents(originItem, localItem, path)) {
            case Contents::Equal:
                item.now.localTime = localItem->modificationTime;
                item.now.originTime = originItem->modificationTime;
                return true;
            case Contents::Different:
                // The version the times favour keeps the name, as with any other conflict.
                if (compareFiles(SyncItemView::of(originItem), SyncItemView::of(localItem), item.now) < 0)
                    return keepOriginAsConflict(originParent, originItem, localParent, localItem, item, depth,
                                                attempt);
                return keepLocalAsConflict(originParent, originItem, localParent, localItem, item, depth, attempt);
            case Contents::Failed:
                return !m_originUnreachable;
            case Contents::Ended:
                return false;
            }
            return true;
        case SyncAction::Download:
        case SyncAction::Upload:
            switch (transferFile(originParent, originItem, localParent, localItem, item,
                                 action == SyncAction::Download ? 1 : -1)) {
            case CopyResult::Done:
            case CopyResult::Failed:
                return true;
            case CopyResult::Ended:
                return false;
            case CopyResult::Changed:
                return resync(originParent, localParent, path, depth, attempt + 1, item);
            }
            return true;
        case SyncAction::MakeLocalDirectory:
        case SyncAction::MakeOriginDirectory:
        case SyncAction::Descend:
            return syncSubdirectory(originParent, originItem, localParent, localItem, item, depth);
        case SyncAction::DeleteLocal:
        case SyncAction::DeleteOrigin:
        case SyncAction::ReplaceLocal: {
            const bool onLocal = action != SyncAction::DeleteOrigin;
            SynchronizableFileSystem *fs = onLocal ? m_local : m_origin;
            SyncableFileInfo *target = onLocal ? localItem : originItem;
            // Another writer may have changed the item since it was looked at.
            const bool deletesNow = !m_holding || action == SyncAction::ReplaceLocal;
            ChangeLock lock(!onLocal && deletesNow ? fs : nullptr);
            const Freshness freshness =
                recheck(fs, onLocal ? localParent : originParent, syncPathBaseName(path), target, path);
            if (freshness == Freshness::Failed)
                return true;
            if (freshness == Freshness::Changed) {
                lock.release();
                return resync(originParent, localParent, path, depth, attempt + 1, item);
            }
            if (m_holding && action != SyncAction::ReplaceLocal) {
                // Counted now, made at the end of the call (or asked about first).
                if (!isHeld(QByteArray(path))) {
                    m_held.append(HeldDeletion {QByteArray(path), 1 + subtreeItems});
                    m_knownItems += subtreeItems;
                }
                return true;
            }
            bool removed = false;
            if (!removeItem(fs, target, originItem, localItem, item, &removed)) {
                // Stopped: the item counts as handled, the next stop check ends the pass. Gone
                // locally, it loses its stored state as any vanished local child does, so the
                // next pass brings it back rather than deleting it: stopping never loses a file.
                if (action == SyncAction::DeleteOrigin)
                    item.now = ItemSyncState();
                return true;
            }
            if (m_originUnreachable)
                return false;
            if (!removed && action == SyncAction::ReplaceLocal)
                return true;
            // Removed: nothing is left to do, or the share's item comes in. Not removed: the
            // stored state is gone, so the item is copied back to the side it went from.
            continue;
        }
        case SyncAction::KeepLocalAsConflict:
            return keepLocalAsConflict(originParent, originItem, localParent, localItem, item, depth, attempt);
        case SyncAction::KeepOriginAsConflict:
            return keepOriginAsConflict(originParent, originItem, localParent, localItem, item, depth, attempt);
        }
        return true;
    }
}

bool SyncEngine::removeItem(SynchronizableFileSystem *fs, SyncableFileInfo *target, const SyncableFileInfo *originItem,
                            const SyncableFileInfo *localItem, StoredItem &stored, bool *removed)
{
    *removed = false;
    if (!announce(fs, SynchronizationCallback::Delete, stored.path, 0))
        return false;
    // Forget first: should the process die after the removal, the item must not look like
    // one that was deleted on the other side.
    stored.now = ItemSyncState();
    saveState(stored);
    printAction(fs, SynchronizationCallback::Delete, stored.path, 0);
    if (fs->remove(target) < 0) {
        reportFailure(fs, SynchronizationCallback::Delete, stored.path, originItem, localItem);
        return true;
    }
    *removed = true;
    notifyChange(fs, stored.path);
    return true;
}

bool SyncEngine::syncSubdirectory(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                                  const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                                  int depth)
{
    const char *path = item.path;
    if (fileInfoExists(originItem) && !fileInfoExists(localItem)) {
        if (!announce(m_local, SynchronizationCallback::Mkdir, path, 0))
            return false;
        printAction(m_local, SynchronizationCallback::Mkdir, path, 0);
        m_local->freeFileInfo(localItem);
        if (m_local->makeDirectory(localParent, originItem, localItem) < 0) {
            reportFailure(m_local, SynchronizationCallback::Mkdir, path, originItem, nullptr);
            return true;
        }
        notifyChange(m_local, path);
    } else if (fileInfoExists(localItem) && !fileInfoExists(originItem)) {
        if (!announce(m_origin, SynchronizationCallback::Mkdir, path, 0))
            return false;
        printAction(m_origin, SynchronizationCallback::Mkdir, path, 0);
        m_origin->freeFileInfo(originItem);
        if (m_origin->makeDirectory(originParent, localItem, originItem) < 0) {
            reportFailure(m_origin, SynchronizationCallback::Mkdir, path, nullptr, localItem);
            return !m_originUnreachable;
        }
        notifyChange(m_origin, path);
    }

    if (!fileInfoExists(originItem) || !fileInfoExists(localItem))
        return true;
    item.now.localTime = 1;
    item.now.originTime = 1;
    if (depth == 0)
        return true;
    return syncFolder(originItem, localItem, true, path, depth > 0 ? depth - 1 : depth, originParent, localParent);
}

// ---- copies ----------------------------------------------------------------------------------

SyncEngine::Contents SyncEngine::compareContents(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                                                 const char *path)
{
    // Equal contents are recorded with the local file's time: read within that second, an edit
    // of the same length made later in it would pass for no change.
    if (!waitForSecondToPass(localItem->modificationTime, path))
        return Contents::Ended;
    OpenFile fromOrigin(m_origin);
    OpenFile fromLocal(m_local);
    if (m_origin->openRead(originItem, &fromOrigin.handle) < 0) {
        reportFailure(m_origin, SynchronizationCallback::Check, path, originItem, localItem);
        return m_originUnreachable ? Contents::Ended : Contents::Failed;
    }
    fromOrigin.isOpen = true;
    if (m_local->openRead(localItem, &fromLocal.handle) < 0) {
        reportFailure(m_local, SynchronizationCallback::Check, path, originItem, localItem);
        return Contents::Failed;
    }
    fromLocal.isOpen = true;
    if (!m_buffer)
        m_buffer = static_cast<char *>(malloc(TransferChunk));
    // A first pass compares many small files: the second buffer is as big as one needs.
    QByteArray other(int(qBound<qint64>(1, originItem->size + 1, TransferChunk)), Qt::Uninitialized);
    for (;;) {
        if (!announce(m_local, SynchronizationCallback::Check, path, 0))
            return Contents::Ended;
        const int n = m_origin->read(&fromOrigin.handle, m_buffer, other.size());
        if (n < 0) {
            reportFailure(m_origin, SynchronizationCallback::Check, path, originItem, localItem);
            return m_originUnreachable ? Contents::Ended : Contents::Failed;
        }
        // The local side is read to the same length (a file read in pieces may come in shorter ones).
        int got = 0;
        while (got < n || (n == 0 && got == 0)) {
            const int m = m_local->read(&fromLocal.handle, other.data() + got, qMax(n - got, 1));
            if (m < 0) {
                reportFailure(m_local, SynchronizationCallback::Check, path, originItem, localItem);
                return Contents::Failed;
            }
            if (m == 0)
                break;
            got += m;
        }
        if (got != n || memcmp(m_buffer, other.constData(), size_t(n)) != 0)
            return Contents::Different;
        if (n == 0)
            return Contents::Equal;
    }
}

SyncEngine::CopyResult SyncEngine::transferFile(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                                                const SyncableFileInfo *localParent, SyncableFileInfo *localItem,
                                                StoredItem &item, int direction)
{
    SynchronizableFileSystem *sourceFs = direction > 0 ? m_origin : m_local;
    SynchronizableFileSystem *destinationFs = direction > 0 ? m_local : m_origin;
    const SyncableFileInfo *source = direction > 0 ? originItem : localItem;
    SyncableFileInfo *destination = direction > 0 ? localItem : originItem;
    const SyncableFileInfo *destinationDir = direction > 0 ? localParent : originParent;

    const CopyResult result = copyFile(sourceFs, source, destinationFs, destinationDir, source->name, destination,
                                       item.path, originItem, localItem);
    // Both times are stored only when both sides are known to hold the item.
    if (result == CopyResult::Done && fileInfoExists(originItem) && fileInfoExists(localItem)) {
        item.now.localTime = localItem->modificationTime;
        item.now.originTime = originItem->modificationTime;
    }
    return result;
}

SyncEngine::CopyResult SyncEngine::copyFile(SynchronizableFileSystem *sourceFs, const SyncableFileInfo *source,
                                            SynchronizableFileSystem *destinationFs,
                                            const SyncableFileInfo *destinationDir, const char *destinationName,
                                            SyncableFileInfo *destination, const char *path,
                                            const SyncableFileInfo *originItem, const SyncableFileInfo *localItem)
{
    const bool fromOrigin = sourceFs == m_origin;
    if (!announce(destinationFs, SynchronizationCallback::Update, path, 0))
        return CopyResult::Ended;
    if (!fromOrigin && !waitForSecondToPass(source->modificationTime, path))
        return CopyResult::Ended;
    printAction(sourceFs, SynchronizationCallback::Update, path, 0);
    OpenFile input(sourceFs);
    if (sourceFs->openRead(source, &input.handle) < 0) {
        reportFailure(sourceFs, SynchronizationCallback::Update, path, originItem, localItem);
        return m_originUnreachable ? CopyResult::Ended : CopyResult::Failed;
    }
    input.isOpen = true;
    if (!announce(destinationFs, SynchronizationCallback::Update, path, 0))
        return CopyResult::Ended;
    printAction(destinationFs, SynchronizationCallback::Update, path, 0);
    OpenFile output(destinationFs);
    if (destinationFs->createFile(destinationDir, destinationName, &output.handle) < 0) {
        reportFailure(destinationFs, SynchronizationCallback::Update, path, originItem, localItem, true);
        return m_originUnreachable ? CopyResult::Ended : CopyResult::Failed;
    }
    output.isOpen = true;

    if (!m_buffer)
        m_buffer = static_cast<char *>(malloc(TransferChunk));
    qint64 total = 0;
    int percent = 0;
    for (;;) {
        // Closing an uncommitted output discards it: the destination changes only at the commit.
        if (!announce(destinationFs, SynchronizationCallback::Update, path, percent))
            return CopyResult::Ended;
        printAction(sourceFs, SynchronizationCallback::Update, path, percent);
        const int n = sourceFs->read(&input.handle, m_buffer, TransferChunk);
        if (n == 0)
            break;
        if (n < 0) {
            reportFailure(sourceFs, SynchronizationCallback::Update, path, originItem, localItem);
            return m_originUnreachable ? CopyResult::Ended : CopyResult::Failed;
        }
        // Asked to stop between reading and writing: drop the transfer now; writing on after
        // a skipped chunk would commit a file with a hole in it.
        if (!announce(destinationFs, SynchronizationCallback::Update, path, percent))
            return CopyResult::Ended;
        printAction(destinationFs, SynchronizationCallback::Update, path, percent);
        const int written = destinationFs->write(&output.handle, m_buffer, n);
        if (written != n) {
            reportFailure(destinationFs, SynchronizationCallback::Update, path, originItem, localItem, true);
            return m_originUnreachable ? CopyResult::Ended : CopyResult::Failed;
        }
        total += n;
        percent = source->size > 0 ? int(total * 100 / source->size) : 0;
    }

    // The new version replaces only what the decision saw; anything else is decided afresh.
    ChangeLock lock(destinationFs == m_origin ? destinationFs : nullptr);
    const Freshness freshness = recheck(destinationFs, destinationDir, destinationName, destination, path);
    if (freshness != Freshness::Same)
        return m_originUnreachable              ? CopyResult::Ended
               : freshness == Freshness::Failed ? CopyResult::Failed
                                                : CopyResult::Changed;

    printAction(destinationFs, SynchronizationCallback::Update, path, 0);
    const SyncableFileInfo sourceSeen = *source;
    SyncableFileInfo stamp = *source; // shallow: only the time is its own
    stamp.modificationTime = versionTime(fromOrigin, source, destination);
    destinationFs->freeFileInfo(destination);
    output.isOpen = false; // committing releases the pending save, whatever the outcome
    if (destinationFs->commitFile(&output.handle, &stamp, destination) < 0) {
        reportFailure(destinationFs, SynchronizationCallback::Update, path, fromOrigin ? &sourceSeen : nullptr,
                      fromOrigin ? nullptr : &sourceSeen, true);
        return m_originUnreachable ? CopyResult::Ended : CopyResult::Failed;
    }
    // The watcher reports this write like any other; recorded, it is known as ours.
    if (destinationFs == m_local && m_ownWrites && destination->path)
        m_ownWrites->add(QByteArray(destination->path), destination->modificationTime, destination->size);
    notifyChange(destinationFs, path);
    return CopyResult::Done;
}

bool SyncEngine::waitForSecondToPass(qint64 modificationTime, const char *path)
{
    // Read while its second still runs, a file could be written again within that second and
    // keep the time stored for it: that edit would pass for no change. Read after the second,
    // every later write carries a later time. (Times further ahead are a clock's error: no wait.)
    const qint64 until = (modificationTime + 1) * 1000 + stampMarginMs;
    for (;;) {
        const qint64 left = until - QDateTime::currentMSecsSinceEpoch();
        if (left <= 0 || left > 2000 + stampMarginMs)
            return true;
        if (!announce(m_local, SynchronizationCallback::Check, path, 0))
            return false;
        QThread::msleep(static_cast<unsigned long>(qMin<qint64>(left, 100)));
    }
}

qint64 SyncEngine::versionTime(bool toLocal, const SyncableFileInfo *source, const SyncableFileInfo *replaced)
{
    qint64 time = source->modificationTime;
    if (toLocal) {
        // A local copy stamped with the running second would hide an edit made in that second.
        return qMin(time, earliestWriteSecond() - 1);
    }
    // Other clients take the share's file for unchanged while its time is the one they stored:
    // a new version always carries a later time than the one it replaces.
    if (fileInfoExists(replaced) && !replaced->isDirectory && time <= replaced->modificationTime)
        time = replaced->modificationTime + 1;
    return time;
}

// ---- conflicts -------------------------------------------------------------------------------

QByteArray SyncEngine::freeConflictName(const SyncableFileInfo *originParent, const SyncableFileInfo *localParent,
                                        const char *name, bool isDirectory, const char *path)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int attempt = 1; attempt <= maxConflictNames; ++attempt) {
        const QByteArray candidate = conflictCopyName(QByteArray(name), isDirectory, copyClientName(), now, attempt);
        if (!isSafeItemName(candidate.constData()))
            return QByteArray();
        OwnedFileInfo onOrigin(m_origin);
        OwnedFileInfo onLocal(m_local);
        // Another client may have made a copy of the same name since the folder was listed.
        if (m_origin->lookupFresh(originParent, candidate.constData(), &onOrigin.info) < 0) {
            reportFailure(m_origin, SynchronizationCallback::Check, path, nullptr, nullptr);
            return QByteArray();
        }
        if (m_local->lookup(localParent, candidate.constData(), &onLocal.info) < 0) {
            reportFailure(m_local, SynchronizationCallback::Check, path, nullptr, nullptr);
            return QByteArray();
        }
        if (!fileInfoExists(&onOrigin.info) && !fileInfoExists(&onLocal.info))
            return candidate;
    }
    return QByteArray();
}

bool SyncEngine::keepLocalAsConflict(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                                     const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                                     int depth, int attempt)
{
    const char *path = item.path;
    const QByteArray copyName =
        freeConflictName(originParent, localParent, syncPathBaseName(path), localItem->isDirectory, path);
    if (copyName.isEmpty())
        return !m_originUnreachable;
    const Freshness freshness = recheck(m_local, localParent, syncPathBaseName(path), localItem, path);
    if (freshness == Freshness::Failed)
        return true;
    if (freshness == Freshness::Changed)
        return resync(originParent, localParent, path, depth, attempt + 1, item);

    // The local version moves aside under the conflict name; nothing is copied over it.
    if (!announce(m_local, SynchronizationCallback::Move, path, 0))
        return false;
    printAction(m_local, SynchronizationCallback::Move, path, 0);
    if (m_local->move(localItem, localParent, copyName.constData()) < 0) {
        reportFailure(m_local, SynchronizationCallback::Move, path, originItem, localItem);
        return true;
    }
    reportConflict(path, copyName, originItem, localItem);

    // The name is now the share's alone: what was stored for it (and below it) no longer holds.
    item.now = ItemSyncState();
    const QByteArray copyPath = childPath(syncPathParent(path), copyName.constData());
    if (!resync(originParent, localParent, path, depth, attempt + 1, item))
        return false;
    StoredItem copy(copyPath.constData());
    return resync(originParent, localParent, copyPath.constData(), depth, attempt + 1, copy);
}

bool SyncEngine::keepOriginAsConflict(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                                      const SyncableFileInfo *localParent, SyncableFileInfo *localItem,
                                      StoredItem &item, int depth, int attempt)
{
    const char *path = item.path;
    const QByteArray copyName = freeConflictName(originParent, localParent, syncPathBaseName(path), false, path);
    if (copyName.isEmpty())
        return !m_originUnreachable;
    const QByteArray copyPath = childPath(syncPathParent(path), copyName.constData());

    // The share's version comes down under the conflict name first, so it exists somewhere
    // before the local version replaces it on the share.
    OwnedFileInfo copy(m_local);
    switch (copyFile(m_origin, originItem, m_local, localParent, copyName.constData(), &copy.info, copyPath.constData(),
                     originItem, &copy.info)) {
    case CopyResult::Done:
        break;
    case CopyResult::Ended:
        return false;
    case CopyResult::Failed:
    case CopyResult::Changed:
        return true;
    }
    reportConflict(path, copyName, originItem, localItem);

    // The share's version is kept; what is left is a local change. Stored so, an upload that
    // fails now is retried as one instead of making a second copy.
    item.now.localTime = 0;
    item.now.originTime = originItem->modificationTime;
    saveState(item);
    switch (transferFile(originParent, originItem, localParent, localItem, item, -1)) {
    case CopyResult::Done:
    case CopyResult::Failed:
        break;
    case CopyResult::Ended:
        return false;
    case CopyResult::Changed:
        if (!resync(originParent, localParent, path, depth, attempt + 1, item))
            return false;
        break;
    }
    saveState(item);
    StoredItem copyItem(copyPath.constData());
    return resync(originParent, localParent, copyPath.constData(), depth, attempt + 1, copyItem);
}

// ---- by path ---------------------------------------------------------------------------------

int SyncEngine::lookupPath(const char *path, SyncableFileInfo *out)
{
    return lookupPathOn(m_origin, path, out);
}

int SyncEngine::lookupPathOn(SynchronizableFileSystem *fs, const char *path, SyncableFileInfo *out)
{
    *out = SyncableFileInfo();
    OwnedFileInfo current(fs);
    current.info.isDirectory = true; // the root marker until the first component is found
    const char *p = path ? path : "";
    while (*p) {
        while (*p == '/')
            ++p;
        if (!*p)
            break;
        const char *begin = p;
        while (*p && *p != '/')
            ++p;
        const QByteArray component(begin, int(p - begin));
        if (!isSafeItemName(component.constData()) || component.startsWith('.'))
            return 0;
        OwnedFileInfo next(fs);
        if (fs->lookup(&current.info, component.constData(), &next.info) < 0) {
            reportFailure(fs, SynchronizationCallback::Scan, path, nullptr, nullptr);
            return -1;
        }
        if (!fileInfoExists(&next.info))
            return 0;
        fs->freeFileInfo(&current.info);
        current.info = next.info;
        next.info = SyncableFileInfo();
    }
    *out = current.info;
    current.info = SyncableFileInfo();
    return 0;
}

bool SyncEngine::syncPath(const char *path)
{
    beginCall(false);
    const bool result = endCall(syncPathFrom(path), false);
    m_storage->flush();
    return result;
}

bool SyncEngine::syncPathFrom(const char *path, int depth)
{
    OwnedFileInfo originDir(m_origin);
    originDir.info.isDirectory = true;
    OwnedFileInfo localDir(m_local);
    localDir.info.isDirectory = true;
    QByteArray current;
    const char *p = path ? path : "";

    for (;;) {
        const QByteArray component = nextPathComponent(p);
        if (component.isEmpty()) {
            const bool synced = m_callback->checkPath(this, current.constData()) >= 0;
            return syncFolder(&originDir.info, &localDir.info, synced, current.constData(), 0);
        }
        if (component.startsWith('.') || !isSafeItemName(component.constData()))
            return true;
        const QByteArray child = childPath(current, component.constData());
        if (componentLeftAlone(&originDir.info, &localDir.info, current, component, child))
            return !m_originUnreachable;

        OwnedFileInfo originItem(m_origin);
        OwnedFileInfo localItem(m_local);
        switch (lookupBoth(&originDir.info, &localDir.info, component.constData(), child, &originItem.info,
                           &localItem.info)) {
        case LookupFailed::Origin:
            return !m_originUnreachable;
        case LookupFailed::Local:
            return true;
        case LookupFailed::Neither:
            break;
        }
        while (*p == '/')
            ++p;
        if (!*p) {
            if (originItem.info.isDirectory || localItem.info.isDirectory
                || m_callback->checkPath(this, current.constData()) >= 0) {
                return syncItem(&originDir.info, &originItem.info, &localDir.info, &localItem.info, child.constData(),
                                depth, 0);
            }
            return true;
        }
        if (!originItem.info.isDirectory || !localItem.info.isDirectory)
            return true;
        descend(&originDir.info, &localDir.info, &originItem.info, &localItem.info);
        current = child;
    }
}

SyncEngine::LookupFailed SyncEngine::lookupBoth(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir,
                                                const char *name, const QByteArray &path, SyncableFileInfo *originItem,
                                                SyncableFileInfo *localItem)
{
    if (m_origin->lookup(originDir, name, originItem) < 0) {
        reportFailure(m_origin, SynchronizationCallback::Scan, path.constData(), nullptr, nullptr);
        return LookupFailed::Origin;
    }
    if (m_local->lookup(localDir, name, localItem) < 0) {
        reportFailure(m_local, SynchronizationCallback::Scan, path.constData(), nullptr, nullptr);
        return LookupFailed::Local;
    }
    return LookupFailed::Neither;
}

void SyncEngine::descend(SyncableFileInfo *originDir, SyncableFileInfo *localDir, SyncableFileInfo *originItem,
                         SyncableFileInfo *localItem)
{
    // The looked-up records become the current directories.
    m_origin->freeFileInfo(originDir);
    m_local->freeFileInfo(localDir);
    *originDir = *originItem;
    *localDir = *localItem;
    *originItem = SyncableFileInfo();
    *localItem = SyncableFileInfo();
}

bool SyncEngine::syncChildren(const char *folder, const QVector<QByteArray> &names)
{
    beginCall(false);
    const bool result = endCall(syncChildrenFrom(folder, names), false);
    m_storage->flush();
    return result;
}

bool SyncEngine::syncChildrenFrom(const char *folder, const QVector<QByteArray> &names)
{
    // The walk to the folder follows syncPathFrom's rules: a folder that cannot be looked up, or
    // is not a directory on both sides, leaves every entry to the pass that brings it in.
    OwnedFileInfo originDir(m_origin);
    originDir.info.isDirectory = true;
    OwnedFileInfo localDir(m_local);
    localDir.info.isDirectory = true;
    QByteArray current;
    const char *p = folder ? folder : "";
    for (;;) {
        const QByteArray component = nextPathComponent(p);
        if (component.isEmpty())
            break;
        if (component.startsWith('.') || !isSafeItemName(component.constData()))
            return true;
        const QByteArray child = childPath(current, component.constData());
        if (componentLeftAlone(&originDir.info, &localDir.info, current, component, child))
            return !m_originUnreachable;
        OwnedFileInfo originItem(m_origin);
        OwnedFileInfo localItem(m_local);
        switch (lookupBoth(&originDir.info, &localDir.info, component.constData(), child, &originItem.info,
                           &localItem.info)) {
        case LookupFailed::Origin:
            return !m_originUnreachable;
        case LookupFailed::Local:
            return true;
        case LookupFailed::Neither:
            break;
        }
        if (!originItem.info.isDirectory || !localItem.info.isDirectory)
            return true;
        descend(&originDir.info, &localDir.info, &originItem.info, &localItem.info);
        current = child;
    }

    // Each entry as syncPathFrom takes the last component of its path; one that cannot be looked
    // up waits for the next pass while the others go on.
    ShareNameView view;
    if (!viewNames(&originDir.info, &localDir.info, current, nullptr, nullptr, nullptr, &view))
        return !m_originUnreachable;
    for (const QByteArray &name : names) {
        if (!announce(m_local, SynchronizationCallback::Check, current.constData(), 0))
            return false;
        if (name.isEmpty() || name.startsWith('.') || !isSafeItemName(name.constData()))
            continue;
        const QByteArray child = childPath(current, name.constData());
        QByteArray visitAs(name);
        if (leftAlone(view, &localDir.info, name.constData(), child, &visitAs))
            continue;
        OwnedFileInfo originItem(m_origin);
        OwnedFileInfo localItem(m_local);
        const LookupFailed failed =
            lookupBoth(&originDir.info, &localDir.info, name.constData(), child, &originItem.info, &localItem.info);
        if (failed == LookupFailed::Origin && m_originUnreachable)
            return false;
        if (failed != LookupFailed::Neither)
            continue;
        if (!originItem.info.isDirectory && !localItem.info.isDirectory
            && m_callback->checkPath(this, current.constData()) < 0)
            continue;
        if (!syncItem(&originDir.info, &originItem.info, &localDir.info, &localItem.info, child.constData(), 1, 0))
            return false;
    }
    return true;
}

bool SyncEngine::renameStillStands(const char *from, const char *to, const SyncableFileInfo *originFrom)
{
    // Only a rename that still stands moves the share's item: the local item left its old name
    // for the new one, nothing is in the way on the share, and the share's item is the version
    // both sides had. Anything else (the echo of a rename the engine made itself, a name made
    // again since, an edit on the share) is synchronized name by name.
    ItemSyncState state;
    if (m_storage->loadData(from, &state, int(sizeof state)) <= 0 || state.isEmpty())
        return false;
    if (!originFrom->isDirectory && state.originTime != originFrom->modificationTime)
        return false;
    if (shareNameRefusal(syncPathBaseName(to)) != NameRefusal::None)
        return false;
    OwnedFileInfo localFrom(m_local);
    OwnedFileInfo localTo(m_local);
    OwnedFileInfo originTo(m_origin);
    if (lookupPathOn(m_local, from, &localFrom.info) < 0 || fileInfoExists(&localFrom.info))
        return false;
    if (lookupPathOn(m_local, to, &localTo.info) < 0 || !fileInfoExists(&localTo.info)
        || localTo.info.isDirectory != originFrom->isDirectory)
        return false;
    if (lookupPathOn(m_origin, to, &originTo.info) != 0)
        return false;
    if (!fileInfoExists(&originTo.info))
        return true;
    // The share finds the item under any spelling: a rename that only changes case is in the
    // way of nothing but the item itself, unless another local name of the folder takes the new
    // spelling too.
    const QByteArray parent = syncPathParent(to);
    if (syncPathParent(from) != parent
        || caseKey(QByteArray(syncPathBaseName(from))) != caseKey(QByteArray(syncPathBaseName(to))))
        return false;
    OwnedFileInfo originParent(m_origin);
    OwnedFileInfo localParent(m_local);
    if (lookupPathOn(m_origin, parent.constData(), &originParent.info) < 0
        || lookupPathOn(m_local, parent.constData(), &localParent.info) < 0)
        return false;
    ShareNameView view;
    return viewNames(&originParent.info, &localParent.info, parent, nullptr, nullptr, nullptr, &view)
           && view.verdict(QByteArray(syncPathBaseName(to))) == NameVerdict::Synchronize;
}

bool SyncEngine::movePath(const char *from, const char *to)
{
    beginCall(false);
    bool moved = false;
    bool stopped = false;
    OwnedFileInfo fromItem(m_origin);
    if (lookupPath(from, &fromItem.info) == 0 && fileInfoExists(&fromItem.info) && !isRootMarker(&fromItem.info) && to
        && renameStillStands(from, to, &fromItem.info)) {
        const QByteArray parentPath = syncPathParent(to);
        const char *baseName = syncPathBaseName(to);
        OwnedFileInfo parent(m_origin);
        int found = 0;
        if (parentPath.isEmpty() || parentPath == "/")
            parent.info.isDirectory = true;
        else
            found = lookupPath(parentPath.constData(), &parent.info);
        if (found == 0 && fileInfoExists(&parent.info) && parent.info.isDirectory && isSafeItemName(baseName)
            && baseName[0] != '.') {
            if (!announce(m_origin, SynchronizationCallback::Move, from, 0)) {
                stopped = true;
            } else {
                printAction(m_origin, SynchronizationCallback::Move, from, 0);
                if (m_origin->move(&fromItem.info, &parent.info, baseName) == 0) {
                    m_storage->moveItem(from, to);
                    notifyChange(m_origin, from);
                    notifyChange(m_origin, to);
                    moved = true;
                } else {
                    reportFailure(m_origin, SynchronizationCallback::Move, from, &fromItem.info, nullptr);
                }
            }
        }
    }

    bool result = !stopped;
    // A share that does not answer gets no second try through the two paths.
    if (!moved && !m_originUnreachable) {
        result = syncPathFrom(from) && result;
        result = syncPathFrom(to) && result;
    }
    result = endCall(result && !m_originUnreachable, false);
    m_storage->flush();
    return result;
}

void SyncEngine::notifyChange(SynchronizableFileSystem *fs, const char *path)
{
    auto *notifiable = dynamic_cast<NotifiableFileSystem *>(fs);
    if (!notifiable)
        return;
    const QByteArray parent = syncPathParent(path ? path : "");
    printAction(fs, SynchronizationCallback::Notification, parent.constData(), 0);
    if (notifiable->notify(parent.constData()) < 0) {
        const char *message = fs->lastError();
        m_callback->reportError(this, fs, SynchronizationCallback::Notification, parent.constData(), ItemErrorInfo(),
                                message ? message : "Notification error");
    }
}
