#pragma once

#include <QMetaType>
#include <QtGlobal>

class SyncEngine;
class SynchronizableFileSystem;

/** @brief Sizes and times of the two items involved in a failed step (zero where there is none). */
struct ItemErrorInfo
{
    qint64 localTime = 0;
    qint64 originTime = 0;
    qint64 localSize = 0;
    qint64 originSize = 0;
};
static_assert(sizeof(ItemErrorInfo) == 32, "ItemErrorInfo is passed as 32 bytes");

/**
 * @brief What the sync engine reports to and asks of its owner: steps, failures, stop
 *        requests and which paths are excluded.
 */
class SynchronizationCallback
{
public:
    enum SyncOperation {
        Scan = 0,
        Check = 1,
        MetadataClear = 2,
        Update = 3,
        Delete = 4,
        Mkdir = 5,
        Move = 6,
        Notification = 7,
        /**
         * Both sides changed an item and both versions were kept (reported once, through
         * reportError): the path is the item's, the message the name of the conflict copy
         * beside it.
         */
        Conflict = 8,
        /**
         * The server refused to write an item (an upload, a rename or a deletion there): the
         * message is refusedAccess or refusedFull. The item is left as it is and tried again
         * later.
         */
        Refused = 9,
        /**
         * An item whose name the share cannot hold is left alone, before anything is sent: the
         * message is nameNotText or nameCharacters. Nothing is tried again until it changes.
         */
        NameRefused = 10,
        /**
         * A local item whose name differs from another one's in the same folder only in upper
         * and lower case is left alone (the share cannot tell them apart); the message is the
         * path of the one synchronized instead.
         */
        CaseClash = 11
    };

    /** Messages of Refused and NameRefused reports, for the owner to put into words. */
    static constexpr const char *refusedAccess = "access denied";
    static constexpr const char *refusedFull = "server full";
    static constexpr const char *nameNotText = "name not UTF-8";
    static constexpr const char *nameCharacters = "name with characters the share refuses";

    /** One failed step; the engine ignores the result. */
    virtual int reportError(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                            const char *path, const ItemErrorInfo &info, const char *message) = 0;
    /** A step is about to happen (or progresses); false stops the pass. */
    virtual bool reportEvent(SyncEngine *engine, SynchronizableFileSystem *fileSystem, SyncOperation operation,
                             const char *path, int percent) = 0;
    /** Negative: excluded; 0: synchronized but contains excluded paths; positive: fully synchronized. */
    virtual int checkPath(SyncEngine *engine, const char *path) = 0;

    /** What becomes of deletions that were held back because there are so many of them. */
    enum MassDeletionAnswer {
        HoldDeletions = 0,
        KeepItems = 1,
        DeleteItems = 2
    };
    /**
     * A pass would delete `deletions` of the share's `synchronizedItems` items, enough to ask the
     * user first. HoldDeletions keeps them back (everything else goes on) and asks again at the
     * end of the next call; KeepItems brings the items back from the other side; DeleteItems lets
     * the deletions go. The default lets them go.
     */
    virtual MassDeletionAnswer confirmMassDeletion(SyncEngine *engine, int deletions, int synchronizedItems);

    /**
     * The walk listed the folder `path`, once per folder and before working in it: `files` copies
     * of `bytes` bytes in all wait there, and the walk goes on into `folders` of its subfolders
     * (at most: a plan cut short counts every entry it did not decide). A conflict counts as two
     * copies. Lets a pass's total be told while the walk discovers it. The default ignores it.
     */
    virtual void reportFolderPlan(SyncEngine *engine, const char *path, int files, qint64 bytes, int folders);

    /**
     * A local rename from or to `path` waits to be carried out: the pass leaves the item to it
     * rather than send a new file and a deletion. The default knows of none.
     */
    virtual bool isMovePending(SyncEngine *engine, const char *path);

    /** Registers SyncOperation under "SynchronizationCallback::SyncOperation" for queued signals. */
    static int registerMetaType();

protected:
    ~SynchronizationCallback() = default;
};

Q_DECLARE_METATYPE(SynchronizationCallback::SyncOperation)
