#pragma once

#include "synchronizationcallback.h"
#include "synchronizablefilesystem.h"

class SyncDataStorage;

/**
 * @brief Three-way reconciliation of an origin (the share) with a local folder, using the
 *        per-item state kept in a SyncDataStorage. Synchronous; runs on the calling thread.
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

    /** Synchronizes the whole tree; false when stopped. */
    bool fullSync();
    /** Synchronizes one item given by sync path (a directory: its direct entries); false when stopped. */
    bool syncPath(const char *path);
    /** Applies a local rename to the origin, or synchronizes both paths when that is not possible. */
    bool movePath(const char *from, const char *to);

    SynchronizableFileSystem *origin() const { return m_origin; }
    SynchronizableFileSystem *local() const { return m_local; }
    SyncDataStorage *storage() const { return m_storage; }
    SynchronizationCallback *callback() const { return m_callback; }

    /** Size of the copy buffer. */
    static constexpr int TransferChunk = 262144;

private:
    /** The stored value of an item: 16 bytes, native byte order. */
    struct ItemSyncState
    {
        qint64 localTime = 0;
        qint64 originTime = 0;
    };
    static_assert(sizeof(ItemSyncState) == 16, "the stored value is 16 bytes");

    bool syncFolder(const SyncableFileInfo *originDir, const SyncableFileInfo *localDir, bool synced,
                    const char *path, int depth);
    bool syncItem(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                  const SyncableFileInfo *localParent, SyncableFileInfo *localItem, const char *path, int depth);
    bool propagateDeletion(SyncableFileInfo *originItem, SyncableFileInfo *localItem, ItemSyncState *state,
                           const char *path, bool *conflict);
    bool removeItem(SynchronizableFileSystem *fs, SyncableFileInfo *item, const SyncableFileInfo *originItem,
                    const SyncableFileInfo *localItem, ItemSyncState *state, const char *path, bool *removed);
    bool syncSubdirectory(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                          const SyncableFileInfo *localParent, SyncableFileInfo *localItem, ItemSyncState *state,
                          const char *path, int depth);
    bool transferFile(const SyncableFileInfo *originParent, SyncableFileInfo *originItem,
                      const SyncableFileInfo *localParent, SyncableFileInfo *localItem, ItemSyncState *state,
                      const char *path);
    int lookupPath(const char *path, SyncableFileInfo *out);
    void notifyChange(SynchronizableFileSystem *fs, const char *path);

    bool announce(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                  const char *path, int percent);
    void printAction(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                     const char *path, int percent);
    void reportFailure(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                       const char *path, const SyncableFileInfo *originItem, const SyncableFileInfo *localItem);
    void reportFailureText(SynchronizableFileSystem *fs, SynchronizationCallback::SyncOperation operation,
                           const char *path, const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                           const char *message);
    static int compareItems(const SyncableFileInfo *originItem, const SyncableFileInfo *localItem,
                            const ItemSyncState &state);

    SynchronizableFileSystem *m_origin;
    SynchronizableFileSystem *m_local;
    SyncDataStorage *m_storage;
    SynchronizationCallback *m_callback;
    char *m_buffer = nullptr;   // copy buffer, allocated on the first transfer
};
