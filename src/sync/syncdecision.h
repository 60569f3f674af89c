#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

struct SyncableFileInfo;

/** The stored value of an item: both modification times after its last synchronization (16 bytes). */
struct ItemSyncState
{
    qint64 localTime = 0;
    qint64 originTime = 0;

    /** Never synchronized: nothing is stored. */
    bool isEmpty() const { return localTime == 0 && originTime == 0; }
    /** A directory that was present on both sides. */
    bool isDirectory() const { return localTime == 1 && originTime == 1; }
};
static_assert(sizeof(ItemSyncState) == 16, "the stored value is 16 bytes");

/** @brief What a decision sees of one side of an item. */
struct SyncItemView
{
    bool exists = false;
    bool isDirectory = false;
    bool hidden = false; // the name begins with "."
    qint64 size = 0;
    qint64 modificationTime = 0;
    /** A directory holding something changed or created since the last synchronization. */
    bool changedInside = false;

    static SyncItemView of(const SyncableFileInfo *item);
};

/** @brief What to do with one item. */
enum class SyncAction {
    Nothing, // hidden, excluded, or both sides agree already
    ForgetState, // gone on both sides: drop the stored state
    RecordTimes, // two files taken as equal: store their times
    CompareContents, // never synchronized, or both changed to the same time, with equal sizes: equal
                     // contents are recorded, different ones both kept
    Download, // copy the share's file over the local one (or create it)
    Upload, // copy the local file over the share's one (or create it)
    MakeLocalDirectory, // create the directory locally, then descend
    MakeOriginDirectory, // create the directory on the share, then descend
    Descend, // a directory on both sides: record it, then descend
    DeleteLocal, // deleted on the share, unchanged locally
    DeleteOrigin, // deleted locally, unchanged on the share
    ReplaceLocal, // the share's item took another type; the local one is unchanged: delete it
    KeepLocalAsConflict, // both changed: the local item is renamed as a conflict copy, the share's takes the name
    KeepOriginAsConflict, // both changed: the share's file comes down as a conflict copy, the local one takes the name
};

/** Readable name of an action, for test output and logs. */
const char *syncActionName(SyncAction action);

/**
 * The decision for one item from its two sides and its stored state; no disk, no callbacks.
 * `excluded` is true for a path the user excluded from synchronization.
 *
 * Edits beat deletions: an item missing on one side is deleted on the other only when it did
 * not change there since the last synchronization. When both sides changed a file, both versions
 * are kept: the one the time comparison favours takes the name, the other becomes a conflict copy.
 * Two files never synchronized are alike when their contents are (CompareContents for equal
 * sizes); otherwise both are kept the same way.
 */
SyncAction decide(const SyncItemView &origin, const SyncItemView &local, const ItemSyncState &state, bool excluded);

/**
 * +1 when the share's file is the one to keep under the name, -1 for the local one, 0 when they
 * count as equal: the side whose time moved further since the last synchronization; with equal
 * moves, differing sizes favour the share.
 */
int compareFiles(const SyncItemView &origin, const SyncItemView &local, const ItemSyncState &state);

/**
 * The name of a conflict copy: "<base> (conflict <client> <YYYY-MM-DD HHMMSS>)<.ext>", the
 * extension being the part of a file's name from its last "." (directories keep the whole name
 * as base). From the second attempt on, " <attempt>" follows the time. Characters that are not
 * allowed in names on the share are replaced in the client name; the result fits in 255 bytes.
 */
QByteArray conflictCopyName(const QByteArray &name, bool isDirectory, const QString &clientName, const QDateTime &when,
                            int attempt = 1);

/**
 * Whether `deletions` of a share's `synchronizedItems` items are too many to make without asking:
 * every synchronized item (when there are at least two), or more than `fraction` of them when
 * that is also more than `count` items.
 */
bool isMassDeletion(int deletions, int synchronizedItems, double fraction, int count);
