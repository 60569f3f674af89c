#pragma once

#include "namerules.h"
#include "syncdecision.h"
#include "synchronizationcallback.h"
#include "synchronizablefilesystem.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

class OwnWrites;
class SyncDataStorage;

/**
 * @brief Three-way reconciliation of an origin (the share) with a local folder, using the
 *        per-item state kept in a SyncDataStorage. Synchronous; runs on the calling thread.
 *
 * What to do with an item is decided by decide() (syncdecision.h); this class carries the
 * decisions out: it looks items up, announces, acts, checks and reports each step.
 */
class SyncEngine
{
public:
    /** None of the four objects is owned. */
    SyncEngine(SynchronizableFileSystem *origin, SynchronizableFileSystem *local, SyncDataStorage *storage,
               SynchronizationCallback *callback);
    ~SyncEngine();

    SyncEngine(const SyncEngine &) = delete;
    SyncEngine &operator=(const SyncEngine &) = delete;

    /** Synchronizes the whole tree; false when stopped or when the origin could not be reached. */
    bool fullSync();
    /** Synchronizes one item given by sync path (a directory: its direct entries); false when stopped. */
    bool syncPath(const char *path);
    /**
     * Synchronizes the entries @p names of the directory @p folder (a sync path) as syncPath()
     * would synchronize each of them, walking to the directory once; false when stopped.
     */
    bool syncChildren(const char *folder, const QVector<QByteArray> &names);
    /** Applies a local rename to the origin, or synchronizes both paths when that is not possible. */
    bool movePath(const char *from, const char *to);

    /** The name conflict copies made by this installation carry; the computer's host name by default. */
    void setClientName(const QString &name) { m_clientName = name; }
    QString clientName() const { return m_clientName; }
    /**
     * The installation's identifier. Computers often share a name (copied systems, "localhost"):
     * conflict copies then carry a short tag of the identifier after the client name, so that two
     * installations that keep the same file's versions in the same second never pick one name.
     */
    void setClientId(const QByteArray &id);
    /** The client name as conflict copies carry it. */
    QString copyClientName() const;
    /** Where files committed to the local side are recorded (not owned; may be null). */
    void setOwnWrites(OwnWrites *writes) { m_ownWrites = writes; }

    /**
     * Deletions are held back and counted during each call; when they come to more than
     * `fraction` of the synchronized items and more than `count` items, or to every synchronized
     * item, the callback is asked before any of them is made (see confirmMassDeletion).
     * Deletions made by targeted calls since the last full pass count together, except those the
     * user already answered for.
     */
    void setMassDeletionLimits(double fraction, int count);
    /** Deletions held back until the user answers. */
    int heldDeletions() const { return m_held.size(); }

    SynchronizableFileSystem *origin() const { return m_origin; }
    SynchronizableFileSystem *local() const { return m_local; }
    SyncDataStorage *storage() const { return m_storage; }
    SynchronizationCallback *callback() const { return m_callback; }

    /**
     * Size of the copy buffer. Big enough that an SMB transfer waits for few round trips and
     * its pieces go to and from the network without being gathered in another buffer.
     */
    static constexpr int TransferChunk = 4 * 1024 * 1024;

private:
    /** The stored state of the item being synchronized: as loaded, and as it is now. */
    struct StoredItem
    {
        explicit StoredItem(const char *itemPath)
            : path(itemPath)
        { }
        const char *path;
        ItemSyncState loaded;
        ItemSyncState now;
    };
    /** A deletion held back until the end of the call: the item and the items below it. */
    struct HeldDeletion
    {
        QByteArray path;
        int items;
    };
    /** How a copy ended. */
    enum class CopyResult {
        Done,
        Failed,
        Changed,
        Ended
    };
    /** How the contents of the two sides' files compared. */
    enum class Contents {
        Equal,
        Different,
        Failed,
        Ended
    };
    /** What a fresh look at an item found. */
    enum class Freshness {
        Same,
        Changed,
        Failed
    };

    void beginCall(bool fullPass);
    bool endCall(bool result, bool fullPass);
    bool isHeld(const QByteArray &path) const;
    int countStoredItems(const QByteArray &path);
    bool syncPathFrom(const char *path, int depth = 1);
    bool syncChildrenFrom(const char *folder, const QVector<QByteArray> &names);
    enum class LookupFailed {
        Neither,
        Origin,
        Local
    };
    /** Looks @p name up in both directories; a failed side is reported (as @p path) and named. */
    LookupFailed lookupBoth(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, const char *name,
                            const QByteArray &path, SyncableFileInfo *originItem, SyncableFileInfo *localItem);
    /** Frees the current directories and makes the looked-up items the new ones. */
    void descend(SyncableFileInfo *originDir, SyncableFileInfo *localDir, SyncableFileInfo *originItem,
                 SyncableFileInfo *localItem);
    bool syncFolder(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, bool synced, const char *path,
                    int depth, const SyncableFileInfo *originParent = nullptr,
                    const SyncableFileInfo *localParent = nullptr);
    bool vanishedSince(SynchronizableFileSystem *fs, const SyncableFileInfo *parent, const char *path);
    /**
     * The names of a local folder as the share sees them, from the listings given or fresh ones
     * (the share is listed only when local names clash); false when a listing failed (reported).
     */
    bool viewNames(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, const QByteArray &folder,
                   const FileNameList *localList, const FileNameList *originList,
                   const QHash<QByteArray, QByteArray> *stored, ShareNameView *view);
    /**
     * Whether the entry @p name is not synchronized under that name: a name the share cannot
     * hold, or a clashing one, is reported. @p visitAs may receive the spelling to use instead.
     */
    bool leftAlone(const ShareNameView &view, const SyncableFileInfo *localDir, const char *name,
                   const QByteArray &path, QByteArray *visitAs);
    /** leftAlone() for one component of a path walked to, with a view of its folder made for it. */
    bool componentLeftAlone(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir,
                            const QByteArray &folder, const QByteArray &component, const QByteArray &path);
    void forgetVanishedChildren(const SyncableFileInfo *localDir, const char *path, const QSet<QByteArray> *listed);
    void loadState(const char *path, ItemSyncState *out);
    bool syncEntry(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, const char *name,
                   const char *path, int depth, int attempt, SynchronizationCallback::SyncOperation lookupOperation);
    bool syncItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                  const SyncableFileInfo *localParent, SyncableFileInfo *localItem, const char *path, int depth,
                  int attempt);
    bool runItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                 const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item, int depth,
                 int attempt);
    bool resync(const SyncableFileInfo *originParent, const SyncableFileInfo *localParent, const char *path, int depth,
                int attempt, StoredItem &item);
    SyncAction decideItem(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                          const ItemSyncState &state, const char *path, int *subtreeItems);
    int subtreeChanged(SynchronizableFileSystem *fs, const SyncableFileInfo *directory, const char *path, int *items);
    Freshness recheck(SynchronizableFileSystem *fs, const SyncableFileInfo *parent, const char *name,
                      const SyncableFileInfo *seen, const char *path);
    bool removeItem(SynchronizableFileSystem *fs, SyncableFileInfo *item, const SyncableFileInfo *originItem,
                    const SyncableFileInfo *localItem, StoredItem &stored, bool *removed);
    bool syncSubdirectory(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                          const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                          int depth);
    Contents compareContents(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem, const char *path);
    CopyResult transferFile(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                            const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                            int direction);
    CopyResult copyFile(SynchronizableFileSystem *sourceFs, const SyncableFileInfo *source,
                        SynchronizableFileSystem *destinationFs, const SyncableFileInfo *destinationDir,
                        const char *destinationName, SyncableFileInfo *destination, const char *path,
                        const SyncableFileInfo *originItem, const SyncableFileInfo *localItem);
    bool keepLocalAsConflict(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                             const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                             int depth, int attempt);
    bool keepOriginAsConflict(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                              const SyncableFileInfo *localParent, SyncableFileInfo *localItem, StoredItem &item,
                              int depth, int attempt);
    /** Waits (stoppable) until a write can no longer carry modificationTime; false when stopped. */
    bool waitForSecondToPass(qint64 modificationTime, const char *path);
    /** The time a new version copied from source takes on the other side, where it replaces `replaced`. */
    static qint64 versionTime(bool toLocal, const SyncableFileInfo *source, const SyncableFileInfo *replaced);
    QByteArray freeConflictName(const SyncableFileInfo *originParent, const SyncableFileInfo *localParent,
                                const char *name, bool isDirectory, const char *path);
    void reportConflict(const char *path, const QByteArray &copyName, const SyncableFileInfo *originItem,
                        const SyncableFileInfo *localItem);
    void saveState(StoredItem &item);
    int lookupPath(const char *path, SyncableFileInfo *out);
    int lookupPathOn(SynchronizableFileSystem *fs, const char *path, SyncableFileInfo *out);
    bool renameStillStands(const char *from, const char *to, const SyncableFileInfo *originFrom);
    void notifyChange(SynchronizableFileSystem *fs, const char *path);
    bool originLost();

    bool announce(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation, const char *path,
                  int percent);
    void printAction(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation, const char *path,
                     int percent);
    /** Reports a failed step; @p writing when it wrote (or created) the item on fs. */
    void reportFailure(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation, const char *path,
                       const SyncableFileInfo *originItem, const SyncableFileInfo *localItem, bool writing = false);

    SynchronizableFileSystem *m_origin;
    SynchronizableFileSystem *m_local;
    SyncDataStorage *m_storage;
    SynchronizationCallback *m_callback;
    QString m_clientName;
    QString m_clientTag; // from the installation's identifier; empty when none was given
    bool m_originUnreachable = false; // set for the rest of a call once the origin stops answering
    QVector<HeldDeletion> m_held; // deletions waiting for the end of the call, or for an answer
    bool m_holding = false; // deletions are held (not made) while a call runs
    bool m_awaitingAnswer = false; // the held deletions were asked about, not answered yet
    int m_knownItems = 0; // synchronized items met by the current call
    int m_lastFullKnown = -1; // ... by the last complete full pass (-1: none yet)
    int m_recentDeletions = 0; // made unasked by targeted calls since the last full pass
    double m_massFraction = 0.5;
    int m_massCount = 100;
    OwnWrites *m_ownWrites = nullptr;
    // Stored states of the entries of the folders being synchronized, read in one go per folder;
    // each is handed out once (by sync path), later reads go to the store.
    QHash<QByteArray, ItemSyncState> m_folderStates;
    // Steps that change a side, counted so that a folder's listing can tell whether it still holds.
    quint64 m_actions = 0;
    char *m_buffer = nullptr; // copy buffer, allocated on the first transfer
};
