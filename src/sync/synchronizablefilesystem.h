#pragma once

#include <QtGlobal>

/**
 * @brief One file or directory of a file system; strings are owned (malloc) UTF-8.
 *
 * An all-zero record describes an item that does not exist. A record with no path and
 * no name but isDirectory set is the root marker: the file system's own root directory.
 */
struct SyncableFileInfo
{
    char *path = nullptr; // full path in the file system's own form; null when not found
    char *name = nullptr; // name within the parent
    qint64 size = 0; // bytes (directories: whatever the file system reports)
    qint64 modificationTime = 0; // whole seconds since the epoch
    bool isDirectory = false;
};

/** @brief An owned array of owned names (malloc), grown 100 entries at a time. */
struct FileNameList
{
    char **items = nullptr;
    int count = 0;
};

/** Appends a copy of name to list. */
void appendFileName(FileNameList *list, const char *name);
/** Frees every name and the array, and leaves list empty; a null list is ignored. */
void releaseFileNames(FileNameList *list);

/** @brief The owned strings of a file being written: temporary path, final path and item name. */
struct PendingSave
{
    char *temporaryPath = nullptr;
    char *finalPath = nullptr;
    char *name = nullptr;
};

/**
 * @brief An open file.
 *
 * `info` is a shallow copy that does not own its strings: the file's own record when reading,
 * the record of the directory it is created in when writing. `file` is the implementation's
 * open-file object. `pendingSave` is null for reading.
 */
struct SyncableFileHandle
{
    SyncableFileInfo info;
    void *file = nullptr;
    PendingSave *pendingSave = nullptr;
};

/** True when the record describes an existing item (path and name set, or a directory). */
inline bool fileInfoExists(const SyncableFileInfo *info)
{
    return info && ((info->path && info->name) || info->isDirectory);
}

/** True for the root marker: no path, no name, isDirectory set. */
inline bool isRootMarker(const SyncableFileInfo *info)
{
    return info && !info->path && !info->name && info->isDirectory;
}

/**
 * True when a listed name may be joined into a path: not empty, not "." or "..", no "/".
 * A name read from a server is outside input; anything else could address a place
 * outside the directory it was listed in.
 */
inline bool isSafeItemName(const char *name)
{
    if (!name || !*name)
        return false;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
        return false;
    for (const char *p = name; *p; ++p) {
        if (*p == '/')
            return false;
    }
    return true;
}

/**
 * @brief Abstract file system the sync engine works against (local folder or SMB share).
 *
 * Procedural interface: UTF-8 C strings allocated with malloc, integer results (0 or a count
 * on success, negative on failure), records whose strings the callee allocates and the caller
 * releases through freeFileInfo / freeNameList. Used from worker threads; needs no event loop.
 */
class SynchronizableFileSystem
{
public:
    virtual ~SynchronizableFileSystem() = default;

    /** Releases the strings of a record; afterwards it describes a missing item. */
    virtual void freeFileInfo(SyncableFileInfo *info) = 0;
    /** Releases every name and the array; count becomes 0. */
    virtual void freeNameList(FileNameList *list) = 0;
    /** Text of the last error of this file system, or null. */
    virtual const char *lastError() = 0;
    /** The system's error number behind the last error (EACCES, ENOSPC, ...), 0 when none. */
    virtual int lastErrorNumber() = 0;

    /** Names of subdirectories (never names beginning with "."); any non-zero result is a failure. */
    virtual int listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess) = 0;
    /** Names of files and subdirectories (never names beginning with "."); 0 or negative. */
    virtual int listEntries(const SyncableFileInfo *directory, FileNameList *list) = 0;
    /**
     * Describes directory/name into out. A child that positively does not exist (the file
     * system answered "no such item") leaves out describing a missing item and returns 0.
     * Any other failure to examine it (lost connection, timeout, I/O error, refused access,
     * a symbolic link, which is never followed) returns a negative value with the last error
     * set and out all zero: the item's state is unknown and must never be taken for an absence.
     */
    virtual int lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) = 0;
    /**
     * As lookup, but asks the file system itself even where lookup may answer from what a
     * recent listing said: the last look at an item right before it is replaced or removed.
     */
    virtual int lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out)
    {
        return lookup(directory, name, out);
    }
    /** Creates the child directory source->name (with source->modificationTime where supported), describes it into out.
     */
    virtual int makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source,
                              SyncableFileInfo *out) = 0;
    /** Deletes a file or a directory tree; on success frees item and returns 0. */
    virtual int remove(SyncableFileInfo *item) = 0;
    /** Moves item to newParent/newName; 0 or negative. */
    virtual int move(SyncableFileInfo *item, const SyncableFileInfo *newParent, const char *newName) = 0;
    /** Opens item for reading; handle->info becomes a shallow copy of item. */
    virtual int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) = 0;
    /** Bytes read, 0 at end of file, negative on error. */
    virtual int read(SyncableFileHandle *handle, char *buffer, int length) = 0;
    /** Closes the handle; an uncommitted write is discarded. Always 0. */
    virtual int close(SyncableFileHandle *handle) = 0;
    /** Starts writing a new version of parent/name into a temporary file of the client directory. */
    virtual int createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle) = 0;
    /** Bytes written, negative on error. */
    virtual int write(SyncableFileHandle *handle, const char *buffer, int length) = 0;
    /**
     * Closes the temporary file, stamps it with source->modificationTime, renames it over the
     * final path and describes the final item into out. The pending save is always released.
     */
    virtual int commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out) = 0;
};
