#pragma once

#include "basefilesystem.h"
#include "simplenotifiablefilesystem.h"

#include <QByteArray>

#include <atomic>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QMutex;

struct _SMBCCTX;
struct _SMBCFILE;
struct SmbOpenFile;

/**
 * @brief File system over one SMB share (or a whole server, for listing its shares) through
 *        libsmbclient, with the share's change log in its ".sync" directory.
 *
 * Every libsmbclient call in the process runs under one process-wide lock, so instances may
 * be used from several threads. Uploads are written to a temporary of their own in
 * ".sync/<clientId>" and renamed over the target once complete, so a half-written file never
 * carries the final name.
 */
class SmbClientFileSystem : public BaseFileSystem, public SimpleNotifiableFileSystem
{
public:
    /** share and clientId may be null (server-wide instance). Touches no network. */
    SmbClientFileSystem(const char *host, const char *share, const char *clientId, const char *user,
                        const char *password);
    ~SmbClientFileSystem() override;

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

    /**
     * Ends this file system's work at once; callable from any thread while another thread is
     * inside one of its operations. The connections to the server are shut down, so a call that
     * waits for the server returns with an error right away, and every later operation fails
     * without touching the network (error ECANCELED). Only destruction remains useful.
     */
    void interrupt();
    bool isInterrupted() const { return m_interrupted.load(); }

    // ---- delta transfers ----

    /**
     * Reads up to length bytes at offset of a file opened with openRead, wherever earlier reads
     * left off: fewer only at the end of the file. Bytes read, negative on error.
     */
    int readAt(SyncableFileHandle *handle, qint64 offset, char *buffer, int length);
    /**
     * Appends length bytes found at offset of the file open in source (openRead) to the file
     * being written in output (createFile), copied inside the server (SMB2 copy-chunk): the
     * bytes never cross the link. progress, when given, is told the bytes copied so far, every
     * few MiB, and answers false to stop the copy (then the output is unusable). 0 or negative.
     */
    int appendCopy(SyncableFileHandle *output, SyncableFileHandle *source, qint64 offset, qint64 length,
                   const std::function<bool(qint64 copied)> &progress = nullptr);

    /**
     * Files of this program below the share's ".sync" folder, named by a relative path of
     * '/'-separated components (for example "signatures/docs.dir/a.img.sig"); a component that
     * could leave its folder is refused.
     *
     * readSyncFile: 0 with the contents in out; 1 when there is no such file; -1 on failure,
     * also when the file holds more than limit bytes (nothing more is read then).
     */
    int readSyncFile(const char *relativePath, qint64 limit, QByteArray *out);
    /** Replaces the file with data in one step (written aside first), making its folders; 0 or -1. */
    int writeSyncFile(const char *relativePath, const QByteArray &data);
    /** Removes the file or the folder with everything below it; 0 also when it does not exist, else -1. */
    int removeSyncItem(const char *relativePath);
    /** Renames a file or folder, replacing a file of the new name; 0, 1 when from does not exist, or -1. */
    int renameSyncItem(const char *from, const char *to);

    int setCredentials(const char *user, const char *password) override;
    bool prepareDirectories(const char *root, const char *syncDirectory, const char *clientDirectory) override;

    int notify(const char *directory) override;
    int readEvents(FileNameList *list) override;
    int lockChanges() override;
    void unlockChanges() override;

    void *openForWriting(const char *path, bool truncate) override;
    void *openForReading(const char *path) override;
    void closeFile(void *handle) override;
    qint64 seekFromEnd(void *handle, qint64 n) override;
    qint64 readFile(void *handle, char *buffer, qint64 n) override;
    qint64 writeFile(void *handle, const char *buffer, qint64 n) override;
    int renameFile(const char *from, const char *to) override;
    qint64 fileSize(const char *path) override;
    void setError(const char *message, int errorNumber) override;
    int lastErrno() override;
    quint64 currentTimeMillis() override;

    /** How long the attributes of a listing answer lookups in that directory. */
    static constexpr int ListingCacheSeconds = 5;
    /** At most this many directories' listings are kept. */
    static constexpr int ListingCacheDirectories = 256;
    /** How long a writer waits for the change log's lock that another writer holds. */
    static constexpr int LockWaitMs = 30000;

    /**
     * The lock held around every libsmbclient call in the process. Other users of the library
     * (the server change notifier) take it for their own calls, except while they only wait.
     */
    static QMutex &libraryLock();

private:
    /** Attributes of one entry as the listing reported them. */
    struct CachedEntry
    {
        qint64 size = 0;
        qint64 modificationTime = 0;
        bool isDirectory = false;
    };

    _SMBCCTX *context();
    int listLocked(const SyncableFileInfo *directory, FileNameList *list, bool directoriesOnly);
    int checkAccessLocked(const char *url, const FileNameList *list);
    /** lookup and lookupFresh: takes the lock and checks the connection first. */
    int lookupUnlocked(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out, bool useListing);
    /**
     * lookup under the held lock: 0 (found or positively missing) or -1 with the error set;
     * answered from a recent listing of the directory when useListing is set.
     */
    int lookupLocked(const SyncableFileInfo *directory, const char *name, SyncableFileInfo *out,
                     bool useListing = true);
    int removeRecursively(const char *url);
    void *openWithRetry(const char *url, int flags);
    /** Opens the change log's lock for writing, exclusive among writers; waits up to LockWaitMs while busy. */
    void *openLock(const char *url, int flags);
    /** Sends what write() gathered; the gathered data is dropped whatever the outcome. */
    int sendUnsent(void *openFile);
    int send(void *openFile, const char *data, size_t size);
    /** Grows or shrinks the pieces sent and fetched after one that moved `moved` bytes. */
    void adaptPieceSize(size_t moved, qint64 startedMs);
    int renameOver(const char *from, const char *to);
    /** The URL of a relative path below the sync folder; empty when a component is refused. */
    std::string syncItemUrl(const char *relativePath) const;
    /** Makes the folders that hold the item at the relative path (they may exist). */
    void makeSyncParents(const char *relativePath);
    void forgetListing();
    static void releasePendingSave(SyncableFileHandle *handle);
    /** Removes the temporary file of an upload that will not be committed (keeps errno). */
    void discardTemporary(const PendingSave *save);
    /** Keeps the record of a newly opened file; returns it for the handle. */
    void *adoptOpenFile(_SMBCFILE *file, PendingSave *save);

    std::string m_host;
    std::atomic<bool> m_interrupted {false};
    char *m_share = nullptr;
    char *m_user = nullptr;
    char *m_password = nullptr;
    _SMBCCTX *m_context = nullptr;
    bool m_logStatusKnown = false;
    // How much one read or write request moves at most, as fast as the link answers.
    size_t m_pieceSize;
    struct timespec m_logModificationTime = {0, 0};

    /** The entries of one listed directory and when they were listed. */
    struct CachedListing
    {
        qint64 listedAtMs = 0;
        std::map<std::string, CachedEntry> entries;
    };

    // The attributes of recent directory listings: a pass looks up every name right after
    // listing its directory, and answering from the listing saves a round trip per entry.
    // Dropped after ListingCacheSeconds and whenever this client changes the share.
    std::map<std::string, CachedListing> m_listings;

    // Records of the handles opened by openRead/createFile and not closed or committed yet.
    std::map<const void *, std::unique_ptr<SmbOpenFile>> m_openFiles;
};
