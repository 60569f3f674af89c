#include "syncengine.h"

#include "notifiablefilesystem.h"
#include "syncdatastorage.h"

#include <QByteArray>
#include <QSet>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QByteArray childPath(const QByteArray &path, const char *name)
{
    QByteArray child;
    child.reserve(path.size() + int(strlen(name)) + 1);
    child += path;
    child += '/';
    child += name;
    return child;
}

/** A visible item: existing, with a name that does not begin with ".". */
bool isVisible(const SyncableFileInfo *item)
{
    return fileInfoExists(item) && item->name && item->name[0] != '.';
}

} // namespace

SyncEngine::SyncEngine(SynchronizableFileSystem *origin, SynchronizableFileSystem *local, SyncDataStorage *storage,
                       SynchronizationCallback *callback)
    : m_origin(origin)
    , m_local(local)
    , m_storage(storage)
    , m_callback(callback)
{
    SynchronizationCallback::registerMetaType();
}

SyncEngine::~SyncEngine()
{
    free(m_buffer);
}

bool SyncEngine::fullSync()
{
    SyncableFileInfo originRoot;
    originRoot.isDirectory = true;
    SyncableFileInfo localRoot;
    localRoot.isDirectory = true;
    const bool synced = m_callback->checkPath(this, "") >= 0;
    const bool result = syncFolder(&originRoot, &localRoot, synced, "", -1);
    m_storage->flush();
    return result;
}

bool SyncEngine::announce(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                          const char *path, int percent)
{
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
                               const char *path, const SyncableFileInfo *originItem,
                               const SyncableFileInfo *localItem)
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
    const char *message = fs->lastError();
    m_callback->reportError(this, fs, operation, path, info, message ? message : "Unknown error");
}

void SyncEngine::reportFailureText(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                                   const char *path, const SyncableFileInfo *originItem,
                                   const SyncableFileInfo *localItem, const char *message)
{
    ItemErrorInfo info;
    info.localTime = localItem->modificationTime;
    info.localSize = localItem->size;
    info.originTime = originItem->modificationTime;
    info.originSize = originItem->size;
    m_callback->reportError(this, fs, operation, path, info, message);
}

int SyncEngine::compareItems(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                             const ItemSyncState &state)
{
    const bool originExists = fileInfoExists(originItem);
    const bool localExists = fileInfoExists(localItem);
    if (originExists != localExists)
        return originExists ? 1 : -1;
    const qint64 localDelta = localItem->modificationTime - state.localTime;
    const qint64 originDelta = originItem->modificationTime - state.originTime;
    if (localDelta < originDelta)
        return 1;
    if (localDelta > originDelta)
        return -1;
    return originItem->size != localItem->size ? 1 : 0;
}

bool SyncEngine::syncFolder(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, bool synced,
                            const char *path, int depth)
{
    if (!announce(m_local, SynchronizationCallback::Scan, path, 0))
        return false;

    bool result = true;
    const QByteArray parent(path);
    FileNameList originNames;
    FileNameList localNames;
    int listed = synced ? m_origin->listEntries(originDir, &originNames)
                        : m_origin->listDirectories(originDir, &originNames, false);
    if (listed != 0) {
        reportFailure(m_origin, SynchronizationCallback::Scan, path, nullptr, nullptr);
    } else {
        listed = synced ? m_local->listEntries(localDir, &localNames)
                        : m_local->listDirectories(localDir, &localNames, false);
        if (listed != 0)
            reportFailure(m_local, SynchronizationCallback::Scan, path, nullptr, nullptr);
    }

    if (listed == 0) {
        QSet<QByteArray> originSet;
        originSet.reserve(originNames.count);
        for (int i = 0; i < originNames.count; ++i)
            originSet.insert(QByteArray(originNames.items[i]));
        QVector<const char *> names;
        names.reserve(originNames.count + localNames.count);
        for (int i = 0; i < originNames.count; ++i)
            names.append(originNames.items[i]);
        for (int i = 0; i < localNames.count; ++i) {
            if (!originSet.contains(QByteArray(localNames.items[i])))
                names.append(localNames.items[i]);
        }

        for (const char *name : qAsConst(names)) {
            // A name that could leave the directory is never joined into a path.
            if (!isSafeItemName(name))
                continue;
            if (!announce(m_local, SynchronizationCallback::Check, path, 0)) {
                result = false;
                break;
            }
            const QByteArray child = childPath(parent, name);
            SyncableFileInfo originItem;
            SyncableFileInfo localItem;
            if (m_origin->lookup(originDir, name, &originItem) < 0) {
                reportFailure(m_origin, SynchronizationCallback::Check, child.constData(), nullptr, nullptr);
                m_origin->freeFileInfo(&originItem);
                continue;
            }
            if (m_local->lookup(localDir, name, &localItem) < 0) {
                reportFailure(m_local, SynchronizationCallback::Check, child.constData(), &originItem, nullptr);
                m_origin->freeFileInfo(&originItem);
                m_local->freeFileInfo(&localItem);
                continue;
            }
            const bool ok = syncItem(originDir, &originItem, localDir, &localItem, child.constData(), depth);
            m_origin->freeFileInfo(&originItem);
            m_local->freeFileInfo(&localItem);
            if (!ok) {
                result = false;
                break;
            }
        }
    }
    m_origin->freeNameList(&originNames);
    m_local->freeNameList(&localNames);

    // Forget stored children that are no longer in the local folder, whatever happened above.
    FileNameList fresh;
    if (m_local->listEntries(localDir, &fresh) != 0) {
        reportFailure(m_local, SynchronizationCallback::Scan, path, nullptr, nullptr);
        m_local->freeNameList(&fresh);
        return result;
    }
    QSet<QByteArray> present;
    present.reserve(fresh.count);
    for (int i = 0; i < fresh.count; ++i)
        present.insert(QByteArray(fresh.items[i]));
    m_local->freeNameList(&fresh);

    FileNameList stored;
    if (m_storage->listChildren(path, &stored) < 0) {
        m_callback->reportError(this, m_local, SynchronizationCallback::MetadataClear, path, ItemErrorInfo(),
                                "Metadata list reading error");
    } else {
        for (int i = 0; i < stored.count; ++i) {
            if (present.contains(QByteArray(stored.items[i])))
                continue;
            const QByteArray child = childPath(parent, stored.items[i]);
            announce(m_local, SynchronizationCallback::MetadataClear, child.constData(), 0);
            m_storage->saveData(child.constData(), nullptr, 0);
        }
    }
    m_storage->freeNameList(&stored);
    return result;
}

bool SyncEngine::syncItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                          const SyncableFileInfo *localParent, SyncableFileInfo *localItem, const char *path,
                          int depth)
{
    if (!isVisible(originItem) && !isVisible(localItem))
        return true;

    ItemSyncState state;
    m_storage->loadData(path, &state, int(sizeof state));
    const ItemSyncState before = state;

    bool result = true;
    bool conflict = false;
    if (propagateDeletion(originItem, localItem, &state, path, &conflict) && !conflict) {
        if (fileInfoExists(originItem) || fileInfoExists(localItem)) {
            if (originItem->isDirectory || localItem->isDirectory)
                result = syncSubdirectory(originParent, originItem, localParent, localItem, &state, path, depth);
            else
                result = transferFile(originParent, originItem, localParent, localItem, &state, path);
        }
    }

    if (state.localTime != before.localTime || state.originTime != before.originTime) {
        if (state.localTime != 0 || state.originTime != 0)
            m_storage->saveData(path, &state, int(sizeof state));
        else
            m_storage->saveData(path, nullptr, 0);
    }
    return result;
}

bool SyncEngine::removeItem(SynchronizableFileSystem *fs, SyncableFileInfo *item, const SyncableFileInfo *originItem,
                            const SyncableFileInfo *localItem, ItemSyncState *state, const char *path, bool *removed)
{
    *removed = false;
    if (!announce(fs, SynchronizationCallback::Delete, path, 0))
        return false;
    // Forget first: should the process die after the removal, the item must not look like
    // one that was deleted on the other side.
    *state = ItemSyncState();
    m_storage->saveData(path, nullptr, 0);
    printAction(fs, SynchronizationCallback::Delete, path, 0);
    if (fs->remove(item) < 0) {
        reportFailure(fs, SynchronizationCallback::Delete, path, originItem, localItem);
        return true;
    }
    *removed = true;
    notifyChange(fs, path);
    return true;
}

bool SyncEngine::propagateDeletion(SyncableFileInfo *originItem, SyncableFileInfo *localItem, ItemSyncState *state,
                                   const char *path, bool *conflict)
{
    *conflict = false;
    const bool originExists = fileInfoExists(originItem);
    const bool localExists = fileInfoExists(localItem);
    const bool synchronizedBefore = state->localTime != 0 || state->originTime != 0;
    const bool anyDirectory = originItem->isDirectory || localItem->isDirectory;
    bool removed = false;

    if (originExists != localExists && synchronizedBefore
        && (!anyDirectory || m_callback->checkPath(this, path) >= 0)) {
        // The side that lacks the item deleted it.
        if (localExists) {
            if (!removeItem(m_local, localItem, originItem, localItem, state, path, &removed))
                return false;
        } else {
            if (!removeItem(m_origin, originItem, originItem, localItem, state, path, &removed))
                return false;
        }
    } else if (originExists && localExists && originItem->isDirectory != localItem->isDirectory
               && m_callback->checkPath(this, path) >= 0) {
        // Type conflict: the origin's version wins. An excluded path is left alone, or the
        // local item would be deleted with nothing to replace it.
        if (!synchronizedBefore) {
            // The local item was never copied anywhere: deleting it would lose it for good.
            // Both stay as they are until someone renames one of them.
            *conflict = true;
            reportFailureText(m_local, SynchronizationCallback::Delete, path, originItem, localItem,
                              "Type conflict with an item that was never synchronized");
            return true;
        }
        if (!removeItem(m_local, localItem, originItem, localItem, state, path, &removed))
            return false;
    }

    if (!fileInfoExists(originItem) && !fileInfoExists(localItem))
        *state = ItemSyncState();
    return true;
}

bool SyncEngine::syncSubdirectory(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                                  const SyncableFileInfo *localParent, SyncableFileInfo *localItem,
                                  ItemSyncState *state, const char *path, int depth)
{
    if (m_callback->checkPath(this, path) < 0)
        return true;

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
            return true;
        }
        notifyChange(m_origin, path);
    }

    if (fileInfoExists(originItem) && fileInfoExists(localItem)) {
        state->localTime = 1;
        state->originTime = 1;
    }
    if (depth == 0)
        return true;
    return syncFolder(originItem, localItem, true, path, depth > 0 ? depth - 1 : depth);
}

bool SyncEngine::transferFile(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                              const SyncableFileInfo *localParent, SyncableFileInfo *localItem,
                              ItemSyncState *state, const char *path)
{
    const int direction = compareItems(originItem, localItem, *state);
    if (direction == 0) {
        state->localTime = localItem->modificationTime;
        state->originTime = originItem->modificationTime;
        return true;
    }

    SynchronizableFileSystem *sourceFs = direction > 0 ? m_origin : m_local;
    SynchronizableFileSystem *destinationFs = direction > 0 ? m_local : m_origin;
    SyncableFileInfo *source = direction > 0 ? originItem : localItem;
    SyncableFileInfo *destination = direction > 0 ? localItem : originItem;
    const SyncableFileInfo *destinationDir = direction > 0 ? localParent : originParent;

    if (!announce(destinationFs, SynchronizationCallback::Update, path, 0))
        return false;
    printAction(sourceFs, SynchronizationCallback::Update, path, 0);
    SyncableFileHandle input;
    if (sourceFs->openRead(source, &input) < 0) {
        reportFailure(sourceFs, SynchronizationCallback::Update, path, originItem, localItem);
        return true;
    }
    if (!announce(destinationFs, SynchronizationCallback::Update, path, 0)) {
        sourceFs->close(&input);
        return false;
    }
    printAction(destinationFs, SynchronizationCallback::Update, path, 0);
    SyncableFileHandle output;
    if (destinationFs->createFile(destinationDir, source->name, &output) < 0) {
        reportFailure(destinationFs, SynchronizationCallback::Update, path, originItem, localItem);
        sourceFs->close(&input);
        return true;
    }

    if (!m_buffer)
        m_buffer = static_cast<char *>(malloc(TransferChunk));
    qint64 total = 0;
    int percent = 0;
    for (;;) {
        if (!announce(destinationFs, SynchronizationCallback::Update, path, percent)) {
            destinationFs->close(&output);
            sourceFs->close(&input);
            return false;
        }
        printAction(sourceFs, SynchronizationCallback::Update, path, percent);
        const int n = sourceFs->read(&input, m_buffer, TransferChunk);
        if (n == 0) {
            printAction(destinationFs, SynchronizationCallback::Update, path, 0);
            const SyncableFileInfo originCopy = *originItem;
            const SyncableFileInfo localCopy = *localItem;
            destinationFs->freeFileInfo(destination);
            if (destinationFs->commitFile(&output, source, destination) < 0) {
                reportFailure(destinationFs, SynchronizationCallback::Update, path,
                              direction > 0 ? &originCopy : nullptr, direction > 0 ? nullptr : &localCopy);
                sourceFs->close(&input);
                return true;
            }
            notifyChange(destinationFs, path);
            sourceFs->close(&input);
            state->localTime = localItem->modificationTime;
            state->originTime = originItem->modificationTime;
            return true;
        }
        if (n < 0) {
            reportFailure(sourceFs, SynchronizationCallback::Update, path, originItem, localItem);
            destinationFs->close(&output);
            sourceFs->close(&input);
            return true;
        }
        // Asked to stop between reading and writing: drop the transfer now; writing on after
        // a skipped chunk would commit a file with a hole in it.
        if (!announce(destinationFs, SynchronizationCallback::Update, path, percent)) {
            destinationFs->close(&output);
            sourceFs->close(&input);
            return false;
        }
        printAction(destinationFs, SynchronizationCallback::Update, path, percent);
        const int written = destinationFs->write(&output, m_buffer, n);
        if (written != n) {
            reportFailure(destinationFs, SynchronizationCallback::Update, path, originItem, localItem);
            destinationFs->close(&output);
            sourceFs->close(&input);
            return true;
        }
        total += n;
        percent = source->size > 0 ? int(total * 100 / source->size) : 0;
    }
}

int SyncEngine::lookupPath(const char *path, SyncableFileInfo *out)
{
    *out = SyncableFileInfo();
    SyncableFileInfo current;
    current.isDirectory = true;   // the root marker, owns nothing
    bool owned = false;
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
        SyncableFileInfo next;
        if (!isSafeItemName(component.constData()) || component.startsWith('.')) {
            if (owned)
                m_origin->freeFileInfo(&current);
            return 0;
        }
        if (m_origin->lookup(&current, component.constData(), &next) < 0) {
            reportFailure(m_origin, SynchronizationCallback::Scan, path, nullptr, nullptr);
            m_origin->freeFileInfo(&next);
            if (owned)
                m_origin->freeFileInfo(&current);
            return -1;
        }
        if (owned)
            m_origin->freeFileInfo(&current);
        current = next;
        owned = true;
        if (!fileInfoExists(&current)) {
            m_origin->freeFileInfo(&current);
            return 0;
        }
    }
    *out = current;
    return 0;
}

bool SyncEngine::syncPath(const char *path)
{
    SyncableFileInfo originDir;
    originDir.isDirectory = true;
    SyncableFileInfo localDir;
    localDir.isDirectory = true;
    bool owned = false;
    bool result = true;
    QByteArray current;
    const char *p = path ? path : "";

    for (;;) {
        while (*p == '/')
            ++p;
        if (!*p) {
            const bool synced = m_callback->checkPath(this, current.constData()) >= 0;
            result = syncFolder(&originDir, &localDir, synced, current.constData(), 0);
            break;
        }
        const char *begin = p;
        while (*p && *p != '/')
            ++p;
        const QByteArray component(begin, int(p - begin));
        if (component.startsWith('.') || !isSafeItemName(component.constData()))
            break;
        const QByteArray child = childPath(current, component.constData());

        SyncableFileInfo originItem;
        SyncableFileInfo localItem;
        if (m_origin->lookup(&originDir, component.constData(), &originItem) < 0) {
            reportFailure(m_origin, SynchronizationCallback::Scan, child.constData(), nullptr, nullptr);
            m_origin->freeFileInfo(&originItem);
            break;
        }
        if (m_local->lookup(&localDir, component.constData(), &localItem) < 0) {
            reportFailure(m_local, SynchronizationCallback::Scan, child.constData(), nullptr, nullptr);
            m_origin->freeFileInfo(&originItem);
            m_local->freeFileInfo(&localItem);
            break;
        }
        while (*p == '/')
            ++p;
        const bool last = !*p;
        if (last) {
            if (originItem.isDirectory || localItem.isDirectory
                || m_callback->checkPath(this, current.constData()) >= 0) {
                result = syncItem(&originDir, &originItem, &localDir, &localItem, child.constData(), 1);
            }
            m_origin->freeFileInfo(&originItem);
            m_local->freeFileInfo(&localItem);
            break;
        }
        if (!originItem.isDirectory || !localItem.isDirectory) {
            m_origin->freeFileInfo(&originItem);
            m_local->freeFileInfo(&localItem);
            break;
        }
        if (owned) {
            m_origin->freeFileInfo(&originDir);
            m_local->freeFileInfo(&localDir);
        }
        originDir = originItem;
        localDir = localItem;
        owned = true;
        current = child;
    }

    if (owned) {
        m_origin->freeFileInfo(&originDir);
        m_local->freeFileInfo(&localDir);
    }
    m_storage->flush();
    return result;
}

bool SyncEngine::movePath(const char *from, const char *to)
{
    bool moved = false;
    bool stopped = false;
    SyncableFileInfo fromItem;
    if (lookupPath(from, &fromItem) == 0 && fileInfoExists(&fromItem) && !isRootMarker(&fromItem) && to) {
        const char *slash = strrchr(to, '/');
        const QByteArray parentPath = slash ? QByteArray(to, int(slash - to)) : QByteArray();
        const char *baseName = slash ? slash + 1 : to;
        SyncableFileInfo parent;
        int found = 0;
        if (parentPath.isEmpty() || parentPath == "/") {
            parent.isDirectory = true;
        } else {
            found = lookupPath(parentPath.constData(), &parent);
        }
        if (found == 0 && fileInfoExists(&parent) && parent.isDirectory && isSafeItemName(baseName)
            && baseName[0] != '.') {
            if (!announce(m_origin, SynchronizationCallback::Move, from, 0)) {
                stopped = true;
            } else {
                printAction(m_origin, SynchronizationCallback::Move, from, 0);
                if (m_origin->move(&fromItem, &parent, baseName) == 0) {
                    m_storage->moveItem(from, to);
                    notifyChange(m_origin, from);
                    notifyChange(m_origin, to);
                    moved = true;
                } else {
                    reportFailure(m_origin, SynchronizationCallback::Move, from, &fromItem, nullptr);
                }
            }
        }
        m_origin->freeFileInfo(&parent);
    }
    m_origin->freeFileInfo(&fromItem);

    bool result = !stopped;
    if (!moved) {
        result = syncPath(from) && result;
        result = syncPath(to) && result;
    }
    m_storage->flush();
    return result;
}

void SyncEngine::notifyChange(SynchronizableFileSystem *fs, const char *path)
{
    auto *notifiable = dynamic_cast<NotifiableFileSystem *>(fs);
    if (!notifiable)
        return;
    const char *slash = path ? strrchr(path, '/') : nullptr;
    const QByteArray parent = slash ? QByteArray(path, int(slash - path)) : QByteArray();
    printAction(fs, SynchronizationCallback::Notification, parent.constData(), 0);
    if (notifiable->notify(parent.constData()) < 0) {
        const char *message = fs->lastError();
        m_callback->reportError(this, fs, SynchronizationCallback::Notification, parent.constData(), ItemErrorInfo(),
                                message ? message : "Notification error");
    }
}
