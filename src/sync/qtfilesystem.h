#pragma once

#include "basefilesystem.h"
#include "localroot.h"

/**
 * @brief The local sync folder of one share, on Qt's file classes.
 *
 * New content is written to a temporary file in root/.sync/<clientId> (same disk as the
 * target), stamped with the source's modification time and renamed over the target, so a
 * reader of the folder never sees a half-written file. Everything is done relative to a
 * descriptor of the root (LocalRoot): nothing below it is reached through a symbolic link.
 */
class QtFileSystem : public BaseFileSystem
{
public:
    QtFileSystem(const char *root, const char *clientId);
    ~QtFileSystem() override;

    int listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess) override;
    int listEntries(const SyncableFileInfo *directory, FileNameList *list) override;
    int lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override;
    int lookupFresh(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override;
    int makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source, SyncableFileInfo *out) override;
    int remove(SyncableFileInfo *item) override;
    int move(SyncableFileInfo *item, const SyncableFileInfo *newParent, const char *newName) override;
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override;
    int read(SyncableFileHandle *handle, char *buffer, int length) override;
    int close(SyncableFileHandle *handle) override;
    int createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle) override;
    int write(SyncableFileHandle *handle, const char *buffer, int length) override;
    int commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out) override;

    bool prepareDirectories(const char *root, const char *syncDirectory, const char *clientDirectory) override;

    /** Separator used to join paths: the platform's, or NUL when it does not fit in a byte. */
    static char separator();

private:
    /** lookup, and with fresh lookupFresh, which walks to the directory anew. */
    int describe(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out, bool fresh);
    int list(const SyncableFileInfo *directory, FileNameList *list, bool withFiles);

    LocalRoot m_localRoot;
};
