#pragma once

#include "notifiablefilesystem.h"

#include <QtGlobal>

struct ChangeLogTail;

/**
 * @brief The change log ("notifications" in the sync directory) on top of primitive file
 *        operations that the concrete file system serves.
 *
 * A record is "\n<clientId>:<milliseconds>:<directory>". Writers and readers open
 * "notifications.lock" around their work (the file system makes a writer's open exclusive
 * among writers); a writer appends at the end it finds under the lock and reads its record back; the log is shortened
 * to its last 1 MiB once it passes 10 MiB, through "notifications.trunc", without ever dropping a complete log.
 */
class SimpleNotifiableFileSystem : public NotifiableFileSystem
{
public:
    /** directory: the sync directory holding the log (null: no log); clientId: the author field. */
    SimpleNotifiableFileSystem(const char *directory, const char *clientId);
    ~SimpleNotifiableFileSystem() override;

    SimpleNotifiableFileSystem(const SimpleNotifiableFileSystem &) = delete;
    SimpleNotifiableFileSystem &operator=(const SimpleNotifiableFileSystem &) = delete;

    int notify(const char *directory) override;
    /**
     * Reads at most ReadWindow bytes from the log's end. 1 (and no records) when the newest record
     * seen last time is not among them: the log was rewritten, or grew by more than the window,
     * so records may be gone; the next read goes on from the newest record now there.
     */
    int readEvents(FileNameList *list) override;

    /**
     * Takes the log's lock and keeps it until unlockChanges(), so that another client's writer
     * waits meanwhile: a change looked at, made and recorded under it cannot interleave with one
     * of theirs. Records written meanwhile use the held lock. Calls nest. 0, or -1 (error set).
     */
    virtual int lockChanges();
    virtual void unlockChanges();

    /** Open read-write, creating; truncating when truncate is set, else appending. Null on failure. */
    virtual void *openForWriting(const char *path, bool truncate) = 0;
    /** Open read-only; null on failure. */
    virtual void *openForReading(const char *path) = 0;
    virtual void closeFile(void *handle) = 0;
    /** Moves to n bytes before the end and returns the new position; negative on failure. */
    virtual qint64 seekFromEnd(void *handle, qint64 n) = 0;
    /** Bytes read, 0 at the end, negative on failure. */
    virtual qint64 readFile(void *handle, char *buffer, qint64 n) = 0;
    /** Bytes written, negative on failure. */
    virtual qint64 writeFile(void *handle, const char *buffer, qint64 n) = 0;
    /** Renames from over to; 0 or negative. */
    virtual int renameFile(const char *from, const char *to) = 0;
    /** Size in bytes, or -1 when the file cannot be examined. */
    virtual qint64 fileSize(const char *path) = 0;
    /** Sets the file system's last error (message and system error number). */
    virtual void setError(const char *message, int errorNumber) = 0;
    /** The current system error number. */
    virtual int lastErrno() = 0;
    /** Milliseconds since the epoch. */
    virtual quint64 currentTimeMillis() = 0;

    /** Start of the newest record seen ("\n<author>:<stamp>"), "" for an empty log, null before the first read. */
    const char *lastNotificationIdentifier() const { return lastNotificationId; }

    static constexpr qint64 TruncateThreshold = 10485760; // 10 MiB
    static constexpr qint64 TruncateKeep = 1048576; // 1 MiB
    static constexpr qint64 ReadChunk = 16384;
    static constexpr qint64 ReadWindow = 1048576; // 1 MiB: the most a read takes from the log's end

protected:
    char *lastNotificationId = nullptr;
    char *ownPrefix = nullptr;
    char *notificationClientId = nullptr;
    char *notificationsPath = nullptr;
    char *notificationsLockPath = nullptr;
    char *notificationsTruncPath = nullptr;

private:
    void *heldLock = nullptr;
    int lockDepth = 0;

    /** Appends record at the end of log and reads it back; false (error number set) unless it is there whole. */
    bool appendWhole(void *log, const char *record, qint64 size, int *error);
    int shortenLog();
    void discardIncompleteCopy();
    /** Appends the directories of other clients' records to list; false (error set) when memory ran out. */
    bool collectRecords(const ChangeLogTail &tail, FileNameList *list);
    /** Remembers the newest record of tail ("" for an empty log never read); false when memory ran out. */
    bool rememberNewest(const ChangeLogTail &tail);
};
