#pragma once

#include "synchronizablefilesystem.h"

#include <set>
#include <string>

/**
 * @brief State and helpers shared by every file system: root, sync and client directories,
 *        their lazy creation, and the last-error text with its console output.
 */
class BaseFileSystem : public SynchronizableFileSystem
{
public:
    /** Copies root; with a client id builds root/.sync and root/.sync/<clientId>. Touches no directory. */
    BaseFileSystem(const char *root, const char *clientId);
    ~BaseFileSystem() override;

    BaseFileSystem(const BaseFileSystem &) = delete;
    BaseFileSystem &operator=(const BaseFileSystem &) = delete;

    void freeFileInfo(SyncableFileInfo *info) final;
    void freeNameList(FileNameList *list) final;
    const char *lastError() final;
    int lastErrorNumber() final { return errorCode; }

    int listDirectories(const SyncableFileInfo *directory, FileNameList *list, bool checkAccess) override;
    int listEntries(const SyncableFileInfo *directory, FileNameList *list) override;
    int lookup(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out) override;
    int makeDirectory(const SyncableFileInfo *parent, const SyncableFileInfo *source, SyncableFileInfo *out) override;
    int remove(SyncableFileInfo *item) override;
    int move(SyncableFileInfo *item, const SyncableFileInfo *newParent, const char *newName) override;
    int openRead(const SyncableFileInfo *item, SyncableFileHandle *handle) override;
    int read(SyncableFileHandle *handle, char *buffer, int length) override;
    int close(SyncableFileHandle *handle) override;
    int createFile(const SyncableFileInfo *parent, const char *name, SyncableFileHandle *handle) override;
    int write(SyncableFileHandle *handle, const char *buffer, int length) override;
    int commitFile(SyncableFileHandle *handle, const SyncableFileInfo *source, SyncableFileInfo *out) override;

    /** Replaces the credentials; not supported here: clears the error and returns -1. */
    virtual int setCredentials(const char *user, const char *password);
    /** Creates the directories this file system needs; true when they are ready. */
    virtual bool prepareDirectories(const char *root, const char *syncDirectory, const char *clientDirectory) = 0;

    /** Runs prepareDirectories once it succeeds; nothing to do without a client id. */
    void ensurePrepared();
    /**
     * Sets the last error: "message (system text)" when errorNumber has a description, else
     * the message; a null message only clears. Prints "FS ERROR (root): Error: text" to stderr.
     */
    void setError(const char *message, int errorNumber);
    /** The part of absolutePath below root ("" for root itself, "/x" below it), or null. */
    const char *relativePath(const char *absolutePath);
    /** New malloc'd "directory<separator>child", leading "/" of child skipped. */
    static char *joinPath(const char *directory, const char *child, char separator);

    const char *rootPath() const { return root; }
    const char *syncDirectoryPath() const { return syncDirectory; }
    const char *clientDirectoryPath() const { return clientDirectory; }
    const char *clientIdentifier() const { return clientId; }
    bool isPrepared() const { return prepared; }

protected:
    /** The directory path a record stands for: root for the root marker (after ensurePrepared). */
    const char *directoryPath(const SyncableFileInfo *directory);
    /**
     * Sets "Symbolic link skipped" as the last error: links are never followed, written,
     * read or removed. The console line naming path is printed once per path.
     */
    void skipLink(const char *path);
    /** Prints that the link at path is skipped, once per path (a listing leaves it out). */
    void noteLink(const char *path);
    /**
     * Turns the result of a check that a local target lies inside root into the last error:
     * ELOOP a skipped link, EXDEV "Outside the synchronized folder", any other errno message
     * with it. Returns true when the target must not be touched (check not 0).
     */
    bool refuseTarget(int check, const char *path, const char *message);
    /** Clears the last error without printing. */
    void clearError() { setError(nullptr, 0); }
    /** Appends a copy of name to list, growing it 100 entries at a time. */
    static void appendName(FileNameList *list, const char *name);

    char *syncDirectory = nullptr;
    char *root = nullptr;
    char *errorText = nullptr;
    int errorCode = 0; // the system's error number behind errorText, 0 when none
    char *clientId = nullptr;
    char *clientDirectory = nullptr;
    bool prepared = true;

private:
    // Links already reported on the console; a pass meets the same ones again and again.
    std::set<std::string> m_reportedLinks;
};
