#pragma once

#include "basefilesystem.h"
#include "localroot.h"

/**
 * @brief A local folder on the standard-I/O and POSIX calls; creates its directories at
 *        construction. Writes go through a temporary file like QtFileSystem; no move. Below
 *        the root everything is reached through its descriptor, never through a link.
 */
class DefaultFileSystem : public BaseFileSystem
{
public:
    DefaultFileSystem(const char *root, const char *clientId);
    ~DefaultFileSystem() override;

    int listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess) override;
    int listEntries(const SyncableFileInfo *directory, FileNameList *list) override;
    int lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override;
    int lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override;
    int makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source, SyncableFileInfo *out) override;
    int remove(SyncableFileInfo *item) override;
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override;
    int read(SyncableFileHandle *handle, char *buffer, int length) override;
    int close(SyncableFileHandle *handle) override;
    int createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle) override;
    int write(SyncableFileHandle *handle, const char *buffer, int length) override;
    int commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out) override;

    bool prepareDirectories(const char *root, const char *syncDirectory, const char *clientDirectory) override;

    /** Depth-first removal of path and everything below it (hidden entries included); 0 or -1 with errno. */
    static int removeRecursively(const char *path);

private:
    /** lookup, and with fresh lookupFresh, which walks to the directory anew. */
    int describe(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out, bool fresh);
    int list(const SyncableFileInfo *directory, FileNameList *list, bool directoriesOnly);

    LocalRoot m_localRoot;
};
